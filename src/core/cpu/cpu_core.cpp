#include "core/cpu/cpu_core.h"

#include "common/fastjmp.h"
#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_debug.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/gte.h"
#include "core/hw/bus.h"
#include "core/hw/parallel_port.h"
#include "core/hw/pcdrv.h"
#include "core/services/cheats.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

LOG_CHANNEL_NAMED(CPU_Core, "CPU::Core");

namespace CPU
{

static constexpr u32 RESET_VECTOR = 0xBFC00000;
static constexpr u32 EXCEPTION_VECTOR = 0x80000080;
static constexpr u32 BEV_EXCEPTION_VECTOR = 0xBFC00180;
static constexpr u32 ICACHE_INVALID_TAG = 0x0000000F;
static constexpr s32 MAX_SAVED_PENDING_TICKS = 33868800;

// State versions: the instruction cache was added; a spare flag was dropped and load-delay slots saved in range; then
// the bus error flag, the execution mode, and the multiply/divide and GTE completion times were added.
static constexpr u32 ICACHE_VERSION = 48;
static constexpr u32 LOAD_DELAY_IN_RANGE_VERSION = 59;
static constexpr u32 BUS_ERROR_VERSION = 61;
static constexpr u32 EXECUTION_MODE_VERSION = 67;
static constexpr u32 MULDIV_TICK_VERSION = 72;
static constexpr u32 GTE_TICK_VERSION = 78;
static constexpr u32 RAM_WRITE_TICK_VERSION = 96; // the write queue's drain to RAM

static constexpr u32 SR_WRITE_MASK = 0xF27FFF3F;
static constexpr u32 DCIC_WRITE_MASK = 0xFF80F03F;
static constexpr u32 CAUSE_WRITE_MASK = 0x00000300;

static constexpr u32 DCIC_EXECUTE_ARMED = (1u << 31) | (1u << 24) | (1u << 23);
static constexpr u32 DCIC_DATA_READ_ARMED = (1u << 31) | (1u << 26) | (1u << 25) | (1u << 23);
static constexpr u32 DCIC_DATA_WRITE_ARMED = (1u << 31) | (1u << 27) | (1u << 25) | (1u << 23);

// Word w of a line hits when the tag, with only w's invalid flag kept, equals the line address.
static constexpr u32 ICACHE_HIT_MASKS[4] = {0xFFFFFFF1, 0xFFFFFFF2, 0xFFFFFFF4, 0xFFFFFFF8};

State g_state;

namespace
{
// How the execution loop is left and stepped.
struct ExecutionState
{
  fastjmp_buf jmp_buf;
  bool in_execute = false;
  bool single_step = false;
};
} // namespace

static ExecutionState s_execution;

static constexpr const char* s_reg_names[36] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "s0", "s1",
    "s2",   "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra", "hi", "lo", "pc", "npc"};

const std::array<DebuggerRegisterListEntry, NUM_DEBUGGER_REGISTER_LIST_ENTRIES> g_debugger_register_list = {{
    {"zero", &g_state.regs.r[0]},
    {"at", &g_state.regs.r[1]},
    {"v0", &g_state.regs.r[2]},
    {"v1", &g_state.regs.r[3]},
    {"a0", &g_state.regs.r[4]},
    {"a1", &g_state.regs.r[5]},
    {"a2", &g_state.regs.r[6]},
    {"a3", &g_state.regs.r[7]},
    {"t0", &g_state.regs.r[8]},
    {"t1", &g_state.regs.r[9]},
    {"t2", &g_state.regs.r[10]},
    {"t3", &g_state.regs.r[11]},
    {"t4", &g_state.regs.r[12]},
    {"t5", &g_state.regs.r[13]},
    {"t6", &g_state.regs.r[14]},
    {"t7", &g_state.regs.r[15]},
    {"s0", &g_state.regs.r[16]},
    {"s1", &g_state.regs.r[17]},
    {"s2", &g_state.regs.r[18]},
    {"s3", &g_state.regs.r[19]},
    {"s4", &g_state.regs.r[20]},
    {"s5", &g_state.regs.r[21]},
    {"s6", &g_state.regs.r[22]},
    {"s7", &g_state.regs.r[23]},
    {"t8", &g_state.regs.r[24]},
    {"t9", &g_state.regs.r[25]},
    {"k0", &g_state.regs.r[26]},
    {"k1", &g_state.regs.r[27]},
    {"gp", &g_state.regs.r[28]},
    {"sp", &g_state.regs.r[29]},
    {"fp", &g_state.regs.r[30]},
    {"ra", &g_state.regs.r[31]},
    {"hi", &g_state.regs.r[32]},
    {"lo", &g_state.regs.r[33]},
    {"pc", &g_state.pc},
    {"COP0_SR", &g_state.cop0_regs.sr},
    {"COP0_CAUSE", &g_state.cop0_regs.cause},
    {"COP0_EPC", &g_state.cop0_regs.epc},
    {"COP0_BadVAddr", &g_state.cop0_regs.bad_vaddr},
    {"V0_XY", &g_state.gte_regs[0]},
    {"V0_Z", &g_state.gte_regs[1]},
    {"V1_XY", &g_state.gte_regs[2]},
    {"V1_Z", &g_state.gte_regs[3]},
    {"V2_XY", &g_state.gte_regs[4]},
    {"V2_Z", &g_state.gte_regs[5]},
    {"RGBC", &g_state.gte_regs[6]},
    {"OTZ", &g_state.gte_regs[7]},
    {"IR0", &g_state.gte_regs[8]},
    {"IR1", &g_state.gte_regs[9]},
    {"IR2", &g_state.gte_regs[10]},
    {"IR3", &g_state.gte_regs[11]},
    {"SXY0", &g_state.gte_regs[12]},
    {"SXY1", &g_state.gte_regs[13]},
    {"SXY2", &g_state.gte_regs[14]},
    {"SXYP", &g_state.gte_regs[15]},
    {"SZ0", &g_state.gte_regs[16]},
    {"SZ1", &g_state.gte_regs[17]},
    {"SZ2", &g_state.gte_regs[18]},
    {"SZ3", &g_state.gte_regs[19]},
    {"RGB0", &g_state.gte_regs[20]},
    {"RGB1", &g_state.gte_regs[21]},
    {"RGB2", &g_state.gte_regs[22]},
    {"RES1", &g_state.gte_regs[23]},
    {"MAC0", &g_state.gte_regs[24]},
    {"MAC1", &g_state.gte_regs[25]},
    {"MAC2", &g_state.gte_regs[26]},
    {"MAC3", &g_state.gte_regs[27]},
    {"IRGB", &g_state.gte_regs[28]},
    {"ORGB", &g_state.gte_regs[29]},
    {"LZCS", &g_state.gte_regs[30]},
    {"LZCR", &g_state.gte_regs[31]},
    {"RT_0", &g_state.gte_regs[32]},
    {"RT_1", &g_state.gte_regs[33]},
    {"RT_2", &g_state.gte_regs[34]},
    {"RT_3", &g_state.gte_regs[35]},
    {"RT_4", &g_state.gte_regs[36]},
    {"TRX", &g_state.gte_regs[37]},
    {"TRY", &g_state.gte_regs[38]},
    {"TRZ", &g_state.gte_regs[39]},
    {"LLM_0", &g_state.gte_regs[40]},
    {"LLM_1", &g_state.gte_regs[41]},
    {"LLM_2", &g_state.gte_regs[42]},
    {"LLM_3", &g_state.gte_regs[43]},
    {"LLM_4", &g_state.gte_regs[44]},
    {"RBK", &g_state.gte_regs[45]},
    {"GBK", &g_state.gte_regs[46]},
    {"BBK", &g_state.gte_regs[47]},
    {"LCM_0", &g_state.gte_regs[48]},
    {"LCM_1", &g_state.gte_regs[49]},
    {"LCM_2", &g_state.gte_regs[50]},
    {"LCM_3", &g_state.gte_regs[51]},
    {"LCM_4", &g_state.gte_regs[52]},
    {"RFC", &g_state.gte_regs[53]},
    {"GFC", &g_state.gte_regs[54]},
    {"BFC", &g_state.gte_regs[55]},
    {"OFX", &g_state.gte_regs[56]},
    {"OFY", &g_state.gte_regs[57]},
    {"H", &g_state.gte_regs[58]},
    {"DQA", &g_state.gte_regs[59]},
    {"DQB", &g_state.gte_regs[60]},
    {"ZSF3", &g_state.gte_regs[61]},
    {"ZSF4", &g_state.gte_regs[62]},
    {"FLAG", &g_state.gte_regs[63]},
}};

static void FlushPipeline();
static bool FetchInstruction();

} // namespace CPU

const char* CPU::GetRegName(Reg reg)
{
  const u32 index = static_cast<u32>(reg);
  return (index < std::size(s_reg_names)) ? s_reg_names[index] : "";
}

//////////////////////////////////////////////////////////////////////////
// Code reads that bypass the instruction cache
//////////////////////////////////////////////////////////////////////////

namespace CPU
{

ALWAYS_INLINE static bool IsFetchableSegment(u32 address)
{
  const u32 segment = address >> 29;
  return (segment == 0 || segment == 4 || segment == 5);
}

// The word at address from RAM, the BIOS or the expansion-1 window; false for any other physical address.
static bool ReadCodeWordDirect(u32 address, u32* word)
{
  const u32 phys = address & 0x1FFFFFFC;
  if (phys < Bus::RAM_MIRROR_END)
  {
    std::memcpy(word, Bus::g_ram + (phys & Bus::g_ram_mask), sizeof(u32));
    return true;
  }
  else if (phys >= Bus::BIOS_BASE && phys < (Bus::BIOS_BASE + Bus::BIOS_SIZE))
  {
    std::memcpy(word, Bus::g_bios + (phys & Bus::BIOS_MASK), sizeof(u32));
    return true;
  }
  else if (phys >= Bus::EXP1_BASE && phys < (Bus::EXP1_BASE + Bus::EXP1_SIZE))
  {
    ParallelPort::ReadCode(phys & Bus::EXP1_MASK, word, 1);
    return true;
  }

  return false;
}

ALWAYS_INLINE static bool IsScratchpadAddress(u32 address)
{
  return (address & 0x1FFFFC00u) == Bus::SCRATCHPAD_BASE;
}

ALWAYS_INLINE static bool IsDeviceRegisterAddress(u32 address)
{
  return (address & 0x1FFFF000u) == Bus::HW_BASE;
}

// The interrupt controller and the MDEC do not answer instruction fetches: the console raises a bus error there,
// as for the scratchpad, while the other device registers give what they read back.
ALWAYS_INLINE static bool IsUnfetchableDeviceRegister(u32 address)
{
  const u32 slot = address & 0x1FFFFFF0u;
  return (slot == (Bus::HW_BASE | 0x070u) || slot == (Bus::HW_BASE | 0x820u));
}

// Cached fetches that fault instead of filling a line: the scratchpad and the devices above.
ALWAYS_INLINE static bool IsCachedFetchFault(u32 address)
{
  return IsScratchpadAddress(address) || IsUnfetchableDeviceRegister(address);
}

// Device registers answer a fetch with what a word read returns, at the cost of that read.
static u32 ReadDeviceCodeWord(u32 address)
{
  const u32 phys = address & 0x1FFFFFFC;
  void* const* const block =
      Bus::GetMemoryHandlers(false, false)
          ->windows[static_cast<u32>(MemoryAccessSize::Word)][0][phys >> Bus::MEMORY_LUT_WINDOW_SHIFT];
  const u32 word = reinterpret_cast<Bus::MemoryReadHandler>(block[(phys >> Bus::MEMORY_LUT_PAGE_SHIFT) & 0x3FF])(phys);

  // An invalid register is no data access: it must not fail the next load.
  g_state.bus_error = false;
  return word;
}

} // namespace CPU

//////////////////////////////////////////////////////////////////////////
// Lifecycle
//////////////////////////////////////////////////////////////////////////

void CPU::Initialize()
{
  g_state.cop0_regs.prid = 2;
  g_state.using_debug_dispatcher = false;
  g_state.using_interpreter = (g_settings.cpu_execution_mode == CPUExecutionMode::Interpreter);
  s_execution.single_step = false;
  Debug::Initialize();

  UpdateMemoryPointers();
  UpdateDebugDispatcherFlag();
  GTE::Initialize();
}

void CPU::Shutdown()
{
  s_execution.single_step = false;
  Debug::Shutdown();
  if (UpdateDebugDispatcherFlag())
    System::InterruptExecution();
}

void CPU::Reset()
{
  g_state.exception_raised = false;
  g_state.bus_error = false;
  std::memset(&g_state.regs, 0, sizeof(g_state.regs));

  Cop0Registers& cop0 = g_state.cop0_regs;
  cop0.dcic = 0;
  cop0.sr = 0;
  cop0.cause = 0;
  ClearICache();
  cop0.bpc = 0;
  cop0.bda = 0;
  cop0.tar = 0;
  cop0.bad_vaddr = 0;
  cop0.bdam = 0;
  cop0.bpcm = 0;
  cop0.epc = 0;

  g_state.memory_handlers = Bus::GetMemoryHandlers(false, false);
  g_state.ram_chunks = Bus::GetRAMChunks(false)->data();
  g_state.fastmem_base = Bus::GetFastmemBase(false);

  UpdateDebugDispatcherFlag();
  GTE::Reset();
  if (g_settings.gpu_pgxp_enable)
    PGXP::Reset();

  g_state.load_delay_reg = Reg::count;
  g_state.next_load_delay_reg = Reg::count;

  SetPC(RESET_VECTOR);

  // The first fetch's cost is not part of the new timeline.
  g_state.downcount = 0;
  g_state.pending_ticks = 0;
  g_state.muldiv_completion_tick = 0;
  g_state.ram_write_completion_tick = 0;
}

void CPU::SetPC(u32 address)
{
  g_state.npc = address;
  FlushPipeline();
}

void CPU::ClearICache()
{
  std::memset(g_state.icache_data, 0, sizeof(g_state.icache_data));
  std::fill(std::begin(g_state.icache_tags), std::end(g_state.icache_tags), ICACHE_INVALID_TAG);
  g_state.icache_full_line = ICACHE_NO_FULL_LINE;
}

void CPU::UpdateMemoryPointers()
{
  const u32 sr = g_state.cop0_regs.sr;
  g_state.memory_handlers = Bus::GetMemoryHandlers((sr & SRBits::Isc) != 0, (sr & SRBits::Swc) != 0);
  g_state.ram_chunks = Bus::GetRAMChunks((sr & SRBits::Isc) != 0)->data();
  g_state.fastmem_base = Bus::GetFastmemBase((sr & SRBits::Isc) != 0);
}

bool CPU::DoState(StateWrapper& sw)
{
  const u32 version = sw.GetVersion();

  sw.Do(&g_state.pending_ticks);
  sw.Do(&g_state.downcount);

  sw.DoEx(&g_state.muldiv_completion_tick, MULDIV_TICK_VERSION, 0);
  sw.DoEx(&g_state.gte_completion_tick, GTE_TICK_VERSION, 0);
  sw.DoEx(&g_state.ram_write_completion_tick, RAM_WRITE_TICK_VERSION, 0);

  for (u32 i = 0; i < static_cast<u32>(Reg::count); i++)
    sw.Do(&g_state.regs.r[i]);

  // Generated code keeps no fetched-ahead instruction: save what the interpreter would have at this point.
  const bool recompiler_running =
      (sw.IsWriting() && !g_state.using_interpreter && g_settings.cpu_execution_mode != CPUExecutionMode::Interpreter &&
       g_settings.cpu_execution_mode != CPUExecutionMode::CachedInterpreter);
  State substitute;
  State& pipe = recompiler_running ? substitute : g_state;
  if (recompiler_running)
  {
    substitute.pc = g_state.pc;
    substitute.npc = g_state.pc + 4;
    u32 word = 0;
    if (!IsFetchableSegment(g_state.pc) || !ReadCodeWordDirect(g_state.pc, &word))
      word = 0;
    substitute.next_instruction.bits = word;
  }

  sw.Do(&pipe.pc);
  sw.Do(&pipe.npc);

  Cop0Registers& cop0 = g_state.cop0_regs;
  sw.Do(&cop0.bpc);
  sw.Do(&cop0.bda);
  sw.Do(&cop0.tar);
  sw.Do(&cop0.bad_vaddr);
  sw.Do(&cop0.bdam);
  sw.Do(&cop0.bpcm);
  sw.Do(&cop0.epc);
  sw.Do(&cop0.prid);
  sw.Do(&cop0.sr);
  sw.Do(&cop0.cause);
  sw.Do(&cop0.dcic);

  sw.Do(&pipe.next_instruction.bits);
  sw.Do(&pipe.current_instruction.bits);
  sw.Do(&pipe.current_instruction_pc);
  sw.Do(&pipe.current_in_branch_delay_slot);
  sw.Do(&pipe.current_branch_taken);
  sw.Do(&pipe.next_in_branch_delay_slot);
  sw.Do(&pipe.branch_taken);
  sw.Do(&g_state.exception_raised);

  if (sw.IsReading() && version < LOAD_DELAY_IN_RANGE_VERSION)
  {
    bool dropped = false;
    sw.Do(&dropped);
  }
  sw.DoEx(&g_state.bus_error, BUS_ERROR_VERSION, false);

  // A slot without a pending load is saved with value 0.
  u8 load_delay_reg = static_cast<u8>(g_state.load_delay_reg);
  u32 load_delay_value = (g_state.load_delay_reg == Reg::count) ? 0 : g_state.load_delay_value;
  u8 next_load_delay_reg = static_cast<u8>(g_state.next_load_delay_reg);
  u32 next_load_delay_value = (g_state.next_load_delay_reg == Reg::count) ? 0 : g_state.next_load_delay_value;
  sw.Do(&load_delay_reg);
  sw.Do(&load_delay_value);
  sw.Do(&next_load_delay_reg);
  sw.Do(&next_load_delay_value);

  if (sw.IsReading())
  {
    if (version < LOAD_DELAY_IN_RANGE_VERSION)
    {
      load_delay_reg = std::min<u8>(load_delay_reg, static_cast<u8>(Reg::count));
      next_load_delay_reg = std::min<u8>(next_load_delay_reg, static_cast<u8>(Reg::count));
    }

    if (load_delay_reg > static_cast<u8>(Reg::count) || next_load_delay_reg > static_cast<u8>(Reg::count) ||
        (g_state.pc & 3) != 0 || (g_state.npc & 3) != 0 || g_state.pending_ticks < 0 ||
        g_state.pending_ticks > MAX_SAVED_PENDING_TICKS)
    {
      return false;
    }

    g_state.load_delay_reg = static_cast<Reg>(load_delay_reg);
    g_state.load_delay_value = load_delay_value;
    g_state.next_load_delay_reg = static_cast<Reg>(next_load_delay_reg);
    g_state.next_load_delay_value = next_load_delay_value;
  }

  sw.Do(&g_state.cache_control);
  sw.DoBytes(g_state.scratchpad, sizeof(g_state.scratchpad));

  if (!GTE::DoState(sw))
    return false;

  if (sw.IsWriting() || version >= ICACHE_VERSION)
  {
    for (u32& tag : g_state.icache_tags)
      sw.Do(&tag);
    sw.DoBytes(g_state.icache_data, sizeof(g_state.icache_data));
    g_state.icache_full_line = ICACHE_NO_FULL_LINE;
  }
  else
  {
    ClearICache();
  }

  bool using_interpreter = g_state.using_interpreter;
  sw.DoEx(&using_interpreter, EXECUTION_MODE_VERSION, g_state.using_interpreter);
  if (sw.IsReading() && using_interpreter != g_state.using_interpreter)
  {
    WARNING_LOG("Current execution mode does not match save state. Resetting icache state.");
    ExecutionModeChanged();
  }

  UpdateMemoryPointers();
  return !sw.HasError();
}

//////////////////////////////////////////////////////////////////////////
// Instruction cache
//////////////////////////////////////////////////////////////////////////

u32 CPU::FillICache(u32 pc)
{
  const u32 line = (pc >> 4) & 0xFF;
  const u32 first_word = (pc >> 2) & 3;
  const u32 word_count = 4 - first_word;
  u8* const dest = &g_state.icache_data[line * 16 + first_word * 4];
  const u32 first_address = pc & ~3u;
  const u32 phys = first_address & 0x1FFFFFFF;

  if (phys < Bus::RAM_MIRROR_END)
  {
    std::memcpy(dest, Bus::g_ram + (phys & Bus::g_ram_mask), word_count * sizeof(u32));
    g_state.pending_ticks += static_cast<s32>(word_count);
  }
  else if ((pc & 0x1FF80000) == Bus::BIOS_BASE)
  {
    std::memcpy(dest, Bus::g_bios + (first_address & Bus::BIOS_MASK), word_count * sizeof(u32));
    g_state.pending_ticks += static_cast<s32>(word_count) * Bus::g_bios_access_time[2];
  }
  else if ((pc & 0x1F800000) == Bus::EXP1_BASE)
  {
    u32 words[4];
    ParallelPort::ReadCode(first_address & Bus::EXP1_MASK, words, word_count);
    std::memcpy(dest, words, word_count * sizeof(u32));
    g_state.pending_ticks += static_cast<s32>(word_count) * Bus::g_exp1_access_time[2];
  }
  else if (IsDeviceRegisterAddress(phys))
  {
    for (u32 i = 0; i < word_count; i++)
    {
      const u32 word = ReadDeviceCodeWord(first_address + i * 4);
      std::memcpy(dest + i * 4, &word, sizeof(word));
    }
  }
  else
  {
    std::memset(dest, 0, word_count * sizeof(u32));
  }

  // Words before the first one loaded stay invalid.
  g_state.icache_tags[line] = (pc & 0xFFFFFFF0) | ((1u << first_word) - 1);
  g_state.icache_full_line = ICACHE_NO_FULL_LINE;

  u32 word;
  std::memcpy(&word, &g_state.icache_data[pc & 0xFFC], sizeof(word));
  return word;
}

namespace CPU
{

// Cost of one word from the source behind address: an uncached fetch, or one word of a cache-line fill.
template<bool line_fill>
ALWAYS_INLINE static u32 GetWordFetchTicks(u32 address)
{
  const u32 phys = address & 0x1FFFFFFF;
  if (phys < Bus::RAM_MIRROR_END)
    return line_fill ? 1 : 6;
  else if (phys >= Bus::BIOS_BASE)
    return static_cast<u32>(Bus::g_bios_access_time[2]);
  else if ((phys & 0x1F800000) == Bus::EXP1_BASE)
    return static_cast<u32>(Bus::g_exp1_access_time[2]);
  else
    return 0;
}

} // namespace CPU

void CPU::CheckAndUpdateICacheTags(u32 line_count)
{
  u32 address = g_state.pc & 0xFFFFFFF0;
  const u32 line_ticks = 4 * GetWordFetchTicks<true>(address);
  u32 ticks = 0;

  // A partly valid line still holds invalid flags, so it differs from its address and is filled again.
  const auto check_line = [&ticks, line_ticks](u32 line_address)
  {
    u32& tag = g_state.icache_tags[(line_address >> 4) & 0xFF];
    if (tag != line_address)
    {
      tag = line_address;
      ticks += line_ticks;
    }
  };

  for (u32 i = line_count / 2; i > 0; i--, address += 32)
  {
    check_line(address);
    check_line(address + 16);
  }
  if (line_count & 1)
    check_line(address);

  g_state.pending_ticks += static_cast<s32>(ticks);
  g_state.icache_full_line = ICACHE_NO_FULL_LINE;
}

u32 CPU::GetInstructionReadTicks(u32 pc)
{
  return GetWordFetchTicks<false>(pc);
}

u32 CPU::GetICacheFillTicks(u32 pc)
{
  return ((16 - (pc & 0xF)) >> 2) * GetWordFetchTicks<true>(pc);
}

//////////////////////////////////////////////////////////////////////////
// Fetch, exceptions and interrupts
//////////////////////////////////////////////////////////////////////////

namespace CPU
{

ALWAYS_INLINE static bool HasPendingInterrupt()
{
  return (g_state.cop0_regs.sr & SRBits::IEc) != 0 &&
         (g_state.cop0_regs.sr & g_state.cop0_regs.cause & CauseBits::IP) != 0;
}

ALWAYS_INLINE static void CheckForPendingInterrupt()
{
  if (HasPendingInterrupt())
    g_state.downcount = 0;
}

// The scratchpad is a data cache and some devices do not answer fetches: no instruction can come from them.
NEVER_INLINE static bool RaiseFetchError(u32 address)
{
  g_state.next_instruction.bits = 0;
  RaiseException(MakeCauseBits(Exception::IBE, false, false, 0), address);
  return false;
}

// Fetch from KSEG1 and from the segments that cannot be fetched from. False after raising a bus error.
NEVER_INLINE static bool FetchUncachedInstruction(u32 address, u32* word)
{
  if ((address >> 29) != 0x05)
  {
    RaiseException(MakeCauseBits(Exception::IBE, g_state.current_in_branch_delay_slot, g_state.current_branch_taken, 0),
                   address);
    return false;
  }

  const u32 phys = address & 0x1FFFFFFF;
  if (phys < Bus::RAM_MIRROR_END)
  {
    std::memcpy(word, Bus::g_ram + (phys & Bus::g_ram_mask), sizeof(u32));
    g_state.pending_ticks += 6;
  }
  else if (phys >= Bus::BIOS_BASE && phys < (Bus::BIOS_BASE + Bus::BIOS_SIZE))
  {
    std::memcpy(word, Bus::g_bios + (phys & Bus::BIOS_MASK), sizeof(u32));
    g_state.pending_ticks += Bus::g_bios_access_time[2];
  }
  else if (phys >= Bus::EXP1_BASE && phys < (Bus::EXP1_BASE + Bus::EXP1_SIZE))
  {
    ParallelPort::ReadCode(phys & Bus::EXP1_MASK, word, 1);
    g_state.pending_ticks += Bus::g_exp1_access_time[2];
  }
  else if (IsUnfetchableDeviceRegister(phys))
  {
    return RaiseFetchError(address);
  }
  else if (IsDeviceRegisterAddress(phys))
  {
    *word = ReadDeviceCodeWord(phys);
  }
  else
  {
    // Cleared first: the exception entry refetches from the vector.
    g_state.next_instruction.bits = 0;
    RaiseException(MakeCauseBits(Exception::IBE, false, false, 0), phys);
    return false;
  }

  return true;
}

// Reads the word at npc into next_instruction and advances; false after raising a bus error.
ALWAYS_INLINE static bool FetchInstruction()
{
  const u32 address = g_state.npc;
  u32 word;

  // KUSEG and KSEG0 (segments 0 and 4) go through the instruction cache.
  if (likely((address & 0x60000000u) == 0))
  {
    const u32 tag = g_state.icache_tags[(address >> 4) & 0xFF];
    if (likely((tag & ICACHE_HIT_MASKS[(address >> 2) & 3]) == (address & 0xFFFFFFF0)))
      std::memcpy(&word, &g_state.icache_data[address & 0xFFC], sizeof(word));
    else if (unlikely(IsCachedFetchFault(address)))
      return RaiseFetchError(address);
    else
      word = FillICache(address);
  }
  else
  {
    u32 uncached_word;
    if (!FetchUncachedInstruction(address, &uncached_word))
      return false;
    word = uncached_word;
  }

  if (unlikely(CheatInstructionPatches::g_any_active))
    word = CheatInstructionPatches::Apply(address, word);

  g_state.next_instruction.bits = word;
  g_state.pc = address;
  g_state.npc = address + 4;
  return true;
}

// The run loop's fetch from the cache without the rest of FetchInstruction: true when the word at address is a hit
// that no instruction patch may change, so that the word is the cache's. The tag check is skipped on the line last
// found with all four words valid; another such line of a cached segment becomes that line, and a line only partly
// valid (entered past its start) is checked word by word. The outcome is that of FetchInstruction's hit path.
ALWAYS_INLINE static bool IsCacheHitFetch(u32 address)
{
  const u32 line_address = address & 0xFFFFFFF0u;
  if (line_address == g_state.icache_full_line)
    return true;
  if ((address & 0x60000000u) != 0 ||
      (CheatInstructionPatches::g_any_active && CheatInstructionPatches::MayPatchLine(address)))
  {
    return false;
  }
  const u32 tag = g_state.icache_tags[(address >> 4) & 0xFF];
  if (tag == line_address)
  {
    g_state.icache_full_line = line_address;
    g_state.icache_full_size = 16;
    return true;
  }
  return (tag & ICACHE_HIT_MASKS[(address >> 2) & 3]) == line_address;
}

// Restarts execution at npc: the earlier load completes, a load issued now is dropped.
static void FlushPipeline()
{
  g_state.next_load_delay_reg = Reg::count;
  g_state.regs.r[static_cast<u8>(g_state.load_delay_reg)] = g_state.load_delay_value;
  g_state.load_delay_reg = Reg::count;

  g_state.next_in_branch_delay_slot = false;
  g_state.branch_taken = false;
  g_state.current_instruction_pc = g_state.pc;

  FetchInstruction();

  g_state.current_instruction = g_state.next_instruction;
  g_state.current_in_branch_delay_slot = false;
  g_state.current_branch_taken = false;
}

} // namespace CPU

void CPU::RaiseException(u32 cause_bits, u32 epc)
{
  Cop0Registers& cop0 = g_state.cop0_regs;
  cop0.epc = epc;
  cop0.cause = (cop0.cause & 0x0FFFFF83u) | (cause_bits & 0xF000007Cu);
  if (cause_bits & CauseBits::BD)
  {
    cop0.epc = epc - 4;
    cop0.tar = g_state.pc;
  }

  // Push the (IE, KU) stack: interrupts off, kernel mode.
  cop0.sr = (cop0.sr & 0xFFFFFFC0u) | ((cop0.sr & 0xFu) << 2);

  g_state.npc = (cop0.sr & SRBits::BEV) ? BEV_EXCEPTION_VECTOR : EXCEPTION_VECTOR;
  g_state.exception_raised = true;
  // The run loop clears the flag before the next instruction only off the full-line path.
  g_state.icache_full_line = ICACHE_NO_FULL_LINE;
  FlushPipeline();
}

void CPU::RaiseException(Exception code)
{
  RaiseException(MakeCauseBits(code, g_state.current_in_branch_delay_slot, g_state.current_branch_taken,
                               g_state.current_instruction.cop_n()),
                 g_state.current_instruction_pc);
}

void CPU::RaiseBreakException(u32 cause_bits, u32 epc, u32 word)
{
  if (g_settings.pcdrv_enable)
  {
    g_state.next_load_delay_reg = Reg::count;
    g_state.regs.r[static_cast<u8>(g_state.load_delay_reg)] = g_state.load_delay_value;
    g_state.load_delay_reg = Reg::count;

    if (PCDrv::HandleSyscall(word, g_state.regs))
    {
      // Handled by the host: continue after the BREAK without an exception.
      g_state.npc = epc + 4;
      FlushPipeline();
      return;
    }
  }

  RaiseException(cause_bits, epc);
}

void CPU::SetIRQRequest(bool state)
{
  const u32 old_cause = g_state.cop0_regs.cause;
  g_state.cop0_regs.cause = state ? (old_cause | CauseBits::ExternalIRQ) : (old_cause & ~CauseBits::ExternalIRQ);
  if (g_state.cop0_regs.cause != old_cause && state)
    CheckForPendingInterrupt();
}

void CPU::DispatchInterrupt()
{
  // The fetched-ahead word may be stale or come from the instruction cache; the interrupted instruction is
  // the one in memory.
  if (IsFetchableSegment(g_state.pc))
  {
    u32 word;
    if (!ReadCodeWordDirect(g_state.pc, &word))
      word = 0;
    g_state.next_instruction.bits = word;
  }

  // A GTE command at the interrupted PC runs before the handler.
  const u32 word = g_state.next_instruction.bits;
  if ((word & 0xFE000000u) == 0x4A000000u)
  {
    g_state.pending_ticks = std::max(g_state.pending_ticks, g_state.gte_completion_tick);
    GTE::ExecuteInstruction(word);
  }

  RaiseException(MakeCauseBits(Exception::INT, g_state.next_in_branch_delay_slot, g_state.branch_taken,
                               g_state.next_instruction.cop_n()),
                 g_state.pc);

  TimingEvents::UpdateCPUDowncount();
}

//////////////////////////////////////////////////////////////////////////
// Dispatcher selection
//////////////////////////////////////////////////////////////////////////

bool CPU::UpdateDebugDispatcherFlag()
{
  const Cop0Registers& cop0 = g_state.cop0_regs;
  bool use_debug = s_execution.single_step || Debug::IsArmed();

  if ((cop0.dcic & DCIC_EXECUTE_ARMED) == DCIC_EXECUTE_ARMED)
  {
    // Hardware execute breakpoint on RAM or BIOS in any segment.
    static constexpr std::pair<u32, u32> ranges[] = {
        {0x00000000, 0x007FFFFF}, {0x1FC00000, 0x1FC7FFFF}, {0x80000000, 0x807FFFFF},
        {0x9FC00000, 0x9FC7FFFF}, {0xA0000000, 0xA07FFFFF}, {0xBFC00000, 0xBFC7FFFF},
    };
    const u32 masked = cop0.bpc & cop0.bpcm;
    for (const auto& [low, high] : ranges)
    {
      if ((low & cop0.bpcm) <= masked && masked <= (high & cop0.bpcm))
      {
        use_debug = true;
        break;
      }
    }
  }

  if ((cop0.dcic & DCIC_DATA_READ_ARMED) == DCIC_DATA_READ_ARMED ||
      (cop0.dcic & DCIC_DATA_WRITE_ARMED) == DCIC_DATA_WRITE_ARMED)
  {
    use_debug = true;
  }

  if (g_settings.cpu_execution_mode == CPUExecutionMode::Interpreter && g_settings.bios_tty_logging)
    use_debug = true;

  if (use_debug == g_state.using_debug_dispatcher)
    return false;

  DEV_LOG("{} debug dispatcher", use_debug ? "Now using" : "No longer using");
  g_state.using_debug_dispatcher = use_debug;

  if (g_state.using_interpreter !=
      (g_settings.cpu_execution_mode == CPUExecutionMode::Interpreter || g_state.using_debug_dispatcher))
  {
    ExecutionModeChanged();
  }

  return true;
}

void CPU::ExecutionModeChanged()
{
  const bool was_using_interpreter = g_state.using_interpreter;
  UpdateDebugDispatcherFlag();

  g_state.bus_error = false;
  ClearICache();

  g_state.using_interpreter =
      (g_settings.cpu_execution_mode == CPUExecutionMode::Interpreter || g_state.using_debug_dispatcher);

  if (!was_using_interpreter && g_state.using_interpreter)
  {
    // The code cache keeps no fetched-ahead word.
    u32 word = 0;
    if (!IsFetchableSegment(g_state.pc) || !ReadCodeWordDirect(g_state.pc, &word))
    {
      ERROR_LOG("Failed to read current instruction from 0x{:08X}", g_state.pc);
      word = 0;
    }
    g_state.next_instruction.bits = word;
    g_state.npc = g_state.pc + 4;
  }
  else if (was_using_interpreter && !g_state.using_interpreter)
  {
    CodeCache::Reset();
  }

  UpdateDebugDispatcherFlag();
  System::InterruptExecution();
}

void CPU::SetSingleStepFlag()
{
  s_execution.single_step = true;
  if (UpdateDebugDispatcherFlag())
    System::InterruptExecution();
}

bool CPU::FetchInstructionForInterpreterFallback()
{
  const u32 address = g_state.npc;
  if (address & 3)
  {
    g_state.cop0_regs.bad_vaddr = address;
    RaiseException(MakeCauseBits(Exception::ADEL, false, false, 0), address);
    return false;
  }

  if (!IsFetchableSegment(address))
  {
    RaiseException(MakeCauseBits(Exception::IBE, g_state.current_in_branch_delay_slot, g_state.current_branch_taken, 0),
                   address);
    return false;
  }

  u32 word;
  if (IsUnfetchableDeviceRegister(address))
  {
    return RaiseFetchError(address);
  }
  else if (IsDeviceRegisterAddress(address))
  {
    word = ReadDeviceCodeWord(address);
  }
  else if (IsScratchpadAddress(address) && (address >> 29) != 5)
  {
    return RaiseFetchError(address);
  }
  else if (!ReadCodeWordDirect(address, &word))
  {
    g_state.next_instruction.bits = 0;
    RaiseException(MakeCauseBits(Exception::IBE, false, false, 0), address & 0x1FFFFFFF);
    return false;
  }

  if (unlikely(CheatInstructionPatches::g_any_active))
    word = CheatInstructionPatches::Apply(address, word);

  g_state.next_instruction.bits = word;
  g_state.pc = address;
  g_state.npc = address + 4;
  return true;
}

bool CPU::SafeReadInstruction(u32 address, u32* word)
{
  if (!IsFetchableSegment(address))
    return false;

  if (!ReadCodeWordDirect(address, word))
  {
    *word = 0;
    return false;
  }

  return true;
}

//////////////////////////////////////////////////////////////////////////
// Instruction execution
//////////////////////////////////////////////////////////////////////////

namespace CPU
{

ALWAYS_INLINE static constexpr u32 BoolToUInt32(bool value)
{
  return static_cast<u32>(value);
}

ALWAYS_INLINE static u32 ReadReg(u32 index)
{
  return g_state.regs.r[index];
}

// An ALU result: cancels a pending load into the same register.
ALWAYS_INLINE static void WriteReg(u32 index, u32 value)
{
  g_state.regs.r[index] = value;
  g_state.regs.r[0] = 0;
  if (static_cast<u32>(g_state.load_delay_reg) == index) [[unlikely]]
    g_state.load_delay_reg = Reg::count;
}

// A load result: visible after the next instruction.
ALWAYS_INLINE static void WriteRegDelayed(u32 index, u32 value)
{
  if (index == 0)
    return;

  if (static_cast<u32>(g_state.load_delay_reg) == index)
    g_state.load_delay_reg = Reg::count;

  g_state.next_load_delay_reg = static_cast<Reg>(index);
  g_state.next_load_delay_value = value;
}

ALWAYS_INLINE static void UpdateLoadDelay()
{
  // With no load pending this lands in the spare word.
  g_state.regs.r[static_cast<u8>(g_state.load_delay_reg)] = g_state.load_delay_value;
  g_state.load_delay_reg = g_state.next_load_delay_reg;
  g_state.load_delay_value = g_state.next_load_delay_value;
  g_state.next_load_delay_reg = Reg::count;
}

// The load step of the run loops: nothing to do while no load is in flight, which one compare of both slots finds.
static_assert(offsetof(State, next_load_delay_reg) == offsetof(State, load_delay_reg) + 1);
static constexpr u16 NO_LOAD_IN_FLIGHT = static_cast<u16>(Reg::count) | (static_cast<u16>(Reg::count) << 8);
ALWAYS_INLINE static void StepLoadDelay()
{
  u16 slots;
  std::memcpy(&slots, &g_state.load_delay_reg, sizeof(slots));
  if (slots != NO_LOAD_IN_FLIGHT)
    UpdateLoadDelay();
}

ALWAYS_INLINE static void StallUntilMulDivComplete()
{
  g_state.pending_ticks = std::max(g_state.pending_ticks, g_state.muldiv_completion_tick);
}

ALWAYS_INLINE static void StallUntilGTEComplete()
{
  g_state.pending_ticks = std::max(g_state.pending_ticks, g_state.gte_completion_tick);
}

ALWAYS_INLINE static s32 GetMultiplyTicks(u32 magnitude)
{
  return (magnitude < 0x800) ? 5 : ((magnitude < 0x100000) ? 8 : 12);
}

template<MemoryAccessSize size>
ALWAYS_INLINE static u32 ReadMemory(u32 address)
{
  void* const* const block =
      g_state.memory_handlers->windows[static_cast<u32>(size)][0][address >> Bus::MEMORY_LUT_WINDOW_SHIFT];
  return reinterpret_cast<Bus::MemoryReadHandler>(block[(address >> Bus::MEMORY_LUT_PAGE_SHIFT) & 0x3FF])(address);
}

template<MemoryAccessSize size>
ALWAYS_INLINE static void WriteMemory(u32 address, u32 value)
{
  void* const* const block =
      g_state.memory_handlers->windows[static_cast<u32>(size)][1][address >> Bus::MEMORY_LUT_WINDOW_SHIFT];
  reinterpret_cast<Bus::MemoryWriteHandler>(block[(address >> Bus::MEMORY_LUT_PAGE_SHIFT) & 0x3FF])(address, value);
}

// Raises DBE when the last handler reported a bus error.
ALWAYS_INLINE static bool CheckBusError()
{
  if (likely(!g_state.bus_error))
    return false;

  g_state.bus_error = false;
  RaiseException(Exception::DBE);
  return true;
}

ALWAYS_INLINE static void Branch(u32 target)
{
  if (unlikely(target & 3))
  {
    // Raised at the jump itself; the delay slot does not run.
    g_state.cop0_regs.bad_vaddr = target;
    RaiseException(MakeCauseBits(Exception::ADEL, false, false, 0), target);
    return;
  }

  g_state.npc = target;
  g_state.branch_taken = true;
}

static u32 ReadCop0Reg(u32 reg)
{
  const Cop0Registers& cop0 = g_state.cop0_regs;
  switch (static_cast<Cop0Reg>(reg))
  {
  case Cop0Reg::BPC:
    return cop0.bpc;
  case Cop0Reg::BDA:
    return cop0.bda;
  case Cop0Reg::TAR:
    return cop0.tar;
  case Cop0Reg::DCIC:
    return cop0.dcic;
  case Cop0Reg::BadVaddr:
    return cop0.bad_vaddr;
  case Cop0Reg::BDAM:
    return cop0.bdam;
  case Cop0Reg::BPCM:
    return cop0.bpcm;
  case Cop0Reg::SR:
    return cop0.sr;
  case Cop0Reg::CAUSE:
    return cop0.cause;
  case Cop0Reg::EPC:
    return cop0.epc;
  case Cop0Reg::PRID:
    return cop0.prid;
  default:
    return 0;
  }
}

static void WriteCop0Reg(u32 reg, u32 value)
{
  Cop0Registers& cop0 = g_state.cop0_regs;
  switch (static_cast<Cop0Reg>(reg))
  {
  case Cop0Reg::BPC:
    cop0.bpc = value;
    DEV_LOG("COP0 BPC <- {:08X}", value);
    break;

  case Cop0Reg::BDA:
    cop0.bda = value;
    DEV_LOG("COP0 BDA <- {:08X}", value);
    break;

  case Cop0Reg::TAR:
    WARNING_LOG("Ignoring write to Cop0 JUMPDEST");
    break;

  case Cop0Reg::DCIC:
    cop0.dcic = (cop0.dcic & ~DCIC_WRITE_MASK) | (value & DCIC_WRITE_MASK);
    DEV_LOG("COP0 DCIC <- {:08X} (now {:08X})", value, cop0.dcic);
    if (UpdateDebugDispatcherFlag())
      ExitExecution();
    break;

  case Cop0Reg::BDAM:
    cop0.bdam = value;
    DEV_LOG("COP0 BDAM <- {:08X}", value);
    break;

  case Cop0Reg::BPCM:
    cop0.bpcm = value;
    DEV_LOG("COP0 BPCM <- {:08X}", value);
    if (UpdateDebugDispatcherFlag())
      ExitExecution();
    break;

  case Cop0Reg::SR:
    cop0.sr = (cop0.sr & ~SR_WRITE_MASK) | (value & SR_WRITE_MASK);
    UpdateMemoryPointers();
    CheckForPendingInterrupt();
    break;

  case Cop0Reg::CAUSE:
    cop0.cause = (cop0.cause & ~CAUSE_WRITE_MASK) | (value & CAUSE_WRITE_MASK);
    CheckForPendingInterrupt();
    break;

  default:
    DEV_LOG("Unknown COP0 reg write {} ({:08X})", reg, value);
    break;
  }
}

// A macro so that the message names the executing function.
#define LOG_UNHANDLED_INSTRUCTION()                                                                                    \
  ERROR_LOG("Unhandled instruction at {:08X}: {:08X}", g_state.current_instruction_pc, g_state.current_instruction.bits)

// Opcodes without meaning: the word may have come from a stale cache line, so compare it with memory first.
// Returns true when current_instruction was replaced by the memory word and must be executed again.
static bool RetryStaleInstruction()
{
  const u32 pc = g_state.current_instruction_pc;
  u32 memory_word;
  if (!IsFetchableSegment(pc) || !ReadCodeWordDirect(pc, &memory_word) ||
      memory_word == g_state.current_instruction.bits)
  {
    RaiseException(Exception::RI);
    return false;
  }

  ERROR_LOG("Stale icache at 0x{:08X} - ICache: {:08X} RAM: {:08X}", pc, g_state.current_instruction.bits, memory_word);
  g_state.current_instruction.bits = memory_word;
  return true;
}

template<PGXPMode pgxp_mode>
ALWAYS_INLINE static void PGXPMove(u32 dest, u32 src, u32 value)
{
  if constexpr (pgxp_mode == PGXPMode::Memory)
    PGXP::CPU_MOVE(dest, src, value);
}

// A fixed opcode (and SPECIAL function) lets the block interpreter's handlers skip the dispatch; the word must then
// be a defined instruction of that opcode, never a nop.
static constexpr u32 ANY_OPCODE = 0xFFFFFFFFu;

template<PGXPMode pgxp_mode, u32 fixed_op = ANY_OPCODE, u32 fixed_funct = ANY_OPCODE>
ALWAYS_INLINE static void ExecuteInstruction(Instruction inst)
{
restart_instruction:
  if (fixed_op == ANY_OPCODE && inst.bits == 0)
    return;

  switch ((fixed_op != ANY_OPCODE) ? fixed_op : inst.op())
  {
  case 0x00: // SPECIAL
  {
    switch ((fixed_funct != ANY_OPCODE) ? fixed_funct : inst.funct())
    {
    case 0x00: // SLL
    {
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rt << inst.shamt());
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SLL(inst.bits, rt);
    }
    break;

    case 0x02: // SRL
    {
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rt >> inst.shamt());
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SRL(inst.bits, rt);
    }
    break;

    case 0x03: // SRA
    {
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), static_cast<u32>(static_cast<s32>(rt) >> inst.shamt()));
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SRA(inst.bits, rt);
    }
    break;

    case 0x04: // SLLV
    {
      const u32 shift = ReadReg(inst.rs()) & 31;
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rt << shift);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SLLV(inst.bits, shift, rt);
    }
    break;

    case 0x06: // SRLV
    {
      const u32 shift = ReadReg(inst.rs()) & 31;
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rt >> shift);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SRLV(inst.bits, shift, rt);
    }
    break;

    case 0x07: // SRAV
    {
      const u32 shift = ReadReg(inst.rs()) & 31;
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), static_cast<u32>(static_cast<s32>(rt) >> shift));
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SRAV(inst.bits, shift, rt);
    }
    break;

    case 0x08: // JR
    {
      g_state.next_in_branch_delay_slot = true;
      Branch(ReadReg(inst.rs()));
    }
    break;

    case 0x09: // JALR
    {
      const u32 target = ReadReg(inst.rs());
      WriteReg(inst.rd(), g_state.npc);
      g_state.next_in_branch_delay_slot = true;
      Branch(target);
    }
    break;

    case 0x0C: // SYSCALL
      RaiseException(Exception::SYSCALL);
      break;

    case 0x0D: // BREAK
      RaiseBreakException(MakeCauseBits(Exception::BP, g_state.current_in_branch_delay_slot,
                                        g_state.current_branch_taken, inst.cop_n()),
                          g_state.current_instruction_pc, inst.bits);
      break;

    case 0x10: // MFHI
    {
      StallUntilMulDivComplete();
      const u32 hi = g_state.regs.hi;
      WriteReg(inst.rd(), hi);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_MOVE(inst.rd(), static_cast<u32>(Reg::hi), hi);
    }
    break;

    case 0x11: // MTHI
    {
      StallUntilMulDivComplete();
      const u32 value = ReadReg(inst.rs());
      g_state.regs.hi = value;
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_MOVE(static_cast<u32>(Reg::hi), inst.rs(), value);
    }
    break;

    case 0x12: // MFLO
    {
      StallUntilMulDivComplete();
      const u32 lo = g_state.regs.lo;
      WriteReg(inst.rd(), lo);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_MOVE(inst.rd(), static_cast<u32>(Reg::lo), lo);
    }
    break;

    case 0x13: // MTLO
    {
      StallUntilMulDivComplete();
      const u32 value = ReadReg(inst.rs());
      g_state.regs.lo = value;
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_MOVE(static_cast<u32>(Reg::lo), inst.rs(), value);
    }
    break;

    case 0x18: // MULT
    {
      StallUntilMulDivComplete();
      const u32 lhs = ReadReg(inst.rs());
      const u32 rhs = ReadReg(inst.rt());
      const u64 result =
          static_cast<u64>(static_cast<s64>(static_cast<s32>(lhs)) * static_cast<s64>(static_cast<s32>(rhs)));
      g_state.regs.hi = static_cast<u32>(result >> 32);
      g_state.regs.lo = static_cast<u32>(result);
      // A negative operand counts by its one's complement.
      const u32 magnitude = lhs ^ static_cast<u32>(static_cast<s32>(lhs) >> 31);
      g_state.muldiv_completion_tick = g_state.pending_ticks + GetMultiplyTicks(magnitude);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_MULT(inst.bits, lhs, rhs);
    }
    break;

    case 0x19: // MULTU
    {
      StallUntilMulDivComplete();
      const u32 lhs = ReadReg(inst.rs());
      const u32 rhs = ReadReg(inst.rt());
      const u64 result = static_cast<u64>(lhs) * static_cast<u64>(rhs);
      g_state.regs.hi = static_cast<u32>(result >> 32);
      g_state.regs.lo = static_cast<u32>(result);
      g_state.muldiv_completion_tick = g_state.pending_ticks + GetMultiplyTicks(lhs);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_MULTU(inst.bits, lhs, rhs);
    }
    break;

    case 0x1A: // DIV
    {
      StallUntilMulDivComplete();
      const s32 num = static_cast<s32>(ReadReg(inst.rs()));
      const s32 denom = static_cast<s32>(ReadReg(inst.rt()));
      if (denom == 0)
      {
        g_state.regs.lo = (num >= 0) ? 0xFFFFFFFFu : 1u;
        g_state.regs.hi = static_cast<u32>(num);
      }
      else if (static_cast<u32>(num) == 0x80000000u && denom == -1)
      {
        g_state.regs.lo = 0x80000000u;
        g_state.regs.hi = 0;
      }
      else
      {
        g_state.regs.lo = static_cast<u32>(num / denom);
        g_state.regs.hi = static_cast<u32>(num % denom);
      }
      g_state.muldiv_completion_tick = g_state.pending_ticks + 35;
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_DIV(inst.bits, static_cast<u32>(num), static_cast<u32>(denom));
    }
    break;

    case 0x1B: // DIVU
    {
      StallUntilMulDivComplete();
      const u32 num = ReadReg(inst.rs());
      const u32 denom = ReadReg(inst.rt());
      if (denom == 0)
      {
        g_state.regs.lo = 0xFFFFFFFFu;
        g_state.regs.hi = num;
      }
      else
      {
        g_state.regs.lo = num / denom;
        g_state.regs.hi = num % denom;
      }
      g_state.muldiv_completion_tick = g_state.pending_ticks + 35;
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_DIVU(inst.bits, num, denom);
    }
    break;

    case 0x20: // ADD
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      s32 result;
      if (__builtin_add_overflow(static_cast<s32>(rs), static_cast<s32>(rt), &result))
      {
        RaiseException(Exception::OV);
        return;
      }
      WriteReg(inst.rd(), static_cast<u32>(result));
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_ADD(inst.bits, rs, rt);
      else if constexpr (pgxp_mode == PGXPMode::Memory)
        (inst.rs() == 0) ? PGXP::CPU_MOVE(inst.rd(), inst.rt(), rt)
                         : ((inst.rt() == 0) ? PGXP::CPU_MOVE(inst.rd(), inst.rs(), rs) : void());
    }
    break;

    case 0x21: // ADDU
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rs + rt);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_ADD(inst.bits, rs, rt);
      else if constexpr (pgxp_mode == PGXPMode::Memory)
        (inst.rs() == 0) ? PGXP::CPU_MOVE(inst.rd(), inst.rt(), rt)
                         : ((inst.rt() == 0) ? PGXP::CPU_MOVE(inst.rd(), inst.rs(), rs) : void());
    }
    break;

    case 0x22: // SUB
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      s32 result;
      if (__builtin_sub_overflow(static_cast<s32>(rs), static_cast<s32>(rt), &result))
      {
        RaiseException(Exception::OV);
        return;
      }
      WriteReg(inst.rd(), static_cast<u32>(result));
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SUB(inst.bits, rs, rt);
    }
    break;

    case 0x23: // SUBU
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rs - rt);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SUB(inst.bits, rs, rt);
    }
    break;

    case 0x24: // AND
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rs & rt);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_AND_(inst.bits, rs, rt);
    }
    break;

    case 0x25: // OR
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rs | rt);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_OR_(inst.bits, rs, rt);
      else if constexpr (pgxp_mode == PGXPMode::Memory)
        (inst.rs() == 0) ? PGXP::CPU_MOVE(inst.rd(), inst.rt(), rt)
                         : ((inst.rt() == 0) ? PGXP::CPU_MOVE(inst.rd(), inst.rs(), rs) : void());
    }
    break;

    case 0x26: // XOR
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), rs ^ rt);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_XOR_(inst.bits, rs, rt);
      else if constexpr (pgxp_mode == PGXPMode::Memory)
        (inst.rs() == 0) ? PGXP::CPU_MOVE(inst.rd(), inst.rt(), rt)
                         : ((inst.rt() == 0) ? PGXP::CPU_MOVE(inst.rd(), inst.rs(), rs) : void());
    }
    break;

    case 0x27: // NOR
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), ~(rs | rt));
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_NOR(inst.bits, rs, rt);
    }
    break;

    case 0x2A: // SLT
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), BoolToUInt32(static_cast<s32>(rs) < static_cast<s32>(rt)));
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SLT(inst.bits, rs, rt);
    }
    break;

    case 0x2B: // SLTU
    {
      const u32 rs = ReadReg(inst.rs());
      const u32 rt = ReadReg(inst.rt());
      WriteReg(inst.rd(), BoolToUInt32(rs < rt));
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_SLTU(inst.bits, rs, rt);
    }
    break;

    default:
      RaiseException(Exception::RI);
      break;
    }
  }
  break;

  case 0x01: // REGIMM: BLTZ, BGEZ, BLTZAL, BGEZAL
  {
    const s32 rs = static_cast<s32>(ReadReg(inst.rs()));
    const bool bgez = ((inst.bits >> 16) & 1) != 0;
    const bool link = ((inst.bits >> 17) & 0xF) == 0x8;
    if (link)
      WriteReg(static_cast<u32>(Reg::ra), g_state.npc);

    g_state.next_in_branch_delay_slot = true;
    if (bgez ? (rs >= 0) : (rs < 0))
      Branch(g_state.pc + (inst.imm_sext32() << 2));
  }
  break;

  case 0x02: // J
  {
    g_state.next_in_branch_delay_slot = true;
    g_state.branch_taken = true;
    g_state.npc = (g_state.pc & 0xF0000000u) | (inst.target() << 2);
  }
  break;

  case 0x03: // JAL
  {
    WriteReg(static_cast<u32>(Reg::ra), g_state.npc);
    g_state.next_in_branch_delay_slot = true;
    g_state.branch_taken = true;
    g_state.npc = (g_state.pc & 0xF0000000u) | (inst.target() << 2);
  }
  break;

  case 0x04: // BEQ
  {
    g_state.next_in_branch_delay_slot = true;
    if (ReadReg(inst.rs()) == ReadReg(inst.rt()))
      Branch(g_state.pc + (inst.imm_sext32() << 2));
  }
  break;

  case 0x05: // BNE
  {
    g_state.next_in_branch_delay_slot = true;
    if (ReadReg(inst.rs()) != ReadReg(inst.rt()))
      Branch(g_state.pc + (inst.imm_sext32() << 2));
  }
  break;

  case 0x06: // BLEZ
  {
    g_state.next_in_branch_delay_slot = true;
    if (static_cast<s32>(ReadReg(inst.rs())) <= 0)
      Branch(g_state.pc + (inst.imm_sext32() << 2));
  }
  break;

  case 0x07: // BGTZ
  {
    g_state.next_in_branch_delay_slot = true;
    if (static_cast<s32>(ReadReg(inst.rs())) > 0)
      Branch(g_state.pc + (inst.imm_sext32() << 2));
  }
  break;

  case 0x08: // ADDI
  {
    const u32 rs = ReadReg(inst.rs());
    s32 result;
    if (__builtin_add_overflow(static_cast<s32>(rs), static_cast<s32>(inst.imm_sext32()), &result))
    {
      RaiseException(Exception::OV);
      return;
    }
    WriteReg(inst.rt(), static_cast<u32>(result));
    if constexpr (pgxp_mode == PGXPMode::CPU)
      PGXP::CPU_ADDI(inst.bits, rs);
    else if constexpr (pgxp_mode == PGXPMode::Memory)
      (inst.imm_zext32() == 0) ? PGXP::CPU_MOVE(inst.rt(), inst.rs(), rs) : void();
  }
  break;

  case 0x09: // ADDIU
  {
    const u32 rs = ReadReg(inst.rs());
    WriteReg(inst.rt(), rs + inst.imm_sext32());
    if constexpr (pgxp_mode == PGXPMode::CPU)
      PGXP::CPU_ADDI(inst.bits, rs);
    else if constexpr (pgxp_mode == PGXPMode::Memory)
      (inst.imm_zext32() == 0) ? PGXP::CPU_MOVE(inst.rt(), inst.rs(), rs) : void();
  }
  break;

  case 0x0A: // SLTI
  {
    const u32 rs = ReadReg(inst.rs());
    WriteReg(inst.rt(), BoolToUInt32(static_cast<s32>(rs) < static_cast<s32>(inst.imm_sext32())));
    if constexpr (pgxp_mode == PGXPMode::CPU)
      PGXP::CPU_SLTI(inst.bits, rs);
  }
  break;

  case 0x0B: // SLTIU
  {
    const u32 rs = ReadReg(inst.rs());
    WriteReg(inst.rt(), BoolToUInt32(rs < inst.imm_sext32()));
    if constexpr (pgxp_mode == PGXPMode::CPU)
      PGXP::CPU_SLTIU(inst.bits, rs);
  }
  break;

  case 0x0C: // ANDI
  {
    const u32 rs = ReadReg(inst.rs());
    WriteReg(inst.rt(), rs & inst.imm_zext32());
    if constexpr (pgxp_mode == PGXPMode::CPU)
      PGXP::CPU_ANDI(inst.bits, rs);
  }
  break;

  case 0x0D: // ORI
  {
    const u32 rs = ReadReg(inst.rs());
    WriteReg(inst.rt(), rs | inst.imm_zext32());
    if constexpr (pgxp_mode == PGXPMode::CPU)
      PGXP::CPU_ORI(inst.bits, rs);
    else if constexpr (pgxp_mode == PGXPMode::Memory)
      (inst.imm_zext32() == 0) ? PGXP::CPU_MOVE(inst.rt(), inst.rs(), rs) : void();
  }
  break;

  case 0x0E: // XORI
  {
    const u32 rs = ReadReg(inst.rs());
    WriteReg(inst.rt(), rs ^ inst.imm_zext32());
    if constexpr (pgxp_mode == PGXPMode::CPU)
      PGXP::CPU_XORI(inst.bits, rs);
    else if constexpr (pgxp_mode == PGXPMode::Memory)
      (inst.imm_zext32() == 0) ? PGXP::CPU_MOVE(inst.rt(), inst.rs(), rs) : void();
  }
  break;

  case 0x0F: // LUI
  {
    WriteReg(inst.rt(), inst.imm_zext32() << 16);
    if constexpr (pgxp_mode == PGXPMode::CPU)
      PGXP::CPU_LUI(inst.bits);
  }
  break;

  case 0x10: // COP0
  {
    if ((g_state.cop0_regs.sr & (SRBits::KUc | SRBits::CU0)) == SRBits::KUc)
    {
      WARNING_LOG("Coprocessor 0 not present in user mode");
      RaiseException(Exception::COPU);
      return;
    }

    if (inst.cop_command())
    {
      switch (inst.funct())
      {
      case 0x01:
      case 0x02:
      case 0x04:
      case 0x08:
        RaiseException(Exception::RI);
        break;

      case 0x10: // RFE: pop the (IE, KU) stack
      {
        u32& sr = g_state.cop0_regs.sr;
        sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
        CheckForPendingInterrupt();
      }
      break;

      default:
        LOG_UNHANDLED_INSTRUCTION();
        break;
      }
      break;
    }

    switch (inst.cop_transfer())
    {
    case 0x0: // MFC0
    {
      const u32 value = ReadCop0Reg(inst.rd());
      WriteRegDelayed(inst.rt(), value);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_MFC0(inst.bits, value);
    }
    break;

    case 0x4: // MTC0
    {
      const u32 value = ReadReg(inst.rt());
      WriteCop0Reg(inst.rd(), value);
      if constexpr (pgxp_mode == PGXPMode::CPU)
        PGXP::CPU_MTC0(inst.bits, value);
    }
    break;

    case 0x8: // BC0F, BC0T
      ExecuteCopBranch(inst);
      break;

    default:
      LOG_UNHANDLED_INSTRUCTION();
      break;
    }
  }
  break;

  case 0x11: // COP1
  case 0x13: // COP3
  {
    // Absent coprocessors: unusable unless enabled in SR, and then only their branches do anything.
    if (!(g_state.cop0_regs.sr & (1u << (28 + inst.cop_n()))))
    {
      RaiseException(Exception::COPU);
      return;
    }
    if (IsCoprocessorBranchInstruction(inst))
      ExecuteCopBranch(inst);
  }
  break;

  case 0x12: // COP2
  {
    if (!(g_state.cop0_regs.sr & (1u << 30)))
    {
      WARNING_LOG("Coprocessor 2 not enabled");
      RaiseException(Exception::COPU);
      return;
    }

    StallUntilGTEComplete();

    if (inst.cop_command())
    {
      GTE::ExecuteInstruction(inst.bits);
      break;
    }

    switch (inst.cop_transfer())
    {
    case 0x0: // MFC2
    case 0x2: // CFC2
    {
      const u32 value = GTE::ReadRegister(inst.rd() + ((inst.cop_transfer() == 0x2) ? 32 : 0));
      WriteRegDelayed(inst.rt(), value);
      if constexpr (pgxp_mode != PGXPMode::Off)
        PGXP::CPU_MFC2(inst.bits, value);
    }
    break;

    case 0x4: // MTC2
    case 0x6: // CTC2
    {
      const u32 value = ReadReg(inst.rt());
      GTE::WriteRegister(inst.rd() + ((inst.cop_transfer() == 0x6) ? 32 : 0), value);
      if constexpr (pgxp_mode != PGXPMode::Off)
        PGXP::CPU_MTC2(inst.bits, value);
    }
    break;

    case 0x8: // BC2F, BC2T
      ExecuteCopBranch(inst);
      break;

    default:
      LOG_UNHANDLED_INSTRUCTION();
      break;
    }
  }
  break;

  case 0x20: // LB
  case 0x24: // LBU
  {
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    const u32 raw = ReadMemory<MemoryAccessSize::Byte>(addr);
    if (CheckBusError())
      return;
    const u32 value = (inst.op() == 0x20) ? static_cast<u32>(static_cast<s32>(static_cast<s8>(raw))) : (raw & 0xFF);
    WriteRegDelayed(inst.rt(), value);
    if constexpr (pgxp_mode != PGXPMode::Off)
      PGXP::CPU_LBx(inst.bits, addr, value);
  }
  break;

  case 0x21: // LH
  case 0x25: // LHU
  {
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    if (unlikely(addr & 1))
    {
      g_state.cop0_regs.bad_vaddr = addr;
      RaiseException(Exception::ADEL);
      return;
    }
    const u32 raw = ReadMemory<MemoryAccessSize::HalfWord>(addr);
    if (CheckBusError())
      return;
    const bool sign_extend = (inst.op() == 0x21);
    const u32 value = sign_extend ? static_cast<u32>(static_cast<s32>(static_cast<s16>(raw))) : (raw & 0xFFFF);
    WriteRegDelayed(inst.rt(), value);
    if constexpr (pgxp_mode != PGXPMode::Off)
      sign_extend ? PGXP::CPU_LH(inst.bits, addr, value) : PGXP::CPU_LHU(inst.bits, addr, value);
  }
  break;

  case 0x23: // LW
  {
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    if (unlikely(addr & 3))
    {
      g_state.cop0_regs.bad_vaddr = addr;
      RaiseException(Exception::ADEL);
      return;
    }
    const u32 value = ReadMemory<MemoryAccessSize::Word>(addr);
    if (CheckBusError())
      return;
    WriteRegDelayed(inst.rt(), value);
    if constexpr (pgxp_mode != PGXPMode::Off)
      PGXP::CPU_LW(inst.bits, addr, value);
  }
  break;

  case 0x22: // LWL
  case 0x26: // LWR
  {
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    const u32 word = ReadMemory<MemoryAccessSize::Word>(addr & ~3u);
    if (CheckBusError())
      return;
    g_state.pending_ticks -= GetLoadLeftRightSaving(addr, inst.op() == 0x22);

    // Merges with a load into rt still in flight.
    const u32 rt = inst.rt();
    const u32 old = (static_cast<u32>(g_state.load_delay_reg) == rt) ? g_state.load_delay_value : ReadReg(rt);
    const u32 shift = (addr & 3) * 8;
    const u32 value = (inst.op() == 0x22) ? ((old & (0x00FFFFFFu >> shift)) | (word << (24 - shift)))
                                          : ((old & (0xFFFFFF00u << (24 - shift))) | (word >> shift));
    WriteRegDelayed(rt, value);
    if constexpr (pgxp_mode != PGXPMode::Off)
      PGXP::CPU_LWx(inst.bits, addr, value);
  }
  break;

  case 0x28: // SB
  {
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    const u32 value = ReadReg(inst.rt());
    WriteMemory<MemoryAccessSize::Byte>(addr, value);
    CheckBusError();
    if constexpr (pgxp_mode != PGXPMode::Off)
      PGXP::CPU_SB(inst.bits, addr, value);
  }
  break;

  case 0x29: // SH
  {
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    const u32 value = ReadReg(inst.rt());
    if (unlikely(addr & 1))
    {
      g_state.cop0_regs.bad_vaddr = addr;
      RaiseException(Exception::ADES);
    }
    else
    {
      WriteMemory<MemoryAccessSize::HalfWord>(addr, value);
      CheckBusError();
    }
    if constexpr (pgxp_mode != PGXPMode::Off)
      PGXP::CPU_SH(inst.bits, addr, value);
  }
  break;

  case 0x2B: // SW
  {
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    const u32 value = ReadReg(inst.rt());
    if (unlikely(addr & 3))
    {
      g_state.cop0_regs.bad_vaddr = addr;
      RaiseException(Exception::ADES);
    }
    else
    {
      WriteMemory<MemoryAccessSize::Word>(addr, value);
      CheckBusError();
    }
    if constexpr (pgxp_mode != PGXPMode::Off)
      PGXP::CPU_SW(inst.bits, addr, value);
  }
  break;

  case 0x2A: // SWL
  case 0x2E: // SWR
  {
    // Byte-enabled writes of the bytes the instruction stores: nothing is read, so a device sees only the write.
    // SWL stores bytes 0 to (addr AND 3) from the top of rt, SWR bytes (addr AND 3) to 3 from its bottom; the
    // three-byte forms are a halfword and a byte.
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    const u32 aligned_addr = addr & ~3u;
    const u32 rt = ReadReg(inst.rt());
    const bool left = (inst.op() == 0x2A);
    switch ((addr & 3) | (left ? 4 : 0))
    {
    case 4 | 0: // SWL, byte 0
      WriteMemory<MemoryAccessSize::Byte>(aligned_addr, rt >> 24);
      break;
    case 4 | 1: // SWL, bytes 0-1
      WriteMemory<MemoryAccessSize::HalfWord>(aligned_addr, rt >> 16);
      break;
    case 4 | 2: // SWL, bytes 0-2
      WriteMemory<MemoryAccessSize::HalfWord>(aligned_addr, rt >> 8);
      if (!g_state.bus_error)
        WriteMemory<MemoryAccessSize::Byte>(aligned_addr + 2, rt >> 24);
      break;
    case 4 | 3: // SWL, the whole word
    case 0:     // SWR, the whole word
      WriteMemory<MemoryAccessSize::Word>(aligned_addr, rt);
      break;
    case 1: // SWR, bytes 1-3
      WriteMemory<MemoryAccessSize::Byte>(aligned_addr + 1, rt);
      if (!g_state.bus_error)
        WriteMemory<MemoryAccessSize::HalfWord>(aligned_addr + 2, rt >> 8);
      break;
    case 2: // SWR, bytes 2-3
      WriteMemory<MemoryAccessSize::HalfWord>(aligned_addr + 2, rt);
      break;
    default: // SWR, byte 3
      WriteMemory<MemoryAccessSize::Byte>(aligned_addr + 3, rt);
      break;
    }
    if (CheckBusError())
      return;
    if constexpr (pgxp_mode != PGXPMode::Off)
    {
      // The tracker follows RAM and the scratchpad only, which read without a side effect.
      u32 value;
      if (SafeReadMemoryWord(aligned_addr, &value))
        PGXP::CPU_SWx(inst.bits, addr, value);
    }
  }
  break;

  case 0x30: // LWC0
  {
    // Kernel mode may always use COP0 here; LWC0 moves nothing.
    if ((g_state.cop0_regs.sr & (SRBits::KUc | SRBits::CU0)) == SRBits::KUc)
    {
      RaiseException(Exception::COPU);
      return;
    }
  }
  break;

  case 0x31: // LWC1
  case 0x33: // LWC3
  case 0x38: // SWC0: needs CU0 even in kernel mode
  case 0x39: // SWC1
  case 0x3B: // SWC3
  {
    // No data moves; only the enable bit of the coprocessor is checked.
    if (!(g_state.cop0_regs.sr & (1u << (28 + inst.cop_n()))))
    {
      RaiseException(Exception::COPU);
      return;
    }
  }
  break;

  case 0x32: // LWC2
  {
    if (!(g_state.cop0_regs.sr & (1u << 30)))
    {
      WARNING_LOG("Coprocessor 2 not enabled");
      RaiseException(Exception::COPU);
      return;
    }

    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    if (unlikely(addr & 3))
    {
      g_state.cop0_regs.bad_vaddr = addr;
      RaiseException(Exception::ADEL);
      return;
    }
    const u32 value = ReadMemory<MemoryAccessSize::Word>(addr);
    if (CheckBusError())
      return;

    StallUntilGTEComplete();
    GTE::WriteRegister(inst.rt(), value);
    if constexpr (pgxp_mode != PGXPMode::Off)
      PGXP::CPU_LWC2(inst.bits, addr, value);
  }
  break;

  case 0x3A: // SWC2
  {
    if (!(g_state.cop0_regs.sr & (1u << 30)))
    {
      WARNING_LOG("Coprocessor 2 not enabled");
      RaiseException(Exception::COPU);
      return;
    }

    StallUntilGTEComplete();
    const u32 value = GTE::ReadRegister(inst.rt());
    const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
    if (unlikely(addr & 3))
    {
      g_state.cop0_regs.bad_vaddr = addr;
      RaiseException(Exception::ADES);
    }
    else
    {
      WriteMemory<MemoryAccessSize::Word>(addr, value);
      CheckBusError();
    }
    if constexpr (pgxp_mode != PGXPMode::Off)
      PGXP::CPU_SWC2(inst.bits, addr, value);
  }
  break;

  default: // reserved opcodes
  {
    if (RetryStaleInstruction())
    {
      inst = g_state.current_instruction;
      goto restart_instruction;
    }
  }
  break;
  }
}

template<PGXPMode pgxp_mode>
ALWAYS_INLINE static void ExecuteInstruction()
{
  ExecuteInstruction<pgxp_mode>(g_state.current_instruction);
}

//////////////////////////////////////////////////////////////////////////
// BIOS console hooks
//////////////////////////////////////////////////////////////////////////

static constexpr u32 MAX_TTY_STRING_LENGTH = 1024;
static constexpr u32 STDOUT_FD = 1;

// Up to max_length characters of guest memory, ending early at a zero byte or memory that cannot be read.
static void AddTTYStringFromGuest(u32 address, u32 max_length)
{
  for (u32 i = 0; i < max_length; i++)
  {
    u8 ch;
    if (!SafeReadMemoryByte(address + i, &ch) || ch == 0)
      break;
    Bus::AddTTYCharacter(static_cast<char>(ch));
  }
}

static void AddTTYCharacterFromGuest(u32 value)
{
  if (value != 0)
    Bus::AddTTYCharacter(static_cast<char>(value));
}

// The console functions' numbers in one call table.
struct ConsoleCalls
{
  u32 write;   // write(fd, buffer, length)
  u32 putc;    // putc(char, fd)
  u32 putchar; // putchar(char)
  u32 puts;    // puts(string): its only argument is in a0
};

static void HandleConsoleCall(const ConsoleCalls& calls)
{
  const Registers& regs = g_state.regs;
  if (regs.t1 == calls.write)
  {
    if (regs.a0 == STDOUT_FD)
      AddTTYStringFromGuest(regs.a1, regs.a2);
  }
  else if (regs.t1 == calls.putc || regs.t1 == calls.putchar)
  {
    AddTTYCharacterFromGuest(regs.a0);
  }
  else if (regs.t1 == calls.puts)
  {
    AddTTYStringFromGuest(regs.a0, MAX_TTY_STRING_LENGTH);
  }
}

void HandleA0Syscall()
{
  HandleConsoleCall({0x03, 0x09, 0x3C, 0x3E});
}

void HandleB0Syscall()
{
  HandleConsoleCall({0x35, 0x3B, 0x3D, 0x3F});
}

// Top-of-instruction and after-instruction work of the debug loop (breakpoints, stepping, tracing).
ALWAYS_INLINE static void DebugBeforeInstruction()
{
  Debug::CheckCop0ExecutionBreakpoint();
  if (s_execution.single_step)
  {
    s_execution.single_step = false;
    Debug::BeginSingleStep();
    return;
  }
  Debug::CheckExecuteBreakpoints();
}
ALWAYS_INLINE static void DebugAfterFetch()
{
  Debug::AfterFetch();
  if (g_state.current_instruction_pc == 0xA0) [[unlikely]]
    HandleA0Syscall();
  else if (g_state.current_instruction_pc == 0xB0) [[unlikely]]
    HandleB0Syscall();
}
ALWAYS_INLINE static void DebugAfterInstruction()
{
  Debug::AfterInstruction();
}

// The run loop's copy of the pipeline: the instruction it runs, then pc, npc and the fetched word after its fetch, the
// tick counter and the runs of lines that need no tag check. Register-only instructions (shifts, ALU
// operations that cannot trap, hi/lo moves, multiply and divide, their immediate forms, the nop) neither raise nor
// branch nor call out, so nothing reads these fields of the state while they run: the loop stores them only before any
// other instruction, and when it stops. Of those, the hi/lo moves, multiply and divide read the tick counter.
struct LoopPipeline
{
  Instruction inst;
  // Where the last taken branch's delay slot is. The instruction's own pc is not kept: every instruction follows the
  // one before it (pc less 4) except the delay slot of a taken branch, whose pc this is.
  u32 taken_slot_pc;
  u32 pc;
  u32 npc;
  u32 word;
  // The tick counter less the downcount (which only the calls out of the loop and the events change) less one: the loop
  // runs while the counter is below the downcount, so counting an instruction sets the sign that the loop tests.
  s32 ticks;
  // The first line of the run of wholly valid lines that needs no tag check. Its size and the run the loop left last
  // (kept for the return from a call or a jump back) stay in the state, which holds them as sizes of 0 while it has no
  // run: only changes of line use them.
  u32 full_start;
  // The end of that run while npc is at or past its start, else 0: the next fetch is from the run when npc is below it
  // (sequential fetches never leave the run backwards, and the branches that do clear it).
  u32 full_end;
  // The four branch flags of the state, as AdvanceBranchFlags sees them.
  u32 branch_flags;
  // The state's load_delay_value, which the loop writes through: the step lands a load from here, without reading
  // back what the load stored just before.
  u32 load_value;
  static constexpr u32 CURRENT_BRANCH_TAKEN = 0x100u;
  static constexpr u32 NEXT_BRANCH_TAKEN = 0x1000000u;
  // Not a flag of the state: the state holds the instruction's pc until the next count shifts this out. Set when the
  // pipeline comes back from the state, whose pc may be one no rule gives (as after an exception).
  static constexpr u32 PC_IN_STATE = 0x2u;

  ALWAYS_INLINE void Load()
  {
    inst = g_state.current_instruction;
    pc = g_state.pc;
    npc = g_state.npc;
    word = g_state.next_instruction.bits;
    LoadTicks();
    full_start = g_state.icache_full_line;
    if (full_start == ICACHE_NO_FULL_LINE)
    {
      g_state.icache_full_size = 0;
      g_state.icache_other_full_size = 0;
    }
    SetFullEnd();
    std::memcpy(&branch_flags, &g_state.current_in_branch_delay_slot, sizeof(branch_flags));
    load_value = g_state.load_delay_value;
    // A branch just taken (npc is its target) makes pc the next slot; otherwise the instruction may be in one.
    taken_slot_pc = (branch_flags & NEXT_BRANCH_TAKEN) ? pc : g_state.current_instruction_pc;
    branch_flags |= PC_IN_STATE;
  }

  // The pc of the instruction, between the fetch of the next one and the next count.
  ALWAYS_INLINE u32 InstructionPC() const { return (branch_flags & CURRENT_BRANCH_TAKEN) ? taken_slot_pc : (pc - 4); }

  // npc moves to a taken branch's target. Not for a branch in a taken branch's delay slot, which would lose its own pc.
  ALWAYS_INLINE void TakeBranch(u32 target)
  {
    taken_slot_pc = pc;
    SetBranchTarget(target);
  }

  ALWAYS_INLINE void SetFullEnd()
  {
    full_end = (g_state.icache_full_size != 0 && npc >= full_start) ? (full_start + g_state.icache_full_size) : 0;
  }

  // npc moved to a branch target.
  ALWAYS_INLINE void SetBranchTarget(u32 target)
  {
    npc = target;
    if (target < full_start)
      full_end = 0;
  }

  ALWAYS_INLINE void LoadTicks() { ticks = g_state.pending_ticks - g_state.downcount - 1; }
  ALWAYS_INLINE void StoreTicks() { g_state.pending_ticks = ticks + g_state.downcount + 1; }

  ALWAYS_INLINE void Store() { Store(InstructionPC()); }

  // At the stop, after the count and before the shift.
  ALWAYS_INLINE void StoreAtStop()
  {
    Store((branch_flags & PC_IN_STATE) ? g_state.current_instruction_pc : InstructionPC());
  }

  ALWAYS_INLINE void Store(u32 inst_pc)
  {
    g_state.current_instruction = inst;
    g_state.current_instruction_pc = inst_pc;
    g_state.pc = pc;
    g_state.npc = npc;
    g_state.next_instruction.bits = word;
    StoreTicks();
    g_state.icache_full_line = full_start;
    const u32 flags = branch_flags & ~PC_IN_STATE;
    std::memcpy(&g_state.current_in_branch_delay_slot, &flags, sizeof(flags));
  }
};

// The load step of the run loop: that of StepLoadDelay, with both slots written in one store. The next instruction
// tests both as one halfword, which a store of each byte could not forward to.
ALWAYS_INLINE static void StepLoadDelayInLoop(LoopPipeline& pipe)
{
  u16 slots;
  std::memcpy(&slots, &g_state.load_delay_reg, sizeof(slots));
  if (slots == NO_LOAD_IN_FLIGHT)
    return;
  g_state.regs.r[static_cast<u8>(g_state.load_delay_reg)] = pipe.load_value;
  pipe.load_value = g_state.next_load_delay_value;
  g_state.load_delay_value = pipe.load_value;
  const u16 stepped =
      static_cast<u16>(static_cast<u8>(g_state.next_load_delay_reg) | (static_cast<u16>(Reg::count) << 8));
  std::memcpy(&g_state.load_delay_reg, &stepped, sizeof(stepped));
}

// The whole dispatch, out of line: reserved opcodes and functions, which may retry a stale word.
template<PGXPMode pgxp_mode>
NEVER_INLINE static void ExecuteReservedInstruction(Instruction inst)
{
  ExecuteInstruction<pgxp_mode>(inst);
}

// A register-only instruction writes at most one register and issues no load: with no load in flight it cannot
// cancel one and leaves the load step nothing to do, so it runs without either test. Otherwise it takes the step.
template<PGXPMode pgxp_mode, u32 op, u32 funct = ANY_OPCODE>
ALWAYS_INLINE static void ExecuteLoopRegisterOnly(LoopPipeline& pipe)
{
  const Instruction inst = pipe.inst;
  u16 slots;
  std::memcpy(&slots, &g_state.load_delay_reg, sizeof(slots));
  if (slots == NO_LOAD_IN_FLIGHT) [[likely]]
  {
    if (g_state.load_delay_reg != Reg::count)
      __builtin_unreachable();
    ExecuteInstruction<pgxp_mode, op, funct>(inst);
    return;
  }
  ExecuteInstruction<pgxp_mode, op, funct>(inst);
  StepLoadDelayInLoop(pipe);
}

// The jumps and branches that cannot raise (J, JAL, BEQ, BNE, BLEZ, BGTZ and the REGIMM forms: their targets keep
// the alignment of pc) run on the loop's pipeline like register-only instructions: they read pc and npc and move npc
// to a taken target. Only the branch flags and the link register go to the state. A branch in a taken branch's delay
// slot takes the whole path, which keeps both pcs.
template<PGXPMode pgxp_mode, u32 op>
ALWAYS_INLINE static void ExecuteLoopBranch(LoopPipeline& pipe)
{
  const Instruction inst = pipe.inst;
  if ((pipe.pc & 3u) || (pipe.branch_flags & LoopPipeline::CURRENT_BRANCH_TAKEN)) [[unlikely]]
  {
    pipe.Store();
    ExecuteInstruction<pgxp_mode, op>(inst);
    pipe.Load();
    return;
  }

  bool taken;
  u32 target = pipe.pc + (inst.imm_sext32() << 2);
  if constexpr (op == 0x01)
  {
    const s32 rs = static_cast<s32>(ReadReg(inst.rs()));
    if (((inst.bits >> 17) & 0xF) == 0x8)
      WriteReg(static_cast<u32>(Reg::ra), pipe.npc);
    taken = (((inst.bits >> 16) & 1) != 0) ? (rs >= 0) : (rs < 0);
  }
  else if constexpr (op == 0x02 || op == 0x03)
  {
    if constexpr (op == 0x03)
      WriteReg(static_cast<u32>(Reg::ra), pipe.npc);
    taken = true;
    target = (pipe.pc & 0xF0000000u) | (inst.target() << 2);
  }
  else if constexpr (op == 0x04)
    taken = ReadReg(inst.rs()) == ReadReg(inst.rt());
  else if constexpr (op == 0x05)
    taken = ReadReg(inst.rs()) != ReadReg(inst.rt());
  else if constexpr (op == 0x06)
    taken = static_cast<s32>(ReadReg(inst.rs())) <= 0;
  else
    taken = static_cast<s32>(ReadReg(inst.rs())) > 0;

  // The next instruction's flags (cleared as this one began): in the delay slot, and whether the branch was taken.
  pipe.branch_flags |= taken ? 0x01010000u : 0x00010000u;
  if (taken)
    pipe.TakeBranch(target);
}

// JR and JALR to an aligned target, on the loop's pipeline like the branches above; a misaligned target raises on the
// whole path, which also takes them in a taken branch's delay slot.
template<PGXPMode pgxp_mode, u32 funct>
ALWAYS_INLINE static void ExecuteLoopJumpRegister(LoopPipeline& pipe)
{
  const Instruction inst = pipe.inst;
  const u32 target = ReadReg(inst.rs());
  if ((target & 3u) || (pipe.branch_flags & LoopPipeline::CURRENT_BRANCH_TAKEN)) [[unlikely]]
  {
    pipe.Store();
    ExecuteInstruction<pgxp_mode, 0x00, funct>(inst);
    pipe.Load();
    return;
  }

  if constexpr (funct == 0x09)
    WriteReg(inst.rd(), pipe.npc);
  pipe.branch_flags |= 0x0101u << 16;
  pipe.TakeBranch(target);
}

// The handler ReadMemory or WriteMemory would call for address.
template<MemoryAccessSize size, bool write>
ALWAYS_INLINE static void* LookUpMemoryHandler(u32 address)
{
  void* const* const block =
      g_state.memory_handlers->windows[static_cast<u32>(size)][write][address >> Bus::MEMORY_LUT_WINDOW_SHIFT];
  return block[(address >> Bus::MEMORY_LUT_PAGE_SHIFT) & 0x3FF];
}

// The host bytes of address where it lies in a RAM chunk of the current handler table, else null.
ALWAYS_INLINE static u8* GetRAMChunkPointer(u32 address)
{
  u8* const chunk = g_state.ram_chunks[address >> Bus::RAM_CHUNK_SHIFT];
  return chunk ? (chunk + (address & Bus::RAM_CHUNK_OFFSET_MASK)) : nullptr;
}

// The work of the RAM handlers, on the run loop's tick counter: a read waits for the write queue and costs its access
// time, a write queues; the bytes are those of the address in its RAM chunk. The callers pass only addresses aligned
// to the access size, which the handlers would align.
template<MemoryAccessSize size>
ALWAYS_INLINE static u32 ReadRAMInline(LoopPipeline& pipe, const u8* ptr)
{
  pipe.ticks = std::max(pipe.ticks, g_state.ram_write_completion_tick - g_state.downcount - 1) + Bus::RAM_READ_TICKS;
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
ALWAYS_INLINE static void WriteRAMInline(const LoopPipeline& pipe, u8* ptr, u32 value)
{
  g_state.ram_write_completion_tick = pipe.ticks + g_state.downcount + 1 + Bus::RAM_WRITE_QUEUE_TICKS;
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

// SB, SH and SW for the run loop: in a RAM chunk the store is done inline and touches nothing else of the
// state; any other handler finds the state whole, as does a misaligned address, and the PGXP modes take the whole
// instruction.
template<PGXPMode pgxp_mode, u32 op>
ALWAYS_INLINE static void ExecuteLoopStore(LoopPipeline& pipe)
{
  const Instruction inst = pipe.inst;
  const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
  const u32 value = ReadReg(inst.rt());
  static constexpr MemoryAccessSize size = (op == 0x28)   ? MemoryAccessSize::Byte
                                           : (op == 0x29) ? MemoryAccessSize::HalfWord
                                                          : MemoryAccessSize::Word;
  static constexpr u32 align_mask = (size == MemoryAccessSize::Word) ? 3u : (size == MemoryAccessSize::HalfWord);
  if (pgxp_mode != PGXPMode::Off || (addr & align_mask) != 0)
  {
    pipe.Store();
    ExecuteInstruction<pgxp_mode, op>(inst);
    pipe.Load();
    StepLoadDelayInLoop(pipe);
    return;
  }

  if (u8* const ptr = GetRAMChunkPointer(addr)) [[likely]]
  {
    WriteRAMInline<size>(pipe, ptr, value);
  }
  else
  {
    pipe.Store();
    reinterpret_cast<Bus::MemoryWriteHandler>(LookUpMemoryHandler<size, true>(addr))(addr, value);
    CheckBusError();
    pipe.Load();
  }
  StepLoadDelayInLoop(pipe);
}

// LB, LBU, LH, LHU and LW that raise nothing, for the run loop: the load and the load step that must follow it in
// one. The load leaves its value in the next slot and the step then moves it into the current one and lands the
// earlier load (unless the new one replaced it), so the next slot ends empty and keeps the value it was given.
// A RAM chunk is read inline, any other handler finds the state whole. Misaligned addresses, bus errors and the
// PGXP modes take the whole instruction.
template<PGXPMode pgxp_mode, u32 op>
ALWAYS_INLINE static void ExecuteLoopLoad(LoopPipeline& pipe)
{
  const Instruction inst = pipe.inst;
  const u32 addr = ReadReg(inst.rs()) + inst.imm_sext32();
  static constexpr MemoryAccessSize size = (op == 0x20 || op == 0x24)   ? MemoryAccessSize::Byte
                                           : (op == 0x21 || op == 0x25) ? MemoryAccessSize::HalfWord
                                                                        : MemoryAccessSize::Word;
  static constexpr u32 align_mask = (size == MemoryAccessSize::Word) ? 3u : (size == MemoryAccessSize::HalfWord);
  if (pgxp_mode != PGXPMode::Off || (addr & align_mask) != 0)
  {
    pipe.Store();
    ExecuteInstruction<pgxp_mode, op>(inst);
    pipe.Load();
    StepLoadDelayInLoop(pipe);
    return;
  }

  u32 raw;
  if (const u8* const ptr = GetRAMChunkPointer(addr)) [[likely]]
  {
    raw = ReadRAMInline<size>(pipe, ptr);
  }
  else
  {
    pipe.Store();
    raw = reinterpret_cast<Bus::MemoryReadHandler>(LookUpMemoryHandler<size, false>(addr))(addr);
    if (CheckBusError()) [[unlikely]]
    {
      pipe.Load();
      StepLoadDelayInLoop(pipe);
      return;
    }
    pipe.Load();
  }

  u32 value;
  if constexpr (op == 0x20)
    value = static_cast<u32>(static_cast<s32>(static_cast<s8>(raw)));
  else if constexpr (op == 0x24)
    value = raw & 0xFFu;
  else if constexpr (op == 0x21)
    value = static_cast<u32>(static_cast<s32>(static_cast<s16>(raw)));
  else if constexpr (op == 0x25)
    value = raw & 0xFFFFu;
  else
    value = raw;

  const u32 rt = inst.rt();
  if (rt == 0) [[unlikely]]
  {
    StepLoadDelayInLoop(pipe);
    return;
  }
  const Reg landing = (static_cast<u32>(g_state.load_delay_reg) == rt) ? Reg::count : g_state.load_delay_reg;
  g_state.regs.r[static_cast<u8>(landing)] = pipe.load_value;
  // Both slots in one store, as in StepLoadDelayInLoop.
  const u16 slots = static_cast<u16>(rt | (static_cast<u16>(Reg::count) << 8));
  std::memcpy(&g_state.load_delay_reg, &slots, sizeof(slots));
  pipe.load_value = value;
  g_state.load_delay_value = value;
  g_state.next_load_delay_value = value;
}

// Moves the next instruction's delay-slot and branch flags into the current ones and clears the next ones, with one
// shift of the four adjacent flags (little-endian: the current ones are the low bytes).
static_assert(offsetof(State, current_branch_taken) == offsetof(State, current_in_branch_delay_slot) + 1 &&
              offsetof(State, next_in_branch_delay_slot) == offsetof(State, current_in_branch_delay_slot) + 2 &&
              offsetof(State, branch_taken) == offsetof(State, current_in_branch_delay_slot) + 3);
ALWAYS_INLINE static void AdvanceBranchFlags()
{
  u32 flags;
  std::memcpy(&flags, &g_state.current_in_branch_delay_slot, sizeof(flags));
  flags >>= 16;
  std::memcpy(&g_state.current_in_branch_delay_slot, &flags, sizeof(flags));
}

// The run loop's handlers, one label each. Register-only instructions and branches that cannot raise run on the
// loop's pipeline alone; any other finds the state whole and may move pc, npc and the fetched word, which the loop
// then reads back. Reserved opcodes and functions share the whole dispatch, which may retry a stale word.
// Lines of code at most this far from the run of valid lines join it when they are valid too: loops and calls to nearby
// code then stay on the path without the tag check.
static constexpr u32 FULL_RUN_MAX_GAP = 64 * 16;

// Whether every line in [first, end) is valid as a whole.
ALWAYS_INLINE static bool AreFullLines(u32 first, u32 end)
{
  for (u32 line = first; line != end; line += 16)
  {
    if (g_state.icache_tags[(line >> 4) & 0xFF] != line)
      return false;
  }
  return true;
}

// Adds a wholly valid line of a cached segment to the runs of such lines. The loop changes to the other run when the
// line is in it; the current run grows to the line when the lines between are valid too and the run stays within the
// cache's size, so that no two of its lines share a tag; otherwise the line starts a run of its own with the valid
// lines around it and the current one becomes the other.
ALWAYS_INLINE static void AddFullLine(LoopPipeline& pipe, u32 line)
{
  if (line - g_state.icache_other_full_line < g_state.icache_other_full_size)
  {
    std::swap(pipe.full_start, g_state.icache_other_full_line);
    std::swap(g_state.icache_full_size, g_state.icache_other_full_size);
    return;
  }

  const u32 end = pipe.full_start + g_state.icache_full_size;
  if (g_state.icache_full_size != 0)
  {
    if (line >= end && line - end <= FULL_RUN_MAX_GAP && line + 16 - pipe.full_start <= sizeof(g_state.icache_data) &&
        AreFullLines(end, line))
    {
      g_state.icache_full_size = line + 16 - pipe.full_start;
      return;
    }
    if (line < pipe.full_start && pipe.full_start - (line + 16) <= FULL_RUN_MAX_GAP &&
        end - line <= sizeof(g_state.icache_data) && AreFullLines(line + 16, pipe.full_start))
    {
      g_state.icache_full_size = end - line;
      pipe.full_start = line;
      return;
    }
  }
  g_state.icache_other_full_line = pipe.full_start;
  g_state.icache_other_full_size = g_state.icache_full_size;

  // Running on past the end of the new run or back to the top of a loop then stays on the path.
  u32 start = line;
  u32 stop = line + 16;
  while (stop - start < sizeof(g_state.icache_data) && g_state.icache_tags[(stop >> 4) & 0xFF] == stop)
    stop += 16;
  while (stop - start < sizeof(g_state.icache_data) && g_state.icache_tags[((start - 16) >> 4) & 0xFF] == start - 16)
    start -= 16;
  pipe.full_start = start;
  g_state.icache_full_size = stop - start;
}

// Every handler ends with the next instruction's fetch from the whole line and its dispatch, so that each has its own
// indirect jump; the other fetches, and leaving the loop for the events, are shared.
#define DISPATCH()                                                                                                     \
  do                                                                                                                   \
  {                                                                                                                    \
    /* The opcode for the jump alone: the compiler would otherwise keep it for the handlers it merges, which costs a   \
       move on every instruction. */                                                                                   \
    u64 dispatch_word = pipe.inst.bits;                                                                                \
    __asm__("" : "+r"(dispatch_word));                                                                                 \
    goto* g_state.interpreter_dispatch[std::rotl(static_cast<u32>(dispatch_word), 6) & 0xFFFu];                        \
  } while (0)
// Into the run of wholly valid lines that full_start and the state's size now give, at npc.
#define ENTER_FULL_RUN()                                                                                               \
  do                                                                                                                   \
  {                                                                                                                    \
    g_state.icache_full_line = pipe.full_start;                                                                        \
    pipe.pc = pipe.npc;                                                                                                \
    pipe.npc += 4;                                                                                                     \
    pipe.full_end = pipe.full_start + g_state.icache_full_size;                                                        \
    std::memcpy(&pipe.word, &g_state.icache_data[pipe.pc & 0xFFC], sizeof(pipe.word));                                 \
    DISPATCH();                                                                                                        \
  } while (0)
#define NEXT_INSTRUCTION                                                                                               \
  do                                                                                                                   \
  {                                                                                                                    \
    if (++pipe.ticks >= 0) [[unlikely]]                                                                                \
      goto leave;                                                                                                      \
    pipe.branch_flags >>= 16;                                                                                          \
    pipe.inst.bits = pipe.word;                                                                                        \
    if (pipe.npc >= pipe.full_end) [[unlikely]]                                                                        \
      goto other_line;                                                                                                 \
    pipe.pc = pipe.npc;                                                                                                \
    pipe.npc += 4;                                                                                                     \
    std::memcpy(&pipe.word, &g_state.icache_data[pipe.pc & 0xFFC], sizeof(pipe.word));                                 \
    DISPATCH();                                                                                                        \
  } while (0)
#define REGISTER_ONLY(n)                                                                                               \
  op_##n : ExecuteLoopRegisterOnly<pgxp_mode, 0x##n>(pipe);                                                            \
  NEXT_INSTRUCTION;
#define LOOP_BRANCH(n)                                                                                                 \
  op_##n : ExecuteLoopBranch<pgxp_mode, 0x##n>(pipe);                                                                  \
  StepLoadDelayInLoop(pipe);                                                                                           \
  NEXT_INSTRUCTION;
#define MAY_MOVE_PIPELINE(n)                                                                                           \
  op_##n : pipe.Store();                                                                                               \
  ExecuteInstruction<pgxp_mode, 0x##n>(pipe.inst);                                                                     \
  pipe.Load();                                                                                                         \
  StepLoadDelayInLoop(pipe);                                                                                           \
  NEXT_INSTRUCTION;
#define LOOP_STORE(n)                                                                                                  \
  op_##n : ExecuteLoopStore<pgxp_mode, 0x##n>(pipe);                                                                   \
  NEXT_INSTRUCTION;
#define LOOP_LOAD(n)                                                                                                   \
  op_##n : ExecuteLoopLoad<pgxp_mode, 0x##n>(pipe);                                                                    \
  NEXT_INSTRUCTION;
#define SPECIAL_REGISTER_ONLY(n)                                                                                       \
  funct_##n : ExecuteLoopRegisterOnly<pgxp_mode, 0x00, 0x##n>(pipe);                                                   \
  NEXT_INSTRUCTION;
#define SPECIAL_MAY_MOVE_PIPELINE(n)                                                                                   \
  funct_##n : pipe.Store();                                                                                            \
  ExecuteInstruction<pgxp_mode, 0x00, 0x##n>(pipe.inst);                                                               \
  pipe.Load();                                                                                                         \
  StepLoadDelayInLoop(pipe);                                                                                           \
  NEXT_INSTRUCTION;
#define SPECIAL_READS_TICKS(n)                                                                                         \
  funct_##n : pipe.StoreTicks();                                                                                       \
  ExecuteInstruction<pgxp_mode, 0x00, 0x##n>(pipe.inst);                                                               \
  pipe.LoadTicks();                                                                                                    \
  StepLoadDelayInLoop(pipe);                                                                                           \
  NEXT_INSTRUCTION;

// The run loop. Without the SLP vectoriser: it would pack the pipeline stores into vector registers on every
// instruction's path, ahead of the dispatch, for the few that store. The exception flag is cleared only off the
// full-line path: raising an exception also drops the full line, so the instruction after one never takes that path.
// The dispatch jumps through tables of label addresses: one indirect jump, where a switch's table of offsets costs a
// load and an add more. Without cross-jumping and tail merging, which would fold the handlers' copies of the fetch and
// dispatch back into one shared jump.
template<PGXPMode pgxp_mode>
[[noreturn]] __attribute__((optimize("no-tree-slp-vectorize", "no-crossjumping", "no-tree-tail-merge"),
                            aligned(64))) static void
ExecuteImpl()
{
  static const void* const primary[64] = {
      &&reserved, &&op_01,    &&op_02,    &&op_03,    &&op_04,    &&op_05,    &&op_06,    &&op_07,    //
      &&op_08,    &&op_09,    &&op_0A,    &&op_0B,    &&op_0C,    &&op_0D,    &&op_0E,    &&op_0F,    //
      &&op_10,    &&op_11,    &&op_12,    &&op_13,    &&reserved, &&reserved, &&reserved, &&reserved, //
      &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, //
      &&op_20,    &&op_21,    &&op_22,    &&op_23,    &&op_24,    &&op_25,    &&op_26,    &&reserved, //
      &&op_28,    &&op_29,    &&op_2A,    &&op_2B,    &&reserved, &&reserved, &&op_2E,    &&reserved, //
      &&op_30,    &&op_31,    &&op_32,    &&op_33,    &&reserved, &&reserved, &&reserved, &&reserved, //
      &&op_38,    &&op_39,    &&op_3A,    &&op_3B,    &&reserved, &&reserved, &&reserved, &&reserved, //
  };
  static const void* const special[64] = {
      &&funct_00, &&reserved, &&funct_02, &&funct_03, &&funct_04, &&reserved, &&funct_06, &&funct_07, //
      &&funct_08, &&funct_09, &&reserved, &&reserved, &&funct_0C, &&funct_0D, &&reserved, &&reserved, //
      &&funct_10, &&funct_11, &&funct_12, &&funct_13, &&reserved, &&reserved, &&reserved, &&reserved, //
      &&funct_18, &&funct_19, &&funct_1A, &&funct_1B, &&reserved, &&reserved, &&reserved, &&reserved, //
      &&funct_20, &&funct_21, &&funct_22, &&funct_23, &&funct_24, &&funct_25, &&funct_26, &&funct_27, //
      &&reserved, &&reserved, &&funct_2A, &&funct_2B, &&reserved, &&reserved, &&reserved, &&reserved, //
      &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, //
      &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, &&reserved, //
  };
  // The tables beside the state, which the loop addresses through a register it holds anyway: one jump reaches the
  // special opcode's functions too.
  for (u32 funct = 0; funct < 64; funct++)
  {
    std::memcpy(&g_state.interpreter_dispatch[funct << 6], primary, sizeof(primary));
    g_state.interpreter_dispatch[funct << 6] = special[funct];
  }
  // The loop's code sits 16 bytes past the cache line the function starts on, whatever comes before it in the binary:
  // its wall time moves by up to a tenth with that phase, and this one was measured fastest for the loop as it now is
  // (0, 32 and 48 were slower).
  asm volatile(".skip 16, 0x90" ::: "memory");

  for (;;)
  {
    TimingEvents::RunEvents();

    // Events may have changed the cache or turned on instruction patches.
    g_state.icache_full_line = ICACHE_NO_FULL_LINE;

    LoopPipeline pipe;
    pipe.Load();

  next_instruction:
    NEXT_INSTRUCTION;

  other_line:
    if (pipe.npc - g_state.icache_other_full_line < g_state.icache_other_full_size &&
        !CheatInstructionPatches::g_any_active) [[likely]]
    {
      // Back in the run left last, whose lines are still valid (whatever changes the cache drops both runs): the loop
      // changes runs, as AddFullLine would after the tests below.
      g_state.exception_raised = false;
      std::swap(pipe.full_start, g_state.icache_other_full_line);
      std::swap(g_state.icache_full_size, g_state.icache_other_full_size);
      ENTER_FULL_RUN();
    }
    if (const u32 line = pipe.npc & 0xFFFFFFF0u; g_state.icache_tags[(line >> 4) & 0xFF] == line &&
                                                 (line & 0x60000000u) == 0 && !CheatInstructionPatches::g_any_active)
    {
      // A new line, valid as a whole (the first test of IsCacheHitFetch, inline).
      g_state.exception_raised = false;
      AddFullLine(pipe, line);
      ENTER_FULL_RUN();
    }

    g_state.exception_raised = false;
    if (IsCacheHitFetch(pipe.npc))
    {
      pipe.full_start = g_state.icache_full_line;
      if (pipe.full_start == ICACHE_NO_FULL_LINE)
      {
        g_state.icache_full_size = 0;
        g_state.icache_other_full_size = 0;
      }
      pipe.pc = pipe.npc;
      pipe.npc += 4;
      pipe.SetFullEnd();
      std::memcpy(&pipe.word, &g_state.icache_data[pipe.pc & 0xFFC], sizeof(pipe.word));
      DISPATCH();
    }

    {
      // The whole fetch, from the state as it stands before it (pc is still that of the instruction).
      pipe.Store(pipe.pc);
      const bool fetched = FetchInstruction();
      pipe.Load();
      // A failed fetch has already entered the exception handler.
      if (!fetched)
        goto next_instruction;
      DISPATCH();
    }

    LOOP_BRANCH(01)
    LOOP_BRANCH(02)
    LOOP_BRANCH(03)
    LOOP_BRANCH(04)
    LOOP_BRANCH(05)
    LOOP_BRANCH(06)
    LOOP_BRANCH(07)
    MAY_MOVE_PIPELINE(08)
    REGISTER_ONLY(09)
    REGISTER_ONLY(0A)
    REGISTER_ONLY(0B)
    REGISTER_ONLY(0C)
    REGISTER_ONLY(0D)
    REGISTER_ONLY(0E)
    REGISTER_ONLY(0F)
    MAY_MOVE_PIPELINE(10)
    MAY_MOVE_PIPELINE(11)
    MAY_MOVE_PIPELINE(12)
    MAY_MOVE_PIPELINE(13)
    LOOP_LOAD(20)
    LOOP_LOAD(21)
    MAY_MOVE_PIPELINE(22)
    LOOP_LOAD(23)
    LOOP_LOAD(24)
    LOOP_LOAD(25)
    MAY_MOVE_PIPELINE(26)
    LOOP_STORE(28)
    LOOP_STORE(29)
    MAY_MOVE_PIPELINE(2A)
    LOOP_STORE(2B)
    MAY_MOVE_PIPELINE(2E)
    MAY_MOVE_PIPELINE(30)
    MAY_MOVE_PIPELINE(31)
    MAY_MOVE_PIPELINE(32)
    MAY_MOVE_PIPELINE(33)
    MAY_MOVE_PIPELINE(38)
    MAY_MOVE_PIPELINE(39)
    MAY_MOVE_PIPELINE(3A)
    MAY_MOVE_PIPELINE(3B)

  funct_00:
    // SLL, and the nop: nops fill delay slots, up to a third of some programs' instructions.
    if (pipe.inst.bits == 0)
    {
      StepLoadDelayInLoop(pipe);
      NEXT_INSTRUCTION;
    }
    ExecuteLoopRegisterOnly<pgxp_mode, 0x00, 0x00>(pipe);
    NEXT_INSTRUCTION;
    SPECIAL_REGISTER_ONLY(02)
    SPECIAL_REGISTER_ONLY(03)
    SPECIAL_REGISTER_ONLY(04)
    SPECIAL_REGISTER_ONLY(06)
    SPECIAL_REGISTER_ONLY(07)
  funct_08:
    ExecuteLoopJumpRegister<pgxp_mode, 0x08>(pipe);
    StepLoadDelayInLoop(pipe);
    NEXT_INSTRUCTION;
  funct_09:
    ExecuteLoopJumpRegister<pgxp_mode, 0x09>(pipe);
    StepLoadDelayInLoop(pipe);
    NEXT_INSTRUCTION;
    SPECIAL_MAY_MOVE_PIPELINE(0C)
    SPECIAL_MAY_MOVE_PIPELINE(0D)
    SPECIAL_READS_TICKS(10)
    SPECIAL_READS_TICKS(11)
    SPECIAL_READS_TICKS(12)
    SPECIAL_READS_TICKS(13)
    SPECIAL_READS_TICKS(18)
    SPECIAL_READS_TICKS(19)
    SPECIAL_READS_TICKS(1A)
    SPECIAL_READS_TICKS(1B)
    SPECIAL_MAY_MOVE_PIPELINE(20)
    SPECIAL_REGISTER_ONLY(21)
    SPECIAL_MAY_MOVE_PIPELINE(22)
    SPECIAL_REGISTER_ONLY(23)
    SPECIAL_REGISTER_ONLY(24)
    SPECIAL_REGISTER_ONLY(25)
    SPECIAL_REGISTER_ONLY(26)
    SPECIAL_REGISTER_ONLY(27)
    SPECIAL_REGISTER_ONLY(2A)
    SPECIAL_REGISTER_ONLY(2B)

  reserved:
    pipe.Store();
    ExecuteReservedInstruction<pgxp_mode>(pipe.inst);
    pipe.Load();
    StepLoadDelayInLoop(pipe);
    NEXT_INSTRUCTION;

  leave:
    // This instruction has not run: it was counted ahead of the test.
    pipe.ticks--;
    pipe.StoreAtStop();
  }
}

#undef DISPATCH
#undef ENTER_FULL_RUN
#undef NEXT_INSTRUCTION
#undef REGISTER_ONLY
#undef LOOP_BRANCH
#undef MAY_MOVE_PIPELINE
#undef LOOP_STORE
#undef LOOP_LOAD
#undef SPECIAL_REGISTER_ONLY
#undef SPECIAL_MAY_MOVE_PIPELINE
#undef SPECIAL_READS_TICKS

// The run loop of the debugger: breakpoints, stepping, the console hooks and every fetch through the tag check.
template<PGXPMode pgxp_mode>
[[noreturn]] static void ExecuteDebugImpl()
{
  for (;;)
  {
    TimingEvents::RunEvents();
    g_state.icache_full_line = ICACHE_NO_FULL_LINE;

    while (g_state.pending_ticks < g_state.downcount)
    {
      DebugBeforeInstruction();

      g_state.pending_ticks++;

      g_state.current_instruction = g_state.next_instruction;
      g_state.current_instruction_pc = g_state.pc;
      AdvanceBranchFlags();
      g_state.exception_raised = false;

      // A failed fetch has already entered the exception handler.
      if (!FetchInstruction())
        continue;

      DebugAfterFetch();

      ExecuteInstruction<pgxp_mode>();

      StepLoadDelay();

      DebugAfterInstruction();
    }
  }
}

} // namespace CPU

void CPU::ExecuteCopBranch(Instruction inst)
{
  if (!(g_state.cop0_regs.sr & (1u << (28 + inst.cop_n()))))
  {
    RaiseException(Exception::COPU);
    return;
  }

  // No coprocessor ever reports a true condition.
  g_state.next_in_branch_delay_slot = true;
  if (!inst.cop_branch_on_true())
    Branch(g_state.pc + (inst.imm_sext32() << 2));
}

void CPU::Recompiler::Thunks::InterpretInstruction()
{
  ExecuteInstruction<PGXPMode::Off>();
}

void CPU::Recompiler::Thunks::InterpretInstructionPGXP()
{
  ExecuteInstruction<PGXPMode::Memory>();
}

//////////////////////////////////////////////////////////////////////////
// Run loop entry and exit
//////////////////////////////////////////////////////////////////////////

void CPU::ExecuteInterpreter()
{
  const PGXPMode pgxp_mode =
      !g_settings.gpu_pgxp_enable ? PGXPMode::Off : (g_settings.gpu_pgxp_cpu ? PGXPMode::CPU : PGXPMode::Memory);

  if (g_state.using_debug_dispatcher)
  {
    switch (pgxp_mode)
    {
    case PGXPMode::Memory:
      ExecuteDebugImpl<PGXPMode::Memory>();
    case PGXPMode::CPU:
      ExecuteDebugImpl<PGXPMode::CPU>();
    default:
      ExecuteDebugImpl<PGXPMode::Off>();
    }
  }
  else
  {
    switch (pgxp_mode)
    {
    case PGXPMode::Memory:
      ExecuteImpl<PGXPMode::Memory>();
    case PGXPMode::CPU:
      ExecuteImpl<PGXPMode::CPU>();
    default:
      ExecuteImpl<PGXPMode::Off>();
    }
  }
}

void CPU::Execute()
{
  // Nothing between here and ExitExecution may own objects with destructors: the jump skips their frames.
  if (fastjmp_set(&s_execution.jmp_buf) != 0)
  {
    s_execution.in_execute = false;
    return;
  }

  s_execution.in_execute = true;
  if (g_state.using_interpreter)
    ExecuteInterpreter();
  else
    CodeCache::Execute();
}

void CPU::ExitExecution()
{
  if (TimingEvents::IsRunningEvents())
  {
    // Leave from the frame end once the events have run.
    TimingEvents::SetFrameDone();
    return;
  }

  // Outside Execute there is nothing to leave.
  if (!s_execution.in_execute)
    return;

  fastjmp_jmp(&s_execution.jmp_buf, 1);
}

//////////////////////////////////////////////////////////////////////////
// Safe and direct memory access
//////////////////////////////////////////////////////////////////////////

namespace CPU
{

static constexpr u32 NOT_RAM = 0xFFFFFFFFu;

// Host byte of a guest address for the safe accessors: the scratchpad (not in KSEG1), RAM through the unprotected
// view (ram_offset set), or for reads the first 512 KiB of the BIOS. Null for anything else.
template<MemoryAccessType type>
static u8* GetSafeMemoryPointer(u32 address, u32* ram_offset)
{
  *ram_offset = NOT_RAM;
  if (!IsFetchableSegment(address))
    return nullptr;

  if ((address >> 29) != 5 && (address & 0x7FFFFC00) == Bus::SCRATCHPAD_BASE)
    return &g_state.scratchpad[address & Bus::SCRATCHPAD_OFFSET_MASK];

  const u32 phys = address & 0x1FFFFFFF;
  if (phys < Bus::RAM_MIRROR_END)
  {
    *ram_offset = phys & Bus::g_ram_mask;
    return Bus::g_unprotected_ram + *ram_offset;
  }

  if (type == MemoryAccessType::Read && (address & 0x1FF80000) == Bus::BIOS_BASE)
    return Bus::g_bios + (address & Bus::BIOS_MASK);

  return nullptr;
}

// One access that does not cross its natural alignment, so it resolves as a whole.
template<typename T>
static bool SafeReadAligned(u32 address, T* value)
{
  u32 ram_offset;
  const u8* ptr = GetSafeMemoryPointer<MemoryAccessType::Read>(address, &ram_offset);
  if (!ptr)
    return false;

  std::memcpy(value, ptr, sizeof(T));
  return true;
}

template<typename T>
static bool SafeWriteAligned(u32 address, T value)
{
  u32 ram_offset;
  u8* ptr = GetSafeMemoryPointer<MemoryAccessType::Write>(address, &ram_offset);
  if (!ptr)
    return false;

  if (ram_offset == NOT_RAM)
  {
    std::memcpy(ptr, &value, sizeof(T));
    return true;
  }

  // Rewriting what is there keeps the page's compiled code.
  if (std::memcmp(ptr, &value, sizeof(T)) == 0)
    return true;

  std::memcpy(ptr, &value, sizeof(T));
  const u32 page = ram_offset >> Bus::MEMORY_LUT_PAGE_SHIFT;
  if (Bus::IsRAMCodePage(page))
    CodeCache::InvalidateBlocksWithPageIndex(page);
  return true;
}

// The RAM offset of a range that starts and ends inside one segment's RAM window and does not run past the end of
// RAM, so it can be copied as one block. A range reaching the segment's end would otherwise wrap through the mask
// into the start of RAM, and one crossing the end of RAM would miss its mirror.
static bool GetSafeRAMBlockOffset(u32 address, u32 length, u32* offset)
{
  if (!IsFetchableSegment(address))
    return false;

  const u32 phys = address & 0x1FFFFFFF;
  if (phys >= Bus::RAM_MIRROR_END || length > (Bus::RAM_MIRROR_END - phys))
    return false;

  const u32 ram_offset = phys & Bus::g_ram_mask;
  if (length > (Bus::g_ram_size - ram_offset))
    return false;

  *offset = ram_offset;
  return true;
}

} // namespace CPU

bool CPU::SafeReadMemoryByte(u32 address, u8* value)
{
  return SafeReadAligned(address, value);
}

bool CPU::SafeReadMemoryHalfWord(u32 address, u16* value)
{
  if (address & 1)
  {
    u8 low, high;
    if (!SafeReadMemoryByte(address, &low) || !SafeReadMemoryByte(address + 1, &high))
      return false;

    *value = static_cast<u16>(low | (static_cast<u16>(high) << 8));
    return true;
  }

  return SafeReadAligned(address, value);
}

bool CPU::SafeReadMemoryWord(u32 address, u32* value)
{
  if (address & 3)
  {
    u16 low, high;
    if (!SafeReadMemoryHalfWord(address, &low) || !SafeReadMemoryHalfWord(address + 2, &high))
      return false;

    *value = low | (static_cast<u32>(high) << 16);
    return true;
  }

  return SafeReadAligned(address, value);
}

bool CPU::SafeReadMemoryCString(u32 address, std::string* value, u32 max_length)
{
  value->clear();

  // The first byte is always read, so a limit of 0 still keeps one character.
  do
  {
    u8 ch;
    if (!SafeReadMemoryByte(address, &ch))
    {
      value->clear();
      return false;
    }

    if (ch == 0)
      break;

    value->push_back(static_cast<char>(ch));
    address++;
  } while (value->length() < max_length);

  return true;
}

bool CPU::SafeWriteMemoryByte(u32 address, u8 value)
{
  return SafeWriteAligned(address, value);
}

bool CPU::SafeWriteMemoryHalfWord(u32 address, u16 value)
{
  if (address & 1)
  {
    return SafeWriteMemoryByte(address, static_cast<u8>(value)) &&
           SafeWriteMemoryByte(address + 1, static_cast<u8>(value >> 8));
  }

  return SafeWriteAligned(address, value);
}

bool CPU::SafeWriteMemoryWord(u32 address, u32 value)
{
  if (address & 3)
  {
    return SafeWriteMemoryHalfWord(address, static_cast<u16>(value)) &&
           SafeWriteMemoryHalfWord(address + 2, static_cast<u16>(value >> 16));
  }

  return SafeWriteAligned(address, value);
}

bool CPU::SafeReadMemoryBytes(u32 address, void* data, u32 length)
{
  u32 ram_offset;
  if (GetSafeRAMBlockOffset(address, length, &ram_offset))
  {
    std::memcpy(data, Bus::g_ram + ram_offset, length);
    return true;
  }

  u8* bytes = static_cast<u8*>(data);
  for (u32 i = 0; i < length; i++)
  {
    if (!SafeReadMemoryByte(address + i, &bytes[i]))
      return false;
  }

  return true;
}

bool CPU::SafeWriteMemoryBytes(u32 address, const void* data, u32 length)
{
  // The block copy goes through the protected view: a store into a code page faults, and the fault handler
  // invalidates that page's blocks and lifts its protection before the copy goes on.
  u32 ram_offset;
  if (GetSafeRAMBlockOffset(address, length, &ram_offset))
  {
    std::memcpy(Bus::g_ram + ram_offset, data, length);
    return true;
  }

  const u8* bytes = static_cast<const u8*>(data);
  for (u32 i = 0; i < length; i++)
  {
    if (!SafeWriteMemoryByte(address + i, bytes[i]))
      return false;
  }

  return true;
}

// Generated code keeps the pointers it is given, and the RAM-size register may unmap all RAM past the first 2 MiB
// (and with 2 MiB of RAM those addresses are mirrors) while it runs: only the first 2 MiB are always RAM.
static constexpr u32 DIRECT_RAM_END = Bus::RAM_2MB_SIZE;

u8* CPU::GetDirectReadMemoryPointer(u32 address, MemoryAccessSize size, int* read_ticks)
{
  if (!IsFetchableSegment(address))
    return nullptr;

  int ticks;
  u8* ptr;
  const u32 phys = address & 0x1FFFFFFF;
  if (phys < DIRECT_RAM_END)
  {
    ptr = Bus::g_ram + (phys & Bus::g_ram_mask);
    ticks = Bus::RAM_READ_TICKS;
  }
  else if ((address & 0x1FFFFC00) == Bus::SCRATCHPAD_BASE)
  {
    ptr = &g_state.scratchpad[address & Bus::SCRATCHPAD_OFFSET_MASK];
    ticks = 0;
  }
  else if ((address & 0x1FF80000) == Bus::BIOS_BASE)
  {
    ptr = Bus::g_bios + (address & Bus::BIOS_MASK);
    ticks = Bus::g_bios_access_time[static_cast<u32>(size)];
  }
  else
  {
    return nullptr;
  }

  if (read_ticks)
    *read_ticks = ticks;
  return ptr;
}

s32 CPU::GetLoadLeftRightSaving(u32 address, bool left)
{
  if (!LoadLeftRightReadsOneHalf(address, left))
    return 0;

  // KSEG2 holds only the cache control; with the cache isolated KUSEG and KSEG0 reach the cache, not a device.
  if (address >= 0xC0000000u || ((g_state.cop0_regs.sr & SRBits::Isc) && address < 0xA0000000u))
    return 0;

  return Bus::GetHalfWordCycleSaving((address & 0x80000000u) ? (address & 0x1FFFFFFFu) : address, !left);
}

u8* CPU::GetDirectWriteMemoryPointer(u32 address, [[maybe_unused]] MemoryAccessSize size)
{
  if (!IsFetchableSegment(address))
    return nullptr;

  const u32 phys = address & 0x1FFFFFFF;
  if (phys < DIRECT_RAM_END)
    return Bus::g_ram + (phys & Bus::g_ram_mask);
  else if ((address & 0x1FFFFC00) == Bus::SCRATCHPAD_BASE)
    return &g_state.scratchpad[address & Bus::SCRATCHPAD_OFFSET_MASK];
  else
    return nullptr;
}

//////////////////////////////////////////////////////////////////////////
// Block interpreters of the code cache
//////////////////////////////////////////////////////////////////////////

namespace
{
// The RAM words of the block being run. A store into one of them ends the block: the words after it must be read
// again, as the console fetches them.
class BlockRAMRange
{
public:
  explicit BlockRAMRange(const CPU::CodeCache::Block* block)
  {
    const u32 phys = block->pc & 0x1FFFFFFFu;
    m_offset = phys & Bus::g_ram_mask;
    m_bytes = (phys < Bus::RAM_MIRROR_END) ? block->size * sizeof(CPU::Instruction) : 0;
  }

  bool IsHitBy(u32 store_address) const
  {
    const u32 phys = store_address & 0x1FFFFFFFu;
    return phys < Bus::RAM_MIRROR_END && ((phys & Bus::g_ram_mask & ~3u) - m_offset) < m_bytes;
  }

private:
  u32 m_offset;
  u32 m_bytes; // none outside RAM
};
} // namespace

namespace CPU
{
using CachedHandler = void (*)(Instruction);

// Handler indices: primary opcodes 1 to 63 index themselves, SPECIAL functions 64 + function.
enum : u32
{
  SPECIAL_HANDLERS = 64,
  NOP_HANDLER = 128,
  ANY_HANDLER = 129, // the whole dispatch: reserved opcodes and functions
  CACHED_HANDLER_COUNT = 130,
};

static constexpr bool IsDefinedPrimaryOpcode(u32 op)
{
  return (op >= 0x01 && op <= 0x13) || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E ||
         (op >= 0x30 && op <= 0x33) || (op >= 0x38 && op <= 0x3B);
}

static constexpr bool IsDefinedSpecialFunction(u32 funct)
{
  return funct == 0x00 || (funct >= 0x02 && funct <= 0x04) || (funct >= 0x06 && funct <= 0x09) || funct == 0x0C ||
         funct == 0x0D || (funct >= 0x10 && funct <= 0x13) || (funct >= 0x18 && funct <= 0x1B) ||
         (funct >= 0x20 && funct <= 0x27) || funct == 0x2A || funct == 0x2B;
}

// Register-only instructions: shifts, ALU operations without overflow, hi/lo moves, multiply and divide, and the
// immediate forms of the same.
static constexpr bool IsSimpleHandler(u32 index)
{
  if (index == NOP_HANDLER)
    return true;
  if (index >= SPECIAL_HANDLERS && index < NOP_HANDLER)
  {
    const u32 funct = index - SPECIAL_HANDLERS;
    return funct == 0x00 || funct == 0x02 || funct == 0x03 || funct == 0x04 || funct == 0x06 || funct == 0x07 ||
           (funct >= 0x10 && funct <= 0x13) || (funct >= 0x18 && funct <= 0x1B) || funct == 0x21 ||
           (funct >= 0x23 && funct <= 0x27) || funct == 0x2A || funct == 0x2B;
  }
  return index >= 0x09 && index <= 0x0F;
}

template<PGXPMode pgxp_mode, u32 index>
static void RunCachedInstruction(Instruction inst)
{
  if constexpr (index == NOP_HANDLER)
    return;
  else if constexpr (index == ANY_HANDLER)
    ExecuteInstruction<pgxp_mode>(inst);
  else if constexpr (index >= SPECIAL_HANDLERS)
    ExecuteInstruction<pgxp_mode, 0x00, index - SPECIAL_HANDLERS>(inst);
  else
    ExecuteInstruction<pgxp_mode, index>(inst);
}

template<PGXPMode pgxp_mode, u32 index>
static constexpr CachedHandler GetCachedHandler()
{
  constexpr bool defined = (index == NOP_HANDLER) || (index >= SPECIAL_HANDLERS && index < NOP_HANDLER
                                                          ? IsDefinedSpecialFunction(index - SPECIAL_HANDLERS)
                                                          : IsDefinedPrimaryOpcode(index));
  if constexpr (defined)
    return &RunCachedInstruction<pgxp_mode, index>;
  else
    return &RunCachedInstruction<pgxp_mode, ANY_HANDLER>;
}

template<PGXPMode pgxp_mode, u32... indices>
static constexpr std::array<CachedHandler, CACHED_HANDLER_COUNT>
MakeCachedHandlers(std::integer_sequence<u32, indices...>)
{
  return {GetCachedHandler<pgxp_mode, indices>()...};
}

template<PGXPMode pgxp_mode>
static constexpr std::array<CachedHandler, CACHED_HANDLER_COUNT>
    s_cached_handlers = MakeCachedHandlers<pgxp_mode>(std::make_integer_sequence<u32, CACHED_HANDLER_COUNT>());

// What the per-instruction upkeep of the run loop leaves for the instruction at pc, set before it runs (or after a
// simple one that ends the block). Inside a block no branch is pending except in a delay slot, so everything else
// runs in sequence; only a block's first instruction may find a branch taken before the block (a state saved in a
// delay slot), and takes the general form.
template<bool in_sequence>
ALWAYS_INLINE static void SetCachedInstructionState(const CodeCache::CachedInstruction& cached, u32 pc)
{
  g_state.current_instruction = cached.inst;
  g_state.current_instruction_pc = pc;
  if (in_sequence && !(cached.flags & CodeCache::CachedInstructionFlags::BranchDelaySlot)) [[likely]]
  {
    // Clears both delay-slot flags and both branch flags; nothing in a block reads the next slot's flag before the
    // block's end clears it.
    static constexpr u32 no_branch = 0;
    std::memcpy(&g_state.current_in_branch_delay_slot, &no_branch, sizeof(no_branch));
    g_state.pc = pc + 4;
    g_state.npc = pc + 8;
    return;
  }

  const bool delay_slot = (cached.flags & CodeCache::CachedInstructionFlags::BranchDelaySlot) != 0;
  g_state.current_in_branch_delay_slot = delay_slot;
  g_state.current_branch_taken = g_state.branch_taken;
  g_state.branch_taken = false;
  // A delay slot follows its branch, which has set npc.
  const u32 next_pc = delay_slot ? g_state.npc : (pc + 4);
  g_state.pc = next_pc;
  g_state.npc = next_pc + 4;
}
static_assert(offsetof(State, current_branch_taken) == offsetof(State, current_in_branch_delay_slot) + 1 &&
              offsetof(State, next_in_branch_delay_slot) == offsetof(State, current_in_branch_delay_slot) + 2 &&
              offsetof(State, branch_taken) == offsetof(State, current_in_branch_delay_slot) + 3);

} // namespace CPU

CPU::CodeCache::CachedInstruction CPU::CodeCache::MakeCachedInstruction(Instruction inst, const InstructionInfo& info)
{
  u32 index;
  if (inst.bits == 0)
    index = NOP_HANDLER;
  else if (inst.op() == 0x00)
    index = IsDefinedSpecialFunction(inst.funct()) ? (SPECIAL_HANDLERS + inst.funct()) : ANY_HANDLER;
  else
    index = IsDefinedPrimaryOpcode(inst.op()) ? inst.op() : ANY_HANDLER;

  u8 flags = 0;
  if (IsSimpleHandler(index))
    flags |= CachedInstructionFlags::Simple;
  if (info.is_branch_delay_slot)
    flags |= CachedInstructionFlags::BranchDelaySlot;
  if (info.is_store_instruction)
    flags |= CachedInstructionFlags::Store;
  if (info.may_raise_interrupt)
    flags |= CachedInstructionFlags::MayRaiseInterrupt;
  return CachedInstruction{inst, static_cast<u8>(index), flags};
}

namespace CPU
{
// Runs one instruction of a block with the whole upkeep; false when the block must end after it: an exception, a
// store into the block's own words or an interrupt made deliverable.
template<PGXPMode pgxp_mode, bool in_sequence>
ALWAYS_INLINE static bool RunCachedInstructionWithUpkeep(const CachedHandler* handlers,
                                                         const CodeCache::CachedInstruction& cached, u32 pc,
                                                         const BlockRAMRange& ram_range)
{
  using namespace CodeCache;
  SetCachedInstructionState<in_sequence>(cached, pc);
  const Instruction inst = cached.inst;
  handlers[cached.handler](inst);

  // A store writes no register, so its base is still the one it used until the load step.
  bool store_hits_block = false;
  if (cached.flags & CachedInstructionFlags::Store)
    store_hits_block = ram_range.IsHitBy(g_state.regs.r[inst.rs()] + inst.imm_sext32());

  StepLoadDelay();

  // After an exception, and after a store into the block (the next look-up at pc reads the changed words).
  // A store or COP0 write that made an interrupt deliverable zeroes downcount: take it before the next
  // instruction, as the console does, instead of at the end of the block.
  return !(g_state.exception_raised || store_hits_block ||
           (g_state.pending_ticks >= g_state.downcount && (cached.flags & CachedInstructionFlags::MayRaiseInterrupt)));
}
} // namespace CPU

// Runs the block's instructions; true when it ran to its end, with no exception, no store into its own words and no
// interrupt made deliverable.
template<PGXPMode pgxp_mode>
ALWAYS_INLINE static bool RunCachedBlockInstructions(const CPU::CodeCache::Block* block)
{
  using namespace CPU;
  using namespace CPU::CodeCache;

  const BlockRAMRange ram_range(block);
  const CachedHandler* const handlers = s_cached_handlers<pgxp_mode>.data();
  g_state.npc = block->pc + 4;

  // Only an exception sets the flag, and it ends the block.
  g_state.exception_raised = false;

  const CachedInstruction* cached = block->CachedInstructions();
  const CachedInstruction* const end = cached + block->size;
  u32 pc = block->pc;

  // Entered in the delay slot of a taken branch (a state saved there): the first instruction takes the flag.
  if (g_state.branch_taken && cached != end) [[unlikely]]
  {
    g_state.pending_ticks++;
    if (!RunCachedInstructionWithUpkeep<pgxp_mode, false>(handlers, *cached, pc, ram_range))
    {
      g_state.next_in_branch_delay_slot = false;
      return false;
    }
    if (++cached == end)
    {
      g_state.next_in_branch_delay_slot = false;
      return true;
    }
    pc += 4;
  }

  for (; cached != end; cached++, pc += 4)
  {
    g_state.pending_ticks++;
    if (cached->flags & CachedInstructionFlags::Simple)
    {
      handlers[cached->handler](cached->inst);
      StepLoadDelay();
      continue;
    }

    if (!RunCachedInstructionWithUpkeep<pgxp_mode, true>(handlers, *cached, pc, ram_range)) [[unlikely]]
    {
      g_state.next_in_branch_delay_slot = false;
      return false;
    }
  }

  // A simple last instruction left the upkeep to here.
  if (block->size != 0 && (end[-1].flags & CachedInstructionFlags::Simple))
    SetCachedInstructionState<true>(end[-1], pc - 4);

  g_state.next_in_branch_delay_slot = false;
  return true;
}

template<PGXPMode pgxp_mode>
void CPU::CodeCache::InterpretCachedBlock(const Block* block)
{
  // Goes on into the next block while the look-up loop would do nothing before it: no event is due, and the block
  // is valid, not checked by hand and charges no cache lines.
  while (RunCachedBlockInstructions<pgxp_mode>(block) && g_state.pending_ticks < g_state.downcount)
  {
    const Block* const next = LookupBlock(g_state.pc);
    if (!next || next->state != BlockState::Valid || next->protection == PageProtectionMode::ManualCheck ||
        !(next->flags & BlockFlags::IsUsingICache) || next->icache_line_count != 0)
    {
      break;
    }
    block = next;
  }
}

template<PGXPMode pgxp_mode>
void CPU::CodeCache::InterpretUncachedBlock()
{
  g_state.npc = g_state.pc;
  if (!FetchInstructionForInterpreterFallback())
    return;

  bool in_branch_delay_slot = false;
  for (;;)
  {
    g_state.pending_ticks++;
    g_state.current_instruction = g_state.next_instruction;
    g_state.current_instruction_pc = g_state.pc;
    g_state.current_in_branch_delay_slot = g_state.next_in_branch_delay_slot;
    g_state.current_branch_taken = g_state.branch_taken;
    g_state.next_in_branch_delay_slot = false;
    g_state.branch_taken = false;
    g_state.exception_raised = false;

    const Instruction inst = g_state.current_instruction;
    const bool is_branch = IsBranchInstruction(inst);
    if (g_state.current_in_branch_delay_slot && !is_branch)
      g_state.pc = g_state.npc;
    else if (!FetchInstructionForInterpreterFallback())
      return;

    ExecuteInstruction<pgxp_mode>();
    StepLoadDelay();

    // MTC0 to SR enabling an interrupt that is already pending: take it at the next look-up. Any store or COP0
    // write that made an interrupt deliverable (downcount zeroed) ends the block the same way.
    const bool sr_enables_interrupt = (inst.bits & 0xFFC0FFFFu) == 0x40806000u &&
                                      (g_state.cop0_regs.sr & SRBits::IEc) &&
                                      (g_state.cop0_regs.sr & g_state.cop0_regs.cause & 0xFF00u);
    const bool interrupt_due =
        (IsMemoryStoreInstruction(inst) || IsCop0WriteInstruction(inst)) && g_state.pending_ticks >= g_state.downcount;
    if (g_state.exception_raised || (in_branch_delay_slot && !is_branch) || IsExitBlockInstruction(inst) ||
        sr_enables_interrupt || interrupt_due)
    {
      break;
    }

    in_branch_delay_slot = is_branch;
  }
}

template void CPU::CodeCache::InterpretCachedBlock<PGXPMode::Off>(const Block*);
template void CPU::CodeCache::InterpretCachedBlock<PGXPMode::Memory>(const Block*);
template void CPU::CodeCache::InterpretCachedBlock<PGXPMode::CPU>(const Block*);
template void CPU::CodeCache::InterpretUncachedBlock<PGXPMode::Off>();
template void CPU::CodeCache::InterpretUncachedBlock<PGXPMode::Memory>();
template void CPU::CodeCache::InterpretUncachedBlock<PGXPMode::CPU>();
