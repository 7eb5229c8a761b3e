/*
 * Feeds small JSON and XML snippets to balance and e-mail forms, then compares the fields that
 * were read and the text written back, so that both the reading rules and the output format are
 * pinned. The slots build their own forms, and compact, jsonOf and elementOf convert between
 * literals, JSON objects and XML elements. A slot with a _data twin runs once per row of that
 * twin; Qt Test pairs the two by name, so they must be renamed together.
 */
#include "FormTests.h"

#include "Translator.h"
#include "omFormBal.h"
#include "omFormBalExtraField.h"
#include "omFormBalField.h"
#include "omFormBalObj.h"
#include "omFormBalObjField.h"
#include "omFormBalRadioField.h"
#include "omFormBalStringField.h"
#include "omFormEmailField.h"
#include "omFormEmailNotify.h"
#include "omFormEmailObjField.h"
#include "omFormEmailRadioField.h"

#include <QJsonArray>
#include <memory>

// Balance forms with their bindings and settings, and e-mail notification forms.
class FormBalEmailTest : public QObject
{
    Q_OBJECT

    static QList<int> bindingOids(const omFormBal &form)
    {
        QList<int> oids;
        // Keeps list order and duplicates and does not sort, so comparing the result checks the
        // position of each binding.
        for (const omFormBalObj *b : form.balObjs)
            oids << b->oid;
        return oids;
    }

private slots:
    void newBalanceForm();
    void headingsFollowTheLanguage();
    void bindingOrder_data();
    void bindingOrder();
    void twoBindingsAtZeroReverse();
    void withoutNidReadsNothingMore();
    void bindingTexts();
    void extraColumnsAndSettings();
    void balanceSettingRules();
    void emailValidity_data();
    void emailValidity();
    void emailFormTexts();
    void emailSettingRules();
    void emailObjUserField_data();
    void emailObjUserField();
};

void FormBalEmailTest::newBalanceForm()
{
    omFormBal form(3, QStringLiteral("B"), 7);
    // QJsonObject keeps its keys sorted, capitals first, so the expected JSON is in key order,
    // while the XML below follows the writer's own attribute order.
    QCOMPARE(compact(form.toJson()),
             QStringLiteral(R"({"BOO":[],"FF":{"FL":[],"nid":1},"FIF":[],"bv":1,"dsa":1,"id":3,"n":"B","oid":7,"ov":1,"t":3})"));
    QCOMPARE(form.toXml(), QStringLiteral(R"(<FR t="3" id="3" n="B" oid="7" ov="1" dsa="1" bv="1" ><FF nid="1"></FF><BOO></BOO><FIF></FIF></FR>)"));
    // With no bindings even index 0 is out of range, and such an index gives null.
    QVERIFY(!form.balObjAt(-1) && !form.balObjAt(0));
}

void FormBalEmailTest::headingsFollowTheLanguage()
{
    // The translator is initialised before the form is built, because the form already holds its
    // default headings once constructed.
    Translator translator(QStringLiteral("ru"));
    translator.init();
    omFormBal form;
    QCOMPARE(form.oh, QStringLiteral("Операция"));
    // The flags go by the presence of the key, not its value: "ov":0 still turns ov on, while the
    // missing dsa and bv end up off although a new form starts with them on.
    form.fromJson(jsonOf(R"({"ov":0,"bh":"Left"})"));
    QCOMPARE(form.oh, QStringLiteral("Операция"));
    QVERIFY(form.ov && !form.dsa && !form.bv);
    // Headings still at their default are left out of the output; only the changed bh is written.
    const QJsonObject out = form.toJson();
    QVERIFY(!out.contains("oh") && !out.contains("ih"));
    QCOMPARE(out.value("bh").toString(), QStringLiteral("Left"));
}

void FormBalEmailTest::bindingOrder_data()
{
    QTest::addColumn<QList<int>>("read");
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("12 5 7") << QList<int>{12, 5, 7} << QList<int>{12, 5, 7};
    // The expected orders fit a rule where oid serves as the insert position if the list is long
    // enough, and the binding is appended otherwise. Here 3 and 1 are appended, 0 goes to the
    // front giving 0 3 1, and 2 goes to index 2 giving 0 3 2 1.
    QTest::newRow("3 1 0 2") << QList<int>{3, 1, 0, 2} << QList<int>{0, 3, 2, 1};
    QTest::newRow("negative first") << QList<int>{4, -2} << QList<int>{-2, 4};
}

void FormBalEmailTest::bindingOrder()
{
    QFETCH(QList<int>, read);
    QFETCH(QList<int>, order);
    QJsonArray boo;
    for (int oid : read)
        boo.append(QJsonObject{{"oid", oid}, {"lfid", 1}});
    omFormBal json;
    // The JSON needs nid in FF, or the bindings would not be read at all.
    json.fromJson(QJsonObject{{"FF", QJsonObject{{"nid", 2}}}, {"BOO", boo}});
    QCOMPARE(bindingOids(json), order);

    // The XML has no FF element, which does not stop the bindings from being read, and both
    // formats must give the same order.
    QString xml = QStringLiteral("<FR><BOO>");
    for (int oid : read)
        xml += QStringLiteral(R"(<BO oid="%1" lfid="1" />)").arg(oid);
    omFormBal fromXml;
    fromXml.fromXml(elementOf(xml + QStringLiteral("</BOO></FR>")));
    QCOMPARE(bindingOids(fromXml), order);
}

void FormBalEmailTest::twoBindingsAtZeroReverse()
{
    omFormBal form;
    // The second oid 0 is put in front of the first, so lfid 2 leads. The binding with oid 5 has
    // no lfid and is dropped, which leaves two.
    form.fromJson(jsonOf(R"({"FF":{"nid":1},"BOO":[{"oid":0,"lfid":1},{"oid":0,"lfid":2},{"oid":5}]})"));
    QCOMPARE(form.balObjs.size(), 2);
    QCOMPARE(form.balObjs.at(0)->lfid, 2);
    QVERIFY(form.hasBalObj(0) && !form.hasBalObj(5));
}

void FormBalEmailTest::withoutNidReadsNothingMore()
{
    omFormBal json;
    // In JSON a missing nid ends the reading early, so columns, bindings and settings stay empty
    // although all three are present and complete.
    json.fromJson(jsonOf(R"({"FF":{"FL":[{"id":1,"t":2}]},"BOO":[{"oid":1,"lfid":1}],"FIF":[{"id":1,"t":1}]})"));
    QVERIFY(json.extraFields.isEmpty() && json.balObjs.isEmpty() && json.fields.isEmpty());

    omFormBal noFF;
    // XML without FF reads on. Of the three settings the one with id 2 has no t and is dropped,
    // which leaves two.
    noFF.fromXml(elementOf(QStringLiteral(R"(<FR><BOO><BO oid="1" lfid="1" /></BOO><FIF><F t="1" /><F id="2" /><F id="3" t="8" /></FIF></FR>)")));
    QCOMPARE(noFF.balObjs.size(), 1);
    QCOMPARE(noFF.fields.size(), 2);
    QCOMPARE(noFF.fields.at(0)->id, -1); // XML takes a setting without id
    // An FF element that is present but has no nid does stop the reading, unlike an absent one.
    omFormBal ffWithoutNid;
    ffWithoutNid.fromXml(elementOf(QStringLiteral(R"(<FR><FF></FF><BOO><BO oid="1" lfid="1" /></BOO></FR>)")));
    QVERIFY(ffWithoutNid.balObjs.isEmpty());
}

void FormBalEmailTest::bindingTexts()
{
    omFormBalObj b;
    // Pairs are separated by semicolons. "5" has no value and the trailing parts are empty, so
    // only 4:7 and 6:8 survive; absent ofid_ attributes become -1.
    QVERIFY(b.fromXml(elementOf(QStringLiteral(R"(<BO oid="3" lfid="2" ofid_ex="4:7;5;6:8;;" />)"))));
    QCOMPARE(b.ofid_ex, (QMap<int, int>{{4, 7}, {6, 8}}));
    QCOMPARE(b.ofid_d, -1);
    // The writer spells out the -1 values and gives the pairs in key order without the dropped
    // parts.
    QCOMPARE(b.toXml(), QStringLiteral(R"(<BO oid="3" lfid="2" ofid_d="-1" ofid_i="-1" ofid_e="-1" ofid_ex="4:7;6:8" />)"));
    omFormBalObj back;
    QVERIFY(back.fromJson(b.toJson()));
    QCOMPARE(back.ofid_ex, b.ofid_ex);
    omFormBalObj noLfid;
    // lfid is mandatory: without it fromJson returns false, which is how a caller learns to
    // discard the binding.
    QVERIFY(!noLfid.fromJson(jsonOf(R"({"oid":1})")));
}

void FormBalEmailTest::extraColumnsAndSettings()
{
    omFormBal form;
    // Only one entry of each list survives. The column without id and the one with t -1 are
    // dropped, as are the setting of type 2, for which no setting class exists, and the setting
    // without id.
    form.fromJson(jsonOf(R"({"FF":{"nid":4,"FL":[{"id":1,"t":2,"h":"A & <B>"},{"t":3},{"id":2,"t":-1}]},"FIF":[{"id":1,"t":2},{"id":2,"t":1,"f":2,"fini_usr":"u"},{"t":1}]})"));
    QCOMPARE(form.nid, 4);
    QCOMPARE(form.extraFields.size(), 1);
    QCOMPARE(form.extraFieldById(1)->h, QStringLiteral("A & <B>"));
    QCOMPARE(form.fields.size(), 1);
    QCOMPARE(compact(form.fieldById(2)->toJson()), QStringLiteral(R"({"f":2,"fini_usr":"u","id":2,"t":1})"));
    omFormBal back;
    // The heading with & and angle brackets must be escaped on writing to come back unchanged;
    // comparing the whole XML then covers the other values.
    back.fromXml(elementOf(form.toXml()));
    QCOMPARE(back.extraFields.first()->h, QStringLiteral("A & <B>"));
    QCOMPARE(back.toXml(), form.toXml());
}

void FormBalEmailTest::balanceSettingRules()
{
    std::unique_ptr<omFormBalField> radio(omFormBalField::create(8, 4));
    QCOMPARE(radio->f, 1);
    QCOMPARE(compact(radio->toJson()), QStringLiteral(R"({"f":1,"id":4,"t":8})"));
    // Types without a balance setting give null, so the result of create has to be checked before
    // use.
    QVERIFY(!omFormBalField::create(2, 1) && !omFormBalField::create(3, 1));
    omFormBalStringField s(1);
    s.fromJson(jsonOf(R"({"fini":"a"})"));
    QCOMPARE(s.fini, QStringLiteral("a")); // f stays 1
    omFormBalStringField zero(1);
    // An explicit f of 0 discards fini, and neither of them is written.
    zero.fromJson(jsonOf(R"({"f":0,"fini":"a"})"));
    QVERIFY(zero.fini.isEmpty());
    QCOMPARE(zero.toXml(), QStringLiteral(R"(<F id="1" t="1" />)"));
    // The user text follows fini, and both go with f.
    omFormBalObjField obj(3);
    // The element carries no id or t, so those in the output come from the object itself.
    obj.fromXml(elementOf(QStringLiteral(R"(<F f="2" fini_usr="u" fini="a" />)")));
    QCOMPARE(obj.toXml(), QStringLiteral(R"(<F id="3" t="10" f="2" fini="a" fini_usr="u" />)"));
    omFormBalRadioField notNumber(2);
    // Text that is not a number makes f 0 instead of leaving its initial 1, and with f at 0 the
    // fini text is lost too.
    notNumber.fromXml(elementOf(QStringLiteral(R"(<F f="x" fini="a" />)")));
    QCOMPARE(notNumber.f, 0);
    QVERIFY(notNumber.fini.isEmpty());
}

void FormBalEmailTest::emailValidity_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("valid");
    const QString all = R"("recipientFid":1,"emailFid":2,"bodyFid":3,"dateFid":4,"timeFid":5)";
    QTest::newRow("complete") << "{\"emailServer\":\"a@b\"," + all + "}" << true;
    QTest::newRow("no server") << "{" + all + "}" << false;
    QTest::newRow("no time") << R"({"emailServer":"a@b","recipientFid":1,"emailFid":2,"bodyFid":3,"dateFid":4})" << false;
    // An id of 0 counts as set; only a missing id makes the form invalid.
    QTest::newRow("zero ids") << R"({"emailServer":"a@b","recipientFid":0,"emailFid":0,"bodyFid":0,"dateFid":0,"timeFid":0})" << true;
}

void FormBalEmailTest::emailValidity()
{
    QFETCH(QString, json);
    QFETCH(bool, valid);
    omFormEmailNotify form(1, QStringLiteral("E"), 3);
    form.fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
    QCOMPARE(form.isValid(), valid);
}

void FormBalEmailTest::emailFormTexts()
{
    omFormEmailNotify fresh(1, QStringLiteral("E"), 3);
    QCOMPARE(compact(fresh.toJson()),
             QStringLiteral(R"({"FF":[],"btn":"","etabs":"","id":1,"lp":true,"n":"E","oid":3,"t":6,"tabs":""})"));
    // This kind of form has no XML text, so only its JSON can be checked.
    QVERIFY(fresh.toXml().isEmpty());

    omFormEmailNotify form(1, QStringLiteral("E"), 3);
    // Both lists skip the empty part and "x", but btn keeps the repeated 3 and etabs does not. In
    // FF the entry without id, the one with t -1 and the one of type 4 are dropped, leaving ids 1,
    // 4 and 1.
    form.fromJson(jsonOf(R"({"lp":1,"btn":"3,3,,x,4","etabs":"3,3,,x,4","recipientFid":0,"FF":[{"id":1,"t":1},{"t":2},{"id":2,"t":-1},{"id":3,"t":4},{"id":4,"t":10,"f":2,"fini":"a","fini_usr":"[u]"},{"id":1,"t":8,"l":1}]})"));
    QVERIFY(!form.lp); // not a JSON boolean
    QCOMPARE(form.btn, (QList<int>{3, 3, 4}));
    QCOMPARE(form.etabs, (QList<int>{3, 4}));
    QCOMPARE(form.recipientFid, 0);
    QCOMPARE(form.fields.size(), 3);
    // Two fields share id 1, and the lookup returns the earlier one.
    QCOMPARE(form.fieldById(1), form.fields.first());
    QVERIFY(!form.fieldById(9));
    // Index 1 is the field with id 4 and t 10, which makes this cast valid. In JSON the user text
    // does not replace fini, whereas reading XML does replace it.
    QCOMPARE(static_cast<omFormEmailObjField *>(form.fields.at(1))->fini, QStringLiteral("a"));
    QVERIFY(!form.fields.first()->l);
    const QJsonObject out = form.toJson();
    // The fallback -1 tells a written 0 from a missing key.
    QCOMPARE(out.value("recipientFid").toInt(-1), 0);
    QCOMPARE(out.value("FF").toArray().at(0).toObject().value("l").toInt(), 1);
    QVERIFY(!form.fields.first()->l); // the writer leaves the form as read
}

void FormBalEmailTest::emailSettingRules()
{
    QVERIFY(!omFormEmailField::create(4, 1) && !omFormEmailField::create(21, 1));
    std::unique_ptr<omFormEmailField> obj(omFormEmailField::create(10, 7));
    QCOMPARE(compact(obj->toJson()), QStringLiteral(R"({"id":7,"l":1,"t":10})"));

    omFormEmailRadioField radio(2);
    // With f unset fini is not written; once f is 3, an empty fini is left out but f itself is
    // kept.
    radio.fini = QStringLiteral("x");
    QCOMPARE(compact(radio.toJson()), QStringLiteral(R"({"id":2,"l":1,"t":8})"));
    radio.f = 3;
    radio.fini.clear();
    QCOMPARE(compact(radio.toJson()), QStringLiteral(R"({"f":3,"id":2,"l":1,"t":8})"));

    // A date setting never puts its f into the JSON, and reading "l":0 does not clear its flag.
    std::unique_ptr<omFormEmailField> date(omFormEmailField::create(3, 1));
    date->f = 4;
    QVERIFY(!date->toJson().contains("f"));
    date->fromJson(jsonOf(R"({"l":0})"));
    QVERIFY(date->l);
    // The clone must be a separate object, since both unique_ptrs delete what they hold.
    std::unique_ptr<omFormEmailField> copy(omFormEmailField::clone(obj.get()));
    QCOMPARE(copy->toJson(), obj->toJson());
}

void FormBalEmailTest::emailObjUserField_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("fini");
    // The outer brackets are removed before the name is wrapped, so "[Name]" becomes
    // "[~User.Name]" and takes the place of "a".
    QTest::newRow("bracketed") << R"(<F f="2" fini="a" fini_usr="[Name]" />)" << "[~User.Name]";
    // Only enclosing brackets are stripped; one inside the name stays.
    QTest::newRow("bare with bracket inside") << R"(<F f="2" fini_usr="Na]me" />)" << "[~User.Na]me]";
    // Empty user text does not override fini, and f 0 in the next row drops both texts.
    QTest::newRow("empty user text") << R"(<F f="2" fini="a" fini_usr="" />)" << "a";
    QTest::newRow("f 0") << R"(<F f="0" fini="a" fini_usr="[Name]" />)" << "";
}

void FormBalEmailTest::emailObjUserField()
{
    QFETCH(QString, element);
    QFETCH(QString, fini);
    omFormEmailObjField field(1);
    field.fromXml(elementOf(element));
    QCOMPARE(field.fini, fini);
    QVERIFY(!field.l);
}

FORMS_TEST(FormBalEmailTest)
#include "FormBalEmailTest.moc"
