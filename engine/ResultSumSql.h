#pragma once

#include "SqlText.h"

#include <QString>

#include <memory>

class ExportHelper;
class Germ;
class omFormRes;
class omFormResResField;
class omFormResResFieldCalc;
class omObject;

// The rows a pass works on, as the inside of "IN (...)": a list of integer
// ids for a page, or the filter's own select when every filtered record
// takes part (no statement then grows with the filtered set). Every record
// of an unfiltered object needs no restriction at all: sums of records that
// reach no row are dropped when they are laid out.
struct ReportIdSet {
    SqlText inside;
    bool every = false;
};

// The grouped statement of one calculation item of a result field: the
// sums of the item's field by report record, restricted by the item's
// conditions and the form's date or period, and for a field link the
// select that takes its intermediate records to the report's.
class ResultSumSql
{
public:
    // What the request adds to the form's own terms.
    struct Terms {
        QString date;
        QString period;
        // Totals pass of code 27: other error texts, no name test two links away.
        bool totalsPass = false;
        // The export names no object-link field by the path two links away.
        bool nameTest = true;
        // The error of a period without two parts; empty: "Wrong request format".
        QString periodError;
    };

    ResultSumSql(Germ &g, const omFormRes *form, int outlineDepth, const Terms &terms);
    ~ResultSumSql();
    ResultSumSql(const ResultSumSql &) = delete;
    ResultSumSql &operator=(const ResultSumSql &) = delete;

    static ReportIdSet filteredSet(const QString &table, const SqlText &where);

    // The statements of the item over `set`; `viaRows` stays empty but for
    // a field link. False: error() says why.
    bool statements(const omFormResResField *rf, const omFormResResFieldCalc *calc, const ReportIdSet &set,
                    SqlText *viaRows, SqlText *grouped);
    QString error() const { return m_error; }

private:
    bool fail(const QString &text);
    QString wrongConditions() const;
    void outline(const omObject *o);
    // One comparison of a field reached from `o` by its name path, as a
    // condition on a column of o's table.
    bool reach(const omObject *o, const QString &path, const QString &op, const QVariant &value, bool testNames,
               SqlText *out);
    bool conditions(const omObject *o, const omFormResResFieldCalc *calc, SqlText *out);
    bool dateCondition(const omObject *o, const omFormResResField *rf, const omFormResResFieldCalc *calc,
                       SqlText *out);
    // "f<field> IN (<the set>)".
    static SqlText inSet(int field, const ReportIdSet &set);

    Germ &g;
    const omFormRes *m_form;
    const int m_depth;
    const Terms m_terms;
    QString m_error;
    std::unique_ptr<ExportHelper> m_helper;
    int m_outlineOf = -1;
};
