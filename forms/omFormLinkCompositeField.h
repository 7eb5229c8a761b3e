#pragma once

#include "omFormLinkField.h"

// Link form setting of a Composite field. Its element pieces carry a blank on
// both sides, and the formulas travel as Base64 in the XML-like text.
class omFormLinkCompositeField : public omFormLinkField
{
    Q_OBJECT
public:
    explicit omFormLinkCompositeField(int id = -1);
    omFormLinkCompositeField(const omFormLinkCompositeField &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int c_oid;
    QString fla;
    QString post_fla;

private:
    void init();
    void read(const class omFormSource &s);
    void write(class omFormSink &s) const;
};
