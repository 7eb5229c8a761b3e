#pragma once

#include "AcceptBuckets.h"
#include "SocketPoll.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QTcpServer>
#include <QTimer>

class TcpClient;

// Accepts a project's LAN TCP clients and wraps each socket in a TcpClient
// (a child of the server, so the server's deletion ends them all).
class TcpServer : public QTcpServer, private SocketPoll::Watcher
{
    Q_OBJECT
public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

    bool listenAny(quint16 port);
    // Connections the system queues before they are accepted (it may cap it).
    static constexpr int listenBacklog = 1024;
    void closeServer();
    // Out of descriptors or memory at an accept: the queue waits that long.
    static constexpr int acceptRetryMs = 100;

    // Limits on connections that have not logged in yet, so that a peer
    // without an account cannot make the manager buffer or inflate much: a
    // login fits in a small frame, the bytes all waiting connections buffer
    // have a budget, and one address holds no more than its share of the
    // waiting slots. When the slots are full, a newcomer takes the slot of
    // the oldest waiting connection of the address that holds the most, so
    // that peers which connect and stay silent only ever push out their own.
    static constexpr quint32 maxLoginFrameLength = 16 * 1024;
    static constexpr int maxLoginPayloadSize = 64 * 1024;
    static constexpr qint64 loginReadBufferSize = 64 * 1024;
    static constexpr int maxPendingLogins = 512;
    static constexpr qint64 maxPendingBytes = 8 * 1024 * 1024;
    static constexpr int defaultLoginTimeoutMs = 5000;
    void setLoginTimeout(int ms) { m_loginTimeoutMs = ms; }
    // One sweep closes the waiting connections whose time is out, for the
    // whole room: no timer per connection.
    static constexpr int sweepPeriodMs = 250;
    // New connections one address may open: a burst, then a steady rate.
    // Past it a connection is closed at its accept, before it costs a socket
    // object; one text-log line per address and second counts them.
    static constexpr int acceptBurst = 256;
    static constexpr int acceptsPerSecond = 128;
    void setAcceptLimit(int burst, int perSecond) { m_buckets.setLimit(burst, perSecond); }
    // A refused login stays connected and may try again: it has the time a
    // person needs to retype a password, from the answer, and keeps its slot
    // under the room's share and ceiling meanwhile (a full room pushes it out
    // as any waiting connection).
    // laterMs: the answer itself is delayed that long.
    static constexpr int refusedRetryMs = 60000;
    void loginAnswered(TcpClient *client, int laterMs = 0);
    // Smaller limits for tests; an address's share is half the slots.
    void setPendingLimits(int connections, qint64 bytes)
    {
        m_maxPending = qMax(1, connections);
        m_maxPendingBytes = bytes;
    }
    int pendingLogins() const;
    // The waiting rooms of all projects together: at this ceiling, a room
    // that holds more than its fair part (the ceiling shared by the rooms)
    // pushes out as at its own ceiling; one at or below its part never has to.
    static constexpr int defaultHostPendingLogins = 768;
    static void setHostPendingLogins(int connections);
    static int hostPendingLogins();
    // What the waiting connections hold: their read buffers and the logins
    // read from them that wait for another answer to their name.
    qint64 pendingBytes() const;
    // A login read from a waiting connection and parked: its bytes count now.
    void loginParked() { checkPendingBytes(); }

signals:
    void newClient(TcpClient *connection);
    // A connection closed before its login: pushed out of a full waiting
    // room, over the byte budget, or its login did not come in time.
    void connectionRefused(const QString &peerKey, const QString &reason);

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Pending {
        TcpClient *client = nullptr;
        QString address;
        quint64 order = 0;
        qint64 deadlineMs = 0;
        bool extended = false;
    };
    // The listening socket, when it is read here rather than by Qt: one
    // accept per wake, which brings the peer's address and a non-blocking
    // descriptor, where Qt's accepts until one finds none and the address
    // and the mode cost a call each.
    void socketReady(quint32 events) override;
    void stopWatchingListener();
    void admit(qintptr handle, const QString &peer, const QHostAddress &peerAddress, quint16 peerPort,
               bool nonBlocking);
    void forget(TcpClient *client);
    void refuse(TcpClient *client, const QString &reason);
    void sweep();
    static bool wholeFrameBuffered(TcpClient *client);
    static qint64 heldBytes(const TcpClient *client);
    // Bytes the system holds for the socket that it has not read yet.
    static qint64 unreadBytes(TcpClient *client);
    void checkPendingBytes();
    bool acceptAllowed(const QString &address);
    // The peer of an accepted descriptor, and its address text for the
    // accept bound (a mapped IPv4 address as IPv4); empty: unknown.
    static QString handleAddress(qintptr handle, QHostAddress *peer, quint16 *port);
    static QString peerAddressText(const void *sockaddr, QHostAddress *peer, quint16 *port);

    int m_loginTimeoutMs = defaultLoginTimeoutMs;
    int m_maxPending = maxPendingLogins;
    qint64 m_maxPendingBytes = maxPendingBytes;
    QHash<TcpClient *, Pending> m_pending;
    // Past the host's ceiling and this room's fair part.
    bool overHostRoom() const;
    // Per address, its waiting connections by arrival: the oldest first.
    QHash<QString, QMap<quint64, TcpClient *>> m_byAddress;
    AcceptBuckets m_buckets{acceptBurst, acceptsPerSecond};
    quint64 m_arrivals = 0;
    QElapsedTimer m_clock;
    QTimer m_sweep;
    // Where logged-in connections are read and written (TcpClient::setPoll).
    SocketPoll *m_poll = nullptr;
    quint64 m_listenId = 0;
    int m_listenFd = -1;
    // The keep-alive and low-delay options were set on the listening socket,
    // and an accepted socket starts with them (Linux copies them at the
    // accept): no call per connection.
    bool m_optionsInherited = false;
};
