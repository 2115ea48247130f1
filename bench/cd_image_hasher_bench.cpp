// Disc hashing: MB/s of the whole-disc MD5 over a large sparse bin image (the file is mostly a hole, so the rate is
// the hasher's own, not the disk's) and of one track of a cue sheet over the same file.

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_image_hasher.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{

constexpr u32 SECTOR_COUNT = 100000;

const std::string& DiscFolder()
{
  static const std::string folder = []
  {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qb_disc_hash_bench";
    std::filesystem::create_directories(dir);
    {
      std::ofstream bin(dir / "disc.bin", std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(dir / "disc.bin", static_cast<u64>(SECTOR_COUNT) * CDImage::RAW_SECTOR_SIZE);
    std::ofstream cue(dir / "disc.cue", std::ios::trunc);
    cue << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    return dir.string();
  }();
  return folder;
}

// The rate of `hash` over the first track's bytes, on the image of that name in the disc folder.
void HashRate(benchmark::State& state, const char* name, bool (*hash)(CDImage* image, CDImageHasher::Hash* out))
{
  const std::string path = DiscFolder() + "/" + name;
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, nullptr);
  if (!image)
  {
    state.SkipWithError("cannot open the disc");
    return;
  }

  u64 bytes = 0;
  for (auto _ : state)
  {
    CDImageHasher::Hash out;
    if (!hash(image.get(), &out))
    {
      state.SkipWithError("hashing failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    bytes += static_cast<u64>(image->GetTrackLength(1)) * CDImage::RAW_SECTOR_SIZE;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void ImageHash(benchmark::State& state, const char* name)
{
  HashRate(state, name,
           [](CDImage* image, CDImageHasher::Hash* out) { return CDImageHasher::GetImageHash(image, out, nullptr); });
}

void TrackHash(benchmark::State& state)
{
  HashRate(state, "disc.cue",
           [](CDImage* image, CDImageHasher::Hash* out)
           { return CDImageHasher::GetTrackHash(image, 1, out, nullptr); });
}

BENCHMARK_CAPTURE(ImageHash, bin, "disc.bin")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImageHash, cue, "disc.cue")->Unit(benchmark::kMillisecond);
BENCHMARK(TrackHash)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
