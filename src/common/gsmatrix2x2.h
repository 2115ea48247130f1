#pragma once

#include "common/gsvector.h"
#include "common/types.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

// A 2x2 float matrix in row-major order, transforming column vectors: x' = E[0][0]x + E[0][1]y, y' = E[1][0]x +
// E[1][1]y.
class alignas(16) GSMatrix2x2
{
public:
  float E[2][2];

  GSMatrix2x2() = default;
  GSMatrix2x2(float e00, float e01, float e10, float e11)
  {
    E[0][0] = e00;
    E[0][1] = e01;
    E[1][0] = e10;
    E[1][1] = e11;
  }

  static GSMatrix2x2 Identity() { return GSMatrix2x2(1.0f, 0.0f, 0.0f, 1.0f); }

  // Counter-clockwise by angle radians, in a frame whose y axis points up.
  static GSMatrix2x2 Rotation(float angle_in_radians)
  {
    float sin_angle, cos_angle;
    ::sincosf(angle_in_radians, &sin_angle, &cos_angle);
    return GSMatrix2x2(cos_angle, -sin_angle, sin_angle, cos_angle);
  }

  GSMatrix2x2 operator*(const GSMatrix2x2& m) const
  {
    // (a00 b00 + a01 b10, a00 b01 + a01 b11, a10 b00 + a11 b10, a10 b01 + a11 b11)
    const __m128 a = Load();
    const __m128 b = m.Load();
    const __m128 lhs0 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 lhs1 = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 rhs0 = _mm_movelh_ps(b, b);
    const __m128 rhs1 = _mm_movehl_ps(b, b);
    return FromVector(_mm_add_ps(_mm_mul_ps(lhs0, rhs0), _mm_mul_ps(lhs1, rhs1)));
  }

  GSVector2 operator*(const GSVector2& v) const
  {
    // Dot products of both rows with v at once: lanes 0 and 2 hold x' and y'.
    const __m128 vv = _mm_setr_ps(v.x, v.y, v.x, v.y);
    const __m128 products = _mm_mul_ps(Load(), vv);
    const __m128 sums = _mm_add_ps(products, _mm_shuffle_ps(products, products, _MM_SHUFFLE(2, 3, 0, 1)));
    alignas(16) float out[4];
    _mm_store_ps(out, sums);
    return GSVector2(out[0], out[2]);
  }

  GSVector2 row(size_t i) const { return GSVector2(E[i][0], E[i][1]); }
  GSVector2 col(size_t i) const { return GSVector2(E[0][i], E[1][i]); }

  // Four floats e00, e01, e10, e11 to any address, the layout shader data takes.
  void store(void* m) const { std::memcpy(m, E, sizeof(E)); }

private:
  ALWAYS_INLINE __m128 Load() const { return _mm_load_ps(&E[0][0]); }

  ALWAYS_INLINE static GSMatrix2x2 FromVector(__m128 v)
  {
    GSMatrix2x2 ret;
    _mm_store_ps(&ret.E[0][0], v);
    return ret;
  }
};
