/*
 * Runs three shell subcommands that check their arguments, do one piece of work and turn the
 * outcome into text and an exit code. A wrong argument count or a missing database file gives 2, a
 * failed operation 1, success 0. Results go to out and messages to err, so a caller can pipe the
 * data alone. The handlers know nothing of each other; the macro lines at the end tie each one to
 * its name and usage text.
 */
#include "ToolCommands.h"

#include "FirewallRule.h"
#include "KSqlite.h"
#include "Trash.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

QString cellText(const QVariant &v)
{
    // NULL and an empty string both print as an empty cell.
    if (v.isNull())
        return QString();
    // Blobs print as SQL hex literals, so bytes 01 AB become X'01ab' and can't break the row
    // layout.
    if (v.type() == QVariant::ByteArray)
        return QStringLiteral("X'") + QString::fromLatin1(v.toByteArray().toHex()) + QLatin1Char('\'');
    return v.toString();
}

int runSql(const QString &file, const QString &statement, QTextStream &out, QTextStream &err)
{
    KSqlite::registerDriver();
    const QString connection = QStringLiteral("kivo-probe-sql");
    int rc = 0;
    {
        // db and q live in this inner block so that both are gone before removeDatabase, which
        // requires that nothing still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), connection);
        db.setDatabaseName(file);
        if (!db.open()) {
            err << db.lastError().text() << '\n';
            rc = 1;
        } else {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!q.exec(statement)) {
                err << q.lastError().text() << '\n';
                rc = 1;
            } else {
                // A statement without a result set has no columns and no rows, so it prints
                // nothing and still succeeds.
                const int columns = q.record().count();
                while (q.next()) {
                    QStringList cells;
                    for (int c = 0; c < columns; ++c)
                        cells << cellText(q.value(c));
                    out << cells.join(QLatin1Char('|')) << '\n';
                }
                // next() returns false at the end and on an error alike. If the third row fails,
                // two rows are already printed and the exit code is 1.
                if (q.lastError().isValid()) {
                    err << q.lastError().text() << '\n';
                    rc = 1;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return rc;
}

int sqlCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 2) {
        err << "usage: kivo-probe sql DBFILE STATEMENT\n";
        return 2;
    }
    // A look at a file never makes one: SQLite would create a missing file.
    if (args.at(0) != QLatin1String(":memory:") && !QFileInfo(args.at(0)).isFile()) {
        err << "kivo-probe sql: no database file " << args.at(0) << '\n';
        return 2;
    }
    return runSql(args.at(0), args.at(1), out, err);
}

int trashCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: kivo-probe trash PATH\n";
        return 2;
    }
    QString where;
    QString why;
    if (!Trash::moveToTrash(args.at(0), &where, &why)) {
        err << why << '\n';
        return 1;
    }
    out << where << '\n';
    return 0;
}

int firewallCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 2) {
        err << "usage: kivo-probe firewall-cmds VERSION EXE\n";
        return 2;
    }
    const QStringList lines = FirewallRule::commandLines(args.at(0), FirewallRule::ruleName(args.at(1)), args.at(1));
    for (const QString &line : lines)
        out << line << '\n';
    return 0;
}

} // namespace

KIVO_TOOL_COMMAND("trash", "PATH  move a file or folder to the trash; prints where it went", trashCommand);
KIVO_TOOL_COMMAND("firewall-cmds", "VERSION EXE  the firewall command lines for a Windows version", firewallCommand);
KIVO_TOOL_COMMAND("sql", "DBFILE STATEMENT  run one statement through KSQLITE, rows as a|b|c", sqlCommand);
