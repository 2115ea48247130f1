/*
 * Translates one block of guest MIPS instructions into host code, deciding here what to fold,
 * cache and write back, and calling host-specific emitters for the rest. CompileBlock runs a
 * backward liveness pass, resets the compile state, then decodes one instruction at a time; the
 * templates sort operands into constants, cached host registers and values still in g_state, and
 * pass that as CompileFlags to a handler. The host register table, the constant table with its
 * dirty bits and the two load-delay records together say where a guest register's newest value
 * lives, and Flush writes them back before code that needs g_state. A parallel set of guessed
 * values, seeded from the live CPU state, steers choices such as fastmem and early block ends.
 * Code that compiles along two paths must capture and reapply the compile state, or the table
 * stops matching the registers at run time.
 */
#include "core/cpu/newrec/cpu_newrec_compiler.h"

#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/gte.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"

#include <algorithm>
#include <cstring>

LOG_CHANNEL_NAMED(NewRec_Compiler, "NewRec::Compiler");

namespace CPU::NewRec
{
namespace
{
// Gives a bit position, not a mask: callers shift u64{1} by it. A set of guest registers, hi and
// lo included, is held in one u64, so Reg::count has to stay below 64.
constexpr u32 RegBit(Reg r)
{
  return static_cast<u32>(r);
}

// Guest registers an instruction reads (up to three) and writes (up to two), for the liveness pass.
struct RegUse
{
  Reg reads[3] = {Reg::zero, Reg::zero, Reg::zero};
  // The counts say how many entries are valid; the fillers behind them differ (zero for reads,
  // count for writes) and carry no meaning of their own.
  u32 num_reads = 0;
  Reg writes[2] = {Reg::count, Reg::count};
  u32 num_writes = 0;

  void Read(u32 r) { Read(static_cast<Reg>(r)); }
  void Read(Reg r)
  {
    // Register zero always holds 0, so a read of it keeps nothing alive and is not recorded.
    if (r == Reg::zero)
      return;
    // A register named twice takes one slot: addu r3, r5, r5 gives num_reads = 1. This keeps the
    // array within its three entries.
    for (u32 i = 0; i < num_reads; i++)
    {
      if (reads[i] == r)
        return;
    }
    reads[num_reads++] = r;
  }
  void Write(u32 r) { Write(static_cast<Reg>(r)); }
  void Write(Reg r)
  {
    // A write to register zero is discarded by the CPU, so it ends no value's life. There is no
    // duplicate check as for reads, because the decoder below records at most two writes, and the
    // two are hi and lo.
    if (r != Reg::zero)
      writes[num_writes++] = r;
  }
};

// Decodes by raw opcode and funct numbers. The result must agree with what the compiled
// instruction really touches: a read left out here would let the allocator treat a value as
// finished while it is still wanted. An encoding that matches no case comes back empty.
RegUse GetRegUse(Instruction inst)
{
  RegUse u;
  switch (inst.op())
  {
  case 0x00:
    switch (inst.funct())
    {
    case 0x00:
    case 0x02:
    case 0x03:
      u.Read(inst.rt());
      u.Write(inst.rd());
      break;
    case 0x08:
      u.Read(inst.rs());
      break;
    case 0x09:
      u.Read(inst.rs());
      u.Write(inst.rd());
      break;
    case 0x10:
      u.Read(Reg::hi);
      u.Write(inst.rd());
      break;
    case 0x11:
      u.Read(inst.rs());
      u.Write(Reg::hi);
      break;
    case 0x12:
      u.Read(Reg::lo);
      u.Write(inst.rd());
      break;
    case 0x13:
      u.Read(inst.rs());
      u.Write(Reg::lo);
      break;
    // Multiply and divide produce both halves, so each of them ends the life of the old hi and the
    // old lo.
    case 0x18:
    case 0x19:
    case 0x1A:
    case 0x1B:
      u.Read(inst.rs());
      u.Read(inst.rt());
      u.Write(Reg::hi);
      u.Write(Reg::lo);
      break;
    default:
      if ((inst.funct() >= 0x04 && inst.funct() <= 0x07) || (inst.funct() >= 0x20 && inst.funct() <= 0x2B))
      {
        u.Read(inst.rs());
        u.Read(inst.rt());
        u.Write(inst.rd());
      }
      break;
    }
    break;
  case 0x01:
    u.Read(inst.rs());
    // The link forms are rt = 0x10 (bltzal) and 0x11 (bgezal); 0x11 & 0x1E is 0x10, so one test
    // finds both. They write ra whether or not the branch is taken.
    if ((inst.rt() & 0x1E) == 0x10)
      u.Write(Reg::ra);
    break;
  case 0x03:
    u.Write(Reg::ra);
    break;
  case 0x04:
  case 0x05:
    u.Read(inst.rs());
    u.Read(inst.rt());
    break;
  case 0x06:
  case 0x07:
    u.Read(inst.rs());
    break;
  case 0x0F:
    u.Write(inst.rt());
    break;
  case 0x10:
  case 0x12:
    // A coprocessor command works on the unit's own registers. Of the transfers, 0 and 2 move to a
    // CPU register and 4 and 6 move from one; rd names a coprocessor register and is not recorded.
    if (!inst.cop_command())
    {
      const u32 rs = inst.rs();
      if (rs == 0 || rs == 2)
        u.Write(inst.rt());
      else if (rs == 4 || rs == 6)
        u.Read(inst.rt());
    }
    break;
  case 0x22:
  case 0x26:
    // lwl and lwr replace only some bytes of rt and keep the rest, so the old rt counts as read as
    // well as written.
    u.Read(inst.rs());
    u.Read(inst.rt());
    u.Write(inst.rt());
    break;
  case 0x32:
  case 0x3A:
    // For lwc2 and swc2, rt is the number of a GTE register. Only the base is a CPU register.
    u.Read(inst.rs());
    break;
  default:
    if (inst.op() >= 0x08 && inst.op() <= 0x0E)
    {
      u.Read(inst.rs());
      u.Write(inst.rt());
    }
    else if (inst.op() >= 0x20 && inst.op() <= 0x25)
    {
      u.Read(inst.rs());
      u.Write(inst.rt());
    }
    else if (inst.op() >= 0x28 && inst.op() <= 0x2E)
    {
      u.Read(inst.rs());
      u.Read(inst.rt());
    }
    break;
  }
  return u;
}
} // namespace

// Walks the block from its end to its start and gives each register three flags per instruction: 1
// when its value after the instruction matters, 2 when this or a later instruction reads it before
// it is overwritten, 4 when this is the last such read. With addu r2, r3, r4 followed by addu r5,
// r2, r2 at the block's end, r2 has flags 3 at the first instruction and 7 at the second.
// IsReadLater and UpdateHostRegCounters rest on these flags.
void FillBlockRegInfo(CodeCache::Block* block)
{
  const Instruction* insts = block->Instructions();
  CodeCache::InstructionInfo* infos = block->InstructionsInfo();
  constexpr u64 all = (u64{1} << static_cast<u32>(Reg::count)) - 1;
  // Whatever runs after the block may use any register, so all of them are live at its end.
  u64 live = all;
  // Starts empty, unlike live: flags 2 and 4 speak only of reads inside this block, which is all
  // the allocator can plan for.
  u64 read_after = 0;
  for (u32 i = block->size; i > 0; i--)
  {
    CodeCache::InstructionInfo& info = infos[i - 1];
    const RegUse use = GetRegUse(insts[i - 1]);
    u64 reads = 0, writes = 0;
    for (u32 j = 0; j < use.num_reads; j++)
      reads |= u64{1} << RegBit(use.reads[j]);
    for (u32 j = 0; j < use.num_writes; j++)
      writes |= u64{1} << RegBit(use.writes[j]);

    for (u32 r = 0; r < static_cast<u32>(Reg::count); r++)
    {
      const u64 bit = u64{1} << r;
      u8 flags = 0;
      if (live & bit)
        flags |= 1;
      if ((reads | read_after) & bit)
        flags |= 2;
      if ((reads & bit) && !(read_after & bit))
        flags |= 4;
      info.reg_flags[r] = flags;
    }
    // Slots past the last read hold register zero. The distance search in UpdateHostRegCounters
    // cannot be misled by that, since register zero never gets flag 2 and is dealt with before the
    // search.
    for (u32 j = 0; j < 3; j++)
      info.read_reg[j] = static_cast<u8>(j < use.num_reads ? use.reads[j] : Reg::zero);

    // The writes are taken out first and the reads put in after. The other order would lose a
    // register that is both: addiu r4, r4, 4 needs the incoming r4, so r4 has to stay in both
    // sets.
    live = (live & ~writes) | reads;
    read_after = (read_after & ~writes) | reads;
  }
}

Compiler::Compiler() = default;
Compiler::~Compiler() = default;

// With this setting on, misaligned jump targets and signed overflow are checked and the load/store
// template gives up fastmem. With it off, add compiles without the detour through a temporary.
bool Compiler::AreExceptionsEnabled()
{
  return g_settings.cpu_recompiler_memory_exceptions;
}

const void* Compiler::CompileBlock(CodeCache::Block* new_block, u32* host_code_size, u32* host_far_code_size)
{
  // Has to come before any instruction is compiled, since register choices read the flags it fills
  // in.
  FillBlockRegInfo(new_block);
  Reset(new_block, CodeCache::GetFreeCodePointer(), CodeCache::GetFreeCodeSpace(), CodeCache::GetFreeFarCodePointer(),
        CodeCache::GetFreeFarCodeSpace());
  BeginBlock();

  // The entry test emits the prologue on each of its paths.
  bool first_compiled = CompileFirstInstructionWithEntryTest();
  // When the entry test compiled the first instruction, the loop below skips straight to moving
  // on. When it did not, it has put everything back, and the block starts here with the plain
  // prologue.
  if (!first_compiled)
    EmitBlockPrologue();
  for (;;)
  {
    if (!first_compiled)
      CompileInstruction();
    first_compiled = false;
    // Branch and exception handlers end the block themselves, a branch after also compiling its
    // delay slot. Going on would compile the slot a second time.
    if (block_ended)
      break;
    // Read again on each pass, because TruncateBlock can set the mark on the instruction just
    // compiled. fetch_pc is already one instruction ahead, so it is the address at which execution
    // goes on.
    if (instruction_info->is_last_instruction)
    {
      EndBlock(fetch_pc, false);
      break;
    }
    // These four move in step: instruction_info must describe the word at instruction, and
    // fetch_pc stays 4 above instruction_pc. pc_dirty records that the pc in the state now lags
    // behind.
    instruction++;
    instruction_info++;
    instruction_pc += 4;
    fetch_pc += 4;
    pc_dirty = true;
  }

  spec_memory.clear();

  const void* code = EndCompile(host_code_size, host_far_code_size);
  // Offsets count from the start of the block's code. Zero is what remains when the block has no
  // second entry, either because no entry test was made or because it was undone.
  block->link_entry_offset = static_cast<u16>(link_entry_offset);
  block->register_entry_offset = static_cast<u16>(register_entry_offset);
  block->entry_register_count = static_cast<u8>(entry_register_count);
  // All four entries are copied, but only the first entry_register_count of them mean anything.
  std::copy_n(entry_guest_registers, 4, block->entry_guest_registers);
  std::copy_n(entry_host_registers, 4, block->entry_host_registers);
  // The code was written into free space that had not been claimed yet; the sizes to claim are
  // known only once EndCompile has filled them in.
  CodeCache::CommitCode(*host_code_size);
  CodeCache::CommitFarCode(*host_far_code_size);
  return code;
}

void Compiler::Reset(CodeCache::Block* new_block, u8* code_buffer, u32 code_buffer_space, u8* far_code_buffer,
                     u32 far_code_space)
{
  block = new_block;
  block_code = code_buffer;
  link_entry_offset = 0;
  register_entry_offset = 0;
  entry_register_count = 0;
  // Holds the block's own address only until BeginBlock moves it one instruction ahead.
  fetch_pc = new_block->pc;
  cycle_count = 0;
  gte_ready_cycle = 0;
  block_cycles = 0;
  last_store_cycle = 0;
  queue_done_cycle.reset();
  queue_done_exact = false;
  instruction = nullptr;
  instruction_info = nullptr;
  instruction_pc = 0;
  in_delay_slot = false;
  pc_dirty = false;
  // A GTE command started before this block may still be running, and only the state knows when it
  // ends. The first stall must therefore look there, until AddGTETicks records a command of this
  // block.
  gte_ready_in_state = true;
  block_ended = false;

  const_valid.reset();
  const_dirty.reset();
  const_value.fill(0);
  // Register zero is a known constant from the start and is not dirty, so constant folding sees
  // its 0 while no store to its slot is made on that account.
  const_valid.set(0);

  for (u32 i = 0; i < NUM_HOST_REGS; i++)
    ClearHostReg(i);
  alloc_counter = 0;

  // Whether the block is entered with a load in flight cannot be known while compiling. It is
  // assumed so until UpdateLoadDelay has emitted the completion or the entry test has split the
  // two cases.
  state_load_delay_pending = true;
  delayed_reg = Reg::count;
  delayed_value_host = HOST_REG_NONE;
  backup_count = 0;

  InitSpeculativeRegs();
}

void Compiler::BeginBlock()
{
  instruction = block->Instructions();
  instruction_info = block->InstructionsInfo();
  instruction_pc = block->pc;
  in_delay_slot = false;
  // One instruction ahead of the one being compiled, which is the address of a branch's delay
  // slot. Branch targets and link addresses are worked out from this.
  fetch_pc = block->pc + 4;
  pc_dirty = true;
}

// Emitted after every entry's load-in-flight test, so that links run it too.
void Compiler::EmitBlockPrologue()
{
  if (block->protection == CodeCache::PageProtectionMode::ManualCheck)
  {
    // Turns the pc into an offset into RAM. Addresses with bit 31 set lose their top three bits,
    // so 0x80010000 and 0xA0010000 both become 0x00010000; the others lose only the top bit.
    const u32 phys = block->pc & ((block->pc & 0x80000000u) ? 0x1FFFFFFFu : 0x7FFFFFFFu);
    GenerateBlockProtectCheck(Bus::g_ram + phys, reinterpret_cast<const u8*>(block->Instructions()),
                              block->size * sizeof(Instruction));
  }

  GenerateICacheCheckAndUpdate();

  if (g_settings.bios_tty_logging)
  {
    // The comparison is with the exact pc, so the hook runs only in the block that begins at the
    // vector, ahead of its first instruction.
    if (block->pc == 0xA0)
      GenerateCall(reinterpret_cast<const void*>(&CPU::HandleA0Syscall));
    else if (block->pc == 0xB0)
      GenerateCall(reinterpret_cast<const void*>(&CPU::HandleB0Syscall));
  }
}

// The guest registers the block reads first, loaded before the register entry; in the host registers the links made
// to this pc already hold them in, where those are free.
void Compiler::LoadRegisterEntryRegisters()
{
  // The syscall hooks' calls would take caller-saved registers away again.
  if (g_settings.bios_tty_logging && (block->pc == 0xA0 || block->pc == 0xB0))
    return;

  u8 guest[4];
  // Returns how many of the four slots it filled; with none, the loop does nothing and the block
  // gets no register entry.
  const u32 count = CodeCache::ReadFirstRegisters(instruction, block->size, guest);
  const CodeCache::LinkExitRegisters* const exit_registers = CodeCache::FindLinkExitRegisters(block->pc);
  for (u32 i = 0; i < count; i++)
  {
    const Reg reg = static_cast<Reg>(guest[i]);
    u32 host;
    if (exit_registers)
    {
      // The table is indexed by guest register and gives a host register. A number of
      // NUM_HOST_REGS or more means that no host register is named, and one that is unusable or
      // already taken here is passed over as well; such a guest register is left for the
      // instruction that needs it.
      host = (*exit_registers)[guest[i]];
      if (host >= NUM_HOST_REGS || (host_regs[host].flags & (Usable | Allocated)) != Usable)
        continue;
      HostRegSlot& ra = host_regs[host];
      // Readable but not Dirty: the value has just come from the state, so nothing is owed back to
      // it.
      ra.flags = static_cast<u8>(ra.flags | Allocated | Readable);
      ra.type = GuestRegister;
      ra.reg = reg;
      ra.counter = alloc_counter++;
      LoadHostRegFromCPUPointer(host, &g_state.regs.r[guest[i]]);
    }
    else
    {
      host = AllocateHostReg(Readable, GuestRegister, reg);
    }
    // Free to be taken back by the first instruction, which marks what it needs itself.
    ClearHostRegNeeded(host);
    entry_guest_registers[entry_register_count] = guest[i];
    entry_host_registers[entry_register_count] = static_cast<u8>(host);
    entry_register_count++;
  }
  // The entry lies after the loads, so a link that arrives with the values already in these host
  // registers skips them. Without any such register the offset stays 0.
  if (entry_register_count > 0)
    register_entry_offset = static_cast<u32>(static_cast<const u8*>(GetCurrentCodePointer()) - block_code);
}

void Compiler::SetCompilerPC(u32 newpc)
{
  fetch_pc = newpc;
  pc_dirty = true;
}

u32 Compiler::GetConditionalBranchTarget(CompileFlags cf) const
{
  // The offset counts words from the delay slot. For a branch at 0x80010000 with immediate 3,
  // fetch_pc is 0x80010004 and the target 0x80010010. A swapped slot has already moved fetch_pc to
  // 0x80010008, hence the 4 taken off.
  return fetch_pc - (cf.swapped_delay_slot ? 4 : 0) + (instruction->imm_sext32() << 2);
}

u32 Compiler::GetBranchReturnAddress(CompileFlags cf) const
{
  // The link is the address after the delay slot, the branch's pc plus 8. fetch_pc stands at plus
  // 4 before the slot is compiled and at plus 8 after a swap.
  return fetch_pc + (cf.swapped_delay_slot ? 0 : 4);
}

Reg Compiler::MipsD() const
{
  return static_cast<Reg>(instruction->rd());
}

// Makes the current instruction the block's last one. CompileBlock then leaves its loop after it,
// and the words behind it are left to another block.
void Compiler::TruncateBlock()
{
  // Counts the current instruction in: with the block at 0x80010000 and instruction_pc at
  // 0x80010008, the size is 8 / 4 + 1 = 3.
  const u32 new_size = (instruction_pc - block->pc) / 4 + 1;
  if (new_size < block->size)
  {
    // The words and their infos follow the records, whose count goes with the size, so both move down; the
    // pointers the compiler walks them with move too.
    const Instruction* const old_words = block->Instructions();
    const CodeCache::InstructionInfo* const old_infos = block->InstructionsInfo();
    // Taken as indices before the size changes, because the addresses that Instructions() and
    // InstructionsInfo() return depend on it.
    const ptrdiff_t word_index = instruction - old_words;
    const ptrdiff_t info_index = instruction_info - old_infos;
    block->size = new_size;
    // The old and new places can overlap, which memcpy would not allow.
    std::memmove(static_cast<void*>(block->Instructions()), old_words, sizeof(Instruction) * new_size);
    std::memmove(static_cast<void*>(block->InstructionsInfo()), old_infos,
                 sizeof(CodeCache::InstructionInfo) * new_size);
    instruction = block->Instructions() + word_index;
    instruction_info = block->InstructionsInfo() + info_index;
  }
  // Set even when the size was already right, so that the loop's test holds in either case.
  const_cast<CodeCache::InstructionInfo*>(instruction_info)->is_last_instruction = true;
}

// Moves time on to the end of the running GTE command. The instruction's own cycle was counted at
// its start, so it is taken off for the comparison and put back after it: with cycle_count 10 and
// the command done at 15, the count goes 9, 15, 16; with the command done at 5 it goes 9, 9, 10.
void Compiler::StallUntilGTEComplete()
{
  cycle_count -= 1;
  if (gte_ready_in_state)
    Flush(StallGteFromState);
  else
    cycle_count = std::max(cycle_count, gte_ready_cycle);
  cycle_count += 1;
}

// Records the completion relative to this block's own cycle count, so later stalls in the block
// are settled while compiling and need no look at the state.
void Compiler::AddGTETicks(s32 ticks)
{
  gte_ready_cycle = cycle_count + ticks;
  gte_ready_in_state = false;
}

const s32* Compiler::GetFetchMemoryAccessTimePtr() const
{
  // The region bits are stripped first, so every mirror of an address finds the same entry. The
  // pointer is handed out rather than the number, and callers may count on it not being null.
  const s32* ptr = Bus::GetMemoryAccessTimePtr(block->pc & 0x1FFFFFFFu, MemoryAccessSize::Word);
  AssertMsg(ptr, "Address has dynamic fetch ticks");
  return ptr;
}

void Compiler::FlushForLoadStore(const std::optional<u32>& address, bool store, bool use_fastmem)
{
  // A GTE command still running completes at its own tick, which neither a load's wait nor a handler's ticks move:
  // the state holds it as a tick from here on.
  if (gte_ready_cycle > cycle_count)
    Flush(WriteGteCompletion);
  // A fastmem access is a plain host memory access and makes no call, so cached registers can stay
  // where they are.
  if (use_fastmem)
    return;
  // A store's handler may leave the run loop (the boot hook starts an executable there), which must find the
  // guest registers in the state.
  Flush(store ? (LoadStoreFlush | FlushGuestRegisters) : LoadStoreFlush);
}

void Compiler::BackupHostState()
{
  // Two levels cover every handler; a third would write past the slots.
  AssertMsg(backup_count < MAX_HOST_STATE_BACKUPS, "Host state backup overflow");
  backups[backup_count] = CaptureHostState();
  backup_count++;
}

// Undoes the latest BackupHostState, so the pairs must nest. Only the compiler's picture goes
// back, not the emitted code: it serves for going on with one path after another has been emitted.
void Compiler::RestoreHostState()
{
  AssertMsg(backup_count > 0, "Host state restore without backup");
  backup_count--;
  ApplyHostState(backups[backup_count]);
}

// Copies what the compiler believes about time, position, constants, host registers and load
// delays. The speculative values are not part of it, so a caller that may compile an instruction
// twice has to save them itself. A new member of the compile state belongs here, in ApplyHostState
// and, if two paths must agree on it, in SameHostState.
Compiler::HostStateBackup Compiler::CaptureHostState() const
{
  HostStateBackup b;
  b.cycle_count = cycle_count;
  b.gte_ready_cycle = gte_ready_cycle;
  b.block_cycles = block_cycles;
  b.last_store_cycle = last_store_cycle;
  b.queue_done_cycle = queue_done_cycle;
  b.queue_done_exact = queue_done_exact;
  b.fetch_pc = fetch_pc;
  b.pc_dirty = pc_dirty;
  b.gte_ready_in_state = gte_ready_in_state;
  b.block_ended = block_ended;
  b.instruction = instruction;
  b.instruction_info = instruction_info;
  b.instruction_pc = instruction_pc;
  b.in_delay_slot = in_delay_slot;
  b.const_valid = const_valid;
  b.const_dirty = const_dirty;
  b.const_value = const_value;
  b.host_regs = host_regs;
  b.alloc_counter = alloc_counter;
  b.state_load_delay_pending = state_load_delay_pending;
  b.delayed_reg = delayed_reg;
  b.delayed_value_host = delayed_value_host;
  b.next_delayed_reg = next_delayed_reg;
  b.next_delayed_value_host = next_delayed_value_host;
  return b;
}

void Compiler::ApplyHostState(const HostStateBackup& b)
{
  cycle_count = b.cycle_count;
  gte_ready_cycle = b.gte_ready_cycle;
  block_cycles = b.block_cycles;
  last_store_cycle = b.last_store_cycle;
  queue_done_cycle = b.queue_done_cycle;
  queue_done_exact = b.queue_done_exact;
  fetch_pc = b.fetch_pc;
  pc_dirty = b.pc_dirty;
  gte_ready_in_state = b.gte_ready_in_state;
  block_ended = b.block_ended;
  instruction = b.instruction;
  instruction_info = b.instruction_info;
  instruction_pc = b.instruction_pc;
  in_delay_slot = b.in_delay_slot;
  const_valid = b.const_valid;
  const_dirty = b.const_dirty;
  const_value = b.const_value;
  host_regs = b.host_regs;
  alloc_counter = b.alloc_counter;
  state_load_delay_pending = b.state_load_delay_pending;
  delayed_reg = b.delayed_reg;
  delayed_value_host = b.delayed_value_host;
  next_delayed_reg = b.next_delayed_reg;
  next_delayed_value_host = b.next_delayed_value_host;
}

bool Compiler::GenerateLoadInFlightEntryTest(CodeMark*)
{
  // False means that no test was emitted. CompileFirstInstructionWithEntryTest then returns before
  // it reaches the three empty methods below.
  return false;
}

void Compiler::BeginLoadInFlightEntry() {}

void Compiler::EndLoadInFlightEntry() {}

void Compiler::RewindCode(const CodeMark&) {}

namespace
{
// Instructions that touch nothing but registers, raise nothing and take no out-of-line path.
bool IsPlainRegisterInstruction(Instruction inst)
{
  if (IsNopInstruction(inst))
    return true;
  const u32 op = inst.op();
  // The immediate forms from addiu to lui. Opcode 0x08, addi, is left out because it can trap on
  // overflow.
  if (op >= 0x09 && op <= 0x0F)
    return true;
  if (op != 0x00)
    return false;
  // The shifts, ADDU, SUBU, AND, OR, XOR, NOR, SLT and SLTU.
  constexpr u64 functs = 0xDDull | (0xFAull << 32) | (0xCull << 40);
  // Bit n stands for funct n. 0xFA shifted by 32 sets bits 33 and 35 but not 32 and 34, which
  // leaves out ADD and SUB, as they can trap.
  return ((functs >> inst.funct()) & 1) != 0;
}
} // namespace

// Compares everything that later code generation depends on, down to the eviction counters: two
// paths that differed there could evict different registers after they join.
bool Compiler::SameHostState(const HostStateBackup& a, const HostStateBackup& b)
{
  for (u32 i = 0; i < a.host_regs.size(); i++)
  {
    const HostRegSlot& x = a.host_regs[i];
    const HostRegSlot& y = b.host_regs[i];
    if (x.flags != y.flags || x.type != y.type || x.reg != y.reg || x.counter != y.counter)
      return false;
  }
  return a.cycle_count == b.cycle_count && a.gte_ready_cycle == b.gte_ready_cycle && a.block_cycles == b.block_cycles &&
         a.last_store_cycle == b.last_store_cycle && a.queue_done_cycle == b.queue_done_cycle &&
         a.queue_done_exact == b.queue_done_exact && a.fetch_pc == b.fetch_pc && a.pc_dirty == b.pc_dirty &&
         a.gte_ready_in_state == b.gte_ready_in_state && a.block_ended == b.block_ended &&
         a.instruction == b.instruction && a.const_valid == b.const_valid && a.const_dirty == b.const_dirty &&
         a.const_value == b.const_value && a.alloc_counter == b.alloc_counter &&
         a.state_load_delay_pending == b.state_load_delay_pending && a.delayed_reg == b.delayed_reg &&
         a.delayed_value_host == b.delayed_value_host && a.next_delayed_reg == b.next_delayed_reg &&
         a.next_delayed_value_host == b.next_delayed_value_host;
}

// A block is nearly always entered with no load in flight, which its first instruction would otherwise complete
// after it runs. When that instruction only moves registers, it is compiled twice: on the near path for an entry
// with none, and on a far path, taken when one is in flight, with the completion after it, which then joins the near
// path. Both must leave the compiler in the same state; when they do not, the block keeps the one path.
bool Compiler::CompileFirstInstructionWithEntryTest()
{
  // A block of one instruction has nothing after it for two paths to join, and the tracker's CPU
  // mode adds calls even to plain register instructions.
  if (!state_load_delay_pending || instruction_info->is_last_instruction ||
      (g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_cpu) || !IsPlainRegisterInstruction(*instruction))
  {
    return false;
  }

  // CompileInstruction changes the speculative values too, and the second compile must start from
  // the same guesses, so they are saved beside the host state.
  const HostStateBackup before = CaptureHostState();
  const std::array<SpecValue, NUM_GUEST_REGS> spec_regs_before = spec_regs;
  const std::unordered_map<u32, SpecValue> spec_memory_before = spec_memory;
  const SpecValue spec_sr_before = spec_sr;
  const auto restore = [&]()
  {
    ApplyHostState(before);
    spec_regs = spec_regs_before;
    spec_memory = spec_memory_before;
    spec_sr = spec_sr_before;
  };

  CodeMark mark;
  if (!GenerateLoadInFlightEntryTest(&mark))
    return false;

  // Links that leave no load in flight enter past the test; those that hold the first registers read where the
  // block wants them, past their loads too.
  link_entry_offset = static_cast<u32>(static_cast<const u8*>(GetCurrentCodePointer()) - block_code);
  // The order fixes what each entry skips: the link entry comes first, then the loads, then the
  // register entry, then the prologue. Both entries therefore still run the block check and the
  // instruction cache update.
  LoadRegisterEntryRegisters();
  EmitBlockPrologue();
  // On this path it is known that nothing is in flight, so the UpdateLoadDelay at the end of the
  // instruction emits no completion.
  state_load_delay_pending = false;
  CompileInstruction();
  // What the far path's completion forgets: constants read from the state, which the load may replace. The near
  // path forgets them too, so that the two paths meet in one state.
  for (u32 i = 1; i < NUM_GUEST_REGS; i++)
  {
    if (const_valid.test(i) && !const_dirty.test(i))
      ClearConstantReg(static_cast<Reg>(i));
  }
  const HostStateBackup near_state = CaptureHostState();
  const std::array<SpecValue, NUM_GUEST_REGS> spec_regs_after = spec_regs;
  const std::unordered_map<u32, SpecValue> spec_memory_after = spec_memory;
  const SpecValue spec_sr_after = spec_sr;

  // The far path starts from the state before the near path was compiled, with the pending load
  // assumed again, so its compile adds the completion.
  restore();
  BeginLoadInFlightEntry();
  EmitBlockPrologue();
  CompileInstruction();
  // The far path's registers go back to the state, which then holds every one, and the near path's are loaded from
  // it, so that the two paths meet in the near path's registers.
  bool only_guest_registers = true;
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    if (!(host_regs[i].flags & Allocated))
      continue;
    // Only guest registers have a place in g_state.regs through which the two paths can hand them
    // over. A temporary or a delayed value held on either side makes the join impossible.
    only_guest_registers &= (host_regs[i].type == GuestRegister);
    // Dirty values must be stored before any near-path register is loaded, since the value loaded
    // next may be the very one that is still owed to the state.
    FlushHostReg(i);
    ClearHostReg(i);
  }
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    const HostRegSlot& ra = near_state.host_regs[i];
    if ((ra.flags & Allocated) && ra.type == GuestRegister)
      LoadHostRegFromCPUPointer(i, &g_state.regs.r[static_cast<u32>(ra.reg)]);
    else if (ra.flags & Allocated)
      only_guest_registers = false;
  }
  // The near path's table is taken over whole, dirty marks included. A register loaded a moment
  // ago may thus be marked dirty, which costs a store of the same value. The comparison below then
  // turns on constants, cycles and delays.
  host_regs = near_state.host_regs;
  alloc_counter = near_state.alloc_counter;
  if (!only_guest_registers || !SameHostState(CaptureHostState(), near_state) || spec_regs != spec_regs_after ||
      spec_memory != spec_memory_after || spec_sr != spec_sr_after)
  {
    // Undoes the attempt completely: emitted code, compile state, guesses and entry offsets.
    // CompileBlock then compiles the instruction in the usual way.
    RewindCode(mark);
    restore();
    link_entry_offset = 0;
    register_entry_offset = 0;
    entry_register_count = 0;
    return false;
  }
  EndLoadInFlightEntry();
  return true;
}

void Compiler::AddLoadStoreInfo(void* code_address, u32 code_size, u32 address_register, u32 data_register,
                                MemoryAccessSize size, bool is_signed, bool is_load,
                                CodeCache::LoadLeftRight left_right, s32 queue_wait_ticks)
{
  // Bit i stands for host register i and is set for each one allocated at the time of the access,
  // temporaries included. One u32 holds them, so there can be at most 32.
  u32 mask = 0;
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    if (host_regs[i].flags & Allocated)
      mask |= 1u << i;
  }
  CodeCache::AddLoadStoreInfo(code_address, code_size, instruction_pc, block->pc, cycle_count, mask,
                              static_cast<u8>(address_register), static_cast<u8>(data_register), size, is_signed,
                              is_load, left_right, queue_wait_ticks);
}

// Ends the block with an address error for a jump to a misaligned target. The caller must have
// stored the target in bad_vaddr beforehand, since that is where the exception's epc is loaded
// from.
void Compiler::EndBlockWithBranchTargetException()
{
  Flush(ExceptionFlush);
  const u32 cause = AllocateTempHostReg();
  const u32 epc = AllocateTempHostReg();
  // The exception code's field in CAUSE starts at bit 2, hence the shift.
  LoadHostRegWithConstant(cause, static_cast<u32>(Exception::ADEL) << 2);
  LoadHostRegFromCPUPointer(epc, &g_state.cop0_regs.bad_vaddr);
  GenerateCall(reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)),
               static_cast<s32>(cause), static_cast<s32>(epc));
  FreeHostReg(cause);
  FreeHostReg(epc);
  // The exception decides where execution goes on, so the block's own pc is no longer owed to the
  // state and EndBlock gets no target.
  pc_dirty = false;
  EndBlock(std::nullopt, true);
}

//////////////////////////////////////////////////////////////////////////
// Host registers
//////////////////////////////////////////////////////////////////////////

bool Compiler::IsReadLater(Reg reg) const
{
  // Flag 2 alone means that a later instruction reads the register; with flag 4 the present read
  // is the last. For addiu r4, r4, 4 followed by a use of r4 the answer is true, although that
  // later read is of the new value.
  const u8 f = instruction_info->reg_flags[static_cast<u32>(reg)];
  return (f & 2) != 0 && (f & 4) == 0;
}

// Looks for a host register that already holds the value and pins it for this instruction. It
// loads nothing: an empty result leaves the caller to allocate one or to use the state.
std::optional<u32> Compiler::CheckHostReg(u32 flags, HostRegAllocType type, Reg reg)
{
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    HostRegSlot& ra = host_regs[i];
    if (!(ra.flags & Allocated) || ra.type != type || ra.reg != reg)
      continue;

    // The caller is about to write the register, so a constant known for it is out of date.
    if (flags & Dirty)
      ClearConstantReg(reg);
    ra.flags |= Needed | (flags & (Readable | Dirty));
    ra.counter = alloc_counter++;

    // The caller needs the value to survive a call, but it sits in a caller-saved register. It is
    // copied to a callee-saved one and the two table entries change places. Needed was set above,
    // so the search for the new register cannot take this one.
    if ((flags & CalleeSaved) && !(ra.flags & CalleeSaved))
    {
      const u32 new_reg = GetFreeHostReg(CalleeSaved);
      DEBUG_LOG("Swapping {} from {} to {}", GetRegName(reg), GetHostRegName(i), GetHostRegName(new_reg));
      CopyHostReg(new_reg, i);
      SwapHostRegAlloc(i, new_reg);
      return new_reg;
    }
    return i;
  }
  return std::nullopt;
}

u32 Compiler::AllocateHostReg(u32 flags, HostRegAllocType type, Reg reg)
{
  // A write in a load's delay slot beats the load. The load must be dropped now, or
  // FinishLoadDelay would put its value over the new one at the end of the instruction.
  if ((flags & Dirty) && (type == GuestRegister || type == NextLoadDelayValue))
    CancelLoadDelaysToReg(reg);

  // A temporary has no identity to look up, so each request gets a host register of its own.
  if (type != Temporary)
  {
    if (const std::optional<u32> hreg = CheckHostReg(flags, type, reg))
      return *hreg;
  }

  const u32 r = GetFreeHostReg(flags);
  HostRegSlot& ra = host_regs[r];
  // CalleeSaved and Usable describe the host register itself and must outlast every allocation;
  // the other flags start afresh.
  ra.flags = static_cast<u8>((ra.flags & (CalleeSaved | Usable)) | Allocated | Needed | (flags & (Readable | Dirty)));
  ra.type = type;
  ra.reg = reg;
  ra.counter = alloc_counter++;

  switch (type)
  {
  case GuestRegister:
    if (flags & Readable)
    {
      if (HasConstantReg(reg))
      {
        // The duty to write back moves from the constant to the host register: its dirty bit goes
        // and the register becomes Dirty. The constant itself stays known, so later instructions
        // can still fold it.
        LoadHostRegWithConstant(r, GetConstantRegU32(reg));
        const_dirty.reset(static_cast<u32>(reg));
        ra.flags |= Dirty;
      }
      else
      {
        LoadHostRegFromCPUPointer(r, &g_state.regs.r[static_cast<u32>(reg)]);
      }
    }
    // Done after the load above, which may have needed the constant for a register that is both
    // read and written.
    if (flags & Dirty)
      ClearConstantReg(reg);
    break;
  case Temporary:
    break;
  case LoadDelayValue:
    delayed_reg = reg;
    delayed_value_host = r;
    if (flags & Readable)
      LoadHostRegFromCPUPointer(r, &g_state.load_delay_value);
    break;
  case NextLoadDelayValue:
    next_delayed_reg = reg;
    next_delayed_value_host = r;
    if (flags & Readable)
      LoadHostRegFromCPUPointer(r, &g_state.next_load_delay_value);
    break;
  default:
    Panic("Unknown type");
  }
  return r;
}

// Hands out a scratch register tied to no guest register. GetFreeHostReg does not evict
// temporaries, even once they are no longer pinned, so the caller has to free it or rename it.
u32 Compiler::AllocateTempHostReg(u32 flags)
{
  const u32 r = GetFreeHostReg(flags);
  HostRegSlot& ra = host_regs[r];
  ra.flags = static_cast<u8>((ra.flags & (CalleeSaved | Usable)) | Allocated | Needed | (flags & (Readable | Dirty)));
  ra.type = Temporary;
  ra.reg = Reg::count;
  ra.counter = alloc_counter++;
  return r;
}

// Picks a host register in two rounds: a free one, preferring callee-saved because it outlasts
// calls, and failing that the evictable one with the lowest counter. The register comes back
// unallocated, and the caller fills in its entry.
u32 Compiler::GetFreeHostReg(u32 flags)
{
  const bool want_callee = (flags & CalleeSaved) != 0;
  const u8 req = static_cast<u8>(want_callee ? (Usable | CalleeSaved) : Usable);

  std::optional<u32> first_free;
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    const HostRegSlot& ra = host_regs[i];
    if ((ra.flags & (req | Needed | Allocated)) != req)
      continue;
    if (ra.flags & CalleeSaved)
      return i;
    if (!first_free)
      first_free = i;
  }
  if (first_free)
    return *first_free;

  std::optional<u32> victim;
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    const HostRegSlot& ra = host_regs[i];
    // Pinned registers belong to the instruction being compiled, and a temporary has no place in
    // the state to be written to. If nothing else is left, the assertion below stops the compile.
    if ((ra.flags & (req | Needed)) != req || ra.type == Temporary)
      continue;
    // After UpdateHostRegCounters a low counter means a read far ahead or none at all, so this
    // drops the value that will be missed last.
    if (!victim || ra.counter < host_regs[*victim].counter)
      victim = i;
  }
  AssertMsg(victim.has_value(), "Register allocation failed.");

  const u32 v = *victim;
  HostRegSlot& vra = host_regs[v];
  switch (vra.type)
  {
  case LoadDelayValue:
  case NextLoadDelayValue:
    // The flush puts the delayed value into the state and marks it as held by no host register;
    // UpdateLoadDelay or FinishLoadDelay loads it again when its turn comes.
    FreeHostReg(v);
    break;
  case GuestRegister:
  {
    if (want_callee && IsReadLater(vra.reg))
    {
      // Move a value that is still read to a caller-saved register worth less than it.
      std::optional<u32> target;
      u16 target_counter = 0;
      for (u32 i = 0; i < NUM_HOST_REGS; i++)
      {
        const HostRegSlot& ra = host_regs[i];
        if ((ra.flags & (Usable | Needed | CalleeSaved)) != Usable)
          continue;
        // A free register beats any occupied one, so the search stops at it; its counter of 0 lets
        // any victim with a higher one move in.
        if (!(ra.flags & Allocated))
        {
          target = i;
          target_counter = 0;
          break;
        }
        if (ra.type == Temporary)
          continue;
        if (!target || ra.counter < target_counter)
        {
          target = i;
          target_counter = ra.counter;
        }
      }
      // The move pays only if it pushes out something needed less than the victim. Otherwise the
      // victim itself goes back to the state.
      if (target && target_counter < vra.counter)
      {
        if (host_regs[*target].flags & Allocated)
          FreeHostReg(*target);
        DEBUG_LOG("Moving {} from {} to {}", GetRegName(vra.reg), GetHostRegName(v), GetHostRegName(*target));
        CopyHostReg(*target, v);
        SwapHostRegAlloc(v, *target);
        // The swap has given this slot the target's entry, which was free by then, so the register
        // can be handed out.
        return v;
      }
    }
    FreeHostReg(v);
  }
  break;
  default:
    Panic("Unknown type freed");
  }
  return v;
}

// Swaps only the table entries. The caller copies the value first with CopyHostReg.
void Compiler::SwapHostRegAlloc(u32 lhs, u32 rhs)
{
  HostRegSlot& l = host_regs[lhs];
  HostRegSlot& r = host_regs[rhs];
  // Flag bits inside this mask travel with the value; those outside stay with the host register
  // they describe.
  constexpr u8 moving = 0x3F;
  const u8 lflags = l.flags;
  l.flags = static_cast<u8>((l.flags & ~moving) | (r.flags & moving));
  r.flags = static_cast<u8>((r.flags & ~moving) | (lflags & moving));
  std::swap(l.type, r.type);
  std::swap(l.reg, r.reg);
  std::swap(l.counter, r.counter);
}

// Writes a dirty value to its place in the state and keeps it cached as clean. For a clean
// register it emits nothing.
void Compiler::FlushHostReg(u32 reg)
{
  HostRegSlot& ra = host_regs[reg];
  if (!(ra.flags & Dirty))
    return;

  switch (ra.type)
  {
  case GuestRegister:
    StoreHostRegToCPUPointer(reg, &g_state.regs.r[static_cast<u32>(ra.reg)]);
    break;
  case LoadDelayValue:
    StoreHostRegToCPUPointer(reg, &g_state.load_delay_value);
    // From here on the state has the load's value. FinishLoadDelay takes HOST_REG_NONE as the sign
    // to load it from there.
    delayed_value_host = HOST_REG_NONE;
    break;
  case NextLoadDelayValue:
    WARNING_LOG("Flushing NEXT load delayed register {} in host register {} to state", GetRegName(ra.reg),
                GetHostRegName(reg));
    StoreHostRegToCPUPointer(reg, &g_state.next_load_delay_value);
    next_delayed_value_host = HOST_REG_NONE;
    break;
  default:
    break;
  }
  ra.flags = static_cast<u8>((ra.flags & ~Dirty) | Readable);
}

void Compiler::FreeHostReg(u32 reg)
{
  FlushHostReg(reg);
  ClearHostReg(reg);
}

// Forgets the allocation without storing it, so a dirty value is lost. That is right for values
// about to be replaced; FreeHostReg is the form that keeps them.
void Compiler::ClearHostReg(u32 reg)
{
  HostRegSlot& ra = host_regs[reg];
  ra.flags &= (CalleeSaved | Usable);
  ra.type = Temporary;
  ra.reg = Reg::count;
  ra.counter = 0;
}

// Drops whatever is cached for a guest register. Pass flush = false only when the register is
// about to be overwritten, since its newest value is then thrown away.
void Compiler::DeleteMIPSReg(Reg reg, bool flush)
{
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    const HostRegSlot& ra = host_regs[i];
    if ((ra.flags & Allocated) && ra.type == GuestRegister && ra.reg == reg)
    {
      if (flush)
        FlushHostReg(i);
      ClearHostReg(i);
      // The constant goes without a store: when a host register holds the value too, the
      // write-back is that register's duty, because AllocateHostReg moves the dirty mark there and
      // SetConstantReg drops the host copy.
      ClearConstantReg(reg);
      return;
    }
  }
  if (flush)
    FlushConstantReg(reg);
  ClearConstantReg(reg);
}

// Pins a value already in a host register, so that allocating the other operands cannot evict it.
// A value not cached is left alone. The pins last until ClearHostRegsNeeded at the end of the
// instruction.
void Compiler::MarkRegsNeeded(HostRegAllocType type, Reg reg)
{
  for (HostRegSlot& ra : host_regs)
  {
    if ((ra.flags & Allocated) && ra.type == type && ra.reg == reg)
      ra.flags |= Needed;
  }
}

void Compiler::ClearHostRegNeeded(u32 reg)
{
  HostRegSlot& ra = host_regs[reg];
  // A register allocated only for writing holds a real value once its instruction is done, so
  // later instructions may read it.
  if (ra.flags & Dirty)
    ra.flags |= Readable;
  ra.flags &= static_cast<u8>(~Needed);
}

void Compiler::ClearHostRegsNeeded()
{
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    if (host_regs[i].flags & Allocated)
      ClearHostRegNeeded(i);
  }
}

// Gives a finished result its guest identity. Compiling into a temporary and renaming it
// afterwards keeps the destination untouched while the instruction can still trap.
void Compiler::RenameHostReg(u32 reg, u32 new_flags, HostRegAllocType new_type, Reg new_reg)
{
  for (u32 i = 0; i < NUM_HOST_REGS; i++)
  {
    const HostRegSlot& ra = host_regs[i];
    // Another host register under the new name holds the old value, so it is dropped without a
    // store.
    if (i != reg && (ra.flags & Allocated) && ra.type == new_type && ra.reg == new_reg)
      ClearHostReg(i);
  }

  if (new_type == GuestRegister || new_type == NextLoadDelayValue)
    CancelLoadDelaysToReg(new_reg);
  if (new_type == NextLoadDelayValue)
  {
    next_delayed_reg = new_reg;
    next_delayed_value_host = reg;
  }

  HostRegSlot& ra = host_regs[reg];
  ra.flags =
      static_cast<u8>((ra.flags & (CalleeSaved | Usable)) | Allocated | Needed | (new_flags & (Readable | Dirty)));
  ra.type = new_type;
  ra.reg = new_reg;
  ra.counter = alloc_counter++;
}

// Lets a source's host register become the destination, which saves a copy when the source is not
// read again. On false nothing has changed and the caller must allocate in the usual way. The
// other operand is passed in so that its register is not replaced before it is used.
bool Compiler::TryRenameMIPSReg(Reg to, Reg from, u32 fromhost, Reg other)
{
  if (to == from || to == other || (from != Reg::zero && IsReadLater(from)))
    return false;

  // The source loses its host register, so its newest value has to be in the state before the
  // entry changes name.
  FlushHostReg(fromhost);
  DeleteMIPSReg(to, false);
  CancelLoadDelaysToReg(to);
  HostRegSlot& ra = host_regs[fromhost];
  ra.reg = to;
  ra.flags |= Readable | Dirty;
  return true;
}

// Replaces the counters by a rank of how soon each value is read again, for GetFreeHostReg to
// choose by. Registers pinned for the present instruction keep theirs, since they cannot be
// evicted anyway.
void Compiler::UpdateHostRegCounters()
{
  const CodeCache::InstructionInfo* const end = block->InstructionsInfo() + block->size;
  for (HostRegSlot& ra : host_regs)
  {
    if ((ra.flags & (Allocated | Needed)) != Allocated)
      continue;
    if (ra.type != GuestRegister)
    {
      // Delayed loads and temporaries get the highest rank, so a guest register goes first.
      ra.counter = 0xFFFF;
      continue;
    }
    const u32 r = static_cast<u32>(ra.reg);
    if (!(instruction_info->reg_flags[r] & 2))
    {
      // The value is not read again before the block ends or overwrites it, so it is the first to
      // go.
      ra.counter = 0;
      continue;
    }
    u32 distance = 0;
    const CodeCache::InstructionInfo* cur = instruction_info;
    for (; cur < end; cur++, distance++)
    {
      if (cur->read_reg[0] == r || cur->read_reg[1] == r || cur->read_reg[2] == r)
        break;
    }
    // A read three instructions ahead gives 0xFFFF - 3 = 0xFFFC, one ten ahead 0xFFF5, so the
    // later read is evicted first. The limit keeps a long distance from wrapping round to a high
    // rank.
    ra.counter = static_cast<u16>(0xFFFFu - std::min<u32>(distance, 0xFFFFu));
  }
}

const char* Compiler::GetReadWriteModeString(u32 flags)
{
  const u32 rw = flags & (Readable | Dirty);
  if (rw == (Readable | Dirty))
    return "read-write";
  if (rw == Readable)
    return "read-only";
  if (rw == Dirty)
    return "write-only";
  return "UNKNOWN";
}

//////////////////////////////////////////////////////////////////////////
// Constants and load delays
//////////////////////////////////////////////////////////////////////////

void Compiler::SetConstantReg(Reg r, u32 v)
{
  // Comes before the early return: writing the value a register already holds still cancels a load
  // in flight to it.
  CancelLoadDelaysToReg(r);
  const u32 i = static_cast<u32>(r);
  if (const_valid.test(i) && const_value[i] == v)
    return;

  const_value[i] = v;
  const_valid.set(i);
  // Nothing is emitted here. The store happens when the constant is flushed, or through a host
  // register that takes the duty over.
  const_dirty.set(i);

  for (u32 h = 0; h < NUM_HOST_REGS; h++)
  {
    const HostRegSlot& ra = host_regs[h];
    if ((ra.flags & Allocated) && ra.type == GuestRegister && ra.reg == r)
    {
      // The cached value is stale now; the constant carries the write-back.
      ClearHostReg(h);
      break;
    }
  }
}

// Also drops the pending write-back, so the value must have been stored, moved to a host register
// or replaced. Loops over all registers start at 1 so that register zero stays a known constant.
void Compiler::ClearConstantReg(Reg r)
{
  const u32 i = static_cast<u32>(r);
  const_value[i] = 0;
  const_valid.reset(i);
  const_dirty.reset(i);
}

// Stores any known constant, dirty or not, and keeps it known. Callers that want only the
// necessary stores test const_dirty first, as FlushConstantRegs does.
void Compiler::FlushConstantReg(Reg r)
{
  const u32 i = static_cast<u32>(r);
  if (!const_valid.test(i))
    return;
  StoreConstantToCPUPointer(const_value[i], &g_state.regs.r[i]);
  const_dirty.reset(i);
}

// With invalidate set the constants are also forgotten, for code that may change guest registers
// behind the compiler's back.
void Compiler::FlushConstantRegs(bool invalidate)
{
  for (u32 i = 1; i < NUM_GUEST_REGS; i++)
  {
    if (const_dirty.test(i))
      FlushConstantReg(static_cast<Reg>(i));
    if (invalidate)
      ClearConstantReg(static_cast<Reg>(i));
  }
}

u32 Compiler::GetFlagsForNewLoadDelayedReg() const
{
  // With the precision tracker on, the loaded value has to survive a call, so it is asked for in a
  // callee-saved register.
  return g_settings.gpu_pgxp_enable ? (Dirty | CalleeSaved) : Dirty;
}

// Drops the load in flight to a register that is being overwritten. If its value has already gone
// to the state, only the record is dropped and the value there is not picked up.
void Compiler::CancelLoadDelaysToReg(Reg reg)
{
  if (delayed_reg != reg)
    return;
  if (delayed_value_host != HOST_REG_NONE)
    ClearHostReg(delayed_value_host);
  delayed_reg = Reg::count;
  delayed_value_host = HOST_REG_NONE;
}

// Moves the load delay on by one instruction. A lw to r2 records its value as next; the update
// after it makes that the delayed value, so the following instruction still sees the old r2; the
// update after that one turns it into r2 itself. It must run once per instruction, NOPs included.
void Compiler::UpdateLoadDelay()
{
  if (state_load_delay_pending)
  {
    // The state's pending load may replace any register, so nothing clean is trusted past it.
    for (u32 i = 0; i < NUM_HOST_REGS; i++)
    {
      const HostRegSlot& ra = host_regs[i];
      // Dirty registers and dirty constants stay. They were written by this first instruction,
      // which comes after the load, and their later write-back puts the right value over what the
      // load stored.
      if ((ra.flags & (Allocated | Dirty)) == Allocated && ra.type == GuestRegister)
        ClearHostReg(i);
    }
    for (u32 i = 1; i < NUM_GUEST_REGS; i++)
    {
      if (const_valid.test(i) && !const_dirty.test(i))
        ClearConstantReg(static_cast<Reg>(i));
    }
    Flush(CompleteStateLoadDelay);
    state_load_delay_pending = false;
  }

  // The older load must land before the newer one takes over delayed_reg and delayed_value_host.
  FinishLoadDelay();

  if (next_delayed_reg != Reg::count)
  {
    // The value was evicted to the state in the meantime, so it is loaded back before it changes
    // role.
    if (next_delayed_value_host == HOST_REG_NONE)
    {
      const u32 r = GetFreeHostReg(0);
      HostRegSlot& ra = host_regs[r];
      ra.flags = static_cast<u8>((ra.flags & (CalleeSaved | Usable)) | Allocated | Needed | Readable);
      ra.type = NextLoadDelayValue;
      ra.reg = next_delayed_reg;
      ra.counter = alloc_counter++;
      LoadHostRegFromCPUPointer(r, &g_state.next_load_delay_value);
      next_delayed_value_host = r;
    }
    HostRegSlot& ra = host_regs[next_delayed_value_host];
    // The value belongs in a different slot of the state now, and that slot does not have it yet.
    ra.flags |= Dirty;
    ra.type = LoadDelayValue;
    delayed_reg = next_delayed_reg;
    delayed_value_host = next_delayed_value_host;
    next_delayed_reg = Reg::count;
    next_delayed_value_host = HOST_REG_NONE;
  }
}

// Turns the delayed value into the guest register's current value. No copy is emitted while it is
// still in a host register: the entry is only relabelled and marked dirty.
void Compiler::FinishLoadDelay()
{
  if (delayed_reg == Reg::count)
    return;

  if (delayed_value_host == HOST_REG_NONE)
  {
    const u32 r = GetFreeHostReg(0);
    HostRegSlot& ra = host_regs[r];
    ra.flags = static_cast<u8>((ra.flags & (CalleeSaved | Usable)) | Allocated | Needed | Readable);
    ra.type = LoadDelayValue;
    ra.reg = delayed_reg;
    ra.counter = alloc_counter++;
    LoadHostRegFromCPUPointer(r, &g_state.load_delay_value);
    delayed_value_host = r;
  }

  const Reg reg = delayed_reg;
  const u32 host = delayed_value_host;
  // The old value is being replaced, so its cached copy is dropped without a store.
  DeleteMIPSReg(reg, false);

  HostRegSlot& ra = host_regs[host];
  ra.flags = static_cast<u8>((ra.flags & (CalleeSaved | Usable)) | Allocated | Readable | Dirty);
  ra.type = GuestRegister;
  ra.reg = reg;
  ra.counter = alloc_counter++;
  ClearConstantReg(reg);

  delayed_reg = Reg::count;
  delayed_value_host = HOST_REG_NONE;
}

// For code that needs the register settled before the instruction's end. A load still pending in
// the state could go to any register, so it is completed whatever the register is.
void Compiler::FinishLoadDelayToReg(Reg reg)
{
  if (state_load_delay_pending)
    UpdateLoadDelay();
  else if (delayed_reg == reg)
    FinishLoadDelay();
}

// Brings the compiler's table in line with what the flags ask for; what each step emits are the
// stores of dirty values. Freeing comes before the guest register steps, which then deal only with
// what is still cached.
void Compiler::Flush(u32 flags)
{
  // A call or a change of pending_ticks other than the block's own ticks leaves the write queue's time unknown here.
  if (flags & (FreeCallerSaved | AddCycles | StallGteFromState))
  {
    queue_done_cycle.reset();
    queue_done_exact = false;
  }

  if (flags & (FreeCallerSaved | FreeUnneededCallerSaved | FreeAll))
  {
    for (u32 i = 0; i < NUM_HOST_REGS; i++)
    {
      const HostRegSlot& ra = host_regs[i];
      if (!(ra.flags & Allocated))
        continue;
      // The widest request wins: FreeAll takes everything, FreeCallerSaved what a call would
      // destroy, and the last form spares the pinned registers too. FreeHostReg stores dirty
      // values on the way.
      const bool matches = (flags & FreeAll)           ? true
                           : (flags & FreeCallerSaved) ? !(ra.flags & CalleeSaved)
                                                       : !(ra.flags & (CalleeSaved | Needed));
      if (matches)
        FreeHostReg(i);
    }
  }

  // The two forms differ in what may be believed afterwards. Invalidating forgets cached values
  // and constants, because the code that follows may change the registers; flushing only makes the
  // state current and keeps the copies.
  if (flags & InvalidateGuestRegisters)
  {
    for (u32 i = 0; i < NUM_HOST_REGS; i++)
    {
      const HostRegSlot& ra = host_regs[i];
      if ((ra.flags & Allocated) && ra.type == GuestRegister)
        FreeHostReg(i);
    }
    FlushConstantRegs(true);
  }
  else if (flags & FlushGuestRegisters)
  {
    for (u32 i = 0; i < NUM_HOST_REGS; i++)
    {
      const HostRegSlot& ra = host_regs[i];
      if ((ra.flags & (Allocated | Dirty)) == (Allocated | Dirty) && ra.type == GuestRegister)
        FlushHostReg(i);
    }
    FlushConstantRegs(false);
  }

  if (flags & InvalidateSpeculative)
    InvalidateSpeculativeValues();
}

//////////////////////////////////////////////////////////////////////////
// Decoder and delay slots
//////////////////////////////////////////////////////////////////////////

#define PGXP_FN(name) reinterpret_cast<const void*>(&CPU::PGXP::name)

bool Compiler::MayWaitForRAMWriteQueue() const
{
  // last_store_cycle starts at 0, so the first instructions of a block behave as if a store had
  // been made just before it, which cannot be ruled out while compiling.
  return (block_cycles - last_store_cycle) < Bus::RAM_WRITE_QUEUE_TICKS;
}

// Compiles the instruction at the current position and advances the load delay. It also runs for
// delay slots, so it can be entered from within a branch's own compile.
void Compiler::CompileInstruction()
{
  cycle_count++;
  block_cycles++;
  // Noted before the instruction is compiled, so a store already counts itself as the latest one.
  if (IsMemoryStoreInstruction(*instruction))
    last_store_cycle = block_cycles;

  // A copy: a branch moves the instruction pointer on to its slot and TruncateBlock moves the
  // words themselves, so the pointer cannot be relied on throughout.
  const Instruction inst = *instruction;
  if (IsNopInstruction(inst))
  {
    UpdateLoadDelay();
    return;
  }

  const bool pgxp_cpu = g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_cpu;
  const Reg rd = static_cast<Reg>(inst.rd());
  const Reg rt = static_cast<Reg>(inst.rt());
  const Reg rs = static_cast<Reg>(inst.rs());
  bool unsupported = false;

  switch (inst.op())
  {
  case 0x00:
  {
    // Each entry first compiles, then runs the matching SpecExec on the guessed values. The order
    // matters for loads: lw r4, 0(r4) needs the guess for the old r4 to judge its address, and the
    // SpecExec replaces it.
    switch (inst.funct())
    {
    // clang-format off
    case 0x00: CompileTemplate(&Compiler::Compile_sll_const, &Compiler::Compile_sll, PGXP_FN(CPU_SLL), ReadsT | WritesD); SpecExec_sll(); break;
    case 0x02: CompileTemplate(&Compiler::Compile_srl_const, &Compiler::Compile_srl, PGXP_FN(CPU_SRL), ReadsT | WritesD); SpecExec_srl(); break;
    case 0x03: CompileTemplate(&Compiler::Compile_sra_const, &Compiler::Compile_sra, PGXP_FN(CPU_SRA), ReadsT | WritesD); SpecExec_sra(); break;
    case 0x04: CompileTemplate(&Compiler::Compile_sllv_const, &Compiler::Compile_sllv, PGXP_FN(CPU_SLLV), ReadsS | ReadsT | WritesD); SpecExec_sllv(); break;
    case 0x06: CompileTemplate(&Compiler::Compile_srlv_const, &Compiler::Compile_srlv, PGXP_FN(CPU_SRLV), ReadsS | ReadsT | WritesD); SpecExec_srlv(); break;
    case 0x07: CompileTemplate(&Compiler::Compile_srav_const, &Compiler::Compile_srav, PGXP_FN(CPU_SRAV), ReadsS | ReadsT | WritesD); SpecExec_srav(); break;
    case 0x08: CompileTemplate(&Compiler::Compile_jr_const, &Compiler::Compile_jr, nullptr, ReadsS); break;
    case 0x09: CompileTemplate(&Compiler::Compile_jalr_const, &Compiler::Compile_jalr, nullptr, ReadsS | KeepWithZeroDest); SpecExec_jalr(); break;
    case 0x0C: EndBlockWithException(Exception::SYSCALL); break;
    case 0x0D: EndBlockWithException(Exception::BP); break;
    case 0x10: if (rd != Reg::zero) SpecCopyReg(rd, Reg::hi); CompileMoveRegTemplate(rd, Reg::hi, pgxp_cpu); break;
    case 0x11: SpecCopyReg(Reg::hi, rs); CompileMoveRegTemplate(Reg::hi, rs, pgxp_cpu); break;
    case 0x12: if (rd != Reg::zero) SpecCopyReg(rd, Reg::lo); CompileMoveRegTemplate(rd, Reg::lo, pgxp_cpu); break;
    case 0x13: SpecCopyReg(Reg::lo, rs); CompileMoveRegTemplate(Reg::lo, rs, pgxp_cpu); break;
    case 0x18: CompileTemplate(&Compiler::Compile_mult_const, &Compiler::Compile_mult, PGXP_FN(CPU_MULT), ReadsS | ReadsT | WritesLO | WritesHI | Commutative); SpecExec_mult(); break;
    case 0x19: CompileTemplate(&Compiler::Compile_multu_const, &Compiler::Compile_multu, PGXP_FN(CPU_MULTU), ReadsS | ReadsT | WritesLO | WritesHI | Commutative); SpecExec_multu(); break;
    case 0x1A: CompileTemplate(&Compiler::Compile_div_const, &Compiler::Compile_div, PGXP_FN(CPU_DIV), ReadsS | ReadsT | WritesLO | WritesHI); SpecExec_div(); break;
    case 0x1B: CompileTemplate(&Compiler::Compile_divu_const, &Compiler::Compile_divu, PGXP_FN(CPU_DIVU), ReadsS | ReadsT | WritesLO | WritesHI); SpecExec_divu(); break;
    case 0x20: CompileTemplate(&Compiler::Compile_add_const, &Compiler::Compile_add, PGXP_FN(CPU_ADD), ReadsS | ReadsT | WritesD | Commutative | CanOverflow | MoveIfZeroT); SpecExec_add(); break;
    case 0x21: CompileTemplate(&Compiler::Compile_addu_const, &Compiler::Compile_addu, PGXP_FN(CPU_ADD), ReadsS | ReadsT | WritesD | Commutative | MoveIfZeroT); SpecExec_addu(); break;
    // Not marked Commutative: a zero rt makes this a move, but a zero rs makes it a negation.
    case 0x22: CompileTemplate(&Compiler::Compile_sub_const, &Compiler::Compile_sub, PGXP_FN(CPU_SUB), ReadsS | ReadsT | WritesD | CanOverflow | MoveIfZeroT); SpecExec_sub(); break;
    case 0x23: CompileTemplate(&Compiler::Compile_subu_const, &Compiler::Compile_subu, PGXP_FN(CPU_SUB), ReadsS | ReadsT | WritesD | MoveIfZeroT); SpecExec_subu(); break;
    case 0x24: CompileTemplate(&Compiler::Compile_and_const, &Compiler::Compile_and, PGXP_FN(CPU_AND_), ReadsS | ReadsT | WritesD | Commutative); SpecExec_and(); break;
    case 0x25: CompileTemplate(&Compiler::Compile_or_const, &Compiler::Compile_or, PGXP_FN(CPU_OR_), ReadsS | ReadsT | WritesD | Commutative | MoveIfZeroT); SpecExec_or(); break;
    case 0x26: CompileTemplate(&Compiler::Compile_xor_const, &Compiler::Compile_xor, PGXP_FN(CPU_XOR_), ReadsS | ReadsT | WritesD | Commutative | MoveIfZeroT); SpecExec_xor(); break;
    // Has no MoveIfZeroT, since nor with zero inverts the other operand and does not copy it.
    case 0x27: CompileTemplate(&Compiler::Compile_nor_const, &Compiler::Compile_nor, PGXP_FN(CPU_NOR), ReadsS | ReadsT | WritesD | Commutative); SpecExec_nor(); break;
    case 0x2A: CompileTemplate(&Compiler::Compile_slt_const, &Compiler::Compile_slt, PGXP_FN(CPU_SLT), ReadsS | ReadsT | WritesD); SpecExec_slt(); break;
    case 0x2B: CompileTemplate(&Compiler::Compile_sltu_const, &Compiler::Compile_sltu, PGXP_FN(CPU_SLTU), ReadsS | ReadsT | WritesD); SpecExec_sltu(); break;
    default: unsupported = true; break;
      // clang-format on
    }
  }
  break;

  // clang-format off
  case 0x01: CompileTemplate(&Compiler::Compile_b_const, &Compiler::Compile_b, nullptr, ReadsS | SwappableDelaySlot); SpecExec_b(); break;
  case 0x02: Compile_j(); break;
  case 0x03: Compile_jal(); SpecExec_jal(); break;
  case 0x04: CompileTemplate(&Compiler::Compile_beq_const, &Compiler::Compile_beq, nullptr, ReadsS | ReadsT | Commutative | SwappableDelaySlot); break;
  case 0x05: CompileTemplate(&Compiler::Compile_bne_const, &Compiler::Compile_bne, nullptr, ReadsS | ReadsT | Commutative | SwappableDelaySlot); break;
  case 0x06: CompileTemplate(&Compiler::Compile_blez_const, &Compiler::Compile_blez, nullptr, ReadsS | SwappableDelaySlot); break;
  case 0x07: CompileTemplate(&Compiler::Compile_bgtz_const, &Compiler::Compile_bgtz, nullptr, ReadsS | SwappableDelaySlot); break;
  case 0x08: CompileTemplate(&Compiler::Compile_addi_const, &Compiler::Compile_addi, PGXP_FN(CPU_ADDI), ReadsS | WritesT | Commutative | CanOverflow | MoveIfZeroImm); SpecExec_addi(); break;
  case 0x09: CompileTemplate(&Compiler::Compile_addiu_const, &Compiler::Compile_addiu, PGXP_FN(CPU_ADDI), ReadsS | WritesT | Commutative | MoveIfZeroImm); SpecExec_addiu(); break;
  case 0x0A: CompileTemplate(&Compiler::Compile_slti_const, &Compiler::Compile_slti, PGXP_FN(CPU_SLTI), ReadsS | WritesT); SpecExec_slti(); break;
  case 0x0B: CompileTemplate(&Compiler::Compile_sltiu_const, &Compiler::Compile_sltiu, PGXP_FN(CPU_SLTIU), ReadsS | WritesT); SpecExec_sltiu(); break;
  case 0x0C: CompileTemplate(&Compiler::Compile_andi_const, &Compiler::Compile_andi, PGXP_FN(CPU_ANDI), ReadsS | WritesT | Commutative); SpecExec_andi(); break;
  case 0x0D: CompileTemplate(&Compiler::Compile_ori_const, &Compiler::Compile_ori, PGXP_FN(CPU_ORI), ReadsS | WritesT | Commutative | MoveIfZeroImm); SpecExec_ori(); break;
  case 0x0E: CompileTemplate(&Compiler::Compile_xori_const, &Compiler::Compile_xori, PGXP_FN(CPU_XORI), ReadsS | WritesT | Commutative | MoveIfZeroImm); SpecExec_xori(); break;
  case 0x0F: Compile_lui(); SpecExec_lui(); break;
    // clang-format on

  case 0x10:
  {
    if (inst.cop_command())
    {
      // Funct 0x10 is rfe. Other COP0 commands go to the interpreter.
      if (inst.funct() == 0x10)
      {
        CompileTemplate(nullptr, &Compiler::Compile_rfe, nullptr, 0);
        SpecExec_rfe();
      }
      else
      {
        Compile_Fallback();
      }
    }
    else if (inst.rs() == 4 && (inst.rd() == 7 || inst.rd() == 11) && AreExceptionsEnabled())
    {
      // Arming a hardware breakpoint hands over to the debug interpreter at once, as the interpreter's own write
      // does: the fallback leaves with the whole state written back.
      Compile_Fallback();
    }
    else if (inst.rs() == 4)
    {
      CompileTemplate(nullptr, &Compiler::Compile_mtc0, PGXP_FN(CPU_MTC0), ReadsT);
      SpecExec_mtc0();
    }
    else if (inst.rs() == 0)
    {
      if (rt != Reg::zero)
        CompileTemplate(nullptr, &Compiler::Compile_mfc0, PGXP_FN(CPU_MFC0), WritesT | LoadDelay);
      SpecExec_mfc0();
    }
    else
    {
      Compile_Fallback();
    }
  }
  break;

  case 0x11:
  case 0x13:
    // The interpreter raises coprocessor-unusable as the console does when the unit is not enabled.
    Compile_Fallback();
    break;

  case 0x12:
  {
    if (inst.cop_command())
      CompileTemplate(nullptr, &Compiler::Compile_cop2, nullptr, GteStall);
    else if (inst.rs() == 0 || inst.rs() == 2)
    {
      if (rt != Reg::zero)
        CompileTemplate(nullptr, &Compiler::Compile_mfc2, nullptr, GteStall);
    }
    else if (inst.rs() == 4 || inst.rs() == 6)
      CompileTemplate(nullptr, &Compiler::Compile_mtc2, PGXP_FN(CPU_MTC2), ReadsT | GteStall | PgxpAlways);
    else
      Compile_Fallback();
  }
  break;

  // clang-format off
  case 0x20: CompileLoadStoreTemplate(&Compiler::Compile_lxx, MemoryAccessSize::Byte, false, true, ReadsS | WritesT | LoadDelay); SpecExec_lxx(MemoryAccessSize::Byte, true); break;
  case 0x21: CompileLoadStoreTemplate(&Compiler::Compile_lxx, MemoryAccessSize::HalfWord, false, true, ReadsS | WritesT | LoadDelay); SpecExec_lxx(MemoryAccessSize::HalfWord, true); break;
  // lwl and lwr merge with the old rt, so WritesT is not set and the handler looks after rt
  // itself.
  case 0x22: case 0x26: CompileLoadStoreTemplate(&Compiler::Compile_lwx, MemoryAccessSize::Word, false, false, ReadsS | LoadDelay); SpecExec_lwx(); break;
  case 0x23: CompileLoadStoreTemplate(&Compiler::Compile_lxx, MemoryAccessSize::Word, false, false, ReadsS | WritesT | LoadDelay); SpecExec_lxx(MemoryAccessSize::Word, false); break;
  case 0x24: CompileLoadStoreTemplate(&Compiler::Compile_lxx, MemoryAccessSize::Byte, false, false, ReadsS | WritesT | LoadDelay); SpecExec_lxx(MemoryAccessSize::Byte, false); break;
  case 0x25: CompileLoadStoreTemplate(&Compiler::Compile_lxx, MemoryAccessSize::HalfWord, false, false, ReadsS | WritesT | LoadDelay); SpecExec_lxx(MemoryAccessSize::HalfWord, false); break;
  case 0x28: CompileLoadStoreTemplate(&Compiler::Compile_sxx, MemoryAccessSize::Byte, true, false, ReadsS | ReadsT); SpecExec_sxx(MemoryAccessSize::Byte); break;
  case 0x29: CompileLoadStoreTemplate(&Compiler::Compile_sxx, MemoryAccessSize::HalfWord, true, false, ReadsS | ReadsT); SpecExec_sxx(MemoryAccessSize::HalfWord); break;
  case 0x2B: CompileLoadStoreTemplate(&Compiler::Compile_sxx, MemoryAccessSize::Word, true, false, ReadsS | ReadsT); SpecExec_sxx(MemoryAccessSize::Word); break;
  // clang-format on
  case 0x2A:
  case 0x2E:
    // Byte-enabled stores of one to four bytes, which read nothing: the interpreter's.
    Compile_Fallback();
    break;

  case 0x30:
  case 0x31:
  case 0x33:
  case 0x38:
  case 0x39:
  case 0x3B:
    Compile_Fallback();
    break;

  case 0x32:
    CompileLoadStoreTemplate(&Compiler::Compile_lwc2, MemoryAccessSize::Word, false, false,
                             ReadsS | LoadDelay | GteStall);
    break;
  case 0x3A:
    CompileLoadStoreTemplate(&Compiler::Compile_swc2, MemoryAccessSize::Word, true, false, ReadsS | GteStall);
    SpecExec_swc2();
    break;

  default:
    unsupported = true;
    break;
  }

  // The interpreter deals with the encoding and the block stops right after it, so no code is
  // built on guesses about what it did.
  if (unsupported)
  {
    Compile_Fallback();
    InvalidateSpeculativeValues();
    TruncateBlock();
  }

  // The pins go first, because UpdateLoadDelay may need a host register to reload a delayed value
  // and can then evict this instruction's operands.
  ClearHostRegsNeeded();
  UpdateLoadDelay();
}

#undef PGXP_FN

// Compiles the instruction after the branch in its place. Afterwards instruction points at the
// slot and fetch_pc past it, so targets and link addresses must be worked out before the call,
// while the plain fetch_pc is the not-taken address after it.
void Compiler::CompileBranchDelaySlot(bool dirty_pc)
{
  // The slot is the next instruction as far as load delays go: a load just before the branch lands
  // here, and the slot sees its value.
  UpdateLoadDelay();
  ClearHostRegsNeeded();
  instruction++;
  instruction_info++;
  instruction_pc += 4;
  fetch_pc += 4;
  in_delay_slot = true;
  pc_dirty = dirty_pc;
  CompileInstruction();
  in_delay_slot = false;
}

// Tries to compile the delay slot ahead of the branch, so that one copy of it serves both
// outcomes. rs and rt are what the branch reads and rd the link register it writes, zero where
// there is none. It returns false with nothing emitted when the order could be noticed.
bool Compiler::TrySwapDelaySlot(Reg rs, Reg rt, Reg rd)
{
  const Instruction* const slot = instruction + 1;
  const Instruction next = *slot;
  // Compiling the slot first completes a pending load, which the branch must not see yet: not even a NOP swaps then.
  if (state_load_delay_pending)
    return false;
  // Compiling the slot first would land this load early. After lw r2, a beq on r2 must still
  // compare the old r2.
  if (delayed_reg != Reg::count && (delayed_reg == rs || delayed_reg == rt || delayed_reg == rd))
    return false;
  if (!IsNopInstruction(next))
  {
    if (instruction_pc == block->pc)
      return false;

    const Reg nrs = static_cast<Reg>(next.rs());
    const Reg nrt = static_cast<Reg>(next.rt());
    const Reg nrd = static_cast<Reg>(next.rd());
    // The slot's destination must not be an operand of the branch, nor read the branch's destination.
    const auto conflicts = [&](Reg dest)
    {
      return (dest == rs && rs != Reg::zero) || (dest == rt && rt != Reg::zero) ||
             (rd != Reg::zero && (rd == nrs || rd == nrt || rd == dest));
    };

    const u32 op = next.op();
    // A slot compiled ahead that raises an exception cannot know yet whether the branch is taken (CAUSE bit 30).
    const bool may_raise =
        (AreExceptionsEnabled() &&
         (op == 0x08 || op >= 0x20 || (op == 0x00 && (next.funct() == 0x20 || next.funct() == 0x22)))) ||
        op == 0x11 || op == 0x13;
    if (may_raise)
      return false;
    switch (op)
    {
    case 0x00:
    {
      const u32 f = next.funct();
      if (f > 0x2B)
        return false;
      // Shifts, arithmetic, logic and compares: functions of their source registers that write rd
      // alone. Jumps, traps and moves to or from hi and lo fall through to the refusal below.
      if (f == 0x00 || f == 0x02 || f == 0x03 || (f >= 0x04 && f <= 0x07 && f != 0x05) || (f >= 0x20 && f <= 0x27) ||
          f == 0x2A || f == 0x2B)
      {
        if (conflicts(nrd))
          return false;
      }
      else if (f >= 0x18 && f <= 0x1B)
      {
        // They write only hi and lo, but may read the link register.
        if (rd != Reg::zero && (rd == nrs || rd == nrt))
          return false;
      }
      else
      {
        return false;
      }
    }
    break;

    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
      // Immediates and loads write rt, so rt is the destination to test here and not rd.
      if (conflicts(nrt))
        return false;
      break;

    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
      if (next.cop_command())
      {
        // GTE commands touch no CPU register and can go ahead of the branch; commands of the other
        // units stay behind it.
        if (op != 0x12)
          return false;
      }
      else
      {
        const u32 crs = next.cop_transfer();
        // Moves from the coprocessor write nrt, so it must be neither an operand of the branch nor
        // its link register.
        if (crs == 0 || crs == 2)
        {
          if ((nrt == rs && rs != Reg::zero) || (nrt == rt && rt != Reg::zero) || (nrt == rd && rd != Reg::zero))
            return false;
        }
        else if (crs == 8)
        {
          return false;
        }
        else if ((crs == 4 || crs == 6) && rd != Reg::zero && nrt == rd)
        {
          // A move to the coprocessor reads the link register.
          return false;
        }
      }
      break;

    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
    case 0x2E:
    case 0x32:
    case 0x3A:
      // The base and the stored register must not be the link register.
      if (rd != Reg::zero && (rd == nrs || (op != 0x32 && rd == nrt)))
        return false;
      break;

    default:
      return false;
    }
  }

  const Instruction* const branch = instruction;
  const u32 branch_pc = instruction_pc;
  const bool branch_in_delay_slot = in_delay_slot;

  UpdateLoadDelay();
  ClearHostRegsNeeded();
  instruction++;
  instruction_info++;
  instruction_pc += 4;
  in_delay_slot = true;
  // The branch has not been decided yet when the slot runs early.
  delay_slot_taken = false;
  fetch_pc += 4;
  pc_dirty = true;
  CompileInstruction();

  // The position goes back to the branch, but fetch_pc stays past the slot.
  // CompileFlags::swapped_delay_slot tells the target and link helpers to allow for that.
  instruction = branch;
  instruction_pc = branch_pc;
  in_delay_slot = branch_in_delay_slot;
  return true;
}

//////////////////////////////////////////////////////////////////////////
// Templates
//////////////////////////////////////////////////////////////////////////

void Compiler::CompileTemplate(CompileTemplateFunc const_func, CompileTemplateFunc func, const void* pgxp_cpu_func,
                               u32 tflags)
{
  // The common path of register instructions, from cheapest to dearest: nothing to do, a move,
  // folding constants, and at last allocating host registers and calling the emitting handler.
  const Instruction inst = *instruction;
  const Reg rs = static_cast<Reg>(inst.rs());
  const Reg rt = static_cast<Reg>(inst.rt());
  const Reg rd = static_cast<Reg>(inst.rd());
  const bool exceptions = AreExceptionsEnabled();

  // Comes before every early return, so that a GTE access pays its wait whatever else happens to
  // it.
  if (tflags & GteStall)
    StallUntilGTEComplete();

  // A result sent to register zero is lost, so nothing is emitted. A trapping add is the
  // exception: add r0, r2, r3 must still raise on overflow.
  if (!(tflags & KeepWithZeroDest) && !((tflags & CanOverflow) && exceptions))
  {
    if (((tflags & WritesT) && rt == Reg::zero) || ((tflags & WritesD) && rd == Reg::zero))
      return;
  }

  // Covers a literal register zero as well, since it is always a known constant. Adding or
  // subtracting zero cannot overflow, so the trapping forms may become moves too.
  if ((tflags & MoveIfZeroT) && HasConstantRegValue(rt, 0))
  {
    // The last argument reports the move to the precision tracker even when its CPU mode is off.
    CompileMoveRegTemplate(rd, rs, true);
    return;
  }
  if ((tflags & (MoveIfZeroT | Commutative)) == (MoveIfZeroT | Commutative) && HasConstantRegValue(rs, 0))
  {
    CompileMoveRegTemplate(rd, rt, true);
    return;
  }
  if ((tflags & MoveIfZeroImm) && inst.imm_zext32() == 0)
  {
    CompileMoveRegTemplate(rt, rs, true);
    return;
  }

  // The tracker has to be called before the instruction is emitted, while the source registers
  // still hold their old values.
  if (pgxp_cpu_func && g_settings.gpu_pgxp_enable && (g_settings.gpu_pgxp_cpu || (tflags & PgxpAlways)))
  {
    Reg args[2] = {Reg::count, Reg::count};
    u32 n = 0;
    const auto add = [&](Reg r)
    {
      if (n < 2)
        args[n++] = r;
    };
    if (tflags & ReadsS)
      add(rs);
    if (tflags & ReadsT)
      add(rt);
    if (tflags & ReadsLO)
      add(Reg::lo);
    if (tflags & ReadsHI)
      add(Reg::hi);
    GeneratePGXPCallWithMIPSRegs(pgxp_cpu_func, inst.bits, args[0], args[1]);
  }

  Reg s = rs;
  Reg t = rt;
  // WritesT rules out the immediate forms, where rt is the destination and not a second source.
  // The swap puts a lone constant second, and for addu r4, r5, r4 it makes r4 the first operand,
  // so that operand and destination share a register.
  if ((tflags & (Commutative | WritesT)) == Commutative)
  {
    if ((HasConstantReg(rs) && !HasConstantReg(rt)) || ((tflags & WritesD) && rd == rt))
      std::swap(s, t);
  }

  CompileFlags cf = {};
  if (tflags & ReadsS)
  {
    // The sources are pinned before anything is allocated, or fetching one could evict another.
    MarkRegsNeeded(GuestRegister, s);
    cf.s_reg = static_cast<u32>(s);
    cf.s_const = HasConstantReg(s);
  }
  if (tflags & (ReadsT | WritesT))
  {
    cf.t_reg = static_cast<u32>(t);
    if (tflags & ReadsT)
    {
      MarkRegsNeeded(GuestRegister, t);
      cf.t_const = HasConstantReg(t);
    }
  }
  if (tflags & ReadsLO)
  {
    MarkRegsNeeded(GuestRegister, Reg::lo);
    cf.lo_const = HasConstantReg(Reg::lo);
  }
  if (tflags & ReadsHI)
  {
    MarkRegsNeeded(GuestRegister, Reg::hi);
    cf.hi_const = HasConstantReg(Reg::hi);
  }

  // With every input known the result is computed now, and no host register is touched.
  if (const_func && (!(tflags & ReadsS) || cf.s_const) && (!(tflags & ReadsT) || cf.t_const) &&
      (!(tflags & ReadsLO) || cf.lo_const) && (!(tflags & ReadsHI) || cf.hi_const))
  {
    (this->*const_func)(cf);
    return;
  }

  UpdateHostRegCounters();

  // bltzal/bgezal write ra before their delay slot runs: a slot that reads ra must stay behind the link.
  const bool links_ra = instruction->op() == 0x01 && (instruction->rt() & 0x1E) == 0x10;
  if ((tflags & SwappableDelaySlot) &&
      TrySwapDelaySlot((tflags & ReadsS) ? s : Reg::zero, cf.MipsT(), links_ra ? Reg::ra : Reg::zero))
  {
    // Compiling the slot released all pins, so the operands are pinned once more. The slot cannot
    // have changed them; TrySwapDelaySlot refuses when it writes an operand.
    if (tflags & ReadsS)
      MarkRegsNeeded(GuestRegister, s);
    if (tflags & ReadsT)
      MarkRegsNeeded(GuestRegister, t);
    if (tflags & ReadsLO)
      MarkRegsNeeded(GuestRegister, Reg::lo);
    if (tflags & ReadsHI)
      MarkRegsNeeded(GuestRegister, Reg::hi);
    cf.swapped_delay_slot = true;
  }

  // A constant source that is also the destination has to go into a host register. Allocating the
  // destination as Dirty forgets the constant, and the handler would then find no value: with r4
  // known as 8, addu r4, r4, r5 needs the 8 loaded first.
  const bool d_writes = (tflags & WritesD) && rd != Reg::zero;
  if ((tflags & ReadsS) && ((tflags & ForceHostS) || !HasConstantReg(s) || (d_writes && rd == s)))
  {
    cf.s_host = AllocateHostReg(Readable, GuestRegister, s);
    cf.s_in_host = true;
    cf.s_const = false;
  }
  if ((tflags & ReadsT) && ((tflags & (ForceHostT | WritesT)) || !HasConstantReg(t) || (d_writes && rd == t)))
  {
    cf.t_host = AllocateHostReg(Readable, GuestRegister, t);
    cf.t_in_host = true;
    cf.t_const = false;
  }

  // A register only written is allocated without Readable, which spares the load of its old value.
  if (tflags & (ReadsLO | WritesLO))
  {
    cf.lo_host = AllocateHostReg(((tflags & ReadsLO) ? Readable : 0) | ((tflags & WritesLO) ? Dirty : 0), GuestRegister,
                                 Reg::lo);
    cf.lo_in_host = true;
    cf.lo_const = false;
  }
  if (tflags & (ReadsHI | WritesHI))
  {
    cf.hi_host = AllocateHostReg(((tflags & ReadsHI) ? Readable : 0) | ((tflags & WritesHI) ? Dirty : 0), GuestRegister,
                                 Reg::hi);
    cf.hi_in_host = true;
    cf.hi_const = false;
  }

  const HostRegAllocType dest_type = (tflags & LoadDelay) ? NextLoadDelayValue : GuestRegister;

  if ((tflags & CanOverflow) && exceptions)
  {
    // The result goes to a temporary, so that if the handler's overflow check raises, the
    // destination still has its old value.
    const u32 temp = AllocateTempHostReg();
    if (tflags & WritesD)
    {
      cf.d_host = temp;
      cf.d_in_host = true;
    }
    else if (tflags & WritesT)
    {
      cf.t_host = temp;
      cf.t_in_host = true;
    }

    (this->*func)(cf);

    const Reg dest = (tflags & WritesD) ? rd : rt;
    if (dest != Reg::zero)
    {
      // Only now, past the check, may the old destination be given up.
      DeleteMIPSReg(dest, false);
      RenameHostReg(temp, Dirty, dest_type, dest);
    }
    else
    {
      FreeHostReg(temp);
    }
    return;
  }

  if (tflags & (WritesD | WritesT))
  {
    const Reg dest = (tflags & WritesD) ? rd : rt;
    if (dest != Reg::zero)
    {
      u32 dest_host;
      // If the first operand is not read again, its host register becomes the destination: in addu
      // r5, r4, r6 with r4 finished, the host register of r4 turns into r5. A dirty r4 is stored
      // first.
      if (cf.s_in_host && dest != s && (s == Reg::zero || !IsReadLater(s)))
      {
        const u32 sh = cf.s_host;
        FlushHostReg(sh);
        DeleteMIPSReg(dest, false);
        CancelLoadDelaysToReg(dest);
        HostRegSlot& ra = host_regs[sh];
        ra.type = dest_type;
        ra.reg = dest;
        ra.flags |= Readable | Dirty;
        // A load's result is not the register's value yet; it is entered as the next delayed load
        // for UpdateLoadDelay to move along.
        if (dest_type == NextLoadDelayValue)
        {
          next_delayed_reg = dest;
          next_delayed_value_host = sh;
        }
        dest_host = sh;
      }
      else
      {
        dest_host = AllocateHostReg(Dirty, dest_type, dest);
      }

      if (tflags & WritesD)
      {
        cf.d_host = dest_host;
        cf.d_in_host = true;
      }
      else
      {
        cf.t_host = dest_host;
        cf.t_in_host = true;
      }
    }
  }

  (this->*func)(cf);
}

// Handles moves and the arithmetic that amounts to one, as far as possible without emitting code:
// a constant is just recorded for dst, and a source not read again gives its host register away.
void Compiler::CompileMoveRegTemplate(Reg dst, Reg src, bool pgxp_move)
{
  if (dst == Reg::zero)
    return;
  if (dst == src)
  {
    // The value stays, but the write still cancels a load in flight to it (addu r, r, zero in a load delay slot).
    CancelLoadDelaysToReg(dst);
    return;
  }

  if (HasConstantReg(src))
  {
    DeleteMIPSReg(dst, false);
    SetConstantReg(dst, GetConstantRegU32(src));
  }
  else
  {
    const u32 srcreg = AllocateHostReg(Readable, GuestRegister, src);
    // Both values are wanted from here on, so this is the one case that needs a host copy.
    if (src != Reg::zero && IsReadLater(src))
    {
      const u32 dstreg = AllocateHostReg(Dirty, GuestRegister, dst);
      CopyHostReg(dstreg, srcreg);
      // Turns the new register from write-only into readable, so the tracker call below can take
      // it as an argument.
      ClearHostRegNeeded(dstreg);
    }
    else
    {
      // src gives up its host register, so its value has to reach the state before the entry is
      // renamed.
      FlushHostReg(srcreg);
      DeleteMIPSReg(dst, false);
      CancelLoadDelaysToReg(dst);
      HostRegSlot& ra = host_regs[srcreg];
      ra.reg = dst;
      ra.flags |= Readable | Dirty;
    }
  }

  if (g_settings.gpu_pgxp_enable && pgxp_move)
  {
    // The two register numbers share one argument, dst in the second byte: a move to 2 from 4
    // passes 0x204.
    GeneratePGXPCallWithMIPSRegs(reinterpret_cast<const void*>(&CPU::PGXP::CPU_MOVE_Packed),
                                 (static_cast<u32>(dst) << 8) | static_cast<u32>(src), dst);
  }
}

void Compiler::CompileLoadStoreTemplate(LoadStoreTemplateFunc func, MemoryAccessSize size, bool store, bool sign,
                                        u32 tflags)
{
  const Instruction inst = *instruction;
  const Reg rs = static_cast<Reg>(inst.rs());
  const Reg rt = static_cast<Reg>(inst.rt());

  if (tflags & GteStall)
    StallUntilGTEComplete();

  CompileFlags cf = {};
  if (tflags & ReadsS)
  {
    MarkRegsNeeded(GuestRegister, rs);
    cf.s_reg = static_cast<u32>(rs);
  }
  if (tflags & (ReadsT | WritesT))
  {
    cf.t_reg = static_cast<u32>(rt);
    if (tflags & ReadsT)
      MarkRegsNeeded(GuestRegister, rt);
  }

  UpdateHostRegCounters();

  // Fastmem is given up when an access might need more than a host memory access: exceptions to
  // raise, an isolated cache, or a pc that has faulted before.
  bool use_fastmem = CodeCache::IsUsingFastmem() && !AreExceptionsEnabled() && !SpecIsCacheIsolated() &&
                     !CodeCache::HasPreviouslyFaultedOnPC(instruction_pc);

  // addr is certain and may be built into the code. spec_addr may also be a guess and serves only
  // to choose between ways of compiling that work for any address.
  std::optional<u32> addr;
  std::optional<u32> spec_addr;
  if (HasConstantReg(rs))
  {
    // The immediate is sign-extended and the sum wraps: 0x80010000 with immediate -4 gives
    // 0x8000FFFC.
    addr = GetConstantRegU32(rs) + inst.imm_sext32();
    spec_addr = addr;
    cf.s_const = true;
    use_fastmem = use_fastmem && Bus::CanUseFastmemForAddress(*addr);
  }
  else
  {
    spec_addr = SpecExec_LoadStoreAddr();
    if (spec_addr)
      use_fastmem = use_fastmem && Bus::CanUseFastmemForAddress(*spec_addr);
    // A base that is not cached is normally left to the handler, which can load it without keeping
    // a register for it.
    if (const std::optional<u32> hreg = CheckHostReg(Readable, GuestRegister, rs))
    {
      cf.s_host = *hreg;
      cf.s_in_host = true;
    }
    else if (use_fastmem && rs != Reg::zero && IsReadLater(rs) && !g_settings.gpu_pgxp_enable)
    {
      // A base that later instructions read again (a structure's pointer, say) is read from the state once.
      cf.s_host = AllocateHostReg(Readable, GuestRegister, rs);
      cf.s_in_host = true;
    }
  }

  if (tflags & ReadsT)
  {
    if (HasConstantReg(rt))
    {
      cf.t_const = true;
    }
    else if (const std::optional<u32> hreg = CheckHostReg(Readable, GuestRegister, rt))
    {
      cf.t_host = *hreg;
      cf.t_in_host = true;
    }
  }

  (this->*func)(cf, size, sign, use_fastmem, addr);

  // A store into the block's own range would leave the instructions after it compiled from old
  // words. The block ends after the store, so what follows is compiled apart. A wrong guess only
  // makes the block shorter. Addresses above 0xBFFFFFFF do not map onto RAM and are left out.
  if (store && !block_ended && !in_delay_slot && spec_addr && *spec_addr <= 0xBFFFFFFFu)
  {
    const auto phys = [](u32 a) { return a & ((a & 0x80000000u) ? 0x1FFFFFFFu : 0x7FFFFFFFu); };
    const u32 taddr = phys(*spec_addr);
    const u32 start = phys(block->pc);
    const u32 end = phys(block->pc + block->size * 4);
    if (taddr >= start && taddr < end)
    {
      WARNING_LOG("Instruction {:08X} speculatively writes to {:08X} inside block {:08X}-{:08X}. Truncating block.",
                  instruction_pc, taddr, start, end);
      TruncateBlock();
    }
  }
}

//////////////////////////////////////////////////////////////////////////
// Host-neutral handlers and constant forms
//////////////////////////////////////////////////////////////////////////

void Compiler::MIPSSignedDivide(s32 num, s32 denom, u32* lo, u32* hi)
{
  // The CPU does not trap here but leaves fixed results: 7 / 0 gives hi = 7 and lo = 0xFFFFFFFF,
  // and -7 / 0 gives hi = -7 and lo = 1. The next case, 0x80000000 / -1, overflows in C++ and must
  // not reach the division operator.
  if (denom == 0)
  {
    *hi = static_cast<u32>(num);
    *lo = (num < 0) ? 1u : 0xFFFFFFFFu;
  }
  else if (static_cast<u32>(num) == 0x80000000u && denom == -1)
  {
    *hi = 0;
    *lo = 0x80000000u;
  }
  else
  {
    *lo = static_cast<u32>(num / denom);
    *hi = static_cast<u32>(num % denom);
  }
}

void Compiler::MIPSUnsignedDivide(u32 num, u32 denom, u32* lo, u32* hi)
{
  // Division by zero leaves the dividend in hi and all ones in lo: 7 / 0 gives hi = 7 and lo =
  // 0xFFFFFFFF.
  if (denom == 0)
  {
    *hi = num;
    *lo = 0xFFFFFFFFu;
  }
  else
  {
    *lo = num / denom;
    *hi = num % denom;
  }
}

void Compiler::Compile_j()
{
  // The top four bits come from the delay slot's address: with fetch_pc 0x80010004 and a target
  // field of 0x4000 the jump goes to 0x80010000. Taken before the slot is compiled, which moves
  // fetch_pc.
  const u32 target = (fetch_pc & 0xF0000000u) + (instruction->target() << 2);
  delay_slot_taken = true;
  CompileBranchDelaySlot(true);
  EndBlock(target, true);
}

void Compiler::Compile_jal()
{
  // Set before the delay slot is compiled, because an instruction in the slot already sees the new
  // ra. fetch_pc + 4 is the address after the slot.
  SetConstantReg(Reg::ra, fetch_pc + 4);
  Compile_j();
}

void Compiler::Compile_jr_const(CompileFlags cf)
{
  const u32 target = GetConstantRegU32(cf.MipsS());
  if ((target & 3) != 0 && AreExceptionsEnabled())
  {
    // Must come first: EndBlockWithBranchTargetException reads the target back from bad_vaddr.
    StoreConstantToCPUPointer(target, &g_state.cop0_regs.bad_vaddr);
    EndBlockWithBranchTargetException();
    return;
  }
  // Set ahead of the slot, so that an exception raised in it can report whether the branch was
  // taken.
  delay_slot_taken = true;
  CompileBranchDelaySlot(true);
  EndBlock(target, true);
}

void Compiler::Compile_jalr_const(CompileFlags cf)
{
  // With rd = rs the jump still goes to the old rs: the target is taken before the link is written.
  const u32 target = GetConstantRegU32(cf.MipsS());
  if (MipsD() != Reg::zero)
    SetConstantReg(MipsD(), fetch_pc + 4);
  if ((target & 3) != 0 && AreExceptionsEnabled())
  {
    StoreConstantToCPUPointer(target, &g_state.cop0_regs.bad_vaddr);
    EndBlockWithBranchTargetException();
    return;
  }
  delay_slot_taken = true;
  CompileBranchDelaySlot(true);
  EndBlock(target, true);
}

void Compiler::Compile_b_const(CompileFlags cf)
{
  // Bit 0 of rt picks the condition, 0 for less than zero and 1 for its opposite. Comparing that
  // bit with the sign gives the outcome: bgez with 5 is true != false, so taken; bltz with -1 is
  // false != true, so taken too.
  const u32 rt = instruction->rt();
  // bltzal/bgezal with rs = ra compare the old ra.
  const bool taken = ((rt & 1) != 0) != (GetConstantRegS32(cf.MipsS()) < 0);
  if ((rt & 0x1E) == 0x10)
    SetConstantReg(Reg::ra, fetch_pc + (cf.swapped_delay_slot ? 0 : 4));
  // Worked out before the slot moves fetch_pc on. At the end of this method the same fetch_pc
  // serves as the not-taken address.
  const u32 target = GetConditionalBranchTarget(cf);
  delay_slot_taken = taken;
  CompileBranchDelaySlot(true);
  EndBlock(taken ? target : fetch_pc, true);
}

void Compiler::Compile_b(CompileFlags cf)
{
  const u32 rt = instruction->rt();
  // The link is written even if the branch is not taken. GetBranchReturnAddress is needed here
  // because the slot may already have been compiled.
  if ((rt & 0x1E) == 0x10)
    SetConstantReg(Reg::ra, GetBranchReturnAddress(cf));
  Compile_bxx(cf, (rt & 1) ? BranchCondition::GreaterEqualZero : BranchCondition::LessThanZero);
}

// Decides a branch whose operands are known, so that only one exit is emitted. The comparisons are
// signed, and those with zero leave t unused.
void Compiler::Compile_bxx_const(CompileFlags cf, BranchCondition cond)
{
  const s32 s = GetConstantRegS32(cf.MipsS());
  const s32 t = GetConstantRegS32(cf.MipsT());
  bool taken;
  switch (cond)
  {
  case BranchCondition::Equal:
    taken = (s == t);
    break;
  case BranchCondition::NotEqual:
    taken = (s != t);
    break;
  case BranchCondition::GreaterThanZero:
    taken = (s > 0);
    break;
  case BranchCondition::GreaterEqualZero:
    taken = (s >= 0);
    break;
  case BranchCondition::LessThanZero:
    taken = (s < 0);
    break;
  case BranchCondition::LessEqualZero:
    taken = (s <= 0);
    break;
  default:
    Panic("Unhandled condition");
  }
  const u32 target = GetConditionalBranchTarget(cf);
  delay_slot_taken = taken;
  CompileBranchDelaySlot(true);
  EndBlock(taken ? target : fetch_pc, true);
}

void Compiler::Compile_beq(CompileFlags cf)
{
  Compile_bxx(cf, BranchCondition::Equal);
}
void Compiler::Compile_bne(CompileFlags cf)
{
  Compile_bxx(cf, BranchCondition::NotEqual);
}
void Compiler::Compile_blez(CompileFlags cf)
{
  Compile_bxx(cf, BranchCondition::LessEqualZero);
}
void Compiler::Compile_bgtz(CompileFlags cf)
{
  Compile_bxx(cf, BranchCondition::GreaterThanZero);
}
void Compiler::Compile_beq_const(CompileFlags cf)
{
  Compile_bxx_const(cf, BranchCondition::Equal);
}
void Compiler::Compile_bne_const(CompileFlags cf)
{
  Compile_bxx_const(cf, BranchCondition::NotEqual);
}
void Compiler::Compile_blez_const(CompileFlags cf)
{
  Compile_bxx_const(cf, BranchCondition::LessEqualZero);
}
void Compiler::Compile_bgtz_const(CompileFlags cf)
{
  Compile_bxx_const(cf, BranchCondition::GreaterThanZero);
}

void Compiler::Compile_lui()
{
  const Reg rt = static_cast<Reg>(instruction->rt());
  // Needs no operand, so the result is a constant every time and costs no host code until it is
  // flushed.
  if (rt != Reg::zero)
    SetConstantReg(rt, instruction->imm_zext32() << 16);
  if (g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_cpu)
    GeneratePGXPCallWithMIPSRegs(reinterpret_cast<const void*>(&CPU::PGXP::CPU_LUI), instruction->bits);
}

void Compiler::Compile_mfc0(CompileFlags cf)
{
  const u32 reg = instruction->rd();
  const u32* ptr = GetCop0RegPtr(reg);
  if (!ptr)
  {
    ERROR_LOG("Read from unknown cop0 reg {}", reg);
    Compile_Fallback();
    return;
  }
  // t_host was allocated by CompileTemplate as the next delayed load, so the value reaches rt one
  // instruction late, as for a load from memory.
  LoadHostRegFromCPUPointer(cf.t_host, ptr);
}

namespace
{
u32 ShiftAmount(const Instruction* inst)
{
  return inst->shamt();
}
} // namespace

// The operands go through cf and not the instruction word, because CompileTemplate may have
// swapped them.
#define CONST_S() GetConstantRegU32(cf.MipsS())
#define CONST_T() GetConstantRegU32(cf.MipsT())
#define IMM() instruction->imm_sext32()
#define ZIMM() instruction->imm_zext32()
#define RT() static_cast<Reg>(instruction->rt())

void Compiler::Compile_sll_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), CONST_T() << ShiftAmount(instruction));
}
void Compiler::Compile_srl_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), CONST_T() >> ShiftAmount(instruction));
}
void Compiler::Compile_sra_const(CompileFlags cf)
{
  // The signed cast makes the shift copy the sign: 0x80000000 shifted by 4 gives 0xF8000000.
  SetConstantReg(MipsD(), static_cast<u32>(static_cast<s32>(CONST_T()) >> ShiftAmount(instruction)));
}
void Compiler::Compile_sllv_const(CompileFlags cf)
{
  // The CPU uses only the low five bits of the amount, so 33 shifts by 1. Without the mask a shift
  // of 32 or more would be undefined in C++.
  SetConstantReg(MipsD(), CONST_T() << (CONST_S() & 31));
}
void Compiler::Compile_srlv_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), CONST_T() >> (CONST_S() & 31));
}
void Compiler::Compile_srav_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), static_cast<u32>(static_cast<s32>(CONST_T()) >> (CONST_S() & 31)));
}
void Compiler::Compile_mult_const(CompileFlags cf)
{
  // Both operands are widened with their sign: -1 times 2 gives hi = 0xFFFFFFFF and lo =
  // 0xFFFFFFFE, where the unsigned form below gives hi = 1 for the same bits.
  const u64 res =
      static_cast<u64>(static_cast<s64>(static_cast<s32>(CONST_S())) * static_cast<s64>(static_cast<s32>(CONST_T())));
  SetConstantReg(Reg::hi, static_cast<u32>(res >> 32));
  SetConstantReg(Reg::lo, static_cast<u32>(res));
}
void Compiler::Compile_multu_const(CompileFlags cf)
{
  const u64 res = static_cast<u64>(CONST_S()) * static_cast<u64>(CONST_T());
  SetConstantReg(Reg::hi, static_cast<u32>(res >> 32));
  SetConstantReg(Reg::lo, static_cast<u32>(res));
}
void Compiler::Compile_div_const(CompileFlags cf)
{
  u32 lo, hi;
  MIPSSignedDivide(static_cast<s32>(CONST_S()), static_cast<s32>(CONST_T()), &lo, &hi);
  SetConstantReg(Reg::hi, hi);
  SetConstantReg(Reg::lo, lo);
}
void Compiler::Compile_divu_const(CompileFlags cf)
{
  u32 lo, hi;
  MIPSUnsignedDivide(CONST_S(), CONST_T(), &lo, &hi);
  SetConstantReg(Reg::hi, hi);
  SetConstantReg(Reg::lo, lo);
}
// Returns true when it has ended the block with an overflow exception, and the caller must then
// return without writing the result. With exceptions off it returns false and the sum just wraps.
bool Compiler::RaiseOverflowIfConstantOverflows(u32 a, u32 b, bool subtract)
{
  const u32 r = subtract ? (a - b) : (a + b);
  // Signed overflow shows in the sign bits. For 0x7FFFFFFF + 1 the result 0x80000000 differs in
  // sign from both operands. For 0x80000000 - 1 the operands differ in sign and the result
  // 0x7FFFFFFF differs from the first.
  const bool overflow =
      subtract ? ((((a ^ b) & (a ^ r)) & 0x80000000u) != 0) : ((((r ^ a) & (r ^ b)) & 0x80000000u) != 0);
  if (!overflow || !AreExceptionsEnabled())
    return false;
  // A folded overflow traps as the compiled one does, leaving the destination alone.
  EndBlockWithException(Exception::OV);
  return true;
}

void Compiler::Compile_add_const(CompileFlags cf)
{
  if (RaiseOverflowIfConstantOverflows(CONST_S(), CONST_T(), false))
    return;
  // A trapping add to register zero does get here, so that it can raise. Its result must not be
  // recorded, or register zero would no longer be the constant 0.
  if (MipsD() != Reg::zero)
    SetConstantReg(MipsD(), CONST_S() + CONST_T());
}
void Compiler::Compile_addu_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), CONST_S() + CONST_T());
}
void Compiler::Compile_sub_const(CompileFlags cf)
{
  if (RaiseOverflowIfConstantOverflows(CONST_S(), CONST_T(), true))
    return;
  if (MipsD() != Reg::zero)
    SetConstantReg(MipsD(), CONST_S() - CONST_T());
}
void Compiler::Compile_subu_const(CompileFlags cf)
{
  // Register zero needs no test in the forms that cannot trap, as CompileTemplate returns for it
  // before calling them.
  SetConstantReg(MipsD(), CONST_S() - CONST_T());
}
void Compiler::Compile_and_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), CONST_S() & CONST_T());
}
void Compiler::Compile_or_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), CONST_S() | CONST_T());
}
void Compiler::Compile_xor_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), CONST_S() ^ CONST_T());
}
void Compiler::Compile_nor_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), ~(CONST_S() | CONST_T()));
}
void Compiler::Compile_slt_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), (static_cast<s32>(CONST_S()) < static_cast<s32>(CONST_T())) ? 1u : 0u);
}
void Compiler::Compile_sltu_const(CompileFlags cf)
{
  SetConstantReg(MipsD(), (CONST_S() < CONST_T()) ? 1u : 0u);
}
void Compiler::Compile_addi_const(CompileFlags cf)
{
  if (RaiseOverflowIfConstantOverflows(CONST_S(), IMM(), false))
    return;
  if (RT() != Reg::zero)
    SetConstantReg(RT(), CONST_S() + IMM());
}
void Compiler::Compile_addiu_const(CompileFlags cf)
{
  SetConstantReg(RT(), CONST_S() + IMM());
}
void Compiler::Compile_slti_const(CompileFlags cf)
{
  SetConstantReg(RT(), (static_cast<s32>(CONST_S()) < static_cast<s32>(IMM())) ? 1u : 0u);
}
void Compiler::Compile_sltiu_const(CompileFlags cf)
{
  // The immediate is sign-extended and then compared as unsigned: -1 becomes 0xFFFFFFFF, so the
  // result is 1 for every value but 0xFFFFFFFF itself.
  SetConstantReg(RT(), (CONST_S() < IMM()) ? 1u : 0u);
}
void Compiler::Compile_andi_const(CompileFlags cf)
{
  // The logical immediates are zero-extended: 0x8000 stays 0x00008000, whereas addiu would make it
  // 0xFFFF8000.
  SetConstantReg(RT(), CONST_S() & ZIMM());
}
void Compiler::Compile_ori_const(CompileFlags cf)
{
  SetConstantReg(RT(), CONST_S() | ZIMM());
}
void Compiler::Compile_xori_const(CompileFlags cf)
{
  SetConstantReg(RT(), CONST_S() ^ ZIMM());
}

#undef CONST_S
#undef CONST_T
#undef IMM
#undef ZIMM
#undef RT

//////////////////////////////////////////////////////////////////////////
// COP0 and GTE register tables
//////////////////////////////////////////////////////////////////////////

const u32* Compiler::GetCop0RegPtr(u32 reg)
{
  // Gives the address of the register's field in the CPU state, or null for a number not in the
  // list, which Compile_mfc0 answers with the interpreter.
  Cop0Registers& c = g_state.cop0_regs;
  switch (reg)
  {
  case 3:
    return &c.bpc;
  case 5:
    return &c.bda;
  case 6:
    return &c.tar;
  case 7:
    return &c.dcic;
  case 8:
    return &c.bad_vaddr;
  case 9:
    return &c.bdam;
  case 11:
    return &c.bpcm;
  case 12:
    return &c.sr;
  case 13:
    return &c.cause;
  case 14:
    return &c.epc;
  case 15:
    return &c.prid;
  default:
    return nullptr;
  }
}

u32 Compiler::GetCop0RegWriteMask(u32 reg)
{
  // The bits a guest write may change; the rest keep their old value. Zero means that a write
  // changes nothing, as for bad_vaddr, epc and prid. The mask for SR is repeated in SpecExec_mtc0
  // and the two must stay equal.
  switch (reg)
  {
  case 3:
  case 5:
  case 9:
  case 11:
    return 0xFFFFFFFFu;
  case 7:
    return 0xFF80F03Fu;
  case 12:
    return 0xF27FFF3Fu;
  case 13:
    // Only the two software interrupt bits of CAUSE, 8 and 9, can be written.
    return 0x00000300u;
  default:
    return 0;
  }
}

// Indexed by access size and then by sign, 1 being signed. Bytes share one function for both, and
// a word has nothing to extend, so its signed entry is null; the decoder asks for words as
// unsigned.
const void* const Compiler::s_pgxp_mem_load_functions[3][2] = {
    {reinterpret_cast<const void*>(&CPU::PGXP::CPU_LBx), reinterpret_cast<const void*>(&CPU::PGXP::CPU_LBx)},
    {reinterpret_cast<const void*>(&CPU::PGXP::CPU_LHU), reinterpret_cast<const void*>(&CPU::PGXP::CPU_LH)},
    {reinterpret_cast<const void*>(&CPU::PGXP::CPU_LW), nullptr},
};
const void* const Compiler::s_pgxp_mem_store_functions[3] = {
    reinterpret_cast<const void*>(&CPU::PGXP::CPU_SB),
    reinterpret_cast<const void*>(&CPU::PGXP::CPU_SH),
    reinterpret_cast<const void*>(&CPU::PGXP::CPU_SW),
};

// Tells a handler where a GTE register lives and what has to happen to a value on its way there or
// back, so that simple transfers can be emitted inline and only the rest need a call.
std::pair<u32*, Compiler::GteRegAccess> Compiler::GetGTERegisterPointer(u32 index, bool writing)
{
  u32* const regs = g_state.gte_regs;
  if (!writing)
  {
    // Reading SXYP gives the newest entry of the screen position FIFO, which is register 14.
    if (index == 15)
      return {&regs[14], GteRegAccess::Direct};
    // The packed colour registers are worked out when they are read, so a plain load of their word
    // would not do.
    if (index == 28 || index == 29)
      return {&regs[index], GteRegAccess::CallHandler};
    return {&regs[index & 63], GteRegAccess::Direct};
  }

  switch (GTE::GetRegisterWriteKind(index))
  {
  case GTE::RegisterWriteKind::SignExtend16:
    return {&regs[index], GteRegAccess::SignExtend16};
  case GTE::RegisterWriteKind::ZeroExtend16:
    return {&regs[index], GteRegAccess::ZeroExtend16};
  case GTE::RegisterWriteKind::Word:
    return {&regs[index & 63], GteRegAccess::Direct};
  case GTE::RegisterWriteKind::Special:
    break;
  }

  switch (index)
  {
  case 15:
    // A write to SXYP pushes a new position, which moves the older entries along, so it cannot be
    // a single store.
    return {&regs[15], GteRegAccess::PushFIFO};
  case 29:
  case 31:
    // ORGB and LZCR hold results and are read-only; the write is dropped.
    return {&regs[index], GteRegAccess::Ignore};
  default: // IRGB, LZCS and FLAG
    return {&regs[index], GteRegAccess::CallHandler};
  }
}

//////////////////////////////////////////////////////////////////////////
// Speculative values
//////////////////////////////////////////////////////////////////////////

void Compiler::InitSpeculativeRegs()
{
  // The guesses start from the registers as they are at the moment of compiling. A later run of
  // the block may bring other values, so they may guide a choice but must not be taken as facts.
  for (u32 i = 0; i < NUM_GUEST_REGS; i++)
    spec_regs[i] = g_state.regs.r[i];
  spec_sr = g_state.cop0_regs.sr;
  spec_memory.clear();
}

void Compiler::InvalidateSpeculativeValues()
{
  for (u32 i = 0; i < NUM_GUEST_REGS; i++)
    spec_regs[i].reset();
  // Register zero stays known whatever happened to the rest.
  spec_regs[0] = 0u;
  spec_memory.clear();
  spec_sr.reset();
}

Compiler::SpecValue Compiler::SpecReadReg(Reg reg) const
{
  return spec_regs[static_cast<u32>(reg)];
}

void Compiler::SpecWriteReg(Reg reg, SpecValue value)
{
  if (reg != Reg::zero)
    spec_regs[static_cast<u32>(reg)] = value;
}

void Compiler::SpecInvalidateReg(Reg reg)
{
  SpecWriteReg(reg, std::nullopt);
}

void Compiler::SpecCopyReg(Reg dst, Reg src)
{
  SpecWriteReg(dst, SpecReadReg(src));
}

Compiler::SpecValue Compiler::SpecReadMem(u32 address) const
{
  // Values the block itself has stored come first. An entry may also be empty, meaning that an
  // unknown value was stored; it then hides the old memory content. Entries are found by exact
  // address.
  if (const auto it = spec_memory.find(address); it != spec_memory.end())
    return it->second;

  // Words are read byte by byte inside their region, so an unaligned address never reads past it.
  if ((address & 0x7FFFFC00u) == 0x1F800000u)
  {
    u32 value = 0;
    for (u32 i = 0; i < 4; i++)
      value |= static_cast<u32>(g_state.scratchpad[(address + i) & 0x3FFu]) << (i * 8);
    return value;
  }
  // RAM and its mirrors in the first 8 MB, with g_ram_mask folding the mirrors together. Other
  // addresses, device registers among them, are not read at all and give an unknown value.
  if ((address & 0x1FFFFFFFu) <= 0x7FFFFFu && Bus::g_ram)
  {
    u32 value = 0;
    for (u32 i = 0; i < 4; i++)
      value |= static_cast<u32>(Bus::g_ram[(address + i) & Bus::g_ram_mask]) << (i * 8);
    return value;
  }
  return std::nullopt;
}

void Compiler::SpecWriteMem(u32 address, SpecValue value)
{
  if (const auto it = spec_memory.find(address); it != spec_memory.end())
  {
    it->second = value;
    return;
  }
  // Keeps only addresses that SpecReadMem could answer for; a value sent to a device register says
  // nothing about what reading it gives back.
  if ((address & 0x7FFFFC00u) == 0x1F800000u || (address & 0x1F800000u) == 0)
    spec_memory.emplace(address, value);
}

void Compiler::SpecInvalidateMem(u32 address)
{
  SpecWriteMem(address, std::nullopt);
}

bool Compiler::SpecIsCacheIsolated() const
{
  // Bit 16 of SR isolates the cache, and stores then do not reach RAM, so they cannot be compiled
  // as direct memory accesses. An unknown SR counts as not isolated.
  return spec_sr.has_value() && (*spec_sr & 0x10000u) != 0;
}

Compiler::SpecValue Compiler::SpecExec_LoadStoreAddr() const
{
  const SpecValue rs = SpecReadReg(static_cast<Reg>(instruction->rs()));
  if (!rs)
    return std::nullopt;
  return *rs + instruction->imm_sext32();
}

#define SPEC_RS() SpecReadReg(static_cast<Reg>(instruction->rs()))
#define SPEC_RT() SpecReadReg(static_cast<Reg>(instruction->rt()))
#define SPEC_RD_REG() static_cast<Reg>(instruction->rd())
#define SPEC_RT_REG() static_cast<Reg>(instruction->rt())

void Compiler::SpecExec_b()
{
  // Runs after the branch and its delay slot have been compiled, when fetch_pc has already reached
  // the address after the slot. That is why nothing is added here, unlike in Compile_b_const.
  if ((instruction->rt() & 0x1E) == 0x10)
    SpecWriteReg(Reg::ra, fetch_pc);
}
void Compiler::SpecExec_jal()
{
  SpecWriteReg(Reg::ra, fetch_pc);
}
void Compiler::SpecExec_jalr()
{
  if (SPEC_RD_REG() != Reg::zero)
    SpecWriteReg(SPEC_RD_REG(), fetch_pc);
}

namespace
{
// An unknown operand makes the result unknown, so a guess is never built on half of its inputs.
template<typename F>
std::optional<u32> Both(const std::optional<u32>& a, const std::optional<u32>& b, F f)
{
  if (a && b)
    return f(*a, *b);
  return std::nullopt;
}
template<typename F>
std::optional<u32> One(const std::optional<u32>& a, F f)
{
  if (a)
    return f(*a);
  return std::nullopt;
}
} // namespace

void Compiler::SpecExec_sll()
{
  const u32 sa = instruction->shamt();
  SpecWriteReg(SPEC_RD_REG(), One(SPEC_RT(), [sa](u32 t) { return t << sa; }));
}
void Compiler::SpecExec_srl()
{
  const u32 sa = instruction->shamt();
  SpecWriteReg(SPEC_RD_REG(), One(SPEC_RT(), [sa](u32 t) { return t >> sa; }));
}
void Compiler::SpecExec_sra()
{
  const u32 sa = instruction->shamt();
  SpecWriteReg(SPEC_RD_REG(), One(SPEC_RT(), [sa](u32 t) { return static_cast<u32>(static_cast<s32>(t) >> sa); }));
}
void Compiler::SpecExec_sllv()
{
  SpecWriteReg(SPEC_RD_REG(), Both(SPEC_RS(), SPEC_RT(), [](u32 s, u32 t) { return t << (s & 31); }));
}
void Compiler::SpecExec_srlv()
{
  SpecWriteReg(SPEC_RD_REG(), Both(SPEC_RS(), SPEC_RT(), [](u32 s, u32 t) { return t >> (s & 31); }));
}
void Compiler::SpecExec_srav()
{
  SpecWriteReg(SPEC_RD_REG(), Both(SPEC_RS(), SPEC_RT(),
                                   [](u32 s, u32 t) { return static_cast<u32>(static_cast<s32>(t) >> (s & 31)); }));
}
void Compiler::SpecExec_mult()
{
  const SpecValue s = SPEC_RS(), t = SPEC_RT();
  if (s && t)
  {
    const u64 res = static_cast<u64>(static_cast<s64>(static_cast<s32>(*s)) * static_cast<s64>(static_cast<s32>(*t)));
    SpecWriteReg(Reg::hi, static_cast<u32>(res >> 32));
    SpecWriteReg(Reg::lo, static_cast<u32>(res));
  }
  else
  {
    // Old guesses for hi and lo have to go as well, since the instruction overwrites both.
    SpecInvalidateReg(Reg::hi);
    SpecInvalidateReg(Reg::lo);
  }
}
void Compiler::SpecExec_multu()
{
  const SpecValue s = SPEC_RS(), t = SPEC_RT();
  if (s && t)
  {
    const u64 res = static_cast<u64>(*s) * static_cast<u64>(*t);
    SpecWriteReg(Reg::hi, static_cast<u32>(res >> 32));
    SpecWriteReg(Reg::lo, static_cast<u32>(res));
  }
  else
  {
    SpecInvalidateReg(Reg::hi);
    SpecInvalidateReg(Reg::lo);
  }
}
void Compiler::SpecExec_div()
{
  const SpecValue s = SPEC_RS(), t = SPEC_RT();
  if (s && t)
  {
    u32 lo, hi;
    // Uses the same helper as the constant folding, so division by zero and the overflowing case
    // give equal results in both places.
    MIPSSignedDivide(static_cast<s32>(*s), static_cast<s32>(*t), &lo, &hi);
    SpecWriteReg(Reg::hi, hi);
    SpecWriteReg(Reg::lo, lo);
  }
  else
  {
    SpecInvalidateReg(Reg::hi);
    SpecInvalidateReg(Reg::lo);
  }
}
void Compiler::SpecExec_divu()
{
  const SpecValue s = SPEC_RS(), t = SPEC_RT();
  if (s && t)
  {
    u32 lo, hi;
    MIPSUnsignedDivide(*s, *t, &lo, &hi);
    SpecWriteReg(Reg::hi, hi);
    SpecWriteReg(Reg::lo, lo);
  }
  else
  {
    SpecInvalidateReg(Reg::hi);
    SpecInvalidateReg(Reg::lo);
  }
}

#define SPEC_RRR(name, expr)                                                                                           \
  void Compiler::SpecExec_##name()                                                                                     \
  {                                                                                                                    \
    SpecWriteReg(SPEC_RD_REG(), Both(SPEC_RS(), SPEC_RT(), [](u32 s, u32 t) -> u32 { return expr; }));                 \
  }
// The trapping add and sub are guessed like their plain forms, with wrap-around; a trap would
// leave the block anyway.
SPEC_RRR(add, s + t)
SPEC_RRR(addu, s + t)
SPEC_RRR(sub, s - t)
SPEC_RRR(subu, s - t)
SPEC_RRR(and, s& t)
SPEC_RRR(or, s | t)
SPEC_RRR(xor, s ^ t)
SPEC_RRR(nor, ~(s | t))
SPEC_RRR(slt, (static_cast<s32>(s) < static_cast<s32>(t)) ? 1u : 0u)
SPEC_RRR(sltu, (s < t) ? 1u : 0u)
#undef SPEC_RRR

#define SPEC_RI(name, expr)                                                                                            \
  void Compiler::SpecExec_##name()                                                                                     \
  {                                                                                                                    \
    const u32 imm = instruction->imm_sext32();                                                                         \
    const u32 zimm = instruction->imm_zext32();                                                                        \
    SpecWriteReg(SPEC_RT_REG(), One(SPEC_RS(),                                                                         \
                                    [imm, zimm](u32 s) -> u32                                                          \
                                    {                                                                                  \
                                      (void)imm;                                                                       \
                                      (void)zimm;                                                                      \
                                      return expr;                                                                     \
                                    }));                                                                               \
  }
SPEC_RI(addi, s + imm)
SPEC_RI(addiu, s + imm)
SPEC_RI(slti, (static_cast<s32>(s) < static_cast<s32>(imm)) ? 1u : 0u)
SPEC_RI(sltiu, (s < imm) ? 1u : 0u)
SPEC_RI(andi, s& zimm)
SPEC_RI(ori, s | zimm)
SPEC_RI(xori, s ^ zimm)
#undef SPEC_RI

void Compiler::SpecExec_lui()
{
  SpecWriteReg(SPEC_RT_REG(), instruction->imm_zext32() << 16);
}

// The value is looked up as a word starting at the address, so the low byte or halfword is the
// part loaded: a byte of 0x80 becomes 0xFFFFFF80 signed and 0x80 unsigned. An unknown address or
// content makes the guess for rt unknown.
void Compiler::SpecExec_lxx(MemoryAccessSize size, bool sign)
{
  const SpecValue addr = SpecExec_LoadStoreAddr();
  SpecValue value = addr ? SpecReadMem(*addr) : std::nullopt;
  if (value)
  {
    switch (size)
    {
    case MemoryAccessSize::Byte:
      value = sign ? static_cast<u32>(static_cast<s32>(static_cast<s8>(*value))) : (*value & 0xFFu);
      break;
    case MemoryAccessSize::HalfWord:
      value = sign ? static_cast<u32>(static_cast<s32>(static_cast<s16>(*value))) : (*value & 0xFFFFu);
      break;
    default:
      break;
    }
  }
  SpecWriteReg(SPEC_RT_REG(), value);
}

void Compiler::SpecExec_lwx()
{
  // The merge with the old register is not followed, so the result counts as unknown.
  SpecInvalidateReg(SPEC_RT_REG());
}

void Compiler::SpecExec_sxx(MemoryAccessSize size)
{
  const SpecValue addr = SpecExec_LoadStoreAddr();
  if (!addr)
    return;
  // An unknown value is still recorded, as an empty entry, because the old content of the address
  // no longer holds.
  SpecValue value = SPEC_RT();
  if (value)
  {
    if (size == MemoryAccessSize::Byte)
      value = *value & 0xFFu;
    else if (size == MemoryAccessSize::HalfWord)
      value = *value & 0xFFFFu;
  }
  SpecWriteMem(*addr, value);
}

void Compiler::SpecExec_swc2()
{
  if (const SpecValue addr = SpecExec_LoadStoreAddr())
    SpecInvalidateMem(*addr);
}

void Compiler::SpecExec_mfc0()
{
  // SR is the one COP0 register whose guess is kept, because of the cache isolation bit.
  if (instruction->rd() == static_cast<u32>(Cop0Reg::SR))
    SpecWriteReg(SPEC_RT_REG(), spec_sr);
  else
    SpecInvalidateReg(SPEC_RT_REG());
}

void Compiler::SpecExec_mtc0()
{
  // With the old SR unknown the new one stays unknown too, since the bits outside the mask come
  // from it.
  if (instruction->rd() != static_cast<u32>(Cop0Reg::SR) || !spec_sr)
    return;
  const SpecValue rt = SPEC_RT();
  if (rt)
  {
    constexpr u32 mask = 0xF27FFF3Fu;
    spec_sr = (*spec_sr & ~mask) | (*rt & mask);
  }
  else
  {
    spec_sr.reset();
  }
}

void Compiler::SpecExec_rfe()
{
  if (spec_sr)
    spec_sr = (*spec_sr & ~0xFu) | ((*spec_sr >> 2) & 0xFu);
}

#undef SPEC_RS
#undef SPEC_RT
#undef SPEC_RD_REG
#undef SPEC_RT_REG

} // namespace CPU::NewRec
