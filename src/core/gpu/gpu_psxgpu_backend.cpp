#include "core/gpu/gpu_psxgpu_backend.h"

#include "core/gpu/gpu.h"

#include "psx_gpu/psx_gpu.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace
{

// GP0 coordinates hold 11-bit signed values: a primitive is sent relative to an offset at the middle of its extent.
s32 CentreOffset(s32 minimum, s32 maximum)
{
  const s32 s = minimum + maximum;
  if (s < -2049)
    return -1024;
  return std::min(s / 2, 1023);
}

u32 OffsetWord(s32 offset_x, s32 offset_y)
{
  return 0xE5000000 | (static_cast<u32>(offset_x) & 0x7FF) | ((static_cast<u32>(offset_y) << 11) & 0x3FF800);
}

u32 PositionWord(s32 x, s32 y, s32 offset_x, s32 offset_y)
{
  return (static_cast<u32>(y - offset_y) << 16) | (static_cast<u32>(x - offset_x) & 0xFFFF);
}

static_assert(sizeof(GPUBackendDrawPolygonCommand::Vertex) == 16 &&
              offsetof(GPUBackendDrawPolygonCommand::Vertex, x) == 0 &&
              offsetof(GPUBackendDrawPolygonCommand::Vertex, y) == 4 &&
              offsetof(GPUBackendDrawPolygonCommand::Vertex, color) == 8 &&
              offsetof(GPUBackendDrawPolygonCommand::Vertex, texcoord) == 12);
static_assert(offsetof(PrimitiveVertex, r) == 2 && offsetof(PrimitiveVertex, x) == 6 &&
              offsetof(PrimitiveVertex, y) == 8 && sizeof(PrimitiveVertex) == 10);

// A vertex is put down as one 16-byte store (its last six bytes are the next vertex's, or spare room), so that a row
// drawer's loads of any of its fields are forwarded from that one store: u, v, r, g, b, a zero, x, y. Each kind
// packs with its own constant mask, so what it does not use is not loaded.
template<bool shaded, bool textured>
ALWAYS_INLINE void PackVertices(const GPUBackendDrawPolygonCommand::Vertex* const* from, PrimitiveVertex* to, bool quad)
{
  const __m128i mask = _mm_setr_epi16(textured ? -1 : 0, shaded ? -1 : 0, shaded ? 0xFF : 0, 0, 0, 0, 0, 0);
  const auto pack = [&mask](const GPUBackendDrawPolygonCommand::Vertex& vertex, PrimitiveVertex& packed)
  {
    // The colour, texture coordinate and padding words as texture coordinate, red and green, blue and alpha.
    __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&vertex.color));
    bytes = _mm_and_si128(_mm_shufflelo_epi16(bytes, _MM_SHUFFLE(3, 1, 0, 2)), mask);
    bytes = _mm_insert_epi16(bytes, vertex.x, 3);
    bytes = _mm_insert_epi16(bytes, vertex.y, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&packed), bytes);
  };
  pack(*from[0], to[0]);
  pack(*from[1], to[1]);
  pack(*from[2], to[2]);
  if (quad)
    pack(*from[3], to[3]);
}

// The vertices `from` points to, in that order.
ALWAYS_INLINE void PackPolygon(GPURenderCommand rc, const GPUBackendDrawPolygonCommand::Vertex* const* from,
                               PrimitiveVertex* to, bool quad)
{
  if (rc.shading_enable)
  {
    if (rc.texture_enable)
      PackVertices<true, true>(from, to, quad);
    else
      PackVertices<true, false>(from, to, quad);
  }
  else
  {
    if (rc.texture_enable)
      PackVertices<false, true>(from, to, quad);
    else
      PackVertices<false, false>(from, to, quad);
  }
}

} // namespace

GPU_PSXGPU_Backend::GPU_PSXGPU_Backend() = default;

GPU_PSXGPU_Backend::~GPU_PSXGPU_Backend()
{
  qb_psx_gpu_destroy(m_context);
}

void GPU_PSXGPU_Backend::ForgetEnvironment()
{
  m_environment.fill(0xFFFFFFFF);
  m_state.params = RecordState::NO_PARAMS;
  m_interlace_key = 0;
}

bool GPU_PSXGPU_Backend::Initialize(bool force_thread)
{
  m_context = qb_psx_gpu_create(g_vram);
  if (!m_context)
    return false;
  ForgetEnvironment();
  return GPU_SW_Backend::Initialize(force_thread);
}

void GPU_PSXGPU_Backend::Reset()
{
  GPU_SW_Backend::Reset();
  ForgetEnvironment();
  qb_psx_gpu_set_interlace(m_context, false, false);
  qb_psx_gpu_invalidate_region(m_context, 0, 0, VRAM_WIDTH - 1, VRAM_HEIGHT - 1);
  qb_psx_gpu_set_clut_cache(m_context, 0xFFFFFFFFu, false, nullptr);
}

void GPU_PSXGPU_Backend::VRAMRestored(u32 clut_reg, bool clut_is_8bit)
{
  ForgetEnvironment();
  qb_psx_gpu_set_interlace(m_context, false, false);
  qb_psx_gpu_invalidate_region(m_context, 0, 0, VRAM_WIDTH - 1, VRAM_HEIGHT - 1);
  qb_psx_gpu_set_clut_cache(m_context, (clut_reg > GPUTexturePaletteReg::MASK) ? 0xFFFFFFFFu : clut_reg, clut_is_8bit,
                            g_gpu_clut);
}

void GPU_PSXGPU_Backend::Shutdown()
{
  GPUBackend::Shutdown();
  qb_psx_gpu_destroy(m_context);
  m_context = nullptr;
}

void GPU_PSXGPU_Backend::FlushRender()
{
  qb_psx_gpu_flush(m_context);
}

// The drawing area is part of the state a record is drawn under: the next one sets it again.
void GPU_PSXGPU_Backend::DrawingAreaChanged()
{
  GPU_SW_Backend::DrawingAreaChanged();
  m_state.params = RecordState::NO_PARAMS;
}

void GPU_PSXGPU_Backend::UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit)
{
  // The GPU loads its palette cache here, as the reference back end does (after a cache clear or reset too, which
  // the rasteriser never sees). Queued drawing may still write the palette's VRAM.
  qb_psx_gpu_flush(m_context);
  GPU_SW_Backend::UpdateCLUT(reg, clut_is_8bit);
  qb_psx_gpu_set_clut_cache(m_context, reg.bits & GPUTexturePaletteReg::MASK, clut_is_8bit, g_gpu_clut);
}

void GPU_PSXGPU_Backend::InvalidateTextureCache(u32 x, u32 y, u32 width, u32 height)
{
  if (x + width > VRAM_WIDTH || y + height > VRAM_HEIGHT)
    qb_psx_gpu_invalidate_region(m_context, 0, 0, VRAM_WIDTH - 1, VRAM_HEIGHT - 1);
  else
    qb_psx_gpu_invalidate_region(m_context, static_cast<s32>(x), static_cast<s32>(y), static_cast<s32>(x + width - 1),
                                 static_cast<s32>(y + height - 1));
}

void GPU_PSXGPU_Backend::FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params)
{
  qb_psx_gpu_flush(m_context);
  GPU_SW_Backend::FillVRAM(x, y, width, height, color, params);
  InvalidateTextureCache(x, y, width, height);
}

void GPU_PSXGPU_Backend::UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data,
                                    GPUBackendCommandParameters params)
{
  qb_psx_gpu_flush(m_context);
  GPU_SW_Backend::UpdateVRAM(x, y, width, height, data, params);
  InvalidateTextureCache(x, y, width, height);
}

void GPU_PSXGPU_Backend::CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                                  GPUBackendCommandParameters params)
{
  qb_psx_gpu_flush(m_context);
  GPU_SW_Backend::CopyVRAM(src_x, src_y, dst_x, dst_y, width, height, params);
  InvalidateTextureCache(dst_x, dst_y, width, height);
}

void GPU_PSXGPU_Backend::PushEnvironmentWord(u32 index, u32 word)
{
  if (m_environment[index] == word)
    return;
  m_environment[index] = word;
  m_packet[m_packet_size++] = word;
}

ALWAYS_INLINE bool GPU_PSXGPU_Backend::StateIsCurrent(const GPUBackendDrawCommand* cmd) const
{
  return m_state.draw_mode == cmd->draw_mode.bits && m_state.params == (cmd->params.bits & 0x0F) &&
         std::memcmp(&m_state.window, &cmd->window, sizeof(GPUTextureWindow)) == 0;
}

ALWAYS_INLINE void GPU_PSXGPU_Backend::SetState(const GPUBackendDrawCommand* cmd)
{
  if (!StateIsCurrent(cmd))
    ChangeState(cmd);
}

void GPU_PSXGPU_Backend::ChangeState(const GPUBackendDrawCommand* cmd)
{
  const u8 params = cmd->params.bits & 0x0F;
  m_state = {cmd->draw_mode.bits, params, cmd->window};

  const GPUTextureWindow& window = cmd->window;
  const u32 area_left = static_cast<u32>(drawing_area.x), area_top = static_cast<u32>(drawing_area.y);
  const u32 area_right = static_cast<u32>(drawing_area.z), area_bottom = static_cast<u32>(drawing_area.w);
  PushEnvironmentWord(1, 0xE1000000 | (cmd->draw_mode.bits & GPUDrawModeReg::MASK));
  PushEnvironmentWord(2, 0xE2000000 | ((static_cast<u8>(~window.and_x)) >> 3) |
                             (((static_cast<u8>(~window.and_y)) >> 3) << 5) | ((window.or_x >> 3) << 10) |
                             ((window.or_y >> 3) << 15));
  PushEnvironmentWord(3, 0xE3000000 | (area_left & 0x3FF) | ((area_top << 10) & 0x7FC00));
  PushEnvironmentWord(4, 0xE4000000 | (area_right & 0x3FF) | ((area_bottom << 10) & 0x7FC00));
  PushEnvironmentWord(6, 0xE6000000 | ((cmd->params.bits >> 2) & 3));

  const u8 key = static_cast<u8>((cmd->params.bits & 3) ^ 2);
  if (key != m_interlace_key)
  {
    qb_psx_gpu_flush(m_context);
    qb_psx_gpu_set_interlace(m_context, cmd->params.interlaced_rendering, !cmd->params.active_line_lsb);
    m_interlace_key = key;
  }
}

void GPU_PSXGPU_Backend::SetOffset(s32 offset_x, s32 offset_y)
{
  if (m_environment[5] == OFFSET_OF_LAST_POLYGON)
    m_environment[5] = OffsetWord(m_polygon.offset_x, m_polygon.offset_y);
  PushEnvironmentWord(5, OffsetWord(offset_x, offset_y));
}

void GPU_PSXGPU_Backend::SubmitPacket()
{
  qb_psx_gpu_parse(m_context, m_packet.data(), m_packet_size, m_environment.data());
  m_packet_size = 0;
}

void GPU_PSXGPU_Backend::DrawPolygon(const GPUBackendDrawPolygonCommand* cmd)
{
  if (!cmd->rc.quad_polygon)
  {
    DrawTriangle(cmd);
    return;
  }
  DrawQuad(cmd);
}

// Most quads change no state and lie within 11-bit positions, so that their offset sums are in range too: their
// extent and offset are found in 16-bit lanes (the positions saturated, so that one out of range stays out of range).
ALWAYS_INLINE void GPU_PSXGPU_Backend::DrawQuad(const GPUBackendDrawPolygonCommand* cmd)
{
  const GPUBackendDrawPolygonCommand::Vertex* v = cmd->vertices;
  const auto positions =
      [](const GPUBackendDrawPolygonCommand::Vertex& a, const GPUBackendDrawPolygonCommand::Vertex& b)
  {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&a.x)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&b.x)));
  };
  // x0 y0 x1 y1 x2 y2 x3 y3; the least (lanes 0-3) and greatest (lanes 4-7) of vertices 0 and 2, 1 and 3.
  const __m128i xy = _mm_packs_epi32(positions(v[0], v[1]), positions(v[2], v[3]));
  const __m128i across = _mm_shuffle_epi32(xy, _MM_SHUFFLE(1, 0, 3, 2));
  const __m128i pairs = _mm_unpacklo_epi64(_mm_min_epi16(xy, across), _mm_max_epi16(xy, across));
  const __m128i swapped = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(2, 3, 0, 1));
  // The least x and y (lanes 0-1, again in 2-3) and the greatest (lanes 4-5, again in 6-7); `ends` the other way round.
  const __m128i box = _mm_castpd_si128(
      _mm_move_sd(_mm_castsi128_pd(_mm_max_epi16(pairs, swapped)), _mm_castsi128_pd(_mm_min_epi16(pairs, swapped))));
  const __m128i ends = _mm_shuffle_epi32(box, _MM_SHUFFLE(1, 0, 3, 2));
  // Nonzero lanes: a position out of [-1024, 1023], or an extent the console does not draw (lanes 0-1).
  const __m128i outside =
      _mm_or_si128(_mm_subs_epu16(_mm_add_epi16(box, _mm_set1_epi16(1024)), _mm_set1_epi16(2047)),
                   _mm_subs_epu16(_mm_sub_epi16(ends, box), _mm_setr_epi16(1023, 511, 1023, 511, -1, -1, -1, -1)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(outside, _mm_setzero_si128())) != 0xFFFF || !StateIsCurrent(cmd)) [[unlikely]]
  {
    DrawQuadInBox(cmd);
    return;
  }
  // Half the sums, rounded towards zero: offset x in the low half, y in the high half.
  const __m128i sums = _mm_add_epi16(ends, box);
  const u32 offsets =
      static_cast<u32>(_mm_cvtsi128_si32(_mm_srai_epi16(_mm_add_epi16(sums, _mm_srli_epi16(sums, 15)), 1)));
  m_environment[5] = OFFSET_OF_LAST_POLYGON;
  PsxGpuPolygon& polygon = m_polygon;
  static_assert(offsetof(PsxGpuPolygon, offset_y) == offsetof(PsxGpuPolygon, offset_x) + 2);
  std::memcpy(&polygon.offset_x, &offsets, sizeof(offsets));
  const GPURenderCommand rc = cmd->rc;
  polygon.command = (rc.bits & 0xFF000000) | (v[0].color & 0xFFFFFF);
  const GPUBackendDrawPolygonCommand::Vertex* from[4] = {&v[0], &v[1], &v[2], &v[3]};
  if (!rc.texture_enable)
  {
    if (rc.shading_enable)
      PackVertices<true, false>(from, polygon.vertices, true);
    else
      PackVertices<false, false>(from, polygon.vertices, true);
    qb_psx_gpu_draw_untextured_quad(m_context, &polygon);
    return;
  }
  polygon.palette = cmd->palette.bits;
  polygon.page = cmd->draw_mode.bits & 0x9FFu;
  if (rc.shading_enable)
    PackVertices<true, true>(from, polygon.vertices, true);
  else
    PackVertices<false, true>(from, polygon.vertices, true);
  polygon.in_range = true;
  polygon.sorted = false;
  qb_psx_gpu_draw_polygon(m_context, &polygon);
}

NEVER_INLINE void GPU_PSXGPU_Backend::DrawQuadInBox(const GPUBackendDrawPolygonCommand* cmd)
{
  DrawPolygonInBox<true>(cmd);
}

NEVER_INLINE void GPU_PSXGPU_Backend::DrawTriangle(const GPUBackendDrawPolygonCommand* cmd)
{
  // Most triangles change no state and lie within 11-bit positions (so their offset sums are in range too): those
  // are handed over in the order they are drawn in, which the rasteriser then need not find itself.
  TriangleOrder<const GPUBackendDrawPolygonCommand::Vertex> order;
  if (!StateIsCurrent(cmd) || !sort_triangle_vertices<false>(cmd->vertices, &order)) [[unlikely]]
  {
    DrawUnsortedTriangle(cmd);
    return;
  }
  const s32 min_x = order.left->x, max_x = order.right->x, min_y = order.top_y, max_y = order.bottom_y;
  const bool in_range = (static_cast<u32>(min_x + 1024) | static_cast<u32>(max_x + 1024) |
                         static_cast<u32>(min_y + 1024) | static_cast<u32>(max_y + 1024)) < 2048;
  if (!in_range || max_x - min_x > 1023 || max_y - min_y > 511) [[unlikely]]
  {
    DrawUnsortedTriangle(cmd);
    return;
  }
  m_polygon.orientation = order.w;
  m_polygon.top_y = static_cast<s16>(min_y);
  m_polygon.bottom_y = static_cast<s16>(max_y);
  m_polygon.area_x2 = static_cast<u32>(std::abs(order.area));
  const GPUBackendDrawPolygonCommand::Vertex* from[3] = {order.left, order.middle, order.right};
  const s32 sum_x = min_x + max_x, sum_y = min_y + max_y;
  SendPolygon(cmd, from, false, true, sum_x / 2, sum_y / 2);
}

NEVER_INLINE void GPU_PSXGPU_Backend::DrawUnsortedTriangle(const GPUBackendDrawPolygonCommand* cmd)
{
  DrawPolygonInBox<false>(cmd);
}

template<bool quad>
ALWAYS_INLINE void GPU_PSXGPU_Backend::DrawPolygonInBox(const GPUBackendDrawPolygonCommand* cmd)
{
  const GPUBackendDrawPolygonCommand::Vertex* v = cmd->vertices;
  s32 min_x = std::min(v[0].x, std::min(v[1].x, v[2].x)), max_x = std::max(v[0].x, std::max(v[1].x, v[2].x));
  s32 min_y = std::min(v[0].y, std::min(v[1].y, v[2].y)), max_y = std::max(v[0].y, std::max(v[1].y, v[2].y));
  if (quad)
  {
    min_x = std::min(min_x, v[3].x);
    max_x = std::max(max_x, v[3].x);
    min_y = std::min(min_y, v[3].y);
    max_y = std::max(max_y, v[3].y);
    m_polygon.in_range = (static_cast<u32>(min_x + 1024) | static_cast<u32>(max_x + 1024) |
                          static_cast<u32>(min_y + 1024) | static_cast<u32>(max_y + 1024)) < 2048;
  }
  // The console draws nothing this large; in 11-bit fields it would wrap into a smaller, different polygon. It culls
  // a quad's triangles one by one, though, so one of them may still be drawn.
  if (max_x - min_x > 1023 || max_y - min_y > 511)
  {
    if (quad)
      DrawLargeQuad(cmd);
    return;
  }
  const s32 sum_x = min_x + max_x, sum_y = min_y + max_y;
  // Most polygons change no state and take no clamped offset: those make no call before the rasteriser's (which
  // spares this function the registers a call in between would need).
  if (!StateIsCurrent(cmd) || static_cast<u32>(sum_x + 2049) > 4096 || static_cast<u32>(sum_y + 2049) > 4096)
      [[unlikely]]
  {
    DrawPolygonWithChanges(cmd, min_x, max_x, min_y, max_y);
    return;
  }
  SendUnsortedPolygon(cmd, sum_x / 2, sum_y / 2);
}

void GPU_PSXGPU_Backend::DrawPolygonWithChanges(const GPUBackendDrawPolygonCommand* cmd, s32 min_x, s32 max_x,
                                                s32 min_y, s32 max_y)
{
  const s32 sum_x = min_x + max_x, sum_y = min_y + max_y;
  s32 offset_x = sum_x / 2, offset_y = sum_y / 2;
  SetState(cmd);
  // An offset is clamped (CentreOffset) only when a sum is below -2049 or above 2047. Positions beyond what the
  // console's words can give wrap in the packet's 11-bit fields, and only a clamped offset can leave one there: the
  // centre of an extent of at most 1023 lies within 512 of each end.
  if (static_cast<u32>(sum_x + 2049) > 4096 || static_cast<u32>(sum_y + 2049) > 4096)
  {
    offset_x = CentreOffset(min_x, max_x);
    offset_y = CentreOffset(min_y, max_y);
    if (min_x - offset_x < -1024 || max_x - offset_x > 1023 || min_y - offset_y < -1024 || max_y - offset_y > 1023)
    {
      const GPUBackendDrawPolygonCommand::Vertex* v = cmd->vertices;
      const GPUBackendDrawPolygonCommand::Vertex* from[4] = {&v[0], &v[1], &v[2], &v[3]};
      DrawPolygonPacket(cmd, from, cmd->rc.quad_polygon ? 4 : 3, offset_x, offset_y);
      return;
    }
  }

  if (m_packet_size > 0)
    SubmitPacket();
  SendUnsortedPolygon(cmd, offset_x, offset_y);
}

ALWAYS_INLINE void GPU_PSXGPU_Backend::SendUnsortedPolygon(const GPUBackendDrawPolygonCommand* cmd, s32 offset_x,
                                                           s32 offset_y)
{
  const GPUBackendDrawPolygonCommand::Vertex* v = cmd->vertices;
  const GPUBackendDrawPolygonCommand::Vertex* from[4] = {&v[0], &v[1], &v[2], &v[3]};
  SendPolygon(cmd, from, cmd->rc.quad_polygon, false, offset_x, offset_y);
}

ALWAYS_INLINE void GPU_PSXGPU_Backend::SendPolygon(const GPUBackendDrawPolygonCommand* cmd,
                                                   const GPUBackendDrawPolygonCommand::Vertex* const* from, bool quad,
                                                   bool sorted, s32 offset_x, s32 offset_y)
{
  const GPURenderCommand rc = cmd->rc;
  // The rasteriser takes the polygon's offset as an E5 would set it.
  m_environment[5] = OFFSET_OF_LAST_POLYGON;
  PsxGpuPolygon& polygon = m_polygon;
  polygon.command = (rc.bits & 0xFF000000) | (cmd->vertices[0].color & 0xFFFFFF);
  polygon.offset_x = static_cast<s16>(offset_x);
  polygon.offset_y = static_cast<s16>(offset_y);
  polygon.palette = cmd->palette.bits;
  polygon.page = cmd->draw_mode.bits & 0x9FFu;
  PackPolygon(rc, from, polygon.vertices, quad);
  polygon.sorted = sorted;
  if (sorted)
    qb_psx_gpu_draw_sorted_triangle(m_context, &m_polygon);
  else
    qb_psx_gpu_draw_polygon(m_context, &m_polygon);
}

// A quad wider or taller than the console draws whole: each of its triangles the console would draw goes down as a
// triangle of its own.
NEVER_INLINE void GPU_PSXGPU_Backend::DrawLargeQuad(const GPUBackendDrawPolygonCommand* cmd)
{
  const GPUBackendDrawPolygonCommand::Vertex* v = cmd->vertices;
  for (u32 first = 0; first < 2; first++)
  {
    const GPUBackendDrawPolygonCommand::Vertex* from[3] = {&v[first], &v[first + 1], &v[first + 2]};
    const s32 min_x = std::min({from[0]->x, from[1]->x, from[2]->x});
    const s32 max_x = std::max({from[0]->x, from[1]->x, from[2]->x});
    const s32 min_y = std::min({from[0]->y, from[1]->y, from[2]->y});
    const s32 max_y = std::max({from[0]->y, from[1]->y, from[2]->y});
    if (max_x - min_x > 1023 || max_y - min_y > 511)
      continue;
    SetState(cmd);
    DrawPolygonPacket(cmd, from, 3, CentreOffset(min_x, max_x), CentreOffset(min_y, max_y));
  }
}

// The polygon of `n` vertices `from` as a GP0 packet: a flat one takes the command's colour, and the palette and page
// go with its first and second vertex.
void GPU_PSXGPU_Backend::DrawPolygonPacket(const GPUBackendDrawPolygonCommand* cmd,
                                           const GPUBackendDrawPolygonCommand::Vertex* const* from, u32 n, s32 offset_x,
                                           s32 offset_y)
{
  const GPURenderCommand rc = cmd->rc;
  SetOffset(offset_x, offset_y);
  const u32 kind = (n == 4) ? (rc.bits & 0xFF000000) : (rc.bits & 0xF7000000);
  m_packet[m_packet_size++] = kind | ((rc.shading_enable ? from[0]->color : cmd->vertices[0].color) & 0xFFFFFF);
  for (u32 j = 0; j < n; j++)
  {
    const auto& v = *from[j];
    if (rc.shading_enable && j > 0)
      m_packet[m_packet_size++] = v.color & 0xFFFFFF;
    m_packet[m_packet_size++] = PositionWord(v.x, v.y, offset_x, offset_y);
    if (rc.texture_enable)
    {
      const u32 high = (j == 0) ? cmd->palette.bits : ((j == 1) ? (cmd->draw_mode.bits & 0x9FFu) : 0u);
      m_packet[m_packet_size++] = (high << 16) | v.texcoord;
    }
  }
  SubmitPacket();
}

void GPU_PSXGPU_Backend::DrawRectangle(const GPUBackendDrawRectangleCommand* cmd)
{
  const GPURenderCommand rc = cmd->rc;
  if (rc.texture_enable && (cmd->draw_mode.texture_x_flip || cmd->draw_mode.texture_y_flip))
  {
    // The rasteriser's sprites are never mirrored: a mirrored one is drawn by the reference back end after what is
    // queued, and the pixels it wrote are marked stale for the texture caches.
    qb_psx_gpu_flush(m_context);
    GPU_SW_Backend::DrawRectangle(cmd);
    const s32 x0 = std::max(cmd->x, drawing_area.x), x1 = std::min(cmd->x + cmd->width - 1, drawing_area.z);
    const s32 y0 = std::max(cmd->y, drawing_area.y), y1 = std::min(cmd->y + cmd->height - 1, drawing_area.w);
    if (x0 <= x1 && y0 <= y1)
      qb_psx_gpu_invalidate_region(m_context, x0, y0, x1, y1);
    return;
  }

  SetState(cmd);
  if (m_packet_size > 0)
    SubmitPacket();
  const u32 texture = rc.texture_enable ? ((static_cast<u32>(cmd->palette.bits) << 16) | cmd->texcoord) : 0u;
  qb_psx_gpu_draw_sprite(m_context, (rc.bits & 0xE7000000) | (cmd->color & 0xFFFFFF), cmd->x, cmd->y, texture,
                         cmd->width, cmd->height);
}

void GPU_PSXGPU_Backend::DrawLine(const GPUBackendDrawLineCommand* cmd)
{
  const GPURenderCommand rc = cmd->rc;
  for (u32 i = 1; i < cmd->num_vertices; i++)
  {
    const auto& a = cmd->vertices[i - 1];
    const auto& b = cmd->vertices[i];
    // A segment the console does not draw would wrap into another one in 11-bit fields.
    if (std::abs(b.x - a.x) > 1023 || std::abs(b.y - a.y) > 511)
      continue;
    const s32 offset_x = CentreOffset(std::min(a.x, b.x), std::max(a.x, b.x));
    const s32 offset_y = CentreOffset(std::min(a.y, b.y), std::max(a.y, b.y));
    SetState(cmd);
    SetOffset(offset_x, offset_y);
    m_packet[m_packet_size++] = (rc.bits & 0xF7000000) | (a.color & 0xFFFFFF);
    m_packet[m_packet_size++] = PositionWord(a.x, a.y, offset_x, offset_y);
    if (rc.shading_enable)
      m_packet[m_packet_size++] = b.color & 0xFFFFFF;
    m_packet[m_packet_size++] = PositionWord(b.x, b.y, offset_x, offset_y);
    SubmitPacket();
  }
}
