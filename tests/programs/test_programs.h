// Access to the built MIPS test programs from host tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace TestPrograms
{

// Path of one output of a program: File("bootrom", ".rom").
inline std::string File(std::string_view name, std::string_view extension)
{
  std::string path(QB_TEST_PROGRAMS_DIR);
  path.append("/").append(name).append("/").append(name).append(extension);
  return path;
}

// Whole file, or empty when it cannot be read.
inline std::vector<std::uint8_t> Read(std::string_view name, std::string_view extension)
{
  std::ifstream in(File(name, extension), std::ios::binary);
  if (!in)
    return {};
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace TestPrograms

// Skips the current test when the build had no MIPS cross compiler.
#define QB_REQUIRE_TEST_PROGRAMS()                                                                                     \
  do                                                                                                                   \
  {                                                                                                                    \
    if (!QB_HAVE_MIPS_PROGRAMS)                                                                                        \
      GTEST_SKIP() << "MIPS test programs were not built: mipsel-linux-gnu-gcc was not found "                         \
                      "(scripts/setup-deps installs gcc-mipsel-linux-gnu)";                                            \
  } while (0)
