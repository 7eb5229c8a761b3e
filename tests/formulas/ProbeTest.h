#pragma once

#include <QObject>

// The formula and in-words commands of kivo-probe, under pinned locales.
class ProbeTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void probe_data();
    void probe();
    void textfuncs();
    void badArguments();
};
