#include "FileThread.h"
#include "KivoStyle.h"
#include "LineEditIcon.h"
#include "MainWindow.h"
#include "Settings.h"
#include "Translator.h"
#include "Util.h"
#include "usefulFunctions.h"

#include <QHeaderView>
#include <QMutex>
#include <QPainter>
#include <QStyleOption>
#include <QSettings>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// The main window as the entry point builds it: title, object name, the
// settings' language, the application style sheet and style.

namespace {

QMutex messagesMutex;
QStringList messages;
QtMessageHandler previousHandler = nullptr;

void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&messagesMutex);
        messages << text;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

class tst_mainwindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    Translator *translator = nullptr;
    usefulFunctions *helper = nullptr;

    void writeIni(const QByteArray &text)
    {
        QFile file(dir.filePath(QStringLiteral("Kivo6_1.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    static QStringList styleWarnings()
    {
        QMutexLocker lock(&messagesMutex);
        QStringList found;
        for (const QString &m : messages) {
            if (m.contains(QLatin1String("stylesheet"), Qt::CaseInsensitive)
                || m.contains(QLatin1String("style sheet"), Qt::CaseInsensitive))
                found << m;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        Settings::setDirectory(dir.path());
        translator = new Translator(QStringLiteral("en"));
        translator->init();
        helper = new usefulFunctions;
        previousHandler = qInstallMessageHandler(collectMessages);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(previousHandler);
        qApp->setStyleSheet(QString());
        delete helper;
        delete translator;
        Settings::setDirectory(QString());
    }

    void constructionAppliesSettingsAndStyle()
    {
        writeIni("[General]\nLg=en\nColor=#c0d0a0\nDensity=2\n");
        {
            QMutexLocker lock(&messagesMutex);
            messages.clear();
        }
        MainWindow window;
        QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window.windowTitle(), Util::programTitle());
        QCOMPARE(translator->currentLanguage, QStringLiteral("en"));

        QVERIFY(!helper->styleSheet.isEmpty());
        QCOMPARE(qApp->styleSheet(), helper->styleSheet);
        QVERIFY(qApp->styleSheet().contains(QLatin1String("QWidget#workWidget {   background: #c0d0a0;}")));
        // The proxy style answers below the style sheet layer.
        QCOMPARE(qApp->style()->pixelMetric(QStyle::PM_SmallIconSize), 24);
        QVERIFY(!QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
        QVERIFY(!QApplication::isEffectEnabled(Qt::UI_AnimateMenu));
        QVERIFY(!QApplication::isEffectEnabled(Qt::UI_FadeMenu));
        QCOMPARE(helper->density, quint8(2));
        QVERIFY(helper->iconSize.isValid());

        auto *projects = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        QVERIFY(projects);
        QCOMPARE(projects->horizontalHeaderItem(0)->text(), QStringLiteral("D"));
        QCOMPARE(projects->horizontalHeaderItem(1)->text(), QStringLiteral("H"));
        QCOMPARE(projects->horizontalHeaderItem(2)->text(), QStringLiteral("U"));
        QCOMPARE(projects->horizontalHeaderItem(2)->toolTip(), QStringLiteral("Users"));
        QCOMPARE(projects->horizontalHeaderItem(4)->text(), QString());
        auto *monitor = window.findChild<QTableWidget *>(QStringLiteral("tbl_Monitor"));
        QVERIFY(monitor->isColumnHidden(1));
        QCOMPARE(monitor->horizontalHeaderItem(3)->text(), QStringLiteral("."));
        auto *lists = window.findChild<QTabWidget *>(QStringLiteral("tabWidget_Lists"));
        QCOMPARE(lists->currentIndex(), 0);

        // Show and paint everything once, so that every rule is parsed and used.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QPixmap shot = window.grab();
        QVERIFY(!shot.isNull());
        QCoreApplication::processEvents();
        QVERIFY2(styleWarnings().isEmpty(), qPrintable(styleWarnings().join('\n')));
    }

    void russianHeadersAndMissingLanguageWritten()
    {
        writeIni("");
        MainWindow window;
        QCOMPARE(translator->currentLanguage, QStringLiteral("ru"));
        QSettings file(dir.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Lg")).toString(), QStringLiteral("ru"));
        auto *projects = window.findChild<QTableWidget *>(QStringLiteral("tbl_Projects"));
        const QString database = translator->tr(QStringLiteral("Database"), QStringLiteral("ru"));
        QVERIFY(database != QLatin1String("Database"));
        QCOMPARE(projects->horizontalHeaderItem(0)->text(), database.left(1));
        QCOMPARE(projects->horizontalHeaderItem(0)->toolTip(), database);
        translator->currentLanguage = QStringLiteral("en");
    }

    void startUpCreatesProjectsFolder()
    {
        writeIni("[General]\nLg=en\n");
        MainWindow window;
        window.show();
        window.startUp();
        QCOMPARE(window.projectsFolder(), QDir(dir.filePath(QStringLiteral("Project"))).absolutePath());
        QVERIFY(QFileInfo(window.projectsFolder()).isDir());
        QVERIFY(window.fileServerThread());
        QVERIFY(window.fileServerThread()->port() > 0);

        // Ctrl+Alt+I over the users table shows its hidden column, and hides it again.
        auto *users = window.findChild<QTableWidget *>(QStringLiteral("tbl_Users"));
        QVERIFY(users->isColumnHidden(6));
        QTest::keyRelease(users, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!users->isColumnHidden(6));
        QTest::keyRelease(users, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(!users->isColumnHidden(6));
        QTest::keyRelease(users, Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(users->isColumnHidden(6));
    }

    void questionBoxDefaultsToNo()
    {
        qputenv("KIVO_TRACE_UI", "1");
        writeIni("[General]\nLg=en\n");
        MainWindow window;
        QCOMPARE(window.messageBox(QStringLiteral("Delete?"), 3), 1);
        qunsetenv("KIVO_TRACE_UI");
    }

    void dailyInterval_data()
    {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<QTime>("daily");
        QTest::addColumn<int>("interval");
        QTest::newRow("half a minute before") << QTime(23, 58, 30) << QTime(23, 59) << 31000;
        QTest::newRow("exactly at the time") << QTime(23, 59) << QTime(23, 59) << 86401000;
        QTest::newRow("just after") << QTime(23, 59, 1) << QTime(23, 59) << 86400000;
        QTest::newRow("morning") << QTime(8, 0) << QTime(23, 59) << (15 * 3600 + 59 * 60 + 1) * 1000;
    }

    void dailyInterval()
    {
        QFETCH(QTime, now);
        QFETCH(QTime, daily);
        QFETCH(int, interval);
        QCOMPARE(MainWindow::firstDailyInterval(now, daily), interval);
    }

    void storageIconIsFadedGrey()
    {
        QImage red(1, 1, QImage::Format_ARGB32);
        red.fill(qRgba(255, 0, 0, 255));
        const QRgb grey = LineEditIcon::fadedGrey(red).pixel(0, 0);
        QCOMPARE(qRed(grey), 87);
        QCOMPARE(qGreen(grey), 87);
        QCOMPARE(qBlue(grey), 87);
        QCOMPARE(qAlpha(grey), 85);

        LineEditIcon edit;
        edit.setIconPath(QStringLiteral(":/img/img/storage/storage.png"));
        QVERIFY(edit.hasIcon());
        edit.setIconPath(QStringLiteral(":/no/such.png"));
        QVERIFY(!edit.hasIcon());
        QCOMPARE(edit.textMargins(), QMargins(1, 1, 1, 1));
    }

    void dropIndicatorIsThickAccentLine()
    {
        KivoStyle style(QColor(QStringLiteral("#ff0000")));
        QImage image(100, 40, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOption option;
        option.rect = QRect(10, 20, 50, 10);
        style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, nullptr);
        painter.end();
        // Six pixels thick around the top edge, from x = 0 on.
        QCOMPARE(QColor(image.pixel(2, 20)), QColor(Qt::red));
        QCOMPARE(QColor(image.pixel(30, 22)), QColor(Qt::red));
        QCOMPARE(QColor(image.pixel(30, 26)), QColor(Qt::white));
        QCOMPARE(QColor(image.pixel(80, 20)), QColor(Qt::white));
        QCOMPARE(style.pixelMetric(QStyle::PM_SmallIconSize), 24);
    }

    // A tool button with a text and no icon (the calendar's month button)
    // shows its text; one with an icon shows only the icon.
    void iconOnlyButtonWithoutIconShowsItsText()
    {
        KivoStyle style(QColor(QStringLiteral("#b0c4de")));
        auto inkOf = [&](QToolButton &button) {
            button.setStyle(&style);
            button.resize(120, 30);
            button.setText(QStringLiteral("December"));
            QImage image(button.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            QStyleOptionToolButton option;
            option.initFrom(&button);
            option.rect = button.rect();
            option.text = button.text();
            option.icon = button.icon();
            option.toolButtonStyle = button.toolButtonStyle();
            style.drawControl(QStyle::CE_ToolButtonLabel, &option, &painter, &button);
            painter.end();
            int dark = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    dark += qGray(image.pixel(x, y)) < 128;
            return dark;
        };
        QToolButton textOnly;
        QVERIFY(inkOf(textOnly) > 20);
        QToolButton withIcon;
        QPixmap red(16, 16);
        red.fill(Qt::red);
        withIcon.setIcon(QIcon(red));
        withIcon.setIconSize(QSize(16, 16));
        // The red square only (its grey value is below 128): no text beside it.
        QCOMPARE(inkOf(withIcon), 16 * 16);
    }

    // Last: the quit request marks the thread's event loops as ended.
    void quitSavesGeometry()
    {
        writeIni("[General]\nLg=en\n");
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.appQuit();
        QSettings file(dir.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        QVERIFY(!file.value(QStringLiteral("MGeometry")).toByteArray().isEmpty());
        QVERIFY(!file.value(QStringLiteral("MWindowState")).toByteArray().isEmpty());
    }
};

QTEST_MAIN(tst_mainwindow)
#include "tst_mainwindow.moc"
