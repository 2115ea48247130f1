/*
 * Tests the netplay service with GoogleTest: hosting a session, the host's settings text and the
 * layer made from it, input records, saved frames, and rollback under a sync test. One fixture
 * boots a machine and, in its teardown, closes whatever session a test left open. A second one,
 * derived from it, feeds scripted input to a sync test that re-runs frames and compares them.
 * Session, settings, player pads and frame hooks are process-wide, so tests that change them put
 * them back or leave that to the fixture.
 */
#include "core/services/netplay.h"

#include "core/hw/spu.h"
#include "core/input/controller.h"
#include "core/input/digital_controller.h"
#include "core/input/pad.h"
#include "core/services/netplay_private.h"
#include "core/system/system_fixture.h"

#include "ggpo-x/ggponet.h"

#include "programs/np_game/np_game.h"
#include "programs/test_programs.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace
{

bool HasMessage(const ScopedLogRecorder& log, std::string_view text)
{
  return log.Find(text).has_value();
}

// Runs the session until it is inactive after asking it to close.
void CloseHostedSession()
{
  // The request comes first and ExecuteNetplay then acts on it; the helper goes on only when that
  // call returns.
  Netplay::RequestCloseSession(Netplay::CloseReason::HostRequest, false);
  Netplay::ExecuteNetplay();
  // A failed ASSERT leaves only this helper, not the test that called it, so a caller's loop would
  // still go on to its next case.
  ASSERT_FALSE(Netplay::IsActive());
}

// Base of the tests that need settings or a machine. Tests may return early from a failed ASSERT
// with a session still running, which is why closing it is the fixture's task and not left to each
// test.
class NetplayTest : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    m_settings.SetBoolValue("Netplay", "UseRelay", false);
  }

  void TearDown() override
  {
    // A sync test counts as Running but has no bound port, while a hosted session has a nonzero
    // one. Port 0 therefore picks out the sync test, which has its own closing call. Both kinds
    // are closed before the base fixture takes its teardown steps.
    if (Netplay::Internal::GetSessionState() == Netplay::SessionState::Running &&
        Netplay::Internal::GetBoundPort() == 0)
      Netplay::Internal::CloseSyncTest();
    else if (Netplay::IsActive())
      CloseHostedSession();
    SystemFixture::TearDown();
  }

  // Boots with default parameters, so no program is loaded. That is enough for the tests that only
  // look at session state, messages and settings.
  void BootBIOSOnly()
  {
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
  }

  void BootGame()
  {
    QB_REQUIRE_TEST_PROGRAMS();
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    // Pad types and CPU mode go both into the settings store and into g_settings, so a later
    // reload from the store gives the same values as those in force now.
    m_settings.SetStringValue("Pad1", "Type", "DigitalController");
    m_settings.SetStringValue("Pad2", "Type", "DigitalController");
    g_settings.controller_types[0] = ControllerType::DigitalController;
    g_settings.controller_types[1] = ControllerType::DigitalController;
    m_settings.SetStringValue("CPU", "ExecutionMode", "Recompiler");
    g_settings.cpu_execution_mode = CPUExecutionMode::Recompiler;
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("np_game", ".exe")), &error))
        << error.GetDescription();
    // Real pads, so that the game's state follows the scripted input.
    Pad::SetController(0, DigitalController::Create(0));
    Pad::SetController(1, DigitalController::Create(1));
  }

  // Reads a word of the machine's RAM. The mask drops the address bits above the RAM size, so a
  // mirrored address reads the same word as its plain one. memcpy makes the read valid for any
  // alignment; the address must leave four bytes before the end of RAM.
  static u32 RAMWord(u32 address)
  {
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(value));
    return value;
  }
};

// The scripted buttons of the determinism checks: a d-pad direction (rows 0-3 of the pad's table) and Cross (row 6)
// that change every 5 frames, with nothing pressed now and then.
Netplay::Input ScriptedInput(s32 frame)
{
  Netplay::Input input = {};
  // The result depends on the frame number alone, with no state kept, so a second run or a replay
  // of the same frame gets the same buttons.
  const u32 step = static_cast<u32>(frame / 5);
  // The last factor is 0 or 1 and clears the record on idle steps. Frames 0-4 are step 0 and give
  // bit 0; frames 5-9 are step 1 and give bits 1 and 6, 0x42; frames 15-19 are step 3 and give
  // nothing. The pattern repeats after 28 steps, or 140 frames.
  input.button_bits = ((1u << (step % 4)) | ((step & 1) ? (1u << 6) : 0u)) * ((step % 7) != 3);
  return input;
}

} // namespace

// The refusals are tried from the outside in: no machine, then a bad port, then a session already
// open. Each one is checked by its result, its log line and the session state after it.
TEST_F(NetplayTest, StartChecksPortsSystemAndASecondSession)
{
  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;

  EXPECT_FALSE(Netplay::CreateSession("alone", 0, 2, "", 0));
  EXPECT_TRUE(HasMessage(log, "Can't host a netplay session without a valid VM"));
  EXPECT_FALSE(Netplay::IsActive());

  BootBIOSOnly();
  EXPECT_FALSE(Netplay::CreateSession("host", 65535, 2, "", 0));
  EXPECT_TRUE(HasMessage(log, "Invalid port 65535"));
  EXPECT_FALSE(Netplay::IsActive());

  // Port 0 is accepted and leaves the choice of a free port to the system; GetBoundPort then tells
  // the real one. Tests that host this way don't depend on a fixed port being free.
  ASSERT_TRUE(Netplay::CreateSession("host", 0, 2, "", 0));
  EXPECT_EQ(Netplay::Internal::GetSessionState(), Netplay::SessionState::Running);
  EXPECT_EQ(Netplay::Internal::GetLocalPlayerId(), 0);
  EXPECT_EQ(Netplay::Internal::GetNumPlayers(), 1);
  const u16 port = Netplay::Internal::GetBoundPort();
  EXPECT_NE(port, 0);
  EXPECT_TRUE(HasMessage(log, fmt::format("Netplay session started as host on port {}.", port)));

  // A second session is refused, and the refusal ends the first one.
  EXPECT_FALSE(Netplay::CreateSession("again", 0, 2, "", 0));
  EXPECT_TRUE(HasMessage(log, "Netplay session already active"));
  EXPECT_FALSE(Netplay::IsActive());
  // Only the session ends; the machine it ran on stays up.
  EXPECT_TRUE(System::IsValid());
}

TEST_F(NetplayTest, MaxPlayersIsLimitedByTheUsablePads)
{
  BootBIOSOnly();
  struct Case
  {
    // The number asked for is clamped to 1 through 2 here: 3 becomes 2, while 0 and -5 become 1.
    // An odd number is never a reason to refuse the session.
    s32 asked;
    s32 expected;
  };
  // Without a multitap only pads 0 and 1 can be given to players.
  for (const Case& c : {Case{3, 2}, Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{2, 2}})
  {
    ASSERT_TRUE(Netplay::CreateSession("host", 0, c.asked, "", 0)) << c.asked;
    EXPECT_EQ(Netplay::Internal::GetMaxPlayers(), c.expected) << c.asked;
    // Needed between the cases, since CreateSession fails while a session is active.
    CloseHostedSession();
  }
}

// The input delay asked for a session: a negative one and one past the rollback window each get their own message,
// and the delay used is the nearest that works.
TEST_F(NetplayTest, AnInputDelayOutsideWhatWorksIsShownWithItsOwnMessage)
{
  BootBIOSOnly();
  struct Case
  {
    s32 delay;
    const char* message; // null: none
  };
  // The cases sit on both sides of each edge: -1 and 0 at the lower end, 9 and 10 at the upper.
  // CreateSession succeeds for each of them, so a delay out of range costs a message and not the
  // session.
  const Case cases[] = {
      {-2, "An input delay of -2 frames is not possible: a delay cannot be negative; using 0."},
      {-1, "An input delay of -1 frames is not possible: a delay cannot be negative; using 0."},
      {0, nullptr},
      {9, nullptr},
      {10, "An input delay of 10 frames is more than the rollback window can hold; using 9."},
      {12, "An input delay of 12 frames is more than the rollback window can hold; using 9."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.delay);
    // Messages stay after a session closes, so without this the count below would include those of
    // the case before.
    Netplay::Internal::GetOverlayState().messages.clear();
    ASSERT_TRUE(Netplay::CreateSession("host", 0, 2, "", c.delay));
    const auto& messages = Netplay::Internal::GetMessages();
    if (c.message)
    {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages.front().first, c.message);
    }
    else
    {
      EXPECT_TRUE(messages.empty());
    }
    CloseHostedSession();
  }
  // The messages outlive the session.
  Netplay::Internal::GetOverlayState().messages.clear();
}

// A chat line over the receivers' bound is refused where it is typed, with a message; one at the bound is sent and
// shown whole.
TEST_F(NetplayTest, AChatLineOverTheBoundIsRefusedAtTheSenderWithAMessage)
{
  BootBIOSOnly();
  ASSERT_TRUE(Netplay::CreateSession("Ann", 0, 2, "", 0));
  struct Case
  {
    size_t length;
    const char* message; // null: the line itself is shown
  };
  // 4096 and 4097 are the last length sent and the first one refused. The bound counts bytes of
  // the typed text alone.
  const Case cases[] = {
      {1, nullptr},
      {4096, nullptr},
      {4097, "Your chat message of 4097 bytes was not sent: a message may have at most 4096 bytes."},
      {100000, "Your chat message of 100000 bytes was not sent: a message may have at most 4096 bytes."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.length);
    Netplay::Internal::GetOverlayState().messages.clear();
    const std::string text(c.length, 'x');
    Netplay::SendChatMessage(text);
    const auto& messages = Netplay::Internal::GetMessages();
    ASSERT_EQ(messages.size(), 1u);
    // The player's name is put in front after the length check: a text of 4096 bytes is shown as a
    // line of 4101 with "Ann: " before it.
    EXPECT_EQ(messages.front().first, c.message ? std::string(c.message) : "Ann: " + text);
  }
  Netplay::Internal::GetOverlayState().messages.clear();
  // An empty line is dropped without a message, neither shown as a bare name nor reported as
  // refused.
  Netplay::SendChatMessage("");
  EXPECT_TRUE(Netplay::Internal::GetMessages().empty());
}

TEST(NetplaySessionCodeTest, DigitsWithinRangeAreCodes)
{
  struct Case
  {
    const char* text;
    std::optional<u16> code;
  };
  // A code is a decimal number from 1 to 65535 and nothing else. Leading zeros are fine, so
  // "00042" is 42. The twenty-digit case doesn't fit 64 bits either, so the parser must notice
  // overflow and not wrap round to some valid code.
  for (const Case& c : {Case{"0", std::nullopt}, Case{"65536", std::nullopt}, Case{"12a", std::nullopt},
                        Case{"", std::nullopt}, Case{"-1", std::nullopt}, Case{"00042", 42}, Case{"65535", 65535},
                        Case{"99999999999999999999", std::nullopt}, Case{"127.0.0.1", std::nullopt}})
  {
    EXPECT_EQ(Netplay::ParseSessionCode(c.text), c.code) << c.text;
  }
}

TEST_F(NetplayTest, RelayServerFollowsTheBaseSettings)
{
  EXPECT_EQ(Netplay::GetRelayServer(), "");
  // The setting is read when asked for: GetRelayServer follows each write without a reload of the
  // settings in between.
  m_settings.SetBoolValue("Netplay", "UseRelay", true);
  m_settings.SetStringValue("Netplay", "RelayServer", "relay.example");
  EXPECT_EQ(Netplay::GetRelayServer(), "relay.example");
  // There is no default server: an empty name turns the relay off.
  m_settings.SetStringValue("Netplay", "RelayServer", "");
  EXPECT_EQ(Netplay::GetRelayServer(), "");
}

TEST_F(NetplayTest, HostSettingsTextListsTheSyncedKeysInTableOrderThenPatches)
{
  m_settings.SetStringValue("GPU", "WidescreenHack", "true");
  m_settings.SetStringList("Patches", "Enable", {"First patch", "Second"});
  // The changed values are loaded before the text is built from them.
  System::LoadSettings(false);

  const std::string text = Netplay::GetHostSettingsText();
  std::vector<std::string> keys;
  std::vector<std::string> patches;
  for (const Netplay::Internal::SettingLine& line : Netplay::Internal::ParseSettingsText(text))
  {
    if (line.section == "Patches")
      patches.push_back(line.key + "=" + line.value);
    else
    {
      // Once a patch line has been seen, no other setting may follow, which proves that the
      // patches come last and in one run.
      ASSERT_TRUE(patches.empty()) << "a setting after the patches: " << text;
      keys.push_back(line.section + "/" + line.key);
    }
  }

  // The expected order of the synced keys. The text may leave rows out, so the loop below asks for
  // the right order and not for the full list.
  const std::vector<std::string> table = {"Console/Region",
                                          "Console/Enable8MBRAM",
                                          "CPU/OverclockEnable",
                                          "CPU/OverclockNumerator",
                                          "CPU/OverclockDenominator",
                                          "CPU/RecompilerMemoryExceptions",
                                          "CPU/RecompilerICache",
                                          "GPU/DisableInterlacing",
                                          "GPU/ForceNTSCTimings",
                                          "GPU/WidescreenHack",
                                          "CDROM/ReadSpeedup",
                                          "CDROM/SeekSpeedup",
                                          "CDROM/MaxReadSpeedupCycles",
                                          "CDROM/MaxSeekSpeedupCycles",
                                          "CDROM/DisableSpeedupOnMDEC",
                                          "CDROM/RegionCheck",
                                          "CDROM/MechaconVersion",
                                          "CDROM/ReadaheadSectors",
                                          "CDROM/SubQSkew",
                                          "CDROM/MuteCDAudio",
                                          "BIOS/PatchFastBoot",
                                          "Hacks/DMAMaxSliceTicks",
                                          "Hacks/DMAHaltTicks",
                                          "Hacks/GPUMaxRunAhead",
                                          "Hacks/UseOldMDECRoutines",
                                          "Main/DisableAllEnhancements",
                                          "Pad1/Type",
                                          "ControllerPorts/MultitapMode"};
  // Every listed key is a table row, in table order.
  size_t next = 0;
  for (const std::string& key : keys)
  {
    // The search starts just after the row matched last, so a key that comes too early or twice is
    // not found. After GPU/WidescreenHack, row 9, the next search starts at row 10, and a CPU key
    // from rows 2-6 would fail.
    const auto it = std::find(table.begin() + static_cast<std::ptrdiff_t>(next), table.end(), key);
    ASSERT_NE(it, table.end()) << key << " out of order or not a table row";
    next = static_cast<size_t>(it - table.begin()) + 1;
  }
  EXPECT_NE(std::find(keys.begin(), keys.end(), "GPU/WidescreenHack"), keys.end());
  EXPECT_NE(text.find("GPU/WidescreenHack=true\n"), std::string::npos);
  EXPECT_EQ(patches, (std::vector<std::string>{"Enable=First patch", "Enable=Second"}));
}

TEST(NetplaySettingsTextTest, LinesSplitAtTheFirstSlashAndEquals)
{
  // Three of the lines survive. "a=b/c" is dropped because its first equals sign comes before any
  // slash; the blank line and the ones lacking a slash or an equals sign go too. "a/b=" is kept
  // with an empty value, and "x/y/z=1/2" splits into x, y/z and 1/2.
  const std::vector<Netplay::Internal::SettingLine> lines =
      Netplay::Internal::ParseSettingsText("a=b/c\na/b=\n\nnoequals/x\nnoslash=y\na/b=c=d\nx/y/z=1/2\n");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].section, "a");
  EXPECT_EQ(lines[0].key, "b");
  EXPECT_EQ(lines[0].value, "");
  EXPECT_EQ(lines[1].value, "c=d");
  EXPECT_EQ(lines[2].section, "x");
  EXPECT_EQ(lines[2].key, "y/z");
  EXPECT_EQ(lines[2].value, "1/2");
}

TEST_F(NetplayTest, TheNetplayLayerForcesValuesAndTakesOnlySyncedKeys)
{
  m_settings.SetStringValue("Folders", "Cache", "/user/cache");
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;

  // The text mixes a synced key, a key that is not synced, a repeated patch and an empty value.
  // The folder must keep the user's path, and the repeated patch must stay twice in the list, in
  // contrast to a plain key that holds one value.
  Netplay::SetSettings("GPU/WidescreenHack=true\nFolders/Cache=/x\nPatches/Enable=X\nPatches/Enable=X\n"
                       "Console/Region=\n");
  EXPECT_EQ(Host::GetStringSettingValue("GPU", "WidescreenHack"), "true");
  EXPECT_EQ(Host::GetStringSettingValue("Folders", "Cache"), "/user/cache");
  EXPECT_TRUE(HasMessage(log, "Dropping unsynchronised setting Folders/Cache from the host"));
  EXPECT_EQ(Host::GetStringListSetting("Patches", "Enable"), (std::vector<std::string>{"X", "X"}));

  struct Forced
  {
    const char* section;
    const char* key;
    const char* value;
  };
  // None of these keys is in the text above; the layer sets them by itself whatever the host sent.
  for (const Forced& f :
       {Forced{"Patches", "Widescreen", "false"}, Forced{"Patches", "FrameRate60", "false"},
        Forced{"MemoryCards", "Card1Type", "NonPersistent"}, Forced{"CDROM", "LoadImagePatches", "false"},
        Forced{"Console", "EnableCheats", "false"}, Forced{"PCDrv", "Enabled", "false"},
        Forced{"PIO", "DeviceType", "None"}, Forced{"TextureReplacements", "EnableVRAMWriteReplacements", "false"},
        Forced{"Cheevos", "Enabled", "false"}, Forced{"Main", "RewindEnable", "false"},
        Forced{"Main", "RunaheadFrameCount", "0"}, Forced{"Main", "AutomaticRunahead", "false"},
        Forced{"Main", "LoadDevicesFromSaveStates", "true"}, Forced{"CPU", "ExecutionMode", "CachedInterpreter"},
        Forced{"CPU", "RecompilerInterpreterFallback", "false"},
        Forced{"GPU", "UseSoftwareRendererForReadbacks", "true"}, Forced{"GPU", "UseHardwareThread", "false"},
        Forced{"GPU", "PGXPCulling", "false"}, Forced{"CDROM", "FastForwardLoading", "false"}})
  {
    EXPECT_EQ(Host::GetStringSettingValue(f.section, f.key), f.value) << f.section << "/" << f.key;
  }
  // Card 1 is NonPersistent in the table above; the other seven slots are empty.
  for (u32 card = 2; card <= 8; card++)
    EXPECT_EQ(Host::GetStringSettingValue("MemoryCards", fmt::format("Card{}Type", card).c_str()), "None") << card;
  for (u32 pad = 1; pad <= 8; pad++)
    EXPECT_EQ(Host::GetStringSettingValue(fmt::format("Pad{}", pad).c_str(), "Type"), "DigitalController") << pad;
  // SetSettings has also reloaded g_settings, as no LoadSettings call stands between.
  EXPECT_EQ(g_settings.cpu_execution_mode, CPUExecutionMode::CachedInterpreter);

  // Pad1's type reaches every pad; a later text replaces the whole layer.
  Netplay::SetSettings("Pad1/Type=AnalogController\n");
  for (u32 pad = 1; pad <= 8; pad++)
    EXPECT_EQ(Host::GetStringSettingValue(fmt::format("Pad{}", pad).c_str(), "Type"), "AnalogController") << pad;
  // The third argument is what comes back when no layer has the key, so "unset" shows that the
  // value from the first text is gone.
  EXPECT_EQ(Host::GetStringSettingValue("GPU", "WidescreenHack", "unset"), "unset");
  EXPECT_TRUE(Host::GetStringListSetting("Patches", "Enable").empty());
  // No session is open here, so the fixture's teardown has nothing to close and would not remove
  // the layer. It is taken off by hand.
  Host::Internal::SetNetplaySettingsLayer(nullptr);
}

TEST_F(NetplayTest, TheUsersSettingsReturnAfterTheSession)
{
  // Written before the boot, which loads them into g_settings. Each value differs from the one a
  // session forces, so both the change and the return can be seen.
  m_settings.SetBoolValue("Main", "RewindEnable", true);
  m_settings.SetBoolValue("Console", "EnableCheats", true);
  m_settings.SetStringValue("CPU", "ExecutionMode", "Interpreter");
  BootBIOSOnly();
  // Checks the starting point: were rewind off already, the test after the session would prove
  // nothing.
  ASSERT_TRUE(g_settings.rewind_enable);

  ASSERT_TRUE(Netplay::CreateSession("host", 0, 2, "", 0));
  EXPECT_FALSE(g_settings.rewind_enable);
  EXPECT_FALSE(g_settings.enable_cheats);
  EXPECT_EQ(g_settings.cpu_execution_mode, CPUExecutionMode::CachedInterpreter);

  CloseHostedSession();
  EXPECT_TRUE(g_settings.rewind_enable);
  EXPECT_TRUE(g_settings.enable_cheats);
  EXPECT_EQ(g_settings.cpu_execution_mode, CPUExecutionMode::Interpreter);
  EXPECT_TRUE(System::IsValid());
}

TEST_F(NetplayTest, PadsForPlayersWalkPortOneThenPortTwo)
{
  struct Case
  {
    MultitapMode mode;
    std::vector<s32> pads; // players 0 to 8
  };
  // A multitap's four pads are used up before the next port. With a tap on port one, players 0-3
  // get pads 0, 2, 3 and 4, and player 4 gets pad 1, the one in port two. The ninth player gets -1
  // even with both taps, as there are eight pads.
  for (const Case& c : {Case{MultitapMode::Disabled, {0, 1, -1, -1, -1, -1, -1, -1, -1}},
                        Case{MultitapMode::Port1Only, {0, 2, 3, 4, 1, -1, -1, -1, -1}},
                        Case{MultitapMode::Port2Only, {0, 1, 5, 6, 7, -1, -1, -1, -1}},
                        Case{MultitapMode::BothPorts, {0, 2, 3, 4, 1, 5, 6, 7, -1}}})
  {
    // The mode is taken from g_settings at each call, so no machine has to be booted.
    g_settings.multitap_mode = c.mode;
    std::vector<s32> pads;
    for (s32 player = 0; player < 9; player++)
      pads.push_back(Netplay::GetPadForPlayer(player));
    EXPECT_EQ(pads, c.pads) << Settings::GetMultitapModeName(c.mode);
  }
  EXPECT_EQ(Netplay::GetPadForPlayer(-1), -1);
}

TEST(NetplayInputTest, RecordsQuantiseAxesAndKeepThirtyTwoButtonsAndEightAxes)
{
  // 34 buttons, then ten axes: full ones on bind 0-4, half ones on 5-9.
  std::vector<Controller::BindingRow> rows;
  // The bind indices run from 10 to 31 and then start again at 10, so two more buttons exist than
  // a record has bits. Row 33 is bound to index 21, which is held down below, yet it must leave no
  // trace.
  for (u32 i = 0; i < 34; i++)
    rows.push_back({"b", "b", nullptr, 10 + (i % 22), InputBindingInfo::Type::Button, GenericInputBinding::Unknown});
  for (u32 i = 0; i < 10; i++)
  {
    rows.push_back({"a", "a", nullptr, i, (i < 5) ? InputBindingInfo::Type::Axis : InputBindingInfo::Type::HalfAxis,
                    GenericInputBinding::Unknown});
  }
  // A motor is no input and takes up neither a bit nor an axis. The row after it is the 35th
  // button, with an index past the end of the values array, so it must be left out as well.
  rows.push_back({"m", "m", nullptr, 9, InputBindingInfo::Type::Motor, GenericInputBinding::Unknown});
  rows.push_back({"far", "far", nullptr, 40, InputBindingInfo::Type::Button, GenericInputBinding::Unknown});
  Controller::ControllerInfo info = {};
  // The info only points at the rows' storage, so no row may be added to the vector from here on.
  info.bindings = rows.data();
  info.num_bindings = static_cast<u32>(rows.size());

  float values[32] = {};
  values[0] = -1.0f; // full axis -1 -> 0
  values[1] = 0.0f;  // 0 -> 128
  values[2] = 1.0f;  // 1 -> 255
  values[3] = 3.0f;  // clamped -> 255
  values[4] = -7.0f; // clamped -> 0
  values[5] = 0.5f;  // half axis -> 128
  values[6] = 1.0f;  // -> 255
  values[7] = -1.0f; // clamped -> 0
  values[8] = 0.25f; // never sent: the ninth axis
  // Odd indices sit exactly on the threshold and count as pressed; even ones are just below it and
  // don't.
  for (u32 i = 10; i < 32; i++)
    values[i] = (i % 2) ? 0.5f : 0.49f;

  const Netplay::Input input = Netplay::Internal::BuildInputRecord(&info, values);
  u32 expected_bits = 0;
  // Bits follow the order of the button rows, not the bind index. As 22 is even, the index is odd
  // just where i is, so the expected value is 0xAAAAAAAA.
  for (u32 i = 0; i < 32; i++)
  {
    if (((10 + (i % 22)) % 2) != 0)
      expected_bits |= 1u << i;
  }
  EXPECT_EQ(input.button_bits, expected_bits);
  // A full axis maps -1..1 to 0..255 and a half axis 0..1, both rounded: the centre of a full axis
  // and 0.5 on a half one each come to 127.5 and give 128.
  const u8 expected_axes[8] = {0, 128, 255, 255, 0, 128, 255, 0};
  for (u32 i = 0; i < 8; i++)
    EXPECT_EQ(input.axes[i], expected_axes[i]) << i;
}

TEST_F(NetplayTest, EveryPlayersRecordReachesItsController)
{
  BootGame();

  // Bit n of a record is the n-th button row of the controller's binding table.
  const Controller::ControllerInfo* info = Controller::GetControllerInfo(ControllerType::DigitalController);
  // Finds a button's bit by counting the button rows before it; rows of other types don't move the
  // count. The buttons asked for must have a row, because 99 is no usable shift.
  const auto bit_of = [info](DigitalController::Button button)
  {
    u32 bit = 0;
    for (u32 i = 0; i < info->num_bindings; i++)
    {
      if (info->bindings[i].type != InputBindingInfo::Type::Button)
        continue;
      if (info->bindings[i].bind_index == static_cast<u32>(button))
        return bit;
      bit++;
    }
    return 99u;
  };
  const u32 cross = static_cast<u32>(DigitalController::Button::Cross);
  const u32 up = static_cast<u32>(DigitalController::Button::Up);

  // Slots 0 and 2 take part on pads 1 and 0: slot 0 takes record 0 and slot 2 record 1.
  Netplay::Internal::SetPlayerPads({1, -1, 0, -1});
  Netplay::Input inputs[4] = {};
  inputs[0].button_bits = 1u << bit_of(DigitalController::Button::Cross);
  inputs[1].button_bits = 1u << bit_of(DigitalController::Button::Up);
  // Only two slots take part, so this record belongs to nobody. With each of its bits set, it
  // would press the buttons checked below to be up if it were applied to either pad.
  inputs[2].button_bits = ~0u;
  Netplay::Internal::ApplyInputs(inputs);
  EXPECT_EQ(Pad::GetController(1)->GetBindState(cross), 1.0f);
  EXPECT_EQ(Pad::GetController(1)->GetBindState(up), 0.0f);
  EXPECT_EQ(Pad::GetController(0)->GetBindState(up), 1.0f);
  EXPECT_EQ(Pad::GetController(0)->GetBindState(cross), 0.0f);
  // The player pads are shared state and are reset for the tests that follow.
  Netplay::Internal::SetPlayerPads({-1, -1, -1, -1});
}

TEST_F(NetplayTest, SavedFramesCarryTheChecksumOfOneBlock)
{
  BootGame();
  for (u32 i = 0; i < 10; i++)
    System::ExecuteFrame();

  for (const int frame : {0, 5, 77, 1000})
  {
    u8* buffer = nullptr;
    int length = 0;
    u32 checksum = 0;
    ASSERT_TRUE(Netplay::Internal::SaveFrame(nullptr, &buffer, &length, &checksum, frame));
    // The length is that of the record object; the size of the machine state is kept in the record
    // as state_size.
    EXPECT_EQ(length, static_cast<int>(sizeof(System::MemorySaveState)));
    const auto* record = reinterpret_cast<const System::MemorySaveState*>(buffer);
    // A smaller state would give zero blocks and a division by zero in the remainder below.
    ASSERT_GE(record->state_size, 16384u);
    const size_t blocks = record->state_size / 16384;
    // One block is hashed per frame, moving on by one each frame and starting over at the end.
    // With 100 blocks, frame 77 takes block 77 at offset 1261568 and frame 1000 takes block 0. A
    // last part shorter than a block is not covered.
    const size_t offset = (static_cast<size_t>(frame) % blocks) * 16384;
    EXPECT_EQ(checksum, XXH32(record->state_data.data() + offset, 16384, static_cast<XXH32_hash_t>(frame))) << frame;
    // Given back in each round, so the next save can take the same record; four saves therefore
    // leave a pool of one.
    Netplay::Internal::FreeBuffer(nullptr, buffer, frame);
  }
  // Freed records come back for the next save.
  EXPECT_EQ(Netplay::Internal::GetSaveBufferPoolSize(), 1u);
}

// Adds a private working folder and the scripted runs. The working folder belongs to the whole
// process, so the old one is remembered and restored.
class NetplaySyncTest : public NetplayTest
{
protected:
  void SetUp() override
  {
    NetplayTest::SetUp();
    // The sync test writes its logs below the working folder.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    m_cwd = cwd;
    ASSERT_EQ(chdir(m_dir.Join("").c_str()), 0);
  }

  void TearDown() override
  {
    // The order matters: the base teardown closes the sync test while the test's folder is still
    // the current one, then the hooks go, and the old folder comes back last.
    NetplayTest::TearDown();
    Netplay::SetFrameHooks(nullptr, nullptr);
    [[maybe_unused]] const int rc = chdir(m_cwd.c_str());
  }

  // Runs the scripted frames under a sync test; the RAM hash afterwards.
  u64 RunScript(s32 frames, std::string* out, std::string* err)
  {
    EXPECT_TRUE(Netplay::Internal::StartSyncTest(7));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A failure is only noted inside the loop and reported once both captures have ended, since
    // what is printed during a capture does not reach the test output.
    s32 failed = -1;
    for (s32 frame = 0; frame < frames && failed < 0; frame++)
    {
      if (!Netplay::Internal::AdvanceSyncTestFrame(ScriptedInput(frame)))
        failed = frame;
    }
    *out = testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, -1) << "a frame did not advance";
    // Hashed while the sync test is still open, so that closing it can have no part in the result.
    const u64 hash = XXH64(Bus::g_ram, Bus::g_ram_size, 0);
    Netplay::Internal::CloseSyncTest();
    return hash;
  }

  // Scripted frames with the sync test's lines kept off the test output.
  static bool RunFrames(s32 first, s32 end)
  {
    // Plays frames first to end - 1 and stops at the first that fails. The capture is ended on
    // either outcome; GoogleTest allows one at a time, so this must not be called from within
    // another.
    testing::internal::CaptureStdout();
    bool ok = true;
    for (s32 frame = first; frame < end && ok; frame++)
      ok = Netplay::Internal::AdvanceSyncTestFrame(ScriptedInput(frame));
    testing::internal::GetCapturedStdout();
    return ok;
  }

  std::string m_cwd;
};

TEST_F(NetplaySyncTest, TheMachineReplaysEveryFrameIdentically)
{
  BootGame();
  std::string out, err;
  // Replay is checked in two ways: within a run, by the sync test's own comparison of frames, and
  // across two fresh boots, by the hash of RAM.
  const u64 first = RunScript(300, &out, &err);
  EXPECT_EQ(err.find("does not match"), std::string::npos) << err;
  // 300 frames hold 42 full stretches of 7, which is 294 checked frames, a little above the bound
  // used below.
  size_t matches = 0;
  for (size_t pos = out.find(" matches."); pos != std::string::npos; pos = out.find(" matches.", pos + 1))
    matches++;
  // Every frame of each completed 7-frame stretch is checked.
  EXPECT_GE(matches, 290u);
  EXPECT_GT(RAMWord(NP_GAME_FRAME_ADDR), 250u);
  // The script moved player 1.
  EXPECT_NE(RAMWord(NP_GAME_POS1_ADDR), 0x00400040u);

  System::ShutdownSystem(false);
  BootGame();
  std::string out2, err2;
  const u64 second = RunScript(300, &out2, &err2);
  EXPECT_EQ(first, second);
}

TEST_F(NetplaySyncTest, ThePoolSettlesAndALoadMutesUntilTheNextNormalFrame)
{
  BootGame();
  // Static because the hook is a lambda without captures and can't reach an ordinary local. It
  // outlives the test body, so it is cleared first in case the test is repeated.
  static std::vector<std::pair<s32, bool>> s_frames;
  s_frames.clear();
  Netplay::SetFrameHooks(nullptr, [](s32 frame) { s_frames.emplace_back(frame, SPU::IsAudioOutputMuted()); });

  ASSERT_TRUE(Netplay::Internal::StartSyncTest(7));
  ASSERT_TRUE(RunFrames(0, 40));
  // 40 frames cover several rollbacks, so the pool should have all the records it needs; the next
  // 80 frames must not add one.
  const size_t settled = Netplay::Internal::GetSaveBufferPoolSize();
  ASSERT_TRUE(RunFrames(40, 120));
  EXPECT_LE(Netplay::Internal::GetSaveBufferPoolSize(), 10u);
  EXPECT_EQ(Netplay::Internal::GetSaveBufferPoolSize(), settled);

  // Normal frames run unmuted; the re-simulated frames that follow a load run muted.
  size_t resimulated = 0;
  // A frame number above those seen so far is a normal frame, any other one a replay. In the order
  // 5, 6, 7, 3, 4 the last two are replays. Starting at -1 makes frame 0 normal.
  s32 highest = -1;
  for (const auto& [frame, muted] : s_frames)
  {
    if (frame > highest)
    {
      highest = frame;
      EXPECT_FALSE(muted) << frame;
    }
    else
    {
      resimulated++;
      EXPECT_TRUE(muted) << frame;
    }
  }
  // 120 frames hold 17 full stretches of 7, or 119 frames, so the bound leaves room.
  EXPECT_GT(resimulated, 90u);
}

TEST_F(NetplaySyncTest, TimeSyncChangesTheSpeedForThreeQuartersOfThePeriod)
{
  BootGame();
  ScopedLogLevel level(LOGLEVEL_VERBOSE);
  ScopedLogRecorder log;
  ASSERT_TRUE(Netplay::Internal::StartSyncTest(7));
  const Common::Timer::Value period = Netplay::Internal::GetFramePeriod();

  GGPOEvent event = {};
  event.code = GGPO_EVENTCODE_TIMESYNC;
  // Just below the lead that changes anything; speed and period must stay as they were. 1.75 below
  // is enough.
  event.u.timesync.frames_ahead = 1.74f;
  event.u.timesync.timeSyncPeriodInFrames = 120;
  EXPECT_TRUE(Netplay::Internal::OnEvent(nullptr, &event));
  EXPECT_EQ(Netplay::Internal::GetTargetSpeed(), 1.0f);
  EXPECT_EQ(Netplay::Internal::GetFramePeriod(), period);

  const s32 start = Netplay::Internal::GetCurrentFrame();
  event.u.timesync.frames_ahead = 1.75f;
  EXPECT_TRUE(Netplay::Internal::OnEvent(nullptr, &event));
  // 1.75 / 360 is about 0.00486, so the speed is about 0.99514, logged as 99.51 percent. Being
  // ahead slows this side down, which makes the frame period longer.
  EXPECT_NEAR(Netplay::Internal::GetTargetSpeed(), 1.0f - 1.75f / 360.0f, 1e-6f);
  EXPECT_GT(Netplay::Internal::GetFramePeriod(), period);
  bool logged = false;
  for (const ScopedLogRecorder::Message& m : log.GetMessages())
    logged |= m.text.starts_with("TimeSync: 1.75 frames ahead, target speed 99.51");
  EXPECT_TRUE(logged);

  // Three quarters of the 120-frame period is 90 frames. The recovery check runs before each frame
  // and must leave the speed alone all 90 times; the call after the loop, with 90 frames gone by,
  // sets it back.
  for (s32 frame = 0; frame < 90; frame++)
  {
    Netplay::Internal::CheckTimeSyncRecovery();
    ASSERT_NE(Netplay::Internal::GetTargetSpeed(), 1.0f) << frame;
    ASSERT_TRUE(RunFrames(frame, frame + 1));
  }
  EXPECT_EQ(Netplay::Internal::GetCurrentFrame(), start + 90);
  Netplay::Internal::CheckTimeSyncRecovery();
  EXPECT_EQ(Netplay::Internal::GetTargetSpeed(), 1.0f);
  EXPECT_EQ(Netplay::Internal::GetFramePeriod(), period);
}

TEST_F(NetplaySyncTest, ADesyncOnTheHostAsksForAResyncAndIsShown)
{
  BootGame();
  ASSERT_TRUE(Netplay::Internal::StartSyncTest(7));
  // Twenty frames make the current frame 20, and with a desync at frame 12 the message gives a
  // difference of 8.
  ASSERT_TRUE(RunFrames(0, 20));

  GGPOEvent event = {};
  event.code = GGPO_EVENTCODE_DESYNC;
  event.u.desync.nFrameOfDesync = 12;
  // The top bit is set to show that checksums are printed unsigned: this is 2147483649, where a
  // signed print would be negative.
  event.u.desync.ourCheckSum = 0x80000001u;
  event.u.desync.remoteChecksum = 7;
  const std::string expected = "Desync Detected: Current Frame: 20, Desync Frame: 12, Diff: 8, L:2147483649, R:7";

  // Any player but 0 is a guest here: the message is shown, but no resync is asked for.
  Netplay::Internal::SetLocalPlayerId(2);
  EXPECT_TRUE(Netplay::Internal::OnEvent(nullptr, &event));
  EXPECT_FALSE(Netplay::Internal::IsResyncPending());
  ASSERT_FALSE(Netplay::Internal::GetMessages().empty());
  EXPECT_EQ(Netplay::Internal::GetMessages().back().first, expected);

  // The same event on player 0, the host, also leaves a resync pending.
  Netplay::Internal::SetLocalPlayerId(0);
  EXPECT_TRUE(Netplay::Internal::OnEvent(nullptr, &event));
  EXPECT_TRUE(Netplay::Internal::IsResyncPending());
  EXPECT_EQ(Netplay::Internal::GetMessages().back().first, expected);

  // An event code without a handler is not an error: the callback still returns true and only logs
  // the number.
  event.code = static_cast<GGPOEventCode>(1234);
  ScopedLogRecorder log;
  EXPECT_TRUE(Netplay::Internal::OnEvent(nullptr, &event));
  const std::optional<ScopedLogRecorder::Message> message = log.Find("Netplay Event Code: 1234");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->function, "NpOnEventCb");
}
