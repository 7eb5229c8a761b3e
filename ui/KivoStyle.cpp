/*
 * Adjusts the base style in three places: the line that marks a drop in item views, the label of
 * tool buttons and the small icon size. Requests outside these go on to QProxyStyle unchanged.
 * drawControl() sends tool button labels to drawToolButtonLabel(), which works out an icon area
 * and a text area from the button itself and paints both. Helper calls there go through proxy(),
 * so a style wrapped around this one keeps its say.
 */
#include "KivoStyle.h"

#include "usefulFunctions.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QToolButton>

KivoStyle::KivoStyle(const QColor &accentColor)
    : QProxyStyle(), accent(accentColor)
{
}

void KivoStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                              QPainter *painter, const QWidget *widget) const
{
    // A drop between two rows comes as a rectangle of no height but some width, which is not null
    // and so gets its line. A null rectangle means there is no place to mark.
    if (element == PE_IndicatorItemViewItemDrop && option && !option->rect.isNull()) {
        painter->save();
        painter->setPen(QPen(accent, 6));
        // The line spans the whole widget, not just the item's column. The pen is centred on it,
        // so about three of its six pixels fall on either side of the top edge.
        const int right = widget ? widget->width() : option->rect.right();
        painter->drawLine(0, option->rect.top(), right, option->rect.top());
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void KivoStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                            const QWidget *widget) const
{
    if (element != CE_ToolButtonLabel || !option || option->rect.isNull()) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    drawToolButtonLabel(option, painter, widget);
}

int KivoStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                           const QWidget *widget) const
{
    // Holds for every widget that takes its icon size from this metric; drawToolButtonLabel() asks
    // the button for iconSize() instead.
    if (metric == PM_SmallIconSize)
        return 24;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void KivoStyle::drawToolButtonLabel(const QStyleOption *option, QPainter *painter,
                                    const QWidget *widget) const
{
    const auto *toolOption = qstyleoption_cast<const QStyleOptionToolButton *>(option);
    const auto *button = qobject_cast<const QToolButton *>(widget);
    if (!toolOption || !button)
        return;

    // The button itself, not the option, says what to draw: the style sheet
    // layer hands over options whose rectangles and fonts are its own.
    QRect rect(0, 0, button->width(), button->height());
    const QIcon icon = button->icon();
    const QSize iconSize = button->iconSize();
    const QString text = button->text();
    const QPalette palette = button->palette();
    const Qt::ToolButtonStyle buttonStyle = button->toolButtonStyle();
    const usefulFunctions *helper = usefulFunctions::instance();
    // Without a helper the density counts as 0, which adds no extra height to the icon area below.
    const int d = helper ? helper->density : 0;
    const QStyle::State state = option->state;

    int sx = 0;
    int sy = 0;
    // A pressed or checked button moves its icon and text by the same shift, so the label moves as
    // one piece.
    if (state & (State_Sunken | State_On)) {
        sx = proxy()->pixelMetric(PM_ButtonShiftHorizontal, option, widget);
        sy = proxy()->pixelMetric(PM_ButtonShiftVertical, option, widget);
    }

    QPixmap pm;
    // Stays at the icon size when there is no icon, so the text keeps the same place as on a
    // button that has one.
    QSize pmSize = iconSize;
    if (!icon.isNull()) {
        QIcon::Mode mode = QIcon::Normal;
        if (!(state & State_Enabled))
            mode = QIcon::Disabled;
        else if ((state & State_MouseOver) && (state & State_AutoRaise))
            mode = QIcon::Active;
        const QIcon::State iconState = (state & State_On) ? QIcon::On : QIcon::Off;
        pm = icon.pixmap(rect.size().boundedTo(iconSize), mode, iconState);
        // The pixmap counts device pixels while the layout uses logical ones: 48 pixels at a ratio
        // of 2 take up 24. The fallback to 1.0 avoids dividing by zero.
        const qreal ratio = pm.devicePixelRatio() > 0 ? pm.devicePixelRatio() : 1.0;
        pmSize = QSize(qRound(pm.width() / ratio), qRound(pm.height() / ratio));
    }

    painter->setFont(button->font());
    int alignment = Qt::TextShowMnemonic;
    if (!proxy()->styleHint(SH_UnderlineShortcut, option, widget))
        alignment |= Qt::TextHideMnemonic;
    // The text elided to its rectangle, mirrored for the layout direction.
    auto drawText = [&](const QRect &area, const QPalette &colours) {
        // The lambda reads alignment by reference, so the flags the branches below add before
        // calling it take effect.
        const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, area.width(), alignment);
        proxy()->drawItemText(painter, QStyle::visualRect(option->direction, rect, area), alignment, colours,
                              state & State_Enabled, elided, QPalette::ButtonText);
    };

    if (buttonStyle == Qt::ToolButtonIconOnly) {
        rect.translate(sx, sy);
        // A button with only a text (the calendar's month button) shows the
        // text, as the base style does; otherwise it would be blank. Its
        // colour is the option's: the calendar repaints its buttons' own
        // palette with the highlight text colour (white on our light bar),
        // while the style sheet's colour arrives in the option.
        if (icon.isNull() && !text.isEmpty()) {
            alignment |= Qt::AlignCenter;
            drawText(rect, option->palette);
            return;
        }
        proxy()->drawItemPixmap(painter, rect, Qt::AlignCenter, pm);
        return;
    }

    QRect pr = rect;
    QRect tr = rect;
    const bool arrow = toolOption->features & QStyleOptionToolButton::Arrow;
    if (buttonStyle == Qt::ToolButtonTextUnderIcon) {
        // With an icon 24 high and a density of 2, the icon is centred in an area of 30, while the
        // text area starts at 28. Density thus lowers the icon by half its value and leaves the
        // text where it is.
        pr.setHeight(pmSize.height() + d + 4);
        tr.adjust(0, pmSize.height() + 4, 0, -1);
        pr.translate(sx, sy);
        if (!arrow)
            proxy()->drawItemPixmap(painter, pr, Qt::AlignCenter, pm);
        alignment |= Qt::AlignCenter;
    } else {
        // An icon 24 wide gets an area of 28, two pixels free on either side, and the text starts
        // at 28. In a right-to-left layout visualRect() moves that area to the right edge, and
        // drawText() mirrors the text area likewise.
        pr.setWidth(pmSize.width() + 4);
        tr.adjust(pr.width(), 0, 0, 0);
        pr.translate(sx, sy);
        if (!arrow)
            proxy()->drawItemPixmap(painter, QStyle::visualRect(option->direction, rect, pr),
                                    Qt::AlignCenter, pm);
        alignment |= Qt::AlignLeft | Qt::AlignVCenter;
    }
    tr.translate(sx, sy);
    drawText(tr, palette);
}
