/*
 * Sums the failures of five test runs under the C locale and turns any failure into exit code 1.
 */
#include <QCoreApplication>
#include <QLocale>

#include <clocale>

int runFieldTests(int argc, char **argv);
int runFieldKindTests(int argc, char **argv);
int runObjectTests(int argc, char **argv);
int runValueTests(int argc, char **argv);
int runProbeTests(int argc, char **argv);

// One program for the model's test classes; each runs in turn.
int main(int argc, char **argv)
{
    // On Unix QCoreApplication takes the locale from the environment, so this has to come before
    // app is built.
    qputenv("LC_ALL", "C");
    std::setlocale(LC_ALL, "C");
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    int failed = 0;
    failed += runFieldTests(argc, argv);
    failed += runFieldKindTests(argc, argv);
    failed += runObjectTests(argc, argv);
    failed += runValueTests(argc, argv);
    failed += runProbeTests(argc, argv);
    return failed == 0 ? 0 : 1;
}
