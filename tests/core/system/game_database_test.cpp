/*
 * Tests the game database from YAML text to entries, then the cache file, the changes an entry
 * makes to Settings, the text report and the map of track digests. The fixtures share a base that
 * keeps captured log messages, and most of them write a small catalogue to a temporary folder,
 * unload, load and then look entries up. The loaded data and the resource folder are process-wide,
 * so a load has to be preceded by an unload, and the old folder is put back afterwards. The
 * settings tests build entries by hand and need no catalogue.
 */
#include "core/system/game_database.h"

#include "common/file_system.h"
#include "common/log.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_image_hasher.h"

#include "core/seams/game_database_seams.h"
#include "core/seams/link_seams.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"

#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using GameDatabase::CompatibilityRating;
using GameDatabase::Entry;
using GameDatabase::Trait;

namespace
{

// Binary mode keeps bytes and line ends as they are, which the cache tests need when they compare
// whole files. A file that cannot be opened gives an empty string.
std::string ReadTextFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Keeps what a step logged, at every level down to Dev.
class LoggingTest : public testing::Test
{
protected:
  // Texts logged at the level on the game database channel, in order.
  std::vector<std::string> Logged(LOGLEVEL level) const
  {
    std::vector<std::string> texts;
    for (const ScopedLogRecorder::Message& msg : m_log)
    {
      if (msg.channel == "GameDatabase" && msg.level == level)
        texts.push_back(msg.text);
    }
    return texts;
  }

  // The text must match in full, and the first match is returned. The pointer leads into m_log, so
  // it goes stale when the next load or Apply replaces that list.
  const ScopedLogRecorder::Message* FindLogged(std::string_view text) const
  {
    for (const ScopedLogRecorder::Message& msg : m_log)
    {
      if (msg.text == text)
        return &msg;
    }
    return nullptr;
  }

  // Kept for the whole life of the fixture so that Dev messages, such as those about the cache,
  // get through to the recorder.
  ScopedLogLevel m_level{LOGLEVEL_DEV};
  std::vector<ScopedLogRecorder::Message> m_log;
};

// Every test starts from an unloaded database and points the built-in resources at its own folder.
class GameDatabaseTest : public LoggingTest
{
protected:
  // The folder is saved before it is redirected. Unloading then drops entries an earlier test may
  // have left, which would otherwise answer this test's lookups.
  void SetUp() override
  {
    m_saved_resources = EmuFolders::Resources;
    EmuFolders::Resources = m_dir.path();
    GameDatabase::Unload();
  }

  void TearDown() override
  {
    // The entries came from a temporary folder, so they are dropped here and a later lookup reads
    // the restored resource folder.
    GameDatabase::Unload();
    EmuFolders::Resources = m_saved_resources;
  }

  // Loads the database from the text and keeps what was logged meanwhile.
  void Load(std::string_view yaml)
  {
    // A failed ASSERT only leaves this helper; the calling test carries on.
    ASSERT_TRUE(FileSystem::WriteStringToFile(m_dir.Join("gamedb.yaml").c_str(), yaml));
    LoadFrom(m_dir.path());
  }

  void LoadFrom(const std::string& folder)
  {
    // The order matters: the folder must be set before the load, the unload forces a fresh read,
    // and the recorder starts after the unload so that m_log holds only messages from loading.
    EmuFolders::Resources = folder;
    GameDatabase::Unload();
    ScopedLogRecorder recorder;
    GameDatabase::EnsureLoaded();
    m_log = recorder.GetMessages();
  }

  // A fixed catalogue of four entries, TEST-00001 to TEST-00004, which several tests share.
  void LoadFixture() { LoadFrom(QB_TEST_DATA_DIR "/core/gamedb"); }

  // The single entry of a database made of one member with these lines below its serial.
  const Entry* LoadSingle(std::string_view body)
  {
    // The body must bring its own two-space indentation and closing newline, because it is pasted
    // directly below the name. Callers fetch the entry anew after each load and do not keep the
    // old pointer.
    Load("TEST-00100:\n  name: Single\n" + std::string(body));
    return GameDatabase::GetEntryForSerial("TEST-00100");
  }

  TempDir m_dir;
  std::string m_saved_resources;
};

} // namespace

//////////////////////////////////////////////////////////////////////////
// Loading
//////////////////////////////////////////////////////////////////////////

TEST_F(GameDatabaseTest, MissingResourceGivesAnEmptyDatabase)
{
  // This folder is never created, so reading the catalogue fails.
  LoadFrom(m_dir.Join("nowhere"));

  const ScopedLogRecorder::Message* msg = FindLogged("Failed to read game database");
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
  EXPECT_EQ(msg->function, "LoadGameDBYaml");
  EXPECT_NE(FindLogged("Resource file 'gamedb.yaml' is not built into the core"), nullptr);
  // A failed read still ends as a finished load with zero entries, and the lookups below return
  // null instead of failing.
  EXPECT_THAT(Logged(LOGLEVEL_INFO),
              testing::ElementsAre(testing::MatchesRegex("Database load of 0 entries took [0-9]+ms\\.")));

  EXPECT_EQ(GameDatabase::GetEntryForSerial("TEST-00001"), nullptr);
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("TEST-00001", 0x1234ABCD), nullptr);
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("", 0), nullptr);
}

// A load that failed counts as done. The valid file written after it is not seen until Unload, and
// the lookup that follows then loads by itself, without a call to EnsureLoaded.
TEST_F(GameDatabaseTest, FailedLoadIsNotRetriedUntilUnload)
{
  LoadFrom(m_dir.Join("nowhere"));
  ASSERT_TRUE(FileSystem::WriteStringToFile(m_dir.Join("gamedb.yaml").c_str(), "TEST-00001:\n  name: Late\n"));
  EmuFolders::Resources = m_dir.path();

  EXPECT_EQ(GameDatabase::GetEntryForSerial("TEST-00001"), nullptr);
  GameDatabase::Unload();
  const Entry* entry = GameDatabase::GetEntryForSerial("TEST-00001");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->title, "Late");
}

TEST_F(GameDatabaseTest, LoadLogsTheEntryCountAndTime)
{
  LoadFixture();
  // Only the number of milliseconds varies between runs, so the pattern fixes the rest of the line
  // and ElementsAre rules out a second Info message.
  EXPECT_THAT(Logged(LOGLEVEL_INFO),
              testing::ElementsAre(testing::MatchesRegex("Database load of 4 entries took [0-9]+ms\\.")));
  EXPECT_TRUE(Logged(LOGLEVEL_WARNING).empty());
  EXPECT_TRUE(Logged(LOGLEVEL_ERROR).empty());
}

TEST_F(GameDatabaseTest, ReadsEveryFieldOfAnEntry)
{
  LoadFixture();
  const Entry* entry = GameDatabase::GetEntryForSerial("TEST-00001");
  ASSERT_NE(entry, nullptr);

  EXPECT_EQ(entry->serial, "TEST-00001");
  EXPECT_EQ(entry->title, "Full Entry");
  EXPECT_EQ(entry->genre, "Puzzle");
  EXPECT_EQ(entry->developer, "Test Developer");
  EXPECT_EQ(entry->publisher, "Test Publisher");
  EXPECT_EQ(entry->release_date, 898128000u); // 1998-06-18 00:00 UTC
  EXPECT_EQ(entry->min_players, 1);
  EXPECT_EQ(entry->max_players, 2);
  EXPECT_EQ(entry->min_blocks, 1);
  EXPECT_EQ(entry->max_blocks, 3);
  // The mask has one bit per controller type, at the position given by the enum value.
  EXPECT_EQ(entry->supported_controllers, (1u << static_cast<u32>(ControllerType::DigitalController)) |
                                              (1u << static_cast<u32>(ControllerType::GunCon)));
  EXPECT_EQ(entry->compatibility, CompatibilityRating::GraphicalAudioIssues);
  EXPECT_EQ(entry->compatibility_version_tested, "0.1");
  EXPECT_EQ(entry->compatibility_comments, "Flickers on the title screen.");
  EXPECT_TRUE(entry->HasTrait(Trait::ForceInterpreter));
  EXPECT_TRUE(entry->HasTrait(Trait::DisableUpscaling));
  EXPECT_TRUE(entry->HasTrait(Trait::IsLibCryptProtected));
  // The count rules out traits that the catalogue does not list.
  EXPECT_EQ(entry->traits.count(), 3u);

  EXPECT_EQ(entry->display_active_start_offset, -12);
  EXPECT_EQ(entry->display_active_end_offset, 8);
  // The two line offsets sit at the ends of the accepted range; 128 is refused in
  // PerGameValuesAreRangeChecked.
  EXPECT_EQ(entry->display_line_start_offset, -128);
  EXPECT_EQ(entry->display_line_end_offset, 127);
  EXPECT_EQ(entry->display_crop_mode, DisplayCropMode::Borders);
  EXPECT_EQ(entry->display_deinterlacing_mode, DisplayDeinterlacingMode::Blend);
  EXPECT_EQ(entry->dma_max_slice_ticks, 200u);
  EXPECT_EQ(entry->dma_halt_ticks, 150u);
  EXPECT_EQ(entry->gpu_max_runahead, 64u);
  EXPECT_EQ(entry->gpu_pgxp_tolerance, 0.5f);
  EXPECT_EQ(entry->gpu_pgxp_depth_threshold, 4096.0f);
  EXPECT_EQ(entry->gpu_line_detect_mode, GPULineDetectMode::Quads);

  EXPECT_EQ(entry->disc_set_name, "Full Entry Set");
  EXPECT_THAT(entry->disc_set_serials, testing::ElementsAre("TEST-00001", "TEST-00002"));
}

TEST_F(GameDatabaseTest, EntryWithoutOptionalKeysHasDefaults)
{
  LoadFixture();
  const Entry* entry = GameDatabase::GetEntryForSerial("TEST-00004");
  ASSERT_NE(entry, nullptr);

  // The loaded entry is compared through its report with a hand-built one. Controllers have to be
  // set by hand, because an absent list is read as all supported while a new Entry does not start
  // that way.
  Entry expected;
  expected.serial = "TEST-00004";
  expected.title = "Plain Entry";
  expected.supported_controllers = GameDatabase::ALL_CONTROLLERS_SUPPORTED;
  EXPECT_EQ(entry->GenerateCompatibilityReport(), expected.GenerateCompatibilityReport());
  EXPECT_EQ(entry->release_date, 0u);
  EXPECT_EQ(entry->compatibility, CompatibilityRating::Unknown);
  EXPECT_TRUE(entry->traits.none());
  EXPECT_FALSE(entry->display_crop_mode.has_value());
  EXPECT_FALSE(entry->gpu_pgxp_tolerance.has_value());
  EXPECT_TRUE(entry->disc_set_serials.empty());
}

TEST_F(GameDatabaseTest, ShippedDatabaseLoadsCleanly)
{
  // Reads the catalogue from the source tree, so a typing error there, such as an unknown trait,
  // fails this test through its warning.
  LoadFrom(QB_SOURCE_DIR "/resources");
  EXPECT_TRUE(Logged(LOGLEVEL_WARNING).empty());
  EXPECT_TRUE(Logged(LOGLEVEL_ERROR).empty());

  const Entry* entry = GameDatabase::GetEntryForSerial("QBTS-00011");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->title.empty());
  EXPECT_THAT(entry->disc_set_serials, testing::ElementsAre("QBTS-00011", "QBTS-00012"));
}

TEST_F(GameDatabaseTest, MemberWithoutSerialIsSkipped)
{
  // A quoted empty key is valid YAML but no usable serial. Only that member is lost; the next one
  // is still read.
  Load("\"\":\n  name: No Serial\nTEST-00002:\n  name: Next\n");

  const ScopedLogRecorder::Message* msg = FindLogged("Missing serial for entry.");
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
  EXPECT_EQ(msg->function, "ParseYamlEntry");
  EXPECT_EQ(GameDatabase::GetEntryForSerial(""), nullptr);
  ASSERT_NE(GameDatabase::GetEntryForSerial("TEST-00002"), nullptr);
  // The second entry lists no codes, so its serial acts as its code and this lookup finds it too.
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("TEST-00002", 0)->title, "Next");
}

TEST_F(GameDatabaseTest, ControllerLists)
{
  struct Case
  {
    const char* body;
    u16 mask;
    std::vector<std::string> warnings;
  };
  const u16 digital = 1u << static_cast<u32>(ControllerType::DigitalController);
  const u16 justifier = 1u << static_cast<u32>(ControllerType::Justifier);
  // Unknown names are dropped one by one with a warning, and matching is case-sensitive. If no
  // valid name remains, as with only "digitalcontroller", the result is the same as for no list:
  // all supported. "None" is a valid name and sets bit 0.
  const Case cases[] = {
      {"", GameDatabase::ALL_CONTROLLERS_SUPPORTED, {}},
      {"  controllers: []\n", GameDatabase::ALL_CONTROLLERS_SUPPORTED, {}},
      {"  controllers:\n    - DigitalController\n    - Keyboard\n",
       digital,
       {"Invalid controller type Keyboard in TEST-00100"}},
      {"  controllers:\n    - digitalcontroller\n",
       GameDatabase::ALL_CONTROLLERS_SUPPORTED,
       {"Invalid controller type digitalcontroller in TEST-00100"}},
      {"  controllers:\n    - Justifier\n    - None\n    - DigitalController\n",
       static_cast<u16>(justifier | 1u | digital),
       {}},
  };

  for (const Case& c : cases)
  {
    // Adds the case to the failure message, since the assertions below are the same for each one.
    SCOPED_TRACE(c.body);
    const Entry* entry = LoadSingle(c.body);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->supported_controllers, c.mask);
    EXPECT_EQ(Logged(LOGLEVEL_WARNING), c.warnings);
  }
}

TEST_F(GameDatabaseTest, EmptyControllerItemDropsTheWholeMember)
{
  // An empty controller item is treated more harshly than an unknown name: the whole member goes,
  // together with its codes, so neither its serial nor HASH-99 finds anything. The member after it
  // is read as usual.
  Load("TEST-00001:\n  name: Broken\n  codes: [TEST-00001, HASH-99]\n  controllers:\n    - DigitalController\n    - "
       "\"\"\n"
       "TEST-00002:\n  name: Fine\n");

  EXPECT_THAT(Logged(LOGLEVEL_WARNING), testing::ElementsAre("controller is not a string in TEST-00001"));
  EXPECT_EQ(GameDatabase::GetEntryForSerial("TEST-00001"), nullptr);
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("TEST-00001", 0x99), nullptr);
  ASSERT_NE(GameDatabase::GetEntryForGameDetails("TEST-00002", 0), nullptr);
  // The dropped member is not counted.
  EXPECT_THAT(Logged(LOGLEVEL_INFO),
              testing::ElementsAre(testing::MatchesRegex("Database load of 1 entries took [0-9]+ms\\.")));
}

TEST_F(GameDatabaseTest, LibCryptValues)
{
  struct Case
  {
    const char* body;
    bool protected_;
    std::vector<std::string> warnings;
  };
  // The key and the trait name set the same trait. A value that is not a boolean leaves it off and
  // warns.
  const Case cases[] = {
      {"  libcrypt: true\n", true, {}},
      {"  libcrypt: false\n", false, {}},
      {"  libcrypt: maybe\n", false, {"Invalid libcrypt value in TEST-00100"}},
      {"  traits: [IsLibCryptProtected]\n", true, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.body);
    const Entry* entry = LoadSingle(c.body);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->HasTrait(Trait::IsLibCryptProtected), c.protected_);
    EXPECT_EQ(Logged(LOGLEVEL_WARNING), c.warnings);
  }
}

TEST_F(GameDatabaseTest, TraitsRatingsAndDiscSetsWarnAboutBadItems)
{
  // Bad items cost only themselves here: an unknown rating leaves Unknown, bad traits are skipped,
  // and the disc set keeps the first of two equal serials. The entry itself stays.
  const Entry* entry =
      LoadSingle("  compatibility:\n    rating: noissues\n"
                 "  traits:\n    - DisablePGXP\n    - \"\"\n    - MakeItFaster\n"
                 "  discSet:\n    name: Set\n    serials: [TEST-00100, \"\", TEST-00101, TEST-00100]\n");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->compatibility, CompatibilityRating::Unknown);
  EXPECT_TRUE(entry->HasTrait(Trait::DisablePGXP));
  EXPECT_EQ(entry->traits.count(), 1u);
  EXPECT_THAT(entry->disc_set_serials, testing::ElementsAre("TEST-00100", "TEST-00101"));
  EXPECT_THAT(Logged(LOGLEVEL_WARNING),
              testing::ElementsAre("Unknown compatibility rating noissues in TEST-00100", "Empty trait in TEST-00100",
                                   "Unknown trait MakeItFaster in TEST-00100", "Empty disc set serial in TEST-00100",
                                   "Duplicate serial TEST-00100 in disc set serials for TEST-00100"));
}

TEST_F(GameDatabaseTest, EveryTraitAndRatingNameIsRead)
{
  std::string body = "  traits:\n";
  // Going up to Count brings a newly added trait into the test by itself: its name must be one the
  // parser knows.
  for (u32 i = 0; i < static_cast<u32>(Trait::Count); i++)
    body += fmt::format("    - {}\n", GameDatabase::GetTraitName(static_cast<Trait>(i)));
  const Entry* entry = LoadSingle(body);
  ASSERT_NE(entry, nullptr);
  // True only if the bitset has no bit without a named trait.
  EXPECT_TRUE(entry->traits.all());

  // An entry has one rating, so each name needs a load of its own, unlike the traits above.
  for (u32 i = 0; i < static_cast<u32>(CompatibilityRating::Count); i++)
  {
    const CompatibilityRating rating = static_cast<CompatibilityRating>(i);
    entry =
        LoadSingle(fmt::format("  compatibility:\n    rating: {}\n", GameDatabase::GetCompatibilityRatingName(rating)));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->compatibility, rating);
  }
}

TEST_F(GameDatabaseTest, CodeLookups)
{
  LoadFixture();

  // Listed codes find an entry, its own serial only when it is one of them.
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("TEST-00001", 0)->serial, "TEST-00001");
  // Without a serial the hash decides, matched against the entry's HASH code.
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("", 0x1234ABCD)->serial, "TEST-00001");
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("TEST-00300", 0)->serial, "TEST-00003");
  // A serial that is not known does not end the search; the hash is tried next.
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("NOPE-00000", 0xABCDEF)->serial, "TEST-00003");
  // This entry lists codes without its own serial, so a lookup by code misses it, while the lookup
  // by serial below still finds it.
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("TEST-00003", 0), nullptr);
  EXPECT_EQ(GameDatabase::GetEntryForSerial("TEST-00003")->title, "Listed Under Other Codes");

  // Without codes the serial is the code; serials are matched exactly.
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("TEST-00004", 0)->title, "Plain Entry");
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("test-00004", 0), nullptr);
  EXPECT_EQ(GameDatabase::GetEntryForSerial("test-00004"), nullptr);
  // HASH codes live only in the code lookup and cannot be used as serials.
  EXPECT_EQ(GameDatabase::GetEntryForSerial("HASH-1234ABCD"), nullptr);
}

// Zero is an ordinary hash and not a mark for "no hash": the lookup returns whatever entry lists
// HASH-0, and null if there is none.
TEST_F(GameDatabaseTest, HashLookupCoversHashZero)
{
  Load("TEST-00001:\n  name: Zero\n  codes: [HASH-0]\n");
  ASSERT_NE(GameDatabase::GetEntryForGameDetails("", 0), nullptr);
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("", 0)->title, "Zero");
}

TEST_F(GameDatabaseTest, DuplicateCodesKeepTheFirstMapping)
{
  // The repeated key makes a second member whose implied code is taken already. In the third
  // member TEST-00001 is taken too, HASH-A is accepted once, the empty item is refused and the
  // second HASH-A is a duplicate. That makes four warnings in reading order.
  Load("TEST-00001:\n  name: First\n"
       "TEST-00001:\n  name: Second\n"
       "TEST-00002:\n  name: Third\n  codes: [TEST-00001, HASH-A, \"\", HASH-A]\n");

  EXPECT_THAT(Logged(LOGLEVEL_WARNING),
              testing::ElementsAre("Duplicate code 'TEST-00001'", "Duplicate code 'TEST-00001' in TEST-00002",
                                   "code is not a string in TEST-00002", "Duplicate code 'HASH-A' in TEST-00002"));
  // The short form of the message, without "in", belongs to the code implied by a serial; codes
  // from a list also name their entry.
  EXPECT_EQ(FindLogged("Duplicate code 'TEST-00001'")->function, "ParseYamlCodes");
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("TEST-00001", 0)->title, "First");
  // The lookup by serial agrees with the lookup by code and also returns the first of the two
  // members.
  EXPECT_EQ(GameDatabase::GetEntryForSerial("TEST-00001")->title, "First");
  EXPECT_EQ(GameDatabase::GetEntryForGameDetails("", 0xA)->title, "Third");
}

TEST_F(GameDatabaseTest, ReleaseDates)
{
  struct Case
  {
    const char* text;
    u64 expected;
  };
  // Dates become seconds since 1970 at midnight UTC: 1998-06-18 is day 10395, and 10395 * 86400 =
  // 898128000. Impossible days, free text and dates before 1970 give 0, the same value as an
  // absent date, and no error is logged.
  const Case cases[] = {
      {"1998-06-18", 898128000u}, {"2000-02-29", 951782400u}, {"1970-01-02", 86400u}, {"1999-02-29", 0u},
      {"1998-13-01", 0u},         {"June 1998", 0u},          {"1969-12-31", 0u},     {"\"\"", 0u},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const Entry* entry = LoadSingle(fmt::format("  metadata:\n    releaseDate: {}\n", c.text));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->release_date, c.expected);
    EXPECT_TRUE(Logged(LOGLEVEL_ERROR).empty());
  }
}

TEST_F(GameDatabaseTest, PlayerAndBlockCounts)
{
  struct Case
  {
    const char* text;
    u8 expected;
    const char* error;
  };
  // Digits are read up to the first other character, so "2x" gives 2. The target holds eight bits:
  // 300 is refused and gives 0, where a plain cast would have wrapped it to 44.
  const Case cases[] = {
      {"2", 2, nullptr},
      {"2x", 2, nullptr},
      {"255", 255, nullptr},
      {"300", 0, "Unexpected non-uint value in minPlayers"},
      {"x", 0, "Unexpected non-uint value in minPlayers"},
      {"-1", 0, "Unexpected non-uint value in minPlayers"},
      {"\"\"", 0, "Unexpected empty value in minPlayers"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const Entry* entry = LoadSingle(fmt::format("  metadata:\n    minPlayers: {}\n    maxBlocks: 15\n", c.text));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->min_players, c.expected);
    // The key after the bad one must still be read, so an error in one value does not end the
    // metadata block.
    EXPECT_EQ(entry->max_blocks, 15);
    if (c.error)
    {
      EXPECT_THAT(Logged(LOGLEVEL_ERROR), testing::ElementsAre(c.error));
      EXPECT_EQ(FindLogged(c.error)->function, "GetUIntFromObject");
    }
    else
    {
      EXPECT_TRUE(Logged(LOGLEVEL_ERROR).empty());
    }
  }
}

TEST_F(GameDatabaseTest, PerGameValuesAreRangeChecked)
{
  struct Case
  {
    const char* line;
    // A predicate instead of an expected value, since the fields have different types and a
    // refused value must leave its optional empty.
    std::function<bool(const Entry&)> check;
    const char* error;
    // The function the error must be logged from: number parsing and enum parsing report from
    // different ones.
    const char* function;
  };
  // Limits follow the type of the field: 128 is one too many for the line offset, 40000 does not
  // fit the active offset, and 4294967295 is the largest tick count. Negative ticks and nan are
  // refused. Enum names are looser than controller names: "overscan" in lower case is accepted.
  const Case cases[] = {
      {"displayLineStartOffset: -128", [](const Entry& e) { return e.display_line_start_offset == -128; }, nullptr,
       nullptr},
      {"displayLineStartOffset: 128", [](const Entry& e) { return !e.display_line_start_offset.has_value(); },
       "Unexpected non-int value in displayLineStartOffset", "GetOptionalTFromObject"},
      {"displayActiveEndOffset: -32768", [](const Entry& e) { return e.display_active_end_offset == -32768; }, nullptr,
       nullptr},
      {"displayActiveEndOffset: 40000", [](const Entry& e) { return !e.display_active_end_offset.has_value(); },
       "Unexpected non-int value in displayActiveEndOffset", "GetOptionalTFromObject"},
      {"dmaHaltTicks: 4294967295", [](const Entry& e) { return e.dma_halt_ticks == 4294967295u; }, nullptr, nullptr},
      {"dmaHaltTicks: -1", [](const Entry& e) { return !e.dma_halt_ticks.has_value(); },
       "Unexpected non-int value in dmaHaltTicks", "GetOptionalTFromObject"},
      {"gpuMaxRunAhead: \"\"", [](const Entry& e) { return !e.gpu_max_runahead.has_value(); },
       "Unexpected empty value in gpuMaxRunAhead", "GetOptionalTFromObject"},
      {"gpuPGXPTolerance: 1.5e-1", [](const Entry& e) { return e.gpu_pgxp_tolerance == 0.15f; }, nullptr, nullptr},
      {"gpuPGXPTolerance: wide", [](const Entry& e) { return !e.gpu_pgxp_tolerance.has_value(); },
       "Unexpected non-float value in gpuPGXPTolerance", "GetOptionalTFromObject"},
      {"gpuPGXPDepthThreshold: nan", [](const Entry& e) { return !e.gpu_pgxp_depth_threshold.has_value(); },
       "Unexpected non-float value in gpuPGXPDepthThreshold", "GetOptionalTFromObject"},
      {"displayCropMode: overscan", [](const Entry& e) { return e.display_crop_mode == DisplayCropMode::Overscan; },
       nullptr, nullptr},
      {"displayCropMode: Sideways", [](const Entry& e) { return !e.display_crop_mode.has_value(); },
       "Unknown value for displayCropMode: Sideways", "ParseOptionalTFromObject"},
      {"gpuLineDetectMode: \"\"", [](const Entry& e) { return !e.gpu_line_detect_mode.has_value(); },
       "Unexpected empty value in gpuLineDetectMode", "ParseOptionalTFromObject"},
      {"displayDeinterlacingMode: Weave",
       [](const Entry& e) { return e.display_deinterlacing_mode == DisplayDeinterlacingMode::Weave; }, nullptr,
       nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.line);
    const Entry* entry = LoadSingle(fmt::format("  settings:\n    {}\n", c.line));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(c.check(*entry));
    if (c.error)
    {
      EXPECT_THAT(Logged(LOGLEVEL_ERROR), testing::ElementsAre(c.error));
      EXPECT_EQ(FindLogged(c.error)->function, c.function);
    }
    else
    {
      EXPECT_TRUE(Logged(LOGLEVEL_ERROR).empty());
    }
  }
}

TEST_F(GameDatabaseTest, SyntaxErrorKeepsTheEntriesReadBeforeIt)
{
  // The bracket opened in the second member is never closed, so parsing stops there. The member
  // completed before it is kept, the broken one is not added, and the third is never reached.
  Load("TEST-00001:\n  name: Before\n"
       "TEST-00002:\n  name: [broken\n"
       "TEST-00003:\n  name: After\n");

  const std::vector<std::string> errors = Logged(LOGLEVEL_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], testing::MatchesRegex("Parse error at [0-9]+:[0-9]+ \\(bufpos=[0-9]+\\): .+"));
  // The message is logged inside a lambda, whose function name in C++ is operator().
  EXPECT_EQ(FindLogged(errors[0])->function, "operator()");

  ASSERT_NE(GameDatabase::GetEntryForSerial("TEST-00001"), nullptr);
  EXPECT_EQ(GameDatabase::GetEntryForSerial("TEST-00002"), nullptr);
  EXPECT_EQ(GameDatabase::GetEntryForSerial("TEST-00003"), nullptr);
  EXPECT_THAT(Logged(LOGLEVEL_INFO),
              testing::ElementsAre(testing::MatchesRegex("Database load of 1 entries took [0-9]+ms\\.")));
}

TEST_F(GameDatabaseTest, RootThatIsNoMapGivesAnEmptyDatabase)
{
  // The root is a list and not a map. Its items look like serials but must not become entries.
  Load("- TEST-00001\n- TEST-00002\n");
  EXPECT_EQ(GameDatabase::GetEntryForSerial("TEST-00001"), nullptr);
  EXPECT_THAT(Logged(LOGLEVEL_INFO),
              testing::ElementsAre(testing::MatchesRegex("Database load of 0 entries took [0-9]+ms\\.")));
}

TEST_F(GameDatabaseTest, NamesAndDisplayNames)
{
  EXPECT_STREQ(GameDatabase::GetTraitName(Trait::DisablePGXPOn2DPolygons), "DisablePGXPOn2DPolygons");
  EXPECT_STREQ(GameDatabase::GetTraitDisplayName(Trait::DisablePGXPOn2DPolygons), "Disable PGXP on 2D Polygons");
  EXPECT_STREQ(GameDatabase::GetTraitDisplayName(Trait::ForceCDROMSubQSkew), "Force CD-ROM SubQ Skew");
  EXPECT_STREQ(GameDatabase::GetCompatibilityRatingName(CompatibilityRating::DoesntBoot), "DoesntBoot");
  EXPECT_STREQ(GameDatabase::GetCompatibilityRatingDisplayName(CompatibilityRating::DoesntBoot), "Doesn't Boot");
  EXPECT_STREQ(GameDatabase::GetCompatibilityRatingDisplayName(CompatibilityRating::CrashesInGame), "Crashes In-Game");
  // The value 6 is outside the valid ratings; the cache tests reject it as well. It must give an
  // empty string, not a null pointer.
  EXPECT_STREQ(GameDatabase::GetCompatibilityRatingDisplayName(static_cast<CompatibilityRating>(6)), "");
}

//////////////////////////////////////////////////////////////////////////
// Settings fixes
//////////////////////////////////////////////////////////////////////////

namespace
{

// Calls ApplySettings on entries built in memory and keeps both outputs: on-screen messages in
// m_osd and log messages in m_log.
class ApplySettingsTest : public LoggingTest
{
protected:
  Entry MakeEntry(std::initializer_list<Trait> traits)
  {
    Entry entry;
    entry.serial = "TEST-00001";
    entry.title = "Test Game";
    // The enum value is the bit position, so the order in which a test lists its traits is lost
    // here and cannot affect the result.
    for (Trait trait : traits)
      entry.traits.set(static_cast<size_t>(trait));
    return entry;
  }

  // Runs ApplySettings and keeps the messages and logs it produced.
  void Apply(const Entry& entry, Settings& settings, bool show_messages)
  {
    // Both recorders live only for this call, so nothing from the test's preparation is caught.
    // Their contents are copied out before they end, and each Apply replaces the previous result.
    LinkSeams::OSDRecorder osd;
    ScopedLogRecorder recorder;
    entry.ApplySettings(settings, show_messages);
    m_osd = osd.messages;
    m_log = recorder.GetMessages();
  }

  std::vector<std::string> OSDKeys() const
  {
    std::vector<std::string> keys;
    for (const LinkSeams::OSDRecorder::Message& msg : m_osd)
      keys.push_back(msg.key);
    return keys;
  }

  // The items of the "GameDBCompatibility" message, empty when there was none.
  std::vector<std::string> Items() const
  {
    // Takes the message apart again: after the heading, each item is a bullet followed by its
    // text. A heading with two bulleted lines A and B gives the items A and B.
    std::vector<std::string> items;
    for (const LinkSeams::OSDRecorder::Message& msg : m_osd)
    {
      if (msg.key != "GameDBCompatibility")
        continue;

      static constexpr std::string_view heading = "Compatibility settings for this game have been applied:";
      static constexpr std::string_view bullet = "\n  \u2022    ";
      EXPECT_EQ(msg.text.substr(0, heading.size()), heading);
      std::string_view rest = std::string_view(msg.text).substr(heading.size());
      while (!rest.empty())
      {
        EXPECT_EQ(rest.substr(0, bullet.size()), bullet);
        rest.remove_prefix(bullet.size());
        // The next newline already belongs to the next bullet, so it is left in the rest. When
        // there is none, the last item has been reached and the rest becomes empty.
        const size_t next = rest.find('\n');
        items.emplace_back(rest.substr(0, next));
        rest = (next == std::string_view::npos) ? std::string_view() : rest.substr(next);
      }
    }
    return items;
  }

  std::vector<LinkSeams::OSDRecorder::Message> m_osd;
};

// A settings record in which every trait's condition for its list item holds.
Settings SettingsThatTraitsOverride()
{
  // Each value differs from what the matching trait forces, because an item is shown only for a
  // real change. Some flags are left at their defaults; EveryTraitChangesItsSetting asserts
  // beforehand that no trait's result is already in place.
  Settings s;
  s.cpu_execution_mode = CPUExecutionMode::Recompiler;
  // The LUT fastmem trait replaces only MMap, so another mode here would hide its effect.
  s.cpu_fastmem_mode = CPUFastmemMode::MMap;
  s.gpu_renderer = GPURenderer::Vulkan;
  s.gpu_accurate_blending = false;
  s.gpu_disable_interlacing = true;
  s.gpu_true_color = true;
  s.gpu_resolution_scale = 4;
  s.gpu_texture_filter = GPUTextureFilter::Bilinear;
  s.gpu_sprite_texture_filter = GPUTextureFilter::Nearest;
  s.gpu_scaled_dithering = true;
  s.gpu_widescreen_hack = true;
  s.gpu_force_ntsc_timings = true;
  // PGXP has to be on, or the PGXP traits would add no items.
  s.gpu_pgxp_enable = true;
  s.gpu_pgxp_culling = true;
  s.gpu_pgxp_texture_correction = true;
  s.gpu_pgxp_color_correction = true;
  s.gpu_pgxp_preserve_proj_fp = true;
  s.gpu_pgxp_vertex_cache = false;
  s.gpu_pgxp_cpu = false;
  s.gpu_pgxp_depth_buffer = true;
  s.gpu_pgxp_disable_2d = false;
  // Any value other than 1 would do, as 1 is what the trait sets.
  s.cdrom_read_speedup = 2;
  s.display_crop_mode = DisplayCropMode::Overscan;
  s.display_deinterlacing_mode = DisplayDeinterlacingMode::Adaptive;
  return s;
}

} // namespace

TEST_F(ApplySettingsTest, ItemsFollowTheFixedTraitOrder)
{
  // Every trait that can add an item, apart from the two that would switch off the conditions of later ones
  // (the software renderer and PGXP off).
  Entry entry = MakeEntry(
      {Trait::DisableCDROMReadSpeedup, Trait::DisablePGXPOn2DPolygons, Trait::DisablePGXPDepthBuffer,
       Trait::ForcePGXPCPUMode, Trait::ForcePGXPVertexCache, Trait::DisablePGXPPreserveProjFP,
       Trait::DisablePGXPColorCorrection, Trait::DisablePGXPTextureCorrection, Trait::DisablePGXPCulling,
       Trait::DisableForceNTSCTimings, Trait::DisableWidescreen, Trait::DisableScaledDithering,
       Trait::DisableTextureFiltering, Trait::DisableUpscaling, Trait::DisableTrueColor, Trait::ForceInterlacing,
       Trait::ForceAccurateBlending, Trait::ForceSoftwareRendererForReadbacks, Trait::ForceInterpreter});
  // These two are plain values and not traits, yet they produce items as well, and those come
  // first in the list.
  entry.display_crop_mode = DisplayCropMode::Borders;
  entry.display_deinterlacing_mode = DisplayDeinterlacingMode::Blend;

  Settings settings = SettingsThatTraitsOverride();
  Apply(entry, settings, true);

  // Nineteen traits and two display values could give 21 items; colour correction drops out, which
  // leaves 20. Their order comes from ApplySettings.
  EXPECT_THAT(Items(),
              testing::ElementsAre(
                  "Display cropping set to All Borders.", "Deinterlacing set to Blend (Blur).",
                  "CPU recompiler disabled.", "Software renderer readbacks enabled.", "Accurate blending enabled.",
                  "Interlaced rendering enabled.", "True color disabled.", "Upscaling disabled.",
                  "Texture filtering disabled.", "Scaled dithering.", "Widescreen rendering disabled.",
                  "Force NTSC timings disabled.", "PGXP culling correction disabled.",
                  "PGXP perspective correct textures disabled.", "PGXP preserve projection precision disabled.",
                  "PGXP vertex cache enabled.", "PGXP CPU mode enabled.", "PGXP depth buffer disabled.",
                  "PGXP disabled on 2D polygons.", "CD-ROM read speedup disabled."));
  // The items share one on-screen message; they are not shown one by one.
  ASSERT_EQ(m_osd.size(), 1u);
  EXPECT_EQ(m_osd[0].icon, "\xef\x8b\x9b");
  EXPECT_EQ(m_osd[0].duration, 10.0f);

  // Colour correction's item needs texture correction, which the trait before it switched off.
  EXPECT_FALSE(settings.gpu_pgxp_color_correction);
}

TEST_F(ApplySettingsTest, EveryTraitChangesItsSetting)
{
  struct Case
  {
    Trait trait;
    // Tells whether the setting has the value the trait forces. It must be false before Apply and
    // true after it.
    std::function<bool(const Settings&)> changed;
    const char* item; // the item when its condition holds, null for none
  };
  const Case cases[] = {
      {Trait::ForceInterpreter, [](const Settings& s) { return s.cpu_execution_mode == CPUExecutionMode::Interpreter; },
       "CPU recompiler disabled."},
      {Trait::ForceSoftwareRenderer, [](const Settings& s) { return s.gpu_renderer == GPURenderer::Software; },
       "Hardware rendering disabled."},
      {Trait::ForceSoftwareRendererForReadbacks,
       [](const Settings& s) { return s.gpu_use_software_renderer_for_readbacks; },
       "Software renderer readbacks enabled."},
      {Trait::ForceRoundTextureCoordinates, [](const Settings& s) { return s.gpu_force_round_texcoords; }, nullptr},
      {Trait::ForceAccurateBlending, [](const Settings& s) { return s.gpu_accurate_blending; },
       "Accurate blending enabled."},
      {Trait::ForceInterlacing, [](const Settings& s) { return !s.gpu_disable_interlacing; },
       "Interlaced rendering enabled."},
      {Trait::DisableTrueColor, [](const Settings& s) { return !s.gpu_true_color; }, "True color disabled."},
      {Trait::DisableUpscaling, [](const Settings& s) { return s.gpu_resolution_scale == 1; }, "Upscaling disabled."},
      {Trait::DisableTextureFiltering,
       [](const Settings& s)
       {
         // The sprite filter starts at Nearest, so it is the texture filter that makes this false
         // beforehand.
         return s.gpu_texture_filter == GPUTextureFilter::Nearest &&
                s.gpu_sprite_texture_filter == GPUTextureFilter::Nearest;
       },
       "Texture filtering disabled."},
      {Trait::DisableScaledDithering, [](const Settings& s) { return !s.gpu_scaled_dithering; }, "Scaled dithering."},
      {Trait::DisableForceNTSCTimings, [](const Settings& s) { return !s.gpu_force_ntsc_timings; },
       "Force NTSC timings disabled."},
      {Trait::DisableWidescreen, [](const Settings& s) { return !s.gpu_widescreen_hack; },
       "Widescreen rendering disabled."},
      {Trait::DisablePGXP, [](const Settings& s) { return !s.gpu_pgxp_enable; }, "PGXP geometry correction disabled."},
      {Trait::DisablePGXPCulling, [](const Settings& s) { return !s.gpu_pgxp_culling; },
       "PGXP culling correction disabled."},
      {Trait::DisablePGXPTextureCorrection, [](const Settings& s) { return !s.gpu_pgxp_texture_correction; },
       "PGXP perspective correct textures disabled."},
      {Trait::DisablePGXPColorCorrection, [](const Settings& s) { return !s.gpu_pgxp_color_correction; },
       "PGXP perspective correct colors disabled."},
      {Trait::DisablePGXPDepthBuffer, [](const Settings& s) { return !s.gpu_pgxp_depth_buffer; },
       "PGXP depth buffer disabled."},
      {Trait::DisablePGXPPreserveProjFP, [](const Settings& s) { return !s.gpu_pgxp_preserve_proj_fp; },
       "PGXP preserve projection precision disabled."},
      {Trait::DisablePGXPOn2DPolygons, [](const Settings& s) { return s.gpu_pgxp_disable_2d; },
       "PGXP disabled on 2D polygons."},
      {Trait::ForcePGXPVertexCache, [](const Settings& s) { return s.gpu_pgxp_vertex_cache; },
       "PGXP vertex cache enabled."},
      {Trait::ForcePGXPCPUMode, [](const Settings& s) { return s.gpu_pgxp_cpu; }, "PGXP CPU mode enabled."},
      {Trait::NormalizePGXPDepth, [](const Settings& s) { return s.gpu_pgxp_normalize_depth; }, nullptr},
      {Trait::ForceRecompilerMemoryExceptions, [](const Settings& s) { return s.cpu_recompiler_memory_exceptions; },
       nullptr},
      {Trait::ForceRecompilerICache, [](const Settings& s) { return s.cpu_recompiler_icache; }, nullptr},
      {Trait::ForceRecompilerLUTFastmem, [](const Settings& s) { return s.cpu_fastmem_mode == CPUFastmemMode::LUT; },
       nullptr},
      {Trait::ForceCDROMSubQSkew, [](const Settings& s) { return s.cdrom_subq_skew; }, nullptr},
      {Trait::DisableCDROMSpeedupOnMDEC, [](const Settings& s) { return s.cdrom_disable_speedup_on_mdec; }, nullptr},
      {Trait::DisableCDROMReadSpeedup, [](const Settings& s) { return s.cdrom_read_speedup == 1; },
       "CD-ROM read speedup disabled."},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(GameDatabase::GetTraitName(c.trait));
    // One trait at a time keeps traits from hiding each other: colour correction gets its item
    // here because texture correction stays on.
    const Entry entry = MakeEntry({c.trait});
    // The flag governs the item alone; the setting has to change in both runs.
    for (const bool show : {true, false})
    {
      Settings settings = SettingsThatTraitsOverride();
      // Without this, a trait whose value was already in place would pass without doing anything.
      ASSERT_FALSE(c.changed(settings));
      Apply(entry, settings, show);
      EXPECT_TRUE(c.changed(settings));
      if (show && c.item)
        EXPECT_THAT(Items(), testing::ElementsAre(c.item));
      else
        EXPECT_TRUE(Items().empty());
    }
  }
}

TEST_F(ApplySettingsTest, RoundTextureCoordinatesAloneShowsNothing)
{
  Settings settings;
  // Neither a screen message nor a log line is expected, so the changed setting is the only trace
  // of this trait.
  Apply(MakeEntry({Trait::ForceRoundTextureCoordinates}), settings, true);
  EXPECT_TRUE(settings.gpu_force_round_texcoords);
  EXPECT_TRUE(m_osd.empty());
  EXPECT_TRUE(m_log.empty());
}

TEST_F(ApplySettingsTest, NoItemWhenTheUserAlreadyHadTheFixedValue)
{
  // Most values already match what the entry demands. The other two items are held back by a
  // related setting: accurate blending by the software renderer, and PGXP culling by PGXP being
  // off.
  Settings settings;
  settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
  settings.gpu_renderer = GPURenderer::Software;
  settings.gpu_resolution_scale = 1;
  settings.gpu_pgxp_enable = false;
  settings.display_crop_mode = DisplayCropMode::Borders;
  Entry entry = MakeEntry({Trait::ForceInterpreter, Trait::ForceSoftwareRenderer, Trait::ForceAccurateBlending,
                           Trait::DisableUpscaling, Trait::DisablePGXPCulling});
  entry.display_crop_mode = DisplayCropMode::Borders;
  Apply(entry, settings, true);
  EXPECT_TRUE(m_osd.empty());
  // Leaving out the item does not leave out the change: both settings are still overridden.
  EXPECT_TRUE(settings.gpu_accurate_blending);
  EXPECT_FALSE(settings.gpu_pgxp_culling);
}

TEST_F(ApplySettingsTest, RecompilerAndCDROMWarningsAreAlwaysLogged)
{
  // The traits are listed in the reverse of the expected log order, which shows that the order is
  // set by ApplySettings.
  const Entry entry =
      MakeEntry({Trait::ForceRecompilerLUTFastmem, Trait::ForceCDROMSubQSkew, Trait::DisableCDROMSpeedupOnMDEC,
                 Trait::ForceRecompilerICache, Trait::ForceRecompilerMemoryExceptions});
  for (const bool show : {true, false})
  {
    Settings settings;
    // The LUT warning appears only when MMap is being replaced, so the mode is set explicitly.
    settings.cpu_fastmem_mode = CPUFastmemMode::MMap;
    Apply(entry, settings, show);
    EXPECT_THAT(Logged(LOGLEVEL_WARNING),
                testing::ElementsAre("Memory exceptions for recompiler forced by compatibility settings.",
                                     "ICache for recompiler forced by compatibility settings.",
                                     "CD-ROM speedup during MDEC decoding disabled by compatibility settings.",
                                     "CD-ROM SubQ skew forced by compatibility settings.",
                                     "LUT fastmem for recompiler forced by compatibility settings."));
    for (const ScopedLogRecorder::Message& msg : m_log)
      EXPECT_EQ(msg.function, "ApplySettings");
    // These overrides reach the log only, even when messages are asked for.
    EXPECT_TRUE(m_osd.empty());
  }
}

TEST_F(ApplySettingsTest, LUTFastmemOnlyReplacesMMap)
{
  // A user who switched fastmem off keeps it off; the trait does not turn it on as LUT. With LUT
  // already chosen there is nothing to replace. Neither case logs a warning.
  for (const CPUFastmemMode mode : {CPUFastmemMode::Disabled, CPUFastmemMode::LUT})
  {
    Settings settings;
    settings.cpu_fastmem_mode = mode;
    Apply(MakeEntry({Trait::ForceRecompilerLUTFastmem}), settings, true);
    EXPECT_EQ(settings.cpu_fastmem_mode, mode);
    EXPECT_TRUE(m_log.empty());
  }
}

TEST_F(ApplySettingsTest, PGXPTraitsFollowPGXP)
{
  Settings settings;
  // With PGXP off, the two force traits do not switch on their modes. The disabling traits differ:
  // culling is cleared even then, as NoItemWhenTheUserAlreadyHadTheFixedValue checks.
  settings.gpu_pgxp_enable = false;
  Apply(MakeEntry({Trait::ForcePGXPVertexCache, Trait::ForcePGXPCPUMode}), settings, true);
  EXPECT_FALSE(settings.gpu_pgxp_vertex_cache);
  EXPECT_FALSE(settings.gpu_pgxp_cpu);
  EXPECT_TRUE(m_osd.empty());
}

TEST_F(ApplySettingsTest, UnneededPGXPModesAreNoticedWhateverShowMessagesSays)
{
  for (const bool show : {true, false})
  {
    Settings settings;
    settings.gpu_pgxp_enable = true;
    settings.gpu_pgxp_vertex_cache = true;
    settings.gpu_pgxp_cpu = true;
    // The entry has no traits, so nothing asks for the two modes the user enabled, and each gets
    // its own notice.
    Apply(MakeEntry({}), settings, show);
    ASSERT_THAT(OSDKeys(), testing::ElementsAre("gamedb_force_pgxp_vertex_cache", "gamedb_force_pgxp_cpu"));
    EXPECT_EQ(m_osd[0].text,
              "PGXP Vertex Cache is enabled, but it is not required for this game. This may cause rendering errors.");
    EXPECT_EQ(m_osd[1].text,
              "PGXP CPU mode is enabled, but it is not required for this game. This may cause rendering errors.");
    for (const LinkSeams::OSDRecorder::Message& msg : m_osd)
    {
      EXPECT_EQ(msg.icon, "\xef\x81\xb1");
      EXPECT_EQ(msg.duration, 10.0f);
    }
    // The notice only informs; the user's choice stays in force.
    EXPECT_TRUE(settings.gpu_pgxp_vertex_cache);
  }

  // With PGXP off the two modes have no effect to warn about, so the same flags give no message.
  Settings settings;
  settings.gpu_pgxp_enable = false;
  settings.gpu_pgxp_vertex_cache = true;
  settings.gpu_pgxp_cpu = true;
  Apply(MakeEntry({}), settings, true);
  EXPECT_TRUE(m_osd.empty());
}

TEST_F(ApplySettingsTest, PerGameValues)
{
  Entry entry = MakeEntry({});
  entry.display_active_start_offset = -12;
  entry.display_active_end_offset = 8;
  entry.display_line_start_offset = -3;
  entry.display_line_end_offset = 4;
  entry.dma_max_slice_ticks = 200;
  entry.dma_halt_ticks = 150;
  entry.gpu_max_runahead = 64;
  entry.gpu_pgxp_tolerance = 0.5f;
  entry.gpu_pgxp_depth_threshold = 2048.0f;
  entry.gpu_line_detect_mode = GPULineDetectMode::BasicTriangles;

  // For these values the flag decides only whether the Info lines are logged. The settings are
  // overridden in both runs, and nothing goes to the screen.
  for (const bool show : {true, false})
  {
    Settings settings;
    Apply(entry, settings, show);
    EXPECT_EQ(settings.display_active_start_offset, -12);
    EXPECT_EQ(settings.display_active_end_offset, 8);
    EXPECT_EQ(settings.display_line_start_offset, -3);
    EXPECT_EQ(settings.display_line_end_offset, 4);
    EXPECT_EQ(settings.dma_max_slice_ticks, 200);
    EXPECT_EQ(settings.dma_halt_ticks, 150);
    EXPECT_EQ(settings.gpu_max_runahead, 64);
    EXPECT_EQ(settings.gpu_pgxp_tolerance, 0.5f);
    // The setting holds 0.5 while the log line below reports the entry's own 2048, so the two
    // numbers cannot be used interchangeably.
    EXPECT_EQ(settings.gpu_pgxp_depth_threshold, 0.5f);
    EXPECT_EQ(settings.gpu_line_detect_mode, GPULineDetectMode::BasicTriangles);
    EXPECT_TRUE(m_osd.empty());

    if (show)
    {
      EXPECT_THAT(Logged(LOGLEVEL_INFO),
                  testing::ElementsAre(
                      "GameDB: Display active start offset set to -12.", "GameDB: Display active end offset set to 8.",
                      "GameDB: Display line start offset set to -3.", "GameDB: Display line end offset set to 4.",
                      "GameDB: DMA max slice ticks set to 200.", "GameDB: DMA halt ticks set to 150.",
                      "GameDB: GPU max runahead set to 64.", "GameDB: GPU PGXP tolerance set to 0.5.",
                      "GameDB: GPU depth clear threshold set to 2048.",
                      "GameDB: GPU line detect mode set to BasicTriangles."));
    }
    else
    {
      EXPECT_TRUE(m_log.empty());
    }
  }
}

TEST_F(ApplySettingsTest, AnalogPadOnADigitalOnlyGameStaysDigitalSilently)
{
  Entry entry = MakeEntry({});
  // Digital is the only supported type, so the analog pad in the first port is strictly not in the
  // set.
  entry.supported_controllers = 1u << static_cast<u32>(ControllerType::DigitalController);

  Settings settings;
  // Empty ports are not reported, so clearing them leaves the first port as the only one that
  // could produce a message.
  settings.controller_types.fill(ControllerType::None);
  settings.controller_types[0] = ControllerType::AnalogController;
  Apply(entry, settings, true);
  // An analog pad counts as supported where a digital one is. The game only must not be forced
  // into analog mode, and no message is needed for that.
  EXPECT_TRUE(settings.controller_disable_analog_mode_forcing);
  EXPECT_TRUE(m_osd.empty());
}

TEST_F(ApplySettingsTest, UnsupportedControllersAreReportedPerPort)
{
  Entry entry = MakeEntry({});
  entry.supported_controllers = (1u << static_cast<u32>(ControllerType::DigitalController)) |
                                (1u << static_cast<u32>(ControllerType::NeGconRumble));

  Settings settings;
  settings.controller_types.fill(ControllerType::None);
  // Port numbers in the messages are the index plus one: index 1 is port 2 and index 4 is port 5.
  // The analog pad passes because digital is supported, the digital pad is in the set, and ports
  // with None are skipped.
  settings.controller_types[0] = ControllerType::AnalogController;
  settings.controller_types[1] = ControllerType::GunCon;
  settings.controller_types[4] = ControllerType::PlayStationMouse;
  settings.controller_types[5] = ControllerType::DigitalController;
  Apply(entry, settings, true);

  EXPECT_TRUE(settings.controller_disable_analog_mode_forcing);
  // Both messages carry the same key, so they can be told apart only by their text.
  ASSERT_THAT(OSDKeys(), testing::ElementsAre("gamedb_controller_unsupported", "gamedb_controller_unsupported"));
  // No game is running, so the title is empty.
  EXPECT_EQ(m_osd[0].text, "Controller in port 2 (GunCon) is not supported for .\n"
                           "Supported controllers: Digital Controller, NeGcon with Rumble\n"
                           "Please configure a supported controller from the list above.");
  EXPECT_EQ(m_osd[1].text, "Controller in port 5 (PlayStation Mouse) is not supported for .\n"
                           "Supported controllers: Digital Controller, NeGcon with Rumble\n"
                           "Please configure a supported controller from the list above.");
  EXPECT_EQ(m_osd[0].duration, 20.0f);

  // The first Apply has already set the flag in this record, so it is reset to show that the quiet
  // run sets it again, this time without messages.
  Settings quiet = settings;
  quiet.controller_disable_analog_mode_forcing = false;
  Apply(entry, quiet, false);
  EXPECT_TRUE(quiet.controller_disable_analog_mode_forcing);
  EXPECT_TRUE(m_osd.empty());
}

TEST_F(ApplySettingsTest, ControllersAreNotCheckedWithoutAStatedSet)
{
  // A mask of zero and the full mask both mean that no particular set is stated. Even a Justifier
  // in each port then gives no message, and analog forcing is left alone.
  for (const u16 mask : {u16(0), GameDatabase::ALL_CONTROLLERS_SUPPORTED})
  {
    Entry entry = MakeEntry({});
    entry.supported_controllers = mask;
    Settings settings;
    settings.controller_types.fill(ControllerType::Justifier);
    Apply(entry, settings, true);
    EXPECT_TRUE(m_osd.empty());
    EXPECT_FALSE(settings.controller_disable_analog_mode_forcing);
  }
}

//////////////////////////////////////////////////////////////////////////
// Compatibility report
//////////////////////////////////////////////////////////////////////////

//////////////////////////////////////////////////////////////////////////
// Cache file
//////////////////////////////////////////////////////////////////////////

namespace
{

std::string TitleOf(const Entry* entry)
{
  return entry ? entry->title : std::string("<none>");
}

// Comparing field by field names the one that differs. A field added to Entry needs a line here
// too, or its loss in the cache would go unnoticed. Comparing the optionals also tells an absent
// value from a stored zero.
void ExpectSameEntry(const Entry& a, const Entry& b)
{
  SCOPED_TRACE(a.serial);
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.genre, b.genre);
  EXPECT_EQ(a.developer, b.developer);
  EXPECT_EQ(a.publisher, b.publisher);
  EXPECT_EQ(a.compatibility_version_tested, b.compatibility_version_tested);
  EXPECT_EQ(a.compatibility_comments, b.compatibility_comments);
  EXPECT_EQ(a.release_date, b.release_date);
  EXPECT_EQ(a.min_players, b.min_players);
  EXPECT_EQ(a.max_players, b.max_players);
  EXPECT_EQ(a.min_blocks, b.min_blocks);
  EXPECT_EQ(a.max_blocks, b.max_blocks);
  EXPECT_EQ(a.supported_controllers, b.supported_controllers);
  EXPECT_EQ(a.compatibility, b.compatibility);
  EXPECT_EQ(a.traits, b.traits);
  EXPECT_EQ(a.display_active_start_offset, b.display_active_start_offset);
  EXPECT_EQ(a.display_active_end_offset, b.display_active_end_offset);
  EXPECT_EQ(a.display_line_start_offset, b.display_line_start_offset);
  EXPECT_EQ(a.display_line_end_offset, b.display_line_end_offset);
  EXPECT_EQ(a.display_crop_mode, b.display_crop_mode);
  EXPECT_EQ(a.display_deinterlacing_mode, b.display_deinterlacing_mode);
  EXPECT_EQ(a.gpu_line_detect_mode, b.gpu_line_detect_mode);
  EXPECT_EQ(a.dma_max_slice_ticks, b.dma_max_slice_ticks);
  EXPECT_EQ(a.dma_halt_ticks, b.dma_halt_ticks);
  EXPECT_EQ(a.gpu_max_runahead, b.gpu_max_runahead);
  EXPECT_EQ(a.gpu_pgxp_tolerance, b.gpu_pgxp_tolerance);
  EXPECT_EQ(a.gpu_pgxp_depth_threshold, b.gpu_pgxp_depth_threshold);
  EXPECT_EQ(a.disc_set_name, b.disc_set_name);
  EXPECT_EQ(a.disc_set_serials, b.disc_set_serials);
}

// The cache goes into a folder of the test's own.
class GameDatabaseCacheTest : public GameDatabaseTest
{
protected:
  // One small entry first (its record's layout is known), then the fixture's entries and one whose optionals are
  // all present with zero values.
  static constexpr std::string_view FIRST = "CACH-00001:\n  name: Cached\n  codes:\n    - CACH-00001\n"
                                            "    - HASH-1BC0FFEE\n";
  // The twelve optionals are present and hold zero or the first-choice name. A cache that stored
  // only the value, without noting whether it was there, would bring them back as absent.
  static constexpr std::string_view ZEROS =
      "ZERO-00001:\n  name: Zeros\n  settings:\n    displayActiveStartOffset: 0\n    displayActiveEndOffset: 0\n"
      "    displayLineStartOffset: 0\n    displayLineEndOffset: 0\n    displayCropMode: None\n"
      "    displayDeinterlacingMode: Disabled\n    dmaMaxSliceTicks: 0\n    dmaHaltTicks: 0\n"
      "    gpuMaxRunAhead: 0\n    gpuPGXPTolerance: 0\n    gpuPGXPDepthThreshold: 0\n"
      "    gpuLineDetectMode: Disabled\n";

  void SetUp() override
  {
    // The base comes first, because it saves and redirects the resource folder and unloads the
    // database before the cache folder is moved.
    GameDatabaseTest::SetUp();
    m_saved_cache = EmuFolders::Cache;
    EmuFolders::Cache = m_dir.Join("cache");
    std::filesystem::create_directories(EmuFolders::Cache);
    // FIRST has to stay in front: ARejectedCacheIsRebuiltFromTheCatalogue works with byte offsets
    // into the first record. The newlines between the parts keep a last line from running into the
    // next key.
    m_yaml = std::string(FIRST) + "\n" + ReadTextFile(QB_TEST_DATA_DIR "/core/gamedb/gamedb.yaml") + "\n" +
             std::string(ZEROS);
    ASSERT_TRUE(FileSystem::WriteStringToFile(m_dir.Join("gamedb.yaml").c_str(), m_yaml));
  }

  void TearDown() override
  {
    EmuFolders::Cache = m_saved_cache;
    GameDatabaseTest::TearDown();
  }

  std::string CachePath() const { return m_dir.Join("cache/gamedb.cache"); }

  // Loads again from the same catalogue; returns the number of YAML parses it took.
  u32 Reload()
  {
    // The counter is never reset, so only the difference counts: 1 means the catalogue was parsed,
    // 0 means the cache was used.
    const u32 before = GameDatabaseSeams::yaml_parse_calls;
    LoadFrom(m_dir.path());
    return GameDatabaseSeams::yaml_parse_calls - before;
  }

  std::vector<Entry> Snapshot() const
  {
    // Entries are copied because the next Reload unloads the database they come from. A missing
    // serial is reported and left out, so callers compare sizes before using an index.
    std::vector<Entry> entries;
    for (const char* serial : {"CACH-00001", "TEST-00001", "TEST-00002", "ZERO-00001"})
    {
      const Entry* entry = GameDatabase::GetEntryForSerial(serial);
      EXPECT_NE(entry, nullptr) << serial;
      if (entry)
        entries.push_back(*entry);
    }
    return entries;
  }

  std::string m_saved_cache;
  std::string m_yaml;
};

} // namespace

TEST_F(GameDatabaseCacheTest, WrittenAfterTheFirstLoadAndReadOnTheSecond)
{
  // There is no cache file yet, so this load parses the catalogue and writes the cache as a side
  // effect.
  EXPECT_EQ(Reload(), 1u);
  EXPECT_NE(FindLogged("Cache does not exist, loading full database."), nullptr);
  ASSERT_TRUE(std::filesystem::exists(CachePath()));
  const std::vector<Entry> from_yaml = Snapshot();

  EXPECT_EQ(Reload(), 0u);
  // A cache that is accepted leaves no Dev message; the ones for an absent or rejected file are
  // logged at that level.
  EXPECT_TRUE(Logged(LOGLEVEL_DEV).empty());
  const std::vector<Entry> from_cache = Snapshot();
  ASSERT_EQ(from_cache.size(), from_yaml.size());
  for (size_t i = 0; i < from_cache.size(); i++)
    ExpectSameEntry(from_cache[i], from_yaml[i]);

  // Index 3 is ZERO-00001, the last serial in Snapshot. The comparison above would also pass if
  // both loads had lost the zeros, so they are checked against real values here.
  const Entry& zeros = from_cache[3];
  EXPECT_EQ(zeros.display_active_start_offset, 0);
  EXPECT_EQ(zeros.display_crop_mode, DisplayCropMode::None);
  EXPECT_EQ(zeros.gpu_pgxp_tolerance, 0.0f);
  EXPECT_EQ(zeros.gpu_line_detect_mode, GPULineDetectMode::Disabled);

  // The code lookup came back too, hash codes included.
  EXPECT_EQ(TitleOf(GameDatabase::GetEntryForGameDetails("CACH-00001", 0)), "Cached");
  EXPECT_EQ(TitleOf(GameDatabase::GetEntryForGameDetails("", 0x1BC0FFEE)), "Cached");
  EXPECT_EQ(TitleOf(GameDatabase::GetEntryForGameDetails("TEST-00002", 0)), "Full Entry (Disc 2)");
}

TEST_F(GameDatabaseCacheTest, ARejectedCacheIsRebuiltFromTheCatalogue)
{
  ASSERT_EQ(Reload(), 1u);
  const std::string good = ReadTextFile(CachePath());
  // The header takes 24 bytes. The check comes before the fixed offsets below and also catches a
  // cache file that could not be read.
  ASSERT_GE(good.size(), 24u);

  // The first record: serial, title, five empty strings, release date, four counts, controllers, then the rating.
  const size_t first = 24;
  // Each string has a 4-byte length in front: 24 + 14 for "CACH-00001" + 10 for "Cached" + 20 for
  // five empty strings + 8 + 4 + 2 = 82.
  const size_t rating = first + (4 + 10) + (4 + 6) + 5 * 4 + 8 + 4 + 2;
  // Confirms the assumed layout, so a changed format stops the test here instead of damaging some
  // other byte below.
  ASSERT_EQ(good.substr(first + 4, 10), "CACH-00001");
  // Its display crop mode: after the traits and four absent optionals.
  const size_t crop_mode = rating + 1 + 4 + 4;

  struct Case
  {
    const char* name;
    std::function<void(std::string&)> change;
    const char* message;
  };
  // Overwrites bytes in place and never changes the length. The offset is a copy that moves along
  // with the bytes written.
  const auto put = [](std::string& file, size_t offset, std::initializer_list<u8> bytes)
  {
    for (const u8 b : bytes)
      file[offset++] = static_cast<char>(b);
  };
  // Each case damages one spot and names the check that must notice it: header, timestamp, entries
  // or codes.
  const Case cases[] = {
      {"version 14", [&](std::string& f) { put(f, 4, {14}); }, "Cache header is corrupted or version mismatch."},
      {"other magic", [&](std::string& f) { put(f, 0, {'X'}); }, "Cache header is corrupted or version mismatch."},
      {"short header", [](std::string& f) { f.resize(20); }, "Cache header is corrupted or version mismatch."},
      {"other timestamp",
       [&](std::string& f) {
         // The catalogue's timestamp starts at byte 8. Changing it makes the cache out of date,
         // which has its own message, as the file is not damaged.
         put(f, 8, {0x01, 0x02});
       },
       "Cache is out of date, recreating."},
      {"rating 6", [&](std::string& f) { put(f, rating, {6}); }, "Cache entry is corrupted."},
      {"crop mode 9",
       [&](std::string& f) {
         // The 1 marks the optional as present and the 9 is its value, which is no valid crop
         // mode.
         put(f, crop_mode, {1, 9});
       },
       "Cache entry is corrupted."},
      {"entry count beyond the file",
       [&](std::string& f) {
         // Read as little-endian this is 2147483647 entries. Reading must stop at the end of the
         // data and not rely on the count.
         put(f, 16, {0xFF, 0xFF, 0xFF, 0x7F});
       },
       "Cache entry is corrupted."},
      {"code index out of range", [&](std::string& f) { f.replace(f.size() - 4, 4, f.substr(16, 4)); },
       "Cache code entry is corrupted."},
      {"truncated in the codes", [](std::string& f) { f.resize(f.size() - 6); }, "Cache code entry is corrupted."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Starting from the good copy keeps the damage of one case out of the next.
    std::string changed = good;
    c.change(changed);
    ASSERT_TRUE(FileSystem::WriteStringToFile(CachePath().c_str(), changed));
    // One parse shows that the cache was turned down and the catalogue was used instead.
    EXPECT_EQ(Reload(), 1u);
    EXPECT_NE(FindLogged(c.message), nullptr);
    // Some cases fail only after valid records have been read. Both lookups must still give the
    // right entry after the full load that follows.
    EXPECT_EQ(TitleOf(GameDatabase::GetEntryForSerial("CACH-00001")), "Cached");
    EXPECT_EQ(TitleOf(GameDatabase::GetEntryForGameDetails("", 0x1BC0FFEE)), "Cached");
    // The rebuilt file equals the first one byte for byte, so writing the same catalogue twice
    // must give the same output.
    EXPECT_EQ(ReadTextFile(CachePath()), good);
  }
}

TEST_F(GameDatabaseCacheTest, ANewCatalogueTimestampRecreatesTheCache)
{
  ASSERT_EQ(Reload(), 1u);
  const std::filesystem::path yaml = m_dir.Join("gamedb.yaml");
  // Only the time is moved and the content stays the same, so the timestamp alone decides. Ten
  // seconds also show up on file systems that store whole seconds.
  std::filesystem::last_write_time(yaml, std::filesystem::last_write_time(yaml) + std::chrono::seconds(10));
  EXPECT_EQ(Reload(), 1u);
  EXPECT_NE(FindLogged("Cache is out of date, recreating."), nullptr);
  // The previous load has stored the new timestamp, so the cache is accepted again.
  EXPECT_EQ(Reload(), 0u);
}

TEST_F(GameDatabaseCacheTest, AnUnwritableCacheIsOnlyLogged)
{
  // Neither folder of this path exists, so the cache can be neither read nor written. The one made
  // in SetUp lies elsewhere.
  EmuFolders::Cache = m_dir.Join("missing/cache");
  EXPECT_EQ(Reload(), 1u);
  bool logged = false;
  // Only the start of the message is compared, because the rest depends on the system's error
  // text.
  for (const std::string& text : Logged(LOGLEVEL_ERROR))
    logged |= text.starts_with("Failed to open cache file for writing: ");
  EXPECT_TRUE(logged);
  EXPECT_EQ(TitleOf(GameDatabase::GetEntryForSerial("CACH-00001")), "Cached");
}

//////////////////////////////////////////////////////////////////////////
// Track hashes
//////////////////////////////////////////////////////////////////////////

namespace
{

class TrackHashesTest : public GameDatabaseTest
{
protected:
  void TearDown() override
  {
    // The digest map is loaded and unloaded separately from the entries, so the base's Unload is
    // not relied on to clear it.
    GameDatabase::UnloadTrackHashesMap();
    GameDatabaseTest::TearDown();
  }

  void LoadTracks(std::string_view yaml)
  {
    ASSERT_TRUE(FileSystem::WriteStringToFile(m_dir.Join("discdb.yaml").c_str(), yaml));
    LoadTracksFrom(m_dir.path());
  }

  void LoadTracksFrom(const std::string& folder)
  {
    // Same order as LoadFrom, but for discdb.yaml and the digest map.
    EmuFolders::Resources = folder;
    GameDatabase::UnloadTrackHashesMap();
    ScopedLogRecorder recorder;
    GameDatabase::EnsureTrackHashesMapLoaded();
    m_log = recorder.GetMessages();
  }

  // A malformed digest makes value() throw, so a typing error in a test stops it instead of
  // looking like a digest that is not found.
  static CDImageHasher::Hash H(std::string_view text) { return CDImageHasher::HashFromString(text).value(); }

  // Every record of the digest, in map order.
  static std::vector<GameDatabase::TrackData> Find(std::string_view text)
  {
    std::vector<GameDatabase::TrackData> found;
    // Several discs may share a track, so one digest can have several records, and equal_range
    // returns the whole group.
    const auto [first, last] = GameDatabase::GetTrackHashesMap().equal_range(H(text));
    for (auto it = first; it != last; ++it)
      found.push_back(it->second);
    return found;
  }
};

// Three different digests of 32 hex digits, the length the parser demands; the catalogue below
// also has one with 31 digits and one ending in "g".
constexpr const char* DIGEST_A = "00112233445566778899aabbccddeeff";
constexpr const char* DIGEST_B = "0f0e0d0c0b0a09080706050403020100";
constexpr const char* DIGEST_C = "ffeeddccbbaa99887766554433221100";

} // namespace

TEST_F(TrackHashesTest, CopiesVersionsAndDigests)
{
  // The text starts at the left margin because indentation counts in YAML. Numbered placeholders
  // let the first digest appear under two serials.
  LoadTracks(fmt::format(R"(
TEST-00001:
  name: Two Copies
  trackData:
    - version: Rev 1
      tracks:
        - size: 1000
          md5: {0}
        - md5: {1}
    - tracks:
        - md5: {2}
TEST-00002:
  name: Copy Without Tracks First
  trackData:
    - version: Rev 2
    - tracks:
        - md5: {0}
        - md5: 00112233445566778899aabbccddeef
        - md5: 00112233445566778899aabbccddeefg
        - size: 5
TEST-00003:
  name: Only A Name
)",
                         DIGEST_A, DIGEST_B, DIGEST_C));

  // Both discs contain this track, and the records come back in catalogue order.
  std::vector<GameDatabase::TrackData> a = Find(DIGEST_A);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].serial, "TEST-00001");
  EXPECT_EQ(a[0].version, "Rev 1");
  EXPECT_EQ(a[0].version_index, 0u);
  // The copy without tracks uses up no index.
  EXPECT_EQ(a[1].serial, "TEST-00002");
  EXPECT_EQ(a[1].version, "");
  EXPECT_EQ(a[1].version_index, 0u);

  std::vector<GameDatabase::TrackData> b = Find(DIGEST_B);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].version_index, 0u);
  // This digest belongs to the second copy of TEST-00001, which states no version: the string is
  // empty, and only the index of 1 tells it from the first copy.
  std::vector<GameDatabase::TrackData> c = Find(DIGEST_C);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].serial, "TEST-00001");
  EXPECT_EQ(c[0].version, "");
  EXPECT_EQ(c[0].version_index, 1u);
  // Three tracks come from TEST-00001 and one from TEST-00002, since its two bad digests and the
  // track without one are skipped.
  EXPECT_EQ(GameDatabase::GetTrackHashesMap().size(), 4u);

  // A bad track is skipped with a warning and the ones after it are still read. The entry without
  // trackData gets a warning too and does not count among the two serials.
  EXPECT_THAT(Logged(LOGLEVEL_WARNING),
              testing::ElementsAre("tracks member is missing in TEST-00002", "invalid md5 in TEST-00002",
                                   "invalid md5 in TEST-00002", "md5 is missing in track in TEST-00002",
                                   "trackData is missing in TEST-00003"));
  const ScopedLogRecorder::Message* warning = FindLogged("invalid md5 in TEST-00002");
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->function, "LoadTrackHashes");
  EXPECT_THAT(Logged(LOGLEVEL_INFO),
              testing::ElementsAre(testing::MatchesRegex("Loaded 4 track hashes from 2 serials in [0-9]+ms\\.")));
}

TEST_F(TrackHashesTest, LoadedOnceAndMissingCatalogue)
{
  // The failed attempt leaves an empty map that counts as loaded.
  LoadTracksFrom(m_dir.Join("nowhere"));
  EXPECT_NE(FindLogged("Failed to read game database"), nullptr);
  EXPECT_TRUE(GameDatabase::GetTrackHashesMap().empty());

  // No second attempt within the process.
  ASSERT_TRUE(
      FileSystem::WriteStringToFile(m_dir.Join("discdb.yaml").c_str(),
                                    fmt::format("X:\n  trackData:\n    - tracks:\n        - md5: {}\n", DIGEST_A)));
  EmuFolders::Resources = m_dir.path();
  // The catalogue is valid now, but without UnloadTrackHashesMap it is not read.
  EXPECT_TRUE(GameDatabase::GetTrackHashesMap().empty());
}

TEST_F(TrackHashesTest, AGeneratedDiscIsIdentifiedByItsTracks)
{
  // The project's own test disc: a data track and an audio track with a stored pregap, as the shipped catalogue
  // lists it.
  namespace DG = DiscGenerator;
  // The digests in the shipped catalogue belong to exactly this disc, so a change to the tracks
  // here, or to what the generator writes, needs new digests there.
  const DG::CueDisc disc = DG::MakeCueDisc({{"disc.bin", "MODE2/2352", 300}, {"disc.bin", "AUDIO", 350, 150}});
  const std::string cue = DG::WriteCueDisc(m_dir.path(), disc, "disc.cue");
  std::unique_ptr<CDImage> image = CDImage::Open(cue.c_str(), false, nullptr);
  // Stops here if the image could not be opened, since the hasher below is given the plain
  // pointer.
  ASSERT_TRUE(image);

  LoadTracksFrom(QB_SOURCE_DIR "/resources");
  EXPECT_TRUE(Logged(LOGLEVEL_WARNING).empty());
  for (u8 track = 1; track <= 2; track++)
  {
    CDImageHasher::Hash hash;
    ASSERT_TRUE(CDImageHasher::GetTrackHash(image.get(), track, &hash, nullptr));
    // Each track must match exactly one record: the first check makes sure there is one, and the
    // last that nothing follows it.
    const auto [first, last] = GameDatabase::GetTrackHashesMap().equal_range(hash);
    ASSERT_NE(first, last) << "track " << static_cast<int>(track) << ": " << CDImageHasher::HashToString(hash);
    EXPECT_EQ(first->second.serial, "QBTS-00011");
    EXPECT_EQ(std::next(first), last);
  }
}

TEST_F(GameDatabaseTest, ReportOfTheFullEntryMatchesTheGoldenText)
{
  LoadFixture();
  const Entry* entry = GameDatabase::GetEntryForSerial("TEST-00001");
  ASSERT_NE(entry, nullptr);
  // The whole file is compared, line ends included, so any change to the wording or layout of the
  // report needs the stored text changed with it.
  EXPECT_EQ(entry->GenerateCompatibilityReport(), ReadTextFile(QB_TEST_DATA_DIR "/core/gamedb/report_full_entry.md"));
}

TEST(GameDatabaseReport, SettingsHeadingOnlyWithValues)
{
  Entry entry;
  entry.serial = "TEST-00001";
  entry.title = "T";
  // Sections without content are left out along with their headings: a new entry has neither
  // controllers nor settings, so only three lines remain.
  const std::string plain = "**Title:** T\n\n**Serial:** TEST-00001\n\n**Rating:** Unknown\n\n";
  EXPECT_EQ(entry.GenerateCompatibilityReport(), plain);

  entry.gpu_pgxp_tolerance = 0.5f;
  // One value is enough to bring in the heading. Numbers are printed with two decimals, so 0.5
  // becomes 0.50.
  EXPECT_EQ(entry.GenerateCompatibilityReport(), plain + "**Settings**\n\n - GPU PGXP Tolerance: 0.50\n");
}

TEST(GameDatabaseReport, AllControllersListsEveryType)
{
  Entry entry;
  entry.supported_controllers = GameDatabase::ALL_CONTROLLERS_SUPPORTED;
  // This rating is out of range and must print as an empty name, as must the unset title and
  // serial. With the full mask each type is listed, "Not Connected" included, which gives nine
  // lines.
  entry.compatibility = static_cast<CompatibilityRating>(9);
  EXPECT_EQ(entry.GenerateCompatibilityReport(),
            "**Title:** \n\n**Serial:** \n\n**Rating:** \n\n**Supported Controllers**\n\n - Not Connected\n"
            " - Digital Controller\n - Analog Controller\n - Analog Joystick\n - GunCon\n - PlayStation Mouse\n"
            " - NeGcon\n - NeGcon with Rumble\n - Justifier\n\n");
}
