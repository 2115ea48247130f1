/*
 * Finds and stores cover images for entries of the game list, in two separate ways.
 * FetchCoverImage matches one entry's titles against an index of a public box-art repository,
 * which LoadCoverIndex builds from git tree listings and keeps as a text file in the cache folder,
 * and then downloads the one picture. DownloadCovers fills in URL templates for the entries
 * without a cover and works through the addresses one by one. Neither keeps its list lock during a
 * download, so both look the entry up again by path before they write a file.
 */
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/progress_callback.h"
#include "common/string_util.h"

#include "util/http_downloader.h"
#include "util/translation.h"

#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/yaml_reader.h"
#include "core/ui/game_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

LOG_CHANNEL(GameList);

namespace GameList
{
namespace
{
// The public box-art repository: its git tree listings (followed by a branch or a tree's sha) and the raw files of
// its box-art folder (followed by an encoded file name).
constexpr const char* COVER_TREE_URL = "https://api.github.com/repos/libretro-thumbnails/Sony_-_PlayStation/git/trees/";
constexpr const char* COVER_RAW_URL =
    "https://raw.githubusercontent.com/libretro-thumbnails/Sony_-_PlayStation/master/Named_Boxarts/";
constexpr const char* COVER_INDEX_FILE = "cover_fetch_index.txt";
// In seconds, 604800 for seven days, as it is compared with a difference of file times.
constexpr s64 COVER_INDEX_MAX_AGE = 7 * 24 * 60 * 60;
constexpr u32 MAX_COVER_FETCHES = 4;
// In bytes; a longer body that is not a PNG is dropped instead of being taken for a file name.
constexpr size_t MAX_REDIRECT_NAME_LENGTH = 256;

// The two mutexes guard separate halves and are not held together: a fetch lets go of the index
// before it waits for a download slot.
struct CoverFetchState
{
  // Lower-cased name to the name as listed; loaded at most once per run.
  std::mutex index_mutex;
  std::unordered_map<std::string, std::string> index;
  bool index_loaded = false;

  std::mutex fetch_mutex;
  std::condition_variable fetch_cv;
  // Guarded by fetch_mutex and kept between 0 and MAX_COVER_FETCHES.
  u32 fetches_running = 0;
};
} // namespace

static CoverFetchState s_cover_fetch;

static std::vector<std::pair<std::string, std::string>> ParseGitTree(std::string_view json);
static std::optional<std::string> DownloadText(HTTPDownloader* downloader, const std::string& url);
static std::optional<std::vector<u8>> DownloadBinary(HTTPDownloader* downloader, const std::string& url);
static void LoadCoverIndex();
static bool IsPNGData(const std::vector<u8>& data);
static std::string LowerASCII(std::string_view text);
} // namespace GameList

// Returns the path and sha of each item in listing order. The JSON goes through the YAML reader,
// whose flow syntax covers it. Without a "tree" sequence the result is empty, which callers handle
// like a listing with no match.
std::vector<std::pair<std::string, std::string>> GameList::ParseGitTree(std::string_view json)
{
  std::vector<std::pair<std::string, std::string>> ret;

  YAMLReader::ErrorHandlers handlers;
  handlers.parse_error = [](u32 line, u32 column, size_t, std::string_view message)
  { WARNING_LOG("Tree listing: line {} column {}: {}", line, column, message); };
  handlers.general_error = [](std::string_view message) { WARNING_LOG("Tree listing: {}", message); };
  const YAMLReader::Node root = YAMLReader::Parse(json, handlers);

  const YAMLReader::Node* tree = root.Find("tree");
  if (!tree || tree->type != YAMLReader::Node::Type::Sequence)
    return ret;

  for (const YAMLReader::Node& item : tree->children)
  {
    const YAMLReader::Node* path = item.Find("path");
    const YAMLReader::Node* sha = item.Find("sha");
    if (!path || !sha || path->type != YAMLReader::Node::Type::Scalar || sha->type != YAMLReader::Node::Type::Scalar)
      continue;
    ret.emplace_back(path->scalar, sha->scalar);
  }

  return ret;
}

// Turns the downloader's callback into a blocking call. A status other than 200 gives none, while
// a 200 with no content gives an empty vector, so callers that need data check for both.
std::optional<std::vector<u8>> GameList::DownloadBinary(HTTPDownloader* downloader, const std::string& url)
{
  std::optional<std::vector<u8>> ret;
  downloader->CreateRequest(url,
                            [&ret](s32 status_code, const std::string&, HTTPDownloader::Request::Data data)
                            {
                              if (status_code == 200)
                                ret = std::move(data);
                            });
  // Has to finish before the return, as the callback writes to the local ret through a reference.
  downloader->WaitForAllRequests();
  return ret;
}

std::optional<std::string> GameList::DownloadText(HTTPDownloader* downloader, const std::string& url)
{
  const std::optional<std::vector<u8>> data = DownloadBinary(downloader, url);
  if (!data.has_value())
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data->data()), data->size());
}

// Changes only A to Z, whatever the locale. Bytes of UTF-8 sequences stay as they are, so accented
// letters match only in the same case.
std::string GameList::LowerASCII(std::string_view text)
{
  std::string ret(text);
  for (char& ch : ret)
  {
    if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch - 'A' + 'a');
  }
  return ret;
}

bool GameList::IsPNGData(const std::vector<u8>& data)
{
  static constexpr std::array<u8, 8> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The eight signature bytes and at least one more; the picture itself is not decoded.
  return data.size() >= 9 && std::equal(signature.begin(), signature.end(), data.begin());
}

// Called with index_mutex held, and may block on two downloads: the root tree gives the sha of the
// box-art folder, and that sha gives the folder's listing.
void GameList::LoadCoverIndex()
{
  const std::string index_path = Path::Combine(EmuFolders::Cache, COVER_INDEX_FILE);

  FILESYSTEM_STAT_DATA sd;
  const bool exists = FileSystem::StatFile(index_path.c_str(), &sd);
  std::string text;
  // sd is read only when the file exists. A file eight days old (691200 seconds) is downloaded
  // again; one of exactly seven days is still used.
  if (!exists || (static_cast<s64>(std::time(nullptr)) - sd.ModificationTime) > COVER_INDEX_MAX_AGE)
  {
    if (std::unique_ptr<HTTPDownloader> downloader = HTTPDownloader::Create(Host::GetHTTPUserAgent()))
    {
      std::string sha;
      if (const std::optional<std::string> root =
              DownloadText(downloader.get(), std::string(COVER_TREE_URL) + "master"))
      {
        for (const auto& [path, item_sha] : ParseGitTree(root.value()))
        {
          if (path == "Named_Boxarts")
            sha = item_sha;
        }
      }

      if (!sha.empty())
      {
        if (const std::optional<std::string> listing = DownloadText(downloader.get(), COVER_TREE_URL + sha))
        {
          for (const auto& [path, item_sha] : ParseGitTree(listing.value()))
          {
            if (path.ends_with(".png"))
            {
              // Drops the four characters of ".png", so "Foo (USA).png" becomes the line "Foo
              // (USA)". FetchCoverImage puts the extension back.
              text.append(path, 0, path.size() - 4);
              text.push_back('\n');
            }
          }
        }
      }
    }

    // A failed download leaves the old file and its date alone, so the next load tries the
    // download again.
    if (!text.empty())
      FileSystem::WriteStringToFile(index_path.c_str(), text);
    else
      WARNING_LOG("Could not download the cover art index.");
  }

  // Text is empty here when the file was recent enough or when the download failed; in both cases
  // the file on disk is used, however old it is.
  if (text.empty() && exists)
    text = FileSystem::ReadFileToString(index_path.c_str()).value_or(std::string());

  for (const std::string_view line : StringUtil::SplitString(text, '\n', true))
    s_cover_fetch.index.emplace(LowerASCII(line), std::string(line));
}

// Works in stages, each under its own lock: copy the titles, match them in the index, wait for a
// slot, download, then store. A stage that fails ends in an empty path.
std::string GameList::FetchCoverImage(const std::string& path)
{
  std::vector<std::string> names;
  {
    const auto lock = GetLock();
    const Entry* entry = GetEntryForPath(path);
    if (!entry)
      return {};
    // Copied because the lock is released before the slow steps. The entry's own title is tried
    // first, then the database title if it differs.
    names.push_back(entry->title);
    if (const GameDatabase::Entry* dbentry = GameDatabase::GetEntryForSerial(entry->serial);
        dbentry && dbentry->title != entry->title)
    {
      names.push_back(dbentry->title);
    }
  }

  std::string match;
  {
    const std::lock_guard lock(s_cover_fetch.index_mutex);
    if (!s_cover_fetch.index_loaded)
    {
      // Set before loading, so a failed load is not repeated by every later fetch;
      // ResetCoverFetchIndex allows another. Other threads wait on the mutex meanwhile and never
      // search a half-filled index.
      s_cover_fetch.index_loaded = true;
      LoadCoverIndex();
    }

    for (std::string name : names)
    {
      for (char& ch : name)
      {
        // The repository's file names have '_' in place of these characters. "Ace & Bo: Go?"
        // becomes "Ace _ Bo_ Go_", is looked up as "ace _ bo_ go_", and then with " (disc 1)"
        // added.
        if (std::string_view("&*/:`<>?\\|\"").find(ch) != std::string_view::npos)
          ch = '_';
      }
      // The index is keyed in lower case, the first disc's tag included.
      const std::string key = LowerASCII(name);
      auto it = s_cover_fetch.index.find(key);
      if (it == s_cover_fetch.index.end())
        it = s_cover_fetch.index.find(key + " (disc 1)");
      if (it != s_cover_fetch.index.end())
      {
        match = it->second;
        break;
      }
    }
  }
  if (match.empty())
    return {};

  {
    std::unique_lock lock(s_cover_fetch.fetch_mutex);
    // The slot is held for the whole fetch, including a second request for a redirected name.
    s_cover_fetch.fetch_cv.wait(lock, []() { return s_cover_fetch.fetches_running < MAX_COVER_FETCHES; });
    s_cover_fetch.fetches_running++;
  }

  std::optional<std::vector<u8>> body;
  if (std::unique_ptr<HTTPDownloader> downloader = HTTPDownloader::Create(Host::GetHTTPUserAgent()))
  {
    // Uses the name as listed, not the lower-case key, because the address is case-sensitive.
    body = DownloadBinary(downloader.get(), COVER_RAW_URL + Path::URLEncode(match + ".png"));

    // A short body names another file of the folder, which is followed once.
    if (body.has_value() && !IsPNGData(body.value()) && !body->empty() && body->size() <= MAX_REDIRECT_NAME_LENGTH)
    {
      // The body has no terminating zero, so its size is passed. The name is used as received,
      // with no extension added.
      const std::string other(reinterpret_cast<const char*>(body->data()), body->size());
      body = DownloadBinary(downloader.get(), COVER_RAW_URL + Path::URLEncode(other));
    }
    // Also drops a second body that is again not a PNG, so the redirect cannot go on.
    if (body.has_value() && !IsPNGData(body.value()))
      body.reset();
  }

  {
    // Failures above only leave body empty, so they get here too. A return placed before this
    // would keep the slot taken for good.
    const std::lock_guard lock(s_cover_fetch.fetch_mutex);
    s_cover_fetch.fetches_running--;
  }
  // One slot was freed, so waking one waiter is enough.
  s_cover_fetch.fetch_cv.notify_one();

  if (!body.has_value())
    return {};

  // Held until the return, so that no other holder of the lock can add a cover between the check
  // and the write.
  const auto lock = GetLock();
  const Entry* entry = GetEntryForPath(path);
  if (!entry)
    return {};

  // A cover stored during the download is kept and returned instead of being overwritten.
  std::string existing = GetCoverImagePathForEntry(entry);
  if (!existing.empty())
    return existing;

  std::string cover_path = GetNewCoverImagePathForEntry(entry, "cover.png", false);
  if (cover_path.empty() || !FileSystem::WriteBinaryFile(cover_path.c_str(), body->data(), body->size()))
    return {};
  return cover_path;
}

// True means that the downloads were started: it is also returned after a cancel or when no
// address gave a picture.
bool GameList::DownloadCovers(const std::vector<std::string>& url_templates, bool use_serial,
                              ProgressCallback* progress,
                              std::function<void(const Entry* entry, std::string save_path)> save_callback)
{
  if (!progress)
    progress = ProgressCallback::NullProgressCallback;

  bool has_title = false, has_file_title = false, has_serial = false;
  for (const std::string& url_template : url_templates)
  {
    has_title |= (url_template.find("${title}") != std::string::npos);
    has_file_title |= (url_template.find("${filetitle}") != std::string::npos);
    has_serial |= (url_template.find("${serial}") != std::string::npos);
  }
  if (!has_title && !has_file_title && !has_serial)
  {
    progress->DisplayError(
        Host::TranslateToStringView("GameList", "URL template must contain at least one of ${title}, ${filetitle}, or "
                                                "${serial}."));
    return false;
  }

  // Entry path and address, one pair for each template. Three entries without covers and two
  // templates give six pairs, grouped by entry, so earlier templates take precedence. Paths are
  // kept because entry pointers must not outlive the lock.
  std::vector<std::pair<std::string, std::string>> download_urls;
  {
    const auto lock = GetLock();
    for (u32 i = 0; i < GetEntryCount(); i++)
    {
      const Entry* entry = GetEntryByIndex(i);
      if (!GetCoverImagePathForEntry(entry).empty())
        continue;

      for (const std::string& url_template : url_templates)
      {
        std::string url = url_template;
        if (has_title)
          StringUtil::ReplaceAll(&url, "${title}", Path::URLEncode(entry->title));
        if (has_file_title)
        {
          const std::string display_name = FileSystem::GetDisplayNameFromPath(entry->path);
          StringUtil::ReplaceAll(&url, "${filetitle}", Path::URLEncode(Path::GetFileTitle(display_name)));
        }
        if (has_serial)
          StringUtil::ReplaceAll(&url, "${serial}", Path::URLEncode(entry->serial));
        download_urls.emplace_back(entry->path, std::move(url));
      }
    }
  }
  if (download_urls.empty())
  {
    progress->DisplayError(Host::TranslateToStringView("GameList", "No URLs to download enumerated."));
    return false;
  }

  std::unique_ptr<HTTPDownloader> downloader = HTTPDownloader::Create(Host::GetHTTPUserAgent());
  if (!downloader)
  {
    progress->DisplayError(Host::TranslateToStringView("GameList", "Failed to create HTTP downloader."));
    return false;
  }

  progress->SetCancellable(true);
  progress->SetProgressRange(static_cast<u32>(download_urls.size()));
  for (auto& [entry_path, url] : download_urls)
  {
    // Checked between downloads only; one that is running is finished first.
    if (progress->IsCancelled())
      break;

    {
      const auto lock = GetLock();
      const Entry* entry = GetEntryForPath(entry_path);
      // Gone, or an earlier address of the entry gave it a cover.
      if (!entry || !GetCoverImagePathForEntry(entry).empty())
      {
        // Skipped addresses count too, so that the progress still reaches its full range.
        progress->IncrementProgressValue();
        continue;
      }
      progress->SetStatusText(fmt::format(
          fmt::runtime(Host::TranslateToStringView("GameList", "Downloading cover for {}...")), entry->title));
    }

    // save_callback is captured by reference, which holds because each request is waited for
    // within this loop.
    downloader->CreateRequest(
        url,
        [entry_path = entry_path, decoded_url = Path::URLDecode(url), use_serial,
         &save_callback](s32 status_code, const std::string& content_type, HTTPDownloader::Request::Data data)
        {
          // The entry stays without a cover, so its next address is tried.
          if (status_code != 200 || data.empty())
            return;

          const auto lock = GetLock();
          const Entry* entry = GetEntryForPath(entry_path);
          if (!entry || !GetCoverImagePathForEntry(entry).empty())
            return;

          std::string write_name;
          if (const std::string extension = HTTPDownloader::GetExtensionForContentType(content_type);
              !extension.empty())
          {
            write_name = fmt::format("cover.{}", extension);
          }
          else if (const size_t slash = decoded_url.find('/'), dot = decoded_url.find('.');
                   slash != std::string::npos && dot != std::string::npos && slash < dot)
          {
            write_name = std::string(Path::GetFileName(decoded_url));
          }
          else
          {
            write_name = "cover.jpg";
          }

          const std::string write_path = GetNewCoverImagePathForEntry(entry, write_name.c_str(), use_serial);
          if (write_path.empty() || !FileSystem::WriteBinaryFile(write_path.c_str(), data.data(), data.size()))
            return;
          // Runs with the list lock held; the entry pointer is good only during the call.
          if (save_callback)
            save_callback(entry, write_path);
        });
    // Waiting here lets the cover check for the next address see the file just written.
    downloader->WaitForAllRequests();
    progress->IncrementProgressValue();
  }

  return true;
}

// Clears only the index in memory. The cache file stays, so the next fetch reads it again unless
// it is too old. Blocks while a load is running.
void GameList::Internal::ResetCoverFetchIndex()
{
  const std::lock_guard lock(s_cover_fetch.index_mutex);
  s_cover_fetch.index.clear();
  s_cover_fetch.index_loaded = false;
}
