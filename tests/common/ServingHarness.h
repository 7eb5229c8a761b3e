#pragma once

#include "../../tools/kivo-client/ClientSession.h"
#include "TestWaits.h"

#include "Settings.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <functional>

class DBManager;

// Makes an application folder with the demo projects ("Demo" with users,
// "Open" without) by running kivo-demo.
bool makeDemoFolder(const QString &appDir, QString *error);

// The header of a packet that a client sends.
Wire::Header wireHeader(int code, quint8 number, quint8 clientId, quint8 subCode = 0);

// One action-log row: action code, user and device.
struct actionRow {
    int action = 0;
    QString user;
    QString device;
    QString address;
};
QVector<actionRow> readActionLog(const QString &appDir, const QString &project);

// A project manager serving in a thread of its own, as under the main
// window, with a clock that the test moves and a request handler that
// answers request code 50 by echoing its payload and counts what it ran.
class ServingRun
{
public:
    ServingRun(const QString &appDir, const QString &project, bool tcpMode,
               const QStringList &allowedVersions = {});
    ~ServingRun();

    // Load and work; false when the load or the binding failed.
    bool start();
    // preparingToDie, then the thread ends; true when Finished came.
    bool stop();

    void advanceClock(qint64 secs) { m_offsetSecs.fetchAndAddOrdered(secs); }
    // Stops the manager's clock at this moment, so that only advanceClock moves it:
    // boundaries to the second then hold on a loaded machine too. The test then
    // runs the idle clean-up itself (cleanIdleClients): the manager's own round
    // could come between a jump of the clock and a client's next packet.
    void freezeClock();
    // Runs a manager slot in its thread and waits for it.
    void invoke(const char *method);
    void cleanIdleClients();
    // Holds the manager's thread while `meanwhile` runs, then has the idle
    // clean-up be the first thing the thread does: what arrived meanwhile
    // waits unread in the sockets. False when the thread was not held,
    // `meanwhile` failed or the clean-up did not come.
    bool cleanIdleClientsAfterHold(const std::function<bool()> &meanwhile);
    // Holds the manager's thread while `meanwhile` runs, then lets it go on
    // with `first` (when given) as the first thing it does; false when the
    // thread was not held, `meanwhile` failed or the thread did not go on.
    bool afterHold(const std::function<bool()> &meanwhile, const std::function<void()> &first = {});
    // A statement template for the users check, enciphered as the relay sends it.
    void setRowCountTemplate(const QString &plainText);
    // All seven statement templates of our relay double, as a dock gives them.
    void setStatementTemplates();
    // Hands the manager's requests to the request engine (in place of the
    // echo handler); call before start().
    void installEngine();
    int clientCount();

    ClientSession *newSession(ClientSession::Transport transport);

    Settings settings;
    DBManager *manager = nullptr;
    QThread thread;
    quint16 dtlsPort = 0;
    quint16 tcpPort = 0;
    QAtomicInteger<int> executed = 0;
    // Every packet the dispatch was handed, and the number of the last keep-alive among them.
    QAtomicInteger<int> dispatched = 0;
    QAtomicInteger<int> lastKeepAlive = -1;
    QAtomicInteger<int> finished = 0;
    QString appDir;
    QString project;

private:
    void stopIdleTimer();

    QAtomicInteger<qint64> m_offsetSecs = 0;
    QAtomicInteger<qint64> m_frozenMs = 0;
    QList<ClientSession *> m_sessions;
};
