/*
 * Picks the concrete setting class for a field type and supplies the defaults that the concrete
 * classes override. When a form is read, create turns a type code into an empty setting, which
 * then parses its own content; clone picks the class again from the stored t to copy a setting.
 * Both switches have to list the same kinds.
 */
#include "omFormLinkField.h"

#include "omFieldType.h"
#include "omFormLinkCalcField.h"
#include "omFormLinkCombiField.h"
#include "omFormLinkCompositeField.h"
#include "omFormLinkDateField.h"
#include "omFormLinkFLinkField.h"
#include "omFormLinkFileField.h"
#include "omFormLinkHintField.h"
#include "omFormLinkNumberField.h"
#include "omFormLinkObjField.h"
#include "omFormLinkPeriodField.h"
#include "omFormLinkRadioField.h"
#include "omFormLinkStringField.h"
#include "omFormLinkTextField.h"
#include "omFormLinkTimeField.h"

omFormLinkField::omFormLinkField(int id_) { id = id_; }

omFormLinkField::omFormLinkField(const omFormLinkField &other) : omFormFieldSetting(other) {}

// Assigns only what the omFormFieldSetting base holds; members added by a concrete class are not
// copied through this operator, so use clone for a complete copy.
omFormLinkField &omFormLinkField::operator=(const omFormLinkField &other)
{
    omFormFieldSetting::operator=(other);
    return *this;
}

// A new field kind needs a case here and one in clone. With a case only here, settings of that
// kind could be created but clone would return null for them.
omFormLinkField *omFormLinkField::create(int type, int id)
{
    switch (type) {
    case Enums::FT_String: return new omFormLinkStringField(id);
    case Enums::FT_Number: return new omFormLinkNumberField(id);
    case Enums::FT_Date: return new omFormLinkDateField(id);
    case Enums::FT_Text: return new omFormLinkTextField(id);
    case Enums::FT_Time: return new omFormLinkTimeField(id);
    case Enums::FT_Radio: return new omFormLinkRadioField(id);
    case Enums::FT_Composite: return new omFormLinkCompositeField(id);
    case Enums::FT_ObjLink: return new omFormLinkObjField(id);
    case Enums::FT_Combi: return new omFormLinkCombiField(id);
    case Enums::FT_File: return new omFormLinkFileField(id);
    case Enums::FT_Calc: return new omFormLinkCalcField(id);
    case Enums::FT_Period: return new omFormLinkPeriodField(id);
    case Enums::FT_FieldLink: return new omFormLinkFLinkField(id);
    case Enums::FT_Hint: return new omFormLinkHintField(id);
    default: return nullptr;
    }
}

// The class is chosen by the stored t and not by the object's real type, so t must keep the code
// of the class it was built as. A null source gives null.
omFormLinkField *omFormLinkField::clone(const omFormLinkField *source)
{
    if (!source)
        return nullptr;
    switch (source->t) {
    case Enums::FT_String: return copyOf<omFormLinkStringField>(source);
    case Enums::FT_Number: return copyOf<omFormLinkNumberField>(source);
    case Enums::FT_Date: return copyOf<omFormLinkDateField>(source);
    case Enums::FT_Text: return copyOf<omFormLinkTextField>(source);
    case Enums::FT_Time: return copyOf<omFormLinkTimeField>(source);
    case Enums::FT_Radio: return copyOf<omFormLinkRadioField>(source);
    case Enums::FT_Composite: return copyOf<omFormLinkCompositeField>(source);
    case Enums::FT_ObjLink: return copyOf<omFormLinkObjField>(source);
    case Enums::FT_Combi: return copyOf<omFormLinkCombiField>(source);
    case Enums::FT_File: return copyOf<omFormLinkFileField>(source);
    case Enums::FT_Calc: return copyOf<omFormLinkCalcField>(source);
    case Enums::FT_Period: return copyOf<omFormLinkPeriodField>(source);
    case Enums::FT_FieldLink: return copyOf<omFormLinkFLinkField>(source);
    case Enums::FT_Hint: return copyOf<omFormLinkHintField>(source);
    default: return nullptr;
    }
}

// The four base versions read nothing and return empty results; the content comes from the
// overrides in the concrete classes.
void omFormLinkField::fromJson(const QJsonObject &) {}

QJsonObject omFormLinkField::toJson() const { return QJsonObject(); }

void omFormLinkField::fromXml(const QDomNode &) {}

QString omFormLinkField::toXml() const { return QString(); }

QJsonObject omFormLinkField::jsonHead() const { return headJson(true); }

QString omFormLinkField::xmlHead() const { return headXml(true); }
