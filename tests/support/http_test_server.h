/*
 * Accepts loopback connections on a background thread, reads one HTTP request from each, passes it
 * to a callback and writes back the response it returns. The constructor binds, listens and starts
 * the thread, so the port can be used as soon as construction ends. Run takes connections in turn
 * and Serve carries each through parsing, recording, the handler and the answer. One mutex guards
 * the handler and the request list, which the test's threads and the server thread share; the stop
 * flag is atomic instead.
 */
#pragma once

#include "common/string_util.h"
#include "common/types.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// An HTTP/1.1 server on 127.0.0.1 and a port of the system's choice, inside the test process. It answers one
// connection at a time through a handler of the test and records every request it read. Each answer closes its
// connection.
struct HTTPTestRequest
{
  std::string method;
  std::string target; // as sent, percent-encoding kept
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header (name in any letter case), empty when absent.
  std::string Header(std::string_view name) const
  {
    // The first match wins when a header was sent more than once.
    for (const auto& [key, value] : headers)
    {
      if (StringUtil::EqualNoCase(key, name))
        return value;
    }
    return {};
  }
  // Tells a header sent with an empty value from one that is absent, which Header() can't.
  bool HasHeader(std::string_view name) const
  {
    for (const auto& [key, value] : headers)
    {
      if (StringUtil::EqualNoCase(key, name))
        return true;
    }
    return false;
  }
};

struct HTTPTestResponse
{
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Close the connection without answering.
  bool drop = false;
};

class HTTPTestServer
{
public:
  using Handler = std::function<HTTPTestResponse(const HTTPTestRequest&)>;

  explicit HTTPTestServer(Handler handler) : m_handler(std::move(handler))
  {
    m_listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0)
      throw std::runtime_error("socket() failed");
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below writes the choice back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    if (bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_listen_fd, 64) != 0 ||
        getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    {
      // The destructor doesn't run when a constructor throws, so the socket has to be closed here.
      close(m_listen_fd);
      throw std::runtime_error("bind() or listen() failed");
    }
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread(&HTTPTestServer::Run, this);
  }

  ~HTTPTestServer()
  {
    // Run looks at the flag after each poll timeout. The join comes before close() so that the
    // thread can't poll a descriptor that is already closed. A handler still running holds up the
    // join.
    m_stop.store(true);
    m_thread.join();
    close(m_listen_fd);
  }

  HTTPTestServer(const HTTPTestServer&) = delete;
  HTTPTestServer& operator=(const HTTPTestServer&) = delete;

  u16 port() const { return m_port; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string URL(std::string_view path = "/") const
  {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
  }

  void SetHandler(Handler handler)
  {
    // A handler call already under way goes on with its own copy; later requests get the new
    // handler.
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
  }

  std::vector<HTTPTestRequest> GetRequests() const
  {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  void ClearRequests()
  {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
  }

private:
  static constexpr int POLL_MS = 10;

  void Run()
  {
    while (!m_stop.load())
    {
      pollfd pfd = {m_listen_fd, POLLIN, 0};
      if (poll(&pfd, 1, POLL_MS) <= 0)
        continue;
      const int fd = accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      Serve(fd);
      close(fd);
    }
  }

  // Reads until pred holds or the peer closes; false on close, error or stop.
  bool ReadMore(int fd, std::string* buf)
  {
    while (!m_stop.load())
    {
      pollfd pfd = {fd, POLLIN, 0};
      const int ret = poll(&pfd, 1, POLL_MS);
      if (ret == 0)
        continue;
      if (ret < 0)
        return false;
      char tmp[16384];
      const ssize_t got = recv(fd, tmp, sizeof(tmp), 0);
      if (got <= 0)
        return false;
      buf->append(tmp, static_cast<size_t>(got));
      // One successful recv() per call, so Serve loops until the buffer holds what it needs.
      return true;
    }
    return false;
  }

  void Serve(int fd)
  {
    std::string buf;
    size_t header_end;
    // Searches the whole buffer again after each read, so a terminator split over two reads is
    // still found.
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos)
    {
      if (!ReadMore(fd, &buf))
        return;
    }

    HTTPTestRequest req;
    // head and lines point into buf, and an append in ReadMore may move its storage. Everything
    // needed from them is therefore copied into req before the body is read.
    const std::string_view head(buf.data(), header_end);
    std::vector<std::string_view> lines;
    // "GET / HTTP/1.1\r\nHost: a" gives a line of 14 characters, then pos 16 and the rest. The
    // last line has no "\r\n" of its own, and an empty head still yields one empty line, so
    // front() is valid.
    for (size_t pos = 0; pos <= head.size();)
    {
      const size_t eol = head.find("\r\n", pos);
      lines.push_back(head.substr(pos, (eol == std::string_view::npos ? head.size() : eol) - pos));
      if (eol == std::string_view::npos)
        break;
      pos = eol + 2;
    }
    const std::string_view request_line = lines.front();
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.rfind(' ');
    // With fewer than two spaces there is no target: the connection closes with no answer and
    // nothing is recorded. "GET /a HTTP/1.1" has them at 3 and 6, so the target is the 2
    // characters from 4.
    if (sp1 == std::string_view::npos || sp2 == sp1)
      return;
    req.method = request_line.substr(0, sp1);
    req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t content_length = 0;
    for (size_t i = 1; i < lines.size(); i++)
    {
      const size_t colon = lines[i].find(':');
      if (colon == std::string_view::npos)
        continue;
      std::string key(lines[i].substr(0, colon));
      std::string value(StringUtil::StripWhitespace(lines[i].substr(colon + 1)));
      if (StringUtil::EqualNoCase(key, "Content-Length"))
        content_length = std::stoul(value);
      req.headers.emplace_back(std::move(key), std::move(value));
    }
    // The 4 is the length of the blank-line terminator: headers ending at 50 and a length of 10
    // need 64 bytes.
    while (buf.size() < header_end + 4 + content_length)
    {
      if (!ReadMore(fd, &buf))
        return;
    }
    req.body = buf.substr(header_end + 4, content_length);

    // The handler is copied under the lock and called outside it, so it may itself call SetHandler
    // or GetRequests without a deadlock. The request is recorded first, so a dropped one is in the
    // list too.
    Handler handler;
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(req);
      handler = m_handler;
    }
    const HTTPTestResponse resp = handler(req);
    if (resp.drop)
      return;

    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " " + ReasonPhrase(resp.status) + "\r\n";
    for (const auto& [key, value] : resp.headers)
      out += key + ": " + value + "\r\n";
    // Added to whatever headers the handler set, so a handler that sets these two sends them
    // twice.
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n\r\n";
    out += resp.body;
    for (size_t sent = 0; sent < out.size();)
    {
      // send() may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer into an
      // error return instead of a SIGPIPE, which by default would end the test process.
      const ssize_t ret = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (ret <= 0)
        return;
      sent += static_cast<size_t>(ret);
    }
  }

  static const char* ReasonPhrase(int status)
  {
    switch (status)
    {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 207:
      return "Multi-Status";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    default:
      return "Status";
    }
  }

  // Guards m_handler and m_requests; mutable so that the const GetRequests can lock it.
  mutable std::mutex m_mutex;
  Handler m_handler;
  std::vector<HTTPTestRequest> m_requests;
  std::atomic_bool m_stop{false};
  int m_listen_fd = -1;
  u16 m_port = 0;
  std::thread m_thread;
};
