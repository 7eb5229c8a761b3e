/*
 * Switches on the kernel's probes and their times for one socket: a listening one, whose accepted
 * connections inherit them on Linux, or a single connection.
 */
#include "TcpKeepAlive.h"

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

bool TcpKeepAlive::apply(qintptr descriptor)
{
#ifdef Q_OS_LINUX
    const int fd = int(descriptor);
    const int on = 1;
    const int idle = idleSecs;
    const int interval = intervalSecs;
    const int count = probes;
    // (20 + 5 * 5) * 1000 gives 45000 ms.
    const unsigned int unacknowledged = unacknowledgedMs;
    // Stops at the first refusal; options set before it stay in force.
    return fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
        && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0
        && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0
        && ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0
        && ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged) == 0;
#else
    Q_UNUSED(descriptor)
    return false;
#endif
}
