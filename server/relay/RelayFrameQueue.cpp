/*
 * Feeds queued frames to a TCP socket piece by piece. push() appends a frame and calls pump(),
 * which the socket's bytesWritten then calls again until the queue is empty. The deque, m_offset,
 * m_bytes and the per-client counts describe the same waiting bytes, so whatever alters one has to
 * alter the others, and changed() reports each new client amount.
 */
#include "RelayFrameQueue.h"

#include <QTcpSocket>

RelayFrameQueue::RelayFrameQueue(QTcpSocket *socket)
    : QObject(socket)
    , m_socket(socket)
{
    connect(socket, &QTcpSocket::bytesWritten, this, &RelayFrameQueue::pump);
    connect(socket, &QTcpSocket::disconnected, this, &RelayFrameQueue::clear);
}

// Finds the queue through the parent link set in the constructor, so no separate table of sockets
// is needed.
RelayFrameQueue *RelayFrameQueue::of(QTcpSocket *socket)
{
    return socket ? socket->findChild<RelayFrameQueue *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void RelayFrameQueue::push(const QByteArray &frame, quint8 clientId)
{
    // A frame pushed while the socket is not connected is discarded, not kept for a later
    // connection.
    if (frame.isEmpty() || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_frames.push_back({frame, clientId});
    m_bytes += frame.size();
    if (clientId != 0) {
        m_clientBytes[clientId] += frame.size();
        changed(clientId);
    }
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    pump();
}

qint64 RelayFrameQueue::queuedBytes() const
{
    return m_bytes + (m_socket ? m_socket->bytesToWrite() : 0);
}

void RelayFrameQueue::pump()
{
    // Qt may tell of written bytes from inside the flush below.
    if (m_pumping || !m_socket)
        return;
    m_pumping = true;
    // Rounds of a piece each while the system takes them: a round that
    // leaves Qt's buffer as full as before waits for its bytesWritten.
    while (!m_frames.empty() && m_socket->state() == QAbstractSocket::ConnectedState) {
        bool wrote = false;
        while (!m_frames.empty() && m_socket->bytesToWrite() < pieceBytes) {
            Frame &first = m_frames.front();
            // Tops Qt's buffer up to one piece: with 60 KiB still in it, at most 4 KiB of the
            // frame follows, and m_offset remembers where to go on.
            const qint64 n = qMin(pieceBytes - m_socket->bytesToWrite(), qint64(first.bytes.size()) - m_offset);
            const qint64 written = m_socket->write(first.bytes.constData() + m_offset, n);
            if (written <= 0)
                break;
            wrote = true;
            m_offset += written;
            m_bytes -= written;
            // Copied before the pop, which destroys the frame that `first` refers to.
            const quint8 clientId = first.clientId;
            if (m_offset == first.bytes.size()) {
                m_frames.pop_front();
                m_offset = 0;
            }
            if (clientId != 0) {
                m_clientBytes[clientId] -= written;
                changed(clientId);
            }
        }
        if (!wrote)
            break;
        const qint64 before = m_socket->bytesToWrite();
        m_socket->flush();
        if (m_socket.isNull() || m_socket->bytesToWrite() >= before)
            break;
    }
    m_pumping = false;
}

qint64 RelayFrameQueue::droppableBytes(quint8 clientId) const
{
    // The count already excludes bytes that went. With 400 of a 1000-byte frame sent and a
    // 300-byte frame behind it, the count is 900; the 600 left of the begun frame come off, and
    // 300 can be dropped.
    qint64 bytes = m_clientBytes[clientId];
    if (m_offset > 0 && !m_frames.empty() && m_frames.front().clientId == clientId)
        bytes -= m_frames.front().bytes.size() - m_offset;
    return bytes;
}

void RelayFrameQueue::dropClient(quint8 clientId)
{
    if (clientId == 0 || m_clientBytes[clientId] == 0)
        return;
    // A frame begun must end, or the stream would lose its frame boundaries.
    auto begin = m_frames.begin();
    if (m_offset > 0 && begin != m_frames.end())
        ++begin;
    for (auto it = begin; it != m_frames.end();) {
        if (it->clientId == clientId) {
            m_bytes -= it->bytes.size();
            m_clientBytes[clientId] -= it->bytes.size();
            it = m_frames.erase(it);
        } else {
            ++it;
        }
    }
    // The amount reported is what remains of a begun frame, or 0.
    changed(clientId);
}

void RelayFrameQueue::clear()
{
    m_frames.clear();
    m_offset = 0;
    m_bytes = 0;
    // Starts at 1 because the link's own frames, client 0, are not counted per client.
    for (int n = 1; n < 256; ++n) {
        if (m_clientBytes[n] != 0) {
            m_clientBytes[n] = 0;
            changed(quint8(n));
        }
    }
}

void RelayFrameQueue::handOver()
{
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        for (const Frame &frame : m_frames) {
            // Only the first frame can be partly sent, so the offset applies to it and is zeroed
            // for those after it. The piece limit is ignored here.
            m_socket->write(frame.bytes.constData() + m_offset, frame.bytes.size() - m_offset);
            m_offset = 0;
        }
    }
    // The client counts drop to 0 although Qt's buffer may still hold the bytes.
    clear();
}

void RelayFrameQueue::changed(quint8 clientId)
{
    emit clientBytesChanged(clientId, m_clientBytes[clientId]);
}
