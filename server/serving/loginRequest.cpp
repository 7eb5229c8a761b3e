/*
 * Turns a login payload into plain fields and makes a copy of it for a log. A missing or mistyped
 * member falls back to a default instead of failing the request, so valid tells that the payload
 * parsed, not that its fields are filled.
 */
#include "loginRequest.h"

#include "Str.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString stringMember(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

// A number as clients send it: a string holding it or a JSON number.
int integerMember(const QJsonObject &object, QLatin1String key)
{
    // A fraction such as 1.5, or text that is no number, gives 0.
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toInt() : stringMember(object, key).toInt();
}

} // namespace

loginRequest loginRequest::parse(const QByteArray &payload)
{
    loginRequest r;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject() || doc.object().isEmpty())
        return r;
    const QJsonObject object = doc.object();
    r.valid = true;
    r.login = stringMember(object, Str::keyLogin());
    r.password = stringMember(object, Str::keyPassword());
    r.comp = stringMember(object, Str::keyComp());
    r.version = stringMember(object, QLatin1String("V"));
    r.authEmpty = integerMember(object, Str::keyAuthEmpty());
    r.os = integerMember(object, Str::keyOS());
    // Only a whole JSON number counts: the string "7" or 1.5 leaves -1.
    const QJsonValue cid = object.value(QLatin1String("CID"));
    if (cid.isDouble())
        r.relayClientId = cid.toInt(-1);
    return r;
}

QByteArray loginRequest::loggable(const QByteArray &payload)
{
    // A payload that does not parse becomes an empty object, so none of its raw text reaches the
    // result.
    QJsonObject object = QJsonDocument::fromJson(payload).object();
    object.remove(Str::keyPassword());
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64();
}
