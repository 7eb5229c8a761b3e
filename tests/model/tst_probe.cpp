/*
 * Starts the kivo-probe program for each check and compares its exit code, stdout and stderr with
 * fixed expectations. The runs go through probe(), which blocks until the child ends and returns a
 * Result by value, so the slots share no state and need no particular order. Input is the
 * structure file in the source tree, a file written into a temporary directory, or JSON or XML
 * text passed straight as an argument. Success is exit code 0 and refused input is exit code 1.
 */
#include "ProcessWait.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The model commands of kivo-probe, run as a program.
class tst_probe : public QObject
{
    Q_OBJECT

    struct Result {
        // Keeps -1 when the child timed out, a value no test expects, so a hang fails the code
        // comparison.
        int code = -1;
        QString out;
        QString err;
    };

    static Result probe(const QStringList &args)
    {
        QProcess process;
        process.start(QStringLiteral(KIVO_BIN_DIR "/kivo-probe"), args);
        Result result;
        if (!ProcessWait::ended(process, 30000)) {
            process.kill();
            // The killed child is waited for as well, because a QProcess destroyed while still
            // running warns and blocks in its destructor.
            ProcessWait::ended(process, 5000);
            result.err = QStringLiteral("timed out");
            return result;
        }
        // exitCode() means nothing after a crash, so a crash becomes -1; otherwise it could pass
        // for the exit code 1 that badInput() expects.
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    static QString structurePath() { return QStringLiteral(KIVO_SOURCE_DIR "/tests/data/structure.json"); }

private slots:
    void objects();
    void compressedStructure();
    void field();
    void issueExample();
    void conversions();
    void badInput_data();
    void badInput();
    void formulaNames();
};

void tst_probe::objects()
{
    const Result r = probe({QStringLiteral("objects"), structurePath()});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QStringLiteral("1\tt1\t1\t3\n3\tt3\t1\t9\n7\tt7\t1\t8\n12\tt12\t1\t18\n20\tt3_7\t2\t3\n"));
}

void tst_probe::compressedStructure()
{
    QFile plain(structurePath());
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QTemporaryDir dir;
    QFile packed(dir.filePath(QStringLiteral("Kivo6_1.kst")));
    QVERIFY(packed.open(QIODevice::WriteOnly));
    // qCompress() puts the unpacked size in front of the zlib data as four big-endian bytes; the
    // refused file below forges exactly that prefix.
    packed.write(qCompress(plain.readAll(), 9));
    // Closing flushes the buffered bytes; without it the child could read a short file.
    packed.close();
    const Result r = probe({QStringLiteral("objects"), packed.fileName()});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.endsWith(QLatin1String("20\tt3_7\t2\t3\n")));

    // A size prefix far beyond any structure is refused before unpacking.
    QVERIFY(packed.open(QIODevice::WriteOnly));
    // The prefix announces 2147483647 bytes while only 16 follow. Reopening with WriteOnly has
    // truncated the valid data.
    packed.write(QByteArray::fromHex("7fffffff") + QByteArray(16, 'x'));
    packed.close();
    const Result bad = probe({QStringLiteral("objects"), packed.fileName()});
    QCOMPARE(bad.code, 1);
    QVERIFY(!bad.err.isEmpty());
}

void tst_probe::field()
{
    Result r = probe({QStringLiteral("field"), structurePath(), QStringLiteral("20"), QStringLiteral("1")});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.startsWith(QLatin1String("class=omObjLinkField\nid=1\nn=\"Product\"\n")));
    // The newlines on both sides make this match a whole line, so oid=70 would not pass.
    QVERIFY(r.out.contains(QLatin1String("\noid=7\n")));
    QVERIFY(r.out.contains(QLatin1String("\nin_link=true\n")));

    // Read defaults that differ from the constructor's: d 2, tab 0, cons false.
    r = probe({QStringLiteral("field"), structurePath(), QStringLiteral("12"), QStringLiteral("14")});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.contains(QLatin1String("\nd=2\ntab=1\n")));
    QVERIFY(r.out.contains(QLatin1String("\ncons=false\n")));

    // Object 12 exists but its field 7 is refused, and object 99 is not in the listing at all;
    // both lookups end with exit code 1.
    r = probe({QStringLiteral("field"), structurePath(), QStringLiteral("12"), QStringLiteral("7")});
    QCOMPARE(r.code, 1);
    r = probe({QStringLiteral("field"), structurePath(), QStringLiteral("99"), QStringLiteral("1")});
    QCOMPARE(r.code, 1);
}

void tst_probe::issueExample()
{
    const Result r = probe({QStringLiteral("--to-xml"), QStringLiteral("object"),
                            QStringLiteral("{\"id\":12,\"n\":\"Orders\",\"t\":1,\"FF\":{\"nid\":3,\"FL\":[{\"id\":1,\"t\":1,"
                                           "\"n\":\"Name\",\"d\":1,\"tab\":1,\"sub\":1}]}}")});
    QCOMPARE(r.code, 0);
    // lp="1" is not in the input, so the writer fills it in. The whole text is compared, which
    // also fixes the attribute order and spacing.
    QCOMPARE(r.out, QStringLiteral("<O id=\"12\" n=\"Orders\" t=\"1\" lp=\"1\" ><FF nid=\"3\"><F id=\"1\" t=\"1\" d=\"1\" "
                                   "tab=\"1\" n=\"Name\" sub=\"1\"/></FF></O>\n"));
}

void tst_probe::conversions()
{
    Result r = probe({QStringLiteral("--to-json"), QStringLiteral("field"),
                      QStringLiteral("{\"id\":3,\"t\":1,\"n\":\"M\",\"sub\":2}")});
    QCOMPARE(r.code, 0);
    // A field given as t 1 with sub 2 comes out as t 4 without sub, and the absent d and tab
    // appear as 2 and 0. The keys are alphabetical because QJsonObject sorts them.
    QCOMPARE(r.out, QStringLiteral("{\"d\":2,\"id\":3,\"n\":\"M\",\"t\":4,\"tab\":0}\n"));

    r = probe({QStringLiteral("--from-xml"), QStringLiteral("field"),
               QStringLiteral("<F id=\"2\" t=\"24\" n=\"Sum\" d=\"1\" tab=\"1\" fla=\"W0FdKzE=\" sc=\"0\"/>")});
    QCOMPARE(r.code, 0);
    // The formula is Base64 in the XML and plain text in the JSON. The sc of 0 comes out as 1, and
    // res, absent from the element, as 1.
    QCOMPARE(r.out, QStringLiteral("{\"d\":1,\"fla\":\"[A]+1\",\"id\":2,\"n\":\"Sum\",\"res\":1,\"sc\":1,\"t\":24,\"tab\":1}\n"));

    // An element text written by --to-xml reads back to the same JSON.
    QFile file(structurePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("OO")).toObject()
                                .value(QLatin1String("OL")).toArray();
    QTemporaryDir dir;
    const QString objectFile = dir.filePath(QStringLiteral("object.json"));
    QFile out(objectFile);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(list.at(2).toObject()).toJson());
    out.close();
    const Result json = probe({QStringLiteral("--to-json"), QStringLiteral("object"), objectFile});
    const Result xml = probe({QStringLiteral("--to-xml"), QStringLiteral("object"), objectFile});
    QCOMPARE(json.code, 0);
    QCOMPARE(xml.code, 0);
    // The XML goes in as argument text, without the newline the program prints after it.
    const Result back = probe({QStringLiteral("--from-xml"), QStringLiteral("object"), xml.out.trimmed()});
    QCOMPARE(back.code, 0);
    // The reference is the --to-json output and not the source file, since both conversions fill
    // in defaults that the file may leave out.
    QCOMPARE(back.out, json.out);
}

void tst_probe::badInput_data()
{
    QTest::addColumn<QStringList>("args");

    QTest::newRow("unknown kind") << QStringList({"--to-json", "table", "{}"});
    QTest::newRow("not JSON") << QStringList({"--to-json", "object", "{oops"});
    // This parses as JSON but has neither the id nor the n that the accepted field inputs carry.
    QTest::newRow("no field") << QStringList({"--to-xml", "field", "{\"t\":1}"});
    QTest::newRow("not XML") << QStringList({"--from-xml", "object", "<O id=\"1\""});
    QTest::newRow("missing file") << QStringList({"objects", "/nonexistent/structure.json"});
    QTest::newRow("too few arguments") << QStringList({"field", "x"});
}

void tst_probe::badInput()
{
    QFETCH(QStringList, args);
    const Result r = probe(args);
    QCOMPARE(r.code, 1);
    QVERIFY(!r.err.isEmpty());
    // Refused input must leave stdout empty, so a caller piping the output never receives half a
    // result.
    QVERIFY(r.out.isEmpty());
}

void tst_probe::formulaNames()
{
    const Result r = probe({QStringLiteral("formula-names"), QStringLiteral("[A]+[B]*[A]-[round(C)]")});
    QCOMPARE(r.code, 0);
    // A occurs twice but is printed once, and the bracket holding round(C) contributes neither
    // itself nor C.
    QCOMPARE(r.out, QStringLiteral("A\nB\n"));
}

int runProbeTests(int argc, char **argv)
{
    tst_probe tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_probe.moc"
