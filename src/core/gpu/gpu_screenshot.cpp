/*
 * Turns the emulated display, or VRAM itself, into picture files. A screenshot is sized and
 * rendered into an off-screen target on the device thread, read back to memory and packed into a
 * ScreenshotJob with a file opened for atomic replacement; the job is then encoded either at once
 * or on a thread of its own. Background threads sit in a list behind one mutex and leave it
 * themselves when done, while JoinScreenshotThreads waits for those still there. VRAM dumps use
 * neither jobs nor threads: the caller writes them, as raw words or as an image.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"
#include "common/threading.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"
#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/gpu/gpu.h"
#include "core/system/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

LOG_CHANNEL(GPU);

namespace
{

constexpr const char* ICON_CAMERA = "\xef\x80\xb0"; // U+F030
constexpr float SAVING_MESSAGE_DURATION = 60.0f;
constexpr u8 VRAM_DUMP_QUALITY = 85;

// Screenshots still being encoded or written in the background.
std::mutex s_screenshot_threads_mutex;
// Touched only with the mutex held. An entry goes when its thread finishes, when
// JoinScreenshotThreads takes it, or at once when the thread could not start.
std::deque<Threading::Thread> s_screenshot_threads;

// Everything the writer needs, moved in once; shared so that a saver thread that cannot start leaves it with us.
struct ScreenshotJob
{
  u32 width;
  u32 height;
  std::string path;
  FileSystem::AtomicRenamedFile file;
  u8 quality;
  bool flip;
  // Rows as read back, stride bytes apart in the given format, until WriteScreenshot converts them
  // and moves them into the image; a job can therefore be run only once.
  std::vector<u32> pixels;
  u32 stride;
  GPUTexture::Format format;
  std::string osd_key;
};

// 5-bit channel to 8 bits, 31 to 255.
ALWAYS_INLINE u32 Convert5To8(u32 c)
{
  // Rounded scaling by 255/31 without a division: 1 gives 550 >> 6 = 8, 16 gives 8455 >> 6 = 132
  // and 31 gives 16360 >> 6 = 255.
  return (c * 527u + 23u) >> 6;
}

ALWAYS_INLINE u32 VRAMWordToRGBA8(u16 word, bool remove_alpha)
{
  const u32 r = Convert5To8(word & 0x1Fu);
  const u32 g = Convert5To8((word >> 5) & 0x1Fu);
  const u32 b = Convert5To8((word >> 10) & 0x1Fu);
  // Bit 15 is the mask bit, not an opacity; remove_alpha makes the picture opaque whatever it
  // holds. The word 0x7C1F becomes 0xFFFF00FF with it and 0x00FF00FF without.
  const u32 a = (remove_alpha || (word & 0x8000u)) ? 0xFFu : 0x00u;
  return r | (g << 8) | (b << 16) | (a << 24);
}

// The extension of the file name, without its dot; empty when it has none.
std::string_view GetScreenshotExtension(std::string_view path)
{
  const std::string_view name = Path::GetFileName(path);
  const size_t pos = name.rfind('.');
  return (pos == std::string_view::npos) ? std::string_view() : name.substr(pos + 1);
}

void ReportScreenshotResult(const ScreenshotJob& job, bool result)
{
  if (job.osd_key.empty())
    return;

  const std::string_view name = Path::GetFileName(job.path);
  if (result)
  {
    Host::AddIconOSDMessage(
        job.osd_key, ICON_CAMERA,
        fmt::format(fmt::runtime(Host::TranslateToStringView("GPU", "Saved screenshot to '{}'.")), name),
        Host::OSD_INFO_DURATION);
  }
  else
  {
    Host::AddIconOSDMessage(
        job.osd_key, ICON_CAMERA,
        fmt::format(fmt::runtime(Host::TranslateToStringView("GPU", "Failed to save screenshot to '{}'.")), name),
        Host::OSD_ERROR_DURATION);
  }
}

bool WriteScreenshot(ScreenshotJob& job)
{
  const std::string_view extension = GetScreenshotExtension(job.path);
  if (extension.empty())
  {
    ERROR_LOG("Unable to determine file extension for '{}'", job.path);
    return false;
  }

  if (!GPUTexture::ConvertTextureDataToRGBA8(job.width, job.height, job.pixels, job.stride, job.format))
    return false;

  for (u32& pixel : job.pixels)
    pixel |= 0xFF000000u;
  if (job.flip)
    GPUTexture::FlipTextureDataRGBA8(job.width, job.height, reinterpret_cast<u8*>(job.pixels.data()), job.stride);

  // RGBA8Image takes the vector as width times height pixels with no gaps, so padded rows would
  // come out sheared. A picture 640 wide must have rows of 2560 bytes here.
  if (job.stride != job.width * sizeof(u32))
  {
    ERROR_LOG("Screenshot rows are {} bytes, not {}", job.stride, job.width * sizeof(u32));
    return false;
  }

  const RGBA8Image image(job.width, job.height, std::move(job.pixels));
  if (!image.SaveToFile(job.path, job.file.get(), job.quality))
  {
    ERROR_LOG("Unknown extension in filename '{}' or save error: '{}'", job.path, extension);
    return false;
  }

  // The picture replaces the file only once all of it is written.
  Error error;
  if (!FileSystem::CommitAtomicRenamedFile(job.file, &error))
  {
    ERROR_LOG("Failed to write screenshot '{}': {}", Path::GetFileName(job.path), error.GetDescription());
    return false;
  }
  return true;
}

// Encodes and writes the picture; a failure leaves the previous file at the path as it was.
bool RunScreenshotJob(ScreenshotJob& job)
{
  const bool result = WriteScreenshot(job);
  if (!result && job.file)
    FileSystem::DiscardAtomicRenamedFile(job.file);
  job.file.reset();
  ReportScreenshotResult(job, result);
  return result;
}

// Expects pixels, path and open file to be filled in. Without compress_on_thread the result says
// whether the file was written; with it, only whether the thread started, and a later failure
// reaches the user through the on-screen message, not the caller.
bool CompressAndWriteTextureToFile(std::shared_ptr<ScreenshotJob> job, bool show_osd_message, bool compress_on_thread)
{
  if (show_osd_message)
  {
    job->osd_key = fmt::format("ScreenshotSaver_{}", job->path);
    Host::AddIconOSDMessage(job->osd_key, ICON_CAMERA,
                            fmt::format(fmt::runtime(Host::TranslateToStringView("GPU", "Saving screenshot to '{}'.")),
                                        Path::GetFileName(job->path)),
                            SAVING_MESSAGE_DURATION);
  }

  if (!compress_on_thread)
    return RunScreenshotJob(*job);

  // Held across the start: the new thread needs this mutex to remove itself, so however fast it
  // finishes, it cannot look for its entry before Start has returned. It also keeps the new entry
  // the last one, which pop_back below relies on.
  std::unique_lock lock(s_screenshot_threads_mutex);
  Threading::Thread& thread = s_screenshot_threads.emplace_back();
  const bool started = thread.Start(
      [job]()
      {
        RunScreenshotJob(*job);

        // Done: the thread takes itself off the list, unless the GPU's destruction is already waiting for it.
        const std::lock_guard lock(s_screenshot_threads_mutex);
        // Entries are matched by handle, as others may have come and gone since this one was
        // added. If JoinScreenshotThreads has already moved the entry out, nothing matches and the
        // thread simply ends for Join to collect.
        const Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
        for (auto it = s_screenshot_threads.begin(); it != s_screenshot_threads.end(); ++it)
        {
          if (*it == self)
          {
            // Nobody will join this thread any more, so it is detached before the erase destroys
            // its object.
            it->Detach();
            s_screenshot_threads.erase(it);
            break;
          }
        }
      });
  if (started)
    return true;

  s_screenshot_threads.pop_back();
  lock.unlock();
  ERROR_LOG("Failed to start a thread to save screenshot '{}'", Path::GetFileName(job->path));
  FileSystem::DiscardAtomicRenamedFile(job->file);
  job->file.reset();
  ReportScreenshotResult(*job, false);
  return false;
}

} // namespace

// Returns once the list is empty, so entries added while it waits are joined too. Each thread is
// moved out under the lock but joined after its release: a finishing thread needs the same mutex,
// so joining with it held would deadlock.
void GPU::JoinScreenshotThreads()
{
  for (;;)
  {
    std::unique_lock lock(s_screenshot_threads_mutex);
    if (s_screenshot_threads.empty())
      break;
    Threading::Thread thread = std::move(s_screenshot_threads.front());
    s_screenshot_threads.pop_front();
    lock.unlock();
    thread.Join();
  }
}

// Starts from the window size and the presented picture's rectangles, then replaces them where the
// mode asks for the view's own resolution. With neither a window nor a view the size is 0 by 0,
// which RenderScreenshotToFile takes as nothing to save.
void GPU::CalculateScreenshotSize(DisplayScreenshotMode mode, u32* width, u32* height, GSVector4i* display_rect,
                                  GSVector4i* draw_rect) const
{
  const bool show_vram = g_settings.debug_show_vram;
  const s32 window_width = g_gpu_device ? g_gpu_device->GetWindowWidth() : 0;
  const s32 window_height = g_gpu_device ? g_gpu_device->GetWindowHeight() : 0;
  CalculateDrawRect(presented_state, window_width, window_height, false, !show_vram, display_rect, draw_rect);
  *width = static_cast<u32>(std::max(window_width, 0));
  *height = static_cast<u32>(std::max(window_height, 0));

  const u32 view_width = static_cast<u32>(std::max(display_view.width, 0));
  const u32 view_height = static_cast<u32>(std::max(display_view.height, 0));
  // The window-sized result stands for screen resolution, and for any mode when the view is empty.
  // With VRAM shown, screen resolution goes on and ends up with the view's size.
  if ((mode == DisplayScreenshotMode::ScreenResolution && !show_vram) || view_width == 0 || view_height == 0)
    return;

  const s32 draw_width = draw_rect->width();
  const s32 draw_height = draw_rect->height();
  if (mode == DisplayScreenshotMode::InternalResolution && draw_width > 0 && draw_height > 0)
  {
    const float dw = static_cast<float>(draw_width);
    const float dh = static_cast<float>(draw_height);
    const float vw = static_cast<float>(view_width);
    const float vh = static_cast<float>(view_height);
    // One side of the view is kept and the other grows to the draw rectangle's aspect ratio. With
    // a 960x720 draw rectangle, a 640x240 view keeps its width and becomes 640x480, while a
    // 256x240 view keeps its height and becomes 320x240.
    if ((vw / vh) >= (dw / dh))
    {
      *width = view_width;
      *height = static_cast<u32>(std::round(dh * vw / dw));
    }
    else
    {
      *height = view_height;
      *width = static_cast<u32>(std::round(dw * vh / dh));
    }

    const u32 max_size = g_gpu_device ? g_gpu_device->GetMaxTextureSize() : 0;
    if (max_size > 0)
    {
      // Both sides shrink by the same factor to keep the aspect ratio: 8192x6144 under a limit of
      // 4096 becomes 4096x3072. The height is tested second, so it sees the value already reduced
      // for the width.
      if (*width > max_size)
      {
        *height =
            static_cast<u32>(static_cast<float>(*height) / (static_cast<float>(*width) / static_cast<float>(max_size)));
        *width = max_size;
      }
      if (*height > max_size)
      {
        *width =
            static_cast<u32>(static_cast<float>(*width) / (static_cast<float>(*height) / static_cast<float>(max_size)));
        *height = max_size;
      }
    }
  }
  else
  {
    // Uncorrected, VRAM shown, or no draw rectangle to take the aspect ratio from (no window): the view as it is.
    *width = view_width;
    *height = view_height;
  }

  *display_rect = GSVector4i(0, 0, static_cast<s32>(*width), static_cast<s32>(*height));
  *draw_rect = *display_rect;
}

// Must run on the device thread with a device present. Once the target is fetched, each way out
// restores the device context and recycles it. Stride and format are set only on success, while
// the pixel vector may have been resized on failure too.
static bool RenderScreenshotOnDeviceThread(GPU* gpu, u32 width, u32 height, const GSVector4i display_rect,
                                           const GSVector4i draw_rect, bool postfx, std::vector<u32>* out_pixels,
                                           u32* out_stride, GPUTexture::Format* out_format)
{
  const GPUTexture::Format format =
      g_gpu_device->HasSurface() ? g_gpu_device->GetWindowFormat() : GPUTexture::Format::RGBA8;
  std::unique_ptr<GPUTexture> target =
      g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::RenderTarget, format, nullptr, 0);
  if (!target)
    return false;

  g_gpu_device->ClearRenderTarget(target.get(), 0xFF000000u);

  // A picture that was not drawn is no screenshot.
  if (!gpu->RenderDisplay(target.get(), display_rect, draw_rect, postfx))
  {
    gpu->RestoreDeviceContext();
    g_gpu_device->RecycleTexture(std::move(target));
    return false;
  }

  // Rows are padded to a multiple of four bytes so that the buffer is a whole number of u32: 321
  // pixels of 2 bytes take 642 bytes and get a stride of 644.
  const u32 stride = (GPUTexture::GetPixelSize(format) * width + 3u) & ~3u;
  out_pixels->resize(static_cast<size_t>(stride) * height / sizeof(u32));

  std::unique_ptr<GPUDownloadTexture> download;
  // Where the device can import memory, the download texture is backed by out_pixels itself, so
  // the vector must not be resized or freed until that texture is gone. If this is unsupported or
  // fails, a texture with its own storage is used instead.
  if (g_gpu_device->GetFeatures().memory_import)
  {
    download = g_gpu_device->CreateDownloadTexture(width, height, format, out_pixels->data(),
                                                   out_pixels->size() * sizeof(u32), stride);
  }
  if (!download)
    download = g_gpu_device->CreateDownloadTexture(width, height, format);

  bool result = false;
  if (!download)
  {
    ERROR_LOG("Failed to create {}x{} download texture", width, height);
  }
  else
  {
    download->CopyFromTexture(0, 0, target.get(), 0, 0, width, height, 0, 0, false);
    result = download->ReadTexels(0, 0, width, height, out_pixels->data(), stride);
    if (result)
    {
      *out_stride = stride;
      *out_format = format;
    }
  }

  gpu->RestoreDeviceContext();
  download.reset();
  g_gpu_device->RecycleTexture(std::move(target));
  return result;
}

// Hands back the pixels as read from the target, without conversion, flip or alpha fill; the
// caller has to go by out_format and out_stride.
bool GPU::RenderScreenshotToBuffer(u32 width, u32 height, const GSVector4i display_rect, const GSVector4i draw_rect,
                                   bool postfx, std::vector<u32>* out_pixels, u32* out_stride,
                                   GPUTexture::Format* out_format)
{
  if (!g_gpu_device || width == 0 || height == 0)
    return false;

  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [&]()
      {
        result = RenderScreenshotOnDeviceThread(this, width, height, display_rect, draw_rect, postfx, out_pixels,
                                                out_stride, out_format);
      });
  return result;
}

bool GPU::RenderScreenshotToFile(std::string path, DisplayScreenshotMode mode, u8 quality, bool compress_on_thread,
                                 bool show_osd_message)
{
  if (!g_gpu_device)
    return false;

  bool result = false;
  GPUDevice::CallOnDeviceThread(
      [&]()
      {
        u32 width, height;
        GSVector4i display_rect, draw_rect;
        CalculateScreenshotSize(mode, &width, &height, &display_rect, &draw_rect);
        if (width == 0 || height == 0)
          return;

        // A name the writer cannot encode to opens no file at all.
        if (GetScreenshotExtension(path).empty())
        {
          ERROR_LOG("Unable to determine file extension for '{}'", path);
          if (show_osd_message)
          {
            Host::AddIconOSDMessage(
                fmt::format("ScreenshotSaver_{}", path), ICON_CAMERA,
                fmt::format(fmt::runtime(Host::TranslateToStringView("GPU", "Failed to save screenshot to '{}'.")),
                            Path::GetFileName(path)),
                Host::OSD_ERROR_DURATION);
          }
          return;
        }

        // Only the window-sized picture is post-processed; the other modes save the display
        // without it.
        const bool postfx = (mode == DisplayScreenshotMode::ScreenResolution);
        auto job = std::make_shared<ScreenshotJob>();
        if (!RenderScreenshotOnDeviceThread(this, width, height, display_rect, draw_rect, postfx, &job->pixels,
                                            &job->stride, &job->format))
        {
          ERROR_LOG("Failed to render {}x{} screenshot", width, height);
          return;
        }

        Error error;
        // Opened after the rendering, so a picture that could not be drawn leaves no temporary
        // file behind.
        job->file = FileSystem::CreateAtomicRenamedFile(path, "wb", &error);
        if (!job->file)
        {
          ERROR_LOG("Can't open file '{}': {}", Path::GetFileName(path), error.GetDescription());
          return;
        }

        job->width = width;
        job->height = height;
        job->path = std::move(path);
        job->quality = quality;
        // With a lower-left origin the rows arrive bottom first; the flip itself is left to the
        // writer, which is off the device thread when saving in the background.
        job->flip = g_gpu_device->UsesLowerLeftOrigin();
        result = CompressAndWriteTextureToFile(std::move(job), show_osd_message, compress_on_thread);
      });
  return result;
}

// Saves the display texture at its own size, with no new rendering and no on-screen messages,
// since osd_key stays empty.
bool GPU::WriteDisplayTextureToFile(std::string path, bool compress_on_thread)
{
  if (GetScreenshotExtension(path).empty())
  {
    ERROR_LOG("Unable to determine file extension for '{}'", path);
    return false;
  }

  auto job = std::make_shared<ScreenshotJob>();
  if (!ReadDisplayTexture(&job->pixels, &job->stride, &job->width, &job->height, &job->format))
    return false;

  Error error;
  job->file = FileSystem::CreateAtomicRenamedFile(path, "wb", &error);
  if (!job->file)
  {
    ERROR_LOG("Can't open file '{}': {}", Path::GetFileName(path), error.GetDescription());
    return false;
  }

  job->path = std::move(path);
  job->quality = g_settings.display_screenshot_quality;
  job->flip = false;
  return CompressAndWriteTextureToFile(std::move(job), false, compress_on_thread);
}

bool GPU::DumpVRAMToFile(const char* path)
{
  // Both formats below take their data from g_vram, so VRAM is read back into it first.
  ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);

  const std::string_view extension = Path::GetExtension(path);
  // The image is written opaque and so loses the mask bit; the raw form keeps the 16-bit words
  // exactly.
  if (StringUtil::EqualNoCase(extension, "png"))
    return DumpVRAMToFile(path, VRAM_WIDTH, VRAM_HEIGHT, VRAM_WIDTH * sizeof(u16), g_vram, true);

  if (StringUtil::EqualNoCase(extension, "bin"))
  {
    // The dump replaces an earlier one only once all of it is written.
    Error error;
    if (!FileSystem::WriteAtomicRenamedFile(path, g_vram, VRAM_WIDTH * VRAM_HEIGHT * sizeof(u16), &error))
    {
      ERROR_LOG("Failed to write VRAM dump '{}': {}", Path::GetFileName(path), error.GetDescription());
      return false;
    }
    return true;
  }

  ERROR_LOG("Unknown extension: '{}'", path);
  return false;
}

// Expands 16-bit words into an image. The stride is in bytes and may exceed width * 2: input rows
// are stepped by it, while the output runs on without gaps.
bool GPU::DumpVRAMToFile(const char* path, u32 width, u32 height, u32 stride, const void* data, bool remove_alpha)
{
  RGBA8Image image(width, height);
  const u8* row = static_cast<const u8*>(data);
  u32* out = image.GetPixels();
  for (u32 y = 0; y < height; y++, row += stride)
  {
    for (u32 x = 0; x < width; x++)
    {
      u16 word;
      std::memcpy(&word, row + x * sizeof(u16), sizeof(word));
      *(out++) = VRAMWordToRGBA8(word, remove_alpha);
    }
  }

  // As with screenshots, a failed write leaves the earlier file at the path as it was.
  Error error;
  FileSystem::AtomicRenamedFile file = FileSystem::CreateAtomicRenamedFile(path, "wb", &error);
  if (!file)
  {
    ERROR_LOG("Can't open file '{}': {}", Path::GetFileName(path), error.GetDescription());
    return false;
  }
  if (!image.SaveToFile(path, file.get(), VRAM_DUMP_QUALITY))
  {
    FileSystem::DiscardAtomicRenamedFile(file);
    return false;
  }
  if (!FileSystem::CommitAtomicRenamedFile(file, &error))
  {
    ERROR_LOG("Failed to write VRAM dump '{}': {}", Path::GetFileName(path), error.GetDescription());
    return false;
  }
  return true;
}
