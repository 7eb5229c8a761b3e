/*
 * Checks how Settings reads, corrects and writes Kivo6_1.ini, and how the style sheet is filled
 * from its values. The tests write the file as raw text or through Settings::writeValue(), load
 * it, and compare fields, raw bytes or a second reading through QSettings. Some run the kivo-probe
 * program on the same folder, so that a separate process has to arrive at the same values.
 * Settings keeps its folder as static state: init() points it at a new temporary folder and
 * cleanup() takes it away again. The password key file and the autostart folder are set once for
 * all tests, through environment variables.
 */
#include "ProcessWait.h"
#include "Settings.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

// The manager's settings file: key rules, the two lists, protected passwords,
// failed writes and the style sheet.
class tst_settings : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    QTemporaryDir *dir = nullptr;

    QString iniPath() const { return dir->filePath(QStringLiteral("Kivo6_1.ini")); }

    // Must stay void: QVERIFY leaves the function with a plain return. A failure here is recorded
    // and ends this helper, while the calling test carries on with its next line.
    void writeIni(const QByteArray &text)
    {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QByteArray iniBytes() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static QString probe() { return QStringLiteral(KIVO_BIN_DIR "/kivo-probe"); }

    // Runs the probe on a folder and turns its key=value lines into a map. A probe that does not
    // end in 30 seconds is killed and whatever it printed is still parsed, so the caller's
    // comparisons fail on missing keys instead of hanging.
    QMap<QString, QString> dump(const QString &folder)
    {
        QProcess process;
        process.start(probe(), {QStringLiteral("settings-dump"), folder});
        if (!ProcessWait::ended(process, 30000))
            process.kill();
        QMap<QString, QString> values;
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n');
        for (const QString &line : lines) {
            // The split is at the first '=', so a value may hold more of them: a=b=c gives key a
            // and value b=c. Lines without '=' or with nothing before it are dropped.
            const int eq = line.indexOf('=');
            if (eq > 0)
                values.insert(line.left(eq), line.mid(eq + 1));
        }
        return values;
    }

private slots:
    void initTestCase()
    {
        // The per-user key and the autostart entry stay inside the test.
        QVERIFY(home.isValid());
        // Set before the first test and inherited by the probe processes. Sharing the key file is
        // what lets a value protected by one process be opened by another.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("KIVO_PASSWORD_KEY_FILE", home.filePath(QStringLiteral("password.key")).toUtf8());
    }

    // Runs before each test function and again before each row of a data-driven one, so no row
    // sees a file left by the row before.
    void init()
    {
        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        Settings::setDirectory(dir->path());
    }

    void cleanup()
    {
        // Settings holds the folder statically, so the path is replaced before the folder is
        // deleted.
        Settings::setDirectory(QString());
        delete dir;
        dir = nullptr;
    }

    void emptyFileGetsLanguageOnly()
    {
        // No file exists at this point. load() starts from the defaults, and the single key it
        // writes is the language.
        Settings settings;
        QVERIFY(settings.load());
        QSettings file(iniPath(), QSettings::IniFormat);
        QCOMPARE(file.allKeys(), QStringList{QStringLiteral("Lg")});
        QCOMPARE(file.value(QStringLiteral("Lg")).toString(), QStringLiteral("ru"));
        QCOMPARE(settings.relayWait, quint8(5));
        QCOMPARE(settings.threadPriority, 6);
        QCOMPARE(settings.udpPort, quint16(91));
        QCOMPARE(settings.udpChunkSize, quint16(1000));
        QCOMPARE(settings.tcpPort, quint16(99));
        QCOMPARE(settings.requestBoundSecs, 60);
        QCOMPARE(settings.dailyTime, QTime(23, 59));
        QCOMPARE(settings.emailEncoding, 1);
        QCOMPARE(settings.color, QStringLiteral("#b0c4de"));
        QVERIFY(settings.psk.isEmpty());
        QCOMPARE(settings.relayHosts(false),
                 (QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}));
        QVERIFY(settings.relayHosts(true).isEmpty());
        QVERIFY(settings.fontHeight > 0);
        QCOMPARE(settings.iconWidth, settings.fontHeight + 6);
    }

    // A row is one key as written in the file and the text that keyRules() must get from the
    // loaded field. The surprising rows are those where a number is first cut to a narrower
    // integer and then held to its range.
    void keyRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("fileValue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("FS 4") << "FS" << "4" << "6";
        QTest::newRow("FS 30") << "FS" << "30" << "24";
        // 262 keeps its low byte, 262 - 256 = 6, which is in range. -1 becomes 255 in the same way
        // and is then cut to the upper end, 24.
        QTest::newRow("FS 262 low byte") << "FS" << "262" << "6";
        QTest::newRow("FS -1") << "FS" << "-1" << "24";
        QTest::newRow("FS 12") << "FS" << "12" << "12";
        QTest::newRow("FS word") << "FS" << "big" << "6";
        QTest::newRow("wait 0") << "wait" << "0" << "1";
        QTest::newRow("wait 31") << "wait" << "31" << "30";
        QTest::newRow("wait -1") << "wait" << "-1" << "30";
        QTest::newRow("wait 7") << "wait" << "7" << "7";
        QTest::newRow("delay 6000") << "delay" << "6000" << "5000";
        QTest::newRow("delay -1") << "delay" << "-1" << "5000";
        QTest::newRow("delay 250") << "delay" << "250" << "250";
        // Out of range does not mean the nearest accepted value here: 0 goes to the default 6,
        // although 3 is accepted and lies nearer.
        QTest::newRow("priority 0") << "priority" << "0" << "6";
        QTest::newRow("priority 7") << "priority" << "7" << "6";
        QTest::newRow("priority 3") << "priority" << "3" << "3";
        QTest::newRow("log 1") << "log" << "1" << "1";
        QTest::newRow("log 2") << "log" << "2" << "0";
        QTest::newRow("log true") << "log" << "true" << "0";
        QTest::newRow("restart 1") << "restart" << "1" << "1";
        QTest::newRow("restart yes") << "restart" << "yes" << "0";
        QTest::newRow("tcp empty") << "tcp" << "" << "1";
        // 259 - 256 = 3 for the byte, and 65627 - 65536 = 91 for the 16-bit port in the next row.
        QTest::newRow("Density low byte") << "Density" << "259" << "3";
        QTest::newRow("udp 16 bits") << "udp" << "65627" << "91";
        QTest::newRow("ups as stored") << "ups" << "512" << "512";
        // QSettings splits unquoted commas into a list, while the quoted form in the next row
        // arrives as one string. Both have to end as the same two versions, with empty parts
        // dropped.
        QTest::newRow("KivoVer commas") << "KivoVer" << ",6.1,,6.2," << "6.1|6.2";
        QTest::newRow("KivoVer quoted") << "KivoVer" << "\"6.1,6.2\"" << "6.1|6.2";
        QTest::newRow("Time h:mm") << "Time" << "7:30" << "07:30:00";
        QTest::newRow("Time seconds") << "Time" << "07:30:15" << "07:30:15";
        QTest::newRow("Time garbage keeps default") << "Time" << "soon" << "23:59:00";
        // Twelve hex digits are six bytes. The comparison goes through toHex(), which writes lower
        // case, so the mixed case of the file comes back as 00a1b2c3d4e5. Six digits or a non-hex
        // letter leave the key empty.
        QTest::newRow("psk valid") << "psk" << "00a1B2c3d4e5" << "00a1b2c3d4e5";
        QTest::newRow("psk short") << "psk" << "00a1b2" << "";
        QTest::newRow("psk not hex") << "psk" << "00a1b2c3d4zz" << "";
        QTest::newRow("tcpPort") << "tcpPort" << "1099" << "1099";
        QTest::newRow("RequestBoundSecs 5") << "RequestBoundSecs" << "5" << "5";
        QTest::newRow("RequestBoundSecs 0 keeps default") << "RequestBoundSecs" << "0" << "60";
        QTest::newRow("RequestBoundSecs word keeps default") << "RequestBoundSecs" << "soon" << "60";
        QTest::newRow("ProxyHost without type") << "ProxyHost" << "proxy.lan" << "";
    }

    void keyRules()
    {
        QFETCH(QString, key);
        QFETCH(QString, fileValue);
        QFETCH(QString, expected);
        writeIni("[General]\n" + key.toUtf8() + "=" + fileValue.toUtf8() + "\n");
        // ignoreMessage() also demands the message: a row that falls back without its warning
        // fails. The conditions pick rows by their expected value, so a new row that validly
        // yields 23:59:00, an empty psk or 60 would fail for lack of a warning.
        if (key == QLatin1String("Time") && expected == QLatin1String("23:59:00"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("daily time"));
        if (key == QLatin1String("psk") && expected.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("psk"));
        if (key == QLatin1String("RequestBoundSecs") && expected == QLatin1String("60"))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("RequestBoundSecs"));
        Settings settings;
        settings.load();
        // A key with no branch below leaves this empty, so a new key in the table needs its branch
        // here too. Switches go through QString::number() as 0 or 1.
        QString actual;
        if (key == QLatin1String("FS"))
            actual = QString::number(settings.fontSize);
        else if (key == QLatin1String("wait"))
            actual = QString::number(settings.relayWait);
        else if (key == QLatin1String("delay"))
            actual = QString::number(settings.requestDelay);
        else if (key == QLatin1String("priority"))
            actual = QString::number(settings.threadPriority);
        else if (key == QLatin1String("log"))
            actual = QString::number(settings.verboseLog);
        else if (key == QLatin1String("restart"))
            actual = QString::number(settings.restart);
        else if (key == QLatin1String("tcp"))
            actual = QString::number(settings.tcpMode);
        else if (key == QLatin1String("Density"))
            actual = QString::number(settings.density);
        else if (key == QLatin1String("udp"))
            actual = QString::number(settings.udpPort);
        else if (key == QLatin1String("ups"))
            actual = QString::number(settings.udpChunkSize);
        else if (key == QLatin1String("KivoVer"))
            actual = settings.kivoVersions.join('|');
        else if (key == QLatin1String("Time"))
            actual = settings.dailyTime.toString(QStringLiteral("HH:mm:ss"));
        else if (key == QLatin1String("psk"))
            actual = QString::fromLatin1(settings.psk.toHex());
        else if (key == QLatin1String("tcpPort"))
            actual = QString::number(settings.tcpPort);
        else if (key == QLatin1String("ProxyHost"))
            actual = settings.proxyHost;
        else if (key == QLatin1String("RequestBoundSecs"))
            actual = QString::number(settings.requestBoundSecs);
        QCOMPARE(actual, expected);
    }

    // Qt's own notation, as a settings writer stores a time.
    void timeInQtNotation()
    {
        // QSettings stores a QTime in its binary @Variant form, not as hh:mm text. The byte check
        // proves that the file really holds that form before load() has to understand it.
        QVERIFY(Settings::writeValue(QStringLiteral("Time"), QTime(6, 15)));
        QVERIFY(iniBytes().contains("@Variant("));
        Settings settings;
        settings.load();
        QCOMPARE(settings.dailyTime, QTime(6, 15));
    }

    void proxyReadWithType()
    {
        // The quotes keep the blanks around the password, which QSettings would trim from a bare
        // value. Port 70000 does not fit 16 bits and reads as 70000 - 65536 = 4464.
        writeIni("[General]\nProxyType=3\nProxyHost=proxy.lan\nProxyPort=70000\nProxyLogin=op\n"
                 "ProxyPwd=\" clear pw \"\n");
        Settings settings;
        settings.load();
        QCOMPARE(settings.proxyType, 3);
        QCOMPARE(settings.proxyHost, QStringLiteral("proxy.lan"));
        QCOMPARE(settings.proxyPort, quint16(70000 & 0xffff));
        QCOMPARE(settings.proxyLogin, QStringLiteral("op"));
        // A hand-written clear password reads, blanks included.
        QCOMPARE(settings.proxyPassword, QStringLiteral(" clear pw "));
    }

    // The probe reads a file the way the manager does.
    void probeDumpsClampedValues()
    {
        writeIni("[General]\nFS=262\nwait=0\ndelay=6000\npriority=7\nKivoVer=\",6.1,,6.2,\"\n");
        const QMap<QString, QString> values = dump(dir->path());
        QCOMPARE(values.value("FS"), QStringLiteral("6"));
        QCOMPARE(values.value("wait"), QStringLiteral("1"));
        QCOMPARE(values.value("delay"), QStringLiteral("5000"));
        QCOMPARE(values.value("priority"), QStringLiteral("6"));
        QCOMPARE(values.value("KivoVer"), QStringLiteral("6.1,6.2"));
        QCOMPARE(values.value("KivoVer.count"), QStringLiteral("2"));
    }

    void saveOptionsJoinsVersions()
    {
        writeIni("[General]\nKivoVer=,6.1,,6.2,\nwait=0\n");
        Settings settings;
        settings.load();
        settings.verboseLog = true;
        QVERIFY(settings.saveOptions());
        QSettings file(iniPath(), QSettings::IniFormat);
        QCOMPARE(file.value("KivoVer").toString(), QStringLiteral("6.1,6.2"));
        QCOMPARE(file.value("wait").toInt(), 1);
        // Switches are stored as 1 and 0. Stored as true, the option would read back as off, as
        // the "log true" row of keyRules_data() shows.
        QCOMPARE(file.value("log").toInt(), 1);
        QCOMPARE(file.value("restart").toInt(), 0);
        QCOMPARE(file.value("priority").toInt(), 6);
        QCOMPARE(file.value("emailEncoding").toInt(), 1);
    }

    // Copying takes the options but not the two lists or iconWidth, and assignment leaves those of
    // the target alone. A copy can therefore be changed and assigned back without emptying the
    // lists of the original. A member added to Settings has to be put on one side of this rule in
    // both operations.
    void copyKeepsTargetLists()
    {
        Settings main;
        fileStorage storage;
        storage.n = QStringLiteral("disk");
        main.storages << storage;
        main.emailAccounts << emailAccount();
        main.iconWidth = 22;

        Settings copy(main);
        QVERIFY(copy.storages.isEmpty());
        QVERIFY(copy.emailAccounts.isEmpty());
        QCOMPARE(copy.iconWidth, -1);
        copy.relayWait = 17;
        copy.kivoVersions = QStringList{QStringLiteral("6.3")};

        main = copy;
        QCOMPARE(main.relayWait, quint8(17));
        QCOMPARE(main.kivoVersions, QStringList{QStringLiteral("6.3")});
        QCOMPARE(main.storages.size(), 1);
        QCOMPARE(main.emailAccounts.size(), 1);
        QCOMPARE(main.iconWidth, 22);
    }

    void storagesRoundTrip()
    {
        fileStorage a;
        a.n = QStringLiteral("Cloud <main> & \"co\"");
        a.t = 2;
        a.l = QStringLiteral("user@example.org");
        a.p = QStringLiteral("  pass with blanks  ");
        a.d = QStringLiteral("/work");
        a.fh = QStringLiteral("dav.example.org");
        a.fp = 8443;
        fileStorage b;
        b.n = QStringLiteral("ftp");
        QVERIFY(Settings::writeValue(QStringLiteral("SF"), Settings::storagesToValue({a, b})));
        QVERIFY(!iniBytes().contains("pass with blanks"));
        // The stored value is compressed, so a search of the raw file would miss clear text inside
        // it. Uncompressing first makes this the check that counts.
        QVERIFY(!qUncompress(QSettings(iniPath(), QSettings::IniFormat).value("SF").toByteArray())
                     .contains("pass with blanks"));

        Settings settings;
        settings.readStorages();
        QCOMPARE(settings.storages.size(), 2);
        QVERIFY(settings.storages.at(0) == a);
        QVERIFY(settings.storages.at(1) == b);
    }

    void storagesFromHandWrittenXml_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("expected");
        // The first element has no d attribute and is dropped alone; the one after it is still
        // read. In the second row the element names do not matter, t="z" gives 0 and fp="65557"
        // gives 65557 - 65536 = 21.
        QTest::newRow("missing d skipped")
            << QByteArray("<r><st n=\"a\" t=\"2\" l=\"x\" p=\"y\"/><st n=\"b\" t=\"2\" l=\"x\" p=\"y\" d=\"/\"/></r>")
            << "b:2:y::0";
        QTest::newRow("any names, clear password")
            << QByteArray("<root><item n=\"c\" t=\"z\" l=\"\" p=\"p\" d=\"\" fh=\"h\" fp=\"65557\"/></root>")
            << "c:0:p:h:21";
        // The length is passed by hand because a QByteArray made from the bare pointer would stop
        // at the zero byte. The -1 leaves out the literal's own terminator.
        static const char withZero[] = "<r><st n=\"d\" t=\"1\" l=\"\" p=\"\" d=\"\"/></r>\0garbage";
        QTest::newRow("zero byte ends the text")
            << QByteArray(withZero, int(sizeof(withZero)) - 1) << "d:1:::0";
        QTest::newRow("not xml") << QByteArray("<r><st") << "";
    }

    void storagesFromHandWrittenXml()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, expected);
        QStringList got;
        // qCompress() produces the form in which the list is stored, so the XML takes the same
        // path as a value from the file. The text built is n:t:p:fh:fp; l and d are left out, so a
        // row cannot check them.
        for (const fileStorage &s : Settings::storagesFromValue(qCompress(xml)))
            got << QStringLiteral("%1:%2:%3:%4:%5").arg(s.n).arg(s.t).arg(s.p, s.fh).arg(s.fp);
        QCOMPARE(got.join(','), expected);
    }

    // Values that qUncompress() cannot open. Its format starts with four bytes of uncompressed
    // size: the rows stop short of them, claim far more than follows, or put bytes after them that
    // are no zlib stream.
    void damagedListsAreEmpty_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short") << QByteArray("\x00\x01", 2);
        QTest::newRow("huge size header") << QByteArray("\x7f\xff\xff\xff\x78\x9c\x03\x00", 8);
        QTest::newRow("not zlib") << QByteArray("\x00\x00\x00\x10garbagegarbage", 18);
    }

    void damagedListsAreEmpty()
    {
        QFETCH(QByteArray, value);
        QVERIFY(Settings::storagesFromValue(value).isEmpty());
        QVERIFY(Settings::emailAccountsFromValue(value).isEmpty());
    }

    void accountPasswordProtected()
    {
        emailAccount account;
        account.email = QStringLiteral("sender@example.org");
        account.sender = QStringLiteral("Office");
        account.smtp = QStringLiteral("smtp.example.org");
        account.enc = 2;
        account.p = QStringLiteral("s3cret");
        account.port = 587;
        QVERIFY(Settings::writeValue(QStringLiteral("EA"), Settings::emailAccountsToValue({account})));

        // Neither in the file nor inside the compressed value.
        QVERIFY(!iniBytes().contains("s3cret"));
        QSettings file(iniPath(), QSettings::IniFormat);
        // The JSON is uncompressed before the search, for the same reason as in
        // storagesRoundTrip(). The KPROT1: prefix marks a protected value;
        // accountClearPasswordReads() shows that text without it is taken as it stands.
        const QByteArray json = qUncompress(file.value(QStringLiteral("EA")).toByteArray());
        QVERIFY(json.startsWith("{\"EE\":[{\"email\":"));
        QVERIFY(!json.contains("s3cret"));
        QVERIFY(json.contains("\"p\":\"KPROT1:"));

        Settings settings;
        settings.readEmailAccounts();
        QCOMPARE(settings.emailAccounts.size(), 1);
        QVERIFY(settings.emailAccounts.first() == account);
    }

    void accountClearPasswordReads()
    {
        const QByteArray json =
            "{\"EE\":[{\"email\":\"a@b.c\",\"p\":\"p\",\"port\":70000},{\"email\":\"x@y.z\"}]}";
        QVERIFY(Settings::writeValue(QStringLiteral("EA"), qCompress(json)));
        Settings settings;
        settings.readEmailAccounts();
        QCOMPARE(settings.emailAccounts.size(), 2);
        QCOMPARE(settings.emailAccounts.at(0).p, QStringLiteral("p"));
        QCOMPARE(settings.emailAccounts.at(0).port, quint16(70000 & 0xffff));
        QCOMPARE(settings.emailAccounts.at(1).p, QString());
        QCOMPARE(settings.emailAccounts.at(1).enc, 0);
    }

    void probeAddsAccount()
    {
        QProcess process;
        process.start(probe(), {QStringLiteral("add-account"), dir->path(), QStringLiteral("op@example.org"),
                                QStringLiteral("s3cret"), QStringLiteral("--server"), QStringLiteral("smtp.example.org"),
                                QStringLiteral("--port"), QStringLiteral("465")});
        QVERIFY(ProcessWait::ended(process, 30000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!iniBytes().contains("s3cret"));
        const QMap<QString, QString> values = dump(dir->path());
        QCOMPARE(values.value("EA.count"), QStringLiteral("1"));
        // The dump gives a SHA-256 digest in place of the password. A match proves that the second
        // process recovered the exact text, without the text showing up in the output.
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash("s3cret", QCryptographicHash::Sha256).toHex());
        QVERIFY2(values.value("EA.0").endsWith("p:sha256:" + digest), qPrintable(values.value("EA.0")));
        QVERIFY(!values.value("EA.0").contains("s3cret"));
    }

    // A new account needs its server and port: without them it could never
    // send, so nothing is written; a stored account of the address supplies
    // what the call leaves out.
    void probeAccountNeedsServer_data()
    {
        // stored holds the options of a first add-account call, and an empty list means that no
        // account exists beforehand. Exit code 2 is a refusal, unlike the 1 that
        // failedWriteReported() expects for a failed write.
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("smtp");
        const QStringList full{"--server", "smtp.example.org", "--port", "587"};
        QTest::newRow("new, no server, no port") << QStringList() << QStringList() << 2 << QString();
        QTest::newRow("new, no port") << QStringList() << QStringList{"--server", "smtp.example.org"} << 2 << QString();
        QTest::newRow("new, no server") << QStringList() << QStringList{"--port", "587"} << 2 << QString();
        QTest::newRow("new, empty server") << QStringList() << QStringList{"--server", " ", "--port", "587"} << 2
                                           << QString();
        QTest::newRow("new, both") << QStringList() << full << 0 << "smtp.example.org";
        QTest::newRow("stored account supplies them") << full << QStringList() << 0 << "smtp.example.org";
        QTest::newRow("stored account, new server") << full << QStringList{"--server", "mx.example.org"} << 0
                                                    << "mx.example.org";
    }

    void probeAccountNeedsServer()
    {
        QFETCH(QStringList, stored);
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, smtp);
        // Returns -1 on a timeout because the bare return inside QVERIFY would not compile in a
        // lambda that returns int. No row expects -1, so the comparison at the call fails.
        const auto run = [&](const QStringList &extra, QByteArray *err) {
            QProcess process;
            process.start(probe(), QStringList{QStringLiteral("add-account"), dir->path(),
                                               QStringLiteral("op@example.org"), QStringLiteral("pw")}
                                       + extra);
            if (!ProcessWait::ended(process, 30000))
                return -1;
            *err = process.readAllStandardError();
            return process.exitCode();
        };
        QByteArray err;
        if (!stored.isEmpty())
            QCOMPARE(run(stored, &err), 0);
        const QByteArray before = iniBytes();
        QCOMPARE(run(options, &err), exitCode);
        if (exitCode == 2)
            QCOMPARE(iniBytes(), before);
        const QMap<QString, QString> values = dump(dir->path());
        if (exitCode == 2) {
            QVERIFY2(err.contains("needs --server HOST and --port N"), err.constData());
            QVERIFY(!values.contains(QStringLiteral("EA.0")));
        } else {
            // The count stays at 1 when an account was stored first: the second call changes that
            // entry and does not add one.
            QCOMPARE(values.value("EA.count"), QStringLiteral("1"));
            QVERIFY2(values.value("EA.0").contains(" smtp:" + smtp + " ") && values.value("EA.0").contains(" port:587 "),
                     qPrintable(values.value("EA.0")));
        }
    }

    // A settings file that cannot be written (here a folder in its place,
    // which stops root too) is reported, never taken for success.
    void failedWriteReported()
    {
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Kivo6_1.ini")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error writing to configuration file"));
        QVERIFY(!Settings::writeValue(QStringLiteral("MGeometry"), QByteArray("xyz")));

        // One ignoreMessage() covers one message, so it is set again for the warning from load(),
        // which fails when it tries to add the language.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error writing to configuration file"));
        Settings settings;
        QVERIFY(!settings.load());
        QCOMPARE(settings.lang, QStringLiteral("ru"));

        QProcess process;
        process.start(probe(), {QStringLiteral("add-account"), dir->path(), QStringLiteral("op@example.org"),
                                QStringLiteral("pw"), QStringLiteral("--server"), QStringLiteral("smtp.example.org"),
                                QStringLiteral("--port"), QStringLiteral("465")});
        QVERIFY(ProcessWait::ended(process, 30000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(process.readAllStandardError().contains("Error writing to configuration file"));
    }

    // A file that QSettings cannot read is never written over: the start
    // and every later write leave it byte for byte, and the values are the
    // defaults rather than what could be picked out of it.
    void unreadableFileKept()
    {
        // The two lines before the broken section would be readable by themselves. They differ
        // from the defaults, so the checks below notice if either is used.
        QByteArray garbage = "log=1\nLg=en\n[Broken section\n";
        // Fills up to 3000 bytes with a repeatable pattern: 7, 138, 13 and so on. As 131 is odd,
        // 256 steps in a row pass through all 256 byte values, zero and line ends included.
        for (int i = 0; garbage.size() < 3000; ++i)
            garbage.append(char((i * 131 + 7) % 256));
        writeIni(garbage);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("configuration file cannot be read"));
        Settings settings;
        // An unreadable file is no failed load: the result is true, and fileUnreadable() carries
        // the news. writeValue() returns true as well although the file stays untouched, so its
        // result does not say that the value was stored.
        QVERIFY(settings.load());
        QVERIFY(Settings::fileUnreadable());
        QCOMPARE(settings.lang, QStringLiteral("ru"));
        QVERIFY(!settings.verboseLog);
        QVERIFY(Settings::writeValue(QStringLiteral("MGeometry"), QByteArray("xyz")));
        settings.saveOptions();
        QCOMPARE(iniBytes(), garbage);

        // A readable file is written again on the next start.
        writeIni("log=1\n");
        // The key stands before any section header, which QSettings reads as General. This load()
        // ends the unreadable state, takes log=1 and adds the language again.
        QVERIFY(settings.load());
        QVERIFY(!Settings::fileUnreadable());
        QVERIFY(settings.verboseLog);
        QVERIFY(iniBytes().contains("Lg=ru"));
    }

    void autostartEntry()
    {
        Settings settings;
        settings.load();
        QVERIFY(!settings.autostart);
        settings.autostart = true;
        QVERIFY(settings.saveOptions());
        const QString entry = home.filePath(QStringLiteral("config/autostart/KivoManager_startup.desktop"));
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8()));
        file.close();

        // A second object, so the state must come from disk and not from the object that saved it.
        Settings reread;
        reread.load();
        QVERIFY(reread.autostart);
        reread.autostart = false;
        QVERIFY(reread.saveOptions());
        QVERIFY(!QFile::exists(entry));
    }

    // A protected value this user's key does not open reads as an empty
    // password (and is reported), never as the protected text.
    void foreignProtectedPasswordReadsEmpty()
    {
        // The value carries the KPROT1: prefix but was not made with the key of this test. The
        // prefix decides: the text is not taken as a clear password, a warning is given, and the
        // account itself stays in the list.
        const QByteArray json = "{\"EE\":[{\"email\":\"a@b.c\",\"p\":\"KPROT1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"}]}";
        QVERIFY(Settings::writeValue(QStringLiteral("EA"), qCompress(json)));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be opened"));
        Settings settings;
        settings.readEmailAccounts();
        QCOMPARE(settings.emailAccounts.size(), 1);
        QCOMPARE(settings.emailAccounts.first().p, QString());
    }

    void styleSheetPlaceholders()
    {
        const QString sheet = fillStyleSheet(QStringLiteral("Segoe UI Semilight"), 9,
                                             QStringLiteral("#b0c4de"), 16, 3,
                                             QStringLiteral("#d7e1ee"), QStringLiteral("#d7e1ee"));
        QVERIFY(!sheet.contains(QRegularExpression("%\\d")));
        QVERIFY(!sheet.contains('\n'));
        QVERIFY(sheet.startsWith("QWidget { font: 9pt \"Segoe UI Semilight\";}"));
        QVERIFY(sheet.contains("QWidget#workWidget {   background: #b0c4de;}"));
        QVERIFY(sheet.contains("QLabel[accessibleName=\"pp\"] {   font-size: 8pt;"));
        // The tail lists the filled-in values, so the arithmetic shows here. With height 16 and
        // density 3: 16 + 2 * 3 = 22, 22 + 4 = 26, 12 + 3 = 15, font size 9 - 1 = 8, and 22 + 3 =
        // 25. The density 0 tail below fits the same sums from height 20.
        QVERIFY(sheet.endsWith("QWidget#par_22_30_26_15_0_Segoe UI Semilight_9_8_3_4_5_6_7_9_0_25_0_"
                               "#d7e1ee_#d7e1ee {}"));
        // Counts the rules of the sheet, so adding or removing a rule means changing this number.
        QCOMPARE(sheet.count(QLatin1Char('}')), 129);

        // Density 0: %2 is the font height; a value is never read as a placeholder.
        const QString odd = fillStyleSheet(QStringLiteral("Font%3"), 10, QStringLiteral("%1"), 20, 0,
                                           QStringLiteral("#000000"), QStringLiteral("#111111"));
        QVERIFY(odd.startsWith("QWidget { font: 10pt \"Font%3\";}"));
        QVERIFY(odd.contains("QWidget#workWidget {   background: %1;}"));
        QVERIFY(odd.endsWith("QWidget#par_20_30_24_12_0_Font%3_10_9_0_1_2_3_4_6_0_23_0_#000000_#111111 {}"));
    }

    // The mixed colour is halfway to white, rounded down: for b0c4de, (176 + 255) / 2 = 215 = d7,
    // (196 + 255) / 2 = 225 = e1 and (222 + 255) / 2 = 238 = ee. An unknown name counts as black,
    // so its parts become 127 = 7f.
    void styleSheetMixedColour_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("mixed");
        QTest::newRow("default") << "#b0c4de" << "#d7e1ee";
        QTest::newRow("unknown name") << "no-such-colour" << "#7f7f7f";
        QTest::newRow("named") << "red" << "#ff7f7f";
    }

    void styleSheetMixedColour()
    {
        QFETCH(QString, color);
        QFETCH(QString, mixed);
        Settings settings;
        settings.color = color;
        settings.fontHeight = 16;
        const QString sheet = Settings::styleSheet(settings);
        // The background keeps the colour as it was typed, even an unknown name; the mixed colour
        // is what goes through the calculation.
        QVERIFY(sheet.contains("QWidget#workWidget {   background: " + color + ";}"));
        QVERIFY(sheet.endsWith(mixed + "_" + mixed + " {}"));
    }
};

QTEST_MAIN(tst_settings)
#include "tst_settings.moc"
