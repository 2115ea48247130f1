/*
 * Keeps the registers of a serial port with nothing plugged into it. Initialize() and Reset() load
 * the same idle values, and ReadRegister() and WriteRegister() pass guest accesses to one shared
 * state that DoState() saves field by field. No transfer, timing or interrupt is run: data reads
 * give all ones and data writes are only logged.
 */
#include "core/hw/sio.h"

#include "common/log.h"

#include "util/state_wrapper.h"

LOG_CHANNEL(SIO);

namespace SIO
{

static constexpr u16 CTRL_RESET_VALUE = 0;
static constexpr u32 STAT_RESET_VALUE = 0x185; // transmitter ready and empty, DSR and CTS asserted
static constexpr u16 MODE_RESET_VALUE = 0;
static constexpr u16 BAUD_RESET_VALUE = 0xDC;

// Bits 4, 6 and 13 to 15 read back as 0 whatever was written.
static constexpr u16 CTRL_READ_MASK = 0x1FAF;
static constexpr u32 CTRL_RESET_BIT = 1u << 6;

namespace
{
struct SIOState
{
  u16 ctrl = CTRL_RESET_VALUE;
  u32 stat = STAT_RESET_VALUE;
  u16 mode = MODE_RESET_VALUE;
  u16 baud = BAUD_RESET_VALUE;
};
} // namespace

static SIOState s_state;

} // namespace SIO

void SIO::Initialize()
{
  Reset();
}

void SIO::Shutdown() {}

void SIO::Reset()
{
  s_state = {};
}

bool SIO::DoState(StateWrapper& sw)
{
  // The order of these calls is the layout of the saved state.
  sw.Do(&s_state.ctrl);
  sw.Do(&s_state.stat);
  sw.Do(&s_state.mode);
  sw.Do(&s_state.baud);
  return !sw.HasError();
}

u32 SIO::ReadRegister(u32 offset)
{
  switch (offset)
  {
  case 0x00: // SIO_DATA: nothing is ever received
    ERROR_LOG("Read SIO_DATA");
    return 0xFFFFFFFFu;

  case 0x04:
    return s_state.stat;

  case 0x08:
    return s_state.mode;

  case 0x0A:
    return s_state.ctrl & CTRL_READ_MASK;

  case 0x0C: // SIO_MISC: the console reads 0xC0C0 here (seen through an unaligned load of SIO_CTRL)
    return 0xC0C0u;

  case 0x0E:
    return s_state.baud;

  default:
    ERROR_LOG("Unknown register read: 0x{:X}", offset);
    return 0xFFFFFFFFu;
  }
}

void SIO::WriteRegister(u32 offset, u32 value)
{
  switch (offset)
  {
  case 0x00: // SIO_DATA: nothing is ever sent
    WARNING_LOG("SIO_DATA (W) <- 0x{:02X}", value);
    break;

  case 0x08:
    s_state.mode = static_cast<u16>(value & 0xFF);
    break;

  case 0x0A:
    s_state.ctrl = static_cast<u16>(value);
    // Reset() also clears the control value just stored, so the reset bit never stays set; mode
    // and baud go back to their defaults too.
    if (value & CTRL_RESET_BIT)
      Reset();
    break;

  case 0x0E:
    s_state.baud = static_cast<u16>(value);
    break;

  default:
    ERROR_LOG("Unknown register write: 0x{:X} <- 0x{:08X}", offset, value);
    break;
  }
}
