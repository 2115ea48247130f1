/*
 * Drives saving, loading, listing and deleting of save states against real files on disk. The
 * expected files come from two sides: states written by a booted machine, and files built by hand
 * from a header plus body bytes, which let a test break one field at a time. Hand-built files go
 * through Read, which turns the outcome into a string, so "" means accepted and other text is the
 * error. Slot tests use one-byte files with chosen modification times, and undo tests compare RAM
 * before and after a load. Compression is chosen through the shared g_settings, so a test sets it
 * before it saves.
 */
#include "common/file_system.h"
#include "common/path.h"

#include "core/seams/link_seams.h"
#include "core/system/emu_folders.h"
#include "core/system/system_fixture.h"

#include "programs/test_programs.h"
#include "support/file_size_limit.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>
#include <utime.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Header = System::SAVE_STATE_HEADER;
using Type = System::SAVE_STATE_HEADER::CompressionType;

// A missing file is reported through EXPECT and then read as an empty vector. ASSERT cannot be
// used here, because it expands to a bare return and this function returns a value.
std::vector<u8> ReadAll(const std::string& path)
{
  std::optional<std::vector<u8>> data = FileSystem::ReadBinaryFile(path.c_str());
  EXPECT_TRUE(data.has_value()) << path;
  return data.value_or(std::vector<u8>());
}

// A file shorter than the header records a failure and gives a zeroed header, so the caller's
// later comparisons still run on defined values.
Header ReadHeader(const std::string& path)
{
  Header header = {};
  const std::vector<u8> data = ReadAll(path);
  EXPECT_GE(data.size(), sizeof(header));
  if (data.size() >= sizeof(header))
    std::memcpy(&header, data.data(), sizeof(header));
  return header;
}

// Builds the smallest header the reader accepts. The sizes stay 0 and the three offsets point
// right behind the header, so with an empty body the sections end at 216 + 0, which is the file
// size. A test that adds a section must set its size and move the offsets of what follows it.
Header NewHeader(u32 version = System::SAVE_STATE_VERSION)
{
  Header header = {};
  header.magic = System::SAVE_STATE_MAGIC;
  header.version = version;
  header.offset_to_media_path = sizeof(Header);
  header.offset_to_screenshot = sizeof(Header);
  header.offset_to_data = sizeof(Header);
  return header;
}

// A file of a header and the bytes after it.
std::vector<u8> MakeFile(const Header& header, const std::vector<u8>& body)
{
  std::vector<u8> file(sizeof(header));
  std::memcpy(file.data(), &header, sizeof(header));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

class SaveStateFileTest : public SystemFixture
{
protected:
  // The listing, deletion and temporary file tests look at whatever lies in
  // EmuFolders::SaveStates, so the folder has to be redirected before a test body writes or counts
  // files there.
  void SetUp() override
  {
    SystemFixture::SetUp();
    UseFolder(EmuFolders::SaveStates, "savestates");
  }

  // Boots with default parameters, so no game and no serial are set. A failed ASSERT leaves this
  // helper but not the test that called it; the failure is recorded and the test body goes on.
  void Boot()
  {
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
  }

  // Reads a file through the reader; the error text on failure, empty on success.
  std::string Read(const std::vector<u8>& file, SaveStateBuffer* buffer, bool screenshot, bool data)
  {
    // The bytes take a detour through a file because the reader works on a FILE pointer and checks
    // the header against the size of that file.
    const std::string path = WriteFile("read.sav", file);
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path.c_str(), "rb");
    EXPECT_TRUE(fp);
    Error error;
    if (!System::LoadStateBufferFromFile(buffer, fp.get(), &error, true, screenshot, data))
    {
      // A failure has to set the error. An error without a description becomes "<no text>", since
      // an empty string would look like success to the caller.
      EXPECT_TRUE(error.IsValid());
      return error.GetDescription().empty() ? std::string("<no text>") : error.GetDescription();
    }
    return {};
  }

  // For tests that look at the error text alone. By default both the screenshot and the state data
  // are requested, so a fault in either section can surface.
  std::string Read(const std::vector<u8>& file, bool screenshot = true, bool data = true)
  {
    SaveStateBuffer buffer;
    return Read(file, &buffer, screenshot, data);
  }
};

// Pins the byte layout of the header. If a field moves, changes size or is filled differently,
// this comparison fails even when writer and reader still agree with one another, which a round
// trip could not show.
TEST_F(SaveStateFileTest, HeaderOfAWrittenStateIsTheGoldenOne)
{
  Boot();
  // The title comes from the file name of a PSF; 200 characters keep 127 and a NUL.
  const std::string long_title(200, 'T');
  System::UpdateRunningGame(WriteFile(long_title + ".psf", {0}), nullptr, false);
  ASSERT_EQ(System::GetGameTitle(), long_title);
  // Without compression the two data sizes in the header are equal, and both can be worked out
  // from the file size.
  g_settings.save_state_compression = SaveStateCompressionMode::Uncompressed;

  const std::string path = Path("golden.sav");
  Error error;
  ASSERT_TRUE(System::SaveStateToFile(path.c_str(), &error, false)) << error.GetDescription();
  const std::vector<u8> file = ReadAll(path);
  ASSERT_GT(file.size(), sizeof(Header));
  // With no media path and no screenshot in this state, what follows the header is state data and
  // nothing else.
  const u32 data_size = static_cast<u32>(file.size() - sizeof(Header));

  // Starting from zeros makes the fields not filled in below part of the check: they must be
  // written as 0, not left with stray memory.
  std::vector<u8> golden(sizeof(Header), 0);
  auto put32 = [&golden](size_t offset, u32 value) { std::memcpy(&golden[offset], &value, sizeof(value)); };
  std::memcpy(&golden[0], "LKSC", 4);
  put32(4, 98);
  // The title starts at 8 and has 128 bytes. The 127 letters fill 8 to 134, and byte 135 stays 0
  // as the terminator, although the running title has 200 letters.
  std::memset(&golden[8], 'T', 127);
  put32(196, 0);         // no screenshot: its offset stays 0
  put32(200, 0);         // data stored as is
  put32(204, data_size); // compressed size
  put32(208, data_size); // uncompressed size
  put32(212, 216);       // data offset, right after the header
  EXPECT_EQ(std::vector<u8>(file.begin(), file.begin() + sizeof(Header)), golden);
}

// Pairs a setting with the compression type that the header must then name.
struct CompressionCase
{
  SaveStateCompressionMode mode;
  Type type;
};

class SaveStateCompressionTest : public SaveStateFileTest, public ::testing::WithParamInterface<CompressionCase>
{
};

// Saves the same machine twice, first raw and then with the mode under test. No frame runs between
// the two saves, so the raw file gives the exact bytes that the packed one must unpack to.
TEST_P(SaveStateCompressionTest, RoundTripsWithTheTypeInTheHeader)
{
  Boot();
  Error error;
  g_settings.save_state_compression = SaveStateCompressionMode::Uncompressed;
  const std::string raw_path = Path("raw.sav");
  ASSERT_TRUE(System::SaveStateToFile(raw_path.c_str(), &error, false)) << error.GetDescription();
  const std::vector<u8> raw = ReadAll(raw_path);
  // The state data is taken as the rest of the file after the header, which holds because this
  // machine has no media path and the save has no screenshot.
  const std::vector<u8> raw_data(raw.begin() + sizeof(Header), raw.end());

  g_settings.save_state_compression = GetParam().mode;
  const std::string path = Path("packed.sav");
  // Has to exist before the save, since the line looked for further down is logged while saving.
  ScopedLogRecorder log;
  ASSERT_TRUE(System::SaveStateToFile(path.c_str(), &error, false)) << error.GetDescription();
  const Header header = ReadHeader(path);
  EXPECT_EQ(header.data_compression_type, static_cast<u32>(GetParam().type));
  EXPECT_EQ(header.data_uncompressed_size, raw_data.size());
  // The data is the last section, so its offset plus its stored size must land exactly on the end
  // of the file. The sum is done in 64 bits to match the type of the file size.
  EXPECT_EQ(static_cast<s64>(header.offset_to_data) + header.data_compressed_size,
            FileSystem::GetPathFileSize(path.c_str()));
  // Raw data is stored at its full size, so a strict "smaller than" can be asked of the
  // compressing modes alone.
  if (GetParam().type != Type::None)
  {
    EXPECT_LT(header.data_compressed_size, header.data_uncompressed_size);
  }
  EXPECT_TRUE(log.Contains(fmt::format("Save state compression: screenshot 0 => 0 bytes, data {} => {} bytes",
                                       raw_data.size(), header.data_compressed_size)));

  // The reader follows the header whatever the setting says now.
  g_settings.save_state_compression = SaveStateCompressionMode::DeflateHigh;
  // The setting is DeflateHigh by now, while the file may be raw, deflate or zstd. A reader that
  // chose its decoder from the setting would fail on the raw and zstd cases.
  SaveStateBuffer buffer;
  ASSERT_EQ(Read(ReadAll(path), &buffer, false, true), "");
  EXPECT_EQ(buffer.state_data, raw_data);
  EXPECT_EQ(buffer.state_size, raw_data.size());
  // The buffer check above proves that the bytes survive; this one proves that the machine also
  // accepts them.
  EXPECT_TRUE(System::LoadState(path.c_str(), &error, false)) << error.GetDescription();
}

// The three levels of a codec share one header type, because a level matters when packing and not
// when unpacking. The lambda names the cases after the setting, and GoogleTest needs such names to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, SaveStateCompressionTest,
                         ::testing::Values(CompressionCase{SaveStateCompressionMode::Uncompressed, Type::None},
                                           CompressionCase{SaveStateCompressionMode::DeflateLow, Type::Deflate},
                                           CompressionCase{SaveStateCompressionMode::DeflateDefault, Type::Deflate},
                                           CompressionCase{SaveStateCompressionMode::DeflateHigh, Type::Deflate},
                                           CompressionCase{SaveStateCompressionMode::ZstLow, Type::Zstandard},
                                           CompressionCase{SaveStateCompressionMode::ZstDefault, Type::Zstandard},
                                           CompressionCase{SaveStateCompressionMode::ZstHigh, Type::Zstandard}),
                         [](const ::testing::TestParamInfo<CompressionCase>& info)
                         { return std::string(Settings::GetSaveStateCompressionModeName(info.param.mode)); });

// Covers two ways of storing a screenshot: packed as the header says, and the older raw form,
// where the compression fields must be ignored.
TEST_F(SaveStateFileTest, CompressedScreenshotRoundTripsAndAV68ScreenshotIsRawPixels)
{
  // Six pixels of four bytes make 24 bytes for a 3x2 image. The values differ between channels and
  // also in alpha, so swapped channels or a forced alpha would show.
  const std::vector<u32> pixels = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0x80808080u, 0x01020304u, 0xFFFFFFFFu};
  const u8* pixel_bytes = reinterpret_cast<const u8*>(pixels.data());
  const size_t pixels_size = pixels.size() * sizeof(u32);

  // A zstd screenshot of 3x2 and a deflate one, both read back to the same pixels.
  for (const Type type : {Type::Zstandard, Type::Deflate})
  {
    // The sum of both worst-case sizes is large enough for whichever codec the loop is on, even
    // though so small an input may grow when packed.
    std::vector<u8> packed(ZSTD_compressBound(pixels_size) + compressBound(static_cast<uLong>(pixels_size)));
    size_t packed_size = packed.size();
    if (type == Type::Zstandard)
    {
      packed_size = ZSTD_compress(packed.data(), packed.size(), pixel_bytes, pixels_size, 3);
    }
    else
    {
      // compress2 uses this variable both ways: it goes in as the room available and comes out as
      // the number of bytes written.
      uLongf size = static_cast<uLongf>(packed.size());
      ASSERT_EQ(compress2(packed.data(), &size, pixel_bytes, pixels_size, 6), Z_OK);
      packed_size = size;
    }
    packed.resize(packed_size);

    Header header = NewHeader();
    header.screenshot_compression_type = static_cast<u32>(type);
    header.screenshot_width = 3;
    header.screenshot_height = 2;
    header.screenshot_compressed_size = static_cast<u32>(packed.size());
    // The screenshot sits right behind the header, where NewHeader points, so the data section has
    // to start after the packed bytes. It stays empty, and the call below does not ask for it.
    header.offset_to_data = sizeof(Header) + static_cast<u32>(packed.size());
    SaveStateBuffer buffer;
    ASSERT_EQ(Read(MakeFile(header, packed), &buffer, true, false), "");
    ASSERT_EQ(buffer.screenshot.GetWidth(), 3u);
    // Six pixels are compared in one run, so this also requires the second row to follow the first
    // without padding.
    EXPECT_EQ(std::vector<u32>(buffer.screenshot.GetPixels(), buffer.screenshot.GetPixels() + 6), pixels);
  }

  // Before version 69 the screenshot is stored as is, whatever the compression fields say.
  Header header = NewHeader(68);
  // These fields are misleading on purpose. Taken at their word, they would make the reader unpack
  // 5 bytes as zstd; for version 68 it must copy 3 * 2 * 4 = 24 bytes instead, and the data offset
  // of 216 + 24 = 240 leaves room for them.
  header.screenshot_compression_type = static_cast<u32>(Type::Zstandard);
  header.screenshot_width = 3;
  header.screenshot_height = 2;
  header.screenshot_compressed_size = 5;
  header.offset_to_data = sizeof(Header) + static_cast<u32>(pixels_size);
  SaveStateBuffer buffer;
  ASSERT_EQ(Read(MakeFile(header, std::vector<u8>(pixel_bytes, pixel_bytes + pixels_size)), &buffer, true, false), "");
  EXPECT_EQ(std::vector<u32>(buffer.screenshot.GetPixels(), buffer.screenshot.GetPixels() + 6), pixels);
}

// One way to alter a valid file, with the text the reader must then give. The edit is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct HeaderCase
{
  const char* name;
  void (*edit)(Header* header, std::vector<u8>* body);
  const char* error; // empty when the file is accepted
};

// Shared by the cases in which sizes, offsets or dimensions are rejected. Failures of the version
// check and of the decoders have texts of their own.
const char* const CORRUPTED = "Save state header is corrupted.";

class SaveStateHeaderTest : public SaveStateFileTest, public ::testing::WithParamInterface<HeaderCase>
{
};

// The untouched file is 216 + 16 = 232 bytes long, and the limits in the table are counted from
// that. The edit runs before the file is put together, so it may change the header, the body or
// both.
TEST_P(SaveStateHeaderTest, IsCheckedAgainstTheFileBeforeReading)
{
  // A valid file: 16 bytes of raw state data right after the header.
  Header header = NewHeader();
  // For raw data the stored and the unpacked size are the same number, so a case that alters just
  // one of them makes the header contradict itself.
  header.data_compressed_size = 16;
  header.data_uncompressed_size = 16;
  std::vector<u8> body(16, 0xA5);
  GetParam().edit(&header, &body);
  EXPECT_EQ(Read(MakeFile(header, body)), GetParam().error) << GetParam().name;
}

// The cases probe the edges of the 232-byte file. With "offsets near 4 GiB", 0xFFFFFFF8 + 16 would
// wrap to 8 in 32 bits and seem to lie inside the file, so the end of a section must be computed
// in a wider type. Test names are built from the index because the descriptions contain spaces;
// adding a case in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveStateHeaderTest,
    ::testing::Values(HeaderCase{"data exactly at the end", [](Header*, std::vector<u8>*) {}, ""},
                      HeaderCase{"data one byte past the end",
                                 [](Header* h, std::vector<u8>*) { h->offset_to_data += 1; }, CORRUPTED},
                      HeaderCase{"raw data larger than stored",
                                 [](Header* h, std::vector<u8>*)
                                 {
                                   // The stored size alone would pass, as 216 + 1 = 217 lies
                                   // inside the file. The unpacked size of 17 gives 233, one byte
                                   // too many, so raw data must not be judged by the stored size
                                   // alone.
                                   h->data_compressed_size = 1;
                                   h->data_uncompressed_size = 17;
                                 },
                                 CORRUPTED},
                      HeaderCase{"media path past the end",
                                 [](Header* h, std::vector<u8>*)
                                 {
                                   // 216 + 17 = 233, one byte past the end of the file.
                                   h->media_path_length = 17;
                                   h->offset_to_media_path = 216;
                                 },
                                 CORRUPTED},
                      HeaderCase{"offsets near 4 GiB",
                                 [](Header* h, std::vector<u8>*) { h->offset_to_data = 0xFFFFFFF8u; }, CORRUPTED},
                      HeaderCase{"screenshot 32767x1",
                                 [](Header* h, std::vector<u8>* body)
                                 {
                                   // The largest width accepted. The 131068 pixel bytes are
                                   // appended behind the state data, at 216 + 16 = 232, so both
                                   // sections lie fully inside the file.
                                   h->screenshot_width = 32767;
                                   h->screenshot_height = 1;
                                   h->screenshot_compressed_size = 32767 * 4;
                                   h->offset_to_screenshot = 216 + 16;
                                   body->resize(body->size() + 32767 * 4, 0x11);
                                 },
                                 ""},
                      HeaderCase{"screenshot 32768x1",
                                 [](Header* h, std::vector<u8>* body)
                                 {
                                   // The pixel bytes are present here too, so the file size gives
                                   // no reason to refuse. What fails is the width, one above the
                                   // limit.
                                   h->screenshot_width = 32768;
                                   h->screenshot_height = 1;
                                   h->screenshot_compressed_size = 32768 * 4;
                                   h->offset_to_screenshot = 216 + 16;
                                   body->resize(body->size() + 32768 * 4, 0x11);
                                 },
                                 CORRUPTED},
                      HeaderCase{"compressed screenshot that would need 4 GiB",
                                 [](Header* h, std::vector<u8>*)
                                 {
                                   // The 16 stored bytes fit in the file, but 32767 * 32767 * 4 is
                                   // 4294705156 bytes once unpacked, just under 4 GiB. The header
                                   // must be refused before memory of that size is requested.
                                   h->screenshot_compression_type = static_cast<u32>(Type::Zstandard);
                                   h->screenshot_width = 32767;
                                   h->screenshot_height = 32767;
                                   h->screenshot_compressed_size = 16;
                                 },
                                 CORRUPTED},
                      HeaderCase{"state stream above 32 MiB",
                                 [](Header* h, std::vector<u8>*)
                                 {
                                   // The stored size stays 16 and fits, so the refusal comes from
                                   // the declared unpacked size, which is one byte above 32 MiB.
                                   h->data_compression_type = static_cast<u32>(Type::Zstandard);
                                   h->data_uncompressed_size = 32 * 1024 * 1024 + 1;
                                 },
                                 CORRUPTED},
                      HeaderCase{"version 41", [](Header* h, std::vector<u8>*) { h->version = 41; },
                                 "Save state is incompatible: minimum version is 42 but state is version 41."},
                      HeaderCase{"version 99", [](Header* h, std::vector<u8>*) { h->version = 99; },
                                 "Save state is incompatible: maximum version is 98 but state is version 99."},
                      HeaderCase{"unknown data compression",
                                 [](Header* h, std::vector<u8>*) { h->data_compression_type = 7; }, "Unknown method."},
                      HeaderCase{"deflate stream shorter than declared",
                                 [](Header* h, std::vector<u8>* body)
                                 {
                                   // The stream itself is valid but unpacks to 8 bytes, while the
                                   // header still declares 16. zlib reports success in this case,
                                   // so the reader has to compare the count itself; otherwise the
                                   // last 8 bytes would pass as state data.
                                   std::vector<u8> packed(64);
                                   uLongf size = static_cast<uLongf>(packed.size());
                                   const std::vector<u8> eight(8, 0x42);
                                   compress2(packed.data(), &size, eight.data(), eight.size(), 6);
                                   packed.resize(size);
                                   *body = packed;
                                   h->data_compression_type = static_cast<u32>(Type::Deflate);
                                   // The stored size must follow the new body. Left at 16, it
                                   // could fail the bounds check first, and the decoder would not
                                   // be reached.
                                   h->data_compressed_size = static_cast<u32>(size);
                                 },
                                 "Only decompressed 8 of 16 bytes"},
                      HeaderCase{"deflate stream longer than declared",
                                 [](Header* h, std::vector<u8>* body)
                                 {
                                   std::vector<u8> packed(64);
                                   uLongf size = static_cast<uLongf>(packed.size());
                                   // 40 bytes do not fit into the declared 16, so zlib stops with
                                   // -5, its Z_BUF_ERROR.
                                   const std::vector<u8> many(40, 0x42);
                                   compress2(packed.data(), &size, many.data(), many.size(), 6);
                                   packed.resize(size);
                                   *body = packed;
                                   h->data_compression_type = static_cast<u32>(Type::Deflate);
                                   h->data_compressed_size = static_cast<u32>(size);
                                 },
                                 "uncompress2() failed: -5"},
                      HeaderCase{"zstd frame shorter than declared",
                                 [](Header* h, std::vector<u8>* body)
                                 {
                                   // Same mismatch as in the short deflate case, now with a
                                   // complete zstd frame of 8 bytes. The expected text is the same
                                   // for both codecs.
                                   std::vector<u8> packed(64);
                                   const std::vector<u8> eight(8, 0x42);
                                   packed.resize(
                                       ZSTD_compress(packed.data(), packed.size(), eight.data(), eight.size(), 1));
                                   *body = packed;
                                   h->data_compression_type = static_cast<u32>(Type::Zstandard);
                                   h->data_compressed_size = static_cast<u32>(packed.size());
                                 },
                                 "Only decompressed 8 of 16 bytes"},
                      HeaderCase{"zstd frame longer than declared",
                                 [](Header* h, std::vector<u8>* body)
                                 {
                                   std::vector<u8> packed(128);
                                   // The frame holds 40 bytes against a declared 16. Here zstd
                                   // itself refuses, and the reader passes on the library's own
                                   // error name.
                                   const std::vector<u8> many(40, 0x42);
                                   packed.resize(
                                       ZSTD_compress(packed.data(), packed.size(), many.data(), many.size(), 1));
                                   *body = packed;
                                   h->data_compression_type = static_cast<u32>(Type::Zstandard);
                                   h->data_compressed_size = static_cast<u32>(packed.size());
                                 },
                                 "ZSTD_decompress() failed: Destination buffer is too small"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return "Case" + std::to_string(info.index); });

// A full header with the wrong magic and a file of 100 bytes, less than the 216 needed, end in the
// same error. Just the start of the text is compared, as the reason after the colon is not pinned
// down here.
TEST_F(SaveStateFileTest, AWrongMagicOrShortHeaderFailsTheHeaderRead)
{
  Header header = NewHeader();
  header.magic = 0x12345678;
  EXPECT_TRUE(Read(MakeFile(header, {})).starts_with("fread() for header failed: "));
  EXPECT_TRUE(Read(std::vector<u8>(100, 0)).starts_with("fread() for header failed: "));
}

// The path is 15 bytes long and stored without a terminator, so its length has to come from the
// header. The data offset becomes 216 + 15 = 231, the end of the file. Both are read even though
// neither screenshot nor data is requested.
TEST_F(SaveStateFileTest, MediaPathAndSubImageAreReadFromTheirOffsets)
{
  const std::string media = "/discs/game.cue";
  Header header = NewHeader();
  header.media_path_length = static_cast<u32>(media.size());
  header.media_subimage_index = 1;
  header.offset_to_data = sizeof(Header) + header.media_path_length;
  SaveStateBuffer buffer;
  ASSERT_EQ(Read(MakeFile(header, std::vector<u8>(media.begin(), media.end())), &buffer, false, false), "");
  EXPECT_EQ(buffer.media_path, media);
  EXPECT_EQ(buffer.media_subimage_index, 1u);
}

TEST_F(SaveStateFileTest, AFailedWriteLeavesTheOldFileAndAskedBackupsAreKept)
{
  Boot();
  // Raw data keeps the state above the 256 KiB limit set below; a compressed one might fit, and
  // the write would then succeed.
  g_settings.save_state_compression = SaveStateCompressionMode::Uncompressed;
  const std::string path = System::GetGlobalSaveStateFileName(1);
  // Filled with a byte pattern that no header starts with, so the old file can be told from a new
  // state and recognised again in the backup.
  const std::vector<u8> old_file(4096, 0x77);
  ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), old_file.data(), old_file.size()));

  Error error;
  // Declared outside the block so that the limit is lifted before the checks and the later saves,
  // which need to write larger files.
  bool saved;
  {
    ScopedFileSizeLimit limit(256 * 1024);
    saved = System::SaveStateToFile(path.c_str(), &error, true);
  }
  EXPECT_FALSE(saved);
  EXPECT_FALSE(error.GetDescription().empty());
  EXPECT_EQ(ReadAll(path), old_file);
  // A backup was asked for, but it must not appear unless the new state was written in full.
  // Moving the old file away earlier would leave the slot empty after a failure.
  EXPECT_FALSE(FileSystem::FileExists(Path::ReplaceExtension(path, "bak").c_str()));
  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(EmuFolders::SaveStates.c_str(), "*", FILESYSTEM_FIND_FILES, &files);
  EXPECT_EQ(files.size(), 1u) << "the temporary file was left behind";

  // A write that works keeps the old file as the backup when asked to.
  ASSERT_TRUE(System::SaveStateToFile(path.c_str(), &error, true)) << error.GetDescription();
  EXPECT_EQ(ReadAll(Path::ReplaceExtension(path, "bak")), old_file);
  EXPECT_EQ(ReadHeader(path).magic, System::SAVE_STATE_MAGIC);

  // Without the flag the file is replaced and the backup stays as it was.
  ASSERT_TRUE(System::SaveStateToFile(path.c_str(), &error, false)) << error.GetDescription();
  // The backup still holds the 4096 bytes from the beginning, not the state that this last save
  // replaced.
  EXPECT_EQ(ReadAll(Path::ReplaceExtension(path, "bak")), old_file);
}

// Negative slots mean the resume state, whatever the number: -5 gives the same name as -1.
// Checkpoints carry an extra word in the name, so checkpoint 2 and slot 2 of one game do not
// collide.
TEST_F(SaveStateFileTest, SlotFileNames)
{
  const std::string folder = EmuFolders::SaveStates;
  EXPECT_EQ(System::GetGameSaveStateFileName("SLUS-00001", 3), Path::Combine(folder, "SLUS-00001_3.sav"));
  EXPECT_EQ(System::GetGameSaveStateFileName("SLUS-00001", -1), Path::Combine(folder, "SLUS-00001_resume.sav"));
  EXPECT_EQ(System::GetGameSaveStateFileName("SLUS-00001", -5), Path::Combine(folder, "SLUS-00001_resume.sav"));
  EXPECT_EQ(System::GetGlobalSaveStateFileName(10), Path::Combine(folder, "savestate_10.sav"));
  EXPECT_EQ(System::GetGlobalSaveStateFileName(-1), Path::Combine(folder, "resume.sav"));
  EXPECT_EQ(System::GetGameCheckpointFileName("SLUS-00001", 2), Path::Combine(folder, "SLUS-00001_checkpoint_2.sav"));
}

class SaveStateSlotTest : public SaveStateFileTest
{
protected:
  // Creates a one-byte file with a fixed modification time. The time is set after the write,
  // because writing would replace it with the current one. Fixed times keep the order independent
  // of how fast the test runs.
  void Touch(const std::string& path, time_t mtime)
  {
    ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), "x", 1));
    const utimbuf times = {mtime, mtime};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
};

// The files hold no valid header, so the listing must rest on names and modification times. Slots
// are created out of order to show that the result is sorted.
TEST_F(SaveStateSlotTest, ListingsAndTheNewestResumeState)
{
  Touch(System::GetGlobalSaveStateFileName(2), 1000);
  Touch(System::GetGameSaveStateFileName("SCES-00002", 4), 1000);
  Touch(System::GetGameSaveStateFileName("SCES-00002", 1), 1000);
  Touch(System::GetGameSaveStateFileName("SCES-00002", -1), 2000);

  std::vector<std::pair<s32, bool>> rows;
  for (const System::SaveStateInfo& info : System::GetAvailableSaveStates("SCES-00002"))
    rows.emplace_back(info.slot, info.global);
  // The game's own states come first, by slot number, with the resume state as -1 in front; the
  // global slot follows although its number 2 is lower than 4.
  EXPECT_EQ(rows, (std::vector<std::pair<s32, bool>>{{-1, false}, {1, false}, {4, false}, {2, true}}));
  EXPECT_EQ(System::GetAvailableSaveStates("SCES-00002").front().timestamp, 2000);

  // With an empty serial, or a null one below, the states of games are left out and the one global
  // slot remains.
  ASSERT_EQ(System::GetAvailableSaveStates("").size(), 1u);
  EXPECT_TRUE(System::GetAvailableSaveStates(nullptr).front().global);

  const std::optional<System::SaveStateInfo> slot = System::GetSaveStateInfo("SCES-00002", 4);
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->path, System::GetGameSaveStateFileName("SCES-00002", 4));
  EXPECT_FALSE(System::GetSaveStateInfo("SCES-00002", 5).has_value());
  EXPECT_TRUE(System::GetSaveStateInfo(nullptr, 2)->global);

  EXPECT_EQ(System::GetMostRecentResumeSaveStatePath(), System::GetGameSaveStateFileName("SCES-00002", -1));
  // So far one resume state exists. The global one is now 1000 seconds newer and must win, so the
  // choice goes by time and not by whether a game is named.
  Touch(System::GetGlobalSaveStateFileName(-1), 3000);
  EXPECT_EQ(System::GetMostRecentResumeSaveStatePath(), System::GetGlobalSaveStateFileName(-1));
}

// The game slot and the global slot share the number 3, so a deletion that matched on the number
// without the serial would remove the global file as well.
TEST_F(SaveStateSlotTest, DeletingKeepsTheResumeStateAndTheGlobalSlotsUnlessAsked)
{
  const std::string resume = System::GetGameSaveStateFileName("SCES-00002", -1);
  const std::string slot = System::GetGameSaveStateFileName("SCES-00002", 3);
  const std::string global = System::GetGlobalSaveStateFileName(3);
  for (const std::string& path : {resume, slot, global})
    Touch(path, 1000);

  System::DeleteSaveStates("SCES-00002", false);
  EXPECT_TRUE(FileSystem::FileExists(resume.c_str()));
  EXPECT_FALSE(FileSystem::FileExists(slot.c_str()));
  EXPECT_TRUE(FileSystem::FileExists(global.c_str()));

  // The flag adds the resume state to what is deleted. Global slots stay in both cases, as they do
  // not belong to one game.
  System::DeleteSaveStates("SCES-00002", true);
  EXPECT_FALSE(FileSystem::FileExists(resume.c_str()));
  EXPECT_TRUE(FileSystem::FileExists(global.c_str()));
}

// The times are chosen so that newest first, 2, 7, 5, differs from both rising and falling number
// order. A sort by number would fail.
TEST_F(SaveStateSlotTest, CheckpointsNewestFirst)
{
  Touch(System::GetGameCheckpointFileName("SCES-00002", 5), 1000);
  Touch(System::GetGameCheckpointFileName("SCES-00002", 2), 2000);
  Touch(System::GetGameCheckpointFileName("SCES-00002", 7), 1500);
  std::vector<s32> numbers;
  for (const System::SaveStateInfo& info : System::GetCheckpoints("SCES-00002"))
    numbers.push_back(info.slot);
  EXPECT_EQ(numbers, (std::vector<s32>{2, 7, 5}));
  EXPECT_TRUE(System::GetCheckpoints("").empty());
}

TEST_F(SaveStateSlotTest, ExtendedInfoDescribesAFileOrShowsWhyNot)
{
  Header header = NewHeader();
  // Copied without a terminator; the zeros that NewHeader leaves behind the text end the string.
  std::memcpy(header.title, "My Game", 7);
  std::memcpy(header.serial, "SLUS-00001", 10);
  const std::string path = WriteFile("described.sav", MakeFile(header, {}));
  const std::optional<System::ExtendedSaveStateInfo> info = System::GetExtendedSaveStateInfo(path.c_str());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->title, "My Game");
  EXPECT_EQ(info->serial, "SLUS-00001");
  EXPECT_GT(info->timestamp, 0);

  // A file that exists but cannot be used still gives a result, with the error text in place of
  // the title, an empty serial and a time of 0. A caller that shows the title thus shows the
  // reason too. A missing file, checked last, gives no result.
  header.version = 99;
  const std::string newer = WriteFile("newer.sav", MakeFile(header, {}));
  const std::optional<System::ExtendedSaveStateInfo> newer_info = System::GetExtendedSaveStateInfo(newer.c_str());
  ASSERT_TRUE(newer_info.has_value());
  EXPECT_EQ(newer_info->title, "Save state is incompatible: maximum version is 98 but state is version 99.");
  EXPECT_TRUE(newer_info->serial.empty());
  EXPECT_EQ(newer_info->timestamp, 0);

  EXPECT_FALSE(System::GetExtendedSaveStateInfo(Path("missing.sav").c_str()).has_value());
}

// Boot starts no game, so there is no serial to build the file name from. The refusal has to come
// before anything is written, which the empty folder confirms.
TEST_F(SaveStateSlotTest, ResumeStateNeedsASerial)
{
  Boot();
  Error error;
  EXPECT_FALSE(System::SaveResumeState(&error));
  EXPECT_EQ(error.GetDescription(), "Cannot save resume state without serial.");
  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(EmuFolders::SaveStates.c_str(), "*", FILESYSTEM_FIND_FILES, &files);
  EXPECT_TRUE(files.empty());
}

TEST_F(SaveStateFileTest, LoadingNeedsAMachineAndNoNetplay)
{
  Error error;
  // Must run before Boot, since it checks the answer given when there is no machine.
  EXPECT_FALSE(System::LoadState(Path("any.sav").c_str(), &error, true));
  EXPECT_EQ(error.GetDescription(), "System is not booted.");

  Boot();
  EXPECT_FALSE(System::LoadState(Path("missing.sav").c_str(), &error, true));
  // The message names the file without its folder. The load fails before the machine is touched,
  // so nothing may be left to undo either.
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to open 'missing.sav': ")) << error.GetDescription();
  EXPECT_FALSE(System::CanUndoLoadState());
}

// A machine that runs the state_walk program, so that its RAM tells states apart.
class SaveStateUndoTest : public SaveStateFileTest
{
protected:
  void SetUp() override
  {
    SaveStateFileTest::SetUp();
    if (!QB_HAVE_MIPS_PROGRAMS)
      GTEST_SKIP() << "MIPS test programs were not built";
    // The program is installed as the BIOS, so it has to be in place before the machine boots. The
    // two frames then let it run before the test body starts.
    WriteBIOS(TestPrograms::Read("state_walk", ".rom"));
    Boot();
    for (u32 i = 0; i < 2; i++)
      System::ExecuteFrame();
  }

  // Copies the first 128 KiB of RAM. A copy is needed because the tests compare it with the same
  // memory after the machine has moved on.
  static std::vector<u8> RAM() { return std::vector<u8>(Bus::g_unprotected_ram, Bus::g_unprotected_ram + 65536 * 2); }
};

// Works with two points in time, at the save and three frames later. Loading must bring back the
// first and undoing the second.
TEST_F(SaveStateUndoTest, UndoReturnsToTheMachineBeforeTheLoadOnce)
{
  const std::string path = Path("slot.sav");
  Error error;
  ASSERT_TRUE(System::SaveStateToFile(path.c_str(), &error, false)) << error.GetDescription();
  const std::vector<u8> ram_at_save = RAM();
  for (u32 i = 0; i < 3; i++)
    System::ExecuteFrame();
  const std::vector<u8> ram_before_load = RAM();
  // Guards the test itself: if the program had not changed RAM in three frames, the comparisons
  // below would hold even when loading did nothing.
  ASSERT_NE(ram_before_load, ram_at_save);

  ScopedLogRecorder log;
  // The last argument asks for the current machine to be kept for undo before it is overwritten.
  ASSERT_TRUE(System::LoadState(path.c_str(), &error, true)) << error.GetDescription();
  EXPECT_EQ(RAM(), ram_at_save);
  ASSERT_TRUE(System::CanUndoLoadState());
  EXPECT_TRUE(log.Contains(fmt::format("Loading state from '{}'...", path)));

  EXPECT_TRUE(System::UndoLoadState());
  EXPECT_EQ(RAM(), ram_before_load);
  EXPECT_TRUE(log.Contains("Loaded undo save state."));
  EXPECT_FALSE(System::CanUndoLoadState());
  // The undo state is used up by the first undo, so a second one has nothing to return to and
  // reports failure.
  EXPECT_FALSE(System::UndoLoadState());
}

// The 64 bytes match the sizes in the header, so the file passes the header checks and fails
// later, in the state stream itself. By then the machine may be partly overwritten, which is why
// RAM and frame number are compared with their values from before the load.
TEST_F(SaveStateUndoTest, AFailedLoadPutsTheMachineBack)
{
  Header header = NewHeader();
  header.data_compressed_size = 64;
  header.data_uncompressed_size = 64;
  const std::string path = WriteFile("broken.sav", MakeFile(header, std::vector<u8>(64, 0x5A)));
  const std::vector<u8> ram_before_load = RAM();
  const u32 frame_before_load = System::GetFrameNumber();

  Error error;
  EXPECT_FALSE(System::LoadState(path.c_str(), &error, true));
  EXPECT_EQ(error.GetDescription(), "Save state stream is corrupted.");
  EXPECT_EQ(RAM(), ram_before_load);
  EXPECT_EQ(System::GetFrameNumber(), frame_before_load);
  // The machine is already back where it was, so the state kept for undo must not be offered
  // afterwards.
  EXPECT_FALSE(System::CanUndoLoadState());
}

TEST_F(SaveStateUndoTest, AnUndoThatFailsResetsTheMachine)
{
  const std::string path = Path("slot.sav");
  Error error;
  ASSERT_TRUE(System::SaveStateToFile(path.c_str(), &error, false)) << error.GetDescription();
  ASSERT_TRUE(System::LoadState(path.c_str(), &error, true)) << error.GetDescription();

  LinkSeams::Recorder& recorder = Record();
  // Set after the save and the load, which both need CPU::DoState to work. From here on the undo
  // cannot complete.
  recorder.failing = "CPU::DoState";
  ScopedLogRecorder log;
  EXPECT_FALSE(System::UndoLoadState());
  EXPECT_TRUE(log.Contains("Error: Failed to load undo state, resetting system:\nSave state stream is corrupted."));
  // The log line alone would not prove a reset; the recorded call shows that it took place. The
  // machine stays valid afterwards, and the undo state that failed is not kept for another try.
  EXPECT_TRUE(std::find(recorder.calls.begin(), recorder.calls.end(), "TimingEvents::Reset") != recorder.calls.end());
  EXPECT_FALSE(System::CanUndoLoadState());
  EXPECT_TRUE(System::IsValid());
  m_recorder.reset();
}

} // namespace
