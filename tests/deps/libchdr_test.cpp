// libchdr from the local prefix: opening a missing file reports "file not
// found", and a CHD made by Debian's chdman reads back byte for byte.
#include <gtest/gtest.h>
#include <libchdr/chd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Covers the error path of chd_open, then a round trip: a generated buffer is written out raw,
// packed by chdman once per codec, and each hunk read through libchdr is compared with the same
// range of the buffer. Without chdman the round trip is skipped, not failed.
TEST(LibChdr, MissingFileIsNotFound)
{
  chd_file* chd = nullptr;
  const chd_error err = chd_open("/nonexistent/quellbrook/missing.chd", CHD_OPEN_READ, nullptr, &chd);
  EXPECT_EQ(err, CHDERR_FILE_NOT_FOUND);
  EXPECT_STREQ(chd_error_string(err), "file not found");
  EXPECT_EQ(chd, nullptr);
}

TEST(LibChdr, ReadsChdmanOutput)
{
  if (std::system("command -v chdman >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "chdman not found (scripts/setup-deps installs mame-tools)";

  // The process id keeps runs that share the temp directory apart.
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("qb_libchdr_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  constexpr std::uint32_t hunk_bytes = 4096;
  std::vector<std::uint8_t> data(16 * hunk_bytes);
  // Hunk h starts with the byte h * 8: at i = 4096 the low byte of 28672 is 0, and 0 ^ 8 gives 8.
  // A hunk read from the wrong place therefore does not match.
  for (std::size_t i = 0; i < data.size(); i++)
    data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
  const std::string raw = (dir / "data.bin").string();
  // The temporary stream closes at the end of this statement, so the data is written out before
  // chdman runs.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));

  for (const char* codec : {"zlib", "lzma", "huff"})
  {
    SCOPED_TRACE(codec);
    const std::string chd_path = (dir / (std::string(codec) + ".chd")).string();
    const std::string command = "chdman createraw -f -i " + raw + " -o " + chd_path + " -hs " +
                                std::to_string(hunk_bytes) + " -us 512 -c " + codec + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    chd_file* chd = nullptr;
    ASSERT_EQ(chd_open(chd_path.c_str(), CHD_OPEN_READ, nullptr, &chd), CHDERR_NONE);
    const chd_header* header = chd_get_header(chd);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->version, 5u);
    EXPECT_EQ(header->hunkbytes, hunk_bytes);
    EXPECT_EQ(header->logicalbytes, data.size());
    std::vector<std::uint8_t> hunk(hunk_bytes);
    // 65536 bytes in hunks of 4096 make 16, so the last comparison ends at the buffer's end.
    for (std::uint32_t h = 0; h < header->totalhunks; h++)
    {
      ASSERT_EQ(chd_read(chd, h, hunk.data()), CHDERR_NONE);
      ASSERT_TRUE(std::equal(hunk.begin(), hunk.end(), data.begin() + std::ptrdiff_t(h) * hunk_bytes)) << "hunk " << h;
    }
    chd_close(chd);
  }
  std::filesystem::remove_all(dir);
}
