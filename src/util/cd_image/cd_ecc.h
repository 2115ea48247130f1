#pragma once

#include "common/types.h"

#include <cstddef>

// Error detection and correction codes of CD-ROM sectors, for every image format that rebuilds raw sectors.
namespace CDEcc
{

// The 32-bit EDC: processed least significant bit first, initial value 0, no final inversion.
u32 ComputeEDC(const u8* data, std::size_t size, u32 edc = 0);

// Stores the EDC little-endian at the given position.
void WriteEDC(u8* sector, std::size_t start, std::size_t size);

// Computes the P and Q parity of a 2352-byte sector in place over bytes 12 to 2351: P (bytes 2076 to 2247) from
// bytes 12 to 2075, then Q (bytes 2248 to 2351) from bytes 12 to 2247. The caller sets the header as the mode wants
// it (Mode 2 Form 1 zeroes it first).
void GenerateECC(u8* sector);

} // namespace CDEcc
