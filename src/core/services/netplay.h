#pragma once

#include "common/types.h"

namespace Netplay
{

// Draws netplay's overlays into the current UI frame.
void RenderOverlays();

// A session is being set up or running.
bool IsActive();

// The rollback window in frames.
u32 GetMaxPrediction();

// Records one bind value of a pad for the session.
void CollectInput(u32 pad, u32 bind, float value);

// Recomputes netplay's own frame period from the system's throttle frequency.
void UpdateThrottlePeriod();

// Takes over the frame end while a session runs.
void FrameDone();

// The machine is going away.
void SystemDestroyed();

} // namespace Netplay

// The session browser of the full-screen UI.
namespace NetplayLobby
{
// Starts listing the sessions.
void Open();
// Drops results still under way and clears the rows.
void Close();
} // namespace NetplayLobby
