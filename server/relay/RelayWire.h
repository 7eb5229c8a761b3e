#pragma once

#include "DtlsAssociation.h"
#include "HeldDatagrams.h"
#include "RelayConfig.h"
#include "packetTcp.h"
#include "packetUdp.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

class RelayHost;

// The roads to the relays: a DTLS association for every relay of the list
// (and the one the link moved to), or a TCP socket for every relay, each with
// its frame queue. Reads the frames and datagrams they bring and hands every
// readable one to its reader; sends what the link and its clients send.
class RelayWire : public QObject
{
    Q_OBJECT
public:
    // Who reads what the roads bring (the link).
    class Reader
    {
    public:
        virtual ~Reader() = default;
        virtual bool linkShutDown() const = 0;
        virtual void relayDatagram(datagramRead &dg, DtlsAssociation *association,
                                   const QString &senderIp, quint16 senderPort) = 0;
        // frameBytes: the frame's length as its header gave it.
        virtual void relayFrame(tcpFrameRead &frame, qint64 frameBytes, QTcpSocket *socket) = 0;
    };

    RelayWire(RelayHost *host, Reader *reader, const RelayConfig &config, QObject *parent = nullptr);

    quint8 roundTrip() const { return m_roundTrip; }
    void setRoundTrip(quint8 roundTrip) { m_roundTrip = roundTrip; }

    // A reply to a relayed client (code 106, the real code as sub-code),
    // compressed once: a re-send of the kept reply reuses it.
    static packetUdp clientPacket(quint8 clientId, int code, quint8 packetNumber,
                                  const QByteArray &payload);

    // ---- DTLS
    // A new association, a child of the wire, its datagrams read here.
    DtlsAssociation *newAssociation(const QString &address, quint16 port);
    // The association greeting `address`; one of an earlier attempt goes.
    void keepAssociation(const QString &address, DtlsAssociation *association);
    DtlsAssociation *associationAt(const QString &address) const { return m_associations.value(address); }
    DtlsAssociation *chosenAssociation() const { return m_chosen.data(); }
    void setChosenAssociation(DtlsAssociation *association) { m_chosen = association; }
    // The link moves to a second port: a moved one of an earlier dock goes.
    void moveToAssociation(DtlsAssociation *association);
    // All associations go but the one greeting `keep` (none when empty).
    void closeAssociations(const QString &keep);
    // A packet to the relay itself (sub-code and client number 0).
    void sendToRelay(int code, quint8 packetNumber, const QByteArray &payload, quint8 interval);
    // Any packet through the chosen association.
    void sendPacket(const packetUdp &packet, quint8 interval, const QList<quint16> &indices = {});
    void sendOn(DtlsAssociation *association, const packetUdp &packet, quint8 interval);
    void acknowledge(DtlsAssociation *association, quint8 packetNumber);
    void readDatagram(DtlsAssociation *association, const QByteArray &data, const QString &senderIp,
                      quint16 senderPort);

    // ---- TCP
    // One socket for each of `count` relays, made once.
    void createSockets(int count);
    void connectSockets(const QStringList &hosts, quint16 port);
    QTcpSocket *chosenSocket() const { return m_chosenSocket.data(); }
    // The socket of relay `index` is chosen; the others are aborted.
    void chooseSocket(int index);
    void clearChosenSocket() { m_chosenSocket.clear(); }
    void abortSockets(bool keepChosen);
    // The chosen socket starts afresh at `address`:`port`; true once connected.
    bool reconnectChosen(const QString &address, quint16 port, int timeoutMs);
    // The chosen socket closes once what waits has left.
    void disconnectChosen();
    void push(QTcpSocket *socket, const packetTcp &packet);
    // One frame on the chosen relay socket.
    void sendTcp(int code, quint8 subCode, quint8 clientId, quint8 packetNumber, const QByteArray &payload);
    // A reply as it was kept, on the chosen relay socket.
    void sendKeptTcp(const packetBase &kept);
    void readFrames(QTcpSocket *socket);

    // A kept reply goes out again on the link's road.
    void sendKept(const packetUdp &kept, quint8 interval);
    // The readers were paused: what came meanwhile is read.
    void resumeReading();

signals:
    void monitorLine(const QString &event, const QString &info);
    void debugLine(const QString &text);
    void logLine(const QString &text);
    void socketConnected(QTcpSocket *socket);
    void socketDisconnected(QTcpSocket *socket);

private:
    void verbose(const QString &text);
    bool stopped() const;
    void releaseAssociation(DtlsAssociation *association);
    void socketReadyRead();

    RelayHost *m_host;
    Reader *m_reader;
    bool m_tcpMode;
    QByteArray m_psk;
    quint16 m_chunkSize;
    bool m_verbose;

    quint8 m_roundTrip = 100;
    QMap<QString, DtlsAssociation *> m_associations;   // children of the wire
    QPointer<DtlsAssociation> m_chosen;
    QList<QPointer<QTcpSocket>> m_sockets;
    QPointer<QTcpSocket> m_chosenSocket;
    bool m_socketsCreated = false;
    QHash<QTcpSocket *, quint32> m_pendingFrameLength;
    HeldDatagrams m_heldDatagrams;
};
