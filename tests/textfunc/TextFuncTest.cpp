/*
 * Checks how TextFunc turns numbers, money, dates, times and periods into words, by comparing its
 * results with fixed strings. Most tests are pairs: a _data slot fills a table and the slot of the
 * same name runs once for each row with a fresh TextFunc. initTestCase sets the default locale and
 * loads a Translator that is never handed to TextFunc, yet the expected words depend on both, so
 * it has to run first. The last tests go through the Russian words for 1 to 999 and use several
 * objects on parallel threads.
 */
#include "TextFunc.h"
#include "Translator.h"

#include <QLocale>
#include <QtTest>

using Unit = TextFunc::Unit;
using Mode = TextFunc::Mode;

// Test table columns carry their values through the meta-type system; these declarations let
// addColumn and QFETCH hold the enums and must stand at global scope.
Q_DECLARE_METATYPE(TextFunc::Unit)
Q_DECLARE_METATYPE(TextFunc::Mode)

namespace {
// The group writer's own blanks, collapsed the way callers clean them.
QString words(const QString &text)
{
    // Trims the ends and turns each run of blanks into one, so the expected strings do not fix how
    // many blanks the groups put between words.
    return text.simplified();
}
} // namespace

// Numbers, money, dates, times and periods in words, with the system's
// English and Russian language files.
class TextFuncTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fixes the decimal comma and the digit grouping that the Group and Money rows expect,
        // whatever the machine's own settings are.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // Russian becomes the current language here; emptyLanguageIsCurrentOne relies on it.
        translator = new Translator(QStringLiteral("ru"));
        translator->init();
    }

    void cleanupTestCase()
    {
        delete translator;
        QLocale::setDefault(QLocale::system());
    }

    void groupInWords_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("n");
        QTest::addColumn<Unit>("unit");
        QTest::addColumn<bool>("ordinal");
        QTest::addColumn<bool>("feminine");
        QTest::addColumn<QString>("expected");

        // The feminine flag is off in these rows, yet 1 and 2 come out as "одна" and "две": the
        // thousand itself sets the gender.
        QTest::newRow("ru thousand 1") << "ru" << 1 << Unit::Thousand << false << false << "одна тысяча";
        QTest::newRow("ru thousand 2") << "ru" << 2 << Unit::Thousand << false << false << "две тысячи";
        QTest::newRow("ru thousand 5") << "ru" << 5 << Unit::Thousand << false << false << "пять тысяч";
        // 11 takes the form for many although it ends in 1, while 21 takes the singular.
        QTest::newRow("ru thousand 11") << "ru" << 11 << Unit::Thousand << false << false
                                        << "одиннадцать тысяч";
        QTest::newRow("ru thousand 21") << "ru" << 21 << Unit::Thousand << false << false
                                        << "двадцать одна тысяча";
        // Zero depends on the unit: Senior gives the bare unit word, Junior also says the zero,
        // and None gives nothing at all.
        QTest::newRow("ru senior 0") << "ru" << 0 << Unit::Senior << false << false << "рублей";
        QTest::newRow("ru junior 0") << "ru" << 0 << Unit::Junior << false << false << "ноль копеек";
        QTest::newRow("ru none 0") << "ru" << 0 << Unit::None << false << false << "";
        QTest::newRow("ru euro 12") << "ru" << 12 << Unit::Euro << false << false << "двенадцать евро";
        QTest::newRow("ru cent 12") << "ru" << 12 << Unit::Cent << false << false << "двенадцать центов";
        QTest::newRow("ru cent 22") << "ru" << 22 << Unit::Cent << false << false << "двадцать два цента";
        QTest::newRow("ru million 345") << "ru" << 345 << Unit::Million << false << false
                                        << "триста сорок пять миллионов";
        // Without a unit the gender comes from the flag alone.
        QTest::newRow("ru feminine flag") << "ru" << 2 << Unit::None << false << true << "две";
        // English puts "and" before the last digit, but not when the group ends in a round ten, as
        // 120 does, or counts thousands.
        QTest::newRow("en 5") << "en" << 5 << Unit::None << false << false << "and five";
        QTest::newRow("en 105") << "en" << 105 << Unit::None << false << false << "one hundred and five";
        QTest::newRow("en 125") << "en" << 125 << Unit::None << false << false
                                << "one hundred twenty and five";
        QTest::newRow("en 120") << "en" << 120 << Unit::None << false << false << "one hundred twenty";
        QTest::newRow("en thousand 5") << "en" << 5 << Unit::Thousand << false << false << "five thousand";
        QTest::newRow("en junior 5") << "en" << 5 << Unit::Junior << false << false << "and five de cents";
        // Spanish has special cases: "cien" for a bare 100, "veinti" joined to the digit at 25,
        // and "y" between tens and digit at 135.
        QTest::newRow("es 100") << "es2" << 100 << Unit::None << false << false << "cien";
        QTest::newRow("es 25") << "es_la" << 25 << Unit::None << false << false << "veintifive";
        QTest::newRow("es 20") << "es2" << 20 << Unit::None << false << false << "twenty";
        QTest::newRow("es 135") << "es2" << 135 << Unit::None << false << false
                                << "one hundred thirty y five";
        // Ordinals are in the genitive. 24 and 120 change only their last word, while 205 changes
        // both the hundreds and the final digit.
        QTest::newRow("ordinal 24") << "ru" << 24 << Unit::None << true << false << "двадцать четвертого";
        QTest::newRow("ordinal 200") << "ru" << 200 << Unit::None << true << false << "двухсотого";
        QTest::newRow("ordinal 205") << "ru" << 205 << Unit::None << true << false << "двухсотого пятого";
        QTest::newRow("ordinal 120") << "ru" << 120 << Unit::None << true << false << "сто двадцатого";
        // With an unknown language the keys themselves come out: "twoW" for the feminine two,
        // "billion234" for the form that goes with 2.
        QTest::newRow("unknown language") << "de" << 2 << Unit::Billion << false << true
                                          << "twoW billion234";
        // A code outside the enum adds no unit word and leaves the number as it is.
        QTest::newRow("unknown unit code") << "ru" << 2 << Unit(42) << false << false << "два";
        // A number outside 0 to 999 is written in digits, but the unit still agrees with its
        // ending: 1234 ends in 4, hence "тысячи". A negative one is treated alike.
        QTest::newRow("group above 999") << "ru" << 1234 << Unit::Thousand << false << false << "1234 тысячи";
        QTest::newRow("negative group") << "ru" << -5 << Unit::Senior << false << false << "-5 рублей";
    }

    void groupInWords()
    {
        QFETCH(QString, language);
        QFETCH(int, n);
        QFETCH(Unit, unit);
        QFETCH(bool, ordinal);
        QFETCH(bool, feminine);
        QFETCH(QString, expected);
        TextFunc text;
        const QString group = text.groupInWords(language, n, unit, ordinal, feminine);
        // Groups are joined by simple appending, so each non-empty one brings its own leading
        // blank. This has to be checked before words() strips it.
        QVERIFY(group.isEmpty() || group.startsWith(QLatin1Char(' ')));
        QCOMPARE(words(group), expected);
    }

    void pluralIndex_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<int>("index");
        // The index follows the last two digits: 11 to 19 give 5, and otherwise the last digit
        // decides, with 5 standing for the larger ones too. So 111 gives 5 but 121 gives 1. The
        // sign does not count. The smallest qint64 ends in 08 and gives 5; its magnitude does not
        // fit into a qint64, so plain negation would overflow.
        const QList<QPair<qint64, int>> general{{0, 0},   {1, 1},   {2, 2},   {4, 4},   {5, 5},
                                                {11, 5},  {19, 5},  {20, 0},  {21, 1},  {24, 4},
                                                {25, 5},  {100, 0}, {101, 1}, {111, 5}, {121, 1},
                                                {-21, 1}, {std::numeric_limits<qint64>::min(), 5}};
        // The number becomes part of the row name, so a failure shows which count was wrong.
        for (const auto &row : general)
            QTest::addRow("ru %lld", row.first) << "ru" << row.first << row.second;
        // Spanish knows two forms only: exactly 1 gives index 0, everything else here gives 5,
        // even 21.
        QTest::newRow("es2 1") << "es2" << qint64(1) << 0;
        QTest::newRow("es2 21") << "es2" << qint64(21) << 5;
        QTest::newRow("es2 0") << "es2" << qint64(0) << 5;
    }

    void pluralIndex()
    {
        QFETCH(QString, language);
        QFETCH(qint64, count);
        QFETCH(int, index);
        QCOMPARE(TextFunc::pluralIndex(count, language), index);
    }

    // The number is passed as text, which lets the rows cover signs, both decimal separators, and
    // empty or unreadable input.
    void inWords_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("capital");
        QTest::addColumn<QString>("expected");

        // Thousands are grouped with a no-break space, which looks like a plain blank in a literal
        // but does not compare equal to one.
        const QString nbsp = QString(QChar(0x00A0));
        // NumW gives nothing for zero, whereas the money modes below name it.
        QTest::newRow("NumW 0") << Mode::NumW << "ru" << "0" << false << "";
        // Groups of three digits that are zero are skipped, so neither a zero nor a blank follows
        // the thousand.
        QTest::newRow("NumW 1000") << Mode::NumW << "ru" << "1000" << false << "одна тысяча";
        QTest::newRow("NumW 2000000") << Mode::NumW << "ru" << "2000000" << false << "два миллиона";
        QTest::newRow("NumW 1") << Mode::NumW << "ru" << "1" << false << "один";
        // NumW2 is the feminine counterpart of NumW.
        QTest::newRow("NumW2 1") << Mode::NumW2 << "ru" << "1" << false << "одна";
        QTest::newRow("NumW -5") << Mode::NumW << "ru" << "-5" << false << "минус пять";
        // The capital flag raises the first letter of the whole result, not of each word.
        QTest::newRow("NumW capital") << Mode::NumW << "ru" << "21" << true << "Двадцать один";
        QTest::newRow("NumW big") << Mode::NumW << "ru" << "1002003004" << false
                                  << "один миллиард два миллиона три тысячи четыре";
        // MoneyW writes the whole part in words and the fraction as two digits. The fraction is
        // filled up on the right, so 1.5 means 50 kopecks and not 5.
        QTest::newRow("MoneyW 1.5") << Mode::MoneyW << "ru" << "1.5" << false << "один рубль 50 коп.";
        QTest::newRow("MoneyW 0") << Mode::MoneyW << "ru" << "0" << false << "ноль рублей 00 коп.";
        QTest::newRow("MoneyW 1000") << Mode::MoneyW << "ru" << "1000" << false
                                     << "одна тысяча рублей 00 коп.";
        // Comma and point are both read as the decimal separator, whatever the locale.
        QTest::newRow("MoneyW comma") << Mode::MoneyW << "ru" << "2,75" << false << "два рубля 75 коп.";
        QTest::newRow("MoneyW 3000000000") << Mode::MoneyW << "ru" << "3000000000" << false
                                           << "три миллиарда рублей 00 коп.";
        // One more than a 32-bit int can hold.
        QTest::newRow("MoneyW 2^31") << Mode::MoneyW << "ru" << "2147483648" << false
                                     << "два миллиарда сто сорок семь миллионов четыреста восемьдесят "
                                        "три тысячи шестьсот сорок восемь рублей 00 коп.";
        // The billion is the largest unit, so five trillion is written as five thousand billions.
        QTest::newRow("NumW trillions") << Mode::NumW << "ru" << "5000000000000" << false
                                        << "пять тысяч миллиардов";
        // The part above the billions, 9223372036, is itself written as a full number and then
        // followed by the word for billions; 854, 775 and 808 remain as the lower groups. The
        // magnitude is one more than the largest qint64, so it cannot simply be negated in that
        // type.
        QTest::newRow("NumW int64 min") << Mode::NumW << "ru" << "-9223372036854775808" << false
                                        << "минус девять миллиардов двести двадцать три миллиона триста "
                                           "семьдесят две тысячи тридцать шесть миллиардов восемьсот "
                                           "пятьдесят четыре миллиона семьсот семьдесят пять тысяч "
                                           "восемьсот восемь";
        // The whole part is 0, and an integer 0 has no sign, so the minus has to be kept
        // separately. It is shown only if some digit is not zero, as the next row proves.
        QTest::newRow("MoneyW -0.50") << Mode::MoneyW << "ru" << "-0.50" << false
                                      << "минус ноль рублей 50 коп.";
        QTest::newRow("MoneyW -0.00") << Mode::MoneyW << "ru" << "-0.00" << false << "ноль рублей 00 коп.";
        // MoneyW2 writes the kopecks in words as well. They are feminine, so 01 becomes "одна"
        // next to the masculine "один рубль".
        QTest::newRow("MoneyW2 21.01") << Mode::MoneyW2 << "ru" << "21.01" << false
                                       << "двадцать один рубль одна копейка";
        QTest::newRow("MoneyW2 5") << Mode::MoneyW2 << "ru" << "5" << false << "пять рублей ноль копеек";
        QTest::newRow("MoneyW2 en") << Mode::MoneyW2 << "en" << "1.02" << false
                                    << "and one dollar and two de cents";
        // Money keeps the digits, groups the thousands and shows two digits of the fraction. The
        // language decides whether the currency stands before or after the number.
        QTest::newRow("Money ru") << Mode::Money << "ru" << "1234567.891" << false
                                  << "1" + nbsp + "234" + nbsp + "567 руб. 89 коп.";
        QTest::newRow("Money en") << Mode::Money << "en" << "1234567.891" << false
                                  << "$ 1" + nbsp + "234" + nbsp + "567 89 cents";
        QTest::newRow("Money negative") << Mode::Money << "ru" << "-12.5" << false << "-12 руб. 50 коп.";
        // Here too the minus survives a whole part of zero.
        QTest::newRow("Money -0.50") << Mode::Money << "ru" << "-0.50" << false << "-0 руб. 50 коп.";
        // The decimal comma comes from the locale set in initTestCase, although the input has a
        // point.
        QTest::newRow("Group") << Mode::Group << "ru" << "1234.5" << false << "1" + nbsp + "234,5";
        QTest::newRow("Group whole") << Mode::Group << "ru" << "1234" << false << "1" + nbsp + "234";
        // As with roubles, a single fraction digit counts tens: 2.3 is 30 cents.
        QTest::newRow("EuroW 2.3") << Mode::EuroW << "ru" << "2.3" << false << "два евро 30 центов";
        QTest::newRow("EuroW 1.21") << Mode::EuroW << "ru" << "1.21" << false << "один евро 21 цент";
        QTest::newRow("EuroW2 12.02") << Mode::EuroW2 << "ru" << "12.02" << false
                                      << "двенадцать евро два цента";
        QTest::newRow("EuroW2 0") << Mode::EuroW2 << "ru" << "0" << false << "ноль евро ноль центов";
        // NumW3 names the fraction by its number of digits: .25 is 25 hundredths, .1 is one tenth.
        // With three digits, as in 2.125, the fraction is left out.
        QTest::newRow("NumW3 3.25") << Mode::NumW3 << "ru" << "3.25" << false
                                    << "три целые двадцать пять сотых";
        QTest::newRow("NumW3 1.1") << Mode::NumW3 << "ru" << "1.1" << false << "одна целая одна десятая";
        QTest::newRow("NumW3 1000") << Mode::NumW3 << "ru" << "1000" << false << "одна тысяча ноль целых";
        QTest::newRow("NumW3 long fraction") << Mode::NumW3 << "ru" << "2.125" << false << "две целые";
        // Currency returns only the word that agrees with the number: 1234 ends in 4, while 11
        // takes the form for many.
        QTest::newRow("Currency 1234") << Mode::Currency << "ru" << "1234" << false << "рубля";
        QTest::newRow("Currency 11") << Mode::Currency << "ru" << "11" << false << "рублей";
        // Coin looks at the fraction alone: 56 and 11 take the form for many, 01 the singular.
        QTest::newRow("Coin 1.56") << Mode::Coin << "ru" << "1.56" << false << "копеек";
        QTest::newRow("Coin 1.11") << Mode::Coin << "ru" << "1.11" << false << "копеек";
        QTest::newRow("Coin 1.01") << Mode::Coin << "ru" << "1.01" << false << "копейка";
        // The number text is passed on as written, with its own separator and the trailing zero.
        QTest::newRow("Euro") << Mode::Euro << "ru" << "12,50" << false << "12,50 €";
        QTest::newRow("Euro en") << Mode::Euro << "en" << "12.50" << true << "12.50 euro";
        QTest::newRow("leading separator") << Mode::NumW << "ru" << ".5" << false << "пять";
        // A second separator makes the fraction unusable, so it counts as 00 and the whole part
        // stays.
        QTest::newRow("two separators") << Mode::MoneyW << "ru" << "1.2.3" << false << "один рубль 00 коп.";
        // Empty input gives an empty result, but text that is not a number counts as zero.
        QTest::newRow("empty") << Mode::MoneyW << "ru" << "" << false << "";
        QTest::newRow("not a number") << Mode::MoneyW << "ru" << "abc" << false << "ноль рублей 00 коп.";
        // Fill and the unused code 5 write the higher groups only: 234 and 001 are left off.
        QTest::newRow("Fill") << Mode::Fill << "ru" << "1234" << false << "одна тысяча";
        QTest::newRow("unused code 5") << Mode(5) << "ru" << "2001" << false << "две тысячи";
        // A code outside the range gives an empty string.
        QTest::newRow("out of range code") << Mode(99) << "ru" << "7" << false << "";
    }

    void inWords()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, language);
        QFETCH(QString, number);
        QFETCH(bool, capital);
        QFETCH(QString, expected);
        TextFunc text;
        // Compared without words(), so inWords must return single blanks and none at the ends.
        QCOMPARE(text.inWords(mode, language, number, capital), expected);
    }

    void emptyLanguageIsCurrentOne()
    {
        TextFunc text;
        QCOMPARE(text.inWords(Mode::NumW, QString(), QStringLiteral("2"), false), QStringLiteral("два"));
        QCOMPARE(text.monthName(QString(), 1), QStringLiteral("Январь"));
    }

    void zeroWithUnit_data()
    {
        QTest::addColumn<Unit>("unit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("senior") << Unit::Senior << "ноль рублей";
        QTest::newRow("cent") << Unit::Cent << "ноль центов";
        // Only units of money get their word after the zero; a thousand is dropped.
        QTest::newRow("thousand") << Unit::Thousand << "ноль";
    }

    void zeroWithUnit()
    {
        QFETCH(Unit, unit);
        QFETCH(QString, expected);
        TextFunc text;
        const QString zero = text.zeroWithUnit(QStringLiteral("ru"), unit);
        QVERIFY(zero.startsWith(QLatin1Char(' ')));
        // Removes just the one blank checked above, so a second one would make the comparison
        // fail.
        QCOMPARE(zero.mid(1), expected);
    }

    void dateInWords_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("inWords");
        QTest::addColumn<bool>("genitive");
        QTest::addColumn<QString>("expected");

        // The genitive flag affects the day alone: "Первого" here, "Пятое" in the next row. Month
        // and year are in the genitive either way.
        QTest::newRow("ru words genitive") << "ru" << "01.05.2000" << true << true
                                           << "Первого мая двухтысячного года";
        QTest::newRow("ru words") << "ru" << "05.01.2024" << true << false
                                  << "Пятое января две тысячи двадцать четвертого года";
        QTest::newRow("ru words 1900") << "ru" << "31.12.1900" << true << false
                                       << "Тридцать первое декабря одна тысяча девятьсотого года";
        // Without words the day loses its leading zero.
        QTest::newRow("ru plain") << "ru" << "01.05.2000" << false << false << "1 мая 2000 г.";
        QTest::newRow("en words") << "en" << "01.05.2000" << true << false << "1st day of May, 2000";
        // 22 takes "nd" by its last digit, while 11 takes "th" despite ending in 1.
        QTest::newRow("en 22nd") << "en" << "22.03.2013" << true << false << "22nd day of March, 2013";
        QTest::newRow("en 11th") << "en" << "11.06.2011" << true << false << "11th day of June, 2011";
        QTest::newRow("en plain") << "en" << "05.01.2024" << false << false << "January 5, 2024.";
        // Text that does not fit the given format, or names a day that does not exist, gives an
        // empty result.
        QTest::newRow("no match") << "ru" << "2000-05-01" << true << true << "";
        QTest::newRow("invalid date") << "ru" << "31.02.2000" << false << false << "";
    }

    void dateInWords()
    {
        QFETCH(QString, language);
        QFETCH(QString, date);
        QFETCH(bool, inWords);
        QFETCH(bool, genitive);
        QFETCH(QString, expected);
        TextFunc text;
        QCOMPARE(text.dateInWords(language, date, QStringLiteral("dd.MM.yyyy"), inWords, genitive), expected);
    }

    void yearInWords_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("year");
        QTest::addColumn<QString>("expected");
        // The year is split at the thousands: 2024 is the plain "две тысячи" followed by the
        // ordinal of 24.
        QTest::newRow("2024") << "ru" << 2024 << "две тысячи двадцать четвертого";
        QTest::newRow("1900") << "ru" << 1900 << "одна тысяча девятьсотого";
        QTest::newRow("2005") << "ru" << 2005 << "две тысячи пятого";
        // 2000 has a word of its own; other round thousands, such as 3000, stay plain numbers.
        QTest::newRow("2000") << "ru" << 2000 << "двухтысячного";
        QTest::newRow("3000") << "ru" << 3000 << "три тысячи";
        QTest::newRow("en 2024") << "en" << 2024 << "two thousand twenty fourth";
        // 1234567 splits into 1234 and 567. The first part is above 999, so it appears in digits,
        // as in the groupInWords row for 1234.
        QTest::newRow("beyond a million") << "ru" << 1234567 << "1234 тысячи пятьсот шестьдесят седьмого";
    }

    void yearInWords()
    {
        QFETCH(QString, language);
        QFETCH(int, year);
        QFETCH(QString, expected);
        TextFunc text;
        const QString result = text.yearInWords(language, year);
        QVERIFY(result.startsWith(QLatin1Char(' ')));
        QCOMPARE(words(result), expected);
    }

    void monthsAndSuffixes()
    {
        TextFunc text;
        QCOMPARE(text.monthName(QStringLiteral("ru"), 5), QStringLiteral("Май"));
        QCOMPARE(text.monthNameGenitive(QStringLiteral("ru"), 5), QStringLiteral("мая"));
        QCOMPARE(text.monthName(QStringLiteral("en"), 12), QStringLiteral("December"));
        // Only 1 to 12 are months and all else gives an empty string. With the smallest int, even
        // subtracting 1 to get a table index would overflow.
        for (int month : {0, 13, -1, std::numeric_limits<int>::min()}) {
            QCOMPARE(text.monthName(QStringLiteral("ru"), month), QString());
            QCOMPARE(text.monthNameGenitive(QStringLiteral("ru"), month), QString());
        }
        // Suffixes follow the last digit within 1 to 31 only, with "th" for 11 to 13. Outside that
        // range it is always "th", so 32 does not get "nd".
        const QList<QPair<int, QString>> suffixes{{1, "st"},  {21, "st"}, {31, "st"}, {2, "nd"},
                                                  {22, "nd"}, {3, "rd"},  {23, "rd"}, {11, "th"},
                                                  {12, "th"}, {13, "th"}, {0, "th"},  {-1, "th"},
                                                  {32, "th"}, {4, "th"}};
        for (const auto &row : suffixes)
            QCOMPARE(TextFunc::ordinalSuffix(row.first), row.second);
    }

    void timeInWords_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<bool>("secondSet");
        QTest::addColumn<QString>("expected");
        // The colon is optional. The hour keeps its two digits and the word after it agrees with
        // the number: 12 "часов", 01 "час", 22 "часа".
        QTest::newRow("digits") << "1230" << false << "12 часов 30 мин.";
        QTest::newRow("colon") << "12:30" << false << "12 часов 30 мин.";
        QTest::newRow("one o'clock") << "0100" << false << "01 час 00 мин.";
        // The second set puts the hour word into another case: "часа" in place of "час".
        QTest::newRow("second set") << "0100" << true << "01 часа 00 мин.";
        QTest::newRow("morning") << "0905" << false << "09 часов 05 мин.";
        QTest::newRow("22") << "22:10" << false << "22 часа 10 мин.";
        // Hours end at 23, so 24 gives an empty result just as empty input does.
        QTest::newRow("24") << "2400" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }

    void timeInWords()
    {
        QFETCH(QString, time);
        QFETCH(bool, secondSet);
        QFETCH(QString, expected);
        TextFunc text;
        QCOMPARE(text.timeInWords(QStringLiteral("ru"), time, secondSet), expected);
    }

    void periodInWords_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("years");
        QTest::addColumn<int>("months");
        QTest::addColumn<qint64>("days");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        // Kind 1 lists the parts that are not zero, and gives nothing if all are.
        QTest::newRow("all parts") << "ru" << 2 << 1 << qint64(5) << 1 << "2 года 1 месяц 5 дней";
        // Kind 4 ignores the days, so nine days alone give an empty result.
        QTest::newRow("kind 4 nothing") << "ru" << 0 << 0 << qint64(9) << 4 << "";
        QTest::newRow("kind 4 months") << "ru" << 0 << 3 << qint64(9) << 4 << "3 месяца";
        // Kinds 2 and 3 show a single part, years or days, and show it even when it is zero.
        QTest::newRow("kind 2 zero") << "ru" << 0 << 5 << qint64(5) << 2 << "0 лет";
        QTest::newRow("kind 3 zero") << "ru" << 1 << 1 << qint64(0) << 3 << "0 дней";
        // More days than a 32-bit int can hold, which is why the column is qint64.
        QTest::newRow("kind 3 many") << "ru" << 0 << 0 << qint64(3000000000) << 3 << "3000000000 дней";
        QTest::newRow("months above 5") << "ru" << 0 << 11 << qint64(21) << 1 << "11 месяцев 21 день";
        QTest::newRow("days only") << "en" << 0 << 0 << qint64(1) << 1 << "1 day";
        QTest::newRow("negative days") << "ru" << 0 << 0 << qint64(-2) << 3 << "-2 дня";
        QTest::newRow("nothing") << "ru" << 0 << 0 << qint64(0) << 1 << "";
    }

    void periodInWords()
    {
        QFETCH(QString, language);
        QFETCH(int, years);
        QFETCH(int, months);
        QFETCH(qint64, days);
        QFETCH(int, kind);
        QFETCH(QString, expected);
        TextFunc text;
        QCOMPARE(text.periodInWords(language, years, months, days, kind), expected);
    }

    void textFunctions()
    {
        TextFunc text;
        const QHash<QString, TextFunc::Spec> table = text.textFunctions();
        // The keys keep the opening bracket of the call, as in "MoneyW_ru(", so a name without it
        // finds nothing.
        QCOMPARE(table.size(), 96);
        const TextFunc::Spec moneyRu = table.value(QStringLiteral("MoneyW_ru("));
        QCOMPARE(moneyRu.mode, Mode::MoneyW);
        QVERIFY(moneyRu.capital);
        QCOMPARE(moneyRu.language, QStringLiteral("ru"));
        QVERIFY(table.value(QStringLiteral("Money(")).capital);
        // The flag is stored for each entry and cannot be read off the name: "Money(" has it,
        // "Money_ru(" does not.
        QVERIFY(!table.value(QStringLiteral("Money_ru(")).capital);
        QCOMPARE(table.value(QStringLiteral("Money_esl(")).mode, Mode::Money);
        QCOMPARE(table.value(QStringLiteral("Fill(")).mode, Mode::Fill);
        // An empty language stands for the current one, as in emptyLanguageIsCurrentOne.
        QVERIFY(table.value(QStringLiteral("Fill(")).language.isEmpty());
        QCOMPARE(table.value(QStringLiteral("coin_uzl(")).mode, Mode::Coin);
        QVERIFY(!table.contains(QStringLiteral("Fill_en(")));
        QVERIFY(!table.contains(QStringLiteral("numw(")));
        QVERIFY(!table.value(QStringLiteral("numW_en(")).capital);
        QCOMPARE(table.value(QStringLiteral("numW_en(")).mode, Mode::NumW);
        // Built once; later calls share it.
        QCOMPARE(text.textFunctions().size(), 96);
    }

    // The two entries differ in their capital flag, yet must give the same text: Money starts with
    // a digit, so there is no letter to raise.
    void moneyAndMoneyRuAgree()
    {
        TextFunc text;
        const auto table = text.textFunctions();
        const auto render = [&](const QString &name) {
            const TextFunc::Spec spec = table.value(name);
            // Entries without a language are rendered in Russian here, to make both sides
            // comparable.
            const QString language = spec.language.isEmpty() ? QStringLiteral("ru") : spec.language;
            return text.inWords(spec.mode, language, QStringLiteral("15.5"), spec.capital);
        };
        QCOMPARE(render(QStringLiteral("Money(")), render(QStringLiteral("Money_ru(")));
    }

    void zeroPadded_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pad") << "7" << 3 << "007";
        // The length of the whole text is compared with the width first. "12.5" has 4 characters,
        // so at width 5 the fraction is dropped and 12 is padded; at width 4 the text stays as it
        // is.
        QTest::newRow("fraction dropped") << "12.5" << 5 << "00012";
        QTest::newRow("locale point") << "12,5" << 5 << "00012";
        QTest::newRow("not shorter") << "12.5" << 4 << "12.5";
        QTest::newRow("longer") << "12345" << 3 << "12345";
        // A lone separator leaves no digits and gives an empty string, while unreadable text
        // counts as 0 and is padded.
        QTest::newRow("only point") << "." << 2 << "";
        QTest::newRow("unreadable") << "ab" << 4 << "0000";
    }

    void zeroPadded()
    {
        QFETCH(QString, number);
        QFETCH(int, width);
        QFETCH(QString, expected);
        QCOMPARE(TextFunc::zeroPadded(number, width), expected);
    }

    // Every word the Russian tables use has a translation of its own.
    void russianTablesAreComplete()
    {
        TextFunc text;
        // A word without a translation would come out as its Latin key, which the script test
        // catches. Blanks are let through because they belong to no single script.
        for (int n = 1; n <= 999; ++n) {
            const QString group = text.groupInWords(QStringLiteral("ru"), n, Unit::Thousand);
            for (const QChar c : group)
                QVERIFY2(c == QLatin1Char(' ') || c.script() == QChar::Script_Cyrillic, qPrintable(group));
            // The ordinals use forms of their own, so they need a second pass.
            const QString ordinal = text.groupInWords(QStringLiteral("ru"), n, Unit::None, true);
            for (const QChar c : ordinal)
                QVERIFY2(c == QLatin1Char(' ') || c.script() == QChar::Script_Cyrillic, qPrintable(ordinal));
        }
        for (int month = 1; month <= 12; ++month)
            QVERIFY(text.monthName(QStringLiteral("ru"), month).at(0).script() == QChar::Script_Cyrillic);
    }

    // Each object is used on one thread; objects on several threads share
    // the translator, whose first load of a language must be serialised.
    void objectsOnSeveralThreads()
    {
        QList<QThread *> threads;
        QStringList results;
        // Guards the result list only; each thread has its own TextFunc.
        QMutex mutex;
        for (int i = 0; i < 4; ++i) {
            // The function captures the list and the mutex by reference, so each thread must have
            // ended before this test returns.
            threads.append(QThread::create([&] {
                TextFunc text;
                const QString result =
                    text.inWords(Mode::MoneyW2, QStringLiteral("en"), QStringLiteral("21.01"), false);
                QMutexLocker lock(&mutex);
                results.append(result);
            }));
        }
        // Started in a loop of their own after all have been created, so that their work is more
        // likely to overlap.
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            // The time limit turns a deadlock into a failed test. QThread::create leaves ownership
            // with the caller, and a thread may be deleted only after it has finished.
            QVERIFY(thread->wait(10000));
            delete thread;
        }
        // Has to come before the next check, because first() must not be called on an empty list.
        QCOMPARE(results.size(), 4);
        QCOMPARE(results.count(results.first()), 4);
    }

private:
    // Created in initTestCase and deleted in cleanupTestCase, so it lives through all the tests.
    Translator *translator = nullptr;
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TextFuncTest)
#include "TextFuncTest.moc"
