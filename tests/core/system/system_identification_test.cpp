/*
 * Checks how a game is identified by its file name, SYSTEM.CNF, serial, licence text, executable
 * header and content hash. The first tests feed tables and in-memory buffers straight to functions
 * of System. The two disc tests build an ISO tree with DiscGenerator, open it through CDImage and
 * compare the results with values worked out from the same bytes; they skip themselves when
 * xorriso is missing. The tests on SystemFixture write executables and PSF files to disk, and boot
 * or switch the running game to see its title, serial and hash follow.
 */
#include "util/cd_image/iso_reader.h"

#include "core/system/bios.h"
#include "core/system/psf_loader.h"
#include "core/system/system_fixture.h"

#include "support/disc_generator.h"
#include "support/log_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace
{

// One file name with the answer wanted from each of the four classifiers. The flags overlap: in
// the table an executable or PSF name is loadable as well, while a save state name is neither.
struct FileNameCase
{
  const char* name;
  bool exe;
  bool psf;
  bool loadable;
  bool save_state;
};

class FileNameTest : public ::testing::TestWithParam<FileNameCase>
{
};

TEST_P(FileNameTest, ClassifiesByTheEndOfTheNameWithoutRegardToCase)
{
  const FileNameCase& param = GetParam();
  EXPECT_EQ(System::IsExeFileName(param.name), param.exe);
  EXPECT_EQ(System::IsPsfFileName(param.name), param.psf);
  EXPECT_EQ(System::IsLoadableFilename(param.name), param.loadable);
  EXPECT_EQ(System::IsSaveStateFilename(param.name), param.save_state);
}

// Only the last extension decides: "game.exe.cue" is loadable but no executable. The dot is
// required, so "exe" is nothing, while ".exe" counts even with nothing before the dot. An archive
// such as "game.zip" is not loadable.
INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(
        FileNameCase{"GAME.PS-EXE", true, false, true, false}, FileNameCase{"game.psexe", true, false, true, false},
        FileNameCase{"game.Ps-Exe", true, false, true, false}, FileNameCase{"a.EXE", true, false, true, false},
        FileNameCase{"exe", false, false, false, false}, FileNameCase{".exe", true, false, true, false},
        FileNameCase{"song.minipsf", false, true, true, false}, FileNameCase{"song.PSF", false, true, true, false},
        FileNameCase{"game.exe.cue", false, false, true, false}, FileNameCase{"disc.chd", false, false, true, false},
        FileNameCase{"set.M3U", false, false, true, false}, FileNameCase{"game.pbp", false, false, true, false},
        FileNameCase{"game.zip", false, false, false, false}, FileNameCase{"slot1.SAV", false, false, false, true},
        FileNameCase{"", false, false, false, false}));

struct SystemCNFCase
{
  const char* contents; // null: the disc has no SYSTEM.CNF
  // True drops the folders in front of the name, so DATA\MAIN.EXE becomes MAIN.EXE.
  bool strip;
  const char* name;
  const char* serial;
};

class SystemCNFTest : public ::testing::TestWithParam<SystemCNFCase>
{
};

TEST_P(SystemCNFTest, GivesTheBootExecutableAndItsSerial)
{
  const SystemCNFCase& param = GetParam();
  std::vector<u8> cnf;
  // strlen leaves the terminating zero out, so the parser gets the bytes as a file holds them and
  // must find the end by the vector's size.
  if (param.contents)
    cnf.assign(param.contents, param.contents + std::strlen(param.contents));

  // A null pointer, not an empty vector, says that the disc has no SYSTEM.CNF; the default PSX.EXE
  // is expected then.
  const std::string name = System::Internal::GetExecutableNameForImage(param.contents ? &cnf : nullptr, param.strip);
  EXPECT_EQ(name, param.name);
  // The serial is made from the name just returned. Folders and device are dropped, letters go to
  // upper case, underscores become hyphens and dots vanish: slps_123.45 gives SLPS-12345. The
  // default name PSX.EXE gives no serial.
  EXPECT_EQ(System::Internal::GetSerialForExecutableName(name), param.serial);
}

// The "cdrom:" prefix, the slashes after it and the version behind the last semicolon are cut off.
// Blanks vanish from keys and values alike, so "B O\tOT" is still BOOT and "x y;1;2" ends as
// "xy;1". Keys match in any case and the first match wins: "Boot" with a_b.c beats the later BOOT.
// Only the first equals sign separates key from value, which keeps "a=b" whole. When no BOOT key
// is found the name falls back to PSX.EXE.
INSTANTIATE_TEST_SUITE_P(
    Files, SystemCNFTest,
    ::testing::Values(
        SystemCNFCase{"BOOT = cdrom:\\SLUS_005.94;1\r\nTCB = 4\r\n", false, "SLUS_005.94", "SLUS-00594"},
        SystemCNFCase{"BOOT = cdrom:\\SLUS_005.94;1\r\n", true, "SLUS_005.94", "SLUS-00594"},
        SystemCNFCase{"BOOT=cdrom:\\DATA\\MAIN.EXE;1\n", false, "DATA\\MAIN.EXE", "MAINEXE"},
        SystemCNFCase{"BOOT=cdrom:\\DATA\\MAIN.EXE;1\n", true, "MAIN.EXE", "MAINEXE"},
        SystemCNFCase{"BOOT=cdrom:slps_123.45", true, "slps_123.45", "SLPS-12345"},
        SystemCNFCase{"Boot = cdrom:\\a_b.c;1\nBOOT = cdrom:\\other;1\n", false, "a_b.c", "A-BC"},
        SystemCNFCase{"BOOT = cdrom0:\\SCES_123.45;1", false, "cdrom0:\\SCES_123.45", "SCES-12345"},
        SystemCNFCase{"B O\tOT = cdrom://x y;1;2", false, "xy;1", "XY;1"},
        // A line end before any key keeps what was gathered: here everything becomes one value without a key.
        SystemCNFCase{"=x\nBOOT=cdrom:\\A;1", false, "PSX.EXE", ""},
        SystemCNFCase{"BOOT=cdrom:\\a=b;1", false, "a=b", "A=B"},
        SystemCNFCase{"TCB=4\nSTACK=801FFFF0\n", false, "PSX.EXE", ""}, SystemCNFCase{nullptr, false, "PSX.EXE", ""}));

TEST(SystemCNFLogTest, AnUnknownPrefixIsLoggedAndKept)
{
  // The recorder is created before the call so that the warning falls within its lifetime.
  ScopedLogRecorder log;
  const std::string cnf = "BOOT = cdrom0:\\SCES_123.45;1";
  const std::vector<u8> data(cnf.begin(), cnf.end());
  EXPECT_EQ(System::Internal::GetExecutableNameForImage(&data, false), "cdrom0:\\SCES_123.45");
  // The logged path still ends in ";1" although the returned name does not: the warning shows the
  // value as it stood before the version was cut off.
  const std::optional<ScopedLogRecorder::Message> message =
      log.Find("Unknown prefix in executable path: 'cdrom0:\\SCES_123.45;1'");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->function, "GetExecutableNameForImage");
  EXPECT_EQ(message->level, LOGLEVEL_WARNING);
}

struct SerialRegionCase
{
  const char* serial;
  DiscRegion region;
};

class SerialRegionTest : public ::testing::TestWithParam<SerialRegionCase>
{
};

TEST_P(SerialRegionTest, ComesFromThePrefix)
{
  EXPECT_EQ(System::GetRegionForSerial(GetParam().serial), GetParam().region);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, SerialRegionTest,
    ::testing::Values(SerialRegionCase{"sles-01234", DiscRegion::PAL}, SerialRegionCase{"SCED-1", DiscRegion::PAL},
                      SerialRegionCase{"SLPM", DiscRegion::NTSC_J}, SerialRegionCase{"PAPX-90000", DiscRegion::NTSC_J},
                      SerialRegionCase{"SCUS", DiscRegion::NTSC_U}, SerialRegionCase{"slus_005.94", DiscRegion::NTSC_U},
                      SerialRegionCase{"PCPX", DiscRegion::Other}, SerialRegionCase{"SLU", DiscRegion::Other},
                      SerialRegionCase{"PSX.EXE", DiscRegion::Other}, SerialRegionCase{"", DiscRegion::Other}));

TEST(SystemRegionTest, ConsoleRegionForADiscRegion)
{
  EXPECT_EQ(System::GetConsoleRegionForDiscRegion(DiscRegion::NTSC_J), ConsoleRegion::NTSC_J);
  EXPECT_EQ(System::GetConsoleRegionForDiscRegion(DiscRegion::PAL), ConsoleRegion::PAL);
  // A console needs some region, so discs that name none, or are no PlayStation discs, fall back
  // to NTSC-U.
  for (const DiscRegion region : {DiscRegion::NTSC_U, DiscRegion::Other, DiscRegion::NonPS1})
    EXPECT_EQ(System::GetConsoleRegionForDiscRegion(region), ConsoleRegion::NTSC_U);
}

TEST(SystemRegionTest, SystemAreaLicenceText)
{
  for (const DiscRegion region : {DiscRegion::NTSC_U, DiscRegion::NTSC_J, DiscRegion::PAL})
  {
    TestDisc disc("/discs/game.cue", region);
    EXPECT_EQ(System::GetRegionFromSystemArea(&disc), region);
    // With licence text present the full lookup must agree with the system area, although this
    // disc has no boot file to take a serial from.
    EXPECT_EQ(System::GetRegionForImage(&disc), region);
  }

  // Without the licence text, and with no file system to read the boot executable from, it is no PlayStation disc.
  TestDisc blank("/discs/blank.cue", DiscRegion::Other);
  EXPECT_EQ(System::GetRegionFromSystemArea(&blank), DiscRegion::Other);
  EXPECT_EQ(System::GetRegionForImage(&blank), DiscRegion::NonPS1);

  std::string text(2048, '\0');
  const std::string licence = "          Licensed  by          Sony Computer Entertainment ";
  text.replace(0, licence.size(), licence);
  // The licence text is 60 characters long, so the region word starts at offset 60, directly
  // behind it. This spelling has to give Other: a sector that merely resembles a licensed one is
  // not accepted.
  text.replace(60, 8, "Amer ica");
  EXPECT_EQ(System::Internal::GetRegionFromLicenceText(std::span(reinterpret_cast<const u8*>(text.data()), 2048)),
            DiscRegion::Other);
}

// The identifier takes the place of a serial for a game that has none, as the boot of a plain
// executable further down shows. Its length varies with the value, from one digit for 0xF to
// sixteen for a full 64-bit hash.
TEST(SystemGameHashTest, HashIdentifierIsUpperCaseWithoutLeadingZeros)
{
  EXPECT_EQ(System::GetGameHashId(0x1234ABCDull), "HASH-1234ABCD");
  EXPECT_EQ(System::GetGameHashId(0xFull), "HASH-F");
  EXPECT_EQ(System::GetGameHashId(0xFEDCBA9876543210ull), "HASH-FEDCBA9876543210");
}

TEST(SystemGameHashTest, CoversNameExecutableVolumeDescriptorAndTrackLength)
{
  const std::vector<u8> exe = {1, 2, 3, 4, 5};
  std::vector<u8> pvd(2048, 0x33);
  const u64 hash = System::Internal::ComputeGameHash("SLUS_005.94", exe, pvd, 1000);

  // The expected input is put together by hand to pin the format: name, executable, volume
  // descriptor, then track length, hashed in one run with a fixed seed. A change to the order, the
  // seed or the width of the length changes the hash, and with it the identifiers built from it.
  std::string all = "SLUS_005.94";
  all.append(reinterpret_cast<const char*>(exe.data()), exe.size());
  all.append(reinterpret_cast<const char*>(pvd.data()), pvd.size());
  // 1000 is 0x3E8, stored as four bytes with the lowest first. The explicit length is needed
  // because append would otherwise stop at the first zero byte of the literal.
  all.append("\xE8\x03\x00\x00", 4);
  EXPECT_EQ(hash, XXH64(all.data(), all.size(), 0x4242D00C));

  // Two discs that differ only in the length of the first track.
  EXPECT_NE(hash, System::Internal::ComputeGameHash("SLUS_005.94", exe, pvd, 1001));
}

TEST(SystemDiscIdentificationTest, AGeneratedDiscGivesItsSerialHashAndRegion)
{
  namespace DG = DiscGenerator;
  if (!DG::HaveXorriso())
    GTEST_SKIP() << "xorriso is not installed";

  TempDir dir;
  const std::string cnf = "BOOT = cdrom:\\SLUS_005.94;1\r\nTCB = 4\r\nEVENT = 10\r\n";
  // 6000 bytes fill two sectors of 2048 and 1904 bytes of a third, so the comparison with the data
  // read back also proves that reading stops at the file's size and not at a sector's end.
  const DG::Bytes exe = DG::Pattern(77, 6000);
  DG::Bytes iso =
      DG::MakeIsoTree(dir.path(), {{"SYSTEM.CNF", DG::Bytes(cnf.begin(), cnf.end())}, {"SLUS_005.94", exe}});
  // Each 2048-byte block becomes one raw sector of the only track, so this is also the track
  // length that goes into the hash.
  const u32 sectors = static_cast<u32>(iso.size() / 2048);

  // Wraps the tree into Mode 2 sectors and opens the result. Both calls write to the same path, so
  // an image from the first call must not be read once the second has run.
  const auto open = [&dir](const DG::Bytes& tree)
  {
    const std::string path = dir.Join("game.bin");
    DG::WriteFile(path, DG::Join(DG::WrapMode2Form1(tree)));
    return CDImage::Open(path.c_str(), false, nullptr);
  };
  std::unique_ptr<CDImage> image = open(iso);
  ASSERT_TRUE(image);

  std::string id;
  u64 hash = 0;
  ASSERT_TRUE(System::GetGameDetailsFromImage(image.get(), &id, &hash));
  EXPECT_EQ(id, "SLUS-00594");
  // ISO 9660 puts the primary volume descriptor in sector 16, here at byte 32768.
  const std::span<const u8> pvd(iso.data() + 16 * 2048, 2048);
  // The hash is computed from this tree's own bytes instead of being a constant, because the
  // descriptor holds whatever xorriso wrote into it.
  EXPECT_EQ(hash, System::Internal::ComputeGameHash("SLUS_005.94", exe, pvd, sectors));
  EXPECT_EQ(System::GetExecutableNameForImage(image.get(), true), "SLUS_005.94");

  std::string name;
  std::vector<u8> data;
  ASSERT_TRUE(System::ReadExecutableFromImage(image.get(), &name, &data));
  EXPECT_EQ(name, "SLUS_005.94");
  EXPECT_EQ(data, exe);

  // Without licence text the region comes from the serial; the system area's text decides first.
  EXPECT_EQ(System::GetRegionFromSystemArea(image.get()), DiscRegion::Other);
  EXPECT_EQ(System::GetRegionForImage(image.get()), DiscRegion::NTSC_U);
  const std::string licence = "          Licensed  by          Sony Computer Entertainment Euro pe";
  // Sector 4 lies in the 16 sectors ahead of the volume descriptor, so the file system and its
  // SLUS serial stay as they were. The serial alone would still give NTSC-U; getting PAL proves
  // that the text outranks it.
  std::copy(licence.begin(), licence.end(), iso.begin() + 4 * 2048);
  image = open(iso);
  ASSERT_TRUE(image);
  EXPECT_EQ(System::GetRegionForImage(image.get()), DiscRegion::PAL);
}

// The boot file is found on Mode 1 discs as on Mode 2 ones: a plain ISO, cue sheets of cooked and raw Mode 1
// sectors, a Mode 1 CHD and a raw Mode 2 disc all list their root and give the serial and region.
TEST(SystemDiscIdentificationTest, Mode1AndMode2DiscsGiveTheirBootFile)
{
  namespace DG = DiscGenerator;
  if (!DG::HaveXorriso())
    GTEST_SKIP() << "xorriso is not installed";

  TempDir dir;
  const std::string cnf = "BOOT = cdrom:\\SLUS_005.94;1\r\nTCB = 4\r\nEVENT = 10\r\n";
  const DG::Bytes exe = DG::Pattern(78, 5000);
  DG::Bytes iso =
      DG::MakeIsoTree(dir.path(), {{"SYSTEM.CNF", DG::Bytes(cnf.begin(), cnf.end())}, {"SLUS_005.94", exe}});
  // 400 sectors: large enough for chdman, and no whole number of 2352-byte sectors.
  iso.resize(400 * 2048, 0);

  // Both buffers wrap the same 400 blocks of user data, so the images differ in sector layout but
  // not in content.
  DG::Bytes mode1_raw, mode2_raw;
  for (u32 s = 0; s < 400; s++)
  {
    // A disc's first data sector has the absolute address 150, two seconds in at 75 sectors a
    // second, and the sector headers carry that address. Block 0 is therefore sector 150 and block
    // 399 is sector 549.
    const DG::Sector m1 = DG::Mode1Sector(150 + s, &iso[s * 2048]);
    const DG::Sector m2 = DG::Mode2Form1Sector(150 + s, &iso[s * 2048]);
    mode1_raw.insert(mode1_raw.end(), m1.begin(), m1.end());
    mode2_raw.insert(mode2_raw.end(), m2.begin(), m2.end());
  }
  DG::WriteFile(dir.Join("game.iso"), iso);
  DG::WriteFile(dir.Join("cooked.bin"), iso);
  // The sheet names its data file without a folder, so both have to lie in the same directory.
  DG::WriteFile(dir.Join("cooked.cue"),
                std::string_view("FILE \"cooked.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"));
  DG::WriteFile(dir.Join("raw1.bin"), mode1_raw);
  DG::WriteFile(dir.Join("raw1.cue"),
                std::string_view("FILE \"raw1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"));
  DG::WriteFile(dir.Join("mode2.bin"), mode2_raw);

  // game.iso and mode2.bin are opened without a cue sheet, so nothing beside the file tells their
  // layout. The 819200 bytes of the cooked image would make 348.3 raw sectors, and the 940800 of
  // the raw one 459.4 cooked ones.
  std::vector<std::string> paths = {dir.Join("game.iso"), dir.Join("cooked.cue"), dir.Join("raw1.cue"),
                                    dir.Join("mode2.bin")};
  // The CHD is an extra: without chdman the other four images are still checked.
  if (DG::HaveChdman())
  {
    DG::MakeChd(dir.Join("cooked.cue"), dir.Join("mode1.chd"));
    paths.push_back(dir.Join("mode1.chd"));
  }

  for (const std::string& path : paths)
  {
    SCOPED_TRACE(path);
    Error error;
    std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, &error);
    ASSERT_TRUE(image) << error.GetDescription();

    IsoReader reader;
    ASSERT_TRUE(reader.Open(image.get(), 1, &error)) << error.GetDescription();
    std::vector<std::string> root = reader.GetFilesInDirectory("", &error);
    // ElementsAre compares in order, so the names are sorted first to keep the test independent of
    // the order in which the directory lists them.
    std::sort(root.begin(), root.end());
    EXPECT_THAT(root, ::testing::ElementsAre("SLUS_005.94", "SYSTEM.CNF"));
    std::vector<u8> data;
    ASSERT_TRUE(reader.ReadFile("SYSTEM.CNF", &data, &error)) << error.GetDescription();
    EXPECT_EQ(std::string(data.begin(), data.end()), cnf);

    std::string id;
    // The hash pointer may be null when only the serial is wanted.
    ASSERT_TRUE(System::GetGameDetailsFromImage(image.get(), &id, nullptr));
    EXPECT_EQ(id, "SLUS-00594");
    // The tree has no licence text, so the region here rests on the serial, which can only be
    // found if the boot file was.
    EXPECT_EQ(System::GetRegionForImage(image.get()), DiscRegion::NTSC_U);
  }
}

//////////////////////////////////////////////////////////////////////////
// Executables and PSF files
//////////////////////////////////////////////////////////////////////////

std::vector<u8> MakeExeHeader(std::string_view region_text)
{
  // One zeroed sector with the signature at the start and the region text at offset 76. The copy
  // is not bounded, so a text may have at most 1972 bytes; an empty one leaves zeros there.
  std::vector<u8> data(2048, 0);
  std::memcpy(data.data(), "PS-X EXE", 8);
  std::memcpy(data.data() + 76, region_text.data(), region_text.size());
  return data;
}

// A PSF file around a compressed program, with tag text after it.
std::vector<u8> MakePSF(const std::vector<u8>& program, std::string_view tags)
{
  // compressBound gives an upper limit for the buffer, and compress then stores the true length in
  // the same variable. The resize has to follow, or the size field and the file would include
  // unused bytes.
  uLongf compressed_size = compressBound(static_cast<uLong>(program.size()));
  std::vector<u8> compressed(compressed_size);
  EXPECT_EQ(compress(compressed.data(), &compressed_size, program.data(), static_cast<uLong>(program.size())), Z_OK);
  compressed.resize(compressed_size);

  // The signature and version byte 1 are followed by the size of the reserved area, zero here, so
  // the program comes directly after the 16-byte header.
  std::vector<u8> file = {'P', 'S', 'F', 1, 0, 0, 0, 0};
  const u32 size = static_cast<u32>(compressed.size());
  // The compressed size is written with its lowest byte first: 300 would become 2C 01 00 00. The
  // last four bytes, the checksum field, stay zero.
  file.insert(file.end(), {static_cast<u8>(size), static_cast<u8>(size >> 8), static_cast<u8>(size >> 16),
                           static_cast<u8>(size >> 24), 0, 0, 0, 0});
  file.insert(file.end(), compressed.begin(), compressed.end());
  // Without tags even the marker is left out, so the file ends with the compressed program.
  if (!tags.empty())
  {
    file.insert(file.end(), {'[', 'T', 'A', 'G', ']'});
    file.insert(file.end(), tags.begin(), tags.end());
  }
  return file;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class SystemFileIdentificationTest : public SystemFixture
{
};

TEST_F(SystemFileIdentificationTest, ExecutableRegionFromItsHeader)
{
  struct Case
  {
    std::vector<u8> data;
    DiscRegion region;
  };
  const Case cases[] = {
      {MakeExeHeader("Sony Computer Entertainment Inc. for North America area"), DiscRegion::NTSC_U},
      {MakeExeHeader("Sony Computer Entertainment Inc. for Japan area"), DiscRegion::NTSC_J},
      {MakeExeHeader("Sony Computer Entertainment Inc. for Europe area"), DiscRegion::PAL},
      {MakeExeHeader(""), DiscRegion::Other},
      {std::vector<u8>(2047, 0), DiscRegion::Other},
  };
  // Every case overwrites the same file, so the region has to come from what the file holds at the
  // time of the call. The 2047-byte case is one byte short of a full header and gives Other.
  for (const Case& c : cases)
    EXPECT_EQ(System::GetRegionForExe(WriteFile("game.exe", c.data).c_str()), c.region);
  // A file that cannot be opened gives Other, the same answer as a header without region text.
  EXPECT_EQ(System::GetRegionForExe(Path("missing.exe").c_str()), DiscRegion::Other);
}

TEST_F(SystemFileIdentificationTest, PSFRegionFromTheProgramOrItsTag)
{
  const std::vector<u8> program = MakeExeHeader("Sony Computer Entertainment Inc. for North America area");
  EXPECT_EQ(System::GetRegionForPsf(WriteFile("a.psf", MakePSF(program, "")).c_str()), DiscRegion::NTSC_U);
  // The tag outranks the program: the header says North America, yet a refresh rate of 50 makes it
  // PAL. In the next case the header is silent and 60 gives NTSC-U, with a blank after the equals
  // sign and no line end.
  EXPECT_EQ(System::GetRegionForPsf(WriteFile("b.psf", MakePSF(program, "_region=50\n")).c_str()), DiscRegion::PAL);
  EXPECT_EQ(System::GetRegionForPsf(WriteFile("c.psf", MakePSF(MakeExeHeader(""), "_region= 60")).c_str()),
            DiscRegion::NTSC_U);
  // Four bytes with another version number make no loadable PSF, which ends in Other and not in a
  // failure of the call.
  EXPECT_EQ(System::GetRegionForPsf(WriteFile("d.psf", {'P', 'S', 'F', 2}).c_str()), DiscRegion::Other);
}

TEST_F(SystemFileIdentificationTest, ExecutableHashIsADiscHashWithoutVolumeOrTrack)
{
  const std::vector<u8> exe = MakeExeHeader("x");
  const std::string path = WriteFile("GAME.EXE", exe);
  // A lone executable has no volume descriptor or track, so 2048 zero bytes and a length of 0 take
  // their places in the hash.
  const std::vector<u8> no_pvd(2048, 0);
  // The name hashed is the file name with its extension but without its folder: moving the file
  // keeps the hash, renaming it does not.
  EXPECT_EQ(System::GetGameHashFromFile(path.c_str()), System::Internal::ComputeGameHash("GAME.EXE", exe, no_pvd, 0));
  // Zero means that no hash could be made.
  EXPECT_EQ(System::GetGameHashFromFile(Path("missing.exe").c_str()), 0u);
}

TEST_F(SystemFileIdentificationTest, RunningGameOfAnExecutableAndOfAPSF)
{
  const std::string exe_path = WriteFile("My Game.exe", MakeExeHeader("x"));
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(exe_path), nullptr));
  const u64 hash = System::GetGameHashFromFile(exe_path.c_str());
  EXPECT_EQ(System::GetDiscPath(), exe_path);
  EXPECT_EQ(System::GetGameTitle(), "My Game");
  EXPECT_EQ(System::GetGameHash(), hash);
  EXPECT_EQ(System::GetGameSerial(), System::GetGameHashId(hash));
  EXPECT_TRUE(System::IsRunningUnknownGame());

  // The same path again changes nothing; another one re-identifies.
  System::UpdateRunningGame(exe_path, nullptr, false);
  EXPECT_EQ(System::GetGameSerial(), System::GetGameHashId(hash));
  // One zero byte is no valid PSF, yet the title is still found, since it comes from the file
  // name. Serial and hash must be cleared, or those of the executable before it would remain.
  const std::string psf_path = WriteFile("tune.minipsf", {0});
  System::UpdateRunningGame(psf_path, nullptr, false);
  EXPECT_EQ(System::GetGameTitle(), "tune");
  EXPECT_TRUE(System::GetGameSerial().empty());
  EXPECT_EQ(System::GetGameHash(), 0u);

  // Shutting down forgets the game, so path and title must not survive into the next boot.
  System::ShutdownSystem(false);
  EXPECT_TRUE(System::GetDiscPath().empty());
  EXPECT_TRUE(System::GetGameTitle().empty());
}

TEST_F(SystemFileIdentificationTest, ADiscTitleFromItsMultiImageMetadata)
{
  SystemSeams::ScopedControls controls;
  // The replaced opener supplies the disc, so no file has to exist at this path. It must be in
  // place before the boot, which opens the image.
  controls.open_image = [](const char* path)
  { return std::make_unique<TestDisc>(path, DiscRegion::NTSC_U, 2, "Set Title"); };
  ASSERT_TRUE(System::BootSystem(SystemBootParameters("/discs/set.m3u"), nullptr));
  // The metadata wins over the file name, which would have given "set".
  EXPECT_EQ(System::GetGameTitle(), "Set Title");
  EXPECT_EQ(System::GetDiscPath(), "/discs/set.m3u");
}

struct SafeNameCase
{
  const char* name;
  const char* safe;
};

class SafeFileNameTest : public ::testing::TestWithParam<SafeNameCase>
{
};

TEST_P(SafeFileNameTest, TitlesCannotLeaveTheirFolder)
{
  EXPECT_EQ(System::Internal::GetSafeFileNameComponent(GetParam().name), GetParam().safe);
}

// Each separator becomes one underscore, and the dots may stay because without separators they
// cannot climb out of a folder. Only names that are exactly "." or ".." become empty, while "..."
// is an ordinary name. Callers therefore have to expect an empty result.
INSTANTIATE_TEST_SUITE_P(Names, SafeFileNameTest,
                         ::testing::Values(SafeNameCase{"SLUS-00594", "SLUS-00594"},
                                           SafeNameCase{"../../etc/passwd", ".._.._etc_passwd"},
                                           SafeNameCase{"a\\b/c", "a_b_c"}, SafeNameCase{"..", ""},
                                           SafeNameCase{".", ""}, SafeNameCase{"...", "..."}, SafeNameCase{"", ""}));

} // namespace
