/*
 * Rebuilds stored values from the records that link to them and writes each into one field of a
 * target record. RecalcField reads the linked rows, follows longer key paths from them, fills a
 * copy of a text template per row, and passes the joined copies through closeText before the
 * update. RecalcSums lets SQLite add up a column of child rows and stores the total as decimal
 * text. Both check ids against the object structure before these enter a statement, ask whether
 * the target record is locked before reading, and stop at the first error; the success reply is
 * sent only after the last request in the list.
 */
#include "Recalculations.h"

#include "DBManager.h"
#include "Germ.h"
#include "RecordAdding.h"
#include "SqlNames.h"
#include "SqlText.h"
#include "Str.h"
#include "omObject.h"

#include <QHash>
#include <QLocale>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

QString valueText(const QVariant &value)
{
    return value.isNull() ? QString() : value.toString();
}

// A row value as the composed text shows it: floating-point numbers in their
// shortest exact form, everything else as stored.
QString rowValueText(const QVariant &value)
{
    // The userType is tested first because a double needs numberText: a stored 5.0 then shows as
    // "5". Values at the end of longer key paths go through valueText instead.
    if (value.userType() == QMetaType::Double)
        return RecordAdding::numberText(value.toDouble());
    return valueText(value);
}

// Text that is not a whole number, the empty text included, becomes 0, so a broken link does not
// stop the walk along a key path.
qint64 idOrZero(const QString &text)
{
    qint64 id = 0;
    return SqlNames::readInt64(text, &id) ? id : 0;
}

// One key path of the value list: a field of the row object itself, or a
// chain of link steps that ends at the field whose value is used.
struct keyPath {
    QString name;
    QStringList steps;
    bool firstLevel = false;
    QString fieldId;
};

} // namespace

// Works on the joined text, not on each copy. For the text "a, b, " and the closing "[Del(2)]."
// the brackets are found at 4 and 6, n is 2, the last two characters go and "." is appended,
// giving "a, b.". A closing that does not start in this form leaves the text unchanged, and its
// suffix is not added either.
QString Recalculations::closeText(QString text, const QString &closing)
{
    const int open = closing.indexOf(QLatin1Char('('));
    const int close = closing.lastIndexOf(QLatin1Char(')'));
    if (open != 4 || close < open || closing.mid(1, 4) != QLatin1String("Del("))
        return text;
    bool ok = false;
    const int n = closing.mid(open + 1, close - open - 1).toInt(&ok);
    // The sign of n is ignored, and the cut is limited to the text's length. Widening to qint64
    // before std::abs keeps the lowest int from overflowing. A count that is no number cuts
    // nothing, but the suffix still follows.
    const int cut = ok ? std::min<qint64>(std::abs(qint64(n)), text.size()) : 0;
    text.chop(cut);
    const int bracket = closing.indexOf(QLatin1Char(']'), close);
    if (bracket >= 0)
        text += closing.mid(bracket + 1);
    return text;
}

void Recalculations::RecalcField(Germ &g)
{
    const QStringList requests = g.text().split(Str::sepRequests(), Qt::SkipEmptyParts);
    for (const QString &request : requests) {
        // Empty parts are kept, since the fields are known by position and a template, value list
        // or closing may be empty.
        const QStringList f = request.split(Str::sepFields());
        if (f.size() < 8) {
            g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrRecalc);
            return;
        }
        // The four ids name the rows' object and link field and the target
        // field; nothing outside the structure is read or written.
        int rowOid = 0, linkFid = 0, targetOid = 0, targetFid = 0;
        // Only the target is fetched with objectToWrite; the row object is just read.
        const omObject *rowObject = SqlNames::readInt(f.at(0), &rowOid) ? g.object(rowOid) : nullptr;
        const omObject *target = SqlNames::readInt(f.at(2), &targetOid) ? g.objectToWrite(targetOid) : nullptr;
        if (!rowObject || !target || !SqlNames::readInt(f.at(1), &linkFid) || !SqlNames::hasField(rowObject, linkFid)
            || !SqlNames::readInt(f.at(3), &targetFid) || targetFid == 0 || !SqlNames::hasField(target, targetFid)) {
            g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrRecalc);
            return;
        }
        if (g.refuseLockedRecord(target->id, idOrZero(f.at(4)), Enums::RC_ErrRecalc))
            return;
        const QString table = SqlNames::table(rowObject);

        // The map also sorts the keys by path, and the indexes into keys below follow that order.
        QMap<QString, QString> names; // key path -> name; a later item replaces
        for (const QString &item : f.at(6).split(Str::sepItems(), Qt::SkipEmptyParts)) {
            const QStringList pair = item.split(Str::sepPair());
            if (pair.size() == 2 && !pair.at(0).isEmpty() && !pair.at(1).isEmpty())
                names.insert(pair.at(0), pair.at(1));
        }
        QVector<keyPath> keys;
        // Index of the key that holds the row's own id: the first single-step path whose field is
        // "0". The longer paths start from its value.
        int idKey = -1;
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            keyPath k;
            k.name = it.value();
            k.steps = it.key().split(Str::sepParts(), Qt::SkipEmptyParts);
            if (k.steps.size() == 1) {
                // A step is an object id and a field id. For a single-step path the column is
                // looked up in the row object, whatever object id the step names.
                const QStringList step = k.steps.first().split(Str::sepValue(), Qt::SkipEmptyParts);
                if (step.size() != 2) {
                    g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrRecalc);
                    return;
                }
                k.firstLevel = true;
                k.fieldId = step.at(1);
                if (k.fieldId == QLatin1String("0") && idKey < 0)
                    idKey = keys.size();
            }
            keys << k;
        }
        // Without an id key the key at index 0 takes that role: its value starts the longer paths,
        // and it is left out of the name replacement further down.
        if (idKey < 0)
            idKey = 0;

        // The rows that point at the target record, with their own fields.
        QVector<QVector<QString>> rows;
        rows.reserve(256);
        QStringList columns;
        QVector<int> columnKeys;
        for (int k = 0; k < keys.size(); ++k) {
            if (!keys.at(k).firstLevel)
                continue;
            const QString column = SqlNames::column(rowObject, keys.at(k).fieldId);
            // A value-list field outside the structure is refused like a row
            // object outside it, not written as an empty text.
            if (column.isEmpty()) {
                g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrRecalc);
                return;
            }
            // The table name qualifies each column, and columnKeys records which key a selected
            // column belongs to. With keys 0 and 2 single-step and key 1 longer, result columns 0
            // and 1 fill row slots 0 and 2.
            columns << table + QLatin1Char('.') + column;
            columnKeys << k;
        }
        if (!columns.isEmpty()) {
            QSqlQuery q;
            // Ordering by f0 fixes the order of the copies in the composed text, so the same rows
            // give the same text each time.
            const SqlText select(QStringLiteral("SELECT %1 FROM %2 WHERE %2.%3 = ? ORDER BY %2.f0")
                                     .arg(columns.join(QStringLiteral(", ")), table, SqlNames::column(linkFid)),
                                 {f.at(4)});
            if (!select.exec(g.db(), &q)) {
                g.sendError(Str::errDataRead(), Enums::RC_ErrRecalc);
                return;
            }
            while (q.next()) {
                // One slot per key, including the longer paths, whose slots stay null until the
                // loop after this one fills them.
                QVector<QString> row(keys.size());
                for (int i = 0; i < columnKeys.size(); ++i)
                    row[columnKeys.at(i)] = rowValueText(q.value(i));
                rows << row;
            }
            // Rows that stopped coming (the bound) are no text to write.
            if (q.lastError().isValid()) {
                g.sendError(Str::errDataRead(), Enums::RC_ErrRecalc);
                return;
            }
            rows.squeeze();
        }

        // Longer key paths: one statement per step for all rows together.
        for (int k = 0; k < keys.size(); ++k) {
            if (keys.at(k).firstLevel || keys.at(k).steps.isEmpty())
                continue;
            // Holds, for each row, the id of the record that the path has reached so far. It
            // begins with the row's own id and moves on after each step but the last.
            QVector<qint64> ids(rows.size());
            for (int r = 0; r < rows.size(); ++r)
                ids[r] = idOrZero(rows.at(r).at(idKey));
            const QStringList &steps = keys.at(k).steps;
            for (int s = 0; s < steps.size(); ++s) {
                const QStringList step = steps.at(s).split(Str::sepValue(), Qt::SkipEmptyParts);
                if (step.size() != 2) {
                    g.sendError(Str::errDataRead(), Enums::RC_ErrRecalc);
                    return;
                }
                int stepOid = 0;
                const omObject *stepObject = step.at(0) == f.at(0) ? rowObject
                                             : SqlNames::readInt(step.at(0), &stepOid) ? g.object(stepOid)
                                                                                       : nullptr;
                // Unlike a single-step field, an unknown object or column here is no error: values
                // stays empty, and the rows get id 0 or an empty text.
                const QString column = stepObject ? SqlNames::column(stepObject, step.at(1)) : QString();
                QHash<qint64, QVariant> values;
                if (!column.isEmpty() && !rows.isEmpty()) {
                    // Rows often share a linked record, so each id is asked for once. The ids are
                    // qint64 numbers turned back into text, which is why they can stand in the
                    // statement without being bound.
                    QSet<qint64> distinct(ids.cbegin(), ids.cend());
                    QStringList idTexts;
                    for (const qint64 id : qAsConst(distinct))
                        idTexts << QString::number(id);
                    QSqlQuery q;
                    const SqlText select(QStringLiteral("SELECT f0, %1 FROM %2 WHERE f0 IN (%3)")
                                             .arg(column, SqlNames::table(stepObject), idTexts.join(QStringLiteral(", "))));
                    if (!select.exec(g.db(), &q)) {
                        g.sendError(Str::errDataRead(), Enums::RC_ErrRecalc);
                        return;
                    }
                    while (q.next())
                        values.insert(q.value(0).toLongLong(), q.value(1));
                    if (q.lastError().isValid()) {
                        g.sendError(Str::errDataRead(), Enums::RC_ErrRecalc);
                        return;
                    }
                }
                const bool last = s + 1 == steps.size();
                // Traced for a path of two steps: a row with id 5 finds the link value 12 in the
                // first step, so ids[r] becomes 12; the second step reads record 12 and its value
                // goes into the row's slot for this key. A record not found gives id 0 midway and
                // an empty text at the end.
                for (int r = 0; r < rows.size(); ++r) {
                    const auto it = values.constFind(ids.at(r));
                    if (!last)
                        ids[r] = it == values.cend() ? 0 : idOrZero(valueText(it.value()));
                    else
                        rows[r][k] = it == values.cend() ? QString() : valueText(it.value());
                }
            }
        }

        // Copies of the row template, names replaced in ascending order.
        QVector<int> order;
        for (int k = 0; k < keys.size(); ++k) {
            if (k != idKey)
                order << k;
        }
        // The order is by name, not by key path, and it matters: a value already put in may itself
        // contain a bracketed name, which a later replacement would then fill.
        std::sort(order.begin(), order.end(), [&keys](int a, int b) { return keys.at(a).name < keys.at(b).name; });
        QString text;
        for (const QVector<QString> &row : qAsConst(rows)) {
            QString copy = f.at(5);
            for (const int k : qAsConst(order))
                copy.replace(QLatin1Char('[') + keys.at(k).name + QLatin1Char(']'), row.at(k));
            text += copy;
        }
        // With no rows there is nothing to cut, but the closing's suffix is still appended and
        // stored.
        text = closeText(text, f.at(7));
        // No rows give the empty text, never NULL: a null string binds as NULL.
        if (text.isNull())
            text = QLatin1String("");

        QSqlQuery write;
        const SqlText update(QStringLiteral("UPDATE %1 SET %2 = ? WHERE f0 = ?")
                                 .arg(SqlNames::table(target), SqlNames::column(targetFid)),
                             {text, f.at(4)});
        if (!update.exec(g.db(), &write)) {
            g.debug(DBManager::sqlErrorText(write.lastError()));
            g.sendError(Str::errDataWrite(), Enums::RC_ErrRecalc);
            return;
        }
    }
    g.replyAfterCommit(Enums::RC_RecalcField, QString());
}

void Recalculations::RecalcSums(Germ &g)
{
    const QStringList orders = g.text().split(Str::sepRequests(), Qt::SkipEmptyParts);
    if (!g.dbOpen()) {
        g.sendError(Str::errDbAccess(), Enums::RC_ErrRecalc);
        return;
    }
    for (const QString &order : orders) {
        // Empty fields are dropped here, unlike in RecalcField, so the positions below count
        // non-empty fields only.
        const QStringList f = order.split(Str::sepFields(), Qt::SkipEmptyParts);
        const QString kind = f.value(0);
        // The minimum sizes follow from the last index read, p + 3: 7 for kind 1 and 9 for kind 2.
        if (f.size() < 8 || (kind != QLatin1String("1") && kind != QLatin1String("2"))
            || (kind == QLatin1String("2") && f.size() < 10)) {
            g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrRecalc);
            return;
        }
        const bool direct = kind == QLatin1String("1");
        const int p = direct ? 4 : 6; // where the parent's fields begin
        const omObject *summed = g.objectOfTable(f.at(1));
        // For kind 1 the link field sits in the summed table itself, so both names mean the same
        // object and the checks below serve both kinds.
        const omObject *middle = direct ? summed : g.objectOfTable(f.at(3));
        int sumFid = 0, linkFid = 0, idFid = 0, parentOid = 0, parentFid = 0, decimals = 0;
        qint64 parentId = 0;
        const omObject *parent = SqlNames::readInt(f.at(p), &parentOid) ? g.objectToWrite(parentOid) : nullptr;
        // The && chain stops at the first failure, so hasField is not reached with a missing
        // object or an unread id. Decimals are limited to 0 through 17 before they reach the
        // number formatting.
        const bool ok = summed && middle && parent && SqlNames::readInt(f.at(2), &sumFid)
                        && SqlNames::hasField(summed, sumFid)
                        && SqlNames::readInt(f.at(direct ? 3 : 5), &linkFid) && SqlNames::hasField(middle, linkFid)
                        && (direct || (SqlNames::readInt(f.at(4), &idFid) && SqlNames::hasField(middle, idFid)))
                        && SqlNames::readInt(f.at(p + 1), &parentFid) && parentFid != 0
                        && SqlNames::hasField(parent, parentFid) && SqlNames::readInt64(f.at(p + 2), &parentId)
                        && SqlNames::readInt(f.at(p + 3), &decimals) && decimals >= 0 && decimals <= 17;
        if (!ok) {
            g.sendError(Str::errWrongRequestFormat(), Enums::RC_ErrRecalc);
            return;
        }
        if (g.refuseLockedRecord(parent->id, parentId, Enums::RC_ErrRecalc))
            return;
        SqlText sum;
        if (direct) {
            sum = SqlText(QStringLiteral("SELECT SUM(%1) FROM %2 WHERE %3 = ?")
                              .arg(SqlNames::column(sumFid), SqlNames::table(summed), SqlNames::column(linkFid)),
                          {parentId});
        } else {
            // The middle table's rows that link to the parent supply the ids of the rows to add
            // up. IN counts a summed row once, even if several middle rows name it.
            sum = SqlText(QStringLiteral("SELECT SUM(%1) FROM %2 WHERE f0 IN (SELECT %3 FROM %4 WHERE %5 = ?)")
                              .arg(SqlNames::column(sumFid), SqlNames::table(summed), SqlNames::column(idFid),
                                   SqlNames::table(middle), SqlNames::column(linkFid)),
                          {parentId});
        }
        // A sum that cannot be read leaves the parent as it is.
        QSqlQuery q;
        if (!sum.exec(g.db(), &q) || !q.next()) {
            g.debug(DBManager::sqlErrorText(q.lastError()));
            g.sendError(Str::errDataRead(), Enums::RC_ErrRecalc);
            return;
        }
        // SUM over no rows is NULL in SQLite, and it is stored as zero.
        const double total = q.value(0).isNull() ? 0.0 : q.value(0).toDouble();
        q.finish();
        QSqlQuery write;
        // The total is bound as fixed-notation text: 12.5 with two decimals is written as "12.50".
        const SqlText update(QStringLiteral("UPDATE %1 SET %2 = ? WHERE f0 = ?")
                                 .arg(SqlNames::table(parent), SqlNames::column(parentFid)),
                             {QString::number(total, 'f', decimals), parentId});
        if (!update.exec(g.db(), &write)) {
            g.debug(DBManager::sqlErrorText(write.lastError()));
            g.sendError(Str::errDataWrite(), Enums::RC_ErrRecalc);
            return;
        }
    }
    g.replyAfterCommit(Enums::RC_RecalcSums, QString());
}
