#include "util/cd_image/iso_reader.h"

#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include "support/disc_generator.h"
#include "support/raw_disc_image.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;

const std::string SYSTEM_CNF = "BOOT = cdrom:\\SLUS_005.94;1\r\nTCB = 4\r\nEVENT = 10\r\n";

std::vector<DG::IsoFile> TreeFiles()
{
  return {
      {"SYSTEM.CNF", DG::Bytes(SYSTEM_CNF.begin(), SYSTEM_CNF.end())},
      {"ONE.BIN", DG::Pattern(1, 1)},
      {"TWO.BIN", DG::Pattern(2, 2048)},
      {"B2049.BIN", DG::Pattern(3, 2049)},
      {"DIR/NAME.TXT", DG::Pattern(4, 100)},
      {"DIR/SUB/DEEP.BIN", DG::Pattern(5, 5000)},
  };
}

std::vector<std::array<u8, 2352>> ToSectors(const DG::Bytes& iso)
{
  std::vector<std::array<u8, 2352>> out;
  for (const DG::Sector& s : DG::WrapMode2Form1(iso))
    out.push_back(s);
  return out;
}

class IsoReaderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!DG::HaveXorriso())
      GTEST_SKIP() << "xorriso is not installed";
    m_iso = DG::MakeIsoTree(m_dir.path(), TreeFiles());
  }

  // A raw Mode 2 Form 1 disc of the (patched) tree, read through a counting image.
  RawDiscImage& Disc()
  {
    m_image = std::make_unique<RawDiscImage>(ToSectors(m_iso));
    return *m_image;
  }

  IsoReader& OpenReader()
  {
    Error error;
    EXPECT_TRUE(m_reader.Open(&Disc(), 1, &error)) << error.GetDescription();
    return m_reader;
  }

  std::string ErrorOf(std::string_view path)
  {
    Error error;
    EXPECT_FALSE(m_reader.LocateFile(path, &error).has_value()) << path;
    return error.GetDescription();
  }

  std::vector<std::string> Names(std::string_view path)
  {
    std::vector<std::string> names = m_reader.GetFilesInDirectory(path, nullptr);
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir m_dir;
  DG::Bytes m_iso;
  std::unique_ptr<RawDiscImage> m_image;
  IsoReader m_reader;
};

TEST_F(IsoReaderTest, ReadsFilesOfARawImageFile)
{
  // Through the image formats: a raw Mode 2 bin file.
  const std::string path = m_dir.Join("disc.bin");
  DG::WriteFile(path, DG::Join(DG::WrapMode2Form1(m_iso)));
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, nullptr);
  ASSERT_TRUE(image);

  IsoReader reader;
  Error error;
  ASSERT_TRUE(reader.Open(image.get(), 1, &error)) << error.GetDescription();
  EXPECT_EQ(reader.GetPVDLBA(), 16u);
  EXPECT_TRUE(std::equal(reader.GetPVDData().begin(), reader.GetPVDData().end(), m_iso.begin() + 16 * 2048));

  std::vector<u8> data;
  ASSERT_TRUE(reader.ReadFile("\\system.cnf", &data, &error)) << error.GetDescription();
  EXPECT_EQ(std::string(data.begin(), data.end()), SYSTEM_CNF);
  for (const DG::IsoFile& file : TreeFiles())
  {
    ASSERT_TRUE(reader.ReadFile(file.path, &data, &error)) << file.path << ": " << error.GetDescription();
    EXPECT_EQ(data, file.data) << file.path;
  }
}

TEST_F(IsoReaderTest, FilesReadWholeSectorsAndYieldTheirLength)
{
  IsoReader& reader = OpenReader();
  struct Case
  {
    const char* path;
    u32 sectors;
    size_t size;
  };
  for (const Case& c : {Case{"ONE.BIN", 1, 1}, Case{"TWO.BIN", 1, 2048}, Case{"B2049.BIN", 2, 2049}})
  {
    const std::optional<IsoReader::ISODirectoryEntry> de = reader.LocateFile(c.path, nullptr);
    ASSERT_TRUE(de.has_value()) << c.path;
    m_image->ResetReadCount();
    std::vector<u8> data(7, 0xEE);
    ASSERT_TRUE(reader.ReadFile(*de, &data, nullptr));
    EXPECT_EQ(m_image->GetReadCount(), c.sectors) << c.path;
    EXPECT_EQ(data.size(), c.size) << c.path;
  }
}

TEST_F(IsoReaderTest, PathForms)
{
  IsoReader& reader = OpenReader();
  EXPECT_TRUE(reader.FileExists("DIR//SUB\\\\DEEP.BIN", nullptr));
  EXPECT_TRUE(reader.FileExists("/dir\\sub/deep.bin", nullptr));
  EXPECT_TRUE(reader.DirectoryExists("\\DIR\\SUB", nullptr));
  EXPECT_FALSE(reader.FileExists("DIR", nullptr));

  // Disc names are compared without their version: a component that carries one matches nothing.
  EXPECT_EQ(ErrorOf("SYSTEM.CNF;1"), "Path component 'SYSTEM.CNF;1' not found");
  EXPECT_TRUE(reader.FileExists(IsoReader::RemoveVersionIdentifierFromPath("SYSTEM.CNF;1"), nullptr));
  EXPECT_EQ(IsoReader::RemoveVersionIdentifierFromPath("A\\B;1;2"), "A\\B");
  EXPECT_EQ(IsoReader::RemoveVersionIdentifierFromPath(""), "");
}

TEST_F(IsoReaderTest, LookupErrors)
{
  IsoReader& reader = OpenReader();
  EXPECT_EQ(ErrorOf("NOPE"), "Path component 'NOPE' not found");
  EXPECT_EQ(ErrorOf("DIR/"), "Empty path component in /");
  EXPECT_EQ(ErrorOf("//"), "Empty path component in //");
  EXPECT_EQ(ErrorOf("SYSTEM.CNF/X"), "Looking for directory 'SYSTEM.CNF' but got file");
  EXPECT_EQ(ErrorOf("SYSTEM.CNF\\"), "Looking for directory 'SYSTEM.CNF' but got file");

  Error error;
  std::vector<u8> data;
  EXPECT_FALSE(reader.ReadFile("DIR", &data, &error));
  EXPECT_EQ(error.GetDescription(), "File is a directory");
  EXPECT_TRUE(reader.GetFilesInDirectory("SYSTEM.CNF", &error).empty());
  EXPECT_EQ(error.GetDescription(), "Path 'SYSTEM.CNF' is not a directory, can't list");
  EXPECT_FALSE(reader.FileExists("DIR/NOPE", &error));
  EXPECT_EQ(error.GetDescription(), "Path component 'NOPE' not found");
}

TEST_F(IsoReaderTest, Listings)
{
  IsoReader& reader = OpenReader();
  EXPECT_EQ(Names(""), (std::vector<std::string>{"B2049.BIN", "DIR", "ONE.BIN", "SYSTEM.CNF", "TWO.BIN"}));
  EXPECT_EQ(Names("/"), (std::vector<std::string>{"/B2049.BIN", "/DIR", "/ONE.BIN", "/SYSTEM.CNF", "/TWO.BIN"}));
  EXPECT_EQ(Names("DIR"), (std::vector<std::string>{"DIR/NAME.TXT", "DIR/SUB"}));
  // A trailing backslash is not a '/': the root listed as "\\" prefixes "\\/". A directory with a trailing separator
  // does not resolve at all.
  EXPECT_EQ(Names("\\").front(), "\\/B2049.BIN");
  EXPECT_TRUE(Names("DIR\\").empty());

  const auto entries = reader.GetEntriesInDirectory("DIR", nullptr);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& [name, de] : entries)
    EXPECT_EQ(de.IsDirectory(), name == "DIR/SUB") << name;

  m_image->ResetReadCount();
  EXPECT_FALSE(reader.FileExists("", nullptr));
  EXPECT_TRUE(reader.DirectoryExists("", nullptr));
  EXPECT_TRUE(reader.DirectoryExists("\\", nullptr));
  EXPECT_EQ(m_image->GetReadCount(), 0u);
}

TEST_F(IsoReaderTest, VolumeDescriptorSearch)
{
  // No descriptor at all in 256 readable sectors.
  std::vector<std::array<u8, 2352>> blank = ToSectors(DG::Bytes(300 * 2048, 0));
  RawDiscImage blank_disc(blank);
  IsoReader reader;
  Error error;
  EXPECT_FALSE(reader.Open(&blank_disc, 1, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to find the Primary Volume Descriptor.");

  // The primary descriptor behind a supplementary one is found.
  m_iso = DG::MakeIsoTree(m_dir.path(), TreeFiles(), "TESTDISC", true);
  DG::PutSupplementaryDescriptorFirst(m_iso);
  IsoReader& found = OpenReader();
  EXPECT_EQ(found.GetPVDLBA(), 17u);
  EXPECT_TRUE(found.FileExists("DIR/SUB/DEEP.BIN", nullptr));

  // An unreadable sector 16 ends the search with its own error, though sector 17 holds the descriptor.
  RawDiscImage& disc = Disc();
  disc.SetFailing(150 + 16, true);
  EXPECT_FALSE(reader.Open(&disc, 1, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to read LSN #16");
  disc.SetFailing(150 + 16, false);
  EXPECT_TRUE(reader.Open(&disc, 1, &error));
}

TEST_F(IsoReaderTest, DamagedRecordsAreSkipped)
{
  const u32 root = DG::IsoRootDirectoryLSN(m_iso);
  const size_t one = DG::FindIsoRecord(m_iso, root, "ONE.BIN;1");
  const u32 one_lsn = DG::GetLE32(&m_iso[one + 2]);
  std::vector<DG::Bytes> records = {
      DG::MakeIsoRecord(";ONE.BIN", one_lsn, 1, 0),
      // Its name length claims more than the record holds.
      DG::MakeIsoRecord("SHORT.BIN;1", one_lsn, 1, 0, -1, 200),
      DG::MakeIsoRecord("AFTER.BIN;1", one_lsn, 1, 0),
  };
  const size_t first = DG::AppendIsoRecords(m_iso, root, records);
  // Nameless fillers up to offset 2000, then a record whose name would run past the sector's end.
  size_t offset = first;
  for (const DG::Bytes& r : records)
    offset += r.size();
  std::vector<DG::Bytes> tail;
  ASSERT_GE(2000 - offset, 34u);
  for (size_t remaining = 2000 - offset; remaining > 0;)
  {
    const size_t length = (remaining > 234) ? 200 : remaining;
    tail.push_back(DG::MakeIsoRecord("", one_lsn, 1, 0, static_cast<int>(length)));
    tail.back().resize(length);
    remaining -= length;
  }
  tail.push_back(DG::MakeIsoRecord("PASTEND.BIN", one_lsn, 1, 0, 80, 40));
  DG::AppendIsoRecords(m_iso, root, tail);

  IsoReader& reader = OpenReader();
  const std::vector<std::string> names = Names("");
  EXPECT_EQ(names, (std::vector<std::string>{"AFTER.BIN", "B2049.BIN", "DIR", "ONE.BIN", "SYSTEM.CNF", "TWO.BIN"}));
  std::vector<u8> data;
  ASSERT_TRUE(reader.ReadFile("AFTER.BIN", &data, nullptr));
  EXPECT_EQ(data, DG::Pattern(1, 1));
  EXPECT_EQ(ErrorOf("SHORT.BIN"), "Path component 'SHORT.BIN' not found");
  EXPECT_EQ(ErrorOf("PASTEND.BIN"), "Path component 'PASTEND.BIN' not found");
}

TEST_F(IsoReaderTest, RecordsClaimingFourGigabytesFailCleanly)
{
  const u32 root = DG::IsoRootDirectoryLSN(m_iso);
  DG::PutLE32(&m_iso[DG::FindIsoRecord(m_iso, root, "SYSTEM.CNF;1") + 10], 0xFFFFFFFFu);
  DG::PutLE32(&m_iso[DG::FindIsoRecord(m_iso, root, "DIR") + 10], 0xFFFFFFFFu);
  IsoReader& reader = OpenReader();

  Error error;
  std::vector<u8> data;
  EXPECT_FALSE(reader.ReadFile("SYSTEM.CNF", &data, &error));
  EXPECT_TRUE(error.GetDescription().starts_with("File of 4294967295 bytes at LSN #")) << error.GetDescription();
  EXPECT_LT(data.capacity(), 1u << 20);

  // The huge directory is walked until its sectors run out of the disc.
  EXPECT_TRUE(reader.FileExists("DIR/NAME.TXT", nullptr));
  EXPECT_FALSE(reader.FileExists("DIR/NOPE", &error));
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to seek to LSN #")) << error.GetDescription();
}

} // namespace
