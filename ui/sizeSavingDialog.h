#pragma once

#include <QDialog>
#include <QString>

// The base of the manager's modal dialogs: a title bar without buttons, a
// minimum of 500 x 400, a first size and place taken from the main window,
// and a size remembered per dialog class in the settings file (group
// "Geometry", key = the dialog's object name). The size is saved when the
// dialog is accepted; Cancel, Escape and closing leave the settings file as
// it was, byte for byte, unless the dialog saves its size on every close.
// Whatever size it is given, a dialog opens at least as large as its
// contents need (with the style it is shown in), so that no text is cut.
class sizeSavingDialog : public QDialog
{
    Q_OBJECT
public:
    explicit sizeSavingDialog(QWidget *parent = nullptr);

    void setMainWindow(QWidget *window) { mainWindow = window; }
    // Gives the first size and place. Modes: 1 fit to contents, 2 a share of
    // the main window (0.6 x 0.7), 3 a larger share (0.75, height - 63),
    // anything else 500 x 500. A saved size wins over the mode.
    void readSize(const QString &settingsPath, int mode);
    // Sets the application style sheet and runs the dialog modally.
    int execWithStyle();
    // Fits the height to a content widget, at most 0.8 of the main window.
    void fitToContents(QWidget *first, QWidget *second, int extraHeight, bool heightOnly);
    // For dialogs whose only button closes (rejects) them: they change
    // nothing on closing, so their size is saved however they close.
    void saveSizeOnEveryClose() { sizeOnEveryClose = true; }

public slots:
    void adjustSlot();
    void writeSize();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void dialogFinished(int result);

private:
    // Once the dialog has its size: its middle over the main window's.
    void centreOverWindow();

    QWidget *mainWindow = nullptr;
    QString settingsPath;
    bool sizeOnEveryClose = false;
};
