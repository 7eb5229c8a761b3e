/*
 * Keeps one binding of a balance form and converts it to and from JSON and XML. Both readers share
 * readBinding() for the single values and differ in the further pairs: JSON has an array of
 * objects, XML one attribute text. When they return false, the balance form's reader deletes the
 * binding.
 */
#include "omFormBalObj.h"

#include "omField.h"
#include "omFormSource.h"
#include "omFormText.h"

#include <QJsonArray>
#include <QStringList>

omFormBalObj::omFormBalObj(const omFormBalObj &other)
    : QObject(), oid(other.oid), lfid(other.lfid), ofid_d(other.ofid_d), ofid_i(other.ofid_i),
      ofid_e(other.ofid_e), ofid_ex(other.ofid_ex)
{
}

QJsonObject omFormBalObj::toJson() const
{
    QJsonObject o;
    o.insert("oid", oid);
    o.insert("lfid", lfid);
    o.insert("ofid_d", ofid_d);
    o.insert("ofid_i", ofid_i);
    o.insert("ofid_e", ofid_e);
    QJsonArray ex;
    for (auto it = ofid_ex.cbegin(); it != ofid_ex.cend(); ++it) {
        QJsonObject pair;
        pair.insert("fid", it.key());
        pair.insert("oid", it.value());
        ex.append(pair);
    }
    o.insert("ofid_ex", ex);
    return o;
}

static bool readBinding(omFormBalObj &b, const omFormSource &s)
{
    // oid is stored before lfid is checked, so a failed read can leave the object half filled; it
    // should then be discarded.
    if (!s.has("oid"))
        return false;
    b.oid = s.number("oid");
    if (!s.has("lfid"))
        return false;
    b.lfid = s.number("lfid");
    s.take("ofid_d", b.ofid_d);
    s.take("ofid_i", b.ofid_i);
    s.take("ofid_e", b.ofid_e);
    return true;
}

bool omFormBalObj::fromJson(const QJsonObject &o)
{
    if (!readBinding(*this, omFormSource(o)))
        return false;
    const QJsonArray ex = o.value("ofid_ex").toArray();
    for (const QJsonValue &v : ex) {
        const QJsonObject pair = v.toObject();
        if (!omFormText::has(pair, "fid"))
            continue;
        // A repeated fid replaces the earlier pair, so the last one counts.
        ofid_ex.insert(omField::jsonInt(pair.value("fid")), omField::jsonInt(pair.value("oid")));
    }
    return true;
}

bool omFormBalObj::fromXml(const QDomNode &node)
{
    const omFormSource s(node);
    if (!readBinding(*this, s))
        return false;
    if (s.has("ofid_ex")) {
        const QStringList parts = s.text("ofid_ex").split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            // From "3:7;4:9" come the parts "3:7" and "4:9", giving 3 -> 7 and 4 -> 9. A part such
            // as "3:" yields a single piece and is ignored.
            const QStringList pair = part.split(QLatin1Char(':'), Qt::SkipEmptyParts);
            if (pair.size() == 2)
                ofid_ex.insert(pair.at(0).toInt(), pair.at(1).toInt());
        }
    }
    return true;
}

QString omFormBalObj::toXml() const
{
    QStringList pairs;
    // QMap iterates by ascending key, so the text does not depend on the order in which pairs were
    // added.
    for (auto it = ofid_ex.cbegin(); it != ofid_ex.cend(); ++it)
        pairs.append(QStringLiteral("%1:%2").arg(QString::number(it.key()), QString::number(it.value())));
    return QStringLiteral("<BO oid=\"%1\" lfid=\"%2\" ").arg(QString::number(oid), QString::number(lfid))
        + QStringLiteral("ofid_d=\"%1\" ofid_i=\"%2\" ofid_e=\"%3\" ")
              .arg(QString::number(ofid_d), QString::number(ofid_i), QString::number(ofid_e))
        + QStringLiteral("ofid_ex=\"%1\" ").arg(pairs.join(QLatin1Char(';'))) + QStringLiteral("/>");
}
