/*
 * Stands in for the devices at the far end of DMA by intercepting calls at link time. With the
 * linker's wrap option, a call to a wrapped symbol lands in its __wrap_ function, while __real_
 * reaches the original. Each wrapper checks one shared pointer, set while a Devices object lives:
 * when it is null the call goes straight through. Otherwise data transfers and status flags are
 * answered from the double, while the end of a GPU write and code invalidation are recorded and
 * still forwarded.
 */
#include "device_doubles.h"

#include "util/state_wrapper.h"

#include "core/gpu.h"
#include "core/interrupt_controller.h"

#include <cstring>

namespace DeviceDoubles
{
// Not owned; the constructor and destructor of Devices set and clear it.
static Devices* s_devices = nullptr;

// Answers with a running counter shared by the reading devices, so a word shows its place in the
// overall order. With next_read_word at 16, a three-word read returns 16, 17, 18 and the next
// device starts at 19.
static void RecordRead(const char* device, u32* words, u32 word_count)
{
  Transfer transfer{device, {}};
  for (u32 i = 0; i < word_count; i++)
    words[i] = s_devices->next_read_word++;
  transfer.words.assign(words, words + word_count);
  s_devices->transfers.push_back(transfer);
  // Runs after the transfer is stored, so the callback finds it in the list. It gets the local
  // copy, which stays valid even if the callback causes more transfers and the list reallocates.
  if (s_devices->on_transfer)
    s_devices->on_transfer(transfer);
}

static void RecordWrite(const char* device, const u32* words, u32 word_count)
{
  Transfer transfer{device, std::vector<u32>(words, words + word_count)};
  s_devices->transfers.push_back(transfer);
  if (s_devices->on_transfer)
    s_devices->on_transfer(transfer);
}

} // namespace DeviceDoubles

DeviceDoubles::Devices::Devices()
{
  // There is a single slot, so the lifetimes of two doubles must not overlap.
  s_devices = this;
}

DeviceDoubles::Devices::~Devices()
{
  s_devices = nullptr;
}

DeviceDoubles::Devices* DeviceDoubles::Get()
{
  // Null when no double is alive.
  return s_devices;
}

using DeviceDoubles::s_devices;

// DMA data: recorded and answered here, never passed on while a double exists.
#define READ_SEAM(mangled, display_name)                                                                               \
  extern "C" void __real_##mangled(u32* words, u32 word_count);                                                        \
  extern "C" void __wrap_##mangled(u32* words, u32 word_count)                                                         \
  {                                                                                                                    \
    if (s_devices)                                                                                                     \
      DeviceDoubles::RecordRead(display_name, words, word_count);                                                      \
    else                                                                                                               \
      __real_##mangled(words, word_count);                                                                             \
  }

#define WRITE_SEAM(mangled, display_name)                                                                              \
  extern "C" void __real_##mangled(const u32* words, u32 word_count);                                                  \
  extern "C" void __wrap_##mangled(const u32* words, u32 word_count)                                                   \
  {                                                                                                                    \
    if (s_devices)                                                                                                     \
      DeviceDoubles::RecordWrite(display_name, words, word_count);                                                     \
    else                                                                                                               \
      __real_##mangled(words, word_count);                                                                             \
  }

// The field is read on every call, so a test can change the answer midway.
#define FLAG_SEAM(mangled, member)                                                                                     \
  extern "C" bool __real_##mangled();                                                                                  \
  extern "C" bool __wrap_##mangled()                                                                                   \
  {                                                                                                                    \
    return s_devices ? s_devices->member : __real_##mangled();                                                         \
  }

// These names encode the parameter types, so a changed signature needs a new name here: Pjj is a
// pointer to unsigned and an unsigned, PKjj the same with a const pointer.
READ_SEAM(_ZN5CDROM7DMAReadEPjj, "CDROM::DMARead")
READ_SEAM(_ZN3SPU7DMAReadEPjj, "SPU::DMARead")
READ_SEAM(_ZN4MDEC7DMAReadEPjj, "MDEC::DMARead")
WRITE_SEAM(_ZN3SPU8DMAWriteEPKjj, "SPU::DMAWrite")
WRITE_SEAM(_ZN4MDEC8DMAWriteEPKjj, "MDEC::DMAWrite")
FLAG_SEAM(_ZN3Pad14IsTransmittingEv, pad_transmitting)
FLAG_SEAM(_ZN4MDEC20IsDecodingMacroblockEv, mdec_decoding)

extern "C" void __real__ZN3GPU7DMAReadEPjj(GPU* gpu, u32* words, u32 word_count);
// A non-static member function receives its object as a hidden first argument, spelled out here as
// gpu, which READ_SEAM has no room for.
extern "C" void __wrap__ZN3GPU7DMAReadEPjj(GPU* gpu, u32* words, u32 word_count)
{
  if (s_devices)
    DeviceDoubles::RecordRead("GPU::DMARead", words, word_count);
  else
    __real__ZN3GPU7DMAReadEPjj(gpu, words, word_count);
}

// Calls that the real functions must still see: recorded, then passed on.
extern "C" void __real__ZN3GPU11EndDMAWriteEv(GPU* gpu);
extern "C" void __wrap__ZN3GPU11EndDMAWriteEv(GPU* gpu)
{
  if (s_devices)
  {
    // Adds one entry per call, left empty if the FIFO is empty, and filled before the real
    // function can touch the contents.
    std::vector<u64>& entries = s_devices->gpu_fifo_at_end.emplace_back();
    // Copies oldest first and wraps round the ring: with the head in the last slot and two words
    // queued, it reads the last slot, then slot 0.
    for (u32 i = 0; i < gpu->fifo.GetSize(); i++)
      entries.push_back(gpu->fifo.GetBufferPointer()[(gpu->fifo.GetHead() + i) % GPU::MAX_FIFO_SIZE]);
  }
  __real__ZN3GPU11EndDMAWriteEv(gpu);
}

extern "C" void __real__ZN3CPU9CodeCache29InvalidateBlocksWithPageIndexEj(u32 page);
extern "C" void __wrap__ZN3CPU9CodeCache29InvalidateBlocksWithPageIndexEj(u32 page)
{
  if (s_devices)
    s_devices->invalidated_pages.push_back(page);
  __real__ZN3CPU9CodeCache29InvalidateBlocksWithPageIndexEj(page);
}

bool DeviceDoubles::IsInterruptLineHigh(InterruptController::IRQ irq)
{
  // The controller keeps the line levels only for its save state: status, mask, then the levels.
  u8 buffer[12] = {};
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, 74);
  InterruptController::DoState(sw);
  u32 lines;
  std::memcpy(&lines, buffer + 8, sizeof(lines));
  // Shifts the line's bit down to bit 0: for an irq numbered 3, a levels word of 8 gives true.
  return (lines >> static_cast<u32>(irq)) & 1;
}
