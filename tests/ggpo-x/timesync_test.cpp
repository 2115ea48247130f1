// Frame advantage and the recommended wait, bit streams, and the library's assertion report.
#include "ggpo-x/timesync.h"

#include "ggpo-x/bitvector.h"
#include "ggpo-x/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace
{

// Builds a one-byte zero input, since these tests vary only the frame number and the two
// advantages. init takes no checksum, so the field is set by hand.
GameInput AtFrame(int frame)
{
  GameInput input;
  input.checksum = 0;
  const u8 byte = 0;
  input.init(frame, &byte, 1);
  return input;
}

TEST(TimeSyncTest, TheWaitIsHalfTheAdvantageGapWithinNineFrames)
{
  struct Case
  {
    float local;
    float remote;
    float wait;
  };
  // The wait is (remote - local) / 2, held to nine frames either way: -20 against 4 gives 12, cut
  // to 9, while 0 against 4 gives 2.
  const Case cases[] = {{-20.0f, 4.0f, 9.0f}, {20.0f, -4.0f, -9.0f}, {0.0f, 4.0f, 2.0f}, {3.0f, 3.0f, 0.0f}};
  for (const Case& c : cases)
  {
    TimeSync sync;
    for (int frame = 0; frame < 120; frame++)
      sync.advance_frame(AtFrame(frame), c.local, c.remote);
    EXPECT_FLOAT_EQ(sync.LocalAdvantage(), c.local);
    EXPECT_FLOAT_EQ(sync.RemoteAdvantage(), c.remote);
    EXPECT_FLOAT_EQ(sync.recommend_frame_wait_duration(false), c.wait) << c.local << " " << c.remote;
  }

  // Samples older than the window are replaced.
  TimeSync sync;
  for (int frame = 0; frame < 120; frame++)
    sync.advance_frame(AtFrame(frame), 10.0f, 0.0f);
  // Sixty zeros overwrite half of a 120-sample window, leaving a mean of 60 * 10 / 120 = 5.
  for (int frame = 120; frame < 180; frame++)
    sync.advance_frame(AtFrame(frame), 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(sync.LocalAdvantage(), 5.0f);
}

TEST(TimeSyncTest, TheRunningMeansRestartOnceAfter240Samples)
{
  TimeSync sync;
  // This stops one sample short of the restart; the 240th sets the flag and puts the count back to
  // 0, not 1.
  for (int frame = 0; frame < 239; frame++)
    sync.advance_frame(AtFrame(frame), 1.0f, 2.0f);
  EXPECT_FALSE(sync.HasRestarted());
  EXPECT_EQ(sync.GetSampleCount(), 239);

  sync.advance_frame(AtFrame(239), 1.0f, 2.0f);
  EXPECT_TRUE(sync.HasRestarted());
  EXPECT_EQ(sync.GetSampleCount(), 0);

  // These 760 samples far exceed 240, yet the count is not reset again. The local mean must climb
  // from 1 to 3, while the remote one stays at 2 through the restart.
  for (int frame = 240; frame < 1000; frame++)
    sync.advance_frame(AtFrame(frame), 3.0f, 2.0f);
  EXPECT_EQ(sync.GetSampleCount(), 760);
  // After the restart the first new sample weighs as much as all before it together.
  EXPECT_NEAR(sync.GetAverageLocal(), 3.0f, 1e-3f);
  EXPECT_FLOAT_EQ(sync.GetAverageRemote(), 2.0f);
}

TEST(BitVectorTest, NibbletsAndBitsRoundTripLeastSignificantFirst)
{
  u8 buffer[8] = {};
  int offset = 0;
  BitVector_SetBit(buffer, &offset);
  BitVector_ClearBit(buffer, &offset);
  BitVector_WriteNibblet(buffer, 0xA5C3, &offset);
  BitVector_SetBit(buffer, &offset);
  // 1 + 1 + 16 + 1 bits: a nibblet is 16 bits wide and need not start on a byte edge. Byte 0 ends
  // up as 0x0D.
  EXPECT_EQ(offset, 19);
  // 1, 0, then 0xA5C3 from bit 2, then a 1 at bit 18.
  EXPECT_EQ(buffer[0], static_cast<u8>(0x01 | ((0xC3 << 2) & 0xFF)));
  EXPECT_EQ(buffer[2] & 0x04, 0x04);

  offset = 0;
  EXPECT_EQ(BitVector_ReadBit(buffer, &offset), 1);
  EXPECT_EQ(BitVector_ReadBit(buffer, &offset), 0);
  EXPECT_EQ(BitVector_ReadNibblet(buffer, &offset), 0xA5C3);
  EXPECT_EQ(BitVector_ReadBit(buffer, &offset), 1);
  EXPECT_EQ(offset, 19);
}

TEST(GGPOPlatformTest, AFailedAssertionIsReportedAndExecutionGoesOn)
{
  testing::internal::CaptureStderr();
  GGPOAssertFailed("x == 1", "sync.cpp", 42);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report, "\nAssertion: x == 1 @ sync.cpp:42 (pid:" + std::to_string(getpid()) + ")\n");

  // The input record's own checks go through it, too.
  testing::internal::CaptureStderr();
  // A size of 0 trips the check, and init still returns.
  GameInput input;
  input.checksum = 0;
  input.init(0, nullptr, 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Assertion: isize @ "), std::string::npos);

  const u32 first = GGPOGetCurrentTimeMS();
  EXPECT_GE(GGPOGetCurrentTimeMS(), first);
}

TEST(GameInputTest, EqualityAndDescription)
{
  const u8 a[2] = {0x05, 0x80};
  GameInput x, y;
  x.checksum = y.checksum = 0;
  x.init(3, a, 2);
  y.init(4, a, 2);
  EXPECT_FALSE(x.equal(y));
  // The second argument leaves the frame number out of the comparison; a differing bit still
  // counts.
  EXPECT_TRUE(x.equal(y, true));
  y.bits[1] = 0;
  EXPECT_FALSE(x.equal(y, true));

  char text[64];
  x.desc(text, sizeof(text));
  // Set bits are listed by their number across the record: 0x05 gives 0 and 2, and the top bit of
  // byte 1 is 8 + 7 = 15.
  EXPECT_STREQ(text, "(frame:3 size:2  0  2 15 )");
  x.desc(text, sizeof(text), false);
  EXPECT_STREQ(text, "(size:2  0  2 15 )");

  // One player's bytes at their position in the combined record.
  GameInput combined;
  combined.checksum = 0;
  // Player 3's two bytes start at 3 * 2 = 6.
  combined.init(0, a, 2, 3);
  EXPECT_EQ(combined.bits[6], 0x05);
  EXPECT_EQ(combined.bits[7], 0x80);
  EXPECT_EQ(combined.bits[0], 0);
}

} // namespace
