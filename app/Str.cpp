/*
 * Builds fixed texts on demand: error messages, separators, JSON and template keys, and icon
 * paths. The error texts go through the translator at each call, so they follow a change of
 * language at once. The rest are plain literals that stay the same in every language, because both
 * ends of an exchange compare them character by character. Nothing is stored between calls.
 */
#include "Str.h"

#include "Translator.h"

namespace {
// The English text is itself what the translator is asked for, so rewording a message here also
// changes the lookup.
QString translated(const char *text)
{
    return Translator::translate(QString::fromUtf8(text));
}
} // namespace

QString Str::errObjectNotFound() { return translated("Object not found"); }
QString Str::errWrongRequestFormat() { return translated("Wrong request format"); }
QString Str::errDbAccess() { return translated("Error accessing database"); }
QString Str::errWrongConditions() { return translated("Wrong conditions"); }
QString Str::errDbOperationFailed() { return translated("Database operation failed"); }
// The template and the part name are translated separately and then joined, so a translation of
// the template has to keep its %1.
QString Str::errWrongConditionsFinal() { return translated("Wrong conditions (%1)").arg(translated("Final calculations")); }
QString Str::errWrongConditionsResult() { return translated("Wrong conditions (%1)").arg(translated("Result fields")); }
QString Str::errDataRead() { return translated("Data read error"); }
QString Str::errDataWrite() { return translated("Data write error"); }

// The separators all start with two bars and differ in what follows, so a text split at one kind
// keeps the marks of the other kinds inside its pieces.
QString Str::sepRequests() { return QStringLiteral("|||"); }
QString Str::sepFields() { return QStringLiteral("||;"); }
QString Str::sepItems() { return QStringLiteral("||:"); }
QString Str::sepPair() { return QStringLiteral("||,"); }
QString Str::sepParts() { return QStringLiteral("||."); }
QString Str::sepValue() { return QStringLiteral("||+"); }
QString Str::sepMessages() { return QStringLiteral("||m;"); }
// The separator is the first argument and the values follow: "||,", "a" and "b" give "a||,b". The
// triple uses the same separator twice.
QString Str::fmtPair() { return QStringLiteral("%2%1%3"); }
QString Str::fmtTriple() { return QStringLiteral("%2%1%3%1%4"); }
QString Str::colon() { return QStringLiteral(":"); }
QString Str::comma() { return QStringLiteral(","); }
QString Str::semicolon() { return QStringLiteral(";"); }
QString Str::newLine() { return QStringLiteral("\n"); }

// These wrap literals without copying them, so they stay valid for the whole run and cost no
// allocation.
QLatin1String Str::keyLogin() { return QLatin1String("Login"); }
QLatin1String Str::keyPassword() { return QLatin1String("Password"); }
QLatin1String Str::keyAuthEmpty() { return QLatin1String("AuthEmpty"); }
QLatin1String Str::keyComp() { return QLatin1String("Comp"); }
QLatin1String Str::keyOS() { return QLatin1String("OS"); }
QString Str::keyVersion() { return QStringLiteral("V"); }
QString Str::keyName() { return QStringLiteral("N"); }
QString Str::keyError() { return QStringLiteral("error"); }
QString Str::keyObjId() { return QStringLiteral("objId"); }

QLatin1String Str::sqlKeyI() { return QLatin1String("S_I"); }
QLatin1String Str::sqlKeyU() { return QLatin1String("S_U"); }
QLatin1String Str::sqlKeyD1() { return QLatin1String("S_D1"); }
QLatin1String Str::sqlKeyD2() { return QLatin1String("S_D2"); }
QLatin1String Str::sqlKeyS1() { return QLatin1String("S_S1"); }
QLatin1String Str::sqlKeyS2() { return QLatin1String("S_S2"); }
QLatin1String Str::sqlKeySC() { return QLatin1String("S_SC"); }

QString Str::todayTag() { return QStringLiteral("~today"); }
QString Str::resourceFolder() { return QStringLiteral("_resource"); }
QString Str::fmtHHmm() { return QStringLiteral("HHmm"); }

QString Str::ackFiller()
{
    // Peers expect these exact 232 characters, trailing blank included.
    return QStringLiteral(
        "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt "
        "ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation "
        "ullamco laboris nisi ut aliquip ex ea commodo consequat. ");
}

// A new kind needs a case here and its picture in the resources; until then it gets the empty
// path.
QString Str::storageIcon(int kind)
{
    switch (kind) {
    case 2: return QStringLiteral(":/img/img/storage/yandexDisk.png");
    case 3: return QStringLiteral(":/img/img/storage/googleDrive.png");
    default: return QString();
    }
}

// The case numbers are the callers' state codes: 0 shows the cancel picture, 1 the ok picture and
// 2 the waiting picture.
QString Str::stateIcon(int state)
{
    switch (state) {
    case 0: return QStringLiteral(":/tool/img/tool/cancel.png");
    case 1: return QStringLiteral(":/ctrl/img/ctrl/ok.png");
    case 2: return QStringLiteral(":/img/img/wait.png");
    default: return QString();
    }
}

QString Str::osIcon(int os)
{
    switch (os) {
    case 1: return QStringLiteral(":/os/img/os/windows.png");
    case 2: return QStringLiteral(":/os/img/os/linux.png");
    case 3: return QStringLiteral(":/os/img/os/android.png");
    case 4: return QStringLiteral(":/ios/img/os/mac.png");
    default: return QString();
    }
}
