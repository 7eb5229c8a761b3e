#pragma once

#include <QStyledItemDelegate>

// The item delegate of the cloud folder list: closes the list with a thin
// line above its first and below its last entry.
class ListDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
