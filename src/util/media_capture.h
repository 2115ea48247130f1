#pragma once

#include "common/threading.h"
#include "common/types.h"

#include "util/gpu_device/gpu_texture.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;

enum class MediaCaptureBackend : u8
{
  FFmpeg,
  MaxCount,
};

// A recording of the presented display and the emulated audio into one file.
class MediaCapture
{
public:
  // (name, display name) pairs, e.g. ("mp4", "MPEG-4 Part 14").
  using ContainerName = std::pair<std::string, std::string>;
  using ContainerList = std::vector<ContainerName>;
  using CodecName = std::pair<std::string, std::string>;
  using CodecList = std::vector<CodecName>;

  static constexpr MediaCaptureBackend DEFAULT_BACKEND = MediaCaptureBackend::FFmpeg;

  virtual ~MediaCapture();

  // The name stored in "MediaCapture"/"Backend" is matched exactly.
  static std::optional<MediaCaptureBackend> ParseBackendName(const char* name);
  static const char* GetBackendName(MediaCaptureBackend backend);
  static const char* GetBackendDisplayName(MediaCaptureBackend backend);

  // Rounds both up to a multiple of 8, as the encoders want; 0 stays 0.
  static void AdjustVideoSize(u32* width, u32* height);

  // Empty (with the reason logged) when the back end's libraries cannot be loaded.
  static ContainerList GetContainerList(MediaCaptureBackend backend);
  static CodecList GetVideoCodecList(MediaCaptureBackend backend, const char* container);
  static CodecList GetAudioCodecList(MediaCaptureBackend backend, const char* container);

  static std::unique_ptr<MediaCapture> Create(MediaCaptureBackend backend, Error* error);

  // One object serves one capture: it is destroyed after EndCapture, and after a failed BeginCapture. Both run on
  // the device thread.
  virtual bool BeginCapture(float fps, float aspect, u32 width, u32 height, GPUTexture::Format texture_format,
                            u32 sample_rate, std::string path, bool capture_video, std::string_view video_codec,
                            u32 video_bitrate, std::string_view video_codec_args, bool capture_audio,
                            std::string_view audio_codec, u32 audio_bitrate, std::string_view audio_codec_args,
                            Error* error) = 0;
  virtual bool EndCapture(Error* error) = 0;

  virtual const std::string& GetPath() const = 0;
  // Where a capture that must go on in a new file continues: "name_partNNN.ext" beside the current file.
  virtual std::string GetNextCapturePath() const = 0;
  virtual bool IsCapturingAudio() const = 0;
  virtual bool IsCapturingVideo() const = 0;
  virtual u32 GetVideoWidth() const = 0;
  virtual u32 GetVideoHeight() const = 0;
  virtual float GetVideoFPS() const = 0;

  // Whole seconds recorded so far.
  virtual s64 GetElapsedTime() const = 0;

  // The encoder thread's usage (percent) and time (milliseconds per frame) over the last update.
  virtual float GetCaptureThreadUsage() const = 0;
  virtual float GetCaptureThreadTime() const = 0;
  // Applies to the encoder thread's processor time the factors the performance counters use for their threads.
  virtual void UpdateCaptureThreadUsage(double pct_divider, double time_divider) = 0;

  // The target the display is drawn into, then handed over by DeliverVideoFrame; device thread, null on failure.
  virtual GPUTexture* GetRenderTexture() = 0;
  // False means the capture failed and must be stopped.
  virtual bool DeliverVideoFrame(GPUTexture* texture) = 0;
  // Interleaved stereo frames, on the CPU thread; false means the capture failed and must be stopped.
  virtual bool DeliverAudioFrames(const s16* frames, u32 num_frames) = 0;
  // Encodes every queued frame and drops the buffered audio.
  virtual void Flush() = 0;
};

// What every back end shares: the render texture, the read-back ring, the audio ring and the encoder thread. A back
// end encodes one frame in SendFrame and the buffered audio in ProcessAudioPackets, both on the encoder thread.
class MediaCaptureBase : public MediaCapture
{
public:
  static constexpr u32 NUM_PENDING_FRAMES = 6;
  // A delivered frame is read back once this many newer ones wait, so the GPU has had time for its copy.
  static constexpr u32 MAP_FRAMES_BEHIND = 3;

  struct PendingFrame
  {
    enum class State : u32
    {
      Free,
      NeedsMap,
      NeedsEncoding,
    };

    std::unique_ptr<GPUDownloadTexture> tex;
    s64 pts = 0;
    State state = State::Free;
  };

  ~MediaCaptureBase() override;

  bool BeginCapture(float fps, float aspect, u32 width, u32 height, GPUTexture::Format texture_format, u32 sample_rate,
                    std::string path, bool capture_video, std::string_view video_codec, u32 video_bitrate,
                    std::string_view video_codec_args, bool capture_audio, std::string_view audio_codec,
                    u32 audio_bitrate, std::string_view audio_codec_args, Error* error) override;
  bool EndCapture(Error* error) override;

  const std::string& GetPath() const override;
  std::string GetNextCapturePath() const override;
  u32 GetVideoWidth() const override;
  u32 GetVideoHeight() const override;
  float GetVideoFPS() const override;

  float GetCaptureThreadUsage() const override;
  float GetCaptureThreadTime() const override;
  void UpdateCaptureThreadUsage(double pct_divider, double time_divider) override;

  GPUTexture* GetRenderTexture() override;
  bool DeliverVideoFrame(GPUTexture* texture) override;
  bool DeliverAudioFrames(const s16* frames, u32 num_frames) override;
  void Flush() override;

protected:
  MediaCaptureBase();

  // Releases the capture's resources; the base resets its rings and timestamps.
  virtual void ClearState();
  virtual bool SendFrame(const PendingFrame& frame, Error* error) = 0;
  // Encodes buffered audio, up to the video timestamp when video is captured.
  virtual bool ProcessAudioPackets(s64 video_pts, Error* error) = 0;
  virtual bool InternalBeginCapture(float fps, float aspect, u32 sample_rate, bool capture_video,
                                    std::string_view video_codec, u32 video_bitrate, std::string_view video_codec_args,
                                    bool capture_audio, std::string_view audio_codec, u32 audio_bitrate,
                                    std::string_view audio_codec_args, Error* error) = 0;
  // Drains the pipeline and stops the encoder thread; a back end calls this first, then finishes its file. When it
  // fails, a back end that still closed a complete file (one that plays what was recorded) sets m_output_finished.
  virtual bool InternalEndCapture(std::unique_lock<std::mutex>& lock, Error* error);

  // Stereo frames the audio ring holds.
  u32 GetAudioBufferCapacity() const { return m_audio_buffer_length / 2; }

  mutable std::mutex m_lock;
  std::string m_path;
  std::atomic_bool m_capturing{false};
  std::atomic_bool m_encoding_error{false};
  // The first encoding failure's text, which EndCapture reports.
  std::string m_encoding_error_text;
  bool m_output_finished = false;

  GPUTexture::Format m_video_render_texture_format = GPUTexture::Format::Unknown;
  u32 m_video_width = 0;
  u32 m_video_height = 0;
  float m_video_fps = 0.0f;
  s64 m_next_video_pts = 0;
  std::unique_ptr<GPUTexture> m_render_texture;

  // Kept by the back end: the next audio timestamp (samples), the position in the current encoder frame and the
  // encoder frame's size (stereo frames), which decides when an audio-only capture wakes the encoder.
  s64 m_next_audio_pts = 0;
  u32 m_audio_frame_pos = 0;
  u32 m_audio_frame_size = 0;

  // Interleaved stereo; the producer alone moves the write position, the encoder thread alone the read position.
  std::unique_ptr<s16[]> m_audio_buffer;
  u32 m_audio_buffer_length = 0;           // 16-bit values
  std::atomic<u32> m_audio_buffer_size{0}; // buffered stereo frames
  u32 m_audio_buffer_write_pos = 0;
  alignas(64) u32 m_audio_buffer_read_pos = 0;

  // The read-back ring and its counters, under the lock; positions advance modulo NUM_PENDING_FRAMES.
  std::array<PendingFrame, NUM_PENDING_FRAMES> m_pending_frames = {};
  u32 m_pending_frames_pos = 0;
  u32 m_frames_pending_map = 0;
  u32 m_frames_map_consume_pos = 0;
  u32 m_frames_pending_encode = 0;
  u32 m_frames_encode_consume_pos = 0;

private:
  void StartEncoderThread();
  void StopEncoderThread(std::unique_lock<std::mutex>& lock);
  void EncoderThreadEntryPoint();
  void ProcessFramePendingMap(std::unique_lock<std::mutex>& lock);
  void ProcessAllInFlightFrames(std::unique_lock<std::mutex>& lock);
  void DeleteOutputFile();
  // After a failure: keeps a file that the back end finished, deletes any other, and says which in the error.
  void KeepOrDeleteOutputFile(Error* error);

  Threading::Thread m_encoder_thread;
  bool m_encoder_thread_started = false;
  u64 m_encoder_thread_last_time = 0;
  float m_encoder_thread_usage = 0.0f;
  float m_encoder_thread_time = 0.0f;

  std::condition_variable m_frame_ready_cv;
  std::condition_variable m_frame_encoded_cv;
};
