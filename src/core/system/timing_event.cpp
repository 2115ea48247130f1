#include "core/system/timing_event.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/system/system.h"

#include <algorithm>
#include <string>

LOG_CHANNEL(TimingEvents);

namespace TimingEvents
{
namespace
{

struct State
{
  TimingEvent* active_events_head = nullptr;
  TimingEvent* active_events_tail = nullptr;
  TimingEvent* current_event = nullptr;
  s32 current_event_new_downcount = 0;
  u32 active_event_count = 0;
  u32 global_tick_counter = 0;
  u32 event_run_tick_counter = 0;
  bool frame_done = false;
};

} // namespace

static void AddActiveEvent(TimingEvent* event);
static void RemoveActiveEvent(TimingEvent* event);
static void SortEvent(TimingEvent* event);
static void UpdateCPUDowncountAfterMove(TimingEvent* event, TimingEvent* old_head);

static State s_state;

// An interrupt is both requested and enabled: the CPU must come back at once to take it.
ALWAYS_INLINE static bool HasPendingInterrupt()
{
  const u32 sr = CPU::g_state.cop0_regs.sr;
  return (sr & 1u) != 0 && (sr & CPU::g_state.cop0_regs.cause & 0xFF00u) != 0;
}

} // namespace TimingEvents

std::vector<TimingEvent*>& TimingEvents::GetRegisteredEvents()
{
  static std::vector<TimingEvent*> events;
  return events;
}

u32 TimingEvents::GetGlobalTickCounter()
{
  return s_state.global_tick_counter;
}

u32 TimingEvents::GetEventRunTickCounter()
{
  return s_state.event_run_tick_counter;
}

void TimingEvents::Initialize()
{
  Reset();
}

void TimingEvents::Reset()
{
  s_state.global_tick_counter = 0;
}

void TimingEvents::Shutdown()
{
  Assert(s_state.active_event_count == 0);
}

bool TimingEvents::IsRunningEvents()
{
  return (s_state.current_event != nullptr);
}

bool TimingEvents::IsAnyEventDue()
{
  return (s_state.active_events_head && CPU::g_state.pending_ticks >= s_state.active_events_head->downcount);
}

TimingEvent** TimingEvents::GetHeadEventPtr()
{
  return &s_state.active_events_head;
}

void TimingEvents::UpdateCPUDowncount()
{
  if (HasPendingInterrupt()) [[unlikely]]
    CPU::g_state.downcount = 0;
  else if (s_state.active_events_head) [[likely]]
    CPU::g_state.downcount = s_state.active_events_head->downcount;
  else
  {
    // Nothing scheduled (only after loading a state without events): still come back once per slice so that the
    // ticks are charged to the clock.
    CPU::g_state.downcount = static_cast<s32>(std::min<u32>(System::GetMaxSliceTicks(), INT32_MAX));
  }
}

void TimingEvents::EnsureAlwaysScheduledEvents()
{
  for (TimingEvent* event : GetRegisteredEvents())
  {
    if (event->always_scheduled && !event->active) [[unlikely]]
    {
      WARNING_LOG("Event '{}' must always be scheduled; activating it.", event->name);
      event->Activate();
    }
  }
}

void TimingEvents::SetFrameDone()
{
  s_state.frame_done = true;
  CPU::g_state.downcount = 0;
}

// Insert before the first event due at the same tick or later, so a new event runs before those already due then.
void TimingEvents::AddActiveEvent(TimingEvent* event)
{
  DebugAssert(!event->previous && !event->next);
  s_state.active_event_count++;

  TimingEvent* prev = nullptr;
  TimingEvent* next = s_state.active_events_head;
  while (next && next->downcount < event->downcount)
  {
    prev = next;
    next = next->next;
  }

  event->previous = prev;
  event->next = next;
  if (next)
    next->previous = event;
  else
    s_state.active_events_tail = event;

  if (prev)
  {
    prev->next = event;
  }
  else
  {
    s_state.active_events_head = event;
    UpdateCPUDowncount();
  }
}

void TimingEvents::RemoveActiveEvent(TimingEvent* event)
{
  DebugAssert(s_state.active_event_count > 0);

  if (event->next)
    event->next->previous = event->previous;
  else
    s_state.active_events_tail = event->previous;

  if (event->previous)
  {
    event->previous->next = event->next;
  }
  else
  {
    s_state.active_events_head = event->next;
    if (s_state.active_events_head)
      UpdateCPUDowncount();
  }

  event->previous = nullptr;
  event->next = nullptr;
  s_state.active_event_count--;
}

// Moves an event whose downcount changed to its place. The list is nearly always sorted apart from this event, so the
// walk starts from where it is. It does not touch the CPU downcount: RunEvents sets it once at the end.
void TimingEvents::SortEvent(TimingEvent* event)
{
  const s32 downcount = event->downcount;

  if (event->previous && event->previous->downcount > downcount)
  {
    // Moving towards the head: go behind the nearest event due at the same tick or earlier.
    TimingEvent* after = event->previous->previous;
    while (after && after->downcount > downcount)
      after = after->previous;

    // Unlink. The event had a previous event, so it was not the head.
    event->previous->next = event->next;
    if (event->next)
      event->next->previous = event->previous;
    else
      s_state.active_events_tail = event->previous;

    if (after)
    {
      event->previous = after;
      event->next = after->next;
      after->next->previous = event;
      after->next = event;
    }
    else
    {
      event->previous = nullptr;
      event->next = s_state.active_events_head;
      s_state.active_events_head->previous = event;
      s_state.active_events_head = event;
    }
  }
  else if (event->next && event->next->downcount < downcount)
  {
    // Moving towards the tail: go in front of the first event due at the same tick or later.
    TimingEvent* before = event->next->next;
    while (before && before->downcount < downcount)
      before = before->next;

    // Unlink. The event had a next event, so it was not the tail.
    event->next->previous = event->previous;
    if (event->previous)
      event->previous->next = event->next;
    else
      s_state.active_events_head = event->next;

    if (before)
    {
      event->next = before;
      event->previous = before->previous;
      before->previous->next = event;
      before->previous = event;
    }
    else
    {
      event->next = nullptr;
      event->previous = s_state.active_events_tail;
      s_state.active_events_tail->next = event;
      s_state.active_events_tail = event;
    }
  }
}

void TimingEvents::UpdateCPUDowncountAfterMove(TimingEvent* event, TimingEvent* old_head)
{
  if (s_state.active_events_head == event || s_state.active_events_head != old_head)
    UpdateCPUDowncount();
}

void TimingEvents::RunEvents()
{
  DebugAssert(!s_state.current_event);

  do
  {
    const s32 pending_ticks = CPU::g_state.pending_ticks;
    if (s_state.active_events_head ? (pending_ticks >= s_state.active_events_head->downcount) : (pending_ticks > 0))
    {
      CPU::g_state.gte_completion_tick = std::max(CPU::g_state.gte_completion_tick - pending_ticks, 0);
      CPU::g_state.muldiv_completion_tick = std::max(CPU::g_state.muldiv_completion_tick - pending_ticks, 0);
      CPU::g_state.ram_write_completion_tick = std::max(CPU::g_state.ram_write_completion_tick - pending_ticks, 0);
      CPU::g_state.pending_ticks = 0;

      s32 remaining = pending_ticks;
      s_state.event_run_tick_counter = s_state.global_tick_counter + static_cast<u32>(remaining);

      do
      {
        // Advance from one due time to the next, so each callback sees the clock at its own due time. An overdue
        // head (negative downcount) runs at once rather than moving the clock backwards.
        TimingEvent* head = s_state.active_events_head;
        const s32 step = head ? std::max(std::min(head->downcount, remaining), 0) : remaining;
        s_state.global_tick_counter += static_cast<u32>(step);
        remaining -= step;
        for (TimingEvent* event = head; event; event = event->next)
        {
          event->downcount -= step;
          event->time_since_last_run += step;
        }

        while (s_state.active_events_head && s_state.active_events_head->downcount <= 0)
        {
          TimingEvent* event = s_state.active_events_head;
          s_state.current_event = event;
          s_state.current_event_new_downcount = event->downcount + event->interval;

          const s32 ticks = event->time_since_last_run;
          const s32 ticks_late = -event->downcount;
          event->time_since_last_run = 0;
          event->callback(event->param, ticks, ticks_late);

          // A callback that deactivated its event leaves it out; Schedule() from inside it replaced the downcount.
          if (event->active)
          {
            event->downcount = s_state.current_event_new_downcount;
            SortEvent(event);
          }
        }
      } while (remaining > 0);

      s_state.current_event = nullptr;
    }

    if (s_state.frame_done)
    {
      s_state.frame_done = false;
      System::FrameDone();
    }

    if (HasPendingInterrupt())
      CPU::DispatchInterrupt();

    UpdateCPUDowncount();
  } while (CPU::g_state.pending_ticks >= CPU::g_state.downcount);
}

TimingEvent::TimingEvent(std::string_view name_, s32 period_, s32 interval_, TimingEventCallback callback_,
                         void* callback_param)
    : downcount(interval_), period(period_), interval(interval_), callback(callback_), param(callback_param),
      name(name_)
{
  TimingEvents::GetRegisteredEvents().push_back(this);
}

TimingEvent::~TimingEvent()
{
  // Owners deactivate their events before destroying them; unlinking here keeps a missed one from leaving a dangling
  // pointer in the active list.
  if (active) [[unlikely]]
    Deactivate();

  std::erase(TimingEvents::GetRegisteredEvents(), this);
}

s32 TimingEvent::GetTicksSinceLastExecution() const
{
  return time_since_last_run + CPU::g_state.pending_ticks;
}

s32 TimingEvent::GetTicksUntilNextExecution() const
{
  return std::max(downcount - CPU::g_state.pending_ticks, 0);
}

void TimingEvent::Schedule(s32 ticks)
{
  using namespace TimingEvents;

  const s32 pending_ticks = CPU::g_state.pending_ticks;
  const s32 target = ticks + pending_ticks;
  const bool is_current = (this == s_state.current_event);
  if (is_current)
    s_state.current_event_new_downcount = target;

  if (active)
  {
    // The running event takes its new downcount when its callback returns.
    if (is_current)
      return;

    TimingEvent* const old_head = s_state.active_events_head;
    downcount = target;
    SortEvent(this);
    UpdateCPUDowncountAfterMove(this, old_head);
  }
  else
  {
    downcount = target;
    time_since_last_run = -pending_ticks;
    active = true;
    AddActiveEvent(this);
  }
}

void TimingEvent::SetIntervalAndSchedule(s32 ticks)
{
  interval = ticks;
  Schedule(ticks);
}

void TimingEvent::SetPeriodAndSchedule(s32 ticks)
{
  period = ticks;
  interval = ticks;
  Schedule(ticks);
}

void TimingEvent::Delay(s32 ticks)
{
  using namespace TimingEvents;

  if (!active)
    Panic("Trying to delay an inactive event");

  TimingEvent* const old_head = s_state.active_events_head;
  downcount += ticks;
  SortEvent(this);
  UpdateCPUDowncountAfterMove(this, old_head);
}

void TimingEvent::InvokeEarly(bool force)
{
  using namespace TimingEvents;

  if (!active)
    return;

  const s32 pending_ticks = CPU::g_state.pending_ticks;
  const s32 ticks = time_since_last_run + pending_ticks;
  if (ticks <= 0 || (!force && ticks < period))
    return;

  downcount = interval + pending_ticks;
  time_since_last_run = -pending_ticks;
  callback(param, ticks, 0);

  // The callback may have deactivated or rescheduled its own event.
  if (active)
  {
    TimingEvent* const old_head = s_state.active_events_head;
    SortEvent(this);
    UpdateCPUDowncountAfterMove(this, old_head);
  }
}

void TimingEvent::Activate()
{
  if (active)
    return;

  // The stored values are as of the deactivation; count them from now so the inactive stretch does not elapse.
  const s32 pending_ticks = CPU::g_state.pending_ticks;
  downcount += pending_ticks;
  time_since_last_run -= pending_ticks;
  active = true;
  TimingEvents::AddActiveEvent(this);
}

void TimingEvent::Deactivate()
{
  if (!active)
    return;

  const s32 pending_ticks = CPU::g_state.pending_ticks;
  downcount -= pending_ticks;
  time_since_last_run += pending_ticks;
  active = false;
  TimingEvents::RemoveActiveEvent(this);
}

namespace TimingEvents
{
namespace
{

// State versions: a spare word after the active events was dropped; later the inactive events were saved too, and
// the events' order with them.
constexpr u32 SPARE_WORD_DROPPED_VERSION = 43;
constexpr u32 INACTIVE_EVENTS_VERSION = 92;

// Event name, downcount, time since last run, period, interval.
constexpr char OUT_OF_RANGE_MESSAGE[] =
    "Event '{}' out of range: downcount {}, time since last run {}, period {}, interval {}";

struct EventRecord
{
  std::string name;
  s32 downcount = 0;
  s32 time_since_last_run = 0;
  s32 period = 0;
  s32 interval = 0;
};

// Records read so far; the elements (and their names' storage) are kept from load to load, so that loading a state
// every frame, as rollback does, allocates nothing once the lists have grown.
struct RecordList
{
  std::vector<EventRecord> records;
  u32 count = 0;

  const EventRecord* begin() const { return records.data(); }
  const EventRecord* end() const { return records.data() + count; }
  const EventRecord& back() const { return records[count - 1]; }
  size_t size() const { return count; }
};

struct LoadScratch
{
  RecordList active_records;
  RecordList inactive_records;
  std::vector<TimingEvent*> claimed;
  std::vector<const EventRecord*> claimed_records;
  std::vector<TimingEvent*> loaded;
};

LoadScratch s_load_scratch;

} // namespace

static void DoRecord(StateWrapper& sw, EventRecord* record);
static bool IsRecordInRange(const EventRecord& record);
static bool ReadRecords(StateWrapper& sw, RecordList* records, bool check_range);
static void ApplyRecord(TimingEvent* event, const EventRecord& record);
static TimingEvent* FindUnclaimedEvent(std::string_view name, bool in_active_list,
                                       const std::vector<TimingEvent*>& claimed);
static void RestoreEventOrder(std::vector<TimingEvent*>& loaded, bool keep_unnamed_active);

} // namespace TimingEvents

void TimingEvents::DoRecord(StateWrapper& sw, EventRecord* record)
{
  sw.Do(&record->name);
  sw.Do(&record->downcount);
  sw.Do(&record->time_since_last_run);
  sw.Do(&record->period);
  sw.Do(&record->interval);
}

bool TimingEvents::IsRecordInRange(const EventRecord& record)
{
  // A period or interval below 1 would make RunEvents run the event forever; the bounds on the tick counts keep the
  // arithmetic of a slice far from overflow.
  return (record.period >= 1 && record.interval >= 1 && record.downcount >= MIN_STATE_TICKS &&
          record.downcount <= MAX_STATE_TICKS && record.time_since_last_run >= MIN_STATE_TICKS &&
          record.time_since_last_run <= MAX_STATE_TICKS);
}

// Reads a count and that many records. Stops at the first record that does not read (or, with the range check, is
// out of range), leaving it last.
bool TimingEvents::ReadRecords(StateWrapper& sw, RecordList* records, bool check_range)
{
  u32 count = 0;
  sw.Do(&count);
  records->count = 0;
  records->records.reserve(std::min<u32>(count, static_cast<u32>(GetRegisteredEvents().size()) + 1));
  for (u32 i = 0; i < count; i++)
  {
    if (records->count == records->records.size())
      records->records.emplace_back();
    EventRecord& record = records->records[records->count++];
    DoRecord(sw, &record);
    if (sw.HasError() || (check_range && !IsRecordInRange(record)))
      return false;
  }

  return true;
}

void TimingEvents::ApplyRecord(TimingEvent* event, const EventRecord& record)
{
  event->downcount = record.downcount;
  event->time_since_last_run = record.time_since_last_run;
  event->period = record.period;
  event->interval = record.interval;
}

// Two events may share a name (one per memory card): each record goes to the first one not yet given a record, so no
// event is entered into the active list twice.
TimingEvent* TimingEvents::FindUnclaimedEvent(std::string_view name, bool in_active_list,
                                              const std::vector<TimingEvent*>& claimed)
{
  const auto is_candidate = [&name, &claimed](TimingEvent* event)
  { return (event->name == name && std::find(claimed.begin(), claimed.end(), event) == claimed.end()); };

  if (in_active_list)
  {
    for (TimingEvent* event = s_state.active_events_head; event; event = event->next)
    {
      if (is_candidate(event))
        return event;
    }
  }
  else
  {
    for (TimingEvent* event : GetRegisteredEvents())
    {
      if (is_candidate(event))
        return event;
    }
  }

  return nullptr;
}

void TimingEvents::RestoreEventOrder(std::vector<TimingEvent*>& loaded, bool keep_unnamed_active)
{
  for (TimingEvent* event = s_state.active_events_head; event;)
  {
    TimingEvent* next = event->next;
    if (std::find(loaded.begin(), loaded.end(), event) == loaded.end())
    {
      if (keep_unnamed_active)
      {
        loaded.push_back(event);
      }
      else
      {
        event->active = false;
        event->previous = nullptr;
        event->next = nullptr;
      }
    }
    event = next;
  }

  // Saved order breaks ties, so events due at the same tick run in the order they were saved. An insertion sort keeps
  // that order without the scratch buffer a stable sort allocates; the list is a few dozen events at most.
  for (size_t i = 1; i < loaded.size(); i++)
  {
    TimingEvent* const event = loaded[i];
    size_t j = i;
    for (; j > 0 && loaded[j - 1]->downcount > event->downcount; j--)
      loaded[j] = loaded[j - 1];
    loaded[j] = event;
  }

  TimingEvent* prev = nullptr;
  for (TimingEvent* event : loaded)
  {
    event->active = true;
    event->previous = prev;
    event->next = nullptr;
    if (prev)
      prev->next = event;
    prev = event;
  }

  s_state.active_events_head = loaded.empty() ? nullptr : loaded.front();
  s_state.active_events_tail = prev;
  s_state.active_event_count = static_cast<u32>(loaded.size());
  UpdateCPUDowncount();
}

bool TimingEvents::DoState(StateWrapper& sw)
{
  u32 global_tick_counter = s_state.global_tick_counter;
  sw.Do(&global_tick_counter);

  if (sw.IsWriting())
  {
    const auto write_event = [&sw](TimingEvent* event)
    {
      std::string_view name = event->name;
      sw.Do(&name);
      sw.Do(&event->downcount);
      sw.Do(&event->time_since_last_run);
      sw.Do(&event->period);
      sw.Do(&event->interval);
    };

    u32 active_count = s_state.active_event_count;
    sw.Do(&active_count);
    for (TimingEvent* event = s_state.active_events_head; event; event = event->next)
      write_event(event);

    const std::vector<TimingEvent*>& registered = GetRegisteredEvents();
    u32 inactive_count = static_cast<u32>(
        std::count_if(registered.begin(), registered.end(), [](const TimingEvent* event) { return !event->active; }));
    sw.Do(&inactive_count);
    for (TimingEvent* event : registered)
    {
      if (!event->active)
        write_event(event);
    }

    return !sw.HasError();
  }

  const u32 version = sw.GetVersion();
  const bool old_event_order = (version < INACTIVE_EVENTS_VERSION);

  // Everything is read and checked before any event is touched, so a refused state leaves the schedule intact.
  RecordList& active_records = s_load_scratch.active_records;
  if (!ReadRecords(sw, &active_records, true))
  {
    const EventRecord& record = active_records.back();
    ERROR_LOG(OUT_OF_RANGE_MESSAGE, record.name, record.downcount, record.time_since_last_run, record.period,
              record.interval);
    return false;
  }

  if (version < SPARE_WORD_DROPPED_VERSION)
  {
    u32 unused = 0;
    sw.Do(&unused);
  }

  RecordList& inactive_records = s_load_scratch.inactive_records;
  inactive_records.count = 0;
  if ((!old_event_order && !ReadRecords(sw, &inactive_records, false)) || sw.HasError())
    return false;

  // Events and the records they take, active ones first.
  std::vector<TimingEvent*>& claimed = s_load_scratch.claimed;
  std::vector<const EventRecord*>& claimed_records = s_load_scratch.claimed_records;
  claimed.clear();
  claimed_records.clear();
  claimed.reserve(active_records.size() + inactive_records.size());
  claimed_records.reserve(active_records.size() + inactive_records.size());
  for (const EventRecord& record : active_records)
  {
    TimingEvent* event = FindUnclaimedEvent(record.name, old_event_order, claimed);
    if (!event)
    {
      WARNING_LOG("Save state has event '{}', but couldn't find this event when loading.", record.name);
      continue;
    }
    claimed.push_back(event);
    claimed_records.push_back(&record);
  }

  // Inactive records keep their values until the event is activated, when they count again: check the ones used.
  std::vector<TimingEvent*>& loaded = s_load_scratch.loaded;
  loaded.assign(claimed.begin(), claimed.end());
  for (const EventRecord& record : inactive_records)
  {
    TimingEvent* event = FindUnclaimedEvent(record.name, false, claimed);
    if (!event)
      continue;
    if (!IsRecordInRange(record))
    {
      ERROR_LOG(OUT_OF_RANGE_MESSAGE, record.name, record.downcount, record.time_since_last_run, record.period,
                record.interval);
      return false;
    }
    claimed.push_back(event);
    claimed_records.push_back(&record);
  }

  // An event the machine cannot run without must be among the active ones, or no frame would ever end.
  for (const TimingEvent* event : GetRegisteredEvents())
  {
    if (event->always_scheduled && std::find(loaded.begin(), loaded.end(), event) == loaded.end())
    {
      ERROR_LOG("Save state does not schedule event '{}', which must always be scheduled.", event->name);
      return false;
    }
  }

  s_state.global_tick_counter = global_tick_counter;
  for (size_t i = 0; i < claimed.size(); i++)
    ApplyRecord(claimed[i], *claimed_records[i]);

  RestoreEventOrder(loaded, old_event_order);
  return !sw.HasError();
}
