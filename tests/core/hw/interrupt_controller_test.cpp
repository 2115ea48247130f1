#include "core/hw/interrupt_controller.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/system/timing_event.h"

#include "programs/interrupts/interrupts.h"
#include "programs/test_programs.h"
#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <vector>

using CPUTest::BusRead;
using CPUTest::BusWrite;
using CPUTest::ExpectProgramResults;
using CPUTest::Machine;
using InterruptController::IRQ;

namespace
{

constexpr u32 CAUSE_IRQ_BIT = 1u << 10;

u32 Status()
{
  return InterruptController::ReadRegister(0);
}

bool CPURequest()
{
  return (CPU::g_state.cop0_regs.cause & CAUSE_IRQ_BIT) != 0;
}

// Flips the CPU's request bit behind the controller's back, so that a call to CPU::SetIRQRequest shows.
void InvertCPURequest()
{
  CPU::g_state.cop0_regs.cause ^= CAUSE_IRQ_BIT;
}

} // namespace

TEST(InterruptController, LinesLatchOnRisingEdgesOnly)
{
  Machine m;
  InterruptController::WriteRegister(4, 0x7FF);

  enum Action
  {
    Raise,
    Lower,
    Ack
  };
  static constexpr struct
  {
    Action action;
    IRQ irq;
    u32 status;
    bool cpu_called;
  } steps[] = {
      {Raise, IRQ::CDROM, 0x004, true},    {Raise, IRQ::CDROM, 0x004, false}, // already high: nothing happens
      {Lower, IRQ::CDROM, 0x004, true},                                       // lowering keeps the latched bit
      {Lower, IRQ::CDROM, 0x004, false},   {Raise, IRQ::CDROM, 0x004, true},
      {Ack, IRQ::CDROM, 0x000, true},                                        // acknowledged while high
      {Raise, IRQ::CDROM, 0x000, false},                                     // no new edge
      {Lower, IRQ::CDROM, 0x000, true},    {Raise, IRQ::CDROM, 0x004, true}, // a fresh edge latches again
      {Raise, IRQ::Lightgun, 0x404, true}, {Ack, IRQ::Lightgun, 0x004, true},
  };

  for (size_t i = 0; i < std::size(steps); i++)
  {
    const auto& s = steps[i];
    const bool before = CPURequest();
    InvertCPURequest();
    if (s.action == Ack)
      InterruptController::WriteRegister(0, ~(1u << static_cast<u32>(s.irq)));
    else
      InterruptController::SetLineState(s.irq, s.action == Raise);

    EXPECT_EQ(Status(), s.status) << "step " << i;
    if (s.cpu_called)
      EXPECT_EQ(CPURequest(), s.status != 0) << "step " << i;
    else
      EXPECT_EQ(CPURequest(), !before) << "step " << i << ": the CPU was called";
  }
}

TEST(InterruptController, RegistersDriveTheCPURequest)
{
  Machine m;

  // Status bit 3 with mask 0: no request; setting the mask requests at once.
  InterruptController::SetLineState(IRQ::DMA, true);
  EXPECT_FALSE(CPURequest());
  InterruptController::WriteRegister(4, 0x008);
  EXPECT_TRUE(CPURequest());

  // Writing all ones to the status changes nothing there, but the request is evaluated again.
  InvertCPURequest();
  InterruptController::WriteRegister(0, 0xFFFFFFFF);
  EXPECT_EQ(Status(), 0x008u);
  EXPECT_TRUE(CPURequest());

  // The mask keeps bits 0-10.
  InterruptController::WriteRegister(4, 0xFFFFFFFF);
  EXPECT_EQ(InterruptController::ReadRegister(4), 0x7FFu);

  // A request while SR enables interrupts and IM2 makes the CPU come back to the scheduler at once.
  InterruptController::WriteRegister(0, 0);
  CPU::g_state.cop0_regs.sr = 0x401;
  CPU::g_state.downcount = 1000;
  InterruptController::SetLineState(IRQ::VBlank, true);
  EXPECT_TRUE(CPURequest());
  EXPECT_EQ(CPU::g_state.downcount, 0);

  // Through the I/O page.
  EXPECT_EQ(BusRead<MemoryAccessSize::Word>(0x1F801070), 0x001u);
  EXPECT_EQ(BusRead<MemoryAccessSize::HalfWord>(0x1F801074), 0x7FFu);
  BusWrite<MemoryAccessSize::Word>(0x1F801070, ~1u);
  EXPECT_EQ(Status(), 0u);
  EXPECT_FALSE(CPURequest());
}

TEST(InterruptController, InvalidOffsetsAreLogged)
{
  Machine m;
  ScopedLogRecorder log;
  InterruptController::WriteRegister(4, 0x15);

  EXPECT_EQ(InterruptController::ReadRegister(8), 0xFFFFFFFFu);
  const auto read = log.Find("Invalid read at offset 0x00000008");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->level, LOGLEVEL_ERROR);
  EXPECT_EQ(read->channel, "InterruptController");
  EXPECT_EQ(read->function, "ReadRegister");

  InterruptController::WriteRegister(0xC, 0);
  const auto write = log.Find("Invalid write at offset 0x0000000C");
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(write->function, "WriteRegister");
  EXPECT_EQ(InterruptController::ReadRegister(4), 0x15u);
}

TEST(InterruptController, StateKeepsLineLevels)
{
  Machine m;
  InterruptController::WriteRegister(4, 0x0F0);
  InterruptController::SetLineState(IRQ::CDROM, true);
  InterruptController::SetLineState(IRQ::Timer1, true);
  InterruptController::SetLineState(IRQ::Timer1, false);

  const auto save = [](u32 version)
  {
    std::vector<u8> data(64);
    StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Write, version);
    EXPECT_TRUE(InterruptController::DoState(sw));
    data.resize(sw.GetPosition());
    return data;
  };
  const auto load = [](std::vector<u8> data, u32 version)
  {
    StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Read, version);
    return InterruptController::DoState(sw);
  };

  const std::vector<u8> state = save(93);
  ASSERT_EQ(state.size(), 12u);
  EXPECT_EQ(state, (std::vector<u8>{0x24, 0, 0, 0, 0xF0, 0, 0, 0, 0x04, 0, 0, 0}));

  // Loading does not touch the CPU.
  InterruptController::Reset();
  InvertCPURequest();
  const bool request = CPURequest();
  ASSERT_TRUE(load(state, 93));
  EXPECT_EQ(CPURequest(), request);
  EXPECT_EQ(Status(), 0x24u);
  EXPECT_EQ(InterruptController::ReadRegister(4), 0x0F0u);

  // Line 5 is low again, so it latches on the next rise; line 2 is still high and does not.
  InterruptController::WriteRegister(0, 0);
  InterruptController::SetLineState(IRQ::Timer1, true);
  InterruptController::SetLineState(IRQ::CDROM, true);
  EXPECT_EQ(Status(), 0x20u);

  // An old state has no line word: every latched line is taken as high.
  ASSERT_TRUE(load(std::vector<u8>(state.begin(), state.begin() + 8), 62));
  InterruptController::WriteRegister(0, 0);
  InterruptController::SetLineState(IRQ::Timer1, true);
  EXPECT_EQ(Status(), 0u);

  // A short stream fails and leaves the unread fields 0.
  EXPECT_FALSE(load(std::vector<u8>(state.begin(), state.begin() + 6), 93));
  EXPECT_EQ(Status(), 0x24u);
  EXPECT_EQ(InterruptController::ReadRegister(4), 0u);
}

namespace
{

// The device of the interrupts program: drives line 4 to the level in the mailbox, and raises it by itself right
// after the instruction at the trigger address has run.
void TestDeviceTick(void*, s32, s32)
{
  u32 level = 0, trigger = 0;
  ASSERT_TRUE(CPU::SafeReadMemoryWord(IRQ_TABLE + DEV_LEVEL, &level));
  ASSERT_TRUE(CPU::SafeReadMemoryWord(IRQ_TABLE + DEV_TRIGGER_PC, &trigger));
  if (trigger != 0 && CPU::g_state.current_instruction_pc == trigger)
  {
    level = 1;
    CPU::SafeWriteMemoryWord(IRQ_TABLE + DEV_LEVEL, level);
    CPU::SafeWriteMemoryWord(IRQ_TABLE + DEV_TRIGGER_PC, 0);
  }
  InterruptController::SetLineState(IRQ::Timer0, level != 0);
}

} // namespace

TEST(InterruptController, ProgramTakesInterruptsThroughTheController)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Machine m;
  ASSERT_TRUE(m.LoadTestProgram("interrupts"));

  // Runs after every instruction, so the line changes between two instructions as a device's would.
  TimingEvent device("Test Device", 1, 1, &TestDeviceTick, nullptr);
  device.Activate();
  const bool done = m.Run(1000000, [&] { return m.ReadRAMWord(IRQ_TABLE + R_DONE) == IRQ_DONE_VALUE; });
  device.Deactivate();
  ASSERT_TRUE(done);

  ExpectProgramResults(m, IRQ_TABLE,
                       {
                           {"masked line: no interrupt", R_MASKED_COUNT, 0},
                           {"masked line: latched", R_MASKED_STAT, IRQ_LINE_BIT},
                           {"unmasking: EPC at the next instruction", R_UNMASK_EPC, 0},
                           {"unmasking: next instruction not run first", R_UNMASK_MARK, 0},
                           {"unmasking: CAUSE", R_UNMASK_CAUSE, 0x400},
                           {"unmasking: I_STAT in the handler", R_UNMASK_STAT, IRQ_LINE_BIT},
                           {"unmasking: next instruction runs once", R_UNMASK_AFTER, 1},
                           {"acknowledged, line high: no second interrupt", R_ACK_COUNT, 1},
                           {"acknowledged, line high: I_STAT clear", R_ACK_STAT, 0},
                           {"new edge: second interrupt", R_EDGE_COUNT, 2},
                           {"delay slot next: EPC at the branch", R_DS_EPC, 0},
                           {"delay slot next: BD and BT", R_DS_CAUSE, 0xC0000400},
                           {"delay slot next: slot not run first", R_DS_MARK, 0},
                           {"delay slot next: slot runs once", R_DS_AFTER, 1},
                           {"interrupts taken by then", R_DS_COUNT, 3},
                           {"GTE command next: EPC at the command", R_GTE_EPC, 0},
                           {"GTE command next: CE from the command", R_GTE_CAUSE, 0x20000400},
                           {"GTE command next: it ran before the handler", R_GTE_MAC1, 9},
                           {"GTE command next: it ran once", R_GTE_AFTER, 9},
                           {"interrupts taken", R_GTE_COUNT, 4},
                       });
}
