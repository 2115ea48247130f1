/*
 * Stands in for the devices behind DMA transfers while a Devices object is alive. Its constructor
 * publishes it through one file-wide pointer, which each wrapped function tests to choose between
 * the double and the real device. Data transfers and status flags are answered from the object
 * alone, whereas the end of a GPU write and code cache invalidation are noted and then still
 * carried out. The interrupt line query needs no Devices object, as it reads the real controller.
 */
#include "device_doubles.h"

#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_code_cache.h"
#include "core/gpu/gpu.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/mdec.h"
#include "core/hw/spu.h"
#include "core/input/pad.h"

#include "seam.h"

#include <cstring>

namespace DeviceDoubles
{
// Not owned: it points at the test's own object and is null when none exists. RecordRead() and
// RecordWrite() use it unchecked, so callers must test it first.
static Devices* s_devices = nullptr;

// Fills the caller's buffer from a counter shared by all devices, so every word read is distinct
// and shows its place in the overall order. Starting from 0x10000000, a read of three words yields
// 0x10000000 to 0x10000002, and the next read, from whichever device, begins at 0x10000003.
static void RecordRead(const char* device, u32* words, u32 word_count)
{
  Transfer transfer{device, {}};
  for (u32 i = 0; i < word_count; i++)
    words[i] = s_devices->next_read_word++;
  transfer.words.assign(words, words + word_count);
  s_devices->transfers.push_back(transfer);
  // The callback is given the local copy, not the stored element. If it starts another transfer
  // and the vector reallocates, its reference stays valid.
  if (s_devices->on_transfer)
    s_devices->on_transfer(transfer);
}

static void RecordWrite(const char* device, const u32* words, u32 word_count)
{
  // The words are copied at once, so the record keeps what was sent even if the caller later
  // reuses its buffer.
  Transfer transfer{device, std::vector<u32>(words, words + word_count)};
  s_devices->transfers.push_back(transfer);
  if (s_devices->on_transfer)
    s_devices->on_transfer(transfer);
}

} // namespace DeviceDoubles

DeviceDoubles::Devices::Devices()
{
  s_devices = this;
}

// Clears the pointer and does not restore an earlier one, so only one Devices object may be alive
// at a time.
DeviceDoubles::Devices::~Devices()
{
  s_devices = nullptr;
}

DeviceDoubles::Devices* DeviceDoubles::Get()
{
  return s_devices;
}

using DeviceDoubles::s_devices;

// DMA data: recorded and answered here, never passed on while a double exists.
#define READ_SEAM(id)                                                                                                  \
  QB_SEAM(id, void, (u32 * words, u32 word_count))                                                                     \
  {                                                                                                                    \
    if (s_devices)                                                                                                     \
      DeviceDoubles::RecordRead(QB_SEAM_NAME(id), words, word_count);                                                  \
    else                                                                                                               \
      QB_REAL(id)(words, word_count);                                                                                  \
  }

// Takes the words as const, unlike the read form: the source memory is recorded but left
// unchanged.
#define WRITE_SEAM(id)                                                                                                 \
  QB_SEAM(id, void, (const u32* words, u32 word_count))                                                                \
  {                                                                                                                    \
    if (s_devices)                                                                                                     \
      DeviceDoubles::RecordWrite(QB_SEAM_NAME(id), words, word_count);                                                 \
    else                                                                                                               \
      QB_REAL(id)(words, word_count);                                                                                  \
  }

// The member is looked up on every call, so a test can change the flag partway through a run, for
// example from on_transfer. While a double exists, its default of false also hides the real state.
#define FLAG_SEAM(id, member)                                                                                          \
  QB_SEAM(id, bool, ())                                                                                                \
  {                                                                                                                    \
    return s_devices ? s_devices->member : QB_REAL(id)();                                                              \
  }

READ_SEAM(CDROM_DMARead)
READ_SEAM(SPU_DMARead)
READ_SEAM(MDEC_DMARead)
WRITE_SEAM(SPU_DMAWrite)
WRITE_SEAM(MDEC_DMAWrite)
FLAG_SEAM(Pad_IsTransmitting, pad_transmitting)
FLAG_SEAM(MDEC_IsDecodingMacroblock, mdec_decoding)

QB_SEAM(GPU_DMARead, void, (GPU * gpu, u32* words, u32 word_count))
{
  // The additional GPU parameter rules out READ_SEAM, so the recorded name is written out by hand.
  // The GPU object is not touched on this path.
  if (s_devices)
    DeviceDoubles::RecordRead("GPU::DMARead", words, word_count);
  else
    QB_REAL(GPU_DMARead)(gpu, words, word_count);
}

// Calls that the real functions must still see: recorded, then passed on.
QB_SEAM(GPU_EndDMAWrite, void, (GPU * gpu))
{
  if (s_devices)
  {
    // Taken before the real call, so it shows the FIFO as the write left it. An empty FIFO still
    // adds an empty element, which keeps indexes in step with the calls.
    std::vector<u64>& entries = s_devices->gpu_fifo_at_end.emplace_back();
    // The FIFO is a ring, so the index has to wrap. With the head on the last slot and two entries
    // queued, this reads the last slot and then slot 0, giving oldest first.
    for (u32 i = 0; i < gpu->fifo.GetSize(); i++)
      entries.push_back(gpu->fifo.GetBufferPointer()[(gpu->fifo.GetHead() + i) % GPU::MAX_FIFO_SIZE]);
  }
  QB_REAL(GPU_EndDMAWrite)(gpu);
}

QB_SEAM(CPU_CodeCache_InvalidateBlocksWithPageIndex, void, (u32 page))
{
  if (s_devices)
    s_devices->invalidated_pages.push_back(page);
  QB_REAL(CPU_CodeCache_InvalidateBlocksWithPageIndex)(page);
}

// Obtains the levels by having the controller save its state into a small buffer and picking out
// the third 32-bit word. It depends on that layout: a field added before the levels would need a
// new offset and a larger buffer.
bool DeviceDoubles::IsInterruptLineHigh(InterruptController::IRQ irq)
{
  // The controller keeps the line levels only for its save state: status, mask, then the levels.
  u8 buffer[12] = {};
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, 74);
  InterruptController::DoState(sw);
  u32 lines;
  // Skips status and mask, four bytes each. memcpy is used because a byte array need not be
  // aligned for a u32.
  std::memcpy(&lines, buffer + 8, sizeof(lines));
  // Bit n holds the level of line n: with lines equal to 0x8, an irq of value 3 gives true and any
  // other gives false.
  return (lines >> static_cast<u32>(irq)) & 1;
}
