/*
 * Carries out file and folder work on POSIX calls and C streams: listing, querying, deleting,
 * copying, reading whole files, locking, and replacing a file in one step. Replacement is the
 * longest path: CreateAtomicRenamedFile opens a locked temporary file beside the target, the
 * caller writes to it, and commit() syncs it, closes it, renames it and syncs the folder. The
 * pointer's deleter runs the same commit(), so a file that is merely let go is put in place unless
 * DiscardAtomicRenamedFile was called first.
 */
#include "common/file_system.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

LOG_CHANNEL(FileSystem);

namespace
{

// Size is filled for regular files only; folders, devices and pipes get 0. CreationTime receives
// st_ctime, which Linux moves when the inode changes, for instance on chmod.
void FillStatData(const struct stat& st, FILESYSTEM_STAT_DATA* sd)
{
  sd->CreationTime = static_cast<s64>(st.st_ctime);
  sd->ModificationTime = static_cast<s64>(st.st_mtime);
  sd->Size = S_ISREG(st.st_mode) ? static_cast<s64>(st.st_size) : 0;
  sd->Attributes = S_ISDIR(st.st_mode) ? FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY : 0u;
}

// fopen() that puts the errno into the error but leaves errno itself for the caller to test.
std::FILE* OpenWithErrno(const char* path, const char* mode, Error* error)
{
  std::FILE* fp = std::fopen(path, mode);
  if (!fp)
  {
    // SetErrno formats text and may call into the C library, which can overwrite errno, so the
    // code is saved first and put back last.
    const int err = errno;
    Error::SetErrno(error, err);
    errno = err;
  }
  return fp;
}

bool MatchesPattern(const char* name, const char* pattern, bool has_wildcards, bool match_all)
{
  if (!has_wildcards)
    return std::strcmp(name, pattern) == 0;
  return match_all || StringUtil::WildcardMatch(name, pattern, true);
}

// Lists one folder: origin_path, origin_path/sub, or origin_path/parent/sub. Returns the records added.
std::size_t RecursiveFindFiles(const char* origin_path, const char* parent_path, const char* sub_path,
                               const char* pattern, u32 flags, FileSystem::FindResultsArray* results,
                               std::vector<std::string>& visited)
{
  // With origin "r", parent "a/b" and sub "c" the folder is "r/a/b/c". A parent comes only
  // together with a sub, which the relative names below rely on.
  std::string folder = origin_path;
  if (parent_path)
    folder.append("/").append(parent_path);
  if (sub_path)
    folder.append("/").append(sub_path);

  DIR* dir = opendir(folder.c_str());
  if (!dir)
    return 0;

  const bool has_wildcards = (std::strpbrk(pattern, "*?") != nullptr);
  const bool match_all = (std::strcmp(pattern, "*") == 0);

  std::size_t count = 0;
  std::string name;
  std::string full_path;
  while (const struct dirent* entry = readdir(dir))
  {
    name = entry->d_name;
    // The two special entries are dropped whatever the flags say, since following ".." would climb
    // out of the tree. Other dot names need the hidden flag; a hidden folder skipped here is not
    // descended into either.
    if (name[0] == '.')
    {
      if (name == "." || name == ".." || !(flags & FILESYSTEM_FIND_HIDDEN_FILES))
        continue;
    }

    full_path = folder;
    full_path.append("/").append(name);

    struct stat sb;
    // stat() follows links, so a link to a folder counts as a folder, and a dangling link is left
    // out.
    if (stat(full_path.c_str(), &sb) != 0)
      continue;

    if (S_ISDIR(sb.st_mode))
    {
      // Descending comes before the type and pattern tests: with "*.cue" a folder named "games" is
      // not reported itself, yet matching files in it are still found.
      if (flags & FILESYSTEM_FIND_RECURSIVE)
      {
        // Folders already seen (through a link loop, say) are not entered again.
        std::string real_path = Path::RealPath(full_path);
        if (std::find(visited.begin(), visited.end(), real_path) == visited.end())
        {
          // Recorded before the descent, so a link inside the folder that leads back to it is
          // already known. The list covers the whole search, not just the current branch, so a
          // folder reachable by two routes is entered by the first one only.
          visited.push_back(std::move(real_path));
          std::string new_parent;
          // The current parent and sub merge into the next parent: from parent "a", sub "b" and
          // entry "c", the call gets parent "a/b" and sub "c". At the top there is no sub, so the
          // parent stays null.
          if (sub_path)
            new_parent = parent_path ? fmt::format("{}/{}", parent_path, sub_path) : std::string(sub_path);
          count += RecursiveFindFiles(origin_path, sub_path ? new_parent.c_str() : nullptr, name.c_str(), pattern,
                                      flags, results, visited);
        }
      }

      if (!(flags & FILESYSTEM_FIND_FOLDERS))
        continue;
    }
    else if (!(flags & FILESYSTEM_FIND_FILES))
    {
      continue;
    }

    if (!MatchesPattern(name.c_str(), pattern, has_wildcards, match_all))
      continue;

    FILESYSTEM_FIND_DATA data;
    data.CreationTime = static_cast<s64>(sb.st_ctime);
    data.ModificationTime = static_cast<s64>(sb.st_mtime);
    data.Size = static_cast<s64>(sb.st_size);
    data.Attributes = S_ISDIR(sb.st_mode) ? FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY : 0u;
    if (flags & FILESYSTEM_FIND_RELATIVE_PATHS)
    {
      if (parent_path)
        data.FileName = fmt::format("{}/{}/{}", parent_path, sub_path, name);
      else if (sub_path)
        data.FileName = fmt::format("{}/{}", sub_path, name);
      else
        data.FileName = name;
    }
    else
    {
      data.FileName = std::move(full_path);
    }

    results->push_back(std::move(data));
    count++;
  }

  closedir(dir);
  return count;
}

// Takes or releases a lockf() lock on the whole file and leaves the file position as it was.
// Locking waits until another process lets go. lockf() works from the current position, with
// length 0 meaning through the end and whatever is appended later, so the position must be 0 for
// the call.
bool LockOrUnlock(int fd, bool lock)
{
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0)
  {
    ERROR_LOG("lseek({}) failed: {}", fd, errno);
    return false;
  }
  if (position != 0 && lseek(fd, 0, SEEK_SET) < 0)
  {
    ERROR_LOG("lseek({}, 0) failed: {}", fd, errno);
    return false;
  }

  int res;
  do
  {
    // A signal can interrupt the wait; that is no refusal, so the call is repeated.
    res = lockf(fd, lock ? F_LOCK : F_ULOCK, 0);
  } while (res != 0 && errno == EINTR);
  // Kept now because the lseek() below may overwrite errno.
  const int lock_errno = errno;

  if (lseek(fd, position, SEEK_SET) < 0)
    Panic("Repositioning file descriptor after lock failed.");

  if (res != 0)
  {
    ERROR_LOG("lockf() for {} failed: {}", lock ? "lock" : "unlock", lock_errno);
    return false;
  }

  return true;
}

// Far above any file this system reads whole (the largest are disc-image indexes and shader sources); a larger
// "file" is a mistake, and resizing a buffer to it would throw instead of failing.
constexpr s64 MAX_WHOLE_FILE_SIZE = s64{1} << 32;

// Reads the whole file whatever the stream's position was, into a byte vector or a string. An
// empty file gives an empty container, while nullopt means failure, so callers can tell the two
// apart.
template<typename T>
std::optional<T> ReadWholeFile(std::FILE* fp, Error* error)
{
  // A folder opens for reading on Linux, and seeking to its end gives a meaningless length.
  struct stat st;
  if (fstat(fileno(fp), &st) != 0)
  {
    Error::SetErrno(error, "fstat() failed: ", errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode))
  {
    Error::SetStringView(error, S_ISDIR(st.st_mode) ? "It is a folder, not a file." : "It is not a regular file.");
    return std::nullopt;
  }

  if (FileSystem::FSeek64(fp, 0, SEEK_END) != 0)
  {
    Error::SetErrno(error, "FSeek64() to end failed: ", errno);
    return std::nullopt;
  }

  const s64 size = FileSystem::FTell64(fp);
  if (size < 0)
  {
    Error::SetErrno(error, "FTell64() for length failed: ", errno);
    return std::nullopt;
  }

  if (FileSystem::FSeek64(fp, 0, SEEK_SET) != 0)
  {
    Error::SetErrno(error, "FSeek64() to start failed: ", errno);
    return std::nullopt;
  }

  T data;
  if (size == 0)
    return data;
  // Tested before resize(), which takes memory for the full length at once. Exactly 4294967296
  // bytes still passes; one more does not.
  if (size > MAX_WHOLE_FILE_SIZE)
  {
    Error::SetStringFmt(error, "The file is too large to read ({} bytes).", size);
    return std::nullopt;
  }

  data.resize(static_cast<std::size_t>(size));
  // The length was taken earlier, so a file that shrank meanwhile gives a short count and fails
  // instead of returning a zero-filled tail.
  if (std::fread(data.data(), 1, data.size(), fp) != data.size())
  {
    Error::SetErrno(error, "fread() failed: ", errno);
    return std::nullopt;
  }

  return data;
}

template<typename T>
std::optional<T> ReadWholeFile(const char* path, Error* error)
{
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(path, "rb", error);
  if (!fp)
    return std::nullopt;
  std::optional<T> data = ReadWholeFile<T>(fp.get(), error);
  if (!data.has_value())
    Error::AddPrefixFmt(error, "'{}': ", Path::GetFileName(path));
  return data;
}

} // namespace

bool FileSystem::FindFiles(const char* path, const char* pattern, u32 flags, FindResultsArray* results)
{
  if (!(flags & FILESYSTEM_FIND_KEEP_ARRAY))
    results->clear();

  std::vector<std::string> visited;
  // The starting folder counts as seen, so a link below it that points back up to it does not list
  // the tree a second time.
  if (flags & FILESYSTEM_FIND_RECURSIVE)
  {
    std::string real_path = Path::RealPath(path);
    if (!real_path.empty())
      visited.push_back(std::move(real_path));
  }

  const std::size_t added = RecursiveFindFiles(path, nullptr, nullptr, pattern, flags, results, visited);

  // The sort covers the entire array, kept results included. Folders come first, then names
  // without regard to case: folder "b", then "A.txt", then "c.txt".
  if ((flags & FILESYSTEM_FIND_SORT_BY_NAME) && added > 0)
  {
    std::sort(results->begin(), results->end(),
              [](const FILESYSTEM_FIND_DATA& lhs, const FILESYSTEM_FIND_DATA& rhs)
              {
                const bool lhs_dir = (lhs.Attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) != 0;
                const bool rhs_dir = (rhs.Attributes & FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (lhs_dir != rhs_dir)
                  return lhs_dir;
                return StringUtil::CompareNoCase(lhs.FileName, rhs.FileName) < 0;
              });
  }

  return added > 0;
}

bool FileSystem::StatFile(const char* path, struct stat* st)
{
  return stat(path, st) == 0;
}

bool FileSystem::StatFile(std::FILE* fp, struct stat* st)
{
  const int fd = fileno(fp);
  return fd >= 0 && fstat(fd, st) == 0;
}

bool FileSystem::StatFile(const char* path, FILESYSTEM_STAT_DATA* sd)
{
  struct stat st;
  if (!StatFile(path, &st))
    return false;
  FillStatData(st, sd);
  return true;
}

bool FileSystem::StatFile(std::FILE* fp, FILESYSTEM_STAT_DATA* sd)
{
  struct stat st;
  if (!StatFile(fp, &st))
    return false;
  FillStatData(st, sd);
  return true;
}

s64 FileSystem::GetPathFileSize(const char* path)
{
  struct stat st;
  if (stat(path, &st) != 0)
    return -1;
  return S_ISREG(st.st_mode) ? static_cast<s64>(st.st_size) : 0;
}

// Whatever is not a folder counts, devices and pipes included. Links are followed, so a dangling
// link does not exist by this test.
bool FileSystem::FileExists(const char* path)
{
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileSystem::DirectoryExists(const char* path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat() looks at the link itself, so a link to a folder gives false. RecursiveDeleteDirectory
// depends on this to remove such links without emptying what they point to.
bool FileSystem::IsRealDirectory(const char* path)
{
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSystem::IsDirectoryEmpty(const char* path)
{
  DIR* dir = opendir(path);
  // A folder that is absent or cannot be opened counts as empty.
  if (!dir)
    return true;

  bool empty = true;
  while (const struct dirent* entry = readdir(dir))
  {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
    {
      empty = false;
      break;
    }
  }

  closedir(dir);
  return empty;
}

bool FileSystem::DeleteFile(const char* path, Error* error)
{
  // A link is examined itself, so that a link to a folder (or a dangling one) can be removed.
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode))
  {
    Error::SetStringView(error, "File does not exist.");
    return false;
  }

  if (unlink(path) != 0)
  {
    Error::SetErrno(error, "unlink() failed: ", errno);
    return false;
  }

  return true;
}

bool FileSystem::RenamePath(const char* old_path, const char* new_path, Error* error)
{
  if (rename(old_path, new_path) != 0)
  {
    Error::SetErrno(error, "rename() failed: ", errno);
    return false;
  }
  return true;
}

// rmdir() removes only an empty folder, and refuses a link to one.
bool FileSystem::DeleteDirectory(const char* path)
{
  return DirectoryExists(path) && rmdir(path) == 0;
}

bool FileSystem::RecursiveDeleteDirectory(const char* path)
{
  // Listed directly rather than through FindFiles(), which skips entries it cannot stat (dangling links).
  DIR* dir = opendir(path);
  if (dir)
  {
    // The names are collected and the handle closed before anything is deleted. Entries removed
    // during readdir() may or may not still be returned by it, and one open handle per level could
    // exhaust the descriptors in a deep tree.
    std::vector<std::string> entries;
    while (const struct dirent* entry = readdir(dir))
    {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        entries.push_back(fmt::format("{}/{}", path, entry->d_name));
    }
    closedir(dir);

    for (const std::string& entry : entries)
    {
      // The first failure ends the deletion; what was already removed stays removed and the rest
      // is left in place.
      if (IsRealDirectory(entry.c_str()) ? !RecursiveDeleteDirectory(entry.c_str()) : !DeleteFile(entry.c_str()))
        return false;
    }
  }

  return rmdir(path) == 0;
}

bool FileSystem::CopyFilePath(const char* source, const char* destination, bool replace)
{
  struct stat dst_st;
  const bool destination_exists = (stat(destination, &dst_st) == 0);
  if (!replace && destination_exists && !S_ISDIR(dst_st.st_mode))
    return false;

  // Opening the destination would truncate the source when both are the same file.
  struct stat src_st;
  // Device and inode together identify a file, so this also catches two names joined by a hard or
  // symbolic link.
  if (destination_exists && stat(source, &src_st) == 0 && src_st.st_dev == dst_st.st_dev &&
      src_st.st_ino == dst_st.st_ino)
  {
    return false;
  }

  std::FILE* in = std::fopen(source, "rb");
  if (!in)
    return false;

  std::FILE* out = std::fopen(destination, "wb");
  if (!out)
  {
    std::fclose(in);
    return false;
  }

  bool okay = true;
  char buffer[4096];
  while (okay && !std::feof(in))
  {
    const std::size_t bytes_read = std::fread(buffer, 1, sizeof(buffer), in);
    // A source of exactly 4096 bytes fills the first read without setting the end flag. The second
    // read then returns 0, which is success when the end was reached and failure when it was a
    // read error.
    if (bytes_read == 0)
    {
      okay = std::feof(in) && !std::ferror(in);
      break;
    }
    okay = (std::fwrite(buffer, 1, bytes_read, out) == bytes_read);
  }

  okay = okay && (std::fflush(out) == 0);
  // fclose() stands on the left so that it runs even after a failure, and its result counts
  // because it can report a failed write.
  okay = (std::fclose(out) == 0) && okay;
  std::fclose(in);
  if (!okay)
    unlink(destination);

  return okay;
}

std::string FileSystem::GetProgramPath()
{
  std::string buffer(1024, '\0');
  for (;;)
  {
    // readlink() writes no terminator and cuts a long path silently. A result that fills the
    // buffer may therefore be cut, so the size doubles, 1024 to 2048 and on, until at least one
    // byte is left over.
    const ssize_t len = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (len < 0)
      return {};
    if (static_cast<std::size_t>(len) < buffer.size())
    {
      buffer.resize(static_cast<std::size_t>(len));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }

  char* resolved = realpath(buffer.c_str(), nullptr);
  if (!resolved)
    return {};

  std::string ret(resolved);
  std::free(resolved);
  return ret;
}

bool FileSystem::SetWorkingDirectory(const char* path)
{
  return chdir(path) == 0;
}

bool FileSystem::SetPathCompression(const char* path, bool enable)
{
  return false;
}

std::FILE* FileSystem::OpenCFile(const char* path, const char* mode, Error* error)
{
  return OpenWithErrno(path, mode, error);
}

FileSystem::ManagedCFilePtr FileSystem::OpenManagedCFile(const char* path, const char* mode, Error* error)
{
  return ManagedCFilePtr(OpenCFile(path, mode, error));
}

// share_mode has no influence here: the stream opens just as with OpenCFile.
std::FILE* FileSystem::OpenSharedCFile(const char* path, const char* mode, FileShareMode share_mode, Error* error)
{
  return OpenWithErrno(path, mode, error);
}

FileSystem::ManagedCFilePtr FileSystem::OpenManagedSharedCFile(const char* path, const char* mode,
                                                               FileShareMode share_mode, Error* error)
{
  return ManagedCFilePtr(OpenSharedCFile(path, mode, share_mode, error));
}

// Opens for reading and writing without truncating, and creates the file when it is absent. The
// "x" in the mode makes creation fail if the file has appeared since the first attempt, where a
// plain "w+b" would wipe what another process just wrote.
std::FILE* FileSystem::OpenExistingOrCreateCFile(const char* path, s32 retry_ms, Error* error)
{
  std::FILE* fp = std::fopen(path, "r+b");
  if (fp)
    return fp;

  if (errno == ENOENT)
  {
    fp = std::fopen(path, "w+bx");
    if (fp)
      return fp;

    // Somebody else created it in between.
    if (errno == EEXIST)
    {
      fp = std::fopen(path, "r+b");
      if (fp)
        return fp;
    }
  }

  Error::SetErrno(error, errno);
  return nullptr;
}

FileSystem::ManagedCFilePtr FileSystem::OpenExistingOrCreateManagedCFile(const char* path, s32 retry_ms, Error* error)
{
  return ManagedCFilePtr(OpenExistingOrCreateCFile(path, retry_ms, error));
}

int FileSystem::OpenFDFile(const char* path, int flags, int mode, Error* error)
{
  const int fd = open(path, flags, mode);
  if (fd < 0)
    Error::SetErrno(error, errno);
  return fd;
}

FileSystem::AtomicRenamedFileDeleter::AtomicRenamedFileDeleter(std::string temp_path, std::string final_path)
    : m_temp_path(std::move(temp_path)), m_final_path(std::move(final_path))
{
}

// Runs when the owning pointer is reset or destroyed. It has no way to return a failure, so
// commit() only logs it; use CommitAtomicRenamedFile where the outcome matters.
void FileSystem::AtomicRenamedFileDeleter::operator()(std::FILE* fp)
{
  commit(fp, nullptr);
}

// Closes the file and either puts it in place or deletes it. An empty m_final_path means discard:
// discard() sets it so, as does a failed sync, close or rename here, and control then falls
// through to the deletion at the end.
bool FileSystem::AtomicRenamedFileDeleter::commit(std::FILE* fp, Error* error)
{
  if (!fp)
    return false;

  const std::string_view temp_name = Path::GetFileName(m_temp_path);
  bool result = true;

  // Renaming data that is still only in the page cache could leave an empty file after a power loss.
  if (!m_final_path.empty() && !SyncCFile(fp, error))
  {
    ERROR_LOG("Failed to flush temporary file '{}' to disk, discarding.", temp_name);
    std::fclose(fp);
    m_final_path.clear();
    result = false;
  }
  else if (std::fclose(fp) != 0)
  {
    // Buffered data may not have reached the file: never put it in place.
    Error::SetErrno(error, "fclose() failed: ", errno);
    ERROR_LOG("Failed to close temporary file '{}', discarding.", temp_name);
    m_final_path.clear();
    result = false;
  }

  if (!m_final_path.empty())
  {
    if (rename(m_temp_path.c_str(), m_final_path.c_str()) == 0)
    {
      // The new content is in place either way; only its survival of a power loss is in doubt.
      Error sync_error;
      if (!SyncFolderOf(m_final_path.c_str(), &sync_error))
        WARNING_LOG("Failed to flush the folder of '{}': {}", m_final_path, sync_error.GetDescription());
      return true;
    }

    Error rename_error;
    rename_error.SetErrno("rename() failed: ", errno);
    ERROR_LOG("Failed to rename temporary file '{}': {}", temp_name, rename_error.GetDescription());
    if (error)
      *error = std::move(rename_error);

    // The new content cannot be put in place; do not leave the temporary file behind.
    m_final_path.clear();
    result = false;
  }

  Error delete_error;
  if (!DeleteFile(m_temp_path.c_str(), &delete_error))
  {
    ERROR_LOG("Failed to delete temporary file '{}': {}", temp_name, delete_error.GetDescription());
    // A failure found earlier is the real cause and stays in error; the deletion is reported only
    // when a plain discard went wrong.
    if (result && error)
      *error = std::move(delete_error);
    result = false;
  }

  return result;
}

// Only marks the file. Closing and deletion happen when the pointer is reset or destroyed.
void FileSystem::AtomicRenamedFileDeleter::discard()
{
  m_final_path.clear();
}

namespace
{
// The umask cannot be read without setting it, which would race with other threads creating files; the kernel
// reports it in the process status.
std::optional<mode_t> ReadProcessUmask()
{
  std::FILE* fp = std::fopen("/proc/self/status", "re");
  if (!fp)
    return std::nullopt;

  std::optional<mode_t> result;
  char line[256];
  while (std::fgets(line, sizeof(line), fp))
  {
    unsigned value;
    // The line reads like "Umask: 0022" and is octal: %o turns it into 18, which is 022. The blank
    // in the format also matches a tab.
    if (std::sscanf(line, "Umask: %o", &value) == 1)
    {
      result = static_cast<mode_t>(value & 0777u);
      break;
    }
  }
  std::fclose(fp);
  return result;
}
} // namespace

// mkstemp() creates its file for the owner only, and the rename would carry that over to the final
// file. An existing target passes on its own mode bits; a new one gets the usual default, so with
// umask 022 it is 0666 & ~022 = 0644.
void FileSystem::SetReplacementFileMode(int fd, const char* path)
{
  mode_t mode;
  struct stat st;
  if (stat(path, &st) == 0)
  {
    mode = st.st_mode & 07777;
  }
  else
  {
    // Without the umask the file stays owner-only, the safe side.
    const std::optional<mode_t> mask = ReadProcessUmask();
    if (!mask.has_value())
      return;
    mode = 0666 & ~mask.value();
  }

  if (fchmod(fd, mode) != 0)
    WARNING_LOG("Failed to give the new '{}' mode {:o}: errno {}", Path::GetFileName(path), mode, errno);
}

void FileSystem::RemoveStaleTemporaryFiles(const char* path)
{
  const std::string_view name = Path::GetFileName(path);
  const std::string_view dir_view = Path::GetDirectory(path);
  const std::string dir = dir_view.empty() ? std::string(".") : std::string(dir_view);
  DIR* dir_handle = opendir(dir.c_str());
  if (!dir_handle)
    return;

  const std::time_t now = std::time(nullptr);
  while (const struct dirent* entry = readdir(dir_handle))
  {
    const std::string_view entry_name(entry->d_name);
    // Accepts only the shape CreateAtomicRenamedFile produces: the target's name, a dot and
    // TEMP_SUFFIX_LENGTH letters or digits. The length is tested first, which keeps the index and
    // the iterators below inside the name.
    if (entry_name.size() != name.size() + 1 + TEMP_SUFFIX_LENGTH || !entry_name.starts_with(name) ||
        entry_name[name.size()] != '.' ||
        !std::all_of(entry_name.begin() + name.size() + 1, entry_name.end(),
                     [](char ch)
                     { return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }))
    {
      continue;
    }

    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a pipe with no writer from hanging the open.
    const int fd = openat(dirfd(dir_handle), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
      continue;

    // A writer locks its file at once and keeps the lock until the rename, and writes just before it lets go: an
    // unlocked file that nobody has written for a while belongs to a writer that was killed.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime >= STALE_TEMP_FILE_AGE_SECONDS &&
        flock(fd, LOCK_EX | LOCK_NB) == 0)
    {
      if (unlinkat(dirfd(dir_handle), entry->d_name, 0) == 0)
        INFO_LOG("Removed '{}', left by a write that was interrupted.", entry_name);
    }
    // Closing also drops the lock if it was taken above.
    close(fd);
  }
  closedir(dir_handle);
}

FileSystem::AtomicRenamedFile FileSystem::CreateAtomicRenamedFile(std::string path, const char* mode, Error* error)
{
  if (path.empty())
    return AtomicRenamedFile(nullptr, AtomicRenamedFileDeleter());

  RemoveStaleTemporaryFiles(path.c_str());

  // The temporary file lies in the target's own folder, because rename() can replace the target in
  // one step only within one file system.
  std::string temp_path = path + ".XXXXXX";
  const int fd = mkstemp(temp_path.data());
  if (fd < 0)
  {
    Error::SetErrno(error, "mkstemp() failed: ", errno);
    return AtomicRenamedFile(nullptr, AtomicRenamedFileDeleter());
  }
  // Tells RemoveStaleTemporaryFiles of other writers that this one is alive.
  flock(fd, LOCK_EX | LOCK_NB);

  SetReplacementFileMode(fd, path.c_str());

  std::FILE* fp = fdopen(fd, mode);
  if (!fp)
  {
    // Until fdopen() succeeds no stream owns the descriptor, so it is closed and the file removed
    // by hand. The error is filled first, while errno is still that of fdopen().
    Error::SetErrno(error, "fdopen() failed: ", errno);
    close(fd);
    unlink(temp_path.c_str());
    return AtomicRenamedFile(nullptr, AtomicRenamedFileDeleter());
  }

  return AtomicRenamedFile(fp, AtomicRenamedFileDeleter(std::move(temp_path), std::move(path)));
}

bool FileSystem::WriteAtomicRenamedFile(std::string path, const void* data, std::size_t data_length, Error* error)
{
  AtomicRenamedFile fp = CreateAtomicRenamedFile(std::move(path), "wb", error);
  if (!fp)
    return false;

  if (data_length > 0 && std::fwrite(data, 1, data_length, fp.get()) != data_length)
  {
    Error::SetErrno(error, "fwrite() failed: ", errno);
    // Without this mark, reset() would commit the partial data over the target.
    DiscardAtomicRenamedFile(fp);
    fp.reset();
    return false;
  }

  return CommitAtomicRenamedFile(fp, error);
}

bool FileSystem::CommitAtomicRenamedFile(AtomicRenamedFile& file, Error* error)
{
  // release() takes the stream out of the pointer, so the deleter cannot commit it again; commit()
  // closes it whatever the result.
  std::FILE* fp = file.release();
  if (!fp)
  {
    Error::SetStringView(error, "No file to commit.");
    return false;
  }
  return file.get_deleter().commit(fp, error);
}

void FileSystem::DiscardAtomicRenamedFile(AtomicRenamedFile& file)
{
  file.get_deleter().discard();
}

// fflush() hands the stdio buffer to the kernel and fsync() sends the kernel's pages to the disk.
// In the other order the last buffered bytes would miss the sync.
bool FileSystem::SyncCFile(std::FILE* fp, Error* error)
{
  if (std::fflush(fp) != 0)
  {
    Error::SetErrno(error, "fflush() failed: ", errno);
    return false;
  }
  if (fsync(fileno(fp)) != 0)
  {
    Error::SetErrno(error, "fsync() failed: ", errno);
    return false;
  }
  return true;
}

// A rename is recorded in the folder, so the folder needs its own fsync() to make the new name
// durable.
bool FileSystem::SyncFolderOf(const char* path, Error* error)
{
  std::string folder(Path::GetDirectory(path));
  // A bare name such as "a.txt" lies in the working directory; with a leading slash, as in
  // "/a.txt", it lies in the root.
  if (folder.empty())
    folder = (path[0] == '/') ? "/" : ".";

  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
  {
    Error::SetErrno(error, "open() failed: ", errno);
    return false;
  }

  const bool result = (fsync(fd) == 0);
  if (!result)
    Error::SetErrno(error, "fsync() failed: ", errno);
  close(fd);
  return result;
}

int FileSystem::FSeek64(std::FILE* fp, s64 offset, int whence)
{
  return fseeko(fp, static_cast<off_t>(offset), whence);
}

bool FileSystem::FSeek64(std::FILE* fp, s64 offset, int whence, Error* error)
{
  if (fseeko(fp, static_cast<off_t>(offset), whence) != 0)
  {
    Error::SetErrno(error, errno);
    return false;
  }
  return true;
}

s64 FileSystem::FTell64(std::FILE* fp)
{
  return static_cast<s64>(ftello(fp));
}

// Measures by seeking to the end and then returns to the earlier position. If a step fails the
// result is -1, and the position may be left at the end.
s64 FileSystem::FSize64(std::FILE* fp, Error* error)
{
  const s64 position = FTell64(fp);
  if (position < 0)
  {
    Error::SetErrno(error, "FTell64() failed: ", errno);
    return -1;
  }

  if (FSeek64(fp, 0, SEEK_END) != 0)
  {
    Error::SetErrno(error, "FSeek64() to end failed: ", errno);
    return -1;
  }

  const s64 size = FTell64(fp);
  if (size < 0)
  {
    Error::SetErrno(error, "FTell64() failed: ", errno);
    return -1;
  }

  if (FSeek64(fp, position, SEEK_SET) != 0)
  {
    Error::SetErrno(error, "FSeek64() to original position failed: ", errno);
    return -1;
  }

  return size;
}

// Cuts or extends the file through its descriptor; an extension reads as zeros. The stream's
// buffer is not flushed here and its position does not move.
bool FileSystem::FTruncate64(std::FILE* fp, s64 size, Error* error)
{
  const int fd = fileno(fp);
  if (fd < 0)
  {
    Error::SetErrno(error, "fileno() failed: ", errno);
    return false;
  }

  if (ftruncate(fd, static_cast<off_t>(size)) != 0)
  {
    Error::SetErrno(error, "ftruncate() failed: ", errno);
    return false;
  }

  return true;
}

std::optional<std::vector<u8>> FileSystem::ReadBinaryFile(const char* path, Error* error)
{
  return ReadWholeFile<std::vector<u8>>(path, error);
}

std::optional<std::vector<u8>> FileSystem::ReadBinaryFile(std::FILE* fp, Error* error)
{
  return ReadWholeFile<std::vector<u8>>(fp, error);
}

std::optional<std::string> FileSystem::ReadFileToString(const char* path, Error* error)
{
  return ReadWholeFile<std::string>(path, error);
}

std::optional<std::string> FileSystem::ReadFileToString(std::FILE* fp, Error* error)
{
  return ReadWholeFile<std::string>(fp, error);
}

// Empties the target before writing, so a failure can leave it incomplete; WriteAtomicRenamedFile
// keeps the old content until the new is whole.
bool FileSystem::WriteBinaryFile(const char* path, const void* data, std::size_t data_length, Error* error)
{
  std::FILE* fp = OpenCFile(path, "wb", error);
  if (!fp)
    return false;

  if (data_length > 0 && std::fwrite(data, 1, data_length, fp) != data_length)
  {
    Error::SetErrno(error, "fwrite() failed: ", errno);
    std::fclose(fp);
    return false;
  }

  // Buffered data is written here; a failure now is as much a failed write.
  if (std::fclose(fp) != 0)
  {
    Error::SetErrno(error, "fclose() failed: ", errno);
    return false;
  }

  return true;
}

bool FileSystem::WriteStringToFile(const char* path, std::string_view sv, Error* error)
{
  return WriteBinaryFile(path, sv.data(), sv.length(), error);
}

bool FileSystem::CreateDirectory(const char* path, bool recursive, Error* error)
{
  const std::size_t length = std::strlen(path);
  if (length == 0)
    return false;

  if (mkdir(path, 0777) == 0)
    return true;

  const int err = errno;
  if (err == EEXIST)
  {
    if (DirectoryExists(path))
      return true;
    Error::SetErrno(error, "mkdir() failed: ", err);
    return false;
  }

  // ENOENT means a parent is missing, the one failure that creating the parents can cure.
  if (err != ENOENT || !recursive)
  {
    Error::SetErrno(error, "mkdir() failed: ", err);
    return false;
  }

  std::string prefix;
  prefix.reserve(length);
  // Creates the parents from the top. For "a/b/c" that is "a" at i = 1 and "a/b" at i = 3, and the
  // step below makes the last part. Starting at 1 passes over a leading slash, which would give an
  // empty prefix. EEXIST is accepted, since upper parents may be there already.
  for (std::size_t i = 1; i < length; i++)
  {
    if (path[i] != '/')
      continue;

    prefix.assign(path, i);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
    {
      Error::SetErrno(error, "mkdir() failed: ", errno);
      return false;
    }
  }

  // After a trailing slash, as in "a/b/", the loop has already made the whole path.
  if (path[length - 1] != '/' && mkdir(path, 0777) != 0 && errno != EEXIST)
  {
    Error::SetErrno(error, "mkdir() failed: ", errno);
    return false;
  }

  return true;
}

bool FileSystem::EnsureDirectoryExists(const char* path, bool recursive, Error* error)
{
  return DirectoryExists(path) || CreateDirectory(path, recursive, error);
}

// -1 stands for no lock held, which is also the state after a failed attempt. The descriptor is
// only borrowed and must stay open until Unlock(), as closing it drops a lockf() lock.
FileSystem::POSIXLock::POSIXLock(int fd) : m_fd(LockOrUnlock(fd, true) ? fd : -1) {}

FileSystem::POSIXLock::POSIXLock(std::FILE* fp) : POSIXLock(fileno(fp)) {}

FileSystem::POSIXLock::POSIXLock(POSIXLock&& move) : m_fd(std::exchange(move.m_fd, -1)) {}

FileSystem::POSIXLock::~POSIXLock()
{
  Unlock();
}

FileSystem::POSIXLock& FileSystem::POSIXLock::operator=(POSIXLock&& move)
{
  if (this != &move)
  {
    Unlock();
    // The moved-from object is left with -1, so its destructor does not release the lock now held
    // here.
    m_fd = std::exchange(move.m_fd, -1);
  }
  return *this;
}

void FileSystem::POSIXLock::Unlock()
{
  if (m_fd >= 0)
  {
    LockOrUnlock(m_fd, false);
    m_fd = -1;
  }
}
