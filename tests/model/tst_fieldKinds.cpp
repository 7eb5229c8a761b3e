/*
 * Checks the field kinds through tables of input and expected text. Each data-driven test pairs a
 * _data method, which fills the rows, with a method of the same name that Qt Test calls once per
 * row. JSON rows go through readJson and toJson, XML rows through readXml and toXml, and a third
 * table reads JSON and writes XML to show where the two forms differ. The remaining methods look
 * at members directly, for values that the written text may hide. No state is shared: each test
 * builds its own fields, so rows can be added or moved freely.
 */
#include "ModelTestSupport.h"

#include "omCalcField.h"
#include "omCombiField.h"
#include "omCompositeField.h"
#include "omConditionField.h"
#include "omExecField.h"
#include "omLabelField.h"
#include "omPaintField.h"
#include "omRadioField.h"
#include "omStringField.h"
#include "omTimeField.h"

#include "Util.h"

#include <QtTest>

using namespace ModelTest;

// Each kind's own keys: when they are read, written and defaulted, in both
// forms, and that what a writer produces reads back to the same text.
class tst_fieldKinds : public QObject
{
    Q_OBJECT

    // Every row shares the common part; only the kind's keys differ.
    static QJsonObject common(int t)
    {
        // A row's keys are merged over these, so a row may also override one of them. QJsonObject
        // keeps its keys sorted, which makes the compact text independent of the order in which a
        // row lists them.
        return json(QStringLiteral("{\"id\":1,\"t\":%1,\"n\":\"F\",\"d\":1,\"tab\":1}").arg(t));
    }
    // The tag stays open and stops before the name, because a Label writes its name encoded and
    // the callers append the remaining attributes. Unlike JSON, the element is compared as plain
    // text, so attribute order matters.
    static QString head(int t) { return QStringLiteral("<F id=\"1\" t=\"%1\" d=\"1\" tab=\"1\"").arg(t); }

private slots:
    void defaults_data();
    void defaults();
    void jsonKeys_data();
    void jsonKeys();
    void xmlAttributes_data();
    void xmlAttributes();
    void jsonToXml_data();
    void jsonToXml();

    void stringMembersNotWritten();
    void choiceLists();
    void radioIniDoesNotTravelInXml();
    void combiLogicByF();
    void timeListAndIni();
    void labelNameDecoding_data();
    void labelNameDecoding();
    void paintOldCondition();
    void base64ReadRules();
    void execConsDefaults();
    void conditionXmlFlag();
    void formulaFieldNames_data();
    void formulaFieldNames();
};

// A row gives the kind number, its starting d, and what a new field writes beyond the common part.
// Label, SMS and Exec start with d 2, the other kinds listed here with 1.
void tst_fieldKinds::defaults_data()
{
    QTest::addColumn<int>("t");
    QTest::addColumn<int>("d");
    QTest::addColumn<QString>("ownJson");
    QTest::addColumn<QString>("ownXml");

    QTest::newRow("String") << 1 << 1 << "{\"sub\":1}" << " sub=\"1\"";
    QTest::newRow("Number") << 2 << 1 << "{\"niv\":0}" << " niv=\"0\"";
    QTest::newRow("Date") << 3 << 1 << "{\"v\":0}" << " v=\"0\"";
    QTest::newRow("Text") << 4 << 1 << "{}" << "";
    QTest::newRow("Time") << 5 << 1 << "{\"v\":0,\"min\":\"0000\",\"max\":\"2359\"}" << " v=\"0\" min=\"0000\" max=\"2359\"";
    QTest::newRow("Radio") << 8 << 1 << "{\"var\":\"\",\"v\":0,\"stl\":0}" << " var=\"\" v=\"0\" stl=\"0\"";
    QTest::newRow("Composite") << 9 << 1 << "{}" << "";
    QTest::newRow("ObjLink") << 10 << 1 << "{}" << "";
    QTest::newRow("Label") << 20 << 2 << "{}" << "";
    QTest::newRow("Combi") << 21 << 1 << "{\"var\":\"\"}" << " var=\"\"";
    QTest::newRow("File") << 22 << 1 << "{}" << "";
    QTest::newRow("Paint") << 23 << 1 << "{}" << "";
    QTest::newRow("Calc") << 24 << 1 << "{\"res\":1}" << " res=\"1\"";
    QTest::newRow("Period") << 25 << 1 << "{\"perd\":1}" << " perd=\"1\"";
    QTest::newRow("FieldLink") << 26 << 1 << "{}" << "";
    QTest::newRow("SMS") << 27 << 2 << "{}" << "";
    // A new Exec has cons set, whereas one read from input without that key has it cleared; see
    // execConsDefaults.
    QTest::newRow("Exec") << 28 << 2 << "{\"cons\":1,\"mode\":0}" << " cons=\"1\" mode=\"0\"";
    QTest::newRow("Hint") << 29 << 1 << "{}" << "";
    // The flag "a" appears in JSON even when true, but the element leaves it out then and writes
    // a="0" for false. That is why the two columns differ here.
    QTest::newRow("Condition") << 30 << 1 << "{\"a\":true,\"et\":1,\"ass_to\":\"\",\"ass_val\":\"\"}"
                               << " et=\"1\" ass_to=\"\" ass_val=\"\"";
    QTest::newRow("Group") << 31 << 1 << "{}" << "";
}

// Fields come straight from create, with no reader involved, so this pins down the constructors'
// values and what the writers leave out. The expected texts hold no gr and no f, so gr -1 and f 0
// are the values that are not written.
void tst_fieldKinds::defaults()
{
    QFETCH(int, t);
    QFETCH(int, d);
    QFETCH(QString, ownJson);
    QFETCH(QString, ownXml);

    std::unique_ptr<omField> field(omField::create(t, 1, QStringLiteral("F")));
    QVERIFY(field);
    QCOMPARE(field->t, t);
    QCOMPARE(field->d, d);
    QCOMPARE(field->tab, 1);
    QCOMPARE(field->gr, -1);
    QCOMPARE(field->f, 0);
    QCOMPARE(text(field->toJson()),
             text(merged(json(QStringLiteral("{\"id\":1,\"t\":%1,\"d\":%2,\"tab\":1,\"n\":\"F\"}").arg(t).arg(d)),
                         json(ownJson))));
    // A Label's name is Base64 in the element form, where "F" becomes "Rg==". In JSON it stays
    // plain, so the comparison above needs no such case.
    const QString name = t == Enums::FT_Label ? QStringLiteral("Rg==") : QStringLiteral("F");
    QCOMPARE(field->toXml(), QStringLiteral("<F id=\"1\" t=\"%1\" d=\"%2\" tab=\"1\" n=\"%3\"").arg(t).arg(d).arg(name)
                                 + ownXml + QStringLiteral("/>"));
}

// Both columns hold just the keys that differ from common(). A key present in "in" but missing
// from "out" was ignored by the reader or withheld by the writer; stringMembersNotWritten shows
// how to tell the two apart for a String.
void tst_fieldKinds::jsonKeys_data()
{
    QTest::addColumn<int>("t");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");

    // String
    QTest::newRow("String all keys") << 1
        << "{\"sub\":1,\"def\":\"x\",\"afit\":0,\"mask\":\"m\",\"regex\":\"r\",\"unq\":false,\"cw\":5,\"copy\":\"c\",\"f\":2}"
        << "{\"sub\":1,\"f\":2,\"def\":\"x\",\"afit\":true,\"mask\":\"m\",\"regex\":\"r\",\"unq\":\"1\",\"cw\":5,\"copy\":\"c\"}";
    // Sub-kind 2 still keeps f, so the skip covers mask, regex, unq and afit but not the whole set
    // of keys.
    QTest::newRow("String sub 2 skips masks") << 1
        << "{\"sub\":2,\"mask\":\"m\",\"regex\":\"r\",\"unq\":1,\"afit\":1,\"f\":3}" << "{\"sub\":2,\"f\":3}";
    QTest::newRow("String sub 6 writes no f, afit") << 1
        << "{\"sub\":6,\"f\":4,\"afit\":true,\"mask\":\"*\",\"unq\":1}" << "{\"sub\":6,\"mask\":\"*\",\"unq\":\"1\"}";
    // JSON keeps the low 16 bits of cw: 70000 - 65536 = 4464. The element reader drops the same
    // value instead, as a row in xmlAttributes_data shows.
    QTest::newRow("String cw low 16 bits") << 1 << "{\"cw\":70000}" << "{\"sub\":1,\"cw\":4464}";
    // A number given as text is not converted, so sub becomes 0. It therefore does not count as
    // sub-kind 2, and the mask survives.
    QTest::newRow("String sub as text") << 1 << "{\"sub\":\"2\",\"mask\":\"m\"}" << "{\"sub\":0,\"mask\":\"m\"}";
    // Number
    QTest::newRow("Number fixed value") << 2 << "{\"ni\":0,\"niv\":2.5,\"dec\":2}" << "{\"niv\":2.5,\"dec\":2}";
    // ni decides which value goes with it: 0 writes niv and leaves ni itself out, 1 writes max_dep
    // unless that is -1, and 2 writes neither.
    QTest::newRow("Number ni 2") << 2 << "{\"ni\":2,\"niv\":3,\"max_dep\":4}" << "{\"ni\":2}";
    QTest::newRow("Number ni 1 no max_dep") << 2 << "{\"ni\":1,\"max_dep\":-1}" << "{\"ni\":1}";
    QTest::newRow("Number ni 1 max_dep") << 2 << "{\"ni\":1,\"max_dep\":3,\"niv\":5}" << "{\"ni\":1,\"max_dep\":3}";
    // The text "5" reads as 0 rather than 5, and niv is written even when it is 0.
    QTest::newRow("Number niv as text") << 2 << "{\"niv\":\"5\"}" << "{\"niv\":0}";
    // A numeric sl of 1 comes back as the boolean true. The f given here is not among the keys a
    // Number writes.
    QTest::newRow("Number texts and sl") << 2 << "{\"suf\":\"%\",\"copy\":\"c\",\"sl\":1,\"f\":4}"
                                         << "{\"niv\":0,\"suf\":\"%\",\"copy\":\"c\",\"sl\":true}";
    // Text, Date
    QTest::newRow("Text all keys") << 4 << "{\"f\":3,\"def\":\"d\",\"lc\":2,\"copy\":\"c\"}"
                                   << "{\"f\":3,\"def\":\"d\",\"lc\":2,\"copy\":\"c\"}";
    QTest::newRow("Date all keys") << 3 << "{\"v\":1,\"f\":2,\"copy\":\"c\"}" << "{\"v\":1,\"f\":2,\"copy\":\"c\"}";
    // Time
    QTest::newRow("Time v 2 interval") << 5 << "{\"v\":2}" << "{\"v\":2,\"min\":\"0000\",\"max\":\"2359\",\"ivl\":5}";
    // The list belongs to v 3 and ivl to v 2; the one that does not fit v is dropped. Empty
    // entries between, before and after the commas vanish, leaving two times.
    QTest::newRow("Time v 3 list") << 5 << "{\"v\":3,\"list\":\",0900,,1200,\",\"ivl\":7}"
                                   << "{\"v\":3,\"min\":\"0000\",\"max\":\"2359\",\"list\":\"0900,1200\"}";
    QTest::newRow("Time v 1 neither") << 5 << "{\"v\":1,\"list\":\"0900\",\"ivl\":7}"
                                      << "{\"v\":1,\"min\":\"0000\",\"max\":\"2359\"}";
    // A bound that is present but unusable becomes empty text, not the default: "2500" has no such
    // hour and 7 is not a string. A missing bound keeps "0000" or "2359".
    QTest::newRow("Time bad bounds") << 5 << "{\"min\":\"2500\",\"max\":7}" << "{\"v\":0,\"min\":\"\",\"max\":\"\"}";
    QTest::newRow("Time ini trimmed, f") << 5 << "{\"ini\":\" 09:30 \",\"f\":2}"
                                         << "{\"f\":2,\"v\":0,\"min\":\"0000\",\"max\":\"2359\",\"ini\":\"09:30\"}";
    // Radio
    QTest::newRow("Radio no var") << 8 << "{}" << "{\"var\":\"\",\"v\":0,\"stl\":0}";
    // Empty choices stay in a Radio, so "a,,b" is three entries; a Combi given the same text keeps
    // two.
    QTest::newRow("Radio keeps empty choice") << 8 << "{\"var\":\"a,,b\"}" << "{\"var\":\"a,,b\",\"v\":0,\"stl\":0}";
    // An f of 0 counts as no f, and fini and p_in are then skipped. The keys p_out and copy do not
    // depend on it.
    QTest::newRow("Radio f 0 hides fini") << 8 << "{\"f\":0,\"fini\":\"x\",\"p_in\":\"y\",\"p_out\":\"o\",\"copy\":\"c\"}"
                                          << "{\"var\":\"\",\"v\":0,\"stl\":0,\"p_out\":\"o\",\"copy\":\"c\"}";
    // JSON carries ini and fini side by side as separate values. The element form has a single ini
    // attribute for fini, so ini is lost there.
    QTest::newRow("Radio with f") << 8 << "{\"f\":2,\"fini\":\"x\",\"ini\":\"i\",\"v\":1,\"stl\":2,\"p_in\":\"p\"}"
                                  << "{\"var\":\"\",\"v\":1,\"stl\":2,\"ini\":\"i\",\"f\":2,\"fini\":\"x\",\"p_in\":\"p\"}";
    // Once f is set, fini is written even when empty, while an empty p_in is left out.
    QTest::newRow("Radio f with empty fini") << 8 << "{\"f\":1}" << "{\"var\":\"\",\"v\":0,\"stl\":0,\"f\":1,\"fini\":\"\"}";
    // Combi
    QTest::newRow("Combi drops empty choices") << 21 << "{\"var\":\"a,,b\"}" << "{\"var\":\"a,b\"}";
    // With f present, a missing logic reads as false, although a newly built Combi has it true.
    // The writer then adds both ini and logic, so reading the output again gives the same field.
    QTest::newRow("Combi f without logic") << 21 << "{\"f\":1}" << "{\"var\":\"\",\"f\":1,\"ini\":\"\",\"logic\":false}";
    // In JSON logic has to be a real boolean; the number 1 reads as false. The element reader goes
    // by presence instead, so logic="0" turns it on there.
    QTest::newRow("Combi logic as number") << 21 << "{\"f\":1,\"logic\":1}" << "{\"var\":\"\",\"f\":1,\"ini\":\"\",\"logic\":false}";
    QTest::newRow("Combi f and logic") << 21 << "{\"f\":1,\"logic\":true,\"ini\":\"x\"}"
                                       << "{\"var\":\"\",\"f\":1,\"ini\":\"x\",\"logic\":true}";
    // Without f neither ini nor logic is taken over, and neither is written.
    QTest::newRow("Combi no f") << 21 << "{\"ini\":\"x\",\"logic\":false}" << "{\"var\":\"\"}";
    // ObjLink
    QTest::newRow("ObjLink oid -1 hides def") << 10 << "{\"oid\":-1,\"def\":\"x\"}" << "{}";
    // An oid of 0 is a valid value and -1 stands for none. The default text travels with oid, so
    // it is written even when empty as soon as oid is present.
    QTest::newRow("ObjLink oid 0") << 10 << "{\"oid\":0}" << "{\"oid\":0,\"def\":\"\"}";
    // Presence alone sets in_link: 0 here and false in the next row both come back as 1. To clear
    // it, the key has to be left out.
    QTest::newRow("ObjLink in_link 0") << 10 << "{\"in_link\":0}" << "{\"in_link\":1}";
    QTest::newRow("ObjLink in_link false") << 10 << "{\"in_link\":false}" << "{\"in_link\":1}";
    // An f of 0 acts like a missing f, which also discards ini and p_in. The next row gives the
    // same result with no f at all.
    QTest::newRow("ObjLink f 0") << 10 << "{\"f\":0,\"ini\":\"i\",\"p_in\":\"p\"}" << "{}";
    QTest::newRow("ObjLink ini needs f") << 10 << "{\"ini\":\"i\",\"p_in\":\"p\"}" << "{}";
    QTest::newRow("ObjLink all keys") << 10
        << "{\"f\":2,\"ini\":\"i\",\"p_in\":\"p\",\"p_out\":\"o\",\"bl_fid\":3,\"copy\":\"c\",\"oid\":5,\"def\":\"d\"}"
        << "{\"f\":2,\"ini\":\"i\",\"p_in\":\"p\",\"p_out\":\"o\",\"bl_fid\":3,\"copy\":\"c\",\"oid\":5,\"def\":\"d\"}";
    // FieldLink, Composite
    QTest::newRow("FieldLink half a pair") << 26 << "{\"olfid\":3,\"fidlo\":-1}" << "{}";
    // The two ids are written as a pair. In the row above one of them is -1, and the valid one is
    // dropped along with it.
    QTest::newRow("FieldLink pair") << 26 << "{\"olfid\":3,\"fidlo\":1,\"p_out\":\"x\"}"
                                    << "{\"olfid\":3,\"fidlo\":1,\"p_out\":\"x\"}";
    QTest::newRow("Composite") << 9 << "{\"f\":2,\"fla\":\"[A]\"}" << "{\"f\":2,\"fla\":\"[A]\"}";
    // Display kinds and their part of the common keys
    QTest::newRow("Label no tip") << 20 << "{\"col\":\"#f00\",\"pr\":\"P\",\"gr\":1,\"sl\":true,\"tip\":\"t\"}"
                                  << "{\"col\":\"#f00\",\"pr\":\"P\",\"gr\":1,\"sl\":true}";
    // The kinds differ in which common keys they carry, and a kind may differ between its two
    // forms as well. A File, for example, drops tip in JSON but keeps it in the element form, so
    // the rows here cannot be copied to the XML table unchecked.
    QTest::newRow("Paint no gr, sl") << 23 << "{\"col\":\"c\",\"fla\":\"f\",\"gr\":2,\"sl\":true,\"tip\":\"t\",\"pr\":\"P\"}"
                                     << "{\"col\":\"c\",\"fla\":\"f\",\"tip\":\"t\",\"pr\":\"P\"}";
    QTest::newRow("Group no gr, tip, sl") << 31
        << "{\"col\":\"c\",\"cnd_bg\":\"a\",\"cnd_bl\":\"b\",\"cnd_hd\":\"h\",\"gr\":3,\"tip\":\"t\",\"sl\":true,\"pr\":\"P\"}"
        << "{\"col\":\"c\",\"cnd_bg\":\"a\",\"cnd_bl\":\"b\",\"cnd_hd\":\"h\",\"pr\":\"P\"}";
    QTest::newRow("Hint no gr") << 29 << "{\"fla\":\"x\",\"gr\":1,\"pr\":\"P\"}" << "{\"fla\":\"x\",\"pr\":\"P\"}";
    QTest::newRow("File no gr, tip") << 22 << "{\"f\":2,\"gr\":1,\"tip\":\"t\",\"sl\":true,\"pr\":\"P\"}"
                                     << "{\"f\":2,\"sl\":true,\"pr\":\"P\"}";
    // Calculated kinds
    QTest::newRow("Calc res 2 hides dec") << 24 << "{\"res\":2,\"dec\":3}" << "{\"res\":2}";
    // A dec of 0 is the unwritten default, so it disappears even with res 1, the result type that
    // allows decimals.
    QTest::newRow("Calc dec 0") << 24 << "{\"res\":1,\"dec\":0}" << "{\"res\":1}";
    // As with in_link, the presence of sc is what counts: false is read as set and written as 1.
    QTest::newRow("Calc sc false is set") << 24 << "{\"dec\":2,\"suf\":\"s\",\"fla\":\"[A]\",\"sc\":false}"
                                          << "{\"res\":1,\"dec\":2,\"suf\":\"s\",\"fla\":\"[A]\",\"sc\":1}";
    QTest::newRow("Period") << 25 << "{\"df1\":\"a\",\"df2\":\"b\",\"perd\":2,\"neg\":\"n\"}"
                            << "{\"df1\":\"a\",\"df2\":\"b\",\"perd\":2,\"neg\":\"n\"}";
    // et selects the texts that go with a Condition: 1 takes ass_to and ass_val, 2 takes b_m, and
    // 3 takes none of them. Here ass_to is present but belongs to et 1, so it is dropped.
    QTest::newRow("Condition et 2") << 30 << "{\"a\":false,\"cond\":\"[A]=1\",\"et\":2,\"b_m\":\"m\",\"ass_to\":\"x\"}"
                                    << "{\"a\":false,\"cond\":\"[A]=1\",\"et\":2,\"b_m\":\"m\"}";
    QTest::newRow("Condition et 3") << 30 << "{\"et\":3,\"b_m\":\"m\"}" << "{\"a\":true,\"et\":3}";
    // A missing "a" means true, but a value that is not a boolean means false, so the number 1
    // switches the condition off.
    QTest::newRow("Condition a as number") << 30 << "{\"a\":1,\"et\":1,\"ass_val\":\"v\"}"
                                           << "{\"a\":false,\"et\":1,\"ass_to\":\"\",\"ass_val\":\"v\"}";
    // Of these four common keys a Condition keeps pr alone, and the element form drops that one
    // too.
    QTest::newRow("Condition common keys") << 30 << "{\"pr\":\"P\",\"gr\":1,\"tip\":\"t\",\"sl\":true}"
                                           << "{\"a\":true,\"et\":1,\"ass_to\":\"\",\"ass_val\":\"\",\"pr\":\"P\"}";
    // Action kinds
    QTest::newRow("Exec without cons") << 28 << "{}" << "{\"mode\":0}";
    // Presence decides again: a cons of 0 is read as set and written as 1. Leaving the key out, as
    // in the row above, is what clears it.
    QTest::newRow("Exec cons 0 is set") << 28 << "{\"cons\":0,\"lc\":2,\"mode\":1}" << "{\"cons\":1,\"lc\":2,\"mode\":1}";
    QTest::newRow("Exec common keys") << 28 << "{\"tip\":\"t\",\"gr\":1,\"sl\":true,\"pr\":\"P\"}"
                                      << "{\"mode\":0,\"gr\":1,\"sl\":true,\"pr\":\"P\"}";
    QTest::newRow("SMS all ids") << 27 << "{\"rp\":\"r\",\"rg\":\"g\",\"ttf\":1,\"dateFid\":2,\"timeFid\":3,\"resFid\":4}"
                                 << "{\"rp\":\"r\",\"rg\":\"g\",\"ttf\":1,\"dateFid\":2,\"timeFid\":3,\"resFid\":4}";
    // An SMS keeps pr and gr in JSON, but its element form carries gr without pr.
    QTest::newRow("SMS common keys") << 27 << "{\"pr\":\"P\",\"tip\":\"t\",\"sl\":true,\"gr\":1}"
                                     << "{\"pr\":\"P\",\"gr\":1}";
}

// The row's keys go through the common reader and then the kind's own one, as for a field inside
// an object. Both sides are turned into text, so a mismatch prints the whole item rather than only
// reporting that two objects differ.
void tst_fieldKinds::jsonKeys()
{
    QFETCH(int, t);
    QFETCH(QString, in);
    QFETCH(QString, out);

    std::unique_ptr<omField> field = readJson(t, merged(common(t), json(in)));
    QVERIFY(field);
    const QJsonObject written = field->toJson();
    QCOMPARE(text(written), text(merged(common(t), json(out))));

    // What a writer produced reads back to the same text.
    std::unique_ptr<omField> again = readJson(t, written);
    // Dropped or converted input must settle after one pass. A cw of 70000 becomes 4464 and stays
    // there; a writer whose output read back differently would alter a field a little on each
    // save.
    QCOMPARE(text(again->toJson()), text(written));
}

// Each row holds a complete element and the exact text expected back, attribute order included.
// Texts such as def, mask, fla and var are Base64 here, while copy, suf and p_in are plain.
void tst_fieldKinds::xmlAttributes_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");

    const QString h1 = head(1) + QStringLiteral(" n=\"F\"");
    // unq="0" and an empty afit both come back as "1", since these attributes count by presence.
    // 65535 is the largest 16-bit value and is kept.
    QTest::newRow("String all attributes")
        << "<F id=\"1\" t=\"1\" n=\"F\" d=\"1\" tab=\"1\" sub=\"1\" def=\"eA==\" mask=\"bQ==\" regex=\"cg==\" unq=\"0\" afit=\"\" cw=\"65535\" copy=\"c\" f=\"2\"/>"
        << h1 + " sub=\"1\" f=\"2\" def=\"eA==\" afit=\"1\" mask=\"bQ==\" regex=\"cg==\" unq=\"1\" cw=\"65535\" copy=\"c\"/>";
    // "abc" has three characters, which is no complete Base64 group, so it is taken as plain text
    // and written encoded as "YWJj". The cw of 70000 exceeds 16 bits and is dropped, not reduced
    // as in JSON.
    QTest::newRow("String def not Base64, cw too big")
        << "<F id=\"1\" t=\"1\" n=\"F\" d=\"1\" tab=\"1\" def=\"abc\" cw=\"70000\"/>"
        << h1 + " sub=\"1\" def=\"YWJj\"/>";
    QTest::newRow("String sub 2 skips mask")
        << "<F id=\"1\" t=\"1\" n=\"F\" d=\"1\" tab=\"1\" sub=\"2\" mask=\"bQ==\" unq=\"1\"/>" << h1 + " sub=\"2\"/>";
    // The value is parsed and formatted anew, so 1.5e3 comes out as 1500. A dec of 2 does not add
    // decimals to niv; compare the two Number rows in jsonToXml_data.
    QTest::newRow("Number general format")
        << "<F id=\"1\" t=\"2\" n=\"F\" d=\"1\" tab=\"1\" niv=\"1.5e3\" dec=\"2\"/>"
        << head(2) + " n=\"F\" dec=\"2\" niv=\"1500\"/>";
    // Unreadable input gives 0, and niv is still written.
    QTest::newRow("Number bad niv")
        << "<F id=\"1\" t=\"2\" n=\"F\" d=\"1\" tab=\"1\" niv=\"abc\"/>" << head(2) + " n=\"F\" niv=\"0\"/>";
    QTest::newRow("Number ni 1") << "<F id=\"1\" t=\"2\" n=\"F\" d=\"1\" tab=\"1\" ni=\"1\" max_dep=\"4\" niv=\"3\"/>"
                                 << head(2) + " n=\"F\" ni=\"1\" max_dep=\"4\"/>";
    QTest::newRow("Text") << "<F id=\"1\" t=\"4\" n=\"F\" d=\"1\" tab=\"1\" f=\"3\" def=\"ZA==\" lc=\"2\" copy=\"c\"/>"
                          << head(4) + " n=\"F\" f=\"3\" def=\"ZA==\" lc=\"2\" copy=\"c\"/>";
    QTest::newRow("Date") << "<F id=\"1\" t=\"3\" n=\"F\" d=\"1\" tab=\"1\" f=\"3\" v=\"1\"/>"
                          << head(3) + " n=\"F\" v=\"1\" f=\"3\"/>";
    // The element form has no ini for a Time, so the one given here is ignored. The missing max is
    // filled in from the constructor's default.
    QTest::newRow("Time list") << "<F id=\"1\" t=\"5\" n=\"F\" d=\"1\" tab=\"1\" v=\"3\" list=\",0900,,1200,\" min=\"0800\" ini=\"1000\"/>"
                               << head(5) + " n=\"F\" v=\"3\" min=\"0800\" max=\"2359\" list=\"0900,1200\"/>";
    // As in JSON, an impossible bound turns into an empty one instead of falling back to "2359".
    QTest::newRow("Time interval") << "<F id=\"1\" t=\"5\" n=\"F\" d=\"1\" tab=\"1\" v=\"2\" ivl=\"10\" max=\"2500\"/>"
                                   << head(5) + " n=\"F\" v=\"2\" min=\"0000\" max=\"\" ivl=\"10\"/>";
    // "YSxi" is the encoded "a,b". The ini attribute here is the field's fini, not its ini;
    // radioIniDoesNotTravelInXml follows both members.
    QTest::newRow("Radio with f")
        << "<F id=\"1\" t=\"8\" n=\"F\" d=\"1\" tab=\"1\" var=\"YSxi\" v=\"1\" stl=\"2\" f=\"3\" ini=\"eA==\" p_in=\"p\" p_out=\"o\" copy=\"c\"/>"
        << head(8) + " n=\"F\" var=\"YSxi\" v=\"1\" stl=\"2\" f=\"3\" ini=\"eA==\" p_in=\"p\" p_out=\"o\" copy=\"c\"/>";
    QTest::newRow("Radio without f") << "<F id=\"1\" t=\"8\" n=\"F\" d=\"1\" tab=\"1\" var=\"\" ini=\"eA==\" p_in=\"p\"/>"
                                     << head(8) + " n=\"F\" var=\"\" v=\"0\" stl=\"0\"/>";
    // "YSwsYg==" decodes to "a,,b"; the empty choice is dropped, and "a,b" is written back as
    // "YSxi". A false logic is expressed by leaving the attribute out, whereas JSON writes it as
    // false.
    QTest::newRow("Combi f without logic") << "<F id=\"1\" t=\"21\" n=\"F\" d=\"1\" tab=\"1\" var=\"YSwsYg==\" f=\"1\" ini=\"eA==\"/>"
                                           << head(21) + " n=\"F\" var=\"YSxi\" f=\"1\" ini=\"eA==\"/>";
    // logic="0" still means true, because the attribute is there. The missing ini is written as an
    // empty one, since f is set.
    QTest::newRow("Combi logic 0 is set") << "<F id=\"1\" t=\"21\" n=\"F\" d=\"1\" tab=\"1\" var=\"\" f=\"1\" logic=\"0\"/>"
                                          << head(21) + " n=\"F\" var=\"\" f=\"1\" ini=\"\" logic=\"1\"/>";
    QTest::newRow("ObjLink all attributes")
        << "<F id=\"1\" t=\"10\" n=\"F\" d=\"1\" tab=\"1\" f=\"1\" ini=\"aQ==\" p_in=\"p\" p_out=\"o\" in_link=\"0\" oid=\"3\" def=\"ZA==\" bl_fid=\"2\" copy=\"c\"/>"
        << head(10) + " n=\"F\" f=\"1\" ini=\"aQ==\" p_in=\"p\" p_out=\"o\" in_link=\"1\" oid=\"3\" def=\"ZA==\" bl_fid=\"2\" copy=\"c\"/>";
    // A def without an oid is dropped, just as in JSON.
    QTest::newRow("ObjLink no oid") << "<F id=\"1\" t=\"10\" n=\"F\" d=\"1\" tab=\"1\" def=\"ZA==\"/>" << head(10) + " n=\"F\"/>";
    QTest::newRow("FieldLink") << "<F id=\"1\" t=\"26\" n=\"F\" d=\"1\" tab=\"1\" olfid=\"3\" fidlo=\"1\" p_out=\"x\"/>"
                               << head(26) + " n=\"F\" olfid=\"3\" fidlo=\"1\" p_out=\"x\"/>";
    QTest::newRow("Composite") << "<F id=\"1\" t=\"9\" n=\"F\" d=\"1\" tab=\"1\" f=\"2\" fla=\"W0Fd\"/>"
                               << head(9) + " n=\"F\" f=\"2\" fla=\"W0Fd\"/>";
    // The name arrives encoded and is decoded on creation, then encoded again by the writer.
    // sl="0" counts as set, and tip is not carried by a Label.
    QTest::newRow("Label") << "<F id=\"1\" t=\"20\" n=\"Rg==\" d=\"1\" tab=\"1\" pr=\"P\" gr=\"1\" sl=\"0\" col=\"#f00\" tip=\"dA==\"/>"
                           << head(20) + " n=\"Rg==\" pr=\"P\" gr=\"1\" col=\"#f00\" sl=\"1\"/>";
    // fid, cond and val are an older form of condition that is read but no longer written, so they
    // vanish after one pass. paintOldCondition checks that they do reach the members.
    QTest::newRow("Paint") << "<F id=\"1\" t=\"23\" n=\"F\" d=\"1\" tab=\"1\" pr=\"P\" tip=\"dA==\" gr=\"1\" sl=\"1\" col=\"c\" fla=\"Zg==\" fid=\"3\" cond=\"2\" val=\"v\"/>"
                           << head(23) + " n=\"F\" pr=\"P\" tip=\"dA==\" col=\"c\" fla=\"Zg==\"/>";
    QTest::newRow("Group") << "<F id=\"1\" t=\"31\" n=\"F\" d=\"1\" tab=\"1\" pr=\"P\" gr=\"1\" col=\"c\" cnd_bg=\"a\" cnd_bl=\"b\" cnd_hd=\"h\"/>"
                           << head(31) + " n=\"F\" pr=\"P\" col=\"c\" cnd_bg=\"a\" cnd_bl=\"b\" cnd_hd=\"h\"/>";
    QTest::newRow("Hint") << "<F id=\"1\" t=\"29\" n=\"F\" d=\"1\" tab=\"1\" fla=\"eA==\" tip=\"dA==\"/>"
                          << head(29) + " n=\"F\" fla=\"eA==\"/>";
    // Here tip is kept, unlike in the JSON row for the same kind, while gr is dropped in both
    // forms.
    QTest::newRow("File") << "<F id=\"1\" t=\"22\" n=\"F\" d=\"1\" tab=\"1\" pr=\"P\" gr=\"1\" tip=\"dA==\" sl=\"1\" f=\"2\"/>"
                          << head(22) + " n=\"F\" pr=\"P\" tip=\"dA==\" sl=\"1\" f=\"2\"/>";
    QTest::newRow("Calc") << "<F id=\"1\" t=\"24\" n=\"F\" d=\"1\" tab=\"1\" res=\"1\" dec=\"2\" suf=\"s\" fla=\"W0Fd\" sc=\"0\"/>"
                          << head(24) + " n=\"F\" res=\"1\" dec=\"2\" suf=\"s\" fla=\"W0Fd\" sc=\"1\"/>";
    QTest::newRow("Period") << "<F id=\"1\" t=\"25\" n=\"F\" d=\"1\" tab=\"1\" df1=\"a\" df2=\"b\" perd=\"2\" neg=\"n\"/>"
                            << head(25) + " n=\"F\" df1=\"a\" df2=\"b\" perd=\"2\" neg=\"n\"/>";
    // The condition text, called cond in JSON, is the attribute fla here. et 1 writes its two
    // texts even when they are empty, and pr is lost.
    QTest::newRow("Condition et 1 missing texts") << "<F id=\"1\" t=\"30\" n=\"F\" d=\"1\" tab=\"1\" pr=\"P\" a=\"0\" fla=\"Yw==\" et=\"1\"/>"
                                                  << head(30) + " n=\"F\" a=\"0\" fla=\"Yw==\" et=\"1\" ass_to=\"\" ass_val=\"\"/>";
    // "2" counts as true, and true is expressed by leaving the attribute out.
    QTest::newRow("Condition et 2") << "<F id=\"1\" t=\"30\" n=\"F\" d=\"1\" tab=\"1\" a=\"2\" et=\"2\" b_m=\"m\"/>"
                                    << head(30) + " n=\"F\" et=\"2\" b_m=\"m\"/>";
    QTest::newRow("Exec") << "<F id=\"1\" t=\"28\" n=\"F\" d=\"1\" tab=\"1\" pr=\"P\" gr=\"1\" sl=\"1\" tip=\"dA==\" lc=\"2\" cons=\"0\" mode=\"1\"/>"
                          << head(28) + " n=\"F\" pr=\"P\" gr=\"1\" sl=\"1\" lc=\"2\" cons=\"1\" mode=\"1\"/>";
    QTest::newRow("Exec without cons") << "<F id=\"1\" t=\"28\" n=\"F\" d=\"1\" tab=\"1\"/>" << head(28) + " n=\"F\" mode=\"0\"/>";
    QTest::newRow("SMS") << "<F id=\"1\" t=\"27\" n=\"F\" d=\"1\" tab=\"1\" pr=\"P\" gr=\"1\" rp=\"r\" rg=\"g\" ttf=\"1\" dateFid=\"2\" timeFid=\"3\" resFid=\"4\"/>"
                         << head(27) + " n=\"F\" gr=\"1\" rp=\"r\" rg=\"g\" ttf=\"1\" dateFid=\"2\" timeFid=\"3\" resFid=\"4\"/>";
}

// The kind, id and name come from the element itself, so a row needs no separate column for them.
void tst_fieldKinds::xmlAttributes()
{
    QFETCH(QString, in);
    QFETCH(QString, out);

    std::unique_ptr<omField> field = readXml(in);
    QVERIFY(field);
    const QString written = field->toXml();
    QCOMPARE(written, out);
    // The written text has to be a fixed point: reading and writing it once more may change
    // nothing, even where the first pass dropped or replaced attributes.
    QCOMPARE(readXml(written)->toXml(), written);
}

// These rows cover what changes on the way from one form to the other: rounding, encoding, renamed
// keys and values that have no attribute. The last column holds just the kind's own attributes, in
// the order they are written.
void tst_fieldKinds::jsonToXml_data()
{
    QTest::addColumn<int>("t");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("ownXml");

    // With few decimals the number gets six significant digits, so 1234567.5 becomes 1.23457e+06
    // and loses precision on the way to XML.
    QTest::newRow("Number general 6 digits") << 2 << "{\"niv\":1234567.5,\"dec\":2}" << " dec=\"2\" niv=\"1.23457e+06\"";
    // A dec above 6 switches to fixed notation with that many decimals, here seven, and the value
    // survives whole.
    QTest::newRow("Number fixed beyond 6") << 2 << "{\"niv\":1234567.5,\"dec\":7}" << " dec=\"7\" niv=\"1234567.5000000\"";
    QTest::newRow("String encodes texts") << 1 << "{\"def\":\"x\",\"mask\":\"m\",\"regex\":\"r\",\"copy\":\"c\"}"
                                          << " sub=\"1\" def=\"eA==\" mask=\"bQ==\" regex=\"cg==\" copy=\"c\"";
    QTest::newRow("Time without ini") << 5 << "{\"ini\":\"09:30\",\"v\":2,\"ivl\":10}"
                                      << " v=\"2\" min=\"0000\" max=\"2359\" ivl=\"10\"";
    // fini "x" is written as ini="eA==", and the field's own ini "i" is lost.
    QTest::newRow("Radio fini as ini") << 8 << "{\"var\":\"a,b\",\"f\":1,\"fini\":\"x\",\"ini\":\"i\",\"p_in\":\"p\"}"
                                       << " var=\"YSxi\" v=\"0\" stl=\"0\" f=\"1\" ini=\"eA==\" p_in=\"p\"";
    QTest::newRow("Combi f 0") << 21 << "{\"var\":\"a\",\"ini\":\"x\"}" << " var=\"YQ==\"";
    // The empty def is written next to oid, so the pair stays complete in both forms.
    QTest::newRow("ObjLink pair template") << 10 << "{\"oid\":3,\"def\":\"\"}" << " oid=\"3\" def=\"\"";
    // Nothing in the output mentions "a", because true is the unwritten case. The common keys pr
    // and gr are dropped as well.
    QTest::newRow("Condition a true") << 30 << "{\"cond\":\"c\",\"et\":2,\"b_m\":\"m\",\"pr\":\"P\",\"gr\":1}"
                                      << " fla=\"Yw==\" et=\"2\" b_m=\"m\"";
    QTest::newRow("SMS without pr") << 27 << "{\"pr\":\"P\",\"ttf\":4}" << " ttf=\"4\"";
    QTest::newRow("Group without gr") << 31 << "{\"gr\":3,\"col\":\"c\"}" << " col=\"c\"";
}

// The expected element is built in the writer's order: the head, the name, pr if there is one,
// then the kind's own attributes.
void tst_fieldKinds::jsonToXml()
{
    QFETCH(int, t);
    QFETCH(QString, in);
    QFETCH(QString, ownXml);

    std::unique_ptr<omField> field = readJson(t, merged(common(t), json(in)));
    const QString name = t == Enums::FT_Label ? QStringLiteral("Rg==") : QStringLiteral("F");
    QString commonAttrs = QStringLiteral(" n=\"%1\"").arg(name);
    // SMS and Condition never write pr to XML, so for them the expected text must omit it even
    // though the field holds a value read from JSON.
    if (t != Enums::FT_SMS && t != Enums::FT_Condition && field->pr.size())
        commonAttrs += QStringLiteral(" pr=\"%1\"").arg(field->pr);
    QCOMPARE(field->toXml(), head(t) + commonAttrs + ownXml + QStringLiteral("/>"));
}

// Written text alone cannot show whether a key was ignored on reading or withheld on writing. The
// members tell: for sub-kind 6 f is stored but not written, while afit is not even stored.
void tst_fieldKinds::stringMembersNotWritten()
{
    // Sub-kind 6 writes no "f", but the common reader still took it.
    std::unique_ptr<omField> field = readJson(1, json(QStringLiteral("{\"id\":1,\"n\":\"P\",\"sub\":6,\"f\":4,\"afit\":1}")));
    auto *s = static_cast<omStringField *>(field.get());
    QCOMPARE(s->f, 4);
    QCOMPARE(s->afit, false);
    QVERIFY(!s->toJson().contains(QLatin1String("f")));
    // The leading blank matters, since "f=" alone would also match the end of def=.
    QVERIFY(!s->toXml().contains(QLatin1String(" f=")));

    // Sub-kind 2 skips its masks even when present.
    field = readJson(1, json(QStringLiteral("{\"id\":1,\"sub\":2,\"mask\":\"m\",\"unq\":1}")));
    // Assigning to field has deleted the previous object, so s must be taken anew before it is
    // used.
    s = static_cast<omStringField *>(field.get());
    QVERIFY(s->mask.isEmpty());
    QVERIFY(!s->unq);
}

// Compares the two list kinds on the same input. A Radio preserves empty entries and a Combi
// removes them.
void tst_fieldKinds::choiceLists()
{
    std::unique_ptr<omField> radio = readJson(8, json(QStringLiteral("{\"id\":1,\"var\":\"a,,b\"}")));
    QCOMPARE(static_cast<omRadioField *>(radio.get())->var, QStringList({"a", "", "b"}));
    std::unique_ptr<omField> combi = readJson(21, json(QStringLiteral("{\"id\":1,\"var\":\"a,,b\"}")));
    QCOMPARE(static_cast<omCombiField *>(combi.get())->var, QStringList({"a", "b"}));

    radio = readJson(8, json(QStringLiteral("{\"id\":1}")));
    // Without a var the Radio holds one empty choice, not an empty list, so code that counts its
    // choices sees 1. The Combi below ends up with no choices at all.
    QCOMPARE(static_cast<omRadioField *>(radio.get())->var, QStringList({""}));
    combi = readJson(21, json(QStringLiteral("{\"id\":1,\"var\":\"\"}")));
    QVERIFY(static_cast<omCombiField *>(combi.get())->var.isEmpty());
}

// JSON holds ini and fini separately, but XML has one attribute for fini. A round trip through the
// element form therefore returns fini and leaves ini empty.
void tst_fieldKinds::radioIniDoesNotTravelInXml()
{
    std::unique_ptr<omField> field = readJson(
        8, json(QStringLiteral("{\"id\":1,\"var\":\"a\",\"ini\":\"i\",\"f\":1,\"fini\":\"x\",\"p_in\":\"p\"}")));
    auto *radio = static_cast<omRadioField *>(field.get());
    QCOMPARE(radio->ini, QStringLiteral("i"));
    QCOMPARE(radio->fini, QStringLiteral("x"));
    std::unique_ptr<omField> back = readXml(radio->toXml());
    auto *again = static_cast<omRadioField *>(back.get());
    QCOMPARE(again->fini, QStringLiteral("x"));
    QVERIFY(again->ini.isEmpty());

    // Without "f" none of fini and p_in is read.
    field = readJson(8, json(QStringLiteral("{\"id\":1,\"fini\":\"x\",\"p_in\":\"p\"}")));
    QVERIFY(static_cast<omRadioField *>(field.get())->fini.isEmpty());
    QVERIFY(static_cast<omRadioField *>(field.get())->p_in.isEmpty());
}

// Follows logic through three cases: true in a new field, untouched when the input has no f, and
// false when f is there but logic is not.
void tst_fieldKinds::combiLogicByF()
{
    omCombiField fresh(1, QStringLiteral("C"));
    QVERIFY(fresh.logic);
    // The false given here must have no effect, because without f the reader does not look at
    // logic or ini.
    std::unique_ptr<omField> field = readJson(21, json(QStringLiteral("{\"id\":1,\"ini\":\"x\",\"logic\":false}")));
    auto *combi = static_cast<omCombiField *>(field.get());
    QVERIFY(combi->logic);
    QVERIFY(combi->ini.isEmpty());

    // An element without "f" leaves logic and ini as they were.
    combi->ini = QStringLiteral("kept");
    QDomDocument doc;
    combi->fromXml(element(doc, QStringLiteral("<F var=\"\" ini=\"eA==\"/>")));
    QVERIFY(combi->logic);
    QCOMPARE(combi->ini, QStringLiteral("kept"));
    // The same object is read again, now with f, and the missing logic attribute clears the flag
    // that had survived the previous call.
    combi->fromXml(element(doc, QStringLiteral("<F var=\"\" f=\"1\"/>")));
    QVERIFY(!combi->logic);
}

// Checks the split list and the trimmed ini as members, then that ini does not survive the element
// form.
void tst_fieldKinds::timeListAndIni()
{
    std::unique_ptr<omField> field = readJson(5, json(QStringLiteral("{\"id\":1,\"v\":3,\"list\":\",0900,,1200,\",\"ini\":\" 08:30 \"}")));
    auto *time = static_cast<omTimeField *>(field.get());
    QCOMPARE(time->list, QStringList({"0900", "1200"}));
    QCOMPARE(time->ini, QStringLiteral("08:30"));
    // The element form never carries "ini".
    std::unique_ptr<omField> back = readXml(time->toXml());
    QVERIFY(static_cast<omTimeField *>(back.get())->ini.isEmpty());

    field = readJson(5, json(QStringLiteral("{\"id\":1,\"min\":\"2500\"}")));
    // An unusable bound is stored as an invalid time rather than the default, which is why it is
    // written as empty text.
    QVERIFY(!static_cast<omTimeField *>(field.get())->min.isValid());
}

void tst_fieldKinds::labelNameDecoding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("Base64 of a word") << "QUJD" << "ABC";
    // "Note" has four letters, all in the Base64 alphabet, so it cannot be told from encoded text
    // and is decoded. The result is not readable text, so the expected value is computed with the
    // same helper.
    QTest::newRow("four plain letters") << "Note" << Util::fromBase64(QStringLiteral("Note"));
    // Three letters are not a whole group of four, so the name is kept as it stands.
    QTest::newRow("three letters") << "Abc" << "Abc";
    QTest::newRow("with a blank") << "Ab cd" << "Ab cd";
}

// The constructor decodes the name it is given, so a plain name that happens to look like Base64
// is changed by it.
void tst_fieldKinds::labelNameDecoding()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    omLabelField label(1, name);
    QCOMPARE(label.n, expected);
    QCOMPARE(label.d, 2);
    // A copy keeps the name it copies.
    omLabelField copy(label);
    QCOMPARE(copy.n, label.n);
}

// fid opens the old condition: without it cond and val are ignored and the defaults -1 and 5
// remain; with fid="3" all three are taken.
void tst_fieldKinds::paintOldCondition()
{
    omPaintField fresh(1, QStringLiteral("P"));
    QCOMPARE(fresh.fid, -1);
    QCOMPARE(fresh.cond, 5);

    std::unique_ptr<omField> field = readXml(QStringLiteral("<F id=\"1\" t=\"23\" n=\"P\" cond=\"2\" val=\"v\"/>"));
    QCOMPARE(static_cast<omPaintField *>(field.get())->cond, 5);
    QVERIFY(static_cast<omPaintField *>(field.get())->val.isEmpty());
    field = readXml(QStringLiteral("<F id=\"1\" t=\"23\" n=\"P\" fid=\"3\" cond=\"2\" val=\"v\"/>"));
    auto *paint = static_cast<omPaintField *>(field.get());
    QCOMPARE(paint->fid, 3);
    QCOMPARE(paint->cond, 2);
    QCOMPARE(paint->val, QStringLiteral("v"));
}

// Uses input that is not proper Base64 to tell the two reading rules apart: "m#" goes through the
// decoder regardless, while "abc" is kept unchanged.
void tst_fieldKinds::base64ReadRules()
{
    // A mask is always decoded; a def only when it looks like Base64.
    std::unique_ptr<omField> field = readXml(QStringLiteral("<F id=\"1\" t=\"1\" n=\"S\" mask=\"m#\" def=\"abc\"/>"));
    auto *s = static_cast<omStringField *>(field.get());
    QCOMPARE(s->mask, Util::fromBase64(QStringLiteral("m#")));
    QCOMPARE(s->def, QStringLiteral("abc"));
    // A plain four-letter formula passes the test and is decoded.
    field = readXml(QStringLiteral("<F id=\"1\" t=\"9\" n=\"C\" fla=\"abcd\"/>"));
    QCOMPARE(static_cast<omCompositeField *>(field.get())->fla, Util::fromBase64(QStringLiteral("abcd")));
}

// A new Exec and one read from input differ: cons starts true but is cleared by either reader when
// the key is missing. The starting d of 2 survives a JSON item that has no d.
void tst_fieldKinds::execConsDefaults()
{
    omExecField fresh(1, QStringLiteral("E"));
    QVERIFY(fresh.cons);
    QCOMPARE(fresh.d, 2);
    std::unique_ptr<omField> field = readJson(28, json(QStringLiteral("{\"id\":1}")));
    QVERIFY(!static_cast<omExecField *>(field.get())->cons);
    QCOMPARE(field->d, 2);
    field = readXml(QStringLiteral("<F id=\"1\" t=\"28\" n=\"E\"/>"));
    QVERIFY(!static_cast<omExecField *>(field.get())->cons);
}

// In the element form a="0" means false and a missing attribute means true. "W0FdPTE=" is the
// encoded "[A]=1", which lands in the member cond although the attribute is called fla.
void tst_fieldKinds::conditionXmlFlag()
{
    std::unique_ptr<omField> field = readXml(QStringLiteral("<F id=\"1\" t=\"30\" n=\"C\" a=\"0\" fla=\"W0FdPTE=\"/>"));
    auto *cond = static_cast<omConditionField *>(field.get());
    QVERIFY(!cond->a);
    QCOMPARE(cond->cond, QStringLiteral("[A]=1"));
    field = readXml(QStringLiteral("<F id=\"1\" t=\"30\" n=\"C\"/>"));
    QVERIFY(static_cast<omConditionField *>(field.get())->a);
    // et 1 without the texts empties them.
    cond = static_cast<omConditionField *>(field.get());
    // The text is set first so that the check can tell emptied from never filled.
    cond->ass_to = QStringLiteral("x");
    cond->fromJson(json(QStringLiteral("{\"et\":1}")));
    QVERIFY(cond->ass_to.isEmpty());
}

// Names are listed once each, in order of first appearance, so "[A]+[B]*[A]" gives A and B.
void tst_fieldKinds::formulaFieldNames_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("repeated") << "[A]+[B]*[A]" << QStringList({"A", "B"});
    // Brackets around a function call are not a field reference, so the entry is left out
    // altogether; the B inside it is not picked up either.
    QTest::newRow("function dropped") << "[A]+[round(B)]" << QStringList({"A"});
    QTest::newRow("no brackets") << "1+2" << QStringList();
    // A bracket that is never closed yields no name, but the names found before it are kept.
    QTest::newRow("unclosed ends the scan") << "[A]+[B" << QStringList({"A"});
    // An empty pair yields one empty name, so a caller that looks fields up by these names has to
    // expect it.
    QTest::newRow("empty pair") << "[]+1" << QStringList({""});
    // A name runs from an opening bracket to the next closing one, and a second opening bracket is
    // part of it: "A[B". The rest, "C]", has no opening bracket and adds nothing.
    QTest::newRow("not nested") << "[A[B]C]" << QStringList({"A[B"});
}

void tst_fieldKinds::formulaFieldNames()
{
    QFETCH(QString, formula);
    QFETCH(QStringList, names);
    omCalcField calc(1, QStringLiteral("C"));
    calc.fla = formula;
    QCOMPARE(calc.formulaFieldNames(), names);
}

// The class is defined in this source file, so main can reach it only through this function. qExec
// returns the number of failed tests, which main adds to its total.
int runFieldKindTests(int argc, char **argv)
{
    tst_fieldKinds tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_fieldKinds.moc"
