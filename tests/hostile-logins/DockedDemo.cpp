/*
 * Builds a temporary app folder holding the demo project and its copies, then runs a relay double
 * and a host process on it. The order in start() matters: folders and ini come first because both
 * processes are handed that folder, then the relay, so that it is ready when the host comes to
 * dock. Success means that enough docks were counted and the host serves.
 */
#include "DockedDemo.h"

#include "ServingHarness.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>

DockedDemo::DockedDemo(int copies)
    : m_copies(copies)
{
}

QString DockedDemo::projectName(int copy)
{
    // Numbering skips 1: copy 0 is "Demo", copy 1 is "Demo2". The result serves both as folder
    // name and as key for the port lookup.
    return copy == 0 ? QStringLiteral("Demo") : QStringLiteral("Demo%1").arg(copy + 1);
}

namespace {

bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString target = QDir(to).filePath(entry.fileName());
        // QFile::copy never overwrites, so an existing target file counts as failure. The first
        // failure ends the copy and leaves what was already written.
        if (entry.isDir() ? !copyFolder(entry.filePath(), target) : !QFile::copy(entry.filePath(), target))
            return false;
    }
    return true;
}

} // namespace

bool DockedDemo::start(QByteArray *why)
{
    QString error;
    if (!m_app.isValid() || !makeDemoFolder(m_app.path(), &error)) {
        *why = error.toUtf8();
        return false;
    }
    // One project, so that the relay double's packets go to it.
    QDir(m_app.filePath(QStringLiteral("Project/Open"))).removeRecursively();
    for (int copy = 1; copy < m_copies; ++copy) {
        if (!copyFolder(m_app.filePath(QStringLiteral("Project/Demo")),
                        m_app.filePath(QStringLiteral("Project/") + projectName(copy)))) {
            *why = "the demo project could not be copied";
            return false;
        }
    }
    quint16 relayPort = 0;
    {
        // Listening on port 0 lets the system pick a free port; leaving the scope closes the probe
        // and releases it for the relay.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        relayPort = probe.serverPort();
    }
    {
        // The scope also matters here: QSettings writes its pending values when destroyed, so the
        // ini is on disk before the processes start.
        QSettings ini(m_app.filePath(QStringLiteral("Kivo6_1.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("tcp"), 1);
        ini.setValue(QStringLiteral("log"), 1);
        ini.setValue(QStringLiteral("tcpPort"), relayPort);
        ini.setValue(QStringLiteral("RelaysTcp"),
                     stringCipher(usefulFunctions::programCipherKey()).encryptText(QStringLiteral("127.0.0.1")));
    }
    relay = std::make_unique<RelayDoubleProcess>(m_app.path(), QStringList());
    if (!relay->waitReady()) {
        *why = relay->errors();
        return false;
    }
    host = std::make_unique<HostProcess>(m_app.path(), true, hostArgs);
    for (int copy = 0; copy < m_copies; ++copy) {
        // Appended in copy order, so the index matches tcpPort(copy).
        m_tcpPorts.append(host->tcpPort(projectName(copy)));
        if (m_tcpPorts.last() == 0) {
            *why = host->output;
            return false;
        }
    }
    m_tcpPort = m_tcpPorts.first();
    // One deadline shared by all docks: 3 copies get 90 s together.
    QDeadlineTimer docked(30000 * m_copies);
    while (relay->count(QStringLiteral("dock")) < m_copies && !docked.hasExpired())
        relay->waitFor([](const QJsonObject &e) { return e.value("event") == "dock"; }, 100, relay->size());
    if (relay->count(QStringLiteral("dock")) < m_copies || !host->waitServing()) {
        *why = host->output;
        return false;
    }
    return true;
}
