#include "omFormBalRadioField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormBalRadioField::omFormBalRadioField(int id_) : omFormBalField(Enums::FT_Radio)
{
    id = id_;
}

omFormBalRadioField::omFormBalRadioField(const omFormBalRadioField &other) : omFormBalField(other), fini(other.fini) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalRadioField::read(const omFormSource &s)
{
    s.take("f", f);
    if (f != 0) {
        s.take("fini", fini);
    }
}

void omFormBalRadioField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
    }
}

void omFormBalRadioField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormBalRadioField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormBalRadioField::toJson() const
{
    omFormSink s(false);
    s.json().insert("id", id);
    s.json().insert("t", t);
    write(s);
    return s.json();
}

QString omFormBalRadioField::toXml() const
{
    omFormSink s(true);
    write(s);
    return QStringLiteral("<F id=\"%1\" t=\"%2\" ").arg(QString::number(id), QString::number(t)) + s.xml()
        + QStringLiteral("/>");
}
