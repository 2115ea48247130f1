/*
 * Recognises blocks of pixels written to VRAM by a 128-bit hash of their raw 16-bit data, to
 * supply an image in their place or to save them as PNG files. An index maps each hash to an image
 * file below the game's textures folder; a cache maps that file's path to its decoded image. A new
 * game id rebuilds the index, and a lookup decodes a file on first use unless preloading already
 * has. Dumps carry the same hash in their names, in the form the folder scan reads back.
 */
#include "core/gpu/texture_replacements.h"

#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/timer.h"

#include "util/image.h"
#include "util/imgui/imgui_fullscreen.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_backend.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"

#include "fmt/format.h"

#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

LOG_CHANNEL(TextureReplacements);

namespace TextureReplacements
{
namespace
{

struct VRAMReplacementHash
{
  u64 low;
  u64 high;

  bool operator==(const VRAMReplacementHash& rhs) const { return (low == rhs.low && high == rhs.high); }
};

struct VRAMReplacementHashMapHash
{
  size_t operator()(const VRAMReplacementHash& h) const
  {
    // Only picks the bucket; operator== compares both halves, so uploads that collide here still
    // stay apart.
    return static_cast<size_t>(h.low ^ (h.high + 0x9e3779b9u + (h.low << 6) + (h.low >> 2)));
  }
};

constexpr std::string_view FILE_PREFIX = "vram-write-";
// 11 characters of prefix and two hash halves of 16 hex digits: 11 + 16 + 16 = 43.
constexpr size_t FILE_TITLE_LENGTH = 43;

// Width and height count only through the byte total: a 64x32 and a 32x64 upload with the same
// bytes share one hash, and so one replacement. Widening before the multiplication keeps the size
// from wrapping at 32 bits.
VRAMReplacementHash HashUpload(u32 width, u32 height, const void* pixels)
{
  const XXH128_hash_t h = XXH3_128bits(pixels, static_cast<size_t>(width) * height * sizeof(u16));
  return VRAMReplacementHash{h.low64, h.high64};
}

std::string HashToString(const VRAMReplacementHash& hash)
{
  // High half first, zero-padded, to match the offsets the folder scan cuts at: 11 for high, 27
  // for low.
  return fmt::format("{:016X}{:016X}", hash.high, hash.low);
}

bool ParseHexHalf(std::string_view digits, u64* value)
{
  if (digits.size() != 16)
    return false;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *value, 16);
  // from_chars stops without an error at the first character that is no hex digit, so the end
  // pointer must be checked too: "12G4..." would otherwise pass as 0x12.
  return (ec == std::errc() && ptr == digits.data() + digits.size());
}

// A game id that cannot name a folder below the textures and dump folders.
bool IsSafeGameID(std::string_view id)
{
  // True for an id that is a single path component. An empty id, "." or ".." or one with a slash
  // would lead to a folder other than the game's own.
  return (!id.empty() && id != "." && id != ".." && id.find_first_of("/\\") == std::string_view::npos);
}

// Lookups come from the renderer's back-end thread, everything else from the emulation thread.
std::mutex s_mutex;
std::string s_game_id;
std::unordered_map<VRAMReplacementHash, std::string, VRAMReplacementHashMapHash> s_vram_write_replacements;
// Lookups hand out pointers into this map. Inserting leaves them valid, even on a rehash; erasing
// or clearing does not.
std::unordered_map<std::string, RGBA8Image> s_texture_cache;

// Caller holds s_mutex.
const RGBA8Image* LoadTexture(const std::string& path)
{
  if (auto it = s_texture_cache.find(path); it != s_texture_cache.end())
    return &it->second;

  RGBA8Image image;
  if (!image.LoadFromFile(path.c_str()))
  {
    // A failure is not cached, so the next lookup of this path tries the file again.
    ERROR_LOG("Failed to load '{}'", Path::GetFileName(path));
    return nullptr;
  }

  INFO_LOG("Loaded '{}': {}x{}", Path::GetFileName(path), image.GetWidth(), image.GetHeight());
  return &s_texture_cache.emplace(path, std::move(image)).first->second;
}

// Caller holds s_mutex.
void FindVRAMWriteReplacements()
{
  // Adds to the index without clearing it; Reload empties it first. With no usable id the index
  // stays empty.
  if (!IsSafeGameID(s_game_id))
    return;

  const std::string folder = Path::Combine(EmuFolders::Textures, s_game_id);
  FileSystem::FindResultsArray files;
  FileSystem::FindFiles(folder.c_str(), "*", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RECURSIVE, &files);
  for (const FILESYSTEM_FIND_DATA& fd : files)
  {
    const std::string_view title = Path::GetFileTitle(fd.FileName);
    // The exact length also keeps both substr calls below within the title.
    if (title.size() != FILE_TITLE_LENGTH || !title.starts_with(FILE_PREFIX))
      continue;

    VRAMReplacementHash hash;
    if (!ParseHexHalf(title.substr(11, 16), &hash.high) || !ParseHexHalf(title.substr(27, 16), &hash.low))
      continue;

    const std::string_view ext = Path::GetExtension(fd.FileName);
    const auto ext_is = [ext](std::string_view want)
    {
      // Only the file's side is lowered, so the wanted extension must be given in lower case.
      return (ext.size() == want.size() &&
              std::equal(ext.begin(), ext.end(), want.begin(),
                         [](char a, char b) { return (std::tolower(static_cast<unsigned char>(a)) == b); }));
    };
    if (!ext_is("png") && !ext_is("jpg") && !ext_is("webp"))
      continue;

    // The first file found keeps the hash, for example when a .png and a .jpg have the same title.
    if (const auto it = s_vram_write_replacements.find(hash); it != s_vram_write_replacements.end())
    {
      WARNING_LOG("Duplicate VRAM write replacement: '{}' and '{}'", it->second, fd.FileName);
      continue;
    }

    s_vram_write_replacements.emplace(hash, fd.FileName);
  }

  INFO_LOG("Found {} replacement VRAM writes for '{}'", s_vram_write_replacements.size(), s_game_id);
}

} // namespace
} // namespace TextureReplacements

void TextureReplacements::SetGameID(std::string game_id)
{
  {
    std::lock_guard lock(s_mutex);
    if (s_game_id == game_id)
      return;
    s_game_id = std::move(game_id);
    if (!s_game_id.empty() && !IsSafeGameID(s_game_id))
      WARNING_LOG("Game id '{}' cannot name a folder: no texture replacements or dumps.", s_game_id);
  }
  // Called after the lock's scope has ended: Reload takes s_mutex itself, and the mutex is not
  // recursive.
  Reload();
}

// The renderer's back end blits the image a lookup returned after the lock is released: it must have finished with
// it before a reload or shutdown frees images. Both come from the emulation thread, which also feeds the back end.
static void WaitForRenderer()
{
  if (g_gpu && g_gpu->backend)
    g_gpu->backend->Sync(false);
}

void TextureReplacements::Reload()
{
  // Must come before the lock: a lookup on the back-end thread needs s_mutex to finish, so waiting
  // while holding it could deadlock.
  WaitForRenderer();
  std::lock_guard lock(s_mutex);
  s_vram_write_replacements.clear();
  // With the setting off the index stays empty, so nothing is preloaded and the loop at the end
  // frees the whole cache.
  if (g_settings.texture_replacements_enable_vram_write_replacements)
    FindVRAMWriteReplacements();

  if (g_settings.texture_replacements_preload_textures)
  {
    // The loading screen once a second has passed, then at most once a second. The clock is read here, not
    // through a stopwatch, so that one read happens per texture.
    const Common::Timer::Value interval = Common::Timer::ConvertSecondsToValue(1.0);
    Common::Timer::Value last_update = Common::Timer::GetCurrentValue();
    const int count = static_cast<int>(s_vram_write_replacements.size());
    int index = 0;
    for (const auto& [hash, path] : s_vram_write_replacements)
    {
      const Common::Timer::Value now = Common::Timer::GetCurrentValue();
      if ((now - last_update) >= interval)
      {
        Host::DisplayLoadingScreen("Preloading replacement textures...", 0, count, index);
        last_update = now;
      }
      LoadTexture(path);
      index++;
    }
  }

  // Images of another game, or of files that are gone, are freed.
  for (auto it = s_texture_cache.begin(); it != s_texture_cache.end();)
  {
    // The index is keyed by hash and the cache by path, hence the linear search. An image whose
    // path is still indexed is kept and not read from disk again.
    bool indexed = false;
    for (const auto& [hash, path] : s_vram_write_replacements)
    {
      if (path == it->first)
      {
        indexed = true;
        break;
      }
    }
    it = indexed ? std::next(it) : s_texture_cache.erase(it);
  }
}

void TextureReplacements::Shutdown()
{
  WaitForRenderer();
  std::lock_guard lock(s_mutex);
  s_texture_cache.clear();
  s_vram_write_replacements.clear();
  // With the id forgotten, setting the same game again counts as a change and scans its folder
  // anew.
  s_game_id.clear();
}

// Returns null when no file matches or its image fails to load. The pointer stays valid until a
// reload drops the image or Shutdown runs.
const RGBA8Image* TextureReplacements::GetVRAMReplacement(u32 width, u32 height, const void* pixels)
{
  std::lock_guard lock(s_mutex);
  // Spares hashing every upload when there is nothing to find.
  if (s_vram_write_replacements.empty())
    return nullptr;

  const auto it = s_vram_write_replacements.find(HashUpload(width, height, pixels));
  return (it != s_vram_write_replacements.end()) ? LoadTexture(it->second) : nullptr;
}

void TextureReplacements::DumpVRAMWrite(u32 width, u32 height, const void* pixels)
{
  std::string game_id;
  {
    // The id is copied so that hashing and file work run without holding up lookups.
    std::lock_guard lock(s_mutex);
    game_id = s_game_id;
  }
  // With no dumps folder the path would be relative to the root.
  if (!IsSafeGameID(game_id) || EmuFolders::Dumps.empty())
    return;

  const std::string folder = Path::Combine(Path::Combine(EmuFolders::Dumps, "textures"), game_id);
  const std::string filename = fmt::format("vram-write-{}.png", HashToString(HashUpload(width, height, pixels)));
  const std::string path = Path::Combine(folder, filename);
  // The name depends on the content alone, so a repeated upload is written once and an existing
  // file is never overwritten.
  if (FileSystem::FileExists(path.c_str()))
    return;

  if (!FileSystem::EnsureDirectoryExists(folder.c_str(), true))
  {
    ERROR_LOG("Failed to dump {}x{} VRAM write to '{}'", width, height, path);
    return;
  }

  const bool force_alpha = g_settings.texture_replacements_dump_vram_write_force_alpha_channel;
  std::vector<u32> rgba(static_cast<size_t>(width) * height);
  const u8* src = static_cast<const u8*>(pixels);
  for (size_t i = 0; i < rgba.size(); i++)
  {
    u16 v;
    // Copied bytewise, as the source pointer need not be aligned for u16.
    std::memcpy(&v, src + i * sizeof(u16), sizeof(v));
    // Scales 0..31 to the nearest value in 0..255: 0 gives 23 >> 6 = 0, 16 gives 8455 >> 6 = 132,
    // 31 gives 16360 >> 6 = 255.
    const auto expand = [](u32 c5) { return (c5 * 527u + 23u) >> 6; };
    const u32 r = expand(v & 31u), g = expand((v >> 5) & 31u), b = expand((v >> 10) & 31u);
    // Alpha follows bit 15 unless forced: 0x801F becomes 0xFF0000FF, opaque red, while 0x001F
    // becomes 0x000000FF, the same red with zero alpha.
    const u32 a = (force_alpha || (v & 0x8000u)) ? 255u : 0u;
    rgba[i] = r | (g << 8) | (b << 16) | (a << 24);
  }

  INFO_LOG("Dumping {}x{} VRAM write to '{}'", width, height, filename);
  RGBA8Image image(width, height, std::move(rgba));
  if (!image.SaveToFile(path.c_str(), 85))
    ERROR_LOG("Failed to dump {}x{} VRAM write to '{}'", width, height, path);
}
