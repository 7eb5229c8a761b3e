/*
 * Carries one client's TCP connection, cutting the incoming bytes into length-prefixed frames and
 * queueing the replies. It starts on Qt's socket or on a descriptor handed over; m_direct marks
 * the second mode, in which SocketPoll reports readiness and the bytes read lie in m_in between
 * m_inBegin and m_inEnd. readFrame draws on either source through take, and replies wait in
 * m_queued until pumpReplies or writeDirect passes them on. Large unfinished frames and queued
 * replies are charged to the ledger under this object's address, so both must be released before
 * the object goes.
 */
#include "TcpClient.h"

#include "LocalClock.h"
#include "clientText.h"

#include <QHostAddress>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QtEndian>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

TcpClient::TcpClient(QObject *parent)
    : QTcpSocket(parent)
    , connectionTime(LocalClock::now())
    , lastReceiveTime(connectionTime)
{
    // While Qt owns the connection, each drained piece pulls the next from the queue. In direct
    // mode the poll's writable event does this.
    connect(this, &QTcpSocket::bytesWritten, this, &TcpClient::pumpReplies);
}

TcpClient::~TcpClient()
{
    // The socket's own teardown must not pump into a record that is gone.
    disconnect(this, &QTcpSocket::bytesWritten, this, &TcpClient::pumpReplies);
    // The ledger knows these items by this object's address; left behind, they would be mixed up
    // with a later object at the same address.
    releaseFrame();
    dropReplies();
    // The socket's own destructor would close it too, but only after this
    // record's members are gone: its handlers read them.
    if (state() != QAbstractSocket::UnconnectedState)
        abort();
}

qint64 TcpClient::bytesAvailable() const
{
    return m_direct ? m_inEnd - m_inBegin : QTcpSocket::bytesAvailable();
}

void TcpClient::close()
{
    if (m_direct)
        closeDirect(true);
    else
        QTcpSocket::close();
}

void TcpClient::abort()
{
    if (m_direct)
        closeDirect(true);
    else
        QTcpSocket::abort();
}

void TcpClient::goDirect()
{
#ifdef Q_OS_LINUX
    // Qt's unsent bytes would be lost in the abort below, so the switch waits until there are
    // none. readFrame and queueReply both call this, so a refused switch is tried again later.
    if (m_direct || !m_poll || !m_poll->isValid() || !loggedIn || QTcpSocket::state() != ConnectedState
        || QTcpSocket::bytesToWrite() > 0)
        return;
    // A second descriptor keeps the connection open while Qt's socket lets
    // go of its own; nothing of Qt's watches it afterwards.
    const int fd = ::fcntl(int(socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Registered before anything is taken from Qt's socket: if this fails, the connection simply
    // goes on through Qt.
    m_pollId = m_poll->add(fd, this, SocketPoll::Read);
    if (m_pollId == 0) {
        ::close(fd);
        return;
    }
    // What Qt read ahead comes first.
    const QByteArray early = QTcpSocket::readAll();
    // The abort below clears Qt's peer address and port, so they are saved first.
    m_peerAddress = QTcpSocket::peerAddress();
    m_peerPort = QTcpSocket::peerPort();
    {
        // Qt's socket closes only its own descriptor (no shutdown): the
        // connection stays, and nobody hears of that close.
        const QSignalBlocker quiet(this);
        QTcpSocket::abort();
    }
    m_fd = fd;
    m_direct = true;
    m_interest = SocketPoll::Read;
    m_in = early;
    m_inBegin = 0;
    m_inEnd = early.size();
    // The registration asked for Read alone. Replies may already be queued, or the early bytes may
    // fill the read-ahead, so the interest is worked out anew.
    watchFor();
#endif
}

bool TcpClient::takeDescriptor(qintptr handle, const QHostAddress &peer, quint16 port, bool nonBlocking,
                               bool lowDelay)
{
#ifdef Q_OS_LINUX
    // When this returns false the descriptor still belongs to the caller; after true, closeDirect
    // closes it.
    if (m_direct || !m_poll || !m_poll->isValid() || handle < 0)
        return false;
    const int fd = int(handle);
    // Every request is answered by a small acknowledgement: without this,
    // Nagle's rule holds it back until the client's delayed ACK comes.
    const int one = 1;
    // nonBlocking and lowDelay tell that the caller has already set these options, which saves a
    // system call each.
    if ((!nonBlocking && ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0)
        || (!lowDelay && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0))
        return false;
    m_pollId = m_poll->add(fd, this, SocketPoll::Read);
    if (m_pollId == 0)
        return false;
    m_fd = fd;
    m_direct = true;
    m_interest = SocketPoll::Read;
    m_peerAddress = peer;
    m_peerPort = port;
    m_addressText = peer.toString();
    m_peerKey = QStringLiteral("%1|%2").arg(m_addressText).arg(port);
    watchFor();
    return true;
#else
    Q_UNUSED(handle)
    Q_UNUSED(peer)
    Q_UNUSED(port)
    Q_UNUSED(nonBlocking)
    Q_UNUSED(lowDelay)
    return false;
#endif
}

void TcpClient::readAhead()
{
    // Without the Read interest the read-ahead is full, and readDirect would take that for a
    // hang-up and close the connection.
    if (m_direct && m_fd >= 0 && (m_interest & SocketPoll::Read))
        readDirect();
}

bool TcpClient::wholeFrameBuffered()
{
    // Looks without consuming. A prefix of 00 00 00 0A needs 4 + 10 = 14 bytes. The next four
    // bytes are taken for a prefix, so the answer holds only between frames, not after readFrame
    // has taken one.
    char prefix[4];
    if (m_direct) {
        if (m_inEnd - m_inBegin < 4)
            return false;
        ::memcpy(prefix, m_in.constData() + m_inBegin, 4);
    } else if (QTcpSocket::bytesAvailable() < 4 || peek(prefix, 4) != 4) {
        return false;
    }
    return bytesAvailable() >= 4 + qint64(qFromBigEndian<quint32>(prefix));
}

qint64 TcpClient::readAheadRoom() const
{
    // As Qt's read buffer: its size bounds what is read ahead (0: no bound).
    const qint64 limit = readBufferSize();
    // With a bound of 64 KiB and 50 KiB unread, 14 KiB may still be read. Without a bound there is
    // always room for one piece, and reading never pauses.
    return limit > 0 ? limit - (m_inEnd - m_inBegin) : replyPieceBytes;
}

void TcpClient::watchFor()
{
    if (m_fd < 0)
        return;
    // A full read-ahead stops the reading, so the system's buffer fills and TCP slows the peer
    // down. Write is asked for only while replies wait: an idle socket is nearly always writable
    // and would wake a level-triggered poll without end.
    const quint32 interest = (readAheadRoom() > 0 ? quint32(SocketPoll::Read) : 0u)
        | (m_queued.isEmpty() ? 0u : quint32(SocketPoll::Write));
    if (interest != m_interest) {
        m_interest = interest;
        m_poll->change(m_pollId, m_fd, interest);
    }
}

void TcpClient::socketReady(quint32 events)
{
    // Reading can emit readyRead or disconnected, and a handler may delete this object or close
    // the descriptor. Both are checked before writing.
    const QPointer<TcpClient> guard(this);
    if (events & SocketPoll::Readable)
        readDirect();
    if (guard && m_fd >= 0 && (events & SocketPoll::Writable))
        writeDirect();
}

void TcpClient::readDirect()
{
#ifdef Q_OS_LINUX
    const qint64 room = qMin<qint64>(readAheadRoom(), replyPieceBytes);
    if (room <= 0) {
        // A hang-up or an error while the read-ahead is full: nothing more
        // will come that could be read, and waiting would wake the poll for
        // ever.
        if (m_interest & SocketPoll::Read)
            watchFor();
        else
            closeDirect(true);
        return;
    }
    if (m_inBegin == m_inEnd) {
        m_inBegin = 0;
        m_inEnd = 0;
    }
    // Unread bytes move to the front before the buffer grows. With size 100, begin 60, end 90 and
    // room 30, only 10 bytes are free at the end; after the move 70 are, and no resize is needed.
    if (m_in.size() - m_inEnd < room) {
        if (m_inBegin > 0) {
            ::memmove(m_in.data(), m_in.constData() + m_inBegin, size_t(m_inEnd - m_inBegin));
            m_inEnd -= m_inBegin;
            m_inBegin = 0;
        }
        if (m_in.size() - m_inEnd < room)
            m_in.resize(int(m_inEnd + room));
    }
    // One read per wake is enough: what is left makes the poll report the socket again.
    const ssize_t got = ::read(m_fd, m_in.data() + m_inEnd, size_t(room));
    if (got > 0) {
        m_inEnd += got;
        // The interest is updated before the signal, because a handler may delete this object;
        // nothing of it is touched afterwards.
        watchFor();
        emit readyRead();
        return;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // The peer closed (0) or the connection broke (a reset): the session ends.
    closeDirect(true);
#endif
}

void TcpClient::writeDirect()
{
#ifdef Q_OS_LINUX
    while (!m_queued.isEmpty() && m_fd >= 0) {
        const QByteArray &first = m_queued.first();
        // A piece at a time, as through Qt's socket.
        const size_t want = size_t(qMin<qint64>(first.size() - m_queuedOffset, replyPieceBytes));
        // MSG_NOSIGNAL turns a write to a broken connection into an error code; otherwise SIGPIPE
        // could end the process.
        const ssize_t n = ::send(m_fd, first.constData() + m_queuedOffset, want, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // As Qt's socket does: the write error closes the connection
            // from the event loop, not inside the sender's call.
            dropReplies();
            // The timer is bound to this object and does not fire once it is destroyed. The
            // descriptor is checked again because something else may have closed it meanwhile.
            QTimer::singleShot(0, this, [this] {
                if (m_fd >= 0)
                    closeDirect(true);
            });
            return;
        }
        // A partial send keeps the array in the queue and only advances the offset: after 600 of
        // 1000 bytes the next send starts at 600.
        m_queuedOffset += n;
        m_queuedBytes -= n;
        if (m_queuedOffset == first.size()) {
            m_queued.removeFirst();
            m_queuedOffset = 0;
        }
        if (size_t(n) < want)
            break;   // the system's buffer is full
    }
    watchFor();
    chargeReplies();
#endif
}

void TcpClient::closeDirect(bool announce)
{
#ifdef Q_OS_LINUX
    if (m_fd < 0)
        return;
    // Taken out of the poll while the descriptor is still open, since after the close its number
    // may belong to another socket.
    m_poll->remove(m_pollId, m_fd);
    ::close(m_fd);
    m_fd = -1;
    m_pollId = 0;
    m_interest = 0;
    m_in.clear();
    m_inBegin = 0;
    m_inEnd = 0;
    // Comes last, with the state already reset: a handler that calls close again returns at the
    // m_fd check, and one that deletes this object leaves nothing to be touched. m_direct stays
    // set, so the record does not fall back to Qt's socket.
    if (announce)
        emit disconnected();
#else
    Q_UNUSED(announce)
#endif
}

qint64 TcpClient::take(char *data, qint64 maxSize)
{
    if (!m_direct)
        return read(data, maxSize);
    const qint64 n = qMin(maxSize, m_inEnd - m_inBegin);
    if (n <= 0)
        return 0;
    ::memcpy(data, m_in.constData() + m_inBegin, size_t(n));
    m_inBegin += n;
    // Reading was paused for lack of room, and these bytes may have made some.
    if (!(m_interest & SocketPoll::Read))
        watchFor();
    return n;
}

QByteArray TcpClient::take(qint64 maxSize)
{
    if (!m_direct)
        return read(maxSize);
    const qint64 n = qMin(maxSize, m_inEnd - m_inBegin);
    if (n <= 0)
        return QByteArray();
    QByteArray bytes(m_in.constData() + m_inBegin, int(n));
    m_inBegin += n;
    if (!(m_interest & SocketPoll::Read))
        watchFor();
    return bytes;
}

void TcpClient::queueReply(const QByteArray &frame)
{
    if (frame.isEmpty() || state() != QAbstractSocket::ConnectedState)
        return;
    // While Qt still has bytes to send this changes nothing, so a new reply cannot overtake an
    // older one. After a switch, the queue and its offset carry on where they were.
    goDirect();
    m_queued.append(frame);
    m_queuedBytes += frame.size();
    if (m_direct) {
        writeDirect();
        return;
    }
    pumpReplies();
    // Starts sending at once instead of waiting for the event loop.
    flush();
}

void TcpClient::pumpReplies()
{
    if (m_direct) {
        writeDirect();
        return;
    }
    while (!m_queued.isEmpty() && state() == QAbstractSocket::ConnectedState) {
        // Qt's buffer is topped up to replyPieceBytes at most; the rest waits in m_queued, where
        // dropReplies can still discard it.
        const qint64 room = replyPieceBytes - bytesToWrite();
        if (room <= 0)
            break;
        const QByteArray &first = m_queued.first();
        const qint64 n = qMin(room, qint64(first.size()) - m_queuedOffset);
        if (m_queuedOffset == 0 && n == first.size())
            write(first);
        else
            write(first.constData() + m_queuedOffset, n);
        m_queuedOffset += n;
        m_queuedBytes -= n;
        if (m_queuedOffset == first.size()) {
            m_queued.removeFirst();
            m_queuedOffset = 0;
        }
    }
    chargeReplies();
}

void TcpClient::chargeReplies()
{
    if (!m_ledger)
        return;
    // The object's address is unique while it lives and never 0, as the ledger requires. Frames
    // use the same number under another kind.
    const PeerLedger::Item item = PeerLedger::Item(quintptr(this));
    const qint64 queued = queuedReplyBytes();
    if (queued <= 0) {
        if (m_repliesCharged)
            m_ledger->release(PeerLedger::ReplyBytes, item);
        m_repliesCharged = false;
        return;
    }
    const PeerLedger::Holder holder = budgetHolderSet ? budgetHolder : PeerLedger::addressHolder(peerAddress());
    // Sets the full figure, not a difference, so it may be called after every change. After login
    // the holder differs, and the ledger moves the charge over to it.
    m_ledger->setAmount(PeerLedger::ReplyBytes, item, holder, queued);
    m_repliesCharged = true;
}

void TcpClient::dropReplies()
{
    m_queued.clear();
    m_queuedOffset = 0;
    m_queuedBytes = 0;
    if (m_ledger && m_repliesCharged)
        m_ledger->release(PeerLedger::ReplyBytes, PeerLedger::Item(quintptr(this)));
    m_repliesCharged = false;
    // With the queue empty, the poll no longer needs to report the socket as writable.
    watchFor();
}

namespace {
// One factor for all connections of the process: at 0.5, a frame allowed 10 seconds is overdue
// after 5.
double frameTimeScale = 1.0;
}

void TcpClient::setFrameTimeScale(double scale)
{
    frameTimeScale = scale;
}

void TcpClient::releaseFrame()
{
    if (m_ledger && m_reserved > 0)
        m_ledger->release(PeerLedger::FrameBytes, PeerLedger::Item(quintptr(this)));
    m_reserved = 0;
    m_gathered.clear();
    m_gatheredBytes = 0;
    m_frameClock.invalidate();
    m_progress.invalidate();
}

bool TcpClient::frameOverdue() const
{
    // Only a frame with a reservation is timed. One that waits whole in the socket's buffer, or is
    // gathered without a ledger, is not reported here.
    return m_reserved > 0 && m_frameClock.isValid()
        && m_frameClock.elapsed() > qint64(frameAllowedMs(m_reserved) * frameTimeScale);
}

QString TcpClient::displayName() const
{
    return clientText::displayName(login, computerPart);
}

QString TcpClient::userName() const
{
    return clientText::userName(login, domainPart, computerPart);
}

QString TcpClient::osTaggedName() const
{
    return clientText::osTaggedName(os, domainPart);
}

QString TcpClient::peerKey() const
{
    // The key is empty until takePeer or takeDescriptor has built it; until then the same form is
    // put together on each call.
    if (!m_peerKey.isEmpty())
        return m_peerKey;
    return QStringLiteral("%1|%2").arg(peerAddress().toString()).arg(peerPort());
}

void TcpClient::takePeer()
{
    m_peerAddress = QTcpSocket::peerAddress();
    m_peerPort = QTcpSocket::peerPort();
    m_addressText = m_peerAddress.toString();
    m_peerKey = QStringLiteral("%1|%2").arg(m_addressText).arg(peerPort());
}

void TcpClient::setComp(const QString &comp)
{
    clientText::splitComp(os, comp, &domainPart, &computerPart);
}

tcpFrameRead TcpClient::readFrame(quint32 maxLength, bool inflate)
{
    tcpFrameRead r;
    goDirect();
    // A value other than 0 means that an earlier call consumed the prefix and the body is still
    // awaited, so the call resumes there.
    if (pendingFrameLength == 0) {
        if (bytesAvailable() < 4)
            return r;
        char prefix[4];
        if (take(prefix, 4) != 4)
            return r;
        const quint32 length = qFromBigEndian<quint32>(prefix);
        r.length = length;
        const tcpFrameRead::Status status = tcpFrame::checkLength(length, maxLength);
        // Refused before any memory is set aside for the body. The prefix is already consumed, so
        // the stream no longer stands at the start of a frame and cannot be read on.
        if (status == tcpFrameRead::Oversized) {
            r.status = status;
            return r;
        }
        // Handled at once, since a pending length of 0 stands for no frame at all.
        if (length == 0)
            return tcpFrame::parseBody(QByteArray(), inflate);
        pendingFrameLength = length;
    }
    const qint64 length = qint64(pendingFrameLength);
    QByteArray body;
    if (m_gatheredBytes == 0 && bytesAvailable() >= length) {
        // The usual case: the whole frame is in the socket's buffer.
        body = take(length);
    } else if (m_gatheredBytes == 0 && (readBufferSize() == 0 || length <= readBufferSize())) {
        // It fits the socket's buffer: it waits there whole.
        return r;
    } else {
        // The frame is longer than the read buffer and must be gathered in pieces: with a 64 KiB
        // buffer, a 200 KiB frame charges 200 KiB on the first pass and takes at most 64 KiB. When
        // over budget, the length stays pending and the next call asks the ledger again.
        if (m_reserved == 0 && m_ledger) {
            // The whole frame's length, taken once: a frame that has begun
            // always completes, and one that does not fit waits unread.
            const PeerLedger::Holder holder =
                budgetHolderSet ? budgetHolder : PeerLedger::addressHolder(peerAddress());
            if (!m_ledger->fits(PeerLedger::FrameBytes, holder, length)) {
                r.status = tcpFrameRead::OverBudget;
                r.length = pendingFrameLength;
                return r;
            }
            m_ledger->charge(PeerLedger::FrameBytes, PeerLedger::Item(quintptr(this)), holder, length);
            m_reserved = length;
            m_frameClock.start();
            m_progress.start();
            m_progressBytes = 0;
        }
        const qint64 want = qMin(length - m_gatheredBytes, bytesAvailable());
        if (want > 0) {
            m_gathered.append(take(want));
            m_gatheredBytes += want;
            // The progress clock restarts only after frameStallBytes more have come, so a trickle
            // of single bytes does not pass for steady progress.
            if ((m_progressBytes += want) >= frameStallBytes) {
                m_progress.start();
                m_progressBytes = 0;
            }
        }
        if (m_gatheredBytes < length)
            return r;
        // Pieces are joined once, when the last has come; reserving the length avoids regrowing
        // the array for each.
        body.reserve(int(length));
        for (const QByteArray &piece : qAsConst(m_gathered))
            body += piece;
        // Frees the pieces and the reservation before the body is parsed and perhaps inflated.
        releaseFrame();
    }
    // Cleared whatever the parse yields, so that the next call starts with a new prefix.
    pendingFrameLength = 0;
    return tcpFrame::parseBody(body, inflate);
}
