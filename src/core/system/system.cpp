#include "core/system/system.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/scm_version.h"
#include "common/string_util.h"
#include "common/threading.h"
#include "common/timer.h"

#include "util/audio/audio_stream.h"
#include "util/cd_image/cd_image.h"
#include "util/cd_image/iso_reader.h"
#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/media_capture.h"
#include "util/platform_misc.h"
#include "util/postprocessing/postprocessing.h"
#include "util/sockets.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/gte.h"
#include "core/gpu/gpu.h"
#include "core/gpu/texture_replacements.h"
#include "core/hw/bus.h"
#include "core/hw/dma.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/mdec.h"
#include "core/hw/parallel_port.h"
#include "core/hw/pcdrv.h"
#include "core/hw/sio.h"
#include "core/hw/spu.h"
#include "core/hw/timers.h"
#include "core/input/multitap.h"
#include "core/input/pad.h"
#include "core/services/achievements.h"
#include "core/services/cheats.h"
#include "core/services/gdb_server.h"
#include "core/services/netplay.h"
#include "core/services/pine_server.h"
#include "core/services/save_sync.h"
#include "core/system/bios.h"
#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/psf_loader.h"
#include "core/system/settings.h"
#include "core/system/system_private.h"
#include "core/system/timing_event.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/game_list.h"
#include "core/ui/imgui_overlays.h"

#include <cpuinfo.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

LOG_CHANNEL(System);

namespace System
{

static constexpr size_t EXPECTED_PAGE_SIZE = 4096;
static constexpr u32 EXPECTED_CACHE_LINE_SIZE = 64;

// Icon font glyphs shown before on-screen messages.
static constexpr const char* ICON_POWER_OFF = "\xef\x80\x91";            // U+F011
static constexpr const char* ICON_EXCLAMATION_TRIANGLE = "\xef\x81\xb1"; // U+F071
static constexpr const char* ICON_CAMERA = "\xef\x80\xb0";               // U+F030

static void CheckCacheLineSize();
static void UpdateTicksPerSecond();

static void SetState(State new_state);

namespace
{
// Where a boot can fail, in the order of the boot's steps.
enum class BootFailure : u8
{
  OpenDisc,
  SwitchSubImage,
  InvalidOverride,
  MissingSubchannel,
  HardcoreNotDisabled,
  NoBIOS,
  ParallelPort,
  Bus,
  GPU,
  Cancelled,
  Count
};

// What a failure undoes of the machine built so far.
enum class BootUndo : u8
{
  None, // ends a row
  GPU,  // the renderer, and the GPU device unless the host owned it before the boot
  PGXP, // when enabled
  CodeCache,
  CPU,
  Bus,
  ParallelPort,
  TimingEvents,
};

struct BootUnwinding
{
  BootFailure failure;
  bool clears_running_game;
  std::array<BootUndo, 7> undo; // in this order
};

// Every failed boot unwinds by its row, then returns to Shutdown. A renderer that failed to be created has already
// released the device it made. The bus goes before the CPU when the renderer fails, after it on a cancel.
constexpr std::array<BootUnwinding, static_cast<size_t>(BootFailure::Count)> s_boot_unwinding = {{
    {BootFailure::OpenDisc, false, {}},
    {BootFailure::SwitchSubImage, false, {}},
    {BootFailure::InvalidOverride, true, {}},
    {BootFailure::MissingSubchannel, true, {}},
    {BootFailure::HardcoreNotDisabled, true, {}},
    {BootFailure::NoBIOS, true, {}},
    {BootFailure::ParallelPort, true, {BootUndo::TimingEvents}},
    {BootFailure::Bus, true, {BootUndo::CPU, BootUndo::ParallelPort, BootUndo::TimingEvents}},
    {BootFailure::GPU,
     true,
     {BootUndo::CodeCache, BootUndo::Bus, BootUndo::CPU, BootUndo::ParallelPort, BootUndo::TimingEvents}},
    {BootFailure::Cancelled,
     true,
     {BootUndo::GPU, BootUndo::PGXP, BootUndo::CodeCache, BootUndo::CPU, BootUndo::Bus, BootUndo::ParallelPort,
      BootUndo::TimingEvents}},
}};
} // namespace

static void UnwindBoot(BootFailure failure);
static bool LoadBIOS(Error* error);
static bool CheckForSBIFile(CDImage* image, Error* error);
static void ExecuteUntilInterrupted();
static void UpdateLoadingFastForward();
static void CheckForAutomaticDiscChange();
static void UpdateMediaCaptureAtFrameEnd();
static void SaveStateScreenshot(SaveStateBuffer* buffer);

// Neighbours of the lifecycle, with the services at the end of this file.
static void DestroyGPU();

u32 g_ticks_per_second = MASTER_CLOCK;
static u32 s_max_slice_ticks = MASTER_MAX_SLICE_TICKS;

// Lifecycle.
static State s_state = State::Shutdown;
static std::atomic_bool s_startup_cancelled{false};
static ConsoleRegion s_region = ConsoleRegion::NTSC_U;
static BootMode s_boot_mode = BootMode::None;
static const BIOS::ImageInfo* s_bios_image_info = nullptr;
static BIOS::ImageInfo::Hash s_bios_hash = {};
static std::string s_exe_override;
static bool s_keep_gpu_device_on_shutdown = false;
static bool s_system_executing = false;
static bool s_system_interrupted = false;
static Threading::ThreadHandle s_cpu_thread_handle;

// Frame loop.
static u32 s_frame_number = 1;
static u32 s_internal_frame_number = 1;
static u8 s_frames_since_flip = 0;
static u8 s_frames_since_cd_data_read = 255;
static bool s_loading_fast_forward = false;
static u32 s_disc_change_attempts = 0;
static u32 s_last_disc_change_frame = 0;
static bool s_frame_step_request = false;
static std::unique_ptr<SocketMultiplexer> s_socket_multiplexer;
// Created, started, stopped and destroyed on the device thread.
static std::unique_ptr<MediaCapture> s_media_capture;
// Screenshot names handed out within the current second: a file compressed on a worker may not exist yet.
static TinyString s_screenshot_stamp;
static std::vector<std::string> s_screenshot_paths_this_second;

// Running game.
static std::string s_running_game_path;
static std::string s_running_game_serial;
static std::string s_running_game_title;
static const GameDatabase::Entry* s_running_game_entry = nullptr;
static u64 s_running_game_hash = 0;
static bool s_running_game_custom_title = false;
static Common::Timer::Value s_session_start_time = 0;

// Per-game cheats and patches.
static std::unique_ptr<CheatList> s_cheat_list;

} // namespace System

SystemBootParameters::SystemBootParameters() = default;

SystemBootParameters::SystemBootParameters(std::string filename_) : filename(std::move(filename_)) {}

SystemBootParameters::SystemBootParameters(const SystemBootParameters&) = default;

SystemBootParameters::SystemBootParameters(SystemBootParameters&&) = default;

SystemBootParameters::~SystemBootParameters() = default;

SystemBootParameters& SystemBootParameters::operator=(const SystemBootParameters&) = default;

SystemBootParameters& SystemBootParameters::operator=(SystemBootParameters&&) = default;

u32 System::GetMaxSliceTicks()
{
  return s_max_slice_ticks;
}

u32 System::GetGlobalTickCounter()
{
  return TimingEvents::IsRunningEvents()
             ? TimingEvents::GetEventRunTickCounter()
             : (TimingEvents::GetGlobalTickCounter() + static_cast<u32>(CPU::g_state.pending_ticks));
}

bool System::Internal::PerformEarlyHardwareChecks(Error* error)
{
  // Without the probe the feature flags all read false, which fails the check below.
  cpuinfo_initialize();
  if (!cpuinfo_has_x86_sse4_1())
  {
    Error::SetStringView(error, "Your CPU does not support the SSE4.1 instruction set.\nA CPU from 2008 or newer is "
                                "required to run Quellbrook.");
    return false;
  }

  const size_t page_size = PlatformMisc::GetRuntimePageSize();
  if (page_size == EXPECTED_PAGE_SIZE)
    return true;

  if (page_size == 0)
  {
    Error::SetStringFmt(error, "Cannot determine size of page. Continuing with expectation of {} byte pages.",
                        EXPECTED_PAGE_SIZE);
    return true;
  }

  Error::SetStringFmt(
      error, "Page size mismatch. This build was compiled with {} byte pages, but the system has {} byte pages.",
      EXPECTED_PAGE_SIZE, page_size);
  return false;
}

bool System::Internal::ProcessStartup(Error* error)
{
  Common::Timer timer;

  if (!CPU::CodeCache::ProcessStartup(error))
    return false;

  if (!Bus::AllocateMemory(Host::GetBoolSettingValue("Hacks", "ExportSharedMemory", false), error))
  {
    CPU::CodeCache::ProcessShutdown();
    return false;
  }

  VERBOSE_LOG("Memory allocation took {} ms.", timer.GetTimeMilliseconds());

  CheckCacheLineSize();
  return true;
}

void System::Internal::ProcessShutdown()
{
  Bus::ReleaseMemory();
  CPU::CodeCache::ProcessShutdown();
}

void System::CheckCacheLineSize()
{
  u32 max_line_size = 0;
  if (cpuinfo_initialize())
  {
    for (u32 i = 0; i < cpuinfo_get_l1i_caches_count(); i++)
      max_line_size = std::max(max_line_size, cpuinfo_get_l1i_cache(i)->line_size);
    for (u32 i = 0; i < cpuinfo_get_l1d_caches_count(); i++)
      max_line_size = std::max(max_line_size, cpuinfo_get_l1d_cache(i)->line_size);
    for (u32 i = 0; i < cpuinfo_get_l2_caches_count(); i++)
      max_line_size = std::max(max_line_size, cpuinfo_get_l2_cache(i)->line_size);
  }

  if (max_line_size == 0)
  {
    ERROR_LOG("Cannot determine size of cache line. Continuing with expectation of {} byte lines.",
              EXPECTED_CACHE_LINE_SIZE);
  }
  else if (max_line_size != EXPECTED_CACHE_LINE_SIZE)
  {
    WARNING_LOG("Cache line size mismatch. This build was compiled with {} byte lines, but the system has {} byte "
                "lines.",
                EXPECTED_CACHE_LINE_SIZE, max_line_size);
  }
}

bool System::Internal::CPUThreadInitialize(Error* error)
{
  LoadSettings(false);

  INFO_LOG("Quellbrook Version {} [{}]", g_scm_tag_str, g_scm_branch_str);
  INFO_LOG("SCM Timestamp: {}", g_scm_date_str);
  INFO_LOG("Build Timestamp: {} {}", __DATE__, __TIME__);
  if (cpuinfo_initialize())
  {
    if (const cpuinfo_package* package = cpuinfo_get_package(0))
    {
      INFO_LOG("Host CPU: {}", package->name);
      INFO_LOG("CPU has {} logical processor(s) and {} core(s) across {} cluster(s).", package->processor_count,
               package->core_count, package->cluster_count);
    }
  }

  if (g_settings.achievements_enabled)
    Achievements::Initialize();

  if (g_settings.pine_enable)
    PINEServer::Initialize(g_settings.pine_slot);

  return true;
}

void System::Internal::CPUThreadShutdown()
{
  SaveSync::WaitForBackgroundRun();
  PINEServer::Shutdown();
  Achievements::Shutdown(false);
  InputManager::CloseSources();
}

void System::Internal::IdlePollUpdate()
{
  InputManager::PollSources();
  Achievements::IdleUpdate();
  if (s_socket_multiplexer)
    s_socket_multiplexer->PollEventsWithTimeout(0);
}

u32 System::ScaleTicksToOverclock(u32 ticks)
{
  // Rounded up, in 64 bits. A ratio too large for the 32-bit clock saturates rather than wrapping to a slow clock.
  const u64 numerator = g_settings.cpu_overclock_numerator;
  const u64 denominator = std::max<u64>(g_settings.cpu_overclock_denominator, 1);
  const u64 scaled = (static_cast<u64>(ticks) * numerator + (denominator - 1)) / denominator;
  return static_cast<u32>(std::clamp<u64>(scaled, 1, INT32_MAX));
}

void System::UpdateTicksPerSecond()
{
  if (g_settings.cpu_overclock_active)
  {
    g_ticks_per_second = ScaleTicksToOverclock(MASTER_CLOCK);
    s_max_slice_ticks = ScaleTicksToOverclock(MASTER_MAX_SLICE_TICKS);
  }
  else
  {
    g_ticks_per_second = MASTER_CLOCK;
    s_max_slice_ticks = MASTER_MAX_SLICE_TICKS;
  }
}

void System::UpdateOverclock()
{
  UpdateTicksPerSecond();

  SPU::CPUClockChanged();
  CDROM::CPUClockChanged();
  if (g_gpu)
    g_gpu->CPUClockChanged();
  Timers::CPUClocksChanged();

  Internal::UpdateThrottlePeriod();
  Internal::ResetThrottler();
  if (Netplay::IsActive())
    Netplay::UpdateThrottlePeriod();
}

//////////////////////////////////////////////////////////////////////////
// Lifecycle
//////////////////////////////////////////////////////////////////////////

System::State System::GetState()
{
  return s_state;
}

bool System::IsRunning()
{
  return (s_state == State::Running);
}

bool System::IsPaused()
{
  return (s_state == State::Paused);
}

bool System::IsShutdown()
{
  return (s_state == State::Shutdown);
}

bool System::IsValid()
{
  return (s_state == State::Running || s_state == State::Paused);
}

bool System::IsValidOrInitializing()
{
  return (s_state == State::Starting || s_state == State::Running || s_state == State::Paused);
}

bool System::IsExecuting()
{
  return s_system_executing;
}

bool System::IsExecutionInterrupted()
{
  return (s_state != State::Running || s_system_interrupted);
}

void System::InterruptExecution()
{
  if (s_system_executing)
    s_system_interrupted = true;
}

void System::Internal::ClearExecutionInterrupted()
{
  s_system_interrupted = false;
}

bool System::IsStartupCancelled()
{
  return s_startup_cancelled.load(std::memory_order_acquire);
}

void System::CancelPendingStartup()
{
  if (s_state == State::Starting)
    s_startup_cancelled.store(true, std::memory_order_release);
}

ConsoleRegion System::GetRegion()
{
  return s_region;
}

bool System::IsPALRegion()
{
  return (s_region == ConsoleRegion::PAL);
}

DiscRegion System::GetDiscRegion()
{
  return CDROM::GetDiscRegion();
}

System::BootMode System::GetBootMode()
{
  return s_boot_mode;
}

const BIOS::ImageInfo* System::GetBIOSImageInfo()
{
  return s_bios_image_info;
}

const std::array<u8, 16>& System::GetBIOSHash()
{
  return s_bios_hash;
}

const std::string& System::GetExeOverride()
{
  return s_exe_override;
}

void System::SetState(State new_state)
{
  if (s_state == new_state)
    return;

  Assert(s_state == State::Paused || s_state == State::Running);
  Assert(new_state == State::Paused || new_state == State::Running);
  s_state = new_state;
}

void System::Internal::SetState(State new_state)
{
  System::SetState(new_state);
}

void System::UnwindBoot(BootFailure failure)
{
  const BootUnwinding& row = s_boot_unwinding[static_cast<size_t>(failure)];
  DebugAssert(row.failure == failure);
  for (const BootUndo step : row.undo)
  {
    switch (step)
    {
    case BootUndo::None:
      break;
    case BootUndo::GPU:
      DestroyGPU();
      if (!s_keep_gpu_device_on_shutdown)
      {
        Host::ReleaseGPUDevice();
        Host::ReleaseRenderWindow();
      }
      break;
    case BootUndo::PGXP:
      if (g_settings.gpu_pgxp_enable)
        CPU::PGXP::Shutdown();
      break;
    case BootUndo::CodeCache:
      CPU::CodeCache::Shutdown();
      break;
    case BootUndo::CPU:
      CPU::Shutdown();
      break;
    case BootUndo::Bus:
      Bus::Shutdown();
      break;
    case BootUndo::ParallelPort:
      ParallelPort::Shutdown();
      break;
    case BootUndo::TimingEvents:
      TimingEvents::Shutdown();
      break;
    }
  }

  if (row.clears_running_game)
    ClearRunningGame();

  s_state = State::Shutdown;
  s_boot_mode = BootMode::None;
  s_bios_image_info = nullptr;
  s_bios_hash = {};
  Host::OnSystemDestroyed();
  Host::OnIdleStateChanged();
}

bool System::BootSystem(SystemBootParameters parameters, Error* error)
{
  // A state resumes on the disc it was saved with.
  if (!parameters.save_state.empty())
  {
    std::string media_path = GetMediaPathFromSaveState(parameters.save_state.c_str());
    if (!media_path.empty() && FileSystem::FileExists(media_path.c_str()))
      parameters.filename = std::move(media_path);
  }

  if (parameters.filename.empty())
    INFO_LOG("Boot Filename: <BIOS/Shell>");
  else
    INFO_LOG("Boot Filename: {}", parameters.filename);

  Assert(s_state == State::Shutdown);
  s_state = State::Starting;
  s_startup_cancelled.store(false, std::memory_order_release);
  s_keep_gpu_device_on_shutdown = static_cast<bool>(g_gpu_device);
  s_region = g_settings.region;
  Host::OnSystemStarting();
  // The host applies what is still pending (a folder changed in its settings) before the saves are synced.
  Host::CheckForSettingsChanges(g_settings);
  SaveSync::SyncAndReport();

  // What to boot: the BIOS alone, an executable or PSF file injected once the kernel runs, or a disc.
  std::unique_ptr<CDImage> disc;
  DiscRegion disc_region = DiscRegion::NonPS1;
  BootMode boot_mode = BootMode::FullBoot;
  std::string exe_override;
  if (parameters.filename.empty())
  {
    if (s_region == ConsoleRegion::Auto)
      s_region = ConsoleRegion::NTSC_U;
  }
  else if (IsExeFileName(parameters.filename) || IsPsfFileName(parameters.filename))
  {
    const bool is_exe = IsExeFileName(parameters.filename);
    boot_mode = is_exe ? BootMode::BootEXE : BootMode::BootPSF;
    exe_override = parameters.filename;
    if (s_region == ConsoleRegion::Auto)
    {
      const DiscRegion file_region =
          is_exe ? GetRegionForExe(parameters.filename.c_str()) : GetRegionForPsf(parameters.filename.c_str());
      INFO_LOG("EXE/PSF Region: {}", Settings::GetDiscRegionDisplayName(file_region));
      s_region = GetConsoleRegionForDiscRegion(file_region);
    }
  }
  else
  {
    INFO_LOG("Loading CD image '{}'...", Path::GetFileName(parameters.filename));
    disc = CDImage::Open(parameters.filename.c_str(), g_settings.cdrom_load_image_patches, error);
    if (!disc)
    {
      Error::AddPrefixFmt(error, "Failed to open CD image '{}':\n", Path::GetFileName(parameters.filename));
      UnwindBoot(BootFailure::OpenDisc);
      return false;
    }

    const std::optional<DiscRegion> custom_region = GameList::GetCustomRegionForPath(parameters.filename);
    disc_region = custom_region.has_value() ? custom_region.value() : GetRegionForImage(disc.get());
    if (s_region == ConsoleRegion::Auto)
    {
      if (disc_region != DiscRegion::Other)
      {
        s_region = GetConsoleRegionForDiscRegion(disc_region);
        INFO_LOG("Auto-detected console {} region for '{}' (region {})", Settings::GetConsoleRegionName(s_region),
                 parameters.filename, Settings::GetDiscRegionName(disc_region));
      }
      else
      {
        s_region = ConsoleRegion::NTSC_U;
        WARNING_LOG("Could not determine console region for disc region {}. Defaulting to {}.",
                    Settings::GetDiscRegionName(disc_region), Settings::GetConsoleRegionName(s_region));
      }
    }

    if (parameters.override_fast_boot.value_or(g_settings.bios_patch_fast_boot))
    {
      if (disc_region != DiscRegion::NonPS1)
        boot_mode = BootMode::FastBoot;
      else
        ERROR_LOG("Not fast booting non-PS1 disc.");
    }
  }

  INFO_LOG("Console Region: {}", Settings::GetConsoleRegionDisplayName(s_region));

  if (disc)
  {
    if (parameters.media_playlist_index != 0 && !disc->SwitchSubImage(parameters.media_playlist_index, error))
    {
      Error::AddPrefixFmt(error, "Failed to switch to subimage {} in '{}':\n", parameters.media_playlist_index,
                          Path::GetFileName(parameters.filename));
      UnwindBoot(BootFailure::SwitchSubImage);
      return false;
    }

    UpdateRunningGame(disc->GetPath(), disc.get(), true);
  }
  else
  {
    UpdateRunningGame(parameters.filename, nullptr, true);
  }

  if (!parameters.override_exe.empty())
  {
    if (!FileSystem::FileExists(parameters.override_exe.c_str()) || !IsExeFileName(parameters.override_exe))
    {
      Error::SetStringFmt(error, "File '{}' is not a valid executable to boot.",
                          Path::GetFileName(parameters.override_exe));
      UnwindBoot(BootFailure::InvalidOverride);
      return false;
    }

    INFO_LOG("Overriding boot executable: '{}'", parameters.override_exe);
    exe_override = parameters.override_exe;
    boot_mode = BootMode::BootEXE;
  }

  if (disc && s_running_game_entry && s_running_game_entry->HasTrait(GameDatabase::Trait::IsLibCryptProtected) &&
      !disc->HasNonStandardSubchannel() && !CheckForSBIFile(disc.get(), error))
  {
    UnwindBoot(BootFailure::MissingSubchannel);
    return false;
  }

  if (parameters.disable_achievements_hardcore_mode)
    Achievements::DisableHardcoreMode();

  // Resuming a state or injecting an executable needs hardcore mode off. Nothing failed when the user defers or
  // declines, but no machine was built either.
  if ((!parameters.save_state.empty() || !exe_override.empty()) && Achievements::IsHardcoreModeActive())
  {
    const char* reason = !parameters.save_state.empty()
                             ? Host::TranslateToCString("Achievements", "Resuming state")
                             : Host::TranslateToCString("Achievements", "Overriding executable");
    const bool ask_later = FullscreenUI::IsInitialized();
    if (ask_later || !Achievements::ConfirmHardcoreModeDisable(reason))
    {
      UnwindBoot(BootFailure::HardcoreNotDisabled);
      if (!ask_later)
      {
        Error::SetStringFmt(
            error, fmt::runtime(Host::TranslateToStringView("System", "{}: hardcore mode was not disabled.")), reason);
      }

      // Unwound first, so that an answer given at once can boot again.
      if (ask_later)
      {
        Achievements::ConfirmHardcoreModeDisableAsync(reason,
                                                      [parameters = std::move(parameters)](bool approved) mutable
                                                      {
                                                        if (!approved)
                                                          return;
                                                        parameters.disable_achievements_hardcore_mode = true;
                                                        BootSystem(std::move(parameters), nullptr);
                                                      });
      }
      return false;
    }
  }

  if (!SetBootMode(boot_mode, error))
  {
    UnwindBoot(BootFailure::NoBIOS);
    return false;
  }

  // Clock, counters and the frame loop's state start afresh.
  UpdateTicksPerSecond();
  s_frame_number = 1;
  s_internal_frame_number = 1;
  s_frames_since_flip = 0;
  s_frames_since_cd_data_read = 255;
  s_loading_fast_forward = false;
  s_disc_change_attempts = 0;
  s_last_disc_change_frame = 0;
  s_frame_step_request = false;
  s_system_interrupted = false;
  Internal::ResetPacingForBoot();
  // Built in this order; a failure unwinds by its row of s_boot_unwinding.
  TimingEvents::Initialize();
  if (!ParallelPort::Initialize(error))
  {
    UnwindBoot(BootFailure::ParallelPort);
    return false;
  }

  CPU::Initialize();
  if (!Bus::Initialize())
  {
    UnwindBoot(BootFailure::Bus);
    return false;
  }

  CPU::CodeCache::Initialize();
  if (!CreateGPU(parameters.force_software_renderer ? GPURenderer::Software : g_settings.gpu_renderer, false, error))
  {
    UnwindBoot(BootFailure::GPU);
    return false;
  }

  GTE::UpdateAspectRatio();
  if (g_settings.gpu_pgxp_enable)
    CPU::PGXP::Initialize();

  if (IsStartupCancelled())
  {
    UnwindBoot(BootFailure::Cancelled);
    return false;
  }

  DMA::Initialize();
  CDROM::Initialize();
  Pad::Initialize();
  Timers::Initialize();
  SPU::Initialize();
  MDEC::Initialize();
  SIO::Initialize();
  PCDrv::Initialize();
  PostProcessing::Initialize();

  s_cpu_thread_handle = Threading::ThreadHandle::GetForCallingThread();
  Internal::UpdateThrottlePeriod();
  Internal::ResetThrottler();
  if (Netplay::IsActive())
    Netplay::UpdateThrottlePeriod();
  UpdateMemorySaveStateSettings();

  if (disc)
    CDROM::InsertMedia(std::move(disc), disc_region);
  s_exe_override = std::move(exe_override);

  UpdateControllers();
  UpdateMemoryCardTypes();
  const MultitapMode multitap = g_settings.multitap_mode;
  Pad::GetMultitap(0)->SetEnable(multitap == MultitapMode::Port1Only || multitap == MultitapMode::BothPorts, 0);
  Pad::GetMultitap(1)->SetEnable(multitap == MultitapMode::Port2Only || multitap == MultitapMode::BothPorts, 1);

  InternalReset();
  TextureReplacements::SetGameID(s_running_game_serial);

  s_state = State::Running;
  if (AudioStream* stream = SPU::GetOutputStream())
    stream->SetPaused(false);
  FullscreenUI::OnSystemStarted();
  if (g_settings.inhibit_screensaver)
    PlatformMisc::SuspendScreensaver();
  if (g_settings.debug_enable_gdb_server)
    GDBServer::Initialize(g_settings.debug_gdb_server_port);
  Host::OnSystemStarted();
  Host::OnIdleStateChanged();

  if (!parameters.save_state.empty() && !LoadState(parameters.save_state.c_str(), error, false))
  {
    Error::AddPrefixFmt(error, "Failed to load save state file '{}' for booting:\n",
                        Path::GetFileName(parameters.save_state));
    DestroySystem();
    return false;
  }

  if (parameters.load_image_to_ram || g_settings.cdrom_load_image_to_ram)
    CDROM::PrecacheMedia();

  if (parameters.start_media_capture)
    StartMediaCapture(std::string());

  if (g_settings.start_paused || parameters.override_start_paused.value_or(false))
    PauseSystem(true);

  UpdateSpeedLimiterState();
  ResetPerformanceCounters();
  return true;
}

bool System::SetBootMode(BootMode new_boot_mode, Error* error)
{
  // While booting, the disc's fitness for a fast boot was decided from its region, and the BIOS is not loaded yet.
  if (new_boot_mode == BootMode::FastBoot && s_state != State::Starting &&
      !(CDROM::IsMediaPS1Disc() && s_bios_image_info &&
        s_bios_image_info->fastboot_patch != BIOS::ImageInfo::FastBootPatch::None))
  {
    new_boot_mode = BootMode::FullBoot;
  }

  if (new_boot_mode == s_boot_mode)
    return true;

  if (!LoadBIOS(error))
    return false;

  s_boot_mode = new_boot_mode;
  if (s_boot_mode == BootMode::FastBoot)
  {
    if (s_bios_image_info && s_bios_image_info->fastboot_patch != BIOS::ImageInfo::FastBootPatch::None)
    {
      INFO_LOG("Patching BIOS for fast boot.");
      if (!BIOS::PatchBIOSFastBoot(Bus::g_bios, Bus::BIOS_SIZE, s_bios_image_info->fastboot_patch))
        s_boot_mode = BootMode::FullBoot;
    }
    else
    {
      ERROR_LOG("Cannot fast boot, BIOS is incompatible.");
      s_boot_mode = BootMode::FullBoot;
    }
  }

  return true;
}

bool System::LoadBIOS(Error* error)
{
  std::optional<BIOS::LoadedImage> image = BIOS::GetBIOSImage(s_region, error);
  if (!image.has_value())
    return false;

  s_bios_image_info = image->info;
  s_bios_hash = image->hash;
  if (s_bios_image_info)
    INFO_LOG("Using BIOS: {}", s_bios_image_info->description);
  else
    WARNING_LOG("Using an unknown BIOS: {}", BIOS::ImageInfo::GetHashString(s_bios_hash));

  std::memcpy(Bus::g_bios, image->data.data(), Bus::BIOS_SIZE);
  return true;
}

bool System::CheckForSBIFile(CDImage* image, Error* error)
{
  const std::string candidates[] = {s_running_game_serial, std::string(Path::GetFileTitle(image->GetPath())),
                                    s_running_game_title};
  for (const std::string& candidate : candidates)
  {
    // Titles come from the disc and the database: they must not lead outside the folder.
    const std::string name = Internal::GetSafeFileNameComponent(candidate);
    if (name.empty())
      continue;

    for (const char* extension : {".sbi", ".lsd"})
    {
      const std::string path = Path::Combine(EmuFolders::Subchannels, name + extension);
      if (FileSystem::FileExists(path.c_str()) && image->LoadSubchannelReplacementFile(path))
      {
        INFO_LOG("Loaded subchannel data from {}", Path::GetFileName(path));
        return true;
      }
    }
  }

  WARNING_LOG("SBI file missing but required for {} ({})", s_running_game_serial, s_running_game_title);

  if (Host::GetBoolSettingValue("CDROM", "AllowBootingWithoutSBIFile", false) &&
      Host::ConfirmMessage(
          "Confirm Unsupported Configuration",
          fmt::format(fmt::runtime(Host::TranslateToStringView(
                          "System", "You are attempting to run a libcrypt protected game without an SBI file:\n\n{0}: "
                                    "{1}\n\nThe game will likely not run properly.\n\nPlease check the README for "
                                    "instructions on how to add an SBI file.\n\nDo you wish to continue?")),
                      s_running_game_serial, s_running_game_title)))
  {
    return true;
  }

  Error::SetStringFmt(error,
                      fmt::runtime(Host::TranslateToStringView(
                          "System", "You are attempting to run a libcrypt protected game without an SBI file:\n\n{0}: "
                                    "{1}\n\nYour dump is incomplete, you must add the SBI file to run this game. \n\n"
                                    "The name of the SBI file must match the name of the disc image.")),
                      s_running_game_serial, s_running_game_title);
  return false;
}

void System::InternalReset()
{
  if (IsShutdown())
    return;

  TimingEvents::Reset();
  CPU::Reset();
  CPU::CodeCache::Reset();
  if (g_settings.gpu_pgxp_enable)
    CPU::PGXP::Initialize();

  Bus::Reset();
  DMA::Reset();
  InterruptController::Reset();
  Timers::Reset();
  g_gpu->Reset(true);
  CDROM::Reset();
  Pad::Reset();
  SPU::Reset();
  MDEC::Reset();
  SIO::Reset();
  PCDrv::Reset();
  ParallelPort::Reset();
  Achievements::ResetClient();
  s_frame_number = 1;
  s_internal_frame_number = 0;
}

void System::ResetSystem()
{
  if (!IsValid() || Netplay::IsActive() || !Achievements::ConfirmSystemReset())
    return;

  if (Achievements::ResetHardcoreMode(false))
  {
    s_cheat_list.reset();
    CheatInstructionPatches::ClearAll();
    ApplySettings(false);
  }

  InternalReset();

  // An executable or PSF boot stays one; a disc boot follows the fast-boot setting again.
  const BootMode new_boot_mode = (s_boot_mode == BootMode::BootEXE || s_boot_mode == BootMode::BootPSF)
                                     ? s_boot_mode
                                     : (g_settings.bios_patch_fast_boot ? BootMode::FastBoot : BootMode::FullBoot);
  Error error;
  if (!SetBootMode(new_boot_mode, &error))
    ERROR_LOG("Failed to reload BIOS on boot mode change, the system may be unstable: {}", error.GetDescription());

  ResetPerformanceCounters();
  Internal::ResetThrottler();
  Host::AddIconOSDMessage("system_reset", ICON_POWER_OFF, Host::TranslateToString("OSDMessage", "System reset."), 2.5f);
  InterruptExecution();
}

void System::PauseSystem(bool paused)
{
  const State new_state = paused ? State::Paused : State::Running;
  if (!IsValid() || s_state == new_state || Netplay::IsActive())
    return;

  SetState(new_state);
  if (AudioStream* stream = SPU::GetOutputStream())
    stream->SetPaused(paused);

  if (paused)
  {
    g_gpu->FlushRender();
    FullscreenUI::OnSystemPaused();
    InputManager::PauseVibration();
    Achievements::OnSystemPaused(true);
    if (g_settings.inhibit_screensaver)
      PlatformMisc::ResumeScreensaver();
    GDBServer::OnSystemPaused();
    Host::OnSystemPaused();
    Host::OnIdleStateChanged();
    UpdateDisplayVSync();
    PresentDisplay(false, false);
    g_gpu->RestoreDeviceContext();
  }
  else
  {
    FullscreenUI::OnSystemResumed();
    Achievements::OnSystemPaused(false);
    if (g_settings.inhibit_screensaver)
      PlatformMisc::SuspendScreensaver();
    GDBServer::OnSystemResumed();
    Host::OnSystemResumed();
    Host::OnIdleStateChanged();
    UpdateDisplayVSync();
    ResetPerformanceCounters();
    Internal::ResetThrottler();
  }
}

void System::InvalidateDisplay()
{
  PresentDisplay(false, false);
  if (g_gpu)
    g_gpu->RestoreDeviceContext();
}

void System::ShutdownSystem(bool save_resume_state)
{
  if (!IsValid())
    return;

  if (Netplay::IsActive())
    Netplay::SystemDestroyed();

  if (save_resume_state)
  {
    Error error;
    if (!SaveResumeState(&error))
    {
      Host::ReportErrorAsync(
          Host::TranslateToStringView("System", "Error"),
          fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Failed to save resume state: {}")),
                      error.GetDescription()));
    }
  }

  s_state = State::Stopping;
  if (!s_system_executing)
    DestroySystem();
}

void System::DestroySystem()
{
  if (s_state == State::Shutdown)
    return;

  if (GetMediaCapture())
    StopMediaCapture();

  Internal::ClearUndoLoadState();
  s_cheat_list.reset();
  CheatInstructionPatches::ClearAll();
  Internal::ClearGamePatches();

  GDBServer::Shutdown();
  Host::ClearOSDMessages();
  PostProcessing::Shutdown();
  SaveStateSelectorUI::Clear();
  FullscreenUI::OnSystemDestroyed();
  InputManager::PauseVibration();
  if (g_settings.inhibit_screensaver)
    PlatformMisc::ResumeScreensaver();

  Internal::ClearCPUThreadUsage();
  ClearMemorySaveStates();
  TextureReplacements::Shutdown();

  PCDrv::Shutdown();
  SIO::Shutdown();
  MDEC::Shutdown();
  SPU::Shutdown();
  Timers::Shutdown();
  Pad::Shutdown();
  CDROM::Shutdown();
  DestroyGPU();
  DMA::Shutdown();
  CPU::PGXP::Shutdown();
  CPU::CodeCache::Shutdown();
  Bus::Shutdown();
  CPU::Shutdown();
  ParallelPort::Shutdown();
  TimingEvents::Shutdown();

  ClearRunningGame();

  if (s_keep_gpu_device_on_shutdown && g_gpu_device)
  {
    UpdateDisplayVSync();
  }
  else
  {
    Host::ReleaseGPUDevice();
    Host::ReleaseRenderWindow();
  }

  s_bios_image_info = nullptr;
  s_bios_hash = {};
  s_exe_override.clear();
  s_boot_mode = BootMode::None;
  s_state = State::Shutdown;
  Host::OnSystemDestroyed();
  Host::OnIdleStateChanged();
  SaveSync::SyncAndReport();
}

//////////////////////////////////////////////////////////////////////////
// Frame loop
//////////////////////////////////////////////////////////////////////////

void System::Execute()
{
  while (s_state == State::Running)
    ExecuteUntilInterrupted();

  if (s_state == State::Stopping)
    DestroySystem();
}

void System::ExecuteFrame()
{
  if (s_state == State::Running)
  {
    const u32 frame_number = s_frame_number;
    do
    {
      ExecuteUntilInterrupted();
    } while (s_state == State::Running && s_frame_number == frame_number);
  }

  if (s_state == State::Stopping)
    DestroySystem();
}

void System::ExecuteUntilInterrupted()
{
  s_system_executing = true;
  g_gpu->RestoreDeviceContext();
  TimingEvents::EnsureAlwaysScheduledEvents();
  TimingEvents::UpdateCPUDowncount();

  if (!IsRewinding())
  {
    // Returns only when the frame end (or the runahead step) leaves the CPU's loop.
    CPU::Execute();
  }
  else
  {
    DoRewindPlayback();
    PresentDisplay(false, false);
    g_gpu->RestoreDeviceContext();
    Host::PumpMessagesOnCPUThread();
    InputManager::PollSources();
    Achievements::IdleUpdate();
    if (s_socket_multiplexer)
      s_socket_multiplexer->PollEventsWithTimeout(0);
    Throttle(Internal::GetPacingTime());
  }

  s_system_executing = false;
}

// Leaves the CPU's loop by a jump that skips the frames below it: no object with a destructor may be alive in this
// function when it does, so the work that needs objects happens in the helpers it calls.
void System::FrameDone()
{
  // Without a machine (devices driven on their own, or one being torn down) there is no frame to close.
  if (!IsValid())
  {
    CPU::ExitExecution();
    return;
  }

  s_frame_number++;
  if (s_frames_since_flip < 255)
    s_frames_since_flip++;
  if (s_frames_since_cd_data_read < 255)
    s_frames_since_cd_data_read++;

  UpdateLoadingFastForward();

  MDEC::EndFrame();
  g_gpu->FlushRender();
  SPU::GeneratePendingSamples();

  if (s_cheat_list)
    s_cheat_list->Apply();
  if (Internal::GetGamePatchList() && Bus::HasKernelInitialized())
    Internal::GetGamePatchList()->Apply();

  if (Achievements::IsActive())
    Achievements::FrameUpdate();
  if (s_socket_multiplexer)
    s_socket_multiplexer->PollEventsWithTimeout(0);
  Host::FrameDone();

  // A netplay session paces, saves and presents itself.
  if (Netplay::IsActive())
  {
    Netplay::FrameDone();
    return;
  }

  if (g_settings.cdrom_auto_disc_change && CDROM::IsWaitingForDiscChange())
    CheckForAutomaticDiscChange();

  Internal::SavePendingCheckpoint();

  if (s_frame_step_request)
  {
    s_frame_step_request = false;
    PauseSystem(true);
  }

  if (Internal::IsRecordingRewind())
    DoRewindSave();
  else if (Internal::GetRunaheadFrames() > 0 && DoRunahead())
    return;

  UpdateMediaCaptureAtFrameEnd();

  Internal::PaceFrame();

  if (Internal::GetRunaheadFrames() == 0)
  {
    Host::PumpMessagesOnCPUThread();
    InputManager::PollSources();
  }
  if (IsExecutionInterrupted())
  {
    s_system_interrupted = false;
    CPU::ExitExecution();
    return;
  }

  g_gpu->RestoreDeviceContext();
  UpdatePerformanceCounters();
}

void System::UpdateLoadingFastForward()
{
  static constexpr u8 IDLE_FRAMES = 120;
  static constexpr u8 MIN_FRAMES_WITHOUT_FLIP = 15;

  if (s_loading_fast_forward)
  {
    if (!g_settings.cdrom_fast_forward_loading || s_frames_since_cd_data_read >= IDLE_FRAMES)
    {
      DEV_LOG("Loading fast forward ended by the CD going idle at frame {}.", s_frame_number);
      s_loading_fast_forward = false;
      UpdateSpeedLimiterState();
    }
  }
  else if (g_settings.cdrom_fast_forward_loading && s_frames_since_flip >= MIN_FRAMES_WITHOUT_FLIP &&
           s_frames_since_cd_data_read < s_frames_since_flip && s_frames_since_cd_data_read < IDLE_FRAMES)
  {
    DEV_LOG("Loading fast forward started at frame {}.", s_frame_number);
    s_loading_fast_forward = true;
    UpdateSpeedLimiterState();
  }
}

void System::CheckForAutomaticDiscChange()
{
  CDROM::ClearDiscChangeWait();

  // After half a minute of frames without a change, every disc may be tried again.
  if (s_disc_change_attempts > 0 &&
      (s_frame_number < s_last_disc_change_frame ||
       (s_frame_number - s_last_disc_change_frame) > static_cast<u32>(GetThrottleFrequency() * 30.0f)))
  {
    s_disc_change_attempts = 0;
  }

  CDImage* media = CDROM::GetMedia();
  const bool use_sub_images = (media && media->HasSubImages());
  u32 disc_count;
  const std::vector<std::string>* disc_set = nullptr;
  size_t disc_set_index = 0;
  if (use_sub_images)
  {
    disc_count = media->GetSubImageCount();
  }
  else if (s_running_game_entry)
  {
    disc_set = &s_running_game_entry->disc_set_serials;
    const auto it = std::find(disc_set->begin(), disc_set->end(), s_running_game_serial);
    if (it == disc_set->end())
      return;
    disc_set_index = static_cast<size_t>(it - disc_set->begin());
    disc_count = static_cast<u32>(disc_set->size());
  }
  else
  {
    return;
  }

  if (disc_count < 2)
    return;

  if (s_disc_change_attempts + 1 >= disc_count)
  {
    INFO_LOG("The game is waiting for a disc change, but every other disc has been tried.");
    return;
  }

  INFO_LOG("The game is waiting for a disc change, inserting the next disc.");
  bool changed;
  if (use_sub_images)
  {
    changed = SwitchMediaSubImage((media->GetCurrentSubImage() + 1) % disc_count);
  }
  else
  {
    const std::string& next_serial = (*disc_set)[(disc_set_index + 1) % disc_count];
    std::string next_path;
    {
      const auto lock = GameList::GetLock();
      if (const GameList::Entry* entry = GameList::GetEntryBySerial(next_serial))
        next_path = entry->path;
    }
    changed = !next_path.empty() && InsertMedia(next_path.c_str());
  }

  if (changed)
  {
    s_disc_change_attempts++;
    s_last_disc_change_frame = s_frame_number;
  }
}

void System::UpdateMediaCaptureAtFrameEnd()
{
  MediaCapture* cap = GetMediaCapture();
  if (!cap || !cap->IsCapturingVideo())
    return;

  if (cap->GetVideoFPS() == GetThrottleFrequency())
  {
    if (!g_gpu->SendDisplayToMediaCapture(cap))
      StopMediaCapture();
    return;
  }

  // A new frame rate needs a new file.
  std::string next_path = cap->GetNextCapturePath();
  INFO_LOG("Video frame rate changed, switching to new capture file {}", Path::GetFileName(next_path));
  const bool capture_audio = cap->IsCapturingAudio();
  StopMediaCapture();
  if (!StartMediaCapture(std::move(next_path), true, capture_audio) ||
      !g_gpu->SendDisplayToMediaCapture(GetMediaCapture()))
  {
    StopMediaCapture();
  }
}

void System::IncrementInternalFrameNumber()
{
  s_internal_frame_number++;
  s_frames_since_flip = 0;
  if (s_loading_fast_forward)
  {
    DEV_LOG("Loading fast forward ended by a new frame at frame {}.", s_frame_number);
    s_loading_fast_forward = false;
    UpdateSpeedLimiterState();
  }
}

bool System::Internal::IsLoadingFastForward()
{
  return s_loading_fast_forward;
}

const Threading::ThreadHandle& System::Internal::GetCPUThreadHandle()
{
  return s_cpu_thread_handle;
}

void System::OnCDROMDataSectorRead()
{
  s_frames_since_cd_data_read = 0;
}

u32 System::GetFrameNumber()
{
  return s_frame_number;
}

u32 System::GetInternalFrameNumber()
{
  return s_internal_frame_number;
}

void System::DoFrameStep()
{
  if (!IsValid())
    return;

  if (Achievements::IsHardcoreModeActive())
  {
    Achievements::ConfirmHardcoreModeDisableAsync(Host::TranslateToCString("Achievements", "Frame stepping"),
                                                  [](bool approved)
                                                  {
                                                    if (approved)
                                                      DoFrameStep();
                                                  });
    return;
  }

  // The frame end pauses again.
  s_frame_step_request = true;
  PauseSystem(false);
}

void System::SingleStepCPU()
{
  CPU::SetSingleStepFlag();
  if (IsPaused())
    PauseSystem(false);
}

SocketMultiplexer* System::GetSocketMultiplexer()
{
  if (s_socket_multiplexer)
    return s_socket_multiplexer.get();

  Error error;
  s_socket_multiplexer = SocketMultiplexer::Create(&error);
  if (s_socket_multiplexer)
    INFO_LOG("Created socket multiplexer.");
  else
    ERROR_LOG("Failed to create socket multiplexer: {}", error.GetDescription());

  return s_socket_multiplexer.get();
}

SocketMultiplexer* System::Internal::GetExistingSocketMultiplexer()
{
  return s_socket_multiplexer.get();
}

void System::ReleaseSocketMultiplexer()
{
  if (!s_socket_multiplexer || s_socket_multiplexer->HasAnyOpenSockets())
    return;

  INFO_LOG("Destroying socket multiplexer.");
  s_socket_multiplexer.reset();
}

void System::UpdateRichPresence(bool update_session_time) {}

//////////////////////////////////////////////////////////////////////////
// Save states
//////////////////////////////////////////////////////////////////////////

namespace System
{
// One device's section: its marker, then its own transfers. Named like its caller, whose name the log carries.
static bool DoStateSections(StateWrapper& sw, GPUTexture** host_texture, bool update_display, bool is_memory_state);

template<typename DeviceDoState>
static bool DoState(StateWrapper& sw, const char* marker, const char* device_name, const DeviceDoState& device_do_state)
{
  if (sw.DoMarker(marker) && device_do_state())
    return true;

  ERROR_LOG("Failed to load {} state.", device_name);
  return false;
}
} // namespace System

bool System::DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display, bool is_memory_state)
{
  // The GPU's VRAM may move on its own thread while the sections after it are done here.
  // RAM's bytes are moved once every section is placed, which lets them go at the same time as VRAM.
  GPU* const gpu = g_gpu;
  if (gpu)
    gpu->BeginStateTransfer();
  Bus::DeferRAMState();
  const bool result = DoStateSections(sw, host_texture, update_display, is_memory_state);
  if (gpu)
    Bus::FinishRAMState([gpu](std::function<void()> func) { return gpu->RunBesideStateTransfer(std::move(func)); });
  else
    Bus::FinishRAMState();
  if (gpu)
    gpu->FinishStateTransfer(result);
  Bus::InvalidateChangedRAMPages();
  return result;
}

bool System::DoStateSections(StateWrapper& sw, GPUTexture** host_texture, bool update_display, bool is_memory_state)
{
  if (!sw.DoMarker("System"))
    return false;

  // The region only changes once the whole state has loaded: a failed load resets the machine as it was.
  ConsoleRegion region = s_region;
  sw.Do(&region);
  sw.Do(&s_frame_number);
  sw.Do(&s_internal_frame_number);

  // A damaged region would index every region table out of range.
  if (region != ConsoleRegion::NTSC_J && region != ConsoleRegion::NTSC_U && region != ConsoleRegion::PAL)
    return false;

  if (!is_memory_state)
  {
    BIOS::ImageInfo::Hash bios_hash = s_bios_hash;
    sw.DoBytesEx(bios_hash.data(), bios_hash.size(), 58, s_bios_hash.data());
    if (bios_hash != s_bios_hash)
    {
      WARNING_LOG("BIOS hash mismatch: System: {} | State: {}", BIOS::ImageInfo::GetHashString(s_bios_hash),
                  BIOS::ImageInfo::GetHashString(bios_hash));
      Host::AddIconOSDMessage(
          "StateBIOSMismatch", ICON_EXCLAMATION_TRIANGLE,
          Host::TranslateToString(
              "System", "This save state was created with a different BIOS. This may cause stability issues."),
          10.0f);
    }
  }

  if (!DoState(sw, "CPU", "CPU", [&] { return CPU::DoState(sw); }))
    return false;

  // Compiled code stays: the bus drops only the blocks of RAM pages whose bytes the load changes.
  if (sw.IsReading() && !is_memory_state && g_settings.gpu_pgxp_enable)
    CPU::PGXP::Reset();

  if (!DoState(sw, "Bus", "Bus", [&] { return Bus::DoState(sw); }) ||
      !DoState(sw, "DMA", "DMA", [&] { return DMA::DoState(sw); }) ||
      !DoState(sw, "InterruptController", "InterruptController", [&] { return InterruptController::DoState(sw); }))
  {
    return false;
  }

  g_gpu->RestoreDeviceContext();
  if (!DoState(sw, "GPU", "GPU", [&] { return g_gpu->DoState(sw, host_texture, update_display); }) ||
      !DoState(sw, "CDROM", "CDROM", [&] { return CDROM::DoState(sw); }) ||
      !DoState(sw, "Pad", "Pad", [&] { return Pad::DoState(sw, is_memory_state); }) ||
      !DoState(sw, "Timers", "Timers", [&] { return Timers::DoState(sw); }) ||
      !DoState(sw, "SPU", "SPU", [&] { return SPU::DoState(sw); }) ||
      !DoState(sw, "MDEC", "MDEC", [&] { return MDEC::DoState(sw); }) ||
      !DoState(sw, "SIO", "SIO", [&] { return SIO::DoState(sw); }) ||
      (sw.GetVersion() >= 93 &&
       !DoState(sw, "ParallelPort", "parallel port", [&] { return ParallelPort::DoState(sw); })) ||
      !DoState(sw, "Events", "Events", [&] { return TimingEvents::DoState(sw); }))
  {
    return false;
  }

  // The state's overclock is only compared, never applied: the settings decide the clock.
  if (!sw.DoMarker("Overclock"))
    return false;

  bool cpu_overclock_active = g_settings.cpu_overclock_active;
  u32 cpu_overclock_numerator = g_settings.cpu_overclock_numerator;
  u32 cpu_overclock_denominator = g_settings.cpu_overclock_denominator;
  sw.Do(&cpu_overclock_active);
  sw.Do(&cpu_overclock_numerator);
  sw.Do(&cpu_overclock_denominator);
  if (sw.IsReading() && (cpu_overclock_active != g_settings.cpu_overclock_active ||
                         (cpu_overclock_active && (g_settings.cpu_overclock_numerator != cpu_overclock_numerator ||
                                                   g_settings.cpu_overclock_denominator != cpu_overclock_denominator))))
  {
    const u32 current_percent = g_settings.cpu_overclock_enable ? g_settings.GetCPUOverclockPercent() : 100u;
    const u32 state_percent =
        cpu_overclock_active
            ? Settings::CPUOverclockFractionToPercent(cpu_overclock_numerator, std::max(cpu_overclock_denominator, 1u))
            : 100u;
    Host::AddIconOSDMessage(
        "state_overclock_difference", ICON_EXCLAMATION_TRIANGLE,
        fmt::format(fmt::runtime(Host::TranslateToStringView(
                        "System", "WARNING: CPU overclock ({}%) was different in save state ({}%).")),
                    current_percent, state_percent),
        10.0f);
    UpdateOverclock();
  }

  if (!is_memory_state)
  {
    if (sw.GetVersion() < 56)
    {
      Achievements::ResetClient();
    }
    else
    {
      if (!sw.DoMarker("Cheevos"))
        return false;
      if (!Achievements::DoState(sw))
        return false;
    }
  }

  if (sw.HasError())
    return false;

  s_region = region;
  return true;
}

size_t System::GetMaxSaveStateSize()
{
  static constexpr size_t MAX_2MB_SAVE_STATE_SIZE = 5 * 1024 * 1024;
  static constexpr size_t MAX_8MB_SAVE_STATE_SIZE = 11 * 1024 * 1024;

  const bool is_8mb_ram = IsValid() ? (Bus::g_ram_size > Bus::RAM_2MB_SIZE) : g_settings.enable_8mb_ram;
  return ParallelPort::GetMaxStateSize() + (is_8mb_ram ? MAX_8MB_SAVE_STATE_SIZE : MAX_2MB_SAVE_STATE_SIZE);
}

bool System::SaveStateToBuffer(SaveStateBuffer* buffer, Error* error)
{
  if (IsShutdown())
  {
    Error::SetStringView(error, "System is invalid.");
    return false;
  }

  buffer->title = s_running_game_title;
  buffer->serial = s_running_game_serial;
  buffer->version = SAVE_STATE_VERSION;
  buffer->media_path.clear();
  buffer->media_subimage_index = 0;
  if (CDROM::HasMedia())
  {
    buffer->media_path = CDROM::GetMediaFileName();
    buffer->media_subimage_index = GetMediaSubImageIndex();
  }

  SaveStateScreenshot(buffer);

  // The block keeps its size between saves; the largest state may have grown since (8 MiB of RAM).
  const size_t max_size = GetMaxSaveStateSize();
  if (buffer->state_data.size() < max_size)
    buffer->state_data.resize(max_size);

  g_gpu->RestoreDeviceContext();
  StateWrapper sw(std::span<u8>(buffer->state_data), StateWrapper::Mode::Write, SAVE_STATE_VERSION);
  if (!DoState(sw, nullptr, false, false))
  {
    Error::SetStringView(error, "DoState() failed");
    return false;
  }

  buffer->state_size = sw.GetPosition();
  return true;
}

void System::SaveStateScreenshot(SaveStateBuffer* buffer)
{
  GSVector4i display_rect, draw_rect;
  g_gpu->CalculateDrawRect(256, 256, false, true, &display_rect, &draw_rect);
  draw_rect = draw_rect - display_rect.xyxy();
  display_rect = display_rect - display_rect.xyxy();

  const u32 width = static_cast<u32>(std::max(display_rect.width(), 0));
  const u32 height = static_cast<u32>(std::max(display_rect.height(), 0));
  VERBOSE_LOG("Saving {}x{} screenshot for state", width, height);

  buffer->screenshot = RGBA8Image();
  std::vector<u32> pixels;
  u32 stride = 0;
  GPUTexture::Format format = GPUTexture::Format::Unknown;
  if (!g_gpu->RenderScreenshotToBuffer(width, height, display_rect, draw_rect, false, &pixels, &stride, &format) ||
      !GPUTexture::ConvertTextureDataToRGBA8(width, height, pixels, stride, format))
  {
    WARNING_LOG("Failed to save {}x{} screenshot for save state due to render/conversion failure", width, height);
    return;
  }

  if (stride != width * sizeof(u32))
  {
    WARNING_LOG("Failed to save {}x{} screenshot for save state due to incorrect stride({})", width, height, stride);
    return;
  }

  if (g_gpu_device && g_gpu_device->UsesLowerLeftOrigin())
    GPUTexture::FlipTextureDataRGBA8(width, height, reinterpret_cast<u8*>(pixels.data()), stride);

  buffer->screenshot.SetPixels(width, height, std::move(pixels));
}

bool System::LoadStateFromBuffer(const SaveStateBuffer& buffer, Error* error)
{
  Assert(IsValid());

  // The state names its disc; the one in the drive is kept when it is the same file.
  const DiscRegion old_disc_region = CDROM::GetDiscRegion();
  std::unique_ptr<CDImage> old_media = CDROM::RemoveMedia(false);
  std::unique_ptr<CDImage> media;
  u32 media_subimage_index = buffer.media_subimage_index;
  if (old_media && old_media->GetPath() == buffer.media_path)
  {
    INFO_LOG("Re-using same media '{}'", buffer.media_path);
    media = std::move(old_media);
  }
  else if (!buffer.media_path.empty())
  {
    Error open_error;
    media = CDImage::Open(buffer.media_path.c_str(), g_settings.cdrom_load_image_patches, &open_error);
    if (!media)
    {
      if (!old_media)
      {
        if (error)
          *error = std::move(open_error);
        Error::AddPrefixFmt(
            error,
            fmt::runtime(Host::TranslateToStringView("System", "Failed to open CD image '{}' used by save state:\n")),
            Path::GetFileName(buffer.media_path));
        return false;
      }

      Host::AddOSDMessage(
          fmt::format(fmt::runtime(Host::TranslateToStringView(
                          "OSDMessage", "Failed to open CD image from save state '{}': {}.\nUsing existing image '{}', "
                                        "this may result in instability.")),
                      buffer.media_path, open_error.GetDescription(), old_media->GetPath()),
          20.0f);
      media = std::move(old_media);
      media_subimage_index = media->GetCurrentSubImage();
    }
  }

  if (media && buffer.version >= 51)
  {
    const u32 subimage_count = media->HasSubImages() ? media->GetSubImageCount() : 1;
    if (media_subimage_index >= subimage_count ||
        (media->HasSubImages() && media->GetCurrentSubImage() != media_subimage_index &&
         !media->SwitchSubImage(media_subimage_index, error)))
    {
      Error::AddPrefixFmt(error,
                          fmt::runtime(Host::TranslateToStringView(
                              "System", "Failed to switch to subimage {} in CD image '{}' used by save state:\n")),
                          media_subimage_index + 1, Path::GetFileName(buffer.media_path));

      // Nothing was loaded: the drive gets back what it held.
      std::unique_ptr<CDImage> previous = old_media ? std::move(old_media) : std::move(media);
      if (previous)
        CDROM::InsertMedia(std::move(previous), old_disc_region);
      return false;
    }

    INFO_LOG("Switched to subimage {} in '{}'", media_subimage_index, buffer.media_path);
  }

  old_media.reset();
  if (media)
  {
    const std::string media_path = media->GetPath();
    UpdateRunningGame(media_path, media.get(), false);
    CDROM::Reset();
    const std::optional<DiscRegion> custom_region = GameList::GetCustomRegionForPath(media_path);
    const DiscRegion region = custom_region.has_value() ? custom_region.value() : GetRegionForImage(media.get());
    CDROM::InsertMedia(std::move(media), region);
    if (g_settings.cdrom_load_image_to_ram)
      CDROM::PrecacheMedia();
  }
  else
  {
    CDROM::Reset();
  }

  if (g_settings.HasAnyPerGameMemoryCards())
    UpdatePerGameMemoryCards();
  ClearMemorySaveStates();
  Achievements::DisableHardcoreMode();

  StateWrapper sw(std::span<const u8>(buffer.state_data.data(), std::min(buffer.state_size, buffer.state_data.size())),
                  StateWrapper::Mode::Read, buffer.version);
  if (!DoState(sw, nullptr, true, false))
  {
    // Devices may hold half a state.
    Error::SetStringView(error, "Save state stream is corrupted.");
    InternalReset();
    return false;
  }

  if (s_state == State::Starting)
    s_state = State::Running;
  InterruptExecution();
  ResetPerformanceCounters();
  Internal::ResetThrottler();
  return true;
}

bool System::SaveStateToMemory(std::span<u8> data, Error* error, size_t* data_size)
{
  if (IsShutdown())
  {
    Error::SetStringView(error, "System is invalid.");
    return false;
  }

  if (data.size() < MEMORY_STATE_HEADER_SIZE)
  {
    Error::SetStringView(error, "Save state buffer is too small.");
    return false;
  }

  const u32 header[3] = {SAVE_STATE_MAGIC, SAVE_STATE_VERSION, GetMediaSubImageIndex()};
  std::memcpy(data.data(), header, sizeof(header));

  g_gpu->FlushRender();
  StateWrapper sw(data.subspan(MEMORY_STATE_HEADER_SIZE), StateWrapper::Mode::Write, SAVE_STATE_VERSION);
  if (!DoState(sw, nullptr, false, false))
  {
    Error::SetStringView(error, "Save state buffer is too small.");
    return false;
  }

  if (data_size)
    *data_size = sw.GetPosition() + MEMORY_STATE_HEADER_SIZE;
  return true;
}

bool System::LoadStateFromMemory(std::span<const u8> data, Error* error)
{
  Assert(IsValid());

  if (data.size() < MEMORY_STATE_HEADER_SIZE)
  {
    Error::SetStringView(error, "Save state is truncated.");
    return false;
  }

  u32 header[3];
  std::memcpy(header, data.data(), sizeof(header));
  const u32 version = header[1];
  const u32 media_subimage_index = header[2];
  if (header[0] != SAVE_STATE_MAGIC || version < SAVE_STATE_MIN_VERSION || version > SAVE_STATE_VERSION)
  {
    Error::SetStringFmt(error, "Save state version {} is not supported.", version);
    return false;
  }

  const CDImage* media = CDROM::GetMedia();
  if (media && media->HasSubImages() && media->GetCurrentSubImage() != media_subimage_index &&
      !SwitchMediaSubImage(media_subimage_index))
  {
    Error::SetStringFmt(error, "Failed to switch to disc {} used by the save state.", media_subimage_index + 1);
    return false;
  }

  ClearMemorySaveStates();
  Achievements::DisableHardcoreMode();

  StateWrapper sw(data.subspan(MEMORY_STATE_HEADER_SIZE), StateWrapper::Mode::Read, version);
  if (!DoState(sw, nullptr, true, false))
  {
    // Devices may hold half a state.
    Error::SetStringView(error, "Save state stream is corrupted.");
    InternalReset();
    return false;
  }

  InterruptExecution();
  return true;
}

//////////////////////////////////////////////////////////////////////////
// Game identification
//////////////////////////////////////////////////////////////////////////

namespace System
{
static bool EndsWithAnyNoCase(std::string_view path, std::initializer_list<std::string_view> extensions);
static std::string GetExecutableNameForImage(IsoReader& iso, bool strip_subdirectories);
static bool ReadExecutableFromImage(IsoReader& iso, std::string* out_executable_name,
                                    std::vector<u8>* out_executable_data);
} // namespace System

bool System::EndsWithAnyNoCase(std::string_view path, std::initializer_list<std::string_view> extensions)
{
  return std::any_of(extensions.begin(), extensions.end(),
                     [path](std::string_view extension)
                     {
                       return path.length() >= extension.length() &&
                              StringUtil::EqualNoCase(path.substr(path.length() - extension.length()), extension);
                     });
}

bool System::IsExeFileName(std::string_view path)
{
  return EndsWithAnyNoCase(path, {".exe", ".psexe", ".ps-exe"});
}

bool System::IsPsfFileName(std::string_view path)
{
  return EndsWithAnyNoCase(path, {".psf", ".minipsf"});
}

bool System::IsLoadableFilename(std::string_view path)
{
  return EndsWithAnyNoCase(path, {".bin", ".cue", ".img", ".iso", ".chd", ".ecm", ".mds", ".ccd", ".exe", ".psexe",
                                  ".ps-exe", ".psf", ".minipsf", ".m3u", ".pbp"});
}

bool System::IsSaveStateFilename(std::string_view path)
{
  return EndsWithAnyNoCase(path, {".sav"});
}

ConsoleRegion System::GetConsoleRegionForDiscRegion(DiscRegion region)
{
  switch (region)
  {
  case DiscRegion::NTSC_J:
    return ConsoleRegion::NTSC_J;
  case DiscRegion::PAL:
    return ConsoleRegion::PAL;
  default:
    return ConsoleRegion::NTSC_U;
  }
}

DiscRegion System::GetRegionForSerial(const std::string_view serial)
{
  static constexpr std::pair<std::string_view, DiscRegion> prefixes[] = {
      {"sces", DiscRegion::PAL},    {"sced", DiscRegion::PAL},    {"sles", DiscRegion::PAL},
      {"sled", DiscRegion::PAL},    {"scps", DiscRegion::NTSC_J}, {"slps", DiscRegion::NTSC_J},
      {"slpm", DiscRegion::NTSC_J}, {"sczs", DiscRegion::NTSC_J}, {"papx", DiscRegion::NTSC_J},
      {"scus", DiscRegion::NTSC_U}, {"slus", DiscRegion::NTSC_U},
  };

  for (const auto& [prefix, region] : prefixes)
  {
    if (serial.length() >= prefix.length() && StringUtil::EqualNoCase(serial.substr(0, prefix.length()), prefix))
      return region;
  }

  return DiscRegion::Other;
}

DiscRegion System::Internal::GetRegionFromLicenceText(std::span<const u8> sector)
{
  static constexpr std::string_view licence = "          Licensed  by          Sony Computer Entertainment ";
  static_assert(licence.length() == 60);

  const std::string_view text(reinterpret_cast<const char*>(sector.data()), sector.size());
  if (!text.starts_with(licence))
    return DiscRegion::Other;

  const std::string_view area = text.substr(licence.length());
  if (area.starts_with("Amer  ica "))
    return DiscRegion::NTSC_U;
  if (area.starts_with("Inc."))
    return DiscRegion::NTSC_J;
  if (area.starts_with("Euro pe"))
    return DiscRegion::PAL;
  return DiscRegion::Other;
}

DiscRegion System::GetRegionFromSystemArea(CDImage* cdi)
{
  std::array<u8, CDImage::DATA_SECTOR_SIZE> sector;
  if (!cdi->Seek(1, 4) || cdi->Read(CDImage::ReadMode::DataOnly, 1, sector.data()) != 1)
    return DiscRegion::Other;

  return Internal::GetRegionFromLicenceText(sector);
}

DiscRegion System::GetRegionForImage(CDImage* cdi)
{
  const DiscRegion system_area_region = GetRegionFromSystemArea(cdi);
  if (system_area_region != DiscRegion::Other)
    return system_area_region;

  IsoReader iso;
  if (!iso.Open(cdi, 1, nullptr))
    return DiscRegion::NonPS1;

  const std::string executable_name = GetExecutableNameForImage(iso, false);
  if (executable_name.empty() || !iso.FileExists(executable_name, nullptr))
    return DiscRegion::NonPS1;

  const std::string::size_type pos = executable_name.rfind('\\');
  return GetRegionForSerial((pos != std::string::npos) ? std::string_view(executable_name).substr(pos + 1)
                                                       : std::string_view(executable_name));
}

DiscRegion System::GetRegionForExe(const char* path)
{
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path, "rb");
  if (!fp)
    return DiscRegion::Other;

  BIOS::PSEXEHeader header;
  if (std::fread(&header, sizeof(header), 1, fp.get()) != 1)
    return DiscRegion::Other;

  return BIOS::GetPSExeDiscRegion(header);
}

DiscRegion System::GetRegionForPsf(const char* path)
{
  PSFLoader::File psf;
  if (!psf.Load(path, nullptr))
    return DiscRegion::Other;

  return psf.GetRegion();
}

std::string System::GetGameHashId(u64 hash)
{
  return fmt::format("HASH-{:X}", hash);
}

std::string System::Internal::GetExecutableNameForImage(const std::vector<u8>* system_cnf, bool strip_subdirectories)
{
  static constexpr std::string_view default_name = "PSX.EXE";
  if (!system_cnf)
    return std::string(default_name);

  // Blanks are dropped everywhere; a line end records the pair only once a key has been seen.
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string key, value;
  bool in_value = false;
  for (const u8 ch : *system_cnf)
  {
    if (ch == '\r' || ch == '\n')
    {
      if (!key.empty())
      {
        pairs.emplace_back(std::move(key), std::move(value));
        key.clear();
        value.clear();
        in_value = false;
      }
    }
    else if (ch == '\t' || ch == '\v' || ch == '\f' || ch == ' ')
    {
      continue;
    }
    else if (ch == '=' && !in_value)
    {
      in_value = true;
    }
    else
    {
      (in_value ? value : key).push_back(static_cast<char>(ch));
    }
  }
  if (!key.empty())
    pairs.emplace_back(std::move(key), std::move(value));

  const auto boot = std::find_if(pairs.begin(), pairs.end(),
                                 [](const auto& pair) { return StringUtil::EqualNoCase(pair.first, "boot"); });
  if (boot == pairs.end())
    return std::string(default_name);

  std::string name = std::move(boot->second);
  if (strip_subdirectories)
  {
    std::string::size_type pos = name.rfind('\\');
    if (pos == std::string::npos)
      pos = name.rfind(':');
    if (pos != std::string::npos)
      name.erase(0, pos + 1);
  }
  else
  {
    static constexpr std::string_view prefix = "cdrom:";
    if (name.starts_with(prefix))
      name.erase(0, prefix.length());
    else
      WARNING_LOG("Unknown prefix in executable path: '{}'", name);

    name.erase(0, std::min(name.find_first_not_of("/\\"), name.length()));
  }

  if (const std::string::size_type pos = name.rfind(';'); pos != std::string::npos)
    name.erase(pos);

  return name;
}

std::string System::GetExecutableNameForImage(IsoReader& iso, bool strip_subdirectories)
{
  std::vector<u8> system_cnf;
  const bool has_system_cnf = iso.ReadFile("SYSTEM.CNF", &system_cnf, nullptr);
  return Internal::GetExecutableNameForImage(has_system_cnf ? &system_cnf : nullptr, strip_subdirectories);
}

std::string System::GetExecutableNameForImage(CDImage* cdi, bool strip_subdirectories)
{
  IsoReader iso;
  if (!iso.Open(cdi, 1, nullptr))
    return {};

  return GetExecutableNameForImage(iso, strip_subdirectories);
}

bool System::ReadExecutableFromImage(IsoReader& iso, std::string* out_executable_name,
                                     std::vector<u8>* out_executable_data)
{
  std::string executable_name = GetExecutableNameForImage(iso, false);
  DEV_LOG("Executable path: '{}'", executable_name);
  if (out_executable_data && !executable_name.empty() && !iso.ReadFile(executable_name, out_executable_data, nullptr))
  {
    ERROR_LOG("Failed to read executable '{}' from disc", executable_name);
    return false;
  }

  if (out_executable_name)
    *out_executable_name = std::move(executable_name);
  return true;
}

bool System::ReadExecutableFromImage(CDImage* cdi, std::string* out_executable_name,
                                     std::vector<u8>* out_executable_data)
{
  IsoReader iso;
  if (!iso.Open(cdi, 1, nullptr))
    return false;

  return ReadExecutableFromImage(iso, out_executable_name, out_executable_data);
}

u64 System::Internal::ComputeGameHash(std::string_view executable_name, std::span<const u8> executable,
                                      std::span<const u8> primary_volume_descriptor, u32 track_1_length)
{
  XXH64_state_t* state = XXH64_createState();
  XXH64_reset(state, GAME_HASH_SEED);
  XXH64_update(state, executable_name.data(), executable_name.size());
  XXH64_update(state, executable.data(), executable.size());
  XXH64_update(state, primary_volume_descriptor.data(), primary_volume_descriptor.size());
  const u8 track_length_le[4] = {static_cast<u8>(track_1_length), static_cast<u8>(track_1_length >> 8),
                                 static_cast<u8>(track_1_length >> 16), static_cast<u8>(track_1_length >> 24)};
  XXH64_update(state, track_length_le, sizeof(track_length_le));
  const u64 hash = XXH64_digest(state);
  XXH64_freeState(state);
  return hash;
}

std::string System::Internal::GetSerialForExecutableName(std::string_view executable_name)
{
  if (executable_name == "PSX.EXE")
    return {};

  if (const std::string_view::size_type pos = executable_name.rfind('\\'); pos != std::string_view::npos)
    executable_name = executable_name.substr(pos + 1);

  std::string serial;
  serial.reserve(executable_name.length());
  for (const char ch : executable_name)
  {
    if (ch == '.')
      continue;
    serial.push_back((ch == '_') ? '-' : ((ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch));
  }
  return serial;
}

bool System::GetGameDetailsFromImage(CDImage* cdi, std::string* out_id, u64* out_hash)
{
  IsoReader iso;
  std::string executable_name;
  std::vector<u8> executable_data;
  if (!iso.Open(cdi, 1, nullptr) || !ReadExecutableFromImage(iso, &executable_name, &executable_data))
  {
    if (out_id)
      out_id->clear();
    if (out_hash)
      *out_hash = 0;
    return false;
  }

  const u64 hash =
      Internal::ComputeGameHash(executable_name, executable_data, iso.GetPVDData(), cdi->GetTrackLength(1));
  DEV_LOG("Hash for '{}' - {:016X}", executable_name, hash);

  if (out_id)
  {
    *out_id = Internal::GetSerialForExecutableName(executable_name);
    if (out_id->empty())
      *out_id = GetGameHashId(hash);
  }
  if (out_hash)
    *out_hash = hash;
  return true;
}

u64 System::GetGameHashFromFile(const char* path)
{
  const std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(path);
  if (!data.has_value())
    return 0;

  // The shape of a disc's hash, with an all-zero volume descriptor and a first track of no length.
  static constexpr std::array<u8, IsoReader::SECTOR_SIZE> no_volume_descriptor = {};
  return Internal::ComputeGameHash(FileSystem::GetDisplayNameFromPath(path), data.value(), no_volume_descriptor, 0);
}

std::string System::Internal::GetSafeFileNameComponent(std::string_view name)
{
  std::string ret = Path::SanitizeFileName(name, true);
  std::replace(ret.begin(), ret.end(), '\\', '_');
  if (ret == "." || ret == "..")
    ret.clear();
  return ret;
}

//////////////////////////////////////////////////////////////////////////
// Running game
//////////////////////////////////////////////////////////////////////////

const std::string& System::GetDiscPath()
{
  return s_running_game_path;
}

const std::string& System::GetGameSerial()
{
  return s_running_game_serial;
}

const std::string& System::GetGameTitle()
{
  return s_running_game_title;
}

const GameDatabase::Entry* System::GetGameDatabaseEntry()
{
  return s_running_game_entry;
}

u64 System::GetGameHash()
{
  return s_running_game_hash;
}

bool System::IsRunningUnknownGame()
{
  return !s_running_game_entry;
}

u64 System::GetSessionPlayedTime()
{
  const Common::Timer::Value elapsed = Common::Timer::GetCurrentValue() - s_session_start_time;
  return static_cast<u64>(std::round(Common::Timer::ConvertValueToSeconds(elapsed)));
}

void System::UpdateRunningGame(std::string_view path, CDImage* image, bool booting)
{
  if (!booting && s_running_game_path == path)
    return;

  const std::string previous_serial = std::move(s_running_game_serial);
  s_running_game_path.clear();
  s_running_game_serial.clear();
  s_running_game_title.clear();
  s_running_game_entry = nullptr;
  s_running_game_hash = 0;
  s_running_game_custom_title = false;

  if (!path.empty())
  {
    s_running_game_path = path;
    if (std::optional<std::string> custom_title = GameList::GetCustomTitleForPath(path); custom_title.has_value())
    {
      s_running_game_title = std::move(custom_title.value());
      s_running_game_custom_title = !s_running_game_title.empty();
    }

    if (IsExeFileName(path))
    {
      if (!s_running_game_custom_title)
        s_running_game_title = Path::GetFileTitle(FileSystem::GetDisplayNameFromPath(path));
      s_running_game_hash = GetGameHashFromFile(s_running_game_path.c_str());
      if (s_running_game_hash != 0)
        s_running_game_serial = GetGameHashId(s_running_game_hash);
    }
    else if (IsPsfFileName(path))
    {
      if (!s_running_game_custom_title)
        s_running_game_title = Path::GetFileTitle(FileSystem::GetDisplayNameFromPath(path));
    }
    else if (image && image->GetTrack(1).mode != CDImage::TrackMode::Audio)
    {
      std::string id;
      GetGameDetailsFromImage(image, &id, &s_running_game_hash);
      s_running_game_entry = GameDatabase::GetEntryForGameDetails(id, s_running_game_hash);
      if (s_running_game_entry)
      {
        s_running_game_serial = s_running_game_entry->serial;
        if (s_running_game_title.empty())
          s_running_game_title = s_running_game_entry->title;
      }
      else
      {
        s_running_game_serial = std::move(id);
        if (s_running_game_title.empty())
          s_running_game_title = Path::GetFileTitle(FileSystem::GetDisplayNameFromPath(path));
      }

      if (image->HasSubImages())
      {
        std::string image_title = image->GetMetadata("title");
        if (!image_title.empty())
        {
          s_running_game_title = std::move(image_title);
          s_running_game_custom_title = false;
        }
      }
    }
  }

  if (booting)
    Achievements::ResetHardcoreMode(true);
  else
    TextureReplacements::SetGameID(s_running_game_serial);

  Achievements::GameChanged(s_running_game_path, image);

  if (s_running_game_serial != previous_serial)
    Internal::ResetAutomaticRunaheadSpeedCheck();

  UpdateGameSettingsLayer();
  ApplySettings(true);

  s_cheat_list.reset();
  CheatInstructionPatches::ClearAll();
  if (g_settings.enable_cheats)
    LoadCheatList();
  UpdateGamePatches();

  if (s_running_game_serial != previous_serial)
  {
    const Common::Timer::Value now = Common::Timer::GetCurrentValue();
    if (!previous_serial.empty() && GameList::IsGameListLoaded())
      GameList::AddPlayedTimeForSerial(previous_serial, std::time(nullptr), GetSessionPlayedTime());
    s_session_start_time = now;
  }

  if (SaveStateSelectorUI::IsOpen())
    SaveStateSelectorUI::RefreshList(s_running_game_serial);
  else
    SaveStateSelectorUI::ClearList();

  Host::OnGameChanged(s_running_game_path, s_running_game_serial, s_running_game_title);
}

void System::ClearRunningGame()
{
  const Common::Timer::Value now = Common::Timer::GetCurrentValue();
  if (!s_running_game_serial.empty() && GameList::IsGameListLoaded())
    GameList::AddPlayedTimeForSerial(s_running_game_serial, std::time(nullptr), GetSessionPlayedTime());
  s_session_start_time = now;

  s_running_game_serial.clear();
  s_running_game_path.clear();
  s_running_game_title.clear();
  s_running_game_entry = nullptr;
  s_running_game_hash = 0;
  s_running_game_custom_title = false;

  Host::OnGameChanged(s_running_game_path, s_running_game_serial, s_running_game_title);
  Achievements::GameChanged(s_running_game_path, nullptr);
}

//////////////////////////////////////////////////////////////////////////
// Neighbouring system services
//////////////////////////////////////////////////////////////////////////
CheatList* System::GetCheatList()
{
  return s_cheat_list.get();
}

bool System::HasCheatList()
{
  return static_cast<bool>(s_cheat_list);
}

std::string System::GetCheatFileName()
{
  const std::string& title = GetGameTitle();
  if (title.empty())
    return {};
  return Path::Combine(EmuFolders::Cheats, fmt::format("{}.cht", title));
}

bool System::LoadCheatList()
{
  if (IsShutdown() || !g_settings.enable_cheats)
    return false;

  const std::string filename = GetCheatFileName();
  if (filename.empty() || !FileSystem::FileExists(filename.c_str()))
    return false;

  std::unique_ptr<CheatList> list = std::make_unique<CheatList>();
  if (!list->LoadFromFile(filename.c_str(), CheatList::Format::Autodetect))
  {
    Host::AddIconOSDMessage(
        "cheats_loaded", ICON_EXCLAMATION_TRIANGLE,
        fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Failed to load cheats from '{}'.")),
                    Path::GetFileName(filename)),
        2.0f);
    return false;
  }

  SetCheatList(std::move(list));
  return true;
}

bool System::LoadCheatListFromDatabase()
{
  if (IsShutdown() || GetGameSerial().empty() || Achievements::IsHardcoreModeActive())
    return false;

  std::unique_ptr<CheatList> list = std::make_unique<CheatList>();
  if (!list->LoadFromPackage(GetGameSerial(), "chtdb.txt"))
    return false;

  INFO_LOG("Loaded {} cheats from database.", list->GetCodeCount());
  SetCheatList(std::move(list));
  return true;
}

bool System::SaveCheatList()
{
  if (!IsValid() || !s_cheat_list)
    return false;

  const std::string filename = GetCheatFileName();
  if (filename.empty())
    return false;

  if (!s_cheat_list->SaveToPCSXRFile(filename.c_str()))
  {
    Host::AddIconOSDMessage(
        "cheat_save_error", ICON_EXCLAMATION_TRIANGLE,
        fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Failed to save cheat list to '{}'.")),
                    Path::GetFileName(filename)),
        15.0f);
  }
  return true;
}

bool System::DeleteCheatList()
{
  if (!IsValid())
    return false;

  const std::string filename = GetCheatFileName();
  if (!filename.empty())
  {
    if (!FileSystem::DeleteFile(filename.c_str()))
      return false;
    Host::AddIconOSDMessage("cheat_delete", ICON_EXCLAMATION_TRIANGLE,
                            fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Deleted cheat list '{}'.")),
                                        Path::GetFileName(filename)),
                            5.0f);
  }

  SetCheatList(nullptr);
  return true;
}

void System::ClearCheatList(bool save_to_file)
{
  if (!IsValid() || !s_cheat_list)
    return;

  for (u32 i = s_cheat_list->GetCodeCount(); i > 0; i--)
    s_cheat_list->RemoveCode(i - 1);
  CheatInstructionPatches::ClearAll();

  if (save_to_file)
    SaveCheatList();
}

void System::SetCheatCodeState(u32 index, bool enabled)
{
  if (!IsValid() || !s_cheat_list || index >= s_cheat_list->GetCodeCount())
    return;

  CheatCode& code = s_cheat_list->GetCode(index);
  if (code.enabled == enabled)
    return;

  code.enabled = enabled;
  if (!enabled)
    code.ApplyOnDisable();

  Host::AddIconOSDMessage(fmt::format("cheat_{}_state", index), ICON_EXCLAMATION_TRIANGLE,
                          fmt::format(enabled
                                          ? fmt::runtime(Host::TranslateToStringView("System", "Cheat '{}' enabled."))
                                          : fmt::runtime(Host::TranslateToStringView("System", "Cheat '{}' disabled.")),
                                      code.description),
                          5.0f);
  SaveCheatList();
}

void System::ApplyCheatCode(u32 index)
{
  if (!s_cheat_list || index >= s_cheat_list->GetCodeCount())
    return;

  const CheatCode& code = s_cheat_list->GetCode(index);
  if (code.enabled)
  {
    Host::AddIconOSDMessage(
        fmt::format("cheat_{}_state", index), ICON_EXCLAMATION_TRIANGLE,
        fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Cheat '{}' is already enabled.")),
                    code.description),
        5.0f);
    return;
  }

  code.Apply();
  Host::AddIconOSDMessage(
      fmt::format("cheat_{}_state", index), ICON_EXCLAMATION_TRIANGLE,
      fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Applied cheat '{}'.")), code.description), 5.0f);
}

void System::ApplyCheatCode(const CheatCode& code)
{
  if (IsShutdown())
    return;
  code.Apply();
}

void System::DoToggleCheats()
{
  if (!IsValid())
    return;

  if (Achievements::IsHardcoreModeActive())
  {
    // Only an answer of yes comes back here.
    Achievements::ConfirmHardcoreModeDisableAsync("Toggling cheats",
                                                  [](bool approved)
                                                  {
                                                    if (approved)
                                                      DoToggleCheats();
                                                  });
    return;
  }

  if (!s_cheat_list)
  {
    Host::AddKeyedOSDMessage("ToggleCheats", Host::TranslateToString("OSDMessage", "No cheats are loaded."), 10.0f);
    return;
  }

  const bool was_on = s_cheat_list->GetMasterEnable();
  s_cheat_list->SetMasterEnable(!was_on);
  const int count = static_cast<int>(s_cheat_list->GetEnabledCodeCount());
  Host::AddIconOSDMessage("ToggleCheats", ICON_EXCLAMATION_TRIANGLE,
                          was_on ? Host::TranslatePluralToString("System", "%n cheat(s) are now inactive.", "", count)
                                 : Host::TranslatePluralToString("System", "%n cheat(s) are now active.", "", count),
                          2.5f);
}

void System::SetCheatList(std::unique_ptr<CheatList> cheats)
{
  s_cheat_list.reset();
  CheatInstructionPatches::ClearAll();
  s_cheat_list = std::move(cheats);

  const u32 enabled = s_cheat_list ? s_cheat_list->GetEnabledCodeCount() : 0;
  if (enabled > 0)
  {
    Host::AddIconOSDMessage("CheatsLoadWarning", ICON_EXCLAMATION_TRIANGLE,
                            Host::TranslatePluralToString("System", "%n cheat(s) are enabled. This may crash games.",
                                                          "", static_cast<int>(enabled)),
                            10.0f);
  }
  else
  {
    Host::RemoveKeyedOSDMessage("CheatsLoadWarning");
  }
}

std::string System::GetUserGamePatchFileName(std::string_view serial)
{
  return Path::Combine(EmuFolders::Patches, fmt::format("{}.cht", Path::SanitizeFileName(serial, true)));
}

System::GamePatchKind System::GetGamePatchKind(std::string_view name)
{
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; });
  if ((lower.find("widescreen") != std::string::npos || lower.find("16:9") != std::string::npos ||
       lower.find("16-9") != std::string::npos) &&
      lower.find("21:9") == std::string::npos)
  {
    return GamePatchKind::Widescreen;
  }

  return (lower.find("60 fps") != std::string::npos) ? GamePatchKind::HighFrameRate : GamePatchKind::Other;
}

std::vector<std::string> System::GetGamePatchNames(std::string_view game_serial)
{
  std::vector<std::string> names;
  CheatList list;
  if (!LoadGamePatchList(game_serial, &list))
    return names;
  for (u32 i = 0; i < list.GetCodeCount(); i++)
    names.push_back(list.GetCode(i).description);
  return names;
}

bool System::LoadGamePatchList(std::string_view game_serial, CheatList* list)
{
  if (game_serial.empty())
    return false;

  list->LoadFromPackage(game_serial, "patches.txt");

  // The user's own patches come after the built-in ones, same names included.
  const std::string filename = GetUserGamePatchFileName(game_serial);
  CheatList user;
  if (FileSystem::FileExists(filename.c_str()) && user.LoadFromPCSXRFile(filename.c_str()))
  {
    for (u32 i = 0; i < user.GetCodeCount(); i++)
      list->AddCode(user.GetCode(i));
  }
  return list->GetCodeCount() > 0;
}

// The renderer's object goes with its machine or with a renderer switch.
void System::DestroyGPU()
{
  delete g_gpu;
  g_gpu = nullptr;
}

bool System::Internal::IsGPUDeviceOwnedByHost()
{
  return s_keep_gpu_device_on_shutdown;
}

bool System::Internal::IsGameTitleCustom()
{
  return s_running_game_custom_title;
}

MediaCapture* System::GetMediaCapture()
{
  return s_media_capture.get();
}

TinyString System::GetTimestampStringForFileName()
{
  const std::time_t now = std::time(nullptr);
  std::tm tm = {};
  localtime_r(&now, &tm);
  TinyString ret;
  ret.format("{:%Y-%m-%d-%H-%M-%S}", tm);
  return ret;
}

std::string System::GetNewMediaCapturePath(std::string_view title, std::string_view container)
{
  const std::string sanitized = Path::SanitizeFileName(title, true);
  const TinyString stamp = GetTimestampStringForFileName();
  return Path::Combine(EmuFolders::Videos, sanitized.empty() ? fmt::format("{}.{}", stamp, container)
                                                             : fmt::format("{} {}.{}", sanitized, stamp, container));
}

static std::string GetMediaCaptureKind(bool capture_video, bool capture_audio)
{
  if (capture_video)
  {
    return capture_audio ? Host::TranslateToString("System", "capturing audio and video")
                         : Host::TranslateToString("System", "capturing video");
  }
  return Host::TranslateToString("System", "capturing audio");
}

bool System::StartMediaCapture(std::string path)
{
  const bool capture_video = Host::GetBoolSettingValue("MediaCapture", "VideoCapture", true);
  const bool capture_audio = Host::GetBoolSettingValue("MediaCapture", "AudioCapture", true);
  return StartMediaCapture(std::move(path), capture_video, capture_audio);
}

bool System::StartMediaCapture(std::string path, bool capture_video, bool capture_audio)
{
  if (!IsValid())
    return false;

  if (s_media_capture)
    StopMediaCapture();

  // Video frames are drawn and read back through the GPU device; the software output has none.
  if (capture_video && !g_gpu_device)
  {
    Host::AddIconOSDMessage(
        "MediaCapture", ICON_EXCLAMATION_TRIANGLE,
        fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Failed to create media capture: {0}")),
                    Host::TranslateToStringView("System", "Video can only be captured through a GPU device, and "
                                                          "none is in use; capture audio alone, or use a hardware "
                                                          "renderer.")),
        15.0f);
    Host::OnMediaCaptureStopped();
    return false;
  }

  u32 width = Host::GetUIntSettingValue("MediaCapture", "VideoWidth", 640);
  u32 height = Host::GetUIntSettingValue("MediaCapture", "VideoHeight", 480);
  const GPUTexture::Format texture_format =
      (g_gpu_device && g_gpu_device->HasSurface()) ? g_gpu_device->GetWindowFormat() : GPUTexture::Format::RGBA8;
  const float fps = GetThrottleFrequency();
  if (capture_video)
  {
    if (Host::GetBoolSettingValue("MediaCapture", "VideoAutoSize", false) && g_gpu)
    {
      GSVector4i display_rect, draw_rect;
      g_gpu->CalculateScreenshotSize(DisplayScreenshotMode::InternalResolution, &width, &height, &display_rect,
                                     &draw_rect);
    }
    MediaCapture::AdjustVideoSize(&width, &height);
  }

  if (path.empty())
    path = GetNewMediaCapturePath(GetGameTitle(), Host::GetStringSettingValue("MediaCapture", "Container", "mp4"));

  const MediaCaptureBackend backend =
      MediaCapture::ParseBackendName(
          Host::GetTinyStringSettingValue("MediaCapture", "Backend",
                                          MediaCapture::GetBackendName(MediaCapture::DEFAULT_BACKEND))
              .c_str())
          .value_or(MediaCapture::DEFAULT_BACKEND);

  // One argument string serves both codecs, each when its own switch is on.
  const std::string codec_args = Host::GetStringSettingValue("MediaCapture", "AudioCodecArgs");
  const std::string video_codec = Host::GetStringSettingValue("MediaCapture", "VideoCodec");
  const u32 video_bitrate = Host::GetUIntSettingValue("MediaCapture", "VideoBitrate", 6000);
  const std::string video_args =
      Host::GetBoolSettingValue("MediaCapture", "VideoCodecUseArgs", false) ? codec_args : std::string();
  const std::string audio_codec = Host::GetStringSettingValue("MediaCapture", "AudioCodec");
  const u32 audio_bitrate = Host::GetUIntSettingValue("MediaCapture", "AudioBitrate", 128);
  const std::string audio_args =
      Host::GetBoolSettingValue("MediaCapture", "AudioCodecUseArgs", false) ? codec_args : std::string();

  Error error;
  bool started = false;
  GPUDevice::CallOnDeviceThread(
      [&]()
      {
        s_media_capture = MediaCapture::Create(backend, &error);
        started = s_media_capture &&
                  s_media_capture->BeginCapture(fps, 1.0f, width, height, texture_format, SPU::SAMPLE_RATE,
                                                std::move(path), capture_video, video_codec, video_bitrate, video_args,
                                                capture_audio, audio_codec, audio_bitrate, audio_args, &error);
        if (!started)
          s_media_capture.reset();
      });

  if (!started)
  {
    Host::AddIconOSDMessage(
        "MediaCapture", ICON_EXCLAMATION_TRIANGLE,
        fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Failed to create media capture: {0}")),
                    error.GetDescription()),
        15.0f);
    Host::OnMediaCaptureStopped();
    return false;
  }

  Host::AddIconOSDMessage(
      "MediaCapture", ICON_CAMERA,
      fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Starting {0} to '{1}'.")),
                  GetMediaCaptureKind(s_media_capture->IsCapturingVideo(), s_media_capture->IsCapturingAudio()),
                  Path::GetFileName(s_media_capture->GetPath())),
      5.0f);
  Host::OnMediaCaptureStarted();
  return true;
}

void System::StopMediaCapture()
{
  if (!s_media_capture)
    return;

  GPUDevice::CallOnDeviceThread(
      []()
      {
        const std::string kind =
            GetMediaCaptureKind(s_media_capture->IsCapturingVideo(), s_media_capture->IsCapturingAudio());
        const std::string file_name(Path::GetFileName(s_media_capture->GetPath()));
        Error error;
        if (s_media_capture->EndCapture(&error))
        {
          Host::AddIconOSDMessage(
              "MediaCapture", ICON_CAMERA,
              fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Stopped {0} to '{1}'.")), kind,
                          file_name),
              5.0f);
        }
        else
        {
          Host::AddIconOSDMessage("MediaCapture", ICON_EXCLAMATION_TRIANGLE,
                                  fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Stopped {0}: {1}.")),
                                              kind, error.GetDescription()),
                                  5.0f);
        }
        s_media_capture.reset();
      });
  Host::OnMediaCaptureStopped();
}

bool System::SaveScreenshot(const char* path, DisplayScreenshotMode mode, DisplayScreenshotFormat format, u8 quality,
                            bool compress_on_thread)
{
  if (!IsValid() || !g_gpu)
    return false;

  std::string filename;
  if (path)
  {
    filename = path;
  }
  else
  {
    const std::string title = Path::SanitizeFileName(GetGameTitle(), true);
    const TinyString stamp = GetTimestampStringForFileName();
    const std::string name = title.empty() ? std::string(stamp.view()) : fmt::format("{} {}", title, stamp);
    const char* extension = Settings::GetDisplayScreenshotFormatExtension(format);
    if (s_screenshot_stamp != stamp)
    {
      s_screenshot_stamp = stamp;
      s_screenshot_paths_this_second.clear();
    }

    // A name given out this second counts as taken even before its file is written.
    const auto taken = [](const std::string& candidate)
    {
      return FileSystem::FileExists(candidate.c_str()) ||
             std::find(s_screenshot_paths_this_second.begin(), s_screenshot_paths_this_second.end(), candidate) !=
                 s_screenshot_paths_this_second.end();
    };
    filename = fmt::format("{}/{}.{}", EmuFolders::Screenshots, name, extension);
    for (u32 counter = 1; taken(filename); counter++)
      filename = fmt::format("{}/{} ({}).{}", EmuFolders::Screenshots, name, counter, extension);
    s_screenshot_paths_this_second.push_back(filename);
  }

  return g_gpu->RenderScreenshotToFile(std::move(filename), mode, quality, compress_on_thread, true);
}
