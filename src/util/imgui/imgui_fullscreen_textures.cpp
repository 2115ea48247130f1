// The full-screen texture cache: textures by path, the most recently used kept, images decoded by a loader thread
// and uploaded by the UI thread once per frame.

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/lru_cache.h"
#include "common/path.h"
#include "common/threading.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_fullscreen_private.h"

#include "core/system/host.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Turns paths into GPU textures, either at once on the calling thread or through a loader thread.
// The asynchronous path caches the placeholder, queues the path, lets the loader decode it, and
// has UploadAsyncTextures replace the cache entry once the image is ready. The mutex covers the
// queues and the quit flag but not the cache or the placeholder, so the loader must stay away from
// both. At shut-down, stop the loader before releasing the textures.
LOG_CHANNEL(ImGuiFullscreen);

namespace ImGuiFullscreen
{
static std::optional<RGBA8Image> LoadTextureImage(std::string_view path);
static std::shared_ptr<GPUTexture> UploadTexture(std::string_view path, const RGBA8Image& image);
static void TextureLoaderThread();

static constexpr u64 TEXTURE_CACHE_CAPACITY = 128;

static LRUCache<std::string, std::shared_ptr<GPUTexture>> s_texture_cache(TEXTURE_CACHE_CAPACITY);
// Shared with the cache entries that stand in for failed or pending images. It is null until a
// placeholder has been loaded.
static std::shared_ptr<GPUTexture> s_placeholder_texture;

// Guards the two queues and the quit flag.
static std::mutex s_texture_load_mutex;
static std::condition_variable s_texture_load_cv;
static std::deque<std::string> s_texture_load_queue;
static std::deque<std::pair<std::string, RGBA8Image>> s_texture_upload_queue;
static std::thread s_texture_load_thread;
static bool s_texture_load_thread_quit = false;
} // namespace ImGuiFullscreen

// Runs on the loader thread as well as for synchronous loads, so it must not touch the cache, the
// placeholder or the GPU device. An empty result means failure, which has already been logged.
std::optional<RGBA8Image> ImGuiFullscreen::LoadTextureImage(std::string_view path)
{
  std::optional<RGBA8Image> image;

  // An absolute path is a file, anything else a resource: neither is ever looked for in the other place.
  if (Path::IsAbsolute(path))
  {
    const std::string path_str(path);
    Error error;
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path_str.c_str(), "rb", &error);
    if (!fp)
    {
      ERROR_LOG("Failed to open texture file '{}': {}", path, error.GetDescription());
      return image;
    }

    image.emplace();
    if (!image->LoadFromFile(path_str, fp.get()))
    {
      ERROR_LOG("Failed to read texture file '{}'", path);
      // Without the reset, a failed decode would leave an engaged but unusable image, and callers
      // test has_value() alone.
      image.reset();
    }
  }
  else
  {
    const std::optional<std::vector<u8>> data = Host::ReadResourceFile(path, true);
    if (!data.has_value())
    {
      ERROR_LOG("Failed to open texture resource '{}'", path);
      return image;
    }

    image.emplace();
    if (!image->LoadFromBuffer(path, data->data(), data->size()))
    {
      ERROR_LOG("Failed to read texture resource '{}'", path);
      image.reset();
    }
  }

  return image;
}

std::shared_ptr<GPUTexture> ImGuiFullscreen::UploadTexture(std::string_view path, const RGBA8Image& image)
{
  std::unique_ptr<GPUTexture> texture =
      g_gpu_device ? g_gpu_device->FetchTexture(image.GetWidth(), image.GetHeight(), 1, 1, 1, GPUTexture::Type::Texture,
                                                GPUTexture::Format::RGBA8, image.GetPixels(), image.GetPitch())
                   : nullptr;
  if (!texture)
  {
    ERROR_LOG("failed to create {}x{} texture for resource", image.GetWidth(), image.GetHeight());
    return {};
  }

  DEV_LOG("Uploaded texture resource '{}' ({}x{})", path, image.GetWidth(), image.GetHeight());
  // Ownership passes to a shared pointer with the pool's deleter, which runs when the last holder
  // lets go. That may be the cache or a caller of LoadTexture.
  return std::shared_ptr<GPUTexture>(texture.release(), GPUDevice::PooledTextureDeleter());
}

// Loads on the calling thread and bypasses the cache, so each call reads the image again. Failure
// gives the placeholder, which may itself be null.
std::shared_ptr<GPUTexture> ImGuiFullscreen::LoadTexture(std::string_view path)
{
  const std::optional<RGBA8Image> image = LoadTextureImage(path);
  if (image.has_value())
  {
    std::shared_ptr<GPUTexture> ret = UploadTexture(path, image.value());
    if (ret)
      return ret;
  }

  return s_placeholder_texture;
}

std::unique_ptr<GPUTexture> ImGuiFullscreen::CreateTextureFromImage(const RGBA8Image& image)
{
  std::unique_ptr<GPUTexture> ret;
  GPUDevice::CallOnDeviceThread(
      [&image, &ret]()
      {
        if (g_gpu_device)
        {
          ret = g_gpu_device->CreateTexture(image.GetWidth(), image.GetHeight(), 1, 1, 1, GPUTexture::Type::Texture,
                                            GPUTexture::Format::RGBA8, image.GetPixels(), image.GetPitch());
        }
      });
  if (!ret)
    ERROR_LOG("Failed to upload {}x{} RGBA8Image to GPU", image.GetWidth(), image.GetHeight());
  return ret;
}

const std::shared_ptr<GPUTexture>& ImGuiFullscreen::GetPlaceholderTexture()
{
  return s_placeholder_texture;
}

bool ImGuiFullscreen::SetPlaceholderTexture(const char* path)
{
  // LoadTexture falls back to the current placeholder. A failed replacement therefore keeps the
  // old one and still returns true; false means there is none at all.
  s_placeholder_texture = LoadTexture(path);
  return static_cast<bool>(s_placeholder_texture);
}

// The returned pointer is not an owner: the cache entry keeps the texture alive, so look it up
// again each frame instead of storing it. A path still loading asynchronously is found here as its
// placeholder.
GPUTexture* ImGuiFullscreen::GetCachedTexture(std::string_view path)
{
  std::shared_ptr<GPUTexture>* cached = s_texture_cache.Lookup(path);
  if (cached)
    return cached->get();

  // A failed image stays cached as the placeholder, so it is not read again every frame.
  return s_texture_cache.Insert(std::string(path), LoadTexture(path))->get();
}

GPUTexture* ImGuiFullscreen::GetCachedTextureAsync(std::string_view path)
{
  std::shared_ptr<GPUTexture>* cached = s_texture_cache.Lookup(path);
  if (cached)
    return cached->get();

  // The placeholder entry keeps later lookups from queueing the path again.
  std::string path_str(path);
  // The cache needs its copy of the path before the string is moved into the queue below.
  s_texture_cache.Insert(path_str, s_placeholder_texture);
  {
    std::unique_lock lock(s_texture_load_mutex);
    s_texture_load_queue.push_back(std::move(path_str));
    s_texture_load_cv.notify_one();
  }
  return s_placeholder_texture.get();
}

bool ImGuiFullscreen::InvalidateCachedTexture(const std::string& path)
{
  // The texture may be in use by the device's work, so it goes on the device's thread.
  bool result = false;
  // Without an entry the next lookup loads the path afresh.
  GPUDevice::CallOnDeviceThread([&path, &result]() { result = s_texture_cache.Remove(path); });
  return result;
}

void ImGuiFullscreen::UploadAsyncTextures()
{
  std::unique_lock lock(s_texture_load_mutex);
  while (!s_texture_upload_queue.empty())
  {
    // The entry is moved out and popped before unlocking, because the loader may append to the
    // queue during the upload.
    std::pair<std::string, RGBA8Image> it = std::move(s_texture_upload_queue.front());
    s_texture_upload_queue.pop_front();
    lock.unlock();

    // A failed upload leaves the placeholder cached.
    std::shared_ptr<GPUTexture> tex = UploadTexture(it.first, it.second);
    if (tex)
      s_texture_cache.Insert(std::move(it.first), std::move(tex));

    // The loop condition reads the queue, so the lock must be held again. Images finished during
    // an upload are picked up in the same call.
    lock.lock();
  }
}

void ImGuiFullscreen::TextureLoaderThread()
{
  Threading::SetNameOfCurrentThread("ImGuiFullscreen Texture Loader");

  std::unique_lock lock(s_texture_load_mutex);
  for (;;)
  {
    // The predicate is checked before sleeping, so a path queued or a quit requested before the
    // thread gets here is not missed, and a spurious wake-up goes back to waiting.
    s_texture_load_cv.wait(lock, []() { return (s_texture_load_thread_quit || !s_texture_load_queue.empty()); });
    if (s_texture_load_thread_quit)
      break;

    // Decoding happens without the lock, so the UI thread never waits for it.
    while (!s_texture_load_queue.empty())
    {
      std::string path = std::move(s_texture_load_queue.front());
      s_texture_load_queue.pop_front();

      lock.unlock();
      std::optional<RGBA8Image> image = LoadTextureImage(path);
      lock.lock();

      // Nobody is woken: the UI thread looks once per frame.
      if (image.has_value())
        s_texture_upload_queue.emplace_back(std::move(path), std::move(image.value()));
    }
  }

  // The lock is still held here. Emptying the queue keeps a restarted loader from picking up old
  // paths.
  s_texture_load_queue.clear();
}

void ImGuiFullscreen::StartTextureLoader()
{
  if (s_texture_load_thread.joinable())
    return;

  // Must be cleared before the thread starts, or a loader started after a stop would quit at its
  // first check. No lock is needed, as no loader is running.
  s_texture_load_thread_quit = false;
  s_texture_load_thread = std::thread(&TextureLoaderThread);
}

void ImGuiFullscreen::StopTextureLoader()
{
  if (!s_texture_load_thread.joinable())
    return;

  {
    // The scope ends before the join on purpose: the loader needs this mutex to wake and leave, so
    // joining with it held would deadlock.
    std::unique_lock lock(s_texture_load_mutex);
    s_texture_load_thread_quit = true;
    s_texture_load_cv.notify_one();
  }
  s_texture_load_thread.join();
}

// Call this after StopTextureLoader; a running loader could add another decoded image once the
// queue has been cleared.
void ImGuiFullscreen::ReleaseTextures()
{
  {
    std::unique_lock lock(s_texture_load_mutex);
    s_texture_upload_queue.clear();
  }
  s_placeholder_texture.reset();
  s_texture_cache.Clear();
}

void ImGuiFullscreen::TrimTextureCache()
{
  s_texture_cache.ManualEvict();
}
