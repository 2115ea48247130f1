/*
 * Fills the shared g_settings record from the stored settings and carries each change over to the
 * running machine, the GPU device, audio, input and the servers. LoadSettings() builds the record
 * in layers: stored values, game database entry, automatic run-ahead, widescreen patch ratio, then
 * a final consistency pass. ApplySettings() sets the previous record aside, reloads, and compares
 * old with new field by field, so that subsystems restart only where a value they depend on has
 * changed. The GPU is recreated first when needed, because ApplyToRunningMachine() and later steps
 * work on g_gpu. The toggles near the end alter the live state without writing to the stored
 * settings.
 */
#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/settings_interface.h"
#include "common/small_string.h"

#include "util/audio/audio_stream.h"
#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/media_capture.h"
#include "util/platform_misc.h"
#include "util/postprocessing/postprocessing.h"
#include "util/translation.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/gte.h"
#include "core/gpu/gpu.h"
#include "core/gpu/gpu_sw.h"
#include "core/gpu/texture_replacements.h"
#include "core/hw/bus.h"
#include "core/hw/parallel_port.h"
#include "core/hw/spu.h"
#include "core/input/controller.h"
#include "core/input/multitap.h"
#include "core/input/pad.h"
#include "core/services/achievements.h"
#include "core/services/cheats.h"
#include "core/services/gdb_server.h"
#include "core/services/netplay.h"
#include "core/services/pine_server.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

LOG_CHANNEL(System);

namespace System
{

// Each icon is one three-byte UTF-8 character with the lead byte 0xEF.
// LogUnsafeSettingsToConsole() depends on that to find icons, so an icon encoded differently would
// reach the console unreplaced.
static constexpr const char* ICON_COGS = "\xef\x82\x85";         // U+F085
static constexpr const char* ICON_MICROCHIP = "\xef\x8b\x9b";    // U+F2DB
static constexpr const char* ICON_COMPACT_DISC = "\xef\x94\x9f"; // U+F51F
static constexpr const char* ICON_TV = "\xef\x89\xac";           // U+F26C
static constexpr const char* ICON_MAGIC = "\xef\x83\x90";        // U+F0D0
static constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b";      // U+F11B
static constexpr const char* ICON_SHOE_PRINTS = "\xef\x9c\x8c";  // U+F70C
static constexpr const char* ICON_PAINT_ROLLER = "\xef\x96\xaa"; // U+F5AA
static constexpr const char* ICON_HEADPHONES = "\xef\x80\xa5";   // U+F025

static void WarnAboutUnsafeSettings();
static void LogUnsafeSettingsToConsole(const SmallStringBase& messages);
static void ApplyAutomaticRunahead(const GameDatabase::Entry* entry);
static bool HasEnabledWidescreenPatch(const SettingsInterface& si, const std::string& serial);
static bool GPUSettingsChanged(const Settings& old_settings);

// Whether any of the fields differs between g_settings and the old record.
template<typename... Fields>
static bool AnyChanged(const Settings& old_settings, Fields Settings::*... fields)
{
  // The fold expands to one comparison per member pointer, joined by ||, so it stops at the first
  // field that differs. Each field's own operator!= decides, which lets strings, enums and arrays
  // be mixed in one call.
  return ((g_settings.*fields != old_settings.*fields) || ...);
}
static void ApplyToRunningMachine(const Settings& old_settings);

// Recomputed by every LoadSettings().
static bool s_automatic_runahead_active = false;

} // namespace System

// Rebuilds g_settings only; nothing here restarts a subsystem to match, which is left to
// ApplySettings(). Each step overrides the ones before it, so their order decides which value
// wins.
void System::LoadSettings(bool display_osd_messages)
{
  // The device thread must not read settings while the record is replaced.
  GPUDevice::RunOnDeviceThread([]() {});

  // The lock is held to the end of the function and handed on to the loaders, so the record, the
  // host settings and the input bindings all come from the same state of the settings.
  auto lock = Host::GetSettingsLock();
  SettingsInterface& si = *Host::GetSettingsInterface();
  g_settings.Load(si);
  g_settings.UpdateLogSettings();
  Host::LoadSettings(si, lock);
  InputManager::ReloadSources(si, lock);
  LoadInputBindings(si, lock);

  // Runs before the game database and the automatic choices touch the record, so the warning
  // speaks about the values that were loaded, not about adjustments made for the game.
  WarnAboutUnsafeSettings();

  const std::string& serial = GetGameSerial();
  // Without a serial no lookup is made and entry stays null. Both users of it below cope with
  // that: the first tests it, and ApplyAutomaticRunahead() returns early.
  const GameDatabase::Entry* entry = serial.empty() ? nullptr : GameDatabase::GetEntryForSerial(serial);
  if (g_settings.apply_compatibility_settings && entry)
    entry->ApplySettings(g_settings, display_osd_messages);

  // Must follow the database entry, because it tests the run-ahead and rewind fields and should
  // see them as the entry leaves them.
  ApplyAutomaticRunahead(entry);

  // Only Auto gives way to the patch; a ratio picked explicitly stays as it is. In hardcore mode
  // the patch list is not even looked up.
  if (g_settings.display_aspect_ratio == DisplayAspectRatio::Auto && !serial.empty() &&
      !Achievements::IsHardcoreModeActive() && HasEnabledWidescreenPatch(si, serial))
  {
    g_settings.display_aspect_ratio = DisplayAspectRatio::R16_9;
  }

  // Comes last so that it judges the final combination, including the run-ahead frame and the
  // aspect ratio chosen just above.
  g_settings.FixIncompatibleSettings(display_osd_messages);
}

// Collects one line per risky setting, then shows them as a single on-screen message and logs the
// same text. With nothing to report it takes down the message left by an earlier load.
void System::WarnAboutUnsafeSettings()
{
  SmallStackString<512> messages;
  const auto append = [&messages](const char* icon, std::string_view message)
  { messages.append_format("{} {}\n", icon, message); };

  // With all enhancements off, the individual checks below are skipped and one line says so
  // instead. The compatibility check further down stands outside this choice and can add its line
  // in both cases.
  if (g_settings.disable_all_enhancements)
  {
    append(ICON_COGS, Host::TranslateToStringView("System", "All enhancements are currently disabled."));
  }
  else
  {
    if (g_settings.cpu_overclock_active)
    {
      // The translated format string is known only at run time, so fmt::runtime is needed to
      // bypass the compile-time check. A translation must therefore keep placeholders that fit the
      // arguments, or fmt throws when formatting.
      append(ICON_MICROCHIP,
             fmt::format(fmt::runtime(Host::TranslateToStringView(
                             "System", "CPU clock speed is set to {}% ({} / {}). This may crash games.")),
                         g_settings.GetCPUOverclockPercent(), g_settings.cpu_overclock_numerator,
                         g_settings.cpu_overclock_denominator));
    }
    // Speedups below 3 pass without a warning. The message gives twice the factor as the effective
    // speed, so 3 reads as "3x (effective speed 6x)".
    if (g_settings.cdrom_read_speedup >= 3)
    {
      append(ICON_COMPACT_DISC,
             fmt::format(fmt::runtime(Host::TranslateToStringView(
                             "System", "CD-ROM read speedup set to {}x (effective speed {}x). This may crash games.")),
                         g_settings.cdrom_read_speedup, g_settings.cdrom_read_speedup * 2));
    }
    // Factors 1 and 2 are quiet. Zero is not a standstill but means instant seeking, hence the
    // word in place of a number; a value of 3 is shown as "3x".
    if (g_settings.cdrom_seek_speedup != 1 && g_settings.cdrom_seek_speedup != 2)
    {
      const std::string speed = (g_settings.cdrom_seek_speedup == 0)
                                    ? Host::TranslateToString("System", "Instant")
                                    : fmt::format("{}x", g_settings.cdrom_seek_speedup);
      append(ICON_COMPACT_DISC, fmt::format(fmt::runtime(Host::TranslateToStringView(
                                                "System", "CD-ROM seek speedup set to {}. This may crash games.")),
                                            speed));
    }
    if (g_settings.gpu_force_ntsc_timings)
    {
      append(ICON_TV, Host::TranslateToStringView("System",
                                                  "Force NTSC timings is enabled. Games may run at incorrect speeds."));
    }
    // These options are reported only when a hardware renderer is configured. Rounding of texture
    // coordinates further needs a resolution scale of at least 2 before it is mentioned.
    if (g_settings.gpu_renderer != GPURenderer::Software)
    {
      if (g_settings.gpu_multisamples != 1)
      {
        append(ICON_MAGIC, Host::TranslateToStringView(
                               "System", "Multisample anti-aliasing is enabled, some games may not render correctly."));
      }
      if (g_settings.gpu_resolution_scale >= 2 && g_settings.gpu_force_round_texcoords)
      {
        append(ICON_MAGIC,
               Host::TranslateToStringView(
                   "System", "Round upscaled texture coordinates is enabled. This may cause rendering errors."));
      }
    }
    if (g_settings.enable_8mb_ram)
    {
      append(ICON_MICROCHIP,
             Host::TranslateToStringView("System", "8MB RAM is enabled, this may be incompatible with some games."));
    }
  }

  if (!g_settings.apply_compatibility_settings)
  {
    append(ICON_GAMEPAD,
           Host::TranslateToStringView(
               "System", "Compatibility settings are not enabled. Some games may not function correctly."));
  }

  // Taking the keyed message down matters when the user has just corrected the last risky setting;
  // otherwise the old warning would stay up until it timed out.
  if (messages.empty())
  {
    Host::RemoveKeyedOSDMessage("performance_settings_warning");
    return;
  }

  // Every appended line ends in a newline, so the last one is cut: "a\nb\n" becomes "a\nb" and the
  // message shows no blank line at its end.
  if (messages.back() == '\n')
    messages.erase(static_cast<s32>(messages.length()) - 1, 1);

  LogUnsafeSettingsToConsole(messages);
  Host::AddKeyedOSDMessage("performance_settings_warning", std::string(messages.view()), 10.0f);
}

void System::LogUnsafeSettingsToConsole(const SmallStringBase& messages)
{
  // The console cannot show the icon font: every three-byte icon becomes a tag.
  SmallString console_messages;
  // A view into the caller's buffer, not a copy; it holds only while messages is left unmodified,
  // as it is during this loop.
  const std::string_view text = messages.view();
  for (size_t i = 0; i < text.length(); i++)
  {
    // The cast to u8 is needed because a plain char may be signed, and 0xEF would then compare as
    // a negative number. The length test keeps the skip inside the text; a lead byte with fewer
    // than three bytes left is copied as it stands.
    if (static_cast<u8>(text[i]) == 0xEF && (text.length() - i) >= 3)
    {
      console_messages.append("[Unsafe Settings]");
      // Together with the loop's own increment this moves on by three bytes, the whole icon. The
      // space that follows the icon is copied next and separates the tag from the text.
      i += 2;
      continue;
    }
    console_messages.append(text[i]);
  }

  WARNING_LOG("{}", console_messages.view());
}

// Turns on one frame of run-ahead for games whose database genre suggests that input lag matters,
// provided the user left run-ahead and rewind alone. The result goes into g_settings, so
// ApplySettings() sees it as an ordinary change of runahead_frames.
void System::ApplyAutomaticRunahead(const GameDatabase::Entry* entry)
{
  // The former state is kept before the flag is cleared, so every early return below leaves the
  // flag false while the end of the function can still tell a fresh start from a repeat.
  const bool was_active = s_automatic_runahead_active;
  s_automatic_runahead_active = false;

  // A frame count other than zero counts as the user's or the database's own choice and is not
  // overridden. Rewind, a machine found too slow, and a game without a database entry each rule
  // the feature out as well.
  if (!g_settings.automatic_runahead || g_settings.runahead_frames != 0 || g_settings.rewind_enable ||
      Internal::IsAutomaticRunaheadTooSlow() || !entry)
  {
    return;
  }

  // The match is by substring and case-sensitive, so a genre such as "2D Fighting" qualifies while
  // "fighting" does not. An empty genre matches none of the three.
  const std::string& genre = entry->genre;
  if (genre.find("Fighting") == std::string::npos && genre.find("Shooter") == std::string::npos &&
      genre.find("Platformer") == std::string::npos)
  {
    return;
  }

  g_settings.runahead_frames = 1;
  s_automatic_runahead_active = true;
  // Announce only the change from off to on. Settings are reloaded often, and ApplySettings() may
  // load twice in a row, which would otherwise repeat the message.
  if (!was_active)
  {
    Host::AddIconOSDMessage("automatic_runahead", ICON_SHOE_PRINTS,
                            Host::TranslateToString("System", "Run-ahead is on to cut input lag in this game."), 5.0f);
  }
}

// Looks only at patches that are enabled for this serial; with none enabled, any_of over the empty
// list gives false.
bool System::HasEnabledWidescreenPatch(const SettingsInterface& si, const std::string& serial)
{
  const std::vector<std::string> patches = GetEnabledGamePatches(si, serial);
  return std::any_of(patches.begin(), patches.end(),
                     [](const std::string& name) { return GetGamePatchKind(name) == GamePatchKind::Widescreen; });
}

// Tells run-ahead chosen automatically from run-ahead set by the user, which runahead_frames alone
// cannot do. The answer dates from the latest LoadSettings().
bool System::Internal::IsAutomaticRunaheadActive()
{
  return s_automatic_runahead_active;
}

// The order of the steps matters: reload, recreate the GPU if needed, update the machine, then
// input, servers and host. Each block compares with old_settings, so the effective values count,
// including those set by the database or by automatic run-ahead.
void System::ApplySettings(bool display_osd_messages)
{
  DEV_LOG("Applying settings...");

  // Waits for the device thread before the move below empties the live record; the same wait
  // inside LoadSettings() would come too late for that.
  GPUDevice::RunOnDeviceThread([]() {});

  // The move leaves g_settings in an unspecified state, so a default record is assigned before
  // anything reads it. The old record is const and serves as the reference for every comparison
  // that follows.
  const Settings old_settings = std::move(g_settings);
  g_settings = Settings();
  LoadSettings(display_osd_messages);

  // Whether the game's own settings apply is known only after a first load. If that changed, the
  // layer is added or removed and the values must be read again, since the first load saw the
  // former set of layers.
  if (g_settings.apply_game_settings != old_settings.apply_game_settings)
  {
    UpdateGameSettingsLayer();
    LoadSettings(display_osd_messages);
  }

  if (IsValid())
  {
    // These options belong to the device itself, so a change is passed to RecreateGPU() as its
    // second argument. A change of renderer or of the hardware thread alone also recreates the
    // GPU, but passes false there.
    const bool device_flags_changed =
        AnyChanged(old_settings, &Settings::gpu_threaded_presentation, &Settings::gpu_use_debug_device,
                   &Settings::gpu_disable_shader_cache, &Settings::gpu_disable_dual_source_blend,
                   &Settings::gpu_disable_framebuffer_fetch, &Settings::gpu_disable_texture_buffers,
                   &Settings::gpu_disable_texture_copy_to_self, &Settings::gpu_disable_memory_import,
                   &Settings::gpu_disable_raster_order_views, &Settings::display_exclusive_fullscreen_control);
    if (device_flags_changed || g_settings.gpu_renderer != old_settings.gpu_renderer ||
        g_settings.gpu_use_hardware_thread != old_settings.gpu_use_hardware_thread)
    {
      Host::AddIconOSDMessage(
          "RendererSwitch", ICON_PAINT_ROLLER,
          fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Switching to {}{} GPU renderer.")),
                      Settings::GetRendererName(g_settings.gpu_renderer),
                      g_settings.gpu_use_debug_device ? " (debug)" : ""),
          5.0f);
      RecreateGPU(g_settings.gpu_renderer, device_flags_changed);
    }
    else if (g_gpu && !g_gpu->IsHardwareRenderer() && GPU_SW::IsCPUDisplayEnabled() &&
             (g_gpu_device != nullptr) != SoftwareRendererNeedsDevice())
    {
      // Post-processing turned on draws on a device, which the software renderer does without otherwise; turned off
      // again, the device goes and the pictures are made on the CPU.
      RecreateGPU(GPURenderer::Software, g_gpu_device != nullptr);
    }
  }

  // Validity is asked again instead of being remembered, because the GPU may just have been
  // recreated. Without a machine, a device can still be presenting, so its vsync is updated
  // directly; with one, UpdateSpeedLimiterState() is called for the same fields.
  if (IsValid())
  {
    ApplyToRunningMachine(old_settings);
  }
  else if (g_gpu_device &&
           AnyChanged(old_settings, &Settings::display_vsync, &Settings::display_disable_mailbox_presentation,
                      &Settings::display_relaxed_vsync))
  {
    UpdateDisplayVSync();
  }

  if (g_gpu_device)
  {
    // The setting is a percentage and ImGui wants a factor: 150 becomes 1.5.
    if (g_settings.display_osd_scale != old_settings.display_osd_scale)
      ImGuiManager::SetGlobalScale(g_settings.display_osd_scale / 100.0f);
    if (g_settings.display_show_osd_messages != old_settings.display_show_osd_messages)
      ImGuiManager::SetShowOSDMessages(g_settings.display_show_osd_messages);
  }

  if (IsValid())
  {
    // A changed type means new controller objects, which are then reset. With the types unchanged
    // the existing controllers are kept and only read their options again. A port can be empty, so
    // each pointer is tested in both branches.
    if (g_settings.controller_types != old_settings.controller_types)
    {
      UpdateControllers();
      for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
      {
        if (Controller* controller = Pad::GetController(i))
          controller->Reset();
      }
    }
    else
    {
      // The lock taken by LoadSettings() was released on its return, so reading the settings again
      // here needs a new one. It covers just this branch.
      auto lock = Host::GetSettingsLock();
      SettingsInterface& si = *Host::GetSettingsInterface();
      for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
      {
        if (Controller* controller = Pad::GetController(i))
          controller->LoadSettings(si, Controller::GetSettingsSection(i).c_str(), false);
      }
    }
  }

  if (g_settings.multitap_mode != old_settings.multitap_mode)
  {
    // Each multitap is on if its own port or both are selected: Port1Only gives on and off,
    // BothPorts gives on and on, and every other mode switches the two off.
    const MultitapMode mode = g_settings.multitap_mode;
    Pad::GetMultitap(0)->SetEnable(mode == MultitapMode::Port1Only || mode == MultitapMode::BothPorts, 0);
    Pad::GetMultitap(1)->SetEnable(mode == MultitapMode::Port2Only || mode == MultitapMode::BothPorts, 1);
  }

  if (IsValid() && AnyChanged(old_settings, &Settings::pio_device_type, &Settings::pio_flash_image_path,
                              &Settings::pio_flash_write_enable, &Settings::pio_switch_active))
  {
    ParallelPort::UpdateSettings(old_settings);
  }

  Achievements::UpdateSettings(old_settings);
  FullscreenUI::CheckForConfigChanges(old_settings);

  if (g_settings.pine_enable != old_settings.pine_enable || g_settings.pine_slot != old_settings.pine_slot)
  {
    // Stopping first lets one path serve both a changed slot and a changed switch. If the server
    // is to stay off, the socket multiplexer is released as well.
    PINEServer::Shutdown();
    if (g_settings.pine_enable)
      PINEServer::Initialize(g_settings.pine_slot);
    else
      ReleaseSocketMultiplexer();
  }

  if (g_settings.export_shared_memory != old_settings.export_shared_memory)
  {
    // A map that cannot be made leaves the machine on the one it has, and the setting as that map is.
    Error error;
    if (!Bus::ReallocateMemoryMap(g_settings.export_shared_memory, &error))
    {
      ERROR_LOG("Failed to reallocate memory map: {}", error.GetDescription());
      Host::AddKeyedOSDMessage("ExportSharedMemory",
                               fmt::format(fmt::runtime(Host::TranslateToStringView(
                                               "OSDMessage", "Failed to remap the console's memory: {}")),
                                           error.GetDescription()),
                               20.0f);
      // Both copies are put back. The live one must describe the map actually in use, or the next
      // comparison would start from a wrong value; the stored one would otherwise ask for the
      // failed map again at the next load.
      g_settings.export_shared_memory = old_settings.export_shared_memory;
      Host::SetBaseBoolSettingValue("Hacks", "ExportSharedMemory", old_settings.export_shared_memory);
    }
  }

  if (AnyChanged(old_settings, &Settings::log_level, &Settings::log_filter, &Settings::log_timestamps,
                 &Settings::log_to_console, &Settings::log_to_debug, &Settings::log_to_window, &Settings::log_to_file))
  {
    g_settings.UpdateLogSettings();
  }

  Host::CheckForSettingsChanges(old_settings);

  // Runs after all other changes, so patches are chosen under the final settings and the
  // performance figures start afresh. Execution is interrupted only if it is in progress.
  if (IsValid())
  {
    UpdateGamePatches();
    ResetPerformanceCounters();
    if (IsExecuting())
      InterruptExecution();
  }
}

// Lists the fields whose change calls for g_gpu->UpdateSettings(). A setting missing here does not
// trigger that call by itself, so a new GPU option that can change at run time has to be added.
bool System::GPUSettingsChanged(const Settings& old_settings)
{
  return AnyChanged(
      old_settings, &Settings::gpu_resolution_scale, &Settings::gpu_multisamples, &Settings::gpu_use_thread,
      &Settings::gpu_use_software_fast_rasterizer, &Settings::gpu_use_software_renderer_for_readbacks,
      &Settings::gpu_per_sample_shading, &Settings::gpu_true_color, &Settings::gpu_debanding,
      &Settings::gpu_scaled_dithering, &Settings::gpu_force_round_texcoords, &Settings::gpu_accurate_blending,
      &Settings::gpu_texture_filter, &Settings::gpu_sprite_texture_filter, &Settings::gpu_disable_interlacing,
      &Settings::gpu_force_ntsc_timings, &Settings::gpu_line_detect_mode, &Settings::gpu_downsample_mode,
      &Settings::gpu_downsample_scale, &Settings::gpu_wireframe_mode, &Settings::gpu_24bit_chroma_smoothing,
      &Settings::gpu_pgxp_enable, &Settings::gpu_pgxp_texture_correction, &Settings::gpu_pgxp_color_correction,
      &Settings::gpu_pgxp_depth_buffer, &Settings::gpu_max_runahead, &Settings::display_deinterlacing_mode,
      &Settings::display_crop_mode, &Settings::display_aspect_ratio, &Settings::display_show_gpu_usage,
      &Settings::display_scaling, &Settings::display_active_start_offset, &Settings::display_active_end_offset,
      &Settings::display_line_start_offset, &Settings::display_line_end_offset, &Settings::rewind_enable,
      &Settings::runahead_frames);
}

// Expects a valid machine and an existing g_gpu, which is used without a test. ApplySettings()
// ensures the first and calls this only after any recreation of the GPU.
void System::ApplyToRunningMachine(const Settings& old_settings)
{
  // Rewind and run-ahead states in memory were taken under the old settings, so they are dropped
  // before anything below changes.
  ClearMemorySaveStates();

  // The fraction counts only while overclocking is active: going from 2/1 to 3/1 with it off does
  // nothing, and switching it on later is caught by the first comparison.
  if (g_settings.cpu_overclock_active != old_settings.cpu_overclock_active ||
      (g_settings.cpu_overclock_active &&
       (g_settings.cpu_overclock_numerator != old_settings.cpu_overclock_numerator ||
        g_settings.cpu_overclock_denominator != old_settings.cpu_overclock_denominator)))
  {
    UpdateOverclock();
  }

  if (g_settings.audio_backend != old_settings.audio_backend)
  {
    Host::AddIconOSDMessage(
        "AudioBackendSwitch", ICON_HEADPHONES,
        fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Switching to {} audio backend.")),
                    AudioStream::GetBackendDisplayName(g_settings.audio_backend)),
        5.0f);
    SPU::RecreateOutputStream();
  }
  else if (g_settings.audio_driver != old_settings.audio_driver ||
           g_settings.audio_output_device != old_settings.audio_output_device)
  {
    SPU::RecreateOutputStream();
  }

  if (g_settings.audio_stream_parameters.stretch_mode != old_settings.audio_stream_parameters.stretch_mode)
    SPU::GetOutputStream()->SetStretchMode(g_settings.audio_stream_parameters.stretch_mode);

  if (g_settings.audio_stream_parameters != old_settings.audio_stream_parameters)
  {
    SPU::RecreateOutputStream();
    UpdateSpeedLimiterState();
  }

  if (g_settings.emulation_speed != old_settings.emulation_speed)
  {
    // The period has to be computed before the throttler is reset, so that timing starts again
    // with the new speed. An active netplay session keeps a period of its own and is told
    // separately.
    Internal::UpdateThrottlePeriod();
    Internal::ResetThrottler();
    if (Netplay::IsActive())
      Netplay::UpdateThrottlePeriod();
  }

  if (g_settings.cpu_execution_mode != old_settings.cpu_execution_mode ||
      g_settings.cpu_fastmem_mode != old_settings.cpu_fastmem_mode)
  {
    Host::AddIconOSDMessage(
        "CPUExecutionModeSwitch", ICON_MICROCHIP,
        fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Switching to {} CPU execution mode.")),
                    Host::TranslateToStringView(
                        "CPUExecutionMode", Settings::GetCPUExecutionModeDisplayName(g_settings.cpu_execution_mode))),
        5.0f);
    CPU::ExecutionModeChanged();
    // The code cache is shut down according to the old mode and set up according to the new one.
    // Going from interpreter to a recompiler runs only the second step; a change of fastmem mode
    // under a recompiler runs both, which rebuilds the cache.
    if (old_settings.cpu_execution_mode != CPUExecutionMode::Interpreter)
      CPU::CodeCache::Shutdown();
    if (g_settings.cpu_execution_mode != CPUExecutionMode::Interpreter)
      CPU::CodeCache::Initialize();
  }
  else if (CPU::CodeCache::IsUsingAnyRecompiler() &&
           AnyChanged(old_settings, &Settings::cpu_recompiler_memory_exceptions,
                      &Settings::cpu_recompiler_block_linking, &Settings::cpu_recompiler_interpreter_fallback,
                      &Settings::cpu_recompiler_icache, &Settings::bios_tty_logging))
  {
    Host::AddIconOSDMessage("CPUFlushAllBlocks", ICON_MICROCHIP,
                            Host::TranslateToString("OSDMessage", "Recompiler options changed, flushing all blocks."),
                            5.0f);
    CPU::ExecutionModeChanged();
  }
  else if (g_settings.cpu_execution_mode == CPUExecutionMode::Interpreter &&
           g_settings.bios_tty_logging != old_settings.bios_tty_logging)
  {
    CPU::UpdateDebugDispatcherFlag();
  }

  if (g_settings.enable_cheats != old_settings.enable_cheats)
  {
    if (g_settings.enable_cheats)
      LoadCheatList();
    else
      SetCheatList(nullptr);
  }

  // Set without a comparison, since the stream may have been recreated above and then needs the
  // current volume. There may also be no stream, hence the test.
  if (AudioStream* stream = SPU::GetOutputStream())
    stream->SetOutputVolume(GetAudioOutputVolume());

  if (GPUSettingsChanged(old_settings))
  {
    g_gpu->UpdateSettings(old_settings);
    // While paused, no new frame comes along to show the change, so the current one is presented
    // again by hand. The GPU's device context is restored afterwards.
    if (IsPaused())
    {
      PresentDisplay(false, false);
      g_gpu->RestoreDeviceContext();
    }
  }

  // The two custom numbers matter only while the Custom ratio is selected. With any other ratio,
  // editing them does not disturb the GTE.
  if (g_settings.gpu_widescreen_hack != old_settings.gpu_widescreen_hack ||
      g_settings.display_aspect_ratio != old_settings.display_aspect_ratio ||
      (g_settings.display_aspect_ratio == DisplayAspectRatio::Custom &&
       (g_settings.display_aspect_ratio_custom_numerator != old_settings.display_aspect_ratio_custom_numerator ||
        g_settings.display_aspect_ratio_custom_denominator != old_settings.display_aspect_ratio_custom_denominator)))
  {
    GTE::UpdateAspectRatio();
  }

  if (g_settings.gpu_pgxp_enable != old_settings.gpu_pgxp_enable ||
      (g_settings.gpu_pgxp_enable && AnyChanged(old_settings, &Settings::gpu_pgxp_culling,
                                                &Settings::gpu_pgxp_vertex_cache, &Settings::gpu_pgxp_cpu)))
  {
    // Shutdown follows the old flag and start-up the new one, so changing an option while PGXP
    // stays on runs both. The code cache is then reset so that no block compiled under the former
    // options is reused.
    if (old_settings.gpu_pgxp_enable)
      CPU::PGXP::Shutdown();
    if (g_settings.gpu_pgxp_enable)
      CPU::PGXP::Initialize();
    CPU::CodeCache::Reset();
  }

  if (g_settings.display_show_gpu_stats != old_settings.display_show_gpu_stats)
    g_gpu->ResetStatistics();

  if (g_settings.display_border_overlay != old_settings.display_border_overlay && IsPaused())
  {
    PresentDisplay(false, false);
    g_gpu->RestoreDeviceContext();
  }

  if (g_settings.cdrom_readahead_sectors != old_settings.cdrom_readahead_sectors)
    CDROM::SetReadaheadSectors(g_settings.cdrom_readahead_sectors);

  if (AnyChanged(old_settings, &Settings::memory_card_types, &Settings::memory_card_paths,
                 &Settings::memory_card_use_playlist_title))
  {
    UpdateMemoryCardTypes();
  }

  if (AnyChanged(old_settings, &Settings::rewind_enable, &Settings::rewind_save_frequency, &Settings::rewind_save_slots,
                 &Settings::runahead_frames))
  {
    UpdateMemorySaveStateSettings();
  }

  if (g_settings.texture_replacements_enable_vram_write_replacements !=
          old_settings.texture_replacements_enable_vram_write_replacements ||
      g_settings.texture_replacements_preload_textures != old_settings.texture_replacements_preload_textures)
  {
    TextureReplacements::Reload();
  }

  // Gathers the fields that bear on pacing and presentation. It stands after the audio and
  // throttle steps above, so the limiter is worked out from their new state.
  if (AnyChanged(old_settings, &Settings::audio_backend, &Settings::increase_timer_resolution,
                 &Settings::emulation_speed, &Settings::fast_forward_speed, &Settings::sync_to_host_refresh_rate,
                 &Settings::display_optimal_frame_pacing, &Settings::display_pre_frame_sleep,
                 &Settings::display_skip_presenting_duplicate_frames, &Settings::display_vsync,
                 &Settings::display_disable_mailbox_presentation, &Settings::display_relaxed_vsync,
                 &Settings::display_pre_frame_sleep_buffer))
  {
    UpdateSpeedLimiterState();
  }

  if (g_settings.inhibit_screensaver != old_settings.inhibit_screensaver)
  {
    if (g_settings.inhibit_screensaver)
      PlatformMisc::SuspendScreensaver();
    else
      PlatformMisc::ResumeScreensaver();
  }

  // Called on every pass without comparing anything here.
  PostProcessing::UpdateSettings();

  if (g_settings.debug_enable_gdb_server != old_settings.debug_enable_gdb_server ||
      g_settings.debug_gdb_server_port != old_settings.debug_gdb_server_port)
  {
    // A new port needs a restart too, so the server is stopped in every case and started again
    // only if it is enabled.
    GDBServer::Shutdown();
    if (g_settings.debug_enable_gdb_server)
      GDBServer::Initialize(g_settings.debug_gdb_server_port);
  }
}

// Writes defaults into the given interface and leaves g_settings untouched; they take effect once
// the settings are loaded again.
void System::SetDefaultSettings(SettingsInterface& si)
{
  Settings temp;

  // Controller types and the overlay choices survive a reset to defaults.
  temp.controller_types = g_settings.controller_types;
  temp.display_show_osd_messages = g_settings.display_show_osd_messages;
  temp.display_show_fps = g_settings.display_show_fps;
  temp.display_show_speed = g_settings.display_show_speed;
  temp.display_show_gpu_stats = g_settings.display_show_gpu_stats;
  temp.display_show_resolution = g_settings.display_show_resolution;
  temp.display_show_cpu_usage = g_settings.display_show_cpu_usage;
  temp.display_show_gpu_usage = g_settings.display_show_gpu_usage;
  temp.display_show_frame_times = g_settings.display_show_frame_times;

  temp.Save(si, false);

  // The capture options are written key by key, because they are not taken from the Settings
  // record saved above.
  si.SetStringValue("MediaCapture", "Backend", MediaCapture::GetBackendName(MediaCapture::DEFAULT_BACKEND));
  si.SetStringValue("MediaCapture", "Container", "mp4");
  si.SetBoolValue("MediaCapture", "VideoCapture", true);
  si.SetIntValue("MediaCapture", "VideoWidth", 640);
  si.SetIntValue("MediaCapture", "VideoHeight", 480);
  si.SetBoolValue("MediaCapture", "VideoAutoSize", false);
  si.SetIntValue("MediaCapture", "VideoBitrate", 6000);
  si.SetStringValue("MediaCapture", "VideoCodec", "");
  si.SetBoolValue("MediaCapture", "VideoCodecUseArgs", false);
  si.SetStringValue("MediaCapture", "AudioCodecArgs", "");
  si.SetBoolValue("MediaCapture", "AudioCapture", true);
  si.SetIntValue("MediaCapture", "AudioBitrate", 128);
  si.SetStringValue("MediaCapture", "AudioCodec", "");
  si.SetBoolValue("MediaCapture", "AudioCodecUseArgs", false);
}

// Flips the hack and picks a matching aspect ratio for the live record only. The stored settings
// stay as they are, so the next load brings their values back.
void System::ToggleWidescreen()
{
  g_settings.gpu_widescreen_hack = !g_settings.gpu_widescreen_hack;

  // The ratio is read from the stored settings because the one in g_settings may already have been
  // changed by an earlier toggle or a patch. A name that cannot be parsed counts as Auto.
  const DisplayAspectRatio user_ratio =
      Settings::ParseDisplayAspectRatio(
          Host::GetStringSettingValue("Display", "AspectRatio",
                                      Settings::GetDisplayAspectRatioName(DisplayAspectRatio::Auto))
              .c_str())
          .value_or(DisplayAspectRatio::Auto);

  // A narrow or automatic choice goes to 16:9 with the hack on and returns to itself when off:
  // 4:3, 16:9, 4:3. Any other choice is taken as wide enough, so it is used with the hack on and
  // replaced by Auto when off.
  if (user_ratio == DisplayAspectRatio::Auto || user_ratio == DisplayAspectRatio::R4_3 ||
      user_ratio == DisplayAspectRatio::PAR1_1)
  {
    g_settings.display_aspect_ratio = g_settings.gpu_widescreen_hack ? DisplayAspectRatio::R16_9 : user_ratio;
  }
  else
  {
    g_settings.display_aspect_ratio = g_settings.gpu_widescreen_hack ? user_ratio : DisplayAspectRatio::Auto;
  }

  Host::AddKeyedOSDMessage(
      "WidescreenHack",
      fmt::format(
          fmt::runtime(g_settings.gpu_widescreen_hack
                           ? Host::TranslateToStringView(
                                 "OSDMessage", "Widescreen hack is now enabled, and aspect ratio is set to {}.")
                           : Host::TranslateToStringView(
                                 "OSDMessage", "Widescreen hack is now disabled, and aspect ratio is set to {}.")),
          Settings::GetDisplayAspectRatioDisplayName(g_settings.display_aspect_ratio)),
      5.0f);

  // Has to follow both assignments, so that the GTE sees the new flag together with the new ratio.
  GTE::UpdateAspectRatio();
}

void System::ToggleSoftwareRendering()
{
  // If software is the configured renderer, there is no hardware renderer to switch to, so the
  // toggle does nothing.
  if (IsShutdown() || g_settings.gpu_renderer == GPURenderer::Software)
    return;

  // The running GPU decides the direction, and g_settings.gpu_renderer is left unchanged. It
  // therefore still names the hardware renderer to return to on the next toggle.
  const GPURenderer new_renderer = g_gpu->IsHardwareRenderer() ? GPURenderer::Software : g_settings.gpu_renderer;

  Host::AddIconOSDMessage(
      "SoftwareRendering", ICON_PAINT_ROLLER,
      fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Switching to {} renderer...")),
                  Settings::GetRendererDisplayName(new_renderer)),
      2.5f);
  RecreateGPU(new_renderer, false);
  ResetPerformanceCounters();
}

// Asks the host for a window that fits the current picture. A scale of exactly zero stands for the
// renderer's own scale: the resolution scale in hardware, 1 in software.
void System::RequestDisplaySize(float scale)
{
  if (!IsValid())
    return;

  if (scale == 0.0f)
    scale = g_gpu->IsHardwareRenderer() ? static_cast<float>(g_settings.gpu_resolution_scale) : 1.0f;

  const float w = static_cast<float>(g_gpu->GetDisplayWidth());
  const float h = static_cast<float>(g_gpu->GetDisplayHeight());
  // All three values are checked before they are used as divisors. The test is written as a
  // negated "greater than" so that a NaN ratio is turned away too, which "less than or equal"
  // would let through.
  const float aspect = g_gpu->ComputeDisplayAspectRatio();

  // A display without a size (nothing shown yet) has no size to ask for.
  if (w <= 0.0f || h <= 0.0f || !(aspect > 0.0f))
    return;

  s32 requested_width = static_cast<s32>(std::ceil(w * scale));
  // Width is kept and height is corrected for non-square pixels. For 256x240 at a ratio of 4:3,
  // (256 / 240) / (4 / 3) is 0.8, so 240 lines become 192, and a scale of 2 asks for 512 by about
  // 384.
  s32 requested_height = static_cast<s32>(std::ceil(h * ((w / h) / aspect) * scale));
  // Neither side may fall below one pixel. Rounding up already ensures that for a positive scale;
  // a negative one would give zero or less and is caught here.
  if (requested_width < 2)
    requested_width = 1;
  if (requested_height < 2)
    requested_height = 1;

  // The size was worked out for the upright picture, so a quarter turn exchanges the sides:
  // 640x480 is requested as 480x640. A half turn needs no change.
  if (g_settings.display_rotation == DisplayRotation::Rotate90 ||
      g_settings.display_rotation == DisplayRotation::Rotate270)
  {
    std::swap(requested_width, requested_height);
  }

  Host::RequestResizeHostDisplay(requested_width, requested_height);
}

// Only MatchWindow ties the aspect ratio to the window, so only then, and with the widescreen hack
// on, does the GTE need an update. The GPU is asked to check its resolution scale after every
// resize.
void System::HostDisplayResized()
{
  if (!IsValid())
    return;

  if (g_settings.gpu_widescreen_hack && g_settings.display_aspect_ratio == DisplayAspectRatio::MatchWindow)
    GTE::UpdateAspectRatio();

  g_gpu->UpdateResolutionScale();
}
