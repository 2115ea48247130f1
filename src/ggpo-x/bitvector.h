// Bit streams for the packet codec: bit p is bit (p mod 8), least significant first, of byte p / 8. Every call
// advances the position past what it read or wrote.
#pragma once

#include "common/types.h"

inline constexpr int BITVECTOR_NIBBLE_SIZE = 16;

void BitVector_SetBit(u8* vector, int* offset);
void BitVector_ClearBit(u8* vector, int* offset);
void BitVector_WriteNibblet(u8* vector, int nibble, int* offset);
int BitVector_ReadBit(u8* vector, int* offset);
int BitVector_ReadNibblet(u8* vector, int* offset);
