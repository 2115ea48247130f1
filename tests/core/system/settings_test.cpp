/*
 * Checks the Settings record: how it loads from and saves to a key/value store, how its fix-up
 * rules settle conflicting options, and how its enumerations map to stored and display names. Many
 * tests feed texts through an in-memory store, let Load shape them, and then compare single fields
 * or whole "Section/Key" dumps taken after Save. The dumps cover a fixed list of sections, so keys
 * elsewhere have to be queried directly. Tests that redirect an EmuFolders path put the old one
 * back before they end, since later tests in the same process would otherwise see it.
 */
#include "core/system/settings.h"

#include "common/log.h"
#include "common/memory_settings_interface.h"

#include "util/gpu_device/gpu_device.h"
#include "util/ini_settings_interface.h"

#include "core/system/emu_folders.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace
{

// Every section the record writes, in its order.
const std::vector<std::string>& StoredSections()
{
  // A section that is not listed here drops out of the dumps without a failure, so a new one has
  // to be added for the comparisons to cover it. The order does not affect a dump, because the map
  // sorts its keys.
  static const std::vector<std::string> sections = {"Console",     "Main",
                                                    "PINE",        "CPU",
                                                    "GPU",         "Display",
                                                    "CDROM",       "Audio",
                                                    "Hacks",       "PCDrv",
                                                    "PIO",         "BIOS",
                                                    "Pad1",        "Pad2",
                                                    "Pad3",        "Pad4",
                                                    "Pad5",        "Pad6",
                                                    "Pad7",        "Pad8",
                                                    "MemoryCards", "ControllerPorts",
                                                    "Cheevos",     "Logging",
                                                    "Debug",       "TextureReplacements"};
  return sections;
}

using StoreDump = std::map<std::string, std::string>;

// All values of a store as "Section/Key" -> value.
StoreDump Dump(const SettingsInterface& si)
{
  // The section name becomes part of the key, which keeps equal key names in different sections
  // apart, such as "Pad1/Type" and "Pad2/Type".
  StoreDump dump;
  for (const std::string& section : StoredSections())
  {
    for (const auto& [key, value] : si.GetKeyValueList(section.c_str()))
      dump.emplace(section + "/" + key, value);
  }
  return dump;
}

// The store is fresh on each call, so the dump holds just what Save wrote. A key that Save skips
// is absent, not left over from an earlier save.
StoreDump SaveDump(const Settings& s, bool per_game = false)
{
  MemorySettingsInterface si;
  s.Save(si, per_game);
  return Dump(si);
}

// Starts from a new record and a store holding just the given keys, so all other stored fields get
// the fallback that Load uses for a missing key. Those fallbacks are not in each case the values
// of a new record; the first test below pins where they part.
Settings LoadFrom(const std::vector<std::tuple<const char*, const char*, const char*>>& values)
{
  MemorySettingsInterface si;
  for (const auto& [section, key, value] : values)
    si.SetStringValue(section, key, value);
  Settings s;
  s.Load(si);
  return s;
}

// Keys whose values differ between two dumps, as "key: a | b", so that failures name what went wrong.
std::vector<std::string> Differences(const StoreDump& a, const StoreDump& b)
{
  // Works on the union of both key sets, so a key that exists on one side alone is reported as
  // well. For example, "CPU/A" = "1" against an empty dump gives "CPU/A: 1 | <missing>". Two equal
  // dumps give an empty list.
  std::vector<std::string> diffs;
  std::set<std::string> keys;
  for (const auto& [key, value] : a)
    keys.insert(key);
  for (const auto& [key, value] : b)
    keys.insert(key);
  for (const std::string& key : keys)
  {
    const auto ia = a.find(key);
    const auto ib = b.find(key);
    const std::string va = (ia != a.end()) ? ia->second : "<missing>";
    const std::string vb = (ib != b.end()) ? ib->second : "<missing>";
    if (va != vb)
      diffs.push_back(key + ": " + va + " | " + vb);
  }
  return diffs;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string ToLower(std::string s)
{
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Records what is logged, as "Channel: text" lines, with every level up to Dev let through: on-screen messages
// reach the log.
class LogCapture
{
public:
  // The initialiser reads the old level before the body raises it, and the destructor puts it
  // back, so a capture must not outlive the scope whose messages it is meant to see. Nested
  // captures unwind correctly because each one restores the level it found.
  LogCapture() : m_old_level(Log::GetLogLevel()) { Log::SetLogLevel(LOGLEVEL_DEV); }
  ~LogCapture() { Log::SetLogLevel(m_old_level); }

  // The prefix is compared with the joined line, not with the channel alone. "Settings: "
  // therefore selects exactly one channel, while "ImGuiManager: OSD" also narrows the message
  // text. Lines come back in the order in which the recorder lists them.
  std::vector<std::string> Matching(std::string_view prefix) const
  {
    std::vector<std::string> ret;
    for (const ScopedLogRecorder::Message& msg : m_recorder.GetMessages())
    {
      std::string line = msg.channel + ": " + msg.text;
      if (line.starts_with(prefix))
        ret.push_back(std::move(line));
    }
    return ret;
  }

private:
  LOGLEVEL m_old_level;
  ScopedLogRecorder m_recorder;
};

} // namespace

TEST(SettingsTest, EmptyStoreLoadDiffersFromDefaultsOnlyWhereDocumented)
{
  // A default value can come from two places: the initial values of a new record and the fallbacks
  // Load applies to missing keys. This test pins the places where the two differ and demands that
  // they agree elsewhere, so a default changed in just one of them fails here.
  const Settings defaults;
  MemorySettingsInterface empty;
  Settings loaded;
  loaded.Load(empty);

  EXPECT_TRUE(defaults.display_disable_mailbox_presentation);
  EXPECT_FALSE(loaded.display_disable_mailbox_presentation);
  EXPECT_EQ(defaults.display_aspect_ratio_custom_numerator, 0);
  EXPECT_EQ(defaults.display_aspect_ratio_custom_denominator, 0);
  EXPECT_EQ(loaded.display_aspect_ratio_custom_numerator, 4);
  EXPECT_EQ(loaded.display_aspect_ratio_custom_denominator, 3);
  EXPECT_EQ(defaults.debug_gdb_server_port, 1234);
  EXPECT_EQ(loaded.debug_gdb_server_port, 0);

  // With those three put back, every stored and unstored field agrees.
  loaded.display_disable_mailbox_presentation = true;
  // A missing custom ratio loads as 4:3. This differs from a stored 0, which is a present key and
  // is raised to 1 by the range limit.
  loaded.display_aspect_ratio_custom_numerator = 0;
  loaded.display_aspect_ratio_custom_denominator = 0;
  // The GDB port still differs at this point, 0 against 1234, but Save does not write it, so the
  // dumps agree without resetting it.
  EXPECT_THAT(Differences(SaveDump(loaded), SaveDump(defaults)), testing::IsEmpty());
  // The next three fields are not written by Save either, so a difference in them would not show
  // in the dumps and they are compared directly.
  EXPECT_EQ(loaded.apply_compatibility_settings, defaults.apply_compatibility_settings);
  EXPECT_EQ(loaded.apply_game_settings, defaults.apply_game_settings);
  EXPECT_EQ(loaded.debug_enable_gdb_server, defaults.debug_enable_gdb_server);
  EXPECT_EQ(loaded.cpu_overclock_active, defaults.cpu_overclock_active);
  EXPECT_EQ(loaded.controller_types, defaults.controller_types);
  EXPECT_EQ(loaded.memory_card_types, defaults.memory_card_types);
}

TEST(SettingsTest, DefaultRecord)
{
  const Settings s;
  EXPECT_EQ(s.controller_types[0], ControllerType::AnalogController);
  for (u32 i = 1; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
    EXPECT_EQ(s.controller_types[i], ControllerType::None) << i;
  // Just the first port starts with a card. The loop checks that the other ports have neither a
  // card type nor a path.
  EXPECT_EQ(s.memory_card_types[0], MemoryCardType::PerGameTitle);
  for (u32 i = 1; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    EXPECT_EQ(s.memory_card_types[i], MemoryCardType::None) << i;
    EXPECT_TRUE(s.memory_card_paths[i].empty()) << i;
  }
  // The field holds the scaled form of the stored threshold: 300 / 4096 = 0.0732421875.
  EXPECT_FLOAT_EQ(s.gpu_pgxp_depth_threshold, 0.0732421875f);
  EXPECT_EQ(s.log_level, LOGLEVEL_INFO);
  EXPECT_EQ(s.audio_backend, AudioBackend::Cubeb);
  EXPECT_FALSE(s.controller_disable_analog_mode_forcing);
  EXPECT_FALSE(s.cpu_overclock_active);
}

TEST(SettingsTest, LoadRangesAndNames)
{
  // One table serves integer, float, and enumeration fields because each is read as a double,
  // which represents all 32-bit integers and floats exactly. For enumerations the expected number
  // is the enumerator's position, so reordering an enumeration means updating the rows here.
  struct Case
  {
    const char* section;
    const char* key;
    const char* text;
    std::function<double(const Settings&)> field;
    double expected;
  };
  // Turns a pointer to a member into a function that reads this member from a record. The pointer
  // is captured by value, so the function stays valid after the call that made it.
  const auto as = [](auto member) { return [member](const Settings& s) { return static_cast<double>(s.*member); }; };

  // Numbers outside a field's range move to its nearest limit: slot 70000 becomes 65535, and an
  // overclock numerator of -5 becomes 1 instead of wrapping to a huge unsigned value. The
  // downsample scale is the exception, as 257 keeps just its low eight bits, 257 - 256 = 1. An
  // unknown name gives the field's default, so "cachedinterpreterx" loads as mode 2 and "NTSC-U "
  // with its trailing space as region 0. "Information" is a display name, not a stored one, and
  // also ends at the default.
  const Case cases[] = {
      {"Display", "ScreenshotQuality", "0", as(&Settings::display_screenshot_quality), 1},
      {"Display", "ScreenshotQuality", "250", as(&Settings::display_screenshot_quality), 100},
      {"PINE", "Slot", "70000", as(&Settings::pine_slot), 65535},
      {"CPU", "OverclockNumerator", "0", as(&Settings::cpu_overclock_numerator), 1},
      {"CPU", "OverclockNumerator", "-5", as(&Settings::cpu_overclock_numerator), 1},
      {"CPU", "OverclockDenominator", "0", as(&Settings::cpu_overclock_denominator), 1},
      {"Display", "CustomAspectRatioNumerator", "100000", as(&Settings::display_aspect_ratio_custom_numerator), 65535},
      {"Display", "CustomAspectRatioNumerator", "0", as(&Settings::display_aspect_ratio_custom_numerator), 1},
      {"Display", "CustomAspectRatioDenominator", "-7", as(&Settings::display_aspect_ratio_custom_denominator), 1},
      {"CDROM", "MaxReadSpeedupCycles", "0", as(&Settings::cdrom_max_read_speedup_cycles), 1},
      {"CDROM", "MaxSeekSpeedupCycles", "0", as(&Settings::cdrom_max_seek_speedup_cycles), 1},
      {"GPU", "PGXPDepthClearThreshold", "300", as(&Settings::gpu_pgxp_depth_threshold), 0.0732421875},
      {"GPU", "PGXPDepthClearThreshold", "4096", as(&Settings::gpu_pgxp_depth_threshold), 1.0},
      {"GPU", "DownsampleScale", "257", as(&Settings::gpu_downsample_scale), 1}, // narrowed, not clamped
      // Values later code divides by or sizes buffers with are kept usable.
      {"Main", "RewindSaveSlots", "0", as(&Settings::rewind_save_slots), 1},
      {"Main", "RewindSaveSlots", "-3", as(&Settings::rewind_save_slots), 1},
      {"Main", "RunaheadFrameCount", "25", as(&Settings::runahead_frames), 10},
      {"Main", "RunaheadFrameCount", "-1", as(&Settings::runahead_frames), 0},
      {"Main", "RunaheadFrameCount", "3", as(&Settings::runahead_frames), 3},
      // Enumerations: whole stored names without case; the audio back end with case.
      {"CPU", "ExecutionMode", "newrec", as(&Settings::cpu_execution_mode), 3},
      {"CPU", "ExecutionMode", "cachedinterpreterx", as(&Settings::cpu_execution_mode), 2},
      {"Console", "Region", "ntsc-u", as(&Settings::region), 2},
      {"Console", "Region", "NTSC-U ", as(&Settings::region), 0},
      {"Display", "AspectRatio", "16:9", as(&Settings::display_aspect_ratio), 4},
      {"Display", "AspectRatio", "auto (game native)", as(&Settings::display_aspect_ratio), 0},
      {"CDROM", "MechaconVersion", "VC1", as(&Settings::cdrom_mechacon_version), 6},
      {"CDROM", "MechaconVersion", "vc1a", as(&Settings::cdrom_mechacon_version), 2},
      {"Logging", "LogLevel", "Information", as(&Settings::log_level), LOGLEVEL_INFO},
      {"Logging", "LogLevel", "debug", as(&Settings::log_level), LOGLEVEL_DEBUG},
      {"Audio", "Backend", "null", as(&Settings::audio_backend), static_cast<int>(AudioBackend::Cubeb)},
      {"Audio", "Backend", "Null", as(&Settings::audio_backend), static_cast<int>(AudioBackend::Null)},
  };

  for (const Case& c : cases)
  {
    // Each row gets its own record and store with a single key, so no row can influence the next
    // one.
    const Settings s = LoadFrom({{c.section, c.key, c.text}});
    EXPECT_DOUBLE_EQ(c.field(s), c.expected) << c.section << "/" << c.key << " = '" << c.text << "'";
  }

  // Elements of an array cannot be named by a pointer to a member, so these two stay outside the
  // table. Card2 maps to index 1, and an unknown type falls back to the default of its own port.
  EXPECT_EQ(LoadFrom({{"MemoryCards", "Card2Type", "shared"}}).memory_card_types[1], MemoryCardType::Shared);
  EXPECT_EQ(LoadFrom({{"MemoryCards", "Card1Type", "bogus"}}).memory_card_types[0], MemoryCardType::PerGameTitle);
}

TEST(SettingsTest, BufferLengthIsAtLeastOneChunk)
{
  // A length of 0 ms is raised to the minimum instead of being rejected, while 200 passes through
  // unchanged. The last check compares ms * 44100 with the chunk size * 1000 instead of dividing
  // by 1000, so integer rounding cannot hide a buffer that is slightly too short.
  EXPECT_EQ(LoadFrom({{"Audio", "BufferMS", "0"}}).audio_stream_parameters.buffer_ms, Settings::MIN_AUDIO_BUFFER_MS);
  EXPECT_EQ(LoadFrom({{"Audio", "BufferMS", "200"}}).audio_stream_parameters.buffer_ms, 200);
  // The minimum really holds one chunk at the output rate.
  EXPECT_GE(Settings::MIN_AUDIO_BUFFER_MS * 44100u, AudioStream::CHUNK_SIZE * 1000u);
}

TEST(SettingsTest, DepthClearThresholdIsStoredScaled)
{
  const Settings loaded = LoadFrom({{"GPU", "PGXPDepthClearThreshold", "300"}});
  // Save undoes the scaling that Load applied: 300 / 4096 * 4096. The quotient is exact in binary
  // floating point, so the text returns as 300 without a rounding error.
  EXPECT_EQ(SaveDump(loaded).at("GPU/PGXPDepthClearThreshold"), "300.000000");
}

TEST(SettingsTest, SpriteTextureFilterFollowsTextureFilter)
{
  const Settings missing = LoadFrom({{"GPU", "TextureFilter", "Bilinear"}});
  EXPECT_EQ(missing.gpu_texture_filter, GPUTextureFilter::Bilinear);
  EXPECT_EQ(missing.gpu_sprite_texture_filter, GPUTextureFilter::Bilinear);
  // An empty text is written instead of "Bilinear". After the next load the sprite filter thus
  // still follows the texture filter, even if the latter has been changed in the store meanwhile.
  EXPECT_EQ(SaveDump(missing).at("GPU/SpriteTextureFilter"), "");

  // A key that is present but empty, or that holds an unknown name, behaves like a missing one and
  // takes the texture filter, not a fixed default.
  for (const char* sprite : {"", "NoSuchFilter"})
  {
    const Settings s = LoadFrom({{"GPU", "TextureFilter", "xBR"}, {"GPU", "SpriteTextureFilter", sprite}});
    EXPECT_EQ(s.gpu_sprite_texture_filter, GPUTextureFilter::xBR) << sprite;
  }

  // A valid name of its own wins over the texture filter. It is accepted without regard to case
  // but saved in its canonical spelling, so "nearest" comes back as "Nearest".
  const Settings own = LoadFrom({{"GPU", "TextureFilter", "Bilinear"}, {"GPU", "SpriteTextureFilter", "nearest"}});
  EXPECT_EQ(own.gpu_sprite_texture_filter, GPUTextureFilter::Nearest);
  EXPECT_EQ(SaveDump(own).at("GPU/SpriteTextureFilter"), "Nearest");
}

TEST(SettingsTest, ControllerTypesFollowMultitapMode)
{
  // The pad field is a zero-based index, so section Pad3 belongs to index 2 and Pad8 to index 7.
  struct Case
  {
    const char* multitap;
    const char* section;
    const char* type;
    u32 pad;
    ControllerType expected;
  };
  // Pads 1 and 2 load in mode Disabled, while the higher ones need the multitap of their port and
  // otherwise load as None, whatever their stored type. Pad6 under Port1Only and Pad5 under
  // Port2Only pin the border between the pads of the two ports. Unlike the enumeration names,
  // controller names are case-sensitive, so "digitalcontroller" counts as unknown and gives the
  // pad's default.
  const Case cases[] = {
      {"Disabled", "Pad3", "DigitalController", 2, ControllerType::None},
      {"Port1Only", "Pad3", "DigitalController", 2, ControllerType::DigitalController},
      {"Port1Only", "Pad6", "DigitalController", 5, ControllerType::None},
      {"Port2Only", "Pad6", "GunCon", 5, ControllerType::GunCon},
      {"Port2Only", "Pad5", "GunCon", 4, ControllerType::None},
      {"BothPorts", "Pad8", "NeGcon", 7, ControllerType::NeGcon},
      {"Disabled", "Pad2", "DigitalController", 1, ControllerType::DigitalController},
      // Names match exactly; an unknown one gives the pad's default.
      {"Disabled", "Pad1", "NoSuchPad", 0, ControllerType::AnalogController},
      {"Disabled", "Pad2", "NoSuchPad", 1, ControllerType::None},
      {"Disabled", "Pad2", "digitalcontroller", 1, ControllerType::None},
      {"Disabled", "Pad1", "digitalcontroller", 0, ControllerType::AnalogController},
  };

  for (const Case& c : cases)
  {
    const Settings s = LoadFrom({{"ControllerPorts", "MultitapMode", c.multitap}, {c.section, "Type", c.type}});
    EXPECT_EQ(s.controller_types[c.pad], c.expected) << c.multitap << " " << c.section << " " << c.type;
  }

  // Saving writes every pad's type whatever the multitap mode.
  Settings s;
  // Index 6 is stored as Pad7. Loading this pad needs the multitap, but since Save writes it
  // regardless, the choice survives in the store while the multitap is off.
  s.controller_types[6] = ControllerType::Justifier;
  EXPECT_EQ(SaveDump(s).at("Pad7/Type"), "Justifier");
}

TEST(SettingsTest, LoadKeepsFieldsThatAreNeverStored)
{
  MemorySettingsInterface si;
  si.SetStringValue("MemoryCards", "Card1Type", "Shared");

  // The record is filled with unusual values before Load, which shows which fields Load overwrites
  // and which it leaves alone. A caller that reuses a record keeps the latter from its earlier
  // state.
  Settings s;
  s.controller_disable_analog_mode_forcing = true;
  s.memory_card_types[4] = MemoryCardType::Shared;
  s.memory_card_paths[4] = "/x/five.mcd";
  s.memory_card_paths[0] = "/x/one.mcd";
  s.Load(si);

  EXPECT_TRUE(s.controller_disable_analog_mode_forcing);
  // The fifth card slot has no key of its own in the store, so Load leaves its type and path
  // untouched.
  EXPECT_EQ(s.memory_card_types[4], MemoryCardType::Shared);
  EXPECT_EQ(s.memory_card_paths[4], "/x/five.mcd");
  EXPECT_EQ(s.memory_card_types[0], MemoryCardType::Shared);
  // The first slot does have a path key. Since the store lacks it, Load replaces the old path with
  // an empty one instead of keeping it.
  EXPECT_EQ(s.memory_card_paths[0], "");
}

TEST(SettingsTest, OverclockActiveIsDerivedOnLoad)
{
  // The active flag needs both the enable switch and a fraction other than 1/1. With the switch
  // alone the fraction is the default 1/1, so nothing is active; a numerator of 3 makes it 3/1;
  // and the fraction without the switch does nothing.
  EXPECT_FALSE(LoadFrom({{"CPU", "OverclockEnable", "true"}}).cpu_overclock_active);
  EXPECT_TRUE(LoadFrom({{"CPU", "OverclockEnable", "true"}, {"CPU", "OverclockNumerator", "3"}}).cpu_overclock_active);
  EXPECT_FALSE(LoadFrom({{"CPU", "OverclockNumerator", "3"}}).cpu_overclock_active);
}

TEST(SettingsTest, NeverWrittenKeysAreStillRead)
{
  // All four values differ from what Load uses for missing keys, so a pass proves that the keys
  // were really read.
  const Settings s = LoadFrom({{"Main", "ApplyCompatibilitySettings", "false"},
                               {"Main", "ApplyGameSettings", "false"},
                               {"Debug", "EnableGDBServer", "true"},
                               {"Debug", "GDBServerPort", "4321"}});
  EXPECT_FALSE(s.apply_compatibility_settings);
  EXPECT_FALSE(s.apply_game_settings);
  EXPECT_TRUE(s.debug_enable_gdb_server);
  EXPECT_EQ(s.debug_gdb_server_port, 4321);

  // Save leaves these keys out even when their fields hold unusual values. Loading a store and
  // saving into a new one therefore loses them.
  const StoreDump dump = SaveDump(s);
  for (const char* key :
       {"Main/ApplyCompatibilitySettings", "Main/ApplyGameSettings", "Debug/EnableGDBServer", "Debug/GDBServerPort"})
    EXPECT_EQ(dump.count(key), 0u) << key;
}

TEST(SettingsTest, SaveDefaultsMatchesGoldenFile)
{
  const TempDir dir;
  const std::string path = dir.Join("settings.ini");

  {
    // The inner scope destroys the interface before the file is read back below.
    INISettingsInterface ini(path);
    Settings().Save(ini, false);
    // This must stop the test on failure. The reader below returns an empty text for a file it
    // cannot open, so a failed write could otherwise go on to a meaningless comparison.
    ASSERT_TRUE(ini.Save(nullptr));
  }

  // Binary mode keeps line endings as they are on disk, which makes the comparison byte for byte.
  const auto read = [](const std::string& file)
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // The golden file fixes key order, spelling, and number format along with the values. Changing a
  // default, or adding a key that Save writes, means updating this file as well.
  EXPECT_EQ(read(path), read(std::string(QB_TEST_DATA_DIR) + "/core/settings_default.ini"));
}

TEST(SettingsTest, PerGameSaveLeavesGlobalKeysOut)
{
  // The per-game result is not listed key by key but derived from the full save by removing what
  // is global. A new key passes without a change here if both modes write it; one written in the
  // global mode alone must be added to the list.
  const StoreDump all = SaveDump(Settings(), false);
  const StoreDump per_game = SaveDump(Settings(), true);

  const std::vector<std::string> global_keys = {"Main/SyncToHostRefreshRate",
                                                "Main/IncreaseTimerResolution",
                                                "Main/InhibitScreensaver",
                                                "Main/StartPaused",
                                                "Main/StartFullscreen",
                                                "Main/PauseOnFocusLoss",
                                                "Main/PauseOnControllerDisconnection",
                                                "Main/SaveStateOnExit",
                                                "Main/SaveCheckpoints",
                                                "Main/CreateSaveStateBackups",
                                                "Main/SaveStateCompression",
                                                "Main/ConfirmPowerOff",
                                                "Main/EnableDiscordPresence",
                                                "GPU/UseDebugDevice",
                                                "GPU/DisableShaderCache",
                                                "GPU/DisableDualSourceBlend",
                                                "GPU/DisableFramebufferFetch",
                                                "GPU/DisableTextureBuffers",
                                                "GPU/DisableTextureCopyToSelf",
                                                "GPU/DisableMemoryImport",
                                                "GPU/DisableRasterOrderViews",
                                                "Display/ShowOSDMessages",
                                                "Display/ShowFPS",
                                                "Display/ShowSpeed",
                                                "Display/ShowResolution",
                                                "Display/ShowLatencyStatistics",
                                                "Display/ShowGPUStatistics",
                                                "Display/ShowCPU",
                                                "Display/ShowGPU",
                                                "Display/ShowFrameTimes",
                                                "Display/ShowStatusIndicators",
                                                "Display/ShowInputs",
                                                "Display/ShowEnhancements",
                                                "Display/OSDScale",
                                                "Hacks/DMAMaxSliceTicks",
                                                "Hacks/DMAHaltTicks",
                                                "Hacks/GPUMaxRunAhead"};

  StoreDump expected = all;
  // Erasing must remove exactly one entry, so a misspelled key or one that Save no longer writes
  // fails here and cannot linger in the list.
  for (const std::string& key : global_keys)
    ASSERT_EQ(expected.erase(key), 1u) << key;
  // The Logging and Debug sections are global as a whole, so they are removed by prefix and new
  // keys in them need no entry above.
  std::erase_if(expected,
                [](const auto& kv) { return kv.first.starts_with("Logging/") || kv.first.starts_with("Debug/"); });

  EXPECT_EQ(per_game, expected);
  // These two sit in sections whose other keys are partly global. They are named separately to
  // show that the split is made by key, not by section.
  EXPECT_EQ(per_game.count("Display/StretchVertically"), 1u);
  EXPECT_EQ(per_game.count("Hacks/UseOldMDECRoutines"), 1u);
}

TEST(SettingsTest, EmptyCardPathsAreDeleted)
{
  // Old paths are placed in the store first, because the point is that Save removes them. If it
  // merely skipped empty paths, the old ones would come back on the next load.
  MemorySettingsInterface si;
  si.SetStringValue("MemoryCards", "Card1Path", "old1.mcd");
  si.SetStringValue("MemoryCards", "Card2Path", "old2.mcd");

  Settings s;
  s.Save(si, false);
  EXPECT_FALSE(si.ContainsValue("MemoryCards", "Card1Path"));
  EXPECT_FALSE(si.ContainsValue("MemoryCards", "Card2Path"));

  // Each slot is handled on its own: the second path is written while the first key stays absent.
  s.memory_card_paths[1] = "cards/two.mcd";
  s.Save(si, false);
  EXPECT_FALSE(si.ContainsValue("MemoryCards", "Card1Path"));
  std::string path;
  EXPECT_TRUE(si.GetStringValue("MemoryCards", "Card2Path", &path));
  EXPECT_EQ(path, "cards/two.mcd");
}

// Changes every value that the defaults write, loads the result and saves it again: every key must come back as
// it went in, so no key is lost, misrouted or shared between two fields.
TEST(SettingsTest, SaveThenLoadRoundTripsEveryStoredKey)
{
  // Other valid values of the keys that hold names, and of numbers whose neighbour the loader would reshape.
  const std::map<std::string, std::string> alternatives = {
      {"Console/Region", "PAL"},
      {"Main/SaveStateCompression", "DeflateHigh"},
      {"CPU/ExecutionMode", "CachedInterpreter"},
      {"CPU/FastmemMode", "LUT"},
      {"GPU/Renderer", "Software"},
      {"GPU/TextureFilter", "Bilinear"},
      {"GPU/SpriteTextureFilter", "Cubic"},
      {"GPU/LineDetectMode", "Quads"},
      {"GPU/DownsampleMode", "Box"},
      {"GPU/WireframeMode", "OnlyWireframe"},
      {"Display/DeinterlacingMode", "Weave"},
      {"Display/CropMode", "Borders"},
      {"Display/AspectRatio", "PAR 1:1"},
      {"Display/Alignment", "RightOrBottom"},
      {"Display/Rotation", "Rotate270"},
      {"Display/Scaling", "NearestInteger"},
      {"Display/ExclusiveFullscreenControl", "Allowed"},
      {"Display/ScreenshotMode", "InternalResolution"},
      {"Display/ScreenshotFormat", "WebP"},
      {"CDROM/MechaconVersion", "VC3C"},
      {"Audio/Backend", "Null"},
      {"Audio/StretchMode", "Resample"},
      {"Audio/ExpansionMode", "Surround51"},
      {"Audio/ExpandBlockSize", "4096"},
      {"PIO/DeviceType", "XplorerCart"},
      {"MemoryCards/Card1Type", "NonPersistent"},
      {"MemoryCards/Card2Type", "PerGameFileTitle"},
      {"ControllerPorts/MultitapMode", "BothPorts"},
      {"Logging/LogLevel", "Trace"},
  };

  // Tells integers from floats by their characters: "0.100000" fails because of its dot and goes
  // to the float branch further down. Texts such as "PAR 1:1" fail because of their letters.
  const auto is_integer = [](const std::string& v)
  { return !v.empty() && v.find_first_not_of("-0123456789") == std::string::npos; };

  // Starts from a loaded record: a new record's custom aspect ratio of 0:0 comes back as 1:1, as documented.
  MemorySettingsInterface empty;
  Settings base;
  base.Load(empty);
  // This dump supplies both the list of keys to vary and their unchanged values. Keys added to
  // Save are thereby picked up without being listed here.
  const StoreDump defaults = SaveDump(base);

  // Pass b changes the keys whose index has bit b set: any two keys are changed differently in some pass, so two
  // keys sharing one field are caught. Pads of multitap slots only load with the multitap on.
  for (u32 pass = 0; (1u << pass) < defaults.size(); pass++)
  {
    // An index's binary digits say in which passes its key changes: index 5 is 101, so it changes
    // in passes 0 and 2. Two different indexes differ in at least one bit, hence in at least one
    // pass. For 200 keys the loop makes eight passes, since 1 << 7 = 128 is still below 200 and 1
    // << 8 = 256 is not.
    MemorySettingsInterface changed;
    u32 index = 0;
    for (const auto& [path, value] : defaults)
    {
      // Splits at the first slash, the one that Dump put between section and key.
      const size_t slash = path.find('/');
      const std::string section = path.substr(0, slash);
      const std::string key = path.substr(slash + 1);

      // The order of the branches matters. Names and delicate numbers are looked up first, because
      // the generic rules would turn them into values that Load reshapes or rejects. A float x
      // becomes x * 0.5 + 0.125, so 1.0 gives 0.625; this changes all values but 0.25, which maps
      // to itself. A text that fits no branch fails the test, so a new key holding a name needs an
      // entry in the table above.
      std::string other;
      if (const auto it = alternatives.find(path); it != alternatives.end())
        other = it->second;
      else if (key == "Type")
        other = "DigitalController";
      else if (value == "true" || value == "false")
        other = (value == "true") ? "false" : "true";
      else if (is_integer(value))
        other = std::to_string(std::stoll(value) + 1);
      else if (value.find('.') != std::string::npos)
        other = std::to_string(std::stod(value) * 0.5 + 0.125);
      else if (value.empty())
        other = "text-" + key;
      else
        FAIL() << "no other value known for " << path << " = " << value;

      // The increment stands to the left of ||, so it also runs for the multitap key and each key
      // keeps the same index in all passes. The multitap is forced to its alternative, BothPorts,
      // because otherwise the types of the extra pads would load as None and show up as
      // differences.
      const bool change = (((index++ >> pass) & 1) != 0) || path == "ControllerPorts/MultitapMode";
      changed.SetStringValue(section.c_str(), key.c_str(), change ? other.c_str() : value.c_str());
    }
    // The baseline lacks both card paths, since Save deletes empty ones. They are added by hand
    // and account for the + 2 below.
    changed.SetStringValue("MemoryCards", "Card1Path", "one.mcd");
    changed.SetStringValue("MemoryCards", "Card2Path", "/cards/two.mcd");

    Settings loaded;
    loaded.Load(changed);
    // The expected side is what went into Load, not a second save, so a value that Load and Save
    // distort in the same way each time is still caught.
    const StoreDump expected = Dump(changed);
    EXPECT_THAT(Differences(SaveDump(loaded), expected), testing::IsEmpty()) << "pass " << pass;
    // Guards the comparison itself: each baseline key and both paths must have reached the dump,
    // so a section missing from the list cannot shrink the test silently.
    EXPECT_EQ(expected.size(), defaults.size() + 2);
  }
}

TEST(SettingsTest, ClearRemovesTheRecordsSections)
{
  MemorySettingsInterface si;
  Settings().Save(si, false);
  // These three keys are not written by Save. They are planted to show how far Clear reaches in a
  // section it leaves alone, in one outside the record, and in one it shares with other settings.
  si.SetStringValue("PINE", "Other", "kept");
  si.SetStringValue("Folders", "Cache", "kept");
  si.SetStringValue("ControllerPorts", "PointerXScale", "kept");

  Settings::Clear(si);

  const StoreDump dump = Dump(si);
  // In ControllerPorts just the multitap mode goes, while the pointer scale next to it stays.
  // Removing that whole section would wipe input settings that the record does not hold.
  EXPECT_EQ(dump.count("ControllerPorts/MultitapMode"), 0u);
  EXPECT_EQ(dump.count("ControllerPorts/PointerXScale"), 1u);
  // The PINE section survives complete, including the key that Save wrote. A caller cannot rely on
  // Clear to reset it.
  EXPECT_EQ(dump.count("PINE/Enabled"), 1u);
  EXPECT_EQ(dump.count("PINE/Other"), 1u);
  // Beyond these two sections nothing that a dump can see may remain.
  for (const auto& [path, value] : dump)
    EXPECT_TRUE(path.starts_with("PINE/") || path.starts_with("ControllerPorts/")) << path;
  // Folders is not among the dumped sections, so this key has to be read from the store directly.
  std::string folder;
  EXPECT_TRUE(si.GetStringValue("Folders", "Cache", &folder));
}

TEST(SettingsTest, DefaultControllerConfig)
{
  MemorySettingsInterface si;
  // A leftover binding is planted to show that the pad's section is emptied, not merged with the
  // new defaults.
  si.SetStringValue("Pad2", "ButtonUp", "Keyboard/W");
  Settings::SetDefaultControllerConfig(si);

  const StoreDump dump = Dump(si);
  EXPECT_EQ(dump.at("ControllerPorts/MultitapMode"), "Disabled");
  EXPECT_EQ(dump.at("ControllerPorts/PointerXScale"), "8.000000");
  EXPECT_EQ(dump.at("ControllerPorts/PointerYScale"), "8.000000");
  EXPECT_EQ(dump.at("ControllerPorts/PointerXInvert"), "false");
  EXPECT_EQ(dump.at("ControllerPorts/PointerYInvert"), "false");
  EXPECT_EQ(dump.at("Pad1/Type"), "AnalogController");
  EXPECT_EQ(dump.count("Pad2/ButtonUp"), 0u);
  // All pads from 2 to 8 get an explicit "None", so the types do not depend on what Load does with
  // missing keys.
  for (int pad = 2; pad <= 8; pad++)
    EXPECT_EQ(dump.at("Pad" + std::to_string(pad) + "/Type"), "None");
}

TEST(SettingsTest, FixUpDisableAllEnhancements)
{
  Settings s;
  s.disable_all_enhancements = true;
  s.cpu_overclock_enable = true;
  // Setting the percentage changes the fraction but not the active flag, so the explicit update is
  // needed. Without it the flag would be false from the start and the check after the fix-up would
  // prove nothing.
  s.SetCPUOverclockPercent(200);
  s.UpdateOverclockActive();
  s.enable_cheats = true;
  s.gpu_resolution_scale = 4;
  s.gpu_multisamples = 8;
  s.gpu_texture_filter = GPUTextureFilter::xBR;
  s.gpu_sprite_texture_filter = GPUTextureFilter::Bilinear;
  s.gpu_line_detect_mode = GPULineDetectMode::Quads;
  s.gpu_widescreen_hack = true;
  s.gpu_pgxp_enable = true;
  s.gpu_accurate_blending = true;
  s.cdrom_read_speedup = 8;
  // The read speedup starts above 1 and the seek speedup below it; both must end at exactly 1, so
  // capping large values alone would not do.
  s.cdrom_seek_speedup = 0;
  s.pio_device_type = ParallelPortDevice::XplorerCart;
  s.enable_8mb_ram = true;
  s.pcdrv_enable = true;
  // A root is set so that PCDrv is not switched off merely for lack of one. The check below then
  // covers the enhancement rule.
  s.pcdrv_root = "/x";

  s.FixIncompatibleSettings(false, false);
  EXPECT_FALSE(s.cpu_overclock_enable);
  EXPECT_FALSE(s.cpu_overclock_active);
  EXPECT_FALSE(s.enable_cheats);
  EXPECT_EQ(s.gpu_resolution_scale, 1);
  EXPECT_EQ(s.gpu_multisamples, 1);
  EXPECT_EQ(s.gpu_texture_filter, GPUTextureFilter::Nearest);
  EXPECT_EQ(s.gpu_sprite_texture_filter, GPUTextureFilter::Nearest);
  EXPECT_EQ(s.gpu_line_detect_mode, GPULineDetectMode::Disabled);
  EXPECT_FALSE(s.gpu_true_color);
  EXPECT_FALSE(s.gpu_scaled_dithering);
  EXPECT_FALSE(s.gpu_disable_interlacing);
  EXPECT_FALSE(s.gpu_widescreen_hack);
  EXPECT_FALSE(s.gpu_pgxp_enable);
  EXPECT_FALSE(s.gpu_pgxp_culling); // PGXP sub-options follow
  // Accurate blending stays on, as it is not treated as an enhancement.
  EXPECT_TRUE(s.gpu_accurate_blending);
  EXPECT_EQ(s.cdrom_read_speedup, 1u);
  EXPECT_EQ(s.cdrom_seek_speedup, 1u);
  EXPECT_EQ(s.pio_device_type, ParallelPortDevice::None);
  EXPECT_FALSE(s.enable_8mb_ram);
  EXPECT_FALSE(s.pcdrv_enable);
}

TEST(SettingsTest, FixUpMessagesAndRules)
{
  {
    // The capture is created before the call so that its messages are recorded. ElementsAre
    // demands exactly this one on-screen message, which means a further warning from the fix-up
    // would fail the test too.
    LogCapture log;
    Settings s;
    s.pcdrv_enable = true;
    s.FixIncompatibleSettings(false, false);
    EXPECT_FALSE(s.pcdrv_enable);
    EXPECT_THAT(
        log.Matching("ImGuiManager: OSD"),
        testing::ElementsAre(
            "ImGuiManager: OSD [pcdrv_disabled_no_root]: Disabling PCDrv because no root directory is specified."));
  }

  // The first argument decides whether the software renderer message appears, but PGXP is switched
  // off either way. The messages for PCDrv above and for rewind below do not depend on it: they
  // are expected although those calls pass false.
  for (const bool show : {false, true})
  {
    LogCapture log;
    Settings s;
    s.gpu_pgxp_enable = true;
    s.gpu_pgxp_cpu = true;
    s.gpu_renderer = GPURenderer::Software;
    s.FixIncompatibleSettings(show, false);
    EXPECT_FALSE(s.gpu_pgxp_enable);
    EXPECT_TRUE(s.gpu_pgxp_cpu); // sub-options stay as they are
    EXPECT_EQ(log.Matching("ImGuiManager: OSD").size(), show ? 1u : 0u);
    if (show)
    {
      EXPECT_EQ(log.Matching("ImGuiManager: OSD")[0],
                "ImGuiManager: OSD [pgxp_disabled_sw]: PGXP is incompatible with the software renderer, disabling "
                "PGXP.");
    }
  }

  {
    // PGXP is already off here when the fix-up starts, and its sub-options are cleared. In the
    // software renderer case above it is on at the start, and the CPU option survives. Reordering
    // the rules in the fix-up can upset this difference.
    Settings s;
    s.gpu_pgxp_culling = true;
    s.gpu_pgxp_depth_buffer = true;
    s.FixIncompatibleSettings(false, false);
    EXPECT_FALSE(s.gpu_pgxp_culling);
    EXPECT_FALSE(s.gpu_pgxp_depth_buffer);
  }

  {
    // Runahead rules out both rewind and block linking, but the two are reported differently:
    // rewind through an on-screen message, block linking through a plain line in the Settings log
    // channel. Each channel is therefore matched separately and must contain nothing else.
    LogCapture log;
    Settings s;
    s.runahead_frames = 2;
    s.rewind_enable = true;
    s.cpu_recompiler_block_linking = true;
    s.FixIncompatibleSettings(false, false);
    EXPECT_FALSE(s.rewind_enable);
    EXPECT_FALSE(s.cpu_recompiler_block_linking);
    EXPECT_THAT(log.Matching("ImGuiManager: OSD"),
                testing::ElementsAre("ImGuiManager: OSD [rewind_disabled]: Rewind is disabled because runahead is "
                                     "enabled."));
    EXPECT_THAT(log.Matching("Settings: "), testing::ElementsAre("Settings: Disabling block linking due to runahead."));
  }
}

TEST(SettingsTest, FixUpHardcoreModeLimits)
{
  struct Case
  {
    float speed;
    float expected;
  };
  // Speeds between 0 and 1 are raised to 1, so 0.5 becomes 1.0. Zero is a value of its own and is
  // left as it is, and speeds above 1 pass unchanged. The same limit applies to all three speed
  // fields.
  for (const Case c : {Case{0.5f, 1.0f}, Case{0.0f, 0.0f}, Case{3.0f, 3.0f}})
  {
    Settings s;
    s.emulation_speed = c.speed;
    s.fast_forward_speed = c.speed;
    s.turbo_speed = c.speed;
    s.FixIncompatibleSettings(false, true);
    EXPECT_EQ(s.emulation_speed, c.expected);
    EXPECT_EQ(s.fast_forward_speed, c.expected);
    EXPECT_EQ(s.turbo_speed, c.expected);
  }

  // The border lies at exactly 100 percent: 99 turns overclocking off, 100 leaves the switch on.
  for (const auto& [percent, stays] :
       {std::pair{80u, false}, std::pair{99u, false}, std::pair{100u, true}, std::pair{150u, true}})
  {
    Settings s;
    s.cpu_overclock_enable = true;
    s.SetCPUOverclockPercent(percent);
    s.UpdateOverclockActive();
    s.FixIncompatibleSettings(false, true);
    EXPECT_EQ(s.cpu_overclock_enable, stays) << percent;
    // The active flag is checked just for the cases that were switched off. At 100 percent the
    // switch stays on although the flag is false, because the fraction is 1/1.
    if (!stays)
    {
      EXPECT_FALSE(s.cpu_overclock_active) << percent;
    }
  }

  // Cheats, rewind, and several debugging aids are switched on together, and the one call has to
  // turn all of them off.
  Settings s;
  s.enable_cheats = true;
  s.rewind_enable = true;
  s.debug_show_vram = true;
  s.debug_show_dma_state = true;
  s.debug_enable_gdb_server = true;
  s.debug_dump_cpu_to_vram_copies = true;
  s.FixIncompatibleSettings(false, true);
  EXPECT_FALSE(s.enable_cheats);
  EXPECT_FALSE(s.rewind_enable);
  EXPECT_FALSE(s.debug_show_vram);
  EXPECT_FALSE(s.debug_show_dma_state);
  EXPECT_FALSE(s.debug_enable_gdb_server);
  EXPECT_FALSE(s.debug_dump_cpu_to_vram_copies);

  // Without hardcore mode the same record is left alone.
  Settings plain;
  plain.emulation_speed = 0.5f;
  plain.enable_cheats = true;
  // The second argument is left out on purpose, which pins that hardcore mode is off unless a
  // caller asks for it.
  plain.FixIncompatibleSettings(false);
  EXPECT_EQ(plain.emulation_speed, 0.5f);
  EXPECT_TRUE(plain.enable_cheats);
}

TEST(SettingsTest, LogToFileWritesIntoDataRoot)
{
  const TempDir dir;
  // The root is redirected before UpdateLogSettings runs, because the log file's location is
  // derived from it. The old value is copied, not referenced, so the assignment below cannot
  // change it.
  const std::string old_root = EmuFolders::DataRoot;
  EmuFolders::DataRoot = dir.path();

  Settings s;
  s.log_level = LOGLEVEL_INFO;
  s.log_to_file = true;
  s.UpdateLogSettings();
  EXPECT_EQ(Log::GetLogLevel(), LOGLEVEL_INFO);
  Log::Write("SettingsTest", LOGLEVEL_INFO, "line for the log file");

  // File logging is switched off before the file is read, so the log is no longer being written at
  // that point. It also happens before the root is restored, which keeps the log from continuing
  // in a temporary directory that vanishes at the end of the test.
  s.log_to_file = false;
  s.UpdateLogSettings();
  EmuFolders::DataRoot = old_root;

  std::ifstream in(dir.Join("quellbrook.log"));
  std::stringstream contents;
  contents << in.rdbuf();
  // Just a part of the file is matched, since other lines and extra text around this one are
  // allowed. The prefix consists of the level's letter and the channel name.
  EXPECT_THAT(contents.str(), testing::HasSubstr("I/SettingsTest: line for the log file"));
}

TEST(SettingsTest, OverclockFractions)
{
  struct Case
  {
    u32 percent, numerator, denominator;
  };
  // The fraction is percent / 100 in lowest terms: 150 and 100 share the divisor 50, which gives
  // 3/2. For 0 the common divisor is 100 itself, so the result is 0/1 and the denominator never
  // becomes zero.
  for (const Case c : {Case{150, 3, 2}, Case{125, 5, 4}, Case{100, 1, 1}, Case{0, 0, 1}, Case{250, 5, 2}})
  {
    // Both outputs start at 99, a value no case expects, so an output left unwritten is noticed.
    u32 num = 99, den = 99;
    Settings::CPUOverclockPercentToFraction(c.percent, &num, &den);
    EXPECT_EQ(num, c.numerator) << c.percent;
    EXPECT_EQ(den, c.denominator) << c.percent;
  }
  EXPECT_EQ(Settings::CPUOverclockFractionToPercent(5, 2), 250u);
  // The percentage is cut off, not rounded: 200 / 3 = 66.67 gives 66. Such a fraction does not
  // survive the way back, as 66 percent reduces to 33/50 and not to 2/3.
  EXPECT_EQ(Settings::CPUOverclockFractionToPercent(2, 3), 66u);

  // Walks through the dependency between fraction, switch, and active flag. The flag is a cached
  // result, so whoever changes one of the other two has to call UpdateOverclockActive afterwards.
  Settings s;
  s.SetCPUOverclockPercent(150);
  EXPECT_EQ(s.GetCPUOverclockPercent(), 150u);
  EXPECT_FALSE(s.cpu_overclock_enable);
  s.UpdateOverclockActive();
  EXPECT_FALSE(s.cpu_overclock_active);
  s.cpu_overclock_enable = true;
  s.UpdateOverclockActive();
  EXPECT_TRUE(s.cpu_overclock_active);
  // The switch is still on here, yet a fraction of 1/1 makes the flag false again.
  s.SetCPUOverclockPercent(100);
  s.UpdateOverclockActive();
  EXPECT_FALSE(s.cpu_overclock_active);
}

TEST(SettingsTest, DisplayAspectRatioValue)
{
  // The expected values below hold for a state without a GPU device, so the test stops at once if
  // one exists.
  ASSERT_EQ(g_gpu_device, nullptr);
  struct Case
  {
    DisplayAspectRatio ar;
    float expected;
  };
  // A result of -1 means that the mode has no fixed ratio of its own. Without a device this covers
  // MatchWindow and PAR1_1 as well as Auto.
  for (const Case c : {Case{DisplayAspectRatio::Auto, -1.0f}, Case{DisplayAspectRatio::MatchWindow, -1.0f},
                       Case{DisplayAspectRatio::R4_3, 4.0f / 3.0f}, Case{DisplayAspectRatio::R16_9, 16.0f / 9.0f},
                       Case{DisplayAspectRatio::R19_9, 19.0f / 9.0f}, Case{DisplayAspectRatio::R20_9, 20.0f / 9.0f},
                       Case{DisplayAspectRatio::PAR1_1, -1.0f}})
  {
    Settings s;
    s.display_aspect_ratio = c.ar;
    EXPECT_FLOAT_EQ(s.GetDisplayAspectRatioValue(), c.expected) << static_cast<int>(c.ar);
  }

  Settings s;
  s.display_aspect_ratio = DisplayAspectRatio::Custom;
  s.display_aspect_ratio_custom_numerator = 16;
  s.display_aspect_ratio_custom_denominator = 10;
  // 16 / 10 must be divided as floats; an integer division would give 1.
  EXPECT_FLOAT_EQ(s.GetDisplayAspectRatioValue(), 1.6f);
}

TEST(SettingsTest, MemoryCardPaths)
{
  const std::string old_folder = EmuFolders::MemoryCards;
  EmuFolders::MemoryCards = "/data/memcards";

  Settings s;
  // Slots are counted from 0 in the code but from 1 in file names, so slot 0 yields
  // "shared_card_1.mcd".
  EXPECT_EQ(Settings::GetDefaultSharedMemoryCardName(0), "shared_card_1.mcd");
  EXPECT_EQ(s.GetSharedMemoryCardPath(1), "/data/memcards/shared_card_2.mcd");
  // An empty path gives the default name in the card folder, an absolute path is used as it
  // stands, and a relative one is joined to the card folder.
  s.memory_card_paths[1] = "/x/card.mcd";
  EXPECT_EQ(s.GetSharedMemoryCardPath(1), "/x/card.mcd");
  s.memory_card_paths[1] = "cards/a.mcd";
  EXPECT_EQ(s.GetSharedMemoryCardPath(1), "/data/memcards/cards/a.mcd");
  EXPECT_EQ(Settings::GetGameMemoryCardPath("SLUS-00001", 0), "/data/memcards/SLUS-00001_1.mcd");

  // The folder is restored as soon as the path checks are done; what follows depends on the card
  // types alone.
  EmuFolders::MemoryCards = old_folder;

  // Slots not named in this list are reset to the enumeration's zero value. The check pins that
  // PerGameFileTitle does not count as a per-game card here, whereas PerGame and PerGameTitle do,
  // even in slot 7 alone.
  s.memory_card_types = {MemoryCardType::PerGameFileTitle, MemoryCardType::Shared, MemoryCardType::None};
  EXPECT_FALSE(s.HasAnyPerGameMemoryCards());
  s.memory_card_types[7] = MemoryCardType::PerGame;
  EXPECT_TRUE(s.HasAnyPerGameMemoryCards());
  s.memory_card_types[7] = MemoryCardType::PerGameTitle;
  EXPECT_TRUE(s.HasAnyPerGameMemoryCards());
}

TEST(SettingsTest, RendererAndRenderAPI)
{
  struct Case
  {
    RenderAPI api;
    GPURenderer renderer;
  };
  // Both Direct3D APIs map to Automatic, and OpenGL and OpenGLES share one renderer. The two casts
  // feed in plain numbers to show that an unexpected value also ends at Automatic.
  for (const Case c :
       {Case{RenderAPI::None, GPURenderer::Automatic}, Case{RenderAPI::D3D11, GPURenderer::Automatic},
        Case{RenderAPI::D3D12, GPURenderer::Automatic}, Case{RenderAPI::Vulkan, GPURenderer::Vulkan},
        Case{RenderAPI::OpenGL, GPURenderer::OpenGL}, Case{RenderAPI::OpenGLES, GPURenderer::OpenGL},
        Case{RenderAPI::Metal, GPURenderer::Metal}, Case{static_cast<RenderAPI>(7), GPURenderer::Automatic},
        Case{static_cast<RenderAPI>(200), GPURenderer::Automatic}})
  {
    EXPECT_EQ(Settings::GetRendererForRenderAPI(c.api), c.renderer) << static_cast<int>(c.api);
  }

  // The way back is not an exact inverse: OpenGLES becomes the OpenGL renderer, which leads to the
  // OpenGL API.
  EXPECT_EQ(Settings::GetRenderAPIForRenderer(GPURenderer::Vulkan), RenderAPI::Vulkan);
  EXPECT_EQ(Settings::GetRenderAPIForRenderer(GPURenderer::OpenGL), RenderAPI::OpenGL);
  // These renderers, Metal included, give the API that the device layer prefers. The expected
  // value comes from the same query, so the test holds on each platform whatever that preference
  // is.
  for (const GPURenderer r : {GPURenderer::Automatic, GPURenderer::Metal, GPURenderer::Software})
    EXPECT_EQ(Settings::GetRenderAPIForRenderer(r), GPUDevice::GetPreferredAPI());
  EXPECT_EQ(Settings::GetAutomaticRenderer(), Settings::GetRendererForRenderAPI(GPUDevice::GetPreferredAPI()));
}

TEST(SettingsTest, LogFilterChannels)
{
  const auto filters = Settings::GetLogFilters();
  // The size is asserted before fixed positions are read, so a shorter list cannot be indexed past
  // its end. The positions pin the order as well: adding a channel changes the count and shifts
  // the entries behind it, so both need updating here.
  ASSERT_EQ(filters.size(), 96u);
  EXPECT_STREQ(filters.front(), "Achievements");
  EXPECT_STREQ(filters[21], "CPU::CodeCache");
  EXPECT_STREQ(filters[27], "Cheats");
  EXPECT_STREQ(filters[79], "Settings");
  EXPECT_STREQ(filters.back(), "MetalDevice");
  // The set holds string views, so duplicates are found by text and not by address.
  const std::set<std::string_view> unique(filters.begin(), filters.end());
  EXPECT_EQ(unique.size(), filters.size());
}

namespace
{

// One enumeration's name functions, seen through its integer values.
struct EnumFamily
{
  const char* name;
  // Values are taken to run from 0 to count - 1 without gaps, since the test below visits all of
  // them.
  u32 count;
  // All three functions work with plain integers, which lets unrelated enumeration types sit in
  // one list and share one loop. Family adds the casts.
  std::function<std::optional<u32>(const char*)> parse;
  std::function<const char*(u32)> stored_name;
  std::function<const char*(u32)> display_name;
  std::vector<std::pair<const char*, const char*>> samples; // stored name, display name
};

// Wraps the typed functions of one enumeration. The lambdas capture the function pointers by
// value, so the returned object does not depend on this call's parameters.
template<typename E>
EnumFamily Family(const char* name, u32 count, std::optional<E> (*parse)(const char*), const char* (*stored)(E),
                  const char* (*display)(E), std::vector<std::pair<const char*, const char*>> samples)
{
  return EnumFamily{name,
                    count,
                    [parse](const char* s) -> std::optional<u32>
                    {
                      // A failed parse has to stay empty. Turning it into a number would make it
                      // look like a valid enumerator.
                      const std::optional<E> v = parse(s);
                      return v.has_value() ? std::optional<u32>(static_cast<u32>(v.value())) : std::nullopt;
                    },
                    [stored](u32 v) { return stored(static_cast<E>(v)); },
                    [display](u32 v) { return display(static_cast<E>(v)); },
                    std::move(samples)};
}

// Works for enumerations whose last entry is called Count. LOGLEVEL uses its own constant instead,
// so its entry below passes that directly.
template<typename E>
u32 Count()
{
  return static_cast<u32>(E::Count);
}

// One entry per enumeration with name functions. A new enumeration is covered once it is added
// here and the total in the test below is raised. The samples show pairs of stored and display
// names, many of which differ, so swapped functions are noticed.
std::vector<EnumFamily> AllFamilies()
{
  using S = Settings;
  return {
      Family<LOGLEVEL>("LOGLEVEL", LOGLEVEL_COUNT, &S::ParseLogLevelName, &S::GetLogLevelName,
                       &S::GetLogLevelDisplayName, {{"None", "None"}, {"Info", "Information"}, {"Dev", "Developer"}}),
      Family<ConsoleRegion>("ConsoleRegion", Count<ConsoleRegion>(), &S::ParseConsoleRegionName,
                            &S::GetConsoleRegionName, &S::GetConsoleRegionDisplayName,
                            {{"Auto", "Auto-Detect"}, {"NTSC-U", "NTSC-U/C (US, Canada)"}}),
      Family<DiscRegion>("DiscRegion", Count<DiscRegion>(), &S::ParseDiscRegionName, &S::GetDiscRegionName,
                         &S::GetDiscRegionDisplayName, {{"NTSC-J", "NTSC-J (Japan)"}, {"Non-PS1", "Non-PS1"}}),
      Family<CPUExecutionMode>("CPUExecutionMode", Count<CPUExecutionMode>(), &S::ParseCPUExecutionMode,
                               &S::GetCPUExecutionModeName, &S::GetCPUExecutionModeDisplayName,
                               {{"Interpreter", "Interpreter (Slowest)"}, {"NewRec", "New Recompiler (Experimental)"}}),
      Family<CPUFastmemMode>("CPUFastmemMode", Count<CPUFastmemMode>(), &S::ParseCPUFastmemMode,
                             &S::GetCPUFastmemModeName, &S::GetCPUFastmemModeDisplayName,
                             {{"MMap", "MMap (Hardware, Fastest, 64-Bit Only)"}, {"LUT", "LUT (Faster)"}}),
      Family<GPURenderer>("GPURenderer", Count<GPURenderer>(), &S::ParseRendererName, &S::GetRendererName,
                          &S::GetRendererDisplayName, {{"Automatic", "Automatic"}, {"Software", "Software"}}),
      Family<GPUTextureFilter>(
          "GPUTextureFilter", Count<GPUTextureFilter>(), &S::ParseTextureFilterName, &S::GetTextureFilterName,
          &S::GetTextureFilterDisplayName,
          {{"Nearest", "Nearest-Neighbor"}, {"xBRBinAlpha", "xBR (Very Slow, No Edge Blending)"}, {"Cubic", "Cubic"}}),
      Family<GPULineDetectMode>(
          "GPULineDetectMode", Count<GPULineDetectMode>(), &S::ParseLineDetectModeName, &S::GetLineDetectModeName,
          &S::GetLineDetectModeDisplayName,
          {{"BasicTriangles", "Triangles (Basic)"}, {"AggressiveTriangles", "Triangles (Aggressive)"}}),
      Family<GPUDownsampleMode>("GPUDownsampleMode", Count<GPUDownsampleMode>(), &S::ParseDownsampleModeName,
                                &S::GetDownsampleModeName, &S::GetDownsampleModeDisplayName,
                                {{"Adaptive", "Adaptive (Preserve 3D/Smooth 2D)"}}),
      Family<GPUWireframeMode>("GPUWireframeMode", Count<GPUWireframeMode>(), &S::ParseGPUWireframeMode,
                               &S::GetGPUWireframeModeName, &S::GetGPUWireframeModeDisplayName,
                               {{"OverlayWireframe", "Overlay Wireframe"}}),
      Family<DisplayDeinterlacingMode>("DisplayDeinterlacingMode", Count<DisplayDeinterlacingMode>(),
                                       &S::ParseDisplayDeinterlacingMode, &S::GetDisplayDeinterlacingModeName,
                                       &S::GetDisplayDeinterlacingModeDisplayName,
                                       {{"Adaptive", "Adaptive (FastMAD)"}}),
      Family<DisplayCropMode>("DisplayCropMode", Count<DisplayCropMode>(), &S::ParseDisplayCropMode,
                              &S::GetDisplayCropModeName, &S::GetDisplayCropModeDisplayName,
                              {{"Overscan", "Only Overscan Area"}, {"Borders", "All Borders"}}),
      Family<DisplayAspectRatio>("DisplayAspectRatio", Count<DisplayAspectRatio>(), &S::ParseDisplayAspectRatio,
                                 &S::GetDisplayAspectRatioName, &S::GetDisplayAspectRatioDisplayName,
                                 {{"Auto (Game Native)", "Auto (Game Native)"}, {"PAR 1:1", "PAR 1:1"}}),
      Family<DisplayAlignment>("DisplayAlignment", Count<DisplayAlignment>(), &S::ParseDisplayAlignment,
                               &S::GetDisplayAlignmentName, &S::GetDisplayAlignmentDisplayName,
                               {{"LeftOrTop", "Left / Top"}}),
      Family<DisplayRotation>("DisplayRotation", Count<DisplayRotation>(), &S::ParseDisplayRotation,
                              &S::GetDisplayRotationName, &S::GetDisplayRotationDisplayName,
                              {{"Normal", "No Rotation"}, {"Rotate180", "Rotate 180° (Vertical Flip)"}}),
      Family<DisplayScalingMode>("DisplayScalingMode", Count<DisplayScalingMode>(), &S::ParseDisplayScaling,
                                 &S::GetDisplayScalingName, &S::GetDisplayScalingDisplayName,
                                 {{"BilinearSharp", "Bilinear (Sharp)"}}),
      Family<DisplayExclusiveFullscreenControl>(
          "DisplayExclusiveFullscreenControl", Count<DisplayExclusiveFullscreenControl>(),
          &S::ParseDisplayExclusiveFullscreenControl, &S::GetDisplayExclusiveFullscreenControlName,
          &S::GetDisplayExclusiveFullscreenControlDisplayName, {{"Disallowed", "Disallowed"}}),
      Family<DisplayScreenshotMode>("DisplayScreenshotMode", Count<DisplayScreenshotMode>(),
                                    &S::ParseDisplayScreenshotMode, &S::GetDisplayScreenshotModeName,
                                    &S::GetDisplayScreenshotModeDisplayName,
                                    {{"UncorrectedInternalResolution", "Internal Resolution (Aspect Uncorrected)"}}),
      Family<DisplayScreenshotFormat>("DisplayScreenshotFormat", Count<DisplayScreenshotFormat>(),
                                      &S::ParseDisplayScreenshotFormat, &S::GetDisplayScreenshotFormatName,
                                      &S::GetDisplayScreenshotFormatDisplayName, {{"WebP", "WebP"}}),
      Family<MemoryCardType>("MemoryCardType", Count<MemoryCardType>(), &S::ParseMemoryCardTypeName,
                             &S::GetMemoryCardTypeName, &S::GetMemoryCardTypeDisplayName,
                             {{"None", "No Memory Card"}, {"NonPersistent", "Non-Persistent Card (Do Not Save)"}}),
      Family<MultitapMode>("MultitapMode", Count<MultitapMode>(), &S::ParseMultitapModeName, &S::GetMultitapModeName,
                           &S::GetMultitapModeDisplayName, {{"BothPorts", "Enable on Ports 1 and 2"}}),
      Family<ParallelPortDevice>("ParallelPortDevice", Count<ParallelPortDevice>(), &S::ParseParallelPortDeviceName,
                                 &S::GetParallelPortDeviceName, &S::GetParallelPortDeviceDisplayName,
                                 {{"XplorerCart", "Xplorer/Xploder Cartridge"}}),
      Family<CDROMMechaconVersion>(
          "CDROMMechaconVersion", Count<CDROMMechaconVersion>(), &S::ParseCDROMMechVersionName,
          &S::GetCDROMMechVersionName, &S::GetCDROMMechVersionDisplayName,
          {{"VC0A", "94/09/19 (VC0A)"}, {"VC2", "96/08/15 (VC2)"}, {"VC3C", "01/03/06 (VC3C)"}}),
      Family<SaveStateCompressionMode>("SaveStateCompressionMode", Count<SaveStateCompressionMode>(),
                                       &S::ParseSaveStateCompressionModeName, &S::GetSaveStateCompressionModeName,
                                       &S::GetSaveStateCompressionModeDisplayName,
                                       {{"ZstDefault", "Zstandard (Default)"}, {"DeflateLow", "Deflate (Low)"}}),
  };
}

} // namespace

TEST(SettingsEnumTest, EveryEnumerationRoundTrips)
{
  const std::vector<EnumFamily> families = AllFamilies();
  // Keeps an entry from vanishing unnoticed, as a missing enumeration would otherwise just mean
  // fewer checks.
  ASSERT_EQ(families.size(), 24u);

  for (const EnumFamily& f : families)
  {
    std::set<std::string> names;
    for (u32 v = 0; v < f.count; v++)
    {
      const std::string stored = f.stored_name(v);
      // Two values with the same stored name could not be told apart after a load, so each
      // insertion must be new.
      EXPECT_TRUE(names.insert(stored).second) << f.name << " repeats " << stored;
      // The exact name and its lower-case form must both lead back to the value, while a trailing
      // space makes the name unknown. That rules out matching by prefix or trimming the text.
      EXPECT_EQ(f.parse(stored.c_str()), v) << f.name << " " << stored;
      EXPECT_EQ(f.parse(ToLower(stored).c_str()), v) << f.name << " " << stored;
      EXPECT_EQ(f.parse((stored + " ").c_str()), std::nullopt) << f.name << " " << stored;
      EXPECT_NE(std::string(f.display_name(v)), "") << f.name << " " << v;
    }
    EXPECT_EQ(f.parse(""), std::nullopt) << f.name;

    for (const auto& [stored, display] : f.samples)
    {
      const std::optional<u32> v = f.parse(stored);
      // Stops the test if the sample is unknown, because the lines below dereference the result.
      ASSERT_TRUE(v.has_value()) << f.name << " " << stored;
      // The loop above proves that names and values agree with each other, but not that the texts
      // are the intended ones. The samples add fixed texts for that.
      EXPECT_STREQ(f.stored_name(*v), stored);
      EXPECT_STREQ(f.display_name(*v), display);
    }
  }
}

TEST(SettingsEnumTest, PartsOfNamesAndDisplayNamesDoNotParse)
{
  // "VC1" is the beginning of "VC1A", so this pair shows that a name must match in full and that a
  // shorter one is not taken for the longer.
  EXPECT_EQ(Settings::ParseCDROMMechVersionName("VC1"), CDROMMechaconVersion::VC1);
  EXPECT_EQ(Settings::ParseCDROMMechVersionName("VC1A"), CDROMMechaconVersion::VC1A);
  // "Information" is what users see, "Info" is what is stored; just the latter parses.
  EXPECT_EQ(Settings::ParseLogLevelName("Information"), std::nullopt);
  EXPECT_EQ(Settings::ParseDisplayAspectRatio("16:9"), DisplayAspectRatio::R16_9);
  EXPECT_EQ(Settings::ParseConsoleRegionName("NTSC-U "), std::nullopt);
  EXPECT_EQ(Settings::ParseConsoleRegionName("ntsc-u"), ConsoleRegion::NTSC_U);
  EXPECT_EQ(Settings::ParseLineDetectModeName("Triangles (Basic)"), std::nullopt);
}

TEST(SettingsEnumTest, ScreenshotFormatExtensions)
{
  EXPECT_STREQ(Settings::GetDisplayScreenshotFormatExtension(DisplayScreenshotFormat::PNG), "png");
  // The extension is not simply the lower-case format name: JPEG gives "jpg".
  EXPECT_STREQ(Settings::GetDisplayScreenshotFormatExtension(DisplayScreenshotFormat::JPEG), "jpg");
  EXPECT_STREQ(Settings::GetDisplayScreenshotFormatExtension(DisplayScreenshotFormat::WebP), "webp");
}

// EXPECT_EQ on two const char* values compares addresses, so the first check demands the same
// pointer from both calls and not merely equal text. EXPECT_STREQ compares the characters.
TEST(SettingsEnumTest, DisplayNamesAreStableTexts)
{
  // Translated names come from the translation cache and stay put; the firmware dates are never translated.
  EXPECT_EQ(Settings::GetConsoleRegionDisplayName(ConsoleRegion::PAL),
            Settings::GetConsoleRegionDisplayName(ConsoleRegion::PAL));
  EXPECT_STREQ(Settings::GetCDROMMechVersionDisplayName(CDROMMechaconVersion::VC1), "96/08/18 (VC1)");
}
