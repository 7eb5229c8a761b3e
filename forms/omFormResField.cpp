/*
 * Makes and copies the result settings by type code and gives them their common base behaviour.
 * create() picks the class for a code, and clone() picks it again from the code stored in the
 * source, so both switches must list the same kinds. The base readers do nothing and the base
 * writers return empty values until a subclass overrides them.
 */
#include "omFormResField.h"

#include "omFieldType.h"
#include "omFormResCalcField.h"
#include "omFormResCombiField.h"
#include "omFormResCompositeField.h"
#include "omFormResDateField.h"
#include "omFormResFLinkField.h"
#include "omFormResNumberField.h"
#include "omFormResObjField.h"
#include "omFormResRadioField.h"
#include "omFormResStringField.h"

omFormResField::omFormResField(int id_) { id = id_; }

omFormResField::omFormResField(const omFormResField &other) : omFormFieldSetting(other) {}

omFormResField &omFormResField::operator=(const omFormResField &other)
{
    omFormFieldSetting::operator=(other);
    return *this;
}

// The caller must check for null: codes outside the switch, FT_File and FT_Period among them, give
// no setting.
omFormResField *omFormResField::create(int type, int id)
{
    switch (type) {
    case Enums::FT_String: return new omFormResStringField(id);
    case Enums::FT_Number: return new omFormResNumberField(id);
    case Enums::FT_Date: return new omFormResDateField(id);
    case Enums::FT_Radio: return new omFormResRadioField(id);
    case Enums::FT_Composite: return new omFormResCompositeField(id);
    case Enums::FT_ObjLink: return new omFormResObjField(id);
    case Enums::FT_Combi: return new omFormResCombiField(id);
    case Enums::FT_Calc: return new omFormResCalcField(id);
    case Enums::FT_FieldLink: return new omFormResFLinkField(id);
    default: return nullptr;
    }
}

// The choice rests on t, not on the real class of the object, so t must keep the value its
// constructor set. A new kind needs a case here as well as in create(), or its settings would be
// created but cloned to null.
omFormResField *omFormResField::clone(const omFormResField *source)
{
    if (!source)
        return nullptr;
    switch (source->t) {
    case Enums::FT_String: return copyOf<omFormResStringField>(source);
    case Enums::FT_Number: return copyOf<omFormResNumberField>(source);
    case Enums::FT_Date: return copyOf<omFormResDateField>(source);
    case Enums::FT_Radio: return copyOf<omFormResRadioField>(source);
    case Enums::FT_Composite: return copyOf<omFormResCompositeField>(source);
    case Enums::FT_ObjLink: return copyOf<omFormResObjField>(source);
    case Enums::FT_Combi: return copyOf<omFormResCombiField>(source);
    case Enums::FT_Calc: return copyOf<omFormResCalcField>(source);
    case Enums::FT_FieldLink: return copyOf<omFormResFLinkField>(source);
    default: return nullptr;
    }
}

void omFormResField::fromJson(const QJsonObject &) {}

QJsonObject omFormResField::toJson() const { return QJsonObject(); }

void omFormResField::fromXml(const QDomNode &) {}

QString omFormResField::toXml() const { return QString(); }

QJsonObject omFormResField::jsonHead() const { return headJson(false); }

QString omFormResField::xmlHead() const { return headXml(false); }
