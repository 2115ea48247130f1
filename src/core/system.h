#pragma once

#include "common/types.h"

#include <string>

class Error;
class MediaCapture;

namespace BIOS
{
struct ImageInfo;
}

namespace System
{

// The console's system clock, and the longest stretch (a tenth of a second) the CPU runs between two looks of the
// system-clock timer, both before overclocking.
inline constexpr u32 MASTER_CLOCK = 33868800;
inline constexpr u32 MASTER_MAX_SLICE_TICKS = MASTER_CLOCK / 10;

// CPU ticks per emulated second, scaled by the overclock ratio.
extern u32 g_ticks_per_second;

ALWAYS_INLINE u32 GetTicksPerSecond()
{
  return g_ticks_per_second;
}

u32 GetMaxSliceTicks();

// The emulated clock the devices read: while an event callback runs, the end of the slice being charged (the CPU has
// already executed it); otherwise the charged ticks plus the CPU's pending ticks.
u32 GetGlobalTickCounter();

// Recomputes the clock from the overclock settings, tells the devices and restarts frame pacing.
void UpdateOverclock();

// Rebuilds g_settings from the settings layers.
void LoadSettings(bool display_osd_messages);

// Closes the frame whose end the GPU requested; called only by TimingEvents::RunEvents().
void FrameDone();

// True while a system is booted (running or paused).
bool IsValid();

// Reloads the running game's settings file and input profile and applies them; true when they changed.
bool ReloadGameSettings(bool display_osd_messages);

// Gives each memory card slot the card its settings ask for.
void UpdateMemoryCardTypes();

// Asks the CPU to leave CPU::Execute at the next opportunity; only while the system is executing.
void InterruptExecution();

// The record of the BIOS image identified at boot, or null when it is unknown.
const BIOS::ImageInfo* GetBIOSImageInfo();

// Title of the running game; empty when none is running.
const std::string& GetGameTitle();

// "HASH-" and the game hash in upper-case hexadecimal without leading zeros: the identifier of a game whose
// executable name gives no serial.
std::string GetGameHashId(u64 hash);

namespace Internal
{

// In this order when a game is loaded; CPUThreadShutdown() and ProcessShutdown() when it is unloaded.
bool PerformEarlyHardwareChecks(Error* error);
bool ProcessStartup(Error* error);
void ProcessShutdown();
bool CPUThreadInitialize(Error* error);
void CPUThreadShutdown();

// Keeps input and services going while no frame is being run.
void IdlePollUpdate();

} // namespace Internal

bool IsPaused();

// Volume percentage and nominal rate factor for the audio output stream.
u32 GetAudioOutputVolume();
float GetAudioNominalRate();

// The active media capture, or null.
MediaCapture* GetMediaCapture();
void StopMediaCapture();

} // namespace System
