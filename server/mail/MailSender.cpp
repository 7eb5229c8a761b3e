/*
 * Carries each mail through one SMTP dialogue on a separate thread and posts the outcome back to
 * the asking object's thread. send queues a call on m_worker, so that deliver runs for one mail at
 * a time. Both threads share m_abort: stop sets it, send clears it, and the queued call checks it
 * before it starts a dialogue.
 */
#include "MailSender.h"

#include "EmailAddress.h"
#include "MimeMessage.h"
#include "MimeText.h"
#include "SmtpClient.h"

#include <QDeadlineTimer>

namespace {

// A value other than 1 or 2, such as 0, selects the plain TCP connection.
SmtpClient::ConnectionType connectionType(int enc)
{
    switch (enc) {
    case 2:
        return SmtpClient::TlsConnection;
    case 1:
        return SmtpClient::SslConnection;
    default:
        return SmtpClient::TcpConnection;
    }
}

} // namespace

// The worker gets no parent, since Qt does not move an object that has one to another thread.
MailSender::MailSender(QObject *parent)
    : QObject(parent), m_worker(new QObject)
{
    // The worker goes in its own thread, after its last dialogue.
    m_thread.start([this] { delete m_worker; });
    m_worker->moveToThread(m_thread.thread());
}

MailSender::~MailSender()
{
    // The flag is set first, so that the wait below does not last for a whole dialogue.
    stop();
    m_thread.stop();
}

void MailSender::stop()
{
    m_abort.store(true);
}

void MailSender::send(const Mail &mail, QObject *context, Done done)
{
    // An earlier stop leaves the flag set, and the worker would skip this mail.
    m_abort.store(false);
    std::atomic<bool> *abort = &m_abort;
    // The owner joins this thread before it goes, so the context is alive
    // while a dialogue runs; an outcome posted to it after it went is
    // dropped with its other events.
    QMetaObject::invokeMethod(m_worker, [mail, context, done, abort] {
        // A mail dropped here never calls done; one cut short while running still posts its
        // outcome.
        if (abort->load())
            return;
        const Outcome outcome = deliver(mail, abort);
        QMetaObject::invokeMethod(context, [mail, outcome, done] { done(mail, outcome); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

MailSender::Outcome MailSender::deliver(const Mail &mail, const std::atomic<bool> *abort)
{
    const emailAccount &account = mail.account;
    SmtpClient smtp(account.smtp, quint16(account.port), connectionType(account.enc));
    smtp.setConnectionTimeout(mail.connectTimeout);
    smtp.setResponseTimeout(mail.responseTimeout);
    smtp.setAbortFlag(abort);
    smtp.setDeadline(QDeadlineTimer(SmtpClient::scaledWait(messageDeadlineMs)));
    smtp.setUser(account.email);
    smtp.setPassword(account.p);
    MimeMessage message;
    message.setSender(EmailAddress(account.email, account.sender));
    message.addRecipient(EmailAddress(mail.address, mail.address), MimeMessage::To);
    message.setHeaderEncoding(mail.encoding);
    message.setSubject(mail.subject);
    MimeText text(QString(), QStringLiteral("text/plain"), QStringLiteral("utf-8"));
    text.setText(mail.body);
    message.addPart(text);

    Outcome outcome;
    if (!smtp.connectToHost())
        outcome.failedStep = QStringLiteral("connect");
    else if (!smtp.login())
        outcome.failedStep = QStringLiteral("login");
    else if (!smtp.sendMail(message))
        outcome.failedStep = QStringLiteral("send");
    if (!outcome.failedStep.isEmpty()) {
        outcome.failure = smtp.errorText();
        outcome.mayHaveBeenAccepted = smtp.mayHaveBeenAccepted();
    }
    // Read before quit, whose own reply could take its place.
    outcome.reply = smtp.lastResponse().trimmed();
    smtp.quit();
    return outcome;
}
