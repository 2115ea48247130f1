/*
 * Runs the WebDAV save-sync backend against small HTTP servers and checks the requests it sends,
 * the listings it reads and the error texts it returns. A transport installed by the test fixture
 * carries the traffic, and it must exist before a backend is built, because a backend asks for its
 * downloader in its constructor. Most tests script the answers with a handler or use an in-process
 * WebDAV server, then read back the recorded requests in order. One test does a round trip through
 * a real lighttpd when that is available. The last tests cover the XML and date helpers and the
 * transport seam itself.
 */
#include "common/error.h"
#include "common/file_system.h"

#include "util/http_downloader.h"

#include "core/seams/http_downloader_seams.h"
#include "core/services/save_sync.h"

#include "support/http_test_server.h"
#include "support/http_test_transport.h"
#include "support/lighttpd_server.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/webdav_test_server.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <span>

using SaveSync::WebDAVBackend;

namespace
{
// The span points into the caller's characters and copies nothing, so the string must outlive the
// call that uses it. A literal such as "hello" gives 5 bytes, without the terminating zero.
std::span<const u8> Bytes(std::string_view s)
{
  return std::span(reinterpret_cast<const u8*>(s.data()), s.size());
}

// Both href and props go in as they stand. A caller that wants an ampersand in a name has to pass
// it already escaped, as the listing below does with a&amp;b.mcd.
std::string DAVResponse(std::string_view p, std::string_view href, std::string_view props)
{
  return fmt::format("<{0}response><{0}href>{1}</{0}href><{0}propstat><{0}prop>{2}</{0}prop></{0}propstat>"
                     "</{0}response>",
                     p, href, props);
}

// A multi-status answer for /dav/memcards/ with the given element prefix ("d:", "D:" or none).
std::string MemcardsListing(std::string_view p)
{
  // A prefix such as "d:" is declared by its first letter, giving xmlns:d, so prefixes here must
  // be one letter and a colon. Without a prefix the DAV namespace becomes the default one and the
  // elements carry bare names.
  const std::string ns = p.empty() ? " xmlns=\"DAV:\"" : fmt::format(" xmlns:{}=\"DAV:\"", p.substr(0, 1));
  std::string body = fmt::format("<?xml version=\"1.0\"?>\n<{}multistatus{}>\n", p, ns);
  // A server lists the folder itself along with its contents. This entry and the subfolder after
  // it must not turn up as files.
  body += DAVResponse(p, "/dav/memcards/", fmt::format("<{0}resourcetype><{0}collection/></{0}resourcetype>", p));
  // The line breaks inside resourcetype and the blank before the slash check that a folder is
  // recognised however its markup is laid out.
  body +=
      DAVResponse(p, "/dav/memcards/sub/", fmt::format("<{0}resourcetype>\n <{0}collection />\n</{0}resourcetype>", p));
  // The blanks around 131072 are deliberate: the size has to be read after trimming.
  body += DAVResponse(
      p, "/dav/memcards/file%20name.mcd",
      fmt::format(
          "<{0}resourcetype/><{0}getcontentlength> 131072 </{0}getcontentlength>"
          "<{0}getlastmodified>Wed, 31 Jan 2024 23:59:59 GMT</{0}getlastmodified><{0}getetag>\"abc\"</{0}getetag>",
          p));
  // Some servers answer with full URLs instead of paths. Only the last path segment matters here,
  // and its entity has to be decoded to give a&b.mcd.
  body += DAVResponse(p, "http://host/dav/memcards/a&amp;b.mcd",
                      fmt::format("<{0}getcontentlength>5</{0}getcontentlength>"
                                  "<{0}getlastmodified>Wed, 31 Jan 2024 23:59:59 GMT</{0}getlastmodified><{0}getetag/>",
                                  p));
  // Recent (in the future) and without an etag: none is made up.
  body += DAVResponse(p, "/dav/memcards/new.mcd",
                      fmt::format("<{0}getcontentlength>7</{0}getcontentlength>"
                                  "<{0}getlastmodified>Fri, 01 Jan 2100 00:00:00 GMT</{0}getlastmodified>",
                                  p));
  // Old and without an etag: one is made of size and time.
  body += DAVResponse(p, "/dav/memcards/old.mcd",
                      fmt::format("<{0}getcontentlength>3</{0}getcontentlength>"
                                  "<{0}getlastmodified>Wed, 31 Jan 2024 23:59:59 GMT</{0}getlastmodified>",
                                  p));
  // The first response for a name wins.
  body +=
      DAVResponse(p, "/dav/memcards/file%20name.mcd/", fmt::format("<{0}getcontentlength>1</{0}getcontentlength>", p));
  // Names that would leave the folder or are no file names.
  for (const char* bad :
       {"/dav/memcards/..", "/dav/memcards/a%5Cb.mcd", "/dav/memcards/a%00b.mcd", "/dav/memcards/%2E"})
    body += DAVResponse(p, bad, fmt::format("<{0}getcontentlength>1</{0}getcontentlength>", p));
  body += fmt::format("</{}multistatus>\n", p);
  return body;
}

// The transport is a member, so it is installed before a test body starts and removed after the
// body's backends are gone. Without it the downloader cannot be created and every operation fails,
// which WebDAVNoTransportTest shows.
class WebDAVTest : public ::testing::Test
{
protected:
  HTTPDownloaderSeams::ScopedTestTransport m_transport;
};
} // namespace

TEST_F(WebDAVTest, PropfindFormAndURLs)
{
  // The sync folder exists (207 to a PROPFIND of depth 0); the category folder does not yet.
  HTTPTestServer server(
      [](const HTTPTestRequest& req)
      {
        // Depth 0 is part of the condition, so the 207 goes only to a question about the sync
        // folder itself. A deeper listing of the same address would get 404, and ListFiles would
        // then fail.
        if (req.target == "/dav/" && req.Header("Depth") == "0")
          return HTTPTestResponse{207, {}, "<d:multistatus xmlns:d=\"DAV:\"/>", false};
        return HTTPTestResponse{404, {}, {}, false};
      });
  // The address is given without its final slash. The backend adds one, so that folder and file
  // names can simply be appended.
  WebDAVBackend dav(server.URL("/dav"), "", "");
  EXPECT_EQ(dav.GetURL(), server.URL("/dav/"));
  EXPECT_EQ(dav.GetFileURL("memcards", "file name.mcd"), server.URL("/dav/memcards/file%20name.mcd"));

  SaveSync::RemoteFileList list;
  // An entry left over from an earlier call proves that the list is emptied even when the server
  // has no such folder.
  list["stale"] = {};
  Error error;
  ASSERT_TRUE(dav.ListFiles("memcards", &list, &error)) << error.GetDescription(); // 404 in a sync folder: empty
  EXPECT_TRUE(list.empty());

  const std::vector<HTTPTestRequest> reqs = server.GetRequests();
  // The category folder is asked for first, and its 404 leads to the second request, for the sync
  // folder.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "PROPFIND");
  EXPECT_EQ(reqs[1].target, "/dav/");
  EXPECT_EQ(reqs[1].body, reqs[0].body);
  EXPECT_EQ(reqs[0].method, "PROPFIND");
  EXPECT_EQ(reqs[0].target, "/dav/memcards/");
  EXPECT_EQ(reqs[0].Header("Depth"), "1");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
  // A wrong body shows up here first as a wrong length, and the comparison after it then shows the
  // text. Any change to the requested properties has to update both.
  EXPECT_EQ(reqs[0].body.size(), 165u);
  EXPECT_EQ(reqs[0].body,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop>"
            "<d:resourcetype/><d:getcontentlength/><d:getlastmodified/><d:getetag/></d:prop></d:propfind>");
  EXPECT_EQ(HTTPDownloaderSeams::GetLastUserAgent(), HTTPDownloader::DEFAULT_USER_AGENT);
}

TEST_F(WebDAVTest, ListingReadsEveryPrefixAlike)
{
  // Servers choose their own prefix for the DAV namespace, so the same listing must give the same
  // result with a lower-case, an upper-case or no prefix.
  for (const char* prefix : {"d:", "D:", ""})
  {
    SCOPED_TRACE(prefix);
    const std::string body = MemcardsListing(prefix);
    // The handler holds a reference to body, which is why body is declared before the server and
    // so outlives it.
    HTTPTestServer server([&body](const HTTPTestRequest&) { return HTTPTestResponse{207, {}, body, false}; });
    WebDAVBackend dav(server.URL("/dav/"), "", "");
    SaveSync::RemoteFileList list;
    Error error;
    ASSERT_TRUE(dav.ListFiles("memcards", &list, &error)) << error.GetDescription();

    std::vector<std::string> names;
    for (const auto& [name, file] : list)
      names.push_back(name);
    // Eleven responses go in and four names come out. The folder, its subfolder, the repeated name
    // and the four unusable names are dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"a&b.mcd", "file name.mcd", "new.mcd", "old.mcd"}));
    const SaveSync::RemoteFile& spaced = list.at("file name.mcd");
    // The repeated response for this name carries size 1, so 131072 also shows that the later one
    // did not replace the first.
    EXPECT_EQ(spaced.size, 131072);
    // The date 31 Jan 2024 23:59:59 GMT in seconds since 1970. One second more would be the start
    // of February, 1706745600.
    EXPECT_EQ(spaced.mtime, 1706745599);
    // The quotes belong to the etag and are kept as the server sent them.
    EXPECT_EQ(spaced.etag, "\"abc\"");
    // A self-closing etag is empty, so one is made of size and time.
    EXPECT_EQ(list.at("a&b.mcd").etag, "5:1706745599");
    // With a time in the year 2100 the file counts as recent, so size and time are not trusted to
    // identify its contents and the etag stays empty.
    EXPECT_EQ(list.at("new.mcd").etag, "");
    EXPECT_EQ(list.at("old.mcd").etag, "3:1706745599");
  }
}

TEST_F(WebDAVTest, RequestsUseEncodedNamesAndCreateFoldersOnConflict)
{
  // The server starts with its sync folder but without a category folder, so the first upload
  // meets a 409.
  WebDAVTestServer server;
  WebDAVBackend dav(server.URL(), "", "");
  Error error;

  // A 409 makes the backend create the folders from the sync folder downwards and then send the
  // same PUT again. Creating memcards first would fail on a server where the sync folder is
  // missing too.
  ASSERT_TRUE(dav.WriteFile("memcards", "file name.mcd", Bytes("hello"), &error)) << error.GetDescription();
  std::vector<HTTPTestRequest> reqs = server.http().GetRequests();
  ASSERT_EQ(reqs.size(), 4u);
  const std::pair<const char*, const char*> expected[] = {
      {"PUT", "/dav/memcards/file%20name.mcd"}, // 409: no folder
      {"MKCOL", "/dav/"},                       // 405: there already
      {"MKCOL", "/dav/memcards/"},              // 201
      {"PUT", "/dav/memcards/file%20name.mcd"}, // 201
  };
  // The size check above stops the test on any other count, so the index stays inside the four
  // expected rows.
  for (size_t i = 0; i < reqs.size(); i++)
  {
    EXPECT_EQ(reqs[i].method, expected[i].first) << i;
    EXPECT_EQ(reqs[i].target, expected[i].second) << i;
  }
  // The repeated upload is the one that stores the file, so its type and body are checked rather
  // than those of the refused first attempt.
  EXPECT_EQ(reqs[3].Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reqs[3].body, "hello");

  SaveSync::RemoteFileList list;
  ASSERT_TRUE(dav.ListFiles("memcards", &list, &error));
  ASSERT_EQ(list.size(), 1u);
  // The name comes back decoded, with its blank, although it travelled as %20. Local and remote
  // names can therefore be compared directly.
  EXPECT_EQ(list.begin()->first, "file name.mcd");
  EXPECT_EQ(list.begin()->second.size, 5);

  const std::optional<std::vector<u8>> data = dav.ReadFile("memcards", "file name.mcd", &error);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::string(data->begin(), data->end()), "hello");

  EXPECT_TRUE(dav.DeleteFile("memcards", "file name.mcd", &error));
  EXPECT_TRUE(dav.DeleteFile("memcards", "file name.mcd", &error)); // 404 counts as gone
  EXPECT_EQ(server.FileCount(), 0u);
}

TEST_F(WebDAVTest, FailureTexts)
{
  // The status depends on the method, so one server can drive each operation into a different
  // failure.
  HTTPTestServer server(
      [](const HTTPTestRequest& req)
      {
        if (req.method == "GET")
          return HTTPTestResponse{401, {}, {}, false};
        // Only the 409 sends the backend on to MKCOL. The 500 for other names must be reported at
        // once, without an attempt to create folders.
        if (req.method == "PUT")
          return HTTPTestResponse{(req.target == "/dav/c/forbidden") ? 409 : 500, {}, {}, false};
        if (req.method == "MKCOL")
          return HTTPTestResponse{403, {}, {}, false};
        if (req.method == "DELETE")
          return HTTPTestResponse{423, {}, {}, false};
        return HTTPTestResponse{0, {}, {}, true}; // PROPFIND: no answer at all
      });
  WebDAVBackend dav(server.URL("/dav"), "", "");
  Error error;
  SaveSync::RemoteFileList list;

  // A 401 is put into words instead of being shown as a number.
  EXPECT_FALSE(dav.ReadFile("c", "x", &error).has_value());
  EXPECT_EQ(error.GetDescription(),
            "Downloading 'x' from the WebDAV server failed: the server refused the username or password.");
  EXPECT_FALSE(dav.WriteFile("c", "x", Bytes("1"), &error));
  EXPECT_EQ(error.GetDescription(), "Uploading 'x' to the WebDAV server failed: HTTP 500.");
  // The upload fails while its folder is being created, so the message names the sync folder's URL
  // and not the file. A 403 gives the same wording as a 401.
  EXPECT_FALSE(dav.WriteFile("c", "forbidden", Bytes("1"), &error));
  EXPECT_EQ(error.GetDescription(), fmt::format("Creating '{}' on the WebDAV server failed: the server refused the "
                                                "username or password.",
                                                server.URL("/dav/")));
  // Statuses without a wording of their own are shown as their number.
  EXPECT_FALSE(dav.DeleteFile("c", "x", &error));
  EXPECT_EQ(error.GetDescription(), "Deleting 'x' on the WebDAV server failed: HTTP 423.");
  EXPECT_FALSE(dav.ListFiles("c", &list, &error));
  EXPECT_EQ(error.GetDescription(), "Listing 'c' on the WebDAV server failed: the server couldn't be reached.");
}

TEST(WebDAVNoTransportTest, EveryOperationSaysThereIsNoTransport)
{
  // The counters are shared by the whole program, so they are cleared before the backend is built.
  // Otherwise the count below would include creations from other tests.
  HTTPDownloaderSeams::ClearCalls();
  WebDAVBackend dav("http://127.0.0.1:1/dav", "user", "pass");
  EXPECT_EQ(HTTPDownloaderSeams::GetCreateCount(), 1u);
  // A status of -1 stands for the absent transport. The four operations turn it into their own
  // message, which must differ from the text for a server that couldn't be reached.
  EXPECT_EQ(dav.Perform("GET", "http://127.0.0.1:1/", {}, {}).status, -1);
  Error error;
  SaveSync::RemoteFileList list;
  EXPECT_FALSE(dav.ListFiles("memcards", &list, &error));
  EXPECT_EQ(error.GetDescription(),
            "Listing 'memcards' on the WebDAV server failed: this build has no HTTP transport.");
  EXPECT_FALSE(dav.WriteFile("memcards", "x", Bytes("1"), &error));
  EXPECT_EQ(error.GetDescription(), "Uploading 'x' to the WebDAV server failed: this build has no HTTP transport.");
  EXPECT_FALSE(dav.ReadFile("memcards", "x", &error).has_value());
  EXPECT_EQ(error.GetDescription(), "Downloading 'x' from the WebDAV server failed: this build has no HTTP transport.");
  EXPECT_FALSE(dav.DeleteFile("memcards", "x", &error));
  EXPECT_EQ(error.GetDescription(), "Deleting 'x' on the WebDAV server failed: this build has no HTTP transport.");
}

TEST_F(WebDAVTest, AListingOutsideAnExistingSyncFolderFails)
{
  // A wrong address, or a sync folder removed on the server: nothing there counts as empty.
  for (const int base_status : {404, 500})
  {
    SCOPED_TRACE(base_status);
    HTTPTestServer server(
        [base_status](const HTTPTestRequest& req) {
          // The category folder is always missing here, so the answer for the sync folder alone
          // decides the result. With 207 the listing would be empty and successful, with 404 the
          // message names the missing folder, and with 500 it gives the status.
          return HTTPTestResponse{(req.target == "/dav/") ? base_status : 404, {}, {}, false};
        });
    WebDAVBackend dav(server.URL("/dav/"), "", "");
    SaveSync::RemoteFileList list;
    Error error;
    EXPECT_FALSE(dav.ListFiles("memcards", &list, &error));
    EXPECT_EQ(error.GetDescription(),
              (base_status == 404)
                  ? fmt::format("Listing 'memcards' on the WebDAV server failed: the folder {} does not exist.",
                                server.URL("/dav/"))
                  : std::string("Listing 'memcards' on the WebDAV server failed: HTTP 500."));
  }
}

TEST_F(WebDAVTest, BasicAuthOnlyWithAUserName)
{
  // The recorder has to see even the most detailed messages, so the level is lowered before
  // anything talks to the server.
  ScopedLogLevel level(LOGLEVEL_TRACE);
  ScopedLogRecorder log;
  WebDAVTestServer server;
  server.RequireAuth("user", "pass");
  Error error;
  SaveSync::RemoteFileList list;
  {
    WebDAVBackend dav(server.URL(), "user", "pass");
    ASSERT_TRUE(dav.ListFiles("memcards", &list, &error)) << error.GetDescription();
  }
  {
    // A password without a user name sends no credentials at all, and the server then refuses the
    // request.
    WebDAVBackend dav(server.URL(), "", "pass");
    EXPECT_FALSE(dav.ListFiles("memcards", &list, &error));
    EXPECT_EQ(error.GetDescription(),
              "Listing 'memcards' on the WebDAV server failed: the server refused the username or password.");
  }
  // Two requests come from the first backend and one from the second. The refusal ends the second
  // listing without a question about the sync folder.
  const std::vector<HTTPTestRequest> reqs = server.http().GetRequests();
  // The category folder is missing: the sync folder is asked for too, with the same credentials.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_FALSE(reqs[2].HasHeader("Authorization"));
  // Neither the password nor its encoded form may appear at any log level. The search for "pass"
  // also matches the word "password", so logging the refusal text above would fail this check as
  // well.
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    EXPECT_EQ(msg.text.find("pass"), std::string::npos) << msg.text;
    EXPECT_EQ(msg.text.find("dXNlcjpwYXNz"), std::string::npos) << msg.text;
  }
}

TEST_F(WebDAVTest, RoundTripsWithLighttpd)
{
  if (!LighttpdServer::IsAvailable())
    GTEST_SKIP() << "lighttpd is not unpacked in .deps/tools (scripts/setup-deps); the in-process server covers it";
  // The folder is declared before the server that serves it, so it is destroyed after the server.
  TempDir dir;
  LighttpdServer server(dir.path(), "user", "pass");
  ASSERT_TRUE(server.IsRunning());

  WebDAVBackend dav(server.URL(), "user", "pass");
  Error error;
  SaveSync::RemoteFileList list;
  ASSERT_TRUE(dav.ListFiles("memcards", &list, &error)) << error.GetDescription(); // no folder yet
  EXPECT_TRUE(list.empty());

  std::map<std::string, std::string> files;
  files["card1.mcd"] = std::string(128 * 1024, '\x5a');
  // The explicit length of 9 is needed because the data begins with a zero byte, at which a plain
  // literal would end. The carriage return and line feed show that nothing translates line ends.
  files["file name.mcd"] = std::string("\0\x01\xff\r\n end", 9);
  // Adds each of the 256 byte values once, in order.
  for (int i = 0; i < 256; i++)
    files["states.sav"].push_back(static_cast<char>(i));
  for (const auto& [name, data] : files)
    ASSERT_TRUE(dav.WriteFile("memcards", name, Bytes(data), &error)) << name << ": " << error.GetDescription();
  // The name on disk has a real blank, so the server decoded the %20 of the request.
  EXPECT_TRUE(FileSystem::FileExists((server.GetFolder() + "/memcards/file name.mcd").c_str()));

  ASSERT_TRUE(dav.ListFiles("memcards", &list, &error)) << error.GetDescription();
  ASSERT_EQ(list.size(), 3u);
  for (const auto& [name, data] : files)
  {
    SCOPED_TRACE(name);
    ASSERT_TRUE(list.contains(name));
    EXPECT_EQ(list.at(name).size, static_cast<s64>(data.size()));
    EXPECT_FALSE(list.at(name).etag.empty());
    // The files were written moments ago, so their times must be close to now. A minute of
    // tolerance covers slow runs and whole-second dates.
    EXPECT_NEAR(static_cast<double>(list.at(name).mtime), static_cast<double>(std::time(nullptr)), 60.0);
    const std::optional<std::vector<u8>> back = dav.ReadFile("memcards", name, &error);
    ASSERT_TRUE(back.has_value()) << error.GetDescription();
    EXPECT_EQ(std::string(back->begin(), back->end()), data);
  }

  // A second backend with a wrong password shows that the server really checks the credentials
  // used above.
  WebDAVBackend wrong(server.URL(), "user", "wrong");
  EXPECT_FALSE(wrong.ReadFile("memcards", "card1.mcd", &error).has_value());
  EXPECT_EQ(error.GetDescription(),
            "Downloading 'card1.mcd' from the WebDAV server failed: the server refused the username or password.");

  for (const auto& [name, data] : files)
    EXPECT_TRUE(dav.DeleteFile("memcards", name, &error)) << error.GetDescription();
  ASSERT_TRUE(dav.ListFiles("memcards", &list, &error));
  EXPECT_TRUE(list.empty());
}

TEST(WebDAVXMLTest, FindElementsDecodeAndDates)
{
  // Elements match by local name under any prefix, so a:x and b:x count as x. The text runs to the
  // first closing tag, so the nested pair gives "2<x>in" and not two results. A self-closing
  // element gives an empty text.
  const std::string_view xml = "<?xml?><!-- c --><a:x>1</a:x><y><x/></y><x attr=\"v\">2<x>in</x></x><b:x >3</b:x>";
  const std::vector<std::string_view> found = SaveSync::FindXMLElements(xml, "x");
  EXPECT_EQ(found, (std::vector<std::string_view>{"1", "", "2<x>in", "3"}));
  // An element that is never closed, or a lone bracket at the end of the text, gives no result and
  // must not be read past.
  EXPECT_TRUE(SaveSync::FindXMLElements("<x>unclosed", "x").empty());
  EXPECT_TRUE(SaveSync::FindXMLElements("<", "x").empty());

  // Outer white space is trimmed and the five named entities are decoded in a single pass. So
  // &amp;amp; becomes &amp; and is not decoded again, and the numeric &#38; stays as it is.
  EXPECT_EQ(SaveSync::DecodeXMLText("  a&amp;b&lt;c&gt;&quot;d&apos;&#38;&amp;amp; \n"), "a&b<c>\"d'&#38;&amp;");

  // Zero is the answer for a date that can't be read, and also for the first second of 1970, so a
  // caller can't tell the two apart. Second 60 is accepted as a leap second and runs on into the
  // next minute: the end of 9999 gives 253402300800. February 29 exists in 2000 and 2024 but not
  // in 1900 or 2023.
  const std::pair<const char*, s64> dates[] = {
      {"Wed, 31 Jan 2024 23:59:59 GMT", 1706745599},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Wed,  31  Jan 2024  23:59:59", 1706745599}, // extra spaces dropped, zone not read
      {"Wed, 31 jan 2024 23:59:59 GMT", 0},         // month names are case-sensitive
      {"Wed, 31 Foo 2024 23:59:59 GMT", 0},
      {"Wed 31 Jan 2024 23:59:59 GMT", 0}, // no ", "
      {"Wed, 31 Jan 2024", 0},             // too few pieces
      {"Wed, 31 Jan 2024 23:59 GMT", 0},   // two time fields
      {"Wed, xx Jan 2024 23:59:59 GMT", 0},
      // Fields out of range, the year of 2^63-1 first, which overflowed the arithmetic.
      {"Wed, 31 Jan 9223372036854775807 23:59:59 GMT", 0},
      {"Fri, 31 Dec 9999 23:59:60 GMT", 253402300800},
      {"Sat, 01 Jan 10000 00:00:00 GMT", 0},
      {"Sat, 01 Jan -1 00:00:00 GMT", 0},
      {"Wed, 00 Jan 2024 00:00:00 GMT", 0},
      {"Wed, 32 Jan 2024 00:00:00 GMT", 0},
      {"Wed, 29 Feb 2023 00:00:00 GMT", 0},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1709164800},
      {"Mon, 29 Feb 1900 00:00:00 GMT", 0},
      {"Wed, 31 Jan 2024 24:00:00 GMT", 0},
      {"Wed, 31 Jan 2024 23:60:00 GMT", 0},
      {"Wed, 31 Jan 2024 23:59:61 GMT", 0},
      {"Wed, 31 Jan 2024 -1:59:59 GMT", 0},
      {"Wed, 31 Jan 2024 9223372036854775807:00:00 GMT", 0},
  };
  for (const auto& [text, expected] : dates)
    EXPECT_EQ(SaveSync::ParseHTTPDate(text), expected) << text;
}

TEST(HTTPDownloaderSeamTest, TestTransportOnlyWhileInstalled)
{
  // Clears the shared counters, because the count at the end must cover just the three calls made
  // here.
  HTTPDownloaderSeams::ClearCalls();
  EXPECT_EQ(HTTPDownloader::Create("a"), nullptr);
  {
    // The transport lasts for this block. The downloader is declared after it and is therefore
    // destroyed first.
    HTTPDownloaderSeams::ScopedTestTransport transport;
    std::unique_ptr<HTTPDownloader> dl = HTTPDownloader::Create("b");
    ASSERT_NE(dl, nullptr);
    // The cast holds because the installed test transport makes downloaders of this type.
    EXPECT_EQ(static_cast<TestHTTPDownloader*>(dl.get())->GetUserAgent(), "b");
  }
  EXPECT_EQ(HTTPDownloader::Create("c"), nullptr);
  // Calls that returned null are counted too, and the last user agent comes from such a call.
  EXPECT_EQ(HTTPDownloaderSeams::GetCreateCount(), 3u);
  EXPECT_EQ(HTTPDownloaderSeams::GetLastUserAgent(), "c");
}
