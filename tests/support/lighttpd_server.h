/*
 * Runs a real web server as a child process for the length of a test. The constructor writes the
 * user file and configuration below the given root, forks and executes the binary, then tries to
 * connect until the server answers, exits or runs out of time. m_running notes only that first
 * success and isn't updated later, while m_pid says whether there is a child to stop. The
 * destructor goes by m_pid, so a server that started but never answered is stopped as well.
 */
#pragma once

#include "common/file_system.h"
#include "common/types.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

// Debian's lighttpd with its WebDAV module and Basic auth from a plain user file, serving a folder of the test on
// 127.0.0.1. scripts/setup-deps unpacks it into .deps/tools; when it is missing, IsRunning() is false and the tests
// that need it skip. Started and stopped by the test, each bounded to a few seconds.
class LighttpdServer
{
public:
  static std::string GetToolsRoot() { return std::string(QB_SOURCE_DIR) + "/.deps/tools"; }
  static std::string GetBinary() { return GetToolsRoot() + "/usr/sbin/lighttpd"; }
  static bool IsAvailable() { return access(GetBinary().c_str(), X_OK) == 0; }

  // Serves root + "/htdocs"; the WebDAV folder is "/dav" below it. Requests need user:password.
  LighttpdServer(std::string root, const std::string& user, const std::string& password) : m_root(std::move(root))
  {
    // Leaves m_pid at -1 and m_running false, so the destructor has nothing to do.
    if (!IsAvailable())
      return;
    FileSystem::EnsureDirectoryExists((m_root + "/htdocs/dav").c_str(), true);
    FileSystem::WriteStringToFile((m_root + "/users").c_str(), user + ":" + password + "\n");
    // Picked before the configuration is built, since the number is written into it.
    m_port = PickPort();
    const std::string conf = m_root + "/lighttpd.conf";
    FileSystem::WriteStringToFile(conf.c_str(),
                                  "server.document-root = \"" + m_root + "/htdocs\"\n" +
                                      "server.bind = \"127.0.0.1\"\n" + "server.port = " + std::to_string(m_port) +
                                      "\n" + "server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\")\n" +
                                      "server.errorlog = \"" + m_root + "/error.log\"\n" +
                                      "server.stat-cache-engine = \"disable\"\n" + "webdav.activate = \"enable\"\n" +
                                      "webdav.is-readonly = \"disable\"\n" + "auth.backend = \"plain\"\n" +
                                      "auth.backend.plain.userfile = \"" + m_root + "/users\"\n" +
                                      "auth.require = ( \"/\" => ( \"method\" => \"basic\", \"realm\" => \"test\", "
                                      "\"require\" => \"valid-user\" ) )\n");

    // Both strings are built before fork(): in a child forked from a process with several threads,
    // only async-signal-safe calls are allowed until exec, and allocating memory isn't one.
    const std::string binary = GetBinary();
    const std::string modules = GetToolsRoot() + "/usr/lib/lighttpd";
    m_pid = fork();
    if (m_pid == 0)
    {
      // -D keeps lighttpd in the foreground, so m_pid is the server itself and not a parent that
      // exits at once. -m points it to the unpacked modules.
      execl(binary.c_str(), binary.c_str(), "-D", "-f", conf.c_str(), "-m", modules.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when execl() fails. _exit() skips the exit handlers and the stdio buffers
      // copied from the test process, which exit() would run and flush a second time.
      _exit(127);
    }

    // Ready once it accepts a connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline)
    {
      if (CanConnect())
      {
        m_running = true;
        break;
      }
      // With WNOHANG the result is 0 while the child runs and its pid once it has ended. The child
      // is then reaped and its number may be reused, so m_pid is reset to keep the destructor from
      // signalling it.
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
      {
        m_pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  ~LighttpdServer()
  {
    if (m_pid <= 0)
      return;
    kill(m_pid, SIGTERM);
    // SIGTERM gets five seconds to work. SIGKILL can't be caught, so the blocking waitpid() after
    // it can be relied on to return, and it reaps the child.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (waitpid(m_pid, nullptr, WNOHANG) != m_pid)
    {
      if (std::chrono::steady_clock::now() >= deadline)
      {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // A copy would signal and wait for the same child a second time.
  LighttpdServer(const LighttpdServer&) = delete;
  LighttpdServer& operator=(const LighttpdServer&) = delete;

  bool IsRunning() const { return m_running; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/dav"; }
  // The folder behind URL().
  std::string GetFolder() const { return m_root + "/htdocs/dav"; }

private:
  // Binding with the port left at 0 makes the kernel choose one, and getsockname() reads it back.
  // The socket is closed before returning so that lighttpd can bind the port itself.
  static u16 PickPort()
  {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
  }

  // Tests only that the port accepts a TCP connection; no request is sent, so the login plays no
  // part.
  bool CanConnect() const
  {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(m_port);
    const bool ok = (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0);
    close(fd);
    return ok;
  }

  std::string m_root;
  u16 m_port = 0;
  pid_t m_pid = -1;
  bool m_running = false;
};
