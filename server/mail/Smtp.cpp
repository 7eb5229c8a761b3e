/*
 * Sends one mail over a TLS socket as a chain of replies and commands. sendMail builds the message
 * and connects, waiting up to m_timeout; from then on each complete reply that reaches readyRead
 * is checked against m_state, answered with the next command, and moves the state one step on.
 * m_response gathers the reply in hand and becomes the text of SendStatus. setServer has to come
 * before sendMail, which uses its host, port and user. Success, a failed connection and an
 * unexpected reply all end in finish, which reports and schedules the deletion.
 */
#include "Smtp.h"

#include "Translator.h"

#include <QSslSocket>
#include <QTextStream>

Smtp::Smtp(int formId, int recordId, int timeout)
    : m_timeout(timeout), m_socket(new QSslSocket(this)), m_formId(formId), m_recordId(recordId)
{
    connect(m_socket, &QSslSocket::readyRead, this, &Smtp::readyRead);
    connect(m_socket, &QSslSocket::connected, this, &Smtp::connected);
    connect(m_socket, &QSslSocket::errorOccurred, this, &Smtp::errorReceived);
    connect(m_socket, &QSslSocket::stateChanged, this, &Smtp::stateChanged);
    connect(m_socket, &QSslSocket::disconnected, this, &Smtp::disconnected);
}

Smtp::~Smtp()
{
    // The stream goes while the socket still exists, because its destructor flushes what is left
    // into the socket.
    delete m_stream;
    m_socket->deleteLater();
}

void Smtp::setServer(const QString &user, const QString &password, const QString &host, int port)
{
    m_user = user;
    m_password = password;
    m_host = host;
    m_port = port;
}

QString Smtp::messageText(const QString &recipient, const QString &user, const QString &subject, const QString &body)
{
    QString text = QStringLiteral("To: ") + recipient + QLatin1Char('\n') + QStringLiteral("From: ") + user
        + QLatin1Char('\n') + QStringLiteral("Subject: ") + subject + QLatin1Char('\n') + body;
    // Runs before the dots are doubled; each line then ends in LF, which is what the loop below
    // looks for.
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // Every line that starts with a dot gets a second one (RFC 5321 4.5.2),
    // so that no line of the body can end the data early.
    QString stuffed;
    stuffed.reserve(text.size() + 16);
    // The first character counts as a line start too. "a", line end, ".b" comes out as "a", CR LF,
    // "..b", while the dot in "a.b" stays single.
    bool lineStart = true;
    for (const QChar c : qAsConst(text)) {
        if (lineStart && c == QLatin1Char('.'))
            stuffed += QLatin1Char('.');
        stuffed += c;
        lineStart = c == QLatin1Char('\n');
    }
    return stuffed;
}

void Smtp::sendMail(const QString &recipient, const QString &subject, const QString &body)
{
    if (recipient.isEmpty())
        return;
    m_recipient = recipient;
    m_message = messageText(recipient, m_user, subject, body);
    m_state = Init;
    m_socket->connectToHostEncrypted(m_host, quint16(m_port));
    if (!m_socket->waitForConnected(m_timeout)) {
        m_response = m_socket->errorString();
        finish(false);
        return;
    }
    // Until the stream exists readyRead returns at once, so no reply is acted on before the
    // connection stands.
    m_stream = new QTextStream(m_socket);
    // Without this, Qt 5 would encode the text with the codec of the system's locale.
    m_stream->setCodec("UTF-8");
}

void Smtp::write(const QString &line)
{
    *m_stream << line;
    // The stream buffers its text; unflushed, a command would stay here while both sides wait.
    m_stream->flush();
}

void Smtp::finish(bool sent)
{
    // Keeps SendStatus to one per object, even if finish is reached twice.
    if (!m_reported) {
        m_reported = true;
        emit SendStatus(sent, m_formId, m_recordId, m_response);
    }
    m_state = Close;
    // Deferred because finish also runs inside a slot called by the object's own socket, which
    // must still exist when that slot returns.
    deleteLater();
}

void Smtp::readyRead()
{
    if (!m_stream || m_state == Close)
        return;
    QString line;
    while (m_socket->canReadLine()) {
        line = QString::fromUtf8(m_socket->readLine());
        m_response += line;
        // A blank in fourth place marks the last line of a reply: "250-SIZE" is followed by more,
        // "250 OK" ends it. If the last line has not come yet, m_response keeps what was read for
        // the next call.
        if (line.size() > 3 && line.at(3) == QLatin1Char(' '))
            break;
    }
    // Only a complete reply is acted on.
    if (line.size() < 4 || line.at(3) != QLatin1Char(' '))
        return;
    const QString code = line.left(3);

    // m_state names the step that the awaited reply allows, not the one last sent: in Mail the
    // password has gone out, and its 235 lets MAIL FROM follow.
    if (m_state == Init && code == QLatin1String("220")) {
        write(QStringLiteral("EHLO localhost\r\n"));
        m_state = HandShake;
    } else if (m_state == HandShake && code == QLatin1String("250")) {
        // The connection is TLS from its first byte; a second handshake would
        // break it.
        if (!m_socket->isEncrypted()) {
            m_socket->startClientEncryption();
            if (!m_socket->waitForEncrypted(m_timeout)) {
                m_response += m_socket->errorString();
                finish(false);
                return;
            }
        }
        write(QStringLiteral("EHLO localhost\r\n"));
        m_state = Auth;
    } else if (m_state == Auth && code == QLatin1String("250")) {
        write(QStringLiteral("AUTH LOGIN\r\n"));
        m_state = User;
    } else if (m_state == User && code == QLatin1String("334")) {
        write(QString::fromLatin1(m_user.toUtf8().toBase64()) + QStringLiteral("\r\n"));
        m_state = Pass;
    } else if (m_state == Pass && code == QLatin1String("334")) {
        write(QString::fromLatin1(m_password.toUtf8().toBase64()) + QStringLiteral("\r\n"));
        m_state = Mail;
    } else if (m_state == Mail && code == QLatin1String("235")) {
        write(QStringLiteral("MAIL FROM:<") + m_user + QStringLiteral(">\r\n"));
        m_state = Rcpt;
    } else if (m_state == Rcpt && code == QLatin1String("250")) {
        write(QStringLiteral("RCPT TO:<") + m_recipient + QStringLiteral(">\r\n"));
        m_state = Data;
    } else if (m_state == Data && code == QLatin1String("250")) {
        write(QStringLiteral("DATA\r\n"));
        m_state = Body;
    } else if (m_state == Body && code == QLatin1String("354")) {
        write(m_message + QStringLiteral("\r\n.\r\n"));
        m_state = Quit;
    } else if (m_state == Quit && code == QLatin1String("250")) {
        write(QStringLiteral("QUIT\r\n"));
        // The 250 to the message's end decides the outcome, so the reply to QUIT is not awaited.
        finish(true);
        return;
    } else {
        // The warning of an unexpected reply goes with the status, not to a
        // message box.
        m_response = Translator::translate(QStringLiteral("Unexpected reply from SMTP server:")) + QStringLiteral("\n\n") + m_response;
        finish(false);
        return;
    }
    m_response.clear();
}

void Smtp::connected()
{
}

void Smtp::errorReceived(QAbstractSocket::SocketError)
{
}

void Smtp::stateChanged(QAbstractSocket::SocketState)
{
}

void Smtp::disconnected()
{
}
