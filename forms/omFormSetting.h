#pragma once

#include "omFormSink.h"
#include "omFormSource.h"

// A field setting of a form (Base: the form's field setting class) that reads
// and writes the JSON and the XML-like text through one read() and one
// write(), between the base's head and the element's end.
template <class Base>
class omFormSetting : public Base
{
public:
    using Base::Base;

    void fromJson(const QJsonObject &o) override { read(omFormSource(o)); }
    void fromXml(const QDomNode &node) override { read(omFormSource(node)); }

    QJsonObject toJson() const override
    {
        omFormSink s(false);
        s.json() = this->jsonHead();
        write(s);
        return s.json();
    }

    QString toXml() const override
    {
        omFormSink s(true);
        write(s);
        return this->xmlHead() + s.xml() + QStringLiteral("/>");
    }

protected:
    virtual void read(const omFormSource &s) = 0;
    // Nothing past the head by default.
    virtual void write(omFormSink &) const {}
};
