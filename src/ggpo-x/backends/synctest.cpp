/*
 * Checks that the game is deterministic by running its frames twice on one machine. Each frame's
 * input, checksum and state copy are queued; after the check distance the engine loads the last
 * verified state, and the same inputs are replayed through advance_frame. That callback must call
 * SyncInput and IncrementFrame, which read _rollingback to tell a replay from a first run.
 * Differences are reported on stderr and, if the game offers log_frame, written to files.
 */
#include "ggpo-x/backends/synctest.h"

#include "ggpo-x/backends/synclog_files.h"

#include <algorithm>
#include <cstring>

namespace
{
GameInput ZeroInput()
{
  GameInput input;
  std::memset(&input, 0, sizeof(input));
  input.frame = -1;
  input.size = 1;
  return input;
}

// The engine keeps window + 2 states: the last verified frame must still be among them after the check distance.
int SyncWindowFor(int check_distance)
{
  // A distance of 3 still gives a window of 8, while 12 gives 12.
  return std::max(8, check_distance);
}
} // namespace

SyncTestBackend::SyncTestBackend(GGPOSessionCallbacks* cb, int num_players, int frames)
    : _callbacks(*cb), _sync(nullptr, SyncWindowFor(frames)), _num_players(num_players), _check_distance(frames),
      _current_input(ZeroInput()), _last_input(ZeroInput())
{
  Sync::Config config{};
  config.callbacks = _callbacks;
  config.num_prediction_frames = SyncWindowFor(frames);
  // The engine is used only to save and load states; the inputs are kept in _current_input and the
  // queue.
  config.num_players = 0;
  config.input_size = 1;
  _sync.Init(config);
}

SyncTestBackend::~SyncTestBackend()
{
  EndLog();
  // Copies still waiting for a check belong to this queue and are released here.
  while (!_saved_frames.empty())
  {
    SavedInfo& info = _saved_frames.front();
    if (info.buf && _callbacks.free_buffer)
      _callbacks.free_buffer(_callbacks.context, info.buf, info.frame);
    _saved_frames.pop();
  }
}

// The first poll raises the running event; until then AddLocalInput refuses.
GGPOErrorCode SyncTestBackend::DoPoll()
{
  if (!_running)
  {
    GGPOEvent info{};
    info.code = GGPO_EVENTCODE_RUNNING;
    if (_callbacks.on_event)
      _callbacks.on_event(_callbacks.context, &info);
    _running = true;
  }
  return GGPO_OK;
}

// Handles count from 0 here, because AddLocalInput multiplies them by the input size to find the
// player's bytes.
GGPOErrorCode SyncTestBackend::AddPlayer(GGPOPlayer* player, GGPOPlayerHandle* handle)
{
  if (player->player_num < 1 || player->player_num > _num_players)
    return GGPO_ERRORCODE_PLAYER_OUT_OF_RANGE;
  *handle = player->player_num - 1;
  return GGPO_OK;
}

GGPOErrorCode SyncTestBackend::AddLocalInput(GGPOPlayerHandle player, void* values, int size)
{
  if (!_running)
    return GGPO_ERRORCODE_NOT_SYNCHRONIZED;
  const int max_bytes = static_cast<int>(sizeof(_current_input.bits));
  if (player < 0 || size < 1 || size > max_bytes || player * size > max_bytes - size)
    return GGPO_ERRORCODE_INVALID_PLAYER_HANDLE;
  const int index = player * size;
  const u8* bytes = static_cast<const u8*>(values);
  // Bits are merged, so several calls for one player in a frame add up. With 4 bytes each, player
  // 1 fills bytes 4 to 7 and the size becomes 8.
  for (int i = 0; i < size; i++)
    _current_input.bits[index + i] |= bytes[i];
  _current_input.size = std::max(_current_input.size, index + size);
  return GGPO_OK;
}

GGPOErrorCode SyncTestBackend::SyncInput(void* values, int size, int* disconnect_flags)
{
  BeginLog(false);
  if (_rollingback)
  {
    // Only read here; IncrementFrame's loop removes the entry after the replayed frame has been
    // compared.
    _last_input = _saved_frames.front().input;
  }
  else
  {
    // Saves the state before the first frame, which a replay from frame 0 needs.
    if (_sync.GetFrameCount() == 0)
      _sync.SaveCurrentFrame();
    _last_input = _current_input;
  }
  const int bytes = std::clamp(size, 0, static_cast<int>(sizeof(_last_input.bits)));
  std::memcpy(values, _last_input.bits, static_cast<size_t>(bytes));
  if (disconnect_flags)
    *disconnect_flags = 0;
  return GGPO_OK;
}

GGPOErrorCode SyncTestBackend::IncrementFrame(u16)
{
  _sync.IncrementFrame();
  // Cleared for the next frame, since AddLocalInput only ever sets bits. The input just used lives
  // on in _last_input.
  std::memset(_current_input.bits, 0, sizeof(_current_input.bits));
  _current_input.size = 1;
  EndLog();

  // A replayed frame ends here: the loop below, which called advance_frame, does the comparing,
  // and nothing new is queued.
  if (_rollingback)
    return GGPO_OK;

  const int frame = _sync.GetFrameCount();
  const Sync::SavedFrame& last = _sync.GetLastSavedFrame();
  SavedInfo info;
  // The count has already advanced, so the entry for frame 1 pairs the input of frame 0 with the
  // state it led to.
  info.frame = frame;
  info.input = _last_input;
  info.checksum = last.checksum;
  if (_callbacks.copy_frame)
  {
    u32 copied_checksum = 0;
    // Keeps the first run's state for LogSaveStates, as the engine saves its own again during the
    // replay.
    _callbacks.copy_frame(_callbacks.context, &info.buf, &info.cbuf, &copied_checksum, last.buf, last.cbuf,
                          last.checksum);
  }
  _saved_frames.push(info);

  // With a distance of 4 and frame 8 verified, reaching 12 loads frame 8 and replays four entries,
  // 9 to 12. Frame 12 is then the next starting point.
  if (frame - _last_verified == _check_distance)
  {
    _sync.LoadFrame(_last_verified, frame - _last_verified);
    _rollingback = true;
    while (!_saved_frames.empty())
    {
      _callbacks.advance_frame(_callbacks.context, 0);

      SavedInfo saved = _saved_frames.front();
      _saved_frames.pop();

      if (saved.frame != _sync.GetFrameCount())
        RaiseSyncError("Frame number %d does not match saved frame number %d", saved.frame, frame);
      const u32 checksum = _sync.GetLastSavedFrame().checksum;
      if (saved.checksum != checksum)
      {
        LogSaveStates(saved);
        // Reporting does not stop the replay, so later frames that differ are listed too.
        RaiseSyncError("Checksum for frame %d does not match saved (%d != %d)", saved.frame, checksum, saved.checksum);
      }
      else
      {
        std::printf("Checksum %08d for frame %d matches.\n", checksum, saved.frame);
      }
      if (saved.buf && _callbacks.free_buffer)
        _callbacks.free_buffer(_callbacks.context, saved.buf, saved.frame);
    }
    _last_verified = frame;
    _rollingback = false;
  }
  return GGPO_OK;
}

GGPOErrorCode SyncTestBackend::CurrentFrame(int& frame)
{
  frame = _sync.GetFrameCount();
  return GGPO_OK;
}

GGPOErrorCode SyncTestBackend::Logv(char* fmt, va_list list)
{
  if (_logfp)
    std::vfprintf(_logfp, fmt, list);
  return GGPO_OK;
}

void SyncTestBackend::RaiseSyncError(const char* fmt, ...)
{
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof(buf), fmt, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", buf);
  std::fflush(stderr);
}

// Opens one log per frame and pass, such as log-0012-original.log and log-0012-replay.log, so the
// two runs can be compared.
void SyncTestBackend::BeginLog(bool saving)
{
  EndLog();
  char name[64];
  std::snprintf(name, sizeof(name), "%s-%04d-%s.log", "log", _sync.GetFrameCount(),
                _rollingback ? "replay" : "original");
  _logfp = GGPOOpenSyncLog(name);
}

void SyncTestBackend::EndLog()
{
  if (_logfp)
  {
    std::fprintf(_logfp, "Closing log file.\n");
    std::fclose(_logfp);
    _logfp = nullptr;
  }
}

// Writes the first run's copy and the replayed state side by side. It must run before the next
// frame is replayed, while the engine's last saved frame is still the one that differed.
void SyncTestBackend::LogSaveStates(SavedInfo& info)
{
  if (!_callbacks.log_frame)
    return;
  char name[64];
  std::snprintf(name, sizeof(name), "state-%04d-original.log", _sync.GetFrameCount());
  _callbacks.log_frame(_callbacks.context, GGPOSyncLogPath(name).c_str(), info.buf, info.cbuf);
  std::snprintf(name, sizeof(name), "state-%04d-replay.log", _sync.GetFrameCount());
  const Sync::SavedFrame& last = _sync.GetLastSavedFrame();
  _callbacks.log_frame(_callbacks.context, GGPOSyncLogPath(name).c_str(), last.buf, last.cbuf);
}
