#include "omFormBalObjField.h"

#include "omFieldType.h"
#include "omFormSink.h"
#include "omFormSource.h"

omFormBalObjField::omFormBalObjField(int id_) : omFormBalField(Enums::FT_ObjLink)
{
    id = id_;
}

omFormBalObjField::omFormBalObjField(const omFormBalObjField &other) : omFormBalField(other), fini(other.fini), fini_usr(other.fini_usr) {}

// The texts belong with the field named by f: only while it is set.
void omFormBalObjField::read(const omFormSource &s)
{
    s.take("f", f);
    if (f != 0) {
        s.take("fini", fini);
        s.take("fini_usr", fini_usr);
    }
}

void omFormBalObjField::write(omFormSink &s) const
{
    if (f != 0) {
        s.number("f", f);
        if (!fini.isEmpty())
            s.text("fini", fini);
        if (!fini_usr.isEmpty())
            s.text("fini_usr", fini_usr);
    }
}

void omFormBalObjField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormBalObjField::fromXml(const QDomNode &node) { read(omFormSource(node)); }

QJsonObject omFormBalObjField::toJson() const
{
    omFormSink s(false);
    s.json().insert("id", id);
    s.json().insert("t", t);
    write(s);
    return s.json();
}

QString omFormBalObjField::toXml() const
{
    omFormSink s(true);
    write(s);
    return QStringLiteral("<F id=\"%1\" t=\"%2\" ").arg(QString::number(id), QString::number(t)) + s.xml()
        + QStringLiteral("/>");
}
