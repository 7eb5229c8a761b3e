/*
 * Builds the SQL text and bound values that sum one calculation item by report record. The entry
 * point, statements, checks the item's ids against the structure, prepares the field outline, then
 * joins up to three restrictions with AND: the record set, the item's conditions, and the date or
 * period. The last two both go through reach, which turns a field's name path into nested IN
 * selects on a column of the summed table. Ids and operators become statement text while compared
 * values are bound. A false return leaves its reason in m_error.
 */
#include "ResultSumSql.h"

#include "ExportHelper.h"
#include "Germ.h"
#include "SqlNames.h"
#include "Str.h"
#include "Util.h"
#include "omField.h"
#include "omFieldLinkField.h"
#include "omFormRes.h"
#include "omFormResResField.h"
#include "omFormResResFieldCalc.h"
#include "omObjLinkField.h"
#include "omObject.h"
#include "usefulFunctions.h"

#include <QDate>

namespace {

const int typeDate = 3;
const int typeObjLink = 10;
const int typeFieldLink = 26;

// A client's date for a comparison with stored day numbers: a day number as
// is, a date in the user's format as its day number, anything else as written.
QVariant dateValue(const QString &text)
{
    // The number is tried before the date. With the format dd.MM.yyyy, "2451545" and "01.01.2000"
    // both give 2451545, the Julian day that QDate counts. A text that is neither is bound as a
    // string.
    qint64 n = 0;
    if (SqlNames::readInt64(text, &n))
        return n;
    if (const usefulFunctions *uf = usefulFunctions::instance()) {
        const QDate d = QDate::fromString(text, uf->dateFormat);
        if (d.isValid())
            return d.toJulianDay();
    }
    return text;
}

const omObjLinkField *asObjLink(const omField *field)
{
    // The type code and the class must agree. Null in gives null out, so a failed field lookup can
    // be passed straight in.
    return field && field->t == typeObjLink ? dynamic_cast<const omObjLinkField *>(field) : nullptr;
}

} // namespace

ResultSumSql::ResultSumSql(Germ &germ, const omFormRes *form, int outlineDepth, const Terms &terms)
    : g(germ), m_form(form), m_depth(outlineDepth), m_terms(terms)
{
}

ResultSumSql::~ResultSumSql() = default;

ReportIdSet ResultSumSql::filteredSet(const QString &table, const SqlText &where)
{
    // With no filter the inside stays empty and only `every` carries the meaning, so test `every`
    // before using the inside. A filter is appended directly after the table name and must bring
    // its own leading space and WHERE.
    if (where.isEmpty())
        return {SqlText(), true};
    return {SqlText(QStringLiteral("SELECT %1.f0 FROM %1").arg(table)).append(where), false};
}

// For object 7, link field 3, sum field 5 and the page ids 1 and 2, the grouped statement is
// SELECT f3, SUM(f5) FROM t7 WHERE f3 IN (1,2) GROUP BY f3. Both outputs are written only on
// success, so after a false return they hold whatever the caller put there.
bool ResultSumSql::statements(const omFormResResField *rf, const omFormResResFieldCalc *calc,
                              const ReportIdSet &set, SqlText *viaRowsOut, SqlText *groupedOut)
{
    const omObject *o = g.object(calc->oid);
    if (!o)
        return fail(wrongConditions());
    // Must run before conditions and dateCondition, which use m_helper without testing it.
    outline(o);
    const omField *link = omObject::fieldById(o, calc->lfid);
    if (!link || !SqlNames::hasField(o, calc->sfid))
        return fail(wrongConditions());

    int group = calc->lfid;
    SqlText where;
    SqlText viaRows; // field link: intermediate record -> report record
    const bool fieldLink = link->t == typeFieldLink;
    // A plain link column holds the report record's id itself, so it serves as both restriction
    // and group.
    if (!fieldLink) {
        if (!set.every)
            where = inSet(calc->lfid, set);
    } else {
        // A field link gets to the report record through an intermediate one: olfid is the object
        // link in this table, fidlo the field of the linked object that holds the report record.
        // Say f4 links to t9, whose f2 is the report record. The sums are then grouped by f4, and
        // viaRows, SELECT f0, f2 FROM t9, lets the caller carry each sum on to its report record.
        const auto *fl = dynamic_cast<const omFieldLinkField *>(link);
        const omObjLinkField *k = fl ? asObjLink(omObject::fieldById(o, fl->olfid)) : nullptr;
        const omObject *via = k ? g.object(k->oid) : nullptr;
        if (!via || !SqlNames::hasField(via, fl->fidlo))
            return fail(wrongConditions());
        viaRows = SqlText(QStringLiteral("SELECT f0, f%2 FROM %1").arg(SqlNames::table(via)).arg(fl->fidlo));
        if (!set.every)
            viaRows.append(QStringLiteral(" WHERE ")).append(inSet(fl->fidlo, set));
        group = k->id;
        // The set holds report records but f4 holds intermediate ones, so the set is applied
        // inside a select on the intermediate table.
        if (!set.every) {
            where = SqlText(QStringLiteral("f%1 IN (SELECT f0 FROM %2 WHERE ")
                                .arg(QString::number(k->id), SqlNames::table(via)))
                        .append(inSet(fl->fidlo, set))
                        .append(QStringLiteral(")"));
        }
    }

    SqlText conds;
    SqlText dates;
    if (!conditions(o, calc, &conds) || !dateCondition(o, rf, calc, &dates))
        return false;
    for (const SqlText *more : {&conds, &dates}) {
        // An empty fragment means no restriction. Skipping it keeps a stray AND out of the
        // statement.
        if (more->isEmpty())
            continue;
        if (!where.isEmpty())
            where.append(QStringLiteral(" AND "));
        where.append(*more);
    }
    SqlText grouped(QStringLiteral("SELECT f%2, SUM(f%3) FROM %1").arg(SqlNames::table(o)).arg(group).arg(calc->sfid));
    if (!where.isEmpty())
        grouped.append(QStringLiteral(" WHERE ")).append(where);
    // Unrestricted by the link field, a scan and a sort beat walking an
    // index on it, which reads every row by its id ("+" keeps SQLite from
    // grouping along that index; the groups are the same).
    grouped.append((set.every ? QStringLiteral(" GROUP BY +f%1") : QStringLiteral(" GROUP BY f%1")).arg(group));
    *viaRowsOut = viaRows;
    *groupedOut = grouped;
    return true;
}

bool ResultSumSql::fail(const QString &text)
{
    // Returns false so that a caller can record the text and leave in one statement.
    m_error = text;
    return false;
}

QString ResultSumSql::wrongConditions() const
{
    return m_terms.totalsPass ? Str::errWrongConditionsResult() : Str::errWrongConditions();
}

void ResultSumSql::outline(const omObject *o)
{
    // Only the last object's outline is kept: items in a row over one object share it, and a
    // change of object rebuilds it.
    if (m_helper && m_outlineOf == o->id)
        return;
    if (!m_helper)
        m_helper = std::make_unique<ExportHelper>(g.manager());
    m_helper->clear();
    for (omField *f : o->fields) {
        if (f->isExportable())
            m_helper->collectFields(o->id, o->fullName(), f, QString(), QString(), -1, m_depth, {});
    }
    m_outlineOf = o->id;
}

// Writes one comparison by the field's distance from `o`. On o's own table it is f6 == ?; one link
// away f4 IN (SELECT f0 FROM t9 WHERE f6 == ?); two links away one more select is nested. Anything
// further fails. `out` is overwritten, not extended.
bool ResultSumSql::reach(const omObject *o, const QString &path, const QString &op, const QVariant &value,
                         bool testNames, SqlText *out)
{
    const int index = m_helper->indexOf(path);
    if (index < 0)
        return fail(wrongConditions());
    // The pair is the id of the object that owns the field, then the field's id.
    const QPair<int, int> pf = m_helper->fieldIds.value(index);
    const int p = pf.first;
    const QString compare = QStringLiteral("f%1 %2 ?").arg(pf.second).arg(op);
    if (p == o->id) {
        *out = SqlText(compare, {value});
        return true;
    }
    const omObjLinkField *a = nullptr;
    for (const omField *f : o->fields) {
        const omObjLinkField *link = asObjLink(f);
        // The dot matters: without it a link named "Client" would also match the path
        // "Client2.Name".
        if (link && path.startsWith(link->fullName() + QLatin1Char('.'))) {
            a = link;
            break;
        }
    }
    if (!a)
        return fail(wrongConditions());
    if (a->oid == p) {
        const omObject *linked = g.object(p);
        if (!linked)
            return fail(wrongConditions());
        *out = SqlText(QStringLiteral("f%1 IN (SELECT f0 FROM %2 WHERE %3)")
                           .arg(QString::number(a->id), SqlNames::table(linked), compare),
                       {value});
        return true;
    }
    const omObject *q = g.object(a->oid);
    const omObjLinkField *b = nullptr;
    // If the linked object is not found the loop runs over an empty list, `b` stays null and the
    // check below refuses the path.
    for (const omField *f : q ? q->fields : QList<omField *>()) {
        const omObjLinkField *link = asObjLink(f);
        // Two links of the middle object may lead to the same far object; the name test then picks
        // the one in the path. Without the test the first such link is taken.
        if (link && link->oid == p && (!testNames || path.contains(link->fullName() + QLatin1Char('.')))) {
            b = link;
            break;
        }
    }
    const omObject *far = g.object(p);
    if (!b || !far)
        return fail(wrongConditions());
    *out = SqlText(QStringLiteral("f%1 IN (SELECT f0 FROM %2 WHERE f%3 IN (SELECT f0 FROM %4 WHERE %5))")
                       .arg(QString::number(a->id), SqlNames::table(q), QString::number(b->id),
                            SqlNames::table(far), compare),
                   {value});
    return true;
}

bool ResultSumSql::conditions(const omObject *o, const omFormResResFieldCalc *calc, SqlText *out)
{
    if (calc->cond.isEmpty())
        return true;
    const QStringList list = calc->conditionList();
    // A condition text that yields no conditions is an error. Accepting it would sum unfiltered
    // rows without a word.
    if (list.isEmpty())
        return fail(wrongConditions());
    static const QStringList operators = Util::compareOperators();
    for (const QString &single : list) {
        const QStringList parts = omFormRes::splitCondition(single);
        // The operator is put into the statement as text, so only a listed one may pass.
        if (parts.size() != 3 || !operators.contains(parts.at(1)))
            return fail(wrongConditions());
        const QString op = parts.at(1) == QLatin1String("=") ? QStringLiteral("==") : parts.at(1);
        const int index = m_helper->indexOf(parts.at(0));
        if (index < 0)
            return fail(wrongConditions());
        QVariant value = parts.at(2);
        const omField *field = m_helper->fields.value(index);
        // Stored dates are day numbers, so a date in the user's format is converted before
        // binding. A text that does not parse is bound as written.
        if (field && field->t == typeDate) {
            const usefulFunctions *uf = usefulFunctions::instance();
            const QDate d = uf ? QDate::fromString(parts.at(2), uf->dateFormat) : QDate();
            if (d.isValid())
                value = d.toJulianDay();
        }
        SqlText one;
        if (!reach(o, parts.at(0), op, value, m_terms.nameTest && !m_terms.totalsPass, &one))
            return false;
        if (!out->isEmpty())
            out->append(QStringLiteral(" AND "));
        out->append(one);
    }
    return true;
}

// Form type 2 compares with a single date, type 3 with a period; other types, and type 2 with cd
// 1, add nothing. True with an empty `out` therefore means no restriction.
bool ResultSumSql::dateCondition(const omObject *o, const omFormResResField *rf,
                                 const omFormResResFieldCalc *calc, SqlText *out)
{
    if (calc->date_f.isEmpty() || (m_form->rt != 2 && m_form->rt != 3))
        return true;
    if (m_form->rt == 2 && rf->cd == 1)
        return true;
    const QString name = calc->dateFieldName();
    if (m_helper->indexOf(name) < 0)
        return fail(wrongConditions());
    if (m_form->rt == 2) {
        // The code is checked before it is turned into operator text for the statement.
        if (rf->cd < 2 || rf->cd > 5)
            return fail(wrongConditions());
        return reach(o, name, Util::conditionTypeText(rf->cd), dateValue(m_terms.date), false, out);
    }
    // Empty parts are dropped, so "100:" and ":130" each leave one part and fail like a period
    // without a colon.
    const QStringList range = m_terms.period.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (range.size() != 2)
        return fail(m_terms.periodError.isEmpty() ? Str::errWrongRequestFormat() : m_terms.periodError);
    // For the period 100:130, code 1 takes the dates before it (< 100), code 2 those up to its end
    // (<= 130), and code 3 those inside it, both ends included.
    switch (rf->cp) {
    case 1:
        return reach(o, name, QStringLiteral("<"), dateValue(range.at(0)), false, out);
    case 2:
        return reach(o, name, QStringLiteral("<="), dateValue(range.at(1)), false, out);
    case 3: {
        // The upper bound needs its own SqlText, because a second reach into `out` would erase the
        // lower bound.
        SqlText upper;
        if (!reach(o, name, QStringLiteral(">="), dateValue(range.at(0)), false, out) ||
            !reach(o, name, QStringLiteral("<="), dateValue(range.at(1)), false, &upper))
            return false;
        out->append(QStringLiteral(" AND ")).append(upper);
        return true;
    }
    default:
        // A period code the client cannot mean: no silent whole-table sum.
        return fail(wrongConditions());
    }
}

SqlText ResultSumSql::inSet(int field, const ReportIdSet &set)
{
    // Call only when set.every is false: an empty list in IN matches no row.
    return SqlText(QStringLiteral("f%1 IN (").arg(field)).append(set.inside).append(QStringLiteral(")"));
}
