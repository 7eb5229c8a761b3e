#include "RelayDoubleProcess.h"
#include "TestWaits.h"
#include "ChildHandle.h"
#include "ProcessWait.h"
#include "Translator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <functional>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <csignal>

// The real program in a folder of its own: the client-program check, the
// single-instance hand-over, "second" and the take-over from a crashed owner.
// Every process gets its own TMPDIR (where Qt keys the shared segment), HOME
// and XDG folders, and is killed at the end.
class tst_startup : public QObject
{
    Q_OBJECT

private:
    // Kept on the heap because the output handler in start() holds a pointer to it. err grows
    // while the event loop runs, so a test that expects new text has to wait for it, as with
    // waitFor().
    struct Instance {
        QProcess *process = nullptr;
        QByteArray err;
    };

    QTemporaryDir *base = nullptr;
    // start() adds an instance here before launching it, so cleanup() also finds those of a test
    // that left early on a failed check.
    QList<Instance *> instances;

    QString appDir() const { return base->filePath(QStringLiteral("app")); }
    QString tmpDir() const { return base->filePath(QStringLiteral("tmp")); }
    QString program() const { return QDir(appDir()).filePath(QStringLiteral("kivo-manager")); }

    QProcessEnvironment environment(const QString &locale = QStringLiteral("en_US.UTF-8")) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = base->filePath(QStringLiteral("home"));
        env.insert(QStringLiteral("TMPDIR"), tmpDir());
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), base->filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KIVO_TRACE_UI"), QStringLiteral("1"));
        // LC_ALL overrides LANG and the single LC_ variables, so the language of the host does not
        // leak into the expected messages.
        env.insert(QStringLiteral("LC_ALL"), locale);
        env.insert(QStringLiteral("LANG"), locale);
        return env;
    }

    Instance *start(const QStringList &args = {}, const QString &locale = QStringLiteral("en_US.UTF-8"))
    {
        auto *instance = new Instance;
        instance->process = new QProcess;
        instance->process->setProcessEnvironment(environment(locale));
        instance->process->setWorkingDirectory(appDir());
        QProcess *process = instance->process;
        // Connected before the process starts, so the first output is not missed. The process is
        // the context object and the connection ends with it; cleanup() deletes it before the
        // instance that the handler writes to.
        connect(process, &QProcess::readyReadStandardError, process,
                [instance]() { instance->err += instance->process->readAllStandardError(); });
        instances << instance;
        process->start(program(), args);
        // A failed start is just a warning here, since QVERIFY could not return from a function
        // that has a result. The tests notice it through running() or the missing output.
        if (!process->waitForStarted(TestWaits::answerMs))
            qWarning("the manager did not start: %s", qPrintable(process->errorString()));
        return instance;
    }

    // Polls until the condition holds or the time is up; the condition is tried at least once.
    // QTest::qWait() runs the event loop between the tries, which lets error output and process
    // state arrive. A plain sleep would leave both frozen and the wait would time out.
    static bool waitFor(const std::function<bool()> &done, int msecs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > msecs)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    bool running(Instance *instance) const
    {
        return instance->process->state() == QProcess::Running;
    }

    // The window's start-up step has run once the projects folder exists.
    bool waitReady(Instance *instance)
    {
        return waitFor([&]() {
            return QFileInfo(QDir(appDir()).filePath(QStringLiteral("Project"))).isDir()
                || !running(instance);
        }, 30000) && running(instance);
    }

    // Makes an empty file: the client-program check accepts it by its name, whatever it contains.
    void touch(const QString &name)
    {
        QFile file(QDir(appDir()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    // How many processes hold the single-instance segment (-1: none yet).
    int holders() const
    {
        const QFileInfoList keys =
            QDir(tmpDir()).entryInfoList({QStringLiteral("qipc_sharedmemory_*")}, QDir::Files);
        for (const QFileInfo &file : keys) {
            const key_t key = ftok(QFile::encodeName(file.absoluteFilePath()).constData(), 'Q');
            const int shm = key == -1 ? -1 : shmget(key, 0, 0);
            struct shmid_ds info;
            if (shm != -1 && shmctl(shm, IPC_STAT, &info) == 0)
                return int(info.shm_nattch);
        }
        return -1;
    }

    // Killed processes leave their SysV segment and semaphore behind; Qt keys
    // both by files in TMPDIR.
    void removeIpcObjects()
    {
        const QFileInfoList keys =
            QDir(tmpDir()).entryInfoList({QStringLiteral("qipc_*")}, QDir::Files);
        for (const QFileInfo &file : keys) {
            const key_t key = ftok(QFile::encodeName(file.absoluteFilePath()).constData(), 'Q');
            if (key == -1)
                continue;
            const int shm = shmget(key, 0, 0);
            if (shm != -1)
                shmctl(shm, IPC_RMID, nullptr);
            const int sem = semget(key, 0, 0);
            if (sem != -1)
                semctl(sem, 0, IPC_RMID);
        }
    }

private slots:
    // Gives each test and data row a fresh tree, so a settings file or projects folder found later
    // was made during that row.
    void init()
    {
        base = new QTemporaryDir;
        QVERIFY(base->isValid());
        QDir dir(base->path());
        QVERIFY(dir.mkpath(QStringLiteral("app")));
        QVERIFY(dir.mkpath(QStringLiteral("tmp")));
        QVERIFY(dir.mkpath(QStringLiteral("home")));
        QVERIFY(dir.mkpath(QStringLiteral("run")));
        // XDG_RUNTIME_DIR is meant to be open to its owner alone, and Qt complains on the error
        // output about other rights.
        QFile::setPermissions(base->filePath(QStringLiteral("run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(QFile::copy(QStringLiteral(KIVO_BIN_DIR "/kivo-manager"), program()));
        QVERIFY(QFile::setPermissions(program(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner));
    }

    void cleanup()
    {
        for (Instance *instance : qAsConst(instances)) {
            if (instance->process->state() != QProcess::NotRunning) {
                instance->process->kill();
                // A process still alive would keep its hold on the segment while the objects and
                // folders are taken away, so its end is awaited.
                ProcessWait::ended(*instance->process, 10000);
            }
            delete instance->process;
            delete instance;
        }
        instances.clear();
        removeIpcObjects();
        delete base;
        base = nullptr;
    }

    // None of these counts as the client program: the check wants a regular file whose name begins
    // with kivo6 and ends in .exe, whatever the letter case. clientProgramAccepted_data() holds
    // names that pass.
    void missingClientProgram_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty folder") << QString() << QString();
        QTest::newRow("folder named kivo6.exe") << "kivo6.exe" << "dir";
        QTest::newRow("no dot before exe") << "kivo6exe" << "file";
        QTest::newRow("other program") << "Kivo5_1.exe" << "file";
        QTest::newRow("symbolic link") << "kivo6.exe" << "link";
    }

    void missingClientProgram()
    {
        QFETCH(QString, entry);
        QFETCH(QString, kind);
        if (kind == QLatin1String("dir")) {
            QVERIFY(QDir(appDir()).mkdir(entry));
        } else if (kind == QLatin1String("file")) {
            touch(entry);
        } else if (kind == QLatin1String("link")) {
            // The target has a fitting name but lies outside the program folder, so the link is
            // the sole candidate there and is refused as a link.
            const QString target = base->filePath(QStringLiteral("Kivo6_1.exe"));
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(QFile::link(target, QDir(appDir()).filePath(entry)));
        }

        Instance *instance = start();
        QVERIFY(ProcessWait::ended(*instance->process, 120000));
        // The process can end before its last output has been handed over, so the rest is fetched
        // before err is checked.
        instance->err += instance->process->readAllStandardError();
        QCOMPARE(instance->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(instance->process->exitCode(), 0);
        QVERIFY2(instance->err.contains(
                     "message box: Error: Manager should be placed in the same folder as Kivo6_1.exe"),
                 instance->err.constData());
        // A refused start must leave the folder as it was, without settings file or projects
        // folder.
        QVERIFY(!QFile::exists(QDir(appDir()).filePath(QStringLiteral("Kivo6_1.ini"))));
        QVERIFY(!QFile::exists(QDir(appDir()).filePath(QStringLiteral("Project"))));
    }

    void missingClientProgramInRussian()
    {
        QProcess locales;
        locales.start(QStringLiteral("locale"), {QStringLiteral("-a")});
        ProcessWait::ended(locales, 10000);
        if (!locales.readAllStandardOutput().toLower().contains("ru_ru.utf8"))
            QSKIP("the ru_RU.UTF-8 locale is not installed");

        Translator russian(QStringLiteral("ru"));
        russian.init();
        // The expected line is built with the program's own translations, so new wording does not
        // break the test. The check after it covers a missing translation, where the English text
        // would come back and both sides could match in English.
        const QByteArray expected =
            QStringLiteral("message box: %1: %2")
                .arg(russian.tr(QStringLiteral("Error")),
                     russian.tr(QStringLiteral("Manager should be placed in the same folder as %1"))
                         .arg(QStringLiteral("Kivo6_1.exe")))
                .toUtf8();
        QVERIFY(!expected.contains("Manager should"));

        Instance *instance = start({}, QStringLiteral("ru_RU.UTF-8"));
        QVERIFY(ProcessWait::ended(*instance->process, 120000));
        instance->err += instance->process->readAllStandardError();
        QCOMPARE(instance->process->exitCode(), 0);
        QVERIFY2(instance->err.contains(expected), instance->err.constData());
    }

    void clientProgramAccepted_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("upper case") << "KIVO6_1.EXE";
        QTest::newRow("star matches nothing") << "kivo6.exe";
        QTest::newRow("star matches a run") << "Kivo6anything.exe";
    }

    void clientProgramAccepted()
    {
        QFETCH(QString, name);
        touch(name);
        Instance *instance = start();
        QVERIFY2(waitReady(instance), instance->err.constData());
        QSettings file(QDir(appDir()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        // The stored language is ru although the process runs under en_US: the default does not
        // follow the locale.
        QCOMPARE(file.value(QStringLiteral("Lg")).toString(), QStringLiteral("ru"));
        QVERIFY(!instance->err.contains("message box:"));
    }

    void secondStartRaisesFirst()
    {
        touch(QStringLiteral("KIVO6_1.EXE"));
        Instance *first = start();
        QVERIFY2(waitReady(first), first->err.constData());

        Instance *second = start();
        QVERIFY(ProcessWait::ended(*second->process, 120000));
        QCOMPARE(second->process->exitCode(), 0);
        // It ended on the first's answer, not after the wait for a dead owner.
        second->err += second->process->readAllStandardError();
        QVERIFY2(second->err.contains("single instance: the running instance answered"), second->err.constData());
        QVERIFY2(second->err.contains("kivo-manager: a manager already runs on this machine (one per machine, whatever its folder); it was brought to the front"),
                 second->err.constData());
        QVERIFY(!second->err.contains("message box:"));

        // The second process can end before the output of the first has arrived, so this is
        // awaited and not checked at once.
        QVERIFY2(waitFor([&]() { return first->err.contains("single instance: raised MainWindow"); },
                         30000),
                 first->err.constData());
        QVERIFY(running(first));
    }

    // The word has to match exactly. The variants with a capital, a dash or an extra letter are
    // treated like a plain start, which hands over and ends with 0.
    void secondArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("keepsRunning");
        QTest::newRow("second") << "second" << true;
        QTest::newRow("capital") << "Second" << false;
        QTest::newRow("dash") << "-second" << false;
        QTest::newRow("longer") << "seconds" << false;
    }

    void secondArgument()
    {
        QFETCH(QString, argument);
        QFETCH(bool, keepsRunning);
        touch(QStringLiteral("kivo6_1.exe"));
        Instance *first = start();
        QVERIFY2(waitReady(first), first->err.constData());

        Instance *other = start({argument});
        // Judged by what the start did, not by how soon: a loaded machine
        // starts slowly.
        if (keepsRunning) {
            // Once it holds the segment, a plain start made after it goes
            // through the whole hand-over and ends; the other sent nothing and
            // is still there.
            QVERIFY2(waitFor([&]() { return holders() >= 2 || !running(other); }, 120000), other->err.constData());
            Instance *plain = start();
            QVERIFY(ProcessWait::ended(*plain->process, 120000));
            QCOMPARE(plain->process->exitCode(), 0);
            QVERIFY2(waitFor([&]() { return first->err.contains("single instance: raised MainWindow"); }, 120000),
                     first->err.constData());
            QVERIFY2(running(other), other->err.constData());
            // The one raise comes from the plain start, so the instance started with "second"
            // asked for none.
            QCOMPARE(first->err.count("single instance: raised MainWindow"), 1);
        } else {
            QVERIFY(ProcessWait::ended(*other->process, 120000));
            QCOMPARE(other->process->exitCode(), 0);
        }
    }

    // Qt's SysV segment outlives a killed owner: the next start finds nobody
    // answering and takes the segment over; the start after it is handed over
    // to the new owner.
    void crashedOwnerIsTakenOver()
    {
        touch(QStringLiteral("Kivo6_1.exe"));
        Instance *first = start();
        QVERIFY2(waitReady(first), first->err.constData());
        // kill() sends SIGKILL, so the owner cannot clean up and its segment stays without a
        // process behind it.
        first->process->kill();
        QVERIFY(ProcessWait::ended(*first->process, 120000));

        Instance *next = start();
        QVERIFY2(waitFor([&]() { return next->err.contains("took over") || !running(next); }, 120000),
                 next->err.constData());
        QVERIFY2(running(next), next->err.constData());

        Instance *third = start();
        QVERIFY(ProcessWait::ended(*third->process, 120000));
        QCOMPARE(third->process->exitCode(), 0);
        QVERIFY2(waitFor([&]() { return next->err.contains("single instance: raised MainWindow"); },
                         30000),
                 next->err.constData());
    }

    // kill (SIGTERM) and Ctrl+C (SIGINT) stop the manager as Control > Exit
    // does: every project tells the relay it docked at that it leaves, and
    // the program ends normally with 0.
    void stopSignalIsExit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("whileDocking");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        // The relay has the dock request but its answer is lost: the relay
        // counts the project docked, so it must hear the leave too.
        QTest::newRow("SIGTERM while docking") << int(SIGTERM) << true;
    }

    void stopSignalIsExit()
    {
        QFETCH(int, signal);
        QFETCH(bool, whileDocking);
        touch(QStringLiteral("Kivo6_1.exe"));
        QProcess demo;
        demo.start(QStringLiteral(KIVO_BIN_DIR "/kivo-demo"), {appDir()});
        QVERIFY(ProcessWait::ended(demo, 60000));
        QCOMPARE(demo.exitCode(), 0);
        quint16 port = 0;
        for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
            QUdpSocket probe;
            probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
            const quint16 candidate = probe.localPort();
            probe.close();
            QUdpSocket a, b;
            if (a.bind(QHostAddress(QStringLiteral("127.0.0.1")), candidate)
                && b.bind(QHostAddress(QStringLiteral("127.0.0.2")), candidate))
                port = candidate;
        }
        QVERIFY(port);
        {
            // The inner block destroys the QSettings object, which writes the file before the
            // relays and the manager read it. A wait of 1 is the lowest the manager accepts.
            QSettings file(QDir(appDir()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
            file.setValue(QStringLiteral("udp"), port);
            file.setValue(QStringLiteral("wait"), 1);
        }
        RelayDoubleProcess relays(appDir(), whileDocking ? QStringList{QStringLiteral("--drop-dock-reply")}
                                                        : QStringList{});
        QVERIFY(relays.waitReady());
        Instance *manager = start();
        const auto docked = [](const char *name) {
            return [name](const QJsonObject &e) {
                return e.value("event") == "dock" && e.value("payload").toObject().value("N") == name;
            };
        };
        QStringList projects{QStringLiteral("Open"), QStringLiteral("Demo")};
        if (whileDocking) {
            // Stopped at once, within the manager's wait before it asks again.
            const QJsonObject lost = relays.waitFor(
                [](const QJsonObject &e) { return e.value("event") == "dock" && e.value("dropped").toBool(); },
                60000);
            QVERIFY2(!lost.isEmpty(), manager->err.constData());
            // Either project can be the first whose answer is lost. The event names it, and the
            // leave is demanded of that one alone, as the other may not have asked yet.
            projects = QStringList{lost.value("payload").toObject().value("N").toString()};
        } else {
            QVERIFY2(!relays.waitFor(docked("Open"), 60000).isEmpty(), manager->err.constData());
            QVERIFY2(!relays.waitFor(docked("Demo"), 60000).isEmpty(), manager->err.constData());
        }
        // Taken before the signal, so the waits below accept a leave from this point on and not an
        // earlier event.
        const int from = relays.size();

        const ChildHandle handle(*manager->process);
        QVERIFY2(handle.signal(signal), manager->err.constData());
        const auto left = [](const QString &name) {
            return [name](const QJsonObject &e) {
                return e.value("event") == "leave" && e.value("payload").toObject().value("N") == name;
            };
        };
        for (const QString &name : qAsConst(projects))
            QVERIFY2(!relays.waitFor(left(name), 30000, from).isEmpty(), qPrintable(name + QStringLiteral(": ") + QString::fromUtf8(manager->err)));
        QVERIFY(ProcessWait::ended(*manager->process, 120000));
        // A process killed by an unhandled signal would show as CrashExit; NormalExit with 0 means
        // the signal was caught and turned into an orderly end.
        QCOMPARE(manager->process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(manager->process->exitCode(), 0);
        relays.stop();
    }

    // The owner is gone but an instance started with "second" still holds the
    // segment: nobody polls, a new start ends with 0 and nothing is raised.
    void extraInstanceKeepsSegment()
    {
        touch(QStringLiteral("Kivo6_1.exe"));
        Instance *owner = start();
        QVERIFY2(waitReady(owner), owner->err.constData());
        Instance *extra = start({QStringLiteral("second")});
        // The owner goes only once the extra instance holds the segment too.
        QVERIFY2(waitFor([&]() { return holders() >= 2 || !running(extra); }, 120000), extra->err.constData());
        QVERIFY2(running(extra), extra->err.constData());
        owner->process->kill();
        QVERIFY(ProcessWait::ended(*owner->process, 120000));

        // Unlike in crashedOwnerIsTakenOver(), a live process is still attached, so the segment is
        // not taken over and the new start gives up.
        Instance *next = start();
        QVERIFY(ProcessWait::ended(*next->process, 120000));
        QCOMPARE(next->process->exitCode(), 0);
        QVERIFY2(next->err.contains("still held"), next->err.constData());
        QVERIFY(running(extra));
        QVERIFY(!extra->err.contains("raised MainWindow"));
    }
};

QTEST_MAIN(tst_startup)
#include "tst_startup.moc"
