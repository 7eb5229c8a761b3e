#pragma once

#include "EngineProject.h"
#include "RelayDoubleProcess.h"
#include "TestWaits.h"

#include <QAtomicInteger>
#include <QJsonObject>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <memory>

// The demo project served by a real manager with the request engine, linked
// to a kivo-relay process over TCP or DTLS, and the relayed clients the test
// speaks for through that relay.
class RelayedProject
{
public:
    explicit RelayedProject(bool tcp);
    ~RelayedProject();

    // `relayArgs` go to the double; `bothRelays` lists both relay addresses
    // (one double serves them), else only the first. Waits for the dock
    // unless `dock` is false.
    bool start(const QStringList &relayArgs = {}, bool bothRelays = false, bool dock = true);
    bool stop();
    bool waitDocked(int ms = TestWaits::answerMs);
    // The double stops; a new one on the same port and address takes its place
    // when `restart` is called.
    void stopRelay();
    bool restartRelay();

    // A relayed client's packet through the relay; returns where the
    // relay's events for it begin.
    int send(int client, int code, int number, const QString &text);
    // The relay's reply to the client under that packet number (-1: any),
    // after `from`.
    QJsonObject reply(int client, int number, int from, int ms = TestWaits::answerMs);
    // The packets the relay passed back to the client under that number (-1:
    // any) so far.
    int replies(int client, int number, int from) const;
    static QString loginText(const QString &user, int cid = -1);
    bool login(int client, int number, const QString &user);

    bool holds(quint8 number);
    int linkStatus();
    // Moves the link's clock and runs one heartbeat tick.
    void tick(qint64 advanceSecs = 0);
    // Ticks until `done` holds; false when it never did.
    bool tickUntil(const std::function<bool()> &done, qint64 advanceSecs, int ms);
    // The project's text log, written as it goes.
    QByteArray textLog() const;
    // Waits for a line of the text log that holds `text`.
    bool waitLogged(const QByteArray &text, int ms = TestWaits::answerMs) const;

    EngineProject project;
    std::unique_ptr<RelayDoubleProcess> relay;
    std::unique_ptr<QSignalSpy> exits;

private:
    bool m_tcp;
    bool m_both = false;
    QStringList m_relayArgs;
    QAtomicInteger<qint64> m_linkOffsetSecs = 0;
};
