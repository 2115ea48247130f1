/*
 * Exercises the HTTPDownloader request queue, first with a transport driven by hand and then with
 * one that talks to a loopback server. A request is created, started when a slot is free,
 * completed by the transport, and handed to its callback and released during a later poll. The
 * scripted transport records starts and releases, while Record() copies what callbacks receive
 * into a vector the test inspects. Nothing is delivered until a test calls PollRequests() or
 * WaitForAllRequests().
 */
#include "util/http_downloader.h"

#include "common/progress_callback.h"
#include "common/timer.h"

#include "support/http_test_server.h"
#include "support/http_test_transport.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
// A transport the test drives by hand: starts succeed unless refused, and requests complete when the test says so
// (or at the next poll with auto_complete).
class ScriptedDownloader final : public HTTPDownloader
{
public:
  // Entries are never removed, so a pointer here dangles once ReleaseRequest() has deleted its
  // request. Index only requests that are still alive.
  std::vector<Request*> started; // in start order
  u32 released = 0;
  bool refuse_starts = false;
  bool auto_complete = false;

  // Deletes requests a test left unfinished. This bypasses ReleaseRequest(), so they don't add to
  // released.
  ~ScriptedDownloader() override
  {
    for (Request* req : m_pending_http_requests)
      delete req;
  }

  Request* MakeRequest() { return NewRequest(); }

  size_t ListedCount()
  {
    std::lock_guard lock(m_pending_http_request_lock);
    return m_pending_http_requests.size();
  }
  u32 ActiveCount()
  {
    std::lock_guard lock(m_pending_http_request_lock);
    return LockedGetActiveRequestCount();
  }

  // Fills in the result but runs no callback; delivery waits for the next poll. The state is
  // stored last, so code that sees Complete also finds the status, type and body in place.
  static void Complete(Request* req, s32 status, std::string content_type, std::string body)
  {
    req->status_code = status;
    req->content_type = std::move(content_type);
    req->data.assign(body.begin(), body.end());
    req->state.store(Request::State::Complete);
  }

protected:
  Request* NewRequest() override { return new Request(); }
  void PollBackend() override
  {
    if (!auto_complete)
      return;
    // Only Started requests are completed, so one still waiting for a slot has to pass through
    // BeginTransfer() first. The URL comes back as the body, which lets a test tell which request
    // was answered.
    for (Request* req : m_pending_http_requests)
    {
      if (req->state.load() == Request::State::Started)
        Complete(req, 200, "text/plain", req->url);
    }
  }
  bool BeginTransfer(Request* req) override
  {
    // A refusal leaves the request untouched: its state doesn't change, it isn't recorded as
    // started and it isn't deleted.
    if (refuse_starts)
      return false;
    req->state.store(Request::State::Started);
    started.push_back(req);
    return true;
  }
  void ReleaseRequest(Request* req) override
  {
    released++;
    delete req;
  }
};

struct Delivery
{
  // The label given to Record(), which is often a short name such as "slow" and not the real URL.
  std::string url;
  s32 status;
  std::string content_type;
  std::string body;
};

// The label is moved into the callback, but out is kept as a bare pointer, so the vector must
// still exist whenever a poll can deliver. The body is copied into a string so it can be checked
// after the request is gone.
HTTPDownloader::Request::Callback Record(std::vector<Delivery>* out, std::string url)
{
  return [out, url = std::move(url)](s32 status, const std::string& content_type, HTTPDownloader::Request::Data data) {
    out->push_back(Delivery{url, status, content_type, std::string(data.begin(), data.end())});
  };
}

class CancelledProgress final : public ProgressCallback
{
public:
  bool IsCancelled() const override { return true; }
};

class RecordingProgress final : public ProgressCallback
{
public:
  std::vector<std::pair<u32, u32>> updates; // range, value
  // Setting a range adds no entry; it only supplies the first half of later pairs. An entry of
  // {10, 4} therefore means the range was already 10 when the value 4 arrived.
  void SetProgressRange(u32 range) override { m_progress_range = range; }
  void SetProgressValue(u32 value) override { updates.emplace_back(m_progress_range, value); }
};
} // namespace

TEST(HTTPDownloaderTest, ProductHasNoTransportForAnyAgent)
{
  for (const char* agent : {"", HTTPDownloader::DEFAULT_USER_AGENT, "Quellbrook/1.0 (Linux x64)"})
    EXPECT_EQ(HTTPDownloader::Create(agent), nullptr) << agent;
}

TEST(HTTPDownloaderTest, SixRequestsStartFourAndThePendingOnesOldestFirst)
{
  ScriptedDownloader dl;
  std::vector<Delivery> delivered;
  for (int i = 0; i < 6; i++)
  {
    const std::string url = "http://host/" + std::to_string(i);
    dl.CreateRequest(url, Record(&delivered, url));
  }

  // No poll has run yet, so creating the requests was enough to start 0 to 3. Requests 4 and 5 are
  // listed but wait for a free slot.
  ASSERT_EQ(dl.started.size(), 4u);
  EXPECT_EQ(dl.ListedCount(), 6u);
  EXPECT_EQ(dl.ActiveCount(), 4u);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(dl.started[i]->url, "http://host/" + std::to_string(i));

  // Nothing finished: a poll starts nothing more.
  dl.PollRequests();
  EXPECT_EQ(dl.started.size(), 4u);

  // Completing request 2 frees one slot. The single poll below both delivers it and starts request
  // 4, the oldest one waiting, so the active count is back at 4.
  ScriptedDownloader::Complete(dl.started[2], 200, "text/plain", "two");
  dl.PollRequests();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].url, "http://host/2");
  EXPECT_EQ(delivered[0].status, 200);
  EXPECT_EQ(delivered[0].content_type, "text/plain");
  EXPECT_EQ(delivered[0].body, "two");
  ASSERT_EQ(dl.started.size(), 5u);
  EXPECT_EQ(dl.started[4]->url, "http://host/4");
  EXPECT_EQ(dl.ActiveCount(), 4u);

  // An error status with an empty body still counts as finished, so it frees a slot for request 5
  // just as a 200 does.
  ScriptedDownloader::Complete(dl.started[0], 404, "", "");
  dl.PollRequests();
  ASSERT_EQ(dl.started.size(), 6u);
  EXPECT_EQ(dl.started[5]->url, "http://host/5");
  EXPECT_EQ(dl.released, 2u);

  // Requests 1, 3, 4 and 5 are still started at this point. With auto_complete on, the wait's own
  // polls finish them, taking deliveries and releases from 2 to 6.
  dl.auto_complete = true;
  dl.WaitForAllRequests();
  EXPECT_EQ(delivered.size(), 6u);
  EXPECT_EQ(dl.released, 6u);
  EXPECT_FALSE(dl.HasAnyRequests());
}

TEST(HTTPDownloaderTest, StartedRequestPastItsTimeoutIsDeliveredAsTimedOut)
{
  ScopedLogLevel level(LOGLEVEL_ERROR);
  ScopedLogRecorder log;
  ScriptedDownloader dl;
  dl.SetTimeout(0.2f);
  std::vector<Delivery> delivered;
  dl.CreateRequest("http://host/slow", Record(&delivered, "slow"));

  // This poll must come within 0.2 s of the request's start, or the request would already count as
  // late.
  dl.PollRequests();
  EXPECT_TRUE(delivered.empty());

  // 250,000,000 ns is 0.25 s, just past the 0.2 s timeout set above.
  Common::Timer::NanoSleep(250'000'000);
  dl.PollRequests();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].status, HTTPDownloader::HTTP_STATUS_TIMEOUT);
  EXPECT_EQ(delivered[0].content_type, "");
  EXPECT_EQ(delivered[0].body, "");
  EXPECT_EQ(dl.released, 1u);
  const auto msg = log.Find("Request for 'http://host/slow' timed out");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->channel, "HTTPDownloader");
  EXPECT_EQ(msg->level, LOGLEVEL_ERROR);
}

TEST(HTTPDownloaderTest, CancelledProgressDeliversCancelled)
{
  ScopedLogRecorder log;
  ScriptedDownloader dl;
  CancelledProgress progress;
  std::vector<Delivery> delivered;
  dl.CreateRequest("http://host/c", Record(&delivered, "c"), &progress);
  // The transport never completes this request, so the cancelled status can only come from the
  // poll asking the progress object.
  dl.PollRequests();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].status, HTTPDownloader::HTTP_STATUS_CANCELLED);
  EXPECT_EQ(delivered[0].body, "");
  EXPECT_EQ(dl.released, 1u);
}

TEST(HTTPDownloaderTest, ProgressSeesTheBodyAsItGrows)
{
  ScriptedDownloader dl;
  RecordingProgress progress;
  std::vector<Delivery> delivered;
  dl.CreateRequest("http://host/p", Record(&delivered, "p"), &progress);
  ASSERT_EQ(dl.started.size(), 1u);
  HTTPDownloader::Request* req = dl.started[0];

  dl.PollRequests(); // nothing yet: no update
  // The test plays the transport here: 4 of 10 expected bytes have arrived, which should be
  // reported as range 10, value 4.
  req->content_length = 10;
  req->data.assign(4, 0);
  req->state.store(HTTPDownloader::Request::State::Receiving);
  dl.PollRequests();
  dl.PollRequests(); // same length: no second update
  EXPECT_EQ(progress.updates, (std::vector<std::pair<u32, u32>>{{10, 4}}));
}

TEST(HTTPDownloaderTest, CallbackMayQueueDuringWait)
{
  ScriptedDownloader dl;
  dl.auto_complete = true;
  std::vector<Delivery> delivered;
  // The callback adds a request while the wait is still delivering the first. The wait must notice
  // the newcomer and finish it too, instead of returning once the original list is done.
  dl.CreateRequest("http://host/first",
                   [&](s32 status, const std::string&, HTTPDownloader::Request::Data)
                   {
                     delivered.push_back(Delivery{"first", status, "", ""});
                     dl.CreateRequest("http://host/second", Record(&delivered, "second"));
                   });
  dl.WaitForAllRequests();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].url, "first");
  EXPECT_EQ(delivered[1].url, "second");
  EXPECT_EQ(delivered[1].body, "http://host/second");
  EXPECT_FALSE(dl.HasAnyRequests());
}

TEST(HTTPDownloaderTest, RefusedStartIsLeftToTheTransport)
{
  ScriptedDownloader dl;
  dl.refuse_starts = true;
  std::vector<Delivery> delivered;
  HTTPDownloader::Request* kept = nullptr;
  // QueueRequest with a request the caller filled; the transport keeps it when it refuses.
  kept = dl.MakeRequest();
  kept->method = "GET";
  kept->url = "http://host/refused";
  kept->callback = Record(&delivered, "refused");
  dl.QueueRequest(kept);
  // The parent is set even though the start is refused, yet the request doesn't stay in the list.
  EXPECT_EQ(kept->parent, &dl);
  EXPECT_FALSE(dl.HasAnyRequests());
  dl.WaitForAllRequests(); // empty: returns at once
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(dl.released, 0u);
  // The refused request was neither listed nor released and its callback never ran, so the test
  // still owns it and must delete it.
  delete kept;
}

TEST(HTTPDownloaderTest, PostAndCustomRequestForms)
{
  ScriptedDownloader dl;
  std::vector<Delivery> delivered;
  dl.CreatePostRequest("http://host/post", "a=1&b=2", Record(&delivered, "post"));
  // A custom request carries just the headers it is given, whereas the POST form above supplies
  // its own Content-Type.
  dl.CreateCustomRequest("PROPFIND", "http://host/dav/", {"Depth: 1"}, "<x/>", Record(&delivered, "dav"));
  ASSERT_EQ(dl.started.size(), 2u);
  EXPECT_EQ(dl.started[0]->method, "POST");
  EXPECT_EQ(dl.started[0]->headers, std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(dl.started[0]->post_data, "a=1&b=2");
  EXPECT_EQ(dl.started[1]->method, "PROPFIND");
  EXPECT_EQ(dl.started[1]->headers, std::vector<std::string>{"Depth: 1"});
  EXPECT_EQ(dl.started[1]->post_data, "<x/>");
  EXPECT_EQ(dl.started[1]->progress, nullptr);
  dl.auto_complete = true;
  dl.WaitForAllRequests();
}

TEST(HTTPDownloaderTest, ExtensionForContentType)
{
  // Matching ignores case, drops everything from the semicolon on and trims spaces: " text/xml ;
  // charset=utf-8" comes down to "text/xml" and gives "xml". The whole type has to match, so
  // "video/3gpp2" isn't taken for "video/3gpp" and "image/png2" gives nothing. Unknown or
  // incomplete types yield an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"IMAGE/PNG", "png"},
      {"image/jpeg", "jpg"},
      {"text/xml", "xml"},
      {"video/3gpp2", "3g2"},
      {"video/3gpp", "3gp"},
      {"audio/midi", "mid"},
      {"audio/x-midi", ""},
      {"image/png; charset=x", "png"},
      {"Image/PNG;charset=binary", "png"},
      {" text/xml ; charset=utf-8", "xml"},
      {"image/png2; charset=x", ""},
      {"; charset=x", ""},
      {"image/; charset=x", ""},
      {"", ""},
      {"image/", ""},
      {"text/javascript", "js"},
      {"application/x-7z-compressed", "7z"},
      {"application/octet-stream", "bin"},
  };
  for (const auto& [type, ext] : cases)
    EXPECT_EQ(HTTPDownloader::GetExtensionForContentType(type), ext) << "'" << type << "'";
}

TEST(TestHTTPDownloaderTest, RoundTripsOverLoopback)
{
  HTTPTestServer server(
      [](const HTTPTestRequest& req)
      {
        HTTPTestResponse resp;
        if (req.target == "/gone")
          resp.drop = true;
        else if (req.target == "/missing")
          resp.status = 404;
        else
        {
          resp.headers.emplace_back("Content-Type", "image/png");
          // Echoes method, target and body, so the client's results show what actually reached the
          // server.
          resp.body = req.method + " " + req.target + " " + req.body;
        }
        return resp;
      });

  TestHTTPDownloader dl("Agent/1");
  std::vector<Delivery> delivered;
  dl.CreateRequest(server.URL("/a%20b"), Record(&delivered, "get"));
  dl.CreateCustomRequest("PUT", server.URL("/put"), {"X-Test: yes"}, "payload", Record(&delivered, "put"));
  dl.CreateRequest(server.URL("/missing"), Record(&delivered, "missing"));
  dl.CreateRequest(server.URL("/gone"), Record(&delivered, "gone"));
  dl.WaitForAllRequests();

  ASSERT_EQ(delivered.size(), 4u);
  // Looked up by label, so the checks don't depend on the order in which the transfers finish.
  std::map<std::string, Delivery> by_name;
  for (const Delivery& d : delivered)
    by_name[d.url] = d;
  EXPECT_EQ(by_name["get"].status, 200);
  EXPECT_EQ(by_name["get"].content_type, "image/png");
  // The escape %20 reaches the server undecoded, and the trailing space is the separator before an
  // empty GET body.
  EXPECT_EQ(by_name["get"].body, "GET /a%20b ");
  EXPECT_EQ(by_name["put"].body, "PUT /put payload");
  EXPECT_EQ(by_name["missing"].status, 404);
  // The server dropped this one without an answer, so there is no HTTP status to report and the
  // callback gets -1.
  EXPECT_EQ(by_name["gone"].status, -1);

  // Guards against the loop passing without ever having met the PUT request and its header checks.
  bool saw_put = false;
  for (const HTTPTestRequest& req : server.GetRequests())
  {
    EXPECT_EQ(req.Header("User-Agent"), "Agent/1");
    if (req.method == "PUT")
    {
      saw_put = true;
      EXPECT_EQ(req.Header("X-Test"), "yes");
      // "payload" is 7 bytes long.
      EXPECT_EQ(req.Header("Content-Length"), "7");
    }
  }
  EXPECT_TRUE(saw_put);
}

TEST(TestHTTPDownloaderTest, ParsesChunkedAndLengthBodies)
{
  // Chunks of 3 and 2 bytes, "abc" and "de", join into "abcde", and the zero-size chunk ends the
  // body. The ";x=y" after the second size is an extension that must not disturb reading the 2.
  const auto chunked =
      TestHTTPDownloader::ParseResponse("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        "3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked.has_value());
  EXPECT_EQ(chunked->status, 207);
  EXPECT_EQ(std::string(chunked->body.begin(), chunked->body.end()), "abcde");

  const auto sized = TestHTTPDownloader::ParseResponse("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi");
  ASSERT_TRUE(sized.has_value());
  EXPECT_EQ(std::string(sized->body.begin(), sized->body.end()), "hi");

  // Five bytes are announced but only two follow, so parsing fails instead of returning a short
  // body.
  EXPECT_FALSE(TestHTTPDownloader::ParseResponse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhi").has_value());
  EXPECT_FALSE(TestHTTPDownloader::ParseResponse("garbage").has_value());
}
