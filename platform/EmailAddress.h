#pragma once

#include <QString>

// One mailbox of a message: the address and the name shown with it.
class EmailAddress
{
public:
    EmailAddress() = default;
    EmailAddress(const QString &address, const QString &name = QString());

    QString address() const { return m_address; }
    QString name() const { return m_name; }

private:
    QString m_address;
    QString m_name;
};
