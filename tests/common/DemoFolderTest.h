#pragma once

#include <QObject>
#include <QTemporaryDir>

// A test program whose cases share one application folder with the demo
// projects, made before the first case.
class DemoFolderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

protected:
    QTemporaryDir m_app;
};
