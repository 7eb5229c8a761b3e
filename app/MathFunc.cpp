#include "MathFunc.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace {
// FRAC's digit count comes from the formula; a huge one would build a text of
// that many digits. A double has no more than a few hundred fixed-point digits.
constexpr int maxFracDigits = 350;
}

MathFunc::MathFunc(QObject *parent)
    : QObject(parent)
{
    functions.insert(QStringLiteral("SQRT"), 1);
    functions.insert(QStringLiteral("INT"), 1);
    functions.insert(QStringLiteral("FRAC"), 2);
    functions.insert(QStringLiteral("POW"), 2);
    functions.insert(QStringLiteral("ABS"), 1);
    functions.insert(QStringLiteral("LN"), 1);
}

MathFunc::~MathFunc() = default;

double MathFunc::readNumber(const QString &text, bool *ok)
{
    bool read = false;
    double value = text.toDouble(&read);
    if (!read)
        value = QLocale().toDouble(text, &read);
    if (ok)
        *ok = read;
    return read ? value : 0.0;
}

QString MathFunc::intermediateText(double value)
{
    QString text = QString::number(value, 'f', 9);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(',')))
        text.chop(1);
    return text;
}

QString MathFunc::apply(const QString &name, double x, double y)
{
    if (name == QLatin1String("SQRT"))
        return QString::number(std::sqrt(x), 'f', 9);
    if (name == QLatin1String("INT"))
        // Whole-number truncation of any size: a 32-bit cut would turn
        // three billion into a negative number.
        return QString::number(std::trunc(x), 'f', 0);
    if (name == QLatin1String("ABS"))
        return QString::number(std::fabs(x), 'f', 9);
    if (name == QLatin1String("LN"))
        return QString::number(std::log(x), 'f', 9);
    if (name == QLatin1String("POW"))
        return QString::number(std::pow(x, y), 'f', 9);
    if (name == QLatin1String("FRAC")) {
        const double digits = std::trunc(y);
        const int n = std::isnan(digits) ? 0
                    : digits > maxFracDigits ? maxFracDigits
                    : digits < -1 ? -1 : int(digits);
        QString text = QString::number(x - std::trunc(x), 'f', n);
        text.remove(0, 2);
        int zeros = 0;
        while (zeros < text.size() && text.at(zeros) == QLatin1Char('0'))
            ++zeros;
        return text.mid(zeros);
    }
    return QString();
}

bool MathFunc::isOperator(QChar c)
{
    return c == QLatin1Char('*') || c == QLatin1Char('/') || c == QLatin1Char('+')
           || c == QLatin1Char('-');
}

namespace {

// A pattern for the texts that a date format can read: day and month of one
// or two digits, the year of two or four. Empty when the format holds
// anything else that could be a letter field.
QString datePattern(const QString &format)
{
    QString pattern;
    for (int i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted literal text; '' is a quote.
            int j = i + 1;
            QString literal;
            while (j < format.size()) {
                if (format.at(j) == QLatin1Char('\'')) {
                    if (j + 1 < format.size() && format.at(j + 1) == QLatin1Char('\'')) {
                        literal += QLatin1Char('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                literal += format.at(j++);
            }
            pattern += QRegularExpression::escape(i + 1 == j ? QStringLiteral("'") : literal);
            i = j + 1;
            continue;
        }
        int run = 1;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        if (c == QLatin1Char('d') || c == QLatin1Char('M')) {
            if (run > 2)
                return QString();
            pattern += run == 1 ? QStringLiteral("\\d{1,2}") : QStringLiteral("\\d{2}");
        } else if (c == QLatin1Char('y')) {
            if (run != 2 && run != 4)
                return QString();
            pattern += QStringLiteral("\\d{%1}").arg(run);
        } else if (c.isLetter()) {
            return QString();
        } else {
            pattern += QRegularExpression::escape(QString(run, c));
        }
        i += run;
    }
    return pattern.isEmpty() ? QString()
                             : QStringLiteral("(?<![\\d.,])") + pattern + QStringLiteral("(?!\\d)");
}

} // namespace

QVector<bool> MathFunc::dateMask(const QString &text, const QString &dateFormat)
{
    QVector<bool> mask(text.size(), false);
    bool splits = false;
    for (const QChar c : dateFormat)
        splits = splits || isOperator(c);
    if (!splits)
        return mask;

    // Formulas run on many threads; each keeps the pattern of the format it
    // saw last.
    thread_local QString cachedFormat;
    thread_local QRegularExpression cachedPattern;
    if (cachedFormat != dateFormat || !cachedPattern.isValid()) {
        cachedFormat = dateFormat;
        const QString pattern = datePattern(dateFormat);
        cachedPattern = QRegularExpression(pattern.isEmpty() ? QStringLiteral("(?!)") : pattern);
    }

    QRegularExpressionMatchIterator it = cachedPattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (!QDate::fromString(match.captured(), dateFormat).isValid())
            continue;
        for (int i = match.capturedStart(); i < match.capturedEnd(); ++i)
            mask[i] = true;
    }
    return mask;
}
