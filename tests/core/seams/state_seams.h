#pragma once

#include "common/types.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Calls around save states, memory states and progress that their tests watch or answer. While no ScopedControls
// is alive every call is passed on to the real function.
namespace StateSeams
{
struct LoadingScreen
{
  std::string message;
  int minimum;
  int maximum;
  int value;
};

struct ScopedControls
{
  ScopedControls();
  ~ScopedControls();
  ScopedControls(const ScopedControls&) = delete;
  ScopedControls& operator=(const ScopedControls&) = delete;

  // Answer of Netplay::IsActive().
  bool netplay_active = false;

  // Answer of Netplay::GetHostedSessionCode().
  std::optional<u16> hosted_session_code;

  // Host::DisplayLoadingScreen calls, not passed on.
  std::vector<LoadingScreen> loading_screens;

  // SPU::SetAudioOutputMuted calls, passed on.
  std::vector<bool> mute_calls;

  // Runs at every paced (presented) frame end, before the real pacing.
  std::function<void()> on_pace_frame;
};

ScopedControls* GetControls();
} // namespace StateSeams
