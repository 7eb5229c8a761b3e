#pragma once

#include "dbOwn.h"
#include "monitorRecord.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QQueue>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <functional>

class DBManager;
class QThread;
class Settings;

// Loads the projects of an application folder into project managers, one
// thread each, launches them one by one, and prints what they report:
// "monitor NAME TIME EVENT[ | INFO]", "loaded NAME 0|1", "work NAME",
// "ports NAME dtls PORT tcp PORT" once serving is bound, "connecting NAME 0|1|2"
// and "status NAME" as the relay link moves,
// "finished NAME", and "ready" once every listed project has reported its load.
class ProjectHost : public QObject
{
    Q_OBJECT
public:
    ProjectHost(Settings *settings, QTextStream &out, QObject *parent = nullptr);
    ~ProjectHost() override;

    // Lists the projects (folders of "Project" whose settings give type 2)
    // and starts a runtime for each. False when nothing could be started.
    bool loadProjects();
    // Stops every runtime (blocking until each has closed its databases).
    void stopAll();

    // The attachment file server's port, handed to every manager created after.
    void setFileServerPort(quint16 port) { m_fileServerPort = port; }
    // Runs on every manager right after it is created, before its thread
    // starts: the programs install the request engine here.
    void setRuntimeSetup(std::function<void(DBManager *)> setup) { m_runtimeSetup = std::move(setup); }

    static dbOwn readProjectProperties(const QString &projectsPath, const QString &name);
    // Makes the settings' proxy (read again from the file) the proxy of every
    // connection of the program; done before projects load or launch.
    static void applyProxy(Settings *settings);
    QStringList projects() const { return m_projects; }

signals:
    void allLoadsReported();

private slots:
    void threadDbLoaded(const QString &name, bool dbLoaded);
    void addMonitorRecord(const QString &name, const monitorRecord &record);
    void timerStartWorkTimeout();

private:
    void startRuntime(const dbOwn &properties);
    void stopRuntime(const QString &name, DBManager *manager);
    void line(const QString &text);

    Settings *m_settings;
    QTextStream &m_out;
    QString m_projectsPath;
    QStringList m_projects;
    QHash<QString, DBManager *> m_managers; // loaded runtimes
    QHash<QString, DBManager *> m_starting; // created, load not reported yet
    QHash<QString, QThread *> m_threads;
    QQueue<QString> m_workQueue;
    int m_workStarted = 0;
    int m_workExpected = 0;
    int m_loadDone = 0;
    int m_loadExpected = 0;
    QTimer m_startWorkTimer;
    quint16 m_fileServerPort = 0;
    std::function<void(DBManager *)> m_runtimeSetup;
};
