#include "libretro/libretro_cheats.h"

// STAND-IN(libretro_cheats): frontend codes and the cheat database are ignored.

void LibretroCheats::ClearFrontendCodes() {}

void LibretroCheats::SetFrontendCode(unsigned index, bool enabled, const char* code) {}

void LibretroCheats::Apply() {}

void LibretroCheats::LoadGame(std::string_view serial) {}

void LibretroCheats::UnloadGame() {}
