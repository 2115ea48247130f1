/*
 * Translates audio options between enum values, names and a settings store. Name tables indexed by
 * enum value serve the getters and the parsers. AudioStreamParameters::Load reads one section,
 * replaces missing or unknown entries and limits numbers to their ranges; Save writes the fields
 * back under the same keys. A new option therefore has to be added to Load, Save and operator==
 * together.
 */
#include "util/audio_stream.h"
#include "util/translation.h"

#include "common/settings_interface.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>

// Parameter block and name tables of the output stream. The stream itself is not built yet;
// the system only needs the back end names and the parameter block in its settings.

static constexpr std::array<const char*, static_cast<size_t>(AudioBackend::Count)> s_backend_names = {
    "Null",
    "Cubeb",
    "SDL",
};
// Text for people, which goes through the translator. ParseBackendName matches the table above, so
// wording can change here without affecting parsing.
static constexpr std::array<const char*, static_cast<size_t>(AudioBackend::Count)> s_backend_display_names = {
    "Null (No Output)",
    "Cubeb",
    "SDL",
};

// Save writes these names, but Load compares against its own literals. Renaming "Resample" here
// alone would make a saved choice load as TimeStretch.
static constexpr std::array<const char*, static_cast<size_t>(AudioStretchMode::Count)> s_stretch_mode_names = {
    "None",
    "Resample",
    "TimeStretch",
};

// Used for both saving and parsing, so changing a string makes settings saved with the old one
// load as Disabled. The array is sized by Count: a new enum value without a name would leave a
// null pointer at the end.
static constexpr std::array<const char*, static_cast<size_t>(AudioExpansionMode::Count)> s_expansion_mode_names = {
    "Disabled", "StereoLFE", "Quadraphonic", "QuadraphonicLFE", "Surround51", "Surround71",
};

// Indexes without a range check, so the value must be below Count; the stretch and expansion
// getters return an empty string instead.
const char* AudioStream::GetBackendName(AudioBackend backend)
{
  return s_backend_names[static_cast<size_t>(backend)];
}

const char* AudioStream::GetBackendDisplayName(AudioBackend backend)
{
  return Host::TranslateToCString("AudioStream", s_backend_display_names[static_cast<size_t>(backend)]);
}

// The match is exact and case-sensitive: "SDL" gives the entry at index 2, "sdl" gives nullopt.
// str must not be null, as strcmp reads it.
std::optional<AudioBackend> AudioStream::ParseBackendName(const char* str)
{
  for (size_t i = 0; i < s_backend_names.size(); i++)
  {
    if (std::strcmp(str, s_backend_names[i]) == 0)
      return static_cast<AudioBackend>(i);
  }
  return std::nullopt;
}

const char* AudioStream::GetStretchModeName(AudioStretchMode mode)
{
  const size_t index = static_cast<size_t>(mode);
  return (index < s_stretch_mode_names.size()) ? s_stretch_mode_names[index] : "";
}

const char* AudioStream::GetExpansionModeName(AudioExpansionMode mode)
{
  const size_t index = static_cast<size_t>(mode);
  return (index < s_expansion_mode_names.size()) ? s_expansion_mode_names[index] : "";
}

// Returns nullopt for an unknown name and leaves the fallback to the caller; Load picks Disabled.
std::optional<AudioExpansionMode> AudioStream::ParseExpansionMode(const char* str)
{
  for (size_t i = 0; i < s_expansion_mode_names.size(); i++)
  {
    if (std::strcmp(str, s_expansion_mode_names[i]) == 0)
      return static_cast<AudioExpansionMode>(i);
  }
  return std::nullopt;
}

// Limits the value while it is still a u32, before narrowing to T. For a u16 with cap 65535, a
// stored 70000 becomes 65535, where a bare cast would wrap to 4464. The cap must itself fit T. A
// missing key returns the default uncapped.
template<typename T>
static T LoadCappedUInt(SettingsInterface& si, const char* section, const char* key, T default_value, u32 cap)
{
  u32 value;
  if (!si.GetUIntValue(section, key, &value))
    return default_value;
  return static_cast<T>(std::min(value, cap));
}

static float LoadClampedFloat(SettingsInterface& si, const char* section, const char* key, float default_value,
                              float min_value, float max_value)
{
  // Starts at the default because the getter's result is not checked. The clamp then covers the
  // default as well as a stored number.
  float value = default_value;
  si.GetFloatValue(section, key, &value);
  return std::clamp(value, min_value, max_value);
}

// True needs both a successful read and a stored true, so a missing key reads as false and no
// default is consulted.
static bool LoadBool(SettingsInterface& si, const char* section, const char* key)
{
  bool value = false;
  return si.GetBoolValue(section, key, &value) && value;
}

// Sets each field that operator== compares. Missing numbers come from a freshly constructed object
// and not from this one, so loading again does not keep values from an earlier section.
void AudioStreamParameters::Load(SettingsInterface& si, const char* section)
{
  const AudioStreamParameters defaults;

  std::string name;
  if (!si.GetStringValue(section, "StretchMode", &name))
    name = "TimeStretch";
  // Anything other than the two exact names selects TimeStretch, including a misspelling or
  // different case such as "resample".
  stretch_mode = (name == "None")       ? AudioStretchMode::None
                 : (name == "Resample") ? AudioStretchMode::Resample
                                        : AudioStretchMode::TimeStretch;

  // name still holds the stretch mode here, so a failed read has to replace it before parsing.
  if (!si.GetStringValue(section, "ExpansionMode", &name))
    name = "Disabled";
  expansion_mode = AudioStream::ParseExpansionMode(name.c_str()).value_or(AudioExpansionMode::Disabled);

  buffer_ms = LoadCappedUInt<u16>(si, section, "BufferMS", defaults.buffer_ms, 65535);
  output_latency_ms = LoadCappedUInt<u16>(si, section, "OutputLatencyMS", defaults.output_latency_ms, 65535);
  output_latency_minimal = LoadBool(si, section, "OutputLatencyMinimal");
  stretch_sequence_length_ms =
      LoadCappedUInt<u16>(si, section, "StretchSequenceLengthMS", defaults.stretch_sequence_length_ms, 65535);
  stretch_seekwindow_ms =
      LoadCappedUInt<u16>(si, section, "StretchSeekWindowMS", defaults.stretch_seekwindow_ms, 65535);
  stretch_overlap_ms = LoadCappedUInt<u16>(si, section, "StretchOverlapMS", defaults.stretch_overlap_ms, 65535);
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

  // Rounds up to a power of two, then limits the result: 1000 becomes 1024, 0 becomes 1 and then
  // 128, and 65535 becomes 65536 and then 8192. The rounding is done in u32 because 65536 does not
  // fit u16. Both limits are powers of two, so clamping keeps that property.
  const u16 block_size = LoadCappedUInt<u16>(si, section, "ExpandBlockSize", defaults.expand_block_size, 65535);
  expand_block_size = static_cast<u16>(std::clamp<u32>(std::bit_ceil(static_cast<u32>(block_size)), 128, 8192));

  // The cap of 100 also keeps the number within u8; a stored 300 becomes 100 and does not wrap to
  // 44.
  expand_low_cutoff = LoadCappedUInt<u8>(si, section, "ExpandLowCutoff", defaults.expand_low_cutoff, 100);
  expand_high_cutoff = LoadCappedUInt<u8>(si, section, "ExpandHighCutoff", defaults.expand_high_cutoff, 100);
}

// Writes the fields as they are, without limiting them; that happens in Load. Adjusted values are
// what gets stored, so a block size of 1000 that was loaded is saved as 1024. Modes go out by
// name, which keeps saved settings independent of the enums' numeric values.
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

bool AudioStreamParameters::operator==(const AudioStreamParameters& rhs) const
{
  // Floats are compared by bit pattern, so a NaN equals an identical NaN and an unchanged block
  // compares equal to its copy. In return, 0.0 and -0.0 count as different.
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
