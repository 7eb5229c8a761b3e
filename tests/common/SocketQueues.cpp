/*
 * Searches the kernel's IPv4 table and then its IPv6 table of UDP sockets, and returns the receive
 * queue of the first entry with the port.
 */
#include "SocketQueues.h"

#include <QFile>
#include <QList>

qint64 unreadUdpBytes(quint16 localPort)
{
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Starts at 1 to skip the column titles.
        for (int i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
            if (fields.size() < 5)
                continue;
            const QByteArray local = fields.at(1);
            // Address and port are hexadecimal: 0100007F:1F90 is port 8080.
            if (local.mid(local.lastIndexOf(':') + 1).toUInt(nullptr, 16) != localPort)
                continue;
            const QByteArray queues = fields.at(4);
            // The field holds the send and the receive queue in hexadecimal: 00000000:00000300
            // gives 768.
            return queues.mid(queues.indexOf(':') + 1).toLongLong(nullptr, 16);
        }
    }
    return -1;
}
