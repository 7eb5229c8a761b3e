#pragma once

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
    // login fits in a small frame, and only so many connections may wait for
    // theirs, each for a limited time.
    static constexpr quint32 maxLoginFrameLength = 16 * 1024;
    static constexpr int maxLoginPayloadSize = 64 * 1024;
    static constexpr qint64 loginReadBufferSize = 64 * 1024;
    static constexpr int maxPendingLogins = 16;
    static constexpr int defaultLoginTimeoutMs = 10000;
    void setLoginTimeout(int ms) { m_loginTimeoutMs = ms; }
    int pendingLogins() const;

signals:
    void newClient(TcpClient *connection);
    // A connection closed because too many wait for their login, or because
    // its login did not come in time.
    void connectionRefused(const QString &peerKey, const QString &reason);

protected:
    void incomingConnection(qintptr handle) override;

private:
    int m_loginTimeoutMs = defaultLoginTimeoutMs;
};
