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

signals:
    void newClient(TcpClient *connection);

protected:
    void incomingConnection(qintptr handle) override;
};
