// The helper singleton: date formats, template field names, images, JSON,
// widget helpers and the firewall rule.
#include "usefulFunctions.h"

#include "FirewallRule.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <vector>

// Exercises usefulFunctions through a fresh helper and a fresh temporary folder for each test, so
// a test may change the helper's settings, destroy it or leave files behind without affecting the
// next one.
class HelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // QtTest pairs a slot with the one of the same name plus "_data" and runs it once per row, so
    // the two must be renamed together.
    void deriveDateFormat_data();
    void deriveDateFormat();
    void constructorUsesDefaultLocale();
    void instancePointerFollowsLifetime();

    void templateFieldNames_data();
    void templateFieldNames();
    void templateCommands();

    void thumbnail_data();
    void thumbnail();
    void thumbnailCropsCentre();
    void thumbnailRefusals();
    void saveScaledImage();
    void imageFormatsFilledOnceAcrossThreads();

    void mapToJson();
    void udpChunkSizeClamped_data();
    void udpChunkSizeClamped();
    void volumesFreeSpace();
    void recycleBinKeepsFolderRecoverable();
    void firewallRuleForOwnExecutable();

    void markInvalidAndHighlighted();
    void setupToolButtons();
    void shortcutClicksButton();
    void dateColumnWidth();

private:
    // Returns the full path inside the temporary folder, or an empty string when saving fails.
    // Without a format, Qt picks the writer from the name's suffix.
    QString writeImage(const QString &name, int w, int h, const char *format = nullptr);

    // Held by pointer so that a test can end the helper's life early and look at what remains.
    std::unique_ptr<usefulFunctions> helper;
    std::unique_ptr<QTemporaryDir> dir;
};

// QtTest calls this before each test function and again before each data row. The default locale
// is set first because the helper takes its date formats from it while being constructed; it also
// undoes the locale that constructorUsesDefaultLocale leaves behind.
void HelpersTest::init()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    helper = std::make_unique<usefulFunctions>();
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

// Runs after a failed test too. Resetting an already empty pointer does nothing, which
// instancePointerFollowsLifetime relies on. Destroying the QTemporaryDir deletes the folder with
// the files written there.
void HelpersTest::cleanup()
{
    helper.reset();
    dir.reset();
}

QString HelpersTest::writeImage(const QString &name, int w, int h, const char *format)
{
    // A new QImage of a given size has uninitialised pixels, hence the fill before saving.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QString path = dir->filePath(name);
    if (!image.save(path, format))
        return QString();
    return path;
}

// A two-digit year grows to four digits and a weekday goes together with its space: "ddd dd.MM.yy"
// gives "dd.MM.yyyy". A format that lacks a numeric day, a numeric month or a year is not repaired
// but replaced whole by "dd.MM.yyyy", so "d MMM yyyy" loses its own order and separators.
void HelpersTest::deriveDateFormat_data()
{
    QTest::addColumn<QString>("shortFormat");
    QTest::addColumn<QString>("expected");
    QTest::newRow("US two-digit year") << "M/d/yy" << "M/d/yyyy";
    QTest::newRow("four-digit year unchanged") << "dd.MM.yyyy" << "dd.MM.yyyy";
    QTest::newRow("ISO-like two-digit year") << "yy-MM-dd" << "yyyy-MM-dd";
    QTest::newRow("weekday removed") << "ddd dd.MM.yy" << "dd.MM.yyyy";
    QTest::newRow("long weekday removed") << "dddd dd/MM/yyyy" << "dd/MM/yyyy";
    QTest::newRow("C locale loses month") << "d MMM yyyy" << "dd.MM.yyyy";
    QTest::newRow("long month name loses month") << "d MMMM yyyy" << "dd.MM.yyyy";
    QTest::newRow("no year") << "dd.MM" << "dd.MM.yyyy";
    QTest::newRow("no day") << "MM/yyyy" << "dd.MM.yyyy";
    QTest::newRow("upper-case YYYY is no year") << "dd.MM.YYYY" << "dd.MM.yyyy";
}

void HelpersTest::deriveDateFormat()
{
    QFETCH(QString, shortFormat);
    QFETCH(QString, expected);
    QCOMPARE(usefulFunctions::deriveDateFormat(shortFormat), expected);
}

void HelpersTest::constructorUsesDefaultLocale()
{
    QCOMPARE(helper->dateFormat, QStringLiteral("M/d/yyyy"));
    QCOMPARE(helper->dateTimeFormat, QStringLiteral("M/d/yyyy hh:mm:ss"));

    // The C locale writes the month as a name, so its format falls back to "dd.MM.yyyy". The
    // helper built in init() keeps its US format; a new one is needed to see the changed default.
    QLocale::setDefault(QLocale::c());
    usefulFunctions cHelper;
    QCOMPARE(cHelper.dateFormat, QStringLiteral("dd.MM.yyyy"));
    const QDate date(2024, 3, 9);
    // The round trip depends on the four-digit year: with "yy", Qt would read 24 back as 1924 and
    // the dates would differ.
    QCOMPARE(QDate::fromString(date.toString(cHelper.dateFormat), cHelper.dateFormat), date);

    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    usefulFunctions ruHelper;
    QCOMPARE(ruHelper.dateFormat, QStringLiteral("dd.MM.yyyy"));
}

void HelpersTest::instancePointerFollowsLifetime()
{
    // The instance pointer must name the living helper, and must be null again once that helper is
    // destroyed, so that callers can test it instead of using a dangling address.
    QCOMPARE(usefulFunctions::instance(), helper.get());
    QVERIFY(helper->cipher.hasKey());
    QCOMPARE(helper->cipher.currentKey(), usefulFunctions::programCipherKey());
    QCOMPARE(helper->cipher.decryptText(helper->cipher.encryptText(QStringLiteral("127.0.0.1"))),
             QStringLiteral("127.0.0.1"));
    QCOMPARE(helper->udpChunkSize, quint16(1000));
    // QSize counts as valid unless a side is negative, so a size of 0 by 0 would fail here. The
    // unset state has to be a negative size.
    QVERIFY(!helper->iconSize.isValid());
    helper.reset();
    QVERIFY(usefulFunctions::instance() == nullptr);
}

void HelpersTest::templateFieldNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("branches");
    QTest::addColumn<QStringList>("expected");

    // Traced: "[Name]" gives Name, "NumW(Sum)" gives Sum, and the String call gives Kind, the part
    // before the comparison. Price and Cost, its two outcomes, are added when branches is true.
    // Photo is left out because it sits in an Image call.
    const QString mixed = QStringLiteral("[Name] and [NumW(Sum)], [String(Kind=1?Price:Cost)] [Image(Photo)]");
    QTest::newRow("mixed, branches") << mixed << true << QStringList{"Name", "Sum", "Kind", "Price", "Cost"};
    QTest::newRow("mixed, no branches") << mixed << false << QStringList{"Name", "Sum", "Kind"};
    QTest::newRow("no brackets") << "plain text" << true << QStringList();
    QTest::newRow("open without close") << "text [Name and more" << true << QStringList();
    QTest::newRow("duplicate name") << "[Name][Name] [Name]" << true << QStringList{"Name"};
    // The name runs from the first opening bracket to the next closing one, so a second opening
    // bracket becomes part of it.
    QTest::newRow("bracket inside name") << "[a[b]" << true << QStringList{"a[b"};
    QTest::newRow("image and barcodes") << "[Image(P)][Barcode(B)][Code128(C)][Code25(D)]" << true << QStringList();
    QTest::newRow("no closing parenthesis") << "[NumW(Sum]" << true << QStringList();
    QTest::newRow("string without comparison") << "[String(Kind?A:B)]" << true << QStringList();
    QTest::newRow("string less-than") << "[String(Qty<5?Few:Many)]" << true << QStringList{"Qty", "Few", "Many"};
    QTest::newRow("string without branches") << "[String(Qty>5)]" << true << QStringList{"Qty"};
    QTest::newRow("fill") << "[Fill(Sum,10)]" << true << QStringList{"Sum"};
    // The number is cut off at the last comma, so a field name may itself contain commas: "A,B,3"
    // leaves "A,B".
    QTest::newRow("fill takes last comma") << "[Fill(A,B,3)]" << true << QStringList{"A,B"};
    QTest::newRow("fill without comma") << "[Fill(Sum)]" << true << QStringList();
    // The field ends where the quoted separator begins. Without a quote, as in the next row, the
    // call yields no name at all, even though it has a comma.
    QTest::newRow("split") << "[Split(List,\";\",2)]" << true << QStringList{"List"};
    QTest::newRow("split without quote") << "[Split(List,2)]" << true << QStringList();
    QTest::newRow("week capital") << "[Week(Day,1)]" << true << QStringList{"Day"};
    QTest::newRow("week small letters") << "[week(Day,1)]" << true << QStringList{"Day"};
    QTest::newRow("week without comma") << "[WEEK(Day)]" << true << QStringList();
    QTest::newRow("text function") << "[MoneyW_ru(Total)]" << true << QStringList{"Total"};
    // The argument is taken as it stands up to the outer closing parenthesis and is not searched
    // again for an inner call.
    QTest::newRow("nested call keeps inner text") << "[NumW(Round(Sum))]" << true << QStringList{"Round(Sum)"};
    QTest::newRow("result duplicates removed") << "[Sum][NumW(Sum)][MoneyW(Sum)]" << true << QStringList{"Sum"};
    QTest::newRow("not trimmed") << "[ Name ]" << true << QStringList{" Name "};
}

void HelpersTest::templateFieldNames()
{
    QFETCH(QString, text);
    QFETCH(bool, branches);
    QFETCH(QStringList, expected);
    QCOMPARE(helper->templateFieldNames(text, branches), expected);
}

// Complete calls are returned with their arguments, in order of first appearance and without
// repeats. The plain field Name, the Image call and "Bad(x", which lacks its closing parenthesis,
// are left out.
void HelpersTest::templateCommands()
{
    QCOMPARE(helper->templateCommands(QStringLiteral("[Name][NumW(Sum)][Image(P)][NumW(Sum)][Fill(A,2)][Bad(x]")),
             QStringList({"NumW(Sum)", "Fill(A,2)"}));
}

// With a side of 48, images larger than that come out as a 48 by 48 square whatever their
// proportions, while those that already fit keep their size and are not enlarged: 30 by 20 stays
// 30 by 20.
void HelpersTest::thumbnail_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("wide png") << "wide.png" << 200 << 100 << QSize(48, 48);
    QTest::newRow("tall jpg") << "tall.jpg" << 60 << 300 << QSize(48, 48);
    QTest::newRow("square") << "square.png" << 96 << 96 << QSize(48, 48);
    QTest::newRow("small stays") << "small.png" << 30 << 20 << QSize(30, 20);
    QTest::newRow("exact side stays") << "edge.png" << 48 << 10 << QSize(48, 10);
    QTest::newRow("upper-case suffix") << "shout.PNG" << 100 << 100 << QSize(48, 48);
}

void HelpersTest::thumbnail()
{
    QFETCH(QString, name);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QSize, expected);
    // The suffix is passed in lower case as the explicit format. The pointer comes from a
    // temporary byte array, which lives until the end of this full expression and so outlasts the
    // call.
    const QString path = writeImage(name, w, h, QFileInfo(name).suffix().toLower().toLatin1().constData());
    QVERIFY(!path.isEmpty());
    const QByteArray bytes = helper->imageThumbnail(path, 48);
    QVERIFY(!bytes.isEmpty());
    const QImage thumb = QImage::fromData(bytes);
    QCOMPARE(thumb.size(), expected);
    // Encoded in the format the suffix names.
    QBuffer buffer;
    buffer.setData(bytes);
    const QString suffix = QFileInfo(name).suffix().toLower();
    // Qt's reader reports "jpeg" for files with the suffix "jpg", so that one name is translated
    // before comparing.
    QCOMPARE(QString::fromLatin1(QImageReader(&buffer).format()),
             suffix == QLatin1String("jpg") ? QStringLiteral("jpeg") : suffix);
}

void HelpersTest::thumbnailCropsCentre()
{
    // Left quarter red, centre green, right quarter blue: only the centred
    // square (x from 50 to 149) may reach the thumbnail.
    QImage image(200, 100, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 50, 100, Qt::red);
    painter.fillRect(50, 0, 100, 100, Qt::green);
    painter.fillRect(150, 0, 50, 100, Qt::blue);
    painter.end();
    const QString path = dir->filePath(QStringLiteral("bands.png"));
    QVERIFY(image.save(path));

    const QImage thumb = QImage::fromData(helper->imageThumbnail(path, 48));
    QCOMPARE(thumb.size(), QSize(48, 48));
    // Columns 0 and 47 are the outermost of the thumbnail and each stands for about two source
    // pixels. A crop shifted sideways would show red or blue at one edge, and the whole image
    // squeezed into the square would show both.
    for (int x : {0, 24, 47})
        QCOMPARE(QColor(thumb.pixel(x, 24)), QColor(Qt::green));
}

// Every refusal is an empty byte array. The cases differ in what is wrong: no file, no suffix,
// content that is no image, and a suffix without a writer.
void HelpersTest::thumbnailRefusals()
{
    QCOMPARE(helper->imageThumbnail(dir->filePath(QStringLiteral("missing.png")), 48), QByteArray());

    // The format is given explicitly because the name offers Qt no suffix to choose by. The
    // content is a valid PNG, so the missing suffix is what gets it refused.
    const QString noSuffix = writeImage(QStringLiteral("picture"), 100, 100, "png");
    QVERIFY(!noSuffix.isEmpty());
    QCOMPARE(helper->imageThumbnail(noSuffix, 48), QByteArray());

    QFile text(dir->filePath(QStringLiteral("fake.png")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    // Closing flushes the text to disk before the helper opens the same path.
    text.close();
    QCOMPARE(helper->imageThumbnail(text.fileName(), 48), QByteArray());

    // A readable image under a suffix no writer knows.
    const QString odd = dir->filePath(QStringLiteral("odd.xyz"));
    QVERIFY(QFile::copy(writeImage(QStringLiteral("src.png"), 100, 100), odd));
    QCOMPARE(helper->imageThumbnail(odd, 48), QByteArray());
}

void HelpersTest::saveScaledImage()
{
    const QString wide = writeImage(QStringLiteral("wide.png"), 100, 50);
    const QString scaled = dir->filePath(QStringLiteral("~~wide.png"));
    // The longer side is brought to the limit and the proportions are kept: 100 by 50 with a limit
    // of 94 gives 94 by 47.
    QVERIFY(usefulFunctions::saveScaledImage(wide, scaled, 94, "png"));
    QCOMPARE(QImage(scaled).size(), QSize(94, 47));

    const QString small = writeImage(QStringLiteral("small.png"), 90, 90);
    const QString copy = dir->filePath(QStringLiteral("~~small.png"));
    QVERIFY(usefulFunctions::saveScaledImage(small, copy, 94, "png"));
    QFile a(small), b(copy);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // At 90 by 90 the image is already within 94, so the target must equal the source byte for
    // byte; encoding it again could change the bytes even with equal pixels.
    QCOMPARE(b.readAll(), a.readAll());
    // A copy does not overwrite.
    QVERIFY(!usefulFunctions::saveScaledImage(small, copy, 94, "png"));

    QFile fake(dir->filePath(QStringLiteral("fake.png")));
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write("not an image");
    fake.close();
    const QString none = dir->filePath(QStringLiteral("~~fake.png"));
    QVERIFY(!usefulFunctions::saveScaledImage(fake.fileName(), none, 94, "png"));
    // A failed call must not leave an empty or partial target that a later existence check would
    // take for a result.
    QVERIFY(!QFile::exists(none));
}

void HelpersTest::imageFormatsFilledOnceAcrossThreads()
{
    // Sized before any thread starts, so the vector is not reallocated, and each thread writes its
    // own element; that is why no lock is needed here.
    std::vector<QStringList> results(6);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs.
        threads.emplace_back(QThread::create([this, &results, i] { results[i] = helper->imageFormats(); }));
        threads.back()->start();
    }
    // The results may be read only after each thread has finished, and waiting for it ensures
    // that.
    for (auto &thread : threads)
        QVERIFY(thread->wait(30000));
    const QStringList formats = helper->imageFormats();
    QVERIFY(formats.contains(QStringLiteral("png")));
    QVERIFY(formats.contains(QStringLiteral("jpg")));
    for (const QString &format : formats)
        QCOMPARE(format, format.toLower());
    for (const QStringList &result : results)
        QCOMPARE(result, formats);
    // If several threads had each filled a shared list, "png" would turn up more than once.
    QCOMPARE(formats.count(QStringLiteral("png")), 1);
}

// QHash has no fixed order, yet the whole string is compared, so the keys must come out sorted:
// action, objId, user. Numbers stay quoted strings, quotes are escaped and Cyrillic is written as
// it is.
void HelpersTest::mapToJson()
{
    QCOMPARE(helper->mapToJson({}), QStringLiteral("{}"));
    QHash<QString, QString> map;
    map.insert(QStringLiteral("user"), QString::fromUtf8("Иван \"И\""));
    map.insert(QStringLiteral("action"), QStringLiteral("9"));
    map.insert(QStringLiteral("objId"), QStringLiteral("3"));
    QCOMPARE(helper->mapToJson(map),
             QString::fromUtf8("{\"action\":\"9\",\"objId\":\"3\",\"user\":\"Иван \\\"И\\\"\"}"));
}

void HelpersTest::udpChunkSizeClamped_data()
{
    QTest::addColumn<int>("ups");
    QTest::addColumn<int>("expected");
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -3 << 1;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("typical") << 512 << 512;
    QTest::newRow("maximum") << 1000 << 1000;
    QTest::newRow("above") << 1001 << 1000;
    // The limits must be applied to the int: 65536 cut to 16 bits first would be 0 and end up as 1
    // instead of 1000.
    QTest::newRow("wraps in 16 bits") << 65536 << 1000;
}

void HelpersTest::udpChunkSizeClamped()
{
    QFETCH(int, ups);
    QFETCH(int, expected);
    helper->setUdpChunkSize(ups);
    QCOMPARE(int(helper->udpChunkSize), expected);
}

void HelpersTest::volumesFreeSpace()
{
    const QHash<QString, qint64> volumes = helper->volumesFreeSpace();
    // An empty result would pass this loop unchecked; the check after it, for the temporary
    // folder's volume, rules that out.
    for (auto it = volumes.cbegin(); it != volumes.cend(); ++it) {
        const QStorageInfo info(it.key());
        QVERIFY2(!info.device().isEmpty(), qPrintable(it.key()));
        QVERIFY(it.value() >= 0);
    }
    // The volume holding the temporary folder is a real one.
    QVERIFY(volumes.contains(QStorageInfo(dir->path()).rootPath()));
}

void HelpersTest::recycleBinKeepsFolderRecoverable()
{
    // Point the trash at a folder of ours; on this platform the trash lives
    // under the XDG data home.
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir->filePath(QStringLiteral("data")).toUtf8());
    QDir().mkpath(dir->filePath(QStringLiteral("data")));

    const QString folder = dir->filePath(QStringLiteral("_files/3/17"));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/scan.png"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    // The outcome is kept in a variable so that the environment is put back before it is checked,
    // since a failing QVERIFY returns at once. A null value means the variable was not set before,
    // which differs from set but empty.
    const bool moved = usefulFunctions::moveToRecycleBin(QDir(folder));
    if (oldDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);
    QVERIFY(moved);
    QVERIFY(!QFileInfo::exists(folder));
    // The folder lands in the trash under its last path component, 17, with its file still inside.
    QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("data/Trash/files/17/scan.png"))));

    QVERIFY(!usefulFunctions::moveToRecycleBin(QDir(dir->filePath(QStringLiteral("nothing-here")))));
}

namespace {
// Qt's message handler is a plain function pointer and cannot carry state, so the captured lines
// live at namespace level and the test clears them before use.
QStringList capturedInfo;
void captureInfo(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtInfoMsg)
        capturedInfo << text;
}
} // namespace

void HelpersTest::firewallRuleForOwnExecutable()
{
    // Off Windows the runner only reports the lines it would run.
    capturedInfo.clear();
    // The handler is replaced just for this call. While it is in place other message types are
    // dropped, so the previous one returns before the checks report anything.
    const QtMessageHandler previous = qInstallMessageHandler(captureInfo);
    usefulFunctions::addFirewallRule();
    qInstallMessageHandler(previous);
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    const QStringList expected = FirewallRule::commandLines(FirewallRule::windowsVersion(),
                                                            QStringLiteral("tst_helpers"), program);
    // Without this, no expected and no captured lines would count as a match.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(capturedInfo.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(capturedInfo.at(i).endsWith(expected.at(i)), qPrintable(capturedInfo.at(i)));
}

// markInvalid adds its rule to the existing style sheet, once per call, and a single call with
// false removes both copies and leaves the original. markHighlighted instead replaces the whole
// sheet and clears it afterwards, so the blue colour does not come back.
void HelpersTest::markInvalidAndHighlighted()
{
    QLabel label;
    label.setStyleSheet(QStringLiteral("QLabel { color: blue; }"));
    usefulFunctions::markInvalid(&label, true);
    usefulFunctions::markInvalid(&label, true);
    QCOMPARE(label.styleSheet().count(QStringLiteral("rgb(255, 170, 170)")), 2);
    usefulFunctions::markInvalid(&label, false);
    QCOMPARE(label.styleSheet(), QStringLiteral("QLabel { color: blue; }"));

    usefulFunctions::markHighlighted(&label, true);
    QCOMPARE(label.styleSheet(), QStringLiteral(" QWidget { background: rgb(255, 248, 153);}"));
    usefulFunctions::markHighlighted(&label, false);
    QCOMPARE(label.styleSheet(), QString());

    usefulFunctions::markInvalid(nullptr, true); // no crash
}

void HelpersTest::setupToolButtons()
{
    // The helper's own size and style are what setupToolButtons applies, so they are set before
    // the call.
    helper->iconSize = QSize(24, 24);
    helper->toolButtonStyle = Qt::ToolButtonTextUnderIcon;

    QImage big(64, 64, QImage::Format_ARGB32);
    big.fill(Qt::red);
    const QString source = dir->filePath(QStringLiteral("add.png"));
    QVERIFY(big.save(source));

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QList<QToolButton *> buttons;
    for (const char *text : {"Add", "Delete storage", "OK"}) {
        // The window owns the buttons and the layout and deletes them when it goes out of scope.
        auto *button = new QToolButton(&window);
        button->setText(QString::fromLatin1(text));
        layout->addWidget(button);
        buttons << button;
    }
    // An icon set at run time at a small size, with its source remembered.
    buttons.first()->setIcon(QIcon(QPixmap::fromImage(big.scaled(8, 8))));
    // A QIcon does not scale its pixmap up, so the 8 by 8 icon could not reach a height of 24. The
    // last check therefore passes only if the icon was loaded again from this 64 by 64 file.
    buttons.first()->setProperty("iconSource", source);

    helper->setupToolButtons(buttons, true);
    int widest = 0;
    for (QToolButton *button : buttons) {
        QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(button->iconSize(), QSize(24, 24));
        widest = std::max(widest, button->minimumWidth());
    }
    for (QToolButton *button : buttons)
        QCOMPARE(button->minimumWidth(), widest);
    // The common width must fit the longest text, "Delete storage"; equal widths alone could still
    // cut it off.
    QVERIFY(widest >= buttons.at(1)->sizeHint().width());
    QCOMPARE(buttons.first()->icon().actualSize(QSize(24, 24)).height(), 24);
}

void HelpersTest::shortcutClicksButton()
{
    QWidget window;
    auto *button = new QToolButton(&window);
    usefulFunctions::addShortcut(button, QKeySequence(Qt::Key_F5));
    window.show();
    QApplication::setActiveWindow(&window);
    // Qt delivers a shortcut to the active window, so the key is not pressed until the window has
    // become active.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::keyClick(&window, Qt::Key_F5);
    // wait() notices only signals sent after it is called, so the click has to arrive through the
    // event loop once keyClick has returned. The count then shows that one key press made one
    // click.
    QVERIFY(clicked.wait(2000));
    QCOMPARE(clicked.count(), 1);
}

// Text widths depend on the machine's fonts, so the second width is checked against the first, not
// against a fixed number. Both are measured with the same density and row height, which leaves the
// last argument as the sole difference.
void HelpersTest::dateColumnWidth()
{
    helper->density = 3;
    helper->rowHeight = 21;
    const int plain = helper->dateColumnWidth(QStringLiteral("DejaVu Sans"), 10, false);
    QVERIFY(plain > 6);
    QCOMPARE(helper->dateColumnWidth(QStringLiteral("DejaVu Sans"), 10, true), plain + 31);
}

// Supplies a main() with the QApplication that the widget tests need. The moc file is included
// after it because the class with Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(HelpersTest)
#include "tst_helpers.moc"
