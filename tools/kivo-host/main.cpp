#include "FileThread.h"
#include "KSqlite.h"
#include "PeerLedger.h"
#include "PictureQueue.h"
#include "ProjectHost.h"
#include "RequestEngine.h"
#include "Settings.h"
#include "StopSignals.h"
#include "ToolArgs.h"
#include "Translator.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>
#include <QThread>

// kivo-host DIR [--once] [--file-timeouts IDLE,FRAME[,RATEWINDOW]] [--file-accepts BURST,PERSECOND]
// [--host-ceiling BYTES] [--host-associations COUNT]
// [--host-sessions COUNT] [--host-guard-entries COUNT]: loads the projects of the application folder DIR into project managers, each in its own
// thread, beside the attachment file server ("files PORT"), and prints what they report; "serving" once every
// project that loaded has bound its ports and the file server listens, else "bind failed NAME dtls|tcp" (or
// "bind failed files") per failed port, and it ends with 1 when no project bound any. SIGINT or SIGTERM stops
// every project and ends the host; with --once it ends by itself after every project has reported its load.
int main(int argc, char *argv[])
{
    Util::preferQtEventDispatcher();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Headless host of the Kivo project managers."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("DIR"), QStringLiteral("application folder"));
    QCommandLineOption once(QStringLiteral("once"), QStringLiteral("stop after every project has reported its load"));
    parser.addOption(once);
    QCommandLineOption fileTimeouts(QStringLiteral("file-timeouts"),
                                    QStringLiteral("the file server's idle and frame time-outs and its rate "
                                                   "window in milliseconds"),
                                    QStringLiteral("IDLE,FRAME[,RATEWINDOW]"));
    parser.addOption(fileTimeouts);
    QCommandLineOption fileAccepts(QStringLiteral("file-accepts"),
                                   QStringLiteral("the file server's new connections per address: a burst, then "
                                                  "so many a second"),
                                   QStringLiteral("BURST,PERSECOND"));
    parser.addOption(fileAccepts);
    QCommandLineOption hostCeiling(QStringLiteral("host-ceiling"),
                                   QStringLiteral("the ceiling of unfinished frames, chunks, waiting requests and "
                                                  "queued replies each, for all projects together"),
                                   QStringLiteral("BYTES"));
    parser.addOption(hostCeiling);
    QCommandLineOption hostAssociations(QStringLiteral("host-associations"),
                                        QStringLiteral("the ceiling of DTLS associations for all projects together"),
                                        QStringLiteral("COUNT"));
    parser.addOption(hostAssociations);
    QCommandLineOption hostSessions(QStringLiteral("host-sessions"),
                                    QStringLiteral("the ceiling of LAN sessions for all projects together"),
                                    QStringLiteral("COUNT"));
    parser.addOption(hostSessions);
    QCommandLineOption hostGuardEntries(QStringLiteral("host-guard-entries"),
                                        QStringLiteral("the ceiling of the login guard's entries for all projects "
                                                       "together"),
                                        QStringLiteral("COUNT"));
    parser.addOption(hostGuardEntries);
    ToolArgs::process(parser, app);
    if (parser.positionalArguments().size() != 1) {
        err << "usage: kivo-host DIR [--once] [--file-timeouts IDLE,FRAME[,RATEWINDOW]] [--file-accepts BURST,PERSECOND]"
               " [--host-ceiling BYTES] [--host-associations COUNT] [--host-sessions COUNT]"
               " [--host-guard-entries COUNT]   (kivo-host --help)\n";
        return 2;
    }
    const QString dir = QDir(parser.positionalArguments().first()).absolutePath();
    if (!QFileInfo(dir).isDir()) {
        err << "kivo-host: no folder " << dir << '\n';
        return 2;
    }

    // Every option is checked before anything is written into the folder.
    int idleMs = FileThread::defaultIdleTimeoutMs;
    int frameMs = FileThread::defaultFrameTimeoutMs;
    int rateWindowMs = FileThread::defaultRateWindowMs;
    if (parser.isSet(fileTimeouts)) {
        const QStringList parts = parser.value(fileTimeouts).split(QLatin1Char(','));
        idleMs = parts.value(0).toInt();
        frameMs = parts.value(1).toInt();
        if (parts.size() == 3)
            rateWindowMs = parts.value(2).toInt();
        if (parts.size() < 2 || parts.size() > 3 || idleMs <= 0 || frameMs <= 0 || rateWindowMs <= 0) {
            err << "kivo-host: --file-timeouts wants IDLE,FRAME[,RATEWINDOW] in milliseconds\n";
            return 2;
        }
    }
    int burst = FileThread::acceptBurst;
    int perSecond = FileThread::acceptsPerSecond;
    if (parser.isSet(fileAccepts)) {
        const QStringList parts = parser.value(fileAccepts).split(QLatin1Char(','));
        burst = parts.value(0).toInt();
        perSecond = parts.value(1).toInt();
        if (parts.size() != 2 || burst <= 0 || perSecond <= 0) {
            err << "kivo-host: --file-accepts wants BURST,PERSECOND\n";
            return 2;
        }
    }
    // Ceilings are whole numbers above 0; 0 stands for "not set".
    qint64 hostCeilingBytes = 0, hostAssociationCount = 0, hostSessionCount = 0, hostGuardEntryCount = 0;
    const struct {
        const QCommandLineOption &option;
        qint64 *value;
        const char *what;
    } ceilings[] = {
        {hostCeiling, &hostCeilingBytes, "a number of bytes above 0"},
        {hostAssociations, &hostAssociationCount, "a number above 0"},
        {hostSessions, &hostSessionCount, "a number above 0"},
        {hostGuardEntries, &hostGuardEntryCount, "a number above 0"},
    };
    for (const auto &ceiling : ceilings) {
        if (!parser.isSet(ceiling.option))
            continue;
        bool ok = false;
        *ceiling.value = parser.value(ceiling.option).toLongLong(&ok);
        if (!ok || *ceiling.value <= 0) {
            err << "kivo-host: --" << ceiling.option.names().first() << " wants " << ceiling.what << '\n';
            return 2;
        }
    }
    // A folder without projects is refused before the settings file and the
    // projects folder are made in it.
    if (QDir(QDir(dir).filePath(QStringLiteral("Project"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
        err << "kivo-host: no projects in " << QDir::toNativeSeparators(QDir(dir).filePath(QStringLiteral("Project")))
            << ", nothing written\n";
        return 2;
    }

    StopSignals stopSignals;
    if (!stopSignals.isValid())
        return 1;

    // The same start-up order as the program: translator and helper first,
    // then the settings, then the SQL driver, before any project thread.
    Settings::setDirectory(dir);
    Translator translator(QStringLiteral("en"));
    translator.init();
    usefulFunctions helper;
    Settings settings;
    settings.load();
    translator.currentLanguage = settings.lang;
    KSqlite::registerDriver();
    // Set before any project thread attaches its ledger.
    if (hostCeilingBytes > 0)
        PeerLedger::setHostCeiling(hostCeilingBytes);
    if (hostAssociationCount > 0)
        PeerLedger::setHostCountCeiling(PeerLedger::Associations, hostAssociationCount);
    if (hostSessionCount > 0)
        PeerLedger::setHostCountCeiling(PeerLedger::Sessions, hostSessionCount);
    if (hostGuardEntryCount > 0)
        PeerLedger::setHostCountCeiling(PeerLedger::GuardEntries, hostGuardEntryCount);

    // The attachment file server of all projects, as the program runs it.
    FileThread files(QDir(dir).filePath(QStringLiteral("Project")), idleMs, frameMs, rateWindowMs);
    files.setAcceptLimit(burst, perSecond);
    out << "files " << files.port() << '\n';
    out.flush();

    ProjectHost host(&settings, out);
    host.setRuntimeSetup(&RequestEngine::install);
    host.setFileServer(&files);
    // Nothing to serve when no project bound a port: a failure, not "serving".
    QObject::connect(&host, &ProjectHost::portsReported, &app, [&](int bound, int failed) {
        if (bound == 0 && failed > 0) {
            err << "kivo-host: no project could bind its ports\n";
            err.flush();
            host.stopAll();
            app.exit(1);
        }
    });
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [&] {
        // A decode running now is abandoned, its child ended.
        PictureQueue::instance().stop();
        host.stopAll();
        app.quit();
    });
    if (parser.isSet(once)) {
        QObject::connect(&host, &ProjectHost::allLoadsReported, &app, [&] {
            host.stopAll();
            app.quit();
        });
    }
    if (!host.loadProjects()) {
        err << "kivo-host: no project was started\n";
        return 1;
    }
    const int rc = app.exec();
    // Let the project threads finish their deferred deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A check run (--once) fails when any project did not load.
    if (parser.isSet(once) && rc == 0 && host.failedLoads() > 0) {
        err << "kivo-host: " << host.failedLoads() << " project(s) did not load\n";
        return 1;
    }
    return rc;
}
