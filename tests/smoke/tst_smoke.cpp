#include <QtTest>

// Keeps the suite non-empty while the subsystems fill in; checks the build links.
class tst_smoke : public QObject
{
    Q_OBJECT
private slots:
    void qtIsUsable() { QCOMPARE(QString::fromUtf8("Б").toLower(), QString::fromUtf8("б")); }
};

QTEST_GUILESS_MAIN(tst_smoke)
#include "tst_smoke.moc"
