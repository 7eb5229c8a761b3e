// Hostile peers against a real kivo-host on loopback: each case is bounded in
// time, checks how much memory the host took and that it still serves.
// These: the file server's frames, downloads and log, and the pictures it
// decodes.

#include "CraftedPictures.h"
#include "FileThread.h"
#include "HostFolder.h"
#include "HostPeers.h"
#include "HostProbes.h"
#include "HostProcess.h"
#include "fileServerFrame.h"

#include "../../tools/kivo-client/ClientSession.h"
#include "../../tools/kivo-client/Wire.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Every generation of a text log, the live file last.
QString allTextLogs(const QString &appDir, const QString &name)
{
    QString all;
    // Reads from the highest number down to .1 and appends the live file, so the text runs from
    // oldest to newest and a line can be searched for wherever rotation put it. A generation that
    // cannot be opened adds nothing.
    for (int i = 9; i >= 1; --i) {
        QFile file(QDir(appDir).filePath(QStringLiteral("%1.log.%2").arg(name).arg(i)));
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all + textLog(appDir, name);
}

// Sends one request of CODE on the session and waits for its reply.
bool askOn(ClientSession &session, qint8 code, quint8 number, const QByteArray &payload, ClientSession::Packet *reply)
{
    // The header carries the id held by the session, so the session must be logged in before this
    // is called.
    Wire::Header header;
    header.code = code;
    header.number = number;
    header.clientId = session.clientId();
    // A reply is matched by its code alone and not by number, so a caller should have one request
    // of a code under way at a time. Returns false if the send fails or no such packet comes in
    // time.
    return session.send(header, payload)
        && session.next(reply, 60000, [code](const ClientSession::Packet &p) { return p.header.code == code; });
}

} // namespace

// Each slot is one test, run by Qt Test in the order of declaration. Every test makes its own
// temporary folder and starts its own host, so none depends on files, logs or memory left by the
// one before it.
class tst_HostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void fileServerPeers();
    void fileServerLog();
    void fileServerSlowFrames();
    void fileServerDownloadCreatesNothing();
    void textLogsKeepOtherPeersLines();
    void pictureBombsKeepHostBounded();
    void pictureWorkBounded();
    void fileServerRefusalsHeldOpen();
};

void tst_HostileFiles::fileServerPeers()
{
    // Declared before the host, so it is destroyed after it: the folder outlives the process
    // object that uses it.
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    // A peak can only rise, so one reading here and one after the hostile part cover everything in
    // between. It is taken once the port is known, which keeps the start of the host out of the
    // difference.
    const qint64 peakBefore = host.peakKb();

    // Frames announced far above an upload, with their first megabytes.
    std::vector<std::unique_ptr<QTcpSocket>> peers;
    // Six frames announce 600 MiB together, while 6 MiB are really sent. A host that reserved what
    // the size field says would go far past the bound checked below.
    for (int i = 0; i < 6; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        socket->write(sizeField(100 * 1024 * 1024) + QByteArray(1024 * 1024, 'x'));
        peers.push_back(std::move(socket));
    }
    for (auto &socket : peers)
        QVERIFY2(closedByHost(*socket, 10000), "a frame above the upload cap was read");
    peers.clear();

    // Frames under the cap on many connections at once: only as many as the
    // budget of unfinished frames holds are read at a time, the others wait.
    const QByteArray frame = Wire::fileFrame(QByteArray(16 * 1024 * 1024, ' '));
    // These six frames hold 96 MiB of spaces in all. Unlike the frames before, they must not be
    // refused: waiting for room in the budget is right, closing is not.
    for (int i = 0; i < 6; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(socket->waitForConnected(5000));
        // The write merely queues the bytes in this process; they leave during the waits of the
        // loop below, since no event loop runs here.
        socket->write(frame);
        peers.push_back(std::move(socket));
    }
    QElapsedTimer timer;
    timer.start();
    int done = 0, closed = 0;
    while (done + closed < int(peers.size()) && timer.elapsed() < 60000) {
        // Both counts start again on every pass, because a socket seen as done may be closed
        // later. The loop ends when each of the six is in one of the two groups, or after a
        // minute.
        done = closed = 0;
        for (auto &socket : peers) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForBytesWritten(5);
            // The state is asked again because the wait above may have noticed a close. Closed is
            // tested first, so a dropped connection is not taken for a finished one.
            if (socket->state() != QAbstractSocket::ConnectedState)
                ++closed;
            else if (socket->bytesToWrite() == 0)
                ++done;
        }
    }
    QVERIFY2(closed == 0 && done == int(peers.size()), qPrintable(QStringLiteral("%1 read, %2 closed").arg(done).arg(closed)));
    peers.clear();

    // An upload above the cap is refused at its size field: nothing is stored.
    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(big.waitForConnected(5000));
    // 17 MiB become 23 767 724 characters of base64, as every three bytes, or the rest of them,
    // take four. The size field alone must be enough for the refusal.
    const QByteArray json = QByteArrayLiteral("{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"big.bin\",\"cont64\":\"")
        + QByteArray(17 * 1024 * 1024, 'A').toBase64() + QByteArrayLiteral("\"}");
    big.write(Wire::fileFrame(json));
    QVERIFY(closedByHost(big, 10000));
    // An upload is stored under _files, then objId, then rid, then fn, so this is where the file
    // would be had it been accepted.
    QVERIFY(!QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/1/big.bin"))));

    // Read before the genuine upload, so the figure covers the three hostile parts together. The
    // bound is 122 880 KiB, that is 120 MiB.
    const qint64 grown = host.peakKb() - peakBefore;
    QVERIFY2(grown < 120 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));

    // A real upload and download still work.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // The content "aGk=" is base64 for the two bytes "hi", which the stored file is compared with
    // below.
    client.write(Wire::fileFrame(QByteArrayLiteral(
        "{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"2\",\"fn\":\"a.txt\",\"cont64\":\"aGk=\"}")));
    QByteArray buffer, reply;
    bool bad = false;
    timer.restart();
    // Bytes gather in the buffer until a whole frame can be taken. On a bad frame or after ten
    // seconds the loop ends with an empty reply, and the check after it fails.
    while (!Wire::takeFileFrame(buffer, &reply, &bad) && !bad && timer.elapsed() < 10000) {
        client.waitForReadyRead(100);
        buffer += client.readAll();
    }
    // An upload goes out with code 3 and is answered with code 1, so the reply's code is not that
    // of the request.
    QVERIFY2(reply.contains("\"code\":\"1\"") && !reply.contains("error"), reply.constData());
    QFile stored(app.filePath(QStringLiteral("Project/Open/_files/1/2/a.txt")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray("hi"));
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Pictures whose decoding would take far more than their pixels say (icons
// holding a 10 000 x 10 000 PNG, progressive JPEGs whose coefficients fill
// 300-400 MB, a 16-bit PNG, an XBM text named ".png", headers that lie),
// uploaded and asked for as previews through the file server (no login) and
// code 46, and asked for as resource thumbnails (code 12): the host's peak
// memory stays within 100 MB of where it was. Legal pictures whose decoding
// at the preview's size is small get their previews.
void tst_HostileFiles::pictureBombsKeepHostBounded()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 files = host.filePort();
    QVERIFY2(files != 0, host.output.constData());
    // The pictures go in by two doors, the file server's port and the project's own port, and both
    // must keep the same bounds.
    const quint16 tcp = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(tcp != 0, host.output.constData());
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, tcp);
    QString error;
    QVERIFY2(session.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    // The login is given number 1, which is why the requests below count on from 2.
    QVERIFY(session.login(openLogin, 1, &reply, TestWaits::answerMs) && reply.header.code == 2);

    const QByteArray huge = CraftedPictures::zeroPng(10000);
    // A true 4 x 4 picture whose header is then made to lie. In a PNG the signature takes 8 bytes
    // and the chunk's length and type 8 more, so the width stands at offset 16 and the height at
    // 20, both big-endian. The chunk's checksum is left as it was.
    QByteArray lyingPng = CraftedPictures::zeroPng(4, 4, 8, 2);
    qToBigEndian<quint32>(7000, lyingPng.data() + 16);
    qToBigEndian<quint32>(7140, lyingPng.data() + 20);
    // The flag tells whether a preview is expected. False is no failure of the upload, which must
    // be answered and stored all the same.
    struct Picture {
        QString name;
        QByteArray bytes;
        bool preview;
    };
    // 7000 x 7140 is 49 980 000 pixels. At two bytes a value, three channels take about 300 MB and
    // four about 400 MB, far past the 100 MiB allowed. Some names disagree with the bytes on
    // purpose, such as an icon called c.png. The last two entries guard the other side: a strict
    // rule must not refuse them.
    const QList<Picture> pictures{
        {"b.ico", CraftedPictures::iconHolding(huge, 1), false},
        {"b.cur", CraftedPictures::iconHolding(huge, 2), false},
        {"c.png", CraftedPictures::iconHolding(huge, 1), false},
        {"cmyk.jpg", CraftedPictures::jpegClaiming(7000, 7140, true, true, true), false},
        {"p444.jpg", CraftedPictures::jpegClaiming(7000, 7140, false, true, true), false},
        {"rgba16.png", CraftedPictures::zeroPng(7000, 7140, 16, 6), false},
        {"lie.png", lyingPng, false},
        {"xbm.png", QByteArray("#define x_width 30000\n#define x_height 30000\nstatic char x_bits[] = {\n0x00, };\n"), false},
        {"sof.jpg", CraftedPictures::jpegClaiming(20000, 20000, false, false, false), true},
        {"down.bmp", CraftedPictures::topDownBmp(200, 150), true},
    };
    // Code 12 serves files from this folder, so the pictures are laid there directly and not
    // uploaded.
    const QString resources = app.filePath(QStringLiteral("Project/Open/_resource"));
    QVERIFY(QDir().mkpath(resources));
    for (const Picture &picture : pictures) {
        QFile f(resources + QLatin1Char('/') + picture.name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(picture.bytes) == picture.bytes.size());
    }
    // Taken after the login and the writing of the files, so the difference belongs to the
    // requests for pictures.
    const qint64 peakBefore = host.peakKb();
    // Mismatches are gathered and reported together at the end, so one run names every picture and
    // door that went wrong.
    QStringList wrong;
    quint8 number = 2;
    for (const Picture &picture : pictures) {
        // Both doors use the same objId, rid and fn, so the upload through code 46 goes to the
        // same place as the one through the file server.
        const QString base = QStringLiteral("\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"3\",\"fn\":\"%1\"").arg(picture.name);
        const QByteArray upload = QStringLiteral("{\"code\":\"3\",%1,\"cont64\":\"%2\"}")
                                      .arg(base, QString::fromLatin1(picture.bytes.toBase64())).toUtf8();
        const QByteArray preview = QStringLiteral("{\"code\":\"1\",%1,\"th\":\"1\"}").arg(base).toUtf8();
        for (const QByteArray &request : {upload, preview}) {
            // Each request gets a fresh connection, so the fate of one picture's connection cannot
            // touch the next request.
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, files);
            QVERIFY(socket.waitForConnected(5000));
            socket.write(Wire::fileFrame(request));
            const QByteArray answer = Wire::readFileFrame(socket, 60000);
            // Refusing a preview is still an answer. Silence or a closed connection fails the test
            // at once.
            QVERIFY(!answer.isEmpty());
            // Just the preview's answer is judged here. It must hold "cont64" exactly when a
            // preview is expected, so a missing picture and an unexpected one both count as wrong.
            if (request == preview && answer.contains("cont64") != picture.preview)
                wrong << QStringLiteral("file server: ") + picture.name;
        }
        for (const QByteArray &request : {upload, preview}) {
            // The number is a quint8. Ten pictures with three requests each use 2 to 31, well
            // short of wrapping.
            QVERIFY(askOn(session, 46, number++, request, &reply));
            if (request == preview && reply.payload.contains("cont64") != picture.preview)
                wrong << QStringLiteral("code 46: ") + picture.name;
        }
        // For code 12 the payload is the bare file name, not JSON.
        QVERIFY(askOn(session, 12, number++, picture.name.toUtf8(), &reply));
        // Bytes that do not decode give a null image of size 0 x 0, so they never pass for a
        // thumbnail. This decoding happens in the test's process and adds nothing to the host's
        // peak.
        const bool thumbnail = QImage::fromData(reply.payload).size() == QSize(48, 48);
        // Where no thumbnail is expected, the host must hand back the file's bytes unchanged. An
        // empty or cut answer is therefore wrong too.
        if (thumbnail != picture.preview || (!thumbnail && reply.payload != picture.bytes))
            wrong << QStringLiteral("code 12: ") + picture.name;
    }
    const qint64 grown = host.peakKb() - peakBefore;
    printMemory("picture bombs", host, grown, 100 * 1024);
    QVERIFY2(grown < 100 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    // A picture without a preview is still kept as a file.
    QVERIFY(QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/3/b.ico"))));
    session.close();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Pictures whose decoding costs work the header does not show (text chunks
// of a PNG that inflate to 90 MB, a progressive JPEG whose last scan is
// repeated 3000 times), an icon whose bitmap header counts its mask, and
// bytes that are no picture under a picture's name, through the file server
// and code 46: the host stays within 100 MB, every file is stored, the
// preview is right or "-2". Then several addresses keep the decoder busy
// while an honest upload, a code-12 thumbnail and a login are answered at
// once, and a stop in the middle of it takes seconds.
void tst_HostileFiles::pictureWorkBounded()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    HostProcess host(app.path(), true);
    const quint16 files = host.filePort();
    QVERIFY2(files != 0, host.output.constData());
    const quint16 tcp = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(tcp != 0, host.output.constData());
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, tcp);
    QString error;
    QVERIFY2(session.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(session.login(openLogin, 1, &reply, TestWaits::answerMs) && reply.header.code == 2);
    const QString resources = app.filePath(QStringLiteral("Project/Open/_resource"));
    QVERIFY(QDir().mkpath(resources));
    {
        // An ordinary picture for the code-12 request made later, while the decoder is busy. It
        // must be in place before that part begins.
        QImage small(300, 200, QImage::Format_RGB32);
        small.fill(Qt::darkYellow);
        QVERIFY(small.save(resources + QStringLiteral("/logo.png")));
    }

    // A default QSize is invalid, and isValid() below turns that into "no preview expected".
    struct Picture {
        QString name;
        QByteArray bytes;
        QSize preview;   // invalid: "-2"
    };
    // Twelve chunks of 7 500 000 bytes make the 90 MB of text. In an icon the bitmap header's
    // height counts picture and mask, so the 120 x 60 icon states 120 x 120. Only a reader that
    // halves the height gets the 2:1 preview of 94 x 47; one that does not would get a square.
    const QList<Picture> pictures{
        {"text.png", CraftedPictures::textChunkPng(12, 7500000), QSize(16, 16)},
        {"scans.jpg", CraftedPictures::manyScanJpeg(2048, 3000), QSize()},
        {"wide.ico", CraftedPictures::bitmapIcon(120, 60), QSize(94, 47)},
        {"notapic.png", QByteArray("these bytes are no picture at all"), QSize()},
    };
    const qint64 peakBefore = host.peakKb();
    QStringList wrong;
    quint8 number = 2;
    // Gives the size of the picture inside an answer. An answer that is not JSON, has no "cont64"
    // or holds undecodable bytes ends as 0 x 0, which equals none of the expected sizes.
    const auto previewOf = [](const QByteArray &answer) {
        const QJsonObject o = QJsonDocument::fromJson(answer).object();
        return QImage::fromData(QByteArray::fromBase64(o.value(QStringLiteral("cont64")).toString().toLatin1())).size();
    };
    for (const Picture &picture : pictures) {
        const bool previewed = picture.preview.isValid();
        const QByteArray fn = picture.name.toUtf8();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, files);
        QVERIFY(socket.waitForConnected(5000));
        // This copy goes to 1/3 and the one through code 46 to 1/4, so each door's file can be
        // checked on its own.
        socket.write(Wire::fileFrame(fileJson("3", fn, ",\"cont64\":\"" + picture.bytes.toBase64() + "\"", "1", "3")));
        QByteArray answer = Wire::readFileFrame(socket, 60000);
        // The upload must be answered with code 1 either way, and "-2" must be there exactly when
        // no preview is expected. The test is "equal means wrong": "-2" for text.png is as wrong
        // as no "-2" for scans.jpg.
        if (!answer.contains("\"code\":\"1\"") || answer.contains("\"error\":\"-2\"") == previewed)
            wrong << QStringLiteral("file server upload: %1 %2").arg(picture.name, QString::fromUtf8(answer.left(200)));
        socket.write(Wire::fileFrame(fileJson("1", fn, ",\"th\":\"1\"", "1", "3")));
        answer = Wire::readFileFrame(socket, 60000);
        if (previewed ? previewOf(answer) != picture.preview : !answer.contains("\"error\":\"-2\""))
            wrong << QStringLiteral("file server preview: %1 %2").arg(picture.name, QString::fromUtf8(answer.left(200)));
        // A preview never carries what its decode left out.
        if (previewed && answer.size() > 4 * picture.bytes.size() / 3 + 4096)
            wrong << QStringLiteral("file server preview of %1: %2 bytes").arg(picture.name).arg(answer.size());
        // A fixed limit beside the one that grows with the file. 16 x 16 pixels of four bytes are
        // 1 KiB before base64, so 16 KiB leaves ample room for a real preview and none for 90 MB
        // of text, unless it were packed very small.
        if (picture.name == QLatin1String("text.png") && answer.size() > 16 * 1024)
            wrong << QStringLiteral("the preview of text.png carries its text: %1 bytes").arg(answer.size());

        const QString base = QStringLiteral("\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"4\",\"fn\":\"%1\"").arg(picture.name);
        const QByteArray upload = QStringLiteral("{\"code\":\"3\",%1,\"cont64\":\"%2\"}")
                                      .arg(base, QString::fromLatin1(picture.bytes.toBase64())).toUtf8();
        const QByteArray preview = QStringLiteral("{\"code\":\"1\",%1,\"th\":\"1\"}").arg(base).toUtf8();
        for (const QByteArray &request : {upload, preview}) {
            QVERIFY2(askOn(session, 46, number++, request, &reply),
                     qPrintable(picture.name + QString::fromUtf8(request.left(40))));
            const bool refused = reply.payload.contains("\"error\":\"-2\"");
            // For the upload, "refused equals previewed" is the error, as above. For the preview,
            // either the size must match or "-2" must be there.
            if (request == upload ? refused == previewed
                                  : (previewed ? previewOf(reply.payload) != picture.preview : !refused))
                wrong << QStringLiteral("code 46 %1: %2 %3")
                             .arg(request == upload ? "upload" : "preview", picture.name,
                                  QString::fromUtf8(reply.payload.left(200)));
        }
        // Both copies are compared byte for byte with what was sent: no decoding result, good or
        // bad, may change or drop the file itself.
        for (const QString &stored : {QStringLiteral("1/3/"), QStringLiteral("1/4/")}) {
            QFile f(app.filePath(QStringLiteral("Project/Open/_files/") + stored + picture.name));
            if (!f.open(QIODevice::ReadOnly) || f.readAll() != picture.bytes)
                wrong << QStringLiteral("not stored: ") + stored + picture.name;
        }
    }
    // This first part handles one picture at a time. The reading after the crowded part starts
    // from the same peakBefore, so that one covers both parts.
    const qint64 grown = host.peakKb() - peakBefore;
    printMemory("pictures of hidden work", host, grown, 100 * 1024);
    QVERIFY2(grown < 100 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));

    // Two addresses upload pictures of 99 scans (just within the bound) on
    // every connection the file server serves, and ask for their previews.
    const QByteArray slow = CraftedPictures::manyScanJpeg(2048, 99);
    // Kept to the end of the test, so the connections go on holding their places while the honest
    // requests are timed.
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    // Connections are counted per address, so a second loopback address is needed to fill more
    // places than one address is given.
    for (const char *from : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < FileThread::maxConnectionsPerAddress; ++i) {
            auto socket = connectFrom(QString::fromLatin1(from), files);
            QVERIFY(socket);
            // Address and index are both in the name, so no upload replaces another and each can
            // be looked for after the stop.
            const QByteArray fn = QStringLiteral("slow-%1-%2.jpg").arg(QString::fromLatin1(from)).arg(i).toUtf8();
            socket->write(Wire::fileFrame(fileJson("3", fn, ",\"cont64\":\"" + slow.toBase64() + "\"", "1", "5")));
            // Sent without waiting for the upload's reply. The preview request thus stands in line
            // behind the upload on the same connection.
            socket->write(Wire::fileFrame(fileJson("1", fn, ",\"th\":\"1\"", "1", "5")));
            // No event loop runs here, so the queued bytes are pushed out by hand before the next
            // connection is made.
            socket->flush();
            attackers.push_back(std::move(socket));
        }
    }
    // The last upload's reply: every slot is taken and the decodes have begun.
    QVERIFY(!Wire::readFileFrame(*attackers.back(), 60000).isEmpty());
    // A logged-in client uploads such pictures too, through code 46.
    ClientSession busy(ClientSession::Tcp, QHostAddress::LocalHost, tcp);
    // A session of its own, so the first session stays free for the code-12 request that is timed
    // below.
    QVERIFY2(busy.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    QVERIFY(busy.login(openLogin, 1, &reply, TestWaits::answerMs) && reply.header.code == 2);
    // The numbers run from 2 to 5. Each upload is answered before the next one is sent, and the
    // long wait in askOn leaves time for a busy decoder.
    for (int i = 0; i < 4; ++i) {
        QVERIFY(askOn(busy, 46, quint8(2 + i),
                      QStringLiteral("{\"code\":\"3\",\"db\":\"Open\",\"objId\":\"1\",\"rid\":\"6\","
                                     "\"fn\":\"slow%1.jpg\",\"cont64\":\"%2\"}")
                          .arg(i).arg(QString::fromLatin1(slow.toBase64())).toUtf8(),
                      &reply));
    }
    // Bounds of the answers a client waits for while the decoder is busy.
    constexpr int uploadMs = 10000;
    // Requests on the project's port get a tighter bound than an upload to the file server, which
    // is given ten seconds.
    constexpr int loggedInMs = 2000;
    QElapsedTimer clock;
    {
        // A third address, since the two others have used up the connections an address is
        // allowed.
        auto honest = connectFrom(QStringLiteral("127.0.0.4"), files);
        QVERIFY(honest);
        QImage photo(300, 200, QImage::Format_RGB32);
        photo.fill(Qt::darkBlue);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(photo.save(&buffer, "JPEG"));
        // Started after the connection is made and the JPEG encoded, so neither counts as the
        // host's time.
        clock.start();
        QByteArray answer;
        // The helper may wait a full minute, longer than the bound, so a slow answer is reported
        // with its time and not as a missing one.
        QVERIFY2(uploads(*honest, "honest.jpg", jpeg, 60000, &answer), answer.constData());
        qInfo("an honest upload answered after %lld ms beside the busy decoder", clock.elapsed());
        QVERIFY2(clock.elapsed() < uploadMs, qPrintable(QString::number(clock.elapsed())));
    }
    {
        clock.start();
        QVERIFY(askOn(session, 12, number++, QByteArray("logo.png"), &reply));
        qInfo("a code-12 thumbnail answered after %lld ms beside the busy decoder", clock.elapsed());
        // The 300 x 200 logo must come back as a true thumbnail. The unchanged file would also be
        // a quick answer, but it has the wrong size.
        QCOMPARE(QImage::fromData(reply.payload).size(), QSize(48, 48));
        QVERIFY2(clock.elapsed() < loggedInMs, qPrintable(QString::number(clock.elapsed())));
    }
    clock.start();
    QVERIFY(servesLogin(tcp));
    qInfo("a login answered after %lld ms beside the busy decoder", clock.elapsed());
    QVERIFY2(clock.elapsed() < loggedInMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(host.alive());
    const qint64 attackGrown = host.peakKb() - peakBefore;
    printMemory("two addresses keep the decoder busy", host, attackGrown, 100 * 1024);
    QVERIFY2(attackGrown < 100 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(attackGrown)));

    // A stop while decodes run and wait.
    session.close();
    busy.close();
    clock.start();
    QVERIFY(host.stop());
    qInfo("the host stopped %lld ms after it was asked, decodes running", clock.elapsed());
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    // An upload once sent must survive the stop, even if its picture was never decoded. The eight
    // names exist only if an address may hold at least eight connections.
    for (int i = 0; i < 8; ++i)
        QVERIFY(QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/5/slow-127.0.0.2-%1.jpg").arg(i))));
    // The helper chose the rid of the honest upload, so either of the two folders will do.
    QVERIFY(QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/5/honest.jpg"))) ||
            QFileInfo::exists(app.filePath(QStringLiteral("Project/Open/_files/1/2/honest.jpg"))));
    // Read after the stop and over all generations, since the line may already have been moved out
    // of the live file.
    QVERIFY(allTextLogs(app.path(), FileThread::logName()).contains(QStringLiteral("stored without a preview")));
}

// A burst of refused requests neither wipes the file server's log nor
// floods it: the full log is kept as the previous one, and a peer gets at
// most one line a second.
void tst_HostileFiles::fileServerLog()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QString logPath = app.filePath(FileThread::logName() + QStringLiteral(".log"));
    {
        // The block closes the file, and so writes it out, before the host starts and opens its
        // log.
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("01.01 00:00:00:000  an earlier line\r\n");
        // With the 37 bytes of the first line this makes 1 048 615 bytes, just over 1 MiB, so the
        // host finds a log that is already full.
        log.write(QByteArray(1024 * 1024, '.') + "\r\n");
    }
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());

    QElapsedTimer timer;
    // Started before the connection, so the seconds counted later span the whole burst.
    timer.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    const QByteArray badName(2000, 'q');
    constexpr int requests = 400;
    // All 400 requests are queued on one connection without reading an answer, so they reach the
    // host as fast as it can take them.
    for (int i = 0; i < requests; ++i)
        client.write(Wire::fileFrame("{\"code\":\"2\",\"db\":\"" + badName + "\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"x\"}"));
    QByteArray buffer;
    int answers = 0;
    // Ends early if the host closes the connection. The count then falls short and the comparison
    // below fails, instead of the test waiting a minute.
    while (answers < requests && timer.elapsed() < 60000 && client.state() == QAbstractSocket::ConnectedState) {
        client.waitForReadyRead(50);
        buffer += client.readAll();
        QByteArray json;
        bool bad = false;
        // One read may bring several answers, so every whole frame is taken before reading on. A
        // partial one stays in the buffer.
        while (Wire::takeFileFrame(buffer, &json, &bad))
            ++answers;
    }
    QCOMPARE(answers, requests);
    const qint64 seconds = timer.elapsed() / 1000;
    // The host is stopped before its log is read, so no line is still on its way.
    QVERIFY(host.stop());

    // The earlier line must be in the first old generation: the full file was moved aside, not
    // emptied.
    QFile previous(logPath + QStringLiteral(".1"));
    QVERIFY(previous.open(QIODevice::ReadOnly));
    QVERIFY(previous.readAll().contains("an earlier line"));
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    const int refused = int(std::count_if(lines.cbegin(), lines.cend(),
                                          [](const QByteArray &line) { return line.contains("refused"); }));
    qInfo("%d refused requests in %lld s: %d log lines", requests, seconds, refused);
    // The lower bound matters as well: a log that says nothing would meet the limit on lines
    // without any effort.
    QVERIFY(refused >= 1);
    // The seconds were rounded down, hence the margin. A burst of 3.9 s counts as 3, may fairly
    // log at 0, 1, 2 and 3 s, which is four lines, and is allowed five.
    QVERIFY2(refused <= seconds + 2, qPrintable(QStringLiteral("%1 lines").arg(refused)));
}

// A frame holds budget only while it arrives at the minimum rate, and its
// deadline follows its size: drips are cut, a large slow upload is stored.
void tst_HostileFiles::fileServerSlowFrames()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    constexpr int rateWindowMs = 1000;
    {
        // The frame time, the second value, is 120 s here and longer than the minute the upload is
        // given. The budget can thus come free in time just by the rule on the rate, which is
        // looked at over windows of 1000 ms.
        HostProcess host(app.path(), true,
                         {QStringLiteral("--file-timeouts"),
                          QStringLiteral("%1,%2,%3").arg(30000).arg(120000).arg(rateWindowMs)});
        const quint16 port = host.filePort();
        QVERIFY2(port != 0, host.output.constData());
        // Three frames that together take the whole budget, their JSON begun,
        // then a byte every 200 ms.
        const qint64 share = FileThread::maxBufferedBytes / 3 - fileServerFrame::prefixLength;
        std::vector<std::unique_ptr<QTcpSocket>> drips;
        // Each frame's share leaves room for its prefix, so three of them with their prefixes fit
        // in the budget and at most a few bytes remain for anything else.
        for (int i = 0; i < 3; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(socket->waitForConnected(5000));
            socket->write(sizeField(share) + frameHeader(quint32(share)) + "{\"code\":\"3\",");
            // The start of each frame is sent before the next connection is made, so the three
            // have asked for their shares before the upload comes.
            QVERIFY(socket->waitForBytesWritten(5000));
            drips.push_back(std::move(socket));
        }
        {
            // A small request on a later connection must be answered first, so the large upload
            // does not begin before the host has dealt with something newer than the three slow
            // frames.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(probe.waitForConnected(5000));
            probe.write(Wire::fileFrame(fileJson("2", "1")));
            QVERIFY(Wire::readFileFrame(probe, 30000).contains("\"code\":\"2\""));
        }
        // The upload comes from another address than the slow frames, as an uninvolved client
        // would.
        auto client = connectFrom(QStringLiteral("127.0.0.2"), port);
        QVERIFY(client);
        const QByteArray content = QByteArray(1024 * 1024, 'h');
        client->write(Wire::fileFrame(fileJson("3", "honest.bin", ",\"cont64\":\"" + content.toBase64() + "\"", "1", "2")));
        QElapsedTimer timer, tick;
        timer.start();
        tick.start();
        QByteArray buffer, reply;
        bool bad = false;
        // One loop does two jobs: it waits for the upload's answer and keeps the slow frames
        // dripping. A longer wait for reading would stretch the 200 ms between drips.
        while (!Wire::takeFileFrame(buffer, &reply, &bad) && !bad && timer.elapsed() < 60000
               && client->state() == QAbstractSocket::ConnectedState) {
            client->waitForReadyRead(50);
            buffer += client->readAll();
            if (tick.elapsed() >= 200) {
                tick.restart();
                for (auto &socket : drips) {
                    if (socket->state() == QAbstractSocket::ConnectedState) {
                        // One byte every 200 ms is five bytes a second. A space is allowed at this
                        // place in the JSON, so the frame is slow but not malformed.
                        socket->write(" ");
                        socket->flush();
                    }
                }
            }
        }
        qInfo("an honest 1 MiB upload beside three dripping frames answered after %lld ms", timer.elapsed());
        QVERIFY2(reply.contains("\"code\":\"1\"") && !reply.contains("error"), reply.left(300).constData());
        QFile stored(app.filePath(QStringLiteral("Project/Open/_files/1/2/honest.bin")));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), content);
        // Being cut is not enough: each slow peer must have been sent a refusal that speaks of the
        // rate before its connection ended.
        for (auto &socket : drips) {
            const QByteArray refusal = Wire::readFileFrame(*socket, 30000);
            QVERIFY2(refusal.contains("a second"), refusal.constData());
        }
        QVERIFY(host.stop());
    }
    {
        // The largest upload, sent at a steady rate for longer than the base
        // frame time: its deadline follows its size.
        constexpr int frameMs = 2000;
        // The second host uses the same folder, which is why the first one is stopped before this
        // block begins.
        HostProcess host(app.path(), true,
                         {QStringLiteral("--file-timeouts"),
                          QStringLiteral("%1,%2,%3").arg(30000).arg(frameMs).arg(rateWindowMs)});
        const quint16 port = host.filePort();
        QVERIFY2(port != 0, host.output.constData());
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        const QByteArray content(int(fileServerFrame::maxUploadSize), 's');
        const QByteArray frame =
            Wire::fileFrame(fileJson("3", "slow.bin", ",\"cont64\":\"" + content.toBase64() + "\"", "1", "3"));
        // 4000 bytes a millisecond are 4 000 000 bytes a second. A frame has to be larger than 8
        // 000 000 bytes to take longer than the 2000 ms of the base frame time.
        constexpr qint64 bytesPerMs = 4000;   // 32 Mbit/s: 16 times slower than the rest of this test
        QElapsedTimer timer;
        timer.start();
        qint64 sent = 0;
        while (sent < frame.size() && timer.elapsed() < 120000 && client.state() == QAbstractSocket::ConnectedState) {
            // What should have been sent by now: 2 000 000 bytes after 500 ms, and never more than
            // the frame holds. Reckoning from the clock keeps the rate steady even if a pass takes
            // longer.
            const qint64 due = qMin<qint64>(frame.size(), timer.elapsed() * bytesPerMs);
            // With 1 MiB still unsent nothing is added. The arrears are made up on a later pass,
            // as due goes on growing with the clock.
            if (due > sent && client.bytesToWrite() < 1024 * 1024) {
                client.write(frame.mid(int(sent), int(due - sent)));
                sent = due;
            }
            // Runs the event loop, which is what sends the queued bytes here.
            QTest::qWait(10);
        }
        const qint64 sendMs = timer.elapsed();
        const QByteArray reply = Wire::readFileFrame(client, 60000);
        qInfo("%d bytes sent in %lld ms", frame.size(), sendMs);
        // Guards the test itself: a frame sent within the base time would be stored even if the
        // deadline did not follow the size.
        QVERIFY(sendMs > frameMs);
        QVERIFY2(reply.contains("\"code\":\"1\"") && !reply.contains("error"), reply.left(300).constData());
        QCOMPARE(QFileInfo(app.filePath(QStringLiteral("Project/Open/_files/1/3/slow.bin"))).size(),
                 fileServerFrame::maxUploadSize);
        QVERIFY(host.stop());
    }
}

// Downloads, exists and delete requests for files that do not exist answer
// and create nothing.
void tst_HostileFiles::fileServerDownloadCreatesNothing()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    const QString files = app.filePath(QStringLiteral("Project/Open/_files"));
    // Removed before the host starts, so a folder found later can only have been made after this
    // point.
    QDir(files).removeRecursively();
    HostProcess host(app.path(), true);
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(client.waitForConnected(5000));
    // Each request is paired with the piece of text its answer must contain. A missing file gives
    // "-1" for a download, a preview and a delete, and an empty "exist" for the question whether
    // it is there.
    const struct {
        QByteArray json;
        QByteArray answer;
    } cases[] = {
        {fileJson("1", "none.bin", ",\"th\":\"0\"", "777", "888"), "\"error\":\"-1\""},
        {fileJson("1", "none.png", ",\"th\":\"1\"", "778", "889"), "\"error\":\"-1\""},
        {fileJson("2", "779/890/none.bin"), "\"exist\":\"\""},
        {fileJson("4", "none.bin", QByteArray(), "780", "891"), "\"error\":\"-1\""},
    };
    // Two hundred requests in all. The cases name different ids, so a folder left behind would
    // show which kind of request made it.
    for (int round = 0; round < 50; ++round) {
        for (const auto &c : cases) {
            client.write(Wire::fileFrame(c.json));
            const QByteArray reply = Wire::readFileFrame(client, 30000);
            QVERIFY2(reply.contains(c.answer), reply.constData());
        }
    }
    QVERIFY2(!QFileInfo::exists(files), "a request without an upload created the attachment folder");
    // With the folder there, still nothing below it.
    QVERIFY(QDir().mkpath(files));
    // A second pass, because a request might refrain from making the top folder and still make
    // subfolders once it exists.
    for (const auto &c : cases) {
        client.write(Wire::fileFrame(c.json));
        QVERIFY(Wire::readFileFrame(client, 30000).contains(c.answer));
    }
    // Hidden entries are listed too, so a leftover with a leading dot would also be found.
    QCOMPARE(QDir(files).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(host.stop());
}

// One peer, or two hundred, cannot push another peer's lines out of a text
// log: old generations are kept, lines of client text are cut, and one
// address gets a bounded number of lines a minute.
void tst_HostileFiles::textLogsKeepOtherPeersLines()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), true));
    {
        QFile log(app.filePath(FileThread::logName() + QStringLiteral(".log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        // The line to be kept is the oldest in the log and so the first to go if old generations
        // were dropped.
        log.write("01.01 00:00:00:000  an earlier line\r\n");
    }
    HostProcess host(app.path(), true);
    const quint16 files = host.filePort();
    QVERIFY2(files != 0, host.output.constData());
    const quint16 port = host.tcpPort(QStringLiteral("Open"));
    QVERIFY2(port != 0, host.output.constData());

    // Two hundred addresses, fifty connected at a time, each refused again
    // and again for twelve seconds.
    const QByteArray refused = Wire::fileFrame(
        "{\"code\":\"2\",\"db\":\"" + QByteArray(2000, 'q') + "\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"x\"}");
    QElapsedTimer timer;
    timer.start();
    int rounds = 0;
    // The time is looked at between rounds, so a round once begun is finished and all 200
    // addresses have had their turn.
    while (timer.elapsed() < 12000) {
        for (int group = 0; group < 4; ++group) {
            // The host has let the group before go: none is refused as busy.
            QVERIFY(connectionsDownTo(files, 0, 30000));
            // The vector ends with the group and closes its fifty connections, which the next
            // group waits for before it connects.
            std::vector<std::unique_ptr<QTcpSocket>> peers;
            for (int i = 0; i < 50; ++i) {
                auto socket = connectFrom(QStringLiteral("127.0.1.%1").arg(group * 50 + i + 1), files);
                QVERIFY(socket);
                socket->write(refused);
                peers.push_back(std::move(socket));
            }
            // Every peer waits for its refusal, so each connection has really been handled and not
            // just opened and dropped.
            for (auto &socket : peers)
                QVERIFY(Wire::readFileFrame(*socket, 30000).contains("\"code\":\"2\""));
        }
        ++rounds;
    }
    qInfo("%d rounds of 200 addresses refused in %lld ms", rounds, timer.elapsed());

    // On the project: another address leaves a line, then one address sends
    // forty thousand frames before its login.
    const auto sendThenLogin = [&](const QString &address, int frames) {
        auto socket = connectFrom(address, port);
        if (!socket)
            return false;
        // The header is used twice: with code 5 for the frames before the login, then with code 2
        // for the login itself.
        Wire::Header header;
        header.number = 1;
        header.code = 5;
        const QByteArray frame = Wire::tcpFrame(header, QByteArray("x"));
        QByteArray bytes;
        for (int i = 0; i < frames; ++i)
            bytes += frame;
        header.code = 2;
        // The login is last in the same stream, and TCP keeps the order. Its reply therefore shows
        // that the host got through all the frames before it.
        bytes += Wire::tcpFrame(header, openLogin);
        socket->write(bytes);
        QByteArray buffer;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 30000 && socket->state() == QAbstractSocket::ConnectedState) {
            socket->waitForReadyRead(50);
            buffer += socket->readAll();
            QList<Wire::Frame> replies;
            Wire::takeTcpFrames(buffer, &replies);
            // Replies to the earlier frames may come first and are passed over; just the one of
            // code 2 counts. A close or 30 s without it gives false.
            for (const Wire::Frame &reply : qAsConst(replies)) {
                if (reply.header.code == 2)
                    return true;
            }
        }
        return false;
    };
    // The other peer leaves its line first, so all that follows could push it out.
    QVERIFY(sendThenLogin(QStringLiteral("127.0.0.2"), 1));
    // Eight connections of 5000 frames are the forty thousand. Each waits for its login reply
    // before the next starts, so none of them is cut short.
    for (int i = 0; i < 8; ++i)
        QVERIFY(sendThenLogin(QStringLiteral("127.0.0.1"), 5000));
    QVERIFY(host.stop());

    QVERIFY2(allTextLogs(app.path(), FileThread::logName()).contains(QStringLiteral("an earlier line")),
             "the file server's earlier line was pushed out");
    const QString project = allTextLogs(app.path(), QStringLiteral("Open"));
    if (!project.contains(QStringLiteral("127.0.0.2|"))) {
        qInfo("%s", qPrintable(project.left(3000)));
        QFAIL("the other peer's line was pushed out");
    }
    // The dot does not match a line break, so the address and "left out" must stand on the same
    // line.
    QVERIFY2(project.contains(QRegularExpression(QStringLiteral("127\\.0\\.0\\.1.*left out"))),
             "no line tells that lines of the flooding address were left out");
    // Told for information and not bounded by a check; what the test asks is that the other peer's
    // line is still there and that the gap is noted.
    const int kept = project.count(QStringLiteral("127.0.0.1|"));
    qInfo("project log: %d lines of the flooding address kept, %lld bytes in all generations", kept,
          qint64(project.toUtf8().size()));
}

// More refused connections than the file server holds to say no to, each
// staying open after its refusal: the one refused longest goes, and every
// newcomer is still told that the server is busy, none closed without a word.
void tst_HostileFiles::fileServerRefusalsHeldOpen()
{
    QTemporaryDir app;
    QVERIFY(makeFolder(app.path(), false));
    // With these limits the first connection is meant to take the single place, so each later one
    // has to be refused.
    HostProcess host(app.path(), true, {QStringLiteral("--file-accepts"), QStringLiteral("1,1")});
    const quint16 port = host.filePort();
    QVERIFY2(port != 0, host.output.constData());
    // Waited for before the first connection, because the order of the connections decides which
    // one gets the place.
    QVERIFY2(host.waitServing(), host.output.constData());
    std::vector<std::unique_ptr<QTcpSocket>> refused;
    int told = 0;
    // Sixteen more than the server's own limit, so it must let go of some refused connections to
    // answer the newest.
    const int count = FileThread::maxConnections + 16;
    // Runs to count inclusive, which makes count + 1 connections. Number 0 holds the place and is
    // not counted, so told can reach count exactly.
    for (int i = 0; i <= count; ++i) {
        auto socket = connectFrom(QStringLiteral("127.0.0.2"), port);
        QVERIFY(socket);
        socket->write(Wire::fileFrame(fileJson("2", "1")));
        // Read before the next connection is made, so each newcomer is told in its turn. An empty
        // reply means that it was closed, or left waiting, without a word.
        const QByteArray reply = Wire::readFileFrame(*socket, 30000);
        if (i > 0) {
            if (reply.contains("the file server is busy"))
                ++told;
            else
                qInfo("refused connection %d: %s", i, reply.isEmpty() ? "closed without a word" : reply.left(200).constData());
        }
        // The sockets are kept, the first one included. Closing them would free the place and the
        // refused ones, and the limit would never be reached.
        refused.push_back(std::move(socket));
    }
    qInfo("%d of %d refused connections held open were told the server is busy", told, count);
    QCOMPARE(told, count);
    // Closes all of them at once before asking whether the host is alive, so it also has to
    // survive their leaving together.
    refused.clear();
    QVERIFY(host.alive());
    QVERIFY(host.stop());
}

// Runs without a GUI application, so no display is needed; QImage works without one.
QTEST_GUILESS_MAIN(tst_HostileFiles)
#include "tst_hostile-files.moc"
