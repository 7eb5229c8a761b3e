/*
 * Starts a session socket with three equal time stamps, read from the clock once.
 */
#include "LanClient.h"

LanClient::LanClient(QObject *parent)
    : QAbstractSocket(QAbstractSocket::UnknownSocketType, parent),
      lastReceiveTime(QDateTime::currentDateTime()),
      lastWorkTime(lastReceiveTime),
      connectionTime(lastReceiveTime)
{
}

LanClient::~LanClient() = default;
