#pragma once

#include "ServingHarness.h"

#include "DBManager.h"

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class Translator;

using Packet = ClientSession::Packet;

// A case's expectation over the joined replies: "!x" none holds x, "=x" they
// are exactly x, else they hold it; and no password ("pw-") shows unless
// the case expects one.
bool repliesMatch(const QString &all, const QString &expected);

// A logged-in client that sends engine requests and takes their answers.
class EngineClient
{
public:
    explicit EngineClient(ClientSession *session) : m_session(session) {}

    bool login(const QString &user)
    {
        QString error;
        if (!m_session->open(TestWaits::sessionOpenMs, &error))
            return false;
        Packet reply;
        return m_session->login(ClientSession::loginJson(user, user, QStringLiteral("6.1")), 1, &reply,
                                TestWaits::answerMs)
            && reply.header.code == 2;
    }

    // Sends the request; returns its number.
    quint8 send(qint8 code, const QString &payload)
    {
        if (++m_number == 0)
            m_number = 1;
        Wire::Header h;
        h.code = code;
        h.number = m_number;
        h.clientId = m_session->clientId();
        m_session->send(h, payload.toUtf8());
        return m_number;
    }

    // The next packet answering request `number` (acknowledgements passed over).
    bool answer(quint8 number, Packet *packet, int timeoutMs = TestWaits::answerMs)
    {
        return m_session->next(packet, timeoutMs, [number](const Packet &p) {
            return p.header.number == number && p.header.code != 110;
        });
    }

    bool request(qint8 code, const QString &payload, Packet *packet, int timeoutMs = 30000)
    {
        return answer(send(code, payload), packet, timeoutMs);
    }

    // A change notice (code 23) within the time.
    bool notice(Packet *packet, int timeoutMs)
    {
        return m_session->next(packet, timeoutMs, [](const Packet &p) { return p.header.code == 23; });
    }

    ClientSession *session() const { return m_session; }

private:
    ClientSession *m_session;
    quint8 m_number = 1;
};

QString text(const Packet &p);

// Runs f in the project's thread (its database is open there, exclusively).
template <class F>
void inProject(ServingRun &run, F f)
{
    QMetaObject::invokeMethod(run.manager, f, Qt::BlockingQueuedConnection);
}

qint64 queryDemoCount(ServingRun &run, const QString &sql);
QString queryDemoText(ServingRun &run, const QString &sql);
bool holdsLock(ServingRun &run, const QString &key);
QString textLog(const QString &project);

// The demo application folder shared by the test functions of a program that
// speaks to the request engine: made once by initDemo(), served by a
// ServingRun per test.
class EngineDemo
{
protected:
    void initDemo();
    bool startDemo(ServingRun &run);
    bool execOnDemo(const QStringList &statements);
    // The rows of a query as the sqlite3 shell prints them (after the project stopped).
    QString queryDemo(const QString &sql);
    // user|obj|recKey|timeout of the newest time-limit entry of Demo's action log.
    QString lastTimeoutEntry();

    QTemporaryDir m_app;
    Translator *m_translator = nullptr;
};
