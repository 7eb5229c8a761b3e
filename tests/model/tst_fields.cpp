/*
 * Checks field objects through their JSON and XML readers and writers, the factory that turns a
 * kind code into a class, and the predicates that classify codes and instances. The table-driven
 * slots pair an input text with the exact output wanted, so the XML rows also fix the order of
 * attributes. Reading repairs or defaults odd values, and writing then shows what was stored. The
 * slots build their own fields and share no state, so they can run singly or together through
 * runFieldTests.
 */
#include "ModelTestSupport.h"

#include "omCalcField.h"
#include "omExecField.h"
#include "omGroupField.h"
#include "omObjLinkField.h"
#include "omRadioField.h"
#include "omStringField.h"
#include "omTextField.h"

#include "Util.h"

#include <QtTest>

#include <set>

using namespace ModelTest;

// What all field kinds share: the common keys, the factory, copies, names
// and the type predicates.
class tst_fields : public QObject
{
    Q_OBJECT
private slots:
    void commonJson_data();
    void commonJson();
    void commonXml_data();
    void commonXml();
    void tipDecoding_data();
    void tipDecoding();
    void fKeepsKindDefault();
    void writersKeepTheName();
    void attributeValuesEscaped();
    void factory();
    void cloneCopiesEveryMember();
    void fullName();
    void typePredicates_data();
    void typePredicates();
    void fieldPredicates();
    void allowedForKind();
};

// Rows after the first leave out "t", yet expect 3 in the output: the kind comes from the argument
// that commonJson passes to readJson.
void tst_fields::commonJson_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");

    // A Date field writes every common key and only "v" of its own.
    QTest::newRow("no d and tab") << "{\"id\":5,\"t\":3,\"n\":\"D\"}" << "{\"id\":5,\"t\":3,\"d\":2,\"tab\":0,\"n\":\"D\",\"v\":0}";
    // A "d" that is present but is no int reads as 0, while a missing one gives 2 as in the row
    // above. The two cases must stay apart.
    QTest::newRow("d as text") << "{\"id\":5,\"n\":\"D\",\"d\":\"1\",\"tab\":1}" << "{\"id\":5,\"t\":3,\"d\":0,\"tab\":1,\"n\":\"D\",\"v\":0}";
    // The fraction is not cut to 1; it counts as no int and gives 0.
    QTest::newRow("d as fraction") << "{\"id\":5,\"n\":\"D\",\"d\":1.5,\"tab\":1}" << "{\"id\":5,\"t\":3,\"d\":0,\"tab\":1,\"n\":\"D\",\"v\":0}";
    // 3e10 is beyond the 32-bit limit of 2147483647 and must give 0, not a wrapped number.
    QTest::newRow("d out of range") << "{\"id\":5,\"n\":\"D\",\"d\":3e10,\"tab\":1}" << "{\"id\":5,\"t\":3,\"d\":0,\"tab\":1,\"n\":\"D\",\"v\":0}";
    // Presence of the key sets the flag, whatever its value, so false comes back as true.
    QTest::newRow("sl false is set") << "{\"id\":5,\"n\":\"D\",\"d\":1,\"tab\":1,\"sl\":false}"
                                     << "{\"id\":5,\"t\":3,\"d\":1,\"tab\":1,\"n\":\"D\",\"v\":0,\"sl\":true}";
    // 0 is a real value of gr and has to be written; -1 in the next row is the one that means
    // none.
    QTest::newRow("gr 0 and pr") << "{\"id\":5,\"n\":\"D\",\"d\":1,\"tab\":1,\"gr\":0,\"pr\":\"P.\"}"
                                 << "{\"id\":5,\"t\":3,\"d\":1,\"tab\":1,\"n\":\"D\",\"v\":0,\"gr\":0,\"pr\":\"P.\"}";
    QTest::newRow("gr -1 not written") << "{\"id\":5,\"n\":\"D\",\"d\":1,\"tab\":1,\"gr\":-1}"
                                       << "{\"id\":5,\"t\":3,\"d\":1,\"tab\":1,\"n\":\"D\",\"v\":0}";
    // JSON carries the tip as it stands, so text that happens to be Base64 is left encoded. The
    // XML reader treats the same text differently.
    QTest::newRow("tip not decoded") << "{\"id\":5,\"n\":\"D\",\"d\":1,\"tab\":1,\"tip\":\"V29yZA==\"}"
                                     << "{\"id\":5,\"t\":3,\"d\":1,\"tab\":1,\"n\":\"D\",\"v\":0,\"tip\":\"V29yZA==\"}";
    QTest::newRow("pr not a string") << "{\"id\":5,\"n\":\"D\",\"d\":1,\"tab\":1,\"pr\":5}"
                                     << "{\"id\":5,\"t\":3,\"d\":1,\"tab\":1,\"n\":\"D\",\"v\":0}";
    QTest::newRow("quote in name") << "{\"id\":5,\"n\":\"A\\\"B\",\"d\":1,\"tab\":1}"
                                   << "{\"id\":5,\"t\":3,\"d\":1,\"tab\":1,\"n\":\"A''B\",\"v\":0}";
}

// Both sides pass through text(), and the expected literal through json() first, so key order and
// spacing in the rows do not matter.
void tst_fields::commonJson()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    std::unique_ptr<omField> field = readJson(3, json(in));
    QCOMPARE(text(field->toJson()), text(json(out)));
}

// These outputs are compared as raw strings. The common attributes come in the order id, t, d,
// tab, n, pr, gr, tip, with the kind's own "v" last.
void tst_fields::commonXml_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");

    QTest::newRow("no d and tab") << "<F id=\"5\" t=\"3\" n=\"D\"/>" << "<F id=\"5\" t=\"3\" d=\"2\" tab=\"0\" n=\"D\" v=\"0\"/>";
    QTest::newRow("d not a number") << "<F id=\"5\" t=\"3\" n=\"D\" d=\"x\" tab=\"1\"/>"
                                    << "<F id=\"5\" t=\"3\" d=\"0\" tab=\"1\" n=\"D\" v=\"0\"/>";
    QTest::newRow("sl 0 is set") << "<F id=\"5\" t=\"3\" n=\"D\" d=\"1\" tab=\"1\" sl=\"0\"/>"
                                 << "<F id=\"5\" t=\"3\" d=\"1\" tab=\"1\" n=\"D\" sl=\"1\" v=\"0\"/>";
    // The tip makes a full trip: it is decoded to "Word" on reading and encoded to the same Base64
    // on writing.
    QTest::newRow("gr 0, pr, tip") << "<F id=\"5\" t=\"3\" n=\"D\" d=\"1\" tab=\"1\" gr=\"0\" pr=\"P.\" tip=\"V29yZA==\"/>"
                                   << "<F id=\"5\" t=\"3\" d=\"1\" tab=\"1\" n=\"D\" pr=\"P.\" gr=\"0\" tip=\"V29yZA==\" v=\"0\"/>";
    // "a tip" is five characters long, which is no whole Base64 text, so it is kept as it is and
    // encoded when written.
    QTest::newRow("plain tip is encoded") << "<F id=\"5\" t=\"3\" n=\"D\" d=\"1\" tab=\"1\" tip=\"a tip\"/>"
                                          << "<F id=\"5\" t=\"3\" d=\"1\" tab=\"1\" n=\"D\" tip=\"YSB0aXA=\" v=\"0\"/>";
    QTest::newRow("quote in name") << "<F id=\"5\" t=\"3\" n=\"A&quot;B\" d=\"1\" tab=\"1\"/>"
                                   << "<F id=\"5\" t=\"3\" d=\"1\" tab=\"1\" n=\"A''B\" v=\"0\"/>";
}

// The second comparison demands that written text is a fixed point: reading and writing it again
// changes nothing. A tip encoded twice, for example, would show up here.
void tst_fields::commonXml()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    std::unique_ptr<omField> field = readXml(in);
    QCOMPARE(field->toXml(), out);
    QCOMPARE(readXml(out)->toXml(), out);
}

void tst_fields::tipDecoding_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QString>("tip");

    QTest::newRow("Base64 of a word") << "V29yZA==" << "Word";
    // Four letters are a complete Base64 group, so plain text of that shape cannot be told from
    // encoded text and is decoded. The expected value is computed because the three resulting
    // bytes are no readable word.
    QTest::newRow("four plain letters are decoded") << "abcd" << Util::fromBase64(QStringLiteral("abcd"));
    QTest::newRow("five letters are kept") << "abcde" << "abcde";
    QTest::newRow("empty") << "" << "";
}

// The row text is put into the attribute unescaped, so new rows must not contain quotes, "<" or
// "&".
void tst_fields::tipDecoding()
{
    QFETCH(QString, attribute);
    QFETCH(QString, tip);
    std::unique_ptr<omField> field =
        readXml(QStringLiteral("<F id=\"1\" t=\"3\" n=\"D\" tip=\"%1\"/>").arg(attribute));
    QCOMPARE(field->tip, tip);
}

// Both readers leave f alone when its key is missing, so a default set earlier survives. The value
// 7 is set by hand and the same field is read twice, once from an empty JSON object and once from
// an element without attributes.
void tst_fields::fKeepsKindDefault()
{
    omStringField field(1, QStringLiteral("S"));
    field.f = 7;
    field.readCommonJson(QJsonObject());
    QCOMPARE(field.f, 7);
    QDomDocument doc;
    field.readCommonXml(element(doc, QStringLiteral("<F/>")));
    QCOMPARE(field.f, 7);
    // Missing tip: JSON keeps it, the element reader empties it.
    field.tip = QStringLiteral("t");
    field.readCommonJson(QJsonObject());
    QCOMPARE(field.tip, QStringLiteral("t"));
    field.readCommonXml(element(doc, QStringLiteral("<F/>")));
    QVERIFY(field.tip.isEmpty());
}

void tst_fields::writersKeepTheName()
{
    omStringField field(1, QStringLiteral("Say \"hi\""));
    QCOMPARE(field.toJson().value(QLatin1String("n")).toString(), QStringLiteral("Say ''hi''"));
    QVERIFY(field.toXml().contains(QLatin1String(" n=\"Say ''hi''\"")));
    // The quotes are replaced in the output, not in the field, so saving must not alter the name
    // held in memory.
    QCOMPARE(field.n, QStringLiteral("Say \"hi\""));

    // Reading does not turn the apostrophes back.
    std::unique_ptr<omField> back = readXml(field.toXml());
    QCOMPARE(back->n, QStringLiteral("Say ''hi''"));
}

void tst_fields::attributeValuesEscaped()
{
    omStringField field(1, QStringLiteral("a<b&c"));
    // Unlike in n, a double quote in pr is escaped and so survives the round trip. The ">" stays
    // as it is, which XML allows in attribute values.
    field.pr = QStringLiteral("x\"<&>y");
    // The text already looks like an entity. Its "&" has to be escaped again, or it would read
    // back as a single "&".
    field.copy = QStringLiteral("&amp;");
    const QString xml = field.toXml();
    QVERIFY(xml.contains(QLatin1String(" pr=\"x&quot;&lt;&amp;>y\"")));
    QVERIFY(xml.contains(QLatin1String(" n=\"a&lt;b&amp;c\"")));
    std::unique_ptr<omField> back = readXml(xml);
    QVERIFY(back);
    QCOMPARE(back->pr, field.pr);
    QCOMPARE(back->n, field.n);
    QCOMPARE(static_cast<omStringField *>(back.get())->copy, field.copy);
}

void tst_fields::factory()
{
    const QList<int> withClass = {1, 2, 3, 4, 5, 8, 9, 10, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    // The range runs past both ends of the list and through its gaps, such as 6, 7 and 11 to 19,
    // where create() must return null.
    for (int t = -2; t <= 33; ++t) {
        std::unique_ptr<omField> field(omField::create(t, 5, QStringLiteral("N")));
        QCOMPARE(bool(field), withClass.contains(t));
        if (!field)
            continue;
        QCOMPARE(field->t, t);
        QCOMPARE(field->id, 5);
        // The caller owns the new field. A QObject parent would be a second owner and would delete
        // it too.
        QVERIFY(!field->parent());
        std::unique_ptr<omField> copy(omField::clone(field.get()));
        QVERIFY(copy);
        QCOMPARE(copy->metaObject()->className(), field->metaObject()->className());
    }
    std::unique_ptr<omField> group(omField::create(31, 5, QStringLiteral("G")));
    QVERIFY(qobject_cast<omGroupField *>(group.get()));
    QCOMPARE(group->n, QStringLiteral("G"));
    // These are the values of a newly created group field. A field read from text without the keys
    // gets d 2 and tab 0 instead, as the rows of commonJson show.
    QCOMPARE(group->d, 1);
    QCOMPARE(group->tab, 1);
    QCOMPARE(group->gr, -1);

    omField plain;
    QCOMPARE(plain.id, -1);
    QCOMPARE(plain.t, -1);
    QVERIFY(plain.toJson().isEmpty());
    QVERIFY(plain.toXml().isEmpty());
    // No class belongs to code 6, so clone() has nothing to build and returns null, as it does for
    // a null source.
    plain.t = 6;
    QVERIFY(!omField::clone(&plain));
    QVERIFY(!omField::clone(nullptr));
}

void tst_fields::cloneCopiesEveryMember()
{
    // The keys hold values chosen to be noticeable, so that a member forgotten in clone() changes
    // the output.
    std::unique_ptr<omField> source = readJson(
        10, json(QStringLiteral("{\"id\":4,\"n\":\"L\",\"pr\":\"P\",\"d\":3,\"tab\":2,\"tip\":\"t\",\"sl\":1,\"gr\":2,"
                                "\"f\":1,\"ini\":\"i\",\"oid\":7,\"def\":\"d\",\"in_link\":1,\"bl_fid\":3,\"copy\":\"c\"}")));
    std::unique_ptr<omField> copy(omField::clone(source.get()));
    QCOMPARE(text(copy->toJson()), text(source->toJson()));
    QCOMPARE(copy->toXml(), source->toXml());
    // Checked directly, because the comparisons above would also pass if both fields had lost
    // in_link before writing.
    QCOMPARE(static_cast<omObjLinkField *>(copy.get())->in_link, true);
}

void tst_fields::fullName()
{
    omTextField field(1, QStringLiteral("Name"));
    QCOMPARE(field.fullName(), QStringLiteral("Name"));
    // The dot belongs to the prefix; fullName() joins pr and n without adding a separator.
    field.pr = QStringLiteral("Client.");
    QCOMPARE(field.fullName(), QStringLiteral("Client.Name"));
}

void tst_fields::typePredicates_data()
{
    QTest::addColumn<QString>("predicate");
    QTest::addColumn<QList<int>>("exceptions");
    // The answer wanted for the listed codes; other codes in the tested range must give the
    // opposite. For isRangeType, 24 must give true and 4 false.
    QTest::addColumn<bool>("valueForExceptions");

    // "is not" predicates are true but for their codes, the others false but for theirs.
    QTest::newRow("hasStoredValue") << "hasStoredValue" << QList<int>{20, 23, 27, 29, 30, 31} << false;
    // The list of hasStoredValue plus 26: that kind stores a value but cannot be the main field.
    QTest::newRow("canBeMainField") << "canBeMainField" << QList<int>{20, 23, 26, 27, 29, 30, 31} << false;
    QTest::newRow("isNotDecorative") << "isNotDecorative" << QList<int>{20, 23, 30, 31} << false;
    QTest::newRow("isNotGraphic") << "isNotGraphic" << QList<int>{23, 29, 30, 31} << false;
    QTest::newRow("isNotFileOrGraphic") << "isNotFileOrGraphic" << QList<int>{22, 23, 29, 30, 31} << false;
    QTest::newRow("isNotTextFileOrDecorative") << "isNotTextFileOrDecorative" << QList<int>{4, 20, 22, 23, 29, 30, 31} << false;
    QTest::newRow("isSimpleValueType") << "isSimpleValueType" << QList<int>{1, 2, 3, 4, 5, 8, 10, 21} << true;
    // Against isSimpleValueType this drops 4 and 21 and adds 9, 22 and 24, so neither set contains
    // the other.
    QTest::newRow("isColumnValueType") << "isColumnValueType" << QList<int>{1, 2, 3, 5, 8, 9, 10, 22, 24} << true;
    QTest::newRow("isRangeType") << "isRangeType" << QList<int>{2, 3, 5, 10, 24} << true;
    QTest::newRow("isNotLabelFileOrGraphic") << "isNotLabelFileOrGraphic" << QList<int>{20, 22, 23, 29, 30, 31} << false;
    QTest::newRow("isExportable") << "isExportable" << QList<int>{1, 2, 3, 8, 9, 10} << true;
}

void tst_fields::typePredicates()
{
    QFETCH(QString, predicate);
    QFETCH(QList<int>, exceptions);
    QFETCH(bool, valueForExceptions);

    // Codes without a class are included, which pins down the answer for unknown codes: true for
    // the "is not" predicates and false for the "is" ones.
    for (int t = -3; t <= 40; ++t) {
        // Two of the predicates are instance methods, so they need a field carrying the code; a
        // base field is enough for them.
        omField field;
        field.t = t;
        bool value = false;
        if (predicate == QLatin1String("hasStoredValue")) value = omField::hasStoredValue(t);
        else if (predicate == QLatin1String("canBeMainField")) value = omField::canBeMainField(t);
        else if (predicate == QLatin1String("isNotDecorative")) value = omField::isNotDecorative(t);
        else if (predicate == QLatin1String("isNotGraphic")) value = omField::isNotGraphic(t);
        else if (predicate == QLatin1String("isNotFileOrGraphic")) value = omField::isNotFileOrGraphic(t);
        else if (predicate == QLatin1String("isNotTextFileOrDecorative")) value = omField::isNotTextFileOrDecorative(t);
        else if (predicate == QLatin1String("isSimpleValueType")) value = omField::isSimpleValueType(t);
        else if (predicate == QLatin1String("isColumnValueType")) value = omField::isColumnValueType(t);
        else if (predicate == QLatin1String("isRangeType")) value = omField::isRangeType(t);
        else if (predicate == QLatin1String("isNotLabelFileOrGraphic")) value = field.isNotLabelFileOrGraphic();
        else if (predicate == QLatin1String("isExportable")) value = field.isExportable();
        else QFAIL("unknown predicate");
        const bool expected = exceptions.contains(t) ? valueForExceptions : !valueForExceptions;
        if (value != expected)
            QFAIL(qPrintable(QStringLiteral("%1(%2) is %3").arg(predicate).arg(t).arg(value)));
    }
}

void tst_fields::fieldPredicates()
{
    omCalcField calc(1, QStringLiteral("C"));
    QVERIFY(omField::isNumericValue(&calc));
    // Whether a calculated field is numeric depends on res as well as on its code.
    calc.res = 2;
    QVERIFY(!omField::isNumericValue(&calc));
    omTextField text(2, QStringLiteral("T"));
    QVERIFY(!omField::isNumericValue(&text));
    QVERIFY(omField::isTextWithoutLc(&text));
    text.lc = 1;
    QVERIFY(!omField::isTextWithoutLc(&text));
    omExecField exec(3, QStringLiteral("E"));
    QVERIFY(omField::isTextWithoutLc(&exec));
    omStringField string(4, QStringLiteral("S"));
    QVERIFY(!omField::isTextWithoutLc(&string));

    omRadioField radio(5, QStringLiteral("R"));
    QVERIFY(omField::isNumericValue(&radio));
    // With false as second argument a radio field passes whatever its v; with true it passes here
    // only after v is set to 1.
    QVERIFY(omField::isChoosable(&radio, false));
    QVERIFY(!omField::isChoosable(&radio, true));
    radio.v = 1;
    QVERIFY(omField::isChoosable(&radio, true));
    // These kinds are asked in the strict form and the next list in the loose form, so each has
    // the harder test for its answer. Code 8 is in neither list because its answer depends on v.
    for (int t : {1, 4, 9, 10, 20, 21, 22, 25, 27, 28}) {
        std::unique_ptr<omField> field(omField::create(t, 1, QStringLiteral("x")));
        QVERIFY2(omField::isChoosable(field.get(), true), qPrintable(QString::number(t)));
    }
    for (int t : {2, 3, 5, 23, 24, 26, 29, 30, 31}) {
        std::unique_ptr<omField> field(omField::create(t, 1, QStringLiteral("x")));
        QVERIFY2(!omField::isChoosable(field.get(), false), qPrintable(QString::number(t)));
    }

    omObjLinkField link(6, QStringLiteral("L"));
    QVERIFY(!omField::isInLinkField(&link));
    link.in_link = true;
    QVERIFY(omField::isInLinkField(&link));
    QVERIFY(!omField::isInLinkField(nullptr));
    QVERIFY(!omField::isNumericValue(nullptr));

    // A base field that only claims a kind's code is not read as that kind.
    omField plain(9, QStringLiteral("plain"));
    // The predicates must look at the object's real class as well as at t. Trusting t alone would
    // cast a base field to a subclass and read members it does not have.
    for (int t : {4, 8, 10, 24, 28}) {
        plain.t = t;
        QVERIFY(!omField::isInLinkField(&plain));
        QVERIFY(!omField::isTextWithoutLc(&plain));
        QVERIFY(!omField::clone(&plain));
    }
    // The strict form needs v, which a base field lacks, so it says no; the loose form is content
    // with the code.
    plain.t = 8;
    QVERIFY(!omField::isChoosable(&plain, true));
    QVERIFY(omField::isChoosable(&plain, false));
    plain.t = 24;
    QVERIFY(!omField::isNumericValue(&plain));
    // And a kind whose code was changed is no longer read as that kind.
    link.t = 2;
    // in_link is still true, so the refusal comes from the changed code.
    QVERIFY(!omField::isInLinkField(&link));
}

// Kinds 1 to 3 have a list of allowed codes, and kind 2 differs from kind 1 by lacking 22. Kinds 0
// and 4 lie just outside and allow nothing.
void tst_fields::allowedForKind()
{
    const QList<QList<int>> allowed = {
        {1, 2, 3, 8, 9, 10, 21, 22, 24, 26}, {1, 2, 3, 8, 9, 10, 21, 24, 26}, {1, 8, 9, 10}};
    for (int kind = 0; kind <= 4; ++kind) {
        for (int t = -1; t <= 32; ++t) {
            // The range test must come first: it keeps at() from being called with index -1 or 3.
            const bool expected = kind >= 1 && kind <= 3 && allowed.at(kind - 1).contains(t);
            QCOMPARE(omField::isAllowedForKind(kind, t), expected);
        }
    }
}

// The result is that of qExec: 0 when the slots passed, otherwise nonzero.
int runFieldTests(int argc, char **argv)
{
    tst_fields tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_fields.moc"
