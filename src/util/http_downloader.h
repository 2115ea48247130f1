#pragma once

#include "common/types.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ProgressCallback;

// A queue of HTTP requests that its owner drives by polling. The base keeps the list, the limit of transfers at
// once, the timeout, cancellation and the delivery of results; a transport derived from it does the transfers.
class HTTPDownloader
{
public:
  // Status codes of requests that ended without a response.
  static constexpr s32 HTTP_STATUS_TIMEOUT = -2;
  static constexpr s32 HTTP_STATUS_CANCELLED = -3;

  static constexpr float DEFAULT_TIMEOUT = 30.0f;
  static constexpr u32 DEFAULT_MAX_ACTIVE_REQUESTS = 4;

  // A common desktop browser, for servers that refuse unknown agents.
  static constexpr const char* DEFAULT_USER_AGENT =
      "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

  struct Request
  {
    using Data = std::vector<u8>;
    using Callback = std::function<void(s32 status_code, const std::string& content_type, Data data)>;

    enum class State : u32
    {
      Pending = 0,
      Cancelled = 1,
      Started = 2,
      Receiving = 3,
      Complete = 4,
    };

    HTTPDownloader* parent = nullptr;
    Callback callback;
    ProgressCallback* progress = nullptr;
    std::string method;
    std::string url;
    std::vector<std::string> headers; // complete "Name: value" lines
    std::string post_data;
    std::string content_type;
    Data data;
    u64 start_time = 0;
    s32 status_code = 0;
    u32 content_length = 0;
    u32 last_progress_update = 0;
    // The transport may advance it from its own threads; every other field it writes is complete before Complete.
    std::atomic<State> state{State::Pending};
  };

  HTTPDownloader();
  virtual ~HTTPDownloader();

  HTTPDownloader(const HTTPDownloader&) = delete;
  HTTPDownloader& operator=(const HTTPDownloader&) = delete;

  // No transport exists in this build: always empty, and callers treat that as having no network.
  static std::unique_ptr<HTTPDownloader> Create(std::string user_agent);

  // The extension of a content type, empty when the type is unknown.
  static std::string GetExtensionForContentType(std::string_view content_type);

  void SetTimeout(float timeout);
  void SetMaxActiveRequests(u32 max_active_requests);

  void CreateRequest(std::string url, Request::Callback callback, ProgressCallback* progress = nullptr);
  void CreatePostRequest(std::string url, std::string post_data, Request::Callback callback,
                         ProgressCallback* progress = nullptr);
  void CreateCustomRequest(std::string method, std::string url, std::vector<std::string> headers, std::string body,
                           Request::Callback callback);
  // A request from NewRequest, filled by the caller.
  void QueueRequest(Request* request);

  // Callbacks run from inside these two; they may create further requests.
  void PollRequests();
  void WaitForAllRequests();
  bool HasAnyRequests();

protected:
  // Transport: a new request in state Pending with every field empty.
  virtual Request* NewRequest() = 0;
  // Advances running transfers; called with the lock held and a non-empty list.
  virtual void PollBackend() = 0;
  // Starts a transfer; false leaves the request with the transport, which then owns it.
  virtual bool BeginTransfer(Request* request) = 0;
  // Frees a request after its callback ran.
  virtual void ReleaseRequest(Request* request) = 0;

  u32 LockedGetActiveRequestCount();
  void LockedAddRequest(Request* request);
  void LockedPollRequests(std::unique_lock<std::mutex>& lock);

  float m_timeout = DEFAULT_TIMEOUT;
  u32 m_max_active_requests = DEFAULT_MAX_ACTIVE_REQUESTS;

  std::mutex m_pending_http_request_lock;
  std::vector<Request*> m_pending_http_requests;

private:
  void StartOrQueueRequest(Request* request);
};
