/*
 * Sends each question to the DOM node or the JSON object, depending on the constructor used, so
 * readers need no format check of their own.
 */
#include "omFormSource.h"

#include "omField.h"
#include "omFormText.h"

bool omFormSource::has(const QString &key) const
{
    return m_isXml ? omFormText::hasAttr(m_node, key) : omFormText::has(m_json, key);
}

QString omFormSource::text(const QString &key) const
{
    return m_isXml ? omFormText::attr(m_node, key) : omField::jsonText(m_json.value(key));
}

int omFormSource::number(const QString &key) const
{
    return m_isXml ? omFormText::attrInt(m_node, key) : omField::jsonInt(m_json.value(key));
}
