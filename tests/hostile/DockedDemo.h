#pragma once

#include "HostProcess.h"

#include "../relay/RelayDoubleProcess.h"

#include <QTemporaryDir>

#include <memory>

// A kivo-host serving the demo project with users ("Demo", its LAN clients
// over TCP) docked at our relay double, so that its logins can be checked.
class DockedDemo
{
public:
    DockedDemo();
    // False (with the host's output in why) when the dock did not come.
    bool start(QByteArray *why);
    quint16 tcpPort() const { return m_tcpPort; }
    QString appDir() const { return m_app.path(); }

    std::unique_ptr<RelayDoubleProcess> relay;
    std::unique_ptr<HostProcess> host;

private:
    QTemporaryDir m_app;
    quint16 m_tcpPort = 0;
};
