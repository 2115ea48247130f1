#pragma once

#include "common/types.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Error;
class HTTPDownloader;

// Synchronisation of memory cards, save states and game settings with a folder or a WebDAV server.
namespace SaveSync
{
enum class Mode : u8
{
  Disabled,
  Folder,
  WebDAV,
  Count
};

std::optional<Mode> ParseModeName(const char* str);
const char* GetModeName(Mode mode);
const char* GetModeDisplayName(Mode mode);

// Whether the mode in the settings is one that syncs.
bool IsEnabled();

// Less than 2 seconds ago, or in the future: a file of that time may still change within its second.
bool IsTimestampTooRecent(s64 time);

// Counts of one run.
struct Result
{
  u32 sent = 0;
  u32 received = 0;
  u32 removed = 0;
  u32 conflicts = 0;
  u32 skipped = 0; // files left as they were because their backup couldn't be written
};

struct RemoteFile
{
  s64 size = 0;
  s64 mtime = 0;    // seconds since 1970, 0 when unknown
  std::string etag; // changes with the contents; empty when the store cannot give one yet
};
using RemoteFileList = std::map<std::string, RemoteFile, std::less<>>;

// What the last run saw of a file.
struct ManifestEntry
{
  u64 hash = 0; // XXH64 of the contents, seed 0
  s64 size = 0;
  s64 mtime = 0; // 0 when it was too recent to trust
  std::string etag;
};
// Keyed by the remote folder name, a slash and the file name.
using Manifest = std::map<std::string, ManifestEntry, std::less<>>;

// The manifest file's text for a store, and back; a text for another target gives an empty manifest.
std::string FormatManifest(std::string_view target, const Manifest& manifest);
Manifest ParseManifest(std::string_view text, std::string_view target);

// Whether a name from a store may become a local file name: no separators or NUL, not "." or "..".
bool IsUsableFileName(std::string_view name);

// The file that marks a store as the one a device synced with: its name holds the store's identity, so that a
// listing proves it. An empty folder where the store was (a drive that is not mounted) has none.
std::string GetStoreMarkerName(std::string_view id);
// The identity in a marker's name; nothing for another name.
std::optional<std::string> ParseStoreMarkerName(std::string_view name);

// The remote store.
class Backend
{
public:
  virtual ~Backend();

  // Files directly in dir; a folder that does not exist yet lists as empty.
  virtual bool ListFiles(std::string_view dir, RemoteFileList* out, Error* error) = 0;
  virtual std::optional<std::vector<u8>> ReadFile(std::string_view dir, std::string_view name, Error* error) = 0;
  // Creates the folder when needed.
  virtual bool WriteFile(std::string_view dir, std::string_view name, std::span<const u8> data, Error* error) = 0;
  // A file that is already gone counts as success.
  virtual bool DeleteFile(std::string_view dir, std::string_view name, Error* error) = 0;

  static std::unique_ptr<Backend> CreateFolder(std::string root);
  static std::unique_ptr<Backend> CreateWebDAV(std::string url, std::string username, std::string password);
};

// A folder that some other program keeps in sync between devices.
class FolderBackend final : public Backend
{
public:
  explicit FolderBackend(std::string root);
  ~FolderBackend() override;

  bool ListFiles(std::string_view dir, RemoteFileList* out, Error* error) override;
  std::optional<std::vector<u8>> ReadFile(std::string_view dir, std::string_view name, Error* error) override;
  bool WriteFile(std::string_view dir, std::string_view name, std::span<const u8> data, Error* error) override;
  bool DeleteFile(std::string_view dir, std::string_view name, Error* error) override;

private:
  std::string m_root;
};

// A folder on a WebDAV server; every operation waits for its requests.
class WebDAVBackend final : public Backend
{
public:
  struct Response
  {
    s32 status = -1; // -1 when nothing was delivered
    std::vector<u8> data;
  };

  WebDAVBackend(std::string url, std::string username, std::string password);
  ~WebDAVBackend() override;

  bool ListFiles(std::string_view dir, RemoteFileList* out, Error* error) override;
  std::optional<std::vector<u8>> ReadFile(std::string_view dir, std::string_view name, Error* error) override;
  bool WriteFile(std::string_view dir, std::string_view name, std::span<const u8> data, Error* error) override;
  bool DeleteFile(std::string_view dir, std::string_view name, Error* error) override;

  Response Perform(std::string method, std::string url, std::vector<std::string> headers, std::string body);
  std::string GetFolderURL(std::string_view dir) const;
  std::string GetFileURL(std::string_view dir, std::string_view name) const;
  const std::string& GetURL() const { return m_url; }

private:
  std::string m_url; // ends in "/"
  std::string m_auth_header;
  std::unique_ptr<HTTPDownloader> m_downloader;
};

// The small scanner for the multi-status answers of WebDAV servers: the contents of every element of that local
// name, in text order.
std::vector<std::string_view> FindXMLElements(std::string_view xml, std::string_view name);
// The five named entities decoded, surrounding white space removed.
std::string DecodeXMLText(std::string_view text);
// Seconds since 1970 (UTC) of an HTTP date; 0 when it cannot be read.
s64 ParseHTTPDate(std::string_view text);

// "card1 (conflict Study 2024-01-31 23-59).mcd" for card1.mcd, in local time.
std::string MakeConflictName(std::string_view name, std::string_view device, s64 time);

// One run; the counts are added to result, and on failure error says what failed first.
bool SyncNow(Result* result, Error* error);

// Runs when save sync is on, and reports the outcome on screen.
void SyncAndReport();

// The same on a thread of its own, with the folders as they are now, so that the caller does not wait for the files
// and the server; a boot waits for it. Nothing happens while such a run goes on.
void SyncAndReportInBackground();
// Returns when the run SyncAndReportInBackground started has ended.
void WaitForBackgroundRun();
} // namespace SaveSync
