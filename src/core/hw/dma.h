#pragma once

#include "common/types.h"

#include <fmt/format.h>

#include <array>

class StateWrapper;

namespace DMA
{

enum class Channel : u32
{
  MDECin = 0,
  MDECout = 1,
  GPU = 2,
  CDROM = 3,
  SPU = 4,
  PIO = 5,
  OTC = 6,
  MaxCount
};

inline constexpr u32 NUM_CHANNELS = static_cast<u32>(Channel::MaxCount);

inline constexpr std::array<const char*, NUM_CHANNELS> s_channel_names = {
    {"MDECin", "MDECout", "GPU", "CDROM", "SPU", "PIO", "OTC"}};

void Initialize();
void Shutdown();
void Reset();
bool DoState(StateWrapper& sw);

// Word offsets 0x00-0x7C of the controller's window.
u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

// A device's request level; a rising request on a ready channel runs its transfer inside the call.
void SetRequest(Channel channel, bool request);

void DrawDebugStateWindow();

} // namespace DMA

template<>
struct fmt::formatter<DMA::Channel> : fmt::formatter<fmt::string_view>
{
  auto format(DMA::Channel channel, fmt::format_context& ctx) const
  {
    const u32 index = static_cast<u32>(channel);
    return fmt::formatter<fmt::string_view>::format(
        (index < DMA::NUM_CHANNELS) ? DMA::s_channel_names[index] : "Invalid", ctx);
  }
};
