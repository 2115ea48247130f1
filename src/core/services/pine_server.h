#pragma once

#include "common/types.h"

namespace PINEServer
{

// Starts or stops the PINE IPC server on the given slot.
void Initialize(u16 slot);
void Shutdown();

} // namespace PINEServer
