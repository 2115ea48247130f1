/*
 * Tests the PlayStation memory card image code on cards built in memory: formatting, writing,
 * listing, reading, deleting and restoring saves, plus import and export of whole cards and single
 * saves. Most tests take a formatted card, put saves on it with WriteFile, and pass the FileInfo
 * that EnumerateFiles returns to the read, delete or export call. Such a FileInfo describes the
 * card at the time of listing, so tests list again after a change. Small helpers read or damage
 * the raw directory frames, which lets a test check the stored bytes and not just the reported
 * result. Failing calls are also checked for their message and for leaving the card or target file
 * as it was.
 */
#include "core/input/memory_card_image.h"

#include "common/error.h"

#include "support/file_size_limit.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Frame n of block 0 describes data block n, so the block number doubles as the frame number:
// block 2 has its entry at byte 256. Frame 0 is the card header and not an entry.
u8* DirFrame(CardData* card, u32 block)
{
  return card->data() + block * FRAME_SIZE;
}

u32 DirState(const CardData& card, u32 block)
{
  // The first word of a frame is its state. The tests meet 0xA0 for a free block, 0x51, 0x52 and
  // 0x53 for the first, middle and last block of a live save, and 0xA1, 0xA2 and 0xA3 for the same
  // blocks once deleted.
  u32 v;
  std::memcpy(&v, card.data() + block * FRAME_SIZE, 4);
  return v;
}

u16 DirLink(const CardData& card, u32 block)
{
  // The link at byte 8 is the next block number minus 1, so a link to block 2 is stored as 1.
  // 0xFFFF ends the chain.
  u16 v;
  std::memcpy(&v, card.data() + block * FRAME_SIZE + 8, 2);
  return v;
}

u8 FrameChecksum(const u8* frame)
{
  u8 c = 0;
  // The checksum is the XOR of the first 127 bytes and is stored in the last one, which must stay
  // out of the sum. A free entry holds 0xA0 and the link bytes FF FF; the two FF cancel, leaving
  // 0xA0.
  for (u32 i = 0; i < FRAME_SIZE - 1; i++)
    c ^= frame[i];
  return c;
}

// A save whose title frame carries the icon flag, palette and title given.
std::vector<u8> MakeSave(size_t size, u8 icon_flag = 0x11, const char* sjis_title = "TEST",
                         std::initializer_list<u16> palette = {})
{
  // The zero fill matters: it ends the title, which is copied without its terminator, and leaves
  // unused palette entries transparent. size must have room for the title at byte 4 and for the
  // palette given.
  std::vector<u8> save(size, 0);
  save[0] = 'S';
  save[1] = 'C';
  save[2] = icon_flag;
  std::memcpy(&save[4], sjis_title, std::strlen(sjis_title));
  u32 i = 0;
  for (const u16 colour : palette)
  {
    // Palette entries are 16-bit words from byte 96. Sixteen of them reach byte 128, where the
    // pixels of the first icon begin.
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
  // A card has 16 blocks, but block 0 holds the directory, which leaves 15 for saves.
  EXPECT_EQ(GetFreeBlockCount(*card), 15u);
  // Frame 63, the last of block 0, is a copy of the header frame.
  EXPECT_EQ(std::memcmp(card->data(), card->data() + 63 * FRAME_SIZE, FRAME_SIZE), 0);
  EXPECT_EQ((*card)[127], 0x0Eu); // 'M' ^ 'C'

  for (u32 block = 1; block < 16; block++)
  {
    EXPECT_EQ(DirState(*card, block), 0xA0u);
    EXPECT_EQ(DirLink(*card, block), 0xFFFFu);
    EXPECT_EQ((*card)[block * FRAME_SIZE + 127], 0xA0u);
  }
  // These 20 frames follow the 15 directory entries. Their six FF bytes, four of state and two of
  // link, cancel in pairs, so the checksum is 0.
  for (u32 frame = 16; frame < 36; frame++)
  {
    EXPECT_EQ(DirState(*card, frame), 0xFFFFFFFFu);
    EXPECT_EQ(DirLink(*card, frame), 0xFFFFu);
    EXPECT_EQ((*card)[frame * FRAME_SIZE + 127], 0x00u);
  }
  // The rest of block 0 is zero while data blocks are filled with 0xFF. The checks touch the first
  // byte after the frame list and both ends of the data area.
  EXPECT_EQ((*card)[36 * FRAME_SIZE], 0u);
  EXPECT_EQ((*card)[BLOCK_SIZE], 0xFFu);
  EXPECT_EQ((*card)[DATA_SIZE - 1], 0xFFu);
}

TEST(MemoryCardImage, WritesSavesAcrossBlocks)
{
  auto card = FormattedCard();
  // One byte more than a block, the smallest size that needs a second one. The marker in that last
  // byte shows that the tail lands at the start of block 2.
  std::vector<u8> save = MakeSave(8193);
  save[8192] = 0x77;
  ASSERT_TRUE(WriteFile(card.get(), "BESLES-00000GAME", save, nullptr));
  EXPECT_EQ(GetFreeBlockCount(*card), 13u);

  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename, "BESLES-00000GAME");
  // The directory keeps the exact byte size, while ReadFile further down returns whole blocks,
  // 16384 bytes for this save.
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
  // The zeros show that the tail of a part-filled block is overwritten and doesn't keep the 0xFF
  // of formatting. ASSERT stops at the first wrong byte instead of reporting thousands.
  for (u32 i = 1; i < BLOCK_SIZE; i++)
    ASSERT_EQ((*card)[2 * BLOCK_SIZE + i], 0u) << i;

  std::vector<u8> read;
  ASSERT_TRUE(ReadFile(*card, files[0], &read, nullptr));
  ASSERT_EQ(read.size(), 2u * BLOCK_SIZE);
  EXPECT_TRUE(std::equal(save.begin(), save.end(), read.begin()));
}

TEST(MemoryCardImage, WriteFailures)
{
  auto card = FormattedCard();
  Error error;
  EXPECT_FALSE(WriteFile(card.get(), "X", {}, &error));
  EXPECT_EQ(error.GetDescription(), "Buffer is empty.");

  // Fourteen of the 15 blocks are taken, so one is left and a two-block save can't fit.
  ASSERT_TRUE(WriteFile(card.get(), "BIG", MakeSave(14 * BLOCK_SIZE), nullptr));
  EXPECT_FALSE(WriteFile(card.get(), "TOOBIG", MakeSave(2 * BLOCK_SIZE), &error));
  EXPECT_EQ(error.GetDescription(), "Insufficient free blocks, 2 blocks are needed, but only have 1.");
  // The same failure again without an Error object, since callers may pass null.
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
  // The 25-character name given is cut to 20 on writing. The title of the second save shows
  // full-width letters turned into plain ASCII.
  EXPECT_EQ(files[0].filename, "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(files[0].title, "TEST");
  EXPECT_EQ(files[1].title, "AB go");

  // A name field with no terminator is read as 21 bytes at most.
  u8* dir = DirFrame(card.get(), 1);
  // The name field starts at byte 10. Forty bytes run past its end but stay inside the 128-byte
  // frame, so the neighbouring entry is not harmed. The checksum is not renewed, and the save is
  // still listed.
  std::memset(dir + 10, 'Z', 40);
  EXPECT_EQ(EnumerateFiles(*card, false)[0].filename, std::string(21, 'Z'));
}

TEST(MemoryCardImage, Icons)
{
  auto card = FormattedCard();
  // The low digit of the icon flag 0x13 gives the three icon frames expected below. The four
  // colours cover the special cases: only bit 15 set, fully zero, white and a single channel.
  std::vector<u8> save = MakeSave(BLOCK_SIZE, 0x13, "ICON", {0x8000, 0x0000, 0x7FFF, 0x001F});
  // First icon frame: pixels 0..3 use palette entries 0, 1, 2, 3 (low nibble first).
  save[128] = 0x10;
  // Two pixels share a byte. 0x10 gives entry 0 then 1, and 0x32 gives entry 2 then 3.
  save[129] = 0x32;
  ASSERT_TRUE(WriteFile(card.get(), "ICON", save, nullptr));

  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(files[0].icon_frames.size(), 3u);
  const auto& px = files[0].icon_frames[0].pixels;
  EXPECT_EQ(px[0], 0xFF000000u); // bit 15 alone: opaque black
  EXPECT_EQ(px[1], 0x00000000u); // transparent
  EXPECT_EQ(px[2], 0xFFFFFFFFu); // (31 * 527 + 23) >> 6 = 255 on each channel
  // Red sits in the lowest byte of the 32-bit pixel and alpha in the highest.
  EXPECT_EQ(px[3], 0xFF0000FFu); // red only
}

TEST(MemoryCardImage, BrokenSavesAreSkipped)
{
  auto card = FormattedCard();
  // Blocks are handed out from the lowest up: LOOP gets 1 and 2, FLAG gets 3 and GOOD gets 4. The
  // frame edited below relies on this.
  ASSERT_TRUE(WriteFile(card.get(), "LOOP", MakeSave(2 * BLOCK_SIZE), nullptr));
  ASSERT_TRUE(WriteFile(card.get(), "FLAG", MakeSave(BLOCK_SIZE, 0x14), nullptr));
  ASSERT_TRUE(WriteFile(card.get(), "GOOD", MakeSave(BLOCK_SIZE), nullptr));

  // The last block of LOOP links back to its first.
  u8* last = DirFrame(card.get(), 2);
  // A link is the block number minus 1, so 0 points at block 1. A reader that follows links
  // without a check would circle here forever.
  const u16 back = 0;
  std::memcpy(last + 8, &back, 2);

  ScopedLogRecorder log;
  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename, "GOOD");

  int loops = 0;
  // The messages are counted, not just searched for, so that a loop reported once per step would
  // fail the test.
  for (const auto& msg : log.GetMessages())
    loops += (msg.text == "Invalid block chain in block 1");
  EXPECT_EQ(loops, 1);
  EXPECT_TRUE(log.Contains("Unknown icon flag 0x14"));
}

TEST(MemoryCardImage, DeleteAndUndelete)
{
  auto card = FormattedCard();
  ASSERT_TRUE(WriteFile(card.get(), "ONE", MakeSave(BLOCK_SIZE), nullptr));
  std::vector<u8> three = MakeSave(3 * BLOCK_SIZE);
  // The marker lies in the third block, so the final comparison also proves that the restored
  // chain reaches that far.
  three[2 * BLOCK_SIZE + 5] = 0x99;
  ASSERT_TRUE(WriteFile(card.get(), "THREE", three, nullptr));

  std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 2u);
  const FileInfo live = files[1];

  ScopedLogRecorder log;
  // Restoring a live save has to be refused; otherwise its valid states would be changed as if
  // they were deleted ones.
  EXPECT_FALSE(UndeleteFile(card.get(), live));
  EXPECT_TRUE(log.Contains("File 'THREE' is not deleted"));

  // Deleting without clearing only changes the states, from 0x51, 0x52 and 0x53 to 0xA1, 0xA2 and
  // 0xA3. The position in the chain can still be told from them, which makes the restore possible.
  // The blocks count as free at once: 15 - 1 = 14.
  ASSERT_TRUE(DeleteFile(card.get(), live, false));
  EXPECT_EQ(DirState(*card, 2), 0xA1u);
  EXPECT_EQ(DirState(*card, 3), 0xA2u);
  EXPECT_EQ(DirState(*card, 4), 0xA3u);
  EXPECT_EQ(GetFreeBlockCount(*card), 14u);
  EXPECT_EQ(EnumerateFiles(*card, false).size(), 1u);

  // Listed once, with all its blocks.
  files = EnumerateFiles(*card, true);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].filename, "THREE");
  EXPECT_TRUE(files[1].deleted);
  EXPECT_EQ(files[1].num_blocks, 3u);

  // The entry must come from the listing made after the deletion; the earlier copy in live still
  // says that the save is not deleted.
  ASSERT_TRUE(UndeleteFile(card.get(), files[1]));
  EXPECT_EQ(DirState(*card, 2), 0x51u);
  EXPECT_EQ(DirState(*card, 3), 0x52u);
  EXPECT_EQ(DirState(*card, 4), 0x53u);
  // The state is part of the sum, so every frame of the chain needs a new checksum after the
  // restore.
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

  // A held blocks 1 and 2 and B holds 3. C then takes block 1, which overwrites the start of
  // deleted A and leaves only its last block behind in state 0xA3.
  ASSERT_TRUE(DeleteFile(card.get(), files[0], false));
  ASSERT_TRUE(WriteFile(card.get(), "C", MakeSave(BLOCK_SIZE), nullptr));
  EXPECT_EQ(EnumerateFiles(*card, false)[0].filename, "C"); // lowest free frame first: block 1
  EXPECT_EQ(EnumerateFiles(*card, false)[0].first_block, 1u);

  const FileInfo b = EnumerateFiles(*card, false)[1];
  EXPECT_EQ(b.filename, "B");
  // This is the 'S' that MakeSave puts first. It differs from both 0 and the 0xFF of a formatted
  // block, so any wiping of the data would show.
  const u8 data_byte = (*card)[b.first_block * BLOCK_SIZE];
  ASSERT_TRUE(DeleteFile(card.get(), b, true));
  // A clearing delete resets the directory frame, including the size at byte 4 and the name at
  // byte 10, so there is nothing left to restore. The data block itself is not touched.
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
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before it is loaded. It is one byte short of the 131072 required.
  std::ofstream(short_path, std::ios::binary).write(reinterpret_cast<const char*>(card->data()), DATA_SIZE - 1);
  ScopedLogRecorder log;
  EXPECT_FALSE(LoadFromFile(loaded.get(), short_path.c_str(), nullptr));
  EXPECT_TRUE(log.Contains("Memory card short.mcd is incorrect size (expected 131072 got 131071)"));

  Error error;
  EXPECT_FALSE(LoadFromFile(loaded.get(), dir.Join("missing.mcd").c_str(), &error));
  EXPECT_FALSE(error.GetDescription().empty());

  EXPECT_FALSE(SaveToFile(*card, dir.Join("no/such/folder/card.mcd").c_str(), &error));
  // The log names just the file, without its folder, and repeats the text handed back in error.
  EXPECT_TRUE(log.Find("Failed to save memory card 'card.mcd': " + error.GetDescription()).has_value());
}

namespace
{

std::vector<u8> CardBytes(const CardData& card)
{
  return std::vector<u8>(card.begin(), card.end());
}

// A card made by code with one save on it, different in every block.
std::unique_ptr<CardData> CardWithSave()
{
  auto card = FormattedCard();
  std::vector<u8> save = MakeSave(2 * BLOCK_SIZE);
  // Filling starts at byte 200 so that the title frame and its palette stay valid. Byte 200
  // becomes 1400 mod 256 = 120.
  for (size_t i = 200; i < save.size(); i++)
    save[i] = static_cast<u8>(i * 7);
  // EXPECT is used because the ASSERT macros work only in functions that return void.
  EXPECT_TRUE(WriteFile(card.get(), "BESLES-00001GAME", save, nullptr));
  return card;
}

std::vector<u8> WithHeader(std::string_view header, size_t header_size, const CardData& card)
{
  // The card follows a zero-padded header of header_size bytes, and the header text must fit in
  // that size. With 3904 bytes the file has 3904 + 131072 = 134976.
  std::vector<u8> file(header_size, 0);
  std::memcpy(file.data(), header.data(), header.size());
  file.insert(file.end(), card.begin(), card.end());
  return file;
}

void WriteBytes(const std::string& path, const std::vector<u8>& data)
{
  // Binary mode keeps line-end bytes in the card data from being translated on platforms that do
  // so.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

std::vector<u8> ReadBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// make is a plain function pointer, so the case lambdas can't capture anything; they get the
// source card as an argument and return the file bytes to import.
struct ImportCase
{
  const char* name;
  std::vector<u8> (*make)(const CardData& card);
  const char* error; // empty: the card is imported
};

class MemoryCardImportTest : public ::testing::TestWithParam<ImportCase>
{
};

TEST_P(MemoryCardImportTest, ByExtension)
{
  const std::unique_ptr<CardData> source = CardWithSave();
  auto card = FormattedCard();
  // The target is copied first, because a rejected import must leave it byte for byte unchanged.
  const CardData before = *card;
  Error error;
  const bool result = ImportCard(card.get(), GetParam().name, GetParam().make(*source), &error);
  if (GetParam().error[0] == '\0')
  {
    EXPECT_TRUE(result) << error.GetDescription();
    EXPECT_EQ(*card, *source);
  }
  else
  {
    EXPECT_FALSE(result);
    EXPECT_EQ(error.GetDescription(), GetParam().error);
    EXPECT_EQ(*card, before);
  }
}

// The extension picks the format, whatever its letter case, and a dot in a folder name doesn't
// count as one. Headers are compared exactly: "VgsM" passes and "VGSM" fails. A .gme file of
// exactly one raw card is also accepted. The tests are named by index because file names repeat
// and contain dots, which GoogleTest doesn't allow in names.
INSTANTIATE_TEST_SUITE_P(
    Formats, MemoryCardImportTest,
    ::testing::Values(
        ImportCase{"x.MCD", [](const CardData& c) { return CardBytes(c); }, ""},
        ImportCase{"dir.v2/x.mcr", [](const CardData& c) { return CardBytes(c); }, ""},
        ImportCase{"x.ps", [](const CardData& c) { return CardBytes(c); }, ""},
        ImportCase{"x.srm",
                   [](const CardData& c)
                   {
                     std::vector<u8> b = CardBytes(c);
                     b.pop_back();
                     return b;
                   },
                   "File is incorrect size, expected 131072 bytes, got 131071 bytes."},
        ImportCase{"x.mcd2", [](const CardData& c) { return CardBytes(c); }, "Unknown extension 'mcd2'."},
        ImportCase{"card", [](const CardData& c) { return CardBytes(c); }, "File must have an extension."},
        ImportCase{"x.gme", [](const CardData& c) { return WithHeader("123-456-STD", 3904, c); }, ""},
        ImportCase{"x.GME", [](const CardData& c) { return CardBytes(c); }, ""},
        ImportCase{"x.gme",
                   [](const CardData& c)
                   {
                     std::vector<u8> b = WithHeader("", 3904, c);
                     // One byte below the minimum of 3904 + 8192 = 12096, which is the header and
                     // the directory block.
                     b.resize(12095);
                     return b;
                   },
                   "File is incorrect size, expected at least 12096 bytes, got 12095 bytes."},
        ImportCase{"x.vgs", [](const CardData& c) { return WithHeader("VgsM", 64, c); }, ""},
        ImportCase{"x.mem", [](const CardData& c) { return WithHeader("VGSM", 64, c); }, "Incorrect header."},
        ImportCase{"x.vgs",
                   [](const CardData& c)
                   {
                     std::vector<u8> b = WithHeader("VgsM", 64, c);
                     // One byte too many is refused as well: this format needs exactly 64 + 131072
                     // bytes.
                     b.push_back(0);
                     return b;
                   },
                   "File is incorrect size, expected 131136 bytes, got 131137 bytes."},
        ImportCase{"x.psx", [](const CardData& c) { return WithHeader("PSV", 256, c); }, ""},
        ImportCase{"x.psx", [](const CardData& c) { return WithHeader("PSX", 256, c); }, "Incorrect header."},
        ImportCase{"x.psx",
                   [](const CardData& c)
                   {
                     std::vector<u8> b = WithHeader("PSV", 256, c);
                     b.pop_back();
                     return b;
                   },
                   "File is incorrect size, expected 131328 bytes, got 131327 bytes."}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return "Case" + std::to_string(info.index); });

TEST(MemoryCardImage, AShortGMEKeepsItsDirectoryBlockAndZeroesTheRest)
{
  const std::unique_ptr<CardData> source = CardWithSave();
  std::vector<u8> file = WithHeader("", 3904, *source);
  // Exactly the minimum size, so the header and block 0 are present and all 15 data blocks are
  // missing.
  file.resize(12096);

  auto card = FormattedCard();
  ScopedLogRecorder log;
  ASSERT_TRUE(ImportCard(card.get(), "short.gme", file, nullptr));
  EXPECT_TRUE(
      log.Contains("GME memory card 'short.gme' is too small (got 12096 expected 134976), padding with zeroes"));
  EXPECT_TRUE(std::equal(card->begin(), card->begin() + BLOCK_SIZE, source->begin()));
  // The target was formatted before, with 0xFF in its data blocks. Finding zeros shows that the
  // missing part is written and not left as it was.
  EXPECT_TRUE(std::all_of(card->begin() + BLOCK_SIZE, card->end(), [](u8 b) { return b == 0; }));
}

TEST(MemoryCardImage, ImportCardReadsTheFile)
{
  TempDir dir;
  const std::unique_ptr<CardData> source = CardWithSave();
  const std::string path = dir.Join("card.psx");
  // This overload takes a path and does the reading itself, so the header is stripped from real
  // file contents here.
  WriteBytes(path, WithHeader("PSV", 256, *source));
  auto card = FormattedCard();
  ASSERT_TRUE(ImportCard(card.get(), path.c_str(), nullptr));
  EXPECT_EQ(*card, *source);

  Error error;
  EXPECT_FALSE(ImportCard(card.get(), dir.Join("missing.psx").c_str(), &error));
  EXPECT_FALSE(error.GetDescription().empty());
}

// A card whose "GAME" save lies deleted, for the same-name rules.
std::unique_ptr<CardData> CardWithDeletedSave(const char* name)
{
  auto card = FormattedCard();
  EXPECT_TRUE(WriteFile(card.get(), name, MakeSave(BLOCK_SIZE), nullptr));
  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  EXPECT_EQ(files.size(), 1u);
  // Without clearing, the entry keeps its name and its deleted state, which is what the import has
  // to find.
  EXPECT_TRUE(DeleteFile(card.get(), files[0], false));
  return card;
}

TEST(MemoryCardImage, SingleSaveFormats)
{
  TempDir dir;
  const std::vector<u8> save = MakeSave(BLOCK_SIZE);

  // An "mcs" file whose frame reports two blocks but carries one.
  std::vector<u8> frame(FRAME_SIZE, 0);
  const u32 two_blocks = 2 * BLOCK_SIZE;
  // An "mcs" file is one directory frame followed by the blocks. The size at byte 4 says 16384,
  // but only 8192 bytes follow, so reading the second block fails. The card must not have been
  // changed by then.
  std::memcpy(&frame[4], &two_blocks, 4);
  std::memcpy(&frame[10], "BASLUS-00001", 12);
  std::vector<u8> mcs = frame;
  mcs.insert(mcs.end(), save.begin(), save.end());
  const std::string short_mcs = dir.Join("short.mcs");
  WriteBytes(short_mcs, mcs);

  auto card = FormattedCard();
  const CardData before = *card;
  Error error;
  EXPECT_FALSE(ImportSave(card.get(), short_mcs.c_str(), &error));
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to read block bytes: ")) << error.GetDescription();
  EXPECT_EQ(*card, before);

  struct Case
  {
    const char* file;
    std::vector<u8> data;
    const char* error;
  };
  std::vector<u8> bad_frame = frame;
  // A reported size has to be a whole number of blocks, and 1000 is not.
  const u32 odd_size = 1000;
  std::memcpy(&bad_frame[4], &odd_size, 4);
  bad_frame.insert(bad_frame.end(), save.begin(), save.end());
  // Each case fails a different check: no data, a length that isn't a frame plus whole blocks, a
  // bad size inside the frame, a bare save one byte over a block, and 16 blocks where a card can
  // hold 15.
  const std::vector<Case> cases = {
      {"empty.mcs", {}, "File does not exist, or is empty."},
      {"odd.mcs", std::vector<u8>(FRAME_SIZE + 100, 0), "Invalid size for save file."},
      {"frame.MCS", bad_frame, "Invalid size (1000 bytes) reported by directory frame."},
      {"odd.bin", std::vector<u8>(BLOCK_SIZE + 1, 0), "Unknown save format."},
      {"huge.bin", std::vector<u8>(16 * BLOCK_SIZE, 0), "Unknown save format."},
  };
  // The cases share one card, so the comparison after the loop covers them all.
  for (const Case& c : cases)
  {
    WriteBytes(dir.Join(c.file), c.data);
    EXPECT_FALSE(ImportSave(card.get(), dir.Join(c.file).c_str(), &error)) << c.file;
    EXPECT_EQ(error.GetDescription(), c.error) << c.file;
  }
  // A missing file gives the same message as an empty one.
  EXPECT_FALSE(ImportSave(card.get(), dir.Join("missing.bin").c_str(), &error));
  EXPECT_EQ(error.GetDescription(), "File does not exist, or is empty.");
  EXPECT_EQ(*card, before);

  // A bare save is named after its file title, cut to 20 characters.
  const std::string bare = dir.Join("BESLES-01234ABCDEFGHIJKLMN.bin");
  WriteBytes(bare, save);
  ASSERT_TRUE(ImportSave(card.get(), bare.c_str(), &error)) << error.GetDescription();
  const std::vector<FileInfo> files = EnumerateFiles(*card, false);
  ASSERT_EQ(files.size(), 1u);
  // The 12 characters of "BESLES-01234" and the next 8 make the 20 that are kept.
  EXPECT_EQ(files[0].filename, "BESLES-01234ABCDEFGH");

  // Too few free blocks.
  auto full = FormattedCard();
  ASSERT_TRUE(WriteFile(full.get(), "BIG", MakeSave(14 * BLOCK_SIZE), nullptr));
  const std::string two = dir.Join("two.bin");
  WriteBytes(two, MakeSave(2 * BLOCK_SIZE));
  EXPECT_FALSE(ImportSave(full.get(), two.c_str(), &error));
  EXPECT_EQ(error.GetDescription(), "Insufficient free blocks, needs 2 blocks, but only have 1.");
}

TEST(MemoryCardImage, ALiveSaveOfTheSameNameFailsTheImportAndLosesNothing)
{
  TempDir dir;
  const std::string path = dir.Join("GAME.bin");
  WriteBytes(path, MakeSave(BLOCK_SIZE));

  // A live "GAME" and a deleted one: the import fails, and the deleted one can still come back.
  auto card = FormattedCard();
  ASSERT_TRUE(WriteFile(card.get(), "GAME", MakeSave(BLOCK_SIZE), nullptr));
  // WriteFile itself accepts a second save of the same name; the name check belongs to ImportSave.
  // The copies lie in blocks 1 and 2, so at(1) is the second.
  ASSERT_TRUE(WriteFile(card.get(), "GAME", MakeSave(BLOCK_SIZE), nullptr));
  ASSERT_TRUE(DeleteFile(card.get(), EnumerateFiles(*card, false).at(1), false));
  const CardData before = *card;
  Error error;
  EXPECT_FALSE(ImportSave(card.get(), path.c_str(), &error));
  EXPECT_EQ(error.GetDescription(), "Save file with the same name 'GAME' already exists in memory card.");
  // The live match has to be found before any deleted match is freed. In the other order the
  // import would still fail, but the deleted save would be lost for good.
  EXPECT_EQ(*card, before);
  std::vector<FileInfo> files = EnumerateFiles(*card, true);
  ASSERT_EQ(files.size(), 2u);
  const auto deleted = std::find_if(files.begin(), files.end(), [](const FileInfo& fi) { return fi.deleted; });
  ASSERT_NE(deleted, files.end());
  EXPECT_TRUE(UndeleteFile(card.get(), *deleted));

  // A deleted one alone is freed, and the new save takes its place.
  card = CardWithDeletedSave("GAME");
  ASSERT_TRUE(ImportSave(card.get(), path.c_str(), &error)) << error.GetDescription();
  files = EnumerateFiles(*card, true);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_FALSE(files[0].deleted);
  // Block 1 held the deleted save and is used again, so the old entry is gone and the name is
  // listed once.
  EXPECT_EQ(files[0].first_block, 1u);

  // The "mcs" text has no final period.
  auto mcs_card = FormattedCard();
  ASSERT_TRUE(WriteFile(mcs_card.get(), "GAME", MakeSave(BLOCK_SIZE), nullptr));
  const std::string mcs = dir.Join("game.mcs");
  ASSERT_TRUE(ExportSave(mcs_card.get(), EnumerateFiles(*mcs_card, false)[0], mcs.c_str(), &error));
  EXPECT_FALSE(ImportSave(mcs_card.get(), mcs.c_str(), &error));
  EXPECT_EQ(error.GetDescription(), "Save file with the same name 'GAME' already exists in memory card");
}

TEST(MemoryCardImage, ExportedSavesImportIntoAnEmptyCard)
{
  TempDir dir;
  const std::unique_ptr<CardData> source = CardWithSave();
  const FileInfo saved = EnumerateFiles(*source, false).at(0);
  std::vector<u8> blocks;
  ASSERT_TRUE(ReadFile(*source, saved, &blocks, nullptr));

  // The "mcs" file keeps its name; a bare save takes the file title.
  const std::string mcs = dir.Join("export.mcs");
  ASSERT_TRUE(ExportSave(source.get(), saved, mcs.c_str(), nullptr));
  const std::vector<u8> mcs_bytes = ReadBytes(mcs);
  ASSERT_EQ(mcs_bytes.size(), FRAME_SIZE + blocks.size());
  // The head of the file is the raw directory frame of the first block, copied with all its 128
  // bytes.
  EXPECT_TRUE(
      std::equal(mcs_bytes.begin(), mcs_bytes.begin() + FRAME_SIZE, source->begin() + saved.first_block * FRAME_SIZE));

  const std::string bare = dir.Join(saved.filename + ".bin");
  // Without the leading frame, the rest of an "mcs" file is a bare save. It carries no name, so
  // the file is given the name of the save to make both imports comparable.
  WriteBytes(bare, std::vector<u8>(mcs_bytes.begin() + FRAME_SIZE, mcs_bytes.end()));
  for (const std::string& path : {mcs, bare})
  {
    auto card = FormattedCard();
    Error error;
    ASSERT_TRUE(ImportSave(card.get(), path.c_str(), &error)) << path << ": " << error.GetDescription();
    const std::vector<FileInfo> files = EnumerateFiles(*card, false);
    ASSERT_EQ(files.size(), 1u) << path;
    EXPECT_EQ(files[0].filename, saved.filename) << path;
    // A bare save has only its file length to go by. The sizes agree because this save fills its
    // two blocks exactly.
    EXPECT_EQ(files[0].size, saved.size) << path;
    std::vector<u8> imported;
    ASSERT_TRUE(ReadFile(*card, files[0], &imported, nullptr));
    EXPECT_EQ(imported, blocks) << path;
  }
}

TEST(MemoryCardImage, AFailedExportLeavesTheTargetAlone)
{
  TempDir dir;
  const std::unique_ptr<CardData> source = CardWithSave();
  const FileInfo saved = EnumerateFiles(*source, false).at(0);
  Error error;
  EXPECT_FALSE(ExportSave(source.get(), saved, dir.Join("no/such/folder/x.mcs").c_str(), &error));
  EXPECT_FALSE(error.GetDescription().empty());

  // A write that fails part-way: the file already there stays as it was.
  const std::string target = dir.Join("x.mcs");
  WriteBytes(target, {1, 2, 3});
  // The result is kept outside the inner scope so that the limit is gone before the checks run.
  // The export needs 128 + 16384 = 16512 bytes, so 4096 stops it part-way.
  bool exported;
  {
    ScopedFileSizeLimit limit(4096);
    exported = ExportSave(source.get(), saved, target.c_str(), &error);
  }
  EXPECT_FALSE(exported);
  EXPECT_TRUE(error.GetDescription().starts_with("fwrite() failed: ")) << error.GetDescription();
  // The three old bytes are still there, so a failed export must not have truncated or overwritten
  // the target.
  EXPECT_EQ(ReadBytes(target), (std::vector<u8>{1, 2, 3}));
}

} // namespace

// A save whose block chain runs into another save's blocks is listed as damaged and can be neither read nor exported:
// its blocks would give a file mixing two saves.
TEST(MemoryCardImage, CrossLinkedSavesAreListedAsDamagedAndNotExported)
{
  TempDir dir;
  const auto set_link = [](CardData* card, u32 block, u32 next_block)
  {
    // The stored link is one less than the block number, as elsewhere in the directory. The
    // checksum of the frame is left as it was.
    const u16 link = static_cast<u16>(next_block - 1);
    std::memcpy(DirFrame(card, block) + 8, &link, 2);
  };
  const auto damaged_names = [](const CardData& card)
  {
    std::vector<std::string> names;
    // Deleted saves are listed too, because a stale chain can also run into blocks that belong to
    // others.
    for (const FileInfo& fi : EnumerateFiles(card, true))
    {
      if (fi.damaged)
        names.push_back(fi.filename);
    }
    return names;
  };

  // A's only block links to B's first block: A read as 16,384 bytes of which half are B's.
  {
    auto card = FormattedCard();
    ASSERT_TRUE(WriteFile(card.get(), "A", MakeSave(BLOCK_SIZE), nullptr));
    ASSERT_TRUE(WriteFile(card.get(), "B", MakeSave(BLOCK_SIZE), nullptr));
    // A is in block 1 and B in block 2, so A's chain now enters a block whose state marks the
    // start of another save.
    set_link(card.get(), 1, 2);
    ScopedLogRecorder log;
    const std::vector<FileInfo> files = EnumerateFiles(*card, false);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files[0].damaged);
    EXPECT_FALSE(files[1].damaged) << "B's own chain is whole";
    EXPECT_TRUE(log.Contains("Damaged save 'A' in block 1: its block chain runs into another save's blocks"));

    std::vector<u8> blocks;
    Error error;
    EXPECT_FALSE(ReadFile(*card, files[0], &blocks, &error));
    EXPECT_EQ(error.GetDescription(), "Save 'A' is damaged: its block chain runs into another save's blocks");
    const std::string target = dir.Join("a.mcs");
    Error export_error;
    EXPECT_FALSE(ExportSave(card.get(), files[0], target.c_str(), &export_error));
    EXPECT_EQ(export_error.GetDescription(), error.GetDescription());
    // The damage is found before the target is opened, so not even an empty file is left behind.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(ExportSave(card.get(), files[1], dir.Join("b.mcs").c_str(), nullptr));

    // Deleting A touches only its own first block: B stays whole, with or without clearing.
    for (const bool clear : {false, true})
    {
      // Each pass works on its own copy, because deleting changes the card. The listed entry fits
      // the copy, as both have the same contents.
      auto copy = std::make_unique<CardData>(*card);
      ASSERT_TRUE(DeleteFile(copy.get(), files[0], clear));
      const std::vector<FileInfo> left = EnumerateFiles(*copy, false);
      ASSERT_EQ(left.size(), 1u) << clear;
      EXPECT_EQ(left[0].filename, "B");
      // Block 2 keeps its state 0x51. A delete that followed A's link would have marked B's block
      // as deleted or free.
      EXPECT_EQ(DirState(*copy, 2), 0x51u);
      EXPECT_TRUE(ReadFile(*copy, left[0], &blocks, nullptr));
    }
  }

  // Two whole-looking chains that meet: C's first block links into D's last; neither can be told apart.
  {
    auto card = FormattedCard();
    ASSERT_TRUE(WriteFile(card.get(), "D", MakeSave(2 * BLOCK_SIZE), nullptr));
    ASSERT_TRUE(WriteFile(card.get(), "C", MakeSave(2 * BLOCK_SIZE), nullptr));
    // D has blocks 1 and 2, and C has 3 and 4. After the change both chains end in block 2, so it
    // is claimed twice and block 4 by none. The states look right in both chains, so both saves
    // are marked.
    set_link(card.get(), 3, 2);
    EXPECT_EQ(damaged_names(*card), (std::vector<std::string>{"D", "C"}));

    // Deleted, both chains still meet, and neither comes back.
    for (const FileInfo& fi : EnumerateFiles(*card, false))
      ASSERT_TRUE(DeleteFile(card.get(), fi, false));
    for (const FileInfo& fi : EnumerateFiles(*card, true))
    {
      EXPECT_TRUE(fi.deleted && fi.damaged) << fi.filename;
      EXPECT_FALSE(UndeleteFile(card.get(), fi)) << fi.filename;
    }
  }

  // A chain into a free block, and a deleted save's chain into a live save's block.
  {
    auto card = FormattedCard();
    ASSERT_TRUE(WriteFile(card.get(), "E", MakeSave(BLOCK_SIZE), nullptr));
    // Block 5 is free, so the chain leaves the save without meeting another one. That counts as
    // damage too.
    set_link(card.get(), 1, 5);
    EXPECT_EQ(damaged_names(*card), (std::vector<std::string>{"E"}));

    card = FormattedCard();
    ASSERT_TRUE(WriteFile(card.get(), "F", MakeSave(2 * BLOCK_SIZE), nullptr));
    ASSERT_TRUE(WriteFile(card.get(), "G", MakeSave(BLOCK_SIZE), nullptr));
    ASSERT_TRUE(DeleteFile(card.get(), EnumerateFiles(*card, false).at(0), false));
    // F's deleted last block is reused by H; F's stale chain now runs into H.
    u32 h_state = 0x51;
    // Only the state word of block 2 is changed, which is enough to make it the start of a live
    // save. F's first block, deleted in block 1, still links to it. G and the new live block are
    // whole, so F is the only name expected.
    std::memcpy(DirFrame(card.get(), 2), &h_state, 4);
    EXPECT_EQ(damaged_names(*card), (std::vector<std::string>{"F"}));
  }

  // Whole saves of several blocks are not damaged, live or deleted.
  {
    auto card = FormattedCard();
    ASSERT_TRUE(WriteFile(card.get(), "I", MakeSave(3 * BLOCK_SIZE), nullptr));
    ASSERT_TRUE(WriteFile(card.get(), "J", MakeSave(2 * BLOCK_SIZE), nullptr));
    // J is deleted without clearing, so its two blocks stay linked with matching deleted states
    // and remain a whole chain.
    ASSERT_TRUE(DeleteFile(card.get(), EnumerateFiles(*card, false).at(1), false));
    EXPECT_TRUE(damaged_names(*card).empty());
    std::vector<u8> blocks;
    ASSERT_TRUE(ReadFile(*card, EnumerateFiles(*card, false).at(0), &blocks, nullptr));
    EXPECT_EQ(blocks.size(), 3 * BLOCK_SIZE);
  }
}
