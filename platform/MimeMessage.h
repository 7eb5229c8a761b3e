#pragma once

#include "EmailAddress.h"
#include "MimeText.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// An e-mail message: sender, recipients, subject and text parts, written as
// RFC 5322 / MIME text. Header texts outside ASCII go out as RFC 2047 encoded
// words; the text parts get the transfer encoding of the header encoding.
class MimeMessage
{
public:
    enum RecipientType { To, Cc, Bcc };
    // 7Bit, 8Bit, Base64, QuotedPrintable, in the order of the settings' values.
    enum Encoding { _7Bit = 0, _8Bit = 1, Base64 = 2, QuotedPrintable = 3 };

    // The boundary of a message with several parts is made per message.
    explicit MimeMessage(bool autoBoundary = true);

    void setSender(const EmailAddress &sender) { m_sender = sender; }
    EmailAddress sender() const { return m_sender; }
    void addRecipient(const EmailAddress &address, RecipientType type = To);
    QList<EmailAddress> recipients(RecipientType type) const;
    // Everyone the message goes to, Bcc included.
    QList<EmailAddress> allRecipients() const;
    void setSubject(const QString &subject) { m_subject = subject; }
    QString subject() const { return m_subject; }
    void setHeaderEncoding(Encoding encoding) { m_encoding = encoding; }
    void setHeaderEncoding(int encoding);
    Encoding headerEncoding() const { return m_encoding; }
    void addPart(const MimeText &part) { m_parts.append(part); }
    QList<MimeText> parts() const { return m_parts; }
    // Date header; the current time when not set.
    void setDate(const QDateTime &date) { m_date = date; }

    // The whole message, lines ending in CR LF, not yet dot-stuffed. Without
    // eightBitAllowed (the server offers no 8BITMIME) an 8bit text part goes
    // out quoted-printable.
    QByteArray toMime(bool eightBitAllowed = true) const;
    // A text part would go out as 8bit (then MAIL FROM says BODY=8BITMIME).
    bool hasEightBitBody() const;

    // Header lines are folded to stay within this many octets.
    static constexpr int maxLineLength = 76;
    // RFC 2047 form of a header text (unchanged when it is printable ASCII);
    // `used`: octets already on the first line (the header name and ": ").
    static QByteArray encodeHeaderText(const QString &text, Encoding encoding, int used = 0);
    static QByteArray mailbox(const EmailAddress &address, Encoding encoding, int used = 0);
    // Printable ASCII folded before blanks within maxLineLength; empty when
    // a run without blanks is too long for a line.
    static QByteArray foldAscii(const QByteArray &text, int used = 0);
    static QByteArray quotedPrintable(const QByteArray &bytes);
    static QByteArray base64Lines(const QByteArray &bytes);

private:
    static QByteArray encodedWords(const QString &text, Encoding encoding, int used);
    QByteArray partBody(const MimeText &part, QByteArray *transferEncoding, bool eightBitAllowed) const;

    EmailAddress m_sender;
    QList<QPair<EmailAddress, RecipientType>> m_recipients;
    QString m_subject;
    Encoding m_encoding = _8Bit;
    QList<MimeText> m_parts;
    QDateTime m_date;
    QByteArray m_boundary;
};
