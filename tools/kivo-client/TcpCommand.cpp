// "tcp": one packet as a TCP frame (optionally in small pieces), then prints
// every frame that comes back.
#include "ClientCommands.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>

namespace {

// Sends the frame, then reads until enough frames came, the time ran out or the peer closed. Bad
// options, a failed connection and an unreadable length give ExitFailed, too few frames ExitShort.
int tcpCommand(const QStringList &args, QTextStream &out, QTextStream &err)
{
    QCommandLineParser parser;
    addPacketOptions(parser);
    parser.addOptions({
        {"split", "Write the frame in pieces of this many bytes.", "bytes", "0"},
        {"split-delay", "Milliseconds between the pieces.", "ms", "5"},
    });
    int parseRc = ExitFailed;
    if (!parseArgs(parser, QStringLiteral("tcp"), args, out, err, &parseRc))
        return parseRc;
    PacketOptions o;
    QString error;
    if (!readPacketOptions(parser, &o, &error)) {
        err << "kivo-client tcp: " << error << "\n";
        return ExitFailed;
    }
    int split = 0, splitDelay = 0;
    if (!readInts(parser, QStringLiteral("tcp"), {{"split", 0, 1 << 30, &split}, {"split-delay", 0, 10000, &splitDelay}},
                  err))
        return ExitFailed;

    QTcpSocket socket;
    socket.connectToHost(o.host, o.port);
    if (!socket.waitForConnected(5000)) {
        err << "kivo-client tcp: cannot connect: " << socket.errorString() << "\n";
        return ExitFailed;
    }
    // Turns off Nagle's algorithm, which could otherwise hold small pieces back and merge them
    // into one segment.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);

    const QByteArray frame = Wire::tcpFrame(o.header, o.payload);
    for (int r = 0; r < o.repeat; ++r) {
        if (split > 0) {
            // A 34-byte frame with --split 10 goes out as 10, 10, 10 and 4 bytes, since mid()
            // stops at the end of the data.
            for (int at = 0; at < frame.size(); at += split) {
                socket.write(frame.mid(at, split));
                socket.waitForBytesWritten(5000);
                QThread::msleep(ulong(splitDelay));
            }
        } else {
            socket.write(frame);
            socket.waitForBytesWritten(5000);
        }
        out << "sent frame " << headerText(o.header) << " bytes=" << frame.size() << "\n";
        out.flush();
    }

    int received = 0;
    QByteArray buffer;
    QElapsedTimer timer;
    timer.start();
    // With expect at 0 there is no target count, and the loop listens for the whole of waitMs.
    while ((o.expect == 0 || received < o.expect) && timer.elapsed() < o.waitMs) {
        // A closed socket may still hold unread bytes, so the loop gives up only once those are
        // gone.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) {
            out << "closed\n";
            break;
        }
        // At least 1 ms, because time passes between the loop test and this call, and Qt takes -1
        // as no time limit.
        socket.waitForReadyRead(int(qMax<qint64>(1, o.waitMs - timer.elapsed())));
        buffer += socket.readAll();
        QList<Wire::Frame> frames;
        // An incomplete frame stays in buffer, where a later read can complete it.
        const bool followable = Wire::takeTcpFrames(buffer, &frames);
        for (const Wire::Frame &f : qAsConst(frames)) {
            ++received;
            out << "frame " << headerText(f.header) << " magic=" << QString::fromLatin1(f.magic)
                << (f.wellFormed ? "" : " malformed") << (f.payloadOk || !f.wellFormed ? "" : " bad-payload")
                << " payload=" << Wire::printable(f.payload, o.hex) << "\n";
        }
        out.flush();
        // Frames taken before the bad length have been printed by now.
        if (!followable) {
            err << "kivo-client tcp: unreadable frame length\n";
            return ExitFailed;
        }
    }
    out << "received " << received << "\n";
    return o.expect > 0 && received < o.expect ? ExitShort : ExitOk;
}

} // namespace

KIVO_TOOL_COMMAND("tcp", "send one packet as a TCP frame and print the frames back", tcpCommand);
