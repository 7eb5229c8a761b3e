#include "CraftedPictures.h"
#include "EngineProject.h"
#include "FileThread.h"
#include "KSqlite.h"
#include "PictureDecoder.h"
#include "PictureQueue.h"
#include "RecordAttachment.h"
#include "Translator.h"
#include "fileServerFrame.h"
#include "usefulFunctions.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <QtEndian>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpSocket>

#include <atomic>
#include <functional>


namespace {

QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG whose header claims 60000 x 60000 pixels: decoding it would take
// gigabytes.
QByteArray bombPng()
{
    QByteArray bytes = png(4, 4);
    // IHDR data starts at 16: width and height, big-endian.
    qToBigEndian<quint32>(60000, bytes.data() + 16);
    qToBigEndian<quint32>(60000, bytes.data() + 20);
    return bytes;
}

QByteArray imageBytes(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A GIF of one 1 x 1 frame on a screen of the given size: the decoder
// allocates and clears the whole screen.
QByteArray gifOnScreen(int width, int height)
{
    QByteArray gif = QByteArray::fromHex("4749463839610100010080000000000000ffffff2c0000000001000100000202440100"
                                         "3b");
    qToLittleEndian<quint16>(quint16(width), gif.data() + 6);
    qToLittleEndian<quint16>(quint16(height), gif.data() + 8);
    return gif;
}

// A real GIF of width x height white pixels: LZW codes of 3 bits, a clear
// code before every pair of pixels so that the code width never grows.
QByteArray gifPicture(int width, int height)
{
    QByteArray data;
    int bits = 0, held = 0;
    const auto put = [&](int code) {
        held |= code << bits;
        bits += 3;
        while (bits >= 8) {
            data.append(char(held & 0xff));
            held >>= 8;
            bits -= 8;
        }
    };
    for (int i = 0; i < width * height; i += 2) {
        put(4);
        put(1);
        if (i + 1 < width * height)
            put(1);
    }
    put(5);
    if (bits > 0)
        data.append(char(held & 0xff));
    QByteArray gif("GIF89a", 6);
    QByteArray screen(7, '\0');
    qToLittleEndian<quint16>(quint16(width), screen.data());
    qToLittleEndian<quint16>(quint16(height), screen.data() + 2);
    screen[4] = char(0x80);   // a table of two colours: black, white
    gif += screen + QByteArray::fromHex("000000ffffff") + ',';
    QByteArray image(9, '\0');
    qToLittleEndian<quint16>(quint16(width), image.data() + 4);
    qToLittleEndian<quint16>(quint16(height), image.data() + 6);
    gif += image + '\x02';
    for (int at = 0; at < data.size(); at += 255) {
        const QByteArray piece = data.mid(at, 255);
        gif += char(piece.size()) + piece;
    }
    return gif + QByteArray("\0;", 2);
}

// Patches a picture's stored width and height (big-endian 16 bits, as in a
// JPEG frame header) at the first SOF0/SOF2 marker.
QByteArray jpegClaiming(int width, int height)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes = imageBytes(image, "JPEG");
    for (int i = 2; i + 9 < bytes.size(); ++i) {
        if (uchar(bytes.at(i)) == 0xff && (uchar(bytes.at(i + 1)) == 0xc0 || uchar(bytes.at(i + 1)) == 0xc2)) {
            qToBigEndian<quint16>(quint16(height), bytes.data() + i + 5);
            qToBigEndian<quint16>(quint16(width), bytes.data() + i + 7);
            break;
        }
    }
    return bytes;
}

// A 4 x 4 PNG whose header says width x height.
QByteArray pngClaiming(int width, int height)
{
    QByteArray bytes = png(4, 4);
    qToBigEndian<quint32>(quint32(width), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(height), bytes.data() + 20);
    return bytes;
}

// The 76-byte text of an XBM picture of width x height with one byte of bits.
QByteArray xbmText(int width, int height)
{
    return QStringLiteral("#define x_width %1\n#define x_height %2\nstatic char x_bits[] = {\n0x00, };\n")
        .arg(width).arg(height).toLatin1();
}

QByteArray bmpClaiming(int width, int height)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes = imageBytes(image, "BMP");
    qToLittleEndian<qint32>(width, bytes.data() + 18);
    qToLittleEndian<qint32>(height, bytes.data() + 22);
    return bytes;
}

// The process's peak resident memory in KiB since the last reset.
qint64 peakKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

QString request(const QString &code, const QString &fn, const QHash<QString, QString> &extra = {},
                const QString &db = QStringLiteral("Demo"))
{
    QJsonObject o{{"code", code}, {"db", db}, {"objId", "3"}, {"rid", "7"}, {"fn", fn}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        o.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QJsonObject answer(EngineProject &p, ClientSession *s, const QString &payload)
{
    const QList<EngineProject::Reply> replies = p.awaitReply(s, 46, payload);
    if (replies.size() != 1 || replies.first().code != 46)
        return QJsonObject{{"replies", QString::number(replies.size())}};
    return QJsonDocument::fromJson(replies.first().text.toUtf8()).object();
}

// One request to the file server and its reply.
QJsonObject fileServer(quint16 port, const QJsonObject &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(TestWaits::sessionOpenMs))
        return QJsonObject();
    socket.write(fileServerFrame::write(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    QByteArray buffer;
    QDeadlineTimer deadline(TestWaits::answerMs);
    for (;;) {
        const fileServerFrame::Read r = fileServerFrame::read(buffer);
        if (r.status == fileServerFrame::Ok)
            return QJsonDocument::fromJson(r.json).object();
        if (deadline.hasExpired() || (!socket.waitForReadyRead(int(deadline.remainingTime())) && socket.bytesAvailable() == 0))
            break;
        buffer += socket.readAll();
    }
    return QJsonObject();
}

} // namespace

class tst_attachments : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void uploadExistsDownloadDelete();
    void refusedNames_data();
    void refusedNames();
    void resources();
    void bothRoadsShareOnePreviewSet();
    void previewOfAChangedFileIsDropped_data();
    void previewOfAChangedFileIsDropped();
    void deleteWithPlantedPreviewLinks();
    void picturesBounded_data();
    void picturesBounded();
    void decodeEndsAtItsTime();
    void decodesTakeTurns();

private:
    EngineProject m_project;
    ClientSession *m_session = nullptr;
    Translator *m_translator = nullptr;
    usefulFunctions *m_helper = nullptr;
};

void tst_attachments::initTestCase()
{
    KSqlite::registerDriver();
    m_translator = new Translator(QStringLiteral("en"));
    m_translator->init();
    m_helper = new usefulFunctions;
    QString error;
    QVERIFY2(m_project.start({}, &error), qPrintable(error));
    m_session = m_project.login(QStringLiteral("admin"));
    QVERIFY(m_session);

    // A link in a record's folder to a file outside the project.
    QFile outside(m_project.appPath() + "/outside.txt");
    QVERIFY(outside.open(QIODevice::WriteOnly) && outside.write("outside") == 7);
    outside.close();
    QVERIFY(QDir().mkpath(m_project.projectPath() + "/_files/3/7"));
    QVERIFY(QFile::link(outside.fileName(), m_project.projectPath() + "/_files/3/7/link.txt"));
}

void tst_attachments::cleanupTestCase()
{
    m_project.stop();
    delete m_helper;
    delete m_translator;
}

void tst_attachments::uploadExistsDownloadDelete()
{
    const QByteArray picture = png(300, 150);
    const QString folder = m_project.projectPath() + "/_files/3/7";
    QJsonObject r = answer(m_project, m_session, request("3", "photo.png", {{"cont64", picture.toBase64()}}));
    QCOMPARE(r.value("code").toString(), QStringLiteral("3"));
    QVERIFY2(!r.contains("error"), qPrintable(QJsonDocument(r).toJson()));
    // The preview follows the reply.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + "/~~photo.png"), TestWaits::answerMs);
    QCOMPARE(QImage(folder + "/~~photo.png").size(), QSize(94, 47));

    // A shorter file over it leaves exactly the new bytes; GIF gets no preview.
    QVERIFY(!answer(m_project, m_session, request("3", "notes.txt", {{"cont64", QByteArray(5000, 'a').toBase64()}})).contains("error"));
    QVERIFY(!answer(m_project, m_session, request("3", "notes.txt", {{"cont64", QByteArray("new").toBase64()}})).contains("error"));
    QVERIFY(!answer(m_project, m_session, request("3", "anim.GIF", {{"cont64", picture.toBase64()}})).contains("error"));
    QVERIFY(!QFileInfo::exists(folder + "/~~anim.GIF"));

    r = answer(m_project, m_session, request("2", "3/7/photo.png:photo.png:3/7/notes.txt:3/7/none"));
    QCOMPARE(r.value("exist").toString(), QStringLiteral("3/7/photo.png:3/7/notes.txt"));

    r = answer(m_project, m_session, request("1", "notes.txt", {{"th", "0"}}));
    QCOMPARE(QByteArray::fromBase64(r.value("cont64").toString().toLatin1()), QByteArray("new"));
    r = answer(m_project, m_session, request("1", "photo.png", {{"th", "0"}}));
    QCOMPARE(QByteArray::fromBase64(r.value("cont64").toString().toLatin1()), picture);
    r = answer(m_project, m_session, request("1", "photo.png", {{"th", "1"}}));
    QCOMPARE(r.value("fn").toString(), QStringLiteral("~~photo.png"));
    QCOMPARE(QImage::fromData(QByteArray::fromBase64(r.value("cont64").toString().toLatin1())).size(), QSize(94, 47));
    // No preview of a text file; a missing file.
    QCOMPARE(answer(m_project, m_session, request("1", "notes.txt", {{"th", "1"}})).value("error").toString(), QStringLiteral("-2"));
    QCOMPARE(answer(m_project, m_session, request("1", "gone.txt", {{"th", "0"}})).value("error").toString(), QStringLiteral("-1"));

    // Beyond the file server's cap: refused, nothing written.
    r = answer(m_project, m_session,
               request("3", "huge.bin", {{"cont64", QByteArray(fileServerFrame::maxUploadSize + 1, 'z').toBase64()}}));
    QCOMPARE(r.value("error").toString(), QStringLiteral("-3"));
    QVERIFY(!QFileInfo::exists(folder + "/huge.bin"));

    // A picture that claims 60000 x 60000 pixels is stored, but never decoded.
    r = answer(m_project, m_session, request("3", "bomb.png", {{"cont64", bombPng().toBase64()}}));
    QCOMPARE(r.value("error").toString(), QStringLiteral("-2"));
    QVERIFY(QFileInfo::exists(folder + "/bomb.png"));

    r = answer(m_project, m_session, request("4", "photo.png"));
    QCOMPARE(r.value("result").toString(), QStringLiteral("OK"));
    QVERIFY(!r.contains("error"));
    QVERIFY(!QFileInfo::exists(folder + "/photo.png") && !QFileInfo::exists(folder + "/~~photo.png"));
    // Without a preview: OK and the failed removal of the preview.
    r = answer(m_project, m_session, request("4", "notes.txt"));
    QCOMPARE(r.value("result").toString(), QStringLiteral("OK"));
    QVERIFY(r.contains("error"));
    QCOMPARE(answer(m_project, m_session, request("4", "notes.txt")).value("error").toString(), QStringLiteral("-1"));
}

// Names that would leave the record's folder act as missing files and
// create nothing; another project's name is not answered at all.
void tst_attachments::refusedNames_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QString>("error");
    QTest::newRow("upload ..") << request("3", "../../../escape.txt", {{"cont64", "eA=="}}) << "-3";
    QTest::newRow("upload absolute") << request("3", "/tmp/escape.txt", {{"cont64", "eA=="}}) << "-3";
    QTest::newRow("upload backslash") << request("3", "..\\escape.txt", {{"cont64", "eA=="}}) << "-3";
    QTest::newRow("upload over a preview") << request("3", "~~x.png", {{"cont64", "eA=="}}) << "-3";
    QTest::newRow("download ..") << request("1", "../../../Kivo6_1.kdb", {{"th", "0"}}) << "-1";
    QTest::newRow("download through a link") << request("1", "link.txt", {{"th", "0"}}) << "-1";
    QTest::newRow("upload through a link") << request("3", "link.txt", {{"cont64", "eA=="}}) << "-3";
    QTest::newRow("delete ..") << request("4", "../../../Kivo6_1.kst") << "-1";
    QTest::newRow("exists ..") << request("2", "../Kivo6_1.kdb:../../Kivo6_1.ini") << "";
    QTest::newRow("another project") << request("1", "x", {{"th", "0"}}, "Open") << "none";
    QTest::newRow("not JSON") << "{code" << "none";
    QTest::newRow("member missing") << "{\"code\":\"1\",\"db\":\"Demo\"}" << "none";
}

void tst_attachments::refusedNames()
{
    QFETCH(QString, payload);
    QFETCH(QString, error);
    const QStringList before = QDir(m_project.appPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QList<EngineProject::Reply> replies = m_project.exchange(m_session, 46, payload);
    if (error == QLatin1String("none")) {
        QCOMPARE(replies.size(), 0);
    } else {
        QCOMPARE(replies.size(), 1);
        const QJsonObject r = QJsonDocument::fromJson(replies.first().text.toUtf8()).object();
        if (error.isEmpty())
            QCOMPARE(r.value("exist").toString(), QString());
        else
            QCOMPARE(r.value("error").toString(), error);
    }
    QVERIFY(!QFileInfo::exists("/tmp/escape.txt"));
    QVERIFY(QFileInfo::exists(m_project.projectPath() + "/Kivo6_1.kst"));
    QFile outside(m_project.appPath() + "/outside.txt");
    QVERIFY(outside.open(QIODevice::ReadOnly));
    QCOMPARE(outside.readAll(), QByteArray("outside"));
    QCOMPARE(QDir(m_project.appPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

void tst_attachments::resources()
{
    const QString folder = m_project.projectPath() + "/_resource";
    QDir().mkpath(folder);
    const QByteArray picture = png(120, 60);
    for (const auto &file : {qMakePair(QStringLiteral("logo.png"), picture), qMakePair(QStringLiteral("doc.pdf"), QByteArray("%PDF-1.4 tiny")),
                             qMakePair(QStringLiteral("big.png"), bombPng())}) {
        QFile f(folder + "/" + file.first);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file.second);
    }
    QList<EngineProject::Reply> r = m_project.awaitReply(m_session, 12, "logo.png");
    QCOMPARE(r.size(), 1);
    QCOMPARE(QImage::fromData(r.first().bytes).size(), QSize(48, 48));
    r = m_project.exchange(m_session, 44, "logo.png");
    QCOMPARE(r.size(), 1);
    QCOMPARE(r.first().bytes, picture);
    r = m_project.awaitReply(m_session, 12, "doc.pdf");
    QCOMPARE(r.first().text, QStringLiteral("%PDF-1.4 tiny"));
    // A picture too large to decode comes whole instead of as a thumbnail.
    r = m_project.awaitReply(m_session, 12, "big.png");
    QCOMPARE(r.first().bytes, bombPng());
    QCOMPARE(m_project.exchange(m_session, 44, "../Kivo6_1.kst").size(), 0);
    QCOMPARE(m_project.exchange(m_session, 44, "missing.png").size(), 0);
}

// The file server and code 46 store, replace and delete the same record's
// files: neither leaves the other's preview stale or orphaned.
void tst_attachments::bothRoadsShareOnePreviewSet()
{
    FileThread server(m_project.appPath() + "/Project");
    const quint16 port = server.port();
    QVERIFY(port != 0);
    const QString folder = m_project.projectPath() + "/_files/3/7";
    const auto viaServer = [](const QString &code, const QString &fn, const QByteArray &bytes = QByteArray()) {
        QJsonObject o{{"code", code}, {"db", "Demo"}, {"objId", "3"}, {"rid", "7"}, {"fn", fn}, {"th", "0"}};
        if (!bytes.isEmpty())
            o.insert("cont64", QString::fromLatin1(bytes.toBase64()));
        return o;
    };

    // Code 46 stores a wide picture, the file server a tall one over it.
    QVERIFY(!answer(m_project, m_session, request("3", "pic.png", {{"cont64", png(300, 200).toBase64()}})).contains("error"));
    QTRY_COMPARE_WITH_TIMEOUT(QImage(folder + "/~~pic.png").size(), QSize(94, 62), TestWaits::answerMs);
    QVERIFY(!fileServer(port, viaServer("3", "pic.png", png(200, 300))).contains("error"));
    QTRY_COMPARE_WITH_TIMEOUT(QImage(folder + "/pic.png~~").size(), QSize(62, 94), TestWaits::answerMs);
    QJsonObject r = answer(m_project, m_session, request("1", "pic.png", {{"th", "1"}}));
    QCOMPARE(QImage::fromData(QByteArray::fromBase64(r.value("cont64").toString().toLatin1())).size(), QSize(62, 94));

    // And back: code 46 over the file server's, then the file server's preview.
    QVERIFY(!answer(m_project, m_session, request("3", "pic.png", {{"cont64", png(300, 100).toBase64()}})).contains("error"));
    QJsonObject th = viaServer("1", "pic.png");
    th.insert("th", "1");
    r = fileServer(port, th);
    QCOMPARE(QImage::fromData(QByteArray::fromBase64(r.value("cont64").toString().toLatin1())).size(), QSize(94, 31));

    // A delete by either road takes every preview with the file.
    QCOMPARE(fileServer(port, viaServer("4", "pic.png")).value("result").toString(), QStringLiteral("OK"));
    QVERIFY(!QFileInfo::exists(folder + "/pic.png"));
    QVERIFY(!QFileInfo::exists(folder + "/pic.png~~"));
    QVERIFY(!QFileInfo::exists(folder + "/~~pic.png"));
    QVERIFY(!fileServer(port, viaServer("3", "two.png", png(50, 40))).contains("error"));
    QVERIFY(!answer(m_project, m_session, request("1", "two.png", {{"th", "1"}})).contains("error"));
    QCOMPARE(answer(m_project, m_session, request("4", "two.png")).value("result").toString(), QStringLiteral("OK"));
    QVERIFY(!QFileInfo::exists(folder + "/two.png"));
    QVERIFY(!QFileInfo::exists(folder + "/two.png~~"));
    QVERIFY(!QFileInfo::exists(folder + "/~~two.png"));
}

// A preview decoded while the file was replaced or deleted by the other
// road is not written: no preview outlives its file or shows an older one.
void tst_attachments::previewOfAChangedFileIsDropped_data()
{
    QTest::addColumn<int>("road");
    QTest::addColumn<QString>("meanwhile");
    for (const int road : {int(RecordAttachment::FileServerRoad), int(RecordAttachment::RequestRoad)}) {
        const QByteArray name = road == RecordAttachment::FileServerRoad ? "file server" : "code 46";
        for (const char *meanwhile : {"deleted by the file server", "deleted by code 46", "replaced"})
            QTest::newRow(name + ", " + meanwhile) << road << QString::fromLatin1(meanwhile);
    }
}

void tst_attachments::previewOfAChangedFileIsDropped()
{
    QFETCH(int, road);
    QFETCH(QString, meanwhile);
    const auto r = RecordAttachment::Road(road);
    QTemporaryDir files;
    QVERIFY(files.isValid());
    RecordAttachment attachment(files.path(), 3, 9, QStringLiteral("p.png"));
    QVERIFY(QDir().mkpath(attachment.recordFolder()));
    QVERIFY(attachment.writeFile(png(300, 200)));

    const RecordAttachment::PendingPreview pending = attachment.preparePreview(r);
    QVERIFY(!pending.bytes.isEmpty());
    if (meanwhile == QLatin1String("replaced"))
        QVERIFY(attachment.writeFile(png(100, 300)));
    else
        QVERIFY(attachment.remove(meanwhile.endsWith(QLatin1String("file server")) ? RecordAttachment::FileServerRoad
                                                                                 : RecordAttachment::RequestRoad)
                    .removedAny);
    QCOMPARE(attachment.commitPreview(pending), RecordAttachment::FileChanged);
    QVERIFY(!QFileInfo::exists(attachment.previewPath(r)));

    // Made again from the file there now, the preview is that file's.
    if (meanwhile == QLatin1String("replaced")) {
        QVERIFY(attachment.ensurePreview(r));
        QCOMPARE(QImage(attachment.previewPath(r)).size(), QSize(31, 94));
    } else {
        QVERIFY(!attachment.ensurePreview(r));
        QVERIFY(!QFileInfo::exists(attachment.previewPath(r)));
    }
}

// Preview names planted as links to a file outside the project: code 46
// deletes the file and the links as the file server does, and the outside
// file stays.
void tst_attachments::deleteWithPlantedPreviewLinks()
{
    const QString outside = m_project.appPath() + "/outside.txt";
    const QString folder = m_project.projectPath() + "/_files/3/8";
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + "/doc.txt");
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("doc") == 3);
    file.close();
    for (const QString &name : {QStringLiteral("doc.txt~~"), QStringLiteral("~~doc.txt")})
        QVERIFY(QFile::link(outside, folder + "/" + name));
    QJsonObject r = answer(m_project, m_session,
                           QString::fromUtf8(QJsonDocument(QJsonObject{{"code", "4"}, {"db", "Demo"}, {"objId", "3"},
                                                                       {"rid", "8"}, {"fn", "doc.txt"}})
                                                 .toJson(QJsonDocument::Compact)));
    QCOMPARE(r.value("result").toString(), QStringLiteral("OK"));
    QVERIFY2(!r.contains("error"), qPrintable(QJsonDocument(r).toJson()));
    QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    QFile kept(outside);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("outside"));
}

// Every road that decodes a picture (previews of both roads, the code-12
// thumbnail) decodes only what it measured: a picture whose header hides its
// real size costs no more memory than a small one and is stored (or sent)
// whole. Ordinary pictures of the measurable formats still get previews.
void tst_attachments::picturesBounded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("preview");
    QImage small(120, 60, QImage::Format_RGB32);
    small.fill(Qt::darkGreen);
    // 10 000 x 10 000 pixels: twice the bound, 400 MB once decoded.
    const QByteArray hugePng = CraftedPictures::zeroPng(10000);
    QTest::newRow("png") << "a.png" << imageBytes(small, "PNG") << true;
    QTest::newRow("jpeg") << "a.jpg" << imageBytes(small, "JPEG") << true;
    QTest::newRow("bmp") << "a.bmp" << imageBytes(small, "BMP") << true;
    QTest::newRow("top-down bmp") << "t.bmp" << CraftedPictures::topDownBmp(200, 150) << true;
    QTest::newRow("ppm") << "a.ppm" << imageBytes(small, "PPM") << true;
    QTest::newRow("ico of a bitmap") << "a.ico" << imageBytes(small, "ICO") << true;
    QTest::newRow("cur of a png") << "a.cur" << CraftedPictures::iconHolding(imageBytes(small, "PNG"), 2) << true;
    QTest::newRow("gif") << "a.gif" << gifPicture(300, 200) << true;
    QTest::newRow("xpm") << "a.xpm" << imageBytes(small, "XPM") << true;
    QTest::newRow("xbm") << "a.xbm" << imageBytes(small, "XBM") << true;
    // Large pictures whose decoding at the preview's size stays small.
    QTest::newRow("baseline jpeg 7000 x 7140") << "l.jpg" << CraftedPictures::jpegClaiming(7000, 7140, false, false, true) << true;
    QTest::newRow("progressive jpeg 2000 x 2000") << "l2.jpg" << CraftedPictures::jpegClaiming(2000, 2000, false, true, false) << true;
    QTest::newRow("jpeg whose frame says 20000 x 20000") << "s.jpg" << CraftedPictures::jpegClaiming(20000, 20000, false, false, false) << true;
    // What decoding would allocate is past the bound, whatever the pixels.
    QTest::newRow("png bomb") << "b.png" << hugePng << false;
    QTest::newRow("16-bit rgba png 7000 x 7140") << "p16.png" << CraftedPictures::zeroPng(7000, 7140, 16, 6) << false;
    QTest::newRow("png whose ihdr lies") << "lie.png" << pngClaiming(7000, 7140) << false;
    QTest::newRow("progressive cmyk jpeg 7000 x 7140") << "pc.jpg" << CraftedPictures::jpegClaiming(7000, 7140, true, true, true) << false;
    QTest::newRow("progressive 4:4:4 jpeg 7000 x 7140") << "p4.jpg" << CraftedPictures::jpegClaiming(7000, 7140, false, true, true) << false;
    QTest::newRow("jpeg bomb") << "b.jpg" << jpegClaiming(60000, 60000) << false;
    QTest::newRow("bmp bomb") << "b.bmp" << bmpClaiming(30000, 30000) << false;
    QTest::newRow("ico holding a huge png") << "b.ico" << CraftedPictures::iconHolding(hugePng, 1) << false;
    QTest::newRow("cur holding a huge png") << "b.cur" << CraftedPictures::iconHolding(hugePng, 2) << false;
    QTest::newRow("ico named png") << "c.png" << CraftedPictures::iconHolding(hugePng, 1) << false;
    QTest::newRow("gif on a huge screen") << "b.gif" << gifOnScreen(10000, 10000) << false;
    QTest::newRow("xbm of 30000 x 30000 named png") << "x.png" << xbmText(30000, 30000) << false;
}

void tst_attachments::picturesBounded()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, preview);
    QVERIFY(bytes.size() < fileServerFrame::maxUploadSize);
    FileThread server(m_project.appPath() + "/Project");
    const quint16 port = server.port();
    QVERIFY(port != 0);
    const QString folder = m_project.projectPath() + "/_files/3/7";
    const QString resources = m_project.projectPath() + "/_resource";
    QVERIFY(QDir().mkpath(resources));
    {
        QFile f(resources + "/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    QJsonObject viaServer{{"code", "3"}, {"db", "Demo"}, {"objId", "3"}, {"rid", "7"}, {"fn", name},
                          {"cont64", QString::fromLatin1(bytes.toBase64())}};

    resetPeak();
    const qint64 before = peakKib();
    QVERIFY(before > 0);
    // Every road first, the memory they took next, then what they answered.
    const QJsonObject stored = answer(m_project, m_session, request("3", name, {{"cont64", bytes.toBase64()}}));
    // The preview follows the reply: made, or the upload answered "-2".
    const bool makesPreview = preview && !name.endsWith(QLatin1String(".gif"));
    if (makesPreview)
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + "/~~" + name), TestWaits::answerMs);
    const bool requestPreview = QFileInfo::exists(folder + "/~~" + name);
    const QJsonObject requestThumb = answer(m_project, m_session, request("1", name, {{"th", "1"}}));
    const QJsonObject serverStored = fileServer(port, viaServer);
    QJsonObject th{{"code", "1"}, {"db", "Demo"}, {"objId", "3"}, {"rid", "7"}, {"fn", name}, {"th", "1"}};
    const QJsonObject serverThumb = fileServer(port, th);
    const QList<EngineProject::Reply> thumb = m_project.awaitReply(m_session, 12, name);
    const qint64 grown = peakKib() - before;
    qInfo("%s: peak resident memory grew by %lld KiB", qPrintable(name), grown);
    QVERIFY2(grown < 100 * 1024, qPrintable(QString::number(grown)));

    QCOMPARE(stored.value("code").toString(), QStringLiteral("3"));
    QVERIFY(QFileInfo::exists(folder + "/" + name));
    // An upload makes no preview of a GIF; asking for one makes it.
    QCOMPARE(requestPreview, makesPreview);
    // What the header rules out is answered "-2" with the upload.
    QCOMPARE(stored.value("error").toString(), QString(!preview && !name.endsWith(QLatin1String(".gif")) ? "-2" : ""));
    QCOMPARE(requestThumb.contains("cont64"), preview);
    QVERIFY(!serverStored.isEmpty());
    QVERIFY(serverStored.value("error").toString() != QLatin1String("-3"));
    QCOMPARE(serverThumb.contains("cont64"), preview);
    QCOMPARE(QFileInfo::exists(folder + "/" + name + "~~"), preview);
    // Code 12: the resource's thumbnail, or the file whole.
    QCOMPARE(thumb.size(), 1);
    if (preview)
        QCOMPARE(QImage::fromData(thumb.first().bytes).size(), QSize(48, 48));
    // The preview has the picture's proportions, its longer side 94 pixels at most.
    if (preview) {
        const QImage shown = QImage::fromData(
            QByteArray::fromBase64(serverThumb.value("cont64").toString().toLatin1()));
        QVERIFY(!shown.isNull());
        QVERIFY(qMax(shown.width(), shown.height()) <= RecordAttachment::previewSide);
    }
    else
        QCOMPARE(thumb.first().bytes, bytes);
}

// A decode that outlasts its time is given up, its child ended; within the
// limits the same picture is decoded.
void tst_attachments::decodeEndsAtItsTime()
{
    QVERIFY2(!PictureDecoder::helperPath().isEmpty(), "the helper is built beside the programs");
    // 99 scans over 500 000 blocks: more than a second of a processor's work.
    const QByteArray slow = CraftedPictures::manyScanJpeg(5696, 99);
    const QSize side(RecordAttachment::previewSide, RecordAttachment::previewSide);
    QVERIFY(PictureDecoder::measure(slow, side).fits());
    const auto restore = qScopeGuard(
        [] { PictureDecoder::setDecodeLimits(PictureDecoder::maxDecodeCpuSeconds, PictureDecoder::maxDecodeMs); });
    PictureDecoder::setDecodeLimits(PictureDecoder::maxDecodeCpuSeconds, 100);
    QString why;
    QVERIFY(PictureDecoder::decode(slow, side, Qt::KeepAspectRatio, &why).isNull());
    QVERIFY2(why.contains(QLatin1String("within 100 ms")), qPrintable(why));
    PictureDecoder::setDecodeLimits(PictureDecoder::maxDecodeCpuSeconds, PictureDecoder::maxDecodeMs);
    const QImage decoded = PictureDecoder::decode(slow, side, Qt::KeepAspectRatio, &why);
    QVERIFY2(decoded.size() == side, qPrintable(why));
}

// The decode queue: a client with many decodes holds one thread, the file
// server's addresses one between them, and another client's decode runs
// beside them at once.
void tst_attachments::decodesTakeTurns()
{
    PictureQueue &queue = PictureQueue::instance();
    QSemaphore gate;
    std::atomic<int> anonymousStarted{0};
    std::atomic<int> otherDone{0};
    int delivered = 0;
    QObject context;
    const std::function<void(bool)> count = [&delivered](bool) { ++delivered; };
    for (const QString &address : {QStringLiteral("192.0.2.1"), QStringLiteral("192.0.2.2")}) {
        QVERIFY(queue.post<bool>(PictureQueue::Anonymous, address, &context, [&] {
            ++anonymousStarted;
            gate.acquire();
            return true;
        }, count));
    }
    for (int i = 0; i < 4; ++i) {
        QVERIFY(queue.post<bool>(PictureQueue::LoggedIn, QStringLiteral("busy client"), &context, [&] {
            gate.acquire();
            return true;
        }, count));
    }
    QVERIFY(queue.post<bool>(PictureQueue::LoggedIn, QStringLiteral("other client"), &context, [&] {
        ++otherDone;
        return true;
    }, count));
    QTRY_COMPARE_WITH_TIMEOUT(anonymousStarted.load(), 1, TestWaits::answerMs);
    QTRY_COMPARE_WITH_TIMEOUT(otherDone.load(), 1, TestWaits::answerMs);
    QCOMPARE(anonymousStarted.load(), 1);
    gate.release(6);
    QTRY_COMPARE_WITH_TIMEOUT(delivered, 7, TestWaits::answerMs);
    QCOMPARE(anonymousStarted.load(), 2);
    QCOMPARE(queue.waiting(), 0);
}

QTEST_MAIN(tst_attachments)
#include "tst_attachments.moc"
