/*
 * Draws each item in the standard way and then, over it, a thin translucent grey line along the
 * top of the first row and the bottom of the last.
 */
#include "ListDelegate.h"

#include <QPainter>

void ListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QAbstractItemModel *model = index.model();
    if (!model)
        return;
    const int rows = model->rowCount(index.parent());
    // A single row, first and last at once, gets neither line.
    if (rows == 1)
        return;
    const QRect r = option.rect;
    painter->save();
    painter->setPen(QPen(QColor(0x66, 0x66, 0x66, 0x66), 1));
    painter->setClipRect(r);
    if (index.row() == 0)
        painter->drawLine(r.left() + 1, r.top(), r.right() - 1, r.top());
    if (index.row() == rows - 1)
        painter->drawLine(r.left() + 1, r.bottom(), r.right() - 1, r.bottom());
    painter->restore();
}
