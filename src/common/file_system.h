#pragma once

#include "common/types.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Error;

enum FILESYSTEM_FILE_ATTRIBUTES : u32
{
  FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY = (1u << 0),
};

enum FILESYSTEM_FIND_FLAGS : u32
{
  FILESYSTEM_FIND_RECURSIVE = (1u << 0),
  FILESYSTEM_FIND_RELATIVE_PATHS = (1u << 1),
  FILESYSTEM_FIND_HIDDEN_FILES = (1u << 2),
  FILESYSTEM_FIND_FOLDERS = (1u << 3),
  FILESYSTEM_FIND_FILES = (1u << 4),
  FILESYSTEM_FIND_KEEP_ARRAY = (1u << 5),
  FILESYSTEM_FIND_SORT_BY_NAME = (1u << 6),
};

struct FILESYSTEM_STAT_DATA
{
  s64 CreationTime; // seconds of the status-change time
  s64 ModificationTime;
  s64 Size; // 0 for anything that is not a regular file
  u32 Attributes;
};

struct FILESYSTEM_FIND_DATA
{
  s64 CreationTime;
  s64 ModificationTime;
  std::string FileName;
  s64 Size;
  u32 Attributes;
};

namespace FileSystem
{

using FindResultsArray = std::vector<FILESYSTEM_FIND_DATA>;

/// The file name of the path, for showing to the user.
std::string GetDisplayNameFromPath(std::string_view path);

/// Starting points for browsing: $HOME when set, then "/".
std::vector<std::string> GetRootDirectoryList();

/// Lists the entries of a folder whose names match the pattern. Returns true when this call added a record.
bool FindFiles(const char* path, const char* pattern, u32 flags, FindResultsArray* results);

bool StatFile(const char* path, struct stat* st);
bool StatFile(std::FILE* fp, struct stat* st);
bool StatFile(const char* path, FILESYSTEM_STAT_DATA* sd);
bool StatFile(std::FILE* fp, FILESYSTEM_STAT_DATA* sd);

/// -1 when the path cannot be examined, 0 for anything but a regular file.
s64 GetPathFileSize(const char* path);

bool FileExists(const char* path);
bool DirectoryExists(const char* path);
/// A symbolic link to a folder is not a real directory.
bool IsRealDirectory(const char* path);
/// Also true when the folder cannot be opened.
bool IsDirectoryEmpty(const char* path);

bool DeleteFile(const char* path, Error* error = nullptr);
bool RenamePath(const char* old_path, const char* new_path, Error* error = nullptr);
bool DeleteDirectory(const char* path);
/// Deletes a folder and everything in it; symbolic links are removed, never followed.
bool RecursiveDeleteDirectory(const char* path);
bool CopyFilePath(const char* source, const char* destination, bool replace);

/// The absolute, link-free path of the running executable; empty on failure.
std::string GetProgramPath();
std::string GetWorkingDirectory();
bool SetWorkingDirectory(const char* path);
/// Not supported on this platform: always false.
bool SetPathCompression(const char* path, bool enable);

struct FileDeleter
{
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using ManagedCFilePtr = std::unique_ptr<std::FILE, FileDeleter>;

/// Which access other openers are denied. Has no effect on this platform.
enum class FileShareMode
{
  DenyReadWrite,
  DenyWrite,
  DenyRead,
  DenyNone,
};

std::FILE* OpenCFile(const char* path, const char* mode, Error* error = nullptr);
ManagedCFilePtr OpenManagedCFile(const char* path, const char* mode, Error* error = nullptr);
std::FILE* OpenSharedCFile(const char* path, const char* mode, FileShareMode share_mode, Error* error = nullptr);
ManagedCFilePtr OpenManagedSharedCFile(const char* path, const char* mode, FileShareMode share_mode,
                                       Error* error = nullptr);
/// Opens "r+b", creating the file when it does not exist. The integer has no effect on this platform.
std::FILE* OpenExistingOrCreateCFile(const char* path, s32 retry_ms = -1, Error* error = nullptr);
ManagedCFilePtr OpenExistingOrCreateManagedCFile(const char* path, s32 retry_ms = -1, Error* error = nullptr);
int OpenFDFile(const char* path, int flags, int mode, Error* error = nullptr);

/// Closes the stream, then renames the temporary file over the final path, or deletes it when discarded.
class AtomicRenamedFileDeleter
{
public:
  AtomicRenamedFileDeleter() = default;
  AtomicRenamedFileDeleter(std::string temp_path, std::string final_path);

  /// Used when the pointer is released: failures are logged.
  void operator()(std::FILE* fp);

  /// The same, reporting a failed close, rename or delete to the caller.
  bool commit(std::FILE* fp, Error* error);

  void discard();

private:
  std::string m_temp_path;
  std::string m_final_path;
};
using AtomicRenamedFile = std::unique_ptr<std::FILE, AtomicRenamedFileDeleter>;

/// Gives a new file that will be renamed over path the permission bits of the file there, or when there is none,
/// those a plain creation gets under the process umask (a temporary file starts owner-only). Failures are logged.
void SetReplacementFileMode(int fd, const char* path);

/// Temporary files of atomic writes are the target's name, a dot and this many random characters.
constexpr std::size_t TEMP_SUFFIX_LENGTH = 6;
/// How long an unlocked temporary file must have gone unwritten before it counts as left by a killed writer.
constexpr s64 STALE_TEMP_FILE_AGE_SECONDS = 60;
/// Deletes the temporary files that writes of path killed before their rename left beside it.
void RemoveStaleTemporaryFiles(const char* path);

/// A new file beside the path that replaces it when closed; null on failure.
AtomicRenamedFile CreateAtomicRenamedFile(std::string path, const char* mode, Error* error = nullptr);
/// Writes the data through an atomically renamed file. True only when the target holds the new data.
bool WriteAtomicRenamedFile(std::string path, const void* data, std::size_t data_length, Error* error = nullptr);
/// Closes the file and puts it in place, reporting any failure. The pointer is empty afterwards.
bool CommitAtomicRenamedFile(AtomicRenamedFile& file, Error* error);
/// The temporary file is deleted instead of renamed when the pointer is released.
void DiscardAtomicRenamedFile(AtomicRenamedFile& file);

/// Flushes the stream and waits until its data is on the storage device.
bool SyncCFile(std::FILE* fp, Error* error = nullptr);
/// Waits until a new or renamed entry in the folder that holds path is on the storage device.
bool SyncFolderOf(const char* path, Error* error = nullptr);

/// 64-bit fseeko(): 0 on success.
int FSeek64(std::FILE* fp, s64 offset, int whence);
bool FSeek64(std::FILE* fp, s64 offset, int whence, Error* error);
s64 FTell64(std::FILE* fp);
/// The size of an open file, keeping its position; -1 on failure.
s64 FSize64(std::FILE* fp, Error* error = nullptr);
bool FTruncate64(std::FILE* fp, s64 size, Error* error = nullptr);

std::optional<std::vector<u8>> ReadBinaryFile(const char* path, Error* error = nullptr);
/// The whole file from its first byte; the position is left at the end.
std::optional<std::vector<u8>> ReadBinaryFile(std::FILE* fp, Error* error = nullptr);
std::optional<std::string> ReadFileToString(const char* path, Error* error = nullptr);
std::optional<std::string> ReadFileToString(std::FILE* fp, Error* error = nullptr);
/// Not atomic: a failure can leave a partial file.
bool WriteBinaryFile(const char* path, const void* data, std::size_t data_length, Error* error = nullptr);
bool WriteStringToFile(const char* path, std::string_view sv, Error* error = nullptr);

bool CreateDirectory(const char* path, bool recursive, Error* error = nullptr);
/// True at once when the folder exists, otherwise creates it.
bool EnsureDirectoryExists(const char* path, bool recursive, Error* error = nullptr);

/// Advisory whole-file lock between processes (not threads), held for the object's lifetime.
class POSIXLock
{
public:
  explicit POSIXLock(int fd);
  explicit POSIXLock(std::FILE* fp);
  POSIXLock(POSIXLock&& move);
  POSIXLock(const POSIXLock&) = delete;
  ~POSIXLock();

  POSIXLock& operator=(POSIXLock&& move);
  POSIXLock& operator=(const POSIXLock&) = delete;

  bool IsLocked() const { return (m_fd >= 0); }
  void Unlock();

private:
  s32 m_fd;
};

} // namespace FileSystem
