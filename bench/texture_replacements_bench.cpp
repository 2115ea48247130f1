// Replacement lookups for CPU-to-VRAM uploads: every upload is hashed and looked up in the game's index while the
// replacements are on. An index of 1000 entries; 16x16 and 256x256 uploads that hit (a decoded, cached image) and
// that miss. Figures: nanoseconds per lookup, and bytes hashed per second.
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/image.h"

#include "core/gpu/texture_replacements.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"

#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <xxhash.h>

#include <string>
#include <vector>

namespace
{

constexpr u32 INDEX_SIZE = 1000;
constexpr const char* GAME_ID = "SLUS-00001";

std::vector<u16> Upload(u32 width, u32 height, u16 seed)
{
  std::vector<u16> pixels(width * height);
  for (u32 i = 0; i < pixels.size(); i++)
    pixels[i] = static_cast<u16>(seed * 31u + i * 7u);
  return pixels;
}

std::string HashName(const std::vector<u16>& pixels)
{
  const XXH128_hash_t h = XXH3_128bits(pixels.data(), pixels.size() * sizeof(u16));
  return fmt::format("vram-write-{:016X}{:016X}", h.high64, h.low64);
}

// A game folder of INDEX_SIZE names: real images for the two uploads that hit, empty files for the rest (they are
// indexed by name and never decoded).
class ReplacementFolder
{
public:
  ReplacementFolder()
  {
    Log::SetLogLevel(LOGLEVEL_WARNING);
    EmuFolders::Textures = Path::Combine(m_dir.path(), "textures");
    const std::string folder = Path::Combine(EmuFolders::Textures, GAME_ID);
    FileSystem::EnsureDirectoryExists(folder.c_str(), true);
    for (const u32 size : {16u, 256u})
    {
      const RGBA8Image image(size * 2, size * 2, std::vector<u32>(size * size * 4, 0xFF336699u));
      image.SaveToFile(Path::Combine(folder, HashName(Upload(size, size, 1)) + ".png").c_str(), 85);
    }
    for (u32 i = 2; i < INDEX_SIZE; i++)
    {
      const std::string path =
          Path::Combine(folder, fmt::format("vram-write-{:016X}{:016X}.png", i * 0x9E3779B97F4A7C15ull, u64{i}));
      FileSystem::WriteStringToFile(path.c_str(), "");
    }
    g_settings.texture_replacements_enable_vram_write_replacements = true;
    g_settings.texture_replacements_preload_textures = false;
    TextureReplacements::SetGameID(GAME_ID);
  }

  ~ReplacementFolder() { TextureReplacements::Shutdown(); }

private:
  TempDir m_dir;
};

ReplacementFolder& Folder()
{
  static ReplacementFolder folder;
  return folder;
}

// (size, hit): a size x size upload whose hash is indexed, or one that is not.
void BM_GetVRAMReplacement(benchmark::State& state)
{
  Folder();
  const u32 size = static_cast<u32>(state.range(0));
  const bool hit = (state.range(1) != 0);
  const std::vector<u16> pixels = Upload(size, size, hit ? 1 : 2);
  // The first hit decodes the image; the figure is of the cached lookups after it.
  if ((TextureReplacements::GetVRAMReplacement(size, size, pixels.data()) != nullptr) != hit)
  {
    state.SkipWithError("the lookup did not give the expected answer");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(TextureReplacements::GetVRAMReplacement(size, size, pixels.data()));
  state.SetBytesProcessed(static_cast<s64>(state.iterations()) * size * size * sizeof(u16));
  state.SetLabel(hit ? "hit" : "miss");
}
BENCHMARK(BM_GetVRAMReplacement)->ArgsProduct({{16, 256}, {1, 0}});

} // namespace

BENCHMARK_MAIN();
