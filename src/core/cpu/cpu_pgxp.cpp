/*
 * Keeps a floating-point shadow next to the native registers and memory words: x for the low half,
 * y for the high half, z for depth, plus the native word it belongs to and validity flags. The
 * hooks get the native operands of an instruction and compute the matching shadow; a shadow whose
 * stored word differs from the native one loses its flags, so a write that bypassed the hooks
 * costs precision and not correctness. Precise positions start at the GTE projection, travel
 * through moves, arithmetic, loads and stores, and are picked up by GetPreciseVertex under the
 * address of the vertex word. Initialize has to allocate the memory shadows first; without them
 * memory lookups return null and nothing is tracked there.
 */
#include "core/cpu/cpu_pgxp.h"

#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/gte.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

LOG_CHANNEL(CPU::PGXP);

namespace CPU::PGXP
{
namespace
{
enum : u32
{
  X_VALID = (1u << 0),
  Y_VALID = (1u << 1),
  Z_VALID = (1u << 2),
  // Set when a left shift below 16 pushed significant bits out of the word. A later right shift by
  // 16 or more then rebuilds the integer part from the native word.
  SHIFT_LOST = (1u << 3),
  // In a memory shadow these two tell which half was stored with a depth, because the word has a
  // single z for both halves.
  LOW_Z_VALID = (1u << 16),
  HIGH_Z_VALID = (1u << 17),
  // Marks a result of arithmetic. ChooseZ prefers the depth of an operand without this mark.
  DERIVED = (1u << 31),

  VALID_XY = X_VALID | Y_VALID,
  VALID_XYZ = X_VALID | Y_VALID | Z_VALID,
  VALID_HALF_Z = LOW_Z_VALID | HIGH_Z_VALID,
};

// Room for 8 MB of RAM whatever size is in use, so the scratchpad's shadows can follow at a fixed
// index.
constexpr u32 RAM_WORDS = 0x200000;
constexpr u32 SCRATCHPAD_WORDS = 256;
constexpr u32 MEM_SIZE = RAM_WORDS + SCRATCHPAD_WORDS;
// One entry per native screen position, from -1024 to 1023 on both axes.
constexpr u32 VERTEX_CACHE_WIDTH = 2048;
constexpr u32 VERTEX_CACHE_SIZE = VERTEX_CACHE_WIDTH * VERTEX_CACHE_WIDTH;

// GTE register numbers of the shadows the hooks touch.
constexpr u32 GTE_IR0 = 8;
// IR2 and IR3 follow directly, as MAC2 and MAC3 follow MAC1; the hooks rely on this when they add
// a row index.
constexpr u32 GTE_IR1 = 9;
constexpr u32 GTE_SXY0 = 12;
constexpr u32 GTE_SXY1 = 13;
constexpr u32 GTE_SXY2 = 14;
constexpr u32 GTE_SXYP = 15;
constexpr u32 GTE_MAC1 = 25;
// Control registers are stored after the 32 data registers, so control register 31 has index 63.
constexpr u32 GTE_FLAG = 63;

constexpr PGXP_value PGXP_value_zero = {};

// Null before Initialize and after Shutdown. RAM words come first, the scratchpad words start at
// RAM_WORDS.
PGXP_value* s_mem = nullptr;
// Stays null while the vertex cache setting is off or when its allocation failed, so users test
// both the setting and the pointer.
PGXP_value* s_vertex_cache = nullptr;
// Takes writes aimed at register 0, so that the shadow of register 0 stays a constant zero.
PGXP_value s_discarded_gpr = {};

ALWAYS_INLINE u32 Rs(u32 instr)
{
  return (instr >> 21) & 31;
}
ALWAYS_INLINE u32 Rt(u32 instr)
{
  return (instr >> 16) & 31;
}
ALWAYS_INLINE u32 Rd(u32 instr)
{
  return (instr >> 11) & 31;
}
// Zero-extended. Hooks of instructions with a signed immediate pass it through Lo16.
ALWAYS_INLINE u32 Imm(u32 instr)
{
  return instr & 0xFFFF;
}
ALWAYS_INLINE u32 Sa(u32 instr)
{
  return (instr >> 6) & 31;
}

// True when all the asked flags are set, not just one of them.
ALWAYS_INLINE bool HasValid(const PGXP_value& v, u32 flags)
{
  return (v.flags & flags) == flags;
}

// Clears the depth and the marks together with the halves, but leaves the numbers in place. LoHalf
// and HiHalf then fall back to the native word.
ALWAYS_INLINE void Validate(PGXP_value* v, u32 value)
{
  if (v->value != value)
    v->flags = 0;
}

ALWAYS_INLINE PGXP_value MakeValue(float x, float y, float z, u32 value, u32 flags)
{
  return PGXP_value{x, y, z, value, flags};
}

// The reference for register 0 points to one shared object that is refilled on each such call.
// Callers copy their sources before they write through it, since the destination may be the same
// register as a source.
ALWAYS_INLINE PGXP_value& DestGPR(u32 n)
{
  if (n == 0)
  {
    s_discarded_gpr = PGXP_value{0.0f, 0.0f, 0.0f, 0, VALID_XY};
    return s_discarded_gpr;
  }
  return g_state.pgxp_gpr[n];
}

// A validated copy of a register's shadow.
ALWAYS_INLINE PGXP_value SourceGPR(u32 n, u32 value)
{
  // Works on the stored shadow, so a stale one loses its flags for later readers too, not just in
  // this copy.
  Validate(&g_state.pgxp_gpr[n], value);
  return g_state.pgxp_gpr[n];
}

// Returns null for addresses outside RAM and scratchpad. The low two address bits are dropped, so
// byte and half accesses reach the shadow of the word around them.
ALWAYS_INLINE PGXP_value* GetMemPointer(u32 addr)
{
  if (!s_mem)
    return nullptr;
  // The mask leaves out bit 31, so the scratchpad is found at 0x1F800000 and at 0x9F800000.
  // Address 0x1F800010 gives entry RAM_WORDS + 4.
  if ((addr & 0x7FFFFC00u) == 0x1F800000u)
    return &s_mem[RAM_WORDS + ((addr >> 2) & 0xFFu)];
  // Removes the segment bits, then folds the mirrors within the first 8 MB onto the RAM in use, so
  // that a word written through one mirror is found through another.
  const u32 paddr = addr & 0x1FFFFFFFu;
  if (paddr <= 0x7FFFFFu)
    return &s_mem[(paddr & Bus::g_ram_mask) >> 2];
  return nullptr;
}

// Sign-extends the low half, the form in which x is kept: 0xFFFE becomes -2.
ALWAYS_INLINE s32 Lo16(u32 v)
{
  return static_cast<s16>(static_cast<u16>(v));
}
ALWAYS_INLINE s32 Hi16(u32 v)
{
  return static_cast<s32>(v) >> 16;
}

// A half as unsigned.
ALWAYS_INLINE double U(double h)
{
  return (h < 0.0) ? (h + 65536.0) : h;
}

// v modulo 65536 with 16 fraction bits.
ALWAYS_INLINE double Wrap(double v)
{
  // The low 32 bits of the fixed-point number are read as signed, so the result lies in -32768 up
  // to just below 32768: 40000.5 becomes -25535.5. The product must fit 64 bits, which holds for
  // magnitudes below 2^47.
  const s64 fixed = static_cast<s64>(v * 65536.0);
  return static_cast<double>(static_cast<s32>(static_cast<u32>(static_cast<u64>(fixed)))) / 65536.0;
}

// Truncation to 16 fraction bits.
ALWAYS_INLINE double Frac16(double v)
{
  return static_cast<double>(static_cast<s64>(v * 65536.0)) / 65536.0;
}

// Picks the representation of the precise half p that lies next to the native half n. With p =
// -32767.5 and n = 32767 the difference is below -32768, so the result is 32768.5; without this a
// half that rounds across the sign limit would be off by 65536.
ALWAYS_INLINE double Unwrap(double p, double n)
{
  const double d = p - n;
  if (d > 32768.0)
    return p - 65536.0;
  if (d < -32768.0)
    return p + 65536.0;
  return p;
}

// Rebuilds the 32-bit number. The low half has to count as unsigned: y = -1 and x = -0.5 give
// -65536 + 65535.5 = -0.5.
ALWAYS_INLINE double Join(const PGXP_value& v)
{
  const double x = v.x;
  return static_cast<double>(v.y) * 65536.0 + ((x >= 0.0) ? x : (x + 65536.0));
}

ALWAYS_INLINE void Split(PGXP_value* out, double v)
{
  const double h = std::floor(v / 65536.0);
  const s32 low = static_cast<s32>(static_cast<s64>((v - h * 65536.0) * 65536.0));
  out->x = static_cast<float>(static_cast<double>(low) / 65536.0);
  out->y = static_cast<float>(h);
}

// Brings a high-half sum into -32768..32767 by one step.
ALWAYS_INLINE double WrapHigh(double y)
{
  if (y >= 32768.0)
    return y - 65536.0;
  if (y < -32768.0)
    return y + 65536.0;
  return y;
}

// The precise half where it is flagged, else the native one, so arithmetic can go on when one
// operand has no precision.
ALWAYS_INLINE double LoHalf(const PGXP_value& v, u32 value)
{
  return (v.flags & X_VALID) ? static_cast<double>(v.x) : static_cast<double>(Lo16(value));
}
ALWAYS_INLINE double HiHalf(const PGXP_value& v, u32 value)
{
  return (v.flags & Y_VALID) ? static_cast<double>(v.y) : static_cast<double>(Hi16(value));
}

// A zero known to be exact and without depth. The shadow of register 0 qualifies; a computed zero
// that carries a depth does not, since that depth is still worth passing on.
ALWAYS_INLINE bool IsExactZero(const PGXP_value& v, u32 value)
{
  return ((v.flags & 7u) == VALID_XY) && v.x == 0.0f && v.y == 0.0f && value == 0;
}

// Depth of a result with two sources.
ALWAYS_INLINE float ChooseZ(const PGXP_value& s, const PGXP_value& t)
{
  // The first source wins, unless its depth comes from arithmetic and the second has an original
  // one. When neither has a depth the number returned means nothing, and callers leave Z_VALID
  // unset.
  if (s.flags & Z_VALID)
  {
    if ((s.flags & DERIVED) && (t.flags & Z_VALID) && !(t.flags & DERIVED))
      return t.z;
    return s.z;
  }
  return t.z;
}

// Wraps the integer part to 11 signed bits and keeps the fraction: 1500.25 becomes -548 + 0.25 =
// -547.75.
ALWAYS_INLINE float TruncateVertexPosition(float p)
{
  const s32 ival = static_cast<s32>(p);
  const float frac = p - static_cast<float>(ival);
  return frac + static_cast<float>((ival << 21) >> 21);
}

// Requires a position that passed InVertexCacheRange; others would index outside the array.
// Position (0, 0) gives 1024 * 2048 + 1024 = 2098176.
ALWAYS_INLINE u32 VertexCacheIndex(u32 sxy)
{
  const s32 sx = Lo16(sxy);
  const s32 sy = Hi16(sxy);
  return static_cast<u32>(sy + 1024) * VERTEX_CACHE_WIDTH + static_cast<u32>(sx + 1024);
}

ALWAYS_INLINE bool InVertexCacheRange(u32 sxy)
{
  const s32 sx = Lo16(sxy);
  const s32 sy = Hi16(sxy);
  return (sx >= -1024 && sx <= 1023 && sy >= -1024 && sy <= 1023);
}

// Zeroed flags mean that nothing is known. Register 0 is the exception: its zero is exact from the
// start, and IsExactZero depends on that flag.
void ClearRegisterShadows()
{
  std::memset(g_state.pgxp_gpr, 0, sizeof(g_state.pgxp_gpr));
  std::memset(g_state.pgxp_cop0, 0, sizeof(g_state.pgxp_cop0));
  std::memset(g_state.pgxp_gte, 0, sizeof(g_state.pgxp_gte));
  g_state.pgxp_gpr[0].flags = VALID_XY;
}

// Zeroed memory is what makes fresh entries invalid. Returns null on failure; the block has to be
// released with std::free.
PGXP_value* AllocateValues(u32 count)
{
  return static_cast<PGXP_value*>(std::calloc(count, sizeof(PGXP_value)));
}

// Which GTE registers hold 16-bit values, and how they are extended when written.
enum class GTEWriteKind : u8
{
  Word,
  SignExtended,
  ZeroExtended,
  FIFO,
  ReadOnly,
};

// The 16-bit kinds come from the GTE's own table; index 15 pushes the screen FIFO, and writes to
// index 31 are dropped.
GTEWriteKind GetGTEWriteKind(u32 index)
{
  switch (GTE::GetRegisterWriteKind(index))
  {
  case GTE::RegisterWriteKind::SignExtend16:
    return GTEWriteKind::SignExtended;
  case GTE::RegisterWriteKind::ZeroExtend16:
    return GTEWriteKind::ZeroExtended;
  default:
    break;
  }
  if (index == GTE_SXYP)
    return GTEWriteKind::FIFO;
  return (index == 31) ? GTEWriteKind::ReadOnly : GTEWriteKind::Word;
}

// Stores a shadow the way the GTE stores the word. src must already have been validated against
// word, because its flags are taken over here without a check.
void WriteGTEShadow(u32 index, const PGXP_value& src, u32 word)
{
  PGXP_value* gte = g_state.pgxp_gte;
  switch (GetGTEWriteKind(index))
  {
  case GTEWriteKind::SignExtended:
  case GTEWriteKind::ZeroExtended:
  {
    // The register keeps 16 bits and extends them, so the high half is worked out from x. With x =
    // -1.75 and a low half of 0xFFFE, sign extension gives y = -1, while zero extension unwraps x
    // to 65534.25 and gives y = 0.
    const s32 n = (GetGTEWriteKind(index) == GTEWriteKind::SignExtended) ? Lo16(word) : static_cast<s32>(word & 0xFFFF);
    PGXP_value& dst = gte[index];
    dst.x = src.x;
    dst.z = src.z;
    dst.y = static_cast<float>(std::floor(Unwrap(src.x, static_cast<double>(n)) / 65536.0));
    dst.value = static_cast<u32>(n);
    // y now rests on x alone, so its validity follows x and not the source's high half.
    dst.flags = (src.flags & ~Y_VALID) | ((src.flags & X_VALID) ? Y_VALID : 0u);
    break;
  }

  case GTEWriteKind::FIFO:
    // The order matters: the oldest entry is overwritten first, or the new value would run through
    // the whole FIFO. Index 15 mirrors the newest entry.
    gte[GTE_SXY0] = gte[GTE_SXY1];
    gte[GTE_SXY1] = gte[GTE_SXY2];
    gte[GTE_SXY2] = src;
    gte[GTE_SXY2].value = word;
    gte[GTE_SXYP] = gte[GTE_SXY2];
    break;

  case GTEWriteKind::ReadOnly:
    break;

  case GTEWriteKind::Word:
  default:
    gte[index] = src;
    gte[index].value = word;
    break;
  }
}

// Byte sources of an unaligned access: for each result byte, whether it comes from the second source, and from
// which of its bytes.
struct UnalignedSources
{
  bool from_second[4];
  u8 byte[4];
};

// op is the primary opcode and a the low two address bits. The first source is what the
// destination held before, the register for loads and the memory word for stores. Bytes count from
// the least significant: LWL with a = 1 puts memory bytes 0 and 1 into result bytes 2 and 3 and
// keeps register bytes 0 and 1.
UnalignedSources GetUnalignedWordSources(u32 op, u32 a)
{
  UnalignedSources s;
  for (u32 i = 0; i < 4; i++)
  {
    s.from_second[i] = false;
    s.byte[i] = static_cast<u8>(i);
  }

  switch (op)
  {
  case 0x22: // LWL: result bytes 3-a..3 from memory bytes 0..a
  case 0x2A: // SWL: memory bytes 0..a from register bytes 3-a..3
    if (op == 0x22)
    {
      for (u32 j = 0; j <= a; j++)
      {
        s.from_second[3 - a + j] = true;
        s.byte[3 - a + j] = static_cast<u8>(j);
      }
    }
    else
    {
      for (u32 j = 0; j <= a; j++)
      {
        s.from_second[j] = true;
        s.byte[j] = static_cast<u8>(3 - a + j);
      }
    }
    break;

  case 0x26: // LWR: result bytes 0..3-a from memory bytes a..3
    for (u32 j = 0; j <= 3 - a; j++)
    {
      s.from_second[j] = true;
      s.byte[j] = static_cast<u8>(a + j);
    }
    break;

  case 0x2E: // SWR: memory bytes a..3 from register bytes 0..3-a
  default:
    for (u32 j = a; j <= 3; j++)
    {
      s.from_second[j] = true;
      s.byte[j] = static_cast<u8>(j - a);
    }
    break;
  }
  return s;
}

ALWAYS_INLINE u8 Byte(u32 v, u32 i)
{
  return static_cast<u8>(v >> (i * 8));
}

// The merged shadow of an unaligned access; first_is_memory tells which source carries half Z bits.
PGXP_value MergeUnalignedWord(const UnalignedSources& src, const PGXP_value& first, const PGXP_value& second,
                              bool first_is_memory, u32 merged)
{
  // Starting from the first source keeps its z and its other marks; the validity bits are then
  // earned anew by each half.
  PGXP_value result = first;
  result.value = merged;
  result.flags &= ~(VALID_XYZ | VALID_HALF_Z);
  bool have_low_z = false;

  for (u32 half = 0; half < 2; half++)
  {
    const u32 b0 = half * 2;
    const bool same_source = (src.from_second[b0] == src.from_second[b0 + 1]);
    const u32 j0 = src.byte[b0];
    // A half stays precise only if both its bytes are one complete half of a single source. LWL
    // with a = 1 moves memory's low half into the high half and qualifies; with a = 0 one byte of
    // the high half comes from each source and it does not.
    const bool aligned = same_source && (j0 % 2) == 0 && src.byte[b0 + 1] == j0 + 1;
    const s32 native = (half == 0) ? Lo16(merged) : Hi16(merged);
    float& out = (half == 0) ? result.x : result.y;
    if (!aligned)
    {
      // A mixed half takes the native number and stays unflagged.
      out = static_cast<float>(native);
      continue;
    }

    const PGXP_value& s = src.from_second[b0] ? second : first;
    const bool is_memory = (src.from_second[b0] != first_is_memory);
    const bool source_high = (j0 == 2);
    out = source_high ? s.y : s.x;
    if (s.flags & (source_high ? Y_VALID : X_VALID))
      result.flags |= (half == 0) ? X_VALID : Y_VALID;

    // A register's depth covers the whole word, while memory records it for each half, so a half
    // stored without depth must not claim the other half's.
    const bool carries_z =
        is_memory ? ((s.flags & (source_high ? HIGH_Z_VALID : LOW_Z_VALID)) != 0) : ((s.flags & Z_VALID) != 0);
    if (carries_z)
    {
      // A depth from the high half replaces one from the low half.
      result.z = s.z;
      result.flags |= Z_VALID | ((half == 0) ? LOW_Z_VALID : HIGH_Z_VALID);
      have_low_z |= (half == 0);
    }
  }
  (void)have_low_z;
  return result;
}

} // namespace
} // namespace CPU::PGXP

//////////////////////////////////////////////////////////////////////////
// Lifecycle
//////////////////////////////////////////////////////////////////////////

void CPU::PGXP::Initialize()
{
  // Can be called again to follow a changed vertex cache setting: existing blocks are kept, and
  // the memory shadows keep their contents, while register shadows and vertex cache are cleared.
  ClearRegisterShadows();

  if (!s_mem)
  {
    s_mem = AllocateValues(MEM_SIZE);
    if (!s_mem)
      Panic("Failed to allocate PGXP memory");
  }

  if (g_settings.gpu_pgxp_vertex_cache && !s_vertex_cache)
  {
    s_vertex_cache = AllocateValues(VERTEX_CACHE_SIZE);
    // Tracking works without the cache, so a failure here turns the setting off and goes on. The
    // memory shadows have no such fallback and panic.
    if (!s_vertex_cache)
    {
      ERROR_LOG("Failed to allocate memory for vertex cache, disabling.");
      g_settings.gpu_pgxp_vertex_cache = false;
    }
  }

  if (s_vertex_cache)
    std::memset(s_vertex_cache, 0, sizeof(PGXP_value) * VERTEX_CACHE_SIZE);
}

void CPU::PGXP::Reset()
{
  ClearRegisterShadows();
  if (s_mem)
  {
    // Clears as many words as the current RAM size has. The scratchpad lies behind the largest RAM
    // size and needs its own clear.
    std::memset(s_mem, 0, sizeof(PGXP_value) * (Bus::g_ram_size / 4));
    std::memset(&s_mem[RAM_WORDS], 0, sizeof(PGXP_value) * SCRATCHPAD_WORDS);
  }
  if (g_settings.gpu_pgxp_vertex_cache && s_vertex_cache)
    std::memset(s_vertex_cache, 0, sizeof(PGXP_value) * VERTEX_CACHE_SIZE);
}

// Nulling the pointers makes later lookups miss and lets Initialize allocate again. Freeing a
// cache that was not allocated is harmless, as free accepts null.
void CPU::PGXP::Shutdown()
{
  std::free(s_vertex_cache);
  s_vertex_cache = nullptr;
  std::free(s_mem);
  s_mem = nullptr;
  ClearRegisterShadows();
}

//////////////////////////////////////////////////////////////////////////
// GPU lookup
//////////////////////////////////////////////////////////////////////////

bool CPU::PGXP::GetPreciseVertex(u32 address, u32 value, s32 x, s32 y, s32 offset_x, s32 offset_y, float* out_x,
                                 float* out_y, float* out_w)
{
  // A negative tolerance accepts any distance. The lambda reads the output parameters, so they
  // must be written before it is called.
  const float tolerance = g_settings.gpu_pgxp_tolerance;
  const auto within_tolerance = [&]()
  {
    return (tolerance < 0.0f || (std::abs(*out_x - static_cast<float>(x)) <= tolerance &&
                                 std::abs(*out_y - static_cast<float>(y)) <= tolerance));
  };

  const PGXP_value* vert = GetMemPointer(address);
  // The word the GPU received must equal the stored one; otherwise memory changed without a hook
  // and the position belongs to older data.
  if (vert && HasValid(*vert, VALID_XY) && vert->value == value)
  {
    *out_x = TruncateVertexPosition(vert->x) + static_cast<float>(offset_x);
    *out_y = TruncateVertexPosition(vert->y) + static_cast<float>(offset_y);
    *out_w = vert->z / 32768.0f;
    // Returns true only if the depth is valid too. A position without depth is still delivered,
    // with false as the result.
    if (within_tolerance())
      return HasValid(*vert, Z_VALID);
  }

  // The second choice looks up by native position alone. Different vertices can share a pixel and
  // the last one projected is kept, so a hit still reports false.
  if (g_settings.gpu_pgxp_vertex_cache && s_vertex_cache && InVertexCacheRange(value))
  {
    const PGXP_value& cached = s_vertex_cache[VertexCacheIndex(value)];
    if (HasValid(cached, VALID_XY))
    {
      *out_x = TruncateVertexPosition(cached.x) + static_cast<float>(offset_x);
      *out_y = TruncateVertexPosition(cached.y) + static_cast<float>(offset_y);
      *out_w = cached.z / 32768.0f;
      if (within_tolerance())
        return false;
    }
  }

  *out_x = static_cast<float>(x);
  *out_y = static_cast<float>(y);
  *out_w = 1.0f;
  return false;
}

//////////////////////////////////////////////////////////////////////////
// GTE hooks
//////////////////////////////////////////////////////////////////////////

void CPU::PGXP::GTE_RTPS(float x, float y, float z, u32 sxy)
{
  // Pushes the projected point into the shadow FIFO. It is stored with the native word sxy, which
  // is what later validation compares against.
  PGXP_value* gte = g_state.pgxp_gte;
  gte[GTE_SXY0] = gte[GTE_SXY1];
  gte[GTE_SXY1] = gte[GTE_SXY2];
  gte[GTE_SXY2] = MakeValue(x, y, z, sxy, VALID_XYZ);

  if (g_settings.gpu_pgxp_vertex_cache && s_vertex_cache && InVertexCacheRange(sxy))
    s_vertex_cache[VertexCacheIndex(sxy)] = gte[GTE_SXY2];
}

// Must come before GTE_NCLIP, which reads the three points unchecked. It also strips stale
// shadows, and one point without position or depth is enough to refuse.
bool CPU::PGXP::GTE_NCLIP_valid(u32 sxy0, u32 sxy1, u32 sxy2)
{
  PGXP_value* gte = g_state.pgxp_gte;
  Validate(&gte[GTE_SXY0], sxy0);
  Validate(&gte[GTE_SXY1], sxy1);
  Validate(&gte[GTE_SXY2], sxy2);
  return HasValid(gte[GTE_SXY0], VALID_XYZ) && HasValid(gte[GTE_SXY1], VALID_XYZ) && HasValid(gte[GTE_SXY2], VALID_XYZ);
}

// Twice the signed area of the triangle: (0,0), (4,0), (0,2) give 8.
float CPU::PGXP::GTE_NCLIP()
{
  const PGXP_value* gte = g_state.pgxp_gte;
  const float x0 = gte[GTE_SXY0].x, y0 = gte[GTE_SXY0].y;
  const float x1 = gte[GTE_SXY1].x, y1 = gte[GTE_SXY1].y;
  const float x2 = gte[GTE_SXY2].x, y2 = gte[GTE_SXY2].y;
  float a = x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1;

  // Keeps the sign of a small area through the truncation to an integer.
  const float abs_a = std::abs(a);
  // An area of 0.4 becomes 1.4 and truncates to 1, and -0.4 truncates to -1. Areas up to 0.1 are
  // left to become zero.
  if (abs_a > 0.1f && abs_a < 1.0f)
    a += (a < 0.0f) ? -1.0f : 1.0f;
  return a;
}

// Clears flags only. The numbers stay but count as unknown until a hook writes them again.
void CPU::PGXP::GTE_DropPreciseMACIR()
{
  for (u32 i = 0; i < 3; i++)
  {
    g_state.pgxp_gte[GTE_IR1 + i].flags = 0;
    g_state.pgxp_gte[GTE_MAC1 + i].flags = 0;
  }
}

// Runs after the native command: gte_regs already holds the results, so the inputs it overwrote
// come in as ir_before and mac_before. A null mac_before means that nothing is accumulated. With
// shift 12, IR0 = 2048 and a precise IR of 100.5 the result is 100.5 * 2048 / 4096 = 50.25.
void CPU::PGXP::GTE_GPF_GPL(const u32 ir_before[3], const u32* mac_before, u8 shift)
{
  PGXP_value* gte = g_state.pgxp_gte;
  const double ir0 = static_cast<double>(Lo16(g_state.gte_regs[GTE_IR0]));
  const double scale = static_cast<double>(1u << shift);

  for (u32 i = 0; i < 3; i++)
  {
    PGXP_value& ir = gte[GTE_IR1 + i];
    PGXP_value& mac = gte[GTE_MAC1 + i];
    Validate(&ir, ir_before[i]);
    const double native_ir = static_cast<double>(Lo16(ir_before[i]));
    // Unwrapping is needed before the multiplication, as an error of 65536 would be scaled along
    // with the value.
    const double p = (ir.flags & X_VALID) ? Unwrap(ir.x, native_ir) : native_ir;
    bool valid = (ir.flags & X_VALID) != 0;
    float z = ir.z;

    double v = p * ir0;
    if (mac_before)
    {
      Validate(&mac, mac_before[i]);
      double m;
      if (HasValid(mac, VALID_XY))
      {
        m = Join(mac);
        // One precise input is enough to make the result worth keeping.
        valid = true;
      }
      else
      {
        m = static_cast<double>(static_cast<s32>(mac_before[i]));
      }
      // The depth of IR comes first; the accumulator's fills in when IR has none. The flag is
      // copied as well, because the result's flags are built from it below.
      if (!(ir.flags & Z_VALID))
        z = mac.z;
      ir.flags |= (mac.flags & Z_VALID);
      // The accumulator is scaled up here so that the common division below restores it.
      v += m * scale;
    }

    v /= scale;
    const u32 native_mac = g_state.gte_regs[GTE_MAC1 + i];
    const u32 native_ir_after = g_state.gte_regs[GTE_IR1 + i];
    // Outside the 32-bit range the native result has wrapped or saturated, and the precise number
    // would no longer describe it.
    if (!valid || v < -2147483648.0 || v > 2147483647.0)
    {
      ir.flags = 0;
      mac.flags = 0;
    }
    else
    {
      const u32 flags = (ir.flags & Z_VALID) | VALID_XY | DERIVED;
      Split(&mac, v);
      mac.z = z;
      mac.flags = flags;
      ir.x = mac.x;
      ir.y = mac.y;
      ir.z = z;
      ir.flags = flags;
      // IR differs from MAC when the native value was clamped to 16 bits. The clamped native
      // number then replaces the precise one.
      if (static_cast<s32>(native_ir_after) != static_cast<s32>(native_mac))
      {
        ir.x = static_cast<float>(Lo16(native_ir_after));
        ir.y = static_cast<float>(Hi16(native_ir_after));
      }
    }
    // Written on both paths, so that the shadows belong to the new native words even when they
    // hold no precision.
    mac.value = native_mac;
    ir.value = native_ir_after;
  }
}

// Recomputes a matrix-vector product with precise inputs after the native command has run. Each
// row keeps a precise sum for the result and a native sum for range checks, and falls back to an
// invalid shadow whenever the two might disagree.
void CPU::PGXP::GTE_MVMVA(u32 command, const u32 ir_before[3])
{
  PGXP_value* gte = g_state.pgxp_gte;
  const u32* regs = g_state.gte_regs;
  const u32 shift = ((command >> 19) & 1u) ? 12 : 0;
  const bool lm = ((command >> 10) & 1u) != 0;
  const u32 tv = (command >> 13) & 3u;
  const u32 vec = (command >> 15) & 3u;
  const u32 mx = (command >> 17) & 3u;
  const u32 matrix_base = (mx == 1) ? 40u : 48u; // LLM or LCM
  const u32 flag = regs[GTE_FLAG];

  // The vector, precise where its shadow is.
  double vpre[3];
  s32 vnat[3];
  bool vprecise[3];
  for (u32 c = 0; c < 3; c++)
  {
    // Selector 3 uses IR as the vector. Those registers are also the outputs, so the vector has to
    // be copied here before the row loop overwrites their shadows.
    if (vec == 3)
    {
      PGXP_value& irs = gte[GTE_IR1 + c];
      Validate(&irs, ir_before[c]);
      vnat[c] = Lo16(ir_before[c]);
      vprecise[c] = (irs.flags & X_VALID) != 0;
      vpre[c] = vprecise[c] ? Unwrap(irs.x, vnat[c]) : vnat[c];
    }
    else
    {
      // Vector n occupies registers 2n and 2n + 1: the first two components are the halves of the
      // first, the third is the low half of the second. For vec = 1 the third component is in
      // register 3.
      const u32 reg = vec * 2 + ((c == 2) ? 1u : 0u);
      const PGXP_value& vs = gte[reg];
      const bool high = (c == 1);
      vnat[c] = high ? Hi16(regs[reg]) : Lo16(regs[reg]);
      // Compares without clearing, so the shadows of the input vector are left as they were.
      const bool valid = (vs.value == regs[reg]) && (vs.flags & (high ? Y_VALID : X_VALID));
      vprecise[c] = valid;
      vpre[c] = valid ? Unwrap(high ? vs.y : vs.x, vnat[c]) : vnat[c];
    }
  }

  // Matrix element (row r, column c) lives in register base + (r * 3 + c) / 2, half (r * 3 + c) % 2.
  bool used_low[5] = {}, used_high[5] = {};
  for (u32 row = 0; row < 3; row++)
  {
    PGXP_value& ir = gte[GTE_IR1 + row];
    PGXP_value& mac = gte[GTE_MAC1 + row];
    const u32 native_ir = regs[GTE_IR1 + row];
    const u32 native_mac = regs[GTE_MAC1 + row];
    // Written first as invalid, so that the continue statements below can leave the row at any
    // point.
    ir = MakeValue(0.0f, 0.0f, 0.0f, native_ir, 0);
    mac = MakeValue(0.0f, 0.0f, 0.0f, native_mac, 0);
    // The GTE reports an overflow of row 0 in FLAG bits 30 and 27, of row 1 in 29 and 26, of row 2
    // in 28 and 25. An overflowed row keeps no precise value.
    if (flag & ((1u << (30 - row)) | (1u << (27 - row))))
      continue;

    double precise_sum = 0.0;
    s64 native_sum = 0;
    bool any_precise = false;
    if (tv == 0)
    {
      const s64 tr = static_cast<s32>(regs[37 + row]);
      // The factor 4096 lines the translation up with products of 4.12 matrix elements; a shift of
      // 12 takes it out again. This vector is used as the native integer and does not make the row
      // precise.
      precise_sum += static_cast<double>(tr) * 4096.0;
      native_sum += tr * 4096;
    }
    else if (tv == 1)
    {
      PGXP_value& bk = gte[45 + row];
      const s32 native_bk = static_cast<s32>(regs[45 + row]);
      Validate(&bk, regs[45 + row]);
      if (HasValid(bk, VALID_XY))
      {
        precise_sum += Join(bk) * 4096.0;
        any_precise = true;
      }
      else
      {
        precise_sum += static_cast<double>(native_bk) * 4096.0;
      }
      native_sum += static_cast<s64>(native_bk) * 4096;
    }

    // The FC variant keeps only the second and third columns.
    const u32 first_column = (tv == 2) ? 1u : 0u;
    bool used_low_row[5] = {}, used_high_row[5] = {};
    for (u32 col = first_column; col < 3; col++)
    {
      const u32 element = row * 3 + col;
      const u32 reg = matrix_base + element / 2;
      const bool high = (element % 2) != 0;
      const s32 native_m = high ? Hi16(regs[reg]) : Lo16(regs[reg]);
      const PGXP_value& ms = gte[reg];
      const bool m_precise = (ms.value == regs[reg]) && (ms.flags & (high ? Y_VALID : X_VALID));
      const double m = m_precise ? Unwrap(high ? ms.y : ms.x, native_m) : static_cast<double>(native_m);
      precise_sum += m * vpre[col];
      native_sum += static_cast<s64>(native_m) * vnat[col];
      // A precise factor counts only if the other factor is not zero, since otherwise it leaves no
      // trace in the sum.
      if ((m_precise && vnat[col] != 0) || (m != 0.0 && vprecise[col]))
        any_precise = true;
      // Remembers which matrix halves brought precision to this row; the depth below is taken from
      // those registers.
      if (m_precise && vnat[col] != 0)
        (high ? used_high_row : used_low_row)[element / 2] = true;
    }

    // The native sum shows whether the result fits 32 bits. If it does not, or if nothing precise
    // went in, the native word alone is kept.
    const s64 shifted = native_sum >> shift;
    if (shifted < INT32_MIN || shifted > INT32_MAX || !any_precise)
      continue;
    const double v = precise_sum / static_cast<double>(1u << shift);
    if (v < -2147483648.0 || v > 2147483647.0)
      continue;

    float z = 0.0f;
    u32 flags = VALID_XY | DERIVED;
    u32 marked = 0;
    bool all_full = true;
    float z_sum = 0.0f;
    for (u32 r = 0; r < 5; r++)
    {
      if (!used_low_row[r] && !used_high_row[r])
        continue;
      marked++;
      const PGXP_value& ms = gte[matrix_base + r];
      // The depth is used only if each contributing register gave both halves and has a depth. Row
      // 0 takes just the low half of its second register, so it gets a depth only when that
      // element did not count.
      if (!(used_low_row[r] && used_high_row[r]) || !(ms.flags & Z_VALID))
        all_full = false;
      z_sum += ms.z;
      used_low[r] |= used_low_row[r];
      used_high[r] |= used_high_row[r];
    }
    if (marked > 0 && all_full)
    {
      // Average over the contributing registers.
      z = z_sum / static_cast<float>(marked);
      flags |= Z_VALID;
    }

    Split(&mac, v);
    mac.z = z;
    mac.flags = flags;
    // IR saturates to 16 bits, with zero as the lower limit when the lm bit is set, while MAC
    // keeps the full value: 40000.5 stays in MAC and becomes 32767 in IR.
    const double lo = lm ? 0.0 : -32768.0;
    Split(&ir, std::clamp(v, lo, 32767.0));
    ir.z = z;
    ir.flags = flags;
  }
}

//////////////////////////////////////////////////////////////////////////
// Coprocessor-2 transfers
//////////////////////////////////////////////////////////////////////////

void CPU::PGXP::CPU_MFC2(u32 instr, u32 value)
{
  // Bit 22 tells cfc2 from mfc2 and selects the control registers, which start at index 32.
  const u32 index = Rd(instr) + (((instr >> 22) & 1u) ? 32u : 0u);
  PGXP_value& src = g_state.pgxp_gte[index];
  Validate(&src, value);
  PGXP_value result = src;
  result.value = value;
  DestGPR(Rt(instr)) = result;
}

void CPU::PGXP::CPU_MTC2(u32 instr, u32 value)
{
  const u32 index = Rd(instr) + (((instr >> 22) & 1u) ? 32u : 0u);
  const PGXP_value src = SourceGPR(Rt(instr), value);
  WriteGTEShadow(index, src, value);
}

void CPU::PGXP::CPU_LWC2(u32 instr, u32 addr, u32 value)
{
  // An address without a shadow leaves this empty value, so the GTE register gets the native word
  // without precision.
  PGXP_value src = PGXP_value_zero;
  if (PGXP_value* mem = GetMemPointer(addr))
  {
    Validate(mem, value);
    src = *mem;
  }
  WriteGTEShadow(Rt(instr), src, value);
}

void CPU::PGXP::CPU_SWC2(u32 instr, u32 addr, u32 value)
{
  PGXP_value& src = g_state.pgxp_gte[Rt(instr)];
  Validate(&src, value);
  PGXP_value* mem = GetMemPointer(addr);
  if (!mem)
    return;
  *mem = src;
  // A full word was written, so the register's depth now covers both halves or neither.
  mem->flags = (src.flags & ~VALID_HALF_Z) | ((src.flags & Z_VALID) ? VALID_HALF_Z : 0u);
}

//////////////////////////////////////////////////////////////////////////
// Loads, stores and moves
//////////////////////////////////////////////////////////////////////////

void CPU::PGXP::CPU_LW(u32 instr, u32 addr, u32 value)
{
  PGXP_value* mem = GetMemPointer(addr);
  if (!mem)
  {
    // The old shadow must be replaced even here, or the register could keep a value that has
    // nothing to do with the load.
    DestGPR(Rt(instr)) = PGXP_value_zero;
    return;
  }
  Validate(mem, value);
  DestGPR(Rt(instr)) = *mem;
}

// A single byte has no precise form, so the target becomes unknown.
void CPU::PGXP::CPU_LBx(u32 instr, u32 addr, u32 value)
{
  DestGPR(Rt(instr)) = PGXP_value_zero;
}

// Common path of lh and lhu. value is the extended register result, of which the low 16 bits are
// what memory held.
static void LoadHalf(u32 instr, u32 addr, u32 value, bool sign_extend)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  PGXP_value* mem = GetMemPointer(addr);
  if (!mem)
  {
    DestGPR(Rt(instr)) = PGXP_value_zero;
    return;
  }

  const bool high = (addr & 2u) != 0;
  const u32 half = value & 0xFFFFu;
  // Only the loaded half is compared and dropped. The other half may still be good, and clearing
  // it would lose a coordinate that a later lh wants.
  if (high && (mem->value >> 16) != half)
    mem->flags &= ~Y_VALID;
  else if (!high && (mem->value & 0xFFFFu) != half)
    mem->flags &= ~X_VALID;

  PGXP_value result = *mem;
  if (high)
  {
    // The loaded half becomes the low half of the register, together with its validity.
    result.x = result.y;
    result.flags = (result.flags & ~X_VALID) | ((result.flags & Y_VALID) ? X_VALID : 0u);
  }
  if (result.flags & X_VALID)
  {
    // The high half follows from the extension. With lhu, x may stay negative: x = -2 and y = 0
    // mean 65534, because the low half is joined as unsigned.
    result.y = (sign_extend && result.x < 0.0f) ? -1.0f : 0.0f;
    result.flags |= Y_VALID;
  }
  else
  {
    result.y = 0.0f;
    result.flags &= ~Y_VALID;
  }
  result.value = value;
  DestGPR(Rt(instr)) = result;
}

void CPU::PGXP::CPU_LH(u32 instr, u32 addr, u32 value)
{
  LoadHalf(instr, addr, value, true);
}

void CPU::PGXP::CPU_LHU(u32 instr, u32 addr, u32 value)
{
  LoadHalf(instr, addr, value, false);
}

// Hook of lwl and lwr; value is the merged register word after the load.
void CPU::PGXP::CPU_LWx(u32 instr, u32 addr, u32 value)
{
  PGXP_value* mem = GetMemPointer(addr & 0x1FFFFFFCu);
  if (!mem)
  {
    DestGPR(Rt(instr)) = PGXP_value_zero;
    return;
  }

  const UnalignedSources src = GetUnalignedWordSources(instr >> 26, addr & 3u);
  PGXP_value& reg = g_state.pgxp_gpr[Rt(instr)];
  bool reg_ok = true, mem_ok = true;
  for (u32 i = 0; i < 4; i++)
  {
    // Each result byte is checked against the source it came from, so a mismatch blames the
    // register or the memory word separately. Bytes that took no part are not checked.
    if (src.from_second[i])
      mem_ok &= (Byte(value, i) == Byte(mem->value, src.byte[i]));
    else
      reg_ok &= (Byte(value, i) == Byte(reg.value, i));
  }
  // Register 0 is left out so that its shadow keeps its validity.
  if (!reg_ok && Rt(instr) != 0)
    reg.flags &= ~VALID_XYZ;
  if (!mem_ok)
    mem->flags &= ~(VALID_XYZ | VALID_HALF_Z);

  PGXP_value result = MergeUnalignedWord(src, reg, *mem, false, value);
  // The half marks describe stored words and have no meaning in a register.
  result.flags &= ~VALID_HALF_Z;
  DestGPR(Rt(instr)) = result;
}

// Replacing one byte spoils the precise half around it; the shadow of the whole word is dropped.
void CPU::PGXP::CPU_SB(u32 instr, u32 addr, u32 value)
{
  if (PGXP_value* mem = GetMemPointer(addr))
    *mem = PGXP_value_zero;
}

void CPU::PGXP::CPU_SH(u32 instr, u32 addr, u32 value)
{
  const PGXP_value reg = SourceGPR(Rt(instr), value);
  PGXP_value* mem = GetMemPointer(addr);
  if (!mem)
    return;

  // Bit 1 of the address selects the half. The other half keeps its number, flag and native bits,
  // which is how two sh instructions build one vertex word.
  const bool high = (addr & 2u) != 0;
  const u32 half_z = high ? HIGH_Z_VALID : LOW_Z_VALID;
  if (high)
  {
    mem->y = reg.x;
    mem->flags = (mem->flags & ~Y_VALID) | ((reg.flags & X_VALID) ? Y_VALID : 0u);
    mem->value = (mem->value & 0x0000FFFFu) | (reg.value << 16);
  }
  else
  {
    mem->x = reg.x;
    mem->flags = (mem->flags & ~X_VALID) | (reg.flags & X_VALID);
    mem->value = (mem->value & 0xFFFF0000u) | (reg.value & 0xFFFFu);
  }

  if (reg.flags & Z_VALID)
  {
    // The word has one z, so the latest half stored with a depth decides it.
    mem->z = reg.z;
    mem->flags |= Z_VALID | half_z;
  }
  else
  {
    mem->flags &= ~half_z;
    // The word's depth goes once neither half vouches for it any more.
    if (!(mem->flags & VALID_HALF_Z))
      mem->flags &= ~Z_VALID;
  }
}

void CPU::PGXP::CPU_SW(u32 instr, u32 addr, u32 value)
{
  const PGXP_value reg = SourceGPR(Rt(instr), value);
  PGXP_value* mem = GetMemPointer(addr);
  if (!mem)
    return;
  *mem = reg;
  // Half marks that an earlier lw copied into the register are removed and set again from the
  // register's own depth.
  mem->flags = (reg.flags & ~VALID_HALF_Z) | ((reg.flags & Z_VALID) ? VALID_HALF_Z : 0u);
}

// Mirror of CPU_LWx: value is the merged memory word, the memory is the first source and the
// register the second.
void CPU::PGXP::CPU_SWx(u32 instr, u32 addr, u32 value)
{
  PGXP_value* mem = GetMemPointer(addr & 0x1FFFFFFCu);
  if (!mem)
    return;

  const UnalignedSources src = GetUnalignedWordSources(instr >> 26, addr & 3u);
  PGXP_value& reg = g_state.pgxp_gpr[Rt(instr)];
  bool reg_ok = true, mem_ok = true;
  for (u32 i = 0; i < 4; i++)
  {
    if (src.from_second[i])
      reg_ok &= (Byte(value, i) == Byte(reg.value, src.byte[i]));
    else
      mem_ok &= (Byte(value, i) == Byte(mem->value, i));
  }
  if (!mem_ok)
    mem->flags &= ~(VALID_XYZ | VALID_HALF_Z);
  if (!reg_ok && Rt(instr) != 0)
    reg.flags &= ~VALID_XYZ;

  *mem = MergeUnalignedWord(src, *mem, reg, true, value);
}

void CPU::PGXP::CPU_MOVE(u32 dest, u32 src, u32 src_value)
{
  const PGXP_value value = SourceGPR(src, src_value);
  DestGPR(dest) = value;
}

// Takes both register numbers in one argument, the destination in bits 8 to 15 and the source in
// bits 0 to 7: 0x0504 copies register 4 to register 5.
void CPU::PGXP::CPU_MOVE_Packed(u32 dest_and_src, u32 src_value)
{
  CPU_MOVE((dest_and_src >> 8) & 0xFFu, dest_and_src & 0xFFu, src_value);
}

//////////////////////////////////////////////////////////////////////////
// CPU instruction tracking
//////////////////////////////////////////////////////////////////////////

void CPU::PGXP::CPU_ADDI(u32 instr, u32 rs_val)
{
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  PGXP_value r = s;
  const u32 imm = Imm(instr);
  // Adding zero is a move, so the shadow passes unchanged and without the DERIVED mark, which
  // keeps its depth preferred later.
  if (imm != 0)
  {
    const u32 imm_sext = static_cast<u32>(Lo16(imm));
    const bool negative = (imm & 0x8000u) != 0;
    // Zero plus an immediate is how constants are loaded. The result is exact, so both halves
    // become valid whatever the source was.
    if (rs_val == 0)
    {
      r.x = static_cast<float>(Lo16(imm));
      r.y = negative ? -1.0f : 0.0f;
      r.value = imm_sext;
      r.flags |= VALID_XY | DERIVED;
    }
    else
    {
      // The low halves are added as unsigned to find the carry, and the sign of the immediate goes
      // into the high half as -1. For 0x00010000 + (-1): l = 65535, no carry, x = -1, y = 1 - 1 =
      // 0, which is 0x0000FFFF.
      const double l = static_cast<double>(imm) + U(LoHalf(s, rs_val));
      const double carry = (l >= 65536.0) ? 1.0 : 0.0;
      r.x = static_cast<float>(Wrap(l));
      const float y = (negative ? -1.0f : 0.0f) + static_cast<float>(HiHalf(s, rs_val)) + static_cast<float>(carry);
      r.y = static_cast<float>(WrapHigh(y));
      r.value = rs_val + imm_sext;
      r.flags = s.flags | DERIVED;
    }
  }
  DestGPR(Rt(instr)) = r;
}

void CPU::PGXP::CPU_ANDI(u32 instr, u32 rs_val)
{
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  const u32 imm = Imm(instr);
  const u32 result = rs_val & imm;
  PGXP_value r = s;
  r.value = result;
  // The immediate is zero-extended, so the high half of the result is exactly zero.
  r.y = 0.0f;
  r.flags |= Y_VALID | DERIVED;
  if (imm == 0)
  {
    r.x = 0.0f;
    r.flags |= X_VALID;
  }
  else if ((rs_val & 0xFFFFu) != (result & 0xFFFFu))
  {
    // The mask changed the low half, so the native bits replace it. If it left them alone, x keeps
    // its fraction and its former validity.
    r.x = static_cast<float>(Lo16(result));
    r.flags |= X_VALID;
  }
  DestGPR(Rt(instr)) = r;
}

static void ORXORImmediate(u32 instr, u32 rs_val, bool is_xor)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  const u32 imm = Imm(instr);
  const u32 result = is_xor ? (rs_val ^ imm) : (rs_val | imm);
  PGXP_value r = s;
  r.value = result;
  // An or that sets no new bit, or an xor with zero, changes nothing and keeps the precise low
  // half. The high half is kept in both cases.
  const bool unchanged = is_xor ? (imm == 0) : ((rs_val & imm) == imm);
  if (!unchanged)
  {
    r.x = static_cast<float>(Lo16(result));
    r.flags = s.flags | X_VALID | DERIVED;
  }
  DestGPR(Rt(instr)) = r;
}

void CPU::PGXP::CPU_ORI(u32 instr, u32 rs_val)
{
  ORXORImmediate(instr, rs_val, false);
}

void CPU::PGXP::CPU_XORI(u32 instr, u32 rs_val)
{
  ORXORImmediate(instr, rs_val, true);
}

// The result is exactly 0 or 1, so both halves are valid even if the operand was not; the
// operand's depth is carried along.
static void SetLessThan(u32 dest, const CPU::PGXP_value& s, bool less)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  DestGPR(dest) = MakeValue(less ? 1.0f : 0.0f, 0.0f, s.z, less ? 1u : 0u, s.flags | VALID_XY | DERIVED);
}

void CPU::PGXP::CPU_SLTI(u32 instr, u32 rs_val)
{
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  SetLessThan(Rt(instr), s, static_cast<s32>(rs_val) < Lo16(Imm(instr)));
}

void CPU::PGXP::CPU_SLTIU(u32 instr, u32 rs_val)
{
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  // The immediate is sign-extended and then compared as unsigned: 0xFFFF stands for 0xFFFFFFFF.
  SetLessThan(Rt(instr), s, rs_val < static_cast<u32>(Lo16(Imm(instr))));
}

// Needs no source: the low half is zero and the high half is the immediate read as signed, both
// exact.
void CPU::PGXP::CPU_LUI(u32 instr)
{
  DestGPR(Rt(instr)) = MakeValue(0.0f, static_cast<float>(Lo16(Imm(instr))), 0.0f, Imm(instr) << 16, VALID_XY);
}

// The result is the one non-zero operand: a copy of its shadow.
static CPU::PGXP_value CopyOperand(const CPU::PGXP_value& src, const CPU::PGXP_value& other)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  PGXP_value r = src;
  // The zero operand may still carry a depth, which is used when the copied one has none. DERIVED
  // is not added, since the value has not changed.
  r.z = (src.flags & Z_VALID) ? src.z : other.z;
  r.flags = src.flags | (other.flags & Z_VALID);
  return r;
}

void CPU::PGXP::CPU_ADD(u32 instr, u32 rs_val, u32 rt_val)
{
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  const PGXP_value t = SourceGPR(Rt(instr), rt_val);
  PGXP_value r;
  // Adding zero copies the other operand. If rs is itself an exact zero, the next branch copies
  // rt, which may hold a depth.
  if (rt_val == 0 && !IsExactZero(s, rs_val))
  {
    r = CopyOperand(s, t);
  }
  else if (rs_val == 0)
  {
    r = CopyOperand(t, s);
  }
  else
  {
    // Unsigned low halves make the carry visible: 0x0000FFFF + 1 gives l = 65536, so x = 0 and y =
    // 1.
    const double l = U(LoHalf(s, rs_val)) + U(LoHalf(t, rt_val));
    const float carry = (l >= 65536.0) ? 1.0f : 0.0f;
    r.x = static_cast<float>(Wrap(l));
    r.y = static_cast<float>(
        WrapHigh(static_cast<float>(HiHalf(s, rs_val)) + static_cast<float>(HiHalf(t, rt_val)) + carry));
    r.z = (HasValid(s, Z_VALID) && HasValid(t, Z_VALID)) ? ((s.z + t.z) / 2.0f) : ChooseZ(s, t);
    r.value = rs_val + rt_val;
    // A half is valid if it was valid in either operand; the missing side was filled in from the
    // native word.
    r.flags = s.flags | (t.flags & VALID_XY) | (t.flags & Z_VALID) | DERIVED;
  }
  DestGPR(Rd(instr)) = r;
}

void CPU::PGXP::CPU_SUB(u32 instr, u32 rs_val, u32 rt_val)
{
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  const PGXP_value t = SourceGPR(Rt(instr), rt_val);
  const bool s_exact_zero = IsExactZero(s, rs_val);
  PGXP_value r;
  if (rt_val == 0)
  {
    r = CopyOperand(s, t);
    // Both are zero by value, but rt's zero is not known to be exact, so the difference must not
    // claim to be.
    if (s_exact_zero && !IsExactZero(t, rt_val))
      r.flags &= ~VALID_XY;
  }
  else
  {
    const double l = U(LoHalf(s, rs_val)) - U(LoHalf(t, rt_val));
    // For 0x00010000 - 1 the low difference is -1, so one is borrowed: x = -1 and y = 1 - 0 - 1 =
    // 0, which is 0x0000FFFF.
    const float borrow = (l < 0.0) ? -1.0f : 0.0f;
    r.x = static_cast<float>(Wrap(l));
    r.y = static_cast<float>(
        WrapHigh(static_cast<float>(HiHalf(s, rs_val)) - static_cast<float>(HiHalf(t, rt_val)) + borrow));
    r.z = ChooseZ(s, t);
    r.value = rs_val - rt_val;
    // An exact zero as minuend turns this into a negation. Its own flags would make the result
    // look valid when rt is not, so they are left out.
    const u32 s_flags = (rs_val == 0 && s_exact_zero) ? 0u : s.flags;
    r.flags = s_flags | (t.flags & VALID_XY) | ((s.flags | t.flags) & Z_VALID) | DERIVED;
  }
  DestGPR(Rd(instr)) = r;
}

namespace
{
enum class BitOp : u8
{
  And,
  Or,
  Xor,
  Nor
};
}

// Shared by the four register forms. Bit operations cannot be done on fractions, so the native
// result is computed first and each half is then traced back to an operand that has the same bits.
static void BitwiseOperation(u32 instr, u32 rs_val, u32 rt_val, BitOp op)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  const PGXP_value t = SourceGPR(Rt(instr), rt_val);
  u32 result;
  switch (op)
  {
  case BitOp::And:
    result = rs_val & rt_val;
    break;
  case BitOp::Or:
    result = rs_val | rt_val;
    break;
  case BitOp::Xor:
    result = rs_val ^ rt_val;
    break;
  case BitOp::Nor:
  default:
    result = ~(rs_val | rt_val);
    break;
  }

  PGXP_value& dest = DestGPR(Rd(instr));
  const bool s_zero = IsExactZero(s, rs_val);
  const bool t_zero = IsExactZero(t, rt_val);

  // Shortcuts.
  if (op == BitOp::Or || op == BitOp::Xor)
  {
    // A register xored with itself is zero; it counts as valid if the source had at least one
    // valid half.
    if (op == BitOp::Xor && Rs(instr) == Rt(instr))
    {
      const u32 flags = ((s.flags & VALID_XY) || s_zero) ? (VALID_XY | DERIVED) : 0u;
      dest = MakeValue(0.0f, 0.0f, s.z, 0, flags | (s.flags & Z_VALID));
      return;
    }
    if (rt_val == 0)
    {
      // An or or xor with zero is a move. When both are zero and rs is exact, rt is copied because
      // it may hold a depth.
      dest = (rs_val == 0 && s_zero) ? t : s;
      return;
    }
    if (rs_val == 0)
    {
      dest = t;
      return;
    }
  }
  // With And the zero is certain. With Nor the other operand must have been all ones, so its
  // validity is asked for.
  if ((op == BitOp::And || op == BitOp::Nor) && result == 0 && (s_zero || t_zero))
  {
    const PGXP_value& other = s_zero ? t : s;
    u32 flags = 0;
    if (op == BitOp::And || (other.flags & VALID_XY))
      flags = VALID_XY | DERIVED;
    dest = MakeValue(0.0f, 0.0f, ChooseZ(s, t), 0, flags | ((s.flags | t.flags) & Z_VALID));
    return;
  }

  PGXP_value r;
  // These remember which operand supplied each half. Packing a vertex is the typical case:
  // 0x00200000 | 0x00000010 takes y from the first operand and x from the second, both with their
  // fractions.
  const PGXP_value* low_source = nullptr;
  const PGXP_value* high_source = nullptr;
  if ((result & 0xFFFFu) == 0)
    r.x = 0.0f;
  else if ((result & 0xFFFFu) == (rs_val & 0xFFFFu) && (s.flags & X_VALID))
    r.x = s.x, low_source = &s;
  else if ((result & 0xFFFFu) == (rt_val & 0xFFFFu) && (t.flags & X_VALID))
    r.x = t.x, low_source = &t;
  else
    r.x = static_cast<float>(Lo16(result));

  if ((result >> 16) == 0)
    r.y = 0.0f;
  else if ((result >> 16) == (rs_val >> 16) && (s.flags & Y_VALID))
    r.y = s.y, high_source = &s;
  else if ((result >> 16) == (rt_val >> 16) && (t.flags & Y_VALID))
    r.y = t.y, high_source = &t;
  else
    r.y = static_cast<float>(Hi16(result));

  if (op == BitOp::And)
  {
    const bool t_is_mask = rt_val >= 0xFFFF0000u;
    const u32 mask = t_is_mask ? rt_val : rs_val;
    const u32 other_val = t_is_mask ? rs_val : rt_val;
    const PGXP_value& other = t_is_mask ? s : t;
    const u32 m = mask & 0xFFFFu;
    const s32 o = static_cast<s32>(other_val);
    // Applies to masks whose low half is a run of 12 to 15 low ones, on a fully valid operand that
    // does not fit 16 bits.
    if (m != 0xFFFFu && m >= 4095 && ((m + 1) & m) == 0 && (o < -0x10000 || o > 0xFFFF) && HasValid(other, VALID_XYZ))
    {
      // x moves by as much as the native low half did and keeps its fraction; the removed bits go
      // into y as a fraction. Masking 0x00123456 with 0xFFFF0FFF turns x = 13398.25 into 1110.25
      // and y = 18 into 18 + 12288 / 65536 = 18.1875.
      r.x = static_cast<float>(other.x - static_cast<float>(Lo16(other_val)) + static_cast<float>(Lo16(result)));
      r.y = static_cast<float>(other.y + static_cast<float>((other_val & 0xFFFFu) & ~m) / 65536.0f);
      low_source = high_source = &other;
    }
  }

  if (low_source && high_source && low_source != high_source && (low_source->flags & Z_VALID) &&
      (high_source->flags & Z_VALID))
    r.z = (low_source->z + high_source->z) / 2.0f;
  else
    r.z = ChooseZ(s, t);

  // An exact zero is flagged valid but brings no precision into And or Nor, so it must not make
  // the result valid by itself.
  const bool count_s = !(s_zero && (op == BitOp::And || op == BitOp::Nor));
  const bool count_t = !(t_zero && (op == BitOp::And || op == BitOp::Nor));
  const bool any_valid = (count_s && (s.flags & VALID_XY)) || (count_t && (t.flags & VALID_XY));
  r.flags = (any_valid ? (VALID_XY | DERIVED) : 0u) | ((s.flags | t.flags) & Z_VALID);
  r.value = result;
  dest = r;
}

void CPU::PGXP::CPU_AND_(u32 instr, u32 rs_val, u32 rt_val)
{
  BitwiseOperation(instr, rs_val, rt_val, BitOp::And);
}

void CPU::PGXP::CPU_OR_(u32 instr, u32 rs_val, u32 rt_val)
{
  BitwiseOperation(instr, rs_val, rt_val, BitOp::Or);
}

void CPU::PGXP::CPU_XOR_(u32 instr, u32 rs_val, u32 rt_val)
{
  BitwiseOperation(instr, rs_val, rt_val, BitOp::Xor);
}

void CPU::PGXP::CPU_NOR(u32 instr, u32 rs_val, u32 rt_val)
{
  BitwiseOperation(instr, rs_val, rt_val, BitOp::Nor);
}

void CPU::PGXP::CPU_SLT(u32 instr, u32 rs_val, u32 rt_val)
{
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  // Called for its side effect: a stale shadow of rt loses its flags. The copy it returns is not
  // needed.
  SourceGPR(Rt(instr), rt_val);
  SetLessThan(Rd(instr), s, static_cast<s32>(rs_val) < static_cast<s32>(rt_val));
}

void CPU::PGXP::CPU_SLTU(u32 instr, u32 rs_val, u32 rt_val)
{
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  SourceGPR(Rt(instr), rt_val);
  SetLessThan(Rd(instr), s, rs_val < rt_val);
}

// HI and LO start as a copy of rs with the depth of whichever source has one.
static void InitMulDiv(const CPU::PGXP_value& s, const CPU::PGXP_value& t, CPU::PGXP_value* hi, CPU::PGXP_value* lo)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  *hi = s;
  hi->z = (s.flags & Z_VALID) ? s.z : t.z;
  hi->flags = s.flags | (t.flags & Z_VALID);
  *lo = *hi;
}

// Long multiplication with 16-bit digits: prod is the lowest digit product, m the middle column
// with its carry, n the next one. For 0x00010002 * 3, prod = 6 and m = 3, so LO is 0x00030006 and
// n = 0.
static void Multiply(u32 instr, u32 rs_val, u32 rt_val, bool is_signed)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  const PGXP_value t = SourceGPR(Rt(instr), rt_val);
  PGXP_value hi, lo;
  InitMulDiv(s, t, &hi, &lo);
  const u32 e = hi.flags;

  const double a_lo = U(LoHalf(s, rs_val)), b_lo = U(LoHalf(t, rt_val));
  double a_hi = HiHalf(s, rs_val), b_hi = HiHalf(t, rt_val);
  // The signed form keeps the sign in the high digits only; the low digits are unsigned in both.
  if (!is_signed)
  {
    a_hi = U(a_hi);
    b_hi = U(b_hi);
  }

  const double prod = a_lo * b_lo;
  const double m = b_hi * a_lo + b_lo * a_hi + std::floor(prod / 65536.0);
  lo.x = static_cast<float>(Wrap(prod));
  lo.y = static_cast<float>(Wrap(m));
  const double n = std::floor(m / 65536.0) + static_cast<double>(static_cast<float>(a_hi) * static_cast<float>(b_hi));
  hi.x = static_cast<float>(Wrap(n));
  hi.y = static_cast<float>(Wrap(std::floor(n / 65536.0)));

  const u64 result =
      is_signed
          ? static_cast<u64>(static_cast<s64>(static_cast<s32>(rs_val)) * static_cast<s64>(static_cast<s32>(rt_val)))
          : (static_cast<u64>(rs_val) * static_cast<u64>(rt_val));
  hi.flags = lo.flags = e | (t.flags & VALID_XY) | DERIVED;
  hi.value = static_cast<u32>(result >> 32);
  lo.value = static_cast<u32>(result);
  // Entries 32 and 33, behind the general registers, hold HI and LO.
  g_state.pgxp_gpr[32] = hi;
  g_state.pgxp_gpr[33] = lo;
}

void CPU::PGXP::CPU_MULT(u32 instr, u32 rs_val, u32 rt_val)
{
  Multiply(instr, rs_val, rt_val, true);
}

void CPU::PGXP::CPU_MULTU(u32 instr, u32 rs_val, u32 rt_val)
{
  Multiply(instr, rs_val, rt_val, false);
}

// LO gets the quotient and HI the remainder. The precise quotient keeps its fraction: 7 / 2 stores
// 3.5 in the shadow, next to the native word 3.
static void Divide(u32 instr, u32 rs_val, u32 rt_val, bool is_signed)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  const PGXP_value s = SourceGPR(Rs(instr), rs_val);
  const PGXP_value t = SourceGPR(Rt(instr), rt_val);
  PGXP_value hi, lo;
  InitMulDiv(s, t, &hi, &lo);
  const u32 e = hi.flags;

  u32 q_native, r_native;
  if (is_signed)
  {
    const s32 num = static_cast<s32>(rs_val), den = static_cast<s32>(rt_val);
    if (den == 0)
    {
      // The processor does not trap on a zero divisor: the quotient becomes -1 or 1 depending on
      // the sign of the dividend, and the remainder is the dividend.
      q_native = (num >= 0) ? 0xFFFFFFFFu : 1u;
      r_native = rs_val;
    }
    else if (rs_val == 0x80000000u && den == -1)
    {
      // This quotient does not fit 32 bits and would be undefined in C++, so the processor's
      // result is written out.
      q_native = 0x80000000u;
      r_native = 0;
    }
    else
    {
      q_native = static_cast<u32>(num / den);
      r_native = static_cast<u32>(num % den);
    }
  }
  else if (rt_val == 0)
  {
    q_native = 0xFFFFFFFFu;
    r_native = rs_val;
  }
  else
  {
    q_native = rs_val / rt_val;
    r_native = rs_val % rt_val;
  }

  double a_hi = HiHalf(s, rs_val), b_hi = HiHalf(t, rt_val);
  if (!is_signed)
  {
    a_hi = U(a_hi);
    b_hi = U(b_hi);
  }
  const double n = a_hi * 65536.0 + U(LoHalf(s, rs_val));
  const double d = b_hi * 65536.0 + U(LoHalf(t, rt_val));
  // The native divisor and the precise one are tested separately, since either being zero rules
  // out the precise division.
  if (d != 0.0 && rt_val != 0)
  {
    const double q = n / d;
    // fmod takes the sign of the dividend, as the native remainder does.
    const double r = std::fmod(n, d);
    lo.x = static_cast<float>(Wrap(q));
    lo.y = static_cast<float>(Wrap(std::floor(q / 65536.0)));
    hi.x = static_cast<float>(Wrap(r));
    hi.y = static_cast<float>(Wrap(std::floor(r / 65536.0)));
    hi.flags = lo.flags = e | (t.flags & VALID_XY) | DERIVED;
  }
  else
  {
    // Without a usable divisor the halves are taken from the native results.
    lo.x = static_cast<float>(Lo16(q_native));
    lo.y = static_cast<float>(Hi16(q_native));
    hi.x = static_cast<float>(Lo16(r_native));
    hi.y = static_cast<float>(Hi16(r_native));
    hi.flags = lo.flags = e | DERIVED;
  }
  lo.value = q_native;
  hi.value = r_native;
  g_state.pgxp_gpr[32] = hi;
  g_state.pgxp_gpr[33] = lo;
}

void CPU::PGXP::CPU_DIV(u32 instr, u32 rs_val, u32 rt_val)
{
  Divide(instr, rs_val, rt_val, true);
}

void CPU::PGXP::CPU_DIVU(u32 instr, u32 rs_val, u32 rt_val)
{
  Divide(instr, rs_val, rt_val, false);
}

namespace
{
enum class ShiftOp : u8
{
  SLL,
  SRL,
  SRA
};
}

// variable is true for the forms that take the count from a register. sa must be 0 to 31; its
// range decides whether halves stay in place or change sides.
static void Shift(u32 instr, u32 rt_val, u32 sa, ShiftOp op, bool variable)
{
  using namespace CPU;
  using namespace CPU::PGXP;
  const PGXP_value t = SourceGPR(Rt(instr), rt_val);
  PGXP_value& dest = DestGPR(Rd(instr));
  u32 result;
  switch (op)
  {
  case ShiftOp::SLL:
    result = rt_val << sa;
    break;
  case ShiftOp::SRL:
    result = rt_val >> sa;
    break;
  case ShiftOp::SRA:
  default:
    result = static_cast<u32>(static_cast<s32>(rt_val) >> sa);
    break;
  }

  // A right shift by zero is a move. A left shift by zero goes on, and so has its SHIFT_LOST mark
  // cleared and DERIVED set.
  if (sa == 0 && op != ShiftOp::SLL)
  {
    dest = t;
    return;
  }

  PGXP_value r = t;
  r.value = result;
  const double t_lo = LoHalf(t, rt_val);
  const double t_hi = HiHalf(t, rt_val);

  if (op == ShiftOp::SLL)
  {
    if (sa < 16)
    {
      const double g = U(t_lo);
      double l;
      // Shifting back and comparing shows whether significant bits were lost. 0x00012345 by 4
      // comes back intact; 0x12345678 by 8 comes back as 0x00345678 and is marked.
      if (static_cast<u32>(static_cast<s32>(rt_val << sa) >> sa) == rt_val)
      {
        l = U(t_hi);
        r.flags &= ~SHIFT_LOST;
      }
      else
      {
        l = static_cast<double>(rt_val >> 16);
        r.flags |= SHIFT_LOST;
      }
      const double scale = static_cast<double>(1u << sa);
      r.x = static_cast<float>(Wrap(g * scale));
      // The part of the low half above 16 bits is carried into the high half.
      r.y = static_cast<float>(Wrap(l * scale + std::floor(g * scale / 65536.0)));
    }
    else
    {
      r.x = 0.0f;
      // The low half moves to the high side with its fraction: x = 100.25 shifted by 16 gives y =
      // 100.25.
      double y = t_lo * static_cast<double>(1u << (sa - 16));
      if (sa > 16)
        y = Wrap(U(y));
      r.y = static_cast<float>(y);
      r.flags |= (r.flags & Y_VALID) ? X_VALID : 0u;
    }
  }
  else if (sa >= 16)
  {
    // c is the fraction that the precise high half has beyond the native integer, kept apart so
    // that the integer part can be chosen freely.
    const double c = Frac16(t_hi - static_cast<double>(Hi16(rt_val)));
    double h = (op == ShiftOp::SRL) ? static_cast<double>(rt_val >> 16) : static_cast<double>(Hi16(rt_val));
    if (t.flags & SHIFT_LOST)
    {
      // The high half was pushed out by an earlier left shift: the native word holds the truth.
      const double raw = (op == ShiftOp::SRL) ? static_cast<double>(rt_val >> sa)
                                              : static_cast<double>(static_cast<s32>(rt_val) >> sa);
      // Scaled up so that the division below yields the native result again, plus the fraction.
      h = raw * static_cast<double>(1u << (sa - 16));
    }
    // Undoes the left shift above: y = 100.25 with a count of 16 gives c = 0.25, h = 100 and x =
    // 100.25, with y = 0 from the floor.
    const double v = Frac16((c + h) / static_cast<double>(1u << (sa - 16)));
    r.x = static_cast<float>(Wrap(v));
    r.y = static_cast<float>(std::floor(v / 65536.0));
    r.flags = (r.flags & ~(X_VALID | SHIFT_LOST)) | ((r.flags & Y_VALID) ? X_VALID : 0u);
  }
  else
  {
    // Without a depth a constant arithmetic shift is taken as plain integer work, and the native
    // result is used as exact.
    if (op == ShiftOp::SRA && !variable && !(t.flags & Z_VALID))
    {
      dest = MakeValue(static_cast<float>(Lo16(result)), static_cast<float>(Hi16(result)), 0.0f, result,
                       VALID_XY | DERIVED);
      return;
    }

    const s32 native_lo = Lo16(rt_val);
    const double o = Unwrap(t_lo, native_lo);
    const double c = Frac16(t_hi - static_cast<double>(Hi16(rt_val)));
    const s32 sgn = native_lo >> 15;
    const double scale = static_cast<double>(1u << sa);
    // The low half's share of the result. If the shift leaves nothing but sign bits, the sign is
    // used and the fraction is dropped.
    const double e0 = ((native_lo >> sa) == sgn) ? static_cast<double>(sgn) : (o / scale);
    // The word with its low half replaced by sign bits. Shifted, it shows which bits the high half
    // alone sends down into the low half.
    const u32 packed = (rt_val & 0xFFFF0000u) | (static_cast<u32>(sgn) & 0xFFFFu);
    const s64 w =
        (op == ShiftOp::SRL) ? static_cast<s64>(packed >> sa) : static_cast<s64>(static_cast<s32>(packed) >> sa);
    const bool large = (op == ShiftOp::SRL) ? (w >= 0x10000) : (w < -0x10000 || w > 0xFFFF);
    const double w_high = static_cast<double>(w >> 16);

    // The high half sends nothing down here, so x is the low half's share alone.
    if (static_cast<s16>(static_cast<u16>(w)) == sgn)
    {
      r.x = static_cast<float>(Wrap(e0));
      if (large)
        r.y = static_cast<float>(Wrap(c / scale + w_high));
      else
        r.y = static_cast<float>(
            Wrap((op == ShiftOp::SRL) ? static_cast<double>(static_cast<s16>(static_cast<u16>(w >> 16))) : w_high));
    }
    else
    {
      double hh;
      if (large)
        hh = static_cast<double>(rt_val >> 16);
      else
        hh = (op == ShiftOp::SRL) ? U(t_hi) : t_hi;
      // The weight of the high half once it has moved down. For 0x00050020 with x = 32.5 and a
      // logical shift by 4: 5 * 4096 + 32.5 / 16 = 20482.03125, while the native result is 20482.
      const double up = static_cast<double>(1u << (16 - sa));
      const double e1 = ((o < 0.0) ? up : 0.0) + hh * up + e0;
      if (large)
      {
        r.x = static_cast<float>(Wrap(e1));
        r.y = static_cast<float>(Wrap(c / scale + w_high));
      }
      else
      {
        const double e2 = Frac16(e1);
        r.x = static_cast<float>(Wrap(e2));
        r.y = static_cast<float>(Wrap(std::floor(e2 / 65536.0)));
      }
    }
  }

  r.flags |= DERIVED;
  dest = r;
}

void CPU::PGXP::CPU_SLL(u32 instr, u32 rt_val)
{
  Shift(instr, rt_val, Sa(instr), ShiftOp::SLL, false);
}

void CPU::PGXP::CPU_SRL(u32 instr, u32 rt_val)
{
  Shift(instr, rt_val, Sa(instr), ShiftOp::SRL, false);
}

void CPU::PGXP::CPU_SRA(u32 instr, u32 rt_val)
{
  Shift(instr, rt_val, Sa(instr), ShiftOp::SRA, false);
}

void CPU::PGXP::CPU_SLLV(u32 instr, u32 rs_val, u32 rt_val)
{
  // Only the low five bits of the register count, as on the processor. The count is the native
  // value, and the shadow of rs is left alone.
  Shift(instr, rt_val, rs_val & 31u, ShiftOp::SLL, true);
}

void CPU::PGXP::CPU_SRLV(u32 instr, u32 rs_val, u32 rt_val)
{
  Shift(instr, rt_val, rs_val & 31u, ShiftOp::SRL, true);
}

void CPU::PGXP::CPU_SRAV(u32 instr, u32 rs_val, u32 rt_val)
{
  Shift(instr, rt_val, rs_val & 31u, ShiftOp::SRA, true);
}

// A COP0 register can change without a hook, so its shadow is checked against the word just read.
void CPU::PGXP::CPU_MFC0(u32 instr, u32 value)
{
  PGXP_value& src = g_state.pgxp_cop0[Rd(instr)];
  Validate(&src, value);
  PGXP_value r = src;
  r.value = value;
  DestGPR(Rt(instr)) = r;
}

// Stored with the word that was written. If the register later reads back differently, CPU_MFC0
// drops the flags.
void CPU::PGXP::CPU_MTC0(u32 instr, u32 value)
{
  PGXP_value r = SourceGPR(Rt(instr), value);
  r.value = value;
  g_state.pgxp_cop0[Rd(instr)] = r;
}
