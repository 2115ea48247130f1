#pragma once

#include "common/error.h"
#include "common/file_system.h"
#include "common/threading.h"

#include "util/gpu_device/gpu_texture.h"
#include "util/media_capture.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// A capture back end for tests: it writes an empty file at the path, records every frame and audio sample it is asked
// to encode, and can be told to stall (every encode waits until released) or to fail its Nth encode.
class TestMediaCapture final : public MediaCaptureBase
{
public:
  struct Frame
  {
    s64 pts;
    u32 width;
    u32 height;
    u32 first_pixel;
  };

  // Stereo frames per encoder frame; an audio-only capture wakes the encoder once this many are buffered.
  static constexpr u32 AUDIO_FRAME_SIZE = 1024;

  TestMediaCapture() = default;
  ~TestMediaCapture() override = default;

  bool IsCapturingAudio() const override { return m_audio; }
  bool IsCapturingVideo() const override { return m_video; }
  s64 GetElapsedTime() const override
  {
    const std::lock_guard lock(m_lock);
    return m_video ? static_cast<s64>(static_cast<float>(m_next_video_pts) / m_video_fps) : 0;
  }

  // Blocks every encode until Release(); Release() also lets the stalled ones go on.
  void Stall()
  {
    const std::lock_guard lock(m_gate_mutex);
    m_stalled = true;
  }
  void Release()
  {
    {
      const std::lock_guard lock(m_gate_mutex);
      m_stalled = false;
    }
    m_gate_cv.notify_all();
  }
  // The encode calls started so far, stalled ones included.
  u32 GetEncodeCalls() const
  {
    const std::lock_guard lock(m_gate_mutex);
    return m_encode_calls;
  }

  // The nth encode call (1-based, frames and audio together) fails with the text.
  void FailEncode(u32 nth, std::string text)
  {
    const std::lock_guard lock(m_gate_mutex);
    m_fail_at = nth;
    m_fail_text = std::move(text);
  }

  std::vector<Frame> GetFrames() const
  {
    const std::lock_guard lock(m_record_mutex);
    return m_frames;
  }
  std::vector<s16> GetSamples() const
  {
    const std::lock_guard lock(m_record_mutex);
    return m_samples;
  }
  u32 GetAudioPacketCalls() const
  {
    const std::lock_guard lock(m_record_mutex);
    return m_audio_calls;
  }

  u32 GetFramesPendingMap() const
  {
    const std::lock_guard lock(m_lock);
    return m_frames_pending_map;
  }
  u32 GetFramesPendingEncode() const
  {
    const std::lock_guard lock(m_lock);
    return m_frames_pending_encode;
  }

  u32 GetBufferedAudioFrames() const { return m_audio_buffer_size.load(); }
  u32 GetAudioCapacity() const { return GetAudioBufferCapacity(); }

  bool fail_begin = false;
  // After a failure the back end still finished its file, so that it plays what was recorded.
  bool finish_after_failure = false;
  // Off: frames and audio are consumed without being kept, so encoding allocates nothing.
  bool record = true;
  // Processor time each encode spends, so that the encoder thread's usage shows.
  u32 busy_microseconds = 0;

protected:
  bool InternalBeginCapture(float fps, float aspect, u32 sample_rate, bool capture_video, std::string_view video_codec,
                            u32 video_bitrate, std::string_view video_codec_args, bool capture_audio,
                            std::string_view audio_codec, u32 audio_bitrate, std::string_view audio_codec_args,
                            Error* error) override
  {
    if (fail_begin)
    {
      Error::SetStringView(error, "The test back end refused to start.");
      return false;
    }
    m_video = capture_video;
    m_audio = capture_audio;
    m_audio_frame_size = AUDIO_FRAME_SIZE;
    return FileSystem::WriteStringToFile(m_path.c_str(), "", error);
  }

  bool InternalEndCapture(std::unique_lock<std::mutex>& lock, Error* error) override
  {
    const bool result = MediaCaptureBase::InternalEndCapture(lock, error);
    if (!result)
      m_output_finished = finish_after_failure;
    return result;
  }

  bool SendFrame(const PendingFrame& frame, Error* error) override
  {
    if (!Gate(error))
      return false;
    if (!record)
      return true;
    Frame f = {frame.pts, frame.tex->GetWidth(), frame.tex->GetHeight(), 0};
    std::memcpy(&f.first_pixel, frame.tex->GetMapPointer(), sizeof(f.first_pixel));
    const std::lock_guard lock(m_record_mutex);
    m_frames.push_back(f);
    return true;
  }

  bool ProcessAudioPackets(s64 video_pts, Error* error) override
  {
    if (!Gate(error))
      return false;

    // Takes everything buffered, as the consumer of the ring.
    const u32 capacity = GetAudioBufferCapacity();
    u32 count = m_audio_buffer_size.load();
    if (!record)
    {
      m_audio_buffer_read_pos = (m_audio_buffer_read_pos + count) % capacity;
      m_audio_buffer_size.fetch_sub(count);
      return true;
    }
    std::vector<s16> taken;
    taken.reserve(count * 2);
    while (count > 0)
    {
      const u32 piece = std::min(count, capacity - m_audio_buffer_read_pos);
      taken.insert(taken.end(), &m_audio_buffer[m_audio_buffer_read_pos * 2],
                   &m_audio_buffer[(m_audio_buffer_read_pos + piece) * 2]);
      m_audio_buffer_read_pos = (m_audio_buffer_read_pos + piece) % capacity;
      m_audio_buffer_size.fetch_sub(piece);
      count -= piece;
    }

    const std::lock_guard lock(m_record_mutex);
    m_audio_calls++;
    m_samples.insert(m_samples.end(), taken.begin(), taken.end());
    return true;
  }

private:
  bool Gate(Error* error)
  {
    std::unique_lock lock(m_gate_mutex);
    const u32 call = ++m_encode_calls;
    m_gate_cv.notify_all();
    m_gate_cv.wait(lock, [this]() { return !m_stalled; });
    if (busy_microseconds > 0)
    {
      const u64 start = Threading::GetThreadCpuTime();
      while ((Threading::GetThreadCpuTime() - start) < busy_microseconds)
      {
      }
    }
    if (call == m_fail_at)
    {
      Error::SetString(error, m_fail_text);
      return false;
    }
    return true;
  }

  bool m_video = false;
  bool m_audio = false;

  mutable std::mutex m_gate_mutex;
  std::condition_variable m_gate_cv;
  bool m_stalled = false;
  u32 m_encode_calls = 0;
  u32 m_fail_at = 0;
  std::string m_fail_text;

  mutable std::mutex m_record_mutex;
  std::vector<Frame> m_frames;
  std::vector<s16> m_samples;
  u32 m_audio_calls = 0;
};
