#pragma once

// The SPU's state and register layout, shared by spu.cpp and its debug window.

#include "common/fifo_queue.h"
#include "common/types.h"

#include "core/hw/spu.h"
#include "core/system/timing_event.h"

#include <array>
#include <memory>

class AudioStream;

namespace SPU
{

constexpr u32 SPU_BASE = 0x1F801C00;
constexpr u32 FIFO_SIZE_IN_HALFWORDS = 32;
constexpr u32 TRANSFER_TICKS_PER_HALFWORD_READ = 16;
constexpr u32 TRANSFER_TICKS_PER_HALFWORD_WRITE = 32;
constexpr u32 CAPTURE_BUFFER_SIZE = 0x400;
constexpr u32 NUM_SAMPLES_PER_ADPCM_BLOCK = 28;
constexpr u32 NUM_SAMPLES_FROM_LAST_ADPCM_BLOCK = 3;
constexpr u32 NUM_REVERB_REGS = 32;
constexpr u32 REVERB_ADDRESS_MASK = 0x3FFFF; // the reverb unit counts halfwords
constexpr u32 KEY_ON_DELAY_SAMPLES = 4;

// State versions: a spare byte per voice was saved from the first to before the second; then the key-on delay, the
// registers at 0x1DBC and 0x1E60, and the transfer's tick carries were added.
constexpr u32 VOICE_SPARE_BYTE_VERSION = 47;
constexpr u32 VOICE_SPARE_BYTE_DROPPED_VERSION = 75;
constexpr u32 KEY_ON_DELAY_VERSION = 73;
constexpr u32 SPARE_REGISTERS_VERSION = 76;
constexpr u32 TRANSFER_TICKS_VERSION = 90;

// SPUCNT bits.
constexpr u16 CNT_CD_AUDIO_ENABLE = 1u << 0;
constexpr u16 CNT_CD_AUDIO_REVERB = 1u << 2;
constexpr u16 CNT_RAM_TRANSFER_MODE_SHIFT = 4;
constexpr u16 CNT_RAM_TRANSFER_MODE_MASK = 3u << 4;
constexpr u16 CNT_IRQ_ENABLE = 1u << 6;
constexpr u16 CNT_REVERB_MASTER_ENABLE = 1u << 7;
constexpr u16 CNT_UNMUTE = 1u << 14;
constexpr u16 CNT_ENABLE = 1u << 15;

// SPUSTAT bits.
constexpr u16 STAT_MODE_MASK = 0x3F;
constexpr u16 STAT_IRQ9_FLAG = 1u << 6;
constexpr u16 STAT_DMA_REQUEST_MASK = 0x380; // bits 7-9
constexpr u16 STAT_TRANSFER_BUSY = 1u << 10;
constexpr u16 STAT_SECOND_HALF_CAPTURE = 1u << 11;

enum class RAMTransferMode : u8
{
  Stopped = 0,
  ManualWrite = 1,
  DMAWrite = 2,
  DMARead = 3,
};

enum class ADSRPhase : u8
{
  Off = 0,
  Attack = 1,
  Decay = 2,
  Sustain = 3,
  Release = 4,
};

// Register offsets inside the window.
enum : u32
{
  VOICE_REGISTERS_END = 0x180,
  MAIN_VOL_L = 0x180,
  MAIN_VOL_R = 0x182,
  REVERB_OUT_VOL_L = 0x184,
  REVERB_OUT_VOL_R = 0x186,
  KON_LOW = 0x188,
  KON_HIGH = 0x18A,
  KOFF_LOW = 0x18C,
  KOFF_HIGH = 0x18E,
  PMON_LOW = 0x190,
  PMON_HIGH = 0x192,
  NON_LOW = 0x194,
  NON_HIGH = 0x196,
  EON_LOW = 0x198,
  EON_HIGH = 0x19A,
  ENDX_LOW = 0x19C,
  ENDX_HIGH = 0x19E,
  REVERB_BASE = 0x1A2,
  IRQ_ADDR = 0x1A4,
  TRANSFER_ADDR = 0x1A6,
  TRANSFER_FIFO = 0x1A8,
  SPUCNT_REG = 0x1AA,
  TRANSFER_CTRL = 0x1AC,
  SPUSTAT_REG = 0x1AE,
  CD_VOL_L = 0x1B0,
  CD_VOL_R = 0x1B2,
  EXT_VOL_L = 0x1B4,
  EXT_VOL_R = 0x1B6,
  CUR_MAIN_VOL_L = 0x1B8,
  CUR_MAIN_VOL_R = 0x1BA,
  REGS_1DBC_START = 0x1BC,
  REVERB_REGS_START = 0x1C0,
  VOICE_VOLUMES_START = 0x200,
  REGS_1E60_START = 0x260,
  REGS_1E60_END = 0x280,
};

// Reverb register indices.
enum : u32
{
  dAPF1,
  dAPF2,
  vIIR,
  vCOMB1,
  vCOMB2,
  vCOMB3,
  vCOMB4,
  vWALL,
  vAPF1,
  vAPF2,
  mLSAME,
  mRSAME,
  mLCOMB1,
  mRCOMB1,
  mLCOMB2,
  mRCOMB2,
  dLSAME,
  dRSAME,
  mLDIFF,
  mRDIFF,
  mLCOMB3,
  mRCOMB3,
  mLCOMB4,
  mRCOMB4,
  dLDIFF,
  dRDIFF,
  mLAPF1,
  mRAPF1,
  mLAPF2,
  mRAPF2,
  vLIN,
  vRIN,
};

// The eight halfword registers of a voice, by name or by index ((offset >> 1) & 7).
union VoiceRegisters
{
  u16 index[8];
  struct
  {
    u16 volume_left;
    u16 volume_right;
    u16 sample_rate;
    u16 start_address;
    u32 adsr;
    s16 adsr_volume;
    u16 repeat_address;
  };
};
static_assert(sizeof(VoiceRegisters) == 16);

struct ADPCMBlock
{
  u8 shift_filter;
  u8 flags;
  u8 data[14];
};
static_assert(sizeof(ADPCMBlock) == 16);

// Pitch counter: bits 0-3 fraction, 4-11 interpolation index, 12-16 sample index within the block.
ALWAYS_INLINE u32 GetSampleIndex(u32 counter)
{
  return (counter >> 12) & 0x1F;
}
ALWAYS_INLINE u32 GetInterpolationIndex(u32 counter)
{
  return (counter >> 4) & 0xFF;
}

struct Voice
{
  u16 current_address;
  VoiceRegisters regs;
  u32 counter;
  u8 current_block_flags;

  // The last three samples of the previous block, then the 28 of the current one.
  std::array<s16, NUM_SAMPLES_FROM_LAST_ADPCM_BLOCK + NUM_SAMPLES_PER_ADPCM_BLOCK> samples;
  std::array<s16, 2> adpcm_last_samples;
  s32 last_output;

  VolumeSweep left_volume;
  VolumeSweep right_volume;

  VolumeEnvelope adsr_envelope;
  ADSRPhase adsr_phase;
  s16 adsr_target;
  bool has_samples;
  bool ignore_loop_address;
  u8 key_on_delay;

  ALWAYS_INLINE bool IsOn() const { return adsr_phase != ADSRPhase::Off; }

  void KeyOn();
  void KeyOff();
  void ForceOff();
  void DecodeBlock(const ADPCMBlock& block);
  s32 Interpolate() const;
  void UpdateADSREnvelope();
  void TickADSR();
};

using TransferFIFO = FIFOQueue<u16, FIFO_SIZE_IN_HALFWORDS>;

struct SPUState
{
  SPUState();
  ~SPUState();

  TimingEvent transfer_event;
  TimingEvent sample_event;

  std::unique_ptr<AudioStream> audio_stream;
  std::unique_ptr<AudioStream> null_audio_stream;
  bool audio_output_muted = false;

  u32 ticks_carry = 0;
  u32 cpu_ticks_per_sample = SYSCLK_TICKS_PER_SAMPLE;
  u32 cpu_tick_divider = SYSCLK_TICKS_PER_SAMPLE;

  u16 SPUCNT = 0;
  u16 SPUSTAT = 0;
  u16 transfer_control = 0;
  u16 transfer_address_reg = 0;
  u32 transfer_address = 0;
  u16 irq_address = 0;
  u16 capture_buffer_position = 0;

  u16 main_volume_left_reg = 0;
  u16 main_volume_right_reg = 0;
  VolumeSweep main_volume_left = {};
  VolumeSweep main_volume_right = {};

  s16 cd_audio_volume_left = 0;
  s16 cd_audio_volume_right = 0;
  s16 external_volume_left = 0;
  s16 external_volume_right = 0;

  u32 key_on_register = 0;
  u32 key_off_register = 0;
  u32 endx_register = 0;
  u32 pitch_modulation_enable_register = 0;
  u32 noise_enable_register = 0;
  u32 noise_count = 0;
  u32 noise_level = 1;

  u32 reverb_on_register = 0;
  u32 reverb_base_address = 0;
  u32 reverb_current_address = 0;
  u16 reverb_base_address_reg = 0;
  s16 reverb_out_volume_left = 0;
  s16 reverb_out_volume_right = 0;
  std::array<u16, NUM_REVERB_REGS> reverb_registers = {};
  std::array<std::array<s16, 128>, 2> reverb_downsample_buffer = {};
  std::array<std::array<s16, 64>, 2> reverb_upsample_buffer = {};
  u32 reverb_resample_buffer_position = 0;

  std::array<u16, 2> regs_1dbc = {};
  std::array<u16, 16> regs_1e60 = {};

  std::array<Voice, NUM_VOICES> voices = {};

  TransferFIFO transfer_fifo;
  u32 transfer_event_ticks_carry = 0;
  u32 frame_transfer_ticks = 0;
};

namespace Internal
{
// The state the debug window shows and changes.
SPUState& GetState();
// The last reverb input and output, before the output volume.
const std::array<s16, 2>& GetLastReverbInput();
const std::array<s32, 2>& GetLastReverbOutput();
} // namespace Internal

} // namespace SPU
