/*
 * Sends e-mails for records whose date field holds the current day, at the time each record names,
 * as set up by forms of type 6. checkEmailNotifications() reads the day's schedule into
 * pendingEmails, and the timer moves entries that have come due to sendEntry(), which reads the
 * record, checks it and hands the mail to m_sender. finishEntry() receives the outcome later and
 * writes it to the record through writeBack(), which also tells subscribed clients. Entries are
 * known throughout by the pair of form id and record id: m_handledToday keeps a taken entry from
 * being scheduled twice, m_queued marks mails still out, and m_maybeAccepted remembers mails with
 * an unclear outcome.
 */
#include "EmailNotifier.h"

#include "DBManager.h"
#include "DisplayValue.h"
#include "Logger.h"
#include "LoginHandler.h"
#include "ProjectServing.h"
#include "ServerEnums.h"
#include "TcpClient.h"
#include "Translator.h"
#include "Util.h"
#include "VirtClient.h"
#include "omFormEmailNotify.h"
#include "omObjLinkField.h"
#include "omObject.h"
#include "usefulFunctions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>

namespace {

QString tx(const char *text)
{
    return Translator::translate(QString::fromUtf8(text));
}

// The static_cast is unchecked and relies on type 6 being used for omFormEmailNotify objects
// alone, so the type test must come first.
const omFormEmailNotify *notifyForm(const omForm *form)
{
    return form && form->t == 6 ? static_cast<const omFormEmailNotify *>(form) : nullptr;
}

QString dateTimeFormat()
{
    const usefulFunctions *uf = usefulFunctions::instance();
    return uf && !uf->dateTimeFormat.isEmpty() ? uf->dateTimeFormat : QStringLiteral("dd.MM.yyyy hh:mm:ss");
}

} // namespace

EmailNotifier::EmailNotifier(DBManager *manager)
    : QObject(manager), m_manager(manager)
{
}

// The schedule, the day change and the written time stamps all take their time from here, so they
// follow one clock: that of the serving object when there is one, else the local one.
QDateTime EmailNotifier::now() const
{
    return m_manager->serving() ? m_manager->serving()->now() : QDateTime::currentDateTime();
}

QList<int> EmailNotifier::formIdsOf(int objectId, int kind) const
{
    QList<int> ids;
    const QList<omForm *> forms = formsOf(objectId, kind);
    for (const omForm *form : forms)
        ids.append(form->id);
    return ids;
}

QList<omForm *> EmailNotifier::formsOf(int objectId, int kind) const
{
    QList<omForm *> list;
    for (omForm *form : m_manager->forms()) {
        if (form && form->t == kind && form->oid == objectId)
            list.append(form);
    }
    return list;
}

// The comparison is exact, including case, and the first match wins. Without a match the account
// is default-made, which sendEntry() recognises by its empty address.
emailAccount EmailNotifier::emailAccountByAddress(const QString &address) const
{
    if (!address.isEmpty()) {
        for (const emailAccount &account : m_manager->emailAccounts()) {
            if (account.email == address)
                return account;
        }
    }
    return emailAccount();
}

// Sends what is left of a schedule whose day is over, whatever its time. Today's query would not
// find these records again, because it asks for the current date only. Before any schedule has
// been read m_scheduleDate is invalid and nothing happens.
void EmailNotifier::sendPassedDay()
{
    if (!m_scheduleDate.isValid() || now().date() == m_scheduleDate)
        return;
    QList<QPair<QTime, QPair<int, int>>> due;
    for (auto it = pendingEmails.cbegin(); it != pendingEmails.cend(); ++it)
        due.append(qMakePair(QTime::fromString(it.key(), QStringLiteral("HHmm")), it.value()));
    // The list is emptied and the day moved on before the first mail is handled, so a call that
    // came in during the sending would find nothing left of the old day.
    pendingEmails.clear();
    m_scheduleDate = now().date();
    if (due.isEmpty())
        return;
    m_manager->writeDebug(QStringLiteral("timerEmailTimeout, %1 objRecords of the day before").arg(due.size()));
    // Pairs sort by time, then form id, then record id; an unreadable time is a null QTime and
    // comes first.
    std::sort(due.begin(), due.end());
    for (const auto &entry : qAsConst(due))
        sendEntry(entry.second.first, entry.second.second);
}

// Rebuilds the whole schedule from the database. The rest of a passed day has to go out before
// pendingEmails is cleared, or those mails would be lost.
void EmailNotifier::checkEmailNotifications()
{
    sendPassedDay();
    pendingEmails.clear();
    emailObjectIds.clear();
    m_scheduleDate = now().date();
    for (const omForm *form : m_manager->forms()) {
        const omFormEmailNotify *notify = notifyForm(form);
        if (!notify || !notify->isValid())
            continue;
        // An object with several forms is listed once. UpdateEmailNotifRecords() uses this list to
        // ignore changes to objects without a valid notification form.
        if (!emailObjectIds.contains(notify->oid))
            emailObjectIds.append(notify->oid);
        dbGetEmailNotificationsForToday(notify);
    }
    if (!emailObjectIds.isEmpty())
        startTimerEmail();
}

// Once m_stopped is set, finishEntry() only settles its counters and no longer touches the
// manager, so a late outcome does no database work.
void EmailNotifier::stop()
{
    if (emailTimer)
        emailTimer->stop();
    m_sender.stop();
    m_stopped = true;
}

void EmailNotifier::startTimerEmail()
{
    if (!emailTimer) {
        emailTimer = new QTimer(m_manager);
        connect(emailTimer, &QTimer::timeout, this, &EmailNotifier::timerEmailTimeout);
    }
    // A running timer keeps its beat: a link that comes back often would
    // otherwise never let it tick.
    if (!emailTimer->isActive())
        emailTimer->start(timerInterval);
}

void EmailNotifier::dbGetEmailNotificationsForToday(const omFormEmailNotify *form)
{
    if (!form || !m_manager->database().isOpen())
        return;
    const QDateTime current = now();
    // The notes on handled records hold for one day only. The timer makes the same reset, so it
    // does not matter which of the two runs first after midnight.
    if (m_handledDate != current.date()) {
        m_handledToday.clear();
        m_handledDate = current.date();
    }
    // A record whose done field is NULL has not been notified either.
    const bool hasResult = form->resultFid != -1 && form->resultFid != form->doneFid;
    QSqlQuery query(m_manager->database());
    // Table and column names cannot be bound, so the ids go into the text and only the done value
    // is bound. With object 12, time field 5, date field 4, done field 7 and result field 8 this
    // reads: SELECT f0, f5, f8 FROM t12, where f4 is today's Julian day and f7 is not the done
    // value. Without a separate result field the third column is a literal NULL, so the column
    // numbers below stay the same.
    query.prepare(QStringLiteral("SELECT f0, f%2, %6 FROM t%1 WHERE f%3 == %4 AND f%5 IS NOT ?")
                      .arg(QString::number(form->oid), QString::number(form->timeFid), QString::number(form->dateFid),
                           QString::number(current.date().toJulianDay()), QString::number(form->doneFid),
                           hasResult ? QStringLiteral("f%1").arg(form->resultFid) : QStringLiteral("NULL")));
    query.addBindValue(form->doneValue);
    if (!query.exec())
        return;
    // Milliseconds are dropped so that a record due at 09:30 does not count as past during the
    // first second of that minute. From 09:30:01 on it does, and then an existing result keeps it
    // out while an empty result still lets it in.
    const QTime nowSecond = QTime(current.time().hour(), current.time().minute(), current.time().second());
    while (query.next()) {
        const int recordId = query.value(0).toInt();
        const QString timeText = query.value(1).toString();
        const QTime due = QTime::fromString(timeText, QStringLiteral("HHmm"));
        if (!due.isValid())
            continue;
        // What a tick took today is not scheduled again for the same time,
        // even while its mail is still out. A record whose minute has passed unhandled
        // (a rebuild inside its minute, a stopped project, a timer that did
        // not tick) is sent late, as a missed minute is; one that bears a
        // result was handled before and is left as it is.
        const auto handled = m_handledToday.constFind(qMakePair(form->id, recordId));
        // The time text is compared as well as the record: one handled at "0930" and then moved to
        // "1015" is scheduled again, provided its done field is still unset.
        if (handled != m_handledToday.constEnd() && handled.value() == timeText)
            continue;
        if (due < nowSecond && !query.value(2).toString().trimmed().isEmpty())
            continue;
        pendingEmails.insert(timeText, qMakePair(form->id, recordId));
    }
    m_manager->writeDebug(QStringLiteral("dbGetEmailNotificationsForToday %1").arg(pendingEmails.keys().join(QStringLiteral(", "))));
}

// Refreshes the schedule after records of one object have changed. The entries of that object's
// forms are dropped and read anew, which also removes records that were deleted, moved to another
// day or marked done. Entries of other objects stay untouched.
void EmailNotifier::UpdateEmailNotifRecords(int objectId)
{
    if (!emailObjectIds.contains(objectId))
        return;
    m_manager->writeDebug(QStringLiteral("UpdateEmailNotifRecords for %1").arg(objectId));
    // After midnight the whole schedule is read for the new day, once the
    // old day's rest has gone.
    if (m_scheduleDate.isValid() && now().date() != m_scheduleDate) {
        checkEmailNotifications();
        return;
    }
    // These ids include forms that are no longer valid. Their entries are removed below and not
    // read again.
    const QList<int> ids = formIdsOf(objectId, 6);
    if (ids.isEmpty())
        return;
    for (auto it = pendingEmails.begin(); it != pendingEmails.end();) {
        // erase() returns the next position, so the iterator advances only in the other branch.
        if (ids.contains(it.value().first))
            it = pendingEmails.erase(it);
        else
            ++it;
    }
    const QList<omForm *> forms = formsOf(objectId, 6);
    for (const omForm *form : forms) {
        const omFormEmailNotify *notify = notifyForm(form);
        if (notify && notify->isValid())
            dbGetEmailNotificationsForToday(notify);
    }
}

// Expects form id and record id in one text: "3||;41" means form 3, record 41. Anything that does
// not give exactly two whole numbers is ignored.
void EmailNotifier::emailNotifyNow(const QString &text)
{
    const QStringList parts = text.split(QStringLiteral("||;"), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return;
    bool okForm = false;
    bool okRecord = false;
    const QPair<int, int> entry(parts.at(0).trimmed().toInt(&okForm), parts.at(1).trimmed().toInt(&okRecord));
    if (!okForm || !okRecord)
        return;
    // A planned entry for the same record is taken out first, so that this request replaces it and
    // no second mail follows at the planned time.
    for (auto it = pendingEmails.begin(); it != pendingEmails.end();) {
        if (it.value() == entry)
            it = pendingEmails.erase(it);
        else
            ++it;
    }
    // Filed under the current minute, the entry is already due when the timer's handler is called
    // directly. That call also sends whatever else has come due. Should midnight fall in between,
    // sendPassedDay() picks the entry up.
    pendingEmails.insert(now().toString(QStringLiteral("HHmm")), entry);
    timerEmailTimeout();
}

// The variant for requests from clients: it checks the client's right to the form before passing
// the text on. True means the request was handed on, not that a mail went out.
bool EmailNotifier::emailNotifyNow(quint8 clientId, bool isInet, const QString &text)
{
    const QStringList parts = text.split(QStringLiteral("||;"), Qt::SkipEmptyParts);
    bool ok = false;
    const int formId = parts.isEmpty() ? 0 : parts.at(0).trimmed().toInt(&ok);
    if (parts.size() != 2 || !ok)
        return false;
    if (!clientMayOpenForm(clientId, isInet, formId)) {
        m_manager->writeToLog(QStringLiteral("e-mail of form %1 refused: client %2 may not open it").arg(formId).arg(clientId));
        return false;
    }
    emailNotifyNow(text);
    return true;
}

// Refuses whenever something cannot be established: no serving object, an unknown client, an
// unknown form or a missing rights table. Login and password come from the server's own client
// entry, not from the request.
bool EmailNotifier::clientMayOpenForm(quint8 clientId, bool isInet, int formId) const
{
    const ProjectServing *serving = m_manager->serving();
    if (!serving)
        return false;
    const ClientTable &clients = serving->clients();
    QString login;
    QString password;
    // Client numbers are looked up in one of three tables: relayed clients for isInet, otherwise
    // the LAN clients of the transport the project uses. The same number may mean another client
    // in another table, so the choice has to match the way the request came in.
    if (isInet || !m_manager->isTcpMode()) {
        const VirtClient *client = isInet ? clients.relayedClientByNumber(clientId) : clients.lanUdpClientByNumber(clientId);
        if (!client)
            return false;
        login = client->login;
        password = client->password;
    } else {
        const TcpClient *client = clients.lanTcpClientByNumber(clientId);
        if (!client)
            return false;
        login = client->login;
        password = client->password;
    }
    // This test stands before the one for the users object, so an unknown form is refused even
    // where every client may open every form.
    if (!m_manager->formById(formId))
        return false;
    // Without a users object every client may open every form.
    if (m_manager->usersOid() == -1)
        return true;
    const LoginHandler handler(m_manager);
    if (!handler.rightsTableExists())
        return false;
    return handler.allowedForms(login, password).contains(QString::number(formId));
}

void EmailNotifier::timerEmailTimeout()
{
    const QDateTime current = now();
    // The rest of a passed day first, then the new day's schedule, whose
    // minutes that have come go out in this tick too.
    if (m_scheduleDate.isValid() && current.date() != m_scheduleDate)
        checkEmailNotifications();
    // Seconds are cut off because the schedule is kept in minutes. At 09:32:40 the entries for
    // "0930" and "0932" are taken and "0933" waits, so a minute the timer missed is caught up by
    // the next tick.
    const QTime minute(current.time().hour(), current.time().minute());
    QList<QPair<QTime, QPair<int, int>>> due;
    if (m_handledDate != current.date()) {
        m_handledToday.clear();
        m_handledDate = current.date();
    }
    for (auto it = pendingEmails.begin(); it != pendingEmails.end();) {
        const QTime at = QTime::fromString(it.key(), QStringLiteral("HHmm"));
        // An entry with an unreadable time would otherwise never come due; it is taken at once.
        if (!at.isValid() || at <= minute) {
            due.append(qMakePair(at, it.value()));
            // The entry is noted as handled and removed before any mail is sent. A rebuild of the
            // schedule while the mail is still out then finds the note and does not add the record
            // again. Collecting first and sending afterwards also keeps this loop independent of
            // changes a send might make to pendingEmails.
            m_handledToday.insert(it.value(), it.key());
            it = pendingEmails.erase(it);
        } else {
            ++it;
        }
    }
    if (!due.isEmpty()) {
        m_manager->writeDebug(QStringLiteral("timerEmailTimeout, %1 objRecords").arg(due.size()));
        // The earliest first; within a minute in record order.
        std::sort(due.begin(), due.end());
        for (const auto &entry : qAsConst(due))
            sendEntry(entry.second.first, entry.second.second);
    }
}

// Writes a failure twice: a short entry in the action log, if there is one, and a detailed line in
// the project's log. The ids in brackets there are form, object and record, in that order. If the
// object is gone, its id stands in for its name.
void EmailNotifier::logFailure(const omFormEmailNotify *form, int recordId, const QString &address,
                               const emailAccount &account, const QString &reason)
{
    const omObject *object = m_manager->objectById(form->oid);
    if (Logger *log = m_manager->actionLog()) {
        log->addEntry(QString(), QString(), QString(), 2000, object ? object->fullName() : QString::number(form->oid),
                      tx("Email has not been sent: %1. More info in %2.log").arg(reason, m_manager->projectName()),
                      QString(), 0);
    }
    // All eight texts are filled in by one arg() call, so a % inside an address or a server's
    // reply is not replaced in turn.
    m_manager->writeToLog(QStringLiteral("SEND MAIL TO %1 via %2/%3/%4: Failed to send mail(%5/%6/%7): %8")
                              .arg(address, account.smtp, QString::number(account.port), QString::number(account.enc),
                                   QString::number(form->id), QString::number(form->oid), QString::number(recordId),
                                   reason));
}

// Reads one record, checks it and queues its mail. The form is looked up by id again because it
// may have gone since the entry was scheduled. Problems with the set-up, such as a missing account
// or recipient link, end the call without touching the record, whereas missing content is logged
// and written to the record as its result.
void EmailNotifier::sendEntry(int formId, int recordId)
{
    const omFormEmailNotify *form = notifyForm(m_manager->formById(formId));
    if (!form)
        return;
    const emailAccount account = emailAccountByAddress(form->emailServer);
    if (account.email.isEmpty()) {
        m_manager->writeDebug(QStringLiteral("email acc not found: %1").arg(form->emailServer));
        return;
    }
    if (!account.email.contains(QLatin1Char('@')))
        return;
    const omObject *object = m_manager->objectById(form->oid);
    // The recipient field must be a link to another object. The address is not in this record but
    // in field emailFid of the linked object's record.
    const auto *recipientField = object
        ? qobject_cast<const omObjLinkField *>(omObject::fieldById(object, form->recipientFid)) : nullptr;
    const omObject *linked = recipientField ? m_manager->objectById(recipientField->oid) : nullptr;
    if (!linked)
        return;

    const QPair<int, int> key(formId, recordId);
    // The key stays in m_queued from the hand-over to m_sender until finishEntry(), so a second
    // request in that time, for instance through emailNotifyNow(), does not produce a second mail.
    if (m_queued.contains(key)) {
        m_manager->writeToLog(QStringLiteral("SEND MAIL via %1/%2/%3: (%4/%5/%6) is already waiting to be sent, "
                                             "not queued again")
                                  .arg(account.smtp, QString::number(account.port), QString::number(account.enc),
                                       QString::number(formId), QString::number(form->oid), QString::number(recordId)));
        return;
    }
    const bool hasResult = form->resultFid != -1 && form->resultFid != form->doneFid;
    QSqlQuery record(m_manager->database());
    record.prepare(QStringLiteral("SELECT f%3, f%4, f%5, %6 FROM t%1 WHERE t%1.f0==%2")
                       .arg(QString::number(object->id), QString::number(recordId), QString::number(form->subjectFid),
                            QString::number(form->bodyFid), QString::number(form->recipientFid),
                            hasResult ? QStringLiteral("f%1").arg(form->resultFid) : QStringLiteral("NULL")));
    if (!record.exec())
        return;
    QString subject;
    QString body;
    QString lastResult;
    // If the record no longer exists, this -1 remains and the case is reported below as an empty
    // recipient. The update in writeBack() then matches no row, and no change notice goes out.
    qint64 recipientId = -1;
    if (record.next()) {
        subject = record.value(0).toString();
        body = record.value(1).toString();
        recipientId = record.value(2).toLongLong();
        lastResult = record.value(3).toString();
    }
    // Releases the finished query before the recipient query and a possible update use the same
    // connection.
    record.finish();

    QString address;
    if (recipientId > 0) {
        QSqlQuery recipient(m_manager->database());
        recipient.prepare(QStringLiteral("SELECT f%2 FROM t%1 WHERE t%1.f0==%3")
                              .arg(QString::number(linked->id), QString::number(form->emailFid), QString::number(recipientId)));
        if (!recipient.exec())
            return;
        if (recipient.next())
            address = recipient.value(0).toString().trimmed();
    }

    QString reason;
    // Only the first reason that applies is reported; a record lacking both recipient and subject
    // is reported for its recipient.
    if (recipientId <= 0 || address.isEmpty())
        reason = tx("recipient is empty");
    else if (subject.trimmed().isEmpty())
        reason = tx("subject is empty");
    else if (body.trimmed().isEmpty())
        reason = tx("message body is empty");
    if (!reason.isEmpty()) {
        logFailure(form, recordId, address, account, reason);
        // The done field stays unset, but where a result field exists the text written here keeps
        // the record from being scheduled again once its time has passed. Moving its time to a
        // later minute of the day makes it due again.
        writeBack(form, recordId, reason, false);
        return;
    }

    MailSender::Mail mail;
    mail.formId = formId;
    mail.recordId = recordId;
    // The mail carries its own copy of the account, so finishEntry() can name the route even if
    // the accounts have changed meanwhile.
    mail.account = account;
    mail.address = address;
    mail.subject = subject;
    mail.body = body;
    mail.encoding = m_manager->emailEncoding();
    mail.connectTimeout = connectTimeout;
    mail.responseTimeout = responseTimeout;
    // The record's result says so across restarts, in either language it
    // was written in.
    const QString maybeText = QStringLiteral("no reply to the end of the message (%1); the server may have accepted it");
    // remove() both asks and forgets: the note counts for this one attempt, and finishEntry() sets
    // it again if the outcome is unclear once more.
    bool maybeAccepted = m_maybeAccepted.remove(key);
    for (const QString &text : {maybeText, tx(maybeText.toUtf8().constData())}) {
        // Only the part after the placeholder is compared, since the reason filled in varies and
        // writeBack() puts a time stamp in front. For the English text that is "); the server may
        // have accepted it". The wording must stay the same as in finishEntry(), or earlier
        // results are no longer recognised. An empty tail is skipped because endsWith() would
        // accept it for any text.
        const QString tail = text.mid(text.indexOf(QLatin1String("%1")) + 2);
        if (!tail.isEmpty() && lastResult.endsWith(tail))
            maybeAccepted = true;
    }
    // An unclear earlier outcome does not hold the mail back; it is only logged that the recipient
    // may get it twice.
    if (maybeAccepted)
        m_manager->writeToLog(QStringLiteral("SEND MAIL TO %1 via %2/%3/%4: sent again (%5/%6/%7); the server may have "
                                             "accepted the earlier message, which then arrives twice")
                                  .arg(address, account.smtp, QString::number(account.port), QString::number(account.enc),
                                       QString::number(formId), QString::number(form->oid), QString::number(recordId)));
    // Both marks are set before the call because finishEntry() undoes them, and the order must
    // hold even if an outcome arrived at once.
    ++m_sending;
    m_queued.insert(key);
    m_sender.send(mail, this, [this](const MailSender::Mail &m, const MailSender::Outcome &o) { finishEntry(m, o); });
}

// Takes the outcome of one mail from m_sender. The counter and the queue mark are settled before
// any early return; otherwise the record would count as waiting for good and could not be sent
// again.
void EmailNotifier::finishEntry(const MailSender::Mail &mail, const MailSender::Outcome &outcome)
{
    --m_sending;
    m_queued.remove(qMakePair(mail.formId, mail.recordId));
    // A project that stopped meanwhile has closed its databases.
    if (m_stopped)
        return;
    // The form may have gone while the mail was out.
    const omFormEmailNotify *form = notifyForm(m_manager->formById(mail.formId));
    if (!form)
        return;
    const emailAccount &account = mail.account;
    const QString route = QStringLiteral("SEND MAIL TO %1 via %2/%3/%4")
                              .arg(mail.address, account.smtp, QString::number(account.port), QString::number(account.enc));
    // An empty failedStep means success. The step's name only selects the debug text; each failure
    // then takes the same way through the log and the record.
    if (!outcome.failedStep.isEmpty()) {
        if (outcome.failedStep == QLatin1String("connect"))
            m_manager->writeDebug(route + QStringLiteral(": Failed to connect to host"));
        else if (outcome.failedStep == QLatin1String("login"))
            m_manager->writeDebug(route + QStringLiteral(": Failed to login"));
        else
            m_manager->writeDebug(route + QStringLiteral(": Failed to send mail"));
        // Marked done only once a server took the message: this one stays due.
        QString failure = outcome.failure.simplified();
        // The server may have the message although its reply is missing. The note in
        // m_maybeAccepted and the wording of the result both let sendEntry() recognise this on a
        // later attempt, the wording also after a restart.
        if (outcome.mayHaveBeenAccepted) {
            failure = tx("no reply to the end of the message (%1); the server may have accepted it").arg(failure);
            m_maybeAccepted.insert(qMakePair(mail.formId, mail.recordId));
        }
        logFailure(form, mail.recordId, mail.address, account, failure);
        writeBack(form, mail.recordId, failure, false);
        return;
    }
    m_manager->writeDebug(QStringLiteral("sendFinished"));
    writeBack(form, mail.recordId, outcome.reply, true);
}

// Stores the outcome in the record and tells clients about it. A success on object 12 with done
// field 7 and result field 8 sets f7 and f8; a failure sets f8 alone. A failure without a separate
// result field leaves nothing to write, so the call ends early.
void EmailNotifier::writeBack(const omFormEmailNotify *form, int recordId, const QString &result, bool done)
{
    // The result must stay at the end of this text, because sendEntry() recognises an unclear
    // outcome by how the stored result ends.
    const QString stamp = now().toString(dateTimeFormat()) + QStringLiteral(" \u2014 ") + result;
    QStringList assignments;
    QVariantList values;
    if (done) {
        assignments << QStringLiteral("f%1 = ?").arg(form->doneFid);
        values << form->doneValue;
    }
    if (form->resultFid != -1 && form->resultFid != form->doneFid) {
        assignments << QStringLiteral("f%1 = ?").arg(form->resultFid);
        values << stamp;
    }
    if (assignments.isEmpty())
        return;
    QSqlQuery update(m_manager->database());
    update.prepare(QStringLiteral("UPDATE t%1 SET %2 WHERE f0 == %3")
                       .arg(QString::number(form->oid), assignments.join(QStringLiteral(", ")), QString::number(recordId)));
    // Values are bound by position, so they have to be collected in the same order as the
    // assignments.
    for (const QVariant &v : qAsConst(values))
        update.addBindValue(v);
    // No affected row means that the record has gone, so there is no change to announce.
    if (!update.exec() || update.numRowsAffected() < 1)
        return;
    sendChangeNotice(form, recordId);
}

// Tells the clients subscribed to this object that one of its records has changed. A failed query
// cancels the notice, while a record that is not found still gives one, with an empty key value.
void EmailNotifier::sendChangeNotice(const omFormEmailNotify *form, int recordId)
{
    const omObject *object = m_manager->objectById(form->oid);
    if (!object)
        return;
    QSqlQuery main(m_manager->database());
    if (!main.exec(QStringLiteral("SELECT f%2 FROM t%1 WHERE f0==%3")
                       .arg(QString::number(object->id), QString::number(omObject::mainFieldId(object)),
                            QString::number(recordId))))
        return;
    const QString value = main.next() ? main.value(0).toString() : QString();
    const QString recKey = DisplayValue::text(m_manager, value, object, omObject::firstField(object), false, false);
    QJsonObject notice{{QStringLiteral("action"), QStringLiteral("10")},
                       {QStringLiteral("time"), now().toString(QStringLiteral("HH:mm:ss"))},
                       {QStringLiteral("objId"), QString::number(object->id)},
                       {QStringLiteral("recKey"), recKey},
                       {QStringLiteral("user"), Util::programTitle()}};
    const QByteArray json = QJsonDocument(notice).toJson(QJsonDocument::Compact);
    // The loop runs over a copy, so it stays valid even if a send changes the subscriptions, for
    // instance by dropping a client.
    const QHash<DBManager::ClientKey, int> subscribers = m_manager->subscriptions;
    for (auto it = subscribers.cbegin(); it != subscribers.cend(); ++it) {
        // Each client key maps to a single object id, so a client gets the notice only while that
        // one object is the one it subscribed to.
        if (it.value() == object->id)
            m_manager->send(it.key().first, it.key().second, 0, Enums::RC_Notify, json);
    }
}
