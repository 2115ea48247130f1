#include "core/cpu/cpu_code_cache.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/memmap.h"

#include "util/page_fault_handler.h"

#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/gte.h"
#include "core/cpu/newrec/cpu_newrec_compiler_x64.h"
#include "core/hw/bus.h"
#include "core/services/cheats.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>

LOG_CHANNEL_NAMED(CPU_CodeCache, "CPU::CodeCache");

namespace CPU::CodeCache
{

using BlockInstructionList = std::vector<std::pair<Instruction, InstructionInfo>>;

struct PageProtectionInfo
{
  Block* first_block_in_page;
  Block* last_block_in_page;
  PageProtectionMode mode;
  u16 invalidate_count;
  u32 invalidate_frame;
};

// Guest PCs whose fastmem access faulted; a fixed open-addressed set, because it is filled in signal context.
class FaultingPCSet
{
public:
  void Clear() { m_slots.fill(EMPTY); }
  void Insert(u32 pc)
  {
    for (u32 i = 0, slot = Hash(pc); i < SIZE; i++, slot = (slot + 1) & (SIZE - 1))
    {
      if (m_slots[slot] == pc)
        return;
      if (m_slots[slot] == EMPTY)
      {
        m_slots[slot] = pc;
        return;
      }
    }
    // Full: the set only steers compilation, so a lost entry costs one more fault.
  }
  bool Contains(u32 pc) const
  {
    for (u32 i = 0, slot = Hash(pc); i < SIZE && m_slots[slot] != EMPTY; i++, slot = (slot + 1) & (SIZE - 1))
    {
      if (m_slots[slot] == pc)
        return true;
    }
    return false;
  }

private:
  // Instruction addresses are word-aligned, so an odd value never occurs.
  static constexpr u32 EMPTY = 1;
  static constexpr u32 SIZE = 8192;
  static u32 Hash(u32 pc) { return ((pc >> 2) * 0x9E3779B1u) >> (32 - 13); }
  std::array<u32, SIZE> m_slots = []
  {
    std::array<u32, SIZE> a;
    a.fill(EMPTY);
    return a;
  }();
};

static void AllocateLUTs();
static void DeallocateLUTs();
static void AssignLUTTables();
static void ResetCodeLUT();
static void ClearBlocks();
static void ResetCodeBuffer();
static void InvalidateBlock(Block* block, BlockState new_state);
static void AddBlockToPageList(Block* block);
static void RemoveBlockFromPageList(Block* block);
static void UnlinkBlockExits(Block* block);
static bool IsBlockCodeCurrent(const Block* block);
static bool IsRAMAddress(u32 pc);
static void DecodeBlockRecords(Block* block, const BlockInstructionList& instructions);
static const void* const* GetDecodedKindLabels();
static u32 GetRAMPageIndex(u32 pc);
template<PGXPMode pgxp_mode>
[[noreturn]] static void ExecuteCachedInterpreterImpl();

static u8* s_code_buffer_ptr = nullptr;
static u8* s_code_ptr = nullptr;
static u8* s_free_code_ptr = nullptr;
static u32 s_code_size = 0;
static u32 s_code_used = 0;
static u8* s_far_code_ptr = nullptr;
static u8* s_free_far_code_ptr = nullptr;
static u32 s_far_code_size = 0;
static u32 s_far_code_used = 0;

static const void** s_lut_code_pointers = nullptr;
static Block** s_lut_block_pointers = nullptr;
static Block** s_block_lut[LUT_TABLE_COUNT] = {};
static std::vector<DeferredLUTTable> s_deferred_lut_tables;

static std::vector<Block*> s_blocks;
// Changes whenever a block is made, freed or invalidated or a look-up table changes, which drops every block's
// successors.
static u32 s_block_generation = 1;
static BlockInstructionList s_block_instructions;
static std::array<PageProtectionInfo, Bus::RAM_CODE_PAGE_COUNT> s_page_protection = {};

static BlockLinkMap s_block_links;
static std::map<uintptr_t, LoadstoreBackpatchInfo> s_fastmem_backpatch_info;
static FaultingPCSet s_fastmem_faulting_pcs;

const void* g_enter_recompiler = nullptr;
const void* g_compile_or_revalidate_block = nullptr;
const void* g_check_events_and_dispatch = nullptr;
const void* g_run_events_and_dispatch = nullptr;
const void* g_dispatcher = nullptr;
const void* g_interpret_block = nullptr;
const void* g_discard_and_recompile_block = nullptr;

const void** g_code_lut[LUT_TABLE_COUNT] = {};

} // namespace CPU::CodeCache

//////////////////////////////////////////////////////////////////////////
// Process and system lifecycle
//////////////////////////////////////////////////////////////////////////

bool CPU::CodeCache::IsUsingAnyRecompiler()
{
  return (g_settings.cpu_execution_mode == CPUExecutionMode::Recompiler ||
          g_settings.cpu_execution_mode == CPUExecutionMode::NewRec);
}

bool CPU::CodeCache::IsUsingFastmem()
{
  return IsUsingAnyRecompiler() && g_settings.cpu_fastmem_mode != CPUFastmemMode::Disabled;
}

bool CPU::CodeCache::ProcessStartup(Error* error)
{
  s_code_buffer_ptr = static_cast<u8*>(MemMap::AllocateJITMemory(CODE_AREA_SIZE));
  if (!s_code_buffer_ptr)
  {
    Error::SetStringView(error, "Failed to allocate code storage. The log may contain more information.");
    return false;
  }

  AllocateLUTs();
  AssignLUTTables();

  if (!PageFaultHandler::Install(error))
  {
    DeallocateLUTs();
    MemMap::ReleaseJITMemory(s_code_buffer_ptr, CODE_AREA_SIZE);
    s_code_buffer_ptr = nullptr;
    return false;
  }

  return true;
}

void CPU::CodeCache::ProcessShutdown()
{
  PageFaultHandler::Uninstall();
  s_deferred_lut_tables.clear();
  DeallocateLUTs();
  if (s_code_buffer_ptr)
  {
    MemMap::ReleaseJITMemory(s_code_buffer_ptr, CODE_AREA_SIZE);
    s_code_buffer_ptr = nullptr;
  }
  s_code_ptr = s_free_code_ptr = s_far_code_ptr = s_free_far_code_ptr = nullptr;
  s_code_size = s_code_used = s_far_code_size = s_far_code_used = 0;
}

void CPU::CodeCache::Initialize()
{
  Assert(s_blocks.empty());
  if (IsUsingAnyRecompiler())
    ResetCodeBuffer();

  Bus::UpdateFastmemViews(IsUsingAnyRecompiler() ? g_settings.cpu_fastmem_mode : CPUFastmemMode::Disabled);
  CPU::UpdateMemoryPointers();
}

void CPU::CodeCache::Shutdown()
{
  ClearBlocks();
  g_enter_recompiler = g_compile_or_revalidate_block = g_check_events_and_dispatch = g_run_events_and_dispatch =
      g_dispatcher = g_interpret_block = g_discard_and_recompile_block = nullptr;
  Bus::UpdateFastmemViews(CPUFastmemMode::Disabled);
  CPU::UpdateMemoryPointers();
}

void CPU::CodeCache::Reset()
{
  ClearBlocks();
  if (IsUsingAnyRecompiler())
    ResetCodeBuffer();
}

void CPU::CodeCache::Execute()
{
  if (IsUsingAnyRecompiler())
  {
    const bool available =
        (g_settings.cpu_execution_mode == CPUExecutionMode::NewRec) || Recompiler::IsCompilerAvailable();
    if (available && g_enter_recompiler)
      reinterpret_cast<void (*)()>(const_cast<void*>(g_enter_recompiler))();

    static bool s_logged = false;
    if (!s_logged)
    {
      s_logged = true;
      INFO_LOG("No recompiler back end is available, using the interpreter.");
    }

    // The interpreter keeps its fetched-ahead state, so the CPU state must say that it is running.
    CPU::g_state.using_interpreter = true;
    CPU::ExecuteInterpreter();
  }

  ExecuteCachedInterpreter();
}

static void CPU::CodeCache::ResetCodeBuffer()
{
  if (!s_code_buffer_ptr)
    return;

  g_enter_recompiler = g_compile_or_revalidate_block = g_check_events_and_dispatch = g_run_events_and_dispatch =
      g_dispatcher = g_interpret_block = g_discard_and_recompile_block = nullptr;
  if (s_code_used > 0)
    std::memset(s_code_ptr, 0, s_code_used);
  if (s_far_code_used > 0)
    std::memset(s_far_code_ptr, 0, s_far_code_used);

  s_code_ptr = s_free_code_ptr = s_code_buffer_ptr;
  s_code_size = NEAR_CODE_SIZE;
  s_code_used = 0;
  s_far_code_ptr = s_free_far_code_ptr = s_code_buffer_ptr + NEAR_CODE_SIZE;
  s_far_code_size =
      (g_settings.cpu_execution_mode == CPUExecutionMode::NewRec && !g_settings.cpu_recompiler_memory_exceptions)
          ? FAR_CODE_SIZE_SMALL
          : FAR_CODE_SIZE;
  s_far_code_used = 0;

  CommitCode(EmitASMFunctions(s_code_ptr, s_code_size));
  ResetCodeLUT();
}

//////////////////////////////////////////////////////////////////////////
// Look-up tables
//////////////////////////////////////////////////////////////////////////

static void CPU::CodeCache::AllocateLUTs()
{
  Assert(!s_lut_code_pointers && !s_lut_block_pointers);
  const size_t code_bytes = size_t(LUT_CODE_TABLE_POOL) * LUT_TABLE_SIZE * sizeof(void*);
  const size_t block_bytes = size_t(LUT_BLOCK_TABLE_POOL) * LUT_TABLE_SIZE * sizeof(Block*);
  // Anonymous mappings come zeroed and cost nothing until touched.
  void* code = mmap(nullptr, code_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* blocks = mmap(nullptr, block_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (code == MAP_FAILED || blocks == MAP_FAILED)
    Panic("Failed to allocate code look-up tables.");
  s_lut_code_pointers = static_cast<const void**>(code);
  s_lut_block_pointers = static_cast<Block**>(blocks);
}

static void CPU::CodeCache::DeallocateLUTs()
{
  s_block_generation++;
  if (s_lut_block_pointers)
    munmap(s_lut_block_pointers, size_t(LUT_BLOCK_TABLE_POOL) * LUT_TABLE_SIZE * sizeof(Block*));
  if (s_lut_code_pointers)
    munmap(s_lut_code_pointers, size_t(LUT_CODE_TABLE_POOL) * LUT_TABLE_SIZE * sizeof(void*));
  s_lut_block_pointers = nullptr;
  s_lut_code_pointers = nullptr;
  std::fill(std::begin(g_code_lut), std::end(g_code_lut), nullptr);
  std::fill(std::begin(s_block_lut), std::end(s_block_lut), nullptr);
}

namespace CPU::CodeCache
{
static const void** GetCodeTable(u32 index)
{
  return s_lut_code_pointers + size_t(index) * LUT_TABLE_SIZE;
}
static const void** BiasTable(const void** table, u32 page)
{
  return table - (size_t(page) << LUT_TABLE_SHIFT) / sizeof(void*) * 2;
}
static const void** UnbiasTable(const void** biased, u32 page)
{
  return biased + (size_t(page) << LUT_TABLE_SHIFT) / sizeof(void*) * 2;
}
static void FillTable(const void** table, const void* value)
{
  std::fill_n(table, LUT_TABLE_SIZE, value);
}
} // namespace CPU::CodeCache

static void CPU::CodeCache::AssignLUTTables()
{
  s_block_generation++;
  std::fill(std::begin(s_block_lut), std::end(s_block_lut), nullptr);
  for (u32 page = 0; page < LUT_TABLE_COUNT; page++)
    g_code_lut[page] = BiasTable(GetCodeTable(LUT_SHARED_INTERPRET_TABLE), page);

  u32 code_index = 1;
  u32 block_index = 0;
  auto assign = [&](u32 first_page, u32 last_page)
  {
    for (u32 page = first_page; page <= last_page; page++)
    {
      g_code_lut[page] = BiasTable(GetCodeTable(code_index++), page);
      s_block_lut[page] = s_lut_block_pointers + size_t(block_index++) * LUT_TABLE_SIZE;
    }
  };
  for (u32 segment : {0x0000u, 0x8000u, 0xA000u})
  {
    // RAM and one page more, then the BIOS and one page more.
    assign(segment, segment + 0x80);
    assign(segment + 0x1FC0, segment + 0x1FC8);
  }
  DebugAssert(code_index == LUT_SHARED_COMPILE_TABLE && block_index == LUT_BLOCK_TABLE_POOL);
}

static void CPU::CodeCache::ResetCodeLUT()
{
  s_block_generation++;
  if (!s_lut_code_pointers)
    return;

  AssignLUTTables();

  const u32 shared_interpret = 0;
  if (Bus::g_ram_size <= 0x7FFFFF)
  {
    // RAM mirrors past the emulated size are always interpreted.
    for (u32 segment : {0x0000u, 0x8000u, 0xA000u})
    {
      for (u32 page = segment + (Bus::g_ram_size >> 16); page < segment + 0x80; page++)
      {
        g_code_lut[page] = BiasTable(GetCodeTable(shared_interpret), page);
        s_block_lut[page] = nullptr;
      }
    }
  }

  s_deferred_lut_tables.clear();
  for (u32 page = 0; page < LUT_TABLE_COUNT; page++)
  {
    if (!s_block_lut[page] || (page >= 0x8000 && page < 0xA000) || page >= 0xC000)
      continue;
    s_deferred_lut_tables.push_back({page, UnbiasTable(g_code_lut[page], page), s_block_lut[page]});
    g_code_lut[page] = BiasTable(GetCodeTable(LUT_SHARED_COMPILE_TABLE), page);
    s_block_lut[page] = nullptr;
  }

  FillTable(GetCodeTable(LUT_SHARED_INTERPRET_TABLE), g_interpret_block);
  FillTable(GetCodeTable(LUT_SHARED_COMPILE_TABLE), g_compile_or_revalidate_block);
  const void** const interpret_table = GetCodeTable(LUT_SHARED_INTERPRET_TABLE);
  const void** const compile_table = GetCodeTable(LUT_SHARED_COMPILE_TABLE);
  for (u32 page = 0; page < LUT_TABLE_COUNT; page++)
  {
    const void** table = UnbiasTable(g_code_lut[page], page);
    if (table != interpret_table && table != compile_table)
      FillTable(table, g_compile_or_revalidate_block);
  }
}

bool CPU::CodeCache::RestoreDeferredPage(u32 page)
{
  const auto it = std::lower_bound(s_deferred_lut_tables.begin(), s_deferred_lut_tables.end(), page,
                                   [](const DeferredLUTTable& t, u32 p) { return t.page < p; });
  if (it == s_deferred_lut_tables.end() || it->page != page)
    return false;

  s_block_generation++;
  FillTable(it->code_table, g_compile_or_revalidate_block);
  std::memset(it->block_table, 0, sizeof(Block*) * LUT_TABLE_SIZE);
  g_code_lut[page] = BiasTable(it->code_table, page);
  s_block_lut[page] = it->block_table;
  s_deferred_lut_tables.erase(it);
  return true;
}

std::span<const CPU::CodeCache::DeferredLUTTable> CPU::CodeCache::GetDeferredLUTTables()
{
  return s_deferred_lut_tables;
}

bool CPU::CodeCache::HasBlockTable(u32 pc)
{
  return s_block_lut[pc >> LUT_TABLE_SHIFT] != nullptr;
}

CPU::CodeCache::Block* CPU::CodeCache::LookupBlock(u32 pc)
{
  Block** const table = s_block_lut[pc >> LUT_TABLE_SHIFT];
  return table ? table[(pc >> 2) & (LUT_TABLE_SIZE - 1)] : nullptr;
}

const void* CPU::CodeCache::GetCodeForPC(u32 pc)
{
  if (!s_lut_code_pointers)
    return nullptr;
  return *reinterpret_cast<const void* const*>(reinterpret_cast<const u8*>(g_code_lut[pc >> LUT_TABLE_SHIFT]) +
                                               size_t(pc) * 2);
}

void CPU::CodeCache::SetCodeLUT(u32 pc, const void* code)
{
  if (!s_lut_code_pointers)
    return;
  *reinterpret_cast<const void**>(reinterpret_cast<u8*>(g_code_lut[pc >> LUT_TABLE_SHIFT]) + size_t(pc) * 2) = code;
}

static void CPU::CodeCache::ClearBlocks()
{
  s_block_generation++;
  for (u32 page = 0; page < Bus::RAM_CODE_PAGE_COUNT; page++)
  {
    PageProtectionInfo& ppi = s_page_protection[page];
    if (ppi.mode == PageProtectionMode::WriteProtected && ppi.first_block_in_page)
      Bus::ClearRAMCodePage(page);
    ppi = {};
  }

  s_fastmem_backpatch_info.clear();
  s_fastmem_faulting_pcs.Clear();
  g_state.fastmem_site_sent_to_handler = false;
  s_block_links.clear();

  for (Block* block : s_blocks)
  {
    if (Block** table = s_block_lut[block->pc >> LUT_TABLE_SHIFT])
      table[(block->pc >> 2) & (LUT_TABLE_SIZE - 1)] = nullptr;
    std::free(block);
  }
  s_blocks.clear();
}

//////////////////////////////////////////////////////////////////////////
// Block reading and creation
//////////////////////////////////////////////////////////////////////////

static bool CPU::CodeCache::IsRAMAddress(u32 pc)
{
  const u32 phys = (pc < 0x80000000u) ? pc : (pc & 0x1FFFFFFFu);
  return phys < Bus::g_ram_size;
}

static u32 CPU::CodeCache::GetRAMPageIndex(u32 pc)
{
  return (pc & Bus::g_ram_mask) >> Bus::MEMORY_LUT_PAGE_SHIFT;
}

CPU::CodeCache::PageProtectionMode CPU::CodeCache::GetProtectionModeForPC(u32 pc)
{
  if (!IsRAMAddress(pc))
    return PageProtectionMode::Unprotected;
  return s_page_protection[GetRAMPageIndex(pc)].mode;
}

CPU::CodeCache::PageProtectionMode CPU::CodeCache::GetProtectionModeForBlock(const Block* block)
{
  if (block->HasFlag(BlockFlags::BranchDelaySpansPages))
    return PageProtectionMode::ManualCheck;
  return GetProtectionModeForPC(block->pc);
}

u16 CPU::CodeCache::GetPageInvalidateCount(u32 page)
{
  return s_page_protection[page].invalidate_count;
}

bool CPU::CodeCache::ReadBlockInstructions(u32 start_pc, BlockInstructionList* instructions, BlockMetadata* metadata)
{
  const PageProtectionMode protection = GetProtectionModeForPC(start_pc);
  const bool use_icache = (start_pc <= 0x9FFFFFFFu);
  const bool dynamic_fetch_ticks =
      !use_icache && Bus::GetMemoryAccessTimePtr(start_pc & 0x1FFFFFFFu, MemoryAccessSize::Word) != nullptr;

  instructions->clear();
  metadata->uncached_fetch_ticks = 0;
  metadata->icache_line_count = 0;
  metadata->flags =
      use_icache ? BlockFlags::IsUsingICache : (dynamic_fetch_ticks ? BlockFlags::NeedsDynamicFetchTicks : 0);

  u32 pc = start_pc;
  bool is_branch_delay_slot = false;
  bool is_load_delay_slot = false;
  u32 last_cache_line = 256;
  for (;;)
  {
    if (protection == PageProtectionMode::WriteProtected &&
        ((pc & Bus::g_ram_mask) ^ (start_pc & Bus::g_ram_mask)) >> Bus::MEMORY_LUT_PAGE_SHIFT)
    {
      if (is_branch_delay_slot)
      {
        DEV_LOG("Block 0x{:08X} has branch delay slot crossing page at 0x{:08X}, forcing manual protection", start_pc,
                pc);
        metadata->flags |= BlockFlags::BranchDelaySpansPages;
      }
      else
      {
        DEV_LOG("Breaking block 0x{:08X} at 0x{:08X} due to page crossing", start_pc, pc);
        metadata->flags |= BlockFlags::EndsAtPageBoundary;
        break;
      }
    }

    u32 word;
    const bool read_ok = CPU::SafeReadInstruction(pc, &word);
    if (read_ok && CheatInstructionPatches::g_any_active)
      word = CheatInstructionPatches::Apply(pc, word);
    const Instruction inst{word};
    if (!read_ok || !IsValidInstruction(inst))
    {
      ERROR_LOG("Instruction read failed at PC=0x{:08X}, truncating block.", pc);
      // A branch needs its delay slot in the block: without it, the branch is interpreted with its slot.
      if (is_branch_delay_slot)
        instructions->pop_back();
      break;
    }

    if (IsCoprocessorBranchInstruction(inst))
    {
      // The coprocessor condition is never known ahead: such branches and their branch are interpreted.
      if (is_branch_delay_slot)
        instructions->pop_back();
      break;
    }

    const bool is_branch = IsBranchInstruction(inst);
    const bool is_direct = IsDirectBranchInstruction(inst);
    const bool is_unconditional = IsUnconditionalBranchInstruction(inst);
    const bool is_load = IsMemoryLoadInstruction(inst);
    const bool is_store = IsMemoryStoreInstruction(inst);
    const bool has_load_delay = InstructionHasLoadDelay(inst);

    if (!use_icache && !dynamic_fetch_ticks)
    {
      metadata->uncached_fetch_ticks += CPU::GetInstructionReadTicks(pc);
    }
    else if (use_icache && g_settings.cpu_recompiler_icache)
    {
      const u32 line = (pc >> 4) & 0xFF;
      if (line != last_cache_line)
      {
        metadata->icache_line_count++;
        last_cache_line = line;
      }
    }

    if (is_load || is_store)
      metadata->flags |= BlockFlags::ContainsLoadStoreInstructions;

    if (is_branch_delay_slot && is_branch)
    {
      const InstructionInfo& prev = instructions->back().second;
      if (!prev.is_direct_branch_instruction || !prev.is_unconditional_branch_instruction)
        WARNING_LOG("Conditional or indirect branch delay slot at {:08X}, skipping block", pc);
      else if (is_direct)
        WARNING_LOG("Direct branch in delay slot at {:08X}, skipping block", pc);
      else
        WARNING_LOG("Indirect branch in delay slot at {:08X}, skipping block", pc);
      return false;
    }

    InstructionInfo info = {};
    info.pc = pc;
    info.is_branch_instruction = is_branch;
    info.is_direct_branch_instruction = is_direct;
    info.is_unconditional_branch_instruction = is_unconditional;
    info.is_branch_delay_slot = is_branch_delay_slot;
    info.is_load_instruction = is_load;
    info.is_store_instruction = is_store;
    info.is_load_delay_slot = is_load_delay_slot;
    info.has_load_delay = has_load_delay;
    info.may_raise_interrupt = is_store || IsCop0WriteInstruction(inst);
    instructions->emplace_back(inst, info);

    if (is_branch_delay_slot || IsExitBlockInstruction(inst))
      break;

    pc += 4;
    is_branch_delay_slot = is_branch;
    is_load_delay_slot = has_load_delay;
  }

  if (instructions->empty())
  {
    WARNING_LOG("Empty block compiled at 0x{:08X}", start_pc);
    return false;
  }

  instructions->back().second.is_last_instruction = true;
  return true;
}

CPU::CodeCache::Block* CPU::CodeCache::CreateBlock(u32 pc, const BlockInstructionList& instructions,
                                                   const BlockMetadata& metadata)
{
  Block** const table = s_block_lut[pc >> LUT_TABLE_SHIFT];
  Assert(table);
  Block*& slot = table[(pc >> 2) & (LUT_TABLE_SIZE - 1)];
  const u32 now = System::GetFrameNumber();
  s_block_generation++;
  const u32 size = static_cast<u32>(instructions.size());

  Block* block = slot;
  u32 compile_frame = now;
  u8 compile_count = 0;
  if (block)
  {
    DebugAssert(!block->next_block_in_page);
    compile_frame = block->compile_frame;
    compile_count = block->compile_count;
    if (block->size != size)
    {
      s_blocks.erase(std::find(s_blocks.begin(), s_blocks.end(), block));
      std::free(block);
      block = nullptr;
    }
  }
  if (!block)
  {
    block = static_cast<Block*>(std::aligned_alloc(alignof(Block), Block::AllocationSize(size)));
    if (!block)
      Panic("Memory allocation failed.");
    std::memset(static_cast<void*>(block), 0, sizeof(Block));
    s_blocks.push_back(block);
  }

  block->pc = pc;
  block->size = size;
  block->num_exit_links = 0;
  block->state = BlockState::Valid;
  block->host_code = nullptr;
  block->next_block_in_page = nullptr;
  block->flags = metadata.flags;
  block->protection = (metadata.flags & BlockFlags::BranchDelaySpansPages) ? PageProtectionMode::ManualCheck
                                                                           : GetProtectionModeForPC(pc);
  block->uncached_fetch_ticks = metadata.uncached_fetch_ticks;
  block->icache_line_count = metadata.icache_line_count;
  block->host_code_size = 0;
  block->link_entry_offset = 0;
  block->register_entry_offset = 0;
  block->entry_register_count = 0;
  block->compile_frame = compile_frame;
  block->compile_count = static_cast<u8>(compile_count + 1);
  for (u32 i = 0; i < size; i++)
  {
    block->Instructions()[i] = instructions[i].first;
    block->InstructionsInfo()[i] = instructions[i].second;
    block->CachedInstructions()[i] = MakeCachedInstruction(instructions[i].first, instructions[i].second);
  }
  DecodeBlockRecords(block, instructions);
  slot = block;

  if ((now - block->compile_frame) > RECOMPILE_WINDOW_FRAMES)
  {
    block->compile_frame = now;
    block->compile_count = 1;
  }
  else if (g_settings.cpu_recompiler_interpreter_fallback && block->compile_count >= RECOMPILE_COUNT_LIMIT)
  {
    DEV_LOG("{} recompiles in {} frames to block 0x{:08X}, not caching.", block->compile_count,
            now - block->compile_frame, pc);
    block->size = 0;
  }

  if (block->size == 0)
  {
    block->state = BlockState::FallbackToInterpreter;
    block->protection = PageProtectionMode::Unprotected;
    return block;
  }

  if (block->protection == PageProtectionMode::WriteProtected && IsRAMAddress(pc))
    AddBlockToPageList(block);

  return block;
}

namespace CPU::CodeCache
{
static DecodedKind GetDecodedKind(Instruction inst)
{
  using K = DecodedKind;
  if (inst.bits == 0)
    return K::Nop;
  switch (inst.op())
  {
  case 0x00:
    switch (inst.funct())
    {
    case 0x00:
      return K::SLL;
    case 0x02:
      return K::SRL;
    case 0x03:
      return K::SRA;
    case 0x04:
      return K::SLLV;
    case 0x06:
      return K::SRLV;
    case 0x07:
      return K::SRAV;
    case 0x08:
      return K::JR;
    case 0x09:
      return K::JALR;
    case 0x10:
      return K::MFHI;
    case 0x12:
      return K::MFLO;
    case 0x18:
      return K::MULT;
    case 0x19:
      return K::MULTU;
    case 0x1A:
      return K::DIV;
    case 0x1B:
      return K::DIVU;
    case 0x21:
      return K::ADDU;
    case 0x23:
      return K::SUBU;
    case 0x24:
      return K::AND;
    case 0x25:
      return K::OR;
    case 0x26:
      return K::XOR;
    case 0x27:
      return K::NOR;
    case 0x2A:
      return K::SLT;
    case 0x2B:
      return K::SLTU;
    default:
      return K::Generic;
    }
  case 0x04:
    return K::BEQ;
  case 0x05:
    return K::BNE;
  case 0x06:
    return K::BLEZ;
  case 0x07:
    return K::BGTZ;
  case 0x09:
    return K::ADDIU;
  case 0x0A:
    return K::SLTI;
  case 0x0B:
    return K::SLTIU;
  case 0x0C:
    return K::ANDI;
  case 0x0D:
    return K::ORI;
  case 0x0E:
    return K::XORI;
  case 0x0F:
    return K::LUI;
  case 0x12:
    if (inst.cop_command())
      return K::GTECommand;
    switch (inst.cop_transfer())
    {
    case 0x0: // MFC2
    case 0x2: // CFC2
      return K::MFC2;
    case 0x4: // MTC2
    case 0x6: // CTC2
      return K::MTC2;
    default:
      return K::Generic;
    }
  case 0x20:
    return K::LB;
  case 0x21:
    return K::LH;
  case 0x23:
    return K::LW;
  case 0x24:
    return K::LBU;
  case 0x25:
    return K::LHU;
  case 0x28:
    return K::SB;
  case 0x29:
    return K::SH;
  case 0x2B:
    return K::SW;
  default:
    return K::Generic;
  }
}

// Loads, stores, the multiplier's and the geometry coprocessor's instructions, register jumps and whatever the
// instruction interpreter runs may read the tick counter or raise, so they charge every tick owed before them.
static bool DecodedKindChargesTicks(DecodedKind kind)
{
  return kind == DecodedKind::Generic || (kind >= DecodedKind::LB && kind <= DecodedKind::GTECommand) ||
         kind == DecodedKind::JR || kind == DecodedKind::JALR;
}
} // namespace CPU::CodeCache

static void CPU::CodeCache::DecodeBlockRecords(Block* block, const BlockInstructionList& instructions)
{
  CachedInstruction* const records = block->CachedInstructions();
  u32 owed = 0;
  for (u32 i = 0; i < block->size; i++)
  {
    CachedInstruction& rec = records[i];
    const Instruction inst = instructions[i].first;
    DecodedKind kind = GetDecodedKind(inst);
    // A branch or jump with no delay slot after it in the block writes the fields the block ends with.
    if (kind >= DecodedKind::BEQ && kind <= DecodedKind::JALR && i + 1 == block->size)
      kind = DecodedKind::Generic;
    // A register-only result into r0 is lost: such a record is a nop (a load is never in flight into r0), so that no
    // register-only record writes r0.
    if ((kind >= DecodedKind::SLL && kind <= DecodedKind::SLTU && inst.rd() == 0) ||
        (kind >= DecodedKind::ADDIU && kind <= DecodedKind::LUI && inst.rt() == 0))
    {
      kind = DecodedKind::Nop;
    }
    owed++;
    // A run too long for the field is charged through the whole path.
    if (owed == 0xFFFF)
      kind = DecodedKind::Generic;
    rec.kind = static_cast<u8>(kind);
    rec.rs = static_cast<u8>(inst.rs());
    rec.rt = static_cast<u8>(inst.rt());
    rec.rd = static_cast<u8>(inst.rd());
    // The coprocessor's register: its control registers follow its data registers.
    if ((kind == DecodedKind::MFC2 || kind == DecodedKind::MTC2) && (inst.cop_transfer() & 2))
      rec.rd += 32;
    rec.pc = instructions[i].second.pc;
    rec.ticks = 0;
    if (DecodedKindChargesTicks(kind))
    {
      rec.ticks = static_cast<u16>(owed);
      owed = 0;
    }
    if (i == 0 || instructions[i - 1].second.has_load_delay)
    {
      rec.flags |= CachedInstructionFlags::LoadInFlight;
      if (kind >= DecodedKind::Nop && kind <= DecodedKind::LUI)
        rec.kind += DECODED_AFTER_LOAD;
    }
  }
  for (u32 i = 0; i + 1 < block->size; i++)
  {
    if (((records[i].kind >= static_cast<u8>(DecodedKind::LB) && records[i].kind <= static_cast<u8>(DecodedKind::LW)) ||
         records[i].kind == static_cast<u8>(DecodedKind::MFC2)) &&
        records[i + 1].kind == DECODED_AFTER_LOAD + static_cast<u8>(DecodedKind::Nop))
    {
      records[i].flags |= CachedInstructionFlags::NopFollows;
    }
  }
  block->trailing_ticks = static_cast<u16>(owed);
  DecodedKind end_kind = DecodedKind::End;
  if (block->size != 0 && records[block->size - 1].kind != static_cast<u8>(DecodedKind::Generic))
  {
    end_kind = (records[block->size - 1].flags & CachedInstructionFlags::BranchDelaySlot)
                   ? DecodedKind::EndAfterDelaySlot
                   : DecodedKind::EndInSequence;
  }
  if (end_kind == DecodedKind::EndAfterDelaySlot && block->size >= 2 &&
      records[block->size - 1].kind == static_cast<u8>(DecodedKind::Nop))
  {
    CachedInstruction& branch = records[block->size - 2];
    if (branch.kind >= static_cast<u8>(DecodedKind::BEQ) && branch.kind <= static_cast<u8>(DecodedKind::JALR))
      branch.flags |= CachedInstructionFlags::NopSlotEnds;
  }
  records[block->size] = CachedInstruction{};
  records[block->size].kind = static_cast<u8>(end_kind);

  // A record with a source the runner still holds takes its forwarded form: the result of the register-only
  // instruction or move from hi or lo before it, or the value of the load before the nop the runner takes with that
  // load. The block's first record is never the source: the runner may run it through the instruction interpreter.
  u32 held = 0; // the register whose value the runner holds before record i, 0 for none
  for (u32 i = 0; i < block->size; i++)
  {
    CachedInstruction& rec = records[i];
    const DecodedKind kind = GetDecodedKind(instructions[i].first);
    if (held != 0 && rec.kind == static_cast<u8>(kind))
    {
      const u8 first = GetForwardedKind(kind, false);
      const u8 second = GetForwardedKind(kind, true);
      const bool first_held = (first != static_cast<u8>(DecodedKind::Generic) && rec.rs == held);
      const bool second_held = (second != static_cast<u8>(DecodedKind::Generic) && rec.rt == held);
      if (first_held != second_held)
        rec.kind = first_held ? first : second;
    }

    const u8 plain_kind = (rec.kind >= DECODED_AFTER_LOAD && rec.kind < DECODED_RS_FORWARDED)
                              ? (rec.kind - DECODED_AFTER_LOAD)
                              : rec.kind;
    const bool register_only =
        (plain_kind >= static_cast<u8>(DecodedKind::SLL) && plain_kind <= static_cast<u8>(DecodedKind::LUI)) ||
        (rec.kind >= DECODED_RS_FORWARDED && kind >= DecodedKind::SLL && kind <= DecodedKind::LUI);
    if (i == 0)
      held = 0;
    else if (register_only)
      held = (kind <= DecodedKind::SLTU) ? rec.rd : rec.rt;
    else if ((rec.kind == static_cast<u8>(DecodedKind::MFHI) || rec.kind == static_cast<u8>(DecodedKind::MFLO)) &&
             rec.rd != 0)
      held = rec.rd;
    else if (rec.kind >= static_cast<u8>(DecodedKind::LB) && rec.kind <= static_cast<u8>(DecodedKind::LW) &&
             (rec.flags & CachedInstructionFlags::NopFollows) && rec.rt != 0)
    {
      // The nop keeps it.
      held = rec.rt;
      i++;
    }
    else
      held = 0;
  }

  // With no load in flight a register-only first record needs no load step.
  block->entry_kind = records[0].kind;
  if (block->entry_kind >= DECODED_AFTER_LOAD + static_cast<u8>(DecodedKind::Nop) &&
      block->entry_kind <= DECODED_AFTER_LOAD + static_cast<u8>(DecodedKind::LUI))
  {
    block->entry_kind -= DECODED_AFTER_LOAD;
  }
  // A load into a register takes the form for its place; entered with no load in flight, the first takes that form.
  for (u32 i = 0; i < block->size; i++)
  {
    CachedInstruction& rec = records[i];
    if (rec.kind < static_cast<u8>(DecodedKind::LB) || rec.kind > static_cast<u8>(DecodedKind::LW) || rec.rt == 0)
      continue;
    const DecodedKind kind = static_cast<DecodedKind>(rec.kind);
    const bool nop_follows = (rec.flags & CachedInstructionFlags::NopFollows) != 0;
    rec.kind = GetLoadFormKind(kind, (rec.flags & CachedInstructionFlags::LoadInFlight) != 0, nop_follows);
    if (i == 0)
      block->entry_kind = GetLoadFormKind(kind, false, nop_follows);
  }
  // Branches, jumps and RAM stores take the forms for their place, the same way.
  for (u32 i = 0; i < block->size; i++)
  {
    CachedInstruction& rec = records[i];
    const u8 kind = rec.kind;
    const bool nop_slot_ends = (rec.flags & CachedInstructionFlags::NopSlotEnds) != 0;
    rec.kind = GetBranchOrStoreFormKind(kind, (rec.flags & CachedInstructionFlags::LoadInFlight) != 0, nop_slot_ends);
    if (i == 0 && rec.kind != kind)
      block->entry_kind = GetBranchOrStoreFormKind(kind, false, nop_slot_ends);
  }
  const void* const* const labels = GetDecodedKindLabels();
  for (u32 i = 0; i <= block->size; i++)
    records[i].label = labels[records[i].kind];
  block->ends_with_load_delay = (block->size != 0 && instructions[block->size - 1].second.has_load_delay);
  block->ram_code_bytes = ((block->pc & 0x1FFFFFFFu) < Bus::RAM_MIRROR_END) ? block->size * sizeof(Instruction) : 0;
  block->chain_target = ((block->flags & BlockFlags::IsUsingICache) && block->icache_line_count == 0);
}

// Guest RAM still holds the block's saved words (patched as fetched while cheat patches are active).
static bool CPU::CodeCache::IsBlockCodeCurrent(const Block* block)
{
  const u32 offset = block->pc & Bus::g_ram_mask;
  const u8* ram = Bus::g_unprotected_ram + offset;
  if (!CheatInstructionPatches::g_any_active)
  {
    if (offset + block->size * 4 <= Bus::RAM_8MB_SIZE)
      return std::memcmp(ram, block->Instructions(), block->size * sizeof(Instruction)) == 0;
  }

  for (u32 i = 0; i < block->size; i++)
  {
    const u32 address = block->pc + i * 4;
    u32 word;
    std::memcpy(&word, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(word));
    if (CheatInstructionPatches::g_any_active)
      word = CheatInstructionPatches::Apply(address, word);
    if (word != block->Instructions()[i].bits)
      return false;
  }
  return true;
}

namespace CPU::CodeCache
{
namespace
{
// IsBlockCodeCurrent for the decoded runner's entry into a block checked by hand: the common case (no cheat patches,
// the words inside RAM) as an inline loop, which costs a fraction of a library compare on blocks this short.
ALWAYS_INLINE bool IsChainedBlockCodeCurrent(const Block* block)
{
  const u32 offset = block->pc & Bus::g_ram_mask;
  const u32 bytes = block->size * sizeof(Instruction);
  if (CheatInstructionPatches::g_any_active || offset + bytes > Bus::RAM_8MB_SIZE) [[unlikely]]
    return IsBlockCodeCurrent(block);

  const u8* const ram = Bus::g_unprotected_ram + offset;
  const u8* const saved = reinterpret_cast<const u8*>(block->Instructions());
  u64 difference = 0;
  u32 i = 0;
  for (; i + 8 <= bytes; i += 8)
  {
    u64 a, b;
    std::memcpy(&a, ram + i, sizeof(a));
    std::memcpy(&b, saved + i, sizeof(b));
    difference |= a ^ b;
  }
  if (i < bytes)
  {
    u32 a, b;
    std::memcpy(&a, ram + i, sizeof(a));
    std::memcpy(&b, saved + i, sizeof(b));
    difference |= a ^ b;
  }
  return difference == 0;
}
} // namespace
} // namespace CPU::CodeCache

bool CPU::CodeCache::RevalidateBlock(Block* block)
{
  if (block->protection != GetProtectionModeForBlock(block) || !IsBlockCodeCurrent(block))
    return false;

  block->state = BlockState::Valid;
  if (block->protection == PageProtectionMode::WriteProtected && IsRAMAddress(block->pc))
    AddBlockToPageList(block);
  return true;
}

void CPU::CodeCache::CompileOrRevalidateBlock(u32 pc)
{
  const u32 page = pc >> LUT_TABLE_SHIFT;
  bool has_table = (s_block_lut[page] != nullptr) || RestoreDeferredPage(page);
  Block* block = has_table ? LookupBlock(pc) : nullptr;

  if (block && (block->state == BlockState::Valid || block->state == BlockState::Invalidated) && block->size > 0 &&
      RevalidateBlock(block))
  {
    SetCodeLUT(pc, block->host_code);
    BacklinkBlocks(pc, block);
    return;
  }

  if (block)
  {
    UnlinkBlockExits(block);
    if (block->HasFlag(BlockFlags::ContainsLoadStoreInstructions) && block->host_code)
    {
      const uintptr_t start = reinterpret_cast<uintptr_t>(block->host_code);
      s_fastmem_backpatch_info.erase(s_fastmem_backpatch_info.lower_bound(start),
                                     s_fastmem_backpatch_info.lower_bound(start + block->host_code_size));
    }
  }

  BlockMetadata metadata = {};
  if (!has_table || !ReadBlockInstructions(pc, &s_block_instructions, &metadata))
  {
    if (has_table)
      ERROR_LOG("Failed to read block at 0x{:08X}, falling back to uncached interpreter", pc);
    SetCodeLUT(pc, g_interpret_block);
    BacklinkBlocks(pc, g_interpret_block);
    return;
  }

  const u32 count = static_cast<u32>(s_block_instructions.size());
  if (GetFreeCodeSpace() < count * MAX_NEAR_CODE_PER_INSTRUCTION ||
      GetFreeFarCodeSpace() < count * MAX_FAR_CODE_PER_INSTRUCTION)
  {
    ERROR_LOG("Out of code space while compiling {:08X}. Resetting code cache.", pc);
    Reset();
    if (!s_block_lut[page])
      RestoreDeferredPage(page);
  }

  block = CreateBlock(pc, s_block_instructions, metadata);
  bool failed = (block->size == 0);
  if (!failed && block->protection == PageProtectionMode::ManualCheck && CheatInstructionPatches::g_any_active &&
      std::memcmp(Bus::g_unprotected_ram + (pc & Bus::g_ram_mask), block->Instructions(),
                  block->size * sizeof(Instruction)) != 0)
  {
    block->state = BlockState::FallbackToInterpreter;
    failed = true;
  }

  if (!failed)
  {
    const void* host_code = nullptr;
    u32 host_code_size = 0;
    // No block is part way through its run while one is compiled.
    g_state.fastmem_site_sent_to_handler = false;
    block->link_entry_offset = 0;
    block->register_entry_offset = 0;
    block->entry_register_count = 0;
    const bool compiled = (g_settings.cpu_execution_mode == CPUExecutionMode::NewRec)
                              ? NewRec::CompileBlockWithBackEnd(block, &host_code, &host_code_size)
                              : Recompiler::CompileBlock(block, &host_code, &host_code_size);
    if (compiled)
    {
      block->host_code = host_code;
      block->host_code_size = host_code_size;
      SetCodeLUT(pc, host_code);
      BacklinkBlocks(pc, block);
      return;
    }

    ERROR_LOG("Failed to compile host code for block at 0x{:08X}", pc);
    block->state = BlockState::FallbackToInterpreter;
  }

  ERROR_LOG("Failed to compile block at 0x{:08X}, falling back to uncached interpreter", pc);
  SetCodeLUT(pc, g_interpret_block);
  BacklinkBlocks(pc, g_interpret_block);
}

void CPU::CodeCache::DiscardAndRecompileBlock(u32 pc)
{
  DEV_LOG("Discard block {:08X} with manual protection", pc);
  Block* const block = LookupBlock(pc);
  Assert(block);
  if (block->state == BlockState::Valid || block->state == BlockState::FallbackToInterpreter)
  {
    SetCodeLUT(block->pc, g_compile_or_revalidate_block);
    BacklinkBlocks(block->pc, g_compile_or_revalidate_block);
  }
  block->state = BlockState::NeedsRecompile;
  s_block_generation++;
  CompileOrRevalidateBlock(pc);
}

//////////////////////////////////////////////////////////////////////////
// Invalidation and page protection
//////////////////////////////////////////////////////////////////////////

static void CPU::CodeCache::AddBlockToPageList(Block* block)
{
  const u32 page = GetRAMPageIndex(block->pc);
  PageProtectionInfo& ppi = s_page_protection[page];
  Bus::SetRAMCodePage(page);
  block->next_block_in_page = nullptr;
  if (ppi.last_block_in_page)
    ppi.last_block_in_page->next_block_in_page = block;
  else
    ppi.first_block_in_page = block;
  ppi.last_block_in_page = block;
}

static void CPU::CodeCache::RemoveBlockFromPageList(Block* block)
{
  PageProtectionInfo& ppi = s_page_protection[GetRAMPageIndex(block->pc)];
  Block* prev = nullptr;
  for (Block* b = ppi.first_block_in_page; b; prev = b, b = b->next_block_in_page)
  {
    if (b != block)
      continue;
    if (prev)
      prev->next_block_in_page = b->next_block_in_page;
    else
      ppi.first_block_in_page = b->next_block_in_page;
    if (ppi.last_block_in_page == b)
      ppi.last_block_in_page = prev;
    break;
  }
  block->next_block_in_page = nullptr;
}

static void CPU::CodeCache::InvalidateBlock(Block* block, BlockState new_state)
{
  if (block->state == BlockState::Valid || block->state == BlockState::FallbackToInterpreter)
  {
    SetCodeLUT(block->pc, g_compile_or_revalidate_block);
    BacklinkBlocks(block->pc, g_compile_or_revalidate_block);
  }
  block->state = new_state;
  s_block_generation++;
}

void CPU::CodeCache::InvalidateBlocksWithPageIndex(u32 page)
{
  DebugAssert(page < Bus::RAM_CODE_PAGE_COUNT);
  Bus::ClearRAMCodePage(page);

  PageProtectionInfo& ppi = s_page_protection[page];
  const u32 now = System::GetFrameNumber();
  const u32 frames = now - ppi.invalidate_frame;
  ppi.invalidate_count++;

  BlockState new_state = BlockState::Invalidated;
  if (frames >= INVALIDATE_WINDOW_FRAMES)
  {
    ppi.invalidate_count = 1;
    ppi.invalidate_frame = now;
  }
  else if (ppi.invalidate_count >= INVALIDATE_COUNT_LIMIT)
  {
    DEV_LOG("{} invalidations in {} frames to page {} [0x{:08X} -> 0x{:08X}], switching to manual protection",
            ppi.invalidate_count, frames, page, page * Bus::MEMORY_LUT_PAGE_SIZE,
            (page + 1) * Bus::MEMORY_LUT_PAGE_SIZE);
    ppi.mode = PageProtectionMode::ManualCheck;
    new_state = BlockState::NeedsRecompile;
  }

  for (Block* block = ppi.first_block_in_page; block;)
  {
    Block* const next = block->next_block_in_page;
    InvalidateBlock(block, new_state);
    block->next_block_in_page = nullptr;
    block = next;
  }
  ppi.first_block_in_page = nullptr;
  ppi.last_block_in_page = nullptr;
}

void CPU::CodeCache::InvalidateLoadedRAMPage(u32 page)
{
  DebugAssert(page < Bus::RAM_CODE_PAGE_COUNT);
  // Only write-protected pages list their blocks; blocks of pages checked by hand compare themselves on entry.
  Bus::ClearRAMCodePage(page);
  PageProtectionInfo& ppi = s_page_protection[page];
  for (Block* block = ppi.first_block_in_page; block;)
  {
    Block* const next = block->next_block_in_page;
    InvalidateBlock(block, BlockState::Invalidated);
    block->next_block_in_page = nullptr;
    block = next;
  }
  ppi.first_block_in_page = nullptr;
  ppi.last_block_in_page = nullptr;
}

void CPU::CodeCache::InvalidateAllRAMBlocks()
{
  for (Block* block : s_blocks)
  {
    if (!IsRAMAddress(block->pc))
      continue;
    InvalidateBlock(block, BlockState::Invalidated);
    block->next_block_in_page = nullptr;
  }

  for (PageProtectionInfo& ppi : s_page_protection)
  {
    ppi.first_block_in_page = nullptr;
    ppi.last_block_in_page = nullptr;
  }

  Bus::ClearRAMCodePageFlags();
}

//////////////////////////////////////////////////////////////////////////
// Code buffers, links and access records
//////////////////////////////////////////////////////////////////////////

u8* CPU::CodeCache::GetFreeCodePointer()
{
  return s_free_code_ptr;
}

u8* CPU::CodeCache::GetFreeFarCodePointer()
{
  return s_free_far_code_ptr;
}

u32 CPU::CodeCache::GetFreeCodeSpace()
{
  return s_code_size - s_code_used;
}

u32 CPU::CodeCache::GetFreeFarCodeSpace()
{
  return s_far_code_size - s_far_code_used;
}

void CPU::CodeCache::CommitCode(u32 length)
{
  if (length == 0)
    return;
  Assert(length <= (s_code_size - s_code_used));
  s_free_code_ptr += length;
  s_code_used += length;
}

void CPU::CodeCache::CommitFarCode(u32 length)
{
  if (length == 0)
    return;
  Assert(length <= (s_far_code_size - s_far_code_used));
  s_free_far_code_ptr += length;
  s_far_code_used += length;
}

void CPU::CodeCache::AlignCode(u32 alignment)
{
  DebugAssert(alignment != 0 && (alignment & (alignment - 1)) == 0);
  const u32 low = static_cast<u32>(reinterpret_cast<uintptr_t>(s_free_code_ptr));
  const u32 padding = std::min((alignment - (low & (alignment - 1))) & (alignment - 1), GetFreeCodeSpace());
  std::memset(s_free_code_ptr, 0xCC, padding);
  CommitCode(padding);
}

// The entry a link goes to: the register entry when the exit holds every register it expects where it expects it.
static const void* LinkTargetOf(const CPU::CodeCache::Block* block, const CPU::CodeCache::BlockLinkSite& site)
{
  if (!site.to_link_entry)
    return block->host_code;

  const u8* const code = static_cast<const u8*>(block->host_code);
  if (block->register_entry_offset == 0)
    return code + block->link_entry_offset;
  for (u32 i = 0; i < block->entry_register_count; i++)
  {
    if (site.exit_registers[block->entry_guest_registers[i]] != block->entry_host_registers[i])
      return code + block->link_entry_offset;
  }
  return code + block->register_entry_offset;
}

const void* CPU::CodeCache::CreateBlockLink(Block* from, void* jump_site, u32 new_pc, bool to_link_entry,
                                            const LinkExitRegisters* exit_registers)
{
  if (!g_settings.cpu_recompiler_block_linking)
    return g_dispatcher;

  BlockLinkSite link{jump_site, to_link_entry, {}};
  if (exit_registers)
    link.exit_registers = *exit_registers;
  else
    link.exit_registers.fill(NO_HOST_REGISTER);

  const void* target = g_compile_or_revalidate_block;
  if (const Block* to = LookupBlock(new_pc))
  {
    if (to->state == BlockState::Valid)
      target = LinkTargetOf(to, link);
    else if (to->state == BlockState::FallbackToInterpreter)
      target = g_interpret_block;
  }

  Assert(from->num_exit_links < std::size(from->exit_links));
  from->exit_links[from->num_exit_links++] = s_block_links.emplace(new_pc, link);
  return target;
}

// The guest registers 1-31 a block reads before it writes them, in the order its first instructions read them: at
// most four, from the run of instructions whose register use is plain. Loads count as writes at once.
u32 CPU::CodeCache::ReadFirstRegisters(const Instruction* instructions, u32 count, u8* out)
{
  u32 found = 0;
  u32 written = 1; // r0
  const auto read = [&](u32 reg)
  {
    if (found < 4 && !(written & (1u << reg)) && std::find(out, out + found, static_cast<u8>(reg)) == out + found)
      out[found++] = static_cast<u8>(reg);
  };
  const auto write = [&](u32 reg) { written |= 1u << reg; };

  for (u32 i = 0; i < std::min<u32>(count, 8) && found < 4; i++)
  {
    const Instruction inst = instructions[i];
    const u32 op = inst.op();
    if (op == 0x00)
    {
      const u32 funct = inst.funct();
      if (funct <= 0x03 && funct != 0x01)
      {
        read(inst.rt());
        write(inst.rd());
      }
      else if ((funct >= 0x04 && funct <= 0x07 && funct != 0x05) ||
               (funct >= 0x20 && funct <= 0x2B && funct != 0x28 && funct != 0x29))
      {
        read(inst.rs());
        read(inst.rt());
        write(inst.rd());
      }
      else if (funct == 0x08 || funct == 0x09)
      {
        read(inst.rs());
        write(inst.rd());
        break;
      }
      else if (funct >= 0x18 && funct <= 0x1B)
      {
        read(inst.rs());
        read(inst.rt());
      }
      else
      {
        break;
      }
    }
    else if (op >= 0x04 && op <= 0x07)
    {
      read(inst.rs());
      read(inst.rt());
      break;
    }
    else if (op == 0x01)
    {
      read(inst.rs());
      break;
    }
    else if (op >= 0x08 && op <= 0x0F)
    {
      read(inst.rs());
      write(inst.rt());
    }
    else if (op >= 0x20 && op <= 0x26)
    {
      read(inst.rs());
      if (op == 0x22 || op == 0x26)
        read(inst.rt());
      write(inst.rt());
    }
    else if (op == 0x28 || op == 0x29 || op == 0x2B)
    {
      read(inst.rs());
      read(inst.rt());
    }
    else
    {
      break;
    }
  }
  return found;
}

u32 CPU::CodeCache::PlanEntryRegisterMoves(LinkExitRegisters* regs, u32 count, const u8* guest, const u8* host,
                                           EntryRegisterMove* out)
{
  EntryRegisterMove moves[4];
  u32 pending = 0;
  for (u32 i = 0; i < count; i++)
  {
    if ((*regs)[guest[i]] != host[i])
      moves[pending++] = EntryRegisterMove{host[i], (*regs)[guest[i]], guest[i]};
  }

  // A move goes once no other still reads its destination; a cycle is broken by taking one from memory, which holds
  // every register here.
  u32 planned = 0;
  while (pending > 0)
  {
    u32 pick = pending;
    for (u32 i = 0; i < pending && pick == pending; i++)
    {
      bool read_later = false;
      for (u32 j = 0; j < pending; j++)
        read_later |= (j != i && moves[j].src == moves[i].dst);
      if (!read_later)
        pick = i;
    }
    if (pick == pending)
    {
      moves[0].src = NO_HOST_REGISTER;
      continue;
    }

    const EntryRegisterMove move = moves[pick];
    out[planned++] = move;
    for (u8& held : *regs)
    {
      if (held == move.dst)
        held = NO_HOST_REGISTER;
    }
    (*regs)[move.guest] = move.dst;
    moves[pick] = moves[--pending];
  }
  return planned;
}

const CPU::CodeCache::LinkExitRegisters* CPU::CodeCache::FindLinkExitRegisters(u32 pc)
{
  const auto range = s_block_links.equal_range(pc);
  for (auto it = range.first; it != range.second; ++it)
  {
    if (it->second.to_link_entry)
      return &it->second.exit_registers;
  }
  return nullptr;
}

void CPU::CodeCache::BacklinkBlocks(u32 pc, const void* dst)
{
  if (!g_settings.cpu_recompiler_block_linking)
    return;

  const auto range = s_block_links.equal_range(pc);
  for (auto it = range.first; it != range.second; ++it)
    EmitJump(it->second.site, dst, true);
}

void CPU::CodeCache::BacklinkBlocks(u32 pc, const Block* block)
{
  if (!g_settings.cpu_recompiler_block_linking)
    return;

  const auto range = s_block_links.equal_range(pc);
  for (auto it = range.first; it != range.second; ++it)
    EmitJump(it->second.site, LinkTargetOf(block, it->second), true);
}

static void CPU::CodeCache::UnlinkBlockExits(Block* block)
{
  for (u32 i = 0; i < block->num_exit_links; i++)
    s_block_links.erase(block->exit_links[i]);
  block->num_exit_links = 0;
}

void CPU::CodeCache::AddLoadStoreInfo(void* code_address, u32 code_size, u32 guest_pc, const void* thunk_address)
{
  LoadstoreBackpatchInfo info = {};
  info.thunk_address = thunk_address;
  info.guest_pc = guest_pc;
  info.guest_block = 0;
  info.code_size = static_cast<u8>(code_size);
  s_fastmem_backpatch_info.insert_or_assign(reinterpret_cast<uintptr_t>(code_address), info);
}

void CPU::CodeCache::AddLoadStoreInfo(void* code_address, u32 code_size, u32 guest_pc, u32 guest_block, s32 cycles,
                                      u32 gpr_bitmask, u8 address_register, u8 data_register, MemoryAccessSize size,
                                      bool is_signed, bool is_load, LoadLeftRight left_right, s32 queue_wait_ticks)
{
  LoadstoreBackpatchInfo info = {};
  info.gpr_bitmask = gpr_bitmask;
  info.cycles = static_cast<u16>(cycles);
  info.address_register = address_register & 31;
  info.data_register = data_register & 31;
  info.size = static_cast<u16>(size) & 3;
  info.is_signed = is_signed;
  info.is_load = is_load;
  info.left_right = static_cast<u16>(left_right) & 3;
  info.guest_pc = guest_pc;
  info.guest_block = guest_block;
  info.code_size = static_cast<u8>(code_size);
  info.queue_wait_ticks = static_cast<u8>(queue_wait_ticks);
  s_fastmem_backpatch_info.insert_or_assign(reinterpret_cast<uintptr_t>(code_address), info);
}

const CPU::CodeCache::LoadstoreBackpatchInfo* CPU::CodeCache::GetLoadStoreInfo(const void* code_address)
{
  const auto it = s_fastmem_backpatch_info.find(reinterpret_cast<uintptr_t>(code_address));
  return (it != s_fastmem_backpatch_info.end() && it->second.code_size != 0) ? &it->second : nullptr;
}

bool CPU::CodeCache::HasPreviouslyFaultedOnPC(u32 guest_pc)
{
  return s_fastmem_faulting_pcs.Contains(guest_pc);
}

//////////////////////////////////////////////////////////////////////////
// Page faults
//////////////////////////////////////////////////////////////////////////

// Runs in signal context on the CPU thread: no allocation, no locks. Records are retired rather than erased, so
// that nothing is freed here either; recompiling the block or clearing the cache drops them.
PageFaultHandler::FaultResult PageFaultHandler::HandlePageFault(void* exception_pc, void* fault_address, bool is_write)
{
  using namespace CPU::CodeCache;
  const uintptr_t address = reinterpret_cast<uintptr_t>(fault_address);
  const uintptr_t ram = reinterpret_cast<uintptr_t>(Bus::g_ram);
  if (Bus::g_ram && address >= ram && address < ram + Bus::RAM_8MB_SIZE)
  {
    const u32 offset = static_cast<u32>(address - ram);
    const u32 page = (offset & Bus::g_ram_mask) >> Bus::MEMORY_LUT_PAGE_SHIFT;
    DEV_LOG("Page fault on protected RAM @ 0x{:08X} (page #{}), invalidating code cache.", offset, page);
    const bool was_code_page = Bus::IsRAMCodePage(page);
    InvalidateBlocksWithPageIndex(page);
    // A page left protected without its code bit would otherwise fault forever.
    if (!was_code_page)
    {
      MemMap::MemProtect(Bus::g_ram + (offset & ~(Bus::MEMORY_LUT_PAGE_SIZE - 1)), Bus::MEMORY_LUT_PAGE_SIZE,
                         PageProtect::ReadWrite);
    }
    return FaultResult::Resume;
  }

  u32 fastmem_offset = 0xFFFFFFFFu;
  if (Bus::GetFastmemMode() == CPUFastmemMode::MMap && CPU::g_state.fastmem_base)
  {
    const uintptr_t base = reinterpret_cast<uintptr_t>(CPU::g_state.fastmem_base);
    if (address < base || (address - base) > 0xFFFFFFFFu)
      return FaultResult::PassOn;

    fastmem_offset = static_cast<u32>(address - base);
    // Only the RAM windows of the three segments hold code pages; anything else is an access site.
    const u32 window = fastmem_offset & 0xE0000000u;
    const bool in_ram_window = (window == 0x00000000u || window == 0x80000000u || window == 0xA0000000u) &&
                               (fastmem_offset & 0x1FFFFFFFu) < Bus::g_ram_size;
    if (is_write && !(CPU::g_state.cop0_regs.sr & CPU::SRBits::Isc) && in_ram_window)
    {
      DEV_LOG("Ignoring fault due to RAM write @ 0x{:08X}", fastmem_offset);
      InvalidateBlocksWithPageIndex((fastmem_offset & Bus::g_ram_mask) >> Bus::MEMORY_LUT_PAGE_SHIFT);
      return FaultResult::Resume;
    }
  }

  DEV_LOG("Page fault handler invoked at PC={} Address={} {}, fastmem offset {:08X}", exception_pc, fault_address,
          is_write ? "(write)" : "(read)", fastmem_offset);

  // Another copy of the core in the process (RetroArch's run-ahead instance) chains its handler with ours: a fault
  // outside our code is its to handle.
  const u8* pc = static_cast<const u8*>(exception_pc);
  if (!s_code_buffer_ptr || pc < s_code_buffer_ptr || pc >= s_code_buffer_ptr + CODE_AREA_SIZE)
    return FaultResult::PassOn;

  auto it = s_fastmem_backpatch_info.find(reinterpret_cast<uintptr_t>(exception_pc));
  if (it == s_fastmem_backpatch_info.end() || it->second.code_size == 0)
  {
    ERROR_LOG("No backpatch info found for {}", exception_pc);
    return FaultResult::PassOn;
  }

  LoadstoreBackpatchInfo& info = it->second;
  DEV_LOG("Backpatching {} at {}[{}] (pc {:08X} addr {:08X}): Bitmask {:08X} Addr {} Data {} Size {} Signed {:02X}",
          info.is_load ? "load" : "store", exception_pc, info.code_size, info.guest_pc, fastmem_offset,
          info.gpr_bitmask, static_cast<u32>(info.address_register), static_cast<u32>(info.data_register),
          1u << info.size, static_cast<u32>(info.is_signed));

  // NewRec keeps the record when the site was sent to its shared slow path, which reads it.
  bool retire = true;
  if (g_settings.cpu_execution_mode == CPUExecutionMode::NewRec)
    retire = CPU::NewRec::BackpatchLoadStore(exception_pc, info);
  else
    CPU::Recompiler::BackpatchLoadStore(exception_pc, info);
  if (g_settings.cpu_execution_mode == CPUExecutionMode::NewRec)
  {
    if (Block* block = LookupBlock(info.guest_block))
    {
      DEV_LOG("Queuing block {:08X} for recompilation due to backpatch", block->pc);
      if (block->protection == PageProtectionMode::WriteProtected && IsRAMAddress(block->pc))
        RemoveBlockFromPageList(block);
      InvalidateBlock(block, BlockState::NeedsRecompile);
      block->compile_frame = System::GetFrameNumber();
      block->compile_count = 1;
    }
  }

  s_fastmem_faulting_pcs.Insert(info.guest_pc);
  CPU::g_state.fastmem_site_sent_to_handler = true;
  if (retire)
    info.code_size = 0;
  return FaultResult::Resume;
}

//////////////////////////////////////////////////////////////////////////
// Block runner without precision tracking
//////////////////////////////////////////////////////////////////////////

// The same upkeep as the instruction interpreter's block loop, from the decoded records: register-only instructions,
// branches and RAM loads and stores run here without the pipeline fields, which are written where something may read
// them (before the instruction interpreter runs, and when the block ends after an instruction).
namespace CPU::CodeCache
{
namespace
{
// The runner's labels by decoded kind, which it gives out when first called with no block.
const void* const* s_decoded_kind_labels = nullptr;

// The RAM words of the block being run. A store into one of them ends the block: the words after it must be read
// again, as the console fetches them.
class BlockRAMRange
{
public:
  // The RAM mask comes from the runner's local copy: a store into RAM may alias Bus::g_ram_mask.
  BlockRAMRange(const Block* block, const u8* ram, u32 ram_mask)
      : m_host(reinterpret_cast<uintptr_t>(ram) + (block->pc & ram_mask)), m_bytes(block->ram_code_bytes)
  {
  }

  // A store at host bytes of RAM, which lie at the address's offset in RAM: the block's start and length are whole
  // words, so the store's word is in the block exactly when its first byte is.
  bool IsHitAt(const u8* store_host) const { return (reinterpret_cast<uintptr_t>(store_host) - m_host) < m_bytes; }

  // The same for a store at an address of any kind.
  bool IsHitBy(u32 store_address, const u8* ram, u32 ram_mask) const
  {
    const u32 phys = store_address & 0x1FFFFFFFu;
    return phys < Bus::RAM_MIRROR_END && IsHitAt(ram + (phys & ram_mask));
  }

private:
  uintptr_t m_host;
  u32 m_bytes; // none outside RAM
};

// The host bytes of an address in one of the bus's RAM chunks, where the table's handlers are RAM's for every access
// size; null elsewhere.
ALWAYS_INLINE u8* GetRAMChunkBytes(u8* const* chunks, u32 address)
{
  u8* const chunk = chunks[address >> Bus::RAM_CHUNK_SHIFT];
  return chunk ? (chunk + (address & Bus::RAM_CHUNK_OFFSET_MASK)) : nullptr;
}

// The multiplier's time for a multiplication by the magnitude of its first operand, and for a division.
ALWAYS_INLINE s32 GetMultiplyTicks(u32 magnitude)
{
  return (magnitude < 0x800) ? 5 : ((magnitude < 0x100000) ? 8 : 12);
}
static constexpr s32 DIVIDE_TICKS = 35;

// The load step: nothing to do while no load is in flight. The slots are tested byte by byte (the empty asm keeps the
// compiler from joining the two tests): one halfword read of both right after a byte store to either cannot be
// forwarded from the store and stalls.
ALWAYS_INLINE void StepLoadDelay()
{
  Reg current = g_state.load_delay_reg;
  __asm__("" : "+r"(current));
  if (current == Reg::count && g_state.next_load_delay_reg == Reg::count)
    return;
  // With no load pending this lands in the spare word.
  g_state.regs.r[static_cast<u8>(g_state.load_delay_reg)] = g_state.load_delay_value;
  g_state.load_delay_reg = g_state.next_load_delay_reg;
  g_state.load_delay_value = g_state.next_load_delay_value;
  g_state.next_load_delay_reg = Reg::count;
}

// A load result: visible after the next instruction.
ALWAYS_INLINE void WriteRegDelayed(u32 index, u32 value)
{
  if (index == 0)
    return;
  if (static_cast<u32>(g_state.load_delay_reg) == index)
    g_state.load_delay_reg = Reg::count;
  g_state.next_load_delay_reg = static_cast<Reg>(index);
  g_state.next_load_delay_value = value;
}

// What the per-instruction upkeep of the run loop leaves for the instruction at pc. Inside a block no branch is
// pending except in a delay slot; only a block's first instruction may find a branch taken before the block (a state
// saved in a delay slot), and takes the general form.
template<bool in_sequence>
ALWAYS_INLINE void SetInstructionState(const CachedInstruction& cached, u32 pc)
{
  g_state.current_instruction = cached.inst;
  g_state.current_instruction_pc = pc;
  if (in_sequence && !(cached.flags & CachedInstructionFlags::BranchDelaySlot)) [[likely]]
  {
    // Clears both delay-slot flags and both branch flags; nothing in a block reads the next slot's flag before the
    // block's end clears it.
    static constexpr u32 no_branch = 0;
    std::memcpy(&g_state.current_in_branch_delay_slot, &no_branch, sizeof(no_branch));
    g_state.pc = pc + 4;
    g_state.npc = pc + 8;
    return;
  }

  const bool delay_slot = (cached.flags & CachedInstructionFlags::BranchDelaySlot) != 0;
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

// Runs one instruction through the instruction interpreter with the whole upkeep, on the runner's tick counter; false
// when the block must end after it: an exception, a store into the block's own words or an interrupt made deliverable.
template<bool in_sequence>
ALWAYS_INLINE bool RunWithUpkeep(const CachedInstruction& cached, u32 pc, const BlockRAMRange& ram_range, s32& ticks)
{
  g_state.pending_ticks = ticks + cached.ticks;
  SetInstructionState<in_sequence>(cached, pc);
  Recompiler::Thunks::InterpretInstruction();

  // A store writes no register, so its base is still the one it used until the load step.
  bool store_hits_block = false;
  if (cached.flags & CachedInstructionFlags::Store)
    store_hits_block =
        ram_range.IsHitBy(g_state.regs.r[cached.rs] + cached.inst.imm_sext32(), Bus::g_ram, Bus::g_ram_mask);

  StepLoadDelay();
  ticks = g_state.pending_ticks;

  // A store or COP0 write that made an interrupt deliverable zeroes downcount: take it before the next instruction,
  // as the console does, instead of at the end of the block.
  return !(g_state.exception_raised || store_hits_block ||
           (ticks >= g_state.downcount && (cached.flags & CachedInstructionFlags::MayRaiseInterrupt)));
}

// The block at pc when the look-up loop would do nothing before it, past the block's cached successors: the block is
// valid and charges no cache lines; null otherwise (one checked by hand is compared by the caller before it runs). The
// block's last two successors that were such blocks stand for the look-up while the generation holds (a block leaves
// the valid state only with a new generation): this one goes into the second entry, with where the runner goes on into
// it (the form of its first record for whether this block may leave a load in flight), and the second into the first,
// which is the one found more often.
const Block* FindChainedBlock(const Block* block, u32 pc, const void* const* kind_labels)
{
  const Block* const next = LookupBlock(pc);
  if (!next || next->state != BlockState::Valid || !next->chain_target)
    return nullptr;
  const void* const entry =
      block->ends_with_load_delay ? next->CachedInstructions()->label : kind_labels[next->entry_kind];
  if (block->successor_generation != s_block_generation)
  {
    block->successor_generation = s_block_generation;
    block->successor_pc[0] = pc;
    block->successor[0] = next;
    block->successor_entry[0] = entry;
  }
  else
  {
    block->successor_pc[0] = block->successor_pc[1];
    block->successor[0] = block->successor[1];
    block->successor_entry[0] = block->successor_entry[1];
  }
  block->successor_pc[1] = pc;
  block->successor[1] = next;
  block->successor_entry[1] = entry;
  return next;
}

// Runs the block's instructions, then goes on into the next block while the look-up loop would do nothing before it:
// no event is due, and the block is valid, charges no cache lines and, when checked by hand, still matches RAM (one
// look-up and one compare per block, as the loop would make). Stops at an exception, a
// store into the running block's words or an interrupt made deliverable. Each kind ends in a jump of its own to the
// next record's kind, so that the host predicts each jump from the kind it follows rather than all from one place
// (without cross-jumping, which would merge those jumps back into one; without the SLP vectoriser, which packs the two
// load slot values into one vector store on every load's path). It starts on a cache line, which keeps the instruction
// interpreter's run loop linked after it at the alignment it was measured at (its wall time moves by a tenth with it).
__attribute__((optimize("no-crossjumping", "no-tree-slp-vectorize"), aligned(64))) void
RunDecodedBlocks(const Block* block)
{
#define KIND_LABEL(kind) &&run_##kind,
#define AFTER_LOAD_LABEL(kind) &&run_##kind##_after_load,
#define FORWARDED_FIRST_LABEL(kind) &&run_##kind##_forwarded_rs,
#define FORWARDED_SECOND_LABEL(kind) &&run_##kind##_forwarded_rt,
#define LOAD_FORM_LABELS(kind)                                                                                         \
  &&run_##kind##_clear, &&run_##kind##_clear_nop, &&run_##kind##_in_flight, &&run_##kind##_in_flight_nop,
#define BRANCH_FORM_LABELS(label, kind)                                                                                \
  &&run_##label##_nop_slot, &&run_##label##_in_flight, &&run_##label##_in_flight_nop_slot,
#define STORE_FORM_LABELS(kind) &&run_##kind##_in_flight,
  // Indexed by the record's kind: every kind, then the after-load forms of Nop .. LUI, then the forwarded forms, then
  // the load forms, then the branch and store forms.
  static const void* const kind_labels[] = {
      DECODED_KINDS(KIND_LABEL) && run_Generic,
      DECODED_REGISTER_ONLY_KINDS(AFTER_LOAD_LABEL) DECODED_RS_FORWARD_KINDS(FORWARDED_FIRST_LABEL)
          DECODED_RT_FORWARD_KINDS(FORWARDED_SECOND_LABEL) DECODED_LOAD_KINDS(LOAD_FORM_LABELS)
              DECODED_BRANCH_FORM_KINDS(BRANCH_FORM_LABELS) STORE_FORM_LABELS(SB) STORE_FORM_LABELS(SH)
                  STORE_FORM_LABELS(SW)};
#undef STORE_FORM_LABELS
#undef BRANCH_FORM_LABELS
#undef LOAD_FORM_LABELS
#undef FORWARDED_SECOND_LABEL
#undef FORWARDED_FIRST_LABEL
#undef AFTER_LOAD_LABEL
#undef KIND_LABEL
  static_assert(std::size(kind_labels) == DECODED_KIND_COUNT);
  // Called with no block, it only gives the records their labels (see GetDecodedKindLabels).
  if (!block) [[unlikely]]
  {
    s_decoded_kind_labels = kind_labels;
    return;
  }

  u32* const regs = g_state.regs.r;
  // Stores into RAM may alias anything, so these stay in locals; only the instruction interpreter changes the table.
  u8* const ram = Bus::g_ram;
  const u32 ram_mask = Bus::g_ram_mask;
  u8* const* chunks;
  u8* host;
  BlockRAMRange ram_range(block, ram, ram_mask);
  const CachedInstruction* c;
  u32 value = 0;
  u32 dest;
  u32 address;
  // The tick counter, kept here and written back where anything else may read it: only the instruction interpreter
  // and the geometry coprocessor's commands do, and whoever runs after the runner returns.
  s32 ticks = g_state.pending_ticks;
  // The current load slot, the same way (the next slot is empty between records, and its value stays in the state).
  u32 ld_reg = static_cast<u8>(g_state.load_delay_reg);
  u32 ld_value = g_state.load_delay_value;
  static constexpr u32 NO_LOAD = static_cast<u8>(Reg::count);

  g_state.npc = block->pc + 4;
  // Only an exception sets the flag, and it ends the block.
  g_state.exception_raised = false;
  c = block->CachedInstructions();
  chunks = g_state.ram_chunks;

#define WRITE_BACK_LOAD_SLOT()                                                                                         \
  do                                                                                                                   \
  {                                                                                                                    \
    g_state.load_delay_reg = static_cast<Reg>(ld_reg);                                                                 \
    g_state.load_delay_value = ld_value;                                                                               \
  } while (0)
#define READ_LOAD_SLOT()                                                                                               \
  do                                                                                                                   \
  {                                                                                                                    \
    ld_reg = static_cast<u8>(g_state.load_delay_reg);                                                                  \
    ld_value = g_state.load_delay_value;                                                                               \
  } while (0)
// The load step between records: the load in flight lands, and the current slot takes the next one's value.
#define STEP_LOAD_DELAY()                                                                                              \
  do                                                                                                                   \
  {                                                                                                                    \
    if (ld_reg != NO_LOAD)                                                                                             \
    {                                                                                                                  \
      regs[ld_reg] = ld_value;                                                                                         \
      ld_reg = NO_LOAD;                                                                                                \
      ld_value = g_state.next_load_delay_value;                                                                        \
    }                                                                                                                  \
  } while (0)

  // Entered in the delay slot of a taken branch (a state saved there): the first instruction takes the flag.
  if (g_state.branch_taken && block->size != 0) [[unlikely]]
  {
    if (!RunWithUpkeep<false>(*c, c->pc, ram_range, ticks))
    {
      g_state.next_in_branch_delay_slot = false;
      return;
    }
    READ_LOAD_SLOT();
    // The fields are written: the block's end needs none of its own.
    if (IsDecodedEndKind((++c)->kind))
      goto run_End;
    chunks = g_state.ram_chunks;
  }
  goto*(c->label);

#define DISPATCH() goto*(++c)->label

run_Nop:
  DISPATCH();
run_Nop_after_load:
  STEP_LOAD_DELAY();
  DISPATCH();

#define EXPR_SLL(S, T) ((T) << c->inst.shamt())
#define EXPR_SRL(S, T) ((T) >> c->inst.shamt())
#define EXPR_SRA(S, T) static_cast<u32>(static_cast<s32>(T) >> c->inst.shamt())
#define EXPR_SLLV(S, T) ((T) << ((S)&31))
#define EXPR_SRLV(S, T) ((T) >> ((S)&31))
#define EXPR_SRAV(S, T) static_cast<u32>(static_cast<s32>(T) >> ((S)&31))
#define EXPR_ADDU(S, T) ((S) + (T))
#define EXPR_SUBU(S, T) ((S) - (T))
#define EXPR_AND(S, T) ((S) & (T))
#define EXPR_OR(S, T) ((S) | (T))
#define EXPR_XOR(S, T) ((S) ^ (T))
#define EXPR_NOR(S, T) (~((S) | (T)))
#define EXPR_SLT(S, T) static_cast<u32>(static_cast<s32>(S) < static_cast<s32>(T))
#define EXPR_SLTU(S, T) static_cast<u32>((S) < (T))
#define EXPR_ADDIU(S, T) ((S) + c->inst.imm_sext32())
#define EXPR_SLTI(S, T) static_cast<u32>(static_cast<s32>(S) < static_cast<s32>(c->inst.imm_sext32()))
#define EXPR_SLTIU(S, T) static_cast<u32>((S) < c->inst.imm_sext32())
#define EXPR_ANDI(S, T) ((S)&c->inst.imm_zext32())
#define EXPR_ORI(S, T) ((S) | c->inst.imm_zext32())
#define EXPR_XORI(S, T) ((S) ^ c->inst.imm_zext32())
#define EXPR_LUI(S, T) (c->inst.imm_zext32() << 16)
#define DEST_SLL rd
#define DEST_SRL rd
#define DEST_SRA rd
#define DEST_SLLV rd
#define DEST_SRLV rd
#define DEST_SRAV rd
#define DEST_ADDU rd
#define DEST_SUBU rd
#define DEST_AND rd
#define DEST_OR rd
#define DEST_XOR rd
#define DEST_NOR rd
#define DEST_SLT rd
#define DEST_SLTU rd
#define DEST_ADDIU rt
#define DEST_SLTI rt
#define DEST_SLTIU rt
#define DEST_ANDI rt
#define DEST_ORI rt
#define DEST_XORI rt
#define DEST_LUI rt
// Both forms of a register-only kind (never into r0: those are nops): with no load in flight, and after an instruction
// that may have left one; and the forwarded forms, which take a source from value. Every form leaves the result in
// value as well, for the record after it.
#define REGISTER_ONLY(kind)                                                                                            \
  run_##kind : value = EXPR_##kind(regs[c->rs], regs[c->rt]);                                                          \
  regs[c->DEST_##kind] = value;                                                                                        \
  DISPATCH();                                                                                                          \
  run_##kind##_after_load : value = EXPR_##kind(regs[c->rs], regs[c->rt]);                                             \
  dest = c->DEST_##kind;                                                                                               \
  goto write_register_after_load;
#define FORWARDED_FIRST(kind)                                                                                          \
  run_##kind##_forwarded_rs : value = EXPR_##kind(value, regs[c->rt]);                                                 \
  regs[c->DEST_##kind] = value;                                                                                        \
  DISPATCH();
#define FORWARDED_SECOND(kind)                                                                                         \
  run_##kind##_forwarded_rt : value = EXPR_##kind(regs[c->rs], value);                                                 \
  regs[c->DEST_##kind] = value;                                                                                        \
  DISPATCH();

  DECODED_ALU_KINDS(REGISTER_ONLY)
  DECODED_ALU_RS_FORWARD_KINDS(FORWARDED_FIRST)
  DECODED_ALU_RT_FORWARD_KINDS(FORWARDED_SECOND)
#undef FORWARDED_SECOND
#undef FORWARDED_FIRST
#undef REGISTER_ONLY
#undef REGISTER_ONLY

run_LB:
run_LBU:
  address = regs[c->rs] + c->inst.imm_sext32();
  host = GetRAMChunkBytes(chunks, address);
  if (!host) [[unlikely]]
    goto run_with_upkeep;
  ticks = std::max(ticks + static_cast<s32>(c->ticks), g_state.ram_write_completion_tick) + Bus::RAM_READ_TICKS;
  value = *host;
  if (c->kind == static_cast<u8>(DecodedKind::LB))
    value = static_cast<u32>(static_cast<s32>(static_cast<s8>(value)));
  goto write_loaded;
run_LH:
run_LHU:
{
  address = regs[c->rs] + c->inst.imm_sext32();
  host = GetRAMChunkBytes(chunks, address);
  if ((address & 1) || !host) [[unlikely]]
    goto run_with_upkeep;
  ticks = std::max(ticks + static_cast<s32>(c->ticks), g_state.ram_write_completion_tick) + Bus::RAM_READ_TICKS;
  u16 half;
  std::memcpy(&half, host, sizeof(half));
  value =
      (c->kind == static_cast<u8>(DecodedKind::LH)) ? static_cast<u32>(static_cast<s32>(static_cast<s16>(half))) : half;
  goto write_loaded;
}
run_LW:
  address = regs[c->rs] + c->inst.imm_sext32();
  host = GetRAMChunkBytes(chunks, address);
  if ((address & 3) || !host) [[unlikely]]
    goto run_with_upkeep;
  ticks = std::max(ticks + static_cast<s32>(c->ticks), g_state.ram_write_completion_tick) + Bus::RAM_READ_TICKS;
  std::memcpy(&value, host, sizeof(value));
  goto write_loaded;

// The forms of a load into a register: the value read as above, then the load step with what the form says it finds
// (see write_loaded), each with its own jump on.
// The address, its RAM bytes and the ticks, or the full path for an address outside RAM or not aligned (mask).
#define LOAD_FORM_RAM(misaligned)                                                                                      \
  address = regs[c->rs] + c->inst.imm_sext32();                                                                        \
  host = GetRAMChunkBytes(chunks, address);                                                                            \
  if ((address & (misaligned)) || !host) [[unlikely]]                                                                  \
    goto run_with_upkeep;                                                                                              \
  ticks = std::max(ticks + static_cast<s32>(c->ticks), g_state.ram_write_completion_tick) + Bus::RAM_READ_TICKS
#define LOAD_FORM_READ_LB()                                                                                            \
  LOAD_FORM_RAM(0);                                                                                                    \
  value = static_cast<u32>(static_cast<s32>(static_cast<s8>(*host)))
#define LOAD_FORM_READ_LBU()                                                                                           \
  LOAD_FORM_RAM(0);                                                                                                    \
  value = *host
#define LOAD_FORM_READ_HALF(extend)                                                                                    \
  LOAD_FORM_RAM(1);                                                                                                    \
  {                                                                                                                    \
    u16 half;                                                                                                          \
    std::memcpy(&half, host, sizeof(half));                                                                            \
    value = extend(half);                                                                                              \
  }
#define LOAD_FORM_SIGNED_HALF(half) static_cast<u32>(static_cast<s32>(static_cast<s16>(half)))
#define LOAD_FORM_UNSIGNED_HALF(half) static_cast<u32>(half)
#define LOAD_FORM_READ_LH() LOAD_FORM_READ_HALF(LOAD_FORM_SIGNED_HALF)
#define LOAD_FORM_READ_LHU() LOAD_FORM_READ_HALF(LOAD_FORM_UNSIGNED_HALF)
#define LOAD_FORM_READ_LW()                                                                                            \
  LOAD_FORM_RAM(3);                                                                                                    \
  std::memcpy(&value, host, sizeof(value))
#define LOAD_FORMS(kind)                                                                                               \
  run_##kind##_clear : LOAD_FORM_READ_##kind();                                                                        \
  regs[NO_LOAD] = ld_value;                                                                                            \
  ld_reg = c->rt;                                                                                                      \
  ld_value = value;                                                                                                    \
  g_state.next_load_delay_value = value;                                                                               \
  DISPATCH();                                                                                                          \
  run_##kind##_clear_nop : LOAD_FORM_READ_##kind();                                                                    \
  regs[NO_LOAD] = ld_value;                                                                                            \
  regs[c->rt] = value;                                                                                                 \
  ld_value = value;                                                                                                    \
  g_state.next_load_delay_value = value;                                                                               \
  c++;                                                                                                                 \
  DISPATCH();                                                                                                          \
  run_##kind##_in_flight : LOAD_FORM_READ_##kind();                                                                    \
  regs[(ld_reg == c->rt) ? NO_LOAD : ld_reg] = ld_value;                                                               \
  ld_reg = c->rt;                                                                                                      \
  ld_value = value;                                                                                                    \
  g_state.next_load_delay_value = value;                                                                               \
  DISPATCH();                                                                                                          \
  run_##kind##_in_flight_nop : LOAD_FORM_READ_##kind();                                                                \
  regs[(ld_reg == c->rt) ? NO_LOAD : ld_reg] = ld_value;                                                               \
  regs[c->rt] = value;                                                                                                 \
  ld_reg = NO_LOAD;                                                                                                    \
  ld_value = value;                                                                                                    \
  g_state.next_load_delay_value = value;                                                                               \
  c++;                                                                                                                 \
  DISPATCH();

  DECODED_LOAD_KINDS(LOAD_FORMS)
#undef LOAD_FORMS
#undef LOAD_FORM_READ_LW
#undef LOAD_FORM_READ_LHU
#undef LOAD_FORM_READ_LH
#undef LOAD_FORM_UNSIGNED_HALF
#undef LOAD_FORM_SIGNED_HALF
#undef LOAD_FORM_READ_HALF
#undef LOAD_FORM_READ_LBU
#undef LOAD_FORM_READ_LB
#undef LOAD_FORM_RAM

// Each in two forms: with no load in flight before it, and with one that may be.
#define STORE_FORMS(kind, misaligned, write)                                                                           \
  run_##kind : address = regs[c->rs] + c->inst.imm_sext32();                                                           \
  host = GetRAMChunkBytes(chunks, address);                                                                            \
  if ((misaligned) || !host) [[unlikely]]                                                                              \
    goto run_with_upkeep;                                                                                              \
  ticks += c->ticks;                                                                                                   \
  g_state.ram_write_completion_tick = ticks + Bus::RAM_WRITE_QUEUE_TICKS;                                              \
  write;                                                                                                               \
  goto stored;                                                                                                         \
  run_##kind##_in_flight : address = regs[c->rs] + c->inst.imm_sext32();                                               \
  host = GetRAMChunkBytes(chunks, address);                                                                            \
  if ((misaligned) || !host) [[unlikely]]                                                                              \
    goto run_with_upkeep;                                                                                              \
  ticks += c->ticks;                                                                                                   \
  g_state.ram_write_completion_tick = ticks + Bus::RAM_WRITE_QUEUE_TICKS;                                              \
  write;                                                                                                               \
  STEP_LOAD_DELAY();                                                                                                   \
  goto stored;
#define STORE_BYTE() *host = static_cast<u8>(regs[c->rt])
#define STORE_HALF()                                                                                                   \
  do                                                                                                                   \
  {                                                                                                                    \
    const u16 half = static_cast<u16>(regs[c->rt]);                                                                    \
    std::memcpy(host, &half, sizeof(half));                                                                            \
  } while (0)
#define STORE_WORD()                                                                                                   \
  do                                                                                                                   \
  {                                                                                                                    \
    const u32 word = regs[c->rt];                                                                                      \
    std::memcpy(host, &word, sizeof(word));                                                                            \
  } while (0)

  STORE_FORMS(SB, false, STORE_BYTE())
  STORE_FORMS(SH, (address & 1), STORE_HALF())
  STORE_FORMS(SW, (address & 3), STORE_WORD())
#undef STORE_WORD
#undef STORE_HALF
#undef STORE_BYTE
#undef STORE_FORMS

// The multiplier's results wait for its last operation, whose time counts from the tick it starts on (as the
// instruction interpreter counts it); a result moved out is an ALU result.
run_MFHI:
  ticks += c->ticks;
  ticks = std::max(ticks, g_state.muldiv_completion_tick);
  value = g_state.regs.hi;
  goto write_moved;
run_MFLO:
  ticks += c->ticks;
  ticks = std::max(ticks, g_state.muldiv_completion_tick);
  value = g_state.regs.lo;
  goto write_moved;
run_MULT:
{
  ticks += c->ticks;
  ticks = std::max(ticks, g_state.muldiv_completion_tick);
  const u32 lhs = regs[c->rs];
  const u64 result =
      static_cast<u64>(static_cast<s64>(static_cast<s32>(lhs)) * static_cast<s64>(static_cast<s32>(regs[c->rt])));
  g_state.regs.hi = static_cast<u32>(result >> 32);
  g_state.regs.lo = static_cast<u32>(result);
  // A negative operand counts by its one's complement.
  g_state.muldiv_completion_tick = ticks + GetMultiplyTicks(lhs ^ static_cast<u32>(static_cast<s32>(lhs) >> 31));
  goto multiplied;
}
run_MULTU:
{
  ticks += c->ticks;
  ticks = std::max(ticks, g_state.muldiv_completion_tick);
  const u32 lhs = regs[c->rs];
  const u64 result = static_cast<u64>(lhs) * static_cast<u64>(regs[c->rt]);
  g_state.regs.hi = static_cast<u32>(result >> 32);
  g_state.regs.lo = static_cast<u32>(result);
  g_state.muldiv_completion_tick = ticks + GetMultiplyTicks(lhs);
  goto multiplied;
}
run_DIV:
{
  ticks += c->ticks;
  ticks = std::max(ticks, g_state.muldiv_completion_tick);
  const s32 num = static_cast<s32>(regs[c->rs]);
  const s32 denom = static_cast<s32>(regs[c->rt]);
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
  g_state.muldiv_completion_tick = ticks + DIVIDE_TICKS;
  goto multiplied;
}
run_DIVU:
{
  ticks += c->ticks;
  ticks = std::max(ticks, g_state.muldiv_completion_tick);
  const u32 num = regs[c->rs];
  const u32 denom = regs[c->rt];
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
  g_state.muldiv_completion_tick = ticks + DIVIDE_TICKS;
  goto multiplied;
}

// The geometry coprocessor's moves and commands, while it is enabled (otherwise they raise through the whole path):
// each waits for the command before it, as in the instruction interpreter. A move out is a delayed load.
#define GTE_ENABLED_AND_IDLE()                                                                                         \
  if (!(g_state.cop0_regs.sr & (1u << 30))) [[unlikely]]                                                               \
    goto run_with_upkeep;                                                                                              \
  ticks += c->ticks;                                                                                                   \
  ticks = std::max(ticks, g_state.gte_completion_tick);                                                                \
  g_state.pending_ticks = ticks

run_MFC2:
  GTE_ENABLED_AND_IDLE();
  value = GTE::ReadRegister(c->rd);
  goto write_loaded;
run_MTC2:
  GTE_ENABLED_AND_IDLE();
  GTE::WriteRegister(c->rd, regs[c->rt]);
  goto multiplied;
run_GTECommand:
  GTE_ENABLED_AND_IDLE();
  GTE::ExecuteInstruction(c->inst.bits);
  goto multiplied;
#undef GTE_ENABLED_AND_IDLE

// The last instruction's fields are written only when the runner stops after it: going on into the next block, whose
// instructions write them before anything reads them, it leaves only pc to the look-up.
// No branch is pending after a block's end, and no load is in flight unless its last instruction left one; the other
// fields (and exception_raised, still clear) wait for the next block's instructions. Each end has its own jump.
#define ENTER_NEXT_BLOCK(pc, stop)                                                                                     \
  do                                                                                                                   \
  {                                                                                                                    \
    const u32 next_pc = (pc);                                                                                          \
    if (ticks >= g_state.downcount)                                                                                    \
      goto stop;                                                                                                       \
    const void* entry;                                                                                                 \
    const Block* next;                                                                                                 \
    if (block->successor_pc[0] == next_pc && block->successor_generation == s_block_generation)                        \
    {                                                                                                                  \
      entry = block->successor_entry[0];                                                                               \
      next = block->successor[0];                                                                                      \
    }                                                                                                                  \
    else if (block->successor_pc[1] == next_pc && block->successor_generation == s_block_generation)                   \
    {                                                                                                                  \
      entry = block->successor_entry[1];                                                                               \
      next = block->successor[1];                                                                                      \
    }                                                                                                                  \
    else                                                                                                               \
    {                                                                                                                  \
      next = FindChainedBlock(block, next_pc, kind_labels);                                                            \
      if (!next)                                                                                                       \
        goto stop;                                                                                                     \
      entry = block->successor_entry[1];                                                                               \
    }                                                                                                                  \
    if (next->protection == PageProtectionMode::ManualCheck && !IsChainedBlockCodeCurrent(next)) [[unlikely]]          \
      goto stop;                                                                                                       \
    static constexpr u16 no_branch = 0;                                                                                \
    std::memcpy(&g_state.next_in_branch_delay_slot, &no_branch, sizeof(no_branch));                                    \
    block = next;                                                                                                      \
    ram_range = BlockRAMRange(block, ram, ram_mask);                                                                   \
    c = block->CachedInstructions();                                                                                   \
    goto* entry;                                                                                                       \
  } while (0)

// The target keeps pc's alignment, so a branch cannot raise.
// A decoded branch or jump is never a block's last instruction: the fields of its delay slot, written before anything
// reads them, take the place of the branch's own, so it writes only where it goes and whether it is taken.
// Each in four forms: with no load in flight before it or one that may be, and going on into its delay slot or, when
// that slot is a nop that ends the block, straight to the block's end (each with its own).
#define END_AFTER_NOP_SLOT()                                                                                           \
  ticks += block->trailing_ticks;                                                                                      \
  ENTER_NEXT_BLOCK(g_state.npc, stop_after_last)
#define BRANCH_FORMS(label, body)                                                                                      \
  run_##label : body;                                                                                                  \
  DISPATCH();                                                                                                          \
  run_##label##_nop_slot : body;                                                                                       \
  c += 2;                                                                                                              \
  END_AFTER_NOP_SLOT();                                                                                                \
  run_##label##_in_flight : body;                                                                                      \
  STEP_LOAD_DELAY();                                                                                                   \
  DISPATCH();                                                                                                          \
  run_##label##_in_flight_nop_slot : body;                                                                             \
  STEP_LOAD_DELAY();                                                                                                   \
  c += 2;                                                                                                              \
  END_AFTER_NOP_SLOT();
#define CONDITIONAL_BRANCH_BODY(condition)                                                                             \
  do                                                                                                                   \
  {                                                                                                                    \
    const bool taken = (condition);                                                                                    \
    g_state.npc = taken ? (c->pc + 4 + (c->inst.imm_sext32() << 2)) : (c->pc + 8);                                     \
    g_state.branch_taken = taken;                                                                                      \
  } while (0)
#define CONDITIONAL_BRANCH(label, condition) BRANCH_FORMS(label, CONDITIONAL_BRANCH_BODY(condition))

  CONDITIONAL_BRANCH(BEQ, regs[c->rs] == regs[c->rt])
  CONDITIONAL_BRANCH(BNE, regs[c->rs] != regs[c->rt])
  CONDITIONAL_BRANCH(BLEZ, static_cast<s32>(regs[c->rs]) <= 0)
  CONDITIONAL_BRANCH(BGTZ, static_cast<s32>(regs[c->rs]) > 0)
  CONDITIONAL_BRANCH(BEQ_forwarded_rs, value == regs[c->rt])
  CONDITIONAL_BRANCH(BNE_forwarded_rs, value != regs[c->rt])
  CONDITIONAL_BRANCH(BLEZ_forwarded_rs, static_cast<s32>(value) <= 0)
  CONDITIONAL_BRANCH(BGTZ_forwarded_rs, static_cast<s32>(value) > 0)
  CONDITIONAL_BRANCH(BEQ_forwarded_rt, regs[c->rs] == value)
  CONDITIONAL_BRANCH(BNE_forwarded_rt, regs[c->rs] != value)
#undef CONDITIONAL_BRANCH
#undef CONDITIONAL_BRANCH_BODY

// A misaligned target raises at the jump: the whole path. The link is an ALU result: it cancels a pending load into
// the same register.
#define JUMP_BODY(target, link)                                                                                        \
  do                                                                                                                   \
  {                                                                                                                    \
    address = (target);                                                                                                \
    if (address & 3) [[unlikely]]                                                                                      \
      goto run_with_upkeep;                                                                                            \
    ticks += c->ticks;                                                                                                 \
    if (link)                                                                                                          \
    {                                                                                                                  \
      regs[c->rd] = c->pc + 8;                                                                                         \
      regs[0] = 0;                                                                                                     \
    }                                                                                                                  \
    g_state.npc = address;                                                                                             \
    g_state.branch_taken = true;                                                                                       \
  } while (0)
#define JUMP_IN_FLIGHT_BODY(target, link)                                                                              \
  do                                                                                                                   \
  {                                                                                                                    \
    JUMP_BODY(target, link);                                                                                           \
    if ((link) && ld_reg == c->rd)                                                                                     \
      ld_reg = NO_LOAD;                                                                                                \
  } while (0)
#define JUMP_FORMS(label, target, link)                                                                                \
  run_##label : JUMP_BODY(target, link);                                                                               \
  DISPATCH();                                                                                                          \
  run_##label##_nop_slot : JUMP_BODY(target, link);                                                                    \
  c += 2;                                                                                                              \
  END_AFTER_NOP_SLOT();                                                                                                \
  run_##label##_in_flight : JUMP_IN_FLIGHT_BODY(target, link);                                                         \
  STEP_LOAD_DELAY();                                                                                                   \
  DISPATCH();                                                                                                          \
  run_##label##_in_flight_nop_slot : JUMP_IN_FLIGHT_BODY(target, link);                                                \
  STEP_LOAD_DELAY();                                                                                                   \
  c += 2;                                                                                                              \
  END_AFTER_NOP_SLOT();

  JUMP_FORMS(JR, regs[c->rs], false)
  JUMP_FORMS(JALR, regs[c->rs], true)
  JUMP_FORMS(JR_forwarded_rs, value, false)
  JUMP_FORMS(JALR_forwarded_rs, value, true)
#undef JUMP_FORMS
#undef END_AFTER_NOP_SLOT
#undef JUMP_IN_FLIGHT_BODY
#undef JUMP_BODY
#undef BRANCH_FORMS

run_Generic:
  goto run_with_upkeep;

run_End:
  // After an instruction that wrote the fields as it ran.
  ticks += block->trailing_ticks;
  g_state.next_in_branch_delay_slot = false;
  ENTER_NEXT_BLOCK(g_state.pc, stop_after_fields);
run_EndAfterDelaySlot:
  ticks += block->trailing_ticks;
  ENTER_NEXT_BLOCK(g_state.npc, stop_after_last);
run_EndInSequence:
  ticks += block->trailing_ticks;
  ENTER_NEXT_BLOCK(c[-1].pc + 4, stop_after_last);
#undef ENTER_NEXT_BLOCK

stop_after_last:
  SetInstructionState<true>(c[-1], c[-1].pc);
  g_state.next_in_branch_delay_slot = false;
stop_after_fields:
  g_state.pending_ticks = ticks;
  WRITE_BACK_LOAD_SLOT();
  return;

write_register_after_load:
  // An ALU result cancels a pending load into the same register.
  regs[dest] = value;
  if (ld_reg == dest)
    ld_reg = NO_LOAD;
  STEP_LOAD_DELAY();
  DISPATCH();

write_moved:
  regs[c->rd] = value;
  regs[0] = 0;
  if (c->flags & CachedInstructionFlags::LoadInFlight) [[unlikely]]
  {
    if (ld_reg == c->rd)
      ld_reg = NO_LOAD;
    STEP_LOAD_DELAY();
  }
  DISPATCH();

multiplied:
  if (c->flags & CachedInstructionFlags::LoadInFlight) [[unlikely]]
    STEP_LOAD_DELAY();
  DISPATCH();

write_loaded:
  if (!(c->flags & CachedInstructionFlags::LoadInFlight)) [[likely]]
  {
    // Both slots are empty: the load step moves this load straight into the current slot, leaving what it always
    // leaves (the old current value in the spare word, the value in the next slot's word).
    if (c->flags & CachedInstructionFlags::NopFollows)
    {
      // The nop's load step too: the value reaches its register and both slots are empty again.
      if (c->rt != 0)
      {
        regs[NO_LOAD] = ld_value;
        regs[c->rt] = value;
        ld_value = value;
        g_state.next_load_delay_value = value;
      }
      c++;
      DISPATCH();
    }
    if (c->rt != 0)
    {
      regs[NO_LOAD] = ld_value;
      ld_reg = c->rt;
      ld_value = value;
      g_state.next_load_delay_value = value;
    }
    DISPATCH();
  }
  // A load may be in flight in the current slot, never in the next one between records: this load takes the current
  // slot (cancelling one into the same register), and the load in it lands.
  if (c->rt != 0)
  {
    const u32 landing = (ld_reg == c->rt) ? NO_LOAD : ld_reg;
    regs[landing] = ld_value;
    if (c->flags & CachedInstructionFlags::NopFollows)
    {
      // The nop's load step too: the value reaches its register and both slots are empty.
      regs[c->rt] = value;
      ld_reg = NO_LOAD;
      ld_value = value;
      g_state.next_load_delay_value = value;
      c++;
      DISPATCH();
    }
    ld_reg = c->rt;
    ld_value = value;
    g_state.next_load_delay_value = value;
    DISPATCH();
  }
  // Into r0: the load in flight lands, which leaves the nop after it nothing to do.
  STEP_LOAD_DELAY();
  if (c->flags & CachedInstructionFlags::NopFollows)
    c++;
  DISPATCH();

stored:
  // A RAM store raises nothing, but it may be into the block, and a due event ends the block after any store.
  if (ram_range.IsHitAt(host) || ticks >= g_state.downcount) [[unlikely]]
  {
    SetInstructionState<true>(*c, c->pc);
    g_state.next_in_branch_delay_slot = false;
    g_state.pending_ticks = ticks;
    WRITE_BACK_LOAD_SLOT();
    return;
  }
  DISPATCH();

run_with_upkeep:
  WRITE_BACK_LOAD_SLOT();
  if (!RunWithUpkeep<true>(*c, c->pc, ram_range, ticks)) [[unlikely]]
  {
    g_state.next_in_branch_delay_slot = false;
    return;
  }
  READ_LOAD_SLOT();
  chunks = g_state.ram_chunks;
  // A load that found no RAM leaves its value in the current slot, where a record after its nop may take it from.
  value = ld_value;
  // The fields are written: a load or store that found no RAM ran here too.
  if (IsDecodedEndKind(c[1].kind))
  {
    c++;
    goto run_End;
  }
  DISPATCH();
#undef DISPATCH
#undef EXPR_SLL
#undef EXPR_SRL
#undef EXPR_SRA
#undef EXPR_SLLV
#undef EXPR_SRLV
#undef EXPR_SRAV
#undef EXPR_ADDU
#undef EXPR_SUBU
#undef EXPR_AND
#undef EXPR_OR
#undef EXPR_XOR
#undef EXPR_NOR
#undef EXPR_SLT
#undef EXPR_SLTU
#undef EXPR_ADDIU
#undef EXPR_SLTI
#undef EXPR_SLTIU
#undef EXPR_ANDI
#undef EXPR_ORI
#undef EXPR_XORI
#undef EXPR_LUI
#undef DEST_SLL
#undef DEST_SRL
#undef DEST_SRA
#undef DEST_SLLV
#undef DEST_SRLV
#undef DEST_SRAV
#undef DEST_ADDU
#undef DEST_SUBU
#undef DEST_AND
#undef DEST_OR
#undef DEST_XOR
#undef DEST_NOR
#undef DEST_SLT
#undef DEST_SLTU
#undef DEST_ADDIU
#undef DEST_SLTI
#undef DEST_SLTIU
#undef DEST_ANDI
#undef DEST_ORI
#undef DEST_XORI
#undef DEST_LUI
#undef STEP_LOAD_DELAY
#undef READ_LOAD_SLOT
#undef WRITE_BACK_LOAD_SLOT
}
} // namespace
} // namespace CPU::CodeCache

const void* const* CPU::CodeCache::GetDecodedKindLabels()
{
  if (!s_decoded_kind_labels) [[unlikely]]
    RunDecodedBlocks(nullptr);
  return s_decoded_kind_labels;
}

void CPU::CodeCache::RunDecodedBlock(const Block* block)
{
  // A bus error left over from a state makes the next access raise; only the instruction interpreter checks for it.
  // The runner also counts on the next load slot being empty between instructions, as any instruction's load step
  // leaves it.
  if (g_state.bus_error || g_state.next_load_delay_reg != Reg::count) [[unlikely]]
  {
    InterpretCachedBlock<PGXPMode::Off>(block);
    return;
  }

  RunDecodedBlocks(block);
}

//////////////////////////////////////////////////////////////////////////
// Cached interpreter
//////////////////////////////////////////////////////////////////////////

CPU::CodeCache::InterpretUncachedBlockFunction CPU::CodeCache::GetInterpretUncachedBlockFunction()
{
  if (!g_settings.gpu_pgxp_enable)
    return &InterpretUncachedBlock<PGXPMode::Off>;
  return g_settings.gpu_pgxp_cpu ? &InterpretUncachedBlock<PGXPMode::CPU> : &InterpretUncachedBlock<PGXPMode::Memory>;
}

void CPU::CodeCache::ExecuteCachedInterpreter()
{
  if (!g_settings.gpu_pgxp_enable)
    ExecuteCachedInterpreterImpl<PGXPMode::Off>();
  else if (!g_settings.gpu_pgxp_cpu)
    ExecuteCachedInterpreterImpl<PGXPMode::Memory>();
  else
    ExecuteCachedInterpreterImpl<PGXPMode::CPU>();
}

template<PGXPMode pgxp_mode>
void CPU::CodeCache::ExecuteCachedInterpreterImpl()
{
  for (;;)
  {
    TimingEvents::RunEvents();

    while (g_state.pending_ticks < g_state.downcount)
    {
      const u32 pc = g_state.pc;
      const u32 page = pc >> LUT_TABLE_SHIFT;
      if (!s_block_lut[page] && !RestoreDeferredPage(page)) [[unlikely]]
      {
        InterpretUncachedBlock<pgxp_mode>();
        continue;
      }

      Block* block = LookupBlock(pc);
    check_block:
      bool rebuild = false;
      if (!block || block->state == BlockState::NeedsRecompile) [[unlikely]]
      {
        rebuild = true;
      }
      else if (block->state == BlockState::FallbackToInterpreter) [[unlikely]]
      {
        InterpretUncachedBlock<pgxp_mode>();
        continue;
      }
      else if (block->state == BlockState::Invalidated) [[unlikely]]
      {
        rebuild = !RevalidateBlock(block);
      }

      if (!rebuild && block->protection == PageProtectionMode::ManualCheck && !IsBlockCodeCurrent(block)) [[unlikely]]
      {
        rebuild = true;
      }

      if (rebuild) [[unlikely]]
      {
        BlockMetadata metadata;
        if (!ReadBlockInstructions(pc, &s_block_instructions, &metadata))
        {
          InterpretUncachedBlock<pgxp_mode>();
          continue;
        }
        block = CreateBlock(pc, s_block_instructions, metadata);
        if (block->size == 0)
        {
          InterpretUncachedBlock<pgxp_mode>();
          continue;
        }
      }

      if (block->flags & BlockFlags::IsUsingICache)
      {
        if (block->icache_line_count > 0)
          CPU::CheckAndUpdateICacheTags(block->icache_line_count);
      }
      else if (block->flags & BlockFlags::NeedsDynamicFetchTicks)
        g_state.pending_ticks +=
            static_cast<s32>(block->size) * *Bus::GetMemoryAccessTimePtr(pc & 0x1FFFFFFFu, MemoryAccessSize::Word);
      else
        g_state.pending_ticks += block->uncached_fetch_ticks;

      if constexpr (pgxp_mode == PGXPMode::Off)
        RunDecodedBlock(block);
      else
        InterpretCachedBlock<pgxp_mode>(block);

      if (g_state.pending_ticks >= g_state.downcount)
        break;
      if (g_state.pc == block->pc)
        goto check_block;
    }
  }
}
