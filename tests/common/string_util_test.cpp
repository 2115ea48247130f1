/*
 * Checks the free string helpers and the Shift-JIS conversion. Most tests run a table of inputs
 * through one function, with rows chosen at the edges: empty text, bad digits, cut-off sequences
 * and numeric limits. An empty optional stands for a failed parse, which several tests keep apart
 * from an empty but valid result. The byte pattern tests plant a known routine in a buffer and
 * look for its offset. The Shift-JIS tests first cover folding to ASCII in place, then the
 * conversion to UTF-8, and at the end read the lookup table directly.
 */
#include "common/string_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

// The size is 0x3100: 0x100 entries for single bytes, then 256 for each lead byte from 0x80 to
// 0x9F and from 0xE0 to 0xEF. The two_byte lambda further down relies on this layout.
extern const u16 shiftJIS_convTable[12544];

namespace
{

// Takes ints so that literals such as 0xFF need no cast at the call; each is cut to its low 8
// bits.
std::vector<u8> Bytes(std::initializer_list<int> values)
{
  std::vector<u8> ret;
  for (int v : values)
    ret.push_back(static_cast<u8>(v));
  return ret;
}

// Takes its argument by value, because sjis2utf8 is handed a writable buffer and the callers pass
// literals. The result is released with free, not delete. A null result becomes "<null>", so that
// a failure shows up as a mismatch rather than a crash.
std::string SJISToUTF8(std::string sjis)
{
  std::unique_ptr<char, decltype(&std::free)> res(sjis2utf8(sjis.data()), &std::free);
  return res ? std::string(res.get()) : std::string("<null>");
}

} // namespace

TEST(StringUtil, WildcardMatch)
{
  struct Case
  {
    const char* subject;
    const char* mask;
    bool ignore_case;
    bool expected;
  };
  // A star matches any run, including an empty one, and a question mark exactly one character.
  // "abcbcd" against "a*bcd" needs a second try: the first "bc" is followed by "b", so the star
  // has to stretch until "bcd" fits at the end.
  static constexpr Case cases[] = {
      {"Game.CUE", "*.cue", true, true},
      {"Game.CUE", "*.cue", false, false},
      {"game.cue", "*.cue", false, true},
      {"a", "a*", false, true},
      {"", "*", false, true},
      {"", "?", false, false},
      {"", "", false, true},
      {"abc", "", false, false},
      {"abc", "a?c", false, true},
      {"abc", "a??c", false, false},
      {"abcbcd", "a*bcd", false, true},
      {"abcbce", "a*bcd", false, false},
      {"mississippi", "m*iss*ppi", false, true},
      {"mississippi", "m*iss*ppx", false, false},
      {"SCES_123.45", "sces_???.??", true, true},
      {"track01.bin", "*.*", false, true},
      {"x", "**x**", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringUtil::WildcardMatch(c.subject, c.mask, c.ignore_case), c.expected)
        << c.subject << " / " << c.mask << " ignore_case=" << c.ignore_case;
}

TEST(StringUtil, StrlcpyAndStrnlen)
{
  char buf[4];
  // The result is the length of the source, not the number of characters copied, so a result of at
  // least the buffer size means the text was cut. Here 6 is reported while only "abc" and the
  // terminator fit.
  EXPECT_EQ(StringUtil::Strlcpy(buf, "abcdef", sizeof(buf)), 6u);
  EXPECT_STREQ(buf, "abc");
  // The view ends after two characters without a terminator, so the copy must go by the view's
  // length.
  EXPECT_EQ(StringUtil::Strlcpy(buf, std::string_view("xyzw", 2), sizeof(buf)), 2u);
  EXPECT_STREQ(buf, "xy");
  // A size of 1 has room for the terminator only.
  EXPECT_EQ(StringUtil::Strlcpy(buf, "q", 1), 1u);
  EXPECT_STREQ(buf, "");

  const char text[] = {'a', 'b', '\0', 'c'};
  EXPECT_EQ(StringUtil::Strnlen(text, 4), 2u);
  // The limit comes first: with 1, the search stops before it reaches the terminator.
  EXPECT_EQ(StringUtil::Strnlen(text, 1), 1u);
}

TEST(StringUtil, CaseInsensitiveCompare)
{
  EXPECT_TRUE(StringUtil::EqualNoCase("GPU", "gpu"));
  EXPECT_FALSE(StringUtil::EqualNoCase("GPU", "gpus"));
  EXPECT_TRUE(StringUtil::EqualNoCase("", ""));
  // Only the sign matters. By plain ASCII value "C" comes before "b", so this fails unless both
  // are folded to the same case first.
  EXPECT_LT(StringUtil::CompareNoCase("b", "C"), 0);
  EXPECT_GT(StringUtil::CompareNoCase("abc", "AB"), 0);
  EXPECT_EQ(StringUtil::CompareNoCase("Abc", "aBC"), 0);
}

TEST(StringUtil, DecodeHex)
{
  struct Case
  {
    const char* text;
    std::optional<std::vector<u8>> expected;
  };
  // Digits are read in pairs, and a single digit left at the end is dropped. So "a" succeeds with
  // no bytes, which is not the same as std::nullopt for a pair that doesn't start with a hex
  // digit.
  const Case cases[] = {
      {"0aFF", Bytes({10, 255})}, {"abc", Bytes({0xAB})}, {"0A", Bytes({10})}, {"1g", Bytes({1})}, {"g1", std::nullopt},
      {"zz", std::nullopt},       {"00zz", std::nullopt}, {"a", Bytes({})},    {"", Bytes({})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringUtil::DecodeHex(c.text), c.expected) << c.text;
}

TEST(StringUtil, EncodeHexAndBase64)
{
  const u8 bytes[] = {10, 255};
  EXPECT_EQ(StringUtil::EncodeHex(bytes, 2), "0aff");
  EXPECT_EQ(StringUtil::EncodeHex(bytes, 0), "");
  // A negative length counts as empty instead of turning into a huge unsigned size.
  EXPECT_EQ(StringUtil::EncodeHex(bytes, -1), "");

  // RFC 4648 test vectors.
  const std::pair<const char*, const char*> base64[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"ab", "YWI="},
  };
  for (const auto& [in, out] : base64)
    EXPECT_EQ(StringUtil::EncodeBase64(in), out) << in;
  // The explicit length keeps the zero byte in the input. The four groups of six bits are 62, 63,
  // 60 and 0, which covers the "+" and "/" of the alphabet.
  EXPECT_EQ(StringUtil::EncodeBase64(std::string_view("\xFB\xFF\x00", 3)), "+/8A");
}

TEST(StringUtil, URLComponents)
{
  // Escapes use upper-case hex digits.
  const std::pair<const char*, const char*> encode[] = {
      {"a b/c", "a%20b%2Fc"},
      {"Az09-._~", "Az09-._~"},
      {"\xC3\xA9+", "%C3%A9%2B"},
      {"", ""},
  };
  for (const auto& [in, out] : encode)
    EXPECT_EQ(StringUtil::EncodeURLComponent(in), out) << in;

  // An incomplete escape stays in the text, so "100%" is unchanged, whereas Path::URLDecode drops
  // the percent sign.
  const std::pair<const char*, const char*> decode[] = {
      {"%41%2", "A%2"}, {"a%20b%2Fc", "a b/c"}, {"%c3%A9", "\xC3\xA9"}, {"a+b", "a+b"},
      {"%zz1", "%zz1"}, {"%4g", "\x04"},        {"100%", "100%"},       {"%", "%"},
  };
  for (const auto& [in, out] : decode)
    EXPECT_EQ(StringUtil::DecodeURLComponent(in), out) << in;
}

TEST(StringUtil, StripAndSplit)
{
  EXPECT_EQ(StringUtil::StripWhitespace(" \t\r\n\v\fab c \n"), "ab c");
  // Nothing is left of an all-blank text, and the view returned has a null pointer.
  EXPECT_EQ(StringUtil::StripWhitespace("   ").data(), nullptr);
  std::string owned = "\t x y \r\n";
  StringUtil::StripWhitespace(&owned);
  EXPECT_EQ(owned, "x y");

  using Views = std::vector<std::string_view>;
  // Each piece is trimmed. A delimiter at the very end adds no empty piece, but one at the start
  // does; the last argument drops all empty pieces.
  EXPECT_EQ(StringUtil::SplitString("a, b,,c,", ',', false), (Views{"a", "b", "", "c"}));
  EXPECT_EQ(StringUtil::SplitString("a, b,,c,", ',', true), (Views{"a", "b", "c"}));
  EXPECT_EQ(StringUtil::SplitString(",a", ',', false), (Views{"", "a"}));
  EXPECT_EQ(StringUtil::SplitString("", ',', false), Views{});
  // Trimming also removes the "\r", so lines with Windows endings come out clean.
  EXPECT_EQ(StringUtil::SplitNewString("x\ny\r\n", '\n', false), (std::vector<std::string>{"x", "y"}));
}

TEST(StringUtil, ReplaceAll)
{
  // The replacement contains the search text, so the search must go on behind what was inserted;
  // starting again from the same place would never end.
  EXPECT_EQ(StringUtil::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(StringUtil::ReplaceAll("one two one", "one", "1"), "1 two 1");
  // Empty search text would match at every position, so the input is returned as it is.
  EXPECT_EQ(StringUtil::ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(StringUtil::ReplaceAll("a.b.c", '.', '/'), "a/b/c");

  std::string s = "${title} - ${title}";
  StringUtil::ReplaceAll(&s, "${title}", "X");
  EXPECT_EQ(s, "X - X");
  std::string empty;
  StringUtil::ReplaceAll(&empty, "a", "b");
  EXPECT_EQ(empty, "");
}

TEST(StringUtil, ParseAssignmentString)
{
  std::string_view key = "old", value = "old";
  // Only the first "=" splits, and both sides are trimmed, so later "=" characters belong to the
  // value.
  EXPECT_TRUE(StringUtil::ParseAssignmentString(" Key = a = b ", &key, &value));
  EXPECT_EQ(key, "Key");
  EXPECT_EQ(value, "a = b");
  EXPECT_TRUE(StringUtil::ParseAssignmentString("k=", &key, &value));
  EXPECT_EQ(key, "k");
  EXPECT_EQ(value, "");
  EXPECT_FALSE(StringUtil::ParseAssignmentString("no assignment", &key, &value));
  // A failed parse clears both outputs, so the "k" from the previous call must be gone.
  EXPECT_TRUE(key.empty());
  EXPECT_TRUE(value.empty());
}

TEST(StringUtil, UTF8RoundTrip)
{
  struct Case
  {
    char32_t cp;
    const char* utf8;
  };
  // The rows sit on the changes of length: 0x7FF is the last code point with two bytes, 0x800 the
  // first with three, 0xFFFF the last with three, and 0x10FFFF the highest that exists.
  static constexpr Case cases[] = {
      {0x41, "A"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x6F22, "\xE6\xBC\xA2"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases)
  {
    std::string s;
    StringUtil::EncodeAndAppendUTF8(s, c.cp);
    EXPECT_EQ(s, c.utf8);
    char32_t decoded = 0;
    EXPECT_EQ(StringUtil::DecodeUTF8(s, 0, &decoded), s.length());
    EXPECT_EQ(decoded, c.cp);
  }

  std::string replacement;
  // One past the highest code point can't be encoded, so the replacement character U+FFFD is
  // written.
  StringUtil::EncodeAndAppendUTF8(replacement, 0x110000);
  EXPECT_EQ(replacement, "\xEF\xBF\xBD");

  // Invalid first bytes and truncated sequences consume one byte.
  const char* invalid[] = {"\x80", "\xF5\x80\x80\x80", "\xE6\xBC", "\xF0\x9F\x98"};
  for (const char* text : invalid)
  {
    char32_t decoded = 0;
    // Reporting one byte even for bad input lets a decoding loop move on and pick up again at the
    // next byte.
    EXPECT_EQ(StringUtil::DecodeUTF8(std::string_view(text), 0, &decoded), 1u);
    // This marker is far above the highest code point, so it can't be mistaken for a decoded
    // character.
    EXPECT_EQ(decoded, 0xFFFFFFFFu);
  }

  char32_t decoded = 0;
  // The result is the number of bytes used, not the new offset; the caller adds it to the 1 passed
  // in.
  EXPECT_EQ(StringUtil::DecodeUTF8(std::string_view("a\xC3\xA9"), 1, &decoded), 2u);
  EXPECT_EQ(decoded, 0xE9u);
}

TEST(StringUtil, Ellipsise)
{
  EXPECT_EQ(StringUtil::Ellipsise("short", 10), "short");
  EXPECT_EQ(StringUtil::Ellipsise("exactly10!", 10), "exactly10!");
  // The limit includes the ellipsis: 10 minus 3 dots leaves 7 characters of text. The
  // one-character ellipsis below leaves 3 of 4.
  EXPECT_EQ(StringUtil::Ellipsise("a longer title", 10), "a longe...");
  EXPECT_EQ(StringUtil::Ellipsise("abcdef", 4, "~"), "abc~");
  std::string s = "a longer title";
  StringUtil::EllipsiseInPlace(s, 10);
  EXPECT_EQ(s, "a longe...");
}

TEST(StringUtil, BytePatternSearch)
{
  static constexpr const char* fast_boot_pattern =
      "d8 ff bd 271c 00 bf af28 00 a4 af?? ?? 06 3c?? ?? c6 24c0 bf 04 3c?? ?? ?? 0f";
  // Matches the pattern byte for byte, with arbitrary values at the wildcard places 12, 13, 16, 17
  // and 24 to 26.
  const std::vector<u8> routine =
      Bytes({0xD8, 0xFF, 0xBD, 0x27, 0x1C, 0x00, 0xBF, 0xAF, 0x28, 0x00, 0xA4, 0xAF, 0x12, 0x34,
             0x06, 0x3C, 0x56, 0x78, 0xC6, 0x24, 0xC0, 0xBF, 0x04, 0x3C, 0x9A, 0xBC, 0xDE, 0x0F});
  ASSERT_EQ(routine.size(), 28u);

  // Overwrites data from the given offset and doesn't grow it, so offset plus 28 must not exceed
  // its size.
  const auto plant = [&routine](std::vector<u8>& data, std::size_t offset)
  { std::copy(routine.begin(), routine.end(), data.begin() + offset); };

  std::vector<u8> data(0x1000, 0x00);
  EXPECT_EQ(StringUtil::BytePatternSearch(data, fast_boot_pattern), std::nullopt);

  plant(data, 0x123);
  EXPECT_EQ(StringUtil::BytePatternSearch(data, fast_boot_pattern), 0x123u);

  // Two copies: the first one wins.
  plant(data, 0x800);
  EXPECT_EQ(StringUtil::BytePatternSearch(data, fast_boot_pattern), 0x123u);

  // A copy that ends at the last byte of the data is found.
  std::vector<u8> tail(0x200, 0xFF);
  plant(tail, tail.size() - routine.size());
  // The last possible start is the data size minus the pattern size, here 512 - 28 = 484. A loop
  // that ends one step early misses it.
  EXPECT_EQ(StringUtil::BytePatternSearch(tail, fast_boot_pattern), tail.size() - routine.size());

  // A fixed byte that differs breaks the match.
  tail[tail.size() - 1] = 0x0E;
  EXPECT_EQ(StringUtil::BytePatternSearch(tail, fast_boot_pattern), std::nullopt);

  // Data exactly as long as the pattern.
  EXPECT_EQ(StringUtil::BytePatternSearch(routine, fast_boot_pattern), 0u);
  // With 27 bytes the data is one short of the pattern. The size check must come before the
  // subtraction, which would otherwise wrap around.
  EXPECT_EQ(StringUtil::BytePatternSearch(std::span<const u8>(routine).first(27), fast_boot_pattern), std::nullopt);
}

TEST(StringUtil, BytePatternSyntax)
{
  const std::vector<u8> data = Bytes({0x00, 0x27, 0x1C, 0x3A, 0xB5, 0x99});
  struct Case
  {
    const char* pattern;
    std::optional<std::size_t> expected;
  };
  // A question mark can also stand for half a byte: "?A" finds 0x3A at 3, and "B?" finds 0xB5 at
  // 4. A single digit at the end is ignored, so "27 1" looks for 0x27 alone, and "2" leaves no
  // whole byte and finds nothing. "0099" fails because its bytes are both present but not
  // adjacent.
  const Case cases[] = {
      {"271c", 1},
      {"27 1c", 1},
      {"2\r7\n1 c", 1},
      {"27 1C", 1},
      {"?A", 3},
      {"B?", 4},
      {"?? B5", 3},
      {"1c??b5", 2},
      {"99", 5},
      {"271c\t00", 1},
      {"27 1", 1},
      {"", std::nullopt},
      {"2", std::nullopt},
      {"x27", std::nullopt},
      {"5?", std::nullopt},
      {"0099", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringUtil::BytePatternSearch(data, c.pattern), c.expected) << '"' << c.pattern << '"';
}

TEST(StringUtil, FromCharsBool)
{
  // Letter case is ignored, but the whole text has to be one of the words: neither a shortened
  // word nor extra text around it is accepted.
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"TRUE", true},
      {"On", true},
      {"1", true},
      {"yes", true},
      {"Enabled", true},
      {"off", false},
      {"Disabled", false},
      {"FALSE", false},
      {"no", false},
      {"0", false},
      {"", std::nullopt},
      {"t", std::nullopt},
      {"tru", std::nullopt},
      {"yes please", std::nullopt},
      {" true", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(StringUtil::FromChars<bool>(text), expected) << '"' << text << '"';
}

TEST(StringUtil, FromCharsNumbers)
{
  const std::pair<const char*, std::optional<int>> ints[] = {
      {"-2147483648", std::numeric_limits<int>::min()},
      {"2147483647", std::numeric_limits<int>::max()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"+5", std::nullopt},
      {" 5", std::nullopt},
      {"12ab", 12},
      {"007", 7},
      {"-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : ints)
    EXPECT_EQ(StringUtil::FromChars<int>(text), expected) << '"' << text << '"';

  EXPECT_EQ(StringUtil::FromChars<u32>("ffffffff", 16), 0xFFFFFFFFu);
  // One more than the u32 maximum is reported as a failure and not wrapped to 0.
  EXPECT_EQ(StringUtil::FromChars<u32>("100000000", 16), std::nullopt);
  // An unsigned parse refuses the minus sign instead of converting -1 to the largest value.
  EXPECT_EQ(StringUtil::FromChars<u32>("-1"), std::nullopt);
  EXPECT_EQ(StringUtil::FromChars<u32>("1Fz", 16), 0x1Fu);

  EXPECT_EQ(StringUtil::FromChars<float>("1.5"), 1.5f);
  EXPECT_EQ(StringUtil::FromChars<double>("-2.5e3x"), -2500.0);
  EXPECT_EQ(StringUtil::FromChars<double>("x1"), std::nullopt);
  EXPECT_EQ(StringUtil::FromChars<float>(""), std::nullopt);
}

TEST(StringUtil, ToChars)
{
  EXPECT_EQ(StringUtil::ToChars(-42), "-42");
  EXPECT_EQ(StringUtil::ToChars(255u, 16), "ff");
  EXPECT_EQ(StringUtil::ToChars(1.5f), "1.5");
  EXPECT_EQ(StringUtil::ToChars(0.1f), "0.1");
  // Six significant digits are kept, so 1234567 loses its last digit and switches to exponent
  // form. Text made this way doesn't always read back as the same number.
  EXPECT_EQ(StringUtil::ToChars(1234567.0), "1.23457e+06");
  EXPECT_EQ(StringUtil::ToChars(100.0), "100");
}

// Both inputs are writable arrays, because sjis2ascii changes the text in place. Folding a pair
// saves a byte, so the text can only get shorter.
TEST(ShiftJIS, FoldsFullWidthToASCII)
{
  // Full-width "Ab9", a full-width space, "%" and a hiragana that stays as it is.
  char text[] = "\x82\x60\x82\x82\x82\x58\x81\x40\x81\x93\x82\xA0";
  // The result is the byte count of the input, 12, while the folded text has only 7 bytes. Use the
  // terminator to find the new end.
  EXPECT_EQ(sjis2ascii(text), 12u);
  EXPECT_STREQ(text, "Ab9 %\x82\xA0");

  char odd[] = "\x82\x60x";
  EXPECT_EQ(sjis2ascii(odd), 3u);
  EXPECT_STREQ(odd, "Ax");
}

TEST(ShiftJIS, ConvertsToUTF8)
{
  const std::pair<const char*, const char*> cases[] = {
      // Full-width letters fold to ASCII, kanji and kana convert to their UTF-8.
      {"\x82\x60\x8A\xBF\x8E\x9A", "A\xE6\xBC\xA2\xE5\xAD\x97"},
      {"\x82\xA0\x88\x9F", "\xE3\x81\x82\xE4\xBA\x9C"},
      // Middle dot, plus-minus, division and degree signs fold to bytes that map to spaces.
      {"\x81\x45\x81\x7D\x81\x80\x81\x8A", "    "},
      // 0x815F folds to a backslash, which as a single byte reads as the yen sign.
      {"\x81\x5F", "\xC2\xA5"},
      // A lead byte with nothing after it is dropped.
      {"\x82\xA0\x88", "\xE3\x81\x82"},
      {"", ""},
  };
  for (const auto& [sjis, utf8] : cases)
    EXPECT_EQ(SJISToUTF8(sjis), utf8);
}

TEST(ShiftJIS, TableSpotChecks)
{
  // Gives the table entry for a two-byte character. Lead 0x81 with trail 0x40 reads index 0x100 +
  // 0x100 + 0x40 = 0x240. Leads from 0xE0 on start at 0x2100, right behind the 0x20 lower ones. A
  // lead from 0xA0 to 0xDF must not be passed: it has no block, and the unsigned subtraction would
  // wrap.
  const auto two_byte = [](unsigned lead, unsigned trail) -> u16
  {
    const unsigned index =
        (lead <= 0x9F) ? (0x100 + (lead - 0x80) * 256 + trail) : (0x2100 + (lead - 0xE0) * 256 + trail);
    return shiftJIS_convTable[index];
  };

  struct Single
  {
    unsigned byte;
    u16 cp;
  };
  // Bytes with no character of their own map to a space, 0x0020. The half-width katakana from 0xA1
  // to 0xDF run in step with 0xFF61 to 0xFF9F, so 0xB1 is 0x10 further on in both.
  static constexpr Single singles[] = {
      {0x00, 0x0000}, {0x41, 0x0041}, {0x5C, 0x00A5}, {0x7E, 0x203E}, {0x7F, 0x0020}, {0x80, 0x0020},
      {0xA0, 0x0020}, {0xA1, 0xFF61}, {0xB1, 0xFF71}, {0xDF, 0xFF9F}, {0xE0, 0x0020}, {0xFF, 0x0020},
  };
  for (const Single& s : singles)
    EXPECT_EQ(shiftJIS_convTable[s.byte], s.cp) << std::hex << s.byte;

  struct Double
  {
    unsigned lead, trail;
    u16 cp;
  };
  // Pairs without a character give a space as well, among them 0xEA 0xA5, directly after the
  // mapped 0xEA 0xA4, and 0x88 0x3F, whose trail byte is below the valid range.
  static constexpr Double doubles[] = {
      {0x81, 0x40, 0x3000}, {0x81, 0x5F, 0x005C}, {0x81, 0x60, 0x301C}, {0x81, 0x7C, 0x2212},
      {0x82, 0x60, 0xFF21}, {0x82, 0xA0, 0x3042}, {0x83, 0x40, 0x30A1}, {0x88, 0x9F, 0x4E9C},
      {0x8A, 0xBF, 0x6F22}, {0xEA, 0xA4, 0x7199}, {0x81, 0x7F, 0x0020}, {0x80, 0x40, 0x0020},
      {0x87, 0x40, 0x0020}, {0xEA, 0xA5, 0x0020}, {0xEF, 0x40, 0x0020}, {0x88, 0x3F, 0x0020},
  };
  for (const Double& d : doubles)
    EXPECT_EQ(two_byte(d.lead, d.trail), d.cp) << std::hex << d.lead << ' ' << d.trail;
}
