#include "TcpServer.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <winsock2.h>
#endif

#include "TcpClient.h"

#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>

TcpServer::TcpServer(QObject *parent)
    : QTcpServer(parent)
{
}

bool TcpServer::listenAny(quint16 port)
{
    // Clients connect straight to this host, never through the application proxy.
    setProxy(QNetworkProxy::NoProxy);
    if (!listen(QHostAddress::Any, port))
        return false;
    // Qt listens with a backlog of 50: many clients connecting at once
    // overflow it and wait for their SYN to be retried a second later.
    // Listening again on the same socket only raises the backlog.
#if defined(Q_OS_UNIX)
    ::listen(static_cast<int>(socketDescriptor()), listenBacklog);
#elif defined(Q_OS_WIN)
    ::listen(static_cast<SOCKET>(socketDescriptor()), listenBacklog);
#endif
    return true;
}

void TcpServer::closeServer()
{
    close();
}

int TcpServer::pendingLogins() const
{
    int n = 0;
    for (const TcpClient *client : findChildren<TcpClient *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!client->loggedIn && client->state() == QAbstractSocket::ConnectedState)
            ++n;
    }
    return n;
}

void TcpServer::incomingConnection(qintptr handle)
{
    const bool full = pendingLogins() >= maxPendingLogins;
    auto *client = new TcpClient(this);
    if (!client->setSocketDescriptor(handle, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        // The socket never took the descriptor over: close it ourselves.
        delete client;
#ifdef Q_OS_UNIX
        ::close(static_cast<int>(handle));
#endif
        return;
    }
    client->connectionTime = QDateTime::currentDateTime();
    // Every request is answered by a small acknowledgement: without this,
    // Nagle's rule holds it back until the client's delayed ACK comes.
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (full) {
        emit connectionRefused(client->peerKey(), QStringLiteral("too many connections wait for their login"));
        client->abort();
        client->deleteLater();
        return;
    }
    // Until its login, a connection buffers no more than a login needs.
    client->setReadBufferSize(loginReadBufferSize);
    const QPointer<TcpClient> guard(client);
    QTimer::singleShot(m_loginTimeoutMs, client, [this, guard] {
        if (!guard || guard->loggedIn)
            return;
        emit connectionRefused(guard->peerKey(), QStringLiteral("no login in time"));
        guard->abort();
        guard->deleteLater();
    });
    emit newClient(client);
}
