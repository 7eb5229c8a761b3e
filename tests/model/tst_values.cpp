/*
 * Checks the static helpers of omObject that turn a field's settings into its initial value, its
 * alignment and its parsed condition texts. The tests build field objects in memory, set their
 * public members directly and call the helper, so no structure file or running program is
 * involved. For dates and times, the second argument of initialValue() selects the compact form
 * when true and the displayed form when false; the third matters for numbering fields.
 * splitConditionList() cuts a comma-separated text into conditions, and splitCondition() cuts one
 * condition into name, operator and value.
 */
#include "omCalcField.h"
#include "omDateField.h"
#include "omNumberField.h"
#include "omObjLinkField.h"
#include "omObject.h"
#include "omRadioField.h"
#include "omStringField.h"
#include "omTextField.h"
#include "omTimeField.h"

#include "usefulFunctions.h"

#include <QDate>
#include <QtTest>

// The values a field shows: initial values, alignments, condition texts.
class tst_values : public QObject
{
    Q_OBJECT
private slots:
    void numberInitialValue_data();
    void numberInitialValue();
    void textInitialValues();
    void dateInitialValue();
    void timeInitialValue();
    void radioInitialValue();
    void alignments();
    void splitConditionList_data();
    void splitConditionList();
    void splitCondition_data();
    void splitCondition();
};

void tst_values::numberInitialValue_data()
{
    // QFETCH looks columns up by name and checks the type, so these must match the fetches in
    // numberInitialValue() exactly.
    QTest::addColumn<int>("ni");
    QTest::addColumn<double>("niv");
    QTest::addColumn<int>("dec");
    QTest::addColumn<bool>("blank");
    QTest::addColumn<QString>("value");

    QTest::newRow("two decimals") << 0 << 2.5 << 2 << false << "2.50";
    QTest::newRow("one decimal") << 0 << 2.5 << 1 << false << "2.5";
    // blank is true here and the value still appears: it has no effect while ni is 0.
    QTest::newRow("no decimals") << 0 << 2.0 << 0 << true << "2";
    // With ni 1 the niv of 2.5 and the two decimals are ignored; the value is "0", or empty when
    // blank is set.
    QTest::newRow("numbering") << 1 << 2.5 << 2 << false << "0";
    QTest::newRow("blank numbering") << 1 << 2.5 << 2 << true << "";
    // A decimals count of 1000000000 is cut to 99, so a damaged field cannot ask for a gigantic
    // string.
    QTest::newRow("damaged decimals") << 0 << 1.0 << 1000000000 << false << QStringLiteral("1.") + QString(99, QLatin1Char('0'));
}

void tst_values::numberInitialValue()
{
    QFETCH(int, ni);
    QFETCH(double, niv);
    QFETCH(int, dec);
    QFETCH(bool, blank);
    QFETCH(QString, value);
    omNumberField number(1, QStringLiteral("N"));
    number.ni = ni;
    number.niv = niv;
    number.dec = dec;
    QCOMPARE(omObject::initialValue(&number, false, blank), value);
}

void tst_values::textInitialValues()
{
    omStringField string(1, QStringLiteral("S"));
    string.def = QStringLiteral("s");
    omTextField text(2, QStringLiteral("T"));
    text.def = QStringLiteral("t");
    omObjLinkField link(3, QStringLiteral("L"));
    link.def = QStringLiteral("7");
    omCalcField calc(4, QStringLiteral("C"));
    QCOMPARE(omObject::initialValue(&string, true, false), QStringLiteral("s"));
    QCOMPARE(omObject::initialValue(&text, true, false), QStringLiteral("t"));
    QCOMPARE(omObject::initialValue(&link, true, false), QStringLiteral("7"));
    // A null QString equals an empty one in QCOMPARE, so these checks accept either.
    QCOMPARE(omObject::initialValue(&calc, true, false), QString());
    // A base field that only claims a kind's code has no value of that kind.
    omField plain(5, QStringLiteral("P"));
    // The object is a plain omField whatever t says. Choosing a derived class from t alone would
    // read members that this object does not have.
    for (int t : {1, 2, 3, 5, 8}) {
        plain.t = t;
        QCOMPARE(omObject::initialValue(&plain, false, false), QString());
    }
}

void tst_values::dateInitialValue()
{
    usefulFunctions helper;
    omDateField date(1, QStringLiteral("D"));
    // The date is taken on both sides of the calls, so a run that crosses midnight may match
    // either day.
    const QDate before = QDate::currentDate();
    const QString compact = omObject::initialValue(&date, true, false);
    const QString shown = omObject::initialValue(&date, false, false);
    const QDate after = QDate::currentDate();
    // The compact form of a date is its Julian day number written in decimal.
    QVERIFY(compact == QString::number(before.toJulianDay()) || compact == QString::number(after.toJulianDay()));
    QVERIFY(shown == before.toString(helper.dateFormat) || shown == after.toString(helper.dateFormat));
    date.v = 1;
    QCOMPARE(omObject::initialValue(&date, true, false), QString());
}

void tst_values::timeInitialValue()
{
    omTimeField time(1, QStringLiteral("T"));
    time.ini = QStringLiteral("08:30");
    time.min = QTime(9, 0);
    time.max = QTime(18, 0);
    // 08:30 lies before min and is raised to 09:00. The compact form is HHmm, the displayed one
    // HH:mm.
    QCOMPARE(omObject::initialValue(&time, true, false), QStringLiteral("0900"));
    QCOMPARE(omObject::initialValue(&time, false, false), QStringLiteral("09:00"));
    time.ini = QStringLiteral("19:15");
    QCOMPARE(omObject::initialValue(&time, false, false), QStringLiteral("18:00"));
    time.ini = QStringLiteral("12:34");
    QCOMPARE(omObject::initialValue(&time, true, false), QStringLiteral("1234"));
    // min wins when it is later than max.
    time.min = QTime(20, 0);
    // The upper bound is applied first: 12:34 is below 18:00 and stays, then min raises it to
    // 20:00. The opposite order would give 18:00.
    QCOMPARE(omObject::initialValue(&time, true, false), QStringLiteral("2000"));

    // No valid ini: the current time within the bounds.
    time.ini = QStringLiteral("not a time");
    time.min = QTime(0, 0);
    // With both bounds at midnight the result is 00:00 whatever the clock says, which makes the
    // fallback to the current time testable.
    time.max = QTime(0, 0);
    QCOMPARE(omObject::initialValue(&time, false, false), QStringLiteral("00:00"));
    time.max = QTime(23, 59);
    const QString now = omObject::initialValue(&time, false, false);
    // The range is now the whole day, so only the format can be checked, not the value.
    QVERIFY(QTime::fromString(now, QStringLiteral("HH:mm")).isValid());
    // A bound that is no time bounds nothing.
    time.ini = QStringLiteral("10:00");
    time.max = QTime();
    QCOMPARE(omObject::initialValue(&time, false, false), QStringLiteral("10:00"));

    // For a time field v 2 leaves the value empty, whereas the date test above uses v 1 for that.
    time.v = 2;
    QCOMPARE(omObject::initialValue(&time, false, false), QString());
}

void tst_values::radioInitialValue()
{
    omRadioField radio(1, QStringLiteral("R"));
    radio.ini = QStringLiteral("b");
    // Without options in var, ini is not used. Once they exist "b" is found, and a cleared ini
    // falls back to the first option.
    QCOMPARE(omObject::initialValue(&radio, false, false), QString());
    radio.var = QStringList({"a", "b"});
    QCOMPARE(omObject::initialValue(&radio, false, false), QStringLiteral("b"));
    radio.ini.clear();
    QCOMPARE(omObject::initialValue(&radio, false, false), QStringLiteral("a"));
}

void tst_values::alignments()
{
    const int left = Qt::AlignLeft | Qt::AlignVCenter;
    const int right = Qt::AlignRight | Qt::AlignVCenter;
    const int centred = Qt::AlignHCenter | Qt::AlignVCenter;
    // The Qt flags add up as 1 + 128, 2 + 128 and 4 + 128. Pinning the sums shows a changed number
    // here and not in the later comparisons.
    QCOMPARE(left, 129);
    QCOMPARE(right, 130);
    QCOMPARE(centred, 132);
    QCOMPARE(omObject::alignmentOfType(3), centred);
    QCOMPARE(omObject::alignmentOfType(8), centred);
    QCOMPARE(omObject::alignmentOfType(2), right);
    QCOMPARE(omObject::alignmentOfType(5), left);
    // A type code that is not known falls back to left.
    QCOMPARE(omObject::alignmentOfType(-1), left);

    omCalcField calc(1, QStringLiteral("C"));
    // A calculated field aligns by its result type res: right by default, centred for 2.
    QCOMPARE(omObject::alignmentOfField(&calc, nullptr), right);
    calc.res = 2;
    QCOMPARE(omObject::alignmentOfField(&calc, nullptr), centred);
    omTimeField time(2, QStringLiteral("T"));
    QCOMPARE(omObject::alignmentOfField(&time, nullptr), centred);
    QCOMPARE(omObject::alignmentOfField(nullptr, nullptr), left);

    omObjLinkField link(3, QStringLiteral("L"));
    QCOMPARE(omObject::alignmentOfField(&link, nullptr), left);
    omObject linked(7, QStringLiteral("Target"), 3);
    // A target without fields gives the link nothing to follow, so it stays left.
    QCOMPARE(omObject::alignmentOfField(&link, &linked), left);
    linked.fields.append(omField::create(20, 1, QStringLiteral("Label")));
    linked.fields.append(omField::create(3, 2, QStringLiteral("Date")));
    // The link takes the centring of type 3; the type 20 entry in front of it does not decide.
    QCOMPARE(omObject::alignmentOfField(&link, &linked), centred);

    omObject chained(8, QStringLiteral("Chain"), 2);
    chained.fields.append(omField::create(10, 1, QStringLiteral("Link")));
    // Only one linked object can be passed in, so a target that shows a link itself is not
    // followed further and the result is left.
    QCOMPARE(omObject::alignmentOfField(&link, &chained), left);
}

void tst_values::splitConditionList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("conditions");

    QTest::newRow("two trimmed") << " [A]=1 , [B]>=2 " << QStringList({"[A]=1", "[B]>=2"});
    // One unknown operator voids the whole list, including the valid [A]=1 before it.
    QTest::newRow("unknown operator") << "[A]=1,[B]~2" << QStringList();
    QTest::newRow("*= is not listed") << "[A]*=\"x\"" << QStringList();
    QTest::newRow("repeated") << "[A]=1,[A]=1,[B]<3" << QStringList({"[A]=1", "[B]<3"});
    // Unlike an unknown operator, a missing bracket keeps the conditions already read.
    QTest::newRow("missing bracket stops") << "[A]=1,[B=2" << QStringList({"[A]=1"});
    QTest::newRow("no brackets") << "A=1" << QStringList();
    QTest::newRow("empty") << "" << QStringList();
    // The value ends at the comma, and the remaining y has no bracketed name to form a condition.
    QTest::newRow("last runs to the end") << "[A]!=x,y" << QStringList({"[A]!=x"});
}

void tst_values::splitConditionList()
{
    QFETCH(QString, text);
    QFETCH(QStringList, conditions);
    QCOMPARE(omObject::splitConditionList(text), conditions);
}

void tst_values::splitCondition_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("parts");

    QTest::newRow("simple") << "[Sum]>=10" << QStringList({"Sum", ">=", "10"});
    // Trying < before <= would split this into "<" and "=b".
    QTest::newRow("longest operator first") << "[A]<=b" << QStringList({"A", "<=", "b"});
    QTest::newRow("value in brackets") << "[A]=[B]" << QStringList({"A", "=", "B"});
    // An unknown operator still gives three parts: the operator is empty and the value keeps the
    // ~.
    QTest::newRow("no operator") << "[A]~1" << QStringList({"A", "", "~1"});
    // A malformed name gives an empty list, so callers must check the size before taking a part by
    // index.
    QTest::newRow("no closing bracket") << "[A=1" << QStringList();
    QTest::newRow("no opening bracket") << "A]=1" << QStringList();
}

void tst_values::splitCondition()
{
    QFETCH(QString, text);
    QFETCH(QStringList, parts);
    QCOMPARE(omObject::splitCondition(text), parts);
}

int runValueTests(int argc, char **argv)
{
    tst_values tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "tst_values.moc"
