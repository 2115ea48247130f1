#include "common/small_string.h"

#include "common/assert.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

SmallStringBase::~SmallStringBase()
{
  if (m_on_heap)
    std::free(m_buffer);
}

void SmallStringBase::reserve(u32 new_reserve)
{
  const u32 new_size = new_reserve + 1;
  if (m_buffer_size >= new_size)
    return;

  if (m_on_heap)
  {
    char* new_buffer = static_cast<char*>(std::realloc(m_buffer, new_size));
    if (!new_buffer) [[unlikely]]
      Panic("Memory allocation failed.");
    m_buffer = new_buffer;
  }
  else
  {
    char* new_buffer = static_cast<char*>(std::malloc(new_size));
    if (!new_buffer) [[unlikely]]
      Panic("Memory allocation failed.");
    if (m_buffer)
      std::memcpy(new_buffer, m_buffer, m_length + 1);
    else
      new_buffer[0] = '\0';
    m_buffer = new_buffer;
    m_on_heap = true;
  }

  m_buffer_size = new_size;
}

void SmallStringBase::make_room_for(u32 count)
{
  const u32 needed = m_length + count + 1;
  if (m_buffer_size >= needed) [[likely]]
    return;

  reserve(std::max(needed, m_buffer_size * 2) - 1);
}

void SmallStringBase::shrink_to_fit()
{
  if (!m_on_heap || m_buffer_size == m_length + 1)
    return;

  char* new_buffer = static_cast<char*>(std::realloc(m_buffer, m_length + 1));
  if (!new_buffer) [[unlikely]]
    Panic("Memory allocation failed.");
  m_buffer = new_buffer;
  m_buffer_size = m_length + 1;
}

void SmallStringBase::resize(u32 new_size, char fill, bool shrink_if_smaller)
{
  if (new_size < m_buffer_size)
  {
    if (new_size > m_length)
      std::memset(m_buffer + m_length, fill, new_size - m_length);
    m_buffer[new_size] = '\0';
    m_length = new_size;
    if (shrink_if_smaller)
      shrink_to_fit();
  }
  else
  {
    reserve(new_size);
    std::memset(m_buffer + m_length, fill, new_size - m_length);
    m_buffer[new_size] = '\0';
    m_length = new_size;
  }
}

void SmallStringBase::update_size()
{
  // Bounded by the storage, so a caller that forgot the terminator cannot make us read past it.
  m_length = static_cast<u32>(strnlen(m_buffer, m_buffer_size - 1));
  m_buffer[m_length] = '\0';
}

void SmallStringBase::clear()
{
  m_length = 0;
  if (m_buffer)
    m_buffer[0] = '\0';
}

void SmallStringBase::assign(const char* str)
{
  assign(str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::assign(const char* str, u32 length)
{
  // Text from our own buffer is never longer than it, so no growth happens and memmove handles the overlap.
  if (length >= m_buffer_size)
  {
    m_length = 0;
    reserve(length);
  }
  if (length > 0)
    std::memmove(m_buffer, str, length);
  m_length = length;
  m_buffer[m_length] = '\0';
}

void SmallStringBase::assign(std::string_view str)
{
  assign(str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::assign(const std::string& str)
{
  assign(str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::assign(const SmallStringBase& copy)
{
  if (&copy == this)
    return;
  assign(copy.m_buffer, copy.m_length);
}

void SmallStringBase::assign(SmallStringBase&& move)
{
  if (&move == this)
    return;

  if (!move.m_on_heap)
  {
    assign(move.m_buffer, move.m_length);
    return;
  }

  if (m_on_heap)
    std::free(m_buffer);
  m_buffer = move.m_buffer;
  m_length = move.m_length;
  m_buffer_size = move.m_buffer_size;
  m_on_heap = true;
  move.m_buffer = nullptr;
  move.m_length = 0;
  move.m_buffer_size = 0;
  move.m_on_heap = false;
}

SmallStringBase& SmallStringBase::operator=(const char* str)
{
  assign(str);
  return *this;
}

SmallStringBase& SmallStringBase::operator=(std::string_view str)
{
  assign(str);
  return *this;
}

SmallStringBase& SmallStringBase::operator=(const std::string& str)
{
  assign(str);
  return *this;
}

SmallStringBase& SmallStringBase::operator=(const SmallStringBase& copy)
{
  assign(copy);
  return *this;
}

SmallStringBase& SmallStringBase::operator=(SmallStringBase&& move)
{
  assign(static_cast<const SmallStringBase&>(move));
  return *this;
}

void SmallStringBase::insert(s32 offset, const char* str, u32 length)
{
  if (length == 0)
    return;

  u32 pos, unused;
  clamp_range(offset, 0, &pos, &unused);

  // Text from our own buffer would be moved by growing and by the shift below: work from a copy (rare).
  if (str >= m_buffer && str < m_buffer + m_buffer_size) [[unlikely]]
  {
    const std::string copy(str, length);
    insert(offset, copy.data(), length);
    return;
  }

  make_room_for(length);
  const u32 tail = m_length - pos;
  if (tail > 0)
    std::memmove(m_buffer + pos + length, m_buffer + pos, tail);
  std::memcpy(m_buffer + pos, str, length);

  m_length += length;
  m_buffer[m_length] = '\0';
}

void SmallStringBase::append(char c)
{
  make_room_for(1);
  m_buffer[m_length++] = c;
  m_buffer[m_length] = '\0';
}

void SmallStringBase::append(const char* str)
{
  insert(static_cast<s32>(m_length), str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::append(const char* str, u32 length)
{
  if (length == 0)
    return;

  if (str >= m_buffer && str < m_buffer + m_buffer_size)
  {
    insert(static_cast<s32>(m_length), str, length);
    return;
  }

  make_room_for(length);
  std::memcpy(m_buffer + m_length, str, length);
  m_length += length;
  m_buffer[m_length] = '\0';
}

void SmallStringBase::append(const SmallStringBase& str)
{
  append(str.m_buffer, str.m_length);
}

void SmallStringBase::append(const std::string& str)
{
  append(str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::append(std::string_view str)
{
  append(str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::prepend(char c)
{
  insert(0, &c, 1);
}

void SmallStringBase::prepend(const char* str)
{
  insert(0, str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::prepend(const char* str, u32 length)
{
  insert(0, str, length);
}

void SmallStringBase::prepend(const SmallStringBase& str)
{
  insert(0, str.m_buffer, str.m_length);
}

void SmallStringBase::prepend(const std::string& str)
{
  insert(0, str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::prepend(std::string_view str)
{
  insert(0, str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::insert(s32 offset, const char* str)
{
  insert(offset, str, static_cast<u32>(std::strlen(str)));
}

void SmallStringBase::insert(s32 offset, const SmallStringBase& str)
{
  insert(offset, str.m_buffer, str.m_length);
}

void SmallStringBase::insert(s32 offset, const std::string& str)
{
  insert(offset, str.data(), static_cast<u32>(str.length()));
}

void SmallStringBase::insert(s32 offset, std::string_view str)
{
  insert(offset, str.data(), static_cast<u32>(str.length()));
}

// Formats into a stack buffer first and retries on the heap with doubled sizes while the result does not fit.
static void FormatPrintf(SmallStringBase& str, bool prepend, const char* format, va_list ap)
{
  static constexpr size_t MAX_SIZE_FOR_FAILED_FORMAT = 1024 * 1024;

  char stack_buffer[1024];
  char* buffer = stack_buffer;
  size_t buffer_size = sizeof(stack_buffer);
  int written;
  for (;;)
  {
    va_list ap_copy;
    va_copy(ap_copy, ap);
    written = std::vsnprintf(buffer, buffer_size, format, ap_copy);
    va_end(ap_copy);

    if (written >= 0 && static_cast<size_t>(written) <= buffer_size - 2)
      break;

    if (buffer != stack_buffer)
      std::free(buffer);

    // A negative report is an encoding error that more space does not cure: give up rather than grow forever.
    if (written < 0 && buffer_size >= MAX_SIZE_FOR_FAILED_FORMAT)
      return;

    buffer_size *= 2;
    buffer = static_cast<char*>(std::malloc(buffer_size));
    if (!buffer) [[unlikely]]
    {
      Y_OnPanicReached("Panic triggered: 'Memory allocation failed.'", prepend ? "prepend_vsprintf" : "append_vsprintf",
                       __FILE__, __LINE__);
    }
  }

  if (prepend)
    str.prepend(buffer, static_cast<u32>(written));
  else
    str.append(buffer, static_cast<u32>(written));

  if (buffer != stack_buffer)
    std::free(buffer);
}

void SmallStringBase::append_vsprintf(const char* format, va_list ap)
{
  FormatPrintf(*this, false, format, ap);
}

void SmallStringBase::prepend_vsprintf(const char* format, va_list ap)
{
  FormatPrintf(*this, true, format, ap);
}

void SmallStringBase::vsprintf(const char* format, va_list ap)
{
  clear();
  append_vsprintf(format, ap);
}

void SmallStringBase::sprintf(const char* format, ...)
{
  va_list ap;
  va_start(ap, format);
  clear();
  append_vsprintf(format, ap);
  va_end(ap);
}

void SmallStringBase::append_sprintf(const char* format, ...)
{
  va_list ap;
  va_start(ap, format);
  append_vsprintf(format, ap);
  va_end(ap);
}

void SmallStringBase::prepend_sprintf(const char* format, ...)
{
  va_list ap;
  va_start(ap, format);
  prepend_vsprintf(format, ap);
  va_end(ap);
}

void SmallStringBase::vformat(fmt::string_view fmt, fmt::format_args args)
{
  clear();
  append_vformat(fmt, args);
}

void SmallStringBase::append_vformat(fmt::string_view fmt, fmt::format_args args)
{
  fmt::memory_buffer buffer;
  fmt::vformat_to(std::back_inserter(buffer), fmt, args);
  append(buffer.data(), static_cast<u32>(buffer.size()));
}

void SmallStringBase::prepend_vformat(fmt::string_view fmt, fmt::format_args args)
{
  fmt::memory_buffer buffer;
  fmt::vformat_to(std::back_inserter(buffer), fmt, args);
  prepend(buffer.data(), static_cast<u32>(buffer.size()));
}

void SmallStringBase::append_hex(const void* data, size_t len)
{
  if (len == 0)
    return;

  static constexpr char hex_digits[] = "0123456789ABCDEF";
  const u8* bytes = static_cast<const u8*>(data);
  make_room_for(static_cast<u32>(len * 4 - 2));
  char* out = m_buffer + m_length;
  for (size_t i = 0; i < len; i++)
  {
    if (i > 0)
    {
      *(out++) = ',';
      *(out++) = ' ';
    }
    *(out++) = hex_digits[bytes[i] >> 4];
    *(out++) = hex_digits[bytes[i] & 0xF];
  }
  m_length = static_cast<u32>(out - m_buffer);
  m_buffer[m_length] = '\0';
}

bool SmallStringBase::equals(const char* str) const
{
  if (m_length == 0)
    return (str[0] == '\0');
  return (std::strcmp(m_buffer, str) == 0);
}

bool SmallStringBase::equals(const SmallStringBase& str) const
{
  return (m_length == str.m_length && (m_length == 0 || std::memcmp(m_buffer, str.m_buffer, m_length) == 0));
}

bool SmallStringBase::equals(std::string_view str) const
{
  return (m_length == str.length() && (m_length == 0 || std::memcmp(m_buffer, str.data(), m_length) == 0));
}

bool SmallStringBase::equals(const std::string& str) const
{
  return equals(std::string_view(str));
}

bool SmallStringBase::iequals(const char* str) const
{
  if (m_length == 0)
    return (str[0] == '\0');
  return (strcasecmp(m_buffer, str) == 0);
}

bool SmallStringBase::iequals(const SmallStringBase& str) const
{
  return iequals(str.view());
}

bool SmallStringBase::iequals(std::string_view str) const
{
  return (m_length == str.length() && (m_length == 0 || strncasecmp(m_buffer, str.data(), m_length) == 0));
}

bool SmallStringBase::iequals(const std::string& str) const
{
  return iequals(std::string_view(str));
}

template<bool case_sensitive>
static int CompareViews(std::string_view a, std::string_view b)
{
  if (a.empty())
    return b.empty() ? 0 : -1;
  if (b.empty())
    return 1;

  const size_t common = std::min(a.length(), b.length());
  const int res = case_sensitive ? std::strncmp(a.data(), b.data(), common) : strncasecmp(a.data(), b.data(), common);
  if (res != 0)
    return res;

  return (a.length() == b.length()) ? 0 : ((a.length() < b.length()) ? -1 : 1);
}

int SmallStringBase::compare(const char* str) const
{
  return CompareViews<true>(view(), str);
}

int SmallStringBase::compare(const SmallStringBase& str) const
{
  return CompareViews<true>(view(), str.view());
}

int SmallStringBase::compare(std::string_view str) const
{
  return CompareViews<true>(view(), str);
}

int SmallStringBase::compare(const std::string& str) const
{
  return CompareViews<true>(view(), str);
}

int SmallStringBase::icompare(const char* str) const
{
  return CompareViews<false>(view(), str);
}

int SmallStringBase::icompare(const SmallStringBase& str) const
{
  return CompareViews<false>(view(), str.view());
}

int SmallStringBase::icompare(std::string_view str) const
{
  return CompareViews<false>(view(), str);
}

int SmallStringBase::icompare(const std::string& str) const
{
  return CompareViews<false>(view(), str);
}

static bool MatchAt(const char* text, std::string_view str, bool case_sensitive)
{
  if (str.empty())
    return true;
  return case_sensitive ? (std::memcmp(text, str.data(), str.length()) == 0)
                        : (strncasecmp(text, str.data(), str.length()) == 0);
}

bool SmallStringBase::starts_with(std::string_view str, bool case_sensitive) const
{
  return (str.length() <= m_length) && MatchAt(m_buffer, str, case_sensitive);
}

bool SmallStringBase::starts_with(const char* str, bool case_sensitive) const
{
  return starts_with(std::string_view(str), case_sensitive);
}

bool SmallStringBase::starts_with(const SmallStringBase& str, bool case_sensitive) const
{
  return starts_with(str.view(), case_sensitive);
}

bool SmallStringBase::starts_with(const std::string& str, bool case_sensitive) const
{
  return starts_with(std::string_view(str), case_sensitive);
}

bool SmallStringBase::ends_with(std::string_view str, bool case_sensitive) const
{
  return (str.length() <= m_length) && MatchAt(m_buffer + (m_length - str.length()), str, case_sensitive);
}

bool SmallStringBase::ends_with(const char* str, bool case_sensitive) const
{
  return ends_with(std::string_view(str), case_sensitive);
}

bool SmallStringBase::ends_with(const SmallStringBase& str, bool case_sensitive) const
{
  return ends_with(str.view(), case_sensitive);
}

bool SmallStringBase::ends_with(const std::string& str, bool case_sensitive) const
{
  return ends_with(std::string_view(str), case_sensitive);
}

s32 SmallStringBase::find(char c, u32 offset) const
{
  if (offset >= m_length)
    return -1;

  const void* at = std::memchr(m_buffer + offset, c, m_length - offset);
  return at ? static_cast<s32>(static_cast<const char*>(at) - m_buffer) : -1;
}

s32 SmallStringBase::rfind(char c, u32 offset) const
{
  if (offset >= m_length)
    return -1;

  const void* at = memrchr(m_buffer + offset, c, m_length - offset);
  return at ? static_cast<s32>(static_cast<const char*>(at) - m_buffer) : -1;
}

s32 SmallStringBase::find(const char* str, u32 offset) const
{
  if (m_length == 0 || offset > m_length)
    return -1;

  const char* at = std::strstr(m_buffer + offset, str);
  return at ? static_cast<s32>(at - m_buffer) : -1;
}

u32 SmallStringBase::count(char c) const
{
  return static_cast<u32>(std::count(m_buffer, m_buffer + m_length, c));
}

void SmallStringBase::clamp_range(s32 offset, s32 count, u32* out_pos, u32* out_count) const
{
  const s64 length = m_length;
  const s64 pos = (offset >= 0) ? std::min<s64>(offset, length) : std::max<s64>(length + offset, 0);
  const s64 available = length - pos;
  const s64 cnt =
      (count >= 0) ? std::min<s64>(count, available) : std::min(std::max<s64>(length + count, 0), available);
  *out_pos = static_cast<u32>(pos);
  *out_count = static_cast<u32>(cnt);
}

std::string_view SmallStringBase::substr(s32 offset, s32 count) const
{
  u32 pos, cnt;
  clamp_range(offset, count, &pos, &cnt);
  return (cnt > 0) ? std::string_view(m_buffer + pos, cnt) : std::string_view();
}

void SmallStringBase::erase(s32 offset, s32 count)
{
  u32 pos, cnt;
  clamp_range(offset, count, &pos, &cnt);
  if (pos == 0 && cnt == m_length)
  {
    clear();
    return;
  }

  const u32 after = m_length - (pos + cnt);
  if (after > 0)
    std::memmove(m_buffer + pos, m_buffer + pos + cnt, after);
  m_length -= cnt;
  m_buffer[m_length] = '\0';
}
