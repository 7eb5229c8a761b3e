#pragma once

#include "omFormType.h"

#include <QDomNode>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

// Common base of the six form kinds of a project's structure.
//
// A form owns the parts its readers create (field settings, child links,
// columns, bindings) and deletes them with itself. A copy made by the copy
// constructor or assignment shares the parts of its source and does not own
// them (ownsParts() is false): it must not outlive the source.
class omForm : public QObject
{
    Q_OBJECT
public:
    omForm();
    omForm(int id, const QString &n, int oid);
    omForm(const omForm &other);
    omForm &operator=(const omForm &other);
    ~omForm() override;

    // A new form of the kind, without parent, or null for a kind outside 1..6.
    static omForm *create(int kind, int id, const QString &name, int oid);

    // The forms of a structure's "VF" array, in its order. Elements without
    // kind, id or name, and of an unknown kind, are skipped. The caller owns
    // the forms.
    static QList<omForm *> readFormList(const QJsonArray &vf);
    // One element of "VF" as a form read from it, or null when it makes none.
    static omForm *fromStructureItem(const QJsonObject &item);
    // The same for a form's "FR" element of the XML-like text.
    static omForm *fromXmlElement(const QDomNode &element);

    virtual void fromJson(const QJsonObject &o);
    virtual QJsonObject toJson() const;
    virtual void fromXml(const QDomNode &node);
    virtual QString toXml() const;

    // The prefix followed by the name; names the form's template folder.
    QString fullName() const;
    // The full name when it may name a folder inside the project folder
    // (no separators, no ".."), else the empty text.
    QString folderName() const;

    bool ownsParts() const { return m_ownsParts; }

    int t = -1;
    int id = 1;
    QString n;
    int oid = -1;
    QString pr;
    QString g;
    bool hrc = false;
    bool lp = true;

protected:
    // For the kinds' writers and readers.
    void writeCommonJson(QJsonObject &o, bool withOid, bool withLp, bool withHrc) const;
    void readCommonJson(const QJsonObject &o, bool withLp, bool withHrc);
    void readCommonXml(const QDomNode &node, bool withLp, bool withHrc);
    // `pr="…" g="…" ` and, when asked, `hrc="1" `.
    QString commonXmlTail(bool withHrc) const;
    // `<FR t="…" id="…" n="…" oid="…" `.
    QString xmlHead() const;

    // Before taking the parts of `theirs`: deletes the owned parts of `mine`
    // that `theirs` does not hold and empties `mine`. True when some were
    // kept, that is when the form takes its parts back from a copy of
    // itself, which shares them; the form then keeps owning them.
    template <class T>
    bool dropUnshared(QList<T *> &mine, const QList<T *> &theirs)
    {
        bool kept = false;
        if (m_ownsParts) {
            for (T *part : qAsConst(mine)) {
                if (theirs.contains(part))
                    kept = true;
                else
                    delete part;
            }
        }
        mine.clear();
        return kept;
    }

    bool m_ownsParts = true;
};
