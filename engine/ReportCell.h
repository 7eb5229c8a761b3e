#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The rows of a report as texts, one cell per column.
using ReportTable = QVector<QStringList>;

// Cells of a report as numbers and back.
class ReportCell
{
public:
    // Cells are read as numbers in the C locale; an empty or other text is 0.
    static double number(const QString &text);
    static QString fixed(double value, int decimals);
    static bool wholeNumber(const QString &text, qint64 *value = nullptr);
};
