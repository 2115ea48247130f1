/*
 * Builds PSF files in memory, writes them to a temporary directory and checks what the loader
 * makes of them. MakePSF gives a well-formed file by default, and the tests bend the header size,
 * single bytes or the program's length to reach the error paths. Refusals are checked by their
 * exact message.
 */
#include "core/psf_loader.h"

#include "common/error.h"
#include "common/file_system.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// A PSF file: header, the compressed program, and the rest appended as given.
std::vector<u8> MakePSF(const std::vector<u8>& program, std::string_view rest, s32 size_adjust = 0)
{
  // compressBound gives the worst case. compress then overwrites the variable with the real
  // length, to which the buffer is cut.
  uLongf compressed_size = compressBound(static_cast<uLong>(program.size()));
  std::vector<u8> compressed(compressed_size);
  EXPECT_EQ(compress(compressed.data(), &compressed_size, program.data(), static_cast<uLong>(program.size())), Z_OK);
  compressed.resize(compressed_size);

  // Only the size written in the header shifts. The stream itself is appended whole.
  const u32 header_size = static_cast<u32>(static_cast<s32>(compressed.size()) + size_adjust);
  // The stream starts at offset 16, after the signature, the version byte, four zeros, the size
  // and four more zeros. The size goes low byte first: 300 is written as 2C 01 00 00.
  std::vector<u8> file = {'P', 'S', 'F', 1, 0, 0, 0, 0};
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
  // Lines split at the newline alone, so the carriage return stays in the value. The first of two
  // equal keys wins.
  EXPECT_EQ(psf.GetTagString("title"), "Song\r");
  EXPECT_EQ(psf.GetTagString("_lib", ""), "lib.psf");
  // A line without an equals sign is a tag with an empty value.
  EXPECT_EQ(psf.GetTagString("last"), "");
  EXPECT_FALSE(psf.GetTagString("").has_value());
  // These are title, _lib and last. The blank line, the repeated title and the line with no key
  // add nothing.
  EXPECT_EQ(psf.GetTags().size(), 3u);
  EXPECT_EQ(psf.GetTagInt("missing", 7), 7);
  EXPECT_EQ(psf.GetRegion(), DiscRegion::Other);
}

TEST_F(PSFFileTest, TagsFollowTheSizeTheHeaderGives)
{
  // The header claims one byte less than the stream: the stream still inflates, with the warning, and the tag
  // block is looked for one byte early (so here it is not found).
  ScopedLogRecorder log;
  PSFLoader::File psf;
  const std::vector<u8> program(100, 1);
  ASSERT_TRUE(psf.Load(Write(MakePSF(program, "[TAG]a=b", -1)).c_str(), nullptr));
  EXPECT_EQ(psf.GetProgramData(), program);
  // For a stream of n bytes the header says n - 1, so the search starts on the stream's last byte.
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
  // Offset 16 is the stream's first byte. Inverted, it fails zlib's header check, which inflate
  // reports as -3, Z_DATA_ERROR.
  bad_stream[16] ^= 0xFF;
  std::vector<u8> wrong_version = MakePSF(std::vector<u8>(64, 2), "");
  wrong_version[3] = 2;
  // The first entry has 15 bytes, one short of a header. The third claims 100 bytes more than the
  // file holds. The last inflates to one byte over the limit, so the output runs out of room: -5,
  // Z_BUF_ERROR.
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

} // namespace
