/*
 * Writes and reads bits and 16-bit numbers at a running position; the number functions loop over
 * the single-bit ones, so both directions keep the same order.
 */
#include "ggpo-x/bitvector.h"

#include "ggpo-x/platform.h"

void BitVector_SetBit(u8* vector, int* offset)
{
  vector[*offset / 8] |= static_cast<u8>(1u << (*offset % 8));
  *offset += 1;
}

void BitVector_ClearBit(u8* vector, int* offset)
{
  // Clears the bit explicitly, so the buffer need not start zeroed: position 10 masks bit 2 of
  // byte 1.
  vector[*offset / 8] &= static_cast<u8>(~(1u << (*offset % 8)));
  *offset += 1;
}

void BitVector_WriteNibblet(u8* vector, int nibble, int* offset)
{
  GGPO_ASSERT(nibble < (1 << BITVECTOR_NIBBLE_SIZE));
  for (int i = 0; i < BITVECTOR_NIBBLE_SIZE; i++)
  {
    if (nibble & (1 << i))
      BitVector_SetBit(vector, offset);
    else
      BitVector_ClearBit(vector, offset);
  }
}

int BitVector_ReadBit(u8* vector, int* offset)
{
  const int bit = (vector[*offset / 8] >> (*offset % 8)) & 1;
  *offset += 1;
  return bit;
}

int BitVector_ReadNibblet(u8* vector, int* offset)
{
  int nibblet = 0;
  for (int i = 0; i < BITVECTOR_NIBBLE_SIZE; i++)
    nibblet |= BitVector_ReadBit(vector, offset) << i;
  return nibblet;
}
