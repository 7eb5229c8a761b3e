#pragma once

#include "DtlsServer.h"

// How long a test gives the product to answer before it gives up. Every wait
// ends at its event, so an idle machine never spends these; they only have
// to outlast the product's own waits with room for a sanitizer build on a
// machine whose every core is four times busy.
namespace TestWaits {
// A TCP connect or a DTLS handshake (ClientSession::open): the host gives a
// handshake 10 s.
constexpr int sessionOpenMs = 6 * DtlsServer::defaultHandshakeTimeLimitMs;
// A login's or a request's answer (ClientSession::login, next): a request
// may run to its outer bound, 60 s unless set, and a wrong password is
// answered after up to 8 s.
constexpr int answerMs = 120000;
}
