// One decrypted datagram as a LAN client or the relay could send it.
#include "PayloadCodec.h"
#include "packetUdp.h"

#include <QDataStream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The bytes are not copied, so the array is valid only during this call.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    // Each input is read twice, with the LAN chunk bound and with -1 in its place.
    for (int maxChunk : {packetUdp::maxLanChunkLength, -1}) {
        const datagramRead r = datagram::read(bytes, maxChunk);
        if (r.status == datagramRead::Ok) {
            // Indexes count from 0: with a count of 3 the highest is 2.
            if (r.chunk.size() != r.length || r.index >= r.count || r.count < 1)
                __builtin_trap();
            bool ok = false;
            const QByteArray payload = PayloadCodec::uncompress(r.chunk, 1 << 20, &ok);
            // A failed decompression must not hand out partial data.
            if (!ok && !payload.isEmpty())
                __builtin_trap();
        }
    }
    // The header is parsed from the same bytes whatever the reads above returned.
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_15);
    packetUdp header;
    in >> header;
    return 0;
}
