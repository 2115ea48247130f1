/*
 * Covers how library file names are built, how load failures are reported, how symbols are found
 * and who owns the handle. Open reports through an Error object, while the constructor that takes
 * a name writes to the log. The tests with a real library use zlib and ask the dynamic loader
 * itself whether it is still loaded.
 */
#include "common/dynamic_library.h"

#include "common/error.h"

#include "support/log_recorder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

TEST(DynamicLibrary, BuildsLinuxFileNames)
{
  struct Case
  {
    const char* name;
    int major, minor, patch;
    const char* expected;
  };
  // The "lib" prefix is added only if absent, and the first negative number ends the version: 1,
  // -1, 5 gives ".so.1" and the 5 is ignored.
  static constexpr Case cases[] = {
      {"z", 1, 2, 3, "libz.so.1.2.3"},
      {"libz", -1, 0, 0, "libz.so"},
      {"z", 1, -1, 5, "libz.so.1"},
      {"z", 1, 2, -1, "libz.so.1.2"},
      {"avutil", 58, -1, -1, "libavutil.so.58"},
      {"vulkan", -1, -1, -1, "libvulkan.so"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DynamicLibrary::GetVersionedFilename(c.name, c.major, c.minor, c.patch), c.expected) << c.name;

  EXPECT_EQ(DynamicLibrary::GetUnprefixedFilename("swscale"), "swscale.so");
}

TEST(DynamicLibrary, MissingLibraryGivesTheLoaderError)
{
  DynamicLibrary lib;
  Error error;
  EXPECT_FALSE(lib.Open("/x", &error));
  EXPECT_FALSE(lib.IsOpen());
  EXPECT_TRUE(error.GetDescription().starts_with("Loading /x failed: ")) << error.GetDescription();
  // Longer than the prefix alone, so the loader's own reason must follow it.
  EXPECT_GT(error.GetDescription().size(), std::strlen("Loading /x failed: "));
  EXPECT_EQ(lib.GetSymbolAddress("anything"), nullptr);

  // The opening constructor logs instead.
  ScopedLogRecorder log;
  // No Error can be passed here, so the failure must appear as exactly one log message. The
  // recorder has to exist before this line.
  DynamicLibrary failed("libquellbrook-does-not-exist.so");
  EXPECT_FALSE(failed.IsOpen());
  const auto messages = log.GetMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].channel, "DynamicLibrary");
  EXPECT_EQ(messages[0].level, LOGLEVEL_ERROR);
  EXPECT_TRUE(messages[0].text.starts_with("Loading libquellbrook-does-not-exist.so failed: ")) << messages[0].text;
}

TEST(DynamicLibrary, ResolvesSymbolsFromARealLibrary)
{
  const std::string name = DynamicLibrary::GetVersionedFilename("z", 1, -1, -1);
  DynamicLibrary lib;
  Error error;
  ASSERT_TRUE(lib.Open(name.c_str(), &error)) << error.GetDescription();

  using VersionFunction = const char* (*)();
  const auto zlib_version = reinterpret_cast<VersionFunction>(lib.GetSymbolAddress("zlibVersion"));
  ASSERT_NE(zlib_version, nullptr);
  EXPECT_EQ(zlib_version()[0], '1');
  EXPECT_EQ(lib.GetSymbolAddress("no_such_symbol_in_zlib"), nullptr);
}

TEST(DynamicLibrary, OwnershipMovesAndUnloadsOnce)
{
  const std::string name = DynamicLibrary::GetVersionedFilename("z", 1, -1, -1);
  auto is_loaded = [&name]()
  {
    // RTLD_NOLOAD gives a handle only if the library is already loaded, but it also adds a
    // reference. Without the dlclose the check itself would keep the library loaded.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
      dlclose(handle);
    return (handle != nullptr);
  };
  // If the process already uses the library, closing our handle would not unload it and the checks
  // below could not hold.
  if (is_loaded())
    GTEST_SKIP() << name << " is part of the process already";

  {
    DynamicLibrary target;
    {
      DynamicLibrary source;
      ASSERT_TRUE(source.Open(name.c_str(), nullptr));
      // The source is destroyed at the end of this block. Had it kept the handle, its destructor
      // would drop the only reference and unload the library.
      target = std::move(source);
      EXPECT_FALSE(source.IsOpen());
    }
    EXPECT_TRUE(target.IsOpen());
    EXPECT_TRUE(is_loaded());

    DynamicLibrary constructed(std::move(target));
    EXPECT_FALSE(target.IsOpen());
    EXPECT_TRUE(is_loaded());
  }
  EXPECT_FALSE(is_loaded());

  DynamicLibrary adopted;
  // Adopt takes over the reference from dlopen, so Close is enough to release it.
  adopted.Adopt(dlopen(name.c_str(), RTLD_NOW));
  EXPECT_TRUE(adopted.IsOpen());
  adopted.Close();
  EXPECT_FALSE(adopted.IsOpen());
  EXPECT_FALSE(is_loaded());
}

TEST(DynamicLibraryDeathTest, AdoptingNothingIsAnAssertion)
{
  EXPECT_DEATH(DynamicLibrary().Adopt(nullptr), "Handle is valid");
}
