/*
 * Paints a table cell by hand when its model stores a valid colour name, and leaves other cells to
 * the standard delegate. The order is fill, text, picture, frame, so that the frame lines lie on
 * top.
 */
#include "PaintDelegate.h"

#include <QPainter>
#include <QPixmap>
#include <QTableView>

PaintDelegate::PaintDelegate(QTableView *tableView)
    : QStyledItemDelegate(nullptr), view(tableView)
{
}

void PaintDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const
{
    // The table keeps the colour as a name; a QBrush converts to no text.
    const QVariant background = index.data(Qt::BackgroundRole);
    QColor colour;
    if (background.canConvert<QString>() && background.type() != QVariant::Brush)
        colour = QColor(background.toString());
    if (!colour.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The painter is shared with the cells painted after this one, so the pen set below must be
    // undone by restore().
    painter->save();
    const QRect r = option.rect;
    // The fill is moved up one pixel to meet the frame: for a cell with top 10 and height 20 it
    // covers 9 to 28, and the lines run at 9 and 29.
    const QRect cell = r.translated(0, -1);
    painter->fillRect(cell, (option.state & QStyle::State_Selected) ? QColor(Qt::white) : colour);

    const QVariant display = index.data(Qt::DisplayRole);
    if (display.isValid()) {
        // The filled-in copy of the option serves only to get the index's text alignment.
        QStyleOptionViewItem textOption = option;
        initStyleOption(&textOption, index);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(cell.adjusted(4, 0, -4, 0), int(textOption.displayAlignment), display.toString());
    }
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.isValid()) {
        QPixmap pixmap;
        if (decoration.canConvert<QPixmap>())
            pixmap = decoration.value<QPixmap>();
        // An icon is tried only if no usable pixmap was found, rendered at the cell's size.
        if (pixmap.isNull() && decoration.canConvert<QIcon>())
            pixmap = decoration.value<QIcon>().pixmap(r.size());
        if (!pixmap.isNull())
            painter->drawPixmap(r.adjusted(3, 3, -3, -3), pixmap);
    }
    painter->setPen(QColor(0x66, 0x66, 0x66, 0x66));
    painter->drawLine(r.left(), r.top() - 1, r.right(), r.top() - 1);
    painter->drawLine(r.left(), r.top() - 1, r.left(), r.bottom());
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter->restore();
}
