/*
 * Checks the text the disassembler produces for instruction words, and the comments that show live
 * register and memory values. Fixed examples pin the formatting, a sweep over opcodes and
 * functions compares the UNKNOWN text with the CPU's own validity check, and the last test sets up
 * CPU state and RAM for the comments to read. Text goes through a caller's string buffer, and
 * whether that buffer is replaced or appended to is tested as well.
 */
#include "core/cpu/cpu_disasm.h"

#include "common/small_string.h"

#include "core/cpu/cpu_core.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// The pc matters only for branch and jump targets, so callers that don't look at those can leave
// the default.
std::string Disasm(u32 bits, u32 pc = 0x80010000)
{
  SmallString text;
  CPU::DisassembleInstruction(&text, pc, bits);
  return std::string(text.c_str());
}

TEST(CPUDisasmTest, Examples)
{
  // Number formats differ by instruction: addiu prints its raw 16 bits in hex (ffe8), ori prints
  // unsigned decimal (65535), and load offsets are signed decimal (-8). Targets count from the
  // delay slot: the bne at 0x80010000 with offset -2 gives 0x80010004 - 8 = 0x8000fffc. The jal at
  // 0x0FFFFFFC takes its top four bits from 0x10000000, giving 0x10000100.
  const struct
  {
    u32 word, pc;
    const char* text;
  } cases[] = {
      {0x27BDFFE8, 0, "addiu sp, sp, ffe8"},
      {0x8FBF0014, 0, "lw ra, 20(sp)"},
      {0x8FBFFFF8, 0, "lw ra, -8(sp)"},
      {0x48027000, 0, "mfc2 v0, sxy2"},
      {0x48C2F000, 0, "ctc2 v0, zsf4"},
      {0x4A0BE012, 0, "mvmva sf m=1 v=3 t=3"},
      {0x1440FFFE, 0x80010000, "bne v0, zero, 8000fffc"},
      {0x00000000, 0, "sll zero, zero, 0"},
      {0x00000001, 0, "UNKNOWN"},
      {0x50000000, 0, "UNKNOWN"},
      {0x41000000, 0, "<cop0 0x01000000>"},
      {0x42000010, 0, "rfe"},
      {0x4A180001, 0, "rtps sf"},
      {0x4A000406, 0, "nclip"},
      {0x4A00002D, 0, "avsz3"},
      {0x4A000000, 0, "UNKNOWN"},
      {0x3C018000, 0, "lui at, 8000"},
      {0x3402FFFF, 0, "ori v0, zero, 65535"},
      {0x3042000F, 0, "andi v0, v0, 15"},
      {0x2C410010, 0, "sltiu at, v0, 16"},
      {0x08000040, 0x80001000, "j 80000100"},
      {0x0C000040, 0x0FFFFFFC, "jal 10000100"},
      {0x04110004, 0x80001000, "bgezal zero, 80001014"},
      {0x04100004, 0x80001000, "bltzal zero, 80001014"},
      {0x04010004, 0x80001000, "bgez zero, 80001014"},
      {0x04000004, 0x80001000, "bltz zero, 80001014"},
      {0x0000F809, 0, "jalr ra, zero"},
      {0x03E00008, 0, "jr ra"},
      {0x0000000C, 0, "syscall"},
      {0x00011080, 0, "sll v0, at, 2"},
      {0x00411004, 0, "sllv v0, at, v0"},
      {0x00410018, 0, "mult v0, at"},
      {0x00001010, 0, "mfhi v0"},
      {0x00221021, 0, "addu v0, at, v0"},
      {0x0022102A, 0, "slt v0, at, v0"},
      {0x40026000, 0, "mfc0 v0, 12"},
      {0x40826000, 0, "mtc0 v0, 12"},
      {0x48C20000, 0, "ctc2 v0, rt_0"},
      {0xC8410004, 0, "lwc2 v0_z, 4(v0)"},
      {0xE8410004, 0, "swc2 v0_z, 4(v0)"},
      {0xAC440000, 0, "sw a0, 0(v0)"},
      {0x90440001, 0, "lbu a0, 1(v0)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Disasm(c.word, c.pc), c.text) << std::hex << c.word;
}

TEST(CPUDisasmTest, EveryTableEntryHasText)
{
  // With primary opcode 0 the low six bits choose the function, so the loop value is itself the
  // instruction word.
  for (u32 funct = 0; funct < 64; funct++)
  {
    const bool valid = CPU::IsValidInstruction(CPU::Instruction{funct});
    EXPECT_EQ(Disasm(funct) == "UNKNOWN", !valid) << "funct " << funct;
  }
  for (u32 op = 1; op < 64; op++)
  {
    const std::string text = Disasm(op << 26);
    const bool valid = CPU::IsValidInstruction(CPU::Instruction{op << 26});
    // Coprocessor opcodes must give some text here whatever the validity check says, so they are
    // left out of the comparison.
    if (op >= 16 && op <= 19)
      EXPECT_NE(text, "UNKNOWN") << "op " << op;
    else
      EXPECT_EQ(text == "UNKNOWN", !valid) << "op " << op;
  }
}

TEST(CPUDisasmTest, GTECommandsAppend)
{
  SmallString text;
  text.assign("x: ");
  // A GTE command is added after the existing text, while the ordinary instruction below replaces
  // it.
  CPU::DisassembleInstruction(&text, 0, 0x4A180001);
  EXPECT_STREQ(text.c_str(), "x: rtps sf");
  text.assign("x: ");
  CPU::DisassembleInstruction(&text, 0, 0x27BDFFE8);
  EXPECT_STREQ(text.c_str(), "addiu sp, sp, ffe8");
}

TEST(CPUDisasmTest, CommentsShowValues)
{
  CPUTest::Machine m;
  CPU::g_state.regs.a0 = 0x1234ABCD;
  CPU::g_state.regs.v0 = 0x80000100;
  const u32 word = 0xCAFEF00D;
  // Copied in host byte order. On a little-endian host the bytes are 0D F0 FE CA, so the byte load
  // at 0x101 shows F0 and the halfword load at 0x102 shows CAFE.
  std::memcpy(Bus::g_unprotected_ram + 0x100, &word, 4);

  const struct
  {
    u32 bits;
    const char* comment;
  } cases[] = {
      // A store: its source, then the address alone, upper-case.
      {0xAC440000, "a0=0x1234ABCD, addr=80000100"},
      // Loads show what they would read.
      {0x8C440000, "a0=0x1234ABCD, addr=80000100[CAFEF00D]"},
      {0x90440001, "a0=0x1234ABCD, addr=80000101[F0]"},
      {0x84440002, "a0=0x1234ABCD, addr=80000102[CAFE]"},
      {0x00441021, "v0=0x80000100, v0=0x80000100, a0=0x1234ABCD"},
      {0x4A180001, ""},
      {0x41000000, ""},
  };
  for (const auto& c : cases)
  {
    SmallString text;
    CPU::DisassembleInstructionComment(&text, 0, c.bits);
    EXPECT_STREQ(text.c_str(), c.comment) << std::hex << c.bits;
  }

  // Register 14 is the one the mfc2 word names as sxy2. The comment shows this source and not the
  // destination v0.
  CPU::g_state.gte_regs[14] = 0x00050006;
  SmallString text;
  CPU::DisassembleInstructionComment(&text, 0, 0x48027000);
  EXPECT_STREQ(text.c_str(), "sxy2=0x00050006");
}

} // namespace
