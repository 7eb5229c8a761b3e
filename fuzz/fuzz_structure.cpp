// A project's structure file as a client program or a backup brings it: the
// compressed text (size prefix + zlib) or, for the JSON mutations to reach
// deep, the plain text itself.
#include "ProjectStructure.h"
#include "kivoZip.h"
#include "omForm.h"
#include "omObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    bool ok = false;
    const QByteArray plain = kivoZip::uncompressChecked(bytes, 1 << 20, &ok);
    if (!ok && !plain.isEmpty())
        __builtin_trap();
    ProjectStructure structure;
    const ProjectStructure::Status status = structure.read(QString::fromUtf8(ok ? plain : bytes));
    if (status == ProjectStructure::Ok && structure.objects.isEmpty())
        __builtin_trap();
    // The lookups walk what was read.
    for (const omObject *object : structure.objects)
        structure.objectById(object->id);
    for (const omForm *form : structure.forms)
        structure.formById(form->id);
    return 0;
}
