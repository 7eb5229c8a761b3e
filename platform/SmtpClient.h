#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <atomic>

class MimeMessage;
class QSslSocket;

// A small blocking SMTP client: plain TCP, TLS from the first byte, or a
// plain connection switched to TLS by STARTTLS; AUTH PLAIN or LOGIN. Every
// step waits at most its time-out. It runs on the calling thread and needs
// no event loop. Certificates are checked against the default CA set and
// the CAs that SSL_CERT_FILE and SSL_CERT_DIR name.
class SmtpClient
{
public:
    enum ConnectionType { TcpConnection, SslConnection, TlsConnection };

    SmtpClient(const QString &host, quint16 port, ConnectionType type = TcpConnection);
    ~SmtpClient();
    SmtpClient(const SmtpClient &) = delete;
    SmtpClient &operator=(const SmtpClient &) = delete;

    void setUser(const QString &user) { m_user = user; }
    void setPassword(const QString &password) { m_password = password; }
    // The name given with EHLO.
    void setName(const QString &name) { m_name = name; }
    void setConnectionTimeout(int ms) { m_connectTimeout = ms; }
    // One wait for every reply in place of the standard's waits (0: the
    // standard's).
    void setResponseTimeout(int ms) { m_responseTimeout = ms; }
    // A flag another thread sets to end the dialogue at its next wait.
    void setAbortFlag(const std::atomic<bool> *flag) { m_abort = flag; }
    // One deadline for the whole dialogue, whatever each step's time-out.
    void setDeadline(const QDeadlineTimer &deadline) { m_deadline = deadline; }

    // Connected, greeted and (for TLS) switched to TLS.
    bool connectToHost();
    // The server accepted the credentials; true without credentials or when
    // the server offers no AUTH.
    bool login();
    // The server accepted the message for every recipient.
    bool sendMail(const MimeMessage &message);
    void quit();

    // The server's last reply, its lines joined by LF.
    QString lastResponse() const { return m_lastResponse; }
    int lastCode() const { return m_lastCode; }
    // Why the last step failed (our words or the server's reply).
    QString errorText() const { return m_error; }
    QStringList extensions() const { return m_extensions; }
    bool isEncrypted() const;

    // The server may have taken the message: all of it and its end were
    // sent, but no reply to the end came (time-out or closed connection).
    bool mayHaveBeenAccepted() const { return m_mayHaveBeenAccepted; }

    static constexpr int defaultConnectTimeout = 10000;
    // The waits of RFC 5321 section 4.5.3.2: the greeting, MAIL, RCPT (and
    // the other commands), the reply to DATA, each block of the message
    // (time without progress) and the reply to its end.
    static constexpr int greetingWaitMs = 5 * 60 * 1000;
    static constexpr int commandWaitMs = 5 * 60 * 1000;
    static constexpr int dataInitiationWaitMs = 2 * 60 * 1000;
    static constexpr int dataBlockWaitMs = 3 * 60 * 1000;
    static constexpr int dataTerminationWaitMs = 10 * 60 * 1000;
    // Tests only: every standard wait (and the message deadline built from
    // them) multiplied by this factor.
    static void setWaitScaleForTest(double factor);
    static int scaledWait(int ms);
    // Longest reply read; a server that sends more is cut off.
    static constexpr int maxReplySize = 64 * 1024;

    // Lines starting with "." get a second one; the text ends in CR LF.
    static QByteArray dotStuffed(const QByteArray &message);

private:
    bool command(const QByteArray &line, int expected, int alsoAccepted = 0, int waitMs = commandWaitMs);
    bool readReply(int waitMs);
    bool writeLine(const QByteArray &line, int waitMs = commandWaitMs);
    int replyWait(int standardMs) const;
    bool ehlo();
    bool fail(const QString &text);
    bool stopped() const;
    QString stopText(const QString &text) const;
    int connectWait() const;
    template <class Wait>
    bool waitSliced(int timeoutMs, Wait wait);
    QString socketError() const;

    QSslSocket *m_socket;
    QString m_host;
    quint16 m_port;
    ConnectionType m_type;
    QString m_user;
    QString m_password;
    QString m_name = QStringLiteral("localhost");
    int m_connectTimeout = defaultConnectTimeout;
    int m_responseTimeout = 0;
    bool m_mayHaveBeenAccepted = false;
    QString m_lastResponse;
    int m_lastCode = 0;
    QString m_error;
    QStringList m_extensions;
    QByteArray m_buffer;
    QList<QSslError> m_sslErrors;
    const std::atomic<bool> *m_abort = nullptr;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever};
};
