/*
 * Carries out the store operations of save sync as HTTP requests to a WebDAV folder and turns the
 * answers into file lists, bytes or an error text. Each operation builds its URL from m_url, sends
 * it through Perform, which blocks until the request is over, and judges the status code itself;
 * GetReason words the failures. A listing passes the multi-status body through FindXMLElements,
 * then DecodeXMLText and ParseHTTPDate for the values. The constructor prepares what the
 * operations share: the URL with its final slash, the Authorization header and the downloader,
 * which may be null.
 */
#include "common/error.h"
#include "common/string_util.h"

#include "util/http_downloader.h"

#include "core/services/save_sync.h"

#include <fmt/format.h>

#include <array>
#include <ctime>

// Nothing here logs: the error texts go to the caller, and none of them holds the credentials.

namespace SaveSync
{
static constexpr float WEBDAV_TIMEOUT = 10.0f;

// These are the four properties ListFiles reads; one that is read there has to be asked for here
// as well.
static constexpr std::string_view PROPFIND_BODY =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/>"
    "<d:getcontentlength/><d:getlastmodified/><d:getetag/></d:prop></d:propfind>";

static std::string GetReason(s32 status, bool have_transport);
static s64 DaysFromCivil(s64 year, s64 month, s64 day);
} // namespace SaveSync

// Gives the end of a sentence, without a full stop, for the callers to embed. The transport test
// comes first because Perform reports -1 without a downloader, which would otherwise read as an
// unreachable server.
std::string SaveSync::GetReason(s32 status, bool have_transport)
{
  // Without a transport no request leaves the machine: the server is not to blame.
  if (!have_transport)
    return "this build has no HTTP transport";
  if (status <= 0)
    return "the server couldn't be reached";
  if (status == 401 || status == 403)
    return "the server refused the username or password";
  return fmt::format("HTTP {}", status);
}

SaveSync::WebDAVBackend::WebDAVBackend(std::string url, std::string username, std::string password)
    : m_url(std::move(url))
{
  // GetFolderURL and GetFileURL append straight to m_url, so "dav/sync" has to become "dav/sync/"
  // or the folder name would run into "sync".
  if (!m_url.ends_with('/'))
    m_url.push_back('/');
  // With an empty username no Authorization header is sent, and the password goes unused.
  if (!username.empty())
  {
    m_auth_header =
        fmt::format("Authorization: Basic {}", StringUtil::EncodeBase64(fmt::format("{}:{}", username, password)));
  }

  // A null downloader is kept as it is: Perform then answers with status -1, and the operations
  // report the missing transport.
  m_downloader = HTTPDownloader::Create(HTTPDownloader::DEFAULT_USER_AGENT);
  if (m_downloader)
    m_downloader->SetTimeout(WEBDAV_TIMEOUT);
}

// Defined here because the header only forward-declares HTTPDownloader, and unique_ptr needs the
// complete type to destroy it.
SaveSync::WebDAVBackend::~WebDAVBackend()
{
  m_downloader.reset();
}

std::string SaveSync::WebDAVBackend::GetFolderURL(std::string_view dir) const
{
  // The sync folder itself, where the store's marker lies.
  if (dir.empty())
    return m_url;
  return fmt::format("{}{}/", m_url, StringUtil::EncodeURLComponent(dir));
}

// Folder and name are encoded separately, so the slash between them stays a path separator.
std::string SaveSync::WebDAVBackend::GetFileURL(std::string_view dir, std::string_view name) const
{
  return fmt::format("{}{}", GetFolderURL(dir), StringUtil::EncodeURLComponent(name));
}

SaveSync::WebDAVBackend::Response SaveSync::WebDAVBackend::Perform(std::string method, std::string url,
                                                                   std::vector<std::string> headers, std::string body)
{
  // Status stays -1 unless the callback runs, so callers can treat "no answer" like any other
  // unexpected status.
  Response response;
  if (!m_downloader)
    return response;

  if (!m_auth_header.empty())
    headers.push_back(m_auth_header);

  // The callback writes to the local response by reference, so the wait below must come before the
  // return; otherwise a late answer would write to a dead stack frame.
  m_downloader->CreateCustomRequest(std::move(method), std::move(url), std::move(headers), std::move(body),
                                    [&response](s32 status_code, const std::string&, HTTPDownloader::Request::Data data)
                                    {
                                      response.status = status_code;
                                      response.data = std::move(data);
                                    });
  m_downloader->WaitForAllRequests();
  return response;
}

bool SaveSync::WebDAVBackend::ListFiles(std::string_view dir, RemoteFileList* out, Error* error)
{
  // Cleared before the request, so a failed listing leaves no entries of an earlier one.
  out->clear();

  // Depth 1 asks for the folder itself and its direct children. The folder's own entry drops out
  // below, as it is a collection.
  const Response resp =
      Perform("PROPFIND", GetFolderURL(dir), {"Depth: 1", "Content-Type: application/xml; charset=utf-8"},
              std::string(PROPFIND_BODY));
  if (resp.status == 404)
  {
    // A category folder that does not exist yet lists as empty, but only inside a sync folder that exists: a wrong
    // address must not read as a store where every file was deleted.
    const Response base = Perform("PROPFIND", m_url, {"Depth: 0", "Content-Type: application/xml; charset=utf-8"},
                                  std::string(PROPFIND_BODY));
    // 207 is Multi-Status, the success code of PROPFIND. For an empty dir the probe asks for the
    // same URL again, so a missing root ends in the error below and not in an empty list.
    if (base.status == 207)
      return true;
    if (base.status == 404)
      Error::SetStringFmt(error, "Listing '{}' on the WebDAV server failed: the folder {} does not exist.", dir, m_url);
    else
      Error::SetStringFmt(error, "Listing '{}' on the WebDAV server failed: {}.", dir,
                          GetReason(base.status, m_downloader != nullptr));
    return false;
  }
  if (resp.status != 207)
  {
    Error::SetStringFmt(error, "Listing '{}' on the WebDAV server failed: {}.", dir,
                        GetReason(resp.status, m_downloader != nullptr));
    return false;
  }

  // The views found below point into resp.data, so resp has to live until the loop ends.
  const std::string_view body(reinterpret_cast<const char*>(resp.data.data()), resp.data.size());
  const s64 now = static_cast<s64>(std::time(nullptr));
  for (const std::string_view response : FindXMLElements(body, "response"))
  {
    // A folder is marked by a collection element inside resourcetype, usually an empty one such as
    // <d:collection/>. FindXMLElements returns an empty view for it, so the test is whether one
    // was found, not whether it has text.
    const std::vector<std::string_view> resourcetype = FindXMLElements(response, "resourcetype");
    if (!resourcetype.empty() && !FindXMLElements(resourcetype.front(), "collection").empty())
      continue;

    const std::vector<std::string_view> href = FindXMLElements(response, "href");
    // XML escaping is the outer layer and comes off first. The href "%26lt;" stands for a file
    // named "&lt;"; URL decoding it first would let the XML step turn it into "<".
    std::string path = href.empty() ? std::string() : StringUtil::DecodeURLComponent(DecodeXMLText(href.front()));
    while (!path.empty() && path.back() == '/')
      path.pop_back();
    const size_t slash = path.rfind('/');
    const std::string_view name =
        (slash == std::string::npos) ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // The name becomes a local file name: one that could leave the save folder is not listed.
    if (!IsUsableFileName(name))
      continue;

    // A missing element gives an empty string, so a server that leaves out a property doesn't cost
    // the file its place in the list.
    const auto first_text = [&response](std::string_view element)
    {
      const std::vector<std::string_view> found = FindXMLElements(response, element);
      return found.empty() ? std::string() : DecodeXMLText(found.front());
    };

    RemoteFile file;
    const std::string length = first_text("getcontentlength");
    file.size = StringUtil::FromChars<s64>(length).value_or(0);
    file.mtime = ParseHTTPDate(first_text("getlastmodified"));
    file.etag = first_text("getetag");
    // Size and time stand in for a missing etag, as in "131072:1700000000". A file changed less
    // than 2 seconds ago, or dated in the future, keeps an empty one: a second write within that
    // second could leave both values the same.
    if (file.etag.empty() && (now - file.mtime) > 1)
      file.etag = fmt::format("{}:{}", file.size, file.mtime);
    // emplace keeps the first entry when a name appears twice.
    out->emplace(std::string(name), std::move(file));
  }

  return true;
}

std::optional<std::vector<u8>> SaveSync::WebDAVBackend::ReadFile(std::string_view dir, std::string_view name,
                                                                 Error* error)
{
  Response resp = Perform("GET", GetFileURL(dir, name), {}, {});
  if (resp.status != 200)
  {
    Error::SetStringFmt(error, "Downloading '{}' from the WebDAV server failed: {}.", name,
                        GetReason(resp.status, m_downloader != nullptr));
    return std::nullopt;
  }
  // The move is spelled out because resp.data is a member, which a plain return would copy. An
  // empty file gives an empty vector, distinct from the nullopt of a failure.
  return std::move(resp.data);
}

bool SaveSync::WebDAVBackend::WriteFile(std::string_view dir, std::string_view name, std::span<const u8> data,
                                        Error* error)
{
  const std::string url = GetFileURL(dir, name);
  const std::string body(reinterpret_cast<const char*>(data.data()), data.size());
  // The body is passed as a copy, since the retry below may need it again.
  Response resp = Perform("PUT", url, {"Content-Type: application/octet-stream"}, body);
  // Servers answer 409, some 404, when the parent folder is missing. Creating folders only then
  // saves requests on the usual upload.
  if (resp.status == 409 || resp.status == 404)
  {
    // The order matters: MKCOL makes one level only, so the root has to exist before the folder
    // inside it.
    for (const std::string& folder : {m_url, GetFolderURL(dir)})
    {
      const Response mkcol = Perform("MKCOL", folder, {}, {});
      // 201 means created, 405 that something already exists at that URL; both let the upload go
      // on.
      if (mkcol.status != 201 && mkcol.status != 405)
      {
        Error::SetStringFmt(error, "Creating '{}' on the WebDAV server failed: {}.", folder,
                            GetReason(mkcol.status, m_downloader != nullptr));
        return false;
      }
    }
    resp = Perform("PUT", url, {"Content-Type: application/octet-stream"}, body);
  }

  if (resp.status != 200 && resp.status != 201 && resp.status != 204)
  {
    Error::SetStringFmt(error, "Uploading '{}' to the WebDAV server failed: {}.", name,
                        GetReason(resp.status, m_downloader != nullptr));
    return false;
  }
  return true;
}

bool SaveSync::WebDAVBackend::DeleteFile(std::string_view dir, std::string_view name, Error* error)
{
  const Response resp = Perform("DELETE", GetFileURL(dir, name), {}, {});
  // 404 passes here, unlike in ReadFile, so repeating a delete gives the same result.
  if (resp.status != 200 && resp.status != 204 && resp.status != 404)
  {
    Error::SetStringFmt(error, "Deleting '{}' on the WebDAV server failed: {}.", name,
                        GetReason(resp.status, m_downloader != nullptr));
    return false;
  }
  return true;
}

// The views returned point into xml, which must outlive them. Prefixes are ignored because servers
// choose their own: "d:href" and "D:href" both match "href". The search ends at the first
// incomplete tag, keeping what was found so far.
std::vector<std::string_view> SaveSync::FindXMLElements(std::string_view xml, std::string_view name)
{
  std::vector<std::string_view> found;
  size_t pos = 0;
  for (;;)
  {
    const size_t lt = xml.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= xml.size())
      break;
    const char next = xml[lt + 1];
    if (next == '/' || next == '?' || next == '!')
    {
      pos = lt + 1;
      continue;
    }

    const size_t name_end = xml.find_first_of("\t\n\r />", lt + 1);
    if (name_end == std::string_view::npos)
      break;
    const std::string_view tag = xml.substr(lt + 1, name_end - (lt + 1));
    const size_t colon = tag.find(':');
    const std::string_view local = (colon == std::string_view::npos) ? tag : tag.substr(colon + 1);
    if (local != name)
    {
      // Moves past the '<' only, so the children of an element with another name are searched too.
      pos = lt + 1;
      continue;
    }

    const size_t gt = xml.find('>', name_end);
    if (gt == std::string_view::npos)
      break;
    if (xml[gt - 1] == '/')
    {
      // A self-closing element counts as found, with an empty view as its contents.
      found.push_back(xml.substr(gt, 0));
      pos = lt + 1;
      continue;
    }

    // The closing tag is built from the full tag with its prefix, as in "</d:response>".
    const std::string closing = fmt::format("</{}>", tag);
    const size_t close = xml.find(closing, gt + 1);
    if (close == std::string_view::npos)
      break;
    found.push_back(xml.substr(gt + 1, close - (gt + 1)));
    pos = close + 1;
  }
  return found;
}

std::string SaveSync::DecodeXMLText(std::string_view text)
{
  static constexpr std::array<std::pair<std::string_view, char>, 5> entities = {{
      {"&amp;", '&'},
      {"&lt;", '<'},
      {"&gt;", '>'},
      {"&quot;", '"'},
      {"&apos;", '\''},
  }};

  std::string out;
  out.reserve(text.size());
  // One pass over the input, so decoded text is never decoded again: "&amp;lt;" becomes "&lt;",
  // not "<". An '&' that starts none of the five entities is copied as it is.
  for (size_t i = 0; i < text.size();)
  {
    bool replaced = false;
    if (text[i] == '&')
    {
      for (const auto& [entity, ch] : entities)
      {
        if (text.substr(i).starts_with(entity))
        {
          out.push_back(ch);
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced)
      out.push_back(text[i++]);
  }
  StringUtil::StripWhitespace(&out);
  return out;
}

// Days from 1970-01-01 to a Gregorian date, negative before it. For 1970-01-01 the year becomes
// 1969, giving era 4, year_of_era 369, day_of_year 306 and day_of_era 135080; 4 * 146097 + 135080
// - 719468 is 0.
s64 SaveSync::DaysFromCivil(s64 year, s64 month, s64 day)
{
  // Years counted from March, so the leap day ends a year; eras of 400 years repeat exactly.
  year -= (month <= 2) ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted to round down: January of year
  // 0 counts as year -1, which belongs to era -1.
  const s64 era = ((year >= 0) ? year : (year - 399)) / 400;
  const s64 year_of_era = year - era * 400;
  // March is month 0 and February month 11. The fraction gives the days before a month: 0 for
  // March, 31 for April, 61 for May.
  const s64 day_of_year = (153 * (month + ((month > 2) ? -3 : 9)) + 2) / 5 + day - 1;
  const s64 day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468; // 719468: days from 0000-03-01 to 1970-01-01
}

// Reads the form "Wed, 31 Jan 2024 23:59:58 GMT", which gives 19753 days * 86400 + 86398 =
// 1706745598. The weekday and the zone are not checked. Older forms without a comma, or with the
// date joined by hyphens, give 0.
s64 SaveSync::ParseHTTPDate(std::string_view text)
{
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

  const size_t comma = text.find(", ");
  if (comma == std::string_view::npos)
    return 0;
  const std::vector<std::string_view> pieces = StringUtil::SplitString(text.substr(comma + 2), ' ', true);
  if (pieces.size() < 4)
    return 0;

  const std::optional<s64> day = StringUtil::FromChars<s64>(pieces[0]);
  const std::optional<s64> year = StringUtil::FromChars<s64>(pieces[2]);
  s64 month = 0;
  for (size_t i = 0; i < months.size(); i++)
  {
    if (pieces[1] == months[i])
      month = static_cast<s64>(i) + 1;
  }
  const std::vector<std::string_view> clock = StringUtil::SplitString(pieces[3], ':', true);
  if (!day.has_value() || !year.has_value() || month == 0 || clock.size() != 3)
    return 0;
  const std::optional<s64> hour = StringUtil::FromChars<s64>(clock[0]);
  const std::optional<s64> minute = StringUtil::FromChars<s64>(clock[1]);
  const std::optional<s64> second = StringUtil::FromChars<s64>(clock[2]);
  if (!hour.has_value() || !minute.has_value() || !second.has_value())
    return 0;

  // A server's text can hold any number: only a real date of four-digit years is computed, which cannot overflow.
  // Second 60 is a leap second.
  static constexpr std::array<s64, 12> month_days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
  const bool leap = (year.value() % 4 == 0) && (year.value() % 100 != 0 || year.value() % 400 == 0);
  const s64 days_in_month = (month == 2 && !leap) ? 28 : month_days[static_cast<size_t>(month - 1)];
  if (year.value() < 0 || year.value() > 9999 || day.value() < 1 || day.value() > days_in_month || hour.value() < 0 ||
      hour.value() > 23 || minute.value() < 0 || minute.value() > 59 || second.value() < 0 || second.value() > 60)
  {
    return 0;
  }

  return DaysFromCivil(year.value(), month, day.value()) * 86400 + hour.value() * 3600 + minute.value() * 60 +
         second.value();
}
