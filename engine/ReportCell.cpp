#include "ReportCell.h"

#include "ListCore.h"

#include <QtGlobal>

#include <cmath>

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

// Qt's fixed notation of the values a report sums: the exact binary value
// rounded to `places` decimals, halves away from zero, in integers. Zero,
// whole numbers past 2^52, tiny values and wide results are left to Qt.
bool exactFixed(double value, int places, QString *text)
{
    if (!std::isfinite(value) || value == 0)
        return false;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    const quint64 mantissa = quint64(std::ldexp(fraction, 53));
    const int shift = 53 - exponent; // |value| = mantissa / 2^shift
    if (shift <= 0 || shift >= 100)
        return false;
    using u128 = unsigned __int128;
    const u128 scaled = u128(mantissa) * quint64(powersOfTen[places]);
    u128 whole = scaled >> shift;
    if (scaled - (whole << shift) >= (u128(1) << (shift - 1)))
        ++whole;
    if (whole == 0 || whole >= (u128(1) << 63))
        return false;
    char digits[24];
    int n = 0;
    for (quint64 w = quint64(whole); w != 0; w /= 10)
        digits[n++] = char('0' + w % 10);
    while (n <= places)
        digits[n++] = '0';
    char out[32];
    int k = 0;
    if (value < 0)
        out[k++] = '-';
    for (int i = n - 1; i >= 0; --i) {
        out[k++] = digits[i];
        if (i == places && places > 0)
            out[k++] = '.';
    }
    *text = QString::fromLatin1(out, k);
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
    const int places = qBound(0, decimals, 15);
    QString text;
    if (exactFixed(value, places, &text))
        return text;
    return QString::number(value, 'f', places);
}

bool ReportCell::wholeNumber(const QString &text, qint64 *value)
{
    return ListCore::isDigits(text) && ListCore::readInteger(text, value);
}
