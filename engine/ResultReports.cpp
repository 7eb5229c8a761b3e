#include "ResultReports.h"

#include "ClauseBuilder.h"
#include "DBManager.h"
#include "ExportHelper.h"
#include "Germ.h"
#include "ListCore.h"
#include "OperationTimer.h"
#include "PostCalcFormula.h"
#include "RawStatement.h"
#include "ServerEnums.h"
#include "SqlNames.h"
#include "SqlTemplate.h"
#include "Str.h"
#include "Util.h"
#include "omField.h"
#include "omFieldLinkField.h"
#include "omFormRes.h"
#include "omFormResPostCalc.h"
#include "omFormResResField.h"
#include "omFormResResFieldCalc.h"
#include "omObjLinkField.h"
#include "omObject.h"
#include "usefulFunctions.h"

#include <QDataStream>
#include <QDate>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cmath>
#include <memory>

namespace {

const int typeDate = 3;
const int typeObjLink = 10;
const int typeFieldLink = 26;

// Cells are read as numbers in the C locale; an empty or other text is 0.
double number(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

QString fixed(double value, int decimals) { return QString::number(value, 'f', qBound(0, decimals, 15)); }

bool wholeNumber(const QString &text, qint64 *value = nullptr)
{
    return ListCore::isDigits(text) && ListCore::readInteger(text, value);
}

// A client's date for a comparison with stored day numbers: a day number as
// is, a date in the user's format as its day number, anything else as written.
QVariant dateValue(const QString &text)
{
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
    return field && field->t == typeObjLink ? dynamic_cast<const omObjLinkField *>(field) : nullptr;
}

using Table = QVector<QStringList>;

// A record id as the sums are matched to rows by it: the number of a text
// that writes an integer as the cells write one, else the text itself (a
// link field holding other text, the first column of a list without ids).
struct Key {
    qint64 id = 0;
    bool integral = false;
    QString text;

    static Key ofText(const QString &text)
    {
        Key key;
        // Digits with an optional minus, no leading zero, no "-0".
        const int n = text.size();
        const int first = n > 0 && text.at(0) == QLatin1Char('-') ? 1 : 0;
        bool canonical = n > first && n <= 20 && (text.at(first) != QLatin1Char('0') || (n == 1 && first == 0));
        for (int i = first; canonical && i < n; ++i)
            canonical = text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
        bool ok = false;
        const qint64 v = canonical ? text.toLongLong(&ok) : 0;
        if (ok) {
            key.id = v;
            key.integral = true;
        } else {
            key.text = text;
        }
        return key;
    }

    // The key of the cell text ListCore::cellText gives for the column.
    static Key ofColumn(const RawStatement &s, int column)
    {
        Key key;
        if (s.type(column) == SQLITE_INTEGER) {
            key.id = s.int64(column);
            key.integral = true;
            return key;
        }
        if (s.type(column) == SQLITE_FLOAT) {
            const double d = s.real(column);
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
                key.id = qint64(d);
                key.integral = true;
                return key;
            }
        }
        return ofText(s.text(column));
    }

    QString toText() const { return integral ? QString::number(id) : text; }
};

// Values by key; insert() replaces, as QHash does.
template <typename T>
struct KeyMap {
    QHash<qint64, T> numbers;
    QHash<QString, T> texts;

    void reserve(int size) { numbers.reserve(size); }
    void insert(const Key &key, const T &value)
    {
        if (key.integral)
            numbers.insert(key.id, value);
        else
            texts.insert(key.text, value);
    }
    const T *find(const Key &key) const
    {
        if (key.integral) {
            const auto it = numbers.constFind(key.id);
            return it == numbers.constEnd() ? nullptr : &it.value();
        }
        const auto it = texts.constFind(key.text);
        return it == texts.constEnd() ? nullptr : &it.value();
    }
};

// The rows a pass works on, as the inside of "IN (...)": a list of integer
// ids for a page, or the filter's own select when every filtered record
// takes part (no statement then grows with the filtered set). Every record
// of an unfiltered object needs no restriction at all: sums of records that
// reach no row are dropped when they are laid out.
struct IdSet {
    SqlText inside;
    bool every = false;
};

IdSet filteredSet(const QString &table, const SqlText &where)
{
    if (where.isEmpty())
        return {SqlText(), true};
    return {SqlText(QStringLiteral("SELECT %1.f0 FROM %1").arg(table)).append(where), false};
}

// The steps shared by the report of code 27 and the export of code 29.
class ReportCore
{
public:
    // Report record id -> sum, the rows of one grouped statement.
    using Sums = QVector<QPair<Key, double>>;

    ReportCore(Germ &germ, const omFormRes *f, const omObject *o, int outlineDepth)
        : g(germ), form(f), object(o), table(SqlNames::table(o)), depth(outlineDepth)
    {
    }

    Germ &g;
    const omFormRes *form;
    const omObject *object;
    QString table;
    int depth;
    QString date;
    QString period;
    // Totals pass of code 27: other error texts, no name test two links away.
    bool totalsPass = false;
    // The export names no object-link field by the path two links away.
    bool nameTest = true;
    // The error of a period without two parts.
    QString periodError = Str::errWrongRequestFormat();
    // The text-log tag of a failed field-link select (the totals pass adds " 2").
    QString linkTag = QStringLiteral("LoadListResult");
    QString error;

    int resultCount() const { return form->resFields.size(); }
    int finalCount() const { return form->postCalcs.size(); }

    // Fills the result columns (result field k in column first + k) of the
    // rows whose ids are `ids` (row order), the statements restricted to
    // `set`. With `totals`, also the totals of the fields that ask for one.
    bool resultFields(Table &rows, int first, const QVector<Key> &ids, const IdSet &set, QStringList *totals)
    {
        KeyMap<int> rowOf;
        rowOf.reserve(ids.size());
        for (int r = ids.size() - 1; r >= 0; --r)
            rowOf.insert(ids.at(r), r);
        for (int k = 0; k < form->resFields.size(); ++k) {
            const omFormResResField *rf = form->resFields.at(k);
            double total = 0;
            for (const omFormResResFieldCalc *calc : rf->calcs) {
                if (!calcItem(rows, first + k, rowOf, set, rf, calc, totals ? &total : nullptr))
                    return false;
            }
            if (totals && rf->tot != 0)
                totals->append(fixed(total, rf->dec));
        }
        return true;
    }

    // Fills the final columns; `names` gives the column of every name.
    // precision < 0: each calculation's own decimals. A formula of plain
    // arithmetic is worked in numbers; its text is built only for the rows
    // whose value the numbers cannot tell exactly.
    bool finalCalcs(Table &rows, const QStringList &names, int precision, const QString &failText,
                    QStringList *totals)
    {
        usefulFunctions *uf = usefulFunctions::instance();
        std::unique_ptr<usefulFunctions> local;
        if (!uf) {
            local = std::make_unique<usefulFunctions>();
            uf = local.get();
        }
        for (int p = 0; p < form->postCalcs.size(); ++p) {
            const omFormResPostCalc *pc = form->postCalcs.at(p);
            const QStringList operands = pc->formulaFieldNames();
            const int decimals = precision < 0 ? pc->dec : precision;
            PostCalcFormula numeric;
            const bool inNumbers = numeric.compile(pc->fla, operands, uf->dateFormat);
            // Cells nobody reads again are not written.
            const bool write = keepFinalCells || readLater(p);
            QVector<int> columns;
            QVector<double> values(operands.size());
            double total = 0;
            for (int r = rows.size() - 1; r >= 0; --r) {
                if (columns.isEmpty()) {
                    for (const QString &name : operands) {
                        const int c = names.indexOf(name);
                        if (c < 0)
                            return fail(failText);
                        columns.append(c);
                    }
                    const int target = names.indexOf(pc->fullName());
                    if (target < 0 || target >= rows.at(r).size())
                        return fail(failText);
                    columns.append(target);
                }
                QStringList &row = rows[r];
                for (int i = 0; i < operands.size(); ++i) {
                    const int c = columns.at(i);
                    const int at = numbers ? r * numbers->width + c : -1;
                    values[i] = at >= 0 && c < numbers->width && numbers->known.at(at) ? numbers->values.at(at)
                                : c < row.size()                                         ? number(row.at(c))
                                                                                         : 0.0;
                }
                double v = 0;
                const PostCalcFormula::Outcome outcome =
                    inNumbers ? numeric.evaluate(values, pc->dec, decimals, &v) : PostCalcFormula::Unknown;
                bool empty = outcome == PostCalcFormula::Empty;
                if (outcome == PostCalcFormula::Unknown) {
                    QString text = pc->fla;
                    for (int i = 0; i < operands.size(); ++i)
                        text.replace(QLatin1Char('[') + operands.at(i) + QLatin1Char(']'), fixed(values.at(i), pc->dec));
                    bool evalError = false;
                    const QString result = uf->evaluate(text, decimals, &evalError);
                    empty = result.isEmpty() || result == QLatin1String("0");
                    if (!empty)
                        v = number(result);
                }
                if (!empty && totals && pc->tot != 0)
                    total += v;
                if (write)
                    row[columns.last()] = empty || v == 0 ? QString() : fixed(v, pc->dec);
            }
            if (totals && pc->tot != 0)
                totals->append(fixed(total, pc->dec));
        }
        return true;
    }

    // Whether a final calculation after the p-th names its column.
    bool readLater(int p) const
    {
        const QString name = form->postCalcs.at(p)->fullName();
        for (int q = p + 1; q < form->postCalcs.size(); ++q) {
            if (form->postCalcs.at(q)->formulaFieldNames().contains(name))
                return true;
        }
        return false;
    }

    // False when the final cells are not read after finalCalcs (only its totals).
    bool keepFinalCells = true;

    // The result cells of a table whose text is never sent, kept as numbers:
    // `known` marks the cells whose number stands for their text.
    struct Numbers {
        int width = 0;
        QVector<double> values;
        QVector<bool> known;
    };
    Numbers *numbers = nullptr;

    bool fail(const QString &text)
    {
        error = text;
        return false;
    }

private:
    QString wrongConditions() const
    {
        return totalsPass ? Str::errWrongConditionsResult() : Str::errWrongConditions();
    }

    void outline(const omObject *o)
    {
        if (helper && outlineOf == o->id)
            return;
        if (!helper)
            helper = std::make_unique<ExportHelper>(g.manager());
        helper->clear();
        for (omField *f : o->fields) {
            if (f->isExportable())
                helper->collectFields(o->id, o->fullName(), f, QString(), QString(), -1, depth, {});
        }
        outlineOf = o->id;
    }

    // One comparison of a field reached from `o` by its name path, as a
    // condition on a column of o's table.
    bool reach(const omObject *o, const QString &path, const QString &op, const QVariant &value, bool testNames,
               SqlText *out)
    {
        const int index = helper->indexOf(path);
        if (index < 0)
            return fail(wrongConditions());
        const QPair<int, int> pf = helper->fieldIds.value(index);
        const int p = pf.first;
        const QString compare = QStringLiteral("f%1 %2 ?").arg(pf.second).arg(op);
        if (p == o->id) {
            *out = SqlText(compare, {value});
            return true;
        }
        const omObjLinkField *a = nullptr;
        for (const omField *f : o->fields) {
            const omObjLinkField *link = asObjLink(f);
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
        for (const omField *f : q ? q->fields : QList<omField *>()) {
            const omObjLinkField *link = asObjLink(f);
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

    bool conditions(const omObject *o, const omFormResResFieldCalc *calc, SqlText *out)
    {
        if (calc->cond.isEmpty())
            return true;
        const QStringList list = calc->conditionList();
        if (list.isEmpty())
            return fail(wrongConditions());
        static const QStringList operators = Util::compareOperators();
        for (const QString &single : list) {
            const QStringList parts = omFormRes::splitCondition(single);
            if (parts.size() != 3 || !operators.contains(parts.at(1)))
                return fail(wrongConditions());
            const QString op = parts.at(1) == QLatin1String("=") ? QStringLiteral("==") : parts.at(1);
            const int index = helper->indexOf(parts.at(0));
            if (index < 0)
                return fail(wrongConditions());
            QVariant value = parts.at(2);
            const omField *field = helper->fields.value(index);
            if (field && field->t == typeDate) {
                const usefulFunctions *uf = usefulFunctions::instance();
                const QDate d = uf ? QDate::fromString(parts.at(2), uf->dateFormat) : QDate();
                if (d.isValid())
                    value = d.toJulianDay();
            }
            SqlText one;
            if (!reach(o, parts.at(0), op, value, nameTest && !totalsPass, &one))
                return false;
            if (!out->isEmpty())
                out->append(QStringLiteral(" AND "));
            out->append(one);
        }
        return true;
    }

    bool dateCondition(const omObject *o, const omFormResResField *rf, const omFormResResFieldCalc *calc,
                       SqlText *out)
    {
        if (calc->date_f.isEmpty() || (form->rt != 2 && form->rt != 3))
            return true;
        if (form->rt == 2 && rf->cd == 1)
            return true;
        const QString name = calc->dateFieldName();
        if (helper->indexOf(name) < 0)
            return fail(wrongConditions());
        if (form->rt == 2) {
            if (rf->cd < 2 || rf->cd > 5)
                return fail(wrongConditions());
            return reach(o, name, Util::conditionTypeText(rf->cd), dateValue(date), false, out);
        }
        const QStringList range = period.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (range.size() != 2)
            return fail(periodError);
        switch (rf->cp) {
        case 1:
            return reach(o, name, QStringLiteral("<"), dateValue(range.at(0)), false, out);
        case 2:
            return reach(o, name, QStringLiteral("<="), dateValue(range.at(1)), false, out);
        case 3: {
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

    bool calcItem(Table &rows, int column, const KeyMap<int> &rowOf, const IdSet &set,
                  const omFormResResField *rf, const omFormResResFieldCalc *calc, double *total)
    {
        const omObject *o = g.object(calc->oid);
        if (!o)
            return fail(wrongConditions());
        outline(o);
        const omField *link = omObject::fieldById(o, calc->lfid);
        if (!link || !SqlNames::hasField(o, calc->sfid))
            return fail(wrongConditions());

        int group = calc->lfid;
        SqlText where;
        SqlText viaRows; // field link: intermediate record -> report record
        const bool fieldLink = link->t == typeFieldLink;
        if (!fieldLink) {
            if (!set.every)
                where = inSet(calc->lfid, set);
        } else {
            const auto *fl = dynamic_cast<const omFieldLinkField *>(link);
            const omObjLinkField *k = fl ? asObjLink(omObject::fieldById(o, fl->olfid)) : nullptr;
            const omObject *via = k ? g.object(k->oid) : nullptr;
            if (!via || !SqlNames::hasField(via, fl->fidlo))
                return fail(wrongConditions());
            viaRows = SqlText(QStringLiteral("SELECT f0, f%2 FROM %1").arg(SqlNames::table(via)).arg(fl->fidlo));
            if (!set.every)
                viaRows.append(QStringLiteral(" WHERE ")).append(inSet(fl->fidlo, set));
            group = k->id;
            if (!set.every) {
                where = SqlText(QStringLiteral("f%1 IN (SELECT f0 FROM %2 WHERE ").arg(QString::number(k->id), SqlNames::table(via)))
                            .append(inSet(fl->fidlo, set))
                            .append(QStringLiteral(")"));
            }
        }

        SqlText conds;
        SqlText dates;
        if (!conditions(o, calc, &conds) || !dateCondition(o, rf, calc, &dates))
            return false;
        for (const SqlText *more : {&conds, &dates}) {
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

        const Sums *sums = groupedSums(viaRows, grouped);
        if (!sums)
            return false;
        // The cells and, summed over the rows they reach, the field's total.
        const double sign = calc->plus ? 1.0 : -1.0;
        const bool totalled = total && rf->tot != 0;
        for (const auto &keyed : *sums) {
            const int *r = rowOf.find(keyed.first);
            if (!r)
                continue;
            if (totalled)
                *total += sign * keyed.second;
            // Rows may share their cells until one is written.
            const QString &cell = rows.at(*r).at(column);
            if (!numbers) {
                const QString text = fixed(number(cell) + sign * keyed.second, rf->dec);
                rows[*r][column] = text;
                continue;
            }
            // The number its text would read back as, while it can be told exactly.
            const int at = *r * numbers->width + column;
            const double sum = (numbers->known.at(at) ? numbers->values.at(at) : number(cell)) + sign * keyed.second;
            double written = 0;
            numbers->known[at] = PostCalcFormula::rounded(sum, rf->dec, &written);
            if (numbers->known.at(at))
                numbers->values[at] = written;
            else
                rows[*r][column] = fixed(sum, rf->dec);
        }
        return true;
    }

    // Report record id -> sum, of one grouped statement (its keys taken
    // through the intermediate records of a field link when `viaRows` is
    // given). With a memo, a statement that ran before in the request is not
    // run again. Null after a failed statement.
    const Sums *groupedSums(const SqlText &viaRows, const SqlText &grouped)
    {
        QByteArray key;
        if (memo) {
            QDataStream out(&key, QIODevice::WriteOnly);
            out << viaRows.sql << viaRows.values << grouped.sql << grouped.values;
            const auto hit = memo->constFind(key);
            if (hit != memo->constEnd())
                return &hit.value();
        }
        // Rows that stop coming (a failed step) are no sums either.
        KeyMap<Key> viaMap;
        if (!viaRows.isEmpty()) {
            RawStatement q(g.db(), viaRows);
            while (q.next())
                viaMap.insert(Key::ofColumn(q, 0), Key::ofColumn(q, 1));
            if (q.failed()) {
                g.debug(totalsPass ? linkTag + QStringLiteral(" 2") : linkTag);
                g.debug(q.error());
                fail(Str::errDbOperationFailed());
                return nullptr;
            }
        }
        RawStatement q(g.db(), grouped);
        Sums sums;
        while (q.next()) {
            const Key id = Key::ofColumn(q, 0);
            const Key *via = viaRows.isEmpty() ? &id : viaMap.find(id);
            sums.append({via ? *via : Key(), q.real(1)});
        }
        if (q.failed()) {
            fail(Str::errDbOperationFailed());
            return nullptr;
        }
        if (!memo) {
            scratch = std::move(sums);
            return &scratch;
        }
        return &memo->insert(key, std::move(sums)).value();
    }

    // "f<field> IN (<the set>)".
    static SqlText inSet(int field, const IdSet &set)
    {
        return SqlText(QStringLiteral("f%1 IN (").arg(field)).append(set.inside).append(QStringLiteral(")"));
    }

    std::unique_ptr<ExportHelper> helper;
    int outlineOf = -1;
    Sums scratch;

public:
    // Shared by the passes of one request that sum over the same records.
    QHash<QByteArray, Sums> *memo = nullptr;
};


bool compare(double left, const QString &op, double right)
{
    if (op == QLatin1String("="))
        return left == right;
    if (op == QLatin1String("!="))
        return !(left == right);
    if (op == QLatin1String("<"))
        return left < right;
    if (op == QLatin1String("<="))
        return left <= right;
    if (op == QLatin1String(">"))
        return left > right;
    if (op == QLatin1String(">="))
        return left >= right;
    return false;
}

// What the report with post-conditions (28) and its export (33) differ in.
struct PostConditions {
    const omFormRes *form = nullptr;
    int idColumn = 0;
    QStringList *removed = nullptr; // the report collects the removed ids
    bool exportMode = false;
    QString error;

    void drop(Table &rows, int r)
    {
        if (removed)
            removed->append(idColumn < rows.at(r).size() ? rows.at(r).at(idColumn) : QString());
        rows.removeAt(r);
    }

    // Conditions that name a result column; the operand is a number or a
    // bracketed auxiliary column of the row.
    bool onResults(Table &rows, int first, const QStringList &auxNames, int auxStart)
    {
        if (form->pcf.isEmpty())
            return true;
        for (const QString &condition : form->postConditionList()) {
            const QStringList parts = omFormRes::splitCondition(condition);
            int column = -1;
            for (int k = 0; k < form->resFields.size(); ++k) {
                if (form->resFields.at(k)->n == parts.value(0))
                    column = first + k;
            }
            if (column < 0) {
                if (form->postCalcByName(parts.value(0)))
                    continue;
                error = Str::errWrongConditions();
                return false;
            }
            if (parts.value(1).isEmpty()) {
                error = Str::errWrongConditions();
                return false;
            }
            const QString value = parts.value(2);
            int aux = -1;
            if (value.startsWith(QLatin1Char('[')) && value.endsWith(QLatin1Char(']'))) {
                const int j = auxNames.indexOf(QString(value).remove(QLatin1Char('[')).remove(QLatin1Char(']')));
                if (j < 0) {
                    error = Str::errWrongConditions();
                    return false;
                }
                aux = auxStart + j;
            }
            const double constant = number(value);
            for (int r = rows.size() - 1; r >= 0; --r) {
                const QStringList &row = rows.at(r);
                const double right = aux >= 0 ? number(row.value(aux)) : constant;
                if (!compare(number(row.value(column)), parts.at(1), right))
                    drop(rows, r);
            }
        }
        return true;
    }

    // Conditions that name a post calculation.
    bool onFinals(Table &rows, const QStringList &names)
    {
        if (form->pcf.isEmpty())
            return true;
        for (const QString &condition : form->postConditionList()) {
            const QStringList parts = omFormRes::splitCondition(condition);
            const omFormResPostCalc *pc = form->postCalcByName(parts.value(0));
            if (!pc || parts.value(1).isEmpty())
                continue;
            const QString value = parts.value(2);
            bool isNumber = false;
            const double constant = value.trimmed().toDouble(&isNumber);
            QString operand;
            if (exportMode) {
                if (!isNumber)
                    continue;
            } else if (value.startsWith(QLatin1Char('[')) && value.endsWith(QLatin1Char(']'))) {
                operand = QString(value).remove(QLatin1Char('[')).remove(QLatin1Char(']'));
            }
            const int column = names.indexOf(pc->fullName());
            if (column < 0)
                continue;
            for (int r = rows.size() - 1; r >= 0; --r) {
                const QStringList &row = rows.at(r);
                double right = isNumber ? constant : 0.0;
                if (!operand.isEmpty()) {
                    const int c = names.indexOf(operand);
                    if (c < 0) {
                        error = Str::errWrongConditions();
                        return false;
                    }
                    right = number(row.value(c));
                }
                const QString cell = row.value(column).trimmed();
                double left = 0;
                if (!cell.isEmpty()) {
                    bool ok = false;
                    left = cell.toDouble(&ok);
                    if (!ok)
                        left = QLocale().toDouble(cell, &ok);
                    if (!ok)
                        continue; // not a number: the row stays
                }
                if (!compare(left, parts.at(1), right))
                    drop(rows, r);
            }
        }
        return true;
    }
};

const omFormRes *resultForm(const Germ &g, const QString &text)
{
    int id = 0;
    if (!SqlNames::readInt(text, &id) || !g.manager())
        return nullptr;
    // A form the login may not open is no form for its reports.
    const omForm *form = g.form(id);
    return form && form->t == 2 ? dynamic_cast<const omFormRes *>(form) : nullptr;
}

// A list column of a report: a field of the report object read by the row
// statement, or a chain of link steps resolved from the id column.
struct Column {
    bool direct = false;
    int fieldId = -1;
    QStringList rawSteps; // "object<sep>field" each, checked when resolved
};

bool stepsOf(const Column &column, const QString &separator, QVector<ListCore::Step> *steps)
{
    steps->clear();
    for (const QString &raw : column.rawSteps) {
        const QStringList halves = raw.split(separator, Qt::SkipEmptyParts);
        ListCore::Step step;
        if (halves.size() != 2 || !ListCore::readStepObject(halves.at(0), &step) ||
            !wholeNumber(halves.at(1), &step.fieldId))
            return false;
        steps->append(step);
    }
    return true;
}

// The ids of every row, read from the id column.
QStringList idsOf(const Table &rows, int idColumn)
{
    QStringList ids;
    ids.reserve(rows.size());
    for (const QStringList &row : rows)
        ids.append(idColumn < row.size() ? row.at(idColumn) : QString());
    return ids;
}

QVector<Key> keysOf(const Table &rows, int idColumn)
{
    QVector<Key> keys;
    keys.reserve(rows.size());
    for (const QStringList &row : rows)
        keys.append(Key::ofText(idColumn < row.size() ? row.at(idColumn) : QString()));
    return keys;
}

// Resolves the chained list columns of the rows.
bool resolveLinked(const Germ &g, Table &rows, const QVector<Column> &columns, int idColumn,
                   const QString &separator)
{
    const QStringList ids = idsOf(rows, idColumn);
    for (int c = 0; c < columns.size(); ++c) {
        if (columns.at(c).direct)
            continue;
        QVector<ListCore::Step> steps;
        if (!stepsOf(columns.at(c), separator, &steps))
            return false;
        const QStringList cells =
            ListCore::resolveChain(g.db(), steps, ids, ListCore::templateSteps(g));
        for (int r = 0; r < rows.size() && r < cells.size(); ++r)
            rows[r][c] = cells.at(r);
    }
    return true;
}

// Reads the rows of the direct columns; false when the statement failed.
bool readDirect(const Germ &g, const QString &table, const QVector<Column> &columns, int width,
                const SqlText &tail, const QString &limit, Table *rows, int *firstColumn)
{
    QStringList list;
    QVector<int> positions;
    for (int c = 0; c < columns.size(); ++c) {
        if (columns.at(c).direct) {
            list.append(QStringLiteral("%1.f%2").arg(table).arg(columns.at(c).fieldId));
            positions.append(c);
        }
    }
    *firstColumn = positions.isEmpty() ? -1 : positions.first();
    rows->clear();
    if (positions.isEmpty())
        return true;
    SqlText sql(SqlTemplate::fill(g.manager(), Str::sqlKeyS1(), {table, list.join(QStringLiteral(", "))}));
    if (sql.isEmpty())
        return false;
    sql.append(tail).append(limit);
    return ListCore::readRows(g.db(), sql, positions, width, rows);
}

// List columns of a report (27, 28): items "||:", chain steps "||,", a
// step's object and field "||."; a single step is a field of the report
// object. The error text, or empty.
QString reportColumns(const QString &text, const omObject *object, QVector<Column> *columns, int *idColumn)
{
    for (const QString &item : text.split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(Str::sepPair(), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return Str::errDataRead();
        Column column;
        const QStringList halves = parts.first().split(Str::sepParts(), Qt::SkipEmptyParts);
        if (parts.size() == 1 && halves.size() == 2) {
            qint64 field = 0;
            if (!wholeNumber(halves.at(1), &field))
                return Str::errDataRead();
            if (!SqlNames::hasField(object, int(field)))
                return Str::errWrongRequestFormat();
            column.direct = true;
            column.fieldId = int(field);
            if (field == 0)
                *idColumn = columns->size();
        } else {
            column.rawSteps = parts;
        }
        columns->append(column);
    }
    return QString();
}

// Paging "size||,offset" of a report; size -1 pages nothing. False: malformed.
bool reportPaging(const QString &text, qint64 *page, QString *limit)
{
    *page = 1;
    limit->clear();
    if (text.isEmpty())
        return true;
    const QStringList parts = text.split(Str::sepPair(), Qt::SkipEmptyParts);
    qint64 size = 0;
    qint64 offset = 0;
    if (parts.size() != 2 || !SqlNames::readInt64(parts.at(0), &size) || !SqlNames::readInt64(parts.at(1), &offset) ||
        (size < 1 && size != -1))
        return false;
    // A negative offset gives its page number; the rows start at the first.
    if (size > 0) {
        *page = offset / size + 1;
        *limit = QStringLiteral(" LIMIT %1 OFFSET %2").arg(size).arg(qMax<qint64>(0, offset));
    }
    return true;
}

// The current record of a report: the located record when it is among the
// rows, else the first row's.
int currentRecord(const Table &rows, int firstColumn, int locateFlag, int locateId)
{
    if (rows.isEmpty() || firstColumn < 0)
        return -1;
    if (locateFlag != -1) {
        for (const QStringList &row : rows) {
            qint64 id = 0;
            if (ListCore::readInteger(row.at(firstColumn), &id) && id == locateId)
                return locateId;
        }
    }
    qint64 first = -1;
    ListCore::readInteger(rows.first().at(firstColumn), &first);
    return int(first);
}

QString emptyReport()
{
    return QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QString(), QString(), QString()}
        .join(Str::sepFields());
}

// What the pages of 27 and 28 read before their rows: the filter and the
// sort (fields `filter` and `filter` + 2), the paging (`filter` + 1), the
// number of records of the object and then the list columns (field 2).
struct PageHead {
    SqlText where;
    SqlText tail;
    int locateFlag = -1;
    int locateId = -1;
    qint64 page = 1;
    QString limit;
    qint64 total = 0;
    QVector<Column> columns;
    int idColumn = 0;
};

// The error text, or empty; `total` 0 (no current record then) means the
// empty report reply.
QString readPageHead(Germ &g, const omObject *object, const QString &table, int filter, PageHead *head)
{
    head->where = ClauseBuilder::withWhere(
        g.BuildWhereClause(object->id, g.field(filter), table, head->locateFlag, head->locateId));
    head->tail = g.BuildOrderByClause(object->id, table, g.field(filter + 2), head->where);
    if (!head->where.valid || !head->tail.valid || !reportPaging(g.field(filter + 1), &head->page, &head->limit))
        return Str::errWrongRequestFormat();
    const SqlText count(SqlTemplate::fill(g.manager(), Str::sqlKeySC(), {table}));
    if (count.isEmpty() || !ListCore::readCount(g.db(), count, &head->total))
        head->total = 0;
    if (head->total == 0) {
        g.recordId = -1;
        return QString();
    }
    return reportColumns(g.field(2), object, &head->columns, &head->idColumn);
}

// The rows as the client sees them: the auxiliary list columns (from
// `auxStart` to the last list column) and the hidden result columns left out.
QStringList sentRows(const Table &rows, const omFormRes *form, int listCount, int auxStart)
{
    const int width = listCount + form->resFields.size() + form->postCalcs.size();
    QVector<int> shown;
    for (int c = 0; c < width; ++c) {
        const int k = c - listCount;
        const bool auxiliary = c >= auxStart && c < listCount;
        if (auxiliary || (k >= 0 && k < form->resFields.size() && !form->resFields.at(k)->l))
            continue;
        shown.append(c);
    }
    QStringList lines;
    lines.reserve(rows.size());
    for (const QStringList &row : rows) {
        QStringList cells;
        cells.reserve(shown.size());
        for (int c : qAsConst(shown))
            cells.append(row.at(c));
        lines.append(cells.join(Str::sepPair()));
    }
    return lines;
}

QString pageReply(qint64 total, qint64 count, qint64 page, const QStringList &lines, const QStringList &listTotals,
                  const QStringList &resultTotals, const QStringList &finalTotals)
{
    return QStringList{QString::number(total),      QString::number(count),         QString::number(page),
                       lines.join(Str::sepItems()), listTotals.join(Str::comma()), resultTotals.join(Str::comma()),
                       finalTotals.join(Str::comma())}
        .join(Str::sepFields());
}

} // namespace

QString ResultReports::LoadListResult(Germ &g)
{
    OperationTimer timer(g);
    const omFormRes *form = resultForm(g, g.field(1));
    const omObject *object = form ? g.object(form->oid) : nullptr;
    auto failed = [&](const QString &text) {
        if (!timer.overrun(form ? form->fullName() : QString(), QStringLiteral("<list>")))
            g.sendError(text);
        return QString();
    };
    // A count cut off at the limit reads as no record: the notice, not "no records".
    auto empty = [&]() {
        return timer.overrun(form->fullName(), QStringLiteral("<list>")) ? QString() : emptyReport();
    };
    if (!object)
        return failed(Str::errWrongRequestFormat());
    const QString table = SqlNames::table(object);

    PageHead head;
    const QString fault = readPageHead(g, object, table, 4, &head);
    if (!fault.isEmpty())
        return failed(fault);
    if (head.total == 0)
        return empty();
    const SqlText &where = head.where;
    const SqlText &tail = head.tail;
    const QVector<Column> &columns = head.columns;
    const int idColumn = head.idColumn;
    const qint64 total = head.total;
    const int listCount = columns.size();
    const int width = listCount + form->resFields.size() + form->postCalcs.size();
    const QStringList names = g.field(3).split(Str::sepItems(), Qt::SkipEmptyParts);

    qint64 filtered = 0;
    {
        SqlText count(SqlTemplate::fill(g.manager(), Str::sqlKeySC(), {table}));
        count.append(tail);
        if (count.isEmpty() || !ListCore::readCount(g.db(), count, &filtered))
            filtered = 0;
    }
    if (filtered == 0) {
        g.recordId = -1;
        return empty();
    }

    Table rows;
    int firstColumn = -1;
    readDirect(g, table, columns, width, tail, head.limit, &rows, &firstColumn);
    g.recordId = currentRecord(rows, firstColumn, head.locateFlag, head.locateId);

    // List totals: sums of fields over every filtered record.
    QStringList listTotals;
    const QStringList totalItems = g.field(7).split(Str::sepItems(), Qt::SkipEmptyParts);
    if (!totalItems.isEmpty()) {
        QStringList sums;
        for (const QString &item : totalItems) {
            const QStringList parts = item.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            qint64 field = 0;
            if (parts.size() != 2 || !wholeNumber(parts.at(0), &field) || !SqlNames::hasField(object, int(field)))
                return failed(Str::errWrongRequestFormat());
            sums.append(QStringLiteral("SUM(%1.f%2)").arg(table).arg(field));
        }
        SqlText sql(SqlTemplate::fill(g.manager(), Str::sqlKeyS1(), {table, sums.join(QStringLiteral(", "))}));
        sql.append(tail);
        QSqlQuery q(g.db());
        if (!sql.isEmpty() && sql.exec(q) && q.next()) {
            for (int c = 0; c < sums.size(); ++c)
                listTotals.append(ListCore::cellText(q.value(c)));
        }
    }

    if (!resolveLinked(g, rows, columns, idColumn, Str::sepParts()))
        return failed(Str::errDataRead());

    // The page sums over every filtered record, not over the page's ids: the
    // totals pass below needs the same grouped statements and takes them
    // from the memo, so each runs once per request.
    QHash<QByteArray, ReportCore::Sums> memo;
    ReportCore core(g, form, object, 4);
    core.date = g.field(8);
    core.period = g.field(9);
    core.memo = &memo;
    const IdSet filteredIds = filteredSet(table, where);
    if (!core.resultFields(rows, listCount, keysOf(rows, idColumn), filteredIds, nullptr) ||
        !core.finalCalcs(rows, names, -1, Str::errWrongConditions(), nullptr))
        return failed(core.error);

    const QStringList lines = sentRows(rows, form, listCount, listCount);
    rows.clear();

    // Totals over every filtered record, worked in numbers: no text is
    // made for a row nobody reads.
    QVector<Key> allIds;
    {
        SqlText sql(QStringLiteral("SELECT %1.f0 FROM %1").arg(table));
        sql.append(tail);
        allIds.reserve(int(qMin<qint64>(filtered, 1 << 24)));
        RawStatement q(g.db(), sql);
        while (q.next())
            allIds.append(Key::ofColumn(q, 0));
    }
    QSet<QString> operandNames;
    for (const omFormResPostCalc *pc : form->postCalcs) {
        for (const QString &n : pc->formulaFieldNames())
            operandNames.insert(n);
    }
    QStringList totalNames{QStringLiteral("f0")};
    QVector<int> referenced;
    for (int c = 0; c < listCount && c < names.size(); ++c) {
        if (operandNames.contains(names.at(c)) && !totalNames.contains(names.at(c))) {
            referenced.append(c);
            totalNames.append(names.at(c));
        }
    }
    for (const omFormResResField *rf : form->resFields)
        totalNames.append(rf->fullName());
    for (const omFormResPostCalc *pc : form->postCalcs)
        totalNames.append(pc->fullName());
    const int totalsWidth = totalNames.size();
    QStringList emptyRow;
    for (int c = 0; c < totalsWidth; ++c)
        emptyRow.append(QString());
    // Every row shares the one empty row until a cell of it is written.
    Table all(allIds.size(), emptyRow);
    QStringList allIdTexts;
    if (!referenced.isEmpty() || operandNames.contains(totalNames.first())) {
        allIdTexts.reserve(allIds.size());
        for (const Key &id : qAsConst(allIds))
            allIdTexts.append(id.toText());
    }
    if (operandNames.contains(totalNames.first())) {
        for (int r = 0; r < all.size(); ++r)
            all[r][0] = allIdTexts.at(r);
    }
    for (int i = 0; i < referenced.size(); ++i) {
        const Column &column = columns.at(referenced.at(i));
        QVector<ListCore::Step> steps;
        if (column.direct)
            steps.append(ListCore::Step{object->id, column.fieldId});
        else if (!stepsOf(column, Str::sepParts(), &steps))
            return failed(Str::errDataRead());
        const QStringList cells = ListCore::resolveChain(g.db(), steps, allIdTexts, ListCore::templateSteps(g));
        for (int r = 0; r < all.size() && r < cells.size(); ++r)
            all[r][1 + i] = cells.at(r);
    }
    ReportCore totalsCore(g, form, object, 4);
    totalsCore.date = core.date;
    totalsCore.period = core.period;
    totalsCore.totalsPass = true;
    totalsCore.keepFinalCells = false;
    ReportCore::Numbers totalsNumbers;
    totalsNumbers.width = totalsWidth;
    totalsNumbers.values.resize(all.size() * totalsWidth);
    totalsNumbers.known.resize(all.size() * totalsWidth);
    totalsCore.numbers = &totalsNumbers;
    totalsCore.memo = &memo;
    QStringList resultTotals;
    QStringList finalTotals;
    if (!totalsCore.resultFields(all, 1 + referenced.size(), allIds, filteredIds, &resultTotals) ||
        !totalsCore.finalCalcs(all, totalNames, 9, Str::errWrongConditionsFinal(), &finalTotals))
        return failed(totalsCore.error);

    if (timer.expired() || timer.interrupted())
        g.debug(QStringLiteral("LoadListResult %1").arg(timer.elapsedMs()));
    if (timer.overrun(form->fullName(), QStringLiteral("<list>")))
        return QString();

    const QString reply = pageReply(total, filtered, head.page, lines, listTotals, resultTotals, finalTotals);
    if (!ListCore::fitsPacket(g.manager(), reply)) {
        g.noteOutOfRoom();
        g.sendError(ListCore::errReplyTooLarge());
        return QString();
    }
    return reply;
}

QString ResultReports::LoadListResultPC(Germ &g)
{
    // No time limit: every filtered row has to be computed before the
    // post-conditions can be judged. A slow one is only logged.
    const qint64 started = OperationTimer::clockMs();
    const omFormRes *form = resultForm(g, g.field(1));
    const omObject *object = form ? g.object(form->oid) : nullptr;
    auto failed = [&](const QString &text) {
        g.sendError(text);
        return QString();
    };
    if (!object)
        return failed(Str::errWrongRequestFormat());
    const QString table = SqlNames::table(object);
    const QStringList auxNames = g.field(3).split(Str::sepItems(), Qt::SkipEmptyParts);
    const QStringList names = g.field(4).split(Str::sepItems(), Qt::SkipEmptyParts);

    PageHead head;
    const QString fault = readPageHead(g, object, table, 5, &head);
    if (!fault.isEmpty())
        return failed(fault);
    if (head.total == 0)
        return emptyReport();
    const SqlText &where = head.where;
    const SqlText &tail = head.tail;
    const QVector<Column> &columns = head.columns;
    const int idColumn = head.idColumn;
    const int listCount = columns.size();
    const int width = listCount + form->resFields.size() + form->postCalcs.size();
    const int auxStart = listCount - auxNames.size();

    Table rows;
    int firstColumn = -1;
    readDirect(g, table, columns, width, tail, QString(), &rows, &firstColumn);
    if (firstColumn >= 0)
        g.recordId = currentRecord(rows, firstColumn, head.locateFlag, head.locateId);
    if (!resolveLinked(g, rows, columns, idColumn, Str::sepParts()))
        return failed(Str::errDataRead());

    ReportCore core(g, form, object, 4);
    core.date = g.field(9);
    core.period = g.field(10);
    core.linkTag = QStringLiteral("LoadListResultPC");
    if (!core.resultFields(rows, listCount, keysOf(rows, idColumn), filteredSet(table, where), nullptr))
        return failed(core.error);

    QStringList removed;
    PostConditions post;
    post.form = form;
    post.idColumn = idColumn;
    post.removed = &removed;
    if (!post.onResults(rows, listCount, auxNames, auxStart))
        return failed(post.error);
    if (!core.finalCalcs(rows, names, -1, Str::errWrongConditions(), nullptr))
        return failed(core.error);
    if (!post.onFinals(rows, names))
        return failed(post.error);

    // List totals over the filtered records the post-conditions kept; the
    // removed ids go through a temporary table, whatever their number.
    QStringList listTotals;
    const QStringList totalItems = g.field(8).split(Str::sepItems(), Qt::SkipEmptyParts);
    if (!totalItems.isEmpty()) {
        QVector<QPair<int, int>> items;
        for (const QString &item : totalItems) {
            const QStringList parts = item.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            qint64 field = 0;
            qint64 decimals = 0;
            if (parts.size() != 2 || !wholeNumber(parts.at(0), &field) || !SqlNames::readInt64(parts.at(1), &decimals) ||
                !SqlNames::hasField(object, int(field)))
                return failed(Str::errWrongRequestFormat());
            items.append({int(field), int(decimals)});
        }
        QSqlQuery q(g.db());
        bool ok = q.exec(QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS kivo_removed (id INTEGER PRIMARY KEY)")) &&
                  q.exec(QStringLiteral("DELETE FROM temp.kivo_removed")) &&
                  q.prepare(QStringLiteral("INSERT OR IGNORE INTO temp.kivo_removed VALUES (?)"));
        for (int i = 0; ok && i < removed.size(); ++i) {
            qint64 id = 0;
            if (!ListCore::readInteger(removed.at(i), &id))
                continue;
            q.bindValue(0, id);
            ok = q.exec();
        }
        if (!ok)
            return failed(Str::errDbOperationFailed());
        for (const auto &item : qAsConst(items)) {
            SqlText sum(QStringLiteral("SELECT SUM(%1.f%2) FROM %1 WHERE %1.f0 NOT IN (SELECT id FROM temp.kivo_removed)")
                            .arg(table)
                            .arg(item.first));
            const SqlText conditions = g.BuildWhereClause(object->id, g.field(5), table, head.locateFlag, head.locateId);
            if (!conditions.isEmpty())
                sum.append(QStringLiteral(" AND ")).append(conditions);
            QSqlQuery s(g.db());
            if (sum.exec(s) && s.next())
                listTotals.append(fixed(s.value(0).toDouble(), item.second));
        }
        q.exec(QStringLiteral("DELETE FROM temp.kivo_removed"));
    }

    QStringList resultTotals;
    for (int k = 0; k < form->resFields.size(); ++k) {
        const omFormResResField *rf = form->resFields.at(k);
        if (rf->tot == 0)
            continue;
        double sum = 0;
        for (const QStringList &row : qAsConst(rows))
            sum += number(row.at(listCount + k));
        resultTotals.append(fixed(sum, rf->dec));
    }
    QStringList finalTotals;
    if (!core.finalCalcs(rows, names, 9, Str::errWrongConditionsFinal(), &finalTotals))
        return failed(core.error);

    const QStringList lines = sentRows(rows, form, listCount, auxStart);
    const QString reply =
        pageReply(head.total, rows.size(), head.page, lines, listTotals, resultTotals, finalTotals);
    const qint64 elapsed = OperationTimer::clockMs() - started;
    if (elapsed > 50)
        g.debug(QStringLiteral("LoadListResult %1").arg(elapsed));
    if (!ListCore::fitsPacket(g.manager(), reply)) {
        g.noteOutOfRoom();
        return failed(ListCore::errReplyTooLarge());
    }
    return reply;
}

namespace {

// Codes 29 and 33: every filtered row, column by column. Code 33 also loads
// auxiliary columns (last list columns, not sent) and applies the form's
// post-conditions.
void exportReport(Germ &g, bool postConditions)
{
    OperationTimer timer(g);
    const int errorCode = Enums::RC_ErrData;
    const omFormRes *form = g.fields.size() >= (postConditions ? 9 : 8) ? resultForm(g, g.field(0)) : nullptr;
    const omObject *object = form ? g.object(form->oid) : nullptr;
    auto failed = [&](const QString &text) {
        if (!timer.overrun(form ? form->fullName() : QString(), QString()))
            g.sendError(text, errorCode);
    };
    if (!object)
        return failed(Str::errWrongRequestFormat());
    const QString table = SqlNames::table(object);
    const QStringList exportNames = g.field(2).split(Str::comma(), Qt::SkipEmptyParts);
    const QStringList names = g.field(3).split(Str::sepItems(), Qt::SkipEmptyParts);
    const QStringList auxNames =
        postConditions ? g.field(8).split(Str::sepItems(), Qt::SkipEmptyParts) : QStringList();
    if (exportNames.size() != form->resFields.size() + form->postCalcs.size())
        return failed(Str::errWrongRequestFormat());

    int locateFlag = -1;
    int locateId = -1;
    const SqlText where =
        ClauseBuilder::withWhere(g.BuildWhereClause(object->id, g.field(4), table, locateFlag, locateId));
    const SqlText tail = g.BuildOrderByClause(object->id, table, g.field(5), where);
    if (!where.valid || !tail.valid)
        return failed(Str::errWrongRequestFormat());

    QVector<Column> columns;
    QStringList columnNames;
    int idColumn = 0;
    for (const QString &item : g.field(1).split(Str::sepItems(), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(Str::sepPair(), Qt::SkipEmptyParts);
        if (parts.size() != 2 || columnNames.contains(parts.at(0)))
            continue;
        const QStringList steps = parts.at(1).split(Str::sepParts(), Qt::SkipEmptyParts);
        Column column;
        if (steps.size() == 1) {
            const QStringList halves = steps.first().split(Str::sepValue(), Qt::SkipEmptyParts);
            qint64 field = 0;
            if (halves.size() != 2 || !wholeNumber(halves.at(1), &field))
                return failed(QString::number(errorCode));
            if (!SqlNames::hasField(object, int(field)))
                return failed(Str::errWrongRequestFormat());
            column.direct = true;
            column.fieldId = int(field);
            if (field == 0)
                idColumn = columns.size();
        } else {
            column.rawSteps = steps;
        }
        columns.append(column);
        columnNames.append(parts.at(0));
    }
    const int listCount = columns.size();
    const int width = listCount + form->resFields.size() + form->postCalcs.size();

    Table rows;
    int firstColumn = -1;
    readDirect(g, table, columns, width, tail, QString(), &rows, &firstColumn);
    if (!resolveLinked(g, rows, columns, idColumn, Str::sepValue()))
        return failed(Str::errDataRead());

    ReportCore core(g, form, object, 6);
    core.date = g.field(6);
    core.period = g.field(7);
    core.nameTest = false;
    core.periodError = Str::errWrongConditions();
    core.linkTag = postConditions ? QStringLiteral("EOLRPC") : QStringLiteral("EOLR");
    if (!core.resultFields(rows, listCount, keysOf(rows, idColumn), filteredSet(table, where), nullptr))
        return failed(core.error);
    const int auxStart = listCount - auxNames.size();
    if (postConditions) {
        PostConditions pc;
        pc.form = form;
        pc.idColumn = idColumn;
        pc.exportMode = true;
        if (!pc.onResults(rows, listCount, auxNames, auxStart) ||
            !core.finalCalcs(rows, names, -1, Str::errWrongConditions(), nullptr) || !pc.onFinals(rows, names))
            return failed(pc.error.isEmpty() ? core.error : pc.error);
    } else if (!core.finalCalcs(rows, names, 9, Str::errWrongConditions(), nullptr)) {
        return failed(core.error);
    }

    QStringList exported;
    auto column = [&](const QString &name, int c) {
        QStringList cells;
        cells.reserve(rows.size());
        for (const QStringList &row : qAsConst(rows))
            cells.append(row.at(c));
        exported.append(name + Str::sepPair() + cells.join(Str::sepParts()));
    };
    for (int c = 0; c < listCount; ++c) {
        if (c != idColumn && !(postConditions && auxNames.contains(columnNames.at(c))))
            column(columnNames.at(c), c);
    }
    for (int k = 0; k < exportNames.size(); ++k)
        column(exportNames.at(k), listCount + k);
    const QString reply = exported.join(Str::sepItems());

    if (timer.expired() || timer.interrupted())
        g.debug(QStringLiteral("%1 %2")
                    .arg(postConditions ? QStringLiteral("ExportOfficeListResultPostCond")
                                        : QStringLiteral("ExportOfficeListResult"))
                    .arg(timer.elapsedMs()));
    if (timer.overrun(form->fullName(), QString()))
        return;
    if (!ListCore::fitsPacket(g.manager(), reply))
        return g.sendError(ListCore::errReplyTooLarge(), errorCode);
    g.reply(reply);
}

} // namespace

void ResultReports::ExportOfficeListResult(Germ &g) { exportReport(g, false); }

void ResultReports::ExportOfficeListResultPostCond(Germ &g) { exportReport(g, true); }
