/*
 * Hand-built state sections of chosen versions are loaded into a live controller, and the outcome
 * is read from its ports or from a fresh save. OldState holds the values of a controller at rest,
 * a test changes the few that matter, and Build turns them into bytes, leaving out what the given
 * version did not have. The bytes do not carry their version, so Load must get the same number as
 * Build. The controller is brought to a known condition before the load, because an old state can
 * leave part of its live data in place. The round trip at the current version ties Build's layout
 * to the controller's own.
 */
#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cdrom/cdrom_harness.h"
#include "core/system/system.h"

#include "support/log_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace CDROMTest;
using ::testing::ElementsAre;

namespace
{

// The controller's state section written out field by field, as older versions laid it out.
struct OldState
{
  // The defaults describe an idle drive with its motor on, so a test sets only the fields it is
  // about.
  u16 command = 0xFFFF;
  // 0xFFFF stands for no second response; the seek test relies on this default.
  u16 second_response = 0xFFFF;
  u8 drive_state = 0;
  u8 status = 0x18;
  u8 secondary_status = 0x02;
  u8 mode = 0x20;
  u8 request = 0;
  bool command_event = false;
  u8 enable = 0x1F;
  u8 flag = 0;
  u32 last_interrupt_time = 0;
  u8 pending = 0;
  bool async_event = false;
  std::array<u8, 3> setloc{};
  u32 current_lba = 0;
  u32 seek_start = 0;
  u32 seek_end = 0;
  u32 physical_lba = 0;
  u32 physical_tick = 0;
  u32 carry = 0;
  std::array<bool, 5> flags{}; // setloc pending, read after seek, play after seek, muted, ADPCM muted
  std::array<u8, 4> xa_numbers{};
  bool xa_set = false;
  std::array<u8, 4> header{};
  std::array<u8, 4> subheader{};
  bool header_valid = false;
  std::array<u8, 12> subq{};
  bool auto_pause = true;
  // A value unlike the 0x51424344 a load falls back on, so that the two cannot be confused.
  u32 jitter = 0x01020304;
  u8 report_delay = 0;
  u8 nibble = 0xFF;
  u8 play_track = 0xFF;
  u8 async_parameter = 0;
  s8 fast_forward = 0;
  std::array<u8, 4> volumes = {{0x80, 0, 0, 0x80}};
  std::array<u8, 4> next_volumes = {{0x80, 0, 0, 0x80}};
  std::array<s32, 4> xa_last{};
  std::array<s16, 64> ring{};
  u8 p = 0;
  u8 sixstep = 6;
  std::vector<u8> params, response, async_response;
  u32 read_buffer = 0;
  u32 write_buffer = 0;
  struct Buffer
  {
    // Build needs position <= size <= 2340, since both serve as iterator offsets into data.
    u32 size = 0;
    u32 position = 0;
    std::array<u8, 2340> data{};
  };
  std::array<Buffer, 8> buffers{};
  std::vector<u32> audio;
  u32 requested_lba = 0;
  bool shell_held_open = false;

  // The order of the calls is the layout: DoState reads by position, so a field put in the wrong
  // place shifts everything behind it. Each version test marks the first version that has the
  // field.
  std::vector<u8> Build(u32 version) const
  {
    std::vector<u8> out;
    // Appends the object's bytes in host order with no length, so it suits only plain values and
    // fixed arrays.
    const auto put = [&out](const auto& value)
    {
      const u8* bytes = reinterpret_cast<const u8*>(&value);
      out.insert(out.end(), bytes, bytes + sizeof(value));
    };
    // A FIFO is a 32-bit count followed by just the bytes it holds; an empty one takes four bytes.
    const auto put_fifo = [&](const std::vector<u8>& fifo)
    {
      put(static_cast<u32>(fifo.size()));
      out.insert(out.end(), fifo.begin(), fifo.end());
    };
    put(command);
    if (version >= 53)
      put(second_response);
    put(drive_state);
    put(status);
    put(secondary_status);
    put(mode);
    if (version >= 65)
      put(request);
    put(command_event);
    put(enable);
    put(flag);
    if (version >= 57)
      put(last_interrupt_time);
    put(pending);
    if (version >= 77)
      put(async_event);
    put(setloc);
    put(current_lba);
    put(seek_start);
    put(seek_end);
    if (version >= 49)
    {
      put(physical_lba);
      put(physical_tick);
    }
    if (version >= 54)
      put(carry);
    for (const bool f : flags)
      put(f);
    put(xa_numbers);
    put(xa_set);
    put(header);
    put(subheader);
    put(header_valid);
    put(subq);
    if (version >= 79)
      put(auto_pause);
    if (version >= 80)
      put(jitter);
    if (version >= 70)
      put(report_delay);
    put(nibble);
    put(play_track);
    put(async_parameter);
    if (version >= 49)
      put(fast_forward);
    put(volumes);
    put(next_volumes);
    put(xa_last);
    put(ring);
    put(p);
    put(sixstep);
    put_fifo(params);
    put_fifo(response);
    put_fifo(async_response);
    if (version >= 65)
    {
      put(read_buffer);
      put(write_buffer);
      for (const Buffer& b : buffers)
      {
        put(b.size);
        put(b.position);
        // Before version 92 the bytes already read are left out. With size 2048 and position 1000,
        // version 85 writes 1048 bytes and version 92 all 2048.
        const u32 from = (version >= 92) ? 0 : b.position;
        out.insert(out.end(), b.data.begin() + from, b.data.begin() + b.size);
      }
    }
    else
    {
      put(static_cast<u32>(0));
      put(read_buffer);
      put(write_buffer);
      for (const Buffer& b : buffers)
      {
        // This older form writes all 2340 bytes however few are in use, puts the size after them
        // and has no position.
        put(b.data);
        put(b.size);
      }
    }
    put(static_cast<u32>(audio.size()));
    for (const u32 frame : audio)
      put(frame);
    put(requested_lba);
    // Below version 95 the value is dropped, even when a test has set it.
    if (version >= 95)
      put(shell_held_open);
    return out;
  }
};

class CDROMOldStateTest : public Harness
{
protected:
  // The version makes DoState take the old paths. What the state lacks gets a default or keeps the
  // controller's present value.
  static bool Load(const std::vector<u8>& data, u32 version)
  {
    StateWrapper sw(std::span<const u8>(data), StateWrapper::Mode::Read, version);
    return CDROM::DoState(sw);
  }

  static std::vector<u8> Save()
  {
    // Only scratch space; the buffer is cut to the bytes really written, so that it can be
    // compared whole.
    std::vector<u8> buffer(512 * 1024);
    StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
    EXPECT_TRUE(CDROM::DoState(sw));
    buffer.resize(sw.GetPosition());
    return buffer;
  }

  std::unique_ptr<MemoryDisc> Disc()
  {
    return std::make_unique<MemoryDisc>(
        std::initializer_list<MemoryDisc::TrackSpec>{{CDImage::TrackMode::Mode2Raw, 1000}});
  }

  // Reads sector 300 into buffer 1 and gives the old state of that moment, with the host reading buffer 1 from
  // byte 1000.
  OldState ReadSector300ToBuffer1()
  {
    InsertReady(Disc());
    Send(SETMODE, {0x80});
    Advance(20000000);
    // 00:04:00 is 4 x 75 = LBA 300.
    Send(SETLOC, {0x00, 0x04, 0x00});
    Send(READN);
    EXPECT_TRUE(RunUntilInterrupt(10000000, 100));
    TakeResponse();

    // The state is returned without being loaded, so the caller can fill its data first; until
    // then the controller's own buffer holds the real sector.
    OldState state;
    state.request = 0x80;
    state.read_buffer = 1;
    state.write_buffer = 1;
    state.buffers[1].size = 2048;
    state.buffers[1].position = 1000;
    return state;
  }
};

TEST_F(CDROMOldStateTest, TheCurrentLayoutIsTheOneBuiltHere)
{
  InsertReady(Disc());
  OldState state;
  state.requested_lba = 150;
  state.buffers[3].size = 2048;
  state.buffers[3].position = 100;
  // Offset 5 lies before the position of 100. The byte survives the round trip only if the already
  // read part is saved too.
  state.buffers[3].data[5] = 0x55;
  state.audio = {1, 2, 3};
  const std::vector<u8> built = state.Build(System::SAVE_STATE_VERSION);
  ASSERT_TRUE(Load(built, System::SAVE_STATE_VERSION));
  EXPECT_EQ(Save(), built);
}

// Before whole buffers were saved, only the unread part was: the bytes before the position stay as they were.
TEST_F(CDROMOldStateTest, Version85LoadsTheUnreadPartOfTheBuffers)
{
  OldState state = ReadSector300ToBuffer1();
  // The value wraps at 256: offset 1000 holds 0x88 and offset 2047 holds 0x9F.
  for (u32 i = 0; i < 2048; i++)
    state.buffers[1].data[i] = static_cast<u8>(0xA0 + i);
  ASSERT_TRUE(Load(state.Build(85), 85));

  std::vector<u8> tail;
  // The loaded request byte already has BFRD set, so reading goes on at offset 1000 with no new
  // request.
  for (u32 i = 1000; i < 2048; i++)
    tail.push_back(Read(0, 2));
  EXPECT_EQ(tail[0], static_cast<u8>(0xA0 + 1000));
  EXPECT_EQ(tail.back(), static_cast<u8>(0xA0 + 2047));
}

TEST_F(CDROMOldStateTest, Version85KeepsTheBytesBeforeThePosition)
{
  OldState state = ReadSector300ToBuffer1();
  // All of data is filled, but version 85 writes only offsets 1000 to 2047 of it.
  state.buffers[1].data.fill(0xEE);
  ASSERT_TRUE(Load(state.Build(85), 85));

  // Clearing BFRD rewinds to the start: the first 1000 bytes are still sector 300's.
  Write(0, 3, 0x00);
  Write(0, 3, 0x80);
  // 300 x 7 = 2100, which is 0x34 as a byte and cannot be mistaken for 0xEE.
  EXPECT_EQ(Read(0, 2), MemoryDisc::PatternByte(300, 0));
  for (u32 i = 1; i < 1000; i++)
    Read(0, 2);
  // One read above and 999 in the loop bring the position to 1000, the first byte that came from
  // the state.
  EXPECT_EQ(Read(0, 2), 0xEE);
}

TEST_F(CDROMOldStateTest, Version78DefaultsAutoPauseAndJitter)
{
  InsertReady(Disc());
  OldState state;
  ASSERT_TRUE(Load(state.Build(78), 78));
  // Saved in the current layout, which has both fields, so the values the load chose for them
  // become visible.
  const std::vector<u8> saved = Save();
  // Auto pause pending at byte 76, the jitter state at 77-80 of the current layout.
  EXPECT_EQ(saved[76], 0);
  u32 jitter;
  std::memcpy(&jitter, &saved[77], 4);
  EXPECT_EQ(jitter, 0x51424344u);
}

// A seek saved before drive completions kept their second response: the load gives it back, so the drive sends it.
TEST_F(CDROMOldStateTest, Version60SeekGetsItsSecondResponseBack)
{
  for (const u32 version : {60u, 93u})
  {
    SCOPED_TRACE(version);
    // The fixture is set up once per test, so each pass makes its own fresh controller.
    CDROM::Shutdown();
    CDROM::Initialize();
    InsertReady(Disc());
    Send(SETLOC, {0x00, 0x04, 0x00});
    Command(SEEKL);
    ASSERT_TRUE(RunUntilInterrupt(100000, 1));
    // Only the acknowledge is taken; the seek is still under way when the old state replaces it.
    TakeResponse();

    OldState state;
    state.drive_state = 4; // Seeking (Logical)
    // Motor on (0x02) and seeking (0x40).
    state.secondary_status = 0x42;
    state.setloc = {{0, 4, 0}};
    state.seek_end = 300;
    state.requested_lba = 300;
    ASSERT_TRUE(Load(state.Build(version), version));

    // Kept in a variable and not asserted at once, because running into the limit is the right
    // result for version 93.
    const bool completed = RunUntilInterrupt(100000000, 100);
    if (version == 60)
    {
      ASSERT_TRUE(completed);
      EXPECT_EQ(Flag(), 2);
      TakeResponse();
    }
    else
    {
      EXPECT_FALSE(completed) << "a current state without a second response sends none";
    }
  }
}

// Before the frontend could hold the lid open, an opening lid closed by itself: a state of that time loads with the
// lid closing two seconds after the motor has stopped.
TEST_F(CDROMOldStateTest, Version94LidClosesByItself)
{
  for (const u32 version : {94u, 95u})
  {
    SCOPED_TRACE(version);
    CDROM::Shutdown();
    CDROM::Initialize();
    InsertReady(Disc());
    CDROM::OpenShell();

    OldState state;
    state.drive_state = 1; // Opening Shell
    // Shell Open without the motor bit: there is no run-down to wait for, so the two seconds count
    // from the load.
    state.secondary_status = 0x10;
    // Set for both versions, but only the version 95 bytes contain it, which is the whole
    // difference between the passes.
    state.shell_held_open = true;
    ASSERT_TRUE(Load(state.Build(version), version));
    Advance(2 * System::GetTicksPerSecond());
    EXPECT_EQ(CDROM::IsShellOpen(), version == 95);
  }
}

} // namespace
