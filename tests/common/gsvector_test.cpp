/*
 * Checks the integer and float vector types with two and four lanes against values worked out by
 * hand. Each test builds small vectors, applies one operation and compares all lanes at once
 * through the vector's own equality, or through mask(), which packs one bit per lane. The same
 * four-lane integer type also serves as a rectangle, with lanes in the order left, top, right,
 * bottom. The tests share no state and can run in any order.
 */
#include "common/gsvector.h"

#include <gtest/gtest.h>

#include <climits>

TEST(GSVector4i, LaneWiseMinMaxAndComparisons)
{
  const GSVector4i a(1, -5, INT_MAX, 7);
  const GSVector4i b(2, -6, INT_MIN, 7);
  EXPECT_EQ(a.min(b), GSVector4i(1, -6, INT_MIN, 7));
  EXPECT_EQ(a.max(b), GSVector4i(2, -5, INT_MAX, 7));
  // mask() puts lane 0 in the lowest bit. Only the last lanes match (7 and 7), so eq gives 0x8 and
  // neq the other three bits, 0x7. INT_MAX against INT_MIN in lane 2 catches a comparison done by
  // subtraction, which would overflow and flip the sign.
  EXPECT_EQ(a.eq(b).mask(), 0x8u);
  EXPECT_EQ(a.neq(b).mask(), 0x7u);
  EXPECT_EQ(a.lt(b).mask(), 0x1u);
  EXPECT_EQ(a.gt(b).mask(), 0x6u);
  EXPECT_EQ(a.le(b).mask(), 0x9u);
  EXPECT_EQ(a.ge(b).mask(), 0xEu);
  EXPECT_TRUE(a.eq(a).alltrue());
  EXPECT_TRUE(a.lt(a).allfalse());
  EXPECT_TRUE(a.le(b).anytrue());
  // A comparison returns a vector, not a bool: a true lane has all its bits set and so reads as
  // -1, a false lane is 0. That makes the result usable as a bit mask.
  EXPECT_EQ(a.gt(b), GSVector4i(0, -1, -1, 0));
  EXPECT_NE(a, b);
  EXPECT_EQ(GSVector4i(3, 4, 5, 6).clamp(GSVector4i(4), GSVector4i(5)), GSVector4i(4, 4, 5, 5));
}

TEST(GSVector4i, Arithmetic)
{
  const GSVector4i a(1, 2, 3, 4);
  EXPECT_EQ(a + GSVector4i(10), GSVector4i(11, 12, 13, 14));
  EXPECT_EQ(a - 1, GSVector4i(0, 1, 2, 3));
  EXPECT_EQ(a * 3, GSVector4i(3, 6, 9, 12));
  EXPECT_EQ(a * GSVector4i(-1, 0, 2, 100000), GSVector4i(-1, 0, 6, 400000));
  EXPECT_EQ(-a, GSVector4i(-1, -2, -3, -4));
  // Lane addition wraps around in two's complement, so INT_MAX + 1 must give INT_MIN without
  // carrying into the next lane.
  EXPECT_EQ(GSVector4i(INT_MAX, 0, 0, 0) + 1, GSVector4i(INT_MIN, 1, 1, 1));
  // sra32 copies the sign bit in from the left, so -8 becomes -2 and -1 stays -1. srl32 shifts in
  // zeros: -8 is 0xFFFFFFF8, and one step right gives 0x7FFFFFFC.
  EXPECT_EQ(GSVector4i(-8, 8, 1, -1).sra32(2), GSVector4i(-2, 2, 0, -1));
  EXPECT_EQ(GSVector4i(-8, 8, 1, 3).srl32(1), GSVector4i(0x7FFFFFFC, 4, 0, 1));
  EXPECT_EQ(a.sll32(4), GSVector4i(16, 32, 48, 64));
  EXPECT_EQ(a & GSVector4i(1), GSVector4i(1, 0, 1, 0));
  EXPECT_EQ(a.xyxy(), GSVector4i(1, 2, 1, 2));
  EXPECT_EQ(a.zwzw(), GSVector4i(3, 4, 3, 4));
  EXPECT_EQ(a.zwxy(), GSVector4i(3, 4, 1, 2));
  EXPECT_EQ(a.xy(), GSVector2i(1, 2));
  EXPECT_EQ(a.zw(), GSVector2i(3, 4));

  s32 raw[4];
  a.store(raw);
  EXPECT_EQ(GSVector4i::load(raw), a);
  EXPECT_EQ(raw[3], 4);
}

TEST(GSVector4i, Rectangles)
{
  const GSVector4i r(10, 20, 30, 40);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom, 40);
  EXPECT_EQ(r.width(), 20);
  EXPECT_EQ(r.height(), 20);
  EXPECT_EQ(r.rsize(), GSVector2i(20, 20));

  struct EmptyCase
  {
    GSVector4i rect;
    bool empty;
  };
  // A rectangle is empty when either side is zero or negative. {5, 5, 4, 9} has a height of 4 but
  // right lies before left, so a test of the height alone would miss it.
  const EmptyCase empties[] = {
      {GSVector4i(0, 0, 1, 1), false}, {GSVector4i(0, 0, 0, 1), true},     {GSVector4i(0, 0, 1, 0), true},
      {GSVector4i(5, 5, 4, 9), true},  {GSVector4i::invalid_rect(), true}, {GSVector4i::zero(), true},
  };
  for (const EmptyCase& c : empties)
    EXPECT_EQ(c.rect.rempty(), c.empty) << c.rect.left << "," << c.rect.top << "," << c.rect.right << ","
                                        << c.rect.bottom;

  // invalid_rect() is the neutral element of runion, on either side. Code that gathers bounds can
  // therefore start from it, while starting from zero() would pull the point 0,0 into the result.
  EXPECT_EQ(GSVector4i::invalid_rect().runion(r), r);
  EXPECT_EQ(r.runion(GSVector4i::invalid_rect()), r);
  // The union takes the smaller left and top and the larger right and bottom. The intersection
  // does the reverse: max(10, 0), max(20, 25), min(30, 15), min(40, 50) gives 10, 25, 15, 40.
  EXPECT_EQ(r.runion(GSVector4i(0, 25, 15, 50)), GSVector4i(0, 20, 30, 50));
  EXPECT_EQ(r.rintersect(GSVector4i(0, 25, 15, 50)), GSVector4i(10, 25, 15, 40));
  EXPECT_TRUE(r.rintersects(GSVector4i(29, 39, 100, 100)));
  EXPECT_FALSE(r.rintersects(GSVector4i(30, 20, 40, 40))); // touching edges do not overlap
  // A rectangle contains itself, since equal edges count as inside. For a point, left and top are
  // inside but right and bottom are not, so x = 30 fails.
  EXPECT_TRUE(r.rcontains(GSVector4i(10, 20, 30, 40)));
  EXPECT_FALSE(r.rcontains(GSVector4i(9, 20, 30, 40)));
  EXPECT_TRUE(r.rcontains(GSVector2i(10, 20)));
  EXPECT_FALSE(r.rcontains(GSVector2i(30, 20)));
  EXPECT_EQ(r * 2, GSVector4i(20, 40, 60, 80));
  // The two-lane offset is applied to both corners, x to left and right and y to top and bottom,
  // which moves the rectangle without changing its size.
  EXPECT_EQ(r.add32(GSVector2i(1, -1)), GSVector4i(11, 19, 31, 39));
  EXPECT_EQ(GSVector4i(GSVector2i(1, 2), GSVector2i(3, 4)), GSVector4i(1, 2, 3, 4));

  constexpr GSVector4i c = GSVector4i::cxpr(1, 2, 3, 4);
  EXPECT_EQ(c.S32[2], 3);
}

TEST(GSVector4, ArithmeticAndConversion)
{
  const GSVector4 a(1.5f, -2.5f, 3.0f, -0.5f);
  EXPECT_EQ(a + GSVector4(1.0f), GSVector4(2.5f, -1.5f, 4.0f, 0.5f));
  EXPECT_EQ(a * 2.0f, GSVector4(3.0f, -5.0f, 6.0f, -1.0f));
  EXPECT_EQ(a / GSVector4(0.5f), GSVector4(3.0f, -5.0f, 6.0f, -1.0f));
  EXPECT_EQ(a - 0.5f, GSVector4(1.0f, -3.0f, 2.5f, -1.0f));
  EXPECT_EQ(-a, GSVector4(-1.5f, 2.5f, -3.0f, 0.5f));
  EXPECT_EQ(a.abs(), GSVector4(1.5f, 2.5f, 3.0f, 0.5f));
  EXPECT_EQ(a.floor(), GSVector4(1.0f, -3.0f, 3.0f, -1.0f));
  // Rounding -0.5 up gives negative zero, which compares equal to positive zero in IEEE
  // arithmetic.
  EXPECT_EQ(a.ceil(), GSVector4(2.0f, -2.0f, 3.0f, -0.0f));
  EXPECT_EQ(a.min(GSVector4(0.0f)), GSVector4(0.0f, -2.5f, 0.0f, -0.5f));
  EXPECT_EQ(a.max(GSVector4(0.0f)), GSVector4(1.5f, 0.0f, 3.0f, 0.0f));
  EXPECT_EQ(GSVector4(4.0f, 9.0f, 16.0f, 0.0f).sqrt(), GSVector4(2.0f, 3.0f, 4.0f, 0.0f));
  EXPECT_EQ(a.lt(GSVector4(0.0f)).mask(), 0xAu);
  EXPECT_EQ(a.ge(GSVector4(0.0f)).mask(), 0x5u);
  EXPECT_EQ(a.eq(a).mask(), 0xFu);
  EXPECT_EQ(a.neq(a).mask(), 0x0u);
  EXPECT_EQ(a.xy(), GSVector2(1.5f, -2.5f));
  EXPECT_EQ(a.zwzw(), GSVector4(3.0f, -0.5f, 3.0f, -0.5f));

  // Conversion cuts towards zero, so -2.5 becomes -2 and -0.5 becomes 0, where floor() above gives
  // -3 and -1.
  EXPECT_EQ(GSVector4i(a), GSVector4i(1, -2, 3, 0));
  EXPECT_EQ(GSVector4i::trunc(a), GSVector4i(1, -2, 3, 0));
  EXPECT_EQ(GSVector4i::round(a), GSVector4i(2, -2, 3, 0)); // ties to even
  // Every integer up to 1 << 24 has an exact float, so this conversion must not round.
  EXPECT_EQ(GSVector4(GSVector4i(-3, 0, 7, 1 << 24)), GSVector4(-3.0f, 0.0f, 7.0f, 16777216.0f));
  EXPECT_FLOAT_EQ(GSVector4(0.0f, 1.0f, 4.0f, 3.0f).width(), 4.0f);

  float raw[4];
  a.store(raw);
  EXPECT_EQ(GSVector4::load(raw), a);
}

TEST(GSVector2, TwoLaneTypes)
{
  const GSVector2i p(3, -4);
  EXPECT_EQ(p + GSVector2i(1, 1), GSVector2i(4, -3));
  EXPECT_EQ(p - 1, GSVector2i(2, -5));
  EXPECT_EQ(p * 2, GSVector2i(6, -8));
  EXPECT_EQ(-p, GSVector2i(-3, 4));
  EXPECT_EQ(p.min(GSVector2i(0)), GSVector2i(0, -4));
  EXPECT_EQ(p.max(GSVector2i(0)), GSVector2i(3, 0));
  EXPECT_EQ(p.abs(), GSVector2i(3, 4));
  // Only y is negative, so only bit 1 is set. With two lanes, alltrue() has to be satisfied by two
  // set bits, not four.
  EXPECT_EQ(p.lt(GSVector2i(0)).mask(), 0x2u);
  EXPECT_TRUE(p.eq(p).alltrue());
  EXPECT_TRUE(p.gt(p).allfalse());
  EXPECT_EQ(p.sra32(1), GSVector2i(1, -2));
  EXPECT_EQ(GSVector2i(INT_MAX, 0) + 1, GSVector2i(INT_MIN, 1));

  const GSVector2 f(1.5f, -2.0f);
  EXPECT_EQ(f * 2.0f, GSVector2(3.0f, -4.0f));
  EXPECT_EQ(f / GSVector2(0.5f, 2.0f), GSVector2(3.0f, -1.0f));
  // 1.5 * 2 + -2 * 1 = 1.
  EXPECT_FLOAT_EQ(f.dot(GSVector2(2.0f, 1.0f)), 1.0f);
  EXPECT_EQ(f.floor(), GSVector2(1.0f, -2.0f));
  EXPECT_EQ(GSVector2i(f), GSVector2i(1, -2));
  EXPECT_EQ(GSVector2(p), GSVector2(3.0f, -4.0f));
  EXPECT_EQ(f.lt(GSVector2(0.0f)).mask(), 0x2u);
  constexpr GSVector2i c = GSVector2i::cxpr(5, 6);
  // This is checked by the compiler, so cxpr() must stay usable in constant expressions.
  static_assert(c.y == 6);
}
