// The abstract rollback session behind the ggpo_ functions; each back end answers what it supports.
#pragma once

#include "ggpo-x/ggponet.h"
#include "ggpo-x/platform.h"

#include <cstdarg>

// Sets the calls the game makes on a session, whether it plays or watches. Each frame a player
// submits AddLocalInput, reads the combined inputs with SyncInput, runs the game and reports it
// with IncrementFrame, while DoPoll, NetworkIdle and OnPacket drive the network side. Results come
// back as error codes.
class GGPOSession
{
public:
  virtual ~GGPOSession() = default;
  virtual GGPOErrorCode DoPoll() = 0;
  virtual GGPOErrorCode NetworkIdle() = 0;
  virtual GGPOErrorCode AddPlayer(GGPOPlayer* player, GGPOPlayerHandle* handle) = 0;
  virtual GGPOErrorCode AddLocalInput(GGPOPlayerHandle player, void* values, int size) = 0;
  virtual GGPOErrorCode SyncInput(void* values, int size, int* disconnect_flags) = 0;
  virtual GGPOErrorCode IncrementFrame(u16 value) = 0;
  virtual GGPOErrorCode CurrentFrame(int& frame) = 0;
  virtual GGPOErrorCode DisconnectPlayer(GGPOPlayerHandle handle) = 0;
  // Reports success without writing to stats, so the caller's values stay as they were unless the
  // back end overrides this.
  virtual GGPOErrorCode GetNetworkStats(GGPONetworkStats* stats, GGPOPlayerHandle handle) { return GGPO_OK; }
  virtual GGPOErrorCode Logv(const char* fmt, va_list list)
  {
    ::Logv(fmt, list);
    return GGPO_OK;
  }
  virtual GGPOErrorCode SetFrameDelay(GGPOPlayerHandle player, int delay) { return GGPO_ERRORCODE_UNSUPPORTED; }
  virtual GGPOErrorCode SetDisconnectTimeout(int timeout) { return GGPO_ERRORCODE_UNSUPPORTED; }
  virtual GGPOErrorCode SetDisconnectNotifyStart(int timeout) { return GGPO_ERRORCODE_UNSUPPORTED; }
  virtual GGPOErrorCode OnPacket(ENetPeer* peer, const ENetPacket* pkt) = 0;
};
