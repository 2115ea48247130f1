// The register cache as data: what it hands out, what it writes back and when, and how the load delay behaves;
// the emitted bytes are checked only where the cache decides them.
#include "core/cpu/recompiler/cpu_recompiler_register_cache.h"

#include "support/recompiler_code_generator_fixture.h"

#include <gtest/gtest.h>

using namespace RecompilerTest;
using CPU::Reg;

namespace
{

class RegisterCacheTest : public CodeGeneratorFixture
{
protected:
  void SetUp() override
  {
    CodeGeneratorFixture::SetUp();
    m_gen = std::make_unique<TestGenerator>();
  }
  void TearDown() override
  {
    m_gen.reset();
    CodeGeneratorFixture::TearDown();
  }

  RegisterCache& rc() { return m_gen->Cache(); }

  // A scratch holding a value, written to the guest register so that the cache holds it dirty in a register.
  void CacheDirty(Reg reg)
  {
    Value scratch = rc().AllocateScratch(RegSize_32);
    rc().WriteGuestRegister(reg, std::move(scratch));
  }

  std::unique_ptr<TestGenerator> m_gen;
};

TEST_F(RegisterCacheTest, RegisterZeroReadsAsConstantZeroOrAClearedScratch)
{
  m_gen->EmitBeginBlock(true);

  const Value plain = rc().ReadGuestRegister(Reg::zero);
  EXPECT_TRUE(plain.IsConstant());
  EXPECT_EQ(plain.constant_value, 0u);
  EXPECT_EQ(plain.size, RegSize_32);

  const u8* before = m_gen->Here();
  const Value forced = rc().ReadGuestRegister(Reg::zero, true, true, R13);
  EXPECT_TRUE(forced.IsScratch());
  EXPECT_EQ(forced.host_reg, R13);
  EXPECT_TRUE(rc().IsHostRegInUse(R13));
  const std::vector<u8> actual = BytesBetween(before, m_gen->Here());
  EXPECT_EQ(actual, ReferenceAt(before, [](Xbyak::CodeGenerator& e) { e.xor_(e.r13d, e.r13d); }));

  // Never cached, and writing it changes nothing, not even a pending load to another register.
  EXPECT_FALSE(rc().IsGuestRegisterCached(Reg::zero));
  rc().WriteGuestRegisterDelayed(Reg::t0, Value::FromConstantU32(5));
  rc().UpdateLoadDelay();
  rc().WriteGuestRegister(Reg::zero, Value::FromConstantU32(9));
  EXPECT_FALSE(rc().IsGuestRegisterCached(Reg::zero));
  EXPECT_EQ(rc().GetLoadDelayRegister(), Reg::t0);
}

struct EvictionCase
{
  const char* name;
  bool fastmem; // every block's rbx then holds the fastmem base
  u32 allocatable;
};

class RegisterCacheEvictionTest : public RegisterCacheTest, public ::testing::WithParamInterface<EvictionCase>
{
};

TEST_P(RegisterCacheEvictionTest, AFullCacheWritesBackTheLeastRecentlyUsedRegister)
{
  FakeBlock block;
  g_settings.cpu_fastmem_mode = GetParam().fastmem ? CPUFastmemMode::MMap : CPUFastmemMode::Disabled;
  m_gen->m_block = block.get();
  m_gen->EmitBeginBlock(true);
  ASSERT_EQ(rc().GetFreeHostRegisters(), GetParam().allocatable);

  // Fill every register with a dirty guest value: r1 first, so r1 is the least recently used...
  const u32 count = GetParam().allocatable;
  for (u32 i = 1; i <= count; i++)
    CacheDirty(static_cast<Reg>(i));
  EXPECT_FALSE(rc().HasFreeHostRegister());
  // ...until it is read again: then r2 is.
  rc().ReadGuestRegister(static_cast<Reg>(1));
  const HostReg r2_host = *rc().GetHostRegisterForGuestRegister(static_cast<Reg>(2));

  const u8* before = m_gen->Here();
  const Value scratch = rc().AllocateScratch(RegSize_32);
  EXPECT_EQ(scratch.host_reg, r2_host);
  EXPECT_FALSE(rc().IsGuestRegisterCached(static_cast<Reg>(2)));
  EXPECT_TRUE(rc().IsGuestRegisterCached(static_cast<Reg>(1)));
  EXPECT_EQ(BytesBetween(before, m_gen->Here()),
            ReferenceAt(before, [&](Xbyak::CodeGenerator& e)
                        { e.mov(e.dword[e.rbp + StateRegOffset(2)], Xbyak::Reg32(static_cast<int>(r2_host))); }));
  EXPECT_EQ(rc().GetGuestRegOrderCount(), count - 1);
  EXPECT_EQ(rc().GetGuestRegOrder(0), static_cast<Reg>(1));
}

INSTANTIATE_TEST_SUITE_P(Blocks, RegisterCacheEvictionTest,
                         ::testing::Values(EvictionCase{"NoFastmem", false, 9},
                                           EvictionCase{"FastmemBaseInRbx", true, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterCacheTest, AWriteRightAfterALoadToTheSameRegisterWins)
{
  m_gen->EmitBeginBlock(true);

  // The load's instruction, then the next one writes the register before the load lands.
  rc().WriteGuestRegisterDelayed(Reg::t1, rc().AllocateScratch(RegSize_32));
  rc().UpdateLoadDelay();
  EXPECT_EQ(rc().GetLoadDelayRegister(), Reg::t1);
  rc().WriteGuestRegister(Reg::t1, Value::FromConstantU32(7));
  rc().UpdateLoadDelay();

  EXPECT_FALSE(rc().HasLoadDelay());
  const Value& cached = rc().GetGuestRegisterValue(Reg::t1);
  EXPECT_TRUE(cached.IsConstant());
  EXPECT_EQ(cached.constant_value, 7u);
  EXPECT_TRUE(cached.IsDirty());
  // The loaded value's register was released with the cancelled load.
  EXPECT_EQ(rc().GetUsedHostRegisters(), 1u); // rbp
}

TEST_F(RegisterCacheTest, AReadInTheLoadDelaySlotSeesTheOldValue)
{
  m_gen->EmitBeginBlock(true);
  rc().WriteGuestRegister(Reg::t2, Value::FromConstantU32(3));

  // lw t2: the loaded value waits in the next slot.
  rc().WriteGuestRegisterDelayed(Reg::t2, Value::FromConstantU32(9));
  rc().UpdateLoadDelay();

  // The delay slot reads the old value.
  const Value in_slot = rc().ReadGuestRegister(Reg::t2);
  EXPECT_TRUE(in_slot.IsConstant());
  EXPECT_EQ(in_slot.constant_value, 3u);
  const HostReg loaded_reg = rc().GetLoadDelayValue().host_reg;
  rc().UpdateLoadDelay();

  // The instruction after it sees the load, in the register it was loaded into.
  const Value after = rc().ReadGuestRegister(Reg::t2);
  EXPECT_TRUE(after.IsInHostRegister());
  EXPECT_EQ(after.host_reg, loaded_reg);
  EXPECT_TRUE(rc().GetGuestRegisterValue(Reg::t2).IsDirty());
}

TEST_F(RegisterCacheTest, ForcingACachedConstantIntoARegisterKeepsItDirty)
{
  m_gen->EmitBeginBlock(true);
  rc().WriteGuestRegister(Reg::t3, Value::FromConstantU32(0x1234));

  const Value forced = rc().ReadGuestRegister(Reg::t3, true, true);
  EXPECT_TRUE(forced.IsInHostRegister());
  EXPECT_FALSE(forced.IsScratch());
  const Value& cached = rc().GetGuestRegisterValue(Reg::t3);
  EXPECT_TRUE(cached.IsInHostRegister());
  EXPECT_FALSE(cached.IsConstant());
  EXPECT_TRUE(cached.IsDirty());
}

TEST_F(RegisterCacheTest, TwoGuestRegistersNeverShareAHostRegister)
{
  m_gen->EmitBeginBlock(true);
  const Value a = rc().ReadGuestRegister(Reg::a0);
  rc().WriteGuestRegister(Reg::a1, Value(a));

  const HostReg a0_host = *rc().GetHostRegisterForGuestRegister(Reg::a0);
  const HostReg a1_host = *rc().GetHostRegisterForGuestRegister(Reg::a1);
  EXPECT_NE(a0_host, a1_host);
}

TEST_F(RegisterCacheTest, PushStateAndPopStateRestoreTheCacheExactly)
{
  m_gen->EmitBeginBlock(true);
  CacheDirty(Reg::s0);
  rc().ReadGuestRegister(Reg::s1);
  rc().WriteGuestRegister(Reg::s2, Value::FromConstantU32(42));
  rc().WriteGuestRegisterDelayed(Reg::s3, Value::FromConstantU32(1));
  rc().UpdateLoadDelay();

  struct Snapshot
  {
    std::array<HostRegState, HostReg_Count> host{};
    std::array<std::tuple<u8, u32, u64, u8>, 34> guest{};
    std::vector<Reg> order;
    Reg load_delay = Reg::count;
    HostReg load_delay_host = HostReg_Invalid;
    bool inhibited = false;
  };
  const auto snapshot = [&]()
  {
    Snapshot s;
    for (HostReg r = 0; r < HostReg_Count; r++)
      s.host[r] = rc().GetHostRegState(r);
    for (u8 g = 0; g < 34; g++)
    {
      const Value& v = rc().GetGuestRegisterValue(static_cast<Reg>(g));
      s.guest[g] = {static_cast<u8>(v.flags), v.host_reg, v.constant_value, static_cast<u8>(v.size)};
    }
    for (u32 i = 0; i < rc().GetGuestRegOrderCount(); i++)
      s.order.push_back(rc().GetGuestRegOrder(i));
    s.load_delay = rc().GetLoadDelayRegister();
    s.load_delay_host = rc().GetLoadDelayValue().host_reg;
    s.inhibited = rc().IsAllocationInhibited();
    return s;
  };

  const Snapshot before = snapshot();
  rc().PushState();
  // A side path that flushes everything, allocates and ends the block.
  rc().FlushAllGuestRegisters(true, true);
  rc().FlushLoadDelay(true);
  Value temp = rc().AllocateScratch(RegSize_64);
  CacheDirty(Reg::t9);
  rc().InhibitAllocation();
  temp.Clear();
  rc().PopState();
  const Snapshot after = snapshot();

  EXPECT_EQ(after.host, before.host);
  EXPECT_EQ(after.guest, before.guest);
  EXPECT_EQ(after.order, before.order);
  EXPECT_EQ(after.load_delay, before.load_delay);
  EXPECT_EQ(after.load_delay_host, before.load_delay_host);
  EXPECT_EQ(after.inhibited, before.inhibited);
  EXPECT_EQ(rc().GetStateDepth(), 0u);
}

TEST_F(RegisterCacheTest, MisuseIsFatal)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  m_gen->EmitBeginBlock(true);

  EXPECT_DEATH(
      {
        Value scratch = rc().AllocateScratch(RegSize_32);
        Value copy(scratch);
      },
      "Assertion failed: 'Can't copy a temporary register'");
  EXPECT_DEATH(
      {
        rc().InhibitAllocation();
        rc().AllocateHostReg();
      },
      "Panic triggered: 'Allocating when inhibited'");
  EXPECT_DEATH(rc().UninhibitAllocation(), "Assertion failed: 'm_state.allocator_inhibit_count > 0'");
  EXPECT_DEATH(rc().PopState(), "Assertion failed: '!m_state_stack.empty\\(\\)'");
  EXPECT_DEATH(
      {
        rc().WriteGuestRegisterDelayed(Reg::t0, Value::FromConstantU32(1));
        rc().WriteGuestRegisterDelayed(Reg::t1, Value::FromConstantU32(2));
      },
      "Assertion failed: 'm_state.next_load_delay_register == Reg::count'");
  EXPECT_DEATH(rc().AllocateScratch(RegSize_32, RBP), "Assertion failed: '!IsHostRegInUse\\(reg\\)'");
}

} // namespace
