// "session": one client session over TCP or DTLS: log in, then send the
// given requests and keep-alives in that order, optionally say goodbye, and
// print every packet that comes back.
#include "ClientCommands.h"
#include "ClientSession.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct Request {
    qint8 code = 0;
    QByteArray payload;
};

// The project's refusal texts (English and Russian): an answer that is one
// of them, or starts with one that takes a name, refuses its request.
bool isRefusal(const QByteArray &payload)
{
    static const QStringList whole{
        QStringLiteral("Wrong request format"), QStringLiteral("Неверный формат запроса"),
        QStringLiteral("Object not found"), QStringLiteral("Объект не найден"),
        QStringLiteral("Data write error"), QStringLiteral("Ошибка записи данных"),
        QStringLiteral("Data read error"), QStringLiteral("Ошибка чтения данных"),
        QStringLiteral("Database operation failed"), QStringLiteral("Ошибка операции с базой данных"),
        QStringLiteral("The reply is too large to send"), QStringLiteral("Ответ слишком велик для отправки"),
        QStringLiteral("Error accessing database"), QStringLiteral("Ошибка доступа к базе данных"),
        QStringLiteral("Wrong conditions"), QStringLiteral("Неверные условия"),
    };
    static const QStringList prefixes{
        QStringLiteral("Record is locked by "), QStringLiteral("Запись заблокирована пользователем "),
        QStringLiteral("Wrong conditions ("), QStringLiteral("Неверные условия ("),
    };
    const QString text = QString::fromUtf8(payload);
    if (whole.contains(text))
        return true;
    for (const QString &prefix : prefixes) {
        if (text.startsWith(prefix))
            return true;
    }
    return false;
}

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
        {"keepalive", "Keep-alive payload, sent after the requests; repeatable (echoed on DTLS, acknowledged on TCP).", "text"},
        {"listen", "After the requests, print every packet (late replies, change notices) for this long.", "ms", "0"},
        {"goodbye", "Say goodbye at the end."},
        {"wait", "Milliseconds to wait for each answer.", "ms", "3000"},
        {"hex", "Print payloads in hex."},
    });
    int parseRc = ExitFailed;
    if (!parseArgs(parser, QStringLiteral("session"), args, out, err, &parseRc))
        return parseRc;
    // Every request is checked before anything is sent.
    QList<Request> requests;
    for (const QString &item : parser.values("request")) {
        const int colon = item.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int code = item.left(colon).toInt(&ok);
        if (colon < 0 || !ok || code < 0 || code > 127) {
            err << "kivo-client session: --request takes CODE:PAYLOAD (CODE 0 to 127), not \"" << item << "\"\n";
            return ExitFailed;
        }
        requests.append(Request{qint8(code), item.mid(colon + 1).toUtf8()});
    }
    const bool tcp = parser.value("transport") == QLatin1String("tcp");
    if (!tcp && parser.value("transport") != QLatin1String("dtls")) {
        err << "kivo-client session: --transport is tcp or dtls\n";
        return ExitFailed;
    }
    bool portOk = false;
    const int port = parser.value("port").toInt(&portOk);
    const QHostAddress address(parser.value("host"));
    const QByteArray key = QByteArray::fromHex(parser.value("psk").toLatin1());
    // Each wrong value named by its option.
    QString wrong;
    if (!parser.isSet("port"))
        wrong = QStringLiteral("needs --port");
    else if (!portOk || port < 1 || port > 65535)
        wrong = QStringLiteral("--port takes a number from 1 to 65535, not \"%1\"").arg(parser.value("port"));
    else if (address.isNull())
        wrong = QStringLiteral("--host takes an address, not \"%1\"").arg(parser.value("host"));
    else if (!tcp && key.size() != 6)
        wrong = QStringLiteral("DTLS needs a --psk of 12 hex digits");
    bool waitOk = false;
    const int waitMs = parser.value("wait").toInt(&waitOk);
    if (wrong.isEmpty() && (!waitOk || waitMs < 1 || waitMs > 600000))
        wrong = QStringLiteral("--wait takes a number of milliseconds from 1 to 600000, not \"%1\"").arg(parser.value("wait"));
    if (!wrong.isEmpty()) {
        err << "kivo-client session: " << wrong << "\n";
        return ExitFailed;
    }
    int listenOption = 0, osValue = 0;
    if (!readInts(parser, QStringLiteral("session"), {{"listen", 0, 600000, &listenOption}, {"os", 0, 255, &osValue}}, err))
        return ExitFailed;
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
                                                     osValue, parser.isSet("auth-empty") ? 1 : 0);
    if (!session.login(json, number++, &reply, waitMs)) {
        err << "kivo-client session: no answer to the login\n";
        return ExitShort;
    }
    printPacket(out, reply, hex);
    if (reply.header.code != 2) {
        err << "kivo-client session: the login was refused (code " << int(reply.header.code) << ", payload "
            << QString::fromUtf8(reply.payload.left(200)) << ")\n";
        return ExitFailed;
    }
    out << "client " << session.clientId() << "\n";

    // What is sent and what came back for it. Replies carry the request's
    // packet number; an engine request may answer twice under it (its error
    // at once, the batch's reply after it), so a packet is matched to its
    // request by number and never taken as the answer of a later one.
    struct Sent {
        qint8 code = 0;
        quint8 number = 0;
        bool answered = false;
        bool refused = false;
        int replies = 0;   // packets of its own code under its number
    };
    QList<Sent> sent;
    const auto owner = [&](const ClientSession::Packet &p) -> Sent * {
        for (int i = sent.size() - 1; i >= 0; --i) {
            Sent &s = sent[i];
            if (s.number == p.header.number && p.header.code != 110)
                return &s;
        }
        return nullptr;
    };
    // A packet that came: printed in arrival order, and what it tells about
    // its request noted.
    const auto take = [&](const ClientSession::Packet &p) {
        printPacket(out, p, hex);
        Sent *s = owner(p);
        if (!s)
            return;
        s->answered = true;
        if (p.header.code == s->code)
            ++s->replies;
        if (p.header.code < 0 || p.header.code == 3 || s->replies > 1 || isRefusal(p.payload))
            s->refused = true;
    };
    auto exchange = [&](qint8 code, const QByteArray &payload, bool quiet = false) {
        Wire::Header h;
        h.code = code;
        h.number = number++;
        h.clientId = session.clientId();
        if (number == 0)
            number = 1;
        if (!session.send(h, payload))
            return false;
        // A record unlock (22) and "send the e-mail notices now" (45) get no
        // reply by design, nor does a keep-alive on TCP (it is dispatched
        // like any other code): their acknowledgement (DTLS: under the
        // request's number, TCP: number 0) is all.
        const bool ackOnly = code == 22 || code == 45 || (tcp && code == 112);
        const quint8 ackNumber = tcp ? 0 : h.number;
        if (!quiet)
            sent.append(Sent{code, h.number});
        bool got = false;
        QElapsedTimer waiting;
        waiting.start();
        while (!got) {
            const qint64 left = waitMs - waiting.elapsed();
            ClientSession::Packet packet;
            if (left <= 0 || !session.next(&packet, int(left)))
                break;
            if (ackOnly && packet.header.code == 110 && packet.header.number == ackNumber) {
                got = true;
                if (!quiet)
                    out << "acknowledged " << code << "\n";
                if (!sent.isEmpty() && !quiet)
                    sent.last().answered = true;
                continue;
            }
            // An acknowledgement is printed as it came; the answer is the
            // first other packet under this request's number, or under
            // number 0 with its code (a keep-alive's echo on DTLS, a resource on TCP).
            const bool mine = packet.header.code != 110
                && (packet.header.number == h.number || (packet.header.number == 0 && packet.header.code == code));
            if (quiet && mine) {
                got = true;
                continue;
            }
            take(packet);
            if (mine && !ackOnly)
                got = true;
        }
        while (session.pending() > 0) {
            ClientSession::Packet other;
            session.next(&other, 0);
            take(other);
        }
        if (!got && !quiet)
            out << "no answer to " << code << "\n";
        return got;
    };
    bool all = true;
    for (const Request &request : requests)
        all = exchange(request.code, request.payload) && all;
    for (const QString &text : parser.values("keepalive"))
        all = exchange(112, text.toUtf8()) && all;
    // The project answers in order: once a keep-alive sent after the last
    // request is answered (TCP: acknowledged), that request's second reply
    // (a refused request's batch reply) has come too.
    if (!requests.isEmpty() && parser.values("keepalive").isEmpty())
        exchange(112, QByteArrayLiteral("kivo-client"), true);
    // Engine requests may answer twice (an error at once, the batch's reply
    // after it), and other clients' changes arrive as notices.
    const int listenMs = listenOption;
    if (listenMs > 0) {
        QElapsedTimer listening;
        listening.start();
        ClientSession::Packet late;
        while (listening.elapsed() < listenMs) {
            if (session.next(&late, int(listenMs - listening.elapsed()),
                             [](const ClientSession::Packet &p) { return p.header.code != 110; }))
                take(late);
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
    bool refused = false;
    for (const Sent &s : qAsConst(sent)) {
        if (s.refused) {
            err << "kivo-client session: request " << s.code << " (packet " << s.number << ") was refused\n";
            refused = true;
        }
    }
    if (refused)
        return ExitRefused;
    return all ? ExitOk : ExitShort;
}

} // namespace

KIVO_TOOL_COMMAND("session", "log in over TCP or DTLS, send requests and keep-alives, say goodbye", sessionCommand);
