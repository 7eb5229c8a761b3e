/*
 * Sends bulk data over a loopback connection twice through one MidSocket and compares what
 * arrives, then checks what a newly built LanClient holds before it is connected.
 */
#include "LanClient.h"
#include "MidSocket.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class tst_midsocket : public QObject
{
    Q_OBJECT
private slots:
    void sendsEverythingInPieces();
    void lanClientStartsNow();
};

// More than two pieces arrive whole and in order; a second SEND starts over.
void tst_midsocket::sendsEverythingInPieces()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    MidSocket socket(nullptr);
    socket.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(socket.waitForConnected(5000));
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket *peer = server.nextPendingConnection();
    QByteArray data;
    // The pattern repeats after 251 bytes, a prime, so a lost block of a power-of-two size shifts
    // the bytes after it and fails the comparison.
    for (int i = 0; i < 300000; ++i)
        data.append(char(i % 251));
    for (int round = 0; round < 2; ++round) {
        QByteArray received;
        socket.SEND(data);
        // Each retry appends what has arrived since the last one, while the event loop keeps
        // running.
        QTRY_VERIFY_WITH_TIMEOUT((received += peer->readAll()).size() >= data.size(), 120000);
        QCOMPARE(received, data);
        QCOMPARE(socket.bytesWrittenTotal(), qint64(data.size()));
    }
}

void tst_midsocket::lanClientStartsNow()
{
    QObject parent;
    const QDateTime before = QDateTime::currentDateTime();
    auto *client = new LanClient(&parent);
    QCOMPARE(client->socketType(), QAbstractSocket::UnknownSocketType);
    QVERIFY(client->connectionTime >= before);
    QCOMPARE(client->os, 1);
    QVERIFY(client->login.isEmpty());
}

QTEST_MAIN(tst_midsocket)
#include "tst_midsocket.moc"
