#pragma once

#include "common/types.h"

#include <thread>
#include <vector>

// Calls of the memory card that its tests observe; each is passed on to the real function.
namespace MemoryCardSeams
{
// Threads that called MemoryCardImage::SaveToFile, in call order; tests clear it.
std::vector<std::thread::id> GetSaveThreads();
void ClearSaveThreads();

// Calls of MemoryCardImage::LoadFromFile since the last clear.
u32 GetLoadCount();
void ClearLoadCount();
} // namespace MemoryCardSeams
