/*
 * Loads a pattern and a template for each statement key from a built-in JSON resource and checks
 * texts against the patterns. The first call of fits() or referenceTemplates() builds the table
 * and later calls share it. A failed load leaves gaps in the table, and for those fits() refuses.
 */
#include "statementShapes.h"

#include "Str.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

struct ShapeTable {
    QHash<QString, QRegularExpression> patterns;
    QHash<QString, QString> templates;
};

const ShapeTable &table()
{
    // Built once; read-only afterwards, so any project thread may use it.
    static const ShapeTable shapes = [] {
        ShapeTable t;
        QFile file(QStringLiteral(":/relay/statements.json"));
        // With no resource both hashes stay empty: fits() is false for every key and
        // referenceTemplates() returns an empty hash.
        if (!file.open(QIODevice::ReadOnly))
            return t;
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        for (const QString &key : statementShapes::keys()) {
            const QJsonObject entry = root.value(key).toObject();
            QRegularExpression re(entry.value(QStringLiteral("pattern")).toString(),
                                  QRegularExpression::CaseInsensitiveOption);
            // An empty pattern would match any text, so it is left out like an invalid one.
            if (re.isValid() && !re.pattern().isEmpty())
                t.patterns.insert(key, re);
            t.templates.insert(key, entry.value(QStringLiteral("template")).toString());
        }
        return t;
    }();
    return shapes;
}

} // namespace

namespace statementShapes {

QStringList keys()
{
    return {Str::sqlKeySC(), Str::sqlKeyS1(), Str::sqlKeyS2(), Str::sqlKeyI(),
            Str::sqlKeyU(),  Str::sqlKeyD1(), Str::sqlKeyD2()};
}

bool fits(const QString &key, const QString &plainText)
{
    const auto it = table().patterns.constFind(key);
    // A key without a shape is never accepted: unknown SQL stays out.
    if (it == table().patterns.constEnd())
        return false;
    return it->match(plainText).hasMatch();
}

QHash<QString, QString> referenceTemplates()
{
    return table().templates;
}

} // namespace statementShapes
