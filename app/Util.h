#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

// Plain integer codes shared across the system.
namespace Enums {

// Action column of the action log.
enum LogAction {
    LogTimeout = 0,
    LogEnter = 2,
    LogCreate = 9,
    LogEdit = 10,
    LogDelete = 11,
    LogDocument = 20,
    LogExit = 1000,
    LogRemoved = 1003,
    LogError = 2000
};

// Comparison operators of conditions.
enum CompareOp {
    OpInvalid = -1,
    OpGreater = 1,
    OpGreaterEqual = 2,
    OpLess = 3,
    OpLessEqual = 4,
    OpEqual = 5,
    OpNotEqual = 6,
    OpContains = 7
};

// Mail transfer encodings (the setting "emailEncoding").
enum MailEncoding {
    Enc7Bit = 0,
    Enc8Bit = 1,
    EncBase64 = 2,
    EncQuotedPrintable = 3
};

// Operating system of a client (the login key "OS").
enum OsType {
    OsWindows = 1,
    OsLinux = 2,
    OsAndroid = 3,
    OsMac = 4
};

} // namespace Enums

// Stateless helpers; every list is built afresh on each call.
namespace Util {

QString actionName(int code);
int compareOpCode(const QString &op);
QStringList compareOperators();
// The first of those operators the text begins with at `from`; empty when none.
QString leadingOperator(const QString &text, int from);
// A condition text ("[name]op value" conditions joined by ",") split into
// its conditions, trimmed, repeats dropped. A condition's value runs to the
// next "," that is not between double quotes, so a bracketed operand
// ("[A]>[B]") or a quoted comma stays in its condition. A "]" not followed
// at once by an operator drops the whole list; a missing bracket ends it.
QStringList splitConditionList(const QString &text);
QString conditionTypeText(int code);
QString mailEncodingName(int code);
QString osTag(int os);
QString languageName(QLocale::Language language);
QString interfaceLanguageName(const QString &code);

QString toBase64(const QString &text);
QString fromBase64(const QString &text);
bool isBase64(const QString &text);

QStringList imageFilters();
QStringList templateFilters();

QString iniFileName();
QString programTitle();

// A packet payload as UTF-8 text, every byte of it: Qt 5's
// QString::fromUtf8(const QByteArray &) stops at the first NUL.
QString payloadText(const QByteArray &payload);

// Call before the application object: every thread then runs Qt's own event
// dispatcher, not glib's, which wakes the loop with extra system calls on
// every socket event. Nothing of ours needs glib. An operator's own
// QT_NO_GLIB stays as it is.
void preferQtEventDispatcher();

// The CPUs this process may run on: under an affinity (taskset, a
// container's cpuset) fewer than the machine's cores, which Qt counts.
int usableCores();

} // namespace Util
