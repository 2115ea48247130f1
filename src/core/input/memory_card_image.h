#pragma once

#include "common/types.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

class Error;

// One memory card image in memory, and the console's file system on it.
namespace MemoryCardImage
{
inline constexpr u32 DATA_SIZE = 128 * 1024;
inline constexpr u32 FRAME_SIZE = 128;
inline constexpr u32 FRAMES_PER_BLOCK = 64;
inline constexpr u32 BLOCK_SIZE = FRAME_SIZE * FRAMES_PER_BLOCK;
inline constexpr u32 NUM_BLOCKS = DATA_SIZE / BLOCK_SIZE;
inline constexpr u32 NUM_FRAMES = DATA_SIZE / FRAME_SIZE;
inline constexpr u32 ICON_WIDTH = 16;
inline constexpr u32 ICON_HEIGHT = 16;

using CardData = std::array<u8, DATA_SIZE>;

// RGBA pixels, one byte per channel in that order.
struct IconFrame
{
  std::array<u32, ICON_WIDTH * ICON_HEIGHT> pixels;
};

struct FileInfo
{
  std::string filename;
  std::string title;
  u32 size;
  u32 first_block;
  u32 num_blocks;
  bool deleted;
  std::vector<IconFrame> icon_frames;
  // The block chain runs into blocks of another save (or free blocks): the save cannot be read or exported.
  bool damaged = false;
};

bool LoadFromFile(CardData* data, const char* path, Error* error);
bool SaveToFile(const CardData& data, const char* path, Error* error);

bool IsValid(const CardData& data);
void Format(CardData* data);
u32 GetFreeBlockCount(const CardData& data);

// Saves in directory order; broken ones are left out.
std::vector<FileInfo> EnumerateFiles(const CardData& data, bool include_deleted);

bool ReadFile(const CardData& data, const FileInfo& fi, std::vector<u8>* buffer, Error* error);
bool WriteFile(CardData* data, std::string_view filename, const std::vector<u8>& buffer, Error* error);
bool DeleteFile(CardData* data, const FileInfo& fi, bool clear_sectors);
bool UndeleteFile(CardData* data, const FileInfo& fi);

// Whole cards from files of other tools, the format chosen by the extension; the image changes only on success.
bool ImportCard(CardData* data, const char* filename, Error* error);
bool ImportCard(CardData* data, const char* filename, std::vector<u8> file_data, Error* error);
bool ImportCardGME(CardData* data, const char* filename, std::vector<u8> file_data, Error* error);
bool ImportCardVGS(CardData* data, const char* filename, std::vector<u8> file_data, Error* error);
bool ImportCardPSX(CardData* data, const char* filename, std::vector<u8> file_data, Error* error);

// One save: "mcs" files carry the save's directory frame before its blocks, other files are the blocks alone.
bool ImportSave(CardData* data, const char* filename, Error* error);
// Writes the save as an "mcs" file; a failed write leaves the target as it was.
bool ExportSave(CardData* data, const FileInfo& fi, const char* filename, Error* error);
} // namespace MemoryCardImage
