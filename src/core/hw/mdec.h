#pragma once

#include "common/types.h"

class StateWrapper;

// Macroblock decoder: run-length coded DCT blocks in, 4/8/15/24-bit pixels out.
namespace MDEC
{

enum class State : u8
{
  Idle,
  DecodingMacroblock,
  WritingMacroblock,
  SetIqTab,
  SetScale,
  NoCommand,
};

void Initialize();
void Reset();
void Shutdown();
bool DoState(StateWrapper& sw);

// Offsets 0 (data/command) and 4 (status/control).
u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

// DMA channel 0 (into the decoder) and channel 1 (out of it).
void DMAWrite(const u32* words, u32 word_count);
void DMARead(u32* words, u32 word_count);
bool IsDecodingMacroblock();

// True for a while after the decoder last did anything; the CD-ROM drive keeps its read speed-up off then.
bool IsActive();
void EndFrame();

void DrawDebugStateWindow();

// Stores a scale matrix as the program sends it (transposed internally).
void SetScaleMatrix(const u16* sent);

// Decoding steps over the decoder's own state: continue one block from the input FIFO (true when complete) and
// transform one block in place with the scale table.
bool DecodeRLE_Old(s16* block, const u8* table);
bool DecodeRLE_New(s16* block, const u8* table);
void IDCT_Old(s16* block);
void IDCT_New(s16* block);

} // namespace MDEC
