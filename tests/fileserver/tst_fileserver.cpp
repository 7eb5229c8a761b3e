// The attachment file server over real loopback connections, on a temporary
// projects folder.
#include "FileThread.h"
#include "HostProcess.h"
#include "Logger.h"
#include "ProcessWait.h"
#include "RawPeer.h"
#include "ServingHarness.h"
#include "Settings.h"
#include "fileServerFrame.h"
#include "usefulFunctions.h"

#include <QBuffer>
#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using Request = QMap<QString, QString>;

// A request is a flat JSON object whose values are all strings, numbers such as code and rid
// included; it goes out compact inside one frame.
QByteArray frameOf(const Request &request)
{
    QJsonObject object;
    for (auto it = request.cbegin(); it != request.cend(); ++it)
        object.insert(it.key(), it.value());
    return fileServerFrame::write(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A real PNG of width x height black RGB pixels, built row by row so that the
// test never holds the picture: 20 000 x 20 000 is about 1.2 MB on disk and
// 1.6 GB once decoded.
QByteArray blackPng(quint32 width, quint32 height)
{
    // Builds one PNG chunk: a big-endian length that counts the data alone, the four type letters,
    // the data, and a CRC taken over type and data but not over the length. An empty chunk such as
    // IEND therefore announces 0 and still carries a CRC.
    const auto chunk = [](const char *type, const QByteArray &data) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        const QByteArray body = QByteArray(type, 4) + data;
        out += body;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))),
                              crc.data());
        return out + crc;
    };
    // Width and height fill bytes 0 to 7; the bytes left at zero after the colour type select the
    // standard compression and filter methods and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;   // bits per sample
    header[9] = 2;   // RGB
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    // A row is one filter byte, zero for no filter, and three bytes per pixel: 60 001 bytes for a
    // width of 20 000. The same row is fed in for each line, so memory stays at this row, the 64
    // KiB buffer and the compressed result.
    const QByteArray row(int(1 + 3 * width), '\0');
    QByteArray compressed;
    QByteArray buffer(64 * 1024, '\0');
    for (quint32 y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        z.avail_in = uInt(row.size());
        // Only the last row passes Z_FINISH, which makes zlib write out what it still holds and
        // end the stream, so height must be at least 1.
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer means that zlib may have more to give, so it is called again until
        // it leaves room in the buffer; by then the row has been taken in completely.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            compressed.append(buffer.constData(), buffer.size() - int(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed)
        + chunk("IEND", QByteArray());
}

// The files and folders under a folder, for "nothing was created" checks.
QStringList tree(const QString &root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    entries.sort();
    return entries;
}

// A blocking client for one connection. It needs no event loop: each wait drives the socket
// itself, and bytes that were read but not yet used stay in m_buffer for the next reply() or
// quiet(). Call connected() before the first send, since the constructor only starts the
// connection.
class Client
{
public:
    explicit Client(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() { return m_socket.waitForConnected(TestWaits::sessionOpenMs); }
    QTcpSocket &socket() { return m_socket; }

    // The flush hands the bytes to the system at once as far as it takes them; without an event
    // loop they would otherwise wait for the next blocking call. What does not fit stays queued,
    // so a large upload needs waitForBytesWritten as well.
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        m_socket.flush();
    }

    // The next reply frame; an empty object when none came within the time.
    QJsonObject reply(int timeoutMs = TestWaits::answerMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            // The buffer is tried before the socket, because one read may have brought two replies
            // and the second would otherwise be waited for in vain.
            const fileServerFrame::Read r = fileServerFrame::read(m_buffer);
            if (r.status == fileServerFrame::Ok) {
                m_buffer.remove(0, r.consumed);
                return QJsonDocument::fromJson(r.json).object();
            }
            // The limit covers the whole reply, so one that trickles in gets only the time that is
            // left, not a fresh wait for each piece.
            const int left = timeoutMs - int(timer.elapsed());
            // A failed wait is not yet the end: after a close or time-out, bytes may still lie
            // unread in the socket, and they are taken before giving up. A frame status other than
            // Ok just leads to another read here.
            if (left <= 0 || (!m_socket.waitForReadyRead(left) && m_socket.bytesAvailable() == 0))
                return QJsonObject();
            m_buffer += m_socket.readAll();
        }
    }

    QJsonObject request(const Request &request)
    {
        send(frameOf(request));
        return reply();
    }

    // True when nothing more arrives within the time.
    bool quiet(int ms)
    {
        // Bytes left over from an earlier read count as well, and whatever arrives stays buffered
        // for reply(). A closed connection is quiet too, so a test that needs it alive has to send
        // another request afterwards.
        m_socket.waitForReadyRead(ms);
        m_buffer += m_socket.readAll();
        return m_buffer.isEmpty();
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// The first frame a raw peer reads, or an empty object at the end of the
// stream, a reset or the time-out.
QJsonObject firstFrame(RawPeer &peer, int timeoutMs = TestWaits::answerMs)
{
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const fileServerFrame::Read r = fileServerFrame::read(buffer);
        if (r.status == fileServerFrame::Ok)
            return QJsonDocument::fromJson(r.json).object();
        const int left = timeoutMs - int(timer.elapsed());
        const QByteArray more = left > 0 ? peer.read(left) : QByteArray();
        if (more.isEmpty())
            return QJsonObject();
        buffer += more;
    }
}
} // namespace

// Most tests talk to one FileThread shared through m_port and keep their files apart by attachment
// name or record id, because there is no clean-up step between them. Tests that need a fresh tree,
// a full disk, other limits or a separate process start a server of their own. Qt runs the slots
// in the order of declaration, between initTestCase and cleanupTestCase.
class tst_FileServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void pngUploadAndDownload();
    void previewMadeOnDemand();
    void previewHoldsNoOtherClient();
    void uploadReplacesLongerFile();
    void gifHasNoPreview();
    void downloadMissingAnsweredOnce();
    void exists();
    void deleteWithoutPreview();
    void deleteMissingRecord();
    void refusedNames_data();
    void refusedNames();
    void frameByteByByte();
    void twoFramesTogether();
    void twoClients();
    void badRequestsGetNoReply();
    void badFramesCloseOnlyThatConnection_data();
    void badFramesCloseOnlyThatConnection();
    void kivoClientUploadDownload();
    void symlinkedFoldersStayClosed_data();
    void symlinkedFoldersStayClosed();
    void plantedPreviewLinkOnDelete();
    void hugePictureOnRealHost();
    void fullDiskKeepsOldFile();
    void refusedPeersGoneLeaveRoomToSayNo();

private:
    QString project() const { return m_root->path() + QStringLiteral("/Proj"); }
    Request upload(const QString &fn, const QByteArray &content, const QString &rid = QStringLiteral("7"));
    Request download(const QString &fn, bool preview);

    std::unique_ptr<usefulFunctions> m_helpers;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<FileThread> m_server;
    quint16 m_port = 0;
};

void tst_FileServer::initTestCase()
{
    m_helpers.reset(new usefulFunctions);
    m_root.reset(new QTemporaryDir);
    QVERIFY(m_root->isValid());
    // The text logs go beside the projects folder, not into the build tree.
    Settings::setDirectory(m_root->path());
    // The folder name Proj is what requests pass as db. Other stands beside it as a real folder
    // that names with .. could reach, so a path that climbs out would find something.
    QVERIFY(QDir().mkpath(project()));
    QVERIFY(QDir().mkpath(m_root->path() + QStringLiteral("/Other")));
    m_server.reset(new FileThread(m_root->path()));
    m_port = m_server->port();
    QVERIFY(m_port != 0);
}

void tst_FileServer::cleanupTestCase()
{
    m_server.reset();   // quits the server's thread and waits for it
    m_root.reset();
    m_helpers.reset();
}

Request tst_FileServer::upload(const QString &fn, const QByteArray &content, const QString &rid)
{
    return {{"code", "3"}, {"db", "Proj"}, {"objId", "5"}, {"rid", rid}, {"fn", fn},
            {"cont64", QString::fromLatin1(content.toBase64())}};
}

Request tst_FileServer::download(const QString &fn, bool preview)
{
    return {{"code", "1"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "7"}, {"fn", fn},
            {"th", preview ? "1" : "0"}};
}

void tst_FileServer::pngUploadAndDownload()
{
    Client client(m_port);
    QVERIFY(client.connected());
    const QByteArray png = pngBytes(300, 200);

    const QJsonObject stored = client.request(upload(QStringLiteral("photo.PNG"), png));
    // A stored upload is answered with code 1, although the request carried code 3; fn, objId and
    // rid come back as sent, with the letter case of PNG kept.
    QCOMPARE(stored.value("code").toString(), QStringLiteral("1"));
    QCOMPARE(stored.value("fn").toString(), QStringLiteral("photo.PNG"));
    QCOMPARE(stored.value("objId").toString(), QStringLiteral("5"));
    QCOMPARE(stored.value("rid").toString(), QStringLiteral("7"));
    QVERIFY(!stored.contains("error"));

    const QString file = project() + QStringLiteral("/_files/5/7/photo.PNG");
    QFile onDisk(file);
    QVERIFY(onDisk.open(QIODevice::ReadOnly));
    QCOMPARE(onDisk.readAll(), png);
    // The preview follows the reply.
    QTRY_COMPARE_WITH_TIMEOUT(QImageReader(file + QStringLiteral("~~")).size(), QSize(94, 62), TestWaits::answerMs);
    // The preview fits into 94 x 94 with the proportions kept: 300 x 200 becomes 94 wide and 200 *
    // 94 / 300 = 62.67, cut to 62, high. Its name ends in ~~, so the format has to be recognised
    // from the content.
    QCOMPARE(QImageReader(file + QStringLiteral("~~")).format(), QByteArray("png"));

    const QJsonObject whole = client.request(download(QStringLiteral("photo.PNG"), false));
    QCOMPARE(whole.value("fn").toString(), QStringLiteral("photo.PNG"));
    QCOMPARE(QByteArray::fromBase64(whole.value("cont64").toString().toLatin1()), png);

    const QJsonObject preview = client.request(download(QStringLiteral("photo.PNG"), true));
    QCOMPARE(preview.value("fn").toString(), QStringLiteral("photo.PNG~~"));
    const QImage small = QImage::fromData(QByteArray::fromBase64(preview.value("cont64").toString().toLatin1()));
    QCOMPARE(qMax(small.width(), small.height()), 94);

    // A smaller picture uploaded over it replaces the old preview too.
    const QByteArray tiny = pngBytes(40, 20);
    // Both sides are below 94, so the preview keeps 40 x 20 and is not enlarged. The comparison is
    // retried because the old 94 x 62 preview may still be there when the reply comes.
    QVERIFY(!client.request(upload(QStringLiteral("photo.PNG"), tiny)).contains("error"));
    QTRY_COMPARE_WITH_TIMEOUT(QImageReader(file + QStringLiteral("~~")).size(), QSize(40, 20), TestWaits::answerMs);
}

void tst_FileServer::previewMadeOnDemand()
{
    const QString folder = project() + QStringLiteral("/_files/5/7");
    QVERIFY(QDir().mkpath(folder));
    // The picture is put on disk directly, without an upload, so that no preview exists yet and
    // the request has to make it. From 200 x 500 the height is the side that becomes 94.
    QFile big(folder + QStringLiteral("/big.png"));
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(pngBytes(200, 500));
    big.close();

    Client client(m_port);
    QVERIFY(client.connected());
    const QJsonObject preview = client.request(download(QStringLiteral("big.png"), true));
    QVERIFY(!preview.contains("error"));
    const QImage small = QImage::fromData(QByteArray::fromBase64(preview.value("cont64").toString().toLatin1()));
    QCOMPARE(small.height(), 94);
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/big.png~~")));
}

// A preview is made beside the file server's thread: while the picture is
// still being read (a pipe whose writer has not yet come) another client's
// request is answered, and the preview follows once the picture is whole.
void tst_FileServer::previewHoldsNoOtherClient()
{
    const QString folder = project() + QStringLiteral("/_files/5/31");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray pipe = QFile::encodeName(folder + QStringLiteral("/pipe.png"));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // Whatever happens, the reader of the pipe is let go.
    const auto release = qScopeGuard([&] {
        // A non-blocking open for writing fails at once when nobody reads the pipe, so the guard
        // cannot hang; when a reader waits, the open and close give it an end of file.
        const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });

    Client waiting(m_port);
    Client other(m_port);
    QVERIFY(waiting.connected() && other.connected());
    waiting.send(frameOf({{"code", "1"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "31"}, {"fn", "pipe.png"}, {"th", "1"}}));
    // The exists request goes out after the preview's; its answer comes while
    // the preview's reader still waits for the pipe's writer.
    const QJsonObject exists = other.request({{"code", "2"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "31"},
                                              {"fn", "5/31/pipe.png:5/31/none.png"}});
    QCOMPARE(exists.value("exist").toString(), QStringLiteral("5/31/pipe.png"));
    QVERIFY(waiting.quiet(0));

    // This open blocks until the preview's reader has the pipe open, so the write cannot come too
    // early. The close after the write is what tells the reader that the picture is whole.
    const int fd = ::open(pipe.constData(), O_WRONLY);
    QVERIFY(fd >= 0);
    const QByteArray png = pngBytes(300, 200);
    QCOMPARE(::write(fd, png.constData(), size_t(png.size())), ssize_t(png.size()));
    ::close(fd);
    const QJsonObject preview = waiting.reply();
    QVERIFY2(!preview.contains("error"), qPrintable(QJsonDocument(preview).toJson()));
    QCOMPARE(QImage::fromData(QByteArray::fromBase64(preview.value("cont64").toString().toLatin1())).size(), QSize(94, 62));
}

void tst_FileServer::uploadReplacesLongerFile()
{
    Client client(m_port);
    QVERIFY(client.connected());
    QVERIFY(!client.request(upload(QStringLiteral("notes.txt"), QByteArray(5000, 'a'))).contains("error"));
    // Writing five bytes over 5000 without cutting the file would leave 4995 old ones behind,
    // which the comparison of the whole content would show.
    QVERIFY(!client.request(upload(QStringLiteral("notes.txt"), "short")).contains("error"));
    QFile file(project() + QStringLiteral("/_files/5/7/notes.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("short"));
    QVERIFY(!QFileInfo::exists(file.fileName() + QStringLiteral("~~")));
}

void tst_FileServer::gifHasNoPreview()
{
    Client client(m_port);
    QVERIFY(client.connected());
    const QJsonObject reply = client.request(upload(QStringLiteral("anim.gif"), "GIF89a..."));
    // An absent answer is an empty object and contains no error either, so it has to be ruled out
    // first.
    QVERIFY(!reply.isEmpty());
    QVERIFY(!reply.contains("error"));
    QVERIFY(!QFileInfo::exists(project() + QStringLiteral("/_files/5/7/anim.gif~~")));
}

void tst_FileServer::downloadMissingAnsweredOnce()
{
    Client client(m_port);
    QVERIFY(client.connected());
    for (bool preview : {false, true}) {
        const QJsonObject reply = client.request(download(QStringLiteral("missing.png"), preview));
        QCOMPARE(reply.value("error").toString(), QStringLiteral("-1"));
        // Waits for a second answer to the same request, which would otherwise be taken for the
        // reply to the next one.
        QVERIFY(client.quiet(150));
    }
}

void tst_FileServer::exists()
{
    Client client(m_port);
    QVERIFY(client.connected());
    QVERIFY(!client.request(upload(QStringLiteral("a.txt"), "a")).contains("error"));
    // The names are a list separated by colons and relative to _files. The empty entry is skipped,
    // backslashes count as separators, and paths with .. are left out even when they lead to
    // something real: 5/../../../Other climbs from _files/5 past _files and Proj to the folder
    // Other. What remains keeps its order and spelling.
    const QJsonObject reply = client.request(
        {{"code", "2"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "7"},
         {"fn", "5/7/a.txt:5/7/none.txt::5\\7\\a.txt:../Proj/_files/5/7/a.txt:5/../../../Other"}});
    QCOMPARE(reply.value("code").toString(), QStringLiteral("2"));
    QCOMPARE(reply.value("exist").toString(), QStringLiteral("5/7/a.txt:5\\7\\a.txt"));
}

void tst_FileServer::deleteWithoutPreview()
{
    Client client(m_port);
    QVERIFY(client.connected());
    QVERIFY(!client.request(upload(QStringLiteral("gone.txt"), "x")).contains("error"));
    const QString file = project() + QStringLiteral("/_files/5/7/gone.txt");
    QFile::setPermissions(file, QFileDevice::ReadOwner);   // read-only files go too
    const QJsonObject reply =
        client.request({{"code", "4"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "7"}, {"fn", "gone.txt"}});
    QCOMPARE(reply.value("code").toString(), QStringLiteral("4"));
    QCOMPARE(reply.value("result").toString(), QStringLiteral("OK"));
    QVERIFY(!reply.value("error").toString().isEmpty());   // the preview that never was
    QVERIFY(!QFileInfo::exists(file));
}

void tst_FileServer::deleteMissingRecord()
{
    Client client(m_port);
    QVERIFY(client.connected());
    const QJsonObject reply =
        client.request({{"code", "4"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "999"}, {"fn", "a.txt"}});
    QCOMPARE(reply.value("error").toString(), QStringLiteral("-1"));
    QVERIFY(!reply.contains("result"));
    QVERIFY(!QFileInfo::exists(project() + QStringLiteral("/_files/5/999")));
}

void tst_FileServer::refusedNames_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("db");
    QTest::addColumn<QString>("fn");
    QTest::addColumn<QString>("error");

    const QList<QPair<QString, QString>> codes = {{"1", "-1"}, {"3", "-3"}, {"4", "-1"}};
    // Eight pairs have a bad project with a plain file name, then nine have the real project with
    // a bad file name, so each row is refused for one reason. With three codes that makes 51 rows.
    const QList<QPair<QString, QString>> names = {
        {"..", "x.png"}, {".", "x.png"}, {"", "x.png"}, {"NoSuchProject", "x.png"},
        {"Proj/../Other", "x.png"}, {"../Proj", "x.png"}, {"/tmp", "x.png"}, {"Proj\\..\\Other", "x.png"},
        {"Proj", "../x.png"}, {"Proj", "../../../Other/x.png"}, {"Proj", "a/b.png"},
        {"Proj", "a\\b.png"}, {"Proj", ".."}, {"Proj", "."}, {"Proj", "/etc/passwd"},
        {"Proj", "C:x.png"}, {"Proj", ""}};
    for (const auto &code : codes) {
        for (const auto &name : names) {
            QTest::addRow("code %s db '%s' fn '%s'", qPrintable(code.first), qPrintable(name.first),
                          qPrintable(name.second))
                << code.first << name.first << name.second << code.second;
        }
    }
}

void tst_FileServer::refusedNames()
{
    QFETCH(QString, code);
    QFETCH(QString, db);
    QFETCH(QString, fn);
    QFETCH(QString, error);

    // A fresh project tree, so that a wrongly created folder would show.
    QTemporaryDir root;
    QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/Proj")));
    QVERIFY(QDir().mkpath(root.path() + QStringLiteral("/Other")));
    FileThread server(root.path());
    // Taken after the server has started, so that only what the request itself creates can make a
    // difference.
    const QStringList before = tree(root.path());

    Client client(server.port());
    QVERIFY(client.connected());
    // One request carries the fields of all three codes, th for the download and cont64 for the
    // upload, so the refusal cannot come from a missing field.
    const QJsonObject reply = client.request({{"code", code}, {"db", db}, {"objId", "5"}, {"rid", "7"},
                                              {"fn", fn}, {"th", "0"}, {"cont64", "eA=="}});
    QCOMPARE(reply.value("error").toString(), error);
    QCOMPARE(tree(root.path()), before);
    // The log file is the same for each row, so it is removed at the end; a line left by an
    // earlier row would otherwise satisfy the check.
    QFile log(Logger::textLogPath(FileThread::logName()));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains("refused"));
    log.remove();
}

void tst_FileServer::frameByteByByte()
{
    Client client(m_port);
    QVERIFY(client.connected());
    const QByteArray frame = frameOf(download(QStringLiteral("missing.png"), false));
    for (int i = 0; i < frame.size() - 1; ++i) {
        client.send(frame.mid(i, 1));
        // The server must stay silent on a partial frame. Only two places are checked, as each
        // check costs 100 ms: after ten bytes, and with just the last byte missing.
        if (i == 9 || i == frame.size() - 2)   // inside the length prefix, and one byte short
            QVERIFY(client.quiet(100));
    }
    client.send(frame.right(1));
    QCOMPARE(client.reply().value("error").toString(), QStringLiteral("-1"));
    QVERIFY(client.quiet(200));
}

void tst_FileServer::twoFramesTogether()
{
    Client client(m_port);
    QVERIFY(client.connected());
    client.send(frameOf(download(QStringLiteral("missing.png"), false))
                + frameOf({{"code", "2"}, {"db", "Proj"}, {"objId", "1"}, {"rid", "1"}, {"fn", "x"}}));
    // Both answers may have come in one read; the second is then served from the client's buffer.
    // The codes show that the answers keep the order of the requests.
    QCOMPARE(client.reply().value("code").toString(), QStringLiteral("1"));
    QCOMPARE(client.reply().value("code").toString(), QStringLiteral("2"));
}

void tst_FileServer::twoClients()
{
    Client first(m_port);
    Client second(m_port);
    QVERIFY(first.connected());
    QVERIFY(second.connected());
    const QByteArray a = frameOf(upload(QStringLiteral("one.txt"), "1", QStringLiteral("31")));
    const QByteArray b = frameOf(upload(QStringLiteral("two.txt"), "2", QStringLiteral("32")));
    // The cuts fall at different places: 10 bytes end within the length prefix, 15 bytes end three
    // bytes into the JSON, which starts at offset 12. The pieces alternate, so one buffer shared
    // by both connections would mix the frames.
    first.send(a.left(10));
    second.send(b.left(15));
    first.send(a.mid(10));
    second.send(b.mid(15));
    QCOMPARE(first.reply().value("rid").toString(), QStringLiteral("31"));
    QCOMPARE(second.reply().value("rid").toString(), QStringLiteral("32"));
}

void tst_FileServer::badRequestsGetNoReply()
{
    Client client(m_port);
    QVERIFY(client.connected());
    // These frames are well formed and only their content is wrong: no JSON, an array where an
    // object is expected, an unknown code, or a missing field. They are dropped without an answer
    // and without closing the connection.
    client.send(fileServerFrame::write("not json"));
    client.send(fileServerFrame::write("[1,2]"));
    client.send(frameOf({{"code", "9"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "7"}, {"fn", "a"}}));
    client.send(frameOf({{"code", "1"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "7"}, {"fn", "a"}}));   // no "th"
    client.send(frameOf({{"code", "2"}, {"db", "Proj"}, {"objId", "5"}, {"fn", "a"}}));   // no "rid"
    QVERIFY(client.quiet(200));
    // The connection still serves.
    QCOMPARE(client.request(download(QStringLiteral("missing.png"), false)).value("error").toString(),
             QStringLiteral("-1"));
}

void tst_FileServer::badFramesCloseOnlyThatConnection_data()
{
    QTest::addColumn<QByteArray>("bytes");
    char size[8];
    // Eight bytes are all that is sent, so the server has to decide on the announced size alone,
    // without waiting for the content. QByteArray copies them, which lets the array be used again
    // for the next row.
    qToBigEndian<qint64>(qint64(1) << 40, size);
    QTest::newRow("2^40 bytes announced") << QByteArray(size, 8);
    qToBigEndian<qint64>(-5, size);
    QTest::newRow("negative size") << QByteArray(size, 8);
    qToBigEndian<qint64>(fileServerFrame::maxJsonSize + 1, size);
    QTest::newRow("just over the cap") << QByteArray(size, 8);
    QByteArray mismatch = fileServerFrame::write("{}");
    // The frame holds a two-byte JSON text, and byte 11 is the low end of the four-byte length
    // prefix. Set to 3 and followed by one more byte, the prefix fits what follows but no longer
    // the size at the front.
    mismatch[11] = 3;
    QTest::newRow("length prefix differs") << mismatch + "x";
}

void tst_FileServer::badFramesCloseOnlyThatConnection()
{
    QFETCH(QByteArray, bytes);
    Client bystander(m_port);
    QVERIFY(bystander.connected());
    Client bad(m_port);
    QVERIFY(bad.connected());
    bad.send(bytes);
    // The state is looked at first, because waitForDisconnected returns false on a socket that is
    // already closed.
    QVERIFY(bad.socket().state() == QAbstractSocket::UnconnectedState
            || bad.socket().waitForDisconnected(5000));

    Client next(m_port);
    QVERIFY(next.connected());
    QCOMPARE(next.request(download(QStringLiteral("missing.png"), false)).value("error").toString(),
             QStringLiteral("-1"));
    QCOMPARE(bystander.request(download(QStringLiteral("missing.png"), false)).value("error").toString(),
             QStringLiteral("-1"));
}

void tst_FileServer::kivoClientUploadDownload()
{
    QTemporaryDir work;
    const QString source = work.filePath(QStringLiteral("in.png"));
    const QString target = work.filePath(QStringLiteral("out.png"));
    QFile in(source);
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(pngBytes(120, 80));
    in.close();

    const QString tool = QStringLiteral(KIVO_BIN_DIR "/kivo-client");
    // Both runs address the same attachment, k.png of record 2 in object 8, so the download has to
    // return exactly what the upload stored.
    const QStringList common = {QStringLiteral("file"), QStringLiteral("--port"), QString::number(m_port),
                                QStringLiteral("--db"), QStringLiteral("Proj"), QStringLiteral("--obj"),
                                QStringLiteral("8"), QStringLiteral("--rid"), QStringLiteral("2"),
                                QStringLiteral("--fn"), QStringLiteral("k.png")};
    QProcess up;
    up.start(tool, common + QStringList{QStringLiteral("--code"), QStringLiteral("3"), QStringLiteral("--upload"),
                                         source, QStringLiteral("--split"), QStringLiteral("7")});
    QVERIFY(ProcessWait::ended(up, 30000));
    QCOMPARE(up.exitCode(), 0);
    QVERIFY(!up.readAllStandardOutput().contains("error"));

    QProcess down;
    down.start(tool, common + QStringList{QStringLiteral("--code"), QStringLiteral("1"), QStringLiteral("--save"), target});
    QVERIFY(ProcessWait::ended(down, 30000));
    QCOMPARE(down.exitCode(), 0);
    QFile a(source), b(target);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());
}

void tst_FileServer::symlinkedFoldersStayClosed_data()
{
    // A link inside "_files" that leads out of the project, at the object
    // folder, at the record folder, or dangling (it would be followed when
    // the record folder is made).
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("objId");
    QTest::addColumn<QString>("rid");
    QTest::addColumn<bool>("dangling");
    QTest::newRow("object folder") << QStringLiteral("6") << QStringLiteral("6") << QStringLiteral("1") << false;
    // Here the object folder 8 is a real one and only the record folder is a link, so checking the
    // first level alone would miss it.
    QTest::newRow("record folder") << QStringLiteral("8/9") << QStringLiteral("8") << QStringLiteral("9") << false;
    QTest::newRow("dangling object folder") << QStringLiteral("10") << QStringLiteral("10") << QStringLiteral("1")
                                            << true;
}

void tst_FileServer::symlinkedFoldersStayClosed()
{
    QFETCH(QString, link);
    QFETCH(QString, objId);
    QFETCH(QString, rid);
    QFETCH(bool, dangling);
    QTemporaryDir outside;
    // A dangling link points to a name that does not exist yet; a server that made the folder
    // through the link would create it there, and the tree comparison would show it.
    const QString target = dangling ? outside.filePath(QStringLiteral("gone")) : outside.path();
    const QString linkPath = project() + QStringLiteral("/_files/") + link;
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    QVERIFY(QFile::link(target, linkPath));
    const QStringList before = tree(outside.path());

    Client client(m_port);
    QVERIFY(client.connected());
    Request up = upload(QStringLiteral("a.txt"), "escaped", rid);
    up["objId"] = objId;
    QCOMPARE(client.request(up).value("error").toString(), QStringLiteral("-3"));
    Request down = download(QStringLiteral("a.txt"), false);
    down["objId"] = objId;
    down["rid"] = rid;
    QCOMPARE(client.request(down).value("error").toString(), QStringLiteral("-1"));
    Request del = down;
    del["code"] = "4";
    del.remove("th");
    QVERIFY(!client.request(del).contains("result"));
    QCOMPARE(tree(outside.path()), before);
    QVERIFY(QFile::remove(linkPath));
}

// A preview name planted as a link to a read-only file outside the project:
// the delete removes the link, and neither makes the outside file writable
// nor removes it.
void tst_FileServer::plantedPreviewLinkOnDelete()
{
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("keep.txt"));
    QFile keep(target);
    QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("keep") == 4);
    keep.close();
    // Read-only on purpose: the server also deletes read-only files, so if it changed permissions
    // through the link, the mode checked below would differ from 0400.
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner));
    const QString folder = project() + QStringLiteral("/_files/5/21");
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/doc.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("doc") == 3);
    file.close();
    // Both forms of the name are planted, with ~~ behind and in front, and the empty folder below
    // shows that the delete removes each of them along with the document.
    for (const QString &name : {QStringLiteral("doc.txt~~"), QStringLiteral("~~doc.txt")})
        QVERIFY(QFile::link(target, folder + QLatin1Char('/') + name));

    Client client(m_port);
    QVERIFY(client.connected());
    const QJsonObject reply =
        client.request({{"code", "4"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "21"}, {"fn", "doc.txt"}});
    QCOMPARE(reply.value("result").toString(), QStringLiteral("OK"));
    QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty());
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0400);
    QVERIFY(keep.open(QIODevice::ReadOnly));
    QCOMPARE(keep.readAll(), QByteArray("keep"));
}

// A 20 000 x 20 000 PNG sent to the file server of a real kivo-host is
// stored without a preview: it is measured, never decoded, so the host stays
// small and another client is answered at once.
void tst_FileServer::hugePictureOnRealHost()
{
    QTemporaryDir app;
    QString error;
    QVERIFY2(makeDemoFolder(app.path(), &error), qPrintable(error));
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    const QByteArray picture = blackPng(20000, 20000);
    QVERIFY(picture.size() < 2 * 1024 * 1024);
    // Read before the upload; a peak only grows, so the later difference is the most that the
    // requests can have added.
    const qint64 baseKb = host.peakKb();

    Client uploader(port);
    Client other(port);
    QVERIFY(uploader.connected() && other.connected());
    uploader.send(frameOf({{"code", "3"}, {"db", "Open"}, {"objId", "1"}, {"rid", "1"}, {"fn", "huge.png"},
                           {"cont64", QString::fromLatin1(picture.toBase64())}}));
    // The upload is pushed out completely before the clock starts, since the client has no event
    // loop to send the rest in the background. The other client's request thus goes out when the
    // picture has already been handed over.
    while (uploader.socket().bytesToWrite() > 0)
        QVERIFY(uploader.socket().waitForBytesWritten(5000));
    QElapsedTimer answered;
    answered.start();
    const QJsonObject missing = other.request({{"code", "1"}, {"db", "Open"}, {"objId", "1"}, {"rid", "1"},
                                               {"fn", "none.txt"}, {"th", "0"}});
    const qint64 waited = answered.elapsed();
    QCOMPARE(missing.value("error").toString(), QStringLiteral("-1"));
    const QJsonObject stored = uploader.reply();
    QCOMPARE(stored.value("error").toString(), QStringLiteral("-2"));   // stored, no preview
    // The sanitizer build starts far above a release build's 28 MB, so the
    // bound is on what the upload adds: at most 72 MB, which keeps a release
    // host under 100 MB (decoding the picture would add 1.6 GB).
    const qint64 grownKb = host.peakKb() - baseKb;
    qInfo("another client answered after %lld ms; host peak %lld KiB before, grew by %lld KiB (bound 72 MB)", waited,
          baseKb, grownKb);
    // Not decoding is shown by the memory bound below; the wait only has to
    // be an answer's, which a busy machine may stretch.
    QVERIFY2(waited < TestWaits::answerMs, qPrintable(QStringLiteral("answered after %1 ms").arg(waited)));
    QVERIFY2(grownKb < 72 * 1000, qPrintable(QStringLiteral("host grew by %1 KiB").arg(grownKb)));
    const QString folder = app.filePath(QStringLiteral("Project/Open/_files/1/1"));
    QCOMPARE(QFileInfo(folder + QStringLiteral("/huge.png")).size(), qint64(picture.size()));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/huge.png~~")));
    QVERIFY(host.stop());
}

// An upload that replaces an attachment on a full disk: the error is
// answered, the old file stays whole and no temporary or empty file is left.
void tst_FileServer::fullDiskKeepsOldFile()
{
    QTemporaryDir base;
    const QString mount = base.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mount));
    QProcess mounting;
    mounting.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                             QStringLiteral("size=2m"), QStringLiteral("tmpfs"), mount});
    if (!ProcessWait::ended(mounting, 10000) || mounting.exitStatus() != QProcess::NormalExit || mounting.exitCode() != 0)
        QSKIP("cannot mount a small tmpfs here (needs root): the full-disk upload is not checked");
    // Declared before the server, the client and the files, so it runs after they are gone, when
    // they no longer hold the mount busy; base is older still and removes its folder only after
    // the unmount.
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mount}); });
    QVERIFY(QDir().mkpath(mount + QStringLiteral("/Proj/_files/5/7")));
    FileThread server(mount);
    Client client(server.port());
    QVERIFY(client.connected());
    const QByteArray old(300 * 1024, 'o');
    const auto up = [](const QString &fn, const QByteArray &bytes) {
        return Request{{"code", "3"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "7"}, {"fn", fn},
                       {"cont64", QString::fromLatin1(bytes.toBase64())}};
    };
    QVERIFY(!client.request(up(QStringLiteral("a.bin"), old)).contains("error"));
    // Fill what is left.
    QFile filler(mount + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'f');
    // QFile buffers its writes, so the flush is what brings the full disk to light. Blocks of 64
    // KiB are added until one fails, which uses up the roughly 1.7 MB that the first upload left
    // free.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    const QString folder = mount + QStringLiteral("/Proj/_files/5/7");
    // Hidden files are listed too, so a temporary file left behind would show up even with a
    // leading dot in its name.
    const QStringList before = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Giving up the old 300 KiB would not make room for 600 KiB, so a server that overwrote the
    // file in place would lose it and still fail.
    QCOMPARE(client.request(up(QStringLiteral("a.bin"), QByteArray(600 * 1024, 'n'))).value("error").toString(),
             QStringLiteral("-3"));
    QFile kept(folder + QStringLiteral("/a.bin"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), old);
    kept.close();
    QCOMPARE(client.request(up(QStringLiteral("new.bin"), QByteArray(600 * 1024, 'n'))).value("error").toString(),
             QStringLiteral("-3"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), before);
}

void tst_FileServer::refusedPeersGoneLeaveRoomToSayNo()
{
    // Refused peers hold the room to be told no only while they are there:
    // a newcomer refused right after they went hears so, even when the
    // thread learns of their going only after the newcomer's arrival.
    QTemporaryDir root;
    FileThread server(root.path());
    const quint16 port = server.port();
    QVERIFY(port != 0);
    server.setAcceptLimit(1, 1);
    const QByteArray request = frameOf({{"code", "2"}, {"db", "Proj"}, {"objId", "5"}, {"rid", "7"}, {"fn", "5/7/a"}});
    const QString busy = QStringLiteral("the file server is busy, try again later");
    std::vector<std::unique_ptr<RawPeer>> refused;
    // Connections answered in another way are not kept. The number of tries is capped at four
    // times the maximum, so a server that never refuses ends the loop and fails the count below.
    for (int i = 0; i < 4 * FileThread::maxConnections && int(refused.size()) < FileThread::maxConnections; ++i) {
        auto peer = std::make_unique<RawPeer>();
        QVERIFY(peer->open(port));
        QVERIFY(peer->send(request));
        const QJsonObject reply = firstFrame(*peer);
        QVERIFY2(!reply.isEmpty(), "a connection was left unanswered before the room was full");
        if (reply.value("error").toString() == busy)
            refused.push_back(std::move(peer));
    }
    QCOMPARE(int(refused.size()), FileThread::maxConnections);

    // The thread is held while they all go and one more arrives.
    QSemaphore entered, gate;
    // The queued call runs in the thread the server object lives in and blocks it there, so closes
    // and arrivals pile up unseen until the gate opens.
    QMetaObject::invokeMethod(&server, [&] {
        entered.release();
        gate.acquire();
    }, Qt::QueuedConnection);
    // Only once the thread is known to stand at the gate may the peers close; otherwise it could
    // learn of their going before the newcomer arrives.
    QVERIFY(entered.tryAcquire(1, TestWaits::answerMs));
    for (auto &peer : refused)
        peer->close();
    RawPeer newcomer;
    // The system completes the connection from the listening queue, so open and send work while
    // the thread is held.
    QVERIFY(newcomer.open(port));
    QVERIFY(newcomer.send(request));
    gate.release();
    QCOMPARE(firstFrame(newcomer).value("error").toString(), busy);
}

QTEST_GUILESS_MAIN(tst_FileServer)
#include "tst_fileserver.moc"
