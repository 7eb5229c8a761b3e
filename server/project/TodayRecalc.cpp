/*
 * Recomputes the stored calculated and period fields of one object whose values move with the
 * current date. prepareRecalc loads the record ids, fills the manager's export outline, resolves
 * names and puts the calculated fields in dependency order; doRecalcObj then writes field after
 * field, so it needs a successful prepareRecalc for the same object. For one field, keysFor
 * selects the outline entries it reads, recalcValues fetches them per record as separator-joined
 * text, and updateField evaluates and stores the results in a transaction. Keys carry outline
 * indexes, so the outline must stay unchanged between the two calls.
 */
#include "TodayRecalc.h"

#include "DBManager.h"
#include "ExportHelper.h"
#include "Str.h"
#include "Translator.h"
#include "omCalcField.h"
#include "omObject.h"
#include "omPeriodField.h"
#include "usefulFunctions.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTime>

namespace {

QString tx(const char *text)
{
    return Translator::translate(QString::fromUtf8(text));
}

// Stored dates and today's date are both written in this format, because they meet in one formula
// or period text. dd.MM.yyyy stands in when there is no usefulFunctions instance or its format is
// empty.
QString dateFormat()
{
    const usefulFunctions *uf = usefulFunctions::instance();
    return uf && !uf->dateFormat.isEmpty() ? uf->dateFormat : QStringLiteral("dd.MM.yyyy");
}

// How many sweeps the ordering of dependent calculated fields may take.
constexpr int maxSweeps = 100;

} // namespace

// The day is fixed here, so a run that passes midnight still uses one date throughout.
TodayRecalc::TodayRecalc(DBManager *manager, const QDate &today)
    : m_manager(manager), m_today(today)
{
}

QString TodayRecalc::todayText() const
{
    return m_today.toString(dateFormat());
}

// A period field counts when either bound is the today tag, a calculated field when its formula
// contains the tag. Dependence through another object's fields is not looked for.
bool TodayRecalc::dependsOnToday(const omObject *object)
{
    const QString tag = Str::todayTag();
    for (const omField *f : omObject::fieldsOfType(object, Enums::FT_Period)) {
        const auto *p = qobject_cast<const omPeriodField *>(f);
        if (p && (p->df1 == tag || p->df2 == tag))
            return true;
    }
    for (const omField *f : omObject::fieldsOfType(object, Enums::FT_Calc)) {
        const auto *c = qobject_cast<const omCalcField *>(f);
        if (c && c->fla.contains(tag))
            return true;
    }
    return false;
}

// f0 is the column by which the later reads and updates pick a record. A failed query gives the
// same empty list as an empty table.
QList<int> TodayRecalc::recordIds(const QString &tableName)
{
    QList<int> ids;
    QSqlQuery query(m_manager->database());
    if (!query.exec(QStringLiteral("SELECT f0 FROM %1").arg(tableName)))
        return ids;
    while (query.next())
        ids.append(query.value(0).toInt());
    return ids;
}

// Returns false for an unknown object, for a formula argument the outline lacks and for calculated
// fields that cannot be ordered. The members may then be partly filled and are no basis for
// doRecalcObj. An object without records is a success with an empty order.
bool TodayRecalc::prepareRecalc(int objectId)
{
    lastError.clear();
    omObject *object = m_manager->objectById(objectId);
    if (!object)
        return false;
    ExportHelper *outline = m_manager->exportHelper();
    recalcIds = recordIds(QStringLiteral("t%1").arg(objectId));
    // All calculated fields are taken, not just those containing the tag, since a field can depend
    // on today through another calculated field.
    recalcPending = omObject::fieldsOfType(object, Enums::FT_Calc);
    recalcPeriodFields.clear();
    for (omField *f : omObject::fieldsOfType(object, Enums::FT_Period)) {
        if (auto *p = qobject_cast<omPeriodField *>(f))
            recalcPeriodFields.append(p);
    }
    recalcOrder.clear();
    recalcCalcIdByName.clear();
    recalcFormulas.clear();
    recalcFormulaNames.clear();
    recalcPeriodTexts.clear();
    recalcPeriodRefs.clear();
    outline->clear();
    if (recalcIds.isEmpty())
        return true;

    const QList<int> excluded{Enums::FT_String, Enums::FT_Text, Enums::FT_Radio, Enums::FT_Combi, Enums::FT_File,
                              Enums::FT_Period, Enums::FT_FieldLink, Enums::FT_SMS, Enums::FT_Exec};
    // Formulas name their arguments by the outline's name paths, so the outline has to be filled
    // before the lookups below.
    for (omField *f : qAsConst(object->fields))
        outline->collectFields(objectId, object->fullName(), f, QString(), QString(), -1, 6, excluded);

    const QString tag = Str::todayTag();
    // Keeps only the period fields with today as a bound and builds their text. The other bound is
    // a field id, which the outline turns into a name: with df1 the tag and df2 "12", where field
    // 12 is named Due, the text is the bracketed tag, a hyphen and [Due].
    for (auto it = recalcPeriodFields.begin(); it != recalcPeriodFields.end();) {
        omPeriodField *p = *it;
        QString start;
        QString end;
        if (p->df1 == tag) {
            start = tag;
        } else if (p->df2 == tag) {
            end = tag;
        } else {
            // erase already returns the next element, so this branch must skip the increment at
            // the end of the loop.
            it = recalcPeriodFields.erase(it);
            continue;
        }
        bool ok1 = false;
        bool ok2 = false;
        const int f1 = p->df1.toInt(&ok1);
        const int f2 = p->df2.toInt(&ok2);
        for (int i = 0; i < outline->count(); ++i) {
            if (outline->fieldIds.value(i).first != objectId)
                continue;
            const int fid = outline->fieldIds.value(i).second;
            const QString name = outline->namePaths.value(i);
            if (start.isEmpty() && ok1 && fid == f1) {
                start = name;
                recalcPeriodRefs.insert(p->id, name);
            } else if (ok2 && fid == f2) {
                end = name;
                recalcPeriodRefs.insert(p->id, name);
            }
        }
        if (!start.isEmpty() && !end.isEmpty())
            recalcPeriodTexts.insert(p->id, QStringLiteral("[%1]-[%2]").arg(start, end));
        ++it;
    }

    auto dependsOnCalc = [&](const QString &name) {
        const int index = outline->indexOf(name);
        const omField *f = outline->fields.value(index);
        return f && f->t == Enums::FT_Calc;
    };
    // Fields without calculated arguments go straight into the order; the others stay pending for
    // the sweeps below. An argument missing from the outline ends the preparation with a monitor
    // record, as no value could be fetched for it.
    for (auto it = recalcPending.begin(); it != recalcPending.end();) {
        const auto *c = qobject_cast<const omCalcField *>(*it);
        recalcFormulas.insert(c->id, c->fla);
        recalcFormulaNames.insert(c->id, c->formulaFieldNames());
        bool onCalc = false;
        for (const QString &name : recalcFormulaNames.value(c->id)) {
            if (name == tag)
                continue;
            if (outline->indexOf(name) < 0) {
                m_manager->addMonitorRecord(tx("Recalculation failed: formula in field %1 contains unknown argument %2")
                                                .arg(c->fullName(), name));
                return false;
            }
            onCalc = onCalc || dependsOnCalc(name);
        }
        if (onCalc) {
            ++it;
            continue;
        }
        recalcOrder.append(c->id);
        recalcCalcIdByName.insert(c->fullName(), c->id);
        it = recalcPending.erase(it);
    }

    // A sweep moves at most one field, the first whose calculated arguments are all in the order
    // already. If C needs B and B needs A, with A placed above, one sweep places B and the next C.
    // Fields that need each other never become ready, so they are still pending when the sweeps
    // run out and the result is false.
    for (int sweep = 0; sweep < maxSweeps; ++sweep) {
        if (recalcPending.isEmpty())
            return true;
        for (auto it = recalcPending.begin(); it != recalcPending.end(); ++it) {
            bool ready = true;
            for (const QString &name : recalcFormulaNames.value((*it)->id)) {
                if (name == tag || !dependsOnCalc(name))
                    continue;
                if (!recalcCalcIdByName.contains(name) || !recalcOrder.contains(recalcCalcIdByName.value(name))) {
                    ready = false;
                    break;
                }
            }
            if (ready) {
                recalcOrder.append((*it)->id);
                recalcCalcIdByName.insert((*it)->fullName(), (*it)->id);
                // The erase invalidates the iterator, so the loop must end here; the next sweep
                // starts again from the front.
                recalcPending.erase(it);
                break;
            }
        }
    }
    return recalcPending.isEmpty();
}

// Replaces the keys of the previous field. A key joins an outline index with that entry's key
// path; recalcValues hands the index back beside the value, and updateField uses it to find the
// entry's name and type.
void TodayRecalc::keysFor(const std::function<bool(const QString &)> &wanted)
{
    recalcKeys.clear();
    const ExportHelper *outline = m_manager->exportHelper();
    for (int i = 0; i < outline->count(); ++i) {
        if (wanted(outline->namePaths.value(i)))
            recalcKeys.append(Str::fmtPair().arg(Str::sepPair(), QString::number(i), outline->keyPaths.value(i)));
    }
}

bool TodayRecalc::doRecalcObj(int objectId)
{
    m_manager->writeDebug(QStringLiteral("doRecalcObj %1").arg(objectId));
    bool all = true;
    // The order matters because values are read from the database: a field's transaction is
    // finished before the next field reads it as an argument. Period fields come last, so they see
    // the new calculated values.
    for (const int id : qAsConst(recalcOrder)) {
        const QStringList names = recalcFormulaNames.value(id);
        keysFor([&](const QString &name) { return names.contains(name); });
        // The update stands before "&& all", so an earlier failure does not keep the remaining
        // fields from being tried.
        all = dbUpdateCalc(objectId, id) && all;
    }
    for (const omPeriodField *p : qAsConst(recalcPeriodFields)) {
        const QString refs = recalcPeriodRefs.value(p->id);
        keysFor([&](const QString &name) { return refs.contains(name); });
        all = dbUpdatePeriod(objectId, p) && all;
    }
    return all;
}

// Reads the values of the current keys for one record. The result has two halves, messages and
// items, and a non-empty first half means failure; an item pairs an outline index with its value.
QString TodayRecalc::recalcValues(int objectId, int recordId)
{
    QStringList errors;
    QStringList items;
    QList<QPair<int, int>> ownFields;   // entry index, field id
    QList<QPair<int, QStringList>> paths;
    for (const QString &key : qAsConst(recalcKeys)) {
        const QStringList parts = key.split(Str::sepPair(), Qt::SkipEmptyParts);
        if (parts.size() != 2)
            continue;
        const int index = parts.at(0).toInt();
        const QStringList steps = parts.at(1).split(Str::sepParts(), Qt::SkipEmptyParts);
        if (steps.isEmpty())
            return Str::fmtPair().arg(Str::sepMessages(), QStringLiteral("Wrong request format"), QString());
        // A path of one step is a column of the record itself and joins a common SELECT; a longer
        // one leads through linked records and is followed separately.
        if (steps.size() == 1) {
            const QStringList step = steps.first().split(Str::sepValue(), Qt::SkipEmptyParts);
            if (step.size() == 2)
                ownFields.append(qMakePair(index, step.at(1).toInt()));
        } else {
            paths.append(qMakePair(index, steps));
        }
    }
    QSqlDatabase db = m_manager->database();
    if (!ownFields.isEmpty()) {
        QStringList columns;
        for (const auto &f : qAsConst(ownFields))
            columns.append(QStringLiteral("f%1").arg(f.second));
        QSqlQuery query(db);
        const bool ok = query.exec(QStringLiteral("SELECT %2 FROM t%1 WHERE f0==%3")
                                       .arg(QString::number(objectId), columns.join(QStringLiteral(", ")),
                                            QString::number(recordId)));
        const bool row = ok && query.next();
        // The columns were selected in the order of ownFields, so position i fits both. Without a
        // row the items are still produced, with empty values.
        for (int i = 0; i < ownFields.size(); ++i) {
            const QString value = row ? query.value(i).toString() : QString();
            items.append(Str::fmtPair().arg(Str::sepPair(), QString::number(ownFields.at(i).first), value));
        }
    }
    // Follows the links one query at a time. For record 40 and the steps (table 5, field 12) and
    // (table 8, field 3), f12 of record 40 in t5 is read first; if it holds 7, f3 of record 7 in
    // t8 is the value.
    for (const auto &path : qAsConst(paths)) {
        qint64 current = recordId;
        QString value;
        for (int s = 0; s < path.second.size(); ++s) {
            const QStringList step = path.second.at(s).split(Str::sepValue(), Qt::SkipEmptyParts);
            if (step.size() != 2) {
                errors.append(QStringLiteral("Wrong request format"));
                return Str::fmtPair().arg(Str::sepMessages(), errors.join(Str::sepItems()), QString());
            }
            QSqlQuery query(db);
            const bool ok = query.exec(QStringLiteral("SELECT f%2 FROM t%1 WHERE f0==%3")
                                           .arg(QString::number(step.at(0).toInt()), QString::number(step.at(1).toInt()),
                                                QString::number(current)));
            const QString v = ok && query.next() ? query.value(0).toString() : QString();
            if (s + 1 < path.second.size())
                current = v.isEmpty() ? 0 : v.toLongLong();
            else
                value = v;
        }
        items.append(Str::fmtPair().arg(Str::sepPair(), QString::number(path.first), value));
    }
    // The three-argument form of arg substitutes in one pass, so a "%1" inside a database value is
    // left as it is.
    return Str::fmtPair().arg(Str::sepMessages(), errors.join(Str::sepItems()), items.join(Str::sepItems()));
}

// Turns a stored value into the text the evaluators get. Dates are stored as Julian day numbers:
// 2451545 becomes 01.01.2000 in the default format, while empty and "0" mean no date. For formulas
// a time is padded to four digits, so "930" becomes "0930" and then 09:30, and an empty time or
// number counts as 0.
QString TodayRecalc::valueText(const QString &value, int type, Column column) const
{
    switch (type) {
    case Enums::FT_Date: {
        if (value.isEmpty() || value == QLatin1String("0"))
            return QString();
        bool ok = false;
        const qint64 day = value.toLongLong(&ok);
        if (column == CalcColumn && !ok)
            return value;
        return QDate::fromJulianDay(day).toString(dateFormat());
    }
    case Enums::FT_Time:
        if (column == PeriodColumn)
            return value;
        if (value.isEmpty())
            return QStringLiteral("0");
        return QTime::fromString(value.rightJustified(4, QLatin1Char('0')), QStringLiteral("HHmm")).toString(QStringLiteral("HH:mm"));
    case Enums::FT_Number:
        if (column == CalcColumn && value.isEmpty())
            return QStringLiteral("0");
        return value;
    default:
        return value;
    }
}

// Computes one field for the prepared records inside a single transaction. A reported message, an
// evaluation error or a failed UPDATE rolls back the records already written for this field;
// fields committed earlier keep their new values.
bool TodayRecalc::updateField(int objectId, int fieldId, Column column, const omPeriodField *period)
{
    const omObject *object = m_manager->objectById(objectId);
    const omField *field = omObject::fieldById(object, fieldId);
    int decimals = 9;
    if (const auto *c = qobject_cast<const omCalcField *>(field); c && field->t == Enums::FT_Calc)
        decimals = c->dec;
    const ExportHelper *outline = m_manager->exportHelper();
    QSqlDatabase db = m_manager->database();
    if (!db.transaction())
        return false;
    int updates = 0;
    for (const int recordId : qAsConst(recalcIds)) {
        const QStringList halves = recalcValues(objectId, recordId).split(Str::sepMessages());
        if (halves.size() != 2)
            break;
        if (!halves.at(0).isEmpty()) {
            db.rollback();
            m_manager->addMonitorRecord(halves.at(0));
            return false;
        }
        recalcRecordValues.clear();
        recalcRecordTypes.clear();
        // The tag is entered like a field name, so calcFormulaValue replaces it in the same loop
        // as the other arguments.
        recalcRecordValues.insert(Str::todayTag(), todayText());
        const QStringList items = halves.at(1).split(Str::sepItems(), Qt::SkipEmptyParts);
        for (const QString &item : items) {
            // Empty parts are kept here, so an item with an empty value still has two parts and
            // reaches the evaluators as empty instead of being skipped.
            const QStringList pair = item.split(Str::sepPair());
            if (pair.size() != 2)
                continue;
            const int index = pair.at(0).toInt();
            const omField *entry = outline->fields.value(index);
            if (!entry)
                continue;
            const QString name = outline->namePaths.value(index);
            recalcRecordValues.insert(name, valueText(pair.at(1), entry->t, column));
            if (column == CalcColumn)
                recalcRecordTypes.insert(name, entry->t);
        }
        bool error = false;
        const QString value = column == CalcColumn ? calcFormulaValue(fieldId, decimals, &error)
                                                   : periodFieldValue(period, &error);
        if (error) {
            // Half an object's values updated is no result: nothing of the
            // field is kept.
            if (column == CalcColumn)
                m_manager->writeDebug(QStringLiteral("errInFormula %1 %2 %3").arg(QString::number(objectId),
                                                                                 QString::number(fieldId), value));
            db.rollback();
            return false;
        }
        // NULL is unequal to every value too: it must be filled in.
        QSqlQuery update(db);
        // A record that already holds the value is not matched, which spares a write; this is why
        // the value is bound twice.
        update.prepare(QStringLiteral("UPDATE t%1 SET f%2 = ? WHERE f0 == %3 AND f%2 IS NOT ?")
                           .arg(QString::number(objectId), QString::number(fieldId), QString::number(recordId)));
        update.addBindValue(value);
        update.addBindValue(value);
        if (!update.exec()) {
            db.rollback();
            return false;
        }
        // Counts executed statements, not changed rows: a field whose values were all up to date
        // still succeeds, and zero means that no record was handled.
        ++updates;
    }
    if (updates == 0) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        db.rollback();
        return false;
    }
    return true;
}

bool TodayRecalc::dbUpdateCalc(int objectId, int fieldId)
{
    m_manager->writeDebug(QStringLiteral("dbUpdateCalc %1 %2").arg(objectId).arg(fieldId));
    return updateField(objectId, fieldId, CalcColumn, nullptr);
}

// A null field gives false before the database is touched. The field itself is passed on because
// periodFieldValue needs its perd and neg.
bool TodayRecalc::dbUpdatePeriod(int objectId, const omPeriodField *field)
{
    return field && updateField(objectId, field->id, PeriodColumn, field);
}

// Puts the record's values into the formula and evaluates it: "[Price]*2" with Price 15 is
// evaluated as "15*2". An empty formula gives an empty result without an error, so the stored
// value is emptied and the run goes on.
QString TodayRecalc::calcFormulaValue(int fieldId, int decimals, bool *error)
{
    QString formula = recalcFormulas.value(fieldId);
    if (formula.isEmpty())
        return QString();
    for (auto it = recalcRecordValues.cbegin(); it != recalcRecordValues.cend(); ++it) {
        const int type = recalcRecordTypes.value(it.key(), 0);
        // A missing date makes the result empty. valueText has already turned an empty time into
        // "0", so an empty time here is one that did not parse, such as "2500".
        if (it.value().isEmpty() && (type == Enums::FT_Date || type == Enums::FT_Time))
            return QString();
        formula.replace(QStringLiteral("[%1]").arg(it.key()), it.value());
    }
    const usefulFunctions *uf = usefulFunctions::instance();
    if (!uf) {
        *error = true;
        return QString();
    }
    return uf->evaluate(formula, decimals, error);
}

// Replaces the bounds in the text built by prepareRecalc, giving for example
// "01.01.2000-10.01.2000", and lets periodText turn that into the stored value.
QString TodayRecalc::periodFieldValue(const omPeriodField *field, bool *error)
{
    QString text = recalcPeriodTexts.value(field->id);
    for (auto it = recalcRecordValues.cbegin(); it != recalcRecordValues.cend(); ++it) {
        if (it.key() == Str::todayTag())
            continue;
        const QString placeholder = QStringLiteral("[%1]").arg(it.key());
        if (!text.contains(placeholder))
            continue;
        // A period with an open bound has no value: the result is empty and no error is set, so
        // updateField stores it and continues.
        if (it.value().isEmpty())
            return QString();
        text.replace(placeholder, it.value());
    }
    text.replace(QStringLiteral("[%1]").arg(Str::todayTag()), todayText());
    const usefulFunctions *uf = usefulFunctions::instance();
    const Translator *translator = Translator::instance();
    // Setting the error makes updateField roll back, so stored periods are not overwritten with
    // empty text when there is nothing to compute them.
    if (!uf) {
        *error = true;
        return QString();
    }
    return uf->periodText(translator ? translator->currentLanguage : QStringLiteral("en"), text, field->perd,
                          field->neg, error);
}
