#pragma once

#include "emailAccount.h"
#include "fileStorage.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>

// The manager's options, kept in "Kivo6_1.ini" in the application folder.
// The main window owns one object, loads it once and hands copies of what the
// project managers need to them; the options dialog edits a copy.
// The file is opened and closed again by every operation.
class Settings : public QObject
{
public:
    Settings();
    // Copies carry every member except the two lists and the icon sizes: the
    // options dialog edits a copy, and assigning it back must not lose the
    // lists that the other dialogs keep in the file.
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);
    ~Settings() override;

    // Reads everything, computes the metrics and the style sheet and copies
    // them into the helper object. False when the file could not be written
    // (the missing "Lg" is written back); the values are read all the same.
    // Without writeDefaults nothing is written: a look at the file only.
    bool load(bool writeDefaults = true);
    // Writes the options of the options dialog and the autostart entry.
    bool saveOptions();
    void readProxy();
    void readStorages();
    void readEmailAccounts();

    // The relay hosts of a link mode, deciphered with the cipher key; entries
    // that do not decipher are left out.
    QStringList relayHosts(bool tcp) const;

    static bool writeValue(const QString &key, const QVariant &value);
    static QString readValue(const QString &key, const QVariant &defaultValue = QVariant());
    static QString styleSheet(const Settings &settings);
    // Where the log export opens while no folder is saved: the user's
    // documents folder, else the home folder.
    static QString defaultExportFolder();

    // The file forms of the two lists ("SF" and "EA"), passwords protected.
    // When a password cannot be protected the result is empty and *ok false:
    // the caller must not write it. A stored password that does not open
    // reads as empty.
    static QByteArray storagesToValue(const QList<fileStorage> &storages, bool *ok = nullptr);
    static QList<fileStorage> storagesFromValue(const QByteArray &value);
    static QByteArray emailAccountsToValue(const QList<emailAccount> &accounts, bool *ok = nullptr);
    static QList<emailAccount> emailAccountsFromValue(const QByteArray &value);

    // The folder that holds the settings file: the application folder unless
    // a tool or a test names another one.
    static QString directory();
    static void setDirectory(const QString &folder);
    static QString filePath();
    // The operator's text for a failed write of the settings file.
    static QString writeErrorText();
    // A settings file that exists but cannot be read is never written: load()
    // then gives the defaults, and every write leaves the file alone.
    static bool fileUnreadable();
    static QString readErrorText();

    QByteArray mainGeometry;          // "MGeometry"
    QByteArray mainWindowState;       // "MWindowState"
    QString lang = QStringLiteral("ru");  // "Lg"
    QString langName;                 // display name of lang
    QString fontFamily = QStringLiteral("Segoe UI Semilight");  // "FF"
    quint8 fontSize = 9;              // "FS", 6..24
    int fontHeight = 0;               // pixels, computed by load()
    int iconWidth = -1;               // fontHeight + 6
    int iconHeight = -1;
    int toolButtonStyle = 2;          // "IStyle", a Qt::ToolButtonStyle
    QString color = QStringLiteral("#b0c4de");  // "Color"
    quint8 density = 3;               // "Density"
    bool autostart = false;           // the autostart entry exists
    bool preventSleep = true;         // in memory only
    QStringList kivoVersions;         // "KivoVer"
    quint8 relayWait = 5;             // "wait", seconds 1..30
    QString lastExportPath;           // "LP", defaultExportFolder() until saved
    int proxyType = 2;                // "ProxyType", 2 = no proxy
    QString proxyHost;
    quint16 proxyPort = 0;
    QString proxyLogin;
    QString proxyPassword;            // "ProxyPwd", protected in the file
    QList<fileStorage> storages;      // "SF"
    QList<emailAccount> emailAccounts;  // "EA"
    quint16 udpPort = 91;             // "udp"
    int threadPriority = 6;           // "priority", 1..6
    bool verboseLog = false;          // "log"
    bool tcpMode = false;             // "tcp" exists
    quint16 requestDelay = 0;         // "delay", ms, at most 5000
    quint16 udpChunkSize = 1000;      // "ups"
    bool restart = false;             // "restart"
    QTime dailyTime = QTime(23, 59);  // "Time"
    int emailEncoding = 1;            // "emailEncoding"

    QByteArray psk;                   // "psk": the 6 key bytes, empty when none
    quint64 cipherKey = 0;            // "CipherKey", else the program's own key
    QStringList relaysDtls;           // "RelaysDtls", enciphered entries
    QStringList relaysTcp;            // "RelaysTcp"
    quint16 tcpPort = 99;             // "tcpPort"
    // The outer bound of every client request's work, in seconds (1..3600):
    // past it the request's statement is interrupted.
    int requestBoundSecs = 60;        // "RequestBoundSecs"
    int sessionsPerAddress = 200;     // "SessionsPerAddress", 1 to 254

private:
    // Decides fileUnreadable() for this run; true when the file can be read.
    static bool checkReadable();
    void copyOptions(const Settings &other);
    void computeMetrics();
};

// Fills the style sheet template (the placeholders %1 to %20) in one pass, so
// that a value is never read as a placeholder.
QString fillStyleSheet(const QString &fontFamily, int fontSize, const QString &color,
                       int fontHeight, int density, const QString &mixedColor,
                       const QString &mixedColor2);
