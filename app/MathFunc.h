#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

// The maths functions that formulas may call, by name, with the number of
// arguments each takes. The helper's formula evaluation checks calls against it
// and uses the number helpers below, so every step reads and writes numbers the
// same way.
class MathFunc : public QObject
{
    Q_OBJECT
public:
    explicit MathFunc(QObject *parent = nullptr);
    ~MathFunc() override;

    // Function name (upper case) -> number of arguments.
    QHash<QString, int> functions;

    // A number as formulas read it: C locale ("." decimal point) first, then
    // the system locale.
    static double readNumber(const QString &text, bool *ok);

    // The text an intermediate result is written back into a formula as: nine
    // decimals in the C locale with trailing zeros, and then a trailing point,
    // removed (2.5, 6, -0).
    static QString intermediateText(double value);

    // The value of one call of a known function (upper-case name) with its
    // read arguments; y is ignored by the one-argument functions.
    static QString apply(const QString &name, double x, double y);

    static bool isOperator(QChar c);

    // For each character of a formula text, whether it lies inside a date
    // written in `dateFormat`. A date format with "/" or "-" between its parts
    // would otherwise be split into divisions or subtractions.
    static QVector<bool> dateMask(const QString &text, const QString &dateFormat);
};
