/*
 * Small free functions that turn codes into display texts, take condition lists apart and wrap
 * Base64, language names, file filters and process settings. None keeps state between calls;
 * preferQtEventDispatcher() alone changes something outside, the process environment.
 * splitConditionList() depends on leadingOperator(), which depends on the order in
 * compareOperators().
 */
#include "Util.h"

#include "Translator.h"

#include <QThread>

#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace Util {

// The English texts are lookup keys for the translator; an unknown code gives a null string and
// skips the lookup.
QString actionName(int code)
{
    const char *text = nullptr;
    switch (code) {
    case Enums::LogTimeout: text = "Operation timeout"; break;
    case Enums::LogEnter: text = "Enter"; break;
    case Enums::LogCreate: text = "CreateN"; break;
    case Enums::LogEdit: text = "EditN"; break;
    case Enums::LogDelete: text = "DeleteN"; break;
    case Enums::LogDocument: text = "Document"; break;
    case Enums::LogExit: text = "Exit"; break;
    case Enums::LogRemoved: text = "Removed"; break;
    case Enums::LogError: text = "Error"; break;
    default: return QString();
    }
    return Translator::translate(QString::fromLatin1(text));
}

// Compares the whole string, so the order of the tests is free here, and an operator with a blank
// around it is OpInvalid.
int compareOpCode(const QString &op)
{
    if (op == QLatin1String(">")) return Enums::OpGreater;
    if (op == QLatin1String(">=")) return Enums::OpGreaterEqual;
    if (op == QLatin1String("<")) return Enums::OpLess;
    if (op == QLatin1String("<=")) return Enums::OpLessEqual;
    if (op == QLatin1String("=")) return Enums::OpEqual;
    if (op == QLatin1String("!=") || op == QLatin1String("<>")) return Enums::OpNotEqual;
    if (op == QLatin1String("*=")) return Enums::OpContains;
    return Enums::OpInvalid;
}

QStringList compareOperators()
{
    // Longer operators first, so that ">=" is not read as ">".
    return {QStringLiteral(">="), QStringLiteral("<="), QStringLiteral(">"),
            QStringLiteral("<"), QStringLiteral("="), QStringLiteral("!=")};
}

// Empty when no operator starts exactly at from, which includes a position at or past the end of
// the text.
QString leadingOperator(const QString &text, int from)
{
    const QStringList operators = compareOperators();
    for (const QString &op : operators) {
        if (text.midRef(from).startsWith(op))
            return op;
    }
    return QString();
}

// Splits at commas outside double quotes: [a]>1,[b]="x,y" gives [a]>1 and [b]="x,y". Text before
// an opening bracket is dropped. A missing bracket ends the scan and keeps the conditions found so
// far.
QStringList splitConditionList(const QString &text)
{
    QStringList conditions;
    int pos = 0;
    while (pos < text.size()) {
        const int open = text.indexOf(QLatin1Char('['), pos);
        if (open < 0)
            break;
        const int close = text.indexOf(QLatin1Char(']'), open);
        if (close < 0)
            break;
        // A bracket pair without an operator directly behind it voids the whole list, including
        // conditions already collected. Passing this test also means close + 2 is at most the text
        // size.
        if (leadingOperator(text, close + 1).isEmpty())
            return QStringList();
        // The operator's first character is never the separator.
        int end = close + 2;
        bool quoted = false;
        for (; end < text.size(); ++end) {
            const QChar c = text.at(end);
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (c == QLatin1Char(',') && !quoted)
                break;
        }
        conditions.append(text.mid(open, end - open).trimmed());
        pos = end + 1;
    }
    // Compares the trimmed texts exactly and keeps the first of equal ones, so the order of the
    // rest stands.
    conditions.removeDuplicates();
    return conditions;
}

QString conditionTypeText(int code)
{
    switch (code) {
    case 1: return Translator::translate(QStringLiteral("allN"));
    case 2: return QStringLiteral("<");
    case 3: return QStringLiteral("<=");
    case 4: return QStringLiteral(">");
    case 5: return QStringLiteral(">=");
    default: return QStringLiteral("?");
    }
}

QString mailEncodingName(int code)
{
    switch (code) {
    case Enums::Enc7Bit: return QStringLiteral("7Bit");
    case Enums::Enc8Bit: return QStringLiteral("8Bit");
    case Enums::EncBase64: return QStringLiteral("Base64");
    case Enums::EncQuotedPrintable: return QStringLiteral("QuotedPrintable");
    default: return Translator::translate(QStringLiteral("No"));
    }
}

QString osTag(int os)
{
    switch (os) {
    case Enums::OsLinux: return QStringLiteral("[L]");
    case Enums::OsAndroid: return QStringLiteral("[A]");
    case Enums::OsMac: return QStringLiteral("[M]");
    default: return QStringLiteral("[W]");
    }
}

// English is set by hand because Qt's native name for its default English locale is "American
// English".
QString languageName(QLocale::Language language)
{
    QString name = language == QLocale::English
        ? QStringLiteral("english")
        : QLocale(language, QLocale::AnyCountry).nativeLanguageName();
    // at(0) needs a non-empty string, and Qt may have no native name for a language.
    if (!name.isEmpty())
        name[0] = name.at(0).toUpper();
    return name;
}

QString interfaceLanguageName(const QString &code)
{
    return languageName(code == QLatin1String("ru") ? QLocale::Russian : QLocale::English);
}

QString toBase64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString fromBase64(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromBase64(text.toUtf8()));
}

// Tests only length and alphabet, so a plain word such as "test" passes as well. Line breaks and
// the URL variant's '-' and '_' are rejected.
bool isBase64(const QString &text)
{
    if (text.size() <= 3 || text.size() % 4 != 0)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '+' || u == '/' || u == '=';
        if (!ok)
            return false;
    }
    return true;
}

QStringList imageFilters()
{
    return {QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")};
}

QStringList templateFilters()
{
    return {QStringLiteral("*.dot"), QStringLiteral("*.dotx"), QStringLiteral("*.dotm"),
            QStringLiteral("*.xlt"), QStringLiteral("*.xltx"), QStringLiteral("*.xltm"),
            QStringLiteral("*.ott"), QStringLiteral("*.ots"), QStringLiteral("*.oft")};
}

QString iniFileName()
{
    return QStringLiteral("Kivo6_1.ini");
}

// The explicit size keeps zero bytes inside the payload from ending the text early.
QString payloadText(const QByteArray &payload)
{
    return QString::fromUtf8(payload.constData(), payload.size());
}

QString programTitle()
{
    return QStringLiteral("Kivo manager %1").arg(QStringLiteral("6.1.3"));
}

// Must run before the application object is created, since Qt reads the variable when it picks its
// event dispatcher. A value that is already set stays.
void preferQtEventDispatcher()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
}

int usableCores()
{
    int cores = QThread::idealThreadCount();
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can allow fewer cores than the machine has: 16 cores with 4 allowed gives
    // 4. If the call fails, Qt's count stands.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = qMin(cores, CPU_COUNT(&set));
#endif
    // idealThreadCount() may fail to detect the cores, so callers get at least 1.
    return qMax(1, cores);
}

} // namespace Util
