/*
 * Prepares a temporary demo folder with one project and a loopback relay in its settings, then
 * starts the relay double and a host on it and waits for the dock.
 */
#include "DockedDemo.h"

#include "ServingHarness.h"
#include "stringCipher.h"
#include "usefulFunctions.h"

#include <QDir>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>

DockedDemo::DockedDemo() = default;

bool DockedDemo::start(QByteArray *why)
{
    QString error;
    if (!m_app.isValid() || !makeDemoFolder(m_app.path(), &error)) {
        *why = error.toUtf8();
        return false;
    }
    // One project, so that the relay double's packets go to it.
    QDir(m_app.filePath(QStringLiteral("Project/Open"))).removeRecursively();
    quint16 relayPort = 0;
    {
        // Port 0 lets the system pick a free port; the block closes the probe, so the number can
        // be bound again.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return false;
        relayPort = probe.serverPort();
    }
    {
        // Leaving the block destroys the QSettings, which writes the file before either process
        // starts.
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
    host = std::make_unique<HostProcess>(m_app.path(), true);
    m_tcpPort = host->tcpPort(QStringLiteral("Demo"));
    // Tested left to right, stopping at the first failure: port 0, no dock event within 30 s, host
    // not serving.
    if (m_tcpPort == 0
        || relay->waitFor([](const QJsonObject &e) { return e.value("event") == "dock"; }, 30000).isEmpty()
        || !host->waitServing()) {
        *why = host->output;
        return false;
    }
    return true;
}
