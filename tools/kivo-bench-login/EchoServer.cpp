/*
 * Answers clients with replies packed once in the constructor, over plain TCP or over DTLS on UDP,
 * so that a request costs little more than its transport. listen() must succeed before run(),
 * which serves everything on one thread from a level-triggered epoll set and returns only when
 * epoll_wait fails. TCP bytes gather per connection until a frame is whole. UDP datagrams go
 * through a TLS object per peer, and their answers are spaced by gapNs: what can't leave at once
 * waits in the peer's queue, its key in m_busy, until the single timer fires.
 */
#include "EchoServer.h"

#include "Str.h"
#include "dtlsConfig.h"
#include "packetTcp.h"
#include "packetUdp.h"

#include <QtEndian>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// The OpenSSL callback below gets no pointer to the server, so listen() leaves the key here. There
// is one for the process: a later UDP listen() replaces it.
QByteArray pskKey;

unsigned int pskServer(SSL *, const char *, unsigned char *psk, unsigned int maxLength)
{
    // A return of 0 tells OpenSSL there is no key, which fails the handshake.
    if (unsigned(pskKey.size()) > maxLength)
        return 0;
    memcpy(psk, pskKey.constData(), size_t(pskKey.size()));
    return unsigned(pskKey.size());
}

// Uses the same clock as the timerfd, so the values can serve as its absolute expiry times.
int64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The explicit size keeps zero bytes inside a packet, where a plain C string would end.
std::string bytes(const QByteArray &a)
{
    return std::string(a.constData(), size_t(a.size()));
}

// Level-triggered: a descriptor with unread input is reported again, so handlers may leave some
// for the next round.
void watch(int epoll, int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
}

} // namespace

EchoServer::EchoServer(bool tcp, const QByteArray &preSharedKey, const QByteArray &loginReply)
    : m_tcpMode(tcp)
    , m_key(preSharedKey)
{
    m_tcpAck = bytes(packetTcp(110, 0, Str::ackFiller().toUtf8()).toFrame());
    m_tcpLogin = bytes(packetTcp(2, 0, loginReply).toFrame());
    // The UDP answers are templates: answerDatagram() puts the request's number into byte 3 of a
    // copy. The TCP ones are sent as built.
    m_udpAck = bytes(packetUdp::toDatagrams(packetUdp(110, 0, 0, 0, QByteArrayLiteral("110")), 1, 50).value(0));
    for (const QByteArray &dg : packetUdp::toDatagrams(packetUdp(2, 0, 0, 2, loginReply), 1, 50))
        m_udpLogin.push_back(bytes(dg));
}

EchoServer::~EchoServer()
{
    // SSL_free also frees the two BIOs of the peer. The output BIO doesn't own the listening
    // socket, which is closed further down.
    for (auto &entry : m_peers)
        SSL_free(entry.second.ssl);
    if (m_ctx)
        SSL_CTX_free(m_ctx);
    for (auto &entry : m_connections)
        ::close(entry.first);
    for (int fd : {m_listen, m_timer, m_epoll}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool EchoServer::listen()
{
    m_epoll = epoll_create1(0);
    // On all addresses, IPv4 and IPv6 in one socket, as the manager listens:
    // its IPv4 clients come as mapped addresses through the IPv6 stack.
    m_listen = socket(AF_INET6, (m_tcpMode ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK, 0);
    if (m_epoll < 0 || m_listen < 0)
        return false;
    const int zero = 0;
    setsockopt(m_listen, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    // The port stays 0, so the system picks a free one and getsockname() reads it back into
    // m_port.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    if (bind(m_listen, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return false;
    socklen_t length = sizeof address;
    getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin6_port);
    if (m_tcpMode) {
        // Accepted sockets start with it (Linux copies it at the accept), as
        // the manager's do.
        const int one = 1;
        setsockopt(m_listen, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (::listen(m_listen, 1024) != 0)   // as the manager's backlog
            return false;
    } else {
        const int buffer = 4 * 1024 * 1024;   // as the manager asks
        setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
        if (m_timer < 0)
            return false;
        watch(m_epoll, m_timer);
        m_ctx = SSL_CTX_new(DTLS_server_method());
        if (!m_ctx)
            return false;
        SSL_CTX_set_min_proto_version(m_ctx, DTLS1_2_VERSION);
        SSL_CTX_set_cipher_list(m_ctx, "PSK:!kDHEPSK:!kRSAPSK");
        SSL_CTX_use_psk_identity_hint(m_ctx, dtlsConfig::identityHint().toLatin1().constData());
        pskKey = m_key;
        SSL_CTX_set_psk_server_callback(m_ctx, pskServer);
    }
    watch(m_epoll, m_listen);
    return true;
}

int EchoServer::run()
{
    epoll_event events[64];
    for (;;) {
        const int n = epoll_wait(m_epoll, events, 64, -1);
        // An interrupted wait gives n = -1 and simply skips the loop below.
        if (n < 0 && errno != EINTR)
            return 1;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_timer) {
                // The expiry has to be read, or the level-triggered set would report the timer
                // without end.
                uint64_t expirations = 0;
                if (read(m_timer, &expirations, sizeof expirations) < 0) {
                }
                m_wakeNs = -1;
                writeDue();
            } else if (fd == m_listen) {
                if (m_tcpMode)
                    tcpAccept();
                else
                    udpRead();
            } else {
                tcpRead(fd);
            }
        }
    }
}

void EchoServer::tcpAccept()
{
    // Takes all waiting connections until the non-blocking accept fails, normally with EAGAIN.
    for (;;) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // Creates the entry with an empty buffer; the destructor closes the descriptors it finds
        // in this map.
        m_connections[fd];
        watch(m_epoll, fd);
    }
}

// One read per event. A read may bring part of a frame or several, so whole frames are answered in
// order and the rest stays in the buffer.
void EchoServer::tcpRead(int fd)
{
    Connection &c = m_connections[fd];
    char chunk[65536];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        tcpClose(fd);
        return;
    }
    if (got < 0)
        return;
    c.buffer.append(chunk, size_t(got));
    size_t pos = 0;
    while (c.buffer.size() - pos >= 4) {
        // The length doesn't count its own four bytes: a length of 10 needs 14 buffered bytes and
        // moves pos by 14.
        const quint32 length = qFromBigEndian<quint32>(c.buffer.data() + pos);
        if (c.buffer.size() - pos - 4 < length)
            break;
        // "KIV", number, code: a login gets the login reply, a goodbye no
        // answer and the close the manager makes then, the rest the ack.
        const qint8 code = length >= 5 ? qint8(c.buffer[pos + 4 + 4]) : 0;
        if (code == goodbyeCode) {
            // Closing erases the connection that c refers to, so nothing may touch c afterwards.
            tcpClose(fd);
            return;
        }
        const std::string &answer = code == 2 ? m_tcpLogin : m_tcpAck;
        if (::write(fd, answer.data(), answer.size()) < 0) {
        }
        pos += 4 + length;
    }
    c.buffer.erase(0, pos);
}

void EchoServer::tcpClose(int fd)
{
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    m_connections.erase(fd);
}

EchoServer::Peer *EchoServer::peerFor(uint64_t key, const void *address, unsigned addressLength)
{
    auto it = m_peers.find(key);
    if (it != m_peers.end())
        return &it->second;
    Peer peer;
    peer.ssl = SSL_new(m_ctx);
    peer.in = BIO_new(BIO_s_mem());
    // An empty memory BIO then means "try again later" and not end of file, so OpenSSL reports
    // WANT_READ between datagrams.
    BIO_set_mem_eof_return(peer.in, -1);
    // Each record is written with its own sendto to the peer.
    BIO *out = BIO_new_dgram(m_listen, BIO_NOCLOSE);
    BIO_ctrl(out, BIO_CTRL_DGRAM_SET_PEER, 0, const_cast<void *>(address));
    (void)addressLength;
    // The SSL object takes over both BIOs.
    SSL_set_bio(peer.ssl, peer.in, out);
    // OpenSSL must not ask the socket for the MTU; it works from the link MTU set next.
    SSL_set_options(peer.ssl, SSL_OP_NO_QUERY_MTU);
    DTLS_set_link_mtu(peer.ssl, 1500);
    SSL_set_accept_state(peer.ssl);
    return &m_peers.emplace(key, peer).first->second;
}

void EchoServer::udpRead()
{
    char buffer[65536];
    char plain[65536];
    // The limit lets the timer and its paced answers have a turn under a steady flood; epoll
    // reports what is left.
    for (int budget = 256; budget > 0; --budget) {
        sockaddr_in6 from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(m_listen, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from),
                                     &fromLength);
        if (got < 0)
            return;
        if (got == 0)
            continue;
        // The peers are on the loopback: the IPv4 part of the mapped address
        // and the port tell them apart.
        uint32_t v4 = 0;
        std::memcpy(&v4, from.sin6_addr.s6_addr + 12, sizeof v4);
        // Address in bits 16 to 47, port in bits 0 to 15. Both stay in network byte order, since
        // keys are only compared for equality.
        const uint64_t key = (uint64_t(v4) << 16) | from.sin6_port;
        Peer *peer = peerFor(key, &from, fromLength);
        BIO_write(peer->in, buffer, int(got));
        if (!SSL_is_init_finished(peer->ssl)) {
            const int r = SSL_do_handshake(peer->ssl);
            if (r <= 0) {
                const int e = SSL_get_error(peer->ssl, r);
                // A real failure drops the peer, and its next datagram starts a new one. m_busy
                // needs no cleaning here, as answers are queued only after the handshake.
                if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                    SSL_free(peer->ssl);
                    m_peers.erase(key);
                    ERR_clear_error();
                }
                continue;
            }
        }
        for (;;) {
            const int n = SSL_read(peer->ssl, plain, sizeof plain);
            if (n <= 0) {
                if (SSL_get_error(peer->ssl, n) == SSL_ERROR_ZERO_RETURN) {
                    SSL_free(peer->ssl);
                    // The key must leave m_busy with the peer, or writeDue() would create a blank
                    // Peer by looking it up.
                    m_busy.erase(std::remove(m_busy.begin(), m_busy.end(), key), m_busy.end());
                    m_peers.erase(key);
                }
                ERR_clear_error();
                break;
            }
            answerDatagram(key, *peer, plain, n);
        }
    }
}

void EchoServer::answerDatagram(uint64_t key, Peer &peer, const char *plain, int size)
{
    if (size < packetUdp::datagramHeaderSize)
        return;
    const char number = plain[3];
    const qint8 code = qint8(plain[4]);
    if (code == 112) {
        // The keep-alive goes back as it came, under packet number 0.
        std::string echo(plain, size_t(size));
        echo[3] = 0;
        writePaced(key, peer, echo);
        return;
    }
    std::string ack = m_udpAck;
    ack[3] = number;
    writePaced(key, peer, ack);
    if (code == 2) {
        // Copies each datagram, so the template keeps its own number. The acknowledgement was
        // handed over first and the queue keeps that order.
        for (std::string dg : m_udpLogin) {
            dg[3] = number;
            writePaced(key, peer, dg);
        }
    }
}

// Sends at once only if nothing is queued and the gap has passed; otherwise the datagram joins the
// queue, behind earlier ones. With nextNs at 500 and now at 300 it waits for the timer at 500.
void EchoServer::writePaced(uint64_t key, Peer &peer, const std::string &datagram)
{
    const int64_t now = nowNs();
    if (peer.queue.empty() && peer.nextNs <= now) {
        SSL_write(peer.ssl, datagram.data(), int(datagram.size()));
        peer.nextNs = nowNs() + gapNs;
        return;
    }
    // Added only as the queue goes from empty to filled, so a key stands in m_busy once.
    if (peer.queue.empty())
        m_busy.push_back(key);
    peer.queue.push_back(datagram);
    // Only this peer can make the set wake earlier.
    if (m_wakeNs < 0 || peer.nextNs < m_wakeNs)
        armTimer();
}

// Sends at most one datagram per due peer, then sets the timer for the earliest of those still
// waiting.
void EchoServer::writeDue()
{
    const int64_t now = nowNs();
    for (size_t i = 0; i < m_busy.size();) {
        Peer &peer = m_peers[m_busy[i]];
        if (peer.nextNs <= now && !peer.queue.empty()) {
            SSL_write(peer.ssl, peer.queue.front().data(), int(peer.queue.front().size()));
            peer.queue.pop_front();
            peer.nextNs = nowNs() + gapNs;
        }
        if (peer.queue.empty()) {
            // The last key fills the gap and i stays, so that the moved key is visited too: with
            // A, B, C and A drained, the list becomes C, B and C is next.
            m_busy[i] = m_busy.back();
            m_busy.pop_back();
        } else {
            ++i;
        }
    }
    armTimer();
}

void EchoServer::armTimer()
{
    int64_t wake = -1;
    for (uint64_t key : m_busy) {
        const int64_t next = m_peers[key].nextNs;
        if (wake < 0 || next < wake)
            wake = next;
    }
    m_wakeNs = wake;
    itimerspec spec{};
    if (wake >= 0) {
        // A zero expiry would disarm the timer. That is wanted only when no peer waits, where spec
        // stays all zero.
        wake = std::max<int64_t>(wake, 1);
        spec.it_value.tv_sec = wake / 1000000000;
        spec.it_value.tv_nsec = wake % 1000000000;
    }
    timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &spec, nullptr);
}
