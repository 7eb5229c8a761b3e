#pragma once

#include "../../tools/kivo-client/ClientSession.h"

#include <QByteArray>
#include <QStringList>

class ServingRun;

// What the serving tests send to a manager and look for in its answers.

using Packet = ClientSession::Packet;

// The JSON keys of a reply, in the order in which the text holds them.
QStringList keysInTextOrder(const QByteArray &json);

inline auto codeIs(qint8 code)
{
    return [code](const Packet &p) { return p.header.code == code; };
}

// One datagram as a client builds it, with any chunk bytes.
QByteArray rawDatagram(qint8 code, quint8 number, quint8 clientId, qint16 count, qint16 index,
                       const QByteArray &chunk);

// A session of the kind, opened and logged in with the login text; null when
// either step fails.
ClientSession *loggedIn(ServingRun &run, ClientSession::Transport kind, const QByteArray &login, Packet *reply);
