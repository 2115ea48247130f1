/*
 * Checks what a settings change does to an emulated machine, by comparing recorded calls,
 * on-screen messages, log entries and saved state with fixed expectations. The usual path is to
 * write keys into m_settings, run System::ApplySettings or System::LoadSettings, and then inspect
 * the record and g_settings. Tests that need a running machine call Boot() before they change or
 * record anything, so that the calls of start-up stay out of the comparison. Two tables drive the
 * parameterised tests: one for the steps a changed key triggers, one for the text of the unsafe
 * settings warning. The last group calls the renderer switch directly and looks at the machine it
 * leaves behind.
 */
#include "util/state_wrapper.h"

#include "core/gpu/gpu.h"
#include "core/seams/link_seams.h"
#include "core/system/apply_fixture.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/system/timing_event.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The renderer switch itself, not its recording seam.
QB_SEAM_DECLARE(System_RecreateGPU, void, (GPURenderer renderer, bool force_recreate_device, bool update_display));

namespace
{

using Calls = std::vector<std::string>;

// Matches whole entries only, arguments included: "Multitap::SetEnable" would not find
// "Multitap::SetEnable(true, 1)". A shortened name in an absence check would therefore pass
// whatever was called.
bool Contains(const Calls& calls, std::string_view name)
{
  return std::find(calls.begin(), calls.end(), name) != calls.end();
}

class SystemSettingsTest : public ApplyFixture
{
protected:
  // Applies after the change and gives the calls it made.
  Calls ApplyAndRecord(bool display_osd_messages = false)
  {
    LinkSeams::Recorder& recorder = Record();
    System::ApplySettings(display_osd_messages);
    // The list is moved out before the reset, so what is returned no longer depends on the
    // recorder, and a test can apply settings several times and look at each application alone.
    Calls calls = std::move(recorder.calls);
    m_recorder.reset();
    return calls;
  }
};

// The steps of every application while a machine runs, with one attached controller (pad 1's default).
const Calls ALWAYS_STEPS = {
    "InputManager::ReloadSources",       "System::LoadInputBindings",           "System::ClearMemorySaveStates",
    "AudioStream::SetOutputVolume(100)", "PostProcessing::UpdateSettings",      "Controller::LoadSettings(Pad1, false)",
    "Achievements::UpdateSettings",      "FullscreenUI::CheckForConfigChanges", "Host::CheckForSettingsChanges",
    "System::UpdateGamePatches",         "System::ResetPerformanceCounters"};

TEST_F(SystemSettingsTest, UnchangedSettingsRunTheAlwaysStepsAndRecreateNothing)
{
  Boot();
  // Compares the whole list, so an extra call fails as much as a missing or reordered one. A step
  // added to every application has to be added to ALWAYS_STEPS at its place in the sequence.
  EXPECT_EQ(ApplyAndRecord(), ALWAYS_STEPS);
}

using Values = std::vector<std::tuple<const char*, const char*, const char*>>;

// One row of the table: the keys to write and the effect they should have. Calls named in neither
// list are ignored, so a row states only what matters to its setting.
struct ChangeCase
{
  const char* name;
  // Section, key and value, in that order. Values are written as text even for numbers and
  // switches, as in "16" or "true".
  Values values;
  Calls expected; // each appears, in this order, among the calls
  Calls absent;
};

// GoogleTest finds this overload through the argument's type and uses it in failure output, which
// then shows the row's name instead of its raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* os)
{
  *os << c.name;
}

class SystemSettingsChangeTest : public SystemSettingsTest, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(SystemSettingsChangeTest, RecreatesWhatTheChangeNeeds)
{
  const ChangeCase& param = GetParam();
  // The machine starts on the fixture's settings and the row's values are written afterwards.
  // Written before the boot, they would be in force already and applying them would find no
  // difference.
  Boot();
  for (const auto& [section, key, value] : param.values)
    m_settings.SetStringValue(section, key, value);
  const Calls calls = ApplyAndRecord();

  // The search position is kept across the expected names, which is what enforces their order. For
  // "AudioBackend", UpdateSpeedLimiterState counts only if it comes after RecreateOutputStream;
  // other calls may lie between them.
  auto it = calls.begin();
  for (const std::string& name : param.expected)
  {
    // Starts at the previous match itself, not one past it, so one recorded call would satisfy a
    // name listed twice in a row.
    it = std::find(it, calls.end(), name);
    // Has to be an ASSERT: after a miss the iterator is at the end, and every later name would be
    // reported as missing too.
    ASSERT_NE(it, calls.end()) << name << " missing or out of order";
  }
  for (const std::string& name : param.absent)
    EXPECT_FALSE(Contains(calls, name)) << name;
}

// Both RecreateGPU entries say Automatic because the row that uses this list leaves the renderer
// alone. With another renderer the recorded text would differ and these entries would exclude
// nothing.
const Calls NO_RECREATION = {"System::RecreateGPU(Automatic, false)", "System::RecreateGPU(Automatic, true)",
                             "SPU::RecreateOutputStream", "System::UpdateControllers", "System::UpdateMemoryCardTypes"};

// The second value in a recorded RecreateGPU call tells whether the device is recreated too: false
// for the hardware thread, true for the shader cache and exclusive fullscreen. Multitap ports
// count from zero, so "Port2Only" expects (false, 0) and then (true, 1). The server rows expect a
// Shutdown before the Initialize even though the server was off until then. The PINE row sets no
// slot, so 28011 is the default. Row names become test names and must be unique, with letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Keys, SystemSettingsChangeTest,
    ::testing::Values(
        ChangeCase{"Renderer", {{"GPU", "Renderer", "Software"}}, {"System::RecreateGPU(Software, false)"}, {}},
        ChangeCase{"HardwareThreadKeepsTheDevice",
                   {{"GPU", "UseHardwareThread", "true"}},
                   {"System::RecreateGPU(Automatic, false)"},
                   {"System::RecreateGPU(Automatic, true)"}},
        ChangeCase{"ShaderCacheRecreatesTheDevice",
                   {{"GPU", "DisableShaderCache", "true"}},
                   {"System::RecreateGPU(Automatic, true)"},
                   {}},
        ChangeCase{"ExclusiveFullscreenRecreatesTheDevice",
                   {{"Display", "ExclusiveFullscreenControl", "Allowed"}},
                   {"System::RecreateGPU(Automatic, true)"},
                   {}},
        ChangeCase{"AudioBackend",
                   {{"Audio", "Backend", "Null"}},
                   {"SPU::RecreateOutputStream", "System::UpdateSpeedLimiterState"},
                   {}},
        ChangeCase{"AudioDevice", {{"Audio", "OutputDevice", "speakers"}}, {"SPU::RecreateOutputStream"}, {}},
        ChangeCase{"StreamParameters",
                   {{"Audio", "BufferMS", "100"}},
                   {"SPU::RecreateOutputStream", "System::UpdateSpeedLimiterState"},
                   {}},
        ChangeCase{"ExecutionMode",
                   {{"CPU", "ExecutionMode", "CachedInterpreter"}},
                   {"CPU::ExecutionModeChanged", "CPU::CodeCache::Initialize"},
                   {"CPU::CodeCache::Shutdown"}},
        ChangeCase{"Overclock", {{"CPU", "Overclock", "200"}}, {}, {"System::UpdateOverclock"}},
        ChangeCase{"ResolutionScaleLeavesTheRendererInPlace", {{"GPU", "ResolutionScale", "2"}}, {}, NO_RECREATION},
        ChangeCase{"WidescreenHack", {{"GPU", "WidescreenHack", "true"}}, {"GTE::UpdateAspectRatio"}, {}},
        ChangeCase{"PGXP",
                   {{"GPU", "PGXPEnable", "true"}},
                   {"CPU::PGXP::Initialize", "CPU::CodeCache::Reset"},
                   {"CPU::PGXP::Shutdown"}},
        ChangeCase{"ReadaheadSectors", {{"CDROM", "ReadaheadSectors", "16"}}, {"CDROM::SetReadaheadSectors(16)"}, {}},
        ChangeCase{"MemoryCardType", {{"MemoryCards", "Card2Type", "Shared"}}, {"System::UpdateMemoryCardTypes"}, {}},
        ChangeCase{
            "PlaylistTitle", {{"MemoryCards", "UsePlaylistTitle", "false"}}, {"System::UpdateMemoryCardTypes"}, {}},
        ChangeCase{"Rewind", {{"Main", "RewindEnable", "true"}}, {"System::UpdateMemorySaveStateSettings"}, {}},
        ChangeCase{"TextureReplacements",
                   {{"TextureReplacements", "PreloadTextures", "true"}},
                   {"TextureReplacements::Reload"},
                   {}},
        ChangeCase{"VSync", {{"Display", "VSync", "true"}}, {"System::UpdateSpeedLimiterState"}, {}},
        ChangeCase{"ControllerType",
                   {{"Pad2", "Type", "DigitalController"}},
                   {"System::UpdateControllers", "Controller::Reset(Pad1)"},
                   {"Controller::LoadSettings(Pad1, false)"}},
        ChangeCase{"Multitap",
                   {{"ControllerPorts", "MultitapMode", "Port2Only"}},
                   {"Multitap::SetEnable(false, 0)", "Multitap::SetEnable(true, 1)"},
                   {}},
        ChangeCase{"GDBServer",
                   {{"Debug", "EnableGDBServer", "true"}, {"Debug", "GDBServerPort", "1234"}},
                   {"GDBServer::Shutdown", "GDBServer::Initialize(1234)"},
                   {}},
        ChangeCase{
            "PINE", {{"PINE", "Enabled", "true"}}, {"PINEServer::Shutdown", "PINEServer::Initialize(28011)"}, {}},
        ChangeCase{"ParallelPort", {{"PIO", "SwitchActive", "false"}}, {"ParallelPort::UpdateSettings"}, {}}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(SystemSettingsTest, OverclockOfTheRunningMachineUpdatesTheClock)
{
  Boot();
  m_settings.SetBoolValue("CPU", "OverclockEnable", true);
  m_settings.SetIntValue("CPU", "OverclockNumerator", 2);
  // Each ApplyAndRecord() returns the calls of its own application, so the second check below
  // cannot be met by the clock update seen here.
  EXPECT_TRUE(Contains(ApplyAndRecord(), "System::UpdateOverclock"));

  // While active, a new ratio counts too.
  m_settings.SetIntValue("CPU", "OverclockNumerator", 3);
  EXPECT_TRUE(Contains(ApplyAndRecord(), "System::UpdateOverclock"));
}

// A memory map that cannot be made is reported on screen; the machine keeps the map it has and its memory, and the
// setting goes back to match. One that can be made carries RAM and BIOS over.
TEST_F(SystemSettingsTest, AFailedSharedMemoryRemapKeepsTheMachineOnItsMap)
{
  Boot();
  static constexpr u32 MARKER = 0x600DF00D;
  // A known word in RAM shows whether the contents survive a remap. It goes in through memcpy
  // because RAM is addressed as bytes.
  std::memcpy(Bus::g_unprotected_ram + 0x1000, &MARKER, sizeof(MARKER));
  const u8 bios_byte = Bus::g_bios[0x10];
  // Kept to prove that a failed remap leaves RAM at the same address. It is not used for reading,
  // since a successful remap may move the memory.
  u8* const ram = Bus::g_unprotected_ram;
  // Reads through Bus::g_unprotected_ram anew on each call, so it follows RAM to wherever the
  // current map puts it.
  const auto marker = []
  {
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + 0x1000, sizeof(value));
    return value;
  };

  // Makes the next attempt to create the shared map fail with this text, which should then turn up
  // inside the on-screen message.
  Controls().shared_memory_error = "Out of memory.";
  // Turning the export on is the change that makes ApplySettings remap the memory.
  m_settings.SetBoolValue("Hacks", "ExportSharedMemory", true);
  {
    // The recorders live only in this block, so the single message counted here belongs to the
    // failed attempt and the later, successful one is not recorded.
    LinkSeams::OSDRecorder osd;
    ScopedLogRecorder log;
    System::ApplySettings(false);
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].key, "ExportSharedMemory");
    EXPECT_EQ(osd.messages[0].text, "Failed to remap the console's memory: Out of memory.\nYou may need to close some "
                                    "programs to free up additional memory.");
  }
  // The setting has to go back in two places, the live g_settings and the store. If only one went
  // back, the two would disagree about the map in use.
  EXPECT_FALSE(g_settings.export_shared_memory);
  // Starts as true so that the value proves something: the getter must find the key and overwrite
  // this with false. A key that had merely been removed would fail the first of the two checks.
  bool stored = true;
  EXPECT_TRUE(m_settings.GetBoolValue("Hacks", "ExportSharedMemory", &stored));
  EXPECT_FALSE(stored);
  EXPECT_EQ(Bus::g_unprotected_ram, ram);
  EXPECT_EQ(marker(), MARKER);
  // Running a frame shows that the machine still works on the old map, beyond its pointers and
  // contents being intact.
  System::ExecuteFrame();
  EXPECT_TRUE(System::IsValid());

  Controls().shared_memory_error.clear();
  // Has to be written again, because the failed attempt set the stored value back to false.
  // Without this line the second application would see no change and would not remap.
  m_settings.SetBoolValue("Hacks", "ExportSharedMemory", true);
  System::ApplySettings(false);
  EXPECT_TRUE(g_settings.export_shared_memory);
  // Only the contents are compared this time. The address is left open because a new map need not
  // place RAM where the old one did.
  EXPECT_EQ(marker(), MARKER);
  EXPECT_EQ(Bus::g_bios[0x10], bios_byte);
  System::ExecuteFrame();
  EXPECT_TRUE(System::IsValid());
}

TEST_F(SystemSettingsTest, MessagesNameTheNewRendererAndBackend)
{
  Boot();
  m_settings.SetStringValue("GPU", "Renderer", "Software");
  // The debug device is what puts "(debug)" after the renderer's name in the expected message.
  m_settings.SetBoolValue("GPU", "UseDebugDevice", true);
  m_settings.SetStringValue("Audio", "Backend", "Null");
  // Created after Boot(), so messages shown during start-up cannot be mistaken for those of the
  // switch.
  LinkSeams::OSDRecorder osd;
  ApplyAndRecord();

  // Looks a message up by key, so the order of the messages and any others among them do not
  // matter. It returns the end iterator on a miss, which is why an ASSERT precedes each group of
  // dereferences.
  const auto find = [&osd](std::string_view key)
  { return std::find_if(osd.messages.begin(), osd.messages.end(), [key](const auto& m) { return m.key == key; }); };
  ASSERT_NE(find("RendererSwitch"), osd.messages.end());
  EXPECT_EQ(find("RendererSwitch")->text, "Switching to Software (debug) GPU renderer.");
  EXPECT_EQ(find("RendererSwitch")->icon, "\xef\x96\xaa");
  EXPECT_EQ(find("RendererSwitch")->duration, 5.0f);
  ASSERT_NE(find("AudioBackendSwitch"), osd.messages.end());
  EXPECT_EQ(find("AudioBackendSwitch")->text, "Switching to Null (No Output) audio backend.");
}

// Boot() is left out on purpose. The renderer change must then cause no RecreateGPU call, and
// steps such as clearing memory save states or setting the output volume must not appear. The
// multitap ports are still set, since BothPorts enables 0 and 1 even with no machine.
TEST_F(SystemSettingsTest, WithoutAMachineOnlyTheMachineFreeStepsRun)
{
  m_settings.SetStringValue("ControllerPorts", "MultitapMode", "BothPorts");
  m_settings.SetStringValue("GPU", "Renderer", "Software");
  EXPECT_EQ(ApplyAndRecord(),
            (Calls{"InputManager::ReloadSources", "System::LoadInputBindings", "Multitap::SetEnable(true, 0)",
                   "Multitap::SetEnable(true, 1)", "Achievements::UpdateSettings",
                   "FullscreenUI::CheckForConfigChanges", "Host::CheckForSettingsChanges"}));
}

//////////////////////////////////////////////////////////////////////////
// Unsafe settings report
//////////////////////////////////////////////////////////////////////////

struct UnsafeCase
{
  const char* name;
  // Same section, key and value triples as in the other table, written before the settings are
  // loaded.
  std::vector<std::tuple<const char*, const char*, const char*>> values;
  const char* message; // empty: the message is removed
};

void PrintTo(const UnsafeCase& c, std::ostream* os)
{
  *os << c.name;
}

class SystemUnsafeSettingsTest : public SystemSettingsTest, public ::testing::WithParamInterface<UnsafeCase>
{
};

// Needs no machine, because the report is made while the settings are loaded. The same message is
// checked twice, once on screen with its icons and once in the log with tags.
TEST_P(SystemUnsafeSettingsTest, ReportsWithTheIconsAndLogsWithTags)
{
  const UnsafeCase& param = GetParam();
  for (const auto& [section, key, value] : param.values)
    m_settings.SetStringValue(section, key, value);

  // Both recorders must exist before LoadSettings, which is the call that shows and logs the
  // report.
  LinkSeams::OSDRecorder osd;
  ScopedLogRecorder log;
  System::LoadSettings(false);

  const std::string message(param.message);
  const auto it = std::find_if(osd.messages.begin(), osd.messages.end(),
                               [](const auto& m) { return m.key == "performance_settings_warning"; });
  // With nothing to warn about, the absence of a new message is not enough. The key must also be
  // removed, or a warning from an earlier load would stay on screen. No log entry is looked for in
  // this case, hence the early return.
  if (message.empty())
  {
    EXPECT_EQ(it, osd.messages.end());
    EXPECT_TRUE(Contains(osd.removed_keys, "performance_settings_warning"));
    return;
  }

  ASSERT_NE(it, osd.messages.end());
  EXPECT_EQ(it->text, message);
  EXPECT_EQ(it->duration, 10.0f);

  // The console copy has a tag in place of each icon.
  std::string console = message;
  // Each icon is a three-byte UTF-8 sequence that begins with 0xEF, so three bytes give way to one
  // tag: "\xef\x82\x85 All" becomes "[Unsafe Settings] All". Searching on from the same position
  // is fine because the tag holds no 0xEF. An icon of another length or first byte would break
  // this conversion.
  for (size_t pos = console.find('\xef'); pos != std::string::npos; pos = console.find('\xef', pos))
    console.replace(pos, 3, "[Unsafe Settings]");
  // The warnings are expected as one log entry with its line breaks, not as one entry for each
  // line.
  const std::optional<ScopedLogRecorder::Message> logged = log.Find(console);
  ASSERT_TRUE(logged.has_value()) << console;
  EXPECT_EQ(logged->channel, "System");
  EXPECT_EQ(logged->level, LOGLEVEL_WARNING);
  // Ties the test to the name of the logging function, so renaming that function means changing
  // this string.
  EXPECT_EQ(logged->function, "LogUnsafeSettingsToConsole");
}

// The text is compared as a whole, so the order of the warnings counts. A clock of 3 / 2 reads as
// 150%, and a 4x read speedup reads as 8x because the drive's normal speed is already double. A
// seek speedup of 0 means Instant, 2 gives no warning, and 5 is reported with its factor. Two rows
// show warnings being suppressed: the read speedup while all enhancements are disabled, and
// multisampling under the software renderer.
INSTANTIATE_TEST_SUITE_P(
    Reports, SystemUnsafeSettingsTest,
    ::testing::Values(
        UnsafeCase{"Safe", {}, ""},
        UnsafeCase{"DisabledEnhancementsAndCompatibility",
                   {{"Main", "DisableAllEnhancements", "true"},
                    {"Main", "ApplyCompatibilitySettings", "false"},
                    {"CDROM", "ReadSpeedup", "4"}},
                   "\xef\x82\x85 All enhancements are currently disabled.\n"
                   "\xef\x84\x9b Compatibility settings are not enabled. Some games may not function correctly."},
        UnsafeCase{"EveryWarning",
                   {{"CPU", "OverclockEnable", "true"},
                    {"CPU", "OverclockNumerator", "3"},
                    {"CPU", "OverclockDenominator", "2"},
                    {"CDROM", "ReadSpeedup", "4"},
                    {"CDROM", "SeekSpeedup", "0"},
                    {"GPU", "ForceNTSCTimings", "true"},
                    {"GPU", "Renderer", "Vulkan"},
                    {"GPU", "Multisamples", "4"},
                    {"GPU", "ResolutionScale", "2"},
                    {"GPU", "ForceRoundTextureCoordinates", "true"},
                    {"Console", "Enable8MBRAM", "true"}},
                   "\xef\x8b\x9b CPU clock speed is set to 150% (3 / 2). This may crash games.\n"
                   "\xef\x94\x9f CD-ROM read speedup set to 4x (effective speed 8x). This may crash games.\n"
                   "\xef\x94\x9f CD-ROM seek speedup set to Instant. This may crash games.\n"
                   "\xef\x89\xac Force NTSC timings is enabled. Games may run at incorrect speeds.\n"
                   "\xef\x83\x90 Multisample anti-aliasing is enabled, some games may not render correctly.\n"
                   "\xef\x83\x90 Round upscaled texture coordinates is enabled. This may cause rendering errors.\n"
                   "\xef\x8b\x9b 8MB RAM is enabled, this may be incompatible with some games."},
        UnsafeCase{"SeekSpeedupTwoIsSafe", {{"CDROM", "SeekSpeedup", "2"}}, ""},
        UnsafeCase{"SeekSpeedupNamesItsFactor",
                   {{"CDROM", "SeekSpeedup", "5"}},
                   "\xef\x94\x9f CD-ROM seek speedup set to 5x. This may crash games."},
        UnsafeCase{"SoftwareRendererSkipsTheRendererWarnings",
                   {{"GPU", "Renderer", "Software"}, {"GPU", "Multisamples", "4"}},
                   ""}),
    [](const ::testing::TestParamInfo<UnsafeCase>& info) { return std::string(info.param.name); });

//////////////////////////////////////////////////////////////////////////
// Automatic run-ahead and widescreen
//////////////////////////////////////////////////////////////////////////

TEST_F(SystemSettingsTest, AutomaticRunaheadAnnouncesItselfOnce)
{
  // Besides their names, the two entries differ only in genre, so that is what decides between
  // run-ahead being on and off below.
  SetGameDatabase("TEST-00010:\n  name: Fighter\n  metadata:\n    genre: Fighting\n"
                  "TEST-00011:\n  name: Puzzler\n  metadata:\n    genre: Puzzle\n");
  m_settings.SetBoolValue("Main", "AutomaticRunahead", true);
  SetGame("TEST-00010", "Fighter");

  LinkSeams::OSDRecorder osd;
  System::LoadSettings(false);
  EXPECT_EQ(g_settings.runahead_frames, 1u);
  EXPECT_TRUE(System::Internal::IsAutomaticRunaheadActive());
  // A second load with the same game must leave run-ahead active without a second message, which
  // the count over both loads confirms.
  System::LoadSettings(false);
  EXPECT_TRUE(System::Internal::IsAutomaticRunaheadActive());
  // Counts only messages that match in key, text and duration, so unrelated messages from loading
  // do not disturb the result.
  EXPECT_EQ(std::count_if(osd.messages.begin(), osd.messages.end(),
                          [](const auto& m)
                          {
                            return m.key == "automatic_runahead" &&
                                   m.text == "Run-ahead is on to cut input lag in this game." && m.duration == 5.0f;
                          }),
            1);

  // Changing the game must undo the automatic choice and bring the frame count back to 0, not
  // leave the earlier 1 in place.
  SetGame("TEST-00011", "Puzzler");
  System::LoadSettings(false);
  EXPECT_FALSE(System::Internal::IsAutomaticRunaheadActive());
  EXPECT_EQ(g_settings.runahead_frames, 0u);

  // Rewind rules it out.
  SetGame("TEST-00010", "Fighter");
  // The fighting game is selected again first, so its genre would allow run-ahead and only rewind
  // can account for it staying off.
  m_settings.SetBoolValue("Main", "RewindEnable", true);
  System::LoadSettings(false);
  EXPECT_FALSE(System::Internal::IsAutomaticRunaheadActive());
}

TEST_F(SystemSettingsTest, AnEnabledWidescreenPatchWidensTheNativeAspectRatio)
{
  SetGame("TEST-00010", "Game");
  // The ratio is taken from the name of the enabled patch: "Widescreen 16:9" turns Auto into 16:9.
  m_settings.SetStringList("Patches", "Enable", {"Widescreen 16:9"});
  System::LoadSettings(false);
  EXPECT_EQ(g_settings.display_aspect_ratio, DisplayAspectRatio::R16_9);

  m_settings.SetStringList("Patches", "Enable", {"Ultra 21:9 widescreen"});
  System::LoadSettings(false);
  // A name with "widescreen" but 21:9 as its ratio leaves Auto alone. It also shows that the 16:9
  // of the previous load does not linger in g_settings.
  EXPECT_EQ(g_settings.display_aspect_ratio, DisplayAspectRatio::Auto);
}

//////////////////////////////////////////////////////////////////////////
// Toggles and defaults
//////////////////////////////////////////////////////////////////////////

TEST_F(SystemSettingsTest, ToggledWidescreenReturnsToTheUsersRatio)
{
  // The user's ratio and what is expected after the first and the second toggle. A 4:3 user goes
  // to 16:9 and back. A 19:9 user is wide already, so the ratio stays when the hack comes on and
  // becomes Auto when it goes off.
  struct Case
  {
    const char* user_ratio;
    DisplayAspectRatio on;
    DisplayAspectRatio off;
  };
  for (const Case& c : {Case{"4:3", DisplayAspectRatio::R16_9, DisplayAspectRatio::R4_3},
                        Case{"19:9", DisplayAspectRatio::R19_9, DisplayAspectRatio::Auto},
                        Case{"Auto (Game Native)", DisplayAspectRatio::R16_9, DisplayAspectRatio::Auto}})
  {
    SCOPED_TRACE(c.user_ratio);
    m_settings.SetStringValue("Display", "AspectRatio", c.user_ratio);
    // Each round begins from the store, which carries the new ratio but no widescreen hack, so
    // nothing of the previous round's toggling is left over.
    System::LoadSettings(false);
    // Created after the load and once per round, so exactly two messages are due, one for each
    // toggle.
    LinkSeams::OSDRecorder osd;
    System::ToggleWidescreen();
    EXPECT_TRUE(g_settings.gpu_widescreen_hack);
    EXPECT_EQ(g_settings.display_aspect_ratio, c.on);
    System::ToggleWidescreen();
    EXPECT_FALSE(g_settings.gpu_widescreen_hack);
    EXPECT_EQ(g_settings.display_aspect_ratio, c.off);
    ASSERT_EQ(osd.messages.size(), 2u);
    EXPECT_EQ(osd.messages[0].key, "WidescreenHack");
    EXPECT_EQ(osd.messages[1].text, std::string("Widescreen hack is now disabled, and aspect ratio is set to ") +
                                        Settings::GetDisplayAspectRatioDisplayName(c.off) + ".");
  }

  // The store keeps the user's choice.
  EXPECT_FALSE(m_settings.ContainsValue("GPU", "WidescreenHack"));
}

TEST_F(SystemSettingsTest, DefaultSettingsKeepControllersAndOverlaysAndAddCaptureDefaults)
{
  // These go into the live g_settings, not into a store, because the defaults are written with the
  // current controllers and overlays in mind. GunCon stands for a controller choice that must
  // survive.
  g_settings.controller_types[1] = ControllerType::GunCon;
  g_settings.display_show_fps = true;
  g_settings.display_show_inputs = true;
  g_settings.cdrom_read_speedup = 4;

  MemorySettingsInterface store;
  System::SetDefaultSettings(store);
  // The written store is loaded into a fresh Settings object, so the checks see what a later start
  // would get and not the values still held in g_settings.
  Settings loaded;
  loaded.Load(store);
  EXPECT_EQ(loaded.controller_types[1], ControllerType::GunCon);
  EXPECT_TRUE(loaded.display_show_fps);
  // Not every overlay is kept: the FPS display survives the reset, while the input display returns
  // to off.
  EXPECT_FALSE(loaded.display_show_inputs);
  // Compared with a default-constructed Settings rather than a number, so the test holds if the
  // default changes. The 4 set above must not come through.
  EXPECT_EQ(loaded.cdrom_read_speedup, Settings().cdrom_read_speedup);

  std::string value;
  EXPECT_TRUE(store.GetStringValue("MediaCapture", "Backend", &value));
  EXPECT_EQ(value, "FFmpeg");
  EXPECT_TRUE(store.GetStringValue("MediaCapture", "Container", &value));
  EXPECT_EQ(value, "mp4");
  s32 number = 0;
  EXPECT_TRUE(store.GetIntValue("MediaCapture", "VideoBitrate", &number));
  EXPECT_EQ(number, 6000);
  // For the codec arguments only the presence of the key is checked: the audio key is written, the
  // video key is not.
  EXPECT_TRUE(store.ContainsValue("MediaCapture", "AudioCodecArgs"));
  EXPECT_FALSE(store.ContainsValue("MediaCapture", "VideoCodecArgs"));
}

//////////////////////////////////////////////////////////////////////////
// Renderer switch
//////////////////////////////////////////////////////////////////////////

// The GPU's section and the scheduler's, as a renderer switch keeps them.
std::vector<u8> SaveGPUAndEvents()
{
  // VRAM alone is 1 MiB.
  std::vector<u8> data(4 * 1024 * 1024);
  // The buffer is larger than the state needs, and the wrapper's position afterwards tells how
  // much was used.
  StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  // EXPECT is used because an ASSERT returns without a value and would not compile in a function
  // that returns a vector.
  EXPECT_TRUE(g_gpu->DoState(sw, nullptr, false));
  EXPECT_TRUE(TimingEvents::DoState(sw));
  // Cuts off the unused tail, so a comparison of two results also compares their lengths.
  data.resize(sw.GetPosition());
  return data;
}

TEST_F(SystemSettingsTest, RendererSwitchKeepsTheGPUStateAndTheEventTiming)
{
  m_settings.SetStringValue("GPU", "Renderer", "Software");
  // The recreated GPU registers its events anew, after any card's: without cards the stream keeps its order.
  m_settings.SetStringValue("MemoryCards", "Card1Type", "None");
  m_settings.SetStringValue("MemoryCards", "Card2Type", "None");
  Boot();
  // A few frames move the GPU and the event timing away from their start-up state. Otherwise a
  // switch that merely reset them could go unnoticed.
  for (int i = 0; i < 3; i++)
    System::ExecuteFrame();

  const std::vector<u8> before = SaveGPUAndEvents();
  // Switches to the renderer already in use, so the state before and after can be compared byte
  // for byte.
  System::RecreateGPU(GPURenderer::Software, false);
  EXPECT_TRUE(System::IsValid());
  EXPECT_EQ(SaveGPUAndEvents(), before);

  // The machine runs on from there.
  System::ExecuteFrame();
  // Guards the equality above: if the saved bytes did not change even when a frame runs, matching
  // them would prove nothing.
  EXPECT_NE(SaveGPUAndEvents(), before);
}

TEST_F(SystemSettingsTest, FailedRendererSwitchReportsAndDestroysTheMachine)
{
  Boot();
  ScopedLogRecorder log;
  LinkSeams::Recorder& recorder = Record();
  // Names the call that is to fail. The switch below forces a new device, so it has to reach this
  // call.
  recorder.failing = "Host::CreateGPUDevice";
  // With the recorder in place the plain name leads to the recording seam, so the real function is
  // called explicitly.
  QB_REAL(System_RecreateGPU)(GPURenderer::Vulkan, true, false);
  // The switch does not fall back to the old renderer. After a failure the machine is gone, and
  // callers must not go on using it.
  EXPECT_EQ(System::GetState(), System::State::Shutdown);
  EXPECT_TRUE(log.Contains("Error: The render device failed."));
}

TEST_F(SystemSettingsTest, SoftwareToggleSwitchesBetweenTheConfiguredAndTheSoftwareRenderer)
{
  Boot();
  LinkSeams::OSDRecorder osd;
  // Installed after Boot(), since the whole list is compared and the calls made while booting
  // would otherwise be part of it.
  LinkSeams::Recorder& recorder = Record();
  System::ToggleSoftwareRendering();
  // No hardware renderer exists yet, so the configured one is the target.
  EXPECT_EQ(recorder.calls, (Calls{"System::RecreateGPU(Automatic, false)", "System::ResetPerformanceCounters"}));
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "SoftwareRendering");
  EXPECT_EQ(osd.messages[0].text, "Switching to Automatic renderer...");
  EXPECT_EQ(osd.messages[0].duration, 2.5f);
}

} // namespace
