/*
 * Carries one client's packets over a loopback socket, as length-prefixed frames on TCP or as DTLS
 * datagrams. Incoming DTLS takes a detour: recv puts the datagram into the memory BIO m_in and
 * OpenSSL decrypts from there, while outgoing records go straight to the socket through a datagram
 * BIO. The context must exist before a DTLS link opens; after open, callers alternate send,
 * waitReadable and takeIn, then close. Once m_closed is set, send and takeIn refuse at once.
 */
#include "LoadLink.h"

#include "benchSupport.h"

#include <QtEndian>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray clientKey;

// Runs inside the handshake. The identity is copied with its terminating zero, 12 bytes here;
// returning 0 gives OpenSSL no key, so the handshake fails.
unsigned int pskClient(SSL *, const char *, char *identity, unsigned int maxIdentity, unsigned char *psk,
                       unsigned int maxPsk)
{
    static const char name[] = "kivo-client";
    if (sizeof name > maxIdentity || unsigned(clientKey.size()) > maxPsk)
        return 0;
    memcpy(identity, name, sizeof name);
    memcpy(psk, clientKey.constData(), size_t(clientKey.size()));
    return unsigned(clientKey.size());
}

qint64 monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// The key lands in one file-wide variable that each handshake reads, so call this before threads
// open links.
SSL_CTX *LoadLink::dtlsContext(const QByteArray &preSharedKey)
{
    clientKey = preSharedKey;
    SSL_CTX *ctx = SSL_CTX_new(DTLS_client_method());
    if (!ctx)
        return nullptr;
    SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "PSK:!kDHEPSK:!kRSAPSK");
    SSL_CTX_set_psk_client_callback(ctx, pskClient);
    return ctx;
}

LoadLink::~LoadLink()
{
    if (m_ssl)
        SSL_free(m_ssl);   // frees both BIOs
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LoadLink::open(quint16 port, int timeoutMs)
{
    m_fd = socket(AF_INET, m_tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // On UDP this sends nothing: it fixes the peer, so recv takes only that peer's datagrams and
    // can report a refused port.
    if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return false;
    const int flags = 1;
    if (m_tcp)
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &flags, sizeof flags);
    if (!m_tcp) {
        const int buffer = 1024 * 1024;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    // Non-blocking from here: a read never waits, a wait is a poll.
    fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    if (m_tcp)
        return true;
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl)
        return false;
    m_in = BIO_new(BIO_s_mem());
    // An empty BIO has to mean "try again", not end of stream: handshake and takeIn count on it.
    BIO_set_mem_eof_return(m_in, -1);
    // BIO_NOCLOSE leaves the descriptor to this class, so SSL_free does not close it.
    BIO *out = BIO_new_dgram(m_fd, BIO_NOCLOSE);
    BIO_ctrl(out, BIO_CTRL_DGRAM_SET_CONNECTED, 0, &address);
    SSL_set_bio(m_ssl, m_in, out);
    // OpenSSL works from the fixed link size instead of asking the socket: 1500 less 28 bytes of
    // IPv4 and UDP headers leaves 1472 per datagram.
    SSL_set_options(m_ssl, SSL_OP_NO_QUERY_MTU);
    DTLS_set_link_mtu(m_ssl, 1500);
    SSL_set_connect_state(m_ssl);
    return handshake(timeoutMs);
}

bool LoadLink::handshake(int timeoutMs)
{
    const qint64 end = monotonicMs() + timeoutMs;
    char datagram[65536];
    for (;;) {
        const int r = SSL_do_handshake(m_ssl);
        if (r == 1)
            return true;
        const int e = SSL_get_error(m_ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return false;
        }
        const qint64 left = end - monotonicMs();
        if (left <= 0)
            return false;
        timeval next{};
        // Waits for the shortest of the time left, 100 ms and OpenSSL's resend timer: with 5000 ms
        // left and the timer due in 40, it waits 40.
        int waitMs = int(qMin<qint64>(left, 100));
        if (DTLSv1_get_timeout(m_ssl, &next) == 1)
            waitMs = qMin<int>(waitMs, int(next.tv_sec * 1000 + next.tv_usec / 1000));
        if (!waitReadable(waitMs)) {
            DTLSv1_handle_timeout(m_ssl);   // a flight lost: sent again
            continue;
        }
        for (;;) {
            const ssize_t got = ::recv(m_fd, datagram, sizeof datagram, 0);
            if (got <= 0)
                break;
            BIO_write(m_in, datagram, int(got));
        }
    }
}

bool LoadLink::send(const char *data, int size)
{
    if (m_closed)
        return false;
    if (!m_tcp)
        return SSL_write(m_ssl, data, size) == size;
    // A host that takes nothing for two minutes is stuck, not slow.
    return sendAll(m_fd, data, size, 120000);
}

// The pointer given to sink is valid only during that call, and one call may deliver several
// packets.
bool LoadLink::takeIn(Sink sink, void *context)
{
    if (m_closed)
        return false;
    char chunk[65536];
    if (m_tcp) {
        for (;;) {
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                m_closed = true;
                return false;
            }
            if (got < 0)
                return true;
            m_buffer.append(chunk, size_t(got));
            size_t pos = 0;
            // With 30 bytes buffered, a frame of length 10 is delivered and pos becomes 14; the
            // next announces 20 but has 12, so its 16 bytes stay for a later read.
            while (m_buffer.size() - pos >= 4) {
                const quint32 length = qFromBigEndian<quint32>(m_buffer.data() + pos);
                if (length > 256u * 1024 * 1024) {
                    m_closed = true;
                    return false;
                }
                if (m_buffer.size() - pos - 4 < length)
                    break;
                sink(context, m_buffer.data() + pos + 4, int(length));
                pos += 4 + length;
            }
            m_buffer.erase(0, pos);
            // A short read most likely emptied the socket, which saves a recv that finds nothing;
            // later bytes make it readable again.
            if (size_t(got) < sizeof chunk)
                return true;
        }
    }
    // One datagram a call: the loop's epoll reports the socket again while
    // more wait, and a read that finds none would be a system call per answer.
    char plain[65536];
    const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
    // A refused port may only echo an earlier send, so the link stays up and the caller's resends
    // decide.
    if (got < 0)
        return errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED;
    if (got == 0)
        return true;
    BIO_write(m_in, chunk, int(got));
    // One datagram can hold several records, so this reads until OpenSSL has none left.
    for (;;) {
        const int n = SSL_read(m_ssl, plain, sizeof plain);
        if (n > 0) {
            sink(context, plain, n);
            continue;
        }
        const int e = SSL_get_error(m_ssl, n);
        // The error queue belongs to the thread, not the link: a leftover entry would distort
        // SSL_get_error for the next link served.
        ERR_clear_error();
        if (e == SSL_ERROR_ZERO_RETURN) {
            m_closed = true;
            return false;
        }
        return true;
    }
}

bool LoadLink::waitReadable(int ms) const
{
    pollfd p{m_fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0;
    }
}

void LoadLink::close()
{
    // Must precede closing the descriptor, since the close_notify leaves through it.
    if (m_ssl && !m_closed && SSL_is_init_finished(m_ssl))
        SSL_shutdown(m_ssl);
    // A TCP socket closed with bytes unread sends a reset, not the end of
    // the stream after the goodbye.
    char chunk[4096];
    while (m_tcp && !m_closed && m_fd >= 0 && ::recv(m_fd, chunk, sizeof chunk, 0) > 0) {
    }
    m_closed = true;
    if (m_fd >= 0)
        ::close(m_fd);
    // Keeps the destructor from closing a number the system may have given to another socket.
    m_fd = -1;
}
