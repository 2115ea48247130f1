/*
 * Tests the memory card image functions on a 131072-byte card in memory: formatting, writing,
 * listing, reading, deleting and restoring saves, and the way to and from disk. Directory frame n
 * in block 0 describes block n, and saves occupy blocks 1 to 15. EnumerateFiles turns the
 * directory into FileInfo entries, which ReadFile, DeleteFile and UndeleteFile take to find a
 * save. Small helpers read the raw frames, so results are checked in the stored bytes as well as
 * through the interface.
 */
#include "core/memory_card_image.h"

#include "common/error.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace MemoryCardImage;

namespace
{

std::unique_ptr<CardData> FormattedCard()
{
  auto card = std::make_unique<CardData>();
  Format(card.get());
  return card;
}

// The block number doubles as the frame index, since the directory lies at the start of the card.
// Writing through this pointer does not update the checksum in byte 127.
u8* DirFrame(CardData* card, u32 block)
{
  return card->data() + block * FRAME_SIZE;
}

// The first four bytes in host order, so the expected constants assume a little-endian host.
// Formatted also passes frames 16 to 35, which describe no block.
u32 DirState(const CardData& card, u32 block)
{
  u32 v;
  std::memcpy(&v, card.data() + block * FRAME_SIZE, 4);
  return v;
}

// The next block of the save minus 1, or 0xFFFF when there is none.
u16 DirLink(const CardData& card, u32 block)
{
  u16 v;
  std::memcpy(&v, card.data() + block * FRAME_SIZE + 8, 2);
  return v;
}

// XOR of the first 127 bytes, which is what a valid frame stores in its last byte.
u8 FrameChecksum(const u8* frame)
{
  u8 c = 0;
  for (u32 i = 0; i < FRAME_SIZE - 1; i++)
    c ^= frame[i];
  return c;
}

// A save whose title frame carries the icon flag, palette and title given.
std::vector<u8> MakeSave(size_t size, u8 icon_flag = 0x11, const char* sjis_title = "TEST",
                         std::initializer_list<u16> palette = {})
{
  // The zero fill also ends the title, which is copied without its terminator. size has to cover
  // the title from byte 4 on and two bytes per colour from byte 96 on.
  std::vector<u8> save(size, 0);
  save[0] = 'S';
  save[1] = 'C';
  save[2] = icon_flag;
  std::memcpy(&save[4], sjis_title, std::strlen(sjis_title));
  u32 i = 0;
  for (const u16 colour : palette)
  {
    std::memcpy(&save[96 + i * 2], &colour, 2);
    i++;
  }
  return save;
}

} // namespace

TEST(MemoryCardImage, Formatted)
{
  auto card = FormattedCard();
  EXPECT_TRUE(IsValid(*card));
  EXPECT_TRUE(EnumerateFiles(*card, true).empty());
  EXPECT_EQ(GetFreeBlockCount(*card), 15u);
  // Frame 63, the last of block 0, repeats the header frame.
  EXPECT_EQ(std::memcmp(card->data(), card->data() + 63 * FRAME_SIZE, FRAME_SIZE), 0);
  EXPECT_EQ((*card)[127], 0x0Eu); // 'M' ^ 'C'

  for (u32 block = 1; block < 16; block++)
  {
    EXPECT_EQ(DirState(*card, block), 0xA0u);
    EXPECT_EQ(DirLink(*card, block), 0xFFFFu);
    // The two 0xFF bytes of the link cancel out in the XOR, so only the state byte 0xA0 is left.
    // In the frames checked below all the 0xFF bytes pair up, which gives 0.
    EXPECT_EQ((*card)[block * FRAME_SIZE + 127], 0xA0u);
  }
  for (u32 frame = 16; frame < 36; frame++)
  {
    EXPECT_EQ(DirState(*card, frame), 0xFFFFFFFFu);
    EXPECT_EQ(DirLink(*card, frame), 0xFFFFu);
    EXPECT_EQ((*card)[frame * FRAME_SIZE + 127], 0x00u);
  }
  EXPECT_EQ((*card)[36 * FRAME_SIZE], 0u);
  EXPECT_EQ((*card)[BLOCK_SIZE], 0xFFu);
  EXPECT_EQ((*card)[DATA_SIZE - 1], 0xFFu);
}

TEST(MemoryCardImage, WritesSavesAcrossBlocks)
{
  auto card = FormattedCard();
  // One byte more than a block, so a second block is taken for that byte alone and 15 - 2 = 13
  // stay free.
  std::vector<u8> save = MakeSave(8193);
  save[8192] = 0x77;
  ASSERT_TRUE(WriteFile(card.get(), "BESLES-00000GAME", save, nullptr));
  EXPECT_EQ(GetFreeBlockCount(*card), 13u);

  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename, "BESLES-00000GAME");
  EXPECT_EQ(files[0].size, 8193u);
  EXPECT_EQ(files[0].first_block, 1u);
  EXPECT_EQ(files[0].num_blocks, 2u);
  EXPECT_FALSE(files[0].deleted);

  EXPECT_EQ(DirState(*card, 1), 0x51u);
  EXPECT_EQ(DirLink(*card, 1), 1u); // block 2, minus 1
  EXPECT_EQ(DirState(*card, 2), 0x53u);
  EXPECT_EQ(DirLink(*card, 2), 0xFFFFu);
  for (u32 block = 1; block <= 2; block++)
    EXPECT_EQ((*card)[block * FRAME_SIZE + 127], FrameChecksum(DirFrame(card.get(), block)));

  // The second block holds the last byte, then zeros.
  EXPECT_EQ((*card)[2 * BLOCK_SIZE], 0x77u);
  // Format filled the data blocks with 0xFF, so zeros here show that the write padded the whole
  // block.
  for (u32 i = 1; i < BLOCK_SIZE; i++)
    ASSERT_EQ((*card)[2 * BLOCK_SIZE + i], 0u) << i;

  std::vector<u8> read;
  ASSERT_TRUE(ReadFile(*card, files[0], &read, nullptr));
  // Reading returns whole blocks, 16384 bytes, although the directory keeps the exact size of
  // 8193. Only the length of the original is compared.
  ASSERT_EQ(read.size(), 2u * BLOCK_SIZE);
  EXPECT_TRUE(std::equal(save.begin(), save.end(), read.begin()));
}

TEST(MemoryCardImage, WriteFailures)
{
  auto card = FormattedCard();
  Error error;
  EXPECT_FALSE(WriteFile(card.get(), "X", {}, &error));
  EXPECT_EQ(error.GetDescription(), "Buffer is empty.");

  // Takes 14 of the 15 blocks, so one is left and a save of two cannot fit.
  ASSERT_TRUE(WriteFile(card.get(), "BIG", MakeSave(14 * BLOCK_SIZE), nullptr));
  EXPECT_FALSE(WriteFile(card.get(), "TOOBIG", MakeSave(2 * BLOCK_SIZE), &error));
  EXPECT_EQ(error.GetDescription(), "Insufficient free blocks, 2 blocks are needed, but only have 1.");
  // The failing path must also accept a null error.
  EXPECT_FALSE(WriteFile(card.get(), "TOOBIG", MakeSave(2 * BLOCK_SIZE), nullptr));
}

TEST(MemoryCardImage, NamesAndTitles)
{
  auto card = FormattedCard();
  ASSERT_TRUE(WriteFile(card.get(), "ABCDEFGHIJKLMNOPQRSTUVWXY", MakeSave(100), nullptr));
  // Full-width "ＡＢ" in Shift-JIS, then an ASCII tail.
  ASSERT_TRUE(WriteFile(card.get(), "SJIS", MakeSave(100, 0x11, "\x82\x60\x82\x61 go"), nullptr));

  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 2u);
  // The 25 letters are cut to 20 when written, so a terminator still fits in the 21 bytes of the
  // name field.
  EXPECT_EQ(files[0].filename, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(files[0].title, "TEST");
  EXPECT_EQ(files[1].title, "AB go");

  // A name field with no terminator is read as 21 bytes at most.
  u8* dir = DirFrame(card.get(), 1);
  // Covers bytes 10 to 49, well past the name field, so no zero byte nearby can end the name
  // early.
  std::memset(dir + 10, 'Z', 40);
  EXPECT_EQ(EnumerateFiles(*card, false)[0].filename, std::string(21, 'Z'));
}

TEST(MemoryCardImage, Icons)
{
  auto card = FormattedCard();
  std::vector<u8> save = MakeSave(BLOCK_SIZE, 0x13, "ICON", {0x8000, 0x0000, 0x7FFF, 0x001F});
  // First icon frame: pixels 0..3 use palette entries 0, 1, 2, 3 (low nibble first).
  save[128] = 0x10;
  save[129] = 0x32;
  ASSERT_TRUE(WriteFile(card.get(), "ICON", save, nullptr));

  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 1u);
  // The low digit of the flag 0x13 gives the number of frames.
  ASSERT_EQ(files[0].icon_frames.size(), 3u);
  const auto& px = files[0].icon_frames[0].pixels;
  EXPECT_EQ(px[0], 0xFF000000u); // bit 15 alone: opaque black
  EXPECT_EQ(px[1], 0x00000000u); // transparent
  EXPECT_EQ(px[2], 0xFFFFFFFFu); // (31 * 527 + 23) >> 6 = 255 on each channel
  EXPECT_EQ(px[3], 0xFF0000FFu); // red only
}

TEST(MemoryCardImage, BrokenSavesAreSkipped)
{
  auto card = FormattedCard();
  ASSERT_TRUE(WriteFile(card.get(), "LOOP", MakeSave(2 * BLOCK_SIZE), nullptr));
  // Writing accepts the unknown flag 0x14; it is the listing that leaves the save out.
  ASSERT_TRUE(WriteFile(card.get(), "FLAG", MakeSave(BLOCK_SIZE, 0x14), nullptr));
  ASSERT_TRUE(WriteFile(card.get(), "GOOD", MakeSave(BLOCK_SIZE), nullptr));

  // The last block of LOOP links back to its first.
  u8* last = DirFrame(card.get(), 2);
  // Links hold the block number minus 1, so 0 leads back to block 1 and the chain 1, 2, 1 would
  // never end.
  const u16 back = 0;
  std::memcpy(last + 8, &back, 2);

  ScopedLogRecorder log;
  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename, "GOOD");

  int loops = 0;
  for (const auto& msg : log.GetMessages())
    loops += (msg.text == "Invalid block chain in block 1");
  // Exactly one message: block 2 is in the chain but is not the start of a save, so no second walk
  // begins there.
  EXPECT_EQ(loops, 1);
  EXPECT_TRUE(log.Contains("Unknown icon flag 0x14"));
}

TEST(MemoryCardImage, DeleteAndUndelete)
{
  auto card = FormattedCard();
  ASSERT_TRUE(WriteFile(card.get(), "ONE", MakeSave(BLOCK_SIZE), nullptr));
  std::vector<u8> three = MakeSave(3 * BLOCK_SIZE);
  // A mark in the third block, which comes back in the right place only if the whole chain is
  // restored in order.
  three[2 * BLOCK_SIZE + 5] = 0x99;
  ASSERT_TRUE(WriteFile(card.get(), "THREE", three, nullptr));

  std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 2u);
  const FileInfo live = files[1];

  ScopedLogRecorder log;
  EXPECT_FALSE(UndeleteFile(card.get(), live));
  EXPECT_TRUE(log.Contains("File 'THREE' is not deleted"));

  ASSERT_TRUE(DeleteFile(card.get(), live, false));
  // Deleting only changes the state bytes, 0x51, 0x52 and 0x53 becoming 0xA1, 0xA2 and 0xA3.
  // First, middle and last block stay distinguishable, which is what makes undeleting possible.
  EXPECT_EQ(DirState(*card, 2), 0xA1u);
  EXPECT_EQ(DirState(*card, 3), 0xA2u);
  EXPECT_EQ(DirState(*card, 4), 0xA3u);
  // Deleted blocks count as free: 15 minus the one block of ONE.
  EXPECT_EQ(GetFreeBlockCount(*card), 14u);
  EXPECT_EQ(EnumerateFiles(*card, false).size(), 1u);

  // Listed once, with all its blocks.
  files = EnumerateFiles(*card, true);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].filename, "THREE");
  EXPECT_TRUE(files[1].deleted);
  EXPECT_EQ(files[1].num_blocks, 3u);

  ASSERT_TRUE(UndeleteFile(card.get(), files[1]));
  EXPECT_EQ(DirState(*card, 2), 0x51u);
  EXPECT_EQ(DirState(*card, 3), 0x52u);
  EXPECT_EQ(DirState(*card, 4), 0x53u);
  for (u32 block = 2; block <= 4; block++)
    EXPECT_EQ((*card)[block * FRAME_SIZE + 127], FrameChecksum(DirFrame(card.get(), block)));

  files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 2u);
  std::vector<u8> read;
  ASSERT_TRUE(ReadFile(*card, files[1], &read, nullptr));
  EXPECT_EQ(read, three);
}

TEST(MemoryCardImage, DeletedBlocksAreReusedAndClearedDeletesFree)
{
  auto card = FormattedCard();
  ASSERT_TRUE(WriteFile(card.get(), "A", MakeSave(2 * BLOCK_SIZE), nullptr));
  ASSERT_TRUE(WriteFile(card.get(), "B", MakeSave(BLOCK_SIZE), nullptr));
  const std::vector<FileInfo> files = EnumerateFiles(*card, false);

  // A held blocks 1 and 2 and B holds 3. C then overwrites block 1, which leaves block 2 as a
  // deleted last block without a first.
  ASSERT_TRUE(DeleteFile(card.get(), files[0], false));
  ASSERT_TRUE(WriteFile(card.get(), "C", MakeSave(BLOCK_SIZE), nullptr));
  EXPECT_EQ(EnumerateFiles(*card, false)[0].filename, "C"); // lowest free frame first: block 1
  EXPECT_EQ(EnumerateFiles(*card, false)[0].first_block, 1u);

  const FileInfo b = EnumerateFiles(*card, false)[1];
  EXPECT_EQ(b.filename, "B");
  // Kept to show that clearing wipes the directory frame only: the state returns to 0xA0, the size
  // and name bytes to zero, and the save data stays in its block.
  const u8 data_byte = (*card)[b.first_block * BLOCK_SIZE];
  ASSERT_TRUE(DeleteFile(card.get(), b, true));
  const u8* dir = DirFrame(card.get(), b.first_block);
  EXPECT_EQ(DirState(*card, b.first_block), 0xA0u);
  EXPECT_EQ(DirLink(*card, b.first_block), 0xFFFFu);
  EXPECT_EQ(dir[4], 0u);
  EXPECT_EQ(dir[10], 0u);
  EXPECT_EQ((*card)[b.first_block * BLOCK_SIZE], data_byte);
  // The orphaned last block of A is not a save of its own.
  EXPECT_EQ(EnumerateFiles(*card, true).size(), 1u);
}

TEST(MemoryCardImage, Files)
{
  TempDir dir;
  auto card = FormattedCard();
  ASSERT_TRUE(WriteFile(card.get(), "SAVE", MakeSave(100), nullptr));

  const std::string path = dir.Join("card.mcd");
  ASSERT_TRUE(SaveToFile(*card, path.c_str(), nullptr));
  auto loaded = std::make_unique<CardData>();
  ASSERT_TRUE(LoadFromFile(loaded.get(), path.c_str(), nullptr));
  EXPECT_EQ(*loaded, *card);

  const std::string short_path = dir.Join("short.mcd");
  // The temporary stream closes at the end of this statement, so the 131071 bytes are on disk
  // before the load below.
  std::ofstream(short_path, std::ios::binary).write(reinterpret_cast<const char*>(card->data()), DATA_SIZE - 1);
  ScopedLogRecorder log;
  EXPECT_FALSE(LoadFromFile(loaded.get(), short_path.c_str(), nullptr));
  EXPECT_TRUE(log.Contains("Memory card short.mcd is incorrect size (expected 131072 got 131071)"));

  Error error;
  EXPECT_FALSE(LoadFromFile(loaded.get(), dir.Join("missing.mcd").c_str(), &error));
  EXPECT_FALSE(error.GetDescription().empty());

  EXPECT_FALSE(SaveToFile(*card, dir.Join("no/such/folder/card.mcd").c_str(), &error));
  // The log names the file without its folder and ends with the same text that the caller gets in
  // error.
  EXPECT_TRUE(log.Find("Failed to save memory card 'card.mcd': " + error.GetDescription()).has_value());
}
