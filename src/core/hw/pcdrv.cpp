/*
 * Serves a guest program's file calls from a directory on the host. HandleSyscall decodes the
 * call, has ResolveHostPath check the path, and keeps open files in s_files, where a handle is an
 * index. ReadFile and WriteFile move data in chunks between the host file and guest memory through
 * checked byte accesses. On success v0 is 0 and v1 holds the handle, byte count or position where
 * there is one; on failure both are FAILURE.
 */
#include "core/hw/pcdrv.h"

#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

LOG_CHANNEL(PCDrv);

namespace PCDrv
{

static constexpr u32 MAX_FILES = 100;
static constexpr u32 MAX_PATH_LENGTH = 1024;
static constexpr u32 TRANSFER_CHUNK_SIZE = 4096;
static constexpr u32 FAILURE = 0xFFFFFFFFu;

static void CloseAllFiles();
static s32 GetFreeFileHandle();
static std::FILE* GetFileFromHandle(u32 handle);
static bool CloseFileHandle(u32 handle);
static std::string GetRootDirectory();
static bool IsInsideDirectory(std::string_view path, std::string_view directory);
static bool ResolveHostPath(const std::string& path, std::string* resolved);
static u32 GetDestinationLimit(u32 address, u32 length);
static bool ReadFile(std::FILE* fp, u32 address, u32 length, u32* bytes_read);
static bool WriteFile(std::FILE* fp, u32 address, u32 length, u32* bytes_written);

static std::vector<FileSystem::ManagedCFilePtr> s_files;

} // namespace PCDrv

void PCDrv::Initialize()
{
  if (!g_settings.pcdrv_enable)
    return;

  WARNING_LOG("{} PCDrv is enabled at '{}'", g_settings.pcdrv_enable_writes ? "Read/Write" : "Read-Only",
              g_settings.pcdrv_root);
}

void PCDrv::Reset()
{
  CloseAllFiles();
}

void PCDrv::Shutdown()
{
  CloseAllFiles();
}

void PCDrv::CloseAllFiles()
{
  if (!s_files.empty())
    DEV_LOG("Closing {} open files.", s_files.size());

  while (!s_files.empty())
    s_files.pop_back();
}

// Returns the lowest empty slot, or a new one while there are fewer than MAX_FILES, and -1
// otherwise. The slot is still null, so the caller has to store the file in it. Handles run from 0
// to 99.
s32 PCDrv::GetFreeFileHandle()
{
  for (size_t i = 0; i < s_files.size(); i++)
  {
    if (!s_files[i])
      return static_cast<s32>(i);
  }

  if (s_files.size() >= MAX_FILES)
  {
    ERROR_LOG("Too many open files.");
    return -1;
  }

  s_files.emplace_back();
  return static_cast<s32>(s_files.size() - 1);
}

std::FILE* PCDrv::GetFileFromHandle(u32 handle)
{
  if (handle >= s_files.size() || !s_files[handle])
  {
    ERROR_LOG("Invalid file handle {}", handle);
    return nullptr;
  }

  return s_files[handle].get();
}

bool PCDrv::CloseFileHandle(u32 handle)
{
  if (handle >= s_files.size() || !s_files[handle])
  {
    ERROR_LOG("Invalid file handle {}", handle);
    return false;
  }

  s_files[handle].reset();
  // Trims from the end alone, as removing a middle slot would shift the handles after it. With 0,
  // 1 and 2 open, closing 1 leaves a null slot; closing 2 then removes both.
  while (!s_files.empty() && !s_files.back())
    s_files.pop_back();
  return true;
}

// The root as configured, without a trailing separator (unless it is "/" itself).
std::string PCDrv::GetRootDirectory()
{
  std::string root = g_settings.pcdrv_root;
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  return root;
}

// Compares text, so both paths must be in the same form. The separator test keeps "/data2/a" out
// of "/data", and a directory does not count as inside itself.
bool PCDrv::IsInsideDirectory(std::string_view path, std::string_view directory)
{
  return (path.size() > directory.size() && path.starts_with(directory) &&
          (directory.back() == '/' || path[directory.size()] == '/'));
}

bool PCDrv::ResolveHostPath(const std::string& path, std::string* resolved)
{
  const std::string root = GetRootDirectory();
  *resolved = Path::Canonicalize(Path::Combine(root, path));

  // Without a root nothing is confined, so nothing is allowed.
  bool allowed = (!root.empty() && IsInsideDirectory(*resolved, root));
  if (allowed)
  {
    // Symbolic links, in the root or below it, must not lead outside: compare where both really are.
    *resolved = Path::RealPath(*resolved);
    // `resolved` now holds the real path, and the caller opens that one, so the text checked is
    // also the text opened.
    allowed = IsInsideDirectory(*resolved, Path::RealPath(root));
  }

  if (!allowed)
  {
    ERROR_LOG("Denying access to path outside of PCDrv directory. Requested path: '{}', Resolved path: '{}', Root "
              "directory: '{}'",
              path, *resolved, g_settings.pcdrv_root);
  }

  return allowed;
}

// How many of the bytes from the address the guest can take: one copy of RAM or the scratchpad, never wrapping
// round onto the start of the same memory.
u32 PCDrv::GetDestinationLimit(u32 address, u32 length)
{
  // The top three bits select the segment: 0 is the low part of KUSEG, 4 is KSEG0 and 5 is KSEG1,
  // which show the same physical memory.
  const u32 segment = address >> 29;
  if (segment != 0 && segment != 4 && segment != 5)
    return 0;

  const u32 physical = address & 0x1FFFFFFFu;
  u32 end;
  // Clearing the mask bits finds the start of the RAM copy that holds the address. With 2 MiB of
  // RAM, 0x803FFF00 is physical 0x3FFF00, `end` is 0x400000 and 0x100 bytes fit.
  if (physical < Bus::RAM_MIRROR_END)
    end = (physical & ~Bus::g_ram_mask) + Bus::g_ram_size;
  else if (physical >= Bus::SCRATCHPAD_BASE && physical < (Bus::SCRATCHPAD_BASE + Bus::SCRATCHPAD_SIZE))
    end = Bus::SCRATCHPAD_BASE + Bus::SCRATCHPAD_SIZE;
  else
    return 0;

  return std::min(length, end - physical);
}

// Bytes past the end of the file arrive as zeros; only those from the file count as read.
bool PCDrv::ReadFile(std::FILE* fp, u32 address, u32 length, u32* bytes_read)
{
  // For an address outside RAM and the scratchpad the limit is 0, so the call succeeds with
  // nothing read.
  const u32 limit = GetDestinationLimit(address, length);
  std::array<u8, TRANSFER_CHUNK_SIZE> buffer;
  bool at_end = false;
  *bytes_read = 0;

  for (u32 done = 0; done < limit;)
  {
    const u32 chunk = std::min<u32>(limit - done, TRANSFER_CHUNK_SIZE);
    u32 from_file = 0;
    if (!at_end)
    {
      from_file = static_cast<u32>(std::fread(buffer.data(), 1, chunk, fp));
      if (from_file < chunk)
      {
        if (std::ferror(fp))
          return false;
        // A short read without an error means the end of the file; the remaining chunks are zeros
        // and fread is not called again.
        at_end = true;
      }
    }
    std::fill(buffer.begin() + from_file, buffer.begin() + chunk, 0);

    // If 100 bytes of a chunk came from the file and the guest write fails at i = 40, the file
    // moves back by 60 and 40 bytes are counted. A failure among the zeros counts all 100 and
    // moves nothing.
    for (u32 i = 0; i < chunk; i++)
    {
      if (!CPU::SafeWriteMemoryByte(address + done + i, buffer[i]))
      {
        // What the guest could not take stays unread.
        if (i < from_file)
          FileSystem::FSeek64(fp, -static_cast<s64>(from_file - i), SEEK_CUR);
        *bytes_read += std::min(i, from_file);
        return true;
      }
    }

    *bytes_read += from_file;
    done += chunk;
  }

  return true;
}

bool PCDrv::WriteFile(std::FILE* fp, u32 address, u32 length, u32* bytes_written)
{
  std::array<u8, TRANSFER_CHUNK_SIZE> buffer;
  *bytes_written = 0;

  for (u32 done = 0; done < length;)
  {
    const u32 chunk = std::min<u32>(length - done, TRANSFER_CHUNK_SIZE);
    // Stops at the first guest byte that cannot be read. Those before it are still written, and
    // the call succeeds with the shorter count.
    u32 count = 0;
    while (count < chunk && CPU::SafeReadMemoryByte(address + done + count, &buffer[count]))
      count++;

    // Also what refuses writes to a file opened with "rb", since fwrite fails on such a stream.
    if (count > 0 && std::fwrite(buffer.data(), 1, count, fp) != count)
      return false;

    *bytes_written += count;
    done += count;
    if (count < chunk)
      break;
  }

  return true;
}

bool PCDrv::HandleSyscall(u32 instruction, CPU::Registers& regs)
{
  // The call number is the 20-bit code field in bits 6-25: instruction 0x0000404D gives 0x101.
  const u32 code = (instruction >> 6) & 0xFFFFF;
  // Returns true because the call was handled, though without success. Where HandleSyscall returns
  // false, v0 and v1 are left as they were.
  const auto fail = [&regs]()
  {
    regs.v0 = FAILURE;
    regs.v1 = FAILURE;
    return true;
  };

  switch (code)
  {
  case 0x101: // PCinit
  {
    DEV_LOG("PCinit");
    CloseAllFiles();
    regs.v0 = 0;
    regs.v1 = 0;
    return true;
  }

  case 0x102: // PCcreat
  case 0x103: // PCopen
  {
    const bool create = (code == 0x102);
    const char* func = create ? "PCcreat" : "PCopen";

    std::string path;
    if (!CPU::SafeReadMemoryCString(regs.a1, &path, MAX_PATH_LENGTH))
    {
      ERROR_LOG("{}: Invalid string", func);
      return false;
    }

    std::string resolved;
    if (!ResolveHostPath(path, &resolved))
      return fail();

    // Has to come before the open, as mode "w+b" empties an existing file.
    if (create && !g_settings.pcdrv_enable_writes)
    {
      ERROR_LOG("{}: Writes are not enabled", func);
      return fail();
    }

    if (regs.a2 & 0x10)
    {
      ERROR_LOG("{}: Directories are unsupported", func);
      return fail();
    }

    const s32 handle = GetFreeFileHandle();
    if (handle < 0)
      return fail();

    const char* mode = create ? "w+b" : (g_settings.pcdrv_enable_writes ? "r+b" : "rb");
    s_files[handle] = FileSystem::OpenManagedCFile(resolved.c_str(), mode);
    // After a failed open the slot stays null, and GetFreeFileHandle will hand it out again.
    if (!s_files[handle])
    {
      ERROR_LOG("{}: Failed to open '{}'", func, resolved);
      return fail();
    }

    ERROR_LOG("PCDrv: Opened '{}' => {}", resolved, handle);
    regs.v0 = 0;
    regs.v1 = static_cast<u32>(handle);
    return true;
  }

  case 0x104: // close
  {
    if (!CloseFileHandle(regs.a1))
      return fail();

    regs.v0 = 0;
    regs.v1 = 0;
    return true;
  }

  case 0x105: // read
  {
    std::FILE* fp = GetFileFromHandle(regs.a1);
    u32 bytes_read;
    if (!fp || !ReadFile(fp, regs.a3, regs.a2, &bytes_read))
      return fail();

    regs.v0 = 0;
    regs.v1 = bytes_read;
    return true;
  }

  case 0x106: // write
  {
    std::FILE* fp = GetFileFromHandle(regs.a1);
    u32 bytes_written;
    if (!fp || !WriteFile(fp, regs.a3, regs.a2, &bytes_written))
      return fail();

    regs.v0 = 0;
    regs.v1 = bytes_written;
    return true;
  }

  case 0x107: // seek
  {
    std::FILE* fp = GetFileFromHandle(regs.a1);
    if (!fp)
      return fail();

    static constexpr int origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (regs.a3 >= std::size(origins))
      return fail();

    // The offset is signed: 0xFFFFFFFC with origin 1 moves four bytes back from the current
    // position.
    if (FileSystem::FSeek64(fp, static_cast<s32>(regs.a2), origins[regs.a3]) != 0)
    {
      ERROR_LOG("FSeek for PCDrv failed: {} {}", regs.a2, regs.a3);
      return fail();
    }

    regs.v0 = 0;
    regs.v1 = static_cast<u32>(FileSystem::FTell64(fp));
    return true;
  }

  default:
    return false;
  }
}
