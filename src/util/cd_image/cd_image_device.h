#pragma once

#include "common/types.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CDImage;
class Error;

struct sg_io_hdr;

// Host optical drives on Linux: a small drive layer over SCSI generic (SG_IO) commands, and the disc image that
// reads the table of contents and raw sectors through it.
namespace CDImageDevice
{

inline constexpr u16 READ_SPEED_KBPS = 1378;
inline constexpr u32 FULL_TOC_BUFFER_SIZE = 2048;
inline constexpr u32 RAW_BLOCK_SIZE = 2352;
inline constexpr u32 RAW_BLOCK_WITH_SUBCODE_SIZE = 2448;

// The operations the image needs of a drive. Blocks are counted from disc LBA 150.
class Drive
{
public:
  virtual ~Drive();

  virtual bool SetSpeed(u16 kilobytes_per_second, Error* error) = 0;
  // Format 2 (full TOC) with MSF addresses into a buffer of FULL_TOC_BUFFER_SIZE bytes.
  virtual bool ReadFullTOC(u8* buffer, Error* error) = 0;
  // 2352 bytes of sync, header, subheaders, user data and EDC/ECC, followed by the 96 raw P-W bytes when asked.
  virtual bool ReadRawBlock(u32 block, bool with_subcode, u8* buffer, Error* error) = 0;
};

// SCSI command blocks, as sent.
std::array<u8, 12> BuildSetSpeedCommand(u16 kilobytes_per_second);
std::array<u8, 10> BuildReadFullTOCCommand(u16 allocation_length);
std::array<u8, 12> BuildReadCDCommand(u32 block, bool with_subcode);
// "sense key 0x5, ASC 0x24, ASCQ 0x00" from fixed or descriptor sense data; empty when there is none.
std::string DescribeSense(const u8* sense, u32 length);

// The call that carries a command to the device; tests replace it.
using SgIoFunction = int (*)(int fd, sg_io_hdr* hdr);
int DefaultSgIo(int fd, sg_io_hdr* hdr);

// A drive opened by path; commands go through SG_IO.
class LinuxDrive final : public Drive
{
public:
  LinuxDrive(int fd, SgIoFunction sg_io = &DefaultSgIo);
  ~LinuxDrive() override;

  static std::unique_ptr<LinuxDrive> Open(const char* path, Error* error);

  bool SetSpeed(u16 kilobytes_per_second, Error* error) override;
  bool ReadFullTOC(u8* buffer, Error* error) override;
  bool ReadRawBlock(u32 block, bool with_subcode, u8* buffer, Error* error) override;

private:
  bool Execute(const char* name, const u8* command, u32 command_length, u8* data, u32 data_length, bool exact_length,
               Error* error);

  int m_fd;
  SgIoFunction m_sg_io;
};

// ("/dev/srN", "srN") for each SCSI device of type 5 (CD/DVD) below the sysfs root's "block" folder.
std::vector<std::pair<std::string, std::string>> GetDriveList(std::string_view sys_root, std::string_view dev_root);
// A path below the /dev root (links followed) whose name is such a device; nothing is opened.
bool IsDriveName(std::string_view path, std::string_view sys_root, std::string_view dev_root);

// The disc in the drive; the path is the image's name.
std::unique_ptr<CDImage> OpenImage(std::unique_ptr<Drive> drive, const char* path, Error* error);

} // namespace CDImageDevice
