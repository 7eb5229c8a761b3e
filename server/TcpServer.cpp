#include "TcpServer.h"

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
        delete client;
        return;
    }
    client->connectionTime = QDateTime::currentDateTime();
    emit newClient(client);
}
