/*
 * Boots the emulated console from one small ISO packed into different disc formats. Each test
 * builds the ISO, wraps it in its container, boots, runs a fixed number of frames, then checks
 * words in emulated RAM and the captured TTY lines. Two tests differ: one swaps discs within a
 * playlist before running, the other boots with no disc and expects the ROM to record that. Tests
 * skip themselves when the programs or tools they need are absent.
 */
#include "core/system/system_fixture.h"

#include "programs/bootrom/bootrom.h"
#include "programs/system_boot/system_boot.h"
#include "programs/test_programs.h"
#include "support/disc_generator.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace DG = DiscGenerator;

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper, and the test would go on.
#define QB_REQUIRE_XORRISO()                                                                                           \
  if (!DG::HaveXorriso())                                                                                              \
  GTEST_SKIP() << "xorriso is not installed (scripts/setup-deps installs it)"

namespace
{

// Compared as a whole list, colour codes included, so an extra, missing or reordered TTY line
// fails the test.
const std::vector<std::string> EXPECTED_TTY = {"\x1b[1;34msystem_boot: started\x1b[0m",
                                               "\x1b[1;34msystem_boot: table cleared\x1b[0m",
                                               "\x1b[1;34msystem_boot: 3 interrupts\x1b[0m"};

// The boot ROM reads the disc through the CD-ROM ports as the console's BIOS does and starts its executable.
class CDROMBootTest : public SystemFixture
{
protected:
  // SYSTEM.CNF naming QBDISC.EXE, which is the system_boot program.
  DG::Bytes MakeIso()
  {
    const std::vector<u8> exe = TestPrograms::Read("system_boot", ".exe");
    // The tree is built in this directory, so it has to exist first. The playlist test uses it
    // again after calling MakeIso.
    std::filesystem::create_directories(Path("isowork"));
    // The name after BOOT must match the executable's entry in the tree below.
    const std::string cnf = "BOOT = cdrom:\\QBDISC.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    return DG::MakeIsoTree(Path("isowork"), {{"SYSTEM.CNF", DG::Bytes(cnf.begin(), cnf.end())},
                                             {"QBDISC.EXE", DG::Bytes(exe.begin(), exe.end())}});
  }

  // Returns the path of the cue, which names the bin without a directory, so both files must lie
  // side by side. The ISO's sectors are wrapped to 2352 bytes each to match the MODE2/2352 track
  // type.
  std::string WriteCueBin(const DG::Bytes& iso)
  {
    DG::WriteFile(Path("qbdisc.bin"), DG::Join(DG::WrapMode2Form1(iso)));
    const std::string cue = Path("qbdisc.cue");
    DG::WriteFile(cue, std::string_view("FILE \"qbdisc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    return cue;
  }

  // Boots and runs until the program has finished; returns its console lines.
  std::vector<std::string> BootAndRun(const std::string& disc, bool fast_boot = false)
  {
    // The BIOS file has to be in place before BootSystem is called.
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    // Created before the boot so that messages logged during it are caught too.
    ScopedLogRecorder log;
    Error error;
    SystemBootParameters params(disc);
    if (fast_boot)
      params.override_fast_boot = true;
    // EXPECT and not ASSERT, since a fatal assertion returns void and this function returns a
    // value.
    EXPECT_TRUE(System::BootSystem(std::move(params), &error)) << error.GetDescription();
    // A fixed run: the disc is read at the default speed-ups, well inside five seconds.
    RunFrames();
    // Kept in a member because the return value is taken up by the TTY lines.
    m_fast_boot_refused = log.Contains("Cannot fast boot, BIOS is incompatible.");
    return TTYLines(log);
  }

  static void RunFrames()
  {
    // There is no early exit: a program that finishes sooner keeps running, and its results in RAM
    // have to last until the checks.
    for (u32 frame = 0; frame < 300; frame++)
      System::ExecuteFrame();
  }

  static std::vector<std::string> TTYLines(const ScopedLogRecorder& log)
  {
    std::vector<std::string> tty;
    for (const ScopedLogRecorder::Message& message : log.GetMessages())
    {
      if (message.channel == "TTY")
        tty.push_back(message.text);
    }
    return tty;
  }

  // The boot ROM found the disc and started the program, which ran to its end.
  static void ExpectProgramRan(const std::vector<std::string>& tty)
  {
    // Checked first, since a nonzero word here says that the ROM itself gave up, which explains
    // the failures that would follow.
    EXPECT_EQ(ReadRAMWord(BOOTROM_CDBOOT_FAILURE_ADDR), 0u);
    EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_DONE_ADDR), SYSTEM_BOOT_DONE_VALUE);
    EXPECT_EQ(tty, EXPECTED_TTY);
  }

  // Written by BootAndRun, so it means something only after that call.
  bool m_fast_boot_refused = false;
};

TEST_F(CDROMBootTest, BootsACueBinDisc)
{
  QB_REQUIRE_TEST_PROGRAMS();
  QB_REQUIRE_XORRISO();

  const std::vector<std::string> tty = BootAndRun(WriteCueBin(MakeIso()), true);
  ExpectProgramRan(tty);
  EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_IRQ_COUNT_ADDR), SYSTEM_BOOT_IRQS);
  // Fast boot was asked for above; the refusal must be logged and the disc must still boot.
  EXPECT_TRUE(m_fast_boot_refused) << "an unknown boot ROM boots the disc in full";
}

TEST_F(CDROMBootTest, BootsACHDDisc)
{
  QB_REQUIRE_TEST_PROGRAMS();
  if (!DG::HaveXorriso() || !DG::HaveChdman())
    GTEST_SKIP() << "xorriso or chdman is not installed (scripts/setup-deps installs them)";

  // Padded: chdman writes some very small discs that it cannot read back itself.
  DG::Bytes iso = MakeIso();
  // The larger of the two sizes is used, so an ISO shorter than 300 sectors gains zeros and a
  // longer one is not cut.
  iso.resize(std::max<size_t>(iso.size(), 300 * DG::DATA_SIZE), 0);
  const std::string chd = Path("qbdisc.chd");
  // The CHD is made from a cue and bin pair, so those are written first.
  DG::MakeChd(WriteCueBin(iso), chd);
  const std::vector<std::string> tty = BootAndRun(chd, true);
  ExpectProgramRan(tty);
  EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_IRQ_COUNT_ADDR), SYSTEM_BOOT_IRQS);
}

TEST_F(CDROMBootTest, BootsAOneDiscPBP)
{
  QB_REQUIRE_TEST_PROGRAMS();
  QB_REQUIRE_XORRISO();

  DG::PBPDisc disc;
  disc.data = DG::Join(DG::WrapMode2Form1(MakeIso()));
  // Counted in raw sectors: 300 sectors of data put the lead-out at 300.
  disc.lead_out = static_cast<u32>(disc.data.size() / DG::RAW_SECTOR_SIZE);
  disc.tracks = {{false, 0, 150}};
  DG::WriteFile(Path("qbdisc.pbp"), DG::MakePBP({disc}));
  const std::vector<std::string> tty = BootAndRun(Path("qbdisc.pbp"), true);
  ExpectProgramRan(tty);
}

TEST_F(CDROMBootTest, BootsTheSecondDiscOfAPlaylistAfterASwap)
{
  QB_REQUIRE_TEST_PROGRAMS();
  QB_REQUIRE_XORRISO();

  // The returned path is not needed, as the playlist refers to qbdisc.cue by name.
  WriteCueBin(MakeIso());
  // The first disc has no SYSTEM.CNF: it cannot boot.
  const std::string readme = "Disc 1\r\n";
  const DG::Bytes other = DG::MakeIsoTree(Path("isowork"), {{"README.TXT", DG::Bytes(readme.begin(), readme.end())}});
  DG::WriteFile(Path("other.bin"), DG::Join(DG::WrapMode2Form1(other)));
  DG::WriteFile(Path("other.cue"),
                std::string_view("FILE \"other.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
  // The order sets the indices: other.cue is 0 and qbdisc.cue is 1.
  DG::WriteFile(Path("set.m3u"), std::string_view("other.cue\nqbdisc.cue\n"));

  // Boots by hand, not through BootAndRun, because the swap and reset have to come between the
  // boot and the frames.
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
  ScopedLogRecorder log;
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(Path("set.m3u")), &error)) << error.GetDescription();
  EXPECT_EQ(System::GetMediaSubImageCount(), 2u);
  // No frame has been executed by this test yet, so the ROM meets the bootable disc when the
  // frames run.
  ASSERT_TRUE(System::SwitchMediaSubImage(1));
  EXPECT_EQ(System::GetMediaSubImageIndex(), 1u);
  // Starts the machine over with the second disc already selected.
  System::ResetSystem();
  RunFrames();
  ExpectProgramRan(TTYLines(log));
}

TEST_F(CDROMBootTest, BootsAnEcmDisc)
{
  QB_REQUIRE_TEST_PROGRAMS();
  QB_REQUIRE_XORRISO();

  const DG::Bytes stream = DG::Join(DG::WrapMode2Form1(MakeIso()));
  // The encoder takes one kind per raw sector, so the list is as long as the stream has sectors.
  DG::WriteFile(Path("qbdisc.ecm"), DG::MakeEcm(stream, std::vector<DG::EcmKind>(stream.size() / DG::RAW_SECTOR_SIZE,
                                                                                 DG::EcmKind::Mode2Form1)));
  const std::vector<std::string> tty = BootAndRun(Path("qbdisc.ecm"), true);
  ExpectProgramRan(tty);
}

TEST_F(CDROMBootTest, BootsACloneCDDisc)
{
  QB_REQUIRE_TEST_PROGRAMS();
  QB_REQUIRE_XORRISO();

  const DG::Bytes img = DG::Join(DG::WrapMode2Form1(MakeIso()));
  // The control text names no data file; the image goes with it by sharing the base name qbdisc.
  DG::WriteFile(Path("qbdisc.img"), img);
  // Point 0x01 places track 1 at sector 0, and point 0xa2 is the lead-out, placed at the image's
  // sector count. An image of 300 sectors gets PLBA=300.
  const std::string control = "[CloneCD]\nVersion=3\n[Entry 0]\nSession=1\nPoint=0x01\nControl=0x04\nPLBA=0\n"
                              "[Entry 1]\nSession=1\nPoint=0xa2\nControl=0x04\nPLBA=" +
                              std::to_string(img.size() / DG::RAW_SECTOR_SIZE) + "\n[TRACK 1]\nMODE=2\nINDEX 1=0\n";
  DG::WriteFile(Path("qbdisc.ccd"), std::string_view(control));
  const std::vector<std::string> tty = BootAndRun(Path("qbdisc.ccd"), true);
  ExpectProgramRan(tty);
}

TEST_F(CDROMBootTest, BootsAPlainIso)
{
  QB_REQUIRE_TEST_PROGRAMS();
  QB_REQUIRE_XORRISO();

  const DG::Bytes iso = MakeIso();
  // Written unwrapped, so this is the one disc here stored without raw sectors.
  DG::WriteFile(Path("qbdisc.iso"), iso);
  // Fast boot is not requested here, so its setting stays as the parameters have it.
  const std::vector<std::string> tty = BootAndRun(Path("qbdisc.iso"));
  ExpectProgramRan(tty);
}

TEST_F(CDROMBootTest, WithoutADiscTheROMReportsItsFailure)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::vector<std::string> tty = BootAndRun(std::string());
  // Shows that the ROM ran this far, so the failure checked next comes from the disc boot and not
  // from a ROM that never started.
  EXPECT_EQ(ReadRAMWord(BOOTROM_AFTER_POST_ADDR), BOOTROM_AFTER_POST_VALUE);
  EXPECT_EQ(ReadRAMWord(BOOTROM_CDBOOT_FAILURE_ADDR), BOOTROM_CDBOOT_NO_DISC);
  // The expected lines all come from the program on the disc, which cannot have started.
  EXPECT_TRUE(tty.empty());
}

} // namespace
