#pragma once

#include "RecordAttachment.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>

class QTcpServer;
class QTcpSocket;

// The attachment file server of all projects: a thread with its own event
// loop and a TCP server on a port the system picks. Each request is one frame
// of JSON (fileServerFrame), each answer one frame too. Attachments live in
// <root>/<project>/_files/<object id>/<record id>/<name>, the preview of a
// picture beside it as <name>~~.
class FileThread : public QThread
{
    Q_OBJECT
public:
    // root: the projects folder. The thread starts at once.
    explicit FileThread(const QString &root);
    ~FileThread() override;

    // The listening port; waits until the server has tried to listen, so a
    // project manager is never given the port of a server not yet listening.
    // 0 when listening failed.
    quint16 port();

    // Connections served at once; more are closed when they arrive.
    static constexpr int maxConnections = 64;
    // Bytes of unfinished frames held for all connections together: a frame
    // that does not fit closes its connection (the first always fits), so the
    // client may try again later.
    static constexpr qint64 maxBufferedBytes = 64 * 1024 * 1024;
    static constexpr qint64 socketBufferSize = 64 * 1024;
    qint64 bufferedBytes() const { return m_buffered.load(); }
    // Refused requests and bad frames go to the text log of this name.
    static QString logName() { return QStringLiteral("FileServer"); }
    static QString previewName(const QString &fileName) { return RecordAttachment::fileServerPreviewName(fileName); }

signals:
    // A refused request or a bad frame; also written to the text log.
    void LogData(const QString &text);

protected:
    void run() override;

private slots:
    void newConnection();
    void fileSocketReadyRead();

private:
    using Reply = QHash<QString, QString>;

    // The frame a connection is receiving.
    struct pendingFrame {
        qint64 size = -1;        // N; -1 while the size field has not come
        bool reserved = false;   // its bytes count against maxBufferedBytes
        QByteArray body;         // the 4 + N bytes read so far
    };
    void readFrames(QTcpSocket *socket);
    void release(QTcpSocket *socket);

    void handleRequest(QTcpSocket *socket, const QByteArray &json);
    void sendFile(QTcpSocket *socket, const QJsonObject &request);
    void filesExist(QTcpSocket *socket, const QJsonObject &request);
    void receiveFile(QTcpSocket *socket, const QJsonObject &request);
    void removeFile(QTcpSocket *socket, const QJsonObject &request);
    void reply(QTcpSocket *socket, const Reply &values);

    // The project's "_files" folder, or empty (and logged) for a refused name.
    QString filesFolder(const QJsonObject &request, const QString &what);
    void refuse(QTcpSocket *socket, const QString &text);
    void log(const QString &text);

    const QString m_root;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, pendingFrame> m_pending;
    std::atomic<qint64> m_buffered{0};
    std::atomic<quint16> m_port{0};
    std::atomic<bool> m_listenDone{false};
    QSemaphore m_listened;
};
