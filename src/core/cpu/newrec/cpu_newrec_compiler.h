// The NewRec block compiler: the host-neutral layer (block loop, decoder, guest register model, load delays,
// delay slots, cycle accounting and speculative values). A back end emits the code through the virtual operations.
#pragma once

#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_types.h"

#include <array>
#include <bitset>
#include <optional>
#include <unordered_map>

namespace CPU::NewRec
{

// Fills each instruction's register bytes (live, read later, last reader) and read lists by a backward pass.
void FillBlockRegInfo(CodeCache::Block* block);

// Keeps a compile-time model of the guest CPU beside the code it emits. A guest value may be a
// known constant, sit in a host register or live in CPU state, and Flush moves values back to CPU
// state when code outside the model needs them. An instruction passes through a template, which
// picks registers and fills CompileFlags, then reaches a constant form here or a virtual Compile_
// operation in the back end.
class Compiler
{
public:
  static constexpr u32 NUM_HOST_REGS = 16;
  // One past the last host register index, so it must be tested for before it is used to index
  // host_regs. Its value 16 still fits the 5-bit host fields of CompileFlags.
  static constexpr u32 HOST_REG_NONE = NUM_HOST_REGS;
  // Reg::count is also used as a guest register number meaning no register, as in delayed_reg, so
  // it must not index the per-register arrays or bitsets.
  static constexpr u32 NUM_GUEST_REGS = static_cast<u32>(Reg::count);
  // Depth of the backups array, so at most two BackupHostState calls can be outstanding before a
  // RestoreHostState.
  static constexpr u32 MAX_HOST_STATE_BACKUPS = 2;

  // Bits that are combined into the u32 passed to Flush. Each names one piece of compile-time
  // state to be settled in CPU state or dropped, and the composites below cover the common exits
  // from the model.
  enum FlushRequest : u32
  {
    FlushGuestRegisters = 0x1,
    InvalidateGuestRegisters = 0x2,
    FreeCallerSaved = 0x4,
    FreeUnneededCallerSaved = 0x8,
    FreeAll = 0x10,
    WritePC = 0x20,
    WriteInstructionState = 0x40,
    AddCycles = 0x80,
    WriteLoadDelay = 0x100,
    CompleteStateLoadDelay = 0x200,
    WriteGteCompletion = 0x400,
    StallGteFromState = 0x800,
    InvalidateSpeculative = 0x1000,

    // Defined by what it leaves out: the excluded bits add up to 0x1CE0, which gives 0xFFFFE31F. A
    // flag added at 0x2000 or above therefore becomes part of this set, and of ExceptionFlush,
    // unless it is excluded here too.
    EndBlockFlush = 0xFFFFFFFFu & ~(WritePC | WriteInstructionState | AddCycles | WriteGteCompletion |
                                    StallGteFromState | InvalidateSpeculative),
    // Adds 0x80 and 0x400 to the set above, giving 0xFFFFE79F. WritePC and WriteInstructionState
    // are still absent, so an exception path that needs them has to ask for them as well.
    ExceptionFlush = EndBlockFlush | AddCycles | WriteGteCompletion,
    // The cycles are included because a memory handler called from generated code can look at the
    // tick count, which must not lag behind by the ticks still held in cycle_count.
    LoadStoreFlush = FreeCallerSaved | AddCycles,
    CallFlush = FreeCallerSaved,
  };

  // What the template found out about the operands, packed into one 64-bit word so that it passes
  // by value to each handler. An x_host field has meaning when its x_in_host bit is set.
  union CompileFlags
  {
    struct
    {
      u64 s_const : 1;
      u64 t_const : 1;
      u64 lo_const : 1;
      u64 hi_const : 1;
      u64 d_in_host : 1;
      u64 s_in_host : 1;
      u64 t_in_host : 1;
      u64 lo_in_host : 1;
      u64 hi_in_host : 1;
      u64 d_host : 5;
      u64 s_host : 5;
      u64 t_host : 5;
      u64 lo_host : 5;
      // Set when the delay slot instruction was compiled ahead of its branch. The branch handler
      // must then not compile the slot a second time.
      u64 swapped_delay_slot : 1;
      // Fills the first 32 bits (9 flags, four 5-bit registers, the swap bit and these 2), so that
      // hi_host starts at bit 32 and does not straddle the two halves.
      u64 pad1 : 2;
      u64 hi_host : 5;
      u64 s_reg : 5;
      u64 t_reg : 5;
      u64 pad2 : 17;
    };
    u64 bits;

    // Reads the register number carried in the flags, not the one in the instruction word, so a
    // handler follows whatever operands the template chose. The 5 bits cover 0 to 31, which is why
    // lo and hi have fields of their own.
    Reg MipsS() const { return static_cast<Reg>(s_reg); }
    Reg MipsT() const { return static_cast<Reg>(t_reg); }
  };
  // Adding a field means taking its bits from pad1 or pad2; otherwise the struct outgrows bits and
  // this check fails.
  static_assert(sizeof(CompileFlags) == sizeof(u64));

  // Facts about an instruction, or-ed together into the tflags argument of the templates. They
  // tell the template which operands to prepare and which shortcuts it may take before it calls
  // the handler.
  enum TemplateTraits : u32
  {
    ReadsS = 1 << 0,
    ReadsT = 1 << 1,
    ReadsLO = 1 << 2,
    ReadsHI = 1 << 3,
    WritesD = 1 << 4,
    WritesT = 1 << 5,
    WritesLO = 1 << 6,
    WritesHI = 1 << 7,
    Commutative = 1 << 8,
    CanOverflow = 1 << 9,
    LoadDelay = 1 << 10,
    GteStall = 1 << 11,
    KeepWithZeroDest = 1 << 12,
    ForceHostS = 1 << 13,
    ForceHostT = 1 << 14,
    SwappableDelaySlot = 1 << 15,
    MoveIfZeroT = 1 << 16,
    MoveIfZeroImm = 1 << 17,
    PgxpAlways = 1 << 18,
  };

  // Lets the conditional branches share one back-end operation, Compile_bxx, and one constant
  // form, Compile_bxx_const. The last four conditions compare rs, as a signed value, with zero.
  enum class BranchCondition : u8
  {
    Equal,
    NotEqual,
    GreaterThanZero,
    GreaterEqualZero,
    LessThanZero,
    LessEqualZero,
  };

  // Host register entry flags; Readable, Dirty and CalleeSaved double as allocation mode bits.
  enum HostRegFlag : u8
  {
    Allocated = 0x01,
    Needed = 0x02,
    Readable = 0x04,
    Dirty = 0x08,
    CalleeSaved = 0x40,
    Usable = 0x80,
  };

  // What a host register holds. For a guest register with a load in flight, the old value and the
  // loaded value can be live at once, so a lookup has to match the type as well as the register.
  enum HostRegAllocType : u8
  {
    Temporary = 0,
    GuestRegister = 1,
    LoadDelayValue = 3,
    NextLoadDelayValue = 4,
  };

  // One entry per host register, indexed by its number. The reg field has meaning for the types
  // tied to a guest register, not for a temporary.
  struct HostRegSlot
  {
    u8 flags;
    u8 type;
    Reg reg;
    u16 counter;
  };

  Compiler();
  virtual ~Compiler();

  // Compiles block into the code cache's free buffers; stores the bytes used in each.
  const void* CompileBlock(CodeCache::Block* block, u32* host_code_size, u32* host_far_code_size);

  // Virtual operations, in slot order after the destructors.
  virtual const void* GetCurrentCodePointer() = 0;
  // Has a body in the base class, unlike its pure virtual neighbours. An override replaces that
  // body, so it must call the base version for the shared state to be reset as well.
  virtual void Reset(CodeCache::Block* block, u8* code_buffer, u32 code_buffer_space, u8* far_code_buffer,
                     u32 far_code_space);
  virtual void BeginBlock();
  virtual void GenerateBlockProtectCheck(const u8* ram_ptr, const u8* shadow_ptr, u32 size) = 0;
  virtual void GenerateICacheCheckAndUpdate() = 0;
  // Arguments are host register numbers. The default is -1 because 0 is a valid register and could
  // not mean that an argument is absent.
  virtual void GenerateCall(const void* func, s32 arg1reg = -1, s32 arg2reg = -1, s32 arg3reg = -1) = 0;
  // An empty newpc means that the next address is not given as a compile-time value, so the block
  // cannot be tied to one fixed successor.
  virtual void EndBlock(const std::optional<u32>& newpc, bool do_event_test) = 0;
  virtual void EndBlockWithException(Exception excode) = 0;
  virtual const void* EndCompile(u32* code_size, u32* far_code_size) = 0;
  virtual const char* GetHostRegName(u32 reg) const = 0;
  virtual void LoadHostRegWithConstant(u32 reg, u32 val) = 0;
  virtual void LoadHostRegFromCPUPointer(u32 reg, const void* ptr) = 0;
  virtual void StoreConstantToCPUPointer(u32 val, const void* ptr) = 0;
  virtual void StoreHostRegToCPUPointer(u32 reg, const void* ptr) = 0;
  virtual void CopyHostReg(u32 dst, u32 src) = 0;
  // Takes a set of FlushRequest bits. The base class has a body, so an override must call it to
  // keep the host-neutral part of the flush.
  virtual void Flush(u32 flags);
  // The first argument is a value known now, while the others name guest registers whose contents
  // are passed. Reg::count leaves an argument out, since Reg::zero is a real register.
  virtual void GeneratePGXPCallWithMIPSRegs(const void* func, u32 arg1val, Reg arg2reg = Reg::count,
                                            Reg arg3reg = Reg::count) = 0;
  virtual void Compile_Fallback() = 0;
  virtual void Compile_jr(CompileFlags cf) = 0;
  virtual void Compile_jalr(CompileFlags cf) = 0;
  virtual void Compile_bxx(CompileFlags cf, BranchCondition cond) = 0;
  virtual void Compile_sll(CompileFlags cf) = 0;
  virtual void Compile_srl(CompileFlags cf) = 0;
  virtual void Compile_sra(CompileFlags cf) = 0;
  virtual void Compile_sllv(CompileFlags cf) = 0;
  virtual void Compile_srlv(CompileFlags cf) = 0;
  virtual void Compile_srav(CompileFlags cf) = 0;
  virtual void Compile_mult(CompileFlags cf) = 0;
  virtual void Compile_multu(CompileFlags cf) = 0;
  virtual void Compile_div(CompileFlags cf) = 0;
  virtual void Compile_divu(CompileFlags cf) = 0;
  virtual void Compile_add(CompileFlags cf) = 0;
  virtual void Compile_addu(CompileFlags cf) = 0;
  virtual void Compile_sub(CompileFlags cf) = 0;
  virtual void Compile_subu(CompileFlags cf) = 0;
  virtual void Compile_and(CompileFlags cf) = 0;
  virtual void Compile_or(CompileFlags cf) = 0;
  virtual void Compile_xor(CompileFlags cf) = 0;
  virtual void Compile_nor(CompileFlags cf) = 0;
  virtual void Compile_slt(CompileFlags cf) = 0;
  virtual void Compile_sltu(CompileFlags cf) = 0;
  virtual void Compile_addi(CompileFlags cf) = 0;
  virtual void Compile_addiu(CompileFlags cf) = 0;
  virtual void Compile_slti(CompileFlags cf) = 0;
  virtual void Compile_sltiu(CompileFlags cf) = 0;
  virtual void Compile_andi(CompileFlags cf) = 0;
  virtual void Compile_ori(CompileFlags cf) = 0;
  virtual void Compile_xori(CompileFlags cf) = 0;
  // The address has a value when it is known while compiling, and is empty when the generated code
  // must work it out from the base register and offset.
  virtual void Compile_lxx(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                           const std::optional<u32>& address) = 0;
  virtual void Compile_lwx(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                           const std::optional<u32>& address) = 0;
  virtual void Compile_lwc2(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                            const std::optional<u32>& address) = 0;
  virtual void Compile_sxx(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                           const std::optional<u32>& address) = 0;
  virtual void Compile_swc2(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                            const std::optional<u32>& address) = 0;
  virtual void Compile_mtc0(CompileFlags cf) = 0;
  virtual void Compile_rfe(CompileFlags cf) = 0;
  virtual void Compile_mfc2(CompileFlags cf) = 0;
  virtual void Compile_mtc2(CompileFlags cf) = 0;
  virtual void Compile_cop2(CompileFlags cf) = 0;

  // A second entry for a block entered with a load in flight, in far code: the near path assumes none. The back end
  // emits the run-time test and moves between the two paths; one without them compiles the entry as one path.
  struct CodeMark
  {
    size_t near_size;
    size_t far_size;
  };
  // On true, mark holds the code position to return to through RewindCode. On false there is no
  // second entry, and the caller compiles the first instruction as a single path.
  virtual bool GenerateLoadInFlightEntryTest(CodeMark* mark);
  virtual void BeginLoadInFlightEntry();
  virtual void EndLoadInFlightEntry();
  // Takes both buffers back to the marked sizes, since code emitted after the mark may have gone
  // to near and far code alike.
  virtual void RewindCode(const CodeMark& mark);

  // Division rules shared by the constant forms and the speculative steps.
  static void MIPSSignedDivide(s32 num, s32 denom, u32* lo, u32* hi);
  // The quotient goes to lo and the remainder to hi: 7 / 2 gives lo 3 and hi 1. A zero divisor is
  // undefined in C++, as is 0x80000000 / -1 in the signed form, so these inputs have to be settled
  // before a host division.
  static void MIPSUnsignedDivide(u32 num, u32 denom, u32* lo, u32* hi);

  // How to treat the pointer returned with it. The two 16-bit kinds differ in the upper half:
  // 0x8000 becomes 0x00008000 or 0xFFFF8000. A caller must check the kind before it uses the
  // pointer.
  enum class GteRegAccess : u8
  {
    Ignore,
    Direct,
    ZeroExtend16,
    SignExtend16,
    CallHandler,
    PushFIFO,
  };
  static std::pair<u32*, GteRegAccess> GetGTERegisterPointer(u32 index, bool writing);

  // Precision trackers of loads ([size][sign]) and stores ([size]), called as (instruction word, address, value).
  static const void* const s_pgxp_mem_load_functions[3][2];
  // Has no sign index because a store writes the low bits of the register, whatever their sign.
  static const void* const s_pgxp_mem_store_functions[3];
  static const u32* GetCop0RegPtr(u32 reg);
  // The bits that a guest write may change. The others must keep their old value, so a write has
  // to merge under the mask and not simply overwrite the register.
  static u32 GetCop0RegWriteMask(u32 reg);

protected:
  using CompileTemplateFunc = void (Compiler::*)(CompileFlags);
  using LoadStoreTemplateFunc = void (Compiler::*)(CompileFlags, MemoryAccessSize, bool, bool,
                                                   const std::optional<u32>&);

  // The model as it stood at a point where generated code splits into two paths, so that the
  // second can be compiled from the same start. A new Compiler field that can differ between paths
  // belongs here, and in the capture, compare and apply methods too. The speculative values and
  // delay_slot_taken are not part of it.
  struct HostStateBackup
  {
    s32 cycle_count;
    s32 gte_ready_cycle;
    s32 block_cycles;
    s32 last_store_cycle;
    std::optional<s32> queue_done_cycle;
    bool queue_done_exact;
    u32 fetch_pc;
    bool pc_dirty;
    bool gte_ready_in_state;
    bool block_ended;
    const Instruction* instruction;
    const CodeCache::InstructionInfo* instruction_info;
    u32 instruction_pc;
    bool in_delay_slot;
    std::bitset<NUM_GUEST_REGS> const_valid;
    std::bitset<NUM_GUEST_REGS> const_dirty;
    std::array<u32, NUM_GUEST_REGS> const_value;
    std::array<HostRegSlot, NUM_HOST_REGS> host_regs;
    u16 alloc_counter;
    bool state_load_delay_pending;
    Reg delayed_reg;
    u32 delayed_value_host;
    Reg next_delayed_reg;
    u32 next_delayed_value_host;
  };

  // Exceptions from generated code: "CPU"/"RecompilerMemoryExceptions".
  static bool AreExceptionsEnabled();

  void CompileInstruction();
  void CompileBranchDelaySlot(bool dirty_pc = true);
  // The arguments are the registers that the branch itself uses, which the slot instruction must
  // not disturb. Reg::zero stands for no operand, as it reads 0 whatever is written to it and so
  // cannot conflict.
  bool TrySwapDelaySlot(Reg rs = Reg::zero, Reg rt = Reg::zero, Reg rd = Reg::zero);
  void SetCompilerPC(u32 newpc);
  // MIPS counts the offset in words from the delay slot: a branch at 0x80010000 with immediate 3
  // goes to 0x80010004 + 12 = 0x80010010.
  u32 GetConditionalBranchTarget(CompileFlags cf) const;
  // The link address skips the delay slot: for a branch at 0x80010000 it is 0x80010008.
  u32 GetBranchReturnAddress(CompileFlags cf) const;
  Reg MipsD() const;
  void TruncateBlock();
  void StallUntilGTEComplete();
  void AddGTETicks(s32 ticks);
  const s32* GetFetchMemoryAccessTimePtr() const;
  void FlushForLoadStore(const std::optional<u32>& address, bool store, bool use_fastmem);
  // Backup and restore work as a stack through backup_count, so each backup needs its matching
  // restore, innermost first.
  void BackupHostState();
  void RestoreHostState();
  HostStateBackup CaptureHostState() const;
  // Tells whether two paths ended with the same model. Where they did not, code after the point
  // where they join cannot rely on either one.
  static bool SameHostState(const HostStateBackup& a, const HostStateBackup& b);
  void ApplyHostState(const HostStateBackup& b);
  bool CompileFirstInstructionWithEntryTest();
  void EmitBlockPrologue();
  void LoadRegisterEntryRegisters();
  void AddLoadStoreInfo(void* code_address, u32 code_size, u32 address_register, u32 data_register,
                        MemoryAccessSize size, bool is_signed, bool is_load,
                        CodeCache::LoadLeftRight left_right = CodeCache::LoadLeftRight::None, s32 queue_wait_ticks = 0);
  void EndBlockWithBranchTargetException();

  // Host registers.
  std::optional<u32> CheckHostReg(u32 flags, HostRegAllocType type = GuestRegister, Reg reg = Reg::count);
  // Returns a plain register number, where CheckHostReg returns an empty optional if the value is
  // not already in a host register. Use CheckHostReg when a miss should not cost a register.
  u32 AllocateHostReg(u32 flags, HostRegAllocType type = GuestRegister, Reg reg = Reg::count);
  u32 AllocateTempHostReg(u32 flags = 0);
  u32 GetFreeHostReg(u32 flags);
  void SwapHostRegAlloc(u32 lhs, u32 rhs);
  void FlushHostReg(u32 reg);
  void FreeHostReg(u32 reg);
  void ClearHostReg(u32 reg);
  void DeleteMIPSReg(Reg reg, bool flush);
  void MarkRegsNeeded(HostRegAllocType type, Reg reg);
  void ClearHostRegNeeded(u32 reg);
  void ClearHostRegsNeeded();
  void RenameHostReg(u32 reg, u32 new_flags, HostRegAllocType new_type, Reg new_reg);
  bool TryRenameMIPSReg(Reg to, Reg from, u32 fromhost, Reg other);
  void UpdateHostRegCounters();
  static const char* GetReadWriteModeString(u32 flags);
  bool IsReadLater(Reg reg) const;

  // Constants.
  bool HasConstantReg(Reg r) const { return const_valid.test(static_cast<u32>(r)); }
  // A dirty constant has not been written to CPU state yet, so dropping it without a flush would
  // lose the guest register's value.
  bool HasDirtyConstantReg(Reg r) const { return const_dirty.test(static_cast<u32>(r)); }
  // Tests validity first because const_value can hold a leftover number for a register that is no
  // longer constant.
  bool HasConstantRegValue(Reg r, u32 val) const { return HasConstantReg(r) && GetConstantRegU32(r) == val; }
  // Does not check validity, so the caller must have seen HasConstantReg return true.
  u32 GetConstantRegU32(Reg r) const { return const_value[static_cast<u32>(r)]; }
  s32 GetConstantRegS32(Reg r) const { return static_cast<s32>(GetConstantRegU32(r)); }
  void SetConstantReg(Reg r, u32 v);
  void ClearConstantReg(Reg r);
  void FlushConstantReg(Reg r);
  void FlushConstantRegs(bool invalidate);

  // Load delays.
  void UpdateLoadDelay();
  void FinishLoadDelay();
  // A direct write to the register in the delay slot of a load wins over the load, whose value
  // must then not land on top of it.
  void CancelLoadDelaysToReg(Reg reg);
  void FinishLoadDelayToReg(Reg reg);
  u32 GetFlagsForNewLoadDelayedReg() const;

  // Templates.
  void CompileTemplate(CompileTemplateFunc const_func, CompileTemplateFunc func, const void* pgxp_cpu_func, u32 tflags);
  // The counterpart of CompileTemplate for memory operations. It has no constant form, since a
  // known address does not make the memory contents known; the address goes to func as an
  // optional.
  void CompileLoadStoreTemplate(LoadStoreTemplateFunc func, MemoryAccessSize size, bool store, bool sign, u32 tflags);
  void CompileMoveRegTemplate(Reg dst, Reg src, bool pgxp_move);

  // Host-neutral handlers and constant forms.
  void Compile_j();
  void Compile_jal();
  void Compile_jr_const(CompileFlags cf);
  void Compile_jalr_const(CompileFlags cf);
  void Compile_b(CompileFlags cf);
  void Compile_b_const(CompileFlags cf);
  void Compile_beq(CompileFlags cf);
  void Compile_bne(CompileFlags cf);
  void Compile_blez(CompileFlags cf);
  void Compile_bgtz(CompileFlags cf);
  void Compile_bxx_const(CompileFlags cf, BranchCondition cond);
  void Compile_beq_const(CompileFlags cf);
  void Compile_bne_const(CompileFlags cf);
  void Compile_blez_const(CompileFlags cf);
  void Compile_bgtz_const(CompileFlags cf);
  void Compile_lui();
  void Compile_mfc0(CompileFlags cf);
  // Takes the operands as signed values: 0x7FFFFFFF + 1 overflows, while 0xFFFFFFFF + 1 is -1 + 1
  // and does not. When it returns true, the caller must leave the destination register unwritten.
  bool RaiseOverflowIfConstantOverflows(u32 a, u32 b, bool subtract);
  void Compile_sll_const(CompileFlags cf);
  void Compile_srl_const(CompileFlags cf);
  void Compile_sra_const(CompileFlags cf);
  void Compile_sllv_const(CompileFlags cf);
  void Compile_srlv_const(CompileFlags cf);
  void Compile_srav_const(CompileFlags cf);
  void Compile_mult_const(CompileFlags cf);
  void Compile_multu_const(CompileFlags cf);
  void Compile_div_const(CompileFlags cf);
  void Compile_divu_const(CompileFlags cf);
  void Compile_add_const(CompileFlags cf);
  void Compile_addu_const(CompileFlags cf);
  void Compile_sub_const(CompileFlags cf);
  void Compile_subu_const(CompileFlags cf);
  void Compile_and_const(CompileFlags cf);
  void Compile_or_const(CompileFlags cf);
  void Compile_xor_const(CompileFlags cf);
  void Compile_nor_const(CompileFlags cf);
  void Compile_slt_const(CompileFlags cf);
  void Compile_sltu_const(CompileFlags cf);
  void Compile_addi_const(CompileFlags cf);
  void Compile_addiu_const(CompileFlags cf);
  void Compile_slti_const(CompileFlags cf);
  void Compile_sltiu_const(CompileFlags cf);
  void Compile_andi_const(CompileFlags cf);
  void Compile_ori_const(CompileFlags cf);
  void Compile_xori_const(CompileFlags cf);

  // Speculative values.
  using SpecValue = std::optional<u32>;
  // The spec_ values are guesses at what registers and memory will hold at run time, kept apart
  // from const_value, which is known for certain. An empty SpecValue means unknown, and a result
  // computed from an unknown input is unknown too.
  void InitSpeculativeRegs();
  void InvalidateSpeculativeValues();
  SpecValue SpecReadReg(Reg reg) const;
  void SpecWriteReg(Reg reg, SpecValue value);
  void SpecInvalidateReg(Reg reg);
  void SpecCopyReg(Reg dst, Reg src);
  SpecValue SpecReadMem(u32 address) const;
  void SpecWriteMem(u32 address, SpecValue value);
  void SpecInvalidateMem(u32 address);
  // While SR isolates the cache, guest stores do not reach RAM, so a store to a RAM address must
  // not be taken as changing it.
  bool SpecIsCacheIsolated() const;
  // Base register plus the sign-extended immediate: 0x80010000 with 0xFFFC gives 0x8000FFFC. Empty
  // when the base is unknown.
  SpecValue SpecExec_LoadStoreAddr() const;
  void SpecExec_b();
  void SpecExec_jal();
  void SpecExec_jalr();
  void SpecExec_sll();
  void SpecExec_srl();
  void SpecExec_sra();
  void SpecExec_sllv();
  void SpecExec_srlv();
  void SpecExec_srav();
  void SpecExec_mult();
  void SpecExec_multu();
  void SpecExec_div();
  void SpecExec_divu();
  void SpecExec_add();
  void SpecExec_addu();
  void SpecExec_sub();
  void SpecExec_subu();
  void SpecExec_and();
  void SpecExec_or();
  void SpecExec_xor();
  void SpecExec_nor();
  void SpecExec_slt();
  void SpecExec_sltu();
  void SpecExec_addi();
  void SpecExec_addiu();
  void SpecExec_slti();
  void SpecExec_sltiu();
  void SpecExec_andi();
  void SpecExec_ori();
  void SpecExec_xori();
  void SpecExec_lui();
  void SpecExec_lxx(MemoryAccessSize size, bool sign);
  void SpecExec_lwx();
  void SpecExec_sxx(MemoryAccessSize size);
  void SpecExec_swc2();
  void SpecExec_mfc0();
  void SpecExec_mtc0();
  void SpecExec_rfe();

  CodeCache::Block* block = nullptr;
  u32 fetch_pc = 0;
  s32 cycle_count = 0;
  // Measured on the same scale as cycle_count: with 18 here and cycle_count at 12, an instruction
  // that needs the GTE stalls for 6 ticks.
  s32 gte_ready_cycle = 0;
  // The block's instruction ticks so far, and their count at its last store (0 for one before the block): a load
  // at least the write queue's time after the last store cannot wait for it, and gets no wait code.
  s32 block_cycles = 0;
  s32 last_store_cycle = 0;
  bool MayWaitForRAMWriteQueue() const;
  // While pending_ticks has changed by nothing but the block's own ticks: the cycle_count by which the write queue is
  // empty, exact after a store to RAM through a fastmem site (a load's wait is then known here), or a bound after a
  // load's wait (later loads do not wait, as long as that load took its fast path).
  std::optional<s32> queue_done_cycle;
  // Has meaning while queue_done_cycle holds a value. If that value is 20 and exact, a load at
  // cycle_count 17 waits 3 ticks. If it is a bound, the difference is not a wait to be charged.
  bool queue_done_exact = false;

  const Instruction* instruction = nullptr;
  const CodeCache::InstructionInfo* instruction_info = nullptr;
  u32 instruction_pc = 0;
  bool in_delay_slot = false;
  // The branch owning the delay slot being compiled is taken on this path (CAUSE bit 30 of its exceptions).
  bool delay_slot_taken = false;

  bool pc_dirty = false;
  // Starts true because a GTE command issued before the block has its completion time in CPU
  // state, where generated code must read it; gte_ready_cycle cannot tell it at compile time.
  bool gte_ready_in_state = true;
  bool block_ended = false;

  std::bitset<NUM_GUEST_REGS> const_valid = {};
  std::bitset<NUM_GUEST_REGS> const_dirty = {};
  std::array<u32, NUM_GUEST_REGS> const_value = {};

  std::array<HostRegSlot, NUM_HOST_REGS> host_regs = {};
  u16 alloc_counter = 0;

  // Starts true because a block can be entered with a load still in flight in CPU state. It has to
  // be completed or ruled out before the model can treat its target register as settled.
  bool state_load_delay_pending = true;
  // The load due now, while next_delayed_reg is the one issued by the current instruction. Two
  // slots are needed because a load can sit in the delay slot of another load.
  Reg delayed_reg = Reg::count;
  u32 delayed_value_host = HOST_REG_NONE;
  Reg next_delayed_reg = Reg::count;
  u32 next_delayed_value_host = HOST_REG_NONE;

  // The block's code, and its entries past the load-in-flight test: the link entry, for links that leave no load
  // in flight, and past it the register entry, for links that hold these guest registers in these host registers.
  const u8* block_code = nullptr;
  u32 link_entry_offset = 0;
  u32 register_entry_offset = 0;
  // Number of pairs in use in the two arrays below, at most 4. Entry i of one array belongs with
  // entry i of the other.
  u32 entry_register_count = 0;
  u8 entry_guest_registers[4] = {};
  u8 entry_host_registers[4] = {};

  std::array<HostStateBackup, MAX_HOST_STATE_BACKUPS> backups = {};
  u32 backup_count = 0;

  std::array<SpecValue, NUM_GUEST_REGS> spec_regs = {};
  // Keyed by guest address. An entry that holds an empty value means that the address was written
  // with something unknown, which is different from having no entry.
  std::unordered_map<u32, SpecValue> spec_memory;
  SpecValue spec_sr;
};

// The process's one compiler, the x86-64 back end's.
extern Compiler* g_compiler;

} // namespace CPU::NewRec
