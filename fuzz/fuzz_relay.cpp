// The relay's dock response: its statement templates are checked against the
// shapes each key must have before a project may run them. The values are
// tried as they stand and as cipher texts under a fixed key.
#include "statementShapes.h"
#include "stringCipher.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const stringCipher cipher(Q_UINT64_C(0x0123456789abcdef));
    static const bool referenceFits = [] {
        const QHash<QString, QString> reference = statementShapes::referenceTemplates();
        for (const QString &key : statementShapes::keys()) {
            if (!statementShapes::fits(key, reference.value(key)))
                return false;
        }
        return true;
    }();
    if (!referenceFits)
        __builtin_trap();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const QJsonObject response = QJsonDocument::fromJson(bytes).object();
    for (auto it = response.constBegin(); it != response.constEnd(); ++it) {
        const QString text = it.value().toString();
        statementShapes::fits(it.key(), text);
        statementShapes::fits(it.key(), cipher.decryptText(text));
    }
    return 0;
}
