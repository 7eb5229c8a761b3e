#pragma once

#include "packetBase.h"

class QDataStream;

// One packet on a TCP link: a frame of a 32-bit big-endian length L and then
// magic, packet number, code, sub-code, reserved, client number (one byte
// each; the packet number comes before the code) and the compressed payload as
// a byte array. L = 12 + the compressed size.
class packetTcp : public packetBase
{
    Q_OBJECT
public:
    explicit packetTcp(QObject *parent = nullptr);
    packetTcp(const packetTcp &other);
    packetTcp(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
              const QByteArray &payload, QObject *parent = nullptr);
    packetTcp(qint8 code, quint8 packetNumber, const QByteArray &payload, QObject *parent = nullptr);
    packetTcp &operator=(const packetTcp &other);

    // Frames above this length are refused before any of them is buffered.
    static constexpr quint32 maxFrameLength = 64 * 1024 * 1024;
    // Magic, five header bytes and the byte-array length.
    static constexpr quint32 minFrameLength = 12;

    // The whole frame, length prefix included.
    QByteArray toFrame() const;
};

// Result of reading one frame from buffered bytes.
struct tcpFrameRead {
    enum Status {
        NeedMore,    // the frame has not fully arrived
        Ok,
        Oversized,   // the length exceeds the cap: the link cannot be trusted, close it
        Malformed,   // the body is not exactly one packet: drop the frame
        BadMagic,    // not our protocol: drop the frame
        OverBudget   // the frame does not fit the buffer budget now: it waits unread
    };
    Status status = NeedMore;
    int consumed = 0;        // bytes the frame took from the buffer (0 for NeedMore/Oversized)
    quint32 length = 0;      // the frame's length field, when it was read
    bool payloadOk = true;   // false: the payload did not uncompress (it is empty)
    // For a Malformed body: the QDataStream status of reading it as a packet
    // (QDataStream::Status) and the bytes the stream left unread after it.
    int streamStatus = 0;
    int bytesLeft = 0;
    packetTcp packet;
    QByteArray compressed;   // the payload as it came, when the reader was told not to inflate it
};

namespace tcpFrame {
// Checks a frame length before its body is awaited: Ok, Oversized or Malformed.
tcpFrameRead::Status checkLength(quint32 length, quint32 maxLength = packetTcp::maxFrameLength);
// Parses the L bytes after the length prefix. Without inflate the payload
// stays empty and its compressed bytes are left in `compressed`.
tcpFrameRead parseBody(const QByteArray &body, bool inflate = true);
// Reads the first frame of a buffer that starts at a frame boundary.
tcpFrameRead read(const QByteArray &buffer, quint32 maxLength = packetTcp::maxFrameLength);
} // namespace tcpFrame

// Writes one whole frame (length first, patched after the body is written).
QDataStream &operator<<(QDataStream &out, const packetTcp &packet);
// Reads a frame body: the caller has consumed the length and made sure that
// all of the body is available. Verifies nothing; the payload is uncompressed.
QDataStream &operator>>(QDataStream &in, packetTcp &packet);
