/*
 * Opens small generated files through the general image opener and checks what it makes of them.
 * The raw binary cases show how the sector format is chosen from the first bytes and the file
 * size. The others cover the choice of opener by extension and by a control file beside the image,
 * the wording of failures, and the effect of a patch file. Each test writes into its own temporary
 * folder and mostly opens with patches switched off.
 */
#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include "support/disc_generator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{

namespace DG = DiscGenerator;
using TrackMode = CDImage::TrackMode;

// Builds raw sectors filled with 0x11 and gives only the first one a sync pattern and header, 16
// bytes ending in the mode byte. A negative mode_byte leaves the header out. The sniffing cases
// need no more than this, since they never read a sector.
DG::Bytes RawFileWithModeByte(int mode_byte, u32 sectors)
{
  DG::Bytes data(sectors * 2352, 0x11);
  if (mode_byte >= 0)
  {
    DG::Sector first;
    DG::PutSyncAndHeader(first, 150, static_cast<uint8_t>(mode_byte));
    std::copy(first.begin(), first.begin() + 16, data.begin());
  }
  return data;
}

struct SniffCase
{
  // Becomes the suffix of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* name;
  DG::Bytes data;
  TrackMode mode;
  u8 control;
  u32 sectors;
};

class CDImageBinSniffing : public ::testing::TestWithParam<SniffCase>
{
};

TEST_P(CDImageBinSniffing, OpensAs)
{
  const SniffCase& param = GetParam();
  TempDir dir;
  const std::string path = dir.Join("x.bin");
  DG::WriteFile(path, param.data);

  Error error;
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, &error);
  ASSERT_TRUE(image) << error.GetDescription();
  EXPECT_EQ(image->GetTrackMode(1), param.mode);
  // The control value has to agree between the track and its first index: 0x40 marks data, 0x00
  // audio.
  EXPECT_EQ(image->GetTrack(1).control, param.control);
  EXPECT_EQ(image->GetIndex(0).control, param.control);
  // The length is the number of whole sectors in the file; a remainder is dropped. For 2048 * 3 +
  // 100 bytes that is 3.
  EXPECT_EQ(image->GetTrackLength(1), param.sectors);
  EXPECT_EQ(image->GetIndex(1).file_sector_size, CDImage::GetBytesPerSector(param.mode));
}

INSTANTIATE_TEST_SUITE_P(
    Files, CDImageBinSniffing,
    ::testing::Values(SniffCase{"Mode2", RawFileWithModeByte(2, 4), TrackMode::Mode2Raw, 0x40, 4},
                      SniffCase{"Mode1", RawFileWithModeByte(1, 4), TrackMode::Mode1Raw, 0x40, 4},
                      SniffCase{"Mode0", RawFileWithModeByte(0, 4), TrackMode::Audio, 0x00, 4},
                      SniffCase{"Mode3", RawFileWithModeByte(3, 4), TrackMode::Audio, 0x00, 4},
                      // 2048-byte sectors whose size is a whole number of raw sectors read as audio.
                      SniffCase{"IsoOfRawSize", DG::Bytes(2352 * 2048, 0), TrackMode::Audio, 0x00, 2048},
                      SniffCase{"NotRawSize", DG::Bytes(2048 * 3 + 100, 0), TrackMode::Mode1, 0x40, 3},
                      SniffCase{"SyncButNotRawSize",
                                []
                                {
                                  DG::Bytes d = RawFileWithModeByte(2, 4);
                                  // A valid sync is not enough. 4 * 2352 - 16 = 9392 bytes is no
                                  // multiple of 2352, so the file is taken as 2048-byte sectors,
                                  // and 9392 / 2048 gives 4.
                                  d.resize(d.size() - 16);
                                  return d;
                                }(),
                                TrackMode::Mode1, 0x40, 4}),
    [](const ::testing::TestParamInfo<SniffCase>& info) { return std::string(info.param.name); });

TEST(CDImageBin, RawSectorsReadBackUnchanged)
{
  TempDir dir;
  std::vector<DG::Sector> sectors;
  for (u32 i = 0; i < 3; i++)
    sectors.push_back(DG::Mode2Form1Sector(150 + i, DG::Pattern(i, 2048).data()));
  const std::string path = dir.Join("disc.bin");
  DG::WriteFile(path, DG::Join(sectors));

  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, nullptr);
  ASSERT_TRUE(image);
  std::array<u8, 2352> sector;
  for (u32 i = 0; i < 3; i++)
  {
    // No seek comes first: a freshly opened image already stands at the first sector of the file,
    // and each read moves on by one.
    ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr));
    EXPECT_TRUE(std::equal(sectors[i].begin(), sectors[i].end(), sector.begin())) << i;
  }
  EXPECT_FALSE(image->HasNonStandardSubchannel());
}

TEST(CDImageOpen, ImgWithACcdBesideItGoesToTheCloneCDOpener)
{
  TempDir dir;
  const std::string img = dir.Join("disc.IMG");
  // 8192 bytes are not whole raw sectors, so without a control file this opens as four sectors of
  // 2048 bytes.
  DG::WriteFile(img, DG::Bytes(2048 * 4, 0));

  Error error;
  std::unique_ptr<CDImage> image = CDImage::Open(img.c_str(), false, &error);
  ASSERT_TRUE(image) << error.GetDescription();
  EXPECT_EQ(image->GetTrackLength(1), 4u);

  DG::WriteFile(dir.Join("disc.ccd"), std::string_view("[CloneCD]\n"));
  // The same path now fails, which shows that the control file decided. This needs a file system
  // that tells "disc.IMG" from "disc.img".
  EXPECT_FALSE(CDImage::Open(img.c_str(), false, &error));
  // The CloneCD opener looks for the image by the lower-case extension it gives the control file's name.
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to open 'disc.img': ")) << error.GetDescription();
}

TEST(CDImageOpen, Messages)
{
  TempDir dir;
  Error error;
  // The extension is cut at the last dot of the whole path, here the one in the folder's name,
  // while the file name is cut at the last slash.
  EXPECT_FALSE(CDImage::Open("/games/my.folder/disc", false, &error));
  EXPECT_EQ(error.GetDescription(), "Unknown extension '.folder/disc' from filename 'disc'");

  EXPECT_FALSE(CDImage::Open("disc", false, &error));
  EXPECT_EQ(error.GetDescription(), "Invalid filename: 'disc'");

  const std::string missing = dir.Join("x.bin");
  EXPECT_FALSE(CDImage::Open(missing.c_str(), false, &error));
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to open binfile 'x.bin': errno 2: "))
      << error.GetDescription();

  // 15 bytes are one short of a sync and header, so the sniffing itself gives up. From 16 bytes
  // on, the size check below answers instead.
  DG::WriteFile(missing, DG::Bytes(15, 0));
  EXPECT_FALSE(CDImage::Open(missing.c_str(), false, &error));
  EXPECT_EQ(error.GetDescription(), "Unable to determine the sector format of 'x.bin'");

  // Too short for one whole sector: the open says so.
  const struct
  {
    const char* name;
    size_t size;
    const char* message;
  } short_images[] = {
      {"x.bin", 100, "The image 'x.bin' is smaller than one sector (100 bytes, 2048 needed)"},
      {"x.iso", 16, "The image 'x.iso' is smaller than one sector (16 bytes, 2048 needed)"},
      {"x.img", 2047, "The image 'x.img' is smaller than one sector (2047 bytes, 2048 needed)"},
  };
  for (const auto& c : short_images)
  {
    const std::string path = dir.Join(c.name);
    DG::WriteFile(path, DG::Bytes(c.size, 0));
    Error short_error;
    EXPECT_FALSE(CDImage::Open(path.c_str(), false, &short_error));
    EXPECT_EQ(short_error.GetDescription(), c.message);
  }
}

TEST(CDImageOpen, ExtensionsAreCaseBlind)
{
  TempDir dir;
  const std::string iso = dir.Join("game.IsO");
  DG::WriteFile(iso, DG::Bytes(2048 * 2, 0));
  EXPECT_TRUE(CDImage::Open(iso.c_str(), false, nullptr));

  // An upper-case descriptor extension reaches the MDS opener.
  Error error;
  // The file does not exist; the wording of the failure is what tells which opener was reached.
  EXPECT_FALSE(CDImage::Open(dir.Join("a.MDS").c_str(), false, &error));
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to open mds 'a.MDS': ")) << error.GetDescription();
}

TEST(CDImageOpen, ABrokenPatchBesideTheImageFailsTheOpenOnlyWhenPatchesAreAllowed)
{
  TempDir dir;
  const std::string iso = dir.Join("game.iso");
  DG::WriteFile(iso, DG::Bytes(2048 * 2, 0));
  // Just the five characters of a signature with no patch behind them, so applying it must fail.
  DG::WriteFile(dir.Join("game.ppf"), std::string_view("PPF30"));
  Error error;
  EXPECT_FALSE(CDImage::Open(iso.c_str(), true, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to apply ppf patch from '" + dir.Join("game.ppf") + "'.");
  // The second argument allows patches. With false the same broken file is ignored and the image
  // opens.
  std::unique_ptr<CDImage> image = CDImage::Open(iso.c_str(), false, nullptr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetPath(), iso);
}

} // namespace
