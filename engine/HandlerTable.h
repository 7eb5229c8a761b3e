#pragma once

#include "Germ.h"

#include <QString>

// The one table from a request to its handler. The table itself is in
// HandlerTable.cpp: add one line there (and the include of your family's
// header) to register a handler. Nothing else needs to change.
//
// Batch routes (the batch processor has already checked the field counts):
//   "9" "10" "11" "24" "27" "28" "40" "42"   by the request's code
//   "list:L" (modes "L" and "SL"), "list:T", "list:D", "list:C"
//                                            list requests of codes 4, 5, 41
//   "field"                                  sub-requests of codes 6 and 25
//                                            other than 0 (the record lock);
//                                            read the sub-type from F[2]
// Single codes: 8 15 16 17 18 19 20 26 29 30 33 34 39 43, and the codes the
// manager serves through the engine: 12 44 (resources), 45 (e-mail now),
// 46 (attachments).
class HandlerTable
{
public:
    struct BatchEntry {
        const char *route;
        Germ::BatchHandler handler;
    };
    struct SingleEntry {
        int code;
        Germ::SingleHandler handler;
    };

    // Null when nothing is registered for the route or code.
    static Germ::BatchHandler batchHandler(const QString &route);
    static Germ::SingleHandler singleHandler(int code);

    // Tests only: serve a code the table leaves free (set before any
    // project thread starts; null removes it).
    static void setTestHandler(int code, Germ::SingleHandler handler);
};
