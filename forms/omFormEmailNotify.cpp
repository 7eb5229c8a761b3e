/*
 * Holds the settings of an e-mail notification form and moves them between members and JSON.
 * `fromJson` reads the common part, then the plain values, then one setting per usable entry of
 * "FF", made by omFormEmailField::create; `toJson` writes the parts in the same order. Copying and
 * assigning hand over the setting pointers, not new settings, so `m_ownsParts` decides whether
 * this form deletes them. A field number of -1 means not set and is left out of the JSON.
 */
#include "omFormEmailNotify.h"

#include "omField.h"
#include "omFormEmailField.h"
#include "omFormSink.h"
#include "omFormSource.h"
#include "omFormText.h"

#include <QJsonArray>
#include <memory>

using namespace omFormText;

omFormEmailNotify::omFormEmailNotify()
{
    t = Enums::FM_EmailNotify;
}

omFormEmailNotify::omFormEmailNotify(int id_, const QString &n_, int oid_) : omForm(id_, n_, oid_)
{
    t = Enums::FM_EmailNotify;
}

omFormEmailNotify::omFormEmailNotify(const omFormEmailNotify &other) : omForm(other)
{
    copyValues(other);
    fields = other.fields;
}

omFormEmailNotify &omFormEmailNotify::operator=(const omFormEmailNotify &other)
{
    if (this != &other) {
        // This needs the old list, so it runs before `fields` is overwritten; its result goes into
        // `m_ownsParts` after the base assignment, so that it is the value that stands.
        const bool kept = dropUnshared(fields, other.fields);
        omForm::operator=(other);
        copyValues(other);
        fields = other.fields;
        m_ownsParts = kept;
    }
    return *this;
}

omFormEmailNotify::~omFormEmailNotify()
{
    releaseParts();
}

void omFormEmailNotify::releaseParts()
{
    // Without ownership the settings are left alone and only the pointers are dropped.
    if (m_ownsParts)
        qDeleteAll(fields);
    fields.clear();
}

void omFormEmailNotify::copyValues(const omFormEmailNotify &o)
{
    btn = o.btn;
    tabs = o.tabs;
    etabs = o.etabs;
    emailServer = o.emailServer;
    recipientFid = o.recipientFid;
    emailFid = o.emailFid;
    subjectFid = o.subjectFid;
    bodyFid = o.bodyFid;
    doneFid = o.doneFid;
    doneValue = o.doneValue;
    conditionFid = o.conditionFid;
    dateFid = o.dateFid;
    timeFid = o.timeFid;
    resultFid = o.resultFid;
    doneResultValue = o.doneResultValue;
}

bool omFormEmailNotify::isValid() const
{
    // The subject, done, condition and result fields may be missing; only the values tested here
    // are required.
    return !emailServer.isEmpty() && recipientFid != -1 && emailFid != -1 && bodyFid != -1
        && dateFid != -1 && timeFid != -1;
}

// The first match wins. The setting stays in the form's list, so the caller must not delete it.
omFormEmailField *omFormEmailNotify::fieldById(int fid) const
{
    for (omFormEmailField *field : fields) {
        if (field->id == fid)
            return field;
    }
    return nullptr;
}

void omFormEmailNotify::fromJson(const QJsonObject &o)
{
    readCommonJson(o, true, false);
    const omFormSource s(o);
    // The three lists are added to, while the values below are overwritten.
    if (s.has("btn"))
        btn += parseIntList(s.text("btn"), false);
    if (s.has("etabs"))
        etabs += parseIntList(s.text("etabs"), true);
    if (s.has("tabs"))
        tabs += parseIntList(s.text("tabs"), true);
    s.take("emailServer", emailServer);
    s.take("recipientFid", recipientFid);
    s.take("emailFid", emailFid);
    s.take("subjectFid", subjectFid);
    s.take("bodyFid", bodyFid);
    s.take("doneFid", doneFid);
    s.take("doneValue", doneValue);
    s.take("conditionFid", conditionFid);
    s.take("dateFid", dateFid);
    s.take("timeFid", timeFid);
    s.take("resultFid", resultFid);
    s.take("doneResultValue", doneResultValue);
    const QJsonArray ff = o.value("FF").toArray();
    for (const QJsonValue &v : ff) {
        const QJsonObject e = v.toObject();
        const int fid = has(e, "id") ? omField::jsonInt(e.value("id")) : -1;
        const int ft = has(e, "t") ? omField::jsonInt(e.value("t")) : -1;
        // An entry without id or type is skipped, and so is one of a kind that `create` does not
        // know.
        if (fid == -1 || ft == -1)
            continue;
        if (omFormEmailField *field = omFormEmailField::create(ft, fid)) {
            field->fromJson(e);
            fields.append(field);
        }
    }
}

QJsonObject omFormEmailNotify::toJson() const
{
    omFormSink s(false);
    writeCommonJson(s.json(), true, true, false);
    s.text("btn", joinIntList(btn));
    s.text("etabs", joinIntList(etabs));
    s.text("tabs", joinIntList(tabs));
    if (!emailServer.isEmpty())
        s.text("emailServer", emailServer);
    // The sink is captured by reference, so the helper writes into `s` itself and the keys keep
    // their place between the texts.
    const auto fid = [&s](const char *key, int value) {
        if (value != -1)
            s.number(key, value);
    };
    fid("recipientFid", recipientFid);
    fid("emailFid", emailFid);
    fid("subjectFid", subjectFid);
    fid("bodyFid", bodyFid);
    fid("doneFid", doneFid);
    if (!doneValue.isEmpty())
        s.text("doneValue", doneValue);
    fid("conditionFid", conditionFid);
    fid("dateFid", dateFid);
    fid("timeFid", timeFid);
    fid("resultFid", resultFid);
    if (!doneResultValue.isEmpty())
        s.text("doneResultValue", doneResultValue);
    QJsonArray ff;
    for (int i = 0; i < fields.size(); ++i) {
        QJsonObject e = fields.at(i)->toJson();
        // The first setting always carries "l"; the form itself stays as read.
        if (i == 0 && !e.isEmpty())
            e.insert("l", 1);
        ff.append(e);
    }
    s.json().insert("FF", ff);
    return s.json();
}
