/*
 * Runs the dialogs modally under Qt Test: a test queues a lambda on the event loop, enters the
 * dialog's blocking loop, and the lambda then clicks, types and closes it. Afterwards the test
 * compares the ini file, the Settings object or the emitted record with what was expected. The
 * larger cases go through a real MainWindow with projects running on a demo folder, and log in
 * over DTLS to see that a saved option has reached the running project. The tests share a
 * temporary settings folder, one translator whose language they switch and put back, and a clock
 * offset. The lambda has to be queued before the call that opens the dialog, because that call
 * returns when the dialog is closed.
 */
#include "Screenshots.h"
#include "UiTexts.h"
#include "ServingHarness.h"

#include "Autostart.h"
#include "DBManager.h"
#include "KSqlite.h"
#include "MainWindow.h"
#include "PasswordProtection.h"
#include "ProjectHost.h"
#include "ProjectServing.h"
#include "Settings.h"
#include "Translator.h"
#include "modalAbout.h"
#include "modalBaseProperties.h"
#include "modalMessage.h"
#include "modalOptions.h"
#include "omField.h"
#include "omFieldType.h"
#include "omObject.h"
#include "omStringField.h"
#include "sizeSavingDialog.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QUdpSocket>

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QTimer>
#include <QtTest>

// The manager's dialogs on the offscreen platform, clicked as an operator
// would: first size and place, remembered sizes, and what each dialog
// writes (or, on Cancel, leaves alone).

namespace {

// A dialog of the base with a given object name and contents of a given
// least size.
class probeDialog : public sizeSavingDialog
{
public:
    // Without a contents size the dialog gets no layout, since a default QSize is -1 x -1 and so
    // not valid. Its first size then depends on the mode and the window alone.
    probeDialog(QWidget *parent, const QString &name, QSize contents = QSize())
        : sizeSavingDialog(parent)
    {
        // The object name is the key below "Geometry/" for the saved size, so it has to be set
        // before readSize() is called.
        setObjectName(name);
        if (contents.isValid()) {
            auto *layout = new QVBoxLayout(this);
            auto *inner = new QWidget(this);
            // The layout passes this minimum on to the dialog and adds its own margins, so the
            // dialog needs somewhat more than contents.
            inner->setMinimumSize(contents);
            layout->addWidget(inner);
        }
        setMainWindow(parent);
    }
};

// Gives a missing file a marker instead of empty bytes, so a before and after comparison also
// notices a file that was created or deleted, not just one whose contents changed.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs act on the dialog once it is the active modal widget, then Escape
// when act left it open; the dialog is run as the window runs it.
int runModal(sizeSavingDialog *dialog, std::function<void(QWidget *)> act)
{
    // The act may close the dialog and so delete it. The guarded pointer turns null then, where a
    // plain pointer would dangle.
    QPointer<sizeSavingDialog> watch(dialog);
    // Queued before the blocking call below and run by the dialog's own event loop. With the
    // dialog as context the timer is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, dialog, [watch, act] {
        // Gives the dialog up to 200 rounds of events to become the active modal widget. After
        // that act runs anyway, so its checks fail instead of the test waiting on.
        for (int i = 0; i < 200 && QApplication::activeModalWidget() != watch; ++i)
            QCoreApplication::processEvents();
        if (!watch)
            return;
        act(watch);
        // Tested a second time because act usually ends with Save, Cancel or Close. The reject is
        // for an act that left early, for example on a failed check: without it the modal loop
        // would not end.
        if (watch && watch->isVisible())
            watch->reject();
    });
    return dialog->execWithStyle();
}

// The same for a dialog that the window opens itself. Polled: the dialog's
// constructor already delivers events, before the dialog is shown.
QWidget *shownDialog()
{
    // A dialog still being constructed is not visible yet and is skipped. The order of
    // topLevelWidgets() is not defined, so callers count on one visible dialog at a time.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(w) && w->isVisible())
            return w;
    }
    return nullptr;
}

// Returns at once, so it is called before the click or trigger that opens the dialog. It looks
// every 10 ms; with 500 retries that is about 5 seconds, after which act is called with null.
void onNextModal(std::function<void(QWidget *)> act, int triesLeft = 500)
{
    QTimer::singleShot(10, [act, triesLeft] {
        QWidget *modal = shownDialog();
        // Each retry is a new timer and not a loop that waits, so the window can go on opening the
        // dialog in between.
        if (!modal && triesLeft > 0)
            return onNextModal(act, triesLeft - 1);
        act(modal);
        // Closes a dialog that act left open, so that the call which opened it can return to the
        // test.
        if (modal && modal->isVisible())
            QTest::keyClick(modal, Qt::Key_Escape);
    });
}

// Searches the whole widget tree below the dialog. A null dialog, as onNextModal() passes after
// its last try, is treated like an unknown name: a warning and a null result.
template <class T>
T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog ? dialog->findChild<T *>(QLatin1String(name)) : nullptr;
    if (!widget)
        qWarning("no %s", name);
    return widget;
}

// Sends a real mouse click, so a disabled button stays unpressed as it would for an operator. The
// slots of the button run before this returns; if they open another modal dialog, this waits until
// that one is closed.
void click(QWidget *dialog, const char *name)
{
    if (auto *button = child<QAbstractButton>(dialog, name))
        QTest::mouseClick(button, Qt::LeftButton);
}

// Clears first because keyClicks() would add to the present text. The text arrives key by key, so
// validators and length limits of the field apply to it.
void typeInto(QWidget *dialog, const char *name, const QString &text)
{
    if (auto *edit = child<QLineEdit>(dialog, name)) {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
}

QString screenshotPath(const QString &name)
{
    return QDir(screenshotDir()).filePath(name + QStringLiteral(".png"));
}

// The cast is unchecked and relies on create() building an omStringField for FT_String. The sub
// value is what marks a field as the login (1) or the password (6) in the users choice.
omField *stringField(int id, const QString &name, int sub)
{
    auto *field = static_cast<omStringField *>(omField::create(Enums::FT_String, id, name));
    field->sub = sub;
    return field;
}

// Objects for the users choice: only "Staff" and "Clients" are offered.
QList<omObject *> usersFixture()
{
    QList<omObject *> list;
    // The objects are allocated here and belong to the caller, who ends with qDeleteAll(). They
    // must outlive the dialogs that were given the list.
    auto add = [&](int id, const QString &name, int type, QList<omField *> fields) {
        auto *object = new omObject(id, name, -1);
        object->t = type;
        object->fields = fields;
        list << object;
    };
    // The label and the field with sub 2 lie between the login and the password. The hint must
    // still name Login and Pass, so both have to be passed over.
    add(3, QStringLiteral("Staff"),
        1, {stringField(1, QStringLiteral("Login"), 1), omField::create(Enums::FT_Label, 2, QStringLiteral("Note")),
            stringField(3, QStringLiteral("Mail"), 2), stringField(4, QStringLiteral("Pass"), 6)});
    // Left out for want of a field with sub 6.
    add(4, QStringLiteral("No password"), 1, {stringField(1, QStringLiteral("Login"), 1)});
    // Has both fields a users object needs but type 2 instead of 1, so the type alone keeps it
    // out.
    add(5, QStringLiteral("Linked"), 2, {stringField(1, QStringLiteral("Login"), 1), stringField(2, QStringLiteral("P"), 6)});
    // Differs from an offered object by its id 0.
    add(0, QStringLiteral("Rights"), 1, {stringField(1, QStringLiteral("Login"), 1), stringField(2, QStringLiteral("P"), 6)});
    // Has a password field but no field with sub 1, so there is nothing to log in by.
    add(6, QStringLiteral("Mail first"), 1, {stringField(1, QStringLiteral("Mail"), 2), stringField(2, QStringLiteral("P"), 6)});
    // Offered although its fields are called Name and Key: the sub values decide, not the names.
    add(7, QStringLiteral("Clients"), 1, {stringField(1, QStringLiteral("Name"), 1), stringField(2, QStringLiteral("Key"), 6)});
    // An object without fields must be passed over, not read at its first field.
    add(8, QStringLiteral("Empty"), 1, {});
    return list;
}

// A null box gives an empty list, so a missing combo box ends in a failed comparison.
QStringList comboTexts(QComboBox *box)
{
    QStringList texts;
    for (int i = 0; box && i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Binding to port 0 lets the system pick a free port. The socket closes on return, so the number
// is free at that moment but not reserved.
quint16 unusedUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, calling a slot with the suffix
// _data first to get its rows. The plain private section above the slots holds state that lives
// through the whole run, so what a test changes there is seen by the next one.
class tst_dialogs : public QObject
{
    Q_OBJECT

private:
    // Settings folder of the tests that need no project; it is deleted with the test object. Tests
    // that use a demo folder point Settings there and back here at the end.
    QTemporaryDir app;
    // Seconds added to the current time for a project's idle check. Atomic because the test's
    // thread advances it while the project's thread reads it.
    QAtomicInteger<qint64> clockOffset = 0;
    // The dialogs are not handed this object, yet they take their language from it. A test that
    // changes currentLanguage sets it back to "en" for those that follow.
    Translator *translator = nullptr;
    usefulFunctions *helper = nullptr;
    QString ini() const { return QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")); }

private slots:
    void initTestCase()
    {
        QVERIFY(app.isValid());
        Settings::setDirectory(app.path());
        // The autostart entry and the password key go below the test's folder.
        qputenv("XDG_CONFIG_HOME", QDir(app.path()).filePath(QStringLiteral("config")).toLocal8Bit());
        KSqlite::registerDriver();
        // Has to exist before the first dialog is built, because the dialogs take their texts
        // through it.
        translator = new Translator(QStringLiteral("en"));
        translator->init();
        helper = new usefulFunctions;
    }

    void cleanupTestCase()
    {
        Settings::setDirectory(QString());
        delete helper;
        delete translator;
    }

    // Called before every test function and every data row. Setting the folder again covers a test
    // that left early on a failed check while Settings pointed to its own folder; removing the ini
    // makes each dialog open as if for the first time.
    void init()
    {
        Settings::setDirectory(app.path());
        QFile::remove(ini());
    }

    // The sizes of mode 2 fit 60% of the window's width and 70% of its height, rounded down: 1001
    // gives 600 and 801 gives 560. The dialog is centred across the window, and its top is 18
    // pixels below the window's top, here 50 + 18 = 68.
    void firstSizeAndPlace_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("pos");
        // Centre of a 1001-wide window at 100: (100 + 1100) / 2 = 600.
        QTest::newRow("share of the window") << 2 << QRect(100, 50, 1001, 801) << QSize(600, 560) << QPoint(300, 68);
        // An even width makes the centre round down: (100 + 1099) / 2 = 599. Mode 3 takes 750 of
        // 1000 pixels and sits 9 below the window's top instead of 18.
        QTest::newRow("larger share hangs higher") << 3 << QRect(100, 50, 1000, 800) << QSize(750, 737)
                                                   << QPoint(599 - 375, 59);
        // 60% of 700 is 420 and 70% of 500 is 350, both below the least size of 500 x 400. The
        // place is worked out from the raised width: 449 - 250 = 199.
        QTest::newRow("small window: the minimum") << 2 << QRect(100, 50, 700, 500) << QSize(500, 400)
                                                   << QPoint(449 - 250, 68);
        // A mode without a rule of its own gives 500 x 500, whatever the window's size.
        QTest::newRow("other mode: fixed") << 7 << QRect(0, 0, 1000, 800) << QSize(500, 500) << QPoint(249, 18);
        // The window spans -1001 to -1, so its centre is -501 and the dialog starts at -801. A
        // place left of the primary screen must be kept and not pulled to 0.
        QTest::newRow("negative window left") << 2 << QRect(-1001, 0, 1001, 801) << QSize(600, 560)
                                              << QPoint(-501 - 300, 18);
    }

    void firstSizeAndPlace()
    {
        QFETCH(int, mode);
        QFETCH(QRect, window);
        QFETCH(QSize, size);
        QFETCH(QPoint, pos);
        QWidget main;
        main.setGeometry(window);
        probeDialog dialog(&main, QStringLiteral("probeDialog"));
        // init() has removed the ini, so there is no saved size and the first size for the mode is
        // used.
        dialog.readSize(ini(), mode);
        QCOMPARE(dialog.size(), size);
        QCOMPARE(dialog.pos(), pos);
        // With CustomizeWindowHint the title bar shows just the buttons asked for by flags, so the
        // missing close hint really takes the button away.
        QVERIFY(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    }

    // Mode 1 is already of the size of its contents when it is placed.
    void fitToContentsBeforePlacing()
    {
        // The window is 0 to 1199 wide, so its centre is 599.
        QWidget main;
        main.setGeometry(0, 0, 1200, 900);
        probeDialog dialog(&main, QStringLiteral("probeDialog"), QSize(520, 300));
        dialog.readSize(ini(), 1);
        // At least 520 and not exactly, because the margins of the layout come on top and depend
        // on the style.
        QVERIFY2(dialog.width() >= 520, qPrintable(QString::number(dialog.width())));
        // 300 plus the margins is still under 400, so the least height wins while the width
        // follows the contents.
        QCOMPARE(dialog.height(), 400);
        // Computed from the final width. If the dialog were placed first and grown afterwards, it
        // would stand to the right of the centre.
        QCOMPARE(dialog.x(), 599 - dialog.width() / 2);
        probeDialog small(&main, QStringLiteral("smallDialog"), QSize(50, 50));
        small.readSize(ini(), 1);
        QCOMPARE(small.size(), QSize(500, 400));
    }

    // Accepting saves the size under the dialog's name; the next dialog of
    // that name opens with it, unmoved; another name keeps its own.
    void sizeSavedAndRestored()
    {
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        {
            // The dialog goes out of scope before the file is read, so the saved size cannot come
            // from a dialog that is still alive.
            probeDialog dialog(&main, QStringLiteral("probeDialog"));
            dialog.readSize(ini(), 2);
            dialog.resize(640, 420);
            // Queued first, since exec() returns after the dialog is accepted.
            QTimer::singleShot(0, &dialog, &QDialog::accept);
            QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        }
        QSettings file(ini(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Geometry/probeDialog")).toSize(), QSize(640, 420));

        // A restored size leaves the position alone, which is why it is noted before readSize()
        // and compared after. Only a first size comes with a place.
        probeDialog again(&main, QStringLiteral("probeDialog"));
        const QPoint before = again.pos();
        again.readSize(ini(), 2);
        QCOMPARE(again.size(), QSize(640, 420));
        QCOMPARE(again.pos(), before);

        // A name without an entry of its own must get the first size for this window, 600 x 560,
        // and not the 640 x 420 just saved.
        probeDialog other(&main, QStringLiteral("otherDialog"));
        other.readSize(ini(), 2);
        QCOMPARE(other.size(), QSize(600, 560));
    }

    // Covers the three kinds of stored value that cannot be used as they are: larger than the
    // screen, not a size at all, and below the least size.
    void savedSizeCutToScreenOrIgnored()
    {
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        {
            // The inner scope ends the QSettings object, which writes its pending values to the
            // file before a dialog reads it.
            QSettings file(ini(), QSettings::IniFormat);
            file.setValue(QStringLiteral("Geometry/probeDialog"), QSize(screen.width() + 2000, screen.height() + 1000));
            // Text that does not convert to a size counts as no entry, so this dialog opens with
            // the first size, 600 x 560.
            file.setValue(QStringLiteral("Geometry/otherDialog"), QStringLiteral("not a size"));
            file.setValue(QStringLiteral("Geometry/tinyDialog"), QSize(100, 80));
        }
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        probeDialog big(&main, QStringLiteral("probeDialog"));
        big.readSize(ini(), 2);
        // Cut to the screen first, then raised to 500 x 400, so on a very small screen the least
        // size wins.
        QCOMPARE(big.size(), screen.expandedTo(QSize(500, 400)));
        probeDialog other(&main, QStringLiteral("otherDialog"));
        other.readSize(ini(), 2);
        QCOMPARE(other.size(), QSize(600, 560));
        probeDialog tiny(&main, QStringLiteral("tinyDialog"));
        tiny.readSize(ini(), 2);
        QCOMPARE(tiny.size(), QSize(500, 400));
    }

    // Escape and reject write nothing: not even the file's first line.
    void cancelLeavesTheFileAlone()
    {
        // Gives the file some contents, so that the comparison at the end is between real bytes
        // and not between two missing files.
        Settings::writeValue(QStringLiteral("Lg"), QStringLiteral("en"));
        const QByteArray before = fileBytes(ini());
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        // On the heap because WA_DeleteOnClose makes Qt delete it; a dialog on the stack would be
        // destroyed twice.
        auto *dialog = new probeDialog(&main, QStringLiteral("probeDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->readSize(ini(), 2);
        QPointer<probeDialog> watch(dialog);
        QTimer::singleShot(0, dialog, [dialog] {
            // A size unlike the one it opened with, so that a size saved by mistake would change
            // the file.
            dialog->resize(700, 500);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QCOMPARE(dialog->execWithStyle(), int(QDialog::Rejected));
        // The deletion may come with a later round of events, hence the check that retries.
        QTRY_VERIFY(watch.isNull());
        QCOMPARE(fileBytes(ini()), before);
    }

    // ---- Options ----

    void optionsSaveTrimsVersionsAndSwitchesAutostart()
    {
        // Values the dialog has no say in must come through a save unchanged: restart, whose row
        // is hidden, and emailEncoding 3, which is not in the list.
        Settings::writeValue(QStringLiteral("restart"), 1);
        Settings::writeValue(QStringLiteral("emailEncoding"), 3);
        Settings settings;
        settings.load();
        settings.storages << fileStorage(); // the lists survive the save
        const QString entry = Autostart::entryPath(QStringLiteral("KivoManager_startup"));
        // Makes sure the entry lies below the test's folder before Save creates and removes it;
        // otherwise the test would change the autostart of whoever runs it.
        QVERIFY(entry.startsWith(app.path()));
        QVERIFY(!QFile::exists(entry));
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);

        // A failed check inside the lambda leaves just the lambda. The failure is recorded,
        // runModal() rejects the dialog, and the test goes on with the comparisons below.
        const int result = runModal(new modalOptions(&main, &settings), [](QWidget *d) {
            QVERIFY(child<QWidget>(d, "widgetRestart")->isHidden());
            // 3 is not offered: "8Bit" shows, the stored value stays.
            QCOMPARE(child<QComboBox>(d, "boxEmailEncoding")->currentText(), QStringLiteral("8Bit"));
            // The text is split at the commas, each part is trimmed and empty parts are dropped.
            // So " 6.1.0, 6.1.2 ,," becomes two versions, stored as "6.1.0,6.1.2".
            typeInto(d, "editKivoVersions", QStringLiteral(" 6.1.0, 6.1.2 ,,"));
            click(d, "radio_StartWithWindows");
            click(d, "ctrl_Save");
        });
        QCOMPARE(result, int(QDialog::Accepted));
        {
            QSettings file(ini(), QSettings::IniFormat);
            QCOMPARE(file.value(QStringLiteral("KivoVer")).toString(), QStringLiteral("6.1.0,6.1.2"));
            QCOMPARE(file.value(QStringLiteral("restart")).toInt(), 1);
            QCOMPARE(file.value(QStringLiteral("emailEncoding")).toInt(), 3);
        }
        // The Settings object given to the dialog is updated along with the file, so no reload is
        // needed.
        QCOMPARE(settings.kivoVersions, (QStringList{"6.1.0", "6.1.2"}));
        QVERIFY(settings.autostart);
        QVERIFY(QFile::exists(entry));
        QCOMPARE(settings.storages.size(), 1);

        // The second dialog starts from the object the first one changed. It shows the versions
        // joined with a comma and a space, and saving that text again must give the same stored
        // value.
        runModal(new modalOptions(&main, &settings), [](QWidget *d) {
            QCOMPARE(child<QLineEdit>(d, "editKivoVersions")->text(), QStringLiteral("6.1.0, 6.1.2"));
            QVERIFY(child<QPushButton>(d, "radio_StartWithWindows")->isChecked());
            click(d, "radio_StartManually");
            click(d, "ctrl_Save");
        });
        QVERIFY(!settings.autostart);
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("KivoVer")).toString(),
                 QStringLiteral("6.1.0,6.1.2"));
    }

    void optionsCancelChangesNothing()
    {
        Settings::writeValue(QStringLiteral("KivoVer"), QStringLiteral("6.1.0"));
        Settings settings;
        // With just KivoVer in the file the other settings have their defaults, which the checks
        // after Cancel expect: sleep prevented, encoding 1, no autostart.
        settings.load();
        const QByteArray before = fileBytes(ini());
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        const int result = runModal(new modalOptions(&main, &settings), [](QWidget *d) {
            // Changes one control of each kind, so that a control which wrote its value at once,
            // and not on Save, would show up in the file, in the object or as an autostart entry.
            click(d, "radio_StartWithWindows");
            click(d, "radio_PreventSleepNo");
            typeInto(d, "editKivoVersions", QStringLiteral("7.0"));
            child<QComboBox>(d, "boxEmailEncoding")->setCurrentIndex(2);
            click(d, "ctrl_Cancel");
        });
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(fileBytes(ini()), before);
        QCOMPARE(settings.kivoVersions, QStringList{"6.1.0"});
        QVERIFY(!settings.autostart);
        QVERIFY(settings.preventSleep);
        QCOMPARE(settings.emailEncoding, 1);
        QVERIFY(!QFile::exists(Autostart::entryPath(QStringLiteral("KivoManager_startup"))));
    }

    // ---- Project properties ----

    void propertiesOfferFittingUsersObjects()
    {
        const QList<omObject *> objects = usersFixture();
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        auto *dialog = new modalBaseProperties(&main, objects);
        // The record keeps its default users object, so the box opens on its empty first entry.
        // The login and password fields are disabled then, because there is no object to check
        // them against.
        dbOwn record;
        record.name = QStringLiteral("Demo");
        dialog->setProperties(record);
        runModal(dialog, [](QWidget *d) {
            auto *box = child<QComboBox>(d, "boxObjUsers");
            QCOMPARE(comboTexts(box), (QStringList{"", "Staff", "Clients"}));
            QCOMPARE(box->currentIndex(), 0);
            QCOMPARE(child<QLabel>(d, "labelObjUsersHint")->text(), QStringLiteral("Object not found"));
            QVERIFY(!child<QLineEdit>(d, "editLogin")->isEnabled());
            QVERIFY(!child<QLineEdit>(d, "editPass")->isEnabled());
            // Setting the index from code also sends the change signal, so the hint and the two
            // fields follow as they do for a choice by mouse.
            box->setCurrentIndex(1);
            QCOMPARE(child<QLabel>(d, "labelObjUsersHint")->text(),
                     QStringLiteral("Name field: <i>Login</i>, password field: <i>Pass</i>."));
            QVERIFY(child<QLineEdit>(d, "editLogin")->isEnabled());
            QVERIFY(child<QLineEdit>(d, "editPass")->isEnabled());
            // The connection tab and the chat row are not for the operator.
            auto *tabs = child<QTabWidget>(d, "tabWidget");
            QCOMPARE(tabs->count(), 2);
            QCOMPARE(tabs->tabText(0), QStringLiteral("Settings"));
            QVERIFY(child<QWidget>(d, "frameChat")->isHidden());
            QVERIFY(child<QLineEdit>(d, "editName")->isReadOnly());
            QCOMPARE(child<QLineEdit>(d, "editName")->text(), QStringLiteral("Demo"));
        });
        qDeleteAll(objects);
    }

    // The two rows cover both ends of the inactivity range, 5 to 300: 1000 is cut to 300 and 2 is
    // raised to 5.
    void propertiesSave_data()
    {
        QTest::addColumn<dbOwn>("record");
        QTest::addColumn<QString>("typedLogin");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<dbOwn>("expected");
        dbOwn in;
        in.Inactivity = 1000;
        in.SN = QStringLiteral("gone");
        // Id 7 is "Clients" in the fixture. The record holds no name for it, so the expected
        // UsersObjName has to come from the object list.
        in.UsersObj = 7;
        in.Chat = false;
        in.PortM = 4000;
        dbOwn out;
        out.Inactivity = 300;
        out.SN.clear();
        out.UsersObj = 7;
        out.UsersObjName = QStringLiteral("Clients");
        out.Login = QStringLiteral("boss");
        out.Dw = QStringLiteral("  p a ss  ");
        out.Chat = false;
        out.PortM = 4000;
        QTest::newRow("clamped, trimmed login, verbatim password")
            << in << QStringLiteral("  boss  ") << QStringLiteral("  p a ss  ") << out;
        // Object 4 has no password field and is not offered, so the choice falls back to -1. The
        // login fields are disabled then, yet the stored login and password must come back as they
        // were, spaces included.
        dbOwn in2;
        in2.Inactivity = 2;
        in2.UsersObj = 4; // not offered
        in2.Login = QStringLiteral("kept");
        in2.Dw = QStringLiteral(" old ");
        dbOwn out2;
        out2.Inactivity = 5;
        out2.UsersObj = -1;
        out2.Login = QStringLiteral("kept");
        out2.Dw = QStringLiteral(" old ");
        out2.PortM = 0;
        QTest::newRow("unknown users object, random port, disabled login") << in2 << QString() << QString() << out2;
    }

    void propertiesSave()
    {
        QFETCH(dbOwn, record);
        QFETCH(QString, typedLogin);
        QFETCH(QString, typedPassword);
        QFETCH(dbOwn, expected);
        const QList<omObject *> objects = usersFixture();
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        auto *dialog = new modalBaseProperties(&main, objects);
        dialog->setProperties(record);
        QList<dbOwn> saved;
        // Starts as true so that the check below also fails if the signal does not come.
        bool visibleWhenSaved = true;
        // The slot runs during the click on Save, so by the time runModal() returns the record is
        // in the list. It is taken by value because it outlives the dialog.
        connect(dialog, &modalBaseProperties::SaveProperties, this, [&, dialog](dbOwn d) {
            saved << d;
            visibleWhenSaved = dialog->isVisible();
        });
        // An empty text in the row means the field is left alone, not cleared. The second row
        // needs this, since its fields are disabled.
        runModal(dialog, [&](QWidget *d) {
            if (!typedLogin.isEmpty())
                typeInto(d, "editLogin", typedLogin);
            if (!typedPassword.isEmpty())
                typeInto(d, "editPass", typedPassword);
            click(d, "ctrl_Save");
        });
        // Must come before first(), which may not be called on an empty list. It also catches a
        // record sent twice.
        QCOMPARE(saved.size(), 1);
        // The dialog is hidden before it hands over the record, so a message box raised while the
        // record is being written does not appear over it.
        QVERIFY(!visibleWhenSaved);
        const dbOwn &d = saved.first();
        QCOMPARE(d.Inactivity, expected.Inactivity);
        QCOMPARE(d.SN, expected.SN);
        QCOMPARE(d.UsersObj, expected.UsersObj);
        QCOMPARE(d.UsersObjName, expected.UsersObjName);
        QCOMPARE(d.Login, expected.Login);
        QCOMPARE(d.Dw, expected.Dw);
        QCOMPARE(d.Chat, expected.Chat);
        QCOMPARE(d.PortM, expected.PortM);

        // Cancel hands nothing back.
        auto *again = new modalBaseProperties(&main, objects);
        again->setProperties(record);
        connect(again, &modalBaseProperties::SaveProperties, this, [&](dbOwn d) { saved << d; });
        runModal(again, [](QWidget *d) {
            typeInto(d, "editLogin", QStringLiteral("other"));
            click(d, "ctrl_Cancel");
        });
        // Still the one record from Save, so Cancel sent no second one.
        QCOMPARE(saved.size(), 1);
        qDeleteAll(objects);
    }

    // ---- About ----

    void aboutVersionLineAndSite_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "en" << "Kivo manager 6.1.3 from September 23, 2024." << "https://kivo.example/en/"
                            << "About";
        QTest::newRow("ru") << "ru" << QString::fromUtf8("Kivo manager 6.1.3 от 23 сентября 2024 г.")
                            << "https://kivo.example/ru/" << QString::fromUtf8("О программе");
        // A language without texts of its own gets the English title and a site address with the
        // language as a parameter. The version is left empty here because the wording of its date
        // is not fixed by the test, which then checks just the start of the line.
        QTest::newRow("other") << "de" << QString() << "https://kivo.example/?lang=de" << "About";
    }

    void aboutVersionLineAndSite()
    {
        QFETCH(QString, language);
        QFETCH(QString, version);
        QFETCH(QString, site);
        QFETCH(QString, title);
        // Set before the dialog is built; this is how the dialog learns its language.
        translator->currentLanguage = language;
        Settings settings;
        settings.load();   // the application style sheet, as the window has it
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        const int result = runModal(new modalAbout(&main), [&](QWidget *d) {
            QCOMPARE(d->windowTitle(), title);
            const QString line = child<QLabel>(d, "labelKivoVersion")->text();
            if (version.isEmpty())
                QVERIFY2(line.startsWith(QStringLiteral("Kivo manager 6.1.3 ")), qPrintable(line));
            else
                QCOMPARE(line, version);
            // arg() replaces both places of %1 with the same address, so link target and visible
            // text have to agree.
            QCOMPARE(child<QLabel>(d, "labelSiteKivo")->text(), QStringLiteral("<a href=\"%1\">%1</a>").arg(site));
            QVERIFY(child<QLabel>(d, "labelSiteKivo")->openExternalLinks());
            QVERIFY(!child<QLabel>(d, "labelCopyright")->text().isEmpty());
            // Bold under the application style sheet too, which sets every
            // widget's font; the other labels keep theirs.
            QVERIFY(QFontInfo(child<QLabel>(d, "labelKivoVersion")->font()).bold());
            QVERIFY(!QFontInfo(child<QLabel>(d, "labelAttention")->font()).bold());
            QVERIFY(!QFontInfo(child<QLabel>(d, "labelCopyright")->font()).bold());
            click(d, "ctrl_Close");
        });
        // Put back before the comparison, which on failure would leave the test with the wrong
        // language still set.
        translator->currentLanguage = QStringLiteral("en");
        QCOMPARE(result, int(QDialog::Accepted));
    }

    // ---- Every dialog fits its own texts ----

    void dialogsFitTheirTexts_data()
    {
        // 60% of 907 is 544, above the least width, while 60% of 720 is 432, so the second window
        // gives a dialog of the least width, 500, unless its texts need more.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QRect>("window");
        // At 907 wide the Russian options opened at 544 and cut "ручную".
        for (const char *language : {"en", "ru"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 907").arg(QLatin1String(language))))
                << QString::fromLatin1(language) << QRect(100, 50, 907, 700);
            QTest::newRow(qPrintable(QStringLiteral("%1 720").arg(QLatin1String(language))))
                << QString::fromLatin1(language) << QRect(0, 0, 720, 560);
        }
    }

    // Each dialog at its first size, every page of its tabs: no label,
    // button, check box or combo item is narrower than its text.
    void dialogsFitTheirTexts()
    {
        QFETCH(QString, language);
        QFETCH(QRect, window);
        const QList<omObject *> objects = usersFixture();
        QWidget main;
        main.setGeometry(window);
        Settings settings;
        settings.load();
        translator->currentLanguage = language;
        // Widgets on a hidden tab page are not laid out, so each page is brought to the front and
        // measured by itself. A dialog without tabs counts as one page.
        auto verifyFits = [](QWidget *d, const QString &name) {
            QList<QTabWidget *> tabs = d->findChildren<QTabWidget *>();
            const int pages = tabs.isEmpty() ? 1 : tabs.first()->count();
            for (int page = 0; page < pages; ++page) {
                if (!tabs.isEmpty())
                    tabs.first()->setCurrentIndex(page);
                // Lets the layout of the page just shown finish; measured earlier, its widgets
                // could still have their old sizes.
                QCoreApplication::processEvents();
                const QStringList cut = cutTexts(d);
                QVERIFY2(cut.isEmpty(), qPrintable(QStringLiteral("%1 page %2 at %3: ").arg(name).arg(page).arg(d->width())
                                                   + cut.join(QStringLiteral("; "))));
            }
        };
        // Takes a new dialog that has not been run yet. The picture is taken before the measuring,
        // which leaves the last tab in front.
        auto check = [&](sizeSavingDialog *dialog, const QString &name) {
            runModal(dialog, [&](QWidget *d) {
                // Saved for the narrower window alone, as the file name has no width and the rows
                // would overwrite each other.
                if (window.width() == 720)
                    QVERIFY(d->grab().save(screenshotPath(QStringLiteral("fit-%1-%2").arg(name, language))));
                verifyFits(d, name);
                // Grown to its texts, it is still centred over the window.
                const int offset = d->geometry().center().x() - main.geometry().center().x();
                // One pixel is allowed because halving odd and even widths rounds differently.
                QVERIFY2(qAbs(offset) <= 1, qPrintable(QStringLiteral("%1 at %2 wide: %3 px off centre")
                                                           .arg(name).arg(d->width()).arg(offset)));
            });
        };
        check(new modalOptions(&main, &settings), QStringLiteral("options"));
        auto *properties = new modalBaseProperties(&main, objects);
        dbOwn record;
        record.name = QStringLiteral("Demo");
        record.UsersObj = 3;
        properties->setProperties(record);
        check(properties, QStringLiteral("properties"));
        check(new modalAbout(&main), QStringLiteral("about"));
        for (bool clean : {false, true}) {
            auto *message = new modalMessage(&main, {qMakePair(quint8(1), false)}, clean);
            // This dialog is opened with show() and not through execWithStyle(), so the style
            // sheet is set by hand; its fonts decide how wide the texts are.
            message->setStyleSheet(helper->styleSheet);
            message->show();
            // Sizes are final once the window is really on the screen, so the measuring waits for
            // that.
            QVERIFY(QTest::qWaitForWindowExposed(message));
            verifyFits(message, QStringLiteral("message"));
            message->close();
        }
        translator->currentLanguage = QStringLiteral("en");
        qDeleteAll(objects);
    }

    // ---- Screenshots of every dialog in both languages ----

    void screenshots()
    {
        const QList<omObject *> objects = usersFixture();
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        Settings settings;
        settings.load();
        // Filled so that the picture shows the versions field with text in it; nothing here is
        // saved.
        settings.kivoVersions = QStringList{"6.1.0", "6.1.2"};
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            translator->currentLanguage = language;
            // Takes a picture and then looks for texts without a translation and for texts that
            // are cut. The picture comes first, so it is there to look at when one of the checks
            // fails.
            auto shoot = [&](sizeSavingDialog *dialog, const QString &name, int tab) {
                runModal(dialog, [&](QWidget *d) {
                    // The About dialog has no tabs. A plain findChild() is used because child()
                    // would log a warning for it.
                    if (auto *tabs = d->findChild<QTabWidget *>(QStringLiteral("tabWidget")))
                        tabs->setCurrentIndex(tab);
                    QVERIFY(d->grab().save(screenshotPath(name + QLatin1Char('-') + language)));
                    // "StartN" stood in the English options.
                    const QStringList keys = untranslatedTexts(d, language);
                    QVERIFY2(keys.isEmpty(), qPrintable(name + QStringLiteral(": ") + keys.join(QLatin1Char('\n'))));
                    const QStringList cut = cutTexts(d);
                    QVERIFY2(cut.isEmpty(), qPrintable(name + QStringLiteral(": ") + cut.join(QLatin1Char('\n'))));
                });
            };
            shoot(new modalOptions(&main, &settings), QStringLiteral("options"), 0);
            auto *properties = new modalBaseProperties(&main, objects);
            dbOwn record;
            record.name = QStringLiteral("Demo");
            record.UsersObj = 3;
            record.Login = QStringLiteral("operator");
            properties->setProperties(record);
            shoot(properties, QStringLiteral("properties"), 0);
            // A dialog is run once and closed, so the second tab needs a new one with the same
            // record.
            properties = new modalBaseProperties(&main, objects);
            properties->setProperties(record);
            shoot(properties, QStringLiteral("properties-users"), 1);
            shoot(new modalAbout(&main), QStringLiteral("about"), 0);
        }
        translator->currentLanguage = QStringLiteral("en");
        qDeleteAll(objects);
        // Checks inside the lambdas count only if the lambdas ran; a few of the expected files
        // prove that they did.
        for (const char *name : {"options-ru", "properties-users-ru", "about-en"})
            QVERIFY(QFile::exists(screenshotPath(QLatin1String(name))));
    }

    // ---- Through the main window, with the demo projects running ----

    // A project whose settings file is garbage is listed, with its reason;
    // Save in its properties writes a file that lists it still.
    void savedBrokenProjectStaysListed()
    {
        // Declared before the window, so it is destroyed after it and the folder is not deleted
        // under a running project.
        QTemporaryDir folder;
        QString error;
        QVERIFY2(makeDemoFolder(folder.path(), &error), qPrintable(error));
        Settings::setDirectory(folder.path());
        {
            // Written before the MainWindow is made, so the window starts with these values. The
            // scope ends the object and so flushes the file.
            QSettings manager(QDir(folder.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
            manager.setValue(QStringLiteral("udp"), unusedUdpPort()); // no relay answers
            manager.setValue(QStringLiteral("wait"), 1);
            manager.setValue(QStringLiteral("Lg"), QStringLiteral("en"));
        }
        const QString openIni = QDir(folder.path()).filePath(QStringLiteral("Project/Open/Kivo6_1.ini"));
        {
            // The length is given because the bytes contain a zero, at which a plain C string
            // would end. Leaving the scope closes the file before a host reads it.
            QFile garbage(openIni);
            QVERIFY(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
            garbage.write(QByteArray("\x13\xfe\x01junk\x00\x7f=\x02\n[x\x05", 14));
        }
        const QString projectsPath = QDir(folder.path()).filePath(QStringLiteral("Project"));
        // Lists the projects with new Settings and a new host, reading the folder as a fresh start
        // of the manager would, with nothing kept from the window.
        auto listed = [&] {
            Settings settings;
            ProjectHost host(&settings);
            host.setProjectsPath(projectsPath);
            host.loadProjects(false);
            return host.projects();
        };
        QCOMPARE(listed(), (QStringList{QStringLiteral("Demo"), QStringLiteral("Open")}));
        {
            MainWindow window;
            window.show();
            window.startUp();
            auto *projects = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
            // Loading goes on after startUp() has returned, so the failure is waited for.
            QTRY_VERIFY_WITH_TIMEOUT(window.host()->loadFailed(QStringLiteral("Open")), 120000);
            // Column 3 holds the project name. A cell without an item gives null, hence the test
            // before the text is read.
            for (int row = 0; row < projects->rowCount(); ++row) {
                if (projects->item(row, 3) && projects->item(row, 3)->text() == QLatin1String("Open"))
                    projects->selectRow(row);
            }
            QCOMPARE(window.selectedProject(), QStringLiteral("Open"));
            auto *edit = window.findChild<QToolButton *>(QStringLiteral("btn_Edit"));
            QVERIFY(edit && edit->isEnabled());
            bool shown = false;
            // Armed before the click on Edit, which does not return until the dialog is closed.
            // The class is checked because any visible dialog would be picked up, an error message
            // included.
            onNextModal([&](QWidget *d) {
                shown = qobject_cast<modalBaseProperties *>(d) != nullptr;
                click(d, "ctrl_Save");
            });
            QTest::mouseClick(edit, Qt::LeftButton);
            QVERIFY(shown);
        }
        // The next start lists it, readable now.
        QCOMPARE(listed(), (QStringList{QStringLiteral("Demo"), QStringLiteral("Open")}));
        // Read back from the file that held the garbage, this shows that Save wrote a complete set
        // of properties and not just the values changed in the dialog.
        QCOMPARE(QSettings(openIni, QSettings::IniFormat).value(QStringLiteral("Properties/Type")).toInt(), 2);
        Settings::setDirectory(app.path());
    }

    // One long run in which the steps build on each other: the version list saved first decides
    // which version later logins may use, and the users object chosen later decides who may log
    // in. Moving a step changes what the ones after it see.
    void runningProjectsTakeNewOptionsAndProperties()
    {
        QTemporaryDir folder;
        QString error;
        QVERIFY2(makeDemoFolder(folder.path(), &error), qPrintable(error));
        Settings::setDirectory(folder.path());
        {
            QSettings manager(QDir(folder.path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
            manager.setValue(QStringLiteral("udp"), unusedUdpPort()); // no relay answers
            manager.setValue(QStringLiteral("wait"), 1);
            manager.setValue(QStringLiteral("Lg"), QStringLiteral("en"));
            // Puts a second storage into the manager's settings, so that the properties dialog
            // later offers "Cloud" beside "local drive".
            fileStorage cloud;
            cloud.n = QStringLiteral("Cloud");
            cloud.t = 2;
            manager.setValue(QStringLiteral("SF"), Settings::storagesToValue({cloud}));
            QSettings demo(QDir(folder.path()).filePath(QStringLiteral("Project/Demo/Kivo6_1.ini")),
                           QSettings::IniFormat);
            // Starts the project without a users object, so that choosing one in the dialog makes
            // a visible difference to the next login.
            demo.setValue(QStringLiteral("Properties/UsersObj"), -1);
        }
        const QString managerIni = QDir(folder.path()).filePath(QStringLiteral("Kivo6_1.ini"));
        const QString demoIni = QDir(folder.path()).filePath(QStringLiteral("Project/Demo/Kivo6_1.ini"));
        const QString openIni = QDir(folder.path()).filePath(QStringLiteral("Project/Open/Kivo6_1.ini"));

        MainWindow window;
        QStringList working;
        // Connected before startUp(), so that a project which starts at once is counted too.
        connect(window.host(), &ProjectHost::workStarting, this, [&](const QString &name) { working << name; });
        window.show();
        window.startUp();
        QTRY_COMPARE_WITH_TIMEOUT(working.size(), 2, 120000);

        // Runs act on the thread the project's manager lives on and waits for it, so act may use
        // the test's locals by reference. Calling it from that same thread would block for good.
        auto onRuntime = [&](const QString &name, std::function<void(DBManager *)> act) {
            DBManager *manager = window.host()->runtime(name);
            QVERIFY(manager);
            QMetaObject::invokeMethod(manager, [manager, act] { act(manager); }, Qt::BlockingQueuedConnection);
        };
        quint16 openPort = 0, demoPort = 0;
        // A port of 0 means the project is not listening yet, so both are asked again until they
        // are set. The outer parentheses keep the commas inside the lambda from being read as
        // macro arguments.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            onRuntime(QStringLiteral("Open"), [&](DBManager *m) { openPort = m->serving()->dtlsPort(); });
            onRuntime(QStringLiteral("Demo"), [&](DBManager *m) { demoPort = m->serving()->dtlsPort(); });
            return openPort && demoPort;
        }()), TestWaits::answerMs);
        // The idle check reads a clock the test moves; the users check needs
        // the row count statement that the relay would give.
        QAtomicInteger<qint64> *offset = &clockOffset;
        onRuntime(QStringLiteral("Open"), [offset](DBManager *m) {
            m->serving()->setClock([offset] { return QDateTime::currentDateTime().addSecs(offset->loadAcquire()); });
        });
        // Encrypted with the manager's cipher key, the form in which the project expects its
        // statement templates.
        const QString rowCount = stringCipher(window.currentSettings().cipherKey)
                                     .encryptText(QStringLiteral("SELECT COUNT(*) FROM %1"));
        onRuntime(QStringLiteral("Demo"),
                  [rowCount](DBManager *m) { m->statementTemplates.insert(QStringLiteral("S_SC"), rowCount); });
        const QByteArray psk = window.currentSettings().psk;
        // Opens a new session for each login, so every call is checked against the settings in
        // force at that moment. A session that fails to open or gets no answer gives code 0, which
        // differs from the 2, -100 and -103 compared below.
        auto login = [&](quint16 port, const QByteArray &json) {
            ClientSession session(ClientSession::Dtls, QHostAddress(QHostAddress::LocalHost), port, psk);
            ClientSession::Packet reply;
            QString why;
            if (!session.open(TestWaits::sessionOpenMs, &why)
                || !session.login(json, 1, &reply, TestWaits::answerMs)) {
                qWarning("login on port %u: %s", port, why.isEmpty() ? "no answer" : qPrintable(why));
                reply.header.code = 0;
            }
            return reply;
        };
        auto *projects = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        auto select = [&](const QString &name) {
            for (int row = 0; row < projects->rowCount(); ++row) {
                if (projects->item(row, 3) && projects->item(row, 3)->text() == name)
                    projects->selectRow(row);
            }
            QCOMPARE(window.selectedProject(), name);
        };
        auto *edit = window.findChild<QToolButton *>(QStringLiteral("btn_Edit"));

        // Allowed versions reach the running project at once.
        QCOMPARE(int(login(openPort, ClientSession::loginJson("", "", "6.1.3")).header.code), 2);
        onNextModal([](QWidget *d) {
            QVERIFY2(qobject_cast<modalOptions *>(d), d ? d->metaObject()->className() : "none");
            typeInto(d, "editKivoVersions", QStringLiteral(" 6.1.0, 6.1.2 ,,"));
            click(d, "ctrl_Save");
        });
        // trigger() opens the options and returns after the lambda above has saved them, so the
        // file can be read right away.
        window.findChild<QAction *>(QStringLiteral("actionSettings"))->trigger();
        QCOMPARE(QSettings(managerIni, QSettings::IniFormat).value(QStringLiteral("KivoVer")).toString(),
                 QStringLiteral("6.1.0,6.1.2"));
        // The same login as before the change now gets -103, as 6.1.3 is not among the two allowed
        // versions. The project was not restarted in between.
        QCOMPARE(int(login(openPort, ClientSession::loginJson("", "", "6.1.3")).header.code), -103);

        // The idle drop follows a new inactivity limit: 315 s of keep-alives
        // are within the first 60 minutes, not within 5.
        ClientSession idle(ClientSession::Dtls, QHostAddress(QHostAddress::LocalHost), openPort, psk);
        ClientSession::Packet reply;
        QVERIFY2(idle.open(TestWaits::sessionOpenMs, &error), qPrintable(error));
        // Uses 6.1.2 because the list saved above now turns other versions away.
        QVERIFY(idle.login(ClientSession::loginJson("", "", "6.1.2"), 1, &reply, TestWaits::answerMs));
        QCOMPARE(int(reply.header.code), 2);
        // The login took number 1, so the keep-alives count on from 2.
        quint8 number = 2;
        // Waits for the echo with code 112 and passes over other packets. Once it is here, the
        // project has taken note of the client at the moved time.
        auto keepAlive = [&] {
            QVERIFY(idle.send(wireHeader(112, number++, idle.clientId()), "ka"));
            QVERIFY(idle.next(&reply, TestWaits::answerMs,
                              [](const ClientSession::Packet &p) { return p.header.code == 112; }));
        };
        int clients = -1;
        // Runs the idle check on demand and counts the clients in the same visit to the project's
        // thread, so nothing can change between the two.
        auto cleanAndCount = [&] {
            onRuntime(QStringLiteral("Open"), [&](DBManager *m) {
                m->serving()->cleanIdleClients();
                clients = m->serving()->clients().lanUdpNumbers().size();
            });
            return clients;
        };
        // Steps well inside the 30 s silence limit: the real time a loaded
        // machine takes between two keep-alives adds to each.
        for (int i = 0; i < 21; ++i) {
            // The clock moves first and the keep-alive follows, so the project sees 15 seconds of
            // silence each time. 21 steps make 315 seconds, just over 5 minutes and far below 60.
            clockOffset.fetchAndAddOrdered(15);
            keepAlive();
        }
        QCOMPARE(cleanAndCount(), 1);
        select(QStringLiteral("Open"));
        onNextModal([](QWidget *d) {
            auto *spin = child<QSpinBox>(d, "spinClientInactivity");
            QCOMPARE(spin->value(), 60);
            spin->setValue(5);
            click(d, "ctrl_Save");
        });
        QTest::mouseClick(edit, Qt::LeftButton);
        QCOMPARE(QSettings(openIni, QSettings::IniFormat).value(QStringLiteral("Properties/Inactivity")).toInt(), 5);
        // The main window shows the limit of the selected project, so it has to follow the save as
        // well as the file does.
        QCOMPARE(window.findChild<QLineEdit *>(QStringLiteral("lineIdleTimeout"))->text(), QStringLiteral("5"));
        // The last sign of life was the keep-alive at 315 s. No keep-alive
        // goes after the change: the host's own round, every 10 s, may drop
        // the session first, and its echo would never come.
        QCOMPARE(cleanAndCount(), 0);

        // A users object chosen for a running project checks the next login.
        select(QStringLiteral("Demo"));
        // Without a users object the login is not matched against one, so the reply must not carry
        // the admin's user data.
        const ClientSession::Packet anonymous = login(demoPort, ClientSession::loginJson("admin", "admin", "6.1.2"));
        QVERIFY(!QJsonDocument::fromJson(anonymous.payload).object().value("UserData").toString().contains("||,admin"));
        onNextModal([](QWidget *d) {
            QCOMPARE(comboTexts(child<QComboBox>(d, "boxFileStorage")), (QStringList{"local drive", "Cloud"}));
            auto *users = child<QComboBox>(d, "boxObjUsers");
            // Picked by its text, so the test does not depend on the order of the list.
            users->setCurrentIndex(users->findText(QStringLiteral("Users")));
            typeInto(d, "editLogin", QStringLiteral(" op "));
            typeInto(d, "editPass", QStringLiteral(" s3cret "));
            click(d, "ctrl_Save");
        });
        QTest::mouseClick(edit, Qt::LeftButton);
        {
            QSettings demo(demoIni, QSettings::IniFormat);
            QCOMPARE(demo.value(QStringLiteral("Properties/UsersObj")).toInt(), 1);
            QCOMPARE(demo.value(QStringLiteral("Properties/Login")).toString(), QStringLiteral("op"));
            // The password goes into the file in protected form and must come back with both its
            // spaces, while the login above was trimmed to "op".
            const QString stored = demo.value(QStringLiteral("Properties/Dw")).toString();
            QVERIFY(PasswordProtection::isProtected(stored));
            QVERIFY(!stored.contains(QStringLiteral("s3cret")));
            QCOMPARE(PasswordProtection::unprotect(stored), QStringLiteral(" s3cret "));
        }
        const ClientSession::Packet admin = login(demoPort, ClientSession::loginJson("admin", "admin", "6.1.2"));
        QCOMPARE(int(admin.header.code), 2);
        QStringList forms = QJsonDocument::fromJson(admin.payload).object().value("AllowedForms").toString().split(',');
        // The order of the forms in the reply is not fixed. They are sorted as numbers, since as
        // text 11 would come before 2.
        std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        QCOMPARE(forms.join(QLatin1Char(',')), QStringLiteral("1,2,3,4,5,6,7,11,13"));
        // A wrong password for the same user gives -100, so the code 2 above was a real check
        // against the users object.
        QCOMPARE(int(login(demoPort, ClientSession::loginJson("admin", "nimda", "6.1.2")).header.code), -100);

        // Cancel in the window's dialogs leaves both files as they were.
        const QByteArray managerBefore = fileBytes(managerIni);
        // Taken after the last save, so each later comparison is against the state the operator
        // last confirmed.
        const QByteArray demoBefore = fileBytes(demoIni);
        onNextModal([](QWidget *d) {
            child<QSpinBox>(d, "spinClientInactivity")->setValue(7);
            child<QComboBox>(d, "boxFileStorage")->setCurrentIndex(1);
            click(d, "ctrl_Cancel");
        });
        QTest::mouseClick(edit, Qt::LeftButton);
        // The options are left with Escape and the properties above with Cancel, so both ways out
        // are covered.
        onNextModal([](QWidget *d) {
            click(d, "radio_StartWithWindows");
            typeInto(d, "editKivoVersions", QStringLiteral("9"));
            QTest::keyClick(d, Qt::Key_Escape);
        });
        window.findChild<QAction *>(QStringLiteral("actionSettings"))->trigger();
        QCOMPARE(fileBytes(managerIni), managerBefore);
        QCOMPARE(fileBytes(demoIni), demoBefore);

        // Without a usable password key the new password is not written at
        // all (never in clear); the operator is told.
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", managerIni.toLocal8Bit()); // a file: no key folder can be made
        QString told;
        // The inner wait has to be armed before the click on Save, because that click does not
        // return while the message box is open. The properties dialog is hidden by then, so the
        // box is the dialog that is found.
        onNextModal([&told](QWidget *d) {
            typeInto(d, "editPass", QStringLiteral("new secret"));
            onNextModal([&told](QWidget *box) {
                told = box ? box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text() : QString();
            });
            click(d, "ctrl_Save");
        });
        QTest::mouseClick(edit, Qt::LeftButton);
        // Restored before the comparisons, so a failed one does not leave the rest of the run
        // without a usable config folder.
        qputenv("XDG_CONFIG_HOME", config);
        QCOMPARE(told, QStringLiteral("Error writing to configuration file"));
        // The whole file is compared, so a save that wrote the other properties and left out just
        // the password would fail too.
        QCOMPARE(fileBytes(demoIni), demoBefore);

        onNextModal([](QWidget *d) {
            QVERIFY(qobject_cast<modalAbout *>(d));
            QVERIFY(child<QLabel>(d, "labelKivoVersion")->text().startsWith(QStringLiteral("Kivo manager 6.1.3 from ")));
            click(d, "ctrl_Close");
        });
        window.findChild<QAction *>(QStringLiteral("actionAbout"))->trigger();

        // Ends the projects while the window, its host and the folder with their files still
        // exist.
        window.host()->stopAll();
        Settings::setDirectory(app.path());
    }
};

// Provides main() with an application object. The moc file is included because the class with
// Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(tst_dialogs)
#include "tst_dialogs.moc"
