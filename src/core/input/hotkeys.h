#pragma once

#include "common/types.h"

// The pause guard of the hotkeys that stop the game: in hardcore mode a pause needs 3 s since the last one.
bool CanPause();

// A numbered slot of the running game (global false) or of the slots all games share (global true).
void HotkeyLoadStateSlot(bool global, s32 slot);
void HotkeySaveStateSlot(bool global, s32 slot);
