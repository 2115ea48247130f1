/*
 * Holds one failure as a category plus readable text, filled by setters and widened by prefixes
 * and suffixes as the error travels up through callers. The static templates format their text
 * with fmt and then pass it to the matching member, so they follow the same rules as the plain
 * setters.
 */
#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include <fmt/core.h>

#include <string>
#include <string_view>

// Why an operation failed. Operations take a nullable Error* as their last argument; the static setters do nothing
// when it is null, so callers that do not care simply pass nullptr.
class Error
{
public:
  // Tells which kind of setter filled the object; the numeric code itself is kept only inside the
  // text.
  enum class Type : u32
  {
    None = 0,
    Errno = 1,
    Socket = 2,
    String = 3,
  };

  Error() = default;
  Error(const Error& e) = default;
  Error(Error&& e);
  ~Error() = default;

  Error& operator=(const Error& e);
  Error& operator=(Error&& e);
  bool operator==(const Error& e) const;
  bool operator!=(const Error& e) const;

  ALWAYS_INLINE Type GetType() const { return m_type; }
  // True means that a failure is recorded, not that the object is usable.
  ALWAYS_INLINE bool IsValid() const { return (m_type != Type::None); }
  ALWAYS_INLINE const std::string& GetDescription() const { return m_description; }

  static Error CreateNone();
  static Error CreateErrno(int errno_code);
  static Error CreateSocket(int socket_code);
  static Error CreateString(std::string description);

  void Clear();
  void SetErrno(int errno_code);
  void SetErrno(std::string_view prefix, int errno_code);
  void SetSocket(int socket_code);
  void SetSocket(std::string_view prefix, int socket_code);
  void SetString(std::string description);
  void SetStringView(std::string_view description);
  // Prefix and suffix change only the text: on an object of type None, IsValid() stays false.
  void AddPrefix(std::string_view prefix);
  void AddSuffix(std::string_view suffix);

  static void Clear(Error* errptr);
  static void SetErrno(Error* errptr, int errno_code);
  static void SetErrno(Error* errptr, std::string_view prefix, int errno_code);
  static void SetSocket(Error* errptr, int socket_code);
  static void SetSocket(Error* errptr, std::string_view prefix, int socket_code);
  // Takes the text only when errptr is set; with a null errptr a moved-in string is left untouched.
  static void SetString(Error* errptr, std::string&& description);
  static void SetString(Error* errptr, const std::string& description);
  static void SetStringView(Error* errptr, std::string_view description);
  static void AddPrefix(Error* errptr, std::string_view prefix);
  static void AddSuffix(Error* errptr, std::string_view suffix);

  template<typename... T>
  static void SetStringFmt(Error* errptr, fmt::format_string<T...> fmt, T&&... args)
  {
    // Formatting happens only for a non-null errptr, but the caller has evaluated the arguments by
    // then. They are passed on as lvalues because make_format_args keeps references to them.
    if (errptr)
      errptr->SetString(fmt::vformat(fmt, fmt::make_format_args(args...)));
  }

  template<typename... T>
  static void AddPrefixFmt(Error* errptr, fmt::format_string<T...> fmt, T&&... args)
  {
    if (errptr)
    {
      // The piece is finished in a string of its own before the description changes, so an
      // argument may refer to that description.
      TinyString prefix;
      prefix.vformat(fmt, fmt::make_format_args(args...));
      errptr->AddPrefix(prefix.view());
    }
  }

  template<typename... T>
  static void AddSuffixFmt(Error* errptr, fmt::format_string<T...> fmt, T&&... args)
  {
    if (errptr)
    {
      TinyString suffix;
      suffix.vformat(fmt, fmt::make_format_args(args...));
      errptr->AddSuffix(suffix.view());
    }
  }

private:
  void SetErrnoText(std::string_view prefix, int code);

  Type m_type = Type::None;
  std::string m_description;
};
