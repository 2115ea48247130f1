/*
 * Turns full-TOC descriptors and READ CD transfers from a Linux optical drive into the tracks,
 * indices and sectors of a CDImage. Opening an image has a fixed order: set the speed, read the
 * TOC, build tracks and indices, probe for a read mode, then seek; the probe relies on the index
 * table and disc length taken from the TOC. Sector and subchannel reads then share a one-sector
 * buffer labelled with its LBA, so the Q data of a sector just read needs no second transfer. LBAs
 * include the 150 pregap sectors, which are subtracted only when a block number goes to the drive.
 * Finding drives is a separate path that consults sysfs.
 */
#include "util/cd_image/cd_image_device.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/string_util.h"

#include "util/cd_image/cd_image.h"

#include "core/system/host.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

LOG_CHANNEL(CDImageDevice);

namespace CDImageDevice
{
namespace
{

constexpr u32 TOC_HEADER_SIZE = 4;
constexpr u32 TOC_DESCRIPTOR_SIZE = 11;
// Whole descriptors that fit after the header: (2048 - 4) / 11 = 185. BuildTOC clamps to this so
// that its indexing stays inside the buffer.
constexpr u32 MAX_TOC_DESCRIPTORS = (FULL_TOC_BUFFER_SIZE - TOC_HEADER_SIZE) / TOC_DESCRIPTOR_SIZE;
constexpr u8 LEAD_OUT_POINT = 0xA2;
constexpr u8 SENSE_BUFFER_SIZE = 32;
constexpr u32 COMMAND_TIMEOUT_MS = 30000;
constexpr u8 SCSI_DEVICE_TYPE_CDROM = 5;

// Settled by DetermineReadMode while the image is opened. Only RawAndSubcode makes
// ReadSectorToBuffer ask for the extra 96 bytes and lets ReadSubChannelQ use them.
enum class DeviceReadMode : u8
{
  NotSet,
  RawOnly,
  RawAndSubcode,
};

class CDImageDeviceLinux final : public CDImage
{
public:
  explicit CDImageDeviceLinux(std::unique_ptr<Drive> drive) : m_drive(std::move(drive)) {}

  bool Open(const char* path, Error* error);

  bool ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index) override;
  bool HasNonStandardSubchannel() const override;
  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;

private:
  bool BuildTOC(const u8* toc, Error* error);
  bool DetermineReadMode(bool ignore_subcode);
  bool VerifySCSIReadData(const SubChannelQ& subq, LBA lba) const;
  bool ReadSectorToBuffer(LBA lba);
  SubChannelQ GetBufferedSubChannelQ() const;

  std::unique_ptr<Drive> m_drive;
  // LBA whose data m_buffer holds. The initial 0 is below the pregap limit, so it never names a
  // sector that ReadSectorToBuffer would accept.
  LBA m_current_lba = 0;
  DeviceReadMode m_read_mode = DeviceReadMode::NotSet;
  // Raw sector first, then the interleaved subcode from RAW_SECTOR_SIZE onwards. That tail is not
  // written by reads in RawOnly mode.
  std::array<u8, RAW_BLOCK_WITH_SUBCODE_SIZE> m_buffer{};
};

u16 GetBE16(const u8* p)
{
  return static_cast<u16>((p[0] << 8) | p[1]);
}

// Bytes 8 to 10 of a full-TOC descriptor are the minute, second and frame, taken as plain binary
// rather than BCD. 0:02:00 gives LBA 150.
CDImage::LBA DescriptorStart(const u8* descriptor)
{
  return CDImage::Position{descriptor[8], descriptor[9], descriptor[10]}.ToLBA();
}

// Sysfs ends its values with a newline, so a type file holds "5\n"; the whitespace is stripped
// before the number is parsed. An unreadable file gives nullopt.
std::optional<u32> ReadSysfsNumber(const std::filesystem::path& path)
{
  const std::optional<std::string> text = FileSystem::ReadFileToString(path.c_str());
  if (!text.has_value())
    return std::nullopt;
  return StringUtil::FromChars<u32>(StringUtil::StripWhitespace(text.value()));
}

bool IsOpticalBlockDevice(std::string_view sys_root, std::string_view name)
{
  const std::filesystem::path type_path = std::filesystem::path(sys_root) / "block" / name / "device" / "type";
  // An empty optional never equals a number, so a name without a readable type file simply counts
  // as not optical.
  return (ReadSysfsNumber(type_path) == SCSI_DEVICE_TYPE_CDROM);
}

} // namespace

Drive::~Drive() = default;

// The speed is sent high byte first: 1378 is 0x0562 and becomes 0x05, 0x62. Bytes without an
// initializer are zero.
std::array<u8, 12> BuildSetSpeedCommand(u16 kilobytes_per_second)
{
  // SET CD SPEED: read speed, write speed left at the drive's fastest.
  return {0xBB, 0x00, static_cast<u8>(kilobytes_per_second >> 8), static_cast<u8>(kilobytes_per_second), 0xFF, 0xFF};
}

std::array<u8, 10> BuildReadFullTOCCommand(u16 allocation_length)
{
  // READ TOC/PMA/ATIP with MSF addresses, format 2 (full TOC), from the first session.
  return {0x43,
          0x02,
          0x02,
          0x00,
          0x00,
          0x00,
          0x00,
          static_cast<u8>(allocation_length >> 8),
          static_cast<u8>(allocation_length),
          0x00};
}

// The block number is big-endian in bytes 2 to 5 and the count of one block fills bytes 6 to 8.
// The subcode flag changes the size of the reply, so the caller's transfer length must follow the
// same flag, as it does in ReadRawBlock.
std::array<u8, 12> BuildReadCDCommand(u32 block, bool with_subcode)
{
  // READ CD of one block of any sector type: sync, all headers, user data and EDC/ECC (0xF8); raw P-W (1).
  return {0xBE,
          0x00,
          static_cast<u8>(block >> 24),
          static_cast<u8>(block >> 16),
          static_cast<u8>(block >> 8),
          static_cast<u8>(block),
          0x00,
          0x00,
          0x01,
          0xF8,
          static_cast<u8>(with_subcode ? 0x01 : 0x00),
          0x00};
}

// The response code decides where the fields lie: descriptor format keeps them in bytes 1 to 3,
// fixed format in bytes 2, 12 and 13. An empty result tells Execute to report the raw status codes
// instead.
std::string DescribeSense(const u8* sense, u32 length)
{
  if (length == 0)
    return {};

  u8 key, asc = 0, ascq = 0;
  // The top bit is a separate flag, so 0xF0 still means fixed format 0x70.
  const u8 response_code = sense[0] & 0x7F;
  if (response_code == 0x72 || response_code == 0x73)
  {
    if (length < 4)
      return {};
    key = sense[1] & 0x0F;
    asc = sense[2];
    ascq = sense[3];
  }
  else if (response_code == 0x70 || response_code == 0x71)
  {
    if (length < 3)
      return {};
    key = sense[2] & 0x0F;
    // Fixed sense data may stop early. With 3 to 12 bytes the key is still reported, and ASC and
    // ASCQ stay 0.
    if (length > 12)
      asc = sense[12];
    if (length > 13)
      ascq = sense[13];
  }
  else
  {
    return {};
  }

  return fmt::format("sense key 0x{:X}, ASC 0x{:02X}, ASCQ 0x{:02X}", key, asc, ascq);
}

// Gives the variadic ioctl the fixed signature that SgIoFunction needs. A negative result leaves
// the reason in errno, which Execute reads straight afterwards.
int DefaultSgIo(int fd, sg_io_hdr* hdr)
{
  return ioctl(fd, SG_IO, hdr);
}

// Takes ownership of the descriptor, which the destructor closes unless it is negative.
LinuxDrive::LinuxDrive(int fd, SgIoFunction sg_io) : m_fd(fd), m_sg_io(sg_io) {}

LinuxDrive::~LinuxDrive()
{
  if (m_fd >= 0)
    close(m_fd);
}

std::unique_ptr<LinuxDrive> LinuxDrive::Open(const char* path, Error* error)
{
  // O_NONBLOCK lets the open succeed with no disc in the drive, so a missing disc shows up later
  // as a failed command. O_CLOEXEC keeps the descriptor out of programs started by this process.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
  {
    Error::SetErrno(error, "Failed to open device: ", errno);
    return {};
  }
  return std::make_unique<LinuxDrive>(fd);
}

// Sends one command and waits for it, checking three things in turn: that the ioctl itself worked,
// that the device and transport reported no problem, and, if exact_length is set, that all the
// data arrived. A data_length of 0 means a command without a data phase, for which data may be
// null.
bool LinuxDrive::Execute(const char* name, const u8* command, u32 command_length, u8* data, u32 data_length,
                         bool exact_length, Error* error)
{
  std::array<u8, SENSE_BUFFER_SIZE> sense{};
  sg_io_hdr_t hdr = {};
  hdr.interface_id = 'S';
  hdr.dxfer_direction = (data_length > 0) ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  hdr.cmd_len = static_cast<unsigned char>(command_length);
  hdr.mx_sb_len = static_cast<unsigned char>(sense.size());
  hdr.dxfer_len = data_length;
  hdr.dxferp = data;
  hdr.cmdp = const_cast<u8*>(command);
  hdr.sbp = sense.data();
  hdr.timeout = COMMAND_TIMEOUT_MS;

  if (m_sg_io(m_fd, &hdr) < 0)
  {
    Error::SetErrno(error, fmt::format("SG_IO {} failed: ", name), errno);
    return false;
  }

  // The ioctl can succeed although the drive rejected the command, so the outcome has to be taken
  // from the header as well.
  if ((hdr.info & SG_INFO_OK_MASK) != SG_INFO_OK)
  {
    // The length is capped at the 32 bytes of the local buffer. If no sense data was written it is
    // 0, and the status codes below are used.
    std::string description = DescribeSense(sense.data(), std::min<u32>(hdr.sb_len_wr, sense.size()));
    if (description.empty())
    {
      description = fmt::format("SCSI status 0x{:02X}, host status 0x{:04X}, driver status 0x{:04X}", hdr.status,
                                hdr.host_status, hdr.driver_status);
    }
    Error::SetStringFmt(error, "SG_IO {} failed: {}", name, description);
    return false;
  }

  // The residue is the part of the request that was not transferred: 2448 bytes asked with a
  // residue of 96 reports "2352 of 2448".
  if (exact_length && hdr.resid != 0)
  {
    Error::SetStringFmt(error, "SG_IO {} failed: {} of {} bytes transferred", name,
                        static_cast<s64>(data_length) - hdr.resid, data_length);
    return false;
  }

  return true;
}

bool LinuxDrive::SetSpeed(u16 kilobytes_per_second, Error* error)
{
  const std::array<u8, 12> command = BuildSetSpeedCommand(kilobytes_per_second);
  return Execute("SET CD SPEED", command.data(), command.size(), nullptr, 0, false, error);
}

bool LinuxDrive::ReadFullTOC(u8* buffer, Error* error)
{
  // A TOC is normally shorter than the buffer, so a short transfer is accepted here. Clearing
  // first means that descriptors the drive claims but does not send have point 0, which BuildTOC
  // ignores.
  std::memset(buffer, 0, FULL_TOC_BUFFER_SIZE);
  const std::array<u8, 10> command = BuildReadFullTOCCommand(FULL_TOC_BUFFER_SIZE);
  return Execute("READ TOC", command.data(), command.size(), buffer, FULL_TOC_BUFFER_SIZE, false, error);
}

// The buffer must hold 2448 bytes with subcode and 2352 without. A partial block counts as a
// failure, yet may already have overwritten part of the buffer.
bool LinuxDrive::ReadRawBlock(u32 block, bool with_subcode, u8* buffer, Error* error)
{
  const std::array<u8, 12> command = BuildReadCDCommand(block, with_subcode);
  return Execute("READ CD", command.data(), command.size(), buffer,
                 with_subcode ? RAW_BLOCK_WITH_SUBCODE_SIZE : RAW_BLOCK_SIZE, true, error);
}

std::vector<std::pair<std::string, std::string>> GetDriveList(std::string_view sys_root, std::string_view dev_root)
{
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed in, a missing "block" folder yields an empty iteration and thus an
  // empty list instead of an exception.
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(std::filesystem::path(sys_root) / "block", ec))
  {
    std::string name = entry.path().filename().string();
    // The cheap prefix test comes first, so sysfs type files are read only for names starting with
    // "sr".
    if (name.starts_with("sr") && IsOpticalBlockDevice(sys_root, name))
      names.push_back(std::move(name));
  }

  // sr2 before sr10.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b)
            { return (a.size() != b.size()) ? (a.size() < b.size()) : (a < b); });

  std::vector<std::pair<std::string, std::string>> list;
  // Moving the name in the same call that formats it is fine: std::move is only a cast, and the
  // string is emptied when the pair is built, after the path has been formatted.
  for (std::string& name : names)
    list.emplace_back(fmt::format("{}/{}", dev_root, name), std::move(name));
  return list;
}

// Decides by the final name alone: "/dev/sr0" is looked up as "sr0" in sysfs. Unlike GetDriveList
// it does not insist on the "sr" prefix.
bool IsDriveName(std::string_view path, std::string_view sys_root, std::string_view dev_root)
{
  if (path.size() < 4 || !path.starts_with(dev_root))
    return false;

  const size_t slash = path.rfind('/');
  std::string name(path.substr((slash == std::string_view::npos) ? 0 : slash + 1));
  if (name.empty())
    return false;

  // /dev/cdrom and the like name their target.
  std::error_code ec;
  const std::filesystem::path fs_path(path);
  // A link such as /dev/cdrom to sr0 resolves to /dev/sr0 and is checked as "sr0". A dangling link
  // makes canonical fail and is rejected; a path that does not exist is no link and goes on to the
  // sysfs check.
  if (std::filesystem::is_symlink(fs_path, ec))
  {
    const std::filesystem::path target = std::filesystem::canonical(fs_path, ec);
    if (ec)
      return false;
    name = target.filename().string();
    if (name.empty())
      return false;
  }

  return IsOpticalBlockDevice(sys_root, name);
}

// The image owns the drive from here on, so a failed open destroys both.
std::unique_ptr<CDImage> OpenImage(std::unique_ptr<Drive> drive, const char* path, Error* error)
{
  std::unique_ptr<CDImageDeviceLinux> image = std::make_unique<CDImageDeviceLinux>(std::move(drive));
  if (!image->Open(path, error))
    return {};
  return image;
}

bool CDImageDeviceLinux::Open(const char* path, Error* error)
{
  // Set before the TOC is parsed because BuildTOC names the file in one of its errors.
  m_filename = path;

  // A drive that refuses the speed command is still usable. The separate error object keeps this
  // failure out of the one returned to the caller.
  Error speed_error;
  if (!m_drive->SetSpeed(READ_SPEED_KBPS, &speed_error))
    ERROR_LOG("SG_IO SET CD SPEED for speed {} failed: {}", READ_SPEED_KBPS, speed_error.GetDescription());

  std::array<u8, FULL_TOC_BUFFER_SIZE> toc{};
  if (!m_drive->ReadFullTOC(toc.data(), error) || !BuildTOC(toc.data(), error))
    return false;

  if (!DetermineReadMode(Host::GetBaseBoolSettingValue("CDROM", "IgnoreHostSubcode", false)))
  {
    Error::SetStringView(error, "No read modes were successful, cannot use device.");
    return false;
  }

  if (!Seek(1, Position{0, 0, 0}))
  {
    Error::SetStringFmt(error, "Failed to seek to the start of '{}'", path);
    return false;
  }
  return true;
}

// Builds tracks and indices in two passes: the first finds the lead-out and the range of track
// numbers, the second visits the tracks in numeric order, whatever the order of their descriptors.
// A track's length is unknown until the next start is seen, so each begins at 0 and is filled in
// by its successor or by the lead-out.
bool CDImageDeviceLinux::BuildTOC(const u8* toc, Error* error)
{
  // The length does not count its own two bytes but does count the two session bytes, hence the 2
  // subtracted below: 46 means (46 - 2) / 11 = 4 descriptors. A value below 2 gives none, and the
  // missing lead-out is then reported.
  const u16 data_length = GetBE16(toc);
  const u8 first_session = toc[2];
  const u8 last_session = toc[3];
  // A length beyond the buffer is the drive's fault; only whole descriptors in the buffer count.
  const u32 count =
      std::min<u32>((data_length >= 2) ? (data_length - 2u) / TOC_DESCRIPTOR_SIZE : 0u, MAX_TOC_DESCRIPTORS);
  DEV_LOG("sessionFirst={}, sessionLast={}, count={}", first_session, last_session, count);

  if (last_session < first_session)
  {
    Error::SetStringFmt(error, "Last track {} is before first track {}", last_session, first_session);
    return false;
  }

  const u8* lead_out = nullptr;
  // Starting from the opposite extremes leaves 99 and 1 if no track is listed, so the second pass
  // does not run and the empty-track error is reached.
  u32 first_track = 99;
  u32 last_track = 1;
  for (u32 i = 0; i < count; i++)
  {
    const u8* d = &toc[TOC_HEADER_SIZE + i * TOC_DESCRIPTOR_SIZE];
    const u8 point = d[3];
    DEV_LOG("  [{}]: Num={}, Point=0x{:02X} ADR={} MSF={}:{}:{}", i, d[2], point, d[1] >> 4, d[8], d[9], d[10]);
    if (point == LEAD_OUT_POINT)
    {
      // A later lead-out replaces an earlier one, so with several sessions the last one listed
      // ends the disc.
      lead_out = d;
    }
    else if (point >= 1 && point <= 99)
    {
      first_track = std::min<u32>(first_track, point);
      last_track = std::max<u32>(last_track, point);
    }
  }

  if (!lead_out)
  {
    Error::SetStringView(error, "Lead-out track not found.");
    return false;
  }

  // disc_lba is the position in the image, previous the last start the drive gave. They agree when
  // track 1 starts at LBA 150.
  LBA disc_lba = 0;
  LBA previous = 0;
  for (u32 track_number = first_track; track_number <= last_track; track_number++)
  {
    const u8* descriptor = nullptr;
    // The first descriptor with the number wins if there are duplicates; a gap in the numbering
    // fails the whole TOC.
    for (u32 i = 0; i < count && !descriptor; i++)
    {
      const u8* d = &toc[TOC_HEADER_SIZE + i * TOC_DESCRIPTOR_SIZE];
      if (d[3] == track_number)
        descriptor = d;
    }
    if (!descriptor)
    {
      Error::SetStringFmt(error, "Track {} not found in TOC", track_number);
      return false;
    }

    const LBA start = DescriptorStart(descriptor);
    if (!m_tracks.empty())
    {
      // Lengths are differences of starts: a track before its predecessor would wrap them.
      if (start < previous)
      {
        Error::SetStringFmt(error, "Track {} starts before track {} in TOC", track_number,
                            m_tracks.back().track_number);
        return false;
      }
      // With track 1 at 150 and track 2 at 20150, track 1 gets length 20000 and disc_lba moves
      // from 150 to 20150. Any gap before a track is therefore counted in the track before it.
      m_tracks.back().length += start - previous;
      m_indices.back().length += start - previous;
      disc_lba += start - previous;
    }

    // The TOC has ADR in the high nibble and control in the low one; swapping them puts control on
    // top, where the data bit is 0x40. A data track's 0x14 becomes 0x41 and is Mode2Raw, an audio
    // track's 0x10 becomes 0x01.
    const u8 control = static_cast<u8>((descriptor[1] << 4) | (descriptor[1] >> 4));
    const TrackMode mode = (control & 0x40) ? TrackMode::Mode2Raw : TrackMode::Audio;

    if (track_number == 1)
    {
      Index pregap;
      pregap.file_offset = 0;
      pregap.file_index = 0;
      // A sector size of 0 marks sectors that are not fetched from the drive: ReadSectorFromIndex
      // refuses them and ReadSubChannelQ leaves them to the base class.
      pregap.file_sector_size = 0;
      pregap.start_lba_on_disc = disc_lba;
      pregap.track_number = 1;
      pregap.index_number = 0;
      pregap.start_lba_in_track = -static_cast<s32>(PREGAP_SECTOR_COUNT);
      pregap.length = PREGAP_SECTOR_COUNT;
      pregap.mode = mode;
      pregap.submode = SubcodeLayout::None;
      pregap.control = control;
      pregap.is_pregap = true;
      m_indices.push_back(pregap);
      disc_lba += PREGAP_SECTOR_COUNT;
    }

    // The index count is taken before index 1 is added, so it is the position of index 1 and not
    // of the pregap. DetermineReadMode depends on this to find a readable sector.
    m_tracks.push_back(
        Track{track_number, disc_lba, static_cast<u32>(m_indices.size()), 0, mode, SubcodeLayout::None, control});

    Index index1;
    // The offset is the LBA on the drive's disc, not a byte position; the read methods add the LBA
    // within the index to it.
    index1.file_offset = start;
    index1.file_index = 0;
    index1.file_sector_size = RAW_SECTOR_SIZE;
    index1.start_lba_on_disc = disc_lba;
    index1.track_number = track_number;
    index1.index_number = 1;
    index1.start_lba_in_track = 0;
    index1.length = 0;
    index1.mode = mode;
    index1.submode = SubcodeLayout::None;
    index1.control = control;
    index1.is_pregap = false;
    m_indices.push_back(index1);

    previous = start;
  }

  if (m_tracks.empty())
  {
    ERROR_LOG("File '{}' contains no tracks", m_filename);
    Error::SetStringFmt(error, "File '{}' contains no tracks", m_filename);
    return false;
  }

  // A lead-out equal to the last start is allowed and gives that track length 0.
  const LBA lead_out_lba = DescriptorStart(lead_out);
  if (lead_out_lba < previous)
  {
    Error::SetStringFmt(error, "Lead-out starts before track {} in TOC", m_tracks.back().track_number);
    return false;
  }
  m_tracks.back().length += lead_out_lba - previous;
  m_indices.back().length += lead_out_lba - previous;
  AddLeadOutIndex();
  // disc_lba still holds the start of the last track. One track at 150 with the lead-out at 300150
  // gives 150 + 300000 = 300150.
  m_lba_count = disc_lba + (lead_out_lba - previous);

  DEV_LOG("{} tracks, {} indices, {} lbas", m_tracks.size(), m_indices.size(), m_lba_count);
  for (const Track& track : m_tracks)
  {
    DEV_LOG(" Track {}: Start {}, length {}, mode {}, control 0x{:02X}", track.track_number, track.start_lba,
            track.length, static_cast<u32>(track.mode), track.control);
  }
  for (const Index& index : m_indices)
  {
    DEV_LOG(" Index {}: Track {}, Index {}, Start {}, length {}, file sector size {}, file offset {}",
            static_cast<size_t>(&index - m_indices.data()), index.track_number, index.index_number,
            index.start_lba_on_disc, index.length, index.file_sector_size, index.file_offset);
  }
  return true;
}

// Deinterleaving sorts the raw bytes by channel, P first, so Q is the second group. The result
// means something only if the buffered sector was read with subcode.
CDImage::SubChannelQ CDImageDeviceLinux::GetBufferedSubChannelQ() const
{
  std::array<u8, ALL_SUBCODE_SIZE> channels;
  DeinterleaveSubcode(&m_buffer[RAW_SECTOR_SIZE], channels.data());
  SubChannelQ subq;
  std::memcpy(subq.data.data(), &channels[SUBCHANNEL_BYTES_PER_FRAME], SUBCHANNEL_BYTES_PER_FRAME);
  return subq;
}

// The CRC catches damaged or missing subcode, and the address catches Q data that belongs to
// another sector. Only the probe is checked this way; ReadSubChannelQ passes on what the drive
// returns, even with a bad CRC.
bool CDImageDeviceLinux::VerifySCSIReadData(const SubChannelQ& subq, LBA lba) const
{
  if (!subq.IsCRCValid())
  {
    WARNING_LOG("SCSI full subcode read returned invalid SubQ CRC (got {:02X} expected {:02X})", subq.GetStoredCRC(),
                SubChannelQ::ComputeCRC(subq.data));
    return false;
  }

  // Q stores the absolute time in BCD, so LBA 20150, which is 4:28:50, must appear as bytes 0x04,
  // 0x28, 0x50.
  const std::array<u8, 3> expected = Position::FromLBA(lba).ToBCD();
  if (subq.data[7] != expected[0] || subq.data[8] != expected[1] || subq.data[9] != expected[2])
  {
    const Position pos = Position::FromLBA(lba);
    WARNING_LOG("SCSI full subcode read returned invalid MSF (got {:02x}:{:02x}:{:02x}, expected {:02d}:{:02d}:{:02d})",
                subq.data[7], subq.data[8], subq.data[9], pos.minute, pos.second, pos.frame);
    return false;
  }

  return true;
}

// Tries raw reads with subcode first, then without, on the first sector of the first track.
// BuildTOC must have succeeded, as it guarantees at least one track.
bool CDImageDeviceLinux::DetermineReadMode(bool ignore_subcode)
{
  const LBA probe_lba = static_cast<LBA>(m_indices[m_tracks.front().first_index].file_offset);
  DEV_LOG("Trying read with full subcode...");

  m_read_mode = DeviceReadMode::RawAndSubcode;
  // Setting the disc length here marks the buffer as holding nothing usable. With track 1 at LBA
  // 150 this is the lead-out's address, one past the last sector.
  m_current_lba = m_lba_count;
  if (!ignore_subcode && ReadSectorToBuffer(probe_lba))
  {
    const SubChannelQ subq = GetBufferedSubChannelQ();
    const Position pos = Position::FromLBA(probe_lba);
    DEV_LOG("SCSI full subcode read returned [{}] for {:02d}:{:02d}:{:02d}",
            StringUtil::EncodeHex(subq.data.data(), static_cast<int>(subq.data.size())), pos.minute, pos.second,
            pos.frame);
    if (VerifySCSIReadData(subq, probe_lba))
    {
      VERBOSE_LOG("Using reads with subcode");
      return true;
    }
  }

  WARNING_LOG("SCSI reads failed, trying without subcode...");
  m_read_mode = DeviceReadMode::RawOnly;
  m_current_lba = m_lba_count;
  // Without subcode there is no address to compare, so a complete transfer is enough. The sector
  // stays buffered for a later read.
  if (ReadSectorToBuffer(probe_lba))
  {
    WARNING_LOG("Using non-subcode reads, games that depend on subchannel data will not run correctly.");
    return true;
  }

  ERROR_LOG("No read modes were successful, cannot use device.");
  return false;
}

bool CDImageDeviceLinux::ReadSectorToBuffer(LBA lba)
{
  // The drive's block 0 is LBA 150. Below that the unsigned subtraction would wrap to a huge block
  // number.
  if (lba < PREGAP_SECTOR_COUNT)
  {
    ERROR_LOG("Out of bounds LBA {}", lba);
    return false;
  }

  Error error;
  if (!m_drive->ReadRawBlock(lba - PREGAP_SECTOR_COUNT, m_read_mode == DeviceReadMode::RawAndSubcode, m_buffer.data(),
                             &error))
  {
    ERROR_LOG("SG_IO READ CD for LBA {} (MSF {}:{}:{}) failed: {}", lba, lba / FRAMES_PER_MINUTE,
              (lba / FRAMES_PER_SECOND) % SECONDS_PER_MINUTE, lba % FRAMES_PER_SECOND, error.GetDescription());
    // The buffer may hold part of the failed transfer.
    m_current_lba = m_lba_count;
    return false;
  }

  // Updated only after a complete transfer, since the callers take a matching LBA as proof that
  // the buffer is valid.
  m_current_lba = lba;
  return true;
}

bool CDImageDeviceLinux::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  if (index.file_sector_size == 0)
    return false;

  const LBA lba = static_cast<LBA>(index.file_offset) + lba_in_index;
  if (lba != m_current_lba && !ReadSectorToBuffer(lba))
    return false;

  // Only the 2352 sector bytes are copied; any subcode stays in the buffer for ReadSubChannelQ.
  std::memcpy(buffer, m_buffer.data(), RAW_SECTOR_SIZE);
  return true;
}

// Takes Q from the disc when subcode reads work, reusing the buffered sector if it matches. A
// failed read is returned as a failure and does not fall back to the base class, which serves only
// the pregap and RawOnly mode.
bool CDImageDeviceLinux::ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index)
{
  if (index.file_sector_size != 0 && m_read_mode == DeviceReadMode::RawAndSubcode)
  {
    const LBA lba = static_cast<LBA>(index.file_offset) + lba_in_index;
    if (lba != m_current_lba && !ReadSectorToBuffer(lba))
      return false;

    *subq = GetBufferedSubChannelQ();
    return true;
  }

  return CDImage::ReadSubChannelQ(subq, index, lba_in_index);
}

bool CDImageDeviceLinux::HasNonStandardSubchannel() const
{
  return (m_read_mode == DeviceReadMode::RawAndSubcode);
}

} // namespace CDImageDevice

bool CDImage::IsDeviceName(const char* path)
{
  return CDImageDevice::IsDriveName(path, "/sys", "/dev");
}

std::vector<std::pair<std::string, std::string>> CDImage::GetDeviceList()
{
  return CDImageDevice::GetDriveList("/sys", "/dev");
}

// Whichever stage fails fills in the error. If the image cannot be opened, the drive is destroyed
// with it, which closes the descriptor.
std::unique_ptr<CDImage> CDImage::OpenDeviceImage(const char* path, Error* error)
{
  std::unique_ptr<CDImageDevice::LinuxDrive> drive = CDImageDevice::LinuxDrive::Open(path, error);
  if (!drive)
    return {};
  return CDImageDevice::OpenImage(std::move(drive), path, error);
}
