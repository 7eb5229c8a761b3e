#pragma once

#include "omField.h"

#include <QDomDocument>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTest>

#include <memory>

namespace ModelTest {

inline QJsonObject json(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (!doc.isObject())
        qWarning("bad JSON in test: %s: %s", qPrintable(error.errorString()), qPrintable(text));
    return doc.object();
}

inline QString text(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A JSON object with the keys of `extra` added to (or replacing) those of `base`.
inline QJsonObject merged(QJsonObject base, const QJsonObject &extra)
{
    for (auto it = extra.begin(); it != extra.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

// A field of kind t read as the object reader reads an item, but without the
// object's choice of kind (so a String of sub-kind 2 stays a String).
inline std::unique_ptr<omField> readJson(int t, const QJsonObject &item)
{
    std::unique_ptr<omField> field(omField::create(t, omField::jsonInt(item.value(QLatin1String("id"))),
                                                   omField::jsonText(item.value(QLatin1String("n")))));
    if (field) {
        field->readCommonJson(item);
        field->fromJson(item);
    }
    return field;
}

inline QDomElement element(QDomDocument &doc, const QString &xml)
{
    QString message;
    if (!doc.setContent(xml, &message))
        qWarning("bad XML in test: %s: %s", qPrintable(message), qPrintable(xml));
    return doc.documentElement();
}

inline std::unique_ptr<omField> readXml(const QString &xml)
{
    QDomDocument doc;
    const QDomElement e = element(doc, xml);
    std::unique_ptr<omField> field(omField::create(omField::xmlInt(e, QStringLiteral("t")),
                                                   omField::xmlInt(e, QStringLiteral("id")),
                                                   e.attribute(QStringLiteral("n"))));
    if (field) {
        field->tab = e.hasAttribute(QStringLiteral("tab")) ? omField::xmlInt(e, QStringLiteral("tab")) : 0;
        field->readCommonXml(e);
        field->fromXml(e);
    }
    return field;
}

} // namespace ModelTest
