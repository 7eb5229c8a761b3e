#pragma once

#include <QByteArray>
#include <QString>

// A text part of a message. The text is sent in the charset given (UTF-8 by
// default) with the transfer encoding the message chooses.
class MimeText
{
public:
    explicit MimeText(const QString &text = QString(), const QString &contentType = QStringLiteral("text/plain"),
                      const QString &charset = QStringLiteral("utf-8"));

    void setText(const QString &text) { m_text = text; }
    QString text() const { return m_text; }
    QString contentType() const { return m_contentType; }
    QString charset() const { return m_charset; }
    // The text in the part's charset, lines ending in CR LF.
    QByteArray encodedText() const;

private:
    QString m_text;
    QString m_contentType;
    QString m_charset;
};
