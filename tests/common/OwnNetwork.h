#pragma once

#include <QString>
#include <QVector>

// A network of the test's own: the process moves into a new network
// namespace (with its own user namespace when not root) whose loopback is up
// and whose system-chosen ports are first..last only, so that a test can take
// every port the system would hand out. Called in main() before any thread.
namespace OwnNetwork {

bool enter(quint16 first, quint16 last, QString *why);

// Holds ports for UDP and TCP on every address (IPv6 and IPv4) until
// released; no address reuse, so nothing else binds them.
class PortHold
{
public:
    PortHold() = default;
    ~PortHold() { release(); }
    bool take(quint16 first, quint16 last, QString *why);
    void release();

private:
    QVector<int> m_fds;
};

} // namespace OwnNetwork
