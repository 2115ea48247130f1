#pragma once

// Functions the parts of the system core share with each other and with nothing else.

#include "common/timer.h"
#include "common/types.h"

#include <string>

class CheatList;
class Error;
class SocketMultiplexer;
enum class GPURenderer : u8;

namespace Threading
{
class ThreadHandle;
}

namespace System
{

enum class State : u32;

//////////////////////////////////////////////////////////////////////////
// Frame pacing
//////////////////////////////////////////////////////////////////////////

// Sleeps until the next frame's deadline (or moves a late deadline onto the frame grid). now is the time the caller
// read at the frame end.
void Throttle(Common::Timer::Value now);

// A black frame after each presented one, when the host runs at twice the game's rate and asks for it.
void InsertBlackFrame();

//////////////////////////////////////////////////////////////////////////
// Renderer attachment
//////////////////////////////////////////////////////////////////////////

// Creates the renderer (and the GPU device it needs), falling back to the software renderer.
bool CreateGPU(GPURenderer renderer, bool is_switching, Error* error);

// Switches the renderer of a valid machine, keeping the GPU's state and the event timing; a failure destroys the
// machine.
void RecreateGPU(GPURenderer renderer, bool force_recreate_device, bool update_display = false);

// Whether the software renderer needs a GPU device: always, unless the host takes its pictures on the CPU
// (GPU_SW::SetCPUDisplayEnabled) and no post-processing chain is enabled.
bool SoftwareRendererNeedsDevice();

//////////////////////////////////////////////////////////////////////////
// Save states
//////////////////////////////////////////////////////////////////////////

// The media path a save-state file names; empty when it cannot be read.
std::string GetMediaPathFromSaveState(const char* path);

// The steps of the frame end for rewind and runahead. DoRunahead is true when the frame end stops there.
void DoRewindPlayback();
void DoRewindSave();
bool DoRunahead();

namespace Internal
{

// Drops the state kept for undoing the last load.
void ClearUndoLoadState();

// Forgets a request to leave the CPU loop.
void ClearExecutionInterrupted();

// The active game patches, or null; applied at every frame end once the kernel has started.
CheatList* GetGamePatchList();
// Forgets the patch list and the enabled patch names.
void ClearGamePatches();

// Takes the checkpoint a memory card's save asked for, if any; at the frame end.
void SavePendingCheckpoint();

// A GPU device existed when the machine booted, so the host owns it.
bool IsGPUDeviceOwnedByHost();

// Netplay runs and pauses the machine itself while a session is active; Running or Paused only.
void SetState(State new_state);

// The running game's title is one the user gave its path.
bool IsGameTitleCustom();

// The clock that pacing reads and sleeps on. Tests install their own so that frames pass without real sleeping.
struct PacingClock
{
  Common::Timer::Value (*get_current_value)();
  void (*sleep_until)(Common::Timer::Value value, bool exact);
};

// Null restores the host clock.
void SetPacingClock(const PacingClock* clock);
Common::Timer::Value GetPacingTime();

// Boot values of the speed limiter, the pacing state and the statistics.
void ResetPacingForBoot();

// The frame period from the throttle frequency and the target speed.
void UpdateThrottlePeriod();

// Next frame time = now + frame period; no pre-frame sleep.
void ResetThrottler();

// Decides whether the frame is presented, sleeps to its deadline, presents it and sleeps before the next frame.
void PaceFrame();

// Pacing state the statistics read and size.
Common::Timer::Value GetFramePeriod();
bool IsPreFrameSleepEnabled();
Common::Timer::Value GetPreFrameSleepTime();
void SetPreFrameSleepTime(Common::Timer::Value time);
Common::Timer::Value GetLastActiveFrameTime();
// The longest active frame time since the last call.
Common::Timer::Value TakeMaxActiveFrameTime();
// GPU time of the presents since the last call, in milliseconds, and their count.
float TakeAccumulatedGPUTime();
u32 TakePresentsSinceLastUpdate();

// Boot values of the published statistics and the frame-time history.
void ClearPerformanceStatistics();

// The CPU thread's usage and time per frame read 0 until the next update.
void ClearCPUThreadUsage();

// Automatic runahead was found too slow for the running game; a new game forgets that.
bool IsAutomaticRunaheadTooSlow();
void ResetAutomaticRunaheadSpeedCheck();

// Read of the machine around pacing (lifecycle, frame loop, runahead and settings application).
bool IsLoadingFastForward();
bool IsReplayingRunahead();
// Rewind is on and takes snapshots at frame ends.
bool IsRecordingRewind();
u32 GetRunaheadFrames();
bool IsAutomaticRunaheadActive();
const Threading::ThreadHandle& GetCPUThreadHandle();
// The multiplexer of the debugger and remote-control servers when one was created; never creates one.
SocketMultiplexer* GetExistingSocketMultiplexer();

} // namespace Internal

} // namespace System
