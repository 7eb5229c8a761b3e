#include "HandlerTable.h"

#include <QHash>

// One include per request family; keep the blank lines between them so that
// families added side by side do not touch each other's lines.
#include "RecordAdding.h"

#include "AttachmentRequests.h"
#include "TemplateRequests.h"

#include "FilterData.h"
#include "PagedLists.h"
#include "RecordLists.h"
#include "TableData.h"

#include "FieldRequests.h"
#include "MacroRequests.h"
#include "Recalculations.h"
#include "RecordChanges.h"

#include "ResultReports.h"

namespace {

// Batch routes. One line per handler; families keep to their own block.
const HandlerTable::BatchEntry batchTable[] = {
    // adding records and setting values
    {"9", &RecordAdding::AddRecord},
    {"40", &RecordAdding::SetValues},

    // record edit and delete: "10", "11", "24"
    {"10", &RecordChanges::EditRecord},
    {"11", &RecordChanges::DelRecords},
    {"24", &RecordChanges::DelRecord},

    // field sub-requests: "field"
    {"field", &FieldRequests::FieldRequest},

    // lists: "list:L", "list:T", "list:D", "list:C"
    {"list:L", &PagedLists::LoadList},
    {"list:T", &PagedLists::LoadTableView},
    {"list:D", &RecordLists::CurrentRecordValues},
    {"list:C", &RecordLists::LoadChildLists},

    // result reports: "27", "28"
    {"27", &ResultReports::LoadListResult},
    {"28", &ResultReports::LoadListResultPC},

    // document data: "42"
    {"42", &TemplateRequests::DocumentData},

    {nullptr, nullptr}};

// Single requests. One line per handler; families keep to their own block.
const HandlerTable::SingleEntry singleTable[] = {
    // record and table data: 15, 16, 17, 18, 39
    {15, &TableData::RecordValues},
    {16, &TableData::TableRows},
    {17, &TableData::TableIds},
    {18, &TableData::RecordValues2},
    {39, &TableData::AllRows},

    // filter data and words: 8, 30
    {8, &FilterData::GetFilterData},
    {30, &FilterData::FieldWords},

    // templates, resources, attachments, e-mail: 19, 20, 12, 44, 46, 45
    {19, &TemplateRequests::LoadTemplateList},
    {20, &TemplateRequests::LoadTemplate},
    {12, &AttachmentRequests::ResourceThumb},
    {44, &AttachmentRequests::Resource},
    {46, &AttachmentRequests::FileField},
    {45, &AttachmentRequests::EmailNotifyNow},

    // recalculations, sums, macros: 26, 34, 43
    {26, &Recalculations::RecalcSums},
    {34, &Recalculations::RecalcField},
    {43, &MacroRequests::MacroGerm},

    // office exports: 29, 33
    {29, &ResultReports::ExportOfficeListResult},
    {33, &ResultReports::ExportOfficeListResultPostCond},

    {0, nullptr}};

QHash<int, Germ::SingleHandler> &testHandlers()
{
    static QHash<int, Germ::SingleHandler> handlers;
    return handlers;
}

} // namespace

void HandlerTable::setTestHandler(int code, Germ::SingleHandler handler)
{
    if (handler)
        testHandlers().insert(code, handler);
    else
        testHandlers().remove(code);
}

Germ::BatchHandler HandlerTable::batchHandler(const QString &route)
{
    for (const BatchEntry *e = batchTable; e->route; ++e) {
        if (route == QLatin1String(e->route))
            return e->handler;
    }
    return nullptr;
}

Germ::SingleHandler HandlerTable::singleHandler(int code)
{
    for (const SingleEntry *e = singleTable; e->handler; ++e) {
        if (e->code == code)
            return e->handler;
    }
    return testHandlers().value(code, nullptr);
}
