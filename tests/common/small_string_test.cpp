/*
 * Checks a string class that starts in a buffer inside the object and moves to the heap when the
 * text outgrows it. TinyString, SmallString and SmallStackString<512> differ in the size of that
 * inline buffer. Many tests look at is_on_heap and buffer_size besides the text, because growing,
 * shrinking and moving behave differently on each side of that limit. Others cover edge positions,
 * empty strings and arguments that point into the string's own buffer.
 */
#include "common/small_string.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <string>

TEST(SmallString, FreshTinyStringIsInlineAndEmpty)
{
  TinyString s;
  EXPECT_EQ(s.length(), 0u);
  // The size includes the terminator: 64 characters and one more byte. The other two types follow
  // the same rule with 256 and 512.
  EXPECT_EQ(s.buffer_size(), 65u);
  EXPECT_FALSE(s.is_on_heap());
  EXPECT_TRUE(s.empty());
  // An empty string gives a view with a null pointer, while c_str() still returns a valid empty C
  // string. Code that needs a terminator must use the latter.
  EXPECT_EQ(s.view().data(), nullptr);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(SmallString().buffer_size(), 257u);
  EXPECT_EQ(SmallStackString<512>().buffer_size(), 513u);
}

TEST(SmallString, GrowthMovesToHeapWithDoubledOrNeededSize)
{
  TinyString s;
  // 64 characters and the terminator fill the 65 inline bytes exactly, so only the next character
  // forces a move to the heap.
  s.append(std::string(64, 'a'));
  EXPECT_FALSE(s.is_on_heap());
  EXPECT_EQ(s.buffer_size(), 65u);
  s.append('b');
  EXPECT_TRUE(s.is_on_heap());
  // Growth takes the larger of twice the old size and the size needed. Here 66 bytes are needed,
  // so doubling wins with 130; below, 200 characters need 201, which is more than 130.
  EXPECT_EQ(s.buffer_size(), 130u);
  EXPECT_EQ(s.view(), std::string(64, 'a') + "b");

  TinyString t;
  t.append(std::string(200, 'x'));
  EXPECT_TRUE(t.is_on_heap());
  EXPECT_EQ(t.buffer_size(), 201u);
  EXPECT_EQ(t.length(), 200u);
}

TEST(SmallString, AppendHex)
{
  const unsigned char bytes[] = {10, 255};
  SmallString s("x=");
  s.append_hex(bytes, 2);
  EXPECT_EQ(s.view(), "x=0A, FF");
  // Zero bytes append nothing, not even a separator.
  s.append_hex(bytes, 0);
  EXPECT_EQ(s.view(), "x=0A, FF");
}

TEST(SmallString, SprintfRetriesOnHeapForLongText)
{
  const std::string long_text(1023, 'q');
  SmallString s("old");
  // The text is longer than the inline buffer, and it replaces the old contents instead of
  // following them.
  s.sprintf("%s", long_text.c_str());
  EXPECT_EQ(s.view(), long_text);

  const std::string longer(5000, 'z');
  s.append_sprintf("%s!", longer.c_str());
  EXPECT_EQ(s.view(), long_text + longer + "!");

  s.assign("tail");
  s.prepend_sprintf("%d-", 42);
  EXPECT_EQ(s.view(), "42-tail");
  EXPECT_EQ(TinyString::from_sprintf("%05d", 7).view(), "00007");
}

TEST(SmallString, NegativeOffsetsAndClamping)
{
  // The op chooses the branch in the loop. Insert rows ignore count.
  struct Case
  {
    const char* op;
    s32 offset;
    s32 count;
    const char* expected;
  };
  // A negative offset counts back from the end and stops at 0, so -2 in "hello" is index 3 and
  // inserting there gives "hel" + "XY" + "lo". Offsets past the end mean the end. Counts are cut
  // to what is left; with INT_MAX, adding offset and count first would overflow s32.
  const Case cases[] = {
      {"erase", -1, INT_MAX, "hell"}, {"erase", 1, -1, "h"},        {"erase", 0, 5, ""},
      {"erase", 10, 3, "hello"},      {"erase", -100, 2, "llo"},    {"erase", 2, 100, "he"},
      {"substr", -3, 2, "ll"},        {"substr", 1, -1, "ello"},    {"substr", -100, 1, "h"},
      {"substr", 5, 3, ""},           {"insert", -2, 0, "helXYlo"}, {"insert", -100, 0, "XYhello"},
      {"insert", 100, 0, "helloXY"},  {"insert", 0, 0, "XYhello"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.op << "(" << c.offset << ", " << c.count << ")");
    TinyString s("hello");
    std::string result;
    if (std::string_view(c.op) == "erase")
    {
      s.erase(c.offset, c.count);
      result = s.view();
      // Erasing has to move the terminator too, or C functions would still see the removed tail.
      EXPECT_EQ(s.c_str()[s.length()], '\0');
    }
    else if (std::string_view(c.op) == "substr")
    {
      result = s.substr(c.offset, c.count);
    }
    else
    {
      s.insert(c.offset, "XY");
      result = s.view();
    }
    EXPECT_EQ(result, c.expected);
  }

  TinyString s("hello");
  // An empty substring has a null pointer, just like the view of an empty string.
  EXPECT_EQ(s.substr(5, 3).data(), nullptr);
  s.insert(-2, "");
  EXPECT_EQ(s.view(), "hello");
}

TEST(SmallString, ComparisonAndEquality)
{
  // If one string is a prefix of the other, the shorter one comes first. Otherwise the result is
  // that of comparing the shared length.
  EXPECT_EQ(TinyString("abc").compare("abcd"), -1);
  EXPECT_EQ(TinyString("abcd").compare("abc"), 1);
  EXPECT_GT(TinyString("abd").compare("abc"), 0);
  EXPECT_EQ(TinyString("abd").compare("abc"), std::strncmp("abd", "abc", 3));
  EXPECT_EQ(TinyString("ABC").icompare("abc"), 0);
  EXPECT_EQ(TinyString().compare(""), 0);
  EXPECT_EQ(TinyString().compare("a"), -1);
  EXPECT_EQ(TinyString("a").compare(""), 1);

  const TinyString key("Key"), upper("KEY");
  EXPECT_TRUE(key.iequals(upper));
  EXPECT_FALSE(key.equals(upper));
  EXPECT_TRUE(key.equals(std::string_view("Key")));
  EXPECT_FALSE(key.equals(std::string_view("Ke")));
  EXPECT_TRUE(TinyString().equals(""));
  EXPECT_FALSE(TinyString().equals("a"));
  EXPECT_TRUE(TinyString().equals(TinyString()));
  EXPECT_TRUE(key.iequals(std::string("kEy")));
}

TEST(SmallString, PrefixSuffixSearchCount)
{
  const SmallString s("hello");
  EXPECT_TRUE(s.starts_with("he"));
  EXPECT_FALSE(s.starts_with("HE"));
  // Passing false as the second argument ignores letter case.
  EXPECT_TRUE(s.starts_with("HE", false));
  EXPECT_TRUE(s.ends_with("LLO", false));
  // A suffix longer than the string must be refused before any bytes are compared.
  EXPECT_FALSE(s.ends_with("hello!"));
  EXPECT_TRUE(s.ends_with(std::string("lo")));

  EXPECT_EQ(TinyString().find('a'), -1);
  EXPECT_EQ(TinyString().rfind('a'), -1);
  EXPECT_EQ(TinyString().find("a"), -1);
  EXPECT_EQ(s.find("lo", 0), 3);
  // The offset does not cap the result as it does in std::string::rfind, where 0 would allow only
  // index 0. Here the last "l" is found.
  EXPECT_EQ(s.rfind('l', 0), 3);
  EXPECT_EQ(s.find('l', 0), 2);
  EXPECT_EQ(s.find('l', 4), -1);
  EXPECT_EQ(s.find('z'), -1);
  EXPECT_EQ(s.count('l'), 2u);
}

TEST(SmallString, ResizeFillsWithOrWithoutGrowth)
{
  TinyString inl("ab");
  inl.resize(5, '*');
  EXPECT_EQ(inl.view(), "ab***");
  EXPECT_FALSE(inl.is_on_heap());

  TinyString grown("ab");
  grown.resize(100, '*');
  EXPECT_EQ(grown.view(), "ab" + std::string(98, '*'));
  EXPECT_TRUE(grown.is_on_heap());
  EXPECT_GE(grown.buffer_size(), 101u);

  // The last argument asks for a shrink: three characters and the terminator leave 4 bytes. The
  // text would fit inline again but stays on the heap.
  grown.resize(3, ' ', true);
  EXPECT_EQ(grown.view(), "ab*");
  EXPECT_EQ(grown.buffer_size(), 4u);
  EXPECT_TRUE(grown.is_on_heap());
}

TEST(SmallString, ReserveAndShrink)
{
  TinyString s("abc");
  s.reserve(10);
  EXPECT_FALSE(s.is_on_heap());
  // The request counts characters without the terminator, so 100 needs at least 101 bytes.
  s.reserve(100);
  EXPECT_TRUE(s.is_on_heap());
  EXPECT_GE(s.buffer_size(), 101u);
  EXPECT_EQ(s.view(), "abc");
  s.shrink_to_fit();
  EXPECT_EQ(s.buffer_size(), 4u);
  s.clear();
  s.shrink_to_fit();
  // Even an empty heap string keeps one byte, for its terminator.
  EXPECT_EQ(s.buffer_size(), 1u);
  EXPECT_STREQ(s.c_str(), "");

  TinyString inl("abc");
  // The inline buffer is part of the object and can't shrink.
  inl.shrink_to_fit();
  EXPECT_EQ(inl.buffer_size(), 65u);
}

TEST(SmallString, MovesTakeHeapBufferOrCopyInline)
{
  TinyString heap;
  heap.append(std::string(100, 'h'));
  // Kept so that the check below can tell a buffer that was taken over from one that was copied.
  const char* buffer = heap.c_str();

  TinyString target("x");
  target.assign(std::move(heap));
  EXPECT_EQ(target.c_str(), buffer);
  EXPECT_EQ(target.length(), 100u);
  EXPECT_EQ(heap.length(), 0u);
  // The source has given its buffer away and reports no capacity at all, not even the inline size.
  EXPECT_EQ(heap.buffer_size(), 0u);

  TinyString inl("inline");
  TinyString target2;
  target2.assign(std::move(inl));
  EXPECT_EQ(target2.view(), "inline");
  // Inline text can't be handed over, so the move copies it and the source keeps its contents.
  EXPECT_EQ(inl.view(), "inline");

  SmallString source;
  source.append(std::string(300, 's'));
  TinyString target3;
  target3 = std::move(source);
  EXPECT_EQ(target3.length(), 300u);
  // Between types of different inline size the text is copied, even from an rvalue, so the source
  // still has its 300 characters.
  EXPECT_EQ(source.length(), 300u);
}

TEST(SmallString, AssignPrependAndSelfReference)
{
  TinyString s;
  s.assign("abc", 2);
  EXPECT_EQ(s.view(), "ab");
  s.prepend('>');
  s.prepend(std::string_view("<<"));
  EXPECT_EQ(s.view(), "<<>ab");
  // The argument lies inside the string's own buffer, so source and target overlap. Clearing
  // first, or copying without regard to overlap, would damage the text.
  s.assign(s.c_str() + 2);
  EXPECT_EQ(s.view(), ">ab");

  // Appending a string to itself across the growth boundary.
  TinyString grow(std::string(60, 'g'));
  grow.append(grow);
  EXPECT_EQ(grow.view(), std::string(120, 'g'));
  grow.assign("hello");
  // The source is the buffer being shifted to make room, so its bytes must be read as they were
  // before the insert: "he" + "hello" + "llo".
  grow.insert(2, grow.c_str(), 5);
  EXPECT_EQ(grow.view(), "hehellollo");
}

TEST(SmallString, FmtFormattingAndUpdateSize)
{
  SmallString s;
  s.format("{}-{:03}", "a", 7);
  EXPECT_EQ(s.view(), "a-007");
  s.append_format("{}", 1.5);
  EXPECT_EQ(s.view(), "a-0071.5");
  s.prepend_format("[{}]", 'c');
  EXPECT_EQ(s.view(), "[c]a-0071.5");

  fmt::format_to(std::back_inserter(s), "{}", "+");
  EXPECT_EQ(s.view(), "[c]a-0071.5+");

  const TinyString inner("inner");
  EXPECT_EQ(fmt::format("<{}>", inner), "<inner>");
  // The formatter honours width and alignment, as it does for ordinary strings.
  EXPECT_EQ(fmt::format("<{:>7}>", inner), "<  inner>");

  std::strcpy(s.data(), "raw");
  // Writing through data() doesn't change the stored length. This call counts it again up to the
  // terminator, so the writer must have put one there.
  s.update_size();
  EXPECT_EQ(s.view(), "raw");
}
