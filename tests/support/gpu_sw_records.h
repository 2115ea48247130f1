/*
 * Each Make function allocates a Record large enough for its command and vertices, has
 * FillDrawCommon write the fields shared by the three draw commands, adds its own fields and
 * returns the record by value. The primitive kind is or-ed in there, so the caller's rc carries
 * only the modifiers. The small helpers pack draw modes, colours and texture coordinates into the
 * form the records hold.
 */
#pragma once

// Draw and VRAM records built by hand for the software back end's tests and benchmark.

#include "core/gpu/gpu_backend.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

namespace GPUSWTest
{

// GP0 command word bits of a draw record.
enum : u32
{
  RC_RAW = 1u << 24,
  RC_TRANSPARENT = 1u << 25,
  RC_TEXTURED = 1u << 26,
  RC_QUAD = 1u << 27,
  RC_SHADED = 1u << 28,
  // Bits 29 and 30 together hold the primitive kind as a number, so these three values exclude one
  // another: RC_POLYGON | RC_LINE equals RC_RECTANGLE.
  RC_POLYGON = 1u << 29,
  RC_LINE = 2u << 29,
  RC_RECTANGLE = 3u << 29,
};

// Draw-mode register fields.
constexpr u16 DrawMode(u32 page_x, u32 page_y, u32 blend, u32 tex_mode, bool dither = false, bool flip_x = false,
                       bool flip_y = false)
{
  // Each number is cut to its field's width, so a larger one cannot disturb its neighbours.
  // DrawMode(1, 1, 2, 2) gives 1 + 0x10 + 0x40 + 0x100 = 0x151.
  return static_cast<u16>((page_x & 15) | ((page_y & 1) << 4) | ((blend & 3) << 5) | ((tex_mode & 3) << 7) |
                          (dither ? (1u << 9) : 0) | (flip_x ? (1u << 12) : 0) | (flip_y ? (1u << 13) : 0));
}

// Record parameter bits.
enum : u8
{
  P_INTERLACED = 1u << 0,
  P_ACTIVE_LINE_LSB = 1u << 1,
  P_SET_MASK = 1u << 2,
  P_CHECK_MASK = 1u << 3,
};

constexpr u32 RGB(u32 r, u32 g, u32 b)
{
  // Nothing is masked here: a component above 255 would spill into the next one.
  return r | (g << 8) | (b << 16);
}

constexpr u16 UV(u32 u, u32 v)
{
  return static_cast<u16>(u | (v << 8));
}

struct Window
{
  u8 and_x = 0xFF, and_y = 0xFF, or_x = 0, or_y = 0;
};

inline GPUBackendCommandParameters Params(u8 bits)
{
  GPUBackendCommandParameters p;
  p.bits = bits;
  return p;
}

inline GPUTexturePaletteReg Palette(u16 bits)
{
  GPUTexturePaletteReg reg;
  reg.bits = bits;
  return reg;
}

// Sets a back end's drawing area through the record the ring carries (right and bottom inclusive).
inline void SetDrawingArea(GPUBackend& backend, s32 left, s32 top, s32 right, s32 bottom)
{
  GPUBackendSetDrawingAreaCommand cmd = {};
  cmd.size = sizeof(cmd);
  cmd.type = GPUBackendCommandType::SetDrawingArea;
  cmd.new_area[0] = left;
  cmd.new_area[1] = top;
  cmd.new_area[2] = right;
  cmd.new_area[3] = bottom;
  backend.HandleCommand(&cmd);
}

// A record in storage of its own, with room for its trailing vertices.
template<typename T>
class Record
{
public:
  // The size is rounded up to whole u64 words, which also aligns T to 8 bytes: 25 bytes take (25 +
  // 7) / 8 = 4 words. The vector zeroes the space after T. T's destructor is never run and copying
  // a Record copies raw words, so T has to be plain data.
  Record(size_t extra_bytes = 0) : m_storage((sizeof(T) + extra_bytes + 7) / 8) { new (m_storage.data()) T(); }

  T* get() { return reinterpret_cast<T*>(m_storage.data()); }
  const T* get() const { return reinterpret_cast<const T*>(m_storage.data()); }
  T* operator->() { return get(); }

private:
  std::vector<u64> m_storage;
};

template<typename T>
inline void FillDrawCommon(T* cmd, GPUBackendCommandType type, u32 rc, u16 draw_mode, u8 params, Window window)
{
  cmd->type = type;
  cmd->params = Params(params);
  cmd->draw_mode.bits = draw_mode;
  cmd->rc.bits = rc;
  cmd->window.and_x = window.and_x;
  cmd->window.and_y = window.and_y;
  cmd->window.or_x = window.or_x;
  cmd->window.or_y = window.or_y;
}

using PolygonVertex = GPUBackendDrawPolygonCommand::Vertex;
using LineVertex = GPUBackendDrawLineCommand::Vertex;

inline Record<GPUBackendDrawPolygonCommand>
MakePolygon(u32 rc, u16 draw_mode, u8 params, std::initializer_list<PolygonVertex> vertices, Window window = {})
{
  Record<GPUBackendDrawPolygonCommand> rec(sizeof(PolygonVertex) * vertices.size());
  // The quad bit follows from the vertex count, so callers need not pass it.
  FillDrawCommon(rec.get(), GPUBackendCommandType::DrawPolygon,
                 rc | RC_POLYGON | (vertices.size() == 4 ? u32(RC_QUAD) : 0u), draw_mode, params, window);
  rec->num_vertices = static_cast<u16>(vertices.size());
  std::memcpy(rec->vertices, vertices.begin(), sizeof(PolygonVertex) * vertices.size());
  return rec;
}

inline Record<GPUBackendDrawLineCommand> MakeLine(u32 rc, u16 draw_mode, u8 params,
                                                  const std::vector<LineVertex>& vertices)
{
  Record<GPUBackendDrawLineCommand> rec(sizeof(LineVertex) * vertices.size());
  FillDrawCommon(rec.get(), GPUBackendCommandType::DrawLine, rc | RC_LINE, draw_mode, params, {});
  rec->num_vertices = static_cast<u16>(vertices.size());
  // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
  if (!vertices.empty())
    std::memcpy(rec->vertices, vertices.data(), sizeof(LineVertex) * vertices.size());
  return rec;
}

inline Record<GPUBackendDrawRectangleCommand> MakeRectangle(u32 rc, u16 draw_mode, u8 params, s32 x, s32 y, u16 width,
                                                            u16 height, u16 texcoord, u32 color, Window window = {})
{
  Record<GPUBackendDrawRectangleCommand> rec;
  FillDrawCommon(rec.get(), GPUBackendCommandType::DrawRectangle, rc | RC_RECTANGLE, draw_mode, params, window);
  rec->x = x;
  rec->y = y;
  rec->width = width;
  rec->height = height;
  rec->texcoord = texcoord;
  rec->color = color;
  return rec;
}

} // namespace GPUSWTest
