#pragma once

// A renderer back end that draws nothing and records every operation it is asked for, with the record bytes or
// pixels it was given, for tests that check what the GPU sends through the command ring.

#include "core/gpu/gpu_backend.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

class RecordingGPUBackend : public GPUBackend
{
public:
  enum class Op
  {
    FillVRAM,
    UpdateVRAM,
    CopyVRAM,
    DrawPolygon,
    DrawPrecisePolygon,
    DrawRectangle,
    DrawLine,
    DrawPreciseLine,
    FlushRender,
    DrawingAreaChanged,
    UpdateCLUT,
  };

  struct Call
  {
    Op op;
    std::vector<u32> args; // the operation's integer arguments in order (drawing area for DrawingAreaChanged)
    GPUBackendCommandParameters params{};
    std::vector<u8> bytes; // the draw record, or the pixels of UpdateVRAM

    template<typename T>
    const T* As() const
    {
      return reinterpret_cast<const T*>(bytes.data());
    }
  };

  // Runs inside every operation before it is recorded, on the thread that executes records.
  std::function<void(Op)> hook;

  // Records the precise records instead of refusing them.
  bool takes_precise = false;

  bool UsesPreciseVertices() const override { return takes_precise; }

  std::vector<Call> GetCalls() const
  {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

  // The calls other than FlushRender, which most tests do not care about.
  std::vector<Call> GetWork() const
  {
    std::vector<Call> ret;
    for (Call& call : GetCalls())
    {
      if (call.op != Op::FlushRender)
        ret.push_back(std::move(call));
    }
    return ret;
  }

  size_t CountOf(Op op) const
  {
    std::lock_guard lock(m_mutex);
    size_t n = 0;
    for (const Call& call : m_calls)
      n += (call.op == op);
    return n;
  }

  void ClearCalls()
  {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
  }

  void FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params) override
  {
    Add(Op::FillVRAM, {x, y, width, height, color}, params, nullptr, 0);
  }
  void UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data, GPUBackendCommandParameters params) override
  {
    Add(Op::UpdateVRAM, {x, y, width, height}, params, data, width * height * sizeof(u16));
  }
  void CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                GPUBackendCommandParameters params) override
  {
    Add(Op::CopyVRAM, {src_x, src_y, dst_x, dst_y, width, height}, params, nullptr, 0);
  }
  void DrawPolygon(const GPUBackendDrawPolygonCommand* cmd) override { AddRecord(Op::DrawPolygon, cmd); }
  void DrawRectangle(const GPUBackendDrawRectangleCommand* cmd) override { AddRecord(Op::DrawRectangle, cmd); }
  void DrawLine(const GPUBackendDrawLineCommand* cmd) override { AddRecord(Op::DrawLine, cmd); }
  void DrawPrecisePolygon(const GPUBackendDrawPrecisePolygonCommand* cmd) override
  {
    if (!takes_precise)
      GPUBackend::DrawPrecisePolygon(cmd);
    AddRecord(Op::DrawPrecisePolygon, cmd);
  }
  void DrawPreciseLine(const GPUBackendDrawPreciseLineCommand* cmd) override
  {
    if (!takes_precise)
      GPUBackend::DrawPreciseLine(cmd);
    AddRecord(Op::DrawPreciseLine, cmd);
  }
  void FlushRender() override { Add(Op::FlushRender, {}, {}, nullptr, 0); }
  void DrawingAreaChanged() override
  {
    const GSVector4i& area = GetDrawingArea();
    Add(Op::DrawingAreaChanged,
        {static_cast<u32>(area.x), static_cast<u32>(area.y), static_cast<u32>(area.z), static_cast<u32>(area.w)}, {},
        nullptr, 0);
  }
  void UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit) override
  {
    Add(Op::UpdateCLUT, {reg.bits, clut_is_8bit ? 1u : 0u}, {}, nullptr, 0);
  }

private:
  void Add(Op op, std::vector<u32> args, GPUBackendCommandParameters params, const void* data, size_t size)
  {
    if (hook)
      hook(op);

    Call call{op, std::move(args), params, {}};
    if (size > 0)
      call.bytes.assign(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);

    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
  }

  void AddRecord(Op op, const GPUBackendCommand* cmd) { Add(op, {}, cmd->params, cmd, cmd->size); }

  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};
