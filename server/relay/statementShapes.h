#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The shapes that the relay's statement templates must have. The relay hands
// the manager SQL texts; only texts of the expected form for their key are
// accepted, so that a relay cannot make a project run other statements.
namespace statementShapes {

// The seven template keys in the order a dock response is read.
QStringList keys();

// True when the deciphered text has the shape required for the key.
bool fits(const QString &key, const QString &plainText);

// The reference template set (plain texts) that ships with the program and
// that our relay double hands out.
QHash<QString, QString> referenceTemplates();

} // namespace statementShapes
