#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The connections a test class opens, each under a name of its own, so that
// its cleanup can close and remove every one of them.
class TestConnections
{
public:
    explicit TestConnections(const QString &prefix) : m_prefix(prefix) {}

    // Opens `file` with the driver; a failure is logged and the connection
    // comes back closed.
    QSqlDatabase open(const QString &driver, const QString &file, const QString &options = QString());
    // A connection the test added itself.
    void keep(const QString &name) { m_names << name; }
    void closeAll();

    // Runs one statement; a failure is logged with its error.
    static bool run(QSqlDatabase db, const QString &sql);

private:
    QString m_prefix;
    int m_count = 0;
    QStringList m_names;
};
