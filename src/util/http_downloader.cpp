/*
 * Takes HTTP requests from creation to their callbacks and maps content types to file extensions.
 * The Create functions fill an object from NewRequest, and StartOrQueueRequest then starts it or
 * leaves it Pending while the limit is reached. Results are delivered by LockedPollRequests, which
 * PollRequests and WaitForAllRequests call: it ends requests that are complete, late or cancelled,
 * then gives free slots to Pending ones. m_pending_http_request_lock guards the list, and the
 * functions with Locked in their names expect the caller to hold it.
 */
#include "util/http_downloader.h"

#include "common/assert.h"
#include "common/log.h"
#include "common/progress_callback.h"
#include "common/string_util.h"
#include "common/timer.h"

#include <array>
#include <utility>

LOG_CHANNEL(HTTPDownloader);

namespace
{
struct ContentTypeRow
{
  const char* type;
  const char* extension;
};

// Searched in order; the first row that names the type wins.
constexpr std::array<ContentTypeRow, 75> s_content_types = {{
    {"audio/aac", "aac"},
    {"application/x-abiword", "abw"},
    {"application/x-freearc", "arc"},
    {"image/avif", "avif"},
    {"video/x-msvideo", "avi"},
    {"application/vnd.amazon.ebook", "azw"},
    {"application/octet-stream", "bin"},
    {"image/bmp", "bmp"},
    {"application/x-bzip", "bz"},
    {"application/x-bzip2", "bz2"},
    {"application/x-cdf", "cda"},
    {"application/x-csh", "csh"},
    {"text/css", "css"},
    {"text/csv", "csv"},
    {"application/msword", "doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
    {"application/vnd.ms-fontobject", "eot"},
    {"application/epub+zip", "epub"},
    {"application/gzip", "gz"},
    {"image/gif", "gif"},
    {"text/html", "htm"},
    {"image/vnd.microsoft.icon", "ico"},
    {"text/calendar", "ics"},
    {"application/java-archive", "jar"},
    {"image/jpeg", "jpg"},
    {"text/javascript", "js"},
    {"application/json", "json"},
    {"application/ld+json", "jsonld"},
    {"audio/midi audio/x-midi", "mid"},
    {"text/javascript", "mjs"},
    {"audio/mpeg", "mp3"},
    {"video/mp4", "mp4"},
    {"video/mpeg", "mpeg"},
    {"application/vnd.apple.installer+xml", "mpkg"},
    {"application/vnd.oasis.opendocument.presentation", "odp"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"audio/ogg", "oga"},
    {"video/ogg", "ogv"},
    {"application/ogg", "ogx"},
    {"audio/opus", "opus"},
    {"font/otf", "otf"},
    {"image/png", "png"},
    {"application/pdf", "pdf"},
    {"application/x-httpd-php", "php"},
    {"application/vnd.ms-powerpoint", "ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
    {"application/vnd.rar", "rar"},
    {"application/rtf", "rtf"},
    {"application/x-sh", "sh"},
    {"image/svg+xml", "svg"},
    {"application/x-tar", "tar"},
    {"image/tiff", "tif"},
    {"video/mp2t", "ts"},
    {"font/ttf", "ttf"},
    {"text/plain", "txt"},
    {"application/vnd.visio", "vsd"},
    {"audio/wav", "wav"},
    {"audio/webm", "weba"},
    {"video/webm", "webm"},
    {"image/webp", "webp"},
    {"font/woff", "woff"},
    {"font/woff2", "woff2"},
    {"application/xhtml+xml", "xhtml"},
    {"application/vnd.ms-excel", "xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
    {"application/xml", "xml"},
    {"text/xml", "xml"},
    {"application/vnd.mozilla.xul+xml", "xul"},
    {"application/zip", "zip"},
    {"video/3gpp", "3gp"},
    {"audio/3gpp", "3gp"},
    {"video/3gpp2", "3g2"},
    {"audio/3gpp2", "3g2"},
    {"application/x-7z-compressed", "7z"},
}};
} // namespace

HTTPDownloader::HTTPDownloader() = default;

HTTPDownloader::~HTTPDownloader() = default;

std::unique_ptr<HTTPDownloader> HTTPDownloader::Create(std::string user_agent)
{
  (void)user_agent;
  return {};
}

// Tries the rows in turn, ignoring case: " Image/PNG ; q=1" is cut to "Image/PNG" and gives "png".
// For text/javascript the js row comes before the mjs row, so the result is "js".
std::string HTTPDownloader::GetExtensionForContentType(std::string_view content_type)
{
  // The media type must name a row whole: a prefix ("image/", or nothing at all) would pick whatever row comes
  // first. Parameters after it (";charset=...") say nothing about the extension. A row lists the type it stands for
  // first; what follows a space there is an old alias that is not matched.
  if (const size_t semicolon = content_type.find(';'); semicolon != std::string_view::npos)
    content_type = content_type.substr(0, semicolon);
  content_type = StringUtil::StripWhitespace(content_type);
  if (content_type.empty())
    return {};

  for (const ContentTypeRow& row : s_content_types)
  {
    std::string_view type(row.type);
    if (const size_t space = type.find(' '); space != std::string_view::npos)
      type = type.substr(0, space);
    if (StringUtil::EqualNoCase(type, content_type))
      return row.extension;
  }

  return {};
}

void HTTPDownloader::SetTimeout(float timeout)
{
  m_timeout = timeout;
}

void HTTPDownloader::SetMaxActiveRequests(u32 max_active_requests)
{
  // With a limit of 0 no count of transfers would be below it, and requests would stay Pending for
  // good.
  Assert(max_active_requests > 0);
  // Lowering it stops no running transfer; new ones wait until the count has dropped below the
  // limit.
  m_max_active_requests = max_active_requests;
}

// progress may be null. Otherwise the polls use the pointer until the request ends, so the object
// must live that long.
void HTTPDownloader::CreateRequest(std::string url, Request::Callback callback, ProgressCallback* progress)
{
  Request* req = NewRequest();
  req->method = "GET";
  req->url = std::move(url);
  req->callback = std::move(callback);
  req->progress = progress;
  StartOrQueueRequest(req);
}

void HTTPDownloader::CreatePostRequest(std::string url, std::string post_data, Request::Callback callback,
                                       ProgressCallback* progress)
{
  Request* req = NewRequest();
  req->method = "POST";
  req->url = std::move(url);
  // post_data is passed on as given, so the caller must have URL-encoded it to fit this header.
  req->headers.emplace_back("Content-Type: application/x-www-form-urlencoded");
  req->post_data = std::move(post_data);
  req->callback = std::move(callback);
  req->progress = progress;
  StartOrQueueRequest(req);
}

// Adds no header of its own, so a body's content type must be among the given ones. No progress
// object is set, so the cancel test in the polls does not apply.
void HTTPDownloader::CreateCustomRequest(std::string method, std::string url, std::vector<std::string> headers,
                                         std::string body, Request::Callback callback)
{
  Request* req = NewRequest();
  req->method = std::move(method);
  req->url = std::move(url);
  req->headers = std::move(headers);
  req->post_data = std::move(body);
  req->callback = std::move(callback);
  StartOrQueueRequest(req);
}

void HTTPDownloader::QueueRequest(Request* request)
{
  StartOrQueueRequest(request);
}

// The free slot is counted and taken under one lock, so that two threads cannot take the same one.
// BeginTransfer therefore runs with the lock held and must not take it again.
void HTTPDownloader::StartOrQueueRequest(Request* request)
{
  request->start_time = Common::Timer::GetCurrentValue();
  request->parent = this;

  std::unique_lock lock(m_pending_http_request_lock);
  if (LockedGetActiveRequestCount() < m_max_active_requests)
  {
    // On false the transport owns the request, which may already be gone, so it must be neither
    // listed nor touched.
    if (!BeginTransfer(request))
      return;
  }

  // Reached by a started request and by one still Pending; the latter waits here for a poll to
  // find a free slot.
  LockedAddRequest(request);
}

// Counts transfers in progress. Pending requests have no slot yet, and a Complete one has given
// its slot back even though its callback has still to run.
u32 HTTPDownloader::LockedGetActiveRequestCount()
{
  u32 count = 0;
  for (const Request* req : m_pending_http_requests)
  {
    const Request::State state = req->state.load(std::memory_order_acquire);
    if (state == Request::State::Started || state == Request::State::Receiving)
      count++;
  }
  return count;
}

void HTTPDownloader::LockedAddRequest(Request* request)
{
  m_pending_http_requests.push_back(request);
}

void HTTPDownloader::PollRequests()
{
  std::unique_lock lock(m_pending_http_request_lock);
  LockedPollRequests(lock);
}

void HTTPDownloader::WaitForAllRequests()
{
  std::unique_lock lock(m_pending_http_request_lock);
  // A callback may queue more requests, and the loop waits for those too. The sleep of 1,000,000
  // ns limits it to about one poll per millisecond.
  while (!m_pending_http_requests.empty())
  {
    Common::Timer::NanoSleep(1000000);
    LockedPollRequests(lock);
  }
}

bool HTTPDownloader::HasAnyRequests()
{
  std::unique_lock lock(m_pending_http_request_lock);
  return !m_pending_http_requests.empty();
}

// Makes two passes: the first ends or counts requests, the second starts Pending ones in list
// order while the limit allows. The lock is passed in because it is released around callbacks.
void HTTPDownloader::LockedPollRequests(std::unique_lock<std::mutex>& lock)
{
  if (m_pending_http_requests.empty())
    return;

  PollBackend();

  const Common::Timer::Value current_time = Common::Timer::GetCurrentValue();
  if (m_pending_http_requests.empty())
    return;

  // Ends a request: out of the list, callback and release without the lock, so that the callback may queue more.
  const auto finish = [this, &lock](size_t index, s32 status_code, std::string content_type, Request::Data data)
  {
    // The pointer is taken before the erase, since index names the next request afterwards.
    Request* req = m_pending_http_requests[index];
    m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(index));
    lock.unlock();
    req->callback(status_code, content_type, std::move(data));
    ReleaseRequest(req);
    lock.lock();
  };

  u32 unstarted_requests = 0;
  u32 active_requests = 0;
  // size() is read on each pass, as callbacks may append. After finish() the index stays, because
  // the next request has moved into that place.
  for (size_t index = 0; index < m_pending_http_requests.size();)
  {
    Request* req = m_pending_http_requests[index];
    const Request::State state = req->state.load(std::memory_order_acquire);
    if (state == Request::State::Pending)
    {
      unstarted_requests++;
      index++;
      continue;
    }

    const bool running = (state == Request::State::Started || state == Request::State::Receiving);
    // start_time can be later than current_time when a callback in this same pass queued the
    // request. The unsigned difference would then wrap to a huge value and time it out at once.
    if (running && current_time >= req->start_time &&
        Common::Timer::ConvertValueToSeconds(current_time - req->start_time) >= static_cast<double>(m_timeout))
    {
      ERROR_LOG("Request for '{}' timed out", req->url);
      req->state.exchange(Request::State::Cancelled, std::memory_order_acq_rel);
      finish(index, HTTP_STATUS_TIMEOUT, std::string(), Request::Data());
      continue;
    }

    if (running && req->progress && req->progress->IsCancelled())
    {
      ERROR_LOG("Request for '{}' cancelled", req->url);
      req->state.exchange(Request::State::Cancelled, std::memory_order_acq_rel);
      finish(index, HTTP_STATUS_CANCELLED, std::string(), Request::Data());
      continue;
    }

    if (state == Request::State::Complete)
    {
      VERBOSE_LOG("Request for '{}' complete, returned status code {} and {} bytes", req->url, req->status_code,
                  req->data.size());
      finish(index, req->status_code, std::move(req->content_type), std::move(req->data));
      continue;
    }

    if (req->progress)
    {
      const u32 size = static_cast<u32>(req->data.size());
      if (size != req->last_progress_update)
      {
        req->last_progress_update = size;
        req->progress->SetProgressRange(req->content_length);
        req->progress->SetProgressValue(req->last_progress_update);
      }
    }

    active_requests++;
    index++;
  }

  if (unstarted_requests == 0 || active_requests >= m_max_active_requests)
    return;

  for (size_t index = 0; index < m_pending_http_requests.size();)
  {
    Request* req = m_pending_http_requests[index];
    if (req->state.load(std::memory_order_acquire) != Request::State::Pending)
    {
      index++;
      continue;
    }

    // The count goes on from the first pass: with a limit of 4, 3 active and 2 Pending, the first
    // is started, the count reaches 4 and the second waits for a later poll.
    if (BeginTransfer(req))
    {
      active_requests++;
      if (active_requests >= m_max_active_requests)
        break;
      index++;
    }
    else
    {
      // The transport keeps the refused request, so only the list entry goes; the next entry
      // slides into index.
      m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }
}
