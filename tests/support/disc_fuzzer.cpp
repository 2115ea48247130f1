/*
 * Builds a small valid disc image per format, damages copies of its files at random, and checks
 * that each copy either opens and can be read or is refused with an error text, within a time
 * limit. A table pairs each format name with a builder that returns the files, the name to open
 * and the files worth damaging. CheckSeeds calls the builder once, then for each seed mutates
 * fresh copies, writes them to a temporary directory, opens the image and lets Exercise read from
 * it. All choices come from one generator started from the seed and the format name, so a failing
 * seed can be run again by itself.
 */
#include "support/disc_fuzzer.h"

#include "common/error.h"
#include "common/log.h"

#include "util/cd_image/cd_image.h"

#include "support/disc_generator.h"
#include "support/temp_dir.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace DiscFuzz
{
namespace
{

namespace DG = DiscGenerator;

// A seed that takes longer than this has all but hung (each image here is a few hundred sectors).
constexpr auto SEED_TIME_LIMIT = std::chrono::seconds(5);
// Copies into memory above this many stored sectors are skipped: they are bounded, only slow.
constexpr u64 MEMORY_COPY_LIMIT = 20000;

// A splitmix64 generator whose single word of state fixes the whole sequence. Adding, dropping or
// reordering a draw anywhere in the mutators changes what the existing seed numbers produce.
struct Rng
{
  u64 state;

  u64 Next()
  {
    u64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1, or 0 for n = 0 without using up a number, so a caller indexing a container
  // must still check that it is not empty.
  u32 Below(u64 n) { return (n == 0) ? 0 : static_cast<u32>(Next() % n); }
  bool Chance(u32 percent) { return Below(100) < percent; }
};

// One file of an image in its undamaged form. Text files mostly get line edits instead of byte
// edits; without hot ranges, byte edits spread evenly over the file.
struct BaseFile
{
  std::string name;
  DG::Bytes data;
  bool text = false;
  // Byte ranges (offset, length) that hold the format's structure; most byte mutations land there.
  std::vector<std::pair<size_t, size_t>> hot;
};

// An index may be listed more than once in targets to make that file a more frequent choice: {0,
// 0, 0, 1} damages file 0 three times in four.
struct Base
{
  std::vector<BaseFile> files;
  std::string open_name;
  std::vector<size_t> targets; // files that are mutated
  bool allow_patches = false;
};

// Reads four bytes without a bounds check; the caller makes sure that at + 4 lies within the data.
u32 GetBE32(const DG::Bytes& b, size_t at)
{
  return (static_cast<u32>(b[at]) << 24) | (static_cast<u32>(b[at + 1]) << 16) | (static_cast<u32>(b[at + 2]) << 8) |
         b[at + 3];
}

u64 GetBE64(const DG::Bytes& b, size_t at)
{
  return (static_cast<u64>(GetBE32(b, at)) << 32) | GetBE32(b, at + 4);
}

DG::Bytes TextBytes(std::string_view text)
{
  return DG::Bytes(text.begin(), text.end());
}

// Track 1: 40 Mode 2 sectors; track 2: 20 audio sectors behind a stored two-second pregap.
DG::CueDisc SmallCueDisc(u32 data_sectors = 40)
{
  return DG::MakeCueDisc({{"game.bin", "MODE2/2352", data_sectors}, {"game.bin", "AUDIO", 170, 150}});
}

Base MakeBinBase()
{
  const DG::CueDisc disc = SmallCueDisc();
  // The hot ranges are the first 16 bytes of the first two raw sectors: 12 of sync, 3 of address
  // and the mode byte.
  return Base{{{"game.bin", disc.files[0].second, false, {{0, 16}, {2352, 16}}}}, "game.bin", {0}};
}

Base MakeIsoBase()
{
  // Offset 0x8000 is sector 16 at 2048 bytes each, where ISO 9660 places its first volume
  // descriptor.
  return Base{{{"game.iso", DG::Pattern(5, 40 * 2048), false, {{0, 16}, {0x8000, 256}}}}, "game.iso", {0}};
}

Base MakeCueBase()
{
  const DG::CueDisc disc = SmallCueDisc();
  // Only the sheet is a target, so its file names, modes and times go wrong while the data behind
  // them stays intact.
  return Base{
      {{"game.cue", TextBytes(disc.sheet), true, {}}, {"game.bin", disc.files[0].second, false, {}}}, "game.cue", {0}};
}

Base MakeM3uBase()
{
  const DG::CueDisc one = SmallCueDisc();
  const DG::CueDisc two = DG::MakeCueDisc({{"two.bin", "MODE2/2352", 30}});
  // The playlist and both sheets (files 0, 1 and 3) are targets; the two data files are there so
  // that the sheets resolve.
  return Base{{{"game.m3u", TextBytes("one.cue\n# a comment\ntwo.cue\n"), true, {}},
               {"one.cue", TextBytes(one.sheet), true, {}},
               {"game.bin", one.files[0].second, false, {}},
               {"two.cue", TextBytes(two.sheet), true, {}},
               {"two.bin", two.files[0].second, false, {}}},
              "game.m3u",
              {0, 1, 3}};
}

// Writes the cue disc to work_dir, converts it there and reads the result back, so it needs the
// external converter that the format table asks for.
Base MakeChdBase(const std::string& work_dir)
{
  const DG::CueDisc disc = SmallCueDisc(300);
  const std::string cue = DG::WriteCueDisc(work_dir, disc, "base.cue");
  const std::string chd = work_dir + "/base.chd";
  DG::MakeChd(cue, chd);
  DG::Bytes data = DG::ReadFile(chd);
  std::vector<std::pair<size_t, size_t>> hot = {{0, 124}};
  if (data.size() >= 124)
  {
    // In a version 5 CHD header of 124 bytes, the big-endian offsets of the hunk map and of the
    // first metadata entry are at bytes 40 and 48. Both areas are made hot next to the header
    // itself.
    const u64 map_offset = GetBE64(data, 40);
    const u64 meta_offset = GetBE64(data, 48);
    // Only the start is checked. A range may run past the end of the file, because PickOffset
    // discards offsets that do not fit.
    if (map_offset < data.size())
      hot.emplace_back(static_cast<size_t>(map_offset), 64);
    if (meta_offset < data.size())
      hot.emplace_back(static_cast<size_t>(meta_offset), 128);
  }
  return Base{{{"game.chd", std::move(data), false, std::move(hot)}}, "game.chd", {0}};
}

Base MakeEcmBase()
{
  const DG::CueDisc disc = SmallCueDisc();
  DG::Bytes stream;
  std::vector<DG::EcmKind> kinds;
  for (u32 lba = 150; lba < disc.lead_out; lba++)
  {
    stream.insert(stream.end(), disc.sectors[lba].begin(), disc.sectors[lba].end());
    // Sectors count from 150, so the 40 data sectors are 150 to 189; the audio track and its
    // pregap have no error correction to leave out and go in raw.
    kinds.push_back((lba < 190) ? DG::EcmKind::Mode2Form1 : DG::EcmKind::Raw);
  }
  return Base{{{"game.ecm", DG::MakeEcm(stream, kinds), false, {{0, 32}}}}, "game.ecm", {0}};
}

Base MakeMdsBase()
{
  const DG::CueDisc disc = SmallCueDisc();
  const std::vector<DG::MdsTrack> tracks = {{false, 150, 150, 40}, {true, disc.track_starts[1], 150, 20}};
  DG::Bytes mds = DG::MakeMds(tracks, false);
  const size_t size = mds.size();
  // The descriptor is hot over its whole length and listed three times as a target, so the sector
  // data is damaged only once in four.
  return Base{{{"game.mds", std::move(mds), false, {{0, size}}},
               {"game.mdf", DG::MakeMdf(tracks, disc.sectors, disc.q, false), false, {}}},
              "game.mds",
              {0, 0, 0, 1}};
}

Base MakeCcdBase()
{
  const DG::CueDisc disc = SmallCueDisc();
  const auto entry = [](u32 n, const char* point, u32 plba, const char* extra = "")
  { return fmt::format("[Entry {}]\nSession=1\nPoint={}\nADR=0x01\nPLBA={}\n{}", n, point, plba, extra); };
  // Positions in this sheet start at 0 where the sector numbers start at 150, hence lead_out -
  // 150. Track 2 has its pregap at 40 and its start at 40 + 150 = 190.
  const std::string control = "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=5\nSessions=1\n" + entry(0, "0xa0", 0) +
                              entry(1, "0xa1", 0) + entry(2, "0xa2", disc.lead_out - 150) +
                              entry(3, "0x01", 0, "Control=0x04\n") + entry(4, "0x02", 190, "Control=0x00\n") +
                              "[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 0=40\nINDEX 1=190\n";
  DG::Bytes sub;
  for (u32 lba = 150; lba < disc.lead_out; lba++)
  {
    // Each sector has 96 subchannel bytes, 12 per channel with P first, so Q goes in at byte 12
    // and the other channels stay zero.
    std::array<u8, 96> channels = {};
    std::memcpy(channels.data() + 12, disc.q[lba].data(), 12);
    sub.insert(sub.end(), channels.begin(), channels.end());
  }
  return Base{{{"game.ccd", TextBytes(control), true, {}},
               {"game.img", disc.files[0].second, false, {}},
               {"game.sub", std::move(sub), false, {{0, 96 * 4}}}},
              "game.ccd",
              {0, 0, 0, 1, 2}};
}

Base MakePbpBase()
{
  DG::PBPDisc disc;
  disc.tracks = {{false, 0, 150}, {true, 190, 200}};
  disc.lead_out = 80;
  // 80 sectors in all, matching lead_out: 150 to 189 are Mode 2 data and 190 to 229 are raw
  // pattern bytes as audio.
  for (u32 lba = 150; lba < 230; lba++)
  {
    const DG::Bytes user = DG::Pattern(lba, 2352);
    const DG::Sector sector = (lba < 190) ? DG::Mode2Form1Sector(lba, user.data()) : DG::Sector{};
    if (lba < 190)
      disc.data.insert(disc.data.end(), sector.begin(), sector.end());
    else
      disc.data.insert(disc.data.end(), user.begin(), user.end());
  }
  disc.stored_blocks = {1};
  DG::PBPDisc second = disc;
  DG::PBPOptions options;
  options.multi_disc = true;
  DG::Bytes pbp = DG::MakePBP({disc, second}, options);

  std::vector<std::pair<size_t, size_t>> hot = {{0, 40}};
  const u32 sfo = DG::GetLE32(&pbp[8]);
  const u32 psar = DG::GetLE32(&pbp[36]);
  if (sfo < pbp.size())
    hot.emplace_back(sfo, 160);
  // This bound covers the disc offset table read below: the 20 bytes at 0x200 end at 0x214, short
  // of 0x220.
  if (psar + 0x220 < pbp.size())
  {
    hot.emplace_back(psar, 16);
    hot.emplace_back(psar + 0x200, 20);
    // The table entry is relative to psar. The range at 0x4000 is the furthest one added, so the
    // single check that follows covers all five.
    const u32 first = psar + DG::GetLE32(&pbp[psar + 0x200]);
    if (first + 0x4000 + 32 * 8 < pbp.size())
    {
      hot.emplace_back(first, 16);
      hot.emplace_back(first + 0x400, 4);
      hot.emplace_back(first + 0x800, 60);
      hot.emplace_back(first + 0xBFC, 4);
      hot.emplace_back(first + 0x4000, 32 * 8);
    }
  }
  return Base{{{"game.pbp", std::move(pbp), false, std::move(hot)}}, "game.pbp", {0}};
}

Base MakePpfBase()
{
  const DG::CueDisc disc = SmallCueDisc();
  DG::PPFOptions options;
  options.diz = "patched by the fuzzer";
  const DG::Bytes ppf =
      DG::MakePPF({{2352 * 3 + 24, DG::Bytes(16, 0x42)}, {2352 * 20 + 100, DG::Bytes(250, 0x17)}}, options);
  const size_t size = ppf.size();
  // The file opened is game.bin, but the target is the patch beside it, which is why this base
  // allows patches. Its two changes, 16 bytes in sector 3 and 250 in sector 20, both fall inside
  // the data track.
  return Base{
      {{"game.bin", disc.files[0].second, false, {}}, {"game.ppf", ppf, false, {{0, size}}}}, "game.bin", {1}, true};
}

struct Format
{
  std::string_view name;
  std::function<Base(const std::string& work_dir)> make;
  bool needs_chdman = false;
};

const std::vector<Format>& Formats()
{
  static const std::vector<Format> formats = {
      {"bin", [](const std::string&) { return MakeBinBase(); }},
      {"iso", [](const std::string&) { return MakeIsoBase(); }},
      {"cue", [](const std::string&) { return MakeCueBase(); }},
      {"chd", MakeChdBase, true},
      {"ecm", [](const std::string&) { return MakeEcmBase(); }},
      {"mds", [](const std::string&) { return MakeMdsBase(); }},
      {"ccd", [](const std::string&) { return MakeCcdBase(); }},
      {"pbp", [](const std::string&) { return MakePbpBase(); }},
      {"ppf", [](const std::string&) { return MakePpfBase(); }},
      {"m3u", [](const std::string&) { return MakeM3uBase(); }},
  };
  return formats;
}

// Picks evenly among 23 fixed boundary values and three computed ones: the file size, a value 1 to
// 64 above it, and a random word.
u32 InterestingValue(Rng& rng, size_t file_size)
{
  static constexpr u32 values[] = {0,      1,      2,       3,          4,          15,         16,        0x7F,
                                   0x80,   0xFF,   0x100,   2048,       2352,       2448,       19584,     0x7FFF,
                                   0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
  const u32 pick = rng.Below(std::size(values) + 3);
  if (pick < std::size(values))
    return values[pick];
  if (pick == std::size(values))
    return static_cast<u32>(file_size);
  if (pick == std::size(values) + 1)
    return static_cast<u32>(file_size + 1 + rng.Below(64));
  return static_cast<u32>(rng.Next());
}

// Gives an offset below size, or 0 when size is 0, so callers rule out empty data first. Three
// times in four it tries a hot range.
size_t PickOffset(Rng& rng, const BaseFile& file, size_t size)
{
  if (!file.hot.empty() && rng.Chance(75))
  {
    const auto& [start, length] = file.hot[rng.Below(file.hot.size())];
    const size_t at = start + rng.Below(std::max<size_t>(length, 1));
    // The hot ranges describe the undamaged file, and an earlier mutation may have cut it. If an
    // ISO is down to 1000 bytes, an offset from the range at 0x8000 no longer fits and one from 0
    // to 999 is drawn instead.
    if (at < size)
      return at;
  }
  return rng.Below(size);
}

// Applies one edit to data. The file argument only supplies the hot ranges; data may already be
// shorter, longer or empty, so each case that needs existing bytes checks for them.
void MutateBytes(Rng& rng, const BaseFile& file, DG::Bytes& data)
{
  switch (rng.Below(8))
  {
  case 0:
    if (!data.empty())
      data[PickOffset(rng, file, data.size())] ^= static_cast<u8>(1u << rng.Below(8));
    break;
  case 1:
    if (!data.empty())
      data[PickOffset(rng, file, data.size())] = static_cast<u8>(rng.Next());
    break;
  case 2:
  case 3:
  {
    // A 32-bit value, little- or big-endian, often aligned.
    if (data.size() < 4)
      break;
    // Passing size - 3 keeps all four bytes inside: with 10 bytes, at is 0 to 6, and rounding down
    // to a multiple of 4 can only lower it. The value 2352 (0x930) is then stored as 00 00 09 30
    // or 30 09 00 00.
    size_t at = PickOffset(rng, file, data.size() - 3);
    if (rng.Chance(60))
      at &= ~static_cast<size_t>(3);
    const u32 value = InterestingValue(rng, data.size());
    const bool big = rng.Chance(50);
    for (u32 i = 0; i < 4 && at + i < data.size(); i++)
      data[at + i] = static_cast<u8>(big ? (value >> (24 - 8 * i)) : (value >> (8 * i)));
    break;
  }
  // The short form leaves 0 to 63 bytes. The other may keep anything from nothing to the full
  // length, so the file can come out empty or unchanged.
  case 4:
    // Cut short: anywhere, or to almost nothing.
    data.resize(rng.Chance(30) ? rng.Below(std::min<size_t>(data.size() + 1, 64)) : rng.Below(data.size() + 1));
    break;
  case 5:
  {
    const size_t extra = rng.Chance(50) ? rng.Below(16) : rng.Below(8192);
    for (size_t i = 0; i < extra; i++)
      data.push_back(static_cast<u8>(rng.Next()));
    break;
  }
  case 6:
  {
    // A piece copied over another place.
    if (data.size() < 2)
      break;
    const size_t from = rng.Below(data.size());
    const size_t to = PickOffset(rng, file, data.size());
    // Both offsets are below the size, so at least one byte is copied after clipping to the end of
    // the data. The two pieces may overlap, which memmove allows.
    const size_t length = std::min<size_t>({rng.Below(64) + 1, data.size() - from, data.size() - to});
    std::memmove(&data[to], &data[from], length);
    break;
  }
  default:
    if (!data.empty())
      std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(PickOffset(rng, file, data.size())), 1,
                  static_cast<u8>(rng.Chance(50) ? 0x00 : 0xFF));
    break;
  }
}

// Edits one line of a sheet. Lines keep their newline, and a last line without one is kept too, so
// joining them again restores the untouched text byte for byte.
void MutateText(Rng& rng, DG::Bytes& data)
{
  std::vector<std::string> lines;
  std::string current;
  for (const u8 c : data)
  {
    current.push_back(static_cast<char>(c));
    if (c == '\n')
    {
      lines.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty())
    lines.push_back(std::move(current));
  // An empty file becomes one empty line, so that the index drawn next is valid. The edit may
  // delete the only line, and a later call then starts from this case again.
  if (lines.empty())
    lines.emplace_back();

  const size_t line = rng.Below(lines.size());
  switch (rng.Below(6))
  {
  case 0:
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
    break;
  case 1:
    // The extra 1 lets the copy also land after the last line.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(rng.Below(lines.size() + 1)), lines[line]);
    break;
  case 2:
    std::swap(lines[line], lines[rng.Below(lines.size())]);
    break;
  case 3:
  case 4:
  {
    // A number in the line replaced by another one.
    static constexpr const char* numbers[] = {"0",
                                              "00",
                                              "1",
                                              "2",
                                              "59",
                                              "60",
                                              "74",
                                              "75",
                                              "99",
                                              "100",
                                              "150",
                                              "255",
                                              "4294967295",
                                              "-1",
                                              "0x",
                                              "0xa2",
                                              "99999999999999999999"};
    std::string& text = lines[line];
    std::vector<size_t> starts;
    // Collects the start of each run of digits. "INDEX 01 00:02:00" has four, and replacing the
    // third by "75" gives "INDEX 01 00:75:00"; in "0xa2" the 0 and the 2 are separate runs.
    for (size_t i = 0; i < text.size(); i++)
    {
      if (std::isdigit(static_cast<unsigned char>(text[i])) &&
          (i == 0 || !std::isdigit(static_cast<unsigned char>(text[i - 1]))))
        starts.push_back(i);
    }
    if (starts.empty())
      break;
    const size_t start = starts[rng.Below(starts.size())];
    size_t end = start;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
      end++;
    text.replace(start, end - start, numbers[rng.Below(std::size(numbers))]);
    break;
  }
  default:
  {
    std::string& text = lines[line];
    if (!text.empty())
      text[rng.Below(text.size())] = static_cast<char>(rng.Chance(50) ? ' ' + rng.Below(95) : rng.Next());
    break;
  }
  }

  data.clear();
  for (const std::string& l : lines)
    data.insert(data.end(), l.begin(), l.end());
}

// Reads what the drive would: the start of each track, a few places anywhere on the disc (inside and just past it),
// every sub-image, and, for a small disc, the copy into memory.
void Exercise(CDImage& image)
{
  std::array<u8, CDImage::RAW_SECTOR_SIZE> sector;
  CDImage::SubChannelQ subq;
  // Stops at the first sector that fails. Read errors are normal for a damaged image and are not
  // reported.
  const auto read_from = [&](u32 count)
  {
    for (u32 i = 0; i < count; i++)
    {
      if (!image.ReadRawSector(sector.data(), &subq))
        break;
    }
  };

  // A CD has at most 99 tracks, so a damaged track count cannot stretch the loop.
  const u32 tracks = std::min<u32>(image.GetTrackCount(), 99);
  for (u32 t = 1; t <= tracks; t++)
  {
    if (image.Seek(t, CDImage::Position{0, 0, 0}))
      read_from(3);
  }

  const u32 lba_count = image.GetLBACount();
  for (u32 i = 0; i < 12; i++)
  {
    // Spreads 12 positions from 0 to 8 past the end: a count of 360 gives 0, 33, 66 and so on up
    // to 368. The 64-bit product keeps a huge damaged count from wrapping when multiplied.
    const u32 lba = static_cast<u32>((static_cast<u64>(lba_count) + 8) * i / 11);
    if (image.Seek(lba))
      read_from(2);
  }
  (void)image.GetMetadata("title");
  (void)image.GetSizeOnDisk();
  (void)image.HasNonStandardSubchannel();

  if (image.HasSubImages())
  {
    const u32 count = std::min<u32>(image.GetSubImageCount(), 6);
    // The loop includes count itself, so with up to six sub-images the last index is one past the
    // end and tries an invalid switch too.
    for (u32 i = 0; i <= count; i++)
    {
      Error error;
      (void)image.GetSubImageMetadata(i, "title");
      if (image.SwitchSubImage(i, &error) && image.Seek(1, CDImage::Position{0, 0, 0}))
        read_from(2);
    }
  }

  // An image that precaches itself is read again from there, and the separate memory copy below is
  // skipped.
  if (image.Precache(nullptr) == CDImage::PrecacheResult::Success)
  {
    if (image.Seek(1, CDImage::Position{0, 0, 0}))
      read_from(4);
    return;
  }

  // Counts only the sectors that indexes take from a file. The sum is 64 bits wide because damaged
  // lengths can be very large, and it has to be known before the copy starts.
  u64 stored = 0;
  for (u32 i = 0; i < image.GetIndexCount(); i++)
  {
    if (image.GetIndex(i).file_sector_size > 0)
      stored += image.GetIndex(i).length;
  }
  if (stored > MEMORY_COPY_LIMIT)
    return;
  if (std::unique_ptr<CDImage> memory = CDImage::CreateMemoryImage(&image, nullptr))
  {
    if (memory->Seek(1, CDImage::Position{0, 0, 0}))
    {
      // The reads happen in the loop condition, so the body is empty; the first failure ends it.
      for (u32 i = 0; i < 4 && memory->ReadRawSector(sector.data(), &subq); i++)
      {
      }
    }
  }
}

// The pointer stays valid for the life of the process, since the table is a static that is never
// changed; an unknown name gives null.
const Format* FindFormat(std::string_view name)
{
  for (const Format& f : Formats())
  {
    if (f.name == name)
      return &f;
  }
  return nullptr;
}

} // namespace

const std::vector<std::string_view>& FormatNames()
{
  static const std::vector<std::string_view> names = []()
  {
    std::vector<std::string_view> n;
    for (const Format& f : Formats())
      n.push_back(f.name);
    return n;
  }();
  return names;
}

bool IsFormatAvailable(std::string_view format)
{
  const Format* f = FindFormat(format);
  return f && (!f->needs_chdman || DG::HaveChdman());
}

// Returns the first failing seed, or nothing when all pass. An unknown format or an undamaged
// image that does not open is reported under the number first, before any seed has run.
std::optional<Failure> CheckSeeds(std::string_view format, u64 first, u32 count)
{
  const Format* f = FindFormat(format);
  if (!f)
    return Failure{first, fmt::format("unknown format '{}'", format)};

  TempDir dir;
  const Base base = f->make(dir.path());
  // The builder may leave its own files in the temporary directory, so the image under test gets a
  // subdirectory to itself.
  const std::string work = dir.Join("fuzz");
  std::filesystem::create_directories(work);

  // The image as built must open, or the seeds would only ever see refusals.
  for (const BaseFile& file : base.files)
    DG::WriteFile(work + "/" + file.name, file.data);
  {
    Error error;
    const std::string path = work + "/" + base.open_name;
    if (!CDImage::Open(path.c_str(), base.allow_patches, &error))
      return Failure{first, fmt::format("the unchanged {} image does not open: {}", format, error.GetDescription())};
  }

  // What the images log is the images' business; the run's output is the result.
  const LOGLEVEL old_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_NONE);

  std::optional<Failure> failure;
  for (u64 seed = first; seed < first + count && !failure; seed++)
  {
    // The format name is mixed in so that one seed number makes different choices for each format.
    // Standard libraries may hash strings differently, so a seed is sure to repeat only with the
    // same one.
    Rng rng{seed * 0x2545F4914F6CDD1Dull ^ std::hash<std::string_view>()(format)};
    std::vector<DG::Bytes> files;
    // Each seed starts from the undamaged data and all files are written again below, so its
    // result does not depend on the seeds before it.
    for (const BaseFile& file : base.files)
      files.push_back(file.data);

    // One to four edits as a rule, and up to twelve in a fifth of the seeds.
    const u32 mutations = 1 + rng.Below(rng.Chance(20) ? 12 : 4);
    for (u32 m = 0; m < mutations; m++)
    {
      const size_t target = base.targets[rng.Below(base.targets.size())];
      // Text files still get byte edits three times in ten, which brings in truncation, appended
      // junk and control bytes.
      if (base.files[target].text && rng.Chance(70))
        MutateText(rng, files[target]);
      else
        MutateBytes(rng, base.files[target], files[target]);
    }

    for (size_t i = 0; i < files.size(); i++)
      DG::WriteFile(work + "/" + base.files[i].name, files[i]);

    // The clock starts after the files are written, so only opening, reading and closing the image
    // count against the limit.
    const auto started = std::chrono::steady_clock::now();
    const std::string path = work + "/" + base.open_name;
    Error error;
    std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), base.allow_patches, &error);
    if (!image)
    {
      // A refusal is a good result as long as it comes with a description.
      if (!error.IsValid() || error.GetDescription().empty())
        failure = Failure{seed, "the open failed without saying why"};
    }
    else
    {
      Exercise(*image);
    }
    // Closes the image before the time is taken, so that slow clean-up counts, and before the next
    // seed overwrites the files it may have open.
    image.reset();

    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!failure && elapsed > SEED_TIME_LIMIT)
    {
      failure = Failure{
          seed, fmt::format("took {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())};
    }
  }

  // The loop ends through its condition instead of returning, so the log level is restored after a
  // failure too; an early return added above would leave logging off.
  Log::SetLogLevel(old_level);
  return failure;
}

} // namespace DiscFuzz
