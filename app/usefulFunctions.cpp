#include "usefulFunctions.h"

#include <QAbstractButton>
#include <QBuffer>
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
    dateFormat = deriveDateFormat(QLocale().dateFormat(QLocale::ShortFormat));
    dateTimeFormat = dateFormat + QStringLiteral(" hh:mm:ss");
    cipher.setKey(programCipherKey());
}

usefulFunctions::~usefulFunctions() = default;

QString usefulFunctions::deriveDateFormat(const QString &shortFormat)
{
    QString format = shortFormat;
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
    auto *shortcut = new QShortcut(keys, button);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] { button->animateClick(100); });
}

int usefulFunctions::dateColumnWidth(const QString &fontFamily, int pointSize, bool addRowHeight) const
{
    const QFontMetrics metrics(QFont(fontFamily, pointSize));
    int width = metrics.horizontalAdvance(QStringLiteral("09.09.2009----")) + 2 * density;
    if (addRowHeight)
        width += int(1.5 * rowHeight);
    return width;
}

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
            const QString source = button->property("iconSource").toString();
            if (!source.isEmpty()) {
                const QPixmap picture(source);
                if (!picture.isNull())
                    button->setIcon(QIcon(picture.scaledToHeight(iconSize.height(), Qt::SmoothTransformation)));
            }
        }
        if (equalWidths) {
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

void usefulFunctions::markHighlighted(QWidget *widget, bool on)
{
    if (!widget)
        return;
    widget->setStyleSheet(on ? highlightRule : QString());
}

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
            const int comma = name.lastIndexOf(QLatin1Char(','));
            if (comma >= 0)
                add(between(name, open, comma));
        } else if (name.startsWith(QLatin1String("Split("))) {
            const int comma = name.indexOf(QLatin1String(",\""));
            if (comma >= 0)
                add(between(name, open, comma));
        } else {
            add(between(name, open, name.lastIndexOf(QLatin1Char(')'))));
        }
    }
    return result;
}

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
    if (image.width() > maxSide || image.height() > maxSide) {
        const QImage scaled = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::FastTransformation);
        return scaled.save(destination, format.isEmpty() ? nullptr : format.constData(), 100);
    }
    return QFile::copy(source, destination);
}

QByteArray usefulFunctions::imageThumbnail(const QString &imagePath, int side)
{
    if (!QFileInfo::exists(imagePath))
        return QByteArray();
    QImage image;
    if (!image.load(imagePath))
        return QByteArray();

    const int w = image.width();
    const int h = image.height();
    if (w > side || h > side) {
        if (w > h)
            image = image.copy(w / 2 - h / 2, 0, h, h);
        else if (h > w)
            image = image.copy(0, h / 2 - w / 2, w, w);
        image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    const QString suffix = QFileInfo(imagePath).suffix().toLower();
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
    // Filled in with the platform layer's command builder and runner.
}

QHash<QString, qint64> usefulFunctions::volumesFreeSpace() const
{
    QHash<QString, qint64> result;
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        if (volume.device().isEmpty() || volume.bytesTotal() <= 0)
            continue;
        result.insert(volume.rootPath(), volume.bytesAvailable());
    }
    return result;
}

bool usefulFunctions::moveToRecycleBin(const QDir &folder)
{
    // Never a silent permanent delete: the folder goes to the trash or stays.
    return QFile::moveToTrash(folder.absolutePath());
}

QString usefulFunctions::mapToJson(const QHash<QString, QString> &map) const
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void usefulFunctions::setUdpChunkSize(int ups)
{
    udpChunkSize = quint16(std::clamp(ups, 1, 1000));
}
