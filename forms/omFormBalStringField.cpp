#include "omFormBalStringField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormBalStringField::omFormBalStringField(int id_) : omFormBalField(Enums::FT_String)
{
    id = id_;
}

omFormBalStringField::omFormBalStringField(const omFormBalStringField &other) : omFormBalField(other), fini(other.fini), fini_usr(other.fini_usr) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalStringField::read(const omFormSource &s)
{
    s.take("f", f);
    if (f != 0) {
        s.take("fini", fini);
        s.take("fini_usr", fini_usr);
    }
}

void omFormBalStringField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
        if (!fini_usr.isEmpty())
            s.text("fini_usr", fini_usr);
    }
}

void omFormBalStringField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormBalStringField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormBalStringField::toJson() const
{
    omFormSink s(false);
    s.json().insert("id", id);
    s.json().insert("t", t);
    write(s);
    return s.json();
}

QString omFormBalStringField::toXml() const
{
    omFormSink s(true);
    write(s);
    return QStringLiteral("<F id=\"%1\" t=\"%2\" ").arg(QString::number(id), QString::number(t)) + s.xml()
        + QStringLiteral("/>");
}
