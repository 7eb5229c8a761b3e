/*
 * Holds one blocking SMTP dialogue: connectToHost(), login(), sendMail(), quit(), in that order.
 * Commands go through command(), which writes a line with writeLine() and reads the answer with
 * readReply() into m_lastCode and m_lastResponse. ehlo() fills m_extensions, on which login() and
 * sendMail() depend. A failing step returns through fail(), which keeps the error text. Connecting
 * is bounded by connectWait(); later waits run in waitSliced(), which watches the abort flag and
 * the deadline.
 */
#include "SmtpClient.h"

#include "CaCertificates.h"
#include "MimeMessage.h"

#include <QDeadlineTimer>
#include <QSslSocket>

#include <atomic>
#include <climits>

namespace {

// Addresses go between "<" and ">" in MAIL FROM and RCPT TO, so a bracket, space or line end
// inside one would change the command or start another. Codes below 0x21 cover space (0x20), CR
// and LF; letters beyond ASCII pass.
bool isSafeAddress(const QString &address)
{
    if (address.isEmpty())
        return false;
    for (const QChar c : address) {
        if (c.unicode() < 0x21 || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    }
    return true;
}

std::atomic<double> s_waitScale{1.0};

} // namespace

void SmtpClient::setWaitScaleForTest(double factor)
{
    s_waitScale.store(factor > 0 ? factor : 1.0);
}

int SmtpClient::scaledWait(int ms)
{
    // Bounded as a double before the cast, because a value beyond int has no defined conversion.
    // With a factor of 0.001, 300000 ms become 300; a tiny factor still leaves 1 ms.
    return int(qBound<double>(1, ms * s_waitScale.load(), INT_MAX));
}

int SmtpClient::replyWait(int standardMs) const
{
    // A time-out set by the caller is taken as it is, without scaling.
    return m_responseTimeout > 0 ? m_responseTimeout : scaledWait(standardMs);
}

SmtpClient::SmtpClient(const QString &host, quint16 port, ConnectionType type)
    : m_socket(new QSslSocket), m_host(host), m_port(port), m_type(type)
{
    m_socket->setSslConfiguration(CaCertificates::withEnvironment(m_socket->sslConfiguration()));
    // The errors are only kept for socketError(); this slot does not tell the socket to ignore
    // them.
    QObject::connect(m_socket, QOverload<const QList<QSslError> &>::of(&QSslSocket::sslErrors), m_socket,
                     [this](const QList<QSslError> &errors) { m_sslErrors = errors; });
}

SmtpClient::~SmtpClient()
{
    m_socket->abort();
    delete m_socket;
}

bool SmtpClient::isEncrypted() const
{
    return m_socket->isEncrypted();
}

bool SmtpClient::fail(const QString &text)
{
    m_error = text;
    return false;
}

QString SmtpClient::socketError() const
{
    QStringList texts;
    for (const QSslError &e : m_sslErrors)
        texts.append(e.errorString());
    if (texts.isEmpty())
        texts.append(m_socket->errorString());
    return texts.join(QStringLiteral("; "));
}

QByteArray SmtpClient::dotStuffed(const QByteArray &message)
{
    QByteArray out;
    out.reserve(message.size() + message.size() / 64 + 4);
    // The first byte counts as a line start too. "a\n.b" becomes "a\n..b\r\n"; sendMail() needs
    // the line end so that its closing dot stands on a line of its own.
    bool lineStart = true;
    for (const char c : message) {
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = c == '\n';
    }
    if (!out.endsWith("\r\n"))
        out += "\r\n";
    return out;
}

bool SmtpClient::stopped() const
{
    return (m_abort && m_abort->load()) || m_deadline.hasExpired();
}

template <class Wait>
bool SmtpClient::waitSliced(int timeoutMs, Wait wait)
{
    // Short slices, so that an abort or the message's deadline ends a wait
    // on a silent server soon.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (stopped())
            return false;
        // A deadline of forever reports -1 as its remaining time, which qMin would pick, so the
        // local one takes its place.
        const qint64 left = qMin(deadline.remainingTime(), m_deadline.isForever() ? deadline.remainingTime()
                                                                               : m_deadline.remainingTime());
        // A wait of 250 ms runs as about 100, 100 and 50. The lower bound matters because -1 would
        // mean waiting without limit.
        if (wait(int(qBound<qint64>(1, left, 100))))
            return true;
        if (deadline.hasExpired() || m_socket->state() == QAbstractSocket::UnconnectedState)
            return false;
    }
}

int SmtpClient::connectWait() const
{
    if (m_deadline.isForever())
        return m_connectTimeout;
    // With 3000 ms left and a time-out of 10000 the wait is 3000; a deadline already past leaves 1
    // ms.
    return int(qBound<qint64>(1, m_deadline.remainingTime(), m_connectTimeout));
}

QString SmtpClient::stopText(const QString &text) const
{
    // An abort or a passed deadline looks like any failed wait, so its text replaces the given
    // one; the abort comes first.
    if (m_abort && m_abort->load())
        return QStringLiteral("sending stopped");
    if (m_deadline.hasExpired())
        return QStringLiteral("no answer within the message's deadline");
    return text;
}

bool SmtpClient::writeLine(const QByteArray &line, int waitMs)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return fail(QStringLiteral("not connected"));
    // This queues the bytes; the loop below drives them out, as no event loop does.
    m_socket->write(line);
    // The wait runs afresh whenever a block has gone: a long message on a
    // slow link is not cut while it moves.
    const int wait = replyWait(waitMs);
    QDeadlineTimer deadline(wait);
    qint64 left = m_socket->bytesToWrite();
    while (left > 0) {
        if (!waitSliced(int(qMax<qint64>(1, deadline.remainingTime())),
                        [this](int ms) { return m_socket->waitForBytesWritten(ms); }))
            return fail(stopText(QStringLiteral("write failed: %1").arg(socketError())));
        // Only a shrinking queue restarts the clock, not a successful wait by itself.
        if (m_socket->bytesToWrite() < left) {
            left = m_socket->bytesToWrite();
            deadline.setRemainingTime(wait);
        }
    }
    return true;
}

bool SmtpClient::readReply(int waitMs)
{
    // Cleared first, so that a code of 0 afterwards means that no complete reply was read.
    m_lastResponse.clear();
    m_lastCode = 0;
    QStringList lines;
    int received = 0;
    const int wait = replyWait(waitMs);
    const QDeadlineTimer deadline(wait);
    for (;;) {
        // Buffered lines are used before the clock and the socket are looked at. One read may
        // bring several lines; what follows this reply stays for the next call.
        const int end = m_buffer.indexOf('\n');
        if (end < 0) {
            if (m_buffer.size() > maxReplySize)
                return fail(QStringLiteral("reply too long"));
            if (deadline.hasExpired())
                return fail(QStringLiteral("no reply within %1 ms").arg(wait));
            if (stopped())
                return fail(stopText(QString()));
            // Bytes that have already arrived are taken at once; waiting here would wait for new
            // ones.
            if (!m_socket->bytesAvailable()
                && !waitSliced(int(qMax<qint64>(1, deadline.remainingTime())),
                               [this](int ms) { return m_socket->waitForReadyRead(ms); })) {
                if (m_socket->state() != QAbstractSocket::ConnectedState)
                    return fail(QStringLiteral("connection closed: %1").arg(socketError()));
                continue;
            }
            m_buffer += m_socket->readAll();
            continue;
        }
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // Sums the finished lines of the whole reply, while the check above bounds a line that has
        // no end yet.
        received += line.size();
        if (received > maxReplySize)
            return fail(QStringLiteral("reply too long"));
        lines.append(QString::fromUtf8(line));
        // Updated line by line, so a reply that breaks off still leaves its text.
        m_lastResponse = lines.join(QLatin1Char('\n'));
        bool ok = false;
        const int code = line.left(3).toInt(&ok);
        if (!ok || line.size() < 3)
            return fail(QStringLiteral("malformed reply: %1").arg(QString::fromUtf8(line)));
        // "250-" continues, "250 " or a bare "250" ends the reply.
        if (line.size() == 3 || line.at(3) == ' ') {
            // The last line's code stands for the reply; earlier lines' codes are not compared
            // with it.
            m_lastCode = code;
            return true;
        }
    }
}

bool SmtpClient::command(const QByteArray &line, int expected, int alsoAccepted, int waitMs)
{
    // An empty line sends nothing and just awaits a reply, as for the greeting. waitMs bounds the
    // reply; the write keeps its default wait.
    if (!line.isEmpty() && !writeLine(line + "\r\n"))
        return false;
    if (!readReply(waitMs))
        return false;
    // An alsoAccepted of 0 means that there is no second code.
    if (m_lastCode != expected && (alsoAccepted == 0 || m_lastCode != alsoAccepted))
        return fail(m_lastResponse);
    return true;
}

bool SmtpClient::ehlo()
{
    if (!command("EHLO " + m_name.toUtf8(), 250)) {
        // Code 0 means that no complete reply came, so HELO is not tried.
        if (m_lastCode == 0 || !command("HELO " + m_name.toUtf8(), 250))
            return false;
        // HELO brings no extensions, and a list from an earlier EHLO must not linger.
        m_extensions.clear();
        return true;
    }
    m_extensions = m_lastResponse.split(QLatin1Char('\n'));
    if (!m_extensions.isEmpty())
        m_extensions.removeFirst();   // the greeting line
    // Cuts the code and its separator: "250-SIZE 1000" becomes "SIZE 1000".
    for (QString &e : m_extensions)
        e = e.mid(4).trimmed();
    return true;
}

bool SmtpClient::connectToHost()
{
    m_error.clear();
    m_buffer.clear();
    m_sslErrors.clear();
    if (m_type == SslConnection) {
        m_socket->connectToHostEncrypted(m_host, m_port);
        // A timed-out wait for the connection gives the attempt up, so it
        // waits in one piece (within the message's deadline).
        if (!m_socket->waitForEncrypted(connectWait()))
            return fail(stopText(QStringLiteral("TLS connection failed: %1").arg(socketError())));
    } else {
        m_socket->connectToHost(m_host, m_port);
        if (!m_socket->waitForConnected(connectWait()))
            return fail(stopText(QStringLiteral("connection failed: %1").arg(socketError())));
    }
    if (!command(QByteArray(), 220, 0, greetingWaitMs) || !ehlo())
        return false;
    if (m_type == TlsConnection) {
        // Sent whatever m_extensions holds: a reply other than 220 fails, so the dialogue does not
        // go on unencrypted.
        if (!command("STARTTLS", 220))
            return false;
        m_buffer.clear();   // nothing sent before the switch may count after it
        m_socket->startClientEncryption();
        if (!m_socket->waitForEncrypted(connectWait()))
            return fail(stopText(QStringLiteral("STARTTLS failed: %1").arg(socketError())));
        // The second EHLO replaces the list that came over the plain connection.
        if (!ehlo())
            return false;
    }
    return true;
}

bool SmtpClient::login()
{
    if (m_user.isEmpty() && m_password.isEmpty())
        return true;
    QStringList mechanisms;
    for (const QString &e : qAsConst(m_extensions)) {
        // Takes both "AUTH PLAIN LOGIN" and "AUTH=PLAIN LOGIN"; the fifth character keeps out
        // longer words that merely begin with AUTH.
        if (e.startsWith(QLatin1String("AUTH"), Qt::CaseInsensitive) && e.size() > 4
            && (e.at(4) == QLatin1Char(' ') || e.at(4) == QLatin1Char('=')))
            mechanisms += e.mid(5).toUpper().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    if (mechanisms.isEmpty())
        return true;
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    if (mechanisms.contains(QLatin1String("PLAIN"))) {
        // The leading NUL leaves the authorization identity empty. QByteArray(1, '\0') makes a
        // real NUL byte, where a "\0" literal would give an empty array.
        const QByteArray token = (QByteArray(1, '\0') + user + QByteArray(1, '\0') + password).toBase64();
        return command("AUTH PLAIN " + token, 235);
    }
    if (mechanisms.contains(QLatin1String("LOGIN"))) {
        return command("AUTH LOGIN", 334) && command(user.toBase64(), 334) && command(password.toBase64(), 235);
    }
    return fail(QStringLiteral("no supported AUTH mechanism (%1)").arg(mechanisms.join(QLatin1Char(' '))));
}

bool SmtpClient::sendMail(const MimeMessage &message)
{
    m_error.clear();
    // Reset before the early returns, so the flag speaks of this message alone.
    m_mayHaveBeenAccepted = false;
    const QString from = message.sender().address();
    const QList<EmailAddress> recipients = message.allRecipients();
    // Addresses are checked before MAIL, so a bad one fails with nothing sent.
    if (!isSafeAddress(from))
        return fail(QStringLiteral("bad sender address"));
    if (recipients.isEmpty())
        return fail(QStringLiteral("no recipient"));
    for (const EmailAddress &r : recipients) {
        if (!isSafeAddress(r.address()))
            return fail(QStringLiteral("bad recipient address"));
    }
    // An 8-bit body goes out as 8bit only to a server that offers 8BITMIME
    // (RFC 6152); to any other the message encodes it.
    const bool eightBit = m_extensions.contains(QLatin1String("8BITMIME"), Qt::CaseInsensitive);
    QByteArray mailFrom = "MAIL FROM:<" + from.toUtf8() + ">";
    if (eightBit && message.hasEightBitBody())
        mailFrom += " BODY=8BITMIME";
    if (!command(mailFrom, 250))
        return false;
    // One refused recipient ends the attempt before DATA, so nobody gets the message.
    for (const EmailAddress &r : recipients) {
        if (!command("RCPT TO:<" + r.address().toUtf8() + ">", 250, 251))
            return false;
    }
    if (!command("DATA", 354, 0, dataInitiationWaitMs))
        return false;
    // The closing dot is added after the stuffing, which would double it.
    if (!writeLine(dotStuffed(message.toMime(eightBit)) + ".\r\n", dataBlockWaitMs))
        return false;
    // From here on the server may hold the message: without its reply to
    // the end, nobody knows whether it took it.
    if (readReply(dataTerminationWaitMs)) {
        // A complete reply, even a refusal, settles the matter and the flag stays false. command()
        // would return the same false for a refusal and for silence.
        if (m_lastCode == 250)
            return true;
        return fail(m_lastResponse);
    }
    m_mayHaveBeenAccepted = true;
    return false;
}

void SmtpClient::quit()
{
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        const int saved = m_responseTimeout;
        // Leaving must not take minutes: 0 or 30000 becomes 2000 ms, while 500 stays. command()
        // picks this up through replyWait().
        m_responseTimeout = saved > 0 ? qMin(saved, 2000) : 2000;
        const QString last = m_lastResponse;
        const int code = m_lastCode;
        command("QUIT", 221);
        // The reply that matters to callers is the one before QUIT.
        m_lastResponse = last;
        m_lastCode = code;
        m_responseTimeout = saved;
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->waitForDisconnected(1000);
    }
    // Reached without a connection too; the socket ends unconnected in either case.
    m_socket->abort();
}
