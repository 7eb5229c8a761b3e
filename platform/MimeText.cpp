/*
 * Keeps a part's text as given and converts line ends and charset when encodedText runs.
 */
#include "MimeText.h"

#include <QTextCodec>

MimeText::MimeText(const QString &text, const QString &contentType, const QString &charset)
    : m_text(text), m_contentType(contentType), m_charset(charset)
{
}

QByteArray MimeText::encodedText() const
{
    QString text = m_text;
    // All line ends become LF first; otherwise CR LF would end up doubled.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QTextCodec *codec = QTextCodec::codecForName(m_charset.toLatin1());
    return codec ? codec->fromUnicode(text) : text.toUtf8();
}
