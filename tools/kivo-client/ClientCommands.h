#pragma once

#include "ToolCommands.h"
#include "Wire.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>

// Exit codes of every command.
enum ClientExit { ExitOk = 0, ExitShort = 1, ExitFailed = 2 };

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

// Parses args (without the program and command names) into parser; prints
// the error and the usage on failure.
bool parseArgs(QCommandLineParser &parser, const QString &command, const QStringList &args,
               QTextStream &err);

QList<int> parseIndexList(const QString &text, bool *ok);
QString headerText(const Wire::Header &header);
