#pragma once

#include "dbOwn.h"
#include "emailAccount.h"
#include "monitorRecord.h"
#include "runtimeInfo.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QStringList>
#include <QTimer>

#include <functional>

class DBManager;
class FileThread;
class JoinedThread;
class QTextStream;
class Settings;

// The control of the hosted projects: lists the projects of the projects
// folder, keeps their properties, runs one project runtime (DBManager) per
// launched project in a thread of its own, lets loaded runtimes begin to
// serve one per 999 ms, stops them and runs the daily job. It reaches a
// runtime only by invoking its slots by name and learns about it only from
// its signals and the copies (runtimeInfo) they carry. The main window shows
// what it reports; the headless host prints it, when given a stream, as
// "monitor NAME TIME EVENT[ | INFO]", "loaded NAME 0|1", "work NAME",
// "ports NAME dtls PORT tcp PORT", "connecting NAME 0|1|2", "status NAME",
// "finished NAME", and "ready" once every listed project has reported its load.
class ProjectHost : public QObject
{
    Q_OBJECT
public:
    enum IconMode { Starting, Loaded, Stopped };

    explicit ProjectHost(Settings *settings, QObject *parent = nullptr);
    ProjectHost(Settings *settings, QTextStream &out, QObject *parent = nullptr);
    ~ProjectHost() override;

    void setProjectsPath(const QString &path) { m_projectsPath = path; }
    QString projectsPath() const { return m_projectsPath; }
    // The attachment file server's port, handed to every runtime created after.
    void setFileServerPort(quint16 port) { m_fileServerPort = port; }
    // The attachment file server itself: its port as above, and a launch
    // makes it listen again when it could not.
    void setFileServer(FileThread *files);
    // The daily timer, whose remaining time the start-up monitor line names.
    void setDailyTimer(const QTimer *timer) { m_dailyTimer = timer; }
    // Runs on every runtime right after it is created, before its thread
    // starts: the programs install the request engine here.
    void setRuntimeSetup(std::function<void(DBManager *)> setup) { m_runtimeSetup = std::move(setup); }

    // Lists the projects (folders whose settings give type 2, sorted by
    // name), reports the list, checks the disk and, with launch, starts a
    // runtime for each. False when nothing is listed or the disk check fails.
    bool loadProjects(bool launch = true);
    void launchDatabase(const QString &name);
    // The projects' context menu: one project, one expected load and work.
    void launchSelectedDatabase(const QString &name);
    void stopDatabase(const QString &name);
    void launchAll();
    // Stops every runtime, blocking until each has closed its project; also
    // runtimes still loading.
    void stopAll();
    void restartProject(const QString &name);
    // The daily backup-and-recalculation job for the running projects, in
    // the given order, with the optional restart of idle ones.
    void dailyJob(const QStringList &order);
    void applyProxy();
    // Hands every runtime, loaded or still loading, its own copy of the
    // sender accounts (queued).
    void updateEmailAccounts(const QList<emailAccount> &accounts);

    static dbOwn readProjectProperties(const QString &projectsPath, const QString &name);
    dbOwn readProjectProperties(const QString &name) const
    {
        return readProjectProperties(m_projectsPath, name);
    }

    QStringList projects() const { return m_projects; }
    // Why a listed project cannot run (its settings cannot be read); empty
    // for the others.
    QString loadError(const QString &name) const { return m_loadErrors.value(name); }
    // Its last load failed (settings, database or structure) and it has not
    // loaded since.
    bool loadFailed(const QString &name) const
    {
        return m_loadErrors.contains(name) || m_failedRuntimes.contains(name);
    }
    bool hasRuntime(const QString &name) const { return m_managers.contains(name); }
    // The runtime of a loaded project, for invocations by name; null when none.
    DBManager *runtime(const QString &name) const { return m_managers.value(name); }
    QStringList runtimeNames() const { return m_managers.keys(); }
    runtimeInfo snapshot(const QString &name) const { return m_snapshots.value(name); }
    dbOwn properties(const QString &name) const { return m_properties.value(name); }
    bool hasProperties(const QString &name) const { return m_properties.contains(name); }
    void setProperties(const QString &name, const dbOwn &properties) { m_properties.insert(name, properties); }
    bool isLoading() const { return m_loading; }
    // Loads that failed since this host was made (settings unreadable, the
    // database or structure refused).
    int failedLoads() const { return m_failedLoads; }
    int workStarted() const { return m_workStarted; }
    int workExpected() const { return m_workExpected; }

    // A call into a runtime that waits for it, made only while the runtime's
    // thread runs (a blocking call into a stopped thread never returns).
    static bool invokeBlocking(DBManager *manager, const char *method);

    // Adds a monitor line of a project (an event with an empty info).
    void addMonitorLine(const QString &name, const QString &event);

signals:
    void projectsListed();
    void projectIcon(QString name, int mode);
    void threadInfo(QString name, int linkState, bool loaded);
    void hostIcon(QString name, int connecting);
    void runtimeLoaded(QString name);
    void runtimeStatus(QString name);
    void runtimeStopped(QString name);
    void clientsChanged(QString name);
    void clientParams(QString name, uchar clientId, bool inetClient, uchar sendInterval, uchar pingTime);
    void logData(QString name, QString data);
    void monitorLine(QString name, monitorRecord record);
    void allLoadsReported();
    // Every project of a start has reported its ports: how many bound at
    // least one of its LAN servers, and how many had a server fail.
    void portsReported(int boundProjects, int failedProjects);
    // A loaded runtime is told to begin serving.
    void workStarting(QString name);

private:
    void startRuntime(const dbOwn &properties);
    void connectRuntime(DBManager *manager, const QString &name, quint64 serial);
    void reportServing();
    void reportPorts(const QString &name, DBManager *manager, bool startRound);
    void relistenFileServer();
    void nameFileServerDown(const QString &name);
    void runtimeDbLoaded(const QString &name, quint64 serial, bool dbLoaded);
    void runtimeStatusChanged(const QString &name, quint64 serial);
    void timerStartWorkTimeout();
    static QString settingsError(const QString &path, int status);
    void reportLoadError(const QString &name);
    void loadReported();
    void finishRuntime(const QString &name, DBManager *manager);
    bool current(const QString &name, quint64 serial) const { return m_serials.value(name) == serial; }
    void line(const QString &text);
    void writeLog(const QString &name, const QString &text) const;

    Settings *m_settings;
    QTextStream *m_out = nullptr;
    QString m_projectsPath;
    QStringList m_projects;
    QHash<QString, dbOwn> m_properties;
    QHash<QString, QString> m_loadErrors;
    QSet<QString> m_failedRuntimes;
    QHash<QString, quint8> m_runNumbers;
    QHash<QString, DBManager *> m_managers; // loaded runtimes
    QHash<QString, DBManager *> m_starting; // created, load not reported yet
    QHash<QString, JoinedThread *> m_threads;
    // Threads that had not ended when their runtime was stopped: joined
    // when the host goes, so that none outlives it.
    QList<JoinedThread *> m_lateThreads;
    QHash<QString, runtimeInfo> m_snapshots;
    // Each runtime's serial: signals of a runtime that has been replaced or
    // stopped are recognised and dropped.
    QHash<QString, quint64> m_serials;
    quint64 m_nextSerial = 0;
    QQueue<QString> m_workQueue;
    int m_workStarted = 0;
    int m_workExpected = 0;
    int m_loadDone = 0;
    int m_loadExpected = 0;
    int m_failedLoads = 0;
    bool m_loading = false;
    // "serving" is printed once after a start of all projects.
    bool m_servingDue = false;
    int m_portsPending = 0;
    int m_boundProjects = 0;
    int m_failedProjects = 0;
    FileThread *m_files = nullptr;
    // Projects whose monitor says that the file server cannot listen.
    QSet<QString> m_fileServerNamed;
    QTimer m_startWorkTimer;
    const QTimer *m_dailyTimer = nullptr;
    quint16 m_fileServerPort = 0;
    std::function<void(DBManager *)> m_runtimeSetup;
};
