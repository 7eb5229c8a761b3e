#include "TcpServer.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "TcpClient.h"

TcpServer::TcpServer(QObject *parent)
    : QTcpServer(parent)
{
}

bool TcpServer::listenAny(quint16 port)
{
    return listen(QHostAddress::Any, port);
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
    emit newClient(client);
}
