/*
 * Checks a process-wide logger: which messages pass the level and channel filters, how a line is
 * laid out, and how messages reach callbacks, the console and a file. Most tests use a fixture
 * whose recorder is registered as a callback, so a test logs something and then inspects the
 * copies the recorder kept. Level, filter, callbacks and outputs are global, so the fixture sets
 * them before each test and puts them back afterwards.
 */
#include "common/log.h"

#include "common/small_string.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Names the channel that the logging macros below use; the tests expect it to arrive as "LogTest".
LOG_CHANNEL(LogTest);

namespace
{

// Holds its own copies of the strings, since the view and pointers handed to a callback need not
// outlive the call.
struct Message
{
  std::string channel;
  std::string function; // "<null>" when none was given
  LOGLEVEL level;
  std::string text;
};

struct Recorder
{
  std::vector<Message> messages;

  // Static, so that it fits a plain function pointer. The recorder comes back through the user
  // pointer given at registration, and the same pair of function and pointer is needed to
  // unregister it.
  static void Callback(void* user, const char* channel, const char* function, LOGLEVEL level, std::string_view text)
  {
    // A null function name is replaced first, because building a std::string from a null pointer
    // is undefined.
    static_cast<Recorder*>(user)->messages.push_back(
        Message{channel, function ? function : "<null>", level, std::string(text)});
  }
};

// Counts how often it is formatted, to prove that filtered messages are never formatted.
struct Counted
{
  // A pointer, so that copies of the object made on the way to the formatter still raise the one
  // counter.
  int* count;
};

class LogTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // Opens all levels and clears the filter before the recorder is attached, so that each test
    // starts with everything let through.
    Log::SetLogLevel(LOGLEVEL_TRACE);
    Log::SetLogFilter("");
    Log::RegisterCallback(&Recorder::Callback, &rec);
  }
  void TearDown() override
  {
    // The recorder is a member of the fixture and dies with it. Unless it is unregistered here,
    // the logger would keep a dangling pointer and the next message would write through it.
    Log::UnregisterCallback(&Recorder::Callback, &rec);
    Log::SetLogLevel(LOGLEVEL_TRACE);
    Log::SetLogFilter("");
    Log::SetConsoleOutputParams(false);
    Log::SetFileOutputParams(false, nullptr);
  }

  Recorder rec;
};

} // namespace

// The specialisation has to come before the first log call that uses Counted. It inherits from the
// int formatter and so takes over its parsing of the format string.
template<>
struct fmt::formatter<Counted> : fmt::formatter<int>
{
  template<typename FormatContext>
  auto format(const Counted& c, FormatContext& ctx) const
  {
    // Counts before printing, so the first formatting prints 1 and the test can see the count in
    // the text as well.
    ++*c.count;
    return fmt::formatter<int>::format(*c.count, ctx);
  }
};

TEST_F(LogTest, LevelGatesDeliveryAndFormatting)
{
  Log::SetLogLevel(LOGLEVEL_INFO);
  EXPECT_EQ(Log::GetLogLevel(), LOGLEVEL_INFO);

  int formatted = 0;
  int arguments_built = 0;
  auto build = [&]()
  {
    ++arguments_built;
    return 1;
  };
  // The level check stands in front of the arguments: build() is not even called for a filtered
  // message. Arguments of log calls must therefore have no side effects that the program relies
  // on.
  VERBOSE_LOG("{} {}", Counted{&formatted}, build());
  DEBUG_LOG("{}", Counted{&formatted});
  EXPECT_TRUE(rec.messages.empty());
  EXPECT_EQ(formatted, 0);
  EXPECT_EQ(arguments_built, 0);
  EXPECT_FALSE(Log::IsLogVisible(LOGLEVEL_VERBOSE, "LogTest"));
  EXPECT_TRUE(Log::IsLogVisible(LOGLEVEL_INFO, "LogTest"));

  // Errors rank above the INFO limit and pass. The object is formatted exactly once, hence the
  // text "failed 1".
  ERROR_LOG("failed {}", Counted{&formatted});
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(rec.messages[0].text, "failed 1");
  EXPECT_EQ(rec.messages[0].level, LOGLEVEL_ERROR);
}

TEST_F(LogTest, FunctionNameOnlyForErrorAndWarning)
{
  ERROR_LOG("e");
  WARNING_LOG("w");
  INFO_LOG("i");
  VERBOSE_LOG("v");
  DEV_LOG("d");
  DEBUG_LOG("b");
  TRACE_LOG("t");
  GENERIC_LOG("Other", LOGLEVEL_INFO, "g {}", 1);

  ASSERT_EQ(rec.messages.size(), 8u);
  const LOGLEVEL levels[] = {LOGLEVEL_ERROR, LOGLEVEL_WARNING, LOGLEVEL_INFO,  LOGLEVEL_VERBOSE,
                             LOGLEVEL_DEV,   LOGLEVEL_DEBUG,   LOGLEVEL_TRACE, LOGLEVEL_INFO};
  for (size_t i = 0; i < rec.messages.size(); i++)
  {
    EXPECT_EQ(rec.messages[i].level, levels[i]);
    // The body of a test is a method called TestBody, which is the name the macros pick up. Only
    // the first two messages, the error and the warning, carry it.
    EXPECT_EQ(rec.messages[i].function, (i < 2) ? "TestBody" : "<null>");
    EXPECT_EQ(rec.messages[i].channel, (i < 7) ? "LogTest" : "Other");
  }
  EXPECT_EQ(rec.messages[7].text, "g 1");
}

TEST_F(LogTest, ChannelFilterMatchesSubstrings)
{
  struct Case
  {
    const char* filter;
    const char* channel;
    bool passes;
  };
  // The search runs opposite to what one might expect: a channel is dropped when its name occurs
  // inside the filter text. "ROM" is dropped by "CDROM SPU", while "CDROMAsyncReader" passes
  // because the filter doesn't contain that whole name.
  const Case cases[] = {
      {"GPU", "GPU", false},         {"GPU", "PU", false},
      {"GPU", "GPU_HW", true},       {"GPU", "CDROM", true},
      {"", "CDROM", true},           {"", "", false},
      {"CDROM SPU", "CDROM", false}, {"CDROM SPU", "SPU", false},
      {"CDROM SPU", "ROM", false},   {"CDROM SPU", "CDROMAsyncReader", true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "filter '" << c.filter << "' channel '" << c.channel << "'");
    rec.messages.clear();
    Log::SetLogFilter(c.filter);
    Log::Write(c.channel, LOGLEVEL_INFO, "text");
    Log::WriteFmtArgs(c.channel, LOGLEVEL_INFO, "{}", fmt::make_format_args("fmt"));
    // Write() and WriteFmtArgs() each deliver one message, so a channel that passes gives 2.
    // IsLogVisible() must come to the same answer as the real delivery.
    EXPECT_EQ(rec.messages.size(), c.passes ? 2u : 0u);
    EXPECT_EQ(Log::IsLogVisible(LOGLEVEL_INFO, c.channel), c.passes);
  }
}

TEST_F(LogTest, DuplicateRegistrationDeliversTwice)
{
  // SetUp() has already registered this pair, so this is its second entry and each message now
  // arrives twice.
  Log::RegisterCallback(&Recorder::Callback, &rec);
  Log::Write("Chan", LOGLEVEL_INFO, "once");
  EXPECT_EQ(rec.messages.size(), 2u);
  // Removes one entry and not both: the next message arrives once and brings the total to 3. Each
  // registration needs its own unregister call.
  Log::UnregisterCallback(&Recorder::Callback, &rec);
  Log::Write("Chan", "Fn", LOGLEVEL_INFO, "again");
  ASSERT_EQ(rec.messages.size(), 3u);
  EXPECT_EQ(rec.messages[2].function, "Fn");

  // Unknown pairs are ignored.
  Log::UnregisterCallback(&Recorder::Callback, nullptr);
  Log::Write("Chan", LOGLEVEL_INFO, "still");
  EXPECT_EQ(rec.messages.size(), 4u);
}

TEST_F(LogTest, LongMessageArrivesWhole)
{
  const std::string text(1000, 'L');
  INFO_LOG("{}", text);
  ASSERT_EQ(rec.messages.size(), 1u);
  // Comparing the whole text would show a message cut short by a buffer of fixed size.
  EXPECT_EQ(rec.messages[0].text, text);
}

TEST_F(LogTest, DisplayLineFormats)
{
  struct Case
  {
    const char* function;
    LOGLEVEL level;
    bool timestamp;
    bool color;
    const char* pattern;
  };
  // With a function name the line shows the level letter and the name in brackets, and leaves the
  // channel out; without one it shows letter, slash and channel. The colour code comes after the
  // timestamp, and the reset stands before the newline, so the colour never runs into the next
  // line.
  const Case cases[] = {
      {"Open", LOGLEVEL_ERROR, true, true, R"(\[ *\d+\.\d{4}\] \x1b\[1;31mE\(Open\): msg\x1b\[0m\n)"},
      {nullptr, LOGLEVEL_INFO, true, true, R"(\[ *\d+\.\d{4}\] \x1b\[1;37mI/DynamicLibrary: msg\x1b\[0m\n)"},
      {"Open", LOGLEVEL_WARNING, false, true, R"(\x1b\[1;33mW\(Open\): msg\x1b\[0m\n)"},
      {nullptr, LOGLEVEL_TRACE, false, false, R"(T/DynamicLibrary: msg\n)"},
      {nullptr, LOGLEVEL_VERBOSE, false, true, R"(\x1b\[1;32mV/DynamicLibrary: msg\x1b\[0m\n)"},
      {nullptr, LOGLEVEL_DEV, false, true, R"(\x1b\[0;37mD/DynamicLibrary: msg\x1b\[0m\n)"},
      {nullptr, LOGLEVEL_DEBUG, false, true, R"(\x1b\[0;32mB/DynamicLibrary: msg\x1b\[0m\n)"},
      {nullptr, LOGLEVEL_TRACE, false, true, R"(\x1b\[0;34mT/DynamicLibrary: msg\x1b\[0m\n)"},
      {nullptr, LOGLEVEL_NONE, false, true, R"(\x1b\[0mX/DynamicLibrary: msg\x1b\[0m\n)"},
  };
  for (const Case& c : cases)
  {
    SmallString line;
    // The last argument asks for the newline at the end; the call after the loop passes false and
    // its line stops at the text.
    Log::FormatLogMessageForDisplay(line, "DynamicLibrary", c.function, c.level, "msg", c.timestamp, c.color, true);
    SCOPED_TRACE(std::string(line.view()));
    // regex_match must cover the entire line, so any stray character before or after the pattern
    // fails the case.
    EXPECT_TRUE(std::regex_match(std::string(line.view()), std::regex(c.pattern)));
  }

  SmallString width;
  // The time is padded on the left to keep columns aligned: 12.3456 has seven characters and gets
  // three spaces.
  Log::FormatLogMessageForDisplay(width, "C", nullptr, LOGLEVEL_INFO, "m", true, false, false);
  // "[" + 10 characters + "] "
  EXPECT_EQ(width.view().substr(11, 2), "] ");
  EXPECT_EQ(width.view().substr(13), "I/C: m");
}

TEST_F(LogTest, ConsoleChoosesStreamByLevel)
{
  Log::SetConsoleOutputParams(true, false);
  EXPECT_TRUE(Log::IsConsoleOutputEnabled());

  // Both captures must be running before the first write, and are ended before the checks so that
  // the test's own output isn't caught.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Log::Write("Con", LOGLEVEL_WARNING, "warn");
  Log::Write("Con", LOGLEVEL_INFO, "info");
  Log::Write("Con", LOGLEVEL_NONE, "none");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "\x1b[1;37mI/Con: info\x1b[0m\n");
  // Information goes to stdout, while warnings go to stderr, and so do messages of level NONE.
  // Keeping the streams apart lets a user redirect one of them.
  EXPECT_EQ(err, "\x1b[1;33mW/Con: warn\x1b[0m\n\x1b[0mX/Con: none\x1b[0m\n");

  Log::SetConsoleOutputParams(false);
  EXPECT_FALSE(Log::IsConsoleOutputEnabled());
  testing::internal::CaptureStdout();
  Log::Write("Con", LOGLEVEL_INFO, "quiet");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(LogTest, UnopenableLogFileIsReportedThroughCallbacks)
{
  Log::SetLogLevel(LOGLEVEL_NONE);
  // Either setting alone would stop an error on channel "Log": the level lets only NONE through
  // and the filter contains the channel name. The report still arrives, so it goes round both.
  Log::SetLogFilter("Log");
  Log::SetFileOutputParams(true, "/nonexistent-folder/quellbrook.log");
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].channel, "Log");
  EXPECT_EQ(rec.messages[0].function, "SetFileOutputParams");
  EXPECT_EQ(rec.messages[0].level, LOGLEVEL_ERROR);
  EXPECT_EQ(rec.messages[0].text, "Failed to open log file '/nonexistent-folder/quellbrook.log'");
}

TEST_F(LogTest, FileOutputWritesTimestampedLinesToFirstFile)
{
  // Writable arrays, because mkstemp() replaces the X characters in place. It also creates and
  // opens the file, and the descriptor is closed at once since only the name is needed.
  char first[] = "/tmp/qb_log_test_XXXXXX";
  char second[] = "/tmp/qb_log_test_XXXXXX";
  close(mkstemp(first));
  close(mkstemp(second));

  Log::SetFileOutputParams(true, first, false);
  // A file is already open, so this call changes nothing: both messages land in the first file and
  // the second stays empty. To switch files, the output has to be turned off first.
  Log::SetFileOutputParams(true, second, false);
  Log::Write("FileChan", LOGLEVEL_INFO, "to file");
  Log::Write("FileChan", "Fn", LOGLEVEL_ERROR, "with function");
  // Closes the file, which flushes it for the read below and keeps "after close" out of it.
  Log::SetFileOutputParams(false, nullptr);
  Log::Write("FileChan", LOGLEVEL_INFO, "after close");

  auto read = [](const char* path)
  {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  const std::string content = read(first);
  EXPECT_TRUE(std::regex_match(content, std::regex(R"(\[ *\d+\.\d{4}\] I/FileChan: to file\n)"
                                                   R"(\[ *\d+\.\d{4}\] E\(Fn\): with function\n)")))
      << content;
  EXPECT_EQ(read(second), "");
  std::remove(first);
  std::remove(second);
}

TEST_F(LogTest, DebugOutputTogglesWithoutDisturbingOthers)
{
  EXPECT_FALSE(Log::IsDebugOutputEnabled());
  Log::SetDebugOutputParams(true);
  Log::SetDebugOutputParams(true);
  EXPECT_TRUE(Log::IsDebugOutputEnabled());
  Log::Write("Dbg", LOGLEVEL_INFO, "seen");
  // TearDown() doesn't reset this output, so the test has to switch it off itself.
  Log::SetDebugOutputParams(false);
  EXPECT_FALSE(Log::IsDebugOutputEnabled());
  Log::Write("Dbg", LOGLEVEL_INFO, "seen again");
  // The recorder gets each message once, so neither the repeated switching on nor the switching
  // off touched its registration.
  EXPECT_EQ(rec.messages.size(), 2u);
}

TEST(LogTime, MessageTimeAdvances)
{
  const float a = Log::GetCurrentMessageTime();
  const float b = Log::GetCurrentMessageTime();
  EXPECT_GE(a, 0.0f);
  // Equal values are allowed, as two calls in quick succession can read the same time.
  EXPECT_GE(b, a);
}
