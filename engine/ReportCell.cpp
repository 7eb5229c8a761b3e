#include "ReportCell.h"

#include "ListCore.h"

#include <QtGlobal>

double ReportCell::number(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

QString ReportCell::fixed(double value, int decimals)
{
    return QString::number(value, 'f', qBound(0, decimals, 15));
}

bool ReportCell::wholeNumber(const QString &text, qint64 *value)
{
    return ListCore::isDigits(text) && ListCore::readInteger(text, value);
}
