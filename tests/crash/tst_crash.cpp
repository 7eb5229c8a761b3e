// Answered writes survive a killed manager: a client adds and edits records
// over TCP as fast as it can while kivo-host is killed with SIGKILL at a
// random moment; after each kill the project database must pass
// "PRAGMA integrity_check" and hold every answered add and edit with its
// value. KIVO_CRASH_ROUNDS sets the number of rounds (default 20),
// KIVO_CRASH_SEED repeats a run.
#include "RelayDoubleProcess.h"
#include "ChildHandle.h"
#include "ProcessWait.h"
#include "ServingHarness.h"

#include "../../tools/kivo-client/ClientSession.h"

#include "KSqlite.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

constexpr int objectId = 3;          // Customers of the demo project
constexpr int orderObject = 12;      // Orders, whose field 3 links a customer
constexpr int orders = 8;            // orders 1..8 get linked to new customers
constexpr int maxInFlight = 4;       // requests sent and not yet answered

// One write that went out: an add (record -1 until answered), which also
// links an order to the new customer, or an edit.
struct Write {
    int code = 0;
    qint64 record = -1;
    int order = 0;
    QString value;
};

// What the client knows: the value each record holds since its last
// answered write, and the value of a write to it still unanswered.
struct Ledger {
    QHash<qint64, QString> answered;
    QHash<qint64, QString> unanswered;
    // Orders: the customer of the last answered add that linked it, and the
    // name of the customer of an unanswered add that links it.
    QHash<int, qint64> orderAnswered;
    QHash<int, QString> orderUnanswered;
    int adds = 0;
    int edits = 0;
};

// Starts kill -9 of the host after `delayMs`, unless cancelled first.
class Killer
{
public:
    Killer(const ChildHandle &host, int delayMs)
        : m_thread([this, &host, delayMs] {
              const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
              while (!m_cancel && std::chrono::steady_clock::now() < until)
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              if (!m_cancel)
                  host.signal(SIGKILL);
          })
    {
    }
    ~Killer()
    {
        m_cancel = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};

} // namespace

class tst_crash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answeredWritesSurviveKills();

private:
    // Starts kivo-host and waits until the project docked at the relay;
    // the project's LAN TCP port, 0 on failure.
    quint16 startHost(QProcess &host, QByteArray *output);
    // Logs in, has the manager killed after `killMs` and adds and edits until
    // the connection breaks; false on a failed login or an error reply.
    bool writeUntilKilled(quint16 port, const ChildHandle &host, int killMs, QRandomGenerator &random, int round,
                          Ledger &ledger, QString *failure);
    // integrity_check and every answered value, on the file itself; an
    // unanswered edit that did reach the file counts as answered from then on.
    bool checkDatabase(Ledger &ledger, QString *failure);

    QTemporaryDir m_app;
    QString m_dbPath;
};

void tst_crash::initTestCase()
{
    KSqlite::registerDriver();
    QString error;
    QVERIFY2(makeDemoFolder(m_app.path(), &error), qPrintable(error));
    // One project is enough; the other would only double the start-up.
    QVERIFY(QDir(m_app.filePath(QStringLiteral("Project/Open"))).removeRecursively());
    m_dbPath = m_app.filePath(QStringLiteral("Project/Demo/Kivo6_1.kdb"));

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 relayPort = probe.serverPort();
    probe.close();
    QSettings ini(m_app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("Lg"), QStringLiteral("en"));
    ini.setValue(QStringLiteral("tcp"), 1);
    ini.setValue(QStringLiteral("tcpPort"), relayPort);
    ini.setValue(QStringLiteral("RelaysTcp"),
                 stringCipher(usefulFunctions::programCipherKey()).encryptText(QStringLiteral("127.0.0.1")));
    ini.setValue(QStringLiteral("wait"), 1);
}

quint16 tst_crash::startHost(QProcess &host, QByteArray *output)
{
    host.setProcessChannelMode(QProcess::MergedChannels);
    host.start(qEnvironmentVariable("KIVO_BIN_DIR") + QStringLiteral("/kivo-host"), {m_app.path()});
    quint16 port = 0;
    bool docked = false;
    QElapsedTimer wait;
    wait.start();
    // The statement templates of adds and edits come with the dock.
    while ((port == 0 || !docked) && wait.elapsed() < 120000 && host.state() != QProcess::NotRunning) {
        host.waitForReadyRead(50);
        *output += host.readAll();
        for (const QByteArray &line : output->split('\n')) {
            const QList<QByteArray> w = line.trimmed().split(' ');
            if (w.size() == 6 && w.at(0) == "ports" && w.at(1) == "Demo")
                port = quint16(w.at(5).toUInt());
            docked = docked || (line.startsWith("monitor Demo ") && line.contains("Connected to host server (TCP)"));
        }
    }
    return docked ? port : 0;
}

bool tst_crash::writeUntilKilled(quint16 port, const ChildHandle &host, int killMs, QRandomGenerator &random, int round,
                                 Ledger &ledger, QString *failure)
{
    ClientSession session(ClientSession::Tcp, QHostAddress::LocalHost, port);
    QString error;
    ClientSession::Packet reply;
    if (!session.open(TestWaits::sessionOpenMs, &error)
        || !session.login(ClientSession::loginJson(QStringLiteral("admin"), QStringLiteral("admin"),
                                                   QStringLiteral("6.1")),
                          1, &reply, TestWaits::answerMs)
        || reply.header.code != 2) {
        *failure = QStringLiteral("login failed: %1 code %2 %3")
                       .arg(error).arg(int(reply.header.code)).arg(QString::fromUtf8(reply.payload));
        return false;
    }
    // At a random moment of the writing, often in the middle of a transaction.
    Killer killer(host, killMs);
    QHash<quint8, Write> inFlight;
    quint8 number = 1;
    int serial = 0;
    QList<qint64> records = ledger.answered.keys();
    for (;;) {
        while (inFlight.size() < maxInFlight) {
            number = number == 255 ? 1 : number + 1;
            Write write;
            write.value = QStringLiteral("r%1w%2").arg(round).arg(++serial);
            // Edits go to records with no write of theirs unanswered, so
            // that each record has at most one value it may newly hold.
            qint64 target = -1;
            if (!records.isEmpty() && random.bounded(3) != 0) {
                const qint64 candidate = records.at(random.bounded(records.size()));
                if (!ledger.unanswered.contains(candidate))
                    target = candidate;
            }
            const int order = 1 + int(random.bounded(orders));
            if (target < 0 && ledger.orderUnanswered.contains(order))
                continue;
            QString payload;
            if (target < 0) {
                write.code = 9;
                write.order = order;
                ledger.orderUnanswered.insert(order, write.value);
                payload = QStringLiteral("%1||;t%1||;1||,%2||:2||,%2||;%3:3:%4:0||;%2")
                              .arg(objectId).arg(write.value).arg(orderObject).arg(order);
            } else {
                write.code = 10;
                write.record = target;
                ledger.unanswered.insert(target, write.value);
                payload = QStringLiteral("%1||;t%1||;1||,%2||;||;%2||;%3").arg(objectId).arg(write.value).arg(target);
            }
            inFlight.insert(number, write);
            if (!session.send(wireHeader(write.code, number, session.clientId()), payload.toUtf8()))
                return true;
        }
        ClientSession::Packet p;
        QElapsedTimer silence;
        silence.start();
        bool got = false;
        // The kill closes the connection; a slow answer is no sign of it.
        while (!got && session.isOpen() && silence.elapsed() < TestWaits::answerMs)
            got = session.next(&p, 50);
        if (!got)
            return true; // the manager is gone
        if (p.header.code == 23 || !inFlight.contains(p.header.number))
            continue;
        const Write write = inFlight.take(p.header.number);
        const QString text = QString::fromUtf8(p.payload);
        bool isId = false;
        const qint64 id = text.toLongLong(&isId);
        if (p.header.code != write.code || !isId || (write.code == 10 && id != write.record)) {
            *failure = QStringLiteral("code %1 answered %2: %3").arg(write.code).arg(int(p.header.code)).arg(text);
            return false;
        }
        if (write.code == 9) {
            ++ledger.adds;
            records << id;
            ledger.orderUnanswered.remove(write.order);
            ledger.orderAnswered.insert(write.order, id);
        } else {
            ++ledger.edits;
            ledger.unanswered.remove(id);
        }
        ledger.answered.insert(id, write.value);
    }
}

bool tst_crash::checkDatabase(Ledger &ledger, QString *failure)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), name);
        db.setDatabaseName(m_dbPath);
        if (!db.open()) {
            *failure = QStringLiteral("open: ") + db.lastError().text();
            ok = false;
        }
        QSqlQuery q(db);
        if (ok && (!q.exec(QStringLiteral("PRAGMA integrity_check")) || !q.next()
                   || q.value(0).toString() != QLatin1String("ok"))) {
            *failure = QStringLiteral("integrity_check: %1 %2").arg(q.value(0).toString(), q.lastError().text());
            ok = false;
        }
        QHash<qint64, QString> stored;
        if (ok && q.exec(QStringLiteral("SELECT f0, f1, f2 FROM t%1").arg(objectId))) {
            while (q.next())
                stored.insert(q.value(0).toLongLong(), q.value(1).toString() + QLatin1Char('|') + q.value(2).toString());
        }
        for (auto it = ledger.answered.begin(); ok && it != ledger.answered.end(); ++it) {
            const QString value = stored.value(it.key(), QStringLiteral("<missing>"));
            const QString name = value.section(QLatin1Char('|'), 0, 0);
            // An add sets both fields; an edit only the name.
            const bool answered = name == it.value();
            const bool newer = ledger.unanswered.contains(it.key()) && name == ledger.unanswered.value(it.key());
            if (!answered && !newer) {
                *failure = QStringLiteral("record %1 holds %2, answered %3").arg(it.key()).arg(value, it.value());
                ok = false;
            }
            if (newer)
                it.value() = name;
        }
        // An add and the link it asked for are one change: both or neither.
        QHash<QString, qint64> byName;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            byName.insert(it.value().section(QLatin1Char('|'), 0, 0), it.key());
        QHash<int, qint64> links;
        if (ok && q.exec(QStringLiteral("SELECT f0, f3 FROM t%1 WHERE f0 <= %2").arg(orderObject).arg(orders))) {
            while (q.next())
                links.insert(q.value(0).toInt(), q.value(1).toLongLong());
        }
        for (int order = 1; ok && order <= orders; ++order) {
            qint64 expected = ledger.orderAnswered.value(order, -2);
            if (ledger.orderUnanswered.contains(order) && byName.contains(ledger.orderUnanswered.value(order)))
                expected = byName.value(ledger.orderUnanswered.value(order));
            if (expected != -2 && links.value(order) != expected) {
                *failure = QStringLiteral("order %1 links %2, expected %3").arg(order).arg(links.value(order)).arg(expected);
                ok = false;
            }
            if (expected != -2)
                ledger.orderAnswered.insert(order, expected);
        }
        ledger.unanswered.clear();
        ledger.orderUnanswered.clear();
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

void tst_crash::answeredWritesSurviveKills()
{
    const int rounds = qMax(1, qEnvironmentVariableIntValue("KIVO_CRASH_ROUNDS") > 0
                                   ? qEnvironmentVariableIntValue("KIVO_CRASH_ROUNDS") : 20);
    bool seeded = false;
    quint32 seed = qEnvironmentVariable("KIVO_CRASH_SEED").toUInt(&seeded);
    if (!seeded)
        seed = QRandomGenerator::global()->generate();
    qInfo("seed %u (KIVO_CRASH_SEED repeats the run)", seed);
    QRandomGenerator random(seed);

    RelayDoubleProcess relay(m_app.path(), {});
    QVERIFY2(relay.waitReady(), relay.errors().constData());
    Ledger ledger;
    QElapsedTimer clock;
    clock.start();
    for (int round = 1; round <= rounds; ++round) {
        QProcess host;
        QByteArray output;
        const quint16 port = startHost(host, &output);
        QVERIFY2(port != 0, output.constData());
        QString failure;
        const ChildHandle handle(host);
        QVERIFY2(handle.isValid(), output.constData());
        const bool wrote = writeUntilKilled(port, handle, int(random.bounded(10, 300)), random, round, ledger,
                                 &failure);
        if (!wrote)
            handle.signal(SIGKILL);
        QVERIFY(ProcessWait::ended(host, 120000));
        output += host.readAll();
        QVERIFY2(wrote, qPrintable(QStringLiteral("round %1: %2\n%3").arg(round).arg(failure, QString::fromUtf8(output))));
        QVERIFY2(host.exitStatus() == QProcess::CrashExit, output.constData()); // no end of its own
        QVERIFY2(checkDatabase(ledger, &failure), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(failure)));
    }
    qInfo("%d rounds, %d answered writes (%d adds, %d edits), none lost, %.1f s", rounds,
          ledger.adds + ledger.edits, ledger.adds, ledger.edits, clock.elapsed() / 1000.0);
    QVERIFY(ledger.adds > 0 && ledger.edits > 0);
    relay.stop();
}

QTEST_GUILESS_MAIN(tst_crash)
#include "tst_crash.moc"
