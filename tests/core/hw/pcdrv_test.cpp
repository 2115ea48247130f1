/*
 * Checks file access that an emulated program makes to a host folder through BREAK instructions.
 * One test runs a real guest program and reads its results from RAM; the others build the
 * instruction and registers on the host and call the handler directly. The fixture lays out a root
 * folder with links leading out of it, so that both confinement to the root and the handling of
 * file handles can be observed. The handler answers in v0 and v1, with v0 zero on success, and its
 * return value tells whether it took the BREAK at all. Settings and open files are global and are
 * released after each test.
 */
#include "programs/pcdrv/pcdrv.h"

#include "common/error.h"
#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/hw/pcdrv.h"
#include "core/system/settings.h"

#include "programs/test_programs.h"
#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using CPUTest::Machine;

namespace
{

using Bytes = std::vector<u8>;

// Failed calls leave this in v0, and most checks below expect it in v1 as well.
constexpr u32 FAIL = 0xFFFFFFFFu;
constexpr u32 PATH_ADDRESS = 0x80100000;
constexpr u32 BUFFER_ADDRESS = 0x80110000;

void WriteFile(const std::string& path, const Bytes& data)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string ReadText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Counting(size_t size)
{
  // Byte i holds i + 1, so the 100-byte file ends in 97 to 100 and a wrong file position shows up
  // in the data.
  Bytes data(size);
  for (size_t i = 0; i < size; i++)
    data[i] = static_cast<u8>(i + 1);
  return data;
}

// A root folder with a 100-byte "file", a "sub" folder, and links that lead out of the root.
class PCDrvTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_root = m_tmp.Join("root");
    std::filesystem::create_directories(m_root + "/sub");
    std::filesystem::create_directories(m_tmp.Join("outside"));
    WriteFile(m_root + "/file", Counting(100));
    WriteFile(m_tmp.Join("other"), {1, 2, 3});
    WriteFile(m_tmp.Join("outside/secret"), {4, 5, 6});
    // The links have paths inside the root but targets outside it, so comparing path text alone
    // would let them through.
    std::filesystem::create_directory_symlink(m_tmp.Join("outside"), m_root + "/outside");
    std::filesystem::create_symlink(m_tmp.Join("other"), m_root + "/link");

    g_settings.pcdrv_enable = true;
    g_settings.pcdrv_enable_writes = true;
    g_settings.pcdrv_root = m_root;
  }

  void TearDown() override
  {
    // Closes the files still open before m_tmp removes the folder.
    PCDrv::Shutdown();
    g_settings = Settings();
  }

  // One BREAK call made from the host, with the path (when given) placed in RAM for a1.
  bool Call(u32 code, u32 a1, u32 a2 = 0, u32 a3 = 0)
  {
    // Clearing the registers keeps results of an earlier call from passing as new ones.
    m_regs = {};
    m_regs.a1 = a1;
    m_regs.a2 = a2;
    m_regs.a3 = a3;
    // BREAK carries its code from bit 6 upwards above the function value 0x0D, so code 0x103 gives
    // the word 0x40CD. In these tests 0x101 initialises, 0x102 creates, 0x103 opens, 0x104 closes,
    // 0x105 reads, 0x106 writes and 0x107 seeks.
    return PCDrv::HandleSyscall((code << 6) | 0x0D, m_regs);
  }
  std::pair<u32, u32> Open(const char* path, u32 code = 0x103, u32 mode = 0)
  {
    // The mask turns the guest address into an offset in RAM, and the extra byte copies the
    // terminating zero that ends the path.
    std::memcpy(Bus::g_unprotected_ram + (PATH_ADDRESS & Bus::g_ram_mask), path, std::strlen(path) + 1);
    EXPECT_TRUE(Call(code, PATH_ADDRESS, mode));
    return {m_regs.v0, m_regs.v1};
  }
  std::pair<u32, u32> Result() const { return {m_regs.v0, m_regs.v1}; }

  TempDir m_tmp;
  Machine m_machine;
  std::string m_root;
  CPU::Registers m_regs = {};
};

TEST_F(PCDrvTest, ProgramCallsAreConfinedToTheRoot)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const Bytes exe = TestPrograms::Read("pcdrv", ".exe");
  ASSERT_GT(exe.size(), 2048u);

  // A trailing separator on the root is accepted.
  g_settings.pcdrv_root = m_root + "/";
  // Filling the buffer with 0xEE shows later that the zeros after the file data were stored by the
  // read.
  std::memset(Bus::g_unprotected_ram + (PCDRV_READ_BUFFER_ADDR & Bus::g_ram_mask), 0xEE, PCDRV_READ_BUFFER_SIZE);

  ScopedLogRecorder log;
  Error error;
  ASSERT_TRUE(Bus::InjectExecutable(exe, true, &error)) << error.GetDescription();
  // The guest sets the done word last as its signal; the limit stops a program that never gets
  // there.
  ASSERT_TRUE(m_machine.Run(50'000'000, [this] { return m_machine.ReadRAMWord(PCDRV_DONE_ADDR) == PCDRV_DONE_VALUE; }));

  const auto result = [this](u32 index)
  {
    // Each result takes two words: index 3, for example, lies at byte offsets 24 and 28.
    return std::make_pair(m_machine.ReadRAMWord(PCDRV_RESULTS_ADDR + 8 * index),
                          m_machine.ReadRAMWord(PCDRV_RESULTS_ADDR + 8 * index + 4));
  };
  using P = std::pair<u32, u32>;
  EXPECT_EQ(result(PCDRV_R_INIT), P(0, 0));
  EXPECT_EQ(result(PCDRV_R_OPEN_PARENT), P(FAIL, FAIL));
  EXPECT_EQ(result(PCDRV_R_OPEN_LINKDIR), P(FAIL, FAIL));
  EXPECT_EQ(result(PCDRV_R_OPEN_LINK), P(FAIL, FAIL));
  EXPECT_EQ(result(PCDRV_R_OPEN_ROOT), P(FAIL, FAIL));
  EXPECT_EQ(result(PCDRV_R_OPEN_FILE), P(0, 0));
  // Four bytes before the end of a 100-byte file is position 96, which leaves exactly four for the
  // read that follows.
  EXPECT_EQ(result(PCDRV_R_SEEK_END), P(0, 96));
  EXPECT_EQ(result(PCDRV_R_READ), P(0, 4));
  EXPECT_EQ(result(PCDRV_R_SEEK_BAD), P(FAIL, FAIL));
  EXPECT_EQ(result(PCDRV_R_CREATE), P(0, 1));
  EXPECT_EQ(result(PCDRV_R_WRITE), P(0, sizeof(PCDRV_WRITE_TEXT) - 1));
  EXPECT_EQ(result(PCDRV_R_CLOSE), P(0, 0));
  EXPECT_EQ(result(PCDRV_R_CLOSE_AGAIN), P(FAIL, FAIL));
  EXPECT_EQ(result(PCDRV_R_OPEN_MANY), P(99, FAIL));
  EXPECT_EQ(result(PCDRV_R_REINIT), P(0, 0));
  // Initialising again closed the earlier files, so handle 0 is free once more.
  EXPECT_EQ(result(PCDRV_R_OPEN_AFTER), P(0, 0));

  // The last four bytes of the file, then zeros for what the file did not hold.
  const u32 buffer = PCDRV_READ_BUFFER_ADDR;
  // Bytes 0x61 to 0x64 in little-endian order.
  EXPECT_EQ(m_machine.ReadRAMWord(buffer), 0x64636261u);
  for (u32 offset = 4; offset < PCDRV_READ_BUFFER_SIZE; offset += 4)
    EXPECT_EQ(m_machine.ReadRAMWord(buffer + offset), 0u);

  EXPECT_EQ(ReadText(m_root + "/sub/new.txt"), PCDRV_WRITE_TEXT);
  // The temporary folder may itself be reached through a link. Denials caused by links report the
  // fully resolved path, whereas the one for '../other' reports the plainly joined path.
  const std::string real_tmp = std::filesystem::canonical(m_tmp.path()).string();
  EXPECT_TRUE(log.Contains(fmt::format("Denying access to path outside of PCDrv directory. Requested path: "
                                       "'../other', Resolved path: '{}', Root directory: '{}/'",
                                       m_tmp.Join("other"), m_root)));
  EXPECT_TRUE(log.Contains(fmt::format("Denying access to path outside of PCDrv directory. Requested path: "
                                       "'outside/secret', Resolved path: '{}', Root directory: '{}/'",
                                       real_tmp + "/outside/secret", m_root)));
  EXPECT_TRUE(log.Contains(fmt::format("Denying access to path outside of PCDrv directory. Requested path: "
                                       "'link', Resolved path: '{}', Root directory: '{}/'",
                                       real_tmp + "/other", m_root)));
  EXPECT_TRUE(log.Contains("Too many open files."));
  EXPECT_TRUE(log.Contains("Invalid file handle 1"));
}

TEST_F(PCDrvTest, CodesOutsideTheRangeAreNotHandled)
{
  // 0x100 and 0x108 lie directly outside the handled codes 0x101 to 0x107; 0xFFFFF is the largest
  // value the 20-bit field can hold.
  for (const u32 code : {0x000u, 0x100u, 0x108u, 0xFFFFFu})
    EXPECT_FALSE(Call(code, 0)) << code;

  // An unreadable path leaves the BREAK to the CPU and the registers as they were.
  m_regs = {};
  m_regs.a1 = 0x1F801000;
  // Set by hand because Call would clear v0, and the check needs a value that must survive.
  m_regs.v0 = 0x1234;
  ScopedLogRecorder log;
  EXPECT_FALSE(PCDrv::HandleSyscall((0x103 << 6) | 0x0D, m_regs));
  EXPECT_EQ(m_regs.v0, 0x1234u);
  EXPECT_TRUE(log.Contains("PCopen: Invalid string"));
}

TEST_F(PCDrvTest, HandlesAreReusedLowestFirst)
{
  EXPECT_EQ(Open("file"), std::make_pair(0u, 0u));
  // A path may contain '..' as long as it ends up inside the root.
  EXPECT_EQ(Open("sub/../file"), std::make_pair(0u, 1u));
  EXPECT_EQ(Open("./file"), std::make_pair(0u, 2u));
  ASSERT_TRUE(Call(0x104, 1));
  EXPECT_EQ(Result(), std::make_pair(0u, 0u));
  // Handle 1 was freed while 0 and 2 stayed open, and the gap is filled before a new number is
  // used.
  EXPECT_EQ(Open("file"), std::make_pair(0u, 1u));

  // Closing the last handle shrinks the table.
  const LOGLEVEL old_level = Log::GetLogLevel();
  // The level is lowered so that the message about closing files is let through to the recorder.
  Log::SetLogLevel(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  ASSERT_TRUE(Call(0x104, 2));
  // Closing handle 2 left 0 and 1 open, so initialising finds two files to close.
  ASSERT_TRUE(Call(0x101, 0));
  Log::SetLogLevel(old_level);
  EXPECT_TRUE(log.Contains("Closing 2 open files."));
}

TEST_F(PCDrvTest, CreateAndDirectoryRules)
{
  g_settings.pcdrv_enable_writes = false;
  {
    ScopedLogRecorder log;
    EXPECT_EQ(Open("made.txt", 0x102), std::make_pair(FAIL, FAIL));
    EXPECT_TRUE(log.Contains("PCcreat: Writes are not enabled"));
  }
  EXPECT_FALSE(std::filesystem::exists(m_root + "/made.txt"));

  // Read-only opens cannot write.
  const auto [v0, handle] = Open("file");
  ASSERT_EQ(v0, 0u);
  ASSERT_TRUE(Call(0x106, handle, 4, BUFFER_ADDRESS));
  EXPECT_EQ(Result().first, FAIL);

  g_settings.pcdrv_enable_writes = true;
  {
    ScopedLogRecorder log;
    EXPECT_EQ(Open("sub", 0x103, 0x10), std::make_pair(FAIL, FAIL));
    EXPECT_TRUE(log.Contains("PCopen: Directories are unsupported"));
    // The path is inside the root, so it passes the confinement check and fails at the open
    // itself; missing folders are not created.
    EXPECT_EQ(Open("missing/x.txt", 0x102), std::make_pair(FAIL, FAIL));
    EXPECT_TRUE(log.Contains(fmt::format("PCcreat: Failed to open '{}/missing/x.txt'", m_root)));
  }

  // Without a root nothing is allowed.
  g_settings.pcdrv_root.clear();
  EXPECT_EQ(Open("file"), std::make_pair(FAIL, FAIL));
}

TEST_F(PCDrvTest, ReadsAndWritesStayInsideGuestMemory)
{
  const auto [v0, handle] = Open("file");
  ASSERT_EQ(v0, 0u);

  // A destination that runs past the end of RAM takes what fits; the rest of the file stays unread.
  ASSERT_TRUE(Call(0x105, handle, 16, 0x801FFFF8));
  EXPECT_EQ(Result(), std::make_pair(0u, 8u));
  EXPECT_EQ(m_machine.ReadRAMWord(0x801FFFF8), 0x04030201u);
  EXPECT_EQ(m_machine.ReadRAMWord(0x80000000), 0u);
  // Seeking by 0 from the current position reports it: 8, so the bytes that did not fit were not
  // consumed.
  ASSERT_TRUE(Call(0x107, handle, 0, 1));
  EXPECT_EQ(Result(), std::make_pair(0u, 8u));

  // A destination that cannot be stored to reads nothing.
  ASSERT_TRUE(Call(0x105, handle, 16, 0xBFC00000));
  EXPECT_EQ(Result(), std::make_pair(0u, 0u));

  // Seeks: from the end, from the start, and before the start.
  ASSERT_TRUE(Call(0x107, handle, static_cast<u32>(-4), 2));
  EXPECT_EQ(Result(), std::make_pair(0u, 96u));
  ASSERT_TRUE(Call(0x107, handle, 10, 0));
  EXPECT_EQ(Result(), std::make_pair(0u, 10u));
  {
    ScopedLogRecorder log;
    // From position 10, going back 20 would end at -10. The log prints the offset unsigned, so -20
    // appears as 4294967276.
    ASSERT_TRUE(Call(0x107, handle, static_cast<u32>(-20), 1));
    EXPECT_EQ(Result(), std::make_pair(FAIL, FAIL));
    EXPECT_TRUE(log.Contains("FSeek for PCDrv failed: 4294967276 1"));
  }

  // Writing from a source that runs off the last RAM mirror stops at the first byte that cannot be read.
  const auto [cv0, created] = Open("out.bin", 0x102);
  ASSERT_EQ(cv0, 0u);
  std::memcpy(Bus::g_unprotected_ram + 0x1FFFF8, "ABCDEFGH", 8);
  // This address mirrors RAM offset 0x1FFFF8, where the text was placed. After 8 bytes the source
  // reaches 0x80800000, beyond the last mirror, so the write comes up short.
  ASSERT_TRUE(Call(0x106, created, 16, 0x807FFFF8));
  EXPECT_EQ(Result(), std::make_pair(0u, 8u));
  // Closing first makes sure the written bytes have reached the file before the host reads it.
  ASSERT_TRUE(Call(0x104, created));
  EXPECT_EQ(ReadText(m_root + "/out.bin"), "ABCDEFGH");

  // These are the calls that take a handle; each must reject an unused one and still count as
  // handled.
  for (const u32 code : {0x104u, 0x105u, 0x106u, 0x107u})
  {
    ScopedLogRecorder log;
    ASSERT_TRUE(Call(code, 42, 1, BUFFER_ADDRESS));
    EXPECT_EQ(Result(), std::make_pair(FAIL, FAIL));
    EXPECT_TRUE(log.Contains("Invalid file handle 42"));
  }
}

} // namespace
