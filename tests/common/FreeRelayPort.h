#pragma once

#include <QtGlobal>

// A relay port that is free on both relay addresses (127.0.0.1 and
// 127.0.0.2), for TCP or UDP.
quint16 freeRelayPort(bool tcp);
