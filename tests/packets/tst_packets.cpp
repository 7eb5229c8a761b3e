// Wire layouts of the client packets, checked against bytes written by hand
// from the layout tables (never produced by the encoder under test).
#include "PayloadCodec.h"
#include "ServerEnums.h"
#include "packetTcp.h"
#include "packetUdp.h"
#include "zlibJoin.h"

#include <QBuffer>
#include <QDataStream>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

namespace {

// Lets the expected bytes be written in spaced groups that follow the fields. Each pair of digits
// gives one byte, so "00 10" becomes the two bytes 0x00 and 0x10.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// zlib level 9 streams, with the 4-byte size prefix of the compressed form.
const char *const zEmpty = "00 00 00 00";   // no data compresses to a bare zero prefix
// The 4-byte prefix holds the uncompressed size 3, then come the zlib header 78 da, five bytes of
// deflate data and the Adler-32 checksum 02 4d 01 27: 4 + 2 + 5 + 4 = 15.
const char *const zAbc = "00 00 00 03 78 da 4b 4c 4a 06 00 02 4d 01 27";   // 15 bytes
const char *const zAbcd = "00 00 00 04 78 da 4b 4c 4a 4e 01 00 03 d8 01 8b";   // 16 bytes

// Builds an expected datagram by hand: the 8 header bytes, 8 bytes of chunk header (count, two
// control bytes, index, chunk size), a 4-byte array length, then the chunk. The chunk therefore
// starts at offset 20, and its size stands in the datagram twice. Count and index are plain ints,
// so that rows can pass values the reader must refuse: -1 goes out as ff ff.
QByteArray datagramBytes(const char *header, int count, quint8 c1, quint8 c2, int index,
                         const QByteArray &chunk)
{
    QByteArray dg = hex(header);
    char buf[10];
    qToBigEndian<qint16>(qint16(count), buf);
    buf[2] = char(c1);
    buf[3] = char(c2);
    qToBigEndian<qint16>(qint16(index), buf + 4);
    // The size goes into a signed 16-bit field here, so a chunk passed to this helper may have at
    // most 32767 bytes.
    qToBigEndian<qint16>(qint16(chunk.size()), buf + 6);
    dg.append(buf, 8);
    char len[4];
    qToBigEndian<quint32>(quint32(chunk.size()), len);
    dg.append(len, 4);
    return dg + chunk;
}

// Gives data that deflate can hardly shrink, so a test can tell roughly how large the compressed
// form will be. The fixed seed makes every run see the same bytes, and a shorter result is the
// beginning of a longer one.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(42);
    for (int i = 0; i < size; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name without the suffix, which then runs once per row, so the two
// must be renamed together and agree on column names and types. Q_OBJECT stands in a .cpp file
// here, which is why the generated .moc is included at the end.
class tst_Packets : public QObject
{
    Q_OBJECT
private slots:
    void tcpFrameGolden_data();
    void tcpFrameGolden();
    void tcpFrameAfterOtherBytes();
    void tcpFrameReadBack();
    void tcpFrameReader_data();
    void tcpFrameReader();
    void tcpFrameStreamInput();

    void datagramSplits_data();
    void datagramSplits();
    void datagramResendList();
    void datagramLargePayload();
    void datagramTooManyChunks();
    void datagramReader_data();
    void datagramReader();
    void datagramHeaderStream();

    void compressMatchesQt_data();
    void compressMatchesQt();
    void joinedBlocksMatchQt();
    void uncompressCaps_data();
    void uncompressCaps();

    void copyKeepsAllMembers();
};

void tst_Packets::tcpFrameGolden_data()
{
    // The columns are plain ints although the fields on the wire are single bytes. The test
    // narrows them when it builds the packet and widens the members again to compare.
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("subCode");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("clientId");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");

    // L = 12 + N; packet number before the code; -100 is the byte 0x9c.
    QTest::newRow("code -100, number 7, empty")
        << -100 << 0 << 7 << 0 << QByteArray()
        << hex("00 00 00 10  4b 49 56  07 9c 00 00 00  00 00 00 04") + hex(zEmpty);
    // The compressed "abc" has 15 bytes (0x0f), so the length field says 12 + 15 = 27 (0x1b). The
    // 12 are 3 bytes of magic, 5 of header and 4 for the array length; the length field does not
    // count itself.
    QTest::newRow("code -100, number 7, abc")
        << -100 << 0 << 7 << 0 << QByteArray("abc")
        << hex("00 00 00 1b  4b 49 56  07 9c 00 00 00  00 00 00 0f") + hex(zAbc);
    // Client 200 and number 255 lie above 127, so a field treated as signed on the way would come
    // back negative. 106, 23 and 200 are the bytes 6a, 17 and c8.
    QTest::newRow("relay wrapper 106/23 to client 200")
        << 106 << 23 << 255 << 200 << QByteArray("abcd")
        << hex("00 00 00 1c  4b 49 56  ff 6a 17 00 c8  00 00 00 10") + hex(zAbcd);
}

// Checks both directions against the same hand-written frame. A mistake made alike in encoder and
// decoder would survive a mere round trip, but not this comparison.
void tst_Packets::tcpFrameGolden()
{
    QFETCH(int, code);
    QFETCH(int, subCode);
    QFETCH(int, number);
    QFETCH(int, clientId);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);

    const packetTcp packet(qint8(code), quint8(subCode), quint8(number), quint8(clientId), payload);
    // Comparing hex text instead of raw bytes makes a failed comparison show the differing bytes
    // in readable form.
    QCOMPARE(packet.toFrame().toHex(' '), frame.toHex(' '));

    const tcpFrameRead r = tcpFrame::read(frame);
    QCOMPARE(r.status, tcpFrameRead::Ok);
    // The consumed count includes the 4-byte length field: the empty frame has length 16 and takes
    // 20 bytes.
    QCOMPARE(r.consumed, frame.size());
    QVERIFY(r.payloadOk);
    QCOMPARE(int(r.packet.code), code);
    QCOMPARE(int(r.packet.subCode), subCode);
    QCOMPARE(int(r.packet.packetNumber), number);
    QCOMPARE(int(r.packet.clientId), clientId);
    QCOMPARE(r.packet.payload, payload);
    QCOMPARE(r.packet.magic, QByteArray("KIV"));
}

void tst_Packets::tcpFrameAfterOtherBytes()
{
    // The length is that of the frame alone, even in a buffer that holds more.
    QByteArray bytes("xyz");
    // Append mode makes the frame start at offset 3, behind "xyz". A length taken from the
    // buffer's end position would then come out 3 too high, 0x13 instead of 0x10.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly | QIODevice::Append);
    QDataStream out(&buffer);
    out.setVersion(QDataStream::Qt_5_15);
    out << packetTcp(qint8(Enums::RC_AuthFailed), 7, QByteArray());
    QCOMPARE(bytes.mid(3).toHex(' '),
             (hex("00 00 00 10 4b 49 56 07 9c 00 00 00 00 00 00 04") + hex(zEmpty)).toHex(' '));
}

void tst_Packets::tcpFrameReadBack()
{
    // 70000 random bytes stay above 65535 when compressed, so the frame length and the array
    // length both need more than 16 bits.
    const QByteArray payload = randomBytes(70000);
    const packetTcp sent(qint8(Enums::RC_LoadList), 3, 41, 9, payload);
    const QByteArray frame = sent.toFrame() + sent.toFrame();
    const tcpFrameRead first = tcpFrame::read(frame);
    QCOMPARE(first.status, tcpFrameRead::Ok);
    QCOMPARE(first.packet.payload, payload);
    // The consumed count of the first read is the offset of the next frame. This is how a receiver
    // walks through a buffer with several frames, so it has to be exact.
    const tcpFrameRead second = tcpFrame::read(frame.mid(first.consumed));
    QCOMPARE(second.status, tcpFrameRead::Ok);
    QCOMPARE(first.consumed + second.consumed, frame.size());
}

void tst_Packets::tcpFrameReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("consumed");
    QTest::addColumn<bool>("payloadOk");
    QTest::addColumn<int>("streamStatus");
    QTest::addColumn<int>("bytesLeft");

    // The smallest frame used here: 4 length bytes, the 12 fixed ones and the 4-byte empty
    // payload, 20 in all. Other rows cut it short or change single bytes of it.
    const QByteArray good = hex("00 00 00 10 4b 49 56 07 9c 00 00 00 00 00 00 04") + hex(zEmpty);
    QTest::newRow("empty") << QByteArray() << int(tcpFrameRead::NeedMore) << 0 << true << 0 << 0;
    QTest::newRow("inside the length") << good.left(3) << int(tcpFrameRead::NeedMore) << 0 << true << 0 << 0;
    QTest::newRow("body incomplete") << good.left(19) << int(tcpFrameRead::NeedMore) << 0 << true << 0 << 0;
    QTest::newRow("complete") << good << int(tcpFrameRead::Ok) << 20 << true << 0 << 0;
    QTest::newRow("complete, more after") << good + "\x00\x00" << int(tcpFrameRead::Ok) << 20 << true << 0 << 0;
    QTest::newRow("length 2^31 refused before the body")
        << hex("80 00 00 00 4b 49 56") << int(tcpFrameRead::Oversized) << 0 << true << 0 << 0;
    // 0x04000001 is 67108865. The frame is refused with only the four length bytes at hand, so the
    // reader must not wait for a body of that size.
    QTest::newRow("length just over the cap")
        << hex("04 00 00 01") << int(tcpFrameRead::Oversized) << 0 << true << 0 << 0;
    // Length 5 covers just magic, number and code. The 4 + 5 = 9 bytes are consumed, and the
    // stream runs out in the middle of the header.
    QTest::newRow("length below a header")
        << hex("00 00 00 05 4b 49 56 07 9c") << int(tcpFrameRead::Malformed) << 9 << true << int(QDataStream::ReadPastEnd) << 0;
    // The frame length 17 leaves 5 bytes for the payload array, but the array claims 4. The stream
    // itself reads without error, and the malformed frame shows only by the one byte left over.
    QTest::newRow("array shorter than the frame")
        << hex("00 00 00 11 4b 49 56 07 9c 00 00 00 00 00 00 04") + hex(zEmpty) + "z"
        << int(tcpFrameRead::Malformed) << 21 << true << int(QDataStream::Ok) << 1;
    // The reverse case: the array claims 5 bytes where the frame holds 4, so reading it fails. The
    // frame still counts as 20 consumed bytes, as its own length says.
    QTest::newRow("array longer than the frame")
        << hex("00 00 00 10 4b 49 56 07 9c 00 00 00 00 00 00 05") + hex(zEmpty)
        << int(tcpFrameRead::Malformed) << 20 << true << int(QDataStream::ReadPastEnd) << 0;
    QTest::newRow("bad magic")
        << hex("00 00 00 10 4b 49 57 07 9c 00 00 00 00 00 00 04") + hex(zEmpty)
        << int(tcpFrameRead::BadMagic) << 20 << true << 0 << 0;
    // The framing is intact, so the status is Ok and all 4 + 20 bytes are consumed; only payloadOk
    // tells that the contents could not be decompressed.
    QTest::newRow("payload not zlib")
        << hex("00 00 00 14 4b 49 56 07 02 00 00 00 00 00 00 08 00 00 00 03 01 02 03 04")
        << int(tcpFrameRead::Ok) << 24 << false << 0 << 0;
    // The zlib data is that of "abc", but the prefix announces 2^31 bytes. The payload is refused
    // while the frame around it is still read as Ok.
    QTest::newRow("size prefix 2^31 (bomb)")
        << hex("00 00 00 1b 4b 49 56 07 02 00 00 00 00 00 00 0f 80 00 00 00 78 da 4b 4c 4a 06 00 02 4d 01 27")
        << int(tcpFrameRead::Ok) << 31 << false << 0 << 0;
}

void tst_Packets::tcpFrameReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);
    QFETCH(int, consumed);
    QFETCH(bool, payloadOk);
    const tcpFrameRead r = tcpFrame::read(bytes);
    QCOMPARE(int(r.status), status);
    // For these two statuses no frame has been taken from the buffer, so the consumed column is
    // not compared and its 0 is only a filler.
    if (status != tcpFrameRead::NeedMore && status != tcpFrameRead::Oversized)
        QCOMPARE(r.consumed, consumed);
    // The rows expect true even where no payload was reached, as in NeedMore or BadMagic. A false
    // value therefore means that decompression failed, and true alone does not mean that a packet
    // is present: the status has to be looked at first.
    QCOMPARE(r.payloadOk, payloadOk);
    if (!payloadOk)
        QVERIFY(r.packet.payload.isEmpty());
    QFETCH(int, streamStatus);
    QFETCH(int, bytesLeft);
    QCOMPARE(r.streamStatus, streamStatus);
    QCOMPARE(r.bytesLeft, bytesLeft);
}

// Feeds the stream operator a body without the length field in front, which tcpFrame::read takes
// as part of its input. After the magic come number 07, code 9c, subcode 05, a zero byte and
// client 09, and the operator also decompresses the payload.
void tst_Packets::tcpFrameStreamInput()
{
    // The stream reader takes a body after the caller consumed the length.
    QByteArray body = hex("4b 49 56 07 9c 05 00 09 00 00 00 0f") + hex(zAbc);
    QDataStream in(body);
    in.setVersion(QDataStream::Qt_5_15);
    packetTcp p;
    in >> p;
    QCOMPARE(in.status(), QDataStream::Ok);
    // The operator must end exactly behind the payload array; a byte left over would be taken for
    // the start of whatever the caller reads next.
    QVERIFY(in.atEnd());
    QCOMPARE(int(p.code), -100);
    QCOMPARE(int(p.packetNumber), 7);
    QCOMPARE(int(p.subCode), 5);
    QCOMPARE(int(p.clientId), 9);
    QCOMPARE(p.payload, QByteArray("abc"));
}

void tst_Packets::datagramSplits_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<QList<QByteArray>>("datagrams");

    // In each expected datagram the packet header is the same; only index, size and chunk change.
    // The split is made on the compressed bytes with their size prefix, not on the payload.
    const char *header = "4b 49 56 05 04 00 00 02";   // number 5, code 4, client 2
    // "abcd" compresses to 16 bytes = 2 * 8: two full chunks.
    const QByteArray zd = hex(zAbcd);
    QTest::newRow("2*S")
        << QByteArray("abcd") << 8
        << QList<QByteArray>{datagramBytes(header, 2, 16, 50, 0, zd.mid(0, 8)),
                             datagramBytes(header, 2, 16, 50, 1, zd.mid(8, 8))};
    // "abc" compresses to 15 bytes = 2 * 7 + 1: three chunks, the last of 1 byte.
    const QByteArray za = hex(zAbc);
    QTest::newRow("2*S+1")
        << QByteArray("abc") << 7
        << QList<QByteArray>{datagramBytes(header, 3, 16, 50, 0, za.mid(0, 7)),
                             datagramBytes(header, 3, 16, 50, 1, za.mid(7, 7)),
                             datagramBytes(header, 3, 16, 50, 2, za.mid(14, 1))};
    // Even an empty payload needs a datagram, since its compressed form is the 4-byte zero prefix.
    // The bytes after the header are count 1, controls 16 (0x10) and 50 (0x32), index 0, size 4
    // and array length 4.
    QTest::newRow("empty payload, one datagram")
        << QByteArray() << 1000
        << QList<QByteArray>{hex("4b 49 56 05 04 00 00 02  00 01 10 32 00 00 00 04  00 00 00 04")
                             + hex(zEmpty)};
}

void tst_Packets::datagramSplits()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, chunkSize);
    QFETCH(QList<QByteArray>, datagrams);
    const packetUdp packet(qint8(Enums::RC_LoadList), 0, 5, 2, payload);
    // The empty list asks for all chunks, in index order. A list with entries limits the result to
    // those indexes, as datagramResendList shows.
    const QList<QByteArray> built = packetUdp::toDatagrams(packet, 16, 50, {}, quint16(chunkSize));
    QCOMPARE(built.size(), datagrams.size());
    for (int i = 0; i < built.size(); ++i)
        QCOMPARE(built.at(i).toHex(' '), datagrams.at(i).toHex(' '));
}

void tst_Packets::datagramResendList()
{
    // "abc" in chunks of 3 bytes: 5 chunks; only index 3 (bytes 9..11) is rebuilt.
    const packetUdp packet(qint8(Enums::RC_TableRows), 0, 200, 17, QByteArray("abc"));
    // The rebuilt datagram must still carry count 5 and index 3, not 1 and 0, or the receiver
    // could not fit it among the chunks it has. Bytes 9 to 11 of the compressed "abc" are 06 00
    // 02.
    const QList<QByteArray> built = packetUdp::toDatagrams(packet, 1, 100, {3}, 3);
    QCOMPARE(built.size(), 1);
    QCOMPARE(built.first().toHex(' '),
             hex("4b 49 56 c8 10 00 00 11  00 05 01 64 00 03 00 03  00 00 00 03  06 00 02").toHex(' '));
}

void tst_Packets::datagramLargePayload()
{
    // Incompressible data at the default size: every chunk but the last is
    // 1000 bytes; the chunks joined give back the compressed form.
    const QByteArray payload = randomBytes(4500);
    const QByteArray compressed = PayloadCodec::compress(payload);
    const packetUdp packet(qint8(Enums::RC_RecordValues), 9, 9, 3, payload);
    const QList<QByteArray> built = packetUdp::toDatagrams(packet, 8, 50);
    // Division rounded up: 4515 compressed bytes, for instance, give 5514 / 1000 = 5 chunks, of
    // which the last holds 515 bytes.
    const int count = (compressed.size() + 999) / 1000;
    QCOMPARE(built.size(), count);
    QByteArray joined;
    for (int i = 0; i < built.size(); ++i) {
        const datagramRead r = datagram::read(built.at(i));
        QCOMPARE(r.status, datagramRead::Ok);
        QCOMPARE(int(r.count), count);
        QCOMPARE(int(r.index), i);
        QCOMPARE(int(r.length), i < count - 1 ? 1000 : compressed.size() - 1000 * (count - 1));
        // 1020 is a full chunk of 1000 bytes plus the 20 bytes in front of it: 8 of header, 8 of
        // chunk header and 4 of array length.
        QVERIFY(built.at(i).size() <= 1020);
        joined += r.chunk;
    }
    QCOMPARE(joined, compressed);
    QCOMPARE(PayloadCodec::uncompress(joined), payload);
}

void tst_Packets::datagramTooManyChunks()
{
    // 32767 chunks is the most the signed count can say.
    const QByteArray payload = randomBytes(40000);
    const packetUdp packet(qint8(Enums::RC_RecordValues), 1, payload);
    // The 40000 random bytes stay above 32767 when compressed, so chunks of one byte cannot be
    // counted in the field. The answer is an empty list instead of a wrapped count.
    QVERIFY(packetUdp::toDatagrams(packet, 1, 50, {}, 1).isEmpty());
    // With chunks of two bytes the same payload needs only about 20000, which fits. Asking for
    // index 0 alone avoids building all of them.
    QCOMPARE(packetUdp::toDatagrams(packet, 1, 50, {0}, 2).size(), 1);
}

void tst_Packets::datagramReader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("maxChunk");
    QTest::addColumn<int>("status");

    const char *h = "4b 49 56 01 04 00 00 02";
    const QByteArray c1000(1000, 'x');
    QTest::newRow("ok") << datagramBytes(h, 1, 16, 50, 0, "abc") << 1000 << int(datagramRead::Ok);
    QTest::newRow("chunk of 1000") << datagramBytes(h, 1, 16, 50, 0, c1000) << 1000 << int(datagramRead::Ok);
    QTest::newRow("chunk of 1001") << datagramBytes(h, 1, 16, 50, 0, c1000 + "x") << 1000
                                   << int(datagramRead::BadChunkHeader);
    // A maximum of -1 lifts the limit on the chunk size: the same 1001 bytes that the row above
    // refuses are accepted here.
    QTest::newRow("chunk of 1001, relay") << datagramBytes(h, 1, 16, 50, 0, c1000 + "x") << -1
                                          << int(datagramRead::Ok);
    QTest::newRow("count 0") << datagramBytes(h, 0, 16, 50, 0, "abc") << 1000 << int(datagramRead::BadChunkHeader);
    QTest::newRow("count -1") << datagramBytes(h, -1, 16, 50, 0, "abc") << 1000 << int(datagramRead::BadChunkHeader);
    // Indexes start at 0, so with a count of 2 only 0 and 1 are valid.
    QTest::newRow("index = count") << datagramBytes(h, 2, 16, 50, 2, "abc") << 1000 << int(datagramRead::BadChunkHeader);
    QTest::newRow("index -1") << datagramBytes(h, 2, 16, 50, -1, "abc") << 1000 << int(datagramRead::BadChunkHeader);
    QTest::newRow("bad magic") << datagramBytes("4b 49 55 01 04 00 00 02", 1, 16, 50, 0, "abc") << 1000
                               << int(datagramRead::BadMagic);
    // Code 9c is -100. The datagram reader refuses negative codes, while the plain stream operator
    // in datagramHeaderStream takes the same byte.
    QTest::newRow("negative code") << datagramBytes("4b 49 56 01 9c 00 00 02", 1, 16, 50, 0, "abc") << 1000
                                   << int(datagramRead::NegativeCode);
    QTest::newRow("header only") << hex(h) << 1000 << int(datagramRead::Truncated);
    QTest::newRow("seven bytes") << hex(h).left(7) << 1000 << int(datagramRead::Truncated);
    QTest::newRow("chunk cut short") << datagramBytes(h, 1, 16, 50, 0, "abc").chopped(1) << 1000
                                     << int(datagramRead::Truncated);
    QByteArray mismatch = datagramBytes(h, 1, 16, 50, 0, "abc");
    // Offset 19 is the low byte of the array length, which now says 4 while the chunk size at
    // offsets 14 and 15 says 3. The expected answer is a bad chunk header, not a truncated
    // datagram, although a fourth byte is missing as well.
    mismatch[19] = 4;
    QTest::newRow("array length differs from n") << mismatch << 1000 << int(datagramRead::BadChunkHeader);
    QByteArray nullArray = datagramBytes(h, 1, 16, 50, 0, "");
    // QDataStream writes a null QByteArray as the length ff ff ff ff. Here the chunk size is 0,
    // yet the marker must not pass for an empty chunk.
    nullArray.replace(16, 4, hex("ff ff ff ff"));
    QTest::newRow("null array") << nullArray << 1000 << int(datagramRead::BadChunkHeader);
}

void tst_Packets::datagramReader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, maxChunk);
    QFETCH(int, status);
    const datagramRead r = datagram::read(bytes, maxChunk);
    QCOMPARE(int(r.status), status);
    if (status == datagramRead::Ok) {
        QCOMPARE(int(r.packet.packetNumber), 1);
        QCOMPARE(int(r.packet.code), 4);
        QCOMPARE(int(r.packet.clientId), 2);
        QCOMPARE(int(r.control1), 16);
        QCOMPARE(int(r.control2), 50);
        QCOMPARE(int(r.length), r.chunk.size());
    }
}

// The operator for packetUdp reads the 8 header bytes and no more, unlike the one for packetTcp,
// which also takes the payload. Count, controls, index and chunk stay in the stream for the
// caller, which the read of count at the end confirms.
void tst_Packets::datagramHeaderStream()
{
    const QByteArray dg = datagramBytes("4b 49 56 07 9c 03 00 0b", 1, 16, 50, 0, "abc");
    QDataStream in(dg);
    in.setVersion(QDataStream::Qt_5_15);
    packetUdp p;
    in >> p;
    QCOMPARE(in.device()->pos(), qint64(8));   // stops after the header
    QCOMPARE(p.magic, QByteArray("KIV"));
    QCOMPARE(int(p.packetNumber), 7);
    QCOMPARE(int(p.code), -100);
    QCOMPARE(int(p.subCode), 3);
    QCOMPARE(int(p.clientId), 11);
    qint16 count = 0;
    in >> count;
    QCOMPARE(int(count), 1);
}

// The level column is the one that levelFor must choose for the size of the data: 9 up to
// bestLevelMaxSize, 5 up to middleLevelMaxSize and 4 above. Changing either constant may move a
// fixed-size row, such as the 43750-byte text, to another level.
void tst_Packets::compressMatchesQt_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("level");
    const QByteArray text("Lorem ipsum dolor sit amet||;||;|||");
    const int best = PayloadCodec::bestLevelMaxSize;
    const int middle = PayloadCodec::middleLevelMaxSize;
    QTest::newRow("empty") << QByteArray() << 9;
    QTest::newRow("one byte") << QByteArray("a") << 9;
    QTest::newRow("text 3.5k") << text.repeated(100) << 9;
    // The sizes where the level changes, on both sides.
    QTest::newRow("text at the best level's end") << text.repeated(200).left(best) << 9;
    QTest::newRow("text past the best level") << text.repeated(200).left(best + 1) << 5;
    QTest::newRow("text 43k") << text.repeated(1250) << 5;
    // Builds many short cells that resemble each other without being equal; the first is "Customer
    // 1||.7.75||.", from 1 * 7.25 + 0.5.
    QByteArray cells("Name||,");
    for (int i = 1; i <= 2000; ++i)
        cells += "Customer " + QByteArray::number(i) + "||." + QByteArray::number(i * 7.25 + 0.5, 'f', 2) + "||.";
    QTest::newRow("report cells") << cells << 5;
    QTest::newRow("random at the middle's end") << randomBytes(middle) << 5;
    QTest::newRow("random past the middle") << randomBytes(middle + 1) << 4;
    QTest::newRow("random 100k") << randomBytes(100000) << 4;
    QTest::newRow("text 1M") << text.repeated(30000) << 4;
}

void tst_Packets::compressMatchesQt()
{
    QFETCH(QByteArray, data);
    QFETCH(int, level);
    QCOMPARE(PayloadCodec::levelFor(data.size()), level);
    // Twice: the reused deflater must give the same bytes the second time too.
    const QByteArray compressed = PayloadCodec::compress(data);
    QCOMPARE(PayloadCodec::compress(data), compressed);
    if (level == PayloadCodec::middleLevel) {
        // Another deflater: zlib must read it back, and it may take no more
        // bytes (datagrams) than zlib's own level.
        QCOMPARE(qUncompress(compressed), data);
        QVERIFY(compressed.size() <= qCompress(data, level).size());
    } else {
        QCOMPARE(compressed, qCompress(data, level));
    }
    bool ok = false;
    // Also reads data that Qt itself compressed at level 9, whatever level this codec would choose
    // for the size.
    QCOMPARE(PayloadCodec::uncompress(qCompress(data, 9), PayloadCodec::maxPayloadSize, &ok), data);
    QVERIFY(ok);
}

void tst_Packets::joinedBlocksMatchQt()
{
    const QByteArray text = QByteArray("Lorem ipsum dolor sit amet||;||;|||").repeated(3000);
    const QByteArray mixed = text + randomBytes(50000) + text;
    // Levels change between calls and blocks come with and without a
    // dictionary: every block must come out as from a stream of its own.
    for (int level : {9, 1, 9, 6, 9}) {
        for (const QByteArray &data : {text, mixed}) {
            const QByteArray whole = zlibJoin::deflateBlock(data, true, level);
            // A single block without a dictionary must match qCompress byte for byte. The level is
            // passed along because the zlib header records it in its second byte.
            QCOMPARE(zlibJoin::qCompressForm({whole}, {zlibJoin::adler(data.constData(), data.size())},
                                             {data.size()}, level),
                     qCompress(data, level));
            // In the mixed data the middle falls inside the random part, so the second block
            // starts among bytes that hardly compress.
            const int half = data.size() / 2;
            const QByteArray first = zlibJoin::deflateBlock(data.constData(), half, QByteArray(), false, level);
            // The second block gets the first half as its dictionary and may refer back into it,
            // so it can only be inflated behind the first block. Just this last block is marked as
            // the end of the stream.
            const QByteArray second = zlibJoin::deflateBlock(data.constData() + half, data.size() - half,
                                                             data.left(half), true, level);
            // A zlib stream ends with one checksum over all its data, so the checksums of the
            // halves have to be combined, which takes their sizes too. Blocks cut this way need
            // not equal what qCompress writes, hence the check by inflating.
            const QByteArray joined = zlibJoin::qCompressForm(
                {first, second},
                {zlibJoin::adler(data.constData(), half), zlibJoin::adler(data.constData() + half, data.size() - half)},
                {half, data.size() - half}, level);
            QCOMPARE(qUncompress(joined), data);
        }
    }
}

void tst_Packets::uncompressCaps_data()
{
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("result");

    const QByteArray big(5000, 'z');
    QByteArray understated = qCompress(big, 9);
    // Overwrites the size prefix with 10 while the stream still inflates to 5000 bytes. The two
    // rows that use it show that the prefix does not decide the result: the cap applies to the
    // bytes really produced, so 5000 lets them through and 4000 does not.
    qToBigEndian<quint32>(10, understated.data());
    QTest::newRow("exact") << hex(zAbc) << 1000 << true << QByteArray("abc");
    QTest::newRow("prefix above the cap") << qCompress(big, 9) << 4999 << false << QByteArray();
    QTest::newRow("understated prefix within the cap") << understated << 5000 << true << big;
    QTest::newRow("understated prefix beyond the cap") << understated << 4000 << false << QByteArray();
    // Three of the four checksum bytes are missing. The text itself could be inflated, but a
    // stream without its proper end is refused and gives no partial result.
    QTest::newRow("truncated stream") << hex(zAbc).chopped(3) << 1000 << false << QByteArray();
    QTest::newRow("three bytes") << hex("00 00 00") << 1000 << false << QByteArray();
    QTest::newRow("bare zero prefix") << hex(zEmpty) << 1000 << true << QByteArray();
    // A prefix with nothing behind it is accepted only when it says 0; here 5 bytes are promised
    // and no stream follows.
    QTest::newRow("bare non-zero prefix") << hex("00 00 00 05") << 1000 << false << QByteArray();
}

void tst_Packets::uncompressCaps()
{
    QFETCH(QByteArray, compressed);
    QFETCH(int, maxSize);
    QFETCH(bool, ok);
    QFETCH(QByteArray, result);
    // Starts as the opposite of the expected value, so the test fails if uncompress leaves the
    // flag unset.
    bool gotOk = !ok;
    QCOMPARE(PayloadCodec::uncompress(compressed, maxSize, &gotOk), result);
    QCOMPARE(gotOk, ok);
    QCOMPARE(PayloadCodec::inflates(compressed, maxSize), ok);
    // The thread keeps its inflate stream: one left cut short or refused
    // must not spoil the next payload.
    QCOMPARE(PayloadCodec::uncompress(hex(zAbc), 1000), QByteArray("abc"));
    QVERIFY(PayloadCodec::inflates(hex(zAbc), 1000));
}

void tst_Packets::copyKeepsAllMembers()
{
    // Declared before the packet so that it is destroyed after it: the packet then takes itself
    // off the parent's list, and the parent does not try to delete an object on the stack.
    QObject parent;
    packetUdp a(qint8(Enums::RC_Ack), 3, 4, 5, "x", &parent);
    a.reserved = 9;
    a.magic = "KIV";
    // QObject cannot be copied, so the packet's copy constructor and assignment have to carry over
    // the members themselves, and a newly added member needs its place in both and in the checks
    // below. The parent is not taken along; the copy belongs to whoever made it.
    const packetUdp b(a);
    QCOMPARE(b.parent(), nullptr);
    packetUdp c;
    c = a;
    for (const packetUdp *p : std::initializer_list<const packetUdp *>{&b, &c}) {
        // The number is written out on purpose: it ties RC_Ack to its value on the wire, where
        // renumbering the enum would otherwise go unnoticed here.
        QCOMPARE(int(p->code), 110);
        QCOMPARE(int(p->subCode), 3);
        QCOMPARE(int(p->packetNumber), 4);
        QCOMPARE(int(p->clientId), 5);
        QCOMPARE(int(p->reserved), 9);
        QCOMPARE(p->payload, QByteArray("x"));
        QCOMPARE(p->magic, QByteArray("KIV"));
    }
    // The short constructor takes code, number and payload; the members it does not name must be 0
    // and not left undefined.
    const packetTcp d(qint8(Enums::RC_Login), 6, "y");
    QCOMPARE(int(d.subCode), 0);
    QCOMPARE(int(d.clientId), 0);
    QCOMPARE(int(d.reserved), 0);
    QCOMPARE(int(d.packetNumber), 6);
}

// Lets a main function elsewhere run this class. The result of qExec is 0 when all tests pass and
// otherwise reflects the number of failures, so it can be used for the exit code.
int runPacketTests(int argc, char **argv)
{
    tst_Packets t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_packets.moc"
