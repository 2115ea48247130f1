/*
 * Models the serial port's registers with nothing connected: values written to mode, control and
 * baud are kept for reading back, while data transfers are only logged. The four static registers
 * are the whole state, shared by register access, Reset and DoState.
 */
#include "core/sio.h"

#include "common/log.h"

#include "util/state_wrapper.h"

LOG_CHANNEL(SIO);

namespace SIO
{

static constexpr u16 CTRL_RESET_VALUE = 0;
static constexpr u32 STAT_RESET_VALUE = 0x185; // transmitter ready and empty, DSR and CTS asserted
static constexpr u16 MODE_RESET_VALUE = 0;
static constexpr u16 BAUD_RESET_VALUE = 0xDC;

static constexpr u16 CTRL_READ_MASK = 0x1FAF;
static constexpr u32 CTRL_RESET_BIT = 1u << 6;

static u16 s_SIO_CTRL = CTRL_RESET_VALUE;
static u32 s_SIO_STAT = STAT_RESET_VALUE;
static u16 s_SIO_MODE = MODE_RESET_VALUE;
static u16 s_SIO_BAUD = BAUD_RESET_VALUE;

} // namespace SIO

void SIO::Initialize()
{
  Reset();
}

void SIO::Shutdown() {}

void SIO::Reset()
{
  s_SIO_CTRL = CTRL_RESET_VALUE;
  s_SIO_STAT = STAT_RESET_VALUE;
  s_SIO_MODE = MODE_RESET_VALUE;
  s_SIO_BAUD = BAUD_RESET_VALUE;
}

bool SIO::DoState(StateWrapper& sw)
{
  // The order of these calls is the layout in the save state, so changing it breaks states already
  // written.
  sw.Do(&s_SIO_CTRL);
  sw.Do(&s_SIO_STAT);
  sw.Do(&s_SIO_MODE);
  sw.Do(&s_SIO_BAUD);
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
    return s_SIO_STAT;

  case 0x08:
    return s_SIO_MODE;

  case 0x0A:
    // The mask hides bits 4, 6 and 13 to 15 on reading only: 0x0013 written reads back as 0x0003.
    return s_SIO_CTRL & CTRL_READ_MASK;

  case 0x0E:
    return s_SIO_BAUD;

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
    s_SIO_MODE = static_cast<u16>(value & 0xFF);
    break;

  case 0x0A:
    s_SIO_CTRL = static_cast<u16>(value);
    // Reset comes after the store and clears control too, so the other bits written along with the
    // reset bit are lost: 0x0043 leaves 0.
    if (value & CTRL_RESET_BIT)
      Reset();
    break;

  case 0x0E:
    s_SIO_BAUD = static_cast<u16>(value);
    break;

  default:
    ERROR_LOG("Unknown register write: 0x{:X} <- 0x{:08X}", offset, value);
    break;
  }
}
