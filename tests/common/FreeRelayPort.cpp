/*
 * Lets the system pick a port on the first relay address and tries it on the second, up to 50
 * times; 0 means none was found.
 */
#include "FreeRelayPort.h"

#include <QTcpServer>
#include <QUdpSocket>

quint16 freeRelayPort(bool tcp)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QUdpSocket probe;
        probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        const quint16 port = probe.localPort();
        probe.close();
        if (tcp) {
            // The port came from a UDP socket, which says nothing about TCP, so both addresses are
            // tried.
            QTcpServer a, b;
            if (a.listen(QHostAddress(QStringLiteral("127.0.0.1")), port)
                && b.listen(QHostAddress(QStringLiteral("127.0.0.2")), port))
                return port;
            continue;
        }
        QUdpSocket second;
        if (second.bind(QHostAddress(QStringLiteral("127.0.0.2")), port))
            return port;
    }
    return 0;
}
