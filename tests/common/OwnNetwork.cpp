/*
 * Isolates the process in a network namespace and can then occupy the ports there. The steps of
 * enter build on each other: the namespace comes first, then the user mapping where one is needed,
 * then the loopback and the port range, which both act on the new namespace. PortHold works
 * separately, keeping one socket open per port and protocol.
 */
#include "OwnNetwork.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool writeFile(const char *path, const QByteArray &text)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

bool OwnNetwork::enter(quint16 first, quint16 last, QString *why)
{
    // Read before unshare: inside a new user namespace the ids are unmapped, and the maps below
    // need the outer ones.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    // Root without the right to make a network namespace (a container)
    // may still make one inside a user namespace of its own.
    if (uid != 0 || ::unshare(CLONE_NEWNET) != 0) {
        // With both flags in one call the new user namespace owns the network namespace, which
        // gives the right to configure it. The kernel refuses CLONE_NEWUSER to a process with
        // several threads.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            *why = systemError("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
            return false;
        }
        // Has to come before gid_map, which an unprivileged process may write only once setgroups
        // is denied.
        writeFile("/proc/self/setgroups", "deny");
        // "0 1000 1" maps the single outer id 1000 to 0 inside.
        if (!writeFile("/proc/self/uid_map", QByteArray("0 ") + QByteArray::number(uid) + " 1")
            || !writeFile("/proc/self/gid_map", QByteArray("0 ") + QByteArray::number(gid) + " 1")) {
            *why = QStringLiteral("cannot map the user into the new namespace");
            return false;
        }
    }
    // This socket carries no data; it is only the handle for the interface requests.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request = {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that IFF_UP is added to those already set.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0
        && (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    if (fd >= 0)
        ::close(fd);
    if (!up) {
        *why = systemError("bringing the loopback up");
        return false;
    }
    if (!writeFile("/proc/sys/net/ipv4/ip_local_port_range",
                   QByteArray::number(first) + ' ' + QByteArray::number(last))) {
        *why = QStringLiteral("cannot narrow the port range");
        return false;
    }
    return true;
}

bool OwnNetwork::PortHold::take(quint16 first, quint16 last, QString *why)
{
    // An int, because a quint16 would wrap from 65535 to 0 and never pass a `last` of 65535.
    for (int port = first; port <= last; ++port) {
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            const int fd = ::socket(AF_INET6, type | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                *why = systemError("socket");
                return false;
            }
            // Stored before the bind, so that release closes it after a failure too. Ports taken
            // before a failure stay held until then.
            m_fds << fd;
            const int no = 0;
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
            sockaddr_in6 address = {};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_any;
            address.sin6_port = htons(quint16(port));
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
                || (type == SOCK_STREAM && ::listen(fd, 1) != 0)) {
                *why = systemError("holding a port");
                return false;
            }
        }
    }
    return true;
}

void OwnNetwork::PortHold::release()
{
    for (int fd : qAsConst(m_fds))
        ::close(fd);
    // Emptying the list makes a second release, such as the destructor's, do nothing.
    m_fds.clear();
}
