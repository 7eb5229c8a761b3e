#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

// The raw baseline of the load test, with no Qt networking in its path: one
// epoll loop on a socket of all addresses, IPv4 and IPv6, as the manager
// listens, answering TCP frames with plain reads and writes, or DTLS
// datagrams through OpenSSL directly (pre-shared key, no cookie exchange),
// its datagrams spaced 1 ms per peer by a timerfd. Answers have the sizes
// the manager's have (the acknowledgement, the echo of a keep-alive, a login
// reply of the same bytes), all built before it serves; over TCP a goodbye
// gets no answer and the close, as from the manager. It does nothing else:
// no sessions, no logs, no decompression.
class EchoServer
{
public:
    // loginReply: the payload a login gets (compressed once here).
    EchoServer(bool tcp, const QByteArray &preSharedKey, const QByteArray &loginReply);
    ~EchoServer();
    bool listen();
    quint16 port() const { return m_port; }
    // Serves until the process is ended.
    int run();

    static constexpr int64_t gapNs = 1000000;   // 1 ms between datagrams to one peer
    static constexpr qint8 goodbyeCode = 105;

private:
    struct Connection {
        std::string buffer;
    };
    struct Peer {
        SSL *ssl = nullptr;
        BIO *in = nullptr;   // the received datagram, read by OpenSSL
        std::deque<std::string> queue;
        int64_t nextNs = 0;
    };

    void tcpAccept();
    void tcpRead(int fd);
    void tcpClose(int fd);   // the connection's end, and its buffer's
    void udpRead();
    Peer *peerFor(uint64_t key, const void *address, unsigned addressLength);
    void answerDatagram(uint64_t key, Peer &peer, const char *plain, int size);
    void writePaced(uint64_t key, Peer &peer, const std::string &datagram);
    void writeDue();
    void armTimer();

    bool m_tcpMode;
    QByteArray m_key;
    int m_epoll = -1;
    int m_listen = -1;
    int m_timer = -1;
    quint16 m_port = 0;
    SSL_CTX *m_ctx = nullptr;
    std::unordered_map<int, Connection> m_connections;
    std::unordered_map<uint64_t, Peer> m_peers;
    std::vector<uint64_t> m_busy;   // peers with datagrams queued
    int64_t m_wakeNs = -1;          // when the timer is set to wake
    std::string m_tcpAck;
    std::string m_tcpLogin;
    std::string m_udpAck;
    std::vector<std::string> m_udpLogin;
};
