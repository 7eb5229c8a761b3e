#pragma once

#include "PeerLedger.h"
#include "SocketPoll.h"
#include "packetTcp.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>
#include <optional>

// A LAN client in TCP link mode: the record is its socket.
// Where the thread has a poll, the server hands the accepted descriptor
// straight to it (takeDescriptor): the descriptor is read with one
// non-blocking read into the client's own buffer as the poll reports it
// ready, bounded by the read buffer size as Qt's buffer would be (a login's
// size before the login), and written straight from the queue of replies,
// so that a request costs the system calls it needs and no more. Without a
// poll it reads through Qt's socket and leaves it once logged in (see
// goDirect). state(), bytesAvailable(), close(), abort(), peerAddress() and
// the readyRead and disconnected signals behave the same in both modes
// (called through a TcpClient: state(), abort() and the peer's address hide
// Qt's own).
class TcpClient : public QTcpSocket, private SocketPoll::Watcher
{
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);

    // The thread's poll that the connection moves to after its login.
    void setPoll(SocketPoll *poll) { m_poll = poll; }
    SocketState state() const { return m_direct ? (m_fd >= 0 ? ConnectedState : UnconnectedState) : QTcpSocket::state(); }
    qint64 bytesAvailable() const override;
    void close() override;
    void abort();
    QHostAddress peerAddress() const { return m_direct ? m_peerAddress : QTcpSocket::peerAddress(); }
    quint16 peerPort() const { return m_direct ? m_peerPort : QTcpSocket::peerPort(); }

    QString displayName() const;
    QString userName() const;
    QString osTaggedName() const;
    QString peerKey() const;   // "peer address|peer port"
    // The peer's address as text, made once when the connection is taken.
    QString addressText() const { return m_addressText.isEmpty() ? peerAddress().toString() : m_addressText; }
    // Keeps the peer's address text and key; the server calls it once the
    // socket holds its descriptor.
    void takePeer();
    // Takes an accepted descriptor straight into the poll, without Qt's
    // socket: its setup (peer and local names, type, flags) and its read
    // (FIONREAD first) cost system calls that a login does not need. False:
    // nothing was taken (no poll); the caller hands it to Qt's socket.
    // nonBlocking: the accept made the descriptor so already; lowDelay: the
    // socket has the low-delay option already (from its listening socket).
    bool takeDescriptor(qintptr handle, const QHostAddress &peer, quint16 port, bool nonBlocking = false,
                        bool lowDelay = false);
    // A descriptor taken over is read once now: a client's login follows
    // its connect at once and is usually there before the next wait.
    void readAhead();
    // Whether a whole frame (its length and body) waits in the read buffer.
    bool wholeFrameBuffered();
    // The connection's descriptor in either mode (-1: none).
    qintptr descriptor() const { return m_direct ? qintptr(m_fd) : socketDescriptor(); }
    void setComp(const QString &comp);

    // Takes the next frame from the read buffer. NeedMore: wait for more
    // bytes. Oversized: the length exceeds maxLength and nothing of the frame
    // was buffered; the caller logs and closes this connection. Malformed and
    // BadMagic frames have been consumed and can be dropped. Without inflate
    // the payload is left compressed (tcpFrameRead::compressed), so that a
    // frame can be judged by its sender and code before it costs anything.
    // A frame longer than the socket's read buffer gathers here, its length
    // taken from the shared budget; OverBudget: it does not fit now, and the
    // frame waits with its socket unread until it does.
    tcpFrameRead readFrame(quint32 maxLength = packetTcp::maxFrameLength, bool inflate = true);

    // Bytes of unfinished frames are charged in the project's ledger
    // (PeerLedger::FrameBytes) to budgetHolder (the login; before it, the
    // address). A frame longer than the read buffer takes its whole length
    // when its bytes begin to gather, within the holder's share.
    void setLedger(std::shared_ptr<PeerLedger> ledger) { m_ledger = std::move(ledger); }
    PeerLedger::Holder budgetHolder;
    bool budgetHolderSet = false;
    qint64 gatheredBytes() const { return m_gatheredBytes; }
    // Drops the bytes of an unfinished frame and gives them back to the budget.
    void releaseFrame();
    // A gathering frame must arrive within a time that follows its size:
    // a base and a minimum rate (the time it waited for the budget is not counted).
    static constexpr int frameBaseMs = 30000;
    static constexpr qint64 frameMinBytesPerSecond = 64 * 1024;
    static qint64 frameAllowedMs(qint64 length) { return frameBaseMs + length * 1000 / frameMinBytesPerSecond; }
    bool frameOverdue() const;
    // A gathering frame that has brought less than frameStallBytes for this
    // long has stopped moving.
    static constexpr int frameStallMs = 5000;
    static constexpr qint64 frameStallBytes = 64 * 1024;
    qint64 stalledMs() const { return m_reserved > 0 && m_progress.isValid() ? m_progress.elapsed() : 0; }
    // Tests shorten the frame time (1 keeps it as stated).
    static void setFrameTimeScale(double scale);
    // Replies leave in pieces as the socket drains, so that Qt's write
    // buffer (before login) holds at most a piece and a direct write hands
    // the system at most a piece at a time; the frames that wait are kept as they
    // came and charged in the ledger (PeerLedger::ReplyBytes) to
    // budgetHolder, or before login to the address.
    static constexpr qint64 replyPieceBytes = 64 * 1024;
    void queueReply(const QByteArray &frame);
    // What waits to leave: queued frames and Qt's write buffer.
    qint64 queuedReplyBytes() const { return m_queuedBytes + (m_direct ? 0 : bytesToWrite()); }
    // The connection is going: what waits is dropped and given back.
    void dropReplies();
    ~TcpClient() override;

    QString login;
    QString password;   // memory only
    QDateTime connectionTime;
    QDateTime lastReceiveTime;
    QDateTime lastWorkTime;   // the last request served (keep-alives are no work)
    QString version;
    int os = 1;
    QString domainPart;
    QString computerPart;
    quint32 pendingFrameLength = 0;
    quint8 clientId = 1;
    bool loggedIn = false;   // set once the manager has taken the client into its table
    // Before its login: its wrong answer waits (nothing more is read), or
    // its login waits for another answer to its address and name.
    bool answerWaits = false;
    struct ParkedLogin {
        QString login;
        packetTcp packet;
    };
    std::optional<ParkedLogin> parkedLogin;

private:
    void socketReady(quint32 events) override;
    // Takes the descriptor over from Qt's socket once it is logged in and
    // Qt holds nothing of it to write.
    void goDirect();
    void readDirect();
    void writeDirect();
    void closeDirect(bool announce);
    void watchFor();
    qint64 readAheadRoom() const;
    // The connection's unread bytes, in either mode.
    qint64 take(char *data, qint64 maxSize);
    QByteArray take(qint64 maxSize);

    QString m_addressText;
    QHostAddress m_peerAddress;
    quint16 m_peerPort = 0;
    SocketPoll *m_poll = nullptr;
    bool m_direct = false;
    int m_fd = -1;
    quint64 m_pollId = 0;
    quint32 m_interest = 0;
    QByteArray m_in;             // read, not yet taken: [m_inBegin, m_inEnd)
    qint64 m_inBegin = 0;
    qint64 m_inEnd = 0;
    QString m_peerKey;
    std::shared_ptr<PeerLedger> m_ledger;
    QByteArrayList m_gathered;   // pieces of the frame body, joined once whole
    qint64 m_gatheredBytes = 0;
    qint64 m_reserved = 0;       // what the frame took from the budget
    QElapsedTimer m_frameClock;
    QElapsedTimer m_progress;    // since the last frameStallBytes came
    qint64 m_progressBytes = 0;
    void pumpReplies();
    void chargeReplies();
    QByteArrayList m_queued;     // frames not yet handed to the socket
    qint64 m_queuedOffset = 0;   // of the first one, what went already
    qint64 m_queuedBytes = 0;
    bool m_repliesCharged = false;
};
