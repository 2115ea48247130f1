#include "core/cpu/cpu_pgxp.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/gte.h"
#include "core/system/settings.h"

#include "programs/pgxp_vertex/pgxp_vertex.h"
#include "programs/test_programs.h"
#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using CPU::PGXP_value;
using namespace CPUTest::Asm;

namespace
{

constexpr u32 X_VALID = 1u << 0;
constexpr u32 Y_VALID = 1u << 1;
constexpr u32 Z_VALID = 1u << 2;
constexpr u32 SHIFT_LOST = 1u << 3;
constexpr u32 DERIVED = 1u << 31;
constexpr u32 VALID_XY = X_VALID | Y_VALID;
constexpr u32 VALID_XYZ = VALID_XY | Z_VALID;

constexpr u32 SLL(u32 rd, u32 rt, u32 sa)
{
  return R(0, rt, rd, sa, 0x00);
}
constexpr u32 SRL(u32 rd, u32 rt, u32 sa)
{
  return R(0, rt, rd, sa, 0x02);
}
constexpr u32 SRA(u32 rd, u32 rt, u32 sa)
{
  return R(0, rt, rd, sa, 0x03);
}
constexpr u32 DIV(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x1A);
}

class PGXPTest : public ::testing::Test
{
protected:
  // The machine resets the settings; the tracker is switched on after it.
  void SetUp() override { Start(true, false); }
  void TearDown() override
  {
    if (g_settings.gpu_pgxp_enable)
      CPU::PGXP::Shutdown();
    g_settings.gpu_pgxp_enable = false;
    g_settings.gpu_pgxp_cpu = false;
    g_settings.gpu_pgxp_vertex_cache = false;
    g_settings.gpu_pgxp_tolerance = -1.0f;
  }

  void Start(bool enable, bool cpu, bool vertex_cache = false)
  {
    if (g_settings.gpu_pgxp_enable)
      CPU::PGXP::Shutdown();
    g_settings.gpu_pgxp_enable = enable;
    g_settings.gpu_pgxp_cpu = cpu;
    g_settings.gpu_pgxp_vertex_cache = vertex_cache;
    if (enable)
      CPU::PGXP::Initialize();
  }

  static PGXP_value& Gpr(u32 n) { return CPU::g_state.pgxp_gpr[n]; }

  // Leaves a shadow in guest memory through a register and SW, as a program would.
  static void PlantWord(u32 address, float x, float y, float z, u32 value, u32 flags)
  {
    Gpr(8) = PGXP_value{x, y, z, value, flags};
    CPU::PGXP::CPU_SW(SW(8, 0, 0), address, value);
  }

  struct Vertex
  {
    bool result;
    float x, y, w;
  };
  static Vertex Lookup(u32 address, u32 word, s32 x, s32 y, s32 ox = 0, s32 oy = 0)
  {
    Vertex v;
    v.result = CPU::PGXP::GetPreciseVertex(address, word, x, y, ox, oy, &v.x, &v.y, &v.w);
    return v;
  }

  CPUTest::Machine m_machine;
};

} // namespace

TEST_F(PGXPTest, AProjectedVertexKeepsItsFractionThroughRegistersAndMemory)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(m_machine.BootTestProgram("pgxp_vertex", PGXP_VERTEX_TABLE + R_DONE, PGXP_VERTEX_DONE_VALUE));

  const u32 word = m_machine.ReadRAMWord(PGXP_VERTEX_TABLE + R_COPY);
  EXPECT_EQ(word, (120u << 16) | 160u) << "native position (160, 120)";

  // One unit at a third of a pixel: (160 + 1/3, 120 + 2/3), depth 0x300.
  const Vertex copy = Lookup(PGXP_VERTEX_TABLE + R_COPY, word, 160, 120);
  EXPECT_TRUE(copy.result);
  EXPECT_NEAR(copy.x, 160.0f + 1.0f / 3.0f, 1e-3f);
  EXPECT_NEAR(copy.y, 120.0f + 2.0f / 3.0f, 1e-3f);
  EXPECT_NEAR(copy.w, 768.0f / 32768.0f, 1e-6f);

  // The same word after a byte store: the shadow is gone.
  EXPECT_EQ(m_machine.ReadRAMWord(PGXP_VERTEX_TABLE + R_BYTE), word);
  const Vertex rewritten = Lookup(PGXP_VERTEX_TABLE + R_BYTE, word, 160, 120);
  EXPECT_FALSE(rewritten.result);
  EXPECT_EQ(rewritten.x, 160.0f);
  EXPECT_EQ(rewritten.y, 120.0f);
  EXPECT_EQ(rewritten.w, 1.0f);
}

TEST_F(PGXPTest, PositionsWrapLikeTheGPUsAndFollowTheTolerance)
{
  struct Case
  {
    float precise_x;
    s32 native_x;
    float tolerance;
    float expected_x; // before the offset of 100
    bool precise;
  };
  static constexpr Case cases[] = {
      {2053.75f, 5, -1.0f, 5.75f, true},                                   // the integer part wraps to 11 bits
      {-3.25f, -3, -1.0f, -3.25f, true}, {900.5f, 5, -1.0f, 900.5f, true}, // negative tolerance: however far
      {5.75f, 5, 0.0f, 5.0f, false},                                       // tolerance 0: only an exact match
      {5.0f, 5, 0.0f, 5.0f, true},       {5.75f, 5, 1.0f, 5.75f, true},
  };
  constexpr u32 address = 0x80001000;
  for (const Case& c : cases)
  {
    g_settings.gpu_pgxp_tolerance = c.tolerance;
    PlantWord(address, c.precise_x, 7.0f, 0x400, 0x1234, VALID_XYZ);
    const Vertex v = Lookup(address, 0x1234, 100 + c.native_x, 107, 100, 100);
    EXPECT_EQ(v.result, c.precise) << c.precise_x << " tolerance " << c.tolerance;
    EXPECT_FLOAT_EQ(v.x, 100.0f + c.expected_x) << c.precise_x << " tolerance " << c.tolerance;
    if (c.precise)
    {
      EXPECT_FLOAT_EQ(v.y, 107.0f);
      EXPECT_FLOAT_EQ(v.w, 0x400 / 32768.0f);
    }
    else
    {
      EXPECT_EQ(v.w, 1.0f);
    }
  }

  // A matching shadow without a depth gives its position but no depth.
  g_settings.gpu_pgxp_tolerance = -1.0f;
  PlantWord(address, 1.5f, 2.5f, 0.0f, 0x1234, VALID_XY);
  const Vertex flat = Lookup(address, 0x1234, 1, 2);
  EXPECT_FALSE(flat.result);
  EXPECT_FLOAT_EQ(flat.x, 1.5f);

  // Addresses outside RAM and scratchpad have no shadow.
  PlantWord(0x1F801000, 1.5f, 2.5f, 0.0f, 0x1234, VALID_XYZ);
  EXPECT_FALSE(Lookup(0x1F801000, 0x1234, 1, 2).result);
  PlantWord(0x1F800010, 1.5f, 2.5f, 3.0f, 0x1234, VALID_XYZ);
  EXPECT_TRUE(Lookup(0x1F800010, 0x1234, 1, 2).result) << "scratchpad";
}

TEST_F(PGXPTest, TheVertexCacheAnswersForAStaleShadow)
{
  Start(true, false, true);
  ASSERT_TRUE(g_settings.gpu_pgxp_vertex_cache);
  const u32 sxy = (static_cast<u32>(static_cast<u16>(-20)) << 16) | 30u;
  CPU::PGXP::GTE_RTPS(30.25f, -19.5f, 512.0f, sxy);

  // The memory shadow was made for another word.
  constexpr u32 address = 0x80001100;
  PlantWord(address, 1.0f, 1.0f, 1.0f, 0x5555, VALID_XYZ);
  const Vertex v = Lookup(address, sxy, 30, -20);
  EXPECT_FALSE(v.result);
  EXPECT_FLOAT_EQ(v.x, 30.25f);
  EXPECT_FLOAT_EQ(v.y, -19.5f);
  EXPECT_FLOAT_EQ(v.w, 512.0f / 32768.0f);

  // Without the cache the same lookup falls back to the native position.
  Start(true, false, false);
  EXPECT_FLOAT_EQ(Lookup(address, sxy, 30, -20).x, 30.0f);
}

TEST_F(PGXPTest, NCLIPOnPreciseVerticesKeepsTheSignOfASmallArea)
{
  g_settings.gpu_pgxp_culling = true;
  struct Case
  {
    float y2;
    bool swap;
    float area;
    s32 mac0;
  };
  static constexpr Case cases[] = {{0.4f, false, 1.4f, 1}, {0.4f, true, -1.4f, -1}, {3.0f, false, 3.0f, 3}};
  for (const Case& c : cases)
  {
    const float pts[3][2] = {
        {0.0f, 0.0f}, {c.swap ? 0.0f : 1.0f, c.swap ? c.y2 : 0.0f}, {c.swap ? 1.0f : 0.0f, c.swap ? 0.0f : c.y2}};
    for (u32 i = 0; i < 3; i++)
    {
      // Native words differ per vertex so that each shadow validates against its own.
      const u32 word = 0x10000u * (i + 1);
      CPU::g_state.gte_regs[12 + i] = word;
      CPU::g_state.pgxp_gte[12 + i] = PGXP_value{pts[i][0], pts[i][1], 100.0f, word, VALID_XYZ};
    }
    EXPECT_NEAR(CPU::PGXP::GTE_NCLIP(), c.area, 1e-5f);
    GTE::Execute_NCLIP_PGXP(GTE::Instruction{0x4B400006});
    EXPECT_EQ(static_cast<s32>(CPU::g_state.gte_regs[24]), c.mac0) << c.area;
  }

  // A stale shadow falls back to the native sum.
  CPU::g_state.gte_regs[12] = 0x00010001;
  GTE::Execute_NCLIP_PGXP(GTE::Instruction{0x4B400006});
  EXPECT_FALSE(
      CPU::PGXP::GTE_NCLIP_valid(CPU::g_state.gte_regs[12], CPU::g_state.gte_regs[13], CPU::g_state.gte_regs[14]));
}

TEST_F(PGXPTest, CPUTrackingFollowsArithmetic)
{
  Start(true, true);

  // ADDU of 0x8000 and 0x8000 without precise halves: the low halves carry.
  Gpr(8) = PGXP_value{0, 0, 0, 0x8000, 0};
  Gpr(9) = PGXP_value{0, 0, 0, 0x8000, 0};
  CPU::PGXP::CPU_ADD(ADDU(10, 8, 9), 0x8000, 0x8000);
  EXPECT_EQ(Gpr(10).x, 0.0f);
  EXPECT_EQ(Gpr(10).y, 1.0f);
  EXPECT_EQ(Gpr(10).value, 0x10000u);

  // SLL 16 then SRA 16 brings the fraction back.
  Gpr(8) = PGXP_value{3.5f, 0.0f, 0.0f, 3, VALID_XY};
  CPU::PGXP::CPU_SLL(SLL(9, 8, 16), 3);
  EXPECT_EQ(Gpr(9).x, 0.0f);
  EXPECT_EQ(Gpr(9).y, 3.5f);
  EXPECT_EQ(Gpr(9).flags & VALID_XY, VALID_XY);
  EXPECT_EQ(Gpr(9).value, 0x30000u);
  CPU::PGXP::CPU_SRA(SRA(10, 9, 16), 0x30000);
  EXPECT_EQ(Gpr(10).x, 3.5f);
  EXPECT_TRUE(Gpr(10).flags & X_VALID);

  // A left shift that pushes bits out is marked, and a later long right shift takes the native word.
  Gpr(8) = PGXP_value{1.0f, -4096.0f, 0.0f, 0xF0000001u, VALID_XY};
  CPU::PGXP::CPU_SLL(SLL(9, 8, 4), 0xF0000001u);
  EXPECT_TRUE(Gpr(9).flags & SHIFT_LOST);
  for (const bool lost : {false, true})
  {
    Gpr(8) = PGXP_value{0.0f, 5.5f, 0.0f, 0x00070000u, VALID_XY | (lost ? SHIFT_LOST : 0u)};
    CPU::PGXP::CPU_SRL(SRL(9, 8, 20), 0x00070000u);
    // c = 5.5 - 7; the high half is 7, or (value >> 20) * 16 = 0 once the shift lost bits.
    EXPECT_FLOAT_EQ(Gpr(9).x, lost ? (-1.5f / 16.0f) : (5.5f / 16.0f)) << lost;
    EXPECT_FALSE(Gpr(9).flags & SHIFT_LOST);
  }

  // LUI is exact but not derived.
  CPU::PGXP::CPU_LUI(LUI(11, 0x8123));
  EXPECT_EQ(Gpr(11).flags, VALID_XY);
  EXPECT_EQ(Gpr(11).y, static_cast<float>(static_cast<s16>(0x8123)));
  EXPECT_EQ(Gpr(11).value, 0x81230000u);

  // DIV by zero: the native halves, no validity from the divisor.
  Gpr(8) = PGXP_value{7.0f, 0.0f, 0.0f, 7, 0};
  Gpr(9) = PGXP_value{0.0f, 0.0f, 0.0f, 0, VALID_XY};
  CPU::PGXP::CPU_DIV(DIV(8, 9), 7, 0);
  const PGXP_value& hi = Gpr(32);
  const PGXP_value& lo = Gpr(33);
  EXPECT_EQ(lo.value, 0xFFFFFFFFu);
  EXPECT_EQ(hi.value, 7u);
  EXPECT_EQ(lo.x, -1.0f);
  EXPECT_EQ(lo.y, -1.0f);
  EXPECT_EQ(hi.x, 7.0f);
  EXPECT_EQ(lo.flags, DERIVED);

  // ADDIU rt, rs, 0 is a move; from r0 it gives an exact value.
  Gpr(8) = PGXP_value{1.25f, 2.0f, 9.0f, 0x20001, VALID_XYZ};
  CPU::PGXP::CPU_ADDI(ADDIU(12, 8, 0), 0x20001);
  EXPECT_EQ(std::memcmp(&Gpr(12), &Gpr(8), sizeof(PGXP_value)), 0);
  CPU::PGXP::CPU_ADDI(ADDIU(13, 0, 0xFFFE), 0);
  EXPECT_EQ(Gpr(13).x, -2.0f);
  EXPECT_EQ(Gpr(13).y, -1.0f);
  EXPECT_EQ(Gpr(13).flags & VALID_XY, VALID_XY);

  // Writes aimed at r0 leave its shadow alone; a stale source counts as invalid.
  const PGXP_value r0 = Gpr(0);
  CPU::PGXP::CPU_LUI(LUI(0, 0x1234));
  EXPECT_EQ(std::memcmp(&Gpr(0), &r0, sizeof(PGXP_value)), 0);
  Gpr(8) = PGXP_value{1.25f, 2.0f, 9.0f, 0x20001, VALID_XYZ};
  CPU::PGXP::CPU_MOVE(14, 8, 0x99);
  EXPECT_EQ(Gpr(14).flags, 0u);
  EXPECT_EQ(Gpr(8).flags, 0u);
}

TEST_F(PGXPTest, UnalignedLoadsOfAWholeWordReproduceTheShadow)
{
  constexpr u32 address = 0x80001200;
  PlantWord(address, 3.25f, -7.5f, 640.0f, 0xAABBCCDDu, VALID_XYZ);
  // LWR at offset 0 and LWL at offset 3 each load all four bytes.
  const u32 words[] = {I(0x26, 0, 9, 0), I(0x22, 0, 9, 3)};
  const u32 addresses[] = {address, address + 3};
  for (u32 i = 0; i < 2; i++)
  {
    Gpr(9) = PGXP_value{};
    CPU::PGXP::CPU_LWx(words[i], addresses[i], 0xAABBCCDDu);
    EXPECT_EQ(Gpr(9).x, 3.25f);
    EXPECT_EQ(Gpr(9).y, -7.5f);
    EXPECT_EQ(Gpr(9).z, 640.0f);
    EXPECT_EQ(Gpr(9).flags & VALID_XYZ, VALID_XYZ);
  }
}

TEST_F(PGXPTest, TheModeChoosesWhichHooksRun)
{
  // LUI r8; ADDIU r9, r8, 0; then spin.
  static constexpr u32 program[] = {LUI(8, 0x1234), ADDIU(9, 8, 0), BEQ(0, 0, -1), NOP};
  struct Case
  {
    bool enable, cpu;
    float r9_y; // what r9's shadow holds afterwards
    u32 r9_flags;
  };
  static constexpr Case cases[] = {
      {false, false, 99.0f, 0x77u},    // mode 0: no hook, the marker stays
      {true, false, 0.0f, 0u},         // mode 1: the move copies r8's stale shadow
      {true, true, 4660.0f, VALID_XY}, // mode 2: LUI makes r8 exact, the move copies it
  };
  for (const Case& c : cases)
  {
    Start(c.enable, c.cpu);
    m_machine.PokeBIOSWords(0, {program[0], program[1], program[2], program[3]});
    Gpr(9) = PGXP_value{0.0f, 99.0f, 0.0f, 0, 0x77u};
    m_machine.RunTicks(200);
    EXPECT_EQ(CPU::g_state.regs.r[9], 0x12340000u);
    EXPECT_EQ(Gpr(9).y, c.r9_y) << c.enable << c.cpu;
    EXPECT_EQ(Gpr(9).flags, c.r9_flags) << c.enable << c.cpu;
  }
}

TEST_F(PGXPTest, SaveStatesCarryNoShadowsEitherWay)
{
  for (const bool save_with_pgxp : {true, false})
  {
    Start(save_with_pgxp, false);
    CPU::g_state.regs.r[5] = 0x12345678;
    std::vector<u8> data(64 * 1024);
    StateWrapper writer(std::span<u8>(data), StateWrapper::Mode::Write, 96);
    ASSERT_TRUE(CPU::DoState(writer));
    data.resize(writer.GetPosition());

    Start(!save_with_pgxp, false);
    CPU::g_state.regs.r[5] = 0;
    Gpr(5) = PGXP_value{1.0f, 2.0f, 3.0f, 4, VALID_XYZ};
    StateWrapper reader(std::span<u8>(data), StateWrapper::Mode::Read, 96);
    ASSERT_TRUE(CPU::DoState(reader));
    // The system resets the tracker after a load.
    if (g_settings.gpu_pgxp_enable)
      CPU::PGXP::Reset();
    EXPECT_EQ(CPU::g_state.regs.r[5], 0x12345678u) << save_with_pgxp;
    if (g_settings.gpu_pgxp_enable)
    {
      EXPECT_EQ(Gpr(5).flags, 0u);
    }
  }
}

TEST_F(PGXPTest, GTECommandsUnderCPUTrackingCarryOrDropPreciseIR)
{
  Start(true, true);
  u32* regs = CPU::g_state.gte_regs;
  PGXP_value* gte = CPU::g_state.pgxp_gte;
  regs[8] = 0x1000; // IR0 = 1.0
  for (u32 i = 0; i < 3; i++)
  {
    regs[9 + i] = 2;
    gte[9 + i] = PGXP_value{2.5f, 0.0f, 0.0f, 2, VALID_XY};
  }

  // GPF with sf: MAC = IR0 * IR >> 12, precise 2.5.
  GTE::ExecuteInstruction(0x4B98003D);
  EXPECT_EQ(regs[25], 2u);
  EXPECT_FLOAT_EQ(gte[25].x, 2.5f);
  EXPECT_FLOAT_EQ(gte[9].x, 2.5f);
  EXPECT_EQ(gte[25].flags & (VALID_XY | DERIVED), VALID_XY | DERIVED);
  EXPECT_EQ(gte[25].value, regs[25]);

  // Another command forgets them.
  GTE::ExecuteInstruction(0x4B90000C); // OP
  EXPECT_EQ(gte[9].flags, 0u);
  EXPECT_EQ(gte[25].flags, 0u);
}
