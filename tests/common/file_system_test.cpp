/*
 * Tests the file system layer against real files, with each test working in its own temporary
 * folder. The first group covers atomic replacement: content goes to a temporary file beside the
 * target and is renamed over it, and the tests look at durability, cleanup, locking, permissions
 * and failures. The rest cover whole-file reads and writes, path information, deletion, folder
 * creation, searching, copying, opening and locking. Small helpers write, read and list files, so
 * that a test can compare the complete contents of a folder after each operation.
 */
#include "common/file_system.h"

#include "common/error.h"
#include "common/path.h"

#include "support/fsync_recorder.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace
{

// A failed ASSERT leaves only this helper, so the calling test carries on with the failure
// recorded.
void WriteFile(const std::string& path, std::string_view content)
{
  ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), content));
}

// A file that cannot be read gives the text <missing>, so a comparison in the caller fails with a
// readable message instead of touching an empty optional.
std::string ReadFile(const std::string& path)
{
  return FileSystem::ReadFileToString(path.c_str()).value_or("<missing>");
}

// Lists folders and hidden entries too, so comparing the result with a full list of names also
// shows that nothing else was left behind. The order is that of the sort flag, which ignores case.
std::vector<std::string> ListNames(const std::string& dir)
{
  FileSystem::FindResultsArray results;
  FileSystem::FindFiles(dir.c_str(), "*",
                        FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_HIDDEN_FILES |
                            FILESYSTEM_FIND_RELATIVE_PATHS | FILESYSTEM_FIND_SORT_BY_NAME,
                        &results);
  std::vector<std::string> names;
  for (const FILESYSTEM_FIND_DATA& fd : results)
    names.push_back(fd.FileName);
  return names;
}

// Without the sort flag the order of results is up to the directory, so the names are sorted here
// to make comparisons stable. With the flag they stay as returned, so that the order itself can be
// tested.
std::vector<std::string> Find(const std::string& dir, const char* pattern, u32 flags)
{
  FileSystem::FindResultsArray results;
  FileSystem::FindFiles(dir.c_str(), pattern, flags, &results);
  std::vector<std::string> names;
  for (const FILESYSTEM_FIND_DATA& fd : results)
    names.push_back(fd.FileName);
  if (!(flags & FILESYSTEM_FIND_SORT_BY_NAME))
    std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

} // namespace

QB_DEFINE_FSYNC_RECORDER()

TEST(FileSystem, AtomicWriteReplacesTarget)
{
  TempDir tmp;
  const std::string target = tmp.Join("settings.ini");
  WriteFile(target, "old");

  Error error;
  const std::string_view content = "new content";
  ASSERT_TRUE(FileSystem::WriteAtomicRenamedFile(target, content.data(), content.size(), &error))
      << error.GetDescription();
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ListNames(tmp.path()), (Names{"settings.ini"}));

  // Through an explicit commit of an open file.
  FileSystem::AtomicRenamedFile fp = FileSystem::CreateAtomicRenamedFile(target, "wb", &error);
  ASSERT_TRUE(fp);
  ASSERT_EQ(std::fputs("third", fp.get()), 1);
  // Until the commit, readers still get the old content, and the second name in the folder is the
  // temporary file.
  EXPECT_EQ(ReadFile(target), "new content");
  EXPECT_EQ(ListNames(tmp.path()).size(), 2u);
  EXPECT_TRUE(FileSystem::CommitAtomicRenamedFile(fp, &error)) << error.GetDescription();
  // The commit takes the pointer by reference and leaves it empty, so nothing is left for its
  // cleanup to do at the end of the scope.
  EXPECT_FALSE(fp);
  EXPECT_EQ(ReadFile(target), "third");
  EXPECT_EQ(ListNames(tmp.path()), (Names{"settings.ini"}));
}

// The new data reaches the disk before the rename puts it in place, and the rename itself after.
TEST(FileSystem, AtomicWriteIsDurable)
{
  TempDir tmp;
  const std::string target = tmp.Join("settings.ini");
  WriteFile(target, "old");
  // The expected paths are built from the resolved folder, which differs from tmp.path() when the
  // temporary folder is reached through a link.
  const std::string folder = std::filesystem::canonical(tmp.path()).string();

  // The list is shared by the whole program; clearing it makes the count below cover this one
  // write.
  FsyncRecorder::g_paths.clear();
  Error error;
  ASSERT_TRUE(FileSystem::WriteAtomicRenamedFile(target, "new", 3, &error)) << error.GetDescription();
  // The order matters: flushing the temporary file first means a crash after the rename cannot
  // expose a target with missing data, and flushing the folder makes the rename itself last.
  ASSERT_EQ(FsyncRecorder::g_paths.size(), 2u);
  EXPECT_TRUE(FsyncRecorder::g_paths[0].starts_with(folder + "/settings.ini.")) << FsyncRecorder::g_paths[0];
  EXPECT_EQ(FsyncRecorder::g_paths[1], folder);

  // Data that cannot be flushed is never put in place.
  FsyncRecorder::g_fail_path = folder + "/settings.ini.";
  // The temporary name ends in characters the test cannot predict, so g_fail_path holds only the
  // part before them.
  EXPECT_FALSE(FileSystem::WriteAtomicRenamedFile(target, "lost", 4, &error));
  // Reset at once, since it is shared state and would make later writes of this target fail as
  // well.
  FsyncRecorder::g_fail_path.clear();
  EXPECT_TRUE(error.GetDescription().starts_with("fsync() failed: ")) << error.GetDescription();
  EXPECT_EQ(ReadFile(target), "new");
  // The failed write removed its temporary file as well as leaving the target alone.
  EXPECT_EQ(ListNames(tmp.path()), (Names{"settings.ini"}));
}

TEST(FileSystem, AtomicWriteDiscardLeavesNothing)
{
  TempDir tmp;
  const std::string target = tmp.Join("card.mcd");
  WriteFile(target, "old");

  {
    // The pointer's cleanup still runs when this block ends, and after a discard it must not put
    // the partial content in place.
    FileSystem::AtomicRenamedFile fp = FileSystem::CreateAtomicRenamedFile(target, "wb");
    ASSERT_TRUE(fp);
    std::fputs("partial", fp.get());
    FileSystem::DiscardAtomicRenamedFile(fp);
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(ListNames(tmp.path()), (Names{"card.mcd"}));

  // Released without a discard: the new content goes in place.
  {
    FileSystem::AtomicRenamedFile fp = FileSystem::CreateAtomicRenamedFile(target, "wb");
    ASSERT_TRUE(fp);
    std::fputs("released", fp.get());
  }
  EXPECT_EQ(ReadFile(target), "released");
  EXPECT_EQ(ListNames(tmp.path()), (Names{"card.mcd"}));

  // An empty target path yields an empty pointer, so callers have to test the result before
  // writing.
  EXPECT_FALSE(FileSystem::CreateAtomicRenamedFile("", "wb"));
}

// A write killed before its rename leaves its temporary file; the next write of the same target removes it, but
// never one that a live writer holds, one written moments ago, or another file's.
TEST(FileSystem, AtomicWriteRemovesStaleTemporaryFiles)
{
  TempDir tmp;
  const std::string target = tmp.Join("card.sav");
  WriteFile(target, "old");

  const auto make_old = [&](const std::string& name)
  {
    const std::string path = tmp.Join(name);
    WriteFile(path, "partial");
    // Twice the age limit puts the file clearly past it, so the time the test takes cannot change
    // the outcome.
    const std::time_t old_time = std::time(nullptr) - 2 * FileSystem::STALE_TEMP_FILE_AGE_SECONDS;
    const struct timespec times[2] = {{old_time, 0}, {old_time, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // A removable name is the target's name, a dot and six letters or digits. Of the names below,
  // a-b_c. has six characters but some of the wrong kind, and toolong7 has eight.
  make_old("card.sav.Ab3xYz");                       // stale
  make_old("card.sav.Q1w2E3");                       // stale
  make_old("card.sav.held01");                       // its writer is alive
  make_old("card.sav.a-b_c.");                       // not a name this system makes
  make_old("card.sav.toolong7");                     // neither
  make_old("other.sav.Ab3xYz");                      // another target's: its own next write removes it
  WriteFile(tmp.Join("card.sav.fresh1"), "partial"); // written moments ago

  // flock() ties a lock to the open file, not to the process, so this one conflicts with any other
  // open of the same file even from within this test.
  const int held = open(tmp.Join("card.sav.held01").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  Error error;
  ASSERT_TRUE(FileSystem::WriteAtomicRenamedFile(target, "new", 3, &error)) << error.GetDescription();
  // Closing drops the lock, so it has to come after the write. From here on held01 is old and
  // unlocked, and later writes are free to remove it.
  close(held);
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ListNames(tmp.path()), (Names{"card.sav", "card.sav.a-b_c.", "card.sav.fresh1", "card.sav.held01",
                                          "card.sav.toolong7", "other.sav.Ab3xYz"}));

  // A live writer's own temporary file is locked, so a second writer of the same target leaves it alone.
  FileSystem::AtomicRenamedFile first = FileSystem::CreateAtomicRenamedFile(target, "wb", &error);
  ASSERT_TRUE(first);
  std::string first_temp;
  // The first writer's temporary name is not known in advance, so it is found by skipping the
  // names this test made itself. held01 is skipped whether or not it still exists.
  for (const std::string& name : ListNames(tmp.path()))
  {
    if (name.starts_with("card.sav.") && name != "card.sav.a-b_c." && name != "card.sav.fresh1" &&
        name != "card.sav.held01" && name != "card.sav.toolong7")
      first_temp = tmp.Join(name);
  }
  ASSERT_FALSE(first_temp.empty());
  const std::time_t old_time = std::time(nullptr) - 2 * FileSystem::STALE_TEMP_FILE_AGE_SECONDS;
  const struct timespec times[2] = {{old_time, 0}, {old_time, 0}};
  // With its time set back, the file has a matching name and a stale age, which leaves the lock as
  // the only thing that protects it from the second writer.
  ASSERT_EQ(utimensat(AT_FDCWD, first_temp.c_str(), times, 0), 0);
  ASSERT_TRUE(FileSystem::WriteAtomicRenamedFile(target, "second", 6, &error)) << error.GetDescription();
  // The second writer has already finished, so this commit renames last and its content is what
  // remains. Had the temporary file been removed, the rename would have nothing to move.
  ASSERT_EQ(std::fputs("first", first.get()), 1);
  EXPECT_TRUE(FileSystem::CommitAtomicRenamedFile(first, &error)) << error.GetDescription();
  EXPECT_EQ(ReadFile(target), "first");
}

TEST(FileSystem, AtomicWriteReportsFailedRename)
{
  TempDir tmp;
  // A folder with something in it cannot be replaced by a file.
  const std::string target = tmp.Join("folder");
  ASSERT_TRUE(FileSystem::CreateDirectory((target + "/inside").c_str(), true));

  Error error;
  EXPECT_FALSE(FileSystem::WriteAtomicRenamedFile(target, "x", 1, &error));
  EXPECT_EQ(error.GetType(), Error::Type::Errno);
  EXPECT_TRUE(error.GetDescription().starts_with("rename() failed: errno ")) << error.GetDescription();
  // The failed rename must also take the temporary file away, or a second name would show up here.
  EXPECT_EQ(ListNames(tmp.path()), (Names{"folder"}));
  EXPECT_TRUE(FileSystem::DirectoryExists((target + "/inside").c_str()));

  // A folder that cannot be written to fails when the temporary file is made.
  Error create_error;
  // The parent folder does not exist, and an atomic write does not create it.
  EXPECT_FALSE(FileSystem::WriteAtomicRenamedFile(tmp.Join("missing/file.bin"), "x", 1, &create_error));
  EXPECT_TRUE(create_error.GetDescription().starts_with("mkstemp() failed: errno ")) << create_error.GetDescription();
}

// Returns the permission bits together with set-user, set-group and sticky, without the file type.
// If stat() fails, the failure is recorded and the zeroed structure gives 0.
mode_t ModeOf(const std::string& path)
{
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the process umask for one scope.
class ScopedUmask
{
public:
  // umask() sets the new mask and returns the previous one in the same call. The mask belongs to
  // the whole process, so files made by other threads are affected while this object lives.
  explicit ScopedUmask(mode_t mask) : m_old(umask(mask)) {}
  ~ScopedUmask() { umask(m_old); }

private:
  mode_t m_old;
};

// The temporary file is made owner-only; what replaces a user's file must not take its group and other access away,
// and a new file gets what the umask allows.
TEST(FileSystem, AtomicRewritesKeepTheFileMode)
{
  TempDir tmp;
  // A fixed mask makes the cases telling: a file newly created under 022 gets 0666 & ~022 = 0644,
  // so 0664 or 0600 can only come out right if the old file's mode was carried over.
  const ScopedUmask mask(022);
  for (const mode_t mode : {0644, 0664, 0640, 0600, 0755})
  {
    SCOPED_TRACE(mode);
    const std::string target = tmp.Join("card.mcd");
    WriteFile(target, "old");
    // chmod() ignores the umask, so the target starts with exactly the listed mode.
    ASSERT_EQ(chmod(target.c_str(), mode), 0);

    ASSERT_TRUE(FileSystem::WriteAtomicRenamedFile(target, "new", 3));
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_EQ(ModeOf(target), mode);

    FileSystem::AtomicRenamedFile fp = FileSystem::CreateAtomicRenamedFile(target, "wb");
    ASSERT_TRUE(fp);
    std::fputs("streamed", fp.get());
    Error error;
    ASSERT_TRUE(FileSystem::CommitAtomicRenamedFile(fp, &error)) << error.GetDescription();
    EXPECT_EQ(ReadFile(target), "streamed");
    EXPECT_EQ(ModeOf(target), mode);
    ASSERT_TRUE(FileSystem::DeleteFile(target.c_str()));
  }

  // The expected mode is 0666 with the umask bits removed: for 027 that leaves 0640, and for 077
  // it leaves 0600.
  for (const auto& [umask_bits, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {002, 0664}, {027, 0640}, {077, 0600}})
  {
    SCOPED_TRACE(umask_bits);
    // Nested inside the outer 022 mask; each pass restores 022 at its end, before the next mask is
    // set.
    const ScopedUmask new_mask(umask_bits);
    const std::string target = tmp.Join("new.mcd");
    ASSERT_TRUE(FileSystem::WriteAtomicRenamedFile(target, "x", 1));
    EXPECT_EQ(ModeOf(target), mode);
    // Without this the next pass would find an existing file and keep its mode, and the new umask
    // would not be tested.
    ASSERT_TRUE(FileSystem::DeleteFile(target.c_str()));
  }
}

TEST(FileSystem, WholeFiles)
{
  TempDir tmp;
  const std::string empty = tmp.Join("empty");
  WriteFile(empty, "");
  const std::optional<std::string> empty_text = FileSystem::ReadFileToString(empty.c_str());
  // An empty file is a successful read with no content, which callers can tell apart from the
  // empty optional of a failed read.
  ASSERT_TRUE(empty_text.has_value());
  EXPECT_TRUE(empty_text->empty());
  const std::optional<std::vector<u8>> empty_bytes = FileSystem::ReadBinaryFile(empty.c_str());
  ASSERT_TRUE(empty_bytes.has_value());
  EXPECT_TRUE(empty_bytes->empty());

  const std::string data = tmp.Join("data.bin");
  const u8 bytes[] = {0, 1, 2, 0xFF};
  ASSERT_TRUE(FileSystem::WriteBinaryFile(data.c_str(), bytes, sizeof(bytes)));
  EXPECT_EQ(FileSystem::ReadBinaryFile(data.c_str()), (std::vector<u8>{0, 1, 2, 0xFF}));

  // A stream is read from its first byte whatever its position, and left at the end.
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(data.c_str(), "rb");
  ASSERT_TRUE(fp);
  // The position is moved off zero first, so the size query is shown to restore it and the read
  // below is shown to rewind.
  ASSERT_EQ(FileSystem::FSeek64(fp.get(), 2, SEEK_SET), 0);
  EXPECT_EQ(FileSystem::FSize64(fp.get()), 4);
  EXPECT_EQ(FileSystem::FTell64(fp.get()), 2);
  EXPECT_EQ(FileSystem::ReadBinaryFile(fp.get()), (std::vector<u8>{0, 1, 2, 0xFF}));
  EXPECT_EQ(FileSystem::FTell64(fp.get()), 4);

  Error error;
  EXPECT_FALSE(FileSystem::ReadBinaryFile(tmp.Join("missing").c_str(), &error).has_value());
  EXPECT_TRUE(error.GetDescription().starts_with("errno 2: ")) << error.GetDescription();
  // The error argument may be null, in which case the caller can still read the reason from errno.
  EXPECT_FALSE(FileSystem::OpenManagedCFile(tmp.Join("missing").c_str(), "rb", nullptr));
  EXPECT_EQ(errno, ENOENT);

  // A folder opens for reading and seeks to a meaningless length; neither it nor a device is read as a file.
  for (const char* path : {tmp.path().c_str(), ".", "/dev/zero"})
  {
    // /dev/zero never reaches an end, so a reader that simply went on until end of file would not
    // return.
    Error dir_error;
    EXPECT_FALSE(FileSystem::ReadFileToString(path, &dir_error).has_value()) << path;
    EXPECT_FALSE(FileSystem::ReadBinaryFile(path, &dir_error).has_value()) << path;
    EXPECT_NE(dir_error.GetDescription().find("not a"), std::string::npos) << dir_error.GetDescription();
  }
  FileSystem::ManagedCFilePtr dir_fp = FileSystem::OpenManagedCFile(tmp.path().c_str(), "rb");
  // Whether fopen() accepts a folder for reading depends on the C library, so the stream is tested
  // only where one was given.
  if (dir_fp)
  {
    EXPECT_FALSE(FileSystem::ReadFileToString(dir_fp.get()).has_value());
  }

  // Buffered data that cannot be written is reported when the file is closed.
  if (access("/dev/full", W_OK) == 0)
  {
    // Writes to /dev/full fail for lack of space. Four bytes stay in the stream's buffer, so the
    // failure first appears when closing flushes them.
    Error full_error;
    EXPECT_FALSE(FileSystem::WriteStringToFile("/dev/full", "data", &full_error));
    EXPECT_TRUE(full_error.GetDescription().starts_with("fclose() failed: ")) << full_error.GetDescription();
  }
}

TEST(FileSystem, InformationAndSizes)
{
  TempDir tmp;
  const std::string file = tmp.Join("file");
  WriteFile(file, "12345");
  const std::string dir = tmp.Join("dir");
  ASSERT_TRUE(FileSystem::CreateDirectory(dir.c_str(), false));
  const std::string dir_link = tmp.Join("dir_link");
  ASSERT_EQ(symlink(dir.c_str(), dir_link.c_str()), 0);

  // A folder counts as size 0 whatever the system reports for it, while -1 is kept for a path that
  // cannot be examined.
  EXPECT_EQ(FileSystem::GetPathFileSize(file.c_str()), 5);
  EXPECT_EQ(FileSystem::GetPathFileSize(dir.c_str()), 0);
  EXPECT_EQ(FileSystem::GetPathFileSize(tmp.Join("missing").c_str()), -1);

  EXPECT_TRUE(FileSystem::FileExists(file.c_str()));
  EXPECT_FALSE(FileSystem::FileExists(dir.c_str()));
  // DirectoryExists follows a link to its target, while IsRealDirectory looks at the link itself.
  // Code that must not walk out of a tree needs the second.
  EXPECT_TRUE(FileSystem::DirectoryExists(dir_link.c_str()));
  EXPECT_TRUE(FileSystem::IsRealDirectory(dir.c_str()));
  EXPECT_FALSE(FileSystem::IsRealDirectory(dir_link.c_str()));

  FILESYSTEM_STAT_DATA sd;
  ASSERT_TRUE(FileSystem::StatFile(file.c_str(), &sd));
  EXPECT_EQ(sd.Size, 5);
  EXPECT_EQ(sd.Attributes, 0u);
  EXPECT_GT(sd.ModificationTime, 0);
  ASSERT_TRUE(FileSystem::StatFile(dir.c_str(), &sd));
  EXPECT_EQ(sd.Size, 0);
  EXPECT_EQ(sd.Attributes, static_cast<u32>(FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(FileSystem::StatFile(tmp.Join("missing").c_str(), &sd));

  EXPECT_TRUE(FileSystem::IsDirectoryEmpty(dir.c_str()));
  // A missing folder counts as empty, so a true result does not prove that the folder exists.
  EXPECT_TRUE(FileSystem::IsDirectoryEmpty(tmp.Join("missing").c_str()));
  WriteFile(dir + "/.hidden", "");
  // Hidden names count as content, although a search leaves them out unless asked.
  EXPECT_FALSE(FileSystem::IsDirectoryEmpty(dir.c_str()));

  // Opened for update, since truncating needs a stream that can be written.
  FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFile(file.c_str(), "r+b");
  ASSERT_TRUE(fp);
  EXPECT_TRUE(FileSystem::StatFile(fp.get(), &sd));
  EXPECT_EQ(sd.Size, 5);
  EXPECT_TRUE(FileSystem::FTruncate64(fp.get(), 2));
  EXPECT_EQ(FileSystem::FSize64(fp.get()), 2);

  Error error;
  // With an error argument FSeek64 returns a success flag; the three-argument form used in
  // WholeFiles returns 0 for success. The two results must not be swapped.
  EXPECT_FALSE(FileSystem::FSeek64(fp.get(), -10, SEEK_SET, &error));
  EXPECT_TRUE(error.GetDescription().starts_with("errno ")) << error.GetDescription();
}

TEST(FileSystem, DeleteAndRename)
{
  TempDir tmp;
  const std::string dir = tmp.Join("dir");
  ASSERT_TRUE(FileSystem::CreateDirectory(dir.c_str(), false));

  Error error;
  // A folder is refused with the same message as a missing path, so the text does not tell the two
  // apart.
  EXPECT_FALSE(FileSystem::DeleteFile(dir.c_str(), &error));
  EXPECT_EQ(error.GetDescription(), "File does not exist.");
  EXPECT_FALSE(FileSystem::DeleteFile(tmp.Join("missing").c_str(), &error));
  EXPECT_EQ(error.GetDescription(), "File does not exist.");

  const std::string file = tmp.Join("file");
  WriteFile(file, "x");
  EXPECT_TRUE(FileSystem::RenamePath(file.c_str(), tmp.Join("moved").c_str(), &error));
  // The first rename already moved the source away, hence errno 2, no such file.
  EXPECT_FALSE(FileSystem::RenamePath(file.c_str(), tmp.Join("moved").c_str(), &error));
  EXPECT_TRUE(error.GetDescription().starts_with("rename() failed: errno 2: ")) << error.GetDescription();
  EXPECT_TRUE(FileSystem::DeleteFile(tmp.Join("moved").c_str(), &error));
  EXPECT_FALSE(FileSystem::FileExists(tmp.Join("moved").c_str()));

  // A dangling link is a file of its own.
  const std::string dangling = tmp.Join("dangling");
  ASSERT_EQ(symlink("nowhere", dangling.c_str()), 0);
  EXPECT_TRUE(FileSystem::DeleteFile(dangling.c_str(), &error));

  EXPECT_TRUE(FileSystem::DeleteDirectory(dir.c_str()));
  EXPECT_FALSE(FileSystem::DeleteDirectory(dir.c_str()));
}

TEST(FileSystem, CreateDirectories)
{
  TempDir tmp;
  const std::string nested = tmp.Join("a/b/c/");

  Error error;
  // Without the recursive flag only the last part of the path may be new, and a/b does not exist
  // yet. The trailing slash must not matter in either mode.
  EXPECT_FALSE(FileSystem::CreateDirectory(nested.c_str(), false, &error));
  EXPECT_TRUE(error.GetDescription().starts_with("mkdir() failed: errno 2: ")) << error.GetDescription();

  EXPECT_TRUE(FileSystem::CreateDirectory(nested.c_str(), true, &error));
  EXPECT_TRUE(FileSystem::DirectoryExists(tmp.Join("a/b/c").c_str()));
  // A folder that already exists is a success, so the call can be repeated.
  EXPECT_TRUE(FileSystem::CreateDirectory(nested.c_str(), true, &error));
  EXPECT_TRUE(FileSystem::CreateDirectory(tmp.Join("a/b/d").c_str(), true, &error));
  EXPECT_TRUE(FileSystem::EnsureDirectoryExists(tmp.Join("a/b/d").c_str(), false));
  EXPECT_FALSE(FileSystem::CreateDirectory("", true, &error));

  // A file in the way.
  WriteFile(tmp.Join("file"), "");
  EXPECT_FALSE(FileSystem::CreateDirectory(tmp.Join("file").c_str(), true, &error));
  EXPECT_TRUE(error.GetDescription().starts_with("mkdir() failed: ")) << error.GetDescription();
  // The parent here is a regular file, so even the recursive form cannot make the folder.
  EXPECT_FALSE(FileSystem::EnsureDirectoryExists(tmp.Join("file/sub").c_str(), true, &error));
}

TEST(FileSystem, RecursiveDeleteKeepsLinkTargets)
{
  TempDir tmp;
  const std::string outside = tmp.Join("outside");
  ASSERT_TRUE(FileSystem::CreateDirectory(outside.c_str(), false));
  WriteFile(outside + "/keep.txt", "keep");

  const std::string tree = tmp.Join("tree");
  ASSERT_TRUE(FileSystem::CreateDirectory((tree + "/x/y").c_str(), true));
  WriteFile(tree + "/x/y/file", "1");
  WriteFile(tree + "/.hidden", "2");
  // A link to a folder sits deep in the tree: the walk has to delete the link itself, because
  // following it would delete keep.txt outside the tree.
  ASSERT_EQ(symlink(outside.c_str(), (tree + "/x/link_to_outside").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree + "/dangling").c_str()), 0);

  EXPECT_TRUE(FileSystem::RecursiveDeleteDirectory(tree.c_str()));
  EXPECT_FALSE(FileSystem::DirectoryExists(tree.c_str()));
  EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
  // The tree is gone by now, and deleting a missing folder is reported as a failure.
  EXPECT_FALSE(FileSystem::RecursiveDeleteDirectory(tree.c_str()));
}

TEST(FileSystem, FindFilesPatterns)
{
  TempDir tmp;
  WriteFile(tmp.Join("a.BIN"), "");
  WriteFile(tmp.Join("b.bin"), "");
  WriteFile(tmp.Join(".hidden.bin"), "");
  ASSERT_TRUE(FileSystem::CreateDirectory(tmp.Join("sub.bin").c_str(), false));

  constexpr u32 files_rel = FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RELATIVE_PATHS;
  EXPECT_EQ(Find(tmp.path(), "*.bin", files_rel), (Names{"a.BIN", "b.bin"}));
  EXPECT_EQ(Find(tmp.path(), "b.bin", files_rel), (Names{"b.bin"}));
  // A pattern with wildcards ignores case, as *.bin finding a.BIN shows, but a plain name has to
  // match exactly.
  EXPECT_EQ(Find(tmp.path(), "B.BIN", files_rel), Names{});
  EXPECT_EQ(Find(tmp.path(), "?.bin", files_rel), (Names{"a.BIN", "b.bin"}));
  EXPECT_EQ(Find(tmp.path(), "*", files_rel | FILESYSTEM_FIND_HIDDEN_FILES), (Names{".hidden.bin", "a.BIN", "b.bin"}));
  EXPECT_EQ(Find(tmp.path(), "*.bin", FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_RELATIVE_PATHS), (Names{"sub.bin"}));
  // Without the relative flag each result carries the searched folder in front of its name.
  EXPECT_EQ(Find(tmp.path(), "b.bin", FILESYSTEM_FIND_FILES), (Names{tmp.Join("b.bin")}));
  EXPECT_EQ(Find(tmp.Join("missing"), "*", files_rel), Names{});

  // Results are cleared unless asked to keep them; the result says whether this call added any.
  FileSystem::FindResultsArray results;
  EXPECT_TRUE(FileSystem::FindFiles(tmp.path().c_str(), "a.*", files_rel, &results));
  EXPECT_TRUE(FileSystem::FindFiles(tmp.path().c_str(), "b.*", files_rel | FILESYSTEM_FIND_KEEP_ARRAY, &results));
  EXPECT_EQ(results.size(), 2u);
  // False means that this call added nothing, even though the array still holds the two earlier
  // results.
  EXPECT_FALSE(FileSystem::FindFiles(tmp.path().c_str(), "none", files_rel | FILESYSTEM_FIND_KEEP_ARRAY, &results));
  EXPECT_EQ(results.size(), 2u);
  EXPECT_FALSE(FileSystem::FindFiles(tmp.path().c_str(), "none", files_rel, &results));
  EXPECT_TRUE(results.empty());
}

TEST(FileSystem, FindFilesRecursionAndSort)
{
  TempDir tmp;
  ASSERT_TRUE(FileSystem::CreateDirectory(tmp.Join("C/deep").c_str(), true));
  ASSERT_TRUE(FileSystem::CreateDirectory(tmp.Join("a_dir").c_str(), false));
  WriteFile(tmp.Join("b"), "12");
  WriteFile(tmp.Join("D"), "");
  WriteFile(tmp.Join("C/deep/x.bin"), "");
  WriteFile(tmp.Join("C/y.bin"), "");
  // A link back to the top: the walk must end, and what it shows is not listed again.
  ASSERT_EQ(symlink(tmp.path().c_str(), tmp.Join("C/loop").c_str()), 0);

  const u32 all = FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_RECURSIVE |
                  FILESYSTEM_FIND_RELATIVE_PATHS | FILESYSTEM_FIND_SORT_BY_NAME;
  // Sorting puts folders before files and ignores case within each group, so a_dir comes before C,
  // which plain byte order would reverse. C/loop appears as an entry, but nothing below it does.
  EXPECT_EQ(Find(tmp.path(), "*", all), (Names{"a_dir", "C", "C/deep", "C/loop", "b", "C/deep/x.bin", "C/y.bin", "D"}));

  EXPECT_EQ(
      Find(tmp.path(), "*.bin", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RECURSIVE | FILESYSTEM_FIND_RELATIVE_PATHS),
      (Names{"C/deep/x.bin", "C/y.bin"}));
  // In a recursive search a plain name is compared with each file's own name, not with its path
  // below the start folder.
  EXPECT_EQ(Find(tmp.path(), "x.bin", FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_RECURSIVE),
            (Names{tmp.Join("C/deep/x.bin")}));

  // Contents of a folder come before the folder's own record.
  FileSystem::FindResultsArray results;
  // No sort flag here, because the order of the walk itself is being checked.
  FileSystem::FindFiles(tmp.Join("C").c_str(), "*",
                        FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_FOLDERS | FILESYSTEM_FIND_RECURSIVE |
                            FILESYSTEM_FIND_RELATIVE_PATHS,
                        &results);
  // Gives the index of a name in the results, or results.size() if it is absent.
  const auto position = [&results](std::string_view name)
  {
    return std::find_if(results.begin(), results.end(), [name](const auto& fd) { return fd.FileName == name; }) -
           results.begin();
  };
  EXPECT_LT(position("deep/x.bin"), position("deep"));

  const auto b = std::find_if(results.begin(), results.end(), [](const auto& fd) { return fd.FileName == "loop"; });
  ASSERT_NE(b, results.end());
  // A link to a folder is reported with the folder attribute alone, so the record does not show
  // that it is a link.
  EXPECT_EQ(b->Attributes, static_cast<u32>(FILESYSTEM_FILE_ATTRIBUTE_DIRECTORY));
}

TEST(FileSystem, CopyFilePath)
{
  TempDir tmp;
  const std::string src = tmp.Join("src");
  const std::string dst = tmp.Join("dst");
  std::string big(10000, '\0');
  // Stepping by 7 runs through all 256 byte values before repeating, zero included, so a copy that
  // stopped at a zero byte or shifted the data would not match.
  for (std::size_t i = 0; i < big.size(); i++)
    big[i] = static_cast<char>(i * 7);
  WriteFile(src, big);
  WriteFile(dst, "keep me");

  // With the last argument false an existing destination is refused and left as it was.
  EXPECT_FALSE(FileSystem::CopyFilePath(src.c_str(), dst.c_str(), false));
  EXPECT_EQ(ReadFile(dst), "keep me");
  EXPECT_TRUE(FileSystem::CopyFilePath(src.c_str(), dst.c_str(), true));
  EXPECT_EQ(ReadFile(dst), big);
  EXPECT_TRUE(FileSystem::CopyFilePath(src.c_str(), tmp.Join("new").c_str(), false));
  EXPECT_EQ(ReadFile(tmp.Join("new")), big);

  // Copying a file onto itself must not truncate it.
  EXPECT_FALSE(FileSystem::CopyFilePath(src.c_str(), src.c_str(), true));
  EXPECT_EQ(ReadFile(src), big);
  EXPECT_FALSE(FileSystem::CopyFilePath(tmp.Join("missing").c_str(), tmp.Join("other").c_str(), true));
  // A missing source must not leave an empty destination behind.
  EXPECT_FALSE(FileSystem::FileExists(tmp.Join("other").c_str()));
}

TEST(FileSystem, OpenExistingOrCreate)
{
  TempDir tmp;
  const std::string path = tmp.Join("lock.dat");
  {
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenExistingOrCreateManagedCFile(path.c_str(), 0);
    ASSERT_TRUE(fp);
    // The stream closes at the end of the block, which flushes these three bytes before the file
    // is opened again.
    std::fputs("abc", fp.get());
  }
  {
    // An existing file is opened for update, not truncated.
    FileSystem::ManagedCFilePtr fp = FileSystem::OpenExistingOrCreateManagedCFile(path.c_str(), 0);
    ASSERT_TRUE(fp);
    EXPECT_EQ(FileSystem::FSize64(fp.get()), 3);
  }

  Error error;
  EXPECT_FALSE(FileSystem::OpenExistingOrCreateManagedCFile(tmp.Join("missing/x").c_str(), 0, &error));
  EXPECT_TRUE(error.GetDescription().starts_with("errno 2: ")) << error.GetDescription();

  // This is a plain descriptor with no owner, so the caller has to close it.
  const int fd = FileSystem::OpenFDFile(path.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_LT(FileSystem::OpenFDFile(tmp.Join("missing").c_str(), O_RDONLY, 0), 0);
}

TEST(FileSystem, POSIXLockKeepsPosition)
{
  TempDir tmp;
  const std::string path = tmp.Join("locked");
  WriteFile(path, "0123456789");

  const int fd = FileSystem::OpenFDFile(path.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // A position other than zero would reveal a lock that moved the file offset and did not put it
  // back.
  ASSERT_EQ(lseek(fd, 4, SEEK_SET), 4);
  {
    FileSystem::POSIXLock lock(fd);
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);

    // Moving hands the lock over and leaves the source unlocked, so that only one of the two
    // objects releases it when the block ends.
    FileSystem::POSIXLock moved(std::move(lock));
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(moved.IsLocked());
  }
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);
  close(fd);

  // A lock that cannot be taken leaves an unlocked object, so callers need to check IsLocked().
  FileSystem::POSIXLock bad(-1);
  EXPECT_FALSE(bad.IsLocked());
}

TEST(FileSystem, ProgramAndWorkingDirectory)
{
  const std::string program = FileSystem::GetProgramPath();
  EXPECT_TRUE(Path::IsAbsolute(program));
  // Tied to the name of the test executable, so renaming that program means changing this line.
  EXPECT_EQ(Path::GetFileName(program), "common_tests");
  // Resolving the program path again changes nothing, so it holds no links or relative parts.
  EXPECT_EQ(Path::RealPath(program), program);

  EXPECT_TRUE(Path::IsAbsolute(FileSystem::GetWorkingDirectory()));
  EXPECT_FALSE(FileSystem::SetPathCompression(program.c_str(), true));
}
