#pragma once

#include "omFormLinkField.h"

// Link form setting of a field-link field: it wraps the setting of the linked
// field's kind (the inner setting, type code "it") and mirrors its "l" and
// "f". The wrapper owns its inner setting.
class omFormLinkFLinkField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkFLinkField(int id = -1);
    omFormLinkFLinkField(const omFormLinkFLinkField &other);
    ~omFormLinkFLinkField() override;

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    // Installs `inner` (taking ownership, deleting the one before). Wrapper and
    // new inner setting get the "l" and "f" of the one before (false and 0
    // when there was none).
    void setInner(omFormLinkField *inner);

    omFormLinkField *inner = nullptr;
};
