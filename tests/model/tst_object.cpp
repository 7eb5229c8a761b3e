/*
 * Checks the object that holds a list of fields and rows of values: how it is read from JSON and
 * XML, written back, searched, named and freed. Small literal texts fix single rules, and a
 * structure file then runs the same readers and writers over larger objects. Helpers build objects
 * in memory or from text; a field added through them belongs to the object while that object owns
 * its fields. Copies share field pointers with their source, so the ownership rules decide which
 * object deletes them.
 */
#include "ModelTestSupport.h"

#include "omObjLinkField.h"
#include "omObject.h"
#include "omStringField.h"

#include <QFile>
#include <QJsonArray>
#include <QPointer>
#include <QtTest>

using namespace ModelTest;

namespace {

// The path is joined at compile time from KIVO_SOURCE_DIR. A file that cannot be opened or parsed
// gives an empty object, so callers have to notice missing content themselves.
QJsonObject fixture()
{
    QFile file(QStringLiteral(KIVO_SOURCE_DIR "/tests/data/structure.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The object starts with the constructor's values, and fromJson then reads over them. The caller
// owns the result, and through it the fields that were read.
std::unique_ptr<omObject> readObject(const QJsonObject &item)
{
    auto object = std::make_unique<omObject>(-1, QString(), -1);
    object->fromJson(item);
    return object;
}

std::unique_ptr<omObject> readObject(const QString &jsonText)
{
    return readObject(json(jsonText));
}

// The document ends with this call, so what the tests look at later has to be the object's own
// data.
std::unique_ptr<omObject> readObjectXml(const QString &xml)
{
    QDomDocument doc;
    auto object = std::make_unique<omObject>(-1, QString(), -1);
    object->fromXml(element(doc, xml));
    return object;
}

// t must be a code that has a class; for another one create() returns null and the null would be
// put into the list. The returned pointer is borrowed as long as the object owns its fields;
// otherwise the caller must delete the field.
omField *addField(omObject &object, int t, int id, const QString &name = QStringLiteral("f"))
{
    omField *field = omField::create(t, id, name);
    object.fields.append(field);
    return field;
}

// The unchecked cast is valid because code 10 makes the factory build an omObjLinkField.
omObjLinkField *addLink(omObject &object, int id, int oid, bool inLink)
{
    auto *link = static_cast<omObjLinkField *>(addField(object, 10, id));
    link->oid = oid;
    link->in_link = inLink;
    return link;
}

} // namespace

// A slot ending in _data fills the rows for the slot of the same name without the ending. The
// slots build their own objects and leave nothing behind for one another.
class tst_object : public QObject
{
    Q_OBJECT
private slots:
    void constructor();
    void readFlags();
    void earlyStops();
    void fieldItems();
    void rowsFromJson();
    void sortFieldsWritten_data();
    void sortFieldsWritten();
    void issueExampleXml();
    void xmlReading();
    void xmlRows();
    void xmlEscapesObjectTexts();
    void writersDoNotChangeTheModel();
    void tableNames();
    void lookups();
    void fileObjects();
    void tdParts();
    void folderNames_data();
    void folderNames();
    void ownership();
    void fixtureLoads();
    void fixtureRoundTrips();
    void damagedInput();
};

void tst_object::constructor()
{
    omObject object(-1, QStringLiteral("O"), -1);
    // An id or nid of -1 is turned into 1, while other values such as 4 and 9 below are taken as
    // given.
    QCOMPARE(object.id, 1);
    QCOMPARE(object.nid, 1);
    QCOMPARE(object.t, 1);
    QCOMPARE(object.sf, -1);
    // A new object has s and s2 set, but one read from a text without these keys has them cleared,
    // as readFlags shows.
    QVERIFY(object.s && object.s2 && object.lp);
    QVERIFY(object.ownsFields());
    omObject other(4, QStringLiteral("P"), 9);
    QCOMPARE(other.id, 4);
    QCOMPARE(other.nid, 9);
}

void tst_object::readFlags()
{
    // s is read by presence, lp as a JSON boolean.
    auto object = readObject(QStringLiteral("{\"id\":2,\"n\":\"A\"}"));
    QVERIFY(!object->s);
    QVERIFY(!object->s2);
    QVERIFY(object->lp);
    // Key presence sets s and s2, so false and 0 both count as set. lp needs a real boolean: the
    // number 1 gives false, although a missing lp gives true.
    object = readObject(QStringLiteral("{\"id\":2,\"s\":false,\"s2\":0,\"lp\":1}"));
    QVERIFY(object->s);
    QVERIFY(object->s2);
    QVERIFY(!object->lp);
    QVERIFY(object->n.isEmpty());
    // With no "id" the object ends up with 1, and with no "n" the full name is just the prefix.
    object = readObject(QStringLiteral("{\"lp\":false,\"t\":2,\"sf\":3,\"sf2\":4,\"t_d\":\"a\",\"pr\":\"P\",\"g\":\"G\"}"));
    QCOMPARE(object->id, 1);
    QCOMPARE(object->t, 2);
    QCOMPARE(object->sf, 3);
    QCOMPARE(object->sf2, 4);
    QCOMPARE(object->fullName(), QStringLiteral("P"));
    QCOMPARE(object->t_d + object->g, QStringLiteral("aG"));
}

void tst_object::earlyStops()
{
    // The row is well formed, so when it is missing afterwards the cause lies in "FF". The text
    // starts with a comma and closes the outer brace, ready to be appended to an open object.
    const QString rows = QStringLiteral(",\"IR\":[[{\"fid\":1,\"val\":\"x\"}]]}");
    // No "FF", an empty "FF", no "nid", no or an empty "FL": no fields, no rows.
    auto object = readObject(QStringLiteral("{\"id\":2") + rows);
    QVERIFY(object->fields.isEmpty() && object->IR.isEmpty());
    object = readObject(QStringLiteral("{\"id\":2,\"FF\":{}") + rows);
    QVERIFY(object->IR.isEmpty());
    // The field item is valid, but without "nid" the list is not read at all and nid stays 1.
    object = readObject(QStringLiteral("{\"id\":2,\"FF\":{\"FL\":[{\"id\":1,\"t\":2}]}") + rows);
    QVERIFY(object->fields.isEmpty() && object->IR.isEmpty());
    QCOMPARE(object->nid, 1);
    // "nid" is taken over before the empty list ends the reading, so it is 5 even though the rows
    // are dropped.
    object = readObject(QStringLiteral("{\"id\":2,\"FF\":{\"nid\":5,\"FL\":[]}") + rows);
    QCOMPARE(object->nid, 5);
    QVERIFY(object->IR.isEmpty());
    // The writer still writes rows the object holds.
    object->IR.append({{1, QStringLiteral("x")}});
    QVERIFY(object->toJson().contains(QLatin1String("IR")));
    // The counterpart to the cases above: with "nid" and one field in the list, the same row text
    // is loaded.
    object = readObject(QStringLiteral("{\"id\":2,\"FF\":{\"nid\":5,\"FL\":[{\"id\":1,\"t\":2}]}") + rows);
    QCOMPARE(object->fields.size(), 1);
    QCOMPARE(object->IR.size(), 1);
}

void tst_object::fieldItems()
{
    auto object = readObject(QStringLiteral(
        "{\"id\":2,\"FF\":{\"nid\":9,\"FL\":["
        "{\"id\":1,\"t\":1,\"sub\":2,\"n\":\"Memo\"},"
        "{\"id\":2,\"t\":1,\"sub\":\"2\",\"n\":\"Line\"},"
        "{\"t\":2,\"n\":\"No id\"},"
        "{\"id\":3,\"n\":\"No type\"},"
        "{\"id\":4,\"t\":6,\"n\":\"Old\"},"
        "\"not an object\","
        "{\"id\":5,\"t\":2,\"n\":\"After\"}]}}"));
    // The items without id, without type, with a code that has no class, or that are no object at
    // all are skipped one by one. The item after them still loads, so bad entries must not end the
    // loop.
    QCOMPARE(omObject::fieldIds(object.get()), QList<int>({1, 2, 5}));
    // A numeric "sub" of 2 turns an item of kind 1 into kind 4 while it is read.
    QCOMPARE(object->fields.at(0)->t, 4);
    // The same "sub" given as text is not accepted as a number: the kind stays 1 and sub falls
    // back to 0. The cast below relies on the kind having stayed 1.
    QCOMPARE(object->fields.at(1)->t, 1);
    QCOMPARE(static_cast<omStringField *>(object->fields.at(1))->sub, 0);
    QCOMPARE(object->fields.at(2)->n, QStringLiteral("After"));
    QCOMPARE(object->nid, 9);
}

void tst_object::rowsFromJson()
{
    auto object = readObject(QStringLiteral(
        "{\"id\":2,\"FF\":{\"nid\":3,\"FL\":[{\"id\":1,\"t\":1}]},\"IR\":["
        "[{\"fid\":1,\"val\":\"a\"},{\"fid\":1,\"val\":\"b\"},{\"fid\":2.5,\"val\":\"c\"},{\"val\":\"d\"},{\"fid\":4,\"val\":5}],"
        "[],"
        "\"not a row\"]}"));
    // The empty array and the string each still take up a place as an empty row, so the positions
    // of the rows match the input.
    QCOMPARE(object->IR.size(), 3);
    // For a repeated id the later value wins, so 1 holds "b". The entries with id 2.5 and with no
    // id are dropped, and the value 5, being no string, becomes an empty text under id 4.
    QCOMPARE(object->IR.at(0), (QHash<int, QString>{{1, QStringLiteral("b")}, {4, QString()}}));
    QVERIFY(object->IR.at(1).isEmpty());
    QVERIFY(object->IR.at(2).isEmpty());
}

// Lists the combinations of sort fields and flags. A flag is written when it is true and its own
// sort field is written too.
void tst_object::sortFieldsWritten_data()
{
    QTest::addColumn<int>("sf");
    QTest::addColumn<bool>("s");
    QTest::addColumn<int>("sf2");
    QTest::addColumn<bool>("s2");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("xml");

    // An sf of -1 switches off the whole group, even though sf2, s and s2 are set here.
    QTest::newRow("none") << -1 << true << 3 << true << QStringList() << "";
    // s2 is true but has no sf2 to belong to, so it is left out.
    QTest::newRow("first without s") << 2 << false << -1 << true << QStringList({"sf"}) << "sf=\"2\" ";
    QTest::newRow("both") << 2 << true << 3 << false << QStringList({"s", "sf", "sf2"}) << "sf=\"2\" s=\"1\" sf2=\"3\" ";
    QTest::newRow("both with s2") << 2 << false << 3 << true << QStringList({"s2", "sf", "sf2"})
                                  << "sf=\"2\" sf2=\"3\" s2=\"1\" ";
}

void tst_object::sortFieldsWritten()
{
    QFETCH(int, sf);
    QFETCH(bool, s);
    QFETCH(int, sf2);
    QFETCH(bool, s2);
    QFETCH(QStringList, keys);
    QFETCH(QString, xml);

    omObject object(4, QStringLiteral("O"), 2);
    object.sf = sf;
    object.s = s;
    object.sf2 = sf2;
    object.s2 = s2;
    QStringList written;
    // The loop sets the order in which keys are collected, so the lists in the rows must follow s,
    // s2, sf, sf2, whatever order the XML uses.
    for (const char *key : {"s", "s2", "sf", "sf2"}) {
        if (object.toJson().contains(QLatin1String(key)))
            written.append(QLatin1String(key));
    }
    QCOMPARE(written, keys);
    // The attribute list ends with a space before ">", and an object without fields still writes
    // an FF element with its nid.
    QCOMPARE(object.toXml(), QStringLiteral("<O id=\"4\" n=\"O\" t=\"1\" lp=\"1\" ") + xml
                                 + QStringLiteral("><FF nid=\"2\"></FF></O>"));
}

void tst_object::issueExampleXml()
{
    auto object = readObject(QStringLiteral(
        "{\"id\":12,\"n\":\"Orders\",\"t\":1,\"FF\":{\"nid\":3,\"FL\":[{\"id\":1,\"t\":1,\"n\":\"Name\",\"d\":1,\"tab\":1,\"sub\":1}]}}"));
    QCOMPARE(object->toXml(),
             QStringLiteral("<O id=\"12\" n=\"Orders\" t=\"1\" lp=\"1\" ><FF nid=\"3\">"
                            "<F id=\"1\" t=\"1\" d=\"1\" tab=\"1\" n=\"Name\" sub=\"1\"/></FF></O>"));
    // The input has no "lp", but the output does: the default of true is written out.
    QCOMPARE(text(object->toJson()),
             text(json(QStringLiteral("{\"id\":12,\"n\":\"Orders\",\"t\":1,\"lp\":true,\"FF\":{\"nid\":3,\"FL\":"
                                      "[{\"id\":1,\"t\":1,\"n\":\"Name\",\"d\":1,\"tab\":1,\"sub\":1}]}}"))));
}

void tst_object::xmlReading()
{
    auto object = readObjectXml(QStringLiteral("<O id=\"3\" n=\"A\" eq_link=\"\" lp=\"0\" s=\"0\" sf=\"x\"/>"));
    // The presence of eq_link makes this an object of type 2, even with an empty value. Without
    // the attribute, as in the next text, the type is 1.
    QCOMPARE(object->t, 2);
    QVERIFY(!object->lp);
    // s="0" counts as set because the attribute is there, while lp="0" is read by value and gives
    // false.
    QVERIFY(object->s);
    QVERIFY(!object->s2);
    // Text that is no number reads as 0, not as the -1 that stands for no sort field.
    QCOMPARE(object->sf, 0);
    object = readObjectXml(QStringLiteral("<O id=\"3\"/>"));
    QCOMPARE(object->t, 1);
    QVERIFY(object->lp);
    QVERIFY(object->n.isEmpty());

    object = readObjectXml(QStringLiteral(
        "<O id=\"3\" n=\"A\"><FF nid=\"7\">"
        "<F t=\"1\" id=\"1\" n=\"Memo\" sub=\"2\"/>"
        "text<!-- a comment -->"
        "<F id=\"2\" n=\"No type\"/>"
        "<F t=\"2\" n=\"No id\"/>"
        "<F t=\"7\" id=\"3\"/>"
        "<F t=\"2\" id=\"4\" n=\"Sum\"/>"
        "</FF></O>"));
    QCOMPARE(object->nid, 7);
    // Text and comment nodes between the F elements are passed over, as are elements lacking a
    // type, lacking an id, or with code 7, which has no class. Field 4 comes last to show that
    // reading goes on after them.
    QCOMPARE(omObject::fieldIds(object.get()), QList<int>({1, 4}));
    QCOMPARE(object->fields.at(0)->t, 4);
    QCOMPARE(object->fields.at(1)->tab, 0);
    QCOMPARE(object->fields.at(1)->d, 2);

    // No "nid": no fields and no rows.
    object = readObjectXml(QStringLiteral("<O id=\"3\"><FF><F t=\"2\" id=\"4\"/></FF><IR><I v=\"MTp4\"/></IR></O>"));
    // "MTp4" is Base64 for "1:x", a usable row, so it is the missing nid that keeps it out.
    QVERIFY(object->fields.isEmpty() && object->IR.isEmpty());
}

void tst_object::xmlRows()
{
    // An FF with a nid but no F elements still lets the rows load, whereas in JSON an empty "FL"
    // ends the reading before them.
    auto object = readObjectXml(QStringLiteral(
        "<O id=\"3\"><FF nid=\"2\"/><IR>"
        "<I v=\"1:a:b;;x:skipped;;nocolon;;2:c\"/>"
        "<I/>"
        "<I v=\";;;;\"/>"
        "<I v=\"%1\"/>"
        "</IR></O>").arg(omField::toBase64(QStringLiteral("5:five"))));
    QCOMPARE(object->IR.size(), 3);
    // Entries are split at ";;" and then at the first colon, so "1:a:b" gives the value "a:b" for
    // id 1. "x:skipped" has no numeric id and "nocolon" has no colon, so both are dropped.
    QCOMPARE(object->IR.at(0), (QHash<int, QString>{{1, QStringLiteral("a:b")}, {2, QStringLiteral("c")}}));
    QVERIFY(object->IR.at(1).isEmpty());
    // The value may be plain or Base64; this row arrived encoded and is decoded before it is
    // split.
    QCOMPARE(object->IR.at(2), (QHash<int, QString>{{5, QStringLiteral("five")}}));

    // Empty rows are not written; entries in field order, Base64.
    object->IR.append({{9, QStringLiteral("z")}, {3, QStringLiteral("y")}});
    // QHash has no fixed order, so the writer has to sort by id. The row added with 9 before 3
    // must come out as 3 and then 9, or the output could differ between runs.
    const QString xml = object->toXml();
    QVERIFY(xml.contains(QStringLiteral("<IR><I v=\"%1\"/><I v=\"%2\"/><I v=\"%3\"/></IR>")
                             .arg(omField::toBase64(QStringLiteral("1:a:b;;2:c")),
                                  omField::toBase64(QStringLiteral("5:five")),
                                  omField::toBase64(QStringLiteral("3:y;;9:z")))));
}

void tst_object::xmlEscapesObjectTexts()
{
    omObject object(5, QStringLiteral("Say \"<hi>\" & go"), 3);
    object.pr = QStringLiteral("a&b");
    object.t_d = QStringLiteral("1,<2>");
    object.g = QStringLiteral("\"g\"");
    const QString xml = object.toXml();
    // An object's name keeps its double quotes as entities, unlike a field's name, where the
    // writer puts two apostrophes. The original text can therefore be read back in full.
    QVERIFY(xml.startsWith(QLatin1String("<O id=\"5\" n=\"Say &quot;&lt;hi>&quot; &amp; go\" t=\"1\" lp=\"1\" ")));
    auto back = readObjectXml(xml);
    QCOMPARE(back->n, object.n);
    QCOMPARE(back->pr, object.pr);
    QCOMPARE(back->t_d, object.t_d);
    QCOMPARE(back->g, object.g);
    QCOMPARE(back->toXml(), xml);
}

void tst_object::writersDoNotChangeTheModel()
{
    omObject object(5, QStringLiteral("O"), 3);
    addField(object, 20, 1, QStringLiteral("Label text"));
    omField *main = addField(object, 2, 2, QStringLiteral("A \"quoted\" name"));
    // The value 3 differs from the 1 that is written for the main field, which makes the
    // substitution visible.
    main->d = 3;
    const QJsonObject written = object.toJson();
    const QString xml = object.toXml();
    // Looks at the model again after both writers have run: the changed d and the replaced quotes
    // may exist in the output, not in the field.
    QCOMPARE(main->d, 3);
    QCOMPARE(main->n, QStringLiteral("A \"quoted\" name"));
    const QJsonObject mainJson = written.value(QLatin1String("FF")).toObject().value(QLatin1String("FL")).toArray().at(1).toObject();
    // The field of kind 2 is the main field although it is second in the list, because kind 20
    // cannot be one. It is therefore written with d 1.
    QCOMPARE(mainJson.value(QLatin1String("d")).toInt(), 1);
    QCOMPARE(mainJson.value(QLatin1String("n")).toString(), QStringLiteral("A ''quoted'' name"));
    QVERIFY(xml.contains(QLatin1String("<F id=\"2\" t=\"2\" d=\"1\" tab=\"1\" n=\"A ''quoted'' name\"")));
    // A decorative first choice is no main field: the Label keeps its d.
    QVERIFY(xml.contains(QLatin1String("<F id=\"1\" t=\"20\" d=\"2\"")));
}

void tst_object::tableNames()
{
    omObject plain(12, QStringLiteral("Orders"), 1);
    // An object of type 1 takes its table name from its own id.
    QCOMPARE(omObject::tableName(&plain), QStringLiteral("t12"));

    omObject link(20, QStringLiteral("Link"), 1);
    link.t = 2;
    addLink(link, 1, 7, true);
    // An object of type 2 is named after its link fields and not after its id 20. One link with
    // in_link set is not enough, and the one to 9 added next does not count because its in_link is
    // false.
    QCOMPARE(omObject::tableName(&link), QString());
    addLink(link, 2, 9, false);
    QCOMPARE(omObject::tableName(&link), QString());
    omObjLinkField *second = addLink(link, 3, 3, true);
    // The smaller oid comes first whatever the field order: 7 was added before 3, yet the name is
    // t3_7. Both ends may also be the same object, which gives t7_7.
    QCOMPARE(omObject::tableName(&link), QStringLiteral("t3_7"));
    second->oid = 7;
    QCOMPARE(omObject::tableName(&link), QStringLiteral("t7_7"));
    second->oid = -1;
    // An oid of -1 points to no object, so no name can be formed and the result is empty.
    QCOMPARE(omObject::tableName(&link), QString());
    addLink(link, 4, 2, true);
    QCOMPARE(omObject::tableName(&link), QString());
    QCOMPARE(omObject::tableName(nullptr), QString());
}

void tst_object::lookups()
{
    omObject object(5, QStringLiteral("O"), 9);
    addField(object, 20, 1, QStringLiteral("Label"));
    addField(object, 26, 2, QStringLiteral("Ref"));
    omField *number = addField(object, 2, 3, QStringLiteral("Sum"));
    number->pr = QStringLiteral("P.");
    omObjLinkField *in = addLink(object, 4, 7, true);
    omObjLinkField *out = addLink(object, 5, 7, false);
    addField(object, 2, 3, QStringLiteral("Duplicate id"));

    // Fields 1 and 2 are of kinds 20 and 26, which cannot be the main field, so the search ends at
    // 3.
    QCOMPARE(omObject::mainFieldId(&object), 3);
    // Two fields carry id 3, and the lookups return the first in list order.
    QCOMPARE(omObject::fieldById(&object, 3), number);
    QCOMPARE(object.fieldWithId(3), number);
    QVERIFY(!omObject::fieldById(&object, 42));
    QVERIFY(!omObject::fieldById(nullptr, 3));
    QCOMPARE(omObject::fieldByFullName(&object, QStringLiteral("P.Sum")), number);
    // The full name is compared with regard to case.
    QVERIFY(!omObject::fieldByFullName(&object, QStringLiteral("p.sum")));
    // Not the same as the main field: the Label is passed over, but the field of kind 26 is
    // accepted.
    QCOMPARE(omObject::firstField(&object)->id, 2);
    QCOMPARE(omObject::fieldsOfType(&object, 2).size(), 2);
    QCOMPARE(omObject::fieldsOfTypes(&object, {20, 26}).size(), 2);
    // Four remain of the six, since the two link fields are of kind 10.
    QCOMPARE(omObject::fieldsNotOfType(&object, 10).size(), 4);
    QCOMPARE(omObject::fieldIdsOfType(&object, 10), QList<int>({4, 5}));
    QVERIFY(omObject::hasFieldOfType(&object, 26));
    QVERIFY(!omObject::hasFieldOfType(&object, 22));
    QCOMPARE(omObject::fieldCount(&object, true), 6);
    QCOMPARE(omObject::fieldCount(&object, false), 5);
    // The link with in_link false is left out here, while linkFieldsTo below returns links of both
    // sorts in list order.
    QCOMPARE(omObject::inLinkFields(&object), QList<omField *>({in}));
    QCOMPARE(omObject::inLinkFieldTo(&object, 7), in);
    QVERIFY(!omObject::inLinkFieldTo(&object, 8));
    QCOMPARE(omObject::linkFieldsTo(&object, 7), QList<omField *>({in, out}));

    // Searches on a null object answer with an empty list, -1 or null, so callers need no check of
    // their own first.
    QVERIFY(omObject::fieldsOfType(nullptr, 2).isEmpty());
    QVERIFY(omObject::inLinkFields(nullptr).isEmpty());
    QCOMPARE(omObject::mainFieldId(nullptr), -1);
    QVERIFY(!omObject::firstField(nullptr));

    omObject decorative(6, QStringLiteral("D"), 3);
    addField(decorative, 20, 1);
    addField(decorative, 23, 2);
    QCOMPARE(omObject::mainFieldId(&decorative), -1);
}

void tst_object::fileObjects()
{
    omObject object(5, QStringLiteral("Files"), 9);
    QVERIFY(!omObject::isFileOnly(&object));
    QVERIFY(!omObject::hasFileWithOthers(&object));
    addLink(object, 1, 3, true);
    addField(object, 22, 2);
    // A single field of kind 22 still counts as file only when a link with in_link set stands
    // beside it.
    QVERIFY(omObject::isFileOnly(&object));
    QVERIFY(!omObject::hasFileWithOthers(&object));
    addField(object, 22, 3);
    // A second field of kind 22 ends that state, and the object now counts as a file with others.
    QVERIFY(!omObject::isFileOnly(&object));
    QVERIFY(omObject::hasFileWithOthers(&object));

    omObject mixed(6, QStringLiteral("Mixed"), 9);
    addField(mixed, 22, 1);
    addLink(mixed, 2, 3, false);
    // A link whose in_link is false counts as another field, so here one file field plus one link
    // is mixed.
    QVERIFY(!omObject::isFileOnly(&mixed));
    QVERIFY(omObject::hasFileWithOthers(&mixed));
    QVERIFY(!omObject::isFileOnly(nullptr));
}

void tst_object::tdParts()
{
    omObject object(5, QStringLiteral("O"), 9);
    object.t_d = QStringLiteral(" a , b,,  ,c,");
    // Pieces that are empty before trimming are dropped, but the one made of two spaces is kept
    // and becomes an empty text. The order of the two steps therefore matters: trimming first
    // would lose that entry.
    QCOMPARE(omObject::tdParts(&object), QStringList({"a", "b", "", "c"}));
}

// The prefix and name are joined before they are judged, so the rows cover names that become
// unusable only together. Refused names give an empty folder.
void tst_object::folderNames_data()
{
    QTest::addColumn<QString>("pr");
    QTest::addColumn<QString>("n");
    QTest::addColumn<QString>("folder");

    QTest::newRow("plain") << "" << "Orders" << "Orders";
    QTest::newRow("prefix") << "Sales." << "Orders" << "Sales.Orders";
    QTest::newRow("parent") << "" << ".." << "";
    // Two dots in a row are refused anywhere in the name, while the single dot in "v1.2" below is
    // accepted.
    QTest::newRow("dots inside") << "" << "a..b" << "";
    QTest::newRow("current folder") << "" << "." << "";
    QTest::newRow("prefix dot only") << "." << "" << "";
    QTest::newRow("single dot inside") << "" << "v1.2" << "v1.2";
    QTest::newRow("slash") << "../" << "etc" << "";
    QTest::newRow("backslash") << "" << "a\\b" << "";
    QTest::newRow("absolute") << "" << "/tmp" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void tst_object::folderNames()
{
    QFETCH(QString, pr);
    QFETCH(QString, n);
    QFETCH(QString, folder);
    omObject object(5, n, 9);
    object.pr = pr;
    QCOMPARE(object.folderName(), folder);
    // Ties the two functions together: folderName() must be empty exactly when the check refuses
    // the joined name.
    QCOMPARE(omObject::isSafeFolderName(pr + n), !folder.isEmpty());
}

void tst_object::ownership()
{
    // A QPointer turns null when its object is deleted, so these two show who has freed a field
    // and when.
    QPointer<omField> kept;
    QPointer<omField> shared;
    {
        auto owner = std::make_unique<omObject>(1, QStringLiteral("O"), 3);
        shared = addField(*owner, 2, 1);
        {
            // A copy lists the same fields and leaves them alone.
            omObject copy(*owner);
            QVERIFY(!copy.ownsFields());
            QCOMPARE(copy.fields, owner->fields);
            omObject assigned(9, QStringLiteral("A"), 1);
            kept = addField(assigned, 1, 1);
            // The target owned a field that the source does not list. It has to delete that field
            // before taking over the source's list, or nothing would refer to it any more.
            assigned = *owner;
            // Becoming a copy gives up (deletes) the fields it owned.
            QVERIFY(kept.isNull());
            QVERIFY(!assigned.ownsFields());
            QCOMPARE(assigned.fields, owner->fields);
        }
        // Both copies have been destroyed by now, and the field they shared with the owner is
        // still alive.
        QVERIFY(!shared.isNull());
        // Called on the owner, this deletes the fields as well as emptying the list.
        owner->clearFields();
        QVERIFY(shared.isNull());
        QVERIFY(owner->fields.isEmpty());

        // A holder that keeps the fields itself says so.
        omField *held = omField::create(3, 1, QStringLiteral("held"));
        kept = held;
        // Has to be set before the owner is destroyed, because the destructor would otherwise
        // delete the field that is deleted by hand below.
        owner->setOwnsFields(false);
        owner->fields.append(held);
        owner.reset();
        QVERIFY(!kept.isNull());
        delete held;
    }
    {
        // Taking an edited copy back: the owner keeps owning, a dropped field goes.
        omObject owner(2, QStringLiteral("O"), 3);
        QPointer<omField> first = addField(owner, 2, 1);
        QPointer<omField> second = addField(owner, 2, 2);
        omObject edited(owner);
        edited.fields.removeLast();
        // A copy does not own its fields, so this new one has no owner until the assignment in the
        // next step hands it over.
        edited.fields.append(omField::create(3, 3, QStringLiteral("new")));
        // Unlike the assignment above, target and source have a field in common here, and the
        // target stays the owner. Field 1 survives, field 2 is no longer listed and is deleted,
        // and the new field is taken over.
        owner = edited;
        QVERIFY(owner.ownsFields());
        QVERIFY(!first.isNull());
        QVERIFY(second.isNull());
        QCOMPARE(owner.fields, edited.fields);
    }
    // Reading a whole structure and dropping it leaves nothing behind (ASan).
    auto object = readObject(fixture().value(QLatin1String("OO")).toObject().value(QLatin1String("OL")).toArray().at(3).toObject());
    // value(0) gives null for an empty list, so a structure file that could not be read fails at
    // the next check and not with a crash.
    shared = object->fields.value(0);
    QVERIFY(!shared.isNull());
    object.reset();
    QVERIFY(shared.isNull());
}

void tst_object::fixtureLoads()
{
    const QJsonObject structure = fixture();
    QCOMPARE(structure.value(QLatin1String("ver")).toString(), QStringLiteral("6.1"));
    const QJsonArray list = structure.value(QLatin1String("OO")).toObject().value(QLatin1String("OL")).toArray();
    QStringList tables;
    QList<int> counts;
    // Keeps the objects alive in file order, since later checks pick them by index: 0 is the users
    // object and 3 is Orders.
    std::vector<std::unique_ptr<omObject>> objects;
    for (const QJsonValue &item : list) {
        objects.push_back(readObject(item.toObject()));
        tables.append(omObject::tableName(objects.back().get()));
        counts.append(omObject::fieldCount(objects.back().get(), true));
    }
    // The last object is one of type 2, named after the two objects it links, 3 and 7, which are
    // also in this list.
    QCOMPARE(tables, QStringList({"t1", "t3", "t7", "t12", "t3_7"}));
    QCOMPARE(counts, QList<int>({3, 9, 8, 18, 3}));

    // Every kind is there.
    QSet<int> kinds;
    for (const auto &object : objects) {
        for (const omField *field : object->fields)
            kinds.insert(field->t);
    }
    // 20 is also the number of codes the factory test lists, so a new field class needs an example
    // in the structure file and a new count here.
    QCOMPARE(kinds.size(), 20);

    // In Orders the items of kind 6 and without "id" are skipped, the ones after load.
    const omObject *orders = objects.at(3).get();
    QVERIFY(!omObject::fieldById(orders, 7));
    QCOMPARE(omObject::fieldById(orders, 8)->n, QStringLiteral("Highlight"));
    QCOMPARE(omObject::fieldById(orders, 19)->t, 8);
    // A String of sub-kind 2 is a Text field; a sub-kind given as text is not.
    QCOMPARE(omObject::fieldById(objects.at(1).get(), 2)->t, 4);
    QCOMPARE(omObject::fieldById(orders, 17)->t, 1);
    // The users object: a login String of sub-kind 1 first, a password of sub-kind 6.
    const omObject *users = objects.at(0).get();
    QCOMPARE(static_cast<omStringField *>(users->fields.at(0))->sub, 1);
    QCOMPARE(static_cast<omStringField *>(users->fields.at(1))->sub, 6);
}

void tst_object::fixtureRoundTrips()
{
    const QJsonArray list = fixture().value(QLatin1String("OO")).toObject().value(QLatin1String("OL")).toArray();
    // Without this check an unreadable file would give no items, and the loop would pass without
    // testing anything.
    QVERIFY(!list.isEmpty());
    for (const QJsonValue &item : list) {
        // The comparison starts from the first output, not from the file, because the first
        // reading skips unusable items and fills in defaults. From then on the text has to stay
        // the same.
        const QJsonObject first = readObject(item.toObject())->toJson();
        const QJsonObject second = readObject(first)->toJson();
        QCOMPARE(text(second), text(first));

        const QString xml = readObject(item.toObject())->toXml();
        QCOMPARE(readObjectXml(xml)->toXml(), xml);
    }
}

// Overwrites random characters in the texts of one object and runs them through the readers and
// writers. No result is compared; it is enough that the calls return.
void tst_object::damagedInput()
{
    // Damaged structure texts read as whatever they still hold, never a crash.
    const QJsonArray list = fixture().value(QLatin1String("OO")).toObject().value(QLatin1String("OL")).toArray();
    const QByteArray jsonText = QJsonDocument(list.at(3).toObject()).toJson(QJsonDocument::Compact);
    const QString xmlText = readObject(list.at(3).toObject())->toXml();
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    QRandomGenerator random(20261215);
    // Mostly characters that carry structure in JSON or XML, which reach more branches of the
    // parsers than random letters would.
    const char noise[] = "{}[]\":,0-9e.<>/=&;\\ aZ";
    for (int round = 0; round < 400; ++round) {
        QByteArray json = jsonText;
        QString xml = xmlText;
        for (int i = 0; i < 4; ++i) {
            // Characters are replaced in place, so the length stays the same. The "- 1" leaves out
            // the terminating null of the noise array.
            json[random.bounded(json.size())] = noise[random.bounded(int(sizeof(noise) - 1))];
            xml[random.bounded(xml.size())] = QLatin1Char(noise[random.bounded(int(sizeof(noise) - 1))]);
        }
        const QJsonObject parsed = QJsonDocument::fromJson(json).object();
        // Text that no longer parses gives an empty object, which is read as well, so the reader
        // also meets input without any keys.
        auto object = readObject(parsed);
        // The writers are crossed on purpose: what came from JSON is written as XML, and below
        // what came from XML as JSON.
        object->toXml();
        QDomDocument doc;
        // XML that is no longer well formed has no tree to read, so that half of the round is
        // skipped.
        if (doc.setContent(xml)) {
            auto fromXml = std::make_unique<omObject>(-1, QString(), -1);
            fromXml->fromXml(doc.documentElement());
            fromXml->toJson();
        }
    }
}

int runObjectTests(int argc, char **argv)
{
    tst_object tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_object.moc"
