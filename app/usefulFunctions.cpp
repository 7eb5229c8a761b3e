/*
 * Shared helpers for the program: widget styling, reading of bracketed templates, picture scaling,
 * system queries, and a calculator for formulas and date spans. The constructor registers the
 * object as the process-wide instance and derives the date format that the calculator and the
 * period text later use to tell dates from numbers. Template scanning starts from one list of
 * bracketed names, which is then reduced to field names or to calls. A formula is solved from its
 * innermost parentheses outwards, each group being replaced by its value until one flat expression
 * is left.
 */
#include "usefulFunctions.h"

#include "FirewallRule.h"
#include "Trash.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutexLocker>
#include <QPixmap>
#include <QShortcut>
#include <QStorageInfo>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace {
// Unmarking searches the sheet for exactly this text, so both directions must use the same
// constant. The leading blank parts it from a sheet already there.
const QString invalidRule = QStringLiteral(" QWidget { background: rgb(255, 170, 170);}");
const QString highlightRule = QStringLiteral(" QWidget { background: rgb(255, 248, 153);}");

// Names of bracketed calls that stand for pictures, not for field values.
bool isImageCall(const QString &name)
{
    return name.startsWith(QLatin1String("Image(")) || name.startsWith(QLatin1String("Barcode("))
        || name.startsWith(QLatin1String("Code128(")) || name.startsWith(QLatin1String("Code25("));
}

// Position of the first "=", ">" or "<"; -1 without any.
int firstComparison(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('=') || c == QLatin1Char('>') || c == QLatin1Char('<'))
            return i;
    }
    return -1;
}

// Text strictly between two positions; empty when they are out of order.
QString between(const QString &text, int open, int close)
{
    if (open < 0 || close < 0 || close <= open)
        return QString();
    return text.mid(open + 1, close - open - 1);
}
} // namespace

usefulFunctions::usefulFunctions(QObject *parent) : QObject(parent), iconSize(-1, -1)
{
    setInstance(this);
    // The date format must be set before the line below, which builds the date and time format
    // from it.
    dateFormat = deriveDateFormat(QLocale().dateFormat(QLocale::ShortFormat));
    dateTimeFormat = dateFormat + QStringLiteral(" hh:mm:ss");
    cipher.setKey(programCipherKey());
}

usefulFunctions::~usefulFunctions() = default;

// Reduces the locale's short format to a numeric one with a four-digit year: "M/d/yy" becomes
// "M/d/yyyy". Separators and the order of the parts stay as the locale has them.
QString usefulFunctions::deriveDateFormat(const QString &shortFormat)
{
    QString format = shortFormat;
    // The longer names go first; removing "ddd" from "dddd" would leave a stray "d" that passes
    // for the day. The same holds for the months.
    format.remove(QStringLiteral("dddd"));
    format.remove(QStringLiteral("ddd"));
    format.remove(QStringLiteral("MMMM"));
    format.remove(QStringLiteral("MMM"));
    format = format.trimmed();
    if (!format.contains(QLatin1String("yyyy"), Qt::CaseInsensitive))
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    // Some locales (the C locale among them) lose the month above; dates
    // written without it could never be read back.
    if (!format.contains(QLatin1Char('d')) || !format.contains(QLatin1Char('M'))
        || !format.contains(QLatin1String("yyyy")))
        format = QStringLiteral("dd.MM.yyyy");
    return format;
}

quint64 usefulFunctions::programCipherKey()
{
    // Two halves, joined at run time.
    const quint32 high = 0x5A3C91E7u;
    const quint32 low = 0x0B6D24F8u;
    return (quint64(high) << 32) | low;
}

void usefulFunctions::addShortcut(QAbstractButton *button, const QKeySequence &keys)
{
    if (!button)
        return;
    // The button owns the shortcut, so both disappear together. The keys work anywhere in the
    // button's window, and animateClick shows the press as a mouse click would.
    auto *shortcut = new QShortcut(keys, button);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] { button->animateClick(100); });
}

int usefulFunctions::dateColumnWidth(const QString &fontFamily, int pointSize, bool addRowHeight) const
{
    const QFontMetrics metrics(QFont(fontFamily, pointSize));
    // Measures a sample date with four dashes as spare room, plus the density on both sides. With
    // a row height of 20 the optional part adds 30 pixels.
    int width = metrics.horizontalAdvance(QStringLiteral("09.09.2009----")) + 2 * density;
    if (addRowHeight)
        width += int(1.5 * rowHeight);
    return width;
}

// Equal widths need two passes, since the widest button is known only after every one has its
// style and icon. Null entries are skipped in both.
void usefulFunctions::setupToolButtons(const QList<QToolButton *> &buttons, bool equalWidths) const
{
    int widest = 0;
    for (QToolButton *button : buttons) {
        if (!button)
            continue;
        button->setToolButtonStyle(Qt::ToolButtonStyle(toolButtonStyle));
        button->setIconSize(iconSize);
        // Icons set at run time may be smaller than the chosen size; redraw
        // them from their source at the full height.
        if (button->icon().actualSize(iconSize, QIcon::Normal, QIcon::Off).height() < iconSize.height()) {
            // A button without this property, or with a source that cannot be loaded, keeps its
            // present icon.
            const QString source = button->property("iconSource").toString();
            if (!source.isEmpty()) {
                const QPixmap picture(source);
                if (!picture.isNull())
                    button->setIcon(QIcon(picture.scaledToHeight(iconSize.height(), Qt::SmoothTransformation)));
            }
        }
        if (equalWidths) {
            // The width is read after adjustSize, so it reflects the style and icon just set and
            // not an earlier layout.
            button->adjustSize();
            widest = std::max(widest, button->width());
        }
    }
    if (equalWidths) {
        for (QToolButton *button : buttons) {
            if (button)
                button->setMinimumWidth(widest);
        }
    }
}

// Adds the colour rule to the widget's own sheet and later takes out just that rule, leaving other
// styles alone. Marking twice appends it twice, but remove drops every occurrence, so one
// unmarking is enough.
void usefulFunctions::markInvalid(QWidget *widget, bool invalid)
{
    if (!widget)
        return;
    QString sheet = widget->styleSheet();
    if (invalid)
        sheet += invalidRule;
    else
        sheet.remove(invalidRule, Qt::CaseSensitive);
    widget->setStyleSheet(sheet);
}

// Unlike markInvalid this replaces the whole sheet: switching either way also drops an invalid
// mark and any other style set on the widget.
void usefulFunctions::markHighlighted(QWidget *widget, bool on)
{
    if (!widget)
        return;
    widget->setStyleSheet(on ? highlightRule : QString());
}

// Collects the text between each "[" and the next "]", in order of first appearance without
// repeats: "[A] x [B] [A]" gives A and B. An opening bracket without a closing one ends the scan,
// and nesting is not tracked, so "[a[b]" gives "a[b".
QStringList usefulFunctions::bracketedNames(const QString &templateText)
{
    QStringList names;
    int from = 0;
    while (true) {
        const int open = templateText.indexOf(QLatin1Char('['), from);
        if (open < 0)
            break;
        const int close = templateText.indexOf(QLatin1Char(']'), open);
        if (close < 0)
            break;
        const QString name = templateText.mid(open + 1, close - open - 1);
        if (!names.contains(name))
            names.append(name);
        from = close + 1;
    }
    return names;
}

// Reduces each bracketed name to the field it reads. A name without "(" is a field itself; picture
// calls and calls without ")" are passed over. The branches of a condition are added only on
// request, as they may be plain text.
QStringList usefulFunctions::templateFieldNames(const QString &templateText, bool withBranches) const
{
    QStringList result;
    auto add = [&result](const QString &name) {
        if (!result.contains(name))
            result.append(name);
    };

    for (const QString &name : bracketedNames(templateText)) {
        const int open = name.indexOf(QLatin1Char('('));
        if (open < 0) {
            add(name);
            continue;
        }
        if (isImageCall(name) || !name.contains(QLatin1Char(')')))
            continue;

        if (name.startsWith(QLatin1String("String("))) {
            // For "String(A=1?B:C)" this yields A, and with branches also B and C. Without a
            // comparison sign there is no telling where the field ends, so the call adds nothing.
            const int op = firstComparison(name);
            if (op < 0)
                continue;
            add(between(name, open, op));
            if (withBranches && name.contains(QLatin1Char('?')) && name.contains(QLatin1Char(':'))) {
                const int question = name.indexOf(QLatin1Char('?'));
                const int colon = name.indexOf(QLatin1Char(':'));
                add(between(name, question, colon));
                add(between(name, colon, name.lastIndexOf(QLatin1Char(')'))));
            }
        } else if (name.startsWith(QLatin1String("Fill("))
                   || name.startsWith(QLatin1String("Week("), Qt::CaseInsensitive)) {
            // The last comma parts the field from the final argument, so a field name may contain
            // commas itself: "Fill(A,B,5)" gives "A,B".
            const int comma = name.lastIndexOf(QLatin1Char(','));
            if (comma >= 0)
                add(between(name, open, comma));
        } else if (name.startsWith(QLatin1String("Split("))) {
            // Here the first comma followed by a quote counts, because the quoted separator may be
            // a comma: in "Split(A,\",\")" a search from the end would cut inside the quotes.
            const int comma = name.indexOf(QLatin1String(",\""));
            if (comma >= 0)
                add(between(name, open, comma));
        } else {
            // Any other call takes everything up to its last ")", so parentheses inside the field
            // name survive.
            add(between(name, open, name.lastIndexOf(QLatin1Char(')'))));
        }
    }
    return result;
}

// The counterpart of templateFieldNames: it keeps the whole text of each call, arguments included,
// and leaves out plain fields and picture calls.
QStringList usefulFunctions::templateCommands(const QString &templateText) const
{
    QStringList result;
    for (const QString &name : bracketedNames(templateText)) {
        if (name.contains(QLatin1Char('(')) && !isImageCall(name) && name.contains(QLatin1Char(')'))
            && !result.contains(name))
            result.append(name);
    }
    return result;
}

bool usefulFunctions::saveScaledImage(const QString &source, const QString &destination, int maxSide,
                                      const QByteArray &format)
{
    QImage image;
    if (!image.load(source))
        return false;
    // Only a picture beyond the limit on either side is encoded anew, keeping its proportions:
    // 4000x3000 with a limit of 1000 becomes 1000x750. An empty format lets the destination's
    // suffix decide.
    if (image.width() > maxSide || image.height() > maxSide) {
        const QImage scaled = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::FastTransformation);
        return scaled.save(destination, format.isEmpty() ? nullptr : format.constData(), 100);
    }
    // A picture within the limit is copied byte for byte, so the format argument has no effect
    // here. QFile::copy does not overwrite, so an existing destination makes this fail.
    return QFile::copy(source, destination);
}

QByteArray usefulFunctions::imageThumbnail(const QString &imagePath, int side)
{
    if (!QFileInfo::exists(imagePath))
        return QByteArray();
    QImage image;
    if (!image.load(imagePath))
        return QByteArray();
    // The file's suffix picks the output format, in lower case because the list it is checked
    // against is lower case too.
    return imageThumbnail(image, QFileInfo(imagePath).suffix().toLower(), side);
}

QByteArray usefulFunctions::imageThumbnail(QImage image, const QString &suffix, int side)
{
    const int w = image.width();
    const int h = image.height();
    // A picture too large on either side is first cut to its central square, so the scaling below
    // cannot distort it. For 400x200 the cut starts at x = 200 - 100 = 100 and takes 200x200.
    // Pictures within the limit keep their shape and size.
    if (w > side || h > side) {
        if (w > h)
            image = image.copy(w / 2 - h / 2, 0, h, h);
        else if (h > w)
            image = image.copy(0, h / 2 - w / 2, w, w);
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    // A format that can be read need not be writable; such a suffix gives an empty result.
    if (suffix.isEmpty() || !imageFormats().contains(suffix))
        return QByteArray();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, suffix.toLatin1());
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

QStringList usefulFunctions::imageFormats()
{
    // The lock covers both the one-time filling and the copy that is returned, so threads calling
    // at the same time never see a half-filled list.
    QMutexLocker lock(&imageFormatsMutex);
    if (!imageFormatsFilled) {
        const QList<QByteArray> formats = QImageWriter::supportedImageFormats();
        for (const QByteArray &format : formats)
            writableImageFormats.append(QString::fromLatin1(format).toLower());
        imageFormatsFilled = true;
    }
    return writableImageFormats;
}

void usefulFunctions::addFirewallRule()
{
    // Exit codes are ignored: without rights or netsh the firewall stays as it was.
    FirewallRule::allowProgram(QCoreApplication::applicationFilePath());
}

QHash<QString, qint64> usefulFunctions::volumesFreeSpace() const
{
    QHash<QString, qint64> result;
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        // Mounts without a device or without a size are left out, as a free-space figure means
        // nothing for them.
        if (volume.device().isEmpty() || volume.bytesTotal() <= 0)
            continue;
        result.insert(volume.rootPath(), volume.bytesAvailable());
    }
    return result;
}

bool usefulFunctions::moveToRecycleBin(const QDir &folder)
{
    // Never a silent permanent delete: the folder goes to the trash or stays.
    return Trash::moveToTrash(folder.absolutePath());
}

// QJsonObject orders its keys, so equal maps give the same text whatever order the hash iterates
// in.
QString usefulFunctions::mapToJson(const QHash<QString, QString> &map) const
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void usefulFunctions::setUdpChunkSize(int ups)
{
    // The clamp works on the int, before the narrowing to 16 bits, so a negative or huge value
    // cannot wrap round: 0 becomes 1 and 5000 becomes 1000.
    udpChunkSize = quint16(std::clamp(ups, 1, 1000));
}

// ---- Formulas and period text ----

#include "MathFunc.h"
#include "TextFunc.h"

#include <QDate>
#include <QTime>
#include <QVector>

namespace {

// Joins neighbouring signs, which arise when a negative value is put in after an operator. The
// order matters: "1+--3" first becomes "1--3" and then "1+3".
void normaliseSigns(QString &text)
{
    text.replace(QStringLiteral("+-"), QStringLiteral("-"));
    text.replace(QStringLiteral("--"), QStringLiteral("+"));
}

// The first operator at index 1 or later (a sign in front belongs to the first
// number) that `accept` takes and that is not inside a date.
template <typename Accept>
int firstOperator(const QString &text, const QVector<bool> &inDate, Accept accept)
{
    for (int i = 1; i < text.size(); ++i) {
        if (accept(text.at(i)) && !inDate.at(i))
            return i;
    }
    return -1;
}

// Where the operand left of the operator at `op` starts.
int leftOperandStart(const QString &text, const QVector<bool> &inDate, int op)
{
    // The search stops at index 1, so a sign at the very front stays with its number: in "-2*3"
    // the left operand is "-2".
    for (int i = op - 1; i >= 1; --i) {
        if (MathFunc::isOperator(text.at(i)) && !inDate.at(i))
            return i + 1;
    }
    return 0;
}

// Where the operand right of the operator at `op` ends (one past it); with
// `signAllowed` a "-" right after the operator is the operand's sign.
int rightOperandEnd(const QString &text, const QVector<bool> &inDate, int op, bool signAllowed)
{
    // In "2*-3+1" with a sign allowed, the scan steps over the "-" and ends at the "+", giving the
    // operand "-3". Without that step the operand would be empty.
    int i = op + 1;
    if (signAllowed && i < text.size() && text.at(i) == QLatin1Char('-'))
        ++i;
    for (; i < text.size(); ++i) {
        if (MathFunc::isOperator(text.at(i)) && !inDate.at(i))
            return i;
    }
    return text.size();
}

// A whole number of days from a formula value; nothing for values no date can
// be moved by.
bool dayCount(double value, qint64 &days)
{
    // Far beyond any valid date, and well inside the 64-bit range.
    constexpr double limit = 1e13;
    // Written as a negated range so that NaN, which fails every comparison, is refused too. The
    // check must precede the cast, since converting a double outside the 64-bit range is
    // undefined.
    if (!(value > -limit && value < limit))
        return false;
    // The fraction is cut towards zero: 2.9 moves a date by 2 days, -2.9 by -2.
    days = qint64(value);
    return true;
}

} // namespace

// Solves a formula whose fields have already been filled in; a bracket left over is an error. For
// "2*(3+4)" the group becomes 7 and the rest gives 14.00 at two decimals. The error flag is only
// ever set to true, so the caller starts it at false. Some failures, such as a division by zero at
// the top level, give an empty result and leave the flag alone.
QString usefulFunctions::evaluate(QString formula, int decimals, bool *error) const
{
    const auto fail = [error]() {
        if (error)
            *error = true;
        return QString();
    };
    if (formula.contains(QLatin1Char('[')) || formula.contains(QLatin1Char(']')))
        return fail();

    // Each pass resolves the innermost group that opens last, so it ends.
    for (;;) {
        // No "(" follows the last one, so the first ")" after it must be its partner and the group
        // holds no further parentheses.
        const int open = formula.lastIndexOf(QLatin1Char('('));
        if (open < 0)
            break;
        int close = formula.indexOf(QLatin1Char(')'), open + 1);
        if (close < 0)
            return fail();

        const QString arguments = formula.mid(open + 1, close - open - 1);
        QStringList parts = arguments.split(QLatin1Char(';'));
        if (parts.size() > 1) {
            // Each argument of a list is worked out here, because applyMathFunction only reads the
            // parts of a list as finished numbers.
            for (QString &part : parts) {
                bool partError = false;
                part = calculate(part.trimmed(), 9, &partError);
                if (partError)
                    return fail();
            }
            const QString calculated = parts.join(QLatin1Char(';'));
            formula.replace(open + 1, close - open - 1, calculated);
            // The worked-out arguments may be longer or shorter than the originals, so the closing
            // position is moved before it is used again.
            close = open + 1 + calculated.size();
        }

        int callStart = open;
        QString value;
        if (!applyMathFunction(formula, open, close, callStart, value))
            return QString();
        // A value replaces the function name together with its parentheses. For a group without a
        // name the value stays empty, and the group is calculated below.
        if (!value.isEmpty()) {
            formula.replace(callStart, close - callStart + 1, value);
            continue;
        }

        QString group = formula.mid(open + 1, close - open - 1);
        normaliseSigns(group);
        bool groupError = false;
        // Groups are worked out to nine decimals, so that the rounding asked for by the caller is
        // applied once, at the end.
        const QString result = calculate(group, 9, &groupError);
        if (groupError)
            return fail();
        formula.replace(open, close - open + 1, result);
        // The result may be negative and stand behind a sign: "5-(2-4)" turns into "5--2", which
        // must become "5+2" before the next pass.
        normaliseSigns(formula);
    }

    normaliseSigns(formula);
    return calculate(formula, decimals, error);
}

// Works out the call whose parentheses are at open and close. True with an empty value means a
// plain group without a name; false ends the evaluation. On success callStart points at the first
// letter of the name, so the caller can replace the name as well.
bool usefulFunctions::applyMathFunction(const QString &formula, int open, int close, int &callStart,
                                        QString &value) const
{
    value.clear();
    if (open < 0 || close <= open || close >= formula.size())
        return false;
    const QString arguments = formula.mid(open + 1, close - open - 1);
    const QStringList parts = arguments.split(QLatin1Char(';'));

    int nameStart = open;
    // Walks back over letters to find the name: for "2*Abc(4)" it stops at the "*" and gives
    // "ABC". Digits end the name, letters outside ASCII belong to it, and upper case makes the
    // lookup ignore case.
    while (nameStart > 0) {
        const QChar c = formula.at(nameStart - 1);
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                            || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                            || (c.unicode() > 127 && c.isLetter());
        if (!letter)
            break;
        --nameStart;
    }
    const QString name = formula.mid(nameStart, open - nameStart).toUpper();

    // Parentheses without a name may only group a single expression, so "(1;2)" is refused.
    if (name.isEmpty())
        return parts.size() == 1;

    const MathFunc table;
    // The table gives the number of arguments for each name; an unknown name and a wrong count are
    // refused alike.
    const auto known = table.functions.constFind(name);
    if (known == table.functions.constEnd() || known.value() != parts.size())
        return false;

    if (parts.size() == 1) {
        bool argumentError = false;
        // A single argument reaches this point still as an expression, since evaluate works out
        // only lists beforehand.
        const QString argument = calculate(arguments, 9, &argumentError);
        if (argumentError)
            return false;
        value = MathFunc::apply(name, MathFunc::readNumber(argument, nullptr), 0.0);
    } else {
        bool xRead = false;
        bool yRead = false;
        const double x = MathFunc::readNumber(parts.at(0), &xRead);
        const double y = MathFunc::readNumber(parts.at(1), &yRead);
        if (!xRead || !yRead)
            return false;
        value = MathFunc::apply(name, x, y);
    }
    callStart = nameStart;
    return true;
}

// Solves an expression without parentheses in two rounds, products first and then sums, each from
// left to right. In "2+3*4" the product is replaced by 12, and 2+12 then gives 14.00 at two
// decimals. Dates and times can take part only in the sums.
QString usefulFunctions::calculate(QString text, int decimals, bool *error) const
{
    const auto isProduct = [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('/'); };
    const auto isSum = [](QChar c) { return c == QLatin1Char('+') || c == QLatin1Char('-'); };

    // Every step replaces an operator and its operands by one value, so the
    // text runs out of operators; the bound is a guard only.
    for (int guard = text.size() + 1; guard > 0; --guard) {
        // The mask is built anew in each step because the replacement below shifts positions. It
        // keeps the separators of a date such as "1/2/2024" from being read as divisions.
        const QVector<bool> inDate = MathFunc::dateMask(text, dateFormat);
        const int op = firstOperator(text, inDate, isProduct);
        if (op < 0)
            break;
        const int start = leftOperandStart(text, inDate, op);
        const int end = rightOperandEnd(text, inDate, op, true);
        const double left = MathFunc::readNumber(text.mid(start, op - start).trimmed(), nullptr);
        const double right = MathFunc::readNumber(text.mid(op + 1, end - op - 1).trimmed(), nullptr);
        double result = 0.0;
        if (text.at(op) == QLatin1Char('*')) {
            result = left * right;
        } else {
            // A zero divisor ends with an empty result and leaves the error flag as it was.
            if (right == 0.0)
                return QString();
            result = left / right;
        }
        text.replace(start, end - start, MathFunc::intermediateText(result));
    }

    enum class Kind { Number, Date };
    struct Operand {
        Kind kind = Kind::Number;
        double number = 0.0;
        QDate date;
    };
    // Tries number, then date, then time, and the first reading that fits wins. A time counts as
    // minutes since midnight, 10:15 as 615, so the difference of two times comes out in minutes.
    const auto readOperand = [this](const QString &operandText, Operand &operand) {
        bool ok = false;
        operand.number = MathFunc::readNumber(operandText, &ok);
        if (ok) {
            operand.kind = Kind::Number;
            return true;
        }
        operand.date = QDate::fromString(operandText, dateFormat);
        if (operand.date.isValid()) {
            operand.kind = Kind::Date;
            return true;
        }
        const QTime time = QTime::fromString(operandText, QStringLiteral("HH:mm"));
        if (time.isValid()) {
            operand.kind = Kind::Number;
            operand.number = time.hour() * 60 + time.minute();
            return true;
        }
        return false;
    };

    for (int guard = text.size() + 1; guard > 0; --guard) {
        const QVector<bool> inDate = MathFunc::dateMask(text, dateFormat);
        // Taking the leftmost operator keeps subtraction in order: "10-3-2" becomes "7-2" and then
        // 5. A negative result in front does not start another step, as the search begins at index
        // 1.
        const int op = firstOperator(text, inDate, isSum);
        if (op < 0)
            break;
        const int start = leftOperandStart(text, inDate, op);
        const int end = rightOperandEnd(text, inDate, op, false);
        Operand left;
        Operand right;
        if (!readOperand(text.mid(start, op - start).trimmed(), left)
            || !readOperand(text.mid(op + 1, end - op - 1).trimmed(), right))
            return QString();

        const bool plus = text.at(op) == QLatin1Char('+');
        QString result;
        if (left.kind == Kind::Number && right.kind == Kind::Number) {
            result = MathFunc::intermediateText(plus ? left.number + right.number
                                                     : left.number - right.number);
        } else if (left.kind == Kind::Date && right.kind == Kind::Date) {
            // Two dates can only be subtracted, which gives whole days: "05.01.2024-01.01.2024" is
            // 4, and negative when the earlier one stands first. Adding them is reported as an
            // error.
            if (plus) {
                if (error)
                    *error = true;
                return QString();
            }
            result = QString::number(right.date.daysTo(left.date));
        } else if (left.kind == Kind::Number && !plus) {
            if (error)
                *error = true;
            return QString();
        } else {
            // What is left is a date moved by days: date plus number, number plus date, or date
            // minus number. "31.01.2024+1" gives "01.02.2024", written in the same format so that
            // a later step can read it again.
            const QDate date = left.kind == Kind::Date ? left.date : right.date;
            qint64 days = 0;
            if (!dayCount(left.kind == Kind::Date ? right.number : left.number, days))
                return QString();
            const QDate moved = date.addDays(plus ? days : -days);
            // Moving far enough leaves the range QDate can hold and yields an invalid date, which
            // ends with an empty result.
            if (!moved.isValid())
                return QString();
            result = moved.toString(dateFormat);
        }
        text.replace(start, end - start, result);
    }

    // Only a number with a decimal point is rewritten with the wanted decimals; a number in the
    // locale's own notation or a date is returned unchanged. Anything else gives an empty text, a
    // lone time such as "10:15" included, because times are read only as operands of a sum.
    bool read = false;
    const double value = text.toDouble(&read);
    if (read)
        return QString::number(value, 'f', decimals);
    QLocale().toDouble(text, &read);
    if (read || QDate::fromString(text, dateFormat).isValid())
        return text;
    return QString();
}

// Puts the span between two dates into words, for a period written as later date, "-", earlier
// date. A leftover bracket or a missing "-" sets the error flag; a date that cannot be read gives
// an empty text without it. Dates in the wrong order return the caller's own text, while equal
// dates count as a span of zero.
QString usefulFunctions::periodText(const QString &language, const QString &period, int periodType,
                                    QString negativeText, bool *error) const
{
    if (period.contains(QLatin1Char('[')) || period.contains(QLatin1Char(']'))) {
        if (error)
            *error = true;
        return QString();
    }
    // The separating "-", not one inside a date written with "-".
    const QVector<bool> inDate = MathFunc::dateMask(period, dateFormat);
    const int dash = firstOperator(period, inDate, [](QChar c) { return c == QLatin1Char('-'); });
    if (dash < 0) {
        if (error)
            *error = true;
        return QString();
    }
    const QDate later = QDate::fromString(period.left(dash).trimmed(), dateFormat);
    const QDate earlier = QDate::fromString(period.mid(dash + 1).trimmed(), dateFormat);
    if (!later.isValid() || !earlier.isValid())
        return QString();
    if (earlier > later)
        return negativeText;

    TextFunc words;
    // This type wants the span as one total of days, so the calendar split below is skipped.
    if (periodType == 3)
        return words.periodInWords(language, 0, 0, earlier.daysTo(later), 3);

    int years = later.year() - earlier.year();
    int months = 0;
    // The later month lies before the earlier one in the calendar, so one year is not complete and
    // is turned into twelve months. From 20.11.2022 to 15.03.2024 this gives 1 year and 12 - 11 +
    // 3 = 4 months, before the days are looked at.
    if (later.month() < earlier.month()) {
        --years;
        months = 12 - earlier.month() + later.month();
    } else {
        months = later.month() - earlier.month();
    }
    int days = 0;
    if (later.day() < earlier.day()) {
        --months;
        // Reached when both dates share the month: from 20.05.2023 to 10.05.2024 the months drop
        // to -1, so the year is given up and 11 months remain. The years cannot go negative, since
        // the order was checked above.
        if (months < 0) {
            --years;
            months = 11;
        }
        // The borrowed month has the length of the earlier date's month. In the November example
        // the months fall from 4 to 3 and the days are 30 - 20 + 15 = 25.
        days = earlier.daysInMonth() - earlier.day() + later.day();
    } else {
        days = later.day() - earlier.day();
    }
    return words.periodInWords(language, years, months, days, periodType);
}
