/*
 * Drives one IPv4 loopback socket whose descriptor is the object's only state, -1 standing for
 * none. make() has to precede connectTo(), and send() and read() then work until close() or a
 * reset gives the descriptor back.
 */
#include "RawPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RawPeer::~RawPeer()
{
    close();
}

bool RawPeer::make(int receiveBuffer)
{
    close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Set before connecting, because TCP settles its window scale in the handshake.
    if (receiveBuffer > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    return true;
}

bool RawPeer::connectTo(quint16 port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
}

bool RawPeer::send(const QByteArray &bytes)
{
    for (qint64 sent = 0; sent < bytes.size();) {
        // The kernel may take only a part, hence the loop. MSG_NOSIGNAL turns a broken connection
        // into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QByteArray RawPeer::read(int waitMs)
{
    pollfd p{m_fd, POLLIN, 0};
    char buffer[4096];
    if (m_fd < 0 || ::poll(&p, 1, waitMs) != 1)
        return QByteArray();
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
}

void RawPeer::end(bool reset)
{
    if (!reset) {
        ::shutdown(m_fd, SHUT_WR);
        return;
    }
    // Lingering for zero seconds makes the close send a reset.
    const linger now{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close();
}

void RawPeer::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
