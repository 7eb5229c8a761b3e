#pragma once

#include <QWidget>

class QFrame;
class QGraphicsOpacityEffect;
class QLabel;
class QMovie;
class QPushButton;
class QTimer;

// A wait overlay laid by its owner over a window's client area: an animated
// band across the middle with an optional title and "Cancel" button, framed
// by two soft gradients; it fades in when started.
class panelProgress : public QWidget
{
    Q_OBJECT
public:
    explicit panelProgress(QWidget *parent);
    ~panelProgress() override;

    void setLook(bool light);
    void start();
    void stop();
    bool isRunning() const { return running; }
    qreal opacity() const;

signals:
    void Cancel();

public slots:
    void ShowCancel(bool show);
    void SetLabelText(const QString &text);
    void updateTimeout();
    void cancelClicked();

private:
    struct Form;
    Form *form;
    QMovie *animation;
    QGraphicsOpacityEffect *effect;
    QTimer *fadeTimer;
    bool running = false;
    bool hasText = false;
};
