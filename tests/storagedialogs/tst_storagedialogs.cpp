/*
 * Shows each dialog on top of a MainWindow, works its child widgets found by object name, and
 * compares signals, message boxes and the settings file with what is expected. One WebDAV server,
 * its disk folder and its certificate are made once and shared by the tests, so a test that
 * changes the disk must put it back. The chooser's endpoint and first-listing time-out are static:
 * they must be set before a chooser starts listing, and cleanup() restores them. Handlers for
 * modal dialogs are registered before the action that opens the dialog, because that action
 * returns only after the dialog has closed.
 */
#include "DialogFixture.h"
#include "KSqlite.h"
#include "LocalPeers.h"
#include "MainWindow.h"
#include "Screenshots.h"
#include "UiTexts.h"
#include "Settings.h"
#include "Translator.h"
#include "modalEmailAcc.h"
#include "modalEmailAccounts.h"
#include "modalFileStorage.h"
#include "modalStorageManager.h"
#include "modalYandexDirsList.h"
#include "panelProgress.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <functional>

// The file storage and cloud folder dialogs over a real settings file and a
// real WebDAV server (rclone over HTTPS with Basic auth); the sizes the four
// list and editor dialogs keep, and their screenshots.

using namespace DialogFixture;

namespace {

// Reads the value with a new QSettings, so the result comes from the stored settings and not from
// the window's copy. qUncompress expects the length header that qCompress writes. A missing key
// ends as an empty string.
QString storedStorages(const QString &ini)
{
    const QByteArray value = QSettings(ini, QSettings::IniFormat).value(QStringLiteral("SF")).toByteArray();
    return QString::fromUtf8(qUncompress(value));
}

// Keeps the row order of the list. Callers sort the folder names before comparing them, but look
// for ".." at index 0.
QStringList entries(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Matches the whole text and takes the first hit. It returns nullptr when there is none, which the
// walk test uses to prove that ".." is gone at the root.
QListWidgetItem *entry(QListWidget *list, const QString &text)
{
    const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// A missing entry records a failure and leaves this helper only; the calling test runs on to its
// next check.
void doubleClick(QListWidget *list, const QString &text)
{
    QListWidgetItem *item = entry(list, text);
    QVERIFY2(item, qPrintable(text));
    // The list lays its items out late; the rectangle must be the real one.
    list->doItemsLayout();
    // visualItemRect is in viewport coordinates, so the click has to go to the viewport and not to
    // the list itself.
    doubleClickAt(list->viewport(), list->visualItemRect(item).center());
}

// Builds a storage with all of its fields set. Kind 2 is the one the editor's box offers; another
// number stands for a storage the editor cannot show in full.
fileStorage storage(const QString &name, int kind, const QString &login, const QString &password, const QString &folder)
{
    fileStorage s;
    s.n = name;
    s.t = kind;
    s.l = login;
    s.p = password;
    s.d = folder;
    // Host and port are filled for every kind, so a test can see that saving a cloud disk clears
    // them to an empty string and 0.
    s.fh = QStringLiteral("host.example.org");
    s.fp = 21;
    return s;
}

// What an editor's SaveStorage handed over.
struct SavedStorages {
    // Keeps a copy of each storage with its edit flag, in the order of the signals. The lambda
    // holds this, so the object must not be copied or moved and must outlive the last signal of
    // the editor.
    explicit SavedStorages(modalFileStorage *editor)
    {
        QObject::connect(editor, &modalFileStorage::SaveStorage,
                         [this](const fileStorage &s, bool edit) { list.append(qMakePair(s, edit)); });
    }
    int count() const { return list.size(); }
    QList<QPair<fileStorage, bool>> list;
};

// The chooser gives a first listing 10 s; a loaded machine may need more from
// the WebDAV peer, so only the time-out test keeps a short one.
constexpr int loadedListingTimeoutMs = 120000;

} // namespace

// QObject has to be the first base for moc. QtTest runs each private slot as a test, once for
// every row of the slot with the same name plus _data; initTestCase and cleanupTestCase run once,
// cleanup after every row.
class tst_storagedialogs : public QObject, DialogTestBase
{
    Q_OBJECT

private:
    // The server's root is the subfolder "disk", so the rclone configuration path beside it stays
    // out of the listings.
    QTemporaryDir disk;
    // Created in initTestCase because it needs the path of the temporary folder. It starts as
    // nullptr, so the delete in cleanupTestCase does nothing if the set-up failed before creating
    // it.
    LocalCertificate *cert = nullptr;
    PeerProcess webdav;

    // The port is known only once the server has started, so the address is built at each call and
    // not stored.
    QUrl webdavUrl() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(webdav.port())); }

private slots:
    void initTestCase()
    {
        startDialogs();
        modalYandexDirsList::setFirstListingTimeout(loadedListingTimeoutMs);

        // The disk: folders at two levels, a name with a blank, a file.
        QVERIFY(disk.isValid());
        // chooserWalksRealDisk compares with exactly these names. "Old files" and the folder with
        // the Cyrillic name stay empty on purpose of the walk: inside them the list must show ".."
        // alone.
        const QString root = disk.path() + "/disk";
        for (const QString &folder : {QStringLiteral("Docs/2024"), QStringLiteral("Docs/Old files"),
                                      QString::fromUtf8("Фото"), QStringLiteral("Music")})
            QVERIFY(QDir().mkpath(root + "/" + folder));
        // The expected root entries leave this file out, so its presence proves that the chooser
        // lists folders only.
        QFile readme(root + "/readme.txt");
        QVERIFY(readme.open(QIODevice::WriteOnly));
        cert = new LocalCertificate(disk.path());
        QVERIFY(cert->isValid());
        // Port 0 lets the system pick a free port, and the pattern captures the number from the
        // start message. A directory cache time of 0s makes rclone look at the disk for each
        // listing; with a cache, the folder removed in chooserShowsFailures could still be listed
        // instead of giving 404.
        QVERIFY2(webdav.start(QStringLiteral("rclone"),
                              {"serve", "webdav", "--config", disk.path() + "/rclone.conf", "--addr", "127.0.0.1:0",
                               "--dir-cache-time", "0s", "--user", "kivo", "--pass", "s3cret pass ", "--cert", cert->certPath(), "--key",
                               cert->keyPath(), root},
                              QStringLiteral("WebDav Server started on https://127\\.0\\.0\\.1:(\\d+)/"), 20000),
                 qPrintable(webdav.output()));
        modalYandexDirsList::setEndpoint(webdavUrl());
    }

    void cleanupTestCase()
    {
        // The server stops first, since it was started with the certificate and key files of cert.
        webdav.stop();
        delete cert;
        stopDialogs();
    }

    // Runs after failed rows too. A failed check returns from the test at once, so dialogs may
    // still be open, and the endpoint or the 300 ms time-out of a failure test may still be set;
    // the next test would inherit them.
    void cleanup()
    {
        closeModals();
        modalYandexDirsList::setEndpoint(webdavUrl());
        modalYandexDirsList::setFirstListingTimeout(loadedListingTimeoutMs);
    }

    // The two list dialogs only close (reject): they save their size all the
    // same; an editor's Cancel keeps the file as it was.
    void closingSavesSizeOfListsOnly_data()
    {
        // dialogName has two uses: it picks the class to create and it is the key under
        // "Geometry/" where the size is looked up.
        QTest::addColumn<QString>("dialogName");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("saved");
        QTest::newRow("storage list Close") << "modalStorageManager" << "ctrl_Close" << true;
        QTest::newRow("account list Close") << "modalEmailAccounts" << "ctrl_Close" << true;
        QTest::newRow("storage editor Cancel") << "modalFileStorage" << "ctrl_Cancel" << false;
        QTest::newRow("account editor Cancel") << "modalEmailAcc" << "ctrl_Cancel" << false;
    }

    // One path serves all four dialogs through their common base: resize, press the button, wait
    // for the dialog to go, then read the file. The size must differ from the one a dialog would
    // have anyway, or the Cancel rows would prove nothing.
    void closingSavesSizeOfListsOnly()
    {
        QFETCH(QString, dialogName);
        QFETCH(QString, button);
        QFETCH(bool, saved);
        newApp();
        MainWindow window;
        sizeSavingDialog *dialog = nullptr;
        if (dialogName == QLatin1String("modalStorageManager"))
            dialog = new modalStorageManager(window.currentSettings(), &window);
        else if (dialogName == QLatin1String("modalEmailAccounts"))
            dialog = new modalEmailAccounts(window.currentSettings(), &window);
        else if (dialogName == QLatin1String("modalFileStorage"))
            dialog = new modalFileStorage(&window, {});
        else
            dialog = new modalEmailAcc(&window, {});
        QPointer<sizeSavingDialog> alive(dialog);
        // Must be queued before execWithStyle, which blocks: the zero timer fires inside the
        // dialog's own event loop. With the dialog as context, the call is dropped if the dialog
        // is destroyed first.
        QTimer::singleShot(0, dialog, [dialog, button] {
            dialog->resize(777, 555);
            QTest::mouseClick(dialog->findChild<QToolButton *>(button), Qt::LeftButton);
        });
        dialog->execWithStyle();
        // The dialog deletes itself after closing, but not necessarily before execWithStyle
        // returns, so the test waits for the QPointer to become null.
        QTRY_VERIFY(!alive);
        const QVariant size = QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("Geometry/") + dialogName);
        // Compares a yes or no answer with the expected one. In a Cancel row the key may be
        // missing: toSize() then gives an invalid size, which is not 777 by 555, so false equals
        // false and the row passes.
        QCOMPARE(size.toSize() == QSize(777, 555), saved);
    }

    // ---- File storage editor ----

    void storageEditorStartsEmpty()
    {
        newApp();
        MainWindow window;
        auto *editor = new modalFileStorage(&window, {});
        editor->show();
        auto *box = child<QComboBox>(editor, "boxStorage");
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->currentText(), QStringLiteral("Yandex.Disk (Basic)"));
        // The item's data, not its text, is the kind that a saved storage carries in t.
        QCOMPARE(box->currentData().toInt(), 2);
        QCOMPARE(child<QLineEdit>(editor, "editYandex_Dir")->text(), QStringLiteral("/"));
        QCOMPARE(child<QLineEdit>(editor, "editYandex_Pass")->echoMode(), QLineEdit::Password);
        auto *tree = child<QPushButton>(editor, "goto_Tree");
        QVERIFY(!tree->isEnabled());
        QVERIFY(!editor->isEdit());

        // Login and password enable the folder button; clearing one disables
        // it again and marks the field.
        auto *login = child<QLineEdit>(editor, "editYandex_Login");
        auto *pass = child<QLineEdit>(editor, "editYandex_Pass");
        type(login, QStringLiteral("kivo"));
        // The login alone is not enough; the button needs both fields.
        QVERIFY(!tree->isEnabled());
        type(pass, QStringLiteral("x"));
        QVERIFY(tree->isEnabled());
        type(login, QString());
        QVERIFY(!tree->isEnabled());
        QVERIFY(marked(login));
        // Filling a marked field again removes its mark without a new Save.
        type(login, QStringLiteral("kivo"));
        QVERIFY(!marked(login));
        type(pass, QString());
        QVERIFY(!tree->isEnabled());
        QVERIFY(marked(pass));
        editor->close();
    }

    // Save checks name, login, password and folder in turn: the first one
    // missing is marked and nothing is saved. The password is kept as typed.
    void storageEditorChecks_data()
    {
        // An empty "marked" column means that Save must succeed. The first row lacks login and
        // password as well, yet expects only the name to be marked, which shows that the checks
        // stop at the first failure. The folder has no row of its own because the editor starts
        // with "/".
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("marked");
        QTest::newRow("no name") << " " << "" << "" << "edit_Name";
        QTest::newRow("no login") << "Disk" << "  " << "p" << "editYandex_Login";
        QTest::newRow("no password") << "Disk" << "kivo" << "" << "editYandex_Pass";
        QTest::newRow("blank password is a password") << "Disk" << "kivo" << "  " << "";
        QTest::newRow("complete") << " Disk " << " kivo " << " p w " << "";
    }

    // Rows with a field to mark end in the first branch and return there; the others go on to
    // compare the saved storage.
    void storageEditorChecks()
    {
        QFETCH(QString, name);
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, marked);
        newApp();
        MainWindow window;
        auto *editor = new modalFileStorage(&window, {QStringLiteral("Other")});
        SavedStorages saved(editor);
        editor->show();
        child<QLineEdit>(editor, "edit_Name")->setText(name);
        child<QLineEdit>(editor, "editYandex_Login")->setText(login);
        child<QLineEdit>(editor, "editYandex_Pass")->setText(password);
        QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
        QStringList markedFields;
        for (const char *field : {"edit_Name", "editYandex_Login", "editYandex_Pass", "editYandex_Dir"}) {
            // The local string hides the helper of the same name. The leading :: skips the local
            // one and still finds the helper, because the using directive makes DialogFixture's
            // names visible at global scope.
            if (::marked(child<QLineEdit>(editor, field)))
                markedFields << QString::fromLatin1(field);
        }
        if (!marked.isEmpty()) {
            QCOMPARE(markedFields, QStringList({marked}));
            QCOMPARE(saved.count(), 0);
            QVERIFY(editor->isVisible());
            // The folder button guards the same fields.
            usefulFunctions::markInvalid(child<QLineEdit>(editor, qPrintable(marked)), false);
            // The mark was just removed, so finding it again proves that this call set it. The
            // slot is called by name because the button may be disabled: in the row without a
            // name, login and password are empty too.
            QMetaObject::invokeMethod(editor, "yandexChooseTreeClicked");
            QVERIFY(::marked(child<QLineEdit>(editor, qPrintable(marked))));
            // The refused check must also keep the folder chooser from opening.
            QCOMPARE(QApplication::activeModalWidget(), nullptr);
            editor->close();
            return;
        }
        QCOMPARE(saved.count(), 1);
        const fileStorage s = saved.list.first().first;
        // Name and login lose their outer blanks, the password does not: " Disk " is saved as
        // "Disk" and " kivo " as "kivo", while " p w " stays as it is.
        QCOMPARE(s.n, name.trimmed());
        QCOMPARE(s.t, 2);
        QCOMPARE(s.l, login.trimmed());
        QCOMPARE(s.p, password);
        QCOMPARE(s.d, QStringLiteral("/"));
        QCOMPARE(s.fh, QString());
        QCOMPARE(s.fp, quint16(0));
    }

    void storageEditorEdits_data()
    {
        // Kind 3 is not in the editor's box, so its login and folder are not taken over: the
        // fields show "" and "/" although the storage passed in has "kivo" and "Docs/2024". Only
        // the name is kept.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("folder");
        QTest::newRow("cloud disk") << 2 << "kivo" << "Docs/2024";
        QTest::newRow("another kind opens empty") << 3 << "" << "/";
    }

    void storageEditorEdits()
    {
        QFETCH(int, kind);
        QFETCH(QString, login);
        QFETCH(QString, folder);
        newApp();
        MainWindow window;
        // The list passed in contains the edited name itself; saving under that name must still go
        // through.
        auto *editor = new modalFileStorage(&window, {QStringLiteral("Disk"), QStringLiteral("Other")});
        SavedStorages saved(editor);
        editor->setStorage(storage(QStringLiteral("Disk"), kind, QStringLiteral("kivo"), QStringLiteral("pw"),
                                   QStringLiteral("Docs/2024")));
        editor->show();
        auto *name = child<QLineEdit>(editor, "edit_Name");
        QCOMPARE(name->text(), QStringLiteral("Disk"));
        QVERIFY(!name->isEnabled());
        QCOMPARE(child<QComboBox>(editor, "boxStorage")->currentData().toInt(), 2);
        QCOMPARE(child<QLineEdit>(editor, "editYandex_Login")->text(), login);
        QCOMPARE(child<QLineEdit>(editor, "editYandex_Dir")->text(), folder);
        // A storage of another kind opens without login and password, and Save would refuse it, so
        // both are filled in first.
        if (kind != 2) {
            child<QLineEdit>(editor, "editYandex_Login")->setText(QStringLiteral("new"));
            child<QLineEdit>(editor, "editYandex_Pass")->setText(QStringLiteral("pw"));
        }
        QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
        QCOMPARE(saved.count(), 1);
        const fileStorage s = saved.list.first().first;
        QCOMPARE(s.n, QStringLiteral("Disk"));
        QCOMPARE(s.t, 2);
        // The storage came in with a host and port 21. Both are gone after saving, and the kind is
        // 2 whatever it was before.
        QCOMPARE(s.fh, QString());
        QCOMPARE(s.fp, quint16(0));
        QCOMPARE(saved.list.first().second, true);
    }

    // ---- File storage list ----

    void storageListWritesFile()
    {
        // The handler below only collects values, and they are compared after openStorageSettings
        // has returned. A failed check inside the lambda would leave just the lambda, with the
        // dialog still open and its event loop running.
        newApp({}, {storage(QStringLiteral("First"), 2, QStringLiteral("a"), QStringLiteral("pa"), QStringLiteral("/"))});
        MainWindow window;
        BoxAnswers boxes;
        QStringList afterAdd;
        QByteArray beforeCancel, afterCancel;
        int columns = 0, lastWidth = 0;
        bool firstSelected = false;
        whenModal<modalStorageManager>([&](modalStorageManager *list) {
            auto *table = child<QTableWidget>(list, "tbl_Storage");
            columns = table->columnCount();
            lastWidth = table->columnWidth(1);
            // Registered before the click on btn_Add, since that click does not return until the
            // editor has closed.
            whenModal<modalFileStorage>([](modalFileStorage *editor) {
                // The & and the angle brackets have a meaning in XML, so this name comes back
                // unchanged only if it is escaped when written and restored when read.
                type(child<QLineEdit>(editor, "edit_Name"), QStringLiteral("Second & <more>"));
                type(child<QLineEdit>(editor, "editYandex_Login"), QStringLiteral("kivo"));
                type(child<QLineEdit>(editor, "editYandex_Pass"), QStringLiteral(" Secret-2 "));
                QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
            });
            // The first row is current before the add, so the test can tell that the selection
            // stays there and does not jump to the new row.
            table->setCurrentCell(0, 0);
            QTest::mouseClick(child<QToolButton>(list, "btn_Add"), Qt::LeftButton);
            afterAdd = column(table, 0);
            firstSelected = table->currentRow() == 0 && table->item(0, 0)->isSelected();

            // Taken after the add. Answering No must leave the file the same byte for byte, not
            // merely with the same storages.
            beforeCancel = fileBytes(ini());
            boxes.answers = {QMessageBox::No};
            table->setCurrentCell(1, 0);
            QMetaObject::invokeMethod(list, "deleteStorage");
            afterCancel = fileBytes(ini());
            boxes.answers = {QMessageBox::Yes};
            // Deletes "First", so the storage left is the one entered through the editor.
            table->setCurrentCell(0, 0);
            QMetaObject::invokeMethod(list, "deleteStorage");
            // Escape closes the list, which ends openStorageSettings and lets the comparisons run.
            QTest::keyClick(list, Qt::Key_Escape);
        });
        window.openStorageSettings();

        QCOMPARE(columns, 2);
        QCOMPARE(lastWidth, 1);
        QCOMPARE(afterAdd, QStringList({"First", "Second & <more>"}));
        QVERIFY(firstSelected);
        QCOMPARE(afterCancel, beforeCancel);
        QCOMPARE(boxes.texts, QStringList({"Delete storage?", "Delete storage?"}));
        // With Cancel as the default button, pressing Enter in the question deletes nothing.
        QCOMPARE(boxes.defaults.value(0), QStringLiteral("Cancel"));

        const QString xml = storedStorages(ini());
        QVERIFY2(xml.startsWith("<r>\n<st ") && xml.endsWith("/>\n</r>\n"), qPrintable(xml));
        // The password must not be readable in the stored XML, although the settings below return
        // it in full with its outer blanks.
        QVERIFY(!xml.contains("Secret"));
        QCOMPARE(window.currentSettings().storages.size(), 1);
        const fileStorage kept = window.currentSettings().storages.first();
        QCOMPARE(kept.n, QStringLiteral("Second & <more>"));
        QCOMPARE(kept.p, QStringLiteral(" Secret-2 "));
        QCOMPARE(kept.d, QStringLiteral("/"));
        QCOMPARE(kept.fp, quint16(0));
        // A second Settings object loads what was written; comparing it with the window's storages
        // covers the whole way out and back.
        Settings reread;
        reread.load();
        QCOMPARE(reread.storages, window.currentSettings().storages);

        // The last delete leaves the empty root element.
        auto *list = new modalStorageManager(window.currentSettings(), &window);
        list->show();
        boxes.answers = {QMessageBox::Yes};
        // No row is set here, unlike above: the dialog has to open with its only row current for
        // this delete to work.
        QMetaObject::invokeMethod(list, "deleteStorage");
        QCOMPARE(storedStorages(ini()), QStringLiteral("<r/>\n"));
        QCOMPARE(child<QTableWidget>(list, "tbl_Storage")->rowCount(), 0);
        list->close();
    }

    // ---- Cloud folder chooser ----

    void chooserWalksRealDisk()
    {
        // Goes from the root to Docs, Old files, back up twice and into the folder with the
        // Cyrillic name, waiting after each step until the listing has arrived.
        newApp();
        MainWindow window;
        auto *chooser = new modalYandexDirsList(&window, QStringLiteral("kivo"), QStringLiteral("s3cret pass "));
        QSignalSpy selected(chooser, &modalYandexDirsList::SelectDir);
        chooser->show();
        auto *list = child<QListWidget>(chooser, "listWidget");
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        // Sorted before comparing, so the test does not depend on the order in which the server
        // lists the folders.
        QStringList root = entries(list);
        root.sort();
        QCOMPARE(root, QStringList({"Docs", "Music", QString::fromUtf8("Фото")}));

        doubleClick(list, QStringLiteral("Docs"));
        // Checked without waiting: the double click itself must start the request and show the
        // panel.
        QVERIFY(chooser->isBusy());
        QVERIFY(chooser->findChild<panelProgress *>()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        QCOMPARE(chooser->currentPath(), QStringList({"Docs"}));
        QCOMPARE(entries(list).value(0), QStringLiteral(".."));
        // The up entry is cut off before sorting, because its place at the top has just been
        // checked.
        QStringList docs = entries(list).mid(1);
        docs.sort();
        QCOMPARE(docs, QStringList({"2024", "Old files"}));
        QVERIFY(!chooser->findChild<panelProgress *>()->isVisible());

        doubleClick(list, QStringLiteral("Old files"));
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        QCOMPARE(entries(list), QStringList({".."}));
        // Two steps up are needed, from "Docs/Old files" to "Docs" and from there to the root.
        doubleClick(list, QStringLiteral(".."));
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        doubleClick(list, QStringLiteral(".."));
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        QVERIFY(chooser->currentPath().isEmpty());
        QVERIFY(!entry(list, QStringLiteral("..")));

        doubleClick(list, QString::fromUtf8("Фото"));
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        QCOMPARE(entries(list), QStringList({".."}));
        QPointer<modalYandexDirsList> alive(chooser);
        QTest::mouseClick(child<QToolButton>(chooser, "ctrl_Ok"), Qt::LeftButton);
        QCOMPARE(selected.count(), 1);
        // No folder is picked inside, so the path is the folder shown with a slash at its end.
        QCOMPARE(selected.first().at(0).toString(), QString::fromUtf8("Фото/"));
        QTRY_VERIFY(!alive);
    }

    // The chosen path: the folder shown, then the selected entry.
    void chooserSelects_data()
    {
        // The path is the walked folders, a slash, then the picked entry: Docs and 2024 give
        // "Docs/2024". With nothing picked the slash stays at the end, and ".." counts as nothing
        // picked. A folder picked at the root has no slash in front; only the root itself is "/".
        QTest::addColumn<QStringList>("walk");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("path");
        QTest::newRow("root, nothing selected") << QStringList() << "" << "/";
        QTest::newRow("root, folder selected") << QStringList() << "Docs" << "Docs";
        QTest::newRow("inside, nothing selected") << QStringList({"Docs"}) << "" << "Docs/";
        QTest::newRow("inside, folder selected") << QStringList({"Docs"}) << "2024" << "Docs/2024";
        QTest::newRow("inside, up entry selected") << QStringList({"Docs"}) << ".." << "Docs/";
    }

    void chooserSelects()
    {
        QFETCH(QStringList, walk);
        QFETCH(QString, pick);
        QFETCH(QString, path);
        newApp();
        MainWindow window;
        auto *chooser = new modalYandexDirsList(&window, QStringLiteral("kivo"), QStringLiteral("s3cret pass "));
        QSignalSpy selected(chooser, &modalYandexDirsList::SelectDir);
        chooser->show();
        auto *list = child<QListWidget>(chooser, "listWidget");
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        for (const QString &folder : walk) {
            doubleClick(list, folder);
            QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        }
        // An empty pick leaves the selection as the listing left it, so these rows also check that
        // a new listing selects no folder by itself.
        if (!pick.isEmpty())
            list->setCurrentItem(entry(list, pick));
        QTest::mouseClick(child<QToolButton>(chooser, "ctrl_Ok"), Qt::LeftButton);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.first().at(0).toString(), path);
    }

    // Failures are errors, never an empty folder: a wrong password, a server
    // that is down, a folder that has gone. The list keeps what it showed.
    void chooserShowsFailures()
    {
        newApp();
        MainWindow window;
        BoxAnswers boxes;
        // Differs from the accepted password only in the missing blank at its end, so the 401 also
        // shows that this blank counts.
        auto *wrong = new modalYandexDirsList(&window, QStringLiteral("kivo"), QStringLiteral("s3cret pass"));
        wrong->show();
        QTRY_VERIFY_WITH_TIMEOUT(!wrong->isBusy(), 120000);
        // Waits, because the message box may come after the chooser has stopped being busy.
        QTRY_COMPARE(boxes.texts, QStringList({"Request error(401)"}));
        QCOMPARE(boxes.titles, QStringList({"Error"}));
        QVERIFY(!wrong->findChild<panelProgress *>()->isVisible());
        // Nothing was listed: no folder to select, only Cancel.
        QSignalSpy wrongSelected(wrong, &modalYandexDirsList::SelectDir);
        QVERIFY(!child<QToolButton>(wrong, "ctrl_Ok")->isEnabled());
        QVERIFY(child<QToolButton>(wrong, "ctrl_Cancel")->isEnabled());
        // A click on a disabled button has no effect, so the spy must stay at zero.
        QTest::mouseClick(child<QToolButton>(wrong, "ctrl_Ok"), Qt::LeftButton);
        QCOMPARE(wrongSelected.count(), 0);
        wrong->close();

        // Held bound but not listening: refused, and no other process can
        // start a server on the port meanwhile.
        QTcpSocket closed;
        QVERIFY(closed.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const quint16 port = closed.localPort();
        modalYandexDirsList::setEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port)));
        // The recorded texts add up over the whole test and are emptied before each case, so each
        // comparison sees its own box only.
        boxes.texts.clear();
        auto *down = new modalYandexDirsList(&window, QStringLiteral("kivo"), QStringLiteral("s3cret pass "));
        down->show();
        QTRY_VERIFY_WITH_TIMEOUT(!down->isBusy(), 120000);
        QTRY_COMPARE(boxes.texts.size(), 1);
        // The exact number is left open, as no HTTP status exists without a connection. Zero is
        // excluded because it would stand for no error in QNetworkReply's codes.
        QVERIFY2(boxes.texts.first().startsWith("Request error(") && boxes.texts.first() != "Request error(0)",
                 qPrintable(boxes.texts.first()));
        QCOMPARE(child<QListWidget>(down, "listWidget")->count(), 0);
        QVERIFY(!child<QToolButton>(down, "ctrl_Ok")->isEnabled());
        down->close();

        // A folder removed behind the chooser's back: 404, and the list and
        // the path stay those of the folder shown.
        modalYandexDirsList::setEndpoint(webdavUrl());
        boxes.texts.clear();
        const QString gone = disk.path() + "/disk/Music";
        auto *chooser = new modalYandexDirsList(&window, QStringLiteral("kivo"), QStringLiteral("s3cret pass "));
        QSignalSpy selected(chooser, &modalYandexDirsList::SelectDir);
        chooser->show();
        auto *list = child<QListWidget>(chooser, "listWidget");
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        // Taken before the folder is removed, to compare with the list after the failed step.
        const QStringList shown = entries(list);
        QVERIFY(QDir(gone).removeRecursively());
        doubleClick(list, QStringLiteral("Music"));
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        // Put back before the next checks: a failed one would return from the test and leave the
        // shared disk without Music for the tests that follow.
        QVERIFY(QDir().mkpath(gone));
        QTRY_COMPARE(boxes.texts, QStringList({"Request error(404)"}));
        QCOMPARE(entries(list), shown);
        // The path changes only with a successful listing, so the failed step into Music leaves it
        // at the root.
        QVERIFY(chooser->currentPath().isEmpty());
        // The root shown was listed: it can be chosen, as "/".
        list->setCurrentItem(nullptr);
        // The double click left Music selected. With the selection kept, Select would return that
        // folder and not the root.
        list->clearSelection();
        QTest::mouseClick(child<QToolButton>(chooser, "ctrl_Ok"), Qt::LeftButton);
        QCOMPARE(selected.first().at(0).toString(), QStringLiteral("/"));
    }

    // A server that accepts and never answers: the panel's Cancel gives the
    // listing up at once, and the first listing is watched by the time-out.
    void chooserStaysResponsive()
    {
        newApp();
        MainWindow window;
        BoxAnswers boxes;
        QTcpServer silent;
        // The connection is made, but nothing answers the TLS handshake, so a listing stays
        // pending until it is cancelled or times out.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        modalYandexDirsList::setEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort())));

        auto *chooser = new modalYandexDirsList(&window, QStringLiteral("kivo"), QStringLiteral("x"));
        chooser->show();
        QVERIFY(chooser->isBusy());
        auto *panel = chooser->findChild<panelProgress *>();
        QVERIFY(panel->isVisible());
        // The panel covers the whole dialog, so mouse clicks reach the panel and not the list
        // below it.
        QCOMPARE(panel->geometry(), chooser->rect());
        auto *cancel = panel->findChild<QPushButton *>();
        QVERIFY(cancel && cancel->isVisible());
        // Under the fading panel Select and Cancel show through: not usable.
        QVERIFY(!child<QToolButton>(chooser, "ctrl_Ok")->isEnabled());
        QVERIFY(!child<QToolButton>(chooser, "ctrl_Cancel")->isEnabled());
        QTest::mouseClick(cancel, Qt::LeftButton);
        // Checked right after the click, with no waiting: giving up must not depend on the server.
        QVERIFY(!chooser->isBusy());
        // The first listing was given up: nothing to select yet.
        QVERIFY(!child<QToolButton>(chooser, "ctrl_Ok")->isEnabled());
        QVERIFY(child<QToolButton>(chooser, "ctrl_Cancel")->isEnabled());
        QVERIFY(!panel->isVisible());
        // A listing the user cancelled is not a failure, so no message box appears.
        QVERIFY(boxes.texts.isEmpty());
        // Still usable: it closes at once.
        QPointer<modalYandexDirsList> alive(chooser);
        QTest::mouseClick(child<QToolButton>(chooser, "ctrl_Cancel"), Qt::LeftButton);
        QTRY_VERIFY(!alive);

        // Set only now, so that the long time-out is in force for the first half and cannot end
        // the listing before Cancel does. The new value has to be in place before the next chooser
        // is shown.
        modalYandexDirsList::setFirstListingTimeout(300);
        auto *slow = new modalYandexDirsList(&window, QStringLiteral("kivo"), QStringLiteral("x"));
        slow->show();
        // The 60 s only bound the wait of the test; the chooser itself should report after its 300
        // ms.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList({"Request timeout"}), 60000);
        QVERIFY(!slow->isBusy());
        QVERIFY(!slow->findChild<panelProgress *>()->isVisible());
        slow->close();
    }

    // The storage editor opens the chooser with its login and password and
    // takes the folder picked there, shown from its first character; the
    // root chosen is "/", which the editor saves.
    void storageEditorTakesChosenFolder_data()
    {
        // The path column is checked twice, in the folder field of the editor and in the saved
        // storage.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pick");
        QTest::addColumn<QString>("path");
        QTest::newRow("folder inside") << "Docs" << "Old files" << "Docs/Old files";
        QTest::newRow("the root") << "" << "" << "/";
    }

    void storageEditorTakesChosenFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, pick);
        QFETCH(QString, path);
        newApp();
        MainWindow window;
        auto *editor = new modalFileStorage(&window, {});
        SavedStorages saved(editor);
        editor->show();
        type(child<QLineEdit>(editor, "edit_Name"), QStringLiteral("Disk"));
        // The server knows the login without blanks, so a successful listing shows that the editor
        // trims it before handing it to the chooser. The password must arrive with its blank at
        // the end.
        type(child<QLineEdit>(editor, "editYandex_Login"), QStringLiteral(" kivo "));
        type(child<QLineEdit>(editor, "editYandex_Pass"), QStringLiteral("s3cret pass "));
        // Runs inside the chooser's own event loop, which the click on goto_Tree starts. When that
        // click returns, the chooser is closed and the folder field is already set.
        whenModal<modalYandexDirsList>([folder, pick](modalYandexDirsList *chooser) {
            auto *list = child<QListWidget>(chooser, "listWidget");
            QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
            if (!folder.isEmpty()) {
                doubleClick(list, folder);
                QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
            }
            if (!pick.isEmpty())
                list->setCurrentItem(entry(list, pick));
            QTest::mouseClick(child<QToolButton>(chooser, "ctrl_Ok"), Qt::LeftButton);
        });
        QTest::mouseClick(child<QPushButton>(editor, "goto_Tree"), Qt::LeftButton);
        auto *dir = child<QLineEdit>(editor, "editYandex_Dir");
        QCOMPARE(dir->text(), path);
        QCOMPARE(dir->cursorPosition(), 0);
        QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.list.first().first.d, path);
        QCOMPARE(saved.list.first().first.p, QStringLiteral("s3cret pass "));
    }

    // ---- Screenshots ----

    void screenshots_data()
    {
        // Each language is a row of its own, and its code also ends the file names, as in
        // "storages-ru.png".
        QTest::addColumn<QString>("lang");
        QTest::newRow("en") << "en";
        QTest::newRow("ru") << "ru";
    }

    void screenshots()
    {
        QFETCH(QString, lang);
        // One storage and two accounts, so the lists have rows to show and the editors have
        // something to load.
        newApp({account(QStringLiteral("robot@example.org"), 1, 465), account(QStringLiteral("info@example.org"), 2, 587)},
               {storage(QStringLiteral("Archive"), 2, QStringLiteral("kivo"), QStringLiteral("s3cret pass "),
                        QStringLiteral("Docs/"))},
               lang);
        MainWindow window;
        QCOMPARE(translator->currentLanguage, lang);
        const QString dir = screenshotDir();
        // Takes one dialog through style, show, picture, text checks and close. A failed check
        // returns from the lambda only, so the remaining dialogs still get their pictures.
        auto shoot = [&](QDialog *dialog, const QString &name) {
            dialog->setStyleSheet(usefulFunctions::instance()->styleSheet);
            dialog->show();
            QTest::qWait(50);
            // The picture is saved before the texts are checked, so an untranslated or cut text
            // still leaves an image to look at.
            QVERIFY(dialog->grab().save(QDir(dir).filePath(name + "-" + lang + ".png")));
            const QStringList keys = untranslatedTexts(dialog, lang);
            QVERIFY2(keys.isEmpty(), qPrintable(name + ": " + keys.join('\n')));
            const QStringList cut = cutTexts(dialog);
            QVERIFY2(cut.isEmpty(), qPrintable(name + ": " + cut.join('\n')));
            dialog->close();
        };
        shoot(new modalEmailAccounts(window.currentSettings(), &window), QStringLiteral("email-accounts"));
        auto *accountEditor = new modalEmailAcc(&window, {});
        accountEditor->setAccount(window.currentSettings().emailAccounts.first());
        shoot(accountEditor, QStringLiteral("email-account"));
        shoot(new modalStorageManager(window.currentSettings(), &window), QStringLiteral("storages"));
        auto *storageEditor = new modalFileStorage(&window, {});
        storageEditor->setStorage(window.currentSettings().storages.first());
        storageEditor->setStyleSheet(usefulFunctions::instance()->styleSheet);
        storageEditor->show();
        // The positions measured below are those of the laid-out dialog, so it has to be shown and
        // given time first.
        QTest::qWait(50);
        // Its own rows and the page of the kind are two grids: one column of labels.
        const int left = child<QLineEdit>(storageEditor, "edit_Name")->mapTo(storageEditor, QPoint()).x();
        // The fields have different parents, so their x positions can be compared only after
        // mapping them to the dialog.
        for (const char *field : {"boxStorage", "editYandex_Login", "editYandex_Pass", "editYandex_Dir"})
            QCOMPARE(child<QWidget>(storageEditor, field)->mapTo(storageEditor, QPoint()).x(), left);
        shoot(storageEditor, QStringLiteral("storage"));
        auto *chooser = new modalYandexDirsList(&window, QStringLiteral("kivo"), QStringLiteral("s3cret pass "));
        chooser->setStyleSheet(usefulFunctions::instance()->styleSheet);
        chooser->show();
        // Grabbed straight after show(), before the event loop can deliver an answer, so the
        // picture shows the busy panel.
        QVERIFY(chooser->grab().save(QDir(dir).filePath("work-folder-busy-" + lang + ".png")));
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        doubleClick(child<QListWidget>(chooser, "listWidget"), QStringLiteral("Docs"));
        QTRY_VERIFY_WITH_TIMEOUT(!chooser->isBusy(), 120000);
        QCOMPARE(chooser->currentPath(), QStringList({"Docs"}));
        shoot(chooser, QStringLiteral("work-folder"));
        // The translator is shared by all tests, so the language is set back and does not carry
        // over from the Russian row.
        translator->currentLanguage = QStringLiteral("en");
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included here, after the class.
QTEST_MAIN(tst_storagedialogs)
#include "tst_storagedialogs.moc"
