/*
 * Copies what a project's manager knows of its link and clients into plain values that another
 * thread can hold. of() reads the manager's flags and link status, then walks the client table:
 * the LAN clients of the transport in use first, then the relayed ones, which share the datagram
 * conversion with the LAN's UDP clients.
 */
#include "runtimeInfo.h"

#include "DBManager.h"
#include "ProjectServing.h"
#include "RelayLink.h"
#include "TcpClient.h"
#include "VirtClient.h"

namespace {

clientInfo fromDatagramClient(const VirtClient &client, bool relayed)
{
    clientInfo info;
    info.number = client.clientId;
    info.relayed = relayed;
    info.datagram = true;
    info.os = client.os;
    info.device = client.domainPart;
    info.displayName = client.displayName();
    info.address = client.addressText();
    info.connectionTime = client.connectionTime;
    info.version = client.version;
    info.pingTime = client.pingTime;
    info.sendInterval = client.sendInterval;
    return info;
}

} // namespace

runtimeInfo runtimeInfo::of(const DBManager &manager)
{
    runtimeInfo info;
    info.loaded = manager.isLoaded();
    info.tcpMode = manager.isTcpMode();
    if (const RelayLink *link = manager.relayLink())
        info.linkState = link->status();
    const ProjectServing *serving = manager.serving();
    // Without a serving object the copy still carries the flags and the link status, with an empty
    // client list.
    if (!serving)
        return info;
    const ClientTable &table = serving->clients();
    if (info.tcpMode) {
        for (quint8 number : table.lanTcpNumbers()) {
            const TcpClient *client = table.lanTcpClientByNumber(number);
            // A number without a record is skipped, so the list may be shorter than the table's
            // numbers.
            if (!client)
                continue;
            clientInfo c;
            c.number = number;
            // Ping time and send interval are not filled in for TCP and keep their 0.
            c.datagram = false;
            c.os = client->os;
            c.device = client->domainPart;
            c.displayName = client->displayName();
            c.address = client->peerKey();
            c.connectionTime = client->connectionTime;
            c.version = client->version;
            info.clients << c;
        }
    } else {
        for (quint8 number : table.lanUdpNumbers()) {
            if (const VirtClient *client = table.lanUdpClientByNumber(number))
                info.clients << fromDatagramClient(*client, false);
        }
    }
    for (quint8 number : table.relayedNumbers()) {
        if (const VirtClient *client = table.relayedClientByNumber(number))
            info.clients << fromDatagramClient(*client, true);
    }
    return info;
}
