#include "ReportCell.h"

#include "ListCore.h"

#include <QtGlobal>

namespace {

// Exact powers of ten: every one up to 1e22 is a double.
const double powersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The cells that the reports write themselves, "-123.45": at most 15 digits
// make an integer that a double holds exactly, and one division by an exact
// power of ten rounds as correctly as a full conversion does. Anything else
// is left to Qt.
bool plainDecimal(const QString &text, double *value)
{
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    const bool negative = p != end && *p == QLatin1Char('-');
    if (negative)
        ++p;
    qint64 mantissa = 0;
    int digits = 0;
    int decimals = -1;
    for (; p != end; ++p) {
        const ushort c = p->unicode();
        if (c >= '0' && c <= '9') {
            if (++digits > 15)
                return false;
            mantissa = mantissa * 10 + (c - '0');
            if (decimals >= 0)
                ++decimals;
        } else if (c == '.' && decimals < 0) {
            decimals = 0;
        } else {
            return false;
        }
    }
    // "", "-", "." and "1." keep Qt's reading.
    if (digits == 0 || decimals == 0)
        return false;
    const double v = decimals > 0 ? double(mantissa) / powersOfTen[decimals] : double(mantissa);
    *value = negative ? -v : v;
    return true;
}

} // namespace

double ReportCell::number(const QString &text)
{
    if (text.isEmpty())
        return 0.0;
    double v = 0;
    if (plainDecimal(text, &v))
        return v;
    bool ok = false;
    v = text.toDouble(&ok);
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
