#pragma once

#include <QSlider>

// A horizontal slider that writes its tick values under the groove.
class Slider : public QSlider
{
    Q_OBJECT
public:
    explicit Slider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
