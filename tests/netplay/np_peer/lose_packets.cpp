/*
 * Drops the first packets given to the rollback send hook, up to a set count, then sends the rest
 * unreliably through ENet; a count of zero or less removes the hook.
 */
#include "lose_packets.h"

#include "ggpo-x/network/udp_proto.h"

#include <enet/enet.h>

namespace
{
int s_packets_to_lose = 0;

void SendOrLose(void*, ENetPeer* peer, const u8* data, int len)
{
  if (s_packets_to_lose > 0)
  {
    s_packets_to_lose--;
    return;
  }
  if (!peer)
    return;
  ENetPacket* packet = enet_packet_create(data, static_cast<size_t>(len), 0);
  if (packet && enet_peer_send(peer, 1, packet) != 0)
    enet_packet_destroy(packet);
}
} // namespace

void LoseFirstRollbackPackets(int count)
{
  s_packets_to_lose = count;
  UdpProtocol::SetSendHook(count > 0 ? &SendOrLose : nullptr, nullptr);
}
