#pragma once

#include "common/types.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Error;
class FreeSurroundDecoder;
class SettingsInterface;

// Output back ends. Only Null can be created on this platform.
enum class AudioBackend : u8
{
  Null,
  Cubeb,
  SDL,
  Count
};

enum class AudioStretchMode : u8
{
  None,
  Resample,
  TimeStretch,
  Count
};

enum class AudioExpansionMode : u8
{
  Disabled,
  StereoLFE,
  Quadraphonic,
  QuadraphonicLFE,
  Surround51,
  Surround71,
  Count
};

// Every tunable of the output stream, kept in the settings record and copied into each stream.
struct AudioStreamParameters
{
  AudioStretchMode stretch_mode = AudioStretchMode::TimeStretch;
  AudioExpansionMode expansion_mode = AudioExpansionMode::Disabled;
  u16 buffer_ms = 50;
  u16 output_latency_ms = 20;
  bool output_latency_minimal = false;
  u16 stretch_sequence_length_ms = 30;
  u16 stretch_seekwindow_ms = 20;
  u16 stretch_overlap_ms = 10;
  bool stretch_use_quickseek = false;
  bool stretch_use_aa_filter = false;
  float expand_circular_wrap = 90.0f;
  float expand_shift = 0.0f;
  float expand_depth = 1.0f;
  float expand_focus = 0.0f;
  float expand_center_image = 1.0f;
  float expand_front_separation = 1.0f;
  float expand_rear_separation = 1.0f;
  u16 expand_block_size = 2048;
  u8 expand_low_cutoff = 40;
  u8 expand_high_cutoff = 90;

  // Missing or unparsable keys take the default; values outside their range are clamped.
  void Load(SettingsInterface& si, const char* section);
  void Save(SettingsInterface& si, const char* section) const;
  void Clear(SettingsInterface& si, const char* section);

  // Bit-for-bit comparison, so that -0.0 and 0.0 differ.
  bool operator==(const AudioStreamParameters& rhs) const;
  bool operator!=(const AudioStreamParameters& rhs) const;
};

// Buffers interleaved signed 16-bit frames between a producer (the SPU) and a consumer (the frontend). Writes are
// gathered into chunks of CHUNK_SIZE frames before they reach the ring; reads apply the output volume and fill
// underruns. There is no device and no thread: both sides run on the emulation thread.
class AudioStream
{
public:
  static constexpr u32 CHUNK_SIZE = 64;

  using SampleReader = void (*)(s16* dest, const s16* src, u32 num_frames);

  struct DeviceInfo
  {
    std::string name;
    std::string display_name;
    u32 minimum_latency_frames;

    DeviceInfo(std::string name_, std::string display_name_, u32 minimum_latency_);
    ~DeviceInfo();
  };

  // (name, display name) of each driver of a back end.
  using DriverList = std::vector<std::pair<std::string, std::string>>;
  using DeviceList = std::vector<DeviceInfo>;

  virtual ~AudioStream();

  static std::unique_ptr<AudioStream> CreateStream(AudioBackend backend, u32 sample_rate,
                                                   const AudioStreamParameters& parameters, const char* driver_name,
                                                   const char* device_name, Error* error = nullptr);
  static std::unique_ptr<AudioStream> CreateNullStream(u32 sample_rate, u32 buffer_ms);

  static DriverList GetDriverNames(AudioBackend backend);
  static DeviceList GetOutputDevices(AudioBackend backend, const char* driver, u32 sample_rate);

  static std::optional<AudioBackend> ParseBackendName(const char* str);
  static const char* GetBackendName(AudioBackend backend);
  static const char* GetBackendDisplayName(AudioBackend backend);

  static std::optional<AudioStretchMode> ParseStretchMode(const char* str);
  static const char* GetStretchModeName(AudioStretchMode mode);
  static const char* GetStretchModeDisplayName(AudioStretchMode mode);

  static std::optional<AudioExpansionMode> ParseExpansionMode(const char* str);
  static const char* GetExpansionModeName(AudioExpansionMode mode);
  static const char* GetExpansionModeDisplayName(AudioExpansionMode mode);

  // Frame counts rounded up to whole chunks. Computed in 64 bits and saturated, so large lengths cannot wrap.
  static u32 GetAlignedBufferSize(u32 frames);
  static u32 GetBufferSizeForMS(u32 sample_rate, u32 ms);
  static u32 GetMSForBufferSize(u32 sample_rate, u32 frames);

  static void StereoSampleReaderImpl(s16* dest, const s16* src, u32 num_frames);

  ALWAYS_INLINE u32 GetSampleRate() const { return m_sample_rate; }
  ALWAYS_INLINE u32 GetBufferSize() const { return m_buffer_size; }
  ALWAYS_INLINE u32 GetTargetBufferSize() const { return m_target_buffer_size; }
  ALWAYS_INLINE u32 GetOutputVolume() const { return m_output_volume; }
  ALWAYS_INLINE u32 GetInternalChannels() const { return m_internal_channels; }
  ALWAYS_INLINE u32 GetOutputChannels() const { return m_output_channels; }
  ALWAYS_INLINE bool IsPaused() const { return m_paused; }
  ALWAYS_INLINE const AudioStreamParameters& GetParameters() const { return m_parameters; }

  // An estimate only when read from outside the owning thread.
  u32 GetBufferedFramesRelaxed() const;

  virtual void SetPaused(bool paused);
  void SetOutputVolume(u32 volume);

  // Playback rate factor the time-stretch controller aims at; 1.0 is normal speed.
  void SetNominalRate(float rate);

  // Switches the time-stretch mode of a live stream.
  void SetStretchMode(AudioStretchMode mode);
  ALWAYS_INLINE float GetNominalRate() const { return m_nominal_rate; }

  // Hands out room in the current chunk; the producer writes at most num_frames stereo frames, then calls EndWrite.
  void BeginWrite(s16** buffer_ptr, u32* num_frames);
  void EndWrite(u32 num_frames);

  // Always fills num_frames frames of GetOutputChannels() samples, stretching or silencing on underrun.
  void ReadFrames(s16* samples, u32 num_frames);

  // Reads no more than is buffered, so it never underruns. Returns the frames read.
  u32 ReadBufferedFrames(s16* samples, u32 num_frames);

  // Drops everything buffered in the ring. A chunk being gathered is kept.
  void EmptyBuffer();

protected:
  AudioStream(u32 sample_rate, const AudioStreamParameters& parameters);

  void BaseInitialize(SampleReader sample_reader);

  void AllocateBuffer();
  void DestroyBuffer();

  // Copies frames of m_internal_channels samples into the ring, applying the overflow rule of the stretch mode.
  void InternalWriteFrames(const s16* frames, u32 num_frames);

  // The time-stretch control loop, run after every block in TimeStretch mode, and its history step.
  void UpdateStretchTempo();
  float AddAndGetAverageTempo(float value);
  void StretchOverrun();
  void StretchUnderrun();

  // What the control loop last gave the stretcher, and its state.
  ALWAYS_INLINE float GetStretchTempo() const { return m_stretch_tempo; }
  ALWAYS_INLINE float GetDynamicTarget() const { return m_dynamic_target; }
  ALWAYS_INLINE bool IsStretchInactive() const { return m_stretch_inactive; }
  ALWAYS_INLINE u32 GetStretchResetCount() const { return m_stretch_reset_count; }
  ALWAYS_INLINE u32 GetTempoHistoryCount() const { return m_tempo_history_count; }
  ALWAYS_INLINE const FreeSurroundDecoder* GetExpander() const { return m_expander.get(); }

private:
  static constexpr u32 MAX_TEMPO_HISTORY = 256;
  static constexpr u32 STRETCH_RESET_THRESHOLD = 5;

  // The ring is full one frame short of its size, so one chunk needs two chunks of room.
  static constexpr u32 MIN_BUFFER_SIZE = CHUNK_SIZE * 2;

  // Frames dropped from the old end when a time-stretched write meets a full ring.
  static constexpr u32 TIMESTRETCH_OVERRUN_DROP = 128;

  static void S16ChunkToFloat(float* dest, const s16* src);
  static void FloatToS16(s16* dest, const float* src, u32 num_samples);

  void ExpandAllocate();
  void StretchAllocate();
  void StretchDestroy();
  void StretchWriteBlock(const float* block);
  void SetStretchTempo(float tempo);

  void ReadFromRing(s16* samples, u32 num_frames);
  void ApplyVolume(s16* samples, u32 num_samples) const;

  u32 m_sample_rate = 0;
  u32 m_output_volume = 100;
  AudioStreamParameters m_parameters;
  u8 m_internal_channels = 0;
  u8 m_output_channels = 0;
  bool m_stretch_inactive = false;
  bool m_compensating_underrun = false;
  bool m_paused = false;

  u32 m_buffer_size = 0;
  std::unique_ptr<s16[]> m_buffer;
  SampleReader m_sample_reader = nullptr;
  u32 m_read_pos = 0;
  u32 m_write_pos = 0;

  // Time-stretch controller state.
  u32 m_target_buffer_size = 0;
  u32 m_stretch_reset_count = 5;
  u32 m_stretch_steady_count = 0;
  float m_nominal_rate = 1.0f;
  float m_dynamic_target = 0.0f;
  u32 m_tempo_history_pos = 0;
  u32 m_tempo_history_count = 0;

  u32 m_staging_pos = 0; // in samples, not frames
  std::array<float, MAX_TEMPO_HISTORY> m_tempo_history = {};
  std::unique_ptr<s16[]> m_staging_buffer;
  std::unique_ptr<float[]> m_float_buffer;

  // SoundTouch instance, present while the stretch mode is not None.
  void* m_stretcher = nullptr;
  float m_stretch_tempo = 1.0f;

  // Surround upmixer, its input and position within its block.
  std::unique_ptr<FreeSurroundDecoder> m_expander;
  std::unique_ptr<float[]> m_expand_input;
  const float* m_expand_output = nullptr;
  u32 m_expand_pos = 0;
};
