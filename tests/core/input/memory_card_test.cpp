/*
 * Drives a memory card byte by byte and checks the answers, the acknowledge flags, the sector data
 * and the file behind the card. Helpers build whole read and write exchanges, push them through
 * Transfer and cut sectors out of the card's data, so the tests compare byte vectors. The file
 * tests open a card in a temporary folder, wait for its worker, change a sector and let emulated
 * time or SaveIfChanged start the save. WaitForPendingSave has to come before a look at the saved
 * file, since another thread writes it. The state tests serialize a card and load the bytes back,
 * some of them patched or cut short.
 */
#include "core/input/memory_card.h"

#include "common/file_system.h"

#include "util/state_wrapper.h"

#include "core/seams/link_seams.h"
#include "core/seams/memory_card_seams.h"
#include "core/system/system.h"

#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"
#include "support/scheduler_ticks.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

using CPUTest::Machine;

namespace
{

// Holds one answer and one acknowledge flag per byte sent, so index i in both vectors belongs to
// input byte i.
struct Exchange
{
  std::vector<u8> out;
  std::vector<bool> ack;
};

// Bytes as the port sends them: the answer starts as 0xFF.
Exchange Transact(MemoryCard& card, const std::vector<u8>& bytes)
{
  Exchange ex;
  // The loop goes on after a byte without acknowledge, so a test can see how the card takes the
  // byte after a refused one, as InvalidCommand does.
  for (const u8 in : bytes)
  {
    u8 out = 0xFF;
    ex.ack.push_back(card.Transfer(in, &out));
    ex.out.push_back(out);
  }
  return ex;
}

// Builds a 140-byte sector read: ten header bytes with the sector number high byte first at
// indices 4 and 5, then 128 steps for the data and 2 for the checksum and the end byte.
std::vector<u8> ReadCommand(u8 msb, u8 lsb)
{
  std::vector<u8> bytes = {0x81, 0x52, 0x00, 0x00, msb, lsb, 0x00, 0x00, 0x00, 0x00};
  bytes.insert(bytes.end(), 128 + 2, 0x00);
  return bytes;
}

// Six header bytes, the data, the checksum and three closing bytes. The caller passes the
// checksum, so a test can send a wrong one.
std::vector<u8> WriteCommand(u16 sector, const std::vector<u8>& data, u8 checksum)
{
  std::vector<u8> bytes = {0x81, 0x57, 0x00, 0x00, static_cast<u8>(sector >> 8), static_cast<u8>(sector)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.push_back(checksum);
  bytes.insert(bytes.end(), {0x00, 0x00, 0x00});
  return bytes;
}

// XOR of both sector number bytes and the data. For sector 0x3FF it starts at 0x03 ^ 0xFF = 0xFC
// before the data is folded in.
u8 SectorChecksum(u16 sector, const std::vector<u8>& data)
{
  u8 c = static_cast<u8>((sector >> 8) ^ (sector & 0xFF));
  for (const u8 b : data)
    c ^= b;
  return c;
}

// Returns a copy, so the result keeps the old bytes when the card is written later. Sector 5 is
// bytes 640 to 767. The number is not checked here: 1023 is the last sector of the 131072 bytes.
std::vector<u8> SectorOf(const MemoryCard& card, u16 sector)
{
  const auto& data = card.GetData();
  return std::vector<u8>(data.begin() + sector * 128, data.begin() + (sector + 1) * 128);
}

// A file that cannot be opened gives an empty vector and no error, so callers check the size or
// the contents.
std::vector<u8> ReadAll(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

bool HasMessage(const LinkSeams::OSDRecorder& osd, std::string_view text)
{
  for (const auto& msg : osd.messages)
  {
    if (msg.text == text)
      return true;
  }
  return false;
}

const u32 SAVE_DELAY = 5 * System::MASTER_CLOCK;

} // namespace

// 0x01 addresses a controller, so the card leaves the answer at 0xFF and stays unselected. The
// same card then still accepts 0x81.
TEST(MemoryCard, SelectsOnlyOn81)
{
  Machine m;
  auto card = MemoryCard::Create();
  Exchange ex = Transact(*card, {0x01});
  EXPECT_EQ(ex.out, (std::vector<u8>{0xFF}));
  EXPECT_EQ(ex.ack, (std::vector<bool>{false}));

  ex = Transact(*card, {0x81});
  EXPECT_EQ(ex.out, (std::vector<u8>{0xFF}));
  EXPECT_EQ(ex.ack, (std::vector<bool>{true}));
}

TEST(MemoryCard, Identify)
{
  Machine m;
  auto card = MemoryCard::Create();
  const Exchange ex = Transact(*card, {0x81, 0x53, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(ex.out, (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  // The last byte of a finished command goes unacknowledged, which ends the exchange.
  EXPECT_EQ(ex.ack, (std::vector<bool>{true, true, true, true, true, true, true, true, true, false}));
}

TEST(MemoryCard, InvalidCommand)
{
  Machine m;
  auto card = MemoryCard::Create();
  // Has to exist before the exchange, as the error is logged during the transfer.
  ScopedLogRecorder log;
  const Exchange ex = Transact(*card, {0x81, 0x4B, 0x81});
  EXPECT_EQ(ex.out, (std::vector<u8>{0xFF, 0x08, 0xFF}));
  EXPECT_EQ(ex.ack, (std::vector<bool>{true, false, true})); // back at Idle, so 0x81 selects again
  const auto msg = log.Find("Invalid command 0x4B");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
  EXPECT_EQ(msg->channel, "MemoryCard");
}

TEST(MemoryCard, ReadMasksTheSector)
{
  Machine m;
  auto card = MemoryCard::Create();
  // 3 is odd, so the 128 values all differ even after wrapping at 256, and a shifted or repeated
  // byte would show.
  for (u32 i = 0; i < 128; i++)
    card->GetData()[1023 * 128 + i] = static_cast<u8>(i * 3 + 1);
  const std::vector<u8> sector = SectorOf(*card, 1023);

  const Exchange ex = Transact(*card, ReadCommand(0xFF, 0xFF));
  ASSERT_EQ(ex.out.size(), 140u);
  const std::vector<u8> head(ex.out.begin(), ex.out.begin() + 10);
  // Index 5 echoes the high address byte as it was sent, 0xFF. Indices 8 and 9 give the sector
  // after masking, 0x03FF.
  EXPECT_EQ(head, (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0xFF, 0x5C, 0x5D, 0x03, 0xFF}));
  EXPECT_EQ(std::vector<u8>(ex.out.begin() + 10, ex.out.begin() + 138), sector);
  // The checksum covers the masked number: 0xFFFF would start the XOR at 0x00 instead of 0xFC.
  EXPECT_EQ(ex.out[138], SectorChecksum(0x3FF, sector));
  EXPECT_EQ(ex.out[139], 0x47u);
  for (size_t i = 0; i < 139; i++)
    EXPECT_TRUE(ex.ack[i]) << i;
  EXPECT_FALSE(ex.ack[139]);
}

TEST(MemoryCard, Write)
{
  Machine m;
  auto card = MemoryCard::Create();
  std::vector<u8> data(128);
  for (u32 i = 0; i < 128; i++)
    data[i] = static_cast<u8>(0x80 + i);

  // A wrong checksum from the host is not reported.
  const u8 wrong = static_cast<u8>(SectorChecksum(5, data) ^ 0xFF);
  // The 138 steps are 6 for the header, 128 for the data at indices 6 to 133, the checksum at 134
  // and three closing ones.
  const Exchange ex = Transact(*card, WriteCommand(5, data, wrong));
  ASSERT_EQ(ex.out.size(), 138u);
  // The FLAG of this command still has bit 3; every data step answers the previous byte.
  EXPECT_EQ(ex.out[1], 0x08u);
  EXPECT_EQ(ex.out[5], 0x00u);   // last byte: the address high byte
  EXPECT_EQ(ex.out[6], 0x05u);   // the address low byte
  EXPECT_EQ(ex.out[7], 0x80u);   // the first data byte
  EXPECT_EQ(ex.out[134], 0xFFu); // checksum step: the last data byte
  EXPECT_EQ(ex.out[135], 0x5Cu);
  EXPECT_EQ(ex.out[136], 0x5Du);
  EXPECT_EQ(ex.out[137], 0x47u);
  EXPECT_FALSE(ex.ack[137]);
  EXPECT_TRUE(ex.ack[136]);
  // The sector is stored in spite of the wrong checksum.
  EXPECT_EQ(SectorOf(*card, 5), data);

  // The next command sees bit 3 cleared, and a reset sets it again.
  EXPECT_EQ(Transact(*card, {0x81, 0x53}).out[1], 0x00u);
  // The exchange above stopped two bytes into a command, so it is dropped before the reset.
  card->ResetTransferState();
  card->Reset();
  EXPECT_EQ(Transact(*card, {0x81, 0x53}).out[1], 0x08u);
}

TEST(MemoryCard, DelayedSave)
{
  Machine m;
  TempDir dir;
  const std::string path = dir.Join("card.mcd");

  LinkSeams::OSDRecorder osd;
  osd.include_other_threads = true;
  auto card = MemoryCard::Open(path);
  card->WaitForPendingSave(); // its worker posts too
  EXPECT_TRUE(HasMessage(osd, "Memory card 'card.mcd' does not exist, creating."));
  ASSERT_TRUE(FileSystem::FileExists(path.c_str()));
  EXPECT_FALSE(card->IsOrWasRecentlyWriting());

  // The same bytes again: nothing to save.
  std::vector<u8> same = SectorOf(*card, 64);
  Transact(*card, WriteCommand(64, same, SectorChecksum(64, same)));
  EXPECT_FALSE(card->IsOrWasRecentlyWriting());

  // Taken before the save, so that the inode number can be compared afterwards.
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  std::vector<u8> changed = same;
  // XOR with a nonzero value changes the byte whatever the card holds there. An unchanged sector
  // would schedule no save.
  changed[10] ^= 0x5A;
  Transact(*card, WriteCommand(64, changed, 0));
  EXPECT_TRUE(card->IsOrWasRecentlyWriting());

  // A later write in the window does not move the save.
  RunCPUTicks(static_cast<s32>(SAVE_DELAY / 2));
  std::vector<u8> later = SectorOf(*card, 65);
  later[0] ^= 1;
  Transact(*card, WriteCommand(65, later, 0));

  // Drops what the creation of the file recorded, so the counts of one below belong to the timed
  // save.
  MemoryCardSeams::ClearSaveThreads();
  osd.messages.clear();
  // Runs to one tick before the deadline counted from the first write. Subtracting SAVE_DELAY / 2
  // instead of running another half keeps the sum exact for an odd delay. Had the second write
  // restarted the delay, the single tick after this would not save.
  RunCPUTicks(static_cast<s32>(SAVE_DELAY - SAVE_DELAY / 2 - 1));
  EXPECT_TRUE(card->IsOrWasRecentlyWriting());
  EXPECT_TRUE(MemoryCardSeams::GetSaveThreads().empty());
  // The deadline tick clears the flag and hands the save to a worker. The file may not be complete
  // yet, hence the wait.
  RunCPUTicks(1);
  EXPECT_FALSE(card->IsOrWasRecentlyWriting());
  card->WaitForPendingSave();

  const auto threads = MemoryCardSeams::GetSaveThreads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_TRUE(HasMessage(osd, "Saved memory card to 'card.mcd'."));
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "memory_card_save_" + path);
  EXPECT_EQ(osd.messages[0].duration, 2.5f);

  const std::vector<u8> file = ReadAll(path);
  // The size has to match first: std::equal with three iterators would read past the card's data
  // if the file were longer.
  ASSERT_EQ(file.size(), MemoryCardImage::DATA_SIZE);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), card->GetData().begin()));

  // Replaced by a rename: a new file, and nothing left beside it.
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  // The empty braces are the end iterator, so this counts the folder's entries. A leftover
  // temporary file would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A save replaces the file through a temporary one; the card keeps the access its owner gave it.
TEST(MemoryCard, SaveKeepsTheFileMode)
{
  Machine m;
  TempDir dir;
  const std::string path = dir.Join("card.mcd");
  auto card = MemoryCard::Open(path);
  card->WaitForPendingSave();
  // A common umask of 022 would take the group write bit of 0664 from a new file, so this mode
  // shows that the access is carried over. 0600 shows that it is not widened.
  for (const mode_t mode : {0644, 0664, 0600})
  {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    std::vector<u8> changed = SectorOf(*card, 64);
    changed[0] ^= 0xFF;
    Transact(*card, WriteCommand(64, changed, 0));
    // Starts the save without running emulated time.
    ASSERT_TRUE(card->SaveIfChanged(false));
    card->WaitForPendingSave();
    // The byte is flipped again in each round, so the file from the round before would not match.
    EXPECT_EQ(ReadAll(path)[64 * 128], changed[0]);

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST(MemoryCard, CardWithoutFileNeverSaves)
{
  Machine m;
  auto card = MemoryCard::Create();
  EXPECT_EQ(card->GetFilename(), "");
  MemoryCardSeams::ClearSaveThreads();
  // A new card counts as changed. Without a file name the first call fails and drops the change,
  // so the second finds nothing to save and succeeds.
  EXPECT_FALSE(card->SaveIfChanged(true));
  EXPECT_TRUE(card->SaveIfChanged(true)); // the change is dropped

  std::vector<u8> data(128, 0x42);
  Transact(*card, WriteCommand(3, data, 0));
  EXPECT_FALSE(card->IsOrWasRecentlyWriting()); // nothing is scheduled
  EXPECT_FALSE(card->SaveIfChanged(true));
  EXPECT_TRUE(MemoryCardSeams::GetSaveThreads().empty());
}

TEST(MemoryCard, FailedSaveIsRetried)
{
  Machine m;
  TempDir dir;
  // The folder is named but not created yet, so the save made on opening has to fail.
  const std::string folder = dir.Join("cards");
  const std::string path = folder + "/card.mcd";

  LinkSeams::OSDRecorder osd;
  osd.include_other_threads = true;
  ScopedLogRecorder log;
  auto card = MemoryCard::Open(path);
  card->WaitForPendingSave();
  EXPECT_FALSE(FileSystem::FileExists(path.c_str()));

  bool found = false;
  for (const auto& msg : osd.messages)
  {
    if (msg.text.starts_with("Failed to save memory card to 'card.mcd': "))
    {
      found = true;
      EXPECT_EQ(msg.duration, 15.0f);
    }
  }
  EXPECT_TRUE(found);

  // Once the folder exists the next flush writes the card.
  std::filesystem::create_directory(folder);
  // The card was not written since it was opened. There is still something to save because the
  // failed attempt left the change pending.
  EXPECT_TRUE(card->SaveIfChanged(true));
  card->WaitForPendingSave();
  EXPECT_EQ(ReadAll(path).size(), MemoryCardImage::DATA_SIZE);
  EXPECT_TRUE(HasMessage(osd, "Saved memory card to 'card.mcd'."));
}

TEST(MemoryCard, UnreadableFileIsKept)
{
  Machine m;
  TempDir dir;
  const std::string path = dir.Join("bad.mcd");
  // One byte short of a full card, which gives the 131071 in the log message.
  std::vector<u8> original(MemoryCardImage::DATA_SIZE - 1);
  for (size_t i = 0; i < original.size(); i++)
    original[i] = static_cast<u8>(i * 7);
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the card opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(original.data()), original.size());

  {
    // Leaving this block destroys the card, so the comparison after it covers the unload too.
    ScopedLogRecorder log;
    LinkSeams::OSDRecorder osd;
    osd.include_other_threads = true;
    auto card = MemoryCard::Open(path);
    EXPECT_TRUE(log.Contains("Memory card bad.mcd is incorrect size (expected 131072 got 131071)"));
    EXPECT_TRUE(HasMessage(osd, "Memory card 'bad.mcd' could not be read: "));
    EXPECT_TRUE(MemoryCardImage::IsValid(card->GetData())); // the game sees a blank card

    // Reset, a state load and the unload write nothing.
    card->Reset();
    std::vector<u8> state(MemoryCardImage::DATA_SIZE + 64);
    StateWrapper writer(std::span<u8>(state), StateWrapper::Mode::Write, 93);
    ASSERT_TRUE(card->DoState(writer));
    StateWrapper reader(std::span<const u8>(state.data(), writer.GetPosition()), StateWrapper::Mode::Read, 93);
    ASSERT_TRUE(card->DoState(reader));
  }
  EXPECT_EQ(ReadAll(path), original);
  EXPECT_FALSE(FileSystem::FileExists((path + ".bak").c_str()));

  // The game's first write moves the file aside, then saves.
  auto card = MemoryCard::Open(path);
  std::vector<u8> data(128, 0x33);
  Transact(*card, WriteCommand(100, data, 0));
  RunCPUTicks(static_cast<s32>(SAVE_DELAY));
  card->WaitForPendingSave();
  // The backup has the 131071 old bytes, while the card's own path now has a full image with
  // sector 100 at bytes 12800 to 12927.
  EXPECT_EQ(ReadAll(path + ".bak"), original);
  const std::vector<u8> saved = ReadAll(path);
  ASSERT_EQ(saved.size(), MemoryCardImage::DATA_SIZE);
  EXPECT_EQ(std::vector<u8>(saved.begin() + 100 * 128, saved.begin() + 101 * 128), data);
}

TEST(MemoryCard, States)
{
  Machine m;
  auto card = MemoryCard::Create();
  std::vector<u8> state(MemoryCardImage::DATA_SIZE + 64);
  StateWrapper writer(std::span<u8>(state), StateWrapper::Mode::Write, 93);
  ASSERT_TRUE(card->DoState(writer));
  const size_t size = writer.GetPosition();
  // Seven bytes of fields stand before the image and one after it.
  EXPECT_EQ(size, 7u + MemoryCardImage::DATA_SIZE + 1u);

  // Address at byte 2 (u16), sector offset at byte 4.
  static constexpr struct
  {
    // 1023 is the last sector and 127 the last offset within one. One more of either makes the
    // load fail.
    u16 address;
    u8 offset;
    bool loads;
  } cases[] = {{1023, 0, true}, {1024, 0, false}, {0, 127, true}, {0, 128, false}};
  for (const auto& c : cases)
  {
    std::vector<u8> patched(state.begin(), state.begin() + size);
    std::memcpy(&patched[2], &c.address, 2);
    patched[4] = c.offset;
    StateWrapper reader(std::span<const u8>(patched), StateWrapper::Mode::Read, 93);
    // The unary plus prints the u8 as a number instead of a character.
    EXPECT_EQ(card->DoState(reader), c.loads) << c.address << "," << +c.offset;
  }

  // Without its last byte the state lacks the field after the image, so the load has to fail.
  StateWrapper short_reader(std::span<const u8>(state.data(), size - 1), StateWrapper::Mode::Read, 93);
  EXPECT_FALSE(card->DoState(short_reader));
}

TEST(MemoryCard, LoadingAStateSavesPendingChangesFirst)
{
  Machine m;
  TempDir dir;
  const std::string path = dir.Join("card.mcd");
  auto card = MemoryCard::Open(path);
  card->WaitForPendingSave();

  // Saved before the write, so this state holds the old sector 200.
  std::vector<u8> state(MemoryCardImage::DATA_SIZE + 64);
  StateWrapper writer(std::span<u8>(state), StateWrapper::Mode::Write, 93);
  ASSERT_TRUE(card->DoState(writer));

  std::vector<u8> data(128, 0x21);
  Transact(*card, WriteCommand(200, data, 0));
  ASSERT_TRUE(card->IsOrWasRecentlyWriting());

  StateWrapper reader(std::span<const u8>(state.data(), writer.GetPosition()), StateWrapper::Mode::Read, 93);
  ASSERT_TRUE(card->DoState(reader));
  // No emulated time has run since the write, so the load itself flushed the change and not the
  // timer.
  EXPECT_FALSE(card->IsOrWasRecentlyWriting());
  card->WaitForPendingSave();
  const std::vector<u8> file = ReadAll(path);
  ASSERT_EQ(file.size(), MemoryCardImage::DATA_SIZE);
  EXPECT_EQ(std::vector<u8>(file.begin() + 200 * 128, file.begin() + 201 * 128), data);
  EXPECT_NE(SectorOf(*card, 200), data); // the state's image is back in the card
}
