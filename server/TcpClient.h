#pragma once

#include "packetTcp.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QTcpSocket>

#include <memory>
#include <optional>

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
    // A frame longer than the socket's read buffer gathers here, its length
    // taken from the shared budget; OverBudget: it does not fit now, and the
    // frame waits with its socket unread until it does.
    tcpFrameRead readFrame(quint32 maxLength = packetTcp::maxFrameLength, bool inflate = true);

    // Bytes of unfinished frames held by all connections of one project. A
    // frame longer than the read buffer takes its whole length from it when
    // its bytes begin to gather; one address holds at most its share.
    struct frameBudget {
        qint64 limit = 0;
        qint64 used = 0;
        qint64 addressShare = 0;   // 0: no share per address
        QHash<QString, qint64> byAddress;
    };
    void setFrameBudget(std::shared_ptr<frameBudget> budget) { m_budget = std::move(budget); }
    qint64 gatheredBytes() const { return m_gatheredBytes; }
    // Drops the bytes of an unfinished frame and gives them back to the budget.
    void releaseFrame();
    // A gathering frame must arrive within a time that follows its size:
    // a base and a minimum rate (the time it waited for the budget is not counted).
    static constexpr int frameBaseMs = 30000;
    static constexpr qint64 frameMinBytesPerSecond = 64 * 1024;
    static qint64 frameAllowedMs(qint64 length) { return frameBaseMs + length * 1000 / frameMinBytesPerSecond; }
    bool frameOverdue() const;
    // Tests shorten the frame time (1 keeps it as stated).
    static void setFrameTimeScale(double scale);
    ~TcpClient() override;

    QString login;
    QString password;   // memory only
    QDateTime connectionTime;
    QDateTime lastReceiveTime;
    QDateTime lastWorkTime;   // the last request served (keep-alives are no work)
    QString version;
    int os = 1;
    QString domainPart;
    QString computerPart;
    quint32 pendingFrameLength = 0;
    quint8 clientId = 1;
    bool loggedIn = false;   // set once the manager has taken the client into its table
    // Before its login: its wrong answer waits (nothing more is read), or
    // its login waits for another answer to its address and name.
    bool answerWaits = false;
    struct ParkedLogin {
        QString login;
        packetTcp packet;
    };
    std::optional<ParkedLogin> parkedLogin;

private:
    std::shared_ptr<frameBudget> m_budget;
    QByteArrayList m_gathered;   // pieces of the frame body, joined once whole
    qint64 m_gatheredBytes = 0;
    qint64 m_reserved = 0;       // what the frame took from the budget
    QString m_budgetAddress;
    QElapsedTimer m_frameClock;
};
