// The ledger's rules of admission and give-way, on their own.

#include "PeerLedger.h"

#include <QTest>

namespace {

PeerLedger::Holder from(int n)
{
    return PeerLedger::addressHolder(QHostAddress(QStringLiteral("127.0.0.%1").arg(n)));
}

} // namespace

class tst_Ledger : public QObject
{
    Q_OBJECT

private slots:
    void giveWay_data();
    void giveWay();
    void bytesAndShares();
    void loginsAndLifetime();
    void hostCeilingAcrossLedgers();
};

void tst_Ledger::giveWay_data()
{
    // Items in charge order (each touched in that order, so the first is
    // idle longest), the ceiling, the newcomer's address; the item that
    // gives way (-1: the newcomer is refused, 0: none needed).
    QTest::addColumn<QList<int>>("holders");
    QTest::addColumn<int>("ceiling");
    QTest::addColumn<int>("newcomer");
    QTest::addColumn<int>("givesWay");
    QTest::newRow("room left") << QList<int>{2, 3} << 3 << 4 << 0;
    QTest::newRow("tied holders: idle longest") << QList<int>{2, 3, 4} << 3 << 5 << 1;
    QTest::newRow("holder of most first") << QList<int>{2, 3, 3, 4} << 4 << 5 << 2;
    QTest::newRow("tied holders of most: idle longest of them") << QList<int>{4, 3, 2, 2, 3} << 5 << 5 << 2;
    QTest::newRow("newcomer becomes the holder of most: its own") << QList<int>{2, 3, 3, 2} << 4 << 2 << 1;
}

void tst_Ledger::giveWay()
{
    QFETCH(QList<int>, holders);
    QFETCH(int, ceiling);
    QFETCH(int, newcomer);
    QFETCH(int, givesWay);
    PeerLedger ledger;
    ledger.setBound(PeerLedger::FileConnections, {ceiling, 0, 0});
    for (int i = 0; i < holders.size(); ++i) {
        ledger.charge(PeerLedger::FileConnections, PeerLedger::Item(i + 1), from(holders.at(i)));
        QTest::qWait(2);   // a distinct idle time for each
    }
    const PeerLedger::Item item = 100;
    const PeerLedger::Item victim = ledger.admit(PeerLedger::FileConnections, item, from(newcomer));
    QCOMPARE(int(victim), givesWay);
    QCOMPARE(ledger.holds(PeerLedger::FileConnections, item), true);
    QCOMPARE(ledger.held(PeerLedger::FileConnections, from(newcomer)), holders.count(newcomer) + 1);
}

void tst_Ledger::bytesAndShares()
{
    PeerLedger ledger;
    ledger.setBound(PeerLedger::FrameBytes, {1000, 600, 0});
    const PeerLedger::Holder a = from(2), b = from(3);
    QVERIFY(ledger.fits(PeerLedger::FrameBytes, a, 600));
    QVERIFY(!ledger.fits(PeerLedger::FrameBytes, a, 601));
    ledger.charge(PeerLedger::FrameBytes, 1, a, 400);
    ledger.charge(PeerLedger::FrameBytes, 2, a, 100);
    QVERIFY(!ledger.withinShare(PeerLedger::FrameBytes, a, 101));
    QVERIFY(ledger.fits(PeerLedger::FrameBytes, b, 500));
    QVERIFY(!ledger.fits(PeerLedger::FrameBytes, b, 501));
    ledger.setAmount(PeerLedger::FrameBytes, 1, a, 50);
    QCOMPARE(ledger.held(PeerLedger::FrameBytes, a), 150);
    QCOMPARE(ledger.total(PeerLedger::FrameBytes), 150);
    ledger.release(PeerLedger::FrameBytes, 1);
    ledger.release(PeerLedger::FrameBytes, 2);
    ledger.release(PeerLedger::FrameBytes, 2);
    QCOMPARE(ledger.total(PeerLedger::FrameBytes), 0);
    QCOMPARE(ledger.held(PeerLedger::FrameBytes, a), 0);
    // With no room and nothing else to give way, the newcomer is refused.
    ledger.setBound(PeerLedger::Sessions, {1, 0, 0});
    QCOMPARE(int(ledger.admit(PeerLedger::Sessions, 7, a)), 0);
    QCOMPARE(int(ledger.admit(PeerLedger::Sessions, 8, b, 1, [](PeerLedger::Item) { return false; })), 8);
    QVERIFY(!ledger.holds(PeerLedger::Sessions, 8));
    QCOMPARE(ledger.total(PeerLedger::Sessions), 1);
}

void tst_Ledger::loginsAndLifetime()
{
    PeerLedger ledger;
    ledger.setBound(PeerLedger::Associations, {0, 0, 20});
    const PeerLedger::Holder address = from(2);
    const PeerLedger::Holder guest = ledger.loginHolder(QStringLiteral("guest"));
    QCOMPARE(ledger.loginHolder(QStringLiteral("guest")), guest);
    QVERIFY(ledger.loginHolder(QStringLiteral("admin")) != guest);
    QVERIFY(guest != address);
    // Both forms of an IPv4 address are one holder.
    QCOMPARE(PeerLedger::addressHolder(QHostAddress(QStringLiteral("::ffff:127.0.0.2"))), address);
    ledger.charge(PeerLedger::Associations, 1, address);
    ledger.charge(PeerLedger::Associations, 2, address);
    ledger.move(PeerLedger::Associations, 2, guest);
    QCOMPARE(ledger.held(PeerLedger::Associations, address), 1);
    QCOMPARE(ledger.held(PeerLedger::Associations, guest), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ledger.expired(PeerLedger::Associations), QVector<PeerLedger::Item>{1}, 5000);
}

// Two projects' ledgers of one host: each within its own ceiling, together
// within the host's; at the host's ceiling only a project past its fair part
// gives way, its holder of most first.
void tst_Ledger::hostCeilingAcrossLedgers()
{
    const PeerLedger::Kind kind = PeerLedger::ReplyBytes;
    PeerLedger::HostAccount host;
    host.ceilings[kind] = 1000;
    PeerLedger a, b;
    a.setHostAccount(&host);
    b.setHostAccount(&host);
    a.setBound(kind, {800, 0, 0});
    b.setBound(kind, {800, 0, 0});
    QCOMPARE(host.fairPart(kind), qint64(500));

    // Below the host's ceiling a project may go past its fair part.
    QCOMPARE(int(a.admit(kind, 1, from(2), 400)), 0);
    QCOMPARE(int(a.admit(kind, 2, from(3), 300)), 0);
    QCOMPARE(int(b.admit(kind, 3, from(4), 300)), 0);
    QCOMPARE(host.totals[kind].load(), qint64(1000));
    // Past it, a project up to its fair part is still admitted...
    QVERIFY(b.fits(kind, from(5), 200));
    QCOMPARE(int(b.admit(kind, 4, from(5), 200)), 0);
    QVERIFY(!b.overCeiling(kind));
    QVERIFY(!b.fits(kind, from(5), 1));
    // ...and the one past its fair part gives way, its holder of most first.
    QVERIFY(a.overCeiling(kind));
    QVERIFY(!a.fits(kind, from(6), 1));
    QCOMPARE(int(a.admit(kind, 5, from(6), 50)), 1);
    a.release(kind, 1);
    QCOMPARE(host.totals[kind].load(), qint64(850));
    QVERIFY(!a.overCeiling(kind));
    // Kinds without a host ceiling are not bounded by it.
    QVERIFY(a.fits(PeerLedger::Sessions, from(2), 5000));

    // A ledger that goes takes its charges and its part with it.
    {
        PeerLedger c;
        c.setHostAccount(&host);
        c.charge(kind, 9, from(7), 100);
        QCOMPARE(host.ledgers.load(), 3);
        QCOMPARE(host.totals[kind].load(), qint64(950));
    }
    QCOMPARE(host.ledgers.load(), 2);
    QCOMPARE(host.totals[kind].load(), qint64(850));
}

QTEST_GUILESS_MAIN(tst_Ledger)
#include "tst_ledger.moc"
