/*
 * Runs each registered test object under one QCoreApplication with the C locale, and turns the
 * summed failures into exit code 0 or 1.
 */
#include "FormTests.h"

#include <QCoreApplication>
#include <QLocale>
#include <memory>
#include <vector>

static std::vector<std::function<QObject *()>> &registry()
{
    // Built on first use, so registrations from static initialisers work in whatever order they
    // run.
    static std::vector<std::function<QObject *()>> tests;
    return tests;
}

int registerFormTest(std::function<QObject *()> make)
{
    registry().push_back(std::move(make));
    return int(registry().size());
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale::c());
    int failed = 0;
    for (const auto &make : registry()) {
        std::unique_ptr<QObject> test(make());
        failed += QTest::qExec(test.get(), argc, argv);
    }
    return failed ? 1 : 0;
}
