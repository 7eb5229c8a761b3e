/*
 * Checks link forms by turning short JSON or XML texts into omFormLink objects, then comparing
 * their members and the texts they write back. Many cases start in read, which builds a form and
 * feeds it JSON; others hand a parsed element to fromXml or set members directly. The table-driven
 * slots take their rows from the matching _data slot, which Qt Test runs first. Expected element
 * texts are compared exactly, down to blanks and attribute order, so a small change in a writer
 * shows up here. The slots share no state.
 */
#include "FormTests.h"

#include "Util.h"
#include "omFieldType.h"
#include "omFormChild.h"
#include "omFormLink.h"
#include "omFormLinkCompositeField.h"
#include "omFormLinkFLinkField.h"
#include "omFormLinkField.h"
#include "omFormLinkNumberField.h"
#include "omFormLinkObjField.h"
#include "omFormLinkStringField.h"

#include <QJsonArray>
#include <memory>

// Link forms, their child links and the settings of their fields.
class FormLinkTest : public QObject
{
    Q_OBJECT

    static std::unique_ptr<omFormLink> read(const char *json)
    {
        // Id, name and oid go in through the constructor, so the JSON passed by a case can leave
        // them out.
        auto form = std::make_unique<omFormLink>(1, QStringLiteral("L"), 5);
        form->fromJson(jsonOf(json));
        return form;
    }

private slots:
    void readsFlagsAndLists();
    void skipsUnusableFieldItems();
    void lookups();
    // The first setting always goes out with "l", but the form keeps what it read.
    void firstSettingFlagOnlyInOutput();
    void emptyFormElement();
    // Names and texts with quotes, "<" and "&" keep the text readable.
    void escapedTextsRoundTrip();
    void xmlWithoutFieldListReadsNoChildren();
    void childLinkText();
    void createSettings_data();
    void createSettings();
    // Each kind's settings: what the JSON reader takes and what both writers give.
    void settingTexts_data();
    void settingTexts();
    void compositeFormulaDecoding();
    void objFempOnlyInJson();
    // A field-link setting keeps its inner kind through both texts and copies.
    void fieldLinkWrapper();
    // As first setting, a wrapper shows its inner setting's flag.
    void wrapperFirstShowsInnerFlag();
    void deepCopyOwnsItsParts();
};

void FormLinkTest::readsFlagsAndLists()
{
    // The two raw literals join into one JSON text. Note "er":0 beside "lp":false: er comes out
    // true although its value is 0, while lp follows its value.
    const auto form = read(R"({"hrc":false,"lp":false,"btn":"3,,5,3","tabs":"2,2,1","etabs":"x,4",)"
                               R"("er":0,"view":3,"cfid":0})");
    QVERIFY(form->hrc);                  // by presence
    QVERIFY(!form->lp);
    QVERIFY(!form->sc && !form->sr && !form->ec && !form->gv); // absent flags read false
    QVERIFY(form->er);
    // The lists are cleaned differently: btn drops the empty entry but keeps the repeated 3, tabs
    // keeps the first of two equal numbers, and etabs drops "x" because it is no number.
    QCOMPARE(form->btn, (QList<int>{3, 5, 3}));
    QCOMPARE(form->tabs, (QList<int>{2, 1}));
    QCOMPARE(form->etabs, (QList<int>{4}));
    QCOMPARE(form->view, 3);
    QCOMPARE(form->cfid, 0);

    // A form that has read nothing has sc, sr, ec and er on. Reading JSON turns the absent ones
    // off, so a new form and one read from an empty object differ.
    omFormLink fresh;
    QVERIFY(fresh.sc && fresh.sr && fresh.ec && fresh.er && !fresh.gv);
    const QJsonObject out = fresh.toJson();
    // Unset values leave no key behind, and an empty child list leaves out "CC" altogether, while
    // "FF" is written even when empty.
    QVERIFY(!out.contains("hrc") && !out.contains("CC") && !out.contains("cfid"));
    QCOMPARE(out.value("FF").toArray().size(), 0);
    QCOMPARE(out.value("sc"), QJsonValue(true));
}

void FormLinkTest::skipsUnusableFieldItems()
{
    // Items fall out for a missing t (id 1), a kind with no settings (7 and 20), a negative id or
    // a missing id. Ids 4 and 5 remain, in the order they were read.
    const auto form = read(R"({"FF":[{"id":1},{"id":2,"t":7},{"id":-1,"t":1},{"t":1},{"id":3,"t":20},)"
                                     R"({"id":4,"t":29},{"id":5,"t":1}],"CC":[{"n":"a"},{"n":"b","c_oid":4}]})");
    QCOMPARE(form->fields.size(), 2);
    QCOMPARE(form->fields.at(0)->t, 29);
    QCOMPARE(form->fields.at(1)->id, 5);
    QCOMPARE(form->children.size(), 2); // read even with few fields
    // The lookup goes by c_oid, not by position or name, and gives null when no child has that
    // number.
    QCOMPARE(form->childByObjectId(4)->n, QStringLiteral("b"));
    QVERIFY(!form->childByObjectId(9));
}

void FormLinkTest::lookups()
{
    // Id 1 occurs twice on purpose, first as kind 1 and then as kind 2. The cast below is valid
    // only because fieldById returns the first match.
    const auto form = read(R"({"FF":[{"id":1,"t":1,"ini":"a"},{"id":1,"t":2},{"id":2,"t":1},{"id":3,"t":8}]})");
    QCOMPARE(static_cast<omFormLinkStringField *>(form->fieldById(1))->ini, QStringLiteral("a"));
    QVERIFY(!form->fieldById(9));
    QCOMPARE(form->fieldsOfType(1).size(), 2);
    // Kind 8 is asked for twice, yet its one field counts once: id 3 for kind 8 and the second id
    // 1 for kind 2 make two.
    QCOMPARE(form->fieldsOfTypes({8, 2, 8}).size(), 2);
}

void FormLinkTest::firstSettingFlagOnlyInOutput()
{
    const auto form = read(R"({"FF":[{"id":1,"t":1},{"id":2,"t":1}]})");
    QVERIFY(!form->fields.at(0)->l);
    const QJsonArray ff = form->toJson().value("FF").toArray();
    QCOMPARE(ff.at(0).toObject().value("l").toInt(), 1);
    QVERIFY(!ff.at(1).toObject().contains("l"));
    QVERIFY(form->toXml().contains(QStringLiteral(R"(<FF><F id="1" t="1" l="1" />)")));
    // Checked again after both writers have run, since neither may store the added flag in the
    // field.
    QVERIFY(!form->fields.at(0)->l);
}

void FormLinkTest::emptyFormElement()
{
    omFormLink form(1, QStringLiteral("L"), 5);
    // Pins the defaults and the layout: empty lists still give btn, etabs and tabs as empty
    // attributes, whereas the unset hrc, gv and cfid are left out.
    QCOMPARE(form.toXml(), QStringLiteral(R"(<FR t="1" id="1" n="L" oid="5" lp="1" btn="" etabs="" tabs="" )"
                                          R"(view="1" tt="0" sc="1" sr="1" ec="1" er="1" ><FF></FF></FR>)"));
}

void FormLinkTest::escapedTextsRoundTrip()
{
    auto form = read(R"({"pr":"a&b","tsd":"<x>","FF":[{"id":1,"t":10,"ini":"\"q\"","f":1,"fini":"<&>"}],)"
                         R"("CC":[{"n":"say \"hi\" & <go>","c_oid":2}]})");
    form->n = QStringLiteral("Form \"1\" <b>");
    // A quote or "<" written without escaping would make the text unparsable, and the element
    // would come back null.
    const QDomElement e = elementOf(form->toXml());
    QVERIFY(!e.isNull());
    // The name is taken from the attribute by hand, so comparing n below proves the writer's
    // escaping whatever fromXml does with it.
    omFormLink back(1, e.attribute("n"), 5);
    back.fromXml(e);
    QCOMPARE(back.n, form->n);
    QCOMPARE(back.pr, form->pr);
    QCOMPARE(back.tsd, form->tsd);
    QCOMPARE(back.children.at(0)->n, form->children.at(0)->n);
    QCOMPARE(static_cast<omFormLinkObjField *>(back.fields.at(0))->fini, QStringLiteral("<&>"));
    // Comparing the whole text also covers values not compared one by one, such as the quoted ini
    // and the child's c_oid.
    QCOMPARE(back.toXml(), form->toXml());
}

void FormLinkTest::xmlWithoutFieldListReadsNoChildren()
{
    omFormLink form;
    // The attributes are still read here, but without an "FF" element the "CC" list is passed
    // over, even though its child is complete.
    form.fromXml(elementOf(QStringLiteral(R"(<FR t="1" id="1" n="L" lp="0" view="4" ><CC><C n="x" c_oid="1" rel="1" /></CC></FR>)")));
    QVERIFY(!form.lp);
    QCOMPARE(form.view, 4);
    QVERIFY(form.children.isEmpty());
}

void FormLinkTest::childLinkText()
{
    omFormChild child;
    child.n = QStringLiteral("Lines");
    child.c_oid = 20;
    child.rel = 2;
    // Only n, c_oid and rel appear while the optional values are unset.
    QCOMPARE(child.toXml(), QStringLiteral(R"(<C n="Lines" c_oid="20" rel="2" />)"));
    child.ctrl = true;
    child.goto_ = 1;
    child.d_oid = 7;
    child.don_coid = 3;
    child.df_oid = 1;
    // With the optional values set, the element closes without the blank before the slash that the
    // shorter text above has.
    QCOMPARE(child.toXml(), QStringLiteral(R"(<C n="Lines" c_oid="20" rel="2" ctrl="1" goto="1" d_oid="7" don_coid="3" df_oid="1"/>)"));
    omFormChild back;
    back.fromJson(child.toJson());
    QCOMPARE(back.toXml(), child.toXml());
}

void FormLinkTest::createSettings_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("made");
    // Kinds for which create makes a settings object; the row name is the number itself, so a
    // failure names the kind.
    for (int t : {1, 2, 3, 4, 5, 8, 9, 10, 21, 22, 24, 25, 26, 29})
        QTest::newRow(qPrintable(QString::number(t))) << t << true;
    // For these create returns null, which callers must expect, -1 included.
    for (int t : {6, 20, 23, 27, 28, 30, 31, -1})
        QTest::newRow(qPrintable(QString::number(t))) << t << false;
}

void FormLinkTest::createSettings()
{
    QFETCH(int, type);
    QFETCH(bool, made);
    // create returns a raw pointer that the caller has to free, hence the unique_ptr; the same
    // goes for clone below.
    std::unique_ptr<omFormLinkField> field(omFormLinkField::create(type, 5));
    QCOMPARE(bool(field), made);
    if (!field)
        return;
    QCOMPARE(field->t, type);
    QCOMPARE(field->id, 5);
    // A setting made by create starts with l on, unlike one read from JSON without "l", where it
    // ends up off.
    QVERIFY(field->l);
    std::unique_ptr<omFormLinkField> copy(omFormLinkField::clone(field.get()));
    QVERIFY(copy);
    QCOMPARE(copy->toXml(), field->toXml());
}

void FormLinkTest::settingTexts_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("xml");
    // QJsonObject keeps its keys sorted, so the JSON column is alphabetical, while the element
    // text follows the writer's own order.
    QTest::newRow("string") << R"({"id":1,"t":1,"ini":"x","f":2})" << R"({"f":2,"id":1,"ini":"x","t":1})"
                            << R"(<F id="1" t="1" ini="x" f="2" />)";
    QTest::newRow("l 0 reads true") << R"({"id":1,"t":4,"l":0})" << R"({"id":1,"l":1,"t":4})"
                                    << R"(<F id="1" t="4" l="1" />)";
    // A non-zero f brings out the whole group with defaults filled in: fini1_v becomes 0 and c_fid
    // -1. "tot":0 comes back as 1 because its presence counts.
    QTest::newRow("number f-group") << R"({"id":2,"t":2,"f":1,"fini1_t":3,"c_oid":7,"tot":0})"
                                    << R"({"c_fid":-1,"c_oid":7,"f":1,"fini1_t":3,"fini1_v":0,"id":2,"t":2,"tot":1})"
                                    << R"(<F id="2" t="2" f="1" fini1_t="3" fini1_v="0" c_oid="7" c_fid="-1" tot="1" />)";
    // Without f the pair given in the input is not written at all.
    QTest::newRow("number without f") << R"({"id":2,"t":2,"fini1_t":3})" << R"({"id":2,"t":2})"
                                      << R"(<F id="2" t="2" />)";
    QTest::newRow("calc") << R"({"id":3,"t":24,"f":1,"fini2_t":1,"fini2_v":4,"tot":1})"
                          << R"({"f":1,"fini2_t":1,"fini2_v":4,"id":3,"t":24,"tot":1})"
                          << R"(<F id="3" t="24" f="1" fini2_t="1" fini2_v="4" tot="1" />)";
    QTest::newRow("date") << R"({"id":4,"t":3,"l":1,"f":1,"f_l":"a"})" << R"({"f":1,"f_l":"a","id":4,"l":1,"t":3})"
                          << R"(<F id="4" t="3" l="1" f="1" f_l="a" />)";
    QTest::newRow("date f 0") << R"({"id":4,"t":3,"f":0,"f_l":"a"})" << R"({"id":4,"t":3})"
                              << R"(<F id="4" t="3" />)";
    QTest::newRow("radio") << R"({"id":5,"t":8,"f":2,"fini":"v"})" << R"({"f":2,"fini":"v","id":5,"t":8})"
                           << R"(<F id="5" t="8" f="2" fini="v" />)";
    // The formula is Base64 in the element text only: "[A]" is the bytes 5B 41 5D, which encode to
    // W0Fd. The doubled blanks are part of the expected text.
    QTest::newRow("composite") << R"({"id":6,"t":9,"l":1,"f":1,"fla":"[A]"})"
                               << R"({"f":1,"fla":"[A]","id":6,"l":1,"t":9})"
                               << R"(<F id="6" t="9"  l="1"  f="1"  fla="W0Fd" />)";
    // "Login" gains brackets, while "[x]y", which starts with one, stays as it is. femp reads true
    // from 0 and shows up in the JSON but not in the element.
    QTest::newRow("obj") << R"({"id":7,"t":10,"ini_usr":"Login","goto":3,"f":1,"fini_usr":"[x]y","femp":0})"
                         << R"({"f":1,"femp":true,"fini_usr":"[x]y","goto":3,"id":7,"ini_usr":"[Login]","t":10})"
                         << R"(<F id="7" t="10" ini_usr="[Login]" goto="3" f="1" fini_usr="[x]y" />)";
    // With f at 0 the fini and femp values are dropped, and so is the empty ini_usr.
    QTest::newRow("obj f 0") << R"({"id":7,"t":10,"f":0,"fini":"x","femp":1,"ini_usr":""})" << R"({"id":7,"t":10})"
                             << R"(<F id="7" t="10" />)";
    QTest::newRow("hint") << R"({"id":8,"t":29,"f":3})" << R"({"id":8,"t":29})" << R"(<F id="8" t="29" />)";
    QTest::newRow("flink string") << R"({"id":5,"t":26,"it":1,"ini":"s","l":1})"
                                  << R"({"id":5,"ini":"s","it":1,"l":1,"t":26})"
                                  << "<F id=\"5\" t=\"26\" l=\"1\" ini=\"s\" it=\"1\"/>\n";
    // Without "it" there is no inner setting to write, so both texts are empty, yet the wrapper
    // still counts as a field of the form.
    QTest::newRow("flink without inner") << R"({"id":5,"t":26})" << R"({})" << QString();
}

void FormLinkTest::settingTexts()
{
    QFETCH(QString, in);
    QFETCH(QString, json);
    QFETCH(QString, xml);
    const QJsonObject item = QJsonDocument::fromJson(in.toUtf8()).object();
    // The item goes through the form's own reader, which picks the class from "t". The pointer
    // from qPrintable lasts until the end of this statement, long enough for read to parse it.
    auto form = read(qPrintable(R"({"FF":[)" + in + "]}"));
    QCOMPARE(form->fields.size(), 1);
    omFormLinkField *field = form->fields.first();
    QCOMPARE(compact(field->toJson()), json);
    QCOMPARE(field->toXml(), xml);
    // The element text reads back to the same text.
    if (!xml.isEmpty()) {
        omFormLink back;
        // The element needs the surrounding "FR" and "FF", because the form's reader looks for its
        // fields there.
        back.fromXml(elementOf(QStringLiteral("<FR><FF>") + xml + QStringLiteral("</FF></FR>")));
        QCOMPARE(back.fields.size(), 1);
        QCOMPARE(back.fields.first()->toXml(), xml);
    }
    Q_UNUSED(item)
}

void FormLinkTest::compositeFormulaDecoding()
{
    omFormLinkCompositeField field(1);
    field.fromXml(elementOf(QStringLiteral(R"(<F id="1" t="9" fla="abcd" post_fla="a b" />)")));
    QCOMPARE(field.fla, Util::fromBase64(QStringLiteral("abcd"))); // looks like Base64
    // The blank cannot occur in this Base64 alphabet, so the text is taken as a plain formula
    // instead of being decoded.
    QCOMPARE(field.post_fla, QStringLiteral("a b"));
    QCOMPARE(field.c_oid, -1);
}

void FormLinkTest::objFempOnlyInJson()
{
    omFormLinkObjField field(3);
    // f must be non-zero, otherwise femp would be missing from the JSON as well.
    field.f = 2;
    field.femp = true;
    QVERIFY(field.toJson().value("femp").toBool());
    QVERIFY(!field.toXml().contains("femp"));
    omFormLinkObjField back(3);
    back.fromXml(elementOf(field.toXml()));
    QVERIFY(!back.femp);
}

void FormLinkTest::fieldLinkWrapper()
{
    omFormLinkFLinkField wrapper(5);
    auto *inner = new omFormLinkNumberField(5);
    inner->l = true;
    inner->f = 4;
    // setInner overwrites the new inner setting's l and f with the wrapper's current values, here
    // false and 0. Values meant to last must therefore be set afterwards, as is done below.
    wrapper.setInner(inner);
    QVERIFY(!wrapper.l && !inner->l); // values of the one before: none
    QCOMPARE(inner->f, 0);
    inner->f = 2;
    inner->c_oid = 9;

    const auto viaJson = read(qPrintable(R"({"FF":[)" + compact(wrapper.toJson()) + "]}"));
    auto *backJ = qobject_cast<omFormLinkFLinkField *>(viaJson->fields.first());
    // qobject_cast gives null for another class, so this check has to come before the members are
    // used.
    QVERIFY(backJ && backJ->inner);
    QCOMPARE(backJ->inner->t, int(Enums::FT_Number));
    // f was set on the inner setting alone, but after reading the wrapper shows it too.
    QCOMPARE(backJ->f, 2);
    QCOMPARE(static_cast<omFormLinkNumberField *>(backJ->inner)->c_oid, 9);

    omFormLink viaXml;
    viaXml.fromXml(elementOf(QStringLiteral("<FR><FF>") + wrapper.toXml() + QStringLiteral("</FF></FR>")));
    auto *backX = qobject_cast<omFormLinkFLinkField *>(viaXml.fields.first());
    QVERIFY(backX && backX->inner);
    QCOMPARE(backX->t, 26);
    QCOMPARE(backX->inner->t, int(Enums::FT_Number));
    QCOMPARE(backX->toXml(), wrapper.toXml());

    // The copy must have an inner setting of its own; a shared pointer would tie the two wrappers'
    // lifetimes together.
    omFormLinkFLinkField copy(wrapper);
    QVERIFY(copy.inner && copy.inner != wrapper.inner);
    QCOMPARE(copy.toJson(), wrapper.toJson());
    // Copying a wrapper that has no inner setting must leave the copy's pointer null.
    omFormLinkFLinkField empty(1);
    omFormLinkFLinkField emptyCopy(empty);
    QVERIFY(!emptyCopy.inner);
}

void FormLinkTest::wrapperFirstShowsInnerFlag()
{
    const auto form = read(R"({"FF":[{"id":1,"t":26,"it":1}]})");
    QVERIFY(!form->fields.first()->l);
    // An ordinary first setting would go out with "l":1; here the inner flag was never given, so
    // no "l" is written.
    QVERIFY(!form->toJson().value("FF").toArray().at(0).toObject().contains("l"));
}

void FormLinkTest::deepCopyOwnsItsParts()
{
    // On the heap so that it can be deleted before the final comparison; a part still shared with
    // the copy would then be gone.
    auto *source = new omFormLink(2, QStringLiteral("L"), 3);
    source->fromJson(jsonOf(R"({"pr":"P","btn":"1,2","FF":[{"id":1,"t":26,"it":8,"f":1,"fini":"a"},{"id":2,"t":29}],)"
                               R"("CC":[{"n":"c","c_oid":4}]})"));
    const QJsonObject before = source->toJson();
    omFormLink copy;
    copy.deepCopy(*source);
    QVERIFY(copy.ownsParts());
    QVERIFY(copy.fields.first() != source->fields.first());
    delete source;
    // The copy was built without arguments, so equal JSON also proves that deepCopy carries over
    // id, name and oid.
    QCOMPARE(copy.toJson(), before);
}

FORMS_TEST(FormLinkTest)
#include "FormLinkTest.moc"
