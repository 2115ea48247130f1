#pragma once

#include <string>

// Replacement images for VRAM writes, per game.
namespace TextureReplacements
{
void SetGameID(std::string game_id);
void Shutdown();

// Re-reads the replacement settings and reloads the images.
void Reload();
} // namespace TextureReplacements
