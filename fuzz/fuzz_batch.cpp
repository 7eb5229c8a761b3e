// A batch payload as a client sends it, split as the engine splits it; then
// every field of every request that names a demo object is taken as a filter
// and the field after it as a sort, as the list, table and report requests
// place them. The statements must hold client text only as bound values.
#include "ClauseBuilder.h"
#include "DemoDatabase.h"
#include "Germ.h"
#include "Str.h"

// The application object and the database exist before the first input, so
// that the per-input leak check does not count them.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    DemoDatabase::instance();
    return 0;
}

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

    const ClauseBuilder builder(demo.lookup());
    for (const QStringList &fields : requests) {
        int objectId = 0;
        if (!SqlNames::readInt(fields.first(), &objectId) || !demo.object(objectId))
            continue;
        const QString alias = SqlNames::table(objectId);
        for (int i = 1; i < fields.size(); ++i) {
            int locateFlag = -1, locateId = -1;
            const SqlText conditions = builder.where(objectId, fields.at(i), alias, locateFlag, locateId);
            const SqlText tail =
                builder.orderBy(objectId, alias, fields.value(i + 1), ClauseBuilder::withWhere(conditions));
            if (tail.valid)
                demo.run(objectId, tail);
        }
    }
    return 0;
}
