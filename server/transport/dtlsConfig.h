#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

// DTLS settings shared by the LAN server and the relay associations: both
// sides authenticate with the same pre-shared key only.
namespace dtlsConfig {

// The identity hint the server offers.
QString identityHint();   // "Kivobase"

// DTLS 1.2 or later, no certificates, PSK cipher suites only. The DHE-PSK
// suites are left out: Qt sets no DH parameters, so they cannot complete.
QSslConfiguration configuration(QSslSocket::SslMode mode);

// The key setting is 12 hexadecimal digits (6 bytes); anything else gives an
// empty key.
QByteArray keyFromHex(const QString &hex);

} // namespace dtlsConfig
