/*
 * Turns command-line text into checked values for the commands. parseArgs comes first: it runs the
 * parser and settles help and usage errors, so the readers can assume parsed options. readInt is
 * the shared range check behind both readInts, which reports on a stream, and readPacketOptions,
 * which hands its message back to the caller.
 */
#include "ClientCommands.h"

#include <QFile>

void addPacketOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {"host", "Address of the peer (default 127.0.0.1).", "address", "127.0.0.1"},
        {"port", "Port of the peer.", "port"},
        {"code", "Command code (signed byte).", "code"},
        {"sub", "Sub-code.", "sub", "0"},
        {"number", "Packet number.", "number", "1"},
        {"client", "Client number.", "client", "0"},
        {"reserved", "Reserved byte.", "reserved", "0"},
        {"payload", "Payload text (UTF-8).", "text"},
        {"payload-file", "Payload read from a file.", "file"},
        {"payload-hex", "Payload given in hex.", "hex"},
        {"repeat", "Send the packet this many times with the same number.", "times", "1"},
        {"wait", "Milliseconds to listen after the last send.", "ms", "3000"},
        {"expect", "Stop after this many packets back; exit 1 when fewer came.", "count", "0"},
        {"hex", "Print payloads in hex."},
    });
}

// An option left out is read through its default. One without a default reads as empty text and
// fails here, so callers test isSet first when they want a clearer message. *value is untouched on
// failure.
bool readInt(const QCommandLineParser &parser, const QString &name, int min, int max, int *value,
             QString *error)
{
    bool ok = false;
    const int v = parser.value(name).toInt(&ok);
    if (!ok || v < min || v > max) {
        *error = QStringLiteral("--%1 must be a number from %2 to %3, not \"%4\"").arg(name).arg(min).arg(max).arg(parser.value(name));
        return false;
    }
    *value = v;
    return true;
}

// Stops at the first fault, so the options before it have already been written to their targets.
bool readInts(const QCommandLineParser &parser, const QString &command, std::initializer_list<IntOption> options,
              QTextStream &err)
{
    for (const IntOption &option : options) {
        QString error;
        if (!readInt(parser, QString::fromLatin1(option.name), option.min, option.max, option.value, &error)) {
            err << "kivo-client " << command << ": " << error << "\n";
            return false;
        }
    }
    return true;
}

bool readPacketOptions(const QCommandLineParser &parser, PacketOptions *o, QString *error)
{
    // The header fields are single bytes, so values are read into ints and narrowed only after the
    // range check: 300 for --sub is refused here, where a direct cast would turn it into 44.
    int port = 0, code = 0, sub = 0, number = 0, client = 0, reserved = 0;
    if (!parser.isSet("port")) {
        *error = QStringLiteral("--port is required");
        return false;
    }
    if (!parser.isSet("code")) {
        *error = QStringLiteral("--code is required");
        return false;
    }
    // The last three go straight into *o, so after a failure it may be partly filled and should
    // not be used.
    if (!readInt(parser, "port", 1, 65535, &port, error) || !readInt(parser, "code", -128, 127, &code, error)
        || !readInt(parser, "sub", 0, 255, &sub, error) || !readInt(parser, "number", 0, 255, &number, error)
        || !readInt(parser, "client", 0, 255, &client, error)
        || !readInt(parser, "reserved", 0, 255, &reserved, error)
        || !readInt(parser, "repeat", 1, 1000, &o->repeat, error)
        || !readInt(parser, "wait", 0, 600000, &o->waitMs, error)
        || !readInt(parser, "expect", 0, 100000, &o->expect, error))
        return false;
    o->host = parser.value("host");
    o->port = quint16(port);
    o->header.code = qint8(code);
    o->header.subCode = quint8(sub);
    o->header.number = quint8(number);
    o->header.clientId = quint8(client);
    o->header.reserved = quint8(reserved);
    o->hex = parser.isSet("hex");
    // When several payload options are given, the file wins over hex and hex over text. With none
    // of them the payload is empty.
    if (parser.isSet("payload-file")) {
        QFile file(parser.value("payload-file"));
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1").arg(file.fileName());
            return false;
        }
        o->payload = file.readAll();
    } else if (parser.isSet("payload-hex")) {
        // fromHex skips characters that are not hex digits, so "01 ff" gives two bytes.
        o->payload = QByteArray::fromHex(parser.value("payload-hex").toLatin1());
    } else {
        o->payload = parser.value("payload").toUtf8();
    }
    return true;
}

// The command's own options must be added to the parser before this call, or they are refused as
// unknown and missing from the help. Stray positional arguments count as an error too.
bool parseArgs(QCommandLineParser &parser, const QString &command, const QStringList &args, QTextStream &out,
               QTextStream &err, int *exitCode)
{
    // Makes -port mean the same as --port; by default Qt would read it as the short options p, o,
    // r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show these options."));
    parser.addOption(help);
    auto helpText = [&] {
        // Qt's first line names the program's path; ours names the command.
        const QString text = parser.helpText();
        return QStringLiteral("Usage: kivo-client %1 [options]").arg(command) + text.mid(text.indexOf(QLatin1Char('\n')));
    };
    // parse() takes the first entry as the program name and skips it, so the command stands in
    // that place. Unlike process(), it returns on errors and leaves the exit code to us.
    const bool parsed = parser.parse(QStringList{command} + args);
    if (parsed && parser.isSet(help)) {
        out << helpText();
        out.flush();
        *exitCode = ExitOk;
        return false;
    }
    if (parsed && parser.positionalArguments().isEmpty())
        return true;
    // An empty errorText means parsing itself went well and only the positional arguments are at
    // fault.
    err << "kivo-client " << command << ": "
        << (parser.errorText().isEmpty()
                ? QStringLiteral("unexpected arguments: ") + parser.positionalArguments().join(QLatin1Char(' '))
                : parser.errorText())
        << "\n";
    err << helpText();
    *exitCode = ExitFailed;
    return false;
}

// Keeps order and duplicates and skips empty parts: "3, 7,,9" gives 3, 7, 9. Empty text is a valid
// empty list, so callers need *ok to tell it from a failure such as "3,-1".
QList<int> parseIndexList(const QString &text, bool *ok)
{
    QList<int> list;
    *ok = true;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool good = false;
        const int v = part.trimmed().toInt(&good);
        if (!good || v < 0) {
            *ok = false;
            return {};
        }
        list.append(v);
    }
    return list;
}

QString headerText(const Wire::Header &h)
{
    return QStringLiteral("number=%1 code=%2 sub=%3 reserved=%4 client=%5")
        .arg(h.number)
        .arg(h.code)
        .arg(h.subCode)
        .arg(h.reserved)
        .arg(h.clientId);
}
