/*
 * Checks how the host resolves a setting from up to four stores, how base-only readers and writers
 * bypass the upper ones, and the lock that guards the layers. The fixture registers a base store
 * for each test, and tests add game, input or netplay stores of their own; the host only keeps
 * pointers to them. Two further groups cover the HTTP user agent built from the version tag and
 * the reading of resource files by name. Both change globals and put them back.
 */
#include "core/system/host.h"

#include "common/file_system.h"
#include "common/memory_settings_interface.h"
#include "common/scm_version.h"

#include "core/system/emu_folders.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

// Every layer the host knows, filled by the tests that need it and emptied afterwards.
class HostSettingsTest : public ::testing::Test
{
protected:
  void SetUp() override { Host::Internal::SetBaseSettingsLayer(&m_base); }

  // Unhooks the layers from the highest rank down. The stores added by a test are locals of its
  // body and are gone by now, so this only replaces pointers.
  void TearDown() override
  {
    Host::Internal::SetNetplaySettingsLayer(nullptr);
    {
      // The game and input setters want proof that the caller holds the settings lock. The block
      // ends the lock before the base layer is cleared, a call that takes no lock argument.
      auto lock = Host::GetSettingsLock();
      Host::Internal::SetGameSettingsLayer(nullptr, lock);
      Host::Internal::SetInputSettingsLayer(nullptr, lock);
    }
    Host::Internal::ClearBaseSettingsLayer();
  }

  // The store is not copied, so it must live as long as reads can reach it. Null removes the
  // layer.
  void SetGameLayer(SettingsInterface* sif)
  {
    auto lock = Host::GetSettingsLock();
    Host::Internal::SetGameSettingsLayer(sif, lock);
  }

  void SetInputLayer(SettingsInterface* sif)
  {
    auto lock = Host::GetSettingsLock();
    Host::Internal::SetInputSettingsLayer(sif, lock);
  }

  // A member rather than a local, so it outlives the test body and is still there when TearDown
  // clears it.
  MemorySettingsInterface m_base;
};

// What every reader of one family gives for one key.
struct Readings
{
  // All three string readers are converted to std::string, so that their different buffer types
  // can be compared directly.
  std::string str, small, tiny;
  bool b;
  s32 i;
  u32 u;
  float f;
  double d;

  // The memberwise comparison lets one EXPECT_EQ cover all eight readers. The floating-point
  // members are compared exactly.
  bool operator==(const Readings&) const = default;
};

// The defaults must stay the same as in ReadBase, or a key that is absent would make the two
// differ. Signed and unsigned use -7 and 7 so that mixing them up would show.
Readings ReadLayered(const char* key)
{
  return {Host::GetStringSettingValue("S", key, "dflt"),
          std::string(Host::GetSmallStringSettingValue("S", key, "dflt").view()),
          std::string(Host::GetTinyStringSettingValue("S", key, "dflt").view()),
          Host::GetBoolSettingValue("S", key, true),
          Host::GetIntSettingValue("S", key, -7),
          Host::GetUIntSettingValue("S", key, 7),
          Host::GetFloatSettingValue("S", key, 0.5f),
          Host::GetDoubleSettingValue("S", key, 0.25)};
}

Readings ReadBase(const char* key)
{
  return {Host::GetBaseStringSettingValue("S", key, "dflt"),
          std::string(Host::GetBaseSmallStringSettingValue("S", key, "dflt").view()),
          std::string(Host::GetBaseTinyStringSettingValue("S", key, "dflt").view()),
          Host::GetBaseBoolSettingValue("S", key, true),
          Host::GetBaseIntSettingValue("S", key, -7),
          Host::GetBaseUIntSettingValue("S", key, 7),
          Host::GetBaseFloatSettingValue("S", key, 0.5f),
          Host::GetBaseDoubleSettingValue("S", key, 0.25)};
}

TEST_F(HostSettingsTest, WithOnlyABaseStoreBothReadersAgree)
{
  const std::vector<std::string> values = {"42", "0", "true", "1.5", "word", ""};
  // Each key is the index of its value, so key "0" holds "42" and key "4" holds "word".
  for (size_t i = 0; i < values.size(); i++)
    m_base.SetStringValue("S", std::to_string(i).c_str(), values[i].c_str());

  for (size_t i = 0; i <= values.size(); i++)
  {
    const std::string key = std::to_string(i); // the last one is missing
    // This only demands that both paths agree, whatever each text converts to. Actual results are
    // pinned below for an absent key and for "42".
    EXPECT_EQ(ReadLayered(key.c_str()), ReadBase(key.c_str())) << key;
  }

  const Readings missing = ReadBase("missing");
  EXPECT_EQ(missing, (Readings{"dflt", "dflt", "dflt", true, -7, 7, 0.5f, 0.25}));
  const Readings number = ReadBase("0");
  EXPECT_EQ(number.i, 42);
  EXPECT_EQ(number.str, "42");
}

TEST_F(HostSettingsTest, GameStoreWinsOverTheBaseForLayeredReadersOnly)
{
  MemorySettingsInterface game;
  m_base.SetIntValue("S", "Value", 1);
  game.SetIntValue("S", "Value", 2);
  SetGameLayer(&game);

  EXPECT_EQ(Host::GetIntSettingValue("S", "Value", 0), 2);
  EXPECT_EQ(Host::GetBaseIntSettingValue("S", "Value", 0), 1);
  EXPECT_EQ(Host::Internal::GetGameSettingsLayer(), &game);
  EXPECT_EQ(Host::Internal::GetBaseSettingsLayer(), &m_base);

  // Taking the game store away uncovers the base value again, which shows that it was hidden and
  // not overwritten.
  SetGameLayer(nullptr);
  EXPECT_EQ(Host::GetIntSettingValue("S", "Value", 0), 1);
}

TEST_F(HostSettingsTest, LayersRankNetplayGameInputBase)
{
  MemorySettingsInterface netplay, game, input;
  // The stores are registered in an order other than their rank, so the rank cannot come from who
  // was set first.
  SetGameLayer(&game);
  SetInputLayer(&input);
  Host::Internal::SetNetplaySettingsLayer(&netplay);

  struct Case
  {
    const char* key;
    std::vector<MemorySettingsInterface*> holders;
    s32 expected;
  };
  const std::vector<Case> cases = {
      {"All", {&netplay, &game, &input, &m_base}, 0},
      {"NoNetplay", {&game, &input, &m_base}, 1},
      {"InputBase", {&input, &m_base}, 2},
      {"BaseOnly", {&m_base}, 3},
      {"NetplayOnly", {&netplay}, 0},
      {"None", {}, -1},
  };
  // The position in this list is both the rank and the number a store writes.
  const std::vector<MemorySettingsInterface*> rank = {&netplay, &game, &input, &m_base};
  for (const Case& c : cases)
  {
    // Each holder writes its own rank, so the value read back names the store that answered. For
    // "NoNetplay" the game store writes 1, input 2 and base 3, and the read must give 1. "None"
    // has no holder and gives the default, -1.
    for (MemorySettingsInterface* holder : c.holders)
      holder->SetIntValue("S", c.key, static_cast<s32>(std::find(rank.begin(), rank.end(), holder) - rank.begin()));
    EXPECT_EQ(Host::GetIntSettingValue("S", c.key, -1), c.expected) << c.key;
  }
}

TEST_F(HostSettingsTest, UnconvertibleTextGivesTheDefaultUnlessAnotherLayerConverts)
{
  MemorySettingsInterface game;
  m_base.SetStringValue("S", "Number", "not a number");
  // Text that does not convert counts as no value at all: the reader gives the default 9, not 0.
  EXPECT_EQ(Host::GetBaseIntSettingValue("S", "Number", 9), 9);
  EXPECT_EQ(Host::GetIntSettingValue("S", "Number", 9), 9);
  EXPECT_EQ(Host::GetBaseFloatSettingValue("S", "Number", 9.0f), 9.0f);

  game.SetIntValue("S", "Number", 5);
  SetGameLayer(&game);
  EXPECT_EQ(Host::GetIntSettingValue("S", "Number", 9), 5);
  EXPECT_EQ(Host::GetBaseIntSettingValue("S", "Number", 9), 9);
}

TEST_F(HostSettingsTest, StringListsNeverMixAcrossLayers)
{
  MemorySettingsInterface game;
  SetGameLayer(&game);
  m_base.SetStringList("S", "List", {"b1", "b2"});

  // An empty game store does not hide the list; only a list under the same key does.
  EXPECT_EQ(Host::GetStringListSetting("S", "List"), (std::vector<std::string>{"b1", "b2"}));
  game.SetStringList("S", "List", {"g1"});
  // The single game entry replaces both base entries instead of being added to them.
  EXPECT_EQ(Host::GetStringListSetting("S", "List"), (std::vector<std::string>{"g1"}));
  EXPECT_EQ(Host::GetBaseStringListSetting("S", "List"), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_TRUE(Host::GetStringListSetting("S", "Absent").empty());
}

TEST_F(HostSettingsTest, BaseWritersChangeOnlyTheBaseStore)
{
  // Registered on purpose, so that a writer going to the highest layer would leave something in
  // it. The IsEmpty check below relies on that.
  MemorySettingsInterface game;
  SetGameLayer(&game);

  Host::SetBaseBoolSettingValue("S", "Bool", true);
  Host::SetBaseIntSettingValue("S", "Int", -3);
  Host::SetBaseFloatSettingValue("S", "Float", 2.5f);
  Host::SetBaseStringSettingValue("S", "String", "text");
  Host::SetBaseStringListSettingValue("S", "List", {"a", "b"});

  // The start values differ from the ones written, so a getter that returned true without storing
  // anything would be caught.
  bool b = false;
  s32 i = 0;
  float f = 0.0f;
  std::string s;
  EXPECT_TRUE(m_base.GetBoolValue("S", "Bool", &b) && b);
  EXPECT_TRUE(m_base.GetIntValue("S", "Int", &i) && i == -3);
  EXPECT_TRUE(m_base.GetFloatValue("S", "Float", &f) && f == 2.5f);
  EXPECT_TRUE(m_base.GetStringValue("S", "String", &s) && s == "text");
  EXPECT_EQ(m_base.GetStringList("S", "List"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(game.IsEmpty());

  // The result tells whether the list changed: adding a present value or removing an absent one
  // gives false. The list goes from a, b to a, b, c and then to b, c, keeping its order.
  EXPECT_TRUE(Host::AddValueToBaseStringListSetting("S", "List", "c"));
  EXPECT_FALSE(Host::AddValueToBaseStringListSetting("S", "List", "c"));
  EXPECT_TRUE(Host::RemoveValueFromBaseStringListSetting("S", "List", "a"));
  EXPECT_FALSE(Host::RemoveValueFromBaseStringListSetting("S", "List", "a"));
  EXPECT_EQ(m_base.GetStringList("S", "List"), (std::vector<std::string>{"b", "c"}));

  EXPECT_TRUE(Host::ContainsBaseSettingValue("S", "Int"));
  Host::DeleteBaseSettingValue("S", "Int");
  EXPECT_FALSE(Host::ContainsBaseSettingValue("S", "Int"));
}

TEST_F(HostSettingsTest, LockedReadsGoThroughTheLayeredView)
{
  MemorySettingsInterface game;
  game.SetIntValue("S", "Value", 4);
  SetGameLayer(&game);

  auto lock = Host::GetSettingsLock();
  ASSERT_TRUE(lock.owns_lock());
  s32 value = 0;
  // Only the game store holds the key, so finding 4 shows that the interface looks through the
  // layers and not just at the base. The lock is held for as long as the interface is in use.
  EXPECT_TRUE(Host::GetSettingsInterface()->GetIntValue("S", "Value", &value));
  EXPECT_EQ(value, 4);
  lock.unlock();

  // Released: the accessors take it again.
  EXPECT_EQ(Host::GetIntSettingValue("S", "Value", 0), 4);
}

TEST_F(HostSettingsTest, ASecondBaseStoreIsFatal)
{
  MemorySettingsInterface other;
  // SetUp has already registered m_base, so this call meets an occupied slot. The death test runs
  // it in a child process, which leaves the layers of this process as they were. The expected text
  // is a regular expression.
  EXPECT_DEATH(Host::Internal::SetBaseSettingsLayer(&other), "Assertion failed: .*Base layer has not been set");
}

TEST_F(HostSettingsTest, ABaseStoreCanBeReplacedAfterClearing)
{
  MemorySettingsInterface next;
  next.SetIntValue("S", "Value", 8);
  Host::Internal::ClearBaseSettingsLayer();
  EXPECT_EQ(Host::Internal::GetBaseSettingsLayer(), nullptr);
  // Reading with no store at all must give the default rather than fail.
  EXPECT_EQ(Host::GetIntSettingValue("S", "Value", 1), 1);

  Host::Internal::SetBaseSettingsLayer(&next);
  EXPECT_EQ(Host::GetBaseIntSettingValue("S", "Value", 1), 8);
  // The slot must be emptied before it can be filled again. m_base goes back in because next is a
  // local and ends before TearDown runs.
  Host::Internal::ClearBaseSettingsLayer();
  Host::Internal::SetBaseSettingsLayer(&m_base);
}

TEST(HostUserAgentTest, NamesTheVersionAndThisPlatform)
{
  const char* const real_tag = g_scm_tag_str;
  struct Case
  {
    const char* tag;
    const char* expected;
  };
  // The tag is cut at its first hyphen: "v1.2.3-45-gabcdef" leaves "v1.2.3", a tag without a
  // hyphen stays whole, and "-dirty" leaves nothing between the slash and the space.
  const std::vector<Case> cases = {
      {"v1.2.3-45-gabcdef", "Quellbrook/v1.2.3 (Linux x64)"},
      {"0.1.0", "Quellbrook/0.1.0 (Linux x64)"},
      {"-dirty", "Quellbrook/ (Linux x64)"},
  };
  for (const Case& c : cases)
  {
    g_scm_tag_str = c.tag;
    EXPECT_EQ(Host::GetHTTPUserAgent(), c.expected) << c.tag;
  }
  g_scm_tag_str = real_tag;

  const std::string tag(real_tag);
  // Without a hyphen find gives npos, and substr then returns the whole tag, so the expectation
  // holds for both kinds of build.
  EXPECT_EQ(Host::GetHTTPUserAgent(), "Quellbrook/" + tag.substr(0, tag.find('-')) + " (Linux x64)");
}

// Until the built-in table exists, resources come from the program's resources folder, by plain relative names only.
TEST(HostResources, ReadsPlainNamesBelowTheResourcesFolder)
{
  TempDir dir;
  ASSERT_TRUE(FileSystem::WriteStringToFile(dir.Join("gamedb.yaml").c_str(), "data"));
  // This file really exists one level up, so "../outside.txt" fails because of its name and not
  // because there is nothing to read.
  ASSERT_TRUE(FileSystem::WriteStringToFile(dir.Join("outside.txt").c_str(), "secret"));
  ASSERT_TRUE(FileSystem::EnsureDirectoryExists(dir.Join("res").c_str(), false));
  ASSERT_TRUE(FileSystem::WriteStringToFile(dir.Join("res/gamedb.yaml").c_str(), "data"));
  const std::string saved = EmuFolders::Resources;
  EmuFolders::Resources = dir.Join("res");

  EXPECT_EQ(Host::ReadResourceFileToString("gamedb.yaml", false), "data");
  for (const char* name : {"../outside.txt", "/etc/hostname", "", "./gamedb.yaml", "missing.yaml"})
  {
    // A new recorder for each name, so that a message logged for an earlier one cannot satisfy the
    // check.
    ScopedLogRecorder recorder;
    EXPECT_FALSE(Host::ReadResourceFileToString(name, true).has_value()) << name;
    EXPECT_TRUE(recorder.Contains(fmt::format("Resource file '{}' is not built into the core", name))) << name;
  }

  // With no folder set the read must fail, instead of looking for the bare name somewhere else.
  EmuFolders::Resources.clear();
  EXPECT_FALSE(Host::ReadResourceFileToString("gamedb.yaml", false).has_value());
  EmuFolders::Resources = saved;
}

} // namespace
