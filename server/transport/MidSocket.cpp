/*
 * Feeds one buffer to the socket so that no more than pieceSize bytes wait in Qt's write buffer.
 * SEND stores the data and writes the first piece; each bytesWritten signal then adds to the count
 * and tops the buffer up until the count equals the total.
 */
#include "MidSocket.h"

#include <cstdio>

MidSocket::MidSocket(QObject *parent)
    : QTcpSocket(parent)
{
    connect(this, &QTcpSocket::bytesWritten, this, &MidSocket::onBytesWritten);
}

void MidSocket::SEND(const QByteArray &data)
{
    std::fputs("MidSocket::SEND\n", stdout);
    m_data = data;
    m_total = data.size();
    m_position = 0;
    m_taken = 0;
    m_written = 0;
    m_clock.start();
    writeNextPiece();
}

void MidSocket::writeNextPiece()
{
    if (m_total == 0)
        return;
    // With 100000 bytes still waiting, 131072 - 100000 leaves room for 31072 more.
    const qint64 room = pieceSize - bytesToWrite();
    const qint64 length = qMin(room, m_total - m_taken);
    if (length <= 0)
        return;
    write(m_data.constData() + m_position, length);
    m_position += length;
    m_taken += length;
}

void MidSocket::onBytesWritten(qint64 count)
{
    m_written += count;
    std::printf("onBytesWritten: %lld, %lld.\n", static_cast<long long>(m_written), static_cast<long long>(m_total));
    if (m_written != m_total) {
        writeNextPiece();
    } else {
        std::printf("Sending finished. Duration: %lld msec. Total: %lld\n", static_cast<long long>(m_clock.elapsed()),
                    static_cast<long long>(m_written));
        m_total = 0;
    }
    std::fflush(stdout);
}
