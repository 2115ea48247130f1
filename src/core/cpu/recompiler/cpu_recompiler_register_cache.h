// Operand values of the register-cache recompiler and the cache that keeps guest registers in host registers
// across the instructions of a block, with the R3000A's one-instruction load delay.
#pragma once

#include "core/cpu/cpu_types.h"
#include "core/cpu/recompiler/cpu_recompiler_types.h"

#include <array>
#include <deque>
#include <initializer_list>
#include <optional>

namespace CPU::Recompiler
{

class CodeGenerator;
class RegisterCache;

// A valid value has either Constant or InHostRegister, not both. Scratch goes with InHostRegister
// and means ownership. Dirty means the stored guest register is out of date and a flush must write
// it.
enum class ValueFlags : u8
{
  None = 0,
  Valid = 0x01,
  Constant = 0x02,
  InHostRegister = 0x04,
  Scratch = 0x08,
  Dirty = 0x10,
};
constexpr ValueFlags operator|(ValueFlags a, ValueFlags b)
{
  return static_cast<ValueFlags>(static_cast<u8>(a) | static_cast<u8>(b));
}
constexpr ValueFlags operator&(ValueFlags a, ValueFlags b)
{
  return static_cast<ValueFlags>(static_cast<u8>(a) & static_cast<u8>(b));
}
// The result has all other bits set, such as 0xF7 for Scratch, so it is useful only as a mask for
// clearing flags.
constexpr ValueFlags operator~(ValueFlags a)
{
  return static_cast<ValueFlags>(~static_cast<u8>(a));
}
constexpr ValueFlags& operator|=(ValueFlags& a, ValueFlags b)
{
  return a = a | b;
}
constexpr ValueFlags& operator&=(ValueFlags& a, ValueFlags b)
{
  return a = a & b;
}

// Flags for one host register, mixing fixed traits (usable, caller-saved, callee-saved) with its
// current use.
enum HostRegState : u8
{
  HostRegState_None = 0,
  HostRegState_Usable = 0x02,
  HostRegState_CallerSaved = 0x04,
  HostRegState_CalleeSaved = 0x08,
  HostRegState_InUse = 0x10,
  HostRegState_CalleeSavedAllocated = 0x20, // pushed at block entry
  HostRegState_Discarded = 0x40,            // its value need not survive the next call
};
// Without these overloads the built-in operators would yield int, which does not convert back to
// the enum implicitly.
constexpr HostRegState operator|(HostRegState a, HostRegState b)
{
  return static_cast<HostRegState>(static_cast<u8>(a) | static_cast<u8>(b));
}
constexpr HostRegState operator&(HostRegState a, HostRegState b)
{
  return static_cast<HostRegState>(static_cast<u8>(a) & static_cast<u8>(b));
}
constexpr HostRegState operator~(HostRegState a)
{
  return static_cast<HostRegState>(~static_cast<u8>(a));
}
constexpr HostRegState& operator|=(HostRegState& a, HostRegState b)
{
  return a = a | b;
}
constexpr HostRegState& operator&=(HostRegState& a, HostRegState b)
{
  return a = a & b;
}

// A compile-time constant, a view of a host register, or a scratch host register the value owns.
struct Value
{
  // Null for constants; a scratch needs it to return its register.
  RegisterCache* regcache = nullptr;
  // Cut to the value's size by FromConstant. It is not reset when a cached constant is moved into
  // a register, so check IsConstant before using it.
  u64 constant_value = 0;
  HostReg host_reg = HostReg_Invalid;
  RegSize size = RegSize_8;
  ValueFlags flags = ValueFlags::None;

  Value() = default;
  Value(RegisterCache* regcache_, u64 constant_, RegSize size_, ValueFlags flags_);
  Value(RegisterCache* regcache_, HostReg reg_, RegSize size_, ValueFlags flags_);
  Value(const Value& other);
  Value(Value&& other) noexcept;
  ~Value();

  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;

  bool IsValid() const { return HasFlag(ValueFlags::Valid); }
  bool IsConstant() const { return HasFlag(ValueFlags::Constant); }
  bool IsInHostRegister() const { return HasFlag(ValueFlags::InHostRegister); }
  bool IsScratch() const { return HasFlag(ValueFlags::Scratch); }
  bool IsDirty() const { return HasFlag(ValueFlags::Dirty); }
  bool HasFlag(ValueFlags flag) const { return (flags & flag) != ValueFlags::None; }
  void SetDirty() { flags |= ValueFlags::Dirty; }
  void ClearDirty() { flags &= ~ValueFlags::Dirty; }

  u64 GetS64ConstantValue() const;
  // Takes the low 32 bits without checking that the value is a constant.
  u32 GetU32ConstantValue() const { return static_cast<u32>(constant_value); }
  // Compare against the truncated form: FromConstantS32(-1) holds 0xFFFFFFFF, so it matches that
  // number and not a 64-bit -1.
  bool HasConstantValue(u64 cv) const { return IsConstant() && constant_value == cv; }

  // The same register or constant at another size; never owns a register.
  Value ViewAsSize(RegSize view_size) const;

  // If scratch, gives its register back to the cache.
  void Release();
  // Leaves an invalid value whose destructor does nothing, so it may be called repeatedly.
  void ReleaseAndClear();
  // Forgets the value without releasing its register.
  void Clear();

  void Discard();
  void Undiscard();

  // A view: it does not keep the register allocated and goes stale if the guest register held
  // there is evicted or invalidated.
  static Value FromHostReg(RegisterCache* regcache, HostReg reg, RegSize size)
  {
    return Value(regcache, reg, size, ValueFlags::Valid | ValueFlags::InHostRegister);
  }
  // The register must already be marked in use, since the value will free it when destroyed.
  // AllocateScratch is the usual way to get one.
  static Value FromScratch(RegisterCache* regcache, HostReg reg, RegSize size)
  {
    return Value(regcache, reg, size, ValueFlags::Valid | ValueFlags::InHostRegister | ValueFlags::Scratch);
  }
  static Value FromConstant(u64 cv, RegSize size)
  {
    return Value(nullptr, TruncateConstant(cv, size), size, ValueFlags::Valid | ValueFlags::Constant);
  }
  static Value FromConstantU8(u8 value) { return FromConstant(value, RegSize_8); }
  static Value FromConstantU16(u16 value) { return FromConstant(value, RegSize_16); }
  static Value FromConstantU32(u32 value) { return FromConstant(value, RegSize_32); }
  // The cast to u32 prevents sign extension into the upper half, so -1 is held as 0xFFFFFFFF.
  static Value FromConstantS32(s32 value) { return FromConstant(static_cast<u32>(value), RegSize_32); }
  static Value FromConstantU64(u64 value) { return FromConstant(value, RegSize_64); }
  static Value FromConstantPtr(const void* pointer) { return FromConstantU64(reinterpret_cast<uintptr_t>(pointer)); }

  static u64 TruncateConstant(u64 cv, RegSize size);
};

class RegisterCache
{
public:
  explicit RegisterCache(CodeGenerator& code_generator);
  ~RegisterCache();

  RegisterCache(const RegisterCache&) = delete;
  RegisterCache& operator=(const RegisterCache&) = delete;

  // Also the stack slot that the next push will use.
  u32 GetActiveCalleeSavedRegisterCount() const { return m_state.callee_saved_order_count; }

  // Configuration, made once by the code generator.
  void SetHostRegAllocationOrder(std::initializer_list<HostReg> regs);
  void SetCallerSavedHostRegs(std::initializer_list<HostReg> regs);
  void SetCalleeSavedHostRegs(std::initializer_list<HostReg> regs);
  void SetCPUPtrHostReg(HostReg reg);

  // A 64-bit view of the CPU state base register.
  Value GetCPUPtr() const;

  bool IsUsableHostReg(HostReg reg) const;
  bool IsHostRegInUse(HostReg reg) const;
  bool HasFreeHostRegister() const;
  u32 GetUsedHostRegisters() const;
  u32 GetFreeHostRegisters() const;
  HostRegState GetHostRegState(HostReg reg) const { return m_state.host_reg_state[reg]; }

  // This overload picks a register and may evict a guest register to get one; the one below claims
  // the given register and reports false if it is taken.
  HostReg AllocateHostReg(HostRegState state = HostRegState_InUse);
  bool AllocateHostReg(HostReg reg, HostRegState state = HostRegState_InUse);
  void FreeHostReg(HostReg reg);
  void DiscardHostReg(HostReg reg);
  void UndiscardHostReg(HostReg reg);

  // HostReg_Invalid lets the allocator choose the register.
  Value AllocateScratch(RegSize size, HostReg reg = HostReg_Invalid);

  // Flushes and uncaches every guest register held in reg.
  void EnsureHostRegFree(HostReg reg);

  // Pushes/pops the live caller-saved registers around a call; returns how many.
  u32 PushCallerSavedRegisters() const;
  u32 PopCallerSavedRegisters() const;

  void ReserveCallerSavedRegisters();
  void ReserveCalleeSavedRegisters();
  void AssumeCalleeSavedRegistersAreSaved();
  u32 PopCalleeSavedRegisters(bool commit);

  // Guest registers.
  const Value& GetGuestRegisterValue(Reg guest_reg) const
  {
    return m_state.guest_reg_state[static_cast<u8>(guest_reg)];
  }
  // True for cached constants as well, unlike the register check below.
  bool IsGuestRegisterCached(Reg guest_reg) const { return GetGuestRegisterValue(guest_reg).IsValid(); }
  bool IsGuestRegisterInHostRegister(Reg guest_reg) const
  {
    return GetGuestRegisterValue(guest_reg).IsInHostRegister();
  }
  std::optional<HostReg> GetHostRegisterForGuestRegister(Reg guest_reg) const;

  // With force_host_register, a cached constant is moved into a register for good, and
  // forced_host_reg names the register the caller needs; it must be free unless it already holds
  // this guest register.
  Value ReadGuestRegister(Reg guest_reg, bool cache = true, bool force_host_register = false,
                          HostReg forced_host_reg = HostReg_Invalid);
  Value ReadGuestRegisterToScratch(Reg guest_reg);
  Value WriteGuestRegister(Reg guest_reg, Value&& value);
  void WriteGuestRegisterDelayed(Reg guest_reg, Value&& value);

  // Load delay slots.
  bool HasLoadDelay() const { return m_state.load_delay_register != Reg::count; }
  // Reg::count when no load is pending.
  Reg GetLoadDelayRegister() const { return m_state.load_delay_register; }
  const Value& GetLoadDelayValue() const { return m_state.load_delay_value; }
  Reg GetNextLoadDelayRegister() const { return m_state.next_load_delay_register; }
  const Value& GetNextLoadDelayValue() const { return m_state.next_load_delay_value; }
  void UpdateLoadDelay();
  void CancelLoadDelay();
  void WriteLoadDelayToCPU(bool clear);
  void FlushLoadDelay(bool clear);

  // Storing and dropping are independent: invalidate frees the host register, while clear_dirty
  // matters only if the value stays cached.
  void FlushGuestRegister(Reg guest_reg, bool invalidate, bool clear_dirty);
  void InvalidateGuestRegister(Reg guest_reg);
  void InvalidateAllNonDirtyGuestRegisters();
  void FlushAllGuestRegisters(bool invalidate, bool clear_dirty);
  void FlushCallerSavedGuestRegisters(bool invalidate, bool clear_dirty);
  bool EvictOneGuestRegister();

  // Use order, most recently used first.
  u32 GetGuestRegOrderCount() const { return m_state.guest_reg_order_count; }
  // Entries from the count upwards hold Reg::count.
  Reg GetGuestRegOrder(u32 index) const { return m_state.guest_reg_order[index]; }

  // Saves and restores the whole cache state around code emitted on a side path.
  void PushState();
  void PopState();
  u32 GetStateDepth() const { return static_cast<u32>(m_state_stack.size()); }
  // Forgets the saved states without restoring them: for a compilation abandoned on an assembler error.
  void DropSavedStates();

  void InhibitAllocation();
  void UninhibitAllocation();
  bool IsAllocationInhibited() const { return m_state.allocator_inhibit_count > 0; }

private:
  void ClearRegisterFromOrder(Reg reg);
  void PushRegisterToOrder(Reg reg);
  void AppendRegisterToOrder(Reg reg);

  // All that PushState saves and PopState restores. It can be copied only while neither load slot
  // holds a scratch, so states are moved as a whole.
  struct RegAllocState
  {
    std::array<HostRegState, HostReg_Count> host_reg_state{};
    // The index of an entry is its stack slot, which is why pops run from the end.
    std::array<HostReg, HostReg_Count> callee_saved_order{};
    // Indexed by guest register; these values never carry the Scratch flag.
    std::array<Value, static_cast<u8>(Reg::count)> guest_reg_state{};
    // Lists just the guest registers held in host registers. Host registers are not shared between
    // them, so HostReg_Count entries are enough.
    std::array<Reg, HostReg_Count> guest_reg_order{};

    // Number of filled entries in m_host_register_allocation_order, not the number of registers
    // currently free.
    u32 available_count = 0;
    u32 callee_saved_order_count = 0;
    u32 guest_reg_order_count = 0;
    u32 allocator_inhibit_count = 0;

    // The load that the next UpdateLoadDelay commits; Reg::count marks an empty slot.
    Reg load_delay_register = Reg::count;
    Value load_delay_value{};

    // The load issued by the current instruction, which becomes the pending one at the next
    // UpdateLoadDelay.
    Reg next_load_delay_register = Reg::count;
    Value next_load_delay_value{};

    RegAllocState();
  };

  CodeGenerator& m_code_generator;

  // Configuration, so it is kept outside the saved state.
  std::array<HostReg, HostReg_Count> m_host_register_allocation_order{};

  HostReg m_cpu_ptr_host_register = {};

  RegAllocState m_state;
  // Innermost saved state last, so side paths can nest.
  std::deque<RegAllocState> m_state_stack;
};

} // namespace CPU::Recompiler
