/*
 * Turns drawing and VRAM requests into variable-length records and runs them on the virtual
 * methods of a concrete back end. A caller reserves a record with one of the New methods, fills it
 * in and hands it to PushCommand. With a GPU thread running, the record is published by moving
 * write_offset, and RunGPULoop executes it and later moves read_offset; without one, HandleCommand
 * runs it before the push returns. The two offsets are the shared state: equal means empty, and
 * write_offset below read_offset means the writer has wrapped. Sync is the point where the caller
 * waits for the thread to catch up.
 */
#include "core/gpu/gpu_backend.h"

#include "common/assert.h"
#include "common/log.h"

#include "core/system/settings.h"

#include <immintrin.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>

LOG_CHANNEL(GPUBackend);

// The back end whose loop runs on this thread; records built there execute at once.

static constexpr u32 AlignCommandSize(u32 size)
{
  // Rounds up to the next multiple of 4, so 22 becomes 25 & ~3 = 24 and 24 stays 24. Both offsets
  // move by these sizes, which keeps every record header aligned for its u32.
  return (size + 3u) & ~3u;
}

// True when the calling thread's affinity allows a single CPU (a thread it starts inherits the mask).
static bool MayRunOnOneCPU()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed query counts as several CPUs, so it does not by itself rule the thread out.
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return false;
  return (CPU_COUNT(&set) <= 1);
}

GPUBackend::GPUBackend()
{
  // aligned_alloc wants a size that is a multiple of the alignment; keep that true if
  // COMMAND_QUEUE_SIZE changes.
  command_ring = static_cast<u8*>(std::aligned_alloc(64, COMMAND_QUEUE_SIZE));
  if (!command_ring)
    Panic("Memory allocation failed.");
}

GPUBackend::~GPUBackend()
{
  // The GPU thread reads records from this memory, so it has to be stopped through Shutdown or
  // StopGPUThread before the object is destroyed.
  std::free(command_ring);
}

// On one CPU the thread can only take turns with the emulation thread, and every wake-up costs more than running
// the records in place, so the setting is honoured only where the thread can run beside it.
static bool WantsGPUThread()
{
  if (!g_settings.gpu_use_thread)
    return false;
  if (MayRunOnOneCPU())
  {
    INFO_LOG("GPU thread not used: the process may run on one CPU only.");
    return false;
  }
  return true;
}

bool GPUBackend::Initialize(bool force_thread)
{
  // force_thread overrides both the setting and the one-CPU check; on one CPU the thread then runs
  // with a spin count of 0.
  if (force_thread || WantsGPUThread())
    StartGPUThread();

  return true;
}

void GPUBackend::UpdateSettings()
{
  // The queue is drained before the mode can change, so records executed in place afterwards
  // cannot overtake queued ones.
  Sync(true);

  const bool wanted = WantsGPUThread();
  if (wanted != use_gpu_thread)
  {
    if (wanted)
      StartGPUThread();
    else
      StopGPUThread();
  }
}

void GPUBackend::Reset()
{
  // The GPU thread writes drawing_area when it executes a SetDrawingArea record, so it has to be
  // idle before the field is cleared here.
  Sync(true);
  drawing_area = GSVector4i::zero();
}

void GPUBackend::Shutdown()
{
  StopGPUThread();
}

bool GPUBackend::UsesPreciseVertices() const
{
  return false;
}

bool GPUBackend::OwnsDevice() const
{
  return false;
}

void GPUBackend::DrawPrecisePolygon(const GPUBackendDrawPrecisePolygonCommand* cmd)
{
  Panic("Backend does not take precise polygons");
}

void GPUBackend::DrawPreciseLine(const GPUBackendDrawPreciseLineCommand* cmd)
{
  Panic("Backend does not take precise lines");
}

GPUBackendFillVRAMCommand* GPUBackend::NewFillVRAMCommand()
{
  return static_cast<GPUBackendFillVRAMCommand*>(
      AllocateCommand(GPUBackendCommandType::FillVRAM, sizeof(GPUBackendFillVRAMCommand)));
}

GPUBackendUpdateVRAMCommand* GPUBackend::NewUpdateVRAMCommand(u32 num_words)
{
  // The pixels follow the 16-byte fixed part directly. Three pixels need 16 + 6 = 22 bytes, which
  // AllocateCommand rounds up to 24.
  const u32 size = sizeof(GPUBackendUpdateVRAMCommand) + (num_words * sizeof(u16));
  return static_cast<GPUBackendUpdateVRAMCommand*>(AllocateCommand(GPUBackendCommandType::UpdateVRAM, size));
}

GPUBackendCopyVRAMCommand* GPUBackend::NewCopyVRAMCommand()
{
  return static_cast<GPUBackendCopyVRAMCommand*>(
      AllocateCommand(GPUBackendCommandType::CopyVRAM, sizeof(GPUBackendCopyVRAMCommand)));
}

GPUBackendSetDrawingAreaCommand* GPUBackend::NewSetDrawingAreaCommand()
{
  return static_cast<GPUBackendSetDrawingAreaCommand*>(
      AllocateCommand(GPUBackendCommandType::SetDrawingArea, sizeof(GPUBackendSetDrawingAreaCommand)));
}

GPUBackendUpdateCLUTCommand* GPUBackend::NewUpdateCLUTCommand()
{
  return static_cast<GPUBackendUpdateCLUTCommand*>(
      AllocateCommand(GPUBackendCommandType::UpdateCLUT, sizeof(GPUBackendUpdateCLUTCommand)));
}

GPUBackendDrawPolygonCommand* GPUBackend::NewDrawPolygonCommand(u32 num_vertices)
{
  const u32 size = sizeof(GPUBackendDrawPolygonCommand) + (num_vertices * sizeof(GPUBackendDrawPolygonCommand::Vertex));
  GPUBackendDrawPolygonCommand* cmd =
      static_cast<GPUBackendDrawPolygonCommand*>(AllocateCommand(GPUBackendCommandType::DrawPolygon, size));
  // The size above uses the full count but the record keeps 16 bits of it, so num_vertices must
  // not exceed 65535.
  cmd->num_vertices = static_cast<u16>(num_vertices);
  return cmd;
}

GPUBackendDrawPrecisePolygonCommand* GPUBackend::NewDrawPrecisePolygonCommand(u32 num_vertices)
{
  const u32 size = sizeof(GPUBackendDrawPrecisePolygonCommand) +
                   (num_vertices * sizeof(GPUBackendDrawPrecisePolygonCommand::Vertex));
  GPUBackendDrawPrecisePolygonCommand* cmd = static_cast<GPUBackendDrawPrecisePolygonCommand*>(
      AllocateCommand(GPUBackendCommandType::DrawPrecisePolygon, size));
  cmd->num_vertices = static_cast<u16>(num_vertices);
  return cmd;
}

GPUBackendDrawRectangleCommand* GPUBackend::NewDrawRectangleCommand()
{
  return static_cast<GPUBackendDrawRectangleCommand*>(
      AllocateCommand(GPUBackendCommandType::DrawRectangle, sizeof(GPUBackendDrawRectangleCommand)));
}

GPUBackendDrawLineCommand* GPUBackend::NewDrawLineCommand(u32 num_vertices)
{
  const u32 size = sizeof(GPUBackendDrawLineCommand) + (num_vertices * sizeof(GPUBackendDrawLineCommand::Vertex));
  GPUBackendDrawLineCommand* cmd =
      static_cast<GPUBackendDrawLineCommand*>(AllocateCommand(GPUBackendCommandType::DrawLine, size));
  cmd->num_vertices = static_cast<u16>(num_vertices);
  return cmd;
}

GPUBackendDrawPreciseLineCommand* GPUBackend::NewDrawPreciseLineCommand(u32 num_vertices)
{
  const u32 size =
      sizeof(GPUBackendDrawPreciseLineCommand) + (num_vertices * sizeof(GPUBackendDrawPreciseLineCommand::Vertex));
  GPUBackendDrawPreciseLineCommand* cmd =
      static_cast<GPUBackendDrawPreciseLineCommand*>(AllocateCommand(GPUBackendCommandType::DrawPreciseLine, size));
  cmd->num_vertices = static_cast<u16>(num_vertices);
  return cmd;
}

// The reservation does not move write_offset, so a second call before the first record is pushed
// returns the same memory. Finish and push one record before asking for another, and before
// calling Sync or RunOnBackendThread, which reserve records too. Only size and type are filled in;
// params and the payload hold leftovers until the caller writes them.
GPUBackendCommand* GPUBackend::AllocateCommand(GPUBackendCommandType type, u32 size)
{
  size = AlignCommandSize(size);

  GPUBackendCommand* cmd;
  if (IsOnBackendThread())
  {
    // Records made by the back-end thread itself run at once; they must not wait for the ring it drains.
    if (scratch_buffer.size() < size)
      scratch_buffer.resize(size);
    cmd = reinterpret_cast<GPUBackendCommand*>(scratch_buffer.data());
  }
  else
  {
    // Repeats until the reader has freed enough space. A record too large for an empty ring would
    // never leave this loop.
    for (;;)
    {
      // The reader may advance right after this load. An old value only understates the free
      // space, so the decision below still holds.
      const u32 read = read_offset.load();
      const u32 write = write_offset.load();
      // Free space here runs from write to the end of the ring. With 24 bytes left, a 16-byte
      // record fits because 8 remain for a header, while a 20-byte record forces a wrap. So
      // write_offset never reaches COMMAND_QUEUE_SIZE.
      if (read <= write)
      {
        // Leave room for the wraparound header that may have to follow this record.
        if ((size + sizeof(GPUBackendCommand)) <= (COMMAND_QUEUE_SIZE - write))
        {
          cmd = reinterpret_cast<GPUBackendCommand*>(&command_ring[write]);
          break;
        }

        // Wrapping while the reader is still at 0 would make the ring read as empty and lose what it holds.
        if (read == 0)
        {
          WakeGPUThread();
          continue;
        }

        GPUBackendCommand* wrap = reinterpret_cast<GPUBackendCommand*>(&command_ring[write]);
        wrap->size = COMMAND_QUEUE_SIZE - write;
        wrap->type = GPUBackendCommandType::Wraparound;
        wrap->params.bits = 0;
        // The header must be complete before this line, since the reader may follow it as soon as
        // the offset changes. The next pass then sees write below read and takes the other branch.
        write_offset.exchange(0);
        continue;
      }

      // Strictly less: catching up with the reader would read as an empty ring.
      if (size < (read - write))
      {
        cmd = reinterpret_cast<GPUBackendCommand*>(&command_ring[write]);
        break;
      }

      // The wrap above publishes its header without a wake-up, so the thread may still be asleep
      // while this record waits for it to drain the ring.
      WakeGPUThread();
    }
  }

  cmd->size = size;
  cmd->type = type;
  return cmd;
}

void GPUBackend::PushCommand(GPUBackendCommand* cmd)
{
  PublishOrExecute(cmd);
}

void GPUBackend::PushFlushRender()
{
  PublishOrExecute(AllocateCommand(GPUBackendCommandType::FlushRender, sizeof(GPUBackendFlushRenderCommand)));
}

void GPUBackend::PublishOrExecute(GPUBackendCommand* cmd)
{
  // Records made on the GPU thread run ahead of whatever is still queued. Publishing them would
  // give the ring a second writer.
  if (use_gpu_thread && !IsOnBackendThread())
  {
    PublishCommand(cmd);
    return;
  }

  // In-place execution leaves nothing to wait for, and HandleCommand has no case for Sync.
  if (cmd->type != GPUBackendCommandType::Sync)
    HandleCommand(cmd);
}

void GPUBackend::PublishCommand(GPUBackendCommand* cmd)
{
  published_records++;
  // fetch_add returns the old offset, hence the second addition. After a wrap, write 100 and read
  // 4194204 give 100 + 4194304 - 4194204 = 200 pending bytes, which is below the threshold, so a
  // sleeping thread is left asleep.
  const u32 write = write_offset.fetch_add(cmd->size) + cmd->size;
  const u32 read = read_offset.load();
  const u32 pending = (write >= read) ? (write - read) : (write + COMMAND_QUEUE_SIZE - read);
  if (pending >= THRESHOLD_TO_WAKE_GPU)
    WakeGPUThread();
}

void GPUBackend::Sync(bool allow_sleep)
{
  // Earlier records already ran as they were pushed, so only batched drawing is left to flush. On
  // the GPU thread, waiting would block forever on a semaphore that this same thread has to post.
  if (!use_gpu_thread || IsOnBackendThread())
  {
    FlushRender();
    return;
  }

  // Nothing pushed since a sync that let the thread sleep: everything has executed and been flushed, and the
  // thread is asleep already. A state's save and load sync several times in a row.
  if (allow_sleep && published_records == slept_sync_records)
    return;

  GPUBackendSyncCommand* cmd =
      static_cast<GPUBackendSyncCommand*>(AllocateCommand(GPUBackendCommandType::Sync, sizeof(GPUBackendSyncCommand)));
  cmd->params.bits = 0;
  cmd->allow_sleep = allow_sleep ? 1 : 0;
  PublishCommand(cmd);
  // A lone sync record is far below the wake threshold, so without this call a sleeping thread
  // would never post the semaphore.
  WakeGPUThread();
  sync_semaphore.Wait();
  // The count includes the sync record itself. After 10 records a sleeping sync is the 11th and
  // stores 11; another one returns early until a further push makes the count 12. A sync that
  // keeps the thread awake clears the mark, so the next sleeping sync is really sent.
  slept_sync_records = allow_sleep ? published_records : NO_SYNC_RECORDS;
}

void GPUBackend::RunOnBackendThread(std::function<void()> func)
{
  if (!use_gpu_thread || IsOnBackendThread())
  {
    func();
    return;
  }

  GPUBackendAsyncCallCommand* cmd = static_cast<GPUBackendAsyncCallCommand*>(
      AllocateCommand(GPUBackendCommandType::AsyncCall, sizeof(GPUBackendAsyncCallCommand)));
  cmd->params.bits = 0;
  // The ring holds raw bytes and runs no destructors, so the function lives on the heap and the
  // record owns it until HandleCommand deletes it. The caller does not wait, so anything captured
  // by reference must outlive the call.
  cmd->func = new std::function<void()>(std::move(func));
  PublishCommand(cmd);
  WakeGPUThread();
}

void GPUBackend::RunOnBackendThreadAndWait(std::function<void()> func)
{
  // A call made in place has finished by the time it returns, so only a queued one needs the sync.
  const bool threaded = (use_gpu_thread && !IsOnBackendThread());
  RunOnBackendThread(std::move(func));
  if (threaded)
    Sync(false);
}

void GPUBackend::StartGPUThread()
{
  // A flag left over from an earlier stop would make the new loop return at its first empty ring.
  exit_requested.exchange(false);
  use_gpu_thread = true;
  // Records run in place while there was no thread are not counted in published_records, so an old
  // mark could make the first sync return without flushing them.
  slept_sync_records = NO_SYNC_RECORDS;
  spin_count = MayRunOnOneCPU() ? 0 : SPIN_COUNT;
  gpu_thread.Start(
      [this]()
      {
        backend_thread_id.store(std::this_thread::get_id(), std::memory_order_relaxed);
        RunGPULoop();
        // Thread ids can be reused after a thread ends, so the stored one is cleared.
        backend_thread_id.store(std::thread::id(), std::memory_order_relaxed);
      });
  INFO_LOG("GPU thread started.");
}

void GPUBackend::StopGPUThread()
{
  if (!use_gpu_thread)
    return;

  // Set before the wake-up, because the sleeping thread checks this flag to decide whether to
  // leave its wait.
  exit_requested.exchange(true);
  WakeGPUThread();
  // The loop runs the records still queued before it returns. use_gpu_thread changes only after
  // the join, since code running on the GPU thread reads it without synchronisation.
  gpu_thread.Join();
  use_gpu_thread = false;
  INFO_LOG("GPU thread stopped.");
}

void GPUBackend::WakeGPUThread()
{
  // The loop checks for work and starts waiting under this mutex. A caller that has already moved
  // write_offset or set exit_requested therefore either finds the thread asleep and notifies it,
  // or the thread sees the change itself.
  std::unique_lock lock(wake_mutex);
  if (thread_sleeping.load())
  {
    counter_notifies.fetch_add(1, std::memory_order_relaxed);
    wake_cv.notify_one();
  }
}

u32 GPUBackend::GetPendingCommandSize() const
{
  // After a wrap the result includes the skipped bytes at the end of the ring, so a wrap header
  // alone counts as pending work.
  const u32 read = read_offset.load();
  const u32 write = write_offset.load();
  return (write >= read) ? (write - read) : (COMMAND_QUEUE_SIZE - read + write);
}

bool GPUBackend::IsOnBackendThread() const
{
  // Only the GPU thread can find its own id here: every other thread reads an id that is not its own.
  return (backend_thread_id.load(std::memory_order_relaxed) == std::this_thread::get_id());
}

GPUBackend::ThreadCounters GPUBackend::GetThreadCounters() const
{
  // The counters are loaded one after another, so the three values need not belong to the same
  // instant.
  return ThreadCounters{counter_notifies.load(std::memory_order_relaxed),
                        counter_sleeps.load(std::memory_order_relaxed), counter_spins.load(std::memory_order_relaxed)};
}

void GPUBackend::HandleCommand(const GPUBackendCommand* cmd)
{
  switch (cmd->type)
  {
  case GPUBackendCommandType::AsyncCall:
  {
    const GPUBackendAsyncCallCommand* ccmd = static_cast<const GPUBackendAsyncCallCommand*>(cmd);
    std::function<void()>* func = ccmd->func;
    (*func)();
    delete func;
  }
  break;

  case GPUBackendCommandType::FlushRender:
    FlushRender();
    break;

  case GPUBackendCommandType::FillVRAM:
  {
    const GPUBackendFillVRAMCommand* ccmd = static_cast<const GPUBackendFillVRAMCommand*>(cmd);
    // Draws batched from earlier records must reach VRAM before it is changed; the update and copy
    // cases flush for the same reason.
    FlushRender();
    FillVRAM(ccmd->x, ccmd->y, ccmd->width, ccmd->height, ccmd->color, ccmd->params);
  }
  break;

  case GPUBackendCommandType::UpdateVRAM:
  {
    const GPUBackendUpdateVRAMCommand* ccmd = static_cast<const GPUBackendUpdateVRAMCommand*>(cmd);
    FlushRender();
    UpdateVRAM(ccmd->x, ccmd->y, ccmd->width, ccmd->height, ccmd->data, ccmd->params);
  }
  break;

  case GPUBackendCommandType::CopyVRAM:
  {
    const GPUBackendCopyVRAMCommand* ccmd = static_cast<const GPUBackendCopyVRAMCommand*>(cmd);
    FlushRender();
    CopyVRAM(ccmd->src_x, ccmd->src_y, ccmd->dst_x, ccmd->dst_y, ccmd->width, ccmd->height, ccmd->params);
  }
  break;

  case GPUBackendCommandType::SetDrawingArea:
  {
    const GPUBackendSetDrawingAreaCommand* ccmd = static_cast<const GPUBackendSetDrawingAreaCommand*>(cmd);
    // Draws already batched belong to the old area, so they are flushed before it is replaced.
    FlushRender();
    drawing_area = GSVector4i::load(ccmd->new_area);
    DrawingAreaChanged();
  }
  break;

  case GPUBackendCommandType::UpdateCLUT:
  {
    const GPUBackendUpdateCLUTCommand* ccmd = static_cast<const GPUBackendUpdateCLUTCommand*>(cmd);
    GPUTexturePaletteReg reg;
    reg.bits = ccmd->reg;
    UpdateCLUT(reg, ccmd->clut_is_8bit != 0);
  }
  break;

  case GPUBackendCommandType::DrawPolygon:
    DrawPolygon(static_cast<const GPUBackendDrawPolygonCommand*>(cmd));
    break;

  case GPUBackendCommandType::DrawPrecisePolygon:
    DrawPrecisePolygon(static_cast<const GPUBackendDrawPrecisePolygonCommand*>(cmd));
    break;

  case GPUBackendCommandType::DrawRectangle:
    DrawRectangle(static_cast<const GPUBackendDrawRectangleCommand*>(cmd));
    break;

  case GPUBackendCommandType::DrawLine:
    DrawLine(static_cast<const GPUBackendDrawLineCommand*>(cmd));
    break;

  case GPUBackendCommandType::DrawPreciseLine:
    DrawPreciseLine(static_cast<const GPUBackendDrawPreciseLineCommand*>(cmd));
    break;

  default:
    // Wraparound and Sync are dealt with in RunGPULoop and must not be passed in here.
    UnreachableCode();
  }
}

void GPUBackend::RunGPULoop()
{
  // Spins left before the thread sleeps; none at the start and after a sync that lets it sleep.
  u32 spins_left = 0;

  for (;;)
  {
    u32 write = write_offset.load();
    u32 read = read_offset.load();
    if (read == write)
    {
      if (spins_left > 0)
      {
        spins_left--;
        counter_spins.fetch_add(1, std::memory_order_relaxed);
        // Leaves the core's shared resources to its sibling thread while it waits.
        _mm_pause();
        continue;
      }

      std::unique_lock lock(wake_mutex);
      // Counted before the flag is raised, so whoever sees the thread asleep sees the count too.
      const bool exiting = exit_requested.load();
      if (!exiting)
        counter_sleeps.fetch_add(1, std::memory_order_relaxed);
      thread_sleeping.exchange(true);
      // The predicate is tested before the first wait, so records published since the empty check
      // keep the thread from sleeping. Waiting releases the mutex, which lets WakeGPUThread in.
      if (!exiting)
        wake_cv.wait(lock, [this]() { return (GetPendingCommandSize() != 0 || exit_requested.load()); });
      thread_sleeping.exchange(false);

      // Records pushed after the thread fell asleep stay below the wake threshold; run them before leaving.
      if (exit_requested.load() && GetPendingCommandSize() == 0)
        return;

      continue;
    }

    // When the writer has wrapped, this pass runs towards the end of the ring, where the
    // Wraparound record redirects it to the start.
    u32 end = (write < read) ? COMMAND_QUEUE_SIZE : write;
    bool allow_sleep = false;
    while (read < end)
    {
      const GPUBackendCommand* cmd = reinterpret_cast<const GPUBackendCommand*>(&command_ring[read]);
      read += cmd->size;

      switch (cmd->type)
      {
      case GPUBackendCommandType::Wraparound:
      {
        // Reloaded because the first load may be old by now; the pass goes on through whatever has
        // been published at the start of the ring.
        end = write_offset.load();
        read = 0;
      }
      break;

      case GPUBackendCommandType::Sync:
      {
        FlushRender();
        // The waiting thread may resume and write new records at once. This record can still be
        // read on the next line because read_offset has not moved past it.
        sync_semaphore.Post();
        allow_sleep = (static_cast<const GPUBackendSyncCommand*>(cmd)->allow_sleep != 0);
      }
      break;

      default:
        HandleCommand(cmd);
        break;
      }
    }

    // Space is given back only after the whole batch has run, so the writer cannot overwrite a
    // record or its payload while it is executing.
    read_offset.exchange(read);
    // After ordinary work the thread spins for a while in case more follows; after a sync that
    // allows sleep it goes to sleep on the next empty check.
    spins_left = allow_sleep ? 0 : spin_count;
  }
}
