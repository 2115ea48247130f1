/*
 * Checks the path helpers, which for the most part work on text alone, and then the few calls that
 * ask the real file system. The text tests run tables of inputs through splitting, joining,
 * normalising, relative paths, file name parts, sanitising and URL encoding. The link test builds
 * a temporary tree with symbolic links and briefly changes the working directory, which the whole
 * process shares. The last test depends on the HOME environment variable. Expected values use
 * forward slashes, apart from the Windows split and join.
 */
#include "common/path.h"

#include "common/file_system.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace
{

using Views = std::vector<std::string_view>;

// Two inputs and a result. What a and b stand for depends on the table: two parts to join, a path
// and its base, or a path and a new name.
struct PathPair
{
  const char* a;
  const char* b;
  const char* expected;
};

struct PathSingle
{
  const char* in;
  const char* expected;
};

} // namespace

TEST(Path, SplitAndJoin)
{
  // The leading empty component stands for the root. It is what lets JoinNativePath produce "/a/b"
  // again, while doubled and trailing separators leave nothing behind.
  EXPECT_EQ(Path::SplitNativePath("/a//b/"), (Views{"", "a", "b"}));
  EXPECT_EQ(Path::SplitNativePath("a"), (Views{"a"}));
  EXPECT_EQ(Path::SplitNativePath("/"), (Views{""}));
  EXPECT_EQ(Path::SplitNativePath(""), Views{});
  EXPECT_EQ(Path::JoinNativePath({"", "a", "b"}), "/a/b");

  // The Windows split accepts both kinds of separator and drops leading ones, so the result no
  // longer tells a server path from a plain one.
  EXPECT_EQ(Path::SplitWindowsPath("\\\\server\\share/x"), (Views{"server", "share", "x"}));
  EXPECT_EQ(Path::SplitWindowsPath("C:\\dir\\\\file.bin"), (Views{"C:", "dir", "file.bin"}));
  EXPECT_EQ(Path::SplitWindowsPath("\\\\"), Views{});
  EXPECT_EQ(Path::SplitWindowsPath("\\a"), (Views{"a"}));
  EXPECT_EQ(Path::JoinWindowsPath({"C:", "dir", "file.bin"}), "C:\\dir\\file.bin");
}

TEST(Path, Combine)
{
  // Exactly one separator ends up between the parts, whatever they bring along. An empty second
  // part adds none, and ".." is kept, because joining doesn't resolve it.
  static constexpr PathPair cases[] = {
      {"a/", "/b/", "a/b"},           {"/", "x", "/x"},          {"", "b", "/b"}, {"a", "", "a"}, {"", "", ""},
      {"/a//b", "c//d/", "/a/b/c/d"}, {"/a", "../b", "/a/../b"},
  };
  for (const PathPair& c : cases)
    EXPECT_EQ(Path::Combine(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

TEST(Path, Normalise)
{
  // ToNativePath only tidies separators: runs collapse and a trailing one goes, but a lone root
  // stays.
  static constexpr PathSingle native[] = {
      {"a//b/", "a/b"}, {"", ""}, {"/", "/"}, {"//", "/"}, {"///x//", "/x"},
  };
  for (const PathSingle& c : native)
    EXPECT_EQ(Path::ToNativePath(c.in), c.expected) << c.in;

  // Canonicalize also resolves dots, by text alone. In "a/b/../../../c" two of the ".." cancel b
  // and a, and the third has nothing left to cancel, so it stays: "../c". In an absolute path such
  // a surplus ".." is dropped, since nothing lies above the root.
  static constexpr PathSingle canonical[] = {
      {"/a/./b/../c", "/a/c"},    {"../a", "../a"},   {"a/..", ""}, {".", "."}, {"", ""},
      {"a/./b/.", "a/b"},         {"../..", "../.."}, {"/..", "/"}, {"/", "/"}, {"/a/b/../../..", "/"},
      {"a/b/../../../c", "../c"},
  };
  for (const PathSingle& c : canonical)
    EXPECT_EQ(Path::Canonicalize(c.in), c.expected) << c.in;

  std::string in_place = "/x/../y//z/";
  Path::Canonicalize(&in_place);
  EXPECT_EQ(in_place, "/y/z");

  EXPECT_TRUE(Path::IsAbsolute("/a"));
  EXPECT_FALSE(Path::IsAbsolute("a/b"));
  EXPECT_FALSE(Path::IsAbsolute(""));
  EXPECT_EQ(Path::RemoveLengthLimits("/some/path"), "/some/path");
}

TEST(Path, MakeRelative)
{
  // Here a is the path and b the directory it is expressed from. For "/a/b/c" from "/a/d" the
  // shared part is "/a", so one ".." leaves d and "b/c" follows. If either path is not absolute, a
  // comes back merely tidied, as in "/x//y/" with "rel".
  static constexpr PathPair cases[] = {
      {"/a/b/c", "/a/d", "../b/c"},  {"/x/y", "/x/y", ""}, {"rel/p", "/x", "rel/p"}, {"/x//y/", "rel", "/x/y"},
      {"/a/b", "/a/b/c/d", "../.."}, {"/a/b", "/", "a/b"}, {"/a", "/b", "../a"},
  };
  for (const PathPair& c : cases)
    EXPECT_EQ(Path::MakeRelative(c.a, c.b), c.expected) << c.a << " rel " << c.b;
}

TEST(Path, Parts)
{
  // The slash before the file name is not part of the directory, so a file in the root gives an
  // empty string.
  EXPECT_EQ(Path::GetDirectory("/file"), "");
  EXPECT_EQ(Path::GetDirectory("file"), "");
  EXPECT_EQ(Path::GetDirectory("/a/b/file"), "/a/b");
  EXPECT_EQ(Path::GetFileName("dir/"), "");
  EXPECT_EQ(Path::GetFileName("file"), "file");
  EXPECT_EQ(Path::GetFileName("/a/game.cue"), "game.cue");
  EXPECT_EQ(FileSystem::GetDisplayNameFromPath("/a/game.cue"), "game.cue");
  // Only the text after the last dot of the file name counts as the extension, and dots in
  // directory names don't matter here.
  EXPECT_EQ(Path::GetFileTitle("/a.b/archive.tar.gz"), "archive.tar");
  EXPECT_EQ(Path::GetFileTitle("/a.b/noext"), "noext");
  EXPECT_EQ(Path::GetExtension("archive.tar.gz"), "gz");
  EXPECT_EQ(Path::GetExtension("dot."), "");
  EXPECT_EQ(Path::GetExtension("/a.b/noext"), "b/noext");
  EXPECT_EQ(Path::StripExtension("archive.tar.gz"), "archive.tar");
  EXPECT_EQ(Path::StripExtension("noext"), "noext");
  // A name without an extension is returned unchanged; none is added.
  EXPECT_EQ(Path::ReplaceExtension("game", "cue"), "game");
  EXPECT_EQ(Path::ReplaceExtension("/d/game.bin", "cue"), "/d/game.cue");
  // The second name takes the place of the first one's file name, so the result is a sibling of
  // the given file.
  EXPECT_EQ(Path::BuildRelativePath("/d/game.cue", "track01.bin"), "/d/track01.bin");
  EXPECT_EQ(Path::BuildRelativePath("game.cue", "track01.bin"), "track01.bin");

  // An empty new name leaves just the directory, without a trailing slash.
  static constexpr PathPair change[] = {
      {"/a//b/file.bin", "new.bin", "/a/b/new.bin"},
      {"file.bin", "new.bin", "new.bin"},
      {"/a/b/file.bin", "", "/a/b"},
      {"/file.bin", "x", "/x"},
  };
  for (const PathPair& c : change)
    EXPECT_EQ(Path::ChangeFileName(c.a, c.b), c.expected) << c.a << " -> " << c.b;

  // The directory goes in front of the last component. In "a/b/" that component is empty, so the
  // new directory becomes the end of the path.
  static constexpr PathPair append[] = {
      {"a/b/file.bin", "sub", "a/b/sub/file.bin"},
      {"file.bin", "sub", "sub/file.bin"},
      {"a/b/", "sub", "a/b/sub"},
      {"a//b/file.bin", "", "a/b/file.bin"},
      {"/file.bin", "sub", "/sub/file.bin"},
      {"a/file.bin", "x//y/", "a/x/y/file.bin"},
  };
  for (const PathPair& c : append)
    EXPECT_EQ(Path::AppendDirectory(c.a, c.b), c.expected) << c.a << " + " << c.b;
}

TEST(Path, SanitizeFileName)
{
  // The flag decides whether slashes are replaced too; pass false to keep the directories of a
  // path.
  EXPECT_EQ(Path::SanitizeFileName("a:b*c/d", false), "a_b_c/d");
  EXPECT_EQ(Path::SanitizeFileName("a:b*c/d", true), "a_b_c_d");
  EXPECT_EQ(Path::SanitizeFileName("\xE6\xBC\xA2\xE5\xAD\x97 - \xC3\xA9", true), "\xE6\xBC\xA2\xE5\xAD\x97 - \xC3\xA9");
  // A byte that is not UTF-8 comes out as the replacement character.
  EXPECT_EQ(Path::SanitizeFileName("a\xFF", true), "a\xEF\xBF\xBD");

  std::string in_place = "Game: The *Sequel*/Disc 1";
  Path::SanitizeFileName(&in_place, true);
  // The star and the slash next to each other are replaced one by one, hence the double
  // underscore.
  EXPECT_EQ(in_place, "Game_ The _Sequel__Disc 1");
}

TEST(Path, URLs)
{
  // Escapes use lower-case hex digits here, unlike those of StringUtil::EncodeURLComponent.
  static constexpr PathSingle encode[] = {
      {"a b/c", "a%20b%2fc"},
      {"\xC3\xA9", "%c3%a9"},
      {"AZaz09!'()*-._~", "AZaz09!'()*-._~"},
      {"#?&=+", "%23%3f%26%3d%2b"},
  };
  for (const PathSingle& c : encode)
    EXPECT_EQ(Path::URLEncode(c.in), c.expected) << c.in;

  // An escape cut off by the end of the text is dropped, and a plus sign is not turned into a
  // space.
  static constexpr PathSingle decode[] = {
      {"a%20b%2Fc", "a b/c"}, {"100%", "100"}, {"a+b", "a+b"}, {"%41%4", "A"}, {"%c3%A9", "\xC3\xA9"},
  };
  for (const PathSingle& c : decode)
    EXPECT_EQ(Path::URLDecode(c.in), c.expected) << c.in;
  // Characters that are not hex digits count as 0.
  EXPECT_EQ(Path::URLDecode("%zz!"), std::string("\0!", 2));
  EXPECT_EQ(Path::URLDecode("%g1"), "\x01");

  // Components are encoded one by one, so the slashes between them stay. The third slash is the
  // root of the path.
  EXPECT_EQ(Path::CreateFileURL("/a b/c"), "file:///a%20b/c");
  EXPECT_EQ(Path::CreateFileURL("/games/\xC3\xA9t\xC3\xA9/x#1.cue"), "file:///games/%c3%a9t%c3%a9/x%231.cue");
  EXPECT_EQ(Path::CreateFileURL("rel dir/x y"), "file://rel dir/x%20y");
  EXPECT_EQ(Path::CreateFileURL(""), "file://");
}

TEST(Path, RealPathResolvesLinks)
{
  TempDir tmp;
  const std::string real = tmp.Join("real");
  ASSERT_TRUE(FileSystem::CreateDirectory((real + "/sub").c_str(), true));

  // An absolute link and a relative one, both pointing at "real".
  const std::string abs_link = tmp.Join("abs_link");
  const std::string rel_link = tmp.Join("rel_link");
  ASSERT_EQ(symlink(real.c_str(), abs_link.c_str()), 0);
  // The text of a relative link is resolved from the directory that holds the link, not from the
  // working directory.
  ASSERT_EQ(symlink("real", rel_link.c_str()), 0);

  // The temporary directory may itself be reached through a link, so expected paths are built on
  // its resolved form.
  const std::string real_root = Path::RealPath(tmp.path());
  // Components that don't exist are no error; they are kept as text, and "missing/.." cancels out.
  EXPECT_EQ(Path::RealPath(abs_link + "/sub/missing/../file"), Path::Combine(real_root, "real/sub/file"));
  EXPECT_EQ(Path::RealPath(rel_link + "/./sub"), Path::Combine(real_root, "real/sub"));
  EXPECT_EQ(Path::RealPath(real + "/no/such/thing"), Path::Combine(real_root, "real/no/such/thing"));

  // Relative paths are taken from the working directory.
  const std::string old_cwd = FileSystem::GetWorkingDirectory();
  // Up to the restore below only EXPECT checks are used, since a failing ASSERT would return and
  // leave later tests in this directory.
  ASSERT_TRUE(FileSystem::SetWorkingDirectory(tmp.path().c_str()));
  EXPECT_EQ(FileSystem::GetWorkingDirectory(), real_root);
  EXPECT_EQ(Path::RealPath("rel_link/sub"), Path::Combine(real_root, "real/sub"));
  ASSERT_TRUE(FileSystem::SetWorkingDirectory(old_cwd.c_str()));
}

TEST(Path, RootDirectoryList)
{
  const char* home = std::getenv("HOME");
  const std::vector<std::string> roots = FileSystem::GetRootDirectoryList();
  // Calling back() or front() on an empty vector is undefined, so the test has to stop here if
  // there are no roots.
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(roots.back(), "/");
  EXPECT_EQ(roots.size(), home ? 2u : 1u);
  if (home)
  {
    EXPECT_EQ(roots.front(), home);
  }
}
