#pragma once

// The host functions of the core (core/system/host.h) as this frontend provides them, and the queue of work that other
// threads post to the frontend's thread.
namespace LibretroHostServices
{
// The calling thread becomes the frontend's thread, on which posted work runs.
void Initialize();
// Drops work that was posted and never ran.
void Shutdown();
// Runs the work other threads posted since the last call, in posting order, on the calling (frontend's) thread.
void RunPendingCPUThreadWork();
} // namespace LibretroHostServices
