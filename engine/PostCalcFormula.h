#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// A final calculation's formula worked in numbers, for the formulas whose
// text `usefulFunctions::evaluate` would read as plain arithmetic: column
// names and unsigned decimal literals joined by + - * /, no spaces, no
// brackets of groups, under a date format that no operator splits. It gives
// the value the text path gives (operands written with their decimals, each
// step's result rounded to nine decimals, products before sums, left to
// right); a row whose text the evaluator would read otherwise (a sign left
// after an operator, a value too large to round exactly) is `Unknown`, and
// the caller takes the text path for it.
class PostCalcFormula
{
public:
    enum Outcome { Value, Empty, Unknown };

    // False when the formula is not of that shape; `names` are the operand
    // names in the order their values will be given.
    bool compile(const QString &formula, const QStringList &names, const QString &dateFormat);

    // `values` in the order of `names`, each written with `operandDecimals`
    // before it enters; the result as the text path reads it back, rounded
    // to `decimals`.
    Outcome evaluate(const QVector<double> &values, int operandDecimals, int decimals, double *result) const;

    // The number that QString::number(value, 'f', decimals) reads back as,
    // worked without text; false when it cannot be told exactly.
    static bool rounded(double value, int decimals, double *result);

private:
    struct Token {
        int operand = -1; // index into the values, or -1 for a literal
        double literal = 0;
    };
    QVector<Token> m_tokens; // operands, one more than operators
    QVector<char> m_ops;
};
