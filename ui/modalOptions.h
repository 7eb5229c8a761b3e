#pragma once

#include "Settings.h"
#include "sizeSavingDialog.h"

// The manager's general options: start with the desktop session, prevent
// sleep, the client versions that may log in and the e-mail encoding. The
// controls edit a private copy of the main window's settings; only Save
// copies it back and writes it.
class modalOptions : public sizeSavingDialog
{
    Q_OBJECT
public:
    modalOptions(QWidget *parent, Settings *settings);
    ~modalOptions() override;

    // The version list of the edit's text: entries between commas, blanks
    // around them removed, empty ones dropped.
    static QStringList parseVersions(const QString &text);

signals:
    // Saved with another list of client versions that may log in.
    void allowedVersionsChanged();

public slots:
    void startWayChanged();
    void preventSleep();
    void restartChanged();
    void emailEncodingChanged(int);
    void saveAndExit();

private:
    void showSettings();
    void translateTexts();
    void connectControls();

    struct Form;
    Form *form;
    Settings *settings;
    Settings working;
};
