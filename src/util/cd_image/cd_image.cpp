/*
 * Turns a table of tracks and indices into a stream of raw sectors with subchannel Q. Open picks a
 * format by file extension and may lay a patch over the result. Seek finds the index holding a
 * disc address; ReadRawSector then has the format read the stored sector, expands it to raw form
 * and steps on, and Read cuts the wanted part out of each raw sector. The table must be complete
 * before the first seek, because m_current_index points into the m_indices vector.
 */
#include "util/cd_image/cd_image.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/progress_callback.h"
#include "common/string_util.h"

#include "util/cd_image/cd_ecc.h"

#include <algorithm>
#include <cstring>

LOG_CHANNEL(CDImage);

namespace
{

// Entry i is what remains of byte i after eight shifts, top bit first, through the polynomial
// 0x1021. For i = 1 the value starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth
// leaves 0x1021.
constexpr std::array<u16, 256> MakeCRC16Table()
{
  std::array<u16, 256> table = {};
  for (u32 i = 0; i < 256; i++)
  {
    u16 value = static_cast<u16>(i << 8);
    for (u32 bit = 0; bit < 8; bit++)
      value = static_cast<u16>((value << 1) ^ ((value & 0x8000) ? 0x1021 : 0));
    table[i] = value;
  }
  return table;
}

constexpr std::array<u16, 256> s_crc16_table = MakeCRC16Table();

} // namespace

CDImage::CDImage() = default;

CDImage::~CDImage() = default;

// Starts from 0 and inverts the result, so ten zero bytes give 0xFFFF and an all-zero record does
// not pass as valid.
u16 CDImage::SubChannelQ::ComputeCRC(const std::array<u8, SUBCHANNEL_BYTES_PER_FRAME>& data)
{
  u16 value = 0;
  for (u32 i = 0; i < 10; i++)
    value = static_cast<u16>((value << 8) ^ s_crc16_table[((value >> 8) ^ data[i]) & 0xFF]);
  return static_cast<u16>(~value);
}

u32 CDImage::GetBytesPerSector(TrackMode mode)
{
  // Indexed by the enum value, so the order must follow TrackMode: Mode2FormMix is 6 and gives
  // 2332.
  static constexpr std::array<u32, 8> sizes = {2352, 2048, 2352, 2336, 2048, 2324, 2332, 2352};
  return sizes[static_cast<u8>(mode)];
}

std::unique_ptr<CDImage> CDImage::Open(const char* path, bool allow_patches, Error* error)
{
  const char* extension = std::strrchr(path, '.');
  std::unique_ptr<CDImage> image;
  if (!extension)
  {
    if (IsDeviceName(path))
      return OpenDeviceImage(path, error);

    Error::SetStringFmt(error, "Invalid filename: '{}'", Path::GetFileName(path));
    return {};
  }

  const auto is = [extension](const char* ext) { return StringUtil::EqualNoCase(extension, ext); };
  if (is(".cue"))
  {
    image = OpenCueSheetImage(path, error);
  }
  else if (is(".ccd"))
  {
    image = OpenCCDImage(path, error);
  }
  else if (is(".img") && FileSystem::FileExists(Path::ReplaceExtension(path, "ccd").c_str()))
  {
    // An .img with a .ccd beside it is opened through the .ccd. This test must stay ahead of the
    // next one, which takes any .img.
    image = OpenCCDImage(Path::ReplaceExtension(path, "ccd").c_str(), error);
  }
  else if (is(".bin") || is(".img") || is(".iso"))
  {
    image = OpenBinImage(path, error);
  }
  else if (is(".chd"))
  {
    image = OpenCHDImage(path, error);
  }
  else if (is(".ecm"))
  {
    image = OpenEcmImage(path, error);
  }
  else if (is(".mds"))
  {
    image = OpenMdsImage(path, error);
  }
  else if (is(".pbp"))
  {
    image = OpenPBPImage(path, error);
  }
  else if (is(".m3u"))
  {
    image = OpenM3uImage(path, allow_patches, error);
  }
  else if (IsDeviceName(path))
  {
    // Catches device names that contain a dot, which the check for a missing extension above does
    // not see.
    image = OpenDeviceImage(path, error);
  }
  else
  {
    Error::SetStringFmt(error, "Unknown extension '{}' from filename '{}'", extension, Path::GetFileName(path));
    return {};
  }

  // An opener that refuses an image always says why; one that does not is caught here, so no failed open is silent.
  if (!image && error && !error->IsValid())
    Error::SetStringFmt(error, "Track 1 of '{}' holds no sectors", Path::GetFileName(path));

  if (allow_patches && image)
  {
    const std::string ppf_path = Path::BuildRelativePath(path, Path::ReplaceExtension(Path::GetFileName(path), "ppf"));
    if (FileSystem::FileExists(ppf_path.c_str()))
    {
      // The image is moved into the overlay, so a patch that fails makes the whole open fail;
      // there is no unpatched image left to return.
      image = OverlayPPFPatch(ppf_path.c_str(), std::move(image), ProgressCallback::NullProgressCallback);
      if (!image)
        Error::SetStringFmt(error, "Failed to apply ppf patch from '{}'.", ppf_path);
    }
  }

  return image;
}

const CDImage::Track& CDImage::GetTrack(u32 track) const
{
  // The lead-out has an index but no track record, so its number 0xAA from GetCurrentTrackNumber()
  // must not be passed on to here.
  Assert(track > 0 && track <= m_tracks.size());
  return m_tracks[track - 1];
}

CDImage::LBA CDImage::GetTrackStartPosition(u8 track) const
{
  return GetTrack(track).start_lba;
}

CDImage::Position CDImage::GetTrackStartMSFPosition(u8 track) const
{
  return Position::FromLBA(GetTrack(track).start_lba);
}

u32 CDImage::GetTrackLength(u8 track) const
{
  return GetTrack(track).length;
}

CDImage::Position CDImage::GetTrackMSFLength(u8 track) const
{
  return Position::FromLBA(GetTrack(track).length);
}

CDImage::TrackMode CDImage::GetTrackMode(u8 track) const
{
  return GetTrack(track).mode;
}

CDImage::LBA CDImage::GetTrackIndexPosition(u8 track, u8 index) const
{
  for (const Index& current : m_indices)
  {
    if (current.track_number == track && current.index_number == index)
      return current.start_lba_on_disc;
  }
  return m_lba_count;
}

u32 CDImage::GetTrackIndexLength(u8 track, u8 index) const
{
  for (const Index& current : m_indices)
  {
    if (current.track_number == track && current.index_number == index)
      return current.length;
  }
  return 0;
}

// Searches in table order and returns the first match. With the lead-out index in the table,
// addresses up to 6750 sectors past the last track are found too.
const CDImage::Index* CDImage::GetIndexForDiscPosition(LBA pos) const
{
  for (const Index& index : m_indices)
  {
    if (index.Contains(pos))
      return &index;
  }
  return nullptr;
}

const CDImage::Index* CDImage::GetIndexForTrackPosition(u32 track_number, LBA track_pos) const
{
  if (track_number < 1 || track_number > m_tracks.size())
    return nullptr;

  const Track& track = m_tracks[track_number - 1];
  if (track_pos >= track.length)
    return nullptr;

  return GetIndexForDiscPosition(track.start_lba + track_pos);
}

bool CDImage::Seek(LBA lba)
{
  // Tries the current index first, which spares the search while seeks stay within one index.
  const Index* index =
      (m_current_index && m_current_index->Contains(lba)) ? m_current_index : GetIndexForDiscPosition(lba);
  if (!index)
    return false;

  m_position_on_disc = lba;
  m_current_index = index;
  m_position_in_index = lba - index->start_lba_on_disc;
  // Signed, since an index may start before its track does: with start_lba_in_track at -150,
  // offset 0 gives -150 and offset 150 gives 0.
  m_position_in_track = static_cast<s32>(m_position_in_index) + index->start_lba_in_track;
  return true;
}

bool CDImage::Seek(const Position& pos)
{
  return Seek(pos.ToLBA());
}

bool CDImage::Seek(u32 track_number, const Position& pos_in_track)
{
  if (track_number < 1 || track_number > m_tracks.size())
    return false;

  const Track& track = m_tracks[track_number - 1];
  const LBA offset = pos_in_track.ToLBA();
  if (offset >= track.length)
    return false;

  return Seek(track.start_lba + offset);
}

bool CDImage::Seek(u32 track_number, LBA pos_in_track)
{
  if (track_number < 1 || track_number > m_tracks.size())
    return false;

  return Seek(m_tracks[track_number - 1].start_lba + pos_in_track);
}

bool CDImage::ReadRawSector(void* buffer, SubChannelQ* subq)
{
  if (!m_current_index)
    return false;

  // After the last sector of an index the position rests one past its end. The step into the next
  // index is taken only here, on the next read; if no index follows, the read fails and the
  // position stays.
  if (m_position_in_index == m_current_index->length)
  {
    if (!Seek(m_position_on_disc))
      return false;
  }

  const Index& index = *m_current_index;
  if (buffer)
  {
    if (index.file_sector_size > 0)
    {
      if (!ReadSectorFromIndex(buffer, index, m_position_in_index))
      {
        ERROR_LOG("Read of LBA {} failed", m_position_on_disc);
        // m_position_on_disc has not moved yet, so this sets the other position fields to match it
        // and the next read tries the same sector again.
        Seek(m_position_on_disc);
        return false;
      }
      ConvertSectorToRaw(buffer, m_position_on_disc, index.mode);
    }
    else
    {
      // Nothing is stored for this index, so the sector is made up: 0xAA bytes in the lead-out,
      // zeros elsewhere.
      std::memset(buffer, (index.track_number == LEAD_OUT_TRACK_NUMBER) ? 0xAA : 0x00, RAW_SECTOR_SIZE);
    }
  }

  // The buffer may already hold the sector when this fails, but the read counts as failed as a
  // whole and the position does not advance.
  if (subq && !ReadSubChannelQ(subq, index, m_position_in_index))
  {
    ERROR_LOG("Subchannel read of LBA {} failed", m_position_on_disc);
    Seek(m_position_on_disc);
    return false;
  }

  m_position_on_disc++;
  m_position_in_index++;
  m_position_in_track++;
  return true;
}

u32 CDImage::Read(ReadMode read_mode, u32 sector_count, void* buffer)
{
  u8* out = static_cast<u8*>(buffer);
  u32 offset, size;
  switch (read_mode)
  {
  case ReadMode::DataOnly:
    offset = DATA_SECTOR_OFFSET;
    size = DATA_SECTOR_SIZE;
    break;
  case ReadMode::RawNoSync:
    offset = SECTOR_SYNC_SIZE;
    size = RAW_NO_SYNC_SIZE;
    break;
  // Any unknown mode is treated as a raw read.
  case ReadMode::RawSector:
  default:
    offset = 0;
    size = RAW_SECTOR_SIZE;
    break;
  }

  // Sectors pass through this scratch buffer because a raw sector is larger than what the other
  // modes deliver. The caller's buffer needs only sector_count times size bytes.
  std::array<u8, RAW_SECTOR_SIZE> sector;
  u32 count = 0;
  for (; count < sector_count; count++)
  {
    if (!ReadRawSector(sector.data(), nullptr))
      break;

    // A Mode 1 sector carries no subheader, so its user data starts right after the header.
    const bool mode1 = (read_mode == ReadMode::DataOnly && sector[15] == 1 &&
                        std::memcmp(sector.data(), SECTOR_SYNC_PATTERN.data(), SECTOR_SYNC_SIZE) == 0);
    std::memcpy(out, sector.data() + (mode1 ? MODE1_DATA_SECTOR_OFFSET : offset), size);
    out += size;
  }
  return count;
}

void CDImage::GenerateSubChannelQ(SubChannelQ* subq, const Index& index, u32 index_offset) const
{
  std::array<u8, SUBCHANNEL_BYTES_PER_FRAME>& q = subq->data;
  q[0] = index.control;
  // The lead-out number lies above the track count and is stored as it is; ToBCD would turn 0xAA
  // into 0x10.
  q[1] = (index.track_number <= m_tracks.size()) ? Position::ToBCD(static_cast<u8>(index.track_number))
                                                 : static_cast<u8>(index.track_number);
  q[2] = Position::ToBCD(static_cast<u8>(index.index_number));

  // Relative time runs down to zero in a pregap: with length 150, offset 0 gives 149 and offset
  // 149 gives 0. Elsewhere it counts up from the index's place in the track.
  const LBA relative = index.is_pregap ? (index.length - 1 - index_offset)
                                       : static_cast<LBA>(index.start_lba_in_track + static_cast<s32>(index_offset));
  const std::array<u8, 3> relative_bcd = Position::FromLBA(relative).ToBCD();
  q[3] = relative_bcd[0];
  q[4] = relative_bcd[1];
  q[5] = relative_bcd[2];
  q[6] = 0;

  // The disc address is converted as it is, so LBA 150 is stored as 00:02:00.
  const std::array<u8, 3> absolute_bcd = Position::FromLBA(index.start_lba_on_disc + index_offset).ToBCD();
  q[7] = absolute_bcd[0];
  q[8] = absolute_bcd[1];
  q[9] = absolute_bcd[2];
  // Must come last, as the CRC covers all the fields set above.
  subq->SetCRC(SubChannelQ::ComputeCRC(q));
}

bool CDImage::GenerateSubChannelQ(SubChannelQ* subq, LBA lba) const
{
  const Index* index = GetIndexForDiscPosition(lba);
  if (!index)
    return false;

  GenerateSubChannelQ(subq, *index, lba - index->start_lba_on_disc);
  return true;
}

// The stored payload sits at the start of the buffer, where sync and header belong, so each case
// moves it up before writing them. The ranges overlap, hence memmove. The buffer must have room
// for 2352 bytes whatever the mode.
void CDImage::ConvertSectorToRaw(void* buffer, LBA lba, TrackMode mode)
{
  u8* sector = static_cast<u8*>(buffer);
  const auto write_header = [sector, lba](u8 sector_mode)
  {
    std::memcpy(sector, SECTOR_SYNC_PATTERN.data(), SECTOR_SYNC_SIZE);
    const std::array<u8, 3> msf = Position::FromLBA(lba).ToBCD();
    sector[12] = msf[0];
    sector[13] = msf[1];
    sector[14] = msf[2];
    sector[15] = sector_mode;
  };
  // The four subheader bytes are written twice, at 16 and at 20.
  const auto write_subheader = [sector](u8 submode)
  {
    static constexpr u32 SUBHEADER = 16;
    for (u32 copy = 0; copy < 2; copy++)
    {
      sector[SUBHEADER + copy * 4 + 0] = 0;
      sector[SUBHEADER + copy * 4 + 1] = 0;
      sector[SUBHEADER + copy * 4 + 2] = submode;
      sector[SUBHEADER + copy * 4 + 3] = 0;
    }
  };
  // Mode 2 Form 1 parity leaves the header out: it is computed with those four bytes zero.
  const auto form1_edc_ecc = [sector]()
  {
    // Covers bytes 16 to 2071 and lands at 2072 to 2075. It has to precede the parity, which is
    // computed over those four bytes as well.
    CDEcc::WriteEDC(sector, 16, 2056);
    std::array<u8, SECTOR_HEADER_SIZE> header;
    std::memcpy(header.data(), sector + 12, SECTOR_HEADER_SIZE);
    std::memset(sector + 12, 0, SECTOR_HEADER_SIZE);
    CDEcc::GenerateECC(sector);
    std::memcpy(sector + 12, header.data(), SECTOR_HEADER_SIZE);
  };

  switch (mode)
  {
  case TrackMode::Mode1:
    std::memmove(sector + 16, sector, DATA_SECTOR_SIZE);
    write_header(1);
    // Covers sync, header and data, bytes 0 to 2063, so the header must be in place first.
    CDEcc::WriteEDC(sector, 0, 2064);
    // Bytes 2068 to 2075 may still hold old buffer contents, and the parity covers them.
    std::memset(sector + 2068, 0, 8);
    CDEcc::GenerateECC(sector);
    break;

  case TrackMode::Mode2:
    // The stored 2336 bytes reach exactly to the end of the sector (16 + 2336 = 2352), so no codes
    // are computed.
    std::memmove(sector + 16, sector, 2336);
    write_header(2);
    break;

  case TrackMode::Mode2Form1:
    std::memmove(sector + DATA_SECTOR_OFFSET, sector, DATA_SECTOR_SIZE);
    write_header(2);
    write_subheader(0x08);
    form1_edc_ecc();
    break;

  case TrackMode::Mode2Form2:
    std::memmove(sector + DATA_SECTOR_OFFSET, sector, 2324);
    write_header(2);
    // 0x28 includes the bit 0x20, by which the mixed mode below recognises Form 2; the 0x08 of
    // Form 1 does not.
    write_subheader(0x28);
    CDEcc::WriteEDC(sector, 16, 2332);
    break;

  case TrackMode::Mode2FormMix:
    std::memmove(sector + 16, sector, 2332);
    write_header(2);
    // After the move the stored subheader starts at byte 16, so byte 18 is its submode and decides
    // the form sector by sector. Form 2 gets only an EDC at 2348; Form 1 gets EDC and parity over
    // bytes 2072 to 2351.
    if (sector[18] & 0x20)
      CDEcc::WriteEDC(sector, 16, 2332);
    else
      form1_edc_ecc();
    break;

  // These are stored as full 2352-byte sectors and stay untouched.
  case TrackMode::Audio:
  case TrackMode::Mode1Raw:
  case TrackMode::Mode2Raw:
  default:
    break;
  }
}

// Each input byte carries one bit of every channel, channel 0 in the top bit. Eight input bytes
// make one output byte, the first giving its top bit: bit 6 of input bytes 0 to 7 forms output
// byte 12, the first of Q. The output is cleared first, so the two buffers must not overlap.
void CDImage::DeinterleaveSubcode(const u8* subcode_in, u8* subcode_out)
{
  std::memset(subcode_out, 0, ALL_SUBCODE_SIZE);
  for (u32 channel = 0; channel < 8; channel++)
  {
    for (u32 j = 0; j < SUBCHANNEL_BYTES_PER_FRAME; j++)
    {
      u8 value = 0;
      for (u32 k = 0; k < 8; k++)
        value |= static_cast<u8>(((subcode_in[j * 8 + k] >> (7 - channel)) & 1) << (7 - k));
      subcode_out[channel * SUBCHANNEL_BYTES_PER_FRAME + j] = value;
    }
  }
}

void CDImage::ClearTOC()
{
  m_lba_count = 0;
  m_tracks.clear();
  m_indices.clear();
  m_position_on_disc = 0;
  // Pointed into the vector just cleared, so it must be dropped along with it.
  m_current_index = nullptr;
  m_position_in_index = 0;
  m_position_in_track = 0;
}

void CDImage::CopyTOC(const CDImage* image)
{
  m_lba_count = image->m_lba_count;
  m_tracks = image->m_tracks;
  m_indices = image->m_indices;
  m_position_on_disc = 0;
  // The other image's pointer refers to its own vector and cannot be taken over. The copy has no
  // position, so a Seek must come before the first read.
  m_current_index = nullptr;
  m_position_in_index = 0;
  m_position_in_track = 0;
}

void CDImage::AddLeadOutIndex()
{
  Assert(!m_indices.empty());
  // Refers into m_indices, so it is used only before the push_back below, which may move the
  // elements. m_lba_count is left as it is, so the lead-out is not added to it.
  const Index& last = m_indices.back();

  Index index;
  index.start_lba_on_disc = last.start_lba_on_disc + last.length;
  index.track_number = LEAD_OUT_TRACK_NUMBER;
  index.index_number = 0;
  index.length = LEAD_OUT_SECTOR_COUNT;
  index.mode = TrackMode::Audio;
  index.control = last.control;
  m_indices.push_back(index);
}

// Builds Q from the table and cannot fail; a format with stored subchannel data can override it.
bool CDImage::ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index)
{
  GenerateSubChannelQ(subq, index, lba_in_index);
  return true;
}

bool CDImage::HasNonStandardSubchannel() const
{
  return false;
}

bool CDImage::LoadSubchannelReplacementFile(std::string_view path)
{
  return false;
}

std::string CDImage::GetMetadata(std::string_view type) const
{
  // The title comes from the file name without its extension; any other type gives an empty
  // string.
  if (type == "title")
  {
    const std::string display_name = FileSystem::GetDisplayNameFromPath(m_filename);
    return std::string(Path::StripExtension(display_name));
  }

  return {};
}

bool CDImage::HasSubImages() const
{
  return false;
}

u32 CDImage::GetSubImageCount() const
{
  return 0;
}

u32 CDImage::GetCurrentSubImage() const
{
  return 0;
}

bool CDImage::SwitchSubImage(u32 index, Error* error)
{
  return false;
}

std::string CDImage::GetSubImageMetadata(u32 index, std::string_view type) const
{
  return {};
}

// By default an image cannot be precached; a format that can overrides this together with
// IsPrecached.
CDImage::PrecacheResult CDImage::Precache(ProgressCallback* progress)
{
  return PrecacheResult::Unsupported;
}

bool CDImage::IsPrecached() const
{
  return false;
}

s64 CDImage::GetSizeOnDisk() const
{
  return -1;
}
