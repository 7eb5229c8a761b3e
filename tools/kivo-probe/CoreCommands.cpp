// Probe commands of the application core: translator, cipher, date format,
// thumbnails and template field names.
#include "ToolCommands.h"

#include "Translator.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QFile>
#include <QProcessEnvironment>

namespace {

// The arguments come as LANG TEXT, but Translator::tr takes the text first, hence the swapped
// indexes. init has to run before the first lookup.
int trCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 2) {
        err << "usage: tr LANG TEXT\n";
        return 2;
    }
    Translator translator(QStringLiteral("en"));
    translator.init();
    out << translator.tr(args.at(1), args.at(0)) << '\n';
    return 0;
}

int cipherCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QStringList rest = args;
    // Remains -1 when the option is absent and is handed to setFixedRandomByte in that case too; a
    // value from the command line is always within 0 to 255.
    int randomByte = -1;
    const int option = rest.indexOf(QStringLiteral("--random-byte"));
    if (option >= 0) {
        // Stays false when --random-byte is the last argument, so a missing number ends in the
        // same message as text that is no number.
        bool ok = false;
        if (option + 1 < rest.size())
            randomByte = rest.at(option + 1).toInt(&ok);
        if (!ok || randomByte < 0 || randomByte > 255) {
            err << "--random-byte takes a number from 0 to 255\n";
            return 2;
        }
        // The value goes first because removing the option would shift it. With "enc abc
        // --random-byte 7" the option is at 2: index 3 is removed, then 2, and "enc abc" is left
        // for the count below.
        rest.removeAt(option + 1);
        rest.removeAt(option);
    }
    if (rest.size() != 2 || (rest.at(0) != QLatin1String("enc") && rest.at(0) != QLatin1String("dec"))) {
        err << "usage: cipher enc|dec TEXT [--random-byte N]\n";
        return 2;
    }

    // The program's key is the default and the environment replaces it only when the variable is
    // not empty. A malformed variable ends the command instead of falling back, so a typing error
    // cannot yield output made with a different key than intended.
    quint64 key = usefulFunctions::programCipherKey();
    const QString keyText = QProcessEnvironment::systemEnvironment().value(QStringLiteral("KIVO_CIPHER_KEY"));
    if (!keyText.isEmpty() && !stringCipher::parseKey(keyText, &key)) {
        err << "KIVO_CIPHER_KEY must be 16 hex digits\n";
        return 2;
    }
    stringCipher cipher(key);
    cipher.setFixedRandomByte(randomByte);
    if (rest.at(0) == QLatin1String("enc"))
        out << cipher.encryptText(rest.at(1)) << '\n';
    else
        out << cipher.decryptText(rest.at(1)) << '\n';
    return 0;
}

int dateFormatCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (!args.isEmpty()) {
        err << "usage: dateformat\n";
        return 2;
    }
    usefulFunctions helper;
    out << helper.dateFormat << '\n';
    return 0;
}

int thumbCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    bool ok = false;
    // The conversion runs only with exactly three arguments. Otherwise ok stays false, and a wrong
    // count, a side that is no number and a side of 0 or less share one usage message.
    const int side = args.size() == 3 ? args.at(1).toInt(&ok) : 0;
    if (!ok || side <= 0) {
        err << "usage: thumb IN SIDE OUT\n";
        return 2;
    }
    usefulFunctions helper;
    const QByteArray bytes = helper.imageThumbnail(args.at(0), side);
    if (bytes.isEmpty()) {
        err << "no thumbnail for " << args.at(0) << '\n';
        return 1;
    }
    QFile file(args.at(2));
    // The write is tried only after a successful open, and its count is compared with the full
    // size, so a short write counts as a failure just like -1.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        err << "cannot write " << args.at(2) << ": " << file.errorString() << '\n';
        return 1;
    }
    out << bytes.size() << " bytes\n";
    return 0;
}

int templateFieldsCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (args.size() != 1) {
        err << "usage: tfields TEMPLATE\n";
        return 2;
    }
    usefulFunctions helper;
    const QStringList names = helper.templateFieldNames(args.at(0), true);
    // A template without field names prints nothing and still exits with 0.
    for (const QString &name : names)
        out << name << '\n';
    return 0;
}

} // namespace

KIVO_TOOL_COMMAND("tr", "LANG TEXT  translate TEXT into LANG", trCommand);
KIVO_TOOL_COMMAND("cipher", "enc|dec TEXT [--random-byte N]  string cipher (key: KIVO_CIPHER_KEY, 16 hex digits)",
                   cipherCommand);
KIVO_TOOL_COMMAND("dateformat", " the date format derived from the system locale", dateFormatCommand);
KIVO_TOOL_COMMAND("thumb", "IN SIDE OUT  write the square thumbnail of an image", thumbCommand);
KIVO_TOOL_COMMAND("tfields", "TEMPLATE  field names of a template text, one a line", templateFieldsCommand);
