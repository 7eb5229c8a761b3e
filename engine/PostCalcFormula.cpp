#include "PostCalcFormula.h"

#include <QVarLengthArray>

#include <cmath>
#include <cstdint>

namespace {

const int maxDecimals = 9;

bool isOperator(QChar c)
{
    return c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('*') || c == QLatin1Char('/');
}

} // namespace

bool PostCalcFormula::rounded(double value, int decimals, double *result)
{
    static const uint64_t powers[maxDecimals + 1] = {1,      10,      100,      1000,      10000,
                                                     100000, 1000000, 10000000, 100000000, 1000000000};
    if (!std::isfinite(value) || decimals < 0 || decimals > maxDecimals)
        return false;
    if (value == 0) {
        *result = value;
        return true;
    }
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);
    const uint64_t mantissa = uint64_t(std::ldexp(fraction, 53));
    const int shift = 53 - exponent; // |value| = mantissa / 2^shift
    if (shift <= 0) {
        *result = value; // a whole number is written and read back as itself
        return true;
    }
    // The decimal rounding of the exact binary value, halves away from zero
    // as Qt's fixed notation does; then the nearest double of that decimal,
    // which one correctly rounded division gives while it stays exact.
    using u128 = unsigned __int128;
    const u128 scaled = u128(mantissa) * powers[decimals];
    u128 whole = 0;
    if (shift < 100) {
        whole = scaled >> shift;
        const u128 rest = scaled - (whole << shift);
        if (rest >= (u128(1) << (shift - 1)))
            ++whole;
    }
    if (whole >= (u128(1) << 53))
        return false;
    *result = std::copysign(double(uint64_t(whole)) / double(powers[decimals]), value);
    return true;
}

bool PostCalcFormula::compile(const QString &formula, const QStringList &names, const QString &dateFormat)
{
    m_tokens.clear();
    m_ops.clear();
    for (const QChar c : dateFormat) {
        if (isOperator(c))
            return false; // a date may then hide inside the text
    }
    int i = 0;
    const int n = formula.size();
    while (i < n) {
        Token token;
        if (formula.at(i) == QLatin1Char('[')) {
            const int close = formula.indexOf(QLatin1Char(']'), i + 1);
            if (close < 0)
                return false;
            const QString name = formula.mid(i + 1, close - i - 1);
            token.operand = name.contains(QLatin1Char('[')) ? -1 : names.indexOf(name);
            if (token.operand < 0)
                return false;
            i = close + 1;
        } else {
            const int start = i;
            int points = 0;
            int digits = 0;
            for (; i < n && (formula.at(i).isDigit() || formula.at(i) == QLatin1Char('.')); ++i) {
                if (formula.at(i) == QLatin1Char('.'))
                    ++points;
                else if (formula.at(i).unicode() < '0' || formula.at(i).unicode() > '9')
                    return false;
                else
                    ++digits;
            }
            bool ok = false;
            token.literal = formula.mid(start, i - start).toDouble(&ok);
            if (digits == 0 || points > 1 || !ok || !std::isfinite(token.literal))
                return false;
        }
        m_tokens.append(token);
        if (i == n)
            break;
        if (!isOperator(formula.at(i)) || i + 1 == n)
            return false;
        m_ops.append(char(formula.at(i).unicode()));
        ++i;
    }
    if (m_tokens.isEmpty())
        return false;
    return true;
}

PostCalcFormula::Outcome PostCalcFormula::evaluate(const QVector<double> &values, int operandDecimals, int decimals,
                                                   double *result) const
{
    if (m_tokens.isEmpty() || operandDecimals < 0 || operandDecimals > maxDecimals || decimals < 0 ||
        decimals > maxDecimals)
        return Unknown;
    QVarLengthArray<double, 8> v;
    QVarLengthArray<char, 8> ops;
    for (const Token &t : m_tokens) {
        double x = t.literal;
        if (t.operand >= 0) {
            if (t.operand >= values.size() || !rounded(values.at(t.operand), operandDecimals, &x))
                return Unknown;
        }
        v.append(x);
    }
    for (const char op : m_ops)
        ops.append(op);

    // A signed value after "+" or "-" folds into the operator, as the text's
    // "+-" and "--" are folded.
    for (int k = 0; k < ops.size(); ++k) {
        if ((ops[k] == '+' || ops[k] == '-') && std::signbit(v[k + 1])) {
            ops[k] = ops[k] == '+' ? '-' : '+';
            v[k + 1] = -v[k + 1];
        }
    }
    // Products and quotients, leftmost first.
    for (;;) {
        int k = 0;
        while (k < ops.size() && ops[k] != '*' && ops[k] != '/')
            ++k;
        if (k == ops.size())
            break;
        const double left = v[k];
        const double right = v[k + 1];
        if (ops[k] == '/' && right == 0.0)
            return Empty;
        double step = 0;
        if (!rounded(ops[k] == '*' ? left * right : left / right, 9, &step))
            return Unknown;
        // A signed (or zero, whose sign the text may keep) step result after
        // another operator leaves a sign the text reader takes otherwise.
        if (k > 0 && (std::signbit(step) || step == 0.0))
            return Unknown;
        v[k] = step;
        v.remove(k + 1);
        ops.remove(k);
    }
    // Sums, left to right.
    while (!ops.isEmpty()) {
        double step = 0;
        if (!rounded(ops[0] == '+' ? v[0] + v[1] : v[0] - v[1], 9, &step))
            return Unknown;
        v[0] = step;
        v.remove(1);
        ops.remove(0);
    }
    return rounded(v[0], decimals, result) ? Value : Unknown;
}
