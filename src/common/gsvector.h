/*
 * Supplies two-lane and four-lane integer and float vectors whose operations return new values, so
 * calls chain and only the compound assignments and direct lane writes change an object. The
 * two-lane classes are plain scalar code, while the four-lane ones wrap SSE registers and pick
 * SSE4.1 instructions at compile time where available. Comparisons produce masks, which mask(),
 * alltrue(), anytrue() and allfalse() reduce to scalars by reading sign bits. The rectangle tests
 * in GSVector4i are built from the same min, max and compare steps. Float and integer vectors
 * convert into each other only through explicit constructors or through trunc() and round().
 */
#pragma once

// Small lane-wise vector values. GSVector4i doubles as a rectangle {left, top, right, bottom} with exclusive right and
// bottom. Comparisons return lane masks (all bits set where true); operator== compares the whole value.

#include "common/types.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#ifdef __SSE4_1__
#include <smmintrin.h>
#endif

// Declared early because the integer classes come first and name the float classes in their
// converting constructors. Those constructors can only be defined once the float classes are
// complete.
class GSVector2;
class GSVector4;

class GSVector2i
{
public:
  union
  {
    struct
    {
      s32 x, y;
    };
    s32 S32[2];
  };

  constexpr GSVector2i() : x(0), y(0) {}
  constexpr GSVector2i(s32 x_, s32 y_) : x(x_), y(y_) {}
  constexpr explicit GSVector2i(s32 xy) : x(xy), y(xy) {}
  explicit GSVector2i(const GSVector2& v); // truncates

  static constexpr GSVector2i cxpr(s32 x, s32 y) { return GSVector2i(x, y); }
  static constexpr GSVector2i zero() { return GSVector2i(0, 0); }

  // Copies bytes, so p needs no particular alignment, but eight bytes must be readable there.
  static GSVector2i load(const void* p)
  {
    GSVector2i ret;
    std::memcpy(ret.S32, p, sizeof(ret.S32));
    return ret;
  }
  void store(void* p) const { std::memcpy(p, S32, sizeof(S32)); }

  constexpr GSVector2i min(const GSVector2i& v) const { return GSVector2i(std::min(x, v.x), std::min(y, v.y)); }
  constexpr GSVector2i max(const GSVector2i& v) const { return GSVector2i(std::max(x, v.x), std::max(y, v.y)); }
  constexpr GSVector2i abs() const { return GSVector2i(x < 0 ? -x : x, y < 0 ? -y : y); }

  // A bool promotes to int 0 or 1, and negating it gives 0 or -1, which has every bit set. {3, 4}
  // against {3, 9} gives {-1, 0}, ready for use with operator& or mask().
  constexpr GSVector2i eq(const GSVector2i& v) const { return GSVector2i(-(x == v.x), -(y == v.y)); }
  constexpr GSVector2i neq(const GSVector2i& v) const { return GSVector2i(-(x != v.x), -(y != v.y)); }
  constexpr GSVector2i lt(const GSVector2i& v) const { return GSVector2i(-(x < v.x), -(y < v.y)); }
  constexpr GSVector2i le(const GSVector2i& v) const { return GSVector2i(-(x <= v.x), -(y <= v.y)); }
  constexpr GSVector2i gt(const GSVector2i& v) const { return GSVector2i(-(x > v.x), -(y > v.y)); }
  constexpr GSVector2i ge(const GSVector2i& v) const { return GSVector2i(-(x >= v.x), -(y >= v.y)); }

  // One bit per lane, set when the lane's sign bit is.
  constexpr u32 mask() const { return (x < 0 ? 1u : 0u) | (y < 0 ? 2u : 0u); }
  // Meaningful on comparison results. On ordinary values these three tests see only the sign, so
  // {5, 7} counts as allfalse().
  constexpr bool alltrue() const { return mask() == 3u; }
  constexpr bool anytrue() const { return mask() != 0u; }
  constexpr bool allfalse() const { return mask() == 0u; }

  // Lanes wrap on overflow, as the 4-lane SSE forms do.
  constexpr GSVector2i operator+(const GSVector2i& v) const
  {
    // The sum is formed in u32 because signed overflow is undefined in C++. 0x7FFFFFFF + 1 becomes
    // 0x80000000, which reads back as the lowest s32.
    return GSVector2i(s32(u32(x) + u32(v.x)), s32(u32(y) + u32(v.y)));
  }
  constexpr GSVector2i operator-(const GSVector2i& v) const
  {
    return GSVector2i(s32(u32(x) - u32(v.x)), s32(u32(y) - u32(v.y)));
  }
  constexpr GSVector2i operator*(const GSVector2i& v) const
  {
    // The low 32 bits of a product are the same for signed and unsigned factors, so negative lanes
    // still multiply correctly: -2 * 3 gives -6.
    return GSVector2i(s32(u32(x) * u32(v.x)), s32(u32(y) * u32(v.y)));
  }
  constexpr GSVector2i operator+(s32 i) const { return *this + GSVector2i(i); }
  constexpr GSVector2i operator-(s32 i) const { return *this - GSVector2i(i); }
  constexpr GSVector2i operator*(s32 i) const { return *this * GSVector2i(i); }
  // Goes through the wrapping subtraction, so the lowest s32, which has no positive counterpart,
  // maps to itself.
  constexpr GSVector2i operator-() const { return GSVector2i(0) - *this; }
  constexpr GSVector2i operator&(const GSVector2i& v) const { return GSVector2i(x & v.x, y & v.y); }
  constexpr GSVector2i operator|(const GSVector2i& v) const { return GSVector2i(x | v.x, y | v.y); }
  constexpr GSVector2i operator^(const GSVector2i& v) const { return GSVector2i(x ^ v.x, y ^ v.y); }
  // For all three shifts s must lie in 0 to 31, as C++ leaves other counts undefined for 32-bit
  // values.
  constexpr GSVector2i sll32(int s) const { return GSVector2i(s32(u32(x) << s), s32(u32(y) << s)); }
  constexpr GSVector2i srl32(int s) const { return GSVector2i(s32(u32(x) >> s), s32(u32(y) >> s)); }
  // Copies of the sign bit shift in, so -8 shifted by 1 gives -4, where srl32() shifts in a zero
  // and gives 0x7FFFFFFC.
  constexpr GSVector2i sra32(int s) const { return GSVector2i(x >> s, y >> s); }

  GSVector2i& operator+=(const GSVector2i& v) { return *this = *this + v; }
  GSVector2i& operator-=(const GSVector2i& v) { return *this = *this - v; }
  GSVector2i& operator*=(const GSVector2i& v) { return *this = *this * v; }
  GSVector2i& operator*=(s32 i) { return *this = *this * i; }

  constexpr bool operator==(const GSVector2i& v) const { return x == v.x && y == v.y; }
  constexpr bool operator!=(const GSVector2i& v) const { return !(*this == v); }
};

class GSVector2
{
public:
  union
  {
    struct
    {
      float x, y;
    };
    float F32[2];
  };

  constexpr GSVector2() : x(0.0f), y(0.0f) {}
  constexpr GSVector2(float x_, float y_) : x(x_), y(y_) {}
  constexpr explicit GSVector2(float xy) : x(xy), y(xy) {}
  // A float has 24 bits of precision, so integers beyond 16777216 in magnitude may be rounded:
  // 16777217 becomes 16777216.
  constexpr explicit GSVector2(const GSVector2i& v) : x(static_cast<float>(v.x)), y(static_cast<float>(v.y)) {}

  static constexpr GSVector2 cxpr(float x, float y) { return GSVector2(x, y); }
  static constexpr GSVector2 zero() { return GSVector2(0.0f, 0.0f); }

  static GSVector2 load(const void* p)
  {
    GSVector2 ret;
    std::memcpy(ret.F32, p, sizeof(ret.F32));
    return ret;
  }
  void store(void* p) const { std::memcpy(p, F32, sizeof(F32)); }

  // std::min and std::max return their first argument when the comparison is false, so if either
  // side is NaN this object's lane is kept. The GSVector4 forms return v's lane instead.
  constexpr GSVector2 min(const GSVector2& v) const { return GSVector2(std::min(x, v.x), std::min(y, v.y)); }
  constexpr GSVector2 max(const GSVector2& v) const { return GSVector2(std::max(x, v.x), std::max(y, v.y)); }
  GSVector2 abs() const { return GSVector2(std::fabs(x), std::fabs(y)); }
  GSVector2 floor() const { return GSVector2(std::floor(x), std::floor(y)); }
  GSVector2 ceil() const { return GSVector2(std::ceil(x), std::ceil(y)); }
  constexpr float dot(const GSVector2& v) const { return x * v.x + y * v.y; }

  // Masks as integer lanes.
  constexpr GSVector2i eq(const GSVector2& v) const { return GSVector2i(-(x == v.x), -(y == v.y)); }
  // Differs from the other five comparisons on NaN: a NaN lane gives true here and false in the
  // others.
  constexpr GSVector2i neq(const GSVector2& v) const { return GSVector2i(-(x != v.x), -(y != v.y)); }
  constexpr GSVector2i lt(const GSVector2& v) const { return GSVector2i(-(x < v.x), -(y < v.y)); }
  constexpr GSVector2i le(const GSVector2& v) const { return GSVector2i(-(x <= v.x), -(y <= v.y)); }
  constexpr GSVector2i gt(const GSVector2& v) const { return GSVector2i(-(x > v.x), -(y > v.y)); }
  constexpr GSVector2i ge(const GSVector2& v) const { return GSVector2i(-(x >= v.x), -(y >= v.y)); }

  constexpr GSVector2 operator+(const GSVector2& v) const { return GSVector2(x + v.x, y + v.y); }
  constexpr GSVector2 operator-(const GSVector2& v) const { return GSVector2(x - v.x, y - v.y); }
  constexpr GSVector2 operator*(const GSVector2& v) const { return GSVector2(x * v.x, y * v.y); }
  constexpr GSVector2 operator/(const GSVector2& v) const { return GSVector2(x / v.x, y / v.y); }
  constexpr GSVector2 operator+(float f) const { return GSVector2(x + f, y + f); }
  constexpr GSVector2 operator-(float f) const { return GSVector2(x - f, y - f); }
  constexpr GSVector2 operator*(float f) const { return GSVector2(x * f, y * f); }
  constexpr GSVector2 operator/(float f) const { return GSVector2(x / f, y / f); }
  constexpr GSVector2 operator-() const { return GSVector2(-x, -y); }

  GSVector2& operator+=(const GSVector2& v) { return *this = *this + v; }
  GSVector2& operator-=(const GSVector2& v) { return *this = *this - v; }
  GSVector2& operator*=(const GSVector2& v) { return *this = *this * v; }
  GSVector2& operator/=(const GSVector2& v) { return *this = *this / v; }
  GSVector2& operator*=(float f) { return *this = *this * f; }
  GSVector2& operator/=(float f) { return *this = *this / f; }

  // Float comparison rather than a bit test: 0.0 equals -0.0, and a vector holding a NaN is not
  // equal even to itself.
  constexpr bool operator==(const GSVector2& v) const { return x == v.x && y == v.y; }
  constexpr bool operator!=(const GSVector2& v) const { return !(*this == v); }
};

// Placed after GSVector2 because it reads v.x and v.y. The fraction is dropped, so -1.7 becomes
// -1, and each truncated lane must fit in s32, since the language leaves other casts undefined.
inline GSVector2i::GSVector2i(const GSVector2& v) : x(static_cast<s32>(v.x)), y(static_cast<s32>(v.y)) {}

// Four s32 lanes in one SSE register, with x in the lowest lane and at the lowest address. The
// 16-byte alignment is what __m128i needs, so storage obtained as raw bytes must honour it before
// an object is placed there.
class alignas(16) GSVector4i
{
public:
  // All views share the same 16 bytes: left is x, top is y, right is z and bottom is w. Writing
  // one changes the others.
  union
  {
    struct
    {
      s32 x, y, z, w;
    };
    struct
    {
      s32 left, top, right, bottom;
    };
    s32 S32[4];
    __m128i m;
  };

  constexpr GSVector4i() : S32{0, 0, 0, 0} {}
  constexpr GSVector4i(s32 x_, s32 y_, s32 z_, s32 w_) : S32{x_, y_, z_, w_} {}
  // Explicit, so that a lone integer does not silently turn into a vector. The operators taking an
  // s32 use it to copy the number into all four lanes.
  constexpr explicit GSVector4i(s32 v) : S32{v, v, v, v} {}
  constexpr GSVector4i(const GSVector2i& xy, const GSVector2i& zw) : S32{xy.x, xy.y, zw.x, zw.y} {}
  ALWAYS_INLINE explicit GSVector4i(__m128i v) : m(v) {}
  explicit GSVector4i(const GSVector4& v); // truncates toward zero

  static constexpr GSVector4i cxpr(s32 x, s32 y, s32 z, s32 w) { return GSVector4i(x, y, z, w); }
  static constexpr GSVector4i zero() { return GSVector4i(0, 0, 0, 0); }
  // The empty rectangle whose union with any rectangle is that rectangle.
  static constexpr GSVector4i invalid_rect()
  {
    // Traced with runion() and {10, 20, 30, 40}: the minimum picks 10 and 20 over the largest s32,
    // and the maximum picks 30 and 40 over the smallest. That makes it the starting value for
    // accumulating bounds. Test it with rempty() rather than measuring it, because width() and
    // height() would overflow on these limits.
    return GSVector4i(std::numeric_limits<s32>::max(), std::numeric_limits<s32>::max(), std::numeric_limits<s32>::min(),
                      std::numeric_limits<s32>::min());
  }
  // Truncation and rounding differ on fractions: 2.7 gives 2 here and 3 from round(), and -1.7
  // gives -1 here and -2 from round().
  static GSVector4i trunc(const GSVector4& v);
  static GSVector4i round(const GSVector4& v); // to nearest, ties to even

  ALWAYS_INLINE static GSVector4i load(const void* p)
  {
    // The unaligned load accepts any address with 16 readable bytes, such as a field within a
    // packed structure.
    return GSVector4i(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  }
  ALWAYS_INLINE void store(void* p) const { _mm_storeu_si128(static_cast<__m128i*>(p), m); }

  ALWAYS_INLINE constexpr GSVector2i xy() const { return GSVector2i(x, y); }
  ALWAYS_INLINE constexpr GSVector2i zw() const { return GSVector2i(z, w); }
  // _MM_SHUFFLE names source lanes from the highest result lane down, so (1, 0, 1, 0) reads
  // backwards as x, y, x, y.
  ALWAYS_INLINE GSVector4i xyxy() const { return GSVector4i(_mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 1, 0))); }
  ALWAYS_INLINE GSVector4i zwzw() const { return GSVector4i(_mm_shuffle_epi32(m, _MM_SHUFFLE(3, 2, 3, 2))); }
  ALWAYS_INLINE GSVector4i zwxy() const { return GSVector4i(_mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2))); }

  // Lane-wise signed minimum and maximum.
  ALWAYS_INLINE GSVector4i min(const GSVector4i& v) const
  {
#ifdef __SSE4_1__
    return GSVector4i(_mm_min_epi32(m, v.m));
#else
    // SSE2 has no signed 32-bit minimum, so the result is blended. Where m is greater, gt is all
    // ones and lets v through; elsewhere the and-not keeps m. With 7 against 3 the mask is set and
    // 3 is chosen.
    const __m128i gt = _mm_cmpgt_epi32(m, v.m);
    return GSVector4i(_mm_or_si128(_mm_and_si128(gt, v.m), _mm_andnot_si128(gt, m)));
#endif
  }
  ALWAYS_INLINE GSVector4i max(const GSVector4i& v) const
  {
#ifdef __SSE4_1__
    return GSVector4i(_mm_max_epi32(m, v.m));
#else
    // The same blend with the sources swapped: the mask now lets m through where it is greater,
    // and v elsewhere.
    const __m128i gt = _mm_cmpgt_epi32(m, v.m);
    return GSVector4i(_mm_or_si128(_mm_and_si128(gt, m), _mm_andnot_si128(gt, v.m)));
#endif
  }
  ALWAYS_INLINE GSVector4i clamp(const GSVector4i& lo, const GSVector4i& hi) const
  {
    // The upper bound is applied last, so it wins if the bounds cross: clamping 5 with lo 8 and hi
    // 3 gives 8, then 3.
    return max(lo).min(hi);
  }

  ALWAYS_INLINE GSVector4i eq(const GSVector4i& v) const
  {
    return GSVector4i(_mm_cmpeq_epi32(m, v.m));
  }
  ALWAYS_INLINE GSVector4i neq(const GSVector4i& v) const
  {
    // SSE2 offers only equal, greater and less for integers, so neq, ge and le are complements.
    // That is exact here because integers have no unordered values; the float class cannot take
    // this shortcut on account of NaN.
    return ~eq(v);
  }
  ALWAYS_INLINE GSVector4i gt(const GSVector4i& v) const
  {
    return GSVector4i(_mm_cmpgt_epi32(m, v.m));
  }
  ALWAYS_INLINE GSVector4i lt(const GSVector4i& v) const
  {
    return GSVector4i(_mm_cmplt_epi32(m, v.m));
  }
  ALWAYS_INLINE GSVector4i ge(const GSVector4i& v) const
  {
    return ~lt(v);
  }
  ALWAYS_INLINE GSVector4i le(const GSVector4i& v) const
  {
    return ~gt(v);
  }

  // One bit per lane, set when the lane's sign bit is.
  ALWAYS_INLINE u32 mask() const
  {
    // The cast changes only the type, not the bits. The instruction gathers the four sign bits
    // with x in bit 0, so {-1, 0, -1, 0} gives 1 + 4 = 5.
    return static_cast<u32>(_mm_movemask_ps(_mm_castsi128_ps(m)));
  }
  ALWAYS_INLINE bool alltrue() const
  {
    return mask() == 0xFu;
  }
  ALWAYS_INLINE bool anytrue() const
  {
    return mask() != 0u;
  }
  ALWAYS_INLINE bool allfalse() const
  {
    return mask() == 0u;
  }

  ALWAYS_INLINE GSVector4i operator+(const GSVector4i& v) const
  {
    return GSVector4i(_mm_add_epi32(m, v.m));
  }
  ALWAYS_INLINE GSVector4i operator-(const GSVector4i& v) const
  {
    return GSVector4i(_mm_sub_epi32(m, v.m));
  }
  ALWAYS_INLINE GSVector4i operator*(const GSVector4i& v) const
  {
#ifdef __SSE4_1__
    return GSVector4i(_mm_mullo_epi32(m, v.m));
#else
    // The SSE2 build multiplies lane by lane in u32, which keeps the low 32 bits and matches what
    // _mm_mullo_epi32 returns, wraparound included.
    return GSVector4i(s32(u32(x) * u32(v.x)), s32(u32(y) * u32(v.y)), s32(u32(z) * u32(v.z)), s32(u32(w) * u32(v.w)));
#endif
  }
  ALWAYS_INLINE GSVector4i operator+(s32 i) const
  {
    return *this + GSVector4i(i);
  }
  ALWAYS_INLINE GSVector4i operator-(s32 i) const
  {
    return *this - GSVector4i(i);
  }
  ALWAYS_INLINE GSVector4i operator*(s32 i) const
  {
    return *this * GSVector4i(i);
  }
  ALWAYS_INLINE GSVector4i operator-() const
  {
    return GSVector4i(_mm_sub_epi32(_mm_setzero_si128(), m));
  }
  ALWAYS_INLINE GSVector4i operator&(const GSVector4i& v) const
  {
    return GSVector4i(_mm_and_si128(m, v.m));
  }
  ALWAYS_INLINE GSVector4i operator|(const GSVector4i& v) const
  {
    return GSVector4i(_mm_or_si128(m, v.m));
  }
  ALWAYS_INLINE GSVector4i operator^(const GSVector4i& v) const
  {
    return GSVector4i(_mm_xor_si128(m, v.m));
  }
  ALWAYS_INLINE GSVector4i operator~() const
  {
    return GSVector4i(_mm_xor_si128(m, _mm_set1_epi32(-1)));
  }
  ALWAYS_INLINE GSVector4i sll32(int s) const
  {
    // One count applies to all lanes. Unlike the two-lane class, a count above 31 is defined and
    // yields zero.
    return GSVector4i(_mm_sll_epi32(m, _mm_cvtsi32_si128(s)));
  }
  ALWAYS_INLINE GSVector4i srl32(int s) const
  {
    return GSVector4i(_mm_srl_epi32(m, _mm_cvtsi32_si128(s)));
  }
  ALWAYS_INLINE GSVector4i sra32(int s) const
  {
    // Sign bits shift in, and a count above 31 leaves each lane as 0 or -1 according to its sign.
    return GSVector4i(_mm_sra_epi32(m, _mm_cvtsi32_si128(s)));
  }

  ALWAYS_INLINE GSVector4i& operator+=(const GSVector4i& v)
  {
    return *this = *this + v;
  }
  ALWAYS_INLINE GSVector4i& operator-=(const GSVector4i& v)
  {
    return *this = *this - v;
  }
  ALWAYS_INLINE GSVector4i& operator*=(const GSVector4i& v)
  {
    return *this = *this * v;
  }
  ALWAYS_INLINE GSVector4i& operator*=(s32 i)
  {
    return *this = *this * i;
  }
  ALWAYS_INLINE GSVector4i& operator&=(const GSVector4i& v)
  {
    return *this = *this & v;
  }
  ALWAYS_INLINE GSVector4i& operator|=(const GSVector4i& v)
  {
    return *this = *this | v;
  }

  ALWAYS_INLINE bool operator==(const GSVector4i& v) const
  {
    // All four lanes must match. For a per-lane answer use eq().
    return eq(v).alltrue();
  }
  ALWAYS_INLINE bool operator!=(const GSVector4i& v) const
  {
    return !(*this == v);
  }

  // Rectangle view: {left, top, right, bottom}, right and bottom exclusive.
  ALWAYS_INLINE constexpr s32 width() const
  {
    // No + 1 is needed because right is exclusive: {10, 20, 30, 60} is 20 wide and 40 high. A
    // crossed rectangle gives a negative size, so check rvalid() before using the result as a
    // count.
    return right - left;
  }
  ALWAYS_INLINE constexpr s32 height() const
  {
    return bottom - top;
  }
  ALWAYS_INLINE constexpr GSVector2i rsize() const
  {
    return GSVector2i(width(), height());
  }
  // Empty unless left < right and top < bottom.
  ALWAYS_INLINE bool rempty() const
  {
    return !rvalid();
  }
  ALWAYS_INLINE bool rvalid() const
  {
    // Compares {left, top, right, bottom} with {right, bottom, right, bottom}. Bits 0 and 1 answer
    // left < right and top < bottom; the upper lanes compare with themselves, are never less, and
    // are masked off. {0, 0, 10, 0} yields only bit 0 and is therefore empty.
    return (lt(zwzw()).mask() & 0x3u) == 0x3u;
  }
  // Component-wise minimum of left/top and maximum of right/bottom.
  ALWAYS_INLINE GSVector4i runion(const GSVector4i& v) const
  {
    // Takes the low half of the minimum and the high half of the maximum: {0, 0, 10, 10} with {5,
    // 5, 20, 20} gives {0, 0, 20, 20}. Emptiness is not checked, so an operand of {0, 0, 0, 0}
    // still stretches the result to the origin.
    const GSVector4i lo = min(v);
    const GSVector4i hi = max(v);
    return GSVector4i(_mm_unpacklo_epi64(lo.m, hi.zwzw().m));
  }
  ALWAYS_INLINE GSVector4i rintersect(const GSVector4i& v) const
  {
    // The mirror of runion(): the larger left/top joined with the smaller right/bottom. Disjoint
    // inputs give crossed edges, such as {6, 0, 4, 4} from {0, 0, 4, 4} and {6, 0, 8, 4}, so
    // callers need rempty() before using the size.
    const GSVector4i lo = max(v);
    const GSVector4i hi = min(v);
    return GSVector4i(_mm_unpacklo_epi64(lo.m, hi.zwzw().m));
  }
  ALWAYS_INLINE bool rintersects(const GSVector4i& v) const
  {
    // Rectangles that only share an edge do not intersect: {0, 0, 10, 10} and {10, 0, 20, 10} meet
    // in {10, 0, 10, 10}, which has no width.
    return rintersect(v).rvalid();
  }
  // Whether v lies wholly inside this rectangle.
  ALWAYS_INLINE bool rcontains(const GSVector4i& v) const
  {
    // Clipping v to this rectangle must leave it unchanged. Only coordinates are compared, so
    // invalid_rect() passes for every rectangle.
    return rintersect(v) == v;
  }
  ALWAYS_INLINE bool rcontains(const GSVector2i& pt) const
  {
    // Points on the left and top edges are inside, and those on the right and bottom edges are
    // outside, so adjoining rectangles never both claim a point.
    return (pt.x >= left && pt.y >= top && pt.x < right && pt.y < bottom);
  }
  // Moves the rectangle by a point.
  ALWAYS_INLINE GSVector4i add32(const GSVector2i& pt) const
  {
    // The point is repeated in both halves, so opposite edges move by the same amount and the size
    // stays the same.
    return *this + GSVector4i(pt, pt);
  }
};

// Float counterpart of GSVector4i, with the same lane order and alignment. Its comparison results
// stay in float form, and an all-ones lane reads as NaN, so examine them with mask() and its
// relatives rather than with operator==.
class alignas(16) GSVector4
{
public:
  union
  {
    struct
    {
      float x, y, z, w;
    };
    struct
    {
      float left, top, right, bottom;
    };
    float F32[4];
    __m128 m;
  };

  constexpr GSVector4() : F32{0.0f, 0.0f, 0.0f, 0.0f} {}
  constexpr GSVector4(float x_, float y_, float z_, float w_) : F32{x_, y_, z_, w_} {}
  constexpr explicit GSVector4(float v) : F32{v, v, v, v} {}
  constexpr GSVector4(const GSVector2& xy, const GSVector2& zw) : F32{xy.x, xy.y, zw.x, zw.y} {}
  ALWAYS_INLINE explicit GSVector4(__m128 v) : m(v) {}
  ALWAYS_INLINE explicit GSVector4(const GSVector4i& v) : m(_mm_cvtepi32_ps(v.m)) {}

  static constexpr GSVector4 cxpr(float x, float y, float z, float w) { return GSVector4(x, y, z, w); }
  static constexpr GSVector4 zero() { return GSVector4(0.0f, 0.0f, 0.0f, 0.0f); }

  ALWAYS_INLINE static GSVector4 load(const void* p) { return GSVector4(_mm_loadu_ps(static_cast<const float*>(p))); }
  ALWAYS_INLINE void store(void* p) const { _mm_storeu_ps(static_cast<float*>(p), m); }

  ALWAYS_INLINE constexpr GSVector2 xy() const { return GSVector2(x, y); }
  ALWAYS_INLINE constexpr GSVector2 zw() const { return GSVector2(z, w); }
  ALWAYS_INLINE GSVector4 xyxy() const { return GSVector4(_mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 1, 0))); }
  ALWAYS_INLINE GSVector4 zwzw() const { return GSVector4(_mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 2, 3, 2))); }

  // If either lane is NaN, or both are zeros, SSE returns the second operand, here v. The order of
  // the operands therefore matters.
  ALWAYS_INLINE GSVector4 min(const GSVector4& v) const { return GSVector4(_mm_min_ps(m, v.m)); }
  ALWAYS_INLINE GSVector4 max(const GSVector4& v) const { return GSVector4(_mm_max_ps(m, v.m)); }
  // A NaN lane comes out of max(lo) as lo, so with lo <= hi the result always lies within the
  // bounds.
  ALWAYS_INLINE GSVector4 clamp(const GSVector4& lo, const GSVector4& hi) const { return max(lo).min(hi); }
  // -0.0f has only the sign bit set, and the and-not clears that bit in each lane.
  ALWAYS_INLINE GSVector4 abs() const { return GSVector4(_mm_andnot_ps(_mm_set1_ps(-0.0f), m)); }
  ALWAYS_INLINE GSVector4 sqrt() const { return GSVector4(_mm_sqrt_ps(m)); }
  ALWAYS_INLINE GSVector4 floor() const
  {
#ifdef __SSE4_1__
    return GSVector4(_mm_floor_ps(m));
#else
    return GSVector4(std::floor(x), std::floor(y), std::floor(z), std::floor(w));
#endif
  }
  ALWAYS_INLINE GSVector4 ceil() const
  {
#ifdef __SSE4_1__
    return GSVector4(_mm_ceil_ps(m));
#else
    return GSVector4(std::ceil(x), std::ceil(y), std::ceil(z), std::ceil(w));
#endif
  }

  // Masks are all-ones float lanes; mask() gives one bit per lane.
  ALWAYS_INLINE GSVector4 eq(const GSVector4& v) const
  {
    return GSVector4(_mm_cmpeq_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 neq(const GSVector4& v) const
  {
    // True when either lane is NaN, whereas the other comparisons here are false in that case.
    return GSVector4(_mm_cmpneq_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 lt(const GSVector4& v) const
  {
    return GSVector4(_mm_cmplt_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 le(const GSVector4& v) const
  {
    return GSVector4(_mm_cmple_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 gt(const GSVector4& v) const
  {
    return GSVector4(_mm_cmpgt_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 ge(const GSVector4& v) const
  {
    return GSVector4(_mm_cmpge_ps(m, v.m));
  }
  ALWAYS_INLINE u32 mask() const
  {
    // Reads sign bits only, so on ordinary values -0.0 sets its bit as well.
    return static_cast<u32>(_mm_movemask_ps(m));
  }
  ALWAYS_INLINE bool alltrue() const
  {
    return mask() == 0xFu;
  }
  ALWAYS_INLINE bool anytrue() const
  {
    return mask() != 0u;
  }
  ALWAYS_INLINE bool allfalse() const
  {
    return mask() == 0u;
  }

  ALWAYS_INLINE GSVector4 operator+(const GSVector4& v) const
  {
    return GSVector4(_mm_add_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 operator-(const GSVector4& v) const
  {
    return GSVector4(_mm_sub_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 operator*(const GSVector4& v) const
  {
    return GSVector4(_mm_mul_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 operator/(const GSVector4& v) const
  {
    return GSVector4(_mm_div_ps(m, v.m));
  }
  ALWAYS_INLINE GSVector4 operator+(float f) const
  {
    return *this + GSVector4(f);
  }
  ALWAYS_INLINE GSVector4 operator-(float f) const
  {
    return *this - GSVector4(f);
  }
  ALWAYS_INLINE GSVector4 operator*(float f) const
  {
    return *this * GSVector4(f);
  }
  ALWAYS_INLINE GSVector4 operator/(float f) const
  {
    return *this / GSVector4(f);
  }
  ALWAYS_INLINE GSVector4 operator-() const
  {
    // Flips the sign bit instead of subtracting from zero, so that 0.0 becomes -0.0.
    return GSVector4(_mm_xor_ps(m, _mm_set1_ps(-0.0f)));
  }

  ALWAYS_INLINE GSVector4& operator+=(const GSVector4& v)
  {
    return *this = *this + v;
  }
  ALWAYS_INLINE GSVector4& operator-=(const GSVector4& v)
  {
    return *this = *this - v;
  }
  ALWAYS_INLINE GSVector4& operator*=(const GSVector4& v)
  {
    return *this = *this * v;
  }
  ALWAYS_INLINE GSVector4& operator/=(const GSVector4& v)
  {
    return *this = *this / v;
  }
  ALWAYS_INLINE GSVector4& operator*=(float f)
  {
    return *this = *this * f;
  }
  ALWAYS_INLINE GSVector4& operator/=(float f)
  {
    return *this = *this / f;
  }

  ALWAYS_INLINE bool operator==(const GSVector4& v) const
  {
    // A NaN in any lane makes the vectors unequal, even when an object is compared with itself.
    return eq(v).alltrue();
  }
  ALWAYS_INLINE bool operator!=(const GSVector4& v) const
  {
    return !(*this == v);
  }

  ALWAYS_INLINE float width() const
  {
    return right - left;
  }
  ALWAYS_INLINE float height() const
  {
    return bottom - top;
  }
};

// Defined here because v.m needs the complete GSVector4. Lanes that are NaN or do not fit in s32
// come out as 0x80000000.
ALWAYS_INLINE GSVector4i::GSVector4i(const GSVector4& v) : m(_mm_cvttps_epi32(v.m)) {}

ALWAYS_INLINE GSVector4i GSVector4i::trunc(const GSVector4& v)
{
  return GSVector4i(_mm_cvttps_epi32(v.m));
}

ALWAYS_INLINE GSVector4i GSVector4i::round(const GSVector4& v)
{
  // The default MXCSR rounding mode is to nearest, ties to even.
  return GSVector4i(_mm_cvtps_epi32(v.m));
}
