#include "LocalPeers.h"
#include "Yandex.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Past the client's own transfer time-out, with room for a loaded machine.
constexpr int listWaitMs = 4 * Yandex::defaultTimeout;

// A WebDAV peer over TLS that refuses every upload as soon as it has the
// request's head: it answers with its status and closes without reading the
// body, as a server does that will not take the body of a client it does not
// trust. A request without a body gets the same status, except that the
// first dropQuiet of them find their connection closed unanswered.
class RefusingPeer : public QTcpServer
{
public:
    RefusingPeer(const LocalCertificate &cert, int status, int dropQuiet)
        : m_cert(cert), m_status(status), m_dropQuiet(dropQuiet)
    {
    }
    QUrl endpoint() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(serverPort())); }
    int uploads = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Reads no more than the head: the rest of an upload stays in the
        // kernel's buffers, which the client soon fills.
        socket->setReadBufferSize(64 * 1024);
        socket->setLocalCertificate(m_cert.certPath());
        socket->setPrivateKey(m_cert.keyPath());
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { serve(socket); });
        socket->startServerEncryption();
    }

private:
    void serve(QSslSocket *socket)
    {
        QByteArray head = socket->property("head").toByteArray();
        if (head.endsWith("\r\n\r\n"))
            return; // the body of a refused upload stays unread
        head += socket->read(64 * 1024);
        const int end = head.indexOf("\r\n\r\n");
        socket->setProperty("head", end < 0 ? head : head.left(end + 4));
        if (end < 0)
            return;
        // An empty PUT is the client's probe, not an upload.
        const bool upload = head.startsWith("PUT ") && !head.contains("\r\nContent-Length: 0\r\n");
        if (upload)
            ++uploads;
        if (!upload && m_dropQuiet > 0) {
            --m_dropQuiet;
            socket->disconnectFromHost();
            return;
        }
        socket->write(QStringLiteral("HTTP/1.1 %1 Refused\r\nWWW-Authenticate: Basic realm=\"disk\"\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n")
                          .arg(m_status)
                          .toLatin1());
        socket->disconnectFromHost();
    }

    const LocalCertificate &m_cert;
    int m_status;
    int m_dropQuiet;
};

} // namespace

class tst_clouddisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void rootFolder_data();
    void rootFolder();
    void parseFolders_data();
    void parseFolders();
    void listsRealServer();
    void wrongPasswordAndServerDown();
    void uploadWithWrongPassword();
    void uploadRefusedBeforeBody_data();
    void uploadRefusedBeforeBody();
    void uploadToReadOnlyShare();

private:
    bool startServer(PeerProcess &server, const QStringList &extra = {});

    QTemporaryDir m_dir;
    LocalCertificate *m_cert = nullptr;
};

void tst_clouddisk::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString root = m_dir.path() + "/disk";
    for (const QString &folder : QStringList{"Docs/Sub1", QString::fromUtf8("Docs/Папка 2/deeper"), "Other/a#b?c %41/inner"})
        QVERIFY(QDir().mkpath(root + "/" + folder));
    QFile file(root + "/Docs/file.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    m_cert = new LocalCertificate(m_dir.path());
    QVERIFY(m_cert->isValid());
}

void tst_clouddisk::rootFolder_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("root");
    QTest::newRow("bare name") << "Docs" << "/Docs/";
    QTest::newRow("slash") << "/" << "/";
    QTest::newRow("empty") << "" << "/";
    QTest::newRow("nested, leading slash") << "/A/B" << "/A/B/";
}

void tst_clouddisk::rootFolder()
{
    QFETCH(QString, given);
    QFETCH(QString, root);
    Yandex client;
    client.setCredentials("u", "p", given);
    QCOMPARE(client.root(), root);
}

// Multistatus replies of different servers: any prefix or none, paths or
// whole URLs, the listed folder itself and files left out.
void tst_clouddisk::parseFolders_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("ok");

    QTest::newRow("D: prefix, percent-encoded")
        << QByteArray("<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">"
                      "<D:response><D:href>/Docs/</D:href></D:response>"
                      "<D:response><D:href>/Docs/Sub1/</D:href></D:response>"
                      "<D:response><D:href>/Docs/file.txt</D:href></D:response>"
                      "<D:response><D:href>/Docs/%D0%9F%D0%B0%D0%BF%D0%BA%D0%B0%202/</D:href></D:response>"
                      "</D:multistatus>")
        << "/Docs/" << QStringList({"Sub1", QString::fromUtf8("Папка 2")}) << true;
    QTest::newRow("default namespace, whole URLs, collection without slash")
        << QByteArray("<multistatus xmlns=\"DAV:\"><response><href>https://h:8443/dav/Docs/</href></response>"
                      "<response><href>https://h:8443/dav/Docs/A</href><propstat><prop><resourcetype><collection/>"
                      "</resourcetype></prop></propstat></response></multistatus>")
        << "/dav/Docs" << QStringList({"A"}) << true;
    QTest::newRow("other prefixes, base stripped once")
        << QByteArray("<ns0:multistatus xmlns:ns0=\"DAV:\" xmlns:lp1=\"DAV:\"><ns0:response><ns0:href>/x/x/</ns0:href>"
                      "<ns0:propstat><ns0:prop><lp1:getlastmodified>Mon</lp1:getlastmodified></ns0:prop></ns0:propstat>"
                      "</ns0:response><ns0:response><ns0:href>/x/x/x/</ns0:href></ns0:response>"
                      "<ns0:response><ns0:href>/elsewhere/y/</ns0:href></ns0:response></ns0:multistatus>")
        << "/x/x/" << QStringList({"x"}) << true;
    QTest::newRow("href in a foreign namespace is not DAV")
        << QByteArray("<D:multistatus xmlns:D=\"DAV:\" xmlns:Z=\"urn:z\"><D:response><Z:href>/Docs/Z/</Z:href>"
                      "</D:response></D:multistatus>")
        << "/Docs/" << QStringList() << true;
    QTest::newRow("not XML") << QByteArray("<html><body>Bad gateway") << "/" << QStringList() << false;
    QTest::newRow("XML but no multistatus") << QByteArray("<D:error xmlns:D=\"DAV:\"/>") << "/" << QStringList() << false;
}

void tst_clouddisk::parseFolders()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, base);
    QFETCH(QStringList, folders);
    QFETCH(bool, ok);
    bool parsed = !ok;
    QCOMPARE(Yandex::parseFolders(xml, base, &parsed), folders);
    QCOMPARE(parsed, ok);
}

// A server that refuses the credentials before it reads a 300 KB body: the
// upload is reported with the server's 401, not as a network error.
void tst_clouddisk::uploadWithWrongPassword()
{
    PeerProcess server;
    QVERIFY2(startServer(server), qPrintable(server.output()));
    const QString local = m_dir.path() + "/upload-300k.bin";
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300 * 1024, 'u'));
    file.close();
    Yandex client;
    client.setEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port())));
    client.setCredentials("kivo", "wrong", "/");
    QSignalSpy finished(&client, &Yandex::Finished);
    QVERIFY(client.upload(local));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("PUT"));
    QCOMPARE(finished.first().at(0).toInt(), 401);
    QVERIFY(!QFileInfo::exists(m_dir.path() + "/disk/upload-300k.bin"));

    // With the right password the same upload arrives.
    finished.clear();
    client.setCredentials("kivo", "s3cret", "/");
    QVERIFY(client.upload(local));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().at(0).toInt(), 201);
    QCOMPARE(QFileInfo(m_dir.path() + "/disk/upload-300k.bin").size(), qint64(300 * 1024));
}

// The server answers an upload before it reads the body and closes; the
// client never sees the answer on the upload's own connection. Its status
// still reaches the caller, also when the first request that recovers it
// finds its connection closed, and a server that never answers is a failure.
void tst_clouddisk::uploadRefusedBeforeBody_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("dropQuiet");
    QTest::addColumn<int>("reported");
    QTest::newRow("401") << 401 << 0 << 401;
    QTest::newRow("401, first recovery closed unanswered") << 401 << 1 << 401;
    QTest::newRow("403, first recovery closed unanswered") << 403 << 1 << 403;
    QTest::newRow("404") << 404 << 0 << 404;
    QTest::newRow("401, recovery never answered") << 401 << 1000 << 0;
}

void tst_clouddisk::uploadRefusedBeforeBody()
{
    QFETCH(int, status);
    QFETCH(int, dropQuiet);
    QFETCH(int, reported);
    RefusingPeer peer(*m_cert, status, dropQuiet);
    QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
    // Larger than what the socket buffers take while the peer reads nothing.
    const QString local = m_dir.path() + "/upload-8m.bin";
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8 * 1024 * 1024, 'u'));
    file.close();
    Yandex client;
    client.setEndpoint(peer.endpoint());
    client.setCredentials("kivo", "wrong", "/");
    QSignalSpy finished(&client, &Yandex::Finished);
    QVERIFY(client.upload(local));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("PUT"));
    QCOMPARE(finished.first().at(2).toString(), QStringLiteral("upload-8m.bin"));
    QCOMPARE(finished.first().at(0).toInt(), reported);
    QVERIFY(peer.uploads >= 1);
}

// A read-only share refuses an upload with 404 before it reads the body:
// the status is recovered by an empty upload beside it, which the share
// refuses the same way, and nothing is left on the share.
void tst_clouddisk::uploadToReadOnlyShare()
{
    PeerProcess server;
    QVERIFY2(startServer(server, {"--read-only"}), qPrintable(server.output()));
    const QString local = m_dir.path() + "/upload-8m-ro.bin";
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(8 * 1024 * 1024, 'r'));
    file.close();
    Yandex client;
    client.setEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port())));
    client.setCredentials("kivo", "s3cret", "/");
    QSignalSpy finished(&client, &Yandex::Finished);
    QVERIFY(client.upload(local));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("PUT"));
    QCOMPARE(finished.first().at(0).toInt(), 404);
    QCOMPARE(QDir(m_dir.path() + "/disk").entryList(QDir::Files | QDir::Hidden).filter("upload-8m-ro"), QStringList());
    QCOMPARE(QDir(m_dir.path() + "/disk").entryList(QDir::Files | QDir::Hidden).filter("probe"), QStringList());
}

bool tst_clouddisk::startServer(PeerProcess &server, const QStringList &extra)
{
    return server.start("rclone",
                        QStringList{"serve", "webdav", "--config", m_dir.path() + "/rclone.conf", "--addr", "127.0.0.1:0",
                         "--user", "kivo", "--pass", "s3cret", "--cert", m_cert->certPath(), "--key", m_cert->keyPath(),
                         m_dir.path() + "/disk"} + extra,
                        "WebDav Server started on https://127\\.0\\.0\\.1:(\\d+)/", 20000);
}

void tst_clouddisk::listsRealServer()
{
    PeerProcess server;
    QVERIFY2(startServer(server), qPrintable(server.output()));
    Yandex client;
    client.setEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(server.port())));
    client.setCredentials("kivo", "s3cret", "Docs");
    QSignalSpy finished(&client, &Yandex::Finished);
    QSignalSpy listed(&client, &Yandex::FoldersListed);
    QSignalSpy failed(&client, &Yandex::ListFailed);
    client.listFolder(QString());
    QVERIFY(listed.wait(listWaitMs));
    QCOMPARE(failed.count(), 0);
    QStringList folders = listed.first().at(1).toStringList();
    folders.sort();
    QCOMPARE(folders, QStringList({"Sub1", QString::fromUtf8("Папка 2")}));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toInt(), 207);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("PROPFIND"));

    // A sub-folder with a name outside ASCII, reported under its own path.
    listed.clear();
    finished.clear();
    const QString sub = QString::fromUtf8("Папка 2/");
    client.listFolder(sub);
    QVERIFY(listed.wait(listWaitMs));
    QCOMPARE(listed.first().at(0).toString(), sub);
    QCOMPARE(listed.first().at(1).toStringList(), QStringList({"deeper"}));
    QCOMPARE(finished.first().at(2).toString(), sub);

    // Characters that mean something in an address stay part of the folder's name.
    client.setCredentials("kivo", "s3cret", "Other");
    listed.clear();
    client.listFolder(QString());
    QVERIFY(listed.wait(listWaitMs));
    QCOMPARE(listed.first().at(1).toStringList(), QStringList({"a#b?c %41"}));
    listed.clear();
    client.listFolder(QStringLiteral("a#b?c %41/"));
    QVERIFY(listed.wait(listWaitMs));
    QCOMPARE(listed.first().at(1).toStringList(), QStringList({"inner"}));

    // After stop nothing more is reported.
    client.stop();
    listed.clear();
    finished.clear();
    client.listFolder(QString());
    QTest::qWait(1000);
    QCOMPARE(finished.count() + listed.count(), 0);
}

void tst_clouddisk::wrongPasswordAndServerDown()
{
    PeerProcess server;
    QVERIFY2(startServer(server), qPrintable(server.output()));
    const QUrl endpoint(QStringLiteral("https://127.0.0.1:%1").arg(server.port()));
    Yandex client;
    client.setEndpoint(endpoint);
    client.setCredentials("kivo", "wrong", "/");
    QSignalSpy failed(&client, &Yandex::ListFailed);
    QSignalSpy listed(&client, &Yandex::FoldersListed);
    client.listFolder(QString());
    QVERIFY(failed.wait(listWaitMs));
    QCOMPARE(failed.first().at(1).toInt(), 401);
    QCOMPARE(listed.count(), 0);

    // A port held bound but not listening refuses every connection, and no
    // other process can start a server on it meanwhile, as one might on the
    // port of the stopped server.
    server.stop();
    QTcpSocket down;
    QVERIFY(down.bind(QHostAddress(QHostAddress::LocalHost), 0));
    client.setEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(down.localPort())));
    failed.clear();
    client.setCredentials("kivo", "s3cret", "/");
    client.listFolder(QString());
    QVERIFY(failed.wait(listWaitMs));
    QCOMPARE(failed.first().at(1).toInt(), 0);
    QVERIFY(!failed.first().at(2).toString().isEmpty());
    QCOMPARE(listed.count(), 0);

    // A server that never answers: the time-out ends the request.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    client.setEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort())));
    client.setTimeout(500);
    failed.clear();
    client.listFolder(QString());
    QVERIFY(failed.wait(listWaitMs));
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("timed out"));
}

QTEST_MAIN(tst_clouddisk)
#include "tst_clouddisk.moc"
