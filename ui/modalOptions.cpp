/*
 * Edits the general options on a private copy, working, of the Settings object it is given. The
 * constructor fills the controls from that copy, and the slots of the buttons and of the encoding
 * box write each choice into it at once; the version list is read from its edit only on saving.
 * saveAndExit copies working back, stores it and applies what has to take effect immediately.
 * Cancel just closes the dialog, so the caller's settings stay as they were.
 */
#include "modalOptions.h"

#include "DialogForm.h"
#include "KeepAwake.h"
#include "Settings.h"
#include "Translator.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using DialogForm::label;
using DialogForm::pairButton;
using DialogForm::pairWidget;

} // namespace

// Holds the widgets and builds them with their source texts. Those texts, odd ones such as
// "StartN" and "GeneralN" included, are what translateTexts later hands to Translator, so changing
// one here also changes what is looked up.
struct modalOptions::Form
{
    QTabWidget *tabWidget = nullptr;
    QLabel *labelAutorun = nullptr;
    QPushButton *radio_StartManually = nullptr;
    QPushButton *radio_StartWithWindows = nullptr;
    QLabel *label_PreventSleep = nullptr;
    QPushButton *radio_PreventSleepYes = nullptr;
    QPushButton *radio_PreventSleepNo = nullptr;
    QLabel *labelKivoVersions = nullptr;
    QLineEdit *editKivoVersions = nullptr;
    QLabel *labelEmailEncoding = nullptr;
    QComboBox *boxEmailEncoding = nullptr;
    QLabel *labelRestart = nullptr;
    QWidget *widgetRestart = nullptr;
    QPushButton *radio_RestartNo = nullptr;
    QPushButton *radio_RestartMidnight = nullptr;
    QToolButton *ctrl_Save = nullptr;
    QToolButton *ctrl_Cancel = nullptr;

    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalOptions"));
        dialog->setWindowModality(Qt::WindowModal);
        dialog->resize(497, 289);
        dialog->setWindowTitle(QStringLiteral("Settings"));
        auto *vl_Main = new QVBoxLayout(dialog);
        vl_Main->setObjectName(QStringLiteral("vl_Main"));
        vl_Main->setContentsMargins(0, 0, 0, 0);
        auto *workWidget = new QWidget(dialog);
        workWidget->setObjectName(QStringLiteral("workWidget"));
        auto *workLayout = new QVBoxLayout(workWidget);
        workLayout->setObjectName(QStringLiteral("workLayout"));
        workLayout->setSpacing(9);
        workLayout->setContentsMargins(9, 9, 9, 9);
        auto *modalCenter = new QWidget(workWidget);
        modalCenter->setObjectName(QStringLiteral("modalCenter"));
        auto *centerLayout = new QVBoxLayout(modalCenter);
        centerLayout->setObjectName(QStringLiteral("verticalLayout"));
        centerLayout->setContentsMargins(0, 0, 0, 0);
        tabWidget = new QTabWidget(modalCenter);
        tabWidget->setObjectName(QStringLiteral("tabWidget"));
        tabWidget->setFocusPolicy(Qt::NoFocus);
        centerLayout->addWidget(tabWidget);

        auto *tab = new QWidget();
        tab->setObjectName(QStringLiteral("tab_General"));
        auto *grid = new QGridLayout(tab);
        grid->setObjectName(QStringLiteral("gridLayout_2"));
        grid->setHorizontalSpacing(3);
        grid->setVerticalSpacing(2);
        grid->setContentsMargins(9, 9, 9, 9);

        // Reused for all three button pairs: each pairWidget call points it at the layout of the
        // new pair. The buttons and the spacer of a pair must therefore be added before the next
        // pairWidget call.
        QHBoxLayout *row = nullptr;
        labelAutorun = label(tab, "labelAutorun", "StartN");
        grid->addWidget(labelAutorun, 0, 0);
        QWidget *widgetAutostart = pairWidget(tab, "widgetAutostart", "hl_Autostart", &row);
        radio_StartManually = pairButton<QPushButton>(widgetAutostart, row, "radio_StartManually", "manually", "first", nullptr, true);
        radio_StartWithWindows =
            pairButton<QPushButton>(widgetAutostart, row, "radio_StartWithWindows", "with Windows", "last", nullptr, false);
        // The expanding spacer takes the spare width of the cell, which keeps the two buttons
        // together at the left.
        row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(widgetAutostart, 0, 1);

        label_PreventSleep = label(tab, "label_PreventSleep", "Prevent sleep while working");
        // Long translations wrap rather than squeeze the choice beside them.
        label_PreventSleep->setWordWrap(true);
        grid->addWidget(label_PreventSleep, 1, 0);
        QWidget *widgetPreventSleep = pairWidget(tab, "widgetPreventSleep", "hl_PreventSleep", &row);
        radio_PreventSleepYes =
            pairButton<QPushButton>(widgetPreventSleep, row, "radio_PreventSleepYes", "yes", "first", "yes", true);
        radio_PreventSleepNo = pairButton<QPushButton>(widgetPreventSleep, row, "radio_PreventSleepNo", "no", "last", "no", false);
        row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(widgetPreventSleep, 1, 1);

        labelKivoVersions = label(tab, "labelKivoVersions", "Kivo versions");
        grid->addWidget(labelKivoVersions, 2, 0);
        editKivoVersions = new QLineEdit(tab);
        editKivoVersions->setObjectName(QStringLiteral("editKivoVersions"));
        editKivoVersions->setMaxLength(128);
        editKivoVersions->setPlaceholderText(QStringLiteral("6.1.0, 6.1.2, ..."));
        grid->addWidget(editKivoVersions, 2, 1);

        labelEmailEncoding = label(tab, "labelEmailEncoding", "Email encoding");
        grid->addWidget(labelEmailEncoding, 3, 0);
        boxEmailEncoding = new QComboBox(tab);
        boxEmailEncoding->setObjectName(QStringLiteral("boxEmailEncoding"));
        grid->addWidget(boxEmailEncoding, 3, 1);

        labelRestart = label(tab, "labelRestart", "Restart");
        grid->addWidget(labelRestart, 4, 0);
        widgetRestart = pairWidget(tab, "widgetRestart", "hl_Restart", &row);
        radio_RestartNo = pairButton<QPushButton>(widgetRestart, row, "radio_RestartNo", "no", "first", "yes", true);
        radio_RestartMidnight =
            pairButton<QPushButton>(widgetRestart, row, "radio_RestartMidnight", "at midnight", "last", "no", false);
        row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(widgetRestart, 4, 1);
        // The empty stretching row 5 takes the spare height, so the option rows stay together at
        // the top when the dialog grows.
        grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0);
        grid->setColumnStretch(1, 1);
        tabWidget->addTab(tab, QIcon(QStringLiteral(":/img/img/tools.png")), QStringLiteral("GeneralN"));

        ctrl_Save = new QToolButton(workWidget);
        ctrl_Save->setObjectName(QStringLiteral("ctrl_Save"));
        ctrl_Save->setText(QStringLiteral("Save"));
        ctrl_Save->setFocusPolicy(Qt::NoFocus);
        ctrl_Save->setAccessibleName(QStringLiteral("menu"));
        ctrl_Cancel = new QToolButton(workWidget);
        ctrl_Cancel->setObjectName(QStringLiteral("ctrl_Cancel"));
        ctrl_Cancel->setText(QStringLiteral("Cancel"));
        ctrl_Cancel->setFocusPolicy(Qt::NoFocus);
        ctrl_Cancel->setAccessibleName(QStringLiteral("menu"));

        workLayout->addWidget(modalCenter);
        workLayout->addWidget(DialogForm::centredBar(workWidget, QStringLiteral("controlBottom"),
                                                     QStringLiteral("hl_ControlButtons"), 2, {ctrl_Save, ctrl_Cancel}));
        vl_Main->addWidget(workWidget);
        tabWidget->setCurrentIndex(0);
    }
};

modalOptions::modalOptions(QWidget *parent, Settings *mainSettings)
    : sizeSavingDialog(parent), form(new Form), settings(mainSettings)
{
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    readSize(Settings::filePath(), 2);
    const usefulFunctions *helper = usefulFunctions::instance();
    // A default-constructed QSize is invalid; in that case the tab keeps the icon size of the
    // style.
    if (helper && helper->iconSize.isValid())
        form->tabWidget->setIconSize(helper->iconSize);
    // The restart row is only hidden. Its buttons are still filled, translated and connected, and
    // working.restart carries the value it was loaded with through to saving.
    form->labelRestart->hide();
    form->widgetRestart->hide();

    form->boxEmailEncoding->clear();
    // Each entry keeps its encoding code as item data. Reading and selecting go through that data,
    // so the order of the entries may change without changing what is stored.
    for (int code : {0, 1, 2})
        form->boxEmailEncoding->addItem(Util::mailEncodingName(code), code);
    // Code 1 is the preselection that showSettings leaves in place when the stored code has no
    // entry in the box.
    form->boxEmailEncoding->setCurrentIndex(form->boxEmailEncoding->findData(1));

    // Without a settings object, working keeps its default values and the dialog still opens;
    // saving then changes nothing outside it.
    if (settings)
        working = *settings;
    // The controls are filled before connectControls runs. Setting the index of the encoding box
    // emits currentIndexChanged, which would otherwise call emailEncodingChanged during the fill.
    showSettings();
    translateTexts();

    DialogForm::okCancelIcons(form->ctrl_Save, form->ctrl_Cancel);
    connectControls();
}

modalOptions::~modalOptions()
{
    delete form;
}

// Splits at commas, trims each part and keeps order and duplicates. For "6.1.0, ,6.1.2 ," the
// split drops the empty part after the last comma and yields "6.1.0", " " and "6.1.2 "; trimming
// empties the middle one, which the second check drops, leaving "6.1.0" and "6.1.2".
QStringList modalOptions::parseVersions(const QString &text)
{
    QStringList versions;
    for (const QString &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString version = part.trimmed();
        if (!version.isEmpty())
            versions << version;
    }
    return versions;
}

// Shows the values of working in the controls. The option buttons are wired to clicked, which
// setChecked does not emit, so filling them never writes back into working.
void modalOptions::showSettings()
{
    (working.autostart ? form->radio_StartWithWindows : form->radio_StartManually)->setChecked(true);
    (working.preventSleep ? form->radio_PreventSleepYes : form->radio_PreventSleepNo)->setChecked(true);
    (working.restart ? form->radio_RestartMidnight : form->radio_RestartNo)->setChecked(true);
    // The reverse of parseVersions: the entries "6.1.0" and "6.1.2" become "6.1.0, 6.1.2", and
    // parsing that gives the same list again. An untouched edit is thus not taken for a change on
    // saving.
    form->editKivoVersions->setText(working.kivoVersions.join(QStringLiteral(", ")));
    const int index = form->boxEmailEncoding->findData(working.emailEncoding);
    if (index >= 0)
        form->boxEmailEncoding->setCurrentIndex(index);
}

// Replaces each text by the translation of the text the widget shows now. It is meant to run once
// per dialog, since a second call would look up texts that are already translated.
void modalOptions::translateTexts()
{
    setWindowTitle(Translator::translate(windowTitle()));
    form->tabWidget->setTabText(0, Translator::translate(form->tabWidget->tabText(0)));
    for (QLabel *l : {form->labelAutorun, form->label_PreventSleep, form->labelKivoVersions,
                      form->labelEmailEncoding, form->labelRestart})
        l->setText(Translator::translate(l->text()));
    for (QPushButton *b : {form->radio_StartManually, form->radio_StartWithWindows, form->radio_PreventSleepYes,
                           form->radio_PreventSleepNo, form->radio_RestartNo, form->radio_RestartMidnight})
        b->setText(Translator::translate(b->text()));
    form->ctrl_Save->setText(Translator::translate(form->ctrl_Save->text()));
    form->ctrl_Cancel->setText(Translator::translate(form->ctrl_Cancel->text()));
}

// Both buttons of a pair lead to the same slot, which reads the state of one of them, so it does
// not matter which one was clicked.
void modalOptions::connectControls()
{
    connect(form->radio_StartManually, SIGNAL(clicked()), this, SLOT(startWayChanged()));
    connect(form->radio_StartWithWindows, SIGNAL(clicked()), this, SLOT(startWayChanged()));
    connect(form->radio_PreventSleepYes, SIGNAL(clicked()), this, SLOT(preventSleep()));
    connect(form->radio_PreventSleepNo, SIGNAL(clicked()), this, SLOT(preventSleep()));
    connect(form->radio_RestartNo, SIGNAL(clicked()), this, SLOT(restartChanged()));
    connect(form->radio_RestartMidnight, SIGNAL(clicked()), this, SLOT(restartChanged()));
    connect(form->boxEmailEncoding, SIGNAL(currentIndexChanged(int)), this, SLOT(emailEncodingChanged(int)));
    // Has to come after translateTexts: QAbstractButton::setText replaces the shortcut by the
    // mnemonic of the new text, or clears it if there is none.
    form->ctrl_Save->setShortcut(QKeySequence::Save);
    connect(form->ctrl_Save, SIGNAL(clicked()), this, SLOT(saveAndExit()));
    connect(form->ctrl_Cancel, SIGNAL(clicked()), this, SLOT(reject()));
}

void modalOptions::startWayChanged()
{
    // Qt updates the checked state before it emits clicked, so this already reads the new choice.
    working.autostart = form->radio_StartWithWindows->isChecked();
}

void modalOptions::preventSleep()
{
    working.preventSleep = form->radio_PreventSleepYes->isChecked();
}

void modalOptions::restartChanged()
{
    working.restart = form->radio_RestartMidnight->isChecked();
}

void modalOptions::emailEncodingChanged(int)
{
    // The index passed by the signal is ignored; the stored value is the code kept as item data of
    // the current entry.
    working.emailEncoding = form->boxEmailEncoding->currentData().toInt();
}

void modalOptions::saveAndExit()
{
    // Trimmed here already, so that running projects compare logins with
    // the same entries that the file gets.
    working.kivoVersions = parseVersions(form->editKivoVersions->text());
    // Compared before working is copied into settings, because afterwards the two lists would
    // always be equal. The comparison respects order, so the same versions in another order count
    // as a change.
    const bool versionsChanged = !settings || working.kivoVersions != settings->kivoVersions;
    if (settings) {
        *settings = working;
        // Runs after the copy, so the new values are the ones that get saved.
        settings->saveOptions();
        // Applied at once; like at every start, the choice is not stored.
        KeepAwake::setEnabled(settings->preventSleep);
        // Announced only when the list differs, and after the copy and the save, so that a
        // receiver reading the settings finds the new versions.
        if (versionsChanged)
            emit allowedVersionsChanged();
    }
    // With WA_DeleteOnClose, accept hides the dialog and only schedules its deletion, so the
    // member settings can still be read below. The style sheet is set on the whole application
    // once the dialog is out of sight.
    accept();
    if (settings)
        qApp->setStyleSheet(Settings::styleSheet(*settings));
}
