/*
 * Checks how interface texts are looked up by language, how the "source|translation" lines are
 * read, and whether the language files cover what the program shows. Lookup tests go through the
 * Translator that init() makes afresh for each test and row, with Russian as its current language.
 * Tests of the files fill a table of their own with parseLanguage() or loadLanguage(), which lets
 * them see a missing entry that a lookup would hide by returning the key. One test scans the
 * program's sources for keys and compares them with those tables; another lets threads race for
 * the first load.
 */
#include "Translator.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

class TranslatorTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls these two by name around each test function, and around each row of one with a
    // table.
    void init();
    void cleanup();

    void lookup_data();
    void lookup();
    void emptyLanguageMeansCurrent();
    void languageListKeepsItsRepeats();
    void instancePointerFollowsLifetime();

    void parsing_data();
    void parsing();

    void russianTranslatesInterfaceTexts_data();
    void russianTranslatesInterfaceTexts();
    void languageFilesHaveOneBarPerEntryLine_data();
    void languageFilesHaveOneBarPerEntryLine();

    void everyKeyTheCodeTranslatesHasBothEntries_data();
    void everyKeyTheCodeTranslatesHasBothEntries();

    void qtOwnTextsFollowTheLanguage_data();
    void qtOwnTextsFollowTheLanguage();

    void concurrentFirstLookups();

private:
    // Owned by the test that is running. A test may destroy or replace it, because cleanup()
    // accepts an empty pointer.
    std::unique_ptr<Translator> translator;
};

// emptyLanguageMeansCurrent() relies on the Russian chosen here.
void TranslatorTest::init()
{
    translator = std::make_unique<Translator>(QStringLiteral("ru"));
    translator->init();
}

// Destroying it after each test also clears Translator::instance(), so that no test starts with
// the pointer of the one before.
void TranslatorTest::cleanup()
{
    translator.reset();
}

// Where no entry is found, the expected value is the text itself: an unknown language, a language
// without a file and a missing key all give the input back.
void TranslatorTest::lookup_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ru error") << "ru" << "Error" << QString::fromUtf8("Ошибка");
    QTest::newRow("en error") << "en" << "Error" << "Error";
    // The case of the language code does not matter, while the case of the key does: "error"
    // further down finds nothing.
    QTest::newRow("code in capitals") << "RU" << "Error" << QString::fromUtf8("Ошибка");
    QTest::newRow("unknown language unchanged") << "de" << "Error" << "Error";
    // The marked key "onM" has an English entry, so even English needs a table: without it the
    // user would read the marker.
    QTest::newRow("en marked key") << "en" << "onM" << "on";
    QTest::newRow("en genitive users") << "en" << "UsersG" << "Users";
    // No fall back to English takes place: that would give "on", but the key comes back as "onM".
    QTest::newRow("accepted language without file") << "uzl" << "onM" << "onM";
    QTest::newRow("esl without file") << "esl" << "Error" << "Error";
    QTest::newRow("missing text") << "ru" << "No such text at all" << "No such text at all";
    QTest::newRow("case-sensitive key") << "ru" << "error" << "error";
    // The placeholders pass through the lookup unfilled; the caller puts the values in afterwards.
    QTest::newRow("ru money pattern") << "ru" << "%1 sen. %2 jun." << QString::fromUtf8("%1 руб. %2 коп.");
    QTest::newRow("en money pattern") << "en" << "%1 sen. %2 jun." << "$ %1 %2 cents";
    QTest::newRow("en senior1") << "en" << "senior1" << "dollar";
    QTest::newRow("en junior5") << "en" << "junior5" << "cents";
    QTest::newRow("ru thousand234") << "ru" << "thousand234" << QString::fromUtf8("тысячи");
    QTest::newRow("ru senior1") << "ru" << "senior1" << QString::fromUtf8("рубль");
    QTest::newRow("ru JanuaryG") << "ru" << "JanuaryG" << QString::fromUtf8("января");
    // A translation may change the order of the placeholders: filled with A, B and C, the key
    // reads "A B, C." and the Russian text "B A C г."
    QTest::newRow("ru date pattern") << "ru" << "%1 %2, %3." << QString::fromUtf8("%2 %1 %3 г.");
    QTest::newRow("ru marked main") << "ru" << "MainN" << QString::fromUtf8("Главное");
    // The hyphen goes as well as the final G, so the result comes from an entry in the file and
    // not from cutting off the marker.
    QTest::newRow("en ordinal genitive") << "en" << "twenty-firstG" << "twenty first";
    QTest::newRow("en hundreds genitive") << "en" << "fiveHundredG" << "fiveHundred";
    // The English entry for this key holds a Russian name, and the lookup hands it out as it
    // stands.
    QTest::newRow("en template function") << "en" << "DateInwords" << QString::fromUtf8("ДатаПрописью");
}

// As init() runs before each row, every lookup here is the first one of a new translator and
// includes loading the table.
void TranslatorTest::lookup()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(translator->tr(text, language), expected);
}

// Both ways of not naming a language are covered: an empty string and a call without the argument.
void TranslatorTest::emptyLanguageMeansCurrent()
{
    QCOMPARE(translator->tr(QStringLiteral("Error"), QString()), QString::fromUtf8("Ошибка"));
    QCOMPARE(translator->tr(QStringLiteral("Error")), QString::fromUtf8("Ошибка"));
    // A new current language is loaded on its first lookup, not when assigned.
    translator->currentLanguage = QStringLiteral("en");
    QCOMPARE(translator->tr(QStringLiteral("Error")), QStringLiteral("Error"));
    // "Error" reads the same with and without an English table, so the check above shows only that
    // Russian is gone. "offM" turning into "off" shows that the English table was really loaded.
    QCOMPARE(translator->tr(QStringLiteral("offM")), QStringLiteral("off"));
}

// The positions are fixed as well as the contents: of 15 entries, those at 1, 5 and 9, counted
// from 0, are "ru", "uzl" and "esl", and the other 12 are all "en". Removing the repeats would
// move the later ones.
void TranslatorTest::languageListKeepsItsRepeats()
{
    const QStringList list = translator->languages();
    QCOMPARE(list.size(), 15);
    QCOMPARE(list.at(1), QStringLiteral("ru"));
    QCOMPARE(list.at(5), QStringLiteral("uzl"));
    QCOMPARE(list.at(9), QStringLiteral("esl"));
    QCOMPARE(list.count(QStringLiteral("en")), 12);
}

void TranslatorTest::instancePointerFollowsLifetime()
{
    QCOMPARE(Translator::instance(), translator.get());
    QCOMPARE(Translator::translate(QStringLiteral("Error"), QStringLiteral("ru")), QString::fromUtf8("Ошибка"));
    // Done by hand in the middle of the test, to see what the static functions do once the object
    // is gone.
    translator.reset();
    QVERIFY(Translator::instance() == nullptr);
    // Without a translator every text stays as it is.
    QCOMPARE(Translator::translate(QStringLiteral("Error"), QStringLiteral("ru")), QStringLiteral("Error"));
}

// Whether a key is present has a column of its own, because a missing key and an empty translation
// both give an empty value: compare "two bars skipped" with "empty translation".
void TranslatorTest::parsing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("value");

    // Asks for the second line, whose value must be "d" without the carriage return.
    QTest::newRow("crlf") << QByteArray("a|b\r\nc|d\r\n") << "c" << true << "d";
    QTest::newRow("lf") << QByteArray("a|b\nc|d") << "a" << true << "b";
    // This row and the next read the same line: the key is "Open " with its blank, and "Open"
    // without it is not found.
    QTest::newRow("trailing blank kept") << QByteArray("Open |X\r\n") << "Open " << true << "X";
    QTest::newRow("trailing blank not trimmed") << QByteArray("Open |X\r\n") << "Open" << false << "";
    // With two bars it is unclear where the source text ends, so the line gives no entry at all,
    // not even for "a".
    QTest::newRow("two bars skipped") << QByteArray("a|b|c\r\n") << "a" << false << "";
    QTest::newRow("separator skipped") << QByteArray("-----\r\nx|y\r\n") << "-----" << false << "";
    QTest::newRow("empty translation") << QByteArray("k|\r\n") << "k" << true << "";
    QTest::newRow("empty source") << QByteArray("|v\r\n") << "" << true << "v";
    // A repeated source text replaces the earlier entry. The files themselves must not rely on
    // that: languageFilesHaveOneBarPerEntryLine() refuses repeats.
    QTest::newRow("later line wins") << QByteArray("k|1\r\nk|2\r\n") << "k" << true << "2";
    // The content is spelled out as UTF-8 bytes, so the row checks the decoding too.
    QTest::newRow("utf8") << QByteArray("Error|\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0\r\n") << "Error" << true
                          << QString::fromUtf8("Ошибка");
}

void TranslatorTest::parsing()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(bool, present);
    QFETCH(QString, value);

    Translator::Table table;
    Translator::parseLanguage(table, content);
    // Comes before value(), which would give an empty string for a missing key and so hide the
    // difference.
    QCOMPARE(table.contains(key), present);
    if (present)
        QCOMPARE(table.value(key), value);
}

void TranslatorTest::russianTranslatesInterfaceTexts_data()
{
    QTest::addColumn<QString>("text");
    // The interface, monitor and error texts that must read in Russian.
    const char *const texts[] = {
        "Server projects management", "Open", "Stop all", "Launch all", "Launch", "Stop", "Exit", "Control",
        "Tools", "Settings", "GeneralN", "Kivo versions", "About", "Language", "Font", "Size", "pt", "StartN",
        "manually", "with Windows", "Sounds", "Clear history", "for all time", "over a year", "over a month",
        "yes", "no", "No", "Select", "Save", "Cancel", "Close", "Refresh", "Disconnect all", "Message to all",
        "Disconnect", "Message", "Text", "Send", "Projects", "Name", "Port", "Paging", "Users", "Authorization",
        "Users (%1)", "UsersG", "Log", "Record", "Document", "User", "Address", "Host server", "Database",
        "total / Internet", "Internet client", "Connection time", "Date", "Time", "Action", "Event", "Info",
        "Enter", "Removed", "CreateN", "EditN", "DeleteN", "Export", "Export to CSV", "Import from CSV",
        "Object", "Error", "Warning", "Information", "Start", "Finish", "Monitor", "Result", "Done", "Failure",
        "Connection", "from", "Detail", "connected", "disconnected",
        "Cannot retrieve network configuration data.",
        "Probably computer name contains inconsistent symbols.", "Operation", "Income", "Expense", "Balance",
        "File storage", "Storage", "Delete storage?", "Work folder", "Directory", "Host", "Request error(%1)",
        "Request timeout", "local drive", "Yandex.Disk", "Login", "Password", "Delete", "Add", "Edit",
        "Project properties", "Type", "Value", "random", "specified", "Confirmation", "Connect to host",
        "Manager is now in your system tray", "Version", "Chat", "onM", "offM",
        "When other users modify the records", "Inactivity timeout",
        "Time of inactivity of the client, after which he disconnected.", "min.", "Users object",
        "Connection to server project", "Name field: <i>%1</i>", "password field: <i>%1</i>", "Device",
        "Record is locked by %1", "Cannot open database", "Wrong request format", "Wrong conditions",
        "Wrong conditions (%1)", "Result fields", "Final calculations", "Error accessing database",
        "Database operation failed", "Error save structure", "Data read error", "Data write error",
        "Object not found", "LaunchN", "StopN", "Recalc failed for object %1",
        "Recalculation failed: formula in field %1 contains unknown argument %2",
        "Recalculation failed: formula contains circular reference",
        "Manager should be placed in the same folder as %1",
        "Your version of the program is forbidden to connect. Allowed versions: %1",
        "Database is used by another application. Connection is impossible.", "Database loaded",
        "Project is locked", "Cannot load chat database", "Failed to load project", "Failed to load structure",
        "Connected to host server (%1)", "Connection with host lost.", "Start autoconnect",
        "Connection with host restored (%1)", "Auto backup, recalc", "Recalc finished",
        "Connect to host server failed (%1)", "Project stopped", "Project started", "Bind %1 port failed",
        "Secure connection established.", "Stopped", "Access denied", "Restart", "at midnight",
        "Error writing to configuration file",
        "Structure contains circular reference: object %1 has reference to object %2",
        "Database update failed.", "Problem with hard drive definition.", "There is not enough disk space.",
        "Missing dlls for work with SSL (libeay32.dll, ssleay32.dll)", "Explorer", "Connection...",
        "Prevent sleep while working", "Allowed operation time exceeded (code %1)", "Operation timeout",
        "Email accounts",
        "An object with the first field of String type. Must also contain the field of String type, Email subtype.",
        "Email account", "Sender", "Encryption", "SMTP server", "Delete account?",
        "Time of daily base recalculation: %1 (in %2 min.)", "Email has not been sent: %1. More info in %2.log",
        "recipient is empty", "subject is empty", "message body is empty", "Email encoding",
        // Marked keys the interface uses; their English forms live in the English file.
        "onN", "offN", "localW", "serverW", "MainN", "InwordsW", "inwordsW"};
    // The text is also the name of its row, so a failure names the entry concerned.
    for (const char *text : texts)
        QTest::newRow(text) << QString::fromUtf8(text);
}

// Reads the Russian table directly, since tr() would return the key for a missing entry. The
// placeholder check works in both directions: a "%1" lost in the translation fails, and so does
// one that the source text does not have.
void TranslatorTest::russianTranslatesInterfaceTexts()
{
    QFETCH(QString, text);
    Translator::Table table;
    Translator::loadLanguage(table, QStringLiteral("ru"));
    QVERIFY2(table.contains(text), "no Russian line");
    const QString translation = table.value(text);
    // Static, so it is compiled once for all rows. One letter from the Cyrillic block is enough,
    // which lets translations keep Latin names such as SMTP.
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    QVERIFY2(translation.contains(cyrillic), qPrintable(translation));
    // Placeholders must survive translation, or arg() would fill the wrong text.
    for (const QString &marker : {QStringLiteral("%1"), QStringLiteral("%2")})
        QCOMPARE(translation.contains(marker), text.contains(marker));
}

// The minimum numbers are floors, not exact counts: entries may be added freely, but a file that
// lost a large part of its lines fails.
void TranslatorTest::languageFilesHaveOneBarPerEntryLine_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("minimumEntries");
    QTest::newRow("en") << "en" << 110;
    QTest::newRow("ru") << "ru" << 400;
}

// Counts the entries by its own simple reading of the raw file and compares the result with the
// table the translator builds, so a line that the reader drops or merges shows up as a difference.
void TranslatorTest::languageFilesHaveOneBarPerEntryLine()
{
    QFETCH(QString, language);
    QFETCH(int, minimumEntries);
    // The language files are compiled into the program as Qt resources, hence the path beginning
    // with a colon.
    QFile file(QStringLiteral(":/lang/lang/%1.lng").arg(language));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    int entries = 0;
    for (const QByteArray &line : content.split('\n')) {
        // Splitting at the line feed leaves the carriage return behind. Without removing it, a
        // blank line would not be empty and a line of dashes would not consist of dashes alone.
        const QByteArray bare = line.endsWith('\r') ? line.chopped(1) : line;
        if (bare.isEmpty())
            continue;
        // A translation holding a bar would be dropped silently by the reader.
        if (bare.count('|') != 1) {
            // What is not an entry must be a separator made of dashes: "-----" has 5 dashes in 5
            // characters and passes, while "a|b|c" has none in 5 and fails with the line as the
            // message.
            QVERIFY2(bare.count('-') == bare.size(), bare.constData());
            continue;
        }
        ++entries;
    }
    // Fails for a file whose line ends were all turned into bare line feeds.
    QVERIFY(content.contains("\r\n"));
    Translator::Table table;
    Translator::loadLanguage(table, language);
    QCOMPARE(table.size(), entries); // no repeated source text
    QVERIFY(entries >= minimumEntries);
}

// Every text literal the code hands to the translator, with the files that
// use it. platform/ is left out: its stand-ins speak through Qt's own
// translate() as the Qt parts they replace do.
static QMap<QString, QStringList> translatedKeys()
{
    // Captures the first string literal in a call of tr, tx or translate, with or without a
    // wrapper: tr(QStringLiteral("Open")) gives Open. The two checks at the front leave out calls
    // written as QCoreApplication:: or QObject::, which go to Qt's own translation. A key passed
    // in a variable does not match, which is why the log's action names have a pattern of their
    // own.
    static const QRegularExpression call(QStringLiteral(
        R"re((?<!QCoreApplication::)(?<!QObject::)\b(?:tr|tx|translate)\(\s*(?:QStringLiteral|QLatin1String|QString::fromLatin1|QString::fromUtf8)?\(?\s*"((?:[^"\\]|\\.)*)")re"));
    // The action names of the log are keys picked by a switch.
    static const QRegularExpression actionName(QStringLiteral(R"re(\btext = "((?:[^"\\]|\\.)*)";)re"));
    // Sorted by key, so a list of missing entries comes out in the same order on each run.
    QMap<QString, QStringList> keys;
    // The sources are read while the test runs, so the source folder must still be where it was at
    // build time.
    const QDir source(QStringLiteral(KIVO_SOURCE_DIR));
    for (const char *folder : {"app", "ui", "server", "engine", "model", "forms", "tools"}) {
        QDirIterator it(source.filePath(QLatin1String(folder)), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (const QRegularExpression *pattern : {&call, &actionName}) {
                // An assignment to a variable called text is common and need not hold a key, so
                // that pattern is used on this one file alone.
                if (pattern == &actionName && !path.endsWith(QLatin1String("app/Util.cpp")))
                    continue;
                QRegularExpressionMatchIterator m = pattern->globalMatch(text);
                while (m.hasNext()) {
                    QString key = m.next().captured(1);
                    // The capture is the spelling in the source, where a quote has a backslash
                    // before it; the language file has the bare quote.
                    key.replace(QLatin1String("\\\""), QLatin1String("\""));
                    // The first use of a key creates its list, so no key is ever stored without at
                    // least one file.
                    keys[key] << source.relativeFilePath(path);
                }
            }
        }
    }
    return keys;
}

void TranslatorTest::everyKeyTheCodeTranslatesHasBothEntries_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("ru") << "ru";
}

// A key without an entry shows as itself: "StartN" in English, "Choose CSV
// file" in Russian.
void TranslatorTest::everyKeyTheCodeTranslatesHasBothEntries()
{
    QFETCH(QString, language);
    const QMap<QString, QStringList> keys = translatedKeys();
    // An empty scan would find nothing missing and pass. This floor and the two known keys below
    // make the test fail instead when the patterns or folders no longer fit the code.
    QVERIFY(keys.size() > 80);
    QVERIFY(keys.contains(QStringLiteral("Choose CSV file")));
    QVERIFY(keys.contains(QStringLiteral("CreateN")));
    Translator::Table table;
    Translator::loadLanguage(table, language);
    QStringList missing;
    // Collects all missing keys before failing, so one run shows the whole list, with a file to
    // look in for each.
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
        if (!table.contains(it.key()))
            missing << it.key() + QStringLiteral(" (") + it.value().first() + QLatin1Char(')');
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    // Marked keys have a real text in English.
    if (language == QLatin1String("en")) {
        // An entry such as "StartN|StartN" would pass the check above and still show the marker,
        // so the value must also differ from the key.
        for (const char *key : {"StartN", "GeneralN", "CreateN", "EditN", "DeleteN", "allN", "UsersG"})
            QVERIFY2(table.value(QLatin1String(key)) != QLatin1String(key), key);
    }
}

// An empty folder leaves the place to installQtTranslations(); "/nonexistent" stands for a machine
// without Qt's translation files.
void TranslatorTest::qtOwnTextsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("cancel");
    QTest::newRow("ru") << "ru" << QString() << true << QString::fromUtf8("Отмена");
    // Qt's English file holds no text: Qt's own English stays.
    QTest::newRow("en") << "en" << QString() << false << "Cancel";
    // Without Qt's file the manager runs on with Qt's English texts.
    QTest::newRow("ru, file absent") << "ru" << "/nonexistent" << false << "Cancel";
}

// The buttons of message boxes and file dialogs come from Qt's own files.
void TranslatorTest::qtOwnTextsFollowTheLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, folder);
    QFETCH(bool, installed);
    QFETCH(QString, cancel);
    // Starting from Russian gives the other rows something to undo: for "en" and for the absent
    // file the button must go back from Russian to "Cancel", so the earlier translation has to be
    // removed even when no new one is installed.
    QVERIFY(Translator::installQtTranslations(QStringLiteral("ru")));
    QCOMPARE(Translator::installQtTranslations(language, folder), installed);
    // Asks Qt itself, with the context Qt uses for its standard buttons, and not the program's own
    // Translator.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
    // Qt's translations belong to the application, not to the translator member, so cleanup() does
    // not undo them and the tests that follow would inherit Russian.
    Translator::installQtTranslations(QStringLiteral("en"));
}

// Eight threads make 200 lookups each, 1600 in all, on a single translator. Any wrong text is
// counted, and a lookup that never returns shows up as a wait that times out.
void TranslatorTest::concurrentFirstLookups()
{
    // Fresh translator: every language is still unloaded, so the threads race
    // for the first load of each table.
    translator = std::make_unique<Translator>(QStringLiteral("en"));
    translator->init();
    // The threads only count; the comparison is left to the test's own thread, because a failing
    // QCOMPARE inside the lambda would merely return from the lambda.
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < 8; ++i) {
        // i is copied, as it changes while the threads run; wrong is shared by reference and
        // outlives them, because they are waited for below.
        threads.emplace_back(QThread::create([this, &wrong, i] {
            for (int n = 0; n < 200; ++n) {
                // Neighbouring threads begin with different languages, 0 with English and 1 with
                // Russian, and then alternate, so both tables are asked for at the very start.
                const QString lang = (i + n) % 2 ? QStringLiteral("ru") : QStringLiteral("en");
                const QString got = translator->tr(QStringLiteral("onM"), lang);
                // "onM" differs from its translation in both languages, so a lookup in a table not
                // yet filled would give the key and be counted as wrong.
                if (got != (lang == QLatin1String("ru") ? QString::fromUtf8("включён") : QStringLiteral("on")))
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    // All threads must have ended before the count is read.
    for (auto &thread : threads)
        QVERIFY(thread->wait(30000));
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(TranslatorTest)
#include "tst_translator.moc"
