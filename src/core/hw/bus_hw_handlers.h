#pragma once

// Second-level dispatch of the 4 KiB I/O page at 0x1F801000 and the narrowing of byte and halfword
// accesses for each device behind it. The device set is a template parameter so that the same
// rules serve the console (bus.cpp) and recording doubles in tests.

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"

#include <array>

namespace Bus
{

template<MemoryAccessSize size>
u32 UnmappedReadHandler(u32 address);
template<MemoryAccessSize size>
void UnmappedWriteHandler(u32 address, u32 value);
template<MemoryAccessSize size>
u32 UnknownReadHandler(u32 address);
template<MemoryAccessSize size>
void UnknownWriteHandler(u32 address, u32 value);

namespace HWHandlers
{

static constexpr u32 MEMCTRL_REGISTER_COUNT = 9;
static constexpr s32 DEVICE_READ_TICKS = 2;

ALWAYS_INLINE constexpr u32 LaneShift(u32 offset)
{
  return (offset & 3u) * 8u;
}
ALWAYS_INLINE constexpr u32 HalfShift(u32 offset)
{
  return (offset & 1u) * 8u;
}
ALWAYS_INLINE void AddReadTicks(s32 ticks)
{
  CPU::g_state.pending_ticks += ticks;
}

// Devices must provide, as static functions:
//   u32 MemCtrlRead(u32 index), void MemCtrlWrite(u32 index, u32 shifted_value)
//   u32 RAMSizeRead(), void RAMSizeWrite(u32 value)
//   u32 PadRead(u32), void PadWrite(u32, u32), and likewise SIO, INTC, DMA, Timers, GPU, MDEC
//   u8 CDROMRead(u32), void CDROMWrite(u32, u8), u16 SPURead(u32), void SPUWrite(u32, u16)
//   u32 BusValue(), void SetBusValue(u32): the last value the CPU drove onto the bus through the page
template<typename D>
struct Dispatch
{
  // Registers read with a lane shift for byte/halfword accesses, the word whole (interrupt controller, GPU, MDEC,
  // DMA and timers differ only in their offset masks).
  template<MemoryAccessSize size, u32 (*Read)(u32), u32 narrow_mask, u32 word_mask>
  static u32 ShiftedRead(u32 address)
  {
    const u32 o = address & 0xFFF;
    AddReadTicks(DEVICE_READ_TICKS);
    if constexpr (size == MemoryAccessSize::Word)
      return Read(o & word_mask);
    else
      return Read(o & narrow_mask) >> LaneShift(o);
  }

  // 16-bit registers: a word read takes its upper half from the bus, which the device does not drive.
  template<MemoryAccessSize size, u32 (*Read)(u32), u32 narrow_mask, u32 word_mask>
  static u32 HalfDrivenRead(u32 address)
  {
    const u32 value = ShiftedRead<size, Read, narrow_mask, word_mask>(address);
    if constexpr (size == MemoryAccessSize::Word)
      return (value & 0xFFFFu) | (D::BusValue() & 0xFFFF0000u);
    else
      return value;
  }

  template<MemoryAccessSize size, void (*Write)(u32, u32), u32 narrow_mask, u32 word_mask>
  static void ShiftedWrite(u32 address, u32 value)
  {
    const u32 o = address & 0xFFF;
    if constexpr (size == MemoryAccessSize::Word)
      Write(o & word_mask, value);
    else
      Write(o & narrow_mask, value << LaneShift(o));
  }

  // Memory control: nine words, indexes 9-15 read 0 at no cost and ignore writes.
  template<MemoryAccessSize size>
  static u32 MemCtrlRead(u32 address)
  {
    const u32 o = address & 0xFFF;
    const u32 index = (o >> 2) & 0xF;
    if (index >= MEMCTRL_REGISTER_COUNT)
      return 0;

    AddReadTicks(DEVICE_READ_TICKS);
    const u32 value = D::MemCtrlRead(index);
    return (size == MemoryAccessSize::Word) ? value : (value >> LaneShift(o));
  }

  template<MemoryAccessSize size>
  static void MemCtrlWrite(u32 address, u32 value)
  {
    const u32 o = address & 0xFFF;
    const u32 index = (o >> 2) & 0xF;
    if (index >= MEMCTRL_REGISTER_COUNT)
      return;

    D::MemCtrlWrite(index, (size == MemoryAccessSize::Word) ? value : (value << LaneShift(o)));
  }

  // RAM_SIZE answers only at its own offset, with the whole register for every width.
  template<MemoryAccessSize size>
  static u32 MemCtrl2Read(u32 address)
  {
    if ((address & 0xF) != 0)
      return UnknownReadHandler<size>(address);

    AddReadTicks(DEVICE_READ_TICKS);
    return D::RAMSizeRead();
  }

  template<MemoryAccessSize size>
  static void MemCtrl2Write(u32 address, u32 value)
  {
    if ((address & 0xF) != 0)
    {
      UnknownWriteHandler<size>(address, value);
      return;
    }

    D::RAMSizeWrite(value);
  }

  // Controller port and serial port: 16-bit registers, a word at offsets 8-15 spans two of them.
  template<MemoryAccessSize size, u32 (*Read)(u32)>
  static u32 SerialRead(u32 address)
  {
    const u32 o = address & 0xFFF;
    AddReadTicks(DEVICE_READ_TICKS);
    if constexpr (size == MemoryAccessSize::Byte)
    {
      return Read(o & 0xE) >> HalfShift(o);
    }
    else if constexpr (size == MemoryAccessSize::HalfWord)
    {
      return Read(o & 0xF);
    }
    else
    {
      const u32 value = Read(o & 0xF);
      if (o & 0x8)
        return (value & 0xFFFF) | (Read((o & 0xF) + 2) << 16);
      return value;
    }
  }

  template<MemoryAccessSize size, void (*Write)(u32, u32)>
  static void SerialWrite(u32 address, u32 value)
  {
    const u32 o = address & 0xFFF;
    if constexpr (size == MemoryAccessSize::Byte)
      Write(o & 0xE, value << HalfShift(o));
    else
      Write(o & 0xF, value);
  }

  template<MemoryAccessSize size>
  static u32 PADRead(u32 address)
  {
    return SerialRead<size, &D::PadRead>(address);
  }
  template<MemoryAccessSize size>
  static void PADWrite(u32 address, u32 value)
  {
    SerialWrite<size, &D::PadWrite>(address, value);
  }
  template<MemoryAccessSize size>
  static u32 SIORead(u32 address)
  {
    return SerialRead<size, &D::SIORead>(address);
  }
  template<MemoryAccessSize size>
  static void SIOWrite(u32 address, u32 value)
  {
    SerialWrite<size, &D::SIOWrite>(address, value);
  }

  template<MemoryAccessSize size>
  static u32 INTCRead(u32 address)
  {
    return HalfDrivenRead<size, &D::INTCRead, 0xC, 0xF>(address);
  }
  template<MemoryAccessSize size>
  static void INTCWrite(u32 address, u32 value)
  {
    ShiftedWrite<size, &D::INTCWrite, 0xC, 0xF>(address, value);
  }
  template<MemoryAccessSize size>
  static u32 GPURead(u32 address)
  {
    return ShiftedRead<size, &D::GPURead, 0xC, 0xF>(address);
  }
  template<MemoryAccessSize size>
  static void GPUWrite(u32 address, u32 value)
  {
    ShiftedWrite<size, &D::GPUWrite, 0xC, 0xF>(address, value);
  }
  template<MemoryAccessSize size>
  static u32 MDECRead(u32 address)
  {
    return ShiftedRead<size, &D::MDECRead, 0xC, 0xF>(address);
  }
  template<MemoryAccessSize size>
  static void MDECWrite(u32 address, u32 value)
  {
    ShiftedWrite<size, &D::MDECWrite, 0xC, 0xF>(address, value);
  }
  template<MemoryAccessSize size>
  static u32 TimersRead(u32 address)
  {
    return HalfDrivenRead<size, &D::TimersRead, 0x3C, 0x3F>(address);
  }
  template<MemoryAccessSize size>
  static void TimersWrite(u32 address, u32 value)
  {
    ShiftedWrite<size, &D::TimersWrite, 0x3C, 0x3F>(address, value);
  }
  template<MemoryAccessSize size>
  static u32 DMARead(u32 address)
  {
    return ShiftedRead<size, &D::DMARead, 0x7C, 0x7F>(address);
  }

  // Narrow writes to a channel's block-control word keep the lanes not written; every other DMA register gets
  // the unwritten lanes as zero.
  template<MemoryAccessSize size>
  static void DMAWrite(u32 address, u32 value)
  {
    const u32 o = address & 0xFFF;
    if constexpr (size == MemoryAccessSize::Word)
    {
      D::DMAWrite(o & 0x7F, value);
    }
    else
    {
      const u32 shift = LaneShift(o);
      u32 v = value << shift;
      if ((o & 0xC) == 0x4 && (o & 0x70) != 0x70)
      {
        const u32 mask = ((size == MemoryAccessSize::Byte) ? 0xFFu : 0xFFFFu) << shift;
        v = (v & mask) | (D::DMARead(o & 0x7C) & ~mask);
      }
      D::DMAWrite(o & 0x7C, v);
    }
  }

  // CD-ROM: byte-wide ports on an 8-bit bus. A wider access is split into byte cycles that all reach the
  // addressed port, low byte first: the console decodes no address lines below the port's own.
  template<MemoryAccessSize size>
  static u32 CDROMRead(u32 address)
  {
    const u32 o = address & 0xF;
    AddReadTicks(g_cdrom_access_time[static_cast<u32>(size)]);
    u32 value = D::CDROMRead(o);
    for (u32 i = 1; i < (1u << static_cast<u32>(size)); i++)
      value |= static_cast<u32>(D::CDROMRead(o)) << (i * 8);
    return value;
  }

  template<MemoryAccessSize size>
  static void CDROMWrite(u32 address, u32 value)
  {
    const u32 o = address & 0xF;
    for (u32 i = 0; i < (1u << static_cast<u32>(size)); i++)
      D::CDROMWrite(o, static_cast<u8>(value >> (i * 8)));
  }

  // SPU: 16-bit registers; odd byte writes are dropped, words are split into two halfwords.
  template<MemoryAccessSize size>
  static u32 SPURead(u32 address)
  {
    const u32 o = address & 0xFFF;
    AddReadTicks(g_spu_access_time[static_cast<u32>(size)]);
    if constexpr (size == MemoryAccessSize::Byte)
    {
      return static_cast<u32>(D::SPURead(o & 0x3FE)) >> HalfShift(o);
    }
    else if constexpr (size == MemoryAccessSize::HalfWord)
    {
      return D::SPURead(o & 0x3FF);
    }
    else
    {
      const u32 lo = D::SPURead(o & 0x3FF);
      const u32 hi = D::SPURead((o & 0x3FF) + 2);
      return lo | (hi << 16);
    }
  }

  template<MemoryAccessSize size>
  static void SPUWrite(u32 address, u32 value)
  {
    const u32 o = address & 0xFFF;
    if constexpr (size == MemoryAccessSize::Byte)
    {
      if (o & 1)
        return;
      D::SPUWrite(o & 0x3FF, static_cast<u16>(value));
    }
    else if constexpr (size == MemoryAccessSize::HalfWord)
    {
      D::SPUWrite(o & 0x3FF, static_cast<u16>(value));
    }
    else
    {
      D::SPUWrite(o & 0x3FF, static_cast<u16>(value));
      D::SPUWrite((o & 0x3FF) + 2, static_cast<u16>(value >> 16));
    }
  }

  template<MemoryAccessSize size>
  static constexpr std::array<MemoryReadHandler, 256> MakeReadTable()
  {
    std::array<MemoryReadHandler, 256> t = {};
    for (u32 slot = 0; slot < 256; slot++)
    {
      const u32 o = slot << 4;
      if (o < 0x040)
        t[slot] = &MemCtrlRead<size>;
      else if (o < 0x050)
        t[slot] = &PADRead<size>;
      else if (o < 0x060)
        t[slot] = &SIORead<size>;
      else if (o < 0x070)
        t[slot] = &MemCtrl2Read<size>;
      else if (o < 0x080)
        t[slot] = &INTCRead<size>;
      else if (o < 0x100)
        t[slot] = &DMARead<size>;
      else if (o < 0x140)
        t[slot] = &TimersRead<size>;
      else if (o < 0x800)
        t[slot] = &UnmappedReadHandler<size>;
      else if (o < 0x810)
        t[slot] = &CDROMRead<size>;
      else if (o < 0x820)
        t[slot] = &GPURead<size>;
      else if (o < 0x830)
        t[slot] = &MDECRead<size>;
      else if (o < 0xC00)
        t[slot] = &UnmappedReadHandler<size>;
      else
        t[slot] = &SPURead<size>;
    }
    return t;
  }

  template<MemoryAccessSize size>
  static constexpr std::array<MemoryWriteHandler, 256> MakeWriteTable()
  {
    std::array<MemoryWriteHandler, 256> t = {};
    for (u32 slot = 0; slot < 256; slot++)
    {
      const u32 o = slot << 4;
      if (o < 0x040)
        t[slot] = &MemCtrlWrite<size>;
      else if (o < 0x050)
        t[slot] = &PADWrite<size>;
      else if (o < 0x060)
        t[slot] = &SIOWrite<size>;
      else if (o < 0x070)
        t[slot] = &MemCtrl2Write<size>;
      else if (o < 0x080)
        t[slot] = &INTCWrite<size>;
      else if (o < 0x100)
        t[slot] = &DMAWrite<size>;
      else if (o < 0x140)
        t[slot] = &TimersWrite<size>;
      else if (o < 0x800)
        t[slot] = &UnmappedWriteHandler<size>;
      else if (o < 0x810)
        t[slot] = &CDROMWrite<size>;
      else if (o < 0x820)
        t[slot] = &GPUWrite<size>;
      else if (o < 0x830)
        t[slot] = &MDECWrite<size>;
      else if (o < 0xC00)
        t[slot] = &UnmappedWriteHandler<size>;
      else
        t[slot] = &SPUWrite<size>;
    }
    return t;
  }

  // The Hardware family: the handler registered for the I/O page.
  template<MemoryAccessSize size>
  static u32 HardwareReadHandler(u32 address)
  {
    static constexpr std::array<MemoryReadHandler, 256> table = MakeReadTable<size>();
    return table[(address >> 4) & 0xFF](address);
  }

  template<MemoryAccessSize size>
  static void HardwareWriteHandler(u32 address, u32 value)
  {
    static constexpr std::array<MemoryWriteHandler, 256> table = MakeWriteTable<size>();
    D::SetBusValue(value);
    table[(address >> 4) & 0xFF](address, value);
  }
};

} // namespace HWHandlers
} // namespace Bus
