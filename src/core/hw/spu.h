#pragma once

#include "common/types.h"

#include <array>
#include <utility>

class AudioStream;
class StateWrapper;

// The sound processor: 24 ADPCM voices playing from 512 KiB of sound RAM, reverb, CD audio input and the mixer.
namespace SPU
{

inline constexpr u32 RAM_SIZE = 512 * 1024;
inline constexpr u32 RAM_MASK = RAM_SIZE - 1;
inline constexpr u32 NUM_VOICES = 24;
inline constexpr u32 SAMPLE_RATE = 44100;
inline constexpr u32 SYSCLK_TICKS_PER_SAMPLE = 768;
inline constexpr u32 SAVE_STATE_VERSION = 93;

// Envelope stepper shared by the ADSR and the volume sweeps. Eight bytes in save states, in this order.
struct VolumeEnvelope
{
  s32 counter;
  u8 rate;
  bool decreasing;
  bool exponential;
  bool phase_invert;

  void Reset(u8 rate_, bool decreasing_, bool exponential_, bool phase_invert_);
  s16 Tick(s16 level);
};

// A volume register's level: fixed, or swept by an envelope.
struct VolumeSweep
{
  VolumeEnvelope envelope;
  bool envelope_active;
  s16 current_level;

  void Reset(u16 register_value);
  void Tick();
};

// Rate table entry: output samples between steps, and the step.
struct ADSRTableEntry
{
  s32 ticks;
  s32 step;
};
const ADSRTableEntry& GetADSRTableEntry(bool decreasing, u8 rate);

void Initialize();
void Reset();
void Shutdown();
bool DoState(StateWrapper& sw);

// The "SPU State" debug window, inside the current Dear ImGui frame.
void DrawDebugStateWindow();

void CPUClockChanged();
void CreateOutputStream();
void RecreateOutputStream();
void SetAudioOutputMuted(bool muted);
bool IsAudioOutputMuted();

// The stream the frontend drains; never the null sink used while muted.
AudioStream* GetOutputStream();

// Register window at 0x1F801C00; offset is within the window.
u16 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u16 value);

// DMA channel 4.
void DMAWrite(const u32* words, u32 word_count);
void DMARead(u32* words, u32 word_count);

// Brings transfers and sample generation up to the current CPU time.
void GeneratePendingSamples();

const u16* GetRAM();
u16* GetWritableRAM();

// One output sample of one voice, and one reverb step; parts of the per-frame pipeline.
std::pair<s32, s32> SampleVoice(u32 voice_index);
std::pair<s32, s32> ProcessReverb(s32 left_in, s32 right_in);

} // namespace SPU
