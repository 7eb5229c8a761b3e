/*
 * Turns a stored field value into display text by switching on the field's type. Plain types are
 * formatted at once by number() or date(), while link types look up the field they point to and
 * call text() again with that field and a depth one higher. No record is read on the way: the
 * value passed in is the one that gets formatted, and the manager only supplies object
 * definitions. A value that cannot be resolved is mostly returned as it is.
 */
#include "DisplayValue.h"

#include "DBManager.h"
#include "omCalcField.h"
#include "omFieldLinkField.h"
#include "omNumberField.h"
#include "omObjLinkField.h"
#include "omObject.h"
#include "usefulFunctions.h"

#include <QDate>
#include <QLocale>
#include <QTime>

namespace {

// Links of links are followed this deep at most: a structure whose main
// fields link in a circle must not recurse for ever.
constexpr int maxLinkDepth = 8;

QString dateFormat()
{
    const usefulFunctions *uf = usefulFunctions::instance();
    return uf && !uf->dateFormat.isEmpty() ? uf->dateFormat : QStringLiteral("dd.MM.yyyy");
}

} // namespace

QString DisplayValue::text(const DBManager *manager, const QString &value, const omObject *object,
                           const omField *field, bool zeroAsEmpty, bool noGroupSeparator)
{
    return text(manager, value, object, field, zeroAsEmpty, noGroupSeparator, 0);
}

// The C locale is tried first, then the system's. Text that both reject counts as 0, so it appears
// as a zero or, with zeroAsEmpty, as nothing.
QString DisplayValue::number(const QString &value, int decimals, bool zeroAsEmpty, bool noGroupSeparator)
{
    bool ok = false;
    double n = QLocale::c().toDouble(value.trimmed(), &ok);
    if (!ok)
        n = QLocale::system().toDouble(value.trimmed(), &ok);
    if (!ok)
        n = 0;
    // The test comes before rounding: 0.004 with two decimals is not empty but shows as a rounded
    // zero.
    if (n == 0 && zeroAsEmpty)
        return QString();
    QLocale locale = QLocale::system();
    // The flag is added to the options already set, so the system's other number settings stay in
    // force.
    if (noGroupSeparator)
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(n, 'f', qBound(0, decimals, 15));
}

// A stored "0" stands for no date and gives an empty text. Text that is no whole number, or a day
// QDate cannot hold, comes back unchanged.
QString DisplayValue::date(const QString &value)
{
    if (value == QLatin1String("0"))
        return QString();
    bool ok = false;
    const qint64 day = value.toLongLong(&ok);
    if (!ok)
        return value;
    const QDate d = QDate::fromJulianDay(day);
    return d.isValid() ? d.toString(dateFormat()) : value;
}

QString DisplayValue::text(const DBManager *manager, const QString &value, const omObject *object,
                           const omField *field, bool zeroAsEmpty, bool noGroupSeparator, int depth)
{
    // An empty value stays empty here, so number() is not reached and cannot turn it into a zero.
    if (!object || !field || value.isEmpty())
        return value;
    switch (field->t) {
    case Enums::FT_Number: {
        const auto *n = qobject_cast<const omNumberField *>(field);
        return number(value, n ? n->dec : 0, zeroAsEmpty, noGroupSeparator);
    }
    case Enums::FT_Date:
        return date(value);
    case Enums::FT_Time: {
        const QTime t = QTime::fromString(value, QStringLiteral("HHmm"));
        return t.isValid() ? t.toString(QStringLiteral("HH:mm")) : value;
    }
    case Enums::FT_ObjLink: {
        const auto *link = qobject_cast<const omObjLinkField *>(field);
        const omObject *linked = link && manager ? manager->objectById(link->oid) : nullptr;
        const omField *main = linked ? omObject::fieldById(linked, omObject::mainFieldId(linked)) : nullptr;
        // Depth starts at 0, so the eighth nested call still formats plain fields, but a further
        // link there returns the raw value.
        if (!main || depth >= maxLinkDepth)
            return value;
        return text(manager, value, linked, main, zeroAsEmpty, noGroupSeparator, depth + 1);
    }
    case Enums::FT_Combi: {
        QString list = value;
        // The order matters: "#red##blue#" first becomes "#red, blue#" and then "red, blue".
        // Removing single marks first would join the tags.
        list.replace(QStringLiteral("##"), QStringLiteral(", "));
        list.remove(QLatin1Char('#'));
        return list;
    }
    case Enums::FT_Calc: {
        const auto *calc = qobject_cast<const omCalcField *>(field);
        if (calc && calc->res == 2)
            return date(value);
        return number(value, calc ? calc->dec : 0, zeroAsEmpty, noGroupSeparator);
    }
    case Enums::FT_FieldLink: {
        const auto *fl = qobject_cast<const omFieldLinkField *>(field);
        // Two steps lead to the shown field: olfid names a link field in this same object, and
        // fidlo names a field in the object that link points to.
        const auto *link = fl ? qobject_cast<const omObjLinkField *>(omObject::fieldById(object, fl->olfid)) : nullptr;
        const omObject *linked = link && manager ? manager->objectById(link->oid) : nullptr;
        const omField *shown = linked ? omObject::fieldById(linked, fl->fidlo) : nullptr;
        if (!shown || depth >= maxLinkDepth)
            return value;
        return text(manager, value, linked, shown, zeroAsEmpty, noGroupSeparator, depth + 1);
    }
    default:
        return value;
    }
}
