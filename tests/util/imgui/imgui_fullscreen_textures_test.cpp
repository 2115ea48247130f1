// The full-screen texture cache over the fake device: the placeholder while the loader thread decodes, the least
// recently used entry evicted, files and resources kept apart, and the loader's shut-down; one upload on lavapipe.

#include "common/error.h"
#include "common/file_system.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/image.h"
#include "util/imgui/imgui_fullscreen.h"

#include "core/system/emu_folders.h"

#include "support/fake_gpu_device.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace
{
// Exercises the texture cache's blocking and background lookups, its eviction and invalidation,
// and the start and stop of its loader thread. The fixture points the resource folder at a
// temporary directory holding small generated pictures, then creates a device and initializes the
// cache, in that order. Background lookups queue a path for the loader, and its decoded image
// becomes a texture once the test's own thread calls the upload step. What the cache did is read
// mostly from its log messages: a repeated message means the image was loaded again, no new
// message means a hit.
constexpr const char* PLACEHOLDER = "images/placeholder.png";

// A small picture whose pixels follow from its size and a seed, so that an upload can be checked.
RGBA8Image MakeImage(u32 width, u32 height, u32 seed)
{
  RGBA8Image image(width, height);
  // The mask keeps the sum out of the alpha byte, so each pixel is opaque whatever the size or
  // seed. Seed 1, index 5: 0x10101 + 5 * 0x3F1D = 0x23C92, giving 0xFF023C92.
  for (u32 i = 0; i < width * height; i++)
    image.GetPixels()[i] = 0xFF000000u | ((seed * 0x10101u + i * 0x3F1Du) & 0xFFFFFFu);
  return image;
}

// The names of this process's threads, as the system sees them.
std::vector<std::string> ThreadNames()
{
  std::vector<std::string> names;
  // Linux lists one directory per thread here, with the thread's name in its comm file. A thread
  // that ends between the listing and the read only adds an empty name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
  {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    names.push_back(name);
  }
  return names;
}

bool HasThreadNamed(const std::string& name)
{
  const std::vector<std::string> names = ThreadNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Polls every 10 ms for about 5 s, with one last try after that. The condition may have side
// effects: it is run again after each false and never after it has returned true.
template<typename F>
bool WaitFor(F&& condition)
{
  for (int i = 0; i < 500; i++)
  {
    if (condition())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class ImGuiFullscreenTexturesTest : public ::testing::Test
{
protected:
  // Image i is 2 + i pixels wide and 2 high (3x2, 4x2, 5x2) and the placeholder is 4x4, so the
  // size tells which picture a texture came from. A failed ASSERT here skips the test body, but
  // TearDown still runs.
  void SetUp() override
  {
    m_saved_resources = EmuFolders::Resources;
    EmuFolders::Resources = m_dir.Join("resources");
    std::filesystem::create_directories(m_dir.Join("resources/images"));
    ASSERT_TRUE(MakeImage(4, 4, 0).SaveToFile(Resource(PLACEHOLDER).c_str(), 100));
    for (u32 i = 1; i <= 3; i++)
      ASSERT_TRUE(MakeImage(2 + i, 2, i).SaveToFile(Resource(ImageName(i)).c_str(), 100));
  }

  void TearDown() override
  {
    // The cached textures belong to the device, so the cache goes first. Several tests have
    // already shut it down themselves, or never got it started, so this call has to cope with a
    // repeat.
    ImGuiFullscreen::Shutdown();
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();
    EmuFolders::Resources = m_saved_resources;
  }

  static std::string ImageName(u32 i) { return fmt::format("images/image{}.png", i); }
  std::string Resource(std::string_view name) const { return m_dir.Join("resources/" + std::string(name)); }

  // The global owns the device; the returned pointer is only borrowed and is valid until TearDown.
  // Failures use EXPECT because ASSERT cannot be used in a function that returns a value.
  FakeGPUDevice* StartDevice()
  {
    auto device = std::make_unique<FakeGPUDevice>();
    FakeGPUDevice* ret = device.get();
    g_gpu_device = std::move(device);
    EXPECT_TRUE(ret->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    return ret;
  }

  // The device has to exist first, since initializing turns the placeholder picture into a
  // texture.
  FakeGPUDevice* Start()
  {
    FakeGPUDevice* device = StartDevice();
    EXPECT_TRUE(ImGuiFullscreen::Initialize(PLACEHOLDER));
    return device;
  }

  // Uploads what the loader has decoded until the lookup gives something other than the placeholder.
  static GPUTexture* WaitForAsyncTexture(std::string_view path)
  {
    // Holds the result of the last lookup. After a time-out that is still the placeholder, so
    // callers have to compare against it before they use the texture.
    GPUTexture* tex = nullptr;
    WaitFor(
        [&]()
        {
          ImGuiFullscreen::UploadAsyncTextures();
          tex = ImGuiFullscreen::GetCachedTextureAsync(path);
          return tex != ImGuiFullscreen::GetPlaceholderTexture().get();
        });
    return tex;
  }

  // Counts messages whose whole text matches; a longer message that merely contains the text is
  // not counted.
  static size_t CountMessages(const ScopedLogRecorder& log, std::string_view text)
  {
    const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                             [text](const ScopedLogRecorder::Message& m) { return m.text == text; }));
  }

  // The prefix stops at the parenthesis before the size, so uploads of the path count whatever
  // their dimensions, while the closing quote keeps longer paths out.
  static size_t Uploads(const ScopedLogRecorder& log, std::string_view path)
  {
    const std::string prefix = fmt::format("Uploaded texture resource '{}' (", path);
    const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(),
                                             [&prefix](const ScopedLogRecorder::Message& m)
                                             { return m.text.starts_with(prefix); }));
  }

  TempDir m_dir;
  std::string m_saved_resources;
};

// A file the loader thread blocks on until the test writes it: while it waits, everything queued behind it is
// known to be queued.
class BlockingImageFile
{
public:
  explicit BlockingImageFile(std::string path) : m_path(std::move(path))
  {
    // Opening a FIFO for reading blocks until a writer opens it, and reading blocks until data or
    // the end of file arrives. Both hold the loader on this path.
    EXPECT_EQ(mkfifo(m_path.c_str(), 0600), 0) << std::strerror(errno);
  }

  // Covers a test that leaves early. Closing the write end gives the loader its end of file, and
  // as this runs before the fixture's TearDown, the shut-down there can finish.
  ~BlockingImageFile()
  {
    if (m_fd >= 0)
      close(m_fd);
  }

  const std::string& GetPath() const { return m_path; }

  // Returns once the loader has opened the file (a writer can open a FIFO only while it has a reader).
  bool WaitForReader()
  {
    return WaitFor(
        [this]()
        {
          // With O_NONBLOCK the open fails at once while nobody reads, so the poll can try again;
          // without it the open itself would wait with no time limit. The first success ends the
          // poll, so just one descriptor is kept.
          m_fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
          return m_fd >= 0;
        });
  }

  void WriteAndClose(const std::vector<u8>& bytes)
  {
    // Needs a successful WaitForReader first. Back in blocking mode, the write waits for room in
    // the pipe rather than stopping short; the close then marks the end of the file for the
    // loader.
    const int flags = fcntl(m_fd, F_GETFL);
    fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    EXPECT_EQ(write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(m_fd);
    // Keeps the destructor from closing the same descriptor number again, which could by then
    // belong to another file.
    m_fd = -1;
  }

private:
  std::string m_path;
  int m_fd = -1;
};
} // namespace

TEST_F(ImGuiFullscreenTexturesTest, AnAsyncLookupGivesThePlaceholderUntilTheImageIsUploaded)
{
  Start();
  GPUTexture* placeholder = ImGuiFullscreen::GetPlaceholderTexture().get();
  ASSERT_NE(placeholder, nullptr);
  EXPECT_EQ(placeholder->GetWidth(), 4u);

  // The first lookup queues the path and answers at once. Nothing has called the upload step yet,
  // so the result is the placeholder however fast the loader is.
  EXPECT_EQ(ImGuiFullscreen::GetCachedTextureAsync(ImageName(1)), placeholder);
  GPUTexture* tex = WaitForAsyncTexture(ImageName(1));
  ASSERT_NE(tex, placeholder);
  EXPECT_EQ(tex->GetWidth(), 3u);
  EXPECT_EQ(tex->GetHeight(), 2u);
  EXPECT_EQ(tex->GetFormat(), GPUTexture::Format::RGBA8);
  const RGBA8Image expected = MakeImage(3, 2, 1);
  // Texel (2, 1) of a 3 pixel wide image is index 1 * 3 + 2 = 5, the last one, so a wrong row
  // pitch would show here.
  EXPECT_EQ(static_cast<FakeGPUTexture*>(tex)->GetTexel(2, 1), expected.GetPixels()[5]);

  // Now a plain hit, for either lookup.
  EXPECT_EQ(ImGuiFullscreen::GetCachedTextureAsync(ImageName(1)), tex);
  EXPECT_EQ(ImGuiFullscreen::GetCachedTexture(ImageName(1)), tex);
}

TEST_F(ImGuiFullscreenTexturesTest, RepeatedAsyncLookupsQueueThePathOnce)
{
  // Upload messages are logged at the dev level. Without this the zero counts at the end would
  // hold even if an upload had happened.
  ScopedLogLevel level(LOGLEVEL_DEV);
  Start();
  BlockingImageFile blocker(m_dir.Join("blocker.png"));
  ImGuiFullscreen::GetCachedTextureAsync(blocker.GetPath());
  // From here the loader is stuck in the blocker, so the twenty lookups below all meet a path that
  // is still waiting in the queue.
  ASSERT_TRUE(blocker.WaitForReader());

  ScopedLogRecorder log;
  for (int i = 0; i < 10; i++)
    ImGuiFullscreen::GetCachedTextureAsync("images/missing.png");
  for (int i = 0; i < 10; i++)
    ImGuiFullscreen::GetCachedTextureAsync(ImageName(2));
  blocker.WriteAndClose(MakeImage(1, 1, 9).SaveToBuffer("b.png", 100).value());

  // The loader works through everything queued before it looks at the quit flag.
  ImGuiFullscreen::Shutdown();
  EXPECT_EQ(CountMessages(log, "Failed to open texture resource 'images/missing.png'"), 1u);

  // Decoded but never uploaded: the images went with the shut-down.
  ASSERT_TRUE(ImGuiFullscreen::Initialize(PLACEHOLDER));
  // The log recorder is still running, so an image left over from before the shut-down would be
  // uploaded here and counted below.
  ImGuiFullscreen::UploadAsyncTextures();
  EXPECT_EQ(Uploads(log, ImageName(2)), 0u);
  EXPECT_EQ(Uploads(log, blocker.GetPath()), 0u);
}

TEST_F(ImGuiFullscreenTexturesTest, ShutdownWaitsForThePathsBeingLoaded)
{
  Start();
  BlockingImageFile blocker(m_dir.Join("blocker.png"));
  ImGuiFullscreen::GetCachedTextureAsync(blocker.GetPath());
  ASSERT_TRUE(blocker.WaitForReader());

  ScopedLogRecorder log;
  for (int i = 0; i < 3; i++)
    ImGuiFullscreen::GetCachedTextureAsync(fmt::format("images/queued{}.png", i));

  std::atomic_bool returned{false};
  std::thread shutdown(
      [&returned]()
      {
        ImGuiFullscreen::Shutdown();
        returned.store(true);
      });
  // The loader cannot get past the blocker, so a slow machine does not make this check fail; the
  // pause only gives a shut-down that returns too early the time to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  blocker.WriteAndClose(MakeImage(1, 1, 9).SaveToBuffer("b.png", 100).value());
  shutdown.join();

  for (int i = 0; i < 3; i++)
    EXPECT_TRUE(log.Contains(fmt::format("Failed to open texture resource 'images/queued{}.png'", i))) << i;
  EXPECT_FALSE(HasThreadNamed("ImGuiFullscreen"));
}

TEST_F(ImGuiFullscreenTexturesTest, AFailedImageIsCachedAsThePlaceholderAndLoggedOnce)
{
  Start();
  ScopedLogRecorder log;
  GPUTexture* placeholder = ImGuiFullscreen::GetPlaceholderTexture().get();
  EXPECT_EQ(ImGuiFullscreen::GetCachedTexture("images/missing.png"), placeholder);
  // The second lookup is answered by the cached failure. Without that entry the file would be
  // tried on every frame and the message count would be 2.
  EXPECT_EQ(ImGuiFullscreen::GetCachedTexture("images/missing.png"), placeholder);
  EXPECT_EQ(CountMessages(log, "Failed to open texture resource 'images/missing.png'"), 1u);
  const std::optional<ScopedLogRecorder::Message> message =
      log.Find("Failed to open texture resource 'images/missing.png'");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->channel, "ImGuiFullscreen");
  EXPECT_EQ(message->level, LOGLEVEL_ERROR);
}

TEST_F(ImGuiFullscreenTexturesTest, ReadFailuresAreLoggedForWhereTheImageCameFrom)
{
  Start();
  ASSERT_TRUE(FileSystem::WriteStringToFile(Resource("images/broken.png").c_str(), "not a picture"));
  ASSERT_TRUE(FileSystem::WriteStringToFile(m_dir.Join("broken.png").c_str(), "not a picture"));

  ScopedLogRecorder log;
  const std::string missing_file = m_dir.Join("missing.png");
  const std::string broken_file = m_dir.Join("broken.png");
  for (const std::string& path : {std::string("images/broken.png"), missing_file, broken_file})
    EXPECT_EQ(ImGuiFullscreen::GetCachedTexture(path), ImGuiFullscreen::GetPlaceholderTexture().get()) << path;
  EXPECT_TRUE(log.Contains("Failed to read texture resource 'images/broken.png'"));
  EXPECT_TRUE(log.Contains(fmt::format("Failed to read texture file '{}'", broken_file)));
  bool open_failure = false;
  // Only the start is compared, because the rest of the message is the system's own error text.
  for (const ScopedLogRecorder::Message& m : log.GetMessages())
    open_failure |= m.text.starts_with(fmt::format("Failed to open texture file '{}': ", missing_file));
  EXPECT_TRUE(open_failure);
}

// Missing images serve as entries: a failure takes a place in the cache like a real texture, and a
// new load attempt shows up as a new log message. The 128 names fill the cache exactly.
TEST_F(ImGuiFullscreenTexturesTest, TheEntryUsedLongestAgoIsEvicted)
{
  Start();
  const auto name = [](int i) { return fmt::format("missing/{}.png", i); };
  for (int i = 0; i < 128; i++)
    ImGuiFullscreen::GetCachedTexture(name(i));
  ImGuiFullscreen::GetCachedTexture(name(0)); // now the newest

  ScopedLogRecorder log;
  // After name 0 was used again the order from the oldest is 1, 2, ... 127, 0, so this 129th name
  // pushes out 1.
  ImGuiFullscreen::GetCachedTexture(name(128));
  ImGuiFullscreen::GetCachedTexture(name(0));
  ImGuiFullscreen::GetCachedTexture(name(2));
  EXPECT_FALSE(log.Contains(fmt::format("Failed to open texture resource '{}'", name(0))));
  EXPECT_FALSE(log.Contains(fmt::format("Failed to open texture resource '{}'", name(2))));
  // Has to come last: loading name 1 again evicts another entry in its turn, which would disturb
  // the checks on 0 and 2.
  ImGuiFullscreen::GetCachedTexture(name(1));
  EXPECT_TRUE(log.Contains(fmt::format("Failed to open texture resource '{}'", name(1))));
}

TEST_F(ImGuiFullscreenTexturesTest, AnInvalidatedTextureIsDecodedAgain)
{
  ScopedLogLevel level(LOGLEVEL_DEV);
  Start();
  ScopedLogRecorder log;
  EXPECT_FALSE(ImGuiFullscreen::InvalidateCachedTexture(ImageName(3)));

  GPUTexture* first = ImGuiFullscreen::GetCachedTexture(ImageName(3));
  EXPECT_EQ(ImGuiFullscreen::GetCachedTexture(ImageName(3)), first);
  EXPECT_EQ(Uploads(log, ImageName(3)), 1u);
  const std::optional<ScopedLogRecorder::Message> upload =
      log.Find("Uploaded texture resource 'images/image3.png' (5x2)");
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ(upload->level, LOGLEVEL_DEV);
  EXPECT_EQ(upload->function, "");

  // The picture changed on disk.
  ASSERT_TRUE(MakeImage(6, 3, 7).SaveToFile(Resource(ImageName(3)).c_str(), 100));
  EXPECT_TRUE(ImGuiFullscreen::InvalidateCachedTexture(ImageName(3)));
  EXPECT_FALSE(ImGuiFullscreen::InvalidateCachedTexture(ImageName(3)));
  GPUTexture* second = ImGuiFullscreen::GetCachedTexture(ImageName(3));
  // The reload is proved by the upload count and the new width, not by comparing pointers: the
  // first texture may be gone, and its address may be in use again.
  EXPECT_EQ(Uploads(log, ImageName(3)), 2u);
  EXPECT_EQ(second->GetWidth(), 6u);
}

TEST_F(ImGuiFullscreenTexturesTest, RelativePathsAreResourcesAndAbsolutePathsFiles)
{
  Start();
  ASSERT_TRUE(MakeImage(2, 2, 5).SaveToFile(m_dir.Join("disk_only.png").c_str(), 100));
  GPUTexture* placeholder = ImGuiFullscreen::GetPlaceholderTexture().get();

  // The working directory holds the file, the resources do not.
  const std::filesystem::path saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(m_dir.path());
  GPUTexture* relative = ImGuiFullscreen::GetCachedTexture("disk_only.png");
  std::filesystem::current_path(saved_cwd);
  EXPECT_EQ(relative, placeholder);

  // The resources hold the image under the absolute path's name, the disk does not.
  EXPECT_EQ(ImGuiFullscreen::GetCachedTexture("/" + ImageName(1)), placeholder);

  EXPECT_NE(ImGuiFullscreen::GetCachedTexture(m_dir.Join("disk_only.png")), placeholder);
  EXPECT_NE(ImGuiFullscreen::GetCachedTexture(Resource(ImageName(1))), placeholder);
}

TEST_F(ImGuiFullscreenTexturesTest, WithoutThePlaceholderNothingStarts)
{
  StartDevice();
  ScopedLogRecorder log;
  EXPECT_FALSE(ImGuiFullscreen::Initialize("images/none.png"));
  const std::optional<ScopedLogRecorder::Message> message =
      log.Find("Missing placeholder texture 'images/none.png', cannot continue");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->channel, "ImGuiFullscreen");
  EXPECT_EQ(message->level, LOGLEVEL_ERROR);
  // The placeholder is loaded before the loader thread is started, so this failure leaves no
  // thread behind to be stopped.
  EXPECT_FALSE(HasThreadNamed("ImGuiFullscreen"));
  EXPECT_EQ(ImGuiFullscreen::GetPlaceholderTexture(), nullptr);

  // Lookups without a placeholder give nothing for a failed image.
  EXPECT_EQ(ImGuiFullscreen::GetCachedTexture("images/missing.png"), nullptr);
}

TEST_F(ImGuiFullscreenTexturesTest, TheLoaderThreadHasItsName)
{
  Start();
  // The long name is cut to what Linux keeps.
  EXPECT_TRUE(WaitFor([]() { return HasThreadNamed("ImGuiFullscreen"); }));
  ImGuiFullscreen::Shutdown();
  EXPECT_FALSE(HasThreadNamed("ImGuiFullscreen"));
}

TEST_F(ImGuiFullscreenTexturesTest, DeviceFailuresAreReported)
{
  FakeGPUDevice* device = Start();
  ScopedLogRecorder log;
  // The picture itself decodes; only the creation of its texture fails. The lookup then gives the
  // placeholder, while CreateTextureFromImage, which hands over ownership, gives null.
  device->fail_create_texture = true;
  EXPECT_EQ(ImGuiFullscreen::GetCachedTexture(ImageName(2)), ImGuiFullscreen::GetPlaceholderTexture().get());
  EXPECT_TRUE(log.Contains("failed to create 4x2 texture for resource"));

  EXPECT_EQ(ImGuiFullscreen::CreateTextureFromImage(MakeImage(2, 2, 1)), nullptr);
  EXPECT_TRUE(log.Contains("Failed to upload 2x2 RGBA8Image to GPU"));

  device->fail_create_texture = false;
  const RGBA8Image image = MakeImage(2, 2, 1);
  std::unique_ptr<GPUTexture> owned = ImGuiFullscreen::CreateTextureFromImage(image);
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(static_cast<FakeGPUTexture*>(owned.get())->GetTexel(1, 1), image.GetPixels()[3]);
}

TEST_F(ImGuiFullscreenTexturesTest, ACachedImageUploadsTheSameTexelsOnLavapipe)
{
  ASSERT_TRUE(HasLavapipeAndValidationLayers());
  ScopedVulkanValidationWatcher watcher;
  g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
  ASSERT_NE(g_gpu_device, nullptr);
  Error error;
  ASSERT_TRUE(g_gpu_device->Create({}, {}, 0, true, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
      << error.GetDescription();
  ASSERT_TRUE(ImGuiFullscreen::Initialize(PLACEHOLDER));

  GPUTexture* tex = ImGuiFullscreen::GetCachedTexture(ImageName(3));
  ASSERT_NE(tex, ImGuiFullscreen::GetPlaceholderTexture().get());
  std::unique_ptr<GPUDownloadTexture> dl = g_gpu_device->CreateDownloadTexture(5, 2, GPUTexture::Format::RGBA8);
  ASSERT_NE(dl, nullptr);
  // The source is the 5x2 picture of image 3. Reading it back compares what the driver stored with
  // the pixels generated again from the same size and seed.
  dl->CopyFromTexture(0, 0, tex, 0, 0, 5, 2, 0, 0, true);
  std::vector<u32> texels(5 * 2);
  ASSERT_TRUE(dl->ReadTexels(0, 0, 5, 2, texels.data(), 5 * sizeof(u32)));
  const RGBA8Image expected = MakeImage(5, 2, 3);
  EXPECT_EQ(std::memcmp(texels.data(), expected.GetPixels(), texels.size() * sizeof(u32)), 0);

  // Both the download texture and the cache's textures are released while the device still exists;
  // TearDown destroys it afterwards.
  dl.reset();
  ImGuiFullscreen::Shutdown();
}
