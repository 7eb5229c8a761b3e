#pragma once

#include "stringCipher.h"
#include "uSingleton.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QImage>
#include <QKeySequence>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QToolButton;
class QWidget;

// The process-wide helper object: shared formats and metrics, the string
// cipher, and operations without a better home. Built on the GUI thread before
// the main window; the settings load fills the metrics; afterwards every thread
// only reads the members (the image format list fills itself once, locked).
class usefulFunctions : public QObject, public uSingleton<usefulFunctions>
{
    Q_OBJECT
public:
    explicit usefulFunctions(QObject *parent = nullptr);
    ~usefulFunctions() override;

    // The date format derived from a short locale format: long weekday and
    // month names removed, the year widened to four digits, and "dd.MM.yyyy"
    // when a day, a month or a year is still missing.
    static QString deriveDateFormat(const QString &shortFormat);

    // The program's own cipher key, built at run time.
    static quint64 programCipherKey();

    // Widget helpers, GUI thread only.
    static void addShortcut(QAbstractButton *button, const QKeySequence &keys);
    int dateColumnWidth(const QString &fontFamily, int pointSize, bool addRowHeight) const;
    void setupToolButtons(const QList<QToolButton *> &buttons, bool equalWidths) const;
    static void markInvalid(QWidget *widget, bool invalid);
    static void markHighlighted(QWidget *widget, bool on);

    // Field names that a document template refers to.
    QStringList templateFieldNames(const QString &templateText, bool withBranches) const;
    // The bracketed function calls of a template text.
    QStringList templateCommands(const QString &templateText) const;

    static bool saveScaledImage(const QString &source, const QString &destination, int maxSide,
                                const QByteArray &format);
    QByteArray imageThumbnail(const QString &imagePath, int side);
    // The square thumbnail of a decoded picture, written in the format its
    // file's suffix names.
    QByteArray imageThumbnail(QImage image, const QString &suffix, int side);
    QStringList imageFormats();

    static void addFirewallRule();

    QHash<QString, qint64> volumesFreeSpace() const;
    static bool moveToRecycleBin(const QDir &folder);

    QString mapToJson(const QHash<QString, QString> &map) const;

    // The settings load hands "ups" over here; kept within 1..1000 so that
    // the packet layer never splits into empty or oversized chunks.
    void setUdpChunkSize(int ups);

    QString dateFormat;
    QString dateTimeFormat;
    QString styleSheet;
    QSize iconSize;
    int toolButtonStyle = 2; // Qt::ToolButtonTextBesideIcon, the settings default
    quint8 density = 3;
    quint8 rowHeight = 0;
    quint16 udpChunkSize = 1000;
    stringCipher cipher;

private:
    static QStringList bracketedNames(const QString &templateText);

    QStringList writableImageFormats;
    bool imageFormatsFilled = false;
    QMutex imageFormatsMutex;

    // ---- Formulas and period text ----
public:
    // A formula whose field references are replaced by values: numbers,
    // dates, times, + - * /, parentheses and maths functions. Gives the number
    // rounded to `decimals`, a date in dateFormat, or the empty text. *error
    // is only ever set: it tells a malformed formula from values that allow no
    // result.
    QString evaluate(QString formula, int decimals, bool *error) const;
    // A text without parentheses.
    QString calculate(QString text, int decimals, bool *error) const;
    // The call whose arguments lie between the "(" at `open` and the ")" at
    // `close`. False when the call cannot be computed; an empty value with
    // true means a plain group. `callStart` is where the name begins.
    bool applyMathFunction(const QString &formula, int open, int close, int &callStart,
                           QString &value) const;
    // The length of "A-B" (two dates, A the later) in words of the language;
    // `negativeText` when B is later than A.
    QString periodText(const QString &language, const QString &period, int periodType,
                       QString negativeText, bool *error) const;
};
