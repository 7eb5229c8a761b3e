/*
 * Keeps the program's options in memory and in one INI file, and builds the style sheet from them.
 * load() first decides whether the file can be read and records the answer in a flag shared by the
 * whole process; the other readers and writers look at that flag before they touch the file.
 * Values pass through small parsers and clamps on their way in, and load() then hands the display
 * values to the shared helper. Storage and e-mail account lists are held as compressed XML and
 * JSON with protected passwords. The order inside load() matters: font before metrics, metrics
 * before style sheet, cipher key before relay list.
 */
#include "Settings.h"

#include "Translator.h"
#include "Util.h"
#include "Autostart.h"
#include "PasswordProtection.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QtEndian>

#include <QTemporaryFile>

#include <atomic>
#include <cmath>

namespace {

const char kStyleTemplate[] = ":/style/style/kivo.qss";
// Settings lists are small; a damaged size header must not make the
// uncompressor allocate whatever it claims.
constexpr quint32 kMaxListSize = 16 * 1024 * 1024;

// Empty until setDirectory() is called, which makes directory() fall back to the program's own
// folder. It has no lock, so it must be set before other threads ask for paths.
QString s_directory;
// The settings file exists but QSettings cannot read it: it is kept as it is.
std::atomic<bool> s_unreadable{false};

// Passwords reach the file only through these two; a password that cannot be
// protected is never written in clear.
QString protectPassword(const QString &password, bool *ok)
{
    QString error;
    const QString stored = PasswordProtection::protect(password, &error);
    // A null result for a password that was not null is the sign of failure. The flag is only ever
    // cleared here, so the caller starts it at true and one flag collects the failures of a whole
    // list.
    if (stored.isNull() && !password.isNull()) {
        qWarning("Settings: a password could not be protected: %s", qPrintable(error));
        *ok = false;
    }
    return stored;
}

// A password that cannot be opened becomes a null string and a log line, so the rest of its
// storage, account or proxy entry still loads.
QString unprotectPassword(const QString &stored)
{
    bool ok = true;
    QString error;
    const QString password = PasswordProtection::unprotect(stored, &ok, &error);
    if (!ok) {
        qWarning("Settings: a stored password could not be opened: %s", qPrintable(error));
        return QString();
    }
    return password;
}

// INI values holding commas come back as string lists unless they were quoted;
// the text is the list joined again.
QString textValue(const QVariant &value)
{
    // An unquoted a,b arrives as the two items a and b and leaves as "a,b" again.
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

// Text that is no number gives 0, so callers must treat 0 as possible bad input; the clamps and
// range checks in load() decide what it becomes.
int intValue(const QVariant &value)
{
    return textValue(value).trimmed().toInt();
}

// The result lies between 6 and 24: 3 gives 6, 30 gives 24, and text that is no number arrives as
// 0 and also gives 6.
quint8 clampFontSize(int value)
{
    const quint8 size = quint8(value);
    return size < 6 ? 6 : (size > 24 ? 24 : size);
}

// The result lies between 1 and 30, so a wait of 0 becomes 1 and 45 becomes 30.
quint8 clampWait(int value)
{
    const quint8 wait = quint8(value);
    return wait == 0 ? 1 : (wait > 30 ? 30 : wait);
}

// Zero is allowed and stays zero; 6000 becomes 5000.
quint16 clampDelay(int value)
{
    const quint16 delay = quint16(value);
    return delay > 5000 ? 5000 : delay;
}

// A value outside 1 to 6 does not go to the nearest end but to 6, so both 0 and 9 give 6.
int clampPriority(int value)
{
    return (value < 1 || value > 6) ? 6 : value;
}

// Gives empty bytes for input that is too short, claims no content or claims too much, which the
// list readers take as an empty list.
QByteArray uncompressList(const QByteArray &value)
{
    if (value.size() < 4)
        return QByteArray();
    // qCompress stores the uncompressed length in the first four bytes, highest byte first, so 00
    // 00 01 00 claims 256 bytes. It has to be checked before qUncompress, which sizes its buffer
    // by it.
    const quint32 size = qFromBigEndian<quint32>(value.constData());
    if (size == 0 || size > kMaxListSize)
        return QByteArray();
    return qUncompress(value);
}

QTime parseTime(const QVariant &value)
{
    if (value.userType() == QMetaType::QTime)
        return value.toTime();
    const QString text = textValue(value).trimmed();
    // Each format must match the whole text, so 7:30 is taken by the first and 7:30:15 only by the
    // second. When none fits, the variant's own conversion is the last attempt, and its result may
    // be invalid; the caller has to check.
    for (const char *format : {"H:mm", "H:mm:ss", "H:mm:ss.zzz"}) {
        const QTime time = QTime::fromString(text, QLatin1String(format));
        if (time.isValid())
            return time;
    }
    return value.toTime();
}

// Twelve hexadecimal digits make a key of 6 bytes; an empty result means the text was refused.
QByteArray parsePsk(const QString &text)
{
    const QString hex = text.trimmed();
    if (hex.size() != 12)
        return QByteArray();
    // fromHex skips characters it does not know instead of failing, so without this check a
    // mistyped key would come out shorter and unnoticed.
    for (const QChar c : hex) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return QByteArray();
    }
    return QByteArray::fromHex(hex.toLatin1());
}

// A list joined by ",": empty items dropped.
QStringList listValue(const QVariant &value)
{
    const QStringList parts = textValue(value).split(QLatin1Char(','), Qt::SkipEmptyParts);
    QStringList items;
    for (const QString &part : parts) {
        // A part holding only spaces passes SkipEmptyParts, so the test is repeated after
        // trimming: "a, ,b" gives a and b.
        const QString item = part.trimmed();
        if (!item.isEmpty())
            items << item;
    }
    return items;
}

} // namespace

QString Settings::defaultExportFolder()
{
    // The root of the drive is rarely writable for an operator.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The system can name a documents folder that does not exist, hence the check on the disk
    // before it is offered.
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

Settings::Settings()
    : QObject(nullptr)
{
    langName = Util::interfaceLanguageName(lang);
    lastExportPath = defaultExportFolder();
    // Screens may be asked for only under a GUI application; the cast is null in console tools,
    // which keep the default font size.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QList<QScreen *> screens = QGuiApplication::screens();
        if (!screens.isEmpty() && screens.first()->geometry().width() > 1500)
            fontSize = 11;
    }
    // Relay entries are held encrypted in memory just as in the file, so the key has to be set
    // before the defaults are made; relayHosts() decrypts them with the same key.
    cipherKey = usefulFunctions::programCipherKey();
    const stringCipher cipher(cipherKey);
    relaysDtls << cipher.encryptText(QStringLiteral("127.0.0.1"))
               << cipher.encryptText(QStringLiteral("127.0.0.2"));
}

// A QObject cannot be copied, so the copy is a new object without a parent that takes over the
// option values only.
Settings::Settings(const Settings &other)
    : QObject(nullptr)
{
    copyOptions(other);
}

Settings &Settings::operator=(const Settings &other)
{
    if (this != &other)
        copyOptions(other);
    return *this;
}

Settings::~Settings() = default;

// Serves both the copy constructor and the assignment. The storage and e-mail account lists are
// not copied: the target keeps its own. A new option must be added here by hand, or copies
// silently lose it.
void Settings::copyOptions(const Settings &other)
{
    mainGeometry = other.mainGeometry;
    mainWindowState = other.mainWindowState;
    lang = other.lang;
    langName = other.langName;
    fontFamily = other.fontFamily;
    fontSize = other.fontSize;
    fontHeight = other.fontHeight;
    toolButtonStyle = other.toolButtonStyle;
    color = other.color;
    density = other.density;
    autostart = other.autostart;
    preventSleep = other.preventSleep;
    kivoVersions = other.kivoVersions;
    relayWait = other.relayWait;
    lastExportPath = other.lastExportPath;
    proxyType = other.proxyType;
    proxyHost = other.proxyHost;
    proxyPort = other.proxyPort;
    proxyLogin = other.proxyLogin;
    proxyPassword = other.proxyPassword;
    udpPort = other.udpPort;
    threadPriority = other.threadPriority;
    verboseLog = other.verboseLog;
    tcpMode = other.tcpMode;
    requestDelay = other.requestDelay;
    udpChunkSize = other.udpChunkSize;
    restart = other.restart;
    dailyTime = other.dailyTime;
    emailEncoding = other.emailEncoding;
    psk = other.psk;
    cipherKey = other.cipherKey;
    relaysDtls = other.relaysDtls;
    relaysTcp = other.relaysTcp;
    tcpPort = other.tcpPort;
    requestBoundSecs = other.requestBoundSecs;
    sessionsPerAddress = other.sessionsPerAddress;
}

QString Settings::directory()
{
    return s_directory.isEmpty() ? QCoreApplication::applicationDirPath() : s_directory;
}

void Settings::setDirectory(const QString &folder)
{
    s_directory = folder;
}

// Worked out anew at each call, so a change of directory applies to the next read or write.
QString Settings::filePath()
{
    return QDir(directory()).filePath(Util::iniFileName());
}

QString Settings::writeErrorText()
{
    return Translator::translate(QStringLiteral("Error writing to configuration file"));
}

QString Settings::readErrorText()
{
    return Translator::translate(
        QStringLiteral("The configuration file cannot be read. It is left unchanged; default settings are used until the program ends"));
}

// Tells the outcome of the last checkReadable() and is false before the first one. The flag is
// atomic, so other threads may ask.
bool Settings::fileUnreadable()
{
    return s_unreadable.load();
}

// Text in any 8-bit encoding: no control bytes but tab, CR and LF.
static bool isText(const QByteArray &bytes)
{
    for (const char c : bytes) {
        // Plain char can be signed: a letter stored as 0xE0 would then be -32, count as below 0x20
        // and make a file with national letters look binary.
        const uchar u = uchar(c);
        if (u < 0x20 && u != '\t' && u != '\r' && u != '\n')
            return false;
    }
    return true;
}

// Returns true when the file may be used. A missing file counts as readable, so the defaults apply
// and the first write creates it. Each call sets the shared flag afresh, so a later call can also
// clear it.
bool Settings::checkReadable()
{
    bool unreadable = false;
    const QString path = filePath();
    // Only a file can be unreadable and kept; anything else in its place
    // fails at the first write and is reported as such.
    if (QFileInfo(path).isFile()) {
        QFile raw(path);
        if (!raw.open(QIODevice::ReadOnly)) {
            unreadable = true;
        } else {
            // The INI reader takes nearly any bytes as keys, and the first
            // write would replace the file with them: a file that is no text
            // is not ours to rewrite.
            unreadable = !isText(raw.readAll());
            raw.close();
            if (!unreadable) {
                // QSettings parses the file when it is constructed, so its status already shows a
                // format or access error here.
                QSettings file(path, QSettings::IniFormat);
                unreadable = file.status() != QSettings::NoError;
            }
        }
    }
    s_unreadable.store(unreadable);
    if (unreadable)
        qWarning("%s: %s", qPrintable(readErrorText()), qPrintable(path));
    return !unreadable;
}

// Needs fontFamily and fontSize to be final. Without a GUI, size 12 gives 12 * 96 / 72 = 16
// pixels, times 1.25 makes a height of 20, and the icons then get 26.
void Settings::computeMetrics()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QFont font(fontFamily);
        font.setPointSize(fontSize);
        fontHeight = QFontMetrics(font).height();
    } else {
        // Tools without a GUI application have no font database; the usual
        // height at 96 dpi serves them.
        fontHeight = int(std::lround(fontSize * 96.0 / 72.0 * 1.25));
    }
    iconWidth = fontHeight + 6;
    iconHeight = fontHeight + 6;
}

// The result is false only when the default language could not be written; an unreadable file or a
// refused value is logged but does not change it. A key missing from the file mostly leaves the
// member as it was.
bool Settings::load(bool writeDefaults)
{
    bool written = true;
    // A file that cannot be read is never written over: every value comes
    // from an empty file of our own, which takes the writes of this load.
    QTemporaryFile empty;
    const bool readable = checkReadable();
    // A temporary file has a name only once it is opened. It is declared before the QSettings
    // object and so outlives it, which lets the last writes land before the file is deleted.
    if (!readable)
        empty.open();
    QSettings file(readable ? filePath() : empty.fileName(), QSettings::IniFormat);

    if (file.contains(QStringLiteral("MGeometry")))
        mainGeometry = file.value(QStringLiteral("MGeometry")).toByteArray();
    if (file.contains(QStringLiteral("MWindowState")))
        mainWindowState = file.value(QStringLiteral("MWindowState")).toByteArray();

    if (file.contains(QStringLiteral("FF")))
        fontFamily = textValue(file.value(QStringLiteral("FF")));
    // Starts from the present size, so the clamp also covers a value that did not come from the
    // file.
    int size = fontSize;
    if (file.contains(QStringLiteral("FS")))
        size = intValue(file.value(QStringLiteral("FS")));
    fontSize = clampFontSize(size);

    // The style sheet built below uses fontHeight, so this must follow the font keys and come
    // before it.
    computeMetrics();

    if (file.contains(QStringLiteral("Color")))
        color = textValue(file.value(QStringLiteral("Color")));
    if (file.contains(QStringLiteral("Density")))
        density = quint8(intValue(file.value(QStringLiteral("Density"))));
    if (file.contains(QStringLiteral("IStyle")))
        toolButtonStyle = intValue(file.value(QStringLiteral("IStyle")));

    usefulFunctions *helper = usefulFunctions::instance();
    // The sheet takes font, height, colour and density from this object, so all four have to be
    // read by now.
    if (helper)
        helper->styleSheet = styleSheet(*this);

    if (file.contains(QStringLiteral("Lg"))) {
        lang = textValue(file.value(QStringLiteral("Lg")));
    } else {
        lang = QStringLiteral("ru");
    }
    // Only a load that is allowed to write stores the default, and only while the key is missing;
    // a language already chosen is never replaced.
    if (!file.contains(QStringLiteral("Lg")) && writeDefaults) {
        file.setValue(QStringLiteral("Lg"), lang);
        file.sync();
        if (file.status() != QSettings::NoError) {
            qWarning("%s: %s", qPrintable(writeErrorText()), qPrintable(filePath()));
            written = false;
        }
    }
    langName = Util::interfaceLanguageName(lang);

    readProxy();
    // The autostart state is taken from the system's entry, not from the INI file; saveOptions()
    // writes it back to the same place.
    autostart = Autostart::exists(QStringLiteral("KivoManager_startup"));

    if (file.contains(QStringLiteral("LP")))
        lastExportPath = textValue(file.value(QStringLiteral("LP")));
    if (file.contains(QStringLiteral("KivoVer")))
        kivoVersions = listValue(file.value(QStringLiteral("KivoVer")));
    int wait = relayWait;
    if (file.contains(QStringLiteral("wait")))
        wait = intValue(file.value(QStringLiteral("wait")));
    relayWait = clampWait(wait);
    // Exactly 1 switches the option on; other numbers and unreadable text mean off.
    if (file.contains(QStringLiteral("log")))
        verboseLog = intValue(file.value(QStringLiteral("log"))) == 1;
    if (file.contains(QStringLiteral("delay")))
        requestDelay = clampDelay(intValue(file.value(QStringLiteral("delay"))));
    if (file.contains(QStringLiteral("restart")))
        restart = intValue(file.value(QStringLiteral("restart"))) == 1;
    if (file.contains(QStringLiteral("priority")))
        threadPriority = clampPriority(intValue(file.value(QStringLiteral("priority"))));
    // The presence of the key alone decides and its value is not looked at, so tcp=0 also selects
    // TCP.
    tcpMode = file.contains(QStringLiteral("tcp"));
    if (file.contains(QStringLiteral("ups")))
        udpChunkSize = quint16(intValue(file.value(QStringLiteral("ups"))));
    if (file.contains(QStringLiteral("udp")))
        udpPort = quint16(intValue(file.value(QStringLiteral("udp"))));
    if (file.contains(QStringLiteral("Time"))) {
        // A time that does not parse would leave the daily job without a
        // schedule; the default stays.
        const QTime time = parseTime(file.value(QStringLiteral("Time")));
        if (time.isValid())
            dailyTime = time;
        else
            qWarning("Settings: the daily time \"Time\" does not parse; %s is used",
                     qPrintable(dailyTime.toString(QStringLiteral("HH:mm"))));
    }
    if (file.contains(QStringLiteral("emailEncoding")))
        emailEncoding = intValue(file.value(QStringLiteral("emailEncoding")));

    if (file.contains(QStringLiteral("psk"))) {
        psk = parsePsk(textValue(file.value(QStringLiteral("psk"))));
        if (psk.isEmpty())
            qWarning("Settings: \"psk\" is not 12 hexadecimal digits; the DTLS links stay off");
    }
    if (file.contains(QStringLiteral("CipherKey"))) {
        // Parsed into a local first, so a refused text leaves the program's key in place.
        quint64 key = 0;
        if (stringCipher::parseKey(textValue(file.value(QStringLiteral("CipherKey"))).trimmed(),
                                   &key))
            cipherKey = key;
        else
            qWarning("Settings: \"CipherKey\" is not 16 hexadecimal digits; the program's key is used");
    }
    // Must follow the CipherKey block. The constructor encrypted its default entries with the
    // program's key; if the file brought another key they have to be encrypted again, or
    // relayHosts() could not decrypt them.
    if (file.contains(QStringLiteral("RelaysDtls"))) {
        relaysDtls = listValue(file.value(QStringLiteral("RelaysDtls")));
    } else {
        const stringCipher cipher(cipherKey);
        relaysDtls = QStringList{cipher.encryptText(QStringLiteral("127.0.0.1")),
                                 cipher.encryptText(QStringLiteral("127.0.0.2"))};
    }
    if (file.contains(QStringLiteral("RelaysTcp")))
        relaysTcp = listValue(file.value(QStringLiteral("RelaysTcp")));
    if (file.contains(QStringLiteral("tcpPort")))
        tcpPort = quint16(intValue(file.value(QStringLiteral("tcpPort"))));
    if (file.contains(QStringLiteral("RequestBoundSecs"))) {
        // A value out of range is refused, not clamped: 0, 5000 or text that is no number leaves
        // the present bound unchanged.
        const int secs = intValue(file.value(QStringLiteral("RequestBoundSecs")));
        if (secs >= 1 && secs <= 3600)
            requestBoundSecs = secs;
        else
            qWarning("Settings: \"RequestBoundSecs\" is not a number of seconds from 1 to 3600; %d is used",
                     requestBoundSecs);
    }
    if (file.contains(QStringLiteral("SessionsPerAddress"))) {
        // Refused outside 1 to 254 in the same way, with the present number kept.
        const int sessions = intValue(file.value(QStringLiteral("SessionsPerAddress")));
        if (sessions >= 1 && sessions <= 254)
            sessionsPerAddress = sessions;
        else
            qWarning("Settings: \"SessionsPerAddress\" is not a number from 1 to 254; %d is used",
                     sessionsPerAddress);
    }

    // These two open the settings file themselves and do not use the object above; with an
    // unreadable file they leave both lists empty.
    readStorages();
    readEmailAccounts();

    if (helper) {
        helper->iconSize = QSize(iconWidth, iconHeight);
        helper->toolButtonStyle = toolButtonStyle;
        helper->density = density;
        // With density 3 and a font height of 20 a row gets 2 * 3 + 20 + 2 = 28 pixels. The result
        // is held in one byte, so it must stay below 256.
        helper->rowHeight = quint8(2 * density + fontHeight + 2);
        helper->setUdpChunkSize(udpChunkSize);
    }
    return written;
}

// Saves to two places, the INI file and the system's autostart entry. The second is tried even if
// the first failed, and the result is true only when neither reported an error.
bool Settings::saveOptions()
{
    bool ok = true;
    // An unreadable file is left alone and this does not count as a failure, so ok stays true.
    if (!fileUnreadable()) {
        QSettings file(filePath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("log"), verboseLog ? 1 : 0);
        file.setValue(QStringLiteral("priority"), threadPriority);
        file.setValue(QStringLiteral("restart"), restart ? 1 : 0);
        file.setValue(QStringLiteral("KivoVer"), kivoVersions.join(QLatin1Char(',')));
        file.setValue(QStringLiteral("wait"), int(relayWait));
        file.setValue(QStringLiteral("emailEncoding"), emailEncoding);
        file.sync();
        ok = file.status() == QSettings::NoError;
    }
    if (!ok)
        qWarning("%s: %s", qPrintable(writeErrorText()), qPrintable(filePath()));

    const QString entry = QStringLiteral("KivoManager_startup");
    QString error;
    bool autostartOk;
    if (autostart) {
        // The quotes keep a program path with spaces together as one command.
        const QString command = QLatin1Char('"')
            + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()) + QLatin1Char('"');
        autostartOk = Autostart::set(entry, command, &error);
    } else {
        autostartOk = Autostart::remove(entry, &error);
    }
    if (!autostartOk)
        qWarning("Settings: the autostart entry could not be changed: %s", qPrintable(error));
    return ok && autostartOk;
}

// Opens the file on its own, so it can also be called later to pick up changed proxy keys. With an
// unreadable file the present proxy values stay, unlike the two lists below, which are cleared.
void Settings::readProxy()
{
    if (fileUnreadable())
        return;
    QSettings file(filePath(), QSettings::IniFormat);
    // Keys removed from the file mean no proxy at the next launch, not the
    // proxy read before.
    proxyType = 2;
    proxyHost.clear();
    proxyPort = 0;
    proxyLogin.clear();
    proxyPassword.clear();
    // Without ProxyType the other proxy keys are ignored, even if they are still in the file.
    if (!file.contains(QStringLiteral("ProxyType")))
        return;
    proxyType = intValue(file.value(QStringLiteral("ProxyType"), 2));
    proxyHost = textValue(file.value(QStringLiteral("ProxyHost")));
    proxyPort = quint16(intValue(file.value(QStringLiteral("ProxyPort"), 0)));
    proxyLogin = textValue(file.value(QStringLiteral("ProxyLogin")));
    proxyPassword = unprotectPassword(textValue(file.value(QStringLiteral("ProxyPwd"))));
}

void Settings::readStorages()
{
    // Cleared before the check, so an unreadable file leaves no storages from an earlier read.
    storages.clear();
    if (fileUnreadable())
        return;
    QSettings file(filePath(), QSettings::IniFormat);
    storages = storagesFromValue(file.value(QStringLiteral("SF")).toByteArray());
}

void Settings::readEmailAccounts()
{
    emailAccounts.clear();
    if (fileUnreadable())
        return;
    QSettings file(filePath(), QSettings::IniFormat);
    emailAccounts = emailAccountsFromValue(file.value(QStringLiteral("EA")).toByteArray());
}

// Decrypts the chosen list with the current cipherKey at each call. Entries that come out empty or
// blank are dropped, so the result can be shorter than the list, or empty.
QStringList Settings::relayHosts(bool tcp) const
{
    const stringCipher cipher(cipherKey);
    QStringList hosts;
    for (const QString &entry : tcp ? relaysTcp : relaysDtls) {
        const QString host = cipher.decryptText(entry).trimmed();
        if (!host.isEmpty())
            hosts << host;
    }
    return hosts;
}

bool Settings::writeValue(const QString &key, const QVariant &value)
{
    if (fileUnreadable())
        return true;   // the file is kept as it is, as the start told the operator
    QSettings file(filePath(), QSettings::IniFormat);
    file.setValue(key, value);
    // setValue changes only the copy in memory; the disk is written here, and only then does the
    // status show whether it worked.
    file.sync();
    if (file.status() != QSettings::NoError) {
        qWarning("%s: %s", qPrintable(writeErrorText()), qPrintable(filePath()));
        return false;
    }
    return true;
}

// The default stands in for a missing key or an unreadable file. A key that is present with an
// empty value gives the empty text, not the default.
QString Settings::readValue(const QString &key, const QVariant &defaultValue)
{
    if (fileUnreadable())
        return defaultValue.toString();
    QSettings file(filePath(), QSettings::IniFormat);
    if (!file.contains(key))
        return defaultValue.toString();
    return textValue(file.value(key));
}

// Builds one st element per storage under a root r and compresses the text. One password that
// cannot be protected voids the whole result, so a caller must check for that before storing it,
// or the saved list would be replaced by nothing. An empty list still gives bytes, because the
// root element is there.
QByteArray Settings::storagesToValue(const QList<fileStorage> &list, bool *ok)
{
    bool protectedOk = true;
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("r"));
    doc.appendChild(root);
    for (const fileStorage &storage : list) {
        QDomElement st = doc.createElement(QStringLiteral("st"));
        st.setAttribute(QStringLiteral("n"), storage.n);
        st.setAttribute(QStringLiteral("t"), storage.t);
        st.setAttribute(QStringLiteral("l"), storage.l);
        st.setAttribute(QStringLiteral("p"), protectPassword(storage.p, &protectedOk));
        st.setAttribute(QStringLiteral("d"), storage.d);
        st.setAttribute(QStringLiteral("fh"), storage.fh);
        st.setAttribute(QStringLiteral("fp"), int(storage.fp));
        root.appendChild(st);
    }
    if (ok)
        *ok = protectedOk;
    // Tested after the loop, so each failing password gets its own log line before the result is
    // given up.
    if (!protectedOk)
        return QByteArray();
    return qCompress(doc.toString(0).toUtf8());
}

QList<fileStorage> Settings::storagesFromValue(const QByteArray &value)
{
    QList<fileStorage> list;
    QByteArray bytes = uncompressList(value);
    // XML allows no NUL character, so the text is cut at the first one; otherwise the parser would
    // refuse the document.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    if (bytes.isEmpty())
        return list;
    QDomDocument doc;
    if (!doc.setContent(QString::fromUtf8(bytes)))
        return list;
    const QDomNodeList children = doc.documentElement().childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement st = children.at(i).toElement();
        // Comments and text nodes are children too; toElement() gives a null element for them.
        if (st.isNull())
            continue;
        // An entry lacking one of these five attributes is skipped while the others still load.
        // The attributes fh and fp may be missing and then read as empty text and 0.
        if (!st.hasAttribute(QStringLiteral("n")) || !st.hasAttribute(QStringLiteral("t"))
            || !st.hasAttribute(QStringLiteral("l")) || !st.hasAttribute(QStringLiteral("p"))
            || !st.hasAttribute(QStringLiteral("d")))
            continue;
        fileStorage storage;
        storage.n = st.attribute(QStringLiteral("n"));
        storage.t = st.attribute(QStringLiteral("t")).toInt();
        storage.l = st.attribute(QStringLiteral("l"));
        storage.p = unprotectPassword(st.attribute(QStringLiteral("p")));
        storage.d = st.attribute(QStringLiteral("d"));
        storage.fh = st.attribute(QStringLiteral("fh"));
        storage.fp = quint16(st.attribute(QStringLiteral("fp")).toInt());
        list << storage;
    }
    return list;
}

// Follows the same all-or-nothing rule for passwords as storagesToValue(), but writes JSON with
// the accounts in an array under EE.
QByteArray Settings::emailAccountsToValue(const QList<emailAccount> &list, bool *ok)
{
    bool protectedOk = true;
    QJsonArray array;
    for (const emailAccount &account : list) {
        QJsonObject object;
        object.insert(QStringLiteral("email"), account.email);
        object.insert(QStringLiteral("sender"), account.sender);
        object.insert(QStringLiteral("smtp"), account.smtp);
        object.insert(QStringLiteral("enc"), account.enc);
        object.insert(QStringLiteral("p"), protectPassword(account.p, &protectedOk));
        object.insert(QStringLiteral("port"), int(account.port));
        array.append(object);
    }
    if (ok)
        *ok = protectedOk;
    if (!protectedOk)
        return QByteArray();
    QJsonObject root;
    root.insert(QStringLiteral("EE"), array);
    return qCompress(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

QList<emailAccount> Settings::emailAccountsFromValue(const QByteArray &value)
{
    QList<emailAccount> list;
    const QByteArray bytes = uncompressList(value);
    if (bytes.isEmpty())
        return list;
    // Damaged JSON needs no check of its own: it gives a null document, whose object and array are
    // empty, so the loop does not run.
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    const QJsonArray array = doc.object().value(QStringLiteral("EE")).toArray();
    for (const QJsonValue &item : array) {
        const QJsonObject object = item.toObject();
        // Fields missing from the JSON become empty text or 0; the account is kept all the same.
        emailAccount account;
        account.email = object.value(QStringLiteral("email")).toString();
        account.sender = object.value(QStringLiteral("sender")).toString();
        account.smtp = object.value(QStringLiteral("smtp")).toString();
        account.enc = object.value(QStringLiteral("enc")).toInt();
        account.p = unprotectPassword(object.value(QStringLiteral("p")).toString());
        account.port = quint16(object.value(QStringLiteral("port")).toInt());
        list << account;
    }
    return list;
}

QString Settings::styleSheet(const Settings &settings)
{
    // For the colour #204060 the channels 32, 64 and 96 become 143, 159 and 175, which gives
    // #8f9faf.
    const QColor base(settings.color);
    // The base colour mixed half and half with white ("#66ffffff" counts by
    // its colour channels only).
    const QColor mixed((base.red() + 255) / 2, (base.green() + 255) / 2, (base.blue() + 255) / 2);
    const QString mixedName = mixed.name(QColor::HexRgb).toLower();
    return fillStyleSheet(settings.fontFamily, settings.fontSize, settings.color,
                          settings.fontHeight, settings.density, mixedName, mixedName);
}

// Fills the numbered placeholders %1 to %20 of the style template. A template that cannot be
// opened gives an empty sheet and a log line.
QString fillStyleSheet(const QString &fontFamily, int fontSize, const QString &color,
                       int fontHeight, int density, const QString &mixedColor,
                       const QString &mixedColor2)
{
    QFile file(QString::fromLatin1(kStyleTemplate));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("The style sheet template %s is missing", kStyleTemplate);
        return QString();
    }
    // One rule a line in the resource; the sheet itself is one line.
    QString text = QString::fromUtf8(file.readAll());
    // Line ends are removed without a space in their place, so a template line must not rely on
    // its end to separate two words.
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));

    const int h = fontHeight;
    const int d = density;
    // The position is the contract with the template: %1 takes the first value and %20 the last,
    // so inserting or removing one shifts all that follow. With h = 15 and d = 3, %3 becomes 22 +
    // 6 = 28.
    const QString values[20] = {
        color,
        QString::number(h + 2 * d),
        QString::number(int(std::floor(1.5 * h)) + 2 * d),
        QString::number(h + 2 * d + 4),
        QString::number(int(std::floor(0.6 * h)) + 2 * d),
        QStringLiteral("0"),
        fontFamily,
        QString::number(fontSize),
        QString::number(fontSize - 1),
        QString::number(d),
        QString::number(d + 1),
        QString::number(d + 2),
        QString::number(d + 3),
        QString::number(d + 4),
        QString::number(d + 6),
        QStringLiteral("0"),
        QString::number(h + 2 * d + 3),
        QStringLiteral("0"),
        mixedColor,
        mixedColor2,
    };

    QString out;
    out.reserve(text.size() + 512);
    const int n = text.size();
    // The template is walked once and inserted values are not scanned again, so a percent sign in
    // a font name stays as it is; chained arg() calls could replace it.
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 1 < n && text.at(i + 1).isDigit()) {
            // Like QString::arg: one or two digits name the placeholder.
            int number = text.at(i + 1).digitValue();
            int length = 2;
            // The second digit counts only if the pair is within 1 to 20: %12 takes value 12,
            // while %25 takes value 2 and leaves the 5 as text.
            if (i + 2 < n && text.at(i + 2).isDigit()) {
                const int two = number * 10 + text.at(i + 2).digitValue();
                if (two >= 1 && two <= 20) {
                    number = two;
                    length = 3;
                }
            }
            // %0 names no value, so its percent sign is copied like ordinary text.
            if (number >= 1 && number <= 20) {
                out += values[number - 1];
                // The loop's own step adds the last character, so only length - 1 is skipped here.
                i += length - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}
