/*
 * Gives dialog tests their small helpers and the state they run on. startDialogs() sets up the key
 * file, translator, helper and driver once; newApp() then replaces the application folder and
 * points Settings at it, as often as a test likes, and must have run before ini() can name the
 * settings file. stopDialogs() undoes this but leaves the key folder to the destructor.
 */
#include "DialogFixture.h"

#include "KSqlite.h"
#include "Settings.h"
#include "Translator.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>

namespace DialogFixture {

bool marked(QWidget *widget)
{
    // The mark is found by its colour as written in the style sheet, spaces included.
    return widget->styleSheet().contains(QLatin1String("255, 170, 170"));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList column(QTableWidget *table, int col)
{
    QStringList texts;
    // A cell without an item gives an empty string, so an index in the list stays the row number.
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, col) ? table->item(row, col)->text() : QString());
    return texts;
}

void doubleClickAt(QWidget *viewport, const QPoint &pos)
{
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, pos);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, pos);
}

void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    // keyClicks() with no characters would leave the selected old text in place, so a key press
    // deletes it.
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

emailAccount account(const QString &email, int enc, quint16 port, const QString &password)
{
    emailAccount a;
    a.email = email;
    a.sender = QStringLiteral("Sender");
    a.smtp = QStringLiteral("smtp.example.org");
    a.enc = enc;
    a.port = port;
    a.p = password;
    return a;
}

DialogTestBase::~DialogTestBase()
{
    delete app;
    delete keys;
}

void DialogTestBase::startDialogs()
{
    keys = new QTemporaryDir;
    QVERIFY(keys->isValid());
    qputenv("KIVO_PASSWORD_KEY_FILE", QDir(keys->path()).filePath(QStringLiteral("password.key")).toLocal8Bit());
    translator = new Translator(QStringLiteral("en"));
    translator->init();
    helper = new usefulFunctions;
    KSqlite::registerDriver();
    qRegisterMetaType<emailAccount>();
}

void DialogTestBase::stopDialogs()
{
    delete app;
    // Cleared because the destructor deletes app again.
    app = nullptr;
    qApp->setStyleSheet(QString());
    Settings::setDirectory(QString());
    delete helper;
    helper = nullptr;
    delete translator;
    translator = nullptr;
}

void DialogTestBase::closeModals()
{
    // Deleting the active modal makes the next one active, so stacked dialogs go one by one.
    while (QWidget *modal = QApplication::activeModalWidget())
        delete modal;
}

QString DialogTestBase::ini() const
{
    return QDir(app->path()).filePath(QStringLiteral("Kivo6_1.ini"));
}

void DialogTestBase::newApp(const QList<emailAccount> &accounts, const QList<fileStorage> &storages,
                            const QString &lang)
{
    delete app;
    app = new QTemporaryDir;
    QSettings file(QDir(app->path()).filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
    file.setValue(QStringLiteral("Lg"), lang);
    file.setValue(QStringLiteral("wait"), 1);
    if (!accounts.isEmpty())
        file.setValue(QStringLiteral("EA"), Settings::emailAccountsToValue(accounts));
    if (!storages.isEmpty())
        file.setValue(QStringLiteral("SF"), Settings::storagesToValue(storages));
    // Written out first, so that the file is complete when Settings is pointed at the folder.
    file.sync();
    Settings::setDirectory(app->path());
}

} // namespace DialogFixture
