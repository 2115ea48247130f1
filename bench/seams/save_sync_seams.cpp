// The save-sync benchmark's seams: the test transport behind HTTPDownloader::Create, and a count of the files
// opened for reading.
#include "util/http_downloader.h"

#include "seam.h"
#include "support/http_test_transport.h"

#include <atomic>
#include <cstdio>

std::atomic<unsigned> g_save_sync_bench_reads{0};

QB_SEAM(HTTPDownloader_Create, std::unique_ptr<HTTPDownloader>, (std::string user_agent))
{
  return std::make_unique<TestHTTPDownloader>(std::move(user_agent));
}

QB_SEAM(fopen, std::FILE*, (const char* path, const char* mode))
{
  if (mode && mode[0] == 'r')
    g_save_sync_bench_reads.fetch_add(1, std::memory_order_relaxed);
  return QB_REAL(fopen)(path, mode);
}
