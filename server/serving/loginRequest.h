#pragma once

#include <QByteArray>
#include <QString>

// The login request of a client (the JSON payload of code 2).
struct loginRequest {
    bool valid = false;     // a JSON object with at least one member
    QString login;
    QString password;
    QString comp;
    QString version;
    int authEmpty = 0;
    int os = 0;
    int relayClientId = -1; // "CID", only on the TCP relay link

    static loginRequest parse(const QByteArray &payload);
    // The request as Base64 JSON without its password, for the text log.
    static QByteArray loggable(const QByteArray &payload);
};
