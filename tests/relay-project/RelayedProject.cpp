/*
 * Drives a demo project's manager against a relay double running as its own process, and speaks
 * for relayed clients through that double. Settings and double are prepared in a callback of
 * project.start, after which the exit spy and the link's clock are attached. Packets leave as text
 * commands; answers are found among the double's JSON events, searched from the index send
 * returned. Link state lives in the manager's thread and is reached by blocking queued calls.
 */
#include "RelayedProject.h"

#include "DBManager.h"
#include "FreeRelayPort.h"
#include "ProjectServing.h"
#include "RelayLink.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QFile>
#include <QSettings>

RelayedProject::RelayedProject(bool tcp)
    : project(tcp ? ClientSession::Tcp : ClientSession::Dtls)
    , m_tcp(tcp)
{
}

RelayedProject::~RelayedProject()
{
    // Also runs after a test's own stop(), and covers tests that return early. It ends the project
    // before the members, relay among them, are destroyed.
    stop();
}

bool RelayedProject::start(const QStringList &relayArgs, bool bothRelays, bool dock)
{
    m_relayArgs = relayArgs;
    m_both = bothRelays;
    // The relay settings and the double must be there before the manager
    // starts, which happens right after the database is prepared.
    const auto prepare = [this](QSqlDatabase &) {
        const quint16 port = freeRelayPort(m_tcp);
        if (port == 0)
            return false;
        const stringCipher cipher(usefulFunctions::programCipherKey());
        QStringList relays{cipher.encryptText(QStringLiteral("127.0.0.1"))};
        if (m_both)
            relays << cipher.encryptText(QStringLiteral("127.0.0.2"));
        {
            // QSettings writes its values out at the latest when destroyed, so this block closes
            // before restartRelay starts the process that is given the same folder.
            QSettings file(QDir(project.appPath()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
            file.setValue(QStringLiteral("wait"), 5);
            if (m_tcp) {
                file.setValue(QStringLiteral("tcp"), 1);
                file.setValue(QStringLiteral("tcpPort"), port);
                file.setValue(QStringLiteral("RelaysTcp"), relays.join(QLatin1Char(',')));
            } else {
                file.setValue(QStringLiteral("udp"), port);
                file.setValue(QStringLiteral("RelaysDtls"), relays.join(QLatin1Char(',')));
            }
        }
        return restartRelay();
    };
    QString error;
    if (!project.start(prepare, &error)) {
        qWarning("relayed project: %s", qPrintable(error));
        return false;
    }
    exits.reset(new QSignalSpy(project.run->manager, &DBManager::ClientExit));
    QMetaObject::invokeMethod(project.run->manager, [this] {
        // The clock runs in the manager's thread while tick changes the offset from the test's,
        // hence the atomic. It captures this, so the fixture must outlive the link.
        project.run->manager->relayLink()->setClock(
            [this] { return QDateTime::currentDateTime().addSecs(m_linkOffsetSecs.loadAcquire()); });
    }, Qt::BlockingQueuedConnection);
    return !dock || waitDocked();
}

bool RelayedProject::stop()
{
    // The project stops while the relay still runs, so its goodbye can arrive. The relay object is
    // kept, and its events with it.
    const bool ok = project.stop();
    if (relay)
        relay->stop();
    return ok;
}

void RelayedProject::stopRelay()
{
    // Leaves relay null: send, reply, replies and waitDocked need restartRelay first.
    relay.reset();
}

bool RelayedProject::restartRelay()
{
    // Works on a copy, so repeated restarts don't pile up --address arguments.
    QStringList args = m_relayArgs;
    if (!m_both)
        args << QStringLiteral("--address") << QStringLiteral("127.0.0.1");
    relay.reset(new RelayDoubleProcess(project.appPath(), args));
    return relay->waitReady();
}

bool RelayedProject::waitDocked(int ms)
{
    // The link can report connected before the double's dock event has been read, so both are
    // awaited.
    const bool docked = QTest::qWaitFor([this] { return linkStatus() == Enums::TS_Connected; }, ms)
        && relay->waitFor(QStringLiteral("dock"), TestWaits::answerMs);
    if (!docked) {
        for (const QJsonObject &e : relay->events())
            qWarning("relay: %s", QJsonDocument(e).toJson(QJsonDocument::Compact).constData());
    }
    return docked;
}

int RelayedProject::send(int client, int code, int number, const QString &text)
{
    // Taken before the command goes out, so even an immediate answer lies at or after this index.
    const int from = relay->size();
    relay->command(QStringLiteral("client %1 %2 %3 %4").arg(client).arg(code).arg(number).arg(text));
    return from;
}

QJsonObject RelayedProject::reply(int client, int number, int from, int ms)
{
    return relay->waitFor([client, number](const QJsonObject &e) {
        return e.value("event") == "toClient" && e.value("client").toInt() == client
            && (number < 0 || e.value("pn").toInt() == number);
    }, ms, from);
}

int RelayedProject::replies(int client, int number, int from) const
{
    int n = 0;
    // Counts without waiting. To prove that nothing came, first await the reply to a later
    // request.
    for (int i = from; i < relay->events().size(); ++i) {
        const QJsonObject &e = relay->events().at(i);
        n += e.value("event") == "toClient" && e.value("client").toInt() == client
            && (number < 0 || e.value("pn").toInt() == number);
    }
    return n;
}

QString RelayedProject::loginText(const QString &user, int cid)
{
    QJsonObject object = QJsonDocument::fromJson(ClientSession::loginJson(user, user, QStringLiteral("6.1"))).object();
    if (cid >= 0)
        object.insert(QStringLiteral("CID"), cid);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool RelayedProject::login(int client, int number, const QString &user)
{
    // Login replies on the TCP link carry packet number 0.
    const QJsonObject answer = reply(client, -1, send(client, 2, number, loginText(user)));
    // A wait that timed out yields no code, which reads as 0 and so counts as a failed login.
    return answer.value("code").toInt() == 2;
}

bool RelayedProject::holds(quint8 number)
{
    bool held = false;
    QMetaObject::invokeMethod(project.run->manager, [&] {
        held = project.run->manager->serving()->clients().relayedClientByNumber(number);
    }, Qt::BlockingQueuedConnection);
    return held;
}

int RelayedProject::linkStatus()
{
    // Stays -1 while the manager has no link.
    int status = -1;
    QMetaObject::invokeMethod(project.run->manager, [&] {
        if (RelayLink *link = project.run->manager->relayLink())
            status = int(link->status());
    }, Qt::BlockingQueuedConnection);
    return status;
}

void RelayedProject::tick(qint64 advanceSecs)
{
    // Advances add up and are never reset: two calls with 20 put the link 40 s ahead, past a 30 s
    // silence limit.
    m_linkOffsetSecs.fetchAndAddOrdered(advanceSecs);
    QMetaObject::invokeMethod(project.run->manager, [this] {
        if (RelayLink *link = project.run->manager->relayLink())
            link->heartbeatTick();
    }, Qt::BlockingQueuedConnection);
}

bool RelayedProject::tickUntil(const std::function<bool()> &done, qint64 advanceSecs, int ms)
{
    return QTest::qWaitFor([&] {
        if (done())
            return true;
        tick(advanceSecs);
        // Gives the manager time to react before the second check; otherwise the clock would jump
        // again needlessly.
        QTest::qWait(200);
        return done();
    }, ms);
}

QByteArray RelayedProject::textLog() const
{
    // Opened afresh on each call to see new lines; a log that can't be opened reads as empty.
    QFile log(QDir(project.appPath()).filePath(QStringLiteral("Demo.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

bool RelayedProject::waitLogged(const QByteArray &text, int ms) const
{
    // Searches the whole log, so a matching line from earlier in the test satisfies it at once.
    return QTest::qWaitFor([&] { return textLog().contains(text); }, ms);
}
