// The full-screen UI's cover art cache: one disk lookup per game, one background fetch per missing cover on at most
// four threads, results applied by a frame on the drawing thread and dropped after shutdown, and the game card drawn
// for a game without a cover.

#include "util/image.h"

#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_card.h"
#include "core/ui/game_list.h"

#include "../seams/cover_seams.h"
#include "draw_list_text.h"
#include "fullscreen_ui_fixture.h"

#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Fetches wait at the gate until it opens; the fetcher counts them and the most in flight at once.
class FetchGate
{
public:
  // The result is what each Fetch returns; the empty default stands for a fetch that found no
  // cover.
  explicit FetchGate(std::string result = {}) : m_result(std::move(result)) {}

  // Runs on the cache's worker threads. The path and the counts are recorded before the wait, so a
  // test can see a fetch that is still held at the gate.
  std::string Fetch(const std::string& path)
  {
    std::unique_lock lock(m_mutex);
    m_paths.push_back(path);
    m_in_flight++;
    m_max_in_flight = std::max(m_max_in_flight, m_in_flight);
    m_cv.notify_all();
    // The wait releases the mutex, which lets further fetches enter and raise m_in_flight above
    // one.
    m_cv.wait(lock, [this]() { return m_open; });
    m_in_flight--;
    m_done++;
    // One condition variable serves the gate and both Wait methods, hence notify_all. m_done rises
    // before Fetch returns, so WaitForDone can finish before the worker has the result in hand.
    m_cv.notify_all();
    return m_result;
  }

  // The gate stays open: fetches that start later pass straight through.
  void Open()
  {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }

  // Counts the fetches begun since construction, not those still held, so the condition stays true
  // once reached.
  void WaitForStarted(size_t count)
  {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this, count]() { return m_paths.size() >= count; });
  }

  void WaitForDone(size_t count)
  {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this, count]() { return m_done >= count; });
  }

  // Returns a copy made under the lock, so the caller can go through it while workers add paths.
  std::vector<std::string> Paths()
  {
    std::lock_guard lock(m_mutex);
    return m_paths;
  }

  int MaxInFlight()
  {
    std::lock_guard lock(m_mutex);
    return m_max_in_flight;
  }

private:
  // Guards the counters, the path list and m_open; m_result is set only by the constructor.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_paths;
  std::string m_result;
  int m_in_flight = 0;
  int m_max_in_flight = 0;
  size_t m_done = 0;
  bool m_open = false;
};

class FullscreenUICoversTest : public FullscreenUITest
{
protected:
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    CoverSeams::Reset();
    // Set before the UI starts, so that covers are written to the test's temporary folder; the
    // base tear-down restores the path.
    UseFolder(EmuFolders::Covers, "covers");
    ASSERT_TRUE(StartUI());
  }

  void TearDown() override
  {
    // The UI goes down first, which waits for a fetch in progress, so the seams are not reset
    // underneath it.
    FullscreenUITest::TearDown();
    CoverSeams::Reset();
  }

  // The path alone is enough for the fetch tests. The fixed region is what the card test reads
  // back as the NTSC-U badge.
  static GameList::Entry MakeEntry(std::string path, std::string serial = {}, std::string title = {})
  {
    GameList::Entry entry;
    entry.path = std::move(path);
    entry.serial = std::move(serial);
    entry.title = std::move(title);
    entry.region = DiscRegion::NTSC_U;
    return entry;
  }

  // Only writes the file. A game already looked up without success keeps its miss until the map is
  // cleared or the cache invalidated.
  std::string WriteCover(const std::string& name)
  {
    RGBA8Image image(2, 3);
    for (u32 i = 0; i < 6; i++)
      image.GetPixels()[i] = 0xFF2040C0u;
    const std::string path = EmuFolders::Covers + "/" + name;
    EXPECT_TRUE(image.SaveToFile(path.c_str(), 100));
    return path;
  }

  void SetFetchCovers(bool enabled) { m_base_settings.SetBoolValue("GameList", "FetchCovers", enabled); }
};

TEST_F(FullscreenUICoversTest, AGameWithoutACoverIsLookedUpOnceAndFetchedOnlyWhenAllowed)
{
  FetchGate gate;
  CoverSeams::fetch = [&gate](const std::string& path) { return gate.Fetch(path); };

  const GameList::Entry entry = MakeEntry("/games/quest.cue", "SLUS-00001", "Quest");
  for (bool fetch_covers : {false, true})
  {
    SetFetchCovers(fetch_covers);
    // Forgets the miss of the round before; otherwise the second round would find it in the map
    // and neither look up nor fetch.
    FullscreenUI::ClearCoverImageMap();
    CoverSeams::lookups = 0;
    for (int frame = 0; frame < 100; frame++)
    {
      EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&entry), nullptr);
      Frame();
    }
    EXPECT_EQ(CoverSeams::lookups, 1) << fetch_covers;
    // The closed gate keeps the worker inside its fetch while the thread count is read.
    if (fetch_covers)
      gate.WaitForStarted(1);
    EXPECT_EQ(FullscreenUI::GetCoverFetchThreadCount(), fetch_covers ? 1u : 0u);
  }
  gate.Open();
  gate.WaitForDone(1);
  EXPECT_EQ(gate.Paths(), std::vector<std::string>({"/games/quest.cue"}));

  // An empty result leaves the game without a cover.
  Frame();
  EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&entry), nullptr);
  // Still the one lookup of the second round: a fetch that came back empty is remembered too.
  EXPECT_EQ(CoverSeams::lookups, 1);
}

TEST_F(FullscreenUICoversTest, AFetchedCoverLandsInTheMapOnlyInTheNextFrame)
{
  const std::string cover = WriteCover("fetched.png");
  FetchGate gate(cover);
  gate.Open();
  // Atomic because the worker writes it and the test thread reads it.
  std::atomic<std::thread::id> fetch_thread;
  CoverSeams::fetch = [&gate, &fetch_thread](const std::string& path)
  {
    fetch_thread = std::this_thread::get_id();
    return gate.Fetch(path);
  };
  SetFetchCovers(true);

  // Until a frame applies the fetch's result the game has none.
  const GameList::Entry entry = MakeEntry("/games/quest.cue", "SLUS-00001", "Quest");
  EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&entry), nullptr);
  gate.WaitForDone(1);
  EXPECT_NE(fetch_thread.load(), std::this_thread::get_id());
  // The fetch is done, but no frame has run since the request, so the map cannot have changed.
  EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&entry), nullptr);

  // The worker hands the result over just after the fetch returned: it lands with the first frame after that.
  GPUTexture* art = nullptr;
  // Ends with the first frame that shows the cover; 5000 rounds of at least 1 ms allow a slow
  // worker five seconds or more.
  for (int i = 0; i < 5000 && !art; i++)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
    art = FullscreenUI::GetGameListCoverArt(&entry);
  }
  EXPECT_NE(art, nullptr);
  EXPECT_EQ(CoverSeams::lookups, 1);
}

TEST_F(FullscreenUICoversTest, AThousandGamesAreFetchedOnceEachOnAtMostFourThreads)
{
  FetchGate gate;
  CoverSeams::fetch = [&gate](const std::string& path) { return gate.Fetch(path); };
  SetFetchCovers(true);

  std::vector<GameList::Entry> entries;
  for (int i = 0; i < 1000; i++)
    entries.push_back(MakeEntry(fmt::format("/games/{}.cue", i)));
  // The second and third frames ask again for games already pending and must add nothing: 1000
  // lookups in the end, not 3000.
  for (int frame = 0; frame < 3; frame++)
  {
    for (const GameList::Entry& entry : entries)
      FullscreenUI::GetGameListCoverArt(&entry);
    Frame();
  }

  gate.WaitForStarted(1);
  // No fetch can finish yet, so with at most four held at the gate at least 996 of the 1000 are
  // still waiting for a thread.
  EXPECT_LE(FullscreenUI::GetCoverFetchThreadCount(), 4u);
  EXPECT_GE(FullscreenUI::GetCoverFetchThreadCount(), 1u);
  gate.Open();
  gate.WaitForDone(entries.size());
  EXPECT_LE(FullscreenUI::GetCoverFetchThreadCount(), 4u);
  // Measured inside the fetches themselves, so it holds for the whole run and not just for the
  // moments the thread count was read.
  EXPECT_LE(gate.MaxInFlight(), 4);

  const std::vector<std::string> paths = gate.Paths();
  EXPECT_EQ(paths.size(), entries.size());
  // The set drops duplicates, so equal sizes mean that no path was fetched twice.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), entries.size());
  EXPECT_EQ(CoverSeams::lookups, 1000);
}

TEST_F(FullscreenUICoversTest, AResultArrivingDuringShutdownIsDropped)
{
  const std::string cover = WriteCover("fetched-late.png");
  FetchGate gate(cover);
  CoverSeams::fetch = [&gate](const std::string& path) { return gate.Fetch(path); };
  SetFetchCovers(true);

  const GameList::Entry entry = MakeEntry("/games/late.cue");
  EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&entry), nullptr);
  // The worker has to be inside the fetch before shutdown starts, or there would be no late result
  // to drop.
  gate.WaitForStarted(1);

  // Shutdown waits for the fetch in progress; it finishes once shutdown has begun.
  std::thread shutdown([]() { FullscreenUI::Shutdown(); });
  // The count falls to 0 while the fetch is still held, which shows that shutdown has begun.
  // Opening the gate earlier could let the result arrive before it.
  while (FullscreenUI::GetCoverFetchThreadCount() != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  gate.Open();
  shutdown.join();
  EXPECT_EQ(gate.Paths().size(), 1u);

  // Up again: the map was emptied and the late result never reached it, so the game is looked up again.
  ASSERT_TRUE(FullscreenUI::Initialize());
  // Gives a result that had survived the shutdown a frame in which to be applied.
  Frame();
  CoverSeams::fetch = {};
  // With fetching off the lookup below cannot start a worker, so the thread count must stay 0.
  SetFetchCovers(false);
  CoverSeams::lookups = 0;
  EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&entry), nullptr);
  EXPECT_EQ(CoverSeams::lookups, 1);
  EXPECT_EQ(FullscreenUI::GetCoverFetchThreadCount(), 0u);
}

TEST_F(FullscreenUICoversTest, InvalidatingTheCacheLooksCoversUpAgainFromTheNextFrame)
{
  const GameList::Entry entry = MakeEntry("/games/quest.cue", "SLUS-00001", "Quest");
  EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&entry), nullptr);
  WriteCover("SLUS-00001.png");
  FullscreenUI::InvalidateCoverCache();
  EXPECT_EQ(FullscreenUI::GetGameListCoverArt(&entry), nullptr);
  // Invalidating only marks the cache: the cover is already on disk, yet the old miss is returned
  // until a frame has run.
  EXPECT_EQ(CoverSeams::lookups, 1);

  Frame();
  EXPECT_NE(FullscreenUI::GetGameListCoverArt(&entry), nullptr);
  EXPECT_EQ(CoverSeams::lookups, 2);
}

TEST_F(FullscreenUICoversTest, DrawGameCoverDrawsTheCardWithItsRegionBadgeWithoutACover)
{
  const GameList::Entry entry = MakeEntry("/games/quest.cue", "SLUS-00001", "Quest (USA)");
  ImDrawList* draw_list = ImGui::GetForegroundDrawList();
  // The draw list keeps growing within the frame, so reading starts at the first vertex of this
  // draw.
  const int start = draw_list->VtxBuffer.Size;
  FullscreenUI::DrawGameCover(draw_list, ImRect(100.0f, 100.0f, 300.0f, 400.0f), &entry);
  EXPECT_EQ(ReadDrawnText(draw_list, start, ImGuiManager::GetMediumFont(), IM_COL32(255, 255, 255, 230)).text,
            "NTSC-U");
  // The title is drawn without its "(USA)" suffix. Colour and font tell it apart from the badge.
  EXPECT_EQ(ReadDrawnText(draw_list, start, ImGuiManager::GetLargeFont(), IM_COL32(255, 255, 255, 255)).text, "Quest");

  // With a cover the image is drawn instead, fitted into the rectangle: a 2 x 3 cover in a 200 x 300 one fills it.
  WriteCover("SLUS-00001.png");
  // Takes effect at once, unlike InvalidateCoverCache, so the next draw finds the cover without a
  // frame in between.
  FullscreenUI::ClearCoverImageMap();
  const int image_start = draw_list->VtxBuffer.Size;
  FullscreenUI::DrawGameCover(draw_list, ImRect(100.0f, 100.0f, 300.0f, 400.0f), &entry);
  EXPECT_EQ(ReadDrawnText(draw_list, image_start, ImGuiManager::GetMediumFont(), IM_COL32(255, 255, 255, 230)).text,
            "");
  ASSERT_GT(draw_list->VtxBuffer.Size, image_start);
  float min_x = 1e9f, max_x = -1e9f;
  for (int i = image_start; i < draw_list->VtxBuffer.Size; i++)
  {
    min_x = std::min(min_x, draw_list->VtxBuffer[i].pos.x);
    max_x = std::max(max_x, draw_list->VtxBuffer[i].pos.x);
  }
  // Within the anti-aliased fill's fringe.
  EXPECT_NEAR(min_x, 100.0f, 1.0f);
  EXPECT_NEAR(max_x, 300.0f, 1.0f);
}

TEST_F(FullscreenUICoversTest, TheCardsTitleTakesTheLargeFontsOwnSizeOnATallCard)
{
  ImFont* const large = ImGuiManager::GetLargeFont();
  const ImFontGlyph* const glyph = large->FindGlyph('Q');
  ASSERT_NE(glyph, nullptr);
  // Height of the glyph's quad at the font's own size; a drawn title scales it by its size over
  // FontSize.
  const float own_height = glyph->Y1 - glyph->Y0;

  const GameList::Entry entry = MakeEntry("/games/q.cue", "SLUS-00001", "Q");
  const struct
  {
    float height;
    // Expected title size in pixels. A height of 100 gives 100 x 0.13 = 13; a height of 20 font
    // sizes would give 2.6 font sizes, so the cap applies.
    float title_size;
  } cases[] = {
      {100.0f, 13.0f},                            // h x 0.13
      {large->FontSize * 20.0f, large->FontSize}, // capped at the font's own size
  };
  for (const auto& c : cases)
  {
    ImDrawList* draw_list = ImGui::GetForegroundDrawList();
    // Both cases draw into the same list with no frame between them, so the start is taken anew
    // for each.
    const int start = draw_list->VtxBuffer.Size;
    GameCard::Draw(draw_list, ImRect(0.0f, 0.0f, 100.0f, c.height), &entry, 10.0f);
    const DrawnText title = ReadDrawnText(draw_list, start, large, IM_COL32(255, 255, 255, 255));
    EXPECT_EQ(title.text, "Q") << c.height;
    EXPECT_NEAR(title.glyph_height, own_height * c.title_size / large->FontSize, 0.01f) << c.height;
  }
}
} // namespace
