/*
 * Checks the surround decoder from its static tables up to whole decoded blocks. The first tests
 * read the gain grids and the sign list and try the mapping from a position to a grid cell, with
 * no decoder object. The later ones build a decoder for one block size, feed it silence or a sine
 * on the left input alone, and judge the interleaved output by its level per channel. Grids and
 * output share one channel order with the LFE last, so its index is the channel count less one.
 */
#include "util/audio/free_surround_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

using ChannelSetup = FreeSurroundDecoder::ChannelSetup;
using Anchors = std::array<float, 9>; // FL FC FR ML MC MR BL BC BR

// Frames in a block: Decode takes N stereo frames, so 2 * N floats, and gives N frames of every
// output channel. At 44100 Hz it also fixes the width of a bin, 44100 / 2048 = 21.5 Hz.
constexpr u32 N = 2048;

struct GridCase
{
  // The order of the channels is that of the setup's grids, since the test uses one index for
  // both.
  ChannelSetup setup;
  std::vector<Anchors> channels; // every channel but the LFE
};

// The gains are rounded to three digits, which is why they are compared with a tolerance of 0.001.
const std::vector<GridCase> s_grid_cases = {
    {ChannelSetup::Stereo,
     {{1.000f, 0.707f, 0.000f, 0.949f, 0.642f, 0.316f, 0.894f, 0.708f, 0.447f},
      {0.000f, 0.707f, 1.000f, 0.316f, 0.642f, 0.949f, 0.447f, 0.707f, 0.894f}}},
    {ChannelSetup::Surround41,
     {{1.000f, 0.707f, 0.000f, 0.707f, 0.318f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.707f, 1.000f, 0.000f, 0.318f, 0.707f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.707f, 0.319f, 0.000f, 1.000f, 0.708f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.000f, 0.318f, 0.707f, 0.000f, 0.706f, 1.000f}}},
    {ChannelSetup::Surround51,
     {{1.000f, 0.000f, 0.000f, 0.707f, 0.224f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 1.000f, 0.000f, 0.000f, 0.134f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 1.000f, 0.000f, 0.224f, 0.707f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.707f, 0.319f, 0.000f, 1.000f, 0.708f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.000f, 0.318f, 0.707f, 0.000f, 0.706f, 1.000f}}},
    {ChannelSetup::Surround71,
     {{1.000f, 0.000f, 0.000f, 0.000f, 0.131f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 1.000f, 0.000f, 0.000f, 0.134f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 1.000f, 0.000f, 0.131f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 0.000f, 1.000f, 0.131f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.000f, 0.131f, 1.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.000f, 0.226f, 0.000f, 1.000f, 0.708f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.000f, 0.226f, 0.000f, 0.000f, 0.706f, 1.000f}}},
    {ChannelSetup::Legacy,
     {{1.000f, 0.000f, 0.000f, 0.707f, 0.000f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 1.000f, 0.000f, 0.000f, 0.817f, 0.000f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 1.000f, 0.000f, 0.000f, 0.707f, 0.000f, 0.000f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.707f, 0.408f, 0.000f, 1.000f, 0.707f, 0.000f},
      {0.000f, 0.000f, 0.000f, 0.000f, 0.408f, 0.707f, 0.000f, 0.707f, 1.000f}}},
};

TEST(FreeSurroundDecoder, GridsHoldTheirNineAnchorsAndStayInRange)
{
  // Grid rows run from the back (0) to the front (20), columns from the left.
  static constexpr u32 rows[3] = {20, 10, 0};
  // Anchor i sits at rows[i / 3] and cols[i % 3]: anchor 5 (MR) takes rows[1] = 10 and cols[2] =
  // 20, so grid[10][20].
  static constexpr u32 cols[3] = {0, 10, 20};
  for (const GridCase& gc : s_grid_cases)
  {
    const FreeSurroundDecoder::ChannelMap& map = FreeSurroundDecoder::GetChannelMap(gc.setup);
    // The extra channel is the LFE: Stereo lists two channels and must report 3. A mismatch ends
    // the test here, because the loop below indexes map.grids by the expected list.
    ASSERT_EQ(map.channel_count, gc.channels.size() + 1);
    for (size_t c = 0; c < gc.channels.size(); c++)
    {
      const FreeSurroundDecoder::Grid& grid = *map.grids[c];
      for (u32 i = 0; i < 9; i++)
      {
        EXPECT_NEAR(grid[rows[i / 3]][cols[i % 3]], gc.channels[c][i], 0.001f)
            << "setup " << static_cast<int>(gc.setup) << " channel " << c << " anchor " << i;
      }
      for (const auto& row : grid)
      {
        for (const float gain : row)
          ASSERT_TRUE(gain >= 0.0f && gain <= 1.0f);
      }
    }

    // The LFE channel never goes through a grid.
    for (const auto& row : *map.grids[map.channel_count - 1])
    {
      for (const float gain : row)
        ASSERT_EQ(gain, 0.0f);
    }
  }
}

TEST(FreeSurroundDecoder, StereoFrontRowAndLegacyPower)
{
  // The left channel's front row is checked cell by cell, as the nine anchors see only columns 0,
  // 10 and 20 of it.
  static constexpr float front[21] = {1.000f, 0.999f, 0.994f, 0.984f, 0.970f, 0.948f, 0.919f,
                                      0.880f, 0.832f, 0.774f, 0.707f, 0.632f, 0.553f, 0.474f,
                                      0.392f, 0.316f, 0.242f, 0.174f, 0.110f, 0.052f, 0.000f};
  const FreeSurroundDecoder::Grid& lf = *FreeSurroundDecoder::GetChannelMap(ChannelSetup::Stereo).grids[0];
  for (u32 col = 0; col < 21; col++)
    EXPECT_FLOAT_EQ(lf[20][col], front[col]);

  const FreeSurroundDecoder::ChannelMap& legacy = FreeSurroundDecoder::GetChannelMap(ChannelSetup::Legacy);
  for (u32 row = 0; row < 21; row++)
  {
    for (u32 col = 0; col < 21; col++)
    {
      double power = 0.0;
      // The bound leaves out the LFE, whose grid is zero. The squared gains must add up to one in
      // each cell, so that loudness does not change with position: at the middle of the left edge,
      // two channels at 0.707 give 0.5 + 0.5.
      for (u32 c = 0; c + 1 < legacy.channel_count; c++)
        power += static_cast<double>((*legacy.grids[c])[row][col]) * (*legacy.grids[c])[row][col];
      EXPECT_NEAR(power, 1.0, 0.00002) << row << "," << col;
    }
  }

  // One sign for each channel in grid order: -1 for the left ones, 1 for the right ones, 0 for the
  // centre and the LFE. The copy stops at channel_count, so entries past it are not compared.
  const std::vector<float> xsf(legacy.x_signs.begin(), legacy.x_signs.begin() + legacy.channel_count);
  EXPECT_EQ(xsf, (std::vector<float>{-1, 0, 1, -1, 1, 0}));
}

TEST(FreeSurroundDecoder, GridMappingEndPoints)
{
  struct Case
  {
    double v;
    int index;
    double fraction;
  };
  // A position from -1 to 1 becomes (v + 1) * 10, split into index and fraction: 0.05 gives 10.5,
  // so index 10 and 0.5. At 1.0 the product is 20, yet the index stays at 19 with fraction 1,
  // which keeps index + 1 inside the 21 columns.
  static constexpr Case cases[] = {{-1.0, 0, 0.0}, {1.0, 19, 1.0}, {0.0, 10, 0.0}, {0.05, 10, 0.5}};
  for (const Case& c : cases)
  {
    // MapToGrid replaces its argument with the fraction, so it works on a copy and has to run
    // before v is compared.
    double v = c.v;
    EXPECT_EQ(FreeSurroundDecoder::MapToGrid(v), c.index) << c.v;
    EXPECT_NEAR(v, c.fraction, 1e-12) << c.v;
  }
}

TEST(FreeSurroundDecoder, DefaultCutoffsAndBufferedSamples)
{
  FreeSurroundDecoder decoder(ChannelSetup::Surround51, N);
  // A cut-off in bins is frequency * N / 44100: 40 Hz gives 1.857, and 4.180 corresponds to 90 Hz.
  EXPECT_NEAR(decoder.GetLowCutoffBin(), 1.857f, 0.001f);
  EXPECT_NEAR(decoder.GetHighCutoffBin(), 4.180f, 0.001f);
  // The setter takes a fraction of half the sample rate, hence the factor 2; 40 Hz must land on
  // the default bin again.
  decoder.SetLowCutoff(40.0f / 44100.0f * 2.0f);
  EXPECT_NEAR(decoder.GetLowCutoffBin(), 1.857f, 0.001f);

  EXPECT_EQ(decoder.GetSamplesBuffered(), 0u);
  const std::vector<float> input(N * 2, 0.25f);
  decoder.Decode(input.data());
  EXPECT_EQ(decoder.GetSamplesBuffered(), N / 2);
  decoder.Flush();
  EXPECT_EQ(decoder.GetSamplesBuffered(), 0u);
}

// Blocks of a left-only sine at the frequency; the output of every block after the first is returned.
std::vector<float> DecodeLeftTone(FreeSurroundDecoder& decoder, double frequency, u32 blocks)
{
  std::vector<float> output;
  std::vector<float> input(N * 2, 0.0f);
  const u32 channels = decoder.GetChannelCount();
  for (u32 b = 0; b < blocks; b++)
  {
    // The sample index runs on across blocks (b * N + i). Restarting at 0 in each block would put
    // a phase jump at every block edge and spread the tone over other bins. The right input stays
    // 0.
    for (u32 i = 0; i < N; i++)
      input[i * 2] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * (b * N + i) / 44100.0));
    const float* out = decoder.Decode(input.data());
    // The first block is decoded but left out, because the decoder starts it with nothing buffered
    // and its level would be off.
    if (b > 0)
      output.insert(output.end(), out, out + static_cast<size_t>(N) * channels);
  }
  return output;
}

// Takes interleaved samples, so frame i of a channel is at i * channels + channel. It needs at
// least one frame: none would divide zero by zero.
double RMS(const std::vector<float>& samples, u32 channels, u32 channel)
{
  double sum = 0.0;
  const size_t frames = samples.size() / channels;
  for (size_t i = 0; i < frames; i++)
    sum += static_cast<double>(samples[i * channels + channel]) * samples[i * channels + channel];
  return std::sqrt(sum / static_cast<double>(frames));
}

TEST(FreeSurroundDecoder, SilenceStaysSilent)
{
  for (const ChannelSetup setup : {ChannelSetup::Stereo, ChannelSetup::Surround41, ChannelSetup::Surround51,
                                   ChannelSetup::Surround71, ChannelSetup::Legacy})
  {
    FreeSurroundDecoder decoder(setup, N);
    // With redirection on, the LFE path runs too, and it must also give exact zeros over several
    // blocks.
    decoder.SetBassRedirection(true);
    const std::vector<float> input(N * 2, 0.0f);
    for (u32 b = 0; b < 3; b++)
    {
      const float* out = decoder.Decode(input.data());
      for (u32 i = 0; i < N * decoder.GetChannelCount(); i++)
        ASSERT_EQ(out[i], 0.0f);
    }
  }
}

TEST(FreeSurroundDecoder, ALeftOnlyToneGoesToFrontLeft)
{
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354; the results are judged as a
  // share of that.
  const double input_rms = 0.5 / std::sqrt(2.0);
  FreeSurroundDecoder decoder(ChannelSetup::Surround51, N);
  const std::vector<float> out = DecodeLeftTone(decoder, 1000.0, 6);
  EXPECT_NEAR(RMS(out, 6, 0) / input_rms, 1.0, 0.05);
  for (u32 c = 1; c < 6; c++)
    EXPECT_LT(RMS(out, 6, c), input_rms * 0.05) << "channel " << c;
}

TEST(FreeSurroundDecoder, BassRedirectionMovesLowBinsToTheLFE)
{
  const double input_rms = 0.5 / std::sqrt(2.0);
  // Bin 1 lies below the low cut-off: all of it goes to the LFE channel.
  const double bin1 = 44100.0 / N;
  FreeSurroundDecoder redirected(ChannelSetup::Stereo, N);
  redirected.SetBassRedirection(true);
  const std::vector<float> low = DecodeLeftTone(redirected, bin1, 6);
  // Stereo has three output channels here: 0 is left, 1 is right and 2 is the LFE.
  EXPECT_NEAR(RMS(low, 3, 2) / input_rms, 1.0, 0.05);
  EXPECT_LT(RMS(low, 3, 0), input_rms * 0.05);

  // Without redirection the LFE stays silent; above the high cut-off nothing is redirected.
  FreeSurroundDecoder plain(ChannelSetup::Stereo, N);
  EXPECT_EQ(RMS(DecodeLeftTone(plain, bin1, 6), 3, 2), 0.0);
  FreeSurroundDecoder high(ChannelSetup::Stereo, N);
  high.SetBassRedirection(true);
  // 1000 Hz is about bin 46, far above the high cut-off at 4.18.
  const std::vector<float> tone = DecodeLeftTone(high, 1000.0, 6);
  EXPECT_LT(RMS(tone, 3, 2), input_rms * 0.01);
  EXPECT_NEAR(RMS(tone, 3, 0) / input_rms, 1.0, 0.05);
}

} // namespace
