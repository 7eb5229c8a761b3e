#include "FormTests.h"

#include <QProcess>

// kivo-probe's form commands, as an operator runs them.
class FormProbeTest : public QObject
{
    Q_OBJECT

    static QString probe(const QStringList &args, int *rc = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(KIVO_BIN_DIR "/kivo-probe"), args);
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(5000);
        }
        if (rc)
            *rc = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private slots:
    void formsListsLoadedForms()
    {
        const QString out = probe({QStringLiteral("forms"), QStringLiteral(KIVO_SOURCE_DIR "/tests/data/structure.json")});
        QCOMPARE(out.split('\n', Qt::SkipEmptyParts),
                 QStringList({"1\t1\t12\tSales.Order card\tfields=17 children=2",
                              "2\t2\t3\tReports.Sales by customer\tfields=5 columns=2 postcalcs=1 rt=2",
                              "3\t3\t7\tStock balance\textra=2 bindings=12,20,3 fields=2",
                              "4\t4\t-1\tPromo\tsrc=33",
                              "5\t5\t12\tReminder\troid=3",
                              "6\t6\t12\tDue notice\tfields=4 valid=true",
                              "7\t6\t12\tIncomplete notice\tfields=0 valid=false",
                              "11\t5\t-1\tUnbound SMS\troid=-1"}));
    }

    void conversions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("link to xml") << QStringList{"--to-xml", "form", R"({"t":1,"id":1,"n":"L","oid":5})"}
                                     << R"(<FR t="1" id="1" n="L" oid="5" lp="1" btn="" etabs="" tabs="" view="1" tt="0" ><FF></FF></FR>)";
        QTest::newRow("link to json") << QStringList{"--to-json", "form", R"({"t":1,"id":1,"n":"L","oid":5,"sc":0})"}
                                      << R"({"FF":[],"btn":"","etabs":"","id":1,"lp":true,"n":"L","oid":5,"sc":true,"t":1,"tabs":"","tt":0,"view":1})";
        QTest::newRow("sms from xml") << QStringList{"--from-xml", "form", R"(<FR t="5" id="2" n="S" oid="3" roid="4" ></FR>)"}
                                      << R"({"id":2,"n":"S","oid":3,"roid":4,"t":5})";
        QTest::newRow("email to xml") << QStringList{"--to-xml", "form", R"({"t":6,"id":1,"n":"E"})"} << QString();
        QTest::newRow("splitcond") << QStringList{"splitcond", "[Total]>=100"} << R"(["Total",">=","100"])";
        QTest::newRow("postconds") << QStringList{"postconds", "[A]>1, [B]<2"} << R"(["[A]>1","[B]<2"])";
        QTest::newRow("postconds bracketed value") << QStringList{"postconds", "[A]>[B], [C]>1"}
                                                   << R"(["[A]>[B]","[C]>1"])";
    }
    void conversions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, expected);
        int rc = -1;
        QCOMPARE(probe(args, &rc), expected + '\n');
        QCOMPARE(rc, 0);
    }

    void refusesWhatMakesNoForm()
    {
        int rc = 0;
        QVERIFY(probe({"--to-json", "form", R"({"t":9,"id":1,"n":"X"})"}, &rc).isEmpty());
        QCOMPARE(rc, 1);
    }
};

FORMS_TEST(FormProbeTest)
#include "FormProbeTest.moc"
