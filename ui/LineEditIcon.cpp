/*
 * Shows a faded grey icon at the left end of a line edit and keeps a long text cut to the field's
 * width. The icon is painted over the field, while a text margin of one row height keeps the text
 * clear of it. That margin changes the room for the text, so setting or removing the icon cuts the
 * text again, as resizing does.
 */
#include "LineEditIcon.h"

#include "usefulFunctions.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

int rowHeight()
{
    const usefulFunctions *helper = usefulFunctions::instance();
    return helper ? helper->rowHeight : 0;
}

} // namespace

LineEditIcon::LineEditIcon(QWidget *parent)
    : QLineEdit(parent)
{
}

void LineEditIcon::setIconPath(const QString &path)
{
    const QImage image = path.isEmpty() ? QImage() : QImage(path);
    if (image.isNull()) {
        setTextMargins(1, 1, 1, 1);
        icon = QIcon();
        elide();
        update();
        return;
    }
    setTextMargins(rowHeight(), 1, 1, 1);
    icon = QIcon(QPixmap::fromImage(fadedGrey(image)));
    elide();
    update();
}

void LineEditIcon::setElidedText(const QString &text)
{
    whole = text;
    eliding = true;
    elide();
}

void LineEditIcon::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    elide();
}

void LineEditIcon::elide()
{
    // Text set by plain setText is left alone until setElidedText has been called once.
    if (!eliding)
        return;
    // The room QLineEdit gives its text: its contents, less the text
    // margins and the 2 pixels it keeps on either side.
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect room = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
    const QString shown = QFontMetrics(font()).elidedText(whole, Qt::ElideRight, qMax(0, room.width() - 4));
    setText(shown);
    setCursorPosition(0);
    setToolTip(shown == whole ? QString() : whole);
}

QImage LineEditIcon::fadedGrey(const QImage &source)
{
    // The loop below writes QRgb values straight into the scan lines, which needs this 32-bit
    // format.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            // The weights add up to 32, so the shift by 5 restores the range: white gives 255 * 32
            // >> 5 = 255.
            const int grey = (11 * qRed(pixel) + 16 * qGreen(pixel) + 5 * qBlue(pixel)) >> 5;
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel) / 3);
        }
    }
    return image;
}

void LineEditIcon::paintEvent(QPaintEvent *event)
{
    QLineEdit::paintEvent(event);
    if (icon.isNull())
        return;
    // With a row height of 24, m is 8: the icon is 8 pixels smaller than the field and starts at
    // 5, 5.
    const int m = rowHeight() / 3;
    const int side = height() - m;
    if (side <= 0)
        return;
    QPainter painter(this);
    painter.drawPixmap(m / 2 + 1, m / 2 + 1, icon.pixmap(side, side, QIcon::Normal, QIcon::Off));
}
