#pragma once

#include "SqlNames.h"
#include "SqlText.h"

#include <QByteArray>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DBManager;
class RequestBound;
class RequestTransaction;
class omForm;
class omObject;

// The context of one client request inside the request engine, and the
// engine's entry: the batch processor and the single-request dispatcher.
//
// Road of a request: DBManager::processRequest (the manager serves code 22)
// -> the handler that RequestEngine::install set -> Germ::processRequest:
//   batch codes 4 5 6 9 10 11 24 25 27 28 40 41 42 -> Germ::processBatch,
//     which refuses a batch of more than maxBatchRequests requests before
//     running any, splits at "|||" and "||;" one request at a time, checks
//     the field counts, calls one BatchHandler per request and sends the
//     replies joined by "|||";
//   every other code -> Germ::Dispatch -> the SingleHandler of the code
//     (unknown codes: a verbose text-log line, no answer).
// Both roads run the request (the whole batch) under the outer time bound
// (RequestBound) and in one transaction (RequestTransaction): handlers need
// not look at the time unless they are timed. A request cut by the bound is
// rolled back whole: no write of it stands, no change notice goes out, and
// the requester gets the code-3 notice in place of any reply.
//
// Adding a handler: write a file pair for the request family (a class of
// static functions with the signatures below) and add one line to the
// table in HandlerTable.cpp.
//
//   QString RecordAdding::AddRecord(Germ &g)     // batch: returns the reply element
//   void TableData::TableRows(Germ &g)           // single: sends its own packets
//
// In a handler: g.fields holds F[0], F[1], ... of the request (batch: the
// processor checked the counts of its routing table; single: the payload
// split at "||;"), g.payload the raw bytes (single), g.objId F[0] as an
// integer (batch), g.recordId the batch's current record (read it, set it
// to hand a record on), g.code the request's code.
//
// Replying: a batch handler returns its reply text; on an error it calls
// g.sendError(text[, code]) at once and returns an empty text, and the
// batch goes on. A single handler calls g.reply(text) or g.sendError(...).
//
// SQL: names only through SqlNames (ids checked against the structure),
// values only as bound values (SqlText); see also SqlTemplate for the relay's
// statement templates and ClauseBuilder (g.BuildWhereClause,
// g.BuildOrderByClause) for filters and sorts; time-limited work runs under
// an OperationTimer. Record changes: g.refuseLockedRecord before writing,
// g.beginWrite / g.commitWrite / g.rollbackWrite around the writes (never
// the connection's own transaction calls), then g.sendChangeNotice,
// g.updateEmailNotifications, g.logAction and g.afterCommit for what
// follows a change: these wait for the request's commit. A read that fails
// is an error, never "no rows": no write follows it.
class Germ
{
public:
    using BatchHandler = QString (*)(Germ &g);
    using SingleHandler = void (*)(Germ &g);

    Germ(DBManager *manager, quint8 clientId, bool isInet, quint8 clientPN, int code);

    // The request engine's entry for every request the manager does not serve.
    static void processRequest(DBManager *manager, quint8 clientId, bool isInet, qint8 code, quint8 clientPN,
                               const QByteArray &payload);
    static bool isBatchCode(int code);
    // The most requests one batch may hold: far above what a client program
    // sends (a list with its sub-requests, one request per selected record);
    // a larger batch is refused with "Wrong request format" before any of it
    // runs.
    static constexpr int maxBatchRequests = 100000;
    // The requests of a batch payload (empty ones not counted), counted up to
    // `stopAbove` + 1 at most, without splitting it.
    static int countBatchRequests(const QByteArray &payload, int stopAbove);
    static int countBatchRequests(const QString &payload, int stopAbove);
    // One batch: the requests are processed in a loop, in order, with the
    // current record handed on; one joined reply, or one error and the rest
    // abandoned.
    static void processBatch(DBManager *manager, quint8 clientId, bool isInet, int code, quint8 clientPN,
                             const QString &payload);
    // A batch payload as processBatch reads it: requests split at "|||"
    // (empty ones dropped), each split at "||;" (empty fields kept).
    static QList<QStringList> splitBatch(const QString &payload);
    // A single (not batched) request to the handler of its code.
    static void Dispatch(DBManager *manager, quint8 clientId, bool isInet, quint8 clientPN, int code,
                         const QByteArray &payload);

    // ---- the request
    DBManager *manager() const;
    QString field(int index) const { return index >= 0 && index < fields.size() ? fields.at(index) : QString(); }
    // The payload as UTF-8 text (all of it, NUL bytes included).
    QString text() const;
    // The project's object of that id (default: the request's objId), or
    // null; null too for an object the requester may not reach (Rights).
    // The users object comes without its password field but when it is the
    // object whose table the request reads (readObjectId) and the login has
    // a form over it.
    const omObject *object(int objectId) const;
    const omObject *object() const { return object(objId); }
    // An object reached through a link step (chains, linked columns and sort
    // keys): as object(), but a password never shows through a link.
    const omObject *linkedObject(int objectId) const;
    // The object whose own table the request reads, named by id (codes 8
    // and 30 name it in each item): as objectOfTable.
    const omObject *tableObject(int objectId) const;
    // The object whose table the client names ("t7", "t3_5"), under the same
    // rights; a request names its own table so.
    const omObject *objectOfTable(const QString &tableName) const;
    // The object whose table the request reads: objId unless the request
    // names its table elsewhere (lists: the table field; reports: the
    // form's object; child lists: each child).
    int readObjectId() const { return m_readObjectId == noReadObject ? objId : m_readObjectId; }
    void setReadObjectId(int objectId) { m_readObjectId = objectId; }
    // The object a request writes into (records, links, sums, rebuilds):
    // as object(), and null for the users object without a form over it.
    const omObject *objectToWrite(int objectId) const;
    const omObject *objectToWrite() const { return objectToWrite(objId); }
    // The object lookup of the statement builders, under the same rights.
    SqlNames::ObjectLookup lookup() const;
    // The form of that id when the requester's login may open it, else null.
    const omForm *form(int formId) const;
    // The full name of the object for log entries, "?" when the project has none.
    QString objectText(int objectId) const;
    // The requester's user name (full form), as lock refusals and notices show it.
    QString userName() const;
    bool isVerbose() const;
    // True while the project's database is open.
    bool dbOpen() const;
    QSqlDatabase db() const;

    // ---- replies
    // One packet to the requester with the request's number; held back once
    // the outer bound has passed (the dispatch sends the notice instead).
    void send(int code, const QString &text) const;
    void send(int code, const QByteArray &data) const;
    // The UTF-16 units this request's reply may still take: the reply limit
    // less what the batch's earlier replies hold (ListCore::replyLimit).
    qint64 replyRoom() const { return m_replyRoom; }
    // Marks that this request's reply did not fit its room: inside a batch
    // the rest of it cannot fit either, so it does not run.
    void noteOutOfRoom() const { m_outOfRoom = true; }
    bool outOfRoom() const { return m_outOfRoom; }
    // The success reply of a single request, under the request's own code.
    void reply(const QString &text) const { send(code, text); }
    void reply(const QByteArray &utf8) const { send(code, utf8); }
    // An error reply: only the translated text, under `errorCode` (0: the
    // request's own code; batches: the batch's code).
    void sendError(const QString &text, int errorCode = 0) const;
    // A text-log line when the verbose flag is on.
    void debug(const QString &line) const;

    // ---- record changes
    // True when another client holds the lock of that record: the refusal
    // "Record is locked by %1" (holder's name) has gone out under errorCode
    // (0: the request's code) and the caller must change nothing. The
    // requester's own lock and unlocked records pass.
    bool refuseLockedRecord(int objectId, qint64 recordId, int errorCode = 0) const;
    // The object of a link item's field (object and field ids as the client
    // wrote them) when that field is a link to object `targetId`, else null:
    // link items of codes 9, 10 and 11 write into such fields only.
    const omObject *linkFieldTo(const QString &objectText, const QString &fieldText, int targetId,
                                int *fieldId) const;
    // One link item of codes 9 and 10, "object:field:record:flag": the
    // record of another object whose link field is set to the request's
    // record (flag 0) or to -1.
    struct LinkItem {
        const omObject *object = nullptr;
        QString column;
        qint64 recordId = 0;
        bool clear = false;
    };
    // The items of `text` (joined by ";") whose field is a link to the
    // request's object; others are skipped. False when another client holds
    // the lock of one of their records: the refusal has gone out under
    // errorCode and nothing may be written.
    bool readLinkItems(const QString &text, int errorCode, QList<LinkItem> *items) const;
    // The code-23 change notice ("action", "time", "objId", "recKey",
    // "user") to every client subscribed to the object but the requester;
    // returns the number of recipients (for the handler's verbose line).
    int sendChangeNotice(int action, int objectId, const QString &recKey) const;
    static QString changeNoticeJson(int action, int objectId, const QString &recKey, const QString &user);
    // The object's pending e-mail notifications are read again after a
    // change: once per object and request, after the commit.
    void updateEmailNotifications(int objectId) const;
    // One action-log entry of the requester.
    void logAction(int action, const QString &obj, const QString &recKey, const QString &doc = QString(),
                   int timeoutSecs = 0) const;
    // Change notices, e-mail refreshes and action-log entries wait for the
    // commit of the request's transaction (dropped when the bound cuts it);
    // so does an effect given here. Outside the dispatch road: at once.
    void afterCommit(std::function<void()> effect) const;
    // A single request's reply that tells of its writes: sent once they
    // stand.
    void replyAfterCommit(int replyCode, const QString &text) const;
    // One request's writes as a unit inside the request's transaction (a
    // savepoint): false when it cannot begin, and nothing may be written.
    bool beginWrite() const;
    bool commitWrite() const;
    void rollbackWrite() const;

    // ---- filters and sorts over the object `objectId` (default objId); see ClauseBuilder.
    SqlText BuildWhereClause(const QString &filter, const QString &alias, int &locateFlag, int &locateId) const;
    SqlText BuildWhereClause(int objectId, const QString &filter, const QString &alias, int &locateFlag,
                             int &locateId) const;
    SqlText BuildOrderByClause(const QString &alias, const QString &sort, const SqlText &where) const;
    SqlText BuildOrderByClause(int objectId, const QString &alias, const QString &sort,
                               const SqlText &where) const;

    QString projectName;
    quint8 clientId = 0;
    bool isInet = false;
    quint8 clientPN = 0;
    int code = 0;
    int objId = -1;
    int recordId = -1;
    QStringList fields;
    QByteArray payload;

    // The outer bound the request runs under (null outside the dispatch road).
    RequestBound *bound() const { return m_bound; }
    void setBound(RequestBound *bound) { m_bound = bound; }
    // The transaction the request runs in (null outside the dispatch road).
    void setTransaction(RequestTransaction *transaction) { m_transaction = transaction; }

private:
    // Routes one request of a batch. False: the batch stops (an error or a
    // refused lock has been sent); else *reply is the element to join.
    bool runBatchRequest(QString *reply);
    // The overrun of the outer bound: action log and notice, once.
    void reportBound() const;
    static void refuseBatch(DBManager *manager, quint8 clientId, bool isInet, int code, quint8 clientPN);

    // The users object as the requester sees it on this road.
    const omObject *shown(const omObject *object, bool ownObject) const;

    static constexpr int noReadObject = -2;

    QPointer<DBManager> m_manager;
    int m_readObjectId = noReadObject;
    RequestBound *m_bound = nullptr;
    RequestTransaction *m_transaction = nullptr;
    qint64 m_replyRoom = 0;
    mutable bool m_outOfRoom = false;
    // The users object without its password field, made once per request and
    // shared by the copies of this context (lookups hold copies).
    std::shared_ptr<std::shared_ptr<omObject>> m_usersView = std::make_shared<std::shared_ptr<omObject>>();
};
