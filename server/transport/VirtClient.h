#pragma once

#include "packetUdp.h"

#include <QDateTime>
#include <QHostAddress>
#include <QObject>
#include <QVector>

// A logged-in client without a socket of its own on our side: a LAN client
// behind the DtlsServer, or an internet client reached through the relay.
class VirtClient : public QObject
{
    Q_OBJECT
public:
    VirtClient(quint8 clientId, const QString &address, quint16 port, QObject *parent = nullptr);

    QString displayName() const;
    QString userName() const;
    QString osTaggedName() const;
    QString addressText() const;   // "address:port"
    // Fills the domain and computer parts from the login's "Comp" (uses os).
    void setComp(const QString &comp);

    quint8 clientId;
    QString address;   // without "::ffff:"
    QHostAddress hostAddress;   // the same, parsed once: datagrams are sent by it
    quint16 port;
    QDateTime lastReceiveTime;
    QDateTime lastWorkTime;
    QString login;
    QString password;   // memory only: never logged or stored
    QDateTime connectionTime;
    QString version;
    int os = 1;
    QString domainPart;
    QString computerPart;
    quint8 packetCounter = 0;
    quint8 sendInterval = 16;
    quint8 pingTime = 100;
    quint8 lastPacketNumber = 0;
    packetUdp keptReply;
    QDateTime firstChunkTime;
    QDateTime resendDeadline;
    QVector<QByteArray> chunkSlots;

    // Whether the interval and round trip differ from what the main window
    // was last told; remembers them as told.
    bool paramsChanged(quint8 interval, quint8 roundTrip)
    {
        const int shown = interval << 8 | roundTrip;
        if (shown == m_shownParams)
            return false;
        m_shownParams = shown;
        return true;
    }

private:
    int m_shownParams = -1;
};
