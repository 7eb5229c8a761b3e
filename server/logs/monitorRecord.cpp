/*
 * Stamps each monitor line with the local time at which it was constructed.
 */
#include "monitorRecord.h"

monitorRecord::monitorRecord()
    : timeStamp(QDateTime::currentDateTime())
{
}

monitorRecord::monitorRecord(const QString &event, const QString &info)
    : timeStamp(QDateTime::currentDateTime()), info(info), event(event)
{
}
