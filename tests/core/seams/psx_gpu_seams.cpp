/*
 * Copies what is handed to the rasteriser into shared vectors while recording is set. Each wrapper
 * records first and then calls the real function with the same arguments, so drawing goes on the
 * same way with recording on or off. The three polygon entry points append to one vector, which
 * keeps the order of their calls but not which of them was called. The vectors grow until the user
 * of the seam clears them.
 */
#include "psx_gpu_seams.h"

#include "psx_gpu/psx_gpu.h"

#include "seam.h"
#include "support/psx_gpu_seam_names.h"

bool PsxGpuSeams::recording = false;
std::vector<std::vector<u32>> PsxGpuSeams::packets;
std::vector<PsxGpuPolygon> PsxGpuSeams::polygons;
std::vector<PsxGpuSeams::Sprite> PsxGpuSeams::sprites;
std::vector<std::array<s32, 4>> PsxGpuSeams::invalidated;

QB_SEAM(qb_psx_gpu_parse, u32, (PsxGpuContext * context, const u32* words, u32 word_count, u32* environment))
{
  // The iterator-range constructor copies word_count words, so a recorded packet does not depend
  // on the caller's buffer afterwards.
  if (PsxGpuSeams::recording)
    PsxGpuSeams::packets.emplace_back(words, words + word_count);
  return QB_REAL(qb_psx_gpu_parse)(context, words, word_count, environment);
}

QB_SEAM(qb_psx_gpu_draw_polygon, void, (PsxGpuContext * context, PsxGpuPolygon* polygon))
{
  // Stored by value before the real call: the pointer is not const, so a copy taken later could
  // show changes made while drawing.
  if (PsxGpuSeams::recording)
    PsxGpuSeams::polygons.push_back(*polygon);
  QB_REAL(qb_psx_gpu_draw_polygon)(context, polygon);
}

QB_SEAM(qb_psx_gpu_draw_sorted_triangle, void, (PsxGpuContext * context, PsxGpuPolygon* polygon))
{
  if (PsxGpuSeams::recording)
    PsxGpuSeams::polygons.push_back(*polygon);
  QB_REAL(qb_psx_gpu_draw_sorted_triangle)(context, polygon);
}

QB_SEAM(qb_psx_gpu_draw_untextured_quad, void, (PsxGpuContext * context, PsxGpuPolygon* polygon))
{
  if (PsxGpuSeams::recording)
    PsxGpuSeams::polygons.push_back(*polygon);
  QB_REAL(qb_psx_gpu_draw_untextured_quad)(context, polygon);
}

QB_SEAM(qb_psx_gpu_draw_sprite, void,
        (PsxGpuContext * context, u32 command, s32 x, s32 y, u32 texture, u32 width, u32 height))
{
  if (PsxGpuSeams::recording)
    PsxGpuSeams::sprites.push_back({command, x, y, texture, width, height});
  QB_REAL(qb_psx_gpu_draw_sprite)(context, command, x, y, texture, width, height);
}

QB_SEAM(qb_psx_gpu_invalidate_region, void, (PsxGpuContext * context, s32 x0, s32 y0, s32 x1, s32 y1))
{
  if (PsxGpuSeams::recording)
    PsxGpuSeams::invalidated.push_back({x0, y0, x1, y1});
  QB_REAL(qb_psx_gpu_invalidate_region)(context, x0, y0, x1, y1);
}
