// Checks what the MIPS program toolchain produces: PS-EXE header and text
// against the linked ELF and the raw binary, the boot-ROM image, and the
// packing tool's handling of options and bad input.
#include "programs/test_programs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Little-endian read. at() throws when the file is too short, so a truncated output fails the test
// instead of reading past the end.
std::uint32_t Get32(const Bytes& b, std::size_t offset)
{
  // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
  // fit a signed int. Bytes 00 00 01 80 give 0x80010000.
  return std::uint32_t(b.at(offset)) | (std::uint32_t(b.at(offset + 1)) << 8) |
         (std::uint32_t(b.at(offset + 2)) << 16) | (std::uint32_t(b.at(offset + 3)) << 24);
}

std::uint16_t Get16(const Bytes& b, std::size_t offset)
{
  return std::uint16_t(b.at(offset) | (b.at(offset + 1) << 8));
}

// file_size bytes come from the file; when mem_size is larger, the rest of the segment is memory
// with no bytes in the file.
struct LoadSegment
{
  std::uint32_t vaddr, paddr, file_size, mem_size;
};

struct ElfInfo
{
  std::uint32_t entry = 0;
  std::vector<LoadSegment> loads;
};

// Just enough of the ELF32 format to read the entry point and PT_LOAD headers.
ElfInfo ParseElf(const Bytes& b)
{
  ElfInfo info;
  // 52 bytes is the ELF32 file header. A function that returns a value cannot use ASSERT, so
  // parsing goes on after a failure here and the first read past the end throws.
  EXPECT_GE(b.size(), 52u);
  EXPECT_TRUE(b.size() >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F');
  info.entry = Get32(b, 24);
  const std::uint32_t phoff = Get32(b, 28);
  // The entry count is at offset 44 and the entry size at 42; the size is read from the file and
  // used as the stride.
  for (std::uint32_t i = 0; i < Get16(b, 44); i++)
  {
    const std::size_t ph = phoff + std::size_t(i) * Get16(b, 42);
    // Type 1 is PT_LOAD. The segment's file offset, at 4, is not kept.
    if (Get32(b, ph) == 1)
      info.loads.push_back({Get32(b, ph + 8), Get32(b, ph + 12), Get32(b, ph + 16), Get32(b, ph + 20)});
  }
  return info;
}

// The text ends at its first zero byte or at the end of the 2048-byte header. Callers must check
// first that the image is longer than the header.
std::string RegionTextAt(const Bytes& exe)
{
  const char* text = reinterpret_cast<const char*>(exe.data() + 0x4C);
  return std::string(text, strnlen(text, 2048 - 0x4C));
}

// Runs the packing tool; returns its exit status.
int RunMkpsexe(const std::string& args)
{
  const std::string command = std::string(QB_MKPSEXE) + " " + args + " 2>/dev/null";
  const int status = std::system(command.c_str());
  // -1 marks a command that did not exit normally; it lies outside the 0 to 255 of real exit
  // statuses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One program's outputs: its image (.exe or .rom), raw binary and ELF.
struct Outputs
{
  Bytes image;
  Bytes bin;
  ElfInfo elf;
};

Outputs ReadOutputs(const char* name, const char* image_extension)
{
  return {TestPrograms::Read(name, image_extension), TestPrograms::Read(name, ".bin"),
          ParseElf(TestPrograms::Read(name, ".elf"))};
}

class ToolchainTest : public testing::Test
{
protected:
  // The process id and test name keep tests running in parallel out of each other's directories.
  void SetUp() override
  {
    QB_REQUIRE_TEST_PROGRAMS();
    m_tmp = std::filesystem::path(testing::TempDir()) / ("qb_toolchain_" + std::to_string(::getpid()) + "_" +
                                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_tmp);
  }
  void TearDown() override
  {
    // A skip returns from SetUp before m_tmp is set, yet TearDown still runs, hence the test for
    // an empty path.
    if (!m_tmp.empty())
      std::filesystem::remove_all(m_tmp);
  }

  std::filesystem::path m_tmp;
};

TEST_F(ToolchainTest, ExeHeaderAgreesWithElf)
{
  const auto [exe, bin, elf] = ReadOutputs("ram_pattern", ".exe");
  ASSERT_GT(exe.size(), 2048u);
  ASSERT_FALSE(bin.empty());
  ASSERT_FALSE(elf.loads.empty());

  EXPECT_EQ(0, std::memcmp(exe.data(), "PS-X EXE", 8));
  EXPECT_EQ(Get32(exe, 0x10), elf.entry);
  // The lowest physical address that has file bytes. Segments without any are passed over, so a
  // BSS-only one cannot lower it.
  std::uint32_t load = UINT32_MAX;
  for (const LoadSegment& seg : elf.loads)
  {
    if (seg.file_size != 0)
      load = std::min(load, seg.paddr);
  }
  EXPECT_EQ(Get32(exe, 0x18), load);
  EXPECT_EQ(Get32(exe, 0x18), 0x80010000u);

  // Text size: the program bytes after the header, whole 2048-byte sectors.
  const std::uint32_t text_size = Get32(exe, 0x1C);
  EXPECT_EQ(text_size % 2048, 0u);
  // Rounds up to whole sectors: 5000 bytes would give 3 sectors, 6144.
  EXPECT_EQ(text_size, (bin.size() + 2047) / 2048 * 2048);
  EXPECT_EQ(exe.size(), 2048u + text_size);
  EXPECT_TRUE(std::equal(bin.begin(), bin.end(), exe.begin() + 2048));
  EXPECT_TRUE(std::all_of(exe.begin() + 2048 + bin.size(), exe.end(), [](std::uint8_t c) { return c == 0; }));

  // The area to clear is the memory-only tail (BSS) of the loaded segment.
  int tails = 0;
  // Counting the tails proves that the checks inside ran, and ran for one segment only, since the
  // header describes a single area to clear.
  for (const LoadSegment& seg : elf.loads)
  {
    if (seg.mem_size > seg.file_size)
    {
      tails++;
      EXPECT_EQ(Get32(exe, 0x28), seg.vaddr + seg.file_size);
      EXPECT_EQ(Get32(exe, 0x2C), seg.mem_size - seg.file_size);
    }
  }
  EXPECT_EQ(tails, 1);
  // gp sits 0x7FF0 past the start of data, which lies inside the text.
  const std::uint32_t gp = Get32(exe, 0x14);
  EXPECT_GE(gp, load + 0x7FF0);
  EXPECT_LT(gp, load + text_size + 0x7FF0);
  // Stack base plus offset is the initial stack pointer. It may equal 0x80200000, the end of the 2
  // MiB of RAM, because the stack grows down.
  const std::uint32_t stack = Get32(exe, 0x30) + Get32(exe, 0x34);
  EXPECT_GE(stack, load + text_size);
  EXPECT_LE(stack, 0x80200000u);

  EXPECT_EQ(RegionTextAt(exe), "Sony Computer Entertainment Inc. for North America area");
}

TEST_F(ToolchainTest, BootRomIsWholeRomImage)
{
  const auto [rom, bin, elf] = ReadOutputs("bootrom", ".rom");
  ASSERT_EQ(rom.size(), 524288u);
  ASSERT_FALSE(bin.empty());
  // Keeps the comparisons below inside the ROM image, whose size is fixed at 512 KiB.
  ASSERT_LE(bin.size(), rom.size());
  EXPECT_EQ(elf.entry, 0xBFC00000u);
  EXPECT_TRUE(std::equal(bin.begin(), bin.end(), rom.begin()));
  EXPECT_TRUE(std::all_of(rom.begin() + bin.size(), rom.end(), [](std::uint8_t c) { return c == 0; }));
}

TEST_F(ToolchainTest, RegionOptionSetsRegionText)
{
  const std::string elf = TestPrograms::File("ram_pattern", ".elf");
  static constexpr struct
  {
    const char* region;
    const char* text;
  } cases[] = {
      {"NTSC-U", "Sony Computer Entertainment Inc. for North America area"},
      {"NTSC-J", "Sony Computer Entertainment Inc. for Japan area"},
      {"PAL", "Sony Computer Entertainment Inc. for Europe area"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.region);
    const std::string out = (m_tmp / "out.exe").string();
    // Every region writes the same file, so a failed run must stop the test here, or the previous
    // region's output would be read.
    ASSERT_EQ(RunMkpsexe("exe " + elf + " " + out + " --region " + c.region), 0);
    std::ifstream in(out, std::ios::binary);
    const Bytes exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(exe.size(), 2048u);
    EXPECT_EQ(RegionTextAt(exe), c.text);
  }
}

TEST_F(ToolchainTest, BadInputFailsWithoutOutput)
{
  const std::string exe_elf = TestPrograms::File("ram_pattern", ".elf");
  const std::string not_elf = (m_tmp / "not.elf").string();
  const std::string truncated = (m_tmp / "truncated.elf").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // tool runs.
  std::ofstream(not_elf) << "not an ELF file";
  {
    const Bytes elf = TestPrograms::Read("ram_pattern", ".elf");
    // 64 bytes keep the 52-byte file header whole but cut off nearly everything it refers to.
    std::ofstream(truncated, std::ios::binary).write(reinterpret_cast<const char*>(elf.data()), 64);
  }
  const std::string out = (m_tmp / "out").string();
  const std::string cases[] = {
      "exe " + not_elf + " " + out,
      "exe " + truncated + " " + out,
      "exe " + (m_tmp / "missing.elf").string() + " " + out,
      "rom " + exe_elf + " " + out, // entry point is not the reset vector
      "exe " + exe_elf + " " + out + " --region XX",
  };
  for (const std::string& args : cases)
  {
    SCOPED_TRACE(args);
    EXPECT_NE(RunMkpsexe(args), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    // No partly written temporary file may stay behind either.
    EXPECT_FALSE(std::filesystem::exists(out + ".tmp"));
  }
}

} // namespace
