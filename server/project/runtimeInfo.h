#pragma once

#include "ServerEnums.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

class DBManager;

// One connected client as the main window sees it: a copy made in the
// project's thread.
class clientInfo
{
public:
    quint8 number = 0;
    bool relayed = false;   // reached through the relay server
    bool datagram = true;   // over DTLS or relayed (has ping and send interval)
    int os = 1;
    QString device;         // first part of the computer text
    QString displayName;
    QString address;        // "address:port", or "peer|port" for LAN TCP
    QDateTime connectionTime;
    QString version;
    quint8 pingTime = 0;
    quint8 sendInterval = 0;
};

// The main window's copy of a runtime's state, handed over with the
// runtime's signals; the window never reads the runtime itself.
class runtimeInfo
{
public:
    Enums::ThreadState linkState = Enums::TS_Stopped;
    bool loaded = false;
    bool tcpMode = false;
    // The LAN clients of the runtime's LAN transport first, then the relayed ones.
    QList<clientInfo> clients;

    int clientCount() const { return clients.size(); }
    // Built in the runtime's own thread.
    static runtimeInfo of(const DBManager &manager);
};

Q_DECLARE_METATYPE(runtimeInfo)
