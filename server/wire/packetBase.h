#pragma once

#include <QByteArray>
#include <QObject>

// The header and payload shared by packetTcp and packetUdp. The wire layouts
// live with the two subclasses; this holds only the record.
class packetBase : public QObject
{
    Q_OBJECT
public:
    explicit packetBase(QObject *parent = nullptr);
    packetBase(const packetBase &other);
    packetBase(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
               const QByteArray &payload, QObject *parent = nullptr);
    packetBase(qint8 code, quint8 packetNumber, const QByteArray &payload,
               QObject *parent = nullptr);
    packetBase &operator=(const packetBase &other);

    // Filled only by the readers; writers always put "KIV".
    QByteArray magic;
    qint8 code = 0;
    quint8 subCode = 0;
    quint8 reserved = 0;
    quint8 packetNumber = 0;
    quint8 clientId = 0;
    QByteArray payload;   // uncompressed
    // The payload's compressed form when it is already made (a kept reply
    // sent again, the login reply); the writers then use it as it is.
    QByteArray compressed;
    QByteArray compressedPayload() const;

    static const QByteArray wireMagic;   // "KIV"
    bool hasWireMagic() const { return magic == wireMagic; }
};
