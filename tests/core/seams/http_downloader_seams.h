#pragma once

#include <functional>
#include <memory>
#include <string>

class HTTPDownloader;

// HTTPDownloader::Create of the product gives no downloader. Tests install a transport of their own here; with none
// installed the call goes to the product's factory.
namespace HTTPDownloaderSeams
{
using Factory = std::function<std::unique_ptr<HTTPDownloader>(const std::string& user_agent)>;

// While alive, HTTPDownloader::Create answers through its factory.
class ScopedFactory
{
public:
  explicit ScopedFactory(Factory factory);
  ~ScopedFactory();

  ScopedFactory(const ScopedFactory&) = delete;
  ScopedFactory& operator=(const ScopedFactory&) = delete;

private:
  Factory m_previous;
};

// While alive, HTTPDownloader::Create gives the loopback test transport (support/http_test_transport.h).
class ScopedTestTransport : public ScopedFactory
{
public:
  ScopedTestTransport();
};

// Calls of HTTPDownloader::Create and the user agent of the last one, whoever answered.
unsigned GetCreateCount();
std::string GetLastUserAgent();
void ClearCalls();
} // namespace HTTPDownloaderSeams
