/*
 * Carries a client request from its payload to a reply or a rollback, and gives handlers their
 * context. A batch is read one request at a time, each with a new Germ that shares the batch's
 * time bound and transaction and inherits the current record from the one before; a single request
 * gets one Germ for its handler. Lookups of objects and forms go through Rights, and the users
 * object may be shown without its password field. Side effects of writes are queued on the
 * transaction, so they must not depend on the Germ that queued them, which may be gone by the
 * commit.
 */
#include "Germ.h"

#include "ClauseBuilder.h"
#include "DBManager.h"
#include "HandlerTable.h"
#include "ListCore.h"
#include "Rights.h"
#include "Logger.h"
#include "RequestBound.h"
#include "RequestTransaction.h"
#include "ServerEnums.h"
#include "SqlNames.h"
#include "Str.h"
#include "Translator.h"
#include "Util.h"
#include "omField.h"
#include "omForm.h"
#include "omObjLinkField.h"
#include "omObject.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QJsonObject>
#include <QThread>
#include <QTime>

namespace {

QString tx(const char *text)
{
    return Translator::translate(QString::fromUtf8(text));
}

// Fields a request of a batch code needs at least (F[0] included).
int minimumFields(int code)
{
    // Codes 4, 5 and 41 are not listed because runBatchRequest sets their counts by mode. A count
    // must cover the highest index read unchecked afterwards: code 10 has its field 5 tested, so
    // it needs six.
    switch (code) {
    case 6: case 25: case 24: case 40:
        return 4;
    case 9:
        return 5;
    case 10: case 11:
        return 6;
    case 27:
        return 10;
    case 28:
        return 11;
    default:
        return 2;
    }
}

// The record key of an overrun in the action log: the list and report
// requests log "<list>" as their timed kin do.
QString boundRecordKey(int code)
{
    switch (code) {
    case 4: case 5: case 41: case 27: case 28:
        return QStringLiteral("<list>");
    default:
        return QString();
    }
}

// What an overrun's log entry names, one rule for the timer and the bound:
// a report (27, 28 with the form in field 1; 29, 33 in field 0) its form's
// full name, every other request its object's; "?" when there is none.
QString boundObjectText(const Germ &g)
{
    int formField = -1;
    switch (g.code) {
    case 27: case 28:
        formField = 1;
        break;
    case 29: case 33:
        formField = 0;
        break;
    default:
        return g.objectText(g.objId);
    }
    int formId = 0;
    // form() applies the login's rights, so a report the requester may not open is logged as "?"
    // too.
    const omForm *form = SqlNames::readInt(g.field(formField), &formId) ? g.form(formId) : nullptr;
    return form ? form->fullName() : QStringLiteral("?");
}

// The non-empty pieces of a payload between separators, counted without
// copying any of it; the count stops past `stopAbove`.
template <class Text, class Separator>
int countPieces(const Text &payload, const Separator &separator, int separatorSize, int stopAbove)
{
    // Each turn moves pos past a separator, so the loop ends, and "<=" lets it look at the tail
    // after the last one. For "a|||" the first turn counts "a" and moves to 4, the second finds an
    // empty tail and adds nothing. With stopAbove 100000 the result is at most 100001, enough to
    // tell that the limit is passed.
    int count = 0;
    int pos = 0;
    while (pos <= payload.size() && count <= stopAbove) {
        int end = payload.indexOf(separator, pos);
        if (end < 0)
            end = payload.size();
        if (end > pos)
            ++count;
        pos = end + separatorSize;
    }
    return count;
}

// The requests of a batch one at a time, as split would give them: at
// "|||", empty ones skipped, each split at "||;" (empty fields kept). Only
// the request being handled is held as fields, never the whole batch.
class BatchReader
{
public:
    explicit BatchReader(const QString &payload) : m_payload(payload) {}

    bool next(QStringList *fields)
    {
        const QString separator = Str::sepRequests();
        while (m_pos <= m_payload.size()) {
            int end = m_payload.indexOf(separator, m_pos);
            if (end < 0)
                end = m_payload.size();
            // A view is enough to see whether the request is empty; text is copied only for one
            // that is returned. "5||;1||||||7||;2" gives [5, 1], skips the empty request between
            // the two separators, then gives [7, 2].
            const QStringRef request = m_payload.midRef(m_pos, end - m_pos);
            m_pos = end + separator.size();
            if (!request.isEmpty()) {
                *fields = request.toString().split(Str::sepFields());
                return true;
            }
        }
        return false;
    }

private:
    // Held by reference, so the payload must outlive the reader; a temporary must not be passed
    // in.
    const QString &m_payload;
    // Start of the next request. After the last one it lies beyond the payload's end, so further
    // calls to next() keep returning false.
    int m_pos = 0;
};

} // namespace

// A null manager is accepted: the name stays empty and the lookups answer null. The reply room
// starts at the full limit, which holds for a single request; processBatch narrows it for each
// request of a batch.
Germ::Germ(DBManager *manager, quint8 clientId, bool isInet, quint8 clientPN, int code)
    : projectName(manager ? manager->projectName() : QString()),
      clientId(clientId),
      isInet(isInet),
      clientPN(clientPN),
      code(code),
      m_manager(manager),
      m_replyRoom(ListCore::replyLimit())
{
}

// Must agree with the switch in runBatchRequest: a code added here without a case there takes the
// default branch, needs two fields and is routed by its number.
bool Germ::isBatchCode(int code)
{
    switch (code) {
    case 4: case 5: case 6: case 9: case 10: case 11: case 24: case 25: case 27: case 28: case 40: case 41: case 42:
        return true;
    default:
        return false;
    }
}

void Germ::processRequest(DBManager *manager, quint8 clientId, bool isInet, qint8 code, quint8 clientPN,
                          const QByteArray &payload)
{
    if (!manager)
        return;
    if (!isBatchCode(code)) {
        Dispatch(manager, clientId, isInet, clientPN, code, payload);
        return;
    }
    // Counted on the bytes ("|||" is ASCII), so that an oversized batch is
    // refused before it is decoded.
    if (countBatchRequests(payload, maxBatchRequests) > maxBatchRequests) {
        refuseBatch(manager, clientId, isInet, code, clientPN);
        return;
    }
    processBatch(manager, clientId, isInet, code, clientPN, Util::payloadText(payload));
}

int Germ::countBatchRequests(const QByteArray &payload, int stopAbove)
{
    return countPieces(payload, "|||", 3, stopAbove);
}

int Germ::countBatchRequests(const QString &payload, int stopAbove)
{
    const QString separator = Str::sepRequests();
    return countPieces(payload, separator, separator.size(), stopAbove);
}

// Uses the manager unchecked, so callers test it for null first. It sends directly because no
// Germ, bound or transaction exists yet at this point.
void Germ::refuseBatch(DBManager *manager, quint8 clientId, bool isInet, int code, quint8 clientPN)
{
    manager->writeDebug(QStringLiteral("Germ: batch %1 of client %2 refused: more than %3 requests")
                            .arg(code)
                            .arg(clientId)
                            .arg(maxBatchRequests));
    manager->send(clientId, isInet, clientPN, Enums::RCode(code), Str::errWrongRequestFormat());
}

void Germ::processBatch(DBManager *manager, quint8 clientId, bool isInet, int code, quint8 clientPN,
                        const QString &payload)
{
    if (!manager)
        return;
    // Counted again because this method can be called with decoded text, without passing through
    // processRequest.
    if (countBatchRequests(payload, maxBatchRequests) > maxBatchRequests) {
        refuseBatch(manager, clientId, isInet, code, clientPN);
        return;
    }
    // A loop, not one nested processor per request: a batch of any length
    // keeps the stack flat. The replies are joined as they come, so the
    // batch holds its reply and the request at hand, nothing per request.
    RequestBound bound(manager, manager->requestBoundMs());
    RequestTransaction transaction(manager);
    const QString separator = Str::sepRequests();
    QString joined;
    bool first = true;
    // The batch's current record, -1 until a request sets one. It goes into each Germ and is read
    // back after the run: a "D" request naming record 15 makes the next request start with 15.
    int recordId = -1;
    BatchReader reader(payload);
    QStringList fields;
    while (reader.next(&fields)) {
        Germ g(manager, clientId, isInet, clientPN, code);
        g.setBound(&bound);
        g.setTransaction(&transaction);
        // If the limit were 1000 with 400 units joined and a separator of 3, this request could
        // use 597. The floor of 0 matters when the earlier replies fit but leave no room for
        // another separator.
        g.m_replyRoom = qMax<qint64>(0, ListCore::replyLimit() - joined.size() - (first ? 0 : separator.size()));
        g.recordId = recordId;
        // The moved-from list is not read again before next() assigns it anew.
        g.fields = std::move(fields);
        if (bound.passed()) {
            // runBatchRequest normally reads the object id, but it will not run for this request,
            // and the overrun's log entry names the object.
            SqlNames::readInt(g.fields.value(0), &g.objId);
            transaction.rollback();
            g.reportBound();
            return;
        }
        QString reply;
        // The order of the tests that follow matters. An error sent after the bound passed was
        // held back by send(), so the overrun must be handled before the "stopped by an error"
        // case, which takes it that the client has its answer.
        const bool goOn = g.runBatchRequest(&reply);
        // Cut anywhere: the whole batch is undone, and only the notice goes out.
        if (bound.passed() || bound.cut()) {
            transaction.rollback();
            g.reportBound();
            return;
        }
        // A reply out of room has answered "too large" itself; the batch ends
        // as it does when the joined replies pass the limit.
        if (g.outOfRoom()) {
            transaction.rollback();
            return;
        }
        if (!goOn) {
            // Stopped by an error it has answered: what ran before it stands.
            bound.disarm();
            transaction.commit();
            return;
        }
        // The replies are bounded as they come: past the limit the rest of
        // the batch does not run.
        if (joined.size() + (first ? 0 : separator.size()) + reply.size() > ListCore::replyLimit()) {
            transaction.rollback();
            manager->send(clientId, isInet, clientPN, Enums::RCode(code), ListCore::errReplyTooLarge());
            return;
        }
        // An empty reply still gets its separator, so elements stay in step with requests: replies
        // a, empty, c are joined as "a||||||c".
        if (!first)
            joined += separator;
        joined += reply;
        first = false;
        recordId = g.recordId;
    }
    bound.disarm();
    // Each large element is checked on its own; several of them together
    // may still not fit one packet.
    if (!ListCore::fitsPacket(manager, joined)) {
        transaction.rollback();
        manager->send(clientId, isInet, clientPN, Enums::RCode(code), ListCore::errReplyTooLarge());
        return;
    }
    // The joined reply goes out only after a successful commit, so the client is not told of
    // writes that failed to stand.
    if (!transaction.commit()) {
        manager->send(clientId, isInet, clientPN, Enums::RCode(code), Str::errDbOperationFailed());
        return;
    }
    manager->send(clientId, isInet, clientPN, Enums::RCode(code), joined);
}

// Holds all requests at once, unlike processBatch; both use BatchReader, so they split alike.
QList<QStringList> Germ::splitBatch(const QString &payload)
{
    QList<QStringList> requests;
    BatchReader reader(payload);
    QStringList fields;
    while (reader.next(&fields))
        requests << fields;
    return requests;
}

void Germ::reportBound() const
{
    if (m_bound)
        m_bound->report(clientId, isInet, clientPN, code, boundObjectText(*this), boundRecordKey(code));
}

// Checks the fields, notes whose table the request reads and chooses a route name, which
// HandlerTable turns into a handler. Codes 4, 5 and 41 are routed by the start of field 1, codes 6
// and 25 go to "field" unless sub-type 0 is handled here as a lock, and the others use their code
// number.
bool Germ::runBatchRequest(QString *reply)
{
    if (fields.size() < 2) {
        sendError(Str::errWrongRequestFormat());
        return false;
    }
    if (!SqlNames::readInt(fields.at(0), &objId)) {
        sendError(Str::errObjectNotFound());
        return false;
    }
    QString route;
    switch (code) {
    case 4: case 5: case 41: {
        const QString mode = fields.at(1);
        // A list of an object the login may not reach subscribes it to nothing.
        if (code == 4 && mode.startsWith(QLatin1Char('L')) && object(objId))
            manager()->subscriptions.insert(DBManager::ClientKey(clientId, isInet), objId);
        int needed = 7;
        bool exact = false;
        // "SL" shares the route of "L" but does not subscribe, since the test above looks for a
        // leading "L" only.
        if (mode.startsWith(QLatin1Char('L')) || mode.startsWith(QLatin1String("SL"))) {
            route = QStringLiteral("list:L");
        } else if (mode.startsWith(QLatin1Char('T'))) {
            route = QStringLiteral("list:T");
        } else if (mode.startsWith(QLatin1Char('D'))) {
            route = QStringLiteral("list:D");
            needed = 4;
            exact = true;
        } else if (mode.startsWith(QLatin1Char('C'))) {
            route = QStringLiteral("list:C");
            needed = 4;
        } else {
            sendError(Str::errWrongRequestFormat());
            return false;
        }
        // "D" takes exactly four fields; the other modes accept more than their minimum, which is
        // four for "C" and seven for the rest.
        if (exact ? fields.size() != needed : fields.size() < needed) {
            sendError(Str::errWrongRequestFormat());
            return false;
        }
        if (route == QLatin1String("list:D")) {
            int id = -1;
            // Only a readable id other than -1 replaces the current record; otherwise the one
            // handed on by earlier requests stays.
            if (SqlNames::readInt(fields.at(2), &id) && id != -1)
                recordId = id;
        } else if (route == QLatin1String("list:C")) {
            // Each child list reads its own table (RecordLists).
            setReadObjectId(-1);
        } else {
            const omObject *table = objectOfTable(fields.at(2));
            // An unknown table is stored as -1 and not left unset, because an unset value falls
            // back to objId and would count that object as the one being read.
            setReadObjectId(table ? table->id : -1);
        }
        break;
    }
    case 27: case 28: {
        int formId = 0;
        const omForm *report = SqlNames::readInt(field(1), &formId) ? form(formId) : nullptr;
        // The form decides whose table is read, so the password rule in shown() follows the form's
        // object and not the id in field 0.
        setReadObjectId(report ? report->oid : -1);
        if (fields.size() < minimumFields(code)) {
            sendError(Str::errWrongRequestFormat());
            return false;
        }
        route = QString::number(code);
        break;
    }
    case 6: case 25: {
        if (fields.size() < minimumFields(code)) {
            sendError(Str::errWrongRequestFormat());
            return false;
        }
        int subType = 0;
        if (!SqlNames::readInt(fields.at(2), &subType)) {
            sendError(Str::errWrongRequestFormat());
            return false;
        }
        if (subType == 0) {
            // Locks are for records the login may write.
            const QStringList lockParts = fields.at(3).split(Str::sepItems(), Qt::SkipEmptyParts);
            const QString answer = lockParts.size() == 2 && !Rights::mayWriteObject(*this, lockParts.at(0).toInt())
                                       ? Str::errObjectNotFound()
                                       : manager()->lockRefusal(fields.at(3), DBManager::ClientKey(clientId, isInet),
                                                                m_transaction ? m_transaction->pendingLock() : nullptr);
            // Granted and refused locks share this format; nothing after the field separator means
            // granted.
            const QString lockReply = Str::sepMessages() + QLatin1Char('0') + Str::sepFields() + answer;
            if (answer.isEmpty()) {
                // Taken with the batch's commit: a cut batch leaves the
                // client's locks as they were. Until then the rest of the
                // batch finds it held.
                if (m_transaction)
                    m_transaction->setPendingLock(DBManager::lockKey(fields.at(3)));
                // The manager may be destroyed before the effect runs; the QPointer is then null
                // and the effect does nothing.
                const QPointer<DBManager> guarded(manager());
                const quint8 client = clientId;
                const bool inet = isInet;
                const QString lockText = fields.at(3);
                afterCommit([guarded, client, inet, lockText] {
                    if (guarded)
                        guarded->lockRecord(client, inet, lockText);
                });
                *reply = lockReply;
                return true;
            }
            debug(QStringLiteral("send neg.response to %1").arg(clientId));
            QThread::msleep(1);
            // The refusal goes out alone. Returning false makes processBatch commit what ran
            // before and drop the replies joined so far.
            send(code, lockReply);
            return false;
        }
        route = QStringLiteral("field");
        break;
    }
    case 10: case 24: {
        if (fields.size() < minimumFields(code)) {
            sendError(Str::errWrongRequestFormat());
            return false;
        }
        // Only whether the number can be read matters here, so the null output discards the value.
        if (!SqlNames::readInt64(fields.at(code == 10 ? 5 : 2), nullptr)) {
            sendError(Str::errWrongRequestFormat());
            return false;
        }
        route = QString::number(code);
        break;
    }
    // Codes 9, 11, 40 and 42 come here.
    default:
        if (fields.size() < minimumFields(code)) {
            sendError(Str::errWrongRequestFormat());
            return false;
        }
        route = QString::number(code);
        break;
    }

    const Germ::BatchHandler handler = HandlerTable::batchHandler(route);
    if (!handler) {
        if (route == QLatin1String("field")) {
            // A sub-request nobody serves is answered like an unknown sub-type.
            sendError(Str::errWrongRequestFormat(), Enums::RC_FieldRequest);
        } else {
            debug(QStringLiteral("Germ: UNKNOWN request type %1 %2").arg(code).arg(clientId));
        }
        // A request without a handler does not stop the batch; its empty element holds its place
        // among the replies.
        reply->clear();
        return true;
    }
    *reply = handler(*this);
    return true;
}

// The handler sends its own packets, so by the time it returns a reply may already be out. That is
// why the checks after it ask about held-back replies and writes, where processBatch can simply
// undo everything once the time is up.
void Germ::Dispatch(DBManager *manager, quint8 clientId, bool isInet, quint8 clientPN, int code,
                    const QByteArray &payload)
{
    if (!manager)
        return;
    const Germ::SingleHandler handler = HandlerTable::singleHandler(code);
    if (!handler) {
        manager->writeDebug(QStringLiteral("Germ: UNKNOWN request type %1 %2").arg(code).arg(clientId));
        return;
    }
    Germ g(manager, clientId, isInet, clientPN, code);
    g.payload = payload;
    g.fields = Util::payloadText(payload).split(Str::sepFields());
    // The result is not tested because field 0 is not an object id for every code: 29 and 33 put a
    // form id there, which is why their read object is set separately below.
    SqlNames::readInt(g.fields.value(0), &g.objId);
    if (code == 29 || code == 33) {
        // Reports read the table of their form's object.
        int formId = 0;
        const omForm *report = SqlNames::readInt(g.field(0), &formId) ? g.form(formId) : nullptr;
        g.setReadObjectId(report ? report->oid : -1);
    }
    RequestBound bound(manager, manager->requestBoundMs());
    RequestTransaction transaction(manager);
    g.setBound(&bound);
    g.setTransaction(&transaction);
    handler(g);
    // A reply that went out before the bound stands; one held back, a
    // statement stopped at the bound, or writes not yet told of when it
    // passed, are undone and get the notice.
    if (bound.cut() || (bound.passed() && transaction.hasEffects())) {
        transaction.rollback();
        g.reportBound();
        return;
    }
    bound.disarm();
    // A handler that reports its writes should use replyAfterCommit; a success sent at once would
    // already be out if this commit fails.
    if (!transaction.commit())
        g.sendError(Str::errDbOperationFailed());
}

// ---------------------------------------------------------------- context

QString Germ::text() const
{
    return Util::payloadText(payload);
}

// Becomes null when the manager is destroyed, so the methods here ask for it anew and test it
// before use.
DBManager *Germ::manager() const
{
    return m_manager.data();
}

// A missing object and one the requester may not reach both give null. The three lookups by id
// differ only in the flag for shown(): this one sets it when the id is the table being read,
// linkedObject never does, tableObject always does.
const omObject *Germ::object(int objectId) const
{
    const omObject *o =
        manager() && Rights::mayReachObject(*this, objectId) ? manager()->objectById(objectId) : nullptr;
    return shown(o, objectId == readObjectId());
}

const omObject *Germ::linkedObject(int objectId) const
{
    const omObject *o =
        manager() && Rights::mayReachObject(*this, objectId) ? manager()->objectById(objectId) : nullptr;
    return shown(o, false);
}

const omObject *Germ::tableObject(int objectId) const
{
    const omObject *o =
        manager() && Rights::mayReachObject(*this, objectId) ? manager()->objectById(objectId) : nullptr;
    return shown(o, true);
}

const omObject *Germ::objectOfTable(const QString &tableName) const
{
    // The name has to be resolved first, since the rights are asked by object id.
    const omObject *o = SqlNames::objectOfTable(manager(), tableName);
    return o && Rights::mayReachObject(*this, o->id) ? shown(o, true) : nullptr;
}

// Needs both rights: the write right here and the right to reach the object, which object()
// checks.
const omObject *Germ::objectToWrite(int objectId) const
{
    return Rights::mayWriteObject(*this, objectId) ? object(objectId) : nullptr;
}

// Objects other than the users object pass through unchanged, as does the users object when Rights
// lets this login read the password. Otherwise the caller gets a reduced copy, so pointer
// comparison with the manager's own object would fail.
const omObject *Germ::shown(const omObject *o, bool ownObject) const
{
    const DBManager *m = manager();
    if (!o || !m || o->id != m->usersOid() || Rights::mayReadPassword(*this, ownObject))
        return o;
    // The outer pointer is shared by all copies of this Germ and the inner one is empty until
    // first needed. A copy made earlier, such as the one in lookup(), therefore finds the same
    // view and does not build a second.
    std::shared_ptr<omObject> &view = *m_usersView;
    if (!view) {
        // A copy lists the fields without owning them; it lives no longer
        // than this request, during which the structure stays.
        view = std::make_shared<omObject>(*o);
        view->fields.removeAll(o->fieldWithId(m->passwordFid()));
    }
    // The view belongs to m_usersView, so this pointer is good only while this Germ or a copy of
    // it lives.
    return view.get();
}

SqlNames::ObjectLookup Germ::lookup() const
{
    // The lambda keeps its own copy, so the lookup stays usable after this Germ is gone. It
    // resolves through linkedObject, so a password cannot be reached by a chain.
    const Germ self = *this;
    return [self](int id) { return self.linkedObject(id); };
}

const omForm *Germ::form(int formId) const
{
    return manager() && Rights::mayOpenForm(*this, formId) ? manager()->formById(formId) : nullptr;
}

QString Germ::objectText(int objectId) const
{
    const omObject *o = object(objectId);
    return o ? o->fullName() : QStringLiteral("?");
}

QString Germ::userName() const
{
    return manager() ? manager()->clientName(clientId, isInet, true) : QString();
}

bool Germ::isVerbose() const
{
    return manager() && manager()->isVerbose();
}

bool Germ::dbOpen() const
{
    return manager() && manager()->isLoaded() && manager()->database().isOpen();
}

QSqlDatabase Germ::db() const
{
    // Without a manager this is a default, invalid connection, on which statements fail; dbOpen()
    // tells beforehand.
    return manager() ? manager()->database() : QSqlDatabase();
}

// A packet after the bound has passed is dropped, not queued. The bound is told of it, so that the
// requester gets the notice instead.
void Germ::send(int replyCode, const QString &text) const
{
    if (m_bound && m_bound->passed()) {
        m_bound->noteHeldBack();
        return;
    }
    if (manager())
        manager()->send(clientId, isInet, clientPN, Enums::RCode(replyCode), text);
}

void Germ::send(int replyCode, const QByteArray &data) const
{
    if (m_bound && m_bound->passed()) {
        m_bound->noteHeldBack();
        return;
    }
    if (manager())
        manager()->send(clientId, isInet, clientPN, Enums::RCode(replyCode), data);
}

void Germ::sendError(const QString &text, int errorCode) const
{
    send(errorCode == 0 ? code : errorCode, text);
}

void Germ::debug(const QString &line) const
{
    if (isVerbose())
        Logger::writeToLog(projectName, line);
}

// ---------------------------------------------------------------- record changes

bool Germ::refuseLockedRecord(int objectId, qint64 recordId, int errorCode) const
{
    // Without a manager the lock cannot be checked, so the caller is told to write nothing,
    // although no message goes out.
    if (!manager())
        return true;
    // The key must have the form used in recordLocks: record 15 of object 7 is "7:15".
    const QString key = QStringLiteral("%1:%2").arg(objectId).arg(recordId);
    const auto it = manager()->recordLocks.constFind(key);
    if (it == manager()->recordLocks.cend() || it.value() == DBManager::ClientKey(clientId, isInet))
        return false;
    QString holder;
    manager()->lockOwner(key, &holder);
    sendError(tx("Record is locked by %1").arg(holder), errorCode);
    return true;
}

// A bad id, an object the login may not write, a missing field and a link to another object all
// end in null. *fieldId may not have been set then, so read it only when an object is returned.
const omObject *Germ::linkFieldTo(const QString &objectText, const QString &fieldText, int targetId,
                                  int *fieldId) const
{
    int oid = 0;
    const omObject *other = SqlNames::readInt(objectText, &oid) ? objectToWrite(oid) : nullptr;
    const omField *field = other && SqlNames::readInt(fieldText, fieldId) ? other->fieldWithId(*fieldId) : nullptr;
    const auto *link = omField::kindOf<omObjLinkField>(field, 10);
    return link && link->oid == targetId ? other : nullptr;
}

// Only collects, so every item's lock is checked before the caller writes anything. For a request
// on object 4, "7:3:15:1" is accepted if field 3 of object 7 links to object 4, and gives record
// 15 with clear set.
bool Germ::readLinkItems(const QString &text, int errorCode, QList<LinkItem> *items) const
{
    items->clear();
    for (const QString &item : text.split(Str::semicolon(), Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(Str::colon(), Qt::SkipEmptyParts);
        LinkItem link;
        int fieldId = 0;
        // Empty parts are dropped by the split, so "7::15:1" has three parts and is skipped like
        // other malformed items.
        if (parts.size() != 4 || !SqlNames::readInt64(parts.at(2), &link.recordId))
            continue;
        link.object = linkFieldTo(parts.at(0), parts.at(1), objId, &fieldId);
        if (!link.object)
            continue;
        int flag = 0;
        SqlNames::readInt(parts.at(3), &flag);
        link.clear = flag != 0;
        link.column = SqlNames::column(fieldId);
        // The list may already hold earlier items when this stops, so on false the caller must not
        // use it.
        if (refuseLockedRecord(link.object->id, link.recordId, errorCode))
            return false;
        items->append(link);
    }
    return true;
}

// Numbers are written as JSON strings: object 7 appears as "7". The time is the server's local
// time when the notice is built, not when it is sent.
QString Germ::changeNoticeJson(int action, int objectId, const QString &recKey, const QString &user)
{
    QJsonObject notice;
    notice.insert(QStringLiteral("action"), QString::number(action));
    notice.insert(QStringLiteral("time"), QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    notice.insert(QStringLiteral("objId"), QString::number(objectId));
    notice.insert(QStringLiteral("recKey"), recKey);
    notice.insert(QStringLiteral("user"), user);
    return QString::fromUtf8(QJsonDocument(notice).toJson(QJsonDocument::Compact));
}

int Germ::sendChangeNotice(int action, int objectId, const QString &recKey) const
{
    DBManager *m = manager();
    if (!m)
        return 0;
    const DBManager::ClientKey self(clientId, isInet);
    // Recipients are fixed now, not at the commit: a client that subscribes in between gets no
    // notice of this change. The result counts those queued, not those reached.
    QList<DBManager::ClientKey> recipients;
    for (auto it = m->subscriptions.cbegin(); it != m->subscriptions.cend(); ++it) {
        if (it.value() == objectId && it.key() != self)
            recipients << it.key();
    }
    if (recipients.isEmpty())
        return 0;
    const QByteArray json = changeNoticeJson(action, objectId, recKey, userName()).toUtf8();
    const QPointer<DBManager> guarded(m);
    afterCommit([guarded, recipients, json] {
        if (guarded)
            guarded->sendToEach(recipients, 0, Enums::RC_Notify, json);
    });
    return recipients.size();
}

void Germ::updateEmailNotifications(int objectId) const
{
    const QPointer<DBManager> guarded(manager());
    // The refresh is queued under a key with the object id: ten edits of object 7 in a batch cause
    // one refresh, while edits of objects 7 and 9 cause two.
    auto refresh = [guarded, objectId] {
        if (guarded)
            guarded->UpdateEmailNotifRecords(objectId);
    };
    // One refresh reads all of the object's changes: a batch of many edits
    // refreshes once, after its commit.
    if (m_transaction)
        m_transaction->deferOnce(QStringLiteral("email:%1").arg(objectId), std::move(refresh));
    else
        refresh();
}

void Germ::logAction(int action, const QString &obj, const QString &recKey, const QString &doc,
                     int timeoutSecs) const
{
    const QPointer<DBManager> guarded(manager());
    // Copied into locals because using the members inside a [=] lambda would capture this. In a
    // batch each Germ ends with its turn of the loop, before the commit runs the effect.
    const quint8 client = clientId;
    const bool inet = isInet;
    afterCommit([=] {
        if (guarded)
            guarded->logAction(client, inet, action, obj, recKey, doc, timeoutSecs);
    });
}

void Germ::afterCommit(std::function<void()> effect) const
{
    if (m_transaction)
        m_transaction->defer(std::move(effect));
    else
        effect();
}

void Germ::replyAfterCommit(int replyCode, const QString &text) const
{
    if (!m_transaction) {
        send(replyCode, text);
        return;
    }
    const QPointer<DBManager> guarded(manager());
    const quint8 client = clientId;
    const bool inet = isInet;
    const quint8 number = clientPN;
    // Calls the manager directly and not send(), whose bound check could drop the reply after the
    // writes have been committed.
    afterCommit([=] {
        if (guarded)
            guarded->send(client, inet, number, Enums::RCode(replyCode), text);
    });
}

namespace {

bool savepoint(const QSqlDatabase &db, const char *sql)
{
    QSqlQuery q(db);
    return q.exec(QLatin1String(sql));
}

} // namespace

// A savepoint can lie inside the request's open transaction, where SQLite does not allow a second
// BEGIN.
bool Germ::beginWrite() const
{
    return dbOpen() && savepoint(db(), "SAVEPOINT kivo_write");
}

// Releasing the savepoint inside that transaction only merges these writes into it; a later
// rollback of the request still undoes them.
bool Germ::commitWrite() const
{
    return dbOpen() && savepoint(db(), "RELEASE kivo_write");
}

// ROLLBACK TO undoes the writes but leaves the savepoint on SQLite's stack, so it is released
// afterwards as well.
void Germ::rollbackWrite() const
{
    // After an interrupted write SQLite has ended the transaction itself;
    // then neither statement finds the savepoint.
    if (dbOpen() && savepoint(db(), "ROLLBACK TO kivo_write"))
        savepoint(db(), "RELEASE kivo_write");
}

// ---------------------------------------------------------------- clauses

SqlText Germ::BuildWhereClause(const QString &filter, const QString &alias, int &locateFlag, int &locateId) const
{
    return BuildWhereClause(objId, filter, alias, locateFlag, locateId);
}

SqlText Germ::BuildWhereClause(int objectId, const QString &filter, const QString &alias, int &locateFlag,
                               int &locateId) const
{
    // The builder gets two views of the structure: lookup() for objects reached through links,
    // where the password stays hidden, and object() for the table being filtered, where the
    // requester's rights may show it.
    return ClauseBuilder(lookup(), object(objectId)).where(objectId, filter, alias, locateFlag, locateId);
}

SqlText Germ::BuildOrderByClause(const QString &alias, const QString &sort, const SqlText &where) const
{
    return BuildOrderByClause(objId, alias, sort, where);
}

// Takes the finished WHERE clause, so that one has to be built first. Sort keys follow the same
// two views of the structure as filters.
SqlText Germ::BuildOrderByClause(int objectId, const QString &alias, const QString &sort,
                                 const SqlText &where) const
{
    return ClauseBuilder(lookup(), object(objectId)).orderBy(objectId, alias, sort, where);
}
