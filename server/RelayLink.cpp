/*
 * Links the project to one of several relay hosts, over DTLS associations or TCP sockets, so that
 * clients can reach it through that relay. An attempt greets the listed relays, records their
 * answers, picks one in rotation and docks there; the dock answer brings the statement templates
 * and may move the link to a second port. Once connected, heartbeats watch the link, and its loss
 * ends the relayed clients and starts a new attempt. Incoming frames and datagrams are checked,
 * put together and inflated, then matched against each client's last packet number before the host
 * runs them. The status, the chosen-relay flag and the timers steer it all, so they must change in
 * step.
 */
#include "RelayLink.h"
#include "TcpKeepAlive.h"

#include "DtlsAssociation.h"
#include "LanExchange.h"
#include "PayloadCodec.h"
#include "RelayFrameQueue.h"
#include "RelayHost.h"
#include "Settings.h"
#include "Str.h"
#include "TcpServer.h"
#include "Translator.h"
#include "Util.h"
#include "VirtClient.h"
#include "statementShapes.h"

#include <QDataStream>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSettings>
#include <QTcpSocket>
#include <QThread>

namespace {

// Every value goes out as a JSON string, ports included, which is why ports in the relay's answers
// are read back as text too. The hash has no fixed order, but QJsonObject sorts its keys, so equal
// maps give equal bytes.
QByteArray compactJson(const QHash<QString, QString> &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The storage credentials go only where there are any.
void insertCredentials(QHash<QString, QString> *map, const QString &credentials)
{
    if (!credentials.isEmpty())
        map->insert(QStringLiteral("YA"), credentials);
}

// A new login of a known client removes it, a goodbye lets it go; true when
// either ended the client.
bool endsRelayedClient(RelayHost *host, quint8 number, int subCode)
{
    if (subCode == Enums::RC_Login) {
        host->cleanMidClient(number, true, true);
        return true;
    }
    if (subCode == Enums::RC_ClientGoodbye) {
        host->cleanMidClient(number, true, false);
        return true;
    }
    return false;
}

// Reads a relay's answer code. " 2 " gives 2, while an empty or unreadable payload gives 0, which
// midTimeout() does not count as an acceptance.
int decimalOrZero(const QByteArray &payload)
{
    bool ok = false;
    const int value = Util::payloadText(payload).trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Gives -1 past the end, so a log line can tell a missing byte from a real one, which lies between
// 0 and 255.
int byteAt(const QByteArray &bytes, int i)
{
    return i < bytes.size() ? int(quint8(bytes.at(i))) : -1;
}

} // namespace

RelayLink::Config RelayLink::configFrom(const Settings &settings)
{
    Config config;
    config.tcpMode = settings.tcpMode;
    config.relaysDtls = settings.relaysDtls;
    config.relaysTcp = settings.relaysTcp;
    config.cipherKey = settings.cipherKey;
    config.udpPort = settings.udpPort;
    config.tcpPort = settings.tcpPort;
    // The setting is in seconds and the timers take milliseconds: 15 becomes 15000.
    config.connectTimeoutMs = int(settings.relayWait) * 1000;
    config.psk = settings.psk;
    config.chunkSize = settings.udpChunkSize;
    config.verbose = settings.verboseLog;
    return config;
}

RelayLink::RelayLink(RelayHost *host, const Config &config, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_config(config)
    , m_cipher(config.cipherKey)
{
    // Only the list of the active mode is used. Entries that decrypt to blank text are left out,
    // so an index into m_hosts may differ from the position in the settings. Hello answers, relay
    // sockets and the stored last index all count by m_hosts, whose order must therefore stay
    // fixed for the life of the link.
    for (const QString &entry : m_config.tcpMode ? m_config.relaysTcp : m_config.relaysDtls) {
        const QString address = m_cipher.decryptText(entry).trimmed();
        if (!address.isEmpty())
            m_hosts << address;
    }
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(m_config.connectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &RelayLink::midTimeout);
    m_heartbeatTimer.setInterval(heartbeatIntervalMs);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &RelayLink::heartbeatTick);
    m_pollTimer.setInterval(pollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &RelayLink::pollRelaySocket);
    m_dockTimer.setInterval(dockRetryMs);
    connect(&m_dockTimer, &QTimer::timeout, this, &RelayLink::dockRetryTick);
}

RelayLink::~RelayLink() = default;

void RelayLink::verbose(const QString &text)
{
    if (m_config.verbose)
        emit debugLine(text);
}

QString RelayLink::modeName() const
{
    return m_config.tcpMode ? QStringLiteral("TCP") : QStringLiteral("DTLS");
}

// Hides QObject::tr() inside this class, so the texts shown to the user go through Translator and
// not through Qt's own translation files.
QString RelayLink::tr(const QString &text) const
{
    return Translator::translate(text);
}

// ---- Addresses and the choice ---------------------------------------------

int RelayLink::relayIndexOf(const QString &address) const
{
    const QHostAddress wanted(address);
    for (int i = 0; i < m_hosts.size(); ++i) {
        const QHostAddress entry(m_hosts.at(i));
        if (entry.isNull() || wanted.isNull()) {
            if (m_hosts.at(i).compare(address, Qt::CaseInsensitive) == 0)
                return i;
            continue;
        }
        if (entry.isEqual(wanted, QHostAddress::ConvertV4MappedToIPv4))
            return i;
    }
    return 0;
}

// Builds the short summary shown beside a status line, counting relays from 1. With currentIndex 1
// and the answers 0:1 and 2:0 it starts with "2. " and adds "1+ " and "3- ". The current relay is
// named only by the prefix, and -1 leaves the prefix out.
QString RelayLink::relayAnswersText(int currentIndex) const
{
    QString text;
    if (currentIndex != -1)
        text = QStringLiteral("%1. ").arg(currentIndex + 1);
    for (auto it = m_helloAnswers.cbegin(); it != m_helloAnswers.cend(); ++it) {
        if (it.key() == currentIndex)
            continue;
        QString sign;
        if (it.value() == 1)
            sign = QStringLiteral("+");
        else if (it.value() == 0)
            sign = QStringLiteral("-");
        else if (it.value() == 2)
            sign = QStringLiteral("#");
        text += QStringLiteral("%1%2 ").arg(it.key() + 1).arg(sign);
    }
    return text;
}

// Picks the accepting relay that follows the last used one. With last 1, count 3 and candidates 0
// and 1, it tries 2, then wraps round to 0 and returns it. The last index itself is tried in the
// final step, so a sole candidate is chosen again and again.
int RelayLink::nextRelayIndex(int last, const QList<int> &candidates, int count)
{
    // Rotates over the real length of the list: a fixed cycle would never
    // reach entries past it. A last index outside the list starts from the top.
    if (count <= 0 || candidates.isEmpty())
        return candidates.isEmpty() ? 0 : candidates.first();
    if (last < 0 || last >= count)
        last = count - 1;
    int index = last;
    for (int step = 0; step < count; ++step) {
        index = (index + 1) % count;
        if (candidates.contains(index))
            return index;
    }
    return candidates.first();
}

QString RelayLink::hostToIpv4String(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xff)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

// The stored number counts from 1, so callers subtract 1 before using it as an index. A missing or
// unreadable entry reads as 1, the first relay, and the rotation then tries the second one first.
int RelayLink::readLastRelayIndex() const
{
    QSettings file(m_host->relayProjectSettingsPath(), QSettings::IniFormat);
    bool ok = false;
    int value = file.value(QStringLiteral("Properties/LMI"), 1).toInt(&ok);
    if (!ok)
        value = 1;
    // verbose() emits a signal and is therefore not const; the cast lets this const reader log
    // without changing any state.
    const_cast<RelayLink *>(this)->verbose(QStringLiteral("read LMI: %1").arg(value));
    return value;
}

void RelayLink::writeLastRelayIndex()
{
    // Stores the index plus 1, the form readLastRelayIndex() expects. m_currentRelay must already
    // name the relay that answered the dock request.
    QSettings file(m_host->relayProjectSettingsPath(), QSettings::IniFormat);
    file.setValue(QStringLiteral("Properties/LMI"), relayIndexOf(m_currentRelay) + 1);
    file.sync();
}

// Rebuilds both address lists and tells whether they differ from the ones kept before. The
// comparison is byte by byte, so the same addresses in another order also count as a change.
bool RelayLink::gatherLanAddresses()
{
    QByteArray v4;
    QByteArray v6;
    QDataStream out6(&v6, QIODevice::WriteOnly);
    // The stream version is fixed so that the layout of the serialized addresses does not shift
    // with the Qt version the program is built with.
    out6.setVersion(QDataStream::Qt_5_15);
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        if (address.isLoopback())
            continue;
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 ip = address.toIPv4Address();
            v4.append(char(ip >> 24)).append(char(ip >> 16)).append(char(ip >> 8)).append(char(ip));
            m_lastIpv4Text = address.toString();
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            m_lastIpv6Text = address.toString();
            // Only link-local IPv6 addresses are sent. Their first group lies between FE80 and
            // FEBF: "fe80::1" is kept, while "2001:db8::1" only updates the text member above.
            const QString firstGroup = address.toString().section(QLatin1Char(':'), 0, 0);
            bool ok = false;
            const uint group = firstGroup.toUInt(&ok, 16);
            if (ok && group >= 0xFE80 && group <= 0xFEBF)
                out6 << address;
        }
    }
    const bool changed = v4 != m_lanIpv4 || v6 != m_lanIpv6;
    m_lanIpv4 = v4;
    m_lanIpv6 = v6;
    return changed;
}

// ---- Messages to the relay -----------------------------------------------

QByteArray RelayLink::helloJson() const
{
    // The TCP hello carries the project name alone. The DTLS one adds the server port and the
    // credentials as well, with the file server port given as "0"; the real one follows in
    // dockJson().
    QHash<QString, QString> map;
    map.insert(Str::keyName(), m_host->relayProjectName());
    if (!m_config.tcpMode) {
        map.insert(QStringLiteral("LPT"), QString::number(m_host->relayDtlsServerPort()));
        map.insert(QStringLiteral("FP"), QStringLiteral("0"));
        map.insert(QStringLiteral("V"), QStringLiteral("6.1.3"));
        insertCredentials(&map, m_host->relayStorageCredentials());
    }
    return compactJson(map);
}

// What the dock and the LAN change messages both carry: the project, the LAN
// port in TCP mode and the LAN addresses.
QHash<QString, QString> RelayLink::lanMap() const
{
    QHash<QString, QString> map;
    map.insert(Str::keyName(), m_host->relayProjectName());
    if (m_config.tcpMode)
        map.insert(QStringLiteral("LPU"), QString::number(m_host->relayLanTcpPort()));
    map.insert(QStringLiteral("L4"), QString::fromLatin1(m_lanIpv4.toBase64()));
    map.insert(QStringLiteral("L6"), QString::fromLatin1(m_lanIpv6.toBase64()));
    return map;
}

QByteArray RelayLink::dockJson() const
{
    // Built anew for each send, so a repeated dock request carries the ports as they are then. The
    // LAN addresses are those of the last gatherLanAddresses() call, which dockToMiddler() makes
    // before the first request.
    QHash<QString, QString> map = lanMap();
    map.insert(QStringLiteral("LPT"), QString::number(m_host->relayDtlsServerPort()));
    map.insert(QStringLiteral("FP"), QString::number(m_host->relayFileServerPort()));
    map.insert(QStringLiteral("V"), QStringLiteral("6.1"));
    map.insert(QStringLiteral("VF"), QStringLiteral("6.1.3"));
    insertCredentials(&map, m_host->relayStorageCredentials());
    return compactJson(map);
}

QByteArray RelayLink::lanChangeJson() const
{
    // Each mode reports a single port here: lanMap() has already put in the LAN TCP port in TCP
    // mode, and the DTLS server port is added only in the other mode.
    QHash<QString, QString> map = lanMap();
    if (!m_config.tcpMode)
        map.insert(QStringLiteral("LPT"), QString::number(m_host->relayDtlsServerPort()));
    return compactJson(map);
}

// Reaches only the association the project has docked on. Before the dock answer is applied
// m_relayAssociation is null and the packet is dropped without a word, which is why the hello and
// the dock request are sent directly on their own associations.
void RelayLink::sendToRelay(int code, quint8 packetNumber, const QByteArray &payload,
                            quint8 interval)
{
    if (m_relayAssociation.isNull())
        return;
    const packetUdp packet(qint8(code), 0, packetNumber, 0, payload);
    m_relayAssociation->sendPacket(packet, interval, m_relayRoundTrip);
}

void RelayLink::sendPacketToRelay(const packetUdp &packet, quint8 interval,
                                  const QList<quint16> &indices)
{
    if (m_relayAssociation.isNull())
        return;
    m_relayAssociation->sendPacket(packet, interval, m_relayRoundTrip, indices);
}

// Wraps a reply for a relayed client: the outer code says it is to be passed on, and the sub-code
// holds the reply's own command. The reply is kept in the client's record even if the link is down
// at that moment, so a repeated request or a resend can be served from it later.
void RelayLink::sendToClient(quint8 clientId, int code, quint8 packetNumber,
                             const QByteArray &payload, quint8 interval)
{
    packetUdp packet(qint8(Enums::RC_ToClient), quint8(code), packetNumber, clientId, payload);
    // Compressed once: a re-send of the kept reply reuses it.
    packet.compressed = PayloadCodec::compress(payload);
    if (VirtClient *client = m_host->relayedClient(clientId))
        client->keptReply = packet;
    if (m_config.tcpMode) {
        sendKeptTcp(packet);
        return;
    }
    if (!m_relayAssociation.isNull())
        m_relayAssociation->sendPacket(packet, interval, m_relayRoundTrip);
}

// Kept replies are stored in the datagram form whichever mode is used, so the TCP frame is rebuilt
// here from the same fields. Taking over the compressed bytes spares a second compression.
void RelayLink::sendKeptTcp(const packetBase &kept)
{
    if (m_relaySocket.isNull() || m_relaySocket->state() != QAbstractSocket::ConnectedState)
        return;
    packetTcp packet(kept.code, kept.subCode, kept.packetNumber, kept.clientId, kept.payload);
    packet.compressed = kept.compressed;
    RelayFrameQueue::of(m_relaySocket.data())->push(packet.toFrame(), kept.clientId);
}

// Mind the argument order: the client id comes before the packet number here, while the packetTcp
// constructor takes the packet number first. Both are quint8, so the compiler does not notice a
// swap.
void RelayLink::sendTcp(int code, quint8 subCode, quint8 clientId, quint8 packetNumber,
                        const QByteArray &payload)
{
    if (m_relaySocket.isNull() || m_relaySocket->state() != QAbstractSocket::ConnectedState)
        return;
    const packetTcp packet(qint8(code), subCode, packetNumber, clientId, payload);
    RelayFrameQueue::of(m_relaySocket.data())->push(packet.toFrame(), clientId);
}

// ---- Connection attempts -------------------------------------------------

void RelayLink::forgetReconnecting()
{
    // Turns a pending reconnect into a plain stop without any signal. The next heartbeat tick then
    // stops its timer instead of launching, and a later launch() announces itself as a fresh
    // attempt.
    if (m_status == Enums::TS_Reconnecting)
        m_status = Enums::TS_Stopped;
}

// Starts one attempt in the configured mode; a connected link is left alone. Whatever the last
// attempt left behind goes first, so that a late dock retry or an old association cannot disturb
// the new one. During a reconnect the "Connection..." line is held back, or it would come up again
// with every try.
void RelayLink::launch()
{
    if (m_shutDown)
        return;
    if (m_currentRelay.isEmpty() && !m_hosts.isEmpty())
        m_currentRelay = m_hosts.first();
    if (m_status == Enums::TS_Connected)
        return;
    m_dockTimer.stop();
    closeRelayAssociations(QString());
    if (m_status != Enums::TS_Reconnecting)
        emit monitorLine(tr(QStringLiteral("Connection...")), QString());
    if (m_config.tcpMode)
        launchTCP();
    else
        launchUDP();
}

DtlsAssociation *RelayLink::associationOf(QObject *object) const
{
    return qobject_cast<DtlsAssociation *>(object);
}

// Creates an association owned by this link. The reader gets the association through the capture,
// not through sender(), so each datagram can be traced to the relay it came over;
// fromDockedRelay() relies on that.
RelayLink::Association RelayLink::newAssociation(const QString &address, quint16 port)
{
    auto *association = new DtlsAssociation(address, port, m_host->relayProjectName(),
                                            m_config.psk, m_config.chunkSize);
    association->setParent(this);
    connect(association, &DtlsAssociation::errorMessage, this, &RelayLink::associationError);
    connect(association, &DtlsAssociation::DatagramReceived, this,
            [this, association](const QByteArray &data, const QString &ip, quint16 port) {
                readRelayDatagramFrom(association, data, ip, port);
            });
    return association;
}

void RelayLink::launchUDP()
{
    verbose(QStringLiteral("launchUDP"));
    if (m_config.psk.isEmpty()) {
        // Without the shared key no handshake can succeed; the attempt runs
        // into its time-out like an unanswered one.
        verbose(QStringLiteral("no pre-shared key, no relay association"));
    } else {
        for (const QString &address : qAsConst(m_hosts)) {
            Association association = newAssociation(address, m_config.udpPort);
            connect(association, &DtlsAssociation::EncryptedConnectionReady, this,
                    &RelayLink::relayAssociationReady);
            association->startHandshake();
            QThread::usleep(1);
            // If the map already holds this address, as when the list names it twice, the earlier
            // association must be released first. Overwriting the entry alone would leave it
            // running with nothing pointing to it.
            if (DtlsAssociation *old = m_relayAssociations.value(address))
                releaseAssociation(old);
            m_relayAssociations.insert(address, association);
        }
    }
    // Answers and the choice belong to a single attempt. They are reset before control returns to
    // the event loop, and only then can the time-out judge what the relays say.
    m_helloAnswers.clear();
    m_relayChosen = false;
    m_connectTimer.start(m_config.connectTimeoutMs);
}

void RelayLink::launchTCP()
{
    verbose(QStringLiteral("launchTCP"));
    // The sockets are made once and used again for each attempt. There is one per entry of
    // m_hosts, in the same order, so midTimeout() can use a relay index for either list.
    if (!m_relaySocketsCreated) {
        m_relaySocketsCreated = true;
        for (int i = 0; i < m_hosts.size(); ++i) {
            auto *socket = new QTcpSocket(this);
            new RelayFrameQueue(socket);
            connect(socket, &QTcpSocket::connected, this, &RelayLink::relaySocketConnected);
            connect(socket, &QTcpSocket::readyRead, this, &RelayLink::tcpMidReadyRead);
            connect(socket, &QTcpSocket::disconnected, this, &RelayLink::tcpMidDisconnected);
            m_relaySockets.append(socket);
        }
    }
    // Without a LAN port the attempt ends before anything is torn down, and the connect timer is
    // not started. While reconnecting, the heartbeat tick tries again.
    if (m_host->relayLanTcpPort() == 0) {
        verbose(QStringLiteral("TcpLanPort not set"));
        return;
    }
    verbose(QStringLiteral("launch"));
    m_connectTimer.stop();
    abortRelaySockets(false);
    m_relaySocket.clear();
    m_helloAnswers.clear();
    m_relayChosen = false;
    // In TCP mode the current relay is known only when the dock answer arrives, as it is taken
    // from the socket's peer address.
    m_currentRelay.clear();
    emit hostConnecting(1);
    for (int i = 0; i < m_relaySockets.size(); ++i) {
        // A deleted socket leaves a null entry in its place, so the indices of the others still
        // match m_hosts.
        if (!m_relaySockets.at(i))
            continue;
        verbose(QStringLiteral("%1 connect to host %2").arg(m_host->relayProjectTag()).arg(i));
        m_relaySockets.at(i)->connectToHost(m_hosts.value(i), m_config.tcpPort,
                                            QIODevice::ReadWrite);
    }
    m_connectTimer.start(m_config.connectTimeoutMs);
}

void RelayLink::relayAssociationReady(const QString &)
{
    if (m_shutDown)
        return;
    DtlsAssociation *association = associationOf(sender());
    if (!association)
        return;
    // A handshake that ends after the choice neither greets its relay nor
    // restarts the connect time-out, which would choose again.
    if (m_relayChosen) {
        verbose(QStringLiteral("association %1 ready after the choice; not greeted").arg(association->address()));
        return;
    }
    // Each handshake that completes restarts the time-out, so that its relay has the full wait to
    // answer the hello.
    m_connectTimer.start(m_config.connectTimeoutMs);
    const packetUdp hello(qint8(Enums::RC_ManagerHello), 0, 0, 0, helloJson());
    association->sendPacket(hello, 1, m_relayRoundTrip);
}

void RelayLink::relaySocketConnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    // A relay gone without a word is found by the kernel's probes.
    if (socket)
        TcpKeepAlive::apply(socket->socketDescriptor());
    if (m_host->relayIsStopped() || m_shutDown)
        return;
    // This slot also runs when connectToMiddlerTcp() reaches the second port. By then
    // m_relaySocket is set, so no JSON hello goes out from here; that method sends its own. The
    // same test leaves a relay ungreeted if it connects after the choice.
    if (!socket || socket->peerPort() != m_config.tcpPort || !m_relaySocket.isNull())
        return;
    const packetTcp hello(qint8(Enums::RC_ManagerHello), 0, 0, 0, helloJson());
    RelayFrameQueue::of(socket)->push(hello.toFrame());
}

void RelayLink::associationError(const QString &message)
{
    emit monitorLine(message, QString());
}

// Ends the waiting for hello answers, either when the timer fires or when recordHelloAnswer() has
// heard from each relay. An answer of 1 makes a relay a candidate. With no answer at all, or with
// a 2 among them, the link falls back to reconnecting; with answers but no candidate it stops.
void RelayLink::midTimeout()
{
    m_connectTimer.stop();
    if (m_shutDown || m_status == Enums::TS_Connected)
        return;
    if (!m_helloAnswers.isEmpty()) {
        const QList<int> answers = m_helloAnswers.values();
        // A single 2 discards the whole round, even if other relays answered 1. The list is
        // emptied, so the fallback's message shows no answers.
        if (answers.contains(2)) {
            verbose(QStringLiteral("Conn_F"));
            m_helloAnswers.clear();
        } else {
            QList<int> candidates;
            for (auto it = m_helloAnswers.cbegin(); it != m_helloAnswers.cend(); ++it) {
                if (it.value() == 1)
                    candidates << it.key();
            }
            if (candidates.isEmpty()) {
                verbose(QStringLiteral("Conn_P empty"));
                // Refusal by those that answered is final: the status goes to stopped and the
                // heartbeat ends, so no automatic retry follows, unlike in fallBack().
                m_status = Enums::TS_Stopped;
                m_heartbeatTimer.stop();
                emit hostConnecting(0);
                closeRelayAssociations(QString());
                abortRelaySockets(false);
                emit monitorLine(tr(QStringLiteral("Connect to host server failed (%1)")).arg(modeName())
                                     + QStringLiteral(": ") + tr(QStringLiteral("Access denied")),
                                 relayAnswersText(-1));
                return;
            }
            // The file counts relays from 1 and the rotation from 0. A stored 2 gives last = 1, so
            // with three accepting relays index 2 comes next.
            const int last = readLastRelayIndex() - 1;
            const int index = nextRelayIndex(last, candidates, m_hosts.size());
            m_relayChosen = true;
            if (m_config.tcpMode) {
                // In TCP mode the chosen socket stays and the others are closed. In DTLS mode the
                // other associations remain in the map until the next launch(); once m_relayChosen
                // is set they are no longer greeted and their answers are ignored.
                m_relaySocket = m_relaySockets.value(index);
                abortRelaySockets(true);
            } else {
                m_currentRelay = m_hosts.value(index);
            }
            dockToMiddler();
            return;
        }
    }
    fallBack();
}

// Hands the link over to the heartbeat, whose ticks call launch() while the status is reconnecting
// and the connect timer is idle. The failure is reported only when coming from the stopped state,
// so repeated failures do not fill the monitor.
void RelayLink::fallBack()
{
    if (m_status == Enums::TS_Stopped) {
        verbose(QStringLiteral("needAC, status Stopped"));
        emit monitorLine(tr(QStringLiteral("Connect to host server failed (%1)")).arg(modeName()),
                         relayAnswersText(-1));
    }
    if (m_status != Enums::TS_Reconnecting) {
        setStatus(Enums::TS_Reconnecting);
        startHeartbeat();
    }
    emit hostConnecting(2);
}

void RelayLink::dockToMiddler()
{
    gatherLanAddresses();
    verbose(QStringLiteral("dockToMiddler %1").arg(m_currentRelay));
    // The answer may be lost like any datagram (or the relay may drop the
    // request): without it the project has no statement templates and can
    // check no login, so the request is repeated until answered.
    m_dockSends = 0;
    m_dockTimer.start();
    sendDockRequest();
}

// Repeats the dock request until the sends have used up the connect time-out. If the retry
// interval were 2000 ms and the time-out 10000 ms, five requests would go out and the fifth tick
// would give up, as 5 * 2000 reaches 10000.
void RelayLink::dockRetryTick()
{
    if (m_shutDown || m_host->relayIsStopped()) {
        m_dockTimer.stop();
        return;
    }
    if (qint64(m_dockSends) * dockRetryMs >= m_config.connectTimeoutMs) {
        m_dockTimer.stop();
        emit logLine(QStringLiteral("no answer to %1 dock requests at %2; connecting afresh")
                         .arg(m_dockSends)
                         .arg(m_currentRelay));
        // The choice is taken back so that the next round's hello answers are accepted again;
        // recordHelloAnswer() ignores them while a relay counts as chosen.
        m_relayChosen = false;
        m_helloAnswers.clear();
        if (m_config.tcpMode) {
            abortRelaySockets(false);
            m_relaySocket.clear();
        }
        fallBack();
        return;
    }
    verbose(QStringLiteral("dock request unanswered, sent again"));
    sendDockRequest();
}

void RelayLink::sendDockRequest()
{
    ++m_dockSends;
    const QByteArray request = dockJson();
    if (m_config.tcpMode) {
        if (!m_relaySocket.isNull()) {
            const packetTcp dock(qint8(Enums::RC_Dock), 0, 0, 0, request);
            RelayFrameQueue::of(m_relaySocket.data())->push(dock.toFrame());
        }
        return;
    }
    // Goes through the map because m_relayAssociation is set only once the dock answer has been
    // applied.
    if (DtlsAssociation *association = m_relayAssociations.value(m_currentRelay)) {
        const packetUdp dock(qint8(Enums::RC_Dock), 0, 0, 0, request);
        association->sendPacket(dock, 1, m_relayRoundTrip);
    }
}

// Moves the chosen socket to the port named in the dock answer. It waits for the connection in
// place, so the project's thread can block for up to the connect time-out. It is reached from
// inside the loop of readRelayFrame(), which afterwards goes on with the same socket and the new
// connection's bytes.
void RelayLink::connectToMiddlerTcp()
{
    if (m_relaySocket.isNull())
        return;
    verbose(QStringLiteral("connectToMiddlerTcp"));
    {
        // With signals on, the abort would reach tcpMidDisconnected(), which would end the relayed
        // clients and launch a new attempt. The half-read length and the queued frames belong to
        // the old connection and would corrupt the new stream.
        const QSignalBlocker blocker(m_relaySocket.data());
        m_pendingFrameLength.remove(m_relaySocket.data());
        RelayFrameQueue::of(m_relaySocket.data())->clear();
        m_relaySocket->abort();
    }
    m_relaySocket->connectToHost(m_currentRelay, m_secondTcpPort, QIODevice::ReadWrite);
    if (m_relaySocket->waitForConnected(m_config.connectTimeoutMs)) {
        verbose(QStringLiteral("waitForConnected"));
        TcpKeepAlive::apply(m_relaySocket->socketDescriptor());
        // On the second port the hello is the bare project name and not the JSON object of the
        // first greeting.
        const packetTcp hello(qint8(Enums::RC_ManagerHello), 0, 0, 0,
                              m_host->relayProjectName().toUtf8());
        RelayFrameQueue::of(m_relaySocket.data())->push(hello.toFrame());
        startHeartbeat();
        m_pollTimer.start(pollIntervalMs);
        m_host->startIdleCleanup(idleCleanupTcpMs);
        setStatus(Enums::TS_Connected);
    } else {
        verbose(QStringLiteral("!waitForConnected"));
        setStatus(Enums::TS_Reconnecting);
        startHeartbeat();
    }
}

// Opens a new association to the relay's second port. Its ready signal goes to
// movedAssociationReady(), since relayAssociationReady() would greet it with the first-port hello.
// If the handshake does not complete, the connect timer set by applyDockResponse() runs
// midTimeout(), which chooses again among the answers still kept.
void RelayLink::connectToMiddlerUdp()
{
    verbose(QStringLiteral("connectToMiddlerUdp"));
    Association association = newAssociation(m_currentRelay, m_secondUdpPort);
    connect(association, &DtlsAssociation::EncryptedConnectionReady, this,
            &RelayLink::movedAssociationReady);
    // The association reached through the map stays there until the next
    // attempt; a moved one of an earlier dock is released now.
    if (!m_relayAssociation.isNull()
        && !m_relayAssociations.values().contains(m_relayAssociation.data())) {
        releaseAssociation(m_relayAssociation.data());
    }
    m_relayAssociation = association;
    association->startHandshake();
}

void RelayLink::movedAssociationReady(const QString &)
{
    if (m_shutDown)
        return;
    // The timer must stop here, as it was guarding this handshake. The hello can use sendToRelay()
    // because connectToMiddlerUdp() has already made the new association the current one.
    m_connectTimer.stop();
    sendToRelay(Enums::RC_ManagerHello, 0, m_host->relayProjectName().toUtf8(), 1);
    startHeartbeat();
    m_host->startIdleCleanup(idleCleanupDtlsMs);
    setStatus(Enums::TS_Connected);
}

// An association may be released from inside its own signal; it is only
// silenced here, and its destructor (deferred) sends the close alert.
void RelayLink::releaseAssociation(DtlsAssociation *association)
{
    // Only the stop's notice to the relay still goes out; a queue for a
    // relay that is lost or left is dropped (the destructor sends what is
    // queued, a datagram a millisecond, blocking the project's thread).
    if (!m_shutDown)
        association->discardQueued();
    association->blockSignals(true);
    association->deleteLater();
}

// Releases the associations in the map except the one named by keep. An empty keep also releases a
// moved association, which the map does not hold.
void RelayLink::closeRelayAssociations(const QString &keep)
{
    for (auto it = m_relayAssociations.begin(); it != m_relayAssociations.end();) {
        if (!keep.isEmpty() && it.key() == keep) {
            ++it;
            continue;
        }
        DtlsAssociation *association = it.value();
        // Cleared here so that the check after the loop does not release the same association a
        // second time.
        if (association == m_relayAssociation.data())
            m_relayAssociation.clear();
        releaseAssociation(association);
        it = m_relayAssociations.erase(it);
    }
    if (keep.isEmpty() && !m_relayAssociation.isNull()) {
        releaseAssociation(m_relayAssociation.data());
        m_relayAssociation.clear();
    }
}

void RelayLink::abortRelaySockets(bool keepChosen)
{
    for (QTcpSocket *socket : qAsConst(m_relaySockets)) {
        if (!socket)
            continue;   // deleted by the stop of the project
        if (keepChosen && socket == m_relaySocket.data())
            continue;
        // The sockets are used again by the next attempt, so a half-read length or a waiting frame
        // must not pass over to it. Signals are blocked during the abort because
        // tcpMidDisconnected() would take the closing for a lost relay.
        m_pendingFrameLength.remove(socket);
        RelayFrameQueue::of(socket)->clear();
        const QSignalBlocker blocker(socket);
        socket->abort();
    }
}

// ---- Heartbeat and status ------------------------------------------------

void RelayLink::startHeartbeat()
{
    verbose(QStringLiteral("start timerHb"));
    m_heartbeatTimer.start(heartbeatIntervalMs);
    // Starting as answered, with the current time as the last answer, gives the relay a full
    // period before heartbeatTick() can count the link as lost.
    m_heartbeatAnswered = true;
    m_lastHeartbeatAnswer = now();
}

// What a tick does depends on the status: reconnecting launches an attempt, connected checks and
// sends a heartbeat, stopped ends the timer. While the connect timer runs, no second attempt is
// started over the first.
void RelayLink::heartbeatTick()
{
    if (m_host->relayIsStopped() || m_shutDown)
        return;
    switch (m_status) {
    case Enums::TS_Reconnecting:
        if (!m_connectTimer.isActive())
            launch();
        return;
    case Enums::TS_Connected: {
        const QDateTime current = now();
        // Both conditions are needed. One unanswered heartbeat alone is tolerated, and a long gap
        // does not count if the last heartbeat was answered. The new attempt starts on the next
        // tick, once the status is reconnecting.
        if (!m_heartbeatAnswered && m_lastHeartbeatAnswer.secsTo(current) > linkLostSeconds) {
            verbose(QStringLiteral("last HB answer > hbi*3, setStatus AutoConn"));
            dropRelayedClients();
            setStatus(Enums::TS_Reconnecting);
            return;
        }
        m_heartbeatAnswered = false;
        const QByteArray name = m_host->relayProjectName().toUtf8();
        if (m_config.tcpMode) {
            sendTcp(Enums::RC_Heartbeat, 0, 0, 0, name);
        } else {
            // The sending time is kept so that heartbeatAnswer() can measure the round trip, which
            // is passed along with each datagram packet sent.
            m_lastDtlsHeartbeat = current;
            sendToRelay(Enums::RC_Heartbeat, 0, name, 1);
        }
        // In TCP mode the flag falls when the relay acknowledges the change, so until then the
        // addresses go out again with each heartbeat.
        if (m_lanChanged)
            sendLanAddresses();
        return;
    }
    case Enums::TS_Stopped:
        m_heartbeatTimer.stop();
        return;
    }
}

void RelayLink::sendLanAddresses()
{
    verbose(QStringLiteral("LAN ips/port changed, send to middler"));
    if (m_config.tcpMode)
        sendTcp(Enums::RC_NewIpsAck, 0, 0, 0, lanChangeJson());
    else
        sendToRelay(Enums::RC_NewIpsAck, 0, lanChangeJson(), 1);
}

// The one place that announces a change of status. The monitor text depends on the pair of old and
// new status, so it is worked out before m_status is overwritten. relayStateChanged() is emitted
// on every call, statusChanged() only if the value differs, and both come after the new status is
// in place for their receivers to read.
void RelayLink::setStatus(int newStatus)
{
    const auto next = Enums::ThreadState(newStatus);
    verbose(QStringLiteral("setStatus %1, curMIP: %2").arg(newStatus).arg(m_currentRelay));
    QString event;
    QString info;
    const auto connectedInfo = [this] { return relayAnswersText(relayIndexOf(m_currentRelay)); };
    if (m_status == Enums::TS_Stopped && next == Enums::TS_Connected) {
        event = tr(QStringLiteral("Connected to host server (%1)")).arg(modeName());
        info = connectedInfo();
    } else if (m_status == Enums::TS_Stopped && next == Enums::TS_Reconnecting) {
        event = tr(QStringLiteral("Start autoconnect"));
    } else if (m_status == Enums::TS_Connected && next == Enums::TS_Stopped) {
        event = tr(QStringLiteral("Stop"));
    } else if (m_status == Enums::TS_Connected && next == Enums::TS_Reconnecting) {
        event = tr(QStringLiteral("Connection with host lost.")) + QLatin1Char(' ')
            + tr(QStringLiteral("Start autoconnect"));
    } else if (m_status == Enums::TS_Reconnecting && next == Enums::TS_Connected) {
        event = tr(QStringLiteral("Connection with host restored (%1)")).arg(modeName());
        info = connectedInfo();
    }
    verbose(QStringLiteral("sysInfo %1").arg(info));
    if (!event.isEmpty())
        emit monitorLine(event, info);
    const bool changed = m_status != next;
    m_status = next;
    emit relayStateChanged();
    if (changed)
        emit statusChanged();
    verbose(QStringLiteral("END setStatus"));
}

// Says goodbye to the relay but leaves the associations open; closeLinks() releases them. Since
// m_shutDown is then set, releaseAssociation() keeps the queue, and a leave message still waiting
// there is not thrown away.
void RelayLink::shutdown()
{
    m_connectTimer.stop();
    m_dockTimer.stop();
    m_heartbeatTimer.stop();
    m_pollTimer.stop();
    if (!m_config.tcpMode) {
        // The relay counts the project docked from the dock request on: while
        // its answer, or the move to the relay's second port, is awaited, the
        // leave goes on the association that docked.
        DtlsAssociation *association = m_relayAssociation.data();
        if ((!association || !association->isEncrypted()) && m_relayChosen)
            association = m_relayAssociations.value(m_currentRelay);
        if (association && association->isEncrypted()) {
            QHash<QString, QString> map;
            map.insert(Str::keyName(), m_host->relayProjectName());
            const packetUdp leave(qint8(Enums::RC_ManagerLeave), 0, 0, 0, compactJson(map));
            association->sendPacket(leave, 1, m_relayRoundTrip);
        }
    } else if (!m_relaySocket.isNull()
               && m_relaySocket->state() == QAbstractSocket::ConnectedState) {
        // What waits still leaves, before the connection closes.
        RelayFrameQueue::of(m_relaySocket.data())->handOver();
        // Blocked so that this intended close does not reach tcpMidDisconnected(), which would
        // drop the clients and launch again.
        const QSignalBlocker blocker(m_relaySocket.data());
        m_relaySocket->disconnectFromHost();
    }
    m_shutDown = true;
}

void RelayLink::closeLinks()
{
    closeRelayAssociations(QString());
    abortRelaySockets(false);
    emit relayStateChanged();
}

void RelayLink::stop()
{
    // Set before the links are closed, because releaseAssociation() discards queued packets unless
    // the link is shutting down.
    m_shutDown = true;
    m_connectTimer.stop();
    m_dockTimer.stop();
    m_heartbeatTimer.stop();
    m_pollTimer.stop();
    closeLinks();
}

// ---- Readers ---------------------------------------------------------------

void RelayLink::pollRelaySocket()
{
    // Reads the docked socket on a timer as well as on readyRead(). The timer is started only
    // after a move to the relay's second TCP port.
    if (m_host->relayIsStopped() || m_shutDown || !m_config.tcpMode || m_relaySocket.isNull())
        return;
    readRelayFrame(m_relaySocket.data());
}

void RelayLink::tcpMidReadyRead()
{
    if (m_host->relayIsStopped() || m_shutDown)
        return;
    if (auto *socket = qobject_cast<QTcpSocket *>(sender()))
        readRelayFrame(socket);
}

void RelayLink::tcpMidDisconnected()
{
    if (m_host->relayIsStopped() || m_shutDown)
        return;
    verbose(QStringLiteral("tcpMidDisconnected"));
    // Only the chosen relay matters here. Another one that drops its connection during the
    // greeting phase simply fails to answer.
    if (sender() && sender() == m_relaySocket.data()) {
        // Its clients went with the relay: their sessions and locks must not
        // wait for a relay that may never know them again.
        dropRelayedClients();
        setStatus(Enums::TS_Reconnecting);
        launch();
    }
}

void RelayLink::dropRelayedClients()
{
    // The loop runs over its own list of numbers, so removing a client cannot disturb it.
    const QList<quint8> clients = m_host->relayedClientNumbers();
    for (quint8 number : clients)
        m_host->cleanMidClient(number, false, true);
}

// A relayed packet counts only if the link is connected and the packet came over the very socket
// or association the project docked on. Comparing the objects and not the addresses also rules out
// an earlier association to the same relay.
bool RelayLink::fromDockedRelay(const QObject *link, const packetBase &packet)
{
    const QObject *docked = m_config.tcpMode ? static_cast<const QObject *>(m_relaySocket.data())
                                             : static_cast<const QObject *>(m_relayAssociation.data());
    if (m_status == Enums::TS_Connected && link && link == docked)
        return true;
    verbose(QStringLiteral("relayed packet %1/%2 #%3 for client %4 ignored: not from the relay the project docked at")
                .arg(int(packet.code))
                .arg(int(packet.subCode))
                .arg(int(packet.packetNumber))
                .arg(int(packet.clientId)));
    return false;
}

// Tells whether a request is the last one passed on again, and if so sends the kept reply. The
// number and the digest must both match: #7 with the same content is a repeat, #7 with other
// content is a new request. Number 0 is never a repeat. The caller passes the previous number
// because it has already overwritten the one in the client's record.
bool RelayLink::repeatedRequest(VirtClient *client, const packetBase &packet, quint8 lastNumber)
{
    exchangeState &state = m_host->relayedExchange(client);
    const QByteArray digest = LanExchange::requestDigest(packet);
    if (packet.packetNumber == 0 || packet.packetNumber != lastNumber || !state.hasLastRequest
        || state.lastRequestDigest != digest) {
        state.hasLastRequest = true;
        state.lastRequestDigest = digest;
        return false;
    }
    // The relay passed the same request on again: the client lost the reply.
    // Running it twice would add or change things twice.
    verbose(QStringLiteral("repeated relayed request %1/%2 #%3 from #%4")
                .arg(int(packet.code))
                .arg(int(packet.subCode))
                .arg(int(packet.packetNumber))
                .arg(int(client->clientId)));
    const packetUdp &kept = client->keptReply;
    // With no matching reply kept, the repeat is still swallowed. The first run may not have
    // answered yet, and running it again would do the work twice.
    if (kept.payload.isEmpty() || kept.packetNumber != packet.packetNumber)
        return true;
    if (m_config.tcpMode)
        sendKeptTcp(kept);
    else
        sendPacketToRelay(kept, client->sendInterval);
    return true;
}

// Cuts the byte stream into frames: four length bytes, highest first, then the body. 00 00 01 2C
// announces 300 bytes. If the body has not fully arrived, the length stays in m_pendingFrameLength
// and the next call goes straight on to the body; 0 there means that no header has been read.
void RelayLink::readRelayFrame(QTcpSocket *socket)
{
    // Every whole frame waiting in the buffer is handled now: the next
    // readyRead() only comes with new bytes.
    QPointer<QTcpSocket> guard(socket);
    while (!guard.isNull() && !m_shutDown && !m_host->relayIsStopped()) {
        const qint64 availableAtStart = socket->bytesAvailable();
        quint32 length = m_pendingFrameLength.value(socket, 0);
        if (length == 0) {
            if (socket->bytesAvailable() <= 3)
                return;
            QByteArray head = socket->read(4);
            length = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16)
                | (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
            if (tcpFrame::checkLength(length, LanExchange::maxRequestFrameLength) == tcpFrameRead::Oversized) {
                emit monitorLine(tr(QStringLiteral("Host server sent a frame of %1 bytes; link closed"))
                                     .arg(length),
                                 socket->peerAddress().toString());
                // Such a length leaves no usable point to read on from, so the connection is
                // dropped. Signals are not blocked here: if this is the docked socket, its
                // disconnect leads to a new attempt.
                m_pendingFrameLength.remove(socket);
                socket->abort();
                return;
            }
            m_pendingFrameLength.insert(socket, length);
        }
        if (socket->bytesAvailable() < qint64(length))
            return;
        const QByteArray body = socket->read(length);
        m_pendingFrameLength.remove(socket);
        tcpFrameRead frame = tcpFrame::parseBody(body, false);
        if (frame.status == tcpFrameRead::BadMagic) {
            verbose(QStringLiteral("READ NOT FROM KIVO %1 %2 / %3 %4 %5")
                        .arg(availableAtStart)
                        .arg(socket->bytesAvailable())
                        .arg(byteAt(body, 0))
                        .arg(byteAt(body, 1))
                        .arg(byteAt(body, 2)));
            // The body has been taken off the stream whole, so the next frame starts at the right
            // byte and a bad one costs only itself.
            continue;
        }
        if (frame.status != tcpFrameRead::Ok) {
            verbose(QStringLiteral("tcpMidReadyRead: damaged frame dropped"));
            continue;
        }
        // A relayed login meets the caps of a LAN login before it is inflated.
        if (isClientLogin(frame.packet) && body.size() > qint64(TcpServer::maxLoginFrameLength)) {
            emit logLine(QStringLiteral("relayed login of %1 bytes for #%2 refused, more than %3")
                               .arg(body.size()).arg(frame.packet.clientId).arg(TcpServer::maxLoginFrameLength));
            continue;
        }
        if (!inflate(frame.packet, frame.compressed)) {
            verbose(QStringLiteral("tcpMidReadyRead: damaged frame dropped"));
            continue;
        }
        if (frame.packet.code != Enums::RC_Heartbeat)
            verbose(QStringLiteral("tcpMidReadyRead %1/%2")
                        .arg(int(frame.packet.code))
                        .arg(int(qint8(frame.packet.subCode))));
        handleTcpPacket(frame.packet, socket);
    }
}

// Catches up after a pause, during which datagrams were held back and TCP bytes stayed in the
// sockets. The held datagrams are replayed in the order the store returns them, through the same
// reader as live ones, so all checks apply to them too.
void RelayLink::resumeReading()
{
    if (m_shutDown)
        return;
    int dropped = 0;
    const QList<HeldDatagrams::Entry> held = m_heldDatagrams.take(&dropped);
    if (dropped > 0)
        emit logLine(QStringLiteral("%1 relay datagrams dropped while reading was paused, more than %2 kept")
                         .arg(dropped)
                         .arg(held.size()));
    for (const HeldDatagrams::Entry &entry : held) {
        if (m_shutDown || m_host->relayIsStopped())
            return;
        // A datagram of an association that has gone since is not read.
        if (!entry.hadVia || !entry.via.isNull())
            readRelayDatagramFrom(qobject_cast<DtlsAssociation *>(entry.via.data()), entry.data, entry.address,
                                  entry.port);
    }
    // Frames that came during the pause wait in the sockets' buffers; no
    // readyRead comes for them before the next bytes.
    QList<QPointer<QTcpSocket>> sockets = m_relaySockets;
    if (!sockets.contains(m_relaySocket))
        sockets.append(m_relaySocket);
    for (const QPointer<QTcpSocket> &socket : sockets) {
        if (!socket.isNull() && socket->bytesAvailable() > 0)
            readRelayFrame(socket.data());
    }
}

void RelayLink::readRelayDatagram(const QByteArray &data, const QString &senderIp,
                                  quint16 senderPort)
{
    // sender() names the association only while this runs as a slot called by a signal; a direct
    // call passes null, and packets about clients are then refused.
    readRelayDatagramFrom(associationOf(sender()), data, senderIp, senderPort);
}

// Takes one datagram from raw bytes to a handled packet. A packet that fits in one datagram is
// checked, acknowledged, inflated and dispatched at once. A larger one is gathered chunk by chunk
// in the client's slots and goes the same way when the last gap closes. While the host is stopped,
// the datagram is held for resumeReading().
void RelayLink::readRelayDatagramFrom(DtlsAssociation *association, const QByteArray &data,
                                      const QString &senderIp, quint16 senderPort)
{
    if (m_shutDown)
        return;
    if (m_host->relayIsStopped()) {
        m_heldDatagrams.hold(data, senderIp, senderPort, association);
        return;
    }
    datagramRead dg = datagram::read(data, -1);
    switch (dg.status) {
    case datagramRead::BadMagic:
        verbose(QStringLiteral("read dg not from %1 %2 %3")
                    .arg(byteAt(data, 0))
                    .arg(byteAt(data, 1))
                    .arg(byteAt(data, 2)));
        return;
    case datagramRead::NegativeCode:
        verbose(QStringLiteral("invalid rcode %1/%2").arg(int(dg.packet.code)).arg(int(dg.packet.subCode)));
        return;
    case datagramRead::BadChunkHeader:
        verbose(QStringLiteral("! packetNumber >= packetCount %1/%2").arg(dg.index).arg(dg.count));
        return;
    case datagramRead::Truncated:
        verbose(QStringLiteral("read dg truncated"));
        return;
    case datagramRead::Ok:
        break;
    }
    packetUdp &packet = dg.packet;
    // What another relay passes on about relayed clients never touches them.
    const bool aboutClients = packet.code == Enums::RC_FromClient || packet.code == Enums::RC_Resend
        || packet.code == Enums::RC_ManagerClients;
    if (aboutClients && !fromDockedRelay(association, packet))
        return;
    VirtClient *client = packet.clientId != 0 ? m_host->relayedClient(packet.clientId) : nullptr;
    const quint8 number = packet.packetNumber;

    if (dg.count == 1) {
        if (number != 0 && client) {
            // Order matters: old packets must go before the kept reply is touched, or a late
            // datagram could wipe the reply that a repeated request still needs.
            if (olderThanLast(client, packet))
                return;
            if (number == client->lastPacketNumber && packet.code == Enums::RC_Ack)
                return;
            // A newer number shows that the client has moved on, so its last reply will not be
            // asked for again and can be freed. An equal number keeps it, as that may be a repeat.
            if (numberAhead(number, client->lastPacketNumber)) {
                client->keptReply.payload.clear();
                client->keptReply.compressed.clear();
            }
        }
        if (packet.code == Enums::RC_Ack && packet.clientId == 0)
            return;
        // Acknowledgements are not acknowledged in turn, or the two sides would go on answering
        // each other. The acknowledgement goes out before the payload is inflated, so a packet
        // that is dropped there has been acknowledged as well.
        if (packet.code != 98 && packet.code != Enums::RC_Heartbeat && packet.code != Enums::RC_Ack
            && association) {
            const packetUdp ack(qint8(Enums::RC_Ack), 0, number, 0, QByteArrayLiteral("110"));
            association->sendPacket(ack, 1, m_relayRoundTrip);
        }
        if (!inflate(packet, dg.chunk)) {
            verbose(QStringLiteral("relay datagram: payload does not uncompress"));
            return;
        }
        handleRelayPacket(packet, senderIp, senderPort, association);
        return;
    }

    // Chunks are gathered in the client's record, so a packet in several chunks needs a known
    // client. A login from an unknown one must therefore fit in a single datagram.
    if (packet.clientId == 0) {
        verbose(QStringLiteral("p.Id==0, packetCount: %1").arg(dg.count));
        return;
    }
    if (!client)
        return;
    if (dg.count > LanExchange::maxRequestChunks) {
        verbose(QStringLiteral("relayed packet %1 from #%2 claims %3 chunks, more than a request can take; dropped")
                    .arg(number).arg(packet.clientId).arg(dg.count));
        return;
    }
    if (number != 0) {
        if (olderThanLast(client, packet))
            return;
        // The client has confirmed the reply to its last request, so the kept copy is no longer
        // needed.
        if (number == client->lastPacketNumber && packet.code == Enums::RC_Ack) {
            client->keptReply.payload.clear();
            client->keptReply.compressed.clear();
            return;
        }
        if (numberAhead(number, client->lastPacketNumber)) {
            client->keptReply.payload.clear();
            client->keptReply.compressed.clear();
        }
    }
    // What the slots hold is counted as chunks come; a packet of another
    // count starts afresh.
    exchangeState &state = m_host->relayedExchange(client);
    if (client->chunkSlots.size() != dg.count) {
        LanExchange::dropPacket(client, &state);
        client->chunkSlots = QVector<QByteArray>(dg.count);
        // The count starts with the size of the empty slots themselves, so a packet that claims
        // many chunks weighs something before its first byte is stored.
        state.heldBytes = qint64(dg.count) * qint64(sizeof(QByteArray));
    }
    QByteArray &slot = client->chunkSlots[dg.index];
    // A chunk that arrives twice replaces the first copy. Its old share is taken off before the
    // new one is added, so heldChunks counts filled slots and not arrivals.
    if (!slot.isNull()) {
        --state.heldChunks;
        state.heldBytes -= slot.size() + LanExchange::chunkOverheadBytes;
    }
    slot = dg.chunk;
    if (!slot.isNull()) {
        ++state.heldChunks;
        state.heldBytes += slot.size() + LanExchange::chunkOverheadBytes;
    }
    // The resend deadline is set from either of the first two chunks, so losing one of them does
    // no harm. With control1 500, 40 chunks and control2 30, the delay is 20 + 60 = 80 ms from
    // now.
    if (dg.index == 0 || dg.index == 1) {
        const qint64 delay = (qint64(dg.control1) * dg.count) / 1000 + 2 * qint64(dg.control2);
        client->resendDeadline = m_host->relayedClientTime().addMSecs(delay);
        m_host->relayedChunksPending();
    }
    // Relayed chunks may be longer than a LAN client's, but a packet holds
    // no more than a LAN packet can.
    const qint64 held = state.heldBytes - qint64(dg.count) * qint64(sizeof(QByteArray))
        - qint64(state.heldChunks) * LanExchange::chunkOverheadBytes;
    if (held > qint64(LanExchange::maxRequestFrameLength)) {
        emit logLine(QStringLiteral("relayed packet %1 from #%2 holds %3 bytes, more than a request can take; dropped")
                           .arg(number).arg(packet.clientId).arg(held));
        LanExchange::dropPacket(client, &state);
        m_host->relayedChunksHeld(packet.clientId, 0);
        return;
    }
    m_host->relayedChunksHeld(packet.clientId, state.heldBytes);
    if (state.heldChunks < client->chunkSlots.size() || client->chunkSlots.isEmpty())
        return;
    // Joined by slot and not by arrival, so the order in which the chunks came does not matter.
    // The slots are emptied before the inflation, which frees them even when the payload turns out
    // to be damaged.
    QByteArray joined;
    for (const QByteArray &slot : qAsConst(client->chunkSlots))
        joined += slot;
    LanExchange::dropPacket(client, &state);
    m_host->relayedChunksHeld(packet.clientId, 0);
    if (!inflate(packet, joined)) {
        verbose(QStringLiteral("relay datagram: payload does not uncompress"));
        return;
    }
    handleRelayPacket(packet, senderIp, senderPort, association);
}

bool RelayLink::olderThanLast(const VirtClient *client, const packetBase &packet)
{
    // A client that logs in again starts from packet 1 whatever it sent
    // before: its login ends the old session.
    if (isClientLogin(packet) || packet.packetNumber == 0)
        return false;
    if (!numberBehind(packet.packetNumber, client->lastPacketNumber))
        return false;
    emit logLine(QStringLiteral("relayed packet %1/%2 #%3 from #%4 dropped: older than its last #%5")
                     .arg(int(packet.code))
                     .arg(int(packet.subCode))
                     .arg(int(packet.packetNumber))
                     .arg(int(client->clientId))
                     .arg(int(client->lastPacketNumber)));
    return true;
}

// Packet numbers are one byte and wrap, so the distance is taken modulo 256. With last 3 and
// number 254 it is 5: just behind. With last 10 and number 12 it is 254, which any smaller window
// treats as ahead. 0 means no number, or none seen yet, and is not behind anything.
bool RelayLink::numberBehind(quint8 number, quint8 last)
{
    if (number == 0 || last == 0)
        return false;
    const int distance = (int(last) - int(number)) & 0xff;
    return distance >= 1 && distance <= numberWindow;
}

// Whatever is neither equal nor behind counts as ahead, also when no number has been seen yet.
// Callers rule out number 0 themselves.
bool RelayLink::numberAhead(quint8 number, quint8 last)
{
    return number != last && !numberBehind(number, last);
}

bool RelayLink::isClientLogin(const packetBase &packet)
{
    return packet.code == Enums::RC_FromClient && packet.subCode == Enums::RC_Login;
}

bool RelayLink::inflate(packetBase &packet, const QByteArray &compressed)
{
    // Judged before any byte is inflated: a login within a LAN login's
    // bound, a logged-in client within a LAN request's, a client the project
    // does not know not at all (only its login may come before it is known).
    const bool ofClient = packet.code == Enums::RC_FromClient || packet.code == Enums::RC_Resend
        || packet.code == Enums::RC_ClientGoodbye;
    // Whatever the command about a client, sub-code 2 is read as a login.
    const bool login = isClientLogin(packet) || (ofClient && packet.subCode == Enums::RC_Login);
    if (ofClient && !login && (packet.clientId == 0 || !m_host->relayedClient(packet.clientId))) {
        ++m_unknownDropped;
        // The log line is throttled. The first drop is reported at once; if 40 more follow within
        // the interval they are only counted, and the next one after it reports 41.
        if (!m_unknownDroppedLog.isValid() || m_unknownDroppedLog.hasExpired(unknownLineMs)) {
            emit logLine(QStringLiteral("relayed packet %1/%2 of #%3 dropped unread: the client is not logged in "
                                        "(%4 such packets since the last line)")
                             .arg(int(packet.code)).arg(int(packet.subCode)).arg(int(packet.clientId))
                             .arg(m_unknownDropped));
            m_unknownDropped = 0;
            m_unknownDroppedLog.start();
        }
        return false;
    }
    bool ok = false;
    // The limit is handed to the decompressor, so an oversized payload fails there and is not
    // measured afterwards. The relay's own messages get the request limit too.
    const int limit = login ? TcpServer::maxLoginPayloadSize : LanExchange::maxRequestPayloadSize;
    packet.payload = PayloadCodec::uncompress(compressed, limit, &ok);
    if (!ok && login)
        emit logLine(QStringLiteral("relayed login for #%1 refused: it does not inflate within %2 bytes")
                           .arg(packet.clientId).arg(limit));
    else if (!ok && ofClient)
        emit logLine(QStringLiteral("relayed packet %1/%2 #%3 from #%4 dropped: it does not inflate within %5 bytes")
                         .arg(int(packet.code)).arg(int(packet.subCode)).arg(int(packet.packetNumber))
                         .arg(int(packet.clientId)).arg(limit));
    return ok;
}

void RelayLink::handleRelayPacket(const packetBase &packet, const QString &senderIp,
                                  quint16 senderPort, DtlsAssociation *association)
{
    switch (packet.code) {
    case Enums::RC_ManagerHello:
        // The address the association was opened to is preferred over the sender's, because it is
        // the very text kept in m_hosts.
        recordHelloAnswer(relayIndexOf(association ? association->address() : senderIp),
                          packet.payload);
        return;
    case Enums::RC_Dock:
        m_connectTimer.stop();
        m_dockTimer.stop();
        m_currentRelay = association ? association->address() : senderIp;
        // Written as soon as the relay answers, even if its templates are refused afterwards, so
        // the next choice starts after this relay.
        writeLastRelayIndex();
        applyDockResponse(packet.payload);
        return;
    case Enums::RC_Heartbeat:
        heartbeatAnswer();
        return;
    case Enums::RC_ManagerClients:
        relayClientList(packet.payload);
        return;
    case Enums::RC_FromClient:
    case Enums::RC_Resend:
        relayedDtlsPacket(packet, senderIp, senderPort);
        return;
    default:
        return;
    }
}

void RelayLink::handleTcpPacket(const packetTcp &packet, QTcpSocket *socket)
{
    switch (packet.code) {
    case Enums::RC_ManagerHello: {
        verbose(QStringLiteral("RC_ManagerHello"));
        // TCP answers are matched to a relay by the socket's peer address, turned into dotted text
        // for relayIndexOf().
        const quint32 ipv4 = socket->peerAddress().toIPv4Address();
        verbose(QStringLiteral("hostToIpv4String %1").arg(ipv4));
        const QString address = hostToIpv4String(ipv4);
        verbose(QStringLiteral("RC_ManagerHello %1").arg(address));
        recordHelloAnswer(relayIndexOf(address), packet.payload);
        return;
    }
    case Enums::RC_Dock:
        m_connectTimer.stop();
        m_dockTimer.stop();
        verbose(socket->peerAddress().toString());
        verbose(QStringLiteral("hostToIpv4String %1").arg(socket->peerAddress().toIPv4Address()));
        m_currentRelay = hostToIpv4String(socket->peerAddress().toIPv4Address());
        verbose(QStringLiteral("RC_Dock response"));
        writeLastRelayIndex();
        applyDockResponse(packet.payload);
        return;
    case Enums::RC_Heartbeat:
        heartbeatAnswer();
        return;
    case Enums::RC_NewIpsAck:
        verbose(QStringLiteral("middler response for ManagerNewIps"));
        m_lanChanged = false;
        return;
    case Enums::RC_FromClient:
    case Enums::RC_ClientGoodbye:
        if (fromDockedRelay(socket, packet))
            relayedTcpPacket(packet, socket);
        return;
    default:
        return;
    }
}

void RelayLink::recordHelloAnswer(int index, const QByteArray &payload)
{
    // Docking (or docked) at one relay, a late answer of another must not
    // move the project there and rewrite the stored index.
    if (m_relayChosen || m_status == Enums::TS_Connected) {
        verbose(QStringLiteral("hello answer of relay %1 after the choice; ignored").arg(index));
        return;
    }
    // Keyed by relay index, so a relay that answers twice counts once. When there are as many
    // answers as relays, the choice is made at once instead of waiting for the time-out.
    m_helloAnswers.insert(index, decimalOrZero(payload));
    if (m_helloAnswers.size() == m_hosts.size())
        midTimeout();
}

bool RelayLink::acceptTemplates(const QJsonObject &response, QHash<QString, QString> *templates)
{
    // Every template is deciphered and checked before any is kept: a relay
    // must not make the project run statements of another form.
    for (const QString &key : statementShapes::keys()) {
        // Stops at the first missing key and still returns true; the caller compares the count to
        // learn whether the set is full. The map receives the cipher text, and the deciphered form
        // is used only for the check.
        if (!response.contains(key))
            break;
        const QString cipherText = response.value(key).toString();
        if (!statementShapes::fits(key, m_cipher.decryptText(cipherText))) {
            emit monitorLine(tr(QStringLiteral("Statement templates of the host server refused (%1)"))
                                 .arg(key),
                             m_currentRelay);
            emit templatesRefused(key);
            return false;
        }
        templates->insert(key, cipherText);
    }
    return true;
}

// Applies the dock answer in steps: a stop sign in DTLS mode, then the templates, then the cloud
// values, then the connection itself. Refused templates leave the stored ones as they were. An
// incomplete set is stored, but only a complete one goes on to connect.
void RelayLink::applyDockResponse(const QByteArray &payload)
{
    const QJsonObject response = QJsonDocument::fromJson(payload).object();
    if (!m_config.tcpMode && response.contains(QStringLiteral("STP"))) {
        setStatus(Enums::TS_Stopped);
        return;
    }
    QHash<QString, QString> templates;
    if (!acceptTemplates(response, &templates))
        return;
    for (auto it = templates.cbegin(); it != templates.cend(); ++it)
        m_statementTemplates.insert(it.key(), it.value());
    if (templates.size() != statementShapes::keys().size()) {
        emit relayStateChanged();
        return;
    }
    m_promo = response.contains(QStringLiteral("P"));
    m_cloudYU = response.value(QStringLiteral("YU")).toString();
    m_cloudYA = response.value(QStringLiteral("YA")).toString();
    emit relayStateChanged();
    // A second answer (to a dock request sent again) leaves a docked link
    // where it is.
    if (m_status == Enums::TS_Connected)
        return;

    if (!m_config.tcpMode) {
        if (response.contains(QStringLiteral("UP"))) {
            m_secondUdpPort = quint16(response.value(QStringLiteral("UP")).toString().toUInt());
            // Covers the handshake on the second port; movedAssociationReady() stops the timer
            // again.
            m_connectTimer.start(m_config.connectTimeoutMs);
            verbose(QStringLiteral("MID_THREAD_UDP %1").arg(m_secondUdpPort));
            connectToMiddlerUdp();
            return;
        }
        startHeartbeat();
        m_host->startIdleCleanup(idleCleanupDtlsMs);
        // With no second port, the association that docked becomes the link itself. It is set
        // before the status turns to connected, since sending and fromDockedRelay() depend on it.
        m_relayAssociation = m_relayAssociations.value(m_currentRelay);
        m_heartbeatAnswered = true;
        setStatus(Enums::TS_Connected);
        return;
    }
    if (response.contains(QStringLiteral("TP"))) {
        verbose(QStringLiteral("read MID_THREAD_TCP"));
        m_secondTcpPort = quint16(response.value(QStringLiteral("TP")).toString().toUInt());
        verbose(QStringLiteral("MID_THREAD_TCP %1").arg(m_secondTcpPort));
        connectToMiddlerTcp();
        return;
    }
    // With no second port the chosen socket simply stays in use. The heartbeat is started before
    // the status changes, so no stale answer time is judged once the link counts as connected.
    startHeartbeat();
    verbose(QStringLiteral("start timerCleanIdle"));
    m_host->startIdleCleanup(idleCleanupTcpMs);
    setStatus(Enums::TS_Connected);
}

void RelayLink::heartbeatAnswer()
{
    const QDateTime current = now();
    m_heartbeatAnswered = true;
    m_lastHeartbeatAnswer = current;
    // Smooths the round trip by averaging the new measure with the old value: 40 ms measured after
    // a stored 20 gives 30. Without a heartbeat sent first there is nothing to measure from.
    if (!m_config.tcpMode && m_lastDtlsHeartbeat.isValid()) {
        const qint64 roundTrip = m_lastDtlsHeartbeat.msecsTo(current);
        m_relayRoundTrip = quint8((roundTrip + m_relayRoundTrip) / 2);
        emit relayStateChanged();
    }
}

// Brings the project's clients into line with the relay's list: those it does not name are ended,
// and unknown numbers are not added. "3, 7, x, 300" names 3 and 7, as "x" is no number and 300
// does not fit in a byte. An empty list ends all relayed clients.
void RelayLink::relayClientList(const QByteArray &payload)
{
    QList<quint8> listed;
    const QStringList parts =
        Util::payloadText(payload).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        bool ok = false;
        const uint number = part.trimmed().toUInt(&ok);
        if (ok && number <= 255)
            listed << quint8(number);
    }
    const QList<quint8> known = m_host->relayedClientNumbers();
    for (quint8 number : known) {
        if (!listed.contains(number))
            m_host->cleanMidClient(number, false, false);
    }
}

// Handles a relayed packet in DTLS mode. An unknown client can only log in, and needs a number to
// do so. For a known one the packet ends the session, keeps it alive, asks for lost parts of the
// last reply, or carries a request for the host.
void RelayLink::relayedDtlsPacket(const packetBase &packet, const QString &senderIp,
                                  quint16 senderPort)
{
    const quint8 number = packet.clientId;
    VirtClient *client = number != 0 ? m_host->relayedClient(number) : nullptr;
    if (!client) {
        if (packet.subCode == Enums::RC_Login && number != 0) {
            auto *record = new VirtClient(number, senderIp, senderPort);
            record->packetCounter = 1;
            relayedLogin(packet, record);
        }
        return;
    }
    // A login from a client that is still known only ends the old session here; this packet is not
    // itself turned into a new login.
    if (endsRelayedClient(m_host, number, packet.subCode))
        return;
    const QDateTime current = m_host->relayedClientTime();
    client->lastReceiveTime = current;
    m_host->relayedClientParamsChanged(client);
    // Saved before it is overwritten: compared with the updated field, each request would have the
    // same number as the last.
    const quint8 lastNumber = client->lastPacketNumber;
    client->lastPacketNumber = packet.packetNumber;
    // A keep-alive renews the receive time but not the work time, so the two can be told apart
    // when idleness is judged.
    if (packet.subCode == Enums::RC_KeepAlive)
        return;
    if (packet.code == Enums::RC_FromClient && repeatedRequest(client, packet, lastNumber))
        return;
    client->lastWorkTime = current;
    if (packet.code == Enums::RC_Resend) {
        QList<quint16> indices;
        const QStringList parts =
            Util::payloadText(packet.payload).split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &part : parts) {
            bool ok = false;
            const uint index = part.trimmed().toUInt(&ok);
            if (ok && index <= 0xffff)
                indices << quint16(index);
        }
        // Without one readable index there is nothing to send again, and the sending pace stays as
        // it is.
        if (indices.isEmpty())
            return;
        // Lost chunks suggest that sending is too fast, so the interval doubles: from 1 it climbs
        // to 2, 4, 8, 16 and 32, and stops there. The counter of trouble-free requests starts
        // again from 0.
        client->packetCounter = 0;
        if (client->sendInterval <= 31)
            client->sendInterval = quint8(client->sendInterval * 2);
        m_host->relayedClientParamsChanged(client);
        sendPacketToRelay(client->keptReply, client->sendInterval, indices);
        return;
    }
    client->packetCounter = quint8(client->packetCounter + 1);
    // After 20 requests in a row without a resend the interval is halved, for example from 16 to
    // 8, down to 1 at the least. Sending slows at once on loss and speeds up again gradually.
    if (client->packetCounter > 19) {
        client->packetCounter = 0;
        if (client->sendInterval > 1)
            client->sendInterval = quint8(client->sendInterval / 2);
    }
    m_host->processRequest(number, true, packet.subCode, packet.packetNumber, packet.payload);
}

// The TCP counterpart of relayedDtlsPacket(). There is no resend command and no pacing, since the
// stream itself does not lose parts, but repeats and late requests from the relay are still
// filtered. Keep-alives also go on to the host here.
void RelayLink::relayedTcpPacket(const packetTcp &packet, QTcpSocket *socket)
{
    // The relay's header names the client; a login whose header leaves it 0
    // is named by its "CID" (the host reads it).
    const quint8 number = packet.clientId;
    VirtClient *client = number != 0 ? m_host->relayedClient(number) : nullptr;
    if (!client) {
        if (packet.subCode == Enums::RC_Login) {
            auto *record = new VirtClient(number, socket->peerAddress().toString(), socket->peerPort());
            relayedLogin(packet, record);
        }
        return;
    }
    if (endsRelayedClient(m_host, number, packet.subCode))
        return;
    // A request carries its command in the sub-code; for the other kind let through, the goodbye,
    // the packet code itself is the command.
    const int code = packet.code == Enums::RC_FromClient ? int(packet.subCode) : int(packet.code);
    // The relay may pass an older request on again after a newer one:
    // running it would undo what came after it.
    if (code != Enums::RC_KeepAlive && olderThanLast(client, packet))
        return;
    client->lastReceiveTime = m_host->relayedClientTime();
    // Sent before the repeat check, so the client also hears at once that a repeated request has
    // arrived.
    sendTcp(Enums::RC_ToClient, Enums::RC_Ack, number, 0, Str::ackFiller().toUtf8());
    // Keep-alives leave the last packet number alone. If they changed it, a request repeated after
    // one would no longer be recognized as a repeat.
    if (code != Enums::RC_KeepAlive) {
        const quint8 lastNumber = client->lastPacketNumber;
        client->lastPacketNumber = packet.packetNumber;
        if (repeatedRequest(client, packet, lastNumber))
            return;
        client->lastWorkTime = client->lastReceiveTime;
    }
    m_host->processRequest(number, true, code, packet.packetNumber, packet.payload);
}

// Takes over the record: it is deleted here if the payload is no JSON object or an empty one, and
// otherwise handed to the host, so callers must not touch it afterwards.
void RelayLink::relayedLogin(const packetBase &packet, VirtClient *record)
{
    QJsonObject request = QJsonDocument::fromJson(packet.payload).object();
    if (request.isEmpty()) {
        delete record;
        return;
    }
    // Only the copy for the log line loses the password. The host gets the payload unchanged and
    // needs it to check the login.
    request.remove(Str::keyPassword());
    const QString shown =
        QString::fromLatin1(QJsonDocument(request).toJson(QJsonDocument::Compact).toBase64());
    if (m_config.tcpMode) {
        // A header without a number leaves it to the request's "CID".
        const int number = record->clientId != 0 ? int(record->clientId)
                                                 : request.value(QStringLiteral("CID")).toInt();
        verbose(QStringLiteral("tcpMidRR RC_Login %1 #%2").arg(shown).arg(number));
    } else {
        verbose(QStringLiteral("tcpMidRR RC_Login %1 %2").arg(shown, record->address));
    }
    m_host->relayedLogin(record, packet.payload, packet.packetNumber);
}
