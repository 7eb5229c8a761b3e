#include "DockTerms.h"

#include "statementShapes.h"
#include "stringCipher.h"

#include <QJsonObject>

DockTerms::Outcome DockTerms::take(const QJsonObject &response, const stringCipher &cipher,
                                   QString *refusedKey)
{
    // Every template is deciphered and checked before any is kept: a relay
    // must not make the project run statements of another form.
    QHash<QString, QString> templates;
    for (const QString &key : statementShapes::keys()) {
        if (!response.contains(key))
            break;
        const QString cipherText = response.value(key).toString();
        if (!statementShapes::fits(key, cipher.decryptText(cipherText))) {
            *refusedKey = key;
            return Refused;
        }
        templates.insert(key, cipherText);
    }
    for (auto it = templates.cbegin(); it != templates.cend(); ++it)
        m_templates.insert(it.key(), it.value());
    if (templates.size() != statementShapes::keys().size())
        return Partial;
    m_promo = response.contains(QStringLiteral("P"));
    m_cloudYU = response.value(QStringLiteral("YU")).toString();
    m_cloudYA = response.value(QStringLiteral("YA")).toString();
    return Whole;
}
