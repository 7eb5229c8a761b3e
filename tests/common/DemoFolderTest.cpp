/*
 * Makes the shared demo folder once before the first case and resets the settings directory after
 * the last one.
 */
#include "DemoFolderTest.h"

#include "KSqlite.h"
#include "ServingHarness.h"

#include <QTest>

void DemoFolderTest::initTestCase()
{
    QVERIFY(m_app.isValid());
    KSqlite::registerDriver();
    QString error;
    QVERIFY2(makeDemoFolder(m_app.path(), &error), qPrintable(error));
}

void DemoFolderTest::cleanupTestCase()
{
    Settings::setDirectory(QString());
}
