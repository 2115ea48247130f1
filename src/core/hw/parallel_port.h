#pragma once

#include "common/types.h"

class Error;
class StateWrapper;
struct Settings;

// The device on the expansion port (EXP1, physical 0x1F000000-0x1F7FFFFF); offsets are within that window.
namespace ParallelPort
{

// Replaces any current device with the configured one; true when none is configured or it was created.
bool Initialize(Error* error);
void Shutdown();
void Reset();

// Re-reads the device's settings, or swaps the device when its type or image changed.
void UpdateSettings(const Settings& old_settings);

u8 ReadByte(u32 offset);
void WriteByte(u32 offset, u8 value);

// Instruction words for fetches and cache fills from the window.
void ReadCode(u32 offset, u32* words, u32 word_count);

u32 GetMaxStateSize();
bool DoState(StateWrapper& sw);

} // namespace ParallelPort
