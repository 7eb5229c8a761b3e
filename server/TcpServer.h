#pragma once

#include <QHash>
#include <QTcpServer>

class TcpClient;

// Accepts a project's LAN TCP clients and wraps each socket in a TcpClient
// (a child of the server, so the server's deletion ends them all).
class TcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit TcpServer(QObject *parent = nullptr);

    bool listenAny(quint16 port);
    // Connections the system queues before they are accepted (it may cap it).
    static constexpr int listenBacklog = 1024;
    void closeServer();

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
    // Smaller limits for tests; an address's share is half the slots.
    void setPendingLimits(int connections, qint64 bytes)
    {
        m_maxPending = qMax(1, connections);
        m_maxPendingBytes = bytes;
    }
    int pendingLogins() const;
    // What the waiting connections hold in their read buffers.
    qint64 pendingBytes() const;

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
    };
    // Forgets connections that logged in or closed; counts by address.
    void prunePending();
    void refuse(TcpClient *client, const QString &reason);
    void loginTimedOut(TcpClient *client);
    void checkPendingBytes();

    int m_loginTimeoutMs = defaultLoginTimeoutMs;
    int m_maxPending = maxPendingLogins;
    qint64 m_maxPendingBytes = maxPendingBytes;
    QHash<TcpClient *, Pending> m_pending;
    QHash<QString, int> m_pendingByAddress;
    quint64 m_arrivals = 0;
};
