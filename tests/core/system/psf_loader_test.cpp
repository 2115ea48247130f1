/*
 * Builds small PSF files on disk and checks how they are parsed and how a file is loaded into the
 * machine together with the libraries its tags name. The first fixture looks at a single file:
 * header, compressed program, tags. The second runs PSFLoader::Load against a test machine and
 * reads back RAM and the start registers. RAM is seeded with sentinel words beforehand, so a
 * refused set of files can be shown to have written nothing there. The refusals cover depth,
 * number of files, paths outside the folder and programs that do not fit.
 */
#include "core/system/psf_loader.h"

#include "common/error.h"
#include "common/file_system.h"

#include "core/cpu/cpu_core.h"
#include "core/system/bios.h"

#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"
#include "support/psf_file.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// A PSF file: header, the compressed program, and the rest appended as given.
std::vector<u8> MakePSF(const std::vector<u8>& program, std::string_view rest, s32 size_adjust = 0)
{
  // compressBound gives the worst case for the buffer. compress then replaces the size with the
  // real one, and the vector is cut down to it so that the tags follow the stream directly.
  uLongf compressed_size = compressBound(static_cast<uLong>(program.size()));
  std::vector<u8> compressed(compressed_size);
  EXPECT_EQ(compress(compressed.data(), &compressed_size, program.data(), static_cast<uLong>(program.size())), Z_OK);
  compressed.resize(compressed_size);

  // The adjustment makes the header claim a size other than the real one. The sum is signed so
  // that it can also be negative.
  const u32 header_size = static_cast<u32>(static_cast<s32>(compressed.size()) + size_adjust);
  std::vector<u8> file = {'P', 'S', 'F', 1, 0, 0, 0, 0};
  // The size is stored lowest byte first: 300, or 0x12C, becomes 2C 01 00 00.
  for (u32 i = 0; i < 4; i++)
    file.push_back(static_cast<u8>(header_size >> (8 * i)));
  file.insert(file.end(), {0, 0, 0, 0});
  file.insert(file.end(), compressed.begin(), compressed.end());
  file.insert(file.end(), rest.begin(), rest.end());
  return file;
}

class PSFFileTest : public ::testing::Test
{
protected:
  // Each call overwrites the same file, so a test has to load one before it writes the next.
  std::string Write(const std::vector<u8>& data)
  {
    const std::string path = m_dir.Join("file.psf");
    EXPECT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), data.data(), data.size()));
    return path;
  }

  TempDir m_dir;
};

TEST_F(PSFFileTest, ReadsTheProgramAndTheTags)
{
  const std::vector<u8> program(3000, 0xAB);
  PSFLoader::File psf;
  Error error;
  ASSERT_TRUE(psf.Load(
      Write(MakePSF(program, "[TAG]  title=Song\r\n\ntitle=Other\n=skipped\n_lib=lib.psf\nlast")).c_str(), &error))
      << error.GetDescription();
  EXPECT_EQ(psf.GetProgramData(), program);
  // Only the newline ends a value, so the carriage return stays in it. The spaces after the marker
  // are skipped, and the first of two equal names wins.
  EXPECT_EQ(psf.GetTagString("title"), "Song\r");
  EXPECT_EQ(psf.GetTagString("_lib", ""), "lib.psf");
  // A line without an equals sign is a tag with an empty value, while a line without a name is
  // dropped. That leaves title, _lib and last.
  EXPECT_EQ(psf.GetTagString("last"), "");
  EXPECT_FALSE(psf.GetTagString("").has_value());
  EXPECT_EQ(psf.GetTags().size(), 3u);
  EXPECT_EQ(psf.GetTagInt("missing", 7), 7);
  // The program is plain filler with no region text, and no tag names a region either.
  EXPECT_EQ(psf.GetRegion(), DiscRegion::Other);
}

TEST_F(PSFFileTest, TagsFollowTheSizeTheHeaderGives)
{
  // The header claims one byte less than the stream: the stream still inflates, with the warning, and the tag
  // block is looked for one byte early (so here it is not found).
  ScopedLogRecorder log;
  PSFLoader::File psf;
  const std::vector<u8> program(100, 1);
  // The tags start at 16 plus the real size, but the loader looks at 16 plus that size minus one,
  // where it meets the last byte of the stream instead of the marker. The null error must be
  // accepted as well.
  ASSERT_TRUE(psf.Load(Write(MakePSF(program, "[TAG]a=b", -1)).c_str(), nullptr));
  EXPECT_EQ(psf.GetProgramData(), program);
  EXPECT_TRUE(psf.GetTags().empty());
  bool warned = false;
  for (const ScopedLogRecorder::Message& message : log.GetMessages())
    warned |= message.text.starts_with("Mismatch between compressed size in header and stream ");
  EXPECT_TRUE(warned);
}

TEST_F(PSFFileTest, RefusesBadHeadersAndStreams)
{
  struct Case
  {
    std::vector<u8> data;
    const char* message;
  };
  std::vector<u8> bad_stream = MakePSF(std::vector<u8>(64, 2), "");
  // The header takes 16 bytes, so this is the first byte of the zlib stream. Flipping it breaks
  // the stream while the PSF header stays valid.
  bad_stream[16] ^= 0xFF;
  std::vector<u8> wrong_version = MakePSF(std::vector<u8>(64, 2), "");
  wrong_version[3] = 2;
  // In order: a compressed size of zero, a wrong version, a size reaching 100 bytes past the end
  // of the file, a damaged stream (-3 is zlib's data error), and a program one byte over the
  // limit, which runs out of output space (-5, the buffer error).
  const Case cases[] = {
      {{'P', 'S', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid or incompatible PSF header."},
      {wrong_version, "Invalid or incompatible PSF header."},
      {MakePSF(std::vector<u8>(64, 2), "", 100), "Invalid or incompatible PSF header."},
      {bad_stream, "inflate() failed: -3"},
      {MakePSF(std::vector<u8>(PSFLoader::File::MAX_PROGRAM_SIZE + 1, 3), ""), "inflate() failed: -5"},
  };
  for (const Case& c : cases)
  {
    PSFLoader::File psf;
    Error error;
    EXPECT_FALSE(psf.Load(Write(c.data).c_str(), &error));
    EXPECT_EQ(error.GetDescription(), c.message);
  }
}

// Loading into the machine: RAM and the start registers after PSFLoader::Load.
class PSFLoadTest : public ::testing::Test
{
protected:
  static constexpr u32 SENTINEL_ADDR = 0x80100000;
  static constexpr u32 SENTINEL = 0x5E5E5E5E;

  void SetUp() override { m_machine.PokeRAMWords(SENTINEL_ADDR, {SENTINEL, SENTINEL, SENTINEL}); }

  static std::vector<u8> Word(u32 value) { return {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)}; }

  // A file of one word at the address.
  void WritePSF(const std::string& name, u32 address, u32 value, std::string_view tags = {},
                PSFFile::ExeLayout layout = {})
  {
    // The layout is a copy, so setting the address does not touch the caller's. It also means that
    // any load address the caller put in it is replaced.
    layout.load = address;
    const std::vector<u8> data = PSFFile::MakePSF(PSFFile::MakeExe(layout, Word(value)), tags);
    const std::string path = m_dir.Join(name);
    // Names may contain a folder, such as "sub/lib2.psflib", which has to exist before the file is
    // written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A failing ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), data.data(), data.size()));
  }

  // Loads a file that must be refused and returns the reason. The first two sentinel words must
  // still be untouched at that point, so a test that also loads successfully has to use other
  // addresses for it.
  std::string Fails(const std::string& name)
  {
    Error error;
    EXPECT_FALSE(PSFLoader::Load(m_dir.Join(name), &error));
    // Nothing of a refused set reaches RAM.
    EXPECT_EQ(m_machine.ReadRAMWord(SENTINEL_ADDR), SENTINEL);
    EXPECT_EQ(m_machine.ReadRAMWord(SENTINEL_ADDR + 4), SENTINEL);
    return error.GetDescription();
  }

  u32 RAM(u32 address) const { return m_machine.ReadRAMWord(address); }

  CPUTest::Machine m_machine;
  TempDir m_dir;
};

TEST_F(PSFLoadTest, TheLibraryLoadsFirstAndGivesTheStartRegisters)
{
  PSFFile::ExeLayout lib_layout;
  lib_layout.entry = 0x80100100;
  lib_layout.gp = 0x80108000;
  // The stack pointer is base plus offset: 0x801FFF00 + 0x10 = 0x801FFF10, as checked below.
  lib_layout.sp_base = 0x801FFF00;
  lib_layout.sp_offset = 0x10;
  WritePSF("lib.psflib", SENTINEL_ADDR, 0x11111111, {}, lib_layout);
  // The main file writes over the library's word; _lib2 goes over both; _lib3 is missing, so _lib4 is never read;
  // the second "_lib" tag is ignored.
  PSFFile::ExeLayout main_layout;
  main_layout.entry = 0x80200000;
  main_layout.sp_base = 0x80300000;
  WritePSF("main.minipsf", SENTINEL_ADDR + 4, 0x22222222,
           "_lib=lib.psflib\n_lib=absent.psflib\n_lib2=sub/lib2.psflib\n_lib4=absent.psflib\n", main_layout);
  WritePSF("sub/lib2.psflib", SENTINEL_ADDR + 8, 0x33333333);

  ScopedLogRecorder log;
  Error error;
  ASSERT_TRUE(PSFLoader::Load(m_dir.Join("main.minipsf"), &error)) << error.GetDescription();
  // Each of the three files fills a word of its own, so all three can be seen to have arrived.
  EXPECT_EQ(RAM(SENTINEL_ADDR), 0x11111111u);
  EXPECT_EQ(RAM(SENTINEL_ADDR + 4), 0x22222222u);
  EXPECT_EQ(RAM(SENTINEL_ADDR + 8), 0x33333333u);
  // Entry, gp and sp are those of the library, not the 0x80200000 and 0x80300000 the main file
  // asks for.
  EXPECT_EQ(CPU::g_state.pc, 0x80100100u);
  EXPECT_EQ(CPU::g_state.regs.gp, 0x80108000u);
  EXPECT_EQ(CPU::g_state.regs.sp, 0x801FFF10u);
  EXPECT_TRUE(log.Contains("Loading PSF file from '" + m_dir.Join("main.minipsf") + "'"));
  EXPECT_TRUE(log.Contains("Loading parent PSF 'lib.psflib'"));
  EXPECT_TRUE(log.Contains("Loading parent PSF 'lib2.psflib'"));
}

TEST_F(PSFLoadTest, TenLevelsLoadAndAnEleventhIsRefused)
{
  // Writes two chains. The c files stop at c9, which names no library, so c0 to c9 are ten levels.
  // Every d file names a successor, up to a d11 that is not written; d10 is the eleventh level and
  // must be refused before its own tag matters.
  for (u32 i = 0; i <= 10; i++)
  {
    const std::string tags = (i < 9) ? fmt::format("_lib=c{}.psflib\n", i + 1) : std::string();
    // These words lie away from the sentinels, because the c chain loads successfully before Fails
    // checks them.
    WritePSF(fmt::format("c{}.psflib", i), 0x80110000 + 4 * i, i);
    WritePSF(fmt::format("d{}.psflib", i), 0x80110000 + 4 * i, i, fmt::format("_lib=d{}.psflib\n", i + 1));
    if (!tags.empty())
      WritePSF(fmt::format("c{}.psflib", i), 0x80110000 + 4 * i, i, tags);
  }
  Error error;
  EXPECT_TRUE(PSFLoader::Load(m_dir.Join("c0.psflib"), &error)) << error.GetDescription();
  EXPECT_EQ(RAM(0x80110000 + 4 * 9), 9u);
  EXPECT_EQ(Fails("d0.psflib"), "Recursion depth exceeded when loading PSF 'd10.psflib'");
}

TEST_F(PSFLoadTest, LibraryNamesStayInTheFolder)
{
  TempDir outside;
  // A valid library, so the links below are refused for where they lead and not for what they
  // contain.
  const std::vector<u8> lib = PSFFile::MakePSF(PSFFile::MakeExe({}, Word(1)));
  ASSERT_TRUE(FileSystem::WriteBinaryFile(outside.Join("x.psflib").c_str(), lib.data(), lib.size()));
  std::filesystem::create_symlink(outside.Join("x.psflib"), m_dir.Join("link.psflib"));
  std::filesystem::create_directories(m_dir.Join("sub"));
  // A link to a folder: the name "sub/out/x.psflib" looks as if it stayed inside and only turns
  // out to leave once the link is resolved.
  std::filesystem::create_symlink(outside.path(), m_dir.Join("sub/out"));

  for (const char* tag : {"../x.psflib", "/etc/x", "sub/../../x.psflib", "link.psflib", "sub/out/x.psflib", "..\\x"})
  {
    SCOPED_TRACE(tag);
    WritePSF("main.psf", SENTINEL_ADDR, 0x22222222, fmt::format("_lib={}\n", tag));
    EXPECT_EQ(Fails("main.psf"), fmt::format("Library '{}' of PSF 'main.psf' lies outside its folder", tag));
    // The numbered tags must go through the same check as "_lib", so every name is tried with
    // both.
    WritePSF("main.psf", SENTINEL_ADDR, 0x22222222, fmt::format("_lib2={}\n", tag));
    EXPECT_EQ(Fails("main.psf"), fmt::format("Library '{}' of PSF 'main.psf' lies outside its folder", tag));
  }
}

TEST_F(PSFLoadTest, SelfReferencesAndRepeatedLibrariesAreBounded)
{
  WritePSF("self.psf", SENTINEL_ADDR, 1, "_lib=self.psf\n");
  EXPECT_EQ(Fails("self.psf"), "PSF 'self.psf' is named as a library of itself");
  std::string tags;
  // The name is spelled with "./" this time, so comparing the plain strings would not recognise
  // the file as itself.
  for (u32 n = 2; n <= 9; n++)
    tags += fmt::format("_lib{}=./self2.psf\n", n);
  WritePSF("self2.psf", SENTINEL_ADDR, 1, tags);
  EXPECT_EQ(Fails("self2.psf"), "PSF 'self2.psf' is named as a library of itself");

  // Distinct files naming their successor three times each: 3^9 loads without a bound on the file count.
  for (u32 i = 0; i <= 9; i++)
  {
    // r0 to r9 are ten levels, which the depth limit allows. Only the number of files stops this:
    // with three references each, r9 would be loaded 3^9 = 19683 times.
    const std::string next = fmt::format("r{}.psflib", i + 1);
    WritePSF(fmt::format("r{}.psflib", i), SENTINEL_ADDR, i,
             (i < 9) ? fmt::format("_lib={0}\n_lib2={0}\n_lib3={0}\n", next) : std::string());
  }
  // Only the start and the end of the message are compared, leaving open which file was the one
  // too many.
  const std::string message = Fails("r0.psflib");
  EXPECT_TRUE(message.starts_with("Too many library files when loading PSF '")) << message;
  EXPECT_TRUE(message.ends_with("' (at most 32)")) << message;
}

TEST_F(PSFLoadTest, ProgramsAreCheckedBeforeAnyIsLoaded)
{
  // The main file and its first library are fine; the second library is not, and nothing is loaded.
  WritePSF("lib.psflib", SENTINEL_ADDR, 0x11111111);
  WritePSF("far.psflib", 0x1F000000, 0x44444444);
  WritePSF("main.psf", SENTINEL_ADDR + 4, 0x22222222, "_lib=lib.psflib\n_lib2=far.psflib\n");
  EXPECT_EQ(Fails("main.psf"), "Failed to inject parent PSF 'far.psflib': 4 bytes at address 0x1F000000 do not fit "
                               "in RAM.");

  // Starts inside RAM, but its four bytes end at 0x80200002, two past the end of the 2 MB.
  WritePSF("end.psflib", 0x801FFFFE, 0x44444444);
  WritePSF("main.psf", SENTINEL_ADDR + 4, 0x22222222, "_lib=lib.psflib\n_lib2=end.psflib\n");
  EXPECT_EQ(Fails("main.psf"), "Failed to inject parent PSF 'end.psflib': 4 bytes at address 0x801FFFFE do not fit "
                               "in RAM.");

  PSFFile::ExeLayout fill;
  fill.fill_start = 0x1F800000 + 0x1000;
  fill.fill_size = 0x100;
  // The program word itself fits, so only the fill range at 0x1F800000 + 0x1000 can be the cause
  // of the refusal.
  WritePSF("fill.psflib", 0x80120000, 0x44444444, {}, fill);
  WritePSF("main.psf", SENTINEL_ADDR + 4, 0x22222222, "_lib=lib.psflib\n_lib2=fill.psflib\n");
  EXPECT_EQ(Fails("main.psf"), "Failed to inject parent PSF 'fill.psflib': the fill of 256 bytes at address "
                               "0x1F801000 is outside RAM.");

  const std::vector<u8> big =
      PSFFile::MakePSF(std::vector<u8>(PSFLoader::File::MAX_PROGRAM_SIZE + 1, 3), "_region=50\n");
  ASSERT_TRUE(FileSystem::WriteBinaryFile(m_dir.Join("big.psflib").c_str(), big.data(), big.size()));
  WritePSF("main.psf", SENTINEL_ADDR + 4, 0x22222222, "_lib=lib.psflib\n_lib2=big.psflib\n");
  // A library that cannot be read is reported as "load", one that does not fit as "inject".
  EXPECT_EQ(Fails("main.psf"), "Failed to load parent PSF 'big.psflib': inflate() failed: -5");
  // rfind with position 0 tests for a prefix. The rest of the message describes the file error and
  // is left open.
  EXPECT_EQ(Fails("missing.psf").rfind("Failed to load main PSF 'missing.psf': ", 0), 0u);
}

TEST_F(PSFLoadTest, RegionTagMakesTheFilePAL)
{
  PSFFile::ExeLayout layout;
  std::vector<u8> exe = PSFFile::MakeExe(layout, Word(1));
  static constexpr char na[] = "Sony Computer Entertainment Inc. for North America area";
  // Writes the text into the header's region field. The terminating null is left out of the copy.
  std::memcpy(&exe[offsetof(BIOS::PSEXEHeader, region_text)], na, sizeof(na) - 1);
  // The same program is used twice: without a tag its text gives NTSC_U, and "_region=50" must win
  // over that text.
  for (const auto& [tags, region] : {std::pair<std::string, DiscRegion>{"", DiscRegion::NTSC_U},
                                     std::pair<std::string, DiscRegion>{"_region=50\n", DiscRegion::PAL}})
  {
    const std::vector<u8> data = PSFFile::MakePSF(exe, tags);
    ASSERT_TRUE(FileSystem::WriteBinaryFile(m_dir.Join("r.psf").c_str(), data.data(), data.size()));
    PSFLoader::File psf;
    ASSERT_TRUE(psf.Load(m_dir.Join("r.psf").c_str(), nullptr));
    EXPECT_EQ(psf.GetRegion(), region);
  }
}

} // namespace
