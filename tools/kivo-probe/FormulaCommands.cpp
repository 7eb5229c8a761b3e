// Formula evaluation and the texts in words, from a shell.
#include "ToolCommands.h"

#include "TextFunc.h"
#include "Translator.h"
#include "usefulFunctions.h"

#include <QMap>

#include <algorithm>

namespace {

// The translator and the helper, as the program sets them up; the helper's
// date format comes from the system locale (LC_ALL).
struct Core {
    // Members are built in the order of their declaration, so translator exists before helper and
    // is destroyed after it. init runs in the body, when both are already there; keep that in mind
    // if the helper's constructor should ever need translated texts.
    explicit Core(const QString &language)
        : translator(language)
    {
        translator.init();
    }
    Translator translator;
    usefulFunctions helper;
};

// Read in both directions: inwords goes from name to mode, textfuncs from mode back to name
// through key(). Keep one name per mode, since key() returns just the first match. A mode missing
// here can still be given to inwords as its number.
const QMap<QString, TextFunc::Mode> &modeNames()
{
    static const QMap<QString, TextFunc::Mode> names{
        {QStringLiteral("NumW"), TextFunc::Mode::NumW},
        {QStringLiteral("MoneyW"), TextFunc::Mode::MoneyW},
        {QStringLiteral("MoneyW2"), TextFunc::Mode::MoneyW2},
        {QStringLiteral("Money"), TextFunc::Mode::Money},
        {QStringLiteral("Group"), TextFunc::Mode::Group},
        {QStringLiteral("NumW2"), TextFunc::Mode::NumW2},
        {QStringLiteral("Euro"), TextFunc::Mode::Euro},
        {QStringLiteral("EuroW"), TextFunc::Mode::EuroW},
        {QStringLiteral("EuroW2"), TextFunc::Mode::EuroW2},
        {QStringLiteral("Fill"), TextFunc::Mode::Fill},
        {QStringLiteral("NumW3"), TextFunc::Mode::NumW3},
        {QStringLiteral("Currency"), TextFunc::Mode::Currency},
        {QStringLiteral("Coin"), TextFunc::Mode::Coin},
    };
    return names;
}

// Turns the error flag of a helper call into an exit code. Callers print the returned text first,
// so the output line is there even when the flag is set.
int reportError(bool error, QTextStream &err)
{
    if (!error)
        return 0;
    err << "error flag set\n";
    return 1;
}

int evalCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.isEmpty() || args.size() > 2) {
        err << "usage: eval FORMULA [DECIMALS]\n";
        return 2;
    }
    // Without DECIMALS the formula is evaluated with 0 decimals; a given value must be a whole
    // number from 0 to 30, both ends allowed.
    int decimals = 0;
    if (args.size() == 2) {
        bool ok = false;
        decimals = args.at(1).toInt(&ok);
        if (!ok || decimals < 0 || decimals > 30) {
            err << "DECIMALS must be 0..30\n";
            return 2;
        }
    }
    Core core(QStringLiteral("en"));
    bool error = false;
    const QString value = core.helper.evaluate(args.at(0), decimals, &error);
    // Printed before any test, so a formula without a result leaves an empty line on out and the
    // reason on err.
    out << value << '\n';
    // The flag is looked at before the empty text. A formula that sets it is thus reported once,
    // as an error, and not a second time as having no value.
    if (error)
        return reportError(error, err);
    // The evaluator's empty text without its flag: the values allow no result
    // (an operand missing or unreadable, an unknown function, a division by 0).
    if (value.isEmpty()) {
        err << "no value: the formula gives no result\n";
        return 1;
    }
    return 0;
}

int inwordsCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QStringList rest = args;
    // removeAll returns how many entries it took out, so the option may stand anywhere and may be
    // repeated. "--capital NumW en 12" leaves NumW, en, 12, and only then are the positional
    // arguments counted.
    const bool capital = rest.removeAll(QStringLiteral("--capital")) > 0;
    if (rest.size() != 3) {
        err << "usage: inwords MODE LANG NUMBER [--capital]\n";
        return 2;
    }
    TextFunc::Mode mode;
    bool isCode = false;
    const int code = rest.at(0).toInt(&isCode);
    // A whole number is taken as the code of the mode; anything else must match a name of the
    // table exactly, capitals included. So "numw" is unknown and brings up the list of names.
    if (isCode) {
        mode = static_cast<TextFunc::Mode>(code);
    } else if (modeNames().contains(rest.at(0))) {
        mode = modeNames().value(rest.at(0));
    } else {
        err << "unknown mode " << rest.at(0) << "; modes: " << modeNames().keys().join(QLatin1Char(' '))
            << '\n';
        return 2;
    }
    Core core(rest.at(1));
    TextFunc words;
    out << words.inWords(mode, rest.at(1), rest.at(2), capital) << '\n';
    return 0;
}

int dateinwordsCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    // Works on a copy, as both options are taken out before the count. What remains must be LANG,
    // DATE and FORMAT in that order, wherever the options stood.
    QStringList rest = args;
    const bool inWords = rest.removeAll(QStringLiteral("--words")) > 0;
    const bool genitive = rest.removeAll(QStringLiteral("--genitive")) > 0;
    if (rest.size() != 3) {
        err << "usage: dateinwords LANG DATE FORMAT [--words] [--genitive]\n";
        return 2;
    }
    Core core(rest.at(0));
    TextFunc words;
    out << words.dateInWords(rest.at(0), rest.at(1), rest.at(2), inWords, genitive) << '\n';
    return 0;
}

int timeinwordsCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QStringList rest = args;
    // The same option handling as in inwords: present or not is all that counts, and the position
    // is free.
    const bool secondSet = rest.removeAll(QStringLiteral("--second")) > 0;
    if (rest.size() != 2) {
        err << "usage: timeinwords LANG TIME [--second]\n";
        return 2;
    }
    Core core(rest.at(0));
    TextFunc words;
    out << words.timeInWords(rest.at(0), rest.at(1), secondSet) << '\n';
    return 0;
}

int periodCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 4) {
        err << "usage: period LANG TEXT TYPE NEGTEXT\n";
        return 2;
    }
    // TYPE is parsed before the core is set up, so a bad number is turned down without loading
    // translations.
    bool ok = false;
    const int type = args.at(2).toInt(&ok);
    if (!ok) {
        err << "TYPE must be a number\n";
        return 2;
    }
    Core core(args.at(0));
    // periodText reports through this flag as well as through its text. The text is printed in
    // either case, and reportError then decides between exit codes 0 and 1.
    bool error = false;
    out << core.helper.periodText(args.at(0), args.at(1), type, args.at(3), &error) << '\n';
    return reportError(error, err);
}

int textfuncsCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (!args.isEmpty()) {
        err << "usage: textfuncs\n";
        return 2;
    }
    Core core(QStringLiteral("en"));
    TextFunc words;
    const QHash<QString, TextFunc::Spec> table = words.textFunctions();
    QStringList names = table.keys();
    // QHash gives its keys in no fixed order, and it may change from run to run. Sorting makes two
    // listings comparable line by line.
    std::sort(names.begin(), names.end());
    for (const QString &name : names) {
        const TextFunc::Spec spec = table.value(name);
        // The second argument of key() is the fallback: a mode without an entry in modeNames
        // prints as its number. Together with the "-" for no capital and for an empty language,
        // this keeps four columns in each line.
        out << name << ' ' << modeNames().key(spec.mode, QString::number(int(spec.mode))) << ' '
            << (spec.capital ? "capital" : "-") << ' '
            << (spec.language.isEmpty() ? QStringLiteral("-") : spec.language) << '\n';
    }
    out << names.size() << " functions\n";
    return 0;
}

} // namespace

KIVO_TOOL_COMMAND("eval", "FORMULA [DECIMALS]  value of a formula (exit 1: malformed or no value)", evalCommand);
KIVO_TOOL_COMMAND("inwords", "MODE LANG NUMBER [--capital]  number or money in words (MODE: name or code)",
                   inwordsCommand);
KIVO_TOOL_COMMAND("dateinwords", "LANG DATE FORMAT [--words] [--genitive]  a date in words",
                   dateinwordsCommand);
KIVO_TOOL_COMMAND("timeinwords", "LANG TIME [--second]  a time of day in words", timeinwordsCommand);
KIVO_TOOL_COMMAND("period",
                   "LANG TEXT TYPE NEGTEXT  length of a period \"DATE-DATE\" (exit 1: error flag set)",
                   periodCommand);
KIVO_TOOL_COMMAND("textfuncs", "  the text functions of document templates", textfuncsCommand);
