#pragma once

#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

// A self-signed certificate for 127.0.0.1 made with openssl, trusted by the
// process's default TLS configuration while the object lives.
class LocalCertificate
{
public:
    explicit LocalCertificate(const QString &folder);
    ~LocalCertificate();
    bool isValid() const { return m_valid; }
    QString certPath() const { return m_cert; }
    QString keyPath() const { return m_key; }

private:
    QString m_cert;
    QString m_key;
    bool m_valid = false;
};

// A server process started by a test on 127.0.0.1 and stopped with it.
class PeerProcess
{
public:
    ~PeerProcess();
    // Starts the program and waits until a line of its output (stdout and
    // stderr merged) matches the pattern; its first capture is the port.
    bool start(const QString &program, const QStringList &arguments, const QString &portPattern, int timeoutMs);
    void stop();
    quint16 port() const { return m_port; }
    QString output() const { return m_output; }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_output;
};
