/*
 * Produces the console's sound one stereo frame at a time, lazily: a timing event, or a register
 * access that needs current values, turns the elapsed CPU ticks into samples. Each frame mixes 24
 * ADPCM or noise voices with CD audio and a reverb network running at half rate, then writes
 * capture data into sound RAM. A second event moves halfwords between that RAM and a FIFO fed by
 * DMA, and while it is active the two are interleaved so that RAM contents and interrupts fall on
 * the right sample. All of it works on the single s_state and s_ram, so code that changes a
 * setting used by the mixer first catches up with GeneratePendingSamples().
 */
#include "core/hw/spu.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/fifo_queue.h"
#include "common/log.h"

#include "util/audio/audio_stream.h"
#include "util/media_capture.h"
#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/dma.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/spu_gauss_table.h"
#include "core/hw/spu_private.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include <algorithm>
#include <cstring>
#include <memory>

LOG_CHANNEL(SPU);

namespace SPU
{
static void ExecuteTransfer(void* param, s32 ticks, s32 ticks_late);
static void Execute(void* param, s32 ticks, s32 ticks_late);
static void UpdateEventInterval();
static void UpdateTransferEvent(bool keep_carry);
static void RunTransfer(s32 ticks, bool from_event);
static void RunTransferUntilFrame(u32 remaining_samples);
static void UpdateDMARequest();
static void TriggerRAMIRQ();
static void CheckForLateRAMIRQs();
static void ManualTransferWrite(u16 value);
static void WriteSPUCNT(u16 value);
static u16 ReadVoiceRegister(u32 offset);
static void WriteVoiceRegister(u32 offset, u16 value);
static void GenerateSamplesOnly();
static void UpdateNoise();
static void GenerateFrame(s16* frame);
static void ProcessKeys();

// Indexed by halfword, so a byte address is halved first. Voice decoding views the same memory as
// bytes, which relies on a little-endian host.
alignas(64) static u16 s_ram[RAM_SIZE / 2];
static SPUState s_state;

// For the debug view: the last reverb input and scaled reverb output.
static std::array<s16, 2> s_last_reverb_input = {};
static std::array<s32, 2> s_last_reverb_output = {};

} // namespace SPU

// The sample event's figures here are for the standard clock; Initialize() replaces them with
// those of the configured clock.
SPU::SPUState::SPUState()
    : transfer_event("SPU Transfer", TRANSFER_TICKS_PER_HALFWORD_READ, TRANSFER_TICKS_PER_HALFWORD_READ,
                     &SPU::ExecuteTransfer, nullptr),
      sample_event("SPU Sample", SYSCLK_TICKS_PER_SAMPLE, SYSCLK_TICKS_PER_SAMPLE, &SPU::Execute, nullptr)
{
}

SPU::SPUState::~SPUState() = default;

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Envelopes and volume sweeps
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

namespace SPU
{
namespace
{

// Indexed by direction (1 is decreasing) and then by the 7-bit rate.
struct ADSRTable
{
  ADSRTableEntry entries[2][128];
};

// Built at compile time, so an envelope step costs one lookup instead of the shifts below.
constexpr ADSRTable MakeADSRTable()
{
  ADSRTable table = {};
  for (u32 decreasing = 0; decreasing < 2; decreasing++)
  {
    for (s32 rate = 0; rate < 128; rate++)
    {
      const s32 base = decreasing ? (-8 + (rate & 3)) : (7 - (rate & 3));
      // The upper five bits of the rate set the speed and the lower two the step size. Up to rate
      // 47 a step falls on every tick and is scaled up; from 48 the step stays small and the wait
      // doubles every four rates. Rising rate 0 adds 7 << 11 = 14336 per tick, while rate 127 adds
      // 4 every 1 << 20 ticks.
      table.entries[decreasing][rate].ticks = 1 << std::max(0, (rate >> 2) - 11);
      table.entries[decreasing][rate].step = base << std::max(0, 11 - (rate >> 2));
    }
  }
  return table;
}

constexpr ADSRTable s_adsr_table = MakeADSRTable();

ALWAYS_INLINE s32 Clamp16(s32 value)
{
  return std::clamp<s32>(value, -0x8000, 0x7FFF);
}

} // namespace
} // namespace SPU

const SPU::ADSRTableEntry& SPU::GetADSRTableEntry(bool decreasing, u8 rate)
{
  // The mask keeps an 8-bit rate inside the 128 entries.
  return s_adsr_table.entries[decreasing][rate & 0x7F];
}

// Starts the wait afresh, so the first step comes after the full number of ticks for the rate. The
// level is not touched; it belongs to the caller.
void SPU::VolumeEnvelope::Reset(u8 rate_, bool decreasing_, bool exponential_, bool phase_invert_)
{
  rate = rate_ & 0x7F;
  decreasing = decreasing_;
  exponential = exponential_;
  phase_invert = phase_invert_;
  counter = s_adsr_table.entries[decreasing][rate].ticks;
}

namespace SPU
{
// Forced inline for the per-voice loop. The public Tick() methods are thin wrappers, so both
// routes share one implementation.
ALWAYS_INLINE static s16 TickEnvelope(VolumeEnvelope& env, s16 level);
ALWAYS_INLINE static void TickSweep(VolumeSweep& sweep);
} // namespace SPU

s16 SPU::VolumeEnvelope::Tick(s16 level)
{
  return TickEnvelope(*this, level);
}

void SPU::VolumeSweep::Tick()
{
  TickSweep(*this);
}

// Advances the envelope by one sample and returns the new level. Between steps it only counts down
// and returns the level unchanged; on a step it reloads the counter, adjusts the step for the
// curve and clamps the result to the side of zero that the phase allows.
s16 SPU::TickEnvelope(VolumeEnvelope& env, s16 level)
{
  s32& counter = env.counter;
  const u8 rate = env.rate;
  const bool decreasing = env.decreasing;
  const bool exponential = env.exponential;
  const bool phase_invert = env.phase_invert;
  const s32 c = counter;
  counter = c - 1;
  // A counter of 1 or less means a step is due now, so a reload value of 1 steps on every call.
  if (c > 1)
    return level;

  const ADSRTableEntry& entry = s_adsr_table.entries[decreasing][rate];
  counter = entry.ticks;
  s32 step = entry.step;

  if (exponential)
  {
    if (decreasing)
    {
      // The fall is proportional to the level. The shift rounds toward minus infinity, so a
      // positive level always loses at least 1 and does reach 0: step -8 at level 100 gives -800
      // >> 15 = -1.
      step = (step * level) >> 15;
    }
    else if (level >= 0x6000)
    {
      if (rate < 40)
      {
        // The rise flattens near the top: at rate 0 the step of 14336 becomes 3584 once the level
        // is at 0x6000 or more.
        step >>= 2;
      }
      else if (rate < 44)
      {
        step >>= 1;
        counter >>= 1;
      }
      else
      {
        counter >>= 2;
      }
    }
  }

  if (!phase_invert)
    return static_cast<s16>(std::clamp<s32>(level + step, 0, 0x7FFF));

  // An inverted exponential fall heads for zero from whichever side the level is on. The step was
  // multiplied by the level, so for a negative level it is already positive; the clamp stops it
  // from crossing zero.
  if (exponential && decreasing)
  {
    const s32 new_level = level + step;
    return static_cast<s16>((level < 0) ? std::clamp<s32>(new_level, -0x7FFF, 0)
                                        : std::clamp<s32>(new_level, 0, 0x7FFF));
  }

  // Other inverted envelopes mirror the normal ones below zero: subtracting a rising step moves
  // the level toward -0x7FFF, and subtracting a falling one brings it back to 0.
  return static_cast<s16>(std::clamp<s32>(level - step, -0x7FFF, 0));
}

// Loads a volume register, which holds either a fixed volume or, with bit 15 set, the settings of
// a sweep.
void SPU::VolumeSweep::Reset(u16 register_value)
{
  if (register_value & 0x8000)
  {
    // The sweep goes on from the current level, because only the envelope is replaced.
    envelope.Reset(register_value & 0x7F, (register_value & 0x2000) != 0, (register_value & 0x4000) != 0,
                   (register_value & 0x1000) != 0);
    envelope_active = true;
  }
  else
  {
    // A fixed volume is a signed 15-bit number that takes effect at once, doubled to the 16-bit
    // range: 0x3FFF becomes 0x7FFE and 0x4000 becomes -0x8000.
    current_level = static_cast<s16>(static_cast<u16>(register_value << 1));
    envelope_active = false;
  }
}

// Steps the volume and then switches the sweep off once it can move no further, so that finished
// sweeps and fixed volumes cost only the first test.
void SPU::TickSweep(VolumeSweep& sweep)
{
  if (!sweep.envelope_active)
    return;

  sweep.current_level = TickEnvelope(sweep.envelope, sweep.current_level);

  if (!sweep.envelope.phase_invert)
  {
    sweep.envelope_active = sweep.envelope.decreasing ? (sweep.current_level > 0) : (sweep.current_level != 0x7FFF);
  }
  else if (sweep.envelope.exponential)
  {
    if (sweep.envelope.decreasing)
    {
      // Below zero the step is rounded down and can become 0 before the level does. The sweep ends
      // when the next step would be 0: at rate 48 the step is -8, so -4096 still moves (32768 >>
      // 15 = 1) while -4095 stays where it is.
      sweep.envelope_active = (sweep.current_level < 0)
                                  ? (sweep.current_level * s_adsr_table.entries[1][sweep.envelope.rate].step >= 0x8000)
                                  : (sweep.current_level > 0);
    }
    else
    {
      sweep.envelope_active = (sweep.current_level > -0x7FFF);
    }
  }
  else
  {
    sweep.envelope_active = sweep.envelope.decreasing ? (sweep.current_level < 0) : (sweep.current_level > -0x7FFF);
  }
}

// Unpacks the settings of the current phase from the 32-bit ADSR register into the envelope and
// the target level. It must run after each change of adsr_phase that goes on using the envelope,
// and after a register write while the voice sounds; it restarts the step counter but leaves the
// volume alone.
void SPU::Voice::UpdateADSREnvelope()
{
  const u32 adsr = regs.adsr;
  switch (adsr_phase)
  {
  case ADSRPhase::Off:
    adsr_target = 0;
    // A neutral envelope that cannot be left with settings from the phase before.
    adsr_envelope.counter = 1;
    adsr_envelope.rate = 0;
    adsr_envelope.decreasing = false;
    adsr_envelope.exponential = false;
    adsr_envelope.phase_invert = false;
    break;

  case ADSRPhase::Attack:
    adsr_target = 0x7FFF;
    adsr_envelope.Reset((adsr >> 8) & 0x7F, false, (adsr & (1u << 15)) != 0, false);
    break;

  case ADSRPhase::Decay:
    // The sustain level covers sixteen steps of 0x800: 0 gives 0x800 and 14 gives 0x7800. For 15
    // the sum would be 0x8000, which does not fit in an s16, so the minimum brings it to 0x7FFF.
    adsr_target = static_cast<s16>(std::min<s32>((adsr & 0xF) << 11, 0x77FF) + 0x800);
    // Decay has only a 4-bit rate, shifted to the scale of the table (0 to 60), and is always a
    // falling exponential.
    adsr_envelope.Reset(((adsr >> 4) & 0xF) << 2, true, true, false);
    break;

  case ADSRPhase::Sustain:
    adsr_target = 0;
    // Sustain is the one phase whose direction is chosen by the register, so the volume may rise
    // or fall while the key is held.
    adsr_envelope.Reset((adsr >> 22) & 0x7F, (adsr & (1u << 30)) != 0, (adsr & (1u << 31)) != 0, false);
    break;

  case ADSRPhase::Release:
    adsr_target = 0;
    // A 5-bit rate on the table's scale, 0 to 124; bit 21 selects the exponential curve.
    adsr_envelope.Reset(((adsr >> 16) & 0x1F) << 2, true, (adsr & (1u << 21)) != 0, false);
    break;
  }
}

// Moves the voice's volume by one sample and goes on to the next phase when its target is reached.
// Attack leads to decay, decay to sustain and release to off.
ALWAYS_INLINE void SPU::Voice::TickADSR()
{
  regs.adsr_volume = TickEnvelope(adsr_envelope, regs.adsr_volume);

  switch (adsr_phase)
  {
  case ADSRPhase::Decay:
    if (regs.adsr_volume < adsr_target)
    {
      adsr_phase = ADSRPhase::Sustain;
      UpdateADSREnvelope();
    }
    break;

  case ADSRPhase::Attack:
  case ADSRPhase::Release:
  {
    const bool reached =
        adsr_envelope.decreasing ? (regs.adsr_volume <= adsr_target) : (regs.adsr_volume >= adsr_target);
    if (reached)
    {
      adsr_phase = (adsr_phase == ADSRPhase::Attack) ? ADSRPhase::Decay : ADSRPhase::Off;
      UpdateADSREnvelope();
    }
  }
  break;

  // Sustain has no end of its own: only a key off or a forced stop leaves it.
  default:
    break;
  }
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Voices
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

namespace SPU
{
namespace
{

// Predictor weights in 1/64 units for the last and the second last sample. The filter number is a
// whole nibble, so there are sixteen entries; those past the first five are 0 and predict nothing.
constexpr std::array<s32, 16> s_filter_table_pos = {{0, 60, 115, 98, 122}};
constexpr std::array<s32, 16> s_filter_table_neg = {{0, 0, -52, -55, -60}};

// Noise steps: which of every eight clock periods advance the register.
constexpr std::array<u8, 4> s_clocked_eighths_by_step = {{0x55, 0x57, 0x77, 0x7F}};

ALWAYS_INLINE bool IsIRQEnabled()
{
  return (s_state.SPUCNT & CNT_IRQ_ENABLE) != 0;
}

ALWAYS_INLINE RAMTransferMode GetTransferMode()
{
  return static_cast<RAMTransferMode>((s_state.SPUCNT & CNT_RAM_TRANSFER_MODE_MASK) >> CNT_RAM_TRANSFER_MODE_SHIFT);
}

// The guard every RAM interrupt check shares.
ALWAYS_INLINE void CheckRAMIRQ(u32 address)
{
  // The interrupt address counts 8-byte units, so only byte addresses that are multiples of 8 can
  // match. While the flag is still set there is no second interrupt.
  if (IsIRQEnabled() && !(s_state.SPUSTAT & STAT_IRQ9_FLAG) && (static_cast<u32>(s_state.irq_address) * 8) == address)
    TriggerRAMIRQ();
}

ALWAYS_INLINE u16 ReadRAMHalfword(u32 byte_address)
{
  // The mask wraps the address at the end of RAM, and bit 0 is dropped by the shift.
  return s_ram[(byte_address & RAM_MASK) >> 1];
}

ALWAYS_INLINE void WriteRAMHalfword(u32 byte_address, u16 value)
{
  s_ram[(byte_address & RAM_MASK) >> 1] = value;
}

// Stores a halfword at the transfer address and moves it on; the interrupt fires when the address reaches the target.
ALWAYS_INLINE void WriteTransferHalfword(u16 value)
{
  WriteRAMHalfword(s_state.transfer_address, value);
  s_state.transfer_address = (s_state.transfer_address + 2) & RAM_MASK;
  CheckRAMIRQ(s_state.transfer_address);
}

ALWAYS_INLINE bool IsVoiceReverbEnabled(u32 i)
{
  return ((s_state.reverb_on_register >> i) & 1u) != 0;
}

ALWAYS_INLINE bool IsVoiceNoiseEnabled(u32 i)
{
  return ((s_state.noise_enable_register >> i) & 1u) != 0;
}

ALWAYS_INLINE bool IsPitchModulationEnabled(u32 i)
{
  // Voice 0 has no voice before it to be modulated by, so its bit is ignored.
  return (i > 0 && ((s_state.pitch_modulation_enable_register >> i) & 1u) != 0);
}

ALWAYS_INLINE s16 GetVoiceNoiseLevel()
{
  // Only the low 16 bits of the shift register are heard, taken as a signed sample.
  return static_cast<s16>(static_cast<u16>(s_state.noise_level));
}

} // namespace
} // namespace SPU

// Restarts the voice from its start address. Nothing is decoded yet: SampleVoiceInline() first
// counts key_on_delay down and then fetches the first block.
void SPU::Voice::KeyOn()
{
  // Addresses count 8-byte units and a block takes 16 bytes, so the low bit is cleared to stay on
  // a block boundary.
  current_address = regs.start_address & ~1u;
  // Sample index 3, fraction 0. The interpolation window then starts at the first sample of the
  // new block instead of at the three carried over from an earlier one.
  counter = 0x3000;
  regs.adsr_volume = 0;
  // DecodeBlock() copies these last three samples to the front of the buffer, so leftovers of the
  // previous sound would otherwise become the history of this one.
  std::fill_n(samples.begin() + NUM_SAMPLES_FROM_LAST_ADPCM_BLOCK + 25, 3, s16(0));
  adpcm_last_samples = {};
  key_on_delay = KEY_ON_DELAY_SAMPLES;
  has_samples = false;
  ignore_loop_address = false;
  adsr_phase = ADSRPhase::Attack;
  UpdateADSREnvelope();
}

void SPU::Voice::KeyOff()
{
  // A second key off must not restart a release that is under way, and a silent voice has nothing
  // to release.
  if (adsr_phase == ADSRPhase::Off || adsr_phase == ADSRPhase::Release)
    return;

  adsr_phase = ADSRPhase::Release;
  UpdateADSREnvelope();
}

// Silences the voice at once, without a release phase.
void SPU::Voice::ForceOff()
{
  if (adsr_phase == ADSRPhase::Off)
    return;

  // Only the level and phase: the envelope stays as it was until the next key on loads the attack.
  regs.adsr_volume = 0;
  adsr_phase = ADSRPhase::Off;
}

// Expands one block of 28 four-bit samples into the buffer, behind the last three samples of the
// block before. Each sample is predicted from the two before it, so blocks must be decoded in
// playing order with adpcm_last_samples carried along.
void SPU::Voice::DecodeBlock(const ADPCMBlock& block)
{
  // Shifts of 13 to 15 would leave no bits of a 4-bit sample, and are treated as 9.
  const s32 shift = ((block.shift_filter & 0x0F) >= 13) ? 9 : (block.shift_filter & 0x0F);
  const u32 filter = block.shift_filter >> 4;
  const s32 f0 = s_filter_table_pos[filter];
  const s32 f1 = s_filter_table_neg[filter];

  // Has to come before the loop, which overwrites the end of the buffer.
  std::copy_n(samples.begin() + NUM_SAMPLES_FROM_LAST_ADPCM_BLOCK + 25, NUM_SAMPLES_FROM_LAST_ADPCM_BLOCK,
              samples.begin());

  s32 last0 = adpcm_last_samples[0];
  s32 last1 = adpcm_last_samples[1];
  s16* out = samples.data() + NUM_SAMPLES_FROM_LAST_ADPCM_BLOCK;
  for (u32 i = 0; i < NUM_SAMPLES_PER_ADPCM_BLOCK; i++)
  {
    // The low nibble of each byte comes first.
    const u32 nibble = (block.data[i / 2] >> ((i & 1) * 4)) & 0x0F;
    // The nibble is placed in the top bits of an s16 so that the right shift extends its sign: 0xF
    // becomes -4096 at shift 0 and -1 at shift 12.
    const s32 raw = static_cast<s16>(static_cast<u16>(nibble << 12)) >> shift;
    // With filter 1, nibble 1, shift 0 and a previous sample of 1000, this gives 4096 + (60000 >>
    // 6) = 5033. The clamped value is what the next prediction uses, so clipping carries forward.
    const s32 sample = Clamp16(raw + ((last0 * f0) >> 6) + ((last1 * f1) >> 6));
    out[i] = static_cast<s16>(sample);
    last1 = last0;
    last0 = sample;
  }

  adpcm_last_samples[0] = static_cast<s16>(last0);
  adpcm_last_samples[1] = static_cast<s16>(last1);
  current_block_flags = block.flags;
}

// Blends four neighbouring samples with Gaussian weights chosen by the fraction of the counter.
// For the last index, 27, it reads up to entry 30, the end of the buffer, which is why the counter
// must be brought below 28 before the next call.
ALWAYS_INLINE s32 SPU::Voice::Interpolate() const
{
  const u32 i = GetInterpolationIndex(counter);
  const u32 n = GetSampleIndex(counter);
  const s16* a = samples.data() + n;
  s32 out = (s32(s_gauss_table[0x0FF - i]) * s32(a[0])) >> 14;
  out += (s32(s_gauss_table[0x1FF - i]) * s32(a[1])) >> 14;
  out += (s32(s_gauss_table[0x100 + i]) * s32(a[2])) >> 14;
  out += (s32(s_gauss_table[i]) * s32(a[3])) >> 14;
  // The products were shifted by 14 only, keeping one extra bit until the sum is complete.
  return out >> 1;
}

namespace SPU
{
// The per-sample voice step, inlined into the frame loop.
ALWAYS_INLINE static std::pair<s32, s32> SampleVoiceInline(u32 voice_index);
} // namespace SPU

// An out-of-line entry to the same step; a call advances the voice by one sample, so it is no mere
// query.
std::pair<s32, s32> SPU::SampleVoice(u32 voice_index)
{
  return SampleVoiceInline(voice_index);
}

// Produces one sample of a voice and moves the voice on: it fetches a block if needed, applies the
// envelope, advances the read position and handles the end of the block, then scales by the left
// and right volumes. Levels are used before they are ticked, so a change is heard from the next
// sample on.
std::pair<s32, s32> SPU::SampleVoiceInline(u32 voice_index)
{
  Voice& voice = s_state.voices[voice_index];
  // With interrupts enabled even a silent voice keeps stepping through RAM, because the blocks it
  // passes can still match the interrupt address.
  if (!voice.IsOn() && !IsIRQEnabled())
  {
    voice.last_output = 0;
    return {0, 0};
  }

  if (!voice.has_samples)
  {
    if (voice.key_on_delay != 0)
    {
      // The end flag is cleared on the first sample of the delay, not when the key on is written.
      if (voice.key_on_delay == KEY_ON_DELAY_SAMPLES)
        s_state.endx_register &= ~(1u << voice_index);
      // During most of the delay a loop address written by the guest is overridden again: the mark
      // is dropped, and a first block with the loop-start flag sets the repeat address. A write
      // that comes when one delay sample or none is left stays in force.
      if (voice.key_on_delay >= 2)
      {
        voice.ignore_loop_address = false;
        // The second byte of a block holds its flags; it is read straight from RAM because the
        // block is not decoded yet.
        const u8 flags = reinterpret_cast<const u8*>(s_ram)[(voice.current_address * 8u + 1) & RAM_MASK];
        if (flags & 0x04)
          voice.regs.repeat_address = voice.current_address;
      }
      voice.key_on_delay--;
      voice.last_output = 0;
      return {0, 0};
    }

    const u32 address = voice.current_address * 8u;
    CheckRAMIRQ(address);
    // A block spans two 8-byte units and the interrupt address may name either, so both halves are
    // checked.
    CheckRAMIRQ((address + 8) & 0x7FFF8);

    ADPCMBlock block;
    if (address <= RAM_SIZE - sizeof(block)) [[likely]]
    {
      std::memcpy(&block, reinterpret_cast<const u8*>(s_ram) + address, sizeof(block));
    }
    else
    {
      // The block at the very end of RAM takes its second half from the start.
      std::memcpy(&block, reinterpret_cast<const u8*>(s_ram) + address, 8);
      std::memcpy(reinterpret_cast<u8*>(&block) + 8, s_ram, 8);
    }

    voice.DecodeBlock(block);
    voice.has_samples = true;
    // Bit 2 marks the start of a loop. An address written by the guest takes precedence over it.
    if ((voice.current_block_flags & 0x04) && !voice.ignore_loop_address)
      voice.regs.repeat_address = voice.current_address;
  }

  s32 sample = 0;
  // At volume 0 the result is 0 anyway, so the interpolation is skipped; the position below still
  // advances.
  if (voice.regs.adsr_volume != 0)
  {
    const s32 source = IsVoiceNoiseEnabled(voice_index) ? s32(GetVoiceNoiseLevel()) : voice.Interpolate();
    sample = (source * s32(voice.regs.adsr_volume)) >> 15;
  }
  // Kept before the left and right volumes are applied: the next voice uses it for pitch
  // modulation and GenerateFrame() for the capture buffers.
  voice.last_output = sample;

  if (voice.IsOn())
    voice.TickADSR();

  u32 step = voice.regs.sample_rate;
  if (IsPitchModulationEnabled(voice_index))
  {
    // Voices run in ascending order, so this is the previous voice's output for the same frame. It
    // becomes a factor from 0 to 0xFFFF, where 0x8000 leaves the pitch as it is: an output of
    // 0x4000 gives 0xC000 and turns a step of 0x1000 into 0x1800.
    const s32 factor = Clamp16(s_state.voices[voice_index - 1].last_output) + 0x8000;
    // The rate is sign-extended before the product, so a rate of 0x8000 or more does not scale
    // like a plain unsigned number.
    step = (static_cast<u32>(s32(static_cast<s16>(step)) * factor) >> 15) & 0xFFFF;
  }
  // 0x1000 advances one source sample per output sample, so the limit is just under four. From
  // index 27 the counter can then reach index 31 at most, which still fits its five index bits.
  step = std::min<u32>(step, 0x3FFF);

  voice.counter += step;
  const u32 sample_index = GetSampleIndex(voice.counter);
  if (sample_index >= NUM_SAMPLES_PER_ADPCM_BLOCK)
  {
    // The overshoot and the fraction carry into the next block, so the pitch stays even across the
    // boundary: index 30 becomes 2.
    voice.counter = (voice.counter & ~(0x1Fu << 12)) | ((sample_index - NUM_SAMPLES_PER_ADPCM_BLOCK) << 12);
    voice.has_samples = false;
    // One 16-byte block, in 8-byte units.
    voice.current_address += 2;

    // Bit 0 marks the last block of a sample. The jump to the repeat address happens even when the
    // voice is then switched off.
    if (voice.current_block_flags & 0x01)
    {
      s_state.endx_register |= (1u << voice_index);
      voice.current_address = voice.regs.repeat_address & ~1u;

      // A sample without the repeat flag ends here, unless it plays noise.
      if (!(voice.current_block_flags & 0x02) && !IsVoiceNoiseEnabled(voice_index))
      {
        voice.key_on_delay = 0;
        voice.ForceOff();
      }
    }
  }

  const s32 left = (sample * s32(voice.left_volume.current_level)) >> 15;
  const s32 right = (sample * s32(voice.right_volume.current_level)) >> 15;
  TickSweep(voice.left_volume);
  TickSweep(voice.right_volume);
  return {left, right};
}

// Advances the noise generator shared by all voices, at a rate set by bits 8 to 13 of SPUCNT.
// noise_count runs on whatever the rate, and its bits decide whether this sample shifts the
// register.
void SPU::UpdateNoise()
{
  const u32 clock = (s_state.SPUCNT >> 8) & 0x3F;
  const u32 c = s_state.noise_count++;
  if (clock < 0x3C)
  {
    const u32 shift = 14 - (clock >> 2);
    // The register moves only at the start of a period of 1 << shift samples, and only in the
    // eighths whose bit is set. Clock 0 has periods of 16384 samples and uses 4 of 8; clock 0x3B
    // has periods of one sample and uses 7 of 8. From 0x3C on every sample counts.
    if ((c & ((1u << shift) - 1)) != 0 || !((s_clocked_eighths_by_step[clock & 3] >> ((c >> shift) & 7)) & 1))
      return;
  }

  const u32 level = s_state.noise_level;
  const u32 feedback = ((level >> 15) ^ (level >> 12) ^ (level >> 11) ^ (level >> 10)) & 1;
  // The final inversion lets the register leave 0, where it would otherwise stay for good. From
  // the reset value 1 the next value is 3.
  s_state.noise_level = ((level << 1) | feedback) ^ 1;
}

// Applies the key on and key off bits collected since the last call, then clears them so that each
// write acts once.
void SPU::ProcessKeys()
{
  const u32 key_on = s_state.key_on_register;
  const u32 key_off = s_state.key_off_register;
  if ((key_on | key_off) == 0)
    return;

  s_state.key_on_register = 0;
  s_state.key_off_register = 0;
  for (u32 i = 0; i < NUM_VOICES; i++)
  {
    // Off comes before on, so a voice with both bits set ends up in its attack phase.
    if (key_off & (1u << i))
      s_state.voices[i].KeyOff();
    if (key_on & (1u << i))
      s_state.voices[i].KeyOn();
  }
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Reverb
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

namespace SPU
{
namespace
{

// Half-band filter: the centre tap and the taps at odd distances 1, 3, ..., 19 from it (the even ones are 0).
constexpr s32 REVERB_FILTER_CENTRE = 16384;
// Twice the sum of these taps is 16382, and with the centre 32766. Downsampling divides by 32768
// and upsampling by 16384, so both pass a constant level almost unchanged: 1000 comes out as 999.
constexpr std::array<s32, 10> s_reverb_filter_odd_taps = {{10246, -2960, 1332, -616, 266, -103, 35, -10, 2, -1}};

// Work-area address of a register offset (halfwords) from the moving origin; past the end of RAM it continues at the
// start of the work area.
ALWAYS_INLINE u32 ReverbAddress(u32 offset)
{
  // With the work area at 0x3F000, an origin of 0x3FFF0 and an offset of 0x20 give 0x40010, which
  // continues at 0x3F010.
  u32 address = s_state.reverb_current_address + offset;
  if (address & 0x40000)
    address += s_state.reverb_base_address;
  return address & REVERB_ADDRESS_MASK;
}

ALWAYS_INLINE s32 ReverbRead(u32 offset)
{
  return static_cast<s16>(s_ram[ReverbAddress(offset)]);
}

ALWAYS_INLINE void ReverbWrite(u32 offset, s32 value)
{
  s_ram[ReverbAddress(offset)] = static_cast<u16>(static_cast<s16>(value));
}

ALWAYS_INLINE s32 ReverbReg(u32 index)
{
  return static_cast<s16>(s_state.reverb_registers[index]);
}

ALWAYS_INLINE u32 ReverbOffset(u32 index)
{
  // Offset registers count 8-byte units, which are four halfwords.
  return static_cast<u32>(s_state.reverb_registers[index]) * 4;
}

ALWAYS_INLINE u32 ReverbOffsetBefore(u32 index)
{
  // The halfword just before an offset, which holds the filter's result of the previous step since
  // the origin moves on by one each time. The mask keeps offset 0 from becoming a huge number.
  return (ReverbOffset(index) - 1) & REVERB_ADDRESS_MASK;
}

ALWAYS_INLINE s32 IIRFeedback(s32 value, s32 iir)
{
  // This coefficient flips the sign instead of following the formula below. For -0x8000 the
  // product would be 1 << 31, which does not fit in an s32, so it is 0.
  if (iir == -0x8000)
    return (value == -0x8000) ? 0 : (value * -0x10000);
  return value * (0x8000 - iir);
}

ALWAYS_INLINE s32 NegateCoefficient(s32 value)
{
  // 0x8000 does not fit in 16 bits, so the negation saturates.
  return (value == -0x8000) ? 0x7FFF : -value;
}

// One side of the network at 22050 Hz. The register indices differ per side; dDIFF is the other side's register.
ALWAYS_INLINE s32 ReverbSide(s32 in, bool enabled, u32 dSAME, u32 mSAME, u32 mDIFF, u32 dDIFF, u32 mCOMB1, u32 mCOMB2,
                             u32 mCOMB3, u32 mCOMB4, u32 mAPF1, u32 mAPF2, u32 vIN)
{
  // With the master bit clear the work area is left unwritten, but the output below is still
  // computed from what it holds.
  if (enabled)
  {
    const s32 wall = ReverbReg(vWALL);
    const s32 iir = ReverbReg(vIIR);
    // Products in this function are shifted by 14, added in pairs and halved afterwards, which
    // keeps one more bit than shifting each by 15.
    const s32 wall_same = (ReverbRead(ReverbOffset(dSAME)) * wall) >> 14;
    const s32 wall_diff = (ReverbRead(ReverbOffset(dDIFF)) * wall) >> 14;
    const s32 input = (ReverbReg(vIN) * in) >> 14;
    const s32 same = Clamp16((wall_same + input) >> 1);
    const s32 diff = Clamp16((wall_diff + input) >> 1);
    const s32 prev_same = ReverbRead(ReverbOffsetBefore(mSAME));
    const s32 prev_diff = ReverbRead(ReverbOffsetBefore(mDIFF));
    // A one-pole low-pass: the new reflection is weighted by vIIR and the previous result by the
    // rest. Both previous results were read above, before either write, so offsets that overlap do
    // not disturb them.
    ReverbWrite(ReverbOffset(mSAME), Clamp16((((same * iir) >> 14) + (IIRFeedback(prev_same, iir) >> 14)) >> 1));
    ReverbWrite(ReverbOffset(mDIFF), Clamp16((((diff * iir) >> 14) + (IIRFeedback(prev_diff, iir) >> 14)) >> 1));
  }

  // Four echoes at different distances, summed without a clamp; the first all-pass stage halves
  // and clamps the sum.
  const s32 comb = ((ReverbReg(vCOMB1) * ReverbRead(ReverbOffset(mCOMB1))) >> 14) +
                   ((ReverbReg(vCOMB2) * ReverbRead(ReverbOffset(mCOMB2))) >> 14) +
                   ((ReverbReg(vCOMB3) * ReverbRead(ReverbOffset(mCOMB3))) >> 14) +
                   ((ReverbReg(vCOMB4) * ReverbRead(ReverbOffset(mCOMB4))) >> 14);

  const s32 apf1_volume = ReverbReg(vAPF1);
  const s32 apf2_volume = ReverbReg(vAPF2);
  const u32 regs_apf1 = s_state.reverb_registers[mAPF1];
  const u32 regs_apf2 = s_state.reverb_registers[mAPF2];
  // The all-pass delay is relative to its write position, and the difference wraps at 16 bits
  // before it is scaled to halfwords.
  const s32 src1 = ReverbRead(((regs_apf1 - s_state.reverb_registers[dAPF1]) & 0xFFFF) * 4);
  const s32 apf1 = Clamp16((comb + ((NegateCoefficient(apf1_volume) * src1) >> 14)) >> 1);
  const s32 src2 = ReverbRead(((regs_apf2 - s_state.reverb_registers[dAPF2]) & 0xFFFF) * 4);
  // The second stage takes the output of the first, src1 plus its feedback, and subtracts its own
  // delayed value in the same expression.
  const s32 apf2 =
      Clamp16(((((NegateCoefficient(apf2_volume) * src2) >> 14) + ((apf1 * apf1_volume) >> 14)) >> 1) + src1);
  const s32 result = Clamp16(((apf2_volume * apf2) >> 15) + src2);

  // Written last, because src1 and src2 have to be the delayed values and not the ones from this
  // step.
  if (enabled)
  {
    ReverbWrite(regs_apf1 * 4, apf1);
    ReverbWrite(regs_apf2 * 4, apf2);
  }

  return result;
}

// Filters 39 neighbouring input samples into one at half the rate. The window may start anywhere
// from 0 to 63 and then ends at entry 101 at the latest, inside the doubled buffer.
ALWAYS_INLINE s32 ReverbDownsample(const std::array<s16, 128>& buffer, u32 window)
{
  const s16* centre = buffer.data() + window + 19;
  s32 sum = REVERB_FILTER_CENTRE * s32(centre[0]);
  for (u32 k = 0; k < s_reverb_filter_odd_taps.size(); k++)
  {
    // Samples at equal distance on both sides share a tap, which halves the multiplications.
    const s32 distance = static_cast<s32>(2 * k + 1);
    sum += s_reverb_filter_odd_taps[k] * (s32(centre[-distance]) + s32(centre[distance]));
  }
  return Clamp16(sum >> 15);
}

// The upsampling filter is the odd taps, outermost first, mirrored: 20 taps.
ALWAYS_INLINE s32 ReverbUpsample(const std::array<s16, 64>& buffer, u32 start)
{
  const s16* taps = buffer.data() + start;
  s32 sum = 0;
  for (u32 k = 0; k < s_reverb_filter_odd_taps.size(); k++)
  {
    const s32 coefficient = s_reverb_filter_odd_taps[s_reverb_filter_odd_taps.size() - 1 - k];
    sum += coefficient * (s32(taps[k]) + s32(taps[19 - k]));
  }
  return Clamp16(sum >> 14);
}

} // namespace
} // namespace SPU

// Takes one 44100 Hz input pair and returns one output pair. The input is collected on every call,
// but the network runs only on odd positions; even positions return a stored result and odd ones
// the interpolated point between two results. The filters make the output lag the input.
std::pair<s32, s32> SPU::ProcessReverb(s32 left_in, s32 right_in)
{
  const u32 p = s_state.reverb_resample_buffer_position;
  // Each sample is stored twice, 64 entries apart, so that a filter window can be read in one
  // piece without wrapping.
  s_state.reverb_downsample_buffer[0][p] = s_state.reverb_downsample_buffer[0][p + 64] = static_cast<s16>(left_in);
  s_state.reverb_downsample_buffer[1][p] = s_state.reverb_downsample_buffer[1][p + 64] = static_cast<s16>(right_in);

  // The start of the 20 newest results, counting the one an odd position is about to store. For p
  // = 1 it is 13, and the window ends at 32, the second copy of entry 0.
  const u32 i = ((p >> 1) + 13) & 31;
  s32 left_out, right_out;
  if (!(p & 1))
  {
    // Half of the upsampling filter is a single centre tap, so on even positions the result ten
    // places back is used as it is.
    left_out = s_state.reverb_upsample_buffer[0][i + 9];
    right_out = s_state.reverb_upsample_buffer[1][i + 9];
  }
  else
  {
    // Chosen so that the window ends at the sample just stored: for p = 1 it starts at 27 and ends
    // at 65, the second copy of entry 1.
    const u32 window = (p + 26) & 63;
    const s32 in_left = ReverbDownsample(s_state.reverb_downsample_buffer[0], window);
    const s32 in_right = ReverbDownsample(s_state.reverb_downsample_buffer[1], window);

    const bool enabled = (s_state.SPUCNT & CNT_REVERB_MASTER_ENABLE) != 0;
    // Each side reads the other's dDIFF register, which is what crosses the echoes between left
    // and right. Both sides run before the origin moves.
    const s32 result_left = ReverbSide(in_left, enabled, dLSAME, mLSAME, mLDIFF, dRDIFF, mLCOMB1, mLCOMB2, mLCOMB3,
                                       mLCOMB4, mLAPF1, mLAPF2, vLIN);
    const s32 result_right = ReverbSide(in_right, enabled, dRSAME, mRSAME, mRDIFF, dLDIFF, mRCOMB1, mRCOMB2, mRCOMB3,
                                        mRCOMB4, mRAPF1, mRAPF2, vRIN);

    const u32 half = p >> 1;
    s_state.reverb_upsample_buffer[0][half] = s_state.reverb_upsample_buffer[0][half + 32] =
        static_cast<s16>(result_left);
    s_state.reverb_upsample_buffer[1][half] = s_state.reverb_upsample_buffer[1][half + 32] =
        static_cast<s16>(result_right);

    // The origin moves by one halfword per step, which makes the work area a ring from the base
    // address to the end of RAM.
    s_state.reverb_current_address = (s_state.reverb_current_address + 1) & REVERB_ADDRESS_MASK;
    if (s_state.reverb_current_address == 0)
      s_state.reverb_current_address = s_state.reverb_base_address;

    // Has to follow the store above, since the newest result is the last tap.
    left_out = ReverbUpsample(s_state.reverb_upsample_buffer[0], i);
    right_out = ReverbUpsample(s_state.reverb_upsample_buffer[1], i);
  }

  s_state.reverb_resample_buffer_position = (p + 1) & 63;
  return {left_out, right_out};
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Sample generation
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

namespace SPU
{
namespace
{

// The carry has a different unit when overclocked: plain ticks normally, ticks times the
// denominator otherwise. A carry from one mode has no meaning in the other.
ALWAYS_INLINE bool IsOverclocked()
{
  return g_settings.cpu_overclock_active;
}

// Samples due after ticks, given the carry; the carry is updated only when asked.
ALWAYS_INLINE u32 TicksToSamples(u32 ticks, u32* carry)
{
  if (!IsOverclocked())
  {
    const u32 total = ticks + *carry;
    *carry = total % SYSCLK_TICKS_PER_SAMPLE;
    return total / SYSCLK_TICKS_PER_SAMPLE;
  }

  // Multiplying by the denominator instead of dividing the ticks keeps the count exact for any
  // ratio. The 64-bit total prevents an overflow over long intervals.
  const u64 total = static_cast<u64>(ticks) * g_settings.cpu_overclock_denominator + *carry;
  *carry = static_cast<u32>(total % s_state.cpu_tick_divider);
  return static_cast<u32>(total / s_state.cpu_tick_divider);
}

ALWAYS_INLINE u32 GetPendingSampleCount()
{
  // A copy, so that asking does not use up any time.
  u32 carry = s_state.ticks_carry;
  return TicksToSamples(static_cast<u32>(std::max(s_state.sample_event.GetTicksSinceLastExecution(), 0)), &carry);
}

// The ticks before now at which the sample remaining_samples from the end of this batch falls.
ALWAYS_INLINE u32 GetSampleTickOffset(u32 remaining_samples)
{
  // The last sample of a batch (1 remaining) lies just ticks_carry before now, and each earlier
  // one a sample period further back. It relies on Execute() having updated the carry already.
  if (!IsOverclocked())
    return (remaining_samples - 1) * SYSCLK_TICKS_PER_SAMPLE + s_state.ticks_carry;

  return static_cast<u32>(
      ((static_cast<u64>(remaining_samples - 1) * SYSCLK_TICKS_PER_SAMPLE * g_settings.cpu_overclock_numerator) +
       s_state.ticks_carry) /
      g_settings.cpu_overclock_denominator);
}

void UpdateClockRatio()
{
  if (IsOverclocked())
  {
    const u64 numerator = g_settings.cpu_overclock_numerator;
    const u64 denominator = g_settings.cpu_overclock_denominator;
    // Rounded up, so an event of this length always covers a whole sample; the exact ratio is kept
    // in cpu_tick_divider.
    s_state.cpu_ticks_per_sample =
        static_cast<u32>((SYSCLK_TICKS_PER_SAMPLE * numerator + denominator - 1) / denominator);
    s_state.cpu_tick_divider = static_cast<u32>(SYSCLK_TICKS_PER_SAMPLE * numerator);
  }
  else
  {
    s_state.cpu_ticks_per_sample = SYSCLK_TICKS_PER_SAMPLE;
    s_state.cpu_tick_divider = SYSCLK_TICKS_PER_SAMPLE;
  }
}

} // namespace
} // namespace SPU

// Sets how often the sample event fires. It depends on SPUCNT, the clock ratio and the size of the
// stream buffer, so it must be called again after a change to any of them.
void SPU::UpdateEventInterval()
{
  // RAM interrupts need every sample at its own moment; otherwise a stream buffer at a time. The ring
  // holds one frame less than its size and takes whole chunks, so a full buffer's worth would always lose
  // its last chunk: a batch is one chunk short of the buffer, which a drained stream takes whole.
  const bool exact = (s_state.SPUCNT & (CNT_ENABLE | CNT_IRQ_ENABLE)) == (CNT_ENABLE | CNT_IRQ_ENABLE);
  u32 batch = 1;
  if (!exact && s_state.audio_stream)
  {
    const u32 buffer_size = s_state.audio_stream->GetBufferSize();
    batch = (buffer_size > AudioStream::CHUNK_SIZE) ? (buffer_size - AudioStream::CHUNK_SIZE) : 1u;
  }
  const s32 interval = static_cast<s32>(
      std::min<u64>(static_cast<u64>(s_state.cpu_ticks_per_sample) * batch, TimingEvents::MAX_STATE_TICKS));
  // An unchanged interval leaves the running event alone, so that frequent SPUCNT writes do not
  // keep pushing it back.
  if (s_state.sample_event.IsActive() && s_state.sample_event.GetInterval() == interval)
    return;

  const u32 carry_ticks =
      IsOverclocked() ? (s_state.ticks_carry / g_settings.cpu_overclock_denominator) : s_state.ticks_carry;
  s_state.sample_event.interval = interval;
  // The carry is time already spent toward the next sample, so the first interval is shorter by
  // that much, but never below 1 tick.
  s_state.sample_event.Schedule(std::max(interval - static_cast<s32>(carry_ticks), 1));
}

void SPU::CPUClockChanged()
{
  UpdateClockRatio();
  // The carry was measured in the old clock's unit; dropping it loses less than one sample.
  s_state.ticks_carry = 0;

  // The sample event runs from Reset() to Shutdown(); outside that there is nothing to reschedule.
  if (s_state.sample_event.IsActive())
    UpdateEventInterval();
}

// Turns elapsed ticks into frames and writes them to the stream in as many pieces as the stream
// offers. Less than one sample's worth of ticks stays in the carry for the next call.
void SPU::Execute(void* param, s32 ticks, s32 ticks_late)
{
  u32 remaining = TicksToSamples(static_cast<u32>(std::max(ticks, 0)), &s_state.ticks_carry);
  if (remaining == 0)
    return;

  // Muting swaps only the destination, so voices, interrupts, CD audio and capture run on as
  // before.
  AudioStream* stream = s_state.audio_output_muted ? s_state.null_audio_stream.get() : s_state.audio_stream.get();
  while (remaining > 0)
  {
    s16* buffer;
    u32 frames = remaining;
    stream->BeginWrite(&buffer, &frames);

    u32 count;
    // Tested again for each piece, because the event can become active or inactive between frames.
    if (s_state.transfer_event.IsActive())
    {
      // Interleave transfers and voices sample by sample.
      RunTransferUntilFrame(remaining);
      count = 1;
    }
    else
    {
      count = std::min(frames, remaining);
    }

    for (u32 i = 0; i < count; i++)
      GenerateFrame(buffer + i * 2);

    // The capture gets the same frames as the stream, muted or not, and is stopped if it cannot
    // take them.
    if (MediaCapture* capture = System::GetMediaCapture())
    {
      if (!capture->DeliverAudioFrames(buffer, count))
        System::StopMediaCapture();
    }

    stream->EndWrite(count);
    remaining -= count;
  }
}

// Builds one stereo frame. Dry and reverb sums are kept in 32 bits and clamped only where they
// enter the reverb and at the end, so voices that cancel out do not clip on the way. The captured
// samples and the key registers follow after the output.
void SPU::GenerateFrame(s16* frame)
{
  s32 dry_left = 0, dry_right = 0, reverb_left = 0, reverb_right = 0;
  for (u32 i = 0; i < NUM_VOICES; i++)
  {
    const auto [left, right] = SampleVoiceInline(i);
    dry_left += left;
    dry_right += right;
    if (IsVoiceReverbEnabled(i))
    {
      reverb_left += left;
      reverb_right += right;
    }
  }

  // Clears only the voices, and comes before the CD mix so that CD audio stays audible. The voices
  // have already advanced, so their timing is the same muted or not.
  if (!(s_state.SPUCNT & CNT_UNMUTE))
    dry_left = dry_right = reverb_left = reverb_right = 0;

  // Comes after the voice loop, so all voices hear the same noise value within a frame.
  UpdateNoise();

  // Taken every sample, so that CD audio does not back up while it is not mixed.
  const u32 cd_frame = CDROM::GetAudioFrame();
  const s16 cd_left = static_cast<s16>(static_cast<u16>(cd_frame));
  const s16 cd_right = static_cast<s16>(static_cast<u16>(cd_frame >> 16));
  if (s_state.SPUCNT & CNT_CD_AUDIO_ENABLE)
  {
    const s32 cd_mix_left = (s32(cd_left) * s32(s_state.cd_audio_volume_left)) >> 15;
    const s32 cd_mix_right = (s32(cd_right) * s32(s_state.cd_audio_volume_right)) >> 15;
    dry_left += cd_mix_left;
    dry_right += cd_mix_right;
    if (s_state.SPUCNT & CNT_CD_AUDIO_REVERB)
    {
      reverb_left += cd_mix_left;
      reverb_right += cd_mix_right;
    }
  }

  // The reverb buffers hold 16-bit samples, and an unclamped sum would wrap around when stored.
  reverb_left = Clamp16(reverb_left);
  reverb_right = Clamp16(reverb_right);
  s_last_reverb_input = {static_cast<s16>(reverb_left), static_cast<s16>(reverb_right)};
  const auto [reverb_out_left, reverb_out_right] = ProcessReverb(reverb_left, reverb_right);
  const s32 scaled_reverb_left = (s32(s_state.reverb_out_volume_left) * reverb_out_left) >> 15;
  const s32 scaled_reverb_right = (s32(s_state.reverb_out_volume_right) * reverb_out_right) >> 15;
  s_last_reverb_output = {scaled_reverb_left, scaled_reverb_right};

  const s32 left = Clamp16(dry_left + scaled_reverb_left);
  const s32 right = Clamp16(dry_right + scaled_reverb_right);
  // The main volume is used before its sweep is ticked, as with the voice volumes.
  frame[0] = static_cast<s16>((s32(s_state.main_volume_left.current_level) * left) >> 15);
  frame[1] = static_cast<s16>((s32(s_state.main_volume_right.current_level) * right) >> 15);
  TickSweep(s_state.main_volume_left);
  TickSweep(s_state.main_volume_right);

  // Capture buffers: CD audio as delivered, and voices 1 and 3 after their envelopes.
  const u32 position = s_state.capture_buffer_position;
  const std::array<s32, 4> captured = {
      {cd_left, cd_right, Clamp16(s_state.voices[1].last_output), Clamp16(s_state.voices[3].last_output)}};
  for (u32 i = 0; i < captured.size(); i++)
  {
    // Four ring buffers lie one after the other at the start of RAM. The position stays below
    // CAPTURE_BUFFER_SIZE, a power of two, so the OR acts as an addition.
    const u32 address = (position | (i * CAPTURE_BUFFER_SIZE)) & RAM_MASK;
    WriteRAMHalfword(address, static_cast<u16>(static_cast<s16>(captured[i])));
    CheckRAMIRQ(address);
  }

  // The position is a byte offset, so it moves by 2 for each sample and wraps at the end of the
  // buffer.
  const u32 new_position = (position + 2) & (CAPTURE_BUFFER_SIZE - 1);
  s_state.capture_buffer_position = static_cast<u16>(new_position);
  s_state.SPUSTAT = (new_position >= CAPTURE_BUFFER_SIZE / 2) ? (s_state.SPUSTAT | STAT_SECOND_HALF_CAPTURE)
                                                              : (s_state.SPUSTAT & ~STAT_SECOND_HALF_CAPTURE);

  // True on every second frame, so key writes take effect at half the sample rate, and two writes
  // to the same half register between checks leave only the later one.
  if (!((position + 2) & 2))
    ProcessKeys();
}

// Brings the samples up to the present without running the transfer event first. ExecuteTransfer()
// needs this form, as GeneratePendingSamples() would call back into it.
void SPU::GenerateSamplesOnly()
{
  if (s_state.sample_event.IsActive())
    s_state.sample_event.InvokeEarly(GetPendingSampleCount() > 0);
}

// Brings both events up to the present. Code calls it before it changes or reads anything the
// mixer uses, so that the time already passed is rendered with the old values.
void SPU::GeneratePendingSamples()
{
  // The transfer goes first: it generates the samples itself and interleaves them with its
  // halfwords.
  if (s_state.transfer_event.IsActive())
    s_state.transfer_event.InvokeEarly(false);

  GenerateSamplesOnly();
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Transfers and interrupts
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void SPU::TriggerRAMIRQ()
{
  DEBUG_LOG("SPU RAM IRQ at 0x{:05X}", static_cast<u32>(s_state.irq_address) * 8);
  // The flag stays set until the guest clears the interrupt enable bit, which WriteSPUCNT() also
  // uses to lower the line.
  s_state.SPUSTAT |= STAT_IRQ9_FLAG;
  InterruptController::SetLineState(InterruptController::IRQ::SPU, true);
}

// Accesses are compared with the interrupt address only at the moment they happen. After the
// address changes, this compares the places where the transfer and the voices already are.
void SPU::CheckForLateRAMIRQs()
{
  CheckRAMIRQ(s_state.transfer_address);
  for (const Voice& voice : s_state.voices)
  {
    // A voice without a block has not made its fetch yet and will be checked then.
    if (!voice.has_samples)
      continue;

    const u32 address = voice.current_address * 8u;
    CheckRAMIRQ(address);
    CheckRAMIRQ((address + 8) & 0x7FFF8);
  }
}

// Asks for DMA when the FIFO is empty while writing and when it is full while reading, so data
// moves in whole FIFO loads. Status bit 7 is set for either direction, and bit 9 or bit 8 tells
// which.
void SPU::UpdateDMARequest()
{
  bool request;
  switch (GetTransferMode())
  {
  case RAMTransferMode::DMAWrite:
    request = s_state.transfer_fifo.IsEmpty();
    s_state.SPUSTAT = (s_state.SPUSTAT & ~STAT_DMA_REQUEST_MASK) | (u16(request) << 9) | (u16(request) << 7);
    break;

  case RAMTransferMode::DMARead:
    request = s_state.transfer_fifo.IsFull();
    s_state.SPUSTAT = (s_state.SPUSTAT & ~STAT_DMA_REQUEST_MASK) | (u16(request) << 8) | (u16(request) << 7);
    break;

  default:
    request = false;
    s_state.SPUSTAT &= ~STAT_DMA_REQUEST_MASK;
    break;
  }

  // May run the transfer at once, re-entering DMAWrite or DMARead.
  DMA::SetRequest(DMA::Channel::SPU, request);
}

namespace SPU
{
namespace
{

// The state in which the current mode's transfer has nothing more to do.
ALWAYS_INLINE bool IsTransferAtEnd(bool read_mode)
{
  return read_mode ? s_state.transfer_fifo.IsFull() : s_state.transfer_fifo.IsEmpty();
}

} // namespace
} // namespace SPU

// Starts or stops the transfer event to match the mode and the FIFO, and sets the busy bit, which
// is only ever set for reads. With keep_carry the leftover ticks survive a start; only loading a
// state wants that, because a new transfer must not inherit time from an old one.
void SPU::UpdateTransferEvent(bool keep_carry)
{
  const RAMTransferMode mode = GetTransferMode();
  TimingEvent& event = s_state.transfer_event;
  if (mode == RAMTransferMode::DMARead)
  {
    if (s_state.transfer_fifo.IsFull())
    {
      event.Deactivate();
    }
    else if (!event.IsActive())
    {
      if (!keep_carry)
        s_state.transfer_event_ticks_carry = s_state.frame_transfer_ticks = 0;
      // Long enough to fill the remaining space in one go.
      event.Schedule(static_cast<s32>(s_state.transfer_fifo.GetSpace() * TRANSFER_TICKS_PER_HALFWORD_READ));
    }

    s_state.SPUSTAT =
        event.IsActive() ? (s_state.SPUSTAT | STAT_TRANSFER_BUSY) : (s_state.SPUSTAT & ~STAT_TRANSFER_BUSY);
  }
  else if (mode == RAMTransferMode::ManualWrite || mode == RAMTransferMode::DMAWrite)
  {
    if (s_state.transfer_fifo.IsEmpty())
    {
      event.Deactivate();
    }
    else if (!event.IsActive())
    {
      if (!keep_carry)
        s_state.transfer_event_ticks_carry = s_state.frame_transfer_ticks = 0;
      event.Schedule(static_cast<s32>(s_state.transfer_fifo.GetSize() * TRANSFER_TICKS_PER_HALFWORD_WRITE));
    }

    s_state.SPUSTAT &= ~STAT_TRANSFER_BUSY;
  }
  else
  {
    event.Deactivate();
    s_state.SPUSTAT &= ~STAT_TRANSFER_BUSY;
  }
}

// Spends a budget of ticks on moving halfwords between RAM and the FIFO. The outer loop is needed
// because raising the DMA request can refill or empty the FIFO within the call, which gives the
// remaining ticks new work.
void SPU::RunTransfer(s32 ticks, bool from_event)
{
  TransferFIFO& fifo = s_state.transfer_fifo;
  bool read_mode = (GetTransferMode() == RAMTransferMode::DMARead);
  ticks += static_cast<s32>(s_state.transfer_event_ticks_carry);

  while (ticks >= static_cast<s32>(read_mode ? TRANSFER_TICKS_PER_HALFWORD_READ : TRANSFER_TICKS_PER_HALFWORD_WRITE) &&
         !IsTransferAtEnd(read_mode))
  {
    if (read_mode)
    {
      while (ticks >= static_cast<s32>(TRANSFER_TICKS_PER_HALFWORD_READ) && !fifo.IsFull())
      {
        fifo.Push(ReadRAMHalfword(s_state.transfer_address));
        // The address is moved before the check, so the interrupt belongs to the next halfword and
        // not to the one just read.
        s_state.transfer_address = (s_state.transfer_address + 2) & RAM_MASK;
        CheckRAMIRQ(s_state.transfer_address);
        ticks -= TRANSFER_TICKS_PER_HALFWORD_READ;
      }
    }
    else
    {
      while (ticks >= static_cast<s32>(TRANSFER_TICKS_PER_HALFWORD_WRITE) && !fifo.IsEmpty())
      {
        WriteTransferHalfword(fifo.Pop());
        ticks -= TRANSFER_TICKS_PER_HALFWORD_WRITE;
      }
    }

    if (from_event)
    {
      // Time the DMA itself took is not available to the transfer.
      const s32 before = CPU::g_state.pending_ticks;
      UpdateDMARequest();
      ticks -= CPU::g_state.pending_ticks - before;
    }
    else
    {
      UpdateDMARequest();
    }

    // The DMA request may have run other code, so the mode is read again rather than assumed.
    read_mode = (GetTransferMode() == RAMTransferMode::DMARead);
  }

  // Leftover ticks count only while there is data waiting. Without this a transfer that sat idle
  // would save up time and then move too much at once.
  s_state.transfer_event_ticks_carry = (ticks <= 0 || IsTransferAtEnd(read_mode)) ? 0 : static_cast<u32>(ticks);
}

void SPU::ExecuteTransfer(void* param, s32 ticks, s32 ticks_late)
{
  // While it renders the pending samples, Execute() also runs the transfer up to each of them and
  // notes the time used in frame_transfer_ticks.
  GenerateSamplesOnly();

  // Only the time after the last sample is left: with 100 ticks passed and 60 used between
  // samples, 40 remain.
  RunTransfer(std::max(ticks - static_cast<s32>(s_state.frame_transfer_ticks), 0), true);
  s_state.frame_transfer_ticks = 0;

  const bool read_mode = (GetTransferMode() == RAMTransferMode::DMARead);
  if (IsTransferAtEnd(read_mode))
  {
    s_state.SPUSTAT &= ~STAT_TRANSFER_BUSY;
    s_state.transfer_event.Deactivate();
    return;
  }

  s_state.SPUSTAT = read_mode ? (s_state.SPUSTAT | STAT_TRANSFER_BUSY) : (s_state.SPUSTAT & ~STAT_TRANSFER_BUSY);
  const u32 halfwords = read_mode ? s_state.transfer_fifo.GetSpace() : s_state.transfer_fifo.GetSize();
  const s32 ticks_needed =
      static_cast<s32>(halfwords * (read_mode ? TRANSFER_TICKS_PER_HALFWORD_READ : TRANSFER_TICKS_PER_HALFWORD_WRITE));
  // Ticks already saved toward the next halfword shorten the wait; the minimum of 1 keeps the
  // event in the future.
  s_state.transfer_event.Schedule(std::max(ticks_needed - static_cast<s32>(s_state.transfer_event_ticks_carry), 1));
}

// Runs the transfer up to the moment of one sample of the current batch, so that the voice decodes
// the RAM as it was then.
void SPU::RunTransferUntilFrame(u32 remaining_samples)
{
  // Measured from the last run of the transfer event. If that event started after this sample, the
  // value is negative and nothing is moved.
  const s32 target =
      s_state.transfer_event.GetTicksSinceLastExecution() - static_cast<s32>(GetSampleTickOffset(remaining_samples));
  const s32 ticks = target - static_cast<s32>(s_state.frame_transfer_ticks);
  if (ticks <= 0)
    return;

  RunTransfer(ticks, false);
  // Stores the total and not the difference, so the next sample runs only what lies in between.
  s_state.frame_transfer_ticks = static_cast<u32>(target);
}

// Queues words from DMA, low halfword first. What does not fit is dropped: 8 halfwords offered to
// 6 free places lose the last 2. The data reaches RAM later, through the transfer event.
void SPU::DMAWrite(const u32* words, u32 word_count)
{
  TransferFIFO& fifo = s_state.transfer_fifo;
  const u32 halfwords = word_count * 2;
  const u32 pushed = std::min(halfwords, fifo.GetSpace());
  for (u32 i = 0; i < pushed; i++)
    fifo.Push(static_cast<u16>(words[i / 2] >> ((i & 1) * 16)));

  if (pushed < halfwords)
    WARNING_LOG("Transfer FIFO overflow, dropping {} halfwords", halfwords - pushed);

  // The request is updated first because it may run more DMA; the event is then set up for the
  // FIFO as it is after that.
  UpdateDMARequest();
  UpdateTransferEvent(false);
}

// Fills words from the FIFO, low halfword first. When the FIFO runs dry, the last halfword read is
// repeated, or 0 if there was none.
void SPU::DMARead(u32* words, u32 word_count)
{
  TransferFIFO& fifo = s_state.transfer_fifo;
  const u32 halfwords = word_count * 2;
  const u32 available = std::min(halfwords, fifo.GetSize());
  u16 last = 0;
  for (u32 i = 0; i < halfwords; i++)
  {
    if (i < available)
      last = fifo.Pop();

    const u32 shift = (i & 1) * 16;
    words[i / 2] = (words[i / 2] & ~(0xFFFFu << shift)) | (static_cast<u32>(last) << shift);
  }

  if (available < halfwords)
    WARNING_LOG("Transfer FIFO underflow, filling with 0x{:04X}", last);

  UpdateDMARequest();
  UpdateTransferEvent(false);
}

// Writes one halfword from the guest straight to RAM at the transfer address. Data still queued is
// written first, so that it lands at the lower addresses where it belongs.
void SPU::ManualTransferWrite(u16 value)
{
  // Voices must decode the old contents for the time that has already passed.
  GenerateSamplesOnly();

  const RAMTransferMode mode = GetTransferMode();
  if (!s_state.transfer_fifo.IsEmpty() && mode != RAMTransferMode::DMARead)
  {
    WARNING_LOG("FIFO not empty on manual SPU write, draining to hopefully avoid corruption. Game is silly.");
    if (mode == RAMTransferMode::ManualWrite || mode == RAMTransferMode::DMAWrite)
    {
      // DMA may refill the FIFO as it empties.
      while (!s_state.transfer_fifo.IsEmpty())
      {
        while (!s_state.transfer_fifo.IsEmpty())
          WriteTransferHalfword(s_state.transfer_fifo.Pop());
        UpdateDMARequest();
      }
      UpdateTransferEvent(false);
    }
  }

  // Manual data bypasses the FIFO.
  WriteRAMHalfword(s_state.transfer_address, value);
  s_state.transfer_address = (s_state.transfer_address + 2) & RAM_MASK;
  CheckRAMIRQ(s_state.transfer_address);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Registers
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

namespace SPU
{
namespace
{

// Replaces one half of a 32-bit register that the guest sees as two 16-bit ones; bit 1 of the
// offset picks the upper half.
ALWAYS_INLINE void SetHalf(u32* reg, u32 offset, u16 value)
{
  *reg = (offset & 2) ? ((*reg & 0x0000FFFFu) | (static_cast<u32>(value) << 16))
                      : ((*reg & 0xFFFF0000u) | static_cast<u32>(value));
}

ALWAYS_INLINE u16 GetHalf(u32 reg, u32 offset)
{
  return static_cast<u16>((offset & 2) ? (reg >> 16) : reg);
}

// Voice registers only influence sound while the voice can be sounding, is about to be keyed on, or IRQs need exact
// timing.
ALWAYS_INLINE bool VoiceNeedsCatchUp(u32 voice_index)
{
  return s_state.voices[voice_index].IsOn() || ((s_state.key_on_register >> voice_index) & 1u) || IsIRQEnabled();
}

u16 UnmappedRead(u32 offset)
{
  DEV_LOG("Unknown SPU register read: offset 0x{:X} (address 0x{:08X})", offset, offset | SPU_BASE);
  return 0xFFFF;
}

void UnmappedWrite(u32 offset, u16 value)
{
  DEV_LOG("Unknown SPU register write: offset 0x{:X} (address 0x{:08X}) value 0x{:04X}", offset, offset | SPU_BASE,
          value);
}

} // namespace
} // namespace SPU

u16 SPU::ReadVoiceRegister(u32 offset)
{
  const u32 voice_index = offset >> 4;
  Assert(voice_index < 24);

  const u32 reg_index = (offset >> 1) & 7;
  // Only the last two registers, the envelope volume and the repeat address, change while a voice
  // plays; the others hold what was written, so reading them costs no catching up.
  if (reg_index >= 6 && VoiceNeedsCatchUp(voice_index))
    GeneratePendingSamples();

  return s_state.voices[voice_index].regs.index[reg_index];
}

// Stores a voice register and updates what is derived from it. The elapsed samples are rendered
// first if the voice could have used the old value.
void SPU::WriteVoiceRegister(u32 offset, u16 value)
{
  const u32 voice_index = offset >> 4;
  DebugAssert(voice_index < 24);
  Voice& voice = s_state.voices[voice_index];
  if (VoiceNeedsCatchUp(voice_index))
    GeneratePendingSamples();

  switch (offset & 0xF)
  {
  case 0x0:
    voice.regs.volume_left = value;
    // A fixed volume applies from the next sample; a sweep begins at the level the voice has now.
    voice.left_volume.Reset(value);
    break;

  case 0x2:
    voice.regs.volume_right = value;
    voice.right_volume.Reset(value);
    break;

  case 0x4:
  case 0x6:
  case 0xC:
    voice.regs.index[(offset >> 1) & 7] = value;
    break;

  case 0x8:
  case 0xA:
    voice.regs.index[(offset >> 1) & 7] = value;
    // Reloads the current phase with the new settings. A silent voice needs none of this, as
    // KeyOn() loads them.
    if (voice.IsOn())
      voice.UpdateADSREnvelope();
    break;

  case 0xE:
    voice.regs.repeat_address = value;
    // From now on loop-start flags in the sample data no longer move the repeat address, until the
    // next key on.
    voice.ignore_loop_address = true;
    break;

  default:
    ERROR_LOG("Unknown SPU voice {} register write: offset 0x{:X} (address 0x{:08X}) value 0x{:04X}", voice_index,
              offset, offset | SPU_BASE, value);
    break;
  }
}

// Changes the control register and everything that depends on it: the FIFO, the voices, the
// interrupt, the event interval and DMA. Work that belongs to the old mode is finished before the
// new value is stored, and the updates at the end read the stored value.
void SPU::WriteSPUCNT(u16 value)
{
  GeneratePendingSamples();

  const u16 old_value = s_state.SPUCNT;
  const RAMTransferMode old_mode = GetTransferMode();
  const RAMTransferMode new_mode =
      static_cast<RAMTransferMode>((value & CNT_RAM_TRANSFER_MODE_MASK) >> CNT_RAM_TRANSFER_MODE_SHIFT);
  // Stopping a DMA write still delivers the queued halfwords to RAM; in any other mode the queued
  // data is discarded.
  if (new_mode == RAMTransferMode::Stopped && old_mode != RAMTransferMode::Stopped && !s_state.transfer_fifo.IsEmpty())
  {
    if (old_mode == RAMTransferMode::DMAWrite)
    {
      // Reported as the register write it is, not as this helper.
      if (LOGLEVEL_WARNING <= Log::GetLogLevel())
      {
        Log::WriteFmt(s_log_channel, "WriteRegister", LOGLEVEL_WARNING,
                      "Draining write SPU transfer FIFO with {} bytes left", s_state.transfer_fifo.GetSize() * 2);
      }
      while (!s_state.transfer_fifo.IsEmpty())
        WriteTransferHalfword(s_state.transfer_fifo.Pop());
    }
    else
    {
      s_state.transfer_fifo.Clear();
    }
  }

  // Only the change from enabled to disabled counts, so repeated writes with the bit clear do
  // nothing here.
  if ((old_value & CNT_ENABLE) && !(value & CNT_ENABLE))
  {
    // Disabling the SPU silences every voice at once.
    for (Voice& voice : s_state.voices)
    {
      // Also cancels a key on that is still in its delay.
      voice.key_on_delay = 0;
      voice.ForceOff();
    }
  }

  s_state.SPUCNT = value;
  // The mode bits of the status register mirror those just written.
  s_state.SPUSTAT = (s_state.SPUSTAT & ~STAT_MODE_MASK) | (value & STAT_MODE_MASK);

  if (!(value & CNT_IRQ_ENABLE))
  {
    s_state.SPUSTAT &= ~STAT_IRQ9_FLAG;
    InterruptController::SetLineState(InterruptController::IRQ::SPU, false);
  }
  else
  {
    // The transfer address may already be on the interrupt address; a match is reported at once
    // rather than at the next access.
    CheckRAMIRQ(s_state.transfer_address);
  }

  UpdateEventInterval();
  // Comes before the transfer event is set up, since DMA may fill or empty the FIFO at once.
  UpdateDMARequest();
  UpdateTransferEvent(false);
}

// Returns the stored value for registers that only the guest changes. Those that playback changes,
// such as the end flags, the status and the current volumes, are brought up to date first.
u16 SPU::ReadRegister(u32 offset)
{
  if (offset < VOICE_REGISTERS_END)
    return ReadVoiceRegister(offset);

  switch (offset)
  {
  case MAIN_VOL_L:
    return s_state.main_volume_left_reg;
  case MAIN_VOL_R:
    return s_state.main_volume_right_reg;
  case REVERB_OUT_VOL_L:
    return static_cast<u16>(s_state.reverb_out_volume_left);
  case REVERB_OUT_VOL_R:
    return static_cast<u16>(s_state.reverb_out_volume_right);
  case KON_LOW:
  case KON_HIGH:
    return GetHalf(s_state.key_on_register, offset);
  case KOFF_LOW:
  case KOFF_HIGH:
    return GetHalf(s_state.key_off_register, offset);
  case PMON_LOW:
  case PMON_HIGH:
    return GetHalf(s_state.pitch_modulation_enable_register, offset);
  case NON_LOW:
  case NON_HIGH:
    return GetHalf(s_state.noise_enable_register, offset);
  case EON_LOW:
  case EON_HIGH:
    return GetHalf(s_state.reverb_on_register, offset);
  case ENDX_LOW:
  case ENDX_HIGH:
    GeneratePendingSamples();
    return GetHalf(s_state.endx_register, offset);
  case REVERB_BASE:
    return s_state.reverb_base_address_reg;
  case IRQ_ADDR:
    return s_state.irq_address;
  case TRANSFER_ADDR:
    return s_state.transfer_address_reg;
  case TRANSFER_FIFO:
    return 0xFFFF;
  case SPUCNT_REG:
    return s_state.SPUCNT;
  case TRANSFER_CTRL:
    return s_state.transfer_control;
  case SPUSTAT_REG:
    GeneratePendingSamples();
    return s_state.SPUSTAT;
  case CD_VOL_L:
    return static_cast<u16>(s_state.cd_audio_volume_left);
  case CD_VOL_R:
    return static_cast<u16>(s_state.cd_audio_volume_right);
  case EXT_VOL_L:
    return static_cast<u16>(s_state.external_volume_left);
  case EXT_VOL_R:
    return static_cast<u16>(s_state.external_volume_right);
  case CUR_MAIN_VOL_L:
    GeneratePendingSamples();
    return static_cast<u16>(s_state.main_volume_left.current_level);
  case CUR_MAIN_VOL_R:
    GeneratePendingSamples();
    return static_cast<u16>(s_state.main_volume_right.current_level);
  default:
    break;
  }

  if (offset & 1)
    return UnmappedRead(offset);

  if (offset >= REGS_1DBC_START && offset < REVERB_REGS_START)
    return s_state.regs_1dbc[(offset - REGS_1DBC_START) / 2];

  if (offset >= REVERB_REGS_START && offset < VOICE_VOLUMES_START)
    return s_state.reverb_registers[(offset - REVERB_REGS_START) / 2];

  if (offset >= VOICE_VOLUMES_START && offset < REGS_1E60_START)
  {
    GeneratePendingSamples();
    // Four bytes per voice, the left level first and then the right.
    const Voice& voice = s_state.voices[(offset - VOICE_VOLUMES_START) / 4];
    return static_cast<u16>((offset & 2) ? voice.right_volume.current_level : voice.left_volume.current_level);
  }

  if (offset >= REGS_1E60_START && offset < REGS_1E60_END)
    return s_state.regs_1e60[(offset - REGS_1E60_START) / 2];

  return UnmappedRead(offset);
}

// Stores a register after rendering the samples that still belong to the old value. Registers that
// the mixer does not read, such as the external volume, are stored without catching up.
void SPU::WriteRegister(u32 offset, u16 value)
{
  if (offset < VOICE_REGISTERS_END)
  {
    WriteVoiceRegister(offset, value);
    return;
  }

  switch (offset)
  {
  case MAIN_VOL_L:
    GeneratePendingSamples();
    s_state.main_volume_left_reg = value;
    s_state.main_volume_left.Reset(value);
    return;
  case MAIN_VOL_R:
    GeneratePendingSamples();
    s_state.main_volume_right_reg = value;
    s_state.main_volume_right.Reset(value);
    return;
  case REVERB_OUT_VOL_L:
    GeneratePendingSamples();
    s_state.reverb_out_volume_left = static_cast<s16>(value);
    return;
  case REVERB_OUT_VOL_R:
    GeneratePendingSamples();
    s_state.reverb_out_volume_right = static_cast<s16>(value);
    return;
  case KON_LOW:
  case KON_HIGH:
    GeneratePendingSamples();
    SetHalf(&s_state.key_on_register, offset, value);
    return;
  case KOFF_LOW:
  case KOFF_HIGH:
    GeneratePendingSamples();
    SetHalf(&s_state.key_off_register, offset, value);
    return;
  case PMON_LOW:
  case PMON_HIGH:
    GeneratePendingSamples();
    SetHalf(&s_state.pitch_modulation_enable_register, offset, value);
    return;
  case NON_LOW:
  case NON_HIGH:
    GeneratePendingSamples();
    SetHalf(&s_state.noise_enable_register, offset, value);
    return;
  case EON_LOW:
  case EON_HIGH:
    GeneratePendingSamples();
    SetHalf(&s_state.reverb_on_register, offset, value);
    return;
  case REVERB_BASE:
    GeneratePendingSamples();
    s_state.reverb_base_address_reg = value;
    // Writing the base also moves the origin of the reverb back to the start of the work area. The
    // register counts 8-byte units, the addresses halfwords.
    s_state.reverb_base_address = s_state.reverb_current_address = static_cast<u32>(value) * 4;
    return;
  case IRQ_ADDR:
    GeneratePendingSamples();
    s_state.irq_address = value;
    // Voices and transfers may already be at the new address, and their next check could be a
    // block away.
    if (IsIRQEnabled() && !(s_state.SPUSTAT & STAT_IRQ9_FLAG))
      CheckForLateRAMIRQs();
    return;
  case TRANSFER_ADDR:
    // Halfwords whose time has passed still go to the old address.
    s_state.transfer_event.InvokeEarly(false);
    s_state.transfer_address_reg = value;
    s_state.transfer_address = (static_cast<u32>(value) * 8) & RAM_MASK;
    CheckRAMIRQ(s_state.transfer_address);
    return;
  case TRANSFER_FIFO:
    ManualTransferWrite(value);
    return;
  case SPUCNT_REG:
    WriteSPUCNT(value);
    return;
  case TRANSFER_CTRL:
    s_state.transfer_control = value;
    return;
  case SPUSTAT_REG:
    return;
  case CD_VOL_L:
    GeneratePendingSamples();
    s_state.cd_audio_volume_left = static_cast<s16>(value);
    return;
  case CD_VOL_R:
    GeneratePendingSamples();
    s_state.cd_audio_volume_right = static_cast<s16>(value);
    return;
  case EXT_VOL_L:
    s_state.external_volume_left = static_cast<s16>(value);
    return;
  case EXT_VOL_R:
    s_state.external_volume_right = static_cast<s16>(value);
    return;
  case CUR_MAIN_VOL_L:
    GeneratePendingSamples();
    // Sets the level directly; an active sweep goes on from this value.
    s_state.main_volume_left.current_level = static_cast<s16>(value);
    return;
  case CUR_MAIN_VOL_R:
    GeneratePendingSamples();
    s_state.main_volume_right.current_level = static_cast<s16>(value);
    return;
  default:
    break;
  }

  if (offset & 1)
  {
    UnmappedWrite(offset, value);
    return;
  }

  if (offset >= REGS_1DBC_START && offset < REVERB_REGS_START)
  {
    s_state.regs_1dbc[(offset - REGS_1DBC_START) / 2] = value;
    return;
  }

  if (offset >= REVERB_REGS_START && offset < VOICE_VOLUMES_START)
  {
    GeneratePendingSamples();
    s_state.reverb_registers[(offset - REVERB_REGS_START) / 2] = value;
    return;
  }

  if (offset >= REGS_1E60_START && offset < REGS_1E60_END)
  {
    s_state.regs_1e60[(offset - REGS_1E60_START) / 2] = value;
    return;
  }

  UnmappedWrite(offset, value);
}

const u16* SPU::GetRAM()
{
  return s_ram;
}

// Writes through this pointer bypass the interrupt check, and samples still pending will be
// rendered from the changed contents.
u16* SPU::GetWritableRAM()
{
  return s_ram;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Output streams
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void SPU::CreateOutputStream()
{
  const AudioStreamParameters& parameters = g_settings.audio_stream_parameters;
  INFO_LOG("Creating '{}' audio stream, sample rate = {}, expansion = {}, buffer = {}, latency = {}{}, stretching = {}",
           AudioStream::GetBackendName(g_settings.audio_backend), SAMPLE_RATE,
           AudioStream::GetExpansionModeName(parameters.expansion_mode), parameters.buffer_ms,
           parameters.output_latency_ms, parameters.output_latency_minimal ? " (or minimal)" : "",
           AudioStream::GetStretchModeName(parameters.stretch_mode));

  // Destroys the old stream first, so that the two never exist side by side.
  s_state.audio_stream.reset();

  Error error;
  s_state.audio_stream =
      AudioStream::CreateStream(g_settings.audio_backend, SAMPLE_RATE, parameters, g_settings.audio_driver.c_str(),
                                g_settings.audio_output_device.c_str(), &error);
  if (!s_state.audio_stream)
  {
    Host::ReportErrorAsync(
        "Error",
        fmt::format("Failed to create or configure audio stream, falling back to null output. The error was:\n{}",
                    error.GetDescription()));
    // Failing to open the device is reported but not fatal: the null stream takes the frames, so
    // emulation goes on without sound.
    s_state.audio_stream = AudioStream::CreateNullStream(SAMPLE_RATE, parameters.buffer_ms);
  }

  // A new stream knows nothing of the running system, so volume, speed and pause are handed over
  // again.
  s_state.audio_stream->SetOutputVolume(System::GetAudioOutputVolume());
  s_state.audio_stream->SetNominalRate(System::GetAudioNominalRate());
  s_state.audio_stream->SetPaused(System::IsPaused());
}

void SPU::RecreateOutputStream()
{
  s_state.audio_stream.reset();
  CreateOutputStream();
  // The new buffer may have another size, and the batch length is derived from it.
  UpdateEventInterval();
}

// Takes effect the next time Execute() picks its stream.
void SPU::SetAudioOutputMuted(bool muted)
{
  s_state.audio_output_muted = muted;
}

bool SPU::IsAudioOutputMuted()
{
  return s_state.audio_output_muted;
}

// The real stream, even while muted. The SPU owns it, and the pointer dies when the stream is
// recreated or shut down.
AudioStream* SPU::GetOutputStream()
{
  return s_state.audio_stream.get();
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Lifecycle and save states
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void SPU::Initialize()
{
  // Needed before the next lines, which use the ticks per sample. The streams in turn must exist
  // before Reset(), whose event interval depends on the buffer size.
  UpdateClockRatio();
  s_state.sample_event.period = static_cast<s32>(s_state.cpu_ticks_per_sample);
  s_state.sample_event.interval = static_cast<s32>(s_state.cpu_ticks_per_sample);

  s_state.null_audio_stream = AudioStream::CreateNullStream(SAMPLE_RATE, g_settings.audio_stream_parameters.buffer_ms);
  CreateOutputStream();
  Reset();
}

void SPU::Reset()
{
  s_state.ticks_carry = 0;
  s_state.SPUCNT = 0;
  s_state.SPUSTAT = 0;
  s_state.transfer_address_reg = 0;
  s_state.transfer_address = 0;
  s_state.irq_address = 0;
  s_state.capture_buffer_position = 0;
  s_state.main_volume_left_reg = 0;
  s_state.main_volume_right_reg = 0;
  s_state.main_volume_left = {};
  s_state.main_volume_right = {};
  s_state.cd_audio_volume_left = 0;
  s_state.cd_audio_volume_right = 0;
  s_state.external_volume_left = 0;
  s_state.external_volume_right = 0;
  s_state.regs_1dbc = {};
  s_state.regs_1e60 = {};
  s_state.key_on_register = 0;
  s_state.key_off_register = 0;
  s_state.endx_register = 0;
  s_state.pitch_modulation_enable_register = 0;
  s_state.noise_enable_register = 0;
  s_state.noise_count = 0;
  // Starts the shift register at a fixed value, so the noise sequence is the same after each
  // reset.
  s_state.noise_level = 1;
  s_state.reverb_on_register = 0;
  s_state.reverb_out_volume_left = 0;
  s_state.reverb_out_volume_right = 0;
  s_state.reverb_base_address_reg = 0;
  s_state.reverb_registers = {};
  s_state.reverb_base_address = 0;
  s_state.reverb_current_address = 0;
  s_state.reverb_downsample_buffer = {};
  s_state.reverb_upsample_buffer = {};
  s_state.reverb_resample_buffer_position = 0;

  // The volume sweeps and last outputs survive a reset.
  for (Voice& voice : s_state.voices)
  {
    voice.current_address = 0;
    std::fill(std::begin(voice.regs.index), std::end(voice.regs.index), u16(0));
    voice.counter = 0;
    voice.current_block_flags = 0;
    voice.samples = {};
    voice.adpcm_last_samples = {};
    voice.adsr_envelope = {1, 0, false, false, false};
    voice.adsr_phase = ADSRPhase::Off;
    voice.adsr_target = 0;
    voice.has_samples = false;
    voice.ignore_loop_address = false;
    voice.key_on_delay = 0;
  }

  s_state.transfer_event.Deactivate();
  s_state.sample_event.Deactivate();
  s_state.transfer_fifo.Clear();
  std::fill(std::begin(s_ram), std::end(s_ram), u16(0));

  // The sample event was stopped above, so this always schedules it afresh.
  UpdateEventInterval();
}

void SPU::Shutdown()
{
  // The events stop before the stream goes away, because Execute() writes to it without a check.
  s_state.transfer_event.Deactivate();
  s_state.sample_event.Deactivate();
  s_state.audio_stream.reset();
}

namespace SPU
{
namespace
{

// Envelopes and sweeps are stored as their bytes; flags are read as bytes so that values other than 0 and 1 can be
// refused rather than turned into booleans.
struct EnvelopeBytes
{
  s32 counter;
  u8 rate;
  u8 decreasing;
  u8 exponential;
  u8 phase_invert;
};

bool IsValidFlag(u8 value)
{
  return value <= 1;
}

// Reads or writes one envelope and returns false if a loaded byte is out of range. The values are
// stored even then, but the rate is masked so that it can never index past the table.
bool DoEnvelope(StateWrapper& sw, VolumeEnvelope* envelope)
{
  EnvelopeBytes bytes = {envelope->counter, envelope->rate, envelope->decreasing, envelope->exponential,
                         envelope->phase_invert};
  sw.Do(&bytes.counter);
  sw.Do(&bytes.rate);
  sw.Do(&bytes.decreasing);
  sw.Do(&bytes.exponential);
  sw.Do(&bytes.phase_invert);
  if (sw.IsWriting())
    return true;

  const bool valid = (bytes.rate <= 127 && IsValidFlag(bytes.decreasing) && IsValidFlag(bytes.exponential) &&
                      IsValidFlag(bytes.phase_invert));
  envelope->counter = bytes.counter;
  envelope->rate = bytes.rate & 0x7F;
  envelope->decreasing = (bytes.decreasing != 0);
  envelope->exponential = (bytes.exponential != 0);
  envelope->phase_invert = (bytes.phase_invert != 0);
  return valid;
}

bool DoSweep(StateWrapper& sw, VolumeSweep* sweep)
{
  const bool envelope_valid = DoEnvelope(sw, &sweep->envelope);
  u8 active = sweep->envelope_active;
  // A filler byte in the saved layout; its value is not used.
  u8 pad = 0;
  sw.Do(&active);
  sw.Do(&pad);
  sw.Do(&sweep->current_level);
  sweep->envelope_active = (active != 0);
  return envelope_valid && IsValidFlag(active);
}

// Reads or writes one voice; false when a loaded value is out of range.
bool DoVoice(StateWrapper& sw, Voice* voice, u32 index)
{
  const u32 version = sw.GetVersion();
  sw.Do(&voice->current_address);
  for (u16& reg : voice->regs.index)
    sw.Do(&reg);
  sw.Do(&voice->counter);
  sw.Do(&voice->current_block_flags);
  if (sw.IsReading() && version >= VOICE_SPARE_BYTE_VERSION && version < VOICE_SPARE_BYTE_DROPPED_VERSION)
    sw.SkipBytes(1);

  // The saved order differs from the one in memory: the block's 28 samples come first, then the
  // three carried over.
  sw.DoBytes(voice->samples.data() + NUM_SAMPLES_FROM_LAST_ADPCM_BLOCK, NUM_SAMPLES_PER_ADPCM_BLOCK * sizeof(s16));
  sw.DoBytes(voice->samples.data(), NUM_SAMPLES_FROM_LAST_ADPCM_BLOCK * sizeof(s16));
  sw.Do(&voice->adpcm_last_samples);
  sw.Do(&voice->last_output);
  const bool left_valid = DoSweep(sw, &voice->left_volume);
  const bool right_valid = DoSweep(sw, &voice->right_volume);
  const bool envelope_valid = DoEnvelope(sw, &voice->adsr_envelope);
  u8 phase = static_cast<u8>(voice->adsr_phase);
  sw.Do(&phase);
  sw.Do(&voice->adsr_target);
  sw.Do(&voice->has_samples);
  sw.Do(&voice->ignore_loop_address);
  // States older than this version do not have the field, and load it as 0.
  sw.DoEx(&voice->key_on_delay, KEY_ON_DELAY_VERSION, u8(0));
  if (sw.IsWriting())
    return true;

  const bool phase_valid = (phase <= static_cast<u8>(ADSRPhase::Release));
  // An unknown phase is replaced before the function fails, so the enum never holds a value
  // outside its list.
  voice->adsr_phase = phase_valid ? static_cast<ADSRPhase>(phase) : ADSRPhase::Off;

  // From a larger index Interpolate() would read past the end of the sample buffer.
  if (GetSampleIndex(voice->counter) >= NUM_SAMPLES_PER_ADPCM_BLOCK)
  {
    ERROR_LOG("Voice {} has an invalid sample index in counter 0x{:08X}", index, voice->counter);
    return false;
  }
  if (!left_valid || !right_valid)
  {
    ERROR_LOG("Voice {} has an invalid volume sweep", index);
    return false;
  }
  if (!envelope_valid)
  {
    ERROR_LOG("Voice {} has an invalid ADSR envelope", index);
    return false;
  }
  if (!phase_valid)
  {
    ERROR_LOG("Voice {} has an invalid ADSR phase {}", index, phase);
    return false;
  }

  return true;
}

} // namespace
} // namespace SPU

// Saves or loads the whole sound state. The order of the calls is the file format, so new fields
// need a version check as with DoEx(). Loading reads everything first and judges it afterwards;
// when it returns false the state has already been overwritten, so the caller must not go on
// running with it.
bool SPU::DoState(StateWrapper& sw)
{
  sw.Do(&s_state.ticks_carry);
  sw.Do(&s_state.SPUCNT);
  sw.Do(&s_state.SPUSTAT);
  sw.Do(&s_state.transfer_control);
  sw.Do(&s_state.transfer_address);
  sw.Do(&s_state.transfer_address_reg);
  sw.Do(&s_state.irq_address);
  sw.Do(&s_state.capture_buffer_position);
  sw.Do(&s_state.main_volume_left_reg);
  sw.Do(&s_state.main_volume_right_reg);
  const bool main_left_valid = DoSweep(sw, &s_state.main_volume_left);
  const bool main_right_valid = DoSweep(sw, &s_state.main_volume_right);
  sw.Do(&s_state.cd_audio_volume_left);
  sw.Do(&s_state.cd_audio_volume_right);
  sw.Do(&s_state.external_volume_left);
  sw.Do(&s_state.external_volume_right);
  sw.Do(&s_state.key_on_register);
  sw.Do(&s_state.key_off_register);
  sw.Do(&s_state.endx_register);
  sw.Do(&s_state.pitch_modulation_enable_register);
  sw.Do(&s_state.noise_enable_register);
  sw.Do(&s_state.noise_count);
  sw.Do(&s_state.noise_level);
  sw.Do(&s_state.reverb_on_register);
  sw.Do(&s_state.reverb_base_address);
  sw.Do(&s_state.reverb_current_address);
  sw.Do(&s_state.reverb_out_volume_left);
  sw.Do(&s_state.reverb_out_volume_right);
  sw.Do(&s_state.reverb_base_address_reg);
  sw.Do(&s_state.reverb_registers);
  for (auto& buffer : s_state.reverb_downsample_buffer)
    sw.Do(&buffer);
  for (auto& buffer : s_state.reverb_upsample_buffer)
    sw.Do(&buffer);
  sw.Do(&s_state.reverb_resample_buffer_position);

  bool voices_valid = true;
  // DoVoice() stands on the left of the && so that it runs for every voice. Skipping one after a
  // failure would leave the reader at the wrong place for all that follows.
  for (u32 i = 0; i < NUM_VOICES; i++)
    voices_valid = DoVoice(sw, &s_state.voices[i], i) && voices_valid;

  sw.Do(&s_state.transfer_fifo);
  sw.DoEx(&s_state.transfer_event_ticks_carry, TRANSFER_TICKS_VERSION, 0u);
  sw.DoEx(&s_state.frame_transfer_ticks, TRANSFER_TICKS_VERSION, 0u);
  sw.DoEx(&s_state.regs_1dbc, SPARE_REGISTERS_VERSION, std::array<u16, 2>{});
  sw.DoEx(&s_state.regs_1e60, SPARE_REGISTERS_VERSION, std::array<u16, 16>{});
  // Sample memory mostly holds what it held when the state was saved: only changed chunks are written.
  sw.DoBytesByChunk(s_ram, sizeof(s_ram), 4096, [](size_t) {});

  if (sw.IsWriting())
    return !sw.HasError();

  if (sw.HasError())
  {
    ERROR_LOG("SPU state is truncated or damaged");
    return false;
  }

  if (static_cast<s32>(s_state.ticks_carry) < 0)
  {
    ERROR_LOG("Invalid SPU tick carry {}", static_cast<s32>(s_state.ticks_carry));
    return false;
  }
  // Transfers move whole halfwords and wrap at the end of RAM, so a valid address is even and
  // inside it.
  if (s_state.transfer_address > RAM_MASK || (s_state.transfer_address & 1))
  {
    ERROR_LOG("Invalid SPU transfer address 0x{:X}", s_state.transfer_address);
    return false;
  }
  if (!main_left_valid || !main_right_valid)
  {
    ERROR_LOG("Invalid SPU main volume sweep");
    return false;
  }
  // The position indexes the doubled buffers directly, also with 64 added.
  if (s_state.reverb_resample_buffer_position > 63)
  {
    ERROR_LOG("Invalid SPU reverb resample position {}", s_state.reverb_resample_buffer_position);
    return false;
  }
  if (!voices_valid)
    return false;

  // The state may come from a session with another clock setting, where the carry could be more
  // than one sample here. The maximum also rules out a division by zero.
  s_state.ticks_carry %= std::max(s_state.cpu_tick_divider, SYSCLK_TICKS_PER_SAMPLE);
  UpdateEventInterval();
  // Keeps the tick counters just loaded, so a transfer resumes where it was.
  UpdateTransferEvent(true);
  return !sw.HasError();
}

// Hands out the live state, not a copy, so changes made through it act on the running SPU.
SPU::SPUState& SPU::Internal::GetState()
{
  return s_state;
}

const std::array<s16, 2>& SPU::Internal::GetLastReverbInput()
{
  return s_last_reverb_input;
}

const std::array<s32, 2>& SPU::Internal::GetLastReverbOutput()
{
  return s_last_reverb_output;
}
