// kivo-relay: a relay server double for tests and the demo. It serves the
// managers of one application folder: the key, the cipher key, the ports and
// the relay addresses come from that folder's settings file.
//
// Every event is printed to stdout as one line of compact JSON. Commands are
// read from stdin, one a line:
//   heartbeat on|off              answer heartbeats or not (all relays)
//   hello ANSWER                  the answer to later hellos (all relays)
//   dock on|off                   answer dock requests or leave them unanswered (all relays)
//   client CID SUB PN TEXT        a relayed client's packet (107) to the docked manager
//   burst K CID SUB PN TEXT       K such packets (numbers PN, PN+1, ...) in one write
//   zeros CID SUB PN BYTES        a relayed client's packet whose payload is BYTES zero bytes
//   clientlist N,N,...            the relay's client list (108)
//   reading on|off                TCP: read the managers' connections or leave them unread
//   quit
#include "ToolArgs.h"
#include "RelayInstance.h"
#include "statementShapes.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QSocketNotifier>

#include <climits>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// The flush matters when stdout is a pipe: the line would otherwise wait in the C library's buffer
// while the controlling process waits for it.
void printLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Does not return: std::exit ends the process with code 2. The checks in main() rely on that and
// go on without an else branch.
void fail(const QString &text)
{
    std::fprintf(stderr, "kivo-relay: %s\n", qPrintable(text));
    std::exit(2);
}

// QSettings reads an unquoted INI value with commas as a string list, whose toString() is empty
// once it has several entries. Joining the parts gives back the one text that the callers parse.
QString text(const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString().trimmed();
}

} // namespace

// Settles the configuration first, with command-line options taking precedence over the settings
// file, then starts one relay for each address, and only then reports "ready" and listens to
// stdin. From there everything runs in the one event loop: relay sockets and commands take turns,
// so a command changes a relay's behaviour without locks.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Relay server double"));
    parser.addHelpOption();
    const QCommandLineOption appOption(QStringLiteral("app"), QStringLiteral("Application folder."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Serve only this relay address (repeatable)."),
                                           QStringLiteral("ADDR"));
    const QCommandLineOption helloOption(QStringLiteral("hello"),
                                         QStringLiteral("Hello answer: N or ADDR=N (0, 1, 2, none, any text)."),
                                         QStringLiteral("ANSWER"));
    const QCommandLineOption noHeartbeat(QStringLiteral("no-heartbeat"),
                                         QStringLiteral("Never answer heartbeats."));
    const QCommandLineOption stopOption(QStringLiteral("stp"),
                                        QStringLiteral("Answer the dock with \"STP\"."));
    const QCommandLineOption omitOption(QStringLiteral("omit"), QStringLiteral("Leave a template out."),
                                        QStringLiteral("KEY"));
    const QCommandLineOption templateOption(QStringLiteral("template"),
                                            QStringLiteral("Send this plain text for a template."),
                                            QStringLiteral("KEY=TEXT"));
    const QCommandLineOption secondOption(QStringLiteral("second-port"),
                                          QStringLiteral("Name a second port in the dock response."));
    const QCommandLineOption dropDockOption(QStringLiteral("drop-dock-reply"),
                                            QStringLiteral("Leave the first dock request unanswered, as if its reply were lost."));
    const QCommandLineOption promoOption(QStringLiteral("promo"),
                                         QStringLiteral("Ask for the promo page (\"P\")."));
    const QCommandLineOption yuOption(QStringLiteral("yu"), QStringLiteral("Cloud-disk value \"YU\"."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption yaOption(QStringLiteral("ya"), QStringLiteral("Cloud-disk value \"YA\"."),
                                      QStringLiteral("TEXT"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Relay port instead of the settings' one."),
                                        QStringLiteral("PORT"));
    parser.addOptions({appOption, addressOption, helloOption, noHeartbeat, stopOption, omitOption,
                       templateOption, secondOption, dropDockOption, promoOption, yuOption, yaOption, portOption});
    ToolArgs::process(parser, app);
    if (!parser.isSet(appOption))
        fail(QStringLiteral("--app DIR is required"));

    const QString dir = parser.value(appOption);
    const QString settingsPath = QDir(dir).filePath(QStringLiteral("Kivo6_1.ini"));
    if (!QFileInfo::exists(settingsPath))
        fail(QStringLiteral("no settings file %1").arg(settingsPath));
    QSettings settings(settingsPath, QSettings::IniFormat);

    // The mere presence of the key selects TCP; its value is not looked at. The choice decides the
    // default port, the port key and the address list read below.
    const bool tcp = settings.contains(QStringLiteral("tcp"));
    // Twelve hexadecimal digits decode to the six bytes checked here. In TCP mode the length is
    // not checked, and a missing key simply gives an empty array.
    const QByteArray psk = QByteArray::fromHex(text(settings.value(QStringLiteral("psk"))).toLatin1());
    if (!tcp && psk.size() != 6)
        fail(QStringLiteral("the settings hold no \"psk\" of 12 hexadecimal digits"));
    // The program's own key serves unless the settings name another; a malformed one stops the
    // tool instead of falling back to the default.
    quint64 key = usefulFunctions::programCipherKey();
    if (settings.contains(QStringLiteral("CipherKey"))
        && !stringCipher::parseKey(text(settings.value(QStringLiteral("CipherKey"))), &key))
        fail(QStringLiteral("\"CipherKey\" is not 16 hexadecimal digits"));
    // Shared, because the encipher function handed to each relay holds its own reference to the
    // cipher.
    auto cipher = std::make_shared<stringCipher>(key);

    // The port is settled in three steps, later ones winning: the default of the mode, the
    // settings' entry, then the --port option.
    quint16 port = tcp ? 99 : 91;
    const QString portKey = tcp ? QStringLiteral("tcpPort") : QStringLiteral("udp");
    if (settings.contains(portKey))
        port = quint16(text(settings.value(portKey)).toUInt());
    if (parser.isSet(portOption))
        port = quint16(ToolArgs::integer(parser, portOption.names().first(), 1, 65535));

    // The settings keep the addresses enciphered, one entry between commas. They need the key
    // settled above, and an entry that deciphers to nothing is dropped.
    QStringList addresses;
    const QString listKey = tcp ? QStringLiteral("RelaysTcp") : QStringLiteral("RelaysDtls");
    if (settings.contains(listKey)) {
        for (const QString &entry : text(settings.value(listKey)).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QString address = cipher->decryptText(entry.trimmed()).trimmed();
            if (!address.isEmpty())
                addresses << address;
        }
    } else if (!tcp) {
        // Loopback addresses stand in only when the DTLS list is absent altogether. A list that is
        // present but yields no address, or TCP without its list, ends in the failure below unless
        // --address is given.
        addresses << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.2");
    }
    // Replaces the list from the settings, not just filters it, so an address that is not in the
    // settings can be served too. These values are plain text and are not deciphered.
    if (parser.isSet(addressOption))
        addresses = parser.values(addressOption);
    if (addresses.isEmpty())
        fail(QStringLiteral("no relay address to serve"));

    RelayBehaviour common;
    common.heartbeats = !parser.isSet(noHeartbeat);
    common.stop = parser.isSet(stopOption);
    common.secondPort = parser.isSet(secondOption);
    common.promo = parser.isSet(promoOption);
    // The option is a count of one: the first dock request stays unanswered and later ones are not
    // affected by it.
    common.dropDockReplies = parser.isSet(dropDockOption) ? 1 : 0;
    common.yu = parser.value(yuOption);
    common.ya = parser.value(yaOption);
    common.omit = parser.values(omitOption);
    // The reference texts go in first, so that a --template with the same key overwrites its text
    // and the other keys keep theirs.
    common.templates = statementShapes::referenceTemplates();
    for (const QString &item : parser.values(templateOption)) {
        const int eq = item.indexOf(QLatin1Char('='));
        // Refuses both a missing "=" and an empty key. Only the first "=" separates: "a=b=c" sets
        // key "a" to "b=c", and "a=" sets an empty text.
        if (eq <= 0)
            fail(QStringLiteral("--template wants KEY=TEXT"));
        common.templates.insert(item.left(eq), item.mid(eq + 1));
    }
    QHash<QString, QString> helloByAddress;
    for (const QString &item : parser.values(helloOption)) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq > 0)
            helloByAddress.insert(item.left(eq), item.mid(eq + 1));
        else
            common.hello = item;
    }

    std::vector<std::unique_ptr<RelayInstance>> relays;
    const auto encipher = [cipher](const QString &plain) { return cipher->encryptText(plain); };
    for (const QString &address : addresses) {
        // A copy for each relay, since behaviour() hands out the relay's own object and its fields
        // change while it runs.
        RelayBehaviour behaviour = common;
        behaviour.hello = helloByAddress.value(address, common.hello);
        auto relay = std::make_unique<RelayInstance>(address, port, tcp, psk, behaviour, encipher,
                                                     printLine);
        QString error;
        // One address that cannot be bound ends the whole tool, so "ready" below means that every
        // relay has started.
        if (!relay->start(&error))
            fail(QStringLiteral("cannot listen on %1:%2: %3").arg(address).arg(port).arg(error));
        relays.push_back(std::move(relay));
    }
    printLine({{QStringLiteral("event"), QStringLiteral("ready")},
               {QStringLiteral("mode"), tcp ? QStringLiteral("TCP") : QStringLiteral("DTLS")},
               {QStringLiteral("port"), int(port)}});

    // Watches stdin from the event loop, since a blocking read would stop the relays from
    // answering. The handler captures locals of main() by reference, which stay alive until exec()
    // has returned.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    int scanned = 0;   // bytes of pending known to hold no line end (long lines)
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        static char buffer[65536];
        // One read for each activation: it takes what is there, which may be half a line or
        // several lines, and pending carries the rest over.
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // At the end of input the descriptor stays readable, so a notifier left enabled would fire
        // over and over.
        if (got <= 0) {
            // The controlling side went away: nothing more will be asked.
            input.setEnabled(false);
            // The event loop goes on, so the relays keep serving after stdin has ended.
            return;
        }
        pending.append(buffer, int(got));
        int newline;
        // With "dock on\nhel" read, "dock on" is run and "hel" stays with scanned = 3; the next
        // read searches from there on and not from the start again.
        while ((newline = pending.indexOf('\n', scanned)) >= 0) {
            const QString line = QString::fromUtf8(pending.left(newline)).trimmed();
            pending.remove(0, newline + 1);
            // The removal has shifted the remaining bytes to the front, so the old offset no
            // longer fits.
            scanned = 0;
            const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A blank line is passed over without a reply; every other line gets one, in the order
            // read.
            if (words.isEmpty())
                continue;
            const QString command = words.first();
            bool done = true;
            if (command == QLatin1String("quit")) {
                // Only asks the event loop to end, so this command still gets its "done" line.
                app.quit();
            } else if (command == QLatin1String("heartbeat") && words.size() == 2) {
                // Any word but "on" counts as off; "reading" and "dock" below do the same.
                for (auto &relay : relays)
                    relay->behaviour().heartbeats = words.at(1) == QLatin1String("on");
            } else if (command == QLatin1String("reading") && words.size() == 2) {
                for (auto &relay : relays)
                    relay->setReading(words.at(1) == QLatin1String("on"));
            } else if (command == QLatin1String("dock") && words.size() == 2) {
                // Works through the countdown of unanswered requests: INT_MAX leaves practically
                // all of them unanswered, and 0 answers from now on, also ending what is left of
                // --drop-dock-reply.
                for (auto &relay : relays)
                    relay->behaviour().dropDockReplies = words.at(1) == QLatin1String("on") ? 0 : INT_MAX;
            } else if (command == QLatin1String("hello") && words.size() == 2) {
                // Also overwrites the answers that --hello gave to single addresses.
                for (auto &relay : relays)
                    relay->behaviour().hello = words.at(1);
            } else if ((command == QLatin1String("client") && words.size() >= 4)
                       || (command == QLatin1String("burst") && words.size() >= 5)) {
                const bool burst = command == QLatin1String("burst");
                // Index of the CID word: "burst" has its count in front of it, which moves the
                // three numbers one place to the right.
                const int first = burst ? 2 : 1;
                // A count that is no number reads as 0 and is raised to 1; 500 is lowered to 100.
                const int copies = burst ? qBound(1, words.at(1).toInt(), 100) : 1;
                RelayWire::Packet packet;
                packet.code = 107;
                packet.clientId = words.at(first).toInt();
                packet.subCode = words.at(first + 1).toInt();
                packet.packetNumber = words.at(first + 2).toInt();
                // The payload is the rest of the line after the numbers.
                QString rest = line;
                // Each round drops one leading word. For "client 3 5 7 hello world" four rounds
                // leave "hello world". Rejoining words instead would lose repeated spaces inside
                // the text.
                for (int i = 0; i < first + 3; ++i)
                    rest = rest.section(QLatin1Char(' '), 1);
                packet.payload = words.size() > first + 3 ? rest.toUtf8() : QByteArray();
                QList<RelayWire::Packet> packets;
                for (int i = 0; i < copies; ++i) {
                    packets << packet;
                    // The packet number is one byte on the wire, so it wraps: a burst of 3 from
                    // 254 carries 254, 255 and 0.
                    packet.packetNumber = (packet.packetNumber + 1) & 0xff;
                }
                done = false;
                // inject() stands before the "||" so that it is called on every relay; the other
                // way round, the first success would skip the rest. One relay that accepts is
                // enough for "done".
                for (auto &relay : relays)
                    done = relay->inject(packets) || done;
            } else if (command == QLatin1String("zeros") && words.size() == 5) {
                // A payload that compresses about a thousandfold: what a
                // relayed peer can make the manager inflate.
                RelayWire::Packet packet;
                packet.code = 107;
                packet.clientId = words.at(1).toInt();
                packet.subCode = words.at(2).toInt();
                packet.packetNumber = words.at(3).toInt();
                // Held between 0 and 512 MiB; a size that is no number gives an empty payload.
                packet.payload = QByteArray(qBound(0, words.at(4).toInt(), 512 * 1024 * 1024), '\0');
                done = false;
                for (auto &relay : relays)
                    done = relay->inject({packet}) || done;
            } else if (command == QLatin1String("clientlist")) {
                RelayWire::Packet packet;
                packet.code = 108;
                // value() gives an empty string when the word is missing, so "clientlist" alone
                // sends an empty list.
                packet.payload = words.value(1).toUtf8();
                done = false;
                for (auto &relay : relays)
                    done = relay->inject({packet}) || done;
            } else {
                // Unknown commands and known ones with the wrong number of words end here and are
                // answered with "refused".
                done = false;
            }
            // The echo is cut to 200 characters, as a packet's text can make the line very long.
            printLine({{QStringLiteral("event"), done ? QStringLiteral("done") : QStringLiteral("refused")},
                       {QStringLiteral("command"), line.left(200)}});
        }
        scanned = pending.size();
    });
    return app.exec();
}
