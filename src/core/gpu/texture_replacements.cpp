#include "core/gpu/texture_replacements.h"

// STAND-IN(texture_replacements): without the hardware renderer there is no replacement set to select or drop.

void TextureReplacements::SetGameID(std::string game_id) {}

void TextureReplacements::Shutdown() {}

void TextureReplacements::Reload() {}

void TextureReplacements::DumpVRAMWrite(u32 width, u32 height, const void* pixels) {}

const RGBA8Image* TextureReplacements::GetVRAMReplacement(u32 width, u32 height, const void* pixels)
{
  return nullptr;
}
