/*
 * Drives the e-mail account editor and the account list as an operator would, by typing and
 * clicking, and checks what they signal, show and store. The editor tests open the dialog alone
 * and look at the account carried by its SaveEmail signal. The list tests go on to the settings
 * file, comparing its bytes before and after an action and decoding the stored JSON. The last test
 * follows a new account from the list into a running project and out to an SMTP peer. Each test
 * calls newApp before it builds a MainWindow, because the window takes its accounts from the
 * settings prepared there.
 */
#include "DBManager.h"
#include "DialogFixture.h"
#include "KSqlite.h"
#include "LanProject.h"
#include "LocalPeers.h"
#include "MainWindow.h"
#include "PasswordProtection.h"
#include "ProjectHost.h"
#include "Settings.h"
#include "Translator.h"
#include "modalEmailAcc.h"
#include "modalEmailAccounts.h"
#include "usefulFunctions.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// The e-mail account editor and list over a real settings file and, for the
// hand-over of new accounts, a running project and a real SMTP peer.

using namespace DialogFixture;

namespace {

// Undoes the storage form of the list: the value EA is a qCompress'ed JSON object whose member EE
// is the array of accounts. A missing or unreadable value comes out as an empty array, so callers
// check the size before they look at an entry.
QJsonArray storedAccounts(const QString &ini)
{
    const QByteArray value = QSettings(ini, QSettings::IniFormat).value(QStringLiteral("EA")).toByteArray();
    return QJsonDocument::fromJson(qUncompress(value)).object().value(QStringLiteral("EE")).toArray();
}

// A project whose e-mail notification form "Reminder" (10) sends task 1 to
// its client through the account "robot@kivo.test".
void makeMailProject(const QString &app, const QString &name)
{
    // The client is inserted first because the task points to it: the 1 in f4 is the id of the
    // first row of t2. The date in f6 is stored as a Julian day number. A QVERIFY that fails in
    // this lambda records the failure but leaves only the lambda, so the calling test goes on.
    LanProject::write(app, name, LanProject::compact(LanProject::mailStructure()), [](QSqlQuery &q) {
        LanProject::createTables(q);
        QVERIFY(q.exec("INSERT INTO t2 (f1, f2) VALUES ('Anna', 'anna@kivo.test')"));
        q.prepare("INSERT INTO t1 (f1, f2, f3, f4, f6, f7) VALUES ('Task', 'Hand-over', 'Body', 1, ?, '0000')");
        q.addBindValue(QDate::currentDate().toJulianDay());
        QVERIFY(q.exec());
    });
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row and fetches its columns by name.
class tst_accountdialogs : public QObject, DialogTestBase
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startDialogs();
    }

    void cleanupTestCase()
    {
        stopDialogs();
    }

    void cleanup()
    {
        // Runs after each test and each data row, also after a failed one. A failing check returns
        // at once and may leave a dialog open, which would otherwise be in the way of the next
        // test.
        closeModals();
    }

    // ---- E-mail account editor ----

    // An empty server field saves the server proposed from the address.
    void accountEditorSavesSuggestedServer_data()
    {
        // Blanks count as no server, so the second row expects the same proposal as the first. The
        // third shows that a typed server is saved even though the address would suggest another.
        QTest::addColumn<QString>("typedServer");
        QTest::addColumn<QString>("saved");
        QTest::newRow("left empty") << "" << "smtp.mail.example.org";
        QTest::newRow("blanks only") << "  " << "smtp.mail.example.org";
        QTest::newRow("typed wins") << "mx.example.org" << "mx.example.org";
    }

    void accountEditorSavesSuggestedServer()
    {
        QFETCH(QString, typedServer);
        QFETCH(QString, saved);
        newApp();
        MainWindow window;
        auto *editor = new modalEmailAcc(&window, {});
        // The spy keeps copies of the signal's arguments, so the saved account can still be read
        // after the editor has closed.
        QSignalSpy spy(editor, &modalEmailAcc::SaveEmail);
        editor->show();
        type(child<QLineEdit>(editor, "edit_Email"), QStringLiteral("robot@mail.example.org"));
        // For the empty row the field is not touched at all, which is the case of an operator who
        // never enters it.
        if (!typedServer.isEmpty())
            type(child<QLineEdit>(editor, "edit_SMTP"), typedServer);
        QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(0).value<emailAccount>().smtp, saved);
    }

    void accountEditorDefaultsAndPorts()
    {
        newApp();
        MainWindow window;
        auto *editor = new modalEmailAcc(&window, {});
        editor->show();
        auto *ssl = child<QPushButton>(editor, "radio_SSL");
        auto *tls = child<QPushButton>(editor, "radio_TLS");
        auto *none = child<QPushButton>(editor, "radio_No");
        auto *port = child<QSpinBox>(editor, "spin_Port");
        // A new editor starts with SSL and its port 465, and isEdit stays false until setAccount
        // is called.
        QVERIFY(ssl->isChecked());
        QCOMPARE(port->value(), 465);
        QVERIFY(!editor->isEdit());
        for (const char *name : {"edit_SenderName", "edit_Email", "edit_Pass", "edit_SMTP"})
            QVERIFY(child<QLineEdit>(editor, name)->text().isEmpty());

        // Each button brings its own port: 25 without encryption, 465 for SSL, 587 for TLS. Tests
        // that need another port therefore set it after they click the button.
        QTest::mouseClick(none, Qt::LeftButton);
        QCOMPARE(port->value(), 25);
        QTest::mouseClick(ssl, Qt::LeftButton);
        QCOMPARE(port->value(), 465);
        QTest::mouseClick(tls, Qt::LeftButton);
        QCOMPARE(port->value(), 587);
        // A typed port gives way to the button's own when it is clicked again.
        port->setValue(2525);
        QTest::mouseClick(tls, Qt::LeftButton);
        QCOMPARE(port->value(), 587);
        editor->close();
    }

    void accountEditorSuggestsServer_data()
    {
        QTest::addColumn<QString>("smtp");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("placeholder");
        QTest::newRow("domain") << "" << "robot@mail.example.org" << "smtp.mail.example.org";
        QTest::newRow("two @: after the first") << "" << "a@b@c.org" << "smtp.b@c.org";
        QTest::newRow("no @") << "" << "robot.example.org" << "";
        QTest::newRow("no dot") << "" << "robot@localhost" << "";
        QTest::newRow("server typed") << "mx.example.org" << "robot@mail.example.org" << "";
    }

    void accountEditorSuggestsServer()
    {
        QFETCH(QString, smtp);
        QFETCH(QString, typed);
        QFETCH(QString, placeholder);
        newApp();
        MainWindow window;
        auto *editor = new modalEmailAcc(&window, {});
        editor->show();
        // The server goes in before the address is typed, so that the proposal is worked out with
        // the field already filled.
        child<QLineEdit>(editor, "edit_SMTP")->setText(smtp);
        type(child<QLineEdit>(editor, "edit_Email"), typed);
        QCOMPARE(child<QLineEdit>(editor, "edit_SMTP")->placeholderText(), placeholder);
        // The proposal may appear only as placeholder text; the field's own content has to stay as
        // it was.
        QCOMPARE(child<QLineEdit>(editor, "edit_SMTP")->text(), smtp);
        editor->close();
    }

    // Only the address is required; the password is kept as typed, the other
    // texts are trimmed.
    void accountEditorSaves()
    {
        newApp();
        MainWindow window;
        // The second argument lists the addresses already in use, against which the editor checks
        // what is typed.
        auto *editor = new modalEmailAcc(&window, {QStringLiteral("taken@example.org")});
        QSignalSpy saved(editor, &modalEmailAcc::SaveEmail);
        editor->show();
        auto *email = child<QLineEdit>(editor, "edit_Email");
        // Blanks alone do not count as an address: the field is marked, Save emits nothing and the
        // editor stays open for a correction.
        type(email, QStringLiteral("   "));
        QVERIFY(marked(email));
        QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
        QCOMPARE(saved.count(), 0);
        QVERIFY(editor->isVisible());

        type(email, QStringLiteral("taken@example.org"));
        QVERIFY(marked(email));   // a duplicate is marked but may be saved
        // The blanks around this address do not mark the field; they are removed when the account
        // is saved, as the comparison below shows.
        type(email, QStringLiteral(" robot@example.org "));
        QVERIFY(!marked(email));
        type(child<QLineEdit>(editor, "edit_SenderName"), QStringLiteral("  Robot  "));
        type(child<QLineEdit>(editor, "edit_Pass"), QStringLiteral("  pass word  "));
        type(child<QLineEdit>(editor, "edit_SMTP"), QStringLiteral(" smtp.example.org "));
        QTest::mouseClick(child<QPushButton>(editor, "radio_No"), Qt::LeftButton);
        // The editor deletes itself after saving, so a plain pointer would dangle. QPointer turns
        // null at that moment, and the check at the end waits for it because the deletion may need
        // the event loop.
        QPointer<modalEmailAcc> alive(editor);
        QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
        QCOMPARE(saved.count(), 1);
        const emailAccount a = saved.first().at(0).value<emailAccount>();
        QCOMPARE(a.email, QStringLiteral("robot@example.org"));
        QCOMPARE(a.sender, QStringLiteral("Robot"));
        QCOMPARE(a.smtp, QStringLiteral("smtp.example.org"));
        QCOMPARE(a.p, QStringLiteral("  pass word  "));
        // The kinds of encryption are stored as numbers: 0 for none, 1 for SSL, 2 for TLS.
        QCOMPARE(a.enc, 0);
        QCOMPARE(a.port, quint16(25));
        // The signal's second argument tells an edited account from a new one; here it is new.
        QCOMPARE(saved.first().at(1).toBool(), false);
        QTRY_VERIFY(!alive);   // deleted once closed
    }

    void accountEditorEditsStoredAccount_data()
    {
        QTest::addColumn<int>("enc");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<int>("savedEnc");
        QTest::addColumn<int>("savedPort");
        QTest::newRow("TLS") << 2 << 587 << "radio_TLS" << 2 << 587;
        QTest::newRow("none, own port") << 0 << 2525 << "radio_No" << 0 << 2525;
        // A kind outside 0 to 2 selects SSL in the editor, and saving then replaces the stored 7
        // by 1. Opening and saving such an account therefore changes it, even if the operator
        // touches nothing.
        QTest::newRow("unknown kind shows SSL") << 7 << 465 << "radio_SSL" << 1 << 465;
        // The stored port 0 is raised to 1 when it is loaded, and 1 is what gets saved.
        QTest::newRow("port 0 becomes 1") << 1 << 0 << "radio_SSL" << 1 << 1;
    }

    void accountEditorEditsStoredAccount()
    {
        QFETCH(int, enc);
        QFETCH(int, port);
        QFETCH(QString, checked);
        QFETCH(int, savedEnc);
        QFETCH(int, savedPort);
        newApp();
        MainWindow window;
        const emailAccount stored = account(QStringLiteral("robot@example.org"), enc, quint16(port), QStringLiteral(" p "));
        // The account's own address is passed among the taken ones, so the editor marks it
        // although nothing clashes. The mark must not keep an edit from being saved.
        auto *editor = new modalEmailAcc(&window, {stored.email});
        QSignalSpy saved(editor, &modalEmailAcc::SaveEmail);
        // Fills the fields from the stored account and switches the editor to edit mode, which
        // later shows as true in the signal's second argument.
        editor->setAccount(stored);
        editor->show();
        QVERIFY(editor->isEdit());
        QVERIFY(child<QPushButton>(editor, qPrintable(checked))->isChecked());
        // Its own address counts as taken, and saving is still allowed.
        auto *email = child<QLineEdit>(editor, "edit_Email");
        type(email, stored.email);
        QVERIFY(marked(email));
        QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
        QCOMPARE(saved.count(), 1);
        const emailAccount a = saved.first().at(0).value<emailAccount>();
        QCOMPARE(a.enc, savedEnc);
        QCOMPARE(int(a.port), savedPort);
        QCOMPARE(a.p, QStringLiteral(" p "));
        QCOMPARE(saved.first().at(1).toBool(), true);
    }

    // ---- E-mail account list ----

    // Add, edit and delete through the main window's action: each change is
    // in the file at once, with the password protected, and reads back.
    void accountListWritesFile()
    {
        // The list starts with an account of the unknown kind 7, which the table shows as "No",
        // while the editor would select SSL for it.
        newApp({account(QStringLiteral("odd@example.org"), 7, 2525)});
        MainWindow window;
        BoxAnswers boxes;
        QStringList afterAdd, afterEdit, encColumn;
        QByteArray beforeCancel, afterCancel, editorCancelBefore, editorCancelAfter;
        bool addedSelectedFirst = false;
        // This runs while openEmailAccounts below is still busy with the dialog. Most results are
        // put into locals and compared after that call returns, since a failing check in here
        // would leave only the lambda and skip the steps that close the list.
        whenModal<modalEmailAccounts>([&](modalEmailAccounts *list) {
            auto *table = child<QTableWidget>(list, "tbl_Accounts");
            encColumn = column(table, 1);
            QCOMPARE(table->columnCount(), 4);
            QCOMPARE(table->columnWidth(3), 1);

            // An editor left with Cancel or Escape changes nothing on disk.
            editorCancelBefore = fileBytes(ini());
            // The handler is registered before the click that opens the editor, because the lines
            // after the click already rely on the editor having been answered and closed.
            whenModal<modalEmailAcc>([](modalEmailAcc *editor) {
                type(child<QLineEdit>(editor, "edit_Email"), QStringLiteral("dropped@example.org"));
                QTest::mouseClick(child<QToolButton>(editor, "ctrl_Cancel"), Qt::LeftButton);
            });
            QTest::mouseClick(child<QToolButton>(list, "btn_Add"), Qt::LeftButton);
            whenModal<modalEmailAcc>([](modalEmailAcc *editor) { QTest::keyClick(editor, Qt::Key_Escape); });
            QTest::mouseClick(child<QToolButton>(list, "btn_Add"), Qt::LeftButton);
            editorCancelAfter = fileBytes(ini());

            whenModal<modalEmailAcc>([](modalEmailAcc *editor) {
                type(child<QLineEdit>(editor, "edit_Email"), QStringLiteral("robot@example.org"));
                type(child<QLineEdit>(editor, "edit_Pass"), QStringLiteral(" Secret-1 "));
                QTest::mouseClick(child<QPushButton>(editor, "radio_TLS"), Qt::LeftButton);
                QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
            });
            QTest::mouseClick(child<QToolButton>(list, "btn_Add"), Qt::LeftButton);
            afterAdd = column(table, 0);
            // The new account is appended as row 1, but the selection is expected on row 0.
            // value(0) gives null when nothing is selected, so the row is not asked of a missing
            // item.
            addedSelectedFirst = table->selectedItems().value(0) && table->selectedItems().first()->row() == 0;

            // Edit the second row by double click.
            table->selectRow(1);
            whenModal<modalEmailAcc>([](modalEmailAcc *editor) {
                auto *port = child<QSpinBox>(editor, "spin_Port");
                // Only the port is changed here. The checks at the end expect TLS and the password
                // from the add to survive this edit.
                port->setValue(2587);
                QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
            });
            const QRect cell = table->visualItemRect(table->item(1, 0));
            doubleClickAt(table->viewport(), cell.center());
            afterEdit = column(table, 2);

            // Delete, answered with Cancel and with Escape: the file is untouched.
            beforeCancel = fileBytes(ini());
            // One answer for two questions: the first deletion is declined with No, the second
            // finds no answer left and is dismissed. Both must leave the file as it was.
            boxes.answers = {QMessageBox::No};
            table->selectRow(0);
            // Called by name through the meta-object. In the same thread this is a direct call, so
            // the question has been answered when it returns.
            QMetaObject::invokeMethod(list, "deleteAccount");
            QMetaObject::invokeMethod(list, "deleteAccount");   // escape
            afterCancel = fileBytes(ini());
            boxes.answers = {QMessageBox::Yes};
            QMetaObject::invokeMethod(list, "deleteAccount");
            QTest::mouseClick(child<QToolButton>(list, "ctrl_Close"), Qt::LeftButton);
        });
        window.openEmailAccounts();

        QCOMPARE(encColumn, QStringList({"No"}));
        // Guards the comparison below: had the lambda not run or the file not been read, two empty
        // arrays would be equal and prove nothing.
        QVERIFY(!editorCancelBefore.isEmpty());
        QCOMPARE(editorCancelAfter, editorCancelBefore);
        QCOMPARE(afterAdd, QStringList({"odd@example.org", "robot@example.org"}));
        QVERIFY(addedSelectedFirst);
        QCOMPARE(afterEdit, QStringList({"2525", "2587"}));
        QVERIFY(!beforeCancel.isEmpty());
        QCOMPARE(afterCancel, beforeCancel);
        QCOMPARE(boxes.texts, QStringList({"Delete account?", "Delete account?", "Delete account?"}));
        QCOMPARE(boxes.titles.value(0), QStringLiteral("Confirmation"));
        // The button that answers No carries the text "Cancel" and is the default, so pressing
        // Enter by accident deletes nothing.
        QCOMPARE(boxes.defaults.value(0), QStringLiteral("Cancel"));

        // Left: the edited account, its password protected in the file and
        // read back verbatim.
        const QJsonArray stored = storedAccounts(ini());
        QCOMPARE(stored.size(), 1);
        const QJsonObject object = stored.first().toObject();
        // QJsonObject returns its keys sorted, so this compares the exact set of stored fields: an
        // added or a missing one fails the test.
        QCOMPARE(object.keys(), QStringList({"email", "enc", "p", "port", "sender", "smtp"}));
        QCOMPARE(object.value("email").toString(), QStringLiteral("robot@example.org"));
        QCOMPARE(object.value("enc").toInt(), 2);
        QCOMPARE(object.value("port").toInt(), 2587);
        const QString p = object.value("p").toString();
        // The value in the file has to be in the protected form and must not contain the typed
        // text; the next line checks that it turns back into the password, outer blanks included.
        QVERIFY2(PasswordProtection::isProtected(p) && !p.contains("Secret"), qPrintable(p));
        QCOMPARE(PasswordProtection::unprotect(p), QStringLiteral(" Secret-1 "));
        QCOMPARE(window.currentSettings().emailAccounts.size(), 1);
        QCOMPARE(window.currentSettings().emailAccounts.first().p, QStringLiteral(" Secret-1 "));
        // A second Settings object loads the accounts for itself, which shows that what was
        // written equals what the window holds in memory.
        Settings reread;
        reread.load();
        QCOMPARE(reread.emailAccounts, window.currentSettings().emailAccounts);
    }

    // With no accounts: Edit does nothing, no context menu; the last delete
    // leaves an empty array.
    void accountListEmptyAndLast()
    {
        newApp({account(QStringLiteral("only@example.org"), 1, 465)});
        MainWindow window;
        BoxAnswers boxes;
        // Made and shown directly instead of through the window's action, so the test keeps
        // control and can check each step in its own body.
        auto *list = new modalEmailAccounts(window.currentSettings(), &window);
        list->show();
        auto *table = child<QTableWidget>(list, "tbl_Accounts");
        auto *menu = child<QMenu>(list, "accountMenu");
        // Beside the rows: no menu.
        QMetaObject::invokeMethod(table, "customContextMenuRequested", Q_ARG(QPoint, QPoint(5, table->viewport()->height() - 2)));
        QVERIFY(!menu->isVisible());
        // On the row: the menu, whose Delete removes the account.
        boxes.answers = {QMessageBox::Yes};
        // Started before the menu is requested, so that it can fire while the menu is open even if
        // opening it blocks. If the menu is not visible it does nothing, and the wait for zero
        // rows below then fails.
        QTimer::singleShot(50, [menu] {
            if (!menu->isVisible())
                return;
            // The menu is closed first, so that the confirmation box does not come up behind an
            // open popup.
            menu->close();
            menu->findChild<QAction *>(QStringLiteral("deleteAction"))->trigger();
        });
        QMetaObject::invokeMethod(table, "customContextMenuRequested", Q_ARG(QPoint, table->visualItemRect(table->item(0, 0)).center()));
        QTRY_COMPARE(table->rowCount(), 0);
        QCOMPARE(boxes.texts, QStringList({"Delete account?"}));
        // Deleting the last account has to write an empty array; the entry is neither removed nor
        // left with its old content.
        QCOMPARE(QString::fromUtf8(qUncompress(QSettings(ini(), QSettings::IniFormat).value("EA").toByteArray())),
                 QStringLiteral("{\"EE\":[]}"));
        QVERIFY(window.currentSettings().emailAccounts.isEmpty());

        // Empty now: Edit opens nothing, the menu does not open.
        QTest::mouseClick(child<QToolButton>(list, "btn_Edit"), Qt::LeftButton);
        // The list itself may be the active modal window; any other one would be an editor opened
        // for no account.
        QVERIFY(!QApplication::activeModalWidget() || QApplication::activeModalWidget() == list);
        QMetaObject::invokeMethod(table, "customContextMenuRequested", Q_ARG(QPoint, QPoint(5, 5)));
        QVERIFY(!menu->isVisible());
        list->close();
    }

    // A password that cannot be protected is never written in clear: the
    // operator is told and the file keeps its list.
    void accountNotWrittenWhenPasswordCannotBeProtected()
    {
        newApp();
        MainWindow window;
        BoxAnswers boxes;
        const QByteArray keyFile = qgetenv("KIVO_PASSWORD_KEY_FILE");
        // A plain file stands where the key's folder would have to be, so the key file can be
        // neither read nor created below it and protecting the password has to fail.
        QFile blocker(QDir(app->path()).filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        qputenv("KIVO_PASSWORD_KEY_FILE", (blocker.fileName() + "/password.key").toLocal8Bit());
        const QByteArray before = fileBytes(ini());
        auto *list = new modalEmailAccounts(window.currentSettings(), &window);
        list->show();
        // Hands the account straight to the list's slot, without an editor; false marks it as new.
        QMetaObject::invokeMethod(list, "saveAccount", Q_ARG(emailAccount, account("robot@example.org", 1, 465, "secret")),
                                  Q_ARG(bool, false));
        // Restored before the checks, because a failing one returns at once and would leave the
        // broken path to the tests that follow.
        qputenv("KIVO_PASSWORD_KEY_FILE", keyFile);
        QCOMPARE(boxes.texts, QStringList({"Error writing to configuration file"}));
        QCOMPARE(fileBytes(ini()), before);
        // The refused account must not linger in memory either: neither the table nor the window's
        // settings may show something the file does not hold.
        QCOMPARE(child<QTableWidget>(list, "tbl_Accounts")->rowCount(), 0);
        QVERIFY(window.currentSettings().emailAccounts.isEmpty());
        list->close();
    }

    // The accounts reach a project that is already running: it sends through
    // the account added after its start.
    void newAccountReachesRunningProject()
    {
        newApp();
        makeMailProject(app->path(), QStringLiteral("Mail"));
        const QString mails = app->path() + "/mails";
        QDir().mkpath(mails);
        PeerProcess smtp;
        // Waits up to 20 seconds for the peer to print "ready" and a number. That number is the
        // port it listens on, which the test later reads from smtp.port().
        QVERIFY(smtp.start(QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral(KIVO_SOURCE_DIR "/tests/email/smtp_peer.py"), mails, QStringLiteral("plain")},
                           QStringLiteral("^ready (\\d+)"), 20000));
        MainWindow window;
        window.show();
        window.startUp();
        // The project starts in the background, so its runtime is polled for. It has to be up and
        // without accounts before the list is opened, or the test would not show a hand-over to a
        // running project.
        QTRY_VERIFY_WITH_TIMEOUT(window.host()->runtime(QStringLiteral("Mail")), 120000);
        DBManager *runtime = window.host()->runtime(QStringLiteral("Mail"));
        QVERIFY(runtime->emailAccounts().isEmpty());

        whenModal<modalEmailAccounts>([&](modalEmailAccounts *list) {
            whenModal<modalEmailAcc>([&](modalEmailAcc *editor) {
                type(child<QLineEdit>(editor, "edit_Email"), QStringLiteral("robot@kivo.test"));
                type(child<QLineEdit>(editor, "edit_SMTP"), QStringLiteral("127.0.0.1"));
                QTest::mouseClick(child<QPushButton>(editor, "radio_No"), Qt::LeftButton);
                // Set after the click on radio_No, which would put the port back to 25.
                child<QSpinBox>(editor, "spin_Port")->setValue(smtp.port());
                QTest::mouseClick(child<QToolButton>(editor, "ctrl_Save"), Qt::LeftButton);
            });
            QTest::mouseClick(child<QToolButton>(list, "btn_Add"), Qt::LeftButton);
            QTest::keyClick(list, Qt::Key_Escape);
        });
        window.findChild<QAction *>(QStringLiteral("actionEmailAccounts"))->trigger();

        QList<emailAccount> held;
        // The hand-over does not happen at once, so the runtime is asked until it holds one
        // account. The question runs in the runtime's own thread while the test waits, which keeps
        // the two from touching the list together; in one thread such a blocking call would
        // deadlock.
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
            QMetaObject::invokeMethod(runtime, [&] { held = runtime->emailAccounts(); }, Qt::BlockingQueuedConnection);
            return held.size() == 1;
        }()), 60000);
        QCOMPARE(held.first().port, smtp.port());
        // Sends form 10 for task 1, the pair set up by makeMailProject, again in the runtime's
        // thread.
        QMetaObject::invokeMethod(runtime, [runtime] { runtime->emailNotifyNow(QStringLiteral("10||;1")); },
                                  Qt::BlockingQueuedConnection);
        // The peer leaves a JSON file for a mail it has received, so a first file in the folder
        // means that the mail has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(mails).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty(), 60000);
        QFile mail(mails + "/1.json");
        QVERIFY(mail.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(mail.readAll()).object();
        QCOMPARE(record.value("mail_from").toString(), QStringLiteral("robot@kivo.test"));
        QCOMPARE(record.value("subject").toString(), QStringLiteral("Hand-over"));
        // Ends the project while the window and the SMTP peer still exist; both are destroyed when
        // the test returns.
        window.host()->stopAll();
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_accountdialogs)
#include "tst_accountdialogs.moc"
