// The settings file's "SF" and "EA" values (compressed lists with protected
// passwords), read back as the manager reads them at start.
#include "Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    Settings::storagesFromValue(bytes);
    Settings::emailAccountsFromValue(bytes);
    return 0;
}
