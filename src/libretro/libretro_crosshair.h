#pragma once

#include "common/types.h"

#include "libretro/libretro_input.h"

#include <array>
#include <span>
#include <vector>

class GPUTexture;

// The light-gun crosshairs of the frame (LibretroInput::GetCrosshairs) drawn over the picture.
namespace LibretroCrosshair
{
// 0xRRGGBB by pad index modulo 4: red, blue, green, yellow.
inline constexpr std::array<u32, 4> PLAYER_COLORS = {0xFF3030u, 0x3080FFu, 0x30E030u, 0xFFE030u};

// A filled rectangle in pixels, right and bottom exclusive; colour 0xRRGGBB, 0 for the black outline.
struct Bar
{
  s32 left;
  s32 top;
  s32 right;
  s32 bottom;
  u32 color;
};

// Four bars per crosshair (two outlines, then the two coloured bars), clipped to the picture.
std::vector<Bar> GetBars(std::span<const LibretroInput::Crosshair> crosshairs, u32 width, u32 height);
// The same for this frame's crosshairs.
std::vector<Bar> GetBars(u32 width, u32 height);

// Draws this frame's crosshairs into an XRGB8888 buffer of width x height pixels, rows packed.
void Draw(u32* pixels, u32 width, u32 height);
// Draws this frame's crosshairs into a texture with the GPU device.
void Draw(GPUTexture* texture);

void DrawBars(std::span<const Bar> bars, u32* pixels, u32 width, u32 height);
void DrawBars(std::span<const Bar> bars, GPUTexture* texture);

// Drops the fill pipeline and forgets a failed creation, so the next draw tries again.
void DestroyResources();
} // namespace LibretroCrosshair
