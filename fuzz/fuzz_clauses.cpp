// A list's filter and sort texts over an object of the demo project: the
// first line names the object, the second is the filter, the rest the sort.
// Every text built must hold client text only as bound values, and SQLite
// must take it.
#include "DemoDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    DemoDatabase &demo = DemoDatabase::instance();
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const int firstBreak = input.indexOf(QLatin1Char('\n'));
    const int secondBreak = firstBreak < 0 ? -1 : input.indexOf(QLatin1Char('\n'), firstBreak + 1);
    int objectId = 0;
    if (!SqlNames::readInt(input.left(firstBreak), &objectId) || !demo.object(objectId))
        return 0;
    const QString filter = firstBreak < 0 ? QString() : input.mid(firstBreak + 1, secondBreak < 0 ? -1 : secondBreak - firstBreak - 1);
    const QString sort = secondBreak < 0 ? QString() : input.mid(secondBreak + 1);

    demo.list(objectId, filter, sort);
    return 0;
}
