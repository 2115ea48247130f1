/*
 * Drives the parallel port through its public calls, first with nothing attached and then with a
 * flash cartridge backed by a temporary image file. The fixture writes an image, fills in the
 * global settings and initialises the port; the tests then send command bytes, move the tick
 * counter and compare reads with the pattern the image was made from. Shutdown saves pending flash
 * changes, so the file on disk is examined after it. A derived fixture adds saving and loading of
 * state, damaged states included. Settings, tick counter and device are global, so they are reset
 * around each test.
 */
#include "core/hw/parallel_port.h"

#include "common/error.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/seams/link_seams.h"
#include "core/system/settings.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<u8>;

// Larger than what the port shows at once: offsets up to 0x3FFFF reach the flash directly, while
// the 0x20000 bytes from 0x40000 show whatever the latch at 0x60001 selects.
constexpr u32 FLASH_SIZE = 524288;
constexpr u32 STATE_VERSION = 93;

Bytes ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, so its absence shows up as a failed
  // comparison.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data)
{
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the port opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes MakeImage(size_t size)
{
  Bytes data(size);
  // The multiplication alone would repeat every 256 bytes. Adding the page number makes
  // neighbouring pages differ: offset 0x1200 holds 0x12 and offset 0x1300 holds 0x13.
  for (size_t i = 0; i < size; i++)
    data[i] = static_cast<u8>(i * 7 + (i >> 8));
  return data;
}

class ParallelPortTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_settings = Settings();
    CPU::g_state.pending_ticks = 0;
    m_image_path = m_tmp.Join("cart.bin");
  }

  void TearDown() override
  {
    // Shutdown may write the image back, so it has to run while m_tmp still exists; members are
    // destroyed after TearDown. Tests that shut the port down themselves reach this as a second
    // call.
    ParallelPort::Shutdown();
    g_settings = Settings();
    CPU::g_state.pending_ticks = 0;
  }

  // Creates the cartridge over an image file of the given contents.
  void CreateCart(const Bytes& image, bool write_enable = true)
  {
    // The file must be complete before Initialize reads it. A later call in the same test
    // overwrites whatever the previous cartridge saved.
    WriteFile(m_image_path, image);
    g_settings.pio_device_type = ParallelPortDevice::XplorerCart;
    g_settings.pio_flash_image_path = m_image_path;
    g_settings.pio_flash_write_enable = write_enable;
    Error error;
    // A fatal assertion leaves just this helper, not the test that called it.
    ASSERT_TRUE(ParallelPort::Initialize(&error)) << error.GetDescription();
  }

  static void Write(u32 offset, u8 value) { ParallelPort::WriteByte(offset, value); }
  static u8 Read(u32 offset) { return ParallelPort::ReadByte(offset); }

  static void Unlock(u8 command, u32 base = 0)
  {
    // A command takes three writes, and the byte of the third selects it. Adding a base of 0x10000
    // turns 0x5555 into 0x15555, which has the same low 15 bits.
    Write(base + 0x5555, 0xAA);
    Write(base + 0x2AAA, 0x55);
    Write(base + 0x5555, command);
  }
  static void EraseCommand(u8 command)
  {
    // Six writes in total: 0x80 announces a second sequence whose last byte picks the action.
    // Besides the chip erase (0x10), the tests use it for ID mode (0x60) and for a page load
    // without a time window (0x20).
    Unlock(0x80);
    Unlock(command);
  }

  // Advances the emulated clock the cartridge reads.
  static void AddTicks(s32 ticks) { CPU::g_state.pending_ticks += ticks; }

  TempDir m_tmp;
  std::string m_image_path;
};

TEST_F(ParallelPortTest, EmptyPortReadsAsOpenBus)
{
  Error error;
  ASSERT_TRUE(ParallelPort::Initialize(&error));
  EXPECT_EQ(Read(0), 0xFF);
  EXPECT_EQ(Read(0x60000), 0xFF);
  Write(0x5555, 0xAA);

  // Starting from zero proves that ReadCode itself stored the all-ones words.
  u32 words[3] = {};
  ParallelPort::ReadCode(0x80, words, 3);
  for (const u32 word : words)
    EXPECT_EQ(word, 0xFFFFFFFFu);

  EXPECT_EQ(ParallelPort::GetMaxStateSize(), 5u);
  // The size follows the setting, as no cartridge has been created here. 655386 is the 5-byte
  // header plus 655381 bytes of device data, of which the flash takes 524288.
  g_settings.pio_device_type = ParallelPortDevice::XplorerCart;
  EXPECT_EQ(ParallelPort::GetMaxStateSize(), 655386u);
}

TEST_F(ParallelPortTest, CreationFailures)
{
  g_settings.pio_device_type = ParallelPortDevice::XplorerCart;
  Error error;
  EXPECT_FALSE(ParallelPort::Initialize(&error));
  EXPECT_EQ(error.GetDescription(), "No cartridge image is selected.");
  EXPECT_EQ(Read(0x60000), 0xFF);

  g_settings.pio_flash_image_path = m_tmp.Join("missing.bin");
  EXPECT_FALSE(ParallelPort::Initialize(&error));
  EXPECT_THAT(error.GetDescription(), ::testing::StartsWith("Failed to read cartridge image 'missing.bin': "));

  // A change of image on a running system reports the failure on screen and leaves the port empty.
  CreateCart(MakeImage(1024));
  // UpdateSettings is given the earlier settings to compare with the global ones, so the copy must
  // be taken before the path changes.
  const Settings old_settings = g_settings;
  g_settings.pio_flash_image_path = m_tmp.Join("missing.bin");
  LinkSeams::OSDRecorder osd;
  ParallelPort::UpdateSettings(old_settings);
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "ParallelPortDevice");
  EXPECT_EQ(osd.messages[0].icon, "\xef\x81\xb1");
  EXPECT_THAT(osd.messages[0].text,
              ::testing::StartsWith("Parallel port device removed: Failed to read cartridge image 'missing.bin': "));
  EXPECT_EQ(osd.messages[0].duration, 15.0f);
  EXPECT_EQ(Read(0), 0xFF);
}

TEST_F(ParallelPortTest, CodeReadsAreLittleEndianPeeks)
{
  CreateCart(MakeImage(4096));
  const Bytes image = MakeImage(4096);
  u32 words[2];
  ParallelPort::ReadCode(0x100, words, 2);
  for (u32 i = 0; i < 2; i++)
  {
    const u32 o = 0x100 + i * 4;
    // For i = 0 the bytes are 0x01, 0x08, 0x0F and 0x16, giving 0x160F0801. The top byte is
    // widened to u32 first because shifting it by 24 as a signed int could overflow.
    EXPECT_EQ(words[i], image[o] | (image[o + 1] << 8) | (image[o + 2] << 16) | (static_cast<u32>(image[o + 3]) << 24));
  }
}

TEST_F(ParallelPortTest, SwitchAndLatchRegisters)
{
  CreateCart(MakeImage(FLASH_SIZE));
  static constexpr std::pair<u32, u8> reads[] = {{0x60000, 0xFF}, {0x60001, 0x00}, {0x60002, 0xFE},
                                                 {0x60003, 0xFF}, {0x6FFF8, 0xFF}, {0x70000, 0xFF}};
  for (const auto& [offset, value] : reads)
    EXPECT_EQ(Read(offset), value) << std::hex << offset;

  const Settings old_settings = g_settings;
  g_settings.pio_switch_active = false;
  ParallelPort::UpdateSettings(old_settings);
  // Turning the switch off clears bit 0 of this register: 0xFF becomes 0xFE.
  EXPECT_EQ(Read(0x60000), 0xFE);

  // The latch maps SRAM or the upper flash banks at 0x40000.
  const Bytes image = MakeImage(FLASH_SIZE);
  EXPECT_EQ(Read(0x40010), image[0x40010]);
  // With 0x20 in the latch the window shows flash from 0x60000, so port offset 0x40010 reads flash
  // offset 0x60010.
  Write(0x60001, 0x20);
  EXPECT_EQ(Read(0x40010), image[0x60010]);
  Write(0x60001, 0x10);
  EXPECT_EQ(Read(0x40010), 0x00);
  Write(0x40010, 0x5A);
  EXPECT_EQ(Read(0x40010), 0x5A);
  Write(0x60001, 0x00);
  // The 0x5A went to SRAM alone; the flash behind the same window offset is unchanged.
  EXPECT_EQ(Read(0x40010), image[0x40010]);

  // Reset clears the SRAM, so after mapping it again the 0x5A written above is gone.
  ParallelPort::Reset();
  Write(0x60001, 0x10);
  EXPECT_EQ(Read(0x40010), 0x00);
}

TEST_F(ParallelPortTest, IDModeEntersAndLeaves)
{
  const Bytes image = MakeImage(FLASH_SIZE);
  CreateCart(image);

  // Unlock addresses match on their low 15 bits.
  for (const u32 base : {0u, 0x10000u})
  {
    Unlock(0x90, base);
    EXPECT_EQ(Read(0), 0x1F);
    EXPECT_EQ(Read(1), 0xA4);
    // The lowest address bit chooses between the two ID bytes: even offsets give 0x1F, odd ones
    // 0xA4.
    EXPECT_EQ(Read(0x1234), 0x1F);
    Unlock(0xF0, base);
    EXPECT_EQ(Read(0), image[0]);
    EXPECT_EQ(Read(1), image[1]);
  }

  // The six-write form reaches the same ID mode as the single 0x90 command.
  EraseCommand(0x60);
  EXPECT_EQ(Read(3), 0xA4);
  Unlock(0xF0);

  // A broken sequence does nothing; a new start restarts it.
  Write(0x5555, 0xAA);
  // 0x54 in place of 0x55 drops the sequence, so the 0x90 that follows has no effect.
  Write(0x2AAA, 0x54);
  Write(0x5555, 0x90);
  EXPECT_EQ(Read(0), image[0]);
  Write(0x5555, 0xAA);
  // The repeated 0xAA is wrong as a second step but valid as a first one, so the sequence counts
  // from here.
  Write(0x5555, 0xAA);
  Write(0x2AAA, 0x55);
  Write(0x5555, 0x90);
  EXPECT_EQ(Read(0), 0x1F);
}

TEST_F(ParallelPortTest, ChipEraseWritesTheWholeFlashBack)
{
  CreateCart(MakeImage(1000));
  EraseCommand(0x10);
  for (const u32 offset : {0u, 999u, 0x3FFFFu})
    EXPECT_EQ(Read(offset), 0xFF);

  ParallelPort::Shutdown();
  // The file held 1000 bytes; an erase changes the full flash, so all 524288 bytes are saved.
  EXPECT_EQ(ReadFile(m_image_path), Bytes(FLASH_SIZE, 0xFF));
}

TEST_F(ParallelPortTest, PageProgramFillsOnePage)
{
  const Bytes image = MakeImage(FLASH_SIZE);
  CreateCart(image);

  Unlock(0xA0);
  Write(0x1200, 0x11);
  Write(0x1201, 0x22);
  {
    ScopedLogRecorder log;
    Write(0x1300, 0x33);
    EXPECT_TRUE(log.Contains("Flash page load to 0x01300 is outside page 0x01200"));
  }
  // The byte aimed at 0x1300 is dropped but still counts towards the 256. Two good bytes, that one
  // and the 253 written here fill the load, with i = 255 landing at 0x12FE, so 0x12FF gets no
  // byte.
  for (u32 i = 3; i < 256; i++)
    Write(0x1200 + (i - 1), static_cast<u8>(i));

  // The 256th byte ended the load: the next write is an ordinary command byte.
  Write(0x12FF, 0x99);
  EXPECT_EQ(Read(0x1200), 0x11);
  EXPECT_EQ(Read(0x1201), 0x22);
  EXPECT_EQ(Read(0x1202), 3);
  EXPECT_EQ(Read(0x12FE), 255);
  // Loading a page erases it first: the unloaded last byte reads 0xFF, not the 0x0B of the image
  // or the 0x99 sent too late.
  EXPECT_EQ(Read(0x12FF), 0xFF);
  EXPECT_EQ(Read(0x1300), image[0x1300]);
  EXPECT_EQ(Read(0x11FF), image[0x11FF]);
}

TEST_F(ParallelPortTest, StatusReadEndsTheLoad)
{
  const Bytes image = MakeImage(FLASH_SIZE);
  CreateCart(image);

  Unlock(0xA0);
  Write(0x400, 0x80);
  EXPECT_EQ(Read(0x400), 0x40); // bit 7 inverted, bit 6 set
  // The first read reported status and closed the load, so the second returns the stored byte.
  EXPECT_EQ(Read(0x400), 0x80);
  EXPECT_EQ(Read(0x401), 0xFF);

  // The toggle bit alternates between loads.
  Unlock(0xA0);
  Write(0x500, 0x00);
  // Bit 7 is again the inverse of the loaded byte, now 0x00, and bit 6 is clear this time: 0x80.
  EXPECT_EQ(Read(0x500), 0x80);
}

TEST_F(ParallelPortTest, LoadWindowTimesOut)
{
  const Bytes image = MakeImage(FLASH_SIZE);
  CreateCart(image);

  // Within 5079 ticks the byte is loaded; from 5080 on it is a command byte (here the start of an ID sequence).
  Unlock(0xA0);
  AddTicks(5079);
  Write(0x600, 0x12);
  AddTicks(5080);
  Write(0x5555, 0xAA);
  Write(0x2AAA, 0x55);
  Write(0x5555, 0x90);
  EXPECT_EQ(Read(0), 0x1F);
  // ID mode hides the flash contents, so it must be left before the loaded byte can be checked.
  Unlock(0xF0);
  EXPECT_EQ(Read(0x600), 0x12);
  EXPECT_EQ(Read(0x5555), image[0x5555]);

  // A status read after the window reads data and ends the load.
  Unlock(0xA0);
  Write(0x700, 0x34);
  AddTicks(5080);
  EXPECT_EQ(Read(0x700), 0x34);

  // The 0x80/0x20 form has no window.
  EraseCommand(0x20);
  Write(0x800, 0x56);
  AddTicks(100000);
  Write(0x801, 0x78);
  // A read during an open load would return status, so Reset ends the load instead. The programmed
  // bytes survive it.
  ParallelPort::Reset();
  EXPECT_EQ(Read(0x800), 0x56);
  EXPECT_EQ(Read(0x801), 0x78);
}

TEST_F(ParallelPortTest, ImageSizeLimitsWhatIsWrittenBack)
{
  constexpr u32 size = 300 * 1024;
  const Bytes image = MakeImage(size);
  CreateCart(image);
  // 300 KiB is 0x4B000, so the last image byte lies at 0x4AFFF and is read through the window at
  // 0x40000.
  EXPECT_EQ(Read(size - 1), image[size - 1]);
  EXPECT_EQ(Read(0x4B000 + 0x100), 0xFF); // above 300 KiB, through the upper-bank window

  Unlock(0xA0);
  for (u32 i = 0; i < 256; i++)
    Write(0x100 + i, 0);
  ParallelPort::Shutdown();
  Bytes expected = image;
  std::fill(expected.begin() + 0x100, expected.begin() + 0x200, 0);
  // Programming inside the image leaves the file at its original length, without the 0xFF filler
  // above it.
  EXPECT_EQ(ReadFile(m_image_path), expected);

  // Programming beyond the image grows it to the end of that page; the window maps 0x40000 + offset.
  CreateCart(image);
  Write(0x60001, 0x20);
  Unlock(0xA0);
  // The latch value 0x20 adds 0x20000 to window offsets: 0x50005 becomes 0x70005.
  Write(0x40000 + 0x10005, 0xAB); // flash offset 0x70005
  ParallelPort::Shutdown();
  const Bytes grown = ReadFile(m_image_path);
  // The page runs from 0x70000 to 0x700FF, hence the size 0x70100. The gap after the old end is
  // filled with 0xFF, and a load of a single byte is saved although Shutdown cut it short.
  ASSERT_EQ(grown.size(), 0x70100u);
  EXPECT_EQ(grown[0x70005], 0xAB);
  EXPECT_EQ(grown[0x70004], 0xFF);
  EXPECT_EQ(grown[size], 0xFF);
}

TEST_F(ParallelPortTest, LargerImageUsesItsFirstHalfMegabyte)
{
  const Bytes image = MakeImage(FLASH_SIZE + 100);
  // The recorder must exist before CreateCart, because the message is logged during Initialize.
  ScopedLogRecorder log;
  CreateCart(image);
  EXPECT_TRUE(log.Contains("Cartridge image is 524388 bytes, only the first 524288 are used."));
  EXPECT_EQ(Read(0x3FFFF), image[0x3FFFF]);
}

TEST_F(ParallelPortTest, WritesDisabledNeverTouchTheImage)
{
  const Bytes image = MakeImage(4096);
  CreateCart(image, false);
  EraseCommand(0x10);
  Unlock(0xA0);
  Write(0, 0);
  ParallelPort::Shutdown();
  EXPECT_EQ(ReadFile(m_image_path), image);

  // Switching writes on later saves what was changed before.
  CreateCart(image, false);
  EraseCommand(0x10);
  const Settings old_settings = g_settings;
  g_settings.pio_flash_write_enable = true;
  // The running cartridge has to keep its contents here; reading the file again would lose the
  // erase.
  ParallelPort::UpdateSettings(old_settings);
  ParallelPort::Shutdown();
  EXPECT_EQ(ReadFile(m_image_path), Bytes(FLASH_SIZE, 0xFF));
}

TEST_F(ParallelPortTest, FailedImageWriteIsReportedAndKeepsTheOldFile)
{
  CreateCart(MakeImage(4096));
  EraseCommand(0x10);

  // The image path turns into a non-empty folder, which no rename can replace.
  std::filesystem::remove(m_image_path);
  std::filesystem::create_directory(m_image_path);
  WriteFile(m_image_path + "/keep", {1, 2, 3});

  ScopedLogRecorder log;
  LinkSeams::OSDRecorder osd;
  ParallelPort::Shutdown();
  EXPECT_THAT(log.GetMessages(),
              ::testing::Contains(::testing::AllOf(
                  ::testing::Field(&ScopedLogRecorder::Message::level, LOGLEVEL_ERROR),
                  ::testing::Field(&ScopedLogRecorder::Message::text,
                                   ::testing::StartsWith("Failed to write cartridge image 'cart.bin': ")))));
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "ParallelPortImageWrite");
  EXPECT_EQ(osd.messages[0].icon, "\xef\x81\xb1");
  EXPECT_THAT(osd.messages[0].text, ::testing::StartsWith("Failed to write cartridge image 'cart.bin': "));
  EXPECT_EQ(ReadFile(m_image_path + "/keep"), (Bytes{1, 2, 3}));

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_tmp.path()))
    names.push_back(entry.path().filename().string());
  // An exact match on the folder listing shows that the failed save left no temporary file behind.
  EXPECT_THAT(names, ::testing::ElementsAre("cart.bin"));
}

class ParallelPortStateTest : public ParallelPortTest
{
protected:
  Bytes Save()
  {
    Bytes buffer(ParallelPort::GetMaxStateSize());
    StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, STATE_VERSION);
    // A non-fatal check is needed because fatal ones work only in functions returning void.
    EXPECT_TRUE(ParallelPort::DoState(sw));
    // The buffer starts at the maximum size and is cut to what was really written.
    buffer.resize(sw.GetPosition());
    return buffer;
  }

  bool Load(const Bytes& buffer)
  {
    StateWrapper sw(std::span<const u8>(buffer), StateWrapper::Mode::Read, STATE_VERSION);
    return ParallelPort::DoState(sw);
  }
};

TEST_F(ParallelPortStateTest, RoundTripRestoresFlashAndCommandState)
{
  const Bytes image = MakeImage(4096);
  CreateCart(image);
  Write(0x60001, 0x10);
  Write(0x40020, 0x77);
  Unlock(0x90);

  const Bytes state = Save();
  ASSERT_EQ(state.size(), 655386u);
  EXPECT_EQ(state[0], 1);

  Unlock(0xF0);
  EraseCommand(0x10);
  Write(0x60001, 0x00);
  ASSERT_TRUE(Load(state));
  // The state was saved in ID mode, so that mode returns although it had been left before loading.
  EXPECT_EQ(Read(0), 0x1F);
  Unlock(0xF0);
  EXPECT_EQ(Read(0), image[0]);
  Write(0x60001, 0x10);
  EXPECT_EQ(Read(0x40020), 0x77);
}

TEST_F(ParallelPortStateTest, OtherDeviceStateIsSkippedAndTheCartridgeReset)
{
  const Bytes empty_state = Save();
  ASSERT_EQ(empty_state.size(), 5u);

  CreateCart(MakeImage(4096));
  Unlock(0x90);
  ScopedLogRecorder log;
  EXPECT_TRUE(Load(empty_state));
  EXPECT_TRUE(log.Contains("Save state has parallel port device None, but XplorerCart is in use."));
  // Image byte 0 is 0x00, so reading it rather than 0x1F shows that ID mode was ended.
  EXPECT_EQ(Read(0), MakeImage(1)[0]);

  // And the other way: the cartridge's bytes are passed over.
  const Bytes cart_state = Save();
  ParallelPort::Shutdown();
  g_settings.pio_device_type = ParallelPortDevice::None;
  ASSERT_TRUE(ParallelPort::Initialize(nullptr));
  Bytes extended = cart_state;
  // With one byte more than the state holds, the position check proves that skipping follows the
  // stored size and not the end of the stream.
  extended.push_back(0xEE);
  StateWrapper sw(std::span<const u8>(extended), StateWrapper::Mode::Read, STATE_VERSION);
  EXPECT_TRUE(ParallelPort::DoState(sw));
  EXPECT_EQ(sw.GetPosition(), cart_state.size());

  // A stored size past the stream's end fails the load.
  Bytes truncated = cart_state;
  truncated.resize(1000);
  EXPECT_FALSE(Load(truncated));
}

TEST_F(ParallelPortStateTest, DamagedCartridgeStatesAreRefused)
{
  const Bytes image = MakeImage(4096);
  CreateCart(image);
  const Bytes good = Save();

  // The image size lies just after the 5-byte header and the flash data.
  constexpr size_t image_size_offset = 5 + FLASH_SIZE;
  Bytes oversized = good;
  oversized[5] = static_cast<u8>(~image[0]); // flash data that must not reach the cartridge
  // For this 4096-byte image the field holds 0x00001000, lowest byte first. The change makes it
  // 0x00101000, more than the flash can hold.
  oversized[image_size_offset + 2] = 0x10;
  oversized[image_size_offset + 3] = 0x00;
  ScopedLogRecorder log;
  EXPECT_FALSE(Load(oversized));
  // Refusal must come before anything is copied: the altered first flash byte, 0xFF, has not
  // replaced the 0x00 in use.
  EXPECT_EQ(Read(0), image[0]);

  Bytes wrong_size = good;
  // Byte 1 is the lowest byte of the stored size, so the header now claims 655382 bytes.
  wrong_size[1] = static_cast<u8>(good[1] + 1);
  EXPECT_FALSE(Load(wrong_size));
  EXPECT_TRUE(log.Contains("Parallel port device state is 655381 bytes, expected 655382."));

  // Nothing of the refused states is written back.
  EraseCommand(0x10);
  // Loading must restore both contents and image size after the erase, or Shutdown would save
  // 524288 bytes of 0xFF.
  ASSERT_TRUE(Load(good));
  ParallelPort::Shutdown();
  EXPECT_EQ(ReadFile(m_image_path), image);
}

} // namespace
