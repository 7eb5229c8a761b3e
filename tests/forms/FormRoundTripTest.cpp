#include "FormTests.h"

#include "omForm.h"

#include <QFile>
#include <QJsonArray>
#include <memory>

// Every form of the fixture, written and read back through both texts.
class FormRoundTripTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrips_data();
    void roundTrips();
};

void FormRoundTripTest::roundTrips_data()
{
    QTest::addColumn<QJsonObject>("item");
    // Two forms hold what the JSON text cannot carry back: a field-link
    // setting without inner setting (written as {}, which a reader skips)
    // and a balance setting with f 0 (not written, read back as 1).
    QTest::addColumn<bool>("lossless");
    QFile file(QStringLiteral(KIVO_SOURCE_DIR "/tests/data/structure.json"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray vf = QJsonDocument::fromJson(file.readAll()).object().value("VF").toArray();
    for (const QJsonValue &v : vf) {
        const QJsonObject item = v.toObject();
        if (std::unique_ptr<omForm>(omForm::fromStructureItem(item)))
            QTest::newRow(qPrintable(item.value("n").toString()))
                << item << (item.value("id").toInt() != 1 && item.value("id").toInt() != 3);
    }
}

void FormRoundTripTest::roundTrips()
{
    QFETCH(QJsonObject, item);
    QFETCH(bool, lossless);
    std::unique_ptr<omForm> form(omForm::fromStructureItem(item));
    const QJsonObject json = form->toJson();
    QCOMPARE(form->toJson(), json); // writing changes nothing

    std::unique_ptr<omForm> again(omForm::fromStructureItem(json));
    QVERIFY(again);
    const QJsonObject second = again->toJson();
    if (lossless)
        QCOMPARE(second, json);
    std::unique_ptr<omForm> third(omForm::fromStructureItem(second));
    QCOMPARE(third->toJson(), second);

    const QString xml = form->toXml();
    if (form->t == Enums::FM_EmailNotify) {
        QVERIFY(xml.isEmpty());
        return;
    }
    const QDomElement element = elementOf(xml);
    QVERIFY2(!element.isNull(), qPrintable(xml));
    std::unique_ptr<omForm> fromXml(omForm::fromXmlElement(element));
    QVERIFY(fromXml);
    std::unique_ptr<omForm> fromXml2(omForm::fromXmlElement(elementOf(fromXml->toXml())));
    QCOMPARE(fromXml2->toXml(), fromXml->toXml());
    if (lossless)
        QCOMPARE(fromXml->toXml(), xml);
    // Kinds whose element carries everything give the same JSON back.
    if (lossless && (form->t == Enums::FM_Res || form->t == Enums::FM_Bal || form->t == Enums::FM_SMS))
        QCOMPARE(fromXml->toJson(), json);
}

FORMS_TEST(FormRoundTripTest)
#include "FormRoundTripTest.moc"
