#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

class RelayHost;

// What the project tells the relays of itself: its name, ports, version and
// storage credentials in the hello, the dock request, the LAN change (code
// 109) and the leave, and the LAN addresses the dock request and the change
// announce.
class RelayAnnouncement
{
public:
    RelayAnnouncement(RelayHost *host, bool tcpMode);

    // Returns true when either list differs from the one gathered before.
    bool gatherLanAddresses();
    QByteArray lanIpv4() const { return m_lanIpv4; }
    QByteArray lanIpv6() const { return m_lanIpv6; }
    // The change waits to be announced (until the relay acknowledges it).
    bool lanChanged() const { return m_lanChanged; }
    void setLanChanged(bool changed) { m_lanChanged = changed; }

    QByteArray helloJson() const;
    QByteArray dockJson() const;
    QByteArray lanChangeJson() const;
    QByteArray leaveJson() const;

private:
    QHash<QString, QString> lanMap() const;

    RelayHost *m_host;
    bool m_tcpMode;
    QByteArray m_lanIpv4;
    QByteArray m_lanIpv6;
    bool m_lanChanged = false;
};
