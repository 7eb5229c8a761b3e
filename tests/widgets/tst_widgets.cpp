/*
 * Checks the shared widgets by their visible results. Delegates are painted into a small image
 * through paintCell() and judged by single pixels. The question box, the wait overlay and the
 * message dialog are driven with simulated keys, clicks and direct calls, with signal spies
 * recording what they emit. The last test loads the resource images themselves. The captions
 * compared here are English, so initTestCase() has to set the translator's language first.
 */
#include "ListDelegate.h"
#include "MsgBox.h"
#include "PaintDelegate.h"
#include "Translator.h"
#include "modalMessage.h"
#include "panelProgress.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QMessageBox>
#include <QMovie>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

// The shared widgets: the log and list delegates, the question box, the
// wait overlay, the message dialog and the resource images they name.

using ClientIds = QList<QPair<quint8, bool>>;

namespace {

// Paints one cell off screen, without a view. The cell covers x 5 to 54 and y 5 to 24 of a white
// 60 by 30 image. So (30, 15) is inside it, (30, 5) on its first line and (30, 24) on its last;
// the pixel checks below rely on these numbers.
QImage paintCell(QStyledItemDelegate &delegate, QAbstractItemModel &model, int row, QStyle::State state)
{
    QImage image(60, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(5, 5, 50, 20);
    option.state = state;
    // No view fills in the option here, so the palette has to be set by hand.
    option.palette = QApplication::palette();
    delegate.paint(&painter, option, model.index(row, 0));
    painter.end();
    return image;
}

} // namespace

class tst_widgets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        auto *translator = new Translator(QStringLiteral("en"));
        translator->init();
        // Set after init(), so English holds whatever init() leaves there.
        translator->currentLanguage = QStringLiteral("en");
    }

    void logCellsPaintTheirStoredColour()
    {
        QStandardItemModel model(2, 1);
        // The colour is stored as text with the alpha first: ff for opaque, then FF0000 for red.
        model.setData(model.index(0, 0), QStringLiteral("#ffFF0000"), Qt::BackgroundRole);
        // Text that is no colour must lead to plain default painting, not to a black or random
        // fill.
        model.setData(model.index(1, 0), QStringLiteral("not a colour"), Qt::BackgroundRole);
        QTableView view;
        // Declared after the view that is its parent, so it is destroyed first and the view does
        // not delete it again.
        PaintDelegate delegate(&view);
        const QImage red = paintCell(delegate, model, 0, QStyle::State_Enabled);
        QCOMPARE(QColor(red.pixel(30, 15)), QColor(Qt::red));
        // The frame: a line at the bottom of the cell.
        QVERIFY(QColor(red.pixel(30, 24)) != QColor(red.pixel(30, 15)));
        // Selected cells are white.
        QCOMPARE(QColor(paintCell(delegate, model, 0, QStyle::State_Selected).pixel(30, 15)), QColor(Qt::white));
        // No colour: the default delegate, no fill and no frame.
        const QImage plain = paintCell(delegate, model, 1, QStyle::State_Enabled);
        QCOMPARE(QColor(plain.pixel(30, 15)), QColor(Qt::white));
        QCOMPARE(QColor(plain.pixel(30, 25)), QColor(Qt::white));
    }

    // The lines depend on the row's place in the model. Of three rows the first gets the line
    // above and the last the line below, while a single row gets neither.
    void listClosedByLinesAboveAndBelow()
    {
        ListDelegate delegate;
        QStandardItemModel one(1, 1);
        QStandardItemModel three(3, 1);
        // Any colour other than the white background counts as a line, so the palette may change
        // without breaking the test.
        auto topLine = [](const QImage &image) { return QColor(image.pixel(30, 5)) != QColor(Qt::white); };
        auto bottomLine = [](const QImage &image) { return QColor(image.pixel(30, 24)) != QColor(Qt::white); };
        QVERIFY(!topLine(paintCell(delegate, one, 0, QStyle::State_Enabled)));
        QVERIFY(!bottomLine(paintCell(delegate, one, 0, QStyle::State_Enabled)));
        QVERIFY(topLine(paintCell(delegate, three, 0, QStyle::State_Enabled)));
        QVERIFY(!bottomLine(paintCell(delegate, three, 0, QStyle::State_Enabled)));
        QVERIFY(!topLine(paintCell(delegate, three, 1, QStyle::State_Enabled)));
        QVERIFY(bottomLine(paintCell(delegate, three, 2, QStyle::State_Enabled)));
    }

    void questionClosedWithEscapeIsNo()
    {
        // askYesNo() blocks until it is answered, so the key press is queued beforehand and runs
        // inside the box's own event loop.
        QTimer::singleShot(0, [] {
            QWidget *box = nullptr;
            // The box may not be active on the first pass, so events are processed up to 200 times
            // until it is.
            for (int i = 0; i < 200 && !box; ++i) {
                QCoreApplication::processEvents();
                box = QApplication::activeModalWidget();
            }
            if (box)
                QTest::keyClick(box, Qt::Key_Escape);
        });
        QCOMPARE(MsgBox::askYesNo(QStringLiteral("Q"), QStringLiteral("Delete?"), true, nullptr), int(QMessageBox::No));
    }

    // Calls updateTimeout() by hand instead of waiting for the timer, so every fade step can be
    // checked exactly.
    void progressPanelFadesInAndCancels()
    {
        QWidget owner;
        panelProgress panel(&owner);
        QVERIFY(!panel.isRunning());
        panel.start();
        QVERIFY(panel.isRunning());
        QCOMPARE(panel.opacity(), 0.05);
        panel.updateTimeout();
        // One slow step adds 0.02: 0.05 becomes 0.07. The tolerance allows for rounding in the
        // floating-point sum.
        QVERIFY(qAbs(panel.opacity() - 0.07) < 1e-9); // no title: the slow fade
        panel.start(); // running: the opacity stays
        QVERIFY(qAbs(panel.opacity() - 0.07) < 1e-9);
        panel.SetLabelText(QStringLiteral("Loading"));
        panel.updateTimeout();
        // With a title one step adds 0.08: 0.07 becomes 0.15.
        QVERIFY(qAbs(panel.opacity() - 0.15) < 1e-9);
        for (int i = 0; i < 200; ++i)
            panel.updateTimeout();
        // About 11 quick steps would reach the top, so 200 prove that the value stops at exactly
        // 1.0.
        QCOMPARE(panel.opacity(), 1.0);

        QSignalSpy cancel(&panel, &panelProgress::Cancel);
        auto *frame = panel.findChild<QWidget *>(QStringLiteral("frameCancel"));
        panel.ShowCancel(true);
        // A child counts as visible only while its parent is shown, so the owner is shown before
        // the checks below.
        owner.show();
        QVERIFY(frame->isVisible());
        QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("btnCancel")), Qt::LeftButton);
        QCOMPARE(cancel.count(), 1);
        // The click hides the cancel button's frame, so the same request cannot be sent twice.
        QVERIFY(!frame->isVisible());
        QVERIFY(panel.isVisible()); // the owner stops it
        panel.setLook(false);
        QVERIFY(panel.findChild<QWidget *>(QStringLiteral("frameProgress"))->styleSheet().contains("#dcdcdc"));
        auto *gif = panel.findChild<QLabel *>(QStringLiteral("labelGif"));
        QVERIFY(gif->movie() && gif->movie()->isValid());
        // More than one frame means the picture really moves.
        QVERIFY(gif->movie()->frameCount() > 1);
        panel.stop();
        QVERIFY(!panel.isVisible());
    }

    // A message needs some text other than blanks, while a disconnection may go without any.
    // Trimming affects the ends only: the empty line between "Hello" and "there" stays.
    void messageDialog_data()
    {
        QTest::addColumn<bool>("clean");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("sent");
        QTest::newRow("message of blanks") << false << QStringLiteral(" \n\t\n") << false << QString();
        QTest::newRow("message trimmed") << false << QStringLiteral("\n\nHello\n\nthere\n\n") << true
                                         << QStringLiteral("Hello\n\nthere");
        QTest::newRow("disconnection, empty") << true << QString() << true << QString();
    }

    void messageDialog()
    {
        QFETCH(bool, clean);
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        QFETCH(QString, sent);
        // The spy stores signal arguments as QVariant, which needs this type registered under the
        // name the signal uses.
        qRegisterMetaType<ClientIds>("QList<QPair<quint8,bool>>");
        const QList<QPair<quint8, bool>> ids{{7, true}, {2, false}};
        // The dialog deletes itself, so it lives on the heap, and the QPointer turns null when
        // that happens.
        QPointer<modalMessage> dialog = new modalMessage(nullptr, ids, clean);
        QSignalSpy message(dialog.data(), &modalMessage::Message);
        auto *ok = dialog->findChild<QToolButton *>(QStringLiteral("ctrl_Ok"));
        QCOMPARE(ok->text(), clean ? QStringLiteral("Disconnect") : QStringLiteral("Send"));
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("editMessage"))->setPlainText(typed);
        QCOMPARE(ok->isEnabled(), enabled);
        dialog->show();
        // With the button disabled the only way out is closing, which must delete the dialog and
        // send nothing.
        if (!enabled) {
            dialog->close();
            // The deletion needs a turn of the event loop, hence the polling.
            QTRY_VERIFY(dialog.isNull());
            QCOMPARE(message.count(), 0);
            return;
        }
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(message.count(), 1);
        // The ids come back unchanged and in the same order, followed by the trimmed text and the
        // disconnect flag.
        QCOMPARE(message.at(0).at(0).value<ClientIds>(), ids);
        QCOMPARE(message.at(0).at(1).toString(), sent);
        QCOMPARE(message.at(0).at(2).toBool(), clean);
        QTRY_VERIFY(dialog.isNull()); // deletes itself on close
    }

    // Every image the program names is in the resources and loads.
    void everyResourceImageLoads()
    {
        // The paths are spelled as they are used, odd ones included: mac.png lies under ":/ios",
        // and progress.gif has no slash after the colon.
        const QStringList named = {
            ":/img/img/stop.png", ":/img/img/start.png", ":/ctrl/img/ctrl/quit.png", ":/img/img/man6.ico",
            ":/img/img/projects.png", ":/img/img/detail.png", ":/img/img/monitor.png", ":/img/img/user.png",
            ":/img/img/journal.png", ":/img/img/refresh.png", ":/img/img/edit.png", ":/img/img/folder.png",
            ":/img/img/letter.png", ":/tool/img/tool/cancel.png", ":/img/img/export.png", ":/img/img/tools.png",
            ":/img/img/about.png", ":/img/img/storage/storage.png", ":/ctrl/img/ctrl/ok.png",
            ":/ctrl/img/ctrl/lightning.png", ":/img/img/net.png", ":/img/img/alert.png", ":/img/img/wait.png",
            ":/img/img/storage/yandexDisk.png", ":/img/img/storage/googleDrive.png", ":/os/img/os/windows.png",
            ":/os/img/os/linux.png", ":/os/img/os/android.png", ":/ios/img/os/mac.png", ":img/img/progress.gif"};
        // QImage is null both for a missing file and for one that cannot be decoded, and the
        // message names the path.
        for (const QString &path : named)
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        // So do all the others, the style sheet's among them.
        QDirIterator it(QStringLiteral(":/"), {"*.png", "*.ico", "*.gif"}, QDir::Files, QDirIterator::Subdirectories);
        int images = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            // Qt keeps images of its own under this prefix, and they are not the program's.
            if (path.startsWith(QLatin1String(":/qt-project.org")))
                continue;
            ++images;
            QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        }
        // Keeps the walk from passing without having found anything: it must meet at least as many
        // images as are named above.
        QVERIFY(images >= named.size());
    }
};

QTEST_MAIN(tst_widgets)
#include "tst_widgets.moc"
