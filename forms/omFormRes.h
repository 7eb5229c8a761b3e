#pragma once

#include "omForm.h"

#include <QList>
#include <QStringList>

class omFormResField;
class omFormResPostCalc;
class omFormResResField;
class omObject;

// Form kind 2: a result report over one object with its field settings,
// result columns, post calculations and post-condition text. The form owns
// all of them (see omForm on copies).
class omFormRes : public omForm
{
public:
    omFormRes();
    omFormRes(int id, const QString &n, int oid);
    omFormRes(const omFormRes &other);
    omFormRes &operator=(const omFormRes &other);
    ~omFormRes() override;

    // Makes this freshly constructed form an owning copy of the source, with
    // its own copies of the settings, columns and post calculations.
    void deepCopy(const omFormRes &source);

    omFormResField *fieldById(int id) const;
    QList<omFormResField *> fieldsOfType(int type) const;
    QList<omFormResField *> fieldsOfTypes(const QList<int> &types) const;
    omFormResResField *resFieldById(int id) const;
    omFormResResField *resFieldByName(const QString &name) const;
    omFormResPostCalc *postCalcByName(const QString &name) const;
    // The full names of the object's fields, the columns and the post
    // calculations, in that order. `object` must not be null.
    QStringList columnNames(const omObject *object) const;

    // One condition "[name]op value" as name, operator and value.
    static QStringList splitCondition(const QString &condition);
    // `pcf` split into single conditions.
    QStringList postConditionList() const;

    void fromJson(const QJsonObject &o) override;
    QJsonObject toJson() const override;
    void fromXml(const QDomNode &node) override;
    QString toXml() const override;

    QList<omFormResField *> fields;
    QList<int> btn;
    QList<int> etabs;
    int nrfid = 1;
    QList<omFormResResField *> resFields;
    int rt = 1;
    QString pcf;
    QList<omFormResPostCalc *> postCalcs;

private:
    void copyValues(const omFormRes &other);
    void releaseParts();
    void readLists(const class omFormSource &s);
};
