/*
 * Writes numbers, sums, dates, times and periods as words in a chosen language. The writing
 * methods resolve the language code, fetch that language's word tables, which are filled through
 * the translator at first use and then kept, and join words picked by index. Numbers enter at
 * inWords(), which leaves billions, millions and thousands to bigGroups() and the last three
 * digits to groupInWords(). The pieces bring their own leading blanks, which the callers trim or
 * collapse at the end. textFunctions() ties function names to the modes of inWords().
 */
#include "TextFunc.h"

#include "Translator.h"

#include <QDate>
#include <QLocale>
#include <QTime>

namespace {

// Word lists are indexed by numbers that come from user data; a value outside
// a list gives no word instead of reading past it.
QString at(const QStringList &list, qint64 index)
{
    // The range is checked on the 64-bit value, before the cast to int could cut it down to a
    // valid index.
    return index >= 0 && index < list.size() ? list.at(int(index)) : QString();
}

QString translated(const QString &key, const QString &language)
{
    return Translator::translate(key, language);
}

// Six entries, so that the result of formIndex() (0 to 5) is the index. The stem "euro" asks for
// "euro0", "euro1", "euro234" three times and "euro5": 2, 3 and 4 share one form.
QStringList formList(const QString &stem, const QString &language)
{
    const QString w234 = translated(stem + QLatin1String("234"), language);
    return {translated(stem + QLatin1Char('0'), language),
            translated(stem + QLatin1Char('1'), language),
            w234,
            w234,
            w234,
            translated(stem + QLatin1Char('5'), language)};
}

// The empty entries in front shift the list so that a digit or number is its own index: with one
// of them "one" stands at 1, with two "twenty" stands at 2.
QStringList wordList(const QString &language, int emptyCount, const QStringList &keys)
{
    QStringList list;
    list.reserve(emptyCount + keys.size());
    for (int i = 0; i < emptyCount; ++i)
        list.append(QString());
    for (const QString &key : keys)
        list.append(translated(key, language));
    return list;
}

// The order is the meaning: the key at position i names the number i + 1. fillTables() relies on
// "one" and "two" being the first two. The list ends at nineteen because larger numbers are put
// together from tens and units.
const QStringList &cardinalKeys()
{
    static const QStringList keys{
        QStringLiteral("one"),      QStringLiteral("two"),       QStringLiteral("three"),
        QStringLiteral("four"),     QStringLiteral("five"),      QStringLiteral("six"),
        QStringLiteral("seven"),    QStringLiteral("eight"),     QStringLiteral("nine"),
        QStringLiteral("ten"),      QStringLiteral("eleven"),    QStringLiteral("twelve"),
        QStringLiteral("thirteen"), QStringLiteral("fourteen"),  QStringLiteral("fifteen"),
        QStringLiteral("sixteen"),  QStringLiteral("seventeen"), QStringLiteral("eighteen"),
        QStringLiteral("nineteen")};
    return keys;
}

// Runs to thirty-first so that dateInWords() finds a single word for each day of a month.
const QStringList &ordinalKeys()
{
    static const QStringList keys{
        QStringLiteral("first"),         QStringLiteral("second"),
        QStringLiteral("third"),         QStringLiteral("fourth"),
        QStringLiteral("fifth"),         QStringLiteral("sixth"),
        QStringLiteral("seventh"),       QStringLiteral("eighth"),
        QStringLiteral("ninth"),         QStringLiteral("tenth"),
        QStringLiteral("eleventh"),      QStringLiteral("twelfth"),
        QStringLiteral("thirteenth"),    QStringLiteral("fourteenth"),
        QStringLiteral("fifteenth"),     QStringLiteral("sixteenth"),
        QStringLiteral("seventeenth"),   QStringLiteral("eighteenth"),
        QStringLiteral("nineteenth"),    QStringLiteral("twentieth"),
        QStringLiteral("twenty-first"),  QStringLiteral("twenty-second"),
        QStringLiteral("twenty-third"),  QStringLiteral("twenty-fourth"),
        QStringLiteral("twenty-fifth"),  QStringLiteral("twenty-sixth"),
        QStringLiteral("twenty-seventh"), QStringLiteral("twenty-eighth"),
        QStringLiteral("twenty-ninth"),  QStringLiteral("thirtieth"),
        QStringLiteral("thirty-first")};
    return keys;
}

// January stands at 0, so readers of the month lists subtract 1 from the month number.
const QStringList &monthKeys()
{
    static const QStringList keys{
        QStringLiteral("January"), QStringLiteral("February"), QStringLiteral("March"),
        QStringLiteral("April"),   QStringLiteral("May"),      QStringLiteral("June"),
        QStringLiteral("July"),    QStringLiteral("August"),   QStringLiteral("September"),
        QStringLiteral("October"), QStringLiteral("November"), QStringLiteral("December")};
    return keys;
}

// Derives the keys of the genitive words: "first" with the suffix "G" becomes "firstG". The
// translator must know the keys in that spelling.
QStringList withSuffix(const QStringList &keys, const QString &suffix)
{
    QStringList out;
    out.reserve(keys.size());
    for (const QString &key : keys)
        out.append(key + suffix);
    return out;
}

// The form of a count ending in 0, 1, 2..4 or anything else, by its last two
// digits (11 to 19 take the "many" form).
int formIndex(quint64 count)
{
    // 112 leaves 12, which is below 20 and gives 5; 122 leaves 22, then 2, and gives 2; 120 leaves
    // 20, then 0, and gives 0.
    quint64 r = count % 100;
    if (r >= 20)
        r %= 10;
    return int(qMin<quint64>(r, 5));
}

QString firstUpper(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// Splits a number text at the default locale's decimal point when it holds
// one, else at "."; empty parts are dropped.
QStringList numberParts(const QString &text)
{
    // With a decimal comma both "12,50" and "12.50" give "12" and "50", since the point is tried
    // when the text holds no comma.
    const QString point = QLocale().decimalPoint();
    return text.split(text.contains(point) ? point : QStringLiteral("."), Qt::SkipEmptyParts);
}

const QString blank = QStringLiteral(" ");

} // namespace

TextFunc::TextFunc(QObject *parent)
    : QObject(parent)
{
    // Only the current language is prepared here; words() fills the others when they are first
    // asked for.
    fillTables(resolvedLanguage(QString()));
}

TextFunc::~TextFunc() = default;

// The current language is read at each call, so a switch takes effect with the next text. A code
// that is already resolved comes back unchanged, which lets the methods pass it on to each other.
// Without a translator the code stays empty.
QString TextFunc::resolvedLanguage(const QString &language)
{
    if (!language.isEmpty())
        return language;
    const Translator *translator = Translator::instance();
    return translator ? translator->currentLanguage : QString();
}

// Gathers all the words of one language in a local object and stores it under the code in one
// step. The count of empty entries given to wordList() must match the way each list is indexed in
// the methods below.
void TextFunc::fillTables(const QString &language)
{
    Words w;
    w.billionForms = formList(QStringLiteral("billion"), language);
    w.millionForms = formList(QStringLiteral("million"), language);
    w.thousandForms = formList(QStringLiteral("thousand"), language);
    w.seniorForms = formList(QStringLiteral("senior"), language);
    w.juniorForms = formList(QStringLiteral("junior"), language);
    w.euroForms = formList(QStringLiteral("euro"), language);
    w.centForms = formList(QStringLiteral("cent"), language);
    w.intForms = formList(QStringLiteral("int"), language);
    w.tenthForms = formList(QStringLiteral("ten"), language);
    w.hundredthForms = formList(QStringLiteral("hundred"), language);
    w.yearForms = formList(QStringLiteral("years"), language);
    w.monthForms = formList(QStringLiteral("months"), language);
    w.dayForms = formList(QStringLiteral("days"), language);
    w.hourForms = formList(QStringLiteral("hour"), language);
    w.hoursForms = formList(QStringLiteral("hours"), language);

    w.hundredWords = wordList(language, 1,
                              {QStringLiteral("one hundred"), QStringLiteral("two hundred"),
                               QStringLiteral("three hundred"), QStringLiteral("four hundred"),
                               QStringLiteral("five hundred"), QStringLiteral("six hundred"),
                               QStringLiteral("seven hundred"), QStringLiteral("eight hundred"),
                               QStringLiteral("nine hundred")});
    w.tenWords = wordList(language, 2,
                          {QStringLiteral("twenty"), QStringLiteral("thirty"), QStringLiteral("forty"),
                           QStringLiteral("fifty"), QStringLiteral("sixty"), QStringLiteral("seventy"),
                           QStringLiteral("eighty"), QStringLiteral("ninety")});
    // A copy: the shared list of keys stays as it is, and only the words for 1 and 2 get a
    // feminine key.
    QStringList feminineKeys = cardinalKeys();
    feminineKeys[0] = QStringLiteral("oneW");
    feminineKeys[1] = QStringLiteral("twoW");
    w.oneWordsFeminine = wordList(language, 1, feminineKeys);
    w.oneWords = wordList(language, 1, cardinalKeys());
    w.ordinalHundredsGenitive =
        wordList(language, 1,
                 {QStringLiteral("oneHundredG"), QStringLiteral("twoHundredG"),
                  QStringLiteral("threeHundredG"), QStringLiteral("fourHundredG"),
                  QStringLiteral("fiveHundredG"), QStringLiteral("sixHundredG"),
                  QStringLiteral("sevenHundredG"), QStringLiteral("eightHundredG"),
                  QStringLiteral("nineHundredG")});
    // Indexed by the tens digit, so "tenthG" at 1 keeps the places right, although remainders
    // below 20 are looked up in ordinalsGenitive.
    w.ordinalTensGenitive =
        wordList(language, 1,
                 {QStringLiteral("tenthG"), QStringLiteral("twentiethG"), QStringLiteral("thirtiethG"),
                  QStringLiteral("fortiethG"), QStringLiteral("fiftiethG"), QStringLiteral("sixtiethG"),
                  QStringLiteral("seventiethG"), QStringLiteral("eightiethG"),
                  QStringLiteral("ninetiethG")});
    w.ordinalsGenitive = wordList(language, 1, withSuffix(ordinalKeys(), QStringLiteral("G")));
    w.ordinals = wordList(language, 1, ordinalKeys());
    // No empty entry in front of the months: both month lists are read with the month number minus
    // 1.
    w.monthNames = wordList(language, 0, monthKeys());
    w.monthNamesGenitive = wordList(language, 0, withSuffix(monthKeys(), QStringLiteral("G")));
    w.zeroWord = translated(QStringLiteral("zero"), language);
    tables.insert(language, w);
}

// Callers keep the returned reference while they call other methods with the same language. Those
// calls find the entry in place and insert nothing, so the table does not change under the
// reference.
const TextFunc::Words &TextFunc::words(const QString &language)
{
    auto it = tables.constFind(language);
    if (it == tables.constEnd()) {
        fillTables(language);
        it = tables.constFind(language);
    }
    return it.value();
}

// The pointer leads into w and lasts no longer than w does. A unit without words of its own, such
// as Unit::None, gives null, which callers have to test.
const QStringList *TextFunc::forms(const Words &w, Unit unit) const
{
    switch (unit) {
    case Unit::Billion: return &w.billionForms;
    case Unit::Million: return &w.millionForms;
    case Unit::Thousand: return &w.thousandForms;
    case Unit::Senior: return &w.seniorForms;
    case Unit::Junior: return &w.juniorForms;
    case Unit::Euro: return &w.euroForms;
    case Unit::Cent: return &w.centForms;
    case Unit::Int: return &w.intForms;
    case Unit::Tenth: return &w.tenthForms;
    case Unit::Hundredth: return &w.hundredthForms;
    default: return nullptr;
    }
}

// Writes one group of up to three digits and, where the unit has words, the form that suits the
// number. The text starts with a blank so that groups can simply be appended, and a missing word
// can leave double blanks, which the callers collapse.
QString TextFunc::groupInWords(const QString &languageCode, int n, Unit unit, bool ordinalGenitive,
                               bool feminine)
{
    const QString language = resolvedLanguage(languageCode);
    const Words &w = words(language);
    const QStringList *unitForms = forms(w, unit);

    if (n < 0 || n > 999) {
        // Not a group of three digits: written in digits with the unit's
        // form, so that nothing is lost or read outside the word lists.
        QString text = blank + QString::number(n);
        if (unitForms)
            text += blank + at(*unitForms, pluralIndex(n, language));
        return text;
    }

    int h = 0;
    int r = n;
    if (n >= 100) {
        h = n / 100;
        r = n % 100;
    }
    // 342 becomes h = 3, t = 4, u = 2. With 215 the rest is 15, and t and u stay 0: numbers up to
    // 19 are one word, found with r itself.
    int t = 0;
    int u = 0;
    if (r >= 20) {
        t = r / 10;
        u = r % 10;
    }
    const QString hundreds = at(w.hundredWords, h);
    const bool english = language == QLatin1String("en");
    const bool spanish = language == QLatin1String("es2") || language == QLatin1String("es_la");

    QString text;
    // Other units keep silent about zero, so that 1000 does not end in a spoken zero after the
    // thousand. The unit's own form is still added below.
    if (n == 0) {
        if (unit == Unit::Junior || unit == Unit::Int || unit == Unit::Tenth || unit == Unit::Hundredth)
            text = blank + w.zeroWord;
    } else if (ordinalGenitive) {
        // From 20 upwards only the last word is an ordinal: 985 takes the plain words for 900 and
        // 80 and the genitive ordinal of 5, while 980 takes the genitive ordinal of the tens.
        if (r <= 19)
            text = blank + at(w.ordinalHundredsGenitive, h) + blank + at(w.ordinalsGenitive, r);
        else if (u == 0)
            text = blank + hundreds + blank + at(w.ordinalTensGenitive, t) + blank;
        else
            text = blank + hundreds + blank + at(w.tenWords, t) + blank + at(w.ordinalsGenitive, u);
    } else {
        // Thousands and junior units take the feminine words for 1 and 2 in any language but the
        // Spanish ones; other counts do so when the caller asks for it.
        const QStringList &units =
            !spanish && (unit == Unit::Thousand || unit == Unit::Junior || feminine) ? w.oneWordsFeminine
                                                                                    : w.oneWords;
        if (english) {
            const QString connective = translated(QStringLiteral("and"), language);
            if (r <= 19) {
                text = unit == Unit::Thousand
                           ? blank + hundreds + blank + at(units, r)
                           : blank + hundreds + blank + connective + blank + at(units, r);
            } else if (unit == Unit::Thousand) {
                text = blank + hundreds + blank + at(w.tenWords, t) + blank + at(units, u);
            } else {
                text = blank + hundreds + blank + at(w.tenWords, t) + blank;
                if (u != 0)
                    text += connective + blank + at(units, u);
            }
        } else if (spanish) {
            if (r <= 19) {
                // Exactly 100 has a word of its own in Spanish; 101 to 199 use the word from the
                // table.
                text = h == 1 && r == 0 ? QStringLiteral(" cien ")
                                        : blank + hundreds + blank + at(w.oneWords, r);
            } else if (h == 0 && t == 2) {
                // 21 to 29 are written as one word, so 23 is "veinti" joined directly to the word
                // for 3, with no blank between them.
                text = u == 0 ? QStringLiteral("  ") + at(w.tenWords, 2) + blank
                              : QStringLiteral(" veinti") + at(w.oneWords, u);
            } else {
                // Tens and units are linked by "y": 45 gives the word for 40, " y " and the word
                // for 5. Round tens go without it.
                text = u == 0 ? blank + hundreds + blank + at(w.tenWords, t) + blank
                              : blank + hundreds + blank + at(w.tenWords, t) + QStringLiteral(" y ")
                                    + at(w.oneWords, u);
            }
        } else if (r <= 19) {
            text = blank + hundreds + blank + at(units, r);
        } else {
            text = blank + hundreds + blank + at(w.tenWords, t) + blank + at(units, u);
        }
    }

    if (unitForms) {
        // The same choice as formIndex(), made from the digits at hand: 15 gives 5, 42 gives 2,
        // and 20 or 100 give 0.
        int i = r <= 19 ? qMin(r, 5) : qMin(u, 5);
        // Euro counts whose last two digits are 10 to 20 take the form at 0 instead of the one at
        // 5.
        if (unit == Unit::Euro && r >= 10 && r <= 20)
            i = 0;
        text += unit == Unit::Junior && english ? QStringLiteral(" de ") : blank;
        text += at(*unitForms, i);
    }
    return text;
}

// Picks the entry of a six-form list for a count. For "es2" only two entries are in use: 0 for
// exactly one and 5 for everything else.
int TextFunc::pluralIndex(qint64 count, const QString &language)
{
    if (language == QLatin1String("es2"))
        return count == 1 ? 0 : 5;
    // A negative count takes the form of its magnitude.
    const quint64 magnitude = count < 0 ? 0 - quint64(count) : quint64(count);
    // The sign is removed in unsigned arithmetic, which also works for the lowest qint64, whose
    // magnitude does not fit the signed type. -21 is treated as 21 and takes form 1.
    return formIndex(magnitude);
}

// Needed because groupInWords() leaves out the word zero for senior units, euros and cents. The
// four units tested here all have a list in forms(), so the pointer is not null.
QString TextFunc::zeroWithUnit(const QString &languageCode, Unit unit)
{
    const QString language = resolvedLanguage(languageCode);
    const Words &w = words(language);
    QString text = blank + w.zeroWord;
    if (unit == Unit::Senior || unit == Unit::Junior || unit == Unit::Euro || unit == Unit::Cent)
        text += blank + at(*forms(w, unit), 0);
    return text;
}

// The billions, millions and thousands of a whole number. Beyond 999 billion
// the count of billions is itself written as a number: there are no larger
// unit words.
QString TextFunc::bigGroups(const QString &language, quint64 value)
{
    QString text;
    // 1234567890 splits into 1 billion, 234 millions and 567 thousands. The last 890 is not
    // written here; the caller adds it with the unit of its choice.
    const quint64 billions = value / 1000000000ULL;
    // For 2500000000000 there are 2500 billions: the inner call writes the two thousand and the
    // next line adds 500 with the word for billions. A quint64 has at most about 18 billion
    // billions, so the inner call does not recurse again.
    if (billions >= 1000) {
        text += bigGroups(language, billions);
        text += groupInWords(language, int(billions % 1000), Unit::Billion);
    } else if (billions != 0) {
        text += groupInWords(language, int(billions), Unit::Billion);
    }
    // An empty group is skipped as a whole, because groupInWords() would still add the unit word
    // to a zero. 1000005 therefore names no thousands.
    const int millions = int(value % 1000000000ULL / 1000000);
    if (millions != 0)
        text += groupInWords(language, millions, Unit::Million);
    const int thousands = int(value % 1000000ULL / 1000);
    if (thousands != 0)
        text += groupInWords(language, thousands, Unit::Thousand);
    return text;
}

// Reads the number text once, then renders it as the mode demands. Text without any part gives an
// empty result. capital raises the first letter of the finished text.
QString TextFunc::inWords(Mode mode, const QString &languageCode, const QString &numberText,
                          bool capital)
{
    const QString language = resolvedLanguage(languageCode);
    const Words &w = words(language);

    const QStringList parts = numberParts(numberText);
    if (parts.isEmpty())
        return QString();

    bool read = false;
    // A whole part that is no number, or does not fit 64 bits, counts as 0 for the modes that
    // write words; Mode::Money then goes by the double instead.
    const qint64 whole = parts.at(0).toLongLong(&read, 10);
    const qint64 v = read ? whole : 0;
    const quint64 magnitude = v < 0 ? 0 - quint64(v) : quint64(v);

    QString fraction;
    qint64 junior = 0;
    QString twoDigits = QStringLiteral("00");
    // A second part counts as the fraction only when there are exactly two; with more, the
    // fraction stays empty and the coins stay "00".
    if (parts.size() == 2) {
        fraction = parts.at(1);
        bool juniorRead = false;
        junior = fraction.toLongLong(&juniorRead, 10);
        if (!juniorRead)
            junior = 0;
        // Coins always have two digits and are cut, not rounded: ".345" gives "34" and ".5" gives
        // "50".
        if (fraction.size() > 2)
            twoDigits = fraction.left(2);
        else if (fraction.size() == 1)
            twoDigits = fraction + QLatin1Char('0');
        else
            twoDigits = fraction;
    }
    bool twoDigitsRead = false;
    int twoDigitsValue = twoDigits.toInt(&twoDigitsRead, 10);
    // Keeps the value within the two digits that groupInWords() is meant to receive, even when the
    // fraction holds a sign or letters.
    if (!twoDigitsRead || twoDigitsValue < 0 || twoDigitsValue > 99)
        twoDigitsValue = 0;

    // "-0.50" is negative too, though its whole part reads as 0.
    const bool negative =
        v < 0 || (v == 0 && parts.at(0).trimmed().startsWith(QLatin1Char('-')) && junior > 0);
    // Only the modes that append to text keep this word; those that assign to it show the sign in
    // their own way or not at all.
    QString text = negative ? translated(QStringLiteral("minus"), language) : QString();

    // The three digits that bigGroups() leaves over: 1234567 gives 567.
    const int last = int(magnitude % 1000);
    switch (mode) {
    case Mode::Money: {
        // Whole amounts as integers where they read, so that large sums keep
        // their last digits; "-0.50" keeps its sign.
        QString amount = read && whole != 0 ? QLocale().toString(qlonglong(whole))
                                            : QLocale().toString(parts.at(0).toDouble(), 'f', 0);
        // The formatted amount may carry the sign already, so it is tested first and the sign is
        // not doubled.
        if (negative && !amount.startsWith(QLocale().negativeSign()))
            amount.prepend(QLocale().negativeSign());
        text = translated(QStringLiteral("%1 sen. %2 jun."), language).arg(amount, twoDigits);
        break;
    }
    case Mode::Euro:
        text = translated(QStringLiteral("%1 euro"), language).arg(numberText);
        break;
    case Mode::Group: {
        bool ok = false;
        // The plain form with a point is tried first, then the spelling of the default locale.
        double amount = numberText.toDouble(&ok);
        if (!ok)
            amount = QLocale().toDouble(numberText);
        // As many decimals as the input had: "1234.50" keeps both digits and "1234" gets none.
        text = QLocale().toString(amount, 'f', fraction.size());
        break;
    }
    case Mode::Currency:
        // The unit word alone, without the number: 21 takes form 1, 12 takes form 5.
        text = at(w.seniorForms, formIndex(magnitude));
        break;
    case Mode::Coin:
        text = at(w.juniorForms, formIndex(junior < 0 ? 0 - quint64(junior) : quint64(junior)));
        break;
    // The modes written in words share the large groups. The inner switch then adds the last three
    // digits and the unit, so a mode without a case there ends with the groups alone.
    default:
        text += bigGroups(language, magnitude);
        switch (mode) {
        case Mode::NumW:
            text += groupInWords(language, last, Unit::None);
            break;
        case Mode::NumW2:
            text += groupInWords(language, last, Unit::None, false, true);
            break;
        case Mode::MoneyW:
        case Mode::MoneyW2:
            // A sum of 0 needs the word zero. For 1000 the last group is 0 too, but groupInWords()
            // then adds just the unit form after the thousands.
            text += magnitude == 0 ? zeroWithUnit(language, Unit::Senior)
                                   : groupInWords(language, last, Unit::Senior);
            // MoneyW leaves the coins in digits, MoneyW2 writes them as words.
            if (mode == Mode::MoneyW) {
                text += blank + translated(QStringLiteral("%1 jun."), language).arg(twoDigits);
            } else if (twoDigits == QLatin1String("00")) {
                text += blank + w.zeroWord + blank + at(w.juniorForms, 0);
            } else {
                text += groupInWords(language, twoDigitsValue, Unit::Junior);
            }
            break;
        case Mode::EuroW:
        case Mode::EuroW2:
            text += magnitude == 0 ? zeroWithUnit(language, Unit::Euro)
                                   : groupInWords(language, last, Unit::Euro);
            if (mode == Mode::EuroW) {
                text += blank + twoDigits + blank
                        + at(w.centForms, twoDigits == QLatin1String("00") ? 0 : formIndex(twoDigitsValue));
            } else if (twoDigits == QLatin1String("00")) {
                // groupInWords() says no zero for cents, so this case is written out.
                text += blank + w.zeroWord + blank + at(w.centForms, 0);
            } else {
                text += groupInWords(language, twoDigitsValue, Unit::Cent);
            }
            break;
        case Mode::NumW3:
            text += groupInWords(language, last, Unit::Int, false, true);
            // The number of digits names the fraction: "12.5" is 5 tenths, "12.05" is 5
            // hundredths. Longer fractions are not written. With at most two digits the cast to
            // int loses nothing.
            if (fraction.size() == 1)
                text += groupInWords(language, int(junior), Unit::Tenth, false, true);
            else if (fraction.size() == 2)
                text += groupInWords(language, int(junior), Unit::Hundredth, false, true);
            break;
        default: // Fill, and codes without a rendering of their own
            break;
        }
        break;
    }

    // Trimming comes before the capital, since the text begins with the blank of its first piece
    // and firstUpper() changes only the character at 0.
    text = text.trimmed();
    text.replace(QStringLiteral("  "), blank);
    return capital ? firstUpper(text) : text;
}

// Reads the date by the given format and returns an empty text when it does not parse or is no
// real day. The month is in the genitive in all three renderings.
QString TextFunc::dateInWords(const QString &languageCode, const QString &dateText,
                              const QString &dateFormat, bool inWords, bool genitiveDay)
{
    const QString language = resolvedLanguage(languageCode);
    const Words &w = words(language);
    const QDate date = QDate::fromString(dateText, dateFormat);
    if (!date.isValid())
        return QString();
    const QString month = at(w.monthNamesGenitive, date.month() - 1);

    if (!inWords) {
        // The translated template gets month, day and year in this order and may place them as its
        // language needs. Passing them in one call keeps a value from being read as a placeholder.
        return translated(QStringLiteral("%1 %2, %3."), language)
            .arg(month, QString::number(date.day()), QString::number(date.year()));
    }
    // English keeps day and year in digits even when words are asked for: day 3 starts the text
    // with "3rd day of".
    if (language == QLatin1String("en")) {
        return QStringLiteral("%1%2 day of %3, %4")
            .arg(QString::number(date.day()), ordinalSuffix(date.day()), month,
                 QString::number(date.year()));
    }
    // The day opens the sentence, hence the capital. The day number is the index, as both lists
    // have an empty entry at 0.
    const QString day = firstUpper(at(genitiveDay ? w.ordinalsGenitive : w.ordinals, date.day()));
    // No blank is added before the year because yearInWords() starts with one.
    QString text = day + blank + month + yearInWords(language, date.year()) + blank
                   + translated(QStringLiteral("yearG"), language);
    text.replace(QStringLiteral("  "), blank);
    return text;
}

// Splits the year into a plain count of thousands and a genitive ordinal for the rest: 1985
// becomes 1 thousand and 985. Years below 1000 have the second piece only.
QString TextFunc::yearInWords(const QString &languageCode, int year)
{
    const QString language = resolvedLanguage(languageCode);
    // The split would leave 0 for the ordinal piece, and groupInWords() writes nothing for 0
    // without a unit, so this year has its own word.
    if (year == 2000)
        return blank + translated(QStringLiteral("twoThousandthG"), language);
    QString text;
    if (year / 1000 != 0)
        text += groupInWords(language, year / 1000, Unit::Thousand);
    text += groupInWords(language, year % 1000, Unit::None, true);
    return text;
}

QString TextFunc::monthName(const QString &languageCode, int month)
{
    // Months outside 1 to 12 give an empty text. Widening before the subtraction keeps the lowest
    // int from overflowing.
    return at(words(resolvedLanguage(languageCode)).monthNames, qint64(month) - 1);
}

QString TextFunc::monthNameGenitive(const QString &languageCode, int month)
{
    return at(words(resolvedLanguage(languageCode)).monthNamesGenitive, qint64(month) - 1);
}

// Meant for days of a month: 11, 12 and 13 fall through to "th" like the other days, and the list
// of exceptions ends at 31.
QString TextFunc::ordinalSuffix(int day)
{
    switch (day) {
    case 1:
    case 21:
    case 31:
        return QStringLiteral("st");
    case 2:
    case 22:
        return QStringLiteral("nd");
    case 3:
    case 23:
        return QStringLiteral("rd");
    default:
        return QStringLiteral("th");
    }
}

// Takes "0930" as well as "09:30"; anything else gives an empty text. Hours and minutes stay in
// two digits and only the unit words are chosen, the hour word from one of two sets.
QString TextFunc::timeInWords(const QString &languageCode, const QString &timeText, bool secondSet)
{
    const QString language = resolvedLanguage(languageCode);
    const Words &w = words(language);
    QTime time = QTime::fromString(timeText, QStringLiteral("HHmm"));
    if (!time.isValid())
        time = QTime::fromString(timeText, QStringLiteral("HH:mm"));
    if (!time.isValid())
        return QString();
    // Hour 21 takes form 1, 22 takes form 2 and 11 takes form 5, except in "es2", where 1 alone
    // differs from the rest.
    const int i = pluralIndex(time.hour(), language);
    QString text = QStringLiteral("%1 %2 %3 %4")
                       .arg(time.toString(QStringLiteral("HH")),
                            at(secondSet ? w.hoursForms : w.hourForms, i),
                            time.toString(QStringLiteral("mm")),
                            translated(QStringLiteral("min."), language));
    text.replace(QStringLiteral("  "), blank);
    return text;
}

// kind selects the parts: 3 gives days only, 2 years only, 4 years and months, and other values
// all three. The single-part kinds write a zero too, while the combined ones skip parts that are
// not above zero and can therefore end up empty.
QString TextFunc::periodInWords(const QString &languageCode, int years, int months, qint64 days,
                                int kind)
{
    const QString language = resolvedLanguage(languageCode);
    const Words &w = words(language);
    const auto part = [](qint64 count, const QString &word) {
        return QString::number(count) + blank + word;
    };
    const QString dayPart = part(days, at(w.dayForms, pluralIndex(days, language)));
    if (kind == 3)
        return dayPart;
    const QString yearPart = part(years, at(w.yearForms, pluralIndex(years, language)));
    if (kind == 2)
        return yearPart;

    QString text;
    if (years > 0)
        text = yearPart;
    if (months > 0) {
        // The blank goes between parts only, so the text does not start with one when there are no
        // years.
        if (!text.isEmpty())
            text += blank;
        // Suits the months left over beside whole years: 1 to 4 are their own index, and 5 to 11
        // share the form at 5.
        text += part(months, at(w.monthForms, qMin(months, 5)));
    }
    if (kind != 4 && days > 0) {
        if (!text.isEmpty())
            text += blank;
        text += dayPart;
    }
    return text;
}

// Builds the table of function names at the first call and returns the stored one afterwards, so
// the set of languages is fixed from then on. The names include the opening bracket, which keeps
// "NumW(" from matching the start of "NumW2(".
QHash<QString, TextFunc::Spec> TextFunc::textFunctions()
{
    if (!functionTable.isEmpty())
        return functionTable;

    struct Entry {
        const char *name;
        Mode mode;
        bool capital;
    };
    // A capital initial in the name asks for a capital in the result; "Group(" and "Fill(" are the
    // exceptions.
    static const Entry plain[] = {
        {"NumW(", Mode::NumW, true},       {"numW(", Mode::NumW, false},
        {"NumW2(", Mode::NumW2, true},     {"numW2(", Mode::NumW2, false},
        {"NumW3(", Mode::NumW3, true},     {"numW3(", Mode::NumW3, false},
        {"Group(", Mode::Group, false},    {"Money(", Mode::Money, true},
        {"MoneyW(", Mode::MoneyW, true},   {"moneyW(", Mode::MoneyW, false},
        {"MoneyW2(", Mode::MoneyW2, true}, {"moneyW2(", Mode::MoneyW2, false},
        {"Euro(", Mode::Euro, true},       {"EuroW(", Mode::EuroW, true},
        {"euroW(", Mode::EuroW, false},    {"EuroW2(", Mode::EuroW2, true},
        {"euroW2(", Mode::EuroW2, false},  {"Fill(", Mode::Fill, false},
        {"currency(", Mode::Currency, false}, {"coin(", Mode::Coin, false},
    };
    // The same functions with a language suffix; "Money_xx(" is not
    // capitalised, and "Fill(" has no suffixed form.
    static const Entry suffixed[] = {
        {"NumW_%1(", Mode::NumW, true},       {"numW_%1(", Mode::NumW, false},
        {"NumW2_%1(", Mode::NumW2, true},     {"numW2_%1(", Mode::NumW2, false},
        {"NumW3_%1(", Mode::NumW3, true},     {"numW3_%1(", Mode::NumW3, false},
        {"Group_%1(", Mode::Group, false},    {"Money_%1(", Mode::Money, false},
        {"MoneyW_%1(", Mode::MoneyW, true},   {"moneyW_%1(", Mode::MoneyW, false},
        {"MoneyW2_%1(", Mode::MoneyW2, true}, {"moneyW2_%1(", Mode::MoneyW2, false},
        {"Euro_%1(", Mode::Euro, true},       {"EuroW_%1(", Mode::EuroW, true},
        {"euroW_%1(", Mode::EuroW, false},    {"EuroW2_%1(", Mode::EuroW2, true},
        {"euroW2_%1(", Mode::EuroW2, false},  {"currency_%1(", Mode::Currency, false},
        {"coin_%1(", Mode::Coin, false},
    };

    // The language stays empty here, which inWords() takes as the current language.
    for (const Entry &entry : plain)
        functionTable.insert(QString::fromLatin1(entry.name), Spec{entry.mode, entry.capital, QString()});
    const Translator *translator = Translator::instance();
    const QStringList codes = translator ? translator->languages() : QStringList();
    for (const QString &code : codes) {
        for (const Entry &entry : suffixed) {
            // The name keeps the code as the translator spells it, while the entry holds it in
            // lower case: a code "EN" gives "NumW_EN(" with the language "en".
            functionTable.insert(QString::fromLatin1(entry.name).arg(code),
                                 Spec{entry.mode, entry.capital, code.toLower()});
        }
    }
    return functionTable;
}

// Text that already fills the width comes back as it is, fraction included. Shorter text loses its
// fraction and is padded: "7.5" with width 5 gives "00007". A whole part that does not read
// becomes all zeros, and empty text stays empty.
QString TextFunc::zeroPadded(const QString &numberText, int width)
{
    if (numberText.size() >= width)
        return numberText;
    const QStringList parts = numberParts(numberText);
    if (parts.isEmpty())
        return QString();
    bool read = false;
    const qlonglong whole = parts.at(0).toLongLong(&read, 10);
    return QString::number(read ? whole : 0).rightJustified(width, QLatin1Char('0'));
}
