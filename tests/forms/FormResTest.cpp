/*
 * Checks report forms: how conditions and formulas are split, how the JSON and element texts are
 * read and written, and how forms are copied. The parser cases set a text on a small object, or
 * pass it to a static function, and compare the resulting parts. The others mostly build a form
 * with read, then look at its columns, calculation items, post calculations and field settings.
 * Table-driven slots get their rows from the matching _data slot. JSON and element texts are
 * covered separately, because the two readers treat an absent value differently.
 */
#include "FormTests.h"

#include "Util.h"
#include "omFieldType.h"
#include "omFormRes.h"
#include "omFormResCalcField.h"
#include "omFormResFLinkField.h"
#include "omFormResField.h"
#include "omFormResNumberField.h"
#include "omFormResObjField.h"
#include "omFormResPostCalc.h"
#include "omFormResResField.h"
#include "omFormResResFieldCalc.h"
#include "omFormResTimeField.h"
#include "omObject.h"

#include <QJsonArray>
#include <memory>

// Result forms: columns, calculation items, post calculations, their condition
// parsers and the settings of the report's fields.
class FormResTest : public QObject
{
    Q_OBJECT

    static std::unique_ptr<omFormRes> read(const QString &json)
    {
        auto form = std::make_unique<omFormRes>(1, QStringLiteral("R"), 3);
        // Converted as UTF-8, the encoding QJsonDocument expects, so non-Latin names in a JSON
        // text survive.
        form->fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
        return form;
    }

private slots:
    void splitCondition_data();
    void splitCondition();
    // postConditionList, conditionList and the object model split the same way.
    void conditionLists_data();
    void conditionLists();
    void dateFieldName_data();
    void dateFieldName();
    void formulaFieldNames();
    void readsReport();
    void withoutNrfidReadsNoColumns();
    void emptyReportTexts();
    void columnTexts();
    void calcItemCondEncoding();
    void createSettings_data();
    void createSettings();
    void settingTexts_data();
    void settingTexts();
    void skipsFieldKindsWithoutSettings();
    void wrapperSetInner();
    // The copy owns its own columns, items and post calculations: it stays
    // whole after the source is gone.
    void deepCopyOutlivesSource();
    void columnNames();
};

void FormResTest::splitCondition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts");
    // The three parts are the name without its brackets, the operator and the remaining text.
    QTest::newRow("ge") << "[Total]>=100" << QStringList{"Total", ">=", "100"};
    // The operator must follow the bracket directly. After a blank the second part is empty and
    // the rest, blank included, becomes the third.
    QTest::newRow("blank after bracket") << "[Total] >=1" << QStringList{"Total", "", " >=1"};
    // "==" is no operator of its own: the first "=" is taken and the second one becomes the start
    // of the value.
    QTest::newRow("double equals") << "[A]==5" << QStringList{"A", "=", "=5"};
    QTest::newRow("not equal") << "[A]!=x y " << QStringList{"A", "!=", "x y "};
    // Without a closed pair of brackets the result is still three parts, just empty, so callers
    // can index it without checking its size.
    QTest::newRow("no brackets") << "Total>1" << QStringList{"", "", ""};
    QTest::newRow("empty") << "" << QStringList{"", "", ""};
    QTest::newRow("open only") << "[Total>1" << QStringList{"", "", ""};
    // Text before the bracket is ignored, and a bracketed value keeps its brackets, unlike the
    // name.
    QTest::newRow("prefix text") << "x[B.C]<[D]" << QStringList{"B.C", "<", "[D]"};
}

void FormResTest::splitCondition()
{
    QFETCH(QString, text);
    QFETCH(QStringList, parts);
    QCOMPARE(omFormRes::splitCondition(text), parts);
}

void FormResTest::conditionLists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("conditions");
    QTest::newRow("two") << "[A]>1, [B]<2" << QStringList{"[A]>1", "[B]<2"};
    // An identical condition is listed once.
    QTest::newRow("repeated") << "[A]>1,[A]>1" << QStringList{"[A]>1"};
    // One condition without an operator right after its bracket empties the whole list, whether it
    // comes first or, as in the next row, second.
    QTest::newRow("blank before operator") << "[A] >1, [B]<2" << QStringList{};
    QTest::newRow("second without operator") << "[A]>1, [B] <2" << QStringList{};
    QTest::newRow("no bracket") << "A>1" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("bracketed operand") << "[A]>[B], [C]>1" << QStringList{"[A]>[B]", "[C]>1"};
    QTest::newRow("bracketed operands only") << "[A]=[B],[C]!=[D]" << QStringList{"[A]=[B]", "[C]!=[D]"};
    // The comma ends the condition even though no value has been read, and the leftover "1" has no
    // bracket to start another.
    QTest::newRow("comma right after operator") << "[A]>,1" << QStringList{"[A]>"};
    // Blanks around a condition are trimmed, and a trailing comma adds no empty entry.
    QTest::newRow("trailing comma") << " [A]<=3 , " << QStringList{"[A]<=3"};
    QTest::newRow("non-Latin") << "[Сумма]>=10,[Имя]=Иван" << QStringList{"[Сумма]>=10", "[Имя]=Иван"};
    // A bracketed operand is a value, never the start of the next condition.
    QTest::newRow("bracketed operand first") << "[S]<[T],[O]>=1" << QStringList{"[S]<[T]", "[O]>=1"};
    QTest::newRow("bracketed operand last") << "[O]>=1,[S]<[T]" << QStringList{"[O]>=1", "[S]<[T]"};
    QTest::newRow("bracketed operand alone") << "[Amount]>[Customer]" << QStringList{"[Amount]>[Customer]"};
    QTest::newRow("bracketed operands, several")
        << "[Amount]>[Customer],[A]<=[B],[Amount]>1000" << QStringList{"[Amount]>[Customer]", "[A]<=[B]", "[Amount]>1000"};
    // A comma between double quotes belongs to the value.
    QTest::newRow("quoted comma") << "[Name]=\"Smith, John\",[O]>1" << QStringList{"[Name]=\"Smith, John\"", "[O]>1"};
    QTest::newRow("quoted comma and bracket")
        << "[O]>1, [Name]!=\"[a],b\"" << QStringList{"[O]>1", "[Name]!=\"[a],b\""};
    // An unclosed quote runs to the end of the text, so the comma inside it does not split
    // anything.
    QTest::newRow("quote left open") << "[Name]=\"a,b" << QStringList{"[Name]=\"a,b"};
}

void FormResTest::conditionLists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, conditions);
    omFormRes form;
    // The same text goes through three entry points, so a change to the splitting in just one of
    // them fails here.
    form.pcf = text;
    QCOMPARE(form.postConditionList(), conditions);
    omFormResResFieldCalc calc;
    calc.cond = text;
    QCOMPARE(calc.conditionList(), conditions);
    QCOMPARE(omObject::splitConditionList(text), conditions);
}

void FormResTest::dateFieldName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("one") << "[Start]" << "Start";
    // With several pairs the last complete one gives the name.
    QTest::newRow("last pair") << "[A] to [B]" << "B";
    QTest::newRow("none") << "Start" << "";
    // The unclosed "[B" is passed over, and the pair before it is used.
    QTest::newRow("open only") << "[A] [B" << "A";
    QTest::newRow("unclosed") << "x [Start" << "";
}

void FormResTest::dateFieldName()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    omFormResResFieldCalc calc;
    calc.date_f = text;
    QCOMPARE(calc.dateFieldName(), name);
}

void FormResTest::formulaFieldNames()
{
    omFormResPostCalc calc;
    calc.fla = QStringLiteral("[Sum]*2+[Tax]-[Sum]");
    // Sum occurs twice in the formula but is listed once, and the names keep the order in which
    // they first appear.
    QCOMPARE(calc.formulaFieldNames(), (QStringList{"Sum", "Tax"}));
    calc.fla = QStringLiteral("[Sum]/(1+[Rate(2)])");
    // Rate(2) is left out because a bracketed text with parentheses is not taken as a field name.
    QCOMPARE(calc.formulaFieldNames(), (QStringList{"Sum"}));
    calc.fla = QStringLiteral("[A]+[B");
    QCOMPARE(calc.formulaFieldNames(), (QStringList{"A"}));
}

void FormResTest::readsReport()
{
    // The input mixes usable and unusable parts: of three columns one has both id and name, of two
    // calculation items one has an sfid, and of two post calculations one has a name. What is
    // incomplete is dropped without rejecting the form.
    const auto form = read(R"({"hrc":0,"btn":"3,,5,3","etabs":"2,2,1,x","RF":{"nrfid":7,"rt":2,"pcf":"[A]>1","RL":[{"id":1,"n":"C1","CA":[{"oid":2,"lfid":1,"sfid":3},{"oid":2,"lfid":1}]},{"n":"no id"},{"id":3}]},"PC":[{"id":1,"n":"P","pr":"P-","tot":1},{"id":2}]})");
    QVERIFY(form->hrc);
    QCOMPARE(form->btn, (QList<int>{3, 5, 3}));
    QCOMPARE(form->etabs, (QList<int>{2, 1}));
    QCOMPARE(form->nrfid, 7);
    QCOMPARE(form->rt, 2);
    QCOMPARE(form->pcf, QStringLiteral("[A]>1"));
    QCOMPARE(form->resFields.size(), 1);
    QCOMPARE(form->resFields.first()->calcs.size(), 1); // item without sfid dropped
    // plus and l are both absent from this JSON and read as false, though new objects start with
    // them on.
    QVERIFY(!form->resFields.first()->calcs.first()->plus);
    QVERIFY(!form->resFields.first()->l);
    QCOMPARE(form->postCalcs.size(), 1);
    // The lookup uses the prefix and name together: "P-" and "P" give "P-P", so the bare name
    // finds nothing.
    QCOMPARE(form->postCalcByName("P-P"), form->postCalcs.first());
    QVERIFY(!form->postCalcByName("P"));
    QCOMPARE(form->resFieldByName("C1"), form->resFields.first());
    QCOMPARE(form->resFieldById(1), form->resFields.first());
}

void FormResTest::withoutNrfidReadsNoColumns()
{
    const auto form = read(R"({"RF":{"rt":2,"pcf":"[A]>1","RL":[{"id":1,"n":"C"}]},"PC":[{"id":1,"n":"P"}]})");
    // Without "nrfid" the rest of "RF" is ignored, so rt stays at its default of 1 instead of the
    // 2 given.
    QCOMPARE(form->rt, 1);
    QVERIFY(form->pcf.isEmpty());
    QVERIFY(form->resFields.isEmpty());
    // "PC" stands outside "RF" and is complete here, yet it is skipped as well.
    QVERIFY(form->postCalcs.isEmpty());

    omFormRes xml;
    // The report part is complete, nrfid included, so the missing "FF" element alone is what stops
    // the reading.
    xml.fromXml(elementOf(QStringLiteral(R"(<FR t="2" id="1" n="R" oid="3" ><RF nrfid="2" rt="2" ><C id="1" n="C" cd="1" cp="1" ><CA></CA></C></RF><PC></PC></FR>)")));
    QCOMPARE(xml.rt, 1); // no "FF" child: nothing more is read
    QVERIFY(xml.resFields.isEmpty());
}

void FormResTest::emptyReportTexts()
{
    omFormRes form(4, QStringLiteral("R"), 3);
    // A new report starts with nrfid and rt at 1, and its empty lists are written out rather than
    // left away.
    QCOMPARE(compact(form.toJson()),
             QStringLiteral(R"({"FF":[],"PC":[],"RF":{"RL":[],"nrfid":1,"rt":1},"btn":"","etabs":"","id":4,"n":"R","oid":3,"t":2})"));
    QCOMPARE(form.toXml(), QStringLiteral(R"(<FR t="2" id="4" n="R" oid="3" btn="" etabs="" ><FF></FF><RF nrfid="1" rt="1" ></RF><PC></PC></FR>)"));
}

void FormResTest::columnTexts()
{
    omFormResResField column;
    column.id = 2;
    column.n = QStringLiteral("Margin");
    column.pr = QStringLiteral("Q1-");
    QCOMPARE(column.fullName(), QStringLiteral("Q1-Margin"));
    // A new column starts with l, cd and cp on, and the "CA" element is written even with no items
    // in it.
    QCOMPARE(column.toXml(), QStringLiteral(R"(<C id="2" n="Margin" pr="Q1-" l="1" cd="1" cp="1" ><CA></CA></C>)"));
    column.l = false;
    // The element text has to say l="0", because an absent l reads as shown there. The JSON can
    // leave the key out, because absence means false in that reader.
    QVERIFY(column.toXml().contains(QStringLiteral(R"( l="0" )")));
    QVERIFY(!column.toJson().contains("l"));
    QVERIFY(!column.toJson().contains("dec") && !column.toJson().contains("tot"));

    omFormResResField fromXml;
    QVERIFY(fromXml.fromXml(elementOf(QStringLiteral(R"(<C id="1" n="A" />)"))));
    QVERIFY(fromXml.l); // absent "l" in the element text: shown
    QVERIFY(fromXml.calcs.isEmpty());
    omFormResResField noName;
    // fromXml reports a column without a name as unusable through its return value.
    QVERIFY(!noName.fromXml(elementOf(QStringLiteral(R"(<C id="1" />)"))));
}

void FormResTest::calcItemCondEncoding()
{
    omFormResResFieldCalc calc;
    // oid, lfid and sfid have to be set, or reading the element back would be refused, as the
    // missing sfid shows below.
    calc.oid = 1;
    calc.lfid = 2;
    calc.sfid = 3;
    calc.cond = QStringLiteral("[Имя]=Иван & \"Ко\"");
    calc.date_f = QStringLiteral("[Due <1>]");
    const QString xml = calc.toXml();
    // cond is stored as Base64 in the element, so its quotes and "&" need no escaping. date_f
    // stays readable and relies on escaping for "<" and ">".
    QVERIFY(xml.contains(QStringLiteral("cond=\"%1\"").arg(Util::toBase64(calc.cond))));
    omFormResResFieldCalc back;
    QVERIFY(back.fromXml(elementOf(xml)));
    QCOMPARE(back.cond, calc.cond);
    QCOMPARE(back.date_f, calc.date_f);
    QVERIFY(back.plus);
    omFormResResFieldCalc noSfid;
    QVERIFY(!noSfid.fromXml(elementOf(QStringLiteral(R"(<S oid="1" lfid="2" />)"))));
}

void FormResTest::createSettings_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("made");
    for (int t : {1, 2, 3, 8, 9, 10, 21, 24, 26})
        QTest::newRow(qPrintable(QString::number(t))) << t << true;
    // Report forms have no settings for 4, 5, 22 and 25, although link forms do; create returns
    // null for them.
    for (int t : {4, 5, 22, 25, 20, -1})
        QTest::newRow(qPrintable(QString::number(t))) << t << false;
}

void FormResTest::createSettings()
{
    QFETCH(int, type);
    QFETCH(bool, made);
    std::unique_ptr<omFormResField> field(omFormResField::create(type, 3));
    QCOMPARE(bool(field), made);
    if (field) {
        // clone also returns an object that the caller has to free.
        std::unique_ptr<omFormResField> copy(omFormResField::clone(field.get()));
        QVERIFY(copy);
        QCOMPARE(copy->t, type);
    }
}

void FormResTest::settingTexts_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("xml");
    // "l":0 comes out as 1, because the key's presence turns the flag on.
    QTest::newRow("string") << R"({"id":1,"t":1,"l":0,"f":2})" << R"({"f":2,"id":1,"l":1,"t":1})"
                            << R"(<F id="1" t="1" l="1" f="2" />)";
    // For a date the f given in the input is dropped from both texts.
    QTest::newRow("date never writes f") << R"({"id":1,"t":3,"f":2})" << R"({"id":1,"t":3})"
                                         << R"(<F id="1" t="3" />)";
    // tot does not depend on f here: fini1_t disappears while tot stays.
    QTest::newRow("calc f 0 keeps tot") << R"({"id":2,"t":24,"fini1_t":3,"tot":2})" << R"({"id":2,"t":24,"tot":2})"
                                        << R"(<F id="2" t="24" tot="2" />)";
    // The missing half of a pair is filled in, so fini1_t 3 goes out with fini1_v 0; the pair that
    // was not given is left out.
    QTest::newRow("calc pairs") << R"({"id":2,"t":24,"l":1,"f":1,"fini1_t":3})"
                                << R"({"f":1,"fini1_t":3,"fini1_v":0,"id":2,"l":1,"t":24})"
                                << R"(<F id="2" t="24" l="1" f="1" fini1_t="3" fini1_v="0" />)";
    // For a number a tot of 2 is written only together with l, as this row and the next show; the
    // calc row above keeps it without l.
    QTest::newRow("number tot 2 hidden") << R"({"id":2,"t":2,"tot":2})" << R"({"id":2,"t":2})"
                                         << R"(<F id="2" t="2" />)";
    QTest::newRow("number tot 2 shown") << R"({"id":2,"t":2,"l":1,"tot":2})" << R"({"id":2,"l":1,"t":2,"tot":2})"
                                        << R"(<F id="2" t="2" l="1" tot="2" />)";
    // fini_usr gains its brackets on the way through, while fini is written as given.
    QTest::newRow("obj") << R"({"id":3,"t":10,"goto":4,"f":1,"fini":"a","fini_usr":"Name"})"
                         << R"({"f":1,"fini":"a","fini_usr":"[Name]","goto":4,"id":3,"t":10})"
                         << R"(<F id="3" t="10" goto="4" f="1" fini="a" fini_usr="[Name]" />)";
    // goto does not belong to the f group, so it stays when the fini values go.
    QTest::newRow("obj f 0") << R"({"id":3,"t":10,"goto":4,"fini_usr":"Name"})" << R"({"goto":4,"id":3,"t":10})"
                             << R"(<F id="3" t="10" goto="4" />)";
    QTest::newRow("combi") << R"({"id":4,"t":21,"f":1,"fini":"x"})" << R"({"f":1,"fini":"x","id":4,"t":21})"
                           << R"(<F id="4" t="21" f="1" fini="x" />)";
    QTest::newRow("flink calc") << R"({"id":5,"t":26,"it":24,"l":1,"f":1,"fini2_t":2,"fini2_v":1})"
                                << R"({"f":1,"fini2_t":2,"fini2_v":1,"id":5,"it":24,"l":1,"t":26})"
                                << "<F id=\"5\" t=\"26\" l=\"1\" f=\"1\" fini2_t=\"2\" fini2_v=\"1\" it=\"24\"/>\n";
    // Kind 4 has no report settings, so the wrapper ends up without an inner one and writes
    // nothing, its own l included.
    QTest::newRow("flink of text: none") << R"({"id":5,"t":26,"it":4,"l":1})" << R"({})" << QString();
}

void FormResTest::settingTexts()
{
    QFETCH(QString, in);
    QFETCH(QString, json);
    QFETCH(QString, xml);
    const auto form = read(R"({"FF":[)" + in + "]}");
    QCOMPARE(form->fields.size(), 1);
    QCOMPARE(compact(form->fields.first()->toJson()), json);
    QCOMPARE(form->fields.first()->toXml(), xml);
    const auto again = read(R"({"FF":[)" + json + "]}");
    // The written JSON must read back to the same text. An empty object has neither id nor kind,
    // so the form's reader drops it and no field remains.
    QCOMPARE(again->fields.size(), json == QLatin1String("{}") ? 0 : 1);
    if (!again->fields.isEmpty())
        QCOMPARE(compact(again->fields.first()->toJson()), json);
}

void FormResTest::skipsFieldKindsWithoutSettings()
{
    const auto form = read(R"({"FF":[{"id":1,"t":5},{"id":2,"t":22},{"id":3,"t":25},{"id":4,"t":1},{"t":1}]})");
    // Kinds 5, 22 and 25 are skipped and so is the item without an id, which leaves id 4.
    QCOMPARE(form->fields.size(), 1);
    // Built directly, because the form's reader skips kind 5. Its JSON stays empty while the
    // element text still carries l.
    omFormResTimeField time(1);
    time.fromJson(jsonOf(R"({"l":1})"));
    QVERIFY(time.l);
    QVERIFY(time.toJson().isEmpty());
    QCOMPARE(time.toXml(), QStringLiteral(R"(<F id="1" t="5" l="1" />)"));
}

void FormResTest::wrapperSetInner()
{
    omFormResFLinkField wrapper(2);
    auto *inner = new omFormResCalcField(2);
    inner->f = 3;
    wrapper.setInner(inner);
    QVERIFY(!wrapper.l && !inner->l);
    // The wrapper's own values, false and 0, replace those of the setting passed in, so the 3 set
    // before is lost.
    QCOMPARE(inner->f, 0);
    // Once this has run, the pointer held in inner must not be used again.
    wrapper.setInner(new omFormResNumberField(2)); // the first inner is released
    QCOMPARE(wrapper.inner->t, 2);
    omFormResFLinkField copy(wrapper);
    QVERIFY(copy.inner != wrapper.inner);
}

void FormResTest::deepCopyOutlivesSource()
{
    // Allocated on the heap so that it can be destroyed while the copy is still in use.
    auto *source = new omFormRes(2, QStringLiteral("R"), 3);
    source->fromJson(jsonOf(R"({"pr":"P","btn":"1","FF":[{"id":1,"t":1,"l":1},{"id":2,"t":26,"it":2,"f":1}],"RF":{"nrfid":2,"rt":2,"pcf":"[A]>1","RL":[{"id":1,"n":"A","CA":[{"oid":1,"lfid":2,"sfid":3,"cond":"[X]>0"}]}]},"PC":[{"id":1,"n":"B","fla":"[A]*2"}]})"));
    // Made as a string setting and then given kind 5, since create returns null for 5 itself. It
    // is the third field of the source and the one the copy leaves out.
    auto *time = omFormResField::create(1, 9);
    time->t = 5; // a kind the clone does not know
    source->fields.append(time);
    QJsonObject expected = source->toJson();
    // QJsonArray is a value, so this is a separate copy: the shortened list has to be put back
    // before expected changes.
    QJsonArray ff = expected.value("FF").toArray();
    ff.removeLast();
    expected.insert("FF", ff);

    omFormRes copy;
    copy.deepCopy(*source);
    QCOMPARE(copy.fields.size(), 2);
    QVERIFY(copy.postCalcs.first() != source->postCalcs.first());
    QVERIFY(copy.resFields.first()->calcs.first() != source->resFields.first()->calcs.first());
    // The post calculations hang on the copy as their parent, not on the source, whose deletion
    // would otherwise take them along.
    QCOMPARE(copy.postCalcs.first()->parent(), &copy);
    delete source;
    QCOMPARE(copy.toJson(), expected);
    // Parsing after the deletion shows that the formula and condition texts are still whole in the
    // copy.
    QCOMPARE(copy.postCalcByName("B")->formulaFieldNames(), (QStringList{"A"}));
    QCOMPARE(copy.resFields.first()->calcs.first()->conditionList(), (QStringList{"[X]>0"}));
}

void FormResTest::columnNames()
{
    omObject object(3, QStringLiteral("O"), 3);
    object.fromJson(jsonOf(R"({"id":3,"n":"O","FF":{"nid":3,"FL":[{"id":1,"t":1,"n":"Name","pr":"a."},{"id":2,"t":2,"n":"Sum"}]}})"));
    const auto form = read(R"({"RF":{"nrfid":1,"RL":[{"id":1,"n":"C","pr":"x."}]},"PC":[{"id":1,"n":"P"}]})");
    // The names come in a fixed order: the object's fields, then the report columns, then the post
    // calculations. A prefix goes in front of its name, so "a." and "Name" give "a.Name".
    QCOMPARE(form->columnNames(&object), (QStringList{"a.Name", "Sum", "x.C", "P"}));
}

FORMS_TEST(FormResTest)
#include "FormResTest.moc"
