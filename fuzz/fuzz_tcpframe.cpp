// A stream of TCP frames as a LAN client or the relay could send it.
#include "packetTcp.h"

#include <QDataStream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    // A small cap so that the fuzzer reaches the oversized path too.
    const quint32 cap = 4096;
    int offset = 0;
    for (int frames = 0; frames < 64 && offset < bytes.size(); ++frames) {
        const tcpFrameRead r = tcpFrame::read(bytes.mid(offset), cap);
        if (r.status == tcpFrameRead::NeedMore || r.status == tcpFrameRead::Oversized)
            break;
        if (r.consumed <= 0 || r.consumed > bytes.size() - offset)
            __builtin_trap();
        if (r.status == tcpFrameRead::Ok && !r.payloadOk && !r.packet.payload.isEmpty())
            __builtin_trap();
        offset += r.consumed;
    }
    // The stream reader must stay within the bytes whatever they claim.
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_15);
    packetTcp packet;
    in >> packet;
    return 0;
}
