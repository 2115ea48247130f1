#pragma once

#include "common/types.h"

#include <array>
#include <complex>
#include <vector>

// Upmixes stereo to three to eight channels: each frequency bin is placed in a square sound field from the level and
// phase differences of the two inputs, and its energy is spread over the speakers through per-speaker gain grids.
// Works on blocks of N frames with 50 % overlapping windows; the output lags the input by N/2 frames.
class FreeSurroundDecoder
{
public:
  enum class ChannelSetup : u8
  {
    Stereo,
    Surround41,
    Surround51,
    Surround71,
    Legacy,
    MaxCount
  };

  static constexpr u32 GRID_SIZE = 21;
  static constexpr u32 MAX_CHANNELS = 8;

  // Gains indexed [row][column]: row 0 is the back (y = -1), row 20 the front; column 0 the left (x = -1).
  using Grid = std::array<std::array<float, GRID_SIZE>, GRID_SIZE>;

  struct ChannelMap
  {
    std::array<const Grid*, MAX_CHANNELS> grids;
    u32 channel_count;
    // Phase each channel takes: -1 the left input's, 0 the sum's, 1 the right input's.
    std::array<float, MAX_CHANNELS> x_signs;
  };

  FreeSurroundDecoder(ChannelSetup setup, u32 block_size);
  ~FreeSurroundDecoder();

  FreeSurroundDecoder(const FreeSurroundDecoder&) = delete;
  FreeSurroundDecoder& operator=(const FreeSurroundDecoder&) = delete;

  static const ChannelMap& GetChannelMap(ChannelSetup setup);

  // Grid position of a coordinate in -1 .. 1: the cell index, with v left as the fraction within it.
  static int MapToGrid(double& v);

  ALWAYS_INLINE u32 GetBlockSize() const { return m_block_size; }
  ALWAYS_INLINE u32 GetChannelCount() const { return m_channel_count; }
  ALWAYS_INLINE float GetLowCutoffBin() const { return m_low_cutoff_bin; }
  ALWAYS_INLINE float GetHighCutoffBin() const { return m_high_cutoff_bin; }

  void SetCircularWrap(float degrees) { m_circular_wrap = degrees; }
  void SetShift(float value) { m_shift = value; }
  void SetDepth(float value) { m_depth = value; }
  void SetFocus(float value) { m_focus = value; }
  void SetCenterImage(float value) { m_center_image = value; }
  void SetFrontSeparation(float value) { m_front_separation = value; }
  void SetRearSeparation(float value) { m_rear_separation = value; }
  // Cut-off frequencies as fractions of the Nyquist frequency.
  void SetLowCutoff(float fraction);
  void SetHighCutoff(float fraction);
  void SetBassRedirection(bool enabled) { m_bass_redirection = enabled; }

  // Takes N interleaved stereo frames; the first N frames of the returned buffer (channel count wide) are final.
  float* Decode(const float* input);
  void Flush();
  u32 GetSamplesBuffered() const;

private:
  void BufferedDecode(const float* input);

  const ChannelMap* m_channel_map;
  u32 m_block_size;
  u32 m_channel_count;
  float m_circular_wrap = 90.0f;
  float m_shift = 0.0f;
  float m_depth = 1.0f;
  float m_focus = 0.0f;
  float m_center_image = 1.0f;
  float m_front_separation = 1.0f;
  float m_rear_separation = 1.0f;
  float m_low_cutoff_bin;
  float m_high_cutoff_bin;
  bool m_bass_redirection = false;
  bool m_buffer_empty = true;

  // FFTW arrays and plans, made once here; decoding allocates nothing.
  double* m_left_time = nullptr;
  double* m_right_time = nullptr;
  double* m_time_out = nullptr;
  std::complex<double>* m_left_freq = nullptr;
  std::complex<double>* m_right_freq = nullptr;
  std::complex<double>* m_inverse_input = nullptr; // the inverse transform overwrites its input
  void* m_fft_forward = nullptr;
  void* m_fft_inverse = nullptr;

  std::vector<float> m_input_buffer;
  std::vector<float> m_output_buffer;
  std::vector<double> m_window;
  std::vector<std::complex<double>> m_channel_spectra; // channel c at c * N
};
