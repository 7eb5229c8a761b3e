#pragma once

#include <QAbstractSocket>
#include <QDateTime>
#include <QString>

// A socket carrying the fields of a LAN client session, in the order of
// TcpClient's with one more time stamp.
class LanClient : public QAbstractSocket
{
    Q_OBJECT
public:
    explicit LanClient(QObject *parent);
    ~LanClient() override;

    QString login;
    QString password;   // memory only
    QDateTime lastReceiveTime;
    QDateTime lastWorkTime;
    QDateTime connectionTime;
    QString version;
    int os = 1;
    QString domainPart;
    QString computerPart;
    int packetCounter = 0;
};
