/*
 * Dumps a settings folder as key=value lines, or adds or replaces one sender account in it. Both
 * handlers first go through useSettingsFolder, which sets the directory that the static and the
 * per-object Settings calls then share, so it must run before any load or write. Adding an account
 * parses the options, refuses a folder in use, merges the new values over a stored account of the
 * same address, writes the whole list back and reads it again for the report. Refused requests
 * return 2, failed protection or writing returns 1.
 */
#include "ToolCommands.h"

#include "DatabaseLock.h"
#include "Settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>

// Settings subcommands: what the manager reads from a settings file, and
// adding a sender account the way the e-mail accounts dialog stores it.
// Passwords are never printed; the dump shows their SHA-256 instead.

namespace {

// The digest lets two dumps be compared for equal passwords. An empty secret gets its own word,
// because its hash would look like that of a password that is set.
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
    // The count is checked before args.at(0) is touched; callers may index up to count - 1 once
    // this returns 0.
    if (args.size() != count) {
        err << "usage: " << usage << '\n';
        return 2;
    }
    if (!QDir(args.at(0)).exists()) {
        err << "no such folder: " << args.at(0) << '\n';
        return 2;
    }
    // The absolute path keeps the setting valid whatever happens to the working directory later.
    Settings::setDirectory(QDir(args.at(0)).absolutePath());
    return 0;
}

// One sender account as the dump shows it (the password as SHA-256).
void printAccount(QTextStream &out, int index, const emailAccount &a)
{
    // The index is the position in the stored list, counted from 0.
    out << "EA." << index << "=email:" << a.email << " sender:" << a.sender << " smtp:" << a.smtp << " enc:" << a.enc
        << " port:" << a.port << " p:" << secretDigest(a.p) << '\n';
}

int settingsDump(const QStringList &args, QTextStream &out, QTextStream &err)
{
    // Any non-zero result is already the exit code, with its message written to err.
    if (const int rc = useSettingsFolder(args, 1, "settings-dump DIR", err))
        return rc;
    // A look: a missing "Lg" is not written back as the manager does.
    Settings settings;
    settings.load(false);

    out << "file=" << QDir::toNativeSeparators(Settings::filePath()) << '\n';
    out << "Lg=" << settings.lang << '\n';
    out << "FF=" << settings.fontFamily << '\n';
    out << "FS=" << settings.fontSize << '\n';
    out << "Color=" << settings.color << '\n';
    out << "Density=" << settings.density << '\n';
    out << "IStyle=" << settings.toolButtonStyle << '\n';
    out << "LP=" << settings.lastExportPath << '\n';
    out << "KivoVer=" << settings.kivoVersions.join(QLatin1Char(',')) << '\n';
    // The joined line alone can't tell an empty list from a list with one empty entry; the count
    // shows 0 or 1.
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
    // Only the presence of the key is shown, not even a digest.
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
    for (int i = 0; i < settings.emailAccounts.size(); ++i)
        printAccount(out, i, settings.emailAccounts.at(i));
    return 0;
}

// Shared by the option parser and by useSettingsFolder, so both kinds of misuse print the same
// text.
const char addAccountUsage[] =
    "add-account DIR EMAIL PASSWORD [--server HOST] [--port N] [--encryption 0|1|2] [--sender NAME]";

// Nothing is written until the arguments, the folder, the lock check and the merged account have
// all passed, so each refusal leaves the settings file as it was.
int addAccount(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // Options may stand anywhere; what is left are the three positions.
    QStringList args;
    QHash<QString, QString> options;
    const QStringList known = {QStringLiteral("--server"), QStringLiteral("--port"), QStringLiteral("--encryption"),
                               QStringLiteral("--sender")};
    for (int i = 0; i < arguments.size(); ++i) {
        // For DIR --port 465 EMAIL PASSWORD, args becomes DIR, EMAIL, PASSWORD and options maps
        // --port to 465. A position can't start with two dashes, since it would be taken for an
        // option.
        const QString &a = arguments.at(i);
        if (!a.startsWith(QLatin1String("--"))) {
            args << a;
            continue;
        }
        // An unknown option and an option at the very end without a value are both usage errors.
        if (!known.contains(a) || i + 1 >= arguments.size()) {
            err << "usage: " << addAccountUsage << '\n';
            return 2;
        }
        // The increment consumes the value, so the loop doesn't see it as a position, and a value
        // may itself start with dashes. A repeated option keeps its last value.
        options.insert(a, arguments.at(++i));
    }
    bool ok = true;
    // The default "0" makes an absent option pass the range check; it is not stored, because the
    // merge below asks whether the option was given. Text such as "abc" clears ok. An explicit 0
    // passes here but is refused after the merge.
    const int port = options.value(QStringLiteral("--port"), QStringLiteral("0")).toInt(&ok);
    if (!ok || port < 0 || port > 65535) {
        err << "--port takes a number from 0 to 65535\n";
        return 2;
    }
    const int enc = options.value(QStringLiteral("--encryption"), QStringLiteral("0")).toInt(&ok);
    if (!ok || enc < 0 || enc > 2) {
        err << "--encryption takes 0 (none), 1 (SSL) or 2 (STARTTLS)\n";
        return 2;
    }
    // The options are already taken out, so exactly three positions must remain. The accesses to
    // args below rely on this check.
    if (const int rc = useSettingsFolder(args, 3, addAccountUsage, err))
        return rc;
    // A running manager writes this file too: it would lose the account.
    const QStringList held = DatabaseLock::heldInApplication(args.at(0));
    // The list names who holds the folder; a single entry is enough to stop before the accounts
    // are even read.
    if (!held.isEmpty()) {
        err << "add-account: " << QDir::toNativeSeparators(args.at(0))
            << " is in use by a running manager or host: " << held.join(QStringLiteral(", "))
            << "; stop it first, nothing written\n";
        return 2;
    }
    // Only the account list is loaded, as only the "EA" value is written back.
    Settings settings;
    settings.readEmailAccounts();

    emailAccount account;
    account.email = args.at(1);
    account.p = args.at(2);
    // The merge works on a copy; settings keeps the stored list until it is read again after the
    // write.
    QList<emailAccount> accounts = settings.emailAccounts;
    bool replaced = false;
    for (emailAccount &existing : accounts) {
        // The address is compared exactly, so a different letter case counts as another account.
        if (existing.email == account.email) {
            // The stored fields are copied first so that the options can override them one by one.
            // With port 587 stored and only --port 465 given, the server, encryption and sender
            // stay and the port becomes 465. The password is not copied, since the command line
            // always supplies it.
            account.sender = existing.sender;
            account.smtp = existing.smtp;
            account.enc = existing.enc;
            account.port = existing.port;
            replaced = true;
            break;
        }
    }
    // What the options name replaces what was stored.
    if (options.contains(QStringLiteral("--server")))
        account.smtp = options.value(QStringLiteral("--server"));
    if (options.contains(QStringLiteral("--port")))
        account.port = port;
    if (options.contains(QStringLiteral("--encryption")))
        account.enc = enc;
    if (options.contains(QStringLiteral("--sender")))
        account.sender = options.value(QStringLiteral("--sender"));
    // An account without server or port could never send; only a stored
    // account of the same address may supply them.
    if (account.smtp.trimmed().isEmpty() || account.port == 0) {
        err << "add-account: " << account.email << " needs --server HOST and --port N"
            << (replaced ? " (the stored account lacks them)" : " (no stored account of that address supplies them)")
            << "; nothing written\n";
        return 2;
    }
    // The list is changed only now, after the merged account has proved complete. If an address is
    // stored twice, the first entry is replaced, the same one the merge took its values from.
    if (replaced) {
        for (emailAccount &existing : accounts) {
            if (existing.email == account.email) {
                existing = account;
                break;
            }
        }
    } else {
        accounts << account;
    }

    bool protectedOk = true;
    // The value holds all the accounts, so the others must be passed along or they would vanish
    // from the file. A failed protection shows in protectedOk and has to be checked before
    // writing.
    const QByteArray value = Settings::emailAccountsToValue(accounts, &protectedOk);
    if (!protectedOk) {
        err << "the password could not be protected; nothing written\n";
        return 1;
    }
    if (!Settings::writeValue(QStringLiteral("EA"), value)) {
        err << Settings::writeErrorText() << '\n';
        return 1;
    }
    // Reading again makes the count and the printed account reflect what was stored, not the copy
    // in memory.
    settings.readEmailAccounts();
    out << (replaced ? "replaced " : "added ") << account.email << '\n';
    out << "EA.count=" << settings.emailAccounts.size() << '\n';
    // The account as it reads back from the file.
    for (int i = 0; i < settings.emailAccounts.size(); ++i) {
        if (settings.emailAccounts.at(i).email == account.email)
            printAccount(out, i, settings.emailAccounts.at(i));
    }
    return 0;
}

} // namespace

KIVO_TOOL_COMMAND("settings-dump", "DIR  (the manager's settings as it loads them, writing a missing \"Lg\" like it; secrets as SHA-256)",
                   settingsDump);
KIVO_TOOL_COMMAND("add-account",
                  "DIR EMAIL PASSWORD [--server HOST] [--port N] [--encryption 0|1|2] [--sender NAME]  (adds or "
                  "replaces a sender e-mail account and prints it as stored; a new account needs --server and --port)",
                   addAccount);
