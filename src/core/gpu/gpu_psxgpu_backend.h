#pragma once

#include "common/types.h"

#include "core/gpu/gpu_sw_backend.h"

#include "psx_gpu/psx_gpu.h"

#include <array>

// The fast software back end: hands every polygon and sprite record to the psx_gpu rasteriser decoded, and every
// line as a short GP0 packet; it draws into g_vram. The environment words a record implies (E1-E6) go as a packet
// of their own when they changed. Fills, uploads and copies go to the reference back end's own operations; the
// rasteriser is then told which part of VRAM changed, so that its texture caches are rebuilt.
class GPU_PSXGPU_Backend final : public GPU_SW_Backend
{
public:
  GPU_PSXGPU_Backend();
  ~GPU_PSXGPU_Backend() override;

  bool Initialize(bool force_thread) override;
  void Reset() override;
  void Shutdown() override;

  void FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params) override;
  void UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data, GPUBackendCommandParameters params) override;
  void CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                GPUBackendCommandParameters params) override;
  void DrawPolygon(const GPUBackendDrawPolygonCommand* cmd) override;
  void DrawRectangle(const GPUBackendDrawRectangleCommand* cmd) override;
  void DrawLine(const GPUBackendDrawLineCommand* cmd) override;
  void FlushRender() override;
  void DrawingAreaChanged() override;
  void UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit) override;

  // g_vram and the palette cache g_gpu_clut were replaced behind the rasteriser (a state was loaded): every texture
  // cache is stale, the palette cache holds g_gpu_clut as loaded for (clut_reg, clut_is_8bit), and every
  // environment word is sent again.
  void VRAMRestored(u32 clut_reg, bool clut_is_8bit);

  // The rasteriser's context, for the frame benchmark's per-stage clock.
  PsxGpuContext* GetRasterizerContext() const { return m_context; }

private:
  // The environment words E1-E4 and E6 and the interlace setting follow from a record's draw mode, window and
  // parameters and from the drawing area: these as the last record had them.
  struct RecordState
  {
    // No record's parameters (those are 0-15): no state is known.
    static constexpr u8 NO_PARAMS = 0xFF;

    u16 draw_mode;
    u8 params = NO_PARAMS;
    GPUTextureWindow window;
  };

  void PushEnvironmentWord(u32 index, u32 word);
  bool StateIsCurrent(const GPUBackendDrawCommand* cmd) const;
  void SetState(const GPUBackendDrawCommand* cmd);
  void ChangeState(const GPUBackendDrawCommand* cmd);
  void SetOffset(s32 offset_x, s32 offset_y);
  void SubmitPacket();
  void DrawTriangle(const GPUBackendDrawPolygonCommand* cmd);
  void DrawUnsortedTriangle(const GPUBackendDrawPolygonCommand* cmd);
  void DrawQuad(const GPUBackendDrawPolygonCommand* cmd);
  void DrawQuadInBox(const GPUBackendDrawPolygonCommand* cmd);
  template<bool quad>
  void DrawPolygonInBox(const GPUBackendDrawPolygonCommand* cmd);
  void DrawPolygonWithChanges(const GPUBackendDrawPolygonCommand* cmd, s32 min_x, s32 max_x, s32 min_y, s32 max_y);
  void SendUnsortedPolygon(const GPUBackendDrawPolygonCommand* cmd, s32 offset_x, s32 offset_y);
  void SendPolygon(const GPUBackendDrawPolygonCommand* cmd, const GPUBackendDrawPolygonCommand::Vertex* const* from,
                   bool quad, bool sorted, s32 offset_x, s32 offset_y);
  void DrawLargeQuad(const GPUBackendDrawPolygonCommand* cmd);
  void DrawPolygonPacket(const GPUBackendDrawPolygonCommand* cmd,
                         const GPUBackendDrawPolygonCommand::Vertex* const* from, u32 n, s32 offset_x, s32 offset_y);
  void InvalidateTextureCache(u32 x, u32 y, u32 width, u32 height);
  void ForgetEnvironment();

  // m_environment[5] when the offset is the last polygon's handed over (m_polygon's): its word is made only when a
  // packet needs it. No E5 word is 0.
  static constexpr u32 OFFSET_OF_LAST_POLYGON = 0;

  PsxGpuContext* m_context = nullptr;
  std::array<u32, 8> m_environment{};
  RecordState m_state{};
  u8 m_interlace_key = 0;
  // Every record submits the words it pushes before it returns: none wait when a record begins.
  u32 m_packet_size = 0;
  // Room for a state change (five words), an offset and the longest polygon (twelve words).
  std::array<u32, 24> m_packet{};
  // The polygon being handed over, here rather than on the stack so that the hand-over is the last thing done.
  PsxGpuPolygon m_polygon{};
};
