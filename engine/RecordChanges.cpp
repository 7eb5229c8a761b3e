#include "RecordChanges.h"

#include "DBManager.h"
#include "Germ.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "SqlText.h"
#include "Str.h"
#include "Translator.h"
#include "omObject.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

namespace {

const QString deleteFailed = QStringLiteral("-106");

// The object of the request when the client's table name is that object's
// table. A name of another table is refused: the lock test and the notice
// go by the request's object, so the write must go there too.
const omObject *requestTable(const Germ &g, const QString &tableName)
{
    const omObject *object = g.objectToWrite();
    const omObject *named = g.objectOfTable(tableName);
    return object && named == object ? object : nullptr;
}

// Record ids "3, 5, 9" read as numbers and written again; false when one of
// them is not a whole number of at least 0.
bool readIdList(const QString &text, const QString &separator, QList<qint64> *ids, QString *list)
{
    const QStringList items = text.split(separator, Qt::SkipEmptyParts);
    QStringList rebuilt;
    for (const QString &item : items) {
        qint64 id = 0;
        if (!SqlNames::readInt64(item, &id) || id < 0)
            return false;
        ids->append(id);
        rebuilt << QString::number(id);
    }
    *list = rebuilt.join(QStringLiteral(", "));
    return true;
}

// One item of a dependent delete: a table of the structure, one of its
// columns ("f" + field id) and a list of record ids, as "S_D1" takes them.
bool dependentDelete(const Germ &g, const QStringList &parts, QStringList *args)
{
    const omObject *named = g.objectOfTable(parts.at(0));
    const omObject *object = named ? g.objectToWrite(named->id) : nullptr;
    const QString &column = parts.at(1);
    if (!object || !column.startsWith(QLatin1Char('f')) || SqlNames::column(object, column.mid(1)) != column)
        return false;
    QList<qint64> ids;
    QString list;
    if (!readIdList(parts.at(2), QStringLiteral(","), &ids, &list) || ids.isEmpty())
        return false;
    *args = QStringList{SqlNames::table(object), column, list};
    return true;
}

} // namespace

QString RecordChanges::EditRecord(Germ &g)
{
    qint64 recordId = 0;
    SqlNames::readInt64(g.field(5), &recordId);
    const QString recKey = g.field(4);

    QVector<QStringList> assignments;
    for (const QString &item : g.field(2).split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList pair = item.split(Str::sepPair());
        if (pair.size() == 2)
            assignments << pair;
    }
    const omObject *object = g.objectToWrite();
    if (!object) {
        g.sendError(Str::errObjectNotFound(), Enums::RC_EditRecord);
        return QString();
    }
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess(), Enums::RC_EditRecord);
        return QString();
    }
    if (g.refuseLockedRecord(g.objId, recordId, Enums::RC_ErrRecord))
        return QString();
    QList<Germ::LinkItem> links;
    if (!g.readLinkItems(g.field(3), Enums::RC_ErrRecord, &links))
        return QString();

    // "S_U" gives the head; the assignments and the record condition follow
    // with every value bound.
    SqlText update = SqlText::invalidText();
    const omObject *table = requestTable(g, g.field(1));
    if (table && !assignments.isEmpty()) {
        QStringList sets;
        QVariantList values;
        bool namesOk = true;
        for (const QStringList &pair : qAsConst(assignments)) {
            const QString column = SqlNames::column(table, pair.at(0));
            if (column.isEmpty() || column == QLatin1String("f0")) {
                namesOk = false;
                break;
            }
            sets << column + QStringLiteral(" = ?");
            values << pair.at(1);
        }
        const QString head = SqlTemplate::fill(g.manager(), Str::sqlKeyU(), {SqlNames::table(table)});
        if (namesOk && !head.isEmpty()) {
            update = SqlText(head + QLatin1Char(' ') + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE f0 = ?"),
                             values);
            update.values << recordId;
        }
    }

    QSqlDatabase db = g.db();
    if (!g.beginWrite()) {
        g.sendError(Str::errDataWrite(), Enums::RC_EditRecord);
        return QString();
    }
    QSqlQuery q(db);
    // No row changed: the record is gone (another client deleted it), and
    // the edit is not stored.
    if (!update.exec(q) || q.numRowsAffected() < 1) {
        g.rollbackWrite();
        g.sendError(Str::errDataWrite(), Enums::RC_EditRecord);
        return QString();
    }
    q.finish();

    // Links of other records to this one; each on its own, results ignored,
    // but with the edit: a crash keeps all of it or none.
    for (const Germ::LinkItem &item : qAsConst(links)) {
        QSqlQuery link(db);
        SqlText(QStringLiteral("UPDATE %1 SET %2 = ? WHERE f0 = ?").arg(SqlNames::table(item.object), item.column),
                {item.clear ? QStringLiteral("-1") : QString::number(recordId), item.recordId})
            .exec(link);
    }

    if (!g.commitWrite()) {
        g.debug(update.sql);
        g.debug(DBManager::sqlErrorText(db.lastError()));
        g.rollbackWrite();
        g.sendError(Str::errDbOperationFailed(), Enums::RC_EditRecord);
        return QString();
    }

    const int notified = g.sendChangeNotice(Enums::RC_EditRecord, g.objId, recKey);
    g.debug(QStringLiteral("EditRecord END, notify %1 users").arg(notified));
    g.logAction(Enums::RC_EditRecord, object->n, recKey);
    g.updateEmailNotifications(g.objId);
    // The lock goes once the edit stands; an edit undone keeps it.
    const QPointer<DBManager> manager(g.manager());
    const quint8 client = g.clientId;
    const bool inet = g.isInet;
    const QString lockKey = QString::number(g.objId) + Str::sepFields() + QString::number(recordId);
    g.afterCommit([manager, client, inet, lockKey] {
        if (manager)
            manager->unlockRecord(client, inet, lockKey);
    });
    return QString::number(recordId);
}

QString RecordChanges::DelRecords(Germ &g)
{
    const QString recKey = g.field(4);
    const QStringList items = g.field(2).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    QList<qint64> ids;
    QString idList;
    const bool idsOk = readIdList(g.field(2), QStringLiteral(", "), &ids, &idList);

    if (items.size() == 1) {
        // A single record is not deleted while anyone holds its lock.
        QString holder;
        const QString key = QStringLiteral("%1:%2").arg(g.objId).arg(idsOk ? QString::number(ids.first()) : items.first());
        if (g.manager()->lockOwner(key, &holder)) {
            g.sendError(Translator::translate(QStringLiteral("Record is locked by %1")).arg(holder), Enums::RC_ErrRecord);
            return QString();
        }
    } else if (idsOk) {
        for (const qint64 id : qAsConst(ids)) {
            if (g.refuseLockedRecord(g.objId, id, Enums::RC_ErrRecord))
                return QString();
        }
    }
    const omObject *object = g.objectToWrite();
    if (!object) {
        g.sendError(Str::errObjectNotFound(), Enums::RC_DelRecords);
        return QString();
    }
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess(), Enums::RC_DelRecords);
        return QString();
    }
    const omObject *table = requestTable(g, g.field(1));
    if (!table || !idsOk)
        return deleteFailed;

    QSqlDatabase db = g.db();
    if (!g.beginWrite())
        return deleteFailed;

    // Links that point at the deleted records become -1; inside the
    // transaction, so that a failed delete leaves them as they were.
    // Only link fields that point at the deleted records' object are
    // cleared, and no record another client holds.
    for (const QString &item : g.field(3).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        int linkFid = 0;
        int source = 0;
        const omObject *linkObject = parts.size() == 3 ? g.linkFieldTo(parts.at(0), parts.at(1), g.objId, &linkFid)
                                                       : nullptr;
        if (!linkObject || !SqlNames::readInt(parts.at(2), &source) || !SqlNames::hasField(table, source))
            continue;
        QList<qint64> targets;
        QSqlQuery read(db);
        if (!SqlText(QStringLiteral("SELECT %1 FROM %2 WHERE f0 IN (%3)")
                         .arg(SqlNames::column(source), SqlNames::table(table), idList))
                 .exec(read)) {
            g.rollbackWrite();
            return deleteFailed;
        }
        while (read.next())
            targets << read.value(0).toLongLong();
        // Rows that stopped coming are no clean-up list.
        if (read.lastError().isValid()) {
            g.rollbackWrite();
            return deleteFailed;
        }
        read.finish();
        for (const qint64 target : qAsConst(targets)) {
            if (g.refuseLockedRecord(linkObject->id, target, Enums::RC_ErrRecord)) {
                g.rollbackWrite();
                return QString();
            }
            QSqlQuery write(db);
            SqlText(QStringLiteral("UPDATE %1 SET %2 = ? WHERE f0 = ?")
                        .arg(SqlNames::table(linkObject), SqlNames::column(linkFid)),
                    {QStringLiteral("-1"), target})
                .exec(write);
        }
    }

    QList<SqlText> statements;
    const QString head = SqlTemplate::fill(g.manager(), Str::sqlKeyD2(), {SqlNames::table(table), idList});
    statements << (head.isEmpty() ? SqlText::invalidText() : SqlText(head));
    for (const QString &item : g.field(5).split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(Str::sepPair(), Qt::SkipEmptyParts);
        QStringList args;
        if (parts.size() != 3 || !dependentDelete(g, parts, &args))
            continue;
        // A dependent record another client holds stops the whole delete; so
        // does a list of them that cannot be read to its end.
        QSqlQuery rowsOf(db);
        if (!SqlText(QStringLiteral("SELECT f0 FROM %1 WHERE %2 IN (%3)").arg(args.at(0), args.at(1), args.at(2)))
                 .exec(rowsOf)) {
            g.rollbackWrite();
            return deleteFailed;
        }
        const int dependentOid = g.objectOfTable(args.at(0))->id;
        while (rowsOf.next()) {
            if (g.refuseLockedRecord(dependentOid, rowsOf.value(0).toLongLong(), Enums::RC_ErrRecord)) {
                g.rollbackWrite();
                return QString();
            }
        }
        if (rowsOf.lastError().isValid()) {
            g.rollbackWrite();
            return deleteFailed;
        }
        const QString dependent = SqlTemplate::fill(g.manager(), Str::sqlKeyD1(), args);
        statements << (dependent.isEmpty() ? SqlText::invalidText() : SqlText(dependent));
    }
    bool ok = true;
    for (const SqlText &statement : qAsConst(statements)) {
        QSqlQuery q(db);
        if (!statement.exec(q)) {
            g.debug(statement.sql);
            g.debug(DBManager::sqlErrorText(q.lastError()));
            ok = false;
            break;
        }
    }
    if (!ok || !g.commitWrite()) {
        // Nothing was deleted: the records keep their links and folders.
        g.rollbackWrite();
        return deleteFailed;
    }

    const int notified = g.sendChangeNotice(Enums::RC_DelRecords, g.objId, recKey);
    g.debug(QStringLiteral("DelRecords END, notify %1 users").arg(notified));
    g.updateEmailNotifications(g.objId);
    const Germ owner = g;
    g.afterCommit([owner, ids] {
        for (const qint64 id : ids)
            removeRecordFolder(owner, id);
    });
    g.logAction(Enums::RC_DelRecords, object->fullName(), recKey);
    return QString();
}

QString RecordChanges::DelRecord(Germ &g)
{
    qint64 recordId = 0;
    SqlNames::readInt64(g.field(2), &recordId);
    const omObject *object = g.objectToWrite();
    if (!object || !g.dbOpen())
        return deleteFailed;
    if (g.refuseLockedRecord(g.objId, recordId, Enums::RC_ErrRecord))
        return deleteFailed;
    const omObject *table = requestTable(g, g.field(1));
    if (!table || !g.beginWrite())
        return deleteFailed;
    QSqlQuery q(g.db());
    if (!SqlText(QStringLiteral("DELETE FROM %1 WHERE f0 = ?").arg(SqlNames::table(table)), {recordId}).exec(q)
        || !g.commitWrite()) {
        g.rollbackWrite();
        return deleteFailed;
    }
    const Germ owner = g;
    g.afterCommit([owner, recordId] { removeRecordFolder(owner, recordId); });
    g.logAction(Enums::RC_DelRecords, object->fullName(), g.field(3));
    return QString::number(g.objId);
}

void RecordChanges::removeRecordFolder(const Germ &g, qint64 recordId)
{
    const DBManager *m = g.manager();
    if (!m)
        return;
    QDir dir = m->projectDir(m->projectName(), false);
    if (dir.dirName() != m->projectName() || !dir.cd(QStringLiteral("_files")) || !dir.cd(QString::number(g.objId))
        || !dir.cd(QString::number(recordId)))
        return;
    usefulFunctions::moveToRecycleBin(dir);
}
