#pragma once

#include "../../tools/kivo-client/Wire.h"
#include "TestWaits.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpSocket>

#include <memory>

// Peers of a project and of the file server under test: the frames they send
// and the connections they make from the loopback addresses.

// A login without a name, as the demo's project without users ("Open") takes it.
extern const QByteArray openLogin;

// A frame's length field (4 bytes) and an upload's size field (8), big-endian.
QByteArray frameHeader(quint32 length);
QByteArray sizeField(qint64 n);
// A file-server request's JSON text.
QByteArray fileJson(const char *code, const QByteArray &fn, const QByteArray &more = QByteArray(),
                    const QByteArray &objId = "1", const QByteArray &rid = "1", const QByteArray &db = "Open");

// Waits until the host closed the socket; false when it stayed open.
bool closedByHost(QTcpSocket &socket, int timeoutMs);
// A connection to the host from one of the loopback addresses, so that the
// host sees several peers; null when it was not established in time.
std::unique_ptr<QTcpSocket> connectFrom(const QString &address, quint16 port,
                                        int timeoutMs = TestWaits::sessionOpenMs);
// A real client session logs in to the host's project over TCP.
bool servesLogin(quint16 port);
// A TCP connection of the host's project, logged in (from a loopback address).
bool loginTcp(QTcpSocket &socket, quint16 port, const char *from = nullptr);
// Uploads content under the name and tells whether it was stored.
bool uploads(QTcpSocket &socket, const QByteArray &fn, const QByteArray &content, int timeoutMs, QByteArray *reply);
// The frames a socket has received so far, read without waiting.
void takeFrames(QTcpSocket &socket, QByteArray &buffer, QList<Wire::Frame> *frames, int waitMs = 0);
