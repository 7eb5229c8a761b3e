#pragma once

#include "ServingPart.h"
#include "RequestTurns.h"

#include <QElapsedTimer>

class ClientTable;
class PeerLedger;
class ProjectServing;
class ServingLogins;
class ServingSessions;
class ServingOutbox;
class ServingHost;
class TcpClient;

// What LAN clients send over TCP: the frames of each connection read in its
// turn, a connection before its login given only what a login needs, parked
// logins taken up when the guard lets them, and frames that are refused,
// overdue or stalled closing their connection.
class TcpIntake : public ServingPart
{
public:
    explicit TcpIntake(ProjectServing &serving);

    void newConnection(TcpClient *connection);
    // Ties the connection's reads and its end to the turns, or unties them.
    void connectClient(TcpClient *connection, bool connect);
    RequestTurns::Result serveTurn(TcpClient *connection);
    void disconnected(TcpClient *connection);
    // A frame past its time closes its connection; true when it did.
    bool closeOverdueFrame(TcpClient *connection);
    // Frames that arrived while reading was paused wait in the buffers; no
    // new readyRead may come for them.
    void resumeReading();

private:
    // Closes a connection whose frame is refused, logged in or not.
    void dropFrameConnection(TcpClient *connection);
    void freeStalledFrames();

    QElapsedTimer m_stallCheck;
};
