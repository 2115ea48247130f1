/*
 * Reads, edits and converts a memory card image held as one flat byte array. Block 0 contains the
 * directory, and a save is a chain of data blocks linked through its directory frames.
 * EnumerateFiles walks these chains into FileInfo records, which the read, delete, undelete and
 * export functions follow again, so a record fits only the image it was taken from. Single-save
 * imports check everything they can before changing the card and then end in WriteFile; whole-card
 * imports replace the image in one copy. Code that edits a directory frame must finish with
 * UpdateChecksum.
 */
#include "core/input/memory_card_image.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

LOG_CHANNEL(MemoryCard);

namespace MemoryCardImage
{
namespace
{
// The low digit gives a block's place in its save (1 first, 2 middle, 3 last), and the high digit
// tells live (5) from free or deleted (A). Deleting a first block therefore turns 0x51 into 0xA1.
enum : u32
{
  BLOCK_STATE_FREE = 0xA0,
  BLOCK_STATE_FIRST = 0x51,
  BLOCK_STATE_MIDDLE = 0x52,
  BLOCK_STATE_LAST = 0x53,
  BLOCK_STATE_DELETED_FIRST = 0xA1,
  BLOCK_STATE_DELETED_MIDDLE = 0xA2,
  BLOCK_STATE_DELETED_LAST = 0xA3,
};

// Directory frame field offsets.
static constexpr u32 DIR_STATE = 0;
static constexpr u32 DIR_SIZE = 4;
static constexpr u32 DIR_LINK = 8;
static constexpr u32 DIR_NAME = 10;
static constexpr u32 DIR_NAME_FIELD = 21;
// One less than the name field, so a name of full length still has a zero after it.
static constexpr u32 NAME_MAX_CHARS = 20;
// Lies above the highest real link, 14, so NextBlock takes it as the end of a chain.
static constexpr u16 NO_LINK = 0xFFFF;

// Title frame field offsets.
static constexpr u32 TITLE_ICON_FLAG = 2;
static constexpr u32 TITLE_TEXT = 4;
static constexpr u32 TITLE_TEXT_SIZE = 64;
static constexpr u32 TITLE_PALETTE = 96;

// A save longer than the card is a chain that loops.
static constexpr u32 MAX_CHAIN_LENGTH = 64;

// Neither index is checked. With blocks of 8192 bytes and frames of 128, block 2 frame 3 starts at
// 2 * 8192 + 3 * 128 = 16768.
u8* GetFrame(CardData* data, u32 block, u32 frame)
{
  return data->data() + block * BLOCK_SIZE + frame * FRAME_SIZE;
}

const u8* GetFrame(const CardData& data, u32 block, u32 frame)
{
  return data.data() + block * BLOCK_SIZE + frame * FRAME_SIZE;
}

// Directory frame n describes data block n.
u8* GetDirFrame(CardData* data, u32 block)
{
  return GetFrame(data, 0, block);
}

const u8* GetDirFrame(const CardData& data, u32 block)
{
  return GetFrame(data, 0, block);
}

// Copying the bytes avoids any alignment demand on the pointer. The value is taken in the host's
// byte order.
u32 ReadU32(const u8* p)
{
  u32 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

u16 ReadU16(const u8* p)
{
  u16 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

void WriteU32(u8* p, u32 v)
{
  std::memcpy(p, &v, sizeof(v));
}

void WriteU16(u8* p, u16 v)
{
  std::memcpy(p, &v, sizeof(v));
}

// The last byte of a frame is the XOR of all bytes before it. A header with only 'M' (0x4D) and
// 'C' (0x43) set gets 0x0E.
void UpdateChecksum(u8* frame)
{
  u8 checksum = 0;
  for (u32 i = 0; i < FRAME_SIZE - 1; i++)
    checksum ^= frame[i];
  frame[FRAME_SIZE - 1] = checksum;
}

bool IsFreeState(u32 state)
{
  // Compares only the high digit, so deleted blocks (0xA1 to 0xA3) count as free too. New saves
  // may take them, and the deleted save can then no longer be restored.
  return ((state & 0xF0u) == BLOCK_STATE_FREE);
}

// The next block of a chain, or 0 at its end.
u32 NextBlock(const CardData& data, u32 block)
{
  // Links count data blocks from zero: link 0 means block 1 and link 14 means block 15. Larger
  // values end the chain, so a result other than 0 is a valid data block.
  const u16 link = ReadU16(GetDirFrame(data, block) + DIR_LINK);
  return (link <= 14) ? (link + 1u) : 0u;
}

// The blocks of the save whose first block is given, in chain order; empty when the chain loops.
std::vector<u32> ChainBlocks(const CardData& data, u32 first)
{
  // The first block is included, so an empty result can only mean a loop.
  std::vector<u32> blocks = {first};
  for (u32 next = NextBlock(data, first); next != 0; next = NextBlock(data, next))
  {
    blocks.push_back(next);
    if (blocks.size() == MAX_CHAIN_LENGTH)
      return {};
  }
  return blocks;
}

// Every block after a save's first must be a middle or last block of the same kind (live or deleted); a chain that
// runs into a free block, another save's first block, or a block of the other kind holds someone else's data.
bool ChainStatesAreConsistent(const CardData& data, const std::vector<u32>& blocks)
{
  // The list must not be empty, and its first entry must be a live or deleted first block. Only
  // membership is tested here, not order: a last block in mid-chain passes, while UndeleteFile is
  // stricter.
  const bool deleted = (ReadU32(GetDirFrame(data, blocks.front()) + DIR_STATE) != BLOCK_STATE_FIRST);
  const u32 middle = deleted ? BLOCK_STATE_DELETED_MIDDLE : BLOCK_STATE_MIDDLE;
  const u32 last = deleted ? BLOCK_STATE_DELETED_LAST : BLOCK_STATE_LAST;
  for (size_t i = 1; i < blocks.size(); i++)
  {
    const u32 state = ReadU32(GetDirFrame(data, blocks[i]) + DIR_STATE);
    if (state != middle && state != last)
      return false;
  }
  return true;
}

// Expands five bits per channel, red lowest, to eight bits with rounding: 31 gives (31 * 527 + 23)
// >> 6 = 255, and 16 gives 132. Only the value 0 becomes transparent; 0x8000 has its top bit
// ignored and comes out as opaque black.
u32 DecodeColour(u16 colour)
{
  if (colour == 0)
    return 0;

  const u32 r = ((colour & 0x1Fu) * 527u + 23u) >> 6;
  const u32 g = (((colour >> 5) & 0x1Fu) * 527u + 23u) >> 6;
  const u32 b = (((colour >> 10) & 0x1Fu) * 527u + 23u) >> 6;
  return r | (g << 8) | (b << 16) | (0xFFu << 24);
}
} // namespace
} // namespace MemoryCardImage

bool MemoryCardImage::LoadFromFile(CardData* data, const char* path, Error* error)
{
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path, "rb", error);
  if (!fp)
    return false;

  // Checked before reading, so a file of the wrong size leaves *data untouched.
  const s64 size = FileSystem::FSize64(fp.get());
  if (size != static_cast<s64>(DATA_SIZE))
  {
    ERROR_LOG("Memory card {} is incorrect size (expected {} got {})", Path::GetFileName(path),
              static_cast<u32>(DATA_SIZE), size);
    return false;
  }

  // A short read may already have replaced part of *data, so after a failure the caller has to
  // fill the image again, as MemoryCard::Open does by formatting it.
  const size_t num_read = std::fread(data->data(), 1, DATA_SIZE, fp.get());
  if (num_read != DATA_SIZE)
  {
    ERROR_LOG("Only read {} of {} sectors from '{}'", num_read / FRAME_SIZE, static_cast<u32>(NUM_FRAMES), path);
    return false;
  }

  VERBOSE_LOG("Loaded memory card from {}", path);
  return true;
}

bool MemoryCardImage::SaveToFile(const CardData& data, const char* path, Error* error)
{
  // Stands in when the caller passes no error object, so that the log line below still has a
  // description.
  Error local_error;
  Error* const err = error ? error : &local_error;
  if (!FileSystem::WriteAtomicRenamedFile(path, data.data(), data.size(), err))
  {
    ERROR_LOG("Failed to save memory card '{}': {}", Path::GetFileName(path), err->GetDescription());
    return false;
  }

  return true;
}

bool MemoryCardImage::IsValid(const CardData& data)
{
  // Looks at the two signature bytes only. Checksums and the directory are not examined.
  return (data[0] == 'M' && data[1] == 'C');
}

void MemoryCardImage::Format(CardData* data)
{
  // The fill comes first because the loops below rewrite the rest of block 0 on top of it. The
  // data blocks keep 0xFF.
  std::fill(data->begin() + FRAME_SIZE, data->end(), static_cast<u8>(0xFF));

  u8* header = GetFrame(data, 0, 0);
  std::memset(header, 0, FRAME_SIZE);
  header[0] = 'M';
  header[1] = 'C';
  UpdateChecksum(header);

  for (u32 block = 1; block < NUM_BLOCKS; block++)
  {
    // The two link bytes cancel out in the XOR, so the checksum of a free frame equals its state
    // byte, 0xA0.
    u8* frame = GetDirFrame(data, block);
    std::memset(frame, 0, FRAME_SIZE);
    WriteU32(frame + DIR_STATE, BLOCK_STATE_FREE);
    WriteU16(frame + DIR_LINK, NO_LINK);
    UpdateChecksum(frame);
  }

  for (u32 i = 16; i < 36; i++)
  {
    u8* frame = GetFrame(data, 0, i);
    std::memset(frame, 0, FRAME_SIZE);
    WriteU32(frame, 0xFFFFFFFFu);
    WriteU16(frame + 8, 0xFFFF);
    UpdateChecksum(frame);
  }

  for (u32 i = 36; i < 63; i++)
    std::memset(GetFrame(data, 0, i), 0, FRAME_SIZE);

  // The last frame of the block repeats the header, so this copy must come after the header's
  // checksum is set.
  std::memcpy(GetFrame(data, 0, 63), header, FRAME_SIZE);
}

// Counts blocks 1 to 15, including those of deleted saves, so freeing a deleted save does not
// raise the result.
u32 MemoryCardImage::GetFreeBlockCount(const CardData& data)
{
  u32 count = 0;
  for (u32 block = 1; block < NUM_BLOCKS; block++)
  {
    if (IsFreeState(ReadU32(GetDirFrame(data, block) + DIR_STATE)))
      count++;
  }
  return count;
}

// Works in two passes: the first counts which blocks are claimed by which chains, the second
// builds the records. Deleted saves take part in the first pass even when the caller does not want
// them listed.
std::vector<MemoryCardImage::FileInfo> MemoryCardImage::EnumerateFiles(const CardData& data, bool include_deleted)
{
  std::vector<FileInfo> files;

  // How many saves (live or deleted) with consistent chains claim each block: two chains that meet are cross-linked,
  // and neither save can be read without the other's data.
  std::array<u32, NUM_BLOCKS> claims = {};
  std::array<bool, NUM_BLOCKS> consistent = {};
  for (u32 block = 1; block < NUM_BLOCKS; block++)
  {
    const u32 state = ReadU32(GetDirFrame(data, block) + DIR_STATE);
    if (state != BLOCK_STATE_FIRST && state != BLOCK_STATE_DELETED_FIRST)
      continue;
    const std::vector<u32> blocks = ChainBlocks(data, block);
    if (blocks.empty() || !ChainStatesAreConsistent(data, blocks))
      continue;
    // Only consistent chains claim blocks. A broken chain that strays into a healthy save
    // therefore marks itself damaged but not the other one.
    consistent[block] = true;
    for (const u32 b : blocks)
      claims[b]++;
  }

  for (u32 block = 1; block < NUM_BLOCKS; block++)
  {
    const u8* dir = GetDirFrame(data, block);
    const u32 state = ReadU32(dir + DIR_STATE);

    // A deleted save starts only at its first frame; its later frames are part of it.
    if (state != BLOCK_STATE_FIRST && !(include_deleted && state == BLOCK_STATE_DELETED_FIRST))
      continue;

    FileInfo fi;
    const char* name = reinterpret_cast<const char*>(dir + DIR_NAME);
    // The length is bounded by the field, as a name that fills it has no terminating zero.
    fi.filename.assign(name, StringUtil::Strnlen(name, DIR_NAME_FIELD));
    fi.size = ReadU32(dir + DIR_SIZE);
    fi.first_block = block;
    fi.deleted = (state != BLOCK_STATE_FIRST);

    // The blocks are counted by walking the links, not worked out from the size field. ReadFile
    // relies on this count matching the chain.
    fi.num_blocks = 1;
    bool looping = false;
    for (u32 next = NextBlock(data, block); next != 0; next = NextBlock(data, next))
    {
      if (++fi.num_blocks == MAX_CHAIN_LENGTH)
      {
        looping = true;
        break;
      }
    }
    // A looping save is left out of the result altogether, while a damaged one is listed with its
    // flag set.
    if (looping)
    {
      WARNING_LOG("Invalid block chain in block {}", block);
      continue;
    }

    // If live saves in blocks 1 and 2 both link to block 5, claims[5] is 2 and both are reported
    // as damaged.
    if (consistent[block])
    {
      const std::vector<u32> blocks = ChainBlocks(data, block);
      fi.damaged = std::any_of(blocks.begin(), blocks.end(), [&claims](u32 b) { return claims[b] > 1; });
    }
    else
    {
      fi.damaged = true;
    }
    if (fi.damaged)
      WARNING_LOG("Damaged save '{}' in block {}: its block chain runs into another save's blocks", fi.filename, block);

    const u8* title_frame = GetFrame(data, block, 0);
    const u8 icon_flag = title_frame[TITLE_ICON_FLAG];
    // The flag is used below as a frame count, so values outside 1 to 3 frames are refused and the
    // save is not listed.
    if (icon_flag < 0x11 || icon_flag > 0x13)
    {
      WARNING_LOG("Unknown icon flag 0x{:02X}", icon_flag);
      continue;
    }

    // The two extra zero bytes terminate the text even when it fills the field or ends halfway
    // through a two-byte character.
    char title_sjis[TITLE_TEXT_SIZE + 2] = {};
    std::memcpy(title_sjis, title_frame + TITLE_TEXT, TITLE_TEXT_SIZE);
    // The converter returns a heap buffer that has to be released here. Without a result the title
    // stays empty.
    if (char* utf8 = sjis2utf8(title_sjis))
    {
      fi.title = utf8;
      std::free(utf8);
    }

    std::array<u32, 16> palette;
    for (u32 i = 0; i < palette.size(); i++)
      palette[i] = DecodeColour(ReadU16(title_frame + TITLE_PALETTE + i * 2));

    // Flag 0x12 gives two icon frames. They are stored directly after the title frame, hence the 1
    // + f below.
    const u32 num_icon_frames = icon_flag - 0x10u;
    fi.icon_frames.resize(num_icon_frames);
    for (u32 f = 0; f < num_icon_frames; f++)
    {
      const u8* pixels = GetFrame(data, block, 1 + f);
      IconFrame& icon = fi.icon_frames[f];
      for (u32 i = 0; i < ICON_WIDTH * ICON_HEIGHT; i += 2)
      {
        // Each byte holds two pixels with the left one in the low half: 0x3A gives palette entry
        // 10, then entry 3.
        const u8 pair = pixels[i / 2];
        icon.pixels[i] = palette[pair & 0x0F];
        icon.pixels[i + 1] = palette[pair >> 4];
      }
    }

    files.push_back(std::move(fi));
  }

  return files;
}

bool MemoryCardImage::ReadFile(const CardData& data, const FileInfo& fi, std::vector<u8>* buffer, Error* error)
{
  // Its blocks hold another save's data too: handing them out would give a mixed file.
  if (fi.damaged)
  {
    Error::SetStringFmt(error, "Save '{}' is damaged: its block chain runs into another save's blocks", fi.filename);
    return false;
  }

  // The result is made of whole blocks, whatever fi.size says. A record with no blocks gives an
  // empty buffer.
  buffer->resize(fi.num_blocks * BLOCK_SIZE);

  u32 block = fi.first_block;
  for (u32 i = 0; i < fi.num_blocks; i++)
  {
    // Fails when the record no longer matches the image, for example because its chain has become
    // shorter since it was enumerated.
    Assert(block >= 1 && block < NUM_BLOCKS);
    std::memcpy(buffer->data() + i * BLOCK_SIZE, GetFrame(data, block, 0), BLOCK_SIZE);
    // After the last block, NO_LINK gives 0x10000 here. That value is never used, because the loop
    // ends first.
    block = ReadU16(GetDirFrame(data, block) + DIR_LINK) + 1u;
  }

  return true;
}

// Does not look for an existing save of the same name; the import functions do that beforehand.
bool MemoryCardImage::WriteFile(CardData* data, std::string_view filename, const std::vector<u8>& buffer, Error* error)
{
  if (buffer.empty())
  {
    Error::SetStringView(error, "Buffer is empty.");
    return false;
  }

  // Rounds up to whole blocks: 8192 bytes need one block, 8193 need two.
  const u32 num_blocks = static_cast<u32>((buffer.size() + (BLOCK_SIZE - 1)) / BLOCK_SIZE);
  const u32 free_blocks = GetFreeBlockCount(*data);
  // Tested before the first write, so a save that does not fit leaves the card unchanged.
  if (free_blocks < num_blocks)
  {
    Error::SetStringFmt(error, "Insufficient free blocks, {} blocks are needed, but only have {}.", num_blocks,
                        free_blocks);
    return false;
  }

  u32 previous_block = 0;
  size_t offset = 0;
  for (u32 i = 0; i < num_blocks; i++)
  {
    // The search restarts from block 1 every time. It moves on because the block taken last now
    // has a live state, so that state must be written before the next round.
    u32 block = 1;
    for (; block < NUM_BLOCKS; block++)
    {
      if (IsFreeState(ReadU32(GetDirFrame(*data, block) + DIR_STATE)))
        break;
    }
    // Cannot fail while the count above holds, since both use the same test for a free block.
    Assert(block < NUM_BLOCKS);

    u8* dir = GetDirFrame(data, block);
    // Wipes what a deleted save may have left in the frame. The zeros also terminate the name
    // copied below.
    std::memset(dir, 0, FRAME_SIZE);
    if (i == 0)
    {
      WriteU32(dir + DIR_STATE, BLOCK_STATE_FIRST);
      WriteU32(dir + DIR_SIZE, static_cast<u32>(buffer.size()));
      // Longer names are cut without an error, so callers that compare names should cut them to
      // the same length first.
      const size_t name_length = std::min<size_t>(filename.size(), NAME_MAX_CHARS);
      std::memcpy(dir + DIR_NAME, filename.data(), name_length);
    }
    else
    {
      // The link can only be filled in once the next block is known. The earlier frame was already
      // complete, so its checksum has to be computed again.
      u8* previous_dir = GetDirFrame(data, previous_block);
      WriteU16(previous_dir + DIR_LINK, static_cast<u16>(block - 1));
      UpdateChecksum(previous_dir);
      // A save of one block never gets here: it keeps the first-block state and has no link.
      WriteU32(dir + DIR_STATE, (i == num_blocks - 1) ? BLOCK_STATE_LAST : BLOCK_STATE_MIDDLE);
    }
    WriteU16(dir + DIR_LINK, NO_LINK);
    UpdateChecksum(dir);

    u8* block_data = GetFrame(data, block, 0);
    // A buffer of 10000 bytes puts 8192 in the first block and 1808 in the second, whose remaining
    // 6384 bytes are zeroed so that no old data shows through.
    const size_t to_copy = std::min<size_t>(buffer.size() - offset, BLOCK_SIZE);
    std::memcpy(block_data, buffer.data() + offset, to_copy);
    std::memset(block_data + to_copy, 0, BLOCK_SIZE - to_copy);
    offset += to_copy;
    previous_block = block;
  }

  INFO_LOG("Wrote {} byte ({} block) file to memory card", buffer.size(), num_blocks);
  return true;
}

// Changes directory frames only; the contents of the data blocks stay in both modes. With
// clear_sectors the names and links are wiped, so the save cannot be undeleted.
bool MemoryCardImage::DeleteFile(CardData* data, const FileInfo& fi, bool clear_sectors)
{
  INFO_LOG("Deleting '{}' from memory card ({} blocks)", fi.filename, fi.num_blocks);
  // A record without usable blocks leaves nothing to delete, which counts as success.
  if (fi.num_blocks == 0 || fi.first_block < 1 || fi.first_block >= NUM_BLOCKS)
    return true;

  // A damaged save's chain runs into blocks of another save: only its first block is surely its own, so only that
  // one is deleted, and the other save keeps its data.
  const u32 num_blocks = fi.damaged ? 1u : fi.num_blocks;
  u32 block = fi.first_block;
  // The test for block 0 ends the walk if the chain is shorter than the record says, so the header
  // frame is never modified.
  for (u32 i = 0; i < num_blocks && block != 0; i++)
  {
    // Taken before the frame changes.
    const u32 next = NextBlock(*data, block);

    u8* dir = GetDirFrame(data, block);
    if (clear_sectors)
    {
      // Starts after the state field, which the next line sets.
      std::memset(dir + 4, 0, FRAME_SIZE - 4);
      WriteU32(dir + DIR_STATE, BLOCK_STATE_FREE);
      WriteU16(dir + DIR_LINK, NO_LINK);
    }
    else
    {
      // The links stay, so that every block of the save can come back.
      const u32 state = (i == 0)                ? BLOCK_STATE_DELETED_FIRST
                        : (i == num_blocks - 1) ? BLOCK_STATE_DELETED_LAST
                                                : BLOCK_STATE_DELETED_MIDDLE;
      // A live save of three blocks goes from 0x51, 0x52, 0x53 to 0xA1, 0xA2, 0xA3, the same
      // sequence UndeleteFile insists on.
      WriteU32(dir + DIR_STATE, state);
    }
    UpdateChecksum(dir);

    block = next;
  }

  return true;
}

bool MemoryCardImage::UndeleteFile(CardData* data, const FileInfo& fi)
{
  if (!fi.deleted)
  {
    ERROR_LOG("File '{}' is not deleted", fi.filename);
    return false;
  }

  INFO_LOG("Undeleting '{}' from memory card ({} blocks)", fi.filename, fi.num_blocks);
  if (fi.num_blocks == 0 || fi.first_block < 1 || fi.first_block >= NUM_BLOCKS)
    return true;

  // Its chain shares blocks with another save: bringing it back would make two saves of the same blocks.
  if (fi.damaged)
  {
    ERROR_LOG("File '{}' is damaged: its block chain runs into another save's blocks", fi.filename);
    return false;
  }

  // Check the whole chain before changing any of it.
  u32 block = fi.first_block;
  // Order matters here: each block must have the exact state for its position. A block taken over
  // by a newer save has a live state, so the undelete is refused.
  for (u32 i = 0; i < fi.num_blocks; i++)
  {
    const u32 expected = (i == 0)                   ? BLOCK_STATE_DELETED_FIRST
                         : (i == fi.num_blocks - 1) ? BLOCK_STATE_DELETED_LAST
                                                    : BLOCK_STATE_DELETED_MIDDLE;
    // Block 0 means the chain ended early. Its frame is the card header and must not be read as a
    // directory entry.
    const u32 state = (block != 0) ? ReadU32(GetDirFrame(*data, block) + DIR_STATE) : 0;
    if (block == 0 || state != expected)
    {
      ERROR_LOG("Incorrect block state for {}, expected 0x{:02X} got 0x{:02X}", block, expected, state);
      return false;
    }
    block = NextBlock(*data, block);
  }

  block = fi.first_block;
  // Needs no checks, as the loop above has walked the same chain. Changing a state does not touch
  // the link, so NextBlock still works after the write.
  for (u32 i = 0; i < fi.num_blocks; i++)
  {
    const u32 state = (i == 0) ? BLOCK_STATE_FIRST : (i == fi.num_blocks - 1) ? BLOCK_STATE_LAST : BLOCK_STATE_MIDDLE;
    u8* dir = GetDirFrame(data, block);
    WriteU32(dir + DIR_STATE, state);
    UpdateChecksum(dir);
    block = NextBlock(*data, block);
  }

  return true;
}

//////////////////////////////////////////////////////////////////////////
// Import and export
//////////////////////////////////////////////////////////////////////////

namespace MemoryCardImage
{
static constexpr u32 GME_HEADER_SIZE = 3904;
// At least one full block after the header, which guarantees that the whole directory is present
// in the file.
static constexpr u32 GME_MIN_SIZE = GME_HEADER_SIZE + BLOCK_SIZE;
static constexpr u32 GME_SIZE = GME_HEADER_SIZE + DATA_SIZE;
static constexpr u32 VGS_HEADER_SIZE = 64;
static constexpr u32 PSX_HEADER_SIZE = 256;
// Block 0 holds the directory and cannot store save data.
static constexpr u32 MAX_SAVE_BLOCKS = NUM_BLOCKS - 1;

static bool ImportCardRaw(CardData* data, std::span<const u8> file_data, Error* error);
static bool ImportSaveWithDirectoryFrame(CardData* data, const char* filename, const FILESYSTEM_STAT_DATA& sd,
                                         Error* error);
static bool ImportRawSave(CardData* data, const char* filename, const FILESYSTEM_STAT_DATA& sd, Error* error);
static bool FreeSavesNamed(CardData* data, std::string_view name, bool with_period, Error* error);
} // namespace MemoryCardImage

bool MemoryCardImage::ImportCardRaw(CardData* data, std::span<const u8> file_data, Error* error)
{
  // The size is the only check, so the contents are taken as they are. A failure leaves the card
  // unchanged.
  if (file_data.size() != DATA_SIZE)
  {
    Error::SetStringFmt(error, "File is incorrect size, expected {} bytes, got {} bytes.", DATA_SIZE, file_data.size());
    return false;
  }

  std::memcpy(data->data(), file_data.data(), DATA_SIZE);
  return true;
}

bool MemoryCardImage::ImportCard(CardData* data, const char* filename, Error* error)
{
  std::optional<std::vector<u8>> file_data = FileSystem::ReadBinaryFile(filename, error);
  if (!file_data.has_value())
    return false;

  return ImportCard(data, filename, std::move(file_data.value()), error);
}

// The format is chosen from the extension alone, ignoring case. The file name is not opened here,
// as the bytes have already been read.
bool MemoryCardImage::ImportCard(CardData* data, const char* filename, std::vector<u8> file_data, Error* error)
{
  const std::string_view path(filename);
  const std::string_view::size_type dot = path.rfind('.');
  if (dot == std::string_view::npos)
  {
    Error::SetStringView(error, "File must have an extension.");
    return false;
  }

  const std::string_view extension = path.substr(dot + 1);
  auto is = [&extension](std::string_view name) { return StringUtil::EqualNoCase(extension, name); };
  if (is("mc") || is("ps") || is("mcd") || is("mcr") || is("srm") || is("psm") || is("ddf"))
    return ImportCardRaw(data, file_data, error);
  if (is("gme"))
    return ImportCardGME(data, filename, std::move(file_data), error);
  if (is("mem") || is("vgs"))
    return ImportCardVGS(data, filename, std::move(file_data), error);
  if (is("psx"))
    return ImportCardPSX(data, filename, std::move(file_data), error);

  Error::SetStringFmt(error, "Unknown extension '{}'.", extension);
  return false;
}

bool MemoryCardImage::ImportCardGME(CardData* data, const char* filename, std::vector<u8> file_data, Error* error)
{
  // A file of exactly one image has no header and is copied as a plain card.
  if (file_data.size() == DATA_SIZE)
    return ImportCardRaw(data, file_data, error);

  if (file_data.size() < GME_MIN_SIZE)
  {
    Error::SetStringFmt(error, "File is incorrect size, expected at least {} bytes, got {} bytes.", GME_MIN_SIZE,
                        file_data.size());
    return false;
  }

  if (file_data.size() < GME_SIZE)
  {
    WARNING_LOG("GME memory card '{}' is too small (got {} expected {}), padding with zeroes", filename,
                file_data.size(), GME_SIZE);
    // The copy below reads a full image, so a short file has to be extended first. The added bytes
    // are zero and can only fall in data blocks; anything beyond the full size is ignored.
    file_data.resize(GME_SIZE);
  }

  std::memcpy(data->data(), file_data.data() + GME_HEADER_SIZE, DATA_SIZE);
  return true;
}

bool MemoryCardImage::ImportCardVGS(CardData* data, const char* filename, std::vector<u8> file_data, Error* error)
{
  // The exact size is tested first, so the signature comparison and the copy both stay inside the
  // buffer.
  if (file_data.size() != VGS_HEADER_SIZE + DATA_SIZE)
  {
    Error::SetStringFmt(error, "File is incorrect size, expected {} bytes, got {} bytes.", VGS_HEADER_SIZE + DATA_SIZE,
                        file_data.size());
    return false;
  }

  if (std::memcmp(file_data.data(), "VgsM", 4) != 0)
  {
    Error::SetStringView(error, "Incorrect header.");
    return false;
  }

  std::memcpy(data->data(), file_data.data() + VGS_HEADER_SIZE, DATA_SIZE);
  return true;
}

bool MemoryCardImage::ImportCardPSX(CardData* data, const char* filename, std::vector<u8> file_data, Error* error)
{
  // The same order as for the VGS format: size, then signature, and only then is the card
  // replaced.
  if (file_data.size() != PSX_HEADER_SIZE + DATA_SIZE)
  {
    Error::SetStringFmt(error, "File is incorrect size, expected {} bytes, got {} bytes.", PSX_HEADER_SIZE + DATA_SIZE,
                        file_data.size());
    return false;
  }

  if (std::memcmp(file_data.data(), "PSV", 3) != 0)
  {
    Error::SetStringView(error, "Incorrect header.");
    return false;
  }

  std::memcpy(data->data(), file_data.data() + PSX_HEADER_SIZE, DATA_SIZE);
  return true;
}

bool MemoryCardImage::ExportSave(CardData* data, const FileInfo& fi, const char* filename, Error* error)
{
  std::vector<u8> blocks;
  // Read before the output file is created, so a damaged save is refused without touching the
  // target.
  if (!ReadFile(*data, fi, &blocks, error))
    return false;

  FileSystem::AtomicRenamedFile fp = FileSystem::CreateAtomicRenamedFile(filename, "wb", error);
  if (!fp)
    return false;

  // Writes the first directory frame and then the blocks, the layout ImportSaveWithDirectoryFrame
  // reads. An empty vector is skipped because fwrite of zero bytes returns 0, and the flush brings
  // out write errors before the file is committed.
  if (std::fwrite(GetDirFrame(*data, fi.first_block), FRAME_SIZE, 1, fp.get()) != 1 ||
      (!blocks.empty() && std::fwrite(blocks.data(), blocks.size(), 1, fp.get()) != 1) || std::fflush(fp.get()) != 0)
  {
    // Taken before the discard, which could change errno.
    Error::SetErrno(error, "fwrite() failed: ", errno);
    FileSystem::DiscardAtomicRenamedFile(fp);
    return false;
  }

  // The rename's outcome is the export's: a failed close or rename leaves the target as it was.
  return FileSystem::CommitAtomicRenamedFile(fp, error);
}

// Every live save of the name fails the import before anything is changed; only then are deleted saves of the name
// freed, so that a failed import never loses a save that could have been undeleted.
bool MemoryCardImage::FreeSavesNamed(CardData* data, std::string_view name, bool with_period, Error* error)
{
  // Deleted saves are included because the second loop needs them. The with_period argument
  // affects only the end of the message.
  const std::vector<FileInfo> files = EnumerateFiles(*data, true);
  for (const FileInfo& fi : files)
  {
    if (!fi.deleted && fi.filename == name)
    {
      if (with_period)
        Error::SetStringFmt(error, "Save file with the same name '{}' already exists in memory card.", fi.filename);
      else
        Error::SetStringFmt(error, "Save file with the same name '{}' already exists in memory card", fi.filename);
      return false;
    }
  }

  for (const FileInfo& fi : files)
  {
    // The list stays usable while saves are freed, because undamaged saves share no blocks and a
    // damaged one gives up only its first.
    if (fi.deleted && fi.filename == name)
      DeleteFile(data, fi, true);
  }

  return true;
}

bool MemoryCardImage::ImportSave(CardData* data, const char* filename, Error* error)
{
  FILESYSTEM_STAT_DATA sd;
  // Refusing empty files here means that the raw import below deals with at least one block.
  if (!FileSystem::StatFile(filename, &sd) || sd.Size == 0)
  {
    Error::SetStringView(error, "File does not exist, or is empty.");
    return false;
  }

  const std::string_view path(filename);
  const std::string_view::size_type dot = path.rfind('.');
  if (dot != std::string_view::npos && StringUtil::EqualNoCase(path.substr(dot + 1), "mcs"))
    return ImportSaveWithDirectoryFrame(data, filename, sd, error);

  return ImportRawSave(data, filename, sd, error);
}

bool MemoryCardImage::ImportSaveWithDirectoryFrame(CardData* data, const char* filename, const FILESYSTEM_STAT_DATA& sd,
                                                   Error* error)
{
  // The subtraction is signed, so a file shorter than one frame gives a negative size and is
  // refused. A save of one block is 128 + 8192 = 8320 bytes long.
  const s64 blocks_size = sd.Size - static_cast<s64>(FRAME_SIZE);
  if (blocks_size < BLOCK_SIZE || (blocks_size % BLOCK_SIZE) != 0 || (blocks_size / BLOCK_SIZE) > MAX_SAVE_BLOCKS)
  {
    Error::SetStringView(error, "Invalid size for save file.");
    return false;
  }

  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(filename, "rb", error);
  if (!fp)
    return false;

  std::array<u8, FRAME_SIZE> frame;
  if (std::fread(frame.data(), frame.size(), 1, fp.get()) != 1)
  {
    Error::SetErrno(error, "Failed to read directory frame: ", errno);
    return false;
  }

  // This size, not the file's, decides how much is read. If it is smaller, the rest of the file is
  // ignored; if it is larger, the read below fails.
  const u32 save_size = ReadU32(frame.data() + DIR_SIZE);
  if (save_size < BLOCK_SIZE || (save_size % BLOCK_SIZE) != 0 || (save_size / BLOCK_SIZE) > MAX_SAVE_BLOCKS)
  {
    Error::SetStringFmt(error, "Invalid size ({} bytes) reported by directory frame.", save_size);
    return false;
  }

  std::vector<u8> blocks(save_size);
  if (std::fread(blocks.data(), blocks.size(), 1, fp.get()) != 1)
  {
    Error::SetErrno(error, "Failed to read block bytes: ", errno);
    return false;
  }

  // WriteFile checks this as well, but by then FreeSavesNamed would already have wiped deleted
  // saves of the same name.
  if (GetFreeBlockCount(*data) < (save_size / BLOCK_SIZE))
  {
    Error::SetStringView(error, "Insufficient free blocks.");
    return false;
  }

  const char* name_field = reinterpret_cast<const char*>(frame.data() + DIR_NAME);
  // Of the imported frame only the size and the name are used. WriteFile builds new states and
  // links, since the save may land in other blocks.
  const std::string name(name_field, strnlen(name_field, DIR_NAME_FIELD));
  if (!FreeSavesNamed(data, name, false, error))
    return false;

  return WriteFile(data, name, blocks, error);
}

bool MemoryCardImage::ImportRawSave(CardData* data, const char* filename, const FILESYSTEM_STAT_DATA& sd, Error* error)
{
  if ((sd.Size % BLOCK_SIZE) != 0 || (sd.Size / BLOCK_SIZE) > MAX_SAVE_BLOCKS)
  {
    Error::SetStringView(error, "Unknown save format.");
    return false;
  }

  // Cut to the length WriteFile stores. With a longer name, the search for an existing save would
  // compare text that can never match.
  const std::string name(Path::GetFileTitle(filename).substr(0, NAME_MAX_CHARS));
  if (name.empty())
  {
    Error::SetStringView(error, "Invalid filename.");
    return false;
  }

  std::optional<std::vector<u8>> blocks = FileSystem::ReadBinaryFile(filename, error);
  if (!blocks.has_value())
    return false;

  // Counted from the bytes actually read, not from the earlier file status.
  const u32 needed = static_cast<u32>(blocks->size() / BLOCK_SIZE);
  const u32 free_blocks = GetFreeBlockCount(*data);
  if (free_blocks < needed)
  {
    Error::SetStringFmt(error, "Insufficient free blocks, needs {} blocks, but only have {}.", needed, free_blocks);
    return false;
  }

  // Last step that can refuse the import. The size, the name and the free space have been checked
  // by now, so deleted saves are given up only for a write that fits.
  if (!FreeSavesNamed(data, name, true, error))
    return false;

  return WriteFile(data, name, blocks.value(), error);
}
