#include "libretro/libretro_host.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"
#include "common/scm_version.h"

#include "util/audio/audio_stream.h"
#include "util/gpu_device/gpu_device.h"
#include "util/input/input_manager.h"

#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/gpu/gpu_sw.h"
#include "core/hw/bus.h"
#include "core/hw/spu.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "libretro/libretro_cheats.h"
#include "libretro/libretro_core_options.h"
#include "libretro/libretro_crosshair.h"
#include "libretro/libretro_disk_control.h"
#include "libretro/libretro_frame_skip.h"
#include "libretro/libretro_host_services.h"
#include "libretro/libretro_input.h"
#include "libretro/libretro_load_check.h"
#include "libretro/libretro_messages.h"
#include "libretro/libretro_opengl.h"
#include "libretro/libretro_rumble.h"
#include "libretro/libretro_software_frame.h"
#include "libretro/libretro_vulkan.h"

#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

LOG_CHANNEL(LibretroHost);

namespace
{
constexpr u32 AUDIO_SAMPLE_RATE = 44100;
constexpr u32 AUDIO_DRAIN_MS = 200;

retro_environment_t s_environment;
retro_log_printf_t s_log_printf;
retro_video_refresh_t s_video_refresh;
retro_audio_sample_batch_t s_audio_sample_batch;
bool s_can_dupe_frames;
std::string s_system_directory;
std::string s_save_directory;
std::string s_game_path;
std::unique_ptr<MemorySettingsInterface> s_base_settings_interface;
std::string s_loaded_renderer;
int s_video_output;
// The geometry reported before any content has drawn a frame.
constexpr u32 DEFAULT_VIDEO_WIDTH = 320;
constexpr u32 DEFAULT_VIDEO_HEIGHT = 240;
constexpr float DEFAULT_VIDEO_ASPECT_RATIO = 4.0f / 3.0f;
u32 s_video_width = DEFAULT_VIDEO_WIDTH;
u32 s_video_height = DEFAULT_VIDEO_HEIGHT;
float s_video_aspect_ratio = DEFAULT_VIDEO_ASPECT_RATIO;
std::vector<u8> s_context_lost_state;

std::vector<u32> s_video_buffer;
std::vector<u32> s_xrgb_buffer;
std::vector<s16> s_audio_buffer;

retro_memory_descriptor s_memory_descriptors[2];

// Loaded while another copy of the core file runs a game (RetroArch's second instance for run-ahead), found once at
// the first retro_set_environment. The frontend keeps one set of the callbacks and pointers a core hands over, so
// a second copy hands over none of them: they stay the first copy's.
bool s_second_copy_checked;
bool s_second_copy;
} // namespace

static bool IsSoftwareRendererLoaded()
{
  return s_loaded_renderer == Settings::GetRendererName(GPURenderer::Software);
}

static u32 GetMaxGeometryScale()
{
  if (g_settings.gpu_renderer == GPURenderer::Software)
    return 1;
  return (g_settings.gpu_resolution_scale < 2) ? 1u : static_cast<u32>(g_settings.gpu_resolution_scale);
}

static double GetFrameRate()
{
  return System::IsValid() ? static_cast<double>(System::GetThrottleFrequency()) : 60.0;
}

static void FillGeometry(retro_game_geometry* geometry)
{
  const u32 scale = GetMaxGeometryScale();
  geometry->base_width = s_video_width;
  geometry->base_height = s_video_height;
  geometry->max_width = 1024 * scale;
  geometry->max_height = 512 * scale;
  geometry->aspect_ratio = s_video_aspect_ratio;
}

static void LogCallback(void* user_param, const char* channel_name, const char* function_name, LOGLEVEL level,
                        std::string_view message)
{
  if (!s_log_printf)
    return;

  retro_log_level rlevel;
  switch (level)
  {
  case LOGLEVEL_ERROR:
    rlevel = RETRO_LOG_ERROR;
    break;
  case LOGLEVEL_WARNING:
    rlevel = RETRO_LOG_WARN;
    break;
  case LOGLEVEL_INFO:
    rlevel = RETRO_LOG_INFO;
    break;
  default:
    rlevel = RETRO_LOG_DEBUG;
    break;
  }
  s_log_printf(rlevel, "[%s] %.*s\n", channel_name, static_cast<int>(message.length()), message.data());
}

retro_environment_t LibretroHost::GetEnvironment()
{
  return s_environment;
}

const std::string& LibretroHost::GetGamePath()
{
  return s_game_path;
}

void LibretroHost::ApplyFrontendSettings(SettingsInterface& si)
{
  LibretroCoreOptions::Apply(s_environment, si);
  LibretroInput::ApplyPortDevices(si);
  std::string frame_skip;
  si.GetStringValue("Libretro", "FrameSkip", &frame_skip);
  LibretroFrameSkip::SetAutomatic(frame_skip == "Auto" && !s_second_copy);
}

bool LibretroHost::SetupHardwareOutput()
{
  const char* renderer;
  if (LibretroVulkan::Setup(s_environment, &LibretroHost::OnContextReset, &LibretroHost::OnContextDestroy))
  {
    s_video_output = 2;
    renderer = Settings::GetRendererName(GPURenderer::Vulkan);
  }
  else if (LibretroOpenGL::Setup(s_environment, &LibretroHost::OnContextReset, &LibretroHost::OnContextDestroy))
  {
    s_video_output = 1;
    renderer = Settings::GetRendererName(GPURenderer::OpenGL);
  }
  else
  {
    return false;
  }

  s_loaded_renderer = renderer;
  s_base_settings_interface->SetStringValue("GPU", "Renderer", renderer);
  return true;
}

bool LibretroHost::BootGame()
{
  SystemBootParameters parameters(s_game_path);
  parameters.media_playlist_index = LibretroDiskControl::GetInitialDiscIndex(s_game_path);

  Error error;
  if (!System::BootSystem(std::move(parameters), &error))
  {
    ERROR_LOG("Failed to boot '{}': {}", s_game_path, error.GetDescription());
    LibretroLoadCheck::ShowFailure(s_environment, error.GetDescription());
    return false;
  }

  System::ApplySettings(false);
  LibretroCheats::LoadGame(s_environment, System::GetGameSerial());
  LibretroCheats::Apply(s_environment);
  return true;
}

void LibretroHost::OnContextReset()
{
  // A frontend that accepted the hardware context may still reset it after the core fell back to software output,
  // which has booted already.
  if (s_video_output == 0)
    return;
  if (s_video_output == 2)
    LibretroVulkan::OnContextReset(s_environment);

  if (!BootGame())
    return;

  if (!s_context_lost_state.empty())
  {
    Error error;
    if (!System::LoadStateFromMemory(s_context_lost_state, &error))
      ERROR_LOG("Failed to restore state after the video context was recreated: {}", error.GetDescription());
    s_context_lost_state = {};
  }
}

static void DestroyFrameResources()
{
  LibretroCrosshair::DestroyResources();
  if (s_video_output == 1)
    LibretroOpenGL::DestroyFrameResources();
  else if (s_video_output == 2)
    LibretroVulkan::DestroyFrameResources();
}

void LibretroHost::OnContextDestroy()
{
  // Software output does not render through the frontend's context, so losing it stops nothing.
  if (s_video_output == 0 || !System::IsValid())
    return;

  s_context_lost_state.assign(System::GetMaxSaveStateSize(), 0);
  Error error;
  if (!System::SaveStateToMemory(s_context_lost_state, &error))
  {
    ERROR_LOG("Failed to keep state while the video context is recreated: {}", error.GetDescription());
    s_context_lost_state = {};
  }

  DestroyFrameResources();
  System::ShutdownSystem(false);
  System::ExecuteFrame();
  if (g_gpu_device)
    Host::ReleaseGPUDevice();
}

static void RegisterMemoryMaps()
{
  std::memset(s_memory_descriptors, 0, sizeof(s_memory_descriptors));
  s_memory_descriptors[0].flags = RETRO_MEMDESC_SYSTEM_RAM;
  s_memory_descriptors[0].ptr = Bus::g_unprotected_ram;
  s_memory_descriptors[0].len = g_settings.enable_8mb_ram ? 0x800000 : 0x200000;
  s_memory_descriptors[0].addrspace = "RAM";
  s_memory_descriptors[1].ptr = CPU::g_state.scratchpad;
  s_memory_descriptors[1].start = 0x1F800000;
  s_memory_descriptors[1].len = 0x400;
  s_memory_descriptors[1].addrspace = "SCRATCH";

  retro_memory_map map = {s_memory_descriptors, 2};
  s_environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);
}

// Why no system runs while content is loaded, for the entry points that need one.
static const char* NoSystemReason()
{
  if (s_video_output != 0 && s_base_settings_interface)
    return "the game boots when the frontend's video context is ready, which it has not been yet.";
  return "no game is running.";
}

static void RepeatFrame()
{
  if (s_can_dupe_frames)
    s_video_refresh(nullptr, s_video_width, s_video_height, 0);
}

static void ReportGeometry(u32 width, u32 height, float aspect_ratio)
{
  if (width == s_video_width && height == s_video_height && aspect_ratio == s_video_aspect_ratio)
    return;

  s_video_width = width;
  s_video_height = height;
  s_video_aspect_ratio = aspect_ratio;
  retro_game_geometry geometry = {};
  FillGeometry(&geometry);
  s_environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &geometry);
}

static void SendSoftwareFrame()
{
  u32 width = 0, height = 0;
  if (!LibretroSoftwareFrame::Read(&s_video_buffer, &s_xrgb_buffer, &width, &height))
  {
    RepeatFrame();
    return;
  }

  LibretroCrosshair::Draw(s_xrgb_buffer.data(), width, height);
  ReportGeometry(width, height, g_gpu->ComputeDisplayAspectRatio());
  s_video_refresh(s_xrgb_buffer.data(), width, height, width * sizeof(u32));
}

// A frontend running ahead hides the frames it replays and discards their pictures: it says so with video off.
static bool IsVideoDisabledByFrontend()
{
  int enabled = 0;
  return s_environment(RETRO_ENVIRONMENT_GET_AUDIO_VIDEO_ENABLE, &enabled) && (enabled & 1) == 0;
}

// Nothing is made, read back or converted for a software picture the frontend discards. Hardware frames are rendered
// still: their frame end submits the GPU work of the frame.
static void SendFrame(bool discarded)
{
  if (discarded)
  {
    RepeatFrame();
    return;
  }

  if (LibretroFrameSkip::ShouldSkipFrame())
  {
    s_video_refresh(nullptr, s_video_width, s_video_height, 0);
    return;
  }

  if (s_video_output == 0)
  {
    SendSoftwareFrame();
    return;
  }

  unsigned width = 0, height = 0;
  const bool rendered = (s_video_output == 1) ? LibretroOpenGL::RenderFrame(&width, &height)
                                              : LibretroVulkan::RenderFrame(&width, &height);
  if (!rendered)
  {
    RepeatFrame();
    return;
  }
  ReportGeometry(width, height, g_gpu->ComputeDisplayAspectRatio());
  s_video_refresh(RETRO_HW_FRAME_BUFFER_VALID, width, height, 0);
}

static void DrainAudio()
{
  const u32 max_frames = AudioStream::GetBufferSizeForMS(AUDIO_SAMPLE_RATE, AUDIO_DRAIN_MS);
  s_audio_buffer.resize(max_frames * 2);
  AudioStream* stream = SPU::GetOutputStream();
  if (!stream || !s_audio_sample_batch)
    return;

  const u32 frames = stream->ReadBufferedFrames(s_audio_buffer.data(), max_frames);
  u32 sent = 0;
  while (sent < frames)
  {
    const size_t taken = s_audio_sample_batch(s_audio_buffer.data() + sent * 2, frames - sent);
    // A frontend that takes nothing would keep us here forever: the rest of this frame's sound is dropped.
    if (taken == 0)
      break;
    sent += static_cast<u32>(std::min<size_t>(taken, frames - sent));
  }
}

// Another copy of this core file loaded into the process (RetroArch's run-ahead loads one for its second instance)
// that is running a game. Asked through the copy's own entry points.
static bool IsAnotherCopyRunning()
{
  Dl_info self = {};
  if (!dladdr(reinterpret_cast<const void*>(&IsAnotherCopyRunning), &self) || !self.dli_fname)
    return false;

  struct Search
  {
    const void* self_base;
    std::string self_name;
    std::vector<std::string> others;
  } search{self.dli_fbase, self.dli_fname, {}};
  // Only collected here: nothing may be opened while the list of loaded objects is walked.
  dl_iterate_phdr(
      [](dl_phdr_info* object, size_t, void* data) -> int
      {
        Search* search = static_cast<Search*>(data);
        if (object->dlpi_name && object->dlpi_name[0] && search->self_name != object->dlpi_name &&
            reinterpret_cast<const void*>(object->dlpi_addr) != search->self_base)
        {
          search->others.emplace_back(object->dlpi_name);
        }
        return 0;
      },
      &search);

  bool running = false;
  for (const std::string& name : search.others)
  {
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle)
      continue;
    const auto get_info = reinterpret_cast<decltype(&retro_get_system_info)>(dlsym(handle, "retro_get_system_info"));
    const auto get_data = reinterpret_cast<decltype(&retro_get_memory_data)>(dlsym(handle, "retro_get_memory_data"));
    if (get_info && get_data)
    {
      retro_system_info other = {};
      get_info(&other);
      running = other.library_name && std::strcmp(other.library_name, "Quellbrook") == 0 &&
                get_data(RETRO_MEMORY_SYSTEM_RAM) != nullptr;
    }
    dlclose(handle);
    if (running)
      break;
  }
  return running;
}

RETRO_API void retro_set_environment(retro_environment_t cb)
{
  s_environment = cb;

  // RetroArch calls this again after loading content without offering the interface: the one taken stays.
  retro_log_callback log = {};
  if (cb(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log) && log.log)
    s_log_printf = log.log;

  if (!s_second_copy_checked)
  {
    s_second_copy_checked = true;
    s_second_copy = IsAnotherCopyRunning();
  }

  bool no_game = false;
  cb(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
  LibretroCoreOptions::Register(cb);
  if (s_second_copy)
    return;
  LibretroInput::RegisterControllers();
  LibretroDiskControl::Register();
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t cb)
{
  s_video_refresh = cb;
}

RETRO_API void retro_set_audio_sample(retro_audio_sample_t cb) {}

RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t cb)
{
  s_audio_sample_batch = cb;
}

RETRO_API void retro_set_input_poll(retro_input_poll_t cb)
{
  LibretroInput::SetPollCallback(cb);
}

RETRO_API void retro_set_input_state(retro_input_state_t cb)
{
  LibretroInput::SetStateCallback(cb);
}

RETRO_API unsigned retro_api_version(void)
{
  return RETRO_API_VERSION;
}

RETRO_API void retro_get_system_info(retro_system_info* info)
{
  std::memset(info, 0, sizeof(*info));
  info->library_name = "Quellbrook";
  info->library_version = g_scm_tag_str;
  info->valid_extensions = "cue|bin|img|iso|chd|ecm|mds|ccd|pbp|m3u|exe|psexe|psf";
  info->need_fullpath = true;
  info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info)
{
  std::memset(info, 0, sizeof(*info));
  FillGeometry(&info->geometry);
  info->timing.fps = GetFrameRate();
  info->timing.sample_rate = static_cast<double>(AUDIO_SAMPLE_RATE);
}

RETRO_API void retro_init(void)
{
  Log::RegisterCallback(&LogCallback, nullptr);
  Log::SetLogLevel(LOGLEVEL_INFO);

  s_can_dupe_frames = false;
  if (s_environment)
    s_environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &s_can_dupe_frames);

  LibretroHostServices::Initialize();
  LibretroRumble::Initialize();
  LibretroMessages::Initialize(s_environment);
  LibretroFrameSkip::Initialize(s_environment, s_can_dupe_frames);
}

RETRO_API void retro_deinit(void)
{
  LibretroFrameSkip::Shutdown();
  LibretroMessages::Shutdown();
  LibretroRumble::Shutdown();
  LibretroHostServices::Shutdown();
  Log::UnregisterCallback(&LogCallback, nullptr);
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device)
{
  if (LibretroInput::SetPortDevice(port, device) && System::IsValid() && s_base_settings_interface)
  {
    LibretroInput::ApplyPortDevices(*s_base_settings_interface);
    System::ApplySettings(false);
  }
}

RETRO_API void retro_reset(void)
{
  System::ResetSystem();
}

RETRO_API void retro_run(void)
{
  LibretroHostServices::RunPendingCPUThreadWork();

  if (LibretroCoreOptions::HaveChanged(s_environment) && s_base_settings_interface)
  {
    const u8 old_scale = g_settings.gpu_resolution_scale;
    const double old_rate = System::IsValid() ? static_cast<double>(System::GetThrottleFrequency()) : 0.0;
    LibretroHost::ApplyFrontendSettings(*s_base_settings_interface);
    s_base_settings_interface->SetStringValue("GPU", "Renderer", s_loaded_renderer.c_str());
    System::ApplySettings(false);
    LibretroCheats::Apply(s_environment);

    const double new_rate = System::IsValid() ? static_cast<double>(System::GetThrottleFrequency()) : 0.0;
    if (g_settings.gpu_resolution_scale != old_scale || !(new_rate == old_rate))
    {
      retro_system_av_info av = {};
      FillGeometry(&av.geometry);
      av.timing.fps = GetFrameRate();
      av.timing.sample_rate = static_cast<double>(AUDIO_SAMPLE_RATE);
      s_environment(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &av);
    }
  }

  if (!System::IsValid())
    return;

  LibretroInput::Update();
  // No frame runs while paused, so a debugger's packets would otherwise never be read.
  if (System::IsPaused())
    System::Internal::IdlePollUpdate();
  if (s_video_output == 1)
    LibretroOpenGL::BeginFrame();
  const bool discarded = s_video_output == 0 && IsVideoDisabledByFrontend();
  GPU_SW::SetCPUPicturesUnread(discarded);
  System::ExecuteFrame();
  GPU_SW::SetCPUPicturesUnread(false);
  SendFrame(discarded);
  DrainAudio();

  bool send_messages = true;
  s_base_settings_interface->GetBoolValue("Libretro", "OSDMessages", &send_messages);
  LibretroMessages::Flush(send_messages);
}

RETRO_API size_t retro_serialize_size(void)
{
  return System::GetMaxSaveStateSize();
}

RETRO_API bool retro_serialize(void* data, size_t size)
{
  if (!System::IsValid())
  {
    WARNING_LOG("Cannot save a state: {}", NoSystemReason());
    return false;
  }

  Error error;
  if (!System::SaveStateToMemory(std::span<u8>(static_cast<u8*>(data), size), &error))
  {
    ERROR_LOG("Failed to save state: {}", error.GetDescription());
    return false;
  }
  return true;
}

RETRO_API bool retro_unserialize(const void* data, size_t size)
{
  // With hardware output the system boots at the frontend's context reset; a frontend that never gives one (a
  // second instance for run-ahead) is told that the state was not loaded.
  if (!System::IsValid())
  {
    WARNING_LOG("Cannot load a state: {}", NoSystemReason());
    return false;
  }

  // The loaded picture is read only if no frame end makes another first (the next frame's always does).
  Error error;
  GPU_SW::SetCPUPicturesUnread(true);
  const bool loaded = System::LoadStateFromMemory(std::span<const u8>(static_cast<const u8*>(data), size), &error);
  GPU_SW::SetCPUPicturesUnread(false);
  if (!loaded)
  {
    ERROR_LOG("Failed to load state: {}", error.GetDescription());
    return false;
  }
  return true;
}

RETRO_API void retro_cheat_reset(void)
{
  LibretroCheats::ClearFrontendCodes();
  LibretroCheats::Apply(s_environment);
}

RETRO_API void retro_cheat_set(unsigned index, bool enabled, const char* code)
{
  LibretroCheats::SetFrontendCode(index, enabled, code);
  LibretroCheats::Apply(s_environment);
}

static void WriteFixedSettings(SettingsInterface& si)
{
  si.SetStringValue("BIOS", "SearchDirectory", s_system_directory.c_str());
  si.SetStringValue("MemoryCards", "Directory", s_save_directory.c_str());
  si.SetStringValue("Audio", "Backend", "Null");
  si.SetUIntValue("Audio", "BufferMS", AUDIO_DRAIN_MS);
  si.SetStringValue("Audio", "StretchMode", AudioStream::GetStretchModeName(static_cast<AudioStretchMode>(0)));
  si.SetFloatValue("Main", "EmulationSpeed", 0.0f);
  si.SetBoolValue("Main", "RewindEnable", false);
  si.SetIntValue("Main", "RunaheadFrameCount", 0);
  si.SetBoolValue("GPU", "UseHardwareThread", false);
  si.SetBoolValue("Main", "PauseOnFocusLoss", false);
  si.SetBoolValue("Main", "SaveStateOnExit", false);
  si.SetBoolValue("Main", "InhibitScreensaver", false);
  si.SetBoolValue("Display", "ShowOSDMessages", false);
  si.SetBoolValue("Logging", "LogToConsole", false);
  si.SetBoolValue("Logging", "LogToFile", false);
  si.SetBoolValue("ControllerPorts", "AutomaticControllerSetup", false);
  for (u32 i = 0; i < 4; i++)
    si.SetBoolValue("InputSources", InputManager::InputSourceToString(static_cast<InputSourceType>(i)), false);
}

// A relative folder would be taken relative to the data root below it: it is made absolute once, from the
// frontend's working directory.
static std::string AbsoluteFolder(const char* folder)
{
  if (Path::IsAbsolute(folder))
    return folder;
  return Path::RealPath(Path::Combine(FileSystem::GetWorkingDirectory(), folder));
}

static void ShutdownProcessState()
{
  System::Internal::CPUThreadShutdown();
  System::Internal::ProcessShutdown();
}

RETRO_API bool retro_load_game(const retro_game_info* info)
{
  if (!info || !info->path)
    return false;

  unsigned pixel_format = RETRO_PIXEL_FORMAT_XRGB8888;
  if (!s_environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &pixel_format))
  {
    ERROR_LOG("The frontend does not support XRGB8888 output.");
    return false;
  }

  const char* system_directory = nullptr;
  if (!s_environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &system_directory) || !system_directory)
  {
    ERROR_LOG("The frontend did not provide a system directory.");
    return false;
  }
  s_system_directory = AbsoluteFolder(system_directory);

  const char* save_directory = nullptr;
  if (s_environment(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &save_directory) && save_directory)
    s_save_directory = AbsoluteFolder(save_directory);
  else
    s_save_directory = s_system_directory;

  EmuFolders::AppRoot = Path::Combine(s_system_directory, "quellbrook");
  EmuFolders::DataRoot = EmuFolders::AppRoot;

  Host::Internal::ClearBaseSettingsLayer();
  s_base_settings_interface = std::make_unique<MemorySettingsInterface>();
  Host::Internal::SetBaseSettingsLayer(s_base_settings_interface.get());
  g_settings.Save(*s_base_settings_interface, false);
  WriteFixedSettings(*s_base_settings_interface);
  LibretroHost::ApplyFrontendSettings(*s_base_settings_interface);

  s_loaded_renderer.clear();
  s_base_settings_interface->GetStringValue("GPU", "Renderer", &s_loaded_renderer);

  EmuFolders::LoadConfig(*s_base_settings_interface);
  FileSystem::EnsureDirectoryExists(EmuFolders::DataRoot.c_str(), true);
  EmuFolders::EnsureFoldersExist();

  // The frontend has one hardware context, and the copy running a game holds it: a second copy (RetroArch's second
  // instance for run-ahead) would get no context reset and, by asking for a context, would take the frontend's
  // callbacks from the first. Refused, RetroArch runs ahead in the first instance alone.
  if (s_second_copy && !IsSoftwareRendererLoaded())
  {
    WARNING_LOG("Another copy of the core is running a game with the frontend's video context, which a second copy "
                "cannot share: not loaded (RetroArch's run-ahead then runs in one instance).");
    return false;
  }
  if (s_second_copy)
  {
    INFO_LOG("Loaded beside another copy of the core that runs a game: disc control, controller descriptions, the "
             "memory map and the sound buffer status stay with that copy.");
  }

  Error error;
  if (!System::Internal::PerformEarlyHardwareChecks(&error) || !System::Internal::ProcessStartup(&error) ||
      !System::Internal::CPUThreadInitialize(&error))
  {
    ERROR_LOG("Failed to start up: {}", error.GetDescription());
    LibretroLoadCheck::ShowFailure(s_environment, error.GetDescription());
    return false;
  }

  // With hardware output the boot waits for the frontend's context, where a failure would leave a black screen: what
  // can be known now ends the load with its reason.
  std::string message;
  if (const std::string problem = LibretroLoadCheck::FindProblem(info->path, s_system_directory, &message);
      !problem.empty())
  {
    ERROR_LOG("{}", problem);
    LibretroLoadCheck::ShowFailure(s_environment, message);
    ShutdownProcessState();
    return false;
  }

  if (!s_second_copy)
    RegisterMemoryMaps();

  s_game_path = info->path;
  s_video_output = 0;

  const char* software = Settings::GetRendererName(GPURenderer::Software);
  if (!IsSoftwareRendererLoaded())
  {
    if (LibretroHost::SetupHardwareOutput())
      return true;

    WARNING_LOG("The frontend has no usable hardware context, using the software renderer.");
    s_loaded_renderer = software;
    s_base_settings_interface->SetStringValue("GPU", "Renderer", software);
  }

  // The software renderer's pictures are made on the CPU; a device is created only for post-processing, and the
  // Vulkan library is not even loaded to look for one otherwise.
  GPU_SW::SetCPUDisplayEnabled(true);
  bool hardware_vulkan = false;
  if (System::SoftwareRendererNeedsDevice())
  {
    for (const GPUDevice::AdapterInfo& adapter : GPUDevice::GetAdapterListForAPI(RenderAPI::Vulkan))
      hardware_vulkan |= !GPUDevice::IsSoftwareAdapter(adapter.name);
    if (hardware_vulkan)
      GPUDevice::SetPreferredAPI(RenderAPI::Vulkan);
  }

  if (!LibretroHost::BootGame())
  {
    GPU_SW::SetCPUDisplayEnabled(false);
    ShutdownProcessState();
    return false;
  }

  // Said once what the software renderer's display goes through, rather than a guess before the device exists.
  if (g_gpu_device)
  {
    INFO_LOG("Software renderer: the picture is read back from a {} device{}.",
             GPUDevice::RenderAPIToString(g_gpu_device->GetRenderAPI()),
             hardware_vulkan ? "" : " (there is no hardware Vulkan device)");
  }
  else
  {
    INFO_LOG("Software renderer: the picture is made on the CPU, without a GPU device.");
  }
  return true;
}

RETRO_API bool retro_load_game_special(unsigned game_type, const retro_game_info* info, size_t num_info)
{
  return false;
}

RETRO_API void retro_unload_game(void)
{
  if (g_gpu_device)
    DestroyFrameResources();
  s_context_lost_state = {};
  System::ShutdownSystem(false);
  System::ExecuteFrame();
  GPU_SW::SetCPUDisplayEnabled(false);
  if (g_gpu_device)
    Host::ReleaseGPUDevice();
  if (s_video_output == 1)
    LibretroOpenGL::Shutdown();
  else if (s_video_output == 2)
    LibretroVulkan::Shutdown();
  ShutdownProcessState();
  Host::Internal::ClearBaseSettingsLayer();
  s_base_settings_interface.reset();
  LibretroCheats::UnloadGame(s_environment);
  LibretroDiskControl::Reset();

  // The next content starts from the default geometry, not the last game's picture size.
  s_video_width = DEFAULT_VIDEO_WIDTH;
  s_video_height = DEFAULT_VIDEO_HEIGHT;
  s_video_aspect_ratio = DEFAULT_VIDEO_ASPECT_RATIO;
}

RETRO_API unsigned retro_get_region(void)
{
  return (System::IsValid() && System::IsPALRegion()) ? RETRO_REGION_PAL : RETRO_REGION_NTSC;
}

RETRO_API void* retro_get_memory_data(unsigned id)
{
  return (id == RETRO_MEMORY_SYSTEM_RAM && System::IsValid()) ? Bus::g_ram : nullptr;
}

RETRO_API size_t retro_get_memory_size(unsigned id)
{
  return (id == RETRO_MEMORY_SYSTEM_RAM && System::IsValid()) ? Bus::g_ram_size : 0;
}
