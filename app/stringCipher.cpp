/*
 * Turns bytes into a keyed cipher text and back, with the text methods as thin wrappers that add
 * UTF-8 and Base64 around the same two byte methods. Enciphering packs the data, puts a check
 * value and a random byte in front, then chains the whole body; deciphering undoes these steps in
 * reverse order. The flags byte tells the reader which steps were taken, so its own mode settings
 * play no part. A key must be set first, and an empty result stands for failure as well as for an
 * empty text.
 */
#include "stringCipher.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtGlobal>

#include <cctype>

namespace {
constexpr int hashSize = 20;

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

quint16 checksum(const QByteArray &data)
{
    return qChecksum(data.constData(), uint(data.size()));
}
} // namespace

stringCipher::stringCipher() = default;

stringCipher::stringCipher(quint64 key)
{
    setKey(key);
}

// Splits the key into eight bytes, lowest first: 0x0102 gives 02, 01 and six zeros. A filled
// keyParts is what counts as having a key, so key 0 is a key too.
void stringCipher::setKey(quint64 newKey)
{
    key = newKey;
    keyParts.clear();
    keyParts.reserve(8);
    for (int i = 0; i < 8; ++i)
        keyParts.append(char((key >> (8 * i)) & 0xff));
}

QByteArray stringCipher::encryptBytes(const QByteArray &plain) const
{
    if (keyParts.isEmpty()) {
        qWarning("No key set.");
        return QByteArray();
    }

    char flags = 0;
    QByteArray payload;
    switch (compressionMode) {
    case CompressionAlways:
        payload = qCompress(plain, 9);
        flags |= FlagCompression;
        break;
    // Packs on trial and keeps the smaller form. qCompress adds a four-byte length and the zlib
    // framing, so very short texts usually stay as they are.
    case CompressionAuto: {
        const QByteArray compressed = qCompress(plain, 9);
        if (compressed.size() < plain.size()) {
            payload = compressed;
            flags |= FlagCompression;
        } else {
            payload = plain;
        }
        break;
    }
    case CompressionNever:
        payload = plain;
        break;
    }

    // The check value covers the payload as stored, after packing, so the reader can test it
    // before it unpacks anything.
    QByteArray integrity;
    if (protectionMode == ProtectionChecksum) {
        integrity.resize(2);
        qToBigEndian<quint16>(checksum(payload), integrity.data());
        flags |= FlagChecksum;
    } else if (protectionMode == ProtectionHash) {
        integrity = sha1(payload);
        flags |= FlagHash;
    }

    const int randomByte = fixedRandomByte >= 0
        ? fixedRandomByte
        : int(QRandomGenerator::global()->generate() & 0xff);

    QByteArray body;
    body.reserve(1 + integrity.size() + payload.size());
    body.append(char(randomByte));
    body.append(integrity);
    body.append(payload);

    // Each byte is mixed with its key byte and the cipher byte before it, so the leading random
    // byte alters everything after it. With key bytes 01 and 02, a random 0x10 becomes 0x11, and a
    // following 0x41 becomes 0x41^0x02^0x11 = 0x52.
    char previous = 0;
    for (int i = 0; i < body.size(); ++i) {
        body[i] = char(body.at(i) ^ keyParts.at(i % 8) ^ previous);
        previous = body.at(i);
    }

    QByteArray result;
    result.reserve(2 + body.size());
    result.append(version);
    result.append(flags);
    result.append(body);
    return result;
}

QByteArray stringCipher::decryptBytes(const QByteArray &cipher) const
{
    if (keyParts.isEmpty()) {
        qWarning("No key set.");
        return QByteArray();
    }
    // Version, flags and the random byte are the least a cipher text can hold; an empty text
    // without a check value takes exactly these three.
    if (cipher.size() < 3)
        return QByteArray();
    if (cipher.at(0) != version) {
        qWarning("Invalid version or not a cyphertext.");
        return QByteArray();
    }

    const char flags = cipher.at(1);
    QByteArray body = cipher.mid(2);
    char previous = 0;
    for (int i = 0; i < body.size(); ++i) {
        // The cipher byte is kept before it is overwritten, because the next step chains on it and
        // not on the plain byte.
        const char current = body.at(i);
        body[i] = char(current ^ keyParts.at(i % 8) ^ previous);
        previous = current;
    }
    body.remove(0, 1); // the random byte

    if (flags & FlagChecksum) {
        if (body.size() < 2)
            return QByteArray();
        const quint16 stored = qFromBigEndian<quint16>(body.constData());
        body.remove(0, 2);
        if (stored != checksum(body))
            return QByteArray();
    } else if (flags & FlagHash) {
        if (body.size() < hashSize)
            return QByteArray();
        const QByteArray stored = body.left(hashSize);
        body.remove(0, hashSize);
        if (stored != sha1(body))
            return QByteArray();
    }

    if (flags & FlagCompression) {
        // qUncompress allocates the size its header claims before it looks at
        // the stream; refuse absurd claims from a corrupt or hostile text.
        if (body.size() < 4 || qFromBigEndian<quint32>(body.constData()) > quint32(maxPlainSize))
            return QByteArray();
        body = qUncompress(body);
    }
    return body;
}

QString stringCipher::encryptText(const QString &text) const
{
    return encryptToString(text.toUtf8());
}

QString stringCipher::decryptText(const QString &cipherText) const
{
    return QString::fromUtf8(decryptTextToBytes(cipherText));
}

QString stringCipher::encryptToString(const QByteArray &plain) const
{
    return QString::fromLatin1(encryptBytes(plain).toBase64());
}

QString stringCipher::decryptToString(const QByteArray &cipher) const
{
    return QString::fromUtf8(decryptBytes(cipher));
}

QByteArray stringCipher::encryptTextToBytes(const QString &text) const
{
    return encryptBytes(text.toUtf8());
}

QByteArray stringCipher::decryptTextToBytes(const QString &cipherText) const
{
    // Lenient: bytes outside the Base64 alphabet are skipped by the decoder.
    return decryptBytes(QByteArray::fromBase64(cipherText.toUtf8()));
}

bool stringCipher::parseKey(const QString &hex, quint64 *result)
{
    if (hex.size() != 16)
        return false;
    // The digit test comes before the conversion because toULongLong would also take a sign,
    // blanks or a "0x" prefix. The range test must stand first, as isxdigit is defined only for
    // values of an unsigned char.
    for (const QChar c : hex) {
        if (c.unicode() > 0x7f || !std::isxdigit(c.unicode()))
            return false;
    }
    bool ok = false;
    const quint64 value = hex.toULongLong(&ok, 16);
    if (!ok)
        return false;
    // The target is written only on success and may be null when just the validity matters.
    if (result)
        *result = value;
    return true;
}
