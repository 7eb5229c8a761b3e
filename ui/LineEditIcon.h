#pragma once

#include <QIcon>
#include <QImage>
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
    bool hasIcon() const { return !icon.isNull(); }

    // The faded grey form in which the icon is always shown.
    static QImage fadedGrey(const QImage &image);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QIcon icon;
};
