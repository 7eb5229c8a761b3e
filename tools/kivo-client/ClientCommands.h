#pragma once

#include "Wire.h"

#include <QCommandLineParser>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTextStream>

// Subcommands of kivo-client. Each *Command.cpp registers its commands at
// static-initialisation time.
struct ClientCommand {
    using Handler = int (*)(const QStringList &args, QTextStream &out, QTextStream &err);
    QString usage;
    Handler handler = nullptr;

    static QMap<QString, ClientCommand> &all();
    struct Registrar {
        Registrar(const char *name, const char *usage, Handler handler);
    };
};

#define KIVO_CLIENT_CONCAT2(a, b) a##b
#define KIVO_CLIENT_CONCAT(a, b) KIVO_CLIENT_CONCAT2(a, b)
#define KIVO_CLIENT_COMMAND(name, usage, handler) \
    static const ClientCommand::Registrar KIVO_CLIENT_CONCAT(clientRegistrar_, __LINE__)(name, usage, handler)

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
