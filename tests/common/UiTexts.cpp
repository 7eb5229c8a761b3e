/*
 * Examines the texts of a widget tree for tests of the user interface. shownTexts() gathers them
 * as "objectName: text" entries; untranslatedTexts() takes the name off again and looks the text
 * up in two language tables. cutTexts() walks the tree by itself and compares the width of a text
 * in the widget's font with the room that the style leaves for it. For both checks an empty list
 * means that nothing was found.
 */
#include "UiTexts.h"

#include "Translator.h"

#include <QAbstractButton>
#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QToolButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextDocument>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>
#include <QWidget>

namespace {

// The prefix tells which widget or action a text belongs to; bare() depends on this very
// separator. Blank texts are left out.
void add(QStringList &texts, const QObject *owner, const QString &text)
{
    if (!text.trimmed().isEmpty())
        texts << owner->objectName() + QStringLiteral(": ") + text;
}

// A button's text as drawn: "&" marks the mnemonic, "&&" shows one.
QString shownButtonText(QString text)
{
    // The pair is parked as a control character, or removing the single marks would take it too:
    // "A&&B &C" becomes "A&B C".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

QString bare(const QString &entry)
{
    // Cuts at the first separator, so "title: Size: 5" gives "Size: 5"; an object name must
    // therefore not contain ": " itself.
    return entry.mid(entry.indexOf(QStringLiteral(": ")) + 2);
}

} // namespace

QStringList shownTexts(QWidget *root)
{
    QStringList texts;
    add(texts, root, root->windowTitle());
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    // findChildren() does not return the root, which may have text and actions of its own.
    widgets.prepend(root);
    for (QWidget *w : qAsConst(widgets)) {
        // The calendar pop-ups speak the system locale, not our files.
        bool calendar = false;
        // The climb stops below the root, so a calendar given as the root is still read.
        for (QWidget *up = w; up && up != root && !calendar; up = up->parentWidget())
            calendar = qobject_cast<QCalendarWidget *>(up) != nullptr;
        if (calendar)
            continue;
        if (auto *label = qobject_cast<QLabel *>(w))
            add(texts, w, label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            add(texts, w, button->text());
        else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            // What an editable field holds is input, not a text of the interface.
            if (edit->isReadOnly())
                add(texts, w, edit->text());
        } else if (auto *box = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < box->count(); ++i)
                add(texts, w, box->itemText(i));
        } else if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
            for (int i = 0; i < tabs->count(); ++i)
                add(texts, w, tabs->tabText(i));
        } else if (auto *menu = qobject_cast<QMenu *>(w)) {
            add(texts, w, menu->title());
        }
        if (auto *table = qobject_cast<QTableWidget *>(w)) {
            for (int i = 0; i < table->columnCount(); ++i) {
                if (const QTableWidgetItem *item = table->horizontalHeaderItem(i)) {
                    // A lone "." is not listed as a title, but the tool tip of such a column still
                    // is.
                    if (item->text() != QLatin1String("."))
                        add(texts, w, item->text());
                    add(texts, w, item->toolTip());
                }
            }
        }
        // Menu entries are actions and not child widgets, so they are reached here.
        for (const QAction *action : w->actions())
            add(texts, action, action->text());
    }
    return texts;
}

QStringList untranslatedTexts(QWidget *root, const QString &language)
{
    Translator::Table own;
    Translator::Table other;
    Translator::loadLanguage(own, language);
    // Russian is compared with English, and every other language with Russian.
    Translator::loadLanguage(other, language == QLatin1String("ru") ? QStringLiteral("en") : QStringLiteral("ru"));
    QStringList found;
    for (const QString &entry : shownTexts(root)) {
        const QString text = bare(entry);
        // Two cases are reported: a key shown as it is although this language has a different text
        // for it, and a text that is a key of the other language only. If "Save" maps to "Store",
        // a shown "Save" is reported; "Store" is not, unless it is a key itself. A text that
        // neither table has as a key passes.
        const bool shownAsKey = own.contains(text) && own.value(text) != text;
        const bool noEntry = !own.contains(text) && other.contains(text);
        if (shownAsKey || noEntry)
            found << entry;
    }
    return found;
}

QStringList cutTexts(QWidget *root)
{
    QStringList cut;
    auto check = [&cut](QWidget *w, const QString &text, int available) {
        // An exact fit passes: 80 pixels of text in a room of 80 is fine, while 81 is listed as
        // (81/80).
        const int needed = QFontMetrics(w->font()).horizontalAdvance(text);
        if (!text.isEmpty() && needed > available)
            cut << QStringLiteral("%1: %2 (%3/%4)").arg(w->objectName(), text).arg(needed).arg(available);
    };
    const QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        // Asks whether the widget would show if the root did, so the root itself need not be on
        // screen.
        if (!w->isVisibleTo(root))
            continue;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            // Such text can run over several lines or carry markup, so the width of the plain
            // string says nothing about it.
            if (label->wordWrap() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(label->text())
                || label->hasScaledContents())
                continue;
            // The margin counts on both sides, the indent once: 100 pixels with margin 2 and
            // indent 6 leave 90.
            check(w, label->text(), label->contentsRect().width() - 2 * label->margin() - label->indent());
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            const QString text = shownButtonText(button->text());
            if (text.isEmpty())
                continue;
            auto *tool = qobject_cast<QToolButton *>(w);
            // With this style the text is not drawn as long as there is an icon.
            if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
                continue;
            // Stays -1 for button classes without a branch below, which are then not measured.
            int room = -1;
            // The 4 pixels are the gap between icon and text.
            int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            if (auto *push = qobject_cast<QPushButton *>(w)) {
                QStyleOptionButton option;
                // The option is filled by hand, because the button's own initStyleOption() is
                // protected.
                option.initFrom(push);
                option.rect = push->rect();
                option.text = push->text();
                option.icon = push->icon();
                option.iconSize = push->iconSize();
                room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
            } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
                QStyleOptionButton option;
                option.initFrom(box);
                option.rect = box->rect();
                option.text = box->text();
                // This rectangle already excludes the indicator, so only an icon remains to be
                // taken off.
                room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width();
            } else if (auto *radio = qobject_cast<QRadioButton *>(w)) {
                QStyleOptionButton option;
                option.initFrom(radio);
                option.rect = radio->rect();
                option.text = radio->text();
                room = radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio).width();
            } else if (tool) {
                // A tool button draws its text in what its hint asked for.
                if (tool->width() < tool->sizeHint().width())
                    cut << QStringLiteral("%1: %2 (%3/%4)").arg(w->objectName(), text)
                               .arg(tool->sizeHint().width()).arg(tool->width());
                // Its width has been judged against the hint, so the text is not measured again.
                continue;
            }
            if (room >= 0)
                check(w, text, room - icon);
        } else if (auto *box = qobject_cast<QComboBox *>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(box);
            option.rect = box->rect();
            option.editable = box->isEditable();
            option.frame = box->hasFrame();
            // The edit field is what remains beside the arrow and the frame. Every item has to fit
            // it, not just the current one, since any of them may be chosen.
            const int room = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).width();
            for (int i = 0; i < box->count(); ++i) {
                const int icon = box->itemIcon(i).isNull() ? 0 : box->iconSize().width() + 4;
                check(w, box->itemText(i), room - icon);
            }
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            // An editable field scrolls along its text, so a long input is no fault of the layout.
            if (!edit->isReadOnly())
                continue;
            // The room QLineEdit itself gives its text.
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.rect = edit->rect();
            // Without a frame the width is 0, so the style takes nothing off for a border that is
            // not drawn.
            option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
            QRect room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
            const QMargins margins = edit->textMargins();
            // With 120 pixels of contents and text margins of 3 left and right, 114 remain here
            // and 110 in the check.
            room = room.marginsRemoved(margins);
            // QLineEdit keeps a horizontal margin of 2 on either side.
            check(w, edit->text(), room.width() - 4);
        }
    }
    return cut;
}
