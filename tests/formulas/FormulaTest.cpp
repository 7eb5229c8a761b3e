/*
 * Table-driven checks of formula evaluation, named function calls, dates inside formulas and the
 * wording of periods. The _data slots supply rows of input and expected output, and the matching
 * test runs once for each row against the shared helper. The helper's date format decides how a
 * formula's dates are read, so it is put back before each run. Failure shows in two separate ways,
 * as an empty result and as a raised error flag, and the evaluation and period tests check both.
 */
#include "FormulaTest.h"

#include "MathFunc.h"
#include "Translator.h"
#include "usefulFunctions.h"

#include <QLocale>
#include <QtTest>

void FormulaTest::initTestCase()
{
    // Fixed locale and date format keep the expected texts independent of the machine's settings.
    QLocale::setDefault(QLocale::c());
    translator = new Translator(QStringLiteral("en"));
    translator->init();
    helper = new usefulFunctions;
    helper->dateFormat = QStringLiteral("dd.MM.yyyy");
}

void FormulaTest::cleanupTestCase()
{
    delete helper;
    delete translator;
    QLocale::setDefault(QLocale::system());
}

// QtTest calls this before each data row as well as each plain test, so a format set by
// datesWithOperatorSeparators or periodTextWithDashedDates does not reach the next run.
void FormulaTest::init()
{
    helper->dateFormat = QStringLiteral("dd.MM.yyyy");
}

void FormulaTest::evaluate_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    // The flag is separate from an empty result: 5/0 gives empty text with the flag unset, while
    // [1]+2 gives empty text and raises it.
    QTest::addColumn<bool>("error");

    QTest::newRow("precedence") << "2+3*4" << 0 << "14" << false;
    QTest::newRow("same level left to right") << "8/2*2" << 0 << "8" << false;
    QTest::newRow("leading sign") << "-5-3" << 0 << "-8" << false;
    QTest::newRow("signed right factor") << "2*-3" << 0 << "-6" << false;
    QTest::newRow("product after minus") << "2-3*-4" << 0 << "" << false;
    QTest::newRow("group with decimals") << "(1+2)*3" << 2 << "9.00" << false;
    QTest::newRow("nested groups") << "((1+2)*(3+4))-1" << 0 << "20" << false;
    // The group yields -3, so the outer step is 5 minus -3, which is 8.
    QTest::newRow("sign normalised after group") << "5-(0-3)" << 0 << "8" << false;
    QTest::newRow("rounding") << "2/3" << 3 << "0.667" << false;
    QTest::newRow("POW") << "POW(2;10)" << 0 << "1024" << false;
    QTest::newRow("lower-case name") << "sqrt(16)" << 0 << "4" << false;
    QTest::newRow("function in expression") << "1+SQRT(9)*2" << 0 << "7" << false;
    QTest::newRow("computed arguments") << "POW(1+1;2*2)" << 0 << "16" << false;
    // INT cuts toward zero, so -2.7 gives -2 where rounding down would give -3.
    QTest::newRow("INT negative") << "INT(-2.7)" << 0 << "-2" << false;
    // The whole part exceeds 2147483647, so a 32-bit int on the way would spoil it.
    QTest::newRow("INT beyond 32 bits") << "INT(3000000000.5)" << 0 << "3000000000" << false;
    // The result must be plain 0, without the minus sign of the argument.
    QTest::newRow("INT small negative") << "INT(-0.5)" << 0 << "0" << false;
    QTest::newRow("ABS of difference") << "ABS(5-7)" << 0 << "2" << false;
    // Like the client: function arguments get no sign normalisation.
    QTest::newRow("ABS of double minus") << "ABS(5--3)" << 0 << "0" << false;
    QTest::newRow("LN") << "LN(1)" << 0 << "0" << false;
    // FRAC gives the decimals as a whole number: 3.14159 at two digits is 3.14, hence 14. In the
    // next row 05 loses its leading zero and becomes 5.
    QTest::newRow("FRAC") << "FRAC(3.14159;2)" << 0 << "14" << false;
    QTest::newRow("FRAC leading zero") << "FRAC(3.05;2)" << 0 << "5" << false;
    // 3.999 rounds to 4.00 at two digits, which leaves no fraction, and the result is empty rather
    // than 0.
    QTest::newRow("FRAC rounds to whole") << "FRAC(3.999;2)" << 0 << "" << false;
    QTest::newRow("unreadable one-argument") << "SQRT(abc)" << 0 << "0" << false;
    QTest::newRow("unknown function") << "FOO(1)" << 0 << "" << false;
    QTest::newRow("wrong argument count") << "POW(2)" << 0 << "" << false;
    QTest::newRow("plain group with ;") << "(1;2)" << 0 << "" << false;
    QTest::newRow("unreadable POW argument") << "POW(a;2)" << 0 << "" << false;
    QTest::newRow("field reference left") << "[1]+2" << 0 << "" << true;
    QTest::newRow("closing bracket") << "1]" << 0 << "" << true;
    QTest::newRow("unclosed group") << "(1+2" << 0 << "" << true;
    QTest::newRow("division by zero") << "5/0" << 0 << "" << false;
    // An unreadable operand counts as 0 in a product but empties a sum, as the next row shows.
    QTest::newRow("unreadable factor") << "abc*2" << 0 << "0" << false;
    QTest::newRow("unreadable term") << "abc+2" << 0 << "" << false;
    QTest::newRow("date plus days") << "01.02.2020+3" << 0 << "04.02.2020" << false;
    QTest::newRow("days plus date") << "3+01.02.2020" << 0 << "04.02.2020" << false;
    QTest::newRow("date difference") << "10.02.2020-01.02.2020" << 0 << "9" << false;
    // Only whole days count: 1.5 moves the date back one day, from 1 February to 31 January.
    QTest::newRow("date minus fraction") << "01.02.2020-1.5" << 0 << "31.01.2020" << false;
    QTest::newRow("date plus date") << "01.02.2020+01.02.2020" << 0 << "" << true;
    QTest::newRow("number minus date") << "5-01.02.2020" << 0 << "" << true;
    QTest::newRow("date in group") << "(01.02.2020+01.02.2020)*2" << 0 << "" << true;
    QTest::newRow("date alone") << "01.02.2020" << 0 << "01.02.2020" << false;
    // The number is readable but leads past any date, so the text is empty and the flag stays
    // unset.
    QTest::newRow("days beyond any date") << "01.02.2020+1e300" << 0 << "" << false;
    // Times are turned into minutes: 630 - 555 = 75. The result stays a number, so 10:30+15 is 645
    // and not a time.
    QTest::newRow("time difference") << "10:30-09:15" << 0 << "75" << false;
    QTest::newRow("time plus minutes") << "10:30+15" << 0 << "645" << false;
    // Unlike a lone date, which comes back as it is, a lone time gives empty text.
    QTest::newRow("time alone") << "10:30" << 0 << "" << false;
    QTest::newRow("huge FRAC digit count") << "FRAC(1.5;1000000000)" << 0 << "" << false;
}

void FormulaTest::evaluate()
{
    QFETCH(QString, formula);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    QFETCH(bool, error);
    // Must start false, because evaluate leaves a flag that is already true as it was.
    bool flag = false;
    QCOMPARE(helper->evaluate(formula, decimals, &flag), expected);
    QCOMPARE(flag, error);
}

// A successful evaluation keeps an earlier error, so one flag can collect errors over several
// calls, and a caller wanting a fresh answer has to clear it first. The last check shows that
// calculate accepts a null flag.
void FormulaTest::errorFlagIsNeverReset()
{
    bool flag = true;
    QCOMPARE(helper->evaluate(QStringLiteral("1+1"), 0, &flag), QStringLiteral("2"));
    QVERIFY(flag);
    QCOMPARE(helper->calculate(QStringLiteral("1+1"), 0, nullptr), QStringLiteral("2"));
}

void FormulaTest::applyMathFunction_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("value");
    // Index of the first letter of the function name, or -1 when no known name stands before the
    // parenthesis. In 1+SQRT(16) the S is at index 2.
    QTest::addColumn<int>("callStart");

    QTest::newRow("call after operator") << "1+SQRT(16)" << true << "4.000000000" << 2;
    // A group without a name succeeds with an empty value, so the return value alone does not tell
    // that a function was applied.
    QTest::newRow("plain group") << "2*(3)" << true << "" << -1;
    QTest::newRow("plain group with ;") << "(1;2)" << false << "" << -1;
    // A digit ends the name, so ABS is found at index 1, whereas a letter in front becomes part of
    // the name and makes it unknown.
    QTest::newRow("name after digit") << "2ABS(-3)" << true << "3.000000000" << 1;
    QTest::newRow("FRAC negative") << "FRAC(-3.25;2)" << true << ".25" << 0;
    QTest::newRow("no parentheses") << "1+2" << false << "" << -1;
    QTest::newRow("letters before the name join it") << "xSQRT(4)" << false << "" << -1;
    QTest::newRow("non-Latin letters join it") << QString::fromUtf8("ЖSQRT(4)") << false << "" << -1;
}

void FormulaTest::applyMathFunction()
{
    QFETCH(QString, formula);
    QFETCH(bool, result);
    QFETCH(QString, value);
    QFETCH(int, callStart);
    // The first of each parenthesis is enough, as no row has more than one pair. Without
    // parentheses both positions are -1, and the call must then return false.
    const int open = formula.indexOf(QLatin1Char('('));
    const int close = formula.indexOf(QLatin1Char(')'));
    int start = -1;
    QString got;
    QCOMPARE(helper->applyMathFunction(formula, open, close, start, got), result);
    QCOMPARE(got, value);
    QCOMPARE(start, callStart);
}

void FormulaTest::intermediateText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("fraction") << 2.5 << "2.5";
    QTest::newRow("whole") << 6.0 << "6";
    // A value too small to leave a digit still keeps its minus sign.
    QTest::newRow("tiny negative") << -0.0000000001 << "-0";
    // Large values are written out in full, without an exponent.
    QTest::newRow("large") << 3e9 << "3000000000";
}

void FormulaTest::intermediateText()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(MathFunc::intermediateText(value), text);
}

void FormulaTest::functionTable()
{
    const MathFunc table;
    // The table maps a name to its argument count. The size check catches an added function, and a
    // missing name reads as 0 and fails the checks below.
    QCOMPARE(table.functions.size(), 6);
    QCOMPARE(table.functions.value(QStringLiteral("FRAC")), 2);
    QCOMPARE(table.functions.value(QStringLiteral("POW")), 2);
    for (const char *name : {"SQRT", "INT", "ABS", "LN"})
        QCOMPARE(table.functions.value(QString::fromLatin1(name)), 1);
}

// A date format with "/" or "-" must not split its dates into operators.
void FormulaTest::datesWithOperatorSeparators_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("expected");

    QTest::newRow("slashes plus") << "M/d/yyyy" << "1/2/2020+3" << "1/5/2020";
    QTest::newRow("slashes minus days") << "M/d/yyyy" << "1/2/2020-3" << "12/30/2019";
    // 12 January minus 2 January: of the five slashes and dashes, only the dash is an operator.
    QTest::newRow("slashes difference") << "M/d/yyyy" << "1/12/2020-1/2/2020" << "10";
    // Too short for a date in this format, so it remains a division: 0.5, shown as 1 without
    // decimals.
    QTest::newRow("slashes division stays") << "M/d/yyyy" << "1/2" << "1";
    QTest::newRow("slashes in group") << "M/d/yyyy" << "(1/2/2020+3)" << "1/5/2020";
    QTest::newRow("slashes padded") << "MM/dd/yyyy" << "12/31/2020+1" << "01/01/2021";
    QTest::newRow("dashes plus") << "yyyy-MM-dd" << "2020-02-01+3" << "2020-02-04";
    QTest::newRow("dashes difference") << "yyyy-MM-dd" << "2020-02-10-2020-02-01" << "9";
    QTest::newRow("dashes subtraction stays") << "yyyy-MM-dd" << "10-3" << "7";
    // There is no month 13, so nothing is taken as a date; as divisions the value is about
    // 0.00016, shown as 0.
    QTest::newRow("not a valid date") << "M/d/yyyy" << "13/40/2020*1" << "0";
}

void FormulaTest::datesWithOperatorSeparators()
{
    QFETCH(QString, format);
    QFETCH(QString, formula);
    QFETCH(QString, expected);
    helper->dateFormat = format;
    bool flag = false;
    QCOMPARE(helper->evaluate(formula, 0, &flag), expected);
    QVERIFY(!flag);
}

void FormulaTest::dateMask()
{
    // One entry per character: the date fills indexes 0 to 7, and +10/3 at 8 to 12 stays unmasked,
    // so its slash still divides.
    const QVector<bool> mask = MathFunc::dateMask(QStringLiteral("1/2/2020+10/3"), QStringLiteral("M/d/yyyy"));
    QCOMPARE(mask.size(), 13);
    for (int i = 0; i < 8; ++i)
        QVERIFY(mask.at(i));
    for (int i = 8; i < 13; ++i)
        QVERIFY(!mask.at(i));
    // A format without operator characters masks nothing.
    const QVector<bool> none = MathFunc::dateMask(QStringLiteral("01.02.2020+3"), QStringLiteral("dd.MM.yyyy"));
    QVERIFY(!none.contains(true));
}

void FormulaTest::periodText_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("period");
    // The later date comes first in the period. Type 1 gives years, months and days, 2 years only,
    // 3 the total days, 4 years and months.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("error");

    // Ten full months lead from 15.03.2020 to 15.01.2021, and 26 days more reach 10.02.2021.
    QTest::newRow("months and days") << "ru" << "10.02.2021-15.03.2020" << 1 << "10 месяцев 26 дней" << false;
    QTest::newRow("years months days") << "ru" << "06.03.2022-01.02.2020" << 1 << "2 года 1 месяц 5 дней"
                                       << false;
    QTest::newRow("months only") << "ru" << "06.03.2022-01.02.2020" << 4 << "2 года 1 месяц" << false;
    QTest::newRow("years only") << "ru" << "06.03.2022-01.02.2020" << 2 << "2 года" << false;
    // Two years from 01.02.2020 hold 731 days because of the leap day; 28 for February and 5 in
    // March make 764.
    QTest::newRow("day count") << "ru" << "06.03.2022-01.02.2020" << 3 << "764 дня" << false;
    QTest::newRow("equal dates in days") << "ru" << "01.02.2020-01.02.2020" << 3 << "0 дней" << false;
    // Parts that are zero are left out, so equal dates give no text at all here, while the day
    // count still says 0.
    QTest::newRow("equal dates") << "ru" << "01.02.2020-01.02.2020" << 1 << "" << false;
    QTest::newRow("day borrow across year") << "en" << "05.01.2021-20.12.2020" << 1 << "16 days" << false;
    QTest::newRow("blanks trimmed") << "en" << " 02.01.2021 - 01.01.2020 " << 1 << "1 year 1 day" << false;
    // An earlier first date returns the caller's own text, NEG in these tests, and is not an
    // error.
    QTest::newRow("negative") << "ru" << "01.02.2020-02.02.2020" << 1 << "NEG" << false;
    QTest::newRow("unparsable date") << "ru" << "01.02.2020-xx" << 1 << "" << false;
    // The flag marks a period that cannot be split into two dates or holds a bracket; a readable
    // split with a bad date, as in the row above, only gives empty text.
    QTest::newRow("only leading dash") << "ru" << "-01.02.2020" << 1 << "" << true;
    QTest::newRow("no dash") << "ru" << "01.02.2020" << 1 << "" << true;
    QTest::newRow("bracket") << "ru" << "01.02.2020-[5]" << 1 << "" << true;
}

void FormulaTest::periodText()
{
    QFETCH(QString, language);
    QFETCH(QString, period);
    QFETCH(int, type);
    QFETCH(QString, expected);
    QFETCH(bool, error);
    bool flag = false;
    QCOMPARE(helper->periodText(language, period, type, QStringLiteral("NEG"), &flag), expected);
    QCOMPARE(flag, error);
}

void FormulaTest::periodTextWithDashedDates()
{
    helper->dateFormat = QStringLiteral("yyyy-MM-dd");
    bool flag = false;
    // Of the five dashes only the third separates the dates. They are those of the "months and
    // days" row, so the wording must agree.
    QCOMPARE(helper->periodText(QStringLiteral("en"), QStringLiteral("2021-02-10-2020-03-15"), 1,
                                QStringLiteral("NEG"), &flag),
             QStringLiteral("10 months 26 days"));
    QVERIFY(!flag);
}
