#pragma once

#include "common/types.h"

#include "core/hw/interrupt_controller.h"

#include <functional>
#include <string>
#include <vector>

// Recording doubles for the devices behind the DMA channels. core_tests is linked with
// --wrap for these functions (tests/core/CMakeLists.txt); while no Devices object exists every call goes on to the
// real function.
namespace DeviceDoubles
{

struct Transfer
{
  std::string device; // "SPU::DMAWrite", "CDROM::DMARead", ...
  std::vector<u32> words;
};

class Devices
{
public:
  Devices();
  ~Devices();

  Devices(const Devices&) = delete;
  Devices& operator=(const Devices&) = delete;

  // DMA reads and writes in the order they came. Reads fill their words from next_read_word upwards.
  std::vector<Transfer> transfers;
  u32 next_read_word = 0x10000000;

  // Runs after each transfer has been recorded (and, for reads, filled).
  std::function<void(const Transfer&)> on_transfer;

  bool pad_transmitting = false;
  bool mdec_decoding = false;

  // GPU FIFO entries seen at each EndDMAWrite, one call per element.
  std::vector<std::vector<u64>> gpu_fifo_at_end;

  std::vector<u32> invalidated_pages;
};

Devices* Get();

// The level the interrupt controller holds for a line.
bool IsInterruptLineHigh(InterruptController::IRQ irq);

} // namespace DeviceDoubles
