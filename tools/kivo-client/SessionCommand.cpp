// "session": one client session over TCP or DTLS: log in, then send the
// given requests and keep-alives in that order, optionally say goodbye, and
// print every packet that comes back.
#include "ClientCommands.h"
#include "ClientSession.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

void printPacket(QTextStream &out, const ClientSession::Packet &p, bool hex)
{
    out << "packet " << headerText(p.header) << " datagrams=" << p.count << (p.payloadOk ? "" : " bad-payload")
        << " payload=" << Wire::printable(p.payload, hex) << "\n";
    out.flush();
}

int sessionCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QCommandLineParser parser;
    parser.addOptions({
        {"transport", "tcp or dtls.", "name", "dtls"},
        {"host", "Manager address.", "address", "127.0.0.1"},
        {"port", "The project's TCP or DTLS port.", "port"},
        {"psk", "Pre-shared key, 12 hex digits (DTLS).", "hex"},
        {"login", "User name.", "text"},
        {"password", "Password (never printed).", "text"},
        {"version", "Client version.", "text", "6.1"},
        {"comp", "Computer name (\"DOMAIN\\\\PC\" for Windows and Mac).", "text"},
        {"os", "1 Windows, 2 Linux, 3 Android, 4 Mac.", "n", "2"},
        {"auth-empty", "Ask to log in with empty credentials."},
        {"request", "CODE:PAYLOAD, sent after the login; repeatable.", "code:payload"},
        {"keepalive", "Keep-alive payload, sent after the requests; repeatable.", "text"},
        {"listen", "After the requests, print every packet (late replies, change notices) for this long.", "ms", "0"},
        {"goodbye", "Say goodbye at the end."},
        {"wait", "Milliseconds to wait for each answer.", "ms", "3000"},
        {"hex", "Print payloads in hex."},
    });
    if (!parseArgs(parser, QStringLiteral("session"), args, err))
        return ExitFailed;
    const bool tcp = parser.value("transport") == QLatin1String("tcp");
    if (!tcp && parser.value("transport") != QLatin1String("dtls")) {
        err << "kivo-client session: --transport is tcp or dtls\n";
        return ExitFailed;
    }
    bool portOk = false;
    const int port = parser.value("port").toInt(&portOk);
    const QHostAddress address(parser.value("host"));
    const QByteArray key = QByteArray::fromHex(parser.value("psk").toLatin1());
    if (!portOk || port < 1 || port > 65535 || address.isNull() || (!tcp && key.size() != 6)) {
        err << "kivo-client session: needs --host, --port and, for DTLS, a --psk of 12 hex digits\n";
        return ExitFailed;
    }
    const int waitMs = qBound(1, parser.value("wait").toInt(), 600000);
    const bool hex = parser.isSet("hex");

    ClientSession session(tcp ? ClientSession::Tcp : ClientSession::Dtls, address, quint16(port), key);
    QString error;
    if (!session.open(5000, &error)) {
        err << "kivo-client session: " << error << "\n";
        return ExitFailed;
    }
    out << (tcp ? "connected\n" : "encrypted\n");

    quint8 number = 1;
    ClientSession::Packet reply;
    const QByteArray json = ClientSession::loginJson(parser.value("login"), parser.value("password"),
                                                     parser.value("version"), parser.value("comp"),
                                                     parser.value("os").toInt(), parser.isSet("auth-empty") ? 1 : 0);
    if (!session.login(json, number++, &reply, waitMs)) {
        err << "kivo-client session: no answer to the login\n";
        return ExitShort;
    }
    printPacket(out, reply, hex);
    if (reply.header.code != 2)
        return ExitFailed;
    out << "client " << session.clientId() << "\n";

    auto exchange = [&](qint8 code, const QByteArray &payload) {
        Wire::Header h;
        h.code = code;
        h.number = number++;
        h.clientId = session.clientId();
        if (number == 0)
            number = 1;
        if (!session.send(h, payload))
            return false;
        // A record unlock (22) and "send the e-mail notices now" (45) get no
        // reply by design: their acknowledgement (DTLS: under the request's
        // number, TCP: number 0) is all. Everything else is answered by a
        // packet that is not an acknowledgement.
        const bool ackOnly = code == 22 || code == 45;
        const quint8 ackNumber = tcp ? 0 : h.number;
        // Every packet is printed in the order it came: what came before the
        // answer (an acknowledgement, a batch's error), the answer, and what
        // came with it.
        bool got = false;
        QElapsedTimer waiting;
        waiting.start();
        while (!got) {
            const qint64 left = waitMs - waiting.elapsed();
            if (left <= 0 || !session.next(&reply, int(left)))
                break;
            got = ackOnly ? reply.header.code == 110 && reply.header.number == ackNumber : reply.header.code != 110;
            if (got && ackOnly)
                out << "acknowledged " << code << "\n";
            else
                printPacket(out, reply, hex);
        }
        while (session.pending() > 0) {
            ClientSession::Packet other;
            session.next(&other, 0);
            printPacket(out, other, hex);
        }
        if (!got)
            out << "no answer to " << code << "\n";
        return got;
    };
    bool all = true;
    for (const QString &item : parser.values("request")) {
        const int colon = item.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int code = item.left(colon).toInt(&ok);
        if (colon < 0 || !ok || code < 0 || code > 127) {
            err << "kivo-client session: --request takes CODE:PAYLOAD\n";
            return ExitFailed;
        }
        all = exchange(qint8(code), item.mid(colon + 1).toUtf8()) && all;
    }
    for (const QString &text : parser.values("keepalive"))
        all = exchange(112, text.toUtf8()) && all;
    // Engine requests may answer twice (an error at once, the batch's reply
    // after it), and other clients' changes arrive as notices.
    const int listenMs = qBound(0, parser.value("listen").toInt(), 600000);
    if (listenMs > 0) {
        QElapsedTimer listening;
        listening.start();
        ClientSession::Packet late;
        while (listening.elapsed() < listenMs) {
            if (session.next(&late, int(listenMs - listening.elapsed()),
                             [](const ClientSession::Packet &p) { return p.header.code != 110; }))
                printPacket(out, late, hex);
        }
    }
    if (parser.isSet("goodbye")) {
        Wire::Header h;
        h.code = 105;
        h.number = number;
        h.clientId = session.clientId();
        session.send(h, QByteArray());
        out << "goodbye\n";
    }
    out.flush();
    session.close();
    return all ? ExitOk : ExitShort;
}

} // namespace

KIVO_TOOL_COMMAND("session", "log in over TCP or DTLS, send requests and keep-alives, say goodbye", sessionCommand);
