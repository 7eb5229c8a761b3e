#include "TcpServer.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <winsock2.h>
#endif

#include "TcpClient.h"

TcpServer::TcpServer(QObject *parent)
    : QTcpServer(parent)
{
}

bool TcpServer::listenAny(quint16 port)
{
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

void TcpServer::incomingConnection(qintptr handle)
{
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
    emit newClient(client);
}
