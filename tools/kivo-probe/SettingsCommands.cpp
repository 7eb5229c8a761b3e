#include "ToolCommands.h"

#include "Settings.h"

#include <QCryptographicHash>
#include <QDir>

// Settings subcommands: what the manager reads from a settings file, and
// adding a sender account the way the e-mail accounts dialog stores it.
// Passwords are never printed; the dump shows their SHA-256 instead.

namespace {

QString secretDigest(const QString &secret)
{
    if (secret.isEmpty())
        return QStringLiteral("(empty)");
    return QStringLiteral("sha256:")
        + QString::fromLatin1(
            QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Checks that args holds count arguments, the first an existing folder, and
// points the settings there. 0 when done, else the exit code after the message.
int useSettingsFolder(const QStringList &args, int count, const char *usage, QTextStream &err)
{
    if (args.size() != count) {
        err << "usage: " << usage << '\n';
        return 2;
    }
    if (!QDir(args.at(0)).exists()) {
        err << "no such folder: " << args.at(0) << '\n';
        return 1;
    }
    Settings::setDirectory(QDir(args.at(0)).absolutePath());
    return 0;
}

int settingsDump(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (const int rc = useSettingsFolder(args, 1, "settings-dump DIR", err))
        return rc;
    Settings settings;
    const bool written = settings.load();

    out << "file=" << QDir::toNativeSeparators(Settings::filePath()) << '\n';
    out << "Lg=" << settings.lang << '\n';
    out << "FF=" << settings.fontFamily << '\n';
    out << "FS=" << settings.fontSize << '\n';
    out << "Color=" << settings.color << '\n';
    out << "Density=" << settings.density << '\n';
    out << "IStyle=" << settings.toolButtonStyle << '\n';
    out << "LP=" << settings.lastExportPath << '\n';
    out << "KivoVer=" << settings.kivoVersions.join(QLatin1Char(',')) << '\n';
    out << "KivoVer.count=" << settings.kivoVersions.size() << '\n';
    out << "wait=" << settings.relayWait << '\n';
    out << "log=" << (settings.verboseLog ? 1 : 0) << '\n';
    out << "delay=" << settings.requestDelay << '\n';
    out << "restart=" << (settings.restart ? 1 : 0) << '\n';
    out << "priority=" << settings.threadPriority << '\n';
    out << "tcp=" << (settings.tcpMode ? 1 : 0) << '\n';
    out << "ups=" << settings.udpChunkSize << '\n';
    out << "udp=" << settings.udpPort << '\n';
    out << "Time=" << settings.dailyTime.toString(QStringLiteral("HH:mm:ss")) << '\n';
    out << "emailEncoding=" << settings.emailEncoding << '\n';
    out << "autostart=" << (settings.autostart ? 1 : 0) << '\n';
    out << "ProxyType=" << settings.proxyType << '\n';
    out << "ProxyHost=" << settings.proxyHost << '\n';
    out << "ProxyPort=" << settings.proxyPort << '\n';
    out << "ProxyLogin=" << settings.proxyLogin << '\n';
    out << "ProxyPwd=" << secretDigest(settings.proxyPassword) << '\n';
    out << "psk=" << (settings.psk.isEmpty() ? "none" : "set") << '\n';
    out << "tcpPort=" << settings.tcpPort << '\n';
    out << "RelaysDtls=" << settings.relayHosts(false).join(QLatin1Char(',')) << '\n';
    out << "RelaysTcp=" << settings.relayHosts(true).join(QLatin1Char(',')) << '\n';
    out << "SF.count=" << settings.storages.size() << '\n';
    for (int i = 0; i < settings.storages.size(); ++i) {
        const fileStorage &s = settings.storages.at(i);
        out << "SF." << i << "=n:" << s.n << " t:" << s.t << " l:" << s.l
            << " p:" << secretDigest(s.p) << " d:" << s.d << " fh:" << s.fh << " fp:" << s.fp
            << '\n';
    }
    out << "EA.count=" << settings.emailAccounts.size() << '\n';
    for (int i = 0; i < settings.emailAccounts.size(); ++i) {
        const emailAccount &a = settings.emailAccounts.at(i);
        out << "EA." << i << "=email:" << a.email << " sender:" << a.sender << " smtp:" << a.smtp
            << " enc:" << a.enc << " port:" << a.port << " p:" << secretDigest(a.p) << '\n';
    }
    if (!written) {
        err << Settings::writeErrorText() << '\n';
        return 1;
    }
    return 0;
}

int addAccount(const QStringList &args, QTextStream &out, QTextStream &err)
{
    if (const int rc = useSettingsFolder(args, 3, "add-account DIR EMAIL PASSWORD", err))
        return rc;
    Settings settings;
    settings.readEmailAccounts();

    emailAccount account;
    account.email = args.at(1);
    account.p = args.at(2);
    QList<emailAccount> accounts = settings.emailAccounts;
    bool replaced = false;
    for (emailAccount &existing : accounts) {
        if (existing.email == account.email) {
            account.sender = existing.sender;
            account.smtp = existing.smtp;
            account.enc = existing.enc;
            account.port = existing.port;
            existing = account;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        accounts << account;

    bool protectedOk = true;
    const QByteArray value = Settings::emailAccountsToValue(accounts, &protectedOk);
    if (!protectedOk) {
        err << "the password could not be protected; nothing written\n";
        return 1;
    }
    if (!Settings::writeValue(QStringLiteral("EA"), value)) {
        err << Settings::writeErrorText() << '\n';
        return 1;
    }
    settings.readEmailAccounts();
    out << (replaced ? "replaced " : "added ") << account.email << '\n';
    out << "EA.count=" << settings.emailAccounts.size() << '\n';
    return 0;
}

} // namespace

KIVO_TOOL_COMMAND("settings-dump", "DIR  (the manager's settings as it loads them, writing a missing \"Lg\" like it; secrets as SHA-256)",
                   settingsDump);
KIVO_TOOL_COMMAND("add-account", "DIR EMAIL PASSWORD  (adds or replaces a sender e-mail account)",
                   addAccount);
