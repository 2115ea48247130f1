#include "core/system/system_fixture.h"

#include "programs/gpu_bandwidth/gpu_bandwidth.h"
#include "programs/test_programs.h"

#include <gtest/gtest.h>

namespace
{

// GPU operations timed by a program in horizontal blanks over 400 calls each: the counts a console recorded for
// the same calls, met within 5%.
class GPUBandwidthProgramTest : public SystemFixture
{
protected:
  u32 Table(u32 offset) { return ReadRAMWord(GPU_BANDWIDTH_TABLE + offset); }
};

TEST_F(GPUBandwidthProgramTest, OperationsTakeTheConsolesTime)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(BootTestProgram("gpu_bandwidth"));
  ASSERT_EQ(RunUntilRAMWord(GPU_BANDWIDTH_TABLE + GB_DONE, GPU_BANDWIDTH_DONE_VALUE, 2000), GPU_BANDWIDTH_DONE_VALUE);

  const u32 fill = Table(GB_FILL), to_cpu = Table(GB_VRAM_TO_CPU), copy = Table(GB_VRAM_TO_VRAM);
  const u32 opaque = Table(GB_RECT_OPAQUE), semi = Table(GB_RECT_SEMI);

  EXPECT_NEAR(fill, 1216.0, 1216.0 * 0.05);
  EXPECT_NEAR(to_cpu, 15770.0, 15770.0 * 0.05);
  EXPECT_NEAR(copy, 19132.0, 19132.0 * 0.05);
  EXPECT_LE(semi, opaque) << "blending costs the console nothing";
  // The console reads the texels of a 256x256 quad from VRAM on each texture-cache miss: 2.76 times the 12415
  // counted without a texture term.
  EXPECT_NEAR(Table(GB_QUAD), 34265.0, 34265.0 * 0.05);
}

} // namespace
