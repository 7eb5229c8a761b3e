#pragma once

#include "MailSender.h"
#include "emailAccount.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMultiMap>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

class DBManager;
class QDateTime;
class QTimer;
class omForm;
class omFormEmailNotify;

// The e-mail notifications of one project: today's schedule built from the
// notification forms, the 30-second timer that sends what is due, the
// sending over SMTP and the write-back into the record. Lives in the
// project's thread, a child of its manager.
class EmailNotifier : public QObject
{
    Q_OBJECT
public:
    explicit EmailNotifier(DBManager *manager);

    // The whole schedule afresh; starts the timer once an object takes part.
    void checkEmailNotifications();
    void startTimerEmail();
    // The project stops: no more ticks.
    void stop();
    // Sends every entry whose minute has come (also minutes a busy thread
    // missed, and the rest of a day that has passed).
    void timerEmailTimeout();
    void dbGetEmailNotificationsForToday(const omFormEmailNotify *form);
    // The object's part of the schedule afresh, after its records changed.
    void UpdateEmailNotifRecords(int objectId);
    // Sends one record's notification at once ("form||;record").
    void emailNotifyNow(const QString &text);
    // The same for a client: only for a form that the client's login may open.
    bool emailNotifyNow(quint8 clientId, bool isInet, const QString &text);

    emailAccount emailAccountByAddress(const QString &address) const;
    QList<int> formIdsOf(int objectId, int kind) const;
    QList<omForm *> formsOf(int objectId, int kind) const;
    bool clientMayOpenForm(quint8 clientId, bool isInet, int formId) const;

    // "HHmm" as stored -> (form id, record id).
    QMultiMap<QString, QPair<int, int>> pendingEmails;
    QList<int> emailObjectIds;
    QTimer *emailTimer = nullptr;
    // Time-outs of each SMTP step (the sender also bounds a whole message).
    int connectTimeout = 10000;
    // 0: the standard's wait for each reply (RFC 5321 section 4.5.3.2).
    int responseTimeout = 0;

    static constexpr int timerInterval = 30000;
    // Mails handed to the sender whose outcome has not come back yet.
    int sending() const { return m_sending; }

private:
    QDateTime now() const;
    // Once the day of the schedule has passed, the rest of it goes out (it
    // was due) before anything of the new day is read.
    void sendPassedDay();
    // Reads what the mail needs and hands it to the sender.
    void sendEntry(int formId, int recordId);
    // The sender's outcome, back on the project thread: logged and written
    // into the record as before.
    void finishEntry(const MailSender::Mail &mail, const MailSender::Outcome &outcome);
    // Writes the result (and the done mark when sent) and tells the clients
    // that show the object.
    void writeBack(const omFormEmailNotify *form, int recordId, const QString &result, bool done);
    void logFailure(const omFormEmailNotify *form, int recordId, const QString &address,
                    const emailAccount &account, const QString &reason);
    void sendChangeNotice(const omFormEmailNotify *form, int recordId);

    DBManager *m_manager;
    QDate m_scheduleDate;
    // Records a tick took today (sent, failed or dropped) -> the time text
    // they were taken under: a rebuilt schedule does not take them again
    // for that time.
    QHash<QPair<int, int>, QString> m_handledToday;
    // Records whose last message the server may have taken (no reply to
    // its end): sending one again says so in the text log.
    QSet<QPair<int, int>> m_maybeAccepted;
    // Records whose message is with the sender: not handed to it again.
    QSet<QPair<int, int>> m_queued;
    QDate m_handledDate;
    int m_sending = 0;
    bool m_stopped = false;
    // Last member: its destruction joins the sending thread while the rest
    // of the notifier still stands.
    MailSender m_sender;
};
