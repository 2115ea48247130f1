#pragma once

#include "common/string_util.h"
#include "common/types.h"

#include "support/http_test_server.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// A WebDAV server of ours in the test process: one tree of folders and files below a base path, kept in memory,
// serving PROPFIND (depth 1), GET, PUT, MKCOL and DELETE the way common servers answer them (PUT into a missing
// folder is 409, MKCOL of an existing one 405). Optional Basic auth, and a hook that may answer any request
// itself.
class WebDAVTestServer
{
public:
  struct File
  {
    std::string data;
    s64 mtime = 0;
    u64 version = 0; // makes the etag
  };

  // base: "/dav" (no trailing slash); the base folder itself exists when created.
  explicit WebDAVTestServer(std::string base = "/dav")
      : m_base(std::move(base)), m_server([this](const HTTPTestRequest& req) { return Handle(req); })
  {
    m_folders.insert(m_base + "/");
  }

  std::string URL() const { return m_server.URL(m_base); }
  HTTPTestServer& http() { return m_server; }

  // Requests must carry these credentials (empty user: none needed).
  void RequireAuth(std::string user, std::string password)
  {
    std::lock_guard lock(m_mutex);
    m_auth = "Basic " + StringUtil::EncodeBase64(user + ":" + password);
  }

  // Answers a request in place of the tree when it returns a response.
  void SetHook(std::function<std::optional<HTTPTestResponse>(const HTTPTestRequest&)> hook)
  {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
  }

  // Direct access to the tree, by decoded path below the base ("memcards/card1.mcd").
  void PutFile(const std::string& path, std::string data, s64 mtime)
  {
    std::lock_guard lock(m_mutex);
    const std::string full = m_base + "/" + path;
    m_folders.insert(full.substr(0, full.rfind('/') + 1));
    m_files[full] = File{std::move(data), mtime, ++m_version};
  }
  std::optional<File> GetFile(const std::string& path) const
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(m_base + "/" + path);
    return (it != m_files.end()) ? std::optional<File>(it->second) : std::nullopt;
  }
  void RemoveFile(const std::string& path)
  {
    std::lock_guard lock(m_mutex);
    m_files.erase(m_base + "/" + path);
  }
  size_t FileCount() const
  {
    std::lock_guard lock(m_mutex);
    return m_files.size();
  }

  static std::string FormatHTTPDate(s64 t)
  {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm = {};
    gmtime_r(&tt, &tm);
    return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", tm);
  }

private:
  HTTPTestResponse Handle(const HTTPTestRequest& req)
  {
    std::function<std::optional<HTTPTestResponse>(const HTTPTestRequest&)> hook;
    {
      std::lock_guard lock(m_mutex);
      hook = m_hook;
    }
    if (hook)
    {
      if (std::optional<HTTPTestResponse> resp = hook(req))
        return resp.value();
    }
    std::lock_guard lock(m_mutex);
    if (!m_auth.empty() && req.Header("Authorization") != m_auth)
      return HTTPTestResponse{401, {{"WWW-Authenticate", "Basic realm=\"test\""}}, {}, false};

    const std::string path = StringUtil::DecodeURLComponent(req.target);
    if (!path.starts_with(m_base + "/"))
      return HTTPTestResponse{404, {}, {}, false};

    if (req.method == "PROPFIND")
      return Propfind(path);
    if (req.method == "GET")
    {
      const auto it = m_files.find(path);
      if (it == m_files.end())
        return HTTPTestResponse{404, {}, {}, false};
      return HTTPTestResponse{200, {{"Content-Type", "application/octet-stream"}}, it->second.data, false};
    }
    if (req.method == "PUT")
    {
      const std::string folder = path.substr(0, path.rfind('/') + 1);
      if (!m_folders.contains(folder))
        return HTTPTestResponse{409, {}, {}, false};
      const bool existed = m_files.contains(path);
      m_files[path] = File{req.body, static_cast<s64>(std::time(nullptr)), ++m_version};
      return HTTPTestResponse{existed ? 204 : 201, {}, {}, false};
    }
    if (req.method == "MKCOL")
    {
      const std::string folder = path.ends_with('/') ? path : path + "/";
      if (m_folders.contains(folder))
        return HTTPTestResponse{405, {}, {}, false};
      const std::string parent = folder.substr(0, folder.rfind('/', folder.size() - 2) + 1);
      if (!m_folders.contains(parent))
        return HTTPTestResponse{409, {}, {}, false};
      m_folders.insert(folder);
      return HTTPTestResponse{201, {}, {}, false};
    }
    if (req.method == "DELETE")
      return HTTPTestResponse{m_files.erase(path) ? 204 : 404, {}, {}, false};
    return HTTPTestResponse{405, {}, {}, false};
  }

  HTTPTestResponse Propfind(const std::string& path)
  {
    const std::string folder = path.ends_with('/') ? path : path + "/";
    if (!m_folders.contains(folder))
      return HTTPTestResponse{404, {}, {}, false};

    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n";
    body += fmt::format("<D:response><D:href>{}</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>"
                        "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n",
                        Encode(folder));
    for (const auto& [file_path, file] : m_files)
    {
      if (!file_path.starts_with(folder) || file_path.find('/', folder.size()) != std::string::npos)
        continue;
      body +=
          fmt::format("<D:response><D:href>{}</D:href><D:propstat><D:prop><D:resourcetype/>"
                      "<D:getcontentlength>{}</D:getcontentlength><D:getlastmodified>{}</D:getlastmodified>"
                      "<D:getetag>\"{:x}-{}\"</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
                      "</D:propstat></D:response>\n",
                      Encode(file_path), file.data.size(), FormatHTTPDate(file.mtime), file.version, file.data.size());
    }
    body += "</D:multistatus>\n";
    return HTTPTestResponse{207, {{"Content-Type", "application/xml; charset=utf-8"}}, std::move(body), false};
  }

  // Percent-encodes everything but the slashes and escapes "&" for the XML text.
  static std::string Encode(std::string_view path)
  {
    std::string out;
    for (const char ch : path)
    {
      if (ch == '/')
        out += '/';
      else if (ch == '&')
        out += "&amp;";
      else
        out += StringUtil::EncodeURLComponent(std::string_view(&ch, 1));
    }
    return out;
  }

  mutable std::mutex m_mutex;
  std::string m_base;
  std::string m_auth;
  std::function<std::optional<HTTPTestResponse>(const HTTPTestRequest&)> m_hook;
  std::set<std::string> m_folders; // each ends in "/"
  std::map<std::string, File> m_files;
  u64 m_version = 0;
  HTTPTestServer m_server; // last: stops first
};
