#pragma once

#include "common/types.h"

#include <string>

namespace PINEServer
{

// The slot whose socket has no number in its name.
inline constexpr u16 DEFAULT_SLOT = 28011;

// Starts or stops the PINE IPC server on the given slot.
void Initialize(u16 slot);
void Shutdown();
bool IsRunning();

// The socket file of a slot: in "TMPDIR", else "/tmp".
std::string GetSocketPath(u16 slot);

} // namespace PINEServer
