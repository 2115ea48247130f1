/*
 * Sends each request over a TCP connection of its own and turns the raw reply into a status,
 * content type, length and body. BeginTransfer starts a thread in Transfer, which gets the bytes
 * through Exchange, parses them with ParseResponse and leaves the outcome in the request. It then
 * sets the finished flag, on which PollBackend moves the outcome into the base request's fields
 * and marks it complete. ReleaseRequest raises the abort flag and joins the thread before it
 * deletes the request, so the worker's pointer stays valid for as long as it runs.
 */
#pragma once

#include "common/string_util.h"
#include "common/types.h"

#include "util/http_downloader.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// An HTTP transport for tests: plain HTTP/1.1 ("http://" URLs only, no TLS) over TCP, one worker thread per
// transfer. The worker only reads and parses; the results reach the request in PollBackend, on the polling thread.
// A transfer that gets no answer (refused, closed early, unparsable) completes with status -1.
class TestHTTPDownloader final : public HTTPDownloader
{
public:
  explicit TestHTTPDownloader(std::string user_agent) : m_user_agent(std::move(user_agent)) {}
  ~TestHTTPDownloader() override = default;

  const std::string& GetUserAgent() const { return m_user_agent; }

  struct ParsedResponse
  {
    s32 status = -1;
    std::string content_type;
    u32 content_length = 0;
    std::vector<u8> body;
  };

  // Parses a whole response as read up to the server's close; nothing when it is not one.
  static std::optional<ParsedResponse> ParseResponse(std::string_view raw)
  {
    const size_t header_end = raw.find("\r\n\r\n");
    if (header_end == std::string_view::npos || !raw.starts_with("HTTP/"))
      return std::nullopt;
    const std::string_view head = raw.substr(0, header_end);
    std::string_view rest = raw.substr(header_end + 4);

    ParsedResponse resp;
    const size_t status_start = head.find(' ');
    if (status_start == std::string_view::npos)
      return std::nullopt;
    // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give
    // 404. The reason phrase is ignored.
    const std::optional<s32> status = StringUtil::FromChars<s32>(head.substr(status_start + 1, 3));
    if (!status.has_value())
      return std::nullopt;
    resp.status = status.value();

    bool chunked = false;
    std::optional<size_t> length;
    // pos is the "\r\n" in front of the next header, so starting at the first one skips the status
    // line. After the last header eol is npos, which ends the loop.
    for (size_t pos = head.find("\r\n"); pos != std::string_view::npos;)
    {
      const size_t start = pos + 2;
      const size_t eol = head.find("\r\n", start);
      const std::string_view line = head.substr(start, (eol == std::string_view::npos ? head.size() : eol) - start);
      // Moved on before the checks below, so that the continue for a line without a colon can't
      // repeat the same line.
      pos = eol;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos)
        continue;
      const std::string_view key = line.substr(0, colon);
      const std::string_view value = StringUtil::StripWhitespace(line.substr(colon + 1));
      if (StringUtil::EqualNoCase(key, "Content-Type"))
        resp.content_type = value;
      else if (StringUtil::EqualNoCase(key, "Content-Length"))
        length = StringUtil::FromChars<size_t>(value);
      else if (StringUtil::EqualNoCase(key, "Transfer-Encoding") && StringUtil::EqualNoCase(value, "chunked"))
        chunked = true;
    }

    // Chunked framing decides where the body ends even when a Content-Length was sent as well.
    if (chunked)
    {
      // Sizes are hexadecimal. For "5\r\nhello\r\n0\r\n\r\n" eol is 1, the chunk is the 5 bytes
      // from 3, and the next round starts at 1 + 2 + 5 + 2 = 10, where size 0 ends the body. Input
      // that stops before the zero chunk gives nothing.
      for (;;)
      {
        const size_t eol = rest.find("\r\n");
        if (eol == std::string_view::npos)
          return std::nullopt;
        std::string_view size_text = rest.substr(0, eol);
        // A chunk extension may follow the size after a semicolon; it is cut off.
        if (const size_t semi = size_text.find(';'); semi != std::string_view::npos)
          size_text = size_text.substr(0, semi);
        const std::optional<size_t> size = StringUtil::FromChars<size_t>(StringUtil::StripWhitespace(size_text), 16);
        if (!size.has_value() || rest.size() < eol + 2 + size.value())
          return std::nullopt;
        if (size.value() == 0)
          break;
        const std::string_view chunk = rest.substr(eol + 2, size.value());
        resp.body.insert(resp.body.end(), chunk.begin(), chunk.end());
        // substr() throws when its start is past the end, so the start is clamped for input that
        // stops right after the chunk's data. The next round then finds no size line and returns
        // nothing.
        rest = rest.substr(std::min(rest.size(), eol + 2 + size.value() + 2));
      }
    }
    else
    {
      if (length.has_value())
      {
        // Fewer bytes than announced means the transfer was cut off; extra bytes are trimmed
        // below. Without a length, the body is everything up to the close.
        if (rest.size() < length.value())
          return std::nullopt;
        rest = rest.substr(0, length.value());
      }
      resp.body.assign(rest.begin(), rest.end());
    }
    // The announced length when there was one, else the number of body bytes.
    resp.content_length = static_cast<u32>(length.value_or(resp.body.size()));
    return resp;
  }

protected:
  struct TestRequest : Request
  {
    std::thread worker;
    std::atomic_bool abort{false};
    // The release store in Transfer pairs with the acquire load in PollBackend, which makes result
    // visible to the polling thread without a lock.
    std::atomic_bool finished{false};
    // Written by the worker before it sets finished.
    ParsedResponse result;
  };

  Request* NewRequest() override { return new TestRequest(); }

  void PollBackend() override
  {
    for (Request* base : m_pending_http_requests)
    {
      TestRequest* req = static_cast<TestRequest*>(base);
      // Passing over requests that aren't Started also keeps a completed one from being filled
      // again from a result already moved out.
      if (req->state.load() != Request::State::Started || !req->finished.load(std::memory_order_acquire))
        continue;
      req->status_code = req->result.status;
      req->content_type = std::move(req->result.content_type);
      req->content_length = req->result.content_length;
      req->data = std::move(req->result.body);
      // Stored last and with release order, so a thread that loads Complete with acquire order
      // also sees the fields set above.
      req->state.store(Request::State::Complete, std::memory_order_release);
    }
  }

  bool BeginTransfer(Request* base) override
  {
    TestRequest* req = static_cast<TestRequest*>(base);
    req->state.store(Request::State::Started);
    req->worker = std::thread(&TestHTTPDownloader::Transfer, this, req);
    return true;
  }

  void ReleaseRequest(Request* base) override
  {
    TestRequest* req = static_cast<TestRequest*>(base);
    // The worker checks the flag only while it waits for the answer, at least once per poll
    // timeout; the join also waits for any lookup, connect or send in progress.
    req->abort.store(true);
    // A request that never reached BeginTransfer has no thread, and joining that would throw.
    if (req->worker.joinable())
      req->worker.join();
    delete req;
  }

private:
  static constexpr int POLL_MS = 10;

  void Transfer(TestRequest* req)
  {
    if (std::optional<std::string> raw = Exchange(req))
    {
      if (std::optional<ParsedResponse> resp = ParseResponse(raw.value()))
        req->result = std::move(resp.value());
    }
    // Set after a failure as well, so that PollBackend completes the request with the default
    // status of -1 instead of leaving it pending.
    req->finished.store(true, std::memory_order_release);
  }

  // Sends the request and reads the answer until the server closes; nothing on any failure or abort.
  std::optional<std::string> Exchange(TestRequest* req)
  {
    std::string_view url(req->url);
    if (!url.starts_with("http://"))
      return std::nullopt;
    url.remove_prefix(7);
    const size_t slash = url.find('/');
    const std::string host_port(url.substr(0, slash));
    const std::string path(slash == std::string_view::npos ? std::string_view("/") : url.substr(slash));
    const size_t colon = host_port.rfind(':');
    const std::string host = host_port.substr(0, colon);
    const std::string port = (colon == std::string::npos) ? std::string("80") : host_port.substr(colon + 1);

    addrinfo hints = {};
    // IPv4 only, and just the first address found is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res)
      return std::nullopt;
    const int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd < 0)
    {
      freeaddrinfo(res);
      return std::nullopt;
    }
    const bool connected = (connect(fd, res->ai_addr, res->ai_addrlen) == 0);
    freeaddrinfo(res);
    std::optional<std::string> result;
    if (connected)
      result = SendAndReceive(fd, req, host_port, path);
    close(fd);
    return result;
  }

  // The descriptor stays owned by Exchange, which closes it whichever way this returns.
  std::optional<std::string> SendAndReceive(int fd, TestRequest* req, const std::string& host_port,
                                            const std::string& path)
  {
    // "Connection: close" is needed because the loop below takes the server's close as the end of
    // the answer; a connection kept open would hold it until an abort.
    std::string out = req->method + " " + path + " HTTP/1.1\r\nHost: " + host_port + "\r\nUser-Agent: " + m_user_agent +
                      "\r\nConnection: close\r\n";
    // A PUT or POST with no data still announces a length of 0.
    if (!req->post_data.empty() || req->method == "PUT" || req->method == "POST")
      out += "Content-Length: " + std::to_string(req->post_data.size()) + "\r\n";
    // Lines go out as they are, so each must be a full "Name: value" without a line ending.
    for (const std::string& line : req->headers)
      out += line + "\r\n";
    out += "\r\n";
    out += req->post_data;
    for (size_t sent = 0; sent < out.size();)
    {
      const ssize_t ret = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (ret <= 0)
        return std::nullopt;
      sent += static_cast<size_t>(ret);
    }

    std::string in;
    while (!req->abort.load())
    {
      pollfd pfd = {fd, POLLIN, 0};
      const int ret = poll(&pfd, 1, POLL_MS);
      if (ret == 0)
        continue;
      if (ret < 0)
        return std::nullopt;
      char tmp[16384];
      const ssize_t got = recv(fd, tmp, sizeof(tmp), 0);
      if (got < 0)
        return std::nullopt;
      // An orderly close ends the answer; ParseResponse decides whether it is whole.
      if (got == 0)
        return in;
      in.append(tmp, static_cast<size_t>(got));
    }
    return std::nullopt;
  }

  std::string m_user_agent;
};
