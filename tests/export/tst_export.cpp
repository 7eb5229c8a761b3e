/*
 * Checks how ExportHelper flattens an object and the objects it links to into numbered field
 * paths. A small project structure is built as JSON, written compressed to a temporary folder and
 * loaded once into a DBManager that the tests share. Each test makes its own ExportHelper, feeds
 * it the fields of a root object through collectFields and compares the result with hand-written
 * lists. The helper gathers results across calls, so the order of the calls sets the numbering.
 */
#include "DBManager.h"
#include "ExportHelper.h"
#include "Settings.h"
#include "kivoZip.h"
#include "omField.h"
#include "omObject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An oid of -1 means no link target, and then the key is left out of the JSON altogether instead
// of being written as -1.
QJsonObject field(int id, int t, const QString &n, int oid = -1)
{
    QJsonObject f{{"id", id}, {"t", t}, {"n", n}};
    if (oid != -1)
        f.insert("oid", oid);
    return f;
}

QJsonObject object(int id, const QString &n, const QJsonArray &fields, const QString &pr = QString())
{
    return QJsonObject{{"id", id}, {"n", n}, {"pr", pr}, {"FF", QJsonObject{{"nid", 20}, {"FL", fields}}}};
}

// Orders (1) links to Clients twice, to a missing object and to a second
// object that is also called Orders; Clients link on through Cities,
// Countries and Regions to Zones, and back to Orders.
QString structure()
{
    // Field ids start again at 1 in each object, so a field is identified only by the pair of
    // object id and field id.
    const QJsonArray ol{
        object(1, "Orders", {field(1, 1, "Number"), field(2, 20, "Head"), field(3, 10, "Client", 2),
                             field(4, 10, "Payer", 2), field(5, 10, "Ghost", 99), field(6, 2, "Sum"),
                             field(7, 23, "Paint"), field(8, 10, "Twin", 7), field(9, 26, "Client name")}),
        object(2, "Clients", {field(1, 1, "Name"), field(2, 20, "Label"), field(3, 10, "City", 3),
                              field(4, 10, "Last order", 1), field(5, 26, "Nick")}, "C."),
        object(3, "Cities", {field(1, 1, "Name"), field(2, 10, "Country", 4), field(3, 10, "Root", 1)}),
        object(4, "Countries", {field(1, 1, "Name"), field(2, 10, "Region", 5)}),
        object(5, "Regions", {field(1, 1, "Name"), field(2, 10, "Zone", 6)}),
        object(6, "Zones", {field(1, 1, "Name")}),
        object(7, "Orders", {field(1, 1, "Code")}),
    };
    const QJsonObject s{{"ver", "6.1"}, {"OO", QJsonObject{{"seq", "1"}, {"OL", ol}}}};
    return QString::fromUtf8(QJsonDocument(s).toJson(QJsonDocument::Compact));
}

QStringList outline(ExportHelper &helper)
{
    QStringList paths;
    for (int i = 0; i < helper.count(); ++i)
        paths << helper.namePaths.value(i);
    return paths;
}

// What a link to Clients yields at depth 4. City.Country.Name lies behind the third link from
// Orders; City.Root is absent because it leads back to Orders, which is already on the chain,
// while Last order adds Number and Sum only.
const QStringList clientFields{"Name", "City.Name", "City.Country.Name", "Last order.Number", "Last order.Sum", "Nick"};

QStringList under(const QString &prefix, const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result << prefix + "." + path;
    return result;
}

} // namespace

class tst_export : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void outlines_data();
    void outlines();
    void keyPathsAndPairs();
    void numberingContinuesUntilClear();

private:
    void walk(ExportHelper &helper, int depthLimit, const QList<int> &excluded);

    QTemporaryDir m_app;
    DBManager *m_manager = nullptr;
};

void tst_export::initTestCase()
{
    Settings::setDirectory(m_app.path());
    QDir().mkpath(m_app.filePath("Project/Shop"));
    QVERIFY(kivoZip::writeCompressedFile(m_app.filePath("Project/Shop/Kivo6_1.kst"), structure()));
    dbOwn properties;
    properties.name = "Shop";
    m_manager = new DBManager(properties, fileStorage(), 0, nullptr);
    QVERIFY(m_manager->loadStructure());
}

void tst_export::cleanupTestCase()
{
    delete m_manager;
    Settings::setDirectory(QString());
}

void tst_export::walk(ExportHelper &helper, int depthLimit, const QList<int> &excluded)
{
    omObject *root = m_manager->objectById(1);
    QVERIFY(root);
    for (omField *f : root->fields)
        helper.collectFields(root->id, root->fullName(), f, QString(), QString(), -1, depthLimit, excluded);
}

void tst_export::outlines_data()
{
    QTest::addColumn<int>("depthLimit");
    QTest::addColumn<QList<int>>("excluded");
    QTest::addColumn<QStringList>("paths");

    // Depth 4: three link levels below the root; the back link to Orders is
    // followed one level without its links; links to objects already on the
    // chain (Cities -> Orders, the twin named Orders) are not.
    const QStringList depth4 = QStringList{"Number"} + under("Client", clientFields) + under("Payer", clientFields)
        + QStringList{"Sum", "Client name"};
    QTest::newRow("depth 4") << 4 << QList<int>() << depth4;

    // Both inserts go right after City.Country.Name at index 2, because the City link is followed
    // to its end before the next field, Last order, is taken.
    QStringList deep = clientFields;
    deep.insert(3, "City.Country.Region.Name");
    deep.insert(4, "City.Country.Region.Zone.Name");
    const QStringList depth6 = QStringList{"Number"} + under("Client", deep) + under("Payer", deep)
        + QStringList{"Sum", "Client name"};
    QTest::newRow("depth 6") << 6 << QList<int>() << depth6;
    // A limit of 0 means no limit. The longest chain, Client to Zone, has five links, so depth 6
    // already reaches all of it and both rows expect the same list.
    QTest::newRow("no limit") << 0 << QList<int>() << depth6;

    // The depth limit holds for a link back to the previous object too.
    const QStringList shallow{"Name", "Nick"};
    QTest::newRow("depth 2") << 2 << QList<int>()
                             << QStringList{"Number"} + under("Client", shallow) + under("Payer", shallow)
            + QStringList{"Sum", "Client name"};
    // At depth 1 no link is followed, which gives the same list as excluding type 10, the type of
    // the link fields, with no limit.
    QTest::newRow("depth 1") << 1 << QList<int>() << QStringList{"Number", "Sum", "Client name"};
    QTest::newRow("links excluded") << 0 << QList<int>{10} << QStringList{"Number", "Sum", "Client name"};
    // Type 1 is dropped at the root as well as behind links: Number goes, while Sum of type 2 and
    // the type 26 fields stay.
    QTest::newRow("strings excluded behind links")
        << 4 << QList<int>{1} << QStringList{"Client.Last order.Sum", "Client.Nick", "Payer.Last order.Sum",
                                              "Payer.Nick", "Sum", "Client name"};
    // Type 26 is among the exclusions here, which also removes Nick and Client name, so only the
    // Sum fields remain.
    QTest::newRow("recalculation exclusions")
        << 6 << QList<int>{1, 4, 8, 21, 22, 25, 26, 27, 28}
        << QStringList{"Client.Last order.Sum", "Payer.Last order.Sum", "Sum"};
}

void tst_export::outlines()
{
    QFETCH(int, depthLimit);
    QFETCH(QList<int>, excluded);
    QFETCH(QStringList, paths);
    ExportHelper helper(m_manager);
    walk(helper, depthLimit, excluded);
    QCOMPARE(outline(helper), paths);
    // Paths, fields, id pairs and key paths share one numbering, so an entry added to one of them
    // but not to the others shows up in the sizes.
    QCOMPARE(helper.fields.size(), paths.size());
    QCOMPARE(helper.fieldIds.size(), paths.size());
    QCOMPARE(helper.keyPaths.size(), paths.size());
    // Only the root stays on the chain after a walk.
    QCOMPARE(helper.visitedObjects, QStringList{"Orders"});
}

void tst_export::keyPathsAndPairs()
{
    ExportHelper helper(m_manager);
    walk(helper, 6, {});
    struct Expect {
        const char *path;
        const char *key;
        int objectId;
        int fieldId;
    };
    // A key starts with the root object's id; ||+ adds a field id and ||. the id of the object
    // that the link leads to. Client.Last order.Sum is thus object 1, field 3, object 2, field 4,
    // object 1, field 6, and its pair holds the last object and field, 1 and 6.
    const Expect expected[] = {
        {"Number", "1||+1", 1, 1},
        {"Client.Name", "1||+3||.2||+1", 2, 1},
        {"Payer.Name", "1||+4||.2||+1", 2, 1},
        {"Client.City.Country.Region.Zone.Name", "1||+3||.2||+3||.3||+2||.4||+2||.5||+2||.6||+1", 6, 1},
        {"Client.Last order.Sum", "1||+3||.2||+4||.1||+6", 1, 6},
        {"Client name", "1||+9", 1, 9},
    };
    for (const Expect &e : expected) {
        const int index = helper.indexOf(e.path);
        QVERIFY2(index >= 0, e.path);
        QCOMPARE(helper.keyPaths.value(index), QString(e.key));
        QCOMPARE(helper.fieldIds.value(index), qMakePair(e.objectId, e.fieldId));
        QCOMPARE(helper.fields.value(index), omObject::fieldById(m_manager->objectById(e.objectId), e.fieldId));
    }
    // Label is of type 20, which gets no path, and Ghost points to object 99, which does not
    // exist, so neither is found.
    QCOMPARE(helper.indexOf("Client.Label"), -1);
    QCOMPARE(helper.indexOf("Ghost.Name"), -1);
}

void tst_export::numberingContinuesUntilClear()
{
    ExportHelper helper(m_manager);
    omObject *zones = m_manager->objectById(6);
    omObject *regions = m_manager->objectById(5);
    for (omField *f : regions->fields)
        helper.collectFields(regions->id, regions->fullName(), f, QString(), QString(), -1, 4, {});
    QCOMPARE(outline(helper), (QStringList{"Name", "Zone.Name"}));
    // Regions took numbers 0 and 1, so Zones goes on at 2. Both names stay on the chain because
    // each was the root of a walk.
    helper.collectFields(zones->id, zones->fullName(), zones->fields.first(), QString(), QString(), -1, 4, {});
    QCOMPARE(helper.count(), 3);
    QCOMPARE(helper.namePaths.value(2), QString("Name"));
    QCOMPARE(helper.fieldIds.value(2), qMakePair(6, 1));
    QCOMPARE(helper.visitedObjects, (QStringList{"Regions", "Zones"}));
    helper.clear();
    QCOMPARE(helper.count(), 0);
    QVERIFY(helper.visitedObjects.isEmpty());
    helper.collectFields(zones->id, zones->fullName(), zones->fields.first(), QString(), QString(), -1, 4, {});
    QCOMPARE(helper.fieldIds.value(0), qMakePair(6, 1));
}

QTEST_GUILESS_MAIN(tst_export)
#include "tst_export.moc"
