// One player's input queue: frame delay padding and drops, prediction, and the first wrong prediction.
#include "ggpo-x/input_queue.h"

#include <gtest/gtest.h>

namespace
{

constexpr int SIZE = 2;

GameInput Input(int frame, u8 a, u8 b = 0)
{
  const u8 bytes[SIZE] = {a, b};
  GameInput input;
  input.checksum = 0;
  input.init(frame, bytes, SIZE);
  return input;
}

// Adds the input and returns the frame it was stored under.
int Add(InputQueue& queue, int frame, u8 a)
{
  GameInput input = Input(frame, a);
  queue.AddInput(input);
  return input.frame;
}

TEST(InputQueueTest, FrameDelayPadsTheStartWithZeroedInputs)
{
  InputQueue queue(SIZE);
  queue.Init(0, SIZE);
  queue.SetFrameDelay(2);

  EXPECT_EQ(Add(queue, 0, 0x11), 2);
  EXPECT_EQ(queue.GetLastConfirmedFrame(), 2);
  EXPECT_EQ(queue.GetLength(), 3);

  GameInput out;
  for (int frame = 0; frame < 2; frame++)
  {
    ASSERT_TRUE(queue.GetInput(frame, &out));
    EXPECT_EQ(out.frame, frame);
    EXPECT_EQ(out.bits[0], 0);
  }
  ASSERT_TRUE(queue.GetInput(2, &out));
  EXPECT_EQ(out.bits[0], 0x11);
}

TEST(InputQueueTest, LoweringTheDelayDropsInputsUntilTheFramesCatchUp)
{
  InputQueue queue(SIZE);
  queue.Init(0, SIZE);
  queue.SetFrameDelay(2);
  for (int frame = 0; frame < 4; frame++)
    EXPECT_EQ(Add(queue, frame, static_cast<u8>(frame)), frame + 2);
  ASSERT_EQ(queue.GetLastConfirmedFrame(), 5);

  // Frames 4 and 5 are already held, so the user's frames 4 and 5 have nowhere to go.
  queue.SetFrameDelay(0);
  EXPECT_EQ(Add(queue, 4, 4), GameInput::NullFrame);
  EXPECT_EQ(Add(queue, 5, 5), GameInput::NullFrame);
  EXPECT_EQ(Add(queue, 6, 6), 6);
  EXPECT_EQ(queue.GetLastConfirmedFrame(), 6);

  // Raising it again repeats the last input into the gap.
  queue.SetFrameDelay(2);
  EXPECT_EQ(Add(queue, 7, 7), 9);
  GameInput out;
  ASSERT_TRUE(queue.GetInput(7, &out));
  EXPECT_EQ(out.bits[0], 6);
  ASSERT_TRUE(queue.GetInput(8, &out));
  EXPECT_EQ(out.bits[0], 6);
}

TEST(InputQueueTest, PredictionRepeatsTheLastInputAndRecordsTheFirstWrongFrame)
{
  InputQueue queue(SIZE);
  queue.Init(1, SIZE);
  Add(queue, 0, 0x21);
  Add(queue, 1, 0x22);

  GameInput out;
  EXPECT_FALSE(queue.GetInput(2, &out));
  EXPECT_EQ(out.frame, 2);
  EXPECT_EQ(out.bits[0], 0x22);
  EXPECT_FALSE(queue.GetInput(3, &out));
  EXPECT_EQ(out.bits[0], 0x22);

  Add(queue, 2, 0x22); // as predicted
  EXPECT_EQ(queue.GetFirstIncorrectFrame(), GameInput::NullFrame);
  Add(queue, 3, 0x30); // not
  EXPECT_EQ(queue.GetFirstIncorrectFrame(), 3);
  Add(queue, 4, 0x40); // the first error stays
  EXPECT_EQ(queue.GetFirstIncorrectFrame(), 3);

  queue.ResetPrediction(3);
  EXPECT_EQ(queue.GetFirstIncorrectFrame(), GameInput::NullFrame);
  ASSERT_TRUE(queue.GetInput(3, &out));
  EXPECT_EQ(out.bits[0], 0x30);
}

TEST(InputQueueTest, APredictionThatStaysRightEndsWithoutARollback)
{
  InputQueue queue(SIZE);
  queue.Init(0, SIZE);
  GameInput out;

  // Nothing received: frame 0 predicts zeros.
  EXPECT_FALSE(queue.GetInput(0, &out));
  EXPECT_EQ(out.bits[0], 0);
  EXPECT_FALSE(queue.GetInput(1, &out));

  Add(queue, 0, 0);
  Add(queue, 1, 0);
  EXPECT_EQ(queue.GetFirstIncorrectFrame(), GameInput::NullFrame);

  // Confirmed up to the last frame asked for, the queue follows real input again: the next frame is not held,
  // so a new prediction starts from the last input, not from zeros.
  Add(queue, 2, 0x55);
  EXPECT_EQ(queue.GetFirstIncorrectFrame(), GameInput::NullFrame);
  ASSERT_TRUE(queue.GetInput(2, &out));
  EXPECT_EQ(out.bits[0], 0x55);
  EXPECT_FALSE(queue.GetInput(3, &out));
  EXPECT_EQ(out.bits[0], 0x55);
}

TEST(InputQueueTest, ConfirmedInputsAndDiscarding)
{
  InputQueue queue(SIZE);
  queue.Init(0, SIZE);
  for (int frame = 0; frame < 10; frame++)
    Add(queue, frame, static_cast<u8>(frame));

  GameInput out;
  ASSERT_TRUE(queue.GetConfirmedInput(4, &out));
  EXPECT_EQ(out.bits[0], 4);
  EXPECT_FALSE(queue.GetConfirmedInput(10, &out));

  queue.DiscardConfirmedFrames(5);
  EXPECT_EQ(queue.GetLength(), 4);
  ASSERT_TRUE(queue.GetInput(6, &out));
  EXPECT_EQ(out.bits[0], 6);

  // Never past the last frame asked for (6).
  queue.DiscardConfirmedFrames(100);
  EXPECT_EQ(queue.GetLength(), 3);
  queue.ResetPrediction(6);
  queue.DiscardConfirmedFrames(100);
  EXPECT_EQ(queue.GetLength(), 0);

  // The ring wraps after 128 frames.
  for (int frame = 10; frame < 300; frame++)
  {
    Add(queue, frame, static_cast<u8>(frame));
    queue.DiscardConfirmedFrames(frame - 1);
  }
  ASSERT_TRUE(queue.GetConfirmedInput(299, &out));
  EXPECT_EQ(out.bits[0], static_cast<u8>(299));
}

} // namespace
