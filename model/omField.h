#pragma once

#include "omFieldType.h"

#include <QDomNode>
#include <QJsonObject>
#include <QObject>
#include <QString>

class QDomElement;

// Base of the twenty field kinds of a project object. A field holds settings
// only; it reads itself from the structure JSON (and the XML-like structure
// text) and writes itself back. Fields have no QObject parent: the object
// that lists them owns them (see omObject).
class omField : public QObject
{
    Q_OBJECT
public:
    omField();
    omField(int id, const QString &n);
    omField(const omField &other);
    omField &operator=(const omField &other);
    ~omField() override;

    // The kind's own keys; the common ones go through readCommonJson first.
    virtual void fromJson(const QJsonObject &json);
    // The whole field, common and own keys.
    virtual QJsonObject toJson() const;
    // The kind's own attributes of the field's element.
    virtual void fromXml(const QDomNode &node);
    // The whole field as one element text.
    virtual QString toXml() const;

    // A new field of the class for type code t, or null for a code without one.
    static omField *create(int t, int id, const QString &n);
    // A copy of the source by its type code; null for a code without a class.
    static omField *clone(const omField *source);

    void readCommonJson(const QJsonObject &json);
    void readCommonXml(const QDomNode &node);

    QString fullName() const;

    static bool hasStoredValue(int t);
    static bool canBeMainField(int t);
    static bool isNotDecorative(int t);
    static bool isNotGraphic(int t);
    static bool isNotFileOrGraphic(int t);
    bool isNotLabelFileOrGraphic() const;
    static bool isNotTextFileOrDecorative(int t);
    static bool isSimpleValueType(int t);
    static bool isColumnValueType(int t);
    static bool isRangeType(int t);
    bool isExportable() const;
    static bool isNumericValue(const omField *field);
    static bool isChoosable(const omField *field, bool strict);
    static bool isInLinkField(const omField *field);
    static bool isTextWithoutLc(const omField *field);
    static bool isAllowedForKind(int kind, int t);

    // The field as its kind's class when both its type code and its class
    // are those of the kind, else null.
    template <class Kind>
    static const Kind *kindOf(const omField *field, int t)
    {
        return field && field->t == t ? qobject_cast<const Kind *>(field) : nullptr;
    }

    // The reading rules of the structure, shared by the kinds and the object.
    // A whole JSON number within int, else 0.
    static int jsonInt(const QJsonValue &value);
    // A JSON string's text, else the empty text.
    static QString jsonText(const QJsonValue &value);
    // A decimal 32-bit integer attribute, else 0.
    static int xmlInt(const QDomElement &element, const QString &name);
    // The member takes the value only when the key or attribute is present.
    static void readInt(const QJsonObject &json, const char *key, int &member);
    static void readText(const QJsonObject &json, const char *key, QString &member);
    static void readInt(const QDomElement &element, const char *name, int &member);
    static void readText(const QDomElement &element, const char *name, QString &member);
    // Text decoded from Base64 only when it looks like Base64.
    static QString decodedIfBase64(const QString &text);
    static QString toBase64(const QString &text);
    static QString fromBase64(const QString &text);
    // Attribute value with the characters that would break the element
    // turned into entities; the DOM reader turns them back.
    static QString escaped(const QString &value);
    // ` name="value"`, the value escaped.
    static QString attr(const char *name, const QString &value);
    static QString attr(const char *name, int value);

    int id = -1;
    QString n;
    QString pr;
    int t = -1;
    int d = 1;
    int tab = 1;
    QString tip;
    bool sl = false;
    int f = 0;
    int gr = -1;

protected:
    // Which of the optional common keys a kind writes.
    enum CommonKey { CK_Pr = 1, CK_Gr = 2, CK_Tip = 4, CK_Sl = 8, CK_All = 15 };

    // The name with every double quote written as two apostrophes. Only the
    // output changes: the field keeps its name.
    QString quotedName() const;
    // "id", "t", "d", "tab", "n" and the optional keys in `keys`.
    QJsonObject commonJson(int keys = CK_All) const;
    // The element head, " n" and the optional attributes in `keys`.
    QString xmlHead() const;
    QString commonXml(int keys = CK_All) const;
    QString commonXmlTail(int keys) const;
};
