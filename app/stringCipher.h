#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Cipher for short texts under a 64-bit key. A cipher text is the version byte
// 3, a flags byte (0x01 compressed, 0x02 checksum, 0x04 SHA-1) and a body
// enciphered by a chained XOR; its text form is Base64.
// Deciphering keeps its working data local, so one keyed object may serve
// several threads at once.
class stringCipher
{
public:
    enum CompressionMode { CompressionAuto = 0, CompressionAlways = 1, CompressionNever = 2 };
    enum IntegrityProtectionMode { ProtectionNone = 0, ProtectionChecksum = 1, ProtectionHash = 2 };

    enum Flag : char { FlagCompression = 0x01, FlagChecksum = 0x02, FlagHash = 0x04 };
    static constexpr char version = 3;
    // Upper bound for the size a compressed payload may claim: cipher texts
    // are short, and the uncompressor allocates whatever the header says.
    static constexpr int maxPlainSize = 16 * 1024 * 1024;

    stringCipher();
    explicit stringCipher(quint64 key);

    void setKey(quint64 key);
    quint64 currentKey() const { return key; }
    bool hasKey() const { return !keyParts.isEmpty(); }

    void setCompressionMode(CompressionMode mode) { compressionMode = mode; }
    CompressionMode getCompressionMode() const { return compressionMode; }
    void setIntegrityProtectionMode(IntegrityProtectionMode mode) { protectionMode = mode; }
    IntegrityProtectionMode getIntegrityProtectionMode() const { return protectionMode; }

    // For reproducible cipher texts in tests and the probe: 0..255 fixes the
    // random byte, -1 (the default) draws it at random.
    void setFixedRandomByte(int value) { fixedRandomByte = value; }

    QByteArray encryptBytes(const QByteArray &plain) const;
    QByteArray decryptBytes(const QByteArray &cipher) const;

    QString encryptText(const QString &text) const;
    QString decryptText(const QString &cipherText) const;

    QString encryptToString(const QByteArray &plain) const;
    QString decryptToString(const QByteArray &cipher) const;
    QByteArray encryptTextToBytes(const QString &text) const;
    QByteArray decryptTextToBytes(const QString &cipherText) const;

    // Parses 16 hex digits (the "CipherKey" setting); false for anything else.
    static bool parseKey(const QString &hex, quint64 *key);

private:
    quint64 key = 0;
    QVector<char> keyParts;
    CompressionMode compressionMode = CompressionAuto;
    IntegrityProtectionMode protectionMode = ProtectionChecksum;
    int fixedRandomByte = -1;
};
