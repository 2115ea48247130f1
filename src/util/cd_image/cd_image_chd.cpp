#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/progress_callback.h"
#include "common/string_util.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_subchannel_replacement.h"
#include "util/imgui/imgui_manager.h"

#include <libchdr/chd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

LOG_CHANNEL(CDImageCHD);

namespace
{

static constexpr u32 CHD_FRAME_SIZE = CDImage::RAW_SECTOR_SIZE + CDImage::ALL_SUBCODE_SIZE;
static constexpr u32 MAX_PARENT_DEPTH = 32;
// The largest hunk the format allows.
static constexpr u32 MAX_HUNK_BYTES = 512 * 1024;
// A disc has positions up to 99:59:74 (450000 frames) and each of its tracks is padded by up to three frames; a CD
// CHD holds at least one frame per hunk.
static constexpr u64 MAX_HUNKS = 100 * 60 * 75 + 99 * 3;
static constexpr u32 METADATA_BUFFER_SIZE = 256;
static constexpr size_t PRECACHE_PIECE_SIZE = 0x1000000;
static constexpr const char* ICON_WARNING = "\xef\x81\xb1"; // U+F071
static constexpr float UNREADABLE_MESSAGE_DURATION = 15.0f;

// The file under a CHD. libchdr only sees the core_file at its start; the rest is ours: the in-memory copy that
// precaching makes, and the parent's file, so the size on disk can count the whole chain.
struct ChdCoreFile
{
  core_file base;
  std::FILE* fp = nullptr;
  u64 position = 0;
  std::vector<u8> data;
  bool precached = false;
  // Set once the CHD holds the file; until then a close from libchdr (it closes on a failed open) leaves it be.
  bool owned_by_chd = false;
  ChdCoreFile* parent = nullptr;
};

ChdCoreFile* GetCoreFile(core_file* file)
{
  return static_cast<ChdCoreFile*>(file->argp);
}

u64 CoreFileSize(core_file* file)
{
  ChdCoreFile* cf = GetCoreFile(file);
  if (cf->precached)
    return cf->data.size();
  const s64 size = FileSystem::FSize64(cf->fp);
  return (size < 0) ? static_cast<u64>(-1) : static_cast<u64>(size);
}

size_t CoreFileRead(void* buffer, size_t size, size_t count, core_file* file)
{
  ChdCoreFile* cf = GetCoreFile(file);
  if (size == 0 || count == 0)
    return 0;

  if (cf->precached)
  {
    const u64 available = (cf->position < cf->data.size()) ? (cf->data.size() - cf->position) : 0;
    const size_t items = static_cast<size_t>(std::min<u64>(count, available / size));
    std::memcpy(buffer, cf->data.data() + cf->position, items * size);
    cf->position += items * size;
    return items;
  }

  if (FileSystem::FSeek64(cf->fp, static_cast<s64>(cf->position), SEEK_SET) != 0)
    return 0;
  const size_t items = std::fread(buffer, size, count, cf->fp);
  cf->position += items * size;
  return items;
}

int CoreFileSeek(core_file* file, int64_t offset, int whence)
{
  ChdCoreFile* cf = GetCoreFile(file);
  s64 base;
  if (whence == SEEK_SET)
    base = 0;
  else if (whence == SEEK_CUR)
    base = static_cast<s64>(cf->position);
  else if (whence == SEEK_END)
    base = static_cast<s64>(CoreFileSize(file));
  else
    return -1;

  const s64 target = base + offset;
  if (target < 0)
    return -1;
  cf->position = static_cast<u64>(target);
  return 0;
}

int CoreFileClose(core_file* file)
{
  ChdCoreFile* cf = GetCoreFile(file);
  if (!cf->owned_by_chd)
    return 0;

  std::fclose(cf->fp);
  delete cf;
  return 0;
}

std::unique_ptr<ChdCoreFile> CreateCoreFile(std::FILE* fp)
{
  std::unique_ptr<ChdCoreFile> cf = std::make_unique<ChdCoreFile>();
  cf->base.argp = cf.get();
  cf->base.fsize = CoreFileSize;
  cf->base.fread = CoreFileRead;
  cf->base.fclose = CoreFileClose;
  cf->base.fseek = CoreFileSeek;
  cf->fp = fp;
  return cf;
}

ChdCoreFile* GetCHDCoreFile(chd_file* chd)
{
  core_file* file = chd_core_file(chd);
  return file ? GetCoreFile(file) : nullptr;
}

template<size_t N>
bool IsDigestSet(const u8 (&digest)[N])
{
  return std::any_of(std::begin(digest), std::end(digest), [](u8 b) { return b != 0; });
}

// A digest that is all zero is absent: it matches nothing, so a candidate without recorded digests is no parent, and
// neither is one whose recorded digest disagrees.
bool chd_is_matching_parent(const chd_header* child, const chd_header* candidate)
{
  bool matched = false;
  if (IsDigestSet(child->parentmd5) && IsDigestSet(candidate->md5))
  {
    if (std::memcmp(child->parentmd5, candidate->md5, CHD_MD5_BYTES) != 0)
      return false;
    matched = true;
  }

  if (IsDigestSet(child->parentsha1) && IsDigestSet(candidate->sha1))
  {
    if (std::memcmp(child->parentsha1, candidate->sha1, CHD_SHA1_BYTES) != 0)
      return false;
    matched = true;
  }

  return matched;
}

// The same file under another name, or a copy of it: never its own parent.
bool IsSameCHD(const chd_header& a, const chd_header& b)
{
  return (IsDigestSet(a.md5) && std::memcmp(a.md5, b.md5, CHD_MD5_BYTES) == 0) ||
         (IsDigestSet(a.sha1) && std::memcmp(a.sha1, b.sha1, CHD_SHA1_BYTES) == 0);
}

// Loads the CHD's own file (not its parents) into memory; hunk reads then come from the copy.
chd_error chd_precache_progress(chd_file* chd, void (*progress)(size_t done, size_t total, void* param), void* param)
{
  ChdCoreFile* cf = GetCHDCoreFile(chd);
  if (!cf)
    return CHDERR_INVALID_PARAMETER;
  if (cf->precached)
    return CHDERR_NONE;

  const s64 size = FileSystem::FSize64(cf->fp);
  if (size <= 0)
    return CHDERR_INVALID_DATA;

  std::vector<u8> data;
  try
  {
    data.resize(static_cast<size_t>(size));
  }
  catch (const std::bad_alloc&)
  {
    return CHDERR_OUT_OF_MEMORY;
  }
  if (FileSystem::FSeek64(cf->fp, 0, SEEK_SET) != 0)
    return CHDERR_READ_ERROR;

  const size_t total = static_cast<size_t>(size);
  const size_t report_interval = (total + 99) / 100;
  size_t done = 0;
  size_t last_report = 0;
  while (done < total)
  {
    const size_t piece = std::min(total - done, PRECACHE_PIECE_SIZE);
    if (std::fread(data.data() + done, 1, piece, cf->fp) != piece)
      return CHDERR_READ_ERROR;
    done += piece;
    if (progress && done < total && (done - last_report) >= report_interval)
    {
      progress(done, total, param);
      last_report = done;
    }
  }

  cf->data = std::move(data);
  cf->precached = true;
  return CHDERR_NONE;
}

// The file sizes of the CHD and every parent in its chain.
u64 chd_get_compressed_size(chd_file* chd)
{
  u64 size = 0;
  for (ChdCoreFile* cf = GetCHDCoreFile(chd); cf; cf = cf->parent)
  {
    const s64 file_size = FileSystem::FSize64(cf->fp);
    if (file_size > 0)
      size += static_cast<u64>(file_size);
  }
  return size;
}

// Headers of every CHD seen while looking for parents, for all opens of the process: the game list and
// achievements open images on their own threads.
std::vector<std::pair<std::string, chd_header>> s_chd_hash_cache;
std::recursive_mutex s_chd_hash_cache_mutex;

u32 GetBE32(const u8* p)
{
  return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) | p[3];
}

u64 GetBE64(const u8* p)
{
  return (static_cast<u64>(GetBE32(p)) << 32) | GetBE32(p + 4);
}

// The fields of a CHD header this file needs, read from an open file without handing it to libchdr: the parent search
// reads every candidate's digests this way, and every open checks the sizes first. False when the file does not
// start with a header of a known version (libchdr then gives the reason when the file is opened).
bool ReadCHDHeader(std::FILE* fp, chd_header* header)
{
  static constexpr u32 header_lengths[] = {0, 76, 80, 120, 108, 124};
  u8 raw[124] = {};
  std::memset(header, 0, sizeof(*header));
  if (FileSystem::FSeek64(fp, 0, SEEK_SET) != 0 || std::fread(raw, 1, 16, fp) != 16 ||
      std::memcmp(raw, "MComprHD", 8) != 0)
  {
    return false;
  }

  header->length = GetBE32(raw + 8);
  header->version = GetBE32(raw + 12);
  if (header->version < 1 || header->version > 5 || header->length != header_lengths[header->version] ||
      std::fread(raw + 16, 1, header->length - 16, fp) != header->length - 16)
  {
    return false;
  }

  switch (header->version)
  {
  case 1:
  case 2:
  {
    header->flags = GetBE32(raw + 16);
    header->compression[0] = GetBE32(raw + 20);
    header->totalhunks = GetBE32(raw + 28);
    std::memcpy(header->md5, raw + 44, CHD_MD5_BYTES);
    std::memcpy(header->parentmd5, raw + 60, CHD_MD5_BYTES);
    const u64 hunkbytes = static_cast<u64>(GetBE32(raw + 24)) * ((header->version == 1) ? 512 : GetBE32(raw + 76));
    header->hunkbytes = static_cast<u32>(std::min<u64>(hunkbytes, UINT32_MAX));
    header->logicalbytes = static_cast<u64>(header->totalhunks) * header->hunkbytes;
    break;
  }
  case 3:
    header->flags = GetBE32(raw + 16);
    header->compression[0] = GetBE32(raw + 20);
    header->totalhunks = GetBE32(raw + 24);
    header->logicalbytes = GetBE64(raw + 28);
    header->metaoffset = GetBE64(raw + 36);
    std::memcpy(header->md5, raw + 44, CHD_MD5_BYTES);
    std::memcpy(header->parentmd5, raw + 60, CHD_MD5_BYTES);
    header->hunkbytes = GetBE32(raw + 76);
    std::memcpy(header->sha1, raw + 80, CHD_SHA1_BYTES);
    std::memcpy(header->parentsha1, raw + 100, CHD_SHA1_BYTES);
    break;
  case 4:
    header->flags = GetBE32(raw + 16);
    header->compression[0] = GetBE32(raw + 20);
    header->totalhunks = GetBE32(raw + 24);
    header->logicalbytes = GetBE64(raw + 28);
    header->metaoffset = GetBE64(raw + 36);
    header->hunkbytes = GetBE32(raw + 44);
    std::memcpy(header->sha1, raw + 48, CHD_SHA1_BYTES);
    std::memcpy(header->parentsha1, raw + 68, CHD_SHA1_BYTES);
    std::memcpy(header->rawsha1, raw + 88, CHD_SHA1_BYTES);
    break;
  default:
    for (u32 i = 0; i < 4; i++)
      header->compression[i] = GetBE32(raw + 16 + i * 4);
    header->logicalbytes = GetBE64(raw + 32);
    header->mapoffset = GetBE64(raw + 40);
    header->metaoffset = GetBE64(raw + 48);
    header->hunkbytes = GetBE32(raw + 56);
    header->unitbytes = GetBE32(raw + 60);
    std::memcpy(header->rawsha1, raw + 64, CHD_SHA1_BYTES);
    std::memcpy(header->sha1, raw + 84, CHD_SHA1_BYTES);
    std::memcpy(header->parentsha1, raw + 104, CHD_SHA1_BYTES);
    if (header->hunkbytes != 0)
      header->totalhunks = static_cast<u32>(
          std::min<u64>((header->logicalbytes + header->hunkbytes - 1) / header->hunkbytes, UINT32_MAX));
    header->hunkcount = header->totalhunks;
    break;
  }
  return true;
}

// A compressed map opens with the Huffman tree of its 16 entry types (codes of up to 8 bits), written as run-length
// coded 4-bit code lengths. libchdr fills a 256-entry look-up table from the lengths without checking that they form
// a prefix code, so lengths whose codes do not fit (more than the table) write past it: such a tree is refused here.
bool CheckCompressedMapTree(const u8* data, size_t size)
{
  static constexpr u32 CODES = 16;
  static constexpr u32 MAX_BITS = 8;
  static constexpr u32 LENGTH_BITS = 4;

  size_t bit_pos = 0;
  // Bits past the end read as zeros, as libchdr's bit reader gives them.
  const auto read = [&]()
  {
    u32 value = 0;
    for (u32 i = 0; i < LENGTH_BITS; i++, bit_pos++)
    {
      const size_t byte = bit_pos / 8;
      const u32 bit = (byte < size) ? ((data[byte] >> (7 - (bit_pos % 8))) & 1u) : 0u;
      value = (value << 1) | bit;
    }
    return value;
  };

  std::array<u32, CODES> lengths{};
  u32 node = 0;
  while (node < CODES)
  {
    u32 length = read();
    u32 count = 1;
    if (length == 1)
    {
      // A 1 escapes: 1 again is a single length of 1, anything else a run of at least 3.
      length = read();
      if (length != 1)
        count = read() + 3;
    }
    if (count > CODES - node)
      return false;
    for (; count > 0; count--)
      lengths[node++] = length;
  }

  // Kraft's inequality, in units of the shortest code's share of the table.
  u32 used = 0;
  for (const u32 length : lengths)
  {
    if (length > MAX_BITS)
      return false;
    if (length > 0)
      used += 1u << (MAX_BITS - length);
  }
  return used <= (1u << MAX_BITS);
}

// libchdr sizes its map, and its hunk buffers, from the header: a damaged header would have it allocate gigabytes or
// read far past the file. Every size is checked against the file first.
bool CheckCHDHeaderBounds(std::FILE* fp, const chd_header& header, Error* error)
{
  const s64 size_or_error = FileSystem::FSize64(fp);
  const u64 file_size = (size_or_error > 0) ? static_cast<u64>(size_or_error) : 0;
  if (header.hunkbytes == 0 || header.hunkbytes > MAX_HUNK_BYTES)
  {
    Error::SetStringFmt(error, "Hunk size ({}) is out of range (at most {})", header.hunkbytes, MAX_HUNK_BYTES);
    return false;
  }

  const u64 hunks = (header.logicalbytes + header.hunkbytes - 1) / header.hunkbytes;
  if (hunks > MAX_HUNKS || header.totalhunks > MAX_HUNKS)
  {
    Error::SetStringFmt(error, "The CHD claims {} hunks, more than a disc holds",
                        std::max<u64>(hunks, header.totalhunks));
    return false;
  }

  if (header.metaoffset > file_size)
  {
    Error::SetStringFmt(error, "The CHD's metadata offset {} lies past the end of the file ({} bytes)",
                        header.metaoffset, file_size);
    return false;
  }

  // libchdr follows the metadata entries' next offsets from the first on every look-up: a chain that loops back would
  // hold it forever. Real files keep a handful of entries (a few per track), so a long chain is a loop.
  static constexpr u32 MAX_METADATA_ENTRIES = 1024;
  u32 entries = 0;
  for (u64 offset = header.metaoffset; offset != 0;)
  {
    u8 entry[16];
    if (offset > file_size || file_size - offset < sizeof(entry) || ++entries > MAX_METADATA_ENTRIES ||
        FileSystem::FSeek64(fp, static_cast<s64>(offset), SEEK_SET) != 0 ||
        std::fread(entry, sizeof(entry), 1, fp) != 1)
    {
      Error::SetStringFmt(error, "The CHD's metadata is damaged (entry {} at offset {})", entries, offset);
      return false;
    }
    offset = GetBE64(entry + 8);
  }

  if (header.version < 5)
  {
    // Uncompressed maps right after the header: 8 bytes per hunk before version 3, 16 from then on.
    const u64 map_size = hunks * ((header.version < 3) ? 8 : 16);
    if (header.length + map_size > file_size)
    {
      Error::SetStringFmt(error, "The CHD's map of {} hunks runs past the end of the file ({} bytes)", hunks,
                          file_size);
      return false;
    }
    return true;
  }

  // libchdr keeps one state per kind of codec: a kind named in two slots is set up twice and freed twice.
  for (u32 i = 0; i < std::size(header.compression); i++)
  {
    for (u32 j = i + 1; j < std::size(header.compression); j++)
    {
      if (header.compression[i] != 0 && header.compression[i] == header.compression[j])
      {
        Error::SetStringFmt(error, "The CHD's header names codec {:08X} twice", header.compression[i]);
        return false;
      }
    }
  }

  if (header.mapoffset < header.length || header.mapoffset >= file_size)
  {
    Error::SetStringFmt(error, "The CHD's map offset {} lies outside the file ({} bytes)", header.mapoffset, file_size);
    return false;
  }

  u64 map_size;
  if (header.compression[0] == 0)
  {
    map_size = hunks * 4;
  }
  else
  {
    // A compressed map starts with a 16-byte header holding the length of the map that follows.
    u8 map_header[16];
    if (file_size - header.mapoffset < sizeof(map_header) ||
        FileSystem::FSeek64(fp, static_cast<s64>(header.mapoffset), SEEK_SET) != 0 ||
        std::fread(map_header, sizeof(map_header), 1, fp) != 1)
    {
      Error::SetStringFmt(error, "The CHD's map offset {} lies outside the file ({} bytes)", header.mapoffset,
                          file_size);
      return false;
    }
    map_size = sizeof(map_header) + static_cast<u64>(GetBE32(map_header));
    if (map_size > file_size - header.mapoffset)
    {
      Error::SetStringFmt(error, "The CHD's map of {} bytes runs past the end of the file ({} bytes)", map_size,
                          file_size);
      return false;
    }

    // The tree takes at most 12 bits per code.
    u8 tree[24] = {};
    const size_t tree_size = static_cast<size_t>(std::min<u64>(sizeof(tree), map_size - sizeof(map_header)));
    if (tree_size > 0 && std::fread(tree, tree_size, 1, fp) != 1)
    {
      Error::SetStringView(error, "The CHD's map could not be read");
      return false;
    }
    if (!CheckCompressedMapTree(tree, tree_size))
    {
      Error::SetStringView(error, "The CHD's map is damaged (its code table is not a valid Huffman tree)");
      return false;
    }
  }
  if (map_size > file_size - header.mapoffset)
  {
    Error::SetStringFmt(error, "The CHD's map of {} bytes runs past the end of the file ({} bytes)", map_size,
                        file_size);
    return false;
  }
  return true;
}

void AddToHashCache(const std::string& path, const chd_header& header)
{
  for (auto& [cached_path, cached_header] : s_chd_hash_cache)
  {
    if (cached_path == path)
    {
      cached_header = header;
      return;
    }
  }
  s_chd_hash_cache.emplace_back(path, header);
}

bool IsSameDirectory(std::string_view a, std::string_view b)
{
  return StringUtil::EqualNoCase(a, b);
}

class CDImageCHD final : public CDImageWithSubChannelReplacement
{
public:
  CDImageCHD();
  ~CDImageCHD() override;

  bool Open(const char* path, Error* error);

  bool ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index) override;
  bool HasNonStandardSubchannel() const override;
  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  PrecacheResult Precache(ProgressCallback* progress) override;
  bool IsPrecached() const override;
  s64 GetSizeOnDisk() const override;

  // Takes the file only on success; on failure the caller still owns it.
  static chd_file* OpenCHD(std::string_view path, FileSystem::ManagedCFilePtr& file, Error* error, u32 recursion_level);

private:
  // What one parent search has seen: the paths of every file tried as a parent (and of the chain itself), the headers
  // of the chain from the image down to the file whose parent is sought, and every header read from the directory.
  struct ParentSearch
  {
    std::vector<std::string> attempted;
    std::vector<chd_header> chain;
    std::map<std::string, std::optional<chd_header>> headers;
  };

  static chd_file* OpenCHD(std::string_view path, FileSystem::ManagedCFilePtr& file, Error* error, u32 recursion_level,
                           ParentSearch& search);

public:
private:
  static constexpr u32 NO_HUNK = 0xFFFFFFFFu;

  struct AlignedDeleter
  {
    void operator()(u8* p) const { std::free(p); }
  };

  // The frame's bytes in the hunk buffer, or null when its hunk cannot be read.
  const u8* UpdateHunkBuffer(const Index& index, LBA lba_in_index);

  chd_file* m_chd = nullptr;
  u32 m_hunk_size = 0;
  u32 m_sectors_per_hunk = 0;
  std::unique_ptr<u8, AlignedDeleter> m_hunk_buffer;
  u32 m_current_hunk_index = NO_HUNK;
  bool m_precached = false;
  // The player is told once per image that it has sectors that do not read.
  bool m_damage_reported = false;
};

} // namespace

CDImageCHD::CDImageCHD() = default;

CDImageCHD::~CDImageCHD()
{
  if (m_chd)
    chd_close(m_chd);
}

chd_file* CDImageCHD::OpenCHD(std::string_view path, FileSystem::ManagedCFilePtr& file, Error* error,
                              u32 recursion_level)
{
  ParentSearch search;
  return OpenCHD(path, file, error, recursion_level, search);
}

chd_file* CDImageCHD::OpenCHD(std::string_view path, FileSystem::ManagedCFilePtr& file, Error* error,
                              u32 recursion_level, ParentSearch& search)
{
  const std::string path_str(path);
  chd_header header;
  const bool have_header = ReadCHDHeader(file.get(), &header);
  Error bounds_error;
  if (have_header && !CheckCHDHeaderBounds(file.get(), header, &bounds_error))
  {
    ERROR_LOG("Failed to open CHD '{}': {}", path, bounds_error.GetDescription());
    Error::SetStringView(error, bounds_error.GetDescription());
    return nullptr;
  }

  std::unique_ptr<ChdCoreFile> cf = CreateCoreFile(file.get());
  chd_file* chd = nullptr;
  chd_error err = chd_open_core_file(&cf->base, CHD_OPEN_READ, nullptr, &chd);
  if (err == CHDERR_NONE)
  {
    cf->owned_by_chd = true;
    cf.release();
    file.release();
    return chd;
  }
  else if (err != CHDERR_REQUIRES_PARENT)
  {
    ERROR_LOG("Failed to open CHD '{}': {}", path, chd_error_string(err));
    Error::SetStringView(error, chd_error_string(err));
    return nullptr;
  }

  if (recursion_level >= MAX_PARENT_DEPTH)
  {
    ERROR_LOG("Failed to open CHD '{}': Too many parent files", path);
    Error::SetStringView(error, "Too many parent files");
    return nullptr;
  }

  if (!have_header)
  {
    err = CHDERR_INVALID_FILE;
    ERROR_LOG("Failed to read CHD header '{}': {}", path, chd_error_string(err));
    Error::SetStringView(error, chd_error_string(err));
    return nullptr;
  }

  // A file is tried as a parent at most once per search, and no file of the chain is its own ancestor: a file that
  // names itself (or a descendant) as its parent ends the search instead of recursing.
  search.attempted.push_back(path_str);
  search.chain.push_back(header);

  // A candidate is this CHD's parent when its digest is the one recorded, it is no file of the chain, and its hunks
  // are the size of this CHD's: libchdr copies a parent's hunk into a buffer of the child's hunk size.
  const auto is_candidate = [&search, &header](const chd_header& candidate)
  {
    if (!chd_is_matching_parent(&header, &candidate) || candidate.hunkbytes != header.hunkbytes)
      return false;
    return std::none_of(search.chain.begin(), search.chain.end(),
                        [&candidate](const chd_header& own) { return IsSameCHD(own, candidate); });
  };
  const auto was_attempted = [&search](const std::string& candidate_path)
  { return std::find(search.attempted.begin(), search.attempted.end(), candidate_path) != search.attempted.end(); };

  const std::string_view directory = Path::GetDirectory(path);
  std::unique_lock lock(s_chd_hash_cache_mutex);

  chd_file* parent_chd = nullptr;

  // Only the first cached header that matches is tried: a stale entry falls through to the directory listing.
  for (size_t i = 0; i < s_chd_hash_cache.size(); i++)
  {
    // Copied: nested opens may grow the cache.
    const std::string parent_path = s_chd_hash_cache[i].first;
    if (!IsSameDirectory(Path::GetDirectory(parent_path), directory) || was_attempted(parent_path) ||
        !is_candidate(s_chd_hash_cache[i].second))
    {
      continue;
    }

    FileSystem::ManagedCFilePtr parent_file =
        FileSystem::OpenManagedSharedCFile(parent_path.c_str(), "rb", FileSystem::FileShareMode::DenyWrite);
    if (!parent_file)
      break;

    chd_header parent_header;
    if (ReadCHDHeader(parent_file.get(), &parent_header) && is_candidate(parent_header))
    {
      search.attempted.push_back(parent_path);
      parent_chd = OpenCHD(parent_path, parent_file, error, recursion_level + 1, search);
      if (parent_chd)
      {
        VERBOSE_LOG("Using parent CHD '{}' from cache for '{}'.", Path::GetFileName(parent_path),
                    Path::GetFileName(path));
      }
    }
    break;
  }

  if (!parent_chd)
  {
    FileSystem::FindResultsArray parent_files;
    FileSystem::FindFiles(std::string(directory).c_str(), "*.*",
                          FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_KEEP_ARRAY,
                          &parent_files);
    for (const FILESYSTEM_FIND_DATA& fd : parent_files)
    {
      const std::string_view extension = Path::GetExtension(fd.FileName);
      if (!StringUtil::EqualNoCase(extension, "chd") || was_attempted(fd.FileName))
        continue;

      // A header read earlier in this search is not read again; a file that is no candidate is not opened again.
      auto seen = search.headers.find(fd.FileName);
      if (seen != search.headers.end() && (!seen->second.has_value() || !is_candidate(*seen->second)))
        continue;

      FileSystem::ManagedCFilePtr parent_file =
          FileSystem::OpenManagedSharedCFile(fd.FileName.c_str(), "rb", FileSystem::FileShareMode::DenyWrite);
      if (!parent_file)
        continue;

      chd_header parent_header;
      const bool header_read = ReadCHDHeader(parent_file.get(), &parent_header);
      search.headers[fd.FileName] = header_read ? std::optional<chd_header>(parent_header) : std::nullopt;
      if (!header_read)
        continue;

      AddToHashCache(fd.FileName, parent_header);
      if (!is_candidate(parent_header))
        continue;

      search.attempted.push_back(fd.FileName);
      parent_chd = OpenCHD(fd.FileName, parent_file, error, recursion_level + 1, search);
      if (parent_chd)
      {
        VERBOSE_LOG("Using parent CHD '{}' for '{}'.", Path::GetFileName(fd.FileName), Path::GetFileName(path));
        break;
      }
    }
  }

  search.chain.pop_back();
  if (!parent_chd)
  {
    ERROR_LOG("Failed to open CHD '{}': Failed to find parent CHD, it must be in the same directory.", path);
    Error::SetStringView(error, "Failed to find parent CHD, it must be in the same directory.");
    return nullptr;
  }

  ChdCoreFile* parent_cf = GetCHDCoreFile(parent_chd);
  cf = CreateCoreFile(file.get());
  err = chd_open_core_file(&cf->base, CHD_OPEN_READ, parent_chd, &chd);
  if (err != CHDERR_NONE)
  {
    // libchdr has closed the parent with the failed child.
    ERROR_LOG("Failed to open CHD '{}': {}", path, chd_error_string(err));
    Error::SetStringView(error, chd_error_string(err));
    return nullptr;
  }

  cf->owned_by_chd = true;
  cf->parent = parent_cf;
  cf.release();
  file.release();
  return chd;
}

bool CDImageCHD::Open(const char* path, Error* error)
{
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedSharedCFile(path, "rb", FileSystem::FileShareMode::DenyWrite);
  if (!fp)
  {
    const int errno_code = errno;
    ERROR_LOG("Failed to open CHD '{}': errno {}", path, errno_code);
    Error::SetErrno(error, errno_code);
    return false;
  }

  m_chd = OpenCHD(path, fp, error, 0);
  if (!m_chd)
    return false;

  const chd_header* header = chd_get_header(m_chd);
  m_hunk_size = header->hunkbytes;
  if (m_hunk_size == 0 || (m_hunk_size % CHD_FRAME_SIZE) != 0)
  {
    ERROR_LOG("Hunk size ({}) is not a multiple of {}", m_hunk_size, CHD_FRAME_SIZE);
    Error::SetStringFmt(error, "Hunk size ({}) is not a multiple of {}", m_hunk_size, CHD_FRAME_SIZE);
    return false;
  }

  m_sectors_per_hunk = m_hunk_size / CHD_FRAME_SIZE;
  m_hunk_buffer.reset(static_cast<u8*>(std::aligned_alloc(16, (m_hunk_size + 15) & ~15u)));
  m_filename = path;

  LBA disc_lba = 0;
  u64 file_frame = 0;
  for (u32 i = 0;; i++)
  {
    int track_num = 0, frames = 0, pregap_frames = 0, postgap_frames = 0;
    // Every text field is bounded: a longer one stops the scan short, and the record is refused.
    char type_str[32] = {}, subtype_str[32] = {}, pgtype_str[32] = {}, pgsub_str[32] = {};
    char metadata_str[METADATA_BUFFER_SIZE + 1] = {};
    u32 metadata_length = 0;

    if (chd_get_metadata(m_chd, CDROM_TRACK_METADATA2_TAG, i, metadata_str, METADATA_BUFFER_SIZE, &metadata_length,
                         nullptr, nullptr) == CHDERR_NONE)
    {
      metadata_str[std::min(metadata_length, METADATA_BUFFER_SIZE)] = 0;
      if (std::sscanf(
              metadata_str, "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d PREGAP:%d PGTYPE:%31s PGSUB:%31s POSTGAP:%d",
              &track_num, type_str, subtype_str, &frames, &pregap_frames, pgtype_str, pgsub_str, &postgap_frames) != 8)
      {
        ERROR_LOG("Invalid track v2 metadata: '{}'", metadata_str);
        Error::SetStringFmt(error, "Invalid track v2 metadata: '{}'", metadata_str);
        return false;
      }
    }
    else if (chd_get_metadata(m_chd, CDROM_TRACK_METADATA_TAG, i, metadata_str, METADATA_BUFFER_SIZE, &metadata_length,
                              nullptr, nullptr) == CHDERR_NONE)
    {
      metadata_str[std::min(metadata_length, METADATA_BUFFER_SIZE)] = 0;
      if (std::sscanf(metadata_str, "TRACK:%d TYPE:%31s SUBTYPE:%31s FRAMES:%d", &track_num, type_str, subtype_str,
                      &frames) != 4)
      {
        ERROR_LOG("Invalid track metadata: '{}'", metadata_str);
        Error::SetStringFmt(error, "Invalid track metadata: '{}'", metadata_str);
        return false;
      }
    }
    else
    {
      break;
    }

    SubcodeLayout submode = SubcodeLayout::None;
    if (std::strcmp(subtype_str, "RW") == 0)
      submode = SubcodeLayout::Deinterleaved;
    else if (std::strcmp(subtype_str, "RW_RAW") == 0)
      submode = SubcodeLayout::Interleaved;

    if (track_num != static_cast<int>(i + 1))
    {
      ERROR_LOG("Incorrect track number at index {}, expected {} got {}", i, i + 1, track_num);
      Error::SetStringFmt(error, "Incorrect track number at index {}, expected {} got {}", i, i + 1, track_num);
      return false;
    }

    static constexpr std::pair<const char*, TrackMode> mode_names[] = {
        {"AUDIO", TrackMode::Audio},
        {"MODE1", TrackMode::Mode1},
        {"MODE1_RAW", TrackMode::Mode1Raw},
        {"MODE2", TrackMode::Mode2},
        {"MODE2_FORM1", TrackMode::Mode2Form1},
        {"MODE2_FORM2", TrackMode::Mode2Form2},
        {"MODE2_FORM_MIX", TrackMode::Mode2FormMix},
        {"MODE2_RAW", TrackMode::Mode2Raw},
    };
    const auto mode_it = std::find_if(std::begin(mode_names), std::end(mode_names),
                                      [&type_str](const auto& it) { return std::strcmp(it.first, type_str) == 0; });
    if (mode_it == std::end(mode_names))
    {
      ERROR_LOG("Invalid track mode: '{}'", type_str);
      Error::SetStringFmt(error, "Invalid track mode: '{}'", type_str);
      return false;
    }

    const TrackMode mode = mode_it->second;
    const u8 control = (mode != TrackMode::Audio) ? 0x40 : 0x00;

    if (frames < 0)
    {
      ERROR_LOG("Invalid track length {}", frames);
      Error::SetStringFmt(error, "Invalid track length {}", frames);
      return false;
    }

    u32 pregap = 0;
    bool pregap_stored = false;
    if (pregap_frames <= 0)
    {
      if (mode != TrackMode::Audio)
        pregap = PREGAP_SECTOR_COUNT;
    }
    else
    {
      pregap = static_cast<u32>(pregap_frames);
      if (pgtype_str[0] == 'V')
      {
        if (frames < pregap_frames)
        {
          ERROR_LOG("Pregap length {} exceeds track length {}", pregap_frames, frames);
          Error::SetStringFmt(error, "Pregap length {} exceeds track length {}", pregap_frames, frames);
          return false;
        }
        frames -= pregap_frames;
        pregap_stored = true;
      }
    }

    if (pregap > 0)
    {
      Index pregap_index;
      pregap_index.file_offset = pregap_stored ? file_frame : 0;
      pregap_index.file_index = 0;
      pregap_index.file_sector_size = pregap_stored ? CHD_FRAME_SIZE : 0;
      pregap_index.start_lba_on_disc = disc_lba;
      pregap_index.track_number = static_cast<u32>(track_num);
      pregap_index.index_number = 0;
      pregap_index.start_lba_in_track = -static_cast<s32>(pregap);
      pregap_index.length = pregap;
      pregap_index.mode = mode;
      pregap_index.submode = submode;
      pregap_index.control = control;
      pregap_index.is_pregap = true;
      m_indices.push_back(pregap_index);

      disc_lba += pregap;
      if (pregap_stored)
        file_frame += pregap;
    }

    const u32 track_frames = static_cast<u32>(frames);
    m_tracks.push_back(Track{static_cast<u32>(track_num), disc_lba, static_cast<u32>(m_indices.size()),
                             pregap + track_frames, mode, submode, control});

    Index index1;
    index1.file_offset = file_frame;
    index1.file_index = 0;
    index1.file_sector_size = CHD_FRAME_SIZE;
    index1.start_lba_on_disc = disc_lba;
    index1.track_number = static_cast<u32>(track_num);
    index1.index_number = 1;
    index1.start_lba_in_track = 0;
    index1.length = track_frames;
    index1.mode = mode;
    index1.submode = submode;
    index1.control = control;
    index1.is_pregap = false;
    m_indices.push_back(index1);

    disc_lba += track_frames;
    file_frame = (file_frame + track_frames + 3) & ~static_cast<u64>(3);
  }

  if (m_tracks.empty())
  {
    ERROR_LOG("File '{}' contains no tracks", path);
    Error::SetStringFmt(error, "File '{}' contains no tracks", path);
    return false;
  }

  m_lba_count = disc_lba;
  AddLeadOutIndex();
  m_sbi.LoadFromImagePath(path);
  return Seek(1, Position{0, 0, 0});
}

const u8* CDImageCHD::UpdateHunkBuffer(const Index& index, LBA lba_in_index)
{
  const u64 frame = index.file_offset + lba_in_index;
  const u64 hunk = frame / m_sectors_per_hunk;
  const u32 slot = static_cast<u32>(frame % m_sectors_per_hunk);
  // Past the last hunk: nothing to ask libchdr for.
  const chd_header* header = chd_get_header(m_chd);
  if (hunk >= NO_HUNK || hunk >= std::max(header->hunkcount, header->totalhunks))
  {
    ERROR_LOG("chd_read({}) failed: {}", hunk, chd_error_string(CHDERR_HUNK_OUT_OF_RANGE));
    m_current_hunk_index = NO_HUNK;
    return nullptr;
  }

  if (static_cast<u32>(hunk) != m_current_hunk_index)
  {
    const chd_error err = chd_read(m_chd, static_cast<u32>(hunk), m_hunk_buffer.get());
    if (err != CHDERR_NONE)
    {
      ERROR_LOG("chd_read({}) failed: {}", hunk, chd_error_string(err));
      m_current_hunk_index = NO_HUNK;
      // Otherwise only the log says why the game's reads fail.
      if (!m_damage_reported)
      {
        m_damage_reported = true;
        Host::AddIconOSDMessage(
            "CHDUnreadableSectors", ICON_WARNING,
            fmt::format("The disc image '{}' has unreadable sectors.", Path::GetFileName(m_filename)),
            UNREADABLE_MESSAGE_DURATION);
      }
      return nullptr;
    }
    m_current_hunk_index = static_cast<u32>(hunk);
  }

  return m_hunk_buffer.get() + static_cast<size_t>(slot) * CHD_FRAME_SIZE;
}

bool CDImageCHD::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  const u8* frame = UpdateHunkBuffer(index, lba_in_index);
  if (!frame)
    return false;

  if (index.mode != TrackMode::Audio)
  {
    std::memcpy(buffer, frame, RAW_SECTOR_SIZE);
    return true;
  }

  // Audio is stored big-endian.
  u8* out = static_cast<u8*>(buffer);
  for (u32 i = 0; i < RAW_SECTOR_SIZE; i += 2)
  {
    out[i] = frame[i + 1];
    out[i + 1] = frame[i];
  }
  return true;
}

bool CDImageCHD::ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index)
{
  if (m_sbi.GetReplacementSubChannelQ(index.start_lba_on_disc + lba_in_index, subq))
    return true;

  if (index.submode == SubcodeLayout::None || index.file_sector_size == 0)
    return CDImage::ReadSubChannelQ(subq, index, lba_in_index);

  const u8* frame = UpdateHunkBuffer(index, lba_in_index);
  if (!frame)
    return false;

  const u8* subcode = frame + RAW_SECTOR_SIZE;
  if (index.submode == SubcodeLayout::Interleaved)
  {
    u8 deinterleaved[ALL_SUBCODE_SIZE];
    DeinterleaveSubcode(subcode, deinterleaved);
    std::memcpy(subq->data.data(), &deinterleaved[SUBCHANNEL_BYTES_PER_FRAME], SUBCHANNEL_BYTES_PER_FRAME);
  }
  else
  {
    std::memcpy(subq->data.data(), &subcode[SUBCHANNEL_BYTES_PER_FRAME], SUBCHANNEL_BYTES_PER_FRAME);
  }
  return true;
}

bool CDImageCHD::HasNonStandardSubchannel() const
{
  return (m_sbi.GetReplacementSectorCount() > 0 || m_tracks.front().submode != SubcodeLayout::None);
}

CDImage::PrecacheResult CDImageCHD::Precache(ProgressCallback* progress)
{
  if (m_precached)
    return PrecacheResult::Success;

  if (progress)
  {
    progress->SetStatusText(fmt::format("Precaching {}...", FileSystem::GetDisplayNameFromPath(m_filename)));
    progress->SetProgressRange(100);
  }

  const auto callback = [](size_t done, size_t total, void* param)
  {
    if (param)
      static_cast<ProgressCallback*>(param)->SetProgressValue(
          static_cast<u32>(std::min<u64>(static_cast<u64>(done) * 100 / total, 100)));
  };
  if (chd_precache_progress(m_chd, callback, progress) != CHDERR_NONE)
    return PrecacheResult::Failed;

  m_precached = true;
  return PrecacheResult::Success;
}

bool CDImageCHD::IsPrecached() const
{
  return m_precached;
}

s64 CDImageCHD::GetSizeOnDisk() const
{
  return static_cast<s64>(chd_get_compressed_size(m_chd));
}

std::unique_ptr<CDImage> CDImage::OpenCHDImage(const char* path, Error* error)
{
  std::unique_ptr<CDImageCHD> image = std::make_unique<CDImageCHD>();
  if (!image->Open(path, error))
    return {};

  return image;
}
