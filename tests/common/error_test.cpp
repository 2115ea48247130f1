/*
 * Checks how an Error builds its description, how its type changes, and how it compares, copies
 * and moves. An Error is a type plus a text: setters replace both, while prefixes, suffixes and
 * Clear touch the text alone. The static forms take a pointer that may be null, so that callers
 * can pass on an optional error without checking it.
 */
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

TEST(Error, DefaultIsNone)
{
  const Error e;
  EXPECT_EQ(e.GetType(), Error::Type::None);
  EXPECT_TRUE(e.GetDescription().empty());
  EXPECT_FALSE(e.IsValid());
  EXPECT_EQ(Error::CreateNone(), e);
}

TEST(Error, ErrnoAndSocketText)
{
  Error e;
  e.SetErrno("fwrite() failed: ", ENOSPC);
  EXPECT_EQ(e.GetType(), Error::Type::Errno);
  // ENOSPC is 28 on Linux. The rest comes from strerror at run time, so the test does not depend
  // on the wording of the C library.
  EXPECT_EQ(e.GetDescription(), std::string("fwrite() failed: errno 28: ") + std::strerror(ENOSPC));

  const Error err = Error::CreateErrno(2);
  const Error sock = Error::CreateSocket(2);
  EXPECT_EQ(err.GetDescription(), std::string("errno 2: ") + std::strerror(2));
  EXPECT_EQ(sock.GetDescription(), err.GetDescription());
  EXPECT_EQ(sock.GetType(), Error::Type::Socket);
  // The texts are equal but the types differ, and equality needs both to match.
  EXPECT_NE(sock, err);
  EXPECT_TRUE(sock.IsValid());

  Error p;
  p.SetSocket("socket() failed: ", EACCES);
  EXPECT_EQ(p.GetDescription(), std::string("socket() failed: errno 13: ") + std::strerror(EACCES));
}

TEST(Error, NullPointerSettersDoNothing)
{
  Error* none = nullptr;
  Error::Clear(none);
  Error::SetErrno(none, 2);
  Error::SetErrno(none, "x: ", 2);
  Error::SetSocket(none, 2);
  Error::SetSocket(none, "x: ", 2);
  Error::SetStringView(none, "text");
  Error::AddPrefix(none, "p");
  Error::AddSuffix(none, "s");
  Error::SetStringFmt(none, "{}", 1);
  Error::AddPrefixFmt(none, "{}", 1);

  std::string kept("must survive");
  Error::SetString(none, std::move(kept));
  // With no target the string is not moved from, so the caller still has its text.
  EXPECT_EQ(kept, "must survive");
}

TEST(Error, StaticSettersApplyToTarget)
{
  Error e;
  std::string text("taken");
  Error::SetString(&e, std::move(text));
  EXPECT_EQ(e.GetType(), Error::Type::String);
  EXPECT_EQ(e.GetDescription(), "taken");

  Error::SetStringFmt(&e, "inflate() failed: {}", -3);
  EXPECT_EQ(e.GetDescription(), "inflate() failed: -3");
  // Prefixes go in front of the text already there, so each caller can add context to an error
  // from further down.
  Error::AddPrefixFmt(&e, "Pass {} ({}): ", 2, "blur");
  Error::AddSuffix(&e, ".");
  EXPECT_EQ(e.GetDescription(), "Pass 2 (blur): inflate() failed: -3.");

  const std::string copied("copied");
  Error::SetString(&e, copied);
  EXPECT_EQ(e.GetDescription(), "copied");
  Error::SetString(&e, "literal");
  EXPECT_EQ(e.GetDescription(), "literal");
  Error::SetErrno(&e, "open() failed: ", 2);
  EXPECT_EQ(e.GetType(), Error::Type::Errno);
  Error::Clear(&e);
  // Clear empties the text but keeps the type, so a cleared error does not compare equal to a new
  // one.
  EXPECT_EQ(e.GetType(), Error::Type::Errno);
  EXPECT_TRUE(e.GetDescription().empty());
}

TEST(Error, LongFormattedPrefixIsInsertedWhole)
{
  // The formatted prefix comes to 25 + 100 + 3 = 128 characters, which must go in without being
  // cut.
  const std::string path(100, 'p');
  Error e = Error::CreateString("errno 2: gone");
  Error::AddPrefixFmt(&e, "Failed to open cuesheet '{}': ", path);
  EXPECT_EQ(e.GetDescription(), "Failed to open cuesheet '" + path + "': errno 2: gone");
}

TEST(Error, PrefixOnNoneAndClearOnString)
{
  Error e;
  e.AddPrefix("context: ");
  // A prefix gives text to an Error without giving it a type, so a description alone does not mean
  // that an error was set.
  EXPECT_EQ(e.GetType(), Error::Type::None);
  EXPECT_EQ(e.GetDescription(), "context: ");

  Error s = Error::CreateString("text");
  s.Clear();
  EXPECT_EQ(s.GetType(), Error::Type::String);
  EXPECT_TRUE(s.GetDescription().empty());
}

TEST(Error, EqualityCopyAndMove)
{
  Error a;
  a.SetStringView("same");
  Error b = Error::CreateString("same");
  EXPECT_EQ(a, b);
  b.AddSuffix("!");
  EXPECT_NE(a, b);

  Error different_type;
  // Has the text "same" but still the type None, so it differs from the String error.
  different_type.AddPrefix("same");
  EXPECT_NE(a, different_type);

  Error copy = a;
  EXPECT_EQ(copy, a);
  // Assigning an object to itself must not lose the text.
  copy = copy;
  EXPECT_EQ(copy, a);

  Error moved(std::move(a));
  EXPECT_EQ(moved.GetDescription(), "same");
  // Moving takes the text and leaves the type behind, for the constructor here and for the
  // assignment below.
  EXPECT_EQ(a.GetType(), Error::Type::String);
  EXPECT_TRUE(a.GetDescription().empty());

  Error target;
  target = std::move(moved);
  EXPECT_EQ(target.GetDescription(), "same");
  EXPECT_EQ(moved.GetType(), Error::Type::String);
  EXPECT_TRUE(moved.GetDescription().empty());
}
