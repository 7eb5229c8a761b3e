// The tools as an operator meets them from a shell: what --help and wrong
// arguments do, that a look creates nothing, and the exit codes of a check
// run and of a client session with a refused request.
#include "HostProcess.h"
#include "ProcessWait.h"
#include "ServingHarness.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// code stays -1 when a run gave no exit code of its own, because it timed out or crashed. No test
// expects -1, so such a run fails its check instead of passing for an ordinary refusal.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Runs one program from KIVO_BIN_DIR with workDir as its current folder, waits for the end and
// keeps the two output streams apart, because the tests check which of them a message went to.
Run tool(const QString &program, const QStringList &args, const QString &workDir)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets a tool that needs Qt's GUI start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // LC_ALL overrides the other locale variables, so the output does not depend on the machine's
    // language; it is read as UTF-8 below.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workDir);
    process.start(QStringLiteral(KIVO_BIN_DIR "/") + program, args);
    Run run;
    // kill() only sends the signal, so a second, short wait follows it. The returned Run then has
    // code -1 and both texts empty, even if the tool had printed something.
    if (!ProcessWait::ended(process, 120000)) {
        process.kill();
        ProcessWait::ended(process, 10000);
        return run;
    }
    // exitCode() means nothing after a crash, so exitStatus() is asked first.
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class tst_tools : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a test with its table by name: the slot ending in _data fills the rows, and the
    // slot without the ending runs once for each.
    void helpAndBadArguments_data();
    void helpAndBadArguments();
    void onceFailsWhenAProjectDidNotLoad_data();
    void onceFailsWhenAProjectDidNotLoad();
    void garbageManagerSettingsAreKept();
    void sessionPrintsEveryReplyAndFailsOnARefusal();
    void sessionsOnOneAddressHavePortsOfTheirOwn();
    void stoppedBenchmarkLeavesNothing();
};

// The text column is searched for as a part of the output, so a row holds just the telling words
// and the rest of a message may change freely.
void tst_tools::helpAndBadArguments_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // Where the text must be: "out" or "err".
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QString>("text");

    QTest::newRow("client help") << "kivo-client" << QStringList{"--help"} << 0 << "out" << "session";
    // Makes four rows: for "dtls" the row is "client dtls help" and the text must contain "Usage:
    // kivo-client dtls [options]".
    for (const char *command : {"session", "tcp", "dtls", "file"}) {
        QTest::addRow("client %s help", command) << "kivo-client" << QStringList{command, "--help"} << 0 << "out"
                                                 << QStringLiteral("Usage: kivo-client %1 [options]").arg(command);
    }
    // The command is misspelled on purpose, and the message has to repeat it as it was typed.
    QTest::newRow("client unknown command") << "kivo-client" << QStringList{"sesion"} << 2 << "err"
                                            << "unknown command: sesion";
    QTest::newRow("client unknown option") << "kivo-client" << QStringList{"session", "--nope"} << 2 << "err"
                                           << "Unknown option 'nope'";
    // Refused before any connection: nothing listens on the port.
    QTest::newRow("client bad request") << "kivo-client"
                                        << QStringList{"session", "--transport", "tcp", "--port", "1", "--request",
                                                       "abc"}
                                        << 2 << "err" << "--request takes CODE:PAYLOAD";
    // Here the CODE:PAYLOAD form is right and only the number is out of range, unlike "abc" above,
    // which has no colon at all.
    QTest::newRow("client request code too big")
        << "kivo-client" << QStringList{"session", "--transport", "tcp", "--port", "1", "--request", "300:x"} << 2
        << "err" << "CODE 0 to 127";

    QTest::newRow("probe help") << "kivo-probe" << QStringList{"--help"} << 0 << "out" << "usage: kivo-probe";
    QTest::newRow("probe command help") << "kivo-probe" << QStringList{"sql", "--help"} << 0 << "out"
                                        << "usage: kivo-probe sql DBFILE STATEMENT";
    QTest::newRow("probe unknown command") << "kivo-probe" << QStringList{"nope"} << 2 << "err"
                                           << "unknown command nope";
    // The name is relative, so it is looked for in the fresh work folder and cannot exist. If the
    // tool created the file by opening it, the check for leftovers in helpAndBadArguments() would
    // fail.
    QTest::newRow("probe sql missing file") << "kivo-probe" << QStringList{"sql", "missing.kdb", "select 1"} << 2
                                            << "err" << "no database file missing.kdb";
    // Exit 1 rather than 2: the command line was well formed and the evaluation itself gave
    // nothing.
    QTest::newRow("probe eval no value") << "kivo-probe" << QStringList{"eval", "2+"} << 1 << "err" << "no value";
    QTest::newRow("probe eval malformed") << "kivo-probe" << QStringList{"eval", "[1]+2"} << 1 << "err"
                                          << "error flag set";

    QTest::newRow("icons help") << "kivo-icons" << QStringList{"--help"} << 0 << "out" << "usage: kivo-icons DIR";
    QTest::newRow("icons option") << "kivo-icons" << QStringList{"--hlep"} << 2 << "err"
                                  << "unknown option --hlep";
    // The same usage text as in "icons help", but nobody asked for it: it goes to standard error
    // with exit 2, while a requested help goes to standard output with exit 0.
    QTest::newRow("icons no folder") << "kivo-icons" << QStringList{} << 2 << "err" << "usage: kivo-icons DIR";

    QTest::newRow("host help") << "kivo-host" << QStringList{"--help"} << 0 << "out" << "--once";
    QTest::newRow("host unknown option") << "kivo-host" << QStringList{"--nope", "."} << 2 << "err"
                                         << "Unknown option 'nope'";
    QTest::newRow("host no folder") << "kivo-host" << QStringList{} << 2 << "err" << "usage: kivo-host DIR";
    // Of the names used in these rows, helpAndBadArguments() makes just "empty"; "missing" and
    // "app" are not there when the tool starts.
    QTest::newRow("host missing folder") << "kivo-host" << QStringList{"missing"} << 2 << "err" << "no folder";

    // The manager's help starts no window and asks no running manager.
    QTest::newRow("manager help") << "kivo-manager" << QStringList{"--help"} << 0 << "out"
                                  << "usage: kivo-manager [second]";

    // Every value is checked before any work, named, with exit 2; a tool
    // writes nothing into a folder before it is checked.
    struct Bad {
        // Holds what differs between the rows that share exit code 2 and standard error; the loop
        // below adds those two.
        const char *row;
        const char *program;
        QStringList args;
        const char *text;
    };
    // The folder "app" does not exist, which shows the order of the checks. With {"app"} alone
    // kivo-bench-login reports "no project Open in", but with {"app", "--requests", "abc"} it must
    // name the bad value, so values are looked at before the folder.
    const QList<Bad> bad = {
        {"backup size text", "kivo-bench-backup", {"--size", "abc"}, "--size takes a whole number from 1 to 4000"},
        {"backup size negative", "kivo-bench-backup", {"--size", "-1"}, "--size takes a whole number"},
        {"backup unknown option", "kivo-bench-backup", {"--nope"}, "Unknown option 'nope'"},
        {"reports customers text", "kivo-bench-reports", {"--customers", "abc"}, "--customers takes a whole number"},
        {"reports orders negative", "kivo-bench-reports", {"--orders", "-5"}, "--orders takes a whole number"},
        {"engine runs text", "kivo-bench-engine", {"--runs", "abc", "app"}, "--runs takes a whole number"},
        {"engine no project", "kivo-bench-engine", {"app"}, "no project Demo in"},
        {"login requests text", "kivo-bench-login", {"app", "--requests", "abc"}, "--requests takes a whole number"},
        {"login clients too many", "kivo-bench-login", {"app", "--clients", "999"}, "--clients takes a whole number from 1 to 254"},
        {"login transport", "kivo-bench-login", {"app", "--transport", "xyz"}, "--transport takes dtls or tcp"},
        {"login no project", "kivo-bench-login", {"app"}, "no project Open in"},
        {"soak minutes text", "kivo-bench-soak", {"app", "--minutes", "abc"}, "--minutes takes a number"},
        {"soak transport", "kivo-bench-soak", {"app", "--transport", "xyz"}, "--transport takes tcp or dtls"},
        {"soak no folder", "kivo-bench-soak", {"app"}, "no project Open in"},
        {"pictures runs text", "kivo-bench-pictures", {"--runs", "abc"}, "--runs takes a whole number"},
        {"pictures quality", "kivo-bench-pictures", {"--quality", "0"}, "--quality takes a whole number from 1 to 100"},
        {"attack addresses", "kivo-attack", {"--addresses", "999"}, "--addresses takes a whole number from 1 to 249"},
        {"attack seconds negative", "kivo-attack", {"--seconds", "-1"}, "--seconds takes a whole number"},
        {"attack peers text", "kivo-attack", {"--peers", "abc"}, "--peers takes a whole number"},
        {"host ceiling text", "kivo-host", {"--host-ceiling", "abc", "empty"}, "--host-ceiling wants"},
        {"host associations text", "kivo-host", {"--host-associations", "abc", "empty"}, "--host-associations wants"},
        {"host sessions zero", "kivo-host", {"--host-sessions", "0", "empty"}, "--host-sessions wants"},
        {"host guard entries text", "kivo-host", {"--host-guard-entries", "x", "empty"}, "--host-guard-entries wants"},
        {"host timeouts text", "kivo-host", {"--file-timeouts", "x", "empty"}, "--file-timeouts wants"},
        {"host empty folder", "kivo-host", {"empty", "--once"}, "no projects in"},
        {"demo records text", "kivo-demo", {"app", "--records", "abc"}, "--records takes a number"},
        {"demo unknown option", "kivo-demo", {"--nope", "app"}, "Unknown option 'nope'"},
        {"relay unknown option", "kivo-relay", {"--nope"}, "Unknown option 'nope'"},
        {"probe alone", "kivo-probe", {}, "usage: kivo-probe"},
        {"probe extract missing archive", "kivo-probe", {"extract", "missing.kbase", "empty"}, "no archive"},
        {"probe settings missing folder", "kivo-probe", {"settings-dump", "missing"}, "no such folder"},
        {"client alone", "kivo-client", {}, "usage"},
        {"client port text", "kivo-client", {"session", "--transport", "tcp", "--port", "abc"},
         "--port takes a number from 1 to 65535, not \"abc\""},
        {"client wait text", "kivo-client", {"session", "--transport", "tcp", "--port", "1", "--wait", "x"}, "--wait takes"},
        {"client chunk size text", "kivo-client", {"dtls", "--port", "1", "--code", "4", "--psk", "00112233aabb", "--chunk-size", "abc"},
         "--chunk-size must be a number"},
        {"client file expect text", "kivo-client", {"file", "--port", "1", "--expect", "x"}, "--expect must be a number"},
    };
    for (const Bad &b : bad)
        QTest::newRow(b.row) << b.program << b.args << 2 << "err" << b.text;
    // A look writes nothing.
    QTest::newRow("probe settings-dump writes nothing")
        << "kivo-probe" << QStringList{"settings-dump", "empty"} << 0 << "out" << "Lg=ru";
}

// A row passes when three things hold: the exit code, the text in the right stream, and a work
// folder that looks as it did before the run.
void tst_tools::helpAndBadArguments()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stream);
    QFETCH(QString, text);
    // An empty folder "empty" beside the tool, for the rows that name one.
    QTemporaryDir work;
    // Used twice: its one name is created here, and the whole list is what must be left at the
    // end.
    const QStringList folders{QStringLiteral("empty")};
    QVERIFY(QDir(work.path()).mkdir(folders.first()));
    const Run run = tool(program, args, work.path());
    // Goes into each failure message. The two outputs are filled in by a single arg() call, so a
    // "%3" that a tool happens to print is not taken for a placeholder.
    const QString what = QStringLiteral("exit %1\nout: %2\nerr: %3").arg(run.code).arg(run.out, run.err);
    QVERIFY2(run.code == exitCode, qPrintable(what));
    // Just the named stream is searched, so an error text printed to standard output fails the
    // row.
    QVERIFY2((stream == QLatin1String("out") ? run.out : run.err).contains(text), qPrintable(what));
    // Asking or erring creates nothing where the tool ran, nor in the
    // folders it was given.
    QStringList left;
    // Hidden entries and subfolders count too: a file x written into the given folder would give
    // "empty" and "empty/x" instead of "empty".
    QDirIterator it(work.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << QDir(work.path()).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting keeps the comparison and the message stable.
    left.sort();
    // Equality works both ways: a tool that removed the folder "empty" would fail here as well.
    QVERIFY2(left == folders, qPrintable(left.join(' ') + '\n' + what));
}

void tst_tools::onceFailsWhenAProjectDidNotLoad_data()
{
    QTest::addColumn<QByteArray>("openSettings");
    QTest::addColumn<int>("exitCode");
    // An empty array means that the settings written by makeDemoFolder() stay as they are.
    QTest::newRow("all load") << QByteArray() << 0;
    // Random bytes the INI reader takes as keys: the project is named.
    QTest::newRow("garbage project settings") << QByteArray("\x13\xfe\x01junk\x00\x7f=\x02\n[x\x05", 14) << 1;
    // Readable text is no better than random bytes when it names no project type: the exit code is
    // the same.
    QTest::newRow("text without a project type") << QByteArray("just some words\n") << 1;
}

// The folder holds two projects, Demo and Open, and just the settings of Open are overwritten. So
// Demo shows whether one bad project holds up the other.
void tst_tools::onceFailsWhenAProjectDidNotLoad()
{
    QFETCH(QByteArray, openSettings);
    QFETCH(int, exitCode);
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    // The temporary QSettings writes its file when it is destroyed at the end of this statement,
    // before the host starts. English is set because the messages are compared in English below.
    QSettings(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat).setValue("Lg", "en");
    if (!openSettings.isEmpty()) {
        // The file object ends with this block, which closes it and puts the bytes on disk before
        // the host reads them.
        QFile ini(app.filePath(QStringLiteral("Project/Open/Kivo6_1.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(openSettings);
    }
    const Run run = tool(QStringLiteral("kivo-host"), {app.path(), QStringLiteral("--once")}, app.path());
    const QString what = QStringLiteral("exit %1\nout: %2\nerr: %3").arg(run.code).arg(run.out, run.err);
    QVERIFY2(run.code == exitCode, qPrintable(what));
    // Checked in all rows: a project that does not load must not keep Demo from loading.
    QVERIFY2(run.out.contains(QStringLiteral("loaded Demo 1")), qPrintable(what));
    if (exitCode == 0) {
        QVERIFY2(run.out.contains(QStringLiteral("loaded Open 1")), qPrintable(what));
    } else {
        // The failure is reported twice: standard output names the project and the reason, and
        // standard error carries the count for the whole run. The two parts of the monitor line
        // are searched for separately, so what stands between them does not matter.
        QVERIFY2(run.out.contains(QStringLiteral("monitor Open ")) && run.out.contains(QStringLiteral(
                     "Cannot read the project settings Kivo6_1.ini: the file is malformed")),
                 qPrintable(what));
        // One of the two projects was damaged, hence the count of 1.
        QVERIFY2(run.err.contains(QStringLiteral("1 project(s) did not load")), qPrintable(what));
    }
}

// The manager's own settings are damaged here, not those of a project. The test looks at the
// message and at the bytes left on disk; the exit code is shown on failure but not checked.
void tst_tools::garbageManagerSettingsAreKept()
{
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    const QString path = app.filePath(QStringLiteral("Kivo6_1.ini"));
    // The length is passed because the data contains zero bytes, at which a plain C string would
    // end.
    const QByteArray garbage("\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR=\x01\x02", 20);
    {
        // The inner block closes the file before the host is started on it.
        QFile ini(path);
        QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(garbage);
    }
    const Run run = tool(QStringLiteral("kivo-host"), {app.path(), QStringLiteral("--once")}, app.path());
    const QString what = QStringLiteral("exit %1\nout: %2\nerr: %3").arg(run.code).arg(run.out, run.err);
    // The full path ends the message, so the operator can tell which file is meant.
    QVERIFY2(run.err.contains(QStringLiteral("The configuration file cannot be read. It is left unchanged; default "
                                             "settings are used until the program ends: ")
                              + path),
             qPrintable(what));
    // A write that was tried and failed would also leave the bytes unchanged, so the comparison
    // below cannot tell it from a file left alone. The missing write error does.
    QVERIFY2(!run.err.contains(QStringLiteral("Error writing to configuration file")), qPrintable(what));
    QFile ini(path);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // Compared byte for byte, because a settings object that saves on its way out could rewrite
    // the file after the message was printed.
    QCOMPARE(ini.readAll(), garbage);
}

// A refused request first in a session: every reply is printed under its own
// request, the request after it still gets its answer, and the exit code says
// that something was refused.
void tst_tools::sessionPrintsEveryReplyAndFailsOnARefusal()
{
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    QSettings settings(app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
    settings.setValue("Lg", "en");
    settings.setValue("tcp", "1");
    // This object lives to the end of the test, so its values must be written out now: the host
    // reads the file when it starts on the next line.
    settings.sync();
    HostProcess host(app.path());
    // Port 0 counts as "no port"; the host's output then goes into the failure message.
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());
    // The login takes packet number 1, so the two requests are expected back as number 2 (code 40)
    // and number 3 (code 6).
    const Run run = tool(QStringLiteral("kivo-client"),
                         {"session", "--transport", "tcp", "--port", QString::number(port), "--login", "anna",
                          "--request", "40:3||;t9||;1||;1||,x", "--request", "6:3||;t3||;0||;3||:1", "--goodbye"},
                         app.path());
    // A refused login is named on standard error, not only printed as a packet.
    const quint16 demoPort = host.tcpPort(QStringLiteral("Demo"));
    // Runs against the other project while the same host is still up, so it has to come before
    // stop().
    const Run refused = tool(QStringLiteral("kivo-client"),
                             {"session", "--transport", "tcp", "--port", QString::number(demoPort), "--login", "admin",
                              "--password", "wrong"},
                             app.path());
    // Both sessions are over and their results are held in run and refused, so the host can end
    // before they are examined.
    QVERIFY(host.stop());
    // A refused login gives exit 2; a refused request inside a session that did log in gives 3,
    // checked below.
    QVERIFY2(refused.code == 2 && refused.err.contains(QStringLiteral("kivo-client session: the login was refused")),
             qPrintable(QStringLiteral("exit %1\nout: %2\nerr: %3").arg(refused.code).arg(refused.out, refused.err)));
    QString out = run.out;
    // Shortens payloads that begin with a brace, up to the end of their line. The payloads checked
    // below do not begin with one and stay whole.
    out.replace(QRegularExpression(QStringLiteral("payload=\\{[^\n]*")), QStringLiteral("payload={...}"));
    const QString what = QStringLiteral("exit %1\nout: %2\nerr: %3").arg(run.code).arg(out, run.err);
    QVERIFY2(run.code == 3, qPrintable(what));
    const QString head = QStringLiteral("sub=0 reserved=0 client=0 datagrams=1 payload=");
    // Request 40 gets two replies with the same number and code: the refusal and one with an empty
    // payload. The line break after the head keeps the second search from stopping at the refusal,
    // and in the others it fixes the whole payload.
    const int refusal = out.indexOf(QStringLiteral("number=2 code=40 ") + head + QStringLiteral("Wrong request format\n"));
    const int batch = out.indexOf(QStringLiteral("number=2 code=40 ") + head + QStringLiteral("\n"));
    const int field = out.indexOf(QStringLiteral("number=3 code=6 ") + head + QStringLiteral("||m;0||;\n"));
    // indexOf() gives -1 for text that is not found. As refusal must be at least 0 and the others
    // must follow it in order, one chain proves that all three lines exist and stand in sequence.
    QVERIFY2(refusal >= 0 && batch > refusal && field > batch, qPrintable(what));
    // A second copy would mean that the refusal was printed again under a later request.
    QCOMPARE(out.count(QStringLiteral("payload=Wrong request format")), 1);
    QVERIFY2(!out.contains(QStringLiteral("no answer")), qPrintable(what));
    QVERIFY2(run.err.contains(QStringLiteral("request 40 (packet 2) was refused")), qPrintable(what));
    // The blank after the 6 belongs to the search, so that a code merely beginning with 6 would
    // not match.
    QVERIFY2(!run.err.contains(QStringLiteral("request 6 ")), qPrintable(what));
}

// Many client sessions from one address, as the load tests open them: a
// port the system picks is each socket's own. Two sessions on one port would
// share one association at the host, each taking the other's answers.
void tst_tools::sessionsOnOneAddressHavePortsOfTheirOwn()
{
    constexpr int sessions = 600;   // within the usual 1024 files a process may hold
    // Keeps the sessions alive until the count is taken. If they were closed one by one, the
    // system could hand out a freed port again.
    std::vector<std::unique_ptr<ClientSession>> open;
    QSet<quint16> ports;
    for (int i = 0; i < sessions; ++i) {
        open.push_back(std::make_unique<ClientSession>(ClientSession::Dtls, QHostAddress::LocalHost, 9));
        // Must be set before bind(). With one address for all sessions, just the port can tell
        // them apart. The test stops at bind(), so no host has to run.
        open.back()->bindAddress = QHostAddress(QStringLiteral("127.0.0.2"));
        QString error;
        QVERIFY2(open.back()->bind(&error), qPrintable(error));
        // The set drops repeats: a single port shared by two sessions would leave 599 instead of
        // 600.
        ports.insert(open.back()->localPort());
    }
    QCOMPARE(ports.size(), sessions);
}

// A benchmark stopped by a signal ends the host it started and removes the
// folder it made in the temporary directory.
void tst_tools::stoppedBenchmarkLeavesNothing()
{
    // Passed on as TMPDIR, where Qt looks for the temporary directory on Unix. The benchmark's
    // folder then lands in a place of the test's own, which can be checked for leftovers and whose
    // path marks the host process.
    QTemporaryDir tmp;
    QProcess attack;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    attack.setProcessEnvironment(env);
    // One channel for both streams, so that readAll() in the failure message below shows
    // everything.
    attack.setProcessChannelMode(QProcess::MergedChannels);
    // Sixty seconds leave time to send the signal while the run is under way; one address and one
    // peer keep the load small.
    attack.start(QStringLiteral(KIVO_BIN_DIR "/kivo-attack"), {"--seconds", "60", "--addresses", "1", "--peers", "1"});
    QVERIFY(attack.waitForStarted(60000));
    // A failed QVERIFY returns from the test at once, and this guard then ends the benchmark.
    // After a normal end the state is NotRunning and it does nothing.
    const auto guard = qScopeGuard([&] {
        if (attack.state() != QProcess::NotRunning) {
            attack.kill();
            ProcessWait::ended(attack, 10000);
        }
    });
    // Its host serves from the folder: the attack is under way.
    const auto hostRuns = [&] {
        // Entries of /proc that are not processes need no filter: they have no cmdline file to
        // open and are passed over.
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &pid : pids) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // A process counts when its command line contains the temporary path. The benchmark's
            // own number is left out, so what is found is another process working on that folder.
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(tmp.path().toUtf8())
                && pid.toLongLong() != attack.processId())
                return true;
        }
        return false;
    };
    // The second condition ends the wait as soon as the benchmark dies early, instead of sitting
    // out the two minutes; the next check tells the two cases apart.
    QVERIFY2(QTest::qWaitFor([&] { return hostRuns() || attack.state() == QProcess::NotRunning; }, 120000),
             attack.readAll().constData());
    QVERIFY(attack.state() == QProcess::Running);
    ::kill(pid_t(attack.processId()), SIGTERM);
    QVERIFY(ProcessWait::ended(attack, 60000));
    // The number a shell reports for a program ended by this signal: SIGTERM is 15 on Linux, so
    // 143.
    QCOMPARE(attack.exitCode(), 128 + SIGTERM);
    QVERIFY2(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty(),
             qPrintable(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ')));
    // The host is a process of its own and may take a moment longer to vanish, so this is polled.
    QTRY_VERIFY_WITH_TIMEOUT(!hostRuns(), 30000);
}

// The test needs no GUI itself; the tools run as separate processes with the platform set in
// tool().
QTEST_GUILESS_MAIN(tst_tools)
#include "tst_tools.moc"
