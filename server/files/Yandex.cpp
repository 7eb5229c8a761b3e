/*
 * Sends WebDAV requests without blocking and turns each reply into signals. The public calls for
 * listing, download, preview, upload and the root all go through sendRequest, which builds the
 * address and headers and tags the reply with the caller's path; authorize sends its own GET.
 * Replies come back to replyFinished, which reads what it needs from the reply and its request, so
 * several requests may be under way at once. An upload whose connection broke before a status
 * arrived is asked about again by a probe, whose reply enters the same slot. Credentials, root,
 * endpoint and timeout are shared state and must be set before the requests that use them.
 */
#include "Yandex.h"

#include "CaCertificates.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUuid>
#include <QXmlStreamReader>

const QString Yandex::defaultEndpoint = QStringLiteral("https://webdav.yandex.ru");
const QString Yandex::oauthEndpoint = QStringLiteral("https://oauth.yandex.ru");
const QString Yandex::clientId = QStringLiteral("7c29e8a0d41f6b35e0c97a2d58b1f463");
const QByteArray Yandex::propfindBody = "<propfind xmlns='DAV:'><prop><getlastmodified/></prop></propfind>";

namespace {

// Sent to the server, but also read back from the reply's request to fill in the file name of
// Finished; a probe copies the request, so it still reports the original name.
const QByteArray fileNameHeader = "custom_filename";
const char *const pathProperty = "kivoPath";
// On a probe: the verb of the request whose body the server cut off.
const char *const probeProperty = "kivoProbeOf";

QString collapseSlashes(QString path)
{
    static const QRegularExpression slashes(QStringLiteral("/{2,}"));
    return path.replace(slashes, QStringLiteral("/"));
}

// Status 0 means that no HTTP answer arrived, so the text then comes from the network error. A
// status of 404 with its phrase gives "HTTP 404 Not Found", without one "HTTP 404".
QString reasonText(QNetworkReply *reply, int status)
{
    if (status != 0) {
        const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return phrase.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : QStringLiteral("HTTP %1 %2").arg(status).arg(phrase);
    }
    // An expired transfer timeout aborts the reply, which shows as a cancelled operation; no
    // method here aborts a reply itself.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("timed out");
    return reply->errorString();
}

} // namespace

Yandex::Yandex(QObject *parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_endpoint(defaultEndpoint)
{
    connect(m_manager, &QNetworkAccessManager::finished, this, &Yandex::replyFinished);
}

Yandex::Yandex(const QString &login, const QString &password, const QString &root, QObject *parent)
    : Yandex(parent)
{
    setCredentials(login, password, root);
}

// Keeps m_root with a slash at both ends, which serverPath relies on when it joins the parts:
// "disk" becomes "/disk/", and an empty root becomes a single "/". Requests already sent keep the
// old credentials.
void Yandex::setCredentials(const QString &login, const QString &password, const QString &root)
{
    m_credentials = login + QLatin1Char(':') + password;
    m_root = root;
    if (!m_root.startsWith(QLatin1Char('/')))
        m_root.prepend(QLatin1Char('/'));
    if (!m_root.endsWith(QLatin1Char('/')))
        m_root.append(QLatin1Char('/'));
}

QString Yandex::credentialsBase64() const
{
    return QString::fromLatin1(m_credentials.toUtf8().toBase64());
}

void Yandex::prepareRequest(QNetworkRequest &request, qint64 bodySize, bool depth) const
{
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Authorization", "Basic " + credentialsBase64().toLatin1());
    // Only a request with a non-empty body gets these headers. Expect is also the mark by which
    // replyFinished knows that a lost status is worth a probe.
    if (bodySize > 0) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/binary"));
        request.setRawHeader("Expect", "100-continue");
        request.setHeader(QNetworkRequest::ContentLengthHeader, bodySize);
    }
    // Depth 1 asks for the folder and its direct children; parseFolders drops the folder's own
    // entry.
    if (depth)
        request.setRawHeader("Depth", "1");
}

void Yandex::prepareJsonRequest(QNetworkRequest &request) const
{
    request.setRawHeader("Accept", "*/*");
    request.setRawHeader("Authorization", "Basic " + credentialsBase64().toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
}

void Yandex::sendRequest(const QString &verb, const QString &path, const QByteArray &body, bool preview)
{
    // The path is set decoded, so that "#", "?" or "%" in a folder name are
    // encoded as part of the path instead of starting a fragment or a query.
    QUrl address = m_endpoint;
    address.setPath(serverPath(path), QUrl::DecodedMode);
    if (preview)
        address.setQuery(QStringLiteral("preview&size=94x94"));
    QNetworkRequest request(address);
    const bool propfind = verb == QLatin1String("PROPFIND");
    const bool bodyVerb = verb == QLatin1String("PUT") || verb == QLatin1String("DELETE") || verb == QLatin1String("PROPPATCH");
    // A PROPFIND does send a body, but it is passed as size 0 here, so it carries no Expect header
    // and is never probed.
    prepareRequest(request, bodyVerb ? body.size() : 0, propfind);
    // Header values are bytes: the path travels percent-encoded.
    request.setRawHeader(fileNameHeader, path.toUtf8().toPercentEncoding("/"));
    request.setTransferTimeout(m_timeout);
    request.setSslConfiguration(CaCertificates::withEnvironment(request.sslConfiguration()));
    // The request reads the buffer while it is being sent, so the buffer must outlive this call.
    // Once the reply exists it becomes the owner, and both go together in replyFinished.
    auto *buffer = new QBuffer(this);
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply *reply = m_manager->sendCustomRequest(request, verb.toLatin1(), buffer);
    buffer->setParent(reply);
    reply->setProperty(pathProperty, path);
    connect(reply, &QNetworkReply::errorOccurred, this, &Yandex::replyError);
}

void Yandex::listFolder(const QString &path)
{
    sendRequest(QStringLiteral("PROPFIND"), path, propfindBody, false);
}

// Sends all requests without waiting in between. The answers may come in another order, so match
// them by the path in the signal.
void Yandex::listFolders(const QStringList &paths)
{
    for (const QString &path : paths)
        listFolder(path);
}

void Yandex::download(const QString &path)
{
    m_lastDownload = path;
    sendRequest(QStringLiteral("GET"), path, QByteArray(), false);
}

// Finished reports a preview just like a download, with verb GET and the same file name, so a
// receiver can't tell the two apart from the signal.
void Yandex::getPreview(const QString &path)
{
    m_lastDownload = path;
    sendRequest(QStringLiteral("GET"), path, QByteArray(), true);
}

// Stores the file directly in the root under its bare name: "/home/u/a.txt" goes to "a.txt". The
// whole content is held in memory. False means the file could not be opened and nothing was sent;
// true only means the request is on its way, and its outcome comes with Finished.
bool Yandex::upload(const QString &localFile)
{
    QFile file(localFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    m_lastUpload = localFile;
    sendRequest(QStringLiteral("PUT"), QFileInfo(localFile).fileName(), bytes, false);
    return true;
}

void Yandex::requestRoot(const QString &verb)
{
    sendRequest(verb, QString(), QByteArray(), false);
}

// A plain get sets no custom verb and no file name header, so Finished reports this request with
// both empty.
void Yandex::authorize()
{
    QNetworkRequest request(QUrl(oauthEndpoint + QStringLiteral("/authorize?response_type=code&client_id=") + clientId));
    prepareJsonRequest(request);
    request.setTransferTimeout(m_timeout);
    request.setSslConfiguration(CaCertificates::withEnvironment(request.sslConfiguration()));
    QNetworkReply *reply = m_manager->get(request);
    connect(reply, &QNetworkReply::errorOccurred, this, &Yandex::replyError);
}

void Yandex::saveToFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(bytes);
}

// An empty result means there is nothing to follow: either no target was given or it equals the
// previous one, which would loop on itself.
QUrl Yandex::redirectUrl(const QUrl &possibleTarget, const QUrl &previousTarget)
{
    if (!possibleTarget.isEmpty() && possibleTarget != previousTarget)
        return possibleTarget;
    return QUrl();
}

void Yandex::replyError(QNetworkReply::NetworkError)
{
    // Failures are reported once, when the reply finishes.
}

// Used both to address a request and to match the hrefs of its reply, so the two agree. With no
// endpoint path, root "/disk/" and path "/a", the joined "/disk//a" becomes "/disk/a".
QString Yandex::serverPath(const QString &path) const
{
    return collapseSlashes(m_endpoint.path(QUrl::FullyDecoded) + m_root + path);
}

void Yandex::replyFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    // A probe's own manager goes with its only reply.
    if (reply->manager() != m_manager)
        reply->manager()->deleteLater();
    // Comes after the deleteLater calls, so replies that arrive after stop() are still freed, only
    // not reported.
    if (m_stopped)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString verb = reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toString();
    const QString fileName = QString::fromUtf8(QByteArray::fromPercentEncoding(reply->request().rawHeader(fileNameHeader)));
    const bool listing = verb == QLatin1String("PROPFIND");
    const QString path = reply->property(pathProperty).toString();
    // A server that refuses a request before it reads the body (a wrong
    // password on an upload) answers and closes, and the connection breaks
    // under the body: the status is lost. The same path asked again without
    // a body gets that answer, and the request is reported with it.
    const QString probeOf = reply->property(probeProperty).toString();
    if (!probeOf.isEmpty()) {
        // An upload is probed by an empty one beside it, which a server
        // that refuses writes (a read-only share: 403, 404) refuses too;
        // a probe that was stored is removed, and the cause stays unknown.
        const bool emptyUpload = probeOf == QLatin1String("PUT");
        // An empty upload tries the same kind of write, so any status from 400 up explains the
        // failure. A HEAD only reads, so just the refusals of access count: a 404 to it is
        // reported as status 0.
        const bool refused = emptyUpload ? status >= 400 : (status == 401 || status == 403 || status == 407);
        if (emptyUpload && status >= 200 && status <= 299) {
            // The request still holds the probe's random name, so the uploaded file itself isn't
            // touched. This manager isn't connected to replyFinished, so the removal is not
            // reported.
            auto *cleaner = new QNetworkAccessManager(this);
            QNetworkReply *gone = cleaner->deleteResource(reply->request());
            connect(gone, &QNetworkReply::finished, cleaner, &QObject::deleteLater);
        }
        emit Finished(refused ? status : 0, probeOf, fileName,
                      refused ? reply->readAll() : reply->property("kivoBody").toByteArray());
        return;
    }
    // Timeouts, refused connections and unknown hosts already name their cause and are reported
    // directly with status 0.
    if (status == 0 && reply->request().hasRawHeader("Expect")
        && reply->error() != QNetworkReply::OperationCanceledError && reply->error() != QNetworkReply::TimeoutError
        && reply->error() != QNetworkReply::ConnectionRefusedError && reply->error() != QNetworkReply::HostNotFoundError) {
        // The copy keeps the credentials, file name header, timeout and TLS settings. A null value
        // removes a header; without Expect, the probe can't set off another probe.
        QNetworkRequest probe = reply->request();
        probe.setRawHeader("Expect", QByteArray());
        probe.setHeader(QNetworkRequest::ContentLengthHeader, QVariant());
        probe.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        // Not on this manager: the connection it used for the upload may
        // still be closing, and its retries on it are spent, so a probe
        // there may break as well. A manager of its own opens a fresh
        // connection and may retry it.
        auto *prober = new QNetworkAccessManager(this);
        connect(prober, &QNetworkAccessManager::finished, this, &Yandex::replyFinished);
        QNetworkReply *second = nullptr;
        if (verb == QLatin1String("PUT")) {
            QUrl url = probe.url();
            // The cut keeps the last slash: "/disk/a.txt" gives "/disk/", and the probe lands
            // beside the file under a random name, so it can't overwrite an existing one.
            const QString folder = url.path().left(url.path().lastIndexOf(QLatin1Char('/')) + 1);
            url.setPath(folder + QStringLiteral(".kivo-probe-") + QUuid::createUuid().toString(QUuid::Id128));
            probe.setUrl(url);
            second = prober->put(probe, QByteArray());
        } else {
            second = prober->head(probe);
        }
        second->setProperty(probeProperty, verb);
        second->setProperty(pathProperty, path);
        second->setProperty("kivoBody", reply->readAll());
        connect(second, &QNetworkReply::errorOccurred, this, &Yandex::replyError);
        return;
    }
    // Reported without file name or body. The return keeps Finished from being emitted a second
    // time below.
    if ((status >= 300 && status <= 399) || status == 429) {
        emit Finished(status, verb);
        if (listing)
            emit ListFailed(path, status, reasonText(reply, status));
        return;
    }
    const QByteArray body = reply->readAll();
    emit Finished(status, verb, fileName, body);
    if (!listing)
        return;
    // Only 207 carries a listing, so even a 200 counts as a failure, as does status 0 after a
    // timeout.
    if (status != 207) {
        emit ListFailed(path, status, reasonText(reply, status));
        return;
    }
    bool ok = false;
    // The base is worked out now, from the current root and endpoint, so both must stay unchanged
    // while a listing is under way.
    const QStringList folders = parseFolders(body, serverPath(path), &ok);
    if (!ok)
        emit ListFailed(path, status, QStringLiteral("malformed multistatus reply"));
    else
        emit FoldersListed(path, folders);
}

// Collects one href per response element and decides at its end whether it names a direct
// sub-folder. For base "/disk/", the hrefs "/disk/", "/disk/Plans/", "/disk/a.txt" and
// "/disk/Plans/Old/" give just "Plans".
QStringList Yandex::parseFolders(const QByteArray &xml, const QString &basePath, bool *ok)
{
    const QString dav = QStringLiteral("DAV:");
    QString base = collapseSlashes(basePath);
    if (!base.endsWith(QLatin1Char('/')))
        base.append(QLatin1Char('/'));
    QStringList folders;
    QXmlStreamReader reader(xml);
    bool multistatus = false;
    QString href;
    bool collection = false;
    bool inResponse = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.namespaceUri() == dav) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("multistatus")) {
                multistatus = true;
            } else if (name == QLatin1String("response")) {
                inResponse = true;
                href.clear();
                collection = false;
            } else if (inResponse && name == QLatin1String("href")) {
                href = reader.readElementText().trimmed();
            } else if (inResponse && name == QLatin1String("collection")) {
                collection = true;
            }
        } else if (reader.isEndElement() && reader.namespaceUri() == dav && reader.name() == QLatin1String("response")) {
            inResponse = false;
            const QUrl url = QUrl::fromEncoded(href.toUtf8(), QUrl::TolerantMode);
            QString entry = collapseSlashes(url.path(QUrl::FullyDecoded));
            if (!entry.startsWith(base))
                continue;
            entry = entry.mid(base.size());
            // propfindBody asks only for the modification date, so a reply may lack the collection
            // element; a trailing slash then marks the folder. This must be read before the slash
            // is cut off.
            const bool folder = collection || entry.endsWith(QLatin1Char('/'));
            if (entry.endsWith(QLatin1Char('/')))
                entry.chop(1);
            // An empty entry is the listed folder itself; a remaining slash means something deeper
            // than a direct child.
            if (!folder || entry.isEmpty() || entry.contains(QLatin1Char('/')))
                continue;
            folders.append(entry);
        }
    }
    // XML that breaks off sets the reader's error, so names gathered up to there are returned with
    // *ok false. A complete multistatus without sub-folders gives an empty list with *ok true.
    if (ok)
        *ok = multistatus && !reader.hasError();
    return folders;
}
