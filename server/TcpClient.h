#pragma once

#include "packetTcp.h"

#include <QDateTime>
#include <QTcpSocket>

// A LAN client in TCP link mode: the record is its socket.
class TcpClient : public QTcpSocket
{
    Q_OBJECT
public:
    explicit TcpClient(QObject *parent = nullptr);

    QString displayName() const;
    QString userName() const;
    QString osTaggedName() const;
    QString peerKey() const;   // "peer address|peer port"
    void setComp(const QString &comp);

    // Takes the next frame from the read buffer. NeedMore: wait for more
    // bytes. Oversized: the length exceeds maxLength and nothing of the frame
    // was buffered; the caller logs and closes this connection. Malformed and
    // BadMagic frames have been consumed and can be dropped. Without inflate
    // the payload is left compressed (tcpFrameRead::compressed), so that a
    // frame can be judged by its sender and code before it costs anything.
    tcpFrameRead readFrame(quint32 maxLength = packetTcp::maxFrameLength, bool inflate = true);

    QString login;
    QString password;   // memory only
    QDateTime connectionTime;
    QDateTime lastReceiveTime;
    QString version;
    int os = 1;
    QString domainPart;
    QString computerPart;
    quint32 pendingFrameLength = 0;
    quint8 clientId = 1;
    bool loggedIn = false;   // set once the manager has taken the client into its table
};
