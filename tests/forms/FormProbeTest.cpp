/*
 * Runs the built kivo-probe program as a separate process and checks what it prints and its exit
 * code. The slots go through probe, which starts the program, waits for it and hands back standard
 * output, with exit code and error text on request. Input is either a structure file, shipped with
 * the sources or written to a temporary directory, or a text given directly as an argument. The
 * program must therefore be built and present in KIVO_BIN_DIR before these cases run.
 */
#include "FormTests.h"
#include "ProcessWait.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// kivo-probe's form commands, as an operator runs them.
class FormProbeTest : public QObject
{
    Q_OBJECT

    static QString probe(const QStringList &args, int *rc = nullptr, QString *err = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral(KIVO_BIN_DIR "/kivo-probe"), args);
        // A run that does not end within 30 seconds is killed, then given 5 more to finish, so
        // that the QProcess is not destroyed while its program still runs.
        if (!ProcessWait::ended(p, 30000)) {
            p.kill();
            ProcessWait::ended(p, 5000);
        }
        if (rc)
            *rc = p.exitCode();
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private slots:
    void formsListsLoadedForms()
    {
        const QString out = probe({QStringLiteral("forms"), QStringLiteral(KIVO_SOURCE_DIR "/tests/data/structure.json")});
        // The columns are parted by tabs and begin with id, kind and oid; what follows the name
        // depends on the kind. Skipping empty parts removes the one after the last line break.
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

    // The probe shows what a project manager loads: the manager's reading of
    // ids and its refusals, from the compressed structure file as from JSON.
    void formsAsTheManagerLoadsThem_data()
    {
        QTest::addColumn<QByteArray>("structure");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        // One object shared by the rows that need a filled structure, since a structure without
        // objects is refused before its forms matter.
        const QByteArray objects = R"("OO":{"seq":"1","OL":[{"id":1,"n":"A","t":1,"FF":{"nid":1,"FL":[]}}]})";
        // Ids given as text are not converted: "4" and "1" both come out as 0. The second form,
        // whose kind is text, is not listed at all.
        const QByteArray textIds = "{\"ver\":\"6.1\"," + objects
            + R"(,"VF":[{"t":5,"id":"4","n":"Text id","oid":"1"},{"t":"5","id":5,"n":"Text kind"}]})";
        QTest::newRow("ids as text") << textIds << false << "0\t5\t0\tText id\troid=-1\n" << QString();
        QTest::newRow("compressed") << textIds << true << "0\t5\t0\tText id\troid=-1\n" << QString();
        QTest::newRow("version refused")
            << "{\"ver\":\"5.0\"," + objects + R"(,"VF":[{"t":5,"id":1,"n":"S"}]})" << false << QString()
            << "structure version not accepted";
        QTest::newRow("no objects") << QByteArray(R"({"ver":"6.1","OO":{"OL":[]},"VF":[{"t":5,"id":1,"n":"S"}]})")
                                    << false << QString() << "structure has no objects";
        // The length is passed because the data starts with zero bytes, at which a plain C string
        // would end: 4 bytes plus the 7 of "garbage" make 11.
        QTest::newRow("not compressed") << QByteArray("\x00\x00\x00\x10garbage", 11) << false << QString()
                                        << "neither JSON nor a compressed structure";
    }
    void formsAsTheManagerLoadsThem()
    {
        QFETCH(QByteArray, structure);
        QFETCH(bool, compressed);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("Kivo6_1.kst")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(compressed ? qCompress(structure, 9) : structure);
        // Closing writes out buffered data, so the other process sees the complete file.
        file.close();
        // Starts at a value that no row expects, so an exit code left unset cannot pass for
        // success.
        int rc = -1;
        QString stderrText;
        QCOMPARE(probe({QStringLiteral("forms"), file.fileName()}, &rc, &stderrText), out);
        QCOMPARE(rc, err.isEmpty() ? 0 : 1);
        QVERIFY2(stderrText.contains(err), qPrintable(stderrText));
    }

    void conversions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("expected");
        // sc, sr, ec and er are missing from the output because the JSON input lacks them; a form
        // that had read nothing would write them as 1.
        QTest::newRow("link to xml") << QStringList{"--to-xml", "form", R"({"t":1,"id":1,"n":"L","oid":5})"}
                                     << R"(<FR t="1" id="1" n="L" oid="5" lp="1" btn="" etabs="" tabs="" view="1" tt="0" ><FF></FF></FR>)";
        // "sc":0 comes back as true, since the key's presence decides.
        QTest::newRow("link to json") << QStringList{"--to-json", "form", R"({"t":1,"id":1,"n":"L","oid":5,"sc":0})"}
                                      << R"({"FF":[],"btn":"","etabs":"","id":1,"lp":true,"n":"L","oid":5,"sc":true,"t":1,"tabs":"","tt":0,"view":1})";
        QTest::newRow("sms from xml") << QStringList{"--from-xml", "form", R"(<FR t="5" id="2" n="S" oid="3" roid="4" ></FR>)"}
                                      << R"({"id":2,"n":"S","oid":3,"roid":4,"t":5})";
        // An email form has no element text, so the program prints just a line break and still
        // ends with 0.
        QTest::newRow("email to xml") << QStringList{"--to-xml", "form", R"({"t":6,"id":1,"n":"E"})"} << QString();
        QTest::newRow("splitcond") << QStringList{"splitcond", "[Total]>=100"} << R"(["Total",">=","100"])";
        QTest::newRow("postconds") << QStringList{"postconds", "[A]>1, [B]<2"} << R"(["[A]>1","[B]<2"])";
        // The comma parts the conditions, while the bracketed "[B]" after the operator stays with
        // the first one.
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
        // Starts at 0 so that the expected 1 must come from the run itself.
        int rc = 0;
        QVERIFY(probe({"--to-json", "form", R"({"t":9,"id":1,"n":"X"})"}, &rc).isEmpty());
        QCOMPARE(rc, 1);
    }
};

FORMS_TEST(FormProbeTest)
#include "FormProbeTest.moc"
