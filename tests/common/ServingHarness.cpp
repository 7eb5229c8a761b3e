/*
 * Runs a project manager in a worker thread while the test drives it from another. The constructor
 * sets up the clock, the request handler and the counters before the manager changes threads;
 * start() launches the thread, waits for the load report and fetches the ports; stop() shuts the
 * manager down, ends the thread and closes the client sessions. In between, the test reaches the
 * manager through calls queued to its thread, mostly blocking ones. The counters and clock values
 * that both threads use are atomics.
 */
#include "ServingHarness.h"
#include "ProcessWait.h"

#include "DBManager.h"
#include "ProjectServing.h"
#include "RequestEngine.h"
#include "statementShapes.h"
#include "stringCipher.h"

#include <QDir>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <memory>

bool makeDemoFolder(const QString &appDir, QString *error)
{
    QProcess demo;
    demo.start(qEnvironmentVariable("KIVO_BIN_DIR") + QStringLiteral("/kivo-demo"), {appDir, QStringLiteral("--records"), QStringLiteral("20")});
    if (!ProcessWait::ended(demo, 60000) || demo.exitCode() != 0) {
        *error = QString::fromUtf8(demo.readAllStandardError());
        return false;
    }
    return true;
}

QVector<actionRow> readActionLog(const QString &appDir, const QString &project)
{
    QVector<actionRow> rows;
    // A random name keeps this call from replacing a connection that is already registered. The
    // block below ends the handles before the name is removed.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(appDir + QStringLiteral("/Project/") + project + QStringLiteral("/Kivo6_1.log"));
        // A database that does not open and a query that fails both give an empty list, just like
        // an empty log.
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT action, user, device, address FROM log ORDER BY f0"));
            while (q.next())
                rows.append({q.value(0).toInt(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()});
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

ServingRun::ServingRun(const QString &dir, const QString &name, bool tcpMode, const QStringList &allowedVersions)
    : appDir(dir), project(name)
{
    Settings::setDirectory(dir);
    settings.load();
    settings.tcpMode = tcpMode;
    settings.kivoVersions = allowedVersions;
    settings.verboseLog = true;

    QSettings ini(dir + QStringLiteral("/Project/") + name + QStringLiteral("/Kivo6_1.ini"), QSettings::IniFormat);
    dbOwn properties;
    properties.number = 1;
    properties.name = name;
    properties.UsersObj = ini.value(QStringLiteral("Properties/UsersObj"), -1).toInt();
    properties.Inactivity = 2;
    manager = new DBManager(properties, fileStorage(), 0, &settings);
    manager->serving()->setClock([this] {
        // Zero means not frozen. The offset is added in either case: frozen at 12:00:00, advances
        // of 30 and 45 seconds give 12:01:15.
        const qint64 frozen = m_frozenMs.loadAcquire();
        const QDateTime base = frozen ? QDateTime::fromMSecsSinceEpoch(frozen) : QDateTime::currentDateTime();
        return base.addSecs(m_offsetSecs.loadAcquire());
    });
    manager->setRequestHandler([this](DBManager *m, quint8 clientId, bool isInet, qint8 code, quint8 number,
                                      const QByteArray &payload) {
        // Counted ahead of the filter, so `dispatched` includes packets that get no answer here,
        // while `executed` rises for code 50 alone.
        dispatched.fetchAndAddOrdered(1);
        if (quint8(code) == 112)
            lastKeepAlive.storeRelease(number);
        if (code != 50)
            return;
        executed.fetchAndAddOrdered(1);
        m->send(clientId, isInet, number, Enums::RCode(50), payload);
    });
    // A direct connection counts during the emit itself; a queued call might still be pending when
    // the thread ends.
    QObject::connect(manager, &DBManager::Finished, manager, [this] { finished.fetchAndAddOrdered(1); },
                     Qt::DirectConnection);
    // Once the thread runs, the manager's events are handled there, so direct calls from the test
    // belong before start().
    manager->moveToThread(&thread);
}

ServingRun::~ServingRun()
{
    stop();
    qDeleteAll(m_sessions);
}

bool ServingRun::start()
{
    // The first load report, -1 before it; shared with the connection, which
    // outlives this call and is called on the project's thread.
    const auto loaded = std::make_shared<QAtomicInt>(-1);
    // Connected before the thread starts, so that no report is missed. The exchange succeeds only
    // from -1, which keeps a later report from changing the first.
    QObject::connect(manager, &DBManager::DbLoadFinished, manager,
                     [loaded](const QString &, bool ok) { loaded->testAndSetOrdered(-1, ok ? 1 : 0); },
                     Qt::DirectConnection);
    QObject::connect(&thread, &QThread::started, manager, &DBManager::threadStarted);
    thread.start();
    // A sanitizer build on a loaded machine may take long to open a project.
    if (!QTest::qWaitFor([&] { return loaded->loadAcquire() >= 0; }, 120000) || loaded->loadAcquire() != 1)
        return false;
    invoke("work");
    // The ports are read after "work" has returned, and a port that is still 0 makes start() fail.
    QMetaObject::invokeMethod(manager, [this] {
        dtlsPort = manager->serving()->dtlsPort();
        tcpPort = manager->serving()->tcpPort();
    }, Qt::BlockingQueuedConnection);
    // A freezeClock() before start() found no running thread and left the timer alone, so the stop
    // is made up for here.
    if (m_frozenMs.loadAcquire() != 0)
        stopIdleTimer();
    return dtlsPort != 0 && tcpPort != 0;
}

void ServingRun::freezeClock()
{
    m_frozenMs.storeRelease(QDateTime::currentMSecsSinceEpoch());
    stopIdleTimer();
}

void ServingRun::stopIdleTimer()
{
    // Without a running thread the blocking call below would never return.
    if (!manager || !thread.isRunning())
        return;
    // Qt lets a timer be stopped only from its own thread.
    QMetaObject::invokeMethod(manager, [this] {
        if (QTimer *idle = manager->serving()->idleTimer())
            idle->stop();
    }, Qt::BlockingQueuedConnection);
}

bool ServingRun::stop()
{
    // Also the way out for the destructor after a test has called stop() itself.
    if (!manager)
        return false;
    if (thread.isRunning()) {
        QMetaObject::invokeMethod(manager, "preparingToDie", Qt::BlockingQueuedConnection);
        // Deferred deletions of the servers run in the project thread, and so
        // does the manager's own, as in the manager: its timers can be stopped
        // only there.
        QMetaObject::invokeMethod(manager, [m = manager] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Carried out at the latest when the thread finishes, as QThread then handles the
            // deletions still pending; wait() returns after that.
            m->deleteLater();
        }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    } else {
        // A thread that is not running has no event loop to carry out deleteLater().
        delete manager;
    }
    for (ClientSession *s : qAsConst(m_sessions))
        s->close();
    manager = nullptr;
    // Exactly one Finished counts as success; none or two give false.
    return finished.loadAcquire() == 1;
}

void ServingRun::invoke(const char *method)
{
    // The project's thread must be running and must not be the caller, or this waits forever.
    QMetaObject::invokeMethod(manager, method, Qt::BlockingQueuedConnection);
}

void ServingRun::cleanIdleClients()
{
    QMetaObject::invokeMethod(manager, [this] { manager->serving()->cleanIdleClients(); },
                              Qt::BlockingQueuedConnection);
}

bool ServingRun::cleanIdleClientsAfterHold(const std::function<bool()> &meanwhile)
{
    return afterHold(meanwhile, [this] { manager->serving()->cleanIdleClients(); });
}

bool ServingRun::afterHold(const std::function<bool()> &meanwhile, const std::function<void()> &first)
{
    // Shared with the thread: a hold that comes late must find them.
    const auto held = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    const auto done = std::make_shared<QAtomicInteger<int>>(0);
    // The first call reports through `held` and then blocks the project's thread. The second is
    // posted behind it, so posted-event order runs `first` after the hold and ahead of whatever is
    // posted later.
    QMetaObject::invokeMethod(manager, [held, release] {
        held->release();
        release->acquire();
    }, Qt::QueuedConnection);
    const bool ok = held->tryAcquire(1, TestWaits::answerMs) && meanwhile();
    QMetaObject::invokeMethod(manager, [first, done] {
        if (first)
            first();
        done->storeRelease(1);
    }, Qt::QueuedConnection);
    // Done even when the hold timed out or `meanwhile` failed; otherwise the thread would stay
    // blocked for good.
    release->release();
    // The wait stands before `ok` so that it also happens after a failure, giving `first` the time
    // to finish before the caller goes on.
    return QTest::qWaitFor([&] { return done->loadAcquire() == 1; }, TestWaits::answerMs) && ok;
}

void ServingRun::setRowCountTemplate(const QString &plainText)
{
    // This replaces a single entry, whereas setStatementTemplates() replaces the whole map, so of
    // the two this one has to be called last.
    const QString cipherText = stringCipher(settings.cipherKey).encryptText(plainText);
    QMetaObject::invokeMethod(manager, [this, cipherText] {
        manager->statementTemplates.insert(QStringLiteral("S_SC"), cipherText);
    }, Qt::BlockingQueuedConnection);
}

void ServingRun::setStatementTemplates()
{
    QMap<QString, QString> templates;
    const QHash<QString, QString> plain = statementShapes::referenceTemplates();
    for (auto it = plain.cbegin(); it != plain.cend(); ++it)
        templates.insert(it.key(), stringCipher(settings.cipherKey).encryptText(it.value()));
    QMetaObject::invokeMethod(manager, [this, templates] { manager->statementTemplates = templates; },
                              Qt::BlockingQueuedConnection);
}

void ServingRun::installEngine()
{
    RequestEngine::install(manager);
}

Wire::Header wireHeader(int code, quint8 number, quint8 clientId, quint8 subCode)
{
    Wire::Header h;
    h.code = qint8(code);
    h.number = number;
    h.clientId = clientId;
    h.subCode = subCode;
    return h;
}

int ServingRun::clientCount()
{
    int n = 0;
    // The reference to n stays valid because the call blocks. Lists of two, one and no numbers
    // give 3.
    QMetaObject::invokeMethod(manager, [this, &n] {
        const ClientTable &t = manager->serving()->clients();
        n = t.lanUdpNumbers().size() + t.lanTcpNumbers().size() + t.relayedNumbers().size();
    }, Qt::BlockingQueuedConnection);
    return n;
}

ClientSession *ServingRun::newSession(ClientSession::Transport transport)
{
    // The ports are known only after start(); an earlier session would be given port 0.
    auto *s = new ClientSession(transport, QHostAddress::LocalHost,
                                transport == ClientSession::Tcp ? tcpPort : dtlsPort, settings.psk);
    // The run owns the session: stop() closes it and the destructor deletes it, so the test must
    // not.
    m_sessions.append(s);
    return s;
}
