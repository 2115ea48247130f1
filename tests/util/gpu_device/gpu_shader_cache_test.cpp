/*
 * Exercises an on-disk shader cache made of an index file, holding a version and fixed-size
 * records, and a blob file of Zstandard frames. Most tests build the pair with MakeCache, then
 * inspect or damage the raw bytes and open them again through a new GPUShaderCache. Open comes
 * before Create even when no files exist, because Create takes no arguments and relies on the name
 * and version given to Open. A false result from Open is the cue to call Create; a true one does
 * not by itself mean that the cache is open.
 */
#include "util/gpu_device/gpu_shader_cache.h"

#include "common/file_system.h"
#include "common/md5_digest.h"

#include "util/gpu_device/gpu_device.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

constexpr u32 VERSION = 18;
// Record n starts at 4 + n * RECORD, after the version word. Byte offsets inside a record, as the
// tests read them: stage 0, language 1, zeros at 2 and 3, source length 4, source MD5 8, entry
// point MD5 24, blob offset 40, compressed size 44, uncompressed size 48.
constexpr u32 RECORD = GPUShaderCache::INDEX_RECORD_SIZE;

// A file that can't be read gives an empty vector, the same as a file without bytes.
std::vector<u8> ReadFile(const std::string& path)
{
  return FileSystem::ReadBinaryFile(path.c_str()).value_or(std::vector<u8>());
}

// A failed ASSERT returns from this helper alone, and the calling test carries on. The return type
// must stay void for ASSERT_TRUE to compile.
void WriteFile(const std::string& path, const std::vector<u8>& data)
{
  ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), data.data(), data.size()));
}

// Copies the bytes out because a cast pointer could break alignment and aliasing rules. There is
// no bounds check: offset + sizeof(T) must lie within data.
template<typename T>
T Read(const std::vector<u8>& data, size_t offset)
{
  T value;
  std::memcpy(&value, data.data() + offset, sizeof(value));
  return value;
}

template<typename T>
void Write(std::vector<u8>& data, size_t offset, T value)
{
  std::memcpy(data.data() + offset, &value, sizeof(value));
}

// Hashes the characters alone, with no terminator or length, to give a digest worked out apart
// from the cache.
std::array<u8, 16> MD5(std::string_view text)
{
  MD5Digest digest;
  digest.Update(text.data(), static_cast<u32>(text.size()));
  std::array<u8, 16> out;
  digest.Final(out);
  return out;
}

// The path helpers are public because the damage functions reach them through a ShaderCacheTest
// reference; the class that TEST_F derives could not use protected members that way.
class ShaderCacheTest : public ::testing::Test
{
public:
  std::string Base() const { return m_dir.Join("vulkan_shaders"); }
  std::string Index() const { return Base() + ".idx"; }
  std::string Blob() const { return Base() + ".bin"; }

  // A fresh cache holding the given shaders, closed again.
  void MakeCache(const std::vector<std::pair<std::string, std::string>>& sources_and_binaries)
  {
    // Clears what an earlier call left in the same directory, since the damage test calls this
    // once per case and the Open below must fail.
    FileSystem::DeleteFile(Index().c_str());
    FileSystem::DeleteFile(Blob().c_str());
    GPUShaderCache cache;
    ASSERT_FALSE(cache.Open(Base(), VERSION)); // nothing there yet
    ASSERT_TRUE(cache.Create());
    for (const auto& [source, binary] : sources_and_binaries)
    {
      // Has to match what Key() builds with its default entry point, or the tests would miss the
      // shaders stored here.
      const auto key = GPUShaderCache::GetCacheKey(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, source, "main");
      ASSERT_TRUE(cache.Insert(key, binary.data(), static_cast<u32>(binary.size())));
    }
  }

  static GPUShaderCache::CacheIndexKey Key(std::string_view source, std::string_view entry = "main")
  {
    return GPUShaderCache::GetCacheKey(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, source, entry);
  }

  // Turns a miss into text so that hits and misses can be compared in one line. The size is passed
  // along because the binary has no terminator.
  static std::string Lookup(GPUShaderCache& cache, std::string_view source)
  {
    DynamicHeapArray<u8> binary;
    if (!cache.Lookup(Key(source), &binary))
      return "<miss>";
    return std::string(reinterpret_cast<const char*>(binary.data()), binary.size());
  }

  TempDir m_dir;
};

TEST_F(ShaderCacheTest, FilesHoldAVersionRecordsAndZstdFrames)
{
  // 300 equal bytes shrink to a much smaller frame, while the 13 mixed ones come out longer than
  // they went in, so swapping the compressed and original sizes would show.
  const std::string binary_a(300, 'a');
  const std::string binary_b = "second binary";
  MakeCache({{"source a", binary_a}, {"source b!", binary_b}});

  const std::vector<u8> index = ReadFile(Index());
  const std::vector<u8> blob = ReadFile(Blob());
  // Stops the test here if the size is off, because the raw reads below index straight into the
  // buffer.
  ASSERT_EQ(index.size(), 4u + 2 * RECORD);
  EXPECT_EQ(Read<u32>(index, 0), VERSION);

  // Sum of the frame sizes so far: frames must lie back to back from 0, and the final sum must
  // equal the blob's size.
  u32 expected_offset = 0;
  const std::pair<std::string, std::string> entries[] = {{"source a", binary_a}, {"source b!", binary_b}};
  for (u32 i = 0; i < 2; i++)
  {
    SCOPED_TRACE(i);
    const size_t r = 4 + i * RECORD;
    EXPECT_EQ(index[r + 0], static_cast<u8>(GPUShaderStage::Fragment));
    EXPECT_EQ(index[r + 1], static_cast<u8>(GPUShaderLanguage::GLSLVK));
    EXPECT_EQ(index[r + 2], 0u);
    EXPECT_EQ(index[r + 3], 0u);
    EXPECT_EQ(Read<u32>(index, r + 4), entries[i].first.size());
    EXPECT_EQ(std::memcmp(&index[r + 8], MD5(entries[i].first).data(), 16), 0);
    EXPECT_EQ(std::memcmp(&index[r + 24], MD5("main").data(), 16), 0);
    const u32 offset = Read<u32>(index, r + 40);
    const u32 compressed = Read<u32>(index, r + 44);
    EXPECT_EQ(offset, expected_offset);
    EXPECT_EQ(Read<u32>(index, r + 48), entries[i].second.size());

    std::string decompressed(entries[i].second.size(), '\0');
    // On failure ZSTD_decompress returns an error code, a huge size_t, so this one comparison
    // covers errors as well as a wrong length.
    EXPECT_EQ(ZSTD_decompress(decompressed.data(), decompressed.size(), blob.data() + offset, compressed),
              entries[i].second.size());
    EXPECT_EQ(decompressed, entries[i].second);
    expected_offset += compressed;
  }
  EXPECT_EQ(blob.size(), expected_offset);

  GPUShaderCache cache;
  ASSERT_TRUE(cache.Open(Base(), VERSION));
  EXPECT_TRUE(cache.IsOpen());
  EXPECT_EQ(Lookup(cache, "source a"), binary_a);
  EXPECT_EQ(Lookup(cache, "source b!"), binary_b);
  EXPECT_EQ(Lookup(cache, "source c"), "<miss>");
}

TEST_F(ShaderCacheTest, AnEmptyIndexOpensWithNoEntries)
{
  MakeCache({});
  GPUShaderCache cache;
  ASSERT_TRUE(cache.Open(Base(), VERSION));
  EXPECT_EQ(Lookup(cache, "anything"), "<miss>");
}

TEST_F(ShaderCacheTest, AnEmptyNameOpensWithoutFiles)
{
  GPUShaderCache cache;
  // Open's result and IsOpen are separate answers: here the first is true and the second false,
  // and the version is kept all the same.
  EXPECT_TRUE(cache.Open("", VERSION));
  EXPECT_FALSE(cache.IsOpen());
  EXPECT_EQ(cache.GetVersion(), VERSION);
}

TEST_F(ShaderCacheTest, EntryPointsAreKeysToo)
{
  // The unequal pairs differ in one part alone, first the entry point and then the stage, so a key
  // that left either out would compare equal.
  EXPECT_NE(Key("same source", "main"), Key("same source", "main2"));
  EXPECT_EQ(Key("same source", "main"), Key("same source", "main"));
  EXPECT_NE(Key("same source"),
            GPUShaderCache::GetCacheKey(GPUShaderStage::Vertex, GPUShaderLanguage::GLSLVK, "same source", "main"));
}

TEST_F(ShaderCacheTest, AnIndexCutMidRecordKeepsItsWholeRecordsAndAppendsOnTheGrid)
{
  MakeCache({{"one", "binary one"}, {"two", "binary two"}});
  std::vector<u8> index = ReadFile(Index());
  // The 20 bytes left end 12 bytes into the source digest, so the tail has no blob offset or sizes
  // to use.
  index.resize(4 + RECORD + 20); // the second record cut short
  WriteFile(Index(), index);

  {
    GPUShaderCache cache;
    ASSERT_TRUE(cache.Open(Base(), VERSION));
    EXPECT_EQ(Lookup(cache, "one"), "binary one");
    EXPECT_EQ(Lookup(cache, "two"), "<miss>");
    const std::string three = "binary three";
    // Must be written at 4 + RECORD, not at the end of the file 20 bytes later, or the next Open
    // would read this record shifted by 20. Leaving the scope closes the cache before the file is
    // read back.
    ASSERT_TRUE(cache.Insert(Key("three"), three.data(), static_cast<u32>(three.size())));
  }

  index = ReadFile(Index());
  ASSERT_EQ(index.size(), 4u + 2 * RECORD);        // the new record took the cut one's place
  EXPECT_EQ(Read<u32>(index, 4 + RECORD + 4), 5u); // "three"

  GPUShaderCache cache;
  ASSERT_TRUE(cache.Open(Base(), VERSION));
  EXPECT_EQ(Lookup(cache, "one"), "binary one");
  EXPECT_EQ(Lookup(cache, "three"), "binary three");
}

TEST_F(ShaderCacheTest, DamagedOrForeignFilesFailToOpenAndAreReplaced)
{
  struct Case
  {
    const char* what;
    // Runs after MakeCache has rebuilt the files, so damage from one case can't reach the next.
    std::function<void(ShaderCacheTest&)> damage;
    // The placeholder takes the index path, even in the case where the blob is what is missing.
    const char* message;
  };
  const Case cases[] = {
      {"a record past the blob's end",
       [](ShaderCacheTest& t)
       {
         std::vector<u8> index = ReadFile(t.Index());
         // Blob offset of the first record: 4 bytes of version plus 40.
         Write<u32>(index, 4 + 40, 1000000);
         WriteFile(t.Index(), index);
       },
       "Failed to read entry from '{}', corrupt file?"},
      {"a record claiming more than 64 MiB",
       [](ShaderCacheTest& t)
       {
         std::vector<u8> index = ReadFile(t.Index());
         // One above the limit is the smallest size to refuse. Offset and compressed size stay
         // valid, so the uncompressed size alone must cause the failure.
         Write<u32>(index, 4 + 48, GPUShaderCache::MAX_SHADER_SIZE + 1);
         WriteFile(t.Index(), index);
       },
       "Failed to read entry from '{}', corrupt file?"},
      {"version 17",
       [](ShaderCacheTest& t)
       {
         std::vector<u8> index = ReadFile(t.Index());
         Write<u32>(index, 0, 17);
         WriteFile(t.Index(), index);
       },
       "Bad file/data version in '{}'"},
      // Opening for appending makes an empty blob, which the record then points past.
      {"a missing blob file", [](ShaderCacheTest& t) { ASSERT_TRUE(FileSystem::DeleteFile(t.Blob().c_str())); },
       "Failed to read entry from '{}', corrupt file?"},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    MakeCache({{"one", "binary one"}});
    c.damage(*this);

    ScopedLogRecorder log;
    GPUShaderCache cache;
    EXPECT_FALSE(cache.Open(Base(), VERSION));
    EXPECT_FALSE(cache.IsOpen());
    EXPECT_TRUE(log.Contains(fmt::format(fmt::runtime(c.message), Index()))) << c.message;

    // What the device does then: new files, the old entries gone.
    ASSERT_TRUE(cache.Create());
    EXPECT_TRUE(log.Contains(fmt::format("Removing existing index file '{}'", Index())));
    EXPECT_EQ(ReadFile(Index()).size(), 4u);
    EXPECT_EQ(ReadFile(Blob()).size(), 0u);
    // Closed first, so that the second object reads what is on disk and the files are not held
    // twice.
    cache.Close();
    GPUShaderCache reopened;
    ASSERT_TRUE(reopened.Open(Base(), VERSION));
    EXPECT_EQ(Lookup(reopened, "one"), "<miss>");
  }
}

TEST_F(ShaderCacheTest, AnUnreadableIndexRunsWithoutACache)
{
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads every file";

  MakeCache({{"one", "binary one"}});
  std::filesystem::permissions(Index(), std::filesystem::perms::none);

  ScopedLogRecorder log;
  GPUShaderCache cache;
  // True keeps the caller from calling Create, which would remove an index that may belong to
  // another running instance, as the log line suggests.
  EXPECT_TRUE(cache.Open(Base(), VERSION));
  EXPECT_FALSE(cache.IsOpen());
  EXPECT_TRUE(log.Contains("Failed to open shader cache index with EACCES, are you running two instances?"));
}

TEST_F(ShaderCacheTest, ClearStartsNewFilesAtOffsetZero)
{
  MakeCache({{"one", "binary one"}, {"two", "binary two"}});

  GPUShaderCache cache;
  ASSERT_TRUE(cache.Open(Base(), VERSION));
  ScopedLogRecorder log;
  cache.Clear();
  EXPECT_TRUE(log.Contains(fmt::format("Clearing shader cache at {}.", Base())));
  EXPECT_TRUE(cache.IsOpen());
  EXPECT_EQ(Lookup(cache, "two"), "<miss>");

  const std::string again = "binary two again";
  ASSERT_TRUE(cache.Insert(Key("two"), again.data(), static_cast<u32>(again.size())));
  EXPECT_EQ(Lookup(cache, "two"), again);
  const std::vector<u8> index = ReadFile(Index());
  ASSERT_EQ(index.size(), 4u + RECORD);
  // The blob held two frames before Clear, so appending to the old file would have given a
  // non-zero offset.
  EXPECT_EQ(Read<u32>(index, 4 + 40), 0u);
}

TEST_F(ShaderCacheTest, ClosedCachesNeitherLookUpNorClear)
{
  MakeCache({{"one", "binary one"}});
  GPUShaderCache cache;
  ASSERT_TRUE(cache.Open(Base(), VERSION));
  // Close leaves the files on disk, so the refusals below come from the closed state and not from
  // a missing cache.
  cache.Close();
  EXPECT_FALSE(cache.IsOpen());
  cache.Clear(); // nothing: no files are made while closed
  EXPECT_FALSE(cache.IsOpen());
  EXPECT_FALSE(cache.Insert(Key("two"), "x", 1));
}

} // namespace
