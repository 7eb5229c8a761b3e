#pragma once

#include <QByteArray>
#include <QtGlobal>

// A TCP peer on plain system calls to 127.0.0.1, so that a test chooses how
// the connection ends (a close, a half-close or a reset) and how little it
// reads; unlike a Qt socket it keeps its end open after the other side's.
class RawPeer
{
public:
    RawPeer() = default;
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    // receiveBuffer: the system's receive buffer in bytes, 0 for its default.
    bool open(quint16 port, int receiveBuffer = 0) { return make(receiveBuffer) && connectTo(port); }
    // The two halves of open(), for a test that needs the socket before it
    // can connect (when no descriptor may be made any more, say).
    bool make(int receiveBuffer = 0);
    bool connectTo(quint16 port);
    bool send(const QByteArray &bytes);
    // What one read brings within the wait; empty at the end of the stream,
    // a reset or the time-out.
    QByteArray read(int waitMs);
    // Some bytes of an answer, within the wait.
    bool answered(int waitMs) { return !read(waitMs).isEmpty(); }
    // A reset, or the end of what this side sends (the other side reads
    // the end of the stream).
    void end(bool reset);
    void close();

private:
    int m_fd = -1;
};
