/*
 * Checks stringCipher from the outside: the bytes it writes, what it reads back and what it
 * refuses. The cases rely on one layout: a version byte, a flags byte, one byte that varies with
 * the random byte, an optional integrity field and then the payload. Slots ending in _data feed
 * rows to the slot of the same name, which Qt Test runs once for each row. Cases about refused
 * input also watch the warnings through a temporary message handler, because a refusal shows as an
 * empty result and some kinds must stay silent.
 */
#include "stringCipher.h"

#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

namespace {
// The eight bytes all differ, so using them in the wrong order would change the fixed cipher texts
// below and make those cases fail.
constexpr quint64 testKey = 0x0807060504030201ull;

// Collects the warnings a block of code emits.
struct WarningCatcher
{
    // A handler is a plain function pointer with no object behind it, so the list is shared by all
    // instances and has to be cleared here; otherwise warnings of an earlier row would count
    // against this one.
    WarningCatcher()
    {
        messages().clear();
        previous = qInstallMessageHandler(&WarningCatcher::handle);
    }
    ~WarningCatcher() { qInstallMessageHandler(previous); }
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtWarningMsg)
            messages().append(text);
    }
    QtMessageHandler previous = nullptr;
};
} // namespace

class CipherTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void knownCipherTexts_data();
    void knownCipherTexts();
    void randomByteMakesTextsDiffer();
    void flagsFollowCompression();
    void modes_data();
    void modes();
    void tamperedPayloadFails_data();
    void tamperedPayloadFails();
    void rejectedInputs_data();
    void rejectedInputs();
    void noKeyWarnsEachTime();
    void hugeClaimedSizeIsRefused();
    void lenientBase64();
    void parseKey_data();
    void parseKey();
    void concurrentDeciphering();
};

void CipherTest::roundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("latin") << "127.0.0.1";
    QTest::newRow("cyrillic") << QString::fromUtf8("Привет, мир: ёЁ");
    QTest::newRow("separators") << "a|||b||;c";
    QString longText;
    for (int i = 0; i < 400; ++i)
        longText += QStringLiteral("select f%1 from t%2 where f0=?; ").arg(i).arg(i % 7);
    QTest::newRow("several kilobytes") << longText;
    QString noisy;
    // The step 7919 is odd and so shares no factor with 0x2000 (8192), which makes the 3000
    // characters all different. They lie between 0x20 and 0x201F, below the surrogate range, so
    // the text survives the trip through UTF-8.
    for (int i = 0; i < 3000; ++i)
        noisy += QChar(0x20 + (i * 7919) % 0x2000);
    QTest::newRow("incompressible") << noisy;
}

void CipherTest::roundTrip()
{
    QFETCH(QString, text);
    stringCipher cipher(testKey);
    const QString cipherText = cipher.encryptText(text);
    QVERIFY(!cipherText.isEmpty());
    QCOMPARE(cipher.decryptText(cipherText), text);
    QCOMPARE(cipher.decryptTextToBytes(cipherText), text.toUtf8());
    QCOMPARE(cipher.decryptToString(cipher.encryptTextToBytes(text)), text);
    QCOMPARE(cipher.decryptBytes(QByteArray::fromBase64(cipher.encryptToString(text.toUtf8()).toLatin1())),
             text.toUtf8());
}

void CipherTest::knownCipherTexts_data()
{
    // Computed independently (CRC-16/X-25 and the chained XOR) so that the
    // format shared with the relay cannot drift unnoticed.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("randomByte");
    QTest::addColumn<QString>("cipherText");
    QTest::newRow("AB") << "AB" << 0 << "AwIBMt6b3A==";
    QTest::newRow("cyrillic") << QString::fromUtf8("Привет") << 0x5a << "AwJbP8YSiF/YALlr2g6+aew=";
}

void CipherTest::knownCipherTexts()
{
    QFETCH(QString, text);
    QFETCH(int, randomByte);
    QFETCH(QString, cipherText);
    stringCipher cipher(testKey);
    cipher.setFixedRandomByte(randomByte);
    QCOMPARE(cipher.encryptText(text), cipherText);
    QCOMPARE(cipher.decryptText(cipherText), text);
}

void CipherTest::randomByteMakesTextsDiffer()
{
    stringCipher cipher(testKey);
    // Equal random bytes have a chance of 1 in 256 per pair; eight tries
    // make a false failure practically impossible.
    bool differed = false;
    const QString first = cipher.encryptText(QStringLiteral("host"));
    for (int i = 0; i < 8 && !differed; ++i)
        differed = cipher.encryptText(QStringLiteral("host")) != first;
    QVERIFY(differed);
}

void CipherTest::flagsFollowCompression()
{
    stringCipher cipher(testKey);
    const QByteArray shortText = cipher.encryptBytes("relay.example");
    QCOMPARE(shortText.at(0), char(3));
    // Bit 0x02 marks a checksum; bit 0x01, set for the long text below, marks a compressed
    // payload.
    QCOMPARE(shortText.at(1), char(0x02));
    // Version, flags, random byte, two checksum bytes and the 13 characters of the text as they
    // are: 18 bytes, so the short text was stored uncompressed.
    QCOMPARE(shortText.size(), 2 + 1 + 2 + 13);

    const QByteArray longText = cipher.encryptBytes(QByteArray(2000, 'x'));
    QCOMPARE(longText.at(1), char(0x03));
    QVERIFY(longText.size() < 100);
    QCOMPARE(cipher.decryptBytes(longText), QByteArray(2000, 'x'));
}

void CipherTest::modes_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("protection");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("integritySize");
    QTest::newRow("always, checksum") << int(stringCipher::CompressionAlways) << int(stringCipher::ProtectionChecksum) << 0x03 << 2;
    QTest::newRow("never, hash") << int(stringCipher::CompressionNever) << int(stringCipher::ProtectionHash) << 0x04 << 20;
    QTest::newRow("never, none") << int(stringCipher::CompressionNever) << int(stringCipher::ProtectionNone) << 0x00 << 0;
    QTest::newRow("always, hash") << int(stringCipher::CompressionAlways) << int(stringCipher::ProtectionHash) << 0x05 << 20;
}

void CipherTest::modes()
{
    QFETCH(int, compression);
    QFETCH(int, protection);
    QFETCH(int, flags);
    QFETCH(int, integritySize);
    stringCipher cipher(testKey);
    cipher.setCompressionMode(stringCipher::CompressionMode(compression));
    cipher.setIntegrityProtectionMode(stringCipher::IntegrityProtectionMode(protection));
    const QByteArray plain("a short text");
    const QByteArray cipherBytes = cipher.encryptBytes(plain);
    QCOMPARE(int(cipherBytes.at(1)), flags);
    // The size of a compressed payload is not known in advance, so it is checked only for the
    // CompressionNever rows: with a hash 2 + 1 + 20 + 12 = 35 bytes, with no protection 15.
    if (!(flags & 0x01))
        QCOMPARE(cipherBytes.size(), 2 + 1 + integritySize + plain.size());
    // The flags byte, not the reader's modes, decides how to read a text.
    stringCipher reader(testKey);
    QCOMPARE(reader.decryptBytes(cipherBytes), plain);
}

void CipherTest::tamperedPayloadFails_data()
{
    QTest::addColumn<int>("protection");
    QTest::newRow("checksum") << int(stringCipher::ProtectionChecksum);
    QTest::newRow("hash") << int(stringCipher::ProtectionHash);
}

void CipherTest::tamperedPayloadFails()
{
    QFETCH(int, protection);
    stringCipher cipher(testKey);
    cipher.setIntegrityProtectionMode(stringCipher::IntegrityProtectionMode(protection));
    const QByteArray good = cipher.encryptBytes("select * from t1");
    QVERIFY(!cipher.decryptBytes(good).isEmpty());
    for (int i = good.size() - 3; i < good.size(); ++i) {
        QByteArray bad = good;
        bad[i] = char(bad.at(i) ^ 0x10);
        // A new catcher in each round starts with an empty list. Damage found by the integrity
        // check must give an empty result without a warning, unlike a wrong version byte.
        WarningCatcher catcher;
        QVERIFY(cipher.decryptBytes(bad).isEmpty());
        QVERIFY(WarningCatcher::messages().isEmpty());
    }
}

void CipherTest::rejectedInputs_data()
{
    QTest::addColumn<QString>("cipherText");
    QTest::addColumn<QString>("warning");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("two bytes") << QString::fromLatin1(QByteArray("\x03\x02").toBase64()) << "";
    QTest::newRow("version 4") << QString::fromLatin1(QByteArray("\x04\x02\x01\x32\xde\x9b\xdc").toBase64())
                               << "Invalid version or not a cyphertext.";
    QTest::newRow("plain text") << "hello world" << "Invalid version or not a cyphertext.";
    QTest::newRow("checksum too short") << QString::fromLatin1(QByteArray("\x03\x02\x01\x02").toBase64()) << "";
}

void CipherTest::rejectedInputs()
{
    QFETCH(QString, cipherText);
    QFETCH(QString, warning);
    stringCipher cipher(testKey);
    WarningCatcher catcher;
    QCOMPARE(cipher.decryptText(cipherText), QString());
    // An empty warning column stands for no warning at all, so the list must then be empty rather
    // than hold one empty string.
    QCOMPARE(WarningCatcher::messages(), warning.isEmpty() ? QStringList() : QStringList{warning});
}

void CipherTest::noKeyWarnsEachTime()
{
    stringCipher cipher;
    QVERIFY(!cipher.hasKey());
    WarningCatcher catcher;
    QCOMPARE(cipher.encryptText(QStringLiteral("x")), QString());
    QCOMPARE(cipher.decryptText(QStringLiteral("AwIBMt6b3A==")), QString());
    QCOMPARE(cipher.encryptText(QStringLiteral("y")), QString());
    const QString warning = QStringLiteral("No key set.");
    QCOMPARE(WarningCatcher::messages(), QStringList({warning, warning, warning}));
}

void CipherTest::hugeClaimedSizeIsRefused()
{
    // A compressed payload whose size header claims 4 GiB: the uncompressor
    // would try to allocate that much before looking at the stream.
    stringCipher cipher(testKey);
    // Compression is off so that the hand-made payload is stored as it is; with bit 0x01 added
    // afterwards the reader takes it for compressed data.
    cipher.setCompressionMode(stringCipher::CompressionNever);
    QByteArray payload(4, '\xff');
    // qCompress puts the uncompressed size in four bytes before the stream; mid(4) cuts them off
    // and the four 0xFF bytes take their place.
    payload += qCompress(QByteArray("x")).mid(4);
    QByteArray crafted = cipher.encryptBytes(payload);
    // The integrity field does not cover the flags byte, as the accepted text below shows, so the
    // checksum still matches and the refusal has to come from the size.
    crafted[1] = char(crafted.at(1) | 0x01);
    QCOMPARE(cipher.decryptBytes(crafted), QByteArray());

    // A sane header still passes.
    QByteArray fine = cipher.encryptBytes(qCompress(QByteArray("xyz"), 9));
    fine[1] = char(fine.at(1) | 0x01);
    QCOMPARE(cipher.decryptBytes(fine), QByteArray("xyz"));
}

void CipherTest::lenientBase64()
{
    stringCipher cipher(testKey);
    QCOMPARE(cipher.decryptText(QStringLiteral("AwIB\nMt6b\r\n 3A==")), QStringLiteral("AB"));
    QCOMPARE(cipher.decryptText(QString::fromUtf8("AwIBMt6b3A==\u00e9")), QStringLiteral("AB"));
}

void CipherTest::parseKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint64>("key");
    QTest::newRow("digits") << "0807060504030201" << true << quint64(0x0807060504030201ull);
    QTest::newRow("letters any case") << "FFffABcd00112233" << true << quint64(0xffffabcd00112233ull);
    QTest::newRow("too short") << "080706050403020" << false << quint64(0);
    QTest::newRow("too long") << "08070605040302010" << false << quint64(0);
    // This row and the next two have the right 16 characters but hold a prefix, a blank or a sign,
    // which a general parser such as strtoull accepts; a key must consist of hex digits alone.
    QTest::newRow("hex prefix") << "0x07060504030201" << false << quint64(0);
    QTest::newRow("blank") << " 807060504030201" << false << quint64(0);
    QTest::newRow("sign") << "+807060504030201" << false << quint64(0);
    // Fifteen ASCII digits and an Arabic-Indic one: the length is right, and a test that accepts
    // any Unicode digit would let it pass.
    QTest::newRow("non-ascii digit") << QString::fromUtf8("080706050403020\u0661") << false << quint64(0);
}

void CipherTest::parseKey()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(quint64, key);
    quint64 parsed = 0;
    QCOMPARE(stringCipher::parseKey(text, &parsed), ok);
    if (ok)
        QCOMPARE(parsed, key);
}

void CipherTest::concurrentDeciphering()
{
    // One cipher serves six threads without a lock, so decryptText() must not keep working state
    // in the object.
    stringCipher cipher(testKey);
    QStringList texts;
    QStringList cipherTexts;
    for (int i = 0; i < 16; ++i) {
        texts << QStringLiteral("template %1 ").arg(i).repeated(i + 1);
        cipherTexts << cipher.encryptText(texts.last());
    }
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 6; ++t) {
        // The lambda captures by reference: the lists, the cipher and the counter have to outlive
        // the threads, and the lists are only read from here on.
        threads.emplace_back(QThread::create([&] {
            for (int n = 0; n < 300; ++n) {
                const int i = n % texts.size();
                if (cipher.decryptText(cipherTexts.at(i)) != texts.at(i))
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    // Waiting comes before reading the counter, which is final only when the 6 * 300 = 1800
    // decryptions are done.
    for (auto &thread : threads)
        QVERIFY(thread->wait(30000));
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(CipherTest)
#include "tst_cipher.moc"
