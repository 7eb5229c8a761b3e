/*
 * Carries packets over either TCP or DTLS on UDP behind one set of calls. open() has to succeed
 * before anything can be sent. Once open, incoming data is read in pump(), which turns TCP bytes
 * into frames and passes decrypted datagrams through the assembler; both paths end in m_queue.
 * next() searches that queue and pumps while it waits, so nothing arrives unless a caller asks for
 * it. A closed or unreadable line sets m_broken, which stops sending but leaves queued packets
 * available.
 */
#include "ClientSession.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QStringList>
#include <QThread>

ClientSession::ClientSession(Transport transport, const QHostAddress &address, quint16 port,
                             const QByteArray &preSharedKey, const QByteArray &identity)
    : m_transport(transport), m_address(address), m_port(port), m_key(preSharedKey), m_identity(identity)
{
    m_clock.start();
}

// Only pre-shared-key suites are offered, which is what makes Qt raise pskRequired during the
// handshake. These suites carry no server certificate, so there is none to verify.
QSslConfiguration ClientSession::dtlsConfiguration()
{
    QSslConfiguration config = QSslConfiguration::defaultDtlsConfiguration();
    config.setProtocol(QSsl::DtlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    QList<QSslCipher> ciphers;
    const QList<QSslCipher> supported = QSslConfiguration::supportedCiphers();
    for (const QSslCipher &c : supported) {
        if (c.name().startsWith(QLatin1String("PSK-")) || c.name().startsWith(QLatin1String("ECDHE-PSK-")))
            ciphers.append(c);
    }
    config.setCiphers(ciphers);
    return config;
}

bool ClientSession::readPendingDatagram(QUdpSocket &socket, QByteArray *datagram)
{
    if (!socket.hasPendingDatagrams())
        return false;
    // pendingDatagramSize() can be -1, which must not become an array size. The buffer starts
    // uninitialized and is cut below to the bytes really read.
    QByteArray dg(int(qMax<qint64>(0, socket.pendingDatagramSize())), Qt::Uninitialized);
    const qint64 got = socket.readDatagram(dg.data(), dg.size());
    if (got < 0)
        return false;
    dg.resize(int(got));
    *datagram = dg;
    return true;
}

ClientSession::~ClientSession()
{
    close();
}

// Does nothing, successfully, when no local address was chosen or the socket is already bound.
bool ClientSession::bind(QString *error)
{
    QAbstractSocket &socket = m_transport == Tcp ? static_cast<QAbstractSocket &>(m_tcp) : m_udp;
    if (bindAddress.isNull() || socket.state() == QAbstractSocket::BoundState)
        return true;
    bool bound;
    if (m_transport == Tcp)
        bound = m_tcp.bind(bindAddress, bindPort);
    else if (bindPort == 0)
        // With the address shared, the system may give a port that another
        // socket of this address holds.
        bound = m_udp.bind(bindAddress, 0, QAbstractSocket::DontShareAddress);
    else
        bound = m_udp.bind(bindAddress, bindPort, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
    if (!bound)
        *error = socket.errorString();
    return bound;
}

bool ClientSession::open(int timeoutMs, QString *error)
{
    // Started before the connect, so time spent there also counts against the DTLS handshake loop
    // below.
    QElapsedTimer timer;
    timer.start();
    if (m_transport == Tcp) {
        if (!bind(error))
            return false;
        m_tcp.connectToHost(m_address, m_port);
        if (!m_tcp.waitForConnected(timeoutMs)) {
            *error = m_tcp.errorString();
            return false;
        }
        // Sends small frames at once instead of holding them back to be merged with later ones.
        m_tcp.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    if (!bind(error))
        return false;
    // For UDP this only fixes the peer and sends nothing, so an absent server shows up in the
    // handshake, not here.
    m_udp.connectToHost(m_address, m_port);
    if (!m_udp.waitForConnected(timeoutMs)) {
        *error = m_udp.errorString();
        return false;
    }
    if (receiveBufferBytes > 0)
        m_udp.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, receiveBufferBytes);
    m_dtls.reset(new QDtls(QSslSocket::SslClientMode));
    m_dtls->setDtlsConfiguration(dtlsConfiguration());
    m_dtls->setPeer(m_address, m_port);
    // Must be connected before doHandshake, which raises this signal when the server's turn calls
    // for the key. The connection ends with the QDtls object.
    QObject::connect(m_dtls.get(), &QDtls::pskRequired, [this](QSslPreSharedKeyAuthenticator *auth) {
        auth->setIdentity(m_identity);
        auth->setPreSharedKey(m_key);
    });
    // UDP may lose handshake messages; this sends the last ones again. The signal comes from a
    // timer, so it needs the event processing in the loop below.
    QObject::connect(m_dtls.get(), &QDtls::handshakeTimeout, [this]() { m_dtls->handleTimeout(&m_udp); });
    if (!m_dtls->doHandshake(&m_udp)) {
        *error = m_dtls->dtlsErrorString();
        return false;
    }
    // The short wait lets the loop return to event processing at least about every 50 ms, even
    // when the peer is silent.
    while (!m_dtls->isConnectionEncrypted() && timer.elapsed() < timeoutMs) {
        m_udp.waitForReadyRead(50);
        QByteArray dg;
        while (readPendingDatagram(m_udp, &dg)) {
            if (!m_dtls->doHandshake(&m_udp, dg)) {
                *error = m_dtls->dtlsErrorString();
                return false;
            }
            // Datagrams after this point hold application data, so they stay in the socket for
            // pump() to decrypt.
            if (m_dtls->isConnectionEncrypted())
                break;
        }
        QCoreApplication::processEvents();   // handshake re-transmissions
    }
    if (!m_dtls->isConnectionEncrypted()) {
        *error = QStringLiteral("no DTLS session (wrong key or no server)");
        return false;
    }
    return true;
}

void ClientSession::close()
{
    if (m_transport == Tcp) {
        if (m_tcp.state() == QAbstractSocket::ConnectedState) {
            m_tcp.disconnectFromHost();
            // The disconnect may finish at once; otherwise up to a second is allowed for unsent
            // data to go out.
            if (m_tcp.state() != QAbstractSocket::UnconnectedState)
                m_tcp.waitForDisconnected(1000);
        }
        return;
    }
    // The closing alert travels over m_udp, so it has to be sent before that socket is closed.
    if (m_dtls && m_dtls->isConnectionEncrypted())
        m_dtls->shutdown(&m_udp);
    m_udp.close();
}

// Drops the line without a goodbye: with m_dtls gone first, no closing alert is sent, and the
// close() in the destructor finds nothing to shut down.
void ClientSession::abandon()
{
    m_dtls.reset();
    m_tcp.abort();
    m_udp.abort();
}

bool ClientSession::isOpen() const
{
    if (m_broken)
        return false;
    return m_transport == Tcp ? m_tcp.state() == QAbstractSocket::ConnectedState
                              : (m_dtls && m_dtls->isConnectionEncrypted());
}

bool ClientSession::writeDatagram(const QByteArray &datagram)
{
    return m_dtls && m_dtls->writeDatagramEncrypted(&m_udp, datagram) > 0;
}

// The withhold and only lists apply to DTLS alone, as TCP has no chunks. Withheld chunks do not
// make the result false; it reports just the writes that were tried.
bool ClientSession::send(const Wire::Header &header, const QByteArray &payload, const QList<int> &withhold,
                         const QList<int> &only)
{
    if (!isOpen())
        return false;
    if (m_transport == Tcp) {
        m_tcp.write(Wire::tcpFrame(header, payload));
        // flush() also returns false when there was nothing left to write, so an empty write
        // buffer counts as success.
        return m_tcp.flush() || m_tcp.bytesToWrite() == 0;
    }
    const QList<QByteArray> datagrams = Wire::datagrams(header, payload, chunkSize, pause, ping, only);
    bool ok = true;
    for (const QByteArray &dg : datagrams) {
        if (withhold.contains(Wire::readDatagram(dg).index))
            continue;
        // The write stands before && ok so that one failure does not stop the remaining chunks.
        ok = writeDatagram(dg) && ok;
        // Spreads a long packet out instead of sending it in one burst; ten chunks take at least 2
        // ms.
        if (datagrams.size() > 1)
            QThread::usleep(200);
    }
    return ok;
}

// Sends one request per unfinished packet, with a payload such as "2,5,7". True means something
// was missing, not that the requests went out.
bool ClientSession::requestMissing()
{
    if (m_transport != Dtls)
        return false;
    // Takes in what has already arrived, so chunks waiting in the socket are not requested again.
    pump(0);
    const QList<ChunkAssembler::Incomplete> begun = m_assembler.incomplete();
    for (const ChunkAssembler::Incomplete &packet : begun) {
        QStringList indices;
        for (int i : packet.missing)
            indices << QString::number(i);
        Wire::Header header;
        header.code = 99;
        header.clientId = packet.header.clientId;
        send(header, indices.join(QLatin1Char(',')).toUtf8());
    }
    return !begun.isEmpty();
}

// The bytes go out without framing, so the caller supplies a complete frame or datagram, well
// formed or not.
bool ClientSession::sendRaw(const QByteArray &bytes)
{
    if (!isOpen())
        return false;
    if (m_transport == Tcp) {
        m_tcp.write(bytes);
        return m_tcp.flush() || m_tcp.bytesToWrite() == 0;
    }
    return writeDatagram(bytes);
}

void ClientSession::takeDatagram(const QByteArray &plain)
{
    const Wire::Datagram d = Wire::readDatagram(plain);
    if (!d.wellFormed)
        return;
    // removeOne drops a single entry, so with 3 listed once the first chunk 3 is lost and its
    // re-send gets through. Packets of one chunk are exempt.
    if (d.count > 1 && loseOnce.removeOne(d.index))
        return;
    QByteArray joined;
    if (!m_assembler.add(d, &joined))
        return;
    Packet p;
    p.header = d.header;
    p.count = d.count;
    // Compression covers the whole packet, so it can be undone only after joining. A failure is
    // noted in payloadOk and the packet is still queued.
    p.payload = Wire::uncompress(joined, &p.payloadOk);
    p.receivedMs = m_clock.elapsed();
    m_queue.append(p);
}

// Waits at most once, and only if nothing is there yet, then takes everything available.
void ClientSession::pump(int waitMs)
{
    if (m_transport == Tcp) {
        if (m_tcp.bytesAvailable() == 0)
            m_tcp.waitForReadyRead(waitMs);
        // TCP may split a frame between reads, so new bytes are appended to those kept from
        // earlier calls.
        m_buffer += m_tcp.readAll();
        QList<Wire::Frame> frames;
        // Even when the stream turns out unreadable, the frames already taken from it are queued
        // below.
        if (!Wire::takeTcpFrames(m_buffer, &frames))
            m_broken = true;
        for (const Wire::Frame &f : qAsConst(frames)) {
            if (!f.wellFormed)
                continue;
            Packet p;
            p.header = f.header;
            p.payload = f.payload;
            p.payloadOk = f.payloadOk;
            p.receivedMs = m_clock.elapsed();
            m_queue.append(p);
        }
        return;
    }
    if (!m_udp.hasPendingDatagrams())
        m_udp.waitForReadyRead(waitMs);
    QByteArray dg;
    while (readPendingDatagram(m_udp, &dg)) {
        const QByteArray plain = m_dtls->decryptDatagram(&m_udp, dg);
        if (m_dtls->dtlsError() == QDtlsError::RemoteClosedConnectionError) {
            m_broken = true;
            return;
        }
        // Datagrams that yield no application data decrypt to nothing and are skipped.
        if (!plain.isEmpty())
            takeDatagram(plain);
    }
}

// Packets that do not match stay queued in order for a later call. An empty match accepts any
// packet.
bool ClientSession::next(Packet *packet, int timeoutMs, const std::function<bool(const Packet &)> &match)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (int i = 0; i < m_queue.size(); ++i) {
            if (!match || match(m_queue.at(i))) {
                *packet = m_queue.takeAt(i);
                return true;
            }
        }
        // Checked after the queue, so a zero timeout or a broken line still returns a packet
        // already received.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0 || m_broken)
            return false;
        // Nothing more can come once a closed line has been read out.
        if (m_transport == Tcp && m_tcp.state() != QAbstractSocket::ConnectedState && m_tcp.bytesAvailable() == 0)
            return false;
        // Short waits let the checks above run again: with 120 ms left and no traffic, they last
        // about 50, 50 and 20 ms.
        pump(int(qMin<qint64>(left, 50)));
    }
}

QByteArray ClientSession::loginJson(const QString &login, const QString &password, const QString &version,
                                    const QString &comp, int os, int authEmpty)
{
    // The numeric values are written as JSON strings, so os 3 becomes "3".
    const QJsonObject object{{QStringLiteral("Login"), login},
                             {QStringLiteral("Password"), password},
                             {QStringLiteral("Comp"), comp},
                             {QStringLiteral("AuthEmpty"), QString::number(authEmpty)},
                             {QStringLiteral("V"), version},
                             {QStringLiteral("OS"), QString::number(os)}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// True means only that an answer came. A negative code also ends the wait, so the caller must look
// at reply->header.code to learn whether the login was accepted.
bool ClientSession::login(const QByteArray &json, quint8 number, Packet *reply, int timeoutMs)
{
    Wire::Header header;
    header.number = number;
    header.code = 2;
    if (!send(header, json))
        return false;
    const bool got = next(reply, timeoutMs, [](const Packet &p) { return p.header.code == 2 || p.header.code < 0; });
    if (got && reply->header.code == 2) {
        const QJsonObject object = QJsonDocument::fromJson(reply->payload).object();
        // CID is read as a string; if it is absent or the payload is not JSON, the client id
        // becomes 0.
        m_clientId = quint8(object.value(QStringLiteral("CID")).toString().toInt());
    }
    return got;
}
