/*
 * Keeps the settings record and moves it to and from a store of sections and keys.
 * VisitSettingsFields is the single list of stored fields; SettingsLoader and SettingsSaver offer
 * the same set of methods, so one walk serves both directions and the keys cannot drift apart.
 * Enumerations are stored by name through tables indexed by their value. Load resets the record,
 * walks the list, then resolves the pad types and the overclock flag, which depend on fields read
 * earlier. FixIncompatibleSettings is a separate step that Load does not run; it changes the
 * record in memory, so a later Save would write the changed values.
 */
#include "core/system/settings.h"

#include "common/assert.h"
#include "common/log.h"
#include "common/path.h"
#include "common/settings_interface.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_configuration.h"
#include "util/input/input_manager.h"
#include "util/translation.h"

#include "core/input/controller.h"
#include "core/services/achievements.h"
#include "core/system/emu_folders.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <limits>

LOG_CHANNEL(Settings);

// The folder paths live here so that they are destroyed together with the settings record.
std::string EmuFolders::AppRoot;
std::string EmuFolders::DataRoot;
std::string EmuFolders::Bios;
std::string EmuFolders::Cache;
std::string EmuFolders::Cheats;
std::string EmuFolders::Covers;
std::string EmuFolders::Dumps;
std::string EmuFolders::GameIcons;
std::string EmuFolders::GameSettings;
std::string EmuFolders::InputProfiles;
std::string EmuFolders::MemoryCards;
std::string EmuFolders::Patches;
std::string EmuFolders::Resources;
std::string EmuFolders::SaveStates;
std::string EmuFolders::Screenshots;
std::string EmuFolders::Shaders;
std::string EmuFolders::Subchannels;
std::string EmuFolders::Textures;
std::string EmuFolders::UserResources;
std::string EmuFolders::Videos;

// Defined below the folder strings on purpose: objects of one source file are destroyed in reverse
// order, so this record goes first and the strings are still alive while it does.
Settings g_settings;

//////////////////////////////////////////////////////////////////////////
// Enumeration names
//////////////////////////////////////////////////////////////////////////

template<typename T>
using NameTable = std::array<const char*, static_cast<size_t>(T::Count)>;

// Compares without regard to case and returns the matching index as the enumerator, so each table
// must follow its enumeration from 0 without gaps. "ntsc-u" in the console region table matches
// index 2. A table with too few entries would end in null pointers, which strcasecmp must not be
// given, so extend the table whenever the enumeration grows.
template<typename T, size_t N>
static std::optional<T> ParseEnumName(const char* str, const std::array<const char*, N>& names)
{
  for (size_t i = 0; i < N; i++)
  {
    if (strcasecmp(str, names[i]) == 0)
      return static_cast<T>(i);
  }
  return std::nullopt;
}

// Parse, stored-name and translated display-name functions of one enumeration.
#define DEFINE_ENUM_NAME_FUNCTIONS(Type, ParseFunc, NameFunc, DisplayNameFunc, names, display_names, context)          \
  std::optional<Type> Settings::ParseFunc(const char* str)                                                             \
  {                                                                                                                    \
    return ParseEnumName<Type>(str, names);                                                                            \
  }                                                                                                                    \
  const char* Settings::NameFunc(Type value)                                                                           \
  {                                                                                                                    \
    return names[static_cast<size_t>(value)];                                                                          \
  }                                                                                                                    \
  const char* Settings::DisplayNameFunc(Type value)                                                                    \
  {                                                                                                                    \
    return Host::TranslateToCString(context, display_names[static_cast<size_t>(value)]);                               \
  }

// The size is written out as 8 here instead of coming from a Count enumerator, so a new level
// needs both this table and the display table enlarged by hand.
static constexpr std::array<const char*, 8> s_log_level_names = {
    "None", "Error", "Warning", "Info", "Verbose", "Dev", "Debug", "Trace",
};
static constexpr std::array<const char*, 8> s_log_level_display_names = {
    "None", "Error", "Warning", "Information", "Verbose", "Developer", "Debug", "Trace",
};
// Generates three members of Settings: parse, stored name and display name. The first table is the
// stored format: renaming an entry makes existing files fall back to the default. The second is
// only shown to the user, after translation under the given context, and can be reworded freely as
// long as its order stays the same.
DEFINE_ENUM_NAME_FUNCTIONS(LOGLEVEL, ParseLogLevelName, GetLogLevelName, GetLogLevelDisplayName, s_log_level_names,
                           s_log_level_display_names, "LogLevel")

static constexpr NameTable<ConsoleRegion> s_console_region_names = {"Auto", "NTSC-J", "NTSC-U", "PAL"};
static constexpr NameTable<ConsoleRegion> s_console_region_display_names = {
    "Auto-Detect", "NTSC-J (Japan)", "NTSC-U/C (US, Canada)", "PAL (Europe, Australia)"};
DEFINE_ENUM_NAME_FUNCTIONS(ConsoleRegion, ParseConsoleRegionName, GetConsoleRegionName, GetConsoleRegionDisplayName,
                           s_console_region_names, s_console_region_display_names, "ConsoleRegion")

static constexpr NameTable<DiscRegion> s_disc_region_names = {"NTSC-J", "NTSC-U", "PAL", "Other", "Non-PS1"};
// Disc regions do not occur in the field list below, so these names serve callers of the generated
// functions and not the stored settings.
static constexpr NameTable<DiscRegion> s_disc_region_display_names = {"NTSC-J (Japan)", "NTSC-U/C (US, Canada)",
                                                                      "PAL (Europe, Australia)", "Other", "Non-PS1"};
DEFINE_ENUM_NAME_FUNCTIONS(DiscRegion, ParseDiscRegionName, GetDiscRegionName, GetDiscRegionDisplayName,
                           s_disc_region_names, s_disc_region_display_names, "DiscRegion")

static constexpr NameTable<CPUExecutionMode> s_cpu_execution_mode_names = {"Interpreter", "CachedInterpreter",
                                                                           "Recompiler", "NewRec"};
// Must keep the order of the stored names, because both tables are indexed by the same value:
// index 3 is stored as "NewRec" and shown as "New Recompiler (Experimental)".
static constexpr NameTable<CPUExecutionMode> s_cpu_execution_mode_display_names = {
    "Interpreter (Slowest)", "Cached Interpreter (Faster)", "Recompiler (Fastest)", "New Recompiler (Experimental)"};
DEFINE_ENUM_NAME_FUNCTIONS(CPUExecutionMode, ParseCPUExecutionMode, GetCPUExecutionModeName,
                           GetCPUExecutionModeDisplayName, s_cpu_execution_mode_names,
                           s_cpu_execution_mode_display_names, "CPUExecutionMode")

static constexpr NameTable<CPUFastmemMode> s_cpu_fastmem_mode_names = {"Disabled", "MMap", "LUT"};
static constexpr NameTable<CPUFastmemMode> s_cpu_fastmem_mode_display_names = {
    "Disabled (Slowest)", "MMap (Hardware, Fastest, 64-Bit Only)", "LUT (Faster)"};
DEFINE_ENUM_NAME_FUNCTIONS(CPUFastmemMode, ParseCPUFastmemMode, GetCPUFastmemModeName, GetCPUFastmemModeDisplayName,
                           s_cpu_fastmem_mode_names, s_cpu_fastmem_mode_display_names, "CPUFastmemMode")

static constexpr NameTable<GPURenderer> s_gpu_renderer_names = {"Automatic", "Metal", "Vulkan", "OpenGL", "Software"};
// One table serves both purposes, so a change to the wording shown to the user would also change
// what is stored.
DEFINE_ENUM_NAME_FUNCTIONS(GPURenderer, ParseRendererName, GetRendererName, GetRendererDisplayName,
                           s_gpu_renderer_names, s_gpu_renderer_names, "GPURenderer")

static constexpr NameTable<GPUTextureFilter> s_texture_filter_names = {
    "Nearest", "Bilinear", "BilinearBinAlpha", "JINC2", "JINC2BinAlpha", "xBR", "xBRBinAlpha", "MMPX", "Cubic"};
static constexpr NameTable<GPUTextureFilter> s_texture_filter_display_names = {"Nearest-Neighbor",
                                                                               "Bilinear",
                                                                               "Bilinear (No Edge Blending)",
                                                                               "JINC2 (Slow)",
                                                                               "JINC2 (Slow, No Edge Blending)",
                                                                               "xBR (Very Slow)",
                                                                               "xBR (Very Slow, No Edge Blending)",
                                                                               "MMPX (Pixel Art)",
                                                                               "Cubic"};
DEFINE_ENUM_NAME_FUNCTIONS(GPUTextureFilter, ParseTextureFilterName, GetTextureFilterName, GetTextureFilterDisplayName,
                           s_texture_filter_names, s_texture_filter_display_names, "GPUTextureFilter")

static constexpr NameTable<GPULineDetectMode> s_line_detect_mode_names = {"Disabled", "Quads", "BasicTriangles",
                                                                          "AggressiveTriangles"};
static constexpr NameTable<GPULineDetectMode> s_line_detect_mode_detect_names = {
    "Disabled", "Quads", "Triangles (Basic)", "Triangles (Aggressive)"};
DEFINE_ENUM_NAME_FUNCTIONS(GPULineDetectMode, ParseLineDetectModeName, GetLineDetectModeName,
                           GetLineDetectModeDisplayName, s_line_detect_mode_names, s_line_detect_mode_detect_names,
                           "GPULineDetectMode")

static constexpr NameTable<GPUDownsampleMode> s_downsample_mode_names = {"Disabled", "Box", "Adaptive"};
static constexpr NameTable<GPUDownsampleMode> s_downsample_mode_display_names = {
    "Disabled", "Box (Downsample 3D/Smooth All)", "Adaptive (Preserve 3D/Smooth 2D)"};
DEFINE_ENUM_NAME_FUNCTIONS(GPUDownsampleMode, ParseDownsampleModeName, GetDownsampleModeName,
                           GetDownsampleModeDisplayName, s_downsample_mode_names, s_downsample_mode_display_names,
                           "GPUDownsampleMode")

static constexpr NameTable<GPUWireframeMode> s_wireframe_mode_names = {"Disabled", "OverlayWireframe", "OnlyWireframe"};
static constexpr NameTable<GPUWireframeMode> s_wireframe_mode_display_names = {"Disabled", "Overlay Wireframe",
                                                                               "Only Wireframe"};
DEFINE_ENUM_NAME_FUNCTIONS(GPUWireframeMode, ParseGPUWireframeMode, GetGPUWireframeModeName,
                           GetGPUWireframeModeDisplayName, s_wireframe_mode_names, s_wireframe_mode_display_names,
                           "GPUWireframeMode")

static constexpr NameTable<DisplayDeinterlacingMode> s_display_deinterlacing_mode_names = {"Disabled", "Weave", "Blend",
                                                                                           "Adaptive"};
static constexpr NameTable<DisplayDeinterlacingMode> s_display_deinterlacing_mode_display_names = {
    "Disabled (Flickering)", "Weave (Combing)", "Blend (Blur)", "Adaptive (FastMAD)"};
DEFINE_ENUM_NAME_FUNCTIONS(DisplayDeinterlacingMode, ParseDisplayDeinterlacingMode, GetDisplayDeinterlacingModeName,
                           GetDisplayDeinterlacingModeDisplayName, s_display_deinterlacing_mode_names,
                           s_display_deinterlacing_mode_display_names, "DisplayDeinterlacingMode")

static constexpr NameTable<DisplayCropMode> s_display_crop_mode_names = {"None", "Overscan", "Borders"};
static constexpr NameTable<DisplayCropMode> s_display_crop_mode_display_names = {"None", "Only Overscan Area",
                                                                                 "All Borders"};
DEFINE_ENUM_NAME_FUNCTIONS(DisplayCropMode, ParseDisplayCropMode, GetDisplayCropModeName, GetDisplayCropModeDisplayName,
                           s_display_crop_mode_names, s_display_crop_mode_display_names, "DisplayCropMode")

static constexpr NameTable<DisplayAspectRatio> s_display_aspect_ratio_names = {
    "Auto (Game Native)", "Stretch To Fill", "Custom", "4:3", "16:9", "19:9", "20:9", "PAR 1:1"};
// Runs parallel to the names above. A value of -1 marks an entry without a fixed ratio; the others
// are width over height, so "16:9" gives about 1.78.
static constexpr std::array<float, static_cast<size_t>(DisplayAspectRatio::Count)> s_display_aspect_ratio_values = {
    -1.0f, -1.0f, -1.0f, 4.0f / 3.0f, 16.0f / 9.0f, 19.0f / 9.0f, 20.0f / 9.0f, -1.0f};
// The stored names are also the displayed ones, so a string such as "Auto (Game Native)" is part
// of the stored format and must not be reworded casually.
DEFINE_ENUM_NAME_FUNCTIONS(DisplayAspectRatio, ParseDisplayAspectRatio, GetDisplayAspectRatioName,
                           GetDisplayAspectRatioDisplayName, s_display_aspect_ratio_names, s_display_aspect_ratio_names,
                           "DisplayAspectRatio")

static constexpr NameTable<DisplayAlignment> s_display_alignment_names = {"LeftOrTop", "Center", "RightOrBottom"};
static constexpr NameTable<DisplayAlignment> s_display_alignment_display_names = {"Left / Top", "Center",
                                                                                  "Right / Bottom"};
DEFINE_ENUM_NAME_FUNCTIONS(DisplayAlignment, ParseDisplayAlignment, GetDisplayAlignmentName,
                           GetDisplayAlignmentDisplayName, s_display_alignment_names, s_display_alignment_display_names,
                           "DisplayAlignment")

static constexpr NameTable<DisplayRotation> s_display_rotation_names = {"Normal", "Rotate90", "Rotate180", "Rotate270"};
static constexpr NameTable<DisplayRotation> s_display_rotation_display_names = {
    "No Rotation", "Rotate 90° (Clockwise)", "Rotate 180° (Vertical Flip)", "Rotate 270° (Clockwise)"};
// The translation context is "Settings" and not the type's name, here and in some of the groups
// below. Display strings are looked up under that context, so changing it also changes which
// translation is found.
DEFINE_ENUM_NAME_FUNCTIONS(DisplayRotation, ParseDisplayRotation, GetDisplayRotationName, GetDisplayRotationDisplayName,
                           s_display_rotation_names, s_display_rotation_display_names, "Settings")

static constexpr NameTable<DisplayScalingMode> s_display_scaling_names = {"Nearest", "NearestInteger", "BilinearSmooth",
                                                                          "BilinearSharp", "BilinearInteger"};
static constexpr NameTable<DisplayScalingMode> s_display_scaling_display_names = {
    "Nearest-Neighbor", "Nearest-Neighbor (Integer)", "Bilinear (Smooth)", "Bilinear (Sharp)", "Bilinear (Integer)"};
DEFINE_ENUM_NAME_FUNCTIONS(DisplayScalingMode, ParseDisplayScaling, GetDisplayScalingName, GetDisplayScalingDisplayName,
                           s_display_scaling_names, s_display_scaling_display_names, "DisplayScalingMode")

static constexpr NameTable<DisplayExclusiveFullscreenControl> s_display_exclusive_fullscreen_mode_names = {
    "Automatic", "Disallowed", "Allowed"};
DEFINE_ENUM_NAME_FUNCTIONS(DisplayExclusiveFullscreenControl, ParseDisplayExclusiveFullscreenControl,
                           GetDisplayExclusiveFullscreenControlName, GetDisplayExclusiveFullscreenControlDisplayName,
                           s_display_exclusive_fullscreen_mode_names, s_display_exclusive_fullscreen_mode_names,
                           "Settings")

static constexpr NameTable<DisplayScreenshotMode> s_display_screenshot_mode_names = {
    "ScreenResolution", "InternalResolution", "UncorrectedInternalResolution"};
static constexpr NameTable<DisplayScreenshotMode> s_display_screenshot_mode_display_names = {
    "Screen Resolution", "Internal Resolution", "Internal Resolution (Aspect Uncorrected)"};
DEFINE_ENUM_NAME_FUNCTIONS(DisplayScreenshotMode, ParseDisplayScreenshotMode, GetDisplayScreenshotModeName,
                           GetDisplayScreenshotModeDisplayName, s_display_screenshot_mode_names,
                           s_display_screenshot_mode_display_names, "Settings")

static constexpr NameTable<DisplayScreenshotFormat> s_display_screenshot_format_names = {"PNG", "JPEG", "WebP"};
// A third table in the same order. It cannot be derived from the names by lower-casing them:
// "JPEG" uses the extension "jpg".
static constexpr NameTable<DisplayScreenshotFormat> s_display_screenshot_format_extensions = {"png", "jpg", "webp"};
DEFINE_ENUM_NAME_FUNCTIONS(DisplayScreenshotFormat, ParseDisplayScreenshotFormat, GetDisplayScreenshotFormatName,
                           GetDisplayScreenshotFormatDisplayName, s_display_screenshot_format_names,
                           s_display_screenshot_format_names, "Settings")

const char* Settings::GetDisplayScreenshotFormatExtension(DisplayScreenshotFormat format)
{
  return s_display_screenshot_format_extensions[static_cast<size_t>(format)];
}

static constexpr NameTable<MemoryCardType> s_memory_card_type_names = {
    "None", "Shared", "PerGame", "PerGameTitle", "PerGameFileTitle", "NonPersistent"};
static constexpr NameTable<MemoryCardType> s_memory_card_type_display_names = {"No Memory Card",
                                                                               "Shared Between All Games",
                                                                               "Separate Card Per Game (Serial)",
                                                                               "Separate Card Per Game (Title)",
                                                                               "Separate Card Per Game (File Title)",
                                                                               "Non-Persistent Card (Do Not Save)"};
DEFINE_ENUM_NAME_FUNCTIONS(MemoryCardType, ParseMemoryCardTypeName, GetMemoryCardTypeName, GetMemoryCardTypeDisplayName,
                           s_memory_card_type_names, s_memory_card_type_display_names, "MemoryCardType")

static constexpr NameTable<MultitapMode> s_multitap_enable_mode_names = {"Disabled", "Port1Only", "Port2Only",
                                                                         "BothPorts"};
static constexpr NameTable<MultitapMode> s_multitap_enable_mode_display_names = {
    "Disabled", "Enable on Port 1 Only", "Enable on Port 2 Only", "Enable on Ports 1 and 2"};
DEFINE_ENUM_NAME_FUNCTIONS(MultitapMode, ParseMultitapModeName, GetMultitapModeName, GetMultitapModeDisplayName,
                           s_multitap_enable_mode_names, s_multitap_enable_mode_display_names, "MultitapMode")

static constexpr NameTable<ParallelPortDevice> s_parallel_port_device_names = {"None", "XplorerCart"};
static constexpr NameTable<ParallelPortDevice> s_parallel_port_device_display_names = {"None",
                                                                                       "Xplorer/Xploder Cartridge"};
DEFINE_ENUM_NAME_FUNCTIONS(ParallelPortDevice, ParseParallelPortDeviceName, GetParallelPortDeviceName,
                           GetParallelPortDeviceDisplayName, s_parallel_port_device_names,
                           s_parallel_port_device_display_names, "ParallelPortDevice")

static constexpr NameTable<CDROMMechaconVersion> s_mechacon_version_names = {
    "VC0A", "VC0B", "VC1A", "VC1B", "VD1", "VC2", "VC1", "VC2J", "VC2A", "VC2B", "VC3A", "VC3B", "VC3C"};
static constexpr NameTable<CDROMMechaconVersion> s_mechacon_version_display_names = {
    "94/09/19 (VC0A)", "94/11/18 (VC0B)", "95/05/16 (VC1A)", "95/07/24 (VC1B)", "95/07/24 (VD1)",
    "96/08/15 (VC2)",  "96/08/18 (VC1)",  "96/09/12 (VC2J)", "97/01/10 (VC2A)", "97/08/14 (VC2B)",
    "98/06/10 (VC3A)", "99/02/01 (VC3B)", "01/03/06 (VC3C)"};

// The macro would send the display name through translation, so the three functions of this
// enumeration are written out instead. Parsing still follows the common rule and ignores case.
std::optional<CDROMMechaconVersion> Settings::ParseCDROMMechVersionName(const char* str)
{
  return ParseEnumName<CDROMMechaconVersion>(str, s_mechacon_version_names);
}

const char* Settings::GetCDROMMechVersionName(CDROMMechaconVersion mode)
{
  return s_mechacon_version_names[static_cast<size_t>(mode)];
}

// Firmware dates are not translated.
const char* Settings::GetCDROMMechVersionDisplayName(CDROMMechaconVersion mode)
{
  return s_mechacon_version_display_names[static_cast<size_t>(mode)];
}

static constexpr NameTable<SaveStateCompressionMode> s_save_state_compression_mode_names = {
    "Uncompressed", "DeflateLow", "DeflateDefault", "DeflateHigh", "ZstLow", "ZstDefault", "ZstHigh"};
static constexpr NameTable<SaveStateCompressionMode> s_save_state_compression_mode_display_names = {
    "Uncompressed",    "Deflate (Low)",       "Deflate (Default)", "Deflate (High)",
    "Zstandard (Low)", "Zstandard (Default)", "Zstandard (High)"};
DEFINE_ENUM_NAME_FUNCTIONS(SaveStateCompressionMode, ParseSaveStateCompressionModeName, GetSaveStateCompressionModeName,
                           GetSaveStateCompressionModeDisplayName, s_save_state_compression_mode_names,
                           s_save_state_compression_mode_display_names, "Settings")

#undef DEFINE_ENUM_NAME_FUNCTIONS

//////////////////////////////////////////////////////////////////////////
// Field table
//////////////////////////////////////////////////////////////////////////

namespace
{

// Only the saver looks at these bits. The loader ignores them, so a key marked GLOBAL_ONLY that is
// present in a per-game store is still read from it.
enum FieldFlags : u32
{
  // Kept global: not written into a per-game store.
  GLOBAL_ONLY = (1u << 0),
  // Read but never written.
  NOT_SAVED = (1u << 1),
};

// How one key is treated: its flags, the range applied after loading, and the value a missing
// key gives when that differs from the record's default.
struct FieldRule
{
  // A default rule changes nothing: no flags, limits wider than any 32-bit value, and no special
  // value for a missing key. The limits are applied by the loader's Int and UInt only; a range
  // given to another kind of field would have no effect.
  u32 flags = 0;
  s64 min = std::numeric_limits<s64>::min();
  s64 max = std::numeric_limits<s64>::max();
  // Empty means that a missing key keeps the record's default. Bool, Int and UInt honour it; Bool
  // treats a value other than 0 as true.
  std::optional<s64> missing;

  // Returns a changed copy, so it can be chained onto a range or a shared constant without
  // altering it: Range(1, 100).IfMissing(4) keeps the limits and adds the fallback.
  constexpr FieldRule IfMissing(s64 value) const
  {
    FieldRule ret = *this;
    ret.missing = value;
    return ret;
  }
};

constexpr FieldRule WithFlags(u32 flags)
{
  FieldRule ret;
  ret.flags = flags;
  return ret;
}

// Both ends are allowed values, and min must not exceed max, since the loader passes them to
// std::clamp.
constexpr FieldRule Range(s64 min, s64 max)
{
  FieldRule ret;
  ret.min = min;
  ret.max = max;
  return ret;
}

// The open upper end is the largest s64, far above what Int or UInt can read, so only the lower
// limit ever takes effect.
constexpr FieldRule AtLeast(s64 min)
{
  return Range(min, std::numeric_limits<s64>::max());
}

constexpr FieldRule GLOBAL = WithFlags(GLOBAL_ONLY);
constexpr FieldRule NEVER_SAVED = WithFlags(NOT_SAVED);
// Same as leaving the rule out. It exists as a starting point for IfMissing where neither a flag
// nor a range is wanted.
constexpr FieldRule NO_RULE = FieldRule();

} // namespace

// The one list of stored fields, in the order they are written. Both the loader and the saver
// walk it; S is Settings for loading and const Settings for saving.
template<typename V, typename S>
static void VisitSettingsFields(V& v, S& s)
{
  // Section and key together identify a value in the store. Renaming either one orphans existing
  // values, which then load as if they were missing. The member's position in the record has no
  // influence.
  v.Enum("Console", "Region", s.region, s_console_region_names);
  v.Bool("Console", "Enable8MBRAM", s.enable_8mb_ram);

  // Speeds are factors, with 1 as normal speed and 0 as unlimited. Floats are loaded without
  // limits, so an out-of-range value from the store reaches the record unchanged.
  v.Float("Main", "EmulationSpeed", s.emulation_speed);
  v.Float("Main", "FastForwardSpeed", s.fast_forward_speed);
  v.Float("Main", "TurboSpeed", s.turbo_speed);
  // GLOBAL here and on the fields below keeps preferences of the whole application out of per-game
  // stores; a global save still writes them.
  v.Bool("Main", "SyncToHostRefreshRate", s.sync_to_host_refresh_rate, GLOBAL);
  v.Bool("Main", "IncreaseTimerResolution", s.increase_timer_resolution, GLOBAL);
  v.Bool("Main", "InhibitScreensaver", s.inhibit_screensaver, GLOBAL);
  v.Bool("Main", "StartPaused", s.start_paused, GLOBAL);
  v.Bool("Main", "StartFullscreen", s.start_fullscreen, GLOBAL);
  v.Bool("Main", "PauseOnFocusLoss", s.pause_on_focus_loss, GLOBAL);
  v.Bool("Main", "PauseOnControllerDisconnection", s.pause_on_controller_disconnection, GLOBAL);
  v.Bool("Main", "SaveStateOnExit", s.save_state_on_exit, GLOBAL);
  v.Bool("Main", "SaveCheckpoints", s.save_checkpoints, GLOBAL);
  v.Bool("Main", "CreateSaveStateBackups", s.create_save_state_backups, GLOBAL);
  v.Enum("Main", "SaveStateCompression", s.save_state_compression, s_save_state_compression_mode_names, GLOBAL);
  v.Bool("Main", "ConfirmPowerOff", s.confirm_power_off, GLOBAL);
  v.Bool("Main", "EnableDiscordPresence", s.enable_discord_presence, GLOBAL);
  v.Bool("Main", "LoadDevicesFromSaveStates", s.load_devices_from_save_states);
  // The section is an argument and not implied by the surrounding lines, so a key may sit between
  // fields of another section.
  v.Bool("Console", "EnableCheats", s.enable_cheats);
  v.Bool("Main", "DisableAllEnhancements", s.disable_all_enhancements);
  v.Bool("Main", "RewindEnable", s.rewind_enable);
  v.Float("Main", "RewindFrequency", s.rewind_save_frequency);
  // A stored 0 or negative count loads as 1, so code that uses the slot count can rely on at least
  // one slot.
  v.Int("Main", "RewindSaveSlots", s.rewind_save_slots, AtLeast(1));
  v.Int("Main", "RunaheadFrameCount", s.runahead_frames, Range(0, Settings::MAX_RUNAHEAD_FRAMES));
  v.Bool("Main", "AutomaticRunahead", s.automatic_runahead);
  // These two switches are read when present but never written back, so they take effect only when
  // something else put them into the store.
  v.Bool("Main", "ApplyCompatibilitySettings", s.apply_compatibility_settings, NEVER_SAVED);
  v.Bool("Main", "ApplyGameSettings", s.apply_game_settings, NEVER_SAVED);

  v.Bool("PINE", "Enabled", s.pine_enable);
  // The range equals that of a 16-bit number: a stored 70000 loads as 65535 instead of being cut
  // to 4464 by a narrowing cast.
  v.UInt("PINE", "Slot", s.pine_slot, Range(0, std::numeric_limits<u16>::max()));

  v.Enum("CPU", "ExecutionMode", s.cpu_execution_mode, s_cpu_execution_mode_names);
  v.Bool("CPU", "OverclockEnable", s.cpu_overclock_enable);
  // Both parts of the fraction are held at 1 or more. The denominator is used as a divisor in
  // CPUOverclockFractionToPercent, where 0 would be an integer division by zero.
  v.Int("CPU", "OverclockNumerator", s.cpu_overclock_numerator, AtLeast(1));
  v.Int("CPU", "OverclockDenominator", s.cpu_overclock_denominator, AtLeast(1));
  v.Bool("CPU", "RecompilerMemoryExceptions", s.cpu_recompiler_memory_exceptions);
  v.Bool("CPU", "RecompilerBlockLinking", s.cpu_recompiler_block_linking);
  v.Bool("CPU", "RecompilerInterpreterFallback", s.cpu_recompiler_interpreter_fallback);
  v.Bool("CPU", "RecompilerICache", s.cpu_recompiler_icache);
  v.Enum("CPU", "FastmemMode", s.cpu_fastmem_mode, s_cpu_fastmem_mode_names);

  v.Enum("GPU", "Renderer", s.gpu_renderer, s_gpu_renderer_names);
  v.String("GPU", "Adapter", s.gpu_adapter);
  v.Int("GPU", "ResolutionScale", s.gpu_resolution_scale);
  v.Int("GPU", "Multisamples", s.gpu_multisamples);
  v.Bool("GPU", "UseDebugDevice", s.gpu_use_debug_device, GLOBAL);
  v.Bool("GPU", "DisableShaderCache", s.gpu_disable_shader_cache, GLOBAL);
  v.Bool("GPU", "DisableDualSourceBlend", s.gpu_disable_dual_source_blend, GLOBAL);
  v.Bool("GPU", "DisableFramebufferFetch", s.gpu_disable_framebuffer_fetch, GLOBAL);
  v.Bool("GPU", "DisableTextureBuffers", s.gpu_disable_texture_buffers, GLOBAL);
  v.Bool("GPU", "DisableTextureCopyToSelf", s.gpu_disable_texture_copy_to_self, GLOBAL);
  v.Bool("GPU", "DisableMemoryImport", s.gpu_disable_memory_import, GLOBAL);
  v.Bool("GPU", "DisableRasterOrderViews", s.gpu_disable_raster_order_views, GLOBAL);
  v.Bool("GPU", "PerSampleShading", s.gpu_per_sample_shading);
  v.Bool("GPU", "UseThread", s.gpu_use_thread);
  v.Bool("GPU", "UseHardwareThread", s.gpu_use_hardware_thread);
  v.Bool("GPU", "SoftwareFastRasterizer", s.gpu_use_software_fast_rasterizer);
  v.Bool("GPU", "ThreadedPresentation", s.gpu_threaded_presentation);
  v.Bool("GPU", "UseSoftwareRendererForReadbacks", s.gpu_use_software_renderer_for_readbacks);
  v.Bool("GPU", "TrueColor", s.gpu_true_color);
  v.Bool("GPU", "Debanding", s.gpu_debanding);
  v.Bool("GPU", "ScaledDithering", s.gpu_scaled_dithering);
  v.Bool("GPU", "ForceRoundTextureCoordinates", s.gpu_force_round_texcoords);
  v.Bool("GPU", "AccurateBlending", s.gpu_accurate_blending);
  v.Enum("GPU", "TextureFilter", s.gpu_texture_filter, s_texture_filter_names);
  // Must stay below TextureFilter. The loader uses the texture filter as the fallback for sprites,
  // and at this point it has to be the value already loaded, not the record's default.
  v.SpriteTextureFilter("GPU", "SpriteTextureFilter", s.gpu_sprite_texture_filter, s.gpu_texture_filter);
  v.Enum("GPU", "LineDetectMode", s.gpu_line_detect_mode, s_line_detect_mode_names);
  v.Enum("GPU", "DownsampleMode", s.gpu_downsample_mode, s_downsample_mode_names);
  v.UInt("GPU", "DownsampleScale", s.gpu_downsample_scale);
  v.Enum("GPU", "WireframeMode", s.gpu_wireframe_mode, s_wireframe_mode_names);
  v.Bool("GPU", "DisableInterlacing", s.gpu_disable_interlacing);
  v.Bool("GPU", "ForceNTSCTimings", s.gpu_force_ntsc_timings);
  v.Bool("GPU", "WidescreenHack", s.gpu_widescreen_hack);
  v.Bool("GPU", "ChromaSmoothing24Bit", s.gpu_24bit_chroma_smoothing);
  v.Bool("GPU", "PGXPEnable", s.gpu_pgxp_enable);
  v.Bool("GPU", "PGXPCulling", s.gpu_pgxp_culling);
  v.Bool("GPU", "PGXPTextureCorrection", s.gpu_pgxp_texture_correction);
  v.Bool("GPU", "PGXPColorCorrection", s.gpu_pgxp_color_correction);
  v.Bool("GPU", "PGXPVertexCache", s.gpu_pgxp_vertex_cache);
  v.Bool("GPU", "PGXPCPU", s.gpu_pgxp_cpu);
  v.Bool("GPU", "PGXPPreserveProjFP", s.gpu_pgxp_preserve_proj_fp);
  v.Float("GPU", "PGXPTolerance", s.gpu_pgxp_tolerance);
  v.Bool("GPU", "PGXPDepthBuffer", s.gpu_pgxp_depth_buffer);
  v.Bool("GPU", "PGXPDisableOn2DPolygons", s.gpu_pgxp_disable_2d);
  v.Bool("GPU", "PGXPNormalizeDepth", s.gpu_pgxp_normalize_depth);
  // The store holds the threshold multiplied by the scale, while the record holds the plain value,
  // so the setting must be read and written through ScaledFloat on both sides.
  v.ScaledFloat("GPU", "PGXPDepthClearThreshold", s.gpu_pgxp_depth_threshold, Settings::GPU_PGXP_DEPTH_THRESHOLD_SCALE);

  v.Enum("Display", "DeinterlacingMode", s.display_deinterlacing_mode, s_display_deinterlacing_mode_names);
  v.Enum("Display", "CropMode", s.display_crop_mode, s_display_crop_mode_names);
  v.Int("Display", "ActiveStartOffset", s.display_active_start_offset);
  v.Int("Display", "ActiveEndOffset", s.display_active_end_offset);
  v.Int("Display", "LineStartOffset", s.display_line_start_offset);
  v.Int("Display", "LineEndOffset", s.display_line_end_offset);
  v.Bool("Display", "Force4_3For24Bit", s.display_force_4_3_for_24bit);
  v.Enum("Display", "AspectRatio", s.display_aspect_ratio, s_display_aspect_ratio_names);
  v.Enum("Display", "Alignment", s.display_alignment, s_display_alignment_names);
  v.Enum("Display", "Rotation", s.display_rotation, s_display_rotation_names);
  v.String("Display", "BorderOverlay", s.display_border_overlay);
  v.Enum("Display", "Scaling", s.display_scaling, s_display_scaling_names);
  v.Bool("Display", "OptimalFramePacing", s.display_optimal_frame_pacing);
  v.Bool("Display", "PreFrameSleep", s.display_pre_frame_sleep);
  v.Bool("Display", "SkipPresentingDuplicateFrames", s.display_skip_presenting_duplicate_frames);
  v.Bool("Display", "FrameSkip", s.display_frame_skip);
  v.Bool("Display", "BlackFrameInsertion", s.display_black_frame_insertion);
  v.Float("Display", "PreFrameSleepBuffer", s.display_pre_frame_sleep_buffer);
  v.Bool("Display", "VSync", s.display_vsync);
  // A missing key gives false here whatever the record's initialiser says, so a change of that
  // initialiser alone does not affect a load.
  v.Bool("Display", "DisableMailboxPresentation", s.display_disable_mailbox_presentation, NO_RULE.IfMissing(0));
  v.Bool("Display", "RelaxedVSync", s.display_relaxed_vsync);
  v.Enum("Display", "ExclusiveFullscreenControl", s.display_exclusive_fullscreen_control,
         s_display_exclusive_fullscreen_mode_names);
  v.Enum("Display", "ScreenshotMode", s.display_screenshot_mode, s_display_screenshot_mode_names);
  v.Enum("Display", "ScreenshotFormat", s.display_screenshot_format, s_display_screenshot_format_names);
  // Both ends are included: 0 loads as 1, and 250 loads as 100.
  v.UInt("Display", "ScreenshotQuality", s.display_screenshot_quality, Range(1, 100));
  // Missing keys give 4 here and 3 for the denominator below, hence a 4:3 picture. The lower limit
  // of 1 on both keeps GetDisplayAspectRatioValue from dividing by zero when the custom ratio is
  // selected.
  v.Int("Display", "CustomAspectRatioNumerator", s.display_aspect_ratio_custom_numerator,
        Range(1, std::numeric_limits<u16>::max()).IfMissing(4));
  v.Int("Display", "CustomAspectRatioDenominator", s.display_aspect_ratio_custom_denominator,
        Range(1, std::numeric_limits<u16>::max()).IfMissing(3));
  v.Bool("Display", "ShowOSDMessages", s.display_show_osd_messages, GLOBAL);
  v.Bool("Display", "ShowFPS", s.display_show_fps, GLOBAL);
  v.Bool("Display", "ShowSpeed", s.display_show_speed, GLOBAL);
  v.Bool("Display", "ShowResolution", s.display_show_resolution, GLOBAL);
  v.Bool("Display", "ShowLatencyStatistics", s.display_show_latency_stats, GLOBAL);
  v.Bool("Display", "ShowGPUStatistics", s.display_show_gpu_stats, GLOBAL);
  v.Bool("Display", "ShowCPU", s.display_show_cpu_usage, GLOBAL);
  v.Bool("Display", "ShowGPU", s.display_show_gpu_usage, GLOBAL);
  v.Bool("Display", "ShowFrameTimes", s.display_show_frame_times, GLOBAL);
  v.Bool("Display", "ShowStatusIndicators", s.display_show_status_indicators, GLOBAL);
  v.Bool("Display", "ShowInputs", s.display_show_inputs, GLOBAL);
  v.Bool("Display", "ShowEnhancements", s.display_show_enhancements, GLOBAL);
  // The rule on a float matters to the saver only; the loader accepts it so that both visitors can
  // be called in the same way.
  v.Float("Display", "OSDScale", s.display_osd_scale, GLOBAL);
  v.Bool("Display", "StretchVertically", s.display_stretch_vertically);

  v.Int("CDROM", "ReadaheadSectors", s.cdrom_readahead_sectors);
  v.Enum("CDROM", "MechaconVersion", s.cdrom_mechacon_version, s_mechacon_version_names);
  v.Bool("CDROM", "RegionCheck", s.cdrom_region_check);
  v.Bool("CDROM", "LoadImageToRAM", s.cdrom_load_image_to_ram);
  v.Bool("CDROM", "FastForwardLoading", s.cdrom_fast_forward_loading);
  v.Bool("CDROM", "DisableSpeedupOnMDEC", s.cdrom_disable_speedup_on_mdec);
  v.Bool("CDROM", "LoadImagePatches", s.cdrom_load_image_patches);
  v.Bool("CDROM", "AutoDiscChange", s.cdrom_auto_disc_change);
  v.Bool("CDROM", "MuteCDAudio", s.cdrom_mute_cd_audio);
  v.Bool("CDROM", "SubQSkew", s.cdrom_subq_skew);
  v.Int("CDROM", "ReadSpeedup", s.cdrom_read_speedup);
  v.Int("CDROM", "SeekSpeedup", s.cdrom_seek_speedup);
  // A stored 0 is raised to 1 for both cycle limits, whereas the two speedup factors above are
  // loaded exactly as stored.
  v.UInt("CDROM", "MaxReadSpeedupCycles", s.cdrom_max_read_speedup_cycles, AtLeast(1));
  v.UInt("CDROM", "MaxSeekSpeedupCycles", s.cdrom_max_seek_speedup_cycles, AtLeast(1));

  v.AudioBackendName("Audio", "Backend", s.audio_backend);
  v.String("Audio", "Driver", s.audio_driver);
  v.String("Audio", "OutputDevice", s.audio_output_device);
  // Passes only the section, because AudioStreamParameters reads and writes its own keys. A key
  // added there needs no entry in this list.
  v.AudioParameters("Audio", s.audio_stream_parameters);
  v.UInt("Audio", "OutputVolume", s.audio_output_volume);
  v.UInt("Audio", "FastForwardVolume", s.audio_fast_forward_volume);
  v.Bool("Audio", "OutputMuted", s.audio_output_muted);

  v.Bool("Hacks", "UseOldMDECRoutines", s.use_old_mdec_routines);
  v.Bool("Hacks", "ExportSharedMemory", s.export_shared_memory);
  v.Int("Hacks", "DMAMaxSliceTicks", s.dma_max_slice_ticks, GLOBAL);
  v.Int("Hacks", "DMAHaltTicks", s.dma_halt_ticks, GLOBAL);
  v.Int("Hacks", "GPUMaxRunAhead", s.gpu_max_runahead, GLOBAL);

  v.Bool("PCDrv", "Enabled", s.pcdrv_enable);
  v.Bool("PCDrv", "EnableWrites", s.pcdrv_enable_writes);
  v.String("PCDrv", "Root", s.pcdrv_root);

  v.Enum("PIO", "DeviceType", s.pio_device_type, s_parallel_port_device_names);
  v.String("PIO", "FlashImagePath", s.pio_flash_image_path);
  v.Bool("PIO", "FlashImageWriteEnable", s.pio_flash_write_enable);
  v.Bool("PIO", "SwitchActive", s.pio_switch_active);

  v.Bool("BIOS", "TTYLogging", s.bios_tty_logging);
  v.Bool("BIOS", "PatchFastBoot", s.bios_patch_fast_boot);

  // The two visitors differ here. The saver writes the types at once, while the loader only
  // remembers the array, since MultitapMode is visited further down. Settings::Load finishes the
  // job with LoadControllerTypes.
  v.ControllerTypes(s.controller_types);

  // Only the first two card slots have keys. The remaining entries of both arrays are not visited
  // at all, which is why Settings::Load carries them over by hand.
  v.Enum("MemoryCards", "Card1Type", s.memory_card_types[0], s_memory_card_type_names);
  v.Enum("MemoryCards", "Card2Type", s.memory_card_types[1], s_memory_card_type_names);
  v.CardPath("MemoryCards", "Card1Path", s.memory_card_paths[0]);
  v.CardPath("MemoryCards", "Card2Path", s.memory_card_paths[1]);
  v.Bool("MemoryCards", "UsePlaylistTitle", s.memory_card_use_playlist_title);

  // Moving this above the pad types would not make the loader's second step unnecessary, as that
  // step takes the mode as an argument after the walk has ended.
  v.Enum("ControllerPorts", "MultitapMode", s.multitap_mode, s_multitap_enable_mode_names);

  v.Bool("Cheevos", "Enabled", s.achievements_enabled);
  v.Bool("Cheevos", "ChallengeMode", s.achievements_hardcore_mode);
  v.Bool("Cheevos", "Notifications", s.achievements_notifications);
  v.Bool("Cheevos", "LeaderboardNotifications", s.achievements_leaderboard_notifications);
  v.Bool("Cheevos", "SoundEffects", s.achievements_sound_effects);
  v.Bool("Cheevos", "Overlays", s.achievements_overlays);
  v.Bool("Cheevos", "EncoreMode", s.achievements_encore_mode);
  v.Bool("Cheevos", "SpectatorMode", s.achievements_spectator_mode);
  v.Bool("Cheevos", "UnofficialTestMode", s.achievements_unofficial_test_mode);
  v.Bool("Cheevos", "UseFirstDiscFromPlaylist", s.achievements_use_first_disc_from_playlist);
  v.Bool("Cheevos", "UseRAIntegration", s.achievements_use_raintegration);
  v.Int("Cheevos", "NotificationsDuration", s.achievements_notification_duration);
  v.Int("Cheevos", "LeaderboardsDuration", s.achievements_leaderboard_duration);

  v.Enum("Logging", "LogLevel", s.log_level, s_log_level_names, GLOBAL);
  v.String("Logging", "LogFilter", s.log_filter, GLOBAL);
  v.Bool("Logging", "LogTimestamps", s.log_timestamps, GLOBAL);
  v.Bool("Logging", "LogToConsole", s.log_to_console, GLOBAL);
  v.Bool("Logging", "LogToDebug", s.log_to_debug, GLOBAL);
  v.Bool("Logging", "LogToWindow", s.log_to_window, GLOBAL);
  v.Bool("Logging", "LogToFile", s.log_to_file, GLOBAL);

  v.Bool("Debug", "ShowVRAM", s.debug_show_vram, GLOBAL);
  v.Bool("Debug", "DumpCPUToVRAMCopies", s.debug_dump_cpu_to_vram_copies, GLOBAL);
  v.Bool("Debug", "DumpVRAMToCPUCopies", s.debug_dump_vram_to_cpu_copies, GLOBAL);
  v.Bool("Debug", "EnableGDBServer", s.debug_enable_gdb_server, NEVER_SAVED);
  // Combines both kinds of rule: the port is never written, and without a key it loads as 0, not
  // as the record's default.
  v.Int("Debug", "GDBServerPort", s.debug_gdb_server_port, NEVER_SAVED.IfMissing(0));
  v.Bool("Debug", "ShowGPUState", s.debug_show_gpu_state, GLOBAL);
  v.Bool("Debug", "ShowCDROMState", s.debug_show_cdrom_state, GLOBAL);
  v.Bool("Debug", "ShowSPUState", s.debug_show_spu_state, GLOBAL);
  v.Bool("Debug", "ShowTimersState", s.debug_show_timers_state, GLOBAL);
  v.Bool("Debug", "ShowMDECState", s.debug_show_mdec_state, GLOBAL);
  v.Bool("Debug", "ShowDMAState", s.debug_show_dma_state, GLOBAL);

  v.Bool("TextureReplacements", "EnableVRAMWriteReplacements", s.texture_replacements_enable_vram_write_replacements);
  v.Bool("TextureReplacements", "PreloadTextures", s.texture_replacements_preload_textures);
  v.Bool("TextureReplacements", "DumpVRAMWrites", s.texture_replacements_dump_vram_writes);
  v.Bool("TextureReplacements", "DumpVRAMWriteForceAlphaChannel",
         s.texture_replacements_dump_vram_write_force_alpha_channel);
  v.Int("TextureReplacements", "DumpVRAMWriteWidthThreshold", s.texture_replacements_dump_vram_write_width_threshold);
  v.Int("TextureReplacements", "DumpVRAMWriteHeightThreshold", s.texture_replacements_dump_vram_write_height_threshold);
}

namespace
{

// Reads every field; a missing or unreadable value leaves the field at its default (the record
// is reset before the walk).
class SettingsLoader
{
public:
  // Keeps a reference, so the store must outlive the loader. Settings::Load creates the loader on
  // its stack for a single walk.
  explicit SettingsLoader(SettingsInterface& si) : m_si(si) {}

  // The fallback is placed in the variable before the call and the call's result is ignored. The
  // method therefore relies on the getter leaving the variable untouched when the key is missing
  // or unreadable.
  void Bool(const char* section, const char* key, bool& value, const FieldRule& rule = {})
  {
    bool read = rule.missing.has_value() ? (rule.missing.value() != 0) : value;
    m_si.GetBoolValue(section, key, &read);
    value = read;
  }

  // Reads 32 bits, clamps in 64 bits so that the widest limits can be represented, and narrows to
  // the field's type last. With AtLeast(1), a stored -5 becomes 1. The fallback for a missing key
  // passes through the same clamp.
  template<typename T>
  void Int(const char* section, const char* key, T& value, const FieldRule& rule = {})
  {
    s32 read = static_cast<s32>(rule.missing.value_or(static_cast<s64>(value)));
    m_si.GetIntValue(section, key, &read);
    value = static_cast<T>(std::clamp<s64>(read, rule.min, rule.max));
  }

  // Widening the unsigned value to s64 keeps large numbers positive: with an upper limit of 65535,
  // a stored 4000000000 loads as 65535 and not as the lower limit.
  template<typename T>
  void UInt(const char* section, const char* key, T& value, const FieldRule& rule = {})
  {
    u32 read = static_cast<u32>(rule.missing.value_or(static_cast<s64>(value)));
    m_si.GetUIntValue(section, key, &read);
    value = static_cast<T>(std::clamp<s64>(read, rule.min, rule.max));
  }

  void Float(const char* section, const char* key, float& value, [[maybe_unused]] const FieldRule& rule = {})
  {
    // Reads straight into the field, so a missing key simply leaves the default that the reset put
    // there.
    m_si.GetFloatValue(section, key, &value);
  }

  void ScaledFloat(const char* section, const char* key, float& value, float scale)
  {
    // The default is scaled up first, so that a missing key comes back as the same value apart
    // from rounding. With a scale of 100, a default of 0.5 becomes 50 and returns as 0.5. The
    // scale must not be 0.
    float stored = value * scale;
    m_si.GetFloatValue(section, key, &stored);
    value = stored * (1.0f / scale);
  }

  // Differs from the numeric methods: a missing key empties the string, so a default text in the
  // record does not survive a load.
  void String(const char* section, const char* key, std::string& value, [[maybe_unused]] const FieldRule& rule = {})
  {
    if (!m_si.GetStringValue(section, key, &value))
      value.clear();
  }

  // Loads like any other string. A missing key gives an empty path, which GetSharedMemoryCardPath
  // turns into the default card name; this matches the saver, which deletes the key for an empty
  // path.
  void CardPath(const char* section, const char* key, std::string& value) { String(section, key, value); }

  // A missing key takes the current value's name and parses it back to the same value. An unknown
  // name also keeps the current value, so after the reset in Settings::Load both cases end at the
  // default.
  template<typename T, size_t N>
  void Enum(const char* section, const char* key, T& value, const std::array<const char*, N>& names,
            [[maybe_unused]] const FieldRule& rule = {})
  {
    std::string name;
    if (!m_si.GetStringValue(section, key, &name))
      name = names[static_cast<size_t>(value)];
    value = ParseEnumName<T>(name.c_str(), names).value_or(value);
  }

  // An empty or unknown name means "same as the texture filter".
  void SpriteTextureFilter(const char* section, const char* key, GPUTextureFilter& value,
                           const GPUTextureFilter& texture_filter)
  {
    // The field's own default plays no part: a missing key starts from the name of the texture
    // filter. If that is Bilinear and the sprite key is absent, sprites load as Bilinear too.
    std::string name;
    if (!m_si.GetStringValue(section, key, &name))
      name = s_texture_filter_names[static_cast<size_t>(texture_filter)];
    value = ParseEnumName<GPUTextureFilter>(name.c_str(), s_texture_filter_names).value_or(texture_filter);
  }

  // The back end names are matched exactly, unlike the other enumerations.
  void AudioBackendName(const char* section, const char* key, AudioBackend& value)
  {
    // The names belong to AudioStream instead of a table in this file, so both directions must go
    // through its pair of functions. An unknown name keeps the current back end.
    std::string name;
    if (!m_si.GetStringValue(section, key, &name))
      name = AudioStream::GetBackendName(value);
    value = AudioStream::ParseBackendName(name.c_str()).value_or(value);
  }

  void AudioParameters(const char* section, AudioStreamParameters& params)
  {
    params.Load(m_si, section);
    // Applied after the load, because the stored buffer length may be smaller than the minimum;
    // raising it beforehand would be undone by the read.
    params.buffer_ms = std::max(params.buffer_ms, Settings::MIN_AUDIO_BUFFER_MS);
  }

  // Pad types depend on the multitap mode, which is stored after them: read them afterwards.
  void ControllerTypes(std::array<ControllerType, NUM_CONTROLLER_AND_CARD_PORTS>& types)
  {
    // Only the address is kept, so the record being loaded must stay in place until
    // LoadControllerTypes has run.
    m_controller_types = &types;
  }

  // Fills in each pad's type once the multitap mode is known. The field walk must have come first,
  // since it sets the array pointer that is dereferenced here.
  void LoadControllerTypes(MultitapMode multitap_mode)
  {
    // Indexed by port: Port2Only gives {false, true}, and BothPorts sets both entries.
    const bool multitap_enabled[2] = {
        (multitap_mode == MultitapMode::Port1Only || multitap_mode == MultitapMode::BothPorts),
        (multitap_mode == MultitapMode::Port2Only || multitap_mode == MultitapMode::BothPorts),
    };

    for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
    {
      const auto [port, slot] = Controller::ConvertPadToPortAndSlot(pad);
      // A slot that exists only with a multitap becomes None without a look at the store. Its
      // stored type is not erased by this, but a later Save writes the record's None over it.
      if (Controller::PadIsMultitapSlot(pad) && !multitap_enabled[port])
      {
        (*m_controller_types)[pad] = ControllerType::None;
        continue;
      }

      // The default is resolved first because it serves two cases: a missing key uses its name,
      // and an unknown stored name uses its type. If the default itself has no entry, the type
      // ends as None.
      const char* default_name = Controller::GetDefaultPadType(pad);
      const Controller::ControllerInfo* default_info = Controller::GetControllerInfo(std::string_view(default_name));
      const ControllerType default_type = default_info ? default_info->type : ControllerType::None;

      std::string name;
      if (!m_si.GetStringValue(Controller::GetSettingsSection(pad).c_str(), "Type", &name))
        name = default_name;

      const Controller::ControllerInfo* info = Controller::GetControllerInfo(std::string_view(name));
      (*m_controller_types)[pad] = info ? info->type : default_type;
    }
  }

private:
  SettingsInterface& m_si;
  std::array<ControllerType, NUM_CONTROLLER_AND_CARD_PORTS>* m_controller_types = nullptr;
};

// Writes every field that the rules allow for this kind of store.
class SettingsSaver
{
public:
  // per_game decides whether fields marked GLOBAL_ONLY are left out. Values are taken by const
  // reference, as the walk runs over a const record.
  SettingsSaver(SettingsInterface& si, bool per_game) : m_si(si), m_per_game(per_game) {}

  void Bool(const char* section, const char* key, const bool& value, const FieldRule& rule = {})
  {
    if (ShouldWrite(rule))
      m_si.SetBoolValue(section, key, value);
  }

  // The cast lets narrower fields share this method. No range is applied on the way out, so a
  // value outside its limits is stored as it is and corrected at the next load.
  template<typename T>
  void Int(const char* section, const char* key, const T& value, const FieldRule& rule = {})
  {
    if (ShouldWrite(rule))
      m_si.SetIntValue(section, key, static_cast<s32>(value));
  }

  template<typename T>
  void UInt(const char* section, const char* key, const T& value, const FieldRule& rule = {})
  {
    if (ShouldWrite(rule))
      m_si.SetUIntValue(section, key, static_cast<u32>(value));
  }

  void Float(const char* section, const char* key, const float& value, const FieldRule& rule = {})
  {
    if (ShouldWrite(rule))
      m_si.SetFloatValue(section, key, value);
  }

  // The inverse of the loader's method, and both must be given the same scale. It takes no rule,
  // so the value goes into global and per-game stores alike.
  void ScaledFloat(const char* section, const char* key, const float& value, float scale)
  {
    m_si.SetFloatValue(section, key, value * scale);
  }

  void String(const char* section, const char* key, const std::string& value, const FieldRule& rule = {})
  {
    if (ShouldWrite(rule))
      m_si.SetStringValue(section, key, value.c_str());
  }

  // An empty path is removed rather than stored, so the default name applies.
  void CardPath(const char* section, const char* key, const std::string& value)
  {
    if (value.empty())
      m_si.DeleteValue(section, key);
    else
      m_si.SetStringValue(section, key, value.c_str());
  }

  // Writes the entry at the value's index without a bounds check, so the field must hold a real
  // enumerator; the Count value would read past the end of the table.
  template<typename T, size_t N>
  void Enum(const char* section, const char* key, const T& value, const std::array<const char*, N>& names,
            const FieldRule& rule = {})
  {
    if (ShouldWrite(rule))
      m_si.SetStringValue(section, key, names[static_cast<size_t>(value)]);
  }

  void SpriteTextureFilter(const char* section, const char* key, const GPUTextureFilter& value,
                           const GPUTextureFilter& texture_filter)
  {
    m_si.SetStringValue(section, key,
                        (value == texture_filter) ? "" : s_texture_filter_names[static_cast<size_t>(value)]);
  }

  void AudioBackendName(const char* section, const char* key, const AudioBackend& value)
  {
    // Stores the name and not the number, so the order of the back ends can change without giving
    // stored settings a new meaning.
    m_si.SetStringValue(section, key, AudioStream::GetBackendName(value));
  }

  void AudioParameters(const char* section, const AudioStreamParameters& params) { params.Save(m_si, section); }

  // Every pad section gets its type, whatever the multitap mode.
  void ControllerTypes(const std::array<ControllerType, NUM_CONTROLLER_AND_CARD_PORTS>& types)
  {
    for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
    {
      const Controller::ControllerInfo* info = Controller::GetControllerInfo(types[pad]);
      DebugAssert(info);
      // A type without an entry has no name to write. It is skipped, and whatever the store
      // already held for that pad stays there.
      if (info)
        m_si.SetStringValue(Controller::GetSettingsSection(pad).c_str(), "Type", info->name);
    }
  }

private:
  // NOT_SAVED blocks a field everywhere, and GLOBAL_ONLY blocks it only in a per-game save.
  // Skipping a field does not delete an older value of the same key from the store.
  bool ShouldWrite(const FieldRule& rule) const
  {
    return !(rule.flags & NOT_SAVED) && !(m_per_game && (rule.flags & GLOBAL_ONLY));
  }

  SettingsInterface& m_si;
  bool m_per_game;
};

} // namespace

//////////////////////////////////////////////////////////////////////////
// Record
//////////////////////////////////////////////////////////////////////////

Settings::Settings()
{
  // The first pad gets an analog controller and the first card slot a card per game title; all
  // others start as None. Settings::Load resets through this constructor too, so these are also
  // the defaults for missing card type keys. Pad types are different: their defaults come from
  // Controller.
  controller_types.fill(ControllerType::None);
  controller_types[0] = ControllerType::AnalogController;
  memory_card_types.fill(MemoryCardType::None);
  memory_card_types[0] = MemoryCardType::PerGameTitle;
}

// Resets the record before reading, so values from an earlier store cannot linger where the new
// one has no key. The steps must keep their order: save the unstored fields, reset, restore them,
// walk the list, then work out what depends on loaded values.
void Settings::Load(SettingsInterface& si)
{
  // Fields that are never stored keep their values across a load.
  const bool disable_analog_mode_forcing = controller_disable_analog_mode_forcing;
  std::array<MemoryCardType, NUM_CONTROLLER_AND_CARD_PORTS> card_types = memory_card_types;
  // Moving is enough, as the assignment below replaces the whole record anyway. Entries 0 and 1 of
  // both arrays are not restored, because the walk reads them from the store.
  std::array<std::string, NUM_CONTROLLER_AND_CARD_PORTS> card_paths = std::move(memory_card_paths);

  *this = Settings();

  controller_disable_analog_mode_forcing = disable_analog_mode_forcing;
  // Starts at 2, the first card slot without keys in the field list. Without this loop the reset
  // would set those slots back to None with an empty path.
  for (u32 i = 2; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    memory_card_types[i] = card_types[i];
    memory_card_paths[i] = std::move(card_paths[i]);
  }

  SettingsLoader loader(si);
  VisitSettingsFields(loader, *this);
  // Needs the multitap mode that the walk has just loaded; called earlier, it would use the
  // default mode and could wrongly set multitap pads to None.
  loader.LoadControllerTypes(multitap_mode);

  // The active flag is not stored. It has to be worked out from the enable flag and the fraction
  // after every load.
  UpdateOverclockActive();
}

// Writes the current values over those in the store and removes nothing except empty card paths.
// Call Clear first where old keys must not remain.
void Settings::Save(SettingsInterface& si, bool per_game) const
{
  SettingsSaver saver(si, per_game);
  VisitSettingsFields(saver, *this);
}

// Wipes whole sections, including keys in them that the field list does not know. The pad sections
// are found through Controller, so their names are not repeated here.
void Settings::Clear(SettingsInterface& si)
{
  static constexpr const char* sections_before_pads[] = {"Main",  "Console", "CPU",   "GPU", "Display", "CDROM",
                                                         "Audio", "Hacks",   "PCDrv", "PIO", "BIOS"};
  static constexpr const char* sections_after_ports[] = {"Cheevos", "Logging", "Debug", "TextureReplacements"};

  for (const char* section : sections_before_pads)
    si.ClearSection(section);
  for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
    si.ClearSection(Controller::GetSettingsSection(pad).c_str());
  si.ClearSection("MemoryCards");
  // Only this key is removed, because the section is shared: the pointer scale and inversion that
  // SetDefaultControllerConfig writes there have to survive.
  si.DeleteValue("ControllerPorts", "MultitapMode");
  for (const char* section : sections_after_ports)
    si.ClearSection(section);
}

void Settings::FixIncompatibleSettings(bool display_osd_messages)
{
  FixIncompatibleSettings(display_osd_messages, Achievements::IsHardcoreModeActive());
}

// Switches off combinations that do not work together or are not allowed. The order matters, since
// later steps look at flags that earlier ones may have cleared. The first step can switch off
// PCDrv and PGXP, and the following two then react to that.
void Settings::FixIncompatibleSettings(bool display_osd_messages, bool hardcore_mode_active)
{
  if (disable_all_enhancements)
  {
    cpu_overclock_enable = false;
    // The active flag is cleared together with the enable flag, because nothing in this method
    // works it out again from the fraction.
    cpu_overclock_active = false;
    enable_cheats = false;
    gpu_resolution_scale = 1;
    gpu_multisamples = 1;
    gpu_texture_filter = GPUTextureFilter::Nearest;
    gpu_sprite_texture_filter = GPUTextureFilter::Nearest;
    gpu_line_detect_mode = GPULineDetectMode::Disabled;
    gpu_per_sample_shading = false;
    gpu_true_color = false;
    gpu_debanding = false;
    gpu_scaled_dithering = false;
    gpu_force_round_texcoords = false;
    gpu_disable_interlacing = false;
    gpu_force_ntsc_timings = false;
    gpu_widescreen_hack = false;
    // Clearing the main switch is enough here: the PGXP step below sees it off and resets the
    // dependent options as well.
    gpu_pgxp_enable = false;
    gpu_24bit_chroma_smoothing = false;
    cdrom_read_speedup = 1;
    cdrom_seek_speedup = 1;
    cdrom_mute_cd_audio = false;
    texture_replacements_enable_vram_write_replacements = false;
    use_old_mdec_routines = false;
    pcdrv_enable = false;
    pio_device_type = ParallelPortDevice::None;
    bios_patch_fast_boot = false;
    enable_8mb_ram = false;
  }

  // PCDrv needs a root folder, so it cannot stay enabled with an empty path. If the step above has
  // already switched it off, no message appears.
  if (pcdrv_enable && pcdrv_root.empty())
  {
    Host::AddKeyedOSDMessage(
        "pcdrv_disabled_no_root",
        Host::TranslateToString("OSDMessage", "Disabling PCDrv because no root directory is specified."), 10.0f);
    pcdrv_enable = false;
  }

  // With the main switch off, its dependent options are cleared too, so code that tests just one
  // of them does not act as if PGXP were running.
  if (!gpu_pgxp_enable)
  {
    gpu_pgxp_culling = false;
    gpu_pgxp_texture_correction = false;
    gpu_pgxp_color_correction = false;
    gpu_pgxp_vertex_cache = false;
    gpu_pgxp_cpu = false;
    gpu_pgxp_preserve_proj_fp = false;
    gpu_pgxp_depth_buffer = false;
    gpu_pgxp_disable_2d = false;
    gpu_pgxp_normalize_depth = false;
  }
  else if (gpu_renderer == GPURenderer::Software)
  {
    if (display_osd_messages)
    {
      Host::AddKeyedOSDMessage(
          "pgxp_disabled_sw",
          Host::TranslateToString("OSDMessage", "PGXP is incompatible with the software renderer, disabling PGXP."),
          10.0f);
    }
    gpu_pgxp_enable = false;
  }

  // Zero frames means runahead is off. Otherwise rewind gives way to runahead, and the
  // recompiler's block linking is turned off for the session's record.
  if (runahead_frames != 0)
  {
    if (rewind_enable)
    {
      Host::AddKeyedOSDMessage("rewind_disabled",
                               Host::TranslateToString("OSDMessage", "Rewind is disabled because runahead is enabled."),
                               10.0f);
      rewind_enable = false;
    }

    if (cpu_recompiler_block_linking)
    {
      WARNING_LOG("Disabling block linking due to runahead.");
      cpu_recompiler_block_linking = false;
    }
  }

  // Comes last so that nothing above can bring back what the mode forbids: running slower than the
  // console, cheats, rewind, and the debug views, dumps and server.
  if (hardcore_mode_active)
  {
    // 0 means unlimited and stays so; anything else may not run slower than the console.
    const auto limit_speed = [](float& speed)
    {
      // 0.5 becomes 1.0, 2.0 stays as it is, and 0 is left out of the comparison because max would
      // turn unlimited speed into normal speed.
      if (speed != 0.0f)
        speed = std::max(speed, 1.0f);
    };
    limit_speed(emulation_speed);
    limit_speed(fast_forward_speed);
    limit_speed(turbo_speed);

    enable_cheats = false;
    rewind_enable = false;

    // Only a clock below the console's is refused. A fraction of 1/2 gives 50 and is switched off,
    // while 3/2 gives 150 and stays. The percentage is rounded down, so 199/200 gives 99 and is
    // refused too.
    if (cpu_overclock_enable && GetCPUOverclockPercent() < 100)
    {
      cpu_overclock_enable = false;
      cpu_overclock_active = false;
    }

    debug_show_gpu_state = false;
    debug_show_cdrom_state = false;
    debug_show_spu_state = false;
    debug_show_timers_state = false;
    debug_show_mdec_state = false;
    debug_show_dma_state = false;
    debug_show_vram = false;
    debug_dump_cpu_to_vram_copies = false;
    debug_dump_vram_to_cpu_copies = false;
    debug_enable_gdb_server = false;
  }
}

// Passes the logging fields on to Log. Changing the fields alone has no effect until this is
// called. The data folder must be set before file logging is switched on, because the log's path
// is built from it.
void Settings::UpdateLogSettings()
{
  Log::SetLogLevel(log_level);
  Log::SetLogFilter(log_filter);
  Log::SetConsoleOutputParams(log_to_console, log_timestamps);
  Log::SetDebugOutputParams(log_to_debug);

  if (log_to_file)
    Log::SetFileOutputParams(true, Path::Combine(EmuFolders::DataRoot, "quellbrook.log").c_str(), log_timestamps);
  else
    Log::SetFileOutputParams(false, nullptr, true);
}

// Writes straight to the store and not to the record, so the new pad setup takes effect in the
// record only after the next Load.
void Settings::SetDefaultControllerConfig(SettingsInterface& si)
{
  si.SetStringValue("ControllerPorts", "MultitapMode", GetMultitapModeName(MultitapMode::Disabled));
  si.SetFloatValue("ControllerPorts", "PointerXScale", 8.0f);
  si.SetFloatValue("ControllerPorts", "PointerYScale", 8.0f);
  si.SetBoolValue("ControllerPorts", "PointerXInvert", false);
  si.SetBoolValue("ControllerPorts", "PointerYInvert", false);

  for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
  {
    // The section name is held in a local object so that the pointers from c_str() stay valid for
    // both calls that use it.
    const TinyString section = Controller::GetSettingsSection(pad);
    si.ClearSection(section.c_str());
    si.SetStringValue(section.c_str(), "Type", Controller::GetDefaultPadType(pad));
  }

  // Runs after the loop, which clears every pad section; bindings written to such a section
  // earlier would be lost. Only the first pad gets keyboard bindings.
  InputManager::MapController(si, 0, InputManager::GetGenericBindingMapping("Keyboard"));
}

//////////////////////////////////////////////////////////////////////////
// Helpers
//////////////////////////////////////////////////////////////////////////

void Settings::CPUOverclockPercentToFraction(u32 percent, u32* numerator, u32* denominator)
{
  // Euclid on (percent, 100); 0% gives 0/1.
  u32 a = percent;
  u32 b = 100;
  // Ends with the greatest common divisor in b. For 150 the pair goes from (150, 100) to (100,
  // 50), so b is 50 and the result is 3/2. For 75 it ends at 25, giving 3/4. The loop stops as
  // soon as the remainder is 0, so b itself never becomes 0.
  while (a % b != 0)
  {
    const u32 remainder = a % b;
    a = b;
    b = remainder;
  }

  *numerator = percent / b;
  *denominator = 100 / b;
}

// Integer division rounds down: 2/3 gives 66, so turning a fraction into a percentage and back may
// not restore it. The denominator must not be 0.
u32 Settings::CPUOverclockFractionToPercent(u32 numerator, u32 denominator)
{
  return (numerator * 100u) / denominator;
}

// Sets only the fraction. Call UpdateOverclockActive afterwards, or the active flag still reflects
// the old values.
void Settings::SetCPUOverclockPercent(u32 percent)
{
  CPUOverclockPercentToFraction(percent, &cpu_overclock_numerator, &cpu_overclock_denominator);
}

u32 Settings::GetCPUOverclockPercent() const
{
  return CPUOverclockFractionToPercent(cpu_overclock_numerator, cpu_overclock_denominator);
}

// The clock counts as changed unless the fraction is exactly 1/1. Setting 100 percent satisfies
// this, since the conversion reduces 100/100 to 1/1, but a stored 2/2 would count as active.
void Settings::UpdateOverclockActive()
{
  cpu_overclock_active = (cpu_overclock_enable && (cpu_overclock_numerator != 1 || cpu_overclock_denominator != 1));
}

// Returns width divided by height, or a negative number when no fixed ratio applies, so callers
// must check the sign before using the result. Two modes are computed here and the rest come from
// the table.
float Settings::GetDisplayAspectRatioValue() const
{
  switch (display_aspect_ratio)
  {
  case DisplayAspectRatio::Custom:
    // Converted to float before dividing, as integer division would turn 4:3 into 1. The loader
    // keeps the denominator at 1 or more.
    return static_cast<float>(display_aspect_ratio_custom_numerator) /
           static_cast<float>(display_aspect_ratio_custom_denominator);

  case DisplayAspectRatio::MatchWindow:
  {
    // Without a device there is no window to measure, so the result is the same negative marker
    // that the table uses.
    if (!g_gpu_device)
      return -1.0f;

    const WindowInfo& wi = g_gpu_device->GetWindowInfo();
    return static_cast<float>(wi.width) / static_cast<float>(wi.height);
  }

  default:
    return s_display_aspect_ratio_values[static_cast<size_t>(display_aspect_ratio)];
  }
}

bool Settings::HasAnyPerGameMemoryCards() const
{
  return std::any_of(memory_card_types.begin(), memory_card_types.end(),
                     [](MemoryCardType type)
                     { return (type == MemoryCardType::PerGame || type == MemoryCardType::PerGameTitle); });
}

// Slots count from 0 but file names from 1: slot 0 gives "shared_card_1.mcd".
std::string Settings::GetDefaultSharedMemoryCardName(u32 slot)
{
  return fmt::format("shared_card_{}.mcd", slot + 1);
}

// An empty path means the default name in the memory card folder, a relative path is placed under
// that folder, and an absolute path is used as it stands. With "my.mcd", the result is that file
// inside the folder.
std::string Settings::GetSharedMemoryCardPath(u32 slot) const
{
  const std::string& path = memory_card_paths[slot];
  if (path.empty())
    return Path::Combine(EmuFolders::MemoryCards, GetDefaultSharedMemoryCardName(slot));
  if (Path::IsAbsolute(path))
    return path;
  return Path::Combine(EmuFolders::MemoryCards, path);
}

// Adds the slot number counted from 1, so the cards of one game in different slots get different
// files. Serial "ABC" in slot 1 gives "ABC_2.mcd".
std::string Settings::GetGameMemoryCardPath(std::string_view serial, u32 slot)
{
  return Path::Combine(EmuFolders::MemoryCards, fmt::format("{}_{}.mcd", serial, slot + 1));
}

// A renderer without a case of its own gets the preferred API. Software is one of these, so the
// result cannot be turned back into the renderer that was asked for.
RenderAPI Settings::GetRenderAPIForRenderer(GPURenderer renderer)
{
  switch (renderer)
  {
  case GPURenderer::Vulkan:
    return RenderAPI::Vulkan;
  case GPURenderer::OpenGL:
    return RenderAPI::OpenGL;
  default:
    return GPUDevice::GetPreferredAPI();
  }
}

// OpenGL and OpenGL ES share one renderer, so the distinction between them is lost here. An API
// without a case gives Automatic.
GPURenderer Settings::GetRendererForRenderAPI(RenderAPI api)
{
  switch (api)
  {
  case RenderAPI::Vulkan:
    return GPURenderer::Vulkan;
  case RenderAPI::OpenGL:
  case RenderAPI::OpenGLES:
    return GPURenderer::OpenGL;
  case RenderAPI::Metal:
    return GPURenderer::Metal;
  default:
    return GPURenderer::Automatic;
  }
}

// Asks for the preferred API on each call and translates it. The mapping has no path to Software,
// so that renderer is used only when chosen explicitly.
GPURenderer Settings::GetAutomaticRenderer()
{
  return GetRendererForRenderAPI(GPUDevice::GetPreferredAPI());
}

// Channel names offered for filtering. They are plain text with no link to the LOG_CHANNEL lines,
// so a new or renamed channel has to be entered here by hand, along with the count checked below.
static constexpr const char* s_log_filters[] = {
    "Achievements",
    "AnalogController",
    "AnalogJoystick",
    "AudioStream",
    "AutoUpdaterDialog",
    "BIOS",
    "Bus",
    "ByteStream",
    "CDImage",
    "CDImageBin",
    "CDImageCHD",
    "CDImageCueSheet",
    "CDImageDevice",
    "CDImageEcm",
    "CDImageMds",
    "CDImageMemory",
    "CDImagePBP",
    "CDImagePPF",
    "CDROM",
    "CDROMAsyncReader",
    "CDSubChannelReplacement",
    "CPU::CodeCache",
    "CPU::Core",
    "CPU::Recompiler",
    "Common::PageFaultHandler",
    "ControllerBindingWidget",
    "CueParser",
    "Cheats",
    "DMA",
    "DisplayWidget",
    "FileSystem",
    "FullscreenUI",
    "GDBConnection",
    "GDBProtocol",
    "GDBServer",
    "GPU",
    "GPUBackend",
    "GPUDevice",
    "GPUShaderCache",
    "GPUTexture",
    "GPU_HW",
    "GPU_SW",
    "GameDatabase",
    "GameList",
    "GunCon",
    "HTTPDownloader",
    "Host",
    "HostInterfaceProgressCallback",
    "INISettingsInterface",
    "ISOReader",
    "ImGuiFullscreen",
    "ImGuiManager",
    "Image",
    "InputManager",
    "InterruptController",
    "JitCodeBuffer",
    "MDEC",
    "MainWindow",
    "MemoryArena",
    "MemoryCard",
    "Multitap",
    "NoGUIHost",
    "PCDrv",
    "PGXP",
    "PSFLoader",
    "Pad",
    "PlatformMisc",
    "PlayStationMouse",
    "PostProcessing",
    "ProgressCallback",
    "QTTranslations",
    "QtHost",
    "ReShadeFXShader",
    "Recompiler::CodeGenerator",
    "RegTestHost",
    "SDLInputSource",
    "SIO",
    "SPIRVCompiler",
    "SPU",
    "Settings",
    "ShaderGen",
    "StateWrapper",
    "System",
    "TextureReplacements",
    "Timers",
    "TimingEvents",
    "WAVWriter",
    "WindowInfo",
    "CubebAudioStream",
    "SDLAudioStream",
    "OpenGLContext",
    "OpenGLDevice",
    "VulkanDevice",
    "CocoaNoGUIPlatform",
    "CocoaProgressCallback",
    "MetalDevice",
};
// Catches a lost comma as well as a forgotten update: without the comma, "BIOS" and "Bus" would
// silently join into "BIOSBus" and leave 95 entries.
static_assert(std::size(s_log_filters) == 96);

// The view points into the static array, so it stays valid for the whole run and copies nothing.
std::span<const char* const> Settings::GetLogFilters()
{
  return s_log_filters;
}
