/*
 * Holds the emulated GTE against a second, slower implementation and against results worked out by
 * hand. Model takes a copy of the 64 register words, runs the same command and must end with the
 * same words, FLAG and FIFOs included. File-level helpers write straight into
 * CPU::g_state.gte_regs, past the conversions of GTE::WriteRegister. Further tests cover register
 * transfers, save states, timing, widescreen scaling and the stalls a program sees. Registers,
 * settings and the GPU device are global, so GTETest puts settings and device back after each
 * test.
 */
#include "core/cpu/gte.h"

#include "util/gpu_device/gpu_device.h"
#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"

#include "programs/gte_ops/gte_ops.h"
#include "programs/test_programs.h"
#include "support/cpu_test_machine.h"
#include "support/fake_gpu_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using Words = std::array<u32, 64>;

// Primary opcode 0x12 in the top six bits plus bit 25, which separates a command from the register
// moves and branches of coprocessor 2.
constexpr u32 COP2_COMMAND = 0x4A000000;

// Command word fields.
constexpr u32 LM = 1u << 10;
// With this bit set results are shifted right by 12, back to the scale of the operands; without it
// the full product is kept.
constexpr u32 SF = 1u << 19;
// Each selector is two bits wide and is not masked here: a matrix of 4 would spill into bit 19,
// which is SF. The value 3 is legal in all three and means the garbage matrix, IR1-IR3 as the
// vector, and no translation.
constexpr u32 Mvmva(u32 matrix, u32 vector, u32 translation)
{
  return 0x12 | (matrix << 17) | (vector << 15) | (translation << 13);
}

// FLAG bits by meaning, as the hardware documents them.
constexpr u32 F_MAC_POS[4] = {0, 1u << 30, 1u << 29, 1u << 28};
// The arrays are indexed by component number 1 to 3. Entry 0 is a filler, since MAC0 has limits of
// its own with F_MAC0_POS and F_MAC0_NEG.
constexpr u32 F_MAC_NEG[4] = {0, 1u << 27, 1u << 26, 1u << 25};
// Here entry 0 is real: IR0 has the lowest flag, bit 12, while IR1-IR3 use bits 24 to 22.
constexpr u32 F_IR[4] = {1u << 12, 1u << 24, 1u << 23, 1u << 22};
constexpr u32 F_COLOUR[4] = {0, 1u << 21, 1u << 20, 1u << 19};
constexpr u32 F_SZ_OTZ = 1u << 18;
constexpr u32 F_DIVIDE = 1u << 17;
constexpr u32 F_MAC0_POS = 1u << 16;
constexpr u32 F_MAC0_NEG = 1u << 15;
constexpr u32 F_SX2 = 1u << 14;
constexpr u32 F_SY2 = 1u << 13;
// A summary bit, derived from bits 30-23 and 18-13. IR3, the three colour flags and IR0 do not
// feed it.
constexpr u32 F_ERROR = 1u << 31;

// Returns a reference to the live registers, not a copy, so "Regs() = {}" clears the emulated
// state. Halfword registers must therefore be stored here already extended, as the emulator keeps
// them.
Words& Regs()
{
  return *reinterpret_cast<Words*>(CPU::g_state.gte_regs);
}

void Exec(u32 command)
{
  GTE::ExecuteInstruction(COP2_COMMAND | command);
}

// The low half is masked because a negative value would otherwise fill the upper half with ones:
// Pack(-1, 2) is 0x0002FFFF.
u32 Pack(s32 lo, s32 hi)
{
  return (static_cast<u32>(lo) & 0xFFFF) | (static_cast<u32>(hi) << 16);
}

// Stores a 3x3 matrix in five words, row order, two elements per word.
void SetMatrix(u32 base, std::initializer_list<s32> elements)
{
  // One element more than a matrix has, so the pairwise loop below can index e[9]; a short list
  // leaves the rest zero. The fifth word carries only the last element.
  std::array<s32, 10> e = {};
  std::copy(elements.begin(), elements.end(), e.begin());
  for (u32 i = 0; i < 5; i++)
    Regs()[base + i] = Pack(e[i * 2], i == 4 ? 0 : e[i * 2 + 1]);
}

void SetVector(u32 n, s32 x, s32 y, s32 z)
{
  // X and Y share a word, while Z gets its own, stored sign-extended over all 32 bits.
  Regs()[n * 2] = Pack(x, y);
  Regs()[n * 2 + 1] = static_cast<u32>(z);
}

s32 SX(u32 word)
{
  // The conversion to s16 drops the upper half and restores the sign of the X coordinate.
  return static_cast<s16>(word);
}

s32 SY(u32 word)
{
  return static_cast<s16>(word >> 16);
}

std::array<u8, 257> BuildUnrTable()
{
  std::array<u8, 257> table = {};
  // Entry 0 is (0x400 + 1) / 2 - 0x101 = 255. At i = 256 the formula gives 0x100 - 0x101 = -1,
  // which max() raises to 0, so the cast to u8 cannot wrap to 255.
  for (int i = 0; i <= 256; i++)
    table[i] = static_cast<u8>(std::max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101));
  return table;
}

const std::array<u8, 257> s_unr = BuildUnrTable();

// A plain model of the GTE, written directly from the documented formulas: terms are summed one at a time
// with the 44-bit wrap between them, every clamp checks its own flag.
struct Model
{
  // Same layout and indices as the emulator's register file, which lets the final comparison go
  // word by word.
  Words w;
  // Collects the flags of the running command. It reaches w[63] only at the end of Run, so a
  // command with several steps or vertices accumulates them.
  u32 flag = 0;
  u32 x_num = 1, x_den = 1; // widescreen fraction for x, 1/1 when none

  // The accessors return s64, so products and sums built from them are formed in 64 bits and the
  // overflow tests can see the true value.
  s64 Lo(u32 i) const { return static_cast<s16>(w[i] & 0xFFFF); }
  s64 Hi(u32 i) const { return static_cast<s16>(w[i] >> 16); }
  s64 S32(u32 i) const { return static_cast<s32>(w[i]); }
  s64 V(u32 n, u32 c) const { return c == 0 ? Lo(n * 2) : c == 1 ? Hi(n * 2) : Lo(n * 2 + 1); }
  s64 M(u32 base, u32 row, u32 col) const
  {
    // Elements are packed two to a word in row order. Row 1, column 1 is k = 4: the low half of
    // base + 2. Odd k is a high half.
    const u32 k = row * 3 + col;
    return (k & 1) ? Hi(base + k / 2) : Lo(base + k / 2);
  }
  s64 IR(u32 i) const { return Lo(8 + i); }
  // Reads back the stored 32-bit word, so bits lost in SetMAC are gone here too. The saturation of
  // IR depends on that.
  s64 MAC(u32 i) const { return S32(24 + i); }
  // Colour components count from 1 to match MAC and IR, so C(1) is the lowest byte of word 6.
  s64 C(u32 i) const { return (w[6] >> ((i - 1) * 8)) & 0xFF; }

  static s64 Wrap44(s64 v)
  {
    // Keeps 44 bits and then extends the sign from bit 43, so 2^43, one past the maximum, becomes
    // -2^43.
    v &= (s64(1) << 44) - 1;
    if (v & (s64(1) << 43))
      v -= s64(1) << 44;
    return v;
  }

  void Test44(u32 i, s64 sum)
  {
    // Only raises flags; the sum itself is left alone, and wrapping is up to the caller.
    if (sum > (s64(1) << 43) - 1)
      flag |= F_MAC_POS[i];
    if (sum < -(s64(1) << 43))
      flag |= F_MAC_NEG[i];
  }

  s64 Sum44(u32 i, std::initializer_list<s64> terms)
  {
    s64 sum = 0;
    bool first = true;
    for (s64 t : terms)
    {
      // The wrap comes before the next term, not after the last one. An overflow thus moves the
      // sum to the other end of the range, where the next term can set the opposite flag too. The
      // final sum is returned unwrapped, which is harmless: the callers keep bits 43-12 at most.
      if (!first)
        sum = Wrap44(sum);
      first = false;
      sum += t;
      Test44(i, sum);
    }
    return sum;
  }

  s64 Clamp(s64 v, s64 lo, s64 hi, u32 f)
  {
    // The flag depends on the value before limiting. A caller may throw the result away and call
    // this just for the flag.
    if (v < lo || v > hi)
      flag |= f;
    return std::clamp(v, lo, hi);
  }

  void TestMac0(s64 v)
  {
    // Applies the 32-bit limit of MAC0. The projected X and Y sums go through it as well, so they
    // raise the same two flags.
    if (v > 0x7FFFFFFFll)
      flag |= F_MAC0_POS;
    if (v < -0x80000000ll)
      flag |= F_MAC0_NEG;
  }

  void SetMAC(u32 i, s64 v) { w[24 + i] = static_cast<u32>(v); }
  void SetIR(u32 i, s64 v) { w[8 + i] = static_cast<u32>(static_cast<s32>(v)); }
  // Must follow SetMAC, since it limits the 32 bits kept there and not the wide sum. With lm the
  // lower limit is 0, and a negative value then counts as saturated and sets the flag.
  void IRFromMAC(u32 i, bool lm) { SetIR(i, Clamp(MAC(i), lm ? 0 : -0x8000, 0x7FFF, F_IR[i])); }

  void PushRGB()
  {
    // The top byte of the colour word, the drawing command code, is passed through to each pushed
    // colour.
    u32 rgb = w[6] & 0xFF000000;
    for (u32 i = 1; i <= 3; i++)
    {
      const s64 m = MAC(i);
      // The test runs on MAC before the division: -1 is flagged although -1 / 16 is already 0, and
      // 0x1000 is flagged and limited from 256 to 255.
      if (m < 0 || m > 0xFFF)
        flag |= F_COLOUR[i];
      rgb |= static_cast<u32>(std::clamp<s64>(m / 16, 0, 255)) << ((i - 1) * 8);
    }
    // Oldest entry first: word 20 falls out, the new colour enters at word 22.
    w[20] = w[21];
    w[21] = w[22];
    w[22] = rgb;
  }

  s64 Divide(u32 h, u32 sz3)
  {
    // The quotient is a 1.16 value that must stay below 2. This also catches a depth of 0, even
    // with H = 0, so the loop below always has a bit to find.
    if (!(h < sz3 * 2))
    {
      flag |= F_DIVIDE;
      return 0x1FFFF;
    }
    int s = 0;
    // Shifts the divisor until bit 15 is set. The dividend gets the same shift, which leaves the
    // quotient unchanged: 0x1000 / 0x1000 becomes 0x8000 / 0x8000 with s = 3.
    while (s < 16 && !((sz3 << s) & 0x8000))
      s++;
    const u32 n = h << s;
    const u32 d = sz3 << s;
    // Rounds the seven bits below the leading one to the nearest entry. For d = 0xFFFF this is
    // (0x7FC0 + 0x40) >> 7 = 256, the reason the table has 257 entries. For d = 0x8000 it is entry
    // 0 and u = 0x200.
    const s32 u = s_unr[((d & 0x7FC0) + 0x40) >> 7] + 0x101;
    // One Newton-Raphson step on the table's estimate. With d = 0x8000 and u = 0x200 it yields d2
    // = 0x10000 and r = 0x20000, the reciprocal that turns n = 0x8000 into q = 0x10000.
    const s32 d2 = 0x20000 + ((0x80 - static_cast<s32>(d | 0x8000) * u) >> 8);
    const s32 r = (d2 * u + 0x80) >> 8;
    // The product can pass 32 bits, with r up to 0x20000 and n up to almost 0x20000, so it is
    // formed in 64.
    const u64 q = (static_cast<u64>(r) * n + 0x8000) >> 16;
    return static_cast<s64>(std::min<u64>(q, 0x1FFFF));
  }

  void RTPS(u32 n, u32 sh, bool lm, bool last)
  {
    s64 sums[4] = {};
    for (u32 i = 1; i <= 3; i++)
    {
      // The translation is scaled by 0x1000 to match the 12 fraction bits of the matrix products.
      // It is also the first term, so the overflow checks see it before any product.
      sums[i] = Sum44(
          i, {S32(36 + i) * 0x1000, M(32, i - 1, 0) * V(n, 0), M(32, i - 1, 1) * V(n, 1), M(32, i - 1, 2) * V(n, 2)});
      SetMAC(i, sums[i] >> sh);
    }
    IRFromMAC(1, lm);
    IRFromMAC(2, lm);
    // Depth is taken with a shift of 12 whatever sf says, unlike MAC3. IR3 is therefore limited
    // without a flag below, and its flag is decided by this value.
    const s64 z = static_cast<s32>(sums[3] >> 12);
    SetIR(3, std::clamp<s64>(MAC(3), lm ? 0 : -0x8000, 0x7FFF));
    if (z < -0x8000 || z > 0x7FFF)
      flag |= F_IR[3];
    const u32 sz = static_cast<u32>(Clamp(z, 0, 0xFFFF, F_SZ_OTZ));
    // SZ3 is pushed before the division, which uses the new depth already limited to 0..0xFFFF.
    w[16] = w[17];
    w[17] = w[18];
    w[18] = w[19];
    w[19] = sz;
    // H is stored sign-extended, yet the division treats it as unsigned; the mask removes the
    // extension.
    const s64 q = Divide(w[58] & 0xFFFF, sz);
    // The widescreen fraction scales only the product, before the screen offset is added, so the
    // picture's centre does not move. The division truncates toward zero.
    const s64 x = IR(1) * q * x_num / x_den + S32(56);
    const s64 y = IR(2) * q + S32(57);
    TestMac0(x);
    TestMac0(y);
    // The 64-bit sum is shifted before it is narrowed. For IR1 = 0x7FFF, q = 0x10000 and an offset
    // of 0x7FFFFFFF the result is 0xFFFE and saturates at 0x3FF; narrowing first would give -2 and
    // no flag.
    const s64 sx = Clamp(static_cast<s32>(x >> 16), -0x400, 0x3FF, F_SX2);
    const s64 sy = Clamp(static_cast<s32>(y >> 16), -0x400, 0x3FF, F_SY2);
    w[12] = w[13];
    w[13] = w[14];
    w[14] = Pack(static_cast<s32>(sx), static_cast<s32>(sy));
    // Depth cueing is computed from the quotient of the last vertex alone, so RTPT leaves one MAC0
    // and one IR0 for three vertices.
    if (last)
    {
      const s64 mac0 = S32(60) + Lo(59) * q;
      TestMac0(mac0);
      w[24] = static_cast<u32>(mac0);
      w[8] = static_cast<u32>(Clamp(static_cast<s32>(mac0 >> 12), 0, 0x1000, F_IR[0]));
    }
  }

  // Matrix times vector plus translation into MAC and IR.
  void MatVec(const s64 m[3][3], const s64 t[3], const s64 v[3], u32 sh, bool lm)
  {
    for (u32 i = 1; i <= 3; i++)
    {
      const s64* row = m[i - 1];
      // The MAC receives the sum only after the shift, while the 44-bit limits were tested on the
      // unshifted partial sums.
      SetMAC(i, Sum44(i, {t[i - 1] * 0x1000, row[0] * v[0], row[1] * v[1], row[2] * v[2]}) >> sh);
    }
    for (u32 i = 1; i <= 3; i++)
      IRFromMAC(i, lm);
  }

  void LoadM(u32 base, s64 m[3][3]) const
  {
    for (u32 r = 0; r < 3; r++)
      for (u32 c = 0; c < 3; c++)
        m[r][c] = M(base, r, c);
  }

  void Light(u32 n, u32 sh, bool lm)
  {
    s64 m[3][3];
    LoadM(40, m);
    // The light step has no translation. It leaves its result in IR1-IR3, where ColourMatrix picks
    // it up, so the two must run in this order.
    const s64 t[3] = {};
    const s64 v[3] = {V(n, 0), V(n, 1), V(n, 2)};
    MatVec(m, t, v, sh, lm);
  }

  void ColourMatrix(u32 sh, bool lm)
  {
    s64 m[3][3];
    LoadM(48, m);
    const s64 t[3] = {S32(45), S32(46), S32(47)};
    // IR1-IR3 are copied first because MatVec overwrites them with its own results.
    const s64 v[3] = {IR(1), IR(2), IR(3)};
    MatVec(m, t, v, sh, lm);
  }

  void Product(u32 sh, bool lm)
  {
    for (u32 i = 1; i <= 3; i++)
    {
      // The factor of 16 brings an 8-bit colour to the scale that PushRGB divides by 16 again:
      // colour 0x80 times 1.0 (0x1000) with sf gives MAC 0x800, hence 0x80.
      SetMAC(i, ((C(i) * IR(i)) << 4) >> sh);
      IRFromMAC(i, lm);
    }
  }

  void Depth(const s64 b[4], u32 sh, bool lm)
  {
    // Moves from the base b towards the far colour by the fraction IR0. With b = 0x600000, FC =
    // 0x200, IR0 = 0x1000 and sf, t is -0x400000, j is -0x400 and MAC becomes (0x600000 -
    // 0x400000) >> 12 = 0x200.
    for (u32 i = 1; i <= 3; i++)
    {
      const s64 t = Sum44(i, {S32(52 + i) * 0x1000, -b[i]});
      // This limit is always the signed one, even with lm, and works on the low 32 bits of the
      // shifted difference. It may set the IR flag although IR0 is 0 and j then has no effect.
      const s64 j = Clamp(static_cast<s32>(t >> sh), -0x8000, 0x7FFF, F_IR[i]);
      SetMAC(i, (b[i] + IR(0) * j) >> sh);
      IRFromMAC(i, lm);
    }
  }

  void ColourBases(s64 b[4]) const
  {
    // Keeps the unshifted products in an array, because Depth overwrites IR as it goes and must
    // not read the bases from there.
    for (u32 i = 1; i <= 3; i++)
      b[i] = (C(i) * IR(i)) << 4;
  }

  void Run(u32 bits)
  {
    const u32 sh = (bits & SF) ? 12 : 0;
    const bool lm = (bits & LM) != 0;
    // FLAG describes a single command, so nothing is carried over from the previous one.
    flag = 0;
    switch (bits & 0x3F)
    {
    case 0x00:
    case 0x01:
      RTPS(0, sh, lm, true);
      break;
    case 0x30:
      // The flags of all three projections add up, and each call pushes one entry into both the
      // depth and the screen FIFO.
      RTPS(0, sh, lm, false);
      RTPS(1, sh, lm, false);
      RTPS(2, sh, lm, true);
      break;
    case 0x06:
    {
      const s64 x0 = Lo(12), y0 = Hi(12), x1 = Lo(13), y1 = Hi(13), x2 = Lo(14), y2 = Hi(14);
      // Twice the signed area of the screen triangle: positive for one winding, negative for the
      // other, zero when two points coincide.
      const s64 sum = x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1;
      TestMac0(sum);
      w[24] = static_cast<u32>(sum);
    }
    break;
    case 0x2D:
    case 0x2E:
    {
      const bool four = (bits & 0x3F) == 0x2E;
      const s64 zsf = four ? Lo(62) : Lo(61);
      // The three newest depths are averaged; the four-vertex form adds the oldest, word 16. The
      // factor from word 61 or 62 supplies the division, for example 0x555 as about 0x1000 / 3.
      s64 total = (w[17] & 0xFFFF) + (w[18] & 0xFFFF) + (w[19] & 0xFFFF);
      if (four)
        total += w[16] & 0xFFFF;
      const s64 sum = zsf * total;
      TestMac0(sum);
      w[24] = static_cast<u32>(sum);
      w[7] = static_cast<u32>(Clamp(static_cast<s32>(sum >> 12), 0, 0xFFFF, F_SZ_OTZ));
    }
    break;
    case 0x12:
    {
      const u32 mx = (bits >> 17) & 3, vx = (bits >> 15) & 3, tx = (bits >> 13) & 3;
      s64 m[3][3];
      if (mx < 3)
      {
        LoadM(32 + mx * 8, m);
      }
      else
      {
        // Matrix 3 is not a stored one. Its rows are put together from the red byte times 16, IR0
        // and two rotation elements, each of the latter repeated across a row.
        const s64 r = (w[6] & 0xFF) << 4;
        const s64 rows[3][3] = {
            {-r, r, Lo(8)}, {M(32, 0, 2), M(32, 0, 2), M(32, 0, 2)}, {M(32, 1, 1), M(32, 1, 1), M(32, 1, 1)}};
        std::memcpy(m, rows, sizeof(m));
      }
      s64 v[3];
      for (u32 c = 0; c < 3; c++)
        v[c] = (vx == 3) ? IR(1 + c) : V(vx, c);
      s64 t[3] = {};
      // First words of the three stored translations: TR, BK and FC. Selector 3 has no entry and
      // leaves t at zero.
      const u32 tbase[3] = {37, 45, 53};
      if (tx < 3)
        for (u32 c = 0; c < 3; c++)
          t[c] = S32(tbase[tx] + c);
      if (tx != 2)
      {
        MatVec(m, t, v, sh, lm);
      }
      else
      {
        for (u32 i = 1; i <= 3; i++)
        {
          // With the far colour, translation and first column are summed only for their flags. The
          // result that reaches MAC is made of the last two columns.
          const s64 first = static_cast<s32>(Sum44(i, {t[i - 1] * 0x1000, m[i - 1][0] * v[0]}) >> sh);
          // The return value is dropped on purpose; the call is here for the saturation flag.
          Clamp(first, -0x8000, 0x7FFF, F_IR[i]);
          // Two products of 16-bit values stay far below 2^43, so no 44-bit test is needed here.
          SetMAC(i, (m[i - 1][1] * v[1] + m[i - 1][2] * v[2]) >> sh);
          IRFromMAC(i, lm);
        }
      }
    }
    break;
    case 0x0C:
    {
      // The first vector is the diagonal of the rotation matrix, not a vector register.
      const s64 d1 = M(32, 0, 0), d2 = M(32, 1, 1), d3 = M(32, 2, 2);
      const s64 ir1 = IR(1), ir2 = IR(2), ir3 = IR(3);
      SetMAC(1, (d2 * ir3 - d3 * ir2) >> sh);
      SetMAC(2, (d3 * ir1 - d1 * ir3) >> sh);
      SetMAC(3, (d1 * ir2 - d2 * ir1) >> sh);
      for (u32 i = 1; i <= 3; i++)
        IRFromMAC(i, lm);
    }
    break;
    case 0x28:
      for (u32 i = 1; i <= 3; i++)
      {
        SetMAC(i, (IR(i) * IR(i)) >> sh);
        IRFromMAC(i, lm);
      }
      break;
    case 0x1E:
    case 0x20:
    case 0x1B:
    case 0x3F:
    case 0x13:
    case 0x16:
    {
      const u32 code = bits & 0x3F;
      const u32 count = (code == 0x20 || code == 0x3F || code == 0x16) ? 3 : 1;
      for (u32 n = 0; n < count; n++)
      {
        // Each vertex goes through light, colour matrix and an optional third step before its
        // colour is pushed. All steps pass their result on in IR1-IR3.
        Light(n, sh, lm);
        ColourMatrix(sh, lm);
        if (code == 0x1B || code == 0x3F)
        {
          Product(sh, lm);
        }
        else if (code == 0x13 || code == 0x16)
        {
          s64 b[4];
          ColourBases(b);
          Depth(b, sh, lm);
        }
        PushRGB();
      }
    }
    break;
    case 0x1C:
      ColourMatrix(sh, lm);
      Product(sh, lm);
      PushRGB();
      break;
    case 0x14:
    {
      // Works from the IR values already present, as if the light step had been done. The bases
      // must be taken after the colour matrix, which rewrites IR.
      ColourMatrix(sh, lm);
      s64 b[4];
      ColourBases(b);
      Depth(b, sh, lm);
      PushRGB();
    }
    break;
    case 0x10:
    case 0x2A:
    {
      const u32 count = ((bits & 0x3F) == 0x2A) ? 3 : 1;
      for (u32 n = 0; n < count; n++)
      {
        // The three-colour form reads word 20 in each round. PushRGB shifts the FIFO, so the next
        // oldest colour has moved there by then and the original three are used up in order.
        const u32 colour = (count == 3) ? w[20] : w[6];
        // A byte shifted by 16 is the colour times 16 with 12 fraction bits, the same scale
        // ColourBases gives for IR = 0x1000.
        const s64 b[4] = {0, s64(colour & 0xFF) << 16, s64((colour >> 8) & 0xFF) << 16,
                          s64((colour >> 16) & 0xFF) << 16};
        Depth(b, sh, lm);
        PushRGB();
      }
    }
    break;
    case 0x29:
    case 0x1A:
    {
      s64 b[4];
      ColourBases(b);
      Depth(b, sh, lm);
      PushRGB();
    }
    break;
    case 0x11:
    {
      // IR itself is the base, given 12 fraction bits to match FC * 0x1000.
      const s64 b[4] = {0, IR(1) << 12, IR(2) << 12, IR(3) << 12};
      Depth(b, sh, lm);
      PushRGB();
    }
    break;
    case 0x3D:
      for (u32 i = 1; i <= 3; i++)
      {
        SetMAC(i, (IR(0) * IR(i)) >> sh);
        IRFromMAC(i, lm);
      }
      PushRGB();
      break;
    case 0x3E:
      for (u32 i = 1; i <= 3; i++)
      {
        // The old MAC is shifted up first so that it has the scale of the product. The sum is
        // tested against the 44-bit limits, which the plain product in the case above cannot
        // reach.
        SetMAC(i, Sum44(i, {MAC(i) << sh, IR(0) * IR(i)}) >> sh);
        IRFromMAC(i, lm);
      }
      PushRGB();
      break;
    default:
      return; // not a command: nothing changes, FLAG included
    }
    // The mask selects bits 30-23 and 18-13. A command that saturates only IR3, a colour or IR0
    // leaves bit 31 clear.
    if (flag & 0x7F87E000)
      flag |= F_ERROR;
    w[63] = flag;
  }
};

class GTETest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_settings = g_settings;
    // Fresh settings keep one test's aspect ratio out of the next. Initialize() comes after them,
    // since it also drops a widescreen scale left over from before.
    g_settings = Settings();
    GTE::Initialize();
  }

  void TearDown() override
  {
    g_gpu_device.reset();
    g_settings = m_saved_settings;
    GTE::Initialize();
    // The tick counters belong to the global CPU state too, and the timing test leaves them
    // non-zero.
    CPU::g_state.pending_ticks = 0;
    CPU::g_state.gte_completion_tick = 0;
  }

  // The numerator and denominator matter for DisplayAspectRatio::Custom. UpdateAspectRatio() comes
  // last because it works from the settings stored above it.
  void SetWidescreen(DisplayAspectRatio ar, u16 num = 4, u16 den = 3)
  {
    g_settings.gpu_widescreen_hack = true;
    g_settings.display_aspect_ratio = ar;
    g_settings.display_aspect_ratio_custom_numerator = num;
    g_settings.display_aspect_ratio_custom_denominator = den;
    GTE::UpdateAspectRatio();
  }

  // A vertex projected with q = 0x10000 (H = SZ3 = 0x1000), no rotation, IR1 = x and IR2 = y taken from TR.
  void SetUpFlatProjection(s32 x, s32 y)
  {
    // With the matrix cleared, the translation alone becomes MAC1-MAC3, so the screen position
    // equals x and y plus a zero offset and any scaling shows directly.
    Regs() = {};
    Regs()[37] = static_cast<u32>(x);
    Regs()[38] = static_cast<u32>(y);
    Regs()[39] = 0x1000;
    Regs()[58] = 0x1000;
    Regs()[60] = 0;
    Regs()[59] = 1; // MAC0 = q
  }

  Settings m_saved_settings;
};

// Carries nothing but a window size, for the aspect ratio that follows the window.
class TestGPUDevice : public FakeGPUDevice
{
public:
  TestGPUDevice(u32 width, u32 height)
  {
    m_window_info.width = width;
    m_window_info.height = height;
  }
};

// ---------------------------------------------------------------------------------------------------------------
// Register file

struct RegisterCase
{
  const char* what;
  std::vector<std::pair<u32, u32>> raw;    // words stored before the writes
  std::vector<std::pair<u32, u32>> writes; // WriteRegister(index, value) in order
  std::vector<std::pair<u32, u32>> stored; // every raw word that changes, with its new value
  std::vector<std::pair<u32, u32>> reads;  // expected ReadRegister results afterwards
};

TEST_F(GTETest, RegisterTransferRules)
{
  // The IRGB row 0x0C41 splits into the fields 1, 2 and 3, each stored times 128. In the ORGB rows
  // 31 * 128 - 1 gives 30, 31 * 128 gives 31, and -127 rounds to 0. LZCS counts the bits equal to
  // the sign bit: 32 for both 0 and -1, 1 for 0x80000000.
  const RegisterCase cases[] = {
      {"16-bit signed register", {}, {{1, 0x12348000}}, {{1, 0xFFFF8000}}, {{1, 0xFFFF8000}}},
      {"16-bit unsigned register", {}, {{16, 0x12348000}}, {{16, 0x00008000}}, {{16, 0x00008000}}},
      {"plain register", {}, {{0, 0x12348000}}, {{0, 0x12348000}}, {{0, 0x12348000}}},
      {"H reads back sign-extended", {}, {{58, 0x0000F000}}, {{58, 0xFFFFF000}}, {{58, 0xFFFFF000}}},
      {"SXYP pushes the screen FIFO",
       {{12, 0xA}, {13, 0xB}, {14, 0xC}},
       {{15, 0x00110022}},
       {{12, 0xB}, {13, 0xC}, {14, 0x00110022}, {15, 0}},
       {{15, 0x00110022}, {14, 0x00110022}}},
      {"IRGB sets IR1-IR3 from its 5-bit fields",
       {},
       {{28, 0xFFFF}},
       {{28, 0x7FFF}, {9, 0xF80}, {10, 0xF80}, {11, 0xF80}},
       {{28, 0x7FFF}, {29, 0x7FFF}}},
      {"IRGB fields land in order",
       {},
       {{28, 0x0C41}},
       {{28, 0x0C41}, {9, 0x1 << 7}, {10, 0x2 << 7}, {11, 0x3 << 7}},
       {}},
      {"ORGB saturates IR1-IR3 to 0..31", {{9, 0x1000}, {10, 0xFFFFFFFF}, {11, 0x7F}}, {}, {}, {{29, 0x1F}}},
      {"ORGB rounds toward zero and limits at 31*128",
       {{9, 31 * 128 - 1}, {10, 31 * 128}, {11, static_cast<u32>(-127)}},
       {},
       {},
       {{29, 30 | (31 << 5) | (0 << 10)}}},
      {"IRGB reads never show the stored word", {{28, 0x1234}, {9, 128}, {10, 0}, {11, 0}}, {}, {}, {{28, 1}}},
      {"LZCS of 0", {}, {{30, 0}}, {{30, 0}, {31, 32}}, {}},
      {"LZCS of -1", {}, {{30, 0xFFFFFFFF}}, {{30, 0xFFFFFFFF}, {31, 32}}, {}},
      {"LZCS of 1", {}, {{30, 1}}, {{30, 1}, {31, 31}}, {}},
      {"LZCS of INT_MIN", {}, {{30, 0x80000000}}, {{30, 0x80000000}, {31, 1}}, {}},
      {"LZCS counts leading ones", {}, {{30, 0xFFFF0000}}, {{30, 0xFFFF0000}, {31, 16}}, {}},
      {"FLAG keeps bit 12 alone", {}, {{63, 0x00001000}}, {{63, 0x00001000}}, {}},
      {"FLAG error bit from bit 13", {}, {{63, 0x00002000}}, {{63, 0x80002000}}, {}},
      {"FLAG drops bits 0-11 and the written bit 31", {}, {{63, 0x80000FFF}}, {{63, 0}}, {}},
      {"FLAG bit 22 alone sets no error bit", {}, {{63, 0x00400000}}, {{63, 0x00400000}}, {}},
      {"FLAG bit 23 sets the error bit", {}, {{63, 0x00800000}}, {{63, 0x80800000}}, {}},
      {"ORGB and LZCR writes are ignored",
       {{29, 0x55}, {31, 0x66}},
       {{29, 0x7FFF}, {31, 7}},
       {{29, 0x55}, {31, 0x66}},
       {}},
  };

  for (const RegisterCase& c : cases)
  {
    SCOPED_TRACE(c.what);
    Regs() = {};
    for (const auto& [index, value] : c.raw)
      Regs()[index] = value;
    // Taken after the raw words are in place, so that the comparison finds every word the writes
    // changed, including side effects on other registers.
    const Words before = Regs();
    for (const auto& [index, value] : c.writes)
      GTE::WriteRegister(index, value);

    // Every word not named in the expectations keeps its value.
    Words expected = before;
    for (const auto& [index, value] : c.stored)
      expected[index] = value;
    EXPECT_EQ(Regs(), expected);
    for (const auto& [index, value] : c.reads)
      EXPECT_EQ(GTE::ReadRegister(index), value) << "read " << index;
  }
}

TEST_F(GTETest, WriteExtensionByIndex)
{
  const std::vector<u32> signed16 = {1, 3, 5, 8, 9, 10, 11, 36, 44, 52, 58, 59, 61, 62};
  const std::vector<u32> unsigned16 = {7, 16, 17, 18, 19};
  // These indices have side effects, read-only behaviour or bit masks, and are covered by
  // RegisterTransferRules.
  const std::vector<u32> special = {15, 28, 29, 30, 31, 63};
  for (u32 index = 0; index < 64; index++)
  {
    SCOPED_TRACE(index);
    if (std::find(special.begin(), special.end(), index) != special.end())
      continue;
    // The first value has bit 15 set, so sign and zero extension differ: 0xFFFF8000 against
    // 0x00008000. The second has it clear, where both must simply drop the upper half.
    for (const u32 value : {0x12348000u, 0xABCD1234u})
    {
      Regs() = {};
      GTE::WriteRegister(index, value);
      u32 expected = value;
      if (std::find(signed16.begin(), signed16.end(), index) != signed16.end())
        expected = static_cast<u32>(static_cast<s32>(static_cast<s16>(value)));
      else if (std::find(unsigned16.begin(), unsigned16.end(), index) != unsigned16.end())
        expected = value & 0xFFFF;
      EXPECT_EQ(Regs()[index], expected);
      EXPECT_EQ(GTE::ReadRegister(index), expected);
      EXPECT_EQ(*GTE::GetRegisterPtr(index), expected);
    }
  }
}

TEST_F(GTETest, RegisterNames)
{
  EXPECT_STREQ(CPU::GetGTERegisterName(0), "v0_xy");
  EXPECT_STREQ(CPU::GetGTERegisterName(15), "sxyp");
  EXPECT_STREQ(CPU::GetGTERegisterName(32), "rt_0");
  EXPECT_STREQ(CPU::GetGTERegisterName(58), "h");
  EXPECT_STREQ(CPU::GetGTERegisterName(63), "flag");
  // An index past the last register gives an empty string.
  EXPECT_STREQ(CPU::GetGTERegisterName(64), "");
}

TEST_F(GTETest, SaveStateTransfersRawWordsAndFailsShort)
{
  // Every byte of word i equals i, so the checks on single bytes of the buffer show the position
  // of a word in the stream.
  for (u32 i = 0; i < 64; i++)
    Regs()[i] = 0x01010101u * i;
  const Words saved = Regs();

  // Exactly 64 words long, so the write succeeds only if the state adds no header or extra field.
  std::vector<u8> buffer(64 * 4);
  {
    StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, 1);
    EXPECT_TRUE(GTE::DoState(sw));
  }
  EXPECT_EQ(buffer[4], 0x01);
  EXPECT_EQ(buffer[63 * 4 + 3], 63);

  Regs() = {};
  {
    StateWrapper sw(std::span<const u8>(buffer), StateWrapper::Mode::Read, 1);
    EXPECT_TRUE(GTE::DoState(sw));
  }
  EXPECT_EQ(Regs(), saved);

  // Ten words of 64. The read must report failure and leave the words it had no data for at their
  // value from before, which is 0 for index 10 upwards only because the full read is undone by the
  // loader.
  const std::vector<u8> truncated(buffer.begin(), buffer.begin() + 10 * 4);
  StateWrapper sw(std::span<const u8>(truncated), StateWrapper::Mode::Read, 1);
  EXPECT_FALSE(GTE::DoState(sw));
  for (u32 i = 10; i < 64; i++)
    EXPECT_EQ(Regs()[i], 0u) << i;
}

TEST_F(GTETest, ResetKeepsWidescreenAndInitializeDropsIt)
{
  // At 16:9 the x scale is 3/4, so 400 lands at 300 as long as the scale is in force and at 400
  // once it is gone.
  SetWidescreen(DisplayAspectRatio::R16_9);
  SetUpFlatProjection(400, 0);
  Regs()[0] = 1;
  GTE::Reset();
  EXPECT_EQ(Regs(), Words{});

  SetUpFlatProjection(400, 0);
  Exec(0x01 | SF);
  EXPECT_EQ(SX(Regs()[14]), 300);

  GTE::Initialize();
  SetUpFlatProjection(400, 0);
  Exec(0x01 | SF);
  EXPECT_EQ(SX(Regs()[14]), 400);
}

// ---------------------------------------------------------------------------------------------------------------
// Dispatch and timing

TEST_F(GTETest, CyclesAndCompletionTickPerCommand)
{
  const std::pair<u32, int> commands[] = {
      {0x00, 16}, {0x01, 15}, {0x06, 8}, {0x0C, 6},  {0x10, 8},  {0x11, 8},  {0x12, 8},  {0x13, 19},
      {0x14, 13}, {0x16, 44}, {0x1A, 8}, {0x1B, 17}, {0x1C, 11}, {0x1E, 14}, {0x20, 30}, {0x28, 5},
      {0x29, 8},  {0x2A, 17}, {0x2D, 5}, {0x2E, 6},  {0x30, 23}, {0x3D, 5},  {0x3E, 5},  {0x3F, 39},
  };
  std::mt19937 rng(12);
  for (u32 code = 0; code < 64; code++)
  {
    SCOPED_TRACE(code);
    const auto it = std::find_if(std::begin(commands), std::end(commands), [code](auto& c) { return c.first == code; });
    const bool known = it != std::end(commands);

    int cycles = -1;
    const GTE::InstructionImpl impl = GTE::GetInstructionImpl(COP2_COMMAND | SF | code, &cycles);
    // Unknown codes get a handler as well, so callers can invoke the result without a null check.
    ASSERT_NE(impl, nullptr);
    if (known)
    {
      EXPECT_EQ(cycles, it->second);
    }

    // The handler and ExecuteInstruction do the same work.
    for (u32 i = 0; i < 64; i++)
      Regs()[i] = rng();
    // The random file is kept and put back before the second run, so both paths start from the
    // same input.
    const Words start = Regs();
    impl(GTE::Instruction{COP2_COMMAND | SF | code});
    const Words by_handler = Regs();
    Regs() = start;
    CPU::g_state.pending_ticks = 100;
    GTE::ExecuteInstruction(COP2_COMMAND | SF | code);
    EXPECT_EQ(Regs(), by_handler);
    // The start tick is not zero, which shows that the completion time is counted from
    // pending_ticks. The extra 1 applies to unknown codes too.
    EXPECT_EQ(CPU::g_state.gte_completion_tick, 100 + cycles + 1);
    if (!known)
    {
      EXPECT_EQ(Regs(), start);
    }
  }
}

TEST_F(GTETest, CommandWordFields)
{
  // The three selectors get different values, so a field read from the wrong position would show.
  const GTE::Instruction inst{0x4A000000u | SF | LM | (2u << 17) | (1u << 15) | (3u << 13) | 0x12};
  EXPECT_EQ(inst.command(), 0x12u);
  EXPECT_TRUE(inst.sf());
  EXPECT_TRUE(inst.lm());
  EXPECT_EQ(inst.mvmva_matrix(), 2u);
  EXPECT_EQ(inst.mvmva_vector(), 1u);
  EXPECT_EQ(inst.mvmva_translation(), 3u);
  EXPECT_EQ(inst.GetShift(), 12);
  EXPECT_EQ(GTE::Instruction{0x12}.GetShift(), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Every command against the model, on random register files

Words RandomWords(std::mt19937& rng, bool moderate)
{
  Words w;
  // Fully random words also hold patterns that WriteRegister would not store, such as a halfword
  // register with unrelated upper bits.
  for (u32& word : w)
    word = rng();
  if (!moderate)
    return w;

  // Values of the size real geometry uses, so that most results stay inside their limits.
  auto small = [&rng](s32 range) { return static_cast<s32>(rng() % (2 * range + 1)) - range; };
  for (u32 n = 0; n < 3; n++)
  {
    w[n * 2] = Pack(small(0x1000), small(0x1000));
    w[n * 2 + 1] = static_cast<u32>(small(0x1000));
  }
  // IR0 is kept between 0 and 0x1000, the range a projection leaves in it; the other three may be
  // negative.
  for (u32 i = 8; i <= 11; i++)
    w[i] = static_cast<u32>(i == 8 ? static_cast<s32>(rng() % 0x1001) : small(0x1000));
  for (u32 i = 12; i <= 14; i++)
    w[i] = Pack(small(0x3FF), small(0x3FF));
  for (u32 i = 16; i <= 19; i++)
    w[i] = rng() & 0xFFFF;
  for (u32 i = 24; i <= 27; i++)
    w[i] = static_cast<u32>(small(0x8000));
  for (const u32 base : {32u, 40u, 48u})
    for (u32 i = 0; i < 5; i++)
      w[base + i] = Pack(small(0x1000), small(0x1000));
  for (const u32 base : {37u, 45u, 53u})
    for (u32 i = 0; i < 3; i++)
      w[base + i] = static_cast<u32>(base == 37 ? small(0x4000) : small(0x1000));
  w[56] = static_cast<u32>(small(0x1000000));
  w[57] = static_cast<u32>(small(0x1000000));
  // A small H against 16-bit depths keeps most divisions below the overflow limit.
  w[58] = rng() & 0x3FF;
  w[59] = static_cast<u32>(small(0x100));
  w[60] = static_cast<u32>(small(0x1000000));
  w[61] = static_cast<u32>(small(0x200));
  w[62] = static_cast<u32>(small(0x200));
  return w;
}

void CompareWithModel(u32 command, u32 cases, u32 x_num = 1, u32 x_den = 1)
{
  // Seeding with the command makes a failure repeatable and gives each command its own sequence.
  std::mt19937 rng(command);
  for (u32 n = 0; n < cases; n++)
  {
    Model model;
    // Even cases use moderate values, where results mostly survive, and odd ones raw bits, where
    // limits and wraps are hit.
    model.w = RandomWords(rng, (n % 2) == 0);
    model.x_num = x_num;
    model.x_den = x_den;
    Regs() = model.w;
    Exec(command);
    model.Run(command);
    for (u32 i = 0; i < 64; i++)
    {
      if (Regs()[i] != model.w[i])
      {
        ADD_FAILURE() << "command " << std::hex << command << " case " << std::dec << n << " word " << i << ": got "
                      << std::hex << Regs()[i] << " expected " << model.w[i];
        // Stops at the first difference, since later cases would only bury it in output.
        return;
      }
    }
  }
}

TEST_F(GTETest, EveryCommandMatchesTheModel)
{
  // Goes through all 64 codes, so the ones that are no command are checked to change nothing, FLAG
  // included.
  for (u32 code = 0; code < 64; code++)
  {
    for (const u32 mode : {0u, SF, LM, SF | LM})
    {
      if (code == 0x12)
      {
        // Six bits cover every mix of matrix, vector and translation, the garbage matrix and the
        // far-colour translation among them.
        for (u32 fields = 0; fields < 64; fields++)
          CompareWithModel(Mvmva(fields >> 4, (fields >> 2) & 3, fields & 3) | mode, 100);
      }
      else
      {
        CompareWithModel(code | mode, 400);
      }
    }
  }
}

TEST_F(GTETest, WidescreenProjectionMatchesTheModel)
{
  struct Case
  {
    DisplayAspectRatio ar;
    u16 num, den;
    u32 x_num, x_den;
  };
  // The fraction is 4:3 divided by the display ratio: for 19:9 it is (4 * 9) / (3 * 19) = 12/19,
  // for the custom 16:10 it is 40/48 = 5/6.
  const Case cases[] = {
      {DisplayAspectRatio::R16_9, 4, 3, 3, 4},   {DisplayAspectRatio::R19_9, 4, 3, 12, 19},
      {DisplayAspectRatio::R20_9, 4, 3, 3, 5},   {DisplayAspectRatio::Custom, 16, 10, 5, 6},
      {DisplayAspectRatio::Custom, 21, 9, 4, 7}, {DisplayAspectRatio::PAR1_1, 4, 3, 1, 1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(static_cast<int>(c.ar));
    SetWidescreen(c.ar, c.num, c.den);
    CompareWithModel(0x01 | SF, 500, c.x_num, c.x_den);
    CompareWithModel(0x30, 500, c.x_num, c.x_den);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Division

TEST_F(GTETest, DivisionTableEnds)
{
  // Pins the generated table to literal values, so that the model does not rest on its own formula
  // alone.
  EXPECT_EQ(s_unr[0], 255);
  EXPECT_EQ(s_unr[1], 253);
  EXPECT_EQ(s_unr[2], 251);
  EXPECT_EQ(s_unr[3], 249);
  const std::array<u8, 8> last = {3, 2, 2, 1, 1, 0, 0, 0};
  EXPECT_TRUE(std::equal(last.begin(), last.end(), s_unr.end() - 8));
}

// Runs RTPS with depth z and plane distance h and returns the quotient (MAC0 with DQA = 1, DQB = 0).
u32 ProjectionQuotient(u32 h, s32 z, u32* flag = nullptr)
{
  // With no rotation the depth is just z, and DQB = 0 leaves MAC0 = 1 * q. The registers stay as
  // the command left them, so a caller can still look at SZ3.
  Regs() = {};
  Regs()[39] = static_cast<u32>(z);
  Regs()[58] = h;
  Regs()[59] = 1;
  Exec(0x01 | SF);
  if (flag)
    *flag = Regs()[63];
  return Regs()[24];
}

TEST_F(GTETest, DivisionMatchesTheTableRule)
{
  // Every divisor (so every table entry) for a spread of dividends, and every dividend for a spread of divisors.
  const u32 dividends[] = {0, 1, 2, 0x7F, 0x100, 0x155, 0x3FF, 0x1000, 0x4321, 0x7FFF, 0x8000, 0xABCD, 0xFFFF};
  Model model;
  for (const u32 h : dividends)
  {
    for (u32 sz = 1; sz <= 0xFFFF; sz++)
    {
      // Divide only adds flags, so a reused model must be cleared for each pair.
      model.flag = 0;
      const u32 expected = static_cast<u32>(model.Divide(h, sz));
      u32 flag;
      const u32 q = ProjectionQuotient(h, static_cast<s32>(sz), &flag);
      // Checks the overflow flag against the plain condition H >= 2 * SZ3 as well, independently
      // of the model's own flag.
      if (q != expected || ((flag & F_DIVIDE) != 0) != (h >= 2 * sz))
      {
        ADD_FAILURE() << "H " << h << " SZ3 " << sz << ": " << q << " expected " << expected;
        return;
      }
      // Independently of the table: the quotient stays within about 3 of the exact one, H * 0x10000 / SZ3.
      if (q != 0x1FFFF)
      {
        // The quotient has 16 fraction bits, so the exact ratio is scaled by 65536 to compare.
        const double exact = static_cast<double>(h) * 65536.0 / sz;
        if (std::abs(static_cast<double>(q) - exact) > 3.1)
        {
          ADD_FAILURE() << "H " << h << " SZ3 " << sz << ": " << q << " exact " << exact;
          return;
        }
      }
    }
  }
  for (const u32 sz : {1u, 3u, 0x80u, 0x101u, 0x1000u, 0x7FFFu, 0x8000u, 0xFFFFu})
  {
    for (u32 h = 0; h <= 0xFFFF; h++)
    {
      model.flag = 0;
      const u32 expected = static_cast<u32>(model.Divide(h, sz));
      if (ProjectionQuotient(h, static_cast<s32>(sz)) != expected)
      {
        ADD_FAILURE() << "H " << h << " SZ3 " << sz;
        return;
      }
    }
  }
}

TEST_F(GTETest, DivisionHandValues)
{
  EXPECT_EQ(ProjectionQuotient(0x1000, 0x1000), 0x10000u);
  EXPECT_EQ(ProjectionQuotient(0x100, 0x200), 0x8000u);
  EXPECT_EQ(ProjectionQuotient(0x3FF, 0x200), 0x1FF80u);
  EXPECT_EQ(ProjectionQuotient(0, 1), 0u);
}

TEST_F(GTETest, ProjectionWithZeroOrNegativeDepthOverflowsTheDivision)
{
  struct Case
  {
    const char* what;
    u32 h;
    s32 z;
    u32 flag;
  };
  // A depth of -5 fits IR3 and flags only the limit of SZ3 at 0, which then overflows the
  // division. At -0x8001 IR3 is out of range as well. At 0x10000 the depth is limited to 0xFFFF, a
  // valid divisor, so the division flag stays clear.
  const Case cases[] = {
      {"SZ3 = 0", 0x100, 0, F_DIVIDE | F_ERROR},
      {"H = 2 * SZ3", 0x200, 0x100, F_DIVIDE | F_ERROR},
      {"negative depth", 0x100, -5, F_SZ_OTZ | F_DIVIDE | F_ERROR},
      {"depth below -0x8000", 0x100, -0x8001, F_IR[3] | F_SZ_OTZ | F_DIVIDE | F_ERROR},
      {"depth above 0xFFFF", 0x100, 0x10000, F_IR[3] | F_SZ_OTZ | F_ERROR},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    u32 flag;
    const u32 q = ProjectionQuotient(c.h, c.z, &flag);
    EXPECT_EQ(flag, c.flag);
    if (c.flag & F_DIVIDE)
    {
      EXPECT_EQ(q, 0x1FFFFu);
    }
    if (c.z <= 0)
    {
      EXPECT_EQ(Regs()[19], 0u);
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Transformation commands, hand-checked

TEST_F(GTETest, RTPSDepthFlagFollowsZNotIR3)
{
  struct Case
  {
    const char* what;
    u32 command;
    s32 trz; // MAC3 sum = trz * 0x1000 with no rotation
    u32 ir3;
    bool flag; // bit 22
  };
  // With sf = 0 a depth of 0x100 makes MAC3 = 0x100000 and IR3 saturates, but the flag follows z =
  // 0x100 and stays clear. In the same way lm forces -0x100 to 0 without a flag.
  const Case cases[] = {
      {"z = 0x8000, sf = 0", 0x01, 0x8000, 0x7FFF, true},
      {"z = 0x8000, sf = 1", 0x01 | SF, 0x8000, 0x7FFF, true},
      {"z in range, MAC3 above 0x7FFF (sf = 0)", 0x01, 0x100, 0x7FFF, false},
      {"z in range, sf = 1", 0x01 | SF, 0x100, 0x100, false},
      {"negative z with lm", 0x01 | SF | LM, -0x100, 0, false},
      {"z below -0x8000, sf = 1", 0x01 | SF, -0x8001, static_cast<u32>(-0x8000), true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Regs() = {};
    Regs()[39] = static_cast<u32>(c.trz);
    Regs()[58] = 0x100;
    Exec(c.command);
    EXPECT_EQ(Regs()[11], c.ir3);
    EXPECT_EQ((Regs()[63] & F_IR[3]) != 0, c.flag);
  }
}

TEST_F(GTETest, RTPSProjectsARotatedVertex)
{
  // 90 degrees about Z: (x, y, z) -> (-y, x, z), then translated 0x400 away and projected with H = 0x200.
  Regs() = {};
  // The first row picks -Y and the second X, so (0x40, 0x20, 0) turns into (-0x20, 0x40, 0) before
  // the translation.
  SetMatrix(32, {0, -0x1000, 0, 0x1000, 0, 0, 0, 0, 0x1000});
  Regs()[39] = 0x400;
  // Screen offsets carry 16 fraction bits.
  Regs()[56] = 160 << 16;
  Regs()[57] = 120 << 16;
  Regs()[58] = 0x200;
  Regs()[59] = static_cast<u32>(-0x100);
  Regs()[60] = 0x1400000;
  SetVector(0, 0x40, 0x20, 0);
  Exec(0x01 | SF);
  EXPECT_EQ(Regs()[25], static_cast<u32>(-0x20));
  EXPECT_EQ(Regs()[26], 0x40u);
  EXPECT_EQ(Regs()[27], 0x400u);
  EXPECT_EQ(Regs()[19], 0x400u);
  // q = 0x8000: half of IR1/IR2 plus the offset.
  EXPECT_EQ(SX(Regs()[14]), 160 - 0x10);
  EXPECT_EQ(SY(Regs()[14]), 120 + 0x20);
  // MAC0 = DQB + DQA * q = 0x1400000 - 0x800000.
  EXPECT_EQ(Regs()[24], 0xC00000u);
  // 0xC00000 >> 12, inside the range 0 to 0x1000, so no flag is raised.
  EXPECT_EQ(Regs()[8], 0xC00u);
  EXPECT_EQ(Regs()[63], 0u);
}

TEST_F(GTETest, RTPSScreenAndMAC0Limits)
{
  SetUpFlatProjection(0x500, -0x500);
  // DQA and DQB are at their maxima, so MAC0 passes 32 bits. IR0 is limited from the wide sum and
  // ends at 0x1000, where the wrapped word would have been negative.
  Regs()[59] = 0x7FFF;
  Regs()[60] = 0x7FFFFFFF;
  Exec(0x01 | SF);
  EXPECT_EQ(SX(Regs()[14]), 0x3FF);
  EXPECT_EQ(SY(Regs()[14]), -0x400);
  EXPECT_EQ(Regs()[8], 0x1000u);
  EXPECT_EQ(Regs()[63], F_SX2 | F_SY2 | F_MAC0_POS | F_IR[0] | F_ERROR);

  // An offset pushing the screen sum past 32 bits.
  SetUpFlatProjection(0x7FFF, 0);
  Regs()[56] = 0x7FFFFFFF;
  Exec(0x01 | SF);
  // Both flags are needed: the sum overflows as a number, and its upper part is still seen as far
  // right of the screen.
  EXPECT_EQ(Regs()[63] & (F_MAC0_POS | F_SX2), F_MAC0_POS | F_SX2);
}

TEST_F(GTETest, RTPTAccumulatesFlagsAndOnlyTheLastVertexSetsMAC0)
{
  Regs() = {};
  SetMatrix(32, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
  Regs()[58] = 0x100;
  Regs()[59] = 1;
  // Leftover values in IR0 and MAC0 show that the command really replaces them.
  Regs()[8] = 0x777;
  Regs()[24] = 0x12345;
  SetVector(0, 0x10, 0x10, 0x200);   // fine
  SetVector(1, 0x2000, 0x10, 0x100); // SX2 saturates
  SetVector(2, 0x10, 0x10, 0x80);    // H = 2 * SZ3: division overflow, q = 0x1FFFF
  Exec(0x30 | SF);
  EXPECT_EQ(Regs()[63], F_SX2 | F_DIVIDE | F_ERROR);
  EXPECT_EQ(Regs()[24], 0x1FFFFu);
  // 0x1FFFF >> 12.
  EXPECT_EQ(Regs()[8], 0x1Fu);
  EXPECT_EQ(Regs()[17], 0x200u);
  EXPECT_EQ(Regs()[18], 0x100u);
  EXPECT_EQ(Regs()[19], 0x80u);
  EXPECT_EQ(SX(Regs()[12]), 0x8);
  EXPECT_EQ(SX(Regs()[13]), 0x3FF);

  // RTPS alone on the same first vertex leaves MAC0 = q = 0x8000.
  Exec(0x01 | SF);
  EXPECT_EQ(Regs()[24], 0x8000u);
  // The division overflow of the previous command is gone: FLAG starts from zero each time.
  EXPECT_EQ(Regs()[63], 0u);
}

TEST_F(GTETest, AliasCodeZeroIsRTPS)
{
  SetUpFlatProjection(0x30, 0x40);
  Exec(0x01 | SF);
  const Words rtps = Regs();
  SetUpFlatProjection(0x30, 0x40);
  Exec(0x00 | SF);
  EXPECT_EQ(Regs(), rtps);
  int cycles = 0;
  GTE::GetInstructionImpl(0x00, &cycles);
  // Same result as code 0x01, but one cycle longer.
  EXPECT_EQ(cycles, 16);
}

TEST_F(GTETest, NCLIPSignFollowsWinding)
{
  const u32 a = Pack(0, 0), b = Pack(100, 0), c = Pack(0, 100);
  struct Case
  {
    u32 s0, s1, s2;
    s32 mac0;
  };
  // Swapping two vertices flips the sign of twice the area, 100 * 100; a repeated vertex gives 0.
  const Case cases[] = {{a, b, c, 10000}, {a, c, b, -10000}, {a, a, b, 0}};
  for (const Case& k : cases)
  {
    Regs() = {};
    Regs()[12] = k.s0;
    Regs()[13] = k.s1;
    Regs()[14] = k.s2;
    Exec(0x06);
    EXPECT_EQ(static_cast<s32>(Regs()[24]), k.mac0);
    EXPECT_EQ(Regs()[63], 0u);
  }
  // Extreme coordinates overflow 32 bits.
  Regs()[12] = Pack(-0x8000, -0x8000);
  Regs()[13] = Pack(0x7FFF, -0x8000);
  Regs()[14] = Pack(-0x8000, 0x7FFF);
  // The triangle spans 0xFFFF in both directions, so the sum is 0xFFFE0001, above 0x7FFFFFFF.
  Exec(0x06);
  EXPECT_EQ(Regs()[63], F_MAC0_POS | F_ERROR);
}

TEST_F(GTETest, AverageDepth)
{
  struct Case
  {
    u32 command;
    s32 zsf;
    u32 sz[4];
    u32 otz;
    u32 flag;
  };
  // The 0xFFFF in the first row sits in SZ0 and must be ignored: 0x555 * 0x900 = 0x2FFD00, shifted
  // to 0x2FF. A negative factor gives a negative average, which is limited to 0 with a flag.
  const Case cases[] = {
      {0x2D, 0x555, {0xFFFF, 0x300, 0x300, 0x300}, 0x2FF, 0},
      {0x2E, 0x400, {0x100, 0x200, 0x300, 0x400}, 0x280, 0},
      {0x2D, -0x555, {0, 0x300, 0x300, 0x300}, 0, F_SZ_OTZ | F_ERROR},
      {0x2E, 0x7FFF, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFF, F_MAC0_POS | F_SZ_OTZ | F_ERROR},
  };
  for (const Case& c : cases)
  {
    Regs() = {};
    Regs()[(c.command == 0x2D) ? 61 : 62] = static_cast<u32>(c.zsf);
    for (u32 i = 0; i < 4; i++)
      Regs()[16 + i] = c.sz[i];
    Exec(c.command);
    EXPECT_EQ(Regs()[7], c.otz) << std::hex << c.command;
    EXPECT_EQ(Regs()[63], c.flag);
  }
}

TEST_F(GTETest, AccumulatorLimitsAndWrapAt44Bits)
{
  struct Case
  {
    const char* what;
    s32 trx, rt11, rt12, vx, vy;
    u32 mac1;
    u32 flag;
  };
  // TRX * 0x1000 with the extreme TRX lands on -2^43 or on 2^43 - 0x1000, so the small product
  // decides between just inside and just outside. IR1 saturates in every row, which is why its
  // flag is always there.
  const Case cases[] = {
      {"exactly -2^43", INT32_MIN, 0, 0, 0, 0, 0x80000000u, F_IR[1] | F_ERROR},
      {"one below -2^43", INT32_MIN, 1, 0, -1, 0, 0x7FFFFFFFu, F_MAC_NEG[1] | F_IR[1] | F_ERROR},
      {"exactly 2^43 - 1", INT32_MAX, 1, 0, 0xFFF, 0, 0x7FFFFFFFu, F_IR[1] | F_ERROR},
      {"exactly 2^43", INT32_MAX, 1, 0, 0x1000, 0, 0x80000000u, F_MAC_POS[1] | F_IR[1] | F_ERROR},
      // The overflowing sum wraps to near -2^43 before the next term, which then underflows it.
      {"wrap between terms", INT32_MAX, 0x7FFF, 0x7FFF, 0x7FFF, -0x8000, 0x7FFFFFF7u,
       F_MAC_POS[1] | F_MAC_NEG[1] | F_IR[1] | F_ERROR},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Regs() = {};
    // Only the first matrix row is filled, so the second and third components stay 0 and add no
    // flags.
    Regs()[32] = Pack(c.rt11, c.rt12);
    Regs()[37] = static_cast<u32>(c.trx);
    SetVector(0, c.vx, c.vy, 0);
    Exec(Mvmva(0, 0, 0) | SF);
    EXPECT_EQ(Regs()[25], c.mac1);
    EXPECT_EQ(Regs()[63], c.flag);
  }
}

TEST_F(GTETest, MVMVAWithFarColourDropsTheTranslationButKeepsItsFlags)
{
  Regs() = {};
  SetMatrix(32, {0x1000, 0x200, 0x300, 0, 0x1000, 0, 0, 0, 0x1000});
  SetVector(0, 0x100, 0x10, 0x20);
  Regs()[53] = 0x7FFFFFFF; // FC * 0x1000 + RT11 * VX exceeds 2^43 - 1
  Regs()[54] = 0x5;
  Regs()[55] = 0x6;
  Exec(Mvmva(0, 0, 2) | SF);
  // MAC1 = (RT12 * VY + RT13 * VZ) >> 12 = (0x2000 + 0x6000) >> 12.
  EXPECT_EQ(Regs()[25], 0x8u);
  // The second and third rows have translations of 5 and 6, which do not appear in the results.
  EXPECT_EQ(Regs()[26], 0x10u);
  EXPECT_EQ(Regs()[27], 0x20u);
  EXPECT_EQ(Regs()[9], 0x8u);
  // The dropped FC part overflowed MAC1 and saturated IR1 along the way.
  EXPECT_EQ(Regs()[63], F_MAC_POS[1] | F_IR[1] | F_ERROR);
}

TEST_F(GTETest, MVMVAGarbageMatrix)
{
  Regs() = {};
  SetMatrix(32, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  Regs()[6] = 0x00000010; // R = 0x10 -> R << 4 = 0x100
  Regs()[8] = 0x20;
  Regs()[9] = 1;
  Regs()[10] = 2;
  Regs()[11] = 3;
  Exec(Mvmva(3, 3, 3));
  // The first row is (-0x100, 0x100, IR0 = 0x20), multiplied by IR1-IR3 = (1, 2, 3). The other
  // rows repeat one element, 3 and 5, so they give it times 1 + 2 + 3.
  EXPECT_EQ(static_cast<s32>(Regs()[25]), -0x100 + 0x200 + 0x60);
  EXPECT_EQ(static_cast<s32>(Regs()[26]), 3 * 6);
  EXPECT_EQ(static_cast<s32>(Regs()[27]), 5 * 6);
}

TEST_F(GTETest, OuterAndSquareProducts)
{
  Regs() = {};
  SetMatrix(32, {2, 0, 0, 0, 3, 0, 0, 0, 4});
  Regs()[9] = 5;
  Regs()[10] = 6;
  Regs()[11] = static_cast<u32>(-7);
  Exec(0x0C | LM);
  // IR is reduced to 0 by LM where the product is negative, but MAC keeps the signed value, here
  // -45.
  EXPECT_EQ(static_cast<s32>(Regs()[25]), 3 * -7 - 4 * 6);
  EXPECT_EQ(static_cast<s32>(Regs()[26]), 4 * 5 - 2 * -7);
  EXPECT_EQ(static_cast<s32>(Regs()[27]), 2 * 6 - 3 * 5);
  EXPECT_EQ(Regs()[9], 0u);
  EXPECT_EQ(Regs()[11], 0u);
  EXPECT_EQ(Regs()[63], F_IR[1] | F_IR[3] | F_ERROR);

  Regs()[9] = static_cast<u32>(-0x8000);
  Regs()[10] = 0x100;
  Regs()[11] = 3;
  Exec(0x28 | SF);
  EXPECT_EQ(Regs()[25], 0x40000u);
  EXPECT_EQ(Regs()[26], 0x10u);
  EXPECT_EQ(Regs()[27], 0u);
  // The first square saturated IR1 to 0x7FFF, so the input has to be loaded again.
  Regs()[9] = static_cast<u32>(-0x8000);
  Exec(0x28);
  EXPECT_EQ(Regs()[25], 0x40000000u);
  EXPECT_EQ(Regs()[9], 0x7FFFu);
}

// ---------------------------------------------------------------------------------------------------------------
// Lighting and colour commands, hand-checked

TEST_F(GTETest, DPCSWithIR0Extremes)
{
  struct Case
  {
    const char* what;
    u32 command;
    u32 ir0;
    u32 rgb2;
    u32 flag;
  };
  // In the sf = 0 row red is zero, yet IR1 is flagged: FC1 * 0x1000 = 0x100000 exceeds 0x7FFF
  // before it is multiplied by IR0 = 0. Green and blue saturate because their unshifted MAC is far
  // above 0xFFF.
  const Case cases[] = {
      {"IR0 = 0, sf = 1 keeps the colour", 0x10 | SF, 0, 0xAB806000u, 0},
      {"IR0 = 0, sf = 0 saturates every non-zero byte", 0x10, 0, 0xABFFFF00u,
       F_COLOUR[2] | F_COLOUR[3] | F_IR[1] | F_IR[2] | F_IR[3] | F_ERROR},
      {"IR0 = 0x1000, sf = 1 moves fully to FC", 0x10 | SF, 0x1000, 0xAB302010u, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Regs() = {};
    Regs()[6] = 0xAB806000;
    Regs()[8] = c.ir0;
    Regs()[53] = 0x100;
    Regs()[54] = 0x200;
    Regs()[55] = 0x300;
    Exec(c.command);
    EXPECT_EQ(Regs()[22], c.rgb2);
    EXPECT_EQ(Regs()[63], c.flag);
    if (c.command == (0x10 | SF) && c.ir0 == 0)
    {
      EXPECT_EQ(Regs()[9], 0u);
      EXPECT_EQ(Regs()[10], 0x60u << 4);
      EXPECT_EQ(Regs()[11], 0x80u << 4);
    }
  }
}

TEST_F(GTETest, NCTPushesTheThreeVerticesInOrder)
{
  std::mt19937 rng(7);
  Words start = RandomWords(rng, true);
  start[6] = 0x11000000;

  // NCS on each vertex alone gives the colour each must get.
  u32 single[3];
  for (u32 n = 0; n < 3; n++)
  {
    Regs() = start;
    // Moves vertex n into vector 0, the one the single-vertex command reads.
    Regs()[0] = start[n * 2];
    Regs()[1] = start[n * 2 + 1];
    Exec(0x1E | SF);
    single[n] = Regs()[22];
  }
  Regs() = start;
  Exec(0x20 | SF);
  EXPECT_EQ(Regs()[20], single[0]);
  EXPECT_EQ(Regs()[21], single[1]);
  EXPECT_EQ(Regs()[22], single[2]);
  // Guards the test itself: with equal colours the order of the pushes could not be seen.
  EXPECT_NE(single[0], single[1]);
}

TEST_F(GTETest, DPCTDepthCuesTheFIFOOldestFirst)
{
  Regs() = {};
  Regs()[6] = 0x55000000;
  Regs()[8] = 0x800; // halfway
  Regs()[20] = 0x00000010;
  Regs()[21] = 0x00002000;
  Regs()[22] = 0x00300000;
  // For 0x10 the base is 0x100000 and half the way to 0 is 0x80000, so MAC is 0x80 and the byte 8.
  // The code bytes in the FIFO are zero at first and must come out as 0x55.
  Exec(0x2A | SF);
  // Half of each colour, towards FC = 0, with the CODE byte of RGBC.
  EXPECT_EQ(Regs()[20], 0x55000008u);
  EXPECT_EQ(Regs()[21], 0x55001000u);
  EXPECT_EQ(Regs()[22], 0x55180000u);
}

TEST_F(GTETest, NegativeColourIsZeroWithoutTheErrorBit)
{
  Regs() = {};
  Regs()[9] = static_cast<u32>(-0x100);
  Regs()[10] = 0x10;
  Regs()[11] = 0x20;
  Regs()[8] = 0x1000;
  Exec(0x3D | SF); // GPF: MAC = IR0 * IR >> 12 = IR
  EXPECT_EQ(Regs()[22] & 0xFF, 0u);
  EXPECT_EQ(Regs()[22], 0x00020100u);
  // The colour flag alone does not set bit 31. IR1 holds -0x100 within its limits because lm is
  // off.
  EXPECT_EQ(Regs()[63], F_COLOUR[1]);
}

TEST_F(GTETest, INTPLWithFullFactorReachesFarColour)
{
  for (const bool lm : {false, true})
  {
    Regs() = {};
    Regs()[8] = 0x1000;
    Regs()[9] = 0x100;
    Regs()[10] = 0x200;
    Regs()[11] = 0x300;
    Regs()[53] = static_cast<u32>(-5);
    Regs()[54] = static_cast<u32>(-6);
    Regs()[55] = static_cast<u32>(-7);
    Exec(0x11 | SF | (lm ? LM : 0));
    // With IR0 = 1.0 the base cancels: b + (FC * 0x1000 - b) leaves FC, whatever IR was.
    EXPECT_EQ(static_cast<s32>(Regs()[25]), -5);
    EXPECT_EQ(static_cast<s32>(Regs()[26]), -6);
    EXPECT_EQ(static_cast<s32>(Regs()[27]), -7);
    EXPECT_EQ(static_cast<s32>(Regs()[9]), lm ? 0 : -5);
    const u32 ir_bits = F_IR[1] | F_IR[2] | F_IR[3];
    // The inner limit ignores lm, so the flags in the lm run come from the final IR, cut from
    // negative to 0.
    EXPECT_EQ(Regs()[63] & ir_bits, lm ? ir_bits : 0u);
  }
}

// The intermediate of the far-colour step passes through the 32-bit MAC: the limit applies to its low word. Each
// case puts the wide sum and that low word on different sides of the limit in at least one component (FC1 in
// every case; FC3 with sf = 0 leaves the low word in range).
TEST_F(GTETest, FarColourLimitsTheLowWordOfTheIntermediate)
{
  struct Case
  {
    const char* what;
    u32 command;
    u32 rgbc;
    // 1 with sf = 0 and 0x1000 with sf = 1, so the limited intermediate enters MAC at full weight
    // in both modes.
    s32 ir0;
    s32 ir[3];
    // In the first row FC1 * 0x1000 - 0x400000 is 0xBFC00000, positive as a wide sum but negative
    // as a 32-bit word. It is limited to -0x8000, and MAC1 is 0x400000 - 0x8000 = 0x3F8000. FC2
    // gives 0x100001000 with a low word of 0x1000, which is in range.
    s32 fc[3];
    s32 bk[3];
    // Matters as input to DPCT, which reads its colours here; for commands that push once, these
    // values only show up shifted.
    u32 fifo[3];
    u32 mac[3];
    s32 ir_out[3];
    u32 fifo_out[3];
    u32 flag;
  };
  // LLM, LCM and the vertices are zero: NCDS, NCDT and CDP get IR = BK >> shift from the colour matrix step.
  // clang-format off
  const Case cases[] = {
      {"DPCS sf=0 lm=0", 0x10, 0xAB000040, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x3F8000, 0x1000, 0xFFFFF000}, {0x7FFF, 0x1000, -0x1000}, {0x0, 0x0, 0xAB00FFFF}, 0x81380000},
      {"DPCS sf=0 lm=1", 0x10 | LM, 0xAB000040, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x3F8000, 0x1000, 0xFFFFF000}, {0x7FFF, 0x1000, 0x0}, {0x0, 0x0, 0xAB00FFFF}, 0x81780000},
      {"DPCS sf=1 lm=0", 0x10 | SF, 0xAB000040, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x83FF, 0x7FFF, 0xFFFFFFE0}, {0x7FFF, 0x7FFF, -0x20}, {0x0, 0x0, 0xAB00FFFF}, 0x89B80000},
      {"DPCS sf=1 lm=1", 0x10 | SF | LM, 0xAB000040, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x83FF, 0x7FFF, 0xFFFFFFE0}, {0x7FFF, 0x7FFF, 0x0}, {0x0, 0x0, 0xAB00FFFF}, 0x89F80000},
      {"DPCT sf=0 lm=0", 0x2A, 0xAB000040, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x0, 0x0, 0x0}, {0x11000040, 0x22000020, 0x33000010},
       {0xF8000, 0x1000, 0xFFFFF000}, {0x7FFF, 0x1000, -0x1000}, {0xAB00FFFF, 0xAB00FFFF, 0xAB00FFFF}, 0x81380000},
      {"DPCT sf=0 lm=1", 0x2A | LM, 0xAB000040, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x0, 0x0, 0x0}, {0x11000040, 0x22000020, 0x33000010},
       {0xF8000, 0x1000, 0xFFFFF000}, {0x7FFF, 0x1000, 0x0}, {0xAB00FFFF, 0xAB00FFFF, 0xAB00FFFF}, 0x81780000},
      {"DPCT sf=1 lm=0", 0x2A | SF, 0xAB000040, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x0, 0x0, 0x0}, {0x11000040, 0x22000020, 0x33000010},
       {0x80FF, 0x7FFF, 0xFFFFFFE0}, {0x7FFF, 0x7FFF, -0x20}, {0xAB00FFFF, 0xAB00FFFF, 0xAB00FFFF}, 0x89B80000},
      {"DPCT sf=1 lm=1", 0x2A | SF | LM, 0xAB000040, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x0, 0x0, 0x0}, {0x11000040, 0x22000020, 0x33000010},
       {0x80FF, 0x7FFF, 0xFFFFFFE0}, {0x7FFF, 0x7FFF, 0x0}, {0xAB00FFFF, 0xAB00FFFF, 0xAB00FFFF}, 0x89F80000},
      {"INTPL sf=0 lm=0", 0x11, 0xAB808080, 0x1, {0x100, -0x100, 0x10}, {0xC0000, 0x100001, 0xFFFFF}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0xF8000, 0xFFF07FFF, 0x8000}, {0x7FFF, -0x8000, 0x7FFF}, {0x0, 0x0, 0xABFF00FF}, 0x81F80000},
      {"INTPL sf=0 lm=1", 0x11 | LM, 0xAB808080, 0x1, {0x100, -0x100, 0x10}, {0xC0000, 0x100001, 0xFFFFF}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0xF8000, 0xFFF07FFF, 0x8000}, {0x7FFF, 0x0, 0x7FFF}, {0x0, 0x0, 0xABFF00FF}, 0x81F80000},
      {"INTPL sf=1 lm=0", 0x11 | SF, 0xAB808080, 0x1000, {0x100, -0x100, 0x10}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x80FF, 0xFFFF7F00, 0xFFFFFFE0}, {0x7FFF, -0x8000, -0x20}, {0x0, 0x0, 0xAB0000FF}, 0xA9B80000},
      {"INTPL sf=1 lm=1", 0x11 | SF | LM, 0xAB808080, 0x1000, {0x100, -0x100, 0x10}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x80FF, 0xFFFF7F00, 0xFFFFFFE0}, {0x7FFF, 0x0, 0x0}, {0x0, 0x0, 0xAB0000FF}, 0xA9F80000},
      {"DCPL sf=0 lm=0", 0x29, 0xAB808080, 0x1, {0x100, -0x100, 0x10}, {0xC0000, 0x100001, 0xFFFFF}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x78000, 0xFFF87FFF, 0x0}, {0x7FFF, -0x8000, 0x0}, {0x0, 0x0, 0xAB0000FF}, 0x81F00000},
      {"DCPL sf=0 lm=1", 0x29 | LM, 0xAB808080, 0x1, {0x100, -0x100, 0x10}, {0xC0000, 0x100001, 0xFFFFF}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x78000, 0xFFF87FFF, 0x0}, {0x7FFF, 0x0, 0x0}, {0x0, 0x0, 0xAB0000FF}, 0x81F00000},
      {"DCPL sf=1 lm=0", 0x29 | SF, 0xAB808080, 0x1000, {0x100, -0x100, 0x10}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x807F, 0xFFFF7F80, 0xFFFFFFE0}, {0x7FFF, -0x8000, -0x20}, {0x0, 0x0, 0xAB0000FF}, 0xA9B80000},
      {"DCPL sf=1 lm=1", 0x29 | SF | LM, 0xAB808080, 0x1000, {0x100, -0x100, 0x10}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x0, 0x0, 0x0}, {0x0, 0x0, 0x0},
       {0x807F, 0xFFFF7F80, 0xFFFFFFE0}, {0x7FFF, 0x0, 0x0}, {0x0, 0x0, 0xAB0000FF}, 0xA9F80000},
      {"CDP sf=0 lm=0", 0x14, 0xAB808080, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x1, -0x1, 0x0}, {0x0, 0x0, 0x0},
       {0x7F8000, 0xFF807FFF, 0xFFFFF000}, {0x7FFF, -0x8000, -0x1000}, {0x0, 0x0, 0xAB0000FF}, 0x81B80000},
      {"CDP sf=0 lm=1", 0x14 | LM, 0xAB808080, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x1, -0x1, 0x0}, {0x0, 0x0, 0x0},
       {0x7F8000, 0x1000, 0xFFFFF000}, {0x7FFF, 0x1000, 0x0}, {0x0, 0x0, 0xAB00FFFF}, 0x81F80000},
      {"CDP sf=1 lm=0", 0x14 | SF, 0xAB808080, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x100, -0x100, 0x10}, {0x0, 0x0, 0x0},
       {0x807F, 0xFFFF7F80, 0xFFFFFFE0}, {0x7FFF, -0x8000, -0x20}, {0x0, 0x0, 0xAB0000FF}, 0xA9B80000},
      {"CDP sf=1 lm=1", 0x14 | SF | LM, 0xAB808080, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x100, -0x100, 0x10}, {0x0, 0x0, 0x0},
       {0x807F, 0x7FFF, 0xFFFFFFE0}, {0x7FFF, 0x7FFF, 0x0}, {0x0, 0x0, 0xAB00FFFF}, 0x89F80000},
      {"NCDS sf=0 lm=0", 0x13, 0xAB808080, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x1, -0x1, 0x0}, {0x0, 0x0, 0x0},
       {0x7F8000, 0xFF807FFF, 0xFFFFF000}, {0x7FFF, -0x8000, -0x1000}, {0x0, 0x0, 0xAB0000FF}, 0x81B80000},
      {"NCDS sf=0 lm=1", 0x13 | LM, 0xAB808080, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x1, -0x1, 0x0}, {0x0, 0x0, 0x0},
       {0x7F8000, 0x1000, 0xFFFFF000}, {0x7FFF, 0x1000, 0x0}, {0x0, 0x0, 0xAB00FFFF}, 0x81F80000},
      {"NCDS sf=1 lm=0", 0x13 | SF, 0xAB808080, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x100, -0x100, 0x10}, {0x0, 0x0, 0x0},
       {0x807F, 0xFFFF7F80, 0xFFFFFFE0}, {0x7FFF, -0x8000, -0x20}, {0x0, 0x0, 0xAB0000FF}, 0xA9B80000},
      {"NCDS sf=1 lm=1", 0x13 | SF | LM, 0xAB808080, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x100, -0x100, 0x10}, {0x0, 0x0, 0x0},
       {0x807F, 0x7FFF, 0xFFFFFFE0}, {0x7FFF, 0x7FFF, 0x0}, {0x0, 0x0, 0xAB00FFFF}, 0x89F80000},
      {"NCDT sf=0 lm=0", 0x16, 0xAB808080, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x1, -0x1, 0x0}, {0x0, 0x0, 0x0},
       {0x7F8000, 0xFF807FFF, 0xFFFFF000}, {0x7FFF, -0x8000, -0x1000}, {0xAB0000FF, 0xAB0000FF, 0xAB0000FF}, 0x81B80000},
      {"NCDT sf=0 lm=1", 0x16 | LM, 0xAB808080, 0x1, {0x0, 0x0, 0x0}, {0xC0000, 0x100001, 0xFFFFF}, {0x1, -0x1, 0x0}, {0x0, 0x0, 0x0},
       {0x7F8000, 0x1000, 0xFFFFF000}, {0x7FFF, 0x1000, 0x0}, {0xAB00FFFF, 0xAB00FFFF, 0xAB00FFFF}, 0x81F80000},
      {"NCDT sf=1 lm=0", 0x16 | SF, 0xAB808080, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x100, -0x100, 0x10}, {0x0, 0x0, 0x0},
       {0x807F, 0xFFFF7F80, 0xFFFFFFE0}, {0x7FFF, -0x8000, -0x20}, {0xAB0000FF, 0xAB0000FF, 0xAB0000FF}, 0xA9B80000},
      {"NCDT sf=1 lm=1", 0x16 | SF | LM, 0xAB808080, 0x1000, {0x0, 0x0, 0x0}, {INT32_MIN, 0x7FFFFFFF, -0x20}, {0x100, -0x100, 0x10}, {0x0, 0x0, 0x0},
       {0x807F, 0x7FFF, 0xFFFFFFE0}, {0x7FFF, 0x7FFF, 0x0}, {0xAB00FFFF, 0xAB00FFFF, 0xAB00FFFF}, 0x89F80000},
  };
  // clang-format on
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    Regs() = {};
    Regs()[6] = c.rgbc;
    Regs()[8] = static_cast<u32>(c.ir0);
    for (u32 i = 0; i < 3; i++)
    {
      Regs()[9 + i] = static_cast<u32>(c.ir[i]);
      Regs()[20 + i] = c.fifo[i];
      Regs()[45 + i] = static_cast<u32>(c.bk[i]);
      Regs()[53 + i] = static_cast<u32>(c.fc[i]);
    }
    Exec(c.command);
    for (u32 i = 0; i < 3; i++)
    {
      EXPECT_EQ(Regs()[25 + i], c.mac[i]) << "MAC" << i + 1;
      EXPECT_EQ(static_cast<s32>(Regs()[9 + i]), c.ir_out[i]) << "IR" << i + 1;
      EXPECT_EQ(Regs()[20 + i], c.fifo_out[i]) << "RGB" << i;
    }
    EXPECT_EQ(Regs()[63], c.flag);
  }
}

TEST_F(GTETest, DPCSFarColourExample)
{
  Regs() = {};
  Regs()[6] = 0x000000C6;
  Regs()[8] = 0x1000;
  Regs()[53] = 0x625896E9;
  Exec(0x10 | LM);
  // The low word of 0x625896E9 * 0x1000 - 0xC60000 is negative, so the step is limited to -0x8000.
  // 0xC60000 - 0x1000 * 0x8000 gives this MAC, and its negative value makes both IR1 and the red
  // byte 0.
  EXPECT_EQ(Regs()[25], 0xF8C60000u);
  EXPECT_EQ(Regs()[9], 0u);
  EXPECT_EQ(Regs()[22] & 0xFF, 0u);
  EXPECT_TRUE(Regs()[63] & F_IR[1]);

  // BFC * 0x1000 has the low word -0x1000, in range; IR0 = 0 keeps the last step from flagging on its own.
  Regs() = {};
  Regs()[55] = 0x7FFFFFFF;
  Exec(0x10 | LM);
  EXPECT_EQ(Regs()[63] & F_IR[3], 0u);
}

TEST_F(GTETest, MVMVAWithFarColourFlagsFromTheLowWord)
{
  Regs() = {};
  Regs()[53] = 0x000FFFFF; // FC1 * 0x1000 is 0xFFFFF000: the low word is -0x1000
  Regs()[54] = 0x00080000; // FC2 * 0x1000 is 0x80000000: the low word is below the limit
  Exec(Mvmva(0, 0, 2));
  // The matrix and vector are zero, so the final MACs raise nothing; the one IR flag comes from
  // the discarded far-colour part.
  EXPECT_EQ(Regs()[63], F_IR[2] | F_ERROR);
}

TEST_F(GTETest, GPLAccumulates)
{
  Regs() = {};
  Regs()[8] = 0x800;
  Regs()[9] = 0x100;
  Regs()[10] = 0x200;
  Regs()[11] = 0x300;
  for (s32 n = 1; n <= 4; n++)
  {
    Exec(0x3E | SF);
    // Each round adds 0x800 * 0x100 >> 12 = 0x80 to MAC1, and likewise for the others, on top of
    // the MAC left by the last one.
    EXPECT_EQ(static_cast<s32>(Regs()[25]), 0x80 * n);
    EXPECT_EQ(static_cast<s32>(Regs()[26]), 0x100 * n);
    EXPECT_EQ(static_cast<s32>(Regs()[27]), 0x180 * n);
    // IR follows MAC, so the next round adds the grown value.
    Regs()[9] = 0x100;
    Regs()[10] = 0x200;
    Regs()[11] = 0x300;
  }
  // GPF starts over.
  Exec(0x3D | SF);
  EXPECT_EQ(static_cast<s32>(Regs()[25]), 0x80);
}

TEST_F(GTETest, LightingChainOnAnIdentityScene)
{
  // Identity light and colour matrices, no background: NCCS gives colour * normal.
  Regs() = {};
  SetMatrix(40, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
  SetMatrix(48, {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000});
  SetVector(0, 0x1000, 0x800, 0);
  Regs()[6] = 0x20804080;
  Exec(0x1B | SF);
  // The normal is (1.0, 0.5, 0), so red 0x80 stays, green 0x40 is halved and blue goes to 0 under
  // the code byte 0x20.
  EXPECT_EQ(Regs()[22], 0x20002080u);
  Exec(0x1E | SF);
  EXPECT_EQ(Regs()[22], 0x200080FFu);
  // Without the colour product a full component is 0x1000, one past the colour limit: red becomes
  // 0xFF and sets its flag.
  EXPECT_EQ(Regs()[63], F_COLOUR[1]);
}

// ---------------------------------------------------------------------------------------------------------------
// Widescreen

TEST_F(GTETest, WidescreenProjectionCases)
{
  struct Case
  {
    const char* what;
    bool hack;
    DisplayAspectRatio ar;
    u16 num, den;
    bool device;
    u32 width, height;
    s32 ir1;
    s32 sx;
  };
  // 768 is within the screen limit of 0x3FF, so an unscaled result is not cut off. 768 * 12/19 is
  // about 485.05 and gives 485, while the negative case lands on -486 because the shift by 16
  // rounds down. A window without usable size falls back to no scaling.
  const Case cases[] = {
      {"16:9 scales by 3/4", true, DisplayAspectRatio::R16_9, 4, 3, false, 0, 0, 100, 75},
      {"hack off ignores the ratio", false, DisplayAspectRatio::R16_9, 4, 3, false, 0, 0, 100, 100},
      {"4:3 is unscaled", true, DisplayAspectRatio::R4_3, 4, 3, false, 0, 0, 768, 768},
      {"19:9 scales by 12/19", true, DisplayAspectRatio::R19_9, 4, 3, false, 0, 0, 768, 485},
      {"20:9 scales by 3/5", true, DisplayAspectRatio::R20_9, 4, 3, false, 0, 0, 768, 460},
      {"scaling truncates toward zero", true, DisplayAspectRatio::R19_9, 4, 3, false, 0, 0, -768, -486},
      {"Custom 16:9", true, DisplayAspectRatio::Custom, 16, 9, false, 0, 0, 768, 576},
      {"Custom 4:3", true, DisplayAspectRatio::Custom, 4, 3, false, 0, 0, 768, 768},
      {"Custom 32:9", true, DisplayAspectRatio::Custom, 32, 9, false, 0, 0, 768, 288},
      {"Stretch To Fill follows the window", true, DisplayAspectRatio::MatchWindow, 4, 3, true, 1920, 1080, 768, 576},
      {"Stretch To Fill without a device", true, DisplayAspectRatio::MatchWindow, 4, 3, false, 0, 0, 768, 768},
      {"Stretch To Fill with a 0x0 window", true, DisplayAspectRatio::MatchWindow, 4, 3, true, 0, 0, 768, 768},
      {"Stretch To Fill with no height", true, DisplayAspectRatio::MatchWindow, 4, 3, true, 640, 0, 768, 768},
      {"Auto is unscaled", true, DisplayAspectRatio::Auto, 4, 3, false, 0, 0, 768, 768},
      {"PAR 1:1 is unscaled", true, DisplayAspectRatio::PAR1_1, 4, 3, false, 0, 0, 768, 768},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // Drops the device of the previous row, so the rows without one really have none.
    g_gpu_device.reset();
    if (c.device)
      g_gpu_device = std::make_unique<TestGPUDevice>(c.width, c.height);
    SetWidescreen(c.ar, c.num, c.den);
    // SetWidescreen always switches the hack on, so the row's own choice is stored after it and
    // the scale computed again.
    g_settings.gpu_widescreen_hack = c.hack;
    GTE::UpdateAspectRatio();
    SetUpFlatProjection(c.ir1, 0);
    Exec(0x01 | SF);
    EXPECT_EQ(Regs()[24], 0x10000u); // q
    EXPECT_EQ(SX(Regs()[14]), c.sx);
    EXPECT_EQ(Regs()[63], 0u);
  }
}

TEST_F(GTETest, WidescreenScaleFollowsWindowResize)
{
  // 1600x1200 is 4:3 and needs no scaling. At 2400x1200 the ratio is 2:1, the factor (4/3) / 2 =
  // 2/3, and 600 becomes 400.
  g_gpu_device = std::make_unique<TestGPUDevice>(1600, 1200);
  SetWidescreen(DisplayAspectRatio::MatchWindow);
  SetUpFlatProjection(600, 0);
  Exec(0x01 | SF);
  EXPECT_EQ(SX(Regs()[14]), 600);

  g_gpu_device = std::make_unique<TestGPUDevice>(2400, 1200);
  GTE::UpdateAspectRatio();
  SetUpFlatProjection(600, 0);
  Exec(0x01 | SF);
  EXPECT_EQ(SX(Regs()[14]), 400);
}

// ---------------------------------------------------------------------------------------------------------------
// Through the CPU

TEST(GTEOnCPU, ProjectsATriangleFromAProgram)
{
  QB_REQUIRE_TEST_PROGRAMS();
  CPUTest::Machine m;
  ASSERT_TRUE(m.BootTestProgram("gte_ops", GTE_OPS_TABLE + R_DONE, GTE_OPS_DONE_VALUE));

  // Rotated by 90 degrees about Z, translated to depths 0x200, 0x400 and 0x800 with H = 0x200 (q = 1, 1/2 and
  // 1/4) and offset to (160, 120).
  static constexpr struct
  {
    const char* name;
    // Byte offset into the program's result table in RAM. The expected words follow from each
    // other: the three screen positions give -4992 for NCLIP, and 0x555 * 0xE00 >> 12 is 0x4AA.
    u32 offset;
    u32 expected;
  } cases[] = {
      {"MFC2 after RTPT sees the finished result", R_MFC2_SXY2, (240u << 16) | 232},
      {"vertex 0 at (176, 152)", R_SXY0, (152u << 16) | 176},
      {"vertex 1 at (48, 40)", R_SXY1, (40u << 16) | 48},
      {"vertex 2 at (232, 240)", R_SXY2, (240u << 16) | 232},
      {"SZ1", R_SZ1, 0x200},
      {"SZ2", R_SZ2, 0x400},
      {"SZ3", R_SZ3, 0x800},
      {"MAC0 = DQB + DQA * q", R_RTPT_MAC0, 0x1000000 - 0x100 * 0x4000},
      {"IR0", R_RTPT_IR0, 0xC00},
      {"RTPT flags", R_RTPT_FLAG, 0},
      {"NCLIP on the first winding", R_NCLIP, static_cast<u32>(-4992)},
      {"NCLIP flags", R_NCLIP_FLAG, 0},
      {"OTZ = 0x555 * (0x200 + 0x400 + 0x800) >> 12", R_OTZ, 0x4AA},
      {"AVSZ3 MAC0", R_AVSZ3_MAC0, 0x555 * 0xE00},
      {"NCLIP on the other winding", R_NCLIP_REV, 4992},
  };
  for (const auto& c : cases)
    EXPECT_EQ(m.ReadRAMWord(GTE_OPS_TABLE + c.offset), c.expected) << c.name;
}

TEST(GTEOnCPU, MFC2AfterRTPSStallsUntilTheCommandCompletes)
{
  CPUTest::Machine m;
  CPU::g_state.cop0_regs.sr |= 1u << 30; // CU2

  constexpr u32 RTPS_SF = 0x4A180001;
  constexpr u32 MFC2_T0_SXY2 = 0x48087000; // mfc2 $t0, $14
  constexpr s32 ISSUE = 10;
  // Fifteen cycles of the command plus one: issued at tick 10, it is complete at tick 26.
  constexpr s32 DONE = ISSUE + 15 + 1;
  // The gaps lie on both sides of the limit. At 15 the read comes at tick 25 and waits one tick,
  // at 16 it comes exactly on time, and from 17 on nothing waits.
  for (const s32 gap : {1, 2, 15, 16, 17, 40})
  {
    SCOPED_TRACE(gap);
    Regs() = {};
    Regs()[37] = 0x40;
    Regs()[39] = 0x100;
    Regs()[58] = 0x100;

    CPU::g_state.gte_completion_tick = 0;
    // The ticks and the instruction are set by hand, so only the wait under test can move
    // pending_ticks.
    CPU::g_state.pending_ticks = ISSUE;
    CPU::g_state.current_instruction.bits = RTPS_SF;
    CPU::Recompiler::Thunks::InterpretInstruction();
    EXPECT_EQ(CPU::g_state.gte_completion_tick, DONE);

    CPU::g_state.pending_ticks = ISSUE + gap;
    CPU::g_state.current_instruction.bits = MFC2_T0_SXY2;
    CPU::Recompiler::Thunks::InterpretInstruction();
    EXPECT_EQ(CPU::g_state.pending_ticks, std::max(ISSUE + gap, DONE));
    // The value is still in the load delay slot and not yet in the register. H equals the depth,
    // so q is 1 and SXY2 holds x = 0x40, y = 0.
    EXPECT_EQ(CPU::g_state.next_load_delay_value, 0x40u);
  }

  // A second command waits for the first as well.
  CPU::g_state.gte_completion_tick = 0;
  CPU::g_state.pending_ticks = ISSUE;
  CPU::g_state.current_instruction.bits = RTPS_SF;
  CPU::Recompiler::Thunks::InterpretInstruction();
  CPU::g_state.pending_ticks = ISSUE + 1;
  // current_instruction still holds the projection. Issued at tick 11, it first waits until 26 and
  // then needs its own 16 ticks, so it completes at 42.
  CPU::Recompiler::Thunks::InterpretInstruction();
  EXPECT_EQ(CPU::g_state.pending_ticks, DONE);
  EXPECT_EQ(CPU::g_state.gte_completion_tick, DONE + 15 + 1);
}

} // namespace
