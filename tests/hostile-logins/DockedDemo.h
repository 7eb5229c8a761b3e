#pragma once

#include "HostProcess.h"

#include "RelayDoubleProcess.h"

#include <QTemporaryDir>
#include <QVector>

#include <memory>

// A kivo-host serving the demo project with users ("Demo", its LAN clients
// over TCP) docked at our relay double, so that its logins can be checked;
// with copies, also "Demo2" and on, each a copy of it docked at the same relay
// (the relay's own packets then go to the one docked last).
class DockedDemo
{
public:
    explicit DockedDemo(int copies = 1);
    // False (with the host's output in why) when the dock did not come.
    bool start(QByteArray *why);
    quint16 tcpPort() const { return m_tcpPort; }
    // The project's name and LAN TCP port, of copy 0 to copies - 1.
    static QString projectName(int copy);
    quint16 tcpPort(int copy) const { return m_tcpPorts.value(copy); }
    QString appDir() const { return m_app.path(); }

    // More of the host's command line, set before start.
    QStringList hostArgs;
    std::unique_ptr<RelayDoubleProcess> relay;
    std::unique_ptr<HostProcess> host;

private:
    QTemporaryDir m_app;
    quint16 m_tcpPort = 0;
    int m_copies = 1;
    QVector<quint16> m_tcpPorts;
};
