#pragma once

#include <QByteArray>
#include <QList>

// The relay double's own encoder and decoder of the client protocol, written
// from the packet tables and independent of the manager's packet classes.
namespace RelayWire {

struct Packet {
    int code = 0;            // signed byte on the wire
    int subCode = 0;
    int packetNumber = 0;
    int clientId = 0;
    QByteArray payload;      // uncompressed
};

// Datagram: "KIV", packet number, code, sub-code, reserved, client number,
// chunk count (int16), two control bytes, chunk index (int16), chunk length
// (int16), the chunk as a byte array (uint32 length + bytes); big-endian.
QList<QByteArray> datagrams(const Packet &packet, int chunkSize = 1000, int control1 = 1,
                            int control2 = 100);

struct Chunk {
    bool ok = false;
    Packet header;           // payload empty
    int count = 0;
    int index = 0;
    QByteArray bytes;        // compressed part
};
Chunk readDatagram(const QByteArray &datagram);

// Frame: uint32 length L, "KIV", packet number, code, sub-code, reserved,
// client number, the compressed payload as a byte array (uint32 + bytes).
QByteArray frame(const Packet &packet);
// Takes one whole frame off the front of buffer. Returns false while the
// frame is incomplete; *bad is set for a frame that is not ours (consumed).
bool takeFrame(QByteArray &buffer, Packet *packet, bool *bad);

QByteArray compress(const QByteArray &data);
QByteArray uncompress(const QByteArray &data, bool *ok);

} // namespace RelayWire
