#pragma once

#include <QIcon>
#include <QImage>
#include <QLineEdit>

// A line edit that paints a faded grey icon at its left end; the project
// details show the project's file storage in a read-only one. A read-only
// one can show a text elided to its width, the whole text in its tool tip.
class LineEditIcon : public QLineEdit
{
    Q_OBJECT
public:
    explicit LineEditIcon(QWidget *parent = nullptr);

    // An empty or unreadable path removes the icon.
    void setIconPath(const QString &path);
    bool hasIcon() const { return !icon.isNull(); }

    // Shows text, cut with an ellipsis at the right when it is wider than
    // the field, and then with the whole text as the tool tip.
    void setElidedText(const QString &text);
    QString wholeText() const { return whole; }

    // The faded grey form in which the icon is always shown.
    static QImage fadedGrey(const QImage &image);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QIcon icon;
    QString whole;
    bool eliding = false;
};
