// Save states kept in memory: rewind snapshots with their timeline, and runahead.

#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/hw/spu.h"
#include "core/services/achievements.h"
#include "core/services/netplay.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include <fmt/format.h>

#include <cmath>
#include <deque>

LOG_CHANNEL(System);

namespace System
{
namespace
{
// The thumbnail may be null when nothing could be rendered at capture time, so readers have to
// cope with a snapshot that has only its state.
struct RewindSnapshot
{
  // Its VRAM texture has to go through FreeMemoryStateTextures before the entry is destroyed, or
  // the device gets no chance to recycle it.
  MemorySaveState state;
  std::unique_ptr<GPUTexture> thumbnail;
  u32 frame_number = 0;
};
} // namespace

static bool SaveRunaheadState();
static void FreeMemoryStateTextures(MemorySaveState* mss);
static void FreeRewindSnapshot(RewindSnapshot* snapshot);

// Ordered by capture: the oldest snapshot is at the front and index 0, the newest at the back.
// Saving drops from the front, rewinding and leaving the timeline drop from the back.
static std::deque<RewindSnapshot> s_rewind_states;
// Holds the machine as it was before the timeline was opened. Having a value is also what marks
// the timeline as active.
static std::optional<MemorySaveState> s_rewind_timeline_return_state;
static u32 s_rewind_timeline_frame_number = 0;
static std::deque<MemorySaveState> s_runahead_states;
// Intervals and counters are in frames. -1 means off: a save counter of 0 or more means recording,
// a load frequency of 0 or more means rewinding.
static s32 s_rewind_save_frequency = -1;
static s32 s_rewind_save_counter = -1;
static s32 s_rewind_load_frequency = -1;
static s32 s_rewind_load_counter = -1;
static bool s_rewinding_first_save = true;
static u32 s_runahead_frames = 0;
// Replayed frames still to run before emulation has caught up with the point where the replay
// began.
static u32 s_runahead_replay_frames = 0;
static bool s_runahead_replay_pending = false;

} // namespace System

System::MemorySaveState::MemorySaveState() = default;

System::MemorySaveState::MemorySaveState(MemorySaveState&&) = default;

System::MemorySaveState::~MemorySaveState() = default;

System::MemorySaveState& System::MemorySaveState::operator=(MemorySaveState&&) = default;

// Fills the buffer and texture already in the state where it has them, so passing in a used state
// avoids new allocations. On failure the texture is given up but the data block stays.
bool System::SaveMemoryState(MemorySaveState* mss)
{
  // The block is sized once for the largest possible state; state_size then tells how much of it
  // is in use.
  if (mss->state_data.empty())
    mss->state_data.resize(GetMaxSaveStateSize());

  // The GPU may keep VRAM in the texture it is handed, or replace it. A renderer on its own thread makes and fills
  // the texture there, so that VRAM stays on the device.
  GPUTexture* host_texture = mss->vram_texture.release();
  StateWrapper sw(std::span<u8>(mss->state_data), StateWrapper::Mode::Write, SAVE_STATE_VERSION);
  if (!DoState(sw, &host_texture, false, true))
  {
    ERROR_LOG("Failed to create rewind state.");
    // DoState may have changed the pointer, so ownership is taken back from the local variable on
    // this path as well as on success.
    mss->vram_texture.reset(host_texture);
    FreeMemoryStateTextures(mss);
    return false;
  }

  mss->vram_texture.reset(host_texture);
  mss->state_size = sw.GetPosition();
  return true;
}

// The state stays owned by the caller and can be loaded again. A false result does not mean that
// nothing changed: the machine has been reset by then.
bool System::LoadMemoryState(const MemorySaveState& mss)
{
  GPUTexture* host_texture = mss.vram_texture.get();
  StateWrapper sw(std::span<const u8>(mss.state_data), StateWrapper::Mode::Read, SAVE_STATE_VERSION);
  if (!DoState(sw, &host_texture, true, true))
  {
    Host::ReportErrorAsync("Error", "Failed to load memory save state, resetting.");

    // The reset that always runs: during netplay or in hardcore mode the user's reset would be refused.
    InternalReset();
    return false;
  }

  return true;
}

// The state itself remains usable afterwards; only its texture is gone. Calling this on a state
// without a texture does nothing.
void System::FreeMemoryStateTextures(MemorySaveState* mss)
{
  if (!mss->vram_texture)
    return;

  // The device belongs to the renderer's thread while it has one.
  if (g_gpu_device)
  {
    // Ownership travels as a raw pointer inside the closure and is wrapped again when it runs, so
    // the texture outlives the state it came from.
    GPUDevice::QueueOnDeviceThread([texture = mss->vram_texture.release()]()
                                   { g_gpu_device->RecycleTexture(std::unique_ptr<GPUTexture>(texture)); });
  }
  // Has an effect only when there was no device to recycle into; otherwise the pointer was already
  // released above.
  mss->vram_texture.reset();
}

void System::FreeRewindSnapshot(RewindSnapshot* snapshot)
{
  FreeMemoryStateTextures(&snapshot->state);
  if (snapshot->thumbnail && g_gpu_device)
    g_gpu_device->RecycleTexture(std::move(snapshot->thumbnail));
  snapshot->thumbnail.reset();
}

//////////////////////////////////////////////////////////////////////////
// Settings
//////////////////////////////////////////////////////////////////////////

void System::CalculateRewindMemoryUsage(u32 num_saves, u32 resolution_scale, u64* ram_usage, u64* vram_usage)
{
  // One VRAM copy at native scale is 1024 by 512 pixels of 4 bytes, or 2 MiB. Ten saves at scale 4
  // without multisampling come to 10 * 4 * 4 * 2 = 320 MiB.
  static constexpr u64 VRAM_BYTES_AT_SCALE_1 = 1024 * 512 * 4;
  // Kept in 64 bits so that the products below are not computed in 32 bits. A scale of 0 counts as
  // 1.
  const u64 scale = std::max<u32>(resolution_scale, 1);
  *ram_usage = static_cast<u64>(num_saves) * GetMaxSaveStateSize();
  *vram_usage = static_cast<u64>(num_saves) * scale * scale * std::max<u32>(g_settings.gpu_multisamples, 1) *
                VRAM_BYTES_AT_SCALE_1;
}

// Applies the settings from scratch: stored states are dropped, and a rewind or runahead replay in
// progress is cancelled.
void System::UpdateMemorySaveStateSettings()
{
  ClearMemorySaveStates();

  if (g_settings.rewind_enable)
  {
    // Converts seconds to frames, rounding up: 0.5 s at 60 Hz gives 30. A setting of 0 gives 0,
    // which makes DoRewindSave store a snapshot on each call.
    s_rewind_save_frequency = static_cast<s32>(std::ceil(g_settings.rewind_save_frequency * GetThrottleFrequency()));
    // A counter of 0 makes the first DoRewindSave call take a snapshot at once instead of after a
    // full interval.
    s_rewind_save_counter = 0;

    u64 ram_usage, vram_usage;
    CalculateRewindMemoryUsage(g_settings.rewind_save_slots, g_settings.gpu_resolution_scale, &ram_usage, &vram_usage);
    INFO_LOG("Rewind is enabled, saving every {} frames, with {} slots and {}MB RAM and {}MB VRAM usage",
             std::max(s_rewind_save_frequency, 1), g_settings.rewind_save_slots, ram_usage / 1048576,
             vram_usage / 1048576);
  }
  else
  {
    s_rewind_save_frequency = -1;
    s_rewind_save_counter = -1;
  }

  s_rewind_load_frequency = -1;
  s_rewind_load_counter = -1;
  s_rewinding_first_save = true;

  s_runahead_frames = g_settings.runahead_frames;
  s_runahead_replay_pending = false;
  s_runahead_replay_frames = 0;
  if (s_runahead_frames > 0)
    INFO_LOG("Runahead is active with {} frames", s_runahead_frames);
}

// Textures are handed back before each container is cleared, since clearing alone would destroy
// them here. Dropping the return state also ends an open timeline, with no way back to the state
// it held.
void System::ClearMemorySaveStates()
{
  for (RewindSnapshot& snapshot : s_rewind_states)
    FreeRewindSnapshot(&snapshot);
  s_rewind_states.clear();

  if (s_rewind_timeline_return_state.has_value())
    FreeMemoryStateTextures(&s_rewind_timeline_return_state.value());
  s_rewind_timeline_return_state.reset();

  for (MemorySaveState& mss : s_runahead_states)
    FreeMemoryStateTextures(&mss);
  s_runahead_states.clear();
}

//////////////////////////////////////////////////////////////////////////
// Rewind
//////////////////////////////////////////////////////////////////////////

bool System::Internal::IsRecordingRewind()
{
  return (s_rewind_save_counter >= 0);
}

void System::DoRewindSave()
{
  if (s_rewind_save_counter > 0)
  {
    s_rewind_save_counter--;
    return;
  }

  // The oldest snapshot's buffers are reused, so a full store allocates nothing.
  RewindSnapshot snapshot;
  // At least one slot, because with a limit of 0 the loop below would go on to take the front of
  // an empty deque.
  const size_t max_slots = static_cast<size_t>(std::max<u32>(g_settings.rewind_save_slots, 1));
  while (s_rewind_states.size() >= max_slots)
  {
    // Frees the textures of the snapshot taken in the previous pass; on the first pass there is
    // nothing to free. The last one removed is the one that gets reused.
    FreeRewindSnapshot(&snapshot);
    snapshot = std::move(s_rewind_states.front());
    s_rewind_states.pop_front();
  }

  if (!SaveMemoryState(&snapshot.state))
  {
    FreeRewindSnapshot(&snapshot);
    // A failed save waits a full interval before the next attempt, rather than trying again on
    // each frame.
    s_rewind_save_counter = s_rewind_save_frequency;
    return;
  }

  u32 width = 0, height = 0;
  if (g_gpu)
  {
    GSVector4i display_rect, draw_rect;
    // The thumbnail takes the size of the display rectangle as laid out in a 256 by 256 area.
    g_gpu->CalculateDrawRect(256, 256, false, true, &display_rect, &draw_rect);
    // Clamped before the cast, as a negative width would turn into a huge unsigned one.
    width = static_cast<u32>(std::max(display_rect.width(), 0));
    height = static_cast<u32>(std::max(display_rect.height(), 0));
  }

  // A reused thumbnail only fits while the display keeps its size. A size of 0 differs too, so an
  // old picture is not kept for a snapshot that has none of its own.
  if (snapshot.thumbnail && (snapshot.thumbnail->GetWidth() != width || snapshot.thumbnail->GetHeight() != height) &&
      g_gpu_device)
  {
    g_gpu_device->RecycleTexture(std::move(snapshot.thumbnail));
  }

  if (width > 0 && height > 0 && g_gpu_device)
  {
    if (!snapshot.thumbnail)
    {
      snapshot.thumbnail =
          g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    }
    // If rendering fails, the snapshot is still stored, just without a picture.
    if (snapshot.thumbnail && !g_gpu->RenderDisplayAtInternalResolution(snapshot.thumbnail.get(), false))
      g_gpu_device->RecycleTexture(std::move(snapshot.thumbnail));
  }

  snapshot.frame_number = GetFrameNumber();
  s_rewind_states.push_back(std::move(snapshot));
  s_rewind_save_counter = s_rewind_save_frequency;
}

void System::SetRewindState(bool enabled)
{
  if (!IsValid() || Netplay::IsActive())
    return;

  if (!g_settings.rewind_enable)
  {
    if (enabled)
    {
      Host::AddKeyedOSDMessage("SetRewindState", Host::TranslateToString("OSDMessage", "Rewinding is not enabled."),
                               5.0f);
    }
    return;
  }

  if (enabled && Achievements::IsHardcoreModeActive())
  {
    // The answer arrives later. On approval the whole function runs again, so the checks above are
    // repeated against the situation at that time.
    Achievements::ConfirmHardcoreModeDisableAsync("Rewinding",
                                                  [](bool approved)
                                                  {
                                                    if (approved)
                                                      SetRewindState(true);
                                                  });
    return;
  }

  if (enabled)
  {
    const bool was_rewinding = IsRewinding();
    // Playback steps at the save interval but at most one second apart: saves every 0.25 s at 60
    // Hz step every 15 frames, saves every 5 s step every 60.
    s_rewind_load_frequency =
        static_cast<s32>(std::ceil(std::min(1.0f, g_settings.rewind_save_frequency) * GetThrottleFrequency()));
    s_rewind_load_counter = 0;
    // Only the change into rewinding needs to break out of the running execution; a repeated
    // request just restarts the countdown.
    if (!was_rewinding && IsExecuting())
      InterruptExecution();
  }
  else
  {
    s_rewind_load_frequency = -1;
    s_rewind_load_counter = -1;
    // Makes the next rewind begin with the newest snapshot again.
    s_rewinding_first_save = true;
  }

  UpdateSpeedLimiterState();
}

bool System::IsRewinding()
{
  return (s_rewind_load_frequency >= 0);
}

// Steps back one snapshot per interval. With snapshots A, B and C, the first step loads C and
// keeps it, the second drops C and loads B, the third drops B and loads A. The next drops A and
// has nothing left to load.
void System::DoRewindPlayback()
{
  if (s_rewind_load_counter > 0)
  {
    s_rewind_load_counter--;
    return;
  }

  if (!s_rewinding_first_save)
  {
    if (s_rewind_states.empty())
    {
      ResetPerformanceCounters();
      s_rewind_load_counter = s_rewind_load_frequency;
      return;
    }

    FreeRewindSnapshot(&s_rewind_states.back());
    s_rewind_states.pop_back();
  }
  s_rewinding_first_save = false;

  if (!s_rewind_states.empty())
    LoadMemoryState(s_rewind_states.back().state);

  ResetPerformanceCounters();
  s_rewind_load_counter = s_rewind_load_frequency;
}

//////////////////////////////////////////////////////////////////////////
// Rewind timeline
//////////////////////////////////////////////////////////////////////////

bool System::BeginRewindTimeline()
{
  if (!IsValid() || s_rewind_states.empty() || Netplay::IsActive() || Achievements::IsHardcoreModeActive())
    return false;

  // Opening the timeline while it is already open replaces the return point with the present
  // state.
  if (s_rewind_timeline_return_state.has_value())
    FreeMemoryStateTextures(&s_rewind_timeline_return_state.value());
  s_rewind_timeline_return_state.emplace();
  if (!SaveMemoryState(&s_rewind_timeline_return_state.value()))
  {
    // SaveMemoryState has already freed the texture; the empty state must go as well, or the
    // timeline would count as active.
    s_rewind_timeline_return_state.reset();
    return false;
  }

  // Ages are measured from this frame, so they stay fixed while previews load older states.
  s_rewind_timeline_frame_number = GetFrameNumber();
  return true;
}

bool System::IsRewindTimelineActive()
{
  return s_rewind_timeline_return_state.has_value();
}

u32 System::GetRewindSnapshotCount()
{
  return static_cast<u32>(s_rewind_states.size());
}

// Null for an index out of range, and also for a snapshot stored without a picture.
GPUTexture* System::GetRewindSnapshotThumbnail(u32 index)
{
  return (index < s_rewind_states.size()) ? s_rewind_states[index].thumbnail.get() : nullptr;
}

float System::GetRewindSnapshotAge(u32 index)
{
  if (index >= s_rewind_states.size())
    return 0.0f;

  // Opened at frame 600, a snapshot from frame 480 is 120 frames old, which is 2 seconds at 60 Hz.
  const u32 frames = s_rewind_timeline_frame_number - s_rewind_states[index].frame_number;
  return static_cast<float>(frames) / GetThrottleFrequency();
}

// Previews by loading the snapshot into the live machine, which is why the timeline needs its own
// saved return state. The snapshots themselves are left as they are.
bool System::ShowRewindSnapshot(u32 index)
{
  if (!IsRewindTimelineActive() || index >= s_rewind_states.size() || !LoadMemoryState(s_rewind_states[index].state))
    return false;

  PresentDisplay(false, false);
  g_gpu->RestoreDeviceContext();
  return true;
}

// With a valid index, play continues from that snapshot. With none, or one out of range, the
// machine goes back to where the timeline was opened.
void System::EndRewindTimeline(std::optional<u32> index)
{
  if (!IsRewindTimelineActive())
    return;

  if (index.has_value() && index.value() < s_rewind_states.size())
  {
    if (LoadMemoryState(s_rewind_states[index.value()].state))
    {
      // Newer snapshots belong to the future just abandoned. Choosing index 2 of 5 drops 4 and 3
      // and keeps 2 as the newest.
      while (s_rewind_states.size() > (index.value() + 1))
      {
        FreeRewindSnapshot(&s_rewind_states.back());
        s_rewind_states.pop_back();
      }
      for (MemorySaveState& mss : s_runahead_states)
        FreeMemoryStateTextures(&mss);
      // These states come from the abandoned future too; a replay must not start from one of them.
      s_runahead_states.clear();
    }
  }
  else
  {
    LoadMemoryState(s_rewind_timeline_return_state.value());
  }

  FreeMemoryStateTextures(&s_rewind_timeline_return_state.value());
  s_rewind_timeline_return_state.reset();
  if (IsValid())
  {
    PresentDisplay(false, false);
    g_gpu->RestoreDeviceContext();
  }
}

//////////////////////////////////////////////////////////////////////////
// Runahead
//////////////////////////////////////////////////////////////////////////

bool System::SaveRunaheadState()
{
  // The oldest state's block is reused.
  MemorySaveState mss;
  // Needs s_runahead_frames above 0: with 0 the condition would hold even for an empty deque.
  // Otherwise the deque keeps at most that many states, oldest first.
  while (s_runahead_states.size() >= s_runahead_frames)
  {
    FreeMemoryStateTextures(&mss);
    mss = std::move(s_runahead_states.front());
    s_runahead_states.pop_front();
  }

  if (!SaveMemoryState(&mss))
  {
    ERROR_LOG("Failed to save runahead state.");
    FreeMemoryStateTextures(&mss);
    return false;
  }

  s_runahead_states.push_back(std::move(mss));
  return true;
}

// Replays from the oldest state when the flag is set. With two states stored, this call loads the
// older one and returns true; the next has one frame left and returns true; the one after unmutes,
// saves and returns false. Each replayed frame is saved anew, which refills the deque.
bool System::DoRunahead()
{
  // Input is polled only outside a replay, so the replayed frames all see the input read before
  // the load. A replay requested during this polling is picked up further down in the same call.
  if (s_runahead_replay_frames == 0)
  {
    Host::PumpMessagesOnCPUThread();
    InputManager::PollSources();
    g_gpu->RestoreDeviceContext();
    // A host that asks to leave the loop at every frame end still gets this frame saved and presented: the frame
    // end leaves the loop after presenting.
    if (!IsRunning())
    {
      Internal::ClearExecutionInterrupted();
      CPU::ExitExecution();
      return true;
    }
  }

  if (s_runahead_replay_pending)
  {
    // Cleared before loading, so a failed load is not tried again on the next frame.
    s_runahead_replay_pending = false;
    if (!s_runahead_states.empty() && LoadMemoryState(s_runahead_states.front()))
    {
      // The count has to be taken before the deque is cleared.
      s_runahead_replay_frames = static_cast<u32>(s_runahead_states.size());
      for (MemorySaveState& mss : s_runahead_states)
        FreeMemoryStateTextures(&mss);
      s_runahead_states.clear();
      // The replayed frames were already heard once.
      SPU::SetAudioOutputMuted(true);
      return true;
    }

    // The load failed, so the remaining states no longer lead up to the current machine. Saving
    // below starts a new series.
    for (MemorySaveState& mss : s_runahead_states)
      FreeMemoryStateTextures(&mss);
    s_runahead_states.clear();
  }
  else if (s_runahead_replay_frames > 0)
  {
    s_runahead_replay_frames--;
    if (s_runahead_replay_frames > 0)
    {
      SaveRunaheadState();
      return true;
    }

    // The replay has caught up. Sound returns unless a loading fast-forward wants it muted.
    SPU::SetAudioOutputMuted(Internal::IsLoadingFastForward());
  }

  SaveRunaheadState();
  return false;
}

void System::SetRunaheadReplayFlag()
{
  // Without a stored state there is nothing to go back to, so the request is dropped rather than
  // kept for later.
  if (s_runahead_frames == 0 || s_runahead_states.empty())
    return;

  s_runahead_replay_pending = true;
}

bool System::Internal::IsReplayingRunahead()
{
  return (s_runahead_replay_frames > 0);
}

u32 System::Internal::GetRunaheadFrames()
{
  return s_runahead_frames;
}
