#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtTest>

#include <functional>

// The test classes of this program register themselves; main runs them all.
int registerFormTest(std::function<QObject *()> make);
#define FORMS_TEST(Class) \
    static const int Class##_registered = registerFormTest([] { return static_cast<QObject *>(new Class); });

inline QJsonObject jsonOf(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

inline QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The root element of an element text; a null element when it does not parse.
inline QDomElement elementOf(const QString &text)
{
    QDomDocument doc;
    if (!doc.setContent(text))
        return QDomElement();
    return doc.documentElement();
}
