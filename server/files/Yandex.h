#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;

// A small WebDAV client of the cloud disk: HTTPS with Basic authentication
// below a root folder. Every finished request is reported by Finished; a
// folder listing is also reported as the names of its sub-folders
// (FoldersListed) or as a failure (ListFailed), never as an empty list
// in place of an error. Lives in the thread that creates it.
class Yandex : public QObject
{
    Q_OBJECT
public:
    explicit Yandex(QObject *parent = nullptr);
    Yandex(const QString &login, const QString &password, const QString &root, QObject *parent = nullptr);

    void setCredentials(const QString &login, const QString &password, const QString &root);
    QString root() const { return m_root; }
    // The WebDAV origin (tests point it at a local server).
    void setEndpoint(const QUrl &endpoint) { m_endpoint = endpoint; }
    QUrl endpoint() const { return m_endpoint; }
    // Longest a request may take, in ms.
    void setTimeout(int ms) { m_timeout = ms; }

    void listFolder(const QString &path);
    void listFolders(const QStringList &paths);
    void download(const QString &path);
    void getPreview(const QString &path);
    bool upload(const QString &localFile);
    void requestRoot(const QString &verb);
    void authorize();
    void stop() { m_stopped = true; }

    static void saveToFile(const QString &path, const QByteArray &bytes);
    static QUrl redirectUrl(const QUrl &possibleTarget, const QUrl &previousTarget);
    // The sub-folder names of a multistatus reply to a listing of basePath
    // (the folder's path on the server, decoded). Elements are matched by
    // the DAV: namespace whatever their prefix; hrefs may be paths or whole
    // URLs. *ok is false for a reply that is no multistatus XML.
    static QStringList parseFolders(const QByteArray &xml, const QString &basePath, bool *ok);
    // The folder's path on the server as hrefs name it.
    QString serverPath(const QString &path) const;

    static const QString defaultEndpoint;
    static const QString oauthEndpoint;
    static const QString clientId;
    static const QByteArray propfindBody;
    static constexpr int defaultTimeout = 30000;

signals:
    void Finished(int errorCode, QString verb, QString fileName = QString(), QByteArray output = QByteArray());
    void FoldersListed(QString path, QStringList folders);
    void ListFailed(QString path, int status, QString error);

private slots:
    void replyFinished(QNetworkReply *reply);
    void replyError(QNetworkReply::NetworkError error);

private:
    void sendRequest(const QString &verb, const QString &path, const QByteArray &body, bool preview);
    void prepareRequest(QNetworkRequest &request, qint64 bodySize, bool depth) const;
    void prepareJsonRequest(QNetworkRequest &request) const;
    QString credentialsBase64() const;

    QNetworkAccessManager *m_manager;
    QString m_root = QStringLiteral("/");
    QString m_credentials;
    bool m_stopped = false;
    QString m_lastUpload;
    QString m_lastDownload;
    QUrl m_endpoint;
    int m_timeout = defaultTimeout;
};
