/*
 * Parses the socket tables under /proc/net and picks the rows of a port by column number. On top
 * of these single looks stand the waits, which look again until a count or a queue has fallen far
 * enough or the time is up. The tables are those of the test's own network namespace, so a host
 * launched into another one does not show up in them.
 */
#include "HostProbes.h"

#include "HostProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTest>

namespace {

// The rows of one of the system's socket tables (IPv4 and IPv6), each as its fields.
// The system writes a table in pieces while sockets come and go, so one read
// may list a socket twice: each is kept once (by its inode, or by its
// addresses and state where it has none).
QList<QList<QByteArray>> tableRows(const char *v4, const char *v6)
{
    QList<QList<QByteArray>> rows;
    for (const char *table : {v4, v6}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Starts empty for each table, so rows are compared only within the same table.
        QSet<QByteArray> seen;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // The first line holds the column titles. The size check below drops the empty piece after
        // the last newline and lets the callers use at(1) to at(4).
        for (const QByteArray &line : lines.mid(1)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 5)
                continue;
            const QByteArray inode = fields.value(9);
            const QByteArray key = !inode.isEmpty() && inode != "0" ? inode
                                                                   : fields.at(1) + '-' + fields.at(2) + '-' + fields.at(3);
            if (!seen.contains(key)) {
                seen.insert(key);
                rows.append(fields);
            }
        }
    }
    return rows;
}

QList<QList<QByteArray>> tcpTableRows()
{
    return tableRows("/proc/net/tcp", "/proc/net/tcp6");
}

quint16 rowPort(const QByteArray &field)
{
    // The port is the hex number after the last colon: "0100007F:1F90" gives 8080.
    return quint16(field.split(':').last().toUInt(nullptr, 16));
}

} // namespace

int connectionsOn(quint16 port)
{
    int n = 0;
    for (const QList<QByteArray> &fields : tcpTableRows()) {
        // Both ends of a loopback connection have a row; matching the local port alone counts the
        // host's end and not the client's.
        if (rowPort(fields.at(1)) == port && fields.at(3) != "0A" && fields.at(3) != "06" && fields.value(9) != "0")
            ++n;
    }
    return n;
}

qint64 kernelQueued(quint16 senderPort, quint16 receiverPort)
{
    qint64 bytes = 0;
    for (const QList<QByteArray> &fields : tcpTableRows()) {
        const quint16 local = rowPort(fields.at(1));
        const quint16 remote = rowPort(fields.at(2));
        const QList<QByteArray> queues = fields.at(4).split(':');
        // Column 4 is "unsent:unread" in hex. With 00000010:00000000 in the sender's row and
        // 00000000:00000020 in the receiver's, the sum is 16 + 32 = 48 bytes.
        if (local == senderPort && remote == receiverPort)
            bytes += queues.value(0).toLongLong(nullptr, 16);
        else if (local == receiverPort && remote == senderPort)
            bytes += queues.value(1).toLongLong(nullptr, 16);
    }
    return bytes;
}

int connectionsSettle(quint16 port)
{
    int n = connectionsOn(port);
    for (int i = 0; i < 100 && n > 0; ++i) {
        // qWait keeps the test's event loop running, so its own sockets can handle their closing
        // meanwhile. With 100 rounds the wait lasts about 10 s.
        QTest::qWait(100);
        n = connectionsOn(port);
    }
    return n;
}

bool connectionsDownTo(quint16 port, int n, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The count that ended the wait is the answer: a second look may differ.
    int count = connectionsOn(port);
    while (count > n && timer.elapsed() < timeoutMs) {
        QTest::qWait(100);
        count = connectionsOn(port);
    }
    return count <= n;
}

UdpQueue udpQueue(quint16 port)
{
    UdpQueue queue;
    for (const QList<QByteArray> &fields : tableRows("/proc/net/udp", "/proc/net/udp6")) {
        // The drop count is the last of a UDP row's 13 columns; in a shorter row last() would be
        // another value. It is decimal, unlike the queue sizes.
        if (fields.size() < 13 || rowPort(fields.at(1)) != port)
            continue;
        queue.unreadBytes += fields.at(4).split(':').value(1).toLongLong(nullptr, 16);
        queue.drops += fields.last().toLongLong();
    }
    return queue;
}

bool udpQueueDownTo(quint16 port, qint64 bytes, int timeoutMs, const std::function<void()> &meanwhile)
{
    QElapsedTimer timer;
    timer.start();
    // The queue is looked at before the clock, so even a time-out of 0 gets one look. Nothing here
    // sleeps: `meanwhile` sets the pace, must not be an empty function, and can stretch the wait
    // by as long as it runs.
    for (;;) {
        if (udpQueue(port).unreadBytes <= bytes)
            return true;
        if (timer.elapsed() >= timeoutMs)
            return false;
        meanwhile();
    }
}

void printMemory(const char *what, const HostProcess &host, qint64 grownKb, qint64 boundKb)
{
    qInfo("%s: peak grew by %lld KiB (bound %lld KiB); VmRSS %lld KiB, VmHWM %lld KiB", what, grownKb, boundKb,
          host.status("VmRSS:"), host.peakKb());
}
