#include "DBManager.h"
#include "EmailAddress.h"
#include "EmailNotifier.h"
#include "KSqlite.h"
#include "LanProject.h"
#include "LocalPeers.h"
#include "Logger.h"
#include "MimeMessage.h"
#include "MimeText.h"
#include "ProcessWait.h"
#include "ServingHarness.h"
#include "Smtp.h"
#include "SmtpClient.h"
#include "Translator.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

const QString cyrSubject = QStringLiteral("Напоминание о встрече — среда");
const QString cyrName = QStringLiteral("Менеджер Киво");

// The aiosmtpd peer of one test; its mails land in `mails` as JSON.
class SmtpPeer
{
public:
    bool start(const QString &folder, const QString &mode, const QString &user = QString(),
               const QString &password = QString(), const LocalCertificate *cert = nullptr, bool refuse = false,
               bool no8bit = false, const QStringList &faults = QStringList())
    {
        mails = folder + QStringLiteral("/mails-") + QUuid::createUuid().toString(QUuid::Id128);
        QDir().mkpath(mails);
        QStringList args{QStringLiteral(KIVO_SOURCE_DIR "/tests/email/smtp_peer.py"), mails, mode};
        if (!user.isEmpty())
            args << user << password;
        if (cert)
            args << QStringLiteral("--cert") << cert->certPath() << QStringLiteral("--key") << cert->keyPath();
        if (refuse)
            args << QStringLiteral("--refuse");
        if (no8bit)
            args << QStringLiteral("--no8bit");
        args << faults;
        return process.start(QStringLiteral("/usr/bin/python3"), args, QStringLiteral("^ready (\\d+)"),
                             TestWaits::answerMs);
    }
    QList<QJsonObject> received() const
    {
        QList<QJsonObject> list;
        const QStringList names = QDir(mails).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (const QString &n : names) {
            QFile f(mails + QLatin1Char('/') + n);
            if (f.open(QIODevice::ReadOnly))
                list.append(QJsonDocument::fromJson(f.readAll()).object());
        }
        return list;
    }
    PeerProcess process;
    QString mails;
};

MimeMessage message(const QString &to, const QString &subject, const QString &body, int encoding)
{
    MimeMessage m;
    m.setSender(EmailAddress(QStringLiteral("robot@kivo.test"), cyrName));
    m.addRecipient(EmailAddress(to, to));
    m.setHeaderEncoding(encoding);
    m.setSubject(subject);
    MimeText text;
    text.setText(body);
    m.addPart(text);
    return m;
}

struct taskRow {
    QString title;
    QString subject;
    QString body;
    int client;
    QVariant done;
    qint64 day;
    QString at;
};

void makeProject(const QString &app, const QString &name, const QList<taskRow> &tasks)
{
    LanProject::write(app, name, LanProject::compact(LanProject::mailStructure()), [&](QSqlQuery &q) {
        LanProject::createTables(q);
        QVERIFY(q.exec(QString::fromUtf8("INSERT INTO t2 (f1, f2) VALUES ('Анна', 'anna@kivo.test'), ('Bob', '')")));
        for (const taskRow &t : tasks) {
            q.prepare("INSERT INTO t1 (f1, f2, f3, f4, f5, f6, f7) VALUES (?, ?, ?, ?, ?, ?, ?)");
            for (const QVariant &v : {QVariant(t.title), QVariant(t.subject), QVariant(t.body), QVariant(t.client), t.done,
                                      QVariant(t.day), QVariant(t.at)})
                q.addBindValue(v);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
    });
    // The LAN servers start only with a pre-shared key.
    QSettings(app + "/Kivo6_1.ini", QSettings::IniFormat).setValue("psk", "a1b2c3d4e5f6");
}

template <class F>
void inThread(DBManager *manager, F f)
{
    QMetaObject::invokeMethod(manager, f, Qt::BlockingQueuedConnection);
}

// The local SMTP peer's account, as the manager's settings name it.
emailAccount localAccount(quint16 port)
{
    emailAccount account;
    account.email = QStringLiteral("robot@kivo.test");
    account.smtp = QStringLiteral("127.0.0.1");
    account.port = port;
    return account;
}

void useAccount(DBManager *manager, const emailAccount &account)
{
    QMetaObject::invokeMethod(manager, "updateEmailAccounts", Qt::BlockingQueuedConnection,
                              Q_ARG(QList<emailAccount>, {account}));
}

// Until the manager's mails handed to the sender have come back. The sender
// sends one after another, and each costs a TLS set-up even on a plain
// connection, which a loaded machine stretches to many seconds: the wait
// runs afresh whenever one comes back, as the sender's own waits do.
bool mailsSettled(DBManager *manager, int perMailMs = TestWaits::answerMs)
{
    QElapsedTimer timer;
    timer.start();
    int last = -1;
    for (;;) {
        int sending = 0;
        inThread(manager, [&] { sending = manager->emailNotifier()->sending(); });
        if (sending == 0)
            return true;
        if (sending != last) {
            last = sending;
            timer.restart();
        }
        if (timer.elapsed() > perMailMs) {
            qWarning("%d mails still out after %d ms without one coming back", sending, perMailMs);
            return false;
        }
        QTest::qWait(20);
    }
}

QList<QStringList> taskTable(DBManager *manager)
{
    QList<QStringList> rows;
    inThread(manager, [&] {
        QSqlQuery q(manager->database());
        q.exec("SELECT f1, f5, f8 FROM t1 ORDER BY f0");
        while (q.next())
            rows.append({q.value(0).toString(), q.value(1).isNull() ? "NULL" : q.value(1).toString(), q.value(2).toString()});
    });
    return rows;
}

} // namespace

class tst_email : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void messageArrives_data();
    void messageArrives();
    void refusals_data();
    void refusals();
    void silentServerTimesOut();
    void scheduleAndSend();
    void peerDownLeavesRecordDue();
    void everyDueNotificationOnce();
    void acrossMidnight();
    void sendNowTwiceWhileQueued();
    void requestByClient();
    void replyDrivenSender_data();
    void replyDrivenSender();
    void eightBitBodies_data();
    void eightBitBodies();
    void longHeadersAndTrailingBlanks_data();
    void longHeadersAndTrailingBlanks();
    void silentServerHoldsNoClient();
    void slowEndOfMessageReply_data();
    void slowEndOfMessageReply();
    void probeAddsAccountWithServer();
    void privateCaFromEnvironment_data();
    void privateCaFromEnvironment();

private:
    QTemporaryDir m_dir{QDir::tempPath() + "/kivo-email-XXXXXX"};
    LocalCertificate *m_cert = nullptr;
    Translator *m_translator = nullptr;
    usefulFunctions *m_helper = nullptr;
};

void tst_email::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_dir.setAutoRemove(qEnvironmentVariableIsEmpty("KIVO_KEEP_TEST_DIR"));
    KSqlite::registerDriver();
    m_translator = new Translator(QStringLiteral("en"));
    m_translator->init();
    m_translator->currentLanguage = QStringLiteral("en");
    m_helper = new usefulFunctions;
    m_helper->dateFormat = QStringLiteral("dd.MM.yyyy");
    m_helper->dateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    m_cert = new LocalCertificate(m_dir.path());
    QVERIFY(m_cert->isValid());
}

void tst_email::cleanupTestCase()
{
    delete m_cert;
    delete m_helper;
    delete m_translator;
}

// Each connection kind and header encoding delivers sender, recipient,
// subject and body intact, as an independent MIME parser reads them.
void tst_email::messageArrives_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("auth");
    QTest::newRow("plain, 8bit, no auth") << "plain" << int(SmtpClient::TcpConnection) << 1 << false;
    QTest::newRow("plain, 7bit, auth") << "plain" << int(SmtpClient::TcpConnection) << 0 << true;
    QTest::newRow("implicit TLS, base64, auth") << "ssl" << int(SmtpClient::SslConnection) << 2 << true;
    QTest::newRow("STARTTLS, quoted-printable, auth") << "starttls" << int(SmtpClient::TlsConnection) << 3 << true;
}

void tst_email::messageArrives()
{
    QFETCH(QString, mode);
    QFETCH(int, kind);
    QFETCH(int, encoding);
    QFETCH(bool, auth);
    SmtpPeer peer;
    QVERIFY2(peer.start(m_dir.path(), mode, auth ? "robot@kivo.test" : QString(), auth ? "pa:ss wörd" : QString(), m_cert),
             qPrintable(peer.process.output()));

    SmtpClient client(QStringLiteral("127.0.0.1"), peer.process.port(), SmtpClient::ConnectionType(kind));
    client.setUser(QStringLiteral("robot@kivo.test"));
    client.setPassword(auth ? QStringLiteral("pa:ss wörd") : QString());
    // A line that is a single dot, and one that starts with a dot, survive.
    const QString body = QStringLiteral("Здравствуйте!\n.\n..начало\nКонец строки  \n") + QString(1200, QLatin1Char('x')) + QStringLiteral("\n");
    QVERIFY2(client.connectToHost(), qPrintable(client.errorText()));
    QCOMPARE(client.isEncrypted(), mode != QLatin1String("plain"));
    QVERIFY2(client.login(), qPrintable(client.errorText()));
    QVERIFY2(client.sendMail(message(QStringLiteral("anna@kivo.test"), cyrSubject, body, encoding)),
             qPrintable(client.errorText()));
    QVERIFY(client.lastResponse().startsWith(QLatin1String("250 2.0.0 Ok: queued as KIVO1")));
    client.quit();

    QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), 1, TestWaits::answerMs);
    const QJsonObject mail = peer.received().first();
    QCOMPARE(mail.value("mail_from").toString(), QStringLiteral("robot@kivo.test"));
    QCOMPARE(mail.value("rcpt_tos").toArray().first().toString(), QStringLiteral("anna@kivo.test"));
    QCOMPARE(mail.value("subject").toString(), cyrSubject);
    QCOMPARE(mail.value("from").toString(), cyrName + QStringLiteral(" <robot@kivo.test>"));
    QCOMPARE(mail.value("to").toString(), QStringLiteral("\"anna@kivo.test\" <anna@kivo.test>"));
    QString expected = body;
    QCOMPARE(mail.value("body").toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")), expected);
    QCOMPARE(mail.value("auth").toString(), auth ? QStringLiteral("robot@kivo.test") : QString());
}

void tst_email::refusals_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("failedStep");
    QTest::addColumn<QString>("reply");
    QTest::newRow("wrong password") << "wrong" << false << "login" << "535";
    QTest::newRow("message refused") << "secret" << true << "send" << "554";
}

void tst_email::refusals()
{
    QFETCH(QString, password);
    QFETCH(bool, refuse);
    QFETCH(QString, failedStep);
    QFETCH(QString, reply);
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "plain", "robot@kivo.test", "secret", nullptr, refuse));
    SmtpClient client(QStringLiteral("127.0.0.1"), peer.process.port(), SmtpClient::TcpConnection);
    client.setUser(QStringLiteral("robot@kivo.test"));
    client.setPassword(password);
    QVERIFY(client.connectToHost());
    const bool loggedIn = client.login();
    QCOMPARE(loggedIn, failedStep != QLatin1String("login"));
    if (loggedIn)
        QVERIFY(!client.sendMail(message(QStringLiteral("anna@kivo.test"), "s", "b", 1)));
    QVERIFY2(client.errorText().startsWith(reply), qPrintable(client.errorText()));
    QVERIFY(!client.errorText().contains(password));
    client.quit();
    QVERIFY(peer.received().isEmpty());
}

// A server that accepts the connection and never greets costs one time-out.
void tst_email::silentServerTimesOut()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    SmtpClient client(QStringLiteral("127.0.0.1"), silent.serverPort(), SmtpClient::TcpConnection);
    client.setResponseTimeout(300);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!client.connectToHost());
    QVERIFY(clock.elapsed() < 3000);
    QVERIFY2(client.errorText().contains(QLatin1String("no reply")), qPrintable(client.errorText()));

    // Nothing listens: refused at once, also over implicit TLS. The port is
    // held bound, so no other process can start a server on it meanwhile.
    QTcpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::LocalHost), 0));
    SmtpClient closed(QStringLiteral("127.0.0.1"), holder.localPort(), SmtpClient::SslConnection);
    QVERIFY(!closed.connectToHost());
    QVERIFY(!closed.errorText().isEmpty());
}

// Today's schedule, the sending of what is due (late minutes too), the
// write-back, the change notice and the failure entries.
void tst_email::scheduleAndSend()
{
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "starttls", "robot@kivo.test", "secret", m_cert));
    const QDate today = QDate::currentDate();
    const qint64 jd = today.toJulianDay();
    makeProject(m_dir.path(), "Mail", {
        {"null done", cyrSubject, "Тело письма", 1, QVariant(), jd, "1405"},
        {"empty done", "Second", "Body two", 1, QVariant(QString()), jd, "1405"},
        {"already sent", "Third", "Body", 1, QVariant(QStringLiteral("sent")), jd, "1405"},
        {"no subject", "  ", "Body", 1, QVariant(), jd, "1406"},
        {"tomorrow", "Later", "Body", 1, QVariant(), jd + 1, "1405"},
        {"missed", "Early", "Body", 1, QVariant(), jd, "1404"},
        {"bad time", "Bad", "Body", 1, QVariant(), jd, "2561"},
        {"no address", "Nobody", "Body", 2, QVariant(), jd, "1410"},
    });
    ServingRun run(m_dir.path(), "Mail", true);
    // Only the test moves the clock: a loaded machine does not bring the next
    // minute early.
    run.freezeClock();
    // 14:04:30 today.
    run.advanceClock(QDateTime::currentDateTime().secsTo(QDateTime(today, QTime(14, 4, 30))));
    QVERIFY(run.start());
    emailAccount account = localAccount(peer.process.port());
    account.sender = cyrName;
    account.enc = 2;
    account.p = QStringLiteral("secret");
    useAccount(run.manager, account);

    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY2(client->open(TestWaits::sessionOpenMs, &error), qPrintable(error));
    ClientSession::Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("u", "p", "6.1.3"), 1, &reply, TestWaits::answerMs));
    const quint8 clientId = client->clientId();
    inThread(run.manager, [&] { run.manager->subscriptions.insert(qMakePair(clientId, false), 1); });

    run.invoke("checkEmailNotifications");
    QStringList keys;
    bool timerOn = false;
    inThread(run.manager, [&] {
        keys = run.manager->emailNotifier()->pendingEmails.keys();
        timerOn = run.manager->emailNotifier()->emailTimer && run.manager->emailNotifier()->emailTimer->isActive();
    });
    keys.sort();
    // The 14:04 record's minute began before the schedule: it goes late.
    QCOMPARE(keys, QStringList({"1404", "1405", "1405", "1406", "1410"}));
    QVERIFY(timerOn);

    run.advanceClock(60);   // 14:05:30
    run.invoke("timerEmailTimeout");
    QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), 3, TestWaits::answerMs);
    QVERIFY(mailsSettled(run.manager));
    QCOMPARE(peer.received().at(0).value("subject").toString(), QStringLiteral("Early"));
    QCOMPARE(peer.received().at(1).value("subject").toString(), cyrSubject);
    QCOMPARE(peer.received().at(1).value("to").toString(), QStringLiteral("\"anna@kivo.test\" <anna@kivo.test>"));
    QCOMPARE(peer.received().at(1).value("from").toString(), cyrName + QStringLiteral(" <robot@kivo.test>"));

    QList<QStringList> rows = taskTable(run.manager);
    QCOMPARE(rows.at(0).at(1), QStringLiteral("sent"));
    QCOMPARE(rows.at(1).at(1), QStringLiteral("sent"));
    QCOMPARE(rows.at(5).at(1), QStringLiteral("sent"));
    QVERIFY2(rows.at(0).at(2).endsWith(QStringLiteral(" \u2014 250 2.0.0 Ok: queued as KIVO2")), qPrintable(rows.at(0).at(2)));
    QVERIFY(rows.at(0).at(2).startsWith(today.toString("dd.MM.yyyy") + " 14:05:"));

    // Each write-back is announced to the subscribed client by the manager.
    for (const QString &title : {QStringLiteral("missed"), QStringLiteral("null done"), QStringLiteral("empty done")}) {
        ClientSession::Packet notice;
        QVERIFY(client->next(&notice, TestWaits::answerMs, [](const ClientSession::Packet &p) { return p.header.code == 23; }));
        const QJsonObject json = QJsonDocument::fromJson(notice.payload).object();
        QCOMPARE(json.value("action").toString(), QStringLiteral("10"));
        QCOMPARE(json.value("objId").toString(), QStringLiteral("1"));
        QCOMPARE(json.value("recKey").toString(), title);
        QCOMPARE(json.value("user").toString(), QStringLiteral("Kivo manager 6.1.3"));
    }

    // The second tick of the minute finds nothing; a rebuilt schedule does
    // not send the done records again.
    run.invoke("timerEmailTimeout");
    run.invoke("checkEmailNotifications");
    QVERIFY(mailsSettled(run.manager));
    QCOMPARE(peer.received().size(), 3);

    // 14:06 passes without a tick: its entry goes at 14:10 together with the
    // one of 14:10; neither can be sent.
    run.advanceClock(4 * 60);   // 14:09:30 -> still before 14:10
    run.advanceClock(60);
    run.invoke("timerEmailTimeout");
    inThread(run.manager, [&] { keys = run.manager->emailNotifier()->pendingEmails.keys(); });
    QVERIFY(keys.isEmpty());
    // Nothing was handed to the sender.
    QVERIFY(mailsSettled(run.manager));
    QCOMPARE(peer.received().size(), 3);
    rows = taskTable(run.manager);
    QCOMPARE(rows.at(3).at(1), QStringLiteral("NULL"));
    QVERIFY(rows.at(3).at(2).endsWith(QStringLiteral("subject is empty")));
    QCOMPARE(rows.at(7).at(1), QStringLiteral("NULL"));
    QVERIFY(rows.at(7).at(2).endsWith(QStringLiteral("recipient is empty")));
    QVERIFY(run.stop());

    int failures = 0;
    for (const actionRow &row : readActionLog(m_dir.path(), "Mail"))
        failures += row.action == 2000;
    QCOMPARE(failures, 2);
}

// Rebuilds of the schedule (record changes, the relay link coming back) at
// every awkward moment: inside a minute before its tick, while mails are out,
// every 10 to 15 s for minutes. Every due notification goes exactly once,
// late if need be; the timer keeps its beat through the link's returns.
void tst_email::everyDueNotificationOnce()
{
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "plain"));
    const QDate today = QDate::currentDate();
    const qint64 jd = today.toJulianDay();
    makeProject(m_dir.path(), "Once", {
        {"stopped", "while stopped", "Body", 1, QVariant(), jd, "0001"},
        {"failed before", "failed before", "Body", 1, QVariant(), jd, "0001"},
        {"a", "a at 00:03", "Body", 1, QVariant(), jd, "0003"},
        {"b", "b at 00:03", "Body", 1, QVariant(), jd, "0003"},
        {"c", "c at 00:05", "Body", 1, QVariant(), jd, "0005"},
        {"d", "d at 00:07", "Body", 1, QVariant(), jd, "0007"},
        {"later", "later", "Body", 1, QVariant(), jd, "2359"},
    });
    ServingRun run(m_dir.path(), "Once", true);
    run.freezeClock();
    run.advanceClock(QDateTime::currentDateTime().secsTo(QDateTime(today, QTime(0, 2, 50))));
    QVERIFY(run.start());
    useAccount(run.manager, localAccount(peer.process.port()));
    // A record handled by an earlier run bears its result: it is not sent again.
    inThread(run.manager, [&] {
        QSqlQuery q(run.manager->database());
        QVERIFY(q.exec("UPDATE t1 SET f8 = 'earlier failure' WHERE f1 = 'failed before'"));
    });
    EmailNotifier *notifier = nullptr;
    inThread(run.manager, [&] { notifier = run.manager->emailNotifier(); });
    const auto remaining = [&] {
        int ms = -1;
        inThread(run.manager, [&] { ms = notifier->emailTimer ? notifier->emailTimer->remainingTime() : -1; });
        return ms;
    };
    const auto rebuild = [&] { run.invoke("checkEmailNotifications"); };
    const auto recordsChanged = [&] { inThread(run.manager, [&] { notifier->UpdateEmailNotifRecords(1); }); };
    const auto tick = [&] { run.invoke("timerEmailTimeout"); };

    rebuild();
    const int first = remaining();
    QVERIFY(first > 0);
    // The timer counts down; a rebuild then keeps its beat, where a restart
    // would give it its whole interval again.
    QTRY_VERIFY_WITH_TIMEOUT(remaining() < first - 200, TestWaits::answerMs);
    rebuild();   // the link came back
    const int second = remaining();
    qInfo("e-mail timer: %d ms left, %d ms after the link came back", first, second);
    QVERIFY2(second < first - 100, qPrintable(QStringLiteral("%1 then %2").arg(first).arg(second)));

    tick();   // 00:02:50: what passed while the project was stopped goes late
    run.advanceClock(12);   // 00:03:02: a record is added, the link returns
    recordsChanged();
    rebuild();
    run.advanceClock(18);   // 00:03:20
    tick();
    // While those mails are out: a rebuild and another tick of the minute.
    inThread(run.manager, [&] {
        notifier->checkEmailNotifications();
        notifier->UpdateEmailNotifRecords(1);
        notifier->timerEmailTimeout();
    });
    // The link comes back every 10 to 15 s until 00:08; the timer ticks
    // every 30 s of it; rebuilds fall just after each minute starts.
    qint64 clock = 3 * 60 + 20;
    qint64 lastTick = clock;
    for (int i = 0; clock < 8 * 60 + 10; ++i) {
        const int step = 10 + (i * 7) % 6;
        run.advanceClock(step);
        clock += step;
        rebuild();
        if (i % 3 == 0)
            recordsChanged();
        if (clock - lastTick >= 30) {
            tick();
            lastTick = clock;
        }
    }
    tick();
    QVERIFY(mailsSettled(run.manager));

    QStringList subjects;
    for (const QJsonObject &mail : peer.received())
        subjects << mail.value("subject").toString();
    subjects.sort();
    QCOMPARE(subjects, QStringList({"a at 00:03", "b at 00:03", "c at 00:05", "d at 00:07", "while stopped"}));
    const QList<QStringList> rows = taskTable(run.manager);
    for (int i : {0, 2, 3, 4, 5})
        QCOMPARE(rows.at(i).at(1), QStringLiteral("sent"));
    QCOMPARE(rows.at(1).at(2), QStringLiteral("earlier failure"));
    QCOMPARE(rows.at(6).at(1), QStringLiteral("NULL"));
    QVERIFY(run.stop());
}

// Across midnight, with a record added at 00:00:03 for the new day (the
// edit rebuilds that object's part of the schedule before the first tick of
// the day): the rest of the old day, then each record of the new day once, at
// its minute.
void tst_email::acrossMidnight()
{
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "plain"));
    const QDate today = QDate::currentDate();
    const qint64 jd = today.toJulianDay();
    makeProject(m_dir.path(), "Midnight", {
        {"old", "at 23:59", "Body", 1, QVariant(), jd, "2359"},
        {"zero", "at 00:00", "Body", 1, QVariant(), jd + 1, "0000"},
        {"two", "at 00:02", "Body", 1, QVariant(), jd + 1, "0002"},
        {"nine", "at 09:00", "Body", 1, QVariant(), jd + 1, "0900"},
    });
    ServingRun run(m_dir.path(), "Midnight", true);
    run.freezeClock();
    run.advanceClock(QDateTime::currentDateTime().secsTo(QDateTime(today, QTime(23, 59, 41))));
    QVERIFY(run.start());
    useAccount(run.manager, localAccount(peer.process.port()));
    EmailNotifier *notifier = nullptr;
    inThread(run.manager, [&] { notifier = run.manager->emailNotifier(); });
    const auto subjects = [&] {
        QStringList list;
        for (const QJsonObject &mail : peer.received())
            list << mail.value("subject").toString();
        return list;
    };
    const auto tick = [&] {
        run.invoke("timerEmailTimeout");
        QVERIFY(mailsSettled(run.manager));
    };

    run.invoke("checkEmailNotifications");   // 23:59:41
    run.advanceClock(22);                    // 00:00:03: a client adds a record for 00:01
    inThread(run.manager, [&] {
        QSqlQuery q(run.manager->database());
        QVERIFY(q.exec(QStringLiteral("INSERT INTO t1 (f1, f2, f3, f4, f6, f7) VALUES ('added', 'at 00:01', 'Body', 1, %1, '0001')")
                           .arg(jd + 1)));
        notifier->UpdateEmailNotifRecords(1);
    });
    run.advanceClock(8);   // 00:00:11: the day's first tick
    tick();
    QCOMPARE(subjects(), QStringList({"at 23:59", "at 00:00"}));
    // Ticks every 30 s until 00:03, a rebuild between some of them.
    const QList<QStringList> expected{{"at 23:59", "at 00:00"},
                                      {"at 23:59", "at 00:00", "at 00:01"},
                                      {"at 23:59", "at 00:00", "at 00:01"},
                                      {"at 23:59", "at 00:00", "at 00:01", "at 00:02"},
                                      {"at 23:59", "at 00:00", "at 00:01", "at 00:02"}};
    for (int i = 0; i < expected.size(); ++i) {
        run.advanceClock(30);   // 00:00:41, 00:01:11, 00:01:41, 00:02:11, 00:02:41
        if (i % 2 == 1)
            run.invoke("checkEmailNotifications");
        tick();
        QCOMPARE(subjects(), expected.at(i));
    }
    run.advanceClock(QTime(0, 2, 41).secsTo(QTime(8, 59, 50)));
    tick();
    QCOMPARE(subjects().size(), 4);
    run.advanceClock(20);   // 09:00:10
    tick();
    QCOMPARE(subjects(), QStringList({"at 23:59", "at 00:00", "at 00:01", "at 00:02", "at 09:00"}));
    QVERIFY(run.stop());
}

// Two "send now" requests for one record while its first message is still
// with the sender: one message, and the second request is named in the text log.
void tst_email::sendNowTwiceWhileQueued()
{
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "plain"));
    makeProject(m_dir.path(), "Twice", {{"due", "Once only", "Body", 1, QVariant(), QDate::currentDate().toJulianDay(), "2359"}});
    ServingRun run(m_dir.path(), "Twice", true);
    QVERIFY(run.start());
    useAccount(run.manager, localAccount(peer.process.port()));
    // Both within one turn of the project's thread: the first cannot have
    // come back before the second.
    inThread(run.manager, [&] {
        run.manager->emailNotifier()->emailNotifyNow(QStringLiteral("10||;1"));
        run.manager->emailNotifier()->emailNotifyNow(QStringLiteral("10||;1"));
    });
    QVERIFY(mailsSettled(run.manager));
    QCOMPARE(peer.received().size(), 1);
    QCOMPARE(taskTable(run.manager).at(0).at(1), QStringLiteral("sent"));
    QVERIFY(run.stop());
    QFile text(Logger::textLogPath("Twice"));
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray log = text.readAll();
    QVERIFY2(log.contains("(10/1/1) is already waiting to be sent"), log.constData());
}

void tst_email::peerDownLeavesRecordDue()
{
    const QDate today = QDate::currentDate();
    makeProject(m_dir.path(), "Down", {{"due", "Subject", "Body", 1, QVariant(), today.toJulianDay(), "0930"}});
    // A port held bound but not listening refuses every connection, and no
    // other process of the machine can start a server on it meanwhile.
    QTcpSocket holder;
    QVERIFY(holder.bind(QHostAddress(QHostAddress::LocalHost), 0));
    const quint16 closedPort = holder.localPort();

    ServingRun run(m_dir.path(), "Down", true);
    // Only the test moves the clock: a loaded machine does not bring the next
    // minute early.
    run.freezeClock();
    run.advanceClock(QDateTime::currentDateTime().secsTo(QDateTime(today, QTime(9, 29, 50))));
    QVERIFY(run.start());
    useAccount(run.manager, localAccount(closedPort));
    run.invoke("checkEmailNotifications");
    run.advanceClock(20);
    run.invoke("timerEmailTimeout");
    QVERIFY(mailsSettled(run.manager));
    const QList<QStringList> rows = taskTable(run.manager);
    QCOMPARE(rows.at(0).at(1), QStringLiteral("NULL"));
    QVERIFY2(rows.at(0).at(2).contains(QLatin1String("connection failed")), qPrintable(rows.at(0).at(2)));
    QVERIFY(run.stop());

    const QVector<actionRow> log = readActionLog(m_dir.path(), "Down");
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first().action, 2000);
    QFile text(Logger::textLogPath("Down"));
    QVERIFY(text.open(QIODevice::ReadOnly));
    QVERIFY(text.readAll().contains(QStringLiteral("SEND MAIL TO anna@kivo.test via 127.0.0.1/%1/0: Failed to send mail(10/1/1)")
                                        .arg(closedPort).toUtf8()));
}

// Request 45 sends at once for a client whose login may open the form, also
// a record already sent; a form the client may not open sends nothing.
void tst_email::requestByClient()
{
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "plain"));
    const QDate today = QDate::currentDate();
    makeProject(m_dir.path(), "Now", {{"done", "Again", "Body", 1, QVariant(QStringLiteral("sent")), today.toJulianDay(), "0100"}});
    ServingRun run(m_dir.path(), "Now", true);
    QVERIFY(run.start());
    useAccount(run.manager, localAccount(peer.process.port()));
    ClientSession *client = run.newSession(ClientSession::Tcp);
    QString error;
    QVERIFY(client->open(TestWaits::sessionOpenMs, &error));
    ClientSession::Packet reply;
    QVERIFY(client->login(ClientSession::loginJson("u", "p", "6.1.3"), 1, &reply, TestWaits::answerMs));
    const quint8 clientId = client->clientId();

    bool accepted = true;
    inThread(run.manager, [&] { accepted = run.manager->emailNotifier()->emailNotifyNow(clientId, false, "11||;1"); });
    QVERIFY(!accepted);   // no such form
    inThread(run.manager, [&] { accepted = run.manager->emailNotifier()->emailNotifyNow(quint8(200), false, "10||;1"); });
    QVERIFY(!accepted);   // no such client
    QCOMPARE(peer.received().size(), 0);
    inThread(run.manager, [&] { accepted = run.manager->emailNotifier()->emailNotifyNow(clientId, false, "10||;1"); });
    QVERIFY(accepted);
    QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), 1, TestWaits::answerMs);
    QCOMPARE(peer.received().first().value("subject").toString(), QStringLiteral("Again"));
    QVERIFY(run.stop());
}

// The small reply-driven sender: TLS from the first byte, AUTH LOGIN; its
// outcome comes back by signal only.
void tst_email::replyDrivenSender_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("sent");
    QTest::newRow("accepted") << "secret" << true;
    QTest::newRow("wrong password") << "wrong" << false;
}

void tst_email::replyDrivenSender()
{
    QFETCH(QString, password);
    QFETCH(bool, sent);
    // Every line that starts with a dot is stuffed, lone dots one after the
    // other too.
    QCOMPARE(Smtp::messageText("a@b", "u@b", "S", "one\n.\n.\n.x\ntwo"),
             QStringLiteral("To: a@b\r\nFrom: u@b\r\nSubject: S\r\none\r\n..\r\n..\r\n..x\r\ntwo"));
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "ssl", "robot@kivo.test", "secret", m_cert));
    auto *smtp = new Smtp(10, 3, 30000);
    QSignalSpy status(smtp, &Smtp::SendStatus);
    QSignalSpy gone(smtp, &QObject::destroyed);
    smtp->setServer("robot@kivo.test", password, "127.0.0.1", peer.process.port());
    smtp->sendMail(QString(), "S", "B");   // no recipient: nothing happens
    QCOMPARE(status.count(), 0);
    smtp->sendMail("anna@kivo.test", "Plain subject", "Line one\n.\n.\n.x\nLine five");
    QVERIFY(status.wait(TestWaits::answerMs));
    QCOMPARE(status.first().at(0).toBool(), sent);
    QCOMPARE(status.first().at(1).toInt(), 10);
    QCOMPARE(status.first().at(2).toInt(), 3);
    if (!sent)
        QVERIFY(status.first().at(3).toString().contains(QLatin1String("535")));
    QVERIFY(gone.wait(TestWaits::answerMs));
    if (sent) {
        QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), 1, TestWaits::answerMs);
        QCOMPARE(peer.received().first().value("body").toString(),
                 QStringLiteral("Line one\r\n.\r\n.\r\n.x\r\nLine five\r\n"));
        QCOMPARE(peer.received().first().value("subject").toString(), QStringLiteral("Plain subject"));
    } else {
        QCOMPARE(peer.received().size(), 0);
    }
}

// The default 8bit encoding goes out as 8bit with BODY=8BITMIME only to a
// server that offers 8BITMIME; to any other it is encoded. Header lines with
// encoded words stay within 76 octets.
void tst_email::eightBitBodies_data()
{
    QTest::addColumn<bool>("offered");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("transfer");
    QTest::addColumn<QString>("body");
    const QString body = QStringLiteral("Добрый день!\nВстреча в среду.\n");
    // 499 Cyrillic letters are 998 octets: the longest line 8bit may carry.
    const QString longest = QString(499, QChar(0x0414)) + QLatin1Char('\n');
    QTest::newRow("8BITMIME offered") << true << 1 << "8bit" << body;
    QTest::newRow("8BITMIME not offered") << false << 1 << "quoted-printable" << body;
    QTest::newRow("quoted-printable headers") << false << 3 << "quoted-printable" << body;
    QTest::newRow("line of 998 octets") << true << 1 << "8bit" << longest;
    QTest::newRow("line of 999 octets") << true << 1 << "base64" << QStringLiteral("x") + longest;
}

void tst_email::eightBitBodies()
{
    QFETCH(bool, offered);
    QFETCH(int, encoding);
    QFETCH(QString, transfer);
    QFETCH(QString, body);
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "plain", QString(), QString(), nullptr, false, !offered));
    SmtpClient client(QStringLiteral("127.0.0.1"), peer.process.port(), SmtpClient::TcpConnection);
    QVERIFY2(client.connectToHost(), qPrintable(client.errorText()));
    QCOMPARE(client.extensions().contains(QStringLiteral("8BITMIME")), offered);
    const QString subject = cyrSubject + QStringLiteral(" и ещё немного текста для второй строки");
    QVERIFY2(client.sendMail(message(QStringLiteral("anna@kivo.test"), subject, body, encoding)), qPrintable(client.errorText()));
    client.quit();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), 1, TestWaits::answerMs);
    const QJsonObject mail = peer.received().first();
    QCOMPARE(mail.value("transfer").toString(), transfer);
    const QStringList options = mail.value("mail_options").toVariant().toStringList();
    QCOMPARE(options.contains(QStringLiteral("BODY=8BITMIME")), transfer == QLatin1String("8bit"));
    QCOMPARE(mail.value("body").toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")), body);
    QCOMPARE(mail.value("subject").toString(), subject);
    QCOMPARE(mail.value("from").toString(), cyrName + QStringLiteral(" <robot@kivo.test>"));
    QVERIFY2(mail.value("longest_header_line").toInt() <= 76,
             qPrintable(QString::number(mail.value("longest_header_line").toInt())));
}

// Long subjects of any kind are folded within 76 octets and arrive whole;
// blanks at the end of a quoted-printable text without a final line break
// survive.
void tst_email::longHeadersAndTrailingBlanks_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("encoding");
    QTest::addColumn<QString>("expectedBody");
    QString words;
    while (words.size() < 1010)
        words += QStringLiteral("Reminder %1 ").arg(words.size());
    words = words.left(1010);
    QTest::newRow("1 010-character ASCII subject") << words << "b" << 1 << "b\n";
    QTest::newRow("1 000 characters without a blank") << QString(1000, QLatin1Char('x')) << "b" << 0 << "b\n";
    QTest::newRow("blanks at the ends of words") << QStringLiteral("a") + QString(200, QLatin1Char(' ')) + QStringLiteral("b")
                                                  << "b" << 0 << "b\n";
    QTest::newRow("quoted-printable, trailing blanks")
        << "s" << QStringLiteral("Строка\nконец  ") << 3 << QStringLiteral("Строка\nконец  \n");
    QTest::newRow("quoted-printable, trailing tab")
        << "s" << QStringLiteral("line\nend \t") << 3 << QStringLiteral("line\nend \t\n");
}

void tst_email::longHeadersAndTrailingBlanks()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(int, encoding);
    QFETCH(QString, expectedBody);
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "plain"));
    SmtpClient client(QStringLiteral("127.0.0.1"), peer.process.port(), SmtpClient::TcpConnection);
    QVERIFY2(client.connectToHost(), qPrintable(client.errorText()));
    QVERIFY2(client.sendMail(message(QStringLiteral("anna@kivo.test"), subject, body, encoding)),
             qPrintable(client.errorText()));
    client.quit();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), 1, TestWaits::answerMs);
    const QJsonObject mail = peer.received().first();
    QCOMPARE(mail.value("subject").toString(), subject);
    QCOMPARE(mail.value("body").toString().replace(QStringLiteral("\r\n"), QStringLiteral("\n")), expectedBody);
    QCOMPARE(mail.value("blank_line_ends").toInt(), 0);
    QVERIFY2(mail.value("longest_header_line").toInt() <= 76,
             qPrintable(QString::number(mail.value("longest_header_line").toInt())));
}

// A mail server that accepts the connection and never greets: while a
// client's code 45 waits on it, the project still answers another client's
// keep-alive and attachment request while it waits, and the outcome is written
// back once the send gives up.
void tst_email::silentServerHoldsNoClient()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QDate today = QDate::currentDate();
    makeProject(m_dir.path(), "Busy", {{"due", "Subject", "Body", 1, QVariant(), today.toJulianDay(), "0100"}});
    ServingRun run(m_dir.path(), "Busy", true);
    run.installEngine();
    QVERIFY(run.start());
    useAccount(run.manager, localAccount(silent.serverPort()));
    inThread(run.manager, [&] { run.manager->emailNotifier()->responseTimeout = 20000; });

    ClientSession *sender = run.newSession(ClientSession::Tcp);
    ClientSession *other = run.newSession(ClientSession::Tcp);
    QString error;
    ClientSession::Packet reply;
    QVERIFY(sender->open(TestWaits::sessionOpenMs, &error) && other->open(TestWaits::sessionOpenMs, &error));
    QVERIFY(sender->login(ClientSession::loginJson("u", "p", "6.1.3"), 1, &reply, TestWaits::answerMs));
    QVERIFY(other->login(ClientSession::loginJson("v", "p", "6.1.3"), 1, &reply, TestWaits::answerMs));

    Wire::Header h;
    h.code = 45;
    h.number = 2;
    h.clientId = sender->clientId();
    QVERIFY(sender->send(h, QByteArrayLiteral("10||;1")));
    int sending = 0;
    QElapsedTimer waiting;
    waiting.start();
    while (sending == 0 && waiting.elapsed() < TestWaits::answerMs) {
        inThread(run.manager, [&] { sending = run.manager->emailNotifier()->sending(); });
        QTest::qWait(10);
    }
    QCOMPARE(sending, 1);

    QElapsedTimer clock;
    clock.start();
    h.clientId = other->clientId();
    h.code = 112;
    h.number = 2;
    QVERIFY(other->send(h, QByteArrayLiteral("ping")));
    // A project held by the send would answer only after the server's 20 s
    // time-out: both answers must come before it, while the send still waits.
    QVERIFY(other->next(&reply, TestWaits::answerMs, [](const ClientSession::Packet &p) { return p.header.code == 110; }));
    h.code = 46;
    h.number = 3;
    QVERIFY(other->send(h, QByteArrayLiteral("{\"code\":\"2\",\"db\":\"Busy\",\"objId\":\"1\",\"rid\":\"1\",\"fn\":\"x\"}")));
    QVERIFY(other->next(&reply, TestWaits::answerMs, [](const ClientSession::Packet &p) { return p.header.code == 46; }));
    const qint64 answered = clock.elapsed();
    qInfo("keep-alive and attachment request answered in %lld ms during the send", answered);
    inThread(run.manager, [&] { sending = run.manager->emailNotifier()->sending(); });
    QCOMPARE(sending, 1);   // still waiting for the greeting

    // The outcome is written back as before: not done, with the reason.
    QVERIFY(mailsSettled(run.manager));
    const QList<QStringList> rows = taskTable(run.manager);
    QCOMPARE(rows.at(0).at(1), QStringLiteral("NULL"));
    QVERIFY2(rows.at(0).at(2).contains(QLatin1String("no reply")), qPrintable(rows.at(0).at(2)));
    QVERIFY(run.stop());
}

// The reply to the end of a message may take minutes (RFC 5321 allows 10):
// a server that answers late gets one message, recorded as sent. One that
// never answers may still have taken it: the record says so, and sending it
// again says so in the text log. The waits run at a fiftieth, so that the
// server's delay stands for 100 s.
void tst_email::slowEndOfMessageReply_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("sent");
    QTest::newRow("250 after 100 s") << "--data-delay=2" << true;
    QTest::newRow("no reply to the end") << "--data-silent" << false;
}

void tst_email::slowEndOfMessageReply()
{
    QFETCH(QString, fault);
    QFETCH(bool, sent);
    SmtpClient::setWaitScaleForTest(0.02);
    const auto unscale = qScopeGuard([] { SmtpClient::setWaitScaleForTest(1.0); });
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "plain", QString(), QString(), nullptr, false, false, fault.split('=')));
    const QString name = sent ? QStringLiteral("Late") : QStringLiteral("Silent");
    makeProject(m_dir.path(), name, {{"due", "Subject", "Body", 1, QVariant(), QDate::currentDate().toJulianDay(), "2359"}});
    ServingRun run(m_dir.path(), name, true);
    QVERIFY(run.start());
    useAccount(run.manager, localAccount(peer.process.port()));
    inThread(run.manager, [&] { run.manager->emailNotifier()->emailNotifyNow(QStringLiteral("10||;1")); });
    QVERIFY(mailsSettled(run.manager));
    QCOMPARE(peer.received().size(), 1);
    QList<QStringList> rows = taskTable(run.manager);
    QCOMPARE(rows.at(0).at(1), sent ? QStringLiteral("sent") : QStringLiteral("NULL"));
    if (sent) {
        QVERIFY2(rows.at(0).at(2).endsWith(QLatin1String("queued as KIVO1")), qPrintable(rows.at(0).at(2)));
        QVERIFY(run.stop());
        return;
    }
    QVERIFY2(rows.at(0).at(2).contains(QLatin1String("the server may have accepted it")), qPrintable(rows.at(0).at(2)));
    // Sent again on request after a restart: the second copy is named in
    // the text log, as the record keeps what the line needs.
    QVERIFY(run.stop());
    ServingRun again(m_dir.path(), name, true);
    QVERIFY(again.start());
    useAccount(again.manager, localAccount(peer.process.port()));
    inThread(again.manager, [&] { again.manager->emailNotifyNow(QStringLiteral("10||;1")); });
    QVERIFY(mailsSettled(again.manager));
    QCOMPARE(peer.received().size(), 2);
    QVERIFY(again.stop());
    QFile text(Logger::textLogPath(name));
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray log = text.readAll();
    QVERIFY2(log.contains("sent again (10/1/1); the server may have accepted the earlier message"), log.constData());
}

// A headless operator sets the whole account with kivo-probe and sees it as
// stored; a second call changes only what it names.
void tst_email::probeAddsAccountWithServer()
{
    QTemporaryDir app;
    const auto probe = [&](const QStringList &args) {
        QProcess process;
        process.start(QStringLiteral(KIVO_BIN_DIR "/kivo-probe"), QStringList{"add-account", app.path()} + args);
        ProcessWait::ended(process, 30000);
        return qMakePair(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()));
    };
    auto result = probe({"robot@kivo.test", "s3cret", "--server", "mail.kivo.test", "--port", "587",
                         "--encryption", "2", "--sender", QStringLiteral("Kivo Robot")});
    QCOMPARE(result.first, 0);
    QVERIFY2(result.second.contains(QStringLiteral("EA.0=email:robot@kivo.test sender:%1 smtp:mail.kivo.test enc:2 port:587 p:sha256:")
                                        .arg(QStringLiteral("Kivo Robot"))),
             qPrintable(result.second));
    QVERIFY(!result.second.contains(QLatin1String("s3cret")));
    result = probe({"robot@kivo.test", "other", "--port", "465", "--encryption", "1"});
    QCOMPARE(result.first, 0);
    QVERIFY2(result.second.contains(QStringLiteral("sender:%1 smtp:mail.kivo.test enc:1 port:465").arg(QStringLiteral("Kivo Robot"))),
             qPrintable(result.second));
    QCOMPARE(probe({"robot@kivo.test", "x", "--encryption", "5"}).first, 2);
    QCOMPARE(probe({"robot@kivo.test", "x", "--color", "red"}).first, 2);
}

// A server whose certificate only a private CA vouches for: refused with the
// system's CAs alone, accepted once SSL_CERT_FILE or SSL_CERT_DIR names it.
void tst_email::privateCaFromEnvironment_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<bool>("folder");
    QTest::newRow("none") << QString() << false;
    QTest::newRow("SSL_CERT_FILE") << "SSL_CERT_FILE" << false;
    QTest::newRow("SSL_CERT_DIR") << "SSL_CERT_DIR" << true;
}

void tst_email::privateCaFromEnvironment()
{
    QFETCH(QString, variable);
    QFETCH(bool, folder);
    SmtpPeer peer;
    QVERIFY(peer.start(m_dir.path(), "ssl", QString(), QString(), m_cert));
    // Only the system's CAs, as the program starts.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration plain = saved;
    plain.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(plain);
    const auto restore = qScopeGuard([&] {
        QSslConfiguration::setDefaultConfiguration(saved);
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
    });
    QTemporaryDir cas;
    if (!variable.isEmpty()) {
        QString value = m_cert->certPath();
        if (folder) {
            QVERIFY(QFile::copy(m_cert->certPath(), cas.filePath("private-ca.pem")));
            value = QStringLiteral("/nonexistent:") + cas.path();
        }
        qputenv(variable.toLatin1().constData(), QFile::encodeName(value));
    }
    SmtpClient client(QStringLiteral("127.0.0.1"), peer.process.port(), SmtpClient::SslConnection);
    const bool connected = client.connectToHost();
    QCOMPARE(connected, !variable.isEmpty());
    if (!connected)
        QVERIFY2(client.errorText().contains(QLatin1String("TLS")), qPrintable(client.errorText()));
    client.quit();
}

QTEST_MAIN(tst_email)
#include "tst_email.moc"
