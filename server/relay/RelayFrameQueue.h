#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <array>
#include <deque>

class QTcpSocket;

// The one way out to a relay over TCP. Every writer (the link's own frames,
// the replies, acknowledgements and errors to relayed clients) queues here,
// and frames leave whole and in order, in pieces as the socket drains, so
// that Qt's write buffer holds at most a piece. What waits is counted per
// relayed client, so that the serving side can charge it to the client's
// login and make it give way.
class RelayFrameQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 pieceBytes = 64 * 1024;

    // Lives as long as the socket (its child); the link makes one for each
    // relay socket it creates.
    explicit RelayFrameQueue(QTcpSocket *socket);
    // The socket's queue; null for a socket without one.
    static RelayFrameQueue *of(QTcpSocket *socket);

    // clientId 0: the link's own frame (hello, dock, heartbeat, ...).
    void push(const QByteArray &frame, quint8 clientId = 0);
    // What waits to leave: queued frames and Qt's write buffer.
    qint64 queuedBytes() const;
    // What waits for one relayed client, not yet handed to the socket.
    qint64 queuedBytes(quint8 clientId) const { return m_clientBytes[clientId]; }
    // Of that, what has not begun to leave.
    qint64 droppableBytes(quint8 clientId) const;
    // The client's frames that have not begun to leave are dropped.
    void dropClient(quint8 clientId);
    // The connection is gone or starts afresh: nothing of it leaves.
    void clear();
    // The link closes: what waits goes to Qt's socket at once, which sends
    // it before the connection ends.
    void handOver();

signals:
    // A client's amount changed (0: nothing of it waits).
    void clientBytesChanged(quint8 clientId, qint64 bytes);

private:
    void pump();
    void changed(quint8 clientId);

    struct Frame {
        QByteArray bytes;
        quint8 clientId = 0;
    };
    QPointer<QTcpSocket> m_socket;
    std::deque<Frame> m_frames;
    qint64 m_offset = 0;   // of the first frame, what went already
    qint64 m_bytes = 0;
    std::array<qint64, 256> m_clientBytes{};
    bool m_pumping = false;
};
