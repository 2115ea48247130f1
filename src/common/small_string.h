#pragma once

#include "common/types.h"

#include <fmt/format.h> // the string_view formatter the small-string formatter derives from lives here

#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>

// A NUL-terminated byte string that starts in an inline buffer of the derived SmallStackString<N> and moves to the
// heap only when it outgrows it. Functions that fill or read a string take SmallStringBase& so any size can be passed.
class SmallStringBase
{
public:
  using value_type = char;

  ~SmallStringBase();

  // assignment
  void assign(const char* str);
  void assign(const char* str, u32 length);
  void assign(std::string_view str);
  void assign(const std::string& str);
  void assign(const SmallStringBase& copy);
  void assign(SmallStringBase&& move);

  // append
  void append(char c);
  void append(const char* str);
  void append(const char* str, u32 length);
  void append(const SmallStringBase& str);
  void append(const std::string& str);
  void append(std::string_view str);

  // prepend
  void prepend(char c);
  void prepend(const char* str);
  void prepend(const char* str, u32 length);
  void prepend(const SmallStringBase& str);
  void prepend(const std::string& str);
  void prepend(std::string_view str);

  // insert at a clamped offset; negative offsets count from the end
  void insert(s32 offset, const char* str);
  void insert(s32 offset, const char* str, u32 length);
  void insert(s32 offset, const SmallStringBase& str);
  void insert(s32 offset, const std::string& str);
  void insert(s32 offset, std::string_view str);

  // printf-style formatting
  void sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vsprintf(const char* format, va_list ap);
  void append_sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void append_vsprintf(const char* format, va_list ap);
  void prepend_sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void prepend_vsprintf(const char* format, va_list ap);

  // fmt-style formatting
  template<typename... T>
  void format(fmt::format_string<T...> fmt, T&&... args);
  template<typename... T>
  void append_format(fmt::format_string<T...> fmt, T&&... args);
  template<typename... T>
  void prepend_format(fmt::format_string<T...> fmt, T&&... args);
  void vformat(fmt::string_view fmt, fmt::format_args args);
  void append_vformat(fmt::string_view fmt, fmt::format_args args);
  void prepend_vformat(fmt::string_view fmt, fmt::format_args args);

  // "0A, FF" style dump of bytes
  void append_hex(const void* data, size_t len);

  // equality
  bool equals(const char* str) const;
  bool equals(const SmallStringBase& str) const;
  bool equals(std::string_view str) const;
  bool equals(const std::string& str) const;
  bool iequals(const char* str) const;
  bool iequals(const SmallStringBase& str) const;
  bool iequals(std::string_view str) const;
  bool iequals(const std::string& str) const;

  // ordering
  int compare(const char* str) const;
  int compare(const SmallStringBase& str) const;
  int compare(std::string_view str) const;
  int compare(const std::string& str) const;
  int icompare(const char* str) const;
  int icompare(const SmallStringBase& str) const;
  int icompare(std::string_view str) const;
  int icompare(const std::string& str) const;

  // prefix and suffix; case_sensitive false compares ignoring ASCII case
  bool starts_with(const char* str, bool case_sensitive = true) const;
  bool starts_with(const SmallStringBase& str, bool case_sensitive = true) const;
  bool starts_with(std::string_view str, bool case_sensitive = true) const;
  bool starts_with(const std::string& str, bool case_sensitive = true) const;
  bool ends_with(const char* str, bool case_sensitive = true) const;
  bool ends_with(const SmallStringBase& str, bool case_sensitive = true) const;
  bool ends_with(std::string_view str, bool case_sensitive = true) const;
  bool ends_with(const std::string& str, bool case_sensitive = true) const;

  // search; -1 when not found
  s32 find(char c, u32 offset = 0) const;
  s32 rfind(char c, u32 offset = 0) const;
  s32 find(const char* str, u32 offset = 0) const;

  u32 count(char c) const;

  // view of a clamped range; negative offset/count count from the end
  std::string_view substr(s32 offset, s32 count) const;

  void erase(s32 offset, s32 count);
  void clear();

  void reserve(u32 new_reserve);
  void shrink_to_fit();
  void resize(u32 new_size, char fill = ' ', bool shrink_if_smaller = false);
  // Recomputes the length after the buffer was written directly.
  void update_size();

  // Guarantees room for count more characters (and the terminator).
  void make_room_for(u32 count);

  ALWAYS_INLINE const char* c_str() const { return m_buffer; }
  ALWAYS_INLINE const char* data() const { return m_buffer; }
  ALWAYS_INLINE char* data() { return m_buffer; }
  ALWAYS_INLINE u32 length() const { return m_length; }
  ALWAYS_INLINE bool empty() const { return m_length == 0; }
  ALWAYS_INLINE u32 buffer_size() const { return m_buffer_size; }
  ALWAYS_INLINE bool is_on_heap() const { return m_on_heap; }

  ALWAYS_INLINE std::string_view view() const
  {
    return m_length > 0 ? std::string_view(m_buffer, m_length) : std::string_view();
  }
  ALWAYS_INLINE operator std::string_view() const { return view(); }

  ALWAYS_INLINE char& operator[](u32 i) { return m_buffer[i]; }
  ALWAYS_INLINE char operator[](u32 i) const { return m_buffer[i]; }
  ALWAYS_INLINE char front() const { return m_buffer[0]; }
  ALWAYS_INLINE char back() const { return m_buffer[m_length - 1]; }
  ALWAYS_INLINE const char* begin() const { return m_buffer; }
  ALWAYS_INLINE const char* end() const { return m_buffer + m_length; }

  // For std::back_inserter.
  ALWAYS_INLINE void push_back(char c) { append(c); }

  SmallStringBase& operator=(const char* str);
  SmallStringBase& operator=(std::string_view str);
  SmallStringBase& operator=(const std::string& str);
  SmallStringBase& operator=(const SmallStringBase& copy);
  SmallStringBase& operator=(SmallStringBase&& move);

  ALWAYS_INLINE bool operator==(const char* str) const { return equals(str); }
  ALWAYS_INLINE bool operator==(std::string_view str) const { return equals(str); }
  ALWAYS_INLINE bool operator==(const SmallStringBase& str) const { return equals(str); }

protected:
  SmallStringBase() = default;

  // Points at the inline buffer of a SmallStackString; the first step of every constructor there.
  ALWAYS_INLINE void init_inline(char* buffer, u32 size)
  {
    m_buffer = buffer;
    m_buffer_size = size;
    m_length = 0;
    m_on_heap = false;
    buffer[0] = '\0';
  }

  char* m_buffer = nullptr;
  u32 m_length = 0;
  u32 m_buffer_size = 0;
  bool m_on_heap = false;

private:
  void grow_to(u32 new_size, const char* function);
  void clamp_range(s32 offset, s32 count, u32* out_pos, u32* out_count) const;
};

template<u32 L>
class SmallStackString : public SmallStringBase
{
public:
  ALWAYS_INLINE SmallStackString() { init_inline(m_stack_buffer, L + 1); }
  ALWAYS_INLINE SmallStackString(const char* str)
  {
    init_inline(m_stack_buffer, L + 1);
    assign(str);
  }
  ALWAYS_INLINE SmallStackString(const char* str, u32 length)
  {
    init_inline(m_stack_buffer, L + 1);
    assign(str, length);
  }
  ALWAYS_INLINE SmallStackString(std::string_view sv)
  {
    init_inline(m_stack_buffer, L + 1);
    assign(sv);
  }
  ALWAYS_INLINE SmallStackString(const std::string& str)
  {
    init_inline(m_stack_buffer, L + 1);
    assign(str);
  }
  ALWAYS_INLINE SmallStackString(const SmallStringBase& copy)
  {
    init_inline(m_stack_buffer, L + 1);
    assign(copy);
  }
  ALWAYS_INLINE SmallStackString(const SmallStackString& copy)
  {
    init_inline(m_stack_buffer, L + 1);
    assign(copy);
  }
  ALWAYS_INLINE SmallStackString(SmallStringBase&& move)
  {
    init_inline(m_stack_buffer, L + 1);
    assign(std::move(move));
  }
  ALWAYS_INLINE SmallStackString(SmallStackString&& move)
  {
    init_inline(m_stack_buffer, L + 1);
    assign(std::move(move));
  }

  ALWAYS_INLINE SmallStackString& operator=(const char* str)
  {
    assign(str);
    return *this;
  }
  ALWAYS_INLINE SmallStackString& operator=(std::string_view sv)
  {
    assign(sv);
    return *this;
  }
  ALWAYS_INLINE SmallStackString& operator=(const std::string& str)
  {
    assign(str);
    return *this;
  }
  ALWAYS_INLINE SmallStackString& operator=(const SmallStringBase& copy)
  {
    assign(copy);
    return *this;
  }
  ALWAYS_INLINE SmallStackString& operator=(const SmallStackString& copy)
  {
    assign(copy);
    return *this;
  }
  // Copies the text: the source is left unchanged.
  ALWAYS_INLINE SmallStackString& operator=(SmallStringBase&& move)
  {
    assign(static_cast<const SmallStringBase&>(move));
    return *this;
  }
  ALWAYS_INLINE SmallStackString& operator=(SmallStackString&& move)
  {
    assign(static_cast<const SmallStringBase&>(move));
    return *this;
  }

  static SmallStackString from_sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)))
  {
    SmallStackString ret;
    va_list ap;
    va_start(ap, format);
    ret.append_vsprintf(format, ap);
    va_end(ap);
    return ret;
  }

private:
  char m_stack_buffer[L + 1];
};

using TinyString = SmallStackString<64>;
using SmallString = SmallStackString<256>;

template<typename... T>
ALWAYS_INLINE void SmallStringBase::format(fmt::format_string<T...> fmt, T&&... args)
{
  vformat(fmt, fmt::make_format_args(args...));
}

template<typename... T>
ALWAYS_INLINE void SmallStringBase::append_format(fmt::format_string<T...> fmt, T&&... args)
{
  append_vformat(fmt, fmt::make_format_args(args...));
}

template<typename... T>
ALWAYS_INLINE void SmallStringBase::prepend_format(fmt::format_string<T...> fmt, T&&... args)
{
  prepend_vformat(fmt, fmt::make_format_args(args...));
}

// Small strings format as their text.
template<>
struct fmt::formatter<SmallStringBase> : fmt::formatter<fmt::string_view>
{
  template<typename FormatContext>
  auto format(const SmallStringBase& str, FormatContext& ctx) const
  {
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(str.data(), str.length()), ctx);
  }
};
template<u32 L>
struct fmt::formatter<SmallStackString<L>> : fmt::formatter<SmallStringBase>
{
};
