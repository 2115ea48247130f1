#pragma once

#include "common/types.h"

#include <cstddef>
#include <optional>

class Error;

// Process-wide host services: socket start-up, keeping the display awake, the page size, sounds and the battery.
namespace PlatformMisc
{

struct BatteryInfo
{
  s32 charge_percent; // 0-100
  bool charging;
};

// Sockets need no start-up here: always true, and the error is left as it was.
bool InitializeSocketSupport(Error* error);

// Keep the display awake while a game runs. One inhibition is held at a time; there is no power-management
// service behind it on this platform, so holding it only records that the display should stay awake.
void SuspendScreensaver();
void ResumeScreensaver();

// Identifier of the inhibition held, 0 when none; each new inhibition gets a new one. For tests.
u32 GetScreensaverInhibitionId();

// The host's memory page size in bytes, 0 when it cannot be told.
size_t GetRuntimePageSize();

// There is no sound output service here: nothing is played and the result is always false.
bool PlaySoundAsync(const char* path);

// The first battery in the kernel's power-supply folder (/sys/class/power_supply), none without one.
std::optional<BatteryInfo> GetBatteryStatus();
// The same over another folder laid out like it.
std::optional<BatteryInfo> GetBatteryStatus(const char* power_supply_root);

} // namespace PlatformMisc
