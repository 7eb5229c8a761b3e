/*
 * Declares an event filter that holds one label and lays it over the target given to attach.
 */
#pragma once

#include <QObject>
#include <QPointer>

class QLabel;
class QWidget;

// A tinted glass pane laid over another widget.
class SBGlass : public QObject
{
    Q_OBJECT
public:
    explicit SBGlass(QObject *parent = nullptr);
    ~SBGlass() override;

    void attach(QWidget *target, QWidget *sizeSource, bool offset);
    void detach();
    void setColor(const QString &colorName);
    QLabel *glass() const { return pane; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fit();

    QLabel *pane;
    QPointer<QWidget> target;
    // Turns null when the widget is deleted, which fit tests before using it.
    QPointer<QWidget> sizeSource;
    bool offset = false;
};
