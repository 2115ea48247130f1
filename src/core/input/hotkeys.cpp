/*
 * Connects named hotkeys to actions on the running system. Each row of g_common_hotkeys pairs a
 * configuration key and its display texts with a handler, and the macro around the handler decides
 * which input values make it act. The pause and menu rows ask CanPause first, the numbered slot
 * rows queue their work on the CPU thread, and the PGXP and resolution rows go through
 * ChangeGPUSetting. The handlers written out here change g_settings in memory rather than the
 * stored configuration. SetDefaultHotkeyConfig binds some of the rows by name, and a row of null
 * pointers ends the table.
 */
#include "core/input/hotkeys.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/settings_interface.h"
#include "common/timer.h"

#include "util/audio/audio_stream.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/postprocessing/postprocessing.h"
#include "util/translation.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/gpu/gpu.h"
#include "core/gpu/texture_replacements.h"
#include "core/hw/spu.h"
#include "core/services/achievements.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/imgui_overlays.h"

#include <fmt/format.h>

#include <cmath>

static constexpr const char* ICON_STOPWATCH = "\xef\x8f\xbd"; // U+F3FD
static constexpr const char* ICON_MUTE = "\xef\x9a\xa9";      // U+F6A9
static constexpr const char* ICON_VOLUME_UP = "\xef\x80\xa8"; // U+F028
static constexpr const char* ICON_VOLUME_DOWN = "\xef\x80\xa7";
static constexpr const char* ICON_CLOCK = "\xef\x80\x97";   // U+F017
static constexpr const char* ICON_WARNING = "\xef\x81\xb1"; // U+F071

// Counted from the last pause that CanPause granted in hardcore mode, not from the moment the
// system resumed.
static constexpr double PAUSE_COOLDOWN_SECONDS = 3.0;
static constexpr u32 NUM_SAVE_SLOTS = 10;

// Looks a message up in the "OSDMessage" context. A translated text is known only at run time, so
// callers with placeholders wrap the result in fmt::runtime, and a translation has to keep the
// same placeholders.
static std::string TranslateOSD(const char* msg)
{
  return Host::TranslateToString("OSDMessage", msg);
}

// Tells whether a pause may happen now, and in hardcore mode also records it: a granted request
// starts a new cooldown, whether or not the caller then pauses. Call it once, directly before the
// action, as the rows do. A refusal shows the remaining time and leaves the recorded time alone,
// so repeated presses do not lengthen the wait.
bool CanPause()
{
  static Common::Timer::Value s_last_pause_time = 0;

  // A paused system passes at once, so the cooldown can never block resuming. This path records no
  // time either, which means resuming does not start a new wait.
  if (!Achievements::IsHardcoreModeActive() || System::IsPaused())
    return true;

  const Common::Timer::Value now = Common::Timer::GetCurrentValue();
  const double elapsed = Common::Timer::ConvertValueToSeconds(now - s_last_pause_time);
  if (elapsed >= PAUSE_COOLDOWN_SECONDS)
  {
    // Takes down the notice of an earlier refusal, which could otherwise still be on screen
    // although the pause is now granted.
    Host::RemoveKeyedOSDMessage("PauseCooldown");
    s_last_pause_time = now;
    return true;
  }

  // Rounded up so that the notice never promises too little: after 1.2 seconds 1.8 remain and it
  // says 2. Since elapsed is below the cooldown here, the result is at least 1.
  const int remaining = static_cast<int>(std::ceil(PAUSE_COOLDOWN_SECONDS - elapsed));
  Host::AddIconOSDMessage("PauseCooldown", ICON_CLOCK,
                          Host::TranslatePluralToString(
                              "Hotkeys", "You cannot pause until another %n second(s) have passed.", "", remaining),
                          2.5f);
  return false;
}

// The path of a slot, or empty after telling the user that the game has no serial.
static std::string GetSlotPath(bool global, s32 slot, const char* key, const char* no_serial_message)
{
  // Global slots are not tied to a game, so they work without a serial and return before the
  // check.
  if (global)
    return System::GetGlobalSaveStateFileName(slot);

  const std::string& serial = System::GetGameSerial();
  // The serial is part of a game slot's file name. The caller passes the message key and text, so
  // loading and saving each explain the failure in their own words, and the empty result tells
  // them to stop without a second message.
  if (serial.empty())
  {
    Host::AddKeyedOSDMessage(key, TranslateOSD(no_serial_message), 15.0f);
    return {};
  }
  return System::GetGameSaveStateFileName(serial, slot);
}

// Loads a slot and reports each failure under the one key "LoadState". The steps go from cheap to
// costly: a running system, a usable path, an existing file, then the load itself. No message is
// added here on success.
void HotkeyLoadStateSlot(bool global, s32 slot)
{
  // Tested here, when the call queued by a slot row runs on the CPU thread, rather than when the
  // key is released. Without a running system the hotkey does nothing and shows nothing.
  if (!System::IsValid())
    return;

  const std::string path = GetSlotPath(global, slot, "LoadState", "Cannot load state for game without serial.");
  if (path.empty())
    return;

  // An empty slot is an ordinary case, so it gets a short notice for 5 seconds instead of the 15
  // second error text that a failed load produces.
  if (!FileSystem::FileExists(path.c_str()))
  {
    Host::AddKeyedOSDMessage("LoadState",
                             fmt::format(fmt::runtime(TranslateOSD("No save state found in slot {}.")), slot), 5.0f);
    return;
  }

  Error error;
  // The error object carries the reason out of LoadState, and its description fills {1} in the
  // message, below the slot number in {0}.
  if (!System::LoadState(path.c_str(), &error, true))
  {
    Host::AddKeyedOSDMessage("LoadState",
                             fmt::format(fmt::runtime(TranslateOSD("Failed to load state from slot {0}:\n{1}")), slot,
                                         error.GetDescription()),
                             15.0f);
  }
}

// The counterpart of HotkeyLoadStateSlot, with the same checks for a running system and a usable
// path but its own message key, "SaveState". It does not ask whether the slot is already taken, so
// an occupied slot is no obstacle to saving.
void HotkeySaveStateSlot(bool global, s32 slot)
{
  if (!System::IsValid())
    return;

  const std::string path = GetSlotPath(global, slot, "SaveState", "Cannot save state for game without serial.");
  if (path.empty())
    return;

  Error error;
  // The backup setting is read at the moment of saving, so a change to it applies from the next
  // save on.
  if (!System::SaveState(path.c_str(), &error, g_settings.create_save_state_backups))
  {
    Host::AddIconOSDMessage(
        "SaveState", ICON_WARNING,
        fmt::format(fmt::runtime(TranslateOSD("Failed to save state to slot {0}:\n{1}")), slot, error.GetDescription()),
        15.0f);
  }
}

namespace
{
// Keeps the running settings before a GPU setting changes and lets the GPU compare them after.
void ChangeGPUSetting(void (*change)(Settings& s))
{
  // A full copy, taken before change runs, because UpdateSettings gets the old values as its
  // argument and has to find the new ones in g_settings. Swapping these two steps would leave it
  // no difference to see.
  const Settings old_settings = g_settings;
  // A plain function pointer accepts only lambdas without captures, so each one must work out the
  // new value from s. That is why the resolution rows compute the scale twice, first to see
  // whether it changes and then inside the lambda. At scale 32, min(32, 31) + 1 is 32 again and
  // this function is not called at all.
  change(g_settings);
  // Without a running system or a GPU the new value is simply stored in g_settings, and there is
  // nothing to update.
  if (System::IsValid() && g_gpu)
  {
    // The device context is restored before UpdateSettings, which may need the device to apply the
    // change.
    g_gpu->RestoreDeviceContext();
    g_gpu->UpdateSettings(old_settings);
    // The states held in memory were made before the setting changed, so they are dropped instead
    // of being kept for use under the new one.
    System::ClearMemorySaveStates();
  }
}

// Takes the speed as a factor, where 1.0 is 100%. The rows step it by 0.1 and hold the lower end
// at 0.1, so a decrease from 0.15 gives 0.1 and the speed cannot reach 0 that way. Increases have
// no upper limit here. The reset row passes the configured value, which these steps leave
// unchanged.
void SetEmulationSpeed(float speed)
{
  // Stored first, so that the limiter update that follows works with the new speed.
  g_settings.emulation_speed = speed;
  System::UpdateSpeedLimiterState();
  // Steps of 0.1f are not exact in binary, so the percentage is rounded to the nearest whole
  // number; plain truncation could show one percent too little.
  Host::AddIconOSDMessage("EmulationSpeedChange", ICON_STOPWATCH,
                          fmt::format(fmt::runtime(TranslateOSD("Emulation speed set to {}%.")),
                                      static_cast<u32>(std::lround(speed * 100.0f))),
                          2.5f);
}

// Applies a volume in percent. The callers clamp before they step, which keeps the unsigned value
// within 0 to 200: at 195, volume up gives min(195, 190) + 10 = 200, and at 5, volume down gives
// max(5, 10) - 10 = 0 instead of wrapping below zero.
void SetVolume(u32 volume, const char* icon)
{
  // Changing the volume also ends a mute, so the level shown in the message is the one being
  // heard.
  g_settings.audio_output_muted = false;
  g_settings.audio_output_volume = volume;
  // Fast forward has a volume of its own. Setting both keeps the new level when the speed mode
  // changes, at the price of any separate fast forward level for this session.
  g_settings.audio_fast_forward_volume = volume;
  // There may be no output stream; the settings above then still hold the new volume.
  if (AudioStream* stream = SPU::GetOutputStream())
    stream->SetOutputVolume(volume);
  Host::AddIconOSDMessage("AudioControlHotkey", icon, fmt::format(fmt::runtime(TranslateOSD("Volume: {}%")), volume),
                          5.0f);
}

// Callers pass the state after the change, since the text announces the new state. Both texts go
// through TranslateOSD, so they must be the untranslated source strings.
void ShowToggle(const char* key, bool enabled, const char* on, const char* off)
{
  Host::AddKeyedOSDMessage(key, TranslateOSD(enabled ? on : off), 5.0f);
}

// The three ways a handler reads its value: on release only, following the state, or on every non-zero value.
#define RELEASE(...)                                                                                                   \
  [](s32 pressed)                                                                                                      \
  {                                                                                                                    \
    if (pressed == 0)                                                                                                  \
    {                                                                                                                  \
      __VA_ARGS__;                                                                                                     \
    }                                                                                                                  \
  }
// For controls that act while held, such as FastForward, Turbo and Rewind. The body can use state:
// a value of 1 makes it true and 0 makes it false, while a negative value skips the body and
// leaves the mode as it was. The variadic parameter lets a body contain commas.
#define FOLLOW(...)                                                                                                    \
  [](s32 pressed)                                                                                                      \
  {                                                                                                                    \
    if (pressed >= 0)                                                                                                  \
    {                                                                                                                  \
      const bool state = (pressed != 0);                                                                               \
      __VA_ARGS__;                                                                                                     \
    }                                                                                                                  \
  }
// Acts when the key goes down instead of when it comes up: 1 runs the body, and so does a negative
// value, while the release with 0 is ignored. TogglePGXPCPU is the row that uses it.
#define NON_ZERO(...)                                                                                                  \
  [](s32 pressed)                                                                                                      \
  {                                                                                                                    \
    if (pressed != 0)                                                                                                  \
    {                                                                                                                  \
      __VA_ARGS__;                                                                                                     \
    }                                                                                                                  \
  }

// Makes two rows, load and save, for one slot of the running game. n must be a plain number, as it
// is both pasted into the texts and used as the slot: SLOT_ROWS(3) gives the key
// "LoadGlobalState3", the label "Load Game State 3" and a call with (false, 3). Being a literal
// there, it needs no capture, and the lambdas stay convertible to function pointers. The last row
// has no comma, so each use supplies it.
#define SLOT_ROWS(n)                                                                                                   \
  {"LoadGlobalState" #n, "Save States", "Load Game State " #n,                                                         \
   RELEASE(Host::RunOnCPUThread([]() { HotkeyLoadStateSlot(false, n); }))},                                            \
  {                                                                                                                    \
    "SaveGlobalState" #n, "Save States", "Save Game State " #n,                                                        \
        RELEASE(Host::RunOnCPUThread([]() { HotkeySaveStateSlot(false, n); }))                                         \
  }
// The same pair for the slots shared by all games. GLOBAL_SLOT_ROWS(3) gives the key
// "LoadGameState3", the label "Load Global State 3" and a call with (true, 3), which needs no game
// serial.
#define GLOBAL_SLOT_ROWS(n)                                                                                            \
  {"LoadGameState" #n, "Save States", "Load Global State " #n,                                                         \
   RELEASE(Host::RunOnCPUThread([]() { HotkeyLoadStateSlot(true, n); }))},                                             \
  {                                                                                                                    \
    "SaveGameState" #n, "Save States", "Save Global State " #n,                                                        \
        RELEASE(Host::RunOnCPUThread([]() { HotkeySaveStateSlot(true, n); }))                                          \
  }
} // namespace

// The names are configuration keys: "LoadGlobalState{}" acts on the game's own slot and "LoadGameState{}" on the
// global one, as users' files store them; the display names say what each row does.
const HotkeyInfo g_common_hotkeys[] = {
    // General
    {"OpenPauseMenu", "General", "Open Pause Menu", RELEASE(if (CanPause()) FullscreenUI::OpenPauseMenu())},
    {"FastForward", "General", "Fast Forward", FOLLOW(System::SetFastForwardEnabled(state))},
    {"ToggleFastForward", "General", "Toggle Fast Forward",
     RELEASE(System::SetFastForwardEnabled(!System::IsFastForwardEnabled()))},
    {"Turbo", "General", "Turbo", FOLLOW(System::SetTurboEnabled(state))},
    {"ToggleTurbo", "General", "Toggle Turbo", RELEASE(System::SetTurboEnabled(!System::IsTurboEnabled()))},
    {"ToggleFullscreen", "General", "Toggle Fullscreen", RELEASE(Host::SetFullscreen(!Host::IsFullscreen()))},
    {"TogglePause", "General", "Toggle Pause", RELEASE(if (CanPause()) System::PauseSystem(!System::IsPaused()))},
    {"PowerOff", "General", "Power Off System",
     RELEASE(if (CanPause()) Host::RequestSystemShutdown(true, g_settings.save_state_on_exit, true))},
    {"Screenshot", "General", "Save Screenshot",
     RELEASE(System::SaveScreenshot(nullptr, g_settings.display_screenshot_mode, g_settings.display_screenshot_format,
                                    g_settings.display_screenshot_quality, true))},
    {"ToggleMediaCapture", "General", "Toggle Media Capture",
     RELEASE(if (System::GetMediaCapture()) System::StopMediaCapture(); else System::StartMediaCapture(std::string()))},
    {"OpenAchievements", "General", "Open Achievement List",
     RELEASE(if (CanPause()) FullscreenUI::OpenAchievementsWindow())},
    {"OpenLeaderboards", "General", "Open Leaderboard List",
     RELEASE(if (CanPause()) FullscreenUI::OpenLeaderboardsWindow())},

    // System
    {"Reset", "System", "Reset System", RELEASE(Host::RunOnCPUThread(System::ResetSystem))},
    {"ChangeDisc", "System", "Change Disc", RELEASE({
       if (!System::IsValid() || !System::HasMediaSubImages())
         return;
       const u32 current = System::GetMediaSubImageIndex();
       const u32 count = System::GetMediaSubImageCount();
       const u32 next = (count > 0) ? ((current + 1) % count) : current;
       if (next != current)
         Host::RunOnCPUThread([next]() { System::SwitchMediaSubImage(next); });
     })},
    {"SwapMemoryCards", "System", "Swap Memory Card Slots", RELEASE(System::SwapMemoryCards())},
    {"FrameStep", "System", "Frame Step", RELEASE(System::DoFrameStep())},
    {"Rewind", "System", "Rewind", FOLLOW(System::SetRewindState(state))},
    {"OpenRewindTimeline", "System", "Open Rewind Timeline",
     RELEASE(if (CanPause()) FullscreenUI::OpenRewindTimeline())},
    {"ToggleCheats", "System", "Toggle Cheats", RELEASE(System::DoToggleCheats())},
    {"ToggleOverclocking", "System", "Toggle Clock Speed Control (Overclocking)", RELEASE({
       if (!System::IsValid())
         return;
       g_settings.cpu_overclock_enable = !g_settings.cpu_overclock_enable;
       g_settings.UpdateOverclockActive();
       System::UpdateOverclock();
       const double mhz =
           g_settings.cpu_overclock_enable
               ? (static_cast<double>(g_settings.GetCPUOverclockPercent()) * 33868800.0 / 100.0 / 1000000.0)
               : 33.8688;
       Host::AddIconOSDMessage(
           "ToggleOverclocking", ICON_STOPWATCH,
           fmt::format(fmt::runtime(TranslateOSD(g_settings.cpu_overclock_enable
                                                     ? "CPU clock speed control enabled ({:.3f} MHz)."
                                                     : "CPU clock speed control disabled ({:.3f} MHz).")),
                       mhz),
           2.5f);
     })},
    {"IncreaseEmulationSpeed", "System", "Increase Emulation Speed",
     RELEASE(if (System::IsValid()) SetEmulationSpeed(g_settings.emulation_speed + 0.1f))},
    {"DecreaseEmulationSpeed", "System", "Decrease Emulation Speed",
     RELEASE(if (System::IsValid()) SetEmulationSpeed(std::max(g_settings.emulation_speed - 0.1f, 0.1f)))},
    {"ResetEmulationSpeed", "System", "Reset Emulation Speed",
     RELEASE(if (System::IsValid()) SetEmulationSpeed(Host::GetFloatSettingValue("Main", "EmulationSpeed", 1.0f)))},

    // Graphics
    {"ToggleSoftwareRendering", "Graphics", "Toggle Software Rendering",
     RELEASE(if (System::IsValid()) System::ToggleSoftwareRendering())},
    {"TogglePGXP", "Graphics", "Toggle PGXP", RELEASE({
       if (!System::IsValid())
         return;
       ChangeGPUSetting([](Settings& s) { s.gpu_pgxp_enable = !s.gpu_pgxp_enable; });
       ShowToggle("TogglePGXP", g_settings.gpu_pgxp_enable, "PGXP is now enabled.", "PGXP is now disabled.");
       if (g_settings.gpu_pgxp_enable)
         CPU::PGXP::Initialize();
       else
         CPU::PGXP::Shutdown();
       CPU::CodeCache::Reset();
       System::InterruptExecution();
     })},
    {"IncreaseResolutionScale", "Graphics", "Increase Resolution Scale", RELEASE({
       if (!System::IsValid())
         return;
       const u32 scale = std::min<u32>(g_settings.gpu_resolution_scale, 31) + 1;
       if (scale != g_settings.gpu_resolution_scale)
         ChangeGPUSetting([](Settings& s)
                          { s.gpu_resolution_scale = static_cast<u8>(std::min<u32>(s.gpu_resolution_scale, 31) + 1); });
     })},
    {"DecreaseResolutionScale", "Graphics", "Decrease Resolution Scale", RELEASE({
       if (!System::IsValid())
         return;
       // Unsigned: a scale of 0 wraps and is clamped to 32.
       const auto lower = [](u8 scale) { return static_cast<u8>(std::clamp<u32>(scale - 1u, 1u, 32u)); };
       if (lower(g_settings.gpu_resolution_scale) != g_settings.gpu_resolution_scale)
         ChangeGPUSetting(
             [](Settings& s)
             { s.gpu_resolution_scale = static_cast<u8>(std::clamp<u32>(s.gpu_resolution_scale - 1u, 1u, 32u)); });
     })},
    {"TogglePostProcessing", "Graphics", "Toggle Post-Processing",
     RELEASE(if (System::IsValid()) PostProcessing::DisplayChain.Toggle())},
    {"ToggleInternalPostProcessing", "Graphics", "Toggle Internal Post-Processing",
     RELEASE(if (System::IsValid()) PostProcessing::InternalChain.Toggle())},
    {"ReloadPostProcessingShaders", "Graphics", "Reload Post Processing Shaders",
     RELEASE(if (System::IsValid()) PostProcessing::ReloadShaders())},
    {"ReloadTextureReplacements", "Graphics", "Reload Texture Replacements", RELEASE({
       if (!System::IsValid())
         return;
       Host::AddKeyedOSDMessage("ReloadTextureReplacements", TranslateOSD("Texture replacements reloaded."), 10.0f);
       TextureReplacements::Reload();
     })},
    {"ToggleWidescreen", "Graphics", "Toggle Widescreen", RELEASE(System::ToggleWidescreen())},
    {"TogglePGXPDepth", "Graphics", "Toggle PGXP Depth Buffer", RELEASE({
       if (!System::IsValid() || !g_settings.gpu_pgxp_enable)
         return;
       ChangeGPUSetting([](Settings& s) { s.gpu_pgxp_depth_buffer = !s.gpu_pgxp_depth_buffer; });
       ShowToggle("TogglePGXPDepth", g_settings.gpu_pgxp_depth_buffer, "PGXP Depth Buffer is now enabled.",
                  "PGXP Depth Buffer is now disabled.");
     })},
    {"TogglePGXPCPU", "Graphics", "Toggle PGXP CPU Mode", NON_ZERO({
       if (!System::IsValid() || !g_settings.gpu_pgxp_enable)
         return;
       ChangeGPUSetting([](Settings& s) { s.gpu_pgxp_cpu = !s.gpu_pgxp_cpu; });
       ShowToggle("TogglePGXPCPU", g_settings.gpu_pgxp_cpu, "PGXP CPU mode is now enabled.",
                  "PGXP CPU mode is now disabled.");
       CPU::PGXP::Shutdown();
       CPU::PGXP::Initialize();
       CPU::CodeCache::Reset();
       System::InterruptExecution();
     })},
    {"ToggleOSD", "Graphics", "Toggle On-Screen Display", RELEASE({
       static constexpr struct
       {
         // The name in the "Display" section of the configuration, which has to belong to the same
         // switch as the field beside it.
         const char* key;
         // A pointer to member, so that one loop can flip different bools of g_settings.
         bool Settings::*field;
         // Used when the configuration has no entry for the key. Only the status indicators count
         // as switched on in that case.
         bool default_value;
       } switches[] = {
           {"ShowFPS", &Settings::display_show_fps, false},
           {"ShowSpeed", &Settings::display_show_speed, false},
           {"ShowGPUStatistics", &Settings::display_show_gpu_stats, false},
           {"ShowResolution", &Settings::display_show_resolution, false},
           {"ShowLatencyStatistics", &Settings::display_show_latency_stats, false},
           {"ShowCPU", &Settings::display_show_cpu_usage, false},
           {"ShowGPU", &Settings::display_show_gpu_usage, false},
           {"ShowFrameTimes", &Settings::display_show_frame_times, false},
           {"ShowStatusIndicators", &Settings::display_show_status_indicators, true},
           {"ShowInputs", &Settings::display_show_inputs, false},
           {"ShowEnhancements", &Settings::display_show_enhancements, false},
       };
       for (const auto& sw : switches)
       {
         // The stored configuration decides which switches take part, and only g_settings is
         // flipped. With ShowFPS on and ShowGPU off in the configuration, one press hides the
         // frame rate and the next brings it back, while the GPU usage is never touched. Testing
         // g_settings instead would forget what to bring back once everything is hidden.
         if (Host::GetBoolSettingValue("Display", sw.key, sw.default_value))
           g_settings.*sw.field = !(g_settings.*sw.field);
       }
     })},
    {"RotateClockwise", "Graphics", "Rotate Display Clockwise",
     RELEASE(g_settings.display_rotation =
                 static_cast<DisplayRotation>((static_cast<u8>(g_settings.display_rotation) + 1) % 4))},
    {"RotateCounterclockwise", "Graphics", "Rotate Display Counterclockwise",
     RELEASE(g_settings.display_rotation =
                 static_cast<DisplayRotation>((static_cast<u8>(g_settings.display_rotation) + 3) % 4))},

    // Audio
    {"AudioMute", "Audio", "Toggle Mute", RELEASE({
       if (!System::IsValid())
         return;
       g_settings.audio_output_muted = !g_settings.audio_output_muted;
       const u32 volume = System::GetAudioOutputVolume();
       if (AudioStream* stream = SPU::GetOutputStream())
         stream->SetOutputVolume(volume);
       if (g_settings.audio_output_muted)
         Host::AddIconOSDMessage("AudioControlHotkey", ICON_MUTE, TranslateOSD("Volume: Muted"), 5.0f);
       else
         Host::AddIconOSDMessage("AudioControlHotkey", ICON_VOLUME_UP,
                                 fmt::format(fmt::runtime(TranslateOSD("Volume: {}%")), volume), 5.0f);
     })},
    {"AudioCDAudioMute", "Audio", "Toggle CD Audio Mute", RELEASE({
       if (!System::IsValid())
         return;
       g_settings.cdrom_mute_cd_audio = !g_settings.cdrom_mute_cd_audio;
       Host::AddIconOSDMessage("AudioControlHotkey", g_settings.cdrom_mute_cd_audio ? ICON_MUTE : ICON_VOLUME_UP,
                               TranslateOSD(g_settings.cdrom_mute_cd_audio ? "CD Audio Muted." : "CD Audio Unmuted."),
                               2.0f);
     })},
    {"AudioVolumeUp", "Audio", "Volume Up",
     RELEASE(if (System::IsValid())
                 SetVolume(std::min<u32>(System::GetAudioOutputVolume(), 190) + 10, ICON_VOLUME_UP))},
    {"AudioVolumeDown", "Audio", "Volume Down",
     RELEASE(if (System::IsValid())
                 SetVolume(std::max<u32>(System::GetAudioOutputVolume(), 10) - 10, ICON_VOLUME_DOWN))},

    // Save States
    {"LoadSelectedSaveState", "Save States", "Load From Selected Slot",
     RELEASE(Host::RunOnCPUThread(SaveStateSelectorUI::LoadCurrentSlot))},
    {"SaveSelectedSaveState", "Save States", "Save To Selected Slot",
     RELEASE(Host::RunOnCPUThread(SaveStateSelectorUI::SaveCurrentSlot))},
    {"SelectPreviousSaveStateSlot", "Save States", "Select Previous Save Slot",
     RELEASE(Host::RunOnCPUThread([]() { SaveStateSelectorUI::SelectPreviousSlot(true); }))},
    {"SelectNextSaveStateSlot", "Save States", "Select Next Save Slot",
     RELEASE(Host::RunOnCPUThread([]() { SaveStateSelectorUI::SelectNextSlot(true); }))},
    {"SaveStateAndSelectNextSlot", "Save States", "Save State and Select Next Slot", RELEASE({
       if (!System::IsValid())
         return;
       SaveStateSelectorUI::SaveCurrentSlot();
       SaveStateSelectorUI::SelectNextSlot(false);
     })},
    {"UndoLoadState", "Save States", "Undo Load State",
     RELEASE(Host::RunOnCPUThread([]() { System::UndoLoadState(); }))},
    SLOT_ROWS(1),
    SLOT_ROWS(2),
    SLOT_ROWS(3),
    SLOT_ROWS(4),
    SLOT_ROWS(5),
    SLOT_ROWS(6),
    SLOT_ROWS(7),
    SLOT_ROWS(8),
    SLOT_ROWS(9),
    SLOT_ROWS(10),
    GLOBAL_SLOT_ROWS(1),
    GLOBAL_SLOT_ROWS(2),
    GLOBAL_SLOT_ROWS(3),
    GLOBAL_SLOT_ROWS(4),
    GLOBAL_SLOT_ROWS(5),
    GLOBAL_SLOT_ROWS(6),
    GLOBAL_SLOT_ROWS(7),
    GLOBAL_SLOT_ROWS(8),
    GLOBAL_SLOT_ROWS(9),
    GLOBAL_SLOT_ROWS(10),

    {nullptr, nullptr, nullptr, nullptr},
};

// Writes the default bindings into si. Each name must match the first field of a row in
// g_common_hotkeys, or the binding reaches no handler. Rows not named here, among them the
// numbered slots, start without a binding.
void Settings::SetDefaultHotkeyConfig(SettingsInterface& si)
{
  // Removes the user's own bindings too. Without it, rows that have no default would keep their
  // old keys, which might clash with the ones set below.
  si.ClearSection("Hotkeys");
  // Works as a hold: the row follows its input, so fast forward ends when Tab is released.
  si.SetStringValue("Hotkeys", "FastForward", "Keyboard/Tab");
  // The & joins two inputs of one controller into a chord, so neither stick alone sets it off.
  // Unlike the Tab binding, this one stays on until it is used again.
  si.SetStringValue("Hotkeys", "ToggleFastForward", "SDL-0/LeftStick & SDL-0/RightStick");
  // Space and Escape both lead through CanPause, so the hardcore cooldown applies to these
  // defaults as well.
  si.SetStringValue("Hotkeys", "TogglePause", "Keyboard/Space");
  si.SetStringValue("Hotkeys", "Screenshot", "Keyboard/F10");
  si.SetStringValue("Hotkeys", "ToggleFullscreen", "Keyboard/F11");
  si.SetStringValue("Hotkeys", "OpenPauseMenu", "Keyboard/Escape");
  // F1 to F4 work on the slot currently chosen in the save state selector, which makes every slot
  // reachable without binding the numbered rows.
  si.SetStringValue("Hotkeys", "LoadSelectedSaveState", "Keyboard/F1");
  si.SetStringValue("Hotkeys", "SaveSelectedSaveState", "Keyboard/F2");
  si.SetStringValue("Hotkeys", "SelectPreviousSaveStateSlot", "Keyboard/F3");
  si.SetStringValue("Hotkeys", "SelectNextSaveStateSlot", "Keyboard/F4");
}
