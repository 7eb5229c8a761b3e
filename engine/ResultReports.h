#pragma once

#include <QString>

class Germ;

// Result reports of the result forms (form kind 2): the page of a report
// with its counts and totals (27), the export data of a report for an office
// document (29), and both with the form's post-conditions (28, 33). Each
// reads the report as the request names it (ReportDefinition), its list
// columns (ReportRows), works its result and final columns
// (ReportCalculation) and the page's totals (ReportListTotals,
// ReportTotalsPass), judges the post-conditions (ReportPostConditions)
// and writes the reply (ReportReply).
class ResultReports
{
public:
    // Batch handler of code 27; sets the batch's current record.
    static QString LoadListResult(Germ &g);
    // Batch handler of code 28: every filtered row is computed, then the
    // form's post-conditions remove rows; no time limit.
    static QString LoadListResultPC(Germ &g);
    // Single handlers of codes 29 and 33 (33 with the post-conditions).
    static void ExportOfficeListResult(Germ &g);
    static void ExportOfficeListResultPostCond(Germ &g);
};
