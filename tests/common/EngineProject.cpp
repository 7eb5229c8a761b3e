/*
 * Serves one demo project and talks to it as a client would. start() makes the folder, lets the
 * caller change the database, closes that connection and only then starts serving; it has to
 * succeed before login(), which opens its session on the run. exchange() and sync() send an empty
 * batch as a mark, and drain() reads up to its answer, keeping change notices per session for
 * takeNotices(). awaitReply() uses no mark and waits for its one reply.
 */
#include "EngineProject.h"

#include "KSqlite.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// An empty batch of code 5 is answered at once with an empty payload and
// changes nothing: its answer marks the end of what came before.
const int syncCode = 5;

} // namespace

EngineProject::EngineProject(ClientSession::Transport transport) : m_transport(transport)
{
}

EngineProject::~EngineProject()
{
    // Does nothing if the test has stopped the project already.
    stop();
}

bool EngineProject::start(const std::function<bool(QSqlDatabase &db)> &prepare, QString *error)
{
    QString why;
    KSqlite::registerDriver();
    if (!m_app.isValid() || !makeDemoFolder(m_app.path(), &why)) {
        if (error)
            *error = QStringLiteral("demo folder: ") + why;
        return false;
    }
    {
        const QString name = QUuid::createUuid().toString();
        bool ok = false;
        {
            // The inner block destroys db before removeDatabase(), which warns about a connection
            // still in use. This connection is closed before the project starts serving.
            QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), name);
            db.setDatabaseName(databasePath());
            // The demo's own rights hold: admin and manager open the forms a
            // test needs, guest the stock balance and the order notice.
            ok = db.open() && (!prepare || prepare(db));
            if (!ok)
                why = db.lastError().text();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        if (!ok) {
            if (error)
                *error = QStringLiteral("fixture: ") + why;
            return false;
        }
    }
    run = std::make_unique<ServingRun>(m_app.path(), QStringLiteral("Demo"), m_transport == ClientSession::Tcp);
    run->installEngine();
    if (!run->start()) {
        if (error)
            *error = QStringLiteral("the project did not start");
        return false;
    }
    run->setStatementTemplates();
    return true;
}

bool EngineProject::stop()
{
    // False also when nothing was running, as after an earlier stop().
    if (!run)
        return false;
    const bool ok = run->stop();
    run.reset();
    return ok;
}

ClientSession *EngineProject::login(const QString &user)
{
    return login(user, user);
}

ClientSession *EngineProject::login(const QString &user, const QString &password)
{
    ClientSession *session = run->newSession(m_transport);
    QString error;
    ClientSession::Packet reply;
    if (!session->open(TestWaits::sessionOpenMs, &error)
        || !session->login(ClientSession::loginJson(user, password, QStringLiteral("6.1")), nextNumber(session), &reply,
                           TestWaits::answerMs)
        || reply.header.code != 2) {
        qWarning("login of %s failed: %s code %d %s", qPrintable(user), qPrintable(error), int(reply.header.code),
                 reply.payload.constData());
        return nullptr;
    }
    return session;
}

QList<ClientSession::Packet> EngineProject::drain(ClientSession *session, quint8 mark)
{
    // Reading ends at the mark, or when no packet comes within answerMs; what was gathered until
    // then is returned either way. Notices are filed under the session and acknowledgements (110)
    // dropped.
    QList<ClientSession::Packet> packets;
    ClientSession::Packet p;
    // A large upload on a loaded machine takes long: the sync mark ends the wait.
    while (session->next(&p, TestWaits::answerMs)) {
        // Code and number must both match, so the answer to a test's own code 5 request is kept as
        // a reply.
        if (p.header.code == syncCode && p.header.number == mark)
            break;
        if (p.header.code == 23)
            m_notices[session] << QString::fromUtf8(p.payload);
        else if (p.header.code != 110)
            packets << p;
    }
    return packets;
}

quint8 EngineProject::nextNumber(ClientSession *session)
{
    // A new session starts at 1. After 255 comes 1 again, not 0, because packets numbered 0 have a
    // meaning of their own in exchange().
    const quint8 n = m_numbers.value(session, 1);
    m_numbers.insert(session, n == 255 ? 1 : n + 1);
    return n;
}

void EngineProject::sync(ClientSession *session)
{
    const quint8 n = nextNumber(session);
    session->send(wireHeader(syncCode, n, session->clientId()), QByteArray());
    // Drained for the notices this files; the other packets are dropped.
    const QList<ClientSession::Packet> rest = drain(session, n);
    Q_UNUSED(rest)
}

QList<EngineProject::Reply> EngineProject::exchange(ClientSession *session, int code, const QString &payload,
                                                    int number)
{
    // A number given by the caller is used as it is and leaves the counter alone. On a session
    // that has only logged in (number 1), the request gets 2 and the mark 3.
    const quint8 n = number >= 0 ? quint8(number) : nextNumber(session);
    session->send(wireHeader(code, n, session->clientId()), payload.toUtf8());
    const quint8 syncNumber = nextNumber(session);
    session->send(wireHeader(syncCode, syncNumber, session->clientId()), QByteArray());
    QList<Reply> replies;
    for (const ClientSession::Packet &p : drain(session, syncNumber)) {
        // Resources go to TCP clients under packet number 0.
        if (p.header.number == n || (p.header.number == 0 && p.header.code == code))
            replies << Reply{p.header.code, QString::fromUtf8(p.payload), p.payload};
    }
    return replies;
}

QList<EngineProject::Reply> EngineProject::awaitReply(ClientSession *session, int code, const QString &payload)
{
    const quint8 n = nextNumber(session);
    session->send(wireHeader(code, n, session->clientId()), payload.toUtf8());
    ClientSession::Packet p;
    // The time limit runs anew for each packet, so other traffic lengthens the wait. Replies to
    // other requests read here are lost to later calls.
    while (session->next(&p, TestWaits::answerMs)) {
        if (p.header.code == 23)
            m_notices[session] << QString::fromUtf8(p.payload);
        else if (p.header.code == code && (p.header.number == n || p.header.number == 0))
            return {Reply{p.header.code, QString::fromUtf8(p.payload), p.payload}};
    }
    return {};
}

QString EngineProject::request(ClientSession *session, int code, const QString &payload)
{
    const QList<Reply> replies = exchange(session, code, payload);
    // Searched from the back, so that the last packet with the code wins over earlier ones.
    for (auto it = replies.crbegin(); it != replies.crend(); ++it) {
        if (it->code == code)
            return it->text;
    }
    return QStringLiteral("<no reply>");
}

QStringList EngineProject::takeNotices(ClientSession *session)
{
    return m_notices.take(session);
}

QVariant EngineProject::scalar(const QString &sql) const
{
    const QString name = QUuid::createUuid().toString();
    // Stays invalid when the database can't be opened; a failed query or one without a row gives
    // an "<error: ...>" text instead.
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), name);
        db.setDatabaseName(databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                value = q.value(0);
            else
                value = QStringLiteral("<error: %1>").arg(q.lastError().text());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

QString EngineProject::projectPath() const
{
    return m_app.filePath(QStringLiteral("Project/Demo"));
}

QString EngineProject::databasePath() const
{
    return projectPath() + QStringLiteral("/Kivo6_1.kdb");
}
