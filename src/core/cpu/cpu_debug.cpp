/*
 * Keeps the debugger's breakpoint lists and the execution trace, and supplies the hooks that act
 * on them while the CPU runs. Adding or removing a breakpoint, or switching the trace, ends in
 * UpdateDispatcher, which leaves the running loop if another one is now needed. Execute
 * breakpoints are tested before the instruction runs. Data breakpoints are tested in AfterFetch,
 * from the registers the instruction is about to use, and only leave a flag behind.
 * AfterInstruction acts on these flags once the access is done, so it has to follow AfterFetch for
 * the same instruction.
 */
#include "core/cpu/cpu_debug.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/small_string.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_disasm.h"
#include "core/hw/bus.h"
#include "core/hw/parallel_port.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/system.h"

#include <fmt/format.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

LOG_CHANNEL_NAMED(CPU_Core, "CPU::Core");

namespace CPU
{

// Not a multiple of four, so it cannot equal the address of an instruction that executes.
static constexpr u32 NO_PC = 0xFFFFFFFFu;
// The column where the comment starts after the disassembly, in the trace and in the printed
// listing alike.
static constexpr u32 TRACE_FILE_NAME_PAD = 30;

// Indexed by BreakpointType. The add functions keep at most one entry for a type and address.
static std::array<BreakpointList, static_cast<size_t>(BreakpointType::Count)> s_breakpoints;
// Numbers only plain breakpoints; auto-clear ones and those with a callback carry 0.
static u32 s_breakpoint_counter = 1;
// The pc tested last by CheckExecuteBreakpoints. Without it, resuming at a breakpoint would hit it
// again at once, since its instruction has not yet run.
static u32 s_last_breakpoint_check_pc = NO_PC;
// Set by a single step or a data breakpoint hit, and used up by AfterInstruction.
static bool s_break_after_instruction = false;
// Carries a Cop0 data match from AfterFetch over the access to AfterInstruction.
static bool s_cop0_data_break_pending = false;
static bool s_trace_to_log = false;
static std::FILE* s_log_file = nullptr;
// Says that opening was tried, not that it worked: true with a null s_log_file means the open
// failed.
static bool s_log_file_opened = false;

static void CheckCop0DataBreakpoint(u32 address, bool write);

static BreakpointList& GetList(BreakpointType type)
{
  return s_breakpoints[static_cast<size_t>(type)];
}

// Re-selects the loop instance; a change needs the running loop to be left.
static void UpdateDispatcher()
{
  if (UpdateDebugDispatcherFlag())
    System::InterruptExecution();
}

// A code word without side effects: RAM through the mask, the BIOS, or the cartridge; false when unmapped.
static bool ReadCodeWordForDebugger(u32 address, u32* word)
{
  // Segments 0, 4 and 5 are views of the same physical addresses: 0x80010000 gives segment 4 and
  // physical 0x00010000, as does 0xA0010000 with segment 5.
  const u32 segment = address >> 29;
  if (segment != 0 && segment != 4 && segment != 5)
    return false;
  const u32 phys = address & 0x1FFFFFFFu;
  if (phys < Bus::RAM_MIRROR_END)
  {
    // The mask folds the RAM mirrors onto the one host copy.
    std::memcpy(word, Bus::g_unprotected_ram + (phys & Bus::g_ram_mask), sizeof(u32));
    return true;
  }
  if (phys >= Bus::BIOS_BASE && phys < Bus::BIOS_BASE + Bus::BIOS_SIZE)
  {
    std::memcpy(word, Bus::g_bios + (phys & Bus::BIOS_MASK), sizeof(u32));
    return true;
  }
  if (phys >= Bus::EXP1_BASE && phys < Bus::EXP1_BASE + Bus::EXP1_SIZE)
  {
    ParallelPort::ReadCode(phys & Bus::EXP1_MASK, word, 1);
    return true;
  }
  return false;
}

// Stops the emulator for a breakpoint without a callback; true when it was an auto-clear one (now removed).
static bool StopForBreakpoint(BreakpointList& list, size_t index, u32 reported_address)
{
  // A copy, because the erase below would leave a reference into the list dangling.
  const Breakpoint bp = list[index];
  System::PauseSystem(true);
  if (bp.auto_clear)
  {
    Host::ReportDebuggerMessage(fmt::format("Stopped execution at 0x{:08X}.", g_state.pc));
    list.erase(list.begin() + static_cast<ptrdiff_t>(index));
    UpdateDispatcher();
    return true;
  }

  Host::ReportDebuggerMessage(
      fmt::format("Hit {} breakpoint {} at 0x{:08X}.", GetBreakpointTypeName(bp.type), bp.number, reported_address));
  return false;
}

// Counts the hit, then either asks the callback, where false means remove the breakpoint, or
// pauses the system. The index moves on only past an entry that stays, as an erase shifts the next
// one into its place.
template<MemoryAccessType type>
static void MemoryBreakpointCheck(u32 address)
{
  BreakpointList& list = GetList(type == MemoryAccessType::Read ? BreakpointType::Read : BreakpointType::Write);
  for (size_t i = 0; i < list.size();)
  {
    Breakpoint& bp = list[i];
    if (!bp.enabled || bp.address != address)
    {
      i++;
      continue;
    }

    bp.hit_count++;
    if (bp.callback)
    {
      if (!bp.callback(bp.type, g_state.pc, address))
      {
        list.erase(list.begin() + static_cast<ptrdiff_t>(i));
        UpdateDispatcher();
        continue;
      }
      i++;
      continue;
    }

    // The access completes; the loop stops after the instruction.
    StopForBreakpoint(list, i, address);
    // Needed even if the breakpoint was auto-clear and is already gone: this flag is what makes
    // AfterInstruction leave the loop.
    s_break_after_instruction = true;
    break;
  }
}

} // namespace CPU

// The names must follow the order of the enum. Count is not a valid argument, as it would index
// past the array.
const char* CPU::GetBreakpointTypeName(BreakpointType type)
{
  static constexpr std::array<const char*, 3> names = {"Execute", "Read", "Write"};
  return names[static_cast<size_t>(type)];
}

bool CPU::HasAnyBreakpoints()
{
  for (const BreakpointList& list : s_breakpoints)
  {
    if (!list.empty())
      return true;
  }
  return false;
}

// Disabled breakpoints match too, so one that is switched off still blocks a second at its
// address.
bool CPU::HasBreakpointAtAddress(BreakpointType type, u32 address)
{
  for (const Breakpoint& bp : GetList(type))
  {
    if (bp.address == address)
      return true;
  }
  return false;
}

CPU::BreakpointList CPU::CopyBreakpointList(bool include_auto_clear, bool include_callbacks)
{
  BreakpointList copy;
  for (const BreakpointList& list : s_breakpoints)
  {
    for (const Breakpoint& bp : list)
    {
      if ((bp.auto_clear && !include_auto_clear) || (bp.callback && !include_callbacks))
        continue;
      copy.push_back(bp);
    }
  }
  return copy;
}

// Returns false and changes nothing if the type and address are taken, even by a disabled or
// callback breakpoint.
bool CPU::AddBreakpoint(BreakpointType type, u32 address, bool auto_clear, bool enabled)
{
  if (HasBreakpointAtAddress(type, address))
    return false;

  INFO_LOG("Adding {} breakpoint at {:08X}, auto clear = {}", GetBreakpointTypeName(type), address, auto_clear);
  const u32 number = auto_clear ? 0 : s_breakpoint_counter++;
  GetList(type).push_back(Breakpoint{address, nullptr, number, 0, type, auto_clear, enabled});
  UpdateDispatcher();
  if (!auto_clear)
    Host::ReportDebuggerMessage(fmt::format("Added breakpoint at 0x{:08X}.", address));
  return true;
}

// The callback decides at each hit whether the breakpoint stays: true keeps it, false removes it.
// Neither stops execution.
bool CPU::AddBreakpointWithCallback(BreakpointType type, u32 address, BreakpointCallback callback)
{
  if (HasBreakpointAtAddress(type, address))
    return false;

  INFO_LOG("Adding {} breakpoint with callback at {:08X}", GetBreakpointTypeName(type), address);
  GetList(type).push_back(Breakpoint{address, callback, 0, 0, type, false, true});
  UpdateDispatcher();
  return true;
}

bool CPU::RemoveBreakpoint(BreakpointType type, u32 address)
{
  BreakpointList& list = GetList(type);
  for (auto it = list.begin(); it != list.end(); ++it)
  {
    if (it->address != address)
      continue;

    Host::ReportDebuggerMessage(
        fmt::format("Removed {} breakpoint at 0x{:08X}.", GetBreakpointTypeName(type), address));
    list.erase(it);
    UpdateDispatcher();
    // Forgets the last test, so that a breakpoint added again at this same pc is not skipped.
    if (s_last_breakpoint_check_pc == address)
      s_last_breakpoint_check_pc = NO_PC;
    return true;
  }
  return false;
}

// A single step already armed survives, as s_break_after_instruction is left alone.
void CPU::ClearBreakpoints()
{
  for (BreakpointList& list : s_breakpoints)
    list.clear();
  s_breakpoint_counter = 0;
  s_last_breakpoint_check_pc = NO_PC;
  UpdateDispatcher();
}

// Puts an auto-clear breakpoint where the call returns to, past its delay slot: for a call at
// 0x80010000 that is 0x80010008. Also false if an execute breakpoint is already there.
bool CPU::AddStepOverBreakpoint()
{
  const u32 pc = g_state.pc;
  u32 word;
  if (!ReadCodeWordForDebugger(pc, &word))
    return false;

  if (!IsCallInstruction(Instruction{word}))
  {
    Host::ReportDebuggerMessage(fmt::format("0x{:08X} is not a call instruction.", pc));
    return false;
  }

  u32 delay_word;
  if (!ReadCodeWordForDebugger(pc + 4, &delay_word))
    return false;
  // A branch in the delay slot would redirect the flow again, so the return to pc + 8 could not be
  // relied on.
  if (IsBranchInstruction(Instruction{delay_word}))
  {
    Host::ReportDebuggerMessage(fmt::format("Can't step over double branch at 0x{:08X}", pc));
    return false;
  }

  Host::ReportDebuggerMessage(fmt::format("Stepping over to 0x{:08X}.", pc + 8));
  return AddBreakpoint(BreakpointType::Execute, pc + 8, true, true);
}

// Scans forward in address order without following branches, and takes the first return
// instruction it meets. The scan starts at pc + 4, so a return at pc itself is not considered.
// Execution stops on the return instruction, before it runs.
bool CPU::AddStepOutBreakpoint(u32 max_instructions)
{
  const u32 pc = g_state.pc;
  for (u32 i = 1; i <= max_instructions; i++)
  {
    const u32 address = pc + i * 4;
    u32 word;
    if (!ReadCodeWordForDebugger(address, &word))
    {
      Host::ReportDebuggerMessage(
          fmt::format("Instruction read failed at {:08X} while searching for function end.", address));
      return false;
    }
    if (IsReturnInstruction(Instruction{word}))
    {
      Host::ReportDebuggerMessage(fmt::format("Stepping out to 0x{:08X}.", address));
      return AddBreakpoint(BreakpointType::Execute, address, true, true);
    }
  }

  Host::ReportDebuggerMessage(
      fmt::format("No return instruction found after {} instructions for step-out at {:08X}.", max_instructions, pc));
  return false;
}

bool CPU::IsTraceEnabled()
{
  return s_trace_to_log;
}

void CPU::StartTrace()
{
  if (s_trace_to_log)
    return;
  s_trace_to_log = true;
  UpdateDispatcher();
}

void CPU::StopTrace()
{
  if (!s_trace_to_log)
    return;
  if (s_log_file)
  {
    std::fclose(s_log_file);
    s_log_file = nullptr;
  }
  // The next trace opens the file anew, and the "wb" mode then discards the earlier contents.
  s_log_file_opened = false;
  s_trace_to_log = false;
  UpdateDispatcher();
}

void CPU::WriteToExecutionLog(const char* format, ...)
{
  // The flag is set before the attempt, so a failed open is reported once and later lines are
  // dropped without trying again.
  if (!s_log_file_opened)
  {
    // In the user's data folder: the working directory of a frontend is no place for our files.
    s_log_file_opened = true;
    const std::string path = Path::Combine(EmuFolders::DataRoot, "cpu_log.txt");
    Error error;
    s_log_file = FileSystem::OpenCFile(path.c_str(), "wb", &error);
    if (s_log_file)
      INFO_LOG("Writing the CPU execution log to {}", path);
    else
      ERROR_LOG("Failed to open the CPU execution log {}: {}", path, error.GetDescription());
  }

  if (!s_log_file)
    return;

  std::va_list ap;
  va_start(ap, format);
  std::vfprintf(s_log_file, format, ap);
  va_end(ap);
}

static void DisassembleAndPrintOne(u32 address, bool with_comment, const char* prefix)
{
  using namespace CPU;
  // Stays zero if the address cannot be read, so the line is still printed, as the instruction
  // with word 0.
  u32 word = 0;
  // A misaligned word is put together from two halfwords, the lower address giving the low half.
  if (address & 3)
  {
    u16 low, high;
    if (SafeReadMemoryHalfWord(address, &low) && SafeReadMemoryHalfWord(address + 2, &high))
      word = static_cast<u32>(low) | (static_cast<u32>(high) << 16);
  }
  else if ((address >> 29) == 0 || (address >> 29) == 4)
  {
    // The scratchpad answers in the cached segments.
    if ((address & 0x7FFFFC00u) == 0x1F800000u)
      std::memcpy(&word, &g_state.scratchpad[address & 0x3FF], sizeof(word));
    else if (!ReadCodeWordForDebugger(address, &word))
      word = 0;
  }
  else if (!ReadCodeWordForDebugger(address, &word))
  {
    word = 0;
  }

  SmallString text;
  DisassembleInstruction(&text, address, word);
  if (with_comment)
  {
    SmallString comment;
    DisassembleInstructionComment(&comment, address, word);
    if (comment.length() > 0)
    {
      while (text.length() < TRACE_FILE_NAME_PAD)
        text.append(' ');
      text.append("; ");
      text.append(comment);
    }
  }
  DEV_LOG("{}{:08x}: {:08x} {}", prefix, address, word, text);
}

void CPU::DisassembleAndPrint(u32 address, u32 instructions_before, u32 instructions_after)
{
  // With address 0x80010010, two before and one after, the lines run from 0x80010008 to
  // 0x80010014. Near address zero the subtraction wraps to high addresses, which read as word 0.
  u32 pc = address - instructions_before * 4;
  for (u32 i = 0; i < instructions_before; i++, pc += 4)
    DisassembleAndPrintOne(pc, false, "");
  DisassembleAndPrintOne(pc, true, "---->");
  pc += 4;
  for (u32 i = 0; i < instructions_after; i++, pc += 4)
    DisassembleAndPrintOne(pc, false, "");
}

//////////////////////////////////////////////////////////////////////////
// Debug loop hooks
//////////////////////////////////////////////////////////////////////////

void CPU::Debug::Initialize()
{
  for (BreakpointList& list : s_breakpoints)
    list.clear();
  s_breakpoint_counter = 1;
  s_last_breakpoint_check_pc = NO_PC;
  s_break_after_instruction = false;
}

// Also ends a trace and closes its file, which Initialize does not do. Unlike ClearBreakpoints, it
// does not re-select the loop.
void CPU::Debug::Shutdown()
{
  for (BreakpointList& list : s_breakpoints)
    list.clear();
  s_breakpoint_counter = 0;
  s_last_breakpoint_check_pc = NO_PC;
  s_break_after_instruction = false;
  if (s_log_file)
  {
    std::fclose(s_log_file);
    s_log_file = nullptr;
  }
  s_log_file_opened = false;
  s_trace_to_log = false;
}

// Disabled breakpoints count as well, since only the emptiness of the lists is tested.
bool CPU::Debug::IsArmed()
{
  return HasAnyBreakpoints() || s_trace_to_log || s_break_after_instruction;
}

void CPU::Debug::BeginSingleStep()
{
  s_break_after_instruction = true;
  // Reported before the step has run, hence npc: the instruction at pc is the one about to
  // execute.
  Host::ReportDebuggerMessage(fmt::format("Stepped to 0x{:08X}.", g_state.npc));
}

void CPU::Debug::CheckCop0ExecutionBreakpoint()
{
  // Tested against the instruction that ran last, so the break follows it and EPC points back at it.
  static constexpr u32 EXECUTE_ARMED = (1u << 31) | (1u << 24) | (1u << 23);
  Cop0Registers& cop0 = g_state.cop0_regs;
  // All three enable bits must be set. Only address bits set in bpcm are compared: with bpc
  // 0x80010000 and bpcm 0xFFFFFFF0, 0x80010000 to 0x8001000F match. A zero mask would match every
  // address, so it counts as off.
  if ((cop0.dcic & EXECUTE_ARMED) != EXECUTE_ARMED || cop0.bpcm == 0 ||
      ((g_state.current_instruction_pc ^ cop0.bpc) & cop0.bpcm) != 0)
  {
    return;
  }

  DEV_LOG("Cop0 execution breakpoint at {:08X}", g_state.current_instruction_pc);
  cop0.dcic |= 0x3;
  RaiseException(MakeCauseBits(Exception::BP, g_state.current_in_branch_delay_slot, g_state.current_branch_taken,
                               g_state.current_instruction.cop_n()),
                 g_state.current_instruction_pc);
  // The debug exception has its own vector.
  SetPC((cop0.sr & SRBits::BEV) ? 0xBFC00140u : 0x80000040u);
}

void CPU::Debug::CheckExecuteBreakpoints()
{
  BreakpointList& list = GetList(BreakpointType::Execute);
  const u32 pc = g_state.pc;
  if (list.empty() || pc == s_last_breakpoint_check_pc)
    return;

  // Remembered even if nothing matches, so a later visit is tested only after another pc has been.
  s_last_breakpoint_check_pc = pc;
  for (size_t i = 0; i < list.size();)
  {
    Breakpoint& bp = list[i];
    if (!bp.enabled || bp.address != pc)
    {
      i++;
      continue;
    }

    bp.hit_count++;
    if (bp.callback)
    {
      if (!bp.callback(BreakpointType::Execute, pc, pc))
      {
        list.erase(list.begin() + static_cast<ptrdiff_t>(i));
        UpdateDispatcher();
        continue;
      }
      i++;
      continue;
    }

    // The instruction at the breakpoint has not run.
    StopForBreakpoint(list, i, pc);
    ExitExecution();
    return;
  }
}

// The access completes first; the debug exception is entered once the instruction has run.
static void CPU::CheckCop0DataBreakpoint(u32 address, bool write)
{
  static constexpr u32 READ_ARMED = (1u << 31) | (1u << 26) | (1u << 25) | (1u << 23);
  static constexpr u32 WRITE_ARMED = (1u << 31) | (1u << 27) | (1u << 25) | (1u << 23);
  Cop0Registers& cop0 = g_state.cop0_regs;
  const u32 armed = write ? WRITE_ARMED : READ_ARMED;
  // The address is compared as the program formed it, segment bits included: with a full mask, a
  // bda of 0x80100000 does not match an access through 0xA0100000.
  if ((cop0.dcic & armed) != armed || cop0.bdam == 0 || ((address ^ cop0.bda) & cop0.bdam) != 0)
    return;

  DEV_LOG("Cop0 data breakpoint for {:08X} at {:08X}", address, g_state.current_instruction_pc);
  // Both values set bits 0 and 2; bit 3 then marks a read and bit 4 a write. They are added to
  // dcic, so earlier marks stay.
  cop0.dcic |= write ? 0x15u : 0xDu;
  s_cop0_data_break_pending = true;
}

void CPU::Debug::AfterFetch()
{
  const Instruction inst = g_state.current_instruction;
  if (s_trace_to_log)
  {
    SmallString text;
    DisassembleInstruction(&text, g_state.current_instruction_pc, inst.bits);
    SmallString comment;
    DisassembleInstructionComment(&comment, g_state.current_instruction_pc, inst.bits);
    if (comment.length() > 0)
    {
      while (text.length() < TRACE_FILE_NAME_PAD)
        text.append(' ');
      text.append("; ");
      text.append(comment);
    }
    WriteToExecutionLog("%08x: %08x %s\n", g_state.current_instruction_pc, inst.bits, text.c_str());
  }

  // Data breakpoints before the access; LWC2/SWC2 are not tested, SWL/SWR with the aligned address.
  const u32 op = inst.op();
  // Opcodes 32 to 38 are the loads; 40 to 43 and 46 are the stores.
  if ((op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46)
  {
    u32 address = g_state.regs.r[inst.rs()] + inst.imm_sext32();
    // SWL at 0x80010003 is thus tested as 0x80010000, the word it changes.
    if (op == 42 || op == 46)
      address &= ~3u;
    CheckCop0DataBreakpoint(address, op >= 40);
    if (op < 40)
    {
      if (!GetList(BreakpointType::Read).empty())
        MemoryBreakpointCheck<MemoryAccessType::Read>(address);
    }
    else if (!GetList(BreakpointType::Write).empty())
    {
      MemoryBreakpointCheck<MemoryAccessType::Write>(address);
    }
  }
}

// The debug exception is entered before the pause, so if one access met both kinds of breakpoint,
// the debugger stops with pc at the exception vector.
void CPU::Debug::AfterInstruction()
{
  if (s_cop0_data_break_pending) [[unlikely]]
  {
    // Cleared even if the access failed, or the match would be charged to a later instruction.
    s_cop0_data_break_pending = false;
    // An access that raised its own exception has already left for its handler.
    if (!g_state.exception_raised)
    {
      RaiseException(MakeCauseBits(Exception::BP, g_state.current_in_branch_delay_slot, g_state.current_branch_taken,
                                   g_state.current_instruction.cop_n()),
                     g_state.current_instruction_pc);
      // Must follow RaiseException, whose own choice of vector it replaces. BEV selects the ROM
      // vector instead of the one in RAM.
      SetPC((g_state.cop0_regs.sr & SRBits::BEV) ? 0xBFC00140u : 0x80000040u);
    }
  }

  if (!s_break_after_instruction)
    return;

  // Cleared before the loop is chosen again, so that IsArmed no longer counts the finished step.
  s_break_after_instruction = false;
  System::PauseSystem(true);
  UpdateDebugDispatcherFlag();
  ExitExecution();
}
