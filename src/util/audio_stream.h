/*
 * Declares the settings record of the audio output stream, the enums it is built from, and the
 * conversions between enum values and names. A record starts at the defaults given here, is read
 * from or written to one settings section by Load and Save, and is compared as a whole. The
 * conversions in AudioStream are static, so they need no stream object.
 */
#pragma once

#include "common/types.h"

#include <optional>

class SettingsInterface;

// Output back ends. Only Null can be created on this platform.
enum class AudioBackend : u8
{
  Null,
  Cubeb,
  SDL,
  // One past the last real value, not a back end itself; it stays right only while new values are
  // added before it.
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
  // Held in eight bits, so neither cutoff can go above 255.
  u8 expand_low_cutoff = 40;
  u8 expand_high_cutoff = 90;

  void Load(SettingsInterface& si, const char* section);
  void Save(SettingsInterface& si, const char* section) const;

  // Bit-for-bit comparison, so that -0.0 and 0.0 differ.
  bool operator==(const AudioStreamParameters& rhs) const;
  bool operator!=(const AudioStreamParameters& rhs) const;
};

class AudioStream
{
public:
  static constexpr u32 CHUNK_SIZE = 64;

  static const char* GetBackendName(AudioBackend backend);
  static const char* GetBackendDisplayName(AudioBackend backend);
  // The result is optional, so a caller must check it before use.
  static std::optional<AudioBackend> ParseBackendName(const char* str);

  static const char* GetStretchModeName(AudioStretchMode mode);
  static const char* GetExpansionModeName(AudioExpansionMode mode);
  static std::optional<AudioExpansionMode> ParseExpansionMode(const char* str);
};
