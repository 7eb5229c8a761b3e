#pragma once

#include <QtGlobal>

// Bytes waiting unread in the receive queue of a UDP socket of this machine
// bound to the local port (the kernel's count), -1 when there is none.
qint64 unreadUdpBytes(quint16 localPort);
