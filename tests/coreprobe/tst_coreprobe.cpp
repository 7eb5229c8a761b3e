// Drives kivo-probe's core commands as an operator would from a shell.
#include "ProcessWait.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// What one finished process left behind. A run that did not end in time keeps code -1 and empty
// texts, so a comparison with 0, 1 or 2 fails instead of passing by accident.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the tool once and blocks until it ends, for at most 30 seconds. Each call is a new process,
// so nothing carries over between calls except what the arguments and env pass on.
Run probe(const QStringList &args, const QMap<QString, QString> &env = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert replaces a variable of the same name, so a test's value wins over the one inherited
    // from the shell.
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        environment.insert(it.key(), it.value());
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KIVO_BIN_DIR "/kivo-probe"), args);
    Run run;
    if (!ProcessWait::ended(process, 30000)) {
        process.kill();
        // Waits again after the kill, so that the process is gone before its QProcess is
        // destroyed.
        ProcessWait::ended(process, 5000);
        return run;
    }
    run.code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Encryption and decryption run in separate processes, so both must be handed this same key.
const QMap<QString, QString> keyEnv{{QStringLiteral("KIVO_CIPHER_KEY"), QStringLiteral("0807060504030201")}};
} // namespace

class CoreProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void translate_data();
    void translate();
    void cipherWithFixedRandomByte();
    void cipherRunsDiffer();
    void cipherTampering();
    void cipherRejectsBadKey();
    void dateFormatUnderCLocale();
    void thumb();
    void templateFields();
};

void CoreProbeTest::translate_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ru Error") << "ru" << "Error" << QString::fromUtf8("Ошибка");
    // An upper-case language code must still find the English entry.
    QTest::newRow("EN onM") << "EN" << "onM" << "on";
    // For "de" the text comes back unchanged and the exit code is still 0.
    QTest::newRow("de Error") << "de" << "Error" << "Error";
    // The placeholders must come through unfilled, for the caller to replace.
    QTest::newRow("ru money") << "ru" << "%1 sen. %2 jun." << QString::fromUtf8("%1 руб. %2 коп.");
}

void CoreProbeTest::translate()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const Run run = probe({QStringLiteral("tr"), language, text});
    QCOMPARE(run.code, 0);
    // The whole output is compared, so any extra line fails the test as well.
    QCOMPARE(run.out, expected + QLatin1Char('\n'));
}

void CoreProbeTest::cipherWithFixedRandomByte()
{
    const Run enc = probe({QStringLiteral("cipher"), QStringLiteral("enc"), QStringLiteral("AB"),
                           QStringLiteral("--random-byte"), QStringLiteral("0")}, keyEnv);
    QCOMPARE(enc.code, 0);
    // The output can be compared with a literal only because the random byte is fixed.
    QCOMPARE(enc.out.trimmed(), QStringLiteral("AwIBMt6b3A=="));
    // The decoder is not told the random byte; the text itself must be enough.
    const Run dec = probe({QStringLiteral("cipher"), QStringLiteral("dec"), enc.out.trimmed()}, keyEnv);
    QCOMPARE(dec.code, 0);
    QCOMPARE(dec.out, QStringLiteral("AB\n"));
}

void CoreProbeTest::cipherRunsDiffer()
{
    // Two runs almost always differ (1 in 256 they draw the same byte);
    // a few tries keep the check from ever flaking.
    QStringList seen;
    bool differed = false;
    for (int i = 0; i < 4 && !differed; ++i) {
        const Run enc = probe({QStringLiteral("cipher"), QStringLiteral("enc"), QStringLiteral("AB")}, keyEnv);
        QCOMPARE(enc.code, 0);
        const QString text = enc.out.trimmed();
        const Run dec = probe({QStringLiteral("cipher"), QStringLiteral("dec"), text}, keyEnv);
        QCOMPARE(dec.out, QStringLiteral("AB\n"));
        // The first pass has nothing to compare with, so at least two runs are made. The test
        // fails only if all four texts are equal, about 1 in 16.7 million (256 cubed).
        differed = !seen.isEmpty() && !seen.contains(text);
        seen << text;
    }
    QVERIFY(differed);
}

void CoreProbeTest::cipherTampering()
{
    const Run enc = probe({QStringLiteral("cipher"), QStringLiteral("enc"), QStringLiteral("relay.example.org"),
                           QStringLiteral("--random-byte"), QStringLiteral("7")}, keyEnv);
    QCOMPARE(enc.code, 0);
    const QByteArray good = QByteArray::fromBase64(enc.out.trimmed().toLatin1());
    QCOMPARE(good.at(1), char(0x02));

    // Both damaged texts start from a fresh copy of the good bytes, so each has exactly one
    // change.
    QByteArray payload = good;
    // Flips the lowest bit of the fourth byte from the end and leaves the first byte alone, so the
    // version message must not appear.
    payload[payload.size() - 4] = char(payload.at(payload.size() - 4) ^ 0x01);
    const Run badPayload = probe({QStringLiteral("cipher"), QStringLiteral("dec"),
                                  QString::fromLatin1(payload.toBase64())}, keyEnv);
    // A text that does not decrypt gives an empty line, not a failing exit code.
    QCOMPARE(badPayload.code, 0);
    QCOMPARE(badPayload.out, QStringLiteral("\n"));
    QVERIFY(!badPayload.err.contains(QLatin1String("Invalid version")));

    QByteArray version = good;
    version[0] = 4;
    const Run badVersion = probe({QStringLiteral("cipher"), QStringLiteral("dec"),
                                  QString::fromLatin1(version.toBase64())}, keyEnv);
    QCOMPARE(badVersion.out, QStringLiteral("\n"));
    QVERIFY2(badVersion.err.contains(QLatin1String("Invalid version or not a cyphertext.")), qPrintable(badVersion.err));
}

void CoreProbeTest::cipherRejectsBadKey()
{
    const Run run = probe({QStringLiteral("cipher"), QStringLiteral("enc"), QStringLiteral("AB")},
                          {{QStringLiteral("KIVO_CIPHER_KEY"), QStringLiteral("12345")}});
    // Five digits instead of the sixteen of keyEnv: the tool refuses with code 2 and prints
    // nothing a script could take for a cyphertext.
    QCOMPARE(run.code, 2);
    QVERIFY(run.out.isEmpty());
}

void CoreProbeTest::dateFormatUnderCLocale()
{
    // LC_ALL outranks the other locale variables, so the operator's own settings cannot change the
    // result.
    const Run run = probe({QStringLiteral("dateformat")},
                          {{QStringLiteral("LC_ALL"), QStringLiteral("C")}, {QStringLiteral("LANG"), QStringLiteral("C")}});
    QCOMPARE(run.code, 0);
    const QString format = run.out.trimmed();
    QVERIFY2(format.contains(QLatin1Char('d')) && format.contains(QLatin1Char('M'))
                 && format.contains(QLatin1String("yyyy")), qPrintable(format));
}

void CoreProbeTest::thumb()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The source is twice as wide as high, so a thumbnail that kept its proportions would be 48 x
    // 24 and fail the size check.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString in = dir.filePath(QStringLiteral("in.png"));
    QVERIFY(image.save(in));
    const QString out = dir.filePath(QStringLiteral("out.png"));
    const Run run = probe({QStringLiteral("thumb"), in, QStringLiteral("48"), out});
    QCOMPARE(run.code, 0);
    // An output file that is missing or unreadable loads as a null image of size 0 x 0, which
    // fails here too.
    QCOMPARE(QImage(out).size(), QSize(48, 48));

    const Run missing = probe({QStringLiteral("thumb"), dir.filePath(QStringLiteral("none.png")),
                               QStringLiteral("48"), out});
    QCOMPARE(missing.code, 1);
}

void CoreProbeTest::templateFields()
{
    const Run run = probe({QStringLiteral("tfields"),
                           QStringLiteral("[Name] [NumW(Sum)] [String(Kind=1?Price:Cost)] [Image(Photo)] [Name]")});
    QCOMPARE(run.code, 0);
    // Names come in order of first appearance and once each. NumW(Sum) yields Sum, the condition
    // yields Kind, Price and Cost but not the constant 1, and the Image field is left out.
    QCOMPARE(run.out, QStringLiteral("Name\nSum\nKind\nPrice\nCost\n"));
}

QTEST_GUILESS_MAIN(CoreProbeTest)
#include "tst_coreprobe.moc"
