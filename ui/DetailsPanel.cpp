#include "DetailsPanel.h"

#include "LineEditIcon.h"
#include "Str.h"
#include "TableCells.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>

using TableCells::tx;

namespace {

// A read-only field as wide as the longest of the texts it shows, so that
// none of them is cut.
void fitField(QLineEdit *edit, const QStringList &texts)
{
    const QFontMetrics metrics(edit->font());
    int widest = 0;
    for (const QString &text : texts)
        widest = qMax(widest, metrics.horizontalAdvance(text));
    const QMargins margins = edit->textMargins();
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    // QLineEdit keeps 2 pixels on either side of its text; a few more for the
    // cursor and the icon field's own margins.
    const QSize contents(widest + 8 + margins.left() + margins.right(), metrics.height());
    edit->setMinimumWidth(edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, edit).width());
}

QString stateText(bool on)
{
    return tx(on ? QStringLiteral("connected") : QStringLiteral("disconnected"));
}

} // namespace

DetailsPanel::DetailsPanel(const Widgets &widgets, QWidget *window)
    : QObject(window), ui(widgets), storageEdit(new LineEditIcon(window))
{
    storageEdit->setObjectName(QStringLiteral("storageEdit"));
    storageEdit->setReadOnly(true);
    ui.storageRow->insertWidget(0, storageEdit, 1);
}

void DetailsPanel::clear()
{
    ui.name->clear();
    ui.host->clear();
    ui.base->clear();
    storageEdit->setIconPath(QString());
    storageEdit->setElidedText(QString());
    ui.usersObject->clear();
}

void DetailsPanel::show(const QString &project, bool linked, bool loaded, const dbOwn &record, int storageKind)
{
    clear();
    ui.name->setText(project);
    // A long name shows its beginning; the list's tool tip holds it whole.
    ui.name->setCursorPosition(0);
    ui.edit->setEnabled(!linked);
    ui.host->setText(stateText(linked));
    ui.host->setCursorPosition(0);
    ui.base->setText(stateText(loaded));
    ui.base->setCursorPosition(0);
    ui.idleTimeout->setText(QString::number(record.Inactivity));
    showStorage(record.SN, storageKind);
    ui.usersObject->setText(record.UsersObjName);
}

void DetailsPanel::showSaved(const dbOwn &record, int storageKind)
{
    ui.idleTimeout->setText(QString::number(record.Inactivity));
    showStorage(record.SN, storageKind);
}

void DetailsPanel::showStorage(const QString &storageName, int storageKind)
{
    // Sized to "local drive": a longer storage name is elided, whole in the tool tip.
    if (!storageName.isEmpty()) {
        storageEdit->setIconPath(Str::storageIcon(storageKind));
        storageEdit->setElidedText(storageName);
    } else {
        storageEdit->setIconPath(QString());
        storageEdit->setElidedText(tx(QStringLiteral("local drive")));
    }
}

void DetailsPanel::fitFields()
{
    // Measured with the font the style sheet gives them.
    for (QLineEdit *edit : {ui.host, ui.base, static_cast<QLineEdit *>(storageEdit), ui.idleTimeout})
        edit->ensurePolished();
    const QStringList states = {stateText(true), stateText(false)};
    fitField(ui.host, states);
    fitField(ui.base, states);
    fitField(storageEdit, {tx(QStringLiteral("local drive"))});
    fitField(ui.idleTimeout, {QStringLiteral("00000")});
}
