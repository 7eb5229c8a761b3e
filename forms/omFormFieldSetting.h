#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

// What the field settings of the result, link and e-mail forms have in
// common: the field's id and type code, the flag "l" and the number "f", and
// the head their writers begin with.
class omFormFieldSetting : public QObject
{
public:
    omFormFieldSetting() = default;
    omFormFieldSetting(const omFormFieldSetting &other);
    omFormFieldSetting &operator=(const omFormFieldSetting &other);

    int id = -1;
    int t = -1;
    bool l = true;
    int f = 0;

protected:
    // "id", "t" and, with `withL`, "l" (1, only when set).
    QJsonObject headJson(bool withL) const;
    // `<F id="…" t="…" ` and, with `withL`, `l="1" ` when set.
    QString headXml(bool withL) const;
};

// A copy of `source` (all members) when it is of class T, else null: what
// each family's clone makes of the class its type code names.
template <typename T, typename Base>
Base *copyOf(const Base *source)
{
    const T *s = qobject_cast<const T *>(source);
    return s ? new T(*s) : nullptr;
}
