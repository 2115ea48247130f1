// The code cache's records and inner operations, shared with the cached interpreter, the stubs and the compilers.
#pragma once

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_types.h"

#include <array>
#include <atomic>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Xbyak
{
class CodeGenerator;
}

namespace CPU::CodeCache
{

enum : u32
{
  LUT_TABLE_COUNT = 0x10000,
  LUT_TABLE_SHIFT = 16,
  LUT_TABLE_SIZE = 0x4000, // slots per 64 KiB page, one per instruction
  LUT_CODE_TABLE_POOL = 416,
  LUT_BLOCK_TABLE_POOL = 414,
  LUT_SHARED_INTERPRET_TABLE = 0,
  LUT_SHARED_COMPILE_TABLE = 415,

  CODE_AREA_SIZE = 0x3000000,
  NEAR_CODE_SIZE = 0x2000000,
  FAR_CODE_SIZE = 0x1000000,
  FAR_CODE_SIZE_SMALL = 0x800000,

  // Near and far code each compiled instruction may need, reserved before compiling.
  MAX_NEAR_CODE_PER_INSTRUCTION = 64,
  MAX_FAR_CODE_PER_INSTRUCTION = 128,

  RECOMPILE_WINDOW_FRAMES = 14,
  RECOMPILE_COUNT_LIMIT = 3,
  INVALIDATE_WINDOW_FRAMES = 60,
  INVALIDATE_COUNT_LIMIT = 5,
};

enum class BlockState : u8
{
  Valid,
  Invalidated,
  NeedsRecompile,
  FallbackToInterpreter,
};

namespace BlockFlags
{
enum : u8
{
  None = 0,
  ContainsLoadStoreInstructions = 1 << 0,
  EndsAtPageBoundary = 1 << 1,
  BranchDelaySpansPages = 1 << 2,
  IsUsingICache = 1 << 3,
  NeedsDynamicFetchTicks = 1 << 4,
};
}

// True the first time a compiler falls back to the interpreter for this kind of instruction (its opcode, with the
// function of a special instruction or the operation of a coprocessor one), so that each kind is logged once.
inline bool IsFirstFallbackOfKind(Instruction inst)
{
  static std::array<std::atomic<bool>, 256> s_seen = {};
  const u32 op = inst.op();
  const u32 kind =
      (op == 0) ? (64 + inst.funct()) : ((op >= 16 && op <= 19) ? (128 + inst.cop_n() * 32 + inst.rs()) : op);
  return !s_seen[kind].exchange(true, std::memory_order_relaxed);
}

enum class PageProtectionMode : u8
{
  WriteProtected,
  ManualCheck,
  Unprotected,
};

struct InstructionInfo
{
  u32 pc;
  u16 is_branch_instruction : 1;
  u16 is_direct_branch_instruction : 1;
  u16 is_unconditional_branch_instruction : 1;
  u16 is_branch_delay_slot : 1;
  u16 is_load_instruction : 1;
  u16 is_store_instruction : 1;
  u16 is_load_delay_slot : 1;
  u16 is_last_instruction : 1;
  u16 has_load_delay : 1;
  u16 may_raise_interrupt : 1; // a store or COP0 write: the block interpreter checks for a due interrupt after it
  u8 reg_flags[34];
  u8 read_reg[3];
};
static_assert(sizeof(InstructionInfo) == 44);

struct BlockMetadata
{
  u32 uncached_fetch_ticks;
  u32 icache_line_count;
  u8 flags;
};

// The cached interpreter's record of one instruction, decoded once when the block is made: the word, the index of the
// handler that runs it and what the block loop must do around it. The block runner without precision tracking reads
// the kind and the register fields instead of the handler.
struct CachedInstruction
{
  Instruction inst;
  u8 handler;
  u8 flags;
  u8 kind; // DecodedKind, plus DECODED_AFTER_LOAD on some
  u8 rs;
  u8 rt;
  u8 rd;
  // Ticks charged when this instruction runs: its own and those of the register-only instructions before it since the
  // last record that charged; zero on records whose tick a later record (or the block's end) charges.
  u16 ticks;
  u32 pc;
  // Where the block runner without precision tracking runs this kind, so that it goes on with one jump and no table.
  const void* label;
};
static_assert(sizeof(CachedInstruction) == 24);

// What the block runner without precision tracking does itself; Generic goes through the instruction interpreter with
// the whole upkeep. Register-only kinds and branches read no tick counter, so they charge none of their own.
// The register-only kinds but Nop, in their order in DecodedKind (the runner's jump table is made from the lists).
#define DECODED_ALU_KINDS(X)                                                                                           \
  X(SLL)                                                                                                               \
  X(SRL)                                                                                                               \
  X(SRA)                                                                                                               \
  X(SLLV)                                                                                                              \
  X(SRLV)                                                                                                              \
  X(SRAV)                                                                                                              \
  X(ADDU)                                                                                                              \
  X(SUBU)                                                                                                              \
  X(AND)                                                                                                               \
  X(OR)                                                                                                                \
  X(XOR)                                                                                                               \
  X(NOR)                                                                                                               \
  X(SLT)                                                                                                               \
  X(SLTU)                                                                                                              \
  X(ADDIU)                                                                                                             \
  X(SLTI)                                                                                                              \
  X(SLTIU)                                                                                                             \
  X(ANDI)                                                                                                              \
  X(ORI)                                                                                                               \
  X(XORI)                                                                                                              \
  X(LUI)
#define DECODED_REGISTER_ONLY_KINDS(X)                                                                                 \
  X(Nop)                                                                                                               \
  DECODED_ALU_KINDS(X)
// The End kinds mark the record after a block's last, so that the runner needs no count: End after an instruction that
// wrote the pipeline fields itself (or in an empty block), EndAfterDelaySlot after a branch's delay slot and
// EndInSequence after any other.
#define DECODED_KINDS(X)                                                                                               \
  X(Generic)                                                                                                           \
  DECODED_REGISTER_ONLY_KINDS(X)                                                                                       \
  X(LB)                                                                                                                \
  X(LBU)                                                                                                               \
  X(LH)                                                                                                                \
  X(LHU)                                                                                                               \
  X(LW)                                                                                                                \
  X(SB)                                                                                                                \
  X(SH)                                                                                                                \
  X(SW)                                                                                                                \
  X(MFHI)                                                                                                              \
  X(MFLO)                                                                                                              \
  X(MULT)                                                                                                              \
  X(MULTU)                                                                                                             \
  X(DIV)                                                                                                               \
  X(DIVU)                                                                                                              \
  X(MFC2)                                                                                                              \
  X(MTC2)                                                                                                              \
  X(GTECommand)                                                                                                        \
  X(BEQ)                                                                                                               \
  X(BNE)                                                                                                               \
  X(BLEZ)                                                                                                              \
  X(BGTZ)                                                                                                              \
  X(JR)                                                                                                                \
  X(JALR)                                                                                                              \
  X(End)                                                                                                               \
  X(EndAfterDelaySlot)                                                                                                 \
  X(EndInSequence)

#define DECODED_KIND_ENUMERATOR(kind) kind,
enum class DecodedKind : u8
{
  DECODED_KINDS(DECODED_KIND_ENUMERATOR)
};
#undef DECODED_KIND_ENUMERATOR
// Added to the kind of a nop or register-only record that may find a load in flight, so that the runner's jump finds
// the form with the load cancel and the load step.
static constexpr u8 DECODED_AFTER_LOAD = static_cast<u8>(DecodedKind::EndInSequence) + 1;
// The kinds whose first source (rs) or second source (rt) may be the value the runner still holds from the record
// before (see DecodeBlockRecords): their forwarded forms take it from the host register instead of reading the guest
// register back from memory just after it was written. They follow the after-load forms, rs ones first.
#define DECODED_ALU_RS_FORWARD_KINDS(X)                                                                                \
  X(SLLV)                                                                                                              \
  X(SRLV)                                                                                                              \
  X(SRAV)                                                                                                              \
  X(ADDU)                                                                                                              \
  X(SUBU)                                                                                                              \
  X(AND)                                                                                                               \
  X(OR)                                                                                                                \
  X(XOR)                                                                                                               \
  X(NOR)                                                                                                               \
  X(SLT)                                                                                                               \
  X(SLTU)                                                                                                              \
  X(ADDIU)                                                                                                             \
  X(SLTI)                                                                                                              \
  X(SLTIU)                                                                                                             \
  X(ANDI)                                                                                                              \
  X(ORI)                                                                                                               \
  X(XORI)
#define DECODED_RS_FORWARD_KINDS(X)                                                                                    \
  DECODED_ALU_RS_FORWARD_KINDS(X)                                                                                      \
  X(BEQ)                                                                                                               \
  X(BNE)                                                                                                               \
  X(BLEZ)                                                                                                              \
  X(BGTZ)                                                                                                              \
  X(JR)                                                                                                                \
  X(JALR)
#define DECODED_ALU_RT_FORWARD_KINDS(X)                                                                                \
  X(SLL)                                                                                                               \
  X(SRL)                                                                                                               \
  X(SRA)                                                                                                               \
  X(SLLV)                                                                                                              \
  X(SRLV)                                                                                                              \
  X(SRAV)                                                                                                              \
  X(ADDU)                                                                                                              \
  X(SUBU)                                                                                                              \
  X(AND)                                                                                                               \
  X(OR)                                                                                                                \
  X(XOR)                                                                                                               \
  X(NOR)                                                                                                               \
  X(SLT)                                                                                                               \
  X(SLTU)
#define DECODED_RT_FORWARD_KINDS(X)                                                                                    \
  DECODED_ALU_RT_FORWARD_KINDS(X)                                                                                      \
  X(BEQ)                                                                                                               \
  X(BNE)
#define DECODED_KIND_VALUE(kind) DecodedKind::kind,
inline constexpr DecodedKind DECODED_RS_FORWARD_LIST[] = {DECODED_RS_FORWARD_KINDS(DECODED_KIND_VALUE)};
inline constexpr DecodedKind DECODED_RT_FORWARD_LIST[] = {DECODED_RT_FORWARD_KINDS(DECODED_KIND_VALUE)};
#undef DECODED_KIND_VALUE
static constexpr u8 DECODED_RS_FORWARDED = DECODED_AFTER_LOAD + static_cast<u8>(DecodedKind::LUI) + 1;
static constexpr u8 DECODED_RT_FORWARDED = DECODED_RS_FORWARDED + std::size(DECODED_RS_FORWARD_LIST);
// The forms of the RAM loads into a register other than r0, after the forwarded forms: four a load kind, by whether a
// load may be in flight before it and whether the runner takes the nop after it as well, so that the runner makes
// neither test as it runs them.
#define DECODED_LOAD_KINDS(X)                                                                                          \
  X(LB)                                                                                                                \
  X(LBU)                                                                                                               \
  X(LH)                                                                                                                \
  X(LHU)                                                                                                               \
  X(LW)
static constexpr u8 DECODED_LOAD_FORMS = DECODED_RT_FORWARDED + std::size(DECODED_RT_FORWARD_LIST);
static constexpr u8 DECODED_LOAD_FORM_COUNT =
    4 * (static_cast<u8>(DecodedKind::LW) - static_cast<u8>(DecodedKind::LB) + 1);
constexpr u8 GetLoadFormKind(DecodedKind kind, bool in_flight, bool nop_follows)
{
  return static_cast<u8>(DECODED_LOAD_FORMS + 4 * (static_cast<u8>(kind) - static_cast<u8>(DecodedKind::LB)) +
                         (in_flight ? 2 : 0) + (nop_follows ? 1 : 0));
}

// The forwarded form of a kind for its first or second source; Generic when it has none.
constexpr u8 GetForwardedKind(DecodedKind kind, bool second_source)
{
  const u8 base = second_source ? DECODED_RT_FORWARDED : DECODED_RS_FORWARDED;
  const DecodedKind* const list = second_source ? DECODED_RT_FORWARD_LIST : DECODED_RS_FORWARD_LIST;
  const size_t count = second_source ? std::size(DECODED_RT_FORWARD_LIST) : std::size(DECODED_RS_FORWARD_LIST);
  for (size_t i = 0; i < count; i++)
  {
    if (list[i] == kind)
      return static_cast<u8>(base + i);
  }
  return static_cast<u8>(DecodedKind::Generic);
}

// The forms of the decoded branches and jumps (plain and forwarded) and of the RAM stores, after the load forms, by
// whether a load may be in flight before them and, for a branch, whether its delay slot is a nop that ends the block:
// a record of the kind itself has neither, and the kinds here take three more forms each, a store one.
static constexpr u8 DECODED_BRANCH_FORMS = DECODED_LOAD_FORMS + DECODED_LOAD_FORM_COUNT;
// X(label, kind): the kinds that take these forms, plain and forwarded, the label naming their code in the runner.
#define DECODED_BRANCH_FORM_KINDS(X)                                                                                   \
  X(BEQ, static_cast<u8>(DecodedKind::BEQ))                                                                            \
  X(BNE, static_cast<u8>(DecodedKind::BNE))                                                                            \
  X(BLEZ, static_cast<u8>(DecodedKind::BLEZ))                                                                          \
  X(BGTZ, static_cast<u8>(DecodedKind::BGTZ))                                                                          \
  X(JR, static_cast<u8>(DecodedKind::JR))                                                                              \
  X(JALR, static_cast<u8>(DecodedKind::JALR))                                                                          \
  X(BEQ_forwarded_rs, GetForwardedKind(DecodedKind::BEQ, false))                                                       \
  X(BNE_forwarded_rs, GetForwardedKind(DecodedKind::BNE, false))                                                       \
  X(BLEZ_forwarded_rs, GetForwardedKind(DecodedKind::BLEZ, false))                                                     \
  X(BGTZ_forwarded_rs, GetForwardedKind(DecodedKind::BGTZ, false))                                                     \
  X(JR_forwarded_rs, GetForwardedKind(DecodedKind::JR, false))                                                         \
  X(JALR_forwarded_rs, GetForwardedKind(DecodedKind::JALR, false))                                                     \
  X(BEQ_forwarded_rt, GetForwardedKind(DecodedKind::BEQ, true))                                                        \
  X(BNE_forwarded_rt, GetForwardedKind(DecodedKind::BNE, true))
#define DECODED_BRANCH_FORM_VALUE(label, kind) kind,
inline constexpr u8 DECODED_BRANCH_FORM_LIST[] = {DECODED_BRANCH_FORM_KINDS(DECODED_BRANCH_FORM_VALUE)};
#undef DECODED_BRANCH_FORM_VALUE
static constexpr u8 DECODED_STORE_FORMS = DECODED_BRANCH_FORMS + 3 * std::size(DECODED_BRANCH_FORM_LIST);
static constexpr u8 DECODED_STORE_FORM_COUNT = static_cast<u8>(DecodedKind::SW) - static_cast<u8>(DecodedKind::SB) + 1;
static constexpr u32 DECODED_KIND_COUNT = DECODED_STORE_FORMS + DECODED_STORE_FORM_COUNT;
static_assert(DECODED_KIND_COUNT <= 256);

// The form of a decoded branch, jump (plain or forwarded) or RAM store for its place in the block.
constexpr u8 GetBranchOrStoreFormKind(u8 kind, bool in_flight, bool nop_slot_ends)
{
  if (kind >= static_cast<u8>(DecodedKind::SB) && kind <= static_cast<u8>(DecodedKind::SW))
    return in_flight ? static_cast<u8>(DECODED_STORE_FORMS + (kind - static_cast<u8>(DecodedKind::SB))) : kind;
  if (!in_flight && !nop_slot_ends)
    return kind;
  for (size_t i = 0; i < std::size(DECODED_BRANCH_FORM_LIST); i++)
  {
    if (DECODED_BRANCH_FORM_LIST[i] == kind)
      return static_cast<u8>(DECODED_BRANCH_FORMS + 3 * i + (in_flight ? 2 : 0) + (nop_slot_ends ? 1 : 0) - 1);
  }
  return kind;
}

constexpr bool IsDecodedEndKind(u8 kind)
{
  return kind >= static_cast<u8>(DecodedKind::End) && kind <= static_cast<u8>(DecodedKind::EndInSequence);
}

namespace CachedInstructionFlags
{
enum : u8
{
  // Touches only registers, hi/lo and the tick counters: never raises, never reads or changes pc, npc, the branch
  // flags or the current instruction's fields, so the block loop skips their upkeep around it.
  Simple = 1 << 0,
  BranchDelaySlot = 1 << 1,
  Store = 1 << 2,
  MayRaiseInterrupt = 1 << 3,
  // The instruction before it in the block may have left a load in flight (or it is the block's first): a register it
  // writes cancels that load and the load step runs after it.
  LoadInFlight = 1 << 4,
  // A load whose next record in the block is a nop: the runner takes both at once.
  NopFollows = 1 << 5,
  // A decoded branch or jump whose delay slot, the block's last record, is a nop: the runner takes both at once.
  NopSlotEnds = 1 << 6,
};
}

CachedInstruction MakeCachedInstruction(Instruction inst, const InstructionInfo& info);

// Where a link's exit holds the guest registers 1-31: a host register, or NO_HOST_REGISTER.
using LinkExitRegisters = std::array<u8, 32>;
inline constexpr u8 NO_HOST_REGISTER = 0xFF;

// A jump from one block's exit to the block at a pc. One that leaves no load pending goes to that block's link
// entry, which skips the pending-load check a block entered from elsewhere makes, or to its register entry when the
// exit holds the registers that entry expects where it expects them.
struct BlockLinkSite
{
  void* site;
  bool to_link_entry;
  LinkExitRegisters exit_registers;
};
using BlockLinkMap = std::unordered_multimap<u32, BlockLinkSite>;

// One allocation: this header, then size CachedInstruction records and one more that ends them (see RecordSlots), size
// instruction words and size InstructionInfo records.
struct alignas(16) Block
{
  u32 pc;
  u32 size;
  const void* host_code;
  Block* next_block_in_page;
  BlockLinkMap::iterator exit_links[2];
  u8 num_exit_links;
  BlockState state;
  u8 flags;
  PageProtectionMode protection;
  u32 uncached_fetch_ticks;
  u32 icache_line_count;
  u32 host_code_size;
  u32 compile_frame;
  u8 compile_count;
  // The decoded runner may go on into this block from another: it charges no cache lines (one checked by hand is
  // compared with RAM first).
  bool chain_target;
  u16 trailing_ticks; // the ticks of the instructions after the last record that charges ticks
  // The blocks the decoded runner last went on into from this one, by pc; they stand for the look-up only while no
  // block was made, freed or invalidated and no table changed since (successor_generation is the cache's generation
  // then).
  mutable u32 successor_generation;
  mutable u32 successor_pc[2];
  // The first record's kind when the block is entered with no load in flight, and whether its last instruction may
  // leave one in flight.
  u8 entry_kind;
  bool ends_with_load_delay;
  // The link entry's distance from host_code; 0 when the block has only the one entry.
  u16 link_entry_offset;
  mutable const Block* successor[2];
  // Where the decoded runner goes on into each successor.
  mutable const void* successor_entry[2];
  // The bytes of RAM the block's words take; none outside RAM.
  u32 ram_code_bytes;
  // The register entry's distance from host_code (0: none), past the link entry's loads of these guest registers
  // into these host registers.
  u16 register_entry_offset;
  u8 entry_register_count;
  u8 entry_guest_registers[4];
  u8 entry_host_registers[4];

  // The records come first, so that the runner finds them at a fixed distance from the header.
  const CachedInstruction* CachedInstructions() const { return reinterpret_cast<const CachedInstruction*>(this + 1); }
  CachedInstruction* CachedInstructions() { return reinterpret_cast<CachedInstruction*>(this + 1); }
  Instruction* Instructions() { return reinterpret_cast<Instruction*>(CachedInstructions() + RecordSlots(size)); }
  const Instruction* Instructions() const
  {
    return reinterpret_cast<const Instruction*>(CachedInstructions() + RecordSlots(size));
  }
  InstructionInfo* InstructionsInfo() { return reinterpret_cast<InstructionInfo*>(Instructions() + size); }
  const InstructionInfo* InstructionsInfo() const
  {
    return reinterpret_cast<const InstructionInfo*>(Instructions() + size);
  }
  bool HasFlag(u8 flag) const { return (flags & flag) != 0; }

  // Bytes of one block of `size` instructions with its three arrays, a whole multiple of the alignment as
  // aligned_alloc requires.
  static constexpr size_t AllocationSize(u32 size)
  {
    return (sizeof(Block) + sizeof(CachedInstruction) * RecordSlots(size) +
            (sizeof(Instruction) + sizeof(InstructionInfo)) * size + alignof(Block) - 1) &
           ~(alignof(Block) - 1);
  }

  // The records and the one that ends them, rounded up to an even count: the words after them stay on the 16 bytes
  // the compilers' vector compare of a block's code reads them at.
  static constexpr u32 RecordSlots(u32 size) { return (size + 2) & ~1u; }
  static_assert((2 * sizeof(CachedInstruction)) % 16 == 0);
};
static_assert(sizeof(Block) == 128);

struct DeferredLUTTable
{
  u32 page;
  const void** code_table;
  Block** block_table;
};

// What a NewRec fastmem load site reads: a plain load, or the word of an LWL or LWR, whose address register then holds
// the instruction's own, unaligned address for the slow path.
enum class LoadLeftRight : u8
{
  None,
  Left,
  Right,
};

// One fastmem access site of generated code.
struct LoadstoreBackpatchInfo
{
  union
  {
    const void* thunk_address;
    struct
    {
      u32 gpr_bitmask;
      u16 cycles;
      u16 address_register : 5;
      u16 data_register : 5;
      u16 size : 2;
      u16 is_signed : 1;
      u16 is_load : 1;
      u16 left_right : 2; // LoadLeftRight
    };
  };
  u32 guest_pc;
  u32 guest_block;
  u8 code_size;
  // A write-queue wait the block charges in its own ticks after a load site: its handler waits itself, so the
  // handler's path takes these ticks back.
  u8 queue_wait_ticks;
};
static_assert(sizeof(LoadstoreBackpatchInfo) == 24);

// Stubs emitted at the start of near code; null while no generated code exists.
extern const void* g_enter_recompiler;
extern const void* g_compile_or_revalidate_block;
extern const void* g_check_events_and_dispatch;
extern const void* g_run_events_and_dispatch;
extern const void* g_dispatcher;
extern const void* g_interpret_block;
extern const void* g_discard_and_recompile_block;

// Biased per-page host code tables: the slot of pc is the word at g_code_lut[pc >> 16] + pc * 2 (bytes).
extern const void** g_code_lut[LUT_TABLE_COUNT];

// Look-up.
Block* LookupBlock(u32 pc);
const void* GetCodeForPC(u32 pc);
void SetCodeLUT(u32 pc, const void* code);
bool HasBlockTable(u32 pc);
bool RestoreDeferredPage(u32 page);
std::span<const DeferredLUTTable> GetDeferredLUTTables();

// Block reading and creation.
bool ReadBlockInstructions(u32 start_pc, std::vector<std::pair<Instruction, InstructionInfo>>* instructions,
                           BlockMetadata* metadata);
Block* CreateBlock(u32 pc, const std::vector<std::pair<Instruction, InstructionInfo>>& instructions,
                   const BlockMetadata& metadata);
bool RevalidateBlock(Block* block);
void CompileOrRevalidateBlock(u32 pc);
void DiscardAndRecompileBlock(u32 pc);

// Page protection.
PageProtectionMode GetProtectionModeForPC(u32 pc);
PageProtectionMode GetProtectionModeForBlock(const Block* block);
u16 GetPageInvalidateCount(u32 page);

// Code buffers.
u8* GetFreeCodePointer();
u8* GetFreeFarCodePointer();
u32 GetFreeCodeSpace();
u32 GetFreeFarCodeSpace();
void CommitCode(u32 length);
void CommitFarCode(u32 length);
void AlignCode(u32 alignment);

// Block links and fastmem access records.
const void* CreateBlockLink(Block* from, void* jump_site, u32 new_pc, bool to_link_entry = false,
                            const LinkExitRegisters* exit_registers = nullptr);
// The exit registers of a link to pc that leaves no load pending, for the block compiled there to take at its register
// entry; null when there is none.
const LinkExitRegisters* FindLinkExitRegisters(u32 pc);
// The guest registers 1-31 a block reads before it writes them, in the order its first instructions read them: at
// most four, into out.
u32 ReadFirstRegisters(const Instruction* instructions, u32 count, u8* out);
// One move of a link's exit towards a register entry: a guest register into the host register the entry expects it
// in, from the host register src or, with NO_HOST_REGISTER, from the state.
struct EntryRegisterMove
{
  u8 dst;
  u8 src;
  u8 guest;
};
// The moves that put count guest registers where a register entry expects them, in an order in which none writes a
// register a later one reads (at most count); regs, where the exit holds each register, is updated to match.
u32 PlanEntryRegisterMoves(LinkExitRegisters* regs, u32 count, const u8* guest, const u8* host, EntryRegisterMove* out);
void BacklinkBlocks(u32 pc, const void* dst);
// Links to a compiled block: the sites that leave no load pending go to its link entry, or to its register entry.
void BacklinkBlocks(u32 pc, const Block* block);
void AddLoadStoreInfo(void* code_address, u32 code_size, u32 guest_pc, const void* thunk_address);
void AddLoadStoreInfo(void* code_address, u32 code_size, u32 guest_pc, u32 guest_block, s32 cycles, u32 gpr_bitmask,
                      u8 address_register, u8 data_register, MemoryAccessSize size, bool is_signed, bool is_load,
                      LoadLeftRight left_right = LoadLeftRight::None, s32 queue_wait_ticks = 0);
const LoadstoreBackpatchInfo* GetLoadStoreInfo(const void* code_address);
bool HasPreviouslyFaultedOnPC(u32 guest_pc);

// Block interpreters, one instance per precision-tracking mode; implemented beside the instruction interpreter.
template<PGXPMode pgxp_mode>
void InterpretCachedBlock(const Block* block);
// The same without precision tracking, from the records' decoded kinds and registers.
void RunDecodedBlock(const Block* block);
template<PGXPMode pgxp_mode>
void InterpretUncachedBlock();
using InterpretUncachedBlockFunction = void (*)();
InterpretUncachedBlockFunction GetInterpretUncachedBlockFunction();

[[noreturn]] void ExecuteCachedInterpreter();

// Dispatcher stubs and jump patching.
u32 EmitASMFunctions(void* code, u32 code_size);
u32 EmitJump(void* code, const void* dst, bool flush_icache);
// Both compilers' block entry check for manually protected blocks: compares size bytes (a multiple of 4) of RAM with
// the block's saved copy, unrolled, and leaves to g_discard_and_recompile_block on a difference.
void EmitBlockProtectCheck(Xbyak::CodeGenerator* cg, const u8* ram_ptr, const u8* shadow_ptr, u32 size);
void DisassembleAndLogHostCode(const void* code, u32 size);
u32 GetHostInstructionCount(const void* code, u32 size);

} // namespace CPU::CodeCache

namespace CPU::Recompiler
{
bool IsCallerSavedRegister(u32 host_reg);

// The compilers' entry: host code for a block record, or false. Reports the near code size it used.
bool IsCompilerAvailable();
bool CompileBlock(CodeCache::Block* block, const void** host_code, u32* host_code_size);
// Rewrites a faulting fastmem access site into a jump to its slow path.
void BackpatchLoadStore(void* host_pc, const CodeCache::LoadstoreBackpatchInfo& info);
} // namespace CPU::Recompiler
