#pragma once

#include <QJsonObject>
#include <QString>

// Where a setting writes itself: a JSON object, or attribute pieces of the
// XML-like text, each `name="value" ` with the value escaped.
class omFormSink
{
public:
    explicit omFormSink(bool xml) : m_xml(xml) {}

    bool isXml() const { return m_xml; }
    void number(const QString &key, int value);
    void text(const QString &key, const QString &value);
    // A set flag: the number 1 in JSON, `="1"` in the XML-like text.
    void flag(const QString &key) { number(key, 1); }

    QJsonObject &json() { return m_json; }
    QString &xml() { return m_text; }

private:
    bool m_xml;
    QJsonObject m_json;
    QString m_text;
};
