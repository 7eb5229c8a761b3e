#pragma once

#include <QDomNode>
#include <QJsonObject>
#include <QString>

// One element of the structure as the setting readers see it: a JSON object
// or a DOM element of the XML-like text. A key counts when present; numbers
// that do not convert read as 0, non-texts as the empty text.
class omFormSource
{
public:
    explicit omFormSource(const QJsonObject &o) : m_json(o) {}
    explicit omFormSource(const QDomNode &node) : m_node(node), m_isXml(true) {}

    bool isXml() const { return m_isXml; }
    bool has(const QString &key) const;
    QString text(const QString &key) const;
    int number(const QString &key) const;
    // The number, or `missing` when the key is absent.
    int number(const QString &key, int missing) const { return has(key) ? number(key) : missing; }

    // Assign only when present.
    void take(const QString &key, QString &member) const
    {
        if (has(key))
            member = text(key);
    }
    void take(const QString &key, int &member) const
    {
        if (has(key))
            member = number(key);
    }

private:
    QJsonObject m_json;
    QDomNode m_node;
    bool m_isXml = false;
};
