#pragma once

#include "emailAccount.h"
#include "fileStorage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

class QLineEdit;
class QTableWidget;
class QTemporaryDir;
class Translator;
class usefulFunctions;

// What the tests of the manager's list dialogs and their editors share:
// finding children, waiting for a modal dialog, answering message boxes,
// typing, and a fresh application folder with its settings file.
namespace DialogFixture {

template <class T>
T *child(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qWarning("no %s", name);
    return widget;
}

// Runs act on the next modal widget of kind T once it is up (inside its own
// event loop); gives up after ten seconds.
template <class T>
void whenModal(std::function<void(T *)> act)
{
    auto *poll = new QTimer;
    const QDeadlineTimer deadline(10000);
    QObject::connect(poll, &QTimer::timeout, [poll, deadline, act] {
        T *widget = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!widget && !deadline.hasExpired())
            return;
        poll->stop();
        poll->deleteLater();
        if (widget)
            act(widget);
        else
            qWarning("no modal %s came up", T::staticMetaObject.className());
    });
    poll->start(10);
}

// Answers every message box that comes up, recording its title and text:
// with the queued answers first, then with the box's escape button.
class BoxAnswers : public QObject
{
public:
    BoxAnswers()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == last)
                return;
            last = box;
            titles << box->windowTitle();
            texts << box->text();
            if (QAbstractButton *def = box->defaultButton())
                defaults << def->text();
            else
                defaults << QString();
            const QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::NoButton : answers.takeFirst();
            QMetaObject::invokeMethod(box, [box, answer] {
                if (answer == QMessageBox::NoButton)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->button(answer)->click();
            }, Qt::QueuedConnection);
        });
        poll.start(10);
    }
    QList<QMessageBox::StandardButton> answers;
    QStringList titles;
    QStringList texts;
    QStringList defaults;

private:
    QTimer poll;
    QPointer<QMessageBox> last;
};

// Whether the field shows the mark of a wrong value.
bool marked(QWidget *widget);

QByteArray fileBytes(const QString &path);

QStringList column(QTableWidget *table, int col);

// A widget's double click arrives without its press: the press comes first,
// as from a real mouse.
void doubleClickAt(QWidget *viewport, const QPoint &pos);

void type(QLineEdit *edit, const QString &text);

emailAccount account(const QString &email, int enc, quint16 port, const QString &password = QString());

// What a dialog test program holds: the translator, the helper singleton,
// a password key file and an application folder with its settings file.
class DialogTestBase
{
protected:
    ~DialogTestBase();
    // For initTestCase: the key file, an English translator, the helper and
    // the SQLite driver.
    void startDialogs();
    // For cleanupTestCase.
    void stopDialogs();
    // For cleanup: nothing of a failed test stays open over the next one.
    static void closeModals();

    QString ini() const;
    // A fresh application folder whose settings hold the given lists.
    void newApp(const QList<emailAccount> &accounts = {}, const QList<fileStorage> &storages = {},
                const QString &lang = QStringLiteral("en"));

    Translator *translator = nullptr;
    usefulFunctions *helper = nullptr;
    QTemporaryDir *keys = nullptr;
    QTemporaryDir *app = nullptr;
};

} // namespace DialogFixture
