#pragma once

#include "LanExchange.h"
#include "NumberSlots.h"

#include <QHash>
#include <QString>

class TcpClient;
class VirtClient;

// The connected clients of one project, by client number: LAN clients over
// DTLS, LAN clients over TCP and clients relayed by the relay server. The
// link mode decides which of the two LAN tables is "the LAN table". The
// table owns the datagram records; TCP connections stay children of the TCP
// server. Lives in the project's thread like its manager.
class ClientTable
{
public:
    explicit ClientTable(bool tcpMode);
    ~ClientTable();
    ClientTable(const ClientTable &) = delete;
    ClientTable &operator=(const ClientTable &) = delete;

    bool tcpMode() const { return m_tcpMode; }

    // The lowest of 2..255 that the LAN table does not hold; -1 when all are taken.
    int nextClientNumber() const;
    bool lanHolds(quint8 number) const;
    int lanCount() const;

    VirtClient *lanUdpClientByNumber(quint8 number) const { return m_lanUdp.value(number); }
    TcpClient *lanTcpClientByNumber(quint8 number) const { return m_lanTcp.value(number); }
    VirtClient *relayedClientByNumber(quint8 number) const { return m_relayed.value(number); }
    // The LAN UDP client of that number whose address and port are the sender's.
    VirtClient *knownLanUdpClient(quint8 number, const QString &address, quint16 port) const;
    // Whether a LAN UDP record has that sender address and port.
    bool lanUdpAddressInUse(const QString &address, quint16 port) const;
    // The number under which the LAN TCP table holds the connection, -1 for none.
    int lanTcpNumber(const TcpClient *connection) const;

    void insertLanUdp(VirtClient *client);
    void insertLanTcp(TcpClient *connection);
    void insertRelayed(VirtClient *client);
    // Take a record out of its table; the caller releases it.
    VirtClient *takeLanUdp(quint8 number);
    TcpClient *takeLanTcp(quint8 number);
    VirtClient *takeRelayed(quint8 number);

    QList<quint8> lanUdpNumbers() const { return m_lanUdp.keys(); }
    QList<quint8> lanTcpNumbers() const { return m_lanTcp.keys(); }
    QList<quint8> relayedNumbers() const { return m_relayed.keys(); }

    // Full form: the user name (lock owners, change notices); short form:
    // the display name (action log). Empty for a number the table lacks.
    QString clientName(quint8 number, bool isInet, bool full) const;
    QString clientDevice(quint8 number, bool isInet) const;
    QString clientAddress(quint8 number, bool isInet) const;

    // Exchange state of a datagram client (LAN UDP or relayed).
    exchangeState &exchange(const VirtClient *client) { return m_exchange[client]; }

private:
    bool m_tcpMode;
    NumberSlots<VirtClient> m_lanUdp;
    NumberSlots<TcpClient> m_lanTcp;
    QHash<const TcpClient *, quint8> m_lanTcpNumbers;   // m_lanTcp the other way round
    NumberSlots<VirtClient> m_relayed;
    QHash<const VirtClient *, exchangeState> m_exchange;
};
