#pragma once

#include "ReportCell.h"

#include <QString>
#include <QStringList>

class omFormRes;

// The form's post-conditions over a report's computed rows: what the report
// with post-conditions (28) and its export (33) differ in.
class ReportPostConditions
{
public:
    // `removed` (may be null) collects the ids of the removed rows, from
    // `idColumn`. The export judges final columns by numbers only.
    ReportPostConditions(const omFormRes *form, int idColumn, QStringList *removed, bool exportMode);

    // Conditions that name a result column; the operand is a number or a
    // bracketed auxiliary column of the row.
    bool onResults(ReportTable &rows, int first, const QStringList &auxNames, int auxStart);
    // Conditions that name a post calculation.
    bool onFinals(ReportTable &rows, const QStringList &names);

    QString error() const { return m_error; }

private:
    void drop(ReportTable &rows, int r);

    const omFormRes *m_form;
    const int m_idColumn;
    QStringList *m_removed;
    const bool m_exportMode;
    QString m_error;
};
