/*
 * Moves packets between the project and its relays, either through DTLS associations or through
 * TCP sockets. Incoming bytes are cut into datagrams or frames, and those that read without an
 * error go to the Reader; the others are reported and dropped. Outgoing packets for the chosen
 * association or socket are dropped silently while none is chosen. While the host is stopped,
 * datagrams are held and TCP bytes stay in the socket buffers, until resumeReading() takes up
 * both. createSockets() has to run before connectSockets() and chooseSocket(), which go by
 * position in the list it fills.
 */
#include "RelayWire.h"

#include "DtlsAssociation.h"
#include "LanExchange.h"
#include "PayloadCodec.h"
#include "RelayFrameQueue.h"
#include "RelayHost.h"
#include "ServerEnums.h"
#include "TcpKeepAlive.h"
#include "Translator.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Gives -1 past the end, so that a datagram of one or two bytes can still be logged; a byte of
// 0xFF stays apart from that as 255.
int byteAt(const QByteArray &bytes, int i)
{
    return i < bytes.size() ? int(quint8(bytes.at(i))) : -1;
}

} // namespace

RelayWire::RelayWire(RelayHost *host, Reader *reader, const RelayConfig &config, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_reader(reader)
    , m_tcpMode(config.tcpMode)
    , m_psk(config.psk)
    , m_chunkSize(config.chunkSize)
    , m_verbose(config.verbose)
{
}

void RelayWire::verbose(const QString &text)
{
    if (m_verbose)
        emit debugLine(text);
}

bool RelayWire::stopped() const
{
    return m_reader->linkShutDown() || m_host->relayIsStopped();
}

packetUdp RelayWire::clientPacket(quint8 clientId, int code, quint8 packetNumber,
                                  const QByteArray &payload)
{
    packetUdp packet(qint8(Enums::RC_ToClient), quint8(code), packetNumber, clientId, payload);
    packet.compressed = PayloadCodec::compress(payload);
    return packet;
}

// ---- DTLS ------------------------------------------------------------------

DtlsAssociation *RelayWire::newAssociation(const QString &address, quint16 port)
{
    auto *association = new DtlsAssociation(address, port, m_host->relayProjectName(), m_psk, m_chunkSize);
    association->setParent(this);
    connect(association, &DtlsAssociation::errorMessage, this,
            [this](const QString &message) { emit monitorLine(message, QString()); });
    connect(association, &DtlsAssociation::DatagramReceived, this,
            [this, association](const QByteArray &data, const QString &ip, quint16 port) {
                readDatagram(association, data, ip, port);
            });
    return association;
}

void RelayWire::keepAssociation(const QString &address, DtlsAssociation *association)
{
    // QMap::insert() would overwrite the old pointer, and nothing would release that association
    // before the wire itself goes.
    if (DtlsAssociation *old = m_associations.value(address))
        releaseAssociation(old);
    m_associations.insert(address, association);
}

void RelayWire::moveToAssociation(DtlsAssociation *association)
{
    // The association reached through the map stays there until the next
    // attempt; a moved one of an earlier dock is released now.
    if (!m_chosen.isNull() && !m_associations.values().contains(m_chosen.data()))
        releaseAssociation(m_chosen.data());
    m_chosen = association;
}

// An association may be released from inside its own signal; it is only
// silenced here, and its destructor (deferred) sends the close alert.
void RelayWire::releaseAssociation(DtlsAssociation *association)
{
    // Only the stop's notice to the relay still goes out; a queue for a
    // relay that is lost or left is dropped (the destructor sends what is
    // queued, a datagram a millisecond, blocking the project's thread).
    if (!m_reader->linkShutDown())
        association->discardQueued();
    association->blockSignals(true);
    association->deleteLater();
}

void RelayWire::closeAssociations(const QString &keep)
{
    for (auto it = m_associations.begin(); it != m_associations.end();) {
        if (!keep.isEmpty() && it.key() == keep) {
            ++it;
            continue;
        }
        DtlsAssociation *association = it.value();
        if (association == m_chosen.data())
            m_chosen.clear();
        releaseAssociation(association);
        it = m_associations.erase(it);
    }
    // Only a chosen association outside the map, such as one set by moveToAssociation(), is left
    // here: one inside the map was cleared in the loop and so is not released twice. With a `keep`
    // address it stays open.
    if (keep.isEmpty() && !m_chosen.isNull()) {
        releaseAssociation(m_chosen.data());
        m_chosen.clear();
    }
}

void RelayWire::sendToRelay(int code, quint8 packetNumber, const QByteArray &payload, quint8 interval)
{
    if (m_chosen.isNull())
        return;
    const packetUdp packet(qint8(code), 0, packetNumber, 0, payload);
    m_chosen->sendPacket(packet, interval, m_roundTrip);
}

void RelayWire::sendPacket(const packetUdp &packet, quint8 interval, const QList<quint16> &indices)
{
    if (m_chosen.isNull())
        return;
    m_chosen->sendPacket(packet, interval, m_roundTrip, indices);
}

void RelayWire::sendOn(DtlsAssociation *association, const packetUdp &packet, quint8 interval)
{
    association->sendPacket(packet, interval, m_roundTrip);
}

// The ack repeats the number of the packet it answers and goes back on the association that
// brought it, which need not be the chosen one.
void RelayWire::acknowledge(DtlsAssociation *association, quint8 packetNumber)
{
    const packetUdp ack(qint8(Enums::RC_Ack), 0, packetNumber, 0, QByteArrayLiteral("110"));
    association->sendPacket(ack, 1, m_roundTrip);
}

void RelayWire::readDatagram(DtlsAssociation *association, const QByteArray &data,
                             const QString &senderIp, quint16 senderPort)
{
    // The order matters: a link that is shut down drops the datagram, while a paused one holds it.
    // Asking relayIsStopped() first would hold datagrams that resumeReading() no longer reads.
    if (m_reader->linkShutDown())
        return;
    if (m_host->relayIsStopped()) {
        m_heldDatagrams.hold(data, senderIp, senderPort, association);
        return;
    }
    datagramRead dg = datagram::read(data, -1);
    switch (dg.status) {
    case datagramRead::BadMagic:
        verbose(QStringLiteral("read dg not from %1 %2 %3")
                    .arg(byteAt(data, 0))
                    .arg(byteAt(data, 1))
                    .arg(byteAt(data, 2)));
        return;
    case datagramRead::NegativeCode:
        verbose(QStringLiteral("invalid rcode %1/%2").arg(int(dg.packet.code)).arg(int(dg.packet.subCode)));
        return;
    case datagramRead::BadChunkHeader:
        verbose(QStringLiteral("! packetNumber >= packetCount %1/%2").arg(dg.index).arg(dg.count));
        return;
    case datagramRead::Truncated:
        verbose(QStringLiteral("read dg truncated"));
        return;
    case datagramRead::Ok:
        break;
    }
    m_reader->relayDatagram(dg, association, senderIp, senderPort);
}

// ---- TCP -------------------------------------------------------------------

void RelayWire::createSockets(int count)
{
    if (m_socketsCreated)
        return;
    m_socketsCreated = true;
    for (int i = 0; i < count; ++i) {
        auto *socket = new QTcpSocket(this);
        new RelayFrameQueue(socket);
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            // A relay gone without a word is found by the kernel's probes.
            TcpKeepAlive::apply(socket->socketDescriptor());
            emit socketConnected(socket);
        });
        connect(socket, &QTcpSocket::readyRead, this, &RelayWire::socketReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { emit socketDisconnected(socket); });
        m_sockets.append(socket);
    }
}

void RelayWire::connectSockets(const QStringList &hosts, quint16 port)
{
    // Socket i belongs to hosts[i]. A socket deleted meanwhile leaves a null entry in its place,
    // which keeps the later positions right; value(i) gives an empty host name if the list is
    // shorter.
    for (int i = 0; i < m_sockets.size(); ++i) {
        if (!m_sockets.at(i))
            continue;
        verbose(QStringLiteral("%1 connect to host %2").arg(m_host->relayProjectTag()).arg(i));
        m_sockets.at(i)->connectToHost(hosts.value(i), port, QIODevice::ReadWrite);
    }
}

void RelayWire::chooseSocket(int index)
{
    // Set before the abort, which spares the socket found here. An index outside the list gives a
    // null pointer, and then every socket is aborted.
    m_chosenSocket = m_sockets.value(index);
    abortSockets(true);
}

void RelayWire::abortSockets(bool keepChosen)
{
    for (QTcpSocket *socket : qAsConst(m_sockets)) {
        if (!socket)
            continue;   // deleted by the stop of the project
        if (keepChosen && socket == m_chosenSocket.data())
            continue;
        // A length or queue left from the old connection would spoil the next one: with a leftover
        // length of 300, the first 300 bytes of the new connection would be read as a body,
        // although they start with a header.
        m_pendingFrameLength.remove(socket);
        RelayFrameQueue::of(socket)->clear();
        // abort() would emit disconnected(), and socketDisconnected would go out for a close made
        // on purpose.
        const QSignalBlocker blocker(socket);
        socket->abort();
    }
}

bool RelayWire::reconnectChosen(const QString &address, quint16 port, int timeoutMs)
{
    {
        // Needs a chosen socket. The silence covers only the end of the old connection; it is
        // lifted before connectToHost(), so the new connection emits its signals, and
        // socketConnected may go out before this method returns. waitForConnected() blocks the
        // thread for up to timeoutMs.
        const QSignalBlocker blocker(m_chosenSocket.data());
        m_pendingFrameLength.remove(m_chosenSocket.data());
        RelayFrameQueue::of(m_chosenSocket.data())->clear();
        m_chosenSocket->abort();
    }
    m_chosenSocket->connectToHost(address, port, QIODevice::ReadWrite);
    if (!m_chosenSocket->waitForConnected(timeoutMs))
        return false;
    TcpKeepAlive::apply(m_chosenSocket->socketDescriptor());
    return true;
}

void RelayWire::disconnectChosen()
{
    if (m_chosenSocket.isNull() || m_chosenSocket->state() != QAbstractSocket::ConnectedState)
        return;
    // What waits still leaves, before the connection closes.
    RelayFrameQueue::of(m_chosenSocket.data())->handOver();
    const QSignalBlocker blocker(m_chosenSocket.data());
    m_chosenSocket->disconnectFromHost();
}

void RelayWire::push(QTcpSocket *socket, const packetTcp &packet)
{
    RelayFrameQueue::of(socket)->push(packet.toFrame());
}

void RelayWire::sendTcp(int code, quint8 subCode, quint8 clientId, quint8 packetNumber,
                        const QByteArray &payload)
{
    if (m_chosenSocket.isNull() || m_chosenSocket->state() != QAbstractSocket::ConnectedState)
        return;
    const packetTcp packet(qint8(code), subCode, packetNumber, clientId, payload);
    RelayFrameQueue::of(m_chosenSocket.data())->push(packet.toFrame(), clientId);
}

void RelayWire::sendKeptTcp(const packetBase &kept)
{
    if (m_chosenSocket.isNull() || m_chosenSocket->state() != QAbstractSocket::ConnectedState)
        return;
    packetTcp packet(kept.code, kept.subCode, kept.packetNumber, kept.clientId, kept.payload);
    packet.compressed = kept.compressed;
    RelayFrameQueue::of(m_chosenSocket.data())->push(packet.toFrame(), kept.clientId);
}

void RelayWire::sendKept(const packetUdp &kept, quint8 interval)
{
    // The interval is for datagrams only; the TCP road has no use for it.
    if (m_tcpMode)
        sendKeptTcp(kept);
    else
        sendPacket(kept, interval);
}

void RelayWire::socketReadyRead()
{
    // The bytes are not lost: they stay in the socket's buffer until resumeReading() or a later
    // readyRead() reads them.
    if (stopped())
        return;
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        readFrames(socket);
}

void RelayWire::readFrames(QTcpSocket *socket)
{
    // Every whole frame waiting in the buffer is handled now: the next
    // readyRead() only comes with new bytes.
    QPointer<QTcpSocket> guard(socket);
    // Handling a frame can stop the project or delete the socket, so both are asked again before
    // each round, and the raw pointer is used only after the guard.
    while (!guard.isNull() && !stopped()) {
        const qint64 availableAtStart = socket->bytesAvailable();
        // Zero means that no header has been read yet. A stored length means that the header is
        // already consumed and the body is still awaited.
        quint32 length = m_pendingFrameLength.value(socket, 0);
        if (length == 0) {
            if (socket->bytesAvailable() <= 3)
                return;
            QByteArray head = socket->read(4);
            // Big-endian: the bytes 00 00 01 2C give 256 + 44 = 300. Without the quint8 casts a
            // byte above 7F could be sign-extended and set the higher bits.
            length = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16)
                | (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
            // Judged before the body is waited for. The link has to close, as the start of the
            // next frame can be found only through this length. Unlike in abortSockets(), signals
            // are not blocked, so socketDisconnected goes out.
            if (tcpFrame::checkLength(length, LanExchange::maxRequestFrameLength) == tcpFrameRead::Oversized) {
                emit monitorLine(Translator::translate(QStringLiteral("Host server sent a frame of %1 bytes; link closed"))
                                     .arg(length),
                                 socket->peerAddress().toString());
                m_pendingFrameLength.remove(socket);
                socket->abort();
                return;
            }
            m_pendingFrameLength.insert(socket, length);
        }
        // With 120 of 300 bytes here, the stored length stays and the next readyRead() goes on at
        // this point.
        if (socket->bytesAvailable() < qint64(length))
            return;
        const QByteArray body = socket->read(length);
        // Forgotten before the frame is handed on: if its handler leads back into readFrames(),
        // that call must begin with a header.
        m_pendingFrameLength.remove(socket);
        tcpFrameRead frame = tcpFrame::parseBody(body, false);
        if (frame.status == tcpFrameRead::BadMagic) {
            verbose(QStringLiteral("READ NOT FROM KIVO %1 %2 / %3 %4 %5")
                        .arg(availableAtStart)
                        .arg(socket->bytesAvailable())
                        .arg(byteAt(body, 0))
                        .arg(byteAt(body, 1))
                        .arg(byteAt(body, 2)));
            continue;
        }
        if (frame.status != tcpFrameRead::Ok) {
            verbose(QStringLiteral("tcpMidReadyRead: damaged frame dropped"));
            continue;
        }
        m_reader->relayFrame(frame, body.size(), socket);
    }
}

void RelayWire::resumeReading()
{
    if (m_reader->linkShutDown())
        return;
    int dropped = 0;
    const QList<HeldDatagrams::Entry> held = m_heldDatagrams.take(&dropped);
    if (dropped > 0)
        emit logLine(QStringLiteral("%1 relay datagrams dropped while reading was paused, more than %2 kept")
                         .arg(dropped)
                         .arg(held.size()));
    for (const HeldDatagrams::Entry &entry : held) {
        if (stopped())
            return;
        // A datagram of an association that has gone since is not read.
        if (!entry.hadVia || !entry.via.isNull())
            readDatagram(qobject_cast<DtlsAssociation *>(entry.via.data()), entry.data, entry.address,
                         entry.port);
    }
    // Frames that came during the pause wait in the sockets' buffers; no
    // readyRead comes for them before the next bytes.
    QList<QPointer<QTcpSocket>> sockets = m_sockets;
    // The list is a copy, so the chosen socket can be added without changing m_sockets. The
    // QPointers show when handling one socket's frames has deleted another; a null chosen socket
    // is skipped in the same way.
    if (!sockets.contains(m_chosenSocket))
        sockets.append(m_chosenSocket);
    for (const QPointer<QTcpSocket> &socket : sockets) {
        if (!socket.isNull() && socket->bytesAvailable() > 0)
            readFrames(socket.data());
    }
}
