#pragma once

// A GPU for tests: the registers, FIFO and CRTC of the real one, with a back end that records every record it gets.

#include "core/gpu/gpu.h"

#include "support/recording_gpu_backend.h"

class TestGPU final : public GPU
{
public:
  TestGPU() { backend = std::make_unique<RecordingGPUBackend>(); }

  RecordingGPUBackend& GetBackend() { return *static_cast<RecordingGPUBackend*>(backend.get()); }

  Threading::ThreadHandle* GetSWThread() override { return nullptr; }
  bool IsHardwareRenderer() const override { return false; }

  bool Initialize() override { return GPU::Initialize() && backend->Initialize(false); }

  void Reset(bool clear_vram) override
  {
    GPU::Reset(clear_vram);
    backend->Reset();
  }

  void FlushRender() override {}

  void UpdateDisplay() override
  {
    display_updates++;
    backend->Sync(true);
    presented_state = GetDisplayState();
  }

  u32 display_updates = 0;
};
