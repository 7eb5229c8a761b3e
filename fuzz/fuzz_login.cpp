// The JSON payload of a client's login request, and its form for the log.
#include "LoginHandler.h"
#include "Str.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const loginRequest request = loginRequest::parse(bytes);
    if (!request.valid && (!request.login.isEmpty() || !request.password.isEmpty()))
        __builtin_trap();
    // Whatever the request holds, its log form carries no password.
    const QJsonObject logged = QJsonDocument::fromJson(QByteArray::fromBase64(loginRequest::loggable(bytes))).object();
    if (logged.contains(Str::keyPassword()))
        __builtin_trap();
    return 0;
}
