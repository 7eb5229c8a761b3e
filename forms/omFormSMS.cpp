/*
 * Loads and saves a form that holds ids only. Each conversion handles the common form part through
 * omForm and the ids through readValues or writeValues, so JSON and the XML-like text share one
 * set of keys. A new id member has to be added to copyValues, readValues and writeValues alike.
 */
#include "omFormSMS.h"

#include "omFormSink.h"
#include "omFormSource.h"

omFormSMS::omFormSMS()
{
    t = Enums::FM_SMS;
}

omFormSMS::omFormSMS(int id_, const QString &n_, int oid_) : omForm(id_, n_, oid_)
{
    t = Enums::FM_SMS;
}

omFormSMS::omFormSMS(const omFormSMS &other) : omForm(other)
{
    copyValues(other);
}

omFormSMS &omFormSMS::operator=(const omFormSMS &other)
{
    omForm::operator=(other);
    copyValues(other);
    return *this;
}

void omFormSMS::copyValues(const omFormSMS &o)
{
    ttf = o.ttf;
    roid = o.roid;
    rpfid = o.rpfid;
    rgfid = o.rgfid;
    textFid = o.textFid;
    dateFid = o.dateFid;
    timeFid = o.timeFid;
    resFid = o.resFid;
}

// Absent keys keep the member's current value, so reading into a used object can leave earlier ids
// in place.
void omFormSMS::readValues(const omFormSource &s)
{
    s.take("ttf", ttf);
    // Without "roid" the two dependent ids are not read, even when their keys are present.
    if (s.has("roid")) {
        roid = s.number("roid");
        s.take("rpfid", rpfid);
        s.take("rgfid", rgfid);
    }
    s.take("textFid", textFid);
    s.take("dateFid", dateFid);
    s.take("timeFid", timeFid);
    s.take("resFid", resFid);
}

void omFormSMS::writeValues(omFormSink &s) const
{
    if (ttf != -1)
        s.number("ttf", ttf);
    // With roid 7, rpfid 3 and rgfid -1 the text gets roid="7" rpfid="3" and no rgfid.
    if (roid != -1) {
        s.number("roid", roid);
        if (rpfid != -1)
            s.number("rpfid", rpfid);
        if (rgfid != -1)
            s.number("rgfid", rgfid);
    }
    if (textFid != -1)
        s.number("textFid", textFid);
    if (dateFid != -1)
        s.number("dateFid", dateFid);
    if (timeFid != -1)
        s.number("timeFid", timeFid);
    if (resFid != -1)
        s.number("resFid", resFid);
}

void omFormSMS::fromJson(const QJsonObject &o)
{
    readCommonJson(o, false, false);
    readValues(omFormSource(o));
}

void omFormSMS::fromXml(const QDomNode &node)
{
    readCommonXml(node, false, false);
    readValues(omFormSource(node));
}

QJsonObject omFormSMS::toJson() const
{
    omFormSink s(false);
    writeCommonJson(s.json(), true, false, false);
    writeValues(s);
    return s.json();
}

QString omFormSMS::toXml() const
{
    omFormSink s(true);
    writeValues(s);
    // The attribute pieces belong inside the still open start tag, so its ">" comes only after
    // them.
    return xmlHead() + commonXmlTail(false) + s.xml() + QStringLiteral("></FR>");
}
