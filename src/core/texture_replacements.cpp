#include "core/texture_replacements.h"

// Stand-in: the hardware renderer is not built yet, so there is no replacement set to select or drop.

void TextureReplacements::SetGameID(std::string game_id) {}

void TextureReplacements::Shutdown() {}

void TextureReplacements::Reload() {}
