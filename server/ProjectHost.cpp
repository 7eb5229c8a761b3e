/*
 * Runs each project of type 2 as a DBManager in a thread of its own and prints its progress as
 * lines of text. loadProjects lists the projects and starts the runtimes; each load report moves
 * its runtime from m_starting to m_managers and queues it for launching, or stops it.
 * m_startWorkTimer then launches the queue one project at a time. The managers' signals end in
 * slots of the host's thread, so the maps, the counters and the output need no lock.
 */
#include "ProjectHost.h"

#include "DBManager.h"
#include "FreeSpace.h"
#include "Logger.h"
#include "ProjectServing.h"
#include "Settings.h"
#include "Translator.h"
#include "Util.h"
#include "fileStorage.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QNetworkProxy>
#include <QSettings>
#include <QThread>

namespace {

QString tx(const char *text)
{
    return Translator::translate(QString::fromUtf8(text));
}

// The first storage of that name wins; without a match a default-constructed one is returned, so
// the caller gets a value in both cases.
fileStorage storageByName(const Settings *settings, const QString &name)
{
    for (const fileStorage &storage : settings->storages) {
        if (storage.n == name)
            return storage;
    }
    return fileStorage();
}

} // namespace

ProjectHost::ProjectHost(Settings *settings, QTextStream &out, QObject *parent)
    : QObject(parent), m_settings(settings), m_out(out)
{
    m_projectsPath = QDir(Settings::directory()).absoluteFilePath(QStringLiteral("Project"));
    m_startWorkTimer.setInterval(999);
    connect(&m_startWorkTimer, &QTimer::timeout, this, &ProjectHost::timerStartWorkTimeout);
}

ProjectHost::~ProjectHost()
{
    stopAll();
}

void ProjectHost::line(const QString &text)
{
    m_out << text << '\n';
    // Flushed line by line, so that a program reading the output sees a report when it happens and
    // not when a buffer fills.
    m_out.flush();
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
    // Examples: "-1" wraps to 65535 and ends at 720, text that is no number reads as 0 and becomes
    // 1, and "90" stays 90. A missing key gives 60.
    properties.Inactivity = inactivity == 0 ? 1 : qMin<quint16>(inactivity, 720);
    properties.UsersObj = ini.value(QStringLiteral("UsersObj"), -1).toInt();
    properties.UsersObjName = ini.value(QStringLiteral("UsersObjName")).toString();
    properties.Login = ini.value(QStringLiteral("Login")).toString();
    properties.SN = ini.value(QStringLiteral("SN")).toString();
    properties.PortM = ini.value(QStringLiteral("PortM"), 0).toInt();
    properties.LMI = ini.value(QStringLiteral("LMI"), 0).toInt();
    return properties;
}

void ProjectHost::applyProxy(Settings *settings)
{
    // The proxy is read afresh: the options dialog may have changed it.
    settings->readProxy();
    // Starts from an explicit NoProxy, so that switching the proxy off also replaces one set by an
    // earlier call.
    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (settings->proxyType != QNetworkProxy::NoProxy) {
        proxy = QNetworkProxy(QNetworkProxy::ProxyType(settings->proxyType), settings->proxyHost, settings->proxyPort);
        if (!settings->proxyLogin.isEmpty()) {
            proxy.setUser(settings->proxyLogin);
            proxy.setPassword(settings->proxyPassword);
        }
    }
    QNetworkProxy::setApplicationProxy(proxy);
}

bool ProjectHost::loadProjects()
{
    applyProxy(m_settings);
    m_projects.clear();
    const QDir dir(m_projectsPath);
    const QStringList folders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : folders) {
        const QString ini = dir.filePath(name + QLatin1Char('/') + Util::iniFileName());
        if (!QFileInfo::exists(ini))
            continue;
        QSettings settings(ini, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Properties"));
        if (settings.contains(QStringLiteral("Type")) && settings.value(QStringLiteral("Type")).toInt() == 2)
            m_projects << name;
    }
    // Sorted before the runtimes start, because the position in this list becomes the project's
    // number, counted from 1.
    std::sort(m_projects.begin(), m_projects.end()); // ordinal, case-sensitive
    if (m_projects.isEmpty()) {
        line(QStringLiteral("no projects in %1").arg(QDir::toNativeSeparators(m_projectsPath)));
        return false;
    }
    // The counters are set before any runtime starts, so the first load report already finds the
    // number it is compared with.
    m_loadDone = 0;
    m_loadExpected = m_workExpected = m_projects.size();

    const qint64 available = FreeSpace::bytesAvailable(m_projectsPath);
    if (available < 0) {
        addMonitorRecord(m_projects.first(), monitorRecord(tx("Problem with hard drive definition."), QString()));
        return false;
    }
    // At least 1,000,000 free bytes are needed. The message goes under the first project's name,
    // but no project at all is started.
    if (available <= 999999) {
        addMonitorRecord(m_projects.first(), monitorRecord(tx("There is not enough disk space."), QString()));
        return false;
    }
    quint8 runNumber = 0;
    for (const QString &name : qAsConst(m_projects)) {
        dbOwn properties = readProjectProperties(m_projectsPath, name);
        properties.number = ++runNumber;
        const usefulFunctions *helper = usefulFunctions::instance();
        if (m_settings->verboseLog)
            Logger::writeToLog(name, Util::programTitle() + QLatin1Char(' ')
                                         + QDate(2024, 9, 23).toString(helper ? helper->dateFormat : QStringLiteral("dd.MM.yyyy")));
        addMonitorRecord(name, monitorRecord(tx("Project started"), QString()));
        startRuntime(properties);
    }
    return true;
}

void ProjectHost::startRuntime(const dbOwn &properties)
{
    auto *manager = new DBManager(properties, storageByName(m_settings, properties.SN), m_fileServerPort, m_settings);
    // The setup runs while the manager still belongs to this thread and before threadStarted can
    // run, so what it installs is there when loading begins.
    if (m_runtimeSetup)
        m_runtimeSetup(manager);
    auto *thread = new QThread;
    manager->moveToThread(thread);
    // Since the manager has moved, threadStarted runs in the new thread and loading does not hold
    // up the host.
    connect(thread, SIGNAL(started()), manager, SLOT(threadStarted()));
    // The manager goes with its thread: its deferred deletion runs when the
    // thread finishes, and the host deletes the thread itself once it has.
    connect(manager, SIGNAL(Finished()), manager, SLOT(deleteLater()));
    connect(manager, SIGNAL(DbLoadFinished(QString,bool)), this, SLOT(threadDbLoaded(QString,bool)));
    connect(manager, SIGNAL(AddMonitorRecord(QString,monitorRecord)), this,
            SLOT(addMonitorRecord(QString,monitorRecord)));
    const QString project = properties.name;
    // Queued with the host as context: the line is written in the host's thread, so lines of
    // several projects cannot mix inside m_out.
    connect(manager, &DBManager::StatusChanged, this,
            [this, project] { line(QStringLiteral("status %1").arg(project)); }, Qt::QueuedConnection);
    connect(manager, &DBManager::HostConnecting, this,
            [this](const QString &name, int state) { line(QStringLiteral("connecting %1 %2").arg(name).arg(state)); },
            Qt::QueuedConnection);
    const QString name = properties.name;
    // Listed as starting until its load is reported, so that stopAll finds a runtime that is still
    // loading.
    m_starting.insert(name, manager);
    m_threads.insert(name, thread);
    thread->start();
    // Set after start, because a QThread takes a priority change only while it is running.
    thread->setPriority(QThread::Priority(m_settings->threadPriority));
}

void ProjectHost::threadDbLoaded(const QString &name, bool dbLoaded)
{
    auto *manager = qobject_cast<DBManager *>(sender());
    m_starting.remove(name);
    line(QStringLiteral("loaded %1 %2").arg(name).arg(dbLoaded ? 1 : 0));
    if (dbLoaded) {
        m_managers.insert(name, manager);
        m_workQueue.enqueue(name);
        if (!m_startWorkTimer.isActive()) {
            // The first loaded project is launched at once and the timer spaces the rest: three
            // that load together start after about 0, 1 and 2 seconds.
            timerStartWorkTimeout();
            m_startWorkTimer.start();
        }
    } else {
        // A project that failed to load never enters the work queue, so it must not be waited for
        // when the timer decides whether it is done.
        --m_workExpected;
        stopRuntime(name, manager);
    }
    if (++m_loadDone == m_loadExpected) {
        m_loadDone = m_loadExpected = 0;
        line(QStringLiteral("ready"));
        emit allLoadsReported();
    }
}

void ProjectHost::timerStartWorkTimeout()
{
    if (m_workQueue.isEmpty())
        return;
    const QString name = m_workQueue.dequeue();
    if (++m_workStarted == m_workExpected) {
        m_workExpected = 0;
        m_startWorkTimer.stop();
    }
    // Null when the project was stopped between its load and its turn; it then counts as started
    // and nothing is launched.
    DBManager *manager = m_managers.value(name);
    // Serving is invoked by name, as the main window does, once it exists.
    if (manager && manager->metaObject()->indexOfMethod("work()") >= 0) {
        QMetaObject::invokeMethod(manager, "work", Qt::QueuedConnection);
        line(QStringLiteral("work %1").arg(name));
        // The ports exist once work has bound them in the project thread.
        QMetaObject::invokeMethod(manager, [this, manager, name] {
            // Read in the project's thread, which owns the serving object. Both calls were posted
            // to the same event loop in order, so work has returned by now.
            const quint16 dtls = manager->serving()->dtlsPort();
            const quint16 tcp = manager->serving()->tcpPort();
            // Goes back to the host's thread, with the numbers copied, because m_out is written
            // only there.
            QMetaObject::invokeMethod(this, [this, name, dtls, tcp] {
                line(QStringLiteral("ports %1 dtls %2 tcp %3").arg(name).arg(dtls).arg(tcp));
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }
}

void ProjectHost::addMonitorRecord(const QString &name, const monitorRecord &record)
{
    // The three-argument form of arg fills all places in one pass, so a percent sign in a name or
    // an event is not taken for a placeholder.
    QString text = QStringLiteral("monitor %1 %2 %3")
                       .arg(name, record.timeStamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), record.event);
    if (!record.info.isEmpty())
        text += QStringLiteral(" | ") + record.info;
    line(text);
}

void ProjectHost::stopRuntime(const QString &name, DBManager *manager)
{
    // Waits until the manager's event loop has run the slot. The caller must be in another thread,
    // otherwise the call would wait for itself.
    QMetaObject::invokeMethod(manager, "preparingToDie", Qt::BlockingQueuedConnection);
    line(QStringLiteral("finished %1").arg(name));
    if (QThread *thread = m_threads.take(name)) {
        // The order matters: quit ends the event loop, wait lets the thread finish, and only then
        // may the QThread be deleted. A second call for the same name finds no thread and skips
        // this.
        thread->quit();
        thread->wait();
        delete thread;
    }
}

void ProjectHost::stopAll()
{
    // Stopped first, so that no project is launched while the others are being taken down.
    m_startWorkTimer.stop();
    const QStringList names = m_managers.keys();
    for (const QString &name : names)
        stopRuntime(name, m_managers.take(name));
    // Runtimes still loading finish their load first; their threads go too.
    const QStringList starting = m_starting.keys();
    for (const QString &name : starting) {
        DBManager *manager = m_starting.take(name);
        stopRuntime(name, manager);
    }
}
