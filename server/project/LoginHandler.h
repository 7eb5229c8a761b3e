#pragma once

#include "loginRequest.h"

#include <QByteArray>
#include <QMap>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

class DBManager;

// The project's side of a login: authentication against
// the users object, the user's rights and data, and the reply that opens a
// session. Reads the project database through its manager; no sockets.
class LoginHandler
{
public:
    explicit LoginHandler(const DBManager *manager);

    // Unchecked: the check could not run (no statement template from the
    // relay yet, a failing statement, a damaged database); reason says why.
    enum Check { Passed, Refused, Unchecked };
    Check checkUser(const QString &login, const QString &password, QString *reason = nullptr) const;
    bool authUser(const QString &login, const QString &password) const
    {
        return checkUser(login, password) == Passed;
    }
    QString userData(const QString &login, const QString &password) const;
    // failure (when given) gets the error of a statement that failed.
    bool rightsTableExists(QString *failure = nullptr) const;
    QStringList allowedForms(const QString &login, const QString &password, QString *failure = nullptr) const;

    // The members of the login reply, all strings; QMap keeps the keys in
    // ascending order, which the compact JSON text follows.
    QMap<QString, QString> replyMembers(quint8 clientId, const QString &allowedForms,
                                        const QString &userData) const;
    static QByteArray replyJson(const QMap<QString, QString> &members);

    // The storage settings' member form (compact JSON, compressed, base64).
    QString storageJson() const;
    // The values that member is made of: the cache compares them and makes
    // the member again only when one changes.
    QStringList storageValues() const;
    QString promoPage() const;

private:
    // "(fN = ?)" or, for an empty value, "(fN = ? OR fN IS NULL)".
    static QString condition(int fieldId, const QString &value);
    // The users-table conditions for login and password with their values.
    QString whereClause(const QString &login, const QString &password, QVariantList *values) const;

    const DBManager *m_manager;
};
