/*
 * Passes id and source on to omFormInnerSetting, which does the work.
 */
#include "omFormResFLinkField.h"

omFormResFLinkField::omFormResFLinkField(int id_) : omFormInnerSetting(id_) {}

omFormResFLinkField::omFormResFLinkField(const omFormResFLinkField &other) : omFormInnerSetting(other) {}
