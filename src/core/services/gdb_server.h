#pragma once

#include "common/types.h"

// The GDB remote debugging server.
namespace GDBServer
{
void Initialize(u16 port);
void Shutdown();
void OnSystemPaused();
void OnSystemResumed();
} // namespace GDBServer
