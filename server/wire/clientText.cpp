/*
 * Turns a client's login name, system code and "Comp" text into the names shown for it; splitComp
 * comes first, since the other functions work on the parts it leaves.
 */
#include "clientText.h"

#include "Util.h"

namespace clientText {

void splitComp(int os, const QString &comp, QString *domainPart, QString *computerPart)
{
    if (os == 1 || os == 4) {
        // Only the first backslash splits: "A\B\C" gives "A" and "B\C".
        const int slash = comp.indexOf(QLatin1Char('\\'));
        if (slash >= 0) {
            *domainPart = comp.left(slash);
            *computerPart = comp.mid(slash + 1);
        } else {
            // Both parts are overwritten on every path, so nothing from an earlier call survives.
            domainPart->clear();
            computerPart->clear();
        }
    } else {
        *domainPart = comp;
        computerPart->clear();
    }
}

QString displayName(const QString &login, const QString &computerPart)
{
    if (!login.isEmpty())
        return login;
    if (!computerPart.isEmpty())
        return QStringLiteral("(%1)").arg(computerPart);
    return QString();
}

QString userName(const QString &login, const QString &domainPart, const QString &computerPart)
{
    if (!login.isEmpty())
        return login;
    if (!computerPart.isEmpty())
        return QStringLiteral("%1\\%2").arg(domainPart, computerPart);
    return domainPart;
}

QString osTaggedName(int os, const QString &domainPart)
{
    return QStringLiteral("%1 %2").arg(Util::osTag(os), domainPart);
}

} // namespace clientText
