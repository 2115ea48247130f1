/*
 * Carries 16-bit audio from a producer to a consumer through a ring buffer, optionally upmixing
 * stereo and stretching it in time on the way, and loads and stores the settings for this. The
 * producer fills a staging chunk between BeginWrite and EndWrite; each full chunk passes through
 * the upmixer, then the stretcher, then into the ring. The consumer pulls with ReadFrames, which
 * converts the channel layout, covers underruns and applies the volume. BaseInitialize must have
 * run before either side starts. In time-stretch mode the ring's fill level sets the tempo after
 * each chunk, while overruns and underruns count towards a restart of that control.
 */
#include "util/audio/audio_stream.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/settings_interface.h"

#include "util/audio/free_surround_decoder.h"
#include "util/translation.h"

// The library exports C names, which its header declares without extern "C" on this platform.
extern "C"
{
#include <SoundTouchDLL.h>
}

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

LOG_CHANNEL(AudioStream);

// The entries follow the enum's order, since a name's index is cast straight to the enum value.
// These strings are matched exactly when parsed, whereas the display names below are only passed
// through translation.
static constexpr std::array<const char*, static_cast<size_t>(AudioBackend::Count)> s_backend_names = {
    "Null",
    "Cubeb",
    "SDL",
};
static constexpr std::array<const char*, static_cast<size_t>(AudioBackend::Count)> s_backend_display_names = {
    "Null (No Output)",
    "Cubeb",
    "SDL",
};

// Saved settings contain these strings, and AudioStreamParameters::Load compares against the same
// spellings written out there, so a renamed entry has to change in both places.
static constexpr std::array<const char*, static_cast<size_t>(AudioStretchMode::Count)> s_stretch_mode_names = {
    "None",
    "Resample",
    "TimeStretch",
};
static constexpr std::array<const char*, static_cast<size_t>(AudioStretchMode::Count)> s_stretch_mode_display_names = {
    "Off (Noisy)",
    "Resampling (Pitch Shift)",
    "Time Stretch (Tempo Change, Best Sound)",
};

static constexpr std::array<const char*, static_cast<size_t>(AudioExpansionMode::Count)> s_expansion_mode_names = {
    "Disabled", "StereoLFE", "Quadraphonic", "QuadraphonicLFE", "Surround51", "Surround71",
};
static constexpr std::array<const char*, static_cast<size_t>(AudioExpansionMode::Count)>
    s_expansion_mode_display_names = {
        "Disabled (Stereo)", "Stereo with LFE", "Quadraphonic", "Quadraphonic with LFE", "5.1 Surround", "7.1 Surround",
};

// Internal (ring) and output (consumer) channel counts per expansion mode. Quadraphonic carries its LFE channel
// inside the stream and drops it on the way out.
static constexpr std::array<std::array<u8, 2>, static_cast<size_t>(AudioExpansionMode::Count)>
    s_expansion_channel_count = {{
        {2, 2},
        {3, 3},
        {5, 4},
        {5, 5},
        {6, 6},
        {8, 8},
    }};

// Largest frame count that is still a whole number of chunks.
static constexpr u32 MAX_ALIGNED_FRAMES = std::numeric_limits<u32>::max() & ~(AudioStream::CHUNK_SIZE - 1);

// Exact, case-sensitive match of a config name.
template<typename E, size_t N>
static std::optional<E> ParseName(const std::array<const char*, N>& names, const char* str)
{
  // A null string gives no value, just like an unknown name, because strcmp must not receive a
  // null pointer.
  if (!str)
    return std::nullopt;

  for (size_t i = 0; i < N; i++)
  {
    if (std::strcmp(str, names[i]) == 0)
      return static_cast<E>(i);
  }
  return std::nullopt;
}

template<typename E, size_t N>
static const char* GetNameOrEmpty(const std::array<const char*, N>& names, E value)
{
  // An enum value outside the table yields an empty string instead of a read past the array's end.
  const size_t index = static_cast<size_t>(value);
  return (index < N) ? names[index] : "";
}

template<typename E, size_t N>
static const char* GetTranslatedNameOrEmpty(const std::array<const char*, N>& names, E value)
{
  const size_t index = static_cast<size_t>(value);
  return (index < N) ? Host::TranslateToCString("AudioStream", names[index]) : "";
}

// Rounds up to whole chunks; with a chunk of 64 frames, 100 would become 128 and 128 would stay.
// The mask works only for a power of two. The sum is formed in 64 bits and capped before the cast,
// so a huge request ends at the largest aligned count instead of wrapping to a small one.
static u32 AlignFrames(u64 frames)
{
  return static_cast<u32>(
      std::min<u64>((frames + (AudioStream::CHUNK_SIZE - 1)) & ~u64{AudioStream::CHUNK_SIZE - 1}, MAX_ALIGNED_FRAMES));
}

// The fraction is cut off towards zero, so 100.9 becomes 100, and a NaN comes out as -32768.
static s16 SaturateToS16(float value)
{
  // fmax/fmin also map NaN onto the range, where a plain conversion would be undefined.
  return static_cast<s16>(std::fmin(std::fmax(value, -32768.0f), 32767.0f));
}

//////////////////////////////////////////////////////////////////////////
// Names
//////////////////////////////////////////////////////////////////////////

std::optional<AudioBackend> AudioStream::ParseBackendName(const char* str)
{
  return ParseName<AudioBackend>(s_backend_names, str);
}

const char* AudioStream::GetBackendName(AudioBackend backend)
{
  // Indexes the table directly, so the backend must be a real one and not Count.
  return s_backend_names[static_cast<size_t>(backend)];
}

const char* AudioStream::GetBackendDisplayName(AudioBackend backend)
{
  return Host::TranslateToCString("AudioStream", s_backend_display_names[static_cast<size_t>(backend)]);
}

std::optional<AudioStretchMode> AudioStream::ParseStretchMode(const char* str)
{
  return ParseName<AudioStretchMode>(s_stretch_mode_names, str);
}

const char* AudioStream::GetStretchModeName(AudioStretchMode mode)
{
  return GetNameOrEmpty(s_stretch_mode_names, mode);
}

const char* AudioStream::GetStretchModeDisplayName(AudioStretchMode mode)
{
  return GetTranslatedNameOrEmpty(s_stretch_mode_display_names, mode);
}

std::optional<AudioExpansionMode> AudioStream::ParseExpansionMode(const char* str)
{
  return ParseName<AudioExpansionMode>(s_expansion_mode_names, str);
}

const char* AudioStream::GetExpansionModeName(AudioExpansionMode mode)
{
  return GetNameOrEmpty(s_expansion_mode_names, mode);
}

const char* AudioStream::GetExpansionModeDisplayName(AudioExpansionMode mode)
{
  return GetTranslatedNameOrEmpty(s_expansion_mode_display_names, mode);
}

//////////////////////////////////////////////////////////////////////////
// Parameters
//////////////////////////////////////////////////////////////////////////

template<typename T>
static T LoadCappedUInt(SettingsInterface& si, const char* section, const char* key, T default_value, u32 cap)
{
  u32 value;
  if (!si.GetUIntValue(section, key, &value))
    return default_value;
  // Capping before the narrowing cast keeps an oversized setting large: 70000 stored for a 16-bit
  // value becomes 65535 and not 4464.
  return static_cast<T>(std::min(value, cap));
}

static float LoadClampedFloat(SettingsInterface& si, const char* section, const char* key, float default_value,
                              float min_value, float max_value)
{
  // A NaN has no place in the range, so it counts as unparsable.
  float value;
  if (!si.GetFloatValue(section, key, &value) || std::isnan(value))
    value = default_value;
  // The default passes through the same clamp, and an infinite setting ends at the nearer limit.
  return std::clamp(value, min_value, max_value);
}

// A missing or unparsable key counts as false, whatever default the parameter structure has.
static bool LoadBool(SettingsInterface& si, const char* section, const char* key)
{
  bool value = false;
  return si.GetBoolValue(section, key, &value) && value;
}

// Assigns each setting from the section or its default, so the previous contents do not matter.
// The key names must stay the same in Load, Save and Clear.
void AudioStreamParameters::Load(SettingsInterface& si, const char* section)
{
  const AudioStreamParameters defaults;

  // Anything but the two exact names means the default mode, including other spellings of them.
  std::string name;
  if (!si.GetStringValue(section, "StretchMode", &name))
    name = "TimeStretch";
  // A time-stretching stream is the fallback, so "resample" in lower case selects TimeStretch and
  // not Resample.
  stretch_mode = (name == "None")       ? AudioStretchMode::None
                 : (name == "Resample") ? AudioStretchMode::Resample
                                        : AudioStretchMode::TimeStretch;

  if (!si.GetStringValue(section, "ExpansionMode", &name))
    name = "Disabled";
  // An unknown expansion name falls back to plain stereo.
  expansion_mode = AudioStream::ParseExpansionMode(name.c_str()).value_or(AudioExpansionMode::Disabled);

  static constexpr u32 U16_CAP = std::numeric_limits<u16>::max();
  buffer_ms = LoadCappedUInt<u16>(si, section, "BufferMS", defaults.buffer_ms, U16_CAP);
  output_latency_ms = LoadCappedUInt<u16>(si, section, "OutputLatencyMS", defaults.output_latency_ms, U16_CAP);
  output_latency_minimal = LoadBool(si, section, "OutputLatencyMinimal");
  stretch_sequence_length_ms =
      LoadCappedUInt<u16>(si, section, "StretchSequenceLengthMS", defaults.stretch_sequence_length_ms, U16_CAP);
  stretch_seekwindow_ms =
      LoadCappedUInt<u16>(si, section, "StretchSeekWindowMS", defaults.stretch_seekwindow_ms, U16_CAP);
  stretch_overlap_ms = LoadCappedUInt<u16>(si, section, "StretchOverlapMS", defaults.stretch_overlap_ms, U16_CAP);
  stretch_use_quickseek = LoadBool(si, section, "StretchUseQuickSeek");
  stretch_use_aa_filter = LoadBool(si, section, "StretchUseAAFilter");

  expand_circular_wrap =
      LoadClampedFloat(si, section, "ExpandCircularWrap", defaults.expand_circular_wrap, 0.0f, 360.0f);
  expand_shift = LoadClampedFloat(si, section, "ExpandShift", defaults.expand_shift, -1.0f, 1.0f);
  expand_depth = LoadClampedFloat(si, section, "ExpandDepth", defaults.expand_depth, 0.0f, 5.0f);
  expand_focus = LoadClampedFloat(si, section, "ExpandFocus", defaults.expand_focus, -1.0f, 1.0f);
  expand_center_image = LoadClampedFloat(si, section, "ExpandCenterImage", defaults.expand_center_image, 0.0f, 1.0f);
  expand_front_separation =
      LoadClampedFloat(si, section, "ExpandFrontSeparation", defaults.expand_front_separation, 0.0f, 10.0f);
  expand_rear_separation =
      LoadClampedFloat(si, section, "ExpandRearSeparation", defaults.expand_rear_separation, 0.0f, 10.0f);

  // The upmixer needs an even block of whole chunks: a power of two of at least two chunks.
  const u32 block_size = LoadCappedUInt<u32>(si, section, "ExpandBlockSize", defaults.expand_block_size, U16_CAP);
  // bit_ceil turns 1000 into 1024, and 0 into 1, which the clamp lifts to 128. For 65535 it gives
  // 65536, which does not fit 16 bits, so the value stays 32 bits wide until the clamp has brought
  // it down to 8192.
  expand_block_size = static_cast<u16>(std::clamp<u32>(std::bit_ceil(block_size), 128, 8192));

  expand_low_cutoff = LoadCappedUInt<u8>(si, section, "ExpandLowCutoff", defaults.expand_low_cutoff, 100);
  expand_high_cutoff = LoadCappedUInt<u8>(si, section, "ExpandHighCutoff", defaults.expand_high_cutoff, 100);
}

// Writes the modes by name and the rest as numbers or booleans, using the keys that Load reads
// back.
void AudioStreamParameters::Save(SettingsInterface& si, const char* section) const
{
  si.SetStringValue(section, "StretchMode", AudioStream::GetStretchModeName(stretch_mode));
  si.SetStringValue(section, "ExpansionMode", AudioStream::GetExpansionModeName(expansion_mode));
  si.SetUIntValue(section, "BufferMS", buffer_ms);
  si.SetUIntValue(section, "OutputLatencyMS", output_latency_ms);
  si.SetBoolValue(section, "OutputLatencyMinimal", output_latency_minimal);
  si.SetUIntValue(section, "StretchSequenceLengthMS", stretch_sequence_length_ms);
  si.SetUIntValue(section, "StretchSeekWindowMS", stretch_seekwindow_ms);
  si.SetUIntValue(section, "StretchOverlapMS", stretch_overlap_ms);
  si.SetBoolValue(section, "StretchUseQuickSeek", stretch_use_quickseek);
  si.SetBoolValue(section, "StretchUseAAFilter", stretch_use_aa_filter);
  si.SetUIntValue(section, "ExpandBlockSize", expand_block_size);
  si.SetFloatValue(section, "ExpandCircularWrap", expand_circular_wrap);
  si.SetFloatValue(section, "ExpandShift", expand_shift);
  si.SetFloatValue(section, "ExpandDepth", expand_depth);
  si.SetFloatValue(section, "ExpandFocus", expand_focus);
  si.SetFloatValue(section, "ExpandCenterImage", expand_center_image);
  si.SetFloatValue(section, "ExpandFrontSeparation", expand_front_separation);
  si.SetFloatValue(section, "ExpandRearSeparation", expand_rear_separation);
  si.SetUIntValue(section, "ExpandLowCutoff", expand_low_cutoff);
  si.SetUIntValue(section, "ExpandHighCutoff", expand_high_cutoff);
}

void AudioStreamParameters::Clear(SettingsInterface& si, const char* section)
{
  // A new setting has to be listed here too, or its key would survive a clear and be loaded again.
  static constexpr const char* keys[] = {
      "StretchMode",         "ExpansionMode",         "BufferMS",
      "OutputLatencyMS",     "OutputLatencyMinimal",  "StretchSequenceLengthMS",
      "StretchSeekWindowMS", "StretchOverlapMS",      "StretchUseQuickSeek",
      "StretchUseAAFilter",  "ExpandBlockSize",       "ExpandCircularWrap",
      "ExpandShift",         "ExpandDepth",           "ExpandFocus",
      "ExpandCenterImage",   "ExpandFrontSeparation", "ExpandRearSeparation",
      "ExpandLowCutoff",     "ExpandHighCutoff",
  };
  for (const char* key : keys)
    si.DeleteValue(section, key);
}

bool AudioStreamParameters::operator==(const AudioStreamParameters& rhs) const
{
  // Floats are compared by bit pattern, so a NaN equals an identical NaN, while 0.0 and -0.0 count
  // as different.
  const auto bits = [](float f) { return std::bit_cast<u32>(f); };
  return stretch_mode == rhs.stretch_mode && expansion_mode == rhs.expansion_mode && buffer_ms == rhs.buffer_ms &&
         output_latency_ms == rhs.output_latency_ms && output_latency_minimal == rhs.output_latency_minimal &&
         stretch_sequence_length_ms == rhs.stretch_sequence_length_ms &&
         stretch_seekwindow_ms == rhs.stretch_seekwindow_ms && stretch_overlap_ms == rhs.stretch_overlap_ms &&
         stretch_use_quickseek == rhs.stretch_use_quickseek && stretch_use_aa_filter == rhs.stretch_use_aa_filter &&
         bits(expand_circular_wrap) == bits(rhs.expand_circular_wrap) && bits(expand_shift) == bits(rhs.expand_shift) &&
         bits(expand_depth) == bits(rhs.expand_depth) && bits(expand_focus) == bits(rhs.expand_focus) &&
         bits(expand_center_image) == bits(rhs.expand_center_image) &&
         bits(expand_front_separation) == bits(rhs.expand_front_separation) &&
         bits(expand_rear_separation) == bits(rhs.expand_rear_separation) &&
         expand_block_size == rhs.expand_block_size && expand_low_cutoff == rhs.expand_low_cutoff &&
         expand_high_cutoff == rhs.expand_high_cutoff;
}

bool AudioStreamParameters::operator!=(const AudioStreamParameters& rhs) const
{
  return !operator==(rhs);
}

//////////////////////////////////////////////////////////////////////////
// Stream
//////////////////////////////////////////////////////////////////////////

AudioStream::DeviceInfo::DeviceInfo(std::string name_, std::string display_name_, u32 minimum_latency_)
    : name(std::move(name_)), display_name(std::move(display_name_)), minimum_latency_frames(minimum_latency_)
{
}

AudioStream::DeviceInfo::~DeviceInfo() = default;

// Only fixes the channel counts; the buffers, upmixer and stretcher are created by BaseInitialize.
// The internal count describes frames in the ring and the output count those handed to the
// consumer. They differ only for Quadraphonic, with 5 and 4.
AudioStream::AudioStream(u32 sample_rate, const AudioStreamParameters& parameters)
    : m_sample_rate(sample_rate), m_parameters(parameters),
      m_internal_channels(s_expansion_channel_count[static_cast<size_t>(parameters.expansion_mode)][0]),
      m_output_channels(s_expansion_channel_count[static_cast<size_t>(parameters.expansion_mode)][1])
{
}

// StretchDestroy does nothing when no stretcher exists, so this also works for a stream that was
// never initialised.
AudioStream::~AudioStream()
{
  StretchDestroy();
  DestroyBuffer();
  m_expander.reset();
}

std::unique_ptr<AudioStream> AudioStream::CreateStream(AudioBackend backend, u32 sample_rate,
                                                       const AudioStreamParameters& parameters,
                                                       [[maybe_unused]] const char* driver_name,
                                                       [[maybe_unused]] const char* device_name, Error* error)
{
  // The null stream takes over only the buffer length and ignores the remaining parameters. Any
  // other backend reports an error and returns null.
  if (backend == AudioBackend::Null)
    return CreateNullStream(sample_rate, parameters.buffer_ms);

  Error::SetStringView(error, "Unknown audio backend.");
  return nullptr;
}

std::unique_ptr<AudioStream> AudioStream::CreateNullStream(u32 sample_rate, u32 buffer_ms)
{
  // Nothing plays the null stream at its own pace, so there is nothing to stretch against.
  AudioStreamParameters parameters;
  parameters.stretch_mode = AudioStretchMode::None;
  parameters.expansion_mode = AudioExpansionMode::Disabled;
  parameters.buffer_ms = static_cast<u16>(buffer_ms);

  std::unique_ptr<AudioStream> stream(new AudioStream(sample_rate, parameters));
  // Without expansion both channel counts are 2, which is what this reader's plain copy requires.
  stream->BaseInitialize(&StereoSampleReaderImpl);
  return stream;
}

AudioStream::DriverList AudioStream::GetDriverNames([[maybe_unused]] AudioBackend backend)
{
  return {};
}

AudioStream::DeviceList AudioStream::GetOutputDevices([[maybe_unused]] AudioBackend backend,
                                                      [[maybe_unused]] const char* driver,
                                                      [[maybe_unused]] u32 sample_rate)
{
  return {};
}

void AudioStream::StereoSampleReaderImpl(s16* dest, const s16* src, u32 num_frames)
{
  // Two samples of two bytes make four bytes per frame, with the same layout in the ring and the
  // output.
  std::memcpy(dest, src, num_frames * 2 * sizeof(s16));
}

u32 AudioStream::GetAlignedBufferSize(u32 frames)
{
  return AlignFrames(frames);
}

u32 AudioStream::GetBufferSizeForMS(u32 sample_rate, u32 ms)
{
  // 50 ms at 48000 Hz is 2400 frames before rounding up to whole chunks. The product is formed in
  // 64 bits because a high rate times a long duration can exceed 32.
  return AlignFrames(static_cast<u64>(sample_rate) * ms / 1000);
}

u32 AudioStream::GetMSForBufferSize(u32 sample_rate, u32 frames)
{
  // A rate of zero gives zero instead of a division by zero.
  if (sample_rate == 0)
    return 0;

  // The frames are aligned first, so the answer covers the buffer that such a request would really
  // get, and converting milliseconds to frames and back need not return the original value.
  const u64 ms = static_cast<u64>(AlignFrames(frames)) * 1000 / sample_rate;
  return static_cast<u32>(std::min<u64>(ms, std::numeric_limits<u32>::max()));
}

// The reader must turn frames of the internal channel count into frames of the output count.
// ReadFromRing calls it for each contiguous piece, so it must not expect a whole request at once.
void AudioStream::BaseInitialize(SampleReader sample_reader)
{
  m_sample_reader = sample_reader;
  AllocateBuffer();
  ExpandAllocate();
  StretchAllocate();
}

void AudioStream::AllocateBuffer()
{
  // For 50 ms at 48000 Hz the target is 2400 frames before rounding. Resample sizes the ring for
  // 100 ms, and TimeStretch for 50 << 4 = 800 ms, which is 38400 frames.
  const u32 ms = m_parameters.buffer_ms;
  const u64 rate = m_sample_rate;

  // Stretching needs room beyond the target fill level for the stretcher's output to swing.
  u32 shift = 0;
  if (m_parameters.stretch_mode == AudioStretchMode::Resample)
    shift = 1;
  else if (m_parameters.stretch_mode == AudioStretchMode::TimeStretch)
    shift = 4;

  // A very short length would leave a ring that cannot take a single chunk, and a zero-sized one breaks every
  // position computation, so the ring always has room for one chunk.
  m_buffer_size = std::max(AlignFrames((static_cast<u64>(ms) << shift) * rate / 1000), MIN_BUFFER_SIZE);
  // UpdateStretchTempo multiplies this by the nominal rate and later divides by the result, so it
  // is kept at one chunk or more even when the configured length is zero.
  m_target_buffer_size = std::max(AlignFrames(ms * rate / 1000), CHUNK_SIZE);

  const size_t channels = m_internal_channels;
  m_buffer = std::make_unique<s16[]>(static_cast<size_t>(m_buffer_size) * channels);
  // Staging and float buffers are sized for internal channels, not just for stereo input, because
  // they are reused for the upmixed and stretched samples on their way into the ring.
  m_staging_buffer = std::make_unique<s16[]>(CHUNK_SIZE * channels);
  m_float_buffer = std::make_unique<float[]>(CHUNK_SIZE * channels);
  if (m_parameters.expansion_mode != AudioExpansionMode::Disabled)
    m_expand_input = std::make_unique<float[]>(static_cast<size_t>(m_parameters.expand_block_size) * 2);

  // Equal positions mean an empty ring. A completely full ring would look the same, which is why
  // InternalWriteFrames always leaves at least one frame free.
  m_read_pos = 0;
  m_write_pos = 0;

  DEV_LOG("Allocated buffer of {} frames for buffer of {} ms [expansion {} (block size {}), stretch {}, target size "
          "{}].",
          m_buffer_size, ms, GetExpansionModeName(m_parameters.expansion_mode), m_parameters.expand_block_size,
          GetStretchModeName(m_parameters.stretch_mode), m_target_buffer_size);
}

// Frees the ring and its working buffers but leaves the upmixer and stretcher alone. A size and
// positions of zero make the buffered count zero.
void AudioStream::DestroyBuffer()
{
  m_expand_input.reset();
  m_staging_buffer.reset();
  m_float_buffer.reset();
  m_buffer.reset();
  m_buffer_size = 0;
  m_write_pos = 0;
  m_read_pos = 0;
}

void AudioStream::ExpandAllocate()
{
  // A null output marks that no block has been decoded yet, so EndWrite has nothing to play until
  // the first block is complete.
  m_expand_output = nullptr;
  m_expand_pos = 0;
  if (m_parameters.expansion_mode == AudioExpansionMode::Disabled)
    return;

  // Setup and bass redirection per expansion mode.
  static constexpr std::array<std::pair<FreeSurroundDecoder::ChannelSetup, bool>,
                              static_cast<size_t>(AudioExpansionMode::Count)>
      channel_setup_mapping = {{
          {FreeSurroundDecoder::ChannelSetup::Stereo, false},
          {FreeSurroundDecoder::ChannelSetup::Stereo, true},
          {FreeSurroundDecoder::ChannelSetup::Surround41, false},
          {FreeSurroundDecoder::ChannelSetup::Surround41, true},
          {FreeSurroundDecoder::ChannelSetup::Surround51, true},
          {FreeSurroundDecoder::ChannelSetup::Surround71, true},
      }};

  // The setup together with bass redirection must produce as many channels as the internal count,
  // since EndWrite steps through the decoder's output with that stride.
  const auto& [setup, bass_redirection] = channel_setup_mapping[static_cast<size_t>(m_parameters.expansion_mode)];
  m_expander = std::make_unique<FreeSurroundDecoder>(setup, m_parameters.expand_block_size);
  m_expander->SetBassRedirection(bass_redirection);
  m_expander->SetCircularWrap(m_parameters.expand_circular_wrap);
  m_expander->SetShift(m_parameters.expand_shift);
  m_expander->SetDepth(m_parameters.expand_depth);
  m_expander->SetFocus(m_parameters.expand_focus);
  m_expander->SetCenterImage(m_parameters.expand_center_image);
  m_expander->SetFrontSeparation(m_parameters.expand_front_separation);
  m_expander->SetRearSeparation(m_parameters.expand_rear_separation);
  // Converts the cutoff to a fraction of half the sample rate: 40 at 48000 Hz becomes 40 / 48000 *
  // 2, about 0.00167.
  m_expander->SetLowCutoff(static_cast<float>(m_parameters.expand_low_cutoff) / static_cast<float>(m_sample_rate) *
                           2.0f);
  m_expander->SetHighCutoff(static_cast<float>(m_parameters.expand_high_cutoff) / static_cast<float>(m_sample_rate) *
                            2.0f);
}

void AudioStream::StretchAllocate()
{
  if (m_parameters.stretch_mode == AudioStretchMode::None)
    return;

  // SoundTouch's setting numbers.
  static constexpr int SETTING_USE_AA_FILTER = 0;
  static constexpr int SETTING_USE_QUICKSEEK = 2;
  static constexpr int SETTING_SEQUENCE_MS = 3;
  static constexpr int SETTING_SEEKWINDOW_MS = 4;
  static constexpr int SETTING_OVERLAP_MS = 5;

  m_stretcher = soundtouch_createInstance();
  soundtouch_setSampleRate(m_stretcher, m_sample_rate);
  // Everything behind the upmixer works with the internal channel count, so the stretcher has to
  // be told that count and not the output one.
  soundtouch_setChannels(m_stretcher, m_internal_channels);
  soundtouch_setSetting(m_stretcher, SETTING_USE_QUICKSEEK, m_parameters.stretch_use_quickseek);
  soundtouch_setSetting(m_stretcher, SETTING_USE_AA_FILTER, m_parameters.stretch_use_aa_filter);
  soundtouch_setSetting(m_stretcher, SETTING_SEQUENCE_MS, m_parameters.stretch_sequence_length_ms);
  soundtouch_setSetting(m_stretcher, SETTING_SEEKWINDOW_MS, m_parameters.stretch_seekwindow_ms);
  soundtouch_setSetting(m_stretcher, SETTING_OVERLAP_MS, m_parameters.stretch_overlap_ms);
  // Rate changes speed and pitch together, while tempo changes speed and keeps the pitch. Only the
  // tempo is steered afterwards by the fill level.
  if (m_parameters.stretch_mode == AudioStretchMode::Resample)
    soundtouch_setRate(m_stretcher, m_nominal_rate);
  else
    SetStretchTempo(m_nominal_rate);

  // The controller starts with a reset on its first update.
  m_stretch_reset_count = 5;
  m_stretch_steady_count = 0;
  m_stretch_inactive = false;
  // Zero is only a placeholder. UpdateStretchTempo divides by the dynamic target, and the reset
  // arranged above replaces it with the base target before that division.
  m_dynamic_target = 0.0f;
  m_tempo_history_pos = 0;
  m_tempo_history_count = 0;
  m_staging_pos = 0;
}

void AudioStream::StretchDestroy()
{
  if (!m_stretcher)
    return;

  // Clearing the pointer afterwards makes a second call harmless, as when the destructor runs
  // after SetStretchMode has switched stretching off.
  soundtouch_destroyInstance(m_stretcher);
  m_stretcher = nullptr;
}

// All tempo changes go through here, so the remembered tempo matches what the stretcher was last
// given.
void AudioStream::SetStretchTempo(float tempo)
{
  m_stretch_tempo = tempo;
  soundtouch_setTempo(m_stretcher, tempo);
}

void AudioStream::StretchOverrun()
{
  // Only counts the event. Once the count reaches the threshold, the next UpdateStretchTempo
  // restarts the controller and clears it.
  m_stretch_reset_count++;
}

void AudioStream::StretchUnderrun()
{
  // Shares the counter with overruns, so a mix of both also leads to a restart.
  m_stretch_reset_count++;
}

u32 AudioStream::GetBufferedFramesRelaxed() const
{
  // Each position is loaded once, so the comparison and the subtraction use the same values even
  // if a position moves meanwhile. In a ring of 1024 with the read position at 1000 and the write
  // position at 40, the result is 1024 - 1000 + 40 = 64.
  const u32 read_pos = m_read_pos;
  const u32 write_pos = m_write_pos;
  return (write_pos >= read_pos) ? (write_pos - read_pos) : (m_buffer_size - read_pos + write_pos);
}

void AudioStream::SetPaused(bool paused)
{
  // Records the state only; ReadFrames and EndWrite do not consult it.
  m_paused = paused;
}

// The volume is a percentage: 100 leaves the samples untouched, and 0 also makes EndWrite discard
// what the producer hands in.
void AudioStream::SetOutputVolume(u32 volume)
{
  m_output_volume = volume;
}

void AudioStream::SetNominalRate(float rate)
{
  m_nominal_rate = rate;
  // In Resample mode the new rate applies at once. In TimeStretch mode it is passed on directly
  // only while the controller is inactive; an active controller picks it up at its next update
  // through the base target.
  if (m_parameters.stretch_mode == AudioStretchMode::Resample)
    soundtouch_setRate(m_stretcher, rate);
  else if (m_parameters.stretch_mode == AudioStretchMode::TimeStretch && m_stretch_inactive)
    SetStretchTempo(rate);
}

void AudioStream::SetStretchMode(AudioStretchMode mode)
{
  if (m_parameters.stretch_mode == mode)
    return;

  // Everything buffered is lost: the ring is sized for the mode.
  const bool was_running = !m_paused;
  // The ring and stretcher are freed and rebuilt below, so the stream is paused around that and
  // resumed only if it was running before.
  if (was_running)
    SetPaused(true);

  DestroyBuffer();
  StretchDestroy();
  // The mode has to change before AllocateBuffer, which derives the ring size from it.
  m_parameters.stretch_mode = mode;
  AllocateBuffer();
  if (mode != AudioStretchMode::None)
    StretchAllocate();

  if (was_running)
    SetPaused(false);
}

void AudioStream::EmptyBuffer()
{
  if (m_parameters.expansion_mode != AudioExpansionMode::Disabled)
  {
    // The last decoded block is forgotten along with the upmixer's state, so after emptying, a
    // full block must be collected again before anything is played.
    m_expander->Flush();
    m_expand_output = nullptr;
    m_expand_pos = 0;
  }

  if (m_parameters.stretch_mode != AudioStretchMode::None)
  {
    // Drops samples still held inside the stretcher, which would otherwise reach the ring after it
    // was emptied.
    soundtouch_clear(m_stretcher);
    if (m_parameters.stretch_mode == AudioStretchMode::TimeStretch)
      SetStretchTempo(m_nominal_rate);
  }

  m_write_pos = m_read_pos;
}

// Takes frames of the internal channel count and stores all of them or none.
void AudioStream::InternalWriteFrames(const s16* frames, u32 num_frames)
{
  u32 free = m_buffer_size - GetBufferedFramesRelaxed();
  // An exact fit is refused as well, since it would make the write position equal the read
  // position and the full ring look empty.
  if (free <= num_frames) [[unlikely]]
  {
    // Without time stretching the new frames are dropped and the older ones stay.
    if (m_parameters.stretch_mode != AudioStretchMode::TimeStretch)
      return;

    // Keep the stretcher fed by throwing away the oldest frames instead. Never drop more than is buffered, or the
    // read position would pass the write position.
    StretchOverrun();
    const u32 drop = std::min(TIMESTRETCH_OVERRUN_DROP, m_buffer_size - free);
    m_read_pos = (m_read_pos + drop) % m_buffer_size;
    free += drop;
    if (free <= num_frames)
      return;
  }

  const u32 channels = m_internal_channels;
  // The first part runs to the end of the ring and the rest goes to its start. With 1024 frames, a
  // write position of 1000 and 64 new frames, 24 are copied, then 40, and the position ends at 40.
  const u32 first = std::min(num_frames, m_buffer_size - m_write_pos);
  std::memcpy(&m_buffer[static_cast<size_t>(m_write_pos) * channels], frames, first * channels * sizeof(s16));
  if (first < num_frames)
    std::memcpy(&m_buffer[0], frames + first * channels, (num_frames - first) * channels * sizeof(s16));

  m_write_pos += num_frames;
  if (m_write_pos >= m_buffer_size)
    m_write_pos -= m_buffer_size;
}

// The staging position counts samples, two per frame, because the producer's input is stereo in
// every expansion mode. With a chunk of 64 frames and a position of 20, it offers the remaining 54
// frames. Write no more than that and report the amount through EndWrite.
void AudioStream::BeginWrite(s16** buffer_ptr, u32* num_frames)
{
  *buffer_ptr = &m_staging_buffer[m_staging_pos];
  *num_frames = CHUNK_SIZE - (m_staging_pos / 2);
}

void AudioStream::EndWrite(u32 num_frames)
{
  // Muted output: don't let anything build up, so the ring drains.
  if (m_output_volume == 0)
    return;

  // Nothing is passed on until the chunk is complete; a partial one waits in the staging buffer
  // for the next BeginWrite.
  DebugAssertMsg(m_staging_pos + num_frames * 2 <= CHUNK_SIZE * 2, "Wrote past the room given by BeginWrite()");
  m_staging_pos += num_frames * 2;
  if (m_staging_pos < CHUNK_SIZE * 2)
    return;

  m_staging_pos = 0;

  // Each upmixed block is played while the next one is collected.
  if (m_parameters.expansion_mode != AudioExpansionMode::Disabled)
  {
    S16ChunkToFloat(&m_expand_input[static_cast<size_t>(m_expand_pos) * 2], m_staging_buffer.get());
    if (m_expand_output)
      StretchWriteBlock(m_expand_output + static_cast<size_t>(m_expand_pos) * m_internal_channels);

    // The equality test below works because the block size is a whole number of chunks; otherwise
    // the position would step past the end of the input buffer.
    m_expand_pos += CHUNK_SIZE;
    if (m_expand_pos == m_parameters.expand_block_size)
    {
      m_expand_pos = 0;
      // The returned samples are read chunk by chunk until the next Decode, so they must remain
      // valid for that long. Playback trails the input by one block: 1024 frames at 48000 Hz are
      // about 21 ms.
      m_expand_output = m_expander->Decode(m_expand_input.get());
    }
  }
  else if (m_parameters.stretch_mode != AudioStretchMode::None)
  {
    S16ChunkToFloat(m_float_buffer.get(), m_staging_buffer.get());
    StretchWriteBlock(m_float_buffer.get());
  }
  else
  {
    // With neither upmixing nor stretching, the chunk goes into the ring without a detour through
    // floats.
    InternalWriteFrames(m_staging_buffer.get(), CHUNK_SIZE);
  }
}

void AudioStream::S16ChunkToFloat(float* dest, const s16* src)
{
  // Dividing by 32767 maps the positive peak to 1.0, and -32768 lands slightly below -1.0.
  // FloatToS16 multiplies by the same number and saturates.
  static constexpr float scale = 1.0f / 32767.0f;
  for (u32 i = 0; i < CHUNK_SIZE * 2; i++)
    dest[i] = static_cast<float>(src[i]) * scale;
}

// The count is in samples, so callers multiply their frames by the channel count.
void AudioStream::FloatToS16(s16* dest, const float* src, u32 num_samples)
{
  for (u32 i = 0; i < num_samples; i++)
    dest[i] = SaturateToS16(src[i] * 32767.0f);
}

// Expects one chunk of floats with the internal channel count. The branch without stretching is
// reached only for upmixed audio, because EndWrite sends plain stereo directly to the ring.
void AudioStream::StretchWriteBlock(const float* block)
{
  if (m_parameters.stretch_mode == AudioStretchMode::None)
  {
    FloatToS16(m_staging_buffer.get(), block, CHUNK_SIZE * m_internal_channels);
    InternalWriteFrames(m_staging_buffer.get(), CHUNK_SIZE);
    return;
  }

  // SoundTouch counts frames here, not samples, and copies them. The float buffer may therefore be
  // reused for the output below even when the block is that same buffer.
  soundtouch_putSamples(m_stretcher, block, CHUNK_SIZE);

  // The staging buffer is free again: the chunk it gathered was converted before this call.
  u32 received;
  while ((received = soundtouch_receiveSamples(m_stretcher, m_float_buffer.get(), CHUNK_SIZE)) != 0)
  {
    // One chunk in can yield none, one or several pieces out, so the loop runs until the stretcher
    // returns zero. Each piece is at most a chunk and fits both buffers.
    FloatToS16(m_staging_buffer.get(), m_float_buffer.get(), received * m_internal_channels);
    InternalWriteFrames(m_staging_buffer.get(), received);
  }

  // Runs once per chunk, after its output has been stored, so the fill level it measures includes
  // that output. All counts of updates in the controller are therefore counts of chunks.
  if (m_parameters.stretch_mode == AudioStretchMode::TimeStretch)
    UpdateStretchTempo();
}

// Smooths the measured ratio over up to the last 50 values. After a reset the count restarts at 1,
// so only the new value is averaged and older history is ignored.
float AudioStream::AddAndGetAverageTempo(float value)
{
  static constexpr u32 AVERAGING_WINDOW = 50;

  if (m_stretch_reset_count >= STRETCH_RESET_THRESHOLD)
    m_tempo_history_count = 1;
  else if (m_tempo_history_count < MAX_TEMPO_HISTORY)
    m_tempo_history_count++;

  m_tempo_history[m_tempo_history_pos] = value;
  // Masking needs a history size that is a power of two. The summing loop below relies on it too:
  // with the position at 2 and i at 3, the unsigned difference wraps around and the mask turns it
  // into the last slot.
  m_tempo_history_pos = (m_tempo_history_pos + 1) & (MAX_TEMPO_HISTORY - 1);

  const u32 count = std::min(m_tempo_history_count, AVERAGING_WINDOW);
  float sum = 0.0f;
  for (u32 i = count; i > 0; i--)
    sum += m_tempo_history[(m_tempo_history_pos - i) & (MAX_TEMPO_HISTORY - 1)];

  // The count is at least 1 by now, whichever branch ran above.
  const float average = sum / static_cast<float>(count);
  // A run of empty-ring readings averages to zero, which would ask the stretcher to stand almost
  // still, so it is treated as normal speed.
  return (average == 0.0f) ? 1.0f : average;
}

// Steers the tempo so that the ring hovers around a target fill. A fuller ring raises the tempo,
// which makes the stretcher produce fewer frames, and an emptier one lowers it. When the tempo
// stays close to 1, the controller goes inactive and holds the nominal rate until the deviation
// grows.
void AudioStream::UpdateStretchTempo()
{
  static constexpr float MIN_TEMPO = 0.05f;
  static constexpr float MAX_TEMPO = 50.0f;
  static constexpr float DYNAMIC_TARGET_DIVISOR = 100.0f;
  static constexpr float INACTIVE_BAND_LOW = 1.0f / 1.2f;
  static constexpr float INACTIVE_BAND_HIGH = 1.2f;
  static constexpr float STEADY_BAND_LOW = 1.0f / 1.04f;
  static constexpr float STEADY_BAND_HIGH = 1.04f;
  static constexpr u32 STEADY_UPDATES_TO_INACTIVE = 50;

  float base_target = static_cast<float>(m_target_buffer_size) * m_nominal_rate;
  float current_target;
  if (m_stretch_reset_count >= STRETCH_RESET_THRESHOLD)
  {
    VERBOSE_LOG("___ Stretcher is being reset.");
    // A restart forgets the drifted target and the inactive state. The averaging below sees the
    // same counter and drops its history as well.
    m_stretch_inactive = false;
    m_stretch_steady_count = 0;
    m_dynamic_target = base_target;
    current_target = base_target;
  }
  else
  {
    current_target = m_dynamic_target;
  }

  // A ratio of 1 means the ring is exactly on target, and 2 means it holds twice as much as
  // wanted.
  const float ratio = static_cast<float>(GetBufferedFramesRelaxed()) / current_target;
  float tempo = AddAndGetAverageTempo(ratio);
  // The square root softens reactions to moderate deviations: 1.44 becomes 1.2 and 0.25 becomes
  // 0.5. From 2.0 upwards the full value is used, so a large backlog drains quickly.
  if (tempo < 2.0f)
    tempo = std::sqrt(tempo);
  tempo = std::clamp(tempo, MIN_TEMPO, MAX_TEMPO);

  // A slowed stream aims for more reserve: at a tempo of 0.64 the base target is divided by 0.8
  // and grows by a quarter.
  if (tempo < 1.0f)
    base_target /= std::sqrt(tempo);

  // The target moves a hundredth of the way per update. With both targets at 2400 and a tempo of
  // 1.2 it heads for 2000 and goes to 2396 first.
  m_dynamic_target = current_target + (base_target / tempo - current_target) / DYNAMIC_TARGET_DIVISOR;
  // Once both tempo and target are within ten percent of normal, the target snaps to the base
  // value instead of creeping towards it.
  if (tempo >= 0.9f && tempo <= 1.1f && m_dynamic_target >= base_target * 0.9f &&
      m_dynamic_target <= base_target * 1.1f)
  {
    m_dynamic_target = base_target;
  }

  if (m_stretch_inactive)
  {
    // The band for staying inactive, 1/1.2 to 1.2, is wider than the steady band of 1/1.04 to 1.04
    // used for becoming inactive, so small swings do not toggle the state.
    if (tempo >= INACTIVE_BAND_LOW && tempo <= INACTIVE_BAND_HIGH)
    {
      SetStretchTempo(m_nominal_rate);
    }
    else
    {
      VERBOSE_LOG("~~~ Stretcher is now active @ tempo {}.", tempo);
      m_stretch_inactive = false;
      m_stretch_steady_count = 0;
      SetStretchTempo(tempo);
    }
  }
  else if (tempo >= STEADY_BAND_LOW && tempo <= STEADY_BAND_HIGH)
  {
    // The steady updates must be consecutive, as a single one outside the band sets the count back
    // to zero.
    m_stretch_steady_count++;
    if (m_stretch_steady_count >= STEADY_UPDATES_TO_INACTIVE)
    {
      VERBOSE_LOG("=== Stretcher is now inactive.");
      m_stretch_inactive = true;
      SetStretchTempo(m_nominal_rate);
    }
    else
    {
      SetStretchTempo(tempo);
    }
  }
  else
  {
    m_stretch_steady_count = 0;
    SetStretchTempo(tempo);
  }

  // The counter is cleared only at the end because AddAndGetAverageTempo tests it during the same
  // update. Counts below the threshold are kept and add up over time.
  if (m_stretch_reset_count >= STRETCH_RESET_THRESHOLD)
    m_stretch_reset_count = 0;
}

// The caller must not ask for more than is buffered, or the read position would pass the write
// position.
void AudioStream::ReadFromRing(s16* samples, u32 num_frames)
{
  const u32 first = std::min(num_frames, m_buffer_size - m_read_pos);
  m_sample_reader(samples, &m_buffer[static_cast<size_t>(m_read_pos) * m_internal_channels], first);
  // The source advances in internal channels and the destination in output channels. These differ
  // for Quadraphonic, where five stored samples become four.
  if (first < num_frames)
    m_sample_reader(samples + static_cast<size_t>(first) * m_output_channels, &m_buffer[0], num_frames - first);

  m_read_pos += num_frames;
  if (m_read_pos >= m_buffer_size)
    m_read_pos -= m_buffer_size;
}

void AudioStream::ApplyVolume(s16* samples, u32 num_samples) const
{
  if (m_output_volume == 100)
    return;

  // At a volume of 50 the sample 1001 becomes 500. Values above 100 amplify, and the conversion
  // saturates at the 16-bit limits.
  const float factor = static_cast<float>(m_output_volume) / 100.0f;
  for (u32 i = 0; i < num_samples; i++)
    samples[i] = SaturateToS16(static_cast<float>(samples[i]) * factor);
}

// Fills the whole request in every case, with silence, with stretched-out samples or with ordinary
// ones.
void AudioStream::ReadFrames(s16* samples, u32 num_frames)
{
  const u32 num_samples = num_frames * m_output_channels;
  const u32 buffered = GetBufferedFramesRelaxed();

  if (m_compensating_underrun)
  {
    // After an underrun the output stays silent until a small reserve has built up, so that it
    // does not fail again at once. A time-stretch ring of 38400 frames needs 96 frames, rounded up
    // to whole chunks. The divisor is larger there because that ring is 16 times as long for the
    // same setting.
    const u32 divisor = (m_parameters.stretch_mode == AudioStretchMode::TimeStretch) ? 400 : 32;
    const u32 threshold = GetAlignedBufferSize(m_buffer_size / divisor);
    if (buffered < threshold)
    {
      std::memset(samples, 0, num_samples * sizeof(s16));
      ApplyVolume(samples, num_samples);
      return;
    }

    m_compensating_underrun = false;
    VERBOSE_LOG("Underrun compensation done ({} frames buffered)", threshold);
  }

  if (num_frames > buffered)
  {
    // This request is still served from what is left; the waiting for a reserve starts with the
    // next one.
    m_compensating_underrun = true;
    if (m_parameters.stretch_mode == AudioStretchMode::TimeStretch)
      StretchUnderrun();

    if (buffered == 0)
    {
      std::memset(samples, 0, num_samples * sizeof(s16));
      ApplyVolume(samples, num_samples);
      return;
    }

    // Spread what there is over the whole request. Output frame i repeats frame i * step / 65536 of what was read;
    // that index never exceeds i, so walking backwards lets the spread happen in place.
    ReadFromRing(samples, buffered);
    // The step is a 16.16 fixed-point ratio and stays below 65536 because fewer frames are
    // buffered than requested. With 100 frames for 400 it is 16384, and output frame 399 repeats
    // frame 99.
    const u32 step = static_cast<u32>(static_cast<float>(buffered) / static_cast<float>(num_frames) * 65536.0f);
    const u32 channels = m_output_channels;
    for (u32 i = num_frames; i-- > 0;)
    {
      const u32 src = static_cast<u32>((static_cast<u64>(i) * step) >> 16);
      std::memmove(&samples[static_cast<size_t>(i) * channels], &samples[static_cast<size_t>(src) * channels],
                   channels * sizeof(s16));
    }

    VERBOSE_LOG("Audio buffer underflow, resampled {} frames to {}", buffered, num_frames);
  }
  else
  {
    ReadFromRing(samples, num_frames);
  }

  ApplyVolume(samples, num_samples);
}

u32 AudioStream::ReadBufferedFrames(s16* samples, u32 num_frames)
{
  // Limiting the request to what is buffered avoids the underrun path, so unlike ReadFrames this
  // may deliver fewer frames than asked for. The return value is the number of frames written, and
  // with an empty ring the output is left untouched.
  const u32 frames = std::min(GetBufferedFramesRelaxed(), num_frames);
  if (frames > 0)
    ReadFrames(samples, frames);
  return frames;
}
