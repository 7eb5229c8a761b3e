/*
 * Builds the JSON messages by which a project makes itself known to a relay, asking the host for
 * names, ports and credentials at the moment of each call. The LAN addresses are the exception:
 * they come from the last gatherLanAddresses(), so that call has to precede dockJson() and
 * lanChangeJson() for the messages to carry current ones.
 */
#include "RelayAnnouncement.h"

#include "RelayHost.h"
#include "Str.h"

#include <QDataStream>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>

namespace {

// QJsonObject orders its keys, so equal maps give equal bytes whatever order the hash yields them
// in.
QByteArray compactJson(const QHash<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The storage credentials go only where there are any.
void insertCredentials(QHash<QString, QString> *map, const QString &credentials)
{
    if (!credentials.isEmpty())
        map->insert(QStringLiteral("YA"), credentials);
}

} // namespace

RelayAnnouncement::RelayAnnouncement(RelayHost *host, bool tcpMode)
    : m_host(host)
    , m_tcpMode(tcpMode)
{
}

bool RelayAnnouncement::gatherLanAddresses()
{
    QByteArray v4;
    QByteArray v6;
    QDataStream out6(&v6, QIODevice::WriteOnly);
    // The stream version is pinned, so the byte layout of the IPv6 list does not follow the Qt
    // release in use.
    out6.setVersion(QDataStream::Qt_5_15);
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.isLoopback())
            continue;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 ip = address.toIPv4Address();
            v4.append(char(ip >> 24)).append(char(ip >> 16)).append(char(ip >> 8)).append(char(ip));
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            const QString firstGroup = address.toString().section(QLatin1Char(':'), 0, 0);
            bool ok = false;
            const uint group = firstGroup.toUInt(&ok, 16);
            // Only link-local IPv6 addresses (fe80::/10) are kept. The first group decides:
            // "fe80::1" gives 0xFE80 and passes, "2001:db8::1" gives 0x2001 and does not, and an
            // address starting with "::" has an empty group that fails to parse.
            if (ok && group >= 0xFE80 && group <= 0xFEBF)
                out6 << address;
        }
    }
    // The comparison is by bytes, so the same addresses in another order count as a change too, as
    // does the first gathering that finds an address. lanChanged() is not touched here; the caller
    // sets it.
    const bool changed = v4 != m_lanIpv4 || v6 != m_lanIpv6;
    m_lanIpv4 = v4;
    m_lanIpv6 = v6;
    return changed;
}

QByteArray RelayAnnouncement::helloJson() const
{
    QHash<QString, QString> map;
    map.insert(Str::keyName(), m_host->relayProjectName());
    // In TCP mode the hello carries the project name alone.
    if (!m_tcpMode) {
        map.insert(QStringLiteral("LPT"), QString::number(m_host->relayDtlsServerPort()));
        map.insert(QStringLiteral("FP"), QStringLiteral("0"));
        map.insert(QStringLiteral("V"), QStringLiteral("6.1.3"));
        insertCredentials(&map, m_host->relayStorageCredentials());
    }
    return compactJson(map);
}

// What the dock and the LAN change messages both carry: the project, the LAN
// port in TCP mode and the LAN addresses.
QHash<QString, QString> RelayAnnouncement::lanMap() const
{
    QHash<QString, QString> map;
    map.insert(Str::keyName(), m_host->relayProjectName());
    if (m_tcpMode)
        map.insert(QStringLiteral("LPU"), QString::number(m_host->relayLanTcpPort()));
    map.insert(QStringLiteral("L4"), QString::fromLatin1(m_lanIpv4.toBase64()));
    map.insert(QStringLiteral("L6"), QString::fromLatin1(m_lanIpv6.toBase64()));
    return map;
}

QByteArray RelayAnnouncement::dockJson() const
{
    QHash<QString, QString> map = lanMap();
    map.insert(QStringLiteral("LPT"), QString::number(m_host->relayDtlsServerPort()));
    map.insert(QStringLiteral("FP"), QString::number(m_host->relayFileServerPort()));
    map.insert(QStringLiteral("V"), QStringLiteral("6.1"));
    map.insert(QStringLiteral("VF"), QStringLiteral("6.1.3"));
    insertCredentials(&map, m_host->relayStorageCredentials());
    return compactJson(map);
}

QByteArray RelayAnnouncement::lanChangeJson() const
{
    QHash<QString, QString> map = lanMap();
    // In TCP mode lanMap() has already put in the LAN port, under "LPU".
    if (!m_tcpMode)
        map.insert(QStringLiteral("LPT"), QString::number(m_host->relayDtlsServerPort()));
    return compactJson(map);
}

QByteArray RelayAnnouncement::leaveJson() const
{
    QHash<QString, QString> map;
    map.insert(Str::keyName(), m_host->relayProjectName());
    return compactJson(map);
}
