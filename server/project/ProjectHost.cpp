/*
 * Finds the served projects in a folder, runs each one's DBManager in its own thread and reports
 * progress as text lines and signals. startRuntime() puts a manager in m_starting,
 * runtimeDbLoaded() moves it to m_managers and queues its name, and timerStartWorkTimeout() lets
 * the queued projects begin work one by one. Stopping ends in finishRuntime(), which blocks on the
 * manager's last call and then joins its thread. Maps and counters belong to the host's thread;
 * running managers are reached by queued or blocking calls and answer with signals. The host keeps
 * their last snapshots and reads state from those.
 */
#include "ProjectHost.h"

#include "FileErrorText.h"

#include "DBManager.h"
#include "EpollDispatcher.h"
#include "FileThread.h"
#include "FreeSpace.h"
#include "JoinedThread.h"
#include "Logger.h"
#include "PasswordProtection.h"
#include "ProjectServing.h"
#include "DtlsServer.h"
#include "TcpServer.h"
#include "Settings.h"
#include "Translator.h"
#include "Util.h"
#include "fileStorage.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QSettings>
#include <QTextStream>
#include <QThread>

namespace {

constexpr int kStartWorkInterval = 999;
constexpr qint64 kMinFreeBytes = 999999;
// Ending a thread has two stages: finishRuntime() waits this long, and a thread that outlasts it
// goes to m_lateThreads, where the destructor waits kLateThreadWaitMs more.
constexpr int kThreadEndWaitMs = 10000;
constexpr int kLateThreadWaitMs = 60000;

QString tx(const char *text)
{
    return Translator::translate(QString::fromUtf8(text));
}

// The first storage with the name wins. Without settings, with an empty name or with no match the
// result is a default-constructed fileStorage, so callers cannot tell these cases apart.
fileStorage storageByName(const Settings *settings, const QString &name)
{
    if (settings && !name.isEmpty()) {
        for (const fileStorage &storage : settings->storages) {
            if (storage.n == name)
                return storage;
        }
    }
    return fileStorage();
}

// "Dw": protected for the current user; the older form is the compressed
// UTF-8 text with a 4-byte size prefix.
QString readStoredPassword(const QVariant &value)
{
    if (!value.isValid())
        return QString();
    // Text that is not in the protected form falls through and is tried as the older one;
    // protected text that cannot be opened gives an empty password.
    if (value.type() == QVariant::String) {
        const QString text = value.toString();
        if (PasswordProtection::isProtected(text)) {
            bool ok = false;
            const QString clear = PasswordProtection::unprotect(text, &ok);
            return ok ? clear : QString();
        }
    }
    const QByteArray bytes = value.toByteArray();
    if (bytes.size() < 4)
        return QString();
    // qUncompress() takes the expected size from this big-endian prefix, so the size is checked
    // before the call. Bytes 00 00 10 00 give 4096 and pass; 00 00 10 01 give 4097 and yield an
    // empty password.
    const quint32 size = (quint32(uchar(bytes[0])) << 24) | (quint32(uchar(bytes[1])) << 16)
        | (quint32(uchar(bytes[2])) << 8) | quint32(uchar(bytes[3]));
    if (size > 4096)
        return QString();
    return QString::fromUtf8(qUncompress(bytes));
}

} // namespace

ProjectHost::ProjectHost(Settings *settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    m_projectsPath = QDir(Settings::directory()).absoluteFilePath(QStringLiteral("Project"));
    m_startWorkTimer.setInterval(kStartWorkInterval);
    // Never early: loaded projects begin to serve at least 999 ms apart.
    m_startWorkTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_startWorkTimer, &QTimer::timeout, this, &ProjectHost::timerStartWorkTimeout);
}

ProjectHost::ProjectHost(Settings *settings, QTextStream &out, QObject *parent)
    : ProjectHost(settings, parent)
{
    m_out = &out;
}

ProjectHost::~ProjectHost()
{
    // Has to come before the loop, because finishRuntime() can still add threads to m_lateThreads.
    stopAll();
    // A late thread gets one more outer request bound; one still running
    // then must not hold the process.
    for (JoinedThread *thread : qAsConst(m_lateThreads)) {
        if (thread->stop(kLateThreadWaitMs)) {
            delete thread;
        } else {
            line(QStringLiteral("a project thread did not end; the host leaves without it"));
            thread->abandon();
        }
    }
}

void ProjectHost::line(const QString &text)
{
    if (!m_out)
        return;
    *m_out << text << '\n';
    m_out->flush();
}

void ProjectHost::writeLog(const QString &name, const QString &text) const
{
    if (m_settings && m_settings->verboseLog)
        Logger::writeToLog(name, text);
}

void ProjectHost::addMonitorLine(const QString &name, const QString &event)
{
    const monitorRecord record(event, QString());
    QString text = QStringLiteral("monitor %1 %2 %3")
                       .arg(name, record.timeStamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), record.event);
    line(text);
    emit monitorLine(name, record);
}

// Runs a manager's method in the manager's thread and waits for it without a time limit. In the
// same thread a blocking queued call would deadlock, so the call is direct; with a thread that
// does not run it would never be answered, so the result is false. True says that the method was
// invoked, not that its work succeeded.
bool ProjectHost::invokeBlocking(DBManager *manager, const char *method)
{
    if (!manager)
        return false;
    QThread *thread = manager->thread();
    if (thread == QThread::currentThread())
        return QMetaObject::invokeMethod(manager, method, Qt::DirectConnection);
    if (!thread || !thread->isRunning() || thread->isFinished())
        return false;
    return QMetaObject::invokeMethod(manager, method, Qt::BlockingQueuedConnection);
}

dbOwn ProjectHost::readProjectProperties(const QString &projectsPath, const QString &name)
{
    QSettings ini(QDir(projectsPath).filePath(name + QLatin1Char('/') + Util::iniFileName()), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Properties"));
    dbOwn properties;
    properties.name = name;
    properties.Type = ini.value(QStringLiteral("Type"), 0).toInt();
    properties.PageSize = ini.value(QStringLiteral("PageSize"), 500).toInt();
    properties.Chat = ini.value(QStringLiteral("Chat"), false).toBool();
    // Read as text, then as an unsigned 16-bit number: 0 is 1, above 720 is 720.
    const quint16 inactivity = ini.contains(QStringLiteral("Inactivity"))
        ? quint16(ini.value(QStringLiteral("Inactivity")).toString().toInt())
        : quint16(60);
    // The cast above wraps first: -1 becomes 65535 and ends as 720, while 65541 becomes 5. Text
    // that is no number reads as 0 and so gives 1; a missing key gives 60.
    properties.Inactivity = inactivity == 0 ? 1 : qMin<quint16>(inactivity, 720);
    properties.UsersObj = ini.value(QStringLiteral("UsersObj"), -1).toInt();
    properties.UsersObjName = ini.value(QStringLiteral("UsersObjName")).toString();
    properties.Login = ini.value(QStringLiteral("Login")).toString();
    properties.Dw = readStoredPassword(ini.value(QStringLiteral("Dw")));
    properties.SN = ini.value(QStringLiteral("SN")).toString();
    properties.PortM = ini.value(QStringLiteral("PortM"), 0).toInt();
    properties.LMI = ini.value(QStringLiteral("LMI"), 0).toInt();
    return properties;
}

void ProjectHost::applyProxy()
{
    if (!m_settings)
        return;
    m_settings->readProxy();
    if (m_settings->proxyType == QNetworkProxy::NoProxy) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    const int type = m_settings->proxyType;
    // A number outside the enum leaves the application proxy that was set before in force.
    if (type < QNetworkProxy::DefaultProxy || type > QNetworkProxy::FtpCachingProxy)
        return;
    QNetworkProxy proxy(QNetworkProxy::ProxyType(type), m_settings->proxyHost, m_settings->proxyPort);
    if (!m_settings->proxyLogin.isEmpty()) {
        proxy.setUser(m_settings->proxyLogin);
        proxy.setPassword(m_settings->proxyPassword);
    }
    QNetworkProxy::setApplicationProxy(proxy);
}

void ProjectHost::updateEmailAccounts(const QList<emailAccount> &accounts)
{
    // Queued calls wait in the runtime's thread until its load is done.
    for (const QHash<QString, DBManager *> *runtimes : {&m_managers, &m_starting}) {
        for (DBManager *manager : *runtimes)
            QMetaObject::invokeMethod(manager, "updateEmailAccounts", Qt::QueuedConnection,
                                      Q_ARG(QList<emailAccount>, accounts));
    }
}

// Lists the projects and, with launch set, starts a runtime for those that have none yet. Without
// launch it still fills the properties and run numbers. False means that no project was found or
// that the disk check stopped the round; the list has been announced by projectsListed() before
// that check.
bool ProjectHost::loadProjects(bool launch)
{
    applyProxy();
    m_projects.clear();
    const QDir dir(m_projectsPath);
    const QStringList folders = m_projectsPath.isEmpty() ? QStringList()
                                                         : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    m_loadErrors.clear();
    for (const QString &name : folders) {
        const QString ini = dir.filePath(name + QLatin1Char('/') + Util::iniFileName());
        if (!QFileInfo::exists(ini))
            continue;
        QSettings settings(ini, QSettings::IniFormat);
        const QString error = settingsError(ini, settings.status());
        if (!error.isEmpty()) {
            // Listed, so that the operator sees the project and why it does
            // not run; never served with settings partly read (its users
            // object among them).
            m_projects << name;
            m_loadErrors.insert(name, error);
            continue;
        }
        settings.beginGroup(QStringLiteral("Properties"));
        if (settings.contains(QStringLiteral("Type")) && settings.value(QStringLiteral("Type")).toInt() == 2)
            m_projects << name;
    }
    std::sort(m_projects.begin(), m_projects.end()); // ordinal, case-sensitive
    emit projectsListed();
    if (m_projects.isEmpty()) {
        line(QStringLiteral("no projects in %1").arg(QDir::toNativeSeparators(m_projectsPath)));
        return false;
    }
    if (launch) {
        m_loading = true;
        m_loadDone = 0;
        m_loadExpected = m_workExpected = m_projects.size();
        m_servingDue = true;
    }

    const qint64 available = FreeSpace::bytesAvailable(m_projectsPath);
    if (available < 0) {
        addMonitorLine(m_projects.first(), tx("Problem with hard drive definition."));
        return false;
    }
    // Exactly 999999 free bytes is still refused; 1000000 is enough.
    if (available <= kMinFreeBytes) {
        addMonitorLine(m_projects.first(), tx("There is not enough disk space."));
        return false;
    }
    quint8 runNumber = 0;
    for (const QString &name : qAsConst(m_projects)) {
        // A project that already runs gets no second runtime; its state is announced again from
        // the last snapshot.
        if (m_managers.contains(name)) {
            const runtimeInfo info = m_snapshots.value(name);
            emit threadInfo(name, int(info.linkState), info.loaded);
            continue;
        }
        dbOwn properties = readProjectProperties(name);
        const usefulFunctions *helper = usefulFunctions::instance();
        writeLog(name, Util::programTitle() + QLatin1Char(' ')
                           + QDate(2024, 9, 23).toString(helper ? helper->dateFormat : QStringLiteral("dd.MM.yyyy")));
        // Kept in m_runNumbers as well, so that a later launchDatabase() gives the project the
        // same number.
        properties.number = ++runNumber;
        m_runNumbers.insert(name, properties.number);
        m_properties.insert(name, properties);
        if (!launch)
            continue;
        if (m_loadErrors.contains(name)) {
            reportLoadError(name);
            continue;
        }
        addMonitorLine(name, tx("Project started"));
        nameFileServerDown(name);
        if (m_dailyTimer && m_settings) {
            addMonitorLine(name, tx("Time of daily base recalculation: %1 (in %2 min.)")
                                     .arg(m_settings->dailyTime.toString(QStringLiteral("HH:mm")))
                                     .arg(m_dailyTimer->remainingTime() / 60000));
        }
        if (m_starting.contains(name))
            continue; // its load is still under way
        startRuntime(properties);
    }
    return true;
}

// Returns an empty text for usable settings. The file is opened first because that yields the
// system's reason for a failure, which QSettings does not give. The status comes from the caller's
// own QSettings, and the group is then looked up through a second one. The project type is not
// judged here.
QString ProjectHost::settingsError(const QString &path, int status)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tx("Cannot read the project settings %1: %2").arg(Util::iniFileName(), FileErrorText::of(file));
    // Every project's settings keep their keys in the group "Properties"; a
    // file without it is not one a client wrote (garbage that the lenient INI
    // reader took as keys). One with the group but another type is simply
    // not a served project.
    if (status != QSettings::NoError
        || !QSettings(path, QSettings::IniFormat).childGroups().contains(QStringLiteral("Properties")))
        return tx("Cannot read the project settings %1: %2").arg(Util::iniFileName(), tx("the file is malformed"));
    return QString();
}

// Stands in for the failed load of a project that got no runtime. It prints the same "loaded" line
// and moves the same counters as the failure branch of runtimeDbLoaded(), so that the round can
// still complete.
void ProjectHost::reportLoadError(const QString &name)
{
    addMonitorLine(name, m_loadErrors.value(name));
    line(QStringLiteral("loaded %1 0").arg(name));
    ++m_failedLoads;
    --m_workExpected;
    emit projectIcon(name, Stopped);
    emit threadInfo(name, 0, false);
    loadReported();
}

// Counts one load outcome, good or bad. With three loads expected, the third call prints "ready",
// sets both counters back to 0 and lets reportServing() check whether the ports are known too.
void ProjectHost::loadReported()
{
    if (++m_loadDone == m_loadExpected) {
        m_loading = false;
        m_loadDone = m_loadExpected = 0;
        line(QStringLiteral("ready"));
        emit allLoadsReported();
        reportServing();
    }
}

// Called from the places where its last open condition may have been met; it returns silently
// until all of them hold. m_servingDue is set by a launching loadProjects() and cleared here, so
// the result is told once for that round.
void ProjectHost::reportServing()
{
    // Once every loaded project has begun its work and bound its ports.
    if (!m_servingDue || m_loading || !m_workQueue.isEmpty() || m_portsPending > 0)
        return;
    m_servingDue = false;
    if (m_failedProjects == 0 && (!m_files || m_fileServerPort != 0))
        line(QStringLiteral("serving"));
    else
        line(QStringLiteral("not serving: a port could not be bound"));
    // The two numbers can overlap: a project whose DTLS port is bound and whose TCP port failed
    // counts in both. They are reset after the signal for the next round.
    emit portsReported(m_boundProjects, m_failedProjects);
    m_boundProjects = m_failedProjects = 0;
}

void ProjectHost::setFileServer(FileThread *files)
{
    m_files = files;
    // Port 0 stands for a file server that does not listen. Managers take the port when
    // constructed, and this method tells none that already exist, so it belongs before the first
    // start.
    m_fileServerPort = files ? files->port() : 0;
    m_fileServerNamed.clear();
    if (files && m_fileServerPort == 0)
        line(QStringLiteral("bind failed files"));
}

void ProjectHost::nameFileServerDown(const QString &name)
{
    // Nothing else would say it: the relay hands clients port 0. Once on
    // each project's monitor, not at every launch.
    if (!m_files || m_fileServerPort != 0 || m_fileServerNamed.contains(name))
        return;
    m_fileServerNamed.insert(name);
    addMonitorLine(name, tx("The attachment file server cannot listen: attachments are off until Launch binds it"));
}

void ProjectHost::relistenFileServer()
{
    if (!m_files || m_fileServerPort != 0)
        return;
    m_fileServerPort = m_files->listenAgain();
    if (m_fileServerPort == 0)
        return; // said once already
    line(QStringLiteral("files %1").arg(m_fileServerPort));
    // Just the projects that were told of the failure hear of the recovery; clearing the set lets
    // a later failure be named again.
    for (const QString &name : qAsConst(m_fileServerNamed))
        addMonitorLine(name, tx("The attachment file server listens on port %1").arg(m_fileServerPort));
    m_fileServerNamed.clear();
    // Queued before any launch: the next dock names the port.
    for (const QHash<QString, DBManager *> *runtimes : {&m_managers, &m_starting}) {
        for (DBManager *manager : *runtimes)
            QMetaObject::invokeMethod(manager, "setFileServerPort", Qt::QueuedConnection, Q_ARG(quint16, m_fileServerPort));
    }
}

void ProjectHost::startRuntime(const dbOwn &properties)
{
    const QString name = properties.name;
    auto *manager = new DBManager(properties, storageByName(m_settings, properties.SN), m_fileServerPort, m_settings);
    // The setup runs while the manager still lives in the host's thread, before its own thread can
    // touch it.
    if (m_runtimeSetup)
        m_runtimeSetup(manager);
    emit projectIcon(name, Starting);
    auto *thread = new JoinedThread(QStringLiteral("project"), [] { return new EpollDispatcher; });
    thread->start();
    // QThread ignores a priority set on a thread that is not running, so this follows start().
    thread->thread()->setPriority(QThread::Priority(m_settings ? m_settings->threadPriority : 6));
    manager->moveToThread(thread->thread());
    const quint64 serial = ++m_nextSerial;
    m_serials.insert(name, serial);
    m_starting.insert(name, manager);
    m_threads.insert(name, thread);
    // With the manager as receiver, deleteLater() runs in the manager's own thread.
    connect(manager, SIGNAL(Finished()), manager, SLOT(deleteLater()));
    connectRuntime(manager, name, serial);
    // Queued last, after the maps are filled and the signals connected, so that no result of the
    // load can arrive unheard.
    QMetaObject::invokeMethod(manager, "threadStarted", Qt::QueuedConnection);
}

// With the host as context object the handlers run in its thread, so they use the maps without
// locks. Each start has its own serial, captured here and checked with current(), because a signal
// may still be queued when its runtime has been stopped and the same project started again.
void ProjectHost::connectRuntime(DBManager *manager, const QString &name, quint64 serial)
{
    connect(manager, &DBManager::SnapshotChanged, this, [this, serial](const QString &project, const runtimeInfo &info) {
        if (current(project, serial))
            m_snapshots.insert(project, info);
    });
    connect(manager, &DBManager::DbLoadFinished, this,
            [this, serial](const QString &project, bool ok) { runtimeDbLoaded(project, serial, ok); });
    connect(manager, &DBManager::StatusChanged, this, [this, name, serial] { runtimeStatusChanged(name, serial); });
    connect(manager, &DBManager::HostConnecting, this, [this, serial](const QString &project, int state) {
        if (!current(project, serial))
            return;
        line(QStringLiteral("connecting %1 %2").arg(project).arg(state));
        emit hostIcon(project, state);
    });
    auto clients = [this, serial](const QString &project) {
        if (current(project, serial) && m_managers.contains(project))
            emit clientsChanged(project);
    };
    connect(manager, &DBManager::ClientsChanged, this, clients);
    connect(manager, &DBManager::ClientParamsChanged, this,
            [this, serial](const QString &project, uchar id, bool inet, uchar interval, uchar ping) {
                if (current(project, serial))
                    emit clientParams(project, id, inet, interval, ping);
            });
    connect(manager, &DBManager::LogData, this, [this, name, serial](const QString &data) {
        if (current(name, serial))
            emit logData(name, data);
    });
    // Monitor lines of a runtime that has gone stay its project's lines.
    connect(manager, &DBManager::AddMonitorRecord, this, [this](const QString &project, const monitorRecord &record) {
        QString text = QStringLiteral("monitor %1 %2 %3")
                           .arg(project, record.timeStamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), record.event);
        if (!record.info.isEmpty())
            text += QStringLiteral(" | ") + record.info;
        line(text);
        emit monitorLine(project, record);
    });
}

// Ends the loading phase: a loaded manager moves from m_starting to m_managers and queues for
// work, a failed one is finished at once. A runtime that stopAll() has already taken out is
// ignored.
void ProjectHost::runtimeDbLoaded(const QString &name, quint64 serial, bool dbLoaded)
{
    DBManager *manager = m_starting.value(name);
    if (!current(name, serial) || !manager)
        return;
    m_starting.remove(name);
    writeLog(name, QStringLiteral("threadDbLoaded %1").arg(dbLoaded ? 1 : 0));
    line(QStringLiteral("loaded %1 %2").arg(name).arg(dbLoaded ? 1 : 0));
    if (dbLoaded) {
        m_failedRuntimes.remove(name);
        m_managers.insert(name, manager);
        emit projectIcon(name, Loaded);
        emit runtimeLoaded(name);
        m_workQueue.enqueue(name);
        // The first project begins at once and the timer spaces the rest. If one loads at 0 ms and
        // the next at 200 ms, the second waits in the queue for the tick at 999 ms.
        if (!m_startWorkTimer.isActive()) {
            writeLog(name, QStringLiteral("START timerStartWork %1").arg(name));
            timerStartWorkTimeout();
            m_startWorkTimer.start(kStartWorkInterval);
        }
    } else {
        m_failedRuntimes.insert(name);
        ++m_failedLoads;
        --m_workExpected;
        m_snapshots.remove(name);
        emit threadInfo(name, 0, false);
        finishRuntime(name, manager);
    }
    // Comes last: before the name is queued and its port report pending, reportServing() could
    // find nothing outstanding and speak too early.
    loadReported();
}

void ProjectHost::timerStartWorkTimeout()
{
    if (m_workQueue.isEmpty())
        return;
    const QString name = m_workQueue.dequeue();
    writeLog(name, QStringLiteral("timerStartWorkTimeout %1/%2/%3").arg(m_workQueue.size()).arg(m_workStarted).arg(m_workExpected));
    if (++m_workStarted == m_workExpected) {
        m_workExpected = 0;
        m_startWorkTimer.stop();
    }
    DBManager *manager = m_managers.value(name);
    // Without a runtime this turn merely shortens the queue, which may have been the last thing
    // reportServing() was waiting for.
    if (!manager) {
        reportServing();
        return;
    }
    QMetaObject::invokeMethod(manager, "work", Qt::QueuedConnection);
    line(QStringLiteral("work %1").arg(name));
    emit workStarting(name);
    reportPorts(name, manager, true);
}

// Makes two hops: the outer call reads the ports in the project's thread, the inner one prints and
// counts them in the host's thread. A launch of a running project passes startRound as false, so
// it prints the ports but leaves the counters of the round alone.
void ProjectHost::reportPorts(const QString &name, DBManager *manager, bool startRound)
{
    if (!m_out && !startRound)
        return;
    // The ports exist once work has bound them in the project thread.
    if (startRound)
        ++m_portsPending;
    QPointer<ProjectHost> self(this);
    QMetaObject::invokeMethod(manager, [self, manager, name, startRound] {
        const ProjectServing *serving = manager->serving();
        const quint16 dtls = serving->dtlsPort();
        const quint16 tcp = serving->tcpPort();
        // Without a key the DTLS server is not meant to listen.
        const bool dtlsFailed = serving->dtlsServer() && !serving->dtlsServer()->isListening()
            && !serving->dtlsServer()->bindError().isEmpty();
        // A TCP server that exists but does not listen counts as failed, whereas the DTLS server
        // must also have an error text.
        const bool tcpFailed = serving->tcpServer() && !serving->tcpServer()->isListening();
        if (!self)
            return;
        QMetaObject::invokeMethod(self, [self, name, dtls, tcp, dtlsFailed, tcpFailed, startRound] {
            if (!self)
                return;
            self->line(QStringLiteral("ports %1 dtls %2 tcp %3").arg(name).arg(dtls).arg(tcp));
            if (dtlsFailed)
                self->line(QStringLiteral("bind failed %1 dtls").arg(name));
            if (tcpFailed)
                self->line(QStringLiteral("bind failed %1 tcp").arg(name));
            if (!startRound)
                return;
            if (dtlsFailed || tcpFailed)
                ++self->m_failedProjects;
            if (dtls != 0 || tcp != 0)
                ++self->m_boundProjects;
            // Lowered before the call, since reportServing() returns while a port report is
            // pending.
            --self->m_portsPending;
            self->reportServing();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

// The signal carries no state; the link state is read from the stored snapshot. A manager
// therefore has to emit SnapshotChanged before StatusChanged, or the old state is acted on.
void ProjectHost::runtimeStatusChanged(const QString &name, quint64 serial)
{
    if (!current(name, serial) || !m_managers.contains(name))
        return;
    line(QStringLiteral("status %1").arg(name));
    const runtimeInfo info = m_snapshots.value(name);
    // A link that stopped by itself goes through the same teardown as a stop by the user, so
    // manager and thread are released here as well.
    if (info.linkState == Enums::TS_Stopped) {
        stopDatabase(name);
    } else {
        emit threadInfo(name, int(info.linkState), info.loaded);
        if (info.linkState == Enums::TS_Connected)
            QMetaObject::invokeMethod(m_managers.value(name), "checkEmailNotifications", Qt::QueuedConnection);
    }
    emit runtimeStatus(name);
}

void ProjectHost::launchDatabase(const QString &name)
{
    applyProxy();
    relistenFileServer();
    writeLog(name, QStringLiteral("   mw::launchDatabase %1").arg(name));
    const QString ini = QDir(m_projectsPath).filePath(name + QLatin1Char('/') + Util::iniFileName());
    const QString error =
        QFileInfo::exists(ini) ? settingsError(ini, QSettings(ini, QSettings::IniFormat).status()) : QString();
    if (!error.isEmpty()) {
        // It did not start: the monitor shows only why.
        m_loadErrors.insert(name, error);
        reportLoadError(name);
        return;
    }
    m_loadErrors.remove(name);
    addMonitorLine(name, tx("Project started"));
    nameFileServerDown(name);
    dbOwn properties = readProjectProperties(name);
    properties.number = m_runNumbers.value(name);
    m_properties.insert(name, properties);
    // Type 2 is the served kind. A missing settings file passes the check above, but its type
    // reads as 0 and the launch ends here.
    if (properties.Type != 2)
        return;
    if (DBManager *manager = m_managers.value(name)) {
        // The new properties arrive first: queued calls run in order.
        QMetaObject::invokeMethod(manager, "updateProperties", Qt::QueuedConnection, Q_ARG(dbOwn, properties));
        QMetaObject::invokeMethod(manager, "launch", Qt::QueuedConnection);
        reportPorts(name, manager, false);
        return;
    }
    if (m_starting.contains(name))
        return; // still loading: one runtime per project
    startRuntime(properties);
}

void ProjectHost::launchSelectedDatabase(const QString &name)
{
    if (name.isEmpty())
        return;
    m_loadExpected = 1;
    m_workExpected = 1;
    launchDatabase(name);
}

void ProjectHost::stopDatabase(const QString &name)
{
    writeLog(name, QStringLiteral("   mw::stopDatabase %1").arg(name));
    emit threadInfo(name, 0, false);
    // Manager and serial leave the maps before the blocking end, so signals still queued from this
    // runtime find no entry and are dropped. The reports below also go out when no runtime was
    // there.
    if (DBManager *manager = m_managers.take(name)) {
        m_snapshots.remove(name);
        m_serials.remove(name);
        m_workQueue.removeAll(name);
        finishRuntime(name, manager);
    }
    emit projectIcon(name, Stopped);
    addMonitorLine(name, tx("Project stopped"));
    emit clientsChanged(name);
    emit runtimeStopped(name);
}

// Blocks the host: first until preparingToDie has run in the manager's thread, then up to ten
// seconds for the thread to end. The caller must already have taken the manager out of its map. A
// thread that does not end in time is kept for the destructor.
void ProjectHost::finishRuntime(const QString &name, DBManager *manager)
{
    JoinedThread *thread = m_threads.take(name);
    if (!invokeBlocking(manager, "preparingToDie")) {
        // The thread no longer runs: nothing can answer; release what is left.
        if (thread && !thread->isRunning())
            delete manager;
    }
    line(QStringLiteral("finished %1").arg(name));
    if (thread) {
        if (thread->stop(kThreadEndWaitMs))
            delete thread;
        else
            m_lateThreads.append(thread);
    }
}

void ProjectHost::launchAll()
{
    relistenFileServer();
    for (const QString &name : qAsConst(m_projects)) {
        // Connected projects are left alone; one that runs without a connection still goes through
        // launchDatabase(), which refreshes its properties and launches it again.
        if (m_managers.contains(name) && m_snapshots.value(name).linkState == Enums::TS_Connected)
            ++m_loadDone;
        else
            launchDatabase(name);
    }
}

void ProjectHost::stopAll()
{
    // A copy of the keys, because stopDatabase() removes entries from m_managers during the loop.
    const QStringList names = m_managers.keys();
    for (const QString &name : names)
        stopDatabase(name);
    if (m_managers.isEmpty() && m_workQueue.isEmpty())
        m_startWorkTimer.stop();
    // Runtimes still loading finish their load first; their threads go too.
    const QStringList starting = m_starting.keys();
    for (const QString &name : starting) {
        // Dropping the serial first makes a load result that is already queued count as outdated,
        // so runtimeDbLoaded() does not touch this manager again.
        m_serials.remove(name);
        finishRuntime(name, m_starting.take(name));
    }
}

void ProjectHost::restartProject(const QString &name)
{
    if (!m_managers.contains(name))
        return;
    // The stop takes the manager out of m_managers, so the launch builds a new runtime instead of
    // sending "launch" to the old one.
    stopDatabase(name);
    launchDatabase(name);
}

// Works through the projects one after another, blocking the host during each job. The stopped
// flag is queued to the same thread ahead of the blocking call, so it is set before the job
// begins, and it is cleared after the job. Names without a loaded runtime are passed over.
void ProjectHost::dailyJob(const QStringList &order)
{
    for (const QString &name : order) {
        DBManager *manager = m_managers.value(name);
        if (!manager)
            continue;
        // The job itself tells the monitor when it runs.
        const int oldState = int(m_snapshots.value(name).linkState);
        QMetaObject::invokeMethod(manager, "setStopped", Qt::QueuedConnection, Q_ARG(bool, true));
        const int clients = m_snapshots.value(name).clientCount();
        writeLog(name, QStringLiteral("invoke autoBackup_RecalcAll_ForToday"));
        invokeBlocking(manager, "autoBackup_RecalcAll_ForToday");
        writeLog(name, QStringLiteral("2 invoke autoBackup_RecalcAll_ForToday, oldState: %1, status: %2")
                           .arg(oldState)
                           .arg(int(m_snapshots.value(name).linkState)));
        QMetaObject::invokeMethod(manager, "setStopped", Qt::QueuedConnection, Q_ARG(bool, false));
        // The client count was taken before the job, so a project that had clients then is not
        // restarted.
        if (clients == 0 && m_settings && m_settings->restart)
            restartProject(name);
    }
}
