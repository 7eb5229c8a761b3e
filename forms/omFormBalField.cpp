/*
 * Picks the setting class for a field type and supplies the parts the settings have in common: id,
 * type and the opening of their output. The base readers and writers do nothing or return empty
 * results, so real work needs an override.
 */
#include "omFormBalField.h"

#include "omFieldType.h"
#include "omFormBalCompositeField.h"
#include "omFormBalObjField.h"
#include "omFormBalRadioField.h"
#include "omFormBalStringField.h"

omFormBalField::omFormBalField(int t_) : t(t_) {}

// Copies the values only; the new object has no parent.
omFormBalField::omFormBalField(const omFormBalField &other) : QObject(), id(other.id), t(other.t), f(other.f) {}

omFormBalField *omFormBalField::create(int type, int id)
{
    switch (type) {
    case Enums::FT_String: return new omFormBalStringField(id);
    case Enums::FT_Radio: return new omFormBalRadioField(id);
    case Enums::FT_Composite: return new omFormBalCompositeField(id);
    case Enums::FT_ObjLink: return new omFormBalObjField(id);
    default: return nullptr;
    }
}

void omFormBalField::fromJson(const QJsonObject &) {}

QJsonObject omFormBalField::toJson() const { return QJsonObject(); }

void omFormBalField::fromXml(const QDomNode &) {}

QString omFormBalField::toXml() const { return QString(); }

QJsonObject omFormBalField::jsonHead() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("t", t);
    return o;
}

QString omFormBalField::xmlHead() const
{
    // The tag is left open so that further attributes can follow.
    return QStringLiteral("<F id=\"%1\" t=\"%2\" ").arg(QString::number(id), QString::number(t));
}
