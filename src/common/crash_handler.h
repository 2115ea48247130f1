#pragma once

#include <csignal>
#include <string_view>

namespace CrashHandler
{

using CleanupHandler = void (*)();

// No crash handler exists on this platform: returns false and does not keep the routine.
bool Install(CleanupHandler cleanup);

void SetWriteDirectory(std::string_view folder);

// Called on the failure path before aborting, so that a platform with dump support writes its dump there.
void WriteDumpForCaller();

// Writes "Aborting application." and aborts. Nothing registers it on this platform.
void CrashSignalHandler(int signal, siginfo_t* info, void* context);

} // namespace CrashHandler
