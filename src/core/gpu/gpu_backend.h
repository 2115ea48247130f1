#pragma once

#include "common/gsvector.h"
#include "common/threading.h"
#include "common/types.h"

#include "core/gpu/gpu_types.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Records of the renderer command ring. Each starts with GPUBackendCommand at a multiple of 4 in the ring; their
// layouts are shared by every back end, so fields and order must not change.

enum class GPUBackendCommandType : u8
{
  Wraparound = 0,
  Sync = 1,
  AsyncCall = 2,
  FlushRender = 3,
  FillVRAM = 4,
  UpdateVRAM = 5,
  CopyVRAM = 6,
  SetDrawingArea = 7,
  UpdateCLUT = 8,
  DrawPolygon = 9,
  DrawPrecisePolygon = 10,
  DrawRectangle = 11,
  DrawLine = 12,
  DrawPreciseLine = 13,
};

union GPUBackendCommandParameters
{
  u8 bits;

  struct
  {
    u8 interlaced_rendering : 1;
    u8 active_line_lsb : 1;
    u8 set_mask_while_drawing : 1;
    u8 check_mask_before_draw : 1;
    u8 texture_changed : 1;
    u8 texture_window_changed : 1;
    u8 : 2;
  };
};
static_assert(sizeof(GPUBackendCommandParameters) == 1);

struct GPUBackendCommand
{
  u32 size; // the whole record in bytes, a multiple of 4
  GPUBackendCommandType type;
  GPUBackendCommandParameters params;
};
static_assert(sizeof(GPUBackendCommand) == 8);

struct GPUBackendSyncCommand : public GPUBackendCommand
{
  u8 allow_sleep;
};

// The pointer sits at offset 8 of a record that is only 4-byte aligned in the ring.
struct __attribute__((packed, aligned(4))) GPUBackendAsyncCallCommand : public GPUBackendCommand
{
  std::function<void()>* func;
};

struct GPUBackendFlushRenderCommand : public GPUBackendCommand
{
};

struct GPUBackendFillVRAMCommand : public GPUBackendCommand
{
  u16 x;
  u16 y;
  u16 width;
  u16 height;
  u32 color; // red in bits 0-7, green 8-15, blue 16-23
};

struct GPUBackendUpdateVRAMCommand : public GPUBackendCommand
{
  u16 x;
  u16 y;
  u16 width;
  u16 height;
  u16 data[0]; // width * height pixels, row by row
};

struct GPUBackendCopyVRAMCommand : public GPUBackendCommand
{
  u16 src_x;
  u16 src_y;
  u16 dst_x;
  u16 dst_y;
  u16 width;
  u16 height;
};

struct GPUBackendSetDrawingAreaCommand : public GPUBackendCommand
{
  s32 new_area[4]; // left, top, right, bottom; right and bottom inclusive
};

struct GPUBackendUpdateCLUTCommand : public GPUBackendCommand
{
  u16 reg; // GPUTexturePaletteReg
  u8 clut_is_8bit;
};

struct GPUBackendDrawCommand : public GPUBackendCommand
{
  GPUDrawModeReg draw_mode;
  GPURenderCommand rc;
  GPUTexturePaletteReg palette;
  GPUTextureWindow window;
  u16 num_vertices;
};
static_assert(sizeof(GPUBackendDrawCommand) == 24);

struct GPUBackendDrawPolygonCommand : public GPUBackendDrawCommand
{
  struct Vertex
  {
    s32 x;
    s32 y;
    u32 color;
    u16 texcoord; // u in the low byte, v in the high byte
  };

  Vertex vertices[0];
};

struct GPUBackendDrawPrecisePolygonCommand : public GPUBackendDrawCommand
{
  struct Vertex
  {
    float x;
    float y;
    float w;
    s32 native_x;
    s32 native_y;
    u32 color;
    u16 texcoord;
  };

  bool valid_w;
  Vertex vertices[0];
};

struct GPUBackendDrawRectangleCommand : public GPUBackendDrawCommand
{
  s32 x;
  s32 y;
  u16 width;
  u16 height;
  u16 texcoord;
  u32 color;
};

struct GPUBackendDrawLineCommand : public GPUBackendDrawCommand
{
  struct Vertex
  {
    s32 x;
    s32 y;
    u32 color;
  };

  Vertex vertices[0];
};

struct GPUBackendDrawPreciseLineCommand : public GPUBackendDrawCommand
{
  struct Vertex
  {
    float x;
    float y;
    s32 native_x;
    s32 native_y;
    u32 color;
  };

  Vertex vertices[0];
};

// The renderer back end: executes records at once on the caller, or on a GPU thread of its own that drains the
// command ring. The emulation thread is the ring's only writer and the GPU thread its only reader.
class GPUBackend
{
public:
  static constexpr u32 COMMAND_QUEUE_SIZE = 4 * 1024 * 1024;

  // Producers leave a sleeping GPU thread alone until this many bytes are pending.
  static constexpr u32 THRESHOLD_TO_WAKE_GPU = 256;

  // Empty-ring checks the GPU thread makes (each with a pause) before it sleeps: a few microseconds, long enough to
  // catch the next record of a burst without a wake-up, short enough that waiting costs little CPU. Counted, not
  // timed, so that the loop reads no clock.
  static constexpr u32 SPIN_COUNT = 128;

  GPUBackend();
  virtual ~GPUBackend();

  GPUBackend(const GPUBackend&) = delete;
  GPUBackend& operator=(const GPUBackend&) = delete;

  virtual bool Initialize(bool force_thread);
  virtual void UpdateSettings();
  virtual void Reset();
  virtual void Shutdown();

  // A back end that answers true receives the precise polygon and line records instead of the integer ones.
  virtual bool UsesPreciseVertices() const;
  virtual bool OwnsDevice() const;

  ALWAYS_INLINE const GSVector4i& GetDrawingArea() const { return drawing_area; }

  GPUBackendFillVRAMCommand* NewFillVRAMCommand();
  GPUBackendUpdateVRAMCommand* NewUpdateVRAMCommand(u32 num_words);
  GPUBackendCopyVRAMCommand* NewCopyVRAMCommand();
  GPUBackendSetDrawingAreaCommand* NewSetDrawingAreaCommand();
  GPUBackendUpdateCLUTCommand* NewUpdateCLUTCommand();
  GPUBackendDrawPolygonCommand* NewDrawPolygonCommand(u32 num_vertices);
  GPUBackendDrawPrecisePolygonCommand* NewDrawPrecisePolygonCommand(u32 num_vertices);
  GPUBackendDrawRectangleCommand* NewDrawRectangleCommand();
  GPUBackendDrawLineCommand* NewDrawLineCommand(u32 num_vertices);
  GPUBackendDrawPreciseLineCommand* NewDrawPreciseLineCommand(u32 num_vertices);

  // Reserves a record with its size (rounded up to 4) and type written; waits while the ring has no room for it.
  GPUBackendCommand* AllocateCommand(GPUBackendCommandType type, u32 size);

  // Publishes the record to the GPU thread, or executes it now when there is none.
  void PushCommand(GPUBackendCommand* cmd);
  void PushFlushRender();

  // Returns once every record pushed before it has executed and FlushRender has run.
  void Sync(bool allow_sleep);

  void RunOnBackendThread(std::function<void()> func);
  void RunOnBackendThreadAndWait(std::function<void()> func);

  void StartGPUThread();
  void StopGPUThread();
  void WakeGPUThread();

  u32 GetPendingCommandSize() const;
  bool IsOnBackendThread() const;
  ALWAYS_INLINE bool IsUsingThread() const { return use_gpu_thread; }
  ALWAYS_INLINE Threading::ThreadHandle* GetThreadHandle() { return use_gpu_thread ? &gpu_thread : nullptr; }

  // Executes one record of type AsyncCall to DrawPreciseLine.
  void HandleCommand(const GPUBackendCommand* cmd);

  // Counters of the GPU thread's wake-ups and sleeps, for measuring how often it is disturbed.
  struct ThreadCounters
  {
    u32 notifies; // wake-ups sent to the sleeping thread
    u32 sleeps;   // times the thread went to sleep
    u32 spins;    // empty-ring checks the thread made while spinning
  };
  ThreadCounters GetThreadCounters() const;
  ALWAYS_INLINE bool IsGPUThreadSleeping() const { return thread_sleeping.load(); }

  // The thread's spins after a batch: SPIN_COUNT, or none when the process may run on only one CPU, where a spinning
  // thread only holds off the emulation thread that would give it work. Set when the thread starts.
  ALWAYS_INLINE u32 GetSpinCount() const { return spin_count; }

  virtual void FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params) = 0;
  virtual void UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data,
                          GPUBackendCommandParameters params) = 0;
  virtual void CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                        GPUBackendCommandParameters params) = 0;
  virtual void DrawPolygon(const GPUBackendDrawPolygonCommand* cmd) = 0;
  virtual void DrawRectangle(const GPUBackendDrawRectangleCommand* cmd) = 0;
  virtual void DrawLine(const GPUBackendDrawLineCommand* cmd) = 0;
  virtual void DrawPrecisePolygon(const GPUBackendDrawPrecisePolygonCommand* cmd);
  virtual void DrawPreciseLine(const GPUBackendDrawPreciseLineCommand* cmd);
  virtual void FlushRender() = 0;
  virtual void DrawingAreaChanged() = 0;
  virtual void UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit) = 0;

protected:
  // Right and bottom inclusive, as the last SetDrawingArea record carried it.
  GSVector4i drawing_area = GSVector4i::zero();

private:
  void PublishOrExecute(GPUBackendCommand* cmd);
  void RunGPULoop();

  // Publishes the record; wakes a sleeping thread once enough bytes are pending.
  void PublishCommand(GPUBackendCommand* cmd);

  Threading::KernelSemaphore sync_semaphore;
  std::atomic_bool thread_sleeping{false};
  std::atomic_bool exit_requested{false};
  Threading::Thread gpu_thread;
  // The GPU thread's id while it runs, so that records it makes itself run at once. A member rather than a
  // thread-local: the core is loaded with dlopen, where thread-locals are allocated lazily per thread.
  std::atomic<std::thread::id> backend_thread_id{};
  bool use_gpu_thread = false;
  u32 spin_count = 0;

  // Records published to the thread (by the one producing thread), and that count when the last sync that let
  // the thread sleep returned.
  static constexpr u64 NO_SYNC_RECORDS = ~u64{0};
  u64 published_records = 0;
  u64 slept_sync_records = NO_SYNC_RECORDS;

  std::mutex wake_mutex;
  std::condition_variable wake_cv;

  u8* command_ring = nullptr;
  std::vector<u8> scratch_buffer;

  alignas(64) std::atomic<u32> read_offset{0};
  alignas(64) std::atomic<u32> write_offset{0};

  alignas(64) std::atomic<u32> counter_notifies{0};
  std::atomic<u32> counter_sleeps{0};
  std::atomic<u32> counter_spins{0};
};
