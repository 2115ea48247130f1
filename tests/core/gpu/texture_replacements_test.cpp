// Replacement images for VRAM uploads and the dumps of uploads, in a temporary folder.
#include "core/gpu/texture_replacements.h"

#include "common/file_system.h"
#include "common/path.h"
#include "common/timer.h"

#include "util/image.h"

#include "core/gpu/gpu.h"
#include "core/seams/hotkey_seams.h"
#include "core/seams/state_seams.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"

#include "fmt/format.h"
#include "support/gpu_fixture.h"
#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

// The file title of an upload, as the test computes it: high half first.
std::string HashName(const std::vector<u16>& pixels, bool upper = true)
{
  // The hash covers the raw bytes of the pixels. Each half is padded to 16 digits, so a title
  // always has 11 + 32 = 43 characters, which the malformed names in the index test rely on.
  const XXH128_hash_t h = XXH3_128bits(pixels.data(), pixels.size() * sizeof(u16));
  return upper ? fmt::format("vram-write-{:016X}{:016X}", h.high64, h.low64)
               : fmt::format("vram-write-{:016x}{:016x}", h.high64, h.low64);
}

std::vector<u16> Upload(u32 count, u16 seed)
{
  // The first pixel is seed * 31, so the different small seeds used here give different contents
  // and hashes. Seed 1 starts 31, 38, 45.
  std::vector<u16> pixels(count);
  for (u32 i = 0; i < count; i++)
    pixels[i] = static_cast<u16>(seed * 31u + i * 7u);
  return pixels;
}

// Points the texture and dump folders into a temporary directory and restores the globals
// afterwards. TextureReplacements keeps static state, so both SetUp and TearDown shut it down;
// otherwise the index or game id of one test would reach the next.
class TextureReplacementsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_settings = g_settings;
    m_saved_textures = EmuFolders::Textures;
    m_saved_dumps = EmuFolders::Dumps;
    EmuFolders::Textures = Path::Combine(m_dir.path(), "textures");
    EmuFolders::Dumps = Path::Combine(m_dir.path(), "dump");
    g_settings.texture_replacements_enable_vram_write_replacements = true;
    g_settings.texture_replacements_preload_textures = false;
    g_settings.texture_replacements_dump_vram_write_force_alpha_channel = true;
    TextureReplacements::Shutdown();
  }

  void TearDown() override
  {
    HotkeySeams::now.reset();
    HotkeySeams::now_step = 0;
    // Shut down while the temporary folders are still set, so nothing indexed from them outlives
    // the test.
    TextureReplacements::Shutdown();
    EmuFolders::Textures = m_saved_textures;
    EmuFolders::Dumps = m_saved_dumps;
    g_settings = m_saved_settings;
  }

  // Creates the game's folder on the way, with parents, so a test can save into the result at
  // once. An optional subfolder is created below it.
  std::string GameFolder(const char* sub = nullptr) const
  {
    std::string folder = Path::Combine(EmuFolders::Textures, "SLUS-00001");
    if (sub)
      folder = Path::Combine(folder, sub);
    FileSystem::EnsureDirectoryExists(folder.c_str(), true);
    return folder;
  }

  // A w x h image of one colour saved under the name.
  static std::string SaveImage(const std::string& folder, const std::string& name, u32 w, u32 h, u32 rgba)
  {
    const std::string path = Path::Combine(folder, name);
    RGBA8Image image(w, h, std::vector<u32>(w * h, rgba));
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns the path.
    EXPECT_TRUE(image.SaveToFile(path.c_str(), 85)) << path;
    return path;
  }

  static void WriteText(const std::string& path, const char* text)
  {
    EXPECT_TRUE(FileSystem::WriteStringToFile(path.c_str(), text));
  }

  // A member rather than a local of SetUp, so the directory lasts until the fixture is destroyed,
  // after TearDown has run.
  TempDir m_dir;

private:
  Settings m_saved_settings;
  std::string m_saved_textures;
  std::string m_saved_dumps;
};

TEST_F(TextureReplacementsTest, IndexTakesOnlyWellFormedNames)
{
  const std::string folder = GameFolder();
  const std::vector<u16> a = Upload(16, 1), b = Upload(16, 2), c = Upload(16, 3), d = Upload(16, 4);
  // Mixed-case digits and an upper-case extension are fine.
  const std::string title_a = HashName(a).substr(0, 27) + HashName(a, false).substr(27);
  // The cut at 27, the 11 characters of the prefix and 16 digits, makes the high half upper case
  // and the low half lower case.
  SaveImage(folder, title_a + ".JPG", 4, 4, 0xFF0000FFu);
  // ".jpeg", a title one short or one long, and a non-hex digit are not replacements.
  SaveImage(folder, HashName(b) + ".jpeg", 4, 4, 0xFF0000FFu);
  // 42 characters are one too few and the next name has one too many. Upload c stands behind all
  // three bad names, so a single lookup of it below covers them.
  SaveImage(folder, HashName(c).substr(0, 42) + ".png", 4, 4, 0xFF0000FFu);
  SaveImage(folder, HashName(c) + "0.png", 4, 4, 0xFF0000FFu);
  std::string bad_digit = HashName(c);
  // Position 20 lies among the digits, which fill positions 11 to 42.
  bad_digit[20] = 'G';
  SaveImage(folder, bad_digit + ".png", 4, 4, 0xFF0000FFu);
  // Subfolders are searched.
  SaveImage(GameFolder("sub/deeper"), HashName(d) + ".webp", 4, 4, 0xFF00FF00u);

  // The recorder has to exist before SetGameID, since the folder is searched and the count is
  // logged during that call.
  ScopedLogRecorder log;
  TextureReplacements::SetGameID("SLUS-00001");
  // The two are a and d; the four malformed names must not be counted.
  EXPECT_TRUE(log.Contains("Found 2 replacement VRAM writes for 'SLUS-00001'"));
  EXPECT_NE(TextureReplacements::GetVRAMReplacement(4, 4, a.data()), nullptr);
  EXPECT_EQ(TextureReplacements::GetVRAMReplacement(4, 4, b.data()), nullptr);
  EXPECT_EQ(TextureReplacements::GetVRAMReplacement(4, 4, c.data()), nullptr);
  const RGBA8Image* deep = TextureReplacements::GetVRAMReplacement(4, 4, d.data());
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->GetWidth(), 4u);
}

TEST_F(TextureReplacementsTest, DuplicateHashKeepsTheFirst)
{
  const std::string folder = GameFolder();
  const std::vector<u16> a = Upload(16, 5);
  // The two images differ in size, 2x2 and 8x8, so the width of the one returned tells which file
  // was kept.
  const std::string first = SaveImage(folder, HashName(a) + ".png", 2, 2, 0xFF0000FFu);
  const std::string second = SaveImage(GameFolder("z"), HashName(a) + ".webp", 8, 8, 0xFF00FF00u);

  ScopedLogRecorder log;
  TextureReplacements::SetGameID("SLUS-00001");
  // Which one is found first is the folder walk's order; the warning names the kept one first.
  const RGBA8Image* image = TextureReplacements::GetVRAMReplacement(4, 4, a.data());
  ASSERT_NE(image, nullptr);
  const bool kept_first = (image->GetWidth() == 2);
  EXPECT_TRUE(log.Contains(kept_first ? fmt::format("Duplicate VRAM write replacement: '{}' and '{}'", first, second)
                                      : fmt::format("Duplicate VRAM write replacement: '{}' and '{}'", second, first)));
  EXPECT_TRUE(log.Contains("Found 1 replacement VRAM writes for 'SLUS-00001'"));
}

TEST_F(TextureReplacementsTest, LookupDecodesOnceAndRetriesBrokenFiles)
{
  const std::string folder = GameFolder();
  const std::vector<u16> good = Upload(64, 6), broken = Upload(64, 7);
  SaveImage(folder, HashName(good) + ".png", 16, 16, 0xFF336699u);
  // The name is well formed, so the file is indexed, and the failure only comes when a lookup
  // tries to decode it.
  WriteText(Path::Combine(folder, HashName(broken) + ".png"), "not a picture");
  TextureReplacements::SetGameID("SLUS-00001");

  ScopedLogRecorder log;
  const RGBA8Image* image = TextureReplacements::GetVRAMReplacement(8, 8, good.data());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 16u);
  EXPECT_EQ(image->GetPixels()[0], 0xFF336699u);
  // The same pointer shows that the second lookup came from the cache instead of decoding another
  // copy.
  EXPECT_EQ(TextureReplacements::GetVRAMReplacement(8, 8, good.data()), image);
  // The same pixels as another size are another upload.
  EXPECT_EQ(TextureReplacements::GetVRAMReplacement(4, 8, good.data()), nullptr);
  // Asked twice on purpose: a failure is not remembered, so each lookup tries the file again and
  // logs again.
  EXPECT_EQ(TextureReplacements::GetVRAMReplacement(8, 8, broken.data()), nullptr);
  EXPECT_EQ(TextureReplacements::GetVRAMReplacement(8, 8, broken.data()), nullptr);

  // Messages are counted rather than merely searched for, because the difference between one load
  // and two is what is being tested.
  u32 loaded = 0, failed = 0;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    loaded += (msg.text == fmt::format("Loaded '{}.png': 16x16", HashName(good))) ? 1u : 0u;
    failed += (msg.text == fmt::format("Failed to load '{}.png'", HashName(broken))) ? 1u : 0u;
  }
  EXPECT_EQ(loaded, 1u);
  EXPECT_EQ(failed, 2u);
}

TEST_F(TextureReplacementsTest, DisablingAndReloadingEmptiesEverything)
{
  const std::vector<u16> a = Upload(16, 8);
  SaveImage(GameFolder(), HashName(a) + ".png", 4, 4, 0xFF0000FFu);
  TextureReplacements::SetGameID("SLUS-00001");
  // This lookup fills the cache, so the null result after disabling shows that a cached image is
  // no longer handed out either.
  ASSERT_NE(TextureReplacements::GetVRAMReplacement(4, 4, a.data()), nullptr);

  g_settings.texture_replacements_enable_vram_write_replacements = false;
  TextureReplacements::Reload();
  EXPECT_EQ(TextureReplacements::GetVRAMReplacement(4, 4, a.data()), nullptr);

  // Enabled again, the image is decoded anew: the cache was freed.
  g_settings.texture_replacements_enable_vram_write_replacements = true;
  ScopedLogRecorder log;
  // Preloading is off, so the \"Loaded\" line expected below can only come from the lookup that
  // follows.
  TextureReplacements::Reload();
  EXPECT_NE(TextureReplacements::GetVRAMReplacement(4, 4, a.data()), nullptr);
  EXPECT_TRUE(log.Contains(fmt::format("Loaded '{}.png': 4x4", HashName(a))));
}

TEST_F(TextureReplacementsTest, PreloadingDecodesAtReload)
{
  const std::vector<u16> a = Upload(16, 9);
  SaveImage(GameFolder(), HashName(a) + ".png", 4, 4, 0xFF0000FFu);
  // Has to be set before SetGameID, which is the call that does the decoding.
  g_settings.texture_replacements_preload_textures = true;
  ScopedLogRecorder log;
  TextureReplacements::SetGameID("SLUS-00001");
  EXPECT_TRUE(log.Contains(fmt::format("Loaded '{}.png': 4x4", HashName(a))));

  // A second recorder sees the lookup alone. Its silence means that the image was already decoded.
  ScopedLogRecorder lookup_log;
  EXPECT_NE(TextureReplacements::GetVRAMReplacement(4, 4, a.data()), nullptr);
  EXPECT_TRUE(lookup_log.GetMessages().empty());
}

// One clock speed and the progress values at which a loading screen is expected.
struct PreloadClockCase
{
  const char* name;
  double seconds_per_texture;
  // The screen appears when at least a second has passed, and the count starts again. At 0.3 s,
  // textures 0 to 3 are reached at 0.3, 0.6, 0.9 and 1.2, so it shows at 3 and four textures later
  // at 7. At 0.5 s exactly 1.0 is reached at 1, which already counts.
  std::vector<int> shown_at;
};

TEST_F(TextureReplacementsTest, PreloadingShowsTheLoadingScreenOnceASecondHasPassed)
{
  constexpr int COUNT = 8;
  // Seeds 100 to 107 give eight different hashes, so none is dropped as a duplicate and the
  // maximum stays 8.
  for (u16 i = 0; i < COUNT; i++)
    SaveImage(GameFolder(), HashName(Upload(16, static_cast<u16>(100 + i))) + ".png", 4, 4, 0xFF0000FFu);
  g_settings.texture_replacements_preload_textures = true;

  // The clock moves on by the step at each read: once before the first texture, then once a texture.
  const std::vector<PreloadClockCase> cases = {
      {"a clock that stands still", 0.0, {}},
      {"0.3 s a texture", 0.3, {3, 7}},
      {"0.5 s a texture", 0.5, {1, 3, 5, 7}},
      {"a second a texture", 1.0, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const PreloadClockCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Forgets the id and the images of the case before. Without it, setting the same id again
    // would preload nothing.
    TextureReplacements::Shutdown();
    StateSeams::ScopedControls controls;
    {
      // Log lines would read the clock too.
      ScopedLogLevel quiet(LOGLEVEL_WARNING);
      HotkeySeams::now = Common::Timer::ConvertSecondsToValue(50.0);
      HotkeySeams::now_step = Common::Timer::ConvertSecondsToValue(c.seconds_per_texture);
      TextureReplacements::SetGameID("SLUS-00001");
      // The real clock returns before the quiet scope ends, so no log line can read and advance
      // the stepped one.
      HotkeySeams::now.reset();
      HotkeySeams::now_step = 0;
    }

    std::vector<int> shown_at;
    for (const StateSeams::LoadingScreen& screen : controls.loading_screens)
    {
      EXPECT_EQ(screen.message, "Preloading replacement textures...");
      EXPECT_EQ(screen.minimum, 0);
      EXPECT_EQ(screen.maximum, COUNT);
      shown_at.push_back(screen.value);
    }
    EXPECT_EQ(shown_at, c.shown_at);
  }
}

TEST_F(TextureReplacementsTest, SameGameIDDoesNotReload)
{
  // Called only to create the folder; it stays empty, and the search still logs a count.
  GameFolder();
  ScopedLogRecorder log;
  TextureReplacements::SetGameID("SLUS-00001");
  TextureReplacements::SetGameID("SLUS-00001");
  u32 found = 0;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    found += msg.text.starts_with("Found ") ? 1u : 0u;
  EXPECT_EQ(found, 1u);

  // Shutdown forgets the id, so setting it again reloads.
  TextureReplacements::Shutdown();
  TextureReplacements::SetGameID("SLUS-00001");
  // The recorder still holds the earlier message, so the new total is 2, not 1.
  found = 0;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    found += msg.text.starts_with("Found ") ? 1u : 0u;
  EXPECT_EQ(found, 2u);
}

TEST_F(TextureReplacementsTest, DumpsWriteTheUploadOnce)
{
  // 0x8000 black with the mask bit, 0x0000 black without, a channel of 16 in each colour, and white.
  const std::vector<u16> pixels = {0x8000, 0x0000, 0x0010, 0x0200, 0x4000, 0x7FFF, 0x8000, 0x8000,
                                   0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000};
  // Dumps go to \"textures\" and then the game id below the dump folder, under the same title that
  // a replacement would need.
  const std::string expected_path = Path::Combine(
      Path::Combine(Path::Combine(EmuFolders::Dumps, "textures"), "SLUS-00001"), HashName(pixels) + ".png");

  for (const bool force_alpha : {false, true})
  {
    SCOPED_TRACE(force_alpha);
    TextureReplacements::Shutdown();
    // The first pass leaves a file of the same name, and an existing file is not written again, so
    // it has to go before the second pass.
    FileSystem::RecursiveDeleteDirectory(EmuFolders::Dumps.c_str());
    g_settings.texture_replacements_dump_vram_write_force_alpha_channel = force_alpha;
    TextureReplacements::SetGameID("SLUS-00001");

    // Neither the dump folder nor "textures" below it exist yet.
    ScopedLogRecorder log;
    TextureReplacements::DumpVRAMWrite(4, 4, pixels.data());
    EXPECT_TRUE(log.Contains(fmt::format("Dumping 4x4 VRAM write to '{}.png'", HashName(pixels))));
    RGBA8Image image;
    ASSERT_TRUE(image.LoadFromFile(expected_path.c_str()));
    ASSERT_EQ(image.GetWidth(), 4u);
    const u32* px = image.GetPixels();
    EXPECT_EQ(px[0], 0xFF000000u);
    // Pixel 0 has the mask bit and is opaque either way. Pixel 1 lacks it, so its alpha is 0
    // unless the setting forces it to 255.
    EXPECT_EQ(px[1] >> 24, force_alpha ? 255u : 0u);
    // A 5-bit 16 widens to 132, about 16 * 255 / 31. The three pixels check in turn that red,
    // green and blue land in the low, second and third byte.
    EXPECT_EQ(px[2] & 0xFFu, 132u);
    EXPECT_EQ((px[3] >> 8) & 0xFFu, 132u);
    EXPECT_EQ((px[4] >> 16) & 0xFFu, 132u);
    // 7FFFh has no mask bit, so its alpha depends on the setting and is left out here.
    EXPECT_EQ(px[5] & 0xFFFFFFu, 0xFFFFFFu);

    // An identical upload leaves the file as it is.
    FILESYSTEM_STAT_DATA before;
    ASSERT_TRUE(FileSystem::StatFile(expected_path.c_str(), &before));
    ScopedLogRecorder again;
    TextureReplacements::DumpVRAMWrite(4, 4, pixels.data());
    // The silent log complements the time check below, which alone could miss a rewrite within the
    // resolution of the file time.
    EXPECT_TRUE(again.GetMessages().empty());
    FILESYSTEM_STAT_DATA after;
    ASSERT_TRUE(FileSystem::StatFile(expected_path.c_str(), &after));
    EXPECT_EQ(after.ModificationTime, before.ModificationTime);
  }
}

// With no dumps folder the upload is not written under the root.
TEST_F(TextureReplacementsTest, NoDumpsWithoutADumpsFolder)
{
  const std::vector<u16> pixels = Upload(16, 10);
  EmuFolders::Dumps.clear();
  // Checked beforehand, so that finding the folder afterwards could only be due to the dump.
  ASSERT_FALSE(FileSystem::DirectoryExists("/textures/SLUS-00917"));
  TextureReplacements::SetGameID("SLUS-00917");
  TextureReplacements::DumpVRAMWrite(4, 4, pixels.data());
  EXPECT_FALSE(FileSystem::DirectoryExists("/textures/SLUS-00917"));
}

TEST_F(TextureReplacementsTest, NoDumpsWithoutASafeGameID)
{
  const std::vector<u16> pixels = Upload(16, 10);
  // These ids name no folder, the folder itself or its parent, or contain a separator, so joining
  // them to a path could lead out of the game's own folder.
  for (const char* id : {"", ".", "..", "../escape", "a/b", "a\\b"})
  {
    SCOPED_TRACE(id);
    TextureReplacements::Shutdown();
    TextureReplacements::SetGameID(id);
    TextureReplacements::DumpVRAMWrite(4, 4, pixels.data());
  }
  FileSystem::FindResultsArray files;
  // The search covers the whole temporary directory, not just the dump folder, so a file that
  // escaped upwards by one level is found too.
  FileSystem::FindFiles(m_dir.path().c_str(), "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RECURSIVE, &files);
  EXPECT_TRUE(files.empty());

  // Nor any replacement folder for such an id.
  SaveImage(m_dir.path(), HashName(pixels) + ".png", 4, 4, 0xFF0000FFu);
  TextureReplacements::Shutdown();
  TextureReplacements::SetGameID("..");
  EXPECT_EQ(TextureReplacements::GetVRAMReplacement(4, 4, pixels.data()), nullptr);
}

TEST_F(TextureReplacementsTest, LookupsWhileTheIndexIsRebuilt)
{
  const std::vector<u16> a = Upload(64, 11);
  SaveImage(GameFolder(), HashName(a) + ".png", 8, 8, 0xFF0000FFu);
  TextureReplacements::SetGameID("SLUS-00001");

  std::atomic<bool> stop{false};
  std::atomic<u32> hits{0};
  // The thread compares the result with null and never looks into the image, because a rebuild on
  // the main thread may free it at any moment. Misses are expected while the other id is set.
  std::thread backend(
      [&]()
      {
        while (!stop.load())
          hits += (TextureReplacements::GetVRAMReplacement(8, 8, a.data()) != nullptr) ? 1u : 0u;
      });
  for (u32 i = 0; i < 1000; i++)
  {
    // Ten of the 1000 passes change the id, first at 50 to SLUS-00002 and at 150 back again, so
    // each call sets a different id and really rebuilds. The last change, at 950, restores
    // SLUS-00001.
    if ((i % 100) == 50)
      TextureReplacements::SetGameID((i % 200) == 50 ? "SLUS-00002" : "SLUS-00001");
    else
      TextureReplacements::Reload();
  }
  stop = true;
  // Joined before the final lookup, so that one runs with no other thread involved.
  backend.join();
  TextureReplacements::SetGameID("SLUS-00001");
  EXPECT_NE(TextureReplacements::GetVRAMReplacement(8, 8, a.data()), nullptr);
}

// The hardware renderer at scale 2 draws a replacement of twice the upload's size into VRAM.
class TextureReplacementsDeviceTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    // The base class is set up first and torn down last, so the settings made here come on top of
    // its own.
    GPUFixture::SetUp();
    UsePlainHardwareRendering();
    g_settings.gpu_resolution_scale = 2;
    g_settings.texture_replacements_enable_vram_write_replacements = true;
    g_settings.texture_replacements_preload_textures = false;
    m_saved_textures = EmuFolders::Textures;
    EmuFolders::Textures = m_dir.path();
    TextureReplacements::Shutdown();
    // Comes after the settings are in place; each test then creates its own renderer on this
    // device.
    ASSERT_TRUE(CreateOffscreenGPUDevice(RenderAPI::Vulkan));
  }

  void TearDown() override
  {
    // The order is fixed: the global pointer goes first, then the renderer it points to, and the
    // device last, since the renderer works on it.
    g_gpu = nullptr;
    renderer.reset();
    TextureReplacements::Shutdown();
    DestroyOffscreenGPUDevice();
    EmuFolders::Textures = m_saved_textures;
    GPUFixture::TearDown();
  }

  void Submit(const std::vector<u32>& words)
  {
    for (u32 w : words)
      renderer->WriteRegister(0, w);
    // An empty FIFO is not enough, as a transfer may still be under way, so the blitter must be
    // idle too. The limit of 10000 rounds turns a stuck command into a failed check instead of an
    // endless loop.
    for (u32 i = 0; i < 10000 && (!renderer->fifo.IsEmpty() || renderer->blitter_state != GPU::BlitterState::Idle); i++)
      RunCPUTicks(2000);
  }

  TempDir m_dir;
  // Owns the renderer; g_gpu is just a plain pointer to it that each test sets.
  std::unique_ptr<GPU> renderer;
  ScopedVulkanValidationWatcher m_watcher;

private:
  std::string m_saved_textures;
};

TEST_F(TextureReplacementsDeviceTest, ReplacementIsWhatVRAMHolds)
{
  constexpr u32 W = 4, H = 4;
  const std::vector<u16> upload = Upload(W * H, 12);
  // An 8x8 image of varied texels, opaque.
  std::vector<u32> texels(2 * W * 2 * H);
  // Each channel follows its own pattern, so swapped channels, a flipped image or a wrong offset
  // would change the averages below.
  for (u32 i = 0; i < texels.size(); i++)
    texels[i] =
        0xFF000000u | ((i * 37u) & 0xFFu) | (((i * 91u + 40u) & 0xFFu) << 8) | (((255u - i * 13u) & 0xFFu) << 16);
  const std::string folder = Path::Combine(m_dir.path(), "SLUS-00001");
  FileSystem::EnsureDirectoryExists(folder.c_str(), true);
  ASSERT_TRUE(
      RGBA8Image(2 * W, 2 * H, texels).SaveToFile(Path::Combine(folder, HashName(upload) + ".png").c_str(), 85));
  TextureReplacements::SetGameID("SLUS-00001");

  renderer = GPU::CreateHardwareRenderer();
  ASSERT_NE(renderer, nullptr);
  g_gpu = renderer.get();
  renderer->Reset(true);

  // The upload goes to x 64, y 32 and is 4x4. Its 16 pixels follow as 8 words, left pixel in the
  // low half, so the count must be even.
  std::vector<u32> write = {0xA0000000u, (32u << 16) | 64u, (H << 16) | W};
  for (u32 i = 0; i < upload.size(); i += 2)
    write.push_back(upload[i] | (static_cast<u32>(upload[i + 1]) << 16));
  Submit(write);
  // Pending drawing has to be flushed before the read back, which brings the result into g_vram.
  renderer->FlushRender();
  renderer->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);

  u32 bad = 0;
  for (u32 y = 0; y < H; y++)
  {
    for (u32 x = 0; x < W; x++)
    {
      // Each VRAM pixel stands for a 2x2 block of the image, because the image has twice the size
      // of the upload.
      const u16 p = g_vram[(32 + y) * VRAM_WIDTH + 64 + x];
      for (u32 c = 0; c < 3; c++)
      {
        u32 sum = 0;
        for (u32 sy = 0; sy < 2; sy++)
          for (u32 sx = 0; sx < 2; sx++)
            sum += (texels[(2 * y + sy) * 2 * W + 2 * x + sx] >> (8 * c)) & 0xFFu;
        // The mean of the block is scaled from 255 to 31. For red at pixel 0 the texels 0, 1, 8
        // and 9 hold 0, 37, 40 and 77; the mean 38.5 gives 4.68, so 4 or 5 is accepted.
        const double expected = (sum / 4.0) * 31.0 / 255.0;
        const double got = static_cast<double>((p >> (5 * c)) & 31u);
        bad += (std::abs(got - expected) > 1.0) ? 1u : 0u;
      }
    }
  }
  EXPECT_EQ(bad, 0u);
  // The upload itself would have put these pixels there.
  EXPECT_NE(g_vram[32 * VRAM_WIDTH + 64], upload[0]);
}

TEST_F(TextureReplacementsDeviceTest, CheckMaskUploadsAreNeverReplaced)
{
  const std::vector<u16> upload = Upload(16, 13);
  const std::string folder = Path::Combine(m_dir.path(), "SLUS-00001");
  FileSystem::EnsureDirectoryExists(folder.c_str(), true);
  // Plain white would read back with all colour bits set, far from the small values of the upload,
  // so a replacement could not go unnoticed.
  ASSERT_TRUE(RGBA8Image(8, 8, std::vector<u32>(64, 0xFFFFFFFFu))
                  .SaveToFile(Path::Combine(folder, HashName(upload) + ".png").c_str(), 85));
  TextureReplacements::SetGameID("SLUS-00001");

  renderer = GPU::CreateHardwareRenderer();
  ASSERT_NE(renderer, nullptr);
  g_gpu = renderer.get();
  renderer->Reset(true);
  // The E6h word sets bit 1, the mask check, and must come before the upload that it affects.
  std::vector<u32> write = {0xE6000002u, 0xA0000000u, (32u << 16) | 64u, (4u << 16) | 4u};
  for (u32 i = 0; i < upload.size(); i += 2)
    write.push_back(upload[i] | (static_cast<u32>(upload[i + 1]) << 16));
  Submit(write);
  renderer->FlushRender();
  renderer->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  // The comparison is exact here, unlike the drawn replacement: the 16 pixels must return bit for
  // bit, four to a row, even at scale 2.
  for (u32 i = 0; i < 16; i++)
    EXPECT_EQ(g_vram[(32 + i / 4) * VRAM_WIDTH + 64 + i % 4], upload[i]) << i;
}

} // namespace
