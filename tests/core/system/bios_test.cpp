/*
 * Checks how BIOS images are found, identified, chosen, cached and patched, and how PS-EXE headers
 * are read. Generated images stand in for real ones: a test writes them to a temporary BIOS
 * folder, registers their digests as known images where it needs to, and then searches the folder.
 * The fixture redirects the global BIOS and cache folders and clears the digest cache around each
 * test, since both are shared by the whole program. The cache tests rely on keeping or changing a
 * file's modification time to tell a cached digest from a fresh one. The patch and header tests
 * need no folders and work on data in memory.
 */
#include "core/system/bios.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/md5_digest.h"
#include "common/memory_settings_interface.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "programs/test_programs.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<u8>;

// Deterministic contents that differ per seed, so that every image has its own digest.
Bytes MakeImage(size_t size, u32 seed)
{
  // The size is free, so the same generator also makes files that are too short or too long to be
  // a BIOS.
  Bytes data(size);
  // The multiplication spreads neighbouring seeds far apart and wraps in 32 bits, which is well
  // defined for an unsigned type.
  u32 x = seed * 2654435761u + 1;
  for (u8& b : data)
  {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    b = static_cast<u8>(x >> 24);
  }
  return data;
}

void WriteFile(const std::string& path, const Bytes& data)
{
  // Binary mode keeps line-end bytes as they are, and truncation lets a shorter image replace a
  // longer one under the same name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string ReadText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file's contents while keeping its size and modification time, so only a cache can tell the old digest.
void ReplaceKeepingTime(const std::string& path, const Bytes& data)
{
  // The time is read before writing, since the write itself sets a new one. The size stays the
  // same only because callers pass an image as long as the old one.
  const auto time = std::filesystem::last_write_time(path);
  WriteFile(path, data);
  std::filesystem::last_write_time(path, time);
}

// The order in which a folder search sees the files.
std::vector<std::string> ListingOrder(const std::string& dir)
{
  // The names are not sorted: they come in whatever order the file system gives. Tests where the
  // later file wins take the last name from here instead of assuming one.
  FileSystem::FindResultsArray results;
  FileSystem::FindFiles(dir.c_str(), "*",
                        FILESYSTEM_FIND_RELATIVE_PATHS | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_FILES,
                        &results);
  std::vector<std::string> names;
  for (const FILESYSTEM_FIND_DATA& fd : results)
    names.push_back(fd.FileName);
  return names;
}

// Keeps the program's own folders and digests out of the tests and gives helpers to add images,
// make them known and search for them.
class BIOSTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The old folders are saved before they are replaced, so that TearDown can put them back.
    m_saved_bios = EmuFolders::Bios;
    m_saved_cache = EmuFolders::Cache;
    std::filesystem::create_directory(m_tmp.Join("bios"));
    std::filesystem::create_directory(m_tmp.Join("cache"));
    EmuFolders::Bios = m_tmp.Join("bios");
    EmuFolders::Cache = m_tmp.Join("cache");
    // Digests still in memory from an earlier test could otherwise answer for files of this one.
    BIOS::Internal::ResetHashCache();
  }

  void TearDown() override
  {
    // The known images and the digest cache outlive the fixture, so both are cleared here for the
    // tests that follow.
    BIOS::Internal::SetAdditionalKnownImages({});
    BIOS::Internal::ResetHashCache();
    EmuFolders::Bios = m_saved_bios;
    EmuFolders::Cache = m_saved_cache;
  }

  std::string BiosPath(const char* name) const { return EmuFolders::Bios + "/" + name; }

  // Writes an image into the BIOS folder and returns its contents.
  Bytes AddImage(const char* name, u32 seed, size_t size = BIOS::BIOS_SIZE)
  {
    // Returns the contents so that a test can compute the expected digest without reading the file
    // back.
    Bytes data = MakeImage(size, seed);
    WriteFile(BiosPath(name), data);
    return data;
  }

  // Makes the digest of an image known with the given region and priority.
  void MakeKnown(const Bytes& data, ConsoleRegion region, u8 priority, const char* description)
  {
    // Images made known earlier stay known, because the whole list is handed over again each time.
    // A lower priority number is preferred when several images fit.
    m_known.push_back(BIOS::ImageInfo{description, region, MD5Digest::HashData(data),
                                      BIOS::ImageInfo::FastBootPatch::Type1, priority});
    BIOS::Internal::SetAdditionalKnownImages(m_known);
  }

  // Goes straight to the folder search, so configured paths in the settings play no part.
  std::optional<BIOS::LoadedImage> Search(ConsoleRegion region, Error* error = nullptr)
  {
    return BIOS::FindBIOSImageInDirectory(region, EmuFolders::Bios.c_str(), error);
  }

  // An empty text means either no image or an image without a record. Tests that need to tell
  // these apart check has_value first.
  static const char* Description(const std::optional<BIOS::LoadedImage>& image)
  {
    return (image.has_value() && image->info) ? image->info->description : "";
  }

  TempDir m_tmp;
  // Everything registered so far in this test. A test that starts over with new images has to
  // clear it first.
  std::vector<BIOS::ImageInfo> m_known;

private:
  std::string m_saved_bios;
  std::string m_saved_cache;
};

TEST_F(BIOSTest, AcceptedSizesLoadAndDigestTheWholeFile)
{
  // Each size writes under the same name but with its own seed, so a digest from the previous
  // round can't match.
  for (const size_t size : {size_t{BIOS::BIOS_SIZE}, size_t{BIOS::BIOS_SIZE_PS3}, size_t{BIOS::BIOS_SIZE_PS2}})
  {
    SCOPED_TRACE(size);
    const Bytes data = AddImage("image.bin", static_cast<u32>(size));
    Error error;
    const std::optional<BIOS::LoadedImage> image = BIOS::LoadImageFromFile(BiosPath("image.bin").c_str(), &error);
    ASSERT_TRUE(image.has_value()) << error.GetDescription();
    // The digest covers the whole file, while the loaded data below is just its first 524288
    // bytes. Hashing after the cut would give a different digest for the two larger sizes.
    EXPECT_EQ(image->hash, MD5Digest::HashData(data));
    ASSERT_EQ(image->data.size(), BIOS::BIOS_SIZE);
    // The comparison runs over the loaded data, so the longer original is compared only at its
    // start.
    EXPECT_TRUE(std::equal(image->data.begin(), image->data.end(), data.begin()));
    // An accepted size is enough to load an image. Without a known digest it just has no record.
    EXPECT_EQ(image->info, nullptr);
  }
}

TEST_F(BIOSTest, LoadFailuresGiveTheirMessages)
{
  // One file is far too small and the other is a single byte too long, so the size must match
  // exactly and not merely reach a minimum.
  AddImage("short.bin", 1, 1000);
  AddImage("long.bin", 2, BIOS::BIOS_SIZE + 1);

  Error error;
  EXPECT_FALSE(BIOS::LoadImageFromFile(BiosPath("short.bin").c_str(), &error).has_value());
  EXPECT_EQ(error.GetDescription(),
            "BIOS image 'short.bin' size mismatch, expecting either 524288 or 4194304 bytes but got 1000 bytes");

  EXPECT_FALSE(BIOS::LoadImageFromFile(BiosPath("long.bin").c_str(), &error).has_value());
  EXPECT_EQ(error.GetDescription(),
            "BIOS image 'long.bin' size mismatch, expecting either 524288 or 4194304 bytes but got 524289 bytes");

  EXPECT_FALSE(BIOS::LoadImageFromFile(BiosPath("missing.bin").c_str(), &error).has_value());
  // The start of the message is fixed and its end comes from the system, so the two parts are
  // checked separately.
  EXPECT_THAT(error.GetDescription(), ::testing::StartsWith("Failed to open BIOS 'missing.bin': "));
  EXPECT_THAT(error.GetDescription(), ::testing::HasSubstr("No such file or directory"));
}

TEST_F(BIOSTest, OpenBIOSSignatureGivesTheOpenBIOSRecordFromTheCacheToo)
{
  Bytes data = MakeImage(BIOS::BIOS_SIZE, 3);
  // The signature is the 8 characters at byte 120, without a terminating zero.
  std::memcpy(data.data() + 120, "OpenBIOS", 8);
  WriteFile(BiosPath("openbios.bin"), data);

  const std::optional<BIOS::LoadedImage> image = BIOS::LoadImageFromFile(BiosPath("openbios.bin").c_str(), nullptr);
  ASSERT_TRUE(image.has_value());
  // The rest of the image is generated, so its digest is in no table. The record can come from the
  // signature alone.
  ASSERT_NE(image->info, nullptr);
  EXPECT_STREQ(image->info->description, "OpenBIOS");
  EXPECT_EQ(image->info->region, ConsoleRegion::Auto);
  EXPECT_EQ(image->info->fastboot_patch, BIOS::ImageInfo::FastBootPatch::None);
  // A high number ranks behind images with a lower one, so this record gives way to any fitting
  // known image with a priority below 200.
  EXPECT_EQ(image->info->priority, 200);

  // Identified once, then from the in-memory cache and from the cache file, with the signature gone from the file.
  ASSERT_EQ(BIOS::FindBIOSImagesInDirectory(EmuFolders::Bios.c_str()).size(), 1u);
  // Reading the new contents would find no signature and give no record. Size and time are
  // unchanged, so the cached answer must still be used.
  ReplaceKeepingTime(BiosPath("openbios.bin"), MakeImage(BIOS::BIOS_SIZE, 4));
  for (const bool from_file : {false, true})
  {
    SCOPED_TRACE(from_file);
    // The first round is answered from memory. Clearing the memory before the second leaves the
    // cache file as the only source of the OpenBIOS record, so the rounds must run in this order.
    if (from_file)
      BIOS::Internal::ResetHashCache();
    const auto images = BIOS::FindBIOSImagesInDirectory(EmuFolders::Bios.c_str());
    ASSERT_EQ(images.size(), 1u);
    ASSERT_NE(images[0].second, nullptr);
    EXPECT_STREQ(images[0].second->description, "OpenBIOS");
  }
}

// The project's boot ROM is a known image of every region, so the run scripts log no unknown-BIOS or region
// warnings. When the boot ROM changes, its entry in the table takes the new hash printed here.
TEST_F(BIOSTest, TheProjectsBootROMIsKnown)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const std::vector<u8> rom = TestPrograms::Read("bootrom", ".rom");
  ASSERT_FALSE(rom.empty());
  WriteFile(BiosPath("bios.bin"), rom);

  // Recording starts before the lookup, so that warnings logged during the search are caught as
  // well.
  ScopedLogRecorder log;
  const std::optional<BIOS::LoadedImage> image = BIOS::GetBIOSImage(ConsoleRegion::NTSC_J, nullptr);
  ASSERT_TRUE(image.has_value());
  EXPECT_STREQ(Description(image), "Quellbrook boot ROM")
      << "the boot ROM's hash is now " << BIOS::ImageInfo::GetHashString(image->hash).view();
  if (image->info)
  {
    EXPECT_EQ(image->info->region, ConsoleRegion::Auto);
  }
  // Higher levels are less severe, so everything recorded must lie beyond a warning.
  for (const ScopedLogRecorder::Message& message : log.GetMessages())
    EXPECT_GT(message.level, LOGLEVEL_WARNING) << message.text;

  // A console BIOS beside it is taken first.
  const Bytes console = AddImage("scph.bin", 30);
  // Both images fit the requested region, so the priority decides, and 10 must rank before the
  // boot ROM's own number.
  MakeKnown(console, ConsoleRegion::NTSC_J, 10, "Console");
  EXPECT_STREQ(Description(Search(ConsoleRegion::NTSC_J)), "Console");
}

TEST_F(BIOSTest, KnownImageBeatsUnknownOnesWhateverTheOrder)
{
  // The known image has unknown ones around it by name, and one of those has another accepted
  // size. The expected result therefore holds for any listing order.
  AddImage("a.bin", 10);
  const Bytes known = AddImage("b.bin", 11);
  AddImage("c.bin", 12);
  AddImage("d.bin", 13, BIOS::BIOS_SIZE_PS3);
  MakeKnown(known, ConsoleRegion::NTSC_U, 10, "Known");

  const std::optional<BIOS::LoadedImage> image = Search(ConsoleRegion::NTSC_U);
  ASSERT_TRUE(image.has_value());
  EXPECT_STREQ(Description(image), "Known");
  EXPECT_EQ(image->hash, MD5Digest::HashData(known));
}

TEST_F(BIOSTest, OnlyUnknownImagesGiveTheOneListedLast)
{
  // The contents are kept by name, because which file wins is known only after the folder has been
  // listed.
  std::map<std::string, Bytes> images;
  // The right side is evaluated before the new entry is added to the map, so the seeds are 20, 21
  // and 22 and the three images differ.
  for (const char* name : {"one.bin", "two.bin", "three.bin"})
    images[name] = AddImage(name, static_cast<u32>(images.size() + 20));

  ScopedLogRecorder log;
  const std::optional<BIOS::LoadedImage> image = Search(ConsoleRegion::PAL);
  ASSERT_TRUE(image.has_value());
  // Among unknown images a later one replaces an earlier one, so the expected file is the last in
  // listing order.
  const std::string last = ListingOrder(EmuFolders::Bios).back();
  EXPECT_EQ(image->hash, MD5Digest::HashData(images[last]));
  EXPECT_EQ(image->info, nullptr);
  // An image without a record is still used, but the log has to name it.
  EXPECT_TRUE(log.Contains("Using unknown BIOS '" + last + "'. This may crash."));
}

TEST_F(BIOSTest, RegionThenPriorityDecideAndTiesGoToTheLaterFile)
{
  // Region and priority under which one of the two images is made known.
  struct Row
  {
    ConsoleRegion region;
    u8 priority;
  };
  // A fitting region counts first, and only then the lower priority number. For an NTSC-U request,
  // an NTSC-U image with priority 50 beats a PAL image with priority 5. An Auto image fits any
  // request, and an Auto request accepts any image, so there the priority alone decides.
  static constexpr struct
  {
    const char* name;
    ConsoleRegion requested;
    Row first, second;
    int expected; // 0: the first image, 1: the second, 2: whichever is listed later
  } cases[] = {
      {"lower priority wins", ConsoleRegion::NTSC_U, {ConsoleRegion::NTSC_U, 5}, {ConsoleRegion::NTSC_U, 10}, 0},
      {"fitting region wins over priority",
       ConsoleRegion::NTSC_U,
       {ConsoleRegion::PAL, 5},
       {ConsoleRegion::NTSC_U, 50},
       1},
      {"Auto image fits", ConsoleRegion::PAL, {ConsoleRegion::NTSC_J, 1}, {ConsoleRegion::Auto, 100}, 1},
      {"Auto request takes any region", ConsoleRegion::Auto, {ConsoleRegion::NTSC_J, 20}, {ConsoleRegion::PAL, 10}, 1},
      {"equal priority", ConsoleRegion::NTSC_J, {ConsoleRegion::NTSC_J, 10}, {ConsoleRegion::NTSC_J, 10}, 2},
  };

  u32 seed = 100;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case writes new contents under the same names, size and (within a second) time: forget the
    // digests of the previous case so no cache can answer with them.
    std::filesystem::remove_all(EmuFolders::Bios);
    std::filesystem::create_directory(EmuFolders::Bios);
    // The cache file has to go as well as the memory cache, since a search after the reset below
    // would read it again.
    std::filesystem::remove_all(EmuFolders::Cache);
    std::filesystem::create_directory(EmuFolders::Cache);
    BIOS::Internal::ResetHashCache();
    // Drops the records of the previous case. The first MakeKnown below then replaces the
    // registered list with the new one.
    m_known.clear();
    const Bytes first = AddImage("first.bin", seed++);
    const Bytes second = AddImage("second.bin", seed++);
    MakeKnown(first, c.first.region, c.first.priority, "first.bin");
    MakeKnown(second, c.second.region, c.second.priority, "second.bin");

    const std::optional<BIOS::LoadedImage> image = Search(c.requested);
    // The descriptions equal the file names, so the name from the listing can be compared with the
    // description of the chosen image. That is needed for the tie, where the winner depends on the
    // file system.
    const std::string expected =
        (c.expected == 2) ? ListingOrder(EmuFolders::Bios).back() : (c.expected == 0 ? "first.bin" : "second.bin");
    EXPECT_EQ(Description(image), expected);
  }
}

TEST_F(BIOSTest, OtherRegionImageIsUsedWithTheRegionWarning)
{
  const Bytes data = AddImage("pal.bin", 30);
  MakeKnown(data, ConsoleRegion::PAL, 10, "PAL image");

  ScopedLogRecorder log;
  Error error;
  // A wrong region is no error: with nothing better in the folder the PAL image is returned, and
  // just the warning tells of the mismatch.
  const std::optional<BIOS::LoadedImage> image = BIOS::GetBIOSImage(ConsoleRegion::NTSC_U, &error);
  ASSERT_TRUE(image.has_value()) << error.GetDescription();
  EXPECT_STREQ(Description(image), "PAL image");
  EXPECT_TRUE(log.Contains("Searching for a NTSC-U BIOS in '" + EmuFolders::Bios + "'..."));
  EXPECT_TRUE(log.Contains("BIOS region PAL does not match requested region NTSC-U. This may cause issues."));
}

TEST_F(BIOSTest, ConfiguredPathIsLoadedWithoutASearch)
{
  MemorySettingsInterface base;
  Host::Internal::SetBaseSettingsLayer(&base);
  // Declared after base and so destroyed before it, which removes the layer while the settings
  // object still exists. It also runs when a failed ASSERT leaves the test early.
  const struct ClearLayer
  {
    ~ClearLayer() { Host::Internal::ClearBaseSettingsLayer(); }
  } clear_layer;
  // This image stays unknown while the PAL one has a record, so a search would choose the PAL
  // image. Getting this one back proves that the configured path was used.
  const Bytes ntsc_u = AddImage("mine.bin", 35);
  const Bytes pal = AddImage("pal.bin", 36);
  MakeKnown(pal, ConsoleRegion::PAL, 1, "PAL image");
  // The setting holds a bare file name, which is looked up in the BIOS folder.
  base.SetStringValue("BIOS", "PathNTSCU", "mine.bin");
  base.SetStringValue("BIOS", "PathNTSCJ", "missing.bin");

  ScopedLogRecorder log;
  Error error;
  // A request for Auto uses the NTSC-U path too, so both rounds must give the same digest.
  for (const ConsoleRegion region : {ConsoleRegion::NTSC_U, ConsoleRegion::Auto})
  {
    const std::optional<BIOS::LoadedImage> image = BIOS::GetBIOSImage(region, &error);
    ASSERT_TRUE(image.has_value()) << error.GetDescription();
    EXPECT_EQ(image->hash, MD5Digest::HashData(ntsc_u));
  }
  // No path is set for PAL, so this request falls back to the folder search.
  EXPECT_STREQ(Description(BIOS::GetBIOSImage(ConsoleRegion::PAL, &error)), "PAL image");

  // A configured file that is missing is an error of its own. The two usable images in the folder
  // are not tried instead.
  EXPECT_FALSE(BIOS::GetBIOSImage(ConsoleRegion::NTSC_J, &error).has_value());
  EXPECT_THAT(error.GetDescription(), ::testing::StartsWith("Failed to open BIOS 'missing.bin': "));
  // The configured image has no record and hence no region, which the warning shows as UNKNOWN.
  EXPECT_TRUE(log.Contains("BIOS region UNKNOWN does not match requested region NTSC-U. This may cause issues."));
}

TEST_F(BIOSTest, NoImageGivesTheNoBIOSText)
{
  // Neither file has an accepted size: one is 100 bytes long and the other is one byte short. Both
  // are skipped by size, whatever their names say.
  AddImage("notes.txt", 40, 100);
  AddImage("bad-size.bin", 41, BIOS::BIOS_SIZE - 1);

  ScopedLogRecorder log;
  Error error;
  EXPECT_FALSE(BIOS::GetBIOSImage(ConsoleRegion::NTSC_U, &error).has_value());
  // The text names the requested region and is compared in full, so any change to the wording has
  // to be made here as well.
  EXPECT_EQ(error.GetDescription(),
            "No BIOS image found for NTSC-U region.\n\n"
            "Quellbrook requires a PS1 or PS2 BIOS in order to run.\n\n"
            "For legal reasons, you *must* obtain a BIOS from an actual PS1 unit that you own (borrowing doesn't "
            "count).\n\n"
            "Once dumped, this BIOS image should be placed in the bios folder within the data directory (Tools Menu "
            "-> Open Data Directory).");
  EXPECT_TRUE(log.Contains("Skipping 'notes.txt': not a BIOS image"));
  EXPECT_TRUE(log.Contains("Skipping 'bad-size.bin': not a BIOS image"));
  // Skipped files don't count as images. The same question after a valid file is added must give
  // the other answer, so the result can't be remembered between calls.
  EXPECT_FALSE(BIOS::HasAnyBIOSImages());

  AddImage("any.bin", 42);
  EXPECT_TRUE(BIOS::HasAnyBIOSImages());
}

TEST_F(BIOSTest, CacheFileHoldsOneLinePerImage)
{
  const Bytes plain = AddImage("with blanks in name.bin", 50);
  Bytes openbios = MakeImage(BIOS::BIOS_SIZE, 51);
  // Gives the second image the signature, so that its cache line carries 1 where the plain image
  // has 0.
  std::memcpy(openbios.data() + 120, "OpenBIOS", 8);
  WriteFile(BiosPath("open.bin"), openbios);

  // The search writes the cache file that is read below.
  ASSERT_EQ(BIOS::FindBIOSImagesInDirectory(EmuFolders::Bios.c_str()).size(), 2u);

  // The lines contain the modification times, so the expected text has to be built from what the
  // file system reports.
  FILESYSTEM_STAT_DATA plain_sd, open_sd;
  ASSERT_TRUE(FileSystem::StatFile(BiosPath("with blanks in name.bin").c_str(), &plain_sd));
  ASSERT_TRUE(FileSystem::StatFile(BiosPath("open.bin").c_str(), &open_sd));
  const std::string text = ReadText(EmuFolders::Cache + "/bios.cache");
  // A line holds the digest, the size, the modification time, the OpenBIOS flag and the path. The
  // path comes last and may contain blanks, so it has to be read as the rest of the line.
  EXPECT_THAT(text, ::testing::HasSubstr(fmt::format("{} 524288 {} 0 {}\n",
                                                     BIOS::ImageInfo::GetHashString(MD5Digest::HashData(plain)),
                                                     plain_sd.ModificationTime, BiosPath("with blanks in name.bin"))));
  EXPECT_THAT(text, ::testing::HasSubstr(fmt::format("{} 524288 {} 1 {}\n",
                                                     BIOS::ImageInfo::GetHashString(MD5Digest::HashData(openbios)),
                                                     open_sd.ModificationTime, BiosPath("open.bin"))));
  // Two line ends for two images mean that there is no heading and no repeated entry.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(BIOSTest, CachedDigestIsUsedUntilTheModificationTimeChanges)
{
  const std::string path = BiosPath("image.bin");
  const Bytes first = AddImage("image.bin", 60);
  const Bytes second = MakeImage(BIOS::BIOS_SIZE, 61);
  // Points into the global folder string, which must not change while this test runs.
  const auto dir = EmuFolders::Bios.c_str();
  // Fills both the memory cache and the cache file with the digest of the first image.
  EXPECT_EQ(BIOS::FindBIOSFileWithHash(dir, MD5Digest::HashData(first)), "image.bin");

  // Same size and time: neither the map nor, after a restart, the cache file lets the file be read again.
  ReplaceKeepingTime(path, second);
  EXPECT_EQ(BIOS::FindBIOSFileWithHash(dir, MD5Digest::HashData(first)), "image.bin");
  // Stands for a restart of the program: memory is empty and only the cache file can still give
  // the old digest.
  BIOS::Internal::ResetHashCache();
  EXPECT_EQ(BIOS::FindBIOSFileWithHash(dir, MD5Digest::HashData(first)), "image.bin");

  // Ten seconds are far more than the resolution of a file time, so the change is sure to be
  // noticed.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
  // The old digest is gone and the new contents are found in its place, so the file was read
  // again.
  EXPECT_EQ(BIOS::FindBIOSFileWithHash(dir, MD5Digest::HashData(first)), "");
  EXPECT_EQ(BIOS::FindBIOSFileWithHash(dir, MD5Digest::HashData(second)), "image.bin");
  // The new digest stands at the start of the file, where a stale line kept in front of it would
  // fail the check.
  EXPECT_THAT(ReadText(EmuFolders::Cache + "/bios.cache"),
              ::testing::StartsWith(BIOS::ImageInfo::GetHashString(MD5Digest::HashData(second)).c_str()));
}

TEST_F(BIOSTest, MalformedCacheLinesAreSkipped)
{
  const std::string path = BiosPath("image name.bin");
  // The real contents have a digest that appears in no line, so finding it would mean that the
  // file had been read.
  const Bytes real = AddImage("image name.bin", 70);
  FILESYSTEM_STAT_DATA sd;
  ASSERT_TRUE(FileSystem::StatFile(path.c_str(), &sd));

  // The good line comes first: every bad line names the file too and would replace it if it were taken.
  const std::string cached = "00112233445566778899AABBCCDDEEFF";
  // After the good line come a digest that is too short, one with letters that are not hex, a size
  // that is no number, a time with a plus sign, a line without a path, an empty line and a single
  // word.
  const std::string lines[] = {
      fmt::format("{} 524288 {} 0 {}", cached, sd.ModificationTime, path),
      fmt::format("0011 524288 {} 0 {}", sd.ModificationTime, path),
      fmt::format("zz112233445566778899aabbccddeeff 524288 {} 0 {}", sd.ModificationTime, path),
      fmt::format("ffeeddccbbaa99887766554433221100 size {} 0 {}", sd.ModificationTime, path),
      fmt::format("ffeeddccbbaa99887766554433221100 524288 +{} 0 {}", sd.ModificationTime, path),
      fmt::format("ffeeddccbbaa99887766554433221100 524288 {} 0", sd.ModificationTime),
      "",
      "garbage",
  };
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  // The temporary stream is closed at the end of this statement, so the whole text is on disk
  // before the search reads it.
  std::ofstream(EmuFolders::Cache + "/bios.cache", std::ios::binary) << text;

  BIOS::ImageInfo::Hash hash;
  // Two hex digits make one byte: for i = 1 the characters at 2 and 3, "11", give 0x11.
  for (u32 i = 0; i < hash.size(); i++)
    hash[i] = static_cast<u8>(std::stoul(cached.substr(i * 2, 2), nullptr, 16));

  // The digest of the good line is still in force, so none of the bad lines replaced it.
  EXPECT_EQ(BIOS::FindBIOSFileWithHash(EmuFolders::Bios.c_str(), hash), "image name.bin");
  // The cached line fits the file's size and time, so the real contents are never hashed and their
  // digest is not found.
  EXPECT_EQ(BIOS::FindBIOSFileWithHash(EmuFolders::Bios.c_str(), MD5Digest::HashData(real)), "");
}

TEST_F(BIOSTest, HashStringIsLowerCaseHex)
{
  // The MD5 digest of empty input is a well-known value, so the expected text doesn't depend on
  // the code under test.
  EXPECT_STREQ(BIOS::ImageInfo::GetHashString(MD5Digest::HashData({})).c_str(), "d41d8cd98f00b204e9800998ecf8427e");
}

// The 20 bytes that both patch types are expected to write at their offset.
constexpr u8 SHELL_REPLACEMENT[] = {0x80, 0x1F, 0x01, 0x3C, 0x00, 0x03, 0x0A, 0x3C, 0x14, 0x18,
                                    0x2A, 0xAC, 0x08, 0x00, 0xE0, 0x03, 0x00, 0x00, 0x00, 0x00};

// True when the image equals the original except for the replacement at the offset.
bool IsPatchedAt(const Bytes& image, const Bytes& original, size_t offset)
{
  // The whole image is compared, so a stray write anywhere else fails as well as a missing patch.
  // The offset must leave room for the 20 bytes.
  Bytes expected = original;
  std::memcpy(expected.data() + offset, SHELL_REPLACEMENT, sizeof(SHELL_REPLACEMENT));
  return image == expected;
}

TEST(BIOSPatchTest, FastBootPatches)
{
  // A sequence that the Type 2 search must recognise. It is placed at a chosen offset in the last
  // part of the test.
  static constexpr u8 type2_pattern[] = {0xD8, 0xFF, 0xBD, 0x27, 0x1C, 0x00, 0xBF, 0xAF, 0x28, 0x00,
                                         0xA4, 0xAF, 0x12, 0x34, 0x06, 0x3C, 0x56, 0x78, 0xC6, 0x24,
                                         0xC0, 0xBF, 0x04, 0x3C, 0x9A, 0xBC, 0xDE, 0x0F};
  const Bytes original = MakeImage(BIOS::BIOS_SIZE, 80);

  ScopedLogRecorder log;
  Bytes image = original;
  // With no patch type the call reports false and leaves the image untouched, so the same copy can
  // be used for the next check.
  EXPECT_FALSE(BIOS::PatchBIOSFastBoot(image.data(), BIOS::BIOS_SIZE, BIOS::ImageInfo::FastBootPatch::None));
  EXPECT_EQ(image, original);

  EXPECT_TRUE(BIOS::PatchBIOSFastBoot(image.data(), BIOS::BIOS_SIZE, BIOS::ImageInfo::FastBootPatch::Type1));
  EXPECT_TRUE(IsPatchedAt(image, original, 0x18000));
  EXPECT_TRUE(log.Contains("Using Type 1 fast boot patch at offset 0x00018000."));

  // Starts again from the unpatched image, since the Type 1 bytes would otherwise still be there
  // and break the comparison.
  image = original;
  // The generated image doesn't contain the pattern, so the patch goes to the fallback offset. The
  // call still reports success, and only the log tells the difference.
  EXPECT_TRUE(BIOS::PatchBIOSFastBoot(image.data(), BIOS::BIOS_SIZE, BIOS::ImageInfo::FastBootPatch::Type2));
  EXPECT_TRUE(IsPatchedAt(image, original, 0x52AFC));
  EXPECT_TRUE(log.Contains("Failed to find Type 2 pattern in BIOS image. Using fallback offset of 0x00052AFC"));

  Bytes with_pattern = original;
  std::memcpy(with_pattern.data() + 0x31234, type2_pattern, sizeof(type2_pattern));
  image = with_pattern;
  EXPECT_TRUE(BIOS::PatchBIOSFastBoot(image.data(), BIOS::BIOS_SIZE, BIOS::ImageInfo::FastBootPatch::Type2));
  // The patch begins where the pattern begins and covers its first 20 bytes. The comparison uses
  // the image with the pattern, so the last 8 of its 28 bytes must remain.
  EXPECT_TRUE(IsPatchedAt(image, with_pattern, 0x31234));
}

BIOS::PSEXEHeader MakeHeader(const char* id, u32 text_size, const char* region)
{
  BIOS::PSEXEHeader header = {};
  // Copies as many bytes as the field holds, so the id passed in must be at least that long.
  std::memcpy(header.id, id, sizeof(header.id));
  header.file_size = text_size;
  // A text longer than the field is cut, and a shorter one is followed by the zeros set above.
  std::memcpy(header.region_text, region, std::min(std::strlen(region), sizeof(header.region_text)));
  return header;
}

TEST(PSExeTest, HeaderChecks)
{
  // The header takes 2048 bytes of the file. With 4096 bytes in the file, a text size of 2048 just
  // fits, while 4096 exceeds the 2048 left and gives a warning but stays valid. The id must match
  // exactly, including case, and a file of 7 bytes can't hold a header.
  static constexpr struct
  {
    const char* id;
    u32 text_size;
    size_t file_size;
    bool valid;
    bool warns;
  } cases[] = {
      {"PS-X EXE", 2048, 4096, true, false},  {"PS-X EXE", 0, 2048, true, false},
      {"PS-X EXE", 4096, 4096, true, true},   {"PS-X EXF", 2048, 4096, false, false},
      {"ps-x exe", 2048, 4096, false, false}, {"PS-X EXE", 0, 7, false, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.text_size << " " << c.file_size);
    // A new recorder for each case keeps a warning from an earlier row from counting for a later
    // one.
    ScopedLogRecorder log;
    EXPECT_EQ(BIOS::IsValidPSExeHeader(MakeHeader(c.id, c.text_size, ""), c.file_size), c.valid);
    // The subtraction is done with a signed type because the file can be smaller than the header:
    // 7 - 2048 is -2041 and would wrap to a huge number in size_t.
    EXPECT_EQ(log.Contains(fmt::format("Incorrect file size in PS-EXE header: {} bytes should not be greater than {} "
                                       "bytes",
                                       c.text_size, static_cast<s64>(c.file_size) - 2048)),
              c.warns);
  }
}

TEST(PSExeTest, RegionTexts)
{
  // The known texts are matched from the start, so extra text after them does no harm. A text that
  // stops before "area" is incomplete and gives Other, as an empty one does.
  static constexpr struct
  {
    const char* text;
    DiscRegion region;
  } cases[] = {
      {"Sony Computer Entertainment Inc. for North America area", DiscRegion::NTSC_U},
      {"Sony Computer Entertainment Inc. for Japan area", DiscRegion::NTSC_J},
      {"Sony Computer Entertainment Inc. for Europe area", DiscRegion::PAL},
      {"Sony Computer Entertainment Inc. for Europe area, with more text", DiscRegion::PAL},
      {"Sony Computer Entertainment Inc. for Europe", DiscRegion::Other},
      {"", DiscRegion::Other},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BIOS::GetPSExeDiscRegion(MakeHeader("PS-X EXE", 0, c.text)), c.region);
  }
}

} // namespace
