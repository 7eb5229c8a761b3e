/*
 * Paints the stock slider and then a number for the ticks along the bottom edge, leaving out
 * labels that would crowd the one before.
 */
#include "Slider.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

Slider::Slider(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
    setTickInterval(1);
}

void Slider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    if (orientation() != Qt::Horizontal)
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const int available = style()->pixelMetric(QStyle::PM_SliderSpaceAvailable, &option, this);
    const int len = style()->pixelMetric(QStyle::PM_SliderLength, &option, this);
    // At least 1, since a step of 0 would never end the loop.
    const int step = qMax(1, tickInterval());
    QPainter painter(this);
    painter.setPen(Qt::darkGray);
    int lastRight = 0;
    // Bounded by the range: one label per tick.
    for (qint64 v = minimum(); v <= maximum(); v += step) {
        int x = QStyle::sliderPositionFromValue(minimum(), maximum(), int(v), available) + len;
        const QString label = QStringLiteral("%L1").arg(v);
        // The maximum lies at available + len and would fail the test x < available; the shift
        // brings it to available - len.
        if (qAbs(maximum() - v) < step)
            x -= 2 * len;
        int w = 0;
        if (x < available && x - len >= lastRight) {
            painter.drawText(x, height() - 1, label);
            w = painter.fontMetrics().horizontalAdvance(label);
        }
        lastRight = x + w;
    }
}
