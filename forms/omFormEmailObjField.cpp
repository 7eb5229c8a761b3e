/*
 * Reads and writes the setting of an object-link field, adding `goto_` and the text `fini` to the
 * common values. JSON and XML share `read`; XML may then replace `fini` with a text built from
 * "fini_usr". `fini` counts only while `f` is set.
 */
#include "omFormEmailObjField.h"

#include "omFieldType.h"
#include "omFormSource.h"
#include "omFormText.h"

omFormEmailObjField::omFormEmailObjField(int id_) : omFormEmailField(Enums::FT_ObjLink)
{
    id = id_;
}

omFormEmailObjField::omFormEmailObjField(const omFormEmailObjField &other)
    : omFormEmailField(other), fini(other.fini), goto_(other.goto_)
{
}

void omFormEmailObjField::read(const omFormSource &s)
{
    l = s.has("l");
    s.take("f", f);
    s.take("goto", goto_);
    // `f` must be read first, because it decides whether "fini" is looked at.
    if (f != 0)
        s.take("fini", fini);
}

// The JSON reader looks at "fini_usr" too, to no effect.
void omFormEmailObjField::fromJson(const QJsonObject &o) { read(omFormSource(o)); }

void omFormEmailObjField::fromXml(const QDomNode &node)
{
    const omFormSource s(node);
    read(s);
    if (f == 0 || !s.has("fini_usr"))
        return;
    QString user = s.text("fini_usr");
    if (user.isEmpty())
        return;
    // Brackets are stripped only when the text starts with one: both "[Mail]" and "Mail" end up as
    // "[~User.Mail]".
    if (user.startsWith(QLatin1Char('['))) {
        user.remove(QLatin1Char('['));
        user.remove(QLatin1Char(']'));
    }
    fini = QStringLiteral("[~User.%1]").arg(user);
}

QJsonObject omFormEmailObjField::toJson() const
{
    QJsonObject o = jsonHead();
    if (goto_ != -1)
        o.insert("goto", goto_);
    if (f != 0) {
        o.insert("f", f);
        if (!fini.isEmpty())
            o.insert("fini", fini);
    }
    return o;
}

QString omFormEmailObjField::toXml() const
{
    QString x = QStringLiteral("<F id=\"%1\" t=\"%2\" ").arg(QString::number(id), QString::number(t));
    if (l)
        x += QStringLiteral("l=\"1\" ");
    if (goto_ != -1)
        x += QStringLiteral("goto=\"%1\" ").arg(goto_);
    if (f != 0) {
        x += QStringLiteral("f=\"%1\" ").arg(f);
        // `fini` is free text, so it is escaped before it goes inside the quotes.
        if (!fini.isEmpty())
            x += QStringLiteral("fini=\"%1\" ").arg(omFormText::esc(fini));
    }
    return x + QStringLiteral("/>");
}
