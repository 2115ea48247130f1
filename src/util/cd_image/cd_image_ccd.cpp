/*
 * Builds a disc from a text control file, a raw image and an optional subchannel file that share
 * one base name. Opening parses the text into sections of key and value, from which the table of
 * contents of the first session is made; the subchannel file has to be opened before that, since
 * the indices record whether it exists. Positions in the control file count from the image's first
 * sector, which is disc LBA 150, so 150 is added wherever a disc position is stored. Sector reads
 * use the image alone, while Q data comes from a replacement, the subchannel file or the base
 * class, in that order.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/cd_image/cd_image.h"
#include "util/cd_image/cd_subchannel_replacement.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

LOG_CHANNEL(CDImageCCD);

namespace
{

using CCDSection = std::map<std::string, std::string>;
using CCDFile = std::map<std::string, CCDSection>;

// A CloneCD set: the control file's TOC entries over a raw ".img" from LBA 150 on, with an optional ".sub".
class CDImageCCD final : public CDImageWithSubChannelReplacement
{
public:
  ~CDImageCCD() override;

  bool Open(const char* path, Error* error);

  bool ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index) override;
  bool HasNonStandardSubchannel() const override;
  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  s64 GetSizeOnDisk() const override;

private:
  // One track as the control file gives it. index0 and index1 are sector numbers within the image,
  // without the 150 added for disc positions; when they are equal the track has no stored pregap.
  struct CCDTrack
  {
    u32 track_number;
    u32 index0;
    u32 index1;
    TrackMode mode;
    u8 control;
  };

  static std::optional<s32> GetSectionInt(const CCDSection& section, const char* key);
  bool BuildTOC(const CCDFile& sections, u32 image_sectors, Error* error);

  std::FILE* m_fp = nullptr;
  // Null when there is no subchannel file or it could not be opened.
  std::FILE* m_sub_fp = nullptr;
  // Tracks m_fp only; the subchannel file is sought anew on each read.
  u64 m_file_position = 0;
};

// Section and key names are stored in this form, so look-ups have to use lower case: "PLBA" is
// found as "plba".
std::string LowerASCII(std::string_view text)
{
  std::string out(text);
  for (char& c : out)
  {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Entries ahead of the first section header are dropped. A section that appears twice is merged
// into one, and a repeated key keeps its last value.
CCDFile ParseControlFile(std::string_view text)
{
  CCDFile sections;
  CCDSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size())
  {
    // Either character ends a line, so CR LF produces an extra empty line, which is skipped below.
    const size_t end = text.find_first_of("\r\n", pos);
    const std::string_view raw_line =
        text.substr(pos, (end == std::string_view::npos) ? std::string_view::npos : end - pos);
    pos = (end == std::string_view::npos) ? text.size() : end + 1;

    const std::string_view line = StringUtil::StripWhitespace(raw_line);
    if (line.empty() || line[0] == ';')
      continue;

    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
    {
      current = &sections[LowerASCII(StringUtil::StripWhitespace(line.substr(1, line.size() - 2)))];
      continue;
    }

    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || !current)
      continue;

    (*current)[LowerASCII(StringUtil::StripWhitespace(line.substr(0, equals)))] =
        std::string(StringUtil::StripWhitespace(line.substr(equals + 1)));
  }
  return sections;
}

} // namespace

CDImageCCD::~CDImageCCD()
{
  if (m_sub_fp)
    std::fclose(m_sub_fp);
  if (m_fp)
    std::fclose(m_fp);
}

// Reads a decimal or 0x-prefixed number with an optional minus sign and stops at the first
// character that is no digit: "0xA2" gives 162, "-0x96" gives -150 and "12 x" gives 12. A missing
// key, a value without digits such as "0x", and a number outside the s32 range all give nullopt.
// The key must be lower case.
std::optional<s32> CDImageCCD::GetSectionInt(const CCDSection& section, const char* key)
{
  const auto it = section.find(key);
  if (it == section.end())
    return std::nullopt;

  std::string_view text = it->second;
  bool negative = false;
  if (!text.empty() && text[0] == '-')
  {
    negative = true;
    text.remove_prefix(1);
  }

  u32 base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
  {
    base = 16;
    text.remove_prefix(2);
  }

  s64 value = 0;
  size_t digits = 0;
  for (const char c : text)
  {
    u32 digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<u32>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = static_cast<u32>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = static_cast<u32>(c - 'A' + 10);
    else
      break;
    if (digit >= base)
      break;

    value = value * base + digit;
    digits++;
    // Stopping here keeps long digit strings from overflowing value. The limit is one above the
    // s32 maximum so that -2147483648 can still be read; the same number without the sign is
    // refused by the range check below.
    if (value > static_cast<s64>(std::numeric_limits<s32>::max()) + 1)
      return std::nullopt;
  }

  if (digits == 0)
    return std::nullopt;
  if (negative)
    value = -value;
  if (value < std::numeric_limits<s32>::min() || value > std::numeric_limits<s32>::max())
    return std::nullopt;
  return static_cast<s32>(value);
}

bool CDImageCCD::Open(const char* path, Error* error)
{
  const std::optional<std::string> control_file = FileSystem::ReadFileToString(path, error);
  if (!control_file.has_value())
  {
    Error::AddPrefixFmt(error, "Failed to read '{}': ", Path::GetFileName(path));
    return false;
  }

  const std::string img_path = Path::ReplaceExtension(path, "img");
  m_fp = FileSystem::OpenSharedCFile(img_path.c_str(), "rb", FileSystem::FileShareMode::DenyWrite, error);
  if (!m_fp)
  {
    Error::AddPrefixFmt(error, "Failed to open '{}': ", Path::GetFileName(img_path));
    return false;
  }

  const std::string sub_path = Path::ReplaceExtension(path, "sub");
  // The file is optional and no error is passed on: if it cannot be opened, the image still loads
  // without it.
  if (FileSystem::FileExists(sub_path.c_str()))
    m_sub_fp = FileSystem::OpenSharedCFile(sub_path.c_str(), "rb", FileSystem::FileShareMode::DenyWrite);

  const s64 image_size = FileSystem::FSize64(m_fp);
  // Also covers an empty image and a negative size.
  if (image_size <= 0 || (image_size % RAW_SECTOR_SIZE) != 0)
  {
    Error::SetStringFmt(error, "'{}' is not a whole number of 2352-byte sectors.", Path::GetFileName(img_path));
    return false;
  }
  const u32 image_sectors =
      static_cast<u32>(std::min<s64>(image_size / RAW_SECTOR_SIZE, std::numeric_limits<u32>::max()));

  m_filename = path;
  const CCDFile sections = ParseControlFile(control_file.value());
  if (sections.empty())
  {
    Error::SetStringView(error, "No tracks found in CloneCD control file.");
    return false;
  }

  if (!BuildTOC(sections, image_sectors, error))
    return false;

  m_sbi.LoadFromImagePath(path);
  if (!Seek(1, Position{0, 0, 0}))
  {
    Error::SetStringFmt(error, "Failed to seek to the start of '{}'", Path::GetFileName(path));
    return false;
  }
  return true;
}

// Fills m_indices, m_tracks and m_lba_count. For example, track 1 at 0, track 2 with index 0 at
// 1000 and index 1 at 1150, and data ending at 5000 give a 150-sector lead-in, 1000 sectors of
// track 1, then a pregap of 150 and 3850 sectors of track 2: 5150 in all.
bool CDImageCCD::BuildTOC(const CCDFile& sections, u32 image_sectors, Error* error)
{
  std::vector<CCDTrack> tracks;
  std::optional<u32> lead_out;
  for (const auto& [name, section] : sections)
  {
    if (name.size() < 6 || !name.starts_with("entry "))
      continue;

    const std::optional<s32> session = GetSectionInt(section, "session");
    const std::optional<s32> point = GetSectionInt(section, "point");
    const std::optional<s32> plba = GetSectionInt(section, "plba");
    // An entry that names no session counts as part of the first; those of later sessions are left
    // out.
    if (!point.has_value() || !plba.has_value() || (session.has_value() && session.value() != 1))
      continue;

    // Point 0xA2 gives the start of the lead-out. A negative value becomes a huge unsigned one,
    // which the later minimum replaces with the image's end.
    if (point.value() == 0xA2)
    {
      lead_out = static_cast<u32>(plba.value());
      continue;
    }

    // Drops the remaining special points, such as 0xA0 and 0xA1, which describe no track.
    if (point.value() < 1 || point.value() > 99 || plba.value() < 0)
      continue;

    const u8 adr = static_cast<u8>(GetSectionInt(section, "adr").value_or(1) & 0x0F);
    const s32 control_nibble = GetSectionInt(section, "control").value_or(0);
    // Control goes in the upper four bits and ADR in the lower: control 4 with ADR 1 gives 0x41.
    const u8 control = static_cast<u8>((control_nibble << 4) | adr);

    // Bit 2 of control marks a data track. This is only the fallback for when the track's own
    // section gives no mode.
    TrackMode mode = (control_nibble & 0x04) ? TrackMode::Mode2Raw : TrackMode::Audio;
    u32 index0 = static_cast<u32>(plba.value());
    const auto track_section = sections.find(fmt::format("track {}", point.value()));
    if (track_section != sections.end())
    {
      if (const std::optional<s32> track_mode = GetSectionInt(track_section->second, "mode"); track_mode.has_value())
      {
        mode = (track_mode.value() == 0) ? TrackMode::Audio
                                         : ((track_mode.value() == 1) ? TrackMode::Mode1Raw : TrackMode::Mode2Raw);
      }
      // An index 0 that is negative or lies after the track's start is ignored, leaving index0
      // equal to index1 and so no pregap.
      if (const std::optional<s32> i0 = GetSectionInt(track_section->second, "index 0");
          i0.has_value() && i0.value() >= 0 && i0.value() <= plba.value())
      {
        index0 = static_cast<u32>(i0.value());
      }
    }

    tracks.push_back(CCDTrack{static_cast<u32>(point.value()), index0, static_cast<u32>(plba.value()), mode, control});
  }

  if (tracks.empty())
  {
    Error::SetStringView(error, "No tracks found in CloneCD control file.");
    return false;
  }

  // The map yields names in text order, with "entry 10" ahead of "entry 2", while the loop below
  // takes each track's end from its successor.
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const CCDTrack& a, const CCDTrack& b) { return a.track_number < b.track_number; });

  // The lead-out may lie beyond what the image holds, so the smaller of the two ends the last
  // track.
  const u32 data_end = lead_out.has_value() ? std::min(lead_out.value(), image_sectors) : image_sectors;
  const SubcodeLayout submode = m_sub_fp ? SubcodeLayout::Deinterleaved : SubcodeLayout::None;

  // The image starts at disc LBA 150, so the first 150 sectors have no data behind them; a file
  // sector size of 0 marks this.
  Index lead_in;
  lead_in.file_sector_size = 0;
  lead_in.start_lba_on_disc = 0;
  lead_in.track_number = tracks.front().track_number;
  lead_in.index_number = 0;
  lead_in.start_lba_in_track = -static_cast<s32>(PREGAP_SECTOR_COUNT);
  lead_in.length = PREGAP_SECTOR_COUNT;
  lead_in.mode = tracks.front().mode;
  lead_in.submode = SubcodeLayout::None;
  lead_in.control = tracks.front().control;
  lead_in.is_pregap = true;
  m_indices.push_back(lead_in);

  for (size_t i = 0; i < tracks.size(); i++)
  {
    const CCDTrack& track = tracks[i];
    const u32 next = (i + 1 < tracks.size()) ? tracks[i + 1].index0 : data_end;
    // Besides tracks that overlap or start past the end of the data, this keeps the unsigned
    // subtraction for the length from wrapping.
    if (track.index1 >= next)
    {
      Error::SetStringFmt(error, "Track {} in CloneCD control file is empty or out of order.", track.track_number);
      return false;
    }

    const u32 first_index = static_cast<u32>(m_indices.size());
    if (track.index0 < track.index1)
    {
      Index pregap;
      pregap.file_offset = static_cast<u64>(track.index0) * RAW_SECTOR_SIZE;
      pregap.file_sector_size = RAW_SECTOR_SIZE;
      pregap.start_lba_on_disc = track.index0 + PREGAP_SECTOR_COUNT;
      pregap.track_number = track.track_number;
      pregap.index_number = 0;
      pregap.start_lba_in_track = static_cast<s32>(track.index0) - static_cast<s32>(track.index1);
      pregap.length = track.index1 - track.index0;
      pregap.mode = track.mode;
      pregap.submode = submode;
      pregap.control = track.control;
      pregap.is_pregap = true;
      m_indices.push_back(pregap);
    }

    Index index1;
    index1.file_offset = static_cast<u64>(track.index1) * RAW_SECTOR_SIZE;
    index1.file_sector_size = RAW_SECTOR_SIZE;
    index1.start_lba_on_disc = track.index1 + PREGAP_SECTOR_COUNT;
    index1.track_number = track.track_number;
    index1.index_number = 1;
    index1.start_lba_in_track = 0;
    index1.length = next - track.index1;
    index1.mode = track.mode;
    index1.submode = submode;
    index1.control = track.control;
    index1.is_pregap = false;
    m_indices.push_back(index1);

    // A track's length includes its pregap, which for the first track is the lead-in. In the
    // example above the lengths are 1150 and 4000.
    const u32 pregap_length = (i == 0) ? PREGAP_SECTOR_COUNT : (track.index1 - track.index0);
    m_tracks.push_back(Track{track.track_number, track.index1 + PREGAP_SECTOR_COUNT, first_index,
                             (next - track.index1) + pregap_length, track.mode, submode, track.control});
  }

  m_lba_count = data_end + PREGAP_SECTOR_COUNT;
  AddLeadOutIndex();
  return true;
}

bool CDImageCCD::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  const u64 position = index.file_offset + static_cast<u64>(lba_in_index) * RAW_SECTOR_SIZE;
  if (position != m_file_position)
  {
    if (FileSystem::FSeek64(m_fp, static_cast<s64>(position), SEEK_SET) != 0)
    {
      // No sector starts at this odd offset, as sector offsets are multiples of 2352, so the next
      // read is bound to seek. The same value is set after a failed read, when the file's real
      // position is unknown.
      m_file_position = ~static_cast<u64>(0);
      return false;
    }
    m_file_position = position;
  }

  if (std::fread(buffer, RAW_SECTOR_SIZE, 1, m_fp) != 1)
  {
    m_file_position = ~static_cast<u64>(0);
    return false;
  }

  m_file_position += RAW_SECTOR_SIZE;
  return true;
}

bool CDImageCCD::ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index)
{
  // Replacements are looked up by disc LBA, unlike the subchannel file, which is addressed by
  // image sector.
  if (m_sbi.GetReplacementSubChannelQ(index.start_lba_on_disc + lba_in_index, subq))
    return true;

  if (m_sub_fp && index.submode != SubcodeLayout::None && index.file_sector_size != 0)
  {
    // The subchannel file holds 96 bytes for each image sector, 12 per channel with P first, so Q
    // starts 12 bytes in. For file offset 2352000 and sector 5 of the index, that is 1005 * 96 +
    // 12 = 96492.
    const u64 sub_offset =
        (index.file_offset / RAW_SECTOR_SIZE + lba_in_index) * ALL_SUBCODE_SIZE + SUBCHANNEL_BYTES_PER_FRAME;
    if (FileSystem::FSeek64(m_sub_fp, static_cast<s64>(sub_offset), SEEK_SET) == 0 &&
        std::fread(subq->data.data(), SUBCHANNEL_BYTES_PER_FRAME, 1, m_sub_fp) == 1)
    {
      return true;
    }
  }

  // Also reached when the subchannel file is too short to cover this sector.
  return CDImage::ReadSubChannelQ(subq, index, lba_in_index);
}

bool CDImageCCD::HasNonStandardSubchannel() const
{
  return (m_sub_fp != nullptr || m_sbi.GetReplacementSectorCount() > 0);
}

// The control file itself is not counted.
s64 CDImageCCD::GetSizeOnDisk() const
{
  s64 size = FileSystem::FSize64(m_fp);
  if (m_sub_fp)
    size += FileSystem::FSize64(m_sub_fp);
  return size;
}

std::unique_ptr<CDImage> CDImage::OpenCCDImage(const char* path, Error* error)
{
  std::unique_ptr<CDImageCCD> image = std::make_unique<CDImageCCD>();
  // On failure the image is destroyed on return, and its destructor closes whichever files had
  // been opened.
  if (!image->Open(path, error))
    return {};

  return image;
}
