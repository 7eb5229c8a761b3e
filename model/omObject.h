#pragma once

#include <QDomNode>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class omField;

// One object (table) of a project's structure with its ordered fields.
//
// An object made by the constructor owns its fields and deletes them with
// itself. A copy (copy constructor or assignment) lists the same fields
// without owning them: it must not outlive the object it was copied from.
// Assigning such a copy back to its owner keeps the owner owning the list.
class omObject : public QObject
{
public:
    omObject(int id, const QString &n, int nid);
    omObject(const omObject &other);
    omObject &operator=(const omObject &other);
    ~omObject() override;

    // Whether this object deletes its fields when it goes.
    bool ownsFields() const { return m_ownsFields; }
    void setOwnsFields(bool owns) { m_ownsFields = owns; }
    // Empties the field list, deleting the fields when they are owned.
    void clearFields();

    void fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    void fromXml(const QDomNode &node);
    QString toXml() const;

    QString fullName() const;

    // One field item of the structure, as the object readers make it: null
    // for an item without "id" or with a type code that has no class. The
    // caller owns the field.
    static omField *fieldFromJson(const QJsonObject &item);
    static omField *fieldFromXml(const QDomNode &node);

    static omField *fieldById(const omObject *object, int id);
    omField *fieldWithId(int id) const;
    static omField *fieldByFullName(const omObject *object, const QString &name);
    static int mainFieldId(const omObject *object);
    static omField *firstField(const omObject *object);
    static QList<omField *> fieldsOfType(const omObject *object, int type);
    static QList<omField *> fieldsOfTypes(const omObject *object, const QList<int> &types);
    static QList<omField *> fieldsNotOfType(const omObject *object, int type);
    static QList<int> fieldIds(const omObject *object);
    static QList<int> fieldIdsOfType(const omObject *object, int type);
    static bool hasFieldOfType(const omObject *object, int type);
    static int fieldCount(const omObject *object, bool all);
    static QList<omField *> inLinkFields(const omObject *object);
    static omField *inLinkFieldTo(const omObject *object, int oid);
    static QList<omField *> linkFieldsTo(const omObject *object, int oid);
    static bool isFileOnly(const omObject *object);
    static bool hasFileWithOthers(const omObject *object);
    static QString tableName(const omObject *object);
    static QStringList tdParts(const omObject *object);

    // Objects and forms name folders of the project (templates): a name
    // that could leave the project folder names none.
    static bool isSafeFolderName(const QString &name);
    // The full name when it is a safe folder name, else the empty text.
    QString folderName() const;

    // Values of fields as shown to the user.
    static QString initialValue(const omField *field, bool compact, bool blankNumbering);
    static int alignmentOfType(int type);
    static int alignmentOfField(const omField *field, const omObject *linked);
    static QStringList splitConditionList(const QString &text);
    static QStringList splitCondition(const QString &text);

    int id;
    QString n;
    int t = 1;
    QList<omField *> fields;
    int nid;
    int sf = -1;
    int sf2 = -1;
    bool s = true;
    bool s2 = true;
    bool lp = true;
    QString pr;
    QString g;
    QString t_d;
    QList<QHash<int, QString>> IR;

private:
    bool m_ownsFields = true;
};
