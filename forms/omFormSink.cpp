/*
 * Appends to whichever form the constructor chose. The trailing blank of each piece lets pieces be
 * joined directly.
 */
#include "omFormSink.h"

#include "omFormText.h"

void omFormSink::number(const QString &key, int value)
{
    if (m_xml)
        m_text += QStringLiteral("%1=\"%2\" ").arg(key, QString::number(value));
    else
        m_json.insert(key, value);
}

void omFormSink::text(const QString &key, const QString &value)
{
    // Both places are filled in one pass, so a "%1" inside the value stays plain text.
    if (m_xml)
        m_text += QStringLiteral("%1=\"%2\" ").arg(key, omFormText::esc(value));
    else
        m_json.insert(key, value);
}
