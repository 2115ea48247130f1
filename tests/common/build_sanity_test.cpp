#include <gtest/gtest.h>

// Keeps the common test executable present while the folder fills up.
TEST(Build, Compiles)
{
  EXPECT_EQ(sizeof(void*), 8u);
}
