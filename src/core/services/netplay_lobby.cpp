/*
 * Fetches the relay's session list on detached worker threads and keeps the rows that the browser
 * shows. A refresh tags its worker with the current generation; the worker queues an outcome under
 * a mutex and posts a call to the CPU thread, where the outcome is applied or, if its generation
 * has passed, dropped. Update also drains that queue, and starts the next refresh once the
 * interval has run out. Apart from the queue and the two worker counters, the state has no lock,
 * so it must stay on the thread that called Open.
 */
#include "common/error.h"
#include "common/log.h"

#include "util/translation.h"

#include "core/services/netplay.h"
#include "core/services/netplay_relay.h"
#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/game_list.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

LOG_CHANNEL(NetplayLobby);

// Nothing is returned when the relay is off or the fetch fails; an empty vector means that the
// fetch worked but no listing was compatible.
std::optional<std::vector<Netplay::SessionListing>> Netplay::GetSessionList(Error* error)
{
  const std::string server = GetRelayServer();
  if (server.empty())
  {
    Error::SetStringView(error, Host::TranslateToStringView("Netplay", "The relay server is turned off."));
    return std::nullopt;
  }

  std::optional<std::vector<NetplayRelay::ListedSession>> listed = NetplayRelay::FetchSessionList(server, error);
  if (!listed.has_value())
    return std::nullopt;

  std::vector<SessionListing> ret;
  for (const NetplayRelay::ListedSession& session : listed.value())
  {
    std::optional<NetplayListing::Listing> listing = NetplayListing::Decode(session.listing);
    // A listing that can't be decoded, or whose listing or save-state version differs from ours,
    // is skipped without failing the whole list.
    if (!listing.has_value() || listing->listing_version != NetplayListing::LISTING_VERSION ||
        listing->state_version != System::SAVE_STATE_VERSION)
    {
      continue;
    }
    SessionListing& out = ret.emplace_back();
    out.session_code = session.virtual_port;
    out.players = listing->players;
    out.max_players = listing->max_players;
    out.has_password = listing->has_password;
    out.nickname = std::move(listing->nickname);
    out.game_title = std::move(listing->game_title);
    out.game_serial = std::move(listing->game_serial);
  }
  return ret;
}

namespace NetplayLobby
{
namespace
{

constexpr double REFRESH_INTERVAL = 10.0;

// What a worker found, waiting for the browser's thread.
struct Outcome
{
  s32 generation;
  std::optional<std::vector<Netplay::SessionListing>> sessions;
  std::string error;
};

bool s_open = false;
bool s_refreshing = false;
bool s_has_session_list = false;
s32 s_generation = 0;
Common::Timer::Value s_refresh_time = 0;
std::vector<Session> s_sessions;
std::string s_error;
std::thread::id s_owner_thread;

// The only state workers touch. A closed generation's worker may finish after the next one's.
std::mutex s_outcome_lock;
// A vector, because a worker from before a Close and one started after it can both have an answer
// waiting.
std::vector<Outcome> s_outcomes;
std::atomic<u32> s_workers_started{0};
std::atomic<u32> s_workers_finished{0};

Internal::ClockFunction s_clock = nullptr;

Common::Timer::Value ClockNow()
{
  return s_clock ? s_clock() : Common::Timer::GetCurrentValue();
}

void ApplyOutcome(Outcome outcome)
{
  if (outcome.generation != s_generation)
    return;

  s_refreshing = false;
  // Set for failures too, so a failed fetch is retried after the same interval. The interval runs
  // from the answer: a fetch started at 0 s and answered at 3 s is renewed at 13 s.
  s_refresh_time = ClockNow();
  if (!outcome.sessions.has_value())
  {
    // Rows from an earlier successful refresh stay in place beside the error.
    s_error = std::move(outcome.error);
    return;
  }

  s_error.clear();
  s_has_session_list = true;
  s_sessions.clear();
  // Held over the whole loop because each entry pointer refers into the game list until its path
  // is copied.
  const auto lock = GameList::GetLock();
  for (Netplay::SessionListing& listing : outcome.sessions.value())
  {
    Session& row = s_sessions.emplace_back();
    static_cast<Netplay::SessionListing&>(row) = std::move(listing);
    if (const GameList::Entry* entry = GameList::GetEntryBySerial(row.game_serial))
      row.local_game_path = entry->path;
  }
}

// Reached from both Update and the posted call; whichever comes first takes the whole queue and
// the other finds it empty.
void ApplyPendingOutcome()
{
  // Work posted from a worker may run at once on that worker when no CPU thread takes it; it waits for Update then.
  if (std::this_thread::get_id() != s_owner_thread)
    return;

  std::vector<Outcome> outcomes;
  {
    // The lock covers only the swap, so workers never wait on the game list lookup.
    const std::lock_guard lock(s_outcome_lock);
    outcomes.swap(s_outcomes);
  }
  for (Outcome& outcome : outcomes)
    ApplyOutcome(std::move(outcome));
}

} // namespace
} // namespace NetplayLobby

void NetplayLobby::Open()
{
  s_owner_thread = std::this_thread::get_id();
  s_open = true;
  s_has_session_list = false;
  s_sessions.clear();
  s_error.clear();
  Refresh();
}

void NetplayLobby::Refresh()
{
  if (!s_open || s_refreshing)
    return;

  s_refreshing = true;
  s_refresh_time = ClockNow();
  // Copied here so that the worker never reads s_generation, which Close may change meanwhile.
  const s32 generation = s_generation;
  s_workers_started.fetch_add(1);
  std::thread(
      [generation]()
      {
        Outcome outcome{generation, {}, {}};
        Error error;
        outcome.sessions = Netplay::GetSessionList(&error);
        if (!outcome.sessions.has_value())
          outcome.error = error.GetDescription();
        {
          const std::lock_guard lock(s_outcome_lock);
          s_outcomes.push_back(std::move(outcome));
        }
        Host::RunOnCPUThread([]() { ApplyPendingOutcome(); });
        // Counted last, so a finished worker has already queued its outcome and posted the call.
        s_workers_finished.fetch_add(1);
      })
      .detach();
}

void NetplayLobby::Update()
{
  if (!s_open)
    return;
  ApplyPendingOutcome();
  if (!s_refreshing && Common::Timer::ConvertValueToSeconds(ClockNow() - s_refresh_time) >= REFRESH_INTERVAL)
    Refresh();
}

void NetplayLobby::Close()
{
  s_open = false;
  // Disowns a worker still running: if it was tagged 0, its answer no longer matches generation 1
  // and is dropped, even after a new Open.
  s_generation++;
  s_refreshing = false;
  s_sessions.clear();
}

bool NetplayLobby::IsOpen()
{
  return s_open;
}

bool NetplayLobby::IsRefreshing()
{
  return s_refreshing;
}

bool NetplayLobby::HasSessionList()
{
  return s_has_session_list;
}

const std::vector<NetplayLobby::Session>& NetplayLobby::GetSessions()
{
  return s_sessions;
}

const std::string& NetplayLobby::GetError()
{
  return s_error;
}

void NetplayLobby::Internal::SetClock(ClockFunction clock)
{
  s_clock = clock;
}

bool NetplayLobby::Internal::WaitForWorkers(u32 milliseconds)
{
  // Counts sleeps of at least 1 ms, so the real wait can exceed the time-out; with 0 it checks
  // once and never sleeps.
  for (u32 waited = 0;; waited++)
  {
    if (s_workers_finished.load() == s_workers_started.load())
      return true;
    if (waited >= milliseconds)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
