/*
 * Emulates the PlayStation's geometry coprocessor (GTE): register access, the command set, and the
 * hooks that feed precise coordinates to PGXP. Registers live in the CPU state, and a command is
 * looked up by its low six bits in a table of handlers and cycle counts. Handlers load matrices
 * and vectors, sum in 64 bits with overflow tests, store through MAC and IR, and push results into
 * the SZ, SXY and RGB FIFOs. Flags gather in one shared variable between BeginCommand and
 * EndCommand, so a handler that can raise flags has to be bracketed by both. The aspect-ratio
 * configuration is a second shared state, set by UpdateAspectRatio and read by the projection.
 */
#include "core/cpu/gte.h"

#include "util/gpu_device/gpu_device.h"
#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/system/settings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

namespace GTE
{
namespace
{

// Indices into gte_regs: 0-31 are the data registers, 32-63 the control registers. A matrix takes
// five words from its base and a translation or colour vector three, so the indices in between are
// reached by offset.
enum : u32
{
  REG_V0_XY = 0,
  REG_RGBC = 6,
  REG_OTZ = 7,
  REG_IR0 = 8,
  REG_IR1 = 9,
  REG_IR3 = 11,
  REG_SXY0 = 12,
  REG_SXY1 = 13,
  REG_SXY2 = 14,
  REG_SXYP = 15,
  REG_SZ0 = 16,
  REG_SZ3 = 19,
  REG_RGB0 = 20,
  REG_RGB1 = 21,
  REG_RGB2 = 22,
  REG_MAC0 = 24,
  REG_MAC1 = 25,
  REG_IRGB = 28,
  REG_ORGB = 29,
  REG_LZCS = 30,
  REG_LZCR = 31,
  REG_RT = 32,
  REG_TR = 37,
  REG_LLM = 40,
  REG_BK = 45,
  REG_LCM = 48,
  REG_FC = 53,
  REG_OFX = 56,
  REG_OFY = 57,
  REG_H = 58,
  REG_DQA = 59,
  REG_DQB = 60,
  REG_ZSF3 = 61,
  REG_ZSF4 = 62,
  REG_FLAG = 63,
};

constexpr u32 FLAG_IR0_SATURATED = 1u << 12;
constexpr u32 FLAG_SY2_SATURATED = 1u << 13;
constexpr u32 FLAG_SX2_SATURATED = 1u << 14;
constexpr u32 FLAG_MAC0_UNDERFLOW = 1u << 15;
constexpr u32 FLAG_MAC0_OVERFLOW = 1u << 16;
constexpr u32 FLAG_DIVIDE_OVERFLOW = 1u << 17;
constexpr u32 FLAG_SZ3_OTZ_SATURATED = 1u << 18;
constexpr u32 FLAG_IR3_SATURATED = 1u << 22;
// Bits 23-30 and 13-18, the flags that raise the summary bit 31. IR3, colour and IR0 saturation
// (bits 22, 21-19 and 12) are left out.
constexpr u32 FLAG_ERROR_BITS = 0x7F87E000u;
constexpr u32 FLAG_ERROR = 1u << 31;

// Horizontal squeeze for widescreen. The fraction serves the integer projection and x_scale the
// precise one; both are used for MatchWindow and Custom alone, as the fixed ratios have their
// factors written into the projection code.
struct Config
{
  DisplayAspectRatio aspect_ratio = DisplayAspectRatio::R4_3;
  u32 x_scale_numerator = 1;
  u32 x_scale_denominator = 1;
  float x_scale = 1.0f;
};

struct CommandInfo
{
  InstructionImpl impl;
  u8 cycles;
};

} // namespace

static Config s_config;

// Reciprocal seeds of the division: entry i approximates 0x20000 / (i + 0x100) - 0x101.
static constexpr std::array<u8, 257> s_unr_table = []()
{
  std::array<u8, 257> table = {};
  for (s32 i = 0; i < 257; i++)
    table[i] = static_cast<u8>(std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101));
  return table;
}();

// Range of a signed 44-bit accumulator. A 32-bit value times 0x1000 just fits, so a translation on
// its own cannot overflow it.
static constexpr s64 MAC_MAX = (s64(1) << 43) - 1;
static constexpr s64 MAC_MIN = -(s64(1) << 43);

ALWAYS_INLINE static u32& Reg(u32 index)
{
  return CPU::g_state.gte_regs[index];
}

ALWAYS_INLINE static s16 Lo16(u32 index)
{
  return static_cast<s16>(Reg(index));
}

ALWAYS_INLINE static s16 Hi16(u32 index)
{
  return static_cast<s16>(Reg(index) >> 16);
}

// FLAG is gathered apart from the register file while a command runs, so that register stores do not force it
// back to memory after every step.
static u32 s_flag;

ALWAYS_INLINE static void SetFlag(u32 bits)
{
  s_flag |= bits;
}

ALWAYS_INLINE static void BeginCommand()
{
  s_flag = 0;
}

// Publishes the gathered flags and derives bit 31. IR3 saturation alone gives 0x00400000 with bit
// 31 clear; a divide overflow (bit 17) gives 0x80020000.
ALWAYS_INLINE static void EndCommand()
{
  Reg(REG_FLAG) = (s_flag & FLAG_ERROR_BITS) ? (s_flag | FLAG_ERROR) : s_flag;
}

// A 3x3 matrix packed two elements per word, row order.
ALWAYS_INLINE static void LoadMatrix(u32 base, s16* m)
{
#pragma GCC unroll 9
  // Even elements are low halves and odd ones high halves, so element 5 is the high half of base +
  // 2. The ninth element is the low half of the fifth word.
  for (u32 i = 0; i < 9; i++)
    m[i] = static_cast<s16>(Reg(base + i / 2) >> ((i & 1) * 16));
}

// Vector n starts at register 2n, with X and Y packed in the first word and Z in the low half of
// the second. n must be 0-2; the IR vector has its own loader.
ALWAYS_INLINE static void LoadVector(u32 n, s16* v)
{
  v[0] = Lo16(REG_V0_XY + n * 2);
  v[1] = Hi16(REG_V0_XY + n * 2);
  v[2] = Lo16(REG_V0_XY + n * 2 + 1);
}

ALWAYS_INLINE static void LoadIRVector(s16* v)
{
  v[0] = Lo16(REG_IR1);
  v[1] = Lo16(REG_IR1 + 1);
  v[2] = Lo16(REG_IR1 + 2);
}

ALWAYS_INLINE static void LoadTriple(u32 base, s32* t)
{
#pragma GCC unroll 9
  for (u32 i = 0; i < 3; i++)
    t[i] = static_cast<s32>(Reg(base + i));
}

// Overflow test of the 44-bit accumulator of MAC i (1-3).
ALWAYS_INLINE static s64 TestMAC(u32 i, s64 value)
{
  // Negative overflow sets bits 27, 26 and 25 for MAC1-MAC3, positive overflow bits 30, 29 and 28.
  // The value is returned unclamped, since the accumulator wraps instead of saturating.
  if (value < MAC_MIN)
    SetFlag(1u << (28 - i));
  else if (value > MAC_MAX)
    SetFlag(1u << (31 - i));
  return value;
}

ALWAYS_INLINE static s64 SignExtend44(s64 value)
{
  // Shifting left by 20 drops bits 44-63, and the arithmetic shift back copies bit 43 upwards. A
  // sum of 2^43 thus continues as -2^43.
  return (value << 20) >> 20;
}

// Adds one more term: the running sum only keeps 44 bits between additions.
ALWAYS_INLINE static s64 Accumulate(u32 i, s64 sum, s64 term)
{
  return TestMAC(i, SignExtend44(sum) + term);
}

// Keeps the low 32 bits and raises no flag; the overflow tests belong on the wide sum, before the
// shift.
ALWAYS_INLINE static s32 SetMAC(u32 i, s64 value)
{
  const s32 mac = static_cast<s32>(value);
  Reg(REG_MAC0 + i) = static_cast<u32>(mac);
  return mac;
}

// Clamps to -0x8000..0x7FFF, or to 0..0x7FFF with lm, and flags bits 24, 23 and 22 for IR1-IR3.
// With lm set, -5 into IR1 stores 0 and sets bit 24.
ALWAYS_INLINE static void SetIR(u32 i, s64 value, bool lm)
{
  const s64 lo = lm ? 0 : -0x8000;
  if (value < lo || value > 0x7FFF)
  {
    SetFlag(1u << (25 - i));
    value = std::clamp<s64>(value, lo, 0x7FFF);
  }
  Reg(REG_IR0 + i) = static_cast<u32>(static_cast<s32>(value));
}

ALWAYS_INLINE static void SetMACAndIR(u32 i, s64 value, bool lm)
{
  // IR saturates from the truncated MAC, not from the wide value: 0x100000001 stores 1 in both
  // registers and raises no IR flag.
  SetIR(i, SetMAC(i, value), lm);
}

// MAC0 is tested against 32 bits, unlike the 44-bit MAC1-MAC3. The wide value is returned so that
// the caller can shift it before truncating.
ALWAYS_INLINE static s64 TestMAC0(s64 value)
{
  if (value < INT32_MIN)
    SetFlag(FLAG_MAC0_UNDERFLOW);
  else if (value > INT32_MAX)
    SetFlag(FLAG_MAC0_OVERFLOW);
  return value;
}

ALWAYS_INLINE static s32 Saturate(s32 value, s32 lo, s32 hi, u32 flag)
{
  if (value < lo || value > hi)
  {
    SetFlag(flag);
    return std::clamp(value, lo, hi);
  }
  return value;
}

ALWAYS_INLINE static void PushSZ(u32 value)
{
  // Oldest entry first: each slot must be copied down before it is overwritten, or the new depth
  // would spread through the FIFO.
  Reg(REG_SZ0) = Reg(REG_SZ0 + 1);
  Reg(REG_SZ0 + 1) = Reg(REG_SZ0 + 2);
  Reg(REG_SZ0 + 2) = Reg(REG_SZ3);
  Reg(REG_SZ3) = value;
}

ALWAYS_INLINE static void PushSXY(u32 value)
{
  Reg(REG_SXY0) = Reg(REG_SXY1);
  Reg(REG_SXY1) = Reg(REG_SXY2);
  Reg(REG_SXY2) = value;
}

// Colour FIFO push from MAC1-MAC3, keeping the CODE byte of RGBC.
static void PushRGBFromMAC()
{
  // The colour bytes are gathered completely before the FIFO moves. MAC carries four fraction
  // bits, so 0xBF8 becomes 0xBF; values outside 0-0xFF clamp and set bits 21, 20 and 19 for red,
  // green and blue.
  u32 rgb = Reg(REG_RGBC) & 0xFF000000u;
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
  {
    const s32 mac = static_cast<s32>(Reg(REG_MAC0 + i));
    const s32 c = Saturate(mac >> 4, 0, 0xFF, 1u << (22 - i));
    rgb |= static_cast<u32>(c) << ((i - 1) * 8);
  }
  Reg(REG_RGB0) = Reg(REG_RGB1);
  Reg(REG_RGB1) = Reg(REG_RGB2);
  Reg(REG_RGB2) = rgb;
}

ALWAYS_INLINE static u8 ColourByte(u32 word, u32 i)
{
  return static_cast<u8>(word >> (i * 8));
}

// Computes lhs / rhs as a 16.16 fraction by a table seed and one Newton-Raphson step, not by an
// exact division, so the low bits follow the seed table. The result is capped at 0x1FFFF, just
// under 2.0.
static u32 UNRDivide(u32 lhs, u32 rhs)
{
  // Also catches a zero divisor, because any lhs is at least 0. The code below may therefore count
  // on rhs having a bit set.
  if (lhs >= rhs * 2)
  {
    SetFlag(FLAG_DIVIDE_OVERFLOW);
    return 0x1FFFF;
  }

  // Normalises the divisor so that bit 15 is set. For 0x100 / 0x100 the shift is 7, d is 0x8000, u
  // is 0x200, d2 is 0x10000 and r is 0x20000, which gives 0x10000, or 1.0.
  const u32 shift = static_cast<u32>(std::countl_zero(static_cast<u16>(rhs)));
  const u32 n = lhs << shift;
  const u32 d = rhs << shift;
  // The index rounds to the nearest seed and can reach 256 when d is close to 0xFFFF, which is why
  // the table has 257 entries.
  const s32 u = static_cast<s32>(s_unr_table[((d & 0x7FC0) + 0x40) >> 7]) + 0x101;
  const s32 d2 = 0x20000 + ((0x80 - static_cast<s32>(d | 0x8000) * u) >> 8);
  const s32 r = (d2 * u + 0x80) >> 8;
  return static_cast<u32>(std::min<u64>(0x1FFFF, (static_cast<u64>(r) * n + 0x8000) >> 16));
}

// Row i of translation * 0x1000 + matrix * vector, with the accumulator's overflow tests.
ALWAYS_INLINE static s64 MatrixRowSum(u32 i, const s16* matrix, const s32* translation, const s16* v)
{
  const s16* row = &matrix[(i - 1) * 3];
  s64 sum = TestMAC(i, static_cast<s64>(translation[i - 1]) * 0x1000);
  sum = Accumulate(i, sum, s32(row[0]) * v[0]);
  sum = Accumulate(i, sum, s32(row[1]) * v[1]);
  return Accumulate(i, sum, s32(row[2]) * v[2]);
}

// The vector comes in by value, so callers may pass the current IR values although the loop
// overwrites IR1-IR3 row by row.
static void MulMatVec(const s16* matrix, const s32* translation, s16 x, s16 y, s16 z, u8 shift, bool lm)
{
  const s16 v[3] = {x, y, z};
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
    SetMACAndIR(i, MatrixRowSum(i, matrix, translation, v) >> shift, lm);
}

// The sub-pixel screen position of the vertex just pushed, handed to the precision tracker.
static void PreciseProjection(const s64* sums, u32 q, u8 shift, bool lm)
{
  float px, py, pz;
  // With the setting on, the unrounded sums are used, scaled by the command's shift; depth is
  // divided by 4096 whatever the shift, like SZ3. Otherwise the integer IR and SZ3 values are
  // taken, and precision is gained in the division alone.
  if (g_settings.gpu_pgxp_preserve_proj_fp)
  {
    const float scale = static_cast<float>(1u << shift);
    px = std::min(static_cast<float>(sums[0]) / scale, 32767.0f);
    py = std::min(static_cast<float>(sums[1]) / scale, 32767.0f);
    if (lm)
    {
      px = std::max(px, -32768.0f);
      py = std::max(py, -32768.0f);
    }
    pz = static_cast<float>(sums[2]) / 4096.0f;
  }
  else
  {
    px = static_cast<float>(Lo16(REG_IR1));
    py = static_cast<float>(Lo16(REG_IR1 + 1));
    pz = static_cast<float>(Reg(REG_SZ3));
  }

  const float h = static_cast<float>(Reg(REG_H) & 0xFFFF);
  // Holding the depth at H/2 or more limits the factor to 2, the counterpart of the cap in
  // UNRDivide.
  float zmax = std::max(pz, h / 2.0f);
  const float f = h / zmax;

  float sx = px * f;
  // The factors here must stay equal to those in RTPS, or the precise position would drift away
  // from the integer one it is paired with.
  switch (s_config.aspect_ratio)
  {
  case DisplayAspectRatio::MatchWindow:
  case DisplayAspectRatio::Custom:
    sx *= s_config.x_scale;
    break;
  case DisplayAspectRatio::R16_9:
    sx = sx * 3.0f * 0.25f;
    break;
  case DisplayAspectRatio::R19_9:
    sx = sx * 12.0f / 19.0f;
    break;
  case DisplayAspectRatio::R20_9:
    sx = sx * 3.0f / 5.0f;
    break;
  default:
    break;
  }
  sx += static_cast<float>(static_cast<s32>(Reg(REG_OFX))) / 65536.0f;
  float sy = py * f + static_cast<float>(static_cast<s32>(Reg(REG_OFY))) / 65536.0f;
  // The same bounds as the integer SXY saturation, -0x400 to 0x3FF.
  sx = std::clamp(sx, -1024.0f, 1023.0f);
  sy = std::clamp(sy, -1024.0f, 1023.0f);

  if (g_settings.gpu_pgxp_normalize_depth)
  {
    // RT31 and RT32 share rt_3; RT33 is the low half of rt_4.
    const s32 r31 = Lo16(REG_RT + 3);
    const s32 r32 = Hi16(REG_RT + 3);
    const s32 r33 = Lo16(REG_RT + 4);
    // Length of the third rotation row, with 4096 as 1.0. Dividing by it takes any scaling in the
    // matrix out of the depth; a zero row leaves the depth unchanged.
    const float len = std::sqrt(static_cast<float>(r31 * r31 + r32 * r32 + r33 * r33)) / 4096.0f;
    if (len > 0.0f)
      zmax /= len;
  }

  CPU::PGXP::GTE_RTPS(sx, sy, zmax, Reg(REG_SXY2));
}

// Transforms and projects one vertex: rotation and translation into MAC and IR, depth into the SZ
// FIFO, then the divided position into the SXY FIFO. The caller brackets it with BeginCommand and
// EndCommand, so RTPT gathers the flags of three runs.
static void RTPS(const s16* v, u8 shift, bool lm, bool last)
{
  s16 rt[9];
  s32 tr[3];
  LoadMatrix(REG_RT, rt);
  LoadTriple(REG_TR, tr);

  s64 sums[3];
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
  {
    sums[i - 1] = MatrixRowSum(i, rt, tr, v);
    SetMAC(i, sums[i - 1] >> shift);
  }

  SetIR(1, static_cast<s32>(Reg(REG_MAC1)), lm);
  SetIR(2, static_cast<s32>(Reg(REG_MAC1 + 1)), lm);

  // IR3 saturates silently; its flag follows the depth instead.
  const s32 z = static_cast<s32>(sums[2] >> 12);
  const s32 mac3 = static_cast<s32>(Reg(REG_MAC1 + 2));
  Reg(REG_IR3) = static_cast<u32>(std::clamp(mac3, lm ? 0 : -0x8000, 0x7FFF));
  if (z < -0x8000 || z > 0x7FFF)
    SetFlag(FLAG_IR3_SATURATED);

  PushSZ(static_cast<u32>(Saturate(z, 0, 0xFFFF, FLAG_SZ3_OTZ_SATURATED)));

  // Reads back the depth just pushed, already clamped to 0-0xFFFF; a vertex at or behind the eye
  // has depth 0 and takes the overflow path.
  const u32 q = UNRDivide(Reg(REG_H) & 0xFFFF, Reg(REG_SZ3));

  // IR1 times the quotient can reach 2^32 in magnitude, hence 64 bits. The aspect factor is
  // applied before OFX is added, so the picture is squeezed around the screen centre and the
  // centre stays put.
  s64 x = s64(Lo16(REG_IR1)) * q;
  switch (s_config.aspect_ratio)
  {
  case DisplayAspectRatio::MatchWindow:
  case DisplayAspectRatio::Custom:
    x = x * s_config.x_scale_numerator / s_config.x_scale_denominator;
    break;
  case DisplayAspectRatio::R16_9:
    x = x * 3 / 4;
    break;
  case DisplayAspectRatio::R19_9:
    x = x * 12 / 19;
    break;
  case DisplayAspectRatio::R20_9:
    x = x * 3 / 5;
    break;
  default:
    break;
  }
  x = TestMAC0(x + static_cast<s32>(Reg(REG_OFX)));
  const s64 y = TestMAC0(s64(Lo16(REG_IR1 + 1)) * q + static_cast<s32>(Reg(REG_OFY)));

  const s32 sx = Saturate(static_cast<s32>(x >> 16), -0x400, 0x3FF, FLAG_SX2_SATURATED);
  const s32 sy = Saturate(static_cast<s32>(y >> 16), -0x400, 0x3FF, FLAG_SY2_SATURATED);
  PushSXY((static_cast<u32>(sy) << 16) | (static_cast<u32>(sx) & 0xFFFF));

  // Placed after the pushes because it reads IR1, IR2 and SZ3 and pairs the precise position with
  // the new SXY2.
  if (g_settings.gpu_pgxp_enable)
    PreciseProjection(sums, q, shift, lm);

  // Depth cueing: DQB + DQA * quotient goes to MAC0 and, shifted by 12 and clamped to 0-0x1000, to
  // IR0. RTPT asks for it on its third vertex, whose quotient decides the result.
  if (last)
  {
    const s64 mac0 = TestMAC0(static_cast<s32>(Reg(REG_DQB)) + s64(Lo16(REG_DQA)) * q);
    Reg(REG_MAC0) = static_cast<u32>(mac0);
    Reg(REG_IR0) = static_cast<u32>(Saturate(static_cast<s32>(mac0 >> 12), 0, 0x1000, FLAG_IR0_SATURATED));
  }
}

// Light step: LLM times a normal vector.
ALWAYS_INLINE static void LightStep(const s16* v, u8 shift, bool lm)
{
  static constexpr s32 no_translation[3] = {};
  s16 llm[9];
  LoadMatrix(REG_LLM, llm);
  MulMatVec(llm, no_translation, v[0], v[1], v[2], shift, lm);
}

// Colour matrix step: BK plus LCM times the current IR vector.
ALWAYS_INLINE static void ColourMatrixStep(u8 shift, bool lm)
{
  s16 lcm[9];
  s32 bk[3];
  s16 ir[3];
  LoadMatrix(REG_LCM, lcm);
  LoadTriple(REG_BK, bk);
  // The IR vector is copied out first, because it is both the input of this step and the place its
  // result goes.
  LoadIRVector(ir);
  MulMatVec(lcm, bk, ir[0], ir[1], ir[2], shift, lm);
}

// Colour product step: the RGBC colour times IR.
ALWAYS_INLINE static void ColourProductStep(u8 shift, bool lm)
{
  const u32 rgbc = Reg(REG_RGBC);
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
    SetMACAndIR(i, (s64(s32(ColourByte(rgbc, i - 1)) * Lo16(REG_IR0 + i)) << 4) >> shift, lm);
}

// Bases (Ci * IRi) << 4 of the colour/IR product, taken before any IR changes.
ALWAYS_INLINE static void ColourIRBases(s64* bases)
{
  const u32 rgbc = Reg(REG_RGBC);
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
    bases[i - 1] = s64(s32(ColourByte(rgbc, i - 1)) * Lo16(REG_IR0 + i)) << 4;
}

// Far-colour interpolation: moves each base towards FC by IR0.
static void FarColourStep(const s64* bases, u8 shift, bool lm)
{
  // With shift 12, a base of 0x800000 (colour 0x80), FC 0xFF0 and IR0 0x800 (one half), t is
  // 0x7F0000 and j 0x7F0. The result is 0xBF8, which is pushed as 0xBF, midway between 0x80 and
  // 0xFF.
  const s64 ir0 = Lo16(REG_IR0);
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
  {
    const s64 fc = static_cast<s32>(Reg(REG_FC + i - 1));
    const s64 t = Accumulate(i, TestMAC(i, fc * 0x1000), -bases[i - 1]);
    // The intermediate passes through the 32-bit MAC: its limit applies to the low word, not the wide sum.
    s32 j = static_cast<s32>(t >> shift);
    // This clamp is signed whatever lm says, so that a base above the far colour can still move
    // down; lm applies to the final store.
    if (j < -0x8000 || j > 0x7FFF)
    {
      SetFlag(1u << (25 - i));
      j = std::clamp<s32>(j, -0x8000, 0x7FFF);
    }
    SetMACAndIR(i, (bases[i - 1] + ir0 * j) >> shift, lm);
  }
}

// The steps hand over through IR: the light step leaves intensities there, the colour matrix turns
// them into a colour, and the push takes the matching MAC values.
static void NCS(const s16* v, u8 shift, bool lm)
{
  LightStep(v, shift, lm);
  ColourMatrixStep(shift, lm);
  PushRGBFromMAC();
}

static void NCCS(const s16* v, u8 shift, bool lm)
{
  LightStep(v, shift, lm);
  ColourMatrixStep(shift, lm);
  ColourProductStep(shift, lm);
  PushRGBFromMAC();
}

// The bases must be taken after the colour matrix step, whose IR output they use, and before the
// interpolation, which overwrites IR.
static void NCDS(const s16* v, u8 shift, bool lm)
{
  LightStep(v, shift, lm);
  ColourMatrixStep(shift, lm);
  s64 bases[3];
  ColourIRBases(bases);
  FarColourStep(bases, shift, lm);
  PushRGBFromMAC();
}

// Shifting by 16 puts a colour byte on the scale of FC * 0x1000, since a byte counts as 16 units
// there. IR1-IR3 are not read as input.
static void DPCS(const u8* colour, u8 shift, bool lm)
{
  const s64 bases[3] = {s64(colour[0]) << 16, s64(colour[1]) << 16, s64(colour[2]) << 16};
  FarColourStep(bases, shift, lm);
  PushRGBFromMAC();
}

// Runs a per-vertex body on V0, V1 and V2 inside one command.
template<void (*Body)(const s16*, u8, bool)>
ALWAYS_INLINE static void ForThreeVertices(Instruction inst)
{
  // One bracket around all three vertices, so FLAG reports what any of them raised. The three
  // pushes replace the whole colour FIFO.
  BeginCommand();
  for (u32 n = 0; n < 3; n++)
  {
    s16 v[3];
    LoadVector(n, v);
    Body(v, inst.GetShift(), inst.lm());
  }
  EndCommand();
}

template<void (*Body)(const s16*, u8, bool)>
ALWAYS_INLINE static void ForVertex0(Instruction inst)
{
  BeginCommand();
  s16 v[3];
  LoadVector(0, v);
  Body(v, inst.GetShift(), inst.lm());
  EndCommand();
}

// Average of the depth FIFO scaled by ZSF3 or ZSF4.
static void AverageZ(u32 zsf_reg, u32 first_sz)
{
  // AVSZ3 starts at SZ1 and AVSZ4 at SZ0. Three depths of 0x1000 with ZSF3 at 0x555 sum to
  // 0xFFF000 in MAC0 and give an OTZ of 0xFFF.
  s64 total = 0;
  for (u32 i = first_sz; i <= REG_SZ3; i++)
    total += static_cast<u16>(Reg(i));
  BeginCommand();
  const s64 sum = TestMAC0(s64(Lo16(zsf_reg)) * total);
  Reg(REG_MAC0) = static_cast<u32>(sum);
  Reg(REG_OTZ) = static_cast<u32>(Saturate(static_cast<s32>(sum >> 12), 0, 0xFFFF, FLAG_SZ3_OTZ_SATURATED));
  EndCommand();
}

static void Execute_Unknown(Instruction)
{
  // Not a command: nothing changes.
}

// Indexed by the low six command bits, so there is an entry for every possible value. The table is
// first filled with the do-nothing handler at 0 cycles, and the commands are then placed over it.
static constexpr std::array<CommandInfo, 64> s_commands = []()
{
  std::array<CommandInfo, 64> table = {};
  for (CommandInfo& info : table)
    info = {&Execute_Unknown, 0};
  table[0x00] = {&Execute_RTPS, 16};
  table[0x01] = {&Execute_RTPS, 15};
  table[0x06] = {&Execute_NCLIP, 8};
  table[0x0C] = {&Execute_OP, 6};
  table[0x10] = {&Execute_DPCS, 8};
  table[0x11] = {&Execute_INTPL, 8};
  table[0x12] = {&Execute_MVMVA, 8};
  table[0x13] = {&Execute_NCDS, 19};
  table[0x14] = {&Execute_CDP, 13};
  table[0x16] = {&Execute_NCDT, 44};
  table[0x1A] = {&Execute_DCPL, 8};
  table[0x1B] = {&Execute_NCCS, 17};
  table[0x1C] = {&Execute_CC, 11};
  table[0x1E] = {&Execute_NCS, 14};
  table[0x20] = {&Execute_NCT, 30};
  table[0x28] = {&Execute_SQR, 5};
  table[0x29] = {&Execute_DCPL, 8};
  table[0x2A] = {&Execute_DPCT, 17};
  table[0x2D] = {&Execute_AVSZ3, 5};
  table[0x2E] = {&Execute_AVSZ4, 6};
  table[0x30] = {&Execute_RTPT, 23};
  table[0x3D] = {&Execute_GPF, 5};
  table[0x3E] = {&Execute_GPL, 5};
  table[0x3F] = {&Execute_NCCT, 39};
  return table;
}();

static constexpr std::array<const char*, 64> s_gte_register_names = {
    "v0_xy", "v0_z",  "v1_xy", "v1_z",  "v2_xy", "v2_z", "rgbc", "otz",   // 0-7
    "ir0",   "ir1",   "ir2",   "ir3",   "sxy0",  "sxy1", "sxy2", "sxyp",  // 8-15
    "sz0",   "sz1",   "sz2",   "sz3",   "rgb0",  "rgb1", "rgb2", "res1",  // 16-23
    "mac0",  "mac1",  "mac2",  "mac3",  "irgb",  "orgb", "lzcs", "lzcr",  // 24-31
    "rt_0",  "rt_1",  "rt_2",  "rt_3",  "rt_4",  "trx",  "try",  "trz",   // 32-39
    "llm_0", "llm_1", "llm_2", "llm_3", "llm_4", "rbk",  "gbk",  "bbk",   // 40-47
    "lcm_0", "lcm_1", "lcm_2", "lcm_3", "lcm_4", "rfc",  "gfc",  "bfc",   // 48-55
    "ofx",   "ofy",   "h",     "dqa",   "dqb",   "zsf3", "zsf4", "flag"}; // 56-63

} // namespace GTE

// Starts unscaled; the widescreen factors take effect once UpdateAspectRatio has run. Reset clears
// the registers but leaves that configuration alone.
void GTE::Initialize()
{
  s_config.aspect_ratio = DisplayAspectRatio::R4_3;
  Reset();
}

void GTE::Reset()
{
  std::memset(CPU::g_state.gte_regs, 0, sizeof(CPU::g_state.gte_regs));
}

// Saves and loads the raw register array, bypassing WriteRegister, so loading pushes no FIFO and
// recomputes nothing. The gathered flags need no place here, as EndCommand has already stored them
// in FLAG.
bool GTE::DoState(StateWrapper& sw)
{
  sw.Do(&CPU::g_state.gte_regs);
  return !sw.HasError();
}

// Has to run again when the ratio settings or the window size change, because the projection reads
// the result kept here.
void GTE::UpdateAspectRatio()
{
  if (!g_settings.gpu_widescreen_hack)
  {
    s_config.aspect_ratio = DisplayAspectRatio::R4_3;
    return;
  }

  s_config.aspect_ratio = g_settings.display_aspect_ratio;

  u32 width, height;
  switch (s_config.aspect_ratio)
  {
  case DisplayAspectRatio::Custom:
    width = g_settings.display_aspect_ratio_custom_numerator;
    height = g_settings.display_aspect_ratio_custom_denominator;
    break;

  case DisplayAspectRatio::MatchWindow:
    if (!g_gpu_device)
    {
      s_config.aspect_ratio = DisplayAspectRatio::R4_3;
      return;
    }
    width = g_gpu_device->GetWindowInfo().width;
    height = g_gpu_device->GetWindowInfo().height;
    break;

  default:
    return;
  }

  // A window (or ratio) with no size has no shape to scale to; projecting unscaled avoids a zero divisor.
  if (width == 0 || height == 0)
  {
    s_config.aspect_ratio = DisplayAspectRatio::R4_3;
    return;
  }

  // The factor is 4/3 divided by width/height. For 1920x1080, a is 4320 and b 5760; their gcd of
  // 1440 leaves 3/4, and x_scale becomes 0.75.
  const u32 a = height * 4;
  const u32 b = width * 3;
  const u32 g = std::gcd(a, b);
  s_config.x_scale_numerator = a / g;
  s_config.x_scale_denominator = b / g;
  s_config.x_scale = static_cast<float>((4.0 / 3.0) / (static_cast<double>(width) / static_cast<double>(height)));
}

u32 GTE::ReadRegister(u32 index)
{
  switch (index)
  {
  case REG_SXYP:
    // SXYP has no value of its own: a read mirrors SXY2, and a write pushes the FIFO.
    return Reg(REG_SXY2);

  case REG_IRGB:
  case REG_ORGB:
  {
    u32 value = 0;
    // Built from the current IR1-IR3 at each read, five bits per colour. An IR of 0xF80 gives 31;
    // larger values also give 31 and negative ones 0.
    for (u32 i = 0; i < 3; i++)
      value |= static_cast<u32>(std::clamp(Lo16(REG_IR1 + i) / 128, 0, 31)) << (i * 5);
    return value;
  }

  default:
    return Reg(index);
  }
}

void GTE::WriteRegister(u32 index, u32 value)
{
  // The 16-bit registers are extended on write, so that a read can return the stored word as it
  // is.
  switch (GetRegisterWriteKind(index))
  {
  case RegisterWriteKind::SignExtend16:
    Reg(index) = static_cast<u32>(static_cast<s32>(static_cast<s16>(value)));
    return;

  case RegisterWriteKind::ZeroExtend16:
    Reg(index) = value & 0xFFFF;
    return;

  case RegisterWriteKind::Word:
    Reg(index) = value;
    return;

  case RegisterWriteKind::Special:
    break;
  }

  switch (index)
  {
  case REG_SXYP:
    PushSXY(value);
    break;

  case REG_IRGB:
    Reg(REG_IRGB) = value & 0x7FFF;
    // The inverse of the read: each five-bit field is scaled by 128, so 0x1F becomes 0xF80.
    for (u32 i = 0; i < 3; i++)
      Reg(REG_IR1 + i) = ((value >> (i * 5)) & 0x1F) << 7;
    break;

  case REG_LZCS:
  {
    Reg(REG_LZCS) = value;
    // Inverting negative values turns leading ones into leading zeros, so one count serves both
    // signs. 0xFFFF0000 becomes 0x0000FFFF and counts 16; both 0 and 0xFFFFFFFF count 32.
    const u32 t = value ^ static_cast<u32>(static_cast<s32>(value) >> 31);
    Reg(REG_LZCR) = static_cast<u32>(std::countl_zero(t));
  }
  break;

  case REG_FLAG:
    // Bits 12-30 are taken as written, the low twelve read as zero, and bit 31 is worked out from
    // the error bits whatever the caller passed.
    Reg(REG_FLAG) = (value & 0x7FFFF000u) | ((value & FLAG_ERROR_BITS) ? FLAG_ERROR : 0);
    break;

  default: // ORGB and LZCR are read-only
    break;
  }
}

// Raw storage: access through this pointer skips the SXYP and IRGB/ORGB handling on reads and the
// extension and side effects on writes.
u32* GTE::GetRegisterPtr(u32 index)
{
  return &Reg(index);
}

void GTE::ExecuteInstruction(u32 bits)
{
  const CommandInfo& info = s_commands[bits & 0x3F];
  // Notes the tick at which the result is ready, counted from the current pending_ticks; the
  // emulated registers themselves are updated at once below.
  CPU::g_state.gte_completion_tick = CPU::g_state.pending_ticks + info.cycles + 1;
  if (g_settings.gpu_pgxp_enable)
  {
    // CPU tracking comes first because its wrapper makes the culling choice itself.
    if (g_settings.gpu_pgxp_cpu)
      Execute_PGXPCPU(Instruction{bits});
    else if ((bits & 0x3F) == 0x06 && g_settings.gpu_pgxp_culling)
      Execute_NCLIP_PGXP(Instruction{bits});
    else
      info.impl(Instruction{bits});
    return;
  }
  info.impl(Instruction{bits});
}

// Picks the handler from the settings in force now, so a caller that keeps the pointer must ask
// again after they change. It does not set gte_completion_tick; the cycle count is returned for
// the caller to account for.
GTE::InstructionImpl GTE::GetInstructionImpl(u32 bits, int* cycles)
{
  if (g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_cpu)
  {
    // Called for the cycle count; the native handler is looked up again inside the wrapper.
    GetNativeInstructionImpl(bits, cycles);
    return &Execute_PGXPCPU;
  }

  InstructionImpl impl = GetNativeInstructionImpl(bits, cycles);
  if ((bits & 0x3F) == 0x06 && g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_culling)
    impl = &Execute_NCLIP_PGXP;
  return impl;
}

void GTE::Execute_PGXPCPU(Instruction inst)
{
  int cycles;
  const InstructionImpl impl = GetNativeInstructionImpl(inst.bits, &cycles);
  // Captured before the command runs, since the hooks need the inputs that the native handler is
  // about to overwrite.
  const u32 ir_before[3] = {Reg(REG_IR1), Reg(REG_IR1 + 1), Reg(REG_IR1 + 2)};
  switch (inst.command())
  {
  case 0x06: // NCLIP
    if (g_settings.gpu_pgxp_culling)
      Execute_NCLIP_PGXP(inst);
    else
      impl(inst);
    break;

  // These write MAC0, OTZ and FLAG but not MAC1-MAC3 or IR1-IR3, so the precise values held for
  // those remain.
  case 0x2D: // AVSZ3
  case 0x2E: // AVSZ4
    impl(inst);
    break;

  case 0x12: // MVMVA
    impl(inst);
    // The light and colour matrices have a precise counterpart; for the other two selections the
    // tracked values no longer describe the result and are dropped.
    if (inst.mvmva_matrix() == 1 || inst.mvmva_matrix() == 2)
      CPU::PGXP::GTE_MVMVA(inst.bits, ir_before);
    else
      CPU::PGXP::GTE_DropPreciseMACIR();
    break;

  case 0x3D: // GPF
    impl(inst);
    CPU::PGXP::GTE_GPF_GPL(ir_before, nullptr, inst.GetShift());
    break;

  case 0x3E: // GPL
  {
    // MAC1-MAC3 are an input of GPL as well as its output, so they are saved too.
    const u32 mac_before[3] = {Reg(REG_MAC1), Reg(REG_MAC1 + 1), Reg(REG_MAC1 + 2)};
    impl(inst);
    CPU::PGXP::GTE_GPF_GPL(ir_before, mac_before, inst.GetShift());
    break;
  }

  default:
    impl(inst);
    CPU::PGXP::GTE_DropPreciseMACIR();
    break;
  }
}

GTE::InstructionImpl GTE::GetNativeInstructionImpl(u32 bits, int* cycles)
{
  const CommandInfo& info = s_commands[bits & 0x3F];
  *cycles = info.cycles;
  return info.impl;
}

void GTE::Execute_RTPS(Instruction inst)
{
  BeginCommand();
  s16 v[3];
  LoadVector(0, v);
  RTPS(v, inst.GetShift(), inst.lm(), true);
  EndCommand();
}

// Projects V0, V1 and V2 in that order, which leaves them in SXY0, SXY1 and SXY2 and their depths
// in SZ1-SZ3.
void GTE::Execute_RTPT(Instruction inst)
{
  BeginCommand();
  s16 v[3];
  LoadVector(0, v);
  RTPS(v, inst.GetShift(), inst.lm(), false);
  LoadVector(1, v);
  RTPS(v, inst.GetShift(), inst.lm(), false);
  LoadVector(2, v);
  RTPS(v, inst.GetShift(), inst.lm(), true);
  EndCommand();
}

void GTE::Execute_NCLIP(Instruction)
{
  const s64 sx0 = Lo16(REG_SXY0), sy0 = Hi16(REG_SXY0);
  const s64 sx1 = Lo16(REG_SXY1), sy1 = Hi16(REG_SXY1);
  const s64 sx2 = Lo16(REG_SXY2), sy2 = Hi16(REG_SXY2);
  BeginCommand();
  // Twice the signed area of the screen triangle; its sign gives the winding. (0,0), (10,0),
  // (0,10) gives 100, and swapping the last two gives -100. Six 16-bit products can exceed 32
  // bits, hence the wide sum.
  const s64 sum = TestMAC0(sx0 * sy1 + sx1 * sy2 + sx2 * sy0 - sx0 * sy2 - sx1 * sy0 - sx2 * sy1);
  Reg(REG_MAC0) = static_cast<u32>(sum);
  EndCommand();
}

void GTE::Execute_NCLIP_PGXP(Instruction inst)
{
  // The precise area is used only if the tracker accepts all three packed positions; otherwise the
  // integer result stands.
  if (!CPU::PGXP::GTE_NCLIP_valid(Reg(REG_SXY0), Reg(REG_SXY0 + 1), Reg(REG_SXY0 + 2)))
  {
    Execute_NCLIP(inst);
    return;
  }

  // No MAC0 test is made on this path, so FLAG ends up zero.
  BeginCommand();
  Reg(REG_MAC0) = static_cast<u32>(static_cast<s32>(CPU::PGXP::GTE_NCLIP()));
  EndCommand();
}

void GTE::Execute_AVSZ3(Instruction)
{
  AverageZ(REG_ZSF3, REG_SZ0 + 1);
}

void GTE::Execute_AVSZ4(Instruction)
{
  AverageZ(REG_ZSF4, REG_SZ0);
}

void GTE::Execute_MVMVA(Instruction inst)
{
  const u8 shift = inst.GetShift();
  const bool lm = inst.lm();

  s16 m[9];
  switch (inst.mvmva_matrix())
  {
  case 0:
    LoadMatrix(REG_RT, m);
    break;
  case 1:
    LoadMatrix(REG_LLM, m);
    break;
  case 2:
    LoadMatrix(REG_LCM, m);
    break;
  default:
  {
    // No fourth matrix exists: the hardware reads a mix of RGBC, IR0 and rotation elements.
    const s16 r = static_cast<s16>((Reg(REG_RGBC) & 0xFF) << 4);
    const s16 rt13 = Lo16(REG_RT + 1);
    const s16 rt22 = Lo16(REG_RT + 2);
    const s16 garbage[9] = {static_cast<s16>(-r), r, Lo16(REG_IR0), rt13, rt13, rt13, rt22, rt22, rt22};
    std::memcpy(m, garbage, sizeof(m));
  }
  break;
  }

  s16 v[3];
  if (inst.mvmva_vector() == 3)
    LoadIRVector(v);
  else
    LoadVector(inst.mvmva_vector(), v);

  // Starts at zero, which is what translation selector 3 uses.
  s32 t[3] = {};
  switch (inst.mvmva_translation())
  {
  case 0:
    LoadTriple(REG_TR, t);
    break;
  case 1:
    LoadTriple(REG_BK, t);
    break;
  case 2:
    LoadTriple(REG_FC, t);
    break;
  default:
    break;
  }

  BeginCommand();
  if (inst.mvmva_translation() != 2)
  {
    MulMatVec(m, t, v[0], v[1], v[2], shift, lm);
  }
  else
  {
// With FC the hardware drops the translation and first column from the result; they only raise flags, the IR
// flag from the low word of the shifted sum as it passes through MAC.
#pragma GCC unroll 9
    for (u32 i = 1; i <= 3; i++)
    {
      const s16* row = &m[(i - 1) * 3];
      const s64 partial = Accumulate(i, TestMAC(i, s64(t[i - 1]) * 0x1000), s32(row[0]) * v[0]);
      // Made for its flag: the IR value it stores is replaced by the next statement, while the
      // flag stays. Its range is signed regardless of lm.
      SetIR(i, static_cast<s32>(partial >> shift), false);
      SetMACAndIR(i, (s64(s32(row[1]) * v[1]) + s64(s32(row[2]) * v[2])) >> shift, lm);
    }
  }
  EndCommand();
}

void GTE::Execute_OP(Instruction inst)
{
  const u8 shift = inst.GetShift();
  // Elements RT11, RT22 and RT33, the diagonal of the rotation matrix, serve as a vector whose
  // cross product with IR is formed.
  const s32 d1 = Lo16(REG_RT), d2 = Lo16(REG_RT + 2), d3 = Lo16(REG_RT + 4);
  s16 ir[3];
  // Each output row needs two IR components, so the inputs are copied before the first store
  // changes IR1.
  LoadIRVector(ir);
  BeginCommand();
  SetMACAndIR(1, (s64(d2 * ir[2]) - s64(d3 * ir[1])) >> shift, inst.lm());
  SetMACAndIR(2, (s64(d3 * ir[0]) - s64(d1 * ir[2])) >> shift, inst.lm());
  SetMACAndIR(3, (s64(d1 * ir[1]) - s64(d2 * ir[0])) >> shift, inst.lm());
  EndCommand();
}

void GTE::Execute_SQR(Instruction inst)
{
  BeginCommand();
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
  {
    const s32 ir = Lo16(REG_IR0 + i);
    SetMACAndIR(i, s64(ir * ir) >> inst.GetShift(), inst.lm());
  }
  EndCommand();
}

void GTE::Execute_NCS(Instruction inst)
{
  ForVertex0<&NCS>(inst);
}

void GTE::Execute_NCT(Instruction inst)
{
  ForThreeVertices<&NCS>(inst);
}

void GTE::Execute_NCCS(Instruction inst)
{
  ForVertex0<&NCCS>(inst);
}

void GTE::Execute_NCCT(Instruction inst)
{
  ForThreeVertices<&NCCS>(inst);
}

void GTE::Execute_NCDS(Instruction inst)
{
  ForVertex0<&NCDS>(inst);
}

void GTE::Execute_NCDT(Instruction inst)
{
  ForThreeVertices<&NCDS>(inst);
}

// Starts from the IR vector as it stands, without the light step of NCCS, so a program can supply
// its own light intensities.
void GTE::Execute_CC(Instruction inst)
{
  BeginCommand();
  ColourMatrixStep(inst.GetShift(), inst.lm());
  ColourProductStep(inst.GetShift(), inst.lm());
  PushRGBFromMAC();
  EndCommand();
}

void GTE::Execute_CDP(Instruction inst)
{
  BeginCommand();
  ColourMatrixStep(inst.GetShift(), inst.lm());
  s64 bases[3];
  ColourIRBases(bases);
  FarColourStep(bases, inst.GetShift(), inst.lm());
  PushRGBFromMAC();
  EndCommand();
}

void GTE::Execute_DPCS(Instruction inst)
{
  const u32 rgbc = Reg(REG_RGBC);
  // The tint comes from RGBC itself, whereas DPCT takes its colours from the FIFO; both keep the
  // CODE byte of RGBC in what they push.
  const u8 colour[3] = {ColourByte(rgbc, 0), ColourByte(rgbc, 1), ColourByte(rgbc, 2)};
  BeginCommand();
  DPCS(colour, inst.GetShift(), inst.lm());
  EndCommand();
}

void GTE::Execute_DPCT(Instruction inst)
{
  BeginCommand();
  for (u32 n = 0; n < 3; n++)
  {
    // Each push moves the next older entry into RGB0.
    const u32 rgb0 = Reg(REG_RGB0);
    const u8 colour[3] = {ColourByte(rgb0, 0), ColourByte(rgb0, 1), ColourByte(rgb0, 2)};
    DPCS(colour, inst.GetShift(), inst.lm());
  }
  EndCommand();
}

void GTE::Execute_DCPL(Instruction inst)
{
  BeginCommand();
  s64 bases[3];
  ColourIRBases(bases);
  FarColourStep(bases, inst.GetShift(), inst.lm());
  PushRGBFromMAC();
  EndCommand();
}

void GTE::Execute_INTPL(Instruction inst)
{
  BeginCommand();
  // Shifting by 12 gives IR the same scale as FC * 0x1000. All three are read before the
  // interpolation writes any of them.
  const s64 bases[3] = {s64(Lo16(REG_IR1)) << 12, s64(Lo16(REG_IR1 + 1)) << 12, s64(Lo16(REG_IR1 + 2)) << 12};
  FarColourStep(bases, inst.GetShift(), inst.lm());
  PushRGBFromMAC();
  EndCommand();
}

void GTE::Execute_GPF(Instruction inst)
{
  const s32 ir0 = Lo16(REG_IR0);
  BeginCommand();
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
    SetMACAndIR(i, s64(ir0 * Lo16(REG_IR0 + i)) >> inst.GetShift(), inst.lm());
  PushRGBFromMAC();
  EndCommand();
}

void GTE::Execute_GPL(Instruction inst)
{
  const u8 shift = inst.GetShift();
  const s32 ir0 = Lo16(REG_IR0);
  BeginCommand();
#pragma GCC unroll 9
  for (u32 i = 1; i <= 3; i++)
  {
    const s64 mac = static_cast<s32>(Reg(REG_MAC0 + i));
    // Shifting MAC back up matches it to the unshifted product. With shift 12 it still fits in 44
    // bits, so an overflow can come from the addition alone.
    const s64 sum = Accumulate(i, TestMAC(i, mac << shift), ir0 * Lo16(REG_IR0 + i));
    SetMACAndIR(i, sum >> shift, inst.lm());
  }
  PushRGBFromMAC();
  EndCommand();
}

const char* CPU::GetGTERegisterName(u32 index)
{
  // The bound keeps an index past 63 from reading beyond the name table.
  return (index < GTE::s_gte_register_names.size()) ? GTE::s_gte_register_names[index] : "";
}
