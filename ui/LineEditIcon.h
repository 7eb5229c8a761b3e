#pragma once

#include <QIcon>
#include <QLineEdit>

// A line edit that paints a faded grey icon at its left end; the project
// details show the project's file storage in a read-only one.
class LineEditIcon : public QLineEdit
{
    Q_OBJECT
public:
    explicit LineEditIcon(QWidget *parent = nullptr);

    // An empty or unreadable path removes the icon.
    void setIconPath(const QString &path);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon icon;
};
