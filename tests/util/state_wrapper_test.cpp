/*
 * Checks the byte layout StateWrapper reads and writes, and what it leaves behind when data or
 * space runs out. The same Do calls serve both directions and the mode is fixed at construction,
 * so a round trip writes into a vector and then reads it back in the same order. Buffers are often
 * sized to the exact byte count, which lets the position and the error flag expose a value that
 * took too much or too little. A failure sticks to the wrapper, so separate failure cases use a
 * fresh one.
 */
#include "util/state_wrapper.h"

#include "common/fifo_queue.h"
#include "common/small_string.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Used where the version does not matter; the tests of version gates pass their own numbers.
constexpr u32 VERSION = 10;

// The u32 base makes a saved Region four bytes long. Zero is NTSC_J, so a failed read, which
// yields zero, still gives a named value.
enum class Region : u32
{
  NTSC_J,
  NTSC_U,
  PAL,
};

std::vector<u8> Bytes(std::initializer_list<u8> bytes)
{
  return std::vector<u8>(bytes);
}

// The wrapper refers to the caller's bytes instead of copying them, as the in-place read test
// shows, so the vector must outlive the returned wrapper. Do not pass a temporary.
StateWrapper Reader(const std::vector<u8>& data, u32 version = VERSION)
{
  return StateWrapper(std::span<const u8>(data), StateWrapper::Mode::Read, version);
}

} // namespace

TEST(StateWrapper, PlainValuesAreLittleEndianWithNaturalWidths)
{
  // One byte more than the 4 + 2 + 4 + 1 + 4 = 15 that get written, so the 0xEE at the end shows
  // that nothing ran over and that no padding was added to align the values.
  std::vector<u8> buffer(16, 0xEE);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, VERSION);
  u32 a = 0x11223344;
  s16 b = -2;
  Region region = Region::PAL;
  bool flag = true;
  float f = 1.0f;
  sw.Do(&a);
  sw.Do(&b);
  sw.Do(&region);
  sw.Do(&flag);
  sw.Do(&f);
  EXPECT_FALSE(sw.HasError());
  EXPECT_EQ(sw.GetPosition(), 15u);
  EXPECT_EQ(buffer,
            Bytes({0x44, 0x33, 0x22, 0x11, 0xFE, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0x3F, 0xEE}));
}

TEST(StateWrapper, ExactSizeWriteSucceedsAndOneByteShortStopsWhereTheValueBegan)
{
  // The values need 4 + 2 + 1 = 7 bytes. With 6, the first two fit exactly and the last finds no
  // room, so the position stays at 6.
  for (const size_t size : {7u, 6u})
  {
    SCOPED_TRACE(size);
    std::vector<u8> buffer(size, 0xEE);
    StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, VERSION);
    u32 a = 0xAABBCCDD;
    u16 b = 0x1122;
    u8 c = 0x33;
    sw.Do(&a);
    sw.Do(&b);
    sw.Do(&c);
    if (size == 7)
    {
      EXPECT_FALSE(sw.HasError());
      EXPECT_EQ(sw.GetPosition(), 7u);
      EXPECT_EQ(buffer.back(), 0x33);
    }
    else
    {
      EXPECT_TRUE(sw.HasError());
      EXPECT_EQ(sw.GetPosition(), 6u);

      // Once failed, nothing more is written even where it would fit.
      EXPECT_FALSE(sw.WriteData(&c, 0));
      EXPECT_EQ(sw.GetPosition(), 6u);
    }
  }
}

TEST(StateWrapper, ReadsPastTheEndGiveZerosAndStayFailed)
{
  const std::vector<u8> data = Bytes({1, 2, 3});
  StateWrapper sw = Reader(data);
  // Four bytes are wanted and three exist. The value becomes zero as a whole, with no partial
  // load, and the position does not move.
  u32 word = 0xFFFFFFFF;
  sw.Do(&word);
  EXPECT_TRUE(sw.HasError());
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(sw.GetPosition(), 0u);

  // These start out non-zero so that the zeros can only come from the failed reads. The byte would
  // still fit in the three unread ones, but the earlier failure blocks it.
  u8 byte = 0xFF;
  bool flag = true;
  Region region = Region::PAL;
  sw.Do(&byte);
  sw.Do(&flag);
  sw.Do(&region);
  EXPECT_EQ(byte, 0);
  EXPECT_FALSE(flag);
  EXPECT_EQ(region, Region::NTSC_J);

  // The raw primitive leaves its destination alone; DoBytes zeroes it.
  u8 raw[2] = {9, 9};
  EXPECT_FALSE(sw.ReadData(raw, 1));
  EXPECT_EQ(raw[0], 9);
  EXPECT_FALSE(sw.DoBytes(raw, 2));
  EXPECT_EQ(raw[0], 0);
  EXPECT_EQ(raw[1], 0);
}

TEST(StateWrapper, BoolReadsAnyNonZeroByteAsTrueAndWritesOne)
{
  // The 2 matters: a bool must hold 0 or 1, so the byte has to be converted and not copied into
  // it. Saving the result gives 1, so such a byte does not survive a round trip unchanged.
  const std::vector<u8> data = Bytes({2, 0});
  StateWrapper rd = Reader(data);
  bool a = false, b = true;
  rd.Do(&a);
  rd.Do(&b);
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);

  std::vector<u8> out(1);
  StateWrapper wr(std::span<u8>(out), StateWrapper::Mode::Write, VERSION);
  wr.Do(&a);
  EXPECT_EQ(out[0], 1);
}

TEST(StateWrapper, FixedArraysRoundTripAndAShortStreamLoadsWhatFits)
{
  std::array<u16, 3> arr = {1, 2, 3};
  u32 carr[2] = {0x01020304, 0x05060708};
  std::array<std::array<u8, 2>, 2> nested = {{{10, 11}, {12, 13}}};
  std::array<bool, 2> bools = {true, false};

  // Arrays carry no count, since their size is known from the type: three u16, two u32, four u8
  // and two bools make 20 bytes.
  std::vector<u8> buffer(6 + 8 + 4 + 2);
  StateWrapper wr(std::span<u8>(buffer), StateWrapper::Mode::Write, VERSION);
  wr.Do(&arr);
  wr.Do(&carr);
  wr.Do(&nested);
  wr.Do(&bools);
  ASSERT_FALSE(wr.HasError());
  EXPECT_EQ(wr.GetPosition(), buffer.size());

  std::array<u16, 3> arr2{};
  u32 carr2[2] = {};
  std::array<std::array<u8, 2>, 2> nested2{};
  std::array<bool, 2> bools2{};
  StateWrapper rd = Reader(buffer);
  rd.Do(&arr2);
  rd.Do(&carr2);
  rd.Do(&nested2);
  rd.Do(&bools2);
  EXPECT_FALSE(rd.HasError());
  EXPECT_EQ(arr2, arr);
  EXPECT_EQ(carr2[0], carr[0]);
  EXPECT_EQ(carr2[1], carr[1]);
  EXPECT_EQ(nested2, nested);
  EXPECT_EQ(bools2, bools);

  // Five bytes for four u16: the first two elements load, the rest read as zero.
  const std::vector<u8> short_data = Bytes({1, 0, 2, 0, 3});
  // The nines show that elements past the end are overwritten with zero. The third element has one
  // byte left for its two, so the position stays at 4, after the last whole element.
  std::array<u16, 4> partial = {9, 9, 9, 9};
  StateWrapper short_rd = Reader(short_data);
  short_rd.Do(&partial);
  EXPECT_TRUE(short_rd.HasError());
  EXPECT_EQ(partial, (std::array<u16, 4>{1, 2, 0, 0}));
  EXPECT_EQ(short_rd.GetPosition(), 4u);
}

TEST(StateWrapper, VectorsCarryACountAndADamagedCountEmptiesThem)
{
  std::vector<u32> values = {5, 6, 7};
  // A four-byte count and three u32 values make 4 + 3 * 4 = 16 bytes.
  std::vector<u8> buffer(16);
  StateWrapper wr(std::span<u8>(buffer), StateWrapper::Mode::Write, VERSION);
  wr.Do(&values);
  ASSERT_FALSE(wr.HasError());
  EXPECT_EQ(wr.GetPosition(), 16u);
  EXPECT_EQ(buffer[0], 3);

  // Starts with an old element, which the load must replace and not append to.
  std::vector<u32> loaded = {1};
  StateWrapper rd = Reader(buffer);
  rd.Do(&loaded);
  EXPECT_FALSE(rd.HasError());
  EXPECT_EQ(loaded, values);

  // A count larger than what remains must not make the vector grow.
  const std::vector<u8> damaged = Bytes({0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3, 4});
  StateWrapper bad = Reader(damaged);
  bad.Do(&loaded);
  EXPECT_TRUE(bad.HasError());
  EXPECT_TRUE(loaded.empty());
}

TEST(StateWrapper, StringsAreALengthAndTheirBytes)
{
  std::string empty;
  std::string text = "abc";
  std::string_view view = "xy";
  SmallString small("hello");

  // Each term is a four-byte length plus the text: 0, 3, 2 and 5 characters, with no terminator
  // stored.
  std::vector<u8> buffer(4 + 7 + 6 + 9);
  StateWrapper wr(std::span<u8>(buffer), StateWrapper::Mode::Write, VERSION);
  wr.Do(&empty);
  wr.Do(&text);
  wr.Do(&view);
  wr.Do(&small);
  ASSERT_FALSE(wr.HasError());
  EXPECT_EQ(wr.GetPosition(), buffer.size());
  EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 11), Bytes({0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));

  // The old text shows that a stored length of zero clears the string and does not leave it as it
  // was.
  std::string empty2 = "old", text2;
  std::string view2;
  SmallString small2;
  StateWrapper rd = Reader(buffer);
  rd.Do(&empty2);
  rd.Do(&text2);
  rd.Do(&view2);
  rd.Do(&small2);
  EXPECT_FALSE(rd.HasError());
  EXPECT_EQ(empty2, "");
  EXPECT_EQ(text2, "abc");
  EXPECT_EQ(view2, "xy");
  EXPECT_EQ(small2.view(), "hello");
}

TEST(StateWrapper, StringsAreCutAtAnInnerNul)
{
  // Two copies of the same record, a length of 4 and four bytes. The second loads correctly only
  // if the first consumed all four bytes, although just two of them are kept.
  const std::vector<u8> data = Bytes({4, 0, 0, 0, 'a', 'b', 0, 'd', 4, 0, 0, 0, 'a', 'b', 0, 'd'});
  std::string text;
  SmallString small;
  StateWrapper rd = Reader(data);
  rd.Do(&text);
  rd.Do(&small);
  EXPECT_FALSE(rd.HasError());
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(small.view(), "ab");
  EXPECT_EQ(small.length(), 2u);

  // Saving writes all the bytes, then cuts the string the same way, so it equals what a load would give.
  std::string inner("ab\0d", 4);
  std::vector<u8> out(8);
  StateWrapper wr(std::span<u8>(out), StateWrapper::Mode::Write, VERSION);
  wr.Do(&inner);
  EXPECT_EQ(out, std::vector<u8>(data.begin(), data.begin() + 8));
  EXPECT_EQ(inner, "ab");
}

// The length says 5 but two bytes follow. Strings differ here from vectors and queues, which do
// not keep their old contents when the count is bad.
TEST(StateWrapper, AStringRunningPastTheEndKeepsItsOldValue)
{
  const std::vector<u8> data = Bytes({5, 0, 0, 0, 'a', 'b'});
  for (int kind = 0; kind < 2; kind++)
  {
    SCOPED_TRACE(kind);
    std::string text = "keep";
    SmallString small("keep");
    StateWrapper rd = Reader(data);
    if (kind == 0)
      rd.Do(&text);
    else
      rd.Do(&small);
    EXPECT_TRUE(rd.HasError());
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(small.view(), "keep");
  }
}

// The mode is checked by assertion and not through the error flag, so these uses end the process.
// EXPECT_DEATH runs the statement in a child process and matches its error output against the
// pattern.
TEST(StateWrapperDeathTest, StringViewsAndReadOnlySpansCannotBeWrittenThrough)
{
  const std::vector<u8> data = Bytes({0, 0, 0, 0});
  EXPECT_DEATH(
      {
        StateWrapper rd = Reader(data);
        std::string_view view;
        rd.Do(&view);
      },
      "Assertion failed: 'm_mode == Mode::Write' in function Do");
  EXPECT_DEATH(StateWrapper(std::span<const u8>(data), StateWrapper::Mode::Write, VERSION),
               "Assertion failed: 'mode == Mode::Read' in function StateWrapper");
}

TEST(StateWrapper, FIFOQueueIsSavedOldestFirst)
{
  // After fourteen pushes and pops, a ring of 16 slots would hold the next three values in slots
  // 14, 15 and 0. The saved order must follow their age and not their slots.
  FIFOQueue<u16, 16> fifo;
  for (u16 i = 0; i < 14; i++)
    fifo.Push(i);
  for (u16 i = 0; i < 14; i++)
    fifo.Pop();
  fifo.Push(100);
  fifo.Push(101);
  fifo.Push(102);

  std::vector<u8> buffer(4 + 6);
  StateWrapper wr(std::span<u8>(buffer), StateWrapper::Mode::Write, VERSION);
  wr.Do(&fifo);
  ASSERT_FALSE(wr.HasError());
  EXPECT_EQ(buffer, Bytes({3, 0, 0, 0, 100, 0, 101, 0, 102, 0}));

  FIFOQueue<u16, 16> loaded;
  // This element must be gone after the load. The head of 0 and tail of 3 checked below show that
  // the queue is refilled from its start.
  loaded.Push(7);
  StateWrapper rd = Reader(buffer);
  rd.Do(&loaded);
  EXPECT_FALSE(rd.HasError());
  ASSERT_EQ(loaded.GetSize(), 3u);
  EXPECT_EQ(loaded.Peek(0), 100);
  EXPECT_EQ(loaded.Peek(1), 101);
  EXPECT_EQ(loaded.Peek(2), 102);
  EXPECT_EQ(loaded.GetHead(), 0u);
  EXPECT_EQ(loaded.GetTail(), 3u);
}

TEST(StateWrapper, AnOversizedFIFOCountFailsAndEmptiesTheQueue)
{
  std::vector<u8> data = Bytes({17, 0, 0, 0});
  // Supplies all 17 elements, so the stream is long enough and the failure can only come from the
  // count exceeding the capacity of 16. Only the count is consumed, which leaves the position at
  // 4.
  data.resize(4 + 17 * 2, 1);
  FIFOQueue<u16, 16> fifo;
  fifo.Push(5);
  StateWrapper rd = Reader(data);
  rd.Do(&fifo);
  EXPECT_TRUE(rd.HasError());
  EXPECT_TRUE(fifo.IsEmpty());
  EXPECT_EQ(rd.GetPosition(), 4u);
}

TEST(StateWrapper, ShortFIFOStreamsPushZerosAndHeapQueuesWorkAlike)
{
  // Count 3, but only one and a half elements follow: the rest are pushed as zero.
  const std::vector<u8> data = Bytes({3, 0, 0, 0, 0x34, 0x12, 0x56});
  HeapFIFOQueue<u16, 8> fifo;
  StateWrapper rd = Reader(data);
  rd.Do(&fifo);
  EXPECT_TRUE(rd.HasError());
  ASSERT_EQ(fifo.GetSize(), 3u);
  EXPECT_EQ(fifo.Peek(0), 0x1234);
  EXPECT_EQ(fifo.Peek(1), 0);
  EXPECT_EQ(fifo.Peek(2), 0);

  // Writing a queue that does not fit stores the elements that fit, then stops.
  std::vector<u8> out(4 + 3, 0xEE);
  StateWrapper wr(std::span<u8>(out), StateWrapper::Mode::Write, VERSION);
  HeapFIFOQueue<u16, 8> full;
  full.Push(0x0102);
  full.Push(0x0304);
  wr.Do(&full);
  EXPECT_TRUE(wr.HasError());
  EXPECT_EQ(out, Bytes({2, 0, 0, 0, 0x02, 0x01, 0xEE}));
}

TEST(StateWrapper, VersionGatedFieldsTakeTheirDefaultsBelowTheirVersion)
{
  const std::vector<u8> data = Bytes({0x2A, 0, 0, 0, 7, 8});
  // The gate is 5 and is inclusive: version 4 takes the defaults and consumes nothing, while
  // version 5 reads 4 + 2 = 6 bytes.
  for (const u32 version : {4u, 5u})
  {
    SCOPED_TRACE(version);
    StateWrapper rd = Reader(data, version);
    u32 value = 0;
    rd.DoEx(&value, 5, 99u);
    u8 bytes[2] = {};
    const u8 defaults[2] = {0xAA, 0xBB};
    rd.DoBytesEx(bytes, 2, 5, defaults);
    if (version < 5)
    {
      EXPECT_EQ(value, 99u);
      EXPECT_EQ(bytes[0], 0xAA);
      EXPECT_EQ(bytes[1], 0xBB);
      EXPECT_EQ(rd.GetPosition(), 0u);
    }
    else
    {
      EXPECT_EQ(value, 0x2Au);
      EXPECT_EQ(bytes[0], 7);
      EXPECT_EQ(bytes[1], 8);
      EXPECT_EQ(rd.GetPosition(), 6u);
    }
  }

  // The default is taken even after an earlier failure.
  StateWrapper failed = Reader(data, 1);
  failed.SetError();
  u8 bytes[1] = {};
  const u8 def[1] = {0x55};
  EXPECT_TRUE(failed.DoBytesEx(bytes, 1, 5, def));
  EXPECT_EQ(bytes[0], 0x55);
  EXPECT_EQ(failed.GetPosition(), 0u);

  // Writing always transfers.
  std::vector<u8> out(4);
  StateWrapper wr(std::span<u8>(out), StateWrapper::Mode::Write, 1);
  u32 v = 3;
  wr.DoEx(&v, 5, 0u);
  EXPECT_EQ(wr.GetPosition(), 4u);
}

TEST(StateWrapper, MarkerMismatchIsLoggedWithoutRaisingTheErrorFlag)
{
  // A marker is stored like a string, four bytes of length and then its three letters.
  std::vector<u8> buffer(7);
  StateWrapper wr(std::span<u8>(buffer), StateWrapper::Mode::Write, VERSION);
  EXPECT_TRUE(wr.DoMarker("GPU"));

  StateWrapper match = Reader(buffer);
  EXPECT_TRUE(match.DoMarker("GPU"));

  // Created after the matching read, so that the mismatch is the only message it should hold. The
  // offset of 7 in that message is the position after the marker was read, not where it began.
  ScopedLogRecorder log;
  StateWrapper rd = Reader(buffer);
  EXPECT_FALSE(rd.DoMarker("CPU"));
  EXPECT_FALSE(rd.HasError());
  const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
  ASSERT_EQ(messages.size(), 1u);
  const ScopedLogRecorder::Message& msg = messages[0];
  EXPECT_EQ(msg.channel, "StateWrapper");
  EXPECT_EQ(msg.function, "DoMarker");
  EXPECT_EQ(msg.level, LOGLEVEL_ERROR);
  EXPECT_EQ(msg.text, "Marker mismatch at offset 7: found 'GPU' expected 'CPU'");

  // A marker that does not fit is an error, not a mismatch.
  const std::vector<u8> short_buffer(buffer.begin(), buffer.begin() + 5);
  StateWrapper truncated = Reader(short_buffer);
  EXPECT_FALSE(truncated.DoMarker("GPU"));
  EXPECT_TRUE(truncated.HasError());
}

TEST(StateWrapper, SkipAndCheckReadCountRespectTheEnd)
{
  const std::vector<u8> data(8);
  StateWrapper rd = Reader(data);
  // The check does not consume anything, since the skip after it ends at 6. With two bytes left,
  // asking for three fails and also sets the error flag, so even a one-byte skip is then refused.
  EXPECT_TRUE(rd.CheckReadCount(8));
  EXPECT_TRUE(rd.SkipBytes(6));
  EXPECT_EQ(rd.GetPosition(), 6u);
  EXPECT_FALSE(rd.CheckReadCount(3));
  EXPECT_TRUE(rd.HasError());
  EXPECT_FALSE(rd.SkipBytes(1));
  EXPECT_EQ(rd.GetPosition(), 6u);

  StateWrapper past = Reader(data);
  EXPECT_FALSE(past.SkipBytes(9));
  EXPECT_TRUE(past.HasError());
  EXPECT_EQ(past.GetPosition(), 0u);

  // Skipping is for reading only: a writer fails even with room to spare.
  std::vector<u8> out(8);
  StateWrapper wr(std::span<u8>(out), StateWrapper::Mode::Write, VERSION);
  EXPECT_FALSE(wr.SkipBytes(1));
  EXPECT_TRUE(wr.HasError());
}

// A chunked read writes only the chunks that differ, each after its callback, and leaves the rest untouched; a
// short stream zero-fills the block as DoBytes does. Writing is a plain copy.
TEST(StateWrapper, ChunkedReadsWriteOnlyTheChunksThatDiffer)
{
  std::vector<u8> stream(10);
  for (u32 i = 0; i < stream.size(); i++)
    stream[i] = static_cast<u8>(i);
  // Chunks of 4: [0, 4) the same, [4, 8) and the short last one [8, 10) each one byte off.
  std::vector<u8> block = stream;
  block[4] = 0xEE;
  block[8] = 0xEE;

  StateWrapper rd = Reader(stream);
  std::vector<size_t> changed;
  EXPECT_TRUE(rd.DoBytesByChunk(block.data(), block.size(), 4,
                                [&](size_t offset)
                                {
                                  // Called before the chunk is written.
                                  EXPECT_NE(std::memcmp(&block[offset], &stream[offset], 2), 0);
                                  changed.push_back(offset);
                                }));
  EXPECT_EQ(changed, (std::vector<size_t>{4, 8}));
  EXPECT_EQ(block, stream);
  EXPECT_EQ(rd.GetPosition(), 10u);

  const std::vector<u8> short_stream(stream.begin(), stream.begin() + 6);
  StateWrapper short_rd = Reader(short_stream);
  // The callback must not run here, although the zero fill changes the block. Code that relies on
  // it to learn of changes has to check the return value too.
  EXPECT_FALSE(short_rd.DoBytesByChunk(block.data(), block.size(), 4, [](size_t) { ADD_FAILURE(); }));
  EXPECT_TRUE(short_rd.HasError());
  EXPECT_EQ(block, std::vector<u8>(10, 0));

  std::vector<u8> out(10);
  StateWrapper wr(std::span<u8>(out), StateWrapper::Mode::Write, VERSION);
  EXPECT_TRUE(wr.DoBytesByChunk(stream.data(), stream.size(), 4, [](size_t) { ADD_FAILURE(); }));
  EXPECT_EQ(out, stream);
}

TEST(StateWrapper, InPlaceReadsPointIntoTheStreamAndRespectTheEnd)
{
  const std::vector<u8> data = Bytes({1, 2, 3, 4, 5});
  StateWrapper rd = Reader(data);
  // The result is the address inside the vector itself, so it is valid only while that storage is.
  // Reads of 2 and 3 use up the five bytes, and the next one gives null.
  EXPECT_EQ(rd.ReadInPlace(2), data.data());
  EXPECT_EQ(rd.ReadInPlace(3), data.data() + 2);
  EXPECT_EQ(rd.ReadInPlace(1), nullptr);
  EXPECT_TRUE(rd.HasError());

  std::vector<u8> out(4);
  StateWrapper wr(std::span<u8>(out), StateWrapper::Mode::Write, VERSION);
  // A writer has nothing to read in place, so it returns null and sets the error flag.
  EXPECT_EQ(wr.ReadInPlace(1), nullptr);
  EXPECT_TRUE(wr.HasError());
}
