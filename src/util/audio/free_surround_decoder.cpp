/*
 * Turns interleaved stereo blocks into interleaved multichannel blocks by way of the frequency
 * domain. Decode appends N new frames to the N/2 kept from the previous call and runs
 * BufferedDecode twice, half a block apart. A run windows and transforms both inputs, finds a
 * position for each bin between DC and Nyquist, weights the bin by the grids of the chosen
 * ChannelMap, and adds the inverse transforms to the output buffer. Both buffers carry state
 * between runs, so blocks must arrive in stream order, with Flush at a break. Grids and maps are
 * built on first use and shared by the decoders.
 */
#include "util/audio/free_surround_decoder.h"

#include "common/assert.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

// Angle constants come from single-precision pi, as do the window's cosines.
constexpr double PI = static_cast<double>(3.14159265358979323846f);
constexpr double TWO_PI = 2.0 * PI;
constexpr double HALF_PI = PI / 2.0;
constexpr double QUARTER_PI = PI / 4.0;
// Three quarters of a turn: the part of the circle outside the front quadrant, over which the
// circular wrap spreads the remaining directions.
constexpr double WRAP_DIVISOR = TWO_PI - HALF_PI;
// Below this summed amplitude a bin counts as centred, which keeps the level ratio from dividing
// by almost nothing.
constexpr double SILENCE = static_cast<double>(1e-6f);

// Default cut-offs, 40 Hz and 90 Hz of 44100 Hz, as fractions of the Nyquist frequency.
constexpr float DEFAULT_LOW_CUTOFF = 0.0018140590f;
constexpr float DEFAULT_HIGH_CUTOFF = 0.0040816325f;

using Grid = FreeSurroundDecoder::Grid;

// Gains at the nine positions of a grid: rows front, middle, back; columns left, centre, right.
using Anchors = std::array<std::array<float, 3>, 3>;

// The values index s_anchors and the built grids, so both orders must match. The legacy entries
// must stay contiguous, because BuildGrids loops from LEGACY_LF to LEGACY_RS.
enum GridId : u32
{
  STEREO_LF,
  STEREO_RF,
  P41_LF,
  P41_RF,
  P41_LS,
  P41_RS,
  P51_LF,
  P51_CF,
  P51_RF,
  P51_LS,
  P51_RS,
  P71_LF,
  P71_CF,
  P71_RF,
  P71_LSM,
  P71_RSM,
  P71_LS,
  P71_RS,
  LEGACY_LF,
  LEGACY_CF,
  LEGACY_RF,
  LEGACY_LS,
  LEGACY_RS,
  LFE_LFE,
  NUM_GRIDS
};

constexpr std::array<Anchors, NUM_GRIDS> s_anchors = {{
    {{{1.000f, 0.707f, 0.000f}, {0.949f, 0.642f, 0.316f}, {0.894f, 0.708f, 0.447f}}}, // stereo lf
    {{{0.000f, 0.707f, 1.000f}, {0.316f, 0.642f, 0.949f}, {0.447f, 0.707f, 0.894f}}}, // stereo rf
    {{{1.000f, 0.707f, 0.000f}, {0.707f, 0.318f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // 4.1 lf
    {{{0.000f, 0.707f, 1.000f}, {0.000f, 0.318f, 0.707f}, {0.000f, 0.000f, 0.000f}}}, // 4.1 rf
    {{{0.000f, 0.000f, 0.000f}, {0.707f, 0.319f, 0.000f}, {1.000f, 0.708f, 0.000f}}}, // 4.1 ls
    {{{0.000f, 0.000f, 0.000f}, {0.000f, 0.318f, 0.707f}, {0.000f, 0.706f, 1.000f}}}, // 4.1 rs
    {{{1.000f, 0.000f, 0.000f}, {0.707f, 0.224f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // 5.1 lf
    {{{0.000f, 1.000f, 0.000f}, {0.000f, 0.134f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // 5.1 cf
    {{{0.000f, 0.000f, 1.000f}, {0.000f, 0.224f, 0.707f}, {0.000f, 0.000f, 0.000f}}}, // 5.1 rf
    {{{0.000f, 0.000f, 0.000f}, {0.707f, 0.319f, 0.000f}, {1.000f, 0.708f, 0.000f}}}, // 5.1 ls
    {{{0.000f, 0.000f, 0.000f}, {0.000f, 0.318f, 0.707f}, {0.000f, 0.706f, 1.000f}}}, // 5.1 rs
    {{{1.000f, 0.000f, 0.000f}, {0.000f, 0.131f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // 7.1 lf
    {{{0.000f, 1.000f, 0.000f}, {0.000f, 0.134f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // 7.1 cf
    {{{0.000f, 0.000f, 1.000f}, {0.000f, 0.131f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // 7.1 rf
    {{{0.000f, 0.000f, 0.000f}, {1.000f, 0.131f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // 7.1 lsm
    {{{0.000f, 0.000f, 0.000f}, {0.000f, 0.131f, 1.000f}, {0.000f, 0.000f, 0.000f}}}, // 7.1 rsm
    {{{0.000f, 0.000f, 0.000f}, {0.000f, 0.226f, 0.000f}, {1.000f, 0.708f, 0.000f}}}, // 7.1 ls
    {{{0.000f, 0.000f, 0.000f}, {0.000f, 0.226f, 0.000f}, {0.000f, 0.706f, 1.000f}}}, // 7.1 rs
    {{{1.000f, 0.000f, 0.000f}, {0.707f, 0.000f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // legacy lf
    {{{0.000f, 1.000f, 0.000f}, {0.000f, 0.817f, 0.000f}, {0.000f, 0.000f, 0.000f}}}, // legacy cf
    {{{0.000f, 0.000f, 1.000f}, {0.000f, 0.000f, 0.707f}, {0.000f, 0.000f, 0.000f}}}, // legacy rf
    {{{0.000f, 0.000f, 0.000f}, {0.707f, 0.408f, 0.000f}, {1.000f, 0.707f, 0.000f}}}, // legacy ls
    {{{0.000f, 0.000f, 0.000f}, {0.000f, 0.408f, 0.707f}, {0.000f, 0.707f, 1.000f}}}, // legacy rs
    {},                                                                               // lfe: never gridded
}};

// The front row of the stereo left grid, x from -1 to 1.
constexpr std::array<float, FreeSurroundDecoder::GRID_SIZE> s_stereo_front_row = {
    1.000f, 0.999f, 0.994f, 0.984f, 0.970f, 0.948f, 0.919f, 0.880f, 0.832f, 0.774f, 0.707f,
    0.632f, 0.553f, 0.474f, 0.392f, 0.316f, 0.242f, 0.174f, 0.110f, 0.052f, 0.000f};

// Quadratic through the three anchors of one axis at -1, 0 and 1.
double Quadratic(double t, double at_minus, double at_zero, double at_plus)
{
  // The three weights sum to one, but one of them is negative between anchors. At t = 0.5 they are
  // -0.125, 0.75 and 0.375, so anchors 1, 0, 0 give -0.125; BuildGrids clamps such undershoot
  // away.
  return at_minus * (t * (t - 1.0) * 0.5) + at_zero * (1.0 - t * t) + at_plus * (t * (t + 1.0) * 0.5);
}

// Smooth surfaces through the anchors, within 0 .. 1.
std::array<Grid, NUM_GRIDS> BuildGrids()
{
  std::array<Grid, NUM_GRIDS> grids;
  for (u32 id = 0; id < NUM_GRIDS; id++)
  {
    const Anchors& a = s_anchors[id];
    for (u32 row = 0; row < FreeSurroundDecoder::GRID_SIZE; row++)
    {
      // Rows 0, 10 and 20 land on -1, 0 and 1, so the anchors are reproduced exactly there, up to
      // float rounding.
      const double y = static_cast<double>(row) / 10.0 - 1.0;
      for (u32 col = 0; col < FreeSurroundDecoder::GRID_SIZE; col++)
      {
        const double x = static_cast<double>(col) / 10.0 - 1.0;
        // Anchor rows run front to back, grid rows back to front.
        const double back = Quadratic(x, a[2][0], a[2][1], a[2][2]);
        const double middle = Quadratic(x, a[1][0], a[1][1], a[1][2]);
        const double front = Quadratic(x, a[0][0], a[0][1], a[0][2]);
        grids[id][row][col] = static_cast<float>(std::clamp(Quadratic(y, back, middle, front), 0.0, 1.0));
      }
    }
  }

  // Replaces the interpolated front row of the stereo grids with the table, mirrored for the right
  // speaker. At column 5 the quadratic gives about 0.905 for the left, the table 0.948. Rows
  // behind the front keep the quadratic surface.
  for (u32 col = 0; col < FreeSurroundDecoder::GRID_SIZE; col++)
  {
    grids[STEREO_LF][FreeSurroundDecoder::GRID_SIZE - 1][col] = s_stereo_front_row[col];
    grids[STEREO_RF][FreeSurroundDecoder::GRID_SIZE - 1][col] =
        s_stereo_front_row[FreeSurroundDecoder::GRID_SIZE - 1 - col];
  }

  // The legacy layout keeps the summed power of its channels at one everywhere.
  for (u32 row = 0; row < FreeSurroundDecoder::GRID_SIZE; row++)
  {
    for (u32 col = 0; col < FreeSurroundDecoder::GRID_SIZE; col++)
    {
      double power = 0.0;
      for (u32 id = LEGACY_LF; id <= LEGACY_RS; id++)
        power += static_cast<double>(grids[id][row][col]) * grids[id][row][col];
      // A cell where all five gains are zero has no power to scale and would divide by zero.
      if (power <= 0.0)
        continue;
      // At the front row, column 15, the centre has 0.75 and the right 0.375, a power of 0.703.
      // The scale of 1.193 turns them into 0.894 and 0.447, whose squares sum to one.
      const double scale = 1.0 / std::sqrt(power);
      for (u32 id = LEGACY_LF; id <= LEGACY_RS; id++)
        grids[id][row][col] = static_cast<float>(grids[id][row][col] * scale);
    }
  }

  return grids;
}

// The function-local static gives the grids a fixed address for the rest of the program, which the
// pointers in the channel maps rely on.
const std::array<Grid, NUM_GRIDS>& GetGrids()
{
  static const std::array<Grid, NUM_GRIDS> grids = BuildGrids();
  return grids;
}

// Entries follow the order of ChannelSetup, which indexes them. Within an entry, grid order is
// output channel order and the low-frequency channel must come last: BufferedDecode finds it as
// channel_count - 1 and reads neither its grid nor its sign. Unused grid slots are null.
std::array<FreeSurroundDecoder::ChannelMap, static_cast<size_t>(FreeSurroundDecoder::ChannelSetup::MaxCount)>
BuildChannelMaps()
{
  const std::array<Grid, NUM_GRIDS>& g = GetGrids();
  return {{
      {{&g[STEREO_LF], &g[STEREO_RF], &g[LFE_LFE]}, 3, {-1.0f, 1.0f, 0.0f}},
      {{&g[P41_LF], &g[P41_RF], &g[P41_LS], &g[P41_RS], &g[LFE_LFE]}, 5, {-1.0f, 1.0f, -1.0f, 1.0f, -1.0f}},
      {{&g[P51_LF], &g[P51_CF], &g[P51_RF], &g[P51_LS], &g[P51_RS], &g[LFE_LFE]},
       6,
       {-1.0f, 0.0f, 1.0f, -1.0f, 1.0f, 0.0f}},
      {{&g[P71_LF], &g[P71_CF], &g[P71_RF], &g[P71_LSM], &g[P71_RSM], &g[P71_LS], &g[P71_RS], &g[LFE_LFE]},
       8,
       {-1.0f, 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 0.0f}},
      {{&g[LEGACY_LF], &g[LEGACY_CF], &g[LEGACY_RF], &g[LEGACY_LS], &g[LEGACY_RS], &g[LFE_LFE]},
       6,
       {-1.0f, 0.0f, 1.0f, -1.0f, 1.0f, 0.0f}},
  }};
}

double Clamp1(double v)
{
  return std::clamp(v, -1.0, 1.0);
}

// Distance from the centre to the edge of the square in direction theta.
double EdgeDistance(double theta)
{
  // The smaller root is the distance to the side that the ray meets first: 1 straight ahead, 1.414
  // towards a corner. At theta = 0 the second term becomes infinite and the minimum discards it.
  const double t = std::tan(theta);
  return std::min(std::sqrt(1.0 + t * t), std::sqrt(1.0 + 1.0 / (t * t)));
}

} // namespace

// The setup is used as an index without a range check, so it must be below MaxCount. Decoders keep
// a pointer to the returned entry.
const FreeSurroundDecoder::ChannelMap& FreeSurroundDecoder::GetChannelMap(ChannelSetup setup)
{
  static const auto maps = BuildChannelMaps();
  return maps[static_cast<size_t>(setup)];
}

// For v = 0.25, t is 12.5, so the result is 12 and v becomes 0.5. BufferedDecode does the same
// arithmetic inline; a change to the grid spacing has to reach both.
int FreeSurroundDecoder::MapToGrid(double& v)
{
  const double t = (v + 1.0) * 0.5 * 20.0;
  // v = 1 gives t = 20; capping the cell at 19 leaves a fraction of 1.0, so the neighbour at index
  // + 1 is still inside the grid.
  const int index = std::min(static_cast<int>(std::floor(t)), 19);
  v = t - index;
  return index;
}

FreeSurroundDecoder::FreeSurroundDecoder(ChannelSetup setup, u32 block_size)
    : m_channel_map(&GetChannelMap(setup)), m_block_size(block_size), m_channel_count(m_channel_map->channel_count),
      m_low_cutoff_bin(static_cast<float>(block_size / 2) * DEFAULT_LOW_CUTOFF),
      m_high_cutoff_bin(static_cast<float>(block_size / 2) * DEFAULT_HIGH_CUTOFF)
{
  // The hop is half a block, so N must be even. A block of 2 would leave no bin between DC and
  // Nyquist.
  Assert(block_size >= 4 && (block_size % 2) == 0);
  const u32 n = block_size;
  // A real input of N samples has N/2 + 1 distinct bins; the rest are their conjugates.
  const u32 bins = n / 2 + 1;

  // FFTW's allocator gives these arrays matching alignment, which is needed because the forward
  // plan is made on the left arrays and also run on the right ones.
  m_left_time = fftw_alloc_real(n);
  m_right_time = fftw_alloc_real(n);
  m_time_out = fftw_alloc_real(n);
  m_left_freq = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(bins));
  m_right_freq = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(bins));
  m_inverse_input = reinterpret_cast<std::complex<double>*>(fftw_alloc_complex(bins));
  std::fill_n(m_left_time, n, 0.0);
  std::fill_n(m_right_time, n, 0.0);
  std::fill_n(m_time_out, n, 0.0);
  std::fill_n(m_left_freq, bins, std::complex<double>());
  std::fill_n(m_right_freq, bins, std::complex<double>());
  std::fill_n(m_inverse_input, bins, std::complex<double>());

  // Plans are made once; FFTW_ESTIMATE leaves the arrays untouched while planning.
  m_fft_forward = fftw_plan_dft_r2c_1d(static_cast<int>(n), m_left_time, reinterpret_cast<fftw_complex*>(m_left_freq),
                                       FFTW_ESTIMATE);
  m_fft_inverse = fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(m_inverse_input),
                                       m_time_out, FFTW_ESTIMATE);

  // Room for 1.5 N stereo frames: the N/2 kept as history and the N of a new block.
  m_input_buffer.assign(static_cast<size_t>(n) * 3, 0.0f);
  m_output_buffer.assign(static_cast<size_t>(n + n / 2) * m_channel_count, 0.0f);
  // BufferedDecode writes bins 1 to N/2 - 1, so the zeros set here at DC and Nyquist last for the
  // decoder's life.
  m_channel_spectra.assign(static_cast<size_t>(n) * m_channel_count, std::complex<double>());
  m_window.resize(n);
  for (u32 k = 0; k < n; k++)
  {
    // The window is applied before the forward and after the inverse transform, so its square
    // counts: a Hann curve divided by N. The division cancels the factor N of an unnormalised FFTW
    // round trip, and Hann curves half a block apart sum to one, as 0.5 + 0.5 at a quarter and
    // three quarters.
    const double c = static_cast<double>(std::cos(static_cast<float>(k) * 6.2831855f / static_cast<float>(n)));
    m_window[k] = std::sqrt(0.5 * (1.0 - c) / static_cast<double>(n));
  }
}

FreeSurroundDecoder::~FreeSurroundDecoder()
{
  fftw_destroy_plan(static_cast<fftw_plan>(m_fft_inverse));
  fftw_destroy_plan(static_cast<fftw_plan>(m_fft_forward));
  fftw_free(m_inverse_input);
  fftw_free(m_right_freq);
  fftw_free(m_left_freq);
  fftw_free(m_time_out);
  fftw_free(m_right_time);
  fftw_free(m_left_time);
}

// Takes effect at the next window. With N = 2048, a fraction of 0.01 becomes bin 10.24.
void FreeSurroundDecoder::SetLowCutoff(float fraction)
{
  m_low_cutoff_bin = static_cast<float>(m_block_size / 2) * fraction;
}

void FreeSurroundDecoder::SetHighCutoff(float fraction)
{
  m_high_cutoff_bin = static_cast<float>(m_block_size / 2) * fraction;
}

// The result points into m_output_buffer, so the next Decode or Flush overwrites it. Of its 1.5 N
// frames, the last N/2 still lack the following window's share.
float* FreeSurroundDecoder::Decode(const float* input)
{
  const u32 n = m_block_size;
  // Index n counts floats, which is frame N/2, right behind the history. With N = 2048, 4096
  // floats go to index 2048, the windows start at 0 and 2048, and the last 2048 floats then become
  // the new history.
  std::memcpy(&m_input_buffer[n], input, static_cast<size_t>(n) * 2 * sizeof(float));
  BufferedDecode(&m_input_buffer[0]);
  BufferedDecode(&m_input_buffer[n]);
  std::memmove(&m_input_buffer[0], &m_input_buffer[static_cast<size_t>(n) * 2], n * sizeof(float));
  m_buffer_empty = false;
  return m_output_buffer.data();
}

// Drops the input history and the unfinished output tail, so audio from before a break cannot mix
// with what follows. The settings are kept, and the spectra need no clearing because each window
// rewrites its bins.
void FreeSurroundDecoder::Flush()
{
  std::fill(m_input_buffer.begin(), m_input_buffer.end(), 0.0f);
  std::fill(m_output_buffer.begin(), m_output_buffer.end(), 0.0f);
  m_buffer_empty = true;
}

u32 FreeSurroundDecoder::GetSamplesBuffered() const
{
  return m_buffer_empty ? 0 : (m_block_size / 2);
}

// Handles one window of N stereo frames and advances the output by N/2 frames. It must run once
// per half-block step, in order, or the overlapping windows no longer line up.
void FreeSurroundDecoder::BufferedDecode(const float* input)
{
  const u32 n = m_block_size;
  const u32 half = n / 2;
  const u32 channels = m_channel_count;
  const u32 lfe = channels - 1;
  const ChannelMap& map = *m_channel_map;

  for (u32 k = 0; k < n; k++)
  {
    m_left_time[k] = input[k * 2] * m_window[k];
    m_right_time[k] = input[k * 2 + 1] * m_window[k];
  }
  const fftw_plan forward = static_cast<fftw_plan>(m_fft_forward);
  fftw_execute_dft_r2c(forward, m_left_time, reinterpret_cast<fftw_complex*>(m_left_freq));
  fftw_execute_dft_r2c(forward, m_right_time, reinterpret_cast<fftw_complex*>(m_right_freq));

  // At 90 degrees the mapping below returns the same direction, so the work is skipped.
  const bool wrap = (m_circular_wrap != 90.0f);
  const double wrap_angle = static_cast<double>(m_circular_wrap) * PI / 180.0;
  const double low = m_low_cutoff_bin;
  const double high = m_high_cutoff_bin;

  for (u32 f = 1; f < half; f++)
  {
    const std::complex<double> lf = m_left_freq[f];
    const std::complex<double> rf = m_right_freq[f];
    const double amp_l = std::abs(lf);
    const double amp_r = std::abs(rf);
    const double phase_l = std::arg(lf);
    const double phase_r = std::arg(rf);

    // Runs from -1 for left only to 1 for right only; amplitudes 1 and 3 give 0.5.
    const double a = (amp_l + amp_r < SILENCE) ? 0.0 : Clamp1((amp_r - amp_l) / (amp_l + amp_r));
    // Phases lie within -pi to pi, so their difference can reach a full turn. Phases 3 and -3
    // differ by 6, which folds to 0.283.
    double p = std::abs(phase_l - phase_r);
    if (p > PI)
      p = TWO_PI - p;

    // Position estimate from the level and phase differences.
    const double a2 = a * a, a3 = a2 * a, a4 = a2 * a2, a5 = a4 * a, a7 = a5 * a2, a8 = a4 * a4, a10 = a8 * a2;
    const double p2 = p * p, p3 = p2 * p, p4 = p2 * p2, p5 = p4 * p, p6 = p3 * p3, p7 = p6 * p, p9 = p7 * p2,
                 p10 = p5 * p5, p11 = p10 * p, p12 = p6 * p6;
    // For equal levels, phase difference 0 gives 0.986, near the front, and pi gives -1.02,
    // clamped to the back. The powers of a are even, so swapping the inputs leaves y alone.
    double y = Clamp1(0.98592 - 0.62237 * p + 0.077875 * p2 - 0.0026929 * p5 + 0.4971 * a2 * p - 0.00032124 * a2 * p6 +
                      9.2491e-6 * a4 * p10 + 0.051549 * a8 + 1.0727e-14 * a10);
    // Every term has an odd power of a, so swapping the inputs mirrors x.
    double x = Clamp1(1.0047 * a + 0.46804 * a * p3 - 0.2042 * a * p4 + 0.0080586 * a * p7 - 0.0001526 * a * p10 -
                      0.073512 * a3 * p - 0.2499 * a3 * p4 + 0.016932 * a3 * p7 - 0.00027707 * a3 * p10 +
                      0.048105 * a5 * p7 - 0.0065947 * a5 * p10 + 0.0016006 * a5 * p11 - 0.0071132 * a7 * p9 +
                      0.0022336 * a7 * p11 - 0.0004804 * a7 * p12);

    if (wrap)
    {
      // The angle is measured from straight ahead, positive to the right, hence x before y. r is
      // relative to the square's edge, so a point on the edge stays on it after turning.
      const double theta = std::atan2(x, y);
      const double r = std::sqrt(x * x + y * y) / EdgeDistance(theta);
      // Stretches the front quadrant to the wrap angle and squeezes the other directions into the
      // remainder. With 180 degrees, 22.5 becomes 45 and 135 becomes 150; both branches meet at
      // 45, which becomes 90.
      const double wrapped =
          (std::abs(theta) < QUARTER_PI)
              ? (theta * wrap_angle / HALF_PI)
              : (PI + std::copysign(1.0, theta) * (PI - std::abs(theta)) * (wrap_angle - TWO_PI) / WRAP_DIVISOR);
      const double wrapped_r = r * EdgeDistance(wrapped);
      x = Clamp1(std::sin(wrapped) * wrapped_r);
      y = Clamp1(std::cos(wrapped) * wrapped_r);
    }

    // A positive shift moves the sound back, then depth scales its distance from the front edge.
    // With shift 0.25 and depth 2, y = 0.75 becomes 0.5 and then 0.
    y = Clamp1(1.0 - (1.0 - Clamp1(y - m_shift)) * m_depth);

    if (m_focus != 0.0f)
    {
      const double theta = std::atan2(x, y);
      const double edge = EdgeDistance(theta);
      // Without the cap, rounding could make 1 - r negative, and pow of a negative base with a
      // fractional exponent is NaN.
      double r = std::min(1.0, std::sqrt(x * x + y * y) / edge);
      // Positive focus pushes towards the edge, negative towards the centre: r = 0.5 becomes 0.875
      // at 0.1 and 0.125 at -0.1.
      r = (m_focus > 0.0f) ? (1.0 - std::pow(1.0 - r, 1.0 + 20.0 * m_focus)) : std::pow(r, 1.0 - 20.0 * m_focus);
      x = Clamp1(std::sin(theta) * r * edge);
      y = Clamp1(std::cos(theta) * r * edge);
    }

    const double amp = std::sqrt(amp_l * amp_l + amp_r * amp_r);
    const double phase_c = std::arg(lf + rf);
    const std::complex<double> phasors[3] = {std::polar(1.0, phase_l), std::polar(1.0, phase_c),
                                             std::polar(1.0, phase_r)};

    const double ty = (y + 1.0) * 0.5 * 20.0;
    const int row = std::min(static_cast<int>(std::floor(ty)), 19);
    const double fy = ty - row;
    // Front and rear separation blend by depth: at y = 0, values of 2 and 1 average to 1.5, moving
    // x = 0.5 to 0.75. The result can leave the square, so the next line limits it to the grid's
    // ends.
    const double xs = x * (m_front_separation * (1.0 + y) / 2.0 + m_rear_separation * (1.0 - y) / 2.0);
    const double tx = (xs > 1.0) ? 20.0 : ((xs < -1.0) ? 0.0 : ((xs + 1.0) * 0.5 * 20.0));
    const int col = std::min(static_cast<int>(std::floor(tx)), 19);
    const double fx = tx - col;

    for (u32 c = 0; c < lfe; c++)
    {
      const Grid& g = *map.grids[c];
      // Bilinear blend of the four cells around the position; row and col stop at 19 so that the +
      // 1 neighbours exist.
      const double gain = (g[row][col] * (1.0 - fx) * (1.0 - fy) + g[row][col + 1] * fx * (1.0 - fy) +
                           g[row + 1][col] * (1.0 - fx) * fy + g[row + 1][col + 1] * fx * fy) *
                          amp;
      const int phase_index = static_cast<int>(map.x_signs[c]) + 1;
      m_channel_spectra[static_cast<size_t>(c) * n + f] = gain * phasors[phase_index];
    }

    if (m_bass_redirection && static_cast<double>(f) < high)
    {
      // Full level below the low cut-off, then a half cosine down to zero at the high one. With
      // the defaults and N = 2048, bin 3 gets about 0.51. This division is reached only when low
      // <= f < high, so the divisor is positive.
      const float level =
          (static_cast<double>(f) < low)
              ? 1.0f
              : ((1.0f + std::cos(static_cast<float>(PI * (static_cast<double>(f) - low) / (high - low)))) / 2.0f);
      m_channel_spectra[static_cast<size_t>(lfe) * n + f] = static_cast<double>(level) * amp * phasors[1];
      // The speakers keep the complement of the redirected level, so bass is moved and not
      // doubled.
      for (u32 c = 0; c < lfe; c++)
        m_channel_spectra[static_cast<size_t>(c) * n + f] *= (1.0 - static_cast<double>(level));
    }
    else
    {
      // The spectra persist between windows; without this, bass from an earlier window would sound
      // again.
      m_channel_spectra[static_cast<size_t>(lfe) * n + f] = 0.0;
    }
  }

  // Move the finished half out of the way and add this window's contribution after it.
  std::memmove(m_output_buffer.data(), m_output_buffer.data() + static_cast<size_t>(half) * channels,
               static_cast<size_t>(n) * channels * sizeof(float));
  // The inverse transforms are added, not stored, so the newly opened N/2 frames must start at
  // zero.
  std::fill_n(m_output_buffer.data() + static_cast<size_t>(n) * channels, static_cast<size_t>(half) * channels, 0.0f);

  const fftw_plan inverse = static_cast<fftw_plan>(m_fft_inverse);
  for (u32 c = 0; c < channels; c++)
  {
    std::copy_n(&m_channel_spectra[static_cast<size_t>(c) * n], half + 1, m_inverse_input);
    fftw_execute_dft_c2r(inverse, reinterpret_cast<fftw_complex*>(m_inverse_input), m_time_out);
    // Starts at frame N/2: the first half of this window completes the previous one's tail, and
    // its second half waits for the next call.
    float* out = m_output_buffer.data() + static_cast<size_t>(half) * channels + c;
    for (u32 k = 0; k < n; k++)
      out[static_cast<size_t>(k) * channels] =
          static_cast<float>(static_cast<double>(out[static_cast<size_t>(k) * channels]) + m_window[k] * m_time_out[k]);
  }
}
