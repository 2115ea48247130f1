/*
 * Presents the disc images listed in a playlist as one image that can change discs. Open parses
 * the list into entries and switches to the first; SwitchSubImage opens the wanted file, copies
 * its table of contents into this object and only then replaces the old image. Sector and
 * subchannel reads are forwarded to the open image with the index they were given, so they need a
 * successful Open first. Titles come from the file names and are available for discs that are not
 * open.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/string_util.h"

#include "util/cd_image/cd_image.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

LOG_CHANNEL(CDImageMemory);

namespace
{

// The discs of a multi-disc set, one open at a time; the table of contents is the open disc's.
class CDImageM3u final : public CDImage
{
public:
  CDImageM3u();
  ~CDImageM3u() override;

  bool Open(const char* path, bool apply_patches, Error* error);

  bool ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index) override;
  bool HasNonStandardSubchannel() const override;
  bool LoadSubchannelReplacementFile(std::string_view path) override;
  bool ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index) override;
  bool HasSubImages() const override;
  u32 GetSubImageCount() const override;
  u32 GetCurrentSubImage() const override;
  bool SwitchSubImage(u32 index, Error* error) override;
  std::string GetSubImageMetadata(u32 index, std::string_view type) const override;

private:
  struct Entry
  {
    std::string filename;
    std::string title;
  };

  std::vector<Entry> m_entries;
  std::unique_ptr<CDImage> m_current_image;
  // Matches no entry, so the first SwitchSubImage(0) from Open does not take the already-open
  // shortcut.
  u32 m_current_image_index = UINT32_C(0xFFFFFFFF);
  bool m_apply_patches = false;
};

} // namespace

CDImageM3u::CDImageM3u() = default;

CDImageM3u::~CDImageM3u() = default;

std::vector<std::string> CDImage::ParseM3uFilenames(std::string_view m3u_path, std::string_view buffer)
{
  std::vector<std::string> result;
  for (const std::string_view piece : StringUtil::SplitString(buffer, '\n', true))
  {
    // Stripping also removes the carriage return that CRLF files leave after the split, and lets
    // indented comments be recognised.
    const std::string_view line = StringUtil::StripWhitespace(piece);
    if (line.empty() || line[0] == '#')
      continue;

    // Converted first so that the test for an absolute path sees the native form. A line disc1.cue
    // in the playlist /games/set.m3u becomes /games/disc1.cue.
    std::string path = Path::ToNativePath(line);
    if (!Path::IsAbsolute(path))
      path = Path::BuildRelativePath(m3u_path, path);
    result.push_back(std::move(path));
  }
  return result;
}

// An unreadable playlist and one without entries both give an empty list.
std::vector<std::string> CDImage::ReadM3uFilenames(const char* path)
{
  const std::optional<std::string> text = FileSystem::ReadFileToString(path);
  if (!text.has_value())
    return {};
  return ParseM3uFilenames(path, text.value());
}

bool CDImageM3u::Open(const char* path, bool apply_patches, Error* error)
{
  std::FILE* fp = FileSystem::OpenSharedCFile(path, "rb", FileSystem::FileShareMode::DenyWrite, error);
  if (!fp)
    return false;

  std::optional<std::string> m3u_file = FileSystem::ReadFileToString(fp);
  std::fclose(fp);
  if (!m3u_file.has_value() || m3u_file->empty())
  {
    Error::SetStringView(error, "Failed to read M3u file");
    return false;
  }

  m_filename = path;
  m_apply_patches = apply_patches;

  for (std::string& entry_path : ParseM3uFilenames(path, m3u_file.value()))
  {
    DEV_LOG("Read path from m3u: '{}'", entry_path);
    Entry entry;
    // The title is taken before the move below, which would leave entry_path without its text.
    entry.title = Path::GetFileTitle(entry_path);
    entry.filename = std::move(entry_path);
    m_entries.push_back(std::move(entry));
  }

  INFO_LOG("Loaded {} paths from m3u '{}'", m_entries.size(), path);
  if (m_entries.empty())
  {
    Error::SetStringFmt(error, "No disc images are listed in '{}'", Path::GetFileName(path));
    return false;
  }

  return SwitchSubImage(0, error);
}

bool CDImageM3u::ReadSubChannelQ(SubChannelQ* subq, const Index& index, LBA lba_in_index)
{
  return m_current_image->ReadSubChannelQ(subq, index, lba_in_index);
}

bool CDImageM3u::HasNonStandardSubchannel() const
{
  return m_current_image->HasNonStandardSubchannel();
}

// Applies to the open disc only: a switch opens a new image object, so what was loaded here goes
// with the old one.
bool CDImageM3u::LoadSubchannelReplacementFile(std::string_view path)
{
  return m_current_image->LoadSubchannelReplacementFile(path);
}

bool CDImageM3u::ReadSectorFromIndex(void* buffer, const Index& index, LBA lba_in_index)
{
  // The index must belong to the open disc, since its file offsets are meaningful only for that
  // image's files.
  return m_current_image->ReadSectorFromIndex(buffer, index, lba_in_index);
}

bool CDImageM3u::HasSubImages() const
{
  return true;
}

u32 CDImageM3u::GetSubImageCount() const
{
  return static_cast<u32>(m_entries.size());
}

u32 CDImageM3u::GetCurrentSubImage() const
{
  return m_current_image_index;
}

bool CDImageM3u::SwitchSubImage(u32 index, Error* error)
{
  // Asking for the disc that is already open succeeds without reopening it, and so leaves the read
  // position alone.
  if (index >= m_entries.size())
    return false;
  else if (index == m_current_image_index)
    return true;

  const Entry& entry = m_entries[index];

  // A playlist inside a playlist could list itself and recurse without end.
  if (StringUtil::EqualNoCase(Path::GetExtension(entry.filename), "m3u"))
  {
    ERROR_LOG("Failed to load subimage {} ({})", index, entry.filename);
    Error::SetStringFmt(error, "Playlist entry '{}' is itself a playlist, which is not supported.", entry.filename);
    return false;
  }

  // The previous image stays open meanwhile, and each disc gets the patch setting given to Open.
  std::unique_ptr<CDImage> new_image = CDImage::Open(entry.filename.c_str(), m_apply_patches, error);
  if (!new_image)
  {
    ERROR_LOG("Failed to load subimage {} ({})", index, entry.filename);
    return false;
  }

  // Checked before anything changes, so that a disc without a readable start keeps the previous one.
  if (!new_image->Seek(1, Position{0, 0, 0}))
  {
    ERROR_LOG("Failed to load subimage {} ({})", index, entry.filename);
    Error::SetStringView(error, "Failed to seek to start after sub-image change.");
    return false;
  }

  // Copied before the pointer is moved away, and before the seek below, which positions this
  // object within the new disc's tracks; the seek above moved only new_image.
  CopyTOC(new_image.get());
  m_current_image = std::move(new_image);
  m_current_image_index = index;
  return Seek(1, Position{0, 0, 0});
}

std::string CDImageM3u::GetSubImageMetadata(u32 index, std::string_view type) const
{
  if (index >= m_entries.size())
    return {};

  // Both keys give the same text, as the stored title was made from the same file name; other keys
  // go to the base class.
  if (type == "title")
    return m_entries[index].title;
  else if (type == "file_title")
    return std::string(Path::GetFileTitle(m_entries[index].filename));

  return CDImage::GetSubImageMetadata(index, type);
}

std::unique_ptr<CDImage> CDImage::OpenM3uImage(const char* path, bool apply_patches, Error* error)
{
  std::unique_ptr<CDImageM3u> image = std::make_unique<CDImageM3u>();
  if (!image->Open(path, apply_patches, error))
    return {};

  return image;
}
