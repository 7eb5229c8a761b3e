#include "sizeSavingDialog.h"

#include "Settings.h"
#include "usefulFunctions.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {
const char kGroup[] = "Geometry";
}

sizeSavingDialog::sizeSavingDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    connect(this, SIGNAL(finished(int)), this, SLOT(dialogFinished(int)));
}

void sizeSavingDialog::readSize(const QString &path, int mode)
{
    setMinimumSize(500, 400);
    QRect screen;
    if (const QScreen *primary = QGuiApplication::primaryScreen())
        screen = primary->availableGeometry();
    const QRect window = mainWindow ? mainWindow->geometry() : QRect(0, 0, 500, 500);

    settingsPath = path;
    {
        QSettings ini(settingsPath, QSettings::IniFormat);
        ini.beginGroup(QLatin1String(kGroup));
        const QVariant saved = ini.value(objectName());
        if (saved.isValid() && saved.canConvert<QSize>()) {
            const QSize size = saved.toSize();
            if (size.isValid()) {
                // A size saved on a larger screen is cut to this one; the
                // dialog stays where Qt places it over its parent.
                resize(qMin(size.width(), screen.width()), qMin(size.height(), screen.height()));
                return;
            }
        }
    }

    switch (mode) {
    case 1:
        // Queued: the event delivery below already runs it, so the dialog
        // has the size of its contents when it is placed.
        QTimer::singleShot(0, this, SLOT(adjustSlot()));
        break;
    case 2:
        resize(int(window.width() * 0.6), int(window.height() * 0.7));
        break;
    case 3:
        resize(int(window.width() * 0.75), window.height() - 63);
        break;
    default:
        resize(500, 500);
        break;
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    const qint64 centre = (qint64(window.left()) + qint64(window.right())) / 2;
    move(int(centre) - width() / 2, window.top() + (mode == 3 ? 9 : 18));
}

void sizeSavingDialog::showEvent(QShowEvent *event)
{
    // The fixed minimum of 500 x 400 takes the place of the layout's own, and
    // a row's spacer shrinks with the buttons beside it: a share of a narrow
    // window (or a size saved in another language) cut longer translations.
    // The dialog is at least as wide as its contents ask and as high as they
    // need, centred where it was placed.
    if (QLayout *own = layout()) {
        // A style sheet set since the layouts last ran changes the hints:
        // the inner layouts are brought up to date first.
        ensurePolished();
        const QList<QWidget *> inner = findChildren<QWidget *>();
        for (auto it = inner.crbegin(); it != inner.crend(); ++it) {
            (*it)->updateGeometry();
            if (QLayout *layout = (*it)->layout())
                layout->activate();
        }
        own->invalidate();
        own->activate();
        QSize need(own->sizeHint().width(), own->totalMinimumSize().height());
        need = need.expandedTo(own->totalMinimumSize());
        if (const QScreen *primary = QGuiApplication::primaryScreen())
            need = need.boundedTo(primary->availableGeometry().size());
        // A larger minimum resizes the dialog by itself.
        const QSize before = size();
        setMinimumSize(minimumSize().expandedTo(need));
        resize(size().expandedTo(need));
        if (size() != before)
            centreOverWindow();
    }
    QDialog::showEvent(event);
}

int sizeSavingDialog::execWithStyle()
{
    if (const usefulFunctions *helper = usefulFunctions::instance())
        setStyleSheet(helper->styleSheet);
    return exec();
}

void sizeSavingDialog::adjustSlot()
{
    adjustSize();
    centreOverWindow();
}

void sizeSavingDialog::centreOverWindow()
{
    const QWidget *over = mainWindow ? mainWindow : (parentWidget() ? parentWidget()->window() : nullptr);
    if (!over)
        return;
    const QRect window = over->geometry();
    const qint64 centre = (qint64(window.left()) + qint64(window.right())) / 2;
    move(int(centre) - width() / 2, y());
}

void sizeSavingDialog::dialogFinished(int result)
{
    if (result == QDialog::Accepted || sizeOnEveryClose)
        writeSize();
}

void sizeSavingDialog::writeSize()
{
    if (settingsPath.isEmpty() || Settings::fileUnreadable())
        return;
    QSettings ini(settingsPath, QSettings::IniFormat);
    ini.beginGroup(QLatin1String(kGroup));
    ini.setValue(objectName(), size());
    ini.endGroup();
}

void sizeSavingDialog::fitToContents(QWidget *first, QWidget *second, int extraHeight, bool heightOnly)
{
    const int limit = mainWindow ? int(mainWindow->height() * 0.8) : height();
    if (heightOnly) {
        resize(width(), limit);
        return;
    }
    if (!first || !second)
        return;
    show();
    hide();
    first->setUpdatesEnabled(false);
    second->setUpdatesEnabled(false);
    const int firstWidth = first->width();
    const int secondWidth = second->width();
    second->adjustSize();
    const int secondHeight = second->height();
    first->resize(firstWidth, secondHeight);
    second->resize(secondWidth, secondHeight);
    resize(width(), qMin(extraHeight + first->height() + 19, limit));
    first->setUpdatesEnabled(true);
    second->setUpdatesEnabled(true);
}
