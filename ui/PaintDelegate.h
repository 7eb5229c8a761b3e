#pragma once

#include <QStyledItemDelegate>

class QTableView;

// The item delegate of the action-log table: paints each cell in the colour
// the table stores in it (background role, as a colour name) with a thin
// frame; a cell without a valid colour is painted as usual.
class PaintDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit PaintDelegate(QTableView *view);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    QTableView *view; // not owned
};
