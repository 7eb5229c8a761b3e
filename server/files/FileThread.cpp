/*
 * Serves file downloads, existence checks, uploads and deletions over TCP in a thread of its own,
 * as JSON frames. newConnection() gives a peer a slot and a record in m_pending; readFrames()
 * gathers its frames and hands the whole ones to handleRequest(), whose answers leave through
 * reply() or, for file contents, pumpDownload(). m_buffered sums the reserved frames and queued
 * replies of all connections, and large frames wait in m_waiting for room in it. refuse() and
 * sweep() end connections that break the limits or stand still, and release() takes a record and
 * its counts away.
 */
#include "FileThread.h"

#include "Logger.h"
#include "PictureQueue.h"
#include "RecordAttachment.h"
#include "ServerEnums.h"
#include "attachmentPath.h"
#include "fileServerFrame.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <limits>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <sys/socket.h>
#endif

namespace {

QString text(const QJsonObject &request, const QString &key)
{
    return request.value(key).toString();
}

qint64 number(const QJsonObject &request, const QString &key)
{
    // Numbers travel as JSON strings: toString() gives an empty text for any other kind of value,
    // so "7" reads as 7 but a bare 7 reads as 0.
    return text(request, key).toLongLong();   // 0 for a text that is no number
}

QStringList writableFormats()
{
    if (usefulFunctions *uf = usefulFunctions::instance())
        return uf->imageFormats();
    QStringList formats;
    const QList<QByteArray> supported = QImageWriter::supportedImageFormats();
    for (const QByteArray &f : supported)
        formats.append(QString::fromLatin1(f).toLower());
    return formats;
}

QString compactJson(const QHash<QString, QString> &values)
{
    if (usefulFunctions *uf = usefulFunctions::instance())
        return uf->mapToJson(values);
    // Without a usefulFunctions instance the reply is built here. It must stay compact, because
    // streamFile() searches the result for a key and its opening quote with no space between them.
    QJsonObject object;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

FileThread::FileThread(const QString &root, int idleTimeoutMs, int frameTimeoutMs, int rateWindowMs)
    : m_root(root), m_idleTimeoutMs(idleTimeoutMs), m_frameTimeoutMs(frameTimeoutMs), m_rateWindowMs(rateWindowMs)
{
    m_ledger.setBound(PeerLedger::FileConnections, {maxConnections, maxConnectionsPerAddress, 0});
    // The server and its sockets end in the thread that made them.
    m_thread.start([this] {
        // The sockets are children of the server and go with it. m_server is cleared before the
        // deletion, so that nothing run by it finds a half-destroyed server there.
        delete m_sweeper;
        QTcpServer *server = m_server;
        m_server = nullptr;
        delete server;
    });
    // The object lives in its own thread, so its slots run there.
    moveToThread(m_thread.thread());
    // Queued, so that it runs once the new thread's event loop does: the server, its sockets and
    // the sweep timer are then created in the thread that uses them.
    QMetaObject::invokeMethod(this, &FileThread::listen, Qt::QueuedConnection);
}

FileThread::~FileThread()
{
    m_thread.stop();
}

void FileThread::setAcceptLimit(int burst, int perSecond)
{
    // Blocks until the file thread has taken the limit over, so it holds for connections accepted
    // after the return. Called from the file thread itself, this would wait for itself forever.
    QMetaObject::invokeMethod(this, [this, burst, perSecond] { m_accepts.setLimit(burst, perSecond); },
                              Qt::BlockingQueuedConnection);
}

quint16 FileThread::port()
{
    // Waits until listen() has made its attempt. The permit is given back at once so that other
    // callers waiting here get through as well. The result is 0 when the attempt to listen failed.
    if (!m_listenDone.load()) {
        m_listened.acquire();
        m_listened.release();
    }
    return m_port.load();
}

quint16 FileThread::listenAgain()
{
    if (const quint16 bound = port())
        return bound;
    // Reached only when the first attempt got no port. The new attempt runs in the server's thread
    // and blocks the caller, so the port read below is its outcome, again 0 on failure; like
    // setAcceptLimit() it must not be called from the file thread.
    QMetaObject::invokeMethod(this, [this] {
        if (m_server && !m_server->isListening() && m_server->listen(QHostAddress::Any, 0))
            m_port.store(m_server->serverPort());
    }, Qt::BlockingQueuedConnection);
    return m_port.load();
}

void FileThread::listen()
{
    m_server = new QTcpServer;
    connect(m_server, &QTcpServer::newConnection, this, &FileThread::newConnection);
    m_server->setProxy(QNetworkProxy::NoProxy);
    if (m_server->listen(QHostAddress::Any, 0))
        m_port.store(m_server->serverPort());
    // The port is stored before the flag is set and the permit released: a caller of port() that
    // sees either one must read the final value.
    m_listenDone.store(true);
    m_listened.release();
    m_sweeper = new QTimer;
    connect(m_sweeper, &QTimer::timeout, this, &FileThread::sweep);
    // A quarter of the shortest time limit, kept between 20 and 1000 ms, so that a limit is
    // noticed soon after it has passed. A shortest limit of 400 ms gives a sweep every 100 ms; 40
    // ms would give 10 and is raised to 20; 20000 ms would give 5000 and is cut to 1000.
    m_sweeper->start(qBound(20, qMin(qMin(m_idleTimeoutMs, m_frameTimeoutMs), m_rateWindowMs) / 4, 1000));
}

void FileThread::newConnection()
{
    // Refused peers that have gone may not be noticed yet when the thread was
    // busy; they are looked at once for the batch, before any gives way.
    bool looked = false;
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Bytes we have not asked for stay in the system's buffers.
        socket->setReadBufferSize(socketBufferSize);
        connect(socket, &QTcpSocket::readyRead, this, &FileThread::fileSocketReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &FileThread::fileSocketBytesWritten);
        // Every way a connection ends comes through here. release() does nothing when the record
        // has been taken away before, so the counts are lowered once.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            release(socket);
            socket->deleteLater();
        });
        const QString address = socket->peerAddress().toString();
        // The record exists from the first moment, even for a peer about to be turned away:
        // refuse() needs it to track the refusal, and its order later tells which refused
        // connection has been held longest.
        pendingFrame &frame = m_pending[socket];
        frame.lastActivity.start();
        frame.address = address;
        frame.order = ++m_arrivals;
        const QString busyLog = QStringLiteral("file server: connection refused, %1 are served").arg(maxConnections);
        const QString busy = QStringLiteral("the file server is busy, try again later");
        const auto turnAway = [&](const QString &logText) {
            makeRoomToSayNo(&looked);
            refuse(socket, logText, busy);
        };
        // An address that opens connections faster than any transfer needs
        // is refused before it can push anyone out; the sweep counts them.
        if (!m_accepts.allow(address, m_ledger.nowMs())) {
            // The empty text keeps refuse() from writing a line for each of them; sweep() logs one
            // line with their number.
            turnAway(QString());
            continue;
        }
        const PeerLedger::Holder holder = PeerLedger::addressHolder(socket->peerAddress());
        if (!m_ledger.withinShare(PeerLedger::FileConnections, holder)) {
            turnAway(QStringLiteral("file server: connection refused, %1 holds %2 connections")
                         .arg(address).arg(maxConnectionsPerAddress));
            continue;
        }
        frame.progressWindow.start();
        // The item is the connection's name in the ledger, and m_items leads back from it to the
        // socket. It is given only after the two checks above, so a connection turned away there
        // never held a slot that forget() would have to return.
        frame.item = ++m_lastItem;
        m_items.insert(frame.item, socket);
        // All taken: the address that holds the most gives up its connection
        // idle longest (ties: the idlest of them), unless that is the newcomer.
        // Only connections that show no progress give way, and only to an
        // address that has not itself been pushed out lately: holders that
        // come back at once when pushed out would otherwise push out in turn
        // whoever paused last.
        const bool mayPush = !pushedOutLately(holder);
        const PeerLedger::Item victim =
            m_ledger.admit(PeerLedger::FileConnections, frame.item, holder, 1, [this, mayPush](PeerLedger::Item i) {
                if (!mayPush)
                    return false;
                // The ledger knows items only, so the way to the record goes through m_items. An
                // item whose record is gone may not be chosen.
                const auto it = m_pending.constFind(m_items.value(i));
                // One waiting for its preview holds a slot like any other.
                return it != m_pending.constEnd() && !progressing(*it);
            });
        // The answer is the newcomer's own item when it gets no slot, 0 when nobody had to give
        // way, and otherwise the item of the connection that must go.
        if (victim == frame.item) {
            if (mayPush) {
                turnAway(busyLog);
            } else {
                makeRoomToSayNo(&looked);
                // An address still in its cooldown is told only after a delay, so that a peer
                // which reconnects upon each refusal is slowed down instead of going round at full
                // speed.
                refuseLater(socket, busyLog, busy);
            }
            continue;
        }
        if (!victim)
            continue;
        QTcpSocket *pushedOut = m_items.value(victim);
        // Read before refuse(), which may drop the connection and its record together.
        const QString holderAddress = m_pending.value(pushedOut).address;
        // Entries normally leave when pushedOutLately() meets them after their cooldown. Addresses
        // that never come back would stay, so a table that has grown past four times the
        // connection limit is cleared of expired entries.
        if (m_pushedOut.size() > 4 * maxConnections) {
            const qint64 now = m_ledger.nowMs();
            for (auto it = m_pushedOut.begin(); it != m_pushedOut.end();)
                it = now - it.value() >= pushedOutCooldownMs ? m_pushedOut.erase(it) : std::next(it);
        }
        // The holder is asked for before refuse(), because forget() then gives the item back to
        // the ledger.
        m_pushedOut.insert(m_ledger.holderOf(PeerLedger::FileConnections, victim), m_ledger.nowMs());
        const QString pushed = QStringLiteral("file server: connection of %1 pushed out by %2, %3 are served")
                                   .arg(holderAddress, address).arg(maxConnections);
        makeRoomToSayNo(&looked);
        refuse(pushedOut, pushed, busy);
    }
}

void FileThread::makeRoomToSayNo(bool *looked)
{
    // Refused connections stay open until their peer has read the answer, and at most
    // maxConnections of them may do so at a time. Call this before each refusal, since refuse()
    // and refuseLater() add one to m_draining.
    if (m_draining < maxConnections)
        return;
    // reapGone() visits all connections, so the flag limits it to one run for each batch of
    // newcomers.
    if (!std::exchange(*looked, true))
        reapGone();
    if (m_draining < maxConnections)
        return;
    // The refused connection held longest gives its place: it is told now if
    // it was still to be, and closed once that has gone out. What it sent is
    // read first, so that its close is an end and not a reset.
    QTcpSocket *oldest = nullptr;
    quint64 order = 0;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it->closing && (!oldest || it->order < order)) {
            oldest = it.key();
            order = it->order;
        }
    }
    if (!oldest)
        return;
    // Taking the text out marks the refusal as told; sweep() would otherwise send it a second
    // time.
    QString error = std::exchange(m_pending[oldest].refusal, QString());
    if (!error.isEmpty())
        sayNo(oldest, error);
    oldest->readAll();
#ifdef Q_OS_UNIX
    char chunk[4096];
    // At most 16 * 4096 = 65536 bytes are taken, so a peer that keeps sending cannot hold the
    // thread here.
    for (int i = 0; i < 16 && ::recv(int(oldest->socketDescriptor()), chunk, sizeof chunk, MSG_DONTWAIT) > 0; ++i) {
    }
#endif
    // Released first, which lowers m_draining and makes the place free at once; the socket then
    // closes when its queued bytes are out, and its disconnected handler deletes it.
    release(oldest);
    oldest->disconnectFromHost();
}

void FileThread::fileSocketReadyRead()
{
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        readFrames(socket);
}

void FileThread::fileSocketBytesWritten(qint64 bytes)
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    const auto it = m_pending.find(socket);
    if (!socket || it == m_pending.end())
        return;
    active(*it);   // the peer reads
    moved(*it, bytes);
    // What has been sent leaves m_buffered before pumpDownload() queues the next pieces and counts
    // those in turn.
    countQueued(socket);
    pumpDownload(socket);
    // pumpDownload() drops the connection when its file has shrunk, which erases the record, so
    // the iterator from above may no longer be used.
    const auto now = m_pending.find(socket);
    if (now == m_pending.end())
        return;
    resume(socket);
    // Sent replies make room in the shared budget, and a large frame of another connection may fit
    // now. It is queued so that this handler ends first.
    if (!m_waiting.isEmpty())
        QMetaObject::invokeMethod(this, &FileThread::serveWaiting, Qt::QueuedConnection);
}

void FileThread::resume(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end() || !it->held || repliesWait(socket, *it))
        return;
    // Cleared before the read is posted, so that further bytesWritten signals do not post a second
    // one. readFrames() sets it again if replies still wait.
    it->held = false;
    // Its next requests, after the others that wait.
    QMetaObject::invokeMethod(this, [this, socket = QPointer<QTcpSocket>(socket)] {
        if (socket)
            readFrames(socket);
    }, Qt::QueuedConnection);
}

void FileThread::previewThen(QTcpSocket *socket, std::function<bool()> work, std::function<void(bool)> then)
{
    pendingFrame &frame = m_pending[socket];
    // From here to the answer repliesWait() holds back the connection's next requests and sweep()
    // leaves it alone, so answers keep the order of the requests and a slow picture does not count
    // as idling.
    frame.previewing = true;
    const QPointer<QTcpSocket> guard(socket);
    const bool queued = PictureQueue::instance().post<bool>(PictureQueue::Anonymous, frame.address, this, std::move(work), [this, then, guard](bool ok) {
        const auto it = guard ? m_pending.find(guard) : m_pending.end();
        if (it == m_pending.end() || it->closing)
            return;   // the connection has gone or was refused meanwhile
        it->previewing = false;
        it->lastActivity.start();
        // The answer comes outside readFrames(), which otherwise sets the peer for log(); it is
        // set here for the time of the callback.
        m_currentPeer = it->address;
        then(ok);
        m_currentPeer.clear();
        // The callback has written its reply or begun a download, so the queued bytes are counted
        // anew before resume() decides whether requests held back meanwhile may go on. Both do
        // nothing if the callback dropped the connection.
        countQueued(guard);
        resume(guard);
    });
    // A full queue is answered at once, still inside the request: then(false) sends the peer its
    // reply just as a failed preview would.
    if (!queued) {
        log(QStringLiteral("file server: no preview, %1 pictures of this address wait already")
                .arg(PictureQueue::maxWaitingPerHolder));
        frame.previewing = false;
        then(false);
    }
}

void FileThread::previewLater(const RecordAttachment &attachment, const QString &address)
{
    // Shared by the two functions: the first writes the reason while it works, the second reads it
    // after that work is done. The address is passed along as text because the upload has been
    // answered already and its connection may be gone by then.
    auto why = std::make_shared<QString>();
    const QString name = QFileInfo(attachment.filePath()).fileName();
    const bool queued = PictureQueue::instance().post<bool>(
        PictureQueue::Anonymous, address, this, [attachment, why] { return attachment.remakePreview(RecordAttachment::FileServerRoad, why.get()); },
        [this, why, name, address](bool made) {
            if (!made)
                log(QStringLiteral("file server: \"%1\" stored without a preview: %2").arg(name, *why), address);
        });
    if (!queued)
        log(QStringLiteral("file server: \"%1\" stored without a preview: %2 pictures of this address wait already")
                .arg(name).arg(PictureQueue::maxWaitingPerHolder),
            address);
}

void FileThread::resetFrame(pendingFrame &frame)
{
    // -1 means that the size field of the next frame has not been read. Callers must have taken a
    // reserved length off m_buffered before, since size and reserved, from which it is computed,
    // are lost here.
    frame.size = -1;
    frame.reserved = false;
    frame.waiting = false;
    // A new array instead of clear(), so that the memory of a large body is not kept for the next
    // frame.
    frame.body = QByteArray();
    frame.frameStart.invalidate();
    frame.rateWindow.invalidate();
    frame.windowBytes = 0;
}

bool FileThread::repliesWait(QTcpSocket *socket, const pendingFrame &frame) const
{
    // While this holds, no new request of the connection is started: its download is still going
    // out, its preview is being made, or the peer has left more than replyHoldBytes of replies
    // unread.
    return frame.stream || frame.previewing || socket->bytesToWrite() > replyHoldBytes;
}

void FileThread::countQueued(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    const qint64 now = socket->bytesToWrite();
    // Only the change since the last count is added, so the call may be repeated at will: 300
    // bytes counted before and 100 queued now lower m_buffered by 200. Call it after anything that
    // writes to the socket or finds it drained.
    m_buffered += now - it->queued;
    it->queued = now;
}

void FileThread::pumpDownload(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end() || !it->stream)
        return;
    // This copy keeps the file and its tail alive even when drop() below erases the record that
    // holds the stream.
    const std::shared_ptr<download> d = it->stream;
    while (d->left > 0 && socket->bytesToWrite() < replyHoldBytes) {
        // Each piece is encoded by itself, and the pieces join to one valid text only if all but
        // the last are a multiple of three bytes long; downloadPieceBytes must keep to that, or
        // padding would appear in the middle.
        const qint64 n = qMin(d->left, downloadPieceBytes);
        QByteArray piece = d->file.read(n);
        // A read may return less than asked for before the end of the file. Only an empty read
        // ends the attempt.
        while (piece.size() < n) {
            const QByteArray more = d->file.read(n - piece.size());
            if (more.isEmpty())
                break;
            piece += more;
        }
        if (piece.size() < n) {
            // The file shrank while it went out: the frame cannot be ended.
            log(QStringLiteral("file server: \"%1\" shrank while it was sent, connection closed")
                    .arg(Logger::loggable(d->file.fileName(), Logger::clientTextLimit)),
                it->address);
            drop(socket);
            return;
        }
        d->left -= n;
        socket->write(piece.toBase64());
    }
    // The tail closes the JSON text and with it the announced frame. Without the stream
    // repliesWait() can let the connection's next request through.
    if (d->left == 0) {
        socket->write(d->tail);
        it->stream.reset();
    }
    countQueued(socket);
}

void FileThread::active(pendingFrame &frame)
{
    // Two clocks are kept in step: this one decides in sweep() when the connection has idled too
    // long, and the ledger's decides which connection gives way when all slots are taken.
    frame.lastActivity.start();
    m_ledger.touch(PeerLedger::FileConnections, frame.item);
}

void FileThread::moved(pendingFrame &frame, qint64 bytes)
{
    // Progress is counted in two neighbouring windows. If the next bytes come after 1.5 windows,
    // the finished count becomes progressBefore; after 2.5 windows a whole window has passed
    // without any, and progressBefore becomes 0.
    const qint64 ms = frame.progressWindow.elapsed();
    if (ms >= progressWindowMs) {
        frame.progressBefore = ms < 2 * progressWindowMs ? frame.progressNow : 0;
        frame.progressNow = 0;
        frame.progressWindow.start();
    }
    frame.progressNow += bytes;
}

bool FileThread::progressing(const pendingFrame &frame)
{
    // A drip keeps a connection from idling, never makes it progress.
    const qint64 ms = frame.progressWindow.elapsed();
    if (ms < progressWindowMs)
        return frame.progressNow + frame.progressBefore >= progressBytes;
    // The window has run out and nothing has moved since, or moved() would have started a new one.
    // Its count is then judged alone, and for one more window only.
    return ms < 2 * progressWindowMs && frame.progressNow >= progressBytes;
}

bool FileThread::pushedOutLately(const PeerLedger::Holder &holder)
{
    const auto it = m_pushedOut.constFind(holder);
    if (it == m_pushedOut.constEnd())
        return false;
    if (m_ledger.nowMs() - it.value() < pushedOutCooldownMs)
        return true;
    // The cooldown is over, so the entry goes and the address may push others out again.
    m_pushedOut.erase(it);
    return false;
}

void FileThread::forget(pendingFrame &frame)
{
    // Gives back the slot but keeps the record, since a refused connection lives on without one
    // until it has been told. Setting the item to 0 makes a second call, from release() after
    // refuse(), do nothing.
    if (!frame.item)
        return;
    m_ledger.release(PeerLedger::FileConnections, frame.item);
    m_items.remove(frame.item);
    frame.item = 0;
}

void FileThread::drop(QTcpSocket *socket)
{
    // The record goes first: abort() can emit disconnected, and the handler's own release() must
    // find nothing left to count.
    release(socket);
#ifdef Q_OS_UNIX
    // A reset: the system keeps no unsent replies for a peer that reads nothing.
    const linger reset{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
    socket->abort();
    socket->deleteLater();
}

void FileThread::reapGone()
{
#ifdef Q_OS_UNIX
    // A copy of the keys, because drop() erases records while the loop runs; each socket is looked
    // up again for the same reason.
    const QList<QTcpSocket *> sockets = m_pending.keys();
    for (QTcpSocket *socket : sockets) {
        const auto it = m_pending.constFind(socket);
        // Only those already told: the others still owe their peer a refusal.
        if (it == m_pending.constEnd() || !it->closing || !it->refusal.isEmpty())
            continue;
        const int fd = int(socket->socketDescriptor());
        if (fd < 0)
            continue;
        // What a refused peer sends is dropped anyway; its end shows behind it.
        socket->readAll();
        char chunk[4096];
        ssize_t n = -1;
        // Reading stops when nothing more is there, at the peer's end, on an error, or after 16
        // pieces. A positive n at the end means that more may follow, and the connection is left
        // for a later look.
        for (int i = 0; i < 16 && (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0; ++i) {
        }
        // 0 is the peer's orderly end. Errors that only say "nothing now" or "interrupted" leave
        // the connection as it is; others mean that it is broken, and no refusal can reach the
        // peer.
        if (n == 0)
            socket->disconnectFromHost();   // after its refusal, if still queued
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            drop(socket);
    }
#endif
}

void FileThread::release(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    // Noted before the record is erased: only a connection that held part of the budget makes room
    // for those in m_waiting.
    const bool freed = it->reserved || it->queued > 0;
    if (it->reserved)
        m_buffered -= fileServerFrame::prefixLength + it->size;
    m_buffered -= it->queued;
    if (it->closing)
        --m_draining;
    forget(*it);
    m_waiting.removeOne(socket);
    m_pending.erase(it);
    // Comes last, when the counts are right and the record is gone, because it reads other
    // connections and may change m_pending in turn.
    if (freed)
        serveWaiting();
}

bool FileThread::admit(QTcpSocket *socket, pendingFrame &frame)
{
    const qint64 length = fileServerFrame::prefixLength + frame.size;
    // Frames that fit the socket's own buffer cost nothing more.
    if (length <= socketBufferSize)
        return true;
    // Only a frame whose JSON has begun takes its share.
    if (socket->bytesAvailable() <= fileServerFrame::prefixLength)
        return false;
    const bool first = m_waiting.isEmpty() || m_waiting.first() == socket;
    // Room is given to the front of the queue only. When nothing at all is buffered the frame is
    // let in whatever its length, since one larger than maxBufferedBytes would otherwise wait
    // forever.
    if (first && (m_buffered.load() == 0 || m_buffered.load() + length <= maxBufferedBytes)) {
        m_waiting.removeOne(socket);
        if (frame.waiting) {
            // Time spent waiting for the budget is not the peer's.
            active(frame);
            frame.frameStart.start();
            frame.rateWindow.start();
            frame.windowBytes = 0;
        }
        frame.waiting = false;
        // The whole length is reserved at once, so a frame once begun never stops halfway for lack
        // of budget. It is given back when the frame is complete, refused or released.
        m_buffered += length;
        frame.reserved = true;
        frame.body.reserve(int(length));
        return true;
    }
    // Joins the queue once, however often readyRead calls again. Its bytes stay in the socket,
    // whose limited read buffer makes the peer wait too.
    if (!frame.waiting) {
        frame.waiting = true;
        m_waiting.append(socket);
    }
    return false;
}

void FileThread::serveWaiting()
{
    // In arrival order: a large frame is not passed over by later ones.
    while (!m_waiting.isEmpty()) {
        QTcpSocket *socket = m_waiting.first();
        readFrames(socket);
        // Still at the front means that it did not get its share, and nobody behind it may pass.
        // The return also keeps the loop from reading the same connection without end.
        if (!m_waiting.isEmpty() && m_waiting.first() == socket)
            return;
    }
}

void FileThread::readFrames(QTcpSocket *socket)
{
    // Every frame already buffered is answered; a frame arrives whole or waits.
    while (socket->state() == QAbstractSocket::ConnectedState && m_pending.contains(socket)) {
        pendingFrame &frame = m_pending[socket];
        // A refused connection's requests are no longer answered; its bytes are only taken away,
        // so that the peer can finish sending and read its refusal.
        if (frame.closing) {
            if (socket->bytesAvailable() > 0) {
                socket->readAll();
                frame.lastActivity.start();
            }
            return;
        }
        if (frame.size < 0 && repliesWait(socket, frame)) {
            // Read on once the peer has taken its replies.
            frame.held = true;
            return;
        }
        // A frame waiting for the budget is tried again by serveWaiting() with its old bytes still
        // unread, which is no sign of life from the peer.
        if (!frame.waiting && socket->bytesAvailable() > 0)
            active(frame);
        if (frame.size < 0) {
            if (socket->bytesAvailable() > 0 && !frame.frameStart.isValid())
                frame.frameStart.start();   // the frame's first byte
            // Part of a size field stays in the socket until the rest arrives; frameStart is
            // running by then, so sweep() ends a peer that never completes it.
            if (socket->bytesAvailable() < fileServerFrame::sizeFieldLength)
                return;
            char sizeField[fileServerFrame::sizeFieldLength];
            socket->read(sizeField, sizeof sizeField);
            moved(frame, sizeof sizeField);
            const qint64 size = fileServerFrame::readSize(sizeField);
            if (fileServerFrame::checkSize(size) != fileServerFrame::Ok) {
                refuse(socket, QStringLiteral("file server: frame size %1 refused").arg(size),
                       QStringLiteral("frame of %1 bytes refused, at most %2").arg(size).arg(fileServerFrame::maxJsonSize));
                return;
            }
            // From now on the connection is inside a frame, and later calls go straight to its
            // body. The rate is measured from here.
            frame.size = size;
            frame.rateWindow.start();
            frame.windowBytes = 0;
        }
        const qint64 length = fileServerFrame::prefixLength + frame.size;
        if (!frame.reserved && !admit(socket, frame))
            return;
        // Only what is there: read(n) would first reserve all n bytes.
        const QByteArray piece = socket->read(qMin(length - frame.body.size(), socket->bytesAvailable()));
        frame.body += piece;
        frame.windowBytes += piece.size();
        moved(frame, piece.size());
        // The rest comes with a later readyRead; body, size and the reservation stay in the record
        // until then.
        if (frame.body.size() < length)
            return;
        const QByteArray body = std::move(frame.body);
        const qint64 size = frame.size;
        const bool freed = frame.reserved;
        if (frame.reserved)
            m_buffered -= length;
        // The record is made ready for the next frame before the request is handled, with the
        // reserved length taken off m_buffered first, because resetFrame() clears the mark that
        // says there is one.
        resetFrame(frame);
        const fileServerFrame::Read read = fileServerFrame::parseBody(body, size);
        if (read.status != fileServerFrame::Ok) {
            refuse(socket, QStringLiteral("file server: frame length prefix differs from its size"),
                   QStringLiteral("frame length prefix differs from its size"));
            return;
        }
        m_currentPeer = socket->peerAddress().toString();
        // The request may drop the connection and erase its record, so frame is not used after
        // this call; countQueued() and the loop's condition look the record up again.
        handleRequest(socket, read.json);
        m_currentPeer.clear();
        countQueued(socket);
        if (freed && !m_waiting.isEmpty()) {
            // Let the waiting go first; this connection's next frame after.
            QMetaObject::invokeMethod(this, &FileThread::serveWaiting, Qt::QueuedConnection);
            if (socket->bytesAvailable() > 0)
                QMetaObject::invokeMethod(this, [this, socket = QPointer<QTcpSocket>(socket)] {
                    if (socket)
                        readFrames(socket);
                }, Qt::QueuedConnection);
            return;
        }
    }
}

qint64 FileThread::frameDeadlineMs(qint64 frameSize, int frameTimeoutMs)
{
    // Before its size is known a frame has only the base time. Afterwards its length adds to it:
    // with a base of 10000 ms, a frame 20 times as long as minFrameRate has 10000 + 20000 = 30000
    // ms.
    if (frameSize < 0)
        return frameTimeoutMs;
    return frameTimeoutMs + (fileServerFrame::prefixLength + frameSize) * 1000 / minFrameRate;
}

void FileThread::sweep()
{
    m_accepts.report(m_ledger.nowMs(), [this](const QString &address, int refused) {
        log(QStringLiteral("file server: %1 more connections refused at their accept: more than %2 a second from %3")
                .arg(refused).arg(m_accepts.perSecond()).arg(address),
            address);
    });
    const int idleMs = m_idleTimeoutMs;
    const int frameMs = m_frameTimeoutMs;
    // refuse(), drop() and release() change m_pending, and through serveWaiting() other
    // connections as well, so the loop runs over a copy and looks each socket up again.
    const QList<QTcpSocket *> sockets = m_pending.keys();
    for (QTcpSocket *socket : sockets) {
        const auto it = m_pending.constFind(socket);
        // While a frame waits for the shared budget its clocks are not judged; admit() starts them
        // anew when it is let in.
        if (it == m_pending.constEnd() || it->waiting)
            continue;
        if (it->closing) {
            // A text still there means that refuseLater() owes the peer its answer. Once sayNo()
            // has sent it, the restarted lastActivity gives the peer its full time to read it
            // before the connection is dropped.
            if (!it->refusal.isEmpty()) {
                if (it->refusedAt.hasExpired(busyAnswerDelayMs)) {
                    pendingFrame &frame = m_pending[socket];
                    const QString error = std::exchange(frame.refusal, QString());
                    frame.lastActivity.start();
                    sayNo(socket, error);
                }
            } else if (it->lastActivity.hasExpired(qMin(idleMs, drainTimeoutMs))) {
                drop(socket);
            }
            continue;
        }
        if (it->previewing)
            continue;   // its own request is still being answered
        if (it->size < 0 && repliesWait(socket, *it)) {
            // Its replies wait for the peer, which has read nothing lately.
            if (it->lastActivity.hasExpired(idleMs)) {
                log(QStringLiteral("file server: replies not read for %1 ms, %2 bytes waiting, connection closed")
                        .arg(idleMs).arg(socket->bytesToWrite()),
                    it->address);
                drop(socket);
            }
            continue;
        }
        // A known size or any unread byte means that a frame has begun. It decides below whether
        // the peer is told why it is closed or an idle connection just ends.
        const bool inFrame = it->size >= 0 || socket->bytesAvailable() > 0;
        const qint64 length = fileServerFrame::prefixLength + it->size;
        const qint64 deadline = frameDeadlineMs(it->size, frameMs);
        if (inFrame && it->frameStart.isValid() && it->frameStart.hasExpired(deadline)) {
            refuse(socket, QStringLiteral("file server: frame not complete within %1 ms, connection closed").arg(deadline),
                   QStringLiteral("frame not complete within %1 ms").arg(deadline));
        } else if (it->size >= 0 && length > socketBufferSize && it->rateWindow.isValid()
                   && it->rateWindow.hasExpired(m_rateWindowMs)) {
            const qint64 ms = it->rateWindow.elapsed();
            // Compared without a division, so nothing is rounded away: 5000 bytes in 2000 ms give
            // 5000000 on the left, which is enough for any minFrameRate up to 2500.
            if (it->windowBytes * 1000 < minFrameRate * ms) {
                refuse(socket, QStringLiteral("file server: frame of %1 bytes arrives at %2 bytes a second, at least %3; "
                                              "connection closed")
                                   .arg(it->size).arg(it->windowBytes * 1000 / qMax<qint64>(1, ms)).arg(minFrameRate),
                       QStringLiteral("frame arrives at less than %1 bytes a second").arg(minFrameRate));
            } else {
                pendingFrame &frame = m_pending[socket];
                // Each window is judged by itself, so bytes that came quickly at the start do not
                // make up for a later standstill.
                frame.rateWindow.start();
                frame.windowBytes = 0;
            }
        } else if (it->lastActivity.hasExpired(idleMs)) {
            if (inFrame)
                refuse(socket, QStringLiteral("file server: connection idle for %1 ms inside a frame, closed").arg(idleMs),
                       QStringLiteral("connection idle for %1 ms").arg(idleMs));
            else {
                // Nothing was asked and nothing is owed, so the slot is given back and the
                // connection closes without a refusal.
                release(socket);
                socket->disconnectFromHost();
            }
        }
    }
}

void FileThread::refuse(QTcpSocket *socket, const QString &logText, const QString &error)
{
    const auto it = m_pending.find(socket);
    // A connection is refused once; a second call would count it twice in m_draining.
    if (it == m_pending.end() || it->closing)
        return;
    if (!logText.isEmpty())
        log(logText, it->address);
    // The head has already announced the full length, so the peer would take a refusal for part of
    // the file's content.
    if (it->stream) {
        // Inside a download's frame no refusal frame can follow.
        drop(socket);
        return;
    }
    if (it->reserved)
        m_buffered -= fileServerFrame::prefixLength + it->size;
    // Kept because resetFrame() clears reserved, and the waiting frames are served only at the
    // very end, when this connection's state is settled.
    const bool freed = it->reserved;
    m_waiting.removeOne(socket);
    resetFrame(*it);
    it->held = false;
    // Set before anything is written: from here on readFrames() only drains the socket, and a
    // preview that finishes late is not answered.
    it->closing = true;
    it->lastActivity.start();
    ++m_draining;
    forget(*it);   // a refused connection holds no slot
    sayNo(socket, error);
    if (freed)
        serveWaiting();
}

void FileThread::refuseLater(QTcpSocket *socket, const QString &logText, const QString &error)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end() || it->closing)
        return;
    log(logText, it->address);
    it->closing = true;
    // The stored text is both the answer and the mark that it is still owed. sweep() sends it
    // after busyAnswerDelayMs, or makeRoomToSayNo() sooner when places run short. The text must
    // not be empty, or the peer would count as told.
    it->refusal = error;
    it->refusedAt.start();
    it->lastActivity.start();
    ++m_draining;
    // Only a newcomer comes here, before any of its frames has been read, so there is no
    // reservation or download to undo as in refuse().
    forget(*it);
    socket->readAll();
}

void FileThread::sayNo(QTcpSocket *socket, const QString &error)
{
    reply(socket, {{QStringLiteral("error"), error}});
    // The refusal counts as queued like any reply until the peer takes it, and release() subtracts
    // exactly what was counted.
    countQueued(socket);
    // Half-close: the peer reads the refusal and its end; what it still
    // sends is read and dropped, so that it never meets a reset.
#ifdef Q_OS_UNIX
    if (socket->bytesToWrite() == 0)
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    else
        connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
            // The signal comes for each part written. The sending side may close only when Qt's
            // buffer is empty, since bytes still in it could not be sent afterwards.
            if (socket->bytesToWrite() == 0)
                ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        });
#endif
    socket->readAll();
}

void FileThread::log(const QString &text)
{
    log(text, m_currentPeer);
}

void FileThread::log(const QString &text, const QString &peer)
{
    // Names from clients can be long: a line stays short.
    QString line = Logger::loggable(text, logLineLimit);
    if (!peer.isEmpty()) {
        // Entries that have expired and owe no count are cleared once the table has grown large;
        // one with leftOut above 0 stays, so that its number still gets into the log.
        if (m_peerLog.size() > 4 * maxConnections) {
            for (auto it = m_peerLog.begin(); it != m_peerLog.end();)
                it = it->last.hasExpired(logIntervalMs) && it->leftOut == 0 ? m_peerLog.erase(it) : std::next(it);
        }
        peerLog &entry = m_peerLog[peer];
        // One line per peer and interval is written. If five more follow within it, they are only
        // counted, and the next line after the interval ends with "(5 more lines of ... left
        // out)". Lines without a peer are not limited.
        if (entry.last.isValid() && !entry.last.hasExpired(logIntervalMs)) {
            ++entry.leftOut;
            return;
        }
        if (entry.leftOut > 0)
            line += QStringLiteral(" (%1 more lines of %2 left out)").arg(entry.leftOut).arg(peer);
        entry.leftOut = 0;
        entry.last.start();
    }
    Logger::writeToLog(logName(), line, peer);
    emit LogData(line);
}

void FileThread::handleRequest(QTcpSocket *socket, const QByteArray &json)
{
    // Text that is not a JSON object becomes an empty object, which then fails the check for the
    // common keys. Such a request, like one with an unknown code, gets no reply, but the
    // connection stays open.
    const QJsonObject request = QJsonDocument::fromJson(json).object();
    const QStringList common = {QStringLiteral("code"), QStringLiteral("db"), QStringLiteral("objId"),
                                QStringLiteral("rid"), QStringLiteral("fn")};
    for (const QString &key : common) {
        if (!request.contains(key))
            return;
    }
    switch (number(request, QStringLiteral("code"))) {
    case Enums::FR_Download:
        if (request.contains(QStringLiteral("th")))
            sendFile(socket, request);
        break;
    case Enums::FR_Exists:
        filesExist(socket, request);
        break;
    case Enums::FR_Upload:
        receiveFile(socket, request);
        break;
    case Enums::FR_Delete:
        removeFile(socket, request);
        break;
    default:
        break;
    }
}

QString FileThread::filesFolder(const QJsonObject &request, const QString &what)
{
    const QString db = text(request, QStringLiteral("db"));
    const QString fn = text(request, QStringLiteral("fn"));
    const QDir root(m_root);
    // An empty result means refused, and each caller answers it with its own error. The project
    // name must be a single folder name, so that it cannot lead out of the root, and the folder
    // must exist.
    if (!attachmentPath::isPlainName(db) || !QFileInfo(root.filePath(db)).isDir()) {
        log(QStringLiteral("file server: %1 refused, no project \"%2\"").arg(what, db));
        return QString();
    }
    // Exists requests carry relative names that are checked one by one.
    if (what != QLatin1String("exists") && !attachmentPath::isPlainName(fn)) {
        log(QStringLiteral("file server: %1 refused, bad file name \"%2\"").arg(what, fn));
        return QString();
    }
    const QString files = root.filePath(db) + QStringLiteral("/_files");
    // "_files" may be a link; isInside() resolves it and refuses one that points outside the
    // project's folder.
    if (!attachmentPath::isInside(root.filePath(db), files)) {
        log(QStringLiteral("file server: %1 refused, \"_files\" of \"%2\" leads out of the project").arg(what, db));
        return QString();
    }
    // Only an upload creates folders; the other requests find or miss.
    if (what == QLatin1String("upload") && !QDir().mkpath(files))
        return QString();
    return files;
}

void FileThread::sendFile(QTcpSocket *socket, const QJsonObject &request)
{
    const QString fn = text(request, QStringLiteral("fn"));
    const qint64 objId = number(request, QStringLiteral("objId"));
    const qint64 rid = number(request, QStringLiteral("rid"));
    const bool preview = number(request, QStringLiteral("th")) != 0;
    // The base of every answer below. A refusal adds "error": "-1" when the project, path or file
    // is not to be had, "-2" when the file is there but no preview could be made.
    Reply values{{QStringLiteral("code"), QStringLiteral("1")},
                 {QStringLiteral("objId"), QString::number(objId)},
                 {QStringLiteral("rid"), QString::number(rid)},
                 {QStringLiteral("fn"), preview ? previewName(fn) : fn}};

    const QString files = filesFolder(request, QStringLiteral("download"));
    if (files.isEmpty()) {
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }
    RecordAttachment attachment(files, objId, rid, fn);
    if (!attachment.isSafe()) {
        log(QStringLiteral("file server: download refused, \"%1\" leaves the project").arg(fn));
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }
    const QString file = attachment.filePath();
    const QString previewFile = attachment.previewPath(RecordAttachment::FileServerRoad);
    if (preview && !QFileInfo::exists(previewFile)) {
        if (!QFileInfo::exists(file)) {
            values.insert(QStringLiteral("error"), QStringLiteral("-1"));
            reply(socket, values);
            return;
        }
        auto why = std::make_shared<QString>();
        // The attachment is copied because the work may run after this function has returned. The
        // callback may use the plain socket pointer, since previewThen() calls it only while the
        // connection still has its record.
        previewThen(socket, [attachment, why]() mutable { return attachment.ensurePreview(RecordAttachment::FileServerRoad, why.get()); },
                    [this, socket, values, previewFile, fn, why](bool made) mutable {
                        if (made) {
                            streamFile(socket, values, previewFile, fn);
                            return;
                        }
                        if (!why->isEmpty())
                            log(QStringLiteral("file server: no preview of \"%1\": %2").arg(fn, *why));
                        values.insert(QStringLiteral("error"), QStringLiteral("-2"));
                        reply(socket, values);
                    });
        return;
    }
    if (!preview && !QFileInfo::exists(file)) {
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }
    streamFile(socket, values, preview ? previewFile : file, fn);
}

void FileThread::streamFile(QTcpSocket *socket, Reply values, const QString &source, const QString &fn)
{
    // The content goes out piece by piece as the socket drains.
    auto d = std::make_shared<download>();
    d->file.setFileName(source);
    if (d->file.open(QIODevice::ReadOnly))
        d->left = d->file.size();
    // The reply is built with empty content and cut in two just behind the opening quote: the
    // first part goes out with the head, the encoded file follows, and the rest becomes the tail.
    // The cut is found by searching, so the order of the keys does not matter.
    values.insert(QStringLiteral("cont64"), QString());
    const QByteArray json = compactJson(values).toUtf8();
    const QByteArray key = QByteArrayLiteral("\"cont64\":\"");
    const int at = json.indexOf(key) + key.size();
    // The size must be announced before the content is read, so the encoded length is computed:
    // every three bytes begun give four characters, and 10 bytes give (10 + 2) / 3 * 4 = 16.
    const qint64 size = json.size() + (d->left + 2) / 3 * 4;
    // The size field limits a download, not the smaller bound set for requests. The file's length
    // without its content is what the log line names.
    if (fileServerFrame::checkSize(size, std::numeric_limits<quint32>::max()) != fileServerFrame::Ok) {
        log(QStringLiteral("file server: download of \"%1\" refused, %2 bytes do not fit a frame").arg(fn).arg(d->left));
        values.remove(QStringLiteral("cont64"));
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }
    d->tail = json.mid(at);
    socket->write(fileServerFrame::head(size) + json.left(at));
    // The stream must be in the record before pumpDownload(), which takes it from there. Later
    // pieces are sent from fileSocketBytesWritten().
    m_pending[socket].stream = d;
    pumpDownload(socket);
    socket->flush();
}

void FileThread::filesExist(QTcpSocket *socket, const QJsonObject &request)
{
    Reply values{{QStringLiteral("code"), QStringLiteral("2")},
                 {QStringLiteral("objId"), QString::number(number(request, QStringLiteral("objId")))},
                 {QStringLiteral("rid"), QString::number(number(request, QStringLiteral("rid")))}};
    QStringList existing;
    const QString files = filesFolder(request, QStringLiteral("exists"));
    if (!files.isEmpty()) {
        const QStringList names =
            text(request, QStringLiteral("fn")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        for (const QString &name : names) {
            const QString path = attachmentPath::resolveBelow(files, name);
            if (path.isEmpty()) {
                log(QStringLiteral("file server: exists refused for \"%1\"").arg(name));
                continue;
            }
            // The name goes back as the client wrote it, not as the resolved path, so that the
            // client can match it with its question. A refused name is just missing from the
            // answer, like a file that does not exist.
            if (QFileInfo::exists(path))
                existing.append(name);
        }
    }
    values.insert(QStringLiteral("exist"), existing.join(QLatin1Char(':')));
    reply(socket, values);
}

void FileThread::receiveFile(QTcpSocket *socket, const QJsonObject &request)
{
    const QString fn = text(request, QStringLiteral("fn"));
    const qint64 objId = number(request, QStringLiteral("objId"));
    const qint64 rid = number(request, QStringLiteral("rid"));
    Reply values{{QStringLiteral("code"), QStringLiteral("1")},
                 {QStringLiteral("objId"), QString::number(objId)},
                 {QStringLiteral("rid"), QString::number(rid)},
                 {QStringLiteral("fn"), fn}};

    // In the answers below "-3" means that nothing was stored, "-4" that the file on disk does not
    // have the size that was sent, and "-2" that it is stored but gets no preview.
    const QString files = filesFolder(request, QStringLiteral("upload"));
    if (files.isEmpty()) {
        values.insert(QStringLiteral("error"), QStringLiteral("-3"));
        reply(socket, values);
        return;
    }
    RecordAttachment attachment(files, objId, rid, fn);
    if (!attachment.isSafe()) {
        log(QStringLiteral("file server: upload refused, \"%1\" leaves the project").arg(fn));
        values.insert(QStringLiteral("error"), QStringLiteral("-3"));
        reply(socket, values);
        return;
    }

    const QByteArray content =
        QByteArray::fromBase64(text(request, QStringLiteral("cont64")).toLatin1());
    // The limit is for the decoded content, which is about three quarters of the text that came in
    // the frame.
    if (content.size() > fileServerFrame::maxUploadSize) {
        log(QStringLiteral("file server: upload of \"%1\" refused, %2 bytes is more than %3")
                .arg(fn).arg(content.size()).arg(fileServerFrame::maxUploadSize));
        values.insert(QStringLiteral("error"), QStringLiteral("-3"));
        reply(socket, values);
        return;
    }
    // Only once the whole path is known to stay inside.
    QDir().mkpath(attachment.recordFolder());
    if (!attachment.writeFile(content)) {
        values.insert(QStringLiteral("error"), QStringLiteral("-3"));
        reply(socket, values);
        return;
    }
    // Looked up on the disk anew, so success is reported from what is really there and not from
    // the write call alone.
    const QFileInfo stored(attachment.filePath());
    if (!stored.exists() || stored.size() != content.size()) {
        values.insert(QStringLiteral("error"), QStringLiteral("-4"));
        reply(socket, values);
        return;
    }
    // Answered once stored: the preview follows in the address's turn. What
    // the header alone rules out is answered "-2" at once.
    if (attachment.previewsOnStore(writableFormats())) {
        QString why;
        if (RecordAttachment::mayPreview(content, &why)) {
            previewLater(attachment, m_pending.value(socket).address);
        } else {
            log(QStringLiteral("file server: \"%1\" stored without a preview: %2").arg(fn, why));
            values.insert(QStringLiteral("error"), QStringLiteral("-2"));
        }
    }
    reply(socket, values);
}

void FileThread::removeFile(QTcpSocket *socket, const QJsonObject &request)
{
    const QString fn = text(request, QStringLiteral("fn"));
    const qint64 objId = number(request, QStringLiteral("objId"));
    const qint64 rid = number(request, QStringLiteral("rid"));
    Reply values{{QStringLiteral("code"), QStringLiteral("4")},
                 {QStringLiteral("objId"), QString::number(objId)},
                 {QStringLiteral("rid"), QString::number(rid)},
                 {QStringLiteral("fn"), fn}};

    const QString files = filesFolder(request, QStringLiteral("delete"));
    const RecordAttachment attachment(files, objId, rid, fn);
    // An empty folder must be caught first, since the paths in attachment were then built on
    // nothing. A record without folders has nothing to delete and is answered "-1".
    if (files.isEmpty() || !QFileInfo(attachment.objectFolder()).isDir()
        || !QFileInfo(attachment.recordFolder()).isDir()) {
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }
    if (!attachmentPath::isPlainName(fn) || !attachmentPath::isInside(files, attachment.filePath())) {
        log(QStringLiteral("file server: delete refused, \"%1\" leaves the project").arg(fn));
        values.insert(QStringLiteral("error"), QStringLiteral("-1"));
        reply(socket, values);
        return;
    }

    const RecordAttachment::Removal removal = attachment.remove(RecordAttachment::FileServerRoad);
    // Error and result can stand in one reply: when one file was removed and another could not be,
    // the client learns both. With neither, there was nothing to remove.
    if (!removal.failures.isEmpty())
        values.insert(QStringLiteral("error"), removal.failures.join(QStringLiteral(", ")));
    if (removal.removedAny)
        values.insert(QStringLiteral("result"), QStringLiteral("OK"));
    reply(socket, values);
}

void FileThread::reply(QTcpSocket *socket, const Reply &values)
{
    socket->write(fileServerFrame::write(compactJson(values).toUtf8()));
    // Hands what it can to the system at once, so sayNo() may find nothing queued and close its
    // sending side directly. What remains is sent by the event loop and counted by countQueued().
    socket->flush();
}
