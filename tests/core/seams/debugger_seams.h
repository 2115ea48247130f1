#pragma once

#include <string>
#include <vector>

// Messages the CPU's debugging aids send to the host, recorded while recording is on.
namespace DebuggerSeams
{
extern bool recording;
extern std::vector<std::string> messages;
} // namespace DebuggerSeams
