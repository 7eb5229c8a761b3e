#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

// The certificate authorities our mail and cloud clients trust: the
// system's, plus those named by the standard variables SSL_CERT_FILE (a PEM
// file, one or more certificates) and SSL_CERT_DIR (folders of PEM files,
// separated by ":"), which Qt does not read by itself. This is how an
// operator trusts a private CA.
class CaCertificates
{
public:
    // The certificates the two variables name (none when they are unset).
    static QList<QSslCertificate> fromEnvironment();
    // The configuration with those added to its CA certificates.
    static QSslConfiguration withEnvironment(QSslConfiguration configuration);
};
