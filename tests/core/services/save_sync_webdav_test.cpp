#include "util/http_downloader.h"

#include "support/http_test_transport.h"

#include "core/seams/http_downloader_seams.h"

#include <gtest/gtest.h>

TEST(HTTPDownloaderSeamTest, TestTransportOnlyWhileInstalled)
{
  HTTPDownloaderSeams::ClearCalls();
  EXPECT_EQ(HTTPDownloader::Create("a"), nullptr);
  {
    HTTPDownloaderSeams::ScopedTestTransport transport;
    std::unique_ptr<HTTPDownloader> dl = HTTPDownloader::Create("b");
    ASSERT_NE(dl, nullptr);
    EXPECT_EQ(static_cast<TestHTTPDownloader*>(dl.get())->GetUserAgent(), "b");
  }
  EXPECT_EQ(HTTPDownloader::Create("c"), nullptr);
  EXPECT_EQ(HTTPDownloaderSeams::GetCreateCount(), 3u);
  EXPECT_EQ(HTTPDownloaderSeams::GetLastUserAgent(), "c");
}
