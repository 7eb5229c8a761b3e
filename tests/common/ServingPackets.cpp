/*
 * Builds raw datagrams, logs client sessions in and recovers the key order of JSON replies.
 */
#include "ServingPackets.h"

#include "ServingHarness.h"

#include <QDataStream>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

QStringList keysInTextOrder(const QByteArray &json)
{
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    QList<QPair<int, QString>> positions;
    // QJsonObject lists its keys sorted, so the order is taken from their offsets in the text: in
    // {"b":1,"a":2} b is at 1 and a at 7, which gives b, a.
    for (const QString &key : object.keys())
        positions.append({json.indexOf("\"" + key.toUtf8() + "\":"), key});
    std::sort(positions.begin(), positions.end());
    QStringList keys;
    for (const auto &p : positions)
        keys << p.second;
    return keys;
}

QByteArray rawDatagram(qint8 code, quint8 number, quint8 clientId, qint16 count, qint16 index,
                       const QByteArray &chunk)
{
    QByteArray dg("KIV");
    dg.append(char(number)).append(char(code)).append(char(0)).append(char(0)).append(char(clientId));
    QDataStream s(&dg, QIODevice::Append);
    s.setVersion(QDataStream::Qt_5_15);
    s << count << quint8(16) << quint8(100) << index << qint16(chunk.size());
    // QDataStream writes a 32-bit length ahead of a byte array, on top of the 16-bit size above: a
    // chunk of 3 bytes takes 7 here.
    s << chunk;
    return dg;
}

ClientSession *loggedIn(ServingRun &run, ClientSession::Transport kind, const QByteArray &login, Packet *reply)
{
    ClientSession *client = run.newSession(kind);
    QString error;
    // After a failure the session still belongs to the run, so nothing is deleted here.
    if (!client->open(TestWaits::sessionOpenMs, &error) || !client->login(login, 1, reply, TestWaits::answerMs))
        return nullptr;
    return client;
}
