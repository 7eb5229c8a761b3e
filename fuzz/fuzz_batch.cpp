// A batch payload as a client sends it, split as the engine splits it; then
// every field of every request that names a demo object is taken as a filter
// and the field after it as a sort, as the list, table and report requests
// place them. The statements must hold client text only as bound values.
#include "DemoDatabase.h"
#include "Germ.h"
#include "Str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DemoDatabase &demo = DemoDatabase::instance();
    const QString payload = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QList<QStringList> requests = Germ::splitBatch(payload);
    int length = 0;
    for (const QStringList &fields : requests) {
        const QString request = fields.join(Str::sepFields());
        // No request is empty or holds the request separator.
        if (fields.isEmpty() || request.isEmpty() || request.contains(Str::sepRequests()))
            __builtin_trap();
        length += request.size();
    }
    if (length > payload.size())
        __builtin_trap();

    for (const QStringList &fields : requests) {
        int objectId = 0;
        if (!SqlNames::readInt(fields.first(), &objectId) || !demo.object(objectId))
            continue;
        for (int i = 1; i < fields.size(); ++i)
            demo.list(objectId, fields.at(i), fields.value(i + 1));
    }
    return 0;
}
