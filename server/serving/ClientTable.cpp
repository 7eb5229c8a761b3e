/*
 * Keeps LAN and relayed clients in slot tables by number and answers lookups by number, sender
 * address or connection. The mode given at construction decides which LAN table the number, count
 * and name queries read. For TCP a second hash leads from the connection back to its number, and
 * inserting and taking out must change both together. Datagram records have exchange state stored
 * under their pointer, which goes when the record is taken out.
 */
#include "ClientTable.h"

#include "TcpClient.h"
#include "VirtClient.h"

#include <QHostAddress>

ClientTable::ClientTable(bool tcpMode)
    : m_tcpMode(tcpMode)
{
}

ClientTable::~ClientTable()
{
    m_lanUdp.forEach([](VirtClient *client) { delete client; });
    m_relayed.forEach([](VirtClient *client) { delete client; });
}

int ClientTable::nextClientNumber() const
{
    // The counter is an int because a quint8 would wrap from 255 to 0 and the loop would never
    // end. With 2, 3 and 5 held the result is 4.
    for (int n = 2; n <= 255; ++n) {
        if (!lanHolds(quint8(n)))
            return n;
    }
    return -1;
}

bool ClientTable::lanHolds(quint8 number) const
{
    return m_tcpMode ? m_lanTcp.contains(number) : m_lanUdp.contains(number);
}

int ClientTable::lanCount() const
{
    return m_tcpMode ? m_lanTcp.size() : m_lanUdp.size();
}

VirtClient *ClientTable::knownLanUdpClient(quint8 number, const QString &address, quint16 port) const
{
    VirtClient *client = m_lanUdp.value(number);
    // The port is compared first as it costs least; a client that comes back from another port is
    // not recognised under its old number.
    if (!client || client->port != port)
        return nullptr;
    // The usual forms first: the same text, or it behind "::ffff:".
    if (client->address == address
        || (address.size() == client->address.size() + 7 && address.startsWith(QLatin1String("::ffff:"))
            && address.endsWith(client->address)))
        return client;
    // Other spellings are parsed and compared as addresses, so two ways of writing one IPv6
    // address still match. This costs more than the text comparison, so it comes last.
    return QHostAddress(client->address).isEqual(QHostAddress(address), QHostAddress::TolerantConversion)
        ? client
        : nullptr;
}

bool ClientTable::lanUdpAddressInUse(const QString &address, quint16 port) const
{
    const QHostAddress sender(address);
    bool inUse = false;
    m_lanUdp.forEach([&](const VirtClient *client) {
        // Once a record has matched, the short circuit spares the remaining ones the address
        // parsing.
        inUse = inUse
            || (client->port == port
                && QHostAddress(client->address).isEqual(sender, QHostAddress::TolerantConversion));
    });
    return inUse;
}

int ClientTable::lanTcpNumber(const TcpClient *connection) const
{
    const auto it = m_lanTcpNumbers.constFind(connection);
    return it == m_lanTcpNumbers.constEnd() ? -1 : int(it.value());
}

void ClientTable::insertLanUdp(VirtClient *client)
{
    delete m_lanUdp.insert(client->clientId, client);
}

void ClientTable::insertLanTcp(TcpClient *connection)
{
    // A connection displaced from this number must lose its reverse entry too, or lanTcpNumber()
    // would go on reporting a number it no longer holds.
    if (TcpClient *earlier = m_lanTcp.value(connection->clientId))
        m_lanTcpNumbers.remove(earlier);
    // Out from under its old number, if any.
    const auto old = m_lanTcpNumbers.constFind(connection);
    // clientId already carries the new number here, so the old one can only be read from the
    // reverse hash. For a move from 5 to 7, slot 5 is emptied before slot 7 is filled.
    if (old != m_lanTcpNumbers.constEnd()) {
        // The old slot is emptied only if it still holds this connection; another one may have
        // taken it over.
        if (m_lanTcp.value(old.value()) == connection)
            m_lanTcp.take(old.value());
        m_lanTcpNumbers.erase(old);
    }
    m_lanTcp.insert(connection->clientId, connection);
    m_lanTcpNumbers.insert(connection, connection->clientId);
}

void ClientTable::insertRelayed(VirtClient *client)
{
    delete m_relayed.insert(client->clientId, client);
}

VirtClient *ClientTable::takeLanUdp(quint8 number)
{
    VirtClient *client = m_lanUdp.take(number);
    // The state is keyed by pointer: if it stayed, a later record allocated at the same address
    // would inherit it.
    m_exchange.remove(client);
    return client;
}

TcpClient *ClientTable::takeLanTcp(quint8 number)
{
    TcpClient *connection = m_lanTcp.take(number);
    m_lanTcpNumbers.remove(connection);
    return connection;
}

VirtClient *ClientTable::takeRelayed(quint8 number)
{
    VirtClient *client = m_relayed.take(number);
    m_exchange.remove(client);
    return client;
}

QString ClientTable::clientName(quint8 number, bool isInet, bool full) const
{
    // A relayed client and a LAN client may have the same number, so isInet has to pick the table
    // before the number means anything.
    if (isInet) {
        const VirtClient *client = m_relayed.value(number);
        return client ? (full ? client->userName() : client->displayName()) : QString();
    }
    if (m_tcpMode) {
        const TcpClient *client = m_lanTcp.value(number);
        return client ? (full ? client->userName() : client->displayName()) : QString();
    }
    const VirtClient *client = m_lanUdp.value(number);
    return client ? (full ? client->userName() : client->displayName()) : QString();
}

QString ClientTable::clientDevice(quint8 number, bool isInet) const
{
    if (isInet) {
        const VirtClient *client = m_relayed.value(number);
        return client ? client->osTaggedName() : QString();
    }
    if (m_tcpMode) {
        const TcpClient *client = m_lanTcp.value(number);
        return client ? client->osTaggedName() : QString();
    }
    const VirtClient *client = m_lanUdp.value(number);
    return client ? client->osTaggedName() : QString();
}

QString ClientTable::clientAddress(quint8 number, bool isInet) const
{
    if (isInet) {
        const VirtClient *client = m_relayed.value(number);
        return client ? client->addressText() : QString();
    }
    if (m_tcpMode) {
        const TcpClient *client = m_lanTcp.value(number);
        return client ? client->peerKey() : QString();
    }
    const VirtClient *client = m_lanUdp.value(number);
    return client ? client->addressText() : QString();
}
