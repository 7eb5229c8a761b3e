#pragma once

#include "JoinedThread.h"
#include "emailAccount.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// Sends notification mails off the project's thread: a mail server that is
// slow or silent never holds up the project's other clients. One thread per
// project sends its mails one after the other; each outcome comes back on
// the thread of the object that asked.
class MailSender : public QObject
{
    Q_OBJECT
public:
    struct Mail {
        int formId = 0;
        int recordId = 0;
        emailAccount account;
        QString address;
        QString subject;
        QString body;
        int encoding = 1;
        int connectTimeout = 10000;
        // 0: the standard's wait for each reply.
        int responseTimeout = 0;
    };
    struct Outcome {
        // "" when the server accepted the message, else "connect", "login"
        // or "send": the step that failed.
        QString failedStep;
        QString failure;
        // The server's last reply before QUIT, trimmed.
        QString reply;
        // The whole message went, but no reply to its end came: the server
        // may have taken it.
        bool mayHaveBeenAccepted = false;
    };
    using Done = std::function<void(const Mail &, const Outcome &)>;

    explicit MailSender(QObject *parent = nullptr);
    // Ends a running dialogue at its next wait and waits for the thread.
    ~MailSender() override;

    // Queues one mail; `done` runs on the thread of `context` once the
    // dialogue is over. The context must outlive the sender (own it as a
    // member), so that its destruction joins the sending thread first.
    void send(const Mail &mail, QObject *context, Done done);
    // Ends a running dialogue and drops the queued ones.
    void stop();

    // One whole dialogue on the calling thread (connect, login, send, quit).
    static Outcome deliver(const Mail &mail, const std::atomic<bool> *abort = nullptr);
    // No dialogue takes longer than this, whatever a server does. It holds
    // every wait one message may meet in turn: connecting (10 s), the
    // greeting, EHLO, STARTTLS and EHLO again, three AUTH steps, MAIL and
    // RCPT (5 min each), DATA (2 min), a block of the message (3 min) and
    // the reply to its end (10 min): 60 min 10 s, and 5 min for the rest.
    static constexpr int messageDeadlineMs = 65 * 60 * 1000;

private:
    JoinedThread m_thread{QStringLiteral("mail")};
    QObject *m_worker;
    std::atomic<bool> m_abort{false};
};
