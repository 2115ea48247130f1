#pragma once

#include "common/types.h"

class Error;

namespace CPU::CodeCache
{

// Reserves the executable code buffer and the look-up tables for the process, and releases them.
bool ProcessStartup(Error* error);
void ProcessShutdown();

// Runs guest code through the code cache until the CPU leaves execution; does not return.
[[noreturn]] void Execute();

// One machine's code cache for the configured execution mode.
void Initialize();
void Shutdown();

// Discards every compiled block.
void Reset();

// Invalidates the compiled blocks of a 4 KiB RAM page and makes the page writable again.
void InvalidateBlocksWithPageIndex(u32 page);

// A state load replaced the bytes of a 4 KiB RAM page: its compiled blocks are invalidated (each is compared with
// RAM before it runs again) and the page made writable. Unlike a guest write this does not count towards checking
// the page by hand. Pages that the load left as they were keep their blocks.
void InvalidateLoadedRAMPage(u32 page);

// Invalidates the compiled blocks whose code came from RAM.
void InvalidateAllRAMBlocks();

// The execution mode is one of the two recompilers.
bool IsUsingAnyRecompiler();

// A recompiler mode with fast memory access.
bool IsUsingFastmem();

} // namespace CPU::CodeCache
