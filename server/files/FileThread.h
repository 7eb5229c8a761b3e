#pragma once

#include "AcceptBuckets.h"
#include "JoinedThread.h"
#include "PeerLedger.h"
#include "RecordAttachment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSemaphore>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The attachment file server of all projects: a thread with its own event
// loop and a TCP server on a port the system picks. Each request is one frame
// of JSON (fileServerFrame), each answer one frame too. Attachments live in
// <root>/<project>/_files/<object id>/<record id>/<name>, the preview of a
// picture beside it as <name>~~.
class FileThread : public QObject
{
    Q_OBJECT
public:
    // root: the projects folder. The thread starts at once. Tests shorten
    // the time-outs.
    explicit FileThread(const QString &root, int idleTimeoutMs = defaultIdleTimeoutMs,
                        int frameTimeoutMs = defaultFrameTimeoutMs, int rateWindowMs = defaultRateWindowMs);
    ~FileThread() override;

    // The listening port; waits until the server has tried to listen, so a
    // project manager is never given the port of a server not yet listening.
    // 0 when listening failed.
    quint16 port();
    // Listens again when listening failed (a launch after the ports were
    // freed); the port, 0 when it failed again. Not from the server's thread.
    quint16 listenAgain();

    // Connections served at once; more get a refusal frame when they arrive.
    // One address holds at most maxConnectionsPerAddress of them; when all
    // are taken, the address that holds the most gives up its connection
    // idle longest (among tied addresses the idlest of all of them), unless
    // that would be the newcomer's own. A connection that moved at least
    // progressBytes (read or sent) in the last progressWindowMs, or whose
    // request is being answered, never gives way; an address pushed out in
    // the last pushedOutCooldownMs pushes out nobody. With none to give way
    // the newcomer is refused.
    static constexpr int maxConnections = 64;
    // New connections of one address: a burst, then a steady rate; past it
    // a newcomer gets the busy refusal at once, one log line per address and
    // second counts them. Tests set smaller limits.
    static constexpr int acceptBurst = 256;
    static constexpr int acceptsPerSecond = 128;
    void setAcceptLimit(int burst, int perSecond);
    static constexpr int maxConnectionsPerAddress = maxConnections / 2;
    static constexpr qint64 progressBytes = 64 * 1024;
    static constexpr int progressWindowMs = 5000;
    static constexpr int pushedOutCooldownMs = 5000;
    // Such a refused newcomer hears so only after this, so that coming back
    // at once gains it nothing.
    static constexpr int busyAnswerDelayMs = 1000;
    // Bytes of unfinished frames and of queued replies held for all
    // connections together. A frame
    // longer than a socket's own buffer takes its share once its JSON begins
    // to arrive (a peer that only announces a frame holds nothing); when it
    // does not fit, its connection waits, unread, until earlier frames are
    // done (the first always fits).
    static constexpr qint64 maxBufferedBytes = 64 * 1024 * 1024;
    static constexpr qint64 socketBufferSize = 64 * 1024;
    // A connection that sends nothing for idleTimeoutMs, or takes longer than
    // frameTimeoutMs for one frame, is closed (the latter with a refusal
    // frame); time spent waiting for the budget does not count. A refused
    // connection is read and its bytes dropped until it closes, at most
    // drainTimeoutMs, so that its peer gets the refusal rather than a reset.
    static constexpr int defaultIdleTimeoutMs = 30000;
    static constexpr int defaultFrameTimeoutMs = 120000;
    static constexpr int drainTimeoutMs = 5000;
    // The frame clock runs from a frame's first byte; a frame of known size
    // has frameTimeoutMs plus its length at minFrameRate. A frame above the
    // socket's buffer (holding budget or about to) must bring minFrameRate
    // bytes a second over every rateWindowMs, else it is refused.
    static constexpr qint64 minFrameRate = 32 * 1024;
    static constexpr int defaultRateWindowMs = 10000;
    static qint64 frameDeadlineMs(qint64 frameSize, int frameTimeoutMs);
    // Replies: while more than replyHoldBytes of a connection's replies wait
    // to be sent, or a download is going out, its requests are not read. A
    // download goes out in pieces as the socket drains. A connection whose
    // replies do not move for the idle time is closed.
    static constexpr qint64 replyHoldBytes = 64 * 1024;
    static constexpr qint64 downloadPieceBytes = 48 * 1024;   // a multiple of 3: Base64 pieces join
    qint64 bufferedBytes() const { return m_buffered.load(); }
    // Refused requests and bad frames go to the text log of this name, at
    // most one line per peer address a second (the next line counts the
    // ones left out).
    static QString logName() { return QStringLiteral("FileServer"); }
    static constexpr int logIntervalMs = 1000;
    static constexpr int logLineLimit = 512;
    static QString previewName(const QString &fileName) { return RecordAttachment::fileServerPreviewName(fileName); }

signals:
    // A refused request or a bad frame; also written to the text log.
    void LogData(const QString &text);

private slots:
    void newConnection();
    void fileSocketReadyRead();
    void fileSocketBytesWritten(qint64 bytes);

private:
    using Reply = QHash<QString, QString>;

    // In the thread: the server listens and the sweep begins.
    void listen();

    // A download going out piece by piece.
    struct download {
        QFile file;
        qint64 left = 0;         // bytes of the file still to send
        QByteArray tail;         // the JSON after the content
    };
    // A connection and the frame it is receiving.
    struct pendingFrame {
        qint64 size = -1;        // N; -1 while the size field has not come
        bool reserved = false;   // its bytes count against maxBufferedBytes
        bool waiting = false;    // in m_waiting for room in the budget
        bool closing = false;    // refused: read and dropped until it closes
        bool held = false;       // not read while its replies wait
        bool previewing = false; // its preview is being made in the picture queue
        QByteArray body;         // the 4 + N bytes read so far
        QElapsedTimer lastActivity;   // the last byte read or sent
        QElapsedTimer frameStart;
        QElapsedTimer rateWindow;
        qint64 windowBytes = 0;
        // Bytes moved either way, in this progress window and the one before.
        QElapsedTimer progressWindow;
        qint64 progressNow = 0;
        qint64 progressBefore = 0;
        QString address;
        quint64 order = 0;
        qint64 queued = 0;       // reply bytes counted in m_buffered
        std::shared_ptr<download> stream;
        PeerLedger::Item item = 0;   // its slot in the ledger; 0 once refused
        QString refusal;         // the refusal it is yet to be sent
        QElapsedTimer refusedAt;
    };
    static void resetFrame(pendingFrame &frame);
    bool repliesWait(QTcpSocket *socket, const pendingFrame &frame) const;
    void countQueued(QTcpSocket *socket);
    void pumpDownload(QTcpSocket *socket);
    void drop(QTcpSocket *socket);
    // A byte read or sent; a connection that gives up its slot.
    void active(pendingFrame &frame);
    static void moved(pendingFrame &frame, qint64 bytes);
    static bool progressing(const pendingFrame &frame);
    bool pushedOutLately(const PeerLedger::Holder &holder);
    void forget(pendingFrame &frame);
    void readFrames(QTcpSocket *socket);
    void release(QTcpSocket *socket);
    // Closes the refused connections whose peers have ended, as their read
    // notice would.
    void reapGone();
    // At the bound of refused connections, the one held longest goes, so
    // that a newcomer is always told.
    void makeRoomToSayNo(bool *looked);
    bool admit(QTcpSocket *socket, pendingFrame &frame);
    void serveWaiting();
    void sweep();

    void handleRequest(QTcpSocket *socket, const QByteArray &json);
    void sendFile(QTcpSocket *socket, const QJsonObject &request);
    void filesExist(QTcpSocket *socket, const QJsonObject &request);
    void receiveFile(QTcpSocket *socket, const QJsonObject &request);
    void removeFile(QTcpSocket *socket, const QJsonObject &request);
    void reply(QTcpSocket *socket, const Reply &values);
    // Sends the file as the reply's "cont64", piece by piece.
    void streamFile(QTcpSocket *socket, Reply values, const QString &source, const QString &fn);
    // Runs `work` (a preview, which decodes a picture) in the picture queue,
    // in the turn of the connection's address, while the connection's next
    // requests wait, then `then` here with its result, unless the connection
    // has gone or been refused meanwhile.
    void previewThen(QTcpSocket *socket, std::function<bool()> work, std::function<void(bool)> then);
    // The preview of a stored upload, made after its reply in the turn of
    // the address; a failure is logged.
    void previewLater(const RecordAttachment &attachment, const QString &address);
    // Reads the connection's next requests once nothing of it waits.
    void resume(QTcpSocket *socket);

    // The project's "_files" folder, or empty (and logged) for a refused name.
    QString filesFolder(const QJsonObject &request, const QString &what);
    // Logs, answers with a frame holding only "error" and closes.
    void refuse(QTcpSocket *socket, const QString &logText, const QString &error);
    // The same for a newcomer that holds nothing, its refusal sent later.
    void refuseLater(QTcpSocket *socket, const QString &logText, const QString &error);
    // Sends the refusal frame and ends the stream; the rest is read and dropped.
    void sayNo(QTcpSocket *socket, const QString &error);
    // A line of the peer in hand (the one whose request is being handled).
    void log(const QString &text);
    void log(const QString &text, const QString &peer);

    struct peerLog {
        QElapsedTimer last;
        int leftOut = 0;
    };

    const QString m_root;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, pendingFrame> m_pending;
    QList<QTcpSocket *> m_waiting;
    QHash<QString, peerLog> m_peerLog;
    PeerLedger m_ledger;
    AcceptBuckets m_accepts{acceptBurst, acceptsPerSecond};
    QHash<PeerLedger::Item, QTcpSocket *> m_items;
    // When each address last lost a connection to a newcomer (ledger ms).
    QHash<PeerLedger::Holder, qint64> m_pushedOut;
    PeerLedger::Item m_lastItem = 0;
    QString m_currentPeer;
    int m_draining = 0;
    const int m_idleTimeoutMs;
    const int m_frameTimeoutMs;
    const int m_rateWindowMs;
    quint64 m_arrivals = 0;
    std::atomic<qint64> m_buffered{0};
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_listenDone{false};
    QSemaphore m_listened;
    QTimer *m_sweeper = nullptr;
    JoinedThread m_thread{QStringLiteral("files")};
};
