/*
 * Checks a two-by-two float matrix: rotation, products with matrices and vectors, row and column
 * access, and storing to memory. Computed results go through the ExpectNear overloads, which allow
 * a small tolerance, while access and storing are compared exactly.
 */
#include "common/gsmatrix2x2.h"

#include <gtest/gtest.h>

#include <numbers>

namespace
{

constexpr float PI = std::numbers::pi_v<float>;
constexpr float EPS = 1e-6f;

void ExpectNear(const GSVector2& v, float x, float y)
{
  EXPECT_NEAR(v.x, x, EPS);
  EXPECT_NEAR(v.y, y, EPS);
}

void ExpectNear(const GSMatrix2x2& m, const GSMatrix2x2& expected)
{
  for (int i = 0; i < 2; i++)
  {
    for (int j = 0; j < 2; j++)
      EXPECT_NEAR(m.E[i][j], expected.E[i][j], EPS) << "element " << i << "," << j;
  }
}

} // namespace

TEST(GSMatrix2x2, RotationByHalfPiTurnsAxesCounterClockwise)
{
  // The float cosine of PI / 2 is not quite zero, so exact comparison would fail here.
  const GSMatrix2x2 r = GSMatrix2x2::Rotation(PI / 2);
  ExpectNear(r * GSVector2(1.0f, 0.0f), 0.0f, 1.0f);
  ExpectNear(r * GSVector2(0.0f, 1.0f), -1.0f, 0.0f);
  ExpectNear(GSMatrix2x2::Rotation(0.0f), GSMatrix2x2::Identity());
}

TEST(GSMatrix2x2, RotationsCompose)
{
  for (const auto& [a, b] : {std::pair{0.3f, 1.1f}, {PI, PI / 2}, {-0.7f, 2.5f}})
    ExpectNear(GSMatrix2x2::Rotation(a) * GSMatrix2x2::Rotation(b), GSMatrix2x2::Rotation(a + b));
}

TEST(GSMatrix2x2, ProductsFollowTheRowByColumnRule)
{
  const GSMatrix2x2 a(1, 2, 3, 4);
  const GSMatrix2x2 b(5, 6, 7, 8);
  // The top left element is 1*5 + 2*7 = 19, while b * a gives 5*1 + 6*3 = 23, so swapped operands
  // would be noticed.
  ExpectNear(a * b, GSMatrix2x2(19, 22, 43, 50));
  ExpectNear(b * a, GSMatrix2x2(23, 34, 31, 46));
  ExpectNear(GSMatrix2x2::Identity() * a, a);
  ExpectNear(a * GSVector2(1, -1), -1, -1);
  ExpectNear(GSMatrix2x2::Identity() * GSVector2(2.5f, -3), 2.5f, -3);
}

TEST(GSMatrix2x2, RowsColumnsAndStoreOrder)
{
  const GSMatrix2x2 m(1, 2, 3, 4);
  EXPECT_EQ(m.col(1), GSVector2(2, 4));
  EXPECT_EQ(m.col(0), GSVector2(1, 3));
  EXPECT_EQ(m.row(1), GSVector2(3, 4));
  EXPECT_EQ(m.row(0), GSVector2(1, 2));

  // Unaligned destination.
  alignas(16) u8 buffer[4 * sizeof(float) + 1];
  // One byte past a 16-byte boundary, so a store that needed alignment would fail.
  m.store(buffer + 1);
  float out[4];
  std::memcpy(out, buffer + 1, sizeof(out));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 2.0f);
  EXPECT_EQ(out[2], 3.0f);
  EXPECT_EQ(out[3], 4.0f);
}
