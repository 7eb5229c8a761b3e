/*
 * Runs the relay program as a child process, writes commands to its standard input and turns the
 * lines of its standard output into JSON events. collect() appends them to one list, which the
 * waits, the counts and the indexes share. It is called by a signal of the process, so the list
 * grows only while Qt handles that process's events. Taking size() before a command and passing it
 * as `from` keeps a wait from matching older events.
 */
#pragma once

#include "ProcessWait.h"
#include "TestWaits.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QtTest>

#include <functional>

// One kivo-relay process that the test owns and always stops. Its events
// (JSON lines) are collected as they arrive.
class RelayDoubleProcess
{
public:
    RelayDoubleProcess(const QString &appDir, const QStringList &extraArgs)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
        m_process.start(QStringLiteral(KIVO_BIN_DIR "/kivo-relay"),
                        QStringList{QStringLiteral("--app"), appDir} + extraArgs);
    }
    ~RelayDoubleProcess() { stop(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!ProcessWait::ended(m_process, 3000)) {
            // kill() does not wait for the end, hence the second wait.
            m_process.kill();
            ProcessWait::ended(m_process, 3000);
        }
    }

    // A sanitizer build on a busy machine may take seconds to start.
    bool waitReady() { return waitFor(QStringLiteral("ready"), TestWaits::answerMs); }

    void command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        m_process.waitForBytesWritten(1000);
    }

    // The first event after `from` that matches; processes events meanwhile.
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &match, int ms, int from = 0)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            for (int i = from; i < m_events.size(); ++i) {
                if (match(m_events.at(i))) {
                    m_lastIndex = i;
                    return m_events.at(i);
                }
            }
            // Tested after the scan, so an event that is already in the list is found even with no
            // time left or after the process has ended.
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return {};
            QTest::qWait(20);
        }
    }
    bool waitFor(const QString &event, int ms, int from = 0)
    {
        return !waitFor([event](const QJsonObject &e) { return e.value("event").toString() == event; },
                        ms, from)
                    .isEmpty();
    }
    int count(const QString &event) const
    {
        int n = 0;
        for (const QJsonObject &e : m_events)
            n += e.value("event").toString() == event;
        return n;
    }
    int size() const { return m_events.size(); }
    int lastIndex() const { return m_lastIndex; }
    const QList<QJsonObject> &events() const { return m_events; }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    void collect()
    {
        m_buffer += m_process.readAllStandardOutput();
        int nl;
        // Output arrives in pieces of any length: after one full line and half of the next, the
        // first becomes an event and the half stays in the buffer until its newline comes.
        while ((nl = m_buffer.indexOf('\n')) >= 0) {
            const QJsonObject e = QJsonDocument::fromJson(m_buffer.left(nl)).object();
            m_buffer.remove(0, nl + 1);
            // Lines that are no JSON object are dropped, and so are empty objects, because
            // waitFor() returns an empty object for "nothing found".
            if (!e.isEmpty())
                m_events << e;
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
    QList<QJsonObject> m_events;
    // Position of the latest match of waitFor(); a wait that fails leaves it as it was.
    int m_lastIndex = -1;
};
