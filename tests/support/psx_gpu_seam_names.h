#pragma once

// A seam's id is its function's qualified name with "::" written as "_" (tests/core/seams/seam.h): these names let
// the psx_gpu entry points, whose own names hold underscores, be wrapped.

#include "psx_gpu/psx_gpu.h"

namespace qb::psx::gpu
{
inline constexpr auto& parse = ::qb_psx_gpu_parse;
namespace draw
{
inline constexpr auto& polygon = ::qb_psx_gpu_draw_polygon;
inline constexpr auto& sprite = ::qb_psx_gpu_draw_sprite;
namespace sorted
{
inline constexpr auto& triangle = ::qb_psx_gpu_draw_sorted_triangle;
} // namespace sorted
namespace untextured
{
inline constexpr auto& quad = ::qb_psx_gpu_draw_untextured_quad;
} // namespace untextured
} // namespace draw
namespace invalidate
{
inline constexpr auto& region = ::qb_psx_gpu_invalidate_region;
} // namespace invalidate
} // namespace qb::psx::gpu
