#include "Settings.h"
#include "Translator.h"
#include "sizeSavingDialog.h"
#include "usefulFunctions.h"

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
    probeDialog(QWidget *parent, const QString &name, QSize contents = QSize())
        : sizeSavingDialog(parent)
    {
        setObjectName(name);
        if (contents.isValid()) {
            auto *layout = new QVBoxLayout(this);
            auto *inner = new QWidget(this);
            inner->setMinimumSize(contents);
            layout->addWidget(inner);
        }
        setMainWindow(parent);
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class tst_dialogs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir app;
    Translator *translator = nullptr;
    usefulFunctions *helper = nullptr;
    QString ini() const { return QDir(app.path()).filePath(QStringLiteral("Kivo6_1.ini")); }

private slots:
    void initTestCase()
    {
        QVERIFY(app.isValid());
        Settings::setDirectory(app.path());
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

    void init() { QFile::remove(ini()); }

    void firstSizeAndPlace_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QRect>("window");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("pos");
        // Centre of a 1001-wide window at 100: (100 + 1100) / 2 = 600.
        QTest::newRow("share of the window") << 2 << QRect(100, 50, 1001, 801) << QSize(600, 560) << QPoint(300, 68);
        QTest::newRow("larger share hangs higher") << 3 << QRect(100, 50, 1000, 800) << QSize(750, 737)
                                                   << QPoint(599 - 375, 59);
        QTest::newRow("small window: the minimum") << 2 << QRect(100, 50, 700, 500) << QSize(500, 400)
                                                   << QPoint(449 - 250, 68);
        QTest::newRow("other mode: fixed") << 7 << QRect(0, 0, 1000, 800) << QSize(500, 500) << QPoint(249, 18);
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
        dialog.readSize(ini(), mode);
        QCOMPARE(dialog.size(), size);
        QCOMPARE(dialog.pos(), pos);
        QVERIFY(dialog.windowFlags().testFlag(Qt::CustomizeWindowHint));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    }

    // Mode 1 is already of the size of its contents when it is placed.
    void fitToContentsBeforePlacing()
    {
        QWidget main;
        main.setGeometry(0, 0, 1200, 900);
        probeDialog dialog(&main, QStringLiteral("probeDialog"), QSize(520, 300));
        dialog.readSize(ini(), 1);
        QVERIFY2(dialog.width() >= 520, qPrintable(QString::number(dialog.width())));
        QCOMPARE(dialog.height(), 400);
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
            probeDialog dialog(&main, QStringLiteral("probeDialog"));
            dialog.readSize(ini(), 2);
            dialog.resize(640, 420);
            QTimer::singleShot(0, &dialog, &QDialog::accept);
            QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        }
        QSettings file(ini(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("Geometry/probeDialog")).toSize(), QSize(640, 420));

        probeDialog again(&main, QStringLiteral("probeDialog"));
        const QPoint before = again.pos();
        again.readSize(ini(), 2);
        QCOMPARE(again.size(), QSize(640, 420));
        QCOMPARE(again.pos(), before);

        probeDialog other(&main, QStringLiteral("otherDialog"));
        other.readSize(ini(), 2);
        QCOMPARE(other.size(), QSize(600, 560));
    }

    void savedSizeCutToScreenOrIgnored()
    {
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        {
            QSettings file(ini(), QSettings::IniFormat);
            file.setValue(QStringLiteral("Geometry/probeDialog"), QSize(screen.width() + 2000, screen.height() + 1000));
            file.setValue(QStringLiteral("Geometry/otherDialog"), QStringLiteral("not a size"));
            file.setValue(QStringLiteral("Geometry/tinyDialog"), QSize(100, 80));
        }
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        probeDialog big(&main, QStringLiteral("probeDialog"));
        big.readSize(ini(), 2);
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
        Settings::writeValue(QStringLiteral("Lg"), QStringLiteral("en"));
        const QByteArray before = fileBytes(ini());
        QWidget main;
        main.setGeometry(100, 50, 1001, 801);
        auto *dialog = new probeDialog(&main, QStringLiteral("probeDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->readSize(ini(), 2);
        QPointer<probeDialog> watch(dialog);
        QTimer::singleShot(0, dialog, [dialog] {
            dialog->resize(700, 500);
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QCOMPARE(dialog->execWithStyle(), int(QDialog::Rejected));
        QTRY_VERIFY(watch.isNull());
        QCOMPARE(fileBytes(ini()), before);
    }
};

QTEST_MAIN(tst_dialogs)
#include "tst_dialogs.moc"
