#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QTcpSocket;

// The client side of the packet layouts, kept apart from the manager's own
// classes so that each checks the other.
namespace Wire {

struct Header {
    quint8 number = 0;
    qint8 code = 0;
    quint8 subCode = 0;
    quint8 reserved = 0;
    quint8 clientId = 0;
};

QByteArray compress(const QByteArray &payload);
// Empty and *ok false when the bytes are not a compressed payload (or claim
// more than 256 MiB).
QByteArray uncompress(const QByteArray &compressed, bool *ok);

// 32-bit length, "KIV", number, code, sub-code, reserved, client, compressed payload.
QByteArray tcpFrame(const Header &header, const QByteArray &payload);

struct Frame {
    Header header;
    QByteArray magic;
    QByteArray payload;
    bool payloadOk = false;
    bool wellFormed = false;
};
// Takes whole frames off the front of buffer; stops at an incomplete one.
// Returns false when a length is absurd (the stream cannot be followed).
bool takeTcpFrames(QByteArray &buffer, QList<Frame> *frames);

// The datagrams of one packet; skip holds indices not to build.
QList<QByteArray> datagrams(const Header &header, const QByteArray &payload, int chunkSize,
                            quint8 control1, quint8 control2, const QList<int> &only = {});

struct Datagram {
    Header header;
    QByteArray magic;
    int count = 0;
    quint8 control1 = 0;
    quint8 control2 = 0;
    int index = 0;
    QByteArray chunk;
    bool wellFormed = false;
};
Datagram readDatagram(const QByteArray &bytes);

// File server: int64 N, uint32 N, N bytes of JSON.
QByteArray fileFrame(const QByteArray &json);
// One whole frame off the front of buffer; false while incomplete.
bool takeFileFrame(QByteArray &buffer, QByteArray *json, bool *bad);
// The next whole file-server frame read from the socket, or empty when none
// came within the time or the socket closed first.
QByteArray readFileFrame(QTcpSocket &socket, int timeoutMs);

// Payload text for printing: UTF-8 with control characters escaped, or hex.
QString printable(const QByteArray &payload, bool hex);

} // namespace Wire
