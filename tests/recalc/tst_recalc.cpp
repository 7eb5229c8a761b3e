#include "EngineProject.h"

#include <QSqlQuery>
#include <QtTest>


// Texts rebuilt from linking rows (code 34), sums of child records (code 26)
// and macros (code 43), each checked against independent queries of the
// project database.
class tst_recalc : public QObject
{
    Q_OBJECT
private slots:
    void rowTemplates();
    void rowTemplateErrors_data();
    void rowTemplateErrors();
    void sums();
    void failingSumLeavesParent();
    void macros();
};

namespace {

// A sum that SQL computed, rounded from its binary value as C's printf
// rounds it, with "." whatever the process locale. (SQLite's own printf()
// rounds differently: it gives 3.01 for a sum of 1.005 and 2, C gives 3.00.)
QString printfSum(const EngineProject &p, const QString &sumSql, int decimals)
{
    return QString::number(p.scalar(sumSql).toDouble(), 'f', decimals);
}

QString shown(const QList<EngineProject::Reply> &replies)
{
    QStringList parts;
    for (const EngineProject::Reply &r : replies)
        parts << QStringLiteral("%1:%2").arg(r.code).arg(r.text);
    return parts.join(QStringLiteral(" | "));
}

bool run(QSqlDatabase &db, const QStringList &statements)
{
    QSqlQuery q(db);
    for (const QString &sql : statements) {
        if (!q.exec(sql))
            return false;
    }
    return true;
}

// Orders 1 and 2 ("A", "B") belong to customer 1, orders 3 and 4 to
// customer 6; every other order to customer 2.
bool orders(QSqlDatabase &db)
{
    return run(db, {"UPDATE t12 SET f3 = 2", "UPDATE t12 SET f3 = 1, f2 = 'A', f5 = 1.005 WHERE f0 = 1",
                    "UPDATE t12 SET f3 = 1, f2 = 'B', f5 = 2 WHERE f0 = 2",
                    "UPDATE t12 SET f3 = 6, f5 = 0.125, f4 = 1 WHERE f0 = 3",
                    "UPDATE t12 SET f3 = 6, f5 = 1234567.5, f4 = 2 WHERE f0 = 4", "UPDATE t3 SET f2 = 'old'"});
}

// One code-34 request: rows of orders linked by field 3 to a customer,
// written into the customer's field 2.
QString rowsOf(int customer, const QString &rowTemplate, const QString &values, const QString &closing)
{
    return QStringLiteral("12||;3||;3||;2||;%1||;%2||;%3||;%4").arg(customer).arg(rowTemplate, values, closing);
}

} // namespace

void tst_recalc::rowTemplates()
{
    EngineProject p;
    QString error;
    QVERIFY2(p.start(orders, &error), qPrintable(error));
    ClientSession *a = p.login(QStringLiteral("admin"));
    QVERIFY(a);
    const QString packet = QStringList{
        rowsOf(1, "[N], ", "12||+0||,id||:12||+2||,N", "[Del(2)]."),
        // no row points at customer 5: only the suffix remains
        rowsOf(5, "[N], ", "12||+0||,id||:12||+2||,N", "[Del(2)]."),
        // numbers in their shortest exact form; a title through the product link
        rowsOf(6, "[D]/[T];", "12||+0||,id||:12||+5||,D||:12||+4||.7||+1||,T", "x"),
        // sixteen orders of customer 2; the closing cuts the last copy's end
        rowsOf(2, "<[X]>", "12||+0||,id||:12||+3||,X", "[Del(3)]!"),
        // more to remove than there is
        rowsOf(7, "[N]", "12||+0||,id||:12||+2||,N", "[Del(99)]"),
    }.join("|||");
    QCOMPARE(shown(p.exchange(a, 34, packet)), QStringLiteral("34:"));
    QVERIFY(p.stop());
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 1").toString(), QStringLiteral("A, B."));
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 5").toString(), QStringLiteral("."));
    const QString title1 = p.scalar("SELECT f1 FROM t7 WHERE f0 = 1").toString();
    const QString title2 = p.scalar("SELECT f1 FROM t7 WHERE f0 = 2").toString();
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 6").toString(),
             QStringLiteral("0.125/%1;1234567.5/%2;").arg(title1, title2));
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 2").toString(), QString("<2>").repeated(15) + "!");
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 7").toString(), QString());
}

void tst_recalc::rowTemplateErrors_data()
{
    QTest::addColumn<QString>("packet");
    QTest::addColumn<QString>("reply");
    const QString good = rowsOf(1, "[N]", "12||+0||,id||:12||+2||,N", "");
    QTest::newRow("seven fields") << "12||;3||;3||;2||;1||;[N]||;12||+2||,N|||" + good
                                  << "-116:Wrong request format";
    QTest::newRow("one-step path of one part") << rowsOf(1, "[N]", "12||,N", "") + "|||" + good
                                               << "-116:Wrong request format";
    QTest::newRow("longer path with a bad step") << rowsOf(1, "[T]", "12||+0||,id||:12||+4||.7||,T", "") + "|||" + good
                                                 << "-116:Data read error";
    QTest::newRow("target outside the structure") << "12||;3||;99||;2||;1||;x||;||;" << "-116:Wrong request format";
    QTest::newRow("target field without a column") << "12||;3||;12||;1||;1||;x||;||;" << "-116:Data write error";
}

void tst_recalc::rowTemplateErrors()
{
    QFETCH(QString, packet);
    QFETCH(QString, reply);
    EngineProject p;
    QString error;
    QVERIFY2(p.start(orders, &error), qPrintable(error));
    ClientSession *a = p.login(QStringLiteral("admin"));
    QVERIFY(a);
    QCOMPARE(shown(p.exchange(a, 34, packet)), reply);
    QVERIFY(p.stop());
    // The request after the bad one was not run.
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 1").toString(), QStringLiteral("old"));
}

void tst_recalc::sums()
{
    EngineProject p;
    QString error;
    QVERIFY2(p.start(orders, &error), qPrintable(error));
    ClientSession *a = p.login(QStringLiteral("admin"));
    QVERIFY(a);
    QCOMPARE(shown(p.exchange(a, 26, "")), QStringLiteral("26:"));
    const QString orders = QStringList{
        "1||;t12||;5||;3||;3||;2||;1||;2",               // orders of customer 1
        "2||;t7||;3||;t12||;4||;3||;3||;2||;6||;3",      // prices of customer 6's products
        "1||;t12||;5||;3||;3||;2||;9||;2",               // customer 9 has no orders
    }.join("|||");
    QCOMPARE(shown(p.exchange(a, 26, orders)), QStringLiteral("26:"));
    // A kind that does not exist stops the packet; the order before it stands.
    QCOMPARE(shown(p.exchange(a, 26, "1||;t12||;5||;3||;3||;2||;10||;0|||3||;t12||;5||;3||;3||;2||;11||;0")),
             QStringLiteral("-116:Wrong request format"));
    QCOMPARE(shown(p.exchange(a, 26, "1||;t12||;5||;3||;3||;2||;12")), QStringLiteral("-116:Wrong request format"));
    QCOMPARE(shown(p.exchange(a, 26, "1||;log||;5||;3||;3||;2||;12||;0")), QStringLiteral("-116:Wrong request format"));
    QVERIFY(p.stop());
    const QString direct = printfSum(p, "SELECT SUM(f5) FROM t12 WHERE f3 = 1", 2);
    const QString through = printfSum(p, "SELECT SUM(f3) FROM t7 WHERE f0 IN (SELECT f4 FROM t12 WHERE f3 = 6)", 3);
    QCOMPARE(direct, QStringLiteral("3.00"));
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 1").toString(), direct);
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 6").toString(), through);
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 9").toString(), QStringLiteral("0.00"));
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 10").toString(), QStringLiteral("0"));
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 11").toString(), QStringLiteral("old"));
}

void tst_recalc::failingSumLeavesParent()
{
    EngineProject p;
    QString error;
    // The orders of customer 8 sum past the largest integer: SQL's SUM fails.
    QVERIFY2(p.start([](QSqlDatabase &db) {
        return orders(db)
               && run(db, {"UPDATE t12 SET f3 = 8, f5 = 9223372036854775807 WHERE f0 = 5",
                           "UPDATE t12 SET f3 = 8, f5 = 1 WHERE f0 = 6"});
    }, &error), qPrintable(error));
    ClientSession *a = p.login(QStringLiteral("admin"));
    QVERIFY(a);
    const QString orders = QStringList{"1||;t12||;5||;3||;3||;2||;1||;2", "1||;t12||;5||;3||;3||;2||;8||;2",
                                       "1||;t12||;5||;3||;3||;2||;9||;2"}
                               .join("|||");
    QCOMPARE(shown(p.exchange(a, 26, orders)), QStringLiteral("-116:Data read error"));
    QVERIFY(p.stop());
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 1").toString(), printfSum(p, "SELECT SUM(f5) FROM t12 WHERE f3 = 1", 2));
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 8").toString(), QStringLiteral("old"));
    QCOMPARE(p.scalar("SELECT f2 FROM t3 WHERE f0 = 9").toString(), QStringLiteral("old"));
}

void tst_recalc::macros()
{
    EngineProject p;
    QString error;
    // The values the macros must find, read before the project runs.
    QStringList expected;
    QVERIFY2(p.start([&](QSqlDatabase &db) {
        QSqlQuery q(db);
        for (const char *sql : {"SELECT f1 FROM t3 ORDER BY rowid DESC LIMIT 1",
                                "SELECT f2 FROM t12 WHERE f3 = 1 ORDER BY rowid DESC LIMIT 1",
                                "SELECT COALESCE(f2, '') FROM t12 WHERE rowid < 5 ORDER BY rowid DESC LIMIT 1"}) {
            if (!orders(db) || !q.exec(sql) || !q.next())
                return false;
            expected << q.value(0).toString();
        }
        return true;
    }, &error), qPrintable(error));
    const QString lastName = expected.at(0), lastOfGroup = expected.at(1), before5 = expected.at(2);
    ClientSession *a = p.login(QStringLiteral("admin"));
    QVERIFY(a);
    const QStringList steps{
        R"({"type":6,"oid":3,"tname":"t3","recId":-1,"sourceFid":1,"resultFid":"1"})",
        R"({"type":6,"tname":"t12","recId":-1,"sourceFid":2,"depFid":3,"depFidVal":"1","resultFid":7})",
        R"({"type":6,"tname":"t12","recId":5,"sourceFid":2,"depFid":3,"depFidVal":"1","resultFid":2})",
        R"({"type":6,"tname":"t12","recId":1,"sourceFid":2,"resultFid":2})",
        R"({"type":6,"tname":"t12","recId":-1,"sourceFid":2,"depFid":3,"depFidVal":"-999","resultFid":2})",
        R"({"type":5,"tname":"t12","recId":1})",
        "not json",
    };
    const QStringList answers{
        QStringLiteral(R"({"resultFid":"1","value":"%1"})").arg(lastName),
        QStringLiteral(R"({"resultFid":7,"value":"%1"})").arg(lastOfGroup),
        QStringLiteral(R"({"resultFid":2,"value":"%1"})").arg(before5),
        R"({"resultFid":2,"value":"0"})",
        R"({"resultFid":2,"value":"0"})",
        "{}",
        "{}",
    };
    QCOMPARE(shown(p.exchange(a, 43, steps.join("|||"))), "43:" + answers.join("|||"));

    // A failing step replaces the whole answer.
    const QString failed = QStringLiteral(R"(43:{"error":"Database operation failed"})");
    QCOMPARE(shown(p.exchange(a, 43, steps.at(0) + "|||" + R"({"type":6,"tname":"t12","recId":999,"sourceFid":2})"
                                        + "|||" + steps.at(1))),
             failed);
    QCOMPARE(shown(p.exchange(a, 43, R"({"type":6,"tname":"sqlite_master","recId":-1,"sourceFid":1})")), failed);
    QCOMPARE(shown(p.exchange(a, 43, R"({"type":6,"tname":"t12","recId":-1,"sourceFid":99})")), failed);
    QVERIFY(p.stop());
}

QTEST_MAIN(tst_recalc)
#include "tst_recalc.moc"
