/*
 * Builds the QSslConfiguration for either end of a PSK-only DTLS link and turns the key setting's
 * text into bytes.
 */
#include "dtlsConfig.h"

#include <QSslCipher>

namespace dtlsConfig {

QString identityHint()
{
    return QStringLiteral("Kivobase");
}

QSslConfiguration configuration(QSslSocket::SslMode mode)
{
    QSslConfiguration config = QSslConfiguration::defaultDtlsConfiguration();
    config.setProtocol(QSsl::DtlsV1_2OrLater);
    // PSK suites bring no certificate to verify; knowing the shared key is what proves the peer.
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (mode == QSslSocket::SslServerMode)
        config.setPreSharedKeyIdentityHint(identityHint().toLatin1());
    QList<QSslCipher> psk;
    const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
    for (const QSslCipher &cipher : supported) {
        const QString name = cipher.name();
        if (name.startsWith(QLatin1String("PSK-")) || name.startsWith(QLatin1String("ECDHE-PSK-")))
            psk.append(cipher);
    }
    config.setCiphers(psk);
    return config;
}

QByteArray keyFromHex(const QString &hex)
{
    const QString text = hex.trimmed();
    if (text.size() != 12)
        return {};
    // fromHex skips characters that are not hex digits, so without this loop a mistyped key would
    // give wrong bytes instead of an empty result.
    for (const QChar c : text) {
        if (!isxdigit(c.toLatin1()))
            return {};
    }
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace dtlsConfig
