/*
 * Reads PEM certificates from the places two environment variables name and appends them to a TLS
 * configuration's own list. Unreadable or missing places add nothing, so withEnvironment() may
 * return its argument unchanged.
 */
#include "CaCertificates.h"

#include <QDir>
#include <QFileInfo>

QList<QSslCertificate> CaCertificates::fromEnvironment()
{
    QList<QSslCertificate> certificates;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty() && QFileInfo(file).isFile())
        certificates += QSslCertificate::fromPath(file, QSsl::Pem);
    // Empty parts are dropped because QDir takes an empty path as the current folder.
    const QStringList folders = qEnvironmentVariable("SSL_CERT_DIR").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo &entry : entries)
            certificates += QSslCertificate::fromPath(entry.absoluteFilePath(), QSsl::Pem);
    }
    return certificates;
}

QSslConfiguration CaCertificates::withEnvironment(QSslConfiguration configuration)
{
    const QList<QSslCertificate> extra = fromEnvironment();
    if (!extra.isEmpty())
        configuration.setCaCertificates(configuration.caCertificates() + extra);
    return configuration;
}
