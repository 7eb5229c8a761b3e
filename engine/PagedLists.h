#pragma once

#include <QString>

class Germ;

// The list requests of codes 4, 5 and 41 that read rows of one object's
// table: the paged list (modes "L" and "SL": one page, counts, the page of a
// given record, totals) and the table view (mode "T": every matching row,
// counts, a value list, totals). Both are timed and set the batch's current
// record.
class PagedLists
{
public:
    static QString LoadList(Germ &g);
    static QString LoadTableView(Germ &g);
};
