/*
 * Runs both test classes in one program and returns their failures added up, so zero means both
 * passed.
 */
#include "FormulaTest.h"
#include "ProbeTest.h"

#include <QCoreApplication>
#include <QtTest>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int failed = 0;
    {
        FormulaTest formulas;
        failed += QTest::qExec(&formulas, argc, argv);
    }
    {
        ProbeTest probe;
        failed += QTest::qExec(&probe, argc, argv);
    }
    return failed;
}
