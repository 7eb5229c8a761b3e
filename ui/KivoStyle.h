#pragma once

#include <QColor>
#include <QProxyStyle>

// The application style: a proxy over the platform's default style that lays
// out tool-button labels with the density setting, draws the drop indicator
// of item views as a thick line in the accent colour and makes small icons 24
// pixels.
class KivoStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit KivoStyle(const QColor &accent);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;

private:
    void drawToolButtonLabel(const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const;

    QColor accent;
};
