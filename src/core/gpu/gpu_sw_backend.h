#pragma once

#include "common/types.h"

#include "core/gpu/gpu_backend.h"

#include <memory>

// The software back end: executes ring records straight on g_vram.
class GPU_SW_Backend : public GPUBackend
{
public:
  using PolygonVertex = GPUBackendDrawPolygonCommand::Vertex;
  using LineVertex = GPUBackendDrawLineCommand::Vertex;

  // Triangle interpolants in 8.24 fixed point: the 8-bit value is bits 24-31.
  struct i_group
  {
    u32 u, v, r, g, b;
  };

  // Per-pixel steps of the interpolants, along x then along y; zero where a routine does not interpolate.
  struct i_deltas
  {
    u32 du_dx, dv_dx, dr_dx, dg_dx, db_dx;
    u32 du_dy, dv_dy, dr_dy, dg_dy, db_dy;
  };

  using DrawTriangleFunction = void (GPU_SW_Backend::*)(const GPUBackendDrawPolygonCommand*, const PolygonVertex*,
                                                        const PolygonVertex*, const PolygonVertex*);
  using DrawLineFunction = void (GPU_SW_Backend::*)(const GPUBackendDrawLineCommand*, const LineVertex*,
                                                    const LineVertex*);
  using DrawRectangleFunction = void (GPU_SW_Backend::*)(const GPUBackendDrawRectangleCommand*);

  GPU_SW_Backend();
  ~GPU_SW_Backend() override;

  bool Initialize(bool force_thread) override;
  void Reset() override;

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

  // Spans and rectangle rows are drawn eight pixels per step on hosts with AVX2, else pixel by pixel, with the same
  // pixels. Tests choose the pixel loops with false; returns whether the vector path is in use. Not while drawing.
  static bool SetVectorSpans(bool enable);

  static DrawTriangleFunction GetDrawTriangleFunction(bool shading, bool texture, bool raw_texture, bool transparency,
                                                      bool dithering);
  static DrawLineFunction GetDrawLineFunction(bool shading, bool transparency, bool dithering);
  static DrawRectangleFunction GetDrawRectangleFunction(bool texture, bool raw_texture, bool transparency);

  template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering>
  void DrawTriangle(const GPUBackendDrawPolygonCommand* cmd, const PolygonVertex* v0, const PolygonVertex* v1,
                    const PolygonVertex* v2);

  template<bool shading, bool transparency, bool dithering>
  void DrawLine(const GPUBackendDrawLineCommand* cmd, const LineVertex* p0, const LineVertex* p1);

  template<bool texture, bool raw_texture, bool transparency>
  void DrawRectangle(const GPUBackendDrawRectangleCommand* cmd);
};

// The software back end that shadows the hardware renderer's VRAM for readbacks, not initialised yet. A function of
// its own so that tests can hand the hardware renderer a shadow that fails to start.
std::unique_ptr<GPUBackend> CreateSoftwareShadowBackend();
