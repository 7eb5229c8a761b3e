#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QTcpSocket>

// A TCP socket that writes its data in pieces of 128 KiB, each once the
// previous one has left, and prints its progress to the standard output.
class MidSocket : public QTcpSocket
{
    Q_OBJECT
public:
    explicit MidSocket(QObject *parent);

    // Sends the whole of data; a SEND while one runs starts over.
    void SEND(const QByteArray &data);
    void writeNextPiece();

    qint64 bytesWrittenTotal() const { return m_written; }
    static constexpr qint64 pieceSize = 0x20000;

private slots:
    void onBytesWritten(qint64 count);

private:
    qint64 m_written = 0;
    QByteArray m_data;
    qint64 m_position = 0;
    qint64 m_taken = 0;
    qint64 m_total = 0;
    QElapsedTimer m_clock;
};
