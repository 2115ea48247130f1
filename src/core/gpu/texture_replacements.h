#pragma once

#include "common/types.h"

#include <string>

class RGBA8Image;

// Replacement images for VRAM writes, per game.
namespace TextureReplacements
{
void SetGameID(std::string game_id);
void Shutdown();

// Re-reads the replacement settings and reloads the images.
void Reload();

// Offers a completed CPU-to-VRAM upload (16-bit pixels, row by row) to texture dumping.
void DumpVRAMWrite(u32 width, u32 height, const void* pixels);

// The replacement image for a CPU-to-VRAM upload (16-bit pixels, row by row), or null.
const RGBA8Image* GetVRAMReplacement(u32 width, u32 height, const void* pixels);
} // namespace TextureReplacements
