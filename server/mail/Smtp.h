#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QSslSocket;
class QTextStream;

// A self-contained SMTP sender over TLS from the first byte with AUTH LOGIN,
// driven by the server's replies. It reports its outcome by SendStatus only:
// it runs in a project's thread, where no message box may appear. It deletes
// itself once the dialogue is over.
class Smtp : public QObject
{
    Q_OBJECT
public:
    Smtp(int formId, int recordId, int timeout);
    ~Smtp() override;

    void setServer(const QString &user, const QString &password, const QString &host, int port);
    void sendMail(const QString &recipient, const QString &subject, const QString &body);

    // The message as sent: CR LF line ends, every line that starts with a
    // dot gets a second one.
    static QString messageText(const QString &recipient, const QString &user, const QString &subject,
                               const QString &body);

    enum State { Init, HandShake, Auth, User, Pass, Mail, Rcpt, Data, Body, Quit, Close };
    State state() const { return m_state; }
    QString message() const { return m_message; }

signals:
    void SendStatus(bool sent, int formId, int recId, QString response);

private slots:
    void readyRead();
    void connected();
    void errorReceived(QAbstractSocket::SocketError socketError);
    void stateChanged(QAbstractSocket::SocketState socketState);
    void disconnected();

private:
    void write(const QString &line);
    void finish(bool sent);

    int m_timeout;
    QString m_message;
    QTextStream *m_stream = nullptr;
    QSslSocket *m_socket;
    QString m_recipient;
    QString m_response;
    QString m_user;
    QString m_password;
    QString m_host;
    int m_port = 0;
    State m_state = Init;
    int m_formId;
    int m_recordId;
    bool m_reported = false;
};
