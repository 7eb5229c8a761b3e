/*
 * Runs the kivo-probe program as a child process and compares its standard output and exit code
 * with expected values. Each call goes through runProbe, which sets the locale for the child
 * alone, so Russian and US date formats can be tested on one machine. The rows show the exit codes
 * in use: 0 for a result, 1 for input without one, and 2 for wrong arguments.
 */
#include "ProbeTest.h"
#include "ProcessWait.h"

#include <QProcess>
#include <QtTest>

namespace {

struct Run {
    // Stays -1 when the program timed out or crashed, a value no test expects, so such a run fails
    // the comparison.
    int exitCode = -1;
    QString out;
};

QString probePath()
{
    return QStringLiteral(KIVO_BIN_DIR "/kivo-probe");
}

Run runProbe(const QString &locale, const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables, including those inherited from the environment
    // of the test run.
    env.insert(QStringLiteral("LC_ALL"), locale);
    env.insert(QStringLiteral("LANG"), locale);
    process.setProcessEnvironment(env);
    process.start(probePath(), args);
    Run run;
    if (!ProcessWait::ended(process, 30000)) {
        process.kill();
        // Waits again after the kill so that the child has ended before the local QProcess is
        // destroyed.
        ProcessWait::ended(process, 5000);
        return run;
    }
    // The exit code means nothing after a crash, so it is read only on a normal exit.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

} // namespace

void ProbeTest::initTestCase()
{
    // A failure here makes QtTest skip the remaining tests, so a missing program is reported once,
    // with its path.
    QVERIFY2(QFileInfo::exists(probePath()), qPrintable(probePath()));
}

void ProbeTest::probe_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("exitCode");

    const QString ru = QStringLiteral("ru_RU.UTF-8");
    const QString en = QStringLiteral("en_US.UTF-8");
    const auto eval = [](const QString &formula) { return QStringList{QStringLiteral("eval"), formula}; };

    QTest::newRow("precedence") << ru << eval("2+3*4") << "14" << 0;
    QTest::newRow("decimals") << ru << QStringList{"eval", "(1+2)*3", "2"} << "9.00" << 0;
    QTest::newRow("POW") << ru << eval("POW(2;10)") << "1024" << 0;
    QTest::newRow("sqrt") << ru << eval("sqrt(16)") << "4" << 0;
    // FormulaTest gets empty text with the flag unset for this formula, yet the probe exits with
    // 1, so an empty result alone counts as failure.
    QTest::newRow("unknown function") << ru << eval("FOO(1)") << "" << 1;
    QTest::newRow("operand missing") << ru << eval("2+") << "" << 1;
    QTest::newRow("field reference") << ru << eval("[1]+2") << "" << 1;
    QTest::newRow("ru date plus") << ru << eval("01.02.2020+3") << "04.02.2020" << 0;
    QTest::newRow("ru date difference") << ru << eval("10.02.2020-01.02.2020") << "9" << 0;
    QTest::newRow("ru times") << ru << eval("10:30-09:15") << "75" << 0;
    // Under the US locale 1/2/2020 is 2 January, and three days later is 1/5/2020.
    QTest::newRow("en date plus") << en << eval("1/2/2020+3") << "1/5/2020" << 0;
    QTest::newRow("en times") << en << eval("10:30-09:15") << "75" << 0;

    QTest::newRow("MoneyW2") << ru << QStringList{"inwords", "MoneyW2", "ru", "21.01"}
                             << "двадцать один рубль одна копейка" << 0;
    QTest::newRow("NumW million") << ru << QStringList{"inwords", "NumW", "ru", "2000000"} << "два миллиона"
                                  << 0;
    QTest::newRow("NumW3") << ru << QStringList{"inwords", "NumW3", "ru", "3.25"}
                           << "три целые двадцать пять сотых" << 0;
    // The amount exceeds the 32-bit range and has to be read in full.
    QTest::newRow("MoneyW billions") << ru << QStringList{"inwords", "MoneyW", "ru", "3000000000"}
                                     << "три миллиарда рублей 00 коп." << 0;
    // The mode can be given as a number instead of a name, and --capital raises the first letter.
    QTest::newRow("mode by code") << ru << QStringList{"inwords", "0", "ru", "5", "--capital"} << "Пять" << 0;
    QTest::newRow("date in words") << ru
                                   << QStringList{"dateinwords", "ru", "01.05.2000", "dd.MM.yyyy", "--words",
                                                  "--genitive"}
                                   << "Первого мая двухтысячного года" << 0;
    // The language argument decides the wording: the text is Russian although the locale is US
    // English.
    QTest::newRow("date plain") << en << QStringList{"dateinwords", "ru", "01.05.2000", "dd.MM.yyyy"}
                                << "1 мая 2000 г." << 0;
    // The time comes as four digits without a separator: 09 hours, 05 minutes.
    QTest::newRow("time") << ru << QStringList{"timeinwords", "ru", "0905"} << "09 часов 05 мин." << 0;
    QTest::newRow("period") << ru << QStringList{"period", "ru", "10.02.2021-15.03.2020", "1", "NEG"}
                            << "10 месяцев 26 дней" << 0;
    // A negative period is a valid answer with exit code 0, unlike the malformed one below, which
    // prints an empty line and exits with 1.
    QTest::newRow("period negative") << ru << QStringList{"period", "ru", "01.02.2020-02.02.2020", "1", "NEG"}
                                     << "NEG" << 0;
    QTest::newRow("period malformed") << ru << QStringList{"period", "ru", "-01.02.2020", "1", "NEG"} << "" << 1;
    QTest::newRow("period en locale") << en << QStringList{"period", "en", "3/15/2021-3/15/2020", "1", "NEG"}
                                      << "1 year" << 0;
}

void ProbeTest::probe()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    QFETCH(int, exitCode);
    const Run run = runProbe(locale, args);
    QCOMPARE(run.exitCode, exitCode);
    // The probe ends its output with a newline even when the result is empty, so failing rows
    // expect a single newline.
    QCOMPARE(run.out, expected + QLatin1Char('\n'));
}

void ProbeTest::textfuncs()
{
    const Run run = runProbe(QStringLiteral("ru_RU.UTF-8"), {QStringLiteral("textfuncs")});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for each of the 96 functions plus the closing line with the total; adding a
    // function changes both this number and that line.
    QCOMPARE(lines.size(), 97);
    QVERIFY(lines.contains(QStringLiteral("MoneyW_ru( MoneyW capital ru")));
    QVERIFY(lines.contains(QStringLiteral("Fill( Fill - -")));
    QCOMPARE(lines.last(), QStringLiteral("96 functions"));
}

void ProbeTest::badArguments()
{
    // Three kinds of misuse give 2: a missing formula, an unknown mode name and too few arguments
    // for a period.
    QCOMPARE(runProbe(QStringLiteral("C"), {QStringLiteral("eval")}).exitCode, 2);
    QCOMPARE(runProbe(QStringLiteral("C"), {QStringLiteral("inwords"), QStringLiteral("Nope"),
                                            QStringLiteral("ru"), QStringLiteral("1")})
                 .exitCode,
             2);
    QCOMPARE(runProbe(QStringLiteral("C"), {QStringLiteral("period"), QStringLiteral("ru")}).exitCode, 2);
}
