/*
 * Shows the properties of one project for editing and hands the result back as a new record. The
 * constructor builds, translates and connects the widgets; setProperties has to follow, as it
 * loads the record and fills the list of users objects. Choosing an object runs usersObjChanged,
 * which explains the choice and opens or closes the login fields. save reads the widgets into a
 * record, closes the dialog and emits SaveProperties. The objects are held as pointers throughout,
 * so they must outlive the dialog.
 */
#include "modalBaseProperties.h"

#include "DialogForm.h"
#include "Settings.h"
#include "Str.h"
#include "Translator.h"
#include "omFieldType.h"
#include "omObject.h"
#include "omStringField.h"
#include "usefulFunctions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using DialogForm::label;
using DialogForm::pairButton;
using DialogForm::pairWidget;

// String subtypes as stringSubtype reports them. An object qualifies for the users list with this
// one on its first field and kPassword on some field.
constexpr int kPlainText = 1;
constexpr int kPassword = 6;
// Serves twice: as the first value of the port box and as the value portTypeChanged puts in when a
// fixed port is chosen.
constexpr int kDefaultFixedPort = 3310;

// Returns 0 for a null field, a field of another type or one that is not an omStringField. As 0
// equals neither subtype constant, callers can compare the result without checking the field
// first.
int stringSubtype(const omField *field)
{
    if (!field || field->t != Enums::FT_String)
        return 0;
    const auto *text = dynamic_cast<const omStringField *>(field);
    return text ? text->sub : 0;
}

// Passing the tab to the constructor installs the grid as the tab's layout, so the caller has no
// further call to make and does not own the result.
QGridLayout *tabGrid(QWidget *tab, const char *name, int hSpacing)
{
    auto *grid = new QGridLayout(tab);
    grid->setObjectName(QLatin1String(name));
    grid->setHorizontalSpacing(hSpacing);
    grid->setVerticalSpacing(2);
    grid->setContentsMargins(9, 9, 9, 9);
    return grid;
}

QSpinBox *plainSpin(QWidget *parent, const char *name, int low, int high, int value)
{
    auto *spin = new QSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The range must be set before the value. A new spin box accepts 0 to 99, so the port 3310 set
    // first would be cut to 99 and stay there.
    spin->setRange(low, high);
    spin->setValue(value);
    return spin;
}

} // namespace

// Pointers to widgets owned by the dialog through their Qt parents; the destructor frees just this
// struct. They stay valid for controls the constructor hides or takes off the tab bar, which
// setProperties and save go on using.
struct modalBaseProperties::Form
{
    QTabWidget *tabWidget = nullptr;
    QWidget *tab_General = nullptr;
    QWidget *tab_Users = nullptr;
    QWidget *tab_Connection = nullptr;
    QLabel *labelName = nullptr;
    QLineEdit *editName = nullptr;
    QLabel *labelChat = nullptr;
    QWidget *frameChat = nullptr;
    QPushButton *radio_ChatOn = nullptr;
    QPushButton *radio_ChatOff = nullptr;
    QLabel *labelCommentNotify = nullptr;
    QLabel *labelClientInactivity = nullptr;
    QSpinBox *spinClientInactivity = nullptr;
    QLabel *labelMin = nullptr;
    QLabel *labelFileStorage = nullptr;
    QComboBox *boxFileStorage = nullptr;
    QLabel *labelUsersHint = nullptr;
    QLabel *labelObjUsers = nullptr;
    QComboBox *boxObjUsers = nullptr;
    QLabel *labelObjUsersHint = nullptr;
    QLabel *labelConnServer = nullptr;
    QLabel *labelLogin = nullptr;
    QLineEdit *editLogin = nullptr;
    QLabel *labelPass = nullptr;
    QLineEdit *editPass = nullptr;
    QLabel *labelConnect = nullptr;
    QLabel *labelPortType = nullptr;
    QToolButton *radio_PortRandom = nullptr;
    QToolButton *radio_PortFixed = nullptr;
    QLabel *labelPortValue = nullptr;
    QSpinBox *spinPortValue = nullptr;
    QToolButton *ctrl_Save = nullptr;
    QToolButton *ctrl_Cancel = nullptr;

    // Writes all texts in English. translateTexts later reads them back from the widgets, so a
    // text changed here changes what is looked up.
    void setupUi(QDialog *dialog)
    {
        dialog->setObjectName(QStringLiteral("modalBaseProperties"));
        dialog->resize(446, 281);
        dialog->setMinimumWidth(400);
        dialog->setWindowTitle(QStringLiteral("Project properties"));
        auto *outer = new QVBoxLayout(dialog);
        outer->setObjectName(QStringLiteral("verticalLayout_3"));
        outer->setContentsMargins(0, 0, 0, 0);
        const DialogForm::Frame frame = DialogForm::workArea(dialog, QStringLiteral("verticalLayout"));
        tabWidget = frame.tabWidget;

        // Settings
        tab_General = new QWidget();
        tab_General->setObjectName(QStringLiteral("tab_General"));
        QGridLayout *grid = tabGrid(tab_General, "gridLayout_2", 3);
        labelName = label(tab_General, "labelName", "Name");
        grid->addWidget(labelName, 0, 0);
        editName = new QLineEdit(tab_General);
        editName->setObjectName(QStringLiteral("editName"));
        editName->setMaxLength(64);
        // The name is for display: save does not copy it into the record.
        editName->setReadOnly(true);
        grid->addWidget(editName, 0, 1);
        labelChat = label(tab_General, "labelChat", "Chat");
        grid->addWidget(labelChat, 1, 0);
        QHBoxLayout *hl_Chat = nullptr;
        frameChat = pairWidget(tab_General, "frameChat", "hl_Chat", &hl_Chat);
        radio_ChatOn = pairButton<QPushButton>(frameChat, hl_Chat, "radio_ChatOn", "onM", "first", "yes", true);
        radio_ChatOff = pairButton<QPushButton>(frameChat, hl_Chat, "radio_ChatOff", "offM", "last", "no", false);
        hl_Chat->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(frameChat, 1, 1);
        labelCommentNotify = label(tab_General, "labelCommentNotify", "When other users modify the records");
        labelCommentNotify->setWordWrap(true);
        grid->addWidget(labelCommentNotify, 2, 0, 1, 2);
        labelClientInactivity = label(tab_General, "labelClientInactivity", "Inactivity timeout");
        labelClientInactivity->setToolTip(QStringLiteral("Time of inactivity of the client, after which he disconnected."));
        grid->addWidget(labelClientInactivity, 3, 0);
        auto *inactivityRow = new QHBoxLayout();
        inactivityRow->setObjectName(QStringLiteral("horizontalLayout_3"));
        // The limits also act on loaded records. A stored 2 is shown as 5, and saving the dialog
        // then writes 5 back.
        spinClientInactivity = plainSpin(tab_General, "spinClientInactivity", 5, 300, 60);
        inactivityRow->addWidget(spinClientInactivity);
        labelMin = label(tab_General, "labelMin", "min.");
        inactivityRow->addWidget(labelMin);
        inactivityRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addLayout(inactivityRow, 3, 1);
        labelFileStorage = label(tab_General, "labelFileStorage", "File storage");
        grid->addWidget(labelFileStorage, 4, 0);
        boxFileStorage = new QComboBox(tab_General);
        boxFileStorage->setObjectName(QStringLiteral("boxFileStorage"));
        boxFileStorage->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(boxFileStorage, 4, 1);
        grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0);
        tabWidget->addTab(tab_General, QIcon(QStringLiteral(":/img/img/tools.png")), QStringLiteral("Settings"));

        // Authorization
        tab_Users = new QWidget();
        tab_Users->setObjectName(QStringLiteral("tab_Users"));
        // The same variable now points to the next page's grid; the first one stays with its tab.
        grid = tabGrid(tab_Users, "gridLayout_3", 3);
        labelUsersHint = label(tab_Users, "labelUsersHint",
                               "An object with the first field of String type. Must also contain the field of String "
                               "type, Email subtype.");
        labelUsersHint->setWordWrap(true);
        labelUsersHint->setTextInteractionFlags(Qt::NoTextInteraction);
        grid->addWidget(labelUsersHint, 0, 0, 1, 2);
        labelObjUsers = label(tab_Users, "labelObjUsers", "Users object");
        grid->addWidget(labelObjUsers, 1, 0);
        boxObjUsers = new QComboBox(tab_Users);
        boxObjUsers->setObjectName(QStringLiteral("boxObjUsers"));
        boxObjUsers->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(boxObjUsers, 1, 1);
        labelObjUsersHint = label(tab_Users, "labelObjUsersHint", "");
        grid->addWidget(labelObjUsersHint, 2, 0, 1, 2);
        labelConnServer = label(tab_Users, "labelConnServer", "Connection to server project");
        grid->addWidget(labelConnServer, 3, 0, 1, 2);
        labelLogin = label(tab_Users, "labelLogin", "Login");
        grid->addWidget(labelLogin, 4, 0);
        editLogin = new QLineEdit(tab_Users);
        editLogin->setObjectName(QStringLiteral("editLogin"));
        editLogin->setMaxLength(64);
        // Longer text is cut to 64 characters, also when it comes from a record through setText.
        // The same limit holds for the password.
        grid->addWidget(editLogin, 4, 1);
        labelPass = label(tab_Users, "labelPass", "Password");
        grid->addWidget(labelPass, 5, 0);
        editPass = new QLineEdit(tab_Users);
        editPass->setObjectName(QStringLiteral("editPass"));
        editPass->setMaxLength(64);
        editPass->setEchoMode(QLineEdit::Password);
        grid->addWidget(editPass, 5, 1);
        grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0);
        tabWidget->addTab(tab_Users, QIcon(QStringLiteral(":/img/img/user.png")), QStringLiteral("Authorization"));

        // Connection
        tab_Connection = new QWidget();
        tab_Connection->setObjectName(QStringLiteral("tab_Connection"));
        grid = tabGrid(tab_Connection, "gridLayout_4", 9);
        grid->setContentsMargins(9, 9, 9, 4);
        labelConnect = label(tab_Connection, "labelConnect", "Connect to host");
        grid->addWidget(labelConnect, 0, 0, 1, 2);
        labelPortType = label(tab_Connection, "labelPortType", "Port");
        grid->addWidget(labelPortType, 1, 0);
        QHBoxLayout *portRow = nullptr;
        QWidget *framePortType = pairWidget(tab_Connection, "framePortType", "horizontalLayout_27", &portRow);
        radio_PortRandom =
            pairButton<QToolButton>(framePortType, portRow, "radio_PortRandom", "random", "first", nullptr, true);
        radio_PortFixed =
            pairButton<QToolButton>(framePortType, portRow, "radio_PortFixed", "specified", "last", nullptr, false);
        portRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(framePortType, 1, 1);
        labelPortValue = label(tab_Connection, "labelPortValue", "Value");
        grid->addWidget(labelPortValue, 2, 0);
        auto *valueRow = new QHBoxLayout();
        valueRow->setObjectName(QStringLiteral("horizontalLayout_4"));
        // The lower limit here is for a fixed port. portTypeChanged moves it to 0 for a random
        // one, because 0 is the stored value for that choice.
        spinPortValue = plainSpin(tab_Connection, "spinPortValue", 1, 65535, kDefaultFixedPort);
        spinPortValue->setEnabled(false);
        valueRow->addWidget(spinPortValue);
        valueRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addLayout(valueRow, 2, 1);
        grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0);
        tabWidget->addTab(tab_Connection, QStringLiteral("Connection"));

        ctrl_Save = DialogForm::toolButton(frame.workWidget, QStringLiteral("ctrl_Save"), QStringLiteral("Save"),
                                           QString(), true);
        ctrl_Cancel = DialogForm::toolButton(frame.workWidget, QStringLiteral("ctrl_Cancel"), QStringLiteral("Cancel"),
                                             QString(), true);
        frame.workLayout->addWidget(DialogForm::centredBar(frame.workWidget, QStringLiteral("modalBottom"),
                                                           QStringLiteral("horizontalLayout_6"), 2,
                                                           {ctrl_Save, ctrl_Cancel}));
        outer->addWidget(frame.workWidget);

        // Each call puts its second widget right behind its first, so the calls form one chain and
        // their order matters. They stand at the end because both widgets must already be in the
        // same window, which holds once the pages and the work area have been added.
        QWidget::setTabOrder(editName, spinClientInactivity);
        QWidget::setTabOrder(spinClientInactivity, editLogin);
        QWidget::setTabOrder(editLogin, editPass);
        QWidget::setTabOrder(editPass, boxObjUsers);
        QWidget::setTabOrder(boxObjUsers, spinPortValue);
        QWidget::setTabOrder(spinPortValue, radio_PortRandom);
        QWidget::setTabOrder(radio_PortRandom, radio_PortFixed);
        tabWidget->setCurrentIndex(0);
    }
};

modalBaseProperties::modalBaseProperties(QWidget *parent, const QList<omObject *> &projectObjects,
                                         const QList<fileStorage> &storages)
    : sizeSavingDialog(parent), form(new Form)
{
    // Everything below works through the pointers set here. It also resizes the dialog, so
    // readSize must come later or its size would be lost.
    form->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setMainWindow(parent);
    readSize(Settings::filePath(), 2);
    // Copies the list but not the objects. Entries may be null; the loops that use them check for
    // it.
    objects = projectObjects;
    translateTexts();

    form->labelChat->hide();
    form->frameChat->hide();
    // Takes the page off the tab bar without deleting it. The port controls still receive the
    // stored port in setProperties and give it back in save, so the value survives an edit the
    // operator cannot see.
    form->tabWidget->removeTab(form->tabWidget->indexOf(form->tab_Connection));
    form->tabWidget->setCurrentIndex(0);
    const usefulFunctions *helper = usefulFunctions::instance();
    if (helper && helper->iconSize.isValid())
        form->tabWidget->setIconSize(helper->iconSize);
    form->editName->setFocus();

    // This entry carries no data, so save reads an empty storage name from it. The entries after
    // it carry their name as data, and setProperties searches by that.
    form->boxFileStorage->addItem(Translator::translate(QStringLiteral("local drive")));
    for (const fileStorage &storage : storages)
        form->boxFileStorage->addItem(QIcon(Str::storageIcon(storage.t)), storage.n, storage.n);

    DialogForm::okCancelIcons(form->ctrl_Save, form->ctrl_Cancel);

    // Connected before setProperties fills the box, so the changes of index made there already
    // update the hint and the login fields.
    connect(form->boxObjUsers, SIGNAL(currentIndexChanged(int)), this, SLOT(usersObjChanged(int)));
    connect(form->radio_PortRandom, SIGNAL(clicked()), this, SLOT(portTypeChanged()));
    connect(form->radio_PortFixed, SIGNAL(clicked()), this, SLOT(portTypeChanged()));
    // Enter is the key on the number pad and Return the main one; Qt treats them as different
    // keys, so both are registered.
    usefulFunctions::addShortcut(form->ctrl_Save, QKeySequence(Qt::Key_Enter));
    usefulFunctions::addShortcut(form->ctrl_Save, QKeySequence(Qt::Key_Return));
    form->ctrl_Save->setShortcut(QKeySequence::Save);
    connect(form->ctrl_Save, SIGNAL(clicked()), this, SLOT(save()));
    connect(form->ctrl_Cancel, SIGNAL(clicked()), this, SLOT(reject()));
}

modalBaseProperties::~modalBaseProperties()
{
    delete form;
}

// Replaces each text by its translation, using the current text as the lookup key. It is meant to
// run once: a second run would look up texts already translated.
void modalBaseProperties::translateTexts()
{
    setWindowTitle(Translator::translate(windowTitle()));
    for (int i = 0; i < form->tabWidget->count(); ++i)
        form->tabWidget->setTabText(i, Translator::translate(form->tabWidget->tabText(i)));
    // Searches the whole dialog, so labels made by the frame helpers are included. Empty ones are
    // skipped, such as the hint under the users object, which usersObjChanged fills with text it
    // translates itself.
    for (QLabel *l : findChildren<QLabel *>()) {
        if (!l->text().isEmpty())
            l->setText(Translator::translate(l->text()));
    }
    for (QAbstractButton *b : findChildren<QAbstractButton *>()) {
        if (!b->text().isEmpty())
            b->setText(Translator::translate(b->text()));
    }
    // The loops above handle visible texts alone, so this tooltip needs its own call.
    form->labelClientInactivity->setToolTip(Translator::translate(form->labelClientInactivity->toolTip()));
}

// Decides which objects the users box lists. The first field must be a string of subtype 1 and
// some field a string of subtype 6: fields with subtypes 1, 3, 6 pass, while 6, 1 fails on its
// first field.
bool modalBaseProperties::offeredAsUsers(const omObject *object)
{
    // The test for an empty field list also protects the call to first() below, which needs at
    // least one element.
    if (!object || object->id == 0 || object->t == 2 || object->fields.isEmpty())
        return false;
    if (stringSubtype(object->fields.first()) != kPlainText)
        return false;
    for (const omField *field : object->fields) {
        if (stringSubtype(field) == kPassword)
            return true;
    }
    return false;
}

void modalBaseProperties::setProperties(const dbOwn &record)
{
    form->editName->setText(record.name);
    form->spinClientInactivity->setValue(record.Inactivity);
    (record.Chat ? form->radio_ChatOn : form->radio_ChatOff)->setChecked(true);
    // A storage name that is empty or not in the box selects entry 0, the local drive.
    const int storage = record.SN.isEmpty() ? -1 : form->boxFileStorage->findData(record.SN);
    form->boxFileStorage->setCurrentIndex(storage >= 0 ? storage : 0);

    form->boxObjUsers->clear();
    // The blank entry stands for no users object. Its -1 is the same value save writes when no
    // object is found.
    form->boxObjUsers->addItem(QString(), -1);
    for (const omObject *object : objects) {
        if (offeredAsUsers(object))
            form->boxObjUsers->addItem(object->n, object->id);
    }
    // Entry 0 is current already, so just a later one needs selecting. With entries -1, 7, 12 a
    // stored 12 gives index 2. If object 12 is no longer offered, findData returns -1 and the
    // blank entry stays.
    const int users = form->boxObjUsers->findData(record.UsersObj);
    if (users > 0)
        form->boxObjUsers->setCurrentIndex(users);

    form->editLogin->setText(record.Login);
    form->editPass->setText(record.Dw);
    (record.PortM == 0 ? form->radio_PortRandom : form->radio_PortFixed)->setChecked(true);
    // Called by hand because setChecked does not send clicked(). It has to run before the stored
    // port is set, as it puts in a value of its own: for a stored 5000 it sets 3310, and the next
    // line makes that 5000. In the other order 3310 would remain. For a stored 0 it first lowers
    // the minimum so that 0 is accepted.
    portTypeChanged();
    form->spinPortValue->setValue(record.PortM);
}

// Disabling does not empty the fields: their text remains and save reads it in either state.
void modalBaseProperties::enableLogin(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{form->labelConnServer, form->labelLogin, form->labelPass,
                                                        form->editLogin, form->editPass})
        w->setEnabled(on);
}

void modalBaseProperties::usersObjChanged(int idx)
{
    form->labelObjUsersHint->clear();
    bool isInt = false;
    const int id = form->boxObjUsers->itemData(idx).toInt(&isInt);
    // Clearing the box reports index -1, which has no data, so the conversion fails and the login
    // is closed until an entry is chosen.
    if (!isInt) {
        enableLogin(false);
        return;
    }
    const omObject *object = nullptr;
    for (const omObject *candidate : objects) {
        if (candidate && candidate->id == id) {
            object = candidate;
            break;
        }
    }
    if (!object) {
        form->labelObjUsersHint->setText(Translator::translate(QStringLiteral("Object not found")));
        enableLogin(false);
        return;
    }
    // Labels are left out, so the hint names the first field that holds a value. For an object
    // that passed offeredAsUsers this is its very first field, since that one is a string.
    const QList<omField *> fields = omObject::fieldsNotOfType(object, Enums::FT_Label);
    if (fields.isEmpty()) {
        form->labelObjUsersHint->setText(Translator::translate(QStringLiteral("Inappropriate object")));
        enableLogin(false);
        return;
    }
    // The hint is shown as rich text, so field names are escaped; a name containing < would
    // otherwise be read as markup. For fields Login and Code the untranslated result reads "Name
    // field: Login, password field: Code."
    QString hint = Translator::translate(QStringLiteral("Name field: <i>%1</i>")).arg(fields.first()->n.toHtmlEscaped());
    for (const omField *field : fields) {
        if (stringSubtype(field) == kPassword) {
            hint += QStringLiteral(", ")
                + Translator::translate(QStringLiteral("password field: <i>%1</i>")).arg(field->n.toHtmlEscaped());
            // Just the first password field is named, even if the object has several.
            break;
        }
    }
    hint += QLatin1Char('.');
    form->labelObjUsersHint->setText(hint);
    enableLogin(true);
}

void modalBaseProperties::portTypeChanged()
{
    const bool fixed = form->radio_PortFixed->isChecked();
    form->labelPortValue->setEnabled(fixed);
    form->spinPortValue->setEnabled(fixed);
    // The minimum must change before the value: while it is 1, a value of 0 would be raised to 1.
    // The value is replaced on each call, so a caller with a port to show sets it afterwards.
    form->spinPortValue->setMinimum(fixed ? 1 : 0);
    form->spinPortValue->setValue(fixed ? kDefaultFixedPort : 0);
}

void modalBaseProperties::save()
{
    dbOwn record;
    record.Chat = form->radio_ChatOn->isChecked();
    // The box allows 5 to 300, so the narrowing to 16 bits loses nothing.
    record.Inactivity = quint16(form->spinClientInactivity->value());
    record.SN = form->boxFileStorage->currentData().toString();
    // Holds unless the loop below finds the chosen object. The id and the name are set together
    // there, so a record never has one without the other.
    record.UsersObj = -1;
    record.UsersObjName.clear();
    bool isInt = false;
    // The box stores just the id; the name is taken from the object itself, and the first object
    // with that id counts.
    const int id = form->boxObjUsers->currentData().toInt(&isInt);
    if (isInt) {
        for (const omObject *object : objects) {
            if (object && object->id == id) {
                record.UsersObj = id;
                record.UsersObjName = object->n;
                break;
            }
        }
    }
    record.Login = form->editLogin->text().trimmed();
    // A password is kept as typed: blanks may belong to it.
    record.Dw = form->editPass->text();
    // 0 means a random port. A fixed one cannot be mistaken for it, because the box has a minimum
    // of 1 while fixed is selected.
    record.PortM = form->radio_PortFixed->isChecked() ? form->spinPortValue->value() : 0;
    // Closes the dialog before the receivers run. With WA_DeleteOnClose the deletion waits for the
    // event loop, so the dialog still exists for the emit below, but receivers should not keep a
    // pointer to it.
    accept();
    emit SaveProperties(record);
}
