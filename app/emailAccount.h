#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One sender account of the e-mail notifications. The manager's settings keep
// the list under "EA"; every project manager holds its own copy, handed over
// by queued invocation.
class emailAccount
{
public:
    emailAccount();

    QString email;   // sender address, also the account's name
    QString sender;  // display name of the sender
    QString smtp;    // SMTP server host
    int enc = 0;     // 0 none, 1 SSL, 2 TLS
    QString p;       // password, clear in memory only
    quint16 port = 0;

    bool operator==(const emailAccount &other) const;
    bool operator!=(const emailAccount &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(emailAccount)
Q_DECLARE_METATYPE(QList<emailAccount>)
