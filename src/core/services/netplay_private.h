#pragma once

#include "common/timer.h"

#include <string>
#include <utility>
#include <vector>

// What the session layer shares with its overlay (ui/netplay_overlays.cpp), which draws with the UI library.
namespace Netplay::Internal
{

// The message column and the chat window. They outlive a session: messages expire by time only, and the chat window
// stays open until a key closes it.
struct OverlayState
{
  // In arrival order: the text and when it expires.
  std::vector<std::pair<std::string, Common::Timer::Value>> messages;
  // The text being typed.
  std::string chat_message;
  bool chat_dialog_open = false;
  // The window opens on the next frame.
  bool chat_dialog_opening = false;
};

OverlayState& GetOverlayState();

// The clock of the time-outs and the message expiry (the test clock when one is set).
Common::Timer::Value Now();

} // namespace Netplay::Internal
