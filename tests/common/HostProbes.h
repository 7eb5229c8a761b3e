#pragma once

#include <QtGlobal>

#include <functional>

class HostProcess;

// What the system tells of a kivo-host under test: its TCP connections (from
// the system's TCP tables) and its memory.

// The host's open connections on one of its ports: those a descriptor
// holds (an inode), in every state but listening and TIME_WAIT. Sockets no
// process holds any more are left out: an earlier host on the same port
// number leaves its closed ones behind for up to a minute.
int connectionsOn(quint16 port);
// What the kernel holds of one loopback TCP connection's stream: unsent in
// the sender's socket and unread in the receiver's.
qint64 kernelQueued(quint16 senderPort, quint16 receiverPort);
// Waits until the host holds no connection on the port; how many it holds.
int connectionsSettle(quint16 port);
// Waits until the host holds no more than n connections on the port.
bool connectionsDownTo(quint16 port, int n, int timeoutMs);

// What the kernel holds unread for the UDP sockets bound to a port, and
// the datagrams it dropped for them because their buffer was full.
struct UdpQueue
{
    qint64 unreadBytes = 0;
    qint64 drops = 0;
};
UdpQueue udpQueue(quint16 port);
// Waits until no more than `bytes` wait unread on the port, calling `meanwhile`
// between looks; false when that did not come within the time.
bool udpQueueDownTo(quint16 port, qint64 bytes, int timeoutMs, const std::function<void()> &meanwhile);

void printMemory(const char *what, const HostProcess &host, qint64 grownKb, qint64 boundKb);
