#pragma once

#include "packetTcp.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QTcpSocket>

#include <memory>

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
    // A frame longer than the socket's read buffer gathers here, its bytes
    // counted in the shared budget; OverBudget: they would pass it, and the
    // caller closes this connection.
    tcpFrameRead readFrame(quint32 maxLength = packetTcp::maxFrameLength, bool inflate = true);

    // Bytes of unfinished frames held by all connections of one project.
    struct frameBudget {
        qint64 limit = 0;
        qint64 used = 0;
    };
    void setFrameBudget(std::shared_ptr<frameBudget> budget) { m_budget = std::move(budget); }
    qint64 gatheredBytes() const { return m_gatheredBytes; }
    // Drops the bytes of an unfinished frame and gives them back to the budget.
    void releaseFrame();
    ~TcpClient() override;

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

private:
    std::shared_ptr<frameBudget> m_budget;
    QByteArrayList m_gathered;   // pieces of the frame body, joined once whole
    qint64 m_gatheredBytes = 0;
};
