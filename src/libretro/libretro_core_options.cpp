/*
 * Presents the emulator's settings to the libretro frontend and writes the chosen values into a
 * SettingsInterface. One static table describes the fixed options; Register turns it and the
 * current cheat options into the arrays the libretro API expects, and Apply walks the same table
 * to read each value and store it. Options that don't map to a single setting go through their own
 * function. The arrays hold bare pointers, so replacing the cheat options must be followed by a
 * new registration, as SetCheatOptions does. Cheat options are only offered here; Apply does not
 * read them.
 */
#include "libretro/libretro_core_options.h"

#include "common/settings_interface.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace LibretroCoreOptions
{
namespace
{
// The value is what the frontend hands back and what ends up in the settings, so after changing
// one a saved choice no longer matches. The label is only for display.
struct OptionValue
{
  const char* value;
  const char* label;
};

using ApplyFunction = void (*)(retro_environment_t env, SettingsInterface& si, const char* value);

// One row of the option table. Without an apply function the value is stored unchanged as a string
// under section and setting_key, so both must be set. With one, that function decides where the
// value goes, and the table leaves the two null.
struct Option
{
  // Must match a key in s_categories. Only the version 2 layout uses it.
  const char* category;
  // Frontends save the user's choice under this key, so renaming it loses that choice.
  const char* key;
  const char* label;
  const char* info;
  const char* section;
  const char* setting_key;
  std::vector<OptionValue> values;
  // Has to be one of values. Apply also falls back on it when the frontend gives no value, so it
  // must not be null.
  const char* default_value;
  ApplyFunction apply;
};
} // namespace

// Has to stay above s_options, which copies this vector while it is built at start-up: objects in
// one source file are initialised in the order they are written. Cheat options use these values
// too, and the cheat code tests for exactly "true".
static const std::vector<OptionValue> s_on_off = {{"true", "Enabled"}, {"false", "Disabled"}};

// Owns the strings that the cheat rows of the definition arrays point to, so it may change only
// together with a new Register call.
std::vector<CheatOption> s_cheat_options;

// The all-null row ends the list for the frontend and has to stay last.
static const retro_core_option_v2_category s_categories[] = {
    {"video", "Video", "Renderer, resolution, filtering and picture shape."},
    {"pgxp", "PGXP", "Geometry precision fixes for wobbling polygons and warping textures."},
    {"patches", "Patches", "Widescreen and 60 FPS patches from Quellbrook's patch database."},
    {"console", "Console", "Region, BIOS and CPU."},
    {"cdrom", "CD-ROM", "Disc reading speed and preloading."},
    {"input", "Input", "Controllers and the Multitap."},
    {"memory_cards", "Memory Cards", "Per-game or shared memory cards."},
    {"cheats", "Cheats", "Codes from Quellbrook's cheat database for the loaded game."},
    {nullptr, nullptr, nullptr},
};

// A value shown as it is stored.
static constexpr OptionValue V(const char* value)
{
  return {value, value};
}

// Shared by the read and the seek option, and needed before s_options for the same reason as
// s_on_off. Here "0" selects the maximum speed, it does not switch the speedup off.
static const std::vector<OptionValue> s_cdrom_speeds = {
    {"1", "1x (Console)"}, {"2", "2x"}, {"4", "4x"}, {"8", "8x"}, {"0", "Maximum"}};

// The order of the rows matters beyond display: Apply works through them from top to bottom, so
// quellbrook_memory_card_mode must stay above quellbrook_memory_card_2, whose function reads the
// Card1Type written just before. An option that maps to one setting needs only a row here, with
// the setting's own spelling as its values; one that needs converting, or that fills several
// settings, names an apply function instead.
static const std::vector<Option> s_options = {
    {"video",
     "quellbrook_renderer",
     "Renderer (restart)",
     "Hardware renders with the frontend's OpenGL or Vulkan driver and allows upscaling; Software matches the console "
     "most closely. Takes effect when content is loaded.",
     "GPU",
     "Renderer",
     {{"Automatic", "Hardware"}, V("Software")},
     "Automatic",
     nullptr},
    {"video",
     "quellbrook_resolution_scale",
     "Internal Resolution",
     "Renders 3D at a multiple of the console's resolution. Hardware renderer only.",
     "GPU",
     "ResolutionScale",
     {{"1", "1x (Native)"},
      {"2", "2x"},
      {"3", "3x (1080p)"},
      {"4", "4x"},
      {"5", "5x (1440p)"},
      {"6", "6x"},
      {"8", "8x (4K)"}},
     "1",
     nullptr},
    {"video",
     "quellbrook_texture_filter",
     "Texture Filtering",
     "Smooths textures. Hardware renderer only.",
     "GPU",
     "TextureFilter",
     {{"Nearest", "Nearest-Neighbor"},
      V("Bilinear"),
      {"BilinearBinAlpha", "Bilinear (No Edge Blending)"},
      V("JINC2"),
      V("xBR"),
      {"MMPX", "MMPX (Pixel Art)"},
      V("Cubic")},
     "Nearest",
     nullptr},
    {"video",
     "quellbrook_frameskip",
     "Frameskip",
     "Auto leaves frames out when the device can't keep up, so sound doesn't crackle. Needs the frontend's Audio "
     "Buffer "
     "Status support.",
     "Libretro",
     "FrameSkip",
     {V("Disabled"), V("Auto")},
     "Auto",
     nullptr},
    {"video", "quellbrook_osd_messages", "On-Screen Messages",
     "Shows notices such as disc changes and applied patches through the frontend.", "Libretro", "OSDMessages",
     s_on_off, "true", nullptr},
    {"video", "quellbrook_true_color", "True Color (24-Bit)", "Renders with full colour instead of 16-bit dithering.",
     "GPU", "TrueColor", s_on_off, "false", nullptr},
    {"video", "quellbrook_scaled_dithering", "Scaled Dithering",
     "Scales the dither pattern with the internal resolution.", "GPU", "ScaledDithering", s_on_off, "true", nullptr},
    {"video", "quellbrook_widescreen_hack", "Widescreen Hack",
     "Widens the 3D view of most games. Use with a 16:9 aspect ratio.", "GPU", "WidescreenHack", s_on_off, "false",
     nullptr},
    {"pgxp", "quellbrook_pgxp", "PGXP Geometry Correction", "Reduces polygon wobble. Hardware renderer only.", "GPU",
     "PGXPEnable", s_on_off, "false", nullptr},
    {"pgxp", "quellbrook_pgxp_texture_correction", "PGXP Texture Correction", "Corrects texture warping. Needs PGXP.",
     "GPU", "PGXPTextureCorrection", s_on_off, "true", nullptr},
    {"pgxp", "quellbrook_pgxp_culling", "PGXP Culling Correction",
     "Uses precise positions for back-face culling. Needs PGXP.", "GPU", "PGXPCulling", s_on_off, "true", nullptr},
    {"pgxp", "quellbrook_pgxp_depth_buffer", "PGXP Depth Buffer",
     "Sorts geometry with a depth buffer. Needs PGXP; slower.", "GPU", "PGXPDepthBuffer", s_on_off, "false", nullptr},
    {"pgxp", "quellbrook_pgxp_cpu", "PGXP CPU Mode", "Tracks precision through all CPU instructions. Needs PGXP; slow.",
     "GPU", "PGXPCPU", s_on_off, "false", nullptr},
    {"pgxp", "quellbrook_pgxp_vertex_cache", "PGXP Vertex Cache",
     "Finds precise positions for geometry the game copies through memory. Fixes PGXP in some games, breaks it in "
     "others. Needs PGXP.",
     "GPU", "PGXPVertexCache", s_on_off, "false", nullptr},
    {"pgxp",
     "quellbrook_pgxp_tolerance",
     "PGXP Geometry Tolerance",
     "Falls back to the console's positions when the precise ones are this many pixels away, which removes stretched "
     "polygons in some games. Needs PGXP.",
     "GPU",
     "PGXPTolerance",
     {{"-1", "Disabled"}, {"0.5", "0.5 Pixels"}, {"1", "1 Pixel"}, {"2", "2 Pixels"}, {"4", "4 Pixels"}},
     "-1",
     nullptr},
    {"video",
     "quellbrook_aspect_ratio",
     "Aspect Ratio",
     "Shape of the picture sent to the frontend.",
     "Display",
     "AspectRatio",
     {{"Auto (Game Native)", "Game Native"}, V("4:3"), V("16:9"), {"PAR 1:1", "Square Pixels"}},
     "Auto (Game Native)",
     nullptr},
    {"video",
     "quellbrook_crop_mode",
     "Crop",
     "Removes the overscan area or all borders. Frontend Setting follows the frontend's Crop Overscan setting.",
     nullptr,
     nullptr,
     {{"Frontend", "Frontend Setting"}, {"Overscan", "Overscan Area"}, V("None"), {"Borders", "All Borders"}},
     "Frontend",
     &ApplyCropMode},
    {"video",
     "quellbrook_deinterlacing",
     "Deinterlacing",
     "How interlaced video is shown.",
     "Display",
     "DeinterlacingMode",
     {V("Adaptive"), V("Weave"), V("Blend"), V("Disabled")},
     "Adaptive",
     nullptr},
    {"video", "quellbrook_disable_interlacing", "Disable Interlacing",
     "Renders interlaced games progressively, without flicker. A few games need interlacing to show correctly.", "GPU",
     "DisableInterlacing", s_on_off, "true", nullptr},
    {"video", "quellbrook_force_ntsc_timings", "Force NTSC Timings",
     "Runs PAL games at 60 Hz. Most games then run faster than intended.", "GPU", "ForceNTSCTimings", s_on_off, "false",
     nullptr},
    {"video", "quellbrook_chroma_smoothing", "Chroma Smoothing (24-Bit)",
     "Smooths the colour blockiness of full-motion videos.", "GPU", "ChromaSmoothing24Bit", s_on_off, "false", nullptr},
    {"console",
     "quellbrook_region",
     "Console Region",
     "Region of the emulated console.",
     "Console",
     "Region",
     {{"Auto", "Auto-Detect"}, {"NTSC-U", "NTSC-U/C"}, V("NTSC-J"), V("PAL")},
     "Auto",
     nullptr},
    {"console", "quellbrook_fast_boot", "Fast Boot", "Skips the BIOS logo.", "BIOS", "PatchFastBoot", s_on_off, "false",
     nullptr},
    {"console", "quellbrook_8mb_ram", "Enable 8 MB RAM (restart)",
     "Gives the console the 8 MB of the development units, which some hacks and translations need. Takes effect when "
     "content is loaded.",
     "Console", "Enable8MBRAM", s_on_off, "false", nullptr},
    {"patches", "quellbrook_widescreen_patch", "Widescreen Patch",
     "Applies the game's 16:9 widescreen patch from Quellbrook's patch database, if it has one, and shows the game at "
     "16:9 while Aspect Ratio is Game Native.",
     "Patches", "Widescreen", s_on_off, "false", nullptr},
    {"patches", "quellbrook_60fps_patch", "60 FPS Patch",
     "Applies the game's 60 FPS patch from Quellbrook's patch database, if it has one.", "Patches", "FrameRate60",
     s_on_off, "false", nullptr},
    {"patches", "quellbrook_ppf_patches", "PPF Patches",
     "Applies a .ppf patch with the same name as the disc image, such as a fan translation. Takes effect when content "
     "is loaded.",
     "CDROM", "LoadImagePatches", s_on_off, "true", nullptr},
    {"console",
     "quellbrook_cpu_mode",
     "CPU Execution Mode",
     "The recompiler is fastest; the interpreters help with problem games.",
     "CPU",
     "ExecutionMode",
     {V("Recompiler"), {"CachedInterpreter", "Cached Interpreter"}, V("Interpreter")},
     "Recompiler",
     nullptr},
    {"console",
     "quellbrook_overclock",
     "CPU Speed",
     "Runs the CPU faster than the console. Can speed up slow games or break them.",
     nullptr,
     nullptr,
     {{"100", "100%"}, {"150", "150%"}, {"200", "200%"}, {"300", "300%"}, {"400", "400%"}},
     "100",
     &ApplyOverclock},
    {"cdrom", "quellbrook_cdrom_read_speedup", "CD-ROM Read Speed",
     "Reads data faster than the console to shorten loads.", "CDROM", "ReadSpeedup", s_cdrom_speeds, "2", nullptr},
    {"cdrom", "quellbrook_cdrom_seek_speedup", "CD-ROM Seek Speed", "Seeks faster than the console to shorten loads.",
     "CDROM", "SeekSpeedup", s_cdrom_speeds, "2", nullptr},
    {"cdrom", "quellbrook_load_to_ram", "Preload Disc to RAM", "Reads the whole disc into memory when it is loaded.",
     "CDROM", "LoadImageToRAM", s_on_off, "false", nullptr},
    {"input", "quellbrook_force_analog", "Start DualShocks in Analog Mode", "Turns analog mode on at reset.", nullptr,
     nullptr, s_on_off, "true", &ApplyForceAnalog},
    {"input",
     "quellbrook_analog_button",
     "DualShock Analog Button",
     "Button combination that presses the DualShock's Analog button, which switches analog mode on and off.",
     "Libretro",
     "AnalogButton",
     {V("Disabled"), {"L3R3", "L3 + R3"}, {"SelectL1R1", "Select + L1 + R1"}},
     "Disabled",
     nullptr},
    {"input", "quellbrook_crosshair", "Light Gun Crosshair",
     "Draws a crosshair where each GunCon or Justifier is aiming.", "Libretro", "Crosshair", s_on_off, "true", nullptr},
    {"memory_cards",
     "quellbrook_memory_card_mode",
     "Memory Cards",
     "Per Game gives each game its own cards, named after the game. Shared uses the same cards for every game.",
     "MemoryCards",
     "Card1Type",
     {{"PerGameTitle", "Per Game"}, V("Shared")},
     "PerGameTitle",
     nullptr},
    {"memory_cards",
     "quellbrook_memory_card_2",
     "Memory Card 2",
     "Adds a second memory card.",
     nullptr,
     nullptr,
     {{"None", "Disabled"}, {"PerGameTitle", "Enabled"}},
     "None",
     &ApplyMemoryCard2},
    {"input",
     "quellbrook_multitap",
     "Multitap",
     "Connects a Multitap for up to four players per port. Users 3 to 5 are port 1's extra controllers, users 6 to 8 "
     "port 2's.",
     "ControllerPorts",
     "MultitapMode",
     {V("Disabled"), {"Port1Only", "Port 1"}, {"Port2Only", "Port 2"}, {"BothPorts", "Both Ports"}},
     "Disabled",
     nullptr},
};

// What the frontend reads; rebuilt at every registration, pointing into the tables above and the cheat options.
static std::vector<retro_core_option_v2_definition> s_v2_definitions;
// Filled instead of s_v2_definitions when the frontend reports a version below 2. Static storage
// keeps the rows alive after Register returns.
static std::vector<retro_core_option_definition> s_v1_definitions;

// At most the first 127 values, so that an empty row always ends the list.
template<typename Definition>
static void CopyValues(Definition& def, const std::vector<OptionValue>& values)
{
  // Only long lists are cut: 200 values would give 127 rows and leave the last one empty. That row
  // is empty only because the caller clears def before calling.
  const size_t count = std::min<size_t>(values.size(), RETRO_NUM_CORE_OPTION_VALUES_MAX - 1);
  for (size_t i = 0; i < count; i++)
    def.values[i] = {values[i].value, values[i].label};
}

} // namespace LibretroCoreOptions

// Sends the complete list each time, fixed options first and cheats after them, so it can be
// called again whenever the cheats change. The version query comes first because it decides the
// layout; if the query fails, version stays 0 and the older layout is used.
void LibretroCoreOptions::Register(retro_environment_t env)
{
  unsigned version = 0;
  if (env(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version) && version >= 2)
  {
    s_v2_definitions.clear();
    for (const Option& opt : s_options)
    {
      // This reference is valid only until the next emplace_back, which may move the vector's
      // storage, so each row is finished before another is added.
      retro_core_option_v2_definition& def = s_v2_definitions.emplace_back();
      def = {};
      def.key = opt.key;
      def.desc = opt.label;
      def.info = opt.info;
      def.category_key = opt.category;
      CopyValues(def, opt.values);
      def.default_value = opt.default_value;
    }
    for (const CheatOption& cheat : s_cheat_options)
    {
      retro_core_option_v2_definition& def = s_v2_definitions.emplace_back();
      def = {};
      // These pointers lead into the element of s_cheat_options itself, which is why the loop
      // takes it by reference: pointers into a loop copy would dangle after each pass.
      def.key = cheat.key.c_str();
      def.desc = cheat.label.c_str();
      // A cheat without comments gets a null info, meaning no help text, instead of a blank one.
      def.info = cheat.info.empty() ? nullptr : cheat.info.c_str();
      def.category_key = "cheats";
      CopyValues(def, s_on_off);
      // Cheats start switched off, so offering a game's codes changes nothing until the user picks
      // one.
      def.default_value = "false";
    }
    // The row with a null key marks the end, without which the frontend would read past the array.
    // It must be added before data() is taken below, since growing the vector may move it.
    s_v2_definitions.emplace_back() = {};

    // The libretro struct asks for a non-const category pointer, hence the cast; the table is
    // const and must not be written through it.
    retro_core_options_v2 options = {const_cast<retro_core_option_v2_category*>(s_categories), s_v2_definitions.data()};
    env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &options);
    return;
  }

  // The same rows in the older layout, which has no field for a category, so settings and cheats
  // form one flat list.
  s_v1_definitions.clear();
  for (const Option& opt : s_options)
  {
    retro_core_option_definition& def = s_v1_definitions.emplace_back();
    def = {};
    def.key = opt.key;
    def.desc = opt.label;
    def.info = opt.info;
    CopyValues(def, opt.values);
    def.default_value = opt.default_value;
  }
  for (const CheatOption& cheat : s_cheat_options)
  {
    retro_core_option_definition& def = s_v1_definitions.emplace_back();
    def = {};
    def.key = cheat.key.c_str();
    def.desc = cheat.label.c_str();
    def.info = cheat.info.empty() ? nullptr : cheat.info.c_str();
    CopyValues(def, s_on_off);
    def.default_value = "false";
  }
  // Ends the list, as in the version 2 layout.
  s_v1_definitions.emplace_back() = {};
  env(RETRO_ENVIRONMENT_SET_CORE_OPTIONS, s_v1_definitions.data());
}

bool LibretroCoreOptions::HaveChanged(retro_environment_t env)
{
  bool changed = false;
  // The return value says whether the frontend answered, the flag whether an option was changed.
  // Both are needed, so a frontend that doesn't know the query counts as unchanged.
  return env(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &changed) && changed;
}

void LibretroCoreOptions::SetCheatOptions(retro_environment_t env, std::vector<CheatOption> options)
{
  // From here until Register has rebuilt the rows, their pointers to the previous cheat strings
  // are stale, so nothing may hand the definitions to the frontend in between.
  s_cheat_options = std::move(options);
  Register(env);
}

// Writes each fixed option on every call, changed or not, so the settings it covers always end up
// matching the frontend, whatever they held before.
void LibretroCoreOptions::Apply(retro_environment_t env, SettingsInterface& si)
{
  for (const Option& opt : s_options)
  {
    retro_variable var = {opt.key, nullptr};
    // A failed query and a null value both lead to the default, so the apply functions get a real
    // string and can pass it to strcmp unchecked.
    const char* value = (env(RETRO_ENVIRONMENT_GET_VARIABLE, &var) && var.value) ? var.value : opt.default_value;
    if (opt.apply)
      opt.apply(env, si, value);
    else
      si.SetStringValue(opt.section, opt.setting_key, value);
  }
}

// None, Overscan and Borders are stored as they are; only Frontend has to be resolved first, and
// it is never stored itself.
void LibretroCoreOptions::ApplyCropMode(retro_environment_t env, SettingsInterface& si, const char* value)
{
  if (std::strcmp(value, "Frontend") == 0)
  {
    // The frontend showing its overscan area means nothing is to be cropped.
    bool show_overscan = false;
    // Only a clear yes turns cropping off. If the frontend doesn't answer the query, the overscan
    // area is cropped.
    value = (env(RETRO_ENVIRONMENT_GET_OVERSCAN, &show_overscan) && show_overscan) ? "None" : "Overscan";
  }
  si.SetStringValue("Display", "CropMode", value);
}

void LibretroCoreOptions::ApplyOverclock(retro_environment_t env, SettingsInterface& si, const char* value)
{
  // The value is a percentage and becomes the numerator over a fixed 100: "150" gives 150/100, or
  // 1.5 times the speed. "100" switches the overclock off, and the ratio is still written, as
  // 100/100, so no older one stays behind.
  si.SetBoolValue("CPU", "OverclockEnable", std::strcmp(value, "100") != 0);
  si.SetStringValue("CPU", "OverclockNumerator", value);
  si.SetIntValue("CPU", "OverclockDenominator", 100);
}

void LibretroCoreOptions::ApplyForceAnalog(retro_environment_t env, SettingsInterface& si, const char* value)
{
  // One option fills the same setting for two pads, which a single table row cannot express.
  si.SetStringValue("Pad1", "ForceAnalogOnReset", value);
  si.SetStringValue("Pad2", "ForceAnalogOnReset", value);
}

void LibretroCoreOptions::ApplyMemoryCard2(retro_environment_t env, SettingsInterface& si, const char* value)
{
  // Any value but None just means that the card is enabled. Its type is copied from card 1, so
  // with Memory Cards on Shared the second card becomes Shared too, although the option's own
  // value is PerGameTitle.
  if (std::strcmp(value, "None") == 0)
  {
    si.SetStringValue("MemoryCards", "Card2Type", "None");
    return;
  }
  std::string card1;
  // Relies on the Memory Cards option having been applied earlier in the same pass; otherwise this
  // would pick up the type from before the change.
  si.GetStringValue("MemoryCards", "Card1Type", &card1);
  si.SetStringValue("MemoryCards", "Card2Type", card1.c_str());
}
