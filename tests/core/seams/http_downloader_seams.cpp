/*
 * Replaces the creation of HTTP downloaders with a factory installed for the life of a scope
 * object, and notes each creation request. One mutex guards the factory, the count and the last
 * user agent, so requests may come from other threads.
 */
#include "http_downloader_seams.h"

#include "util/http_downloader.h"

#include "seam.h"
#include "support/http_test_transport.h"

#include <mutex>

namespace HTTPDownloaderSeams
{
static std::mutex s_mutex;
static Factory s_factory;
static unsigned s_create_count = 0;
static std::string s_last_user_agent;
} // namespace HTTPDownloaderSeams

HTTPDownloaderSeams::ScopedFactory::ScopedFactory(Factory factory)
{
  std::lock_guard lock(s_mutex);
  // Keeps the factory it displaces, which lets scopes nest. They must end in reverse order: if B
  // is installed over A, B's end brings A back, then A's end restores what preceded it.
  m_previous = std::exchange(s_factory, std::move(factory));
}

HTTPDownloaderSeams::ScopedFactory::~ScopedFactory()
{
  std::lock_guard lock(s_mutex);
  s_factory = std::move(m_previous);
}

HTTPDownloaderSeams::ScopedTestTransport::ScopedTestTransport()
    : ScopedFactory([](const std::string& user_agent) -> std::unique_ptr<HTTPDownloader>
                    { return std::make_unique<TestHTTPDownloader>(user_agent); })
{
}

unsigned HTTPDownloaderSeams::GetCreateCount()
{
  std::lock_guard lock(s_mutex);
  return s_create_count;
}

std::string HTTPDownloaderSeams::GetLastUserAgent()
{
  std::lock_guard lock(s_mutex);
  return s_last_user_agent;
}

void HTTPDownloaderSeams::ClearCalls()
{
  std::lock_guard lock(s_mutex);
  s_create_count = 0;
  s_last_user_agent.clear();
}

QB_SEAM(HTTPDownloader_Create, std::unique_ptr<HTTPDownloader>, (std::string user_agent))
{
  // The factory is copied under the lock but called after its release. Otherwise a factory that
  // called GetCreateCount() would lock the same non-recursive mutex twice.
  HTTPDownloaderSeams::Factory factory;
  {
    std::lock_guard lock(HTTPDownloaderSeams::s_mutex);
    HTTPDownloaderSeams::s_create_count++;
    HTTPDownloaderSeams::s_last_user_agent = user_agent;
    factory = HTTPDownloaderSeams::s_factory;
  }
  if (factory)
    return factory(user_agent);
  return QB_REAL(HTTPDownloader_Create)(std::move(user_agent));
}
