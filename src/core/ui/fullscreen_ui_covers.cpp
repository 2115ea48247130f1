#include "common/log.h"

#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_fullscreen.h"

#include "core/system/host.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_card.h"
#include "core/ui/game_list.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

LOG_CHANNEL(FullscreenUI);

namespace FullscreenUI
{
namespace
{
// Fetches run on at most this many threads; the downloads themselves are limited by the fetcher as well.
static constexpr u32 MAX_COVER_FETCH_WORKERS = 4;

struct CoverResult
{
  bool clear = false; // forget every path, in order with the results before and after it
  std::string game_path;
  std::string cover_path;
};

struct CoverState
{
  // Game path to cover path, empty for a game without one. Only the thread that draws the UI touches it.
  std::unordered_map<std::string, std::string> cover_image_map;

  // The fetch queue and its workers, and what they found, waiting for the next frame.
  std::mutex fetch_mutex;
  std::condition_variable fetch_cv;
  std::deque<std::string> fetch_queue;
  std::vector<std::thread> fetch_workers;
  u32 idle_fetch_workers = 0;
  bool stopping = false;
  std::vector<CoverResult> results;
};
} // namespace

static CoverState s_covers;

static void CoverFetchWorker();
} // namespace FullscreenUI

GPUTexture* FullscreenUI::GetGameListCoverArt(const GameList::Entry* entry)
{
  auto it = s_covers.cover_image_map.find(entry->path);
  if (it == s_covers.cover_image_map.end())
  {
    if (s_covers.cover_image_map.empty())
      s_covers.cover_image_map.max_load_factor(1.0f);

    std::string cover_path = GameList::GetCoverImagePathForEntry(entry);
    if (cover_path.empty() && Host::GetBaseBoolSettingValue("GameList", "FetchCovers", false))
      FetchCoverInBackground(entry->path);

    // Remembered even when empty: a game without a cover is looked up and fetched once.
    it = s_covers.cover_image_map.emplace(entry->path, std::move(cover_path)).first;
  }

  if (it->second.empty())
    return nullptr;

  return ImGuiFullscreen::GetCachedTextureAsync(it->second);
}

void FullscreenUI::DrawGameCover(ImDrawList* draw_list, const ImRect& rect, const GameList::Entry* entry)
{
  const float rounding = ImGuiFullscreen::LayoutScale(10.0f);
  GPUTexture* const texture = GetGameListCoverArt(entry);
  if (!texture)
  {
    GameCard::Draw(draw_list, rect, entry, rounding);
    return;
  }

  const ImRect image_rect = ImGuiFullscreen::CenterImage(
      rect, ImVec2(static_cast<float>(texture->GetWidth()), static_cast<float>(texture->GetHeight())));
  draw_list->AddImageRounded(reinterpret_cast<ImTextureID>(texture), image_rect.Min, image_rect.Max, ImVec2(0.0f, 0.0f),
                             ImVec2(1.0f, 1.0f), IM_COL32(255, 255, 255, 255), rounding, ImDrawFlags_RoundCornersAll);
}

void FullscreenUI::FetchCoverInBackground(std::string path)
{
  std::unique_lock lock(s_covers.fetch_mutex);
  if (s_covers.stopping)
    return;

  s_covers.fetch_queue.push_back(std::move(path));
  if (s_covers.idle_fetch_workers == 0 && s_covers.fetch_workers.size() < MAX_COVER_FETCH_WORKERS)
    s_covers.fetch_workers.emplace_back(&CoverFetchWorker);
  lock.unlock();
  s_covers.fetch_cv.notify_one();
}

void FullscreenUI::CoverFetchWorker()
{
  std::unique_lock lock(s_covers.fetch_mutex);
  for (;;)
  {
    s_covers.idle_fetch_workers++;
    s_covers.fetch_cv.wait(lock, []() { return s_covers.stopping || !s_covers.fetch_queue.empty(); });
    s_covers.idle_fetch_workers--;
    if (s_covers.stopping)
      return;

    std::string game_path = std::move(s_covers.fetch_queue.front());
    s_covers.fetch_queue.pop_front();
    lock.unlock();

    std::string cover_path = GameList::FetchCoverImage(game_path);

    lock.lock();
    // Applied by the next frame on the thread that draws; dropped once the UI shuts down.
    if (!cover_path.empty() && !s_covers.stopping)
      s_covers.results.push_back(CoverResult{false, std::move(game_path), std::move(cover_path)});
  }
}

void FullscreenUI::ApplyFetchedCovers()
{
  std::vector<CoverResult> results;
  {
    const std::lock_guard lock(s_covers.fetch_mutex);
    if (s_covers.results.empty())
      return;
    results = std::move(s_covers.results);
    s_covers.results = {};
  }

  for (CoverResult& result : results)
  {
    if (result.clear)
      s_covers.cover_image_map.clear();
    else
      s_covers.cover_image_map.insert_or_assign(std::move(result.game_path), std::move(result.cover_path));
  }
}

void FullscreenUI::ClearCoverImageMap()
{
  s_covers.cover_image_map.clear();
}

void FullscreenUI::InvalidateCoverCache()
{
  if (!IsInitialized())
    return;

  // Hosts may call this from any thread: the map is cleared by the next frame, after the results before it.
  const std::lock_guard lock(s_covers.fetch_mutex);
  s_covers.results.push_back(CoverResult{true, {}, {}});
}

void FullscreenUI::StopCoverFetches()
{
  std::vector<std::thread> workers;
  {
    const std::lock_guard lock(s_covers.fetch_mutex);
    s_covers.stopping = true;
    s_covers.fetch_queue.clear();
    workers = std::move(s_covers.fetch_workers);
    s_covers.fetch_workers.clear();
  }
  s_covers.fetch_cv.notify_all();

  // A worker inside a fetch finishes its downloads first.
  if (!workers.empty())
    DEV_LOG("Waiting for {} cover fetch threads.", workers.size());
  for (std::thread& worker : workers)
    worker.join();

  const std::lock_guard lock(s_covers.fetch_mutex);
  s_covers.results.clear();
  s_covers.idle_fetch_workers = 0;
  s_covers.stopping = false;
}

u32 FullscreenUI::GetCoverFetchThreadCount()
{
  const std::lock_guard lock(s_covers.fetch_mutex);
  return static_cast<u32>(s_covers.fetch_workers.size());
}
