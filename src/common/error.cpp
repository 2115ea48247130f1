/*
 * Builds and combines failure descriptions. Each setter records a type and replaces the text; the
 * prefix and suffix calls then add context around that text without touching the type. Errno and
 * socket codes both go through SetErrnoText, which puts the number and the system's message into
 * words. The static forms forward to the member of the same name when they are given an object.
 */
#include "common/error.h"

#include <fmt/format.h>

#include <cstring>

Error::Error(Error&& e) : m_type(e.m_type), m_description(std::move(e.m_description))
{
  // A moved-from string holds unspecified text, so it is emptied explicitly.
  e.m_description.clear();
}

Error& Error::operator=(const Error& e)
{
  if (this != &e)
  {
    m_type = e.m_type;
    m_description = e.m_description;
  }
  return *this;
}

Error& Error::operator=(Error&& e)
{
  // On self-assignment the clear() below would wipe the text that should be kept.
  if (this != &e)
  {
    m_type = e.m_type;
    m_description = std::move(e.m_description);
    e.m_description.clear();
  }
  return *this;
}

bool Error::operator==(const Error& e) const
{
  // The text takes part, so one errno under two prefixes compares unequal.
  return (m_type == e.m_type && m_description == e.m_description);
}

bool Error::operator!=(const Error& e) const
{
  return !(*this == e);
}

Error Error::CreateNone()
{
  return Error();
}

Error Error::CreateErrno(int errno_code)
{
  Error ret;
  ret.SetErrno(errno_code);
  return ret;
}

Error Error::CreateSocket(int socket_code)
{
  Error ret;
  ret.SetSocket(socket_code);
  return ret;
}

Error Error::CreateString(std::string description)
{
  Error ret;
  ret.SetString(std::move(description));
  return ret;
}

void Error::Clear()
{
  m_description.clear();
}

void Error::SetErrnoText(std::string_view prefix, int code)
{
  // strerror_r (GNU form) is thread-safe, unlike strerror.
  char buf[256];
  // The GNU strerror_r may return a fixed string and leave buf unused, so only the returned
  // pointer is read.
  const char* message = strerror_r(code, buf, sizeof(buf));
  // With prefix "rename() failed: " and EEXIST (17) the text becomes "rename() failed: errno 17:
  // File exists". The new string is complete before it replaces the old one, so prefix may view
  // the current description.
  if (message && message[0] != '\0')
    m_description = fmt::format("{}errno {}: {}", prefix, code, message);
  else
    m_description = fmt::format("{}errno {}: <Could not get error message>", prefix, code);
}

void Error::SetErrno(int errno_code)
{
  SetErrno(std::string_view(), errno_code);
}

void Error::SetErrno(std::string_view prefix, int errno_code)
{
  m_type = Type::Errno;
  SetErrnoText(prefix, errno_code);
}

void Error::SetSocket(int socket_code)
{
  SetSocket(std::string_view(), socket_code);
}

void Error::SetSocket(std::string_view prefix, int socket_code)
{
  // Socket error codes are errno values here.
  SetErrnoText(prefix, socket_code);
  m_type = Type::Socket;
}

void Error::SetString(std::string description)
{
  m_type = Type::String;
  m_description = std::move(description);
}

void Error::SetStringView(std::string_view description)
{
  m_type = Type::String;
  m_description.assign(description);
}

void Error::AddPrefix(std::string_view prefix)
{
  // Later prefixes land further out: "B: " and then "A: " give "A: B: text".
  m_description.insert(0, prefix);
}

void Error::AddSuffix(std::string_view suffix)
{
  m_description.append(suffix);
}

void Error::Clear(Error* errptr)
{
  if (errptr)
    errptr->Clear();
}

void Error::SetErrno(Error* errptr, int errno_code)
{
  if (errptr)
    errptr->SetErrno(errno_code);
}

void Error::SetErrno(Error* errptr, std::string_view prefix, int errno_code)
{
  if (errptr)
    errptr->SetErrno(prefix, errno_code);
}

void Error::SetSocket(Error* errptr, int socket_code)
{
  if (errptr)
    errptr->SetSocket(socket_code);
}

void Error::SetSocket(Error* errptr, std::string_view prefix, int socket_code)
{
  if (errptr)
    errptr->SetSocket(prefix, socket_code);
}

void Error::SetString(Error* errptr, std::string&& description)
{
  if (errptr)
    errptr->SetString(std::move(description));
}

void Error::SetString(Error* errptr, const std::string& description)
{
  if (errptr)
    errptr->SetString(description);
}

void Error::SetStringView(Error* errptr, std::string_view description)
{
  if (errptr)
    errptr->SetStringView(description);
}

void Error::AddPrefix(Error* errptr, std::string_view prefix)
{
  if (errptr)
    errptr->AddPrefix(prefix);
}

void Error::AddSuffix(Error* errptr, std::string_view suffix)
{
  if (errptr)
    errptr->AddSuffix(suffix);
}
