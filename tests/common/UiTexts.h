#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The texts a window shows after construction: its title, labels, buttons,
// tab titles, table headers and their tool tips, combo box items, actions of
// its menus and read-only fields (not what the operator types, nor
// placeholders). Each as "objectName: text".
QStringList shownTexts(QWidget *root);

// Those shown texts that are translation keys left untranslated in the
// language: a key whose entry there differs from it, or a key of the other
// language file that has no entry in this one ("StartN" in English).
QStringList untranslatedTexts(QWidget *root, const QString &language);

// The visible one-line labels, read-only fields, buttons, check boxes and
// combo box items under root whose text is wider than the room they have
// (by their font metrics and the style's content rectangles), as
// "objectName: text (needed/available)". Word-wrapped and rich-text labels
// and icon-only tool buttons are left out.
QStringList cutTexts(QWidget *root);
