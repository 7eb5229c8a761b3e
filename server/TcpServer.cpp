#include "TcpServer.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <winsock2.h>
#endif

#include "TcpClient.h"

#include <QNetworkProxy>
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
    for (const Pending &p : m_pending) {
        if (!p.client->loggedIn && p.client->state() == QAbstractSocket::ConnectedState)
            ++n;
    }
    return n;
}

qint64 TcpServer::pendingBytes() const
{
    qint64 bytes = 0;
    for (const Pending &p : m_pending) {
        if (!p.client->loggedIn)
            bytes += p.client->bytesAvailable();
    }
    return bytes;
}

void TcpServer::prunePending()
{
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        TcpClient *client = it->client;
        if (client->loggedIn || client->state() != QAbstractSocket::ConnectedState) {
            if (--m_pendingByAddress[it->address] <= 0)
                m_pendingByAddress.remove(it->address);
            it = m_pending.erase(it);
        } else {
            ++it;
        }
    }
}

void TcpServer::refuse(TcpClient *client, const QString &reason)
{
    const auto it = m_pending.find(client);
    if (it != m_pending.end()) {
        if (--m_pendingByAddress[it->address] <= 0)
            m_pendingByAddress.remove(it->address);
        m_pending.erase(it);
    }
    emit connectionRefused(client->peerKey(), reason);
    client->abort();
    client->deleteLater();
}

void TcpServer::loginTimedOut(TcpClient *client)
{
    if (client->loggedIn)
        return;
    // A login that has arrived but not been read yet (a busy thread) is
    // read now rather than thrown away with the connection.
    if (client->state() == QAbstractSocket::ConnectedState)
        client->waitForReadyRead(0);
    if (!client->loggedIn)
        refuse(client, QStringLiteral("no login in time"));
}

void TcpServer::checkPendingBytes()
{
    qint64 bytes = pendingBytes();
    while (bytes > m_maxPendingBytes) {
        TcpClient *largest = nullptr;
        for (const Pending &p : qAsConst(m_pending)) {
            if (!p.client->loggedIn && (!largest || p.client->bytesAvailable() > largest->bytesAvailable()))
                largest = p.client;
        }
        if (!largest)
            return;
        bytes -= largest->bytesAvailable();
        refuse(largest, QStringLiteral("connections waiting for their login buffer too much"));
    }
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

    prunePending();
    const QString address = client->peerAddress().toString();
    const bool atShare = m_pendingByAddress.value(address) >= qMax(1, m_maxPending / 2);
    if (atShare || m_pending.size() >= m_maxPending) {
        // Push out the oldest waiting connection of this address when it is
        // at its share, else of the address that holds the most slots.
        QString holder = address;
        if (!atShare) {
            int most = -1;
            for (auto it = m_pendingByAddress.cbegin(); it != m_pendingByAddress.cend(); ++it) {
                if (it.value() > most) {
                    most = it.value();
                    holder = it.key();
                }
            }
        }
        TcpClient *oldest = nullptr;
        quint64 oldestOrder = 0;
        for (const Pending &p : qAsConst(m_pending)) {
            if (p.address == holder && (!oldest || p.order < oldestOrder)) {
                oldest = p.client;
                oldestOrder = p.order;
            }
        }
        if (oldest)
            refuse(oldest, QStringLiteral("pushed out by newer connections while waiting for its login"));
    }
    m_pending.insert(client, Pending{client, address, ++m_arrivals});
    ++m_pendingByAddress[address];
    connect(client, &QObject::destroyed, this, [this, client] {
        const auto it = m_pending.find(client);
        if (it == m_pending.end())
            return;
        if (--m_pendingByAddress[it->address] <= 0)
            m_pendingByAddress.remove(it->address);
        m_pending.erase(it);
    });

    // Until its login, a connection buffers no more than a login needs.
    client->setReadBufferSize(loginReadBufferSize);
    connect(client, &QIODevice::readyRead, client, [this, client] {
        if (!client->loggedIn)
            checkPendingBytes();
    });
    QTimer::singleShot(m_loginTimeoutMs, client, [this, client] { loginTimedOut(client); });
    emit newClient(client);
}
