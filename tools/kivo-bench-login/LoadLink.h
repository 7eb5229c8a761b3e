#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

// One load client's line to a server with plain system calls and no Qt
// networking: a TCP socket, or a connected UDP socket with OpenSSL's DTLS
// (pre-shared key) over it, as the raw echo serves. Made so that the load
// client costs less than the server it measures.
class LoadLink
{
public:
    // The client side of the pre-shared-key DTLS set-up, shared by all links.
    static SSL_CTX *dtlsContext(const QByteArray &preSharedKey);

    LoadLink(bool tcp, SSL_CTX *dtls) : m_tcp(tcp), m_ctx(dtls) {}
    ~LoadLink();
    LoadLink(const LoadLink &) = delete;
    LoadLink &operator=(const LoadLink &) = delete;

    // Connects to 127.0.0.1:port (DTLS: and makes the handshake); the socket
    // is non-blocking after it.
    bool open(quint16 port, int timeoutMs);
    int fd() const { return m_fd; }
    // TCP: bytes of whole frames; DTLS: one plain datagram.
    bool send(const char *data, int size);
    bool send(const QByteArray &bytes) { return send(bytes.constData(), bytes.size()); }

    // Takes in what has arrived, without waiting: each whole frame (TCP, the
    // bytes after its length) or plain datagram (DTLS) goes to sink, where
    // byte 3 is the packet number and byte 4 the code; DTLS reads one
    // datagram a call. False once the line is closed or broken.
    using Sink = void (*)(void *context, const char *packet, int size);
    bool takeIn(Sink sink, void *context);
    // Waits up to ms for something to read.
    bool waitReadable(int ms) const;
    // DTLS: the close_notify; then the socket closes.
    void close();

private:
    bool handshake(int timeoutMs);

    bool m_tcp;
    SSL_CTX *m_ctx;
    int m_fd = -1;
    SSL *m_ssl = nullptr;
    BIO *m_in = nullptr;
    std::string m_buffer;   // TCP: read past the last whole frame
    bool m_closed = false;
};
