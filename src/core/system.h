#pragma once

#include "common/types.h"

#include <array>
#include <string>

class Error;
class MediaCapture;
class SmallStringBase;
enum class GPUVSyncMode : u8;

namespace BIOS
{
struct ImageInfo;
}

namespace System
{

// How the running machine was started.
enum class BootMode : u32
{
  None,
  FullBoot,
  FastBoot,
  BootEXE, // the executable named by GetExeOverride() is injected once the BIOS kernel has started
  BootPSF, // the same for a PSF file
};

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

// Makes the running machine follow the settings.
void ApplySettings(bool display_osd_messages);

// Closes the frame whose end the GPU requested; called only by TimingEvents::RunEvents().
void FrameDone();

enum class State : u32
{
  Shutdown,
  Starting,
  Running,
  Paused,
  Stopping,
};

// Out of line, like the frame counters: tests stand in front of them at link time.
State GetState();

// True while a system is booted (running or paused).
bool IsValid();

// The state is not Running, or the CPU loop was asked to return at the next frame end.
bool IsExecutionInterrupted();

// Frames ended since boot, and frames the GPU displayed.
u32 GetFrameNumber();
u32 GetInternalFrameNumber();

// Reloads the running game's settings file and input profile and applies them; true when they changed.
bool ReloadGameSettings(bool display_osd_messages);

// Gives each memory card slot the card its settings ask for.
void UpdateMemoryCardTypes();

// Asks the CPU to leave CPU::Execute at the next opportunity; only while the system is executing.
void InterruptExecution();

// The record of the BIOS image identified at boot, or null when it is unknown.
const BIOS::ImageInfo* GetBIOSImageInfo();

BootMode GetBootMode();

// The executable or PSF file injected instead of the disc's boot file; empty otherwise.
const std::string& GetExeOverride();

// Ends the running machine, first saving a resume state when asked.
void ShutdownSystem(bool save_resume_state);

// Title of the running game; empty when none is running.
const std::string& GetGameTitle();

// "HASH-" and the game hash in upper-case hexadecimal without leading zeros: the identifier of a game whose
// executable name gives no serial.
std::string GetGameHashId(u64 hash);

//////////////////////////////////////////////////////////////////////////
// Speed limiter, frame pacing and presentation
//////////////////////////////////////////////////////////////////////////

// Recomputes the target speed, the frame period and the present mode from the speed settings and the host display.
void UpdateSpeedLimiterState();

// Frames per second of the emulated video timing, as the GPU reports it.
void SetThrottleFrequency(float frequency);
float GetThrottleFrequency();

// Multiple of full speed aimed at; 0 is unlimited.
float GetTargetSpeed();

// Ignored unless a machine is valid and netplay is inactive.
bool IsFastForwardEnabled();
void SetFastForwardEnabled(bool enabled);
bool IsTurboEnabled();
void SetTurboEnabled(bool enabled);

// A valid machine aims at another speed than full, and not because of the host refresh rate.
bool IsRunningAtNonStandardSpeed();

// Playback rate factor and volume percentage for the audio output stream.
float GetAudioNominalRate();
u32 GetAudioOutputVolume();
void UpdateVolume();

GPUVSyncMode GetEffectiveVSyncMode();
bool ShouldAllowPresentThrottle();
void UpdateDisplayVSync();

// Presents the display with the overlays; true when the present was made or handed to the device thread.
bool PresentDisplay(bool skip_present, bool explicit_present);

//////////////////////////////////////////////////////////////////////////
// Performance counters
//////////////////////////////////////////////////////////////////////////

inline constexpr u32 NUM_FRAME_TIME_SAMPLES = 150;
using FrameTimeHistory = std::array<float, NUM_FRAME_TIME_SAMPLES>;

// At every frame end that stays in the CPU loop; publishes the statistics once per second.
void UpdatePerformanceCounters();

// Starts a new interval from now; the published values stay.
void ResetPerformanceCounters();

float GetFPS();
float GetVPS();
float GetEmulationSpeed();
float GetAverageFrameTime();
float GetMinimumFrameTime();
float GetMaximumFrameTime();
float GetCPUThreadUsage();
float GetCPUThreadAverageTime();
float GetSWThreadUsage();
float GetSWThreadAverageTime();
float GetGPUUsage();
float GetGPUAverageTime();
const FrameTimeHistory& GetFrameTimeHistory();
u32 GetFrameTimeHistoryPos();

// "AF: {}ms | PF: {}ms | IL: {}ms | AL: {}ms" for the overlay.
void FormatLatencyStats(SmallStringBase& str);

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

// The active media capture, or null.
MediaCapture* GetMediaCapture();
void StopMediaCapture();

} // namespace System
