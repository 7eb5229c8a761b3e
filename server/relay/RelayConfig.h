#pragma once

#include "packetUdp.h"

#include <QByteArray>
#include <QStringList>

// What the relay link takes of the manager's settings.
struct RelayConfig {
    bool tcpMode = false;
    QStringList relaysDtls;        // enciphered entries
    QStringList relaysTcp;
    quint64 cipherKey = 0;
    quint16 udpPort = 91;          // DTLS port of every relay
    quint16 tcpPort = 99;          // TCP port of every relay
    int connectTimeoutMs = 5000;
    QByteArray psk;                // empty: no DTLS associations start
    quint16 chunkSize = packetUdp::defaultChunkSize;
    bool verbose = false;
};
