#pragma once

#include <QTextStream>

#include <initializer_list>

#include "ToolCommands.h"
#include "Wire.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>

// Exit codes of every command.
// Exit codes of every command: 0 all answered, 1 something went unanswered,
// 2 a usage or connection error or a refused login, 3 a request refused.
enum ClientExit { ExitOk = 0, ExitShort = 1, ExitFailed = 2, ExitRefused = 3 };

// Options shared by the commands that send one packet.
struct PacketOptions {
    QString host;
    quint16 port = 0;
    Wire::Header header;
    QByteArray payload;
    int repeat = 1;       // the same packet, same number, this many times
    int waitMs = 3000;    // how long to listen after the last send
    int expect = 0;       // stop after this many packets back (0: wait the whole time)
    bool hex = false;     // print payloads in hex
};

void addPacketOptions(QCommandLineParser &parser);
// false with a message in *error when an option is missing or malformed.
bool readPacketOptions(const QCommandLineParser &parser, PacketOptions *options, QString *error);
// An integer option within [min, max]; false with *error naming the option.
bool readInt(const QCommandLineParser &parser, const QString &name, int min, int max, int *value, QString *error);
// Each integer option (name, min, max, where to put it) in turn; false with
// the first fault named on err after "kivo-client COMMAND: ".
struct IntOption {
    const char *name;
    int min;
    int max;
    int *value;
};
bool readInts(const QCommandLineParser &parser, const QString &command, std::initializer_list<IntOption> options,
              QTextStream &err);

// Parses args (without the program and command names) into parser. false
// when the command ends here: --help printed its options on out (exit code
// 0), or an error and the options went to err (exit code 2).
bool parseArgs(QCommandLineParser &parser, const QString &command, const QStringList &args, QTextStream &out,
               QTextStream &err, int *exitCode);

QList<int> parseIndexList(const QString &text, bool *ok);
QString headerText(const Wire::Header &header);
