// Ports that cannot be bound: the test runs in a network of its own whose
// system-chosen ports it can all hold, as a machine whose ports are taken.
#include "DBManager.h"
#include "FileThread.h"
#include "HostProcess.h"
#include "KSqlite.h"
#include "OwnNetwork.h"
#include "ProcessWait.h"
#include "ProjectHost.h"
#include "ServingHarness.h"
#include "Settings.h"
#include "Translator.h"
#include "usefulFunctions.h"

#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr quint16 firstPort = 45000;
constexpr quint16 lastPort = 45007;
bool ownNetwork = false;
QString ownNetworkWhy;

int count(const QString &text, const QString &part)
{
    return text.count(part);
}

} // namespace

class tst_bind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostWithEveryPortTaken();
    void launchBindsWhatFailed();

private:
    QTemporaryDir m_app;
};

void tst_bind::initTestCase()
{
    if (!ownNetwork)
        QSKIP(qPrintable("no network namespace of our own: " + ownNetworkWhy));
    QString error;
    QVERIFY2(makeDemoFolder(m_app.path(), &error), qPrintable(error));
    QSettings(m_app.filePath("Kivo6_1.ini"), QSettings::IniFormat).setValue("Lg", "en");
    KSqlite::registerDriver();
    Settings::setDirectory(m_app.path());
}

// Nothing listens, so nothing says "serving": each failed port is named,
// and a host with no project bound ends with a failure.
void tst_bind::hostWithEveryPortTaken()
{
    OwnNetwork::PortHold hold;
    QString why;
    QVERIFY2(hold.take(firstPort, lastPort, &why), qPrintable(why));
    HostProcess host(m_app.path());
    QVERIFY(ProcessWait::ended(host.process, 120000));
    // Standard output and error together.
    const QString out = QString::fromUtf8(host.output + host.process.readAll());
    const QString &err = out;
    const QString &what = out;
    QCOMPARE(host.process.exitCode(), 1);
    QVERIFY2(!out.contains("\nserving\n"), qPrintable(what));
    QVERIFY2(out.contains("bind failed files\n"), qPrintable(what));
    for (const char *project : {"Demo", "Open"}) {
        for (const char *kind : {"dtls", "tcp"})
            QVERIFY2(out.contains(QStringLiteral("bind failed %1 %2\n").arg(project, kind)), qPrintable(what));
    }
    QVERIFY2(err.contains("kivo-host: no project could bind its ports"), qPrintable(what));
}

// Launch after the ports are free binds every server that failed, the file
// server included, and the runtimes learn its port; each failure was said
// once.
void tst_bind::launchBindsWhatFailed()
{
    Translator translator(QStringLiteral("en"));
    translator.init();
    usefulFunctions helper;
    Settings settings;
    settings.load();
    translator.currentLanguage = settings.lang;
    QString text;
    QTextStream out(&text);

    OwnNetwork::PortHold hold;
    QString why;
    QVERIFY2(hold.take(firstPort, lastPort, &why), qPrintable(why));
    FileThread files(m_app.filePath("Project"));
    QCOMPARE(files.port(), quint16(0));
    ProjectHost host(&settings, out);
    host.setFileServer(&files);
    QVERIFY(host.loadProjects());
    QVERIFY2(QTest::qWaitFor([&] { return text.contains("not serving"); }, 120000), qPrintable(text));
    // On each project's monitor, the one the window shows.
    QVERIFY2(QRegularExpression("monitor Demo [^\n]* The attachment file server cannot listen").match(text).hasMatch(),
             qPrintable(text));
    QCOMPARE(count(text, "The attachment file server cannot listen"), 2);
    QCOMPARE(count(text, "Bind UDP port failed"), 2);
    QCOMPARE(count(text, "Bind TCP port failed"), 2);

    hold.release();
    host.launchAll();
    QRegularExpression filesLine("\nfiles (\\d+)\n");
    QVERIFY2(QTest::qWaitFor([&] {
        return filesLine.match(text).hasMatch() && QRegularExpression("ports Demo dtls [1-9]\\d* tcp [1-9]").match(text).hasMatch()
            && QRegularExpression("ports Open dtls [1-9]\\d* tcp [1-9]").match(text).hasMatch();
    }, 120000), qPrintable(text));
    const quint16 filePort = quint16(filesLine.match(text).captured(1).toUInt());
    QCOMPARE(files.port(), filePort);
    for (const QString &name : {QStringLiteral("Demo"), QStringLiteral("Open")}) {
        DBManager *manager = host.runtime(name);
        QVERIFY(manager);
        quint16 known = 0;
        QMetaObject::invokeMethod(manager, [&] { known = manager->fileServerPort(); }, Qt::BlockingQueuedConnection);
        QCOMPARE(known, filePort);
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, filePort);
    QVERIFY2(socket.waitForConnected(30000), qPrintable(socket.errorString()));
    // Said once each, not again by the launch that bound them.
    QCOMPARE(count(text, "The attachment file server cannot listen"), 2);
    QCOMPARE(count(text, "Bind UDP port failed"), 2);
    QCOMPARE(count(text, "Bind TCP port failed"), 2);
    QCOMPARE(count(text, "The attachment file server listens on port"), 2);
    host.stopAll();
}

int main(int argc, char **argv)
{
    // Before any thread: a process with threads cannot change its namespaces.
    ownNetwork = OwnNetwork::enter(firstPort, lastPort, &ownNetworkWhy);
    QCoreApplication app(argc, argv);
    tst_bind test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bind.moc"
