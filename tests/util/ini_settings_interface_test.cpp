/*
 * Exercises an INI-backed settings store from outside: values go in through the setters or a file
 * written by hand, and come out through the getters or the bytes on disk. Each test gets a fresh
 * folder from the fixture, so listing it exposes stray temporary files as well as the result.
 * Stores built with an empty file name stay in memory and serve the parsing and formatting tests.
 * Destroying a modified store saves it, so tests use inner scopes to trigger that save and call
 * Clear() after an expected failure to prevent it. The durability and failure tests also change
 * process-wide state, which they put back themselves.
 */
#include "util/ini_settings_interface.h"

#include "common/error.h"
#include "common/small_string.h"

#include "support/fsync_recorder.h"
#include "support/log_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace
{

class INISettingsInterfaceTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // mkdtemp() overwrites the six X characters in place, so the pattern needs a writable buffer,
    // and m_dir is taken from it only after the call.
    std::string templ = (std::filesystem::temp_directory_path() / "qb_ini_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    m_dir = templ;
  }

  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string PathOf(const char* name) const { return (m_dir / name).string(); }

  // Binary mode keeps line endings as given. The temporary stream is closed at the end of the
  // statement, so the text is on disk before the test opens the file.
  static void WriteText(const std::string& path, std::string_view text)
  {
    std::ofstream(path, std::ios::binary) << text;
  }

  // A file that cannot be opened reads as an empty string, the same as an empty file, so a test
  // that cares about the difference also needs ListFolder().
  static std::string ReadText(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Everything in the folder, so that a left-over temporary file shows up.
  std::vector<std::string> ListFolder() const
  {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
      names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order; sorting makes the list comparable with a
    // literal.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path m_dir;
};

// A missing key records a failure but does not stop the test; the caller then compares against an
// empty string.
std::string TextOf(const INISettingsInterface& si, const char* section, const char* key)
{
  std::string value;
  EXPECT_TRUE(si.GetStringValue(section, key, &value)) << section << "/" << key;
  return value;
}

} // namespace

QB_DEFINE_FSYNC_RECORDER()

TEST_F(INISettingsInterfaceTest, WritesSectionsAndKeysInTheOrderTheyWereAdded)
{
  const std::string path = PathOf("game.ini");
  INISettingsInterface si(path);
  si.SetStringValue("Main", "Key", "value");
  si.SetIntValue("Main", "Count", -3);
  si.SetBoolValue("Other", "Flag", true);
  si.SetStringList("Other", "List", {"b", "a"});
  // Setting an existing key replaces its value where it stands, so Key is still written ahead of
  // Count.
  si.SetStringValue("Main", "Key", "changed");
  Error error;
  ASSERT_TRUE(si.Save(&error)) << error.GetDescription();
  // Sections are separated by two blank lines, with none after the last. A list becomes one line
  // per item in the order given, so b stays ahead of a.
  EXPECT_EQ(ReadText(path), "[Main]\nKey = changed\nCount = -3\n\n\n[Other]\nFlag = true\nList = b\nList = a\n");
  EXPECT_EQ(ListFolder(), std::vector<std::string>{"game.ini"});
}

TEST_F(INISettingsInterfaceTest, FormatsNumbersLikeACLocaleStream)
{
  INISettingsInterface si("");
  // Six significant digits are kept: 123456.7 becomes 123457, and 0.1f prints as 0.1 although the
  // stored float is slightly larger. Large and small magnitudes switch to an exponent of at least
  // two digits.
  const std::pair<float, const char*> floats[] = {
      {0.1f, "0.1"}, {1.0f, "1"}, {1.0e7f, "1e+07"}, {1.5e-5f, "1.5e-05"}, {-2.25f, "-2.25"}, {123456.7f, "123457"},
  };
  for (const auto& [value, text] : floats)
  {
    si.SetFloatValue("S", "F", value);
    EXPECT_EQ(TextOf(si, "S", "F"), text);
  }

  // Doubles get the same six digits, so 1.23456789 comes back as 1.23457 and the rest of its
  // precision is lost in the text.
  si.SetDoubleValue("S", "D", 1.23456789);
  EXPECT_EQ(TextOf(si, "S", "D"), "1.23457");
  // The largest u32 would print as -1 if it passed through a signed type on the way.
  si.SetUIntValue("S", "U", 4294967295u);
  EXPECT_EQ(TextOf(si, "S", "U"), "4294967295");
  si.SetBoolValue("S", "B", false);
  EXPECT_EQ(TextOf(si, "S", "B"), "false");
}

TEST_F(INISettingsInterfaceTest, ParsesValuesFromText)
{
  // One stored text and what each numeric getter makes of it; nullopt means that the getter
  // returns false.
  struct Case
  {
    const char* text;
    std::optional<s32> as_int;
    std::optional<u32> as_uint;
    std::optional<float> as_float;
  };
  // Parsing takes the number at the front and ignores what follows: "12abc" gives 12, and as an
  // integer "1.5e3" stops at the dot and gives 1, while the float is 1500. A minus sign makes the
  // unsigned getter fail even for "-0", a leading space makes all three fail, and 4294967296 is
  // one past the u32 range.
  static const Case cases[] = {
      {"12abc", 12, 12u, 12.0f},
      {"abc", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"-0", 0, std::nullopt, -0.0f},
      {"-7", -7, std::nullopt, -7.0f},
      {"4294967295", std::nullopt, 4294967295u, 4294967295.0f},
      {"4294967296", std::nullopt, std::nullopt, 4294967296.0f},
      {"1.5e3", 1, 1u, 1500.0f},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    INISettingsInterface si("");
    si.SetStringValue("S", "K", c.text);
    // 55 occurs in no row, so value_or(55) below also proves that a failing getter leaves its
    // output untouched.
    s32 i = 55;
    u32 u = 55;
    float f = 55.0f;
    EXPECT_EQ(si.GetIntValue("S", "K", &i), c.as_int.has_value());
    EXPECT_EQ(i, c.as_int.value_or(55));
    EXPECT_EQ(si.GetUIntValue("S", "K", &u), c.as_uint.has_value());
    EXPECT_EQ(u, c.as_uint.value_or(55));
    EXPECT_EQ(si.GetFloatValue("S", "K", &f), c.as_float.has_value());
    // -0.0f compares equal to 0.0f, so the "-0" row does not check the sign of the result.
    EXPECT_EQ(f, c.as_float.value_or(55.0f));
  }

  INISettingsInterface si("");
  si.SetStringValue("S", "B", "Enabled");
  bool b = false;
  EXPECT_TRUE(si.GetBoolValue("S", "B", &b));
  EXPECT_TRUE(b);
  si.SetStringValue("S", "B", "sure");
  EXPECT_FALSE(si.GetBoolValue("S", "B", &b));
  double d = 0.0;
  si.SetStringValue("S", "D", "0.25");
  EXPECT_TRUE(si.GetDoubleValue("S", "D", &d));
  EXPECT_EQ(d, 0.25);
  // The output pointer is null too, so a null section or key has to be turned down before anything
  // is written.
  EXPECT_FALSE(si.GetIntValue(nullptr, "K", nullptr));
  EXPECT_FALSE(si.GetIntValue("S", nullptr, nullptr));
}

TEST_F(INISettingsInterfaceTest, NamesIgnoreCase)
{
  INISettingsInterface si("");
  si.SetStringValue("Main", "Key", "v");
  EXPECT_EQ(TextOf(si, "MAIN", "key"), "v");
  SmallString small;
  EXPECT_TRUE(si.GetStringValue("main", "KEY", &small));
  EXPECT_EQ(small.view(), "v");
  EXPECT_TRUE(si.ContainsValue("mAiN", "kEy"));
  // Differently cased names address the same entry: the list below holds one item, the new value,
  // rather than both.
  si.SetStringValue("MAIN", "KEY", "w");
  EXPECT_EQ(si.GetStringList("Main", "Key"), std::vector<std::string>{"w"});
}

TEST_F(INISettingsInterfaceTest, RepeatedKeysFormAListInFileOrder)
{
  const std::string path = PathOf("list.ini");
  // The text starts with a UTF-8 byte-order mark, which must not hide the [S] header. Other stands
  // between the K lines to show that repeated keys need not be adjacent.
  WriteText(path, "\xEF\xBB\xBF[S]\nK = c\nOther = 1\nK = a\nK = b\n");
  INISettingsInterface si(path);
  ASSERT_TRUE(si.Load());
  EXPECT_EQ(si.GetStringList("S", "K"), (std::vector<std::string>{"c", "a", "b"}));
  // Reading a repeated key as a single value yields its first entry.
  EXPECT_EQ(TextOf(si, "S", "K"), "c");

  // The pairs keep file order with repeats in place; they are not grouped by key.
  const SettingsInterface::KeyValueList expected = {{"K", "c"}, {"Other", "1"}, {"K", "a"}, {"K", "b"}};
  EXPECT_EQ(si.GetKeyValueList("S"), expected);
  EXPECT_TRUE(si.GetKeyValueList("Missing").empty());

  si.SetKeyValueList("T", {{"X", "1"}, {"Y", "2"}, {"X", "3"}});
  EXPECT_EQ(si.GetStringList("T", "X"), (std::vector<std::string>{"1", "3"}));
}

TEST_F(INISettingsInterfaceTest, StringListsAddExactlyAndRemoveIgnoringCase)
{
  INISettingsInterface si("");
  si.SetStringList("S", "L", {"ABC"});
  // Adding compares exactly, so "abc" joins "ABC". The second attempt finds an identical item and
  // returns false.
  EXPECT_TRUE(si.AddToStringList("S", "L", "abc"));
  EXPECT_FALSE(si.AddToStringList("S", "L", "abc"));
  EXPECT_EQ(si.GetStringList("S", "L"), (std::vector<std::string>{"ABC", "abc"}));

  si.SetStringValue("T", "Keep", "1");
  si.SetStringList("T", "L", {"x", "X", "y"});
  // Removal ignores case and takes out each match: "x" removes both x and X and leaves y.
  EXPECT_TRUE(si.RemoveFromStringList("T", "L", "x"));
  EXPECT_EQ(si.GetStringList("T", "L"), std::vector<std::string>{"y"});
  EXPECT_FALSE(si.RemoveFromStringList("T", "L", "z"));

  // Removing the last key of a section removes the section too.
  EXPECT_TRUE(si.RemoveFromStringList("S", "L", "abc"));
  EXPECT_TRUE(si.GetKeyValueList("S").empty());
  si.SetStringValue("Z", "K", "1");
  ASSERT_FALSE(si.IsEmpty());
  si.Clear();
  EXPECT_TRUE(si.IsEmpty());
}

TEST_F(INISettingsInterfaceTest, SectionMaintenance)
{
  const std::string path = PathOf("sections.ini");
  INISettingsInterface si(path);
  si.SetIntValue("A", "K", 1);
  // Clearing a section that does not exist creates it empty. A is then taken out and put back at
  // the end, which gives the order Missing, A, B in the file.
  si.ClearSection("Missing");
  si.ClearSection("A");
  si.SetIntValue("B", "K", 2);
  // Deleting the last key leaves B behind as an empty section, unlike RemoveFromStringList().
  // IsEmpty() still returns true, since it disregards sections without keys.
  si.DeleteValue("B", "K");
  EXPECT_TRUE(si.IsEmpty());
  ASSERT_TRUE(si.Save(nullptr));
  // Cleared sections come back empty, at the end.
  EXPECT_EQ(ReadText(path), "[Missing]\n\n\n[A]\n\n\n[B]\n");

  si.RemoveEmptySections();
  ASSERT_TRUE(si.Save(nullptr));
  // A store with nothing in it still saves successfully, as a file of zero length.
  EXPECT_EQ(ReadText(path), "");
}

TEST_F(INISettingsInterfaceTest, OnlyModifiedStoresAreSavedOnDestruction)
{
  // The file is written without spaces, so any save by the store is visible in its text.
  const std::string path = PathOf("untouched.ini");
  WriteText(path, "[S]\nK=1\n");
  {
    INISettingsInterface si(path);
    ASSERT_TRUE(si.Load());
    // Neither removing an absent section nor Clear() may lead to a save, otherwise leaving this
    // scope would overwrite the file with an empty one.
    si.RemoveSection("Missing");
    si.Clear();
  }
  EXPECT_EQ(ReadText(path), "[S]\nK=1\n");

  {
    INISettingsInterface si(path);
    ASSERT_TRUE(si.Load());
    // A changed value is enough for the destructor to write the file; the spaces around the equals
    // sign show that it did.
    si.SetIntValue("S", "K", 2);
  }
  EXPECT_EQ(ReadText(path), "[S]\nK = 2\n");
}

TEST_F(INISettingsInterfaceTest, LoadAddsToTheDocument)
{
  INISettingsInterface none("");
  EXPECT_FALSE(none.Load());
  INISettingsInterface missing(PathOf("missing.ini"));
  EXPECT_FALSE(missing.Load());

  const std::string path = PathOf("add.ini");
  WriteText(path, "[S]\nFromFile = 1\n");
  INISettingsInterface si(path);
  // Set before loading, to show that Load() merges the file into what the store already holds.
  si.SetIntValue("S", "Before", 0);
  ASSERT_TRUE(si.Load());
  EXPECT_TRUE(si.ContainsValue("S", "Before"));
  EXPECT_TRUE(si.ContainsValue("S", "FromFile"));

  const std::string empty_path = PathOf("empty.ini");
  WriteText(empty_path, "");
  INISettingsInterface empty(empty_path);
  // An existing file without content counts as loaded, whereas a nonexistent one makes Load()
  // return false.
  EXPECT_TRUE(empty.Load());
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(INISettingsInterfaceTest, SaveFailuresAreReported)
{
  Error error;
  INISettingsInterface unnamed("");
  EXPECT_FALSE(unnamed.Save(&error));
  EXPECT_EQ(error.GetDescription(), "Filename is not set.");

  // Its parent folders do not exist, so creating the temporary file beside the target already
  // fails.
  const std::string nowhere = PathOf("no/such/folder/game.ini");
  INISettingsInterface si(nowhere);
  si.SetIntValue("S", "K", 1);
  ScopedLogRecorder log;
  EXPECT_FALSE(si.Save(&error));
  EXPECT_TRUE(error.GetDescription().starts_with("mkstemp() failed: errno ")) << error.GetDescription();
  const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
  // One failed save logs one warning, even though the caller also gets the reason through its
  // Error.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].level, LOGLEVEL_WARNING);
  EXPECT_EQ(messages[0].channel, "INISettingsInterface");
  EXPECT_EQ(messages[0].text, "Failed to save settings to '" + nowhere + "'.");
  // The store still counts as modified after the failure; without this its destructor would try to
  // save again.
  si.Clear();
}

TEST_F(INISettingsInterfaceTest, FailedRenameLeavesNoTemporaryFile)
{
  // A folder in the way of the file makes the final rename fail.
  const std::string path = PathOf("folder");
  std::filesystem::create_directory(path);
  std::ofstream(PathOf("folder/inside")) << "x";

  INISettingsInterface si(path);
  si.SetIntValue("S", "K", 1);
  Error error;
  EXPECT_FALSE(si.Save(&error));
  // The temporary name is the target path, a dot and a generated suffix, so the message can be
  // matched only up to that dot.
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to rename '" + path + ".")) << error.GetDescription();
  EXPECT_NE(error.GetDescription().find("' to '" + path + "': rename() failed: errno "), std::string::npos)
      << error.GetDescription();
  EXPECT_EQ(ListFolder(), std::vector<std::string>{"folder"});
  si.Clear();
}

TEST_F(INISettingsInterfaceTest, AFailedWriteNeverReplacesTheOldFile)
{
  const std::string path = PathOf("big.ini");
  WriteText(path, "[Old]\nKey = kept\n");

  INISettingsInterface si(path);
  // Each line takes at least 47 bytes, so the 2000 lines come to over 94000 bytes, far beyond the
  // 1024 allowed below.
  for (int i = 0; i < 2000; i++)
    si.SetStringValue("Section", fmt::format("Key{}", i).c_str(), "a fairly long value that fills the file");

  // The file size limit makes the write fail part-way, as a full disk would.
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process. With the signal ignored, the oversized write returns an
  // error instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old_limit;
  // Only the soft limit drops. An unprivileged process could not raise the hard limit again
  // afterwards.
  limit.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  Error error;
  // The result is kept and checked later because the limit holds for each file the process writes,
  // and an early return would leave it in force for later tests.
  const bool saved = si.Save(&error);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(saved);
  // stdio buffers its output, so the error may appear during a write or not until the last buffer
  // is flushed on closing.
  EXPECT_TRUE(error.GetDescription().starts_with("fwrite() failed: errno ") ||
              error.GetDescription().starts_with("fclose() failed: errno "))
      << error.GetDescription();
  EXPECT_EQ(ReadText(path), "[Old]\nKey = kept\n");
  EXPECT_EQ(ListFolder(), std::vector<std::string>{"big.ini"});

  // The failed attempt left the store's contents intact, so the same object can save once the
  // limit is gone.
  ASSERT_TRUE(si.Save(&error)) << error.GetDescription();
  EXPECT_TRUE(ReadText(path).starts_with("[Section]\nKey0 = a fairly long value"));
}

// A save reaches the disk before it replaces the old file, and the rename after it.
TEST_F(INISettingsInterfaceTest, SavesAreDurable)
{
  const std::string path = PathOf("game.ini");
  // The temporary folder may be reached through a symbolic link; the recorded paths are compared
  // with its resolved form.
  const std::string folder = std::filesystem::canonical(m_dir).string();
  WriteText(path, "[Old]\nKey = kept\n");
  INISettingsInterface si(path);
  si.SetIntValue("S", "K", 1);

  FsyncRecorder::g_paths.clear();
  Error error;
  ASSERT_TRUE(si.Save(&error)) << error.GetDescription();
  // The temporary file is synced first, so its data is on disk before the rename. Syncing the
  // folder afterwards makes the new directory entry durable.
  ASSERT_EQ(FsyncRecorder::g_paths.size(), 2u);
  EXPECT_TRUE(FsyncRecorder::g_paths[0].starts_with(folder + "/game.ini.")) << FsyncRecorder::g_paths[0];
  EXPECT_EQ(FsyncRecorder::g_paths[1], folder);
  EXPECT_EQ(ReadText(path), "[S]\nK = 1\n");

  // Data that cannot be flushed is never put in place.
  si.SetIntValue("S", "K", 2);
  // This is a prefix, because the suffix of the temporary file is not known beforehand. The
  // setting is global and is cleared straight after the save.
  FsyncRecorder::g_fail_path = folder + "/game.ini.";
  ScopedLogRecorder log;
  EXPECT_FALSE(si.Save(&error));
  FsyncRecorder::g_fail_path.clear();
  EXPECT_TRUE(error.GetDescription().starts_with("fsync() failed: ")) << error.GetDescription();
  EXPECT_EQ(ReadText(path), "[S]\nK = 1\n");
  EXPECT_EQ(ListFolder(), std::vector<std::string>{"game.ini"});
  // Stops the destructor from saving K = 2 now that fsync() works again.
  si.Clear();
}

// A user's settings file keeps the access its owner gave it when a save replaces it.
TEST_F(INISettingsInterfaceTest, SaveKeepsTheFileMode)
{
  const std::string path = PathOf("settings.ini");
  // mkstemp() creates files with mode 0600, so the two wider modes would be lost unless the save
  // carried them over. 0664 also has a group-write bit that a common umask of 022 removes.
  for (const mode_t mode : {0644, 0664, 0600})
  {
    SCOPED_TRACE(mode);
    WriteText(path, "[Old]\nKey = kept\n");
    // chmod() ignores the umask, which would otherwise trim the mode of a newly created file.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    INISettingsInterface si(path);
    si.SetIntValue("S", "K", static_cast<int>(mode));
    Error error;
    ASSERT_TRUE(si.Save(&error)) << error.GetDescription();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

// A key that begins with U+FEFF survives a save and a load, also as the first line of the file; a file's own
// byte-order mark is still dropped.
TEST_F(INISettingsInterfaceTest, KeysBeginningWithAByteOrderMarkSurviveASave)
{
  const std::string path = PathOf("bom.ini");
  {
    // Keys of the unnamed section come before the first header, so the saved file begins with the
    // three bytes of U+FEFF that belong to the key.
    INISettingsInterface si(path);
    // The literal is split because F is a hexadecimal digit: joined together, the last escape
    // would run on into "First".
    si.SetStringValue("",
                      "\xEF\xBB\xBF"
                      "First",
                      "1");
    si.SetStringValue("Section",
                      "\xEF\xBB\xBF"
                      "Key",
                      "2");
    Error error;
    ASSERT_TRUE(si.Save(&error)) << error.GetDescription();
  }

  INISettingsInterface loaded(path);
  ASSERT_TRUE(loaded.Load());
  EXPECT_EQ(TextOf(loaded, "",
                   "\xEF\xBB\xBF"
                   "First"),
            "1");
  EXPECT_EQ(TextOf(loaded, "Section",
                   "\xEF\xBB\xBF"
                   "Key"),
            "2");
  // The bare names must be absent, otherwise a mark was stripped from a key on the way.
  EXPECT_FALSE(loaded.ContainsValue("", "First"));
  EXPECT_FALSE(loaded.ContainsValue("Section", "Key"));

  WriteText(path, "\xEF\xBB\xBF[S]\nK = v\n");
  INISettingsInterface marked(path);
  ASSERT_TRUE(marked.Load());
  EXPECT_EQ(TextOf(marked, "S", "K"), "v");
}

TEST_F(INISettingsInterfaceTest, DestructorReportsAFailedSave)
{
  const std::string nowhere = PathOf("missing/game.ini");
  // Declared before the store so that it is still recording when the store's destructor runs.
  ScopedLogRecorder log;
  {
    INISettingsInterface si(nowhere);
    si.SetIntValue("S", "K", 1);
  }
  const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
  // The first message is the warning from Save() itself, the second the destructor's error, which
  // adds the reason.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].level, LOGLEVEL_ERROR);
  EXPECT_TRUE(messages[1].text.starts_with("Failed to save settings to '" + nowhere + "': mkstemp() failed: "))
      << messages[1].text;

  // A store without a file has nowhere to save to, and says nothing.
  {
    INISettingsInterface si("");
    si.SetIntValue("S", "K", 1);
  }
  EXPECT_EQ(log.GetMessages().size(), 2u);
}
