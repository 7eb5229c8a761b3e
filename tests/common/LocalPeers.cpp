/*
 * Gives tests a TLS certificate and a server process on the local machine. The certificate becomes
 * part of the process-wide default TLS configuration in the constructor and leaves it in the
 * destructor, so connections meant to trust it must be set up in between. The server's port is
 * learnt from its output, and the process ends with its object at the latest.
 */
#include "LocalPeers.h"
#include "ProcessWait.h"
#include "TestWaits.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSslConfiguration>

LocalCertificate::LocalCertificate(const QString &folder)
    : m_cert(folder + QStringLiteral("/peer-cert.pem")), m_key(folder + QStringLiteral("/peer-key.pem"))
{
    QProcess openssl;
    // The key is left without a passphrase so that a server can load it unattended. The address
    // stands in subjectAltName because TLS clients check an IP address there.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"), m_key,
                   QStringLiteral("-out"), m_cert});
    // An openssl that could not be started also counts as ended; the check for an empty
    // certificate list covers that case.
    if (!ProcessWait::ended(openssl, 30000) || openssl.exitCode() != 0)
        return;
    const QList<QSslCertificate> certs = QSslCertificate::fromPath(m_cert);
    if (certs.isEmpty())
        return;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(config);
    m_valid = true;
}

LocalCertificate::~LocalCertificate()
{
    if (!m_valid)
        return;
    // The certificate is read from its file again, so the folder must outlive this object. Only
    // this certificate is taken out; others added meanwhile stay.
    const QList<QSslCertificate> mine = QSslCertificate::fromPath(m_cert);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    for (const QSslCertificate &c : mine)
        cas.removeAll(c);
    config.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(config);
}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const QString &program, const QStringList &arguments, const QString &portPattern, int timeoutMs)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(TestWaits::answerMs))
        return false;
    const QRegularExpression pattern(portPattern);
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray pending;
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        // The lower bound of 1 keeps the -1 of an unlimited deadline from becoming an endless
        // wait.
        m_process.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(200, deadline.remainingTime()))));
        pending += m_process.readAll();
        int end;
        // Only complete lines are matched: "port 80" followed by "80\n" must give 8080 and not 80.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            m_output += line + QLatin1Char('\n');
            const QRegularExpressionMatch match = pattern.match(line);
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                // A number that does not parse gives 0 and counts as a failed start. The process
                // then keeps running until stop or the destructor ends it.
                return m_port != 0;
            }
        }
    }
    m_output += QString::fromUtf8(pending);
    return false;
}

void PeerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing its input also ends a peer that reads until end of file.
    m_process.closeWriteChannel();
    m_process.terminate();
    if (!ProcessWait::ended(m_process, 5000)) {
        m_process.kill();
        ProcessWait::ended(m_process, 5000);
    }
}
