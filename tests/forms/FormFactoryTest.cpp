#include "FormTests.h"

#include "Util.h"
#include "omForm.h"
#include "omFormChild.h"
#include "omFormLinkField.h"
#include "omFormHtml.h"
#include "omFormLink.h"
#include "omFormSMS.h"

#include <QFile>
#include <QJsonArray>
#include <memory>

// The factory, the "VF" loader and the two forms without parts (HTML, SMS).
class FormFactoryTest : public QObject
{
    Q_OBJECT

private slots:
    void createByKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("made");
        QTest::newRow("0") << 0 << false;
        QTest::newRow("-1") << -1 << false;
        QTest::newRow("7") << 7 << false;
        for (int kind = 1; kind <= 6; ++kind)
            QTest::newRow(qPrintable(QString::number(kind))) << kind << true;
    }
    void createByKind()
    {
        QFETCH(int, kind);
        QFETCH(bool, made);
        std::unique_ptr<omForm> form(omForm::create(kind, -1, QStringLiteral("F"), 12));
        QCOMPARE(bool(form), made);
        if (!form)
            return;
        QCOMPARE(form->t, kind);
        QCOMPARE(form->id, 1); // -1 becomes 1
        QCOMPARE(form->oid, kind == 4 ? -1 : 12);
        QVERIFY(!form->parent());
    }

    void defaultsAndNames()
    {
        omForm plain;
        QCOMPARE(plain.t, -1);
        QCOMPARE(plain.id, 1);
        QCOMPARE(plain.oid, -1);
        QVERIFY(!plain.hrc);
        QVERIFY(plain.lp);
        QVERIFY(plain.toJson().isEmpty());
        QVERIFY(plain.toXml().isEmpty());

        omFormLink form(3, QStringLiteral("Orders"), 2);
        QCOMPARE(form.fullName(), QStringLiteral("Orders"));
        form.pr = QStringLiteral("A-");
        QCOMPARE(form.fullName(), QStringLiteral("A-Orders"));
        QCOMPARE(form.folderName(), QStringLiteral("A-Orders"));
        form.pr = QStringLiteral("../");
        QVERIFY(form.folderName().isEmpty());
    }

    // The fixture's "VF": skipped elements leave no gap, order is kept.
    void loadsFixtureList()
    {
        QFile file(QStringLiteral(KIVO_SOURCE_DIR "/tests/data/structure.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonArray vf = QJsonDocument::fromJson(file.readAll()).object().value("VF").toArray();
        const QList<omForm *> forms = omForm::readFormList(vf);
        QList<int> ids, kinds;
        for (const omForm *form : forms) {
            ids << form->id;
            kinds << form->t;
        }
        QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6, 7, 11}));
        QCOMPARE(kinds, (QList<int>{1, 2, 3, 4, 5, 6, 6, 5}));
        QCOMPARE(forms.at(3)->oid, -1);  // HTML form given oid 7
        QCOMPARE(forms.at(7)->oid, -1);  // no "oid" key
        qDeleteAll(forms);
    }

    void loaderSkips_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("no name") << R"({"t":2,"id":5})";
        QTest::newRow("empty name") << R"({"t":2,"id":5,"n":""})";
        QTest::newRow("kind 9") << R"({"t":9,"id":5,"n":"X"})";
        QTest::newRow("no kind") << R"({"id":5,"n":"X"})";
        QTest::newRow("id -1") << R"({"t":1,"id":-1,"n":"X"})";
        QTest::newRow("not an object") << R"([1])";
    }
    void loaderSkips()
    {
        QFETCH(QString, item);
        const QJsonArray vf = QJsonDocument::fromJson("[" + item.toUtf8() + R"(,{"t":5,"id":2,"n":"S"}])").array();
        const QList<omForm *> forms = omForm::readFormList(vf);
        QCOMPARE(forms.size(), 1);
        QCOMPARE(forms.first()->id, 2);
        qDeleteAll(forms);
    }

    void htmlForm()
    {
        std::unique_ptr<omForm> form(omForm::create(4, 2, QStringLiteral("Page"), 9));
        QCOMPARE(form->toXml(), QStringLiteral(R"(<FR t="4" id="2" n="Page" ></FR>)"));
        QVERIFY(!form->toJson().contains("oid"));
        QVERIFY(!form->toJson().contains("src"));

        auto *html = static_cast<omFormHtml *>(form.get());
        html->src = QStringLiteral("<p>Привет & \"всем\"</p>");
        html->v = 5;
        const QString xml = html->toXml();
        omFormHtml back(2, QStringLiteral("Page"));
        back.fromXml(elementOf(xml));
        QCOMPARE(back.src, html->src);
        QCOMPARE(back.v, 1); // v does not travel in the element

        // A plain page text that looks like Base64 is decoded on reading.
        omFormHtml plain;
        plain.fromXml(elementOf(QStringLiteral(R"(<FR t="4" id="1" n="P" src="abcd" ></FR>)")));
        QCOMPARE(plain.src, Util::fromBase64(QStringLiteral("abcd")));
    }

    void smsForm()
    {
        omFormSMS fresh(5, QStringLiteral("S"), 3);
        QCOMPARE(compact(fresh.toJson()), QStringLiteral(R"({"id":5,"n":"S","oid":3,"t":5})"));
        QCOMPARE(fresh.toXml(), QStringLiteral(R"(<FR t="5" id="5" n="S" oid="3" ></FR>)"));

        fresh.rpfid = 3; // counts only with roid
        QVERIFY(!fresh.toJson().contains("rpfid"));
        QVERIFY(!fresh.toXml().contains("rpfid"));

        omFormSMS read;
        read.fromJson(jsonOf(R"({"rpfid":4,"rgfid":5,"textFid":7})"));
        QCOMPARE(read.rpfid, -1);
        QCOMPARE(read.textFid, 7);

        omFormSMS zero;
        zero.fromJson(jsonOf(R"({"roid":0,"rpfid":2})"));
        QCOMPARE(zero.roid, 0);
        QCOMPARE(zero.toJson().value("roid").toInt(-1), 0);
        omFormSMS fromXml;
        fromXml.fromXml(elementOf(zero.toXml()));
        QCOMPARE(fromXml.roid, 0);
        QCOMPARE(fromXml.rpfid, 2);
    }

    // Shallow copies share parts without owning them; the source releases.
    void copiesDoNotOwn()
    {
        auto *form = static_cast<omFormLink *>(omForm::create(1, 1, QStringLiteral("L"), 2));
        form->fromJson(jsonOf(R"({"FF":[{"id":1,"t":1}],"CC":[{"n":"c"}]})"));
        QVERIFY(form->ownsParts());
        {
            omFormLink copy(*form);
            QVERIFY(!copy.ownsParts());
            QCOMPARE(copy.fields, form->fields);
            omFormLink assigned;
            assigned.fromJson(jsonOf(R"({"FF":[{"id":2,"t":1}]})"));
            assigned = *form; // releases its own field first
            QCOMPARE(assigned.children, form->children);
        }
        QCOMPARE(form->fields.first()->id, 1);
        delete form;
    }
};

FORMS_TEST(FormFactoryTest)
#include "FormFactoryTest.moc"
