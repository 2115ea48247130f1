#include "core/gpu/gpu_backend.h"

#include "core/system/settings.h"

#include "support/log_recorder.h"
#include "support/recording_gpu_backend.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// The records derive from their header, which makes offsetof "conditionally supported"; GCC supports it.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace
{

using Op = RecordingGPUBackend::Op;

// The CPUs the calling thread may run on.
int AllowedCPUCount()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  return (sched_getaffinity(0, sizeof(set), &set) == 0) ? CPU_COUNT(&set) : 0;
}

// Pins the calling thread to the CPU it runs on, until Restore() or the end of the scope.
class ScopedOneCPU
{
public:
  ScopedOneCPU()
  {
    if (sched_getaffinity(0, sizeof(m_saved), &m_saved) != 0)
      return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    m_pinned = (sched_setaffinity(0, sizeof(one), &one) == 0);
  }
  ~ScopedOneCPU() { Restore(); }

  bool Pinned() const { return m_pinned; }
  void Restore()
  {
    if (m_pinned)
    {
      EXPECT_EQ(sched_setaffinity(0, sizeof(m_saved), &m_saved), 0);
    }
    m_pinned = false;
  }

private:
  cpu_set_t m_saved;
  bool m_pinned = false;
};

constexpr u32 RING = GPUBackend::COMMAND_QUEUE_SIZE;
constexpr u32 HEADER = sizeof(GPUBackendCommand);

// The record size of an UpdateVRAM record with n pixels.
constexpr u32 UpdateSize(u32 n)
{
  return (static_cast<u32>(sizeof(GPUBackendUpdateVRAMCommand)) + n * 2 + 3) & ~3u;
}

// Pixels for an UpdateVRAM record of exactly size bytes (size a multiple of 4, at least 16).
constexpr u32 PixelsForSize(u32 size)
{
  return (size - static_cast<u32>(sizeof(GPUBackendUpdateVRAMCommand))) / 2;
}

// Polls until pred holds; false after a generous timeout.
template<typename Pred>
bool WaitFor(Pred pred)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// Holds the thread that executes records inside an operation until it is opened.
class Gate
{
public:
  void Pass()
  {
    std::unique_lock lock(m_mutex);
    m_entered = true;
    m_cv.notify_all();
    m_cv.wait(lock, [this]() { return m_open; });
  }

  void WaitEntered()
  {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this]() { return m_entered; });
  }

  void Open()
  {
    std::unique_lock lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_entered = false;
  bool m_open = false;
};

class GPUBackendTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_use_thread = g_settings.gpu_use_thread;
    backend = std::make_unique<RecordingGPUBackend>();
  }

  void TearDown() override
  {
    backend->Shutdown();
    backend.reset();
    g_settings.gpu_use_thread = m_saved_use_thread;
  }

  void PushFill(u16 x, u16 y = 0)
  {
    GPUBackendFillVRAMCommand* cmd = backend->NewFillVRAMCommand();
    cmd->params.bits = 0;
    cmd->x = x;
    cmd->y = y;
    cmd->width = 0;
    cmd->height = 0;
    cmd->color = 0;
    backend->PushCommand(cmd);
  }

  GPUBackendUpdateVRAMCommand* NewUpdate(u32 pixels, u16 tag)
  {
    GPUBackendUpdateVRAMCommand* cmd = backend->NewUpdateVRAMCommand(pixels);
    cmd->params.bits = 0;
    cmd->x = tag;
    cmd->y = 0;
    cmd->width = static_cast<u16>(pixels);
    cmd->height = 1;
    for (u32 i = 0; i < pixels; i++)
      cmd->data[i] = static_cast<u16>(tag + i);
    return cmd;
  }

  void PushUpdate(u32 pixels, u16 tag) { backend->PushCommand(NewUpdate(pixels, tag)); }

  // The x arguments (tags) of the fills and updates executed so far, in order.
  std::vector<u32> ExecutedTags() const
  {
    std::vector<u32> tags;
    for (const RecordingGPUBackend::Call& call : backend->GetCalls())
    {
      if (call.op == Op::FillVRAM || call.op == Op::UpdateVRAM)
        tags.push_back(call.args[0]);
    }
    return tags;
  }

  void WaitUntilSleeping()
  {
    ASSERT_TRUE(WaitFor([this]() { return backend->IsGPUThreadSleeping(); }));
  }

  std::unique_ptr<RecordingGPUBackend> backend;

private:
  bool m_saved_use_thread = true;
};

TEST_F(GPUBackendTest, DirectModeExecutesEveryRecordAtOnceInPushOrder)
{
  g_settings.gpu_use_thread = false;
  ASSERT_TRUE(backend->Initialize(false));
  EXPECT_FALSE(backend->IsUsingThread());

  GPUBackendFillVRAMCommand* fill = backend->NewFillVRAMCommand();
  fill->params.bits = 0x0C;
  fill->x = 1;
  fill->y = 2;
  fill->width = 16;
  fill->height = 4;
  fill->color = 0x123456;
  backend->PushCommand(fill);
  ASSERT_EQ(backend->CountOf(Op::FillVRAM), 1u);

  backend->PushCommand(NewUpdate(3, 7));
  ASSERT_EQ(backend->CountOf(Op::UpdateVRAM), 1u);

  GPUBackendCopyVRAMCommand* copy = backend->NewCopyVRAMCommand();
  copy->params.bits = 0;
  copy->src_x = 1;
  copy->src_y = 2;
  copy->dst_x = 3;
  copy->dst_y = 4;
  copy->width = 5;
  copy->height = 6;
  backend->PushCommand(copy);

  GPUBackendSetDrawingAreaCommand* area = backend->NewSetDrawingAreaCommand();
  area->params.bits = 0;
  area->new_area[0] = 10;
  area->new_area[1] = 20;
  area->new_area[2] = 300;
  area->new_area[3] = 200;
  backend->PushCommand(area);

  GPUBackendUpdateCLUTCommand* clut = backend->NewUpdateCLUTCommand();
  clut->params.bits = 0;
  clut->reg = 0x1234;
  clut->clut_is_8bit = 1;
  backend->PushCommand(clut);

  // A Sync record pushed in direct mode is dropped.
  GPUBackendSyncCommand* sync =
      static_cast<GPUBackendSyncCommand*>(backend->AllocateCommand(GPUBackendCommandType::Sync, sizeof(*sync)));
  sync->params.bits = 0;
  sync->allow_sleep = 1;
  backend->PushCommand(sync);

  GPUBackendDrawPolygonCommand* poly = backend->NewDrawPolygonCommand(3);
  EXPECT_EQ(poly->size, sizeof(GPUBackendDrawPolygonCommand) + 3 * sizeof(GPUBackendDrawPolygonCommand::Vertex));
  EXPECT_EQ(poly->num_vertices, 3);
  poly->params.bits = 0x30;
  backend->PushCommand(poly);

  GPUBackendDrawRectangleCommand* rect = backend->NewDrawRectangleCommand();
  rect->params.bits = 0;
  backend->PushCommand(rect);

  GPUBackendDrawLineCommand* line = backend->NewDrawLineCommand(5);
  EXPECT_EQ(line->num_vertices, 5);
  line->params.bits = 0;
  backend->PushCommand(line);

  backend->PushFlushRender();

  using V = std::vector<u32>;
  const std::vector<RecordingGPUBackend::Call> calls = backend->GetCalls();
  std::vector<Op> ops;
  for (const auto& call : calls)
    ops.push_back(call.op);
  // The VRAM operations and a new drawing area flush what was queued first; palettes and primitives do not.
  EXPECT_EQ(ops, (std::vector<Op>{Op::FlushRender, Op::FillVRAM, Op::FlushRender, Op::UpdateVRAM, Op::FlushRender,
                                  Op::CopyVRAM, Op::FlushRender, Op::DrawingAreaChanged, Op::UpdateCLUT,
                                  Op::DrawPolygon, Op::DrawRectangle, Op::DrawLine, Op::FlushRender}));
  EXPECT_EQ(calls[1].args, (V{1, 2, 16, 4, 0x123456}));
  EXPECT_EQ(calls[1].params.bits, 0x0C);
  EXPECT_EQ(calls[3].args, (V{7, 0, 3, 1}));
  EXPECT_EQ(calls[3].bytes, (std::vector<u8>{7, 0, 8, 0, 9, 0}));
  EXPECT_EQ(calls[5].args, (V{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(calls[7].args, (V{10, 20, 300, 200}));
  EXPECT_EQ(calls[8].args, (V{0x1234, 1}));
  EXPECT_EQ(calls[9].params.bits, 0x30);
  EXPECT_EQ(calls[9].As<GPUBackendDrawPolygonCommand>()->num_vertices, 3);
}

TEST_F(GPUBackendTest, DirectSyncFlushesOnceAndResetClearsTheDrawingArea)
{
  g_settings.gpu_use_thread = false;
  ASSERT_TRUE(backend->Initialize(false));

  backend->Sync(true);
  EXPECT_EQ(backend->CountOf(Op::FlushRender), 1u);
  EXPECT_EQ(backend->GetCalls().size(), 1u);

  GPUBackendSetDrawingAreaCommand* area = backend->NewSetDrawingAreaCommand();
  area->params.bits = 0;
  area->new_area[0] = 1;
  area->new_area[1] = 2;
  area->new_area[2] = 3;
  area->new_area[3] = 4;
  backend->PushCommand(area);
  EXPECT_TRUE(backend->GetDrawingArea() == GSVector4i::cxpr(1, 2, 3, 4));

  backend->ClearCalls();
  backend->Reset();
  EXPECT_EQ(backend->CountOf(Op::FlushRender), 1u);
  EXPECT_TRUE(backend->GetDrawingArea() == GSVector4i::zero());
}

TEST_F(GPUBackendTest, RecordSizesAreRoundedUpToFourBytes)
{
  g_settings.gpu_use_thread = false;
  EXPECT_EQ(backend->NewUpdateVRAMCommand(1)->size, 20u);
  EXPECT_EQ(backend->NewUpdateVRAMCommand(2)->size, 20u);
  EXPECT_EQ(backend->NewUpdateVRAMCommand(3)->size, 24u);
  EXPECT_EQ(backend->NewFillVRAMCommand()->size, 20u);
  EXPECT_EQ(backend->NewFillVRAMCommand()->type, GPUBackendCommandType::FillVRAM);
  EXPECT_EQ(backend->NewDrawRectangleCommand()->size, 44u);
  EXPECT_EQ(backend->AllocateCommand(GPUBackendCommandType::FlushRender, 6)->size, 8u);
}

// Every record carries its sequence number and a checksum of its payload; the back end checks both.
class VerifyingBackend : public GPUBackend
{
public:
  u32 next = 0;
  u32 errors = 0;
  u32 syncs_seen = 0;

  static u16 Hash(u32 seq, u32 i)
  {
    u32 v = seq * 0x9E3779B1u + i * 0x85EBCA77u;
    v ^= v >> 15;
    return static_cast<u16>(v);
  }

  void Check(u32 seq)
  {
    if (seq != next)
      errors++;
    next = seq + 1;
  }

  void FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params) override
  {
    const u32 seq = x | (y << 16);
    Check(seq);
    if (color != Hash(seq, 0xFFFF))
      errors++;
  }
  void UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data, GPUBackendCommandParameters params) override
  {
    const u32 seq = x | (y << 16);
    Check(seq);
    const u16* pixels = static_cast<const u16*>(data);
    const u32 count = width * height;
    u32 sum = 0;
    for (u32 i = 2; i < count; i++)
      sum += pixels[i];
    if (count < 2 || (pixels[0] | (static_cast<u32>(pixels[1]) << 16)) != sum)
      errors++;
  }
  void CopyVRAM(u32, u32, u32, u32, u32, u32, GPUBackendCommandParameters) override { errors++; }
  void DrawPolygon(const GPUBackendDrawPolygonCommand* cmd) override
  {
    const u32 seq = static_cast<u32>(cmd->vertices[0].x);
    Check(seq);
    for (u32 i = 0; i < cmd->num_vertices; i++)
    {
      if (cmd->vertices[i].color != Hash(seq, i))
        errors++;
    }
  }
  void DrawRectangle(const GPUBackendDrawRectangleCommand*) override { errors++; }
  void DrawLine(const GPUBackendDrawLineCommand*) override { errors++; }
  void FlushRender() override {}
  void DrawingAreaChanged() override {}
  void UpdateCLUT(GPUTexturePaletteReg, bool) override {}
};

TEST(GPUBackendThreadTest, StressExecutesEveryRecordOnceAndInOrder)
{
  constexpr u32 NUM_RECORDS = 100000;
  VerifyingBackend backend;
  ASSERT_TRUE(backend.Initialize(true));

  u32 rng = 12345;
  const auto next_random = [&rng]()
  {
    rng = rng * 1664525u + 1013904223u;
    return rng >> 8;
  };

  u64 bytes = 0;
  // An update whose first two pixels hold the sum of the others, its sequence number as its position.
  const auto push_update = [&backend, &bytes](u32 seq, u32 width, u32 height)
  {
    const u32 count = width * height;
    GPUBackendUpdateVRAMCommand* cmd = backend.NewUpdateVRAMCommand(count);
    cmd->params.bits = 0;
    cmd->x = static_cast<u16>(seq);
    cmd->y = static_cast<u16>(seq >> 16);
    cmd->width = static_cast<u16>(width);
    cmd->height = static_cast<u16>(height);
    u32 sum = 0;
    for (u32 i = 2; i < count; i++)
    {
      cmd->data[i] = VerifyingBackend::Hash(seq, i);
      sum += cmd->data[i];
    }
    cmd->data[0] = static_cast<u16>(sum);
    cmd->data[1] = static_cast<u16>(sum >> 16);
    bytes += cmd->size;
    backend.PushCommand(cmd);
  };

  for (u32 seq = 0; seq < NUM_RECORDS; seq++)
  {
    const u32 kind = next_random() % 16;
    if (seq % 500 == 250)
    {
      // A whole-VRAM update: 1 MiB of pixels.
      push_update(seq, 1024, 512);
    }
    else if (kind < 8)
    {
      push_update(seq, 2 + next_random() % 700, 1);
    }
    else if (kind < 12)
    {
      GPUBackendFillVRAMCommand* cmd = backend.NewFillVRAMCommand();
      cmd->params.bits = 0;
      cmd->x = static_cast<u16>(seq);
      cmd->y = static_cast<u16>(seq >> 16);
      cmd->width = 0;
      cmd->height = 0;
      cmd->color = VerifyingBackend::Hash(seq, 0xFFFF);
      bytes += cmd->size;
      backend.PushCommand(cmd);
    }
    else
    {
      const u32 count = (kind & 1) ? 4 : 3;
      GPUBackendDrawPolygonCommand* cmd = backend.NewDrawPolygonCommand(count);
      cmd->params.bits = 0;
      for (u32 i = 0; i < count; i++)
      {
        cmd->vertices[i].x = static_cast<s32>(seq);
        cmd->vertices[i].y = 0;
        cmd->vertices[i].color = VerifyingBackend::Hash(seq, i);
        cmd->vertices[i].texcoord = 0;
      }
      bytes += cmd->size;
      backend.PushCommand(cmd);
    }

    if (seq % 7919 == 0)
      backend.Sync((seq & 1) != 0);
  }

  backend.Sync(false);
  EXPECT_EQ(backend.next, NUM_RECORDS);
  EXPECT_EQ(backend.errors, 0u);
  EXPECT_GT(bytes, 50ull * RING) << "the ring should have wrapped many times";
  backend.Shutdown();
}

// The reader stays inside the record at ring offset `start` until the gate opens, so the writer's offsets can be
// driven to exact positions.
class GPUBackendRingTest : public GPUBackendTest
{
protected:
  // Drains `start` bytes of records, then blocks the GPU thread in a fill placed at `start`.
  u8* BlockReaderAt(u32 start)
  {
    backend->StartGPUThread();
    backend->hook = [this](Op op)
    {
      if (op == Op::FillVRAM && !m_blocked.exchange(true))
        gate.Pass();
    };

    // The first record lands at offset 0, so its address is the ring's start.
    u8* base;
    if (start > 0)
    {
      // The sync record follows it, and the reader stores its offset once the batch is done.
      constexpr u32 sync_size = (sizeof(GPUBackendSyncCommand) + 3) & ~3u;
      GPUBackendUpdateVRAMCommand* first = NewUpdate(PixelsForSize(start - sync_size), 0);
      base = reinterpret_cast<u8*>(first);
      backend->PushCommand(first);
      backend->Sync(true);
      EXPECT_TRUE(WaitFor([this]() { return backend->GetPendingCommandSize() == 0; }));
      GPUBackendFillVRAMCommand* fill = backend->NewFillVRAMCommand();
      EXPECT_EQ(reinterpret_cast<u8*>(fill), base + start);
      fill->params.bits = 0;
      fill->x = 1;
      fill->y = fill->width = fill->height = 0;
      fill->color = 0;
      backend->PushCommand(fill);
    }
    else
    {
      GPUBackendFillVRAMCommand* fill = backend->NewFillVRAMCommand();
      base = reinterpret_cast<u8*>(fill);
      fill->params.bits = 0;
      fill->x = 1;
      fill->y = fill->width = fill->height = 0;
      fill->color = 0;
      backend->PushCommand(fill);
    }
    backend->WakeGPUThread();
    gate.WaitEntered();
    return base;
  }

  // Pushes updates until the write position is `target`; returns the tags pushed (starting at first_tag).
  void FillUpTo(u32 from, u32 target, u16 first_tag)
  {
    u16 tag = first_tag;
    while (from < target)
    {
      const u32 size = std::min<u32>(target - from, UpdateSize(512 * 1024));
      PushUpdate(PixelsForSize(size), tag++);
      from += size;
    }
    m_last_tag = tag;
  }

  Gate gate;
  u16 m_last_tag = 0;

private:
  std::atomic_bool m_blocked{false};
};

TEST_F(GPUBackendRingTest, RecordThatDoesNotFitBeforeTheEndWrapsToZero)
{
  constexpr u32 START = 64 * 1024;
  u8* base = BlockReaderAt(START);
  const u32 write = START + sizeof(GPUBackendFillVRAMCommand);

  // Leave 100 bytes before the end of the ring: a 1000-byte record needs a wraparound.
  const u32 wrap_at = RING - 100;
  FillUpTo(write, wrap_at, 2);
  GPUBackendUpdateVRAMCommand* wrapped = NewUpdate(PixelsForSize(1000), 1000);
  EXPECT_EQ(reinterpret_cast<u8*>(wrapped), base) << "the record lands at offset 0";
  const GPUBackendCommand* wrap = reinterpret_cast<const GPUBackendCommand*>(base + wrap_at);
  EXPECT_EQ(wrap->type, GPUBackendCommandType::Wraparound);
  EXPECT_EQ(wrap->size, RING - wrap_at) << "the wraparound covers exactly the rest of the ring";
  backend->PushCommand(wrapped);

  // With read (64 KiB) > write (1000), a record of room - 4 bytes fits and one of exactly read - write waits.
  const u32 room = START - 1000;
  EXPECT_EQ(reinterpret_cast<u8*>(backend->AllocateCommand(GPUBackendCommandType::FlushRender, room - 4)), base + 1000);

  std::atomic_bool allocated{false};
  u8* waited = nullptr;
  std::thread writer(
      [&]()
      {
        waited = reinterpret_cast<u8*>(backend->AllocateCommand(GPUBackendCommandType::FlushRender, room));
        allocated.store(true);
      });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(allocated.load()) << "a record of exactly read - write bytes must wait";
  gate.Open();
  writer.join();
  EXPECT_EQ(waited, base + 1000);

  backend->Sync(false);
  std::vector<u32> expected = {0, 1};
  for (u16 tag = 2; tag < m_last_tag; tag++)
    expected.push_back(tag);
  expected.push_back(1000);
  EXPECT_EQ(ExecutedTags(), expected);
}

TEST_F(GPUBackendRingTest, WrapWhileTheReaderIsStillAtZeroWaitsAndLosesNothing)
{
  u8* base = BlockReaderAt(0);
  const u32 write = sizeof(GPUBackendFillVRAMCommand);
  const u32 wrap_at = RING - 100;
  FillUpTo(write, wrap_at, 2);

  std::atomic_bool allocated{false};
  std::thread writer(
      [&]()
      {
        // Wrapping now would make read = write = 0: an empty ring, with everything above lost.
        GPUBackendUpdateVRAMCommand* cmd = NewUpdate(PixelsForSize(1000), 1000);
        EXPECT_EQ(reinterpret_cast<u8*>(cmd), base);
        allocated.store(true);
        backend->PushCommand(cmd);
        backend->Sync(false);
      });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(allocated.load()) << "no room to wrap while the reader is at 0";
  gate.Open();
  writer.join();

  std::vector<u32> expected = {1};
  for (u16 tag = 2; tag < m_last_tag; tag++)
    expected.push_back(tag);
  expected.push_back(1000);
  EXPECT_EQ(ExecutedTags(), expected);
  // The reader stores its offset once the batch with the sync is done.
  EXPECT_TRUE(WaitFor([this]() { return backend->GetPendingCommandSize() == 0; }));
}

TEST_F(GPUBackendTest, SmallBurstsDoNotWakeTheSleepingThread)
{
  backend->StartGPUThread();
  WaitUntilSleeping();
  const GPUBackend::ThreadCounters before = backend->GetThreadCounters();

  // 252 bytes pending: the most that stays below the threshold.
  PushUpdate(PixelsForSize(252), 1);
  EXPECT_EQ(backend->GetPendingCommandSize(), 252u);
  EXPECT_EQ(backend->GetThreadCounters().notifies, before.notifies);
  EXPECT_TRUE(backend->IsGPUThreadSleeping());

  // 8 more: 260 pending wakes it.
  backend->PushFlushRender();
  EXPECT_EQ(backend->GetThreadCounters().notifies, before.notifies + 1);
  EXPECT_TRUE(WaitFor([this]() { return backend->GetPendingCommandSize() == 0; }));
  EXPECT_TRUE(WaitFor([this]() { return backend->CountOf(Op::UpdateVRAM) == 1; }));
}

TEST_F(GPUBackendTest, SyncWithSleepLetsTheThreadSleepAtOnceAndWithoutItSpins)
{
  backend->StartGPUThread();
  WaitUntilSleeping();

  GPUBackend::ThreadCounters before = backend->GetThreadCounters();
  backend->Sync(true);
  ASSERT_TRUE(WaitFor([&]() { return backend->GetThreadCounters().sleeps == before.sleeps + 1; }));
  EXPECT_EQ(backend->GetThreadCounters().spins, before.spins) << "Sync(true): asleep right after the batch";

  // The thread spins its whole count on the empty ring before it sleeps (on a machine that gives the test two CPUs;
  // on one it does not spin at all, as the next test shows).
  if (AllowedCPUCount() < 2)
    GTEST_SKIP() << "the test may run on one CPU only";
  ASSERT_EQ(backend->GetSpinCount(), GPUBackend::SPIN_COUNT);
  before = backend->GetThreadCounters();
  backend->Sync(false);
  ASSERT_TRUE(WaitFor([&]() { return backend->GetThreadCounters().sleeps == before.sleeps + 1; }));
  EXPECT_EQ(backend->GetThreadCounters().spins, before.spins + GPUBackend::SPIN_COUNT) << "Sync(false): spins first";
}

// Started from a thread that may run on one CPU only, the GPU thread never spins: it could only keep the emulation
// thread, which gives it its work, off that CPU.
TEST_F(GPUBackendTest, AThreadThatMayRunOnOneCPUOnlySleepsWithoutSpinning)
{
  ScopedOneCPU one_cpu;
  ASSERT_TRUE(one_cpu.Pinned());
  backend->StartGPUThread();
  one_cpu.Restore();
  EXPECT_EQ(backend->GetSpinCount(), 0u);

  WaitUntilSleeping();
  const GPUBackend::ThreadCounters before = backend->GetThreadCounters();
  PushFill(3);
  backend->Sync(false);
  EXPECT_EQ(ExecutedTags(), (std::vector<u32>{3}));
  ASSERT_TRUE(WaitFor([&]() { return backend->GetThreadCounters().sleeps == before.sleeps + 1; }));
  EXPECT_EQ(backend->GetThreadCounters().spins, before.spins);

  // A thread started again from a thread with more CPUs spins again.
  backend->StopGPUThread();
  backend->StartGPUThread();
  EXPECT_EQ(backend->GetSpinCount(), (AllowedCPUCount() >= 2) ? GPUBackend::SPIN_COUNT : 0u);
}

// A state's save and load sync several times in a row; a sync that finds nothing pushed since the last sync that
// let the thread sleep returns at once, and every other sync still runs the records and flushes on the thread.
TEST_F(GPUBackendTest, SyncAfterASleepingSyncWithNothingPushedReturnsAtOnce)
{
  backend->StartGPUThread();
  backend->Sync(true);
  ASSERT_EQ(backend->CountOf(Op::FlushRender), 1u);
  WaitUntilSleeping();

  const GPUBackend::ThreadCounters before = backend->GetThreadCounters();
  backend->Sync(true);
  backend->Sync(true);
  EXPECT_EQ(backend->CountOf(Op::FlushRender), 1u);
  EXPECT_EQ(backend->GetThreadCounters().notifies, before.notifies) << "the sleeping thread is left alone";
  EXPECT_EQ(backend->GetThreadCounters().sleeps, before.sleeps);
  EXPECT_TRUE(backend->IsGPUThreadSleeping());

  // Each of these syncs runs on the thread and flushes there.
  size_t flushes = backend->CountOf(Op::FlushRender);
  const auto expect_flushed = [&](const char* what)
  {
    EXPECT_GT(backend->CountOf(Op::FlushRender), flushes) << what;
    flushes = backend->CountOf(Op::FlushRender);
  };

  // A record below the wake threshold: the sync still wakes the thread and waits for it.
  PushFill(7);
  backend->Sync(true);
  EXPECT_EQ(ExecutedTags(), (std::vector<u32>{7}));
  expect_flushed("after a record");

  bool ran = false;
  backend->RunOnBackendThread([&]() { ran = true; });
  backend->Sync(true);
  EXPECT_TRUE(ran);
  expect_flushed("after a call");

  // A sync that keeps the thread spinning always runs, and so does the sleeping sync after it.
  backend->Sync(false);
  expect_flushed("a spinning sync");
  backend->Sync(true);
  expect_flushed("a sleeping sync after a spinning one");

  // A thread started again has flushed nothing yet.
  backend->StopGPUThread();
  backend->StartGPUThread();
  flushes = backend->CountOf(Op::FlushRender);
  backend->Sync(true);
  expect_flushed("the first sync of a new thread");
}

TEST_F(GPUBackendTest, RunOnBackendThread)
{
  backend->StartGPUThread();

  bool inner_ran = false;
  bool inner_ran_at_once = false;
  bool on_backend_thread = false;
  backend->RunOnBackendThreadAndWait(
      [&]()
      {
        on_backend_thread = backend->IsOnBackendThread();
        backend->RunOnBackendThread([&]() { inner_ran = true; });
        inner_ran_at_once = inner_ran;

        // Records made on the back-end thread run at once too.
        GPUBackendFillVRAMCommand* fill = backend->NewFillVRAMCommand();
        fill->params.bits = 0;
        fill->x = 5;
        fill->y = fill->width = fill->height = 0;
        fill->color = 0;
        backend->PushCommand(fill);
        inner_ran_at_once = inner_ran_at_once && (backend->CountOf(Op::FillVRAM) == 1);
      });
  EXPECT_TRUE(on_backend_thread);
  EXPECT_TRUE(inner_ran_at_once);
  EXPECT_FALSE(backend->IsOnBackendThread());

  std::atomic_bool ran{false};
  backend->RunOnBackendThreadAndWait(
      [&]()
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ran.store(true);
      });
  EXPECT_TRUE(ran.load()) << "RunOnBackendThreadAndWait returns after the function ran";

  std::atomic_bool async_ran{false};
  backend->RunOnBackendThread([&]() { async_ran.store(true); });
  backend->Sync(false);
  EXPECT_TRUE(async_ran.load());
}

TEST_F(GPUBackendTest, WithoutThreadRunOnBackendThreadRunsAtOnce)
{
  g_settings.gpu_use_thread = false;
  ASSERT_TRUE(backend->Initialize(false));
  bool ran = false;
  backend->RunOnBackendThread([&]() { ran = true; });
  EXPECT_TRUE(ran);
  ran = false;
  backend->RunOnBackendThreadAndWait([&]() { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(GPUBackendTest, StopDrainsEveryQueuedRecordBeforeJoining)
{
  ScopedLogRecorder log;
  backend->StartGPUThread();
  EXPECT_TRUE(log.Contains("GPU thread started."));
  WaitUntilSleeping();

  // Below the wake threshold: the sleeping thread is not told about these.
  for (u16 i = 0; i < 12; i++)
    PushFill(i);
  EXPECT_EQ(backend->GetPendingCommandSize(), 12u * sizeof(GPUBackendFillVRAMCommand));

  backend->StopGPUThread();
  EXPECT_FALSE(backend->IsUsingThread());
  EXPECT_EQ(ExecutedTags(), (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(backend->GetPendingCommandSize(), 0u);
  const auto msg = log.Find("GPU thread stopped.");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->channel, "GPUBackend");
  EXPECT_EQ(msg->level, LOGLEVEL_INFO);

  // Back in direct mode, records run at once.
  PushFill(12);
  EXPECT_EQ(backend->CountOf(Op::FillVRAM), 13u);
}

TEST_F(GPUBackendTest, InitializeStartsTheThreadBySettingOrWhenForced)
{
  if (AllowedCPUCount() < 2)
    GTEST_SKIP() << "the test may run on one CPU only";
  g_settings.gpu_use_thread = true;
  ASSERT_TRUE(backend->Initialize(false));
  EXPECT_TRUE(backend->IsUsingThread());
  backend->Shutdown();
  EXPECT_FALSE(backend->IsUsingThread());

  g_settings.gpu_use_thread = false;
  ASSERT_TRUE(backend->Initialize(true));
  EXPECT_TRUE(backend->IsUsingThread());
}

TEST_F(GPUBackendTest, UpdateSettingsStartsOrStopsTheThreadOnlyWhenTheSettingChanges)
{
  if (AllowedCPUCount() < 2)
    GTEST_SKIP() << "the test may run on one CPU only";
  ScopedLogRecorder log;
  g_settings.gpu_use_thread = false;
  ASSERT_TRUE(backend->Initialize(false));

  g_settings.gpu_use_thread = true;
  backend->UpdateSettings();
  EXPECT_TRUE(backend->IsUsingThread());
  EXPECT_EQ(backend->CountOf(Op::FlushRender), 1u) << "the sync before the switch";

  backend->UpdateSettings();
  EXPECT_TRUE(backend->IsUsingThread());
  EXPECT_EQ(backend->CountOf(Op::FlushRender), 2u) << "unchanged: only a sync";

  // Nothing was pushed since that sync: the thread has nothing left to run or flush before it stops.
  g_settings.gpu_use_thread = false;
  backend->UpdateSettings();
  EXPECT_FALSE(backend->IsUsingThread());
  EXPECT_EQ(backend->CountOf(Op::FlushRender), 2u);

  size_t started = 0, stopped = 0;
  for (const auto& msg : log.GetMessages())
  {
    started += (msg.text == "GPU thread started.");
    stopped += (msg.text == "GPU thread stopped.");
  }
  EXPECT_EQ(started, 1u);
  EXPECT_EQ(stopped, 1u);
}

using GPUBackendDeathTest = GPUBackendTest;

TEST_F(GPUBackendDeathTest, PreciseRecordsStopABackendThatDoesNotTakeThem)
{
  g_settings.gpu_use_thread = false;
  EXPECT_DEATH(
      {
        GPUBackendDrawPrecisePolygonCommand* cmd = backend->NewDrawPrecisePolygonCommand(3);
        cmd->params.bits = 0;
        backend->PushCommand(cmd);
      },
      "Panic triggered: 'Backend does not take precise polygons'");
  EXPECT_DEATH(
      {
        GPUBackendDrawPreciseLineCommand* cmd = backend->NewDrawPreciseLineCommand(2);
        cmd->params.bits = 0;
        backend->PushCommand(cmd);
      },
      "Panic triggered: 'Backend does not take precise lines'");
}

TEST_F(GPUBackendTest, PreciseRecordsReachABackendThatTakesThem)
{
  g_settings.gpu_use_thread = false;
  backend->takes_precise = true;
  GPUBackendDrawPrecisePolygonCommand* cmd = backend->NewDrawPrecisePolygonCommand(4);
  EXPECT_EQ(cmd->size,
            sizeof(GPUBackendDrawPrecisePolygonCommand) + 4 * sizeof(GPUBackendDrawPrecisePolygonCommand::Vertex));
  cmd->params.bits = 0;
  backend->PushCommand(cmd);
  GPUBackendDrawPreciseLineCommand* line = backend->NewDrawPreciseLineCommand(2);
  line->params.bits = 0;
  backend->PushCommand(line);
  EXPECT_EQ(backend->CountOf(Op::DrawPrecisePolygon), 1u);
  EXPECT_EQ(backend->CountOf(Op::DrawPreciseLine), 1u);
}

// The layouts every back end reads.
TEST(GPUBackendRecordTest, LayoutsAreFixed)
{
  EXPECT_EQ(offsetof(GPUBackendCommand, type), 4u);
  EXPECT_EQ(offsetof(GPUBackendCommand, params), 5u);
  EXPECT_EQ(offsetof(GPUBackendSyncCommand, allow_sleep), 8u);
  EXPECT_EQ(offsetof(GPUBackendAsyncCallCommand, func), 8u);
  EXPECT_EQ(alignof(GPUBackendAsyncCallCommand), 4u);
  EXPECT_EQ(offsetof(GPUBackendFillVRAMCommand, color), 16u);
  EXPECT_EQ(offsetof(GPUBackendUpdateVRAMCommand, data), 16u);
  EXPECT_EQ(offsetof(GPUBackendCopyVRAMCommand, height), 18u);
  EXPECT_EQ(offsetof(GPUBackendSetDrawingAreaCommand, new_area), 8u);
  EXPECT_EQ(offsetof(GPUBackendUpdateCLUTCommand, clut_is_8bit), 10u);
  EXPECT_EQ(offsetof(GPUBackendDrawCommand, draw_mode), 8u);
  EXPECT_EQ(offsetof(GPUBackendDrawCommand, rc), 12u);
  EXPECT_EQ(offsetof(GPUBackendDrawCommand, palette), 16u);
  EXPECT_EQ(offsetof(GPUBackendDrawCommand, window), 18u);
  EXPECT_EQ(offsetof(GPUBackendDrawCommand, num_vertices), 22u);
  EXPECT_EQ(offsetof(GPUBackendDrawPolygonCommand, vertices), 24u);
  EXPECT_EQ(sizeof(GPUBackendDrawPolygonCommand::Vertex), 16u);
  EXPECT_EQ(offsetof(GPUBackendDrawPrecisePolygonCommand, valid_w), 24u);
  EXPECT_EQ(offsetof(GPUBackendDrawPrecisePolygonCommand, vertices), 28u);
  EXPECT_EQ(offsetof(GPUBackendDrawRectangleCommand, x), 24u);
  EXPECT_EQ(offsetof(GPUBackendDrawRectangleCommand, texcoord), 36u);
  EXPECT_EQ(offsetof(GPUBackendDrawRectangleCommand, color), 40u);
  EXPECT_EQ(offsetof(GPUBackendDrawLineCommand, vertices), 24u);
  EXPECT_EQ(sizeof(GPUBackendDrawLineCommand::Vertex), 12u);
  EXPECT_EQ(sizeof(GPUBackendDrawPreciseLineCommand::Vertex), 20u);

  GPUBackendCommandParameters params;
  params.bits = 0;
  params.check_mask_before_draw = 1;
  params.texture_window_changed = 1;
  EXPECT_EQ(params.bits, 0x28);

  GPURenderCommand rc;
  rc.bits = 0x3E123456;
  EXPECT_EQ(rc.GetPrimitive(), GPUPrimitive::Polygon);
  EXPECT_TRUE(rc.quad_polygon && rc.shading_enable && rc.texture_enable && rc.transparency_enable);
  EXPECT_FALSE(rc.raw_texture_enable);
  EXPECT_EQ(rc.color_for_first_vertex, 0x123456u);
  rc.bits = 0x78000000;
  EXPECT_EQ(rc.GetRectangleSize(), GPUDrawRectangleSize::R16x16);

  GPUDrawModeReg mode;
  mode.bits = 0x3FFF & 0x0A95; // page x 5, y 1, mode 1 (8-bit), dither, upper bank
  EXPECT_EQ(mode.GetTexturePageBaseX(), 320u);
  EXPECT_EQ(mode.GetTexturePageBaseY(), 256u);
  EXPECT_EQ(mode.GetTextureMode(), GPUTextureMode::Palette8Bit);
  EXPECT_TRUE(mode.dither_enable);
  EXPECT_TRUE(mode.texture_page_y_base_2);

  GPUTexturePaletteReg pal;
  pal.bits = (100 << 6) | 3;
  EXPECT_EQ(pal.GetXBase(), 48u);
  EXPECT_EQ(pal.GetYBase(), 100u);
}

} // namespace

// A process that may run on one CPU only runs the records in place even with the setting on (the thread would only
// take turns with the emulation thread); a forced thread still starts.
TEST_F(GPUBackendTest, OnOneCPUTheSettingLeavesTheRecordsOnTheEmulationThread)
{
  ScopedOneCPU one_cpu;
  ASSERT_TRUE(one_cpu.Pinned());

  ScopedLogRecorder log;
  g_settings.gpu_use_thread = true;
  ASSERT_TRUE(backend->Initialize(false));
  EXPECT_FALSE(backend->IsUsingThread());
  backend->UpdateSettings();
  EXPECT_FALSE(backend->IsUsingThread());
  PushFill(5);
  EXPECT_EQ(ExecutedTags(), (std::vector<u32>{5})) << "run at once, in place";
  bool told = false;
  for (const auto& msg : log.GetMessages())
    told |= (msg.text == "GPU thread not used: the process may run on one CPU only.");
  EXPECT_TRUE(told);

  backend->Shutdown();
  ASSERT_TRUE(backend->Initialize(true));
  EXPECT_TRUE(backend->IsUsingThread());
}
