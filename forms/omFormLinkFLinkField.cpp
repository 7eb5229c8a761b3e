/*
 * Both constructors only pass their argument on to the omFormInnerSetting base.
 */
#include "omFormLinkFLinkField.h"

omFormLinkFLinkField::omFormLinkFLinkField(int id_) : omFormInnerSetting(id_) {}

omFormLinkFLinkField::omFormLinkFLinkField(const omFormLinkFLinkField &other) : omFormInnerSetting(other) {}
