// Cover downloads over a downloader double that answers from canned bodies: the repository index, its age, the
// name matching, a body that names another file, the limit of four fetches at once, and the template downloader.

#include "common/progress_callback.h"

#include "util/http_downloader.h"

#include "../seams/http_downloader_seams.h"
#include "game_list_fixture.h"
#include "support/log_recorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace
{
// Canned answers by URL, shared by every downloader the factory makes; unknown URLs answer 404. Transfers may wait
// at a gate, and the most transfers at once is counted.
struct CannedResponses
{
  struct Response
  {
    s32 status = 200;
    std::string content_type;
    std::string body;
  };

  // Guards the members below while fetch threads run. The one direct write to gate_open happens
  // before the threads start, and max_in_flight is read after they are joined.
  std::mutex mutex;
  // Serves two different waits, transfers held at the gate and a test waiting for a number of
  // transfers in flight, so changes are announced with notify_all; notify_one could wake a waiter
  // whose condition has not changed.
  std::condition_variable cv;
  std::map<std::string, Response> responses;
  std::vector<std::string> requests;
  bool gate_open = true;
  int in_flight = 0;
  int max_in_flight = 0;

  void Set(const std::string& url, std::string body, std::string content_type = {})
  {
    std::lock_guard lock(mutex);
    responses[url] = Response{200, std::move(content_type), std::move(body)};
  }

  std::vector<std::string> Requests()
  {
    std::lock_guard lock(mutex);
    return requests;
  }

  void Open()
  {
    std::lock_guard lock(mutex);
    gate_open = true;
    cv.notify_all();
  }
};

class CannedDownloader final : public HTTPDownloader
{
public:
  // The answers are borrowed, not owned: they have to outlive every downloader made from them.
  explicit CannedDownloader(CannedResponses* canned) : m_canned(canned) {}
  // Requests still queued are freed here because the base destructor runs after this class is gone
  // and could no longer reach the ReleaseRequest override.
  ~CannedDownloader() override
  {
    for (Request* req : m_pending_http_requests)
      delete req;
  }

protected:
  Request* NewRequest() override { return new Request(); }
  void PollBackend() override {}
  // Runs the whole transfer on the calling thread: the request is already Complete when this
  // returns, which is why PollBackend has nothing to do.
  bool BeginTransfer(Request* req) override
  {
    std::unique_lock lock(m_canned->mutex);
    // The URL is recorded before the gate, so a transfer that is being held already counts in
    // Requests() and in in_flight.
    m_canned->requests.push_back(req->url);
    m_canned->in_flight++;
    m_canned->max_in_flight = std::max(m_canned->max_in_flight, m_canned->in_flight);
    m_canned->cv.notify_all();
    // Waiting releases the mutex, which lets further threads enter and be counted; with the lock
    // kept, in_flight could never exceed 1. An open gate lets the transfer pass without blocking.
    m_canned->cv.wait(lock, [this]() { return m_canned->gate_open; });
    m_canned->in_flight--;

    const auto it = m_canned->responses.find(req->url);
    req->status_code = (it != m_canned->responses.end()) ? it->second.status : 404;
    if (it != m_canned->responses.end())
    {
      req->content_type = it->second.content_type;
      req->data.assign(it->second.body.begin(), it->second.body.end());
    }
    // Stored last, after status, type and body are in place, because the state is what marks the
    // request as finished.
    req->state.store(Request::State::Complete);
    return true;
  }
  void ReleaseRequest(Request* req) override { delete req; }

private:
  CannedResponses* m_canned;
};

class RecordingProgress final : public ProgressCallback
{
public:
  std::vector<std::string> errors;
  void DisplayError(const std::string_view message) override { errors.emplace_back(message); }
};

constexpr const char* TREE = "https://api.github.com/repos/libretro-thumbnails/Sony_-_PlayStation/git/trees/";
constexpr const char* RAW =
    "https://raw.githubusercontent.com/libretro-thumbnails/Sony_-_PlayStation/master/Named_Boxarts/";

// The length 8 is given explicitly for the signature; with 16 fill bytes the body is 24 bytes
// long. Different fill characters make covers distinguishable.
std::string PNG(char fill = 'x')
{
  return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(16, fill);
}

class GameListCoverFetchTest : public GameListFixture
{
protected:
  void SetUp() override
  {
    GameListFixture::SetUp();
    m_saved_covers = EmuFolders::Covers;
    EmuFolders::Covers = m_dir.Join("covers");
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(EmuFolders::Covers.c_str(), false));
    // Forgetting the loaded index matters because it is held for the whole process: without the
    // reset a test would match against the names of the one before it.
    GameList::Internal::ResetCoverFetchIndex();
  }
  void TearDown() override
  {
    GameList::Internal::ResetCoverFetchIndex();
    EmuFolders::Covers = m_saved_covers;
    GameListFixture::TearDown();
  }

  // Executables are listed under their file titles.
  std::vector<std::string> ListGames(std::initializer_list<const char*> titles)
  {
    std::vector<std::string> paths;
    u32 seed = 1;
    for (const char* title : titles)
    {
      paths.push_back(Games(fmt::format("{}.psexe", title)));
      Write(paths.back(), MakeExe(seed++));
    }
    SetList("Paths", {Games()});
    GameList::Refresh(false);
    return paths;
  }

  std::string IndexPath() const { return Path::Combine(EmuFolders::Cache, "cover_fetch_index.txt"); }

  // Cans both steps of building the index: the root listing, then the listing addressed by the
  // folder's sha. The root names Named_Boxarts twice and has an element without a sha. Taking the
  // first would ask for "old", which has no answer here and gives 404; the last leads to
  // "boxarts".
  void CannedTrees(CannedResponses& canned, std::string_view paths_json)
  {
    canned.Set(std::string(TREE) + "master",
               R"({"sha":"root","tree":[{"path":"Named_Boxarts","sha":"old"},{"path":"Named_Snaps","sha":"snaps"},)"
               R"({"path":"Named_Boxarts","sha":"boxarts"},{"path":"broken"}]})");
    canned.Set(std::string(TREE) + "boxarts", fmt::format(R"({{"tree":[{}]}})", paths_json));
  }

  // Every downloader made by this factory shares one CannedResponses, so requests and the
  // in-flight count add up across downloaders.
  HTTPDownloaderSeams::Factory Factory(CannedResponses* canned)
  {
    return [canned](const std::string&) { return std::make_unique<CannedDownloader>(canned); };
  }

  std::string m_saved_covers;
};

TEST_F(GameListCoverFetchTest, TheIndexKeepsThePNGNamesAndIsWrittenToTheCache)
{
  const std::vector<std::string> paths = ListGames({"Quest (USA)"});
  CannedResponses canned;
  CannedTrees(canned, R"({"path":"Quest (USA).png","sha":"1"},{"path":"Notes.txt","sha":"2"},)"
                      R"({"path":"Shout.PNG","sha":"3"},{"path":"Lonely Game.png","sha":"4"})");
  canned.Set(std::string(RAW) + Path::URLEncode("Quest (USA).png"), PNG());
  HTTPDownloaderSeams::ScopedFactory factory(Factory(&canned));

  const std::string cover = GameList::FetchCoverImage(paths[0]);
  EXPECT_EQ(cover, EmuFolders::Covers + "/Quest (USA).png");
  EXPECT_EQ(FileSystem::ReadFileToString(cover.c_str()).value_or(""), PNG());
  // Only ".png" exactly; the last "Named_Boxarts" of the root listing is the folder.
  EXPECT_EQ(FileSystem::ReadFileToString(IndexPath().c_str()).value_or(""), "Quest (USA)\nLonely Game\n");
  EXPECT_EQ(canned.Requests(), std::vector<std::string>({std::string(TREE) + "master", std::string(TREE) + "boxarts",
                                                         std::string(RAW) + Path::URLEncode("Quest (USA).png")}));

  // The index is loaded once per run: the next fetch asks for the cover only.
  const std::vector<std::string> more = ListGames({"Quest (USA)", "Lonely Game"});
  canned.Set(std::string(RAW) + Path::URLEncode("Lonely Game.png"), PNG('y'));
  EXPECT_EQ(GameList::FetchCoverImage(Games("Lonely Game.psexe")), EmuFolders::Covers + "/Lonely Game.png");
  EXPECT_EQ(canned.Requests().size(), 4u);
}

TEST_F(GameListCoverFetchTest, AStaleIndexIsRefreshedAndStillUsedWhenTheRefreshFails)
{
  const std::vector<std::string> paths = ListGames({"Quest"});
  // Six days is inside the age limit and eight days beyond it. The listing addresses have no
  // canned answer, so the refresh at eight days fails with a 404 and the old names have to serve.
  const struct
  {
    int age_days;
    bool refreshed;
  } cases[] = {{6, false}, {8, true}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.age_days);
    // Without this the second round would use the index loaded in the first and never look at the
    // file's age.
    GameList::Internal::ResetCoverFetchIndex();
    std::filesystem::remove(EmuFolders::Covers + "/Quest.png");
    // The title matches through its first disc.
    ASSERT_TRUE(FileSystem::WriteStringToFile(IndexPath().c_str(), "Quest (Disc 1)\n"));
    SetModificationTime(IndexPath(), std::time(nullptr) - c.age_days * 24 * 60 * 60);

    CannedResponses canned;
    canned.Set(std::string(RAW) + Path::URLEncode("Quest (Disc 1).png"), PNG());
    HTTPDownloaderSeams::ScopedFactory factory(Factory(&canned));
    ScopedLogRecorder log;
    // The download comes from "Quest (Disc 1).png" but is saved under the game's own title.
    EXPECT_EQ(GameList::FetchCoverImage(paths[0]), EmuFolders::Covers + "/Quest.png");

    const std::optional<ScopedLogRecorder::Message> warning = log.Find("Could not download the cover art index.");
    EXPECT_EQ(warning.has_value(), c.refreshed);
    if (warning.has_value())
    {
      EXPECT_EQ(warning->function, "LoadCoverIndex");
    }
    const std::vector<std::string> requests = canned.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front() == std::string(TREE) + "master", c.refreshed);
    EXPECT_EQ(requests.back(), std::string(RAW) + Path::URLEncode("Quest (Disc 1).png"));
    EXPECT_EQ(FileSystem::ReadFileToString(IndexPath().c_str()).value_or(""), "Quest (Disc 1)\n");
  }
}

TEST_F(GameListCoverFetchTest, ABodyNamingAnotherFileIsFollowedOnce)
{
  const std::vector<std::string> paths = ListGames({"Quest"});
  // A freshly written index needs no refresh, so the requests counted below are cover requests.
  ASSERT_TRUE(FileSystem::WriteStringToFile(IndexPath().c_str(), "Quest\n"));
  const std::string other = std::string(196, 'o') + ".png"; // 200 bytes, no PNG
  const std::string third = std::string(196, 't') + ".png";

  for (const bool second_is_png : {true, false})
  {
    SCOPED_TRACE(second_is_png);
    std::filesystem::remove(EmuFolders::Covers + "/Quest.png");
    CannedResponses canned;
    canned.Set(std::string(RAW) + "Quest.png", other);
    // Round one goes Quest.png, other, PNG and saves the cover. Round two goes Quest.png, other,
    // third's name and stops there with an empty result.
    canned.Set(std::string(RAW) + Path::URLEncode(other), second_is_png ? PNG() : third);
    // This address would deliver a real cover, so following a second name would be visible as a
    // third request and a non-empty path.
    canned.Set(std::string(RAW) + Path::URLEncode(third), PNG());
    HTTPDownloaderSeams::ScopedFactory factory(Factory(&canned));

    EXPECT_EQ(GameList::FetchCoverImage(paths[0]), second_is_png ? EmuFolders::Covers + "/Quest.png" : "");
    EXPECT_EQ(canned.Requests().size(), 2u);
  }
}

TEST_F(GameListCoverFetchTest, AFifthFetchWaitsForOneOfTheFirstFour)
{
  const std::vector<std::string> paths = ListGames({"A", "B", "C", "D", "E"});
  ASSERT_TRUE(FileSystem::WriteStringToFile(IndexPath().c_str(), "A\nB\nC\nD\nE\n"));
  CannedResponses canned;
  for (const char* name : {"A", "B", "C", "D", "E"})
    canned.Set(fmt::format("{}{}.png", RAW, name), PNG());
  canned.gate_open = false;
  HTTPDownloaderSeams::ScopedFactory factory(Factory(&canned));

  std::vector<std::thread> threads;
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // under them.
  std::vector<std::string> results(paths.size());
  for (size_t i = 0; i < paths.size(); i++)
    threads.emplace_back([&results, &paths, i]() { results[i] = GameList::FetchCoverImage(paths[i]); });
  {
    // Returns once four transfers are held at the gate. The scope ends the lock before the sleep,
    // since a fifth transfer would need the mutex to record itself.
    std::unique_lock lock(canned.mutex);
    canned.cv.wait(lock, [&canned]() { return canned.in_flight == 4; });
  }
  // The fifth has had time to start, and has not.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(canned.Requests().size(), 4u);
  canned.Open();
  for (std::thread& thread : threads)
    thread.join();

  EXPECT_EQ(canned.Requests().size(), 5u);
  // Covers the whole run, including the moment after the gate opens, when the fifth fetch starts.
  EXPECT_EQ(canned.max_in_flight, 4);
  for (size_t i = 0; i < paths.size(); i++)
    EXPECT_FALSE(results[i].empty()) << i;
}

TEST_F(GameListCoverFetchTest, DownloadingFromTemplates)
{
  ListGames({"Quest", "Lonely Game"});
  RecordingProgress progress;

  // A template without a placeholder.
  EXPECT_FALSE(GameList::DownloadCovers({"https://covers.example/plain.png"}, false, &progress));
  EXPECT_EQ(progress.errors,
            std::vector<std::string>({"URL template must contain at least one of ${title}, ${filetitle}, or "
                                      "${serial}."}));

  // The product's factory has no transport.
  progress.errors.clear();
  EXPECT_FALSE(GameList::DownloadCovers({"https://covers.example/${title}.png"}, false, &progress));
  EXPECT_EQ(progress.errors, std::vector<std::string>({"Failed to create HTTP downloader."}));

  // Every address of a game is tried in order until one gives it a cover, named by the content type.
  CannedResponses canned;
  // The spaces of a title are percent-encoded in a template address. Two games and two templates
  // allow four requests; Lonely Game uses two, a 404 and then this one, and Quest stops after its
  // first, which makes 3.
  canned.Set("https://backup.example/Lonely%20Game.jpg", "JPEG body", "image/jpeg");
  // The body has no PNG signature and is saved all the same; here the content type decides the
  // extension.
  canned.Set("https://covers.example/Quest.png", "PNG body", "image/png");
  canned.Set("https://backup.example/Quest.jpg", "never asked for", "image/jpeg");
  HTTPDownloaderSeams::ScopedFactory factory(Factory(&canned));
  std::set<std::string> saved;
  progress.errors.clear();
  EXPECT_TRUE(GameList::DownloadCovers(
      {"https://covers.example/${title}.png", "https://backup.example/${filetitle}.jpg"}, false, &progress,
      [&saved](const GameList::Entry* entry, std::string path) { saved.insert(entry->title + " " + path); }));
  EXPECT_TRUE(progress.errors.empty());
  EXPECT_EQ(saved, std::set<std::string>({"Lonely Game " + EmuFolders::Covers + "/Lonely Game.jpg",
                                          "Quest " + EmuFolders::Covers + "/Quest.png"}));
  EXPECT_EQ(FileSystem::ReadFileToString((EmuFolders::Covers + "/Quest.png").c_str()).value_or(""), "PNG body");
  const std::vector<std::string> requests = canned.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "https://backup.example/Quest.jpg"), 0);
  EXPECT_EQ(requests.size(), 3u);
}
} // namespace
