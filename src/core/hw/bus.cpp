/*
 * Routes guest memory accesses to RAM, BIOS, scratchpad and devices, and owns the host memory
 * behind RAM and BIOS. Two tables give each guest page a handler per access size and direction,
 * one for normal running and one for an isolated cache. RAM chunk tables and fastmem views are
 * shortcuts past those handlers, so they are rebuilt when RAM's size, mapping or window changes.
 * AllocateMemory comes first, then Initialize for each system, and Shutdown leaves the memory
 * allocated. RAM pages marked as code are write-protected in the host, so that a store to one
 * faults.
 */
#include "core/hw/bus.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/memmap.h"
#include "common/path.h"

#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/hw/bus_hw_handlers.h"
#include "core/hw/dma.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/mdec.h"
#include "core/hw/parallel_port.h"
#include "core/hw/sio.h"
#include "core/hw/spu.h"
#include "core/hw/timers.h"
#include "core/input/pad.h"
#include "core/system/bios.h"
#include "core/system/host.h"
#include "core/system/psf_loader.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

LOG_CHANNEL(Bus);

// Global copies of g_unprotected_ram, g_ram_size and g_ram_mask. They have to move together with
// them: AllocateMemoryMap sets the pointer, Initialize and DoState set the size and mask.
u8* RAM = nullptr;
u32 RAM_SIZE = 0;
u32 RAM_MASK = 0;

namespace Bus
{

namespace
{
// A view remembers the size it was mapped with, because DoState may already have changed
// g_ram_size by the time UpdateFastmemViews unmaps it.
struct FastmemView
{
  u8* ptr;
  size_t size;
};
} // namespace

static constexpr u32 MEMCTRL_REG_COUNT = 9;
static constexpr std::array<u32, MEMCTRL_REG_COUNT> MEMCTRL_RESET_VALUES = {
    0x1F000000, 0x1F802000, 0x0013243F, 0x00003022, 0x0013243F, 0x200931E1, 0x00020843, 0x00070777, 0x00031125};
// Bits outside a register's mask keep their old value on a write. Writing 0xFFFFFFFF to the first
// register gives 0x1FFFFFFF: the low 24 bits are taken, and the top byte stays 0x1F from the reset
// value.
static constexpr std::array<u32, MEMCTRL_REG_COUNT> MEMCTRL_WRITE_MASKS = {
    0x00FFFFFF, 0x00FFFFFF, 0xAF1FFFFF, 0x2F1FFFFF, 0x2F1FFFFF, 0x2F1FFFFF, 0x2F1FFFFF, 0x2F1FFFFF, 0x0003FFFF};
enum : u32
{
  MEMCTRL_EXP1_DELAY = 2,
  MEMCTRL_EXP3_DELAY = 3,
  MEMCTRL_BIOS_DELAY = 4,
  MEMCTRL_SPU_DELAY = 5,
  MEMCTRL_CDROM_DELAY = 6,
  MEMCTRL_EXP2_DELAY = 7,
  MEMCTRL_COMMON_DELAY = 8,
};
// Bits 9 to 11 are the window number that UpdateMappedRAMSize decodes. Here 0xB88 >> 9 is 5, so
// RAM starts out mirrored over 8 MiB.
static constexpr u32 RAM_SIZE_RESET_VALUE = 0x00000B88;

static constexpr u32 KUSEG = 0x00000000;
static constexpr u32 KSEG0 = 0x80000000;
static constexpr u32 KSEG1 = 0xA0000000;

// Two host mappings of the same bytes. Code pages become read-only in g_ram, so a guest store
// through it faults, while g_unprotected_ram stays writable. Whoever writes RAM through the second
// one has to invalidate compiled code itself, as LoadChangedRAMPages does.
u8* g_ram = nullptr;
u8* g_unprotected_ram = nullptr;
u8* g_bios = nullptr;
// Zero until Initialize and again after Shutdown. The size is 2 or 8 MiB, so size minus one works
// as a mask that folds mirrors onto RAM: with 2 MiB, 0x00201234 & 0x1FFFFF is 0x1234.
u32 g_ram_size = 0;
u32 g_ram_mask = 0;
// How much of the 8 MiB RAM area answers under the current window: 2 MiB for window 4, otherwise
// all of it. UpdateFastmemViews fills the lookup table up to this limit.
u32 g_ram_mapped_size = RAM_8MB_SIZE;
// One bit per RAM page, set by SetRAMCodePage. Page 70, for example, is bit 6 of word 1.
std::array<u64, RAM_CODE_PAGE_COUNT / 64> g_ram_code_bits = {};

// Ticks that one read costs, indexed by MemoryAccessSize as byte, halfword and word.
// RecalculateMemoryTimings derives these arrays from the memory control registers, so a value
// stored here by hand lasts only until it runs again.
std::array<s32, 3> g_exp1_access_time = {};
std::array<s32, 3> g_exp2_access_time = {};
std::array<s32, 3> g_exp3_access_time = {};
std::array<s32, 3> g_bios_access_time = {};
std::array<s32, 3> g_cdrom_access_time = {};
std::array<s32, 3> g_spu_access_time = {};

// Longest TTY line kept; a program that never ends its line cannot grow the buffer without bound.
static constexpr size_t TTY_LINE_BUFFER_SIZE = 1024;

// State versions: the RAM size was added, the BIOS image was dropped, then the kernel hook's flag was added.
static constexpr u32 RAM_SIZE_VERSION = 52;
static constexpr u32 BIOS_IMAGE_DROPPED_VERSION = 58;
static constexpr u32 KERNEL_HOOK_VERSION = 68;

namespace
{
struct BusState
{
  // Process lifetime: the memory map and the handler tables over it.
  std::string shmem_name;
  void* shmem_handle = nullptr;
  MemoryHandlerTable memory_handlers;
  MemoryHandlerTable memory_handlers_isc;
  // The RAM chunks of each table, rebuilt whenever a table, the RAM's mapping or its mask change.
  RAMChunkTable ram_chunks = {};
  RAMChunkTable ram_chunks_isc = {};
  // These blocks belong to the state itself, so clearing the owned blocks leaves them in place.
  // Their address also serves as a mark: a window that points here has no handler but the unmapped
  // one.
  void* unmapped_handler_blocks[static_cast<u32>(MemoryAccessSize::Count)][2][MEMORY_LUT_PAGES_PER_WINDOW];
  // Blocks of windows that one handler fills whole, one per row and handler, shared by all such windows of both
  // tables (the isolated cache alone fills 640 windows); a store into part of one copies it first.
  struct UniformBlock
  {
    void* handler;
    std::unique_ptr<void*[]> block;
  };
  std::vector<UniformBlock> uniform_handler_blocks[static_cast<u32>(MemoryAccessSize::Count)][2];
  std::vector<std::unique_ptr<void*[]>> memory_handler_blocks;

  SharedMemoryMappingArea fastmem_arena;
  CPUFastmemMode fastmem_mode = CPUFastmemMode::Disabled;
  std::vector<FastmemView> fastmem_ram_views;
  u8** fastmem_lut = nullptr;

  // System lifetime: memory control, and what the BIOS has said.
  std::array<u32, MEMCTRL_REG_COUNT> memctrl = MEMCTRL_RESET_VALUES;
  u32 ram_size_reg = RAM_SIZE_RESET_VALUE;
  std::string tty_line_buffer;
  bool kernel_initialize_hook_run = false;
  // The last value the CPU stored to the I/O page or expansion 3: what the data lines hold where a device
  // does not drive them.
  u32 bus_value = 0;

  // Between DeferRAMState and FinishRAMState: where a state's RAM goes or comes from.
  bool defer_ram_state = false;
  // Both point into the save state's buffer. That buffer has to stay alive and unmoved until
  // FinishRAMState and the work it gave to its helper are done.
  u8* ram_state_save_to = nullptr;
  const u8* ram_state_load_from = nullptr;
  // Pages of the helper's part of RAM that a load changed, for InvalidateChangedRAMPages.
  std::array<u64, RAM_CODE_PAGE_COUNT / 64> ram_state_changed_pages = {};
};
} // namespace

static BusState s_state;

// Indexed by MemoryRegion, so the rows must follow the order of the enum. Ends are exclusive. The
// four RAM rows are 2 MiB apart, which lets GetMemoryRegionForAddress compute a mirror's region
// with a shift by 21.
static constexpr std::array<std::pair<u32, u32>, static_cast<size_t>(MemoryRegion::Count)> s_code_region_ranges = {{
    {0x00000000, 0x00200000},
    {0x00200000, 0x00400000},
    {0x00400000, 0x00600000},
    {0x00600000, 0x00800000},
    {EXP1_BASE, EXP1_BASE + EXP1_SIZE},
    {SCRATCHPAD_BASE, SCRATCHPAD_BASE + SCRATCHPAD_SIZE},
    {BIOS_BASE, BIOS_BASE + BIOS_SIZE},
}};

static bool AllocateMemoryMap(bool export_shared_memory, Error* error);
static void ReleaseMemoryMap();
static void ClearHandlers(MemoryHandlerTable& table);
static void SetHandlersForMemoryMap();
static void UpdateMappedRAMSize();
static void UpdateRAMChunks();
static u8* UnmappedFastmemLUTEntry(u32 page);
static void SetFastmemLUTRAMPages(u32 start, u32 end, bool mapped);
static void KernelInitializedHook();
static bool LoadBootProgram(System::BootMode mode);
static bool LoadBootExecutable(const std::string& path, Error* error);
static void SetRAMPageWritable(u32 page, bool writable);

} // namespace Bus

//////////////////////////////////////////////////////////////////////////
// Region handler families
//////////////////////////////////////////////////////////////////////////

namespace Bus
{

static constexpr const char* s_access_size_names[] = {"byte", "halfword", "word"};

// The enum values serve as shift counts here and as array indices elsewhere: 0, 1 and 2 stand for
// accesses of 1, 2 and 4 bytes.
template<MemoryAccessSize size>
static constexpr u32 AccessBytes()
{
  return 1u << static_cast<u32>(size);
}

// Aligns an offset down to the access width so no caller can reach past the end of a buffer.
template<MemoryAccessSize size>
ALWAYS_INLINE static u32 AlignOffset(u32 offset)
{
  return offset & ~(AccessBytes<size>() - 1);
}

// The result is zero-extended, so a signed load has to extend it afterwards. Going through memcpy
// keeps the access valid for any host alignment and under the aliasing rules.
template<MemoryAccessSize size>
ALWAYS_INLINE static u32 LoadFrom(const u8* ptr)
{
  if constexpr (size == MemoryAccessSize::Byte)
  {
    return *ptr;
  }
  else if constexpr (size == MemoryAccessSize::HalfWord)
  {
    u16 value;
    std::memcpy(&value, ptr, sizeof(value));
    return value;
  }
  else
  {
    u32 value;
    std::memcpy(&value, ptr, sizeof(value));
    return value;
  }
}

template<MemoryAccessSize size>
ALWAYS_INLINE static void StoreTo(u8* ptr, u32 value)
{
  if constexpr (size == MemoryAccessSize::Byte)
  {
    *ptr = static_cast<u8>(value);
  }
  else if constexpr (size == MemoryAccessSize::HalfWord)
  {
    const u16 narrowed = static_cast<u16>(value);
    std::memcpy(ptr, &narrowed, sizeof(narrowed));
  }
  else
  {
    std::memcpy(ptr, &value, sizeof(value));
  }
}

// Logs the read and answers all ones, but leaves bus_error alone. It suits pages that have a
// device with nothing at this offset; UnmappedReadHandler raises the bus error on top for
// addresses that no device claims.
template<MemoryAccessSize size>
u32 UnknownReadHandler(u32 address)
{
  ERROR_LOG("Invalid {} read at address 0x{:08X}, pc 0x{:08X}", s_access_size_names[static_cast<u32>(size)], address,
            CPU::g_state.pc);
  return 0xFFFFFFFFu;
}

// Unlike the read handler above, this one raises the bus error itself, so UnmappedWriteHandler has
// nothing to add to it.
template<MemoryAccessSize size>
void UnknownWriteHandler(u32 address, u32 value)
{
  ERROR_LOG("Invalid {} write at address 0x{:08X}, value 0x{:08X}, pc 0x{:08X}",
            s_access_size_names[static_cast<u32>(size)], address, value, CPU::g_state.pc);
  CPU::g_state.bus_error = true;
}

template<MemoryAccessSize size>
u32 UnmappedReadHandler(u32 address)
{
  CPU::g_state.bus_error = true;
  return UnknownReadHandler<size>(address);
}

template<MemoryAccessSize size>
void UnmappedWriteHandler(u32 address, u32 value)
{
  UnknownWriteHandler<size>(address, value);
}

// The wait is a branch, not a select: it follows the program's pattern of stores and loads and is predicted, where a
// select puts the queue's tick, stored by the last write, on the path of every later load's ticks. Each way ends in
// its own read and return, so that neither jumps back to a shared tail.
template<MemoryAccessSize size>
__attribute__((optimize("no-if-conversion", "no-if-conversion2", "no-crossjumping"))) static u32
RAMReadHandler(u32 address)
{
  const s32 ticks = CPU::g_state.pending_ticks;
  const s32 queue_drained = CPU::g_state.ram_write_completion_tick;
  // If the last store drains at tick 104 and the count stands at 100, the load starts at 104 and
  // ends RAM_READ_TICKS later. From tick 104 on there is no wait.
  if (queue_drained > ticks)
  {
    CPU::g_state.pending_ticks = queue_drained + RAM_READ_TICKS;
    return LoadFrom<size>(g_ram + AlignOffset<size>(address & g_ram_mask));
  }
  CPU::g_state.pending_ticks = ticks + RAM_READ_TICKS;
  return LoadFrom<size>(g_ram + AlignOffset<size>(address & g_ram_mask));
}

// A store adds no ticks of its own. It only notes when the write queue will have drained, and the
// next load in RAMReadHandler pays for the wait. Stores that follow each other simply move that
// tick on.
template<MemoryAccessSize size>
static void RAMWriteHandler(u32 address, u32 value)
{
  CPU::g_state.ram_write_completion_tick = CPU::g_state.pending_ticks + RAM_WRITE_QUEUE_TICKS;
  StoreTo<size>(g_ram + AlignOffset<size>(address & g_ram_mask), value);
}

template<MemoryAccessSize size>
static u32 ScratchpadReadHandler(u32 address)
{
  // The handler covers a whole 4 KiB page, of which only the first SCRATCHPAD_SIZE bytes exist. An
  // offset past them is treated as unknown, and no access to the scratchpad costs ticks.
  const u32 offset = AlignOffset<size>(address & 0xFFF);
  if (offset >= SCRATCHPAD_SIZE)
  {
    UnknownReadHandler<size>(address);
    return 0xFFFFFFFFu;
  }

  return LoadFrom<size>(&CPU::g_state.scratchpad[offset]);
}

template<MemoryAccessSize size>
static void ScratchpadWriteHandler(u32 address, u32 value)
{
  const u32 offset = AlignOffset<size>(address & 0xFFF);
  if (offset >= SCRATCHPAD_SIZE)
  {
    UnknownWriteHandler<size>(address, value);
    return;
  }

  StoreTo<size>(&CPU::g_state.scratchpad[offset], value);
}

template<MemoryAccessSize size>
static u32 BIOSReadHandler(u32 address)
{
  // The ticks already cover all bus cycles of an access this wide, so they are added once. The
  // mask folds the address into the image, which keeps the read within g_bios.
  CPU::g_state.pending_ticks += g_bios_access_time[static_cast<u32>(size)];
  return LoadFrom<size>(g_bios + AlignOffset<size>(address & BIOS_MASK));
}

// Stores to the BIOS vanish here without a log line or a bus error, and the image keeps its
// contents.
template<MemoryAccessSize size>
static void IgnoreWriteHandler(u32 address, u32 value)
{
}

template<MemoryAccessSize size>
static u32 EXP1ReadHandler(u32 address)
{
  CPU::g_state.pending_ticks += g_exp1_access_time[static_cast<u32>(size)];
  const u32 offset = address & EXP1_MASK;
  // The port delivers single bytes, and the lowest offset goes to the lowest bits: 0x12 followed
  // by 0x34 reads as the halfword 0x3412. EXP1WriteHandler splits a value in the same order.
  u32 value = ParallelPort::ReadByte(offset);
  for (u32 i = 1; i < AccessBytes<size>(); i++)
    value |= static_cast<u32>(ParallelPort::ReadByte(offset + i)) << (i * 8);
  return value;
}

template<MemoryAccessSize size>
static void EXP1WriteHandler(u32 address, u32 value)
{
  const u32 offset = address & EXP1_MASK;
  for (u32 i = 0; i < AccessBytes<size>(); i++)
    ParallelPort::WriteByte(offset + i, static_cast<u8>(value >> (i * 8)));
}

template<MemoryAccessSize size>
static u32 EXP2ReadHandler(u32 address)
{
  CPU::g_state.pending_ticks += g_exp2_access_time[static_cast<u32>(size)];

  const u32 offset = address & 0x1FFF;
  if (offset == 0x21)
  {
    // Status of the debug serial port at 0x23: ready to send, nothing received.
    return 0x0000000Cu;
  }
  else if (offset >= 0x60 && offset <= 0x67)
  {
    return 0xFFFFFFFFu;
  }

  WARNING_LOG("EXP2 read: 0x{:08X}", address);
  return 0xFFFFFFFFu;
}

template<MemoryAccessSize size>
static void EXP2WriteHandler(u32 address, u32 value)
{
  // Offsets 0x23 and 0x80 carry console text, one character per write. A POST status of 7 means
  // that the kernel is up. KernelInitializedHook may leave the run loop from inside this store, so
  // no work may be placed after that call.
  const u32 offset = address & 0x1FFF;
  if (offset == 0x23 || offset == 0x80)
  {
    AddTTYCharacter(static_cast<char>(value));
  }
  else if (offset == 0x41 || offset == 0x42)
  {
    DEV_LOG("BIOS POST status: {:02X}", value & 0xF);
    if ((value & 0xF) == 7)
      KernelInitializedHook();
  }
  else if (offset == 0x70)
  {
    DEV_LOG("BIOS POST2 status: {:02X}", value & 0xF);
  }
  else
  {
    WARNING_LOG("EXP2 write: 0x{:08X} <- 0x{:08X}", address, value);
  }
}

// Nothing answers in expansion 3: a read gives what the bus still holds, as the console shows it. A word is
// two 16-bit cycles, the first the held halfword, the second its low byte under a high byte pulled up; a
// halfword read is the held low byte under 7Fh (the console's bit 15 stays low there), a byte read the held low
// byte. A word write is two cycles as well, so what stays on the bus after it is its upper half.
constexpr u32 EXP3_HALFWORD_HIGH_BYTE = 0x7F00u;

template<MemoryAccessSize size>
static u32 EXP3ReadHandler(u32 address)
{
  CPU::g_state.pending_ticks += g_exp3_access_time[static_cast<u32>(size)];
  WARNING_LOG("EXP3 read: 0x{:08X}", address);
  // With 0x5678 held, a byte read gives 0x78, a halfword read 0x7F78 and a word read 0xFF785678.
  const u32 held = s_state.bus_value;
  if constexpr (size == MemoryAccessSize::Byte)
    return held & 0xFFu;
  else if constexpr (size == MemoryAccessSize::HalfWord)
    return EXP3_HALFWORD_HIGH_BYTE | (held & 0xFFu);
  else
    return 0xFF000000u | ((held & 0xFFu) << 16) | (held & 0xFFFFu);
}

template<MemoryAccessSize size>
static void EXP3WriteHandler(u32 address, u32 value)
{
  // Each write updates the held value, whatever its offset: a word write of 0x12345678 leaves
  // 0x1234. Only a write to the first address of the region also counts as a POST status.
  s_state.bus_value = (size == MemoryAccessSize::Word) ? (value >> 16) : value;
  if ((address & 0x1FFFFF) != 0)
    return;

  WARNING_LOG("BIOS POST3 status: {:02X}", value & 0xF);
  if ((value & 0xF) == 7)
    KernelInitializedHook();
}

// The SIO2 page only answers on consoles running a PS2 BIOS.
static bool IsPS2BIOS()
{
  // The kind of fast boot patch that the image takes is the mark of a PS2 BIOS. An image without
  // known info counts as not being one, and the SIO2 page then raises bus errors.
  const BIOS::ImageInfo* info = System::GetBIOSImageInfo();
  return (info && info->fastboot_patch == BIOS::ImageInfo::FastBootPatch::Type2);
}

template<MemoryAccessSize size>
static u32 SIO2ReadHandler(u32 address)
{
  if (!IsPS2BIOS())
    return UnmappedReadHandler<size>(address);

  WARNING_LOG("SIO2 read: 0x{:08X}", address);
  return 0;
}

template<MemoryAccessSize size>
static void SIO2WriteHandler(u32 address, u32 value)
{
  if (!IsPS2BIOS())
  {
    UnmappedWriteHandler<size>(address, value);
    return;
  }

  WARNING_LOG("SIO2 write: 0x{:08X} <- 0x{:08X}", address, value);
}

// In the isolated table this handler takes the place of RAM, so a load returns the cache's data
// for bits 0 to 11 of the address, without comparing any tag and without a cost in ticks.
template<MemoryAccessSize size>
static u32 ICacheReadHandler(u32 address)
{
  return LoadFrom<size>(&CPU::g_state.icache_data[AlignOffset<size>(address & 0xFFF)]);
}

template<MemoryAccessSize size>
static void ICacheWriteHandler(u32 address, u32 value)
{
  // The BIOS flushes the cache by storing to it while isolated: every word of the line becomes invalid.
  CPU::g_state.icache_tags[(address >> 4) & 0xFF] = address | 0xF;
  CPU::g_state.icache_full_line = CPU::ICACHE_NO_FULL_LINE;
  StoreTo<size>(&CPU::g_state.icache_data[AlignOffset<size>(address & 0xFFF)], value);
}

template<MemoryAccessSize size>
static u32 CacheControlReadHandler(u32 address)
{
  // The handler is registered for whole pages, but a single address in them is a register. The
  // other addresses are answered as unknown.
  if (address != CACHE_CONTROL_REGISTER)
    return UnknownReadHandler<size>(address);

  return CPU::g_state.cache_control;
}

template<MemoryAccessSize size>
static void CacheControlWriteHandler(u32 address, u32 value)
{
  if (address != CACHE_CONTROL_REGISTER)
  {
    UnknownWriteHandler<size>(address, value);
    return;
  }

  DEV_LOG("Cache control <- 0x{:08X}", value);
  CPU::g_state.cache_control = value;
}

// The devices behind the I/O page.
struct ConsoleDevices
{
  static u32 MemCtrlRead(u32 index) { return s_state.memctrl[index]; }
  static void MemCtrlWrite(u32 index, u32 value)
  {
    const u32 mask = MEMCTRL_WRITE_MASKS[index];
    // Bits that the mask leaves out are merged in from the old value before the comparison, so a
    // write that changes only fixed bits does not cause the timings to be derived again.
    const u32 new_value = (value & mask) | (s_state.memctrl[index] & ~mask);
    if (new_value == s_state.memctrl[index])
      return;

    s_state.memctrl[index] = new_value;
    RecalculateMemoryTimings();
  }
  static u32 RAMSizeRead() { return s_state.ram_size_reg; }
  static void RAMSizeWrite(u32 value)
  {
    if (value == s_state.ram_size_reg)
      return;

    DEV_LOG("RAM size register set to 0x{:08X}", value);
    const u32 old_value = s_state.ram_size_reg;
    s_state.ram_size_reg = value;
    // Only bits 9 to 11 choose the RAM window. A change anywhere else in the register is stored,
    // but does not touch the handler tables.
    if (((old_value ^ value) >> 9) & 7)
      UpdateMappedRAMSize();
  }

  static u32 PadRead(u32 offset) { return Pad::ReadRegister(offset); }
  static void PadWrite(u32 offset, u32 value) { Pad::WriteRegister(offset, value); }
  static u32 SIORead(u32 offset) { return SIO::ReadRegister(offset); }
  static void SIOWrite(u32 offset, u32 value) { SIO::WriteRegister(offset, value); }
  static u32 INTCRead(u32 offset) { return InterruptController::ReadRegister(offset); }
  static void INTCWrite(u32 offset, u32 value) { InterruptController::WriteRegister(offset, value); }
  static u32 DMARead(u32 offset) { return DMA::ReadRegister(offset); }
  static void DMAWrite(u32 offset, u32 value) { DMA::WriteRegister(offset, value); }
  static u32 TimersRead(u32 offset) { return Timers::ReadRegister(offset); }
  static void TimersWrite(u32 offset, u32 value) { Timers::WriteRegister(offset, value); }
  static u8 CDROMRead(u32 offset) { return CDROM::ReadRegister(offset); }
  static void CDROMWrite(u32 offset, u8 value) { CDROM::WriteRegister(offset, value); }
  // While there is no GPU object, reads give all ones and GPUWrite drops the value.
  static u32 GPURead(u32 offset) { return g_gpu ? g_gpu->ReadRegister(offset) : 0xFFFFFFFFu; }
  static void GPUWrite(u32 offset, u32 value)
  {
    if (g_gpu)
      g_gpu->WriteRegister(offset, value);
  }
  static u32 MDECRead(u32 offset) { return MDEC::ReadRegister(offset); }
  static void MDECWrite(u32 offset, u32 value) { MDEC::WriteRegister(offset, value); }
  static u16 SPURead(u32 offset) { return SPU::ReadRegister(offset); }
  static void SPUWrite(u32 offset, u16 value) { SPU::WriteRegister(offset, value); }
  static u32 BusValue() { return s_state.bus_value; }
  static void SetBusValue(u32 value) { s_state.bus_value = value; }
};

using ConsoleIO = HWHandlers::Dispatch<ConsoleDevices>;

// The templates are defined in this source file, so other source files can only link to them
// through these explicit instantiations.
template u32 UnknownReadHandler<MemoryAccessSize::Byte>(u32);
template u32 UnknownReadHandler<MemoryAccessSize::HalfWord>(u32);
template u32 UnknownReadHandler<MemoryAccessSize::Word>(u32);
template void UnknownWriteHandler<MemoryAccessSize::Byte>(u32, u32);
template void UnknownWriteHandler<MemoryAccessSize::HalfWord>(u32, u32);
template void UnknownWriteHandler<MemoryAccessSize::Word>(u32, u32);
template u32 UnmappedReadHandler<MemoryAccessSize::Byte>(u32);
template u32 UnmappedReadHandler<MemoryAccessSize::HalfWord>(u32);
template u32 UnmappedReadHandler<MemoryAccessSize::Word>(u32);
template void UnmappedWriteHandler<MemoryAccessSize::Byte>(u32, u32);
template void UnmappedWriteHandler<MemoryAccessSize::HalfWord>(u32, u32);
template void UnmappedWriteHandler<MemoryAccessSize::Word>(u32, u32);

} // namespace Bus

//////////////////////////////////////////////////////////////////////////
// Handler tables
//////////////////////////////////////////////////////////////////////////

namespace Bus
{

// The six handlers of one kind of memory, indexed by MemoryAccessSize. Keeping them together lets
// SetHandlerForRegion register a region in one call without leaving out a size or direction.
struct HandlerFamily
{
  MemoryReadHandler read[3];
  MemoryWriteHandler write[3];
};

// Expands two handler templates into their byte, halfword and word instances, in the order of
// MemoryAccessSize. The order matters, because the tables index the arrays with that value.
#define HANDLER_FAMILY(read, write)                                                                                    \
  HandlerFamily                                                                                                        \
  {                                                                                                                    \
    {&read<MemoryAccessSize::Byte>, &read<MemoryAccessSize::HalfWord>, &read<MemoryAccessSize::Word>},                 \
    {                                                                                                                  \
      &write<MemoryAccessSize::Byte>, &write<MemoryAccessSize::HalfWord>, &write<MemoryAccessSize::Word>               \
    }                                                                                                                  \
  }

static constexpr HandlerFamily s_ram_family = HANDLER_FAMILY(RAMReadHandler, RAMWriteHandler);
static constexpr HandlerFamily s_scratchpad_family = HANDLER_FAMILY(ScratchpadReadHandler, ScratchpadWriteHandler);
static constexpr HandlerFamily s_bios_family = HANDLER_FAMILY(BIOSReadHandler, IgnoreWriteHandler);
static constexpr HandlerFamily s_exp1_family = HANDLER_FAMILY(EXP1ReadHandler, EXP1WriteHandler);
static constexpr HandlerFamily s_hardware_family =
    HANDLER_FAMILY(ConsoleIO::HardwareReadHandler, ConsoleIO::HardwareWriteHandler);
static constexpr HandlerFamily s_exp2_family = HANDLER_FAMILY(EXP2ReadHandler, EXP2WriteHandler);
static constexpr HandlerFamily s_exp3_family = HANDLER_FAMILY(EXP3ReadHandler, EXP3WriteHandler);
static constexpr HandlerFamily s_sio2_family = HANDLER_FAMILY(SIO2ReadHandler, SIO2WriteHandler);
static constexpr HandlerFamily s_icache_family = HANDLER_FAMILY(ICacheReadHandler, ICacheWriteHandler);
static constexpr HandlerFamily s_cache_control_family =
    HANDLER_FAMILY(CacheControlReadHandler, CacheControlWriteHandler);
static constexpr HandlerFamily s_unmapped_family = HANDLER_FAMILY(UnmappedReadHandler, UnmappedWriteHandler);

#undef HANDLER_FAMILY

// The tables hold reads and writes as plain pointers, which says nothing about their signature.
// Whoever calls an entry has to cast it back to the type that belongs to its direction.
static void* HandlerPointer(MemoryReadHandler handler)
{
  return reinterpret_cast<void*>(handler);
}
static void* HandlerPointer(MemoryWriteHandler handler)
{
  return reinterpret_cast<void*>(handler);
}

// Points each window of the table at the shared unmapped blocks. Nothing is freed here, so blocks
// that the windows used before have to be owned or released elsewhere.
static void ClearHandlers(MemoryHandlerTable& table)
{
  for (u32 size = 0; size < 3; size++)
  {
    for (u32 page = 0; page < MEMORY_LUT_PAGES_PER_WINDOW; page++)
    {
      s_state.unmapped_handler_blocks[size][0][page] = HandlerPointer(s_unmapped_family.read[size]);
      s_state.unmapped_handler_blocks[size][1][page] = HandlerPointer(s_unmapped_family.write[size]);
    }

    for (u32 dir = 0; dir < 2; dir++)
    {
      for (u32 window = 0; window < MEMORY_LUT_WINDOWS; window++)
        table.windows[size][dir][window] = s_state.unmapped_handler_blocks[size][dir];
    }
  }
}

// Finds or creates the one block that is filled with this handler throughout. The list may move
// its entries when it grows, but the arrays they own stay where they are, so pointers already
// stored in the tables remain valid.
static void** GetUniformBlock(u32 size, u32 dir, void* handler)
{
  if (handler == s_state.unmapped_handler_blocks[size][dir][0])
    return s_state.unmapped_handler_blocks[size][dir];

  std::vector<BusState::UniformBlock>& blocks = s_state.uniform_handler_blocks[size][dir];
  for (const BusState::UniformBlock& uniform : blocks)
  {
    if (uniform.handler == handler)
      return uniform.block.get();
  }

  std::unique_ptr<void*[]> block = std::make_unique<void*[]>(MEMORY_LUT_PAGES_PER_WINDOW);
  std::fill_n(block.get(), MEMORY_LUT_PAGES_PER_WINDOW, handler);
  return blocks.emplace_back(BusState::UniformBlock{handler, std::move(block)}).block.get();
}

// A shared block can stand behind many windows in both tables. Writing into it would change the
// handlers of pages far away, so SetHandlerRow asks this first and copies the block when the
// answer is yes.
static bool IsSharedBlock(void** block, u32 size, u32 dir)
{
  if (block == s_state.unmapped_handler_blocks[size][dir])
    return true;
  const std::vector<BusState::UniformBlock>& blocks = s_state.uniform_handler_blocks[size][dir];
  return std::any_of(blocks.begin(), blocks.end(),
                     [block](const BusState::UniformBlock& uniform) { return uniform.block.get() == block; });
}

// Works window by window, each 1024 pages long. Pages 512 to 2047 cover half of window 0 and all
// of window 1: window 0 gets its pages written one by one into a block of its own, and window 1 is
// switched to a uniform block in a single step.
static void SetHandlerRow(MemoryHandlerTable& table, u32 size, u32 dir, u32 first_page, u32 page_count, void* handler)
{
  const u32 end_page = first_page + page_count;
  for (u32 page = first_page; page < end_page;)
  {
    const u32 window = page >> 10;
    const u32 window_end = std::min((window + 1) * MEMORY_LUT_PAGES_PER_WINDOW, end_page);
    void**& block = table.windows[size][dir][window];
    if (window_end - page == MEMORY_LUT_PAGES_PER_WINDOW)
    {
      block = GetUniformBlock(size, dir, handler);
      page = window_end;
      continue;
    }

    if (IsSharedBlock(block, size, dir))
    {
      // Give the window its own block; its other pages keep their handlers.
      std::unique_ptr<void*[]> new_block = std::make_unique<void*[]>(MEMORY_LUT_PAGES_PER_WINDOW);
      std::memcpy(new_block.get(), block, sizeof(void*) * MEMORY_LUT_PAGES_PER_WINDOW);
      block = new_block.get();
      // The table holds only the raw pointer, and this list owns the memory. A block that a later
      // whole-window fill replaces stays in the list until SetHandlersForMemoryMap clears it.
      s_state.memory_handler_blocks.push_back(std::move(new_block));
    }
    for (; page < window_end; page++)
      block[page & 0x3FF] = handler;
  }
}

static void SetHandlerForRegion(MemoryHandlerTable& table, u32 start, u32 size, const HandlerFamily& family)
{
  if (size == 0)
    return;

  const u32 first_page = start >> MEMORY_LUT_PAGE_SHIFT;
  // Rounds up, so a region that ends inside a page claims the whole page: 0x1001 bytes take two.
  // The sum is done in 64 bits, since a size close to 4 GiB would wrap around in 32.
  const u32 page_count = static_cast<u32>((static_cast<u64>(size) + MEMORY_LUT_PAGE_SIZE - 1) >> MEMORY_LUT_PAGE_SHIFT);
  for (u32 access_size = 0; access_size < 3; access_size++)
  {
    SetHandlerRow(table, access_size, 0, first_page, page_count, HandlerPointer(family.read[access_size]));
    SetHandlerRow(table, access_size, 1, first_page, page_count, HandlerPointer(family.write[access_size]));
  }
}

static void SetHandlersForMemoryMap()
{
  // Until ClearHandlers has run, the windows may still point at the blocks freed here, so no
  // access may go through the tables in between.
  s_state.memory_handler_blocks.clear();
  for (auto& row : s_state.uniform_handler_blocks)
  {
    for (std::vector<BusState::UniformBlock>& blocks : row)
      blocks.clear();
  }
  ClearHandlers(s_state.memory_handlers);
  ClearHandlers(s_state.memory_handlers_isc);

  // The segment bases use only the top three address bits and the regions lie below 0x20000000, so
  // joining them with OR is the same as adding them.
  const auto register_cached_segment = [](u32 base)
  {
    SetHandlerForRegion(s_state.memory_handlers, base | RAM_BASE, RAM_MIRROR_END, s_ram_family);
    SetHandlerForRegion(s_state.memory_handlers, base | SCRATCHPAD_BASE, MEMORY_LUT_PAGE_SIZE, s_scratchpad_family);
    SetHandlerForRegion(s_state.memory_handlers, base | BIOS_BASE, BIOS_REGION_SIZE, s_bios_family);
    SetHandlerForRegion(s_state.memory_handlers, base | EXP1_BASE, EXP1_SIZE, s_exp1_family);
    SetHandlerForRegion(s_state.memory_handlers, base | HW_BASE, HW_SIZE, s_hardware_family);
    SetHandlerForRegion(s_state.memory_handlers, base | EXP2_BASE, EXP2_SIZE, s_exp2_family);
    SetHandlerForRegion(s_state.memory_handlers, base | EXP3_BASE, EXP3_SIZE, s_exp3_family);
    SetHandlerForRegion(s_state.memory_handlers, base | SIO2_BASE, SIO2_SIZE, s_sio2_family);
  };

  register_cached_segment(KUSEG);
  // While the cache is isolated, both cached segments lead to the instruction cache as a whole.
  // Stores there must not reach RAM, because the BIOS flushes the cache by writing through these
  // addresses.
  SetHandlerForRegion(s_state.memory_handlers_isc, KUSEG, 0x80000000u, s_icache_family);
  register_cached_segment(KSEG0);
  SetHandlerForRegion(s_state.memory_handlers_isc, KSEG0, 0x20000000u, s_icache_family);

  // KSEG1 is uncached: the same in both tables, without the scratchpad.
  static constexpr std::pair<u32, u32> kseg1_regions[] = {
      {RAM_BASE, RAM_MIRROR_END}, {BIOS_BASE, BIOS_REGION_SIZE}, {EXP1_BASE, EXP1_SIZE}, {HW_BASE, HW_SIZE},
      {EXP2_BASE, EXP2_SIZE},     {EXP3_BASE, EXP3_SIZE},        {SIO2_BASE, SIO2_SIZE},
  };
  const HandlerFamily* const kseg1_families[] = {&s_ram_family,  &s_bios_family, &s_exp1_family, &s_hardware_family,
                                                 &s_exp2_family, &s_exp3_family, &s_sio2_family};
  for (size_t i = 0; i < std::size(kseg1_regions); i++)
  {
    SetHandlerForRegion(s_state.memory_handlers, KSEG1 | kseg1_regions[i].first, kseg1_regions[i].second,
                        *kseg1_families[i]);
    SetHandlerForRegion(s_state.memory_handlers_isc, KSEG1 | kseg1_regions[i].first, kseg1_regions[i].second,
                        *kseg1_families[i]);
  }

  SetHandlerForRegion(s_state.memory_handlers, CACHE_CONTROL_BASE, CACHE_CONTROL_SIZE, s_cache_control_family);
  SetHandlerForRegion(s_state.memory_handlers_isc, CACHE_CONTROL_BASE, CACHE_CONTROL_SIZE, s_cache_control_family);
  UpdateRAMChunks();
}

static void UpdateMappedRAMSize()
{
  // The reset value 0xB88 gives window 5, and 0x888 gives window 4. Other numbers are logged and
  // then treated like 5.
  const u32 window = (s_state.ram_size_reg >> 9) & 7;
  if (window != 4 && window != 5)
  {
    WARNING_LOG("Unhandled memory window 0x{} (register 0x{:08X}). Please report this game to developers.", window,
                s_state.ram_size_reg);
  }

  // Window 4 maps 2 MiB and leaves the mirrors unmapped; every other window mirrors RAM over 8 MiB.
  const HandlerFamily& family = (window == 4) ? s_unmapped_family : s_ram_family;
  // The first 2 MiB keep RAM's handlers. The rest takes half of one 4 MiB window and all of the
  // next, so the first of them gets a block of its own and the second changes to a shared one.
  for (const u32 base : {KUSEG, KSEG0, KSEG1})
    SetHandlerForRegion(s_state.memory_handlers, base | RAM_2MB_SIZE, RAM_MIRROR_END - RAM_2MB_SIZE, family);
  g_ram_mapped_size = (window == 4) ? RAM_2MB_SIZE : RAM_8MB_SIZE;
  UpdateRAMChunks();

  // Fast memory by table follows the window too, so that generated code faults into the handlers' bus error.
  if (s_state.fastmem_mode == CPUFastmemMode::LUT && s_state.fastmem_lut && g_ram_size != 0)
    SetFastmemLUTRAMPages(RAM_2MB_SIZE, RAM_MIRROR_END, window != 4);
}

// Whether every page of the chunk has RAM's handlers in the table; a chunk lies within one window.
static bool IsRAMChunk(const MemoryHandlerTable& table, u32 chunk)
{
  static constexpr u32 pages_per_chunk = RAM_CHUNK_SIZE >> MEMORY_LUT_PAGE_SHIFT;
  const u32 first_page = chunk * pages_per_chunk;
  for (u32 size = 0; size < 3; size++)
  {
    for (u32 dir = 0; dir < 2; dir++)
    {
      void* const* const block = table.windows[size][dir][first_page / MEMORY_LUT_PAGES_PER_WINDOW];
      // This window holds nothing but unmapped handlers, so the block's address settles the answer
      // without a walk over the pages.
      if (block == s_state.unmapped_handler_blocks[size][dir])
        return false;
      void* const ram = dir ? HandlerPointer(s_ram_family.write[size]) : HandlerPointer(s_ram_family.read[size]);
      const u32 first = first_page % MEMORY_LUT_PAGES_PER_WINDOW;
      // All three sizes in both directions have to agree. If one row had another handler, a direct
      // access to the chunk would bypass it.
      if (!std::all_of(block + first, block + first + pages_per_chunk, [ram](void* handler) { return handler == ram; }))
        return false;
    }
  }
  return true;
}

static void UpdateRAMChunks()
{
  // The handlers mask the address with g_ram_mask, which keeps a chunk's offsets whole from 2 MiB of RAM up.
  const bool usable = (g_ram != nullptr && g_ram_mask >= RAM_2MB_MASK);
  for (u32 chunk = 0; chunk < RAM_CHUNK_COUNT; chunk++)
  {
    // With 2 MiB of RAM, the chunk at 6 MiB masks to offset 0 and shares its bytes with the first
    // one. A null entry sends accesses to the chunk through the handlers.
    u8* const bytes = usable ? (g_ram + ((chunk << RAM_CHUNK_SHIFT) & g_ram_mask)) : nullptr;
    s_state.ram_chunks[chunk] = (usable && IsRAMChunk(s_state.memory_handlers, chunk)) ? bytes : nullptr;
    s_state.ram_chunks_isc[chunk] = (usable && IsRAMChunk(s_state.memory_handlers_isc, chunk)) ? bytes : nullptr;
  }
}

} // namespace Bus

Bus::MemoryHandlerTable* Bus::GetMemoryHandlers(bool isolate_cache, bool swap_caches)
{
  return isolate_cache ? &s_state.memory_handlers_isc : &s_state.memory_handlers;
}

const Bus::RAMChunkTable* Bus::GetRAMChunks(bool isolate_cache)
{
  return isolate_cache ? &s_state.ram_chunks_isc : &s_state.ram_chunks;
}

const void* Bus::GetRAMHandlerPointer(MemoryAccessSize size, bool write)
{
  const u32 index = static_cast<u32>(size);
  return write ? HandlerPointer(s_ram_family.write[index]) : HandlerPointer(s_ram_family.read[index]);
}

//////////////////////////////////////////////////////////////////////////
// Backing memory
//////////////////////////////////////////////////////////////////////////

bool Bus::AllocateMemory(bool export_shared_memory, Error* error)
{
  if (!AllocateMemoryMap(export_shared_memory, error))
    return false;

  // The arena takes its views of RAM from the shared memory made just before. If it cannot be
  // created, that memory is given back as well, so a false result leaves nothing allocated.
  if (!s_state.fastmem_arena.Create(FASTMEM_ARENA_SIZE))
  {
    Error::SetStringView(error, "Failed to create fastmem arena");
    ReleaseMemory();
    return false;
  }

  INFO_LOG("Fastmem base: {}", static_cast<void*>(s_state.fastmem_arena.BasePointer()));
  return true;
}

void Bus::ReleaseMemory()
{
  s_state.fastmem_arena.Destroy();
  // The lookup table is allocated on first use and kept when the fastmem mode changes, so it is
  // freed only here.
  if (s_state.fastmem_lut)
  {
    std::free(s_state.fastmem_lut);
    s_state.fastmem_lut = nullptr;
  }
  ReleaseMemoryMap();
}

bool Bus::AllocateMemoryMap(bool export_shared_memory, Error* error)
{
  INFO_LOG("Allocating{} shared memory map.", export_shared_memory ? " EXPORTED" : "");
  if (export_shared_memory)
  {
    s_state.shmem_name = MemMap::GetFileMappingName("quellbrook");
    INFO_LOG("Shared memory object name is \"{}\".", s_state.shmem_name);
  }

  s_state.shmem_handle = MemMap::CreateSharedMemory(s_state.shmem_name.c_str(), MEMORY_MAP_SIZE, error);
  if (!s_state.shmem_handle)
  {
    Error::AddSuffix(error, "\nYou may need to close some programs to free up additional memory.");
    return false;
  }

  // RAM is mapped at its full 8 MiB whatever the settings say. Switching between 2 and 8 MiB later
  // changes only the size and the mask, not the mapping.
  g_ram = static_cast<u8*>(MemMap::MapSharedMemory(s_state.shmem_handle, MEMORY_MAP_RAM_OFFSET, nullptr, RAM_8MB_SIZE,
                                                   PageProtect::ReadWrite));
  g_unprotected_ram = static_cast<u8*>(MemMap::MapSharedMemory(s_state.shmem_handle, MEMORY_MAP_RAM_OFFSET, nullptr,
                                                               RAM_8MB_SIZE, PageProtect::ReadWrite));
  if (!g_ram || !g_unprotected_ram)
  {
    Error::SetStringView(error, "Failed to map memory for RAM");
    ReleaseMemoryMap();
    return false;
  }
  VERBOSE_LOG("RAM is mapped at {}.", static_cast<void*>(g_ram));

  g_bios = static_cast<u8*>(MemMap::MapSharedMemory(s_state.shmem_handle, MEMORY_MAP_BIOS_OFFSET, nullptr, BIOS_SIZE,
                                                    PageProtect::ReadWrite));
  if (!g_bios)
  {
    Error::SetStringView(error, "Failed to map memory for BIOS");
    ReleaseMemoryMap();
    return false;
  }
  VERBOSE_LOG("BIOS is mapped at {}.", static_cast<void*>(g_bios));

  SetHandlersForMemoryMap();

  RAM = g_unprotected_ram;
  return true;
}

// Also cleans up after an AllocateMemoryMap that failed halfway, so each pointer is tested and
// then cleared, and a second call does nothing harmful.
void Bus::ReleaseMemoryMap()
{
  RAM = nullptr;
  RAM_SIZE = 0;
  RAM_MASK = 0;

  if (g_bios)
  {
    MemMap::UnmapSharedMemory(g_bios, BIOS_SIZE);
    g_bios = nullptr;
  }
  if (g_unprotected_ram)
  {
    MemMap::UnmapSharedMemory(g_unprotected_ram, RAM_8MB_SIZE);
    g_unprotected_ram = nullptr;
  }
  if (g_ram)
  {
    MemMap::UnmapSharedMemory(g_ram, RAM_8MB_SIZE);
    g_ram = nullptr;
  }
  // With g_ram null this empties both chunk tables, so that no entry points into memory that is
  // already unmapped.
  UpdateRAMChunks();

  if (s_state.shmem_handle)
  {
    MemMap::DestroySharedMemory(s_state.shmem_handle);
    s_state.shmem_handle = nullptr;
    if (!s_state.shmem_name.empty())
    {
      MemMap::DeleteSharedMemory(s_state.shmem_name.c_str());
      s_state.shmem_name = {};
    }
  }
}

void Bus::CleanupMemoryMap()
{
  // Removes only the name of the shared object. This process keeps its handle, its mappings and
  // the stored name.
  if (!s_state.shmem_name.empty())
    MemMap::DeleteSharedMemory(s_state.shmem_name.c_str());
}

bool Bus::ReallocateMemoryMap(bool export_shared_memory, Error* error)
{
  const bool system_running = System::IsValid();
  if (system_running)
  {
    // Compiled blocks and fastmem views refer to the old memory, so both have to go before it is
    // replaced.
    CPU::CodeCache::InvalidateAllRAMBlocks();
    UpdateFastmemViews(CPUFastmemMode::Disabled);
  }

  // The new map is made beside the old one, which stays in use when it cannot be: RAM and BIOS move straight
  // across, with no copy to allocate on the way.
  std::string old_name = std::exchange(s_state.shmem_name, {});
  // With the globals emptied, a failing AllocateMemoryMap can call ReleaseMemoryMap without
  // unmapping the old memory. That call also zeroes RAM_SIZE and RAM_MASK, so both are saved
  // before the attempt.
  void* const old_handle = std::exchange(s_state.shmem_handle, nullptr);
  u8* const old_ram = std::exchange(g_ram, nullptr);
  u8* const old_unprotected_ram = std::exchange(g_unprotected_ram, nullptr);
  u8* const old_bios = std::exchange(g_bios, nullptr);
  const u32 old_ram_size = RAM_SIZE;
  const u32 old_ram_mask = RAM_MASK;

  const bool result = AllocateMemoryMap(export_shared_memory, error);
  if (!result)
  {
    s_state.shmem_name = std::move(old_name);
    s_state.shmem_handle = old_handle;
    g_ram = old_ram;
    g_unprotected_ram = old_unprotected_ram;
    g_bios = old_bios;
    RAM = g_unprotected_ram;
    RAM_SIZE = old_ram_size;
    RAM_MASK = old_ram_mask;
    // The failed attempt may have emptied the RAM chunks, so the tables are built again over the
    // pointers just restored.
    SetHandlersForMemoryMap();
  }
  else
  {
    if (system_running)
    {
      std::memcpy(g_unprotected_ram, old_unprotected_ram, RAM_8MB_SIZE);
      std::memcpy(g_bios, old_bios, BIOS_SIZE);
    }

    MemMap::UnmapSharedMemory(old_bios, BIOS_SIZE);
    MemMap::UnmapSharedMemory(old_unprotected_ram, RAM_8MB_SIZE);
    MemMap::UnmapSharedMemory(old_ram, RAM_8MB_SIZE);
    MemMap::DestroySharedMemory(old_handle);
    if (!old_name.empty())
      MemMap::DeleteSharedMemory(old_name.c_str());
  }

  if (system_running)
  {
    RAM_SIZE = g_ram_size;
    RAM_MASK = g_ram_mask;
    // Building the tables gave RAM the full 8 MiB again. The guest's window has to be applied
    // before the fastmem views are made, because they depend on g_ram_mapped_size.
    UpdateMappedRAMSize();
    UpdateFastmemViews(g_settings.cpu_fastmem_mode);
    CPU::UpdateMemoryPointers();
  }

  return result;
}

//////////////////////////////////////////////////////////////////////////
// System lifetime
//////////////////////////////////////////////////////////////////////////

static void ResetMemoryControl()
{
  using namespace Bus;

  s_state.memctrl = MEMCTRL_RESET_VALUES;
  g_ram_code_bits = {};
  // With the flag cleared, the next POST status of 7 runs the hook again, so a boot executable is
  // loaded again after a reset.
  s_state.kernel_initialize_hook_run = false;
  s_state.bus_value = 0;
  RecalculateMemoryTimings();

  // The handler tables outlive a reset, so they are rebuilt only when the guest had moved the
  // register away from its reset value.
  if (s_state.ram_size_reg != RAM_SIZE_RESET_VALUE)
  {
    s_state.ram_size_reg = RAM_SIZE_RESET_VALUE;
    UpdateMappedRAMSize();
  }
}

bool Bus::Initialize()
{
  // The size and mask come first: UpdateRAMChunks folds addresses with the mask, and Reset clears
  // as many bytes as the size says.
  g_ram_size = g_settings.enable_8mb_ram ? RAM_8MB_SIZE : RAM_2MB_SIZE;
  g_ram_mask = g_ram_size - 1;
  RAM_SIZE = g_ram_size;
  RAM_MASK = g_ram_mask;
  UpdateRAMChunks();

  Reset();
  return true;
}

void Bus::Reset()
{
  std::memset(g_ram, 0, g_ram_size);
  ResetMemoryControl();
}

void Bus::Shutdown()
{
  UpdateFastmemViews(CPUFastmemMode::Disabled);
  CPU::g_state.fastmem_base = nullptr;
  // With a mask of 0, UpdateRAMChunks takes RAM as unusable and empties both chunk tables, so it
  // has to run after these lines. The memory itself stays mapped for the next Initialize.
  g_ram_mask = 0;
  g_ram_size = 0;
  UpdateRAMChunks();
}

// A loaded page that already holds the state's bytes is left alone, so the code compiled from it stays valid
// (rewind and run-ahead load a state every frame, and most pages are as they were).
static void LoadChangedRAMPages(const u8* src, u32 start, u32 size)
{
  StateWrapper::CopyChangedChunks(
      Bus::g_unprotected_ram + start, src + start, size, Bus::MEMORY_LUT_PAGE_SIZE,
      [start](size_t offset)
      { CPU::CodeCache::InvalidateLoadedRAMPage(static_cast<u32>((start + offset) >> Bus::MEMORY_LUT_PAGE_SHIFT)); });
}

// Starts a deferred transfer: after this call DoState only notes where the RAM bytes go or come
// from, and FinishRAMState moves them. After a load with a helper, InvalidateChangedRAMPages has
// to follow.
void Bus::DeferRAMState()
{
  s_state.defer_ram_state = true;
  s_state.ram_state_save_to = nullptr;
  s_state.ram_state_load_from = nullptr;
}

void Bus::FinishRAMState(const std::function<bool(std::function<void()>)>& helper)
{
  s_state.defer_ram_state = false;
  // Taking the pointers out leaves none behind for a later call. When both are null, no state was
  // processed since DeferRAMState and there is nothing to move.
  u8* const dst = std::exchange(s_state.ram_state_save_to, nullptr);
  const u8* const src = std::exchange(s_state.ram_state_load_from, nullptr);
  if (!dst && !src)
    return;

  // The helper's thread starts late (it wakes, then moves VRAM first), and this one has moved other sections'
  // blocks already: the helper takes the top 3/8.
  const u32 ram_size = g_ram_size;
  u32 split = ram_size;
  if (helper)
  {
    // With 2 MiB the split is 2097152 - 786432 = 1310720, so this thread moves the low 1.25 MiB
    // and the helper the top 0.75 MiB. The split lies on a page boundary, so that no page is
    // compared by both threads.
    const u32 candidate = (ram_size - ram_size / 8 * 3) & ~(MEMORY_LUT_PAGE_SIZE - 1);
    const bool handed =
        dst ? helper([dst, candidate, ram_size]()
                     { std::memcpy(dst + candidate, g_unprotected_ram + candidate, ram_size - candidate); })
            : helper(
                  [src, candidate, ram_size]()
                  {
                    StateWrapper::CopyChangedChunks(
                        g_unprotected_ram + candidate, src + candidate, ram_size - candidate, MEMORY_LUT_PAGE_SIZE,
                        [candidate](size_t offset)
                        {
                          const u32 page = static_cast<u32>((candidate + offset) >> MEMORY_LUT_PAGE_SHIFT);
                          // The helper only records which pages it changed and leaves the code
                          // cache alone. The words are not atomic, so nothing else may touch them
                          // while it runs.
                          s_state.ram_state_changed_pages[page / 64] |= u64{1} << (page % 64);
                        });
                  });
    // A helper that declines the work leaves the split at the full size, and this thread then
    // moves all of RAM.
    if (handed)
      split = candidate;
  }

  if (dst)
    std::memcpy(dst, g_unprotected_ram, split);
  else
    LoadChangedRAMPages(src, 0, split);
}

// Must run once the helper has finished its part of a load and before guest code runs again, since
// blocks compiled from the changed pages are stale until then.
void Bus::InvalidateChangedRAMPages()
{
  for (u32 word = 0; word < s_state.ram_state_changed_pages.size(); word++)
  {
    // Each step takes the lowest set bit and clears it with bits & (bits - 1). A value of 0x12 in
    // word 1 invalidates pages 65 and 68, and the stored word is already back at 0.
    for (u64 bits = std::exchange(s_state.ram_state_changed_pages[word], 0); bits != 0; bits &= bits - 1)
      CPU::CodeCache::InvalidateLoadedRAMPage(word * 64 + static_cast<u32>(std::countr_zero(bits)));
  }
}

// Loading and saving run through the same sequence of fields, so their order is the layout of the
// state. A field added here needs a version test like those of the DoEx calls, or older states
// would be read out of step.
bool Bus::DoState(StateWrapper& sw)
{
  // The size is settled before the RAM bytes, because it decides how many are taken from the
  // state. States older than the size field count as 2 MiB.
  u32 ram_size = g_ram_size;
  sw.DoEx(&ram_size, RAM_SIZE_VERSION, static_cast<u32>(RAM_2MB_SIZE));

  if (sw.IsReading() && ram_size != g_ram_size)
  {
    // An unusual size is taken as 2 MiB. The code cache's tables follow the RAM size, so they start again.
    g_ram_size = (ram_size == RAM_8MB_SIZE) ? RAM_8MB_SIZE : RAM_2MB_SIZE;
    g_ram_mask = g_ram_size - 1;
    RAM_SIZE = g_ram_size;
    RAM_MASK = g_ram_mask;
    UpdateRAMChunks();
    UpdateFastmemViews(s_state.fastmem_mode);
    CPU::UpdateMemoryPointers();
    CPU::CodeCache::Reset();
  }

  // On a load these values only keep the reader in step with the layout, as
  // RecalculateMemoryTimings replaces them below. The times of expansion 3 are not part of the
  // state and come from there too.
  for (std::array<s32, 3>* triple :
       {&g_exp1_access_time, &g_exp2_access_time, &g_bios_access_time, &g_cdrom_access_time, &g_spu_access_time})
  {
    for (s32& value : *triple)
      sw.Do(&value);
  }

  if (sw.IsWriting())
  {
    // A deferred save reserves the space for RAM in the state and leaves it to FinishRAMState to
    // fill, so the state is not complete until that has run.
    if (!s_state.defer_ram_state)
      sw.DoBytes(g_unprotected_ram, g_ram_size);
    else
      s_state.ram_state_save_to = sw.WriteInPlace(g_ram_size);
  }
  else if (const u8* const src = sw.ReadInPlace(g_ram_size); src)
  {
    if (!s_state.defer_ram_state)
      LoadChangedRAMPages(src, 0, g_ram_size);
    else
      s_state.ram_state_load_from = src;
  }
  else
  {
    // As a failed read of DoBytes leaves it.
    std::memset(g_unprotected_ram, 0, g_ram_size);
    CPU::CodeCache::InvalidateAllRAMBlocks();
  }

  if (sw.IsReading() && sw.GetVersion() < BIOS_IMAGE_DROPPED_VERSION)
  {
    WARNING_LOG("Overwriting loaded BIOS with old save state.");
    sw.DoBytes(g_bios, BIOS_SIZE);
    // Code compiled from the BIOS it replaces must not run.
    CPU::CodeCache::Reset();
  }

  for (u32& reg : s_state.memctrl)
    sw.Do(&reg);

  // The stored access times are only what the registers gave when saved: a damaged one would overflow the tick
  // count, so they are derived again.
  if (sw.IsReading())
    RecalculateMemoryTimings();

  const u32 old_ram_size_reg = s_state.ram_size_reg;
  sw.Do(&s_state.ram_size_reg);
  if (sw.IsReading() && (((old_ram_size_reg ^ s_state.ram_size_reg) >> 9) & 7) != 0)
    UpdateMappedRAMSize();

  sw.Do(&s_state.tty_line_buffer);

  // States without the flag are taken as saved after the kernel was up. This way a later POST
  // status does not load the boot executable over the restored program.
  sw.DoEx(&s_state.kernel_initialize_hook_run, KERNEL_HOOK_VERSION, true);

  return !sw.HasError();
}

//////////////////////////////////////////////////////////////////////////
// Memory control and access timing
//////////////////////////////////////////////////////////////////////////

void Bus::RecalculateMemoryTimings()
{
  const u32 common = s_state.memctrl[MEMCTRL_COMMON_DELAY];
  const s32 c0 = static_cast<s32>(common & 0xF);
  const s32 c2 = static_cast<s32>((common >> 8) & 0xF);
  const s32 c3 = static_cast<s32>((common >> 12) & 0xF);

  // The first bus cycle of a read strobes for the access time; each further cycle of a wide read on a narrower
  // bus first waits out the recovery and float periods of the cycle before it. The pre-strobe time is a minimum.
  const auto calculate = [c0, c2, c3](u32 reg, std::array<s32, 3>& times)
  {
    const s32 access = static_cast<s32>((reg >> 4) & 0xF);
    const s32 min = ((reg >> 11) & 1) ? c3 : 0;
    const s32 first = std::max(access + 3, min + 5);
    const s32 recovery = (((reg >> 8) & 1) ? c0 : 0) + (((reg >> 10) & 1) ? c2 : 0);
    const s32 next = std::max(access + 2 + recovery, min + 2);

    times[0] = first;
    // Bit 12 separates a 16-bit bus from an 8-bit one. On the wide bus a halfword takes one cycle
    // and a word two; on the narrow bus they take two and four.
    if ((reg >> 12) & 1)
    {
      times[1] = first;
      times[2] = first + next;
    }
    else
    {
      times[1] = first + next;
      times[2] = first + 3 * next;
    }
  };

  calculate(s_state.memctrl[MEMCTRL_EXP1_DELAY], g_exp1_access_time);
  calculate(s_state.memctrl[MEMCTRL_EXP2_DELAY], g_exp2_access_time);
  calculate(s_state.memctrl[MEMCTRL_EXP3_DELAY], g_exp3_access_time);
  // With the reset values 0x0013243F and 0x00031125, the access time is 3, the recovery is 1 and
  // the bus is 8 bits wide. First and next cycle are both 6, so a byte costs 6 ticks, a halfword
  // 12 and a word 24.
  calculate(s_state.memctrl[MEMCTRL_BIOS_DELAY], g_bios_access_time);
  calculate(s_state.memctrl[MEMCTRL_SPU_DELAY], g_spu_access_time);
  calculate(s_state.memctrl[MEMCTRL_CDROM_DELAY], g_cdrom_access_time);
}

// Gives the address of the table entry, not its value, so a holder of the pointer sees new times
// after the guest reprograms the bus. Null means that the address has no entry to offer here.
s32* Bus::GetMemoryAccessTimePtr(u32 physical_address, MemoryAccessSize size)
{
  if (physical_address >= BIOS_BASE && physical_address <= 0x1FFFFFFFu)
    return &g_bios_access_time[static_cast<u32>(size)];
  if (physical_address >= EXP1_BASE && physical_address < (EXP1_BASE + EXP1_SIZE))
    return &g_exp1_access_time[static_cast<u32>(size)];
  return nullptr;
}

s32 Bus::GetHalfWordCycleSaving(u32 physical_address, bool upper_half)
{
  // Addresses below expansion 1 have no delay register behind them and save nothing. The same
  // answer is given below for areas that none of the tests match.
  if (physical_address < EXP1_BASE)
    return 0;

  u32 delay_register;
  const std::array<s32, 3>* times;
  if (physical_address < EXP1_BASE + EXP1_SIZE)
  {
    delay_register = MEMCTRL_EXP1_DELAY;
    times = &g_exp1_access_time;
  }
  else if ((physical_address & ~0x3FFu) == (HW_BASE | 0xC00u))
  {
    delay_register = MEMCTRL_SPU_DELAY;
    times = &g_spu_access_time;
  }
  else if ((physical_address & ~0xFu) == (HW_BASE | 0x800u))
  {
    delay_register = MEMCTRL_CDROM_DELAY;
    times = &g_cdrom_access_time;
  }
  else if (physical_address >= EXP2_BASE && physical_address < EXP2_BASE + EXP2_SIZE)
  {
    delay_register = MEMCTRL_EXP2_DELAY;
    times = &g_exp2_access_time;
  }
  else if (physical_address >= EXP3_BASE && physical_address < EXP3_BASE + EXP3_SIZE)
  {
    delay_register = MEMCTRL_EXP3_DELAY;
    times = &g_exp3_access_time;
  }
  else if (physical_address >= BIOS_BASE && physical_address < BIOS_BASE + BIOS_REGION_SIZE)
  {
    delay_register = MEMCTRL_BIOS_DELAY;
    times = &g_bios_access_time;
  }
  else
  {
    return 0;
  }

  // The split into two halfword cycles exists only on a 16-bit bus, so an area on an 8-bit bus
  // gives 0.
  if (!((s_state.memctrl[delay_register] >> 12) & 1u))
    return 0;

  // The word's first cycle is timed as a halfword read, its second takes the rest of the word's time.
  const s32 first_cycle = (*times)[static_cast<u32>(MemoryAccessSize::HalfWord)];
  // With the reset values, the sound registers take 17 ticks for a halfword and 38 for a word. The
  // upper half then gives 17 and the lower half 38 - 17 = 21.
  return upper_half ? first_cycle : ((*times)[static_cast<u32>(MemoryAccessSize::Word)] - first_cycle);
}

//////////////////////////////////////////////////////////////////////////
// Fast memory and RAM code pages
//////////////////////////////////////////////////////////////////////////

void Bus::UpdateFastmemViews(CPUFastmemMode mode)
{
  // The old views always go first, even when the mode stays the same. DoState relies on this to
  // map them again after the RAM size has changed.
  for (const FastmemView& view : s_state.fastmem_ram_views)
    s_state.fastmem_arena.Unmap(view.ptr, view.size);
  s_state.fastmem_ram_views.clear();
  s_state.fastmem_mode = mode;

  if (mode == CPUFastmemMode::MMap)
  {
    // Each segment gets a view of exactly g_ram_size bytes. Mirrors get none, which is why
    // CanUseFastmemForAddress refuses them in this mode.
    for (const u32 base : {KUSEG, KSEG0, KSEG1})
    {
      u8* const view = s_state.fastmem_arena.BasePointer() + base;
      if (!s_state.fastmem_arena.Map(s_state.shmem_handle, MEMORY_MAP_RAM_OFFSET, view, g_ram_size,
                                     PageProtect::ReadWrite))
      {
        ERROR_LOG("Failed to map RAM at fastmem area {} (offset 0x{:08X})", static_cast<void*>(view), base);
        continue;
      }

      bool protect_failed = false;
      for (u32 page = 0; page < (g_ram_size >> MEMORY_LUT_PAGE_SHIFT); page++)
      {
        // A new view starts out writable, so pages already marked as code have to be protected
        // here. Otherwise a store through the view would alter code without a fault.
        if (!IsRAMCodePage(page))
          continue;

        u8* const page_ptr = view + (page << MEMORY_LUT_PAGE_SHIFT);
        if (!MemMap::MemProtect(page_ptr, MEMORY_LUT_PAGE_SIZE, PageProtect::ReadOnly))
        {
          ERROR_LOG("Failed to write-protect code page at {}", static_cast<void*>(page_ptr));
          protect_failed = true;
          break;
        }
      }
      if (protect_failed)
      {
        // A view that cannot be protected completely is dropped, because missing fast access costs
        // only speed while an unprotected code page would hide stores.
        s_state.fastmem_arena.Unmap(view, g_ram_size);
        continue;
      }

      s_state.fastmem_ram_views.push_back(FastmemView{view, g_ram_size});
    }
  }
  else if (mode == CPUFastmemMode::LUT)
  {
    if (!s_state.fastmem_lut)
    {
      s_state.fastmem_lut = static_cast<u8**>(std::malloc(FASTMEM_LUT_SIZE));
      Assert(s_state.fastmem_lut);
      INFO_LOG("Fastmem base (software): {}", static_cast<void*>(s_state.fastmem_lut));
    }

    // The table has two halves. GetFastmemBase hands out the second one while the cache is
    // isolated, and that half stays unmapped, so such accesses fault instead of reaching RAM.
    for (u32 i = 0; i < FASTMEM_LUT_NUM_PAGES * 2; i++)
      s_state.fastmem_lut[i] = UnmappedFastmemLUTEntry(i & (FASTMEM_LUT_NUM_PAGES - 1));

    if (g_ram_size == 0)
      return;

    SetFastmemLUTRAMPages(0, g_ram_mapped_size, true);
  }
}

// Unmapped pages point at the host's lowest page, so their accesses fault.
u8* Bus::UnmappedFastmemLUTEntry(u32 page)
{
  // Adding the guest address to the entry leaves just the offset within the page. For 0x1F801070
  // the entry is minus 0x1F801000, and the sum is 0x70.
  return reinterpret_cast<u8*>(-static_cast<intptr_t>(static_cast<uintptr_t>(page) << 12));
}

// The RAM window's pages from start to end in the three segments: RAM and its mirrors, or faults.
void Bus::SetFastmemLUTRAMPages(u32 start, u32 end, bool mapped)
{
  for (const u32 base : {KUSEG, KSEG0, KSEG1})
  {
    for (u32 offset = start; offset < end; offset += MEMORY_LUT_PAGE_SIZE)
    {
      const u32 address = base + offset;
      const u32 page = address >> MEMORY_LUT_PAGE_SHIFT;
      // The address is subtracted in advance, so that entry plus full guest address gives the host
      // pointer. With 2 MiB of RAM, 0x80201234 finds g_ram + 0x1000 - 0x80201000, and the sum is
      // g_ram + 0x1234.
      s_state.fastmem_lut[page] =
          mapped ? (g_ram + (offset & g_ram_mask) - static_cast<uintptr_t>(address)) : UnmappedFastmemLUTEntry(page);
    }
  }
}

CPUFastmemMode Bus::GetFastmemMode()
{
  return s_state.fastmem_mode;
}

// What the result points at depends on the mode: the lookup table itself for LUT, the start of the
// mapped guest address space for MMap. With mapped views an isolated cache has no base at all.
u8* Bus::GetFastmemBase(bool isolate_cache)
{
  if (s_state.fastmem_mode == CPUFastmemMode::LUT)
    return reinterpret_cast<u8*>(s_state.fastmem_lut + (isolate_cache ? static_cast<u32>(FASTMEM_LUT_NUM_PAGES) : 0u));
  if (s_state.fastmem_mode == CPUFastmemMode::MMap)
    return isolate_cache ? nullptr : s_state.fastmem_arena.BasePointer();
  return nullptr;
}

bool Bus::CanUseFastmemForAddress(u32 address)
{
  // Addresses below 0x80000000 keep all their bits, so 0x40000000 is not mistaken for RAM. KSEG0
  // and KSEG1 lose their segment bits, and 0x80001000 is tested as 0x1000.
  const u32 phys = (address & 0x80000000u) ? (address & 0x1FFFFFFFu) : (address & 0x7FFFFFFFu);
  switch (s_state.fastmem_mode)
  {
  case CPUFastmemMode::LUT:
    // The lookup table carries the mirrors too, while mapped views end with the actual RAM.
    return phys < RAM_MIRROR_END;
  case CPUFastmemMode::MMap:
    return phys < g_ram_size;
  default:
    return false;
  }
}

bool Bus::IsRAMCodePage(u32 page)
{
  return (g_ram_code_bits[page / 64] >> (page % 64)) & 1;
}

// Marks the page and makes it read-only in g_ram and the views. The early return keeps repeated
// calls from changing the host's page protection again.
void Bus::SetRAMCodePage(u32 page)
{
  if (IsRAMCodePage(page))
    return;

  g_ram_code_bits[page / 64] |= (u64(1) << (page % 64));
  SetRAMPageWritable(page, false);
}

void Bus::ClearRAMCodePage(u32 page)
{
  if (!IsRAMCodePage(page))
    return;

  g_ram_code_bits[page / 64] &= ~(u64(1) << (page % 64));
  SetRAMPageWritable(page, true);
}

void Bus::SetRAMPageWritable(u32 page, bool writable)
{
  const PageProtect protect = writable ? PageProtect::ReadWrite : PageProtect::ReadOnly;
  u8* const host_ptr = g_ram + (page << MEMORY_LUT_PAGE_SHIFT);
  if (!MemMap::MemProtect(host_ptr, MEMORY_LUT_PAGE_SIZE, protect))
  {
    ERROR_LOG("Failed to set RAM host page {} ({}) to {}", page, static_cast<void*>(host_ptr),
              writable ? "read-write" : "read-only");
  }

  if (s_state.fastmem_mode == CPUFastmemMode::MMap)
  {
    // Each view is a host mapping with its own protection, so all of them have to follow the
    // change made to g_ram. A page past the end of a view has nothing there to protect.
    for (const FastmemView& view : s_state.fastmem_ram_views)
    {
      u8* const page_ptr = view.ptr + (page << MEMORY_LUT_PAGE_SHIFT);
      if ((page << MEMORY_LUT_PAGE_SHIFT) >= view.size)
        continue;
      if (!MemMap::MemProtect(page_ptr, MEMORY_LUT_PAGE_SIZE, protect))
      {
        ERROR_LOG("Failed to {} code page {} (0x{:08X}) @ {}", writable ? "unprotect" : "protect", page,
                  page << MEMORY_LUT_PAGE_SHIFT, static_cast<void*>(page_ptr));
      }
    }
  }
}

void Bus::ClearRAMCodePageFlags()
{
  g_ram_code_bits = {};

  // Restores the whole 8 MiB with one call instead of going page by page, so it works for either
  // RAM size and does not need the bits that were just cleared.
  if (!MemMap::MemProtect(g_ram, RAM_8MB_SIZE, PageProtect::ReadWrite))
    ERROR_LOG("Failed to restore RAM protection to read-write.");

  if (s_state.fastmem_mode == CPUFastmemMode::MMap)
  {
    for (const FastmemView& view : s_state.fastmem_ram_views)
    {
      if (!MemMap::MemProtect(view.ptr, view.size, PageProtect::ReadWrite))
        ERROR_LOG("Failed to unprotect code pages for fastmem view @ {}", static_cast<void*>(view.ptr));
    }
  }
}

bool Bus::IsCodePageAddress(u32 physical_address)
{
  // Mirrors share the code page of the RAM they repeat. With 2 MiB of RAM, 0x00201234 folds to
  // 0x1234 and asks for page 1.
  return (physical_address < RAM_MIRROR_END) && IsRAMCodePage((physical_address & g_ram_mask) >> MEMORY_LUT_PAGE_SHIFT);
}

bool Bus::HasCodePagesInRange(u32 physical_start, u32 size)
{
  if (physical_start >= RAM_MIRROR_END)
    return false;

  if (size == 0)
    return false;

  // Every page the range touches, the last one included when the range does not start on a page.
  const u64 start = physical_start & g_ram_mask;
  const u64 first_page = start >> MEMORY_LUT_PAGE_SHIFT;
  // A range of 0x10 bytes from 0x1FF8 ends at 0x2007, so pages 1 and 2 are both checked. Size 0
  // was turned away above, as the subtraction would otherwise point before the start.
  const u64 last_page = (start + size - 1) >> MEMORY_LUT_PAGE_SHIFT;
  for (u64 page = first_page; page <= last_page; page++)
  {
    if (IsRAMCodePage(static_cast<u32>(page & (RAM_CODE_PAGE_COUNT - 1))))
      return true;
  }
  return false;
}

//////////////////////////////////////////////////////////////////////////
// BIOS-facing services
//////////////////////////////////////////////////////////////////////////

void Bus::AddTTYCharacter(char ch)
{
  // Carriage returns are dropped, so CR LF ends a line just once. A line is logged at its newline
  // or as soon as it holds TTY_LINE_BUFFER_SIZE characters, and empty lines are not logged.
  if (ch == '\r')
    return;

  if (ch != '\n')
  {
    s_state.tty_line_buffer += ch;
    if (s_state.tty_line_buffer.size() < TTY_LINE_BUFFER_SIZE)
      return;
  }

  if (!s_state.tty_line_buffer.empty())
  {
    GENERIC_LOG("TTY", LOGLEVEL_INFO, "\x1b[1;34m{}\x1b[0m", s_state.tty_line_buffer);
    s_state.tty_line_buffer.clear();
  }
}

void Bus::AddTTYString(std::string_view text)
{
  for (const char ch : text)
    AddTTYCharacter(ch);
}

bool Bus::HasKernelInitialized()
{
  return s_state.kernel_initialize_hook_run;
}

void Bus::KernelInitializedHook()
{
  // The guest can write the POST status repeatedly. Only the first one after a reset counts, or a
  // running program would be loaded over itself.
  if (s_state.kernel_initialize_hook_run)
    return;

  INFO_LOG("Kernel initialized.");
  s_state.kernel_initialize_hook_run = true;

  const System::BootMode boot_mode = System::GetBootMode();
  if (boot_mode != System::BootMode::BootEXE && boot_mode != System::BootMode::BootPSF)
    return;

  // Leaving the run loop skips the frames below it, so everything with a destructor lives in LoadBootProgram() and
  // is gone by now. Either the new program starts at its entry, or the system was shut down and no further guest
  // instruction may run.
  LoadBootProgram(boot_mode);
  CPU::ExitExecution();
}

bool Bus::LoadBootProgram(System::BootMode boot_mode)
{
  Error error;
  const std::string& path = System::GetExeOverride();
  const bool loaded =
      (boot_mode == System::BootMode::BootEXE) ? LoadBootExecutable(path, &error) : PSFLoader::Load(path, &error);
  if (!loaded)
  {
    Host::ReportErrorAsync("EXE/PSF Load Failed", error.GetDescription());
    System::ShutdownSystem(false);
    return false;
  }

  // The program was written into RAM, so code compiled or cached from the earlier contents must be
  // gone before it starts.
  CPU::CodeCache::Reset();
  CPU::ClearICache();
  return true;
}

bool Bus::LoadBootExecutable(const std::string& path, Error* error)
{
  // A libps.exe beside the executable is loaded first and leaves the registers alone. The main
  // program follows, so it wins where the two overlap, and it alone sets the entry point.
  const std::string libps_path = Path::BuildRelativePath(path, "libps.exe");
  if (FileSystem::FileExists(libps_path.c_str()))
  {
    const std::optional<std::vector<u8>> libps = FileSystem::ReadBinaryFile(libps_path.c_str(), error);
    if (!libps.has_value() || !InjectExecutable(libps.value(), false, error))
    {
      Error::AddPrefix(error, "Failed to load libps.exe: ");
      return false;
    }
  }

  const std::optional<std::vector<u8>> exe = FileSystem::ReadBinaryFile(path.c_str(), error);
  if (!exe.has_value() || !InjectExecutable(exe.value(), true, error))
  {
    Error::AddPrefixFmt(error, "Failed to load {}: ", Path::GetFileName(path));
    return false;
  }

  return true;
}

bool Bus::InjectExecutable(std::span<const u8> data, bool set_pc, Error* error)
{
  BIOS::PSEXEHeader header;
  if (data.size() < sizeof(header))
  {
    Error::SetStringView(error, "Executable does not contain a header.");
    return false;
  }

  // The header is copied out because the file's bytes need not be aligned for the structure.
  std::memcpy(&header, data.data(), sizeof(header));
  if (!BIOS::IsValidPSExeHeader(header, data.size()))
  {
    Error::SetStringView(error, "Executable does not contain a valid header.");
    return false;
  }

  if (header.memfill_size >= 4)
  {
    // The fill works in whole words: a size of 10 clears 8 bytes, and the start is rounded down to
    // a multiple of 4.
    const u32 words = header.memfill_size / 4;
    const u32 start = header.memfill_start & ~3u;

    // Only RAM and the scratchpad can be cleared: a fill anywhere else would spin through the whole address space.
    const u32 segment = start >> 29;
    const u32 phys = start & 0x1FFFFFFFu;
    // Computed in 64 bits, so that a huge fill size cannot wrap around and pass the range tests.
    // Segment 4 is KSEG0 and 5 is KSEG1; the scratchpad is not reachable through the latter.
    const u64 end = u64(phys) + u64(words) * 4;
    const bool in_ram = (segment == 0 || segment == 4 || segment == 5) && end <= RAM_MIRROR_END;
    const bool in_scratchpad =
        (segment == 0 || segment == 4) && phys >= SCRATCHPAD_BASE && end <= (SCRATCHPAD_BASE + SCRATCHPAD_SIZE);
    if (!in_ram && !in_scratchpad)
    {
      Error::SetStringFmt(error, "Failed to fill {} bytes of memory at address 0x{:08X}.", header.memfill_size,
                          header.memfill_start);
      return false;
    }

    // The fill comes before the program is copied, so that an overlap cannot wipe out freshly
    // loaded code.
    for (u32 i = 0; i < words; i++)
      CPU::SafeWriteMemoryWord(start + i * 4, 0);
  }

  // The size in the header is capped by the bytes that follow it, so the copy below never reads
  // past the end of the file.
  const u32 text_size = static_cast<u32>(std::min<size_t>(header.file_size, data.size() - sizeof(header)));
  if (text_size > 0 && !CPU::SafeWriteMemoryBytes(header.load_address, data.data() + sizeof(header), text_size))
  {
    // Running a partly copied program would only crash it.
    Error::SetStringFmt(error, "Failed to upload {} bytes to memory at address 0x{:08X}.", text_size,
                        header.load_address);
    return false;
  }

  if (set_pc)
  {
    CPU::g_state.regs.gp = header.initial_gp;
    // A sum of 0 means that the header names no stack, and the stack and frame pointers keep the
    // values they have.
    const u32 stack = header.initial_sp_base + header.initial_sp_offset;
    if (stack != 0)
    {
      CPU::g_state.regs.sp = stack;
      CPU::g_state.regs.fp = stack;
    }
    CPU::SetPC(header.initial_pc);
  }

  return true;
}

std::optional<Bus::MemoryRegion> Bus::GetMemoryRegionForAddress(u32 physical_address)
{
  if (physical_address < RAM_2MB_SIZE)
    return MemoryRegion::RAM;
  // Relies on the mirrors following RAM in the enum: 0x00300000 >> 21 is 1, the first mirror. With
  // 8 MiB of RAM the upper three parts carry the mirror names as well.
  if (physical_address < RAM_MIRROR_END)
    return static_cast<MemoryRegion>(physical_address >> 21);
  if (physical_address >= EXP1_BASE && physical_address < (EXP1_BASE + EXP1_SIZE))
    return MemoryRegion::EXP1;
  if (physical_address >= SCRATCHPAD_BASE && physical_address < (SCRATCHPAD_BASE + SCRATCHPAD_SIZE))
    return MemoryRegion::Scratchpad;
  if (physical_address >= BIOS_BASE && physical_address < (BIOS_BASE + BIOS_SIZE))
    return MemoryRegion::BIOS;
  return std::nullopt;
}

u32 Bus::GetMemoryRegionStart(MemoryRegion region)
{
  return s_code_region_ranges[static_cast<size_t>(region)].first;
}

u32 Bus::GetMemoryRegionEnd(MemoryRegion region)
{
  return s_code_region_ranges[static_cast<size_t>(region)].second;
}

u8* Bus::GetMemoryRegionPointer(MemoryRegion region)
{
  switch (region)
  {
  case MemoryRegion::RAM:
    return g_unprotected_ram;

  case MemoryRegion::RAMMirror1:
  case MemoryRegion::RAMMirror2:
  case MemoryRegion::RAMMirror3:
    // With 2 MiB of RAM the mask turns a mirror's start into 0, the same bytes as RAM. With 8 MiB
    // the start is kept and points at memory of its own.
    return g_unprotected_ram + (GetMemoryRegionStart(region) & g_ram_mask);

  case MemoryRegion::Scratchpad:
    return CPU::g_state.scratchpad;

  case MemoryRegion::BIOS:
    return g_bios;

  // Expansion 1 has no memory in the host to point at. Callers have to expect null, and
  // SearchMemory passes over the region when it gets it.
  default:
    return nullptr;
  }
}

// Looks for the pattern from the start address to the end of its region, then through the regions
// after it, without wrapping around to the beginning. A match never spans two regions, and the
// result is a physical address.
std::optional<u32> Bus::SearchMemory(u32 start_address, const u8* pattern, const u8* mask, u32 pattern_length)
{
  std::optional<MemoryRegion> region = GetMemoryRegionForAddress(start_address);
  if (!region.has_value())
    return std::nullopt;

  for (;;)
  {
    const u32 region_start = GetMemoryRegionStart(region.value());
    const u32 region_end = GetMemoryRegionEnd(region.value());
    const u8* mem = GetMemoryRegionPointer(region.value());
    if (mem && (region_end - start_address) >= pattern_length)
    {
      // The last offset where the pattern still fits. In a region of 0x400 bytes, a pattern of 4
      // can start at 0x3FC at the latest. The size test above keeps this from going below the
      // start offset.
      const u32 last_offset = region_end - pattern_length - region_start;
      for (u32 offset = start_address - region_start; offset <= last_offset; offset++)
      {
        const u8* here = mem + offset;
        bool match = true;
        for (u32 k = 0; k < pattern_length && match; k++)
          match = mask ? (((pattern[k] ^ here[k]) & mask[k]) == 0) : (pattern[k] == here[k]);
        if (match)
          return region_start + offset;
      }
    }

    // The mirrors repeat RAM, so a search from RAM goes on with the next region that is not one.
    const MemoryRegion next = (region.value() == MemoryRegion::RAM)
                                  ? MemoryRegion::EXP1
                                  : static_cast<MemoryRegion>(static_cast<u8>(region.value()) + 1);
    // Expansion 1, the scratchpad and the BIOS follow in the enum's order, and a search that
    // passes the last of them has found nothing.
    if (next == MemoryRegion::Count)
      return std::nullopt;

    region = next;
    start_address = GetMemoryRegionStart(next);
  }
}
