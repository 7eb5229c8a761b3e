/*
 * Holds one packet's fields and gives its payload in compressed form, either stored beforehand or
 * made on request.
 */
#include "packetBase.h"

#include "PayloadCodec.h"

const QByteArray packetBase::wireMagic = QByteArrayLiteral("KIV");

packetBase::packetBase(QObject *parent)
    : QObject(parent)
{
}

// QObject cannot be copied, so the fields are listed by hand, here and in operator=; a new field
// belongs in both. The copy has no parent, whatever the original had.
packetBase::packetBase(const packetBase &other)
    : QObject(nullptr)
    , magic(other.magic)
    , code(other.code)
    , subCode(other.subCode)
    , reserved(other.reserved)
    , packetNumber(other.packetNumber)
    , clientId(other.clientId)
    , payload(other.payload)
    , compressed(other.compressed)
{
}

packetBase::packetBase(qint8 code, quint8 subCode, quint8 packetNumber, quint8 clientId,
                       const QByteArray &payload, QObject *parent)
    : QObject(parent)
    , code(code)
    , subCode(subCode)
    , packetNumber(packetNumber)
    , clientId(clientId)
    , payload(payload)
{
}

packetBase::packetBase(qint8 code, quint8 packetNumber, const QByteArray &payload, QObject *parent)
    : QObject(parent)
    , code(code)
    , packetNumber(packetNumber)
    , payload(payload)
{
}

packetBase &packetBase::operator=(const packetBase &other)
{
    if (this != &other) {
        magic = other.magic;
        code = other.code;
        subCode = other.subCode;
        reserved = other.reserved;
        packetNumber = other.packetNumber;
        clientId = other.clientId;
        payload = other.payload;
        compressed = other.compressed;
    }
    return *this;
}

QByteArray packetBase::compressedPayload() const
{
    // Stored compressed bytes win, so whoever changes payload must also clear or replace them, or
    // the old content is returned. A fresh result is not stored: each such call compresses again.
    if (!compressed.isEmpty() && !payload.isEmpty())
        return compressed;
    return PayloadCodec::compress(payload);
}
