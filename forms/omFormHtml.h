#pragma once

#include "omForm.h"

// Form kind 4: the text of an HTML page carried in the structure. It belongs
// to no object: its oid is always -1.
class omFormHtml : public omForm
{
public:
    omFormHtml();
    omFormHtml(int id, const QString &n);
    omFormHtml(const omFormHtml &other);
    omFormHtml &operator=(const omFormHtml &other);

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int v = 1;
    // The page text: plain in JSON, Base64 in the XML-like text.
    QString src;
};
