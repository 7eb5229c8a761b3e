// Cipher texts of the string cipher as they come from settings files and
// clients: binary and Base64 forms, under a fixed key.
#include "stringCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    static const stringCipher cipher(Q_UINT64_C(0x0123456789abcdef));
    const QByteArray plain = cipher.decryptBytes(bytes);
    if (plain.size() > stringCipher::maxPlainSize)
        __builtin_trap();
    cipher.decryptText(QString::fromLatin1(bytes));
    cipher.decryptToString(bytes);
    quint64 key = 0;
    stringCipher::parseKey(QString::fromLatin1(bytes), &key);
    return 0;
}
