// Frames and requests as a client of the attachment file server could send them.
#include "attachmentPath.h"
#include "fileServerFrame.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    int offset = 0;
    // One input may hold several frames back to back; at most 16 are read.
    for (int frames = 0; frames < 16 && offset < bytes.size(); ++frames) {
        const fileServerFrame::Read r = fileServerFrame::read(bytes.mid(offset), 1 << 16);
        if (r.status != fileServerFrame::Ok)
            break;
        // A frame takes 12 bytes plus its JSON, so 20 bytes of JSON consume 32. This also
        // guarantees that the offset grows.
        if (r.consumed != 12 + r.json.size() || r.consumed > bytes.size() - offset)
            __builtin_trap();
        offset += r.consumed;

        // Text that is not a JSON object gives an empty object, so the path checks below then run
        // with empty names.
        const QJsonObject request = QJsonDocument::fromJson(r.json).object();
        const QString db = request.value(QStringLiteral("db")).toString();
        const QString fn = request.value(QStringLiteral("fn")).toString();
        if (attachmentPath::isPlainName(fn)
            && (fn.contains(QLatin1Char('/')) || fn == QLatin1String("..")))
            __builtin_trap();
        attachmentPath::isPlainName(db);
        const QString base = QStringLiteral("/nonexistent-kivo-root/_files");
        // The name is resolved even when isPlainName refused it, so this check stands on its own.
        const QString path = attachmentPath::resolveBelow(base, fn);
        // The slash is part of the comparison, as a sibling such as "_files2" would also start
        // with the base.
        if (!path.isEmpty() && !path.startsWith(base + QLatin1Char('/')))
            __builtin_trap();
    }
    return 0;
}
