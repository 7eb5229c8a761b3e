/*
 * Checks in one Qt Test run how the platform helpers move files to the trash, measure free space,
 * build firewall commands, keep the machine awake, write autostart entries and encrypt passwords.
 * initTestCase redirects HOME and the XDG folders into a temporary folder first, and the slots
 * then run in the order they are declared. They share that folder, the environment variables and
 * the key files under keys, so some depend on what earlier slots left or did not create. The
 * helpers are called in process, and the last slot goes through the kivo-probe program instead.
 */
#include "Autostart.h"
#include "FirewallRule.h"
#include "FreeSpace.h"
#include "KeepAwake.h"
#include "PasswordProtection.h"
#include "ProcessWait.h"
#include "Trash.h"

#include <QtTest>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <thread>

// The platform stand-ins against a private home: HOME and the XDG folders
// point into a temporary folder for the whole run.
class tst_platform : public QObject
{
    Q_OBJECT

private:
    // Owns the whole private tree. It is deleted with this object, so cleanupTestCase has to leave
    // the folder before that happens.
    QTemporaryDir m_home;
    QString m_oldCwd;

    // Only joins the path under the private home and creates nothing, so tests can also use it to
    // name files that must not exist.
    QString home(const QString &rel) const { return m_home.filePath(rel); }
    // Creates missing parent folders and replaces earlier content. QVERIFY returns from this
    // helper only: a failed open marks the test as failed, but the calling test still runs on.
    static void writeFile(const QString &path, const QByteArray &data)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // True when no group or other bit is set. A missing file reports no permissions at all and
    // would pass too, so callers check that the file exists first.
    static bool ownerOnly(const QString &path)
    {
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                          | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        return (QFile::permissions(path) & others) == 0;
    }
    // Starts from the current process environment, so a child also inherits variables that tests
    // set with qputenv, such as KIVO_PASSWORD_KEY_FILE as the last test left it.
    QProcessEnvironment toolEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home(QStringLiteral("config")));
        return env;
    }
    // An exit code of -1 stands for a run that crashed or did not end in time. In the second case
    // both texts stay empty as well.
    struct ToolRun {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Runs kivo-probe with the private folders and a chosen locale. LC_ALL overrides the other
    // locale variables, so results do not depend on the machine's settings, and a test of sorting
    // can ask for its own language.
    ToolRun probe(const QStringList &args, const QString &lcAll = QStringLiteral("C.UTF-8"))
    {
        ToolRun run;
        QProcess p;
        QProcessEnvironment env = toolEnvironment();
        env.insert(QStringLiteral("LC_ALL"), lcAll);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KIVO_BIN_DIR "/kivo-probe"), args);
        // After 30 seconds the tool is killed. The second wait gives it up to 5 seconds to go
        // away, so that the QProcess is not destroyed while its child still runs.
        if (!ProcessWait::ended(p, 30000)) {
            p.kill();
            ProcessWait::ended(p, 5000);
            return run;
        }
        // A crashed process has no meaningful exit code, so it is mapped to -1 and cannot pass for
        // a success with code 0.
        run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = QString::fromUtf8(p.readAllStandardOutput());
        run.err = QString::fromUtf8(p.readAllStandardError());
        return run;
    }

private slots:
    // Has to come before the other tests, because the helpers look up their folders through these
    // variables. Without it the tests would write to the real trash, autostart folder and key file
    // of whoever runs them.
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", home(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home(QStringLiteral("config")).toLocal8Bit());
        // A value inherited from the caller's shell would otherwise choose the key file. Password
        // tests set their own path, and passwordKeyFile also checks the default one.
        qunsetenv("KIVO_PASSWORD_KEY_FILE");
        // Files that lose their way must not land in the source tree.
        QVERIFY(QDir().mkpath(home(QStringLiteral("cwd"))));
        // Kept so that cleanupTestCase can go back. The new current folder starts empty, which
        // lets trashFileAndFolder notice files that were written to a relative path by mistake.
        m_oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(home(QStringLiteral("cwd"))));
    }
    void cleanupTestCase()
    {
        QDir::setCurrent(m_oldCwd);
    }

    // The data folder does not exist yet: the trash is made, not the current folder.
    void trashFileAndFolder()
    {
        // Holds only while no earlier test has created the data folder, so this slot must stay
        // ahead of those that use the trash.
        QVERIFY(!QFileInfo::exists(home(QStringLiteral("data"))));
        const QString file = home(QStringLiteral("work/report.txt"));
        writeFile(file, "content");
        QString where;
        QString why;
        QVERIFY2(Trash::moveToTrash(file, &where, &why), qPrintable(why));
        QVERIFY(!QFileInfo::exists(file));
        // The trash keeps the content under files and a matching description under info. With the
        // data folder redirected, report.txt ends up in data/Trash/files, and its description is
        // report.txt.trashinfo.
        QCOMPARE(where, home(QStringLiteral("data/Trash/files/report.txt")));
        QFile trashed(where);
        QVERIFY(trashed.open(QIODevice::ReadOnly));
        QCOMPARE(trashed.readAll(), QByteArray("content"));
        QVERIFY(QFileInfo::exists(home(QStringLiteral("data/Trash/info/report.txt.trashinfo"))));
        QVERIFY(QDir(home(QStringLiteral("cwd"))).isEmpty());

        // A folder moves as a whole with its subfolders. Its last path part is just 12, so the
        // test follows the returned place instead of assuming a name.
        const QString folder = home(QStringLiteral("work/_files/5/12"));
        writeFile(folder + QStringLiteral("/a.png"), "png");
        writeFile(folder + QStringLiteral("/sub/b.txt"), "b");
        QVERIFY2(Trash::moveToTrash(folder, &where, &why), qPrintable(why));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QFileInfo::exists(where + QStringLiteral("/sub/b.txt")));

        // The same name again gets a place of its own.
        writeFile(file, "second");
        // The first report.txt is still in the trash, so this one must get another name. The
        // checks ask only that the names differ and the older file stays, not how the new name is
        // formed.
        QString second;
        QVERIFY(Trash::moveToTrash(file, &second));
        QVERIFY(second != home(QStringLiteral("data/Trash/files/report.txt")));
        QVERIFY(QFileInfo::exists(home(QStringLiteral("data/Trash/files/report.txt"))));
    }

    // Failure is reported by the return value and a reason. The place is optional, as the null
    // pointer shows, and an empty path is refused just like a missing file.
    void trashMissingPath()
    {
        QString why;
        QVERIFY(!Trash::moveToTrash(home(QStringLiteral("work/none")), nullptr, &why));
        QVERIFY(why.contains(QStringLiteral("does not exist")));
        QVERIFY(!Trash::moveToTrash(QString(), nullptr, &why));
    }

    void freeSpace()
    {
        const QString folder = home(QStringLiteral("projects"));
        QVERIFY(QDir().mkpath(folder));
        // Compared with Qt's own figure for the same folder. The two readings happen one after the
        // other, so they may differ by up to 64 MiB (67108864 bytes) before the test fails.
        const qint64 free = FreeSpace::bytesAvailable(folder);
        QVERIFY(free > 0);
        const qint64 direct = QStorageInfo(folder).bytesAvailable();
        QVERIFY(qAbs(free - direct) < 64 * 1024 * 1024); // other writers may move it a little
        // A folder that does not exist gives -1. The helper does not fall back to the nearest
        // existing parent, although the private home above it is there.
        QCOMPARE(FreeSpace::bytesAvailable(home(QStringLiteral("no-such"))), qint64(-1));
        QCOMPARE(FreeSpace::bytesAvailable(QString()), qint64(-1));
    }

    // Versions 6.1, 6.2, 6.3 and 10.0 get the advfirewall pair, anything else the single older
    // command. The parts are compared as whole numbers or words: 6.10 must not match 6.1 as a text
    // prefix, while the build number in 10.0.22631 is ignored. A bare 10 lacks its second part and
    // falls back to the older form.
    void firewallCommands_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QStringList>("lines");
        // The delete comes before the add, so running the pair again replaces the rule of that
        // name instead of adding one more beside it.
        const QString del = QStringLiteral("netsh advfirewall firewall delete rule name=\"KivoManager\"");
        const QString add = QStringLiteral("netsh advfirewall firewall add rule name=\"KivoManager\" dir=in "
                                           "program=\"C:\\Kivo 6\\KivoManager.exe\" action=allow");
        const QString old = QStringLiteral("netsh firewall add allowedprogram \"C:\\Kivo 6\\KivoManager.exe\" "
                                           "\"KivoManager\" ENABLE");
        QTest::newRow("7") << "6.1" << QStringList{del, add};
        QTest::newRow("8") << "6.2" << QStringList{del, add};
        QTest::newRow("8.1") << "6.3" << QStringList{del, add};
        QTest::newRow("10") << "10.0" << QStringList{del, add};
        QTest::newRow("11-build") << "10.0.22631" << QStringList{del, add};
        QTest::newRow("vista") << "6.0" << QStringList{old};
        QTest::newRow("xp") << "5.1" << QStringList{old};
        QTest::newRow("6.10") << "6.10" << QStringList{old};
        QTest::newRow("unknown") << "11.0" << QStringList{old};
        QTest::newRow("major-only") << "10" << QStringList{old};
        QTest::newRow("empty") << "" << QStringList{old};
    }
    void firewallCommands()
    {
        QFETCH(QString, version);
        QFETCH(QStringList, lines);
        // Given with forward slashes, while the expected lines have backslashes: commandLines has
        // to convert the path, since netsh wants native separators. The quotes around it keep the
        // blank in "Kivo 6" from splitting the argument.
        const QString exe = QStringLiteral("C:/Kivo 6/KivoManager.exe");
        QCOMPARE(FirewallRule::commandLines(version, FirewallRule::ruleName(exe), exe), lines);
    }

    // Folders are removed first, with either kind of slash, and the rest is cut at its first dot.
    // So /opt/kivo.v6/kivo.manager.exe becomes kivo.manager.exe and then kivo; the dot in the
    // folder name plays no part.
    void firewallRuleName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows") << "C:\\Kivo\\KivoManager.exe" << "KivoManager";
        QTest::newRow("unix") << "/opt/kivo/kivo-manager" << "kivo-manager";
        QTest::newRow("first-dot") << "/opt/kivo.v6/kivo.manager.exe" << "kivo";
        QTest::newRow("bare") << "KivoManager.exe" << "KivoManager";
    }
    void firewallRuleName()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(FirewallRule::ruleName(path), name);
    }

    // Away from Windows the version is empty, which selects the single older command as in the
    // "empty" row above. The command is returned and logged but not run.
    void firewallRunnerOffWindows()
    {
        QCOMPARE(FirewallRule::windowsVersion(), QString());
        // The expected message must be announced before the call. The test fails if it never
        // appears, so this line also proves that the runner said it ran nothing.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("nothing run.*netsh firewall add allowedprogram")));
        const QStringList lines = FirewallRule::allowProgram(QStringLiteral("/opt/kivo/kivo-manager"));
        QCOMPARE(lines.size(), 1);
    }

    void keepAwake()
    {
        // The setting belongs to the process and not to an object, so the test switches it off
        // again before it ends.
        KeepAwake::setEnabled(true);
        QVERIFY(KeepAwake::isEnabled());
        KeepAwake::setEnabled(false);
        QVERIFY(!KeepAwake::isEnabled());
        // ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED, else ES_CONTINUOUS.
        QCOMPARE(KeepAwake::executionState(true), 0x80000041UL);
        // The flags combine as 0x80000000 + 0x40 + 0x1 = 0x80000041. Switching off passes the
        // continuous flag alone, which clears the other two requests in Windows.
        QCOMPARE(KeepAwake::executionState(false), 0x80000000UL);
    }

    // Follows one entry from absent to written to removed. The path checks rely on XDG_CONFIG_HOME
    // from initTestCase, and the last part changes that variable for a moment.
    void autostartEntry()
    {
        const QString name = QStringLiteral("KivoManager_startup");
        const QString path = home(QStringLiteral("config/autostart/KivoManager_startup.desktop"));
        QCOMPARE(Autostart::entryPath(name), path);
        QVERIFY(!Autostart::exists(name));
        QVERIFY(Autostart::remove(name)); // nothing to remove is fine

        QString why;
        QVERIFY2(Autostart::set(name, QStringLiteral("\"/opt/Kivo 6/kivo-manager\""), &why), qPrintable(why));
        QVERIFY(Autostart::exists(name));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compared line by line, so that Exec and Type must be complete lines and not just parts
        // of some longer text.
        const QList<QByteArray> lines = f.readAll().split('\n');
        QCOMPARE(lines.first(), QByteArray("[Desktop Entry]"));
        QVERIFY(lines.contains("Type=Application"));
        QVERIFY(lines.contains("Exec=\"/opt/Kivo 6/kivo-manager\""));
        f.close();

        QVERIFY(Autostart::remove(name));
        QVERIFY(!Autostart::exists(name));

        // Only an absolute XDG_CONFIG_HOME counts.
        qputenv("XDG_CONFIG_HOME", "relative/config");
        QCOMPARE(Autostart::entryPath(name), home(QStringLiteral(".config/autostart/KivoManager_startup.desktop")));
        // Put back at once, because passwordKeyFile later expects its default key path below this
        // folder.
        qputenv("XDG_CONFIG_HOME", home(QStringLiteral("config")).toLocal8Bit());

        // A command without content is refused, and no entry is left behind that would start
        // nothing at login.
        QVERIFY(!Autostart::set(name, QString(), &why));
        QVERIFY(!Autostart::exists(name));
    }

    // Commands come in with quotes and leave in the form desktop entries use. Quotes stay only
    // where an argument needs them, as with a blank, a dollar or a backslash; the last two also
    // get a backslash in front. A percent sign is doubled, since a single one starts a field code,
    // but needs no quotes: "/opt/100%/kivo" second becomes /opt/100%%/kivo second.
    void autostartExecQuoting_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "\"/usr/bin/kivo-manager\"" << "/usr/bin/kivo-manager";
        QTest::newRow("blank") << "\"/opt/Kivo 6/kivo\"" << "\"/opt/Kivo 6/kivo\"";
        QTest::newRow("dollar") << "\"/opt/$x/kivo\"" << "\"/opt/\\$x/kivo\"";
        QTest::newRow("backslash") << "\"C:\\Kivo\\k.exe\"" << "\"C:\\\\Kivo\\\\k.exe\"";
        QTest::newRow("percent") << "\"/opt/100%/kivo\" second" << "/opt/100%%/kivo second";
    }
    void autostartExecQuoting()
    {
        QFETCH(QString, command);
        QFETCH(QString, exec);
        QCOMPARE(Autostart::execValue(command), exec);
    }

    void passwordRoundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << "s3cret!";
        QTest::newRow("cyrillic") << "пароль-Ёж";
        QTest::newRow("long") << QString(500, QLatin1Char('x'));
        // A password may itself begin with the marker. protect must encrypt it like any other text
        // and not take it for a value that is already protected.
        QTest::newRow("looks-marked") << "KPROT1:abc";
    }
    void passwordRoundTrip()
    {
        QFETCH(QString, password);
        // The key file is made on first use, and later tests that name keys/a.key share it.
        // Setting the path in each test keeps them independent of the variable's last value.
        qputenv("KIVO_PASSWORD_KEY_FILE", home(QStringLiteral("keys/a.key")).toLocal8Bit());
        QString why;
        const QString stored = PasswordProtection::protect(password, &why);
        QVERIFY2(!stored.isNull(), qPrintable(why));
        QVERIFY(stored.startsWith(QStringLiteral("KPROT1:")));
        QVERIFY(!stored.contains(password));
        QVERIFY(PasswordProtection::isProtected(stored));
        QVERIFY(PasswordProtection::protect(password) != stored); // a fresh nonce each time
        bool ok = false;
        QCOMPARE(PasswordProtection::unprotect(stored, &ok, &why), password);
        QVERIFY2(ok, qPrintable(why));
    }

    // Covers the life of a key file: made on demand with its missing folders, 32 bytes long,
    // closed to other users, and repaired when its permissions were loosened.
    void passwordKeyFile()
    {
        const QString key = home(QStringLiteral("keys/fresh/b.key"));
        qputenv("KIVO_PASSWORD_KEY_FILE", key.toLocal8Bit());
        QCOMPARE(PasswordProtection::keyFilePath(), key);
        QVERIFY(!QFileInfo::exists(key));
        const QString stored = PasswordProtection::protect(QStringLiteral("pw"));
        QVERIFY(!stored.isEmpty());
        QVERIFY(QFileInfo::exists(key));
        QCOMPARE(QFileInfo(key).size(), qint64(32));
        QVERIFY(ownerOnly(key));
        QCOMPARE(QFile::permissions(key) & (QFile::ReadOwner | QFile::WriteOwner), QFile::ReadOwner | QFile::WriteOwner);

        // A key file opened to others is taken back to its owner and still serves.
        QVERIFY(QFile::setPermissions(key, QFile::permissions(key) | QFile::ReadGroup | QFile::ReadOther));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("readable by others")));
        QCOMPARE(PasswordProtection::unprotect(stored), QStringLiteral("pw"));
        QVERIFY(ownerOnly(key));

        // The default place is the user's configuration folder.
        qunsetenv("KIVO_PASSWORD_KEY_FILE");
        QCOMPARE(PasswordProtection::keyFilePath(), home(QStringLiteral("config/KivoManager/password.key")));
    }

    // Values without the exact marker count as clear text: they come back unchanged and with
    // success. The marker is case sensitive, so kprot1: is ordinary text even when Base64 follows
    // it.
    void passwordClearValuesReadAsThey_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("plain") << "hunter2";
        QTest::newRow("empty") << "";
        QTest::newRow("lower-marker") << "kprot1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    }
    void passwordClearValuesReadAsThey()
    {
        QFETCH(QString, stored);
        qputenv("KIVO_PASSWORD_KEY_FILE", home(QStringLiteral("keys/a.key")).toLocal8Bit());
        bool ok = false;
        QCOMPARE(PasswordProtection::unprotect(stored, &ok), stored);
        QVERIFY(ok);
        QVERIFY(!PasswordProtection::isProtected(stored));
    }

    void passwordEmptyStaysEmpty()
    {
        qputenv("KIVO_PASSWORD_KEY_FILE", home(QStringLiteral("keys/a.key")).toLocal8Bit());
        const QString stored = PasswordProtection::protect(QStringLiteral(""));
        QVERIFY(stored.isEmpty());
    }

    void passwordWrongKeyOrDamage()
    {
        qputenv("KIVO_PASSWORD_KEY_FILE", home(QStringLiteral("keys/a.key")).toLocal8Bit());
        const QString stored = PasswordProtection::protect(QStringLiteral("mail-password"));
        QVERIFY(!stored.isEmpty());

        // Every single changed byte of the protected bytes is caught.
        const QByteArray raw = QByteArray::fromBase64(stored.mid(7).toLatin1());
        // Flips the lowest bit of one byte at a time, which covers whatever the value holds
        // besides the encrypted text. ok starts as true in each round, so the check proves that
        // unprotect cleared it.
        for (int i = 0; i < raw.size(); ++i) {
            QByteArray bad = raw;
            bad[i] = char(bad[i] ^ 0x01);
            bool ok = true;
            QString why;
            const QString back = PasswordProtection::unprotect(QStringLiteral("KPROT1:") + QString::fromLatin1(bad.toBase64()), &ok, &why);
            QVERIFY2(!ok, qPrintable(QStringLiteral("byte %1").arg(i)));
            QVERIFY(back.isNull());
            QVERIFY(!why.isEmpty());
        }
        // Cut short or no longer Base64: damaged, not a clear password.
        bool ok = true;
        // The marker alone decides that a value is protected. From then on any damage must give a
        // null string and ok = false; returning the text as a clear password would hide the loss.
        const QStringList broken = {QStringLiteral("KPROT1:") + QString::fromLatin1(raw.left(raw.size() - 1).toBase64()),
                                    QStringLiteral("KPROT1:"), QStringLiteral("KPROT1:AAAA"),
                                    stored + QStringLiteral("*"), stored.left(stored.size() - 2)};
        for (const QString &value : broken) {
            ok = true;
            QVERIFY2(PasswordProtection::unprotect(value, &ok).isNull(), qPrintable(value));
            QVERIFY(!ok);
        }

        // Another user's key.
        qputenv("KIVO_PASSWORD_KEY_FILE", home(QStringLiteral("keys/other.key")).toLocal8Bit());
        QVERIFY(!PasswordProtection::protect(QStringLiteral("x")).isEmpty()); // makes that key
        QString why;
        QVERIFY(PasswordProtection::unprotect(stored, &ok, &why).isNull());
        QVERIFY(!ok);
        QVERIFY(why.contains(QStringLiteral("key")));

        // No key at all: nothing is made while reading.
        qputenv("KIVO_PASSWORD_KEY_FILE", home(QStringLiteral("keys/none.key")).toLocal8Bit());
        QVERIFY(PasswordProtection::unprotect(stored, &ok, &why).isNull());
        QVERIFY(!ok);
        // A key made while reading could not open the stored value anyway, and would leave a new
        // file that looks like the right key.
        QVERIFY(!QFileInfo::exists(home(QStringLiteral("keys/none.key"))));

        // A damaged key file: protecting fails instead of storing the clear text.
        const QString damaged = home(QStringLiteral("keys/damaged.key"));
        // Five bytes instead of 32. The permissions are then set to owner only, so that the length
        // is what gets the file refused and not its access rights.
        writeFile(damaged, "short");
        QFile::setPermissions(damaged, QFile::ReadOwner | QFile::WriteOwner);
        qputenv("KIVO_PASSWORD_KEY_FILE", damaged.toLocal8Bit());
        const QString refused = PasswordProtection::protect(QStringLiteral("secret"), &why);
        QVERIFY(refused.isNull());
        QVERIFY(why.contains(QStringLiteral("damaged")));
    }

    // Threads that need the key at once all end up with the same one.
    void passwordKeyMadeOnce()
    {
        // A path no other test uses, so the key does not exist when the threads start and they
        // really compete to make it.
        qputenv("KIVO_PASSWORD_KEY_FILE", home(QStringLiteral("keys/race.key")).toLocal8Bit());
        // Each thread writes only its own element and the joins come before the reads, so the
        // array needs no lock.
        QString stored[4];
        std::thread threads[4];
        for (int i = 0; i < 4; ++i)
            threads[i] = std::thread([&stored, i] { stored[i] = PasswordProtection::protect(QString::number(i)); });
        for (auto &t : threads)
            t.join();
        // If two threads had made different keys, the values encrypted with the lost one would no
        // longer open here.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(PasswordProtection::unprotect(stored[i]), QString::number(i));
    }

    // Runs the same helpers and the SQL functions in a separate process, where exit code, standard
    // output and standard error are the whole result.
    void probeCommands()
    {
        ToolRun run = probe({QStringLiteral("sql"), QStringLiteral(":memory:"),
                             QStringLiteral("select 'Б'='б' collate NOCASE, upper('абв')")});
        // Columns are joined by a bar and rows end with a line feed. SQLite's own NOCASE and
        // upper() handle only ASCII letters, so 1 and АБВ show that replacements for them are
        // active.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("1|АБВ\n"));

        run = probe({QStringLiteral("sql"), QStringLiteral(":memory:"),
                     QStringLiteral("select v from (select 'ёлка' v union all select 'Яблоко' union all "
                                    "select 'арбуз' union all select 'ель' union all select 'Ежевика') "
                                    "order by v collate LOCALE")},
                    QStringLiteral("ru_RU.UTF-8"));
        QCOMPARE(run.exitCode, 0);
        // Russian order ignores case at first and puts ё beside е: Ежевика, ёлка, ель. Plain code
        // point order would start with the capitals and end with ёлка.
        QCOMPARE(run.out, QStringLiteral("арбуз\nЕжевика\nёлка\nель\nЯблоко\n"));

        run = probe({QStringLiteral("sql"), QStringLiteral(":memory:"),
                     QStringLiteral("select 1, null, x'00ff', 2.5, 'a|b'")});
        // NULL prints as nothing and a blob as a hexadecimal literal. A bar inside a text is not
        // escaped, so 'a|b' looks like two columns.
        QCOMPARE(run.out, QStringLiteral("1||X'00ff'|2.5|a|b\n"));

        run = probe({QStringLiteral("sql"), QStringLiteral(":memory:"), QStringLiteral("select * from missing")});
        QVERIFY(run.exitCode != 0);
        QVERIFY(run.out.isEmpty());
        QVERIFY(run.err.contains(QStringLiteral("no such table: missing")));

        run = probe({QStringLiteral("firewall-cmds"), QStringLiteral("6.0"), QStringLiteral("C:\\K\\KivoManager.exe")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("netsh firewall add allowedprogram \"C:\\K\\KivoManager.exe\" \"KivoManager\" ENABLE\n"));

        const QString victim = home(QStringLiteral("work/probe-trash.txt"));
        writeFile(victim, "x");
        run = probe({QStringLiteral("trash"), victim});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(!QFileInfo::exists(victim));
        // The tool prints the new place followed by a line feed, which has to be trimmed off
        // before the path can be looked up.
        QVERIFY(QFileInfo::exists(run.out.trimmed()));
        run = probe({QStringLiteral("trash"), victim});
        QVERIFY(run.exitCode != 0);
        QVERIFY(run.err.contains(QStringLiteral("does not exist")));
    }
};

QTEST_GUILESS_MAIN(tst_platform)
#include "tst_platform.moc"
