#pragma once

#include "common/types.h"

#include <optional>
#include <string>
#include <string_view>

// The GDB remote debugging server: a debugger attaches over TCP on the loopback address.
namespace GDBServer
{
bool Initialize(u16 port);
void Shutdown();
bool HasAnyClients();
void OnSystemPaused();
void OnSystemResumed();
} // namespace GDBServer

// The remote protocol's packets, independent of any connection.
namespace GDBProtocol
{
// The complete text to send back for one framed packet as received ("$data#cc", maybe behind acknowledgements).
std::string ProcessPacket(std::string_view data);
} // namespace GDBProtocol
