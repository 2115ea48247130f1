/*
 * Keeps the controller and memory card of each slot and the multitap of each port in static
 * arrays. Setters take ownership and getters lend raw pointers, which stay good until the slot is
 * refilled, emptied or shut down. Slot and port numbers index the arrays unchecked, so the caller
 * keeps them in range.
 */
#include "core/pad.h"

#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/controller.h"
#include "core/memory_card.h"
#include "core/multitap.h"
#include "core/types.h"

#include <array>

// STAND-IN(pad): reads give 0, writes are dropped, the port never transmits and nothing is saved.

LOG_CHANNEL(Pad);

namespace Pad
{
static std::array<Multitap, NUM_MULTITAPS> s_multitaps;
static std::array<std::unique_ptr<Controller>, NUM_CONTROLLER_AND_CARD_PORTS> s_controllers;
static std::array<std::unique_ptr<MemoryCard>, NUM_CONTROLLER_AND_CARD_PORTS> s_memory_cards;
} // namespace Pad

void Pad::Initialize() {}

void Pad::Reset() {}

// The multitaps are static objects, so they are disabled rather than destroyed, and pointers from
// GetMultitap outlive this call.
void Pad::Shutdown()
{
  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    s_controllers[i].reset();
    s_memory_cards[i].reset();
  }
  for (u32 i = 0; i < NUM_MULTITAPS; i++)
    s_multitaps[i].SetEnable(false, 0);
}

bool Pad::DoState(StateWrapper& sw, bool is_memory_state)
{
  return !sw.HasError();
}

u32 Pad::ReadRegister(u32 offset)
{
  return 0;
}

void Pad::WriteRegister(u32 offset, u32 value) {}

Multitap* Pad::GetMultitap(u32 port)
{
  return &s_multitaps[port];
}

bool Pad::IsTransmitting()
{
  return false;
}

Controller* Pad::GetController(u32 slot)
{
  return s_controllers[slot].get();
}

void Pad::SetController(u32 slot, std::unique_ptr<Controller> controller)
{
  s_controllers[slot] = std::move(controller);
}

MemoryCard* Pad::GetMemoryCard(u32 slot)
{
  return s_memory_cards[slot].get();
}

void Pad::SetMemoryCard(u32 slot, std::unique_ptr<MemoryCard> card)
{
  // Logged before the move below, which leaves card null.
  INFO_LOG("Memory card slot {}: {}", slot,
           card ? (card->GetFilename().empty() ? std::string_view("<no file configured>")
                                               : std::string_view(card->GetFilename()))
                : std::string_view("<unplugged>"));
  s_memory_cards[slot] = std::move(card);
}

// The move leaves the slot null: GetMemoryCard then gives null and the caller owns the card.
std::unique_ptr<MemoryCard> Pad::RemoveMemoryCard(u32 slot)
{
  return std::move(s_memory_cards[slot]);
}
