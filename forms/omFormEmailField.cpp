/*
 * Maps a field type code to the setting class for that kind, both to make a new setting and to
 * copy one held through a base pointer. The base readers do nothing and the base writer gives an
 * empty object; the subclasses override them and build their JSON on `jsonHead`.
 */
#include "omFormEmailField.h"

#include "omFieldType.h"
#include "omFormEmailCompositeField.h"
#include "omFormEmailDateField.h"
#include "omFormEmailNumberField.h"
#include "omFormEmailObjField.h"
#include "omFormEmailRadioField.h"
#include "omFormEmailStringField.h"
#include "omFormEmailTimeField.h"

omFormEmailField::omFormEmailField(int t_) { t = t_; }

omFormEmailField::omFormEmailField(const omFormEmailField &other) : omFormFieldSetting(other) {}

omFormEmailField *omFormEmailField::create(int type, int id)
{
    switch (type) {
    case Enums::FT_String: return new omFormEmailStringField(id);
    case Enums::FT_Number: return new omFormEmailNumberField(id);
    case Enums::FT_Date: return new omFormEmailDateField(id);
    case Enums::FT_Time: return new omFormEmailTimeField(id);
    case Enums::FT_Radio: return new omFormEmailRadioField(id);
    case Enums::FT_Composite: return new omFormEmailCompositeField(id);
    case Enums::FT_ObjLink: return new omFormEmailObjField(id);
    default: return nullptr;
    }
}

// The copy is made by the class that `t` names, so members such as `fini` come along. Null comes
// back for a null source, for a code outside the list, and when `t` and the real class disagree,
// since `copyOf` checks the class first. The caller owns the result.
omFormEmailField *omFormEmailField::clone(const omFormEmailField *source)
{
    if (!source)
        return nullptr;
    switch (source->t) {
    case Enums::FT_String: return copyOf<omFormEmailStringField>(source);
    case Enums::FT_Number: return copyOf<omFormEmailNumberField>(source);
    case Enums::FT_Date: return copyOf<omFormEmailDateField>(source);
    case Enums::FT_Time: return copyOf<omFormEmailTimeField>(source);
    case Enums::FT_Radio: return copyOf<omFormEmailRadioField>(source);
    case Enums::FT_Composite: return copyOf<omFormEmailCompositeField>(source);
    case Enums::FT_ObjLink: return copyOf<omFormEmailObjField>(source);
    default: return nullptr;
    }
}

void omFormEmailField::fromJson(const QJsonObject &) {}

QJsonObject omFormEmailField::toJson() const { return QJsonObject(); }

void omFormEmailField::fromXml(const QDomNode &) {}

QJsonObject omFormEmailField::jsonHead() const { return headJson(true); }
