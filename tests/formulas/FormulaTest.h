/*
 * Declares the slots QtTest finds by name: initTestCase and cleanupTestCase run once around all
 * tests, and a _data slot feeds the test of the same name.
 */
#pragma once

#include <QObject>

class Translator;
class usefulFunctions;

// Formula evaluation, the maths functions and the period text of the helper.
class FormulaTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void evaluate_data();
    void evaluate();
    void errorFlagIsNeverReset();
    void applyMathFunction_data();
    void applyMathFunction();
    void intermediateText_data();
    void intermediateText();
    void functionTable();
    void datesWithOperatorSeparators_data();
    void datesWithOperatorSeparators();
    void dateMask();
    void periodText_data();
    void periodText();
    void periodTextWithDashedDates();

private:
    // Both objects live from initTestCase to cleanupTestCase and are shared by the tests.
    Translator *translator = nullptr;
    usefulFunctions *helper = nullptr;
};
