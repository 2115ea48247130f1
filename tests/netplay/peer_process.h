// Starts np_peer processes for a test and reads their output lines with a deadline. Only the processes a test
// started are ever signalled.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PeerProcess
{
public:
  PeerProcess() = default;
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { Kill(); }

  bool Start(const std::vector<std::string>& args, const std::string& stderr_path,
             const std::string& program = NP_PEER_PATH)
  {
    int out[2];
    if (pipe(out) != 0)
      return false;
    m_pid = fork();
    if (m_pid < 0)
      return false;
    if (m_pid == 0)
    {
      dup2(out[1], STDOUT_FILENO);
      const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0)
        dup2(err, STDERR_FILENO);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      std::string path = program;
      argv.push_back(path.data());
      for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    m_fd = out[0];
    m_stderr_path = stderr_path;
    return true;
  }

  // The next line of standard output, or nothing at the deadline or the end of output.
  std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline)
  {
    for (;;)
    {
      const size_t nl = m_buffer.find('\n');
      if (nl != std::string::npos)
      {
        std::string line = m_buffer.substr(0, nl);
        m_buffer.erase(0, nl + 1);
        m_lines.push_back(line);
        return line;
      }
      if (m_fd < 0)
        return std::nullopt;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline)
        return std::nullopt;
      const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
      pollfd pfd = {m_fd, POLLIN, 0};
      if (poll(&pfd, 1, ms) <= 0)
        continue;
      char chunk[4096];
      const ssize_t n = read(m_fd, chunk, sizeof(chunk));
      if (n <= 0)
      {
        close(m_fd);
        m_fd = -1;
        continue;
      }
      m_buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  // Reads until a line starts with the prefix; the line, or nothing.
  std::optional<std::string> WaitFor(std::string_view prefix, std::chrono::steady_clock::time_point deadline)
  {
    while (std::optional<std::string> line = ReadLine(deadline))
    {
      if (line->compare(0, prefix.size(), prefix) == 0)
        return line;
    }
    return std::nullopt;
  }

  // Reads everything up to the end of output or the deadline.
  void Drain(std::chrono::steady_clock::time_point deadline)
  {
    while (ReadLine(deadline))
    {
    }
  }

  // The exit code, or -1 when the process had to be killed at the deadline.
  int Wait(std::chrono::steady_clock::time_point deadline)
  {
    while (m_pid > 0)
    {
      int status = 0;
      const pid_t r = waitpid(m_pid, &status, WNOHANG);
      if (r == m_pid)
      {
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline)
      {
        Kill();
        return -1;
      }
      usleep(5000);
    }
    return -1;
  }

  // Asks the process to end its session (np_peer does so at its next frame).
  void RequestClose()
  {
    if (m_pid > 0)
      kill(m_pid, SIGUSR1);
  }

  void Kill()
  {
    if (m_pid > 0)
    {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
      m_pid = -1;
    }
    if (m_fd >= 0)
    {
      close(m_fd);
      m_fd = -1;
    }
  }

  const std::vector<std::string>& Lines() const { return m_lines; }

  // Waits until the log on standard error holds the text at or after the given offset; its offset, or nothing.
  std::optional<size_t> WaitForLog(std::string_view text, std::chrono::steady_clock::time_point deadline,
                                   size_t from = 0) const
  {
    for (;;)
    {
      const size_t pos = StderrText().find(text, from);
      if (pos != std::string::npos)
        return pos;
      if (std::chrono::steady_clock::now() >= deadline)
        return std::nullopt;
      usleep(20000);
    }
  }

  std::string StderrText() const
  {
    std::string text;
    if (FILE* f = std::fopen(m_stderr_path.c_str(), "rb"))
    {
      char chunk[4096];
      size_t n;
      while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        text.append(chunk, n);
      std::fclose(f);
    }
    return text;
  }

private:
  pid_t m_pid = -1;
  int m_fd = -1;
  std::string m_buffer;
  std::string m_stderr_path;
  std::vector<std::string> m_lines;
};
