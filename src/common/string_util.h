#pragma once

#include "common/types.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// Stateless helpers over byte strings. Whitespace is what isspace() reports, and
// "no case" means ASCII folding as tolower()/strncasecmp() do it.
namespace StringUtil
{

/// Glob match: '*' matches any run (also none), '?' any one character.
bool WildcardMatch(const char* subject, const char* mask, bool ignore_case);

/// Copies at most size - 1 bytes and always terminates; returns the source length. Size must be at least 1.
std::size_t Strlcpy(char* dst, const char* src, std::size_t size);
std::size_t Strlcpy(char* dst, std::string_view src, std::size_t size);

/// Position of the first NUL within max_size, or max_size.
std::size_t Strnlen(const char* str, std::size_t max_size);

/// Case-insensitive comparisons over the whole of both texts.
bool EqualNoCase(std::string_view a, std::string_view b);
int CompareNoCase(std::string_view a, std::string_view b);

/// The value of a hex digit of either case, or -1.
int HexDigitValue(char ch);

/// Two hex digits per byte; a byte whose first digit is not hex fails the decode.
std::optional<std::vector<u8>> DecodeHex(std::string_view str);
std::string EncodeHex(const void* data, int length);

/// RFC 4648 Base64, standard alphabet, '=' padding, no line breaks.
std::string EncodeBase64(std::string_view data);

std::string EncodeURLComponent(std::string_view str);
std::string DecodeURLComponent(std::string_view str);

std::string_view StripWhitespace(std::string_view str);
void StripWhitespace(std::string* str);

/// Pieces between delimiters, each stripped of whitespace. No trailing empty piece is produced.
std::vector<std::string_view> SplitString(std::string_view str, char delimiter, bool skip_empty);
std::vector<std::string> SplitNewString(std::string_view str, char delimiter, bool skip_empty);

/// Replacement text is never searched again. An empty search text changes nothing.
std::string ReplaceAll(std::string_view subject, std::string_view search, std::string_view replacement);
void ReplaceAll(std::string* subject, std::string_view search, std::string_view replacement);
std::string ReplaceAll(std::string_view subject, char search, char replacement);
void ReplaceAll(std::string* subject, char search, char replacement);

/// Splits "key = value" at the first '='; false (and empty outputs) without one.
bool ParseAssignmentString(std::string_view str, std::string_view* key, std::string_view* value);

/// Values above U+10FFFF are appended as U+FFFD.
void EncodeAndAppendUTF8(std::string& s, char32_t ch);

/// Decodes one code point and returns the bytes consumed (at least 1). Invalid or truncated sequences give
/// 0xFFFFFFFF and consume one byte.
std::size_t DecodeUTF8(const void* bytes, std::size_t length, char32_t* ch);
std::size_t DecodeUTF8(std::string_view str, std::size_t offset, char32_t* ch);
std::size_t DecodeUTF8(const std::string& str, std::size_t offset, char32_t* ch);

/// Cuts text longer than max_length so that it ends in the ellipsis and is max_length long.
std::string Ellipsise(std::string_view str, u32 max_length, const char* ellipsis = "...");
void EllipsiseInPlace(std::string& str, u32 max_length, const char* ellipsis = "...");

/// Finds the first offset where the pattern matches. The pattern is hex nibbles or '?' wildcards, two per
/// byte; spaces, CR and LF are skipped, any other character ends it.
std::optional<std::size_t> BytePatternSearch(std::span<const u8> bytes, std::string_view pattern);

/// Integers: std::from_chars in the given base (optional '-', no '+', no whitespace, stops at the first
/// non-digit). bool, float and double are specialised below; their base is ignored.
template<typename T>
std::optional<T> FromChars(std::string_view str, int base = 10)
{
  static_assert(std::is_integral_v<T>, "FromChars needs an integer, bool, float or double");
  T value;
  const std::from_chars_result result = std::from_chars(str.data(), str.data() + str.size(), value, base);
  if (result.ec != std::errc())
    return std::nullopt;
  return value;
}

/// "true", "yes", "on", "1", "enabled" / "false", "no", "off", "0", "disabled", whole text, any case.
template<>
std::optional<bool> FromChars<bool>(std::string_view str, int base);

/// General format (fixed or scientific), '.' as the decimal point; text after the number is ignored.
template<>
std::optional<float> FromChars<float>(std::string_view str, int base);
template<>
std::optional<double> FromChars<double>(std::string_view str, int base);

/// Integers in the given base; floats as a C-locale stream writes them (general notation, six significant
/// digits).
template<typename T>
std::string ToChars(T value, int base = 10)
{
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "ToChars needs an integer, float or double");
  char buf[72];
  const std::to_chars_result result = std::to_chars(buf, buf + sizeof(buf), value, base);
  return std::string(buf, result.ptr);
}

template<>
std::string ToChars<float>(float value, int base);
template<>
std::string ToChars<double>(double value, int base);

} // namespace StringUtil

/// Folds full-width letters, digits and common symbols of two-byte Shift-JIS text to ASCII, in place.
/// Returns the length before folding.
std::size_t sjis2ascii(char* str);

/// Folds the text in place (sjis2ascii), then returns it as a new UTF-8 string from malloc(); the caller
/// frees it.
char* sjis2utf8(char* str);
