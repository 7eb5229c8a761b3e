/*
 * Runs a batch of JSON steps in order and sends all their answers as one reply. A step of type 6
 * goes from a table name to a row number, then to one field of the record whose f0 equals that
 * number. A step of another type touches no table. The first step that fails ends the whole
 * request: the answers gathered so far are dropped and a single error object goes out instead.
 */
#include "MacroRequests.h"

#include "DBManager.h"
#include "Germ.h"
#include "SqlNames.h"
#include "SqlText.h"
#include "Str.h"
#include "omObject.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace {

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A JSON integer member; `fallback` when it is missing or not a whole number.
int intMember(const QJsonObject &step, const QString &key, int fallback)
{
    // A number and a numeric string are both taken, so 6 and "6" give 6, while 6.5 and a missing
    // member give the fallback.
    const QJsonValue v = step.value(key);
    if (v.isDouble())
        return v.toInt(fallback);
    if (v.isString()) {
        int n = 0;
        return SqlNames::readInt(v.toString(), &n) ? n : fallback;
    }
    return fallback;
}

} // namespace

void MacroRequests::MacroGerm(Germ &g)
{
    const QStringList steps = g.text().split(Str::sepRequests(), Qt::SkipEmptyParts);
    QStringList answers;
    // Callers write "return fail(...)", which leaves MacroGerm, so nothing else is replied
    // afterwards. A null line skips the debug log, and withError adds the database's text to the
    // reply.
    const auto fail = [&g](const char *line, const QString &dbError, bool withError) {
        if (line) {
            g.debug(QString::fromLatin1(line));
            g.debug(dbError);
        }
        QString text = Str::errDbOperationFailed();
        if (withError)
            text += QLatin1Char(' ') + dbError;
        QJsonObject error;
        error.insert(Str::keyError(), text);
        g.reply(compact(error));
    };
    for (const QString &stepText : steps) {
        // Text that is not a JSON object parses to an empty one, so its type reads as 0 and it
        // gets the empty answer below.
        const QJsonObject step = QJsonDocument::fromJson(stepText.toUtf8()).object();
        if (intMember(step, QStringLiteral("type"), 0) != 6) {
            // The empty object holds the step's place, since answers are told apart by their
            // position.
            answers << compact(QJsonObject());
            continue;
        }
        const int recId = intMember(step, QStringLiteral("recId"), 0);
        const int sourceFid = intMember(step, QStringLiteral("sourceFid"), 0);
        const int depFid = step.contains(QStringLiteral("depFid")) ? intMember(step, QStringLiteral("depFid"), -1) : -1;
        const omObject *object =
            g.objectOfTable(step.value(QStringLiteral("tname")).toString());
        // A table or field outside the structure fails the step like a
        // statement that cannot run.
        const bool namesOk = object && SqlNames::hasField(object, sourceFid)
                             && (depFid == -1 || recId != -1 || SqlNames::hasField(object, depFid));
        const QString table = SqlNames::table(object);

        // A recId of -1 stands for a new record: the table's highest rowid is taken, among the
        // records matching depFidVal when depFid is given.
        qint64 rowId = 0;
        QSqlQuery q;
        if (recId == -1) {
            SqlText max(QStringLiteral("SELECT MAX(rowid) FROM %1").arg(table));
            if (depFid != -1)
                max.append(QStringLiteral(" WHERE %1 = ?").arg(SqlNames::column(depFid)),
                           {step.value(QStringLiteral("depFidVal")).toVariant()});
            if (!namesOk || !max.exec(g.db(), &q) || !q.next())
                return fail("MacroGerm - !select max", DBManager::sqlErrorText(q.lastError()), false);
            // MAX over no rows still yields one row, holding NULL, so next() succeeds and rowId
            // becomes 0.
            rowId = q.value(0).toLongLong();
        } else {
            // The neighbour is chosen by rowid, so the record's own rowid is looked up first. A
            // recId without a record fails the step, and depFid plays no part here.
            const SqlText own(QStringLiteral("SELECT rowid FROM %1 WHERE f0 = ?").arg(table), {recId});
            if (!namesOk || !own.exec(g.db(), &q) || !q.next())
                return fail("MacroGerm - !select rowid", DBManager::sqlErrorText(q.lastError()), false);
            const qint64 ownRow = q.value(0).toLongLong();
            const SqlText before(QStringLiteral("SELECT MAX(rowid) FROM %1 WHERE rowid < ?").arg(table), {ownRow});
            if (!before.exec(g.db(), &q) || !q.next())
                return fail("MacroGerm - !select max", DBManager::sqlErrorText(q.lastError()), false);
            rowId = q.value(0).toLongLong();
        }
        const SqlText source(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?").arg(SqlNames::column(sourceFid), table),
                             {rowId});
        if (!source.exec(g.db(), &q))
            return fail(nullptr, DBManager::sqlErrorText(q.lastError()), true);
        // "0" is the answer when no record matches, whereas a record whose field is NULL answers
        // an empty text.
        QString value = QStringLiteral("0");
        if (q.next())
            value = q.value(0).isNull() ? QString() : q.value(0).toString();
        QJsonObject answer;
        answer.insert(QStringLiteral("value"), value);
        // Handed back as it came; when the step has no resultFid, the answer has no such key
        // either.
        answer.insert(QStringLiteral("resultFid"), step.value(QStringLiteral("resultFid")));
        answers << compact(answer);
    }
    g.reply(answers.join(Str::sepRequests()));
}
