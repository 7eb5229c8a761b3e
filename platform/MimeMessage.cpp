#include "MimeMessage.h"

#include <QLocale>
#include <QUuid>

namespace {

bool isPrintableAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes) {
        if (uchar(c) > 0x7f)
            return false;
    }
    return true;
}

// A line may hold 998 octets besides its CR LF (RFC 5322 2.1.1).
bool hasLongLine(const QByteArray &bytes)
{
    int start = 0;
    while (start < bytes.size()) {
        int end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        int length = end - start;
        if (end < bytes.size() && length > 0 && bytes.at(end - 1) == '\r')
            --length;
        if (length > 998)
            return true;
        start = end + 1;
    }
    return false;
}

// Pieces of the text whose UTF-8 form stays within `firstMax` bytes for the
// first piece and `maxBytes` for the others, never splitting a character (a
// surrogate pair stays together).
QList<QByteArray> utf8Pieces(const QString &text, int firstMax, int maxBytes)
{
    QList<QByteArray> pieces;
    QByteArray current;
    for (int i = 0; i < text.size(); ++i) {
        int length = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            length = 2;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        i += length - 1;
        const int limit = pieces.isEmpty() ? firstMax : maxBytes;
        if (!current.isEmpty() && current.size() + bytes.size() > limit) {
            pieces.append(current);
            current.clear();
        }
        current += bytes;
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

QByteArray qEncodeWord(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        const uchar u = uchar(c);
        if (u == ' ')
            out += '_';
        else if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '!'
                 || u == '*' || u == '+' || u == '-' || u == '/')
            out += c;
        else
            out += '=' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
    }
    return out;
}

// Length of the last line of a header text written so far.
int lastLineLength(const QByteArray &text)
{
    const int end = text.lastIndexOf("\r\n");
    return end < 0 ? text.size() : text.size() - end - 2;
}

// Printable ASCII folded before blanks so that every line stays within
// maxLength octets (the first after `used`); empty when a run without
// blanks cannot fit.
QByteArray foldAsciiWithin(const QByteArray &text, int used, int maxLength)
{
    if (used + text.size() <= maxLength)
        return text;
    QByteArray out;
    int column = used;
    int start = 0;
    while (start < text.size()) {
        // The next word with the blanks before it; a fold goes before them.
        int end = start;
        while (end < text.size() && (text.at(end) == ' ' || text.at(end) == '\t'))
            ++end;
        while (end < text.size() && text.at(end) != ' ' && text.at(end) != '\t')
            ++end;
        const QByteArray word = text.mid(start, end - start);
        const bool blankFirst = word.startsWith(' ') || word.startsWith('\t');
        const bool blanksOnly = word.trimmed().isEmpty();
        // A folded line never holds blanks alone.
        if (column + word.size() > maxLength && blankFirst && !blanksOnly) {
            out += "\r\n";
            column = 0;
        }
        if (column + word.size() > maxLength)
            return QByteArray();
        out += word;
        column += word.size();
        start = end;
    }
    return out;
}

} // namespace

QByteArray MimeMessage::foldAscii(const QByteArray &text, int used)
{
    return foldAsciiWithin(text, used, maxLineLength);
}

MimeMessage::MimeMessage(bool autoBoundary)
{
    if (autoBoundary)
        m_boundary = "=_" + QUuid::createUuid().toByteArray(QUuid::Id128);
    else
        m_boundary = "=_kivo_part_boundary";
}

void MimeMessage::addRecipient(const EmailAddress &address, RecipientType type)
{
    m_recipients.append(qMakePair(address, type));
}

QList<EmailAddress> MimeMessage::recipients(RecipientType type) const
{
    QList<EmailAddress> list;
    for (const auto &r : m_recipients) {
        if (r.second == type)
            list.append(r.first);
    }
    return list;
}

QList<EmailAddress> MimeMessage::allRecipients() const
{
    QList<EmailAddress> list;
    for (const auto &r : m_recipients)
        list.append(r.first);
    return list;
}

void MimeMessage::setHeaderEncoding(int encoding)
{
    m_encoding = (encoding >= _7Bit && encoding <= QuotedPrintable) ? Encoding(encoding) : _8Bit;
}

QByteArray MimeMessage::encodeHeaderText(const QString &text, Encoding encoding, int used)
{
    if (isPrintableAscii(text)) {
        const QByteArray folded = foldAscii(text.toLatin1(), used);
        if (!folded.isEmpty())
            return folded;
        // A run without blanks too long for one line can only be split as
        // encoded words.
    }
    return encodedWords(text, encoding, used);
}

QByteArray MimeMessage::encodedWords(const QString &text, Encoding encoding, int used)
{
    // Raw 8-bit headers need SMTPUTF8 on every hop: encoded words always
    // arrive. Quoted-printable headers use the Q form, all others B. Each
    // word fits its line within maxLineLength: the first after the `used`
    // octets of the header name, the others after the folding blank.
    const bool q = encoding == QuotedPrintable;
    const auto bytesFor = [q](int room) {
        const int encoded = room - 12;   // "=?utf-8?B?" and "?="
        return qMax(1, q ? encoded / 3 : encoded / 4 * 3);
    };
    QList<QByteArray> words;
    const QList<QByteArray> pieces =
        utf8Pieces(text, bytesFor(maxLineLength - used), bytesFor(maxLineLength - 1));
    for (const QByteArray &piece : pieces)
        words.append("=?utf-8?" + QByteArray(q ? "Q" : "B") + "?" + (q ? qEncodeWord(piece) : piece.toBase64()) + "?=");
    return words.join("\r\n ");
}

QByteArray MimeMessage::mailbox(const EmailAddress &address, Encoding encoding, int used)
{
    const QByteArray angle = "<" + address.address().toUtf8() + ">";
    const QString name = address.name();
    if (name.isEmpty())
        return angle;
    if (isPrintableAscii(name)) {
        QString quoted = name;
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        quoted.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        const QByteArray box = "\"" + quoted.toLatin1() + "\" " + angle;
        if (used + box.size() <= maxLineLength)
            return box;
        // A long name is folded as encoded words, which split anywhere.
    }
    // B words hold twice the text of Q words, so names seldom need a second.
    const QByteArray words = encodedWords(name, Base64, used);
    const int last = (words.contains("\r\n") ? 0 : used) + lastLineLength(words);
    return words + (last + 1 + angle.size() > maxLineLength ? "\r\n " : " ") + angle;
}

QByteArray MimeMessage::quotedPrintable(const QByteArray &bytes)
{
    QByteArray out;
    int column = 0;
    auto put = [&](const QByteArray &token) {
        if (column + token.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += token;
        column += token.size();
    };
    for (int i = 0; i < bytes.size(); ++i) {
        const uchar c = uchar(bytes.at(i));
        if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n') {
            // Blanks before a line end must be encoded to survive transport.
            if (out.endsWith(' ') || out.endsWith('\t')) {
                const char last = out.at(out.size() - 1);
                out.chop(1);
                --column;
                put(last == ' ' ? "=20" : "=09");
            }
            out += "\r\n";
            column = 0;
            ++i;
            continue;
        }
        if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t')
            put(QByteArray(1, char(c)));
        else
            put('=' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0'));
    }
    // So are blanks at the very end of a text without a final line break.
    if (out.endsWith(' ') || out.endsWith('\t')) {
        const char last = out.at(out.size() - 1);
        out.chop(1);
        --column;
        put(last == ' ' ? "=20" : "=09");
    }
    return out;
}

QByteArray MimeMessage::base64Lines(const QByteArray &bytes)
{
    const QByteArray encoded = bytes.toBase64();
    QByteArray out;
    for (int i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\r\n";
    return out;
}

QByteArray MimeMessage::partBody(const MimeText &part, QByteArray *transferEncoding, bool eightBitAllowed) const
{
    const QByteArray text = part.encodedText();
    Encoding encoding = m_encoding;
    // Without the server's 8BITMIME an 8-bit body must not go out as 8bit.
    if (encoding == _8Bit && !eightBitAllowed)
        encoding = isAscii(text) ? _7Bit : QuotedPrintable;
    // 7bit and 8bit are only honest for texts that fit them.
    if (encoding == _7Bit && (!isAscii(text) || hasLongLine(text)))
        encoding = Base64;
    if (encoding == _8Bit && hasLongLine(text))
        encoding = Base64;
    switch (encoding) {
    case _7Bit:
        *transferEncoding = "7bit";
        break;
    case _8Bit:
        *transferEncoding = "8bit";
        break;
    case Base64:
        *transferEncoding = "base64";
        return base64Lines(text);
    case QuotedPrintable:
        *transferEncoding = "quoted-printable";
        return quotedPrintable(text) + (text.endsWith("\r\n") ? "" : "\r\n");
    }
    return text.endsWith("\r\n") ? text : text + "\r\n";
}

bool MimeMessage::hasEightBitBody() const
{
    if (m_encoding != _8Bit)
        return false;
    // A part with a longer line goes as base64: it is no 8-bit body then.
    for (const MimeText &part : m_parts) {
        const QByteArray text = part.encodedText();
        if (!isAscii(text) && !hasLongLine(text))
            return true;
    }
    return false;
}

QByteArray MimeMessage::toMime(bool eightBitAllowed) const
{
    QByteArray out;
    out += "From: " + mailbox(m_sender, m_encoding, 6) + "\r\n";
    auto addressLine = [&](const char *header, RecipientType type) {
        QList<QByteArray> boxes;
        const QList<EmailAddress> list = recipients(type);
        for (const EmailAddress &a : list)
            boxes.append(mailbox(a, m_encoding, boxes.isEmpty() ? int(qstrlen(header)) + 2 : 1));
        if (!boxes.isEmpty())
            out += QByteArray(header) + ": " + boxes.join(",\r\n ") + "\r\n";
    };
    addressLine("To", To);
    addressLine("Cc", Cc);
    out += "Subject: " + encodeHeaderText(m_subject, m_encoding, 9) + "\r\n";
    const QDateTime date = m_date.isValid() ? m_date : QDateTime::currentDateTime();
    out += "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1();
    const int offset = date.offsetFromUtc() / 60;
    out += (offset < 0 ? "-" : "+") + QByteArray::number(qAbs(offset) / 60).rightJustified(2, '0')
        + QByteArray::number(qAbs(offset) % 60).rightJustified(2, '0') + "\r\n";
    const QString domain = m_sender.address().section(QLatin1Char('@'), 1);
    out += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@"
        + (domain.isEmpty() ? QByteArray("localhost") : domain.toUtf8()) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";

    auto partHeaders = [](const MimeText &part, const QByteArray &transfer) {
        return "Content-Type: " + part.contentType().toLatin1() + "; charset=" + part.charset().toLatin1()
            + "\r\nContent-Transfer-Encoding: " + transfer + "\r\n";
    };
    if (m_parts.size() <= 1) {
        const MimeText part = m_parts.isEmpty() ? MimeText() : m_parts.first();
        QByteArray transfer;
        const QByteArray body = partBody(part, &transfer, eightBitAllowed);
        out += partHeaders(part, transfer) + "\r\n" + body;
        return out;
    }
    out += "Content-Type: multipart/mixed; boundary=\"" + m_boundary + "\"\r\n\r\n";
    for (const MimeText &part : m_parts) {
        QByteArray transfer;
        const QByteArray body = partBody(part, &transfer, eightBitAllowed);
        out += "--" + m_boundary + "\r\n" + partHeaders(part, transfer) + "\r\n" + body;
    }
    out += "--" + m_boundary + "--\r\n";
    return out;
}
