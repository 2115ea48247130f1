/*
 * Builds the emulation, BIOS, console, audio and advanced pages of the settings menu as
 * immediate-mode rows, drawn from the stored values on each call. Most rows go through shared
 * drawing helpers that take a section, a key and a default, and the page code adds the links
 * between rows. A setting read after its row can react within the same frame, while one read
 * before it lags a frame, so the order of statements matters. Choices made in a dialog or file
 * selector arrive later, in callbacks that take the settings lock and find their layer again
 * through GetDialogInterface.
 */
#include "common/log.h"
#include "common/path.h"
#include "common/settings_interface.h"
#include "common/small_string.h"

#include "util/audio/audio_stream.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/system/bios.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

// FSUI_STR makes an owned std::string, for text that is kept, joined or formatted; FSUI_CSTR gives
// a pointer for passing straight to a row.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)

namespace FullscreenUI
{
// "{icon} {label}", translated.
static std::string IconTitle(const char* icon, const char* label)
{
  return fmt::format("{} {}", icon, Host::TranslateToStringView("FullscreenUI", label));
}

// A dialog that outlives the game's settings it was opened for writes nothing: its choices meant that game.
static SettingsInterface* GetDialogInterface(bool game_settings)
{
  // A null result means there is no layer to write to, so callers test it before storing. The flag
  // is taken when the dialog opens, so a choice made for the global settings doesn't land in a
  // game's layer, nor the other way round.
  return game_settings ? GetGameSettingsInterface() : Host::Internal::GetBaseSettingsLayer();
}

// Runs parallel to s_emulation_speed_titles: the factor at one index belongs to the title at the
// same index, so index 11 pairs 1.25 with the 125% title. Insert or remove entries in both at the
// same place. The factor 0.0 stands for Unlimited.
static constexpr std::array<float, 26> s_emulation_speed_values = {
    0.0f,  0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.25f, 1.5f,
    1.75f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f,  10.0f};
// The frame rates are the factor times 60 and times 50, with any fraction dropped: 1.25 gives 75
// and 62.5, written as 62. Keep the size in step with the number of texts, as a std::array with
// too few initializers fills up with null pointers.
static constexpr std::array<const char*, 26> s_emulation_speed_titles = {
    "Unlimited",
    "10% [6 FPS (NTSC) / 5 FPS (PAL)]",
    "20% [12 FPS (NTSC) / 10 FPS (PAL)]",
    "30% [18 FPS (NTSC) / 15 FPS (PAL)]",
    "40% [24 FPS (NTSC) / 20 FPS (PAL)]",
    "50% [30 FPS (NTSC) / 25 FPS (PAL)]",
    "60% [36 FPS (NTSC) / 30 FPS (PAL)]",
    "70% [42 FPS (NTSC) / 35 FPS (PAL)]",
    "80% [48 FPS (NTSC) / 40 FPS (PAL)]",
    "90% [54 FPS (NTSC) / 45 FPS (PAL)]",
    "100% [60 FPS (NTSC) / 50 FPS (PAL)]",
    "125% [75 FPS (NTSC) / 62 FPS (PAL)]",
    "150% [90 FPS (NTSC) / 75 FPS (PAL)]",
    "175% [105 FPS (NTSC) / 87 FPS (PAL)]",
    "200% [120 FPS (NTSC) / 100 FPS (PAL)]",
    "250% [150 FPS (NTSC) / 125 FPS (PAL)]",
    "300% [180 FPS (NTSC) / 150 FPS (PAL)]",
    "350% [210 FPS (NTSC) / 175 FPS (PAL)]",
    "400% [240 FPS (NTSC) / 200 FPS (PAL)]",
    "450% [270 FPS (NTSC) / 225 FPS (PAL)]",
    "500% [300 FPS (NTSC) / 250 FPS (PAL)]",
    "600% [360 FPS (NTSC) / 300 FPS (PAL)]",
    "700% [420 FPS (NTSC) / 350 FPS (PAL)]",
    "800% [480 FPS (NTSC) / 400 FPS (PAL)]",
    "900% [540 FPS (NTSC) / 450 FPS (PAL)]",
    "1000% [600 FPS (NTSC) / 500 FPS (PAL)]",
};
// The position is the number of frames: 0 is Disabled and 3 is "3 Frames". GetRewindSummaryText
// relies on this when it takes 1 or more as runahead being on.
static constexpr const char* s_runahead_options[] = {"Disabled", "1 Frame",  "2 Frames", "3 Frames",
                                                     "4 Frames", "5 Frames", "6 Frames", "7 Frames",
                                                     "8 Frames", "9 Frames", "10 Frames"};
// Indexed by the numeric value of ConsoleRegion, so the order has to follow that enum. The
// pointers lead to string literals, which is why a dialog callback may hold on to one after the
// page has been drawn.
static constexpr const char* s_bios_config_keys[] = {"", "PathNTSCJ", "PathNTSCU", "PathPAL"};

// Position 0 is the maximum, 1 leaves the drive at double speed, and from 2 on the position equals
// the factor. The speed in brackets is the factor times two, so position 5 reads "5x (10x Speed)".
static constexpr const char* s_cdrom_read_speeds[] = {"Maximum (After Each Sector Is Read)",
                                                      "None (Double Speed)",
                                                      "2x (Quad Speed)",
                                                      "3x (6x Speed)",
                                                      "4x (8x Speed)",
                                                      "5x (10x Speed)",
                                                      "6x (12x Speed)",
                                                      "7x (14x Speed)",
                                                      "8x (16x Speed)",
                                                      "9x (18x Speed)",
                                                      "10x (20x Speed)"};
// Laid out like the read speeds, so position 2 means 2x here as well, which is the default both
// rows pass.
static constexpr const char* s_cdrom_seek_speeds[] = {
    "Infinite/Instantaneous", "None (Normal Speed)", "2x", "3x", "4x", "5x", "6x", "7x", "8x", "9x", "10x"};

// Returns the reason why rewind is off, or the estimated cost when it is on. The checks go in
// order of precedence: with runahead at 1 or more the first message is returned, even if
// RewindEnable is true.
static std::string GetRewindSummaryText(SettingsInterface* bsi)
{
  if (GetEffectiveIntSetting(bsi, "Main", "RunaheadFrameCount", 0) >= 1)
  {
    return FSUI_STR(
        "Rewind is disabled because runahead is enabled. Runahead will significantly increase system requirements.");
  }
  if (!GetEffectiveBoolSetting(bsi, "Main", "RewindEnable", false))
  {
    return FSUI_STR(
        "Rewind is not enabled. Please note that enabling rewind may significantly increase system requirements.");
  }

  const u32 resolution_scale = GetEffectiveUIntSetting(bsi, "GPU", "ResolutionScale", 1);
  const float frequency = GetEffectiveFloatSetting(bsi, "Main", "RewindFrequency", 0.5f);
  const s32 stored_slots = GetEffectiveIntSetting(bsi, "Main", "RewindSaveSlots", 10);
  // A negative count is raised to 0 before the conversion to unsigned; otherwise -1 would become
  // 4294967295 slots and blow up the estimates.
  const u32 slots = static_cast<u32>(std::max(stored_slots, 0));
  // The time covered is the number of slots times the interval between saves: 10 slots at 0.5 give
  // 5.00 seconds. An interval of about zero is taken as a save on each frame at 60 per second, so
  // 10 slots then cover 0.17 seconds.
  const float duration =
      static_cast<float>(slots) * ((frequency <= std::numeric_limits<float>::epsilon()) ? (1.0f / 60.0f) : frequency);

  u64 ram = 0, vram = 0;
  // Fills in byte counts. The divisions by 1048576 below turn them into MB with integer
  // arithmetic, so the fraction is dropped: 1572864 bytes are reported as 1 MB.
  System::CalculateRewindMemoryUsage(slots, resolution_scale, &ram, &vram);
  // The format string is translated at run time and can't be checked by the compiler, hence
  // fmt::runtime. Numbered fields let a translation put the values in another order, but the
  // numbers must match the order of the arguments here.
  return fmt::format(fmt::runtime(FSUI_STR("Rewind for {0} frames, lasting {1:.2f} seconds will require up to {2} MB "
                                           "of RAM and {3} MB of VRAM.")),
                     slots, duration, ram / 1048576, vram / 1048576);
}

// BeginMenuButtons and EndMenuButtons have to enclose all rows, so a page must not return between
// them.
void DrawEmulationSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  ImGuiFullscreen::BeginMenuButtons();

  // Shares the section and the two speed tables among the three rows. The label has to arrive
  // untranslated, because IconTitle translates it, while the summary is passed on as it is and so
  // arrives translated.
  const auto speed_row =
      [bsi](const char* icon, const char* label, const char* summary, const char* key, float default_value)
  {
    DrawFloatListSetting(bsi, IconTitle(icon, label).c_str(), summary, "Main", key, default_value,
                         s_emulation_speed_titles.data(), s_emulation_speed_values.data(),
                         s_emulation_speed_titles.size(), true);
  };
  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Speed Control"));
  speed_row("\uF2F2", "Emulation Speed",
            FSUI_CSTR("Sets the target emulation speed. It is not guaranteed that this speed will be reached on all "
                      "systems."),
            "EmulationSpeed", 1.0f);
  // The default 0.0 is the table's Unlimited entry. The defaults of the three rows, 1.0, 0.0 and
  // 2.0, all occur in s_emulation_speed_values, so an unset key has a matching title.
  speed_row("\uF0E7", "Fast Forward Speed",
            FSUI_CSTR("Sets the fast forward speed. It is not guaranteed that this speed will be reached on all "
                      "systems."),
            "FastForwardSpeed", 0.0f);
  speed_row("\uF0E7", "Turbo Speed",
            FSUI_CSTR("Sets the turbo speed. It is not guaranteed that this speed will be reached on all systems."),
            "TurboSpeed", 2.0f);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Latency Control"));
  // Edits the same key as the VSync row of the essentials page, with the same default; change both
  // together.
  DrawToggleSetting(bsi, IconTitle("\uF26C", "Vertical Sync (VSync)").c_str(),
                    FSUI_CSTR("Synchronizes presentation of the console's frames to the host. GSync/FreeSync users "
                              "should enable Optimal Frame Pacing instead."),
                    "Display", "VSync", false);
  DrawToggleSetting(bsi, IconTitle("\uF0EB", "Sync To Host Refresh Rate").c_str(),
                    FSUI_CSTR("Adjusts the emulation speed so the console's refresh rate matches the host when VSync "
                              "is enabled. Also works at two, three or four times the console's rate, such as 120 Hz."),
                    "Main", "SyncToHostRefreshRate", false);
  // Read after both rows, so a switch on either can take effect on the rows below within this
  // frame. Both settings have to be on. The flag works in two directions: it is passed as it is
  // for black frame insertion, and negated for duplicate skipping and frameskip.
  const bool vsync_sync = GetEffectiveBoolSetting(bsi, "Display", "VSync", false) &&
                          GetEffectiveBoolSetting(bsi, "Main", "SyncToHostRefreshRate", false);
  DrawToggleSetting(bsi, IconTitle("\uF26C", "Black Frame Insertion").c_str(),
                    FSUI_CSTR("Shows a black frame between frames on a display at twice the console's rate, such as "
                              "120 Hz, for sharper motion. Needs VSync and Sync To Host Refresh Rate."),
                    "Display", "BlackFrameInsertion", false, vsync_sync);
  DrawToggleSetting(bsi, IconTitle("\uF3FD", "Optimal Frame Pacing").c_str(),
                    FSUI_CSTR("Ensures every frame generated is displayed for optimal pacing. Enable for variable "
                              "refresh displays, such as GSync/FreeSync. Disable if you are having speed or sound "
                              "issues."),
                    "Display", "OptimalFramePacing", false);
  const bool optimal_pacing = GetEffectiveBoolSetting(bsi, "Display", "OptimalFramePacing", false);
  DrawToggleSetting(bsi, IconTitle("\uE06F", "Reduce Input Latency").c_str(),
                    FSUI_CSTR("Reduces input latency by delaying the start of frame until closer to the presentation "
                              "time."),
                    "Display", "PreFrameSleep", false, optimal_pacing);
  DrawToggleSetting(bsi, IconTitle("\uF5E7", "Skip Duplicate Frame Display").c_str(),
                    FSUI_CSTR("Skips the presentation/display of frames that are not unique. Can result in worse "
                              "frame pacing."),
                    "Display", "SkipPresentingDuplicateFrames", false, !vsync_sync);
  DrawToggleSetting(bsi, IconTitle("\uF050", "Frameskip").c_str(),
                    FSUI_CSTR("Leaves up to three frames in a row undisplayed when the system can't keep up. Not used "
                              "with Optimal Frame Pacing or syncing to host refresh."),
                    "Display", "FrameSkip", true, !vsync_sync);
  // The buffer row tests both flags, because PreFrameSleep may be stored as true while Optimal
  // Frame Pacing is off.
  const bool pre_frame_sleep = GetEffectiveBoolSetting(bsi, "Display", "PreFrameSleep", false);
  DrawFloatRangeSetting(bsi, IconTitle("\uF240", "Frame Time Buffer").c_str(),
                        FSUI_CSTR("Specifies the amount of buffer time added, which reduces the additional sleep time "
                                  "introduced."),
                        "Display", "PreFrameSleepBuffer", 2.0f, 0.0f, 20.0f, "%.1f", optimal_pacing && pre_frame_sleep);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Runahead/Rewind"));
  DrawToggleSetting(bsi, IconTitle("\uF04A", "Enable Rewinding").c_str(),
                    FSUI_CSTR("Saves state periodically so you can rewind any mistakes while playing."), "Main",
                    "RewindEnable", false);
  // The lower end of 0.00 seconds is a valid choice: GetRewindSummaryText counts it as saving on
  // each frame. The upper end is 3600 seconds, one hour between states.
  DrawFloatRangeSetting(bsi, IconTitle("\uF0C7", "Rewind Save Frequency").c_str(),
                        FSUI_CSTR("How often a rewind state will be created. Higher frequencies have greater system "
                                  "requirements."),
                        "Main", "RewindFrequency", 0.5f, 0.0f, 3600.0f, FSUI_CSTR("%.2f Seconds"));
  // The row offers 1 to 10000, but a stored value may lie outside that, so the summary text clamps
  // for itself.
  DrawIntRangeSetting(bsi, IconTitle("\uF7A0", "Rewind Save Slots").c_str(),
                      FSUI_CSTR("How many saves will be kept for rewinding. Higher values have greater memory "
                                "requirements."),
                      "Main", "RewindSaveSlots", 10, 1, 10000, FSUI_CSTR("%d Frames"));

  // Read before the rows below, so a change on them shows in the line from the next frame.
  const std::string rewind_summary = GetRewindSummaryText(bsi);
  DrawIntListSetting(bsi, IconTitle("\uF70C", "Runahead").c_str(),
                     FSUI_CSTR("Simulates the system ahead of time and rolls back/replays to reduce input lag. Very "
                               "high system requirements."),
                     "Main", "RunaheadFrameCount", 0, s_runahead_options, std::size(s_runahead_options), true);
  DrawToggleSetting(bsi, IconTitle("\uF70C", "Automatic Runahead").c_str(),
                    FSUI_CSTR("Runs one frame ahead in fighting, shooter and platform games to cut input lag when "
                              "Runahead is Disabled and rewind is off. Turns itself off for the game if it can't keep "
                              "full speed."),
                    "Main", "AutomaticRunahead", false);
  // The result is ignored, because this line only informs.
  ImGuiFullscreen::ActiveButton(rewind_summary.c_str(), false, false, ImGuiFullscreen::MENU_ROW_HEIGHT_SINGLE);

  ImGuiFullscreen::EndMenuButtons();
}

// Draws one region's row. The setting has three states, kept apart from the row through to the
// callback: no key in a game's settings means the global choice applies, an empty text means
// auto-detection, and other text is the name of an image.
static void DrawBIOSRegionSetting(SettingsInterface* bsi, ConsoleRegion region)
{
  const bool game_settings = IsEditingGameSettings(bsi);
  const char* key = s_bios_config_keys[static_cast<u32>(region)];
  const char* region_name = Settings::GetConsoleRegionDisplayName(region);
  const std::string title = fmt::format(fmt::runtime(FSUI_STR("BIOS for {}")), region_name);
  const std::string summary =
      fmt::format(fmt::runtime(FSUI_STR("BIOS to use when emulating {} consoles.")), region_name);

  std::optional<std::string> value;
  // Reads the layer itself and not the effective value, as only this tells a missing key from one
  // the game has set. The global settings have nothing to fall back on, so there a missing key is
  // treated as an empty text and shown as Auto-Detect.
  if (std::string stored; bsi->GetStringValue("BIOS", key, &stored))
    value = std::move(stored);
  else if (!game_settings)
    value = std::string();

  const std::string shown = !value.has_value() ? FSUI_STR("Use Global Setting")
                            : value->empty()   ? FSUI_STR("Auto-Detect")
                                               : value.value();
  if (!ImGuiFullscreen::MenuButtonWithValue(title.c_str(), summary.c_str(), shown.c_str()))
    return;

  // The callback tells the fixed choices apart by index, so the order here counts. For a game, 0
  // is the global setting, 1 is auto-detect and images start at 2; for the global settings, 0 is
  // auto-detect and images start at 1.
  ImGuiFullscreen::ChoiceDialogOptions options;
  if (game_settings)
    options.emplace_back(FSUI_STR("Use Global Setting"), !value.has_value());
  options.emplace_back(FSUI_STR("Auto-Detect"), value.has_value() && value->empty());
  // Taken before the images are added, so this is the number of fixed choices: 2 for a game, 1
  // otherwise.
  const size_t first_image = options.size();
  // The directory is searched when the row is pressed, not on each frame. If the stored image is
  // no longer among the files found, no option is marked as current.
  for (const auto& [name, info] : BIOS::FindBIOSImagesInDirectory(EmuFolders::Bios.c_str()))
    options.emplace_back(name, value.has_value() && value.value() == name);

  // Captures plain values and a pointer to a literal, not bsi, which may be gone by the time the
  // user chooses.
  ImGuiFullscreen::OpenChoiceDialog(title, false, std::move(options),
                                    [game_settings, key, first_image](s32 index, const std::string& text, bool)
                                    {
                                      // A negative index stands for no choice: nothing is stored,
                                      // but the dialog is closed below all the same.
                                      if (index >= 0)
                                      {
                                        // Taken before the lookup, so that finding the layer,
                                        // writing to it and reporting the change all happen under
                                        // one lock.
                                        const Host::SettingsLock lock = Host::GetSettingsLock();
                                        if (SettingsInterface* target = GetDialogInterface(game_settings))
                                        {
                                          // The tests build on each other. For a game, index 0
                                          // deletes the key, index 1 is below first_image and
                                          // stores an empty text, and index 3 stores the name of
                                          // the second image. For the global settings the first
                                          // test fails, so index 0 goes on to the second one and
                                          // stores the empty text.
                                          if (game_settings && index == 0)
                                            target->DeleteValue("BIOS", key);
                                          else if (static_cast<size_t>(index) < first_image)
                                            target->SetStringValue("BIOS", key, "");
                                          else
                                            target->SetStringValue("BIOS", key, text.c_str());
                                          SetSettingsChanged(target);
                                        }
                                      }
                                      // By now the lock has been released, as its scope ends with
                                      // the if block.
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}

void DrawBIOSSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  const bool game_settings = IsEditingGameSettings(bsi);
  ImGuiFullscreen::BeginMenuButtons();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("BIOS Selection"));
  // Relies on the regions from NTSC_J to PAL having consecutive values, and each of them needs its
  // entry in s_bios_config_keys.
  for (u32 region = static_cast<u32>(ConsoleRegion::NTSC_J); region <= static_cast<u32>(ConsoleRegion::PAL); region++)
    DrawBIOSRegionSetting(bsi, static_cast<ConsoleRegion>(region));
  // EmuFolders::Bios is also the directory in which the region rows above look for images.
  DrawFolderSetting(bsi, FSUI_CSTR("BIOS Directory"), "BIOS", "SearchDirectory", EmuFolders::Bios);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Patches"));
  DrawToggleSetting(bsi, FSUI_CSTR("Enable Fast Boot"),
                    FSUI_CSTR("Patches the BIOS to skip the boot animation. Safe to enable."), "BIOS", "PatchFastBoot",
                    false);
  DrawToggleSetting(bsi, FSUI_CSTR("Enable TTY Logging"),
                    FSUI_CSTR("Logs BIOS calls to printf(). Not all games contain debugging messages."), "BIOS",
                    "TTYLogging", false);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Parallel Port"));
  DrawEnumSetting(
      bsi, FSUI_CSTR("Device"),
      FSUI_CSTR("Plugs a device into the console's parallel port. The Xplorer/Xploder cheat cartridge needs "
                "a dump of its flash memory."),
      "PIO", "DeviceType", ParallelPortDevice::None, &Settings::ParseParallelPortDeviceName,
      &Settings::GetParallelPortDeviceName, &Settings::GetParallelPortDeviceDisplayName, ParallelPortDevice::Count);
  // Read after the device row to take in a change made there. A name that can't be parsed counts
  // as None, and the three cartridge rows below are then passed false as their last argument.
  const TinyString device_name = GetEffectiveTinyStringSetting(
      bsi, "PIO", "DeviceType", Settings::GetParallelPortDeviceName(ParallelPortDevice::None));
  const bool cartridge =
      Settings::ParseParallelPortDeviceName(device_name.c_str()).value_or(ParallelPortDevice::None) ==
      ParallelPortDevice::XplorerCart;

  // As with the BIOS rows, a missing key and an empty one differ: in a game's settings the first
  // shows Use Global Setting and the second None. In the global settings both show None. Of a
  // stored path just the file name is shown.
  std::string shown;
  if (std::string path; bsi->GetStringValue("PIO", "FlashImagePath", &path))
    shown = path.empty() ? FSUI_STR("None") : std::string(Path::GetFileName(path));
  else
    shown = game_settings ? FSUI_STR("Use Global Setting") : FSUI_STR("None");
  if (ImGuiFullscreen::MenuButtonWithValue(FSUI_CSTR("Image Path"), FSUI_CSTR("The cartridge flash dump to load."),
                                           shown.c_str(), cartridge))
  {
    ImGuiFullscreen::OpenFileSelector(FSUI_CSTR("Image Path"), false,
                                      [game_settings](const std::string& path)
                                      {
                                        // The selector may answer at once when none can be shown: test before
                                        // locking.
                                        if (path.empty())
                                          return;

                                        const Host::SettingsLock lock = Host::GetSettingsLock();
                                        // A null layer skips the write, yet the selector is still
                                        // closed.
                                        if (SettingsInterface* target = GetDialogInterface(game_settings))
                                        {
                                          target->SetStringValue("PIO", "FlashImagePath", path.c_str());
                                          SetSettingsChanged(target);
                                        }
                                        ImGuiFullscreen::CloseFileSelector();
                                      });
  }
  DrawToggleSetting(bsi, FSUI_CSTR("Cartridge Switch On"),
                    FSUI_CSTR("Position of the switch on the cartridge. Most cartridge firmware only starts when the "
                              "switch is on."),
                    "PIO", "SwitchActive", true, cartridge);
  DrawToggleSetting(bsi, FSUI_CSTR("Allow Image Writes"),
                    FSUI_CSTR("Saves changes the cartridge makes to its flash memory back to the image file. This "
                              "overwrites your dump, so keep a backup."),
                    "PIO", "FlashImageWriteEnable", false, cartridge);

  ImGuiFullscreen::EndMenuButtons();
}

void DrawConsoleSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  ImGuiFullscreen::BeginMenuButtons();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Console Settings"));
  // The name function gives the text form of a value and the parse function reads it back, so the
  // two must agree; the display name is for the screen.
  DrawEnumSetting(bsi, IconTitle("\uF0AC", "Region").c_str(), FSUI_CSTR("Determines the emulated hardware type."),
                  "Console", "Region", ConsoleRegion::Auto, &Settings::ParseConsoleRegionName,
                  &Settings::GetConsoleRegionName, &Settings::GetConsoleRegionDisplayName, ConsoleRegion::Count);
  DrawToggleSetting(bsi, IconTitle("\uF538", "Enable 8MB RAM").c_str(),
                    FSUI_CSTR("Enables an additional 6MB of RAM to obtain a total of 2+6 = 8MB, usually present on dev "
                              "consoles."),
                    "Console", "Enable8MBRAM", false);
  DrawToggleSetting(bsi, IconTitle("\uF0D0", "Disable All Enhancements").c_str(),
                    FSUI_CSTR("Temporarily disables all enhancements, useful when testing."), "Main",
                    "DisableAllEnhancements", false);
  DrawToggleSetting(bsi, IconTitle("\uF119", "Enable Cheats").c_str(),
                    FSUI_CSTR("Automatically loads and applies cheats on game start. Cheats can break games and "
                              "saves."),
                    "Console", "EnableCheats", false);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("CPU Emulation"));
  DrawEnumSetting(bsi, IconTitle("\uF0E7", "Execution Mode").c_str(),
                  FSUI_CSTR("Determines how the emulated CPU executes instructions."), "CPU", "ExecutionMode",
                  CPUExecutionMode::Recompiler, &Settings::ParseCPUExecutionMode, &Settings::GetCPUExecutionModeName,
                  &Settings::GetCPUExecutionModeDisplayName, CPUExecutionMode::Count);
  DrawToggleSetting(bsi, IconTitle("\uF3FD", "Enable Overclocking").c_str(),
                    FSUI_CSTR("When this option is chosen, the clock speed set below will be used."), "CPU",
                    "OverclockEnable", false);
  // Tested after the toggle is drawn, so the percentage row can come and go with it in the same
  // frame.
  if (GetEffectiveBoolSetting(bsi, "CPU", "OverclockEnable", false))
  {
    // Both parts of the fraction are raised to at least 1, so a stored 0 doesn't reach the
    // conversion, where a denominator of 0 has no meaning. With neither key set, the fraction is
    // 1/1.
    const u32 numerator = std::max(GetEffectiveUIntSetting(bsi, "CPU", "OverclockNumerator", 1), 1u);
    const u32 denominator = std::max(GetEffectiveUIntSetting(bsi, "CPU", "OverclockDenominator", 1), 1u);
    s32 percent = static_cast<s32>(Settings::CPUOverclockFractionToPercent(numerator, denominator));
    // percent is a local copy that the control edits in steps of 10, from 10 to 1000. The keys are
    // written only when it reports a change, so a stored fraction that isn't a multiple of 10
    // percent survives being merely shown.
    if (ImGuiFullscreen::RangeButton(IconTitle("\uF3FD", "Overclocking Percentage").c_str(),
                                     FSUI_CSTR("Selects the percentage of the normal clock speed the emulated hardware "
                                               "will run at."),
                                     &percent, 10, 1000, 10, "%d%%"))
    {
      StoreOverclockPercent(bsi, static_cast<u32>(percent));
    }
  }
  DrawToggleSetting(bsi, IconTitle("\uF2DB", "Enable Recompiler ICache").c_str(),
                    FSUI_CSTR("Makes games run closer to their console framerate, at a small cost to performance."),
                    "CPU", "RecompilerICache", false);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("CD-ROM Emulation"));
  DrawIntListSetting(bsi, IconTitle("\uF51F", "Read Speedup").c_str(),
                     FSUI_CSTR("Speeds up CD-ROM reads by the specified factor. May improve loading speeds in some "
                               "games, and break others."),
                     "CDROM", "ReadSpeedup", 2, s_cdrom_read_speeds, std::size(s_cdrom_read_speeds), true);
  DrawIntListSetting(bsi, IconTitle("\uF002", "Seek Speedup").c_str(),
                     FSUI_CSTR("Speeds up CD-ROM seeks by the specified factor. May improve loading speeds in some "
                               "games, and break others."),
                     "CDROM", "SeekSpeedup", 2, s_cdrom_seek_speeds, std::size(s_cdrom_seek_speeds), true);
  DrawIntRangeSetting(bsi, IconTitle("\uF050", "Readahead Sectors").c_str(),
                      FSUI_CSTR("Reduces hitches in emulation by reading/decompressing CD data asynchronously on a "
                                "worker thread."),
                      "CDROM", "ReadaheadSectors", 8, 0, 32, FSUI_CSTR("%d sectors"));
  DrawToggleSetting(bsi, IconTitle("\uF050", "Fast Forward While Loading").c_str(),
                    FSUI_CSTR("Runs at unlimited speed while the game reads from the disc without updating the screen. "
                              "Animated loading screens still run at normal speed."),
                    "CDROM", "FastForwardLoading", false);
  DrawToggleSetting(bsi, IconTitle("\uF008", "No Read Speedup During Videos").c_str(),
                    FSUI_CSTR("Reads at normal speed while the video decoder is in use, for games whose videos break "
                              "with read speedup."),
                    "CDROM", "DisableSpeedupOnMDEC", false);
  DrawToggleSetting(bsi, IconTitle("\uF019", "Preload Images to RAM").c_str(),
                    FSUI_CSTR("Loads the game image into RAM. Useful for network paths that may become unreliable "
                              "during gameplay."),
                    "CDROM", "LoadImageToRAM", false);
  DrawToggleSetting(bsi, IconTitle("\uE086", "Apply Image Patches").c_str(),
                    FSUI_CSTR("Automatically applies patches to disc images when they are present, currently only PPF "
                              "is supported."),
                    "CDROM", "LoadImagePatches", false);
  DrawToggleSetting(bsi, IconTitle("\uF51F", "Change Discs Automatically").c_str(),
                    FSUI_CSTR("Changes the disc of a multi-disc game when the game stops the disc and waits for it to "
                              "be changed, trying each disc in turn until the game accepts one."),
                    "CDROM", "AutoDiscChange", true);

  ImGuiFullscreen::EndMenuButtons();
}

// The speed is stored as two keys that only make sense together, so both are written before the
// one change notice. The percentage itself isn't stored; the console page works it out from the
// fraction each time. The conversion has to set both output values, as they start uninitialised.
void StoreOverclockPercent(SettingsInterface* bsi, u32 percent)
{
  u32 numerator, denominator;
  Settings::CPUOverclockPercentToFraction(percent, &numerator, &denominator);
  bsi->SetUIntValue("CPU", "OverclockNumerator", numerator);
  bsi->SetUIntValue("CPU", "OverclockDenominator", denominator);
  SetSettingsChanged(bsi);
}

void DrawAudioSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  ImGuiFullscreen::BeginMenuButtons();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Audio Control"));
  // Shares its key, its default of 100 and its range of 0 to 200 with the volume row of the
  // essentials page.
  DrawIntRangeSetting(bsi, FSUI_CSTR("Output Volume"),
                      FSUI_CSTR("Controls the volume of the audio played on the host."), "Audio", "OutputVolume", 100,
                      0, 200, "%d%%");
  // Ends at 100, while the normal output volume goes up to 200. The doubled percent sign in the
  // format prints a single one, as in "100%".
  DrawIntRangeSetting(bsi, FSUI_CSTR("Fast Forward Volume"),
                      FSUI_CSTR("Controls the volume of the audio played on the host when fast forwarding."), "Audio",
                      "FastForwardVolume", 100, 0, 100, "%d%%");
  DrawToggleSetting(bsi, FSUI_CSTR("Mute All Sound"),
                    FSUI_CSTR("Prevents the emulator from producing any audible sound."), "Audio", "OutputMuted",
                    false);
  DrawToggleSetting(bsi, FSUI_CSTR("Mute CD Audio"),
                    FSUI_CSTR("Forcibly mutes both CD-DA and XA audio from the CD-ROM. Can be used to disable "
                              "background music in some games."),
                    "CDROM", "MuteCDAudio", false);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Backend Settings"));
  DrawEnumSetting(bsi, FSUI_CSTR("Audio Backend"),
                  FSUI_CSTR("The audio backend determines how frames produced by the emulator are submitted to the "
                            "host."),
                  "Audio", "Backend", AudioBackend::Cubeb, &AudioStream::ParseBackendName, &AudioStream::GetBackendName,
                  &AudioStream::GetBackendDisplayName, AudioBackend::Count);
  DrawEnumSetting(bsi, FSUI_CSTR("Expansion Mode"),
                  FSUI_CSTR("Determines how audio is expanded from stereo to surround for supported games."), "Audio",
                  "ExpansionMode", AudioExpansionMode::Disabled, &AudioStream::ParseExpansionMode,
                  &AudioStream::GetExpansionModeName, &AudioStream::GetExpansionModeDisplayName,
                  AudioExpansionMode::Count);
  DrawEnumSetting(bsi, FSUI_CSTR("Stretch Mode"),
                  FSUI_CSTR("Determines quality of audio when not running at 100% speed."), "Audio", "StretchMode",
                  AudioStretchMode::TimeStretch, &AudioStream::ParseStretchMode, &AudioStream::GetStretchModeName,
                  &AudioStream::GetStretchModeDisplayName, AudioStretchMode::Count);
  DrawIntRangeSetting(bsi, FSUI_CSTR("Buffer Size"),
                      FSUI_CSTR("Determines the amount of audio buffered before being pulled by the host API."),
                      "Audio", "BufferMS", 50, 10, 500, FSUI_CSTR("%d ms"));
  // Read before the toggle further down, so switching that on removes this row from the next
  // frame, not at once. Leaving the row out writes nothing, so a latency chosen earlier stays
  // stored.
  if (!GetEffectiveBoolSetting(bsi, "Audio", "OutputLatencyMinimal", false))
  {
    DrawIntRangeSetting(bsi, FSUI_CSTR("Output Latency"),
                        FSUI_CSTR("Determines how much latency there is between the audio being picked up by the host "
                                  "API, and played through speakers."),
                        "Audio", "OutputLatencyMS", 20, 1, 500, FSUI_CSTR("%d ms"));
  }
  DrawToggleSetting(bsi, FSUI_CSTR("Minimal Output Latency"),
                    FSUI_CSTR("When enabled, the minimum supported output latency will be used for the host API."),
                    "Audio", "OutputLatencyMinimal", false);

  ImGuiFullscreen::EndMenuButtons();
}

// No row here is hidden or disabled by the value of another, so their order has no effect on what
// they do.
void DrawAdvancedSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  ImGuiFullscreen::BeginMenuButtons();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Logging Settings"));
  DrawEnumSetting(bsi, FSUI_CSTR("Log Level"),
                  FSUI_CSTR("Sets the verbosity of messages logged. Higher levels will log more messages."), "Logging",
                  "LogLevel", LOGLEVEL_INFO, &Settings::ParseLogLevelName, &Settings::GetLogLevelName,
                  &Settings::GetLogLevelDisplayName, LOGLEVEL_COUNT);
  DrawToggleSetting(bsi, FSUI_CSTR("Log To System Console"), FSUI_CSTR("Logs messages to the console window."),
                    "Logging", "LogToConsole", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Log To Debug Console"),
                    FSUI_CSTR("Logs messages to the debug console where supported."), "Logging", "LogToDebug", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Log To File"), FSUI_CSTR("Logs messages to quellbrook.log in the user directory."),
                    "Logging", "LogToFile", false);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Debugging Settings"));
  DrawToggleSetting(bsi, FSUI_CSTR("Use Debug GPU Device"),
                    FSUI_CSTR("Enable debugging when supported by the host's renderer API. Only for developer use."),
                    "GPU", "UseDebugDevice", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Allow Booting Without SBI File"),
                    FSUI_CSTR("Allows loading protected games without subchannel information."), "CDROM",
                    "AllowBootingWithoutSBIFile", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Create Save State Backups"),
                    FSUI_CSTR("Renames existing save states when saving to a backup file."), "Main",
                    "CreateSaveStateBackups", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Load Devices From Save States"),
                    FSUI_CSTR("When enabled, memory cards will be overwritten when save states are loaded."), "Main",
                    "LoadDevicesFromSaveStates", false);
  DrawEnumSetting(bsi, FSUI_CSTR("Save State Compression"),
                  FSUI_CSTR("Reduces the size of save states by compressing the data before saving."), "Main",
                  "SaveStateCompression", SaveStateCompressionMode::ZstDefault,
                  &Settings::ParseSaveStateCompressionModeName, &Settings::GetSaveStateCompressionModeName,
                  &Settings::GetSaveStateCompressionModeDisplayName, SaveStateCompressionMode::Count);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Display Settings"));
  DrawToggleSetting(bsi, FSUI_CSTR("Show Status Indicators"),
                    FSUI_CSTR("Shows persistent icons when turbo is active or when paused."), "Display",
                    "ShowStatusIndicators", true);
  DrawToggleSetting(bsi, FSUI_CSTR("Show Enhancement Settings"),
                    FSUI_CSTR("Shows enhancement settings in the bottom-right corner of the screen."), "Display",
                    "ShowEnhancements", false);
  DrawEnumSetting(bsi, FSUI_CSTR("Wireframe Rendering"),
                  FSUI_CSTR("Overlays or replaces normal triangle drawing with a wireframe/line view."), "GPU",
                  "WireframeMode", GPUWireframeMode::Disabled, &Settings::ParseGPUWireframeMode,
                  &Settings::GetGPUWireframeModeName, &Settings::GetGPUWireframeModeDisplayName,
                  GPUWireframeMode::Count);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("CPU Emulation"));
  // Edits the same CPU key as the row of this name on the console page, under another description.
  // Both pass false as the default and have to go on doing so, or the two pages could show
  // different states for an unset key.
  DrawToggleSetting(
      bsi, FSUI_CSTR("Enable Recompiler ICache"),
      FSUI_CSTR("Simulates the CPU's instruction cache in the recompiler. Can help with games running too "
                "fast."),
      "CPU", "RecompilerICache", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Enable Recompiler Memory Exceptions"),
                    FSUI_CSTR("Enables alignment and bus exceptions. Not needed for any known games."), "CPU",
                    "RecompilerMemoryExceptions", false);
  DrawToggleSetting(bsi, FSUI_CSTR("Enable Recompiler Block Linking"),
                    FSUI_CSTR("Performance enhancement - jumps directly between blocks instead of returning to the "
                              "dispatcher."),
                    "CPU", "RecompilerBlockLinking", true);
  DrawEnumSetting(bsi, FSUI_CSTR("Recompiler Fast Memory Access"),
                  FSUI_CSTR("Avoids calls from recompiled code into the emulator's own code for memory accesses, which "
                            "speeds the recompiler up considerably."),
                  "CPU", "FastmemMode", CPUFastmemMode::MMap, &Settings::ParseCPUFastmemMode,
                  &Settings::GetCPUFastmemModeName, &Settings::GetCPUFastmemModeDisplayName, CPUFastmemMode::Count);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("CD-ROM Emulation"));
  DrawToggleSetting(bsi, FSUI_CSTR("Enable Region Check"),
                    FSUI_CSTR("Simulates the region check present in original, unmodified consoles."), "CDROM",
                    "RegionCheck", false);

  ImGuiFullscreen::EndMenuButtons();
}
} // namespace FullscreenUI
