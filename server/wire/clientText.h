#pragma once

#include <QString>

// How a client is named in the client list, the locks and the action log;
// shared by the DTLS/relayed record (VirtClient) and the TCP one (TcpClient).
namespace clientText {

// Splits the login's "Comp" value: Windows and Mac send "DOMAIN\COMPUTER"
// (both parts empty without a backslash); other systems send one name.
void splitComp(int os, const QString &comp, QString *domainPart, QString *computerPart);

// The login, else "(computer)", else empty.
QString displayName(const QString &login, const QString &computerPart);
// The login, else "domain\computer", else the domain part.
QString userName(const QString &login, const QString &domainPart, const QString &computerPart);
// "<tag> <domain>", the tag naming the client's system ("[W]", "[L]", ...).
QString osTaggedName(int os, const QString &domainPart);

} // namespace clientText
