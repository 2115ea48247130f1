/*
 * Exercises the translation lookup of Host, whose results are pointers into one process-wide text
 * buffer. The tests compare addresses as well as contents, since an equal address shows that a
 * lookup was answered from the buffer and a distance between addresses shows how much was stored.
 * Because the buffer outlives a single test, those that depend on its fill level or layout empty
 * it first.
 */
#include "util/translation.h"

#include "support/log_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr size_t CACHE_SIZE = 4 * 1024 * 1024;

TEST(TranslationTest, SameTextTwiceGivesTheSamePointer)
{
  const char* first = Host::TranslateToCString("TranslationTest", "Hello");
  const char* second = Host::TranslateToCString("TranslationTest", std::string("Hello"));
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "Hello");
  EXPECT_EQ(Host::TranslateToStringView("TranslationTest", "Hello").data(), first);
  EXPECT_EQ(Host::TranslateToStringView("TranslationTest", "Hello"), "Hello");
  EXPECT_EQ(Host::TranslateToString("TranslationTest", "Hello"), "Hello");
}

// The context is part of the key: equal text under another context gets its own copy, and storing
// the second leaves the first where it was.
TEST(TranslationTest, SameTextInTwoContextsIsCachedTwice)
{
  const char* a = Host::TranslateToCString("ContextA", "Shared");
  const char* b = Host::TranslateToCString("ContextB", "Shared");
  EXPECT_NE(a, b);
  EXPECT_STREQ(a, "Shared");
  EXPECT_STREQ(b, "Shared");
  EXPECT_EQ(Host::TranslateToCString("ContextA", "Shared"), a);
  EXPECT_EQ(Host::TranslateToCString("ContextB", "Shared"), b);
}

TEST(TranslationTest, EmptyTextTakesNothingFromTheCache)
{
  EXPECT_STREQ(Host::TranslateToCString("Empty", ""), "");
  EXPECT_TRUE(Host::TranslateToStringView("Empty", "").empty());
  EXPECT_TRUE(Host::TranslateToString("Empty", "").empty());

  // Translations follow each other in the buffer, each with its NUL: nothing was stored between these two.
  Host::ClearTranslationCache();
  const char* a = Host::TranslateToCString("Empty", "a");
  EXPECT_STREQ(Host::TranslateToCString("Empty", ""), "");
  const char* b = Host::TranslateToCString("Empty", "b");
  // "a" takes two bytes, the letter and its NUL, so "b" starts at a + 2 only if the empty lookup
  // in between stored nothing.
  EXPECT_EQ(b, a + 2);
}

TEST(TranslationTest, ClearingKeepsHandedOutTextsIntact)
{
  const char* before = Host::TranslateToCString("Clear", "Kept text");
  Host::ClearTranslationCache();
  const char* after = Host::TranslateToCString("Clear", "Kept text");
  EXPECT_NE(before, after);
  EXPECT_STREQ(before, "Kept text");
  EXPECT_STREQ(after, "Kept text");

  // The next text follows at once: the store started again from the beginning of a buffer.
  EXPECT_EQ(Host::TranslateToCString("Clear", "Next"), after + std::strlen("Kept text") + 1);
}

TEST(TranslationTest, OverflowingTheCacheWarnsAndGoesOn)
{
  // Texts left by earlier tests would use up room and bring the overflow forward, so the count
  // starts from an empty buffer.
  Host::ClearTranslationCache();
  constexpr size_t text_size = 1024 * 1024;
  std::vector<std::string> texts;
  for (char c = 'a'; c < 'e'; c++)
    texts.emplace_back(text_size, c);

  ScopedLogRecorder recorder;
  std::vector<std::string_view> views;
  for (size_t i = 0; i < 3; i++)
    views.push_back(Host::TranslateToStringView("Overflow", texts[i]));
  EXPECT_FALSE(recorder.Contains("WARNING: Clearing translation string cache, it might need to be larger."));

  // Three texts and their NULs leave less than a fourth needs.
  const std::string_view fourth = Host::TranslateToStringView("Overflow", texts[3]);
  // Three texts take 3 * 1,048,577 = 3,145,731 bytes and leave 1,048,573, four fewer than the next
  // one needs. The lookup clears the cache, warns and still returns the text.
  EXPECT_EQ(fourth, texts[3]);
  const auto warning = recorder.Find("WARNING: Clearing translation string cache, it might need to be larger.");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->channel, "Host");
  EXPECT_EQ(warning->level, LOGLEVEL_ERROR);

  // Earlier texts are still readable where they were handed out, and are looked up anew (two of them, which still
  // fit beside the fourth).
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(views[i], texts[i]) << i;
  for (size_t i = 0; i < 2; i++)
  {
    const std::string_view again = Host::TranslateToStringView("Overflow", texts[i]);
    EXPECT_EQ(again, texts[i]) << i;
    EXPECT_NE(again.data(), views[i].data()) << i;
  }
  // The two repeated lookups must not have caused another clearing, or the fourth text would now
  // have a new address.
  EXPECT_EQ(Host::TranslateToStringView("Overflow", texts[3]).data(), fourth.data());
}

TEST(TranslationTest, TextLargerThanTheWholeCacheIsFatal)
{
  // With its NUL this text fills the buffer to the last byte; one more character, as below, can't
  // fit even after clearing.
  const std::string fits(CACHE_SIZE - 1, 'x');
  EXPECT_EQ(Host::TranslateToStringView("Huge", fits).size(), fits.size());

  const std::string huge(CACHE_SIZE, 'x');
  // The death test runs the call in a child process, so the abort doesn't end the test run.
  EXPECT_DEATH(Host::TranslateToCString("Huge", huge), "Failed to get translated string after clearing cache.");
}

TEST(TranslationTest, ThreadsShareOneCopyOfEachText)
{
  Host::ClearTranslationCache();
  constexpr size_t num_threads = 4;
  constexpr size_t num_texts = 200;
  // Sized before the threads start, so the outer vector doesn't move. Each thread appends to its
  // own inner vector, which needs no lock, and results are read after the joins.
  std::vector<std::vector<const char*>> results(num_threads);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < num_threads; t++)
  {
    threads.emplace_back(
        [t, &results]
        {
          for (size_t i = 0; i < num_texts; i++)
            results[t].push_back(Host::TranslateToCString("Threads", "text " + std::to_string(i)));
        });
  }
  for (std::thread& thread : threads)
    thread.join();

  for (size_t i = 0; i < num_texts; i++)
  {
    EXPECT_STREQ(results[0][i], ("text " + std::to_string(i)).c_str());
    for (size_t t = 1; t < num_threads; t++)
      EXPECT_EQ(results[t][i], results[0][i]) << t << " " << i;
  }
}

TEST(TranslationTest, FrontendCopyFitsExactlyOrRefuses)
{
  // The dashes show stray writes: with a stated size of 3 the fourth byte must stay '-', so the
  // copy adds no NUL.
  char buffer[4] = {'-', '-', '-', '-'};
  EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("C", "abc", buffer, 3), 3);
  EXPECT_EQ(std::string_view(buffer, 4), "abc-");
  EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("C", "abcd", buffer, 3), -1);
  EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("C", "", buffer, 0), 0);
}

} // namespace
