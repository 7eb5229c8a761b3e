#include "TcpServer.h"
#include "TcpKeepAlive.h"

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <winsock2.h>
#endif

#include "LocalClock.h"
#include "SocketPoll.h"
#include "TcpClient.h"

#include <QNetworkProxy>
#include <QPointer>

#include <atomic>
#include <QtEndian>

namespace {

std::atomic<int> hostPending{0};
std::atomic<int> hostRooms{0};
std::atomic<int> hostPendingCeiling{TcpServer::defaultHostPendingLogins};

} // namespace

void TcpServer::setHostPendingLogins(int connections)
{
    hostPendingCeiling = qMax(1, connections);
}

int TcpServer::hostPendingLogins()
{
    return hostPending.load(std::memory_order_relaxed);
}

bool TcpServer::overHostRoom() const
{
    const int ceiling = hostPendingCeiling.load(std::memory_order_relaxed);
    const int fairPart = qMax(1, ceiling / qMax(1, hostRooms.load(std::memory_order_relaxed)));
    return hostPending.load(std::memory_order_relaxed) >= ceiling && m_pending.size() >= fairPart;
}

TcpServer::TcpServer(QObject *parent)
    : QTcpServer(parent)
    , m_sweep(this)
    , m_poll(new SocketPoll(this))
{
    hostRooms.fetch_add(1, std::memory_order_relaxed);
    m_clock.start();
    m_sweep.setInterval(sweepPeriodMs);
    connect(&m_sweep, &QTimer::timeout, this, &TcpServer::sweep);
}

TcpServer::~TcpServer()
{
    stopWatchingListener();
    // The connections leave the poll before it goes.
    qDeleteAll(findChildren<TcpClient *>(QString(), Qt::FindDirectChildrenOnly));
    hostPending.fetch_sub(m_pending.size(), std::memory_order_relaxed);
    m_pending.clear();
    hostRooms.fetch_sub(1, std::memory_order_relaxed);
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
#ifdef Q_OS_LINUX
    stopWatchingListener();
    const int fd = int(socketDescriptor());
    const int one = 1;
    m_optionsInherited = TcpKeepAlive::apply(fd) && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    if (m_poll->isValid() && (m_listenId = m_poll->add(fd, this, SocketPoll::Read)) != 0) {
        m_listenFd = fd;
        pauseAccepting();
    }
#endif
    m_sweep.start();
    return true;
}

void TcpServer::closeServer()
{
    m_sweep.stop();
    // Out of the poll before Qt closes the descriptor.
    stopWatchingListener();
    close();
}

void TcpServer::stopWatchingListener()
{
    if (m_listenId != 0)
        m_poll->remove(m_listenId, m_listenFd);
    m_listenId = 0;
    m_listenFd = -1;
}

void TcpServer::socketReady(quint32 events)
{
    Q_UNUSED(events)
#ifdef Q_OS_LINUX
    if (m_listenFd < 0)
        return;
    sockaddr_storage storage {};
    socklen_t length = sizeof(storage);
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr *>(&storage), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // Gone before its accept, or nothing left: the next wake tells.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            return;
        // Out of descriptors or memory: what waits would wake the poll at
        // once, again and again. It waits in the queue a moment instead.
        const quint64 id = m_listenId;
        m_poll->change(id, m_listenFd, 0);
        QTimer::singleShot(acceptRetryMs, this, [this, id] {
            if (m_listenId == id && m_listenFd >= 0)
                m_poll->change(id, m_listenFd, SocketPoll::Read);
        });
        return;
    }
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    const QString peer = length > 0 ? peerAddressText(&storage, &peerAddress, &peerPort) : QString();
    admit(fd, peer, peerAddress, peerPort, true);
#endif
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

qint64 TcpServer::heldBytes(const TcpClient *client)
{
    qint64 bytes = client->bytesAvailable();
    // A login read and parked until another answer to its name has gone.
    if (client->parkedLogin)
        bytes += 2 * qint64(client->parkedLogin->login.size()) + client->parkedLogin->packet.payload.size()
            + client->parkedLogin->packet.compressed.size();
    return bytes;
}

qint64 TcpServer::pendingBytes() const
{
    qint64 bytes = 0;
    for (const Pending &p : m_pending) {
        if (!p.client->loggedIn)
            bytes += heldBytes(p.client);
    }
    return bytes;
}

void TcpServer::forget(TcpClient *client)
{
    const auto it = m_pending.find(client);
    if (it == m_pending.end())
        return;
    const auto byAddress = m_byAddress.find(it->address);
    if (byAddress != m_byAddress.end()) {
        byAddress->remove(it->order);
        if (byAddress->isEmpty())
            m_byAddress.erase(byAddress);
    }
    m_pending.erase(it);
    hostPending.fetch_sub(1, std::memory_order_relaxed);
}

void TcpServer::refuse(TcpClient *client, const QString &reason)
{
    forget(client);
    emit connectionRefused(client->peerKey(), reason);
    client->abort();
    client->deleteLater();
}

void TcpServer::loginAnswered(TcpClient *client, int laterMs)
{
    const auto it = m_pending.find(client);
    if (it != m_pending.end())
        it->deadlineMs = m_clock.elapsed() + qMax(m_loginTimeoutMs, refusedRetryMs) + laterMs;
}

bool TcpServer::wholeFrameBuffered(TcpClient *client)
{
    return client->wholeFrameBuffered();
}

qint64 TcpServer::unreadBytes(TcpClient *client)
{
#ifdef Q_OS_UNIX
    int n = 0;
    if (client->descriptor() >= 0 && ::ioctl(int(client->descriptor()), FIONREAD, &n) == 0)
        return n;
#else
    Q_UNUSED(client)
#endif
    return 0;
}

void TcpServer::sweep()
{
    const qint64 now = m_clock.elapsed();
    QList<TcpClient *> late;
    QList<TcpClient *> gone;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        TcpClient *client = it->client;
        if (client->loggedIn || client->state() != QAbstractSocket::ConnectedState) {
            gone << client;
            continue;
        }
        if (it->deadlineMs > now)
            continue;
        // A whole login that has arrived but waits for its turn (a busy
        // thread) gets one more period rather than being thrown away; so do
        // bytes still in the system's buffer: this sweep may run right after
        // a long request, before the sockets have been read again.
        if (!it->extended && (wholeFrameBuffered(client) || unreadBytes(client) > 0)) {
            it->extended = true;
            it->deadlineMs = now + m_loginTimeoutMs;
            continue;
        }
        late << client;
    }
    for (TcpClient *client : qAsConst(gone))
        forget(client);
    for (TcpClient *client : qAsConst(late))
        refuse(client, QStringLiteral("no login in time"));
    // Past the host's ceiling a room beyond its fair part gives back down to
    // it, the oldest of the address that holds the most first.
    while (overHostRoom()) {
        TcpClient *oldest = nullptr;
        int most = 0;
        for (auto it = m_byAddress.cbegin(); it != m_byAddress.cend(); ++it) {
            if (it->size() > most) {
                most = it->size();
                oldest = it->first();
            }
        }
        if (!oldest)
            break;
        refuse(oldest, QStringLiteral("pushed out while the waiting rooms of all projects are full"));
    }
    // Accept counts: one line per address that was refused, buckets that
    // are full again are forgotten.
    m_buckets.report(now, [this](const QString &address, int refused) {
        emit connectionRefused(address, QStringLiteral("%1 more connections refused at their accept: "
                                                       "more than %2 a second from one address")
                                            .arg(refused).arg(m_buckets.perSecond()));
    });
}

bool TcpServer::acceptAllowed(const QString &address)
{
    return m_buckets.allow(address, m_clock.elapsed());
}

QString TcpServer::handleAddress(qintptr handle, QHostAddress *peer, quint16 *port)
{
#ifdef Q_OS_UNIX
    sockaddr_storage storage {};
    socklen_t length = sizeof(storage);
    if (::getpeername(int(handle), reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return QString();
    return peerAddressText(&storage, peer, port);
#else
    Q_UNUSED(handle)
    Q_UNUSED(peer)
    Q_UNUSED(port)
    return QString();
#endif
}

QString TcpServer::peerAddressText(const void *address, QHostAddress *peer, quint16 *port)
{
#ifdef Q_OS_UNIX
    const auto *storage = static_cast<const sockaddr_storage *>(address);
    // The peer as Qt's socket names it (a mapped IPv4 address stays IPv6)...
    *peer = QHostAddress(reinterpret_cast<const sockaddr *>(storage));
    *port = storage->ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6 *>(storage)->sin6_port)
                                           : ntohs(reinterpret_cast<const sockaddr_in *>(storage)->sin_port);
    // ...and its address for the accept bound, one key for both forms.
    QHostAddress text = *peer;
    bool v4 = false;
    const quint32 ipv4 = text.toIPv4Address(&v4);
    if (v4)
        text = QHostAddress(ipv4);
    return text.toString();
#else
    Q_UNUSED(address)
    Q_UNUSED(peer)
    Q_UNUSED(port)
    return QString();
#endif
}

void TcpServer::checkPendingBytes()
{
    qint64 bytes = pendingBytes();
    while (bytes > m_maxPendingBytes) {
        TcpClient *largest = nullptr;
        qint64 most = 0;
        for (const Pending &p : qAsConst(m_pending)) {
            const qint64 held = p.client->loggedIn ? 0 : heldBytes(p.client);
            if (!p.client->loggedIn && (!largest || held > most)) {
                largest = p.client;
                most = held;
            }
        }
        if (!largest)
            return;
        bytes -= most;
        refuse(largest, QStringLiteral("connections waiting for their login buffer too much"));
    }
}

void TcpServer::incomingConnection(qintptr handle)
{
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    const QString peer = handleAddress(handle, &peerAddress, &peerPort);
    admit(handle, peer, peerAddress, peerPort, false);
}

void TcpServer::admit(qintptr handle, const QString &peer, const QHostAddress &peerAddress, quint16 peerPort,
                      bool nonBlocking)
{
    // A peer that opens connections faster than anyone logs in is turned
    // away before its connection costs anything.
    if (!peer.isEmpty() && !acceptAllowed(peer)) {
#ifdef Q_OS_UNIX
        ::close(static_cast<int>(handle));
#elif defined(Q_OS_WIN)
        ::closesocket(static_cast<SOCKET>(handle));
#endif
        return;
    }
    // A client that vanishes without closing is found by the kernel's
    // probes, not only by the inactivity limit, which may be an hour.
    if (!m_optionsInherited)
        TcpKeepAlive::apply(handle);
    auto *client = new TcpClient(this);
    client->setPoll(m_poll);
    // Until its login, a connection buffers no more than a login needs.
    client->setReadBufferSize(loginReadBufferSize);
    if (peer.isEmpty() || !client->takeDescriptor(handle, peerAddress, peerPort, nonBlocking, m_optionsInherited)) {
        if (!client->setSocketDescriptor(handle, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
            // The socket never took the descriptor over: close it ourselves.
            delete client;
#ifdef Q_OS_UNIX
            ::close(static_cast<int>(handle));
#endif
            return;
        }
        client->takePeer();
        // Every request is answered by a small acknowledgement: without this,
        // Nagle's rule holds it back until the client's delayed ACK comes.
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }
    client->connectionTime = LocalClock::now();

    const QString address = client->addressText();
    // The address's own entries that logged in or closed are dropped first.
    const auto pruneAddress = [this](const QString &key) {
        const auto byAddress = m_byAddress.constFind(key);
        if (byAddress == m_byAddress.constEnd())
            return;
        QList<TcpClient *> stale;
        for (TcpClient *c : *byAddress) {
            if (c->loggedIn || c->state() != QAbstractSocket::ConnectedState)
                stale << c;
        }
        for (TcpClient *c : qAsConst(stale))
            forget(c);
    };
    pruneAddress(address);
    const int share = qMax(1, m_maxPending / 2);
    const bool atShare = m_byAddress.value(address).size() >= share;
    if (atShare || m_pending.size() >= m_maxPending || overHostRoom()) {
        // Push out the oldest waiting connection of this address when it is
        // at its share, else of the address that holds the most slots.
        QString holder = address;
        if (!atShare) {
            int most = -1;
            for (auto it = m_byAddress.cbegin(); it != m_byAddress.cend(); ++it) {
                if (it->size() > most) {
                    most = it->size();
                    holder = it.key();
                }
            }
            pruneAddress(holder);
        }
        const auto byAddress = m_byAddress.constFind(holder);
        if (byAddress != m_byAddress.constEnd() && !byAddress->isEmpty())
            refuse(byAddress->first(), QStringLiteral("pushed out by newer connections while waiting for its login"));
    }
    const quint64 order = ++m_arrivals;
    m_pending.insert(client, Pending{client, address, order, m_clock.elapsed() + m_loginTimeoutMs, false});
    hostPending.fetch_add(1, std::memory_order_relaxed);
    m_byAddress[address].insert(order, client);
    connect(client, &QObject::destroyed, this, [this, client] { forget(client); });

    connect(client, &QIODevice::readyRead, client, [this, client] {
        if (!client->loggedIn)
            checkPendingBytes();
    });
    const QPointer<TcpClient> admitted(client);
    emit newClient(client);
    if (admitted)
        admitted->readAhead();
}
