/*
 * Picks an FFmpeg back end that loads and runs the codec-independent part of a capture. Video
 * passes through a ring: DeliverVideoFrame starts a GPU copy, ProcessFramePendingMap maps it some
 * frames later, and the encoder thread hands it to SendFrame and frees the entry. Audio passes
 * through a second ring that DeliverAudioFrames fills for ProcessAudioPackets. m_lock guards the
 * frame ring and its counters; the audio fill level and the capturing and error flags are atomics.
 * Frames may be delivered once BeginCapture has succeeded, and EndCapture drains the queue and
 * joins the thread before the state is reset.
 */
#include "util/media_capture.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/gpu_device/gpu_device.h"
#include "util/media_capture_ffmpeg.h"
#include "util/translation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

LOG_CHANNEL(MediaCapture);

namespace
{
using ContainerList = MediaCapture::ContainerList;
using CodecList = MediaCapture::CodecList;

// One FFmpeg generation the back end is built against, newest first.
struct FFmpegBackend
{
  // Only reported in the log; the choice between rows rests on load succeeding.
  int avcodec_major;
  bool (*load)(Error* error);
  std::unique_ptr<MediaCapture> (*create)(Error* error);
  ContainerList (*get_container_list)();
  CodecList (*get_video_codec_list)(const char* container);
  CodecList (*get_audio_codec_list)(const char* container);
};

// Debian 12's generation (FFmpeg 5.1, libavcodec 59) and, when scripts/setup-deps fetched Debian 13's headers,
// FFmpeg 7.1 (libavcodec 61). FFmpeg's headers are never copied into the tree: each row is one copy of the back end,
// built against its generation's headers on that copy's include path only.
#define QB_FFMPEG_ROW(major, copy)                                                                                     \
  FFmpegBackend                                                                                                        \
  {                                                                                                                    \
    major, &copy::Load, &copy::Create, &copy::GetContainerList, &copy::GetVideoCodecList, &copy::GetAudioCodecList     \
  }
// The order is the priority, since the first row that loads wins. Static storage lets
// GetFFmpegBackend keep a pointer to a row.
constexpr std::array s_ffmpeg_backends = {
#ifdef QB_HAVE_FFMPEG61
    QB_FFMPEG_ROW(61, MediaCaptureFFmpeg61),
#endif
    QB_FFMPEG_ROW(59, MediaCaptureFFmpeg59),
};
#undef QB_FFMPEG_ROW

// Remembers the first row that loads for the rest of the process. A failure is not remembered, so
// the next call tries every row again.
const FFmpegBackend* GetFFmpegBackend(Error* error)
{
  static std::mutex s_mutex;
  static const FFmpegBackend* s_backend = nullptr;

  const std::lock_guard lock(s_mutex);
  if (s_backend)
    return s_backend;

  for (const FFmpegBackend& backend : s_ffmpeg_backends)
  {
    // The null error discards each row's own reason; the caller gets the one message below
    // instead.
    if (backend.load(nullptr))
    {
      INFO_LOG("Using FFmpeg with libavcodec {}.", backend.avcodec_major);
      s_backend = &backend;
      return s_backend;
    }
  }

  // Names the generations of the table above.
#ifdef QB_HAVE_FFMPEG61
  Error::SetStringView(error, Host::TranslateToStringView("MediaCapture",
                                                          "FFmpeg was not found. Quellbrook works with FFmpeg 5 or 7 "
                                                          "(libavcodec 59 or 61); install one of them from your "
                                                          "system's packages."));
#else
  Error::SetStringView(error, Host::TranslateToStringView("MediaCapture",
                                                          "FFmpeg was not found. Quellbrook works with FFmpeg 5 "
                                                          "(libavcodec 59); install it from your system's packages."));
#endif
  return nullptr;
}
} // namespace

// Indexed by the enum's value, so the order must match MediaCaptureBackend. An enumerator added
// there without a name here leaves a null entry, which ParseBackendName would hand to strcmp.
static constexpr std::array<const char*, static_cast<size_t>(MediaCaptureBackend::MaxCount)> s_backend_names = {
    "FFmpeg",
};

MediaCapture::~MediaCapture() = default;

std::optional<MediaCaptureBackend> MediaCapture::ParseBackendName(const char* name)
{
  if (!name)
    return std::nullopt;
  for (size_t i = 0; i < s_backend_names.size(); i++)
  {
    if (std::strcmp(name, s_backend_names[i]) == 0)
      return static_cast<MediaCaptureBackend>(i);
  }
  return std::nullopt;
}

const char* MediaCapture::GetBackendName(MediaCaptureBackend backend)
{
  return s_backend_names[static_cast<size_t>(backend)];
}

// The stored name doubles as the translation key.
const char* MediaCapture::GetBackendDisplayName(MediaCaptureBackend backend)
{
  return Host::TranslateToCString("MediaCapture", s_backend_names[static_cast<size_t>(backend)]);
}

// Adding 7 and clearing the low three bits turns 1366 into 1368 and leaves 1080 alone.
// BeginCapture refuses video sizes that are not such multiples.
void MediaCapture::AdjustVideoSize(u32* width, u32* height)
{
  *width = (*width + 7u) & ~7u;
  *height = (*height + 7u) & ~7u;
}

MediaCapture::ContainerList MediaCapture::GetContainerList(MediaCaptureBackend backend)
{
  if (backend != MediaCaptureBackend::FFmpeg)
    return {};

  Error error;
  const FFmpegBackend* ffmpeg = GetFFmpegBackend(&error);
  if (!ffmpeg)
  {
    ERROR_LOG("{}", error.GetDescription());
    return {};
  }
  return ffmpeg->get_container_list();
}

MediaCapture::CodecList MediaCapture::GetVideoCodecList(MediaCaptureBackend backend, const char* container)
{
  if (backend != MediaCaptureBackend::FFmpeg)
    return {};

  Error error;
  const FFmpegBackend* ffmpeg = GetFFmpegBackend(&error);
  if (!ffmpeg)
  {
    ERROR_LOG("{}", error.GetDescription());
    return {};
  }
  return ffmpeg->get_video_codec_list(container);
}

MediaCapture::CodecList MediaCapture::GetAudioCodecList(MediaCaptureBackend backend, const char* container)
{
  if (backend != MediaCaptureBackend::FFmpeg)
    return {};

  Error error;
  const FFmpegBackend* ffmpeg = GetFFmpegBackend(&error);
  if (!ffmpeg)
  {
    ERROR_LOG("{}", error.GetDescription());
    return {};
  }
  return ffmpeg->get_audio_codec_list(container);
}

// Null for another back end comes with the error untouched; otherwise the error is left to the
// loader or to the back end's create.
std::unique_ptr<MediaCapture> MediaCapture::Create(MediaCaptureBackend backend, Error* error)
{
  if (backend != MediaCaptureBackend::FFmpeg)
    return {};

  const FFmpegBackend* ffmpeg = GetFFmpegBackend(error);
  return ffmpeg ? ffmpeg->create(error) : nullptr;
}

MediaCaptureBase::MediaCaptureBase() = default;

MediaCaptureBase::~MediaCaptureBase() = default;

bool MediaCaptureBase::BeginCapture(float fps, float aspect, u32 width, u32 height, GPUTexture::Format texture_format,
                                    u32 sample_rate, std::string path, bool capture_video, std::string_view video_codec,
                                    u32 video_bitrate, std::string_view video_codec_args, bool capture_audio,
                                    std::string_view audio_codec, u32 audio_bitrate, std::string_view audio_codec_args,
                                    Error* error)
{
  m_video_render_texture_format = texture_format;
  m_video_width = width;
  m_video_height = height;
  m_video_fps = fps;

  if (path.empty())
  {
    Error::SetStringView(error, "No path specified.");
    return false;
  }

  // 1920x1080 passes, but 1366x768 fails because 1366 % 8 is 6. Without video the size and rate
  // are not checked and may be 0.
  if (capture_video && ((height % 8) != 0 || height == 0 || fps == 0.0f || width == 0 || (width % 8) != 0))
  {
    Error::SetStringView(error, "Invalid video dimensions/rate.");
    return false;
  }

  m_path = std::move(path);
  // Must be set before the encoder thread starts: its loop would otherwise see a stopped capture
  // with an empty queue and exit at once.
  m_capturing.store(true, std::memory_order_release);

  if (capture_audio)
  {
    // Six seconds of stereo.
    m_audio_buffer_length = sample_rate * 12;
    // At 48000 Hz this is 576000 values, a capacity of 288000 stereo frames. The memory can start
    // uninitialised because samples are written before m_audio_buffer_size counts them.
    m_audio_buffer = std::make_unique_for_overwrite<s16[]>(m_audio_buffer_length);
  }

  INFO_LOG("Initializing capture:");
  if (capture_video)
  {
    INFO_LOG("  Video: FPS={}, Aspect={}, Codec={}, Bitrate={}, Args={}", fps, aspect, video_codec, video_bitrate,
             video_codec_args);
  }
  if (capture_audio)
  {
    INFO_LOG("  Audio: SampleRate={}, Codec={}, Bitrate={}, Args={}", sample_rate, audio_codec, audio_bitrate,
             audio_codec_args);
  }

  // The back end is set up before the thread exists, so a failure here has no thread to stop.
  if (!InternalBeginCapture(fps, aspect, sample_rate, capture_video, video_codec, video_bitrate, video_codec_args,
                            capture_audio, audio_codec, audio_bitrate, audio_codec_args, error))
  {
    ClearState();
    return false;
  }

  StartEncoderThread();
  return true;
}

bool MediaCaptureBase::EndCapture(Error* error)
{
  std::unique_lock lock(m_lock);
  const bool result = InternalEndCapture(lock, error);
  // The back end has set m_output_finished by now, and the error already holds the text that gets
  // the suffix.
  if (!result)
    KeepOrDeleteOutputFile(error);
  ClearState();
  return result;
}

void MediaCaptureBase::KeepOrDeleteOutputFile(Error* error)
{
  if (m_path.empty() || !FileSystem::FileExists(m_path.c_str()))
    return;

  // What was recorded before a failure is the user's, but only a finished container plays it (an mp4 without its
  // index opens nowhere): any other file goes.
  const std::string file_name(Path::GetFileName(m_path));
  FILESYSTEM_STAT_DATA sd;
  // An empty file holds nothing worth keeping, even if the back end finished it.
  if (m_output_finished && FileSystem::StatFile(m_path.c_str(), &sd) && sd.Size > 0)
  {
    INFO_LOG("Kept output file {} ({} bytes) after the failure.", file_name, sd.Size);
    if (error)
      error->AddSuffix(fmt::format("; what was recorded until then is kept in '{}'", file_name));
    return;
  }

  // Success clears m_path, which is why the name was copied earlier and how the outcome is told
  // apart below.
  DeleteOutputFile();
  if (error)
  {
    if (m_path.empty())
      error->AddSuffix(fmt::format("; the unfinished file '{}' was deleted", file_name));
    else
      error->AddSuffix(fmt::format("; the unfinished file '{}' couldn't be deleted", file_name));
  }
}

bool MediaCaptureBase::InternalEndCapture(std::unique_lock<std::mutex>& lock, Error* error)
{
  // After an error, frames not yet mapped are abandoned; the encoder thread still frees those
  // already queued for it.
  if (!m_encoding_error.load(std::memory_order_acquire))
    ProcessAllInFlightFrames(lock);

  // Changed under the lock, so the encoder thread cannot miss it between testing its condition and
  // going to sleep.
  m_capturing.store(false, std::memory_order_release);
  StopEncoderThread(lock);

  // Read after the thread ended: a frame that failed while the pipeline drained fails the capture too.
  if (m_encoding_error.load(std::memory_order_acquire))
  {
    Error::SetString(error, m_encoding_error_text);
    return false;
  }
  return true;
}

const std::string& MediaCaptureBase::GetPath() const
{
  return m_path;
}

// Gives "game_part002.mp4" for "game.mp4" and "game_part003.mp4" for "game_part002.mp4". The
// padding is a minimum width, so part 1000 follows part 999.
std::string MediaCaptureBase::GetNextCapturePath() const
{
  const std::string_view extension = Path::GetExtension(m_path);
  std::string_view title = Path::GetFileTitle(m_path);
  u64 part = 2;

  // Only the last "_part" counts: "a_part1_part2" continues as "a_part1_part003".
  if (const size_t pos = title.rfind("_part"); pos != std::string_view::npos)
  {
    const std::string_view digits = title.substr(pos + 5);
    // Text other than digits belongs to the title, so "game_partial" becomes
    // "game_partial_part002". An empty remainder passes this test and the suffix is cut.
    if (std::all_of(digits.begin(), digits.end(), [](char ch) { return (ch >= '0' && ch <= '9'); }))
    {
      title = title.substr(0, pos);
      // Widened before adding, so 4294967295 is followed by 4294967296 rather than 0. Without a
      // parsed number the part stays 2.
      if (const std::optional<u32> number = StringUtil::FromChars<u32>(digits); number.has_value())
        part = static_cast<u64>(number.value()) + 1;
    }
  }

  return Path::Combine(Path::GetDirectory(m_path), fmt::format("{}_part{:03d}.{}", title, part, extension));
}

u32 MediaCaptureBase::GetVideoWidth() const
{
  return m_video_width;
}

u32 MediaCaptureBase::GetVideoHeight() const
{
  return m_video_height;
}

float MediaCaptureBase::GetVideoFPS() const
{
  return m_video_fps;
}

float MediaCaptureBase::GetCaptureThreadUsage() const
{
  return m_encoder_thread_usage;
}

float MediaCaptureBase::GetCaptureThreadTime() const
{
  return m_encoder_thread_time;
}

// Works on the processor time used since the previous call; the first call covers everything since
// the thread began. Both factors are multiplied in, despite their names.
void MediaCaptureBase::UpdateCaptureThreadUsage(double pct_divider, double time_divider)
{
  const u64 time = m_encoder_thread.GetCPUTime();
  const u64 delta = time - m_encoder_thread_last_time;
  m_encoder_thread_usage = static_cast<float>(static_cast<double>(delta) * pct_divider);
  m_encoder_thread_time = static_cast<float>(static_cast<double>(delta) * time_divider);
  m_encoder_thread_last_time = time;
}

// Created on first use at the size and format given to BeginCapture, then reused. A failed
// creation is tried again on the next call.
GPUTexture* MediaCaptureBase::GetRenderTexture()
{
  if (m_render_texture)
    return m_render_texture.get();

  m_render_texture = g_gpu_device->CreateTexture(m_video_width, m_video_height, 1, 1, 1, GPUTexture::Type::RenderTarget,
                                                 m_video_render_texture_format);
  if (!m_render_texture)
    ERROR_LOG("Failed to create {}x{} render texture.", m_video_width, m_video_height);
  return m_render_texture.get();
}

bool MediaCaptureBase::DeliverVideoFrame(GPUTexture* texture)
{
  std::unique_lock lock(m_lock);
  if (m_encoding_error.load(std::memory_order_acquire))
    return false;

  // The fourth delivery finds three frames waiting, so frame 0 is mapped and queued for the
  // encoder before frame 3 is copied. This keeps at most three entries waiting for a map.
  if (m_frames_pending_map >= MAP_FRAMES_BEHIND)
    ProcessFramePendingMap(lock);

  // The encoder has the entry still: wait for it rather than drop the frame.
  PendingFrame& pf = m_pending_frames[m_pending_frames_pos];
  // This ends even after an encoding error, because the encoder thread also frees the entries it
  // discards.
  while (pf.state == PendingFrame::State::NeedsEncoding)
    m_frame_encoded_cv.wait(lock);

  // Entries keep their download texture between frames; only a change of size replaces it.
  if (pf.tex && (pf.tex->GetWidth() != texture->GetWidth() || pf.tex->GetHeight() != texture->GetHeight()))
    pf.tex.reset();
  if (!pf.tex)
  {
    pf.tex = g_gpu_device->CreateDownloadTexture(texture->GetWidth(), texture->GetHeight(), texture->GetFormat());
    if (!pf.tex)
    {
      ERROR_LOG("Failed to create {}x{} download texture", texture->GetWidth(), texture->GetHeight());
      return false;
    }
  }

  // The area copied is the capture's size, not the texture's, so the texture must be at least that
  // large.
  pf.tex->CopyFromTexture(0, 0, texture, 0, 0, m_video_width, m_video_height, 0, 0, true);
  // Timestamps count frames from 0. A frame refused above uses none, so the sequence has no gap.
  pf.pts = m_next_video_pts++;
  pf.state = PendingFrame::State::NeedsMap;
  m_pending_frames_pos = (m_pending_frames_pos + 1) % NUM_PENDING_FRAMES;
  m_frames_pending_map++;
  return true;
}

// Moves the oldest copied frame on to the encoder; at least one must be waiting. The entry can be
// used while unlocked because the encoder does not take it before m_frames_pending_encode is
// raised.
void MediaCaptureBase::ProcessFramePendingMap(std::unique_lock<std::mutex>& lock)
{
  PendingFrame& pf = m_pending_frames[m_frames_map_consume_pos];

  // The flush waits for the GPU's copy: not under the lock.
  lock.unlock();
  if (pf.tex->NeedsFlush())
    pf.tex->Flush();
  // A frame that fails to map is queued all the same: the encoder skips its picture, but the ring
  // stays in order and the audio up to its timestamp is still encoded.
  if (!pf.tex->Map(0, 0, m_video_width, m_video_height))
    WARNING_LOG("Failed to map previously flushed frame.");
  lock.lock();

  pf.state = PendingFrame::State::NeedsEncoding;
  m_frames_map_consume_pos = (m_frames_map_consume_pos + 1) % NUM_PENDING_FRAMES;
  m_frames_pending_map--;
  m_frames_pending_encode++;
  m_frame_ready_cv.notify_one();
}

// Returns with the lock held and nothing left to map. The encoder's queue is empty too, unless an
// error cut the wait short.
void MediaCaptureBase::ProcessAllInFlightFrames(std::unique_lock<std::mutex>& lock)
{
  while (m_frames_pending_map > 0)
    ProcessFramePendingMap(lock);

  // After an error the encoder discards frames without consuming audio: do not wait for it.
  while (m_frames_pending_encode > 0 && !m_encoding_error.load(std::memory_order_acquire))
    m_frame_encoded_cv.wait(lock);
}

void MediaCaptureBase::StartEncoderThread()
{
  INFO_LOG("Starting encoder thread.");
  m_encoder_thread_started = m_encoder_thread.Start([this]() { EncoderThreadEntryPoint(); });
}

// m_capturing must already be false, or the join would never return. The lock is given up for the
// join because the thread needs it to drain its queue, and is held again on return.
void MediaCaptureBase::StopEncoderThread(std::unique_lock<std::mutex>& lock)
{
  if (!m_encoder_thread_started)
    return;

  INFO_LOG("Stopping encoder thread.");
  m_frame_ready_cv.notify_one();
  lock.unlock();
  m_encoder_thread.Join();
  m_encoder_thread_started = false;
  lock.lock();
}

// Takes one queued entry per turn. The lock covers the ring's bookkeeping but not the encoding, so
// new frames can be delivered meanwhile.
void MediaCaptureBase::EncoderThreadEntryPoint()
{
  Threading::SetNameOfCurrentThread("Media Capture Encoding");

  Error error;
  std::unique_lock lock(m_lock);
  for (;;)
  {
    m_frame_ready_cv.wait(lock, [this]()
                          { return (m_frames_pending_encode > 0 || !m_capturing.load(std::memory_order_acquire)); });
    // A stopped capture still drains what was queued.
    if (m_frames_pending_encode == 0)
      break;

    PendingFrame& pf = m_pending_frames[m_frames_encode_consume_pos];
    lock.unlock();

    // Once an error is set, entries are still taken and freed without encoding, so that a thread
    // waiting for a free entry gets one.
    bool okay = !m_encoding_error.load(std::memory_order_acquire);
    if (okay)
    {
      // An entry queued by an audio-only capture has no mapped texture and goes straight to the
      // audio step.
      if (IsCapturingVideo() && pf.tex && pf.tex->IsMapped())
        okay = SendFrame(pf, &error);
      if (okay && IsCapturingAudio())
        okay = ProcessAudioPackets(pf.pts, &error);
    }

    lock.lock();
    if (!okay)
    {
      ERROR_LOG("Encoding error: {}", error.GetDescription());
      // Discarded frames come through here as well, so only the first failure's text is kept. It
      // is written before the flag is set, and a reader that sees the flag finds the text
      // complete.
      if (!m_encoding_error.load(std::memory_order_acquire))
        m_encoding_error_text = fmt::format("Encoding error: {}", error.GetDescription());
      m_encoding_error.store(true, std::memory_order_release);
    }

    pf.state = PendingFrame::State::Free;
    m_frames_encode_consume_pos = (m_frames_encode_consume_pos + 1) % NUM_PENDING_FRAMES;
    m_frames_pending_encode--;
    // Video delivery, draining and audio delivery wait on this one condition variable for
    // different things; waking a single waiter could pick one that cannot go on yet.
    m_frame_encoded_cv.notify_all();
  }
}

// Blocks while the ring lacks room. num_frames must not exceed the capacity, or the wait could end
// only by the capture stopping or failing. Without audio capture it returns true, since false
// would mean failure.
bool MediaCaptureBase::DeliverAudioFrames(const s16* frames, u32 num_frames)
{
  if (!IsCapturingAudio())
    return true;
  if (!m_capturing.load(std::memory_order_acquire) || m_encoding_error.load(std::memory_order_acquire))
    return false;

  const u32 capacity = GetAudioBufferCapacity();
  // Testing without the lock is enough: only this producer adds frames, so the free space cannot
  // shrink in the meantime.
  if ((capacity - m_audio_buffer_size.load(std::memory_order_acquire)) < num_frames)
  {
    // Nothing is dropped: wait for the encoder to take enough.
    std::unique_lock lock(m_lock);
    m_frame_encoded_cv.wait(lock,
                            [this, capacity, num_frames]()
                            {
                              return (!m_capturing.load(std::memory_order_acquire) ||
                                      m_encoding_error.load(std::memory_order_acquire) ||
                                      (capacity - m_audio_buffer_size.load(std::memory_order_acquire)) >= num_frames);
                            });
    // The wait also ends on a stop or an error, when there may still be no room.
    if (!m_capturing.load(std::memory_order_acquire) || m_encoding_error.load(std::memory_order_acquire))
      return false;
  }

  // At most two pieces, split at the ring's end.
  const s16* src = frames;
  u32 remaining = num_frames;
  while (remaining > 0)
  {
    // With a capacity of 10 and the write position at 8, five frames are copied as two and then
    // three, leaving the position at 3.
    const u32 count = std::min(remaining, capacity - m_audio_buffer_write_pos);
    std::memcpy(&m_audio_buffer[m_audio_buffer_write_pos * 2], src, sizeof(s16) * 2 * count);
    src += count * 2;
    remaining -= count;
    m_audio_buffer_write_pos = (m_audio_buffer_write_pos + count) % capacity;
  }

  // Raised only after the copy, so an encoder that sees the new size also sees the samples.
  const u32 old_size = m_audio_buffer_size.fetch_add(num_frames, std::memory_order_acq_rel);

  // With video, audio is encoded along with the frames.
  if (IsCapturingVideo())
    return true;

  // Audio alone: wake the encoder once an encoder frame's worth is buffered.
  if ((old_size + num_frames) < m_audio_frame_size)
    return true;

  // With an encoder frame of 1024, a total of 800 has returned by now, while 1600 goes on to wake
  // the encoder.
  std::unique_lock lock(m_lock);
  if (m_capturing.load(std::memory_order_acquire))
  {
    // The entry holds no picture and its timestamp is not set here; it only makes the encoder loop
    // run once.
    m_pending_frames[m_pending_frames_pos].state = PendingFrame::State::NeedsEncoding;
    m_pending_frames_pos = (m_pending_frames_pos + 1) % NUM_PENDING_FRAMES;
    m_frames_pending_encode++;
    m_frame_ready_cv.notify_one();
  }
  return m_capturing.load(std::memory_order_acquire);
}

// Draining comes first, so that the encoder is not reading audio when the positions go back to 0.
// DeliverAudioFrames must not run at the same time, as it moves the write position without the
// lock. After an error nothing is flushed.
void MediaCaptureBase::Flush()
{
  std::unique_lock lock(m_lock);
  if (m_encoding_error.load(std::memory_order_acquire))
    return;

  ProcessAllInFlightFrames(lock);

  if (IsCapturingAudio())
  {
    if (const u32 buffered = m_audio_buffer_size.load(std::memory_order_acquire); buffered != 0)
      WARNING_LOG("Dropping {} audio frames for buffer clear.", buffered);
    m_audio_buffer_read_pos = 0;
    m_audio_buffer_write_pos = 0;
    m_audio_buffer_size.store(0, std::memory_order_release);
  }
}

// A failed deletion keeps m_path, so KeepOrDeleteOutputFile can tell that the file is still there.
void MediaCaptureBase::DeleteOutputFile()
{
  if (m_path.empty())
    return;

  Error error;
  if (FileSystem::DeleteFile(m_path.c_str(), &error))
  {
    INFO_LOG("Deleted output file {}", Path::GetFileName(m_path));
    m_path.clear();
  }
  else
  {
    ERROR_LOG("Failed to delete output file '{}': {}", Path::GetFileName(m_path), error.GetDescription());
  }
}

// Runs only while no encoder thread exists: before it is started or after it is joined. The path,
// video size and render texture are left alone here, so GetPath still answers after a successful
// capture.
void MediaCaptureBase::ClearState()
{
  m_next_video_pts = 0;
  m_next_audio_pts = 0;

  // Frames abandoned after an error are dropped here together with their textures.
  for (PendingFrame& pf : m_pending_frames)
  {
    pf.tex.reset();
    pf.pts = 0;
    pf.state = PendingFrame::State::Free;
  }
  m_pending_frames_pos = 0;
  m_frames_pending_map = 0;
  m_frames_map_consume_pos = 0;
  m_frames_pending_encode = 0;
  m_frames_encode_consume_pos = 0;

  m_audio_buffer_read_pos = 0;
  m_audio_buffer_write_pos = 0;
  m_audio_buffer_size.store(0, std::memory_order_release);
  m_audio_frame_pos = 0;
  m_audio_buffer.reset();
  m_audio_buffer_length = 0;

  // InternalEndCapture has already copied the text into the caller's error, so it can be cleared.
  m_encoding_error.store(false, std::memory_order_release);
  m_encoding_error_text.clear();
}
