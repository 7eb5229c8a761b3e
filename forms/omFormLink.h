#pragma once

#include "omForm.h"

#include <QList>

class omFormChild;
class omFormLinkField;

// Form kind 1: a form over one object with its field settings and child
// links. The form owns both lists (see omForm on copies).
class omFormLink : public omForm
{
public:
    omFormLink();
    omFormLink(int id, const QString &n, int oid);
    omFormLink(const omFormLink &other);
    omFormLink &operator=(const omFormLink &other);
    ~omFormLink() override;

    // Makes this freshly constructed form an owning copy of the source with
    // its own copies of every field setting and child link.
    void deepCopy(const omFormLink &source);

    QList<omFormLinkField *> fieldsOfType(int type) const;
    QList<omFormLinkField *> fieldsOfTypes(const QList<int> &types) const;
    omFormLinkField *fieldById(int id) const;
    omFormChild *childByObjectId(int objectId) const;

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    int view = 1;
    QList<omFormLinkField *> fields;
    QList<int> btn;
    QList<int> tabs;
    QList<int> etabs;
    QString tsd;
    QList<omFormChild *> children;
    int tt = 0;
    int cfid = -1;
    int rfid = -1;
    int vfid = -1;
    bool sc = true;
    bool sr = true;
    bool ec = true;
    bool er = true;
    bool gv = false;

private:
    void copyValues(const omFormLink &other);
    void releaseParts();
    void readValues(const class omFormSource &s);
    // The field's text as written in the form: the first setting always
    // carries "l" (on a copy, so the form itself stays as read).
    QJsonObject fieldJson(int index) const;
    QString fieldXml(int index) const;
};
