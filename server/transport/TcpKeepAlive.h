#pragma once

#include <QtGlobal>

// The kernel's keep-alive on a TCP connection, with times short enough that
// a peer gone without a word (power cut, cable, sleep) is found within about
// a minute; a peer whose machine answers the probes stays however long it is
// idle. Nothing changes on the wire but the kernel's empty probes.
namespace TcpKeepAlive {

constexpr int idleSecs = 20;       // silence before the first probe
constexpr int intervalSecs = 5;    // between unanswered probes
constexpr int probes = 5;          // unanswered probes before the connection is dead
// Data sent and never acknowledged for this long also ends the connection,
// where probes are not sent.
constexpr int unacknowledgedMs = (idleSecs + intervalSecs * probes) * 1000;

// False when the system refused one of the options.
bool apply(qintptr descriptor);

} // namespace TcpKeepAlive
