/*
 * Holds the conversions that form readers and writers share: lists, DOM attributes, named heads
 * and the rewriting of one inner element. The functions keep no state. Failures show as an empty
 * text, a 0 or false, so a caller that must tell an absent attribute from an empty or zero one
 * asks hasAttr first.
 */
#include "omFormText.h"

#include "Str.h"
#include "omField.h"
#include "Util.h"
#include "omFormSource.h"

#include <QDomElement>
#include <QDomNamedNodeMap>

namespace omFormText {

QString bracketed(const QString &text)
{
    // Just the first character is tested: "Sum" becomes "[Sum]", while "[Sum" is returned
    // unchanged.
    if (text.isEmpty() || text.startsWith(QLatin1Char('[')))
        return text;
    return QLatin1Char('[') + text + QLatin1Char(']');
}

QString esc(const QString &value)
{
    return omField::escaped(value);
}

QList<int> parseIntList(const QString &text, bool unique)
{
    QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Parts are compared as text, before conversion: "1,1,01" keeps "1" and "01" and gives 1, 1.
    if (unique)
        parts.removeDuplicates();
    QList<int> list;
    for (const QString &part : qAsConst(parts)) {
        bool ok = false;
        const int v = part.toInt(&ok);
        // toInt returns 0 on failure as well, so only ok separates a real 0 from a bad part:
        // "3,x,0" gives 3, 0.
        if (ok)
            list.append(v);
    }
    return list;
}

QString joinIntList(const QList<int> &list)
{
    QStringList parts;
    parts.reserve(list.size());
    for (int v : list)
        parts.append(QString::number(v));
    return parts.join(Str::comma());
}

bool hasAttr(const QDomNode &node, const QString &name)
{
    return node.attributes().contains(name);
}

QString attr(const QDomNode &node, const QString &name)
{
    // An absent attribute yields a null node, whose value is the empty text.
    return node.attributes().namedItem(name).nodeValue();
}

int attrInt(const QDomNode &node, const QString &name)
{
    return attr(node, name).toInt();
}

int attrInt(const QDomNode &node, const QString &name, int missing)
{
    return hasAttr(node, name) ? attrInt(node, name) : missing;
}

QStringList splitConditionList(const QString &text)
{
    return Util::splitConditionList(text);
}

// When "n" is missing, id has already been overwritten by the time false is returned. An absent
// "pr" or "dec" leaves the caller's value alone.
bool readNamedHead(const omFormSource &s, int &id, QString &n, QString &pr, int &dec)
{
    if (!s.has("id"))
        return false;
    id = s.number("id");
    if (!s.has("n"))
        return false;
    n = s.text("n");
    s.take("pr", pr);
    s.take("dec", dec);
    return true;
}

QJsonObject namedHeadJson(int id, const QString &n, const QString &pr, int dec)
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("n", n);
    if (!pr.isEmpty())
        o.insert("pr", pr);
    if (dec != 0)
        o.insert("dec", dec);
    return o;
}

// The element stays open for the caller to add attributes and the end. Tag "c", id 3, name "A",
// empty pr and dec 2 give <c id="3" n="A" dec="2" with a trailing blank. The tag itself is not
// escaped.
QString namedHeadXml(const QString &tag, int id, const QString &n, const QString &pr, int dec)
{
    QString x = QStringLiteral("<%1 id=\"%2\" n=\"%3\" ").arg(tag, QString::number(id), esc(n));
    if (!pr.isEmpty())
        x += QStringLiteral("pr=\"%1\" ").arg(esc(pr));
    if (dec != 0)
        x += QStringLiteral("dec=\"%1\" ").arg(dec);
    return x;
}

} // namespace omFormText

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

// Only the first element's name and attributes are carried over; its content is parsed but not
// copied. With t 7 and innerT 2, <f t="2" it="9" n="A"/> becomes <f t="7" n="A" it="2"/>.
QString omFormText::wrapInnerXml(const QString &innerXml, int t, int innerT)
{
    QXmlStreamReader reader(innerXml);
    while (!reader.atEnd() && !reader.isStartElement())
        reader.readNext();
    if (!reader.isStartElement())
        return QString();
    const QString name = reader.name().toString();
    // Taken now because the reader offers attributes only while it stands on the start element.
    QXmlStreamAttributes attrs = reader.attributes();
    // The rest must be well-formed too (one element, nothing after it).
    while (!reader.atEnd())
        reader.readNext();
    if (reader.hasError())
        return QString();

    QString out;
    QXmlStreamWriter writer(&out);
    writer.writeEmptyElement(name);
    bool wroteT = false;
    for (const QXmlStreamAttribute &a : qAsConst(attrs)) {
        // An old "it" is dropped, since the new one is written at the end and a repeated attribute
        // would not be well-formed.
        const QString key = a.qualifiedName().toString();
        if (key == QLatin1String("it"))
            continue;
        if (key == QLatin1String("t")) {
            writer.writeAttribute(key, QString::number(t));
            wroteT = true;
        } else {
            writer.writeAttribute(key, a.value().toString());
        }
    }
    // An inner element without "t" still gets one, after its other attributes.
    if (!wroteT)
        writer.writeAttribute(QStringLiteral("t"), QString::number(t));
    writer.writeAttribute(QStringLiteral("it"), QString::number(innerT));
    writer.writeEndDocument();
    // One element and a line break, as a DOM writer with indentation 0 gives.
    while (out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    out += QLatin1Char('\n');
    return out;
}
