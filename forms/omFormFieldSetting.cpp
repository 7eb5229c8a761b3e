/*
 * Copies the four shared values between settings and writes the opening part of their JSON and
 * XML.
 */
#include "omFormFieldSetting.h"

// QObject cannot be copied, so a copy starts with a fresh one: no parent and no connections.
omFormFieldSetting::omFormFieldSetting(const omFormFieldSetting &other)
    : QObject(), id(other.id), t(other.t), l(other.l), f(other.f)
{
}

omFormFieldSetting &omFormFieldSetting::operator=(const omFormFieldSetting &other)
{
    id = other.id;
    t = other.t;
    l = other.l;
    f = other.f;
    return *this;
}

QJsonObject omFormFieldSetting::headJson(bool withL) const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("t", t);
    if (withL && l)
        o.insert("l", 1);
    return o;
}

// The tag is left open for the caller to add attributes and close it.
QString omFormFieldSetting::headXml(bool withL) const
{
    QString s = QStringLiteral("<F id=\"%1\" t=\"%2\" ").arg(QString::number(id), QString::number(t));
    if (withL && l)
        s += QStringLiteral("l=\"1\" ");
    return s;
}
