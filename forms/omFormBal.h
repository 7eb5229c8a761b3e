#pragma once

#include "omForm.h"

#include <QList>

class omFormBalExtraField;
class omFormBalField;
class omFormBalObj;

// Form kind 3: a balance over one object, with the headings and flags of its
// five fixed columns, extra columns, bindings of other objects and field
// settings. The form owns its three lists (see omForm on copies).
class omFormBal : public omForm
{
public:
    omFormBal();
    omFormBal(int id, const QString &n, int oid);
    omFormBal(const omFormBal &other);
    omFormBal &operator=(const omFormBal &other);
    ~omFormBal() override;

    omFormBalObj *balObjAt(int index) const;
    bool hasBalObj(int oid) const;
    omFormBalExtraField *extraFieldById(int id) const;
    omFormBalField *fieldById(int id) const;

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QString oh;
    bool ov = true;
    QString dh;
    bool dsa = true;
    QString ih;
    QString eh;
    QString bh;
    bool bv = true;
    int nid = 1;
    QList<omFormBalExtraField *> extraFields;
    QList<omFormBalObj *> balObjs;
    QList<omFormBalField *> fields;

private:
    void setDefaultHeadings();
    void copyValues(const omFormBal &other);
    void releaseParts();
    void readHeadings(const class omFormSource &s);
    void writeHeadings(class omFormSink &s) const;
    // Bindings stand at the position their oid names, clamped to the list.
    void insertBinding(omFormBalObj *binding);
};
