// A NewRec back end that emits nothing and logs every operation with its arguments, so tests can watch the
// host-neutral compiler's decisions.
#pragma once

#include "core/cpu/cpu_core.h"
#include "core/cpu/newrec/cpu_newrec_compiler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace NewRecTest
{

using CPU::Reg;
using CPU::CodeCache::Block;

// Blocks here come from aligned_alloc, so they must go back through free(). Deleting one through
// the default unique_ptr deleter would be undefined behaviour. No Block destructor runs.
struct BlockDeleter
{
  void operator()(Block* b) const { std::free(b); }
};
using BlockPtr = std::unique_ptr<Block, BlockDeleter>;

// A block record as the code cache's reader makes it: branch and delay-slot marks, the last instruction marked,
// and the decoded records after them.
inline BlockPtr MakeBlock(u32 pc, const std::vector<u32>& words)
{
  // `words` needs at least one entry: the last-instruction mark below is written at index size -
  // 1, which wraps around for a size of zero.
  const u32 size = static_cast<u32>(words.size());
  const size_t bytes = Block::AllocationSize(size);
  Block* b = static_cast<Block*>(std::aligned_alloc(alignof(Block), bytes));
  // Zeroing the whole allocation gives a defined value to every header field and info flag that
  // the code below does not set.
  std::memset(static_cast<void*>(b), 0, bytes);
  b->pc = pc;
  b->size = size;
  b->protection = CPU::CodeCache::PageProtectionMode::WriteProtected;
  u32 i = 0;
  // Carries "the previous word was a branch" into the next pass. For {branch, nop, add} only the
  // nop gets is_branch_delay_slot, and the first word never gets it, since a block does not know
  // what ran before it.
  bool delay = false;
  for (const u32 w : words)
  {
    const CPU::Instruction inst{w};
    b->Instructions()[i] = inst;
    CPU::CodeCache::InstructionInfo& info = b->InstructionsInfo()[i];
    info.pc = pc + i * 4;
    info.is_branch_instruction = CPU::IsBranchInstruction(inst);
    info.is_direct_branch_instruction = CPU::IsDirectBranchInstruction(inst);
    info.is_branch_delay_slot = delay;
    delay = info.is_branch_instruction;
    i++;
  }
  b->InstructionsInfo()[size - 1].is_last_instruction = true;
  // A second pass, because the decoded record is made from the finished info record. Inside the
  // first loop the last instruction would be decoded before is_last_instruction was set.
  for (u32 j = 0; j < size; j++)
    b->CachedInstructions()[j] = CPU::CodeCache::MakeCachedInstruction(b->Instructions()[j], b->InstructionsInfo()[j]);
  return BlockPtr(b);
}
inline BlockPtr MakeBlock(u32 pc, std::initializer_list<u32> words)
{
  return MakeBlock(pc, std::vector<u32>(words));
}

// The shared compiler drives the overrides below, and each operation it asks for becomes a line of
// text in `log`, in call order. Where a real back end would also change compile-time state, such
// as the cycle count, pc_dirty or block_ended, the override makes that change too, so that later
// decisions follow from it.
class RecordingCompiler : public CPU::NewRec::Compiler
{
public:
  // x86-64 numbering: rsp and rbp are never handed out, rbx is kept for the fastmem base.
  static constexpr u32 CALLEE_SAVED[] = {12, 13, 14, 15};
  // rsi and rdi (6 and 7) count as caller-saved, as in the System V convention; Windows x64 would
  // preserve them across calls.
  static constexpr u32 CALLER_SAVED[] = {0, 1, 2, 6, 7, 8, 9, 10, 11};
  // Charged by Compile_cop2 for every command whatever its opcode, so expected stall counts do not
  // depend on which command a test picks.
  static constexpr u32 GTE_COMMAND_TICKS = 15;

  // Start() empties this after the prologue, while Compile() empties it before compiling, so only
  // Compile() leaves the prologue's entries in it.
  std::vector<std::string> log;

  // Every access to the compiler's internals the tests make.
  using Compiler::AllocateHostReg;
  using Compiler::AllocateTempHostReg;
  using Compiler::BackupHostState;
  using Compiler::ClearHostRegsNeeded;
  using Compiler::GetFreeHostReg;
  using Compiler::HasConstantReg;
  using Compiler::HasConstantRegValue;
  using Compiler::HasDirtyConstantReg;
  using Compiler::RestoreHostState;
  using Compiler::SetConstantReg;
  using Compiler::SpecIsCacheIsolated;
  using Compiler::SpecReadReg;
  using Compiler::UpdateHostRegCounters;

  const HostRegSlot& Slot(u32 r) const { return host_regs[r]; }
  HostRegSlot& MutableSlot(u32 r) { return host_regs[r]; }
  Reg DelayedReg() const { return delayed_reg; }
  s32 Cycles() const { return cycle_count; }
  std::optional<u32> SpecSR() const { return spec_sr; }

  // Reset and prologue without compiling: the cursor stands on the block's first instruction.
  void Start(Block* b)
  {
    CPU::NewRec::FillBlockRegInfo(b);
    // Null buffers of size zero are enough here, since the overrides write no host code.
    Reset(b, nullptr, 0, nullptr, 0);
    BeginBlock();
    log.clear();
  }

  const void* Compile(Block* b)
  {
    log.clear();
    u32 near_size = 0, far_size = 0;
    return CompileBlock(b, &near_size, &far_size);
  }

  // Matches by prefix, so "add" also counts addu, addi and addiu, and "Load" also counts
  // LoadConst. Include the character that follows the name, as in "add " or "Load(", to count one
  // operation alone. An entry shorter than the prefix simply does not match.
  size_t Count(std::string_view prefix) const
  {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(),
                                             [prefix](const std::string& s)
                                             { return std::string_view(s).substr(0, prefix.size()) == prefix; }));
  }
  // Pass the previous match plus one as `from` to check order or find a second exit. Check for -1
  // first: a failed search plus one is 0, which starts again from the top.
  ptrdiff_t IndexOf(std::string_view prefix, size_t from = 0) const
  {
    for (size_t i = from; i < log.size(); i++)
    {
      if (std::string_view(log[i]).substr(0, prefix.size()) == prefix)
        return static_cast<ptrdiff_t>(i);
    }
    return -1;
  }

  // Names a pointer by where it falls in g_state. Registers are tested first and numbered by word,
  // so byte 32 of regs gives "r8". Anything outside the state becomes "ptr", which keeps host
  // addresses out of the log.
  static std::string Field(const void* ptr)
  {
    const u8* p = static_cast<const u8*>(ptr);
    const u8* base = reinterpret_cast<const u8*>(&CPU::g_state);
    if (p >= base && p < base + sizeof(CPU::g_state))
    {
      const u8* regs = reinterpret_cast<const u8*>(&CPU::g_state.regs);
      if (p >= regs && p < regs + sizeof(CPU::g_state.regs))
        return fmt::format("r{}", (p - regs) / 4);
      if (p == reinterpret_cast<const u8*>(&CPU::g_state.load_delay_value))
        return "load_delay_value";
      if (p == reinterpret_cast<const u8*>(&CPU::g_state.next_load_delay_value))
        return "next_load_delay_value";
      // A decimal byte offset, which changes whenever the layout of the CPU state does.
      return fmt::format("state+{}", p - base);
    }
    return "ptr";
  }

  // Source register 8, constant and held in host register 12, with target 9, destination in host
  // register 13 and a swapped delay slot, reads "s8c@h12 t9 d@h13 swapped". The s and t numbers
  // are printed even for instructions that do not use them; a host number appears only when its
  // in_host bit is set.
  static std::string Flags(CompileFlags cf)
  {
    std::string s = fmt::format("s{}", static_cast<u32>(cf.s_reg));
    if (cf.s_const)
      s += "c";
    if (cf.s_in_host)
      s += fmt::format("@h{}", static_cast<u32>(cf.s_host));
    s += fmt::format(" t{}", static_cast<u32>(cf.t_reg));
    if (cf.t_const)
      s += "c";
    if (cf.t_in_host)
      s += fmt::format("@h{}", static_cast<u32>(cf.t_host));
    if (cf.d_in_host)
      s += fmt::format(" d@h{}", static_cast<u32>(cf.d_host));
    if (cf.swapped_delay_slot)
      s += " swapped";
    return s;
  }

  const void* GetCurrentCodePointer() override { return nullptr; }

  void Reset(Block* b, u8* code, u32 code_space, u8* far_code, u32 far_space) override
  {
    Compiler::Reset(b, code, code_space, far_code, far_space);
    // Runs after the base reset so that these flags are the ones that stay. Registers in neither
    // list (rbx, rsp, rbp) end up without Usable.
    for (HostRegSlot& s : host_regs)
      s.flags = 0;
    for (const u32 r : CALLEE_SAVED)
      host_regs[r].flags = Usable | CalleeSaved;
    for (const u32 r : CALLER_SAVED)
      host_regs[r].flags = Usable;
  }

  void GenerateBlockProtectCheck(const u8*, const u8*, u32 size) override
  {
    log.push_back(fmt::format("ProtectCheck({})", size));
  }
  void GenerateICacheCheckAndUpdate() override { log.push_back("ICacheCheck"); }
  void GenerateCall(const void*, s32 a1, s32 a2, s32 a3) override
  {
    // The callee is not logged, so calls to different functions with equal arguments look the
    // same.
    log.push_back(fmt::format("Call({},{},{})", a1, a2, a3));
  }
  void EndBlock(const std::optional<u32>& newpc, bool do_event_test) override
  {
    // A missing newpc prints as 00000000, the same as a real target of zero. Nothing is flushed
    // here, so `cycles` is the count still pending at this exit.
    log.push_back(fmt::format("EndBlock({:08X},{}) cycles={}", newpc.value_or(0), do_event_test, cycle_count));
    block_ended = true;
  }
  void EndBlockWithException(CPU::Exception excode) override
  {
    log.push_back(fmt::format("EndBlockWithException({}) cycles={}", static_cast<u32>(excode), cycle_count));
    block_ended = true;
  }
  const void* EndCompile(u32* code_size, u32* far_code_size) override
  {
    *code_size = 0;
    *far_code_size = 0;
    // A non-null result with zero sizes: it stands for success but must not be executed.
    return this;
  }
  const char* GetHostRegName(u32 reg) const override
  {
    static constexpr const char* names[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                            "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    return reg < 16 ? names[reg] : "none";
  }
  void LoadHostRegWithConstant(u32 reg, u32 val) override { log.push_back(fmt::format("LoadConst(h{},{})", reg, val)); }
  void LoadHostRegFromCPUPointer(u32 reg, const void* ptr) override
  {
    log.push_back(fmt::format("Load(h{},{})", reg, Field(ptr)));
  }
  void StoreConstantToCPUPointer(u32 val, const void* ptr) override
  {
    // Constants are logged in decimal, unlike PCs and guest addresses: 0x80010000 appears as
    // 2147549184.
    log.push_back(fmt::format("StoreConst({},{})", val, Field(ptr)));
  }
  void StoreHostRegToCPUPointer(u32 reg, const void* ptr) override
  {
    log.push_back(fmt::format("Store(h{},{})", reg, Field(ptr)));
  }
  void CopyHostReg(u32 dst, u32 src) override { log.push_back(fmt::format("Copy(h{},h{})", dst, src)); }

  // The compile-time effects the x86-64 flush has on the cycle and GTE counters.
  void Flush(u32 flags) override
  {
    // Logged before anything changes, so the entry shows the counters the flush acts on, and
    // whatever the base flush stores comes after it.
    log.push_back(fmt::format("Flush({:X}) cycles={} gte={}", flags, cycle_count, gte_ready_cycle));
    Compiler::Flush(flags);
    if (flags & WritePC)
      pc_dirty = false;
    if (flags & WriteGteCompletion)
      gte_ready_in_state = true;
    if (flags & AddCycles)
    {
      // The GTE deadline is relative to the cycle count, so it must be rebased before the count is
      // cleared. A deadline of 20 with 5 cycles pending becomes 15; with 30 pending it has passed
      // and becomes 0.
      gte_ready_cycle = std::max(gte_ready_cycle - cycle_count, 0);
      cycle_count = 0;
    }
    // Clears the count even without AddCycles, and leaves gte_ready_cycle as it was.
    if (flags & StallGteFromState)
      cycle_count = 0;
  }

  void GeneratePGXPCallWithMIPSRegs(const void*, u32 arg1, Reg a2, Reg a3) override
  {
    log.push_back(fmt::format("PGXP({:08X},{},{})", arg1, static_cast<u32>(a2), static_cast<u32>(a3)));
  }
  void Compile_Fallback() override { log.push_back(fmt::format("Fallback({:08X})", instruction->bits)); }
  void Compile_jr(CompileFlags cf) override
  {
    log.push_back("jr " + Flags(cf));
    CompileBranchDelaySlot(true);
    // The target is a register value known only at run time, so there is no newpc to give. The
    // delay slot's entries stand between the "jr" entry and this one.
    EndBlock(std::nullopt, true);
  }
  void Compile_jalr(CompileFlags cf) override
  {
    log.push_back("jalr " + Flags(cf));
    CompileBranchDelaySlot(true);
    EndBlock(std::nullopt, true);
  }
  // Both exits start from the same compile-time state; an unswapped delay slot is compiled on each.
  void Compile_bxx(CompileFlags cf, BranchCondition cond) override
  {
    log.push_back(fmt::format("bxx{} ", static_cast<u32>(cond)) + Flags(cf));
    const u32 taken_pc = GetConditionalBranchTarget(cf);
    // Must come before the first delay slot is compiled, as that can change register slots and
    // constants. An unswapped slot is logged twice, once for each exit; a swapped one is not
    // compiled here at all.
    BackupHostState();
    if (!cf.swapped_delay_slot)
      CompileBranchDelaySlot(true);
    EndBlock(taken_pc, true);
    RestoreHostState();
    if (!cf.swapped_delay_slot)
      CompileBranchDelaySlot(true);
    EndBlock(fetch_pc, true);
  }

// `and`, `or` and `xor` are operator tokens in C++, but # and ## work on their spelling, so they
// still give "and " and Compile_and.
#define RECORD_ALU(name)                                                                                               \
  void Compile_##name(CompileFlags cf) override                                                                        \
  {                                                                                                                    \
    log.push_back(#name " " + Flags(cf));                                                                              \
  }
  // These only log: none allocates a destination register or records a result, so the slots
  // afterwards show only what the shared compiler did itself.
  RECORD_ALU(sll)
  RECORD_ALU(srl)
  RECORD_ALU(sra)
  RECORD_ALU(sllv)
  RECORD_ALU(srlv)
  RECORD_ALU(srav)
  RECORD_ALU(mult)
  RECORD_ALU(multu)
  RECORD_ALU(div)
  RECORD_ALU(divu)
  RECORD_ALU(add)
  RECORD_ALU(addu)
  RECORD_ALU(sub)
  RECORD_ALU(subu)
  RECORD_ALU(and)
  RECORD_ALU(or)
  RECORD_ALU(xor)
  RECORD_ALU(nor)
  RECORD_ALU(slt)
  RECORD_ALU(sltu)
  RECORD_ALU(addi)
  RECORD_ALU(addiu)
  RECORD_ALU(slti)
  RECORD_ALU(sltiu)
  RECORD_ALU(andi)
  RECORD_ALU(ori)
  RECORD_ALU(xori)
  RECORD_ALU(mtc0)
  RECORD_ALU(rfe)
  RECORD_ALU(mfc2)
  RECORD_ALU(mtc2)
#undef RECORD_ALU

  void Compile_cop2(CompileFlags cf) override
  {
    log.push_back("cop2 " + Flags(cf));
    AddGTETicks(GTE_COMMAND_TICKS);
  }

  void RecordLoadStore(const char* name, CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                       const std::optional<u32>& address, bool load)
  {
    log.push_back(fmt::format("{} {} size={} sign={} fastmem={} addr={}", name, Flags(cf), static_cast<u32>(size), sign,
                              use_fastmem, address ? fmt::format("{:08X}", *address) : std::string("none")));
    // A load's destination is the next delayed value, as the back ends allocate it.
    const Reg rt = static_cast<Reg>(instruction->rt());
    // A load to register zero discards its value, so it takes no host register and logs no "dest"
    // line.
    if (load && rt != Reg::zero)
    {
      // Allocated as NextLoadDelayValue rather than as rt itself, because the instruction after a
      // load still sees the old rt.
      const u32 h = AllocateHostReg(GetFlagsForNewLoadDelayedReg(), NextLoadDelayValue, rt);
      // The leading spaces are part of the entry, so a search must use "  dest", and a count of
      // "lxx" is not affected.
      log.push_back(fmt::format("  dest h{}", h));
    }
  }
  void Compile_lxx(CompileFlags cf, MemoryAccessSize size, bool sign, bool fm, const std::optional<u32>& a) override
  {
    RecordLoadStore("lxx", cf, size, sign, fm, a, true);
  }
  void Compile_lwx(CompileFlags cf, MemoryAccessSize size, bool sign, bool fm, const std::optional<u32>& a) override
  {
    RecordLoadStore("lwx", cf, size, sign, fm, a, true);
  }
  void Compile_lwc2(CompileFlags cf, MemoryAccessSize size, bool sign, bool fm, const std::optional<u32>& a) override
  {
    // Passed as no load because rt names a GTE register here; allocating it would wrongly tie up
    // the CPU register of the same number.
    RecordLoadStore("lwc2", cf, size, sign, fm, a, false);
  }
  void Compile_sxx(CompileFlags cf, MemoryAccessSize size, bool sign, bool fm, const std::optional<u32>& a) override
  {
    RecordLoadStore("sxx", cf, size, sign, fm, a, false);
  }
  void Compile_swc2(CompileFlags cf, MemoryAccessSize size, bool sign, bool fm, const std::optional<u32>& a) override
  {
    RecordLoadStore("swc2", cf, size, sign, fm, a, false);
  }
};

} // namespace NewRecTest
