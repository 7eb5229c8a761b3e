// Util free functions and Str constants.
#include "Str.h"
#include "Translator.h"
#include "Util.h"

#include <QtTest>

#include <memory>

// Most tests compare texts in Russian, the language set by initTestCase(). Tests with a _data()
// partner run once per row, and the row name shows up in a failure.
class UtilTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void actionName_data();
    void actionName();
    void compareOpCode_data();
    void compareOpCode();
    void compareOperatorsOrder();
    void codeTexts();
    void languageNames();
    void isBase64_data();
    void isBase64();
    void base64RoundTrip_data();
    void base64RoundTrip();
    void fromBase64IsLenient();
    void fixedNames();

    void wrongConditionsTexts();
    void ackFiller();
    void icons();

private:
    // No test hands this object to Util or Str, yet their texts follow its currentLanguage, so it
    // must exist before the first text is asked for.
    std::unique_ptr<Translator> translator;
};

void UtilTest::initTestCase()
{
    translator = std::make_unique<Translator>(QStringLiteral("ru"));
    translator->init();
}

void UtilTest::cleanupTestCase()
{
    translator.reset();
}

void UtilTest::actionName_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("expected");
    QTest::newRow("timeout") << 0 << QString::fromUtf8("Превышено время операции");
    QTest::newRow("enter") << 2 << QString::fromUtf8("Вход");
    QTest::newRow("create") << 9 << QString::fromUtf8("Создание");
    QTest::newRow("edit") << 10 << QString::fromUtf8("Изменение");
    QTest::newRow("delete") << 11 << QString::fromUtf8("Удаление");
    QTest::newRow("document") << 20 << QString::fromUtf8("Документ");
    QTest::newRow("exit") << 1000 << QString::fromUtf8("Выход");
    QTest::newRow("removed") << 1003 << QString::fromUtf8("Удалён");
    QTest::newRow("error") << 2000 << QString::fromUtf8("Ошибка");
    // Codes without a name give an empty string, even 1, which lies between the known 0 and 2.
    QTest::newRow("1") << 1 << QString();
    QTest::newRow("-5") << -5 << QString();
}

void UtilTest::actionName()
{
    QFETCH(int, code);
    QFETCH(QString, expected);
    QCOMPARE(Util::actionName(code), expected);
}

void UtilTest::compareOpCode_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("code");
    QTest::newRow(">") << ">" << 1;
    QTest::newRow(">=") << ">=" << 2;
    QTest::newRow("<") << "<" << 3;
    QTest::newRow("<=") << "<=" << 4;
    QTest::newRow("=") << "=" << 5;
    QTest::newRow("!=") << "!=" << 6;
    // Both spellings of "not equal" share code 6.
    QTest::newRow("<>") << "<>" << 6;
    QTest::newRow("*=") << "*=" << 7;
    // The whole text must match: "==" is not read as "=", and the blanks in the rows below are not
    // trimmed. Anything unknown gives -1.
    QTest::newRow("==") << "==" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("blank before") << " =" << -1;
    QTest::newRow("blank after") << "= " << -1;
}

void UtilTest::compareOpCode()
{
    QFETCH(QString, op);
    QFETCH(int, code);
    QCOMPARE(Util::compareOpCode(op), code);
}

// The whole list is compared, order included. With ">" ahead of ">=", the text "a>=5" would be
// split at ">" and leave "=5" as the value. "<>" and "*=" have codes in compareOpCode() but are
// not in this list.
void UtilTest::compareOperatorsOrder()
{
    // Two-character operators must be tried before their one-character prefixes.
    QCOMPARE(Util::compareOperators(), QStringList({">=", "<=", ">", "<", "=", "!="}));
}

void UtilTest::codeTexts()
{
    // Types 1 and 5 are the ends of the known range, and the neighbours 0 and 6 give "?".
    QCOMPARE(Util::conditionTypeText(1), QString::fromUtf8("все"));
    QCOMPARE(Util::conditionTypeText(2), QStringLiteral("<"));
    QCOMPARE(Util::conditionTypeText(5), QStringLiteral(">="));
    QCOMPARE(Util::conditionTypeText(0), QStringLiteral("?"));
    QCOMPARE(Util::conditionTypeText(6), QStringLiteral("?"));

    QCOMPARE(Util::mailEncodingName(0), QStringLiteral("7Bit"));
    QCOMPARE(Util::mailEncodingName(3), QStringLiteral("QuotedPrintable"));
    // Numbers outside the named encodings fall back to the translated word for "none", on both
    // sides of the range.
    QCOMPARE(Util::mailEncodingName(4), QString::fromUtf8("Нет"));
    QCOMPARE(Util::mailEncodingName(-1), QString::fromUtf8("Нет"));

    // "[W]" is the fallback as well as the tag of a known number: 0 and 9 give it just as 1 does.
    QCOMPARE(Util::osTag(0), QStringLiteral("[W]"));
    QCOMPARE(Util::osTag(1), QStringLiteral("[W]"));
    QCOMPARE(Util::osTag(9), QStringLiteral("[W]"));
    QCOMPARE(Util::osTag(2), QStringLiteral("[L]"));
    QCOMPARE(Util::osTag(3), QStringLiteral("[A]"));
    QCOMPARE(Util::osTag(4), QStringLiteral("[M]"));
}

// Languages are named in their own language, so these texts do not depend on the translator. The
// interface code is case-sensitive: "RU" is not recognised and falls back to English, as an empty
// code does.
void UtilTest::languageNames()
{
    QCOMPARE(Util::languageName(QLocale::English), QStringLiteral("English"));
    QCOMPARE(Util::interfaceLanguageName(QStringLiteral("ru")), QString::fromUtf8("Русский"));
    QCOMPARE(Util::interfaceLanguageName(QStringLiteral("RU")), QStringLiteral("English"));
    QCOMPARE(Util::interfaceLanguageName(QString()), QStringLiteral("English"));
    QCOMPARE(Util::languageName(QLocale::German), QStringLiteral("Deutsch"));
}

void UtilTest::isBase64_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    // Empty text is refused, although toBase64() produces exactly that for an empty string. A
    // caller has to treat empty values separately.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("three letters") << "abc" << false;
    QTest::newRow("five letters") << "abcde" << false;
    QTest::newRow("four letters") << "abcd" << true;
    // Only the length, a multiple of four, and the character set count. The position of "=" is not
    // checked, so even "====" passes.
    QTest::newRow("two letters, =, letter") << "ab=c" << true;
    QTest::newRow("four =") << "====" << true;
    QTest::newRow("three letters and blank") << "abc " << false;
    QTest::newRow("url-safe -") << "ab-d" << false;
    QTest::newRow("url-safe _") << "ab_d" << false;
    // Six Cyrillic letters are 12 bytes in UTF-8 and encode to 16 characters, so no padding is
    // needed.
    QTest::newRow("real base64") << Util::toBase64(QString::fromUtf8("Привет")) << true;
    // Four characters that are letters, but not Latin ones: a general test for letters would
    // wrongly accept them.
    QTest::newRow("non-latin letters") << QString::fromUtf8("абвг") << false;
}

void UtilTest::isBase64()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(Util::isBase64(text), expected);
}

void UtilTest::base64RoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("latin") << "Name \"quoted\"";
    QTest::newRow("cyrillic") << QString::fromUtf8("Цена, руб.");
    // This character lies outside the basic plane and takes two QString units, so the pair must
    // survive the conversion together.
    QTest::newRow("astral") << QString::fromUtf8("\U0001F600 ok");
}

void UtilTest::base64RoundTrip()
{
    QFETCH(QString, text);
    const QString encoded = Util::toBase64(text);
    // The encoded text has to stay on one line.
    QVERIFY(!encoded.contains(QLatin1Char('\n')));
    QCOMPARE(Util::fromBase64(encoded), text);
}

void UtilTest::fromBase64IsLenient()
{
    QCOMPARE(Util::toBase64(QString()), QString());
    QCOMPARE(Util::fromBase64(QString()), QString());
    QCOMPARE(Util::toBase64(QStringLiteral("abc")), QStringLiteral("YWJj"));
    // Blanks and line breaks are skipped while decoding, though isBase64() refuses text with a
    // blank in it.
    QCOMPARE(Util::fromBase64(QStringLiteral("YW Jj\n")), QStringLiteral("abc"));
    // Missing padding is accepted: the full form is "YWJjZA==". Six characters carry 36 bits,
    // which give four bytes, and the last 4 bits are dropped.
    QCOMPARE(Util::fromBase64(QStringLiteral("YWJjZA")), QStringLiteral("abcd"));
}

void UtilTest::fixedNames()
{
    // The tray test writes its settings under this same name, spelled out there, so a change here
    // needs one there too.
    QCOMPARE(Util::iniFileName(), QStringLiteral("Kivo6_1.ini"));
    QCOMPARE(Util::programTitle(), QStringLiteral("Kivo manager 6.1.3"));
    QCOMPARE(Util::imageFilters(), QStringList({"*.png", "*.jpg", "*.jpeg"}));
    // Pins the size and both ends of the list, so a filter added or removed shows up here.
    QCOMPARE(Util::templateFilters().size(), 9);
    QCOMPARE(Util::templateFilters().first(), QStringLiteral("*.dot"));
    QCOMPARE(Util::templateFilters().last(), QStringLiteral("*.oft"));
}

void UtilTest::wrongConditionsTexts()
{
    QCOMPARE(Str::errWrongConditionsFinal(), QString::fromUtf8("Неверные условия (Итоговые вычисления)"));
    QCOMPARE(Str::errWrongConditionsResult(), QString::fromUtf8("Неверные условия (Поля результата)"));
    QCOMPARE(Str::errObjectNotFound(), QString::fromUtf8("Объект не найден"));
    // The language is looked up at each call, so changing it on the live translator works at once.
    // "uzl" gets the English texts here.
    translator->currentLanguage = QStringLiteral("uzl");
    QCOMPARE(Str::errWrongConditionsFinal(), QStringLiteral("Wrong conditions (Final calculations)"));
    QCOMPARE(Str::errDataWrite(), QStringLiteral("Data write error"));
    // The translator is shared by all tests, so Russian is put back.
    translator->currentLanguage = QStringLiteral("ru");
}

void UtilTest::ackFiller()
{
    const QString filler = Str::ackFiller();
    // The size includes the blank at the end, which the last check requires.
    QCOMPARE(filler.size(), 232);
    QVERIFY(filler.startsWith(QLatin1String("Lorem ipsum dolor sit amet,")));
    QVERIFY(filler.endsWith(QLatin1String("commodo consequat. ")));
}

void UtilTest::icons()
{
    QCOMPARE(Str::stateIcon(1), QStringLiteral(":/ctrl/img/ctrl/ok.png"));
    // Numbers without an icon give an empty path, so callers can tell "no icon" from a file name.
    QCOMPARE(Str::stateIcon(3), QString());
    QCOMPARE(Str::osIcon(0), QString());
    QCOMPARE(Str::osIcon(5), QString());
    // This path starts with ":/ios", unlike the other systems' icons under ":/os".
    QCOMPARE(Str::osIcon(4), QStringLiteral(":/ios/img/os/mac.png"));
    QCOMPARE(Str::storageIcon(1), QString());
}

// Runs without a GUI application or a display: the icon test compares path strings and loads no
// image.
QTEST_GUILESS_MAIN(UtilTest)
#include "tst_util.moc"
