#include "common/string_util.h"

#include <fast_float/fast_float.h>
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

// Generated from the Shift-JIS mapping by shift_jis_table.py.
extern const u16 shiftJIS_convTable[12544];

namespace
{

bool IsSpace(char ch)
{
  return std::isspace(static_cast<unsigned char>(ch)) != 0;
}

// The longest hex prefix of two characters: both digits, or only the first when the second is not one.
std::optional<u8> ParseHexPair(char first, char second)
{
  const int hi = StringUtil::HexDigitValue(first);
  if (hi < 0)
    return std::nullopt;
  const int lo = StringUtil::HexDigitValue(second);
  return static_cast<u8>((lo < 0) ? hi : ((hi << 4) | lo));
}

} // namespace

int StringUtil::HexDigitValue(char ch)
{
  if (ch >= '0' && ch <= '9')
    return ch - '0';
  if (ch >= 'a' && ch <= 'f')
    return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F')
    return ch - 'A' + 10;
  return -1;
}

bool StringUtil::WildcardMatch(const char* subject, const char* mask, bool ignore_case)
{
  const auto equal = [ignore_case](char a, char b)
  {
    return ignore_case ? (std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)))
                       : (a == b);
  };

  while (*subject != '\0' && *mask != '*')
  {
    if (*mask != '?' && !equal(*mask, *subject))
      return false;
    mask++;
    subject++;
  }

  // Backtrack to the last '*' on a mismatch, letting it swallow one more character.
  const char* star_mask = nullptr;
  const char* star_subject = nullptr;
  while (*subject != '\0')
  {
    if (*mask == '*')
    {
      if (*++mask == '\0')
        return true;
      star_mask = mask;
      star_subject = subject + 1;
    }
    else if (*mask == '?' || (*mask != '\0' && equal(*mask, *subject)))
    {
      mask++;
      subject++;
    }
    else
    {
      mask = star_mask;
      subject = star_subject++;
    }
  }

  while (*mask == '*')
    mask++;
  return *mask == '\0';
}

std::size_t StringUtil::Strlcpy(char* dst, const char* src, std::size_t size)
{
  const std::size_t len = std::strlen(src);
  const std::size_t copy_len = std::min(len, size - 1);
  std::memcpy(dst, src, copy_len);
  dst[copy_len] = '\0';
  return len;
}

std::size_t StringUtil::Strlcpy(char* dst, std::string_view src, std::size_t size)
{
  const std::size_t copy_len = std::min(src.length(), size - 1);
  if (copy_len > 0)
    std::memcpy(dst, src.data(), copy_len);
  dst[copy_len] = '\0';
  return src.length();
}

std::size_t StringUtil::Strnlen(const char* str, std::size_t max_size)
{
  const void* nul = std::memchr(str, 0, max_size);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - str) : max_size;
}

bool StringUtil::EqualNoCase(std::string_view a, std::string_view b)
{
  return a.length() == b.length() && (a.empty() || strncasecmp(a.data(), b.data(), a.length()) == 0);
}

int StringUtil::CompareNoCase(std::string_view a, std::string_view b)
{
  const std::size_t common = std::min(a.length(), b.length());
  if (common > 0)
  {
    if (const int res = strncasecmp(a.data(), b.data(), common); res != 0)
      return res;
  }
  return (a.length() == b.length()) ? 0 : ((a.length() < b.length()) ? -1 : 1);
}

std::optional<std::vector<u8>> StringUtil::DecodeHex(std::string_view str)
{
  std::vector<u8> data;
  data.reserve(str.length() / 2);
  for (std::size_t i = 0; i + 1 < str.length(); i += 2)
  {
    const std::optional<u8> byte = ParseHexPair(str[i], str[i + 1]);
    if (!byte.has_value())
      return std::nullopt;
    data.push_back(byte.value());
  }
  return data;
}

std::string StringUtil::EncodeHex(const void* data, int length)
{
  static constexpr char digits[] = "0123456789abcdef";
  std::string ret;
  if (length <= 0)
    return ret;

  const u8* bytes = static_cast<const u8*>(data);
  ret.reserve(static_cast<std::size_t>(length) * 2);
  for (int i = 0; i < length; i++)
  {
    ret.push_back(digits[bytes[i] >> 4]);
    ret.push_back(digits[bytes[i] & 0xF]);
  }
  return ret;
}

std::string StringUtil::EncodeBase64(std::string_view data)
{
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string ret;
  ret.reserve(((data.length() + 2) / 3) * 4);

  const u8* bytes = reinterpret_cast<const u8*>(data.data());
  std::size_t i = 0;
  for (; i + 3 <= data.length(); i += 3)
  {
    const u32 v = (static_cast<u32>(bytes[i]) << 16) | (static_cast<u32>(bytes[i + 1]) << 8) | bytes[i + 2];
    ret.push_back(alphabet[(v >> 18) & 0x3F]);
    ret.push_back(alphabet[(v >> 12) & 0x3F]);
    ret.push_back(alphabet[(v >> 6) & 0x3F]);
    ret.push_back(alphabet[v & 0x3F]);
  }

  const std::size_t remaining = data.length() - i;
  if (remaining > 0)
  {
    const u32 v = (static_cast<u32>(bytes[i]) << 16) | ((remaining > 1) ? (static_cast<u32>(bytes[i + 1]) << 8) : 0u);
    ret.push_back(alphabet[(v >> 18) & 0x3F]);
    ret.push_back(alphabet[(v >> 12) & 0x3F]);
    ret.push_back((remaining > 1) ? alphabet[(v >> 6) & 0x3F] : '=');
    ret.push_back('=');
  }

  return ret;
}

std::string StringUtil::EncodeURLComponent(std::string_view str)
{
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string ret;
  ret.reserve(str.length());
  for (const char ch : str)
  {
    const u8 byte = static_cast<u8>(ch);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || ch == '-' ||
        ch == '.' || ch == '_' || ch == '~')
    {
      ret.push_back(ch);
    }
    else
    {
      ret.push_back('%');
      ret.push_back(digits[byte >> 4]);
      ret.push_back(digits[byte & 0xF]);
    }
  }
  return ret;
}

std::string StringUtil::DecodeURLComponent(std::string_view str)
{
  std::string ret;
  ret.reserve(str.length());
  for (std::size_t i = 0; i < str.length(); i++)
  {
    if (str[i] == '%' && (i + 2) < str.length())
    {
      if (const std::optional<u8> byte = ParseHexPair(str[i + 1], str[i + 2]); byte.has_value())
      {
        ret.push_back(static_cast<char>(byte.value()));
        i += 2;
        continue;
      }
    }
    ret.push_back(str[i]);
  }
  return ret;
}

std::string_view StringUtil::StripWhitespace(std::string_view str)
{
  std::size_t start = 0;
  while (start < str.length() && IsSpace(str[start]))
    start++;
  if (start == str.length())
    return {};

  std::size_t end = str.length();
  while (end > start && IsSpace(str[end - 1]))
    end--;
  return str.substr(start, end - start);
}

void StringUtil::StripWhitespace(std::string* str)
{
  std::size_t end = str->length();
  while (end > 0 && IsSpace((*str)[end - 1]))
    end--;
  str->erase(end);

  std::size_t start = 0;
  while (start < str->length() && IsSpace((*str)[start]))
    start++;
  str->erase(0, start);
}

std::vector<std::string_view> StringUtil::SplitString(std::string_view str, char delimiter, bool skip_empty)
{
  std::vector<std::string_view> res;
  const auto add_piece = [&res, skip_empty](std::string_view piece)
  {
    piece = StripWhitespace(piece);
    if (!skip_empty || !piece.empty())
      res.push_back(piece);
  };

  std::size_t last_pos = 0;
  std::size_t pos;
  while ((pos = str.find(delimiter, last_pos)) != std::string_view::npos)
  {
    add_piece(str.substr(last_pos, pos - last_pos));
    last_pos = pos + 1;
  }
  if (last_pos < str.length())
    add_piece(str.substr(last_pos));

  return res;
}

std::vector<std::string> StringUtil::SplitNewString(std::string_view str, char delimiter, bool skip_empty)
{
  const std::vector<std::string_view> pieces = SplitString(str, delimiter, skip_empty);
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

std::string StringUtil::ReplaceAll(std::string_view subject, std::string_view search, std::string_view replacement)
{
  std::string ret(subject);
  ReplaceAll(&ret, search, replacement);
  return ret;
}

void StringUtil::ReplaceAll(std::string* subject, std::string_view search, std::string_view replacement)
{
  // An empty search text would match everywhere and never advance.
  if (subject->empty() || search.empty())
    return;

  std::size_t pos = 0;
  while ((pos = subject->find(search, pos)) != std::string::npos)
  {
    subject->replace(pos, search.length(), replacement);
    pos += replacement.length();
  }
}

std::string StringUtil::ReplaceAll(std::string_view subject, char search, char replacement)
{
  std::string ret(subject);
  ReplaceAll(&ret, search, replacement);
  return ret;
}

void StringUtil::ReplaceAll(std::string* subject, char search, char replacement)
{
  std::replace(subject->begin(), subject->end(), search, replacement);
}

bool StringUtil::ParseAssignmentString(std::string_view str, std::string_view* key, std::string_view* value)
{
  const std::size_t pos = str.find('=');
  if (pos == std::string_view::npos)
  {
    *key = std::string_view();
    *value = std::string_view();
    return false;
  }

  *key = StripWhitespace(str.substr(0, pos));
  *value = StripWhitespace(str.substr(pos + 1));
  return true;
}

void StringUtil::EncodeAndAppendUTF8(std::string& s, char32_t ch)
{
  if (ch < 0x80)
  {
    s.push_back(static_cast<char>(ch));
  }
  else if (ch < 0x800)
  {
    s.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
  else if (ch <= 0xFFFF)
  {
    s.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
  else if (ch <= 0x10FFFF)
  {
    s.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    s.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
  else
  {
    s.append("\xEF\xBF\xBD");
  }
}

std::size_t StringUtil::DecodeUTF8(const void* bytes, std::size_t length, char32_t* ch)
{
  const u8* b = static_cast<const u8*>(bytes);
  if (length == 0)
  {
    *ch = 0xFFFFFFFFu;
    return 1;
  }

  const u8 b0 = b[0];
  if (b0 < 0x80)
  {
    *ch = b0;
    return 1;
  }
  if (b0 >= 0xC0 && b0 <= 0xDF && length >= 2)
  {
    *ch = (static_cast<char32_t>(b0 & 0x1F) << 6) | (b[1] & 0x3F);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && length >= 3)
  {
    *ch = (static_cast<char32_t>(b0 & 0x0F) << 12) | (static_cast<char32_t>(b[1] & 0x3F) << 6) | (b[2] & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && length >= 4)
  {
    *ch = (static_cast<char32_t>(b0 & 0x07) << 18) | (static_cast<char32_t>(b[1] & 0x3F) << 12) |
          (static_cast<char32_t>(b[2] & 0x3F) << 6) | (b[3] & 0x3F);
    return 4;
  }

  *ch = 0xFFFFFFFFu;
  return 1;
}

std::size_t StringUtil::DecodeUTF8(std::string_view str, std::size_t offset, char32_t* ch)
{
  const std::size_t start = std::min(offset, str.length());
  return DecodeUTF8(str.data() + start, str.length() - start, ch);
}

std::size_t StringUtil::DecodeUTF8(const std::string& str, std::size_t offset, char32_t* ch)
{
  return DecodeUTF8(std::string_view(str), offset, ch);
}

std::string StringUtil::Ellipsise(std::string_view str, u32 max_length, const char* ellipsis)
{
  std::string ret;
  ret.reserve(max_length);
  if (str.length() <= max_length)
  {
    ret.assign(str);
    return ret;
  }

  const std::size_t ellipsis_len = std::strlen(ellipsis);
  const std::size_t keep = (ellipsis_len < max_length) ? (max_length - ellipsis_len) : 0;
  ret.assign(str.substr(0, keep));
  ret.append(ellipsis);
  return ret;
}

void StringUtil::EllipsiseInPlace(std::string& str, u32 max_length, const char* ellipsis)
{
  if (str.length() <= max_length)
    return;

  const std::size_t ellipsis_len = std::strlen(ellipsis);
  const std::size_t keep = (ellipsis_len < max_length) ? (max_length - ellipsis_len) : 0;
  str.erase(keep);
  str.append(ellipsis);
}

std::optional<std::size_t> StringUtil::BytePatternSearch(std::span<const u8> bytes, std::string_view pattern)
{
  std::vector<u8> values;
  std::vector<u8> masks;
  values.reserve(pattern.length() / 2);
  masks.reserve(pattern.length() / 2);

  bool have_high = false;
  u8 high_value = 0;
  u8 high_mask = 0;
  for (const char ch : pattern)
  {
    if (ch == ' ' || ch == '\r' || ch == '\n')
      continue;

    u8 nibble_value, nibble_mask;
    if (ch == '?')
    {
      nibble_value = 0;
      nibble_mask = 0;
    }
    else if (const int digit = HexDigitValue(ch); digit >= 0)
    {
      nibble_value = static_cast<u8>(digit);
      nibble_mask = 0xF;
    }
    else
    {
      break;
    }

    if (!have_high)
    {
      high_value = nibble_value;
      high_mask = nibble_mask;
      have_high = true;
    }
    else
    {
      values.push_back(static_cast<u8>((high_value << 4) | nibble_value));
      masks.push_back(static_cast<u8>((high_mask << 4) | nibble_mask));
      have_high = false;
    }
  }

  const std::size_t pattern_length = values.size();
  if (pattern_length == 0 || bytes.size() < pattern_length)
    return std::nullopt;

  for (std::size_t offset = 0; offset <= bytes.size() - pattern_length; offset++)
  {
    std::size_t i = 0;
    while (i < pattern_length && (bytes[offset + i] & masks[i]) == values[i])
      i++;
    if (i == pattern_length)
      return offset;
  }

  return std::nullopt;
}

template<>
std::optional<bool> StringUtil::FromChars<bool>(std::string_view str, int base)
{
  static constexpr const char* true_words[] = {"true", "yes", "on", "1", "enabled"};
  static constexpr const char* false_words[] = {"false", "no", "off", "0", "disabled"};
  for (const char* word : true_words)
  {
    if (EqualNoCase(str, word))
      return true;
  }
  for (const char* word : false_words)
  {
    if (EqualNoCase(str, word))
      return false;
  }
  return std::nullopt;
}

template<typename T>
static std::optional<T> ParseFloatingPoint(std::string_view str)
{
  T value;
  const fast_float::from_chars_result result =
      fast_float::from_chars(str.data(), str.data() + str.size(), value, fast_float::chars_format::general);
  if (result.ec != std::errc())
    return std::nullopt;
  return value;
}

template<>
std::optional<float> StringUtil::FromChars<float>(std::string_view str, int base)
{
  return ParseFloatingPoint<float>(str);
}

template<>
std::optional<double> StringUtil::FromChars<double>(std::string_view str, int base)
{
  return ParseFloatingPoint<double>(str);
}

template<>
std::string StringUtil::ToChars<float>(float value, int base)
{
  return fmt::format("{:g}", value);
}

template<>
std::string StringUtil::ToChars<double>(double value, int base)
{
  return fmt::format("{:g}", value);
}

std::size_t sjis2ascii(char* str)
{
  // Full-width symbols of the first Shift-JIS row that have an ASCII (or single-byte) equivalent.
  struct SymbolMapping
  {
    u16 code;
    u8 ascii;
  };
  static constexpr SymbolMapping symbols[] = {
      {0x8140, ' '},  {0x8143, ','}, {0x8144, '.'}, {0x8145, 0xFA}, {0x8146, ':'},  {0x8147, ';'},  {0x8148, '?'},
      {0x8149, '!'},  {0x814F, '^'}, {0x8151, '_'}, {0x815B, '-'},  {0x815C, '-'},  {0x815D, '-'},  {0x815E, '/'},
      {0x815F, '\\'}, {0x8160, '~'}, {0x8161, '|'}, {0x8168, '"'},  {0x8169, '('},  {0x816A, ')'},  {0x816D, '['},
      {0x816E, ']'},  {0x816F, '{'}, {0x8170, '}'}, {0x817B, '+'},  {0x817C, '-'},  {0x817D, 0xF1}, {0x817E, '*'},
      {0x8180, 0xF6}, {0x8181, '='}, {0x8183, '<'}, {0x8184, '>'},  {0x818A, 0xF8}, {0x818B, '\''}, {0x818C, '"'},
      {0x8190, '$'},  {0x8193, '%'}, {0x8194, '#'}, {0x8195, '&'},  {0x8196, '*'},  {0x8197, '@'},
  };

  const std::size_t length = std::strlen(str);
  std::size_t out = 0;
  for (std::size_t in = 0; in < length; in += 2)
  {
    // A lone last byte cannot form a pair; keep it as it is.
    if ((in + 1) == length)
    {
      str[out++] = str[in];
      break;
    }

    const u8 lead = static_cast<u8>(str[in]);
    const u8 trail = static_cast<u8>(str[in + 1]);
    const u16 code = static_cast<u16>((lead << 8) | trail);

    int single = -1;
    if ((code >= 0x8260 && code <= 0x8279) || (code >= 0x824F && code <= 0x8258))
    {
      single = trail - 0x1F;
    }
    else if (code >= 0x8281 && code <= 0x829A)
    {
      single = trail - 0x20;
    }
    else if (lead == 0x81)
    {
      for (const SymbolMapping& sym : symbols)
      {
        if (sym.code == code)
        {
          single = sym.ascii;
          break;
        }
      }
    }

    if (single >= 0)
    {
      str[out++] = static_cast<char>(single);
    }
    else
    {
      str[out++] = static_cast<char>(lead);
      str[out++] = static_cast<char>(trail);
    }
  }

  str[out] = '\0';
  return length;
}

char* sjis2utf8(char* str)
{
  const std::size_t length = sjis2ascii(str);
  char* const output = static_cast<char*>(std::malloc(length * 3 + 1));
  if (!output)
    return nullptr;

  std::string ch;
  char* out = output;
  for (const u8* in = reinterpret_cast<const u8*>(str); *in != 0;)
  {
    const u8 first = *(in++);
    std::size_t index = first;
    if ((first >= 0x80 && first <= 0x9F) || (first >= 0xE0 && first <= 0xEF))
    {
      if (*in == 0)
        break;

      const u8 trail = *(in++);
      index = (first <= 0x9F) ? (0x100u + (first - 0x80u) * 256u + trail) : (0x2100u + (first - 0xE0u) * 256u + trail);
    }

    ch.clear();
    StringUtil::EncodeAndAppendUTF8(ch, shiftJIS_convTable[index]);
    std::memcpy(out, ch.data(), ch.length());
    out += ch.length();
  }

  *out = '\0';
  return output;
}
