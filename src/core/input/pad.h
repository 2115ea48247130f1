#pragma once

#include "common/types.h"

#include <memory>

class Controller;
class MemoryCard;
class Multitap;
class StateWrapper;

namespace Pad
{

inline constexpr u32 NUM_MULTITAPS = 2;

void Initialize();
void Reset();
void Shutdown();
bool DoState(StateWrapper& sw, bool is_memory_state);

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

// True while a serial transfer is in progress.
bool IsTransmitting();

// The "Pad Serial Transfer" event: one byte completes, or its acknowledge pulse arrives.
void TransferEvent(void* param, s32 ticks, s32 ticks_late);

// The adapter of port 0 or 1.
Multitap* GetMultitap(u32 port);

// Slots 0 to 7: the two ports and the further slots behind multitaps. Setting replaces (and destroys) what the slot
// held; a removed card has been reset (replugged).
Controller* GetController(u32 slot);
void SetController(u32 slot, std::unique_ptr<Controller> controller);
MemoryCard* GetMemoryCard(u32 slot);
void SetMemoryCard(u32 slot, std::unique_ptr<MemoryCard> card);
std::unique_ptr<MemoryCard> RemoveMemoryCard(u32 slot);

} // namespace Pad
