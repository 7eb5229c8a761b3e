/*
 * Checks how forms are made from a kind number, loaded from a JSON array, written and read back,
 * and copied. Forms returned by omForm::create and omForm::readFormList are released by the test
 * itself, through unique_ptr, delete or qDeleteAll. The copy tests depend on order: a copy only
 * borrows the parts of its source, so shared parts are compared while the source is alive. The
 * assignment tests take a JSON snapshot or compare two objects to show that nothing was lost.
 */
#include "FormTests.h"

#include "Util.h"
#include "omForm.h"
#include "omFormChild.h"
#include "omFormLinkField.h"
#include "omFormHtml.h"
#include "omFormLink.h"
#include "omFormSMS.h"
#include "omFormBal.h"
#include "omFormEmailNotify.h"
#include "omFormLinkFLinkField.h"
#include "omFormRes.h"
#include "omFormResFLinkField.h"
#include "omFormResField.h"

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
        // The text behind qPrintable lives only until the end of the statement, which is enough
        // because newRow copies the row name.
        for (int kind = 1; kind <= 6; ++kind)
            QTest::newRow(qPrintable(QString::number(kind))) << kind << true;
    }
    void createByKind()
    {
        QFETCH(int, kind);
        QFETCH(bool, made);
        std::unique_ptr<omForm> form(omForm::create(kind, -1, QStringLiteral("F"), 12));
        // The explicit bool is needed because QCOMPARE wants both sides of one type and unique_ptr
        // does not convert by itself.
        QCOMPARE(bool(form), made);
        // The rows with kinds 0, -1 and 7 end here, as there is no form to look into.
        if (!form)
            return;
        QCOMPARE(form->t, kind);
        QCOMPARE(form->id, 1); // -1 becomes 1
        // Kind 4, the HTML form, ignores the oid it is given and keeps -1.
        QCOMPARE(form->oid, kind == 4 ? -1 : 12);
        // Without a QObject parent the unique_ptr is the sole owner, so the form is not deleted
        // twice.
        QVERIFY(!form->parent());
    }

    void defaultsAndNames()
    {
        // The base class has no kind of its own and writes empty JSON and XML; the derived forms
        // supply the content.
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
        // The prefix goes straight in front of the name, so this one would give "../Orders". The
        // folder name comes back empty instead of leading out of its directory, so callers must
        // expect an empty result.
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
        // The jump from 7 to 11 and the two forms of kind 6 show that neither ids nor kinds have
        // to be consecutive or unique by kind.
        QCOMPARE(ids, (QList<int>{1, 2, 3, 4, 5, 6, 7, 11}));
        QCOMPARE(kinds, (QList<int>{1, 2, 3, 4, 5, 6, 6, 5}));
        QCOMPARE(forms.at(3)->oid, -1);  // HTML form given oid 7
        QCOMPARE(forms.at(7)->oid, -1);  // no "oid" key
        // The list holds plain pointers, so clearing it would not free the forms.
        qDeleteAll(forms);
    }

    void loaderSkips_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("no name") << R"({"t":2,"id":5})";
        QTest::newRow("empty name") << R"({"t":2,"id":5,"n":""})";
        QTest::newRow("kind 9") << R"({"t":9,"id":5,"n":"X"})";
        QTest::newRow("no kind") << R"({"id":5,"n":"X"})";
        // The loader rejects id -1, whereas create called directly turns it into 1.
        QTest::newRow("id -1") << R"({"t":1,"id":-1,"n":"X"})";
        QTest::newRow("not an object") << R"([1])";
    }
    void loaderSkips()
    {
        QFETCH(QString, item);
        // The faulty item comes first and a good SMS form second, so finding just id 2 shows that
        // the loader skips the item and carries on rather than stopping.
        const QJsonArray vf = QJsonDocument::fromJson("[" + item.toUtf8() + R"(,{"t":5,"id":2,"n":"S"}])").array();
        const QList<omForm *> forms = omForm::readFormList(vf);
        QCOMPARE(forms.size(), 1);
        QCOMPARE(forms.first()->id, 2);
        qDeleteAll(forms);
    }

    void htmlForm()
    {
        std::unique_ptr<omForm> form(omForm::create(4, 2, QStringLiteral("Page"), 9));
        // An empty src is left out, and so is oid, which this kind does not use.
        QCOMPARE(form->toXml(), QStringLiteral(R"(<FR t="4" id="2" n="Page" ></FR>)"));
        QVERIFY(!form->toJson().contains("oid"));
        QVERIFY(!form->toJson().contains("src"));

        auto *html = static_cast<omFormHtml *>(form.get());
        // Cyrillic letters, an ampersand, tags and quotes would all be at risk in an attribute, so
        // an equal src after the round trip shows that the encoding holds.
        html->src = QStringLiteral("<p>Привет & \"всем\"</p>");
        html->v = 5;
        const QString xml = html->toXml();
        omFormHtml back(2, QStringLiteral("Page"));
        back.fromXml(elementOf(xml));
        QCOMPARE(back.src, html->src);
        QCOMPARE(back.v, 1); // v does not travel in the element

        // A plain page text that looks like Base64 is decoded on reading.
        omFormHtml plain;
        // Four characters of the Base64 alphabet form a valid block, so the reader cannot tell
        // this text from an encoded page.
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
        // Without roid the rpfid value is ignored and stays -1, yet textFid is still read because
        // it does not depend on roid.
        read.fromJson(jsonOf(R"({"rpfid":4,"rgfid":5,"textFid":7})"));
        QCOMPARE(read.rpfid, -1);
        QCOMPARE(read.textFid, 7);

        omFormSMS zero;
        // A roid of 0 is a real value, distinct from the missing one, so rpfid 2 is kept and both
        // survive the way through XML.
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
            // The inner block destroys both copies before the form is used again. If either of
            // them owned the parts, the read of the first field after the block would touch freed
            // memory.
            omFormLink copy(*form);
            QVERIFY(!copy.ownsParts());
            QCOMPARE(copy.fields, form->fields);
            omFormLink assigned;
            // This gives the target a field of its own, so the assignment has something to release
            // before it takes over the shared parts.
            assigned.fromJson(jsonOf(R"({"FF":[{"id":2,"t":1}]})"));
            assigned = *form; // releases its own field first
            QCOMPARE(assigned.children, form->children);
        }
        QCOMPARE(form->fields.first()->id, 1);
        delete form;
    }

    // A form that takes its parts back from a copy of itself keeps them
    // whole and owned (no part freed before it is read, none leaked).
    void assignmentFromOwnCopy_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("json");
        QTest::newRow("link") << 1 << R"({"FF":[{"id":1,"t":1},{"id":2,"t":26,"it":8,"f":1}],"CC":[{"n":"c","c_oid":4}]})";
        QTest::newRow("result") << 2 << R"({"FF":[{"id":1,"t":1}],"RF":{"nrfid":2,"rt":2,"RL":[{"id":1,"n":"A","CA":[{"oid":1,"lfid":2,"sfid":3}]}]},"PC":[{"id":1,"n":"B","fla":"[A]*2"}]})";
        // FF needs its nid here, or the form would stay without bindings and settings and the row
        // would prove little.
        QTest::newRow("balance") << 3 << R"({"FF":{"nid":2,"FL":[{"id":1,"t":2}]},"BOO":[{"oid":1,"lfid":1}],"FIF":[{"id":1,"t":1}]})";
        QTest::newRow("e-mail") << 6 << R"({"recipientFid":0,"FF":[{"id":1,"t":1},{"id":4,"t":10,"f":2}]})";
    }

    void assignmentFromOwnCopy()
    {
        QFETCH(int, kind);
        QFETCH(QString, json);
        std::unique_ptr<omForm> form(omForm::create(kind, 1, QStringLiteral("F"), 2));
        QVERIFY(form);
        form->fromJson(jsonOf(json.toUtf8().constData()));
        // Taken before the assignment, because afterwards the form itself is the only other holder
        // of these values.
        const QJsonObject before = form->toJson();
        // Each case casts to the real class first: assigning through omForm references would pick
        // the base operator and leave the parts of the derived form out of the test.
        switch (kind) {
        case 1: {
            auto &link = static_cast<omFormLink &>(*form);
            // The copy holds the same part pointers as link. In the assignment back, releasing the
            // parts of link before looking at the source would free exactly what is about to be
            // taken.
            omFormLink shared(link);
            link = shared;
            break;
        }
        case 2: {
            auto &res = static_cast<omFormRes &>(*form);
            omFormRes shared(res);
            res = shared;
            break;
        }
        case 3: {
            auto &bal = static_cast<omFormBal &>(*form);
            omFormBal shared(bal);
            bal = shared;
            break;
        }
        // Handles kind 6, the one row left after the cases above.
        default: {
            auto &mail = static_cast<omFormEmailNotify &>(*form);
            omFormEmailNotify shared(mail);
            mail = shared;
            break;
        }
        }
        // Ownership must remain with the form although the source of the assignment did not own
        // the parts; otherwise nobody would free them.
        QVERIFY(form->ownsParts());
        QCOMPARE(form->toJson(), before);
    }

    // Assigning one field-link setting to another gives it its own inner setting.
    void fieldLinkSettingAssignment()
    {
        omFormLinkFLinkField a(1);
        a.setInner(omFormLinkField::create(Enums::FT_Number, 1));
        a.inner->f = 2;
        omFormLinkFLinkField b(2);
        // b starts with an inner setting of another type and id, so equal JSON after the
        // assignment means that it was replaced and not merely kept.
        b.setInner(omFormLinkField::create(Enums::FT_String, 2));
        b = a;
        // Different pointers matter because two settings sharing one inner object could not both
        // release it.
        QVERIFY(b.inner && b.inner != a.inner);
        QCOMPARE(b.toJson(), a.toJson());
        omFormResFLinkField c(1);
        c.setInner(omFormResField::create(Enums::FT_Date, 1));
        // d has no inner setting yet, so this covers assignment into an empty target.
        omFormResFLinkField d(2);
        d = c;
        QVERIFY(d.inner && d.inner != c.inner);
        // Self-assignment, where deleting the old inner setting before copying it would lose the
        // data; the cast avoids the warning some compilers give for a plain d = d.
        d = static_cast<const omFormResFLinkField &>(d);
        QCOMPARE(d.toJson(), c.toJson());
    }
};

FORMS_TEST(FormFactoryTest)
#include "FormFactoryTest.moc"
