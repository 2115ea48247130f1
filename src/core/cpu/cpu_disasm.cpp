/*
 * Turns one instruction word into assembly text, or into a list of the values its operands hold
 * right now. GetFormat picks a format string from the opcode tables, and FormatInstruction or
 * FormatComment then walks that string and expands its "$" operands. Both walks read the same
 * strings, so an operand name added to a table must be known to both matchers, or one of them
 * panics. GTE commands and other coprocessor commands have no format string; the two Disassemble
 * functions deal with them directly. Values come from g_state at the moment of the call, so a
 * comment fits the instruction only while the machine stands at it.
 */
#include "core/cpu/cpu_disasm.h"

#include "common/assert.h"
#include "common/small_string.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/gte.h"

#include <array>
#include <cstring>

namespace CPU
{

namespace
{
// sf and lm say whether bits 19 and 10 of the command word are printed as suffixes; mvmva adds the
// three selector fields of that command.
struct GTEInstructionTableEntry
{
  const char* name;
  bool sf;
  bool lm;
  bool mvmva;
};

// rs is the transfer code compared with cop_transfer(), and format is the text used when it
// matches.
struct CopCommonEntry
{
  u32 rs;
  const char* format;
};
} // namespace

// Indexed by the primary opcode. The empty entries 0, 1 and 16 to 19 are not reached: GetFormat
// answers those opcodes before it looks here.
static constexpr std::array<const char*, 64> s_base_table = {
    "",                       // 0
    "",                       // 1
    "j $jt",                  // 2
    "jal $jt",                // 3
    "beq $rs, $rt, $rel",     // 4
    "bne $rs, $rt, $rel",     // 5
    "blez $rs, $rel",         // 6
    "bgtz $rs, $rel",         // 7
    "addi $rt, $rs, $imm",    // 8
    "addiu $rt, $rs, $imm",   // 9
    "slti $rt, $rs, $imm",    // 10
    "sltiu $rt, $rs, $immu",  // 11
    "andi $rt, $rs, $immu",   // 12
    "ori $rt, $rs, $immu",    // 13
    "xori $rt, $rs, $immu",   // 14
    "lui $rt, $imm",          // 15
    "",                       // 16
    "",                       // 17
    "",                       // 18
    "",                       // 19
    "UNKNOWN",                // 20
    "UNKNOWN",                // 21
    "UNKNOWN",                // 22
    "UNKNOWN",                // 23
    "UNKNOWN",                // 24
    "UNKNOWN",                // 25
    "UNKNOWN",                // 26
    "UNKNOWN",                // 27
    "UNKNOWN",                // 28
    "UNKNOWN",                // 29
    "UNKNOWN",                // 30
    "UNKNOWN",                // 31
    "lb $rt, $offsetrs",      // 32
    "lh $rt, $offsetrs",      // 33
    "lwl $rt, $offsetrs",     // 34
    "lw $rt, $offsetrs",      // 35
    "lbu $rt, $offsetrs",     // 36
    "lhu $rt, $offsetrs",     // 37
    "lwr $rt, $offsetrs",     // 38
    "UNKNOWN",                // 39
    "sb $rt, $offsetrs",      // 40
    "sh $rt, $offsetrs",      // 41
    "swl $rt, $offsetrs",     // 42
    "sw $rt, $offsetrs",      // 43
    "UNKNOWN",                // 44
    "UNKNOWN",                // 45
    "swr $rt, $offsetrs",     // 46
    "UNKNOWN",                // 47
    "lwc0 $coprt, $offsetrs", // 48
    "lwc1 $coprt, $offsetrs", // 49
    "lwc2 $coprt, $offsetrs", // 50
    "lwc3 $coprt, $offsetrs", // 51
    "UNKNOWN",                // 52
    "UNKNOWN",                // 53
    "UNKNOWN",                // 54
    "UNKNOWN",                // 55
    "swc0 $coprt, $offsetrs", // 56
    "swc1 $coprt, $offsetrs", // 57
    "swc2 $coprt, $offsetrs", // 58
    "swc3 $coprt, $offsetrs", // 59
    "UNKNOWN",                // 60
    "UNKNOWN",                // 61
    "UNKNOWN",                // 62
    "UNKNOWN",                // 63
};

// Indexed by the function field of opcode 0. The fill comes first so that codes without an entry
// print UNKNOWN and do not hand a null format to the walkers.
static constexpr std::array<const char*, 64> s_special_table = []
{
  std::array<const char*, 64> t = {};
  t.fill("UNKNOWN");
  t[0] = "sll $rd, $rt, $shamt";
  t[2] = "srl $rd, $rt, $shamt";
  t[3] = "sra $rd, $rt, $shamt";
  t[4] = "sllv $rd, $rt, $rs";
  t[6] = "srlv $rd, $rt, $rs";
  t[7] = "srav $rd, $rt, $rs";
  t[8] = "jr $rs";
  t[9] = "jalr $rd, $rs";
  t[12] = "syscall";
  t[13] = "break";
  t[16] = "mfhi $rd";
  t[17] = "mthi $rs";
  t[18] = "mflo $rd";
  t[19] = "mtlo $rs";
  t[24] = "mult $rs, $rt";
  t[25] = "multu $rs, $rt";
  t[26] = "div $rs, $rt";
  t[27] = "divu $rs, $rt";
  t[32] = "add $rd, $rs, $rt";
  t[33] = "addu $rd, $rs, $rt";
  t[34] = "sub $rd, $rs, $rt";
  t[35] = "subu $rd, $rs, $rt";
  t[36] = "and $rd, $rs, $rt";
  t[37] = "or $rd, $rs, $rt";
  t[38] = "xor $rd, $rs, $rt";
  t[39] = "nor $rd, $rs, $rt";
  t[42] = "slt $rd, $rs, $rt";
  t[43] = "sltu $rd, $rs, $rt";
  return t;
}();

// "$rt_" marks an rt that the instruction overwrites. It prints like "$rt", but FormatComment
// skips it because the old value is no input.
static constexpr std::array<CopCommonEntry, 4> s_cop_common_table = {{
    {0, "mfc$cop $rt_, $coprd"},
    {2, "cfc$cop $rt_, $coprdc"},
    {4, "mtc$cop $rt, $coprd"},
    {6, "ctc$cop $rt, $coprdc"},
}};

// Indexed by the low six bits of a GTE command. The flags argument of set turns on both suffixes
// together; mvmva is written out by hand because it alone sets the third flag.
static constexpr std::array<GTEInstructionTableEntry, 64> s_gte_instructions = []
{
  std::array<GTEInstructionTableEntry, 64> t = {};
  for (auto& e : t)
    e = {"UNKNOWN", false, false, false};
  const auto set = [&](u32 code, const char* name, bool flags) { t[code] = {name, flags, flags, false}; };
  set(0x01, "rtps", true);
  set(0x06, "nclip", false);
  set(0x0C, "op", true);
  set(0x10, "dpcs", true);
  set(0x11, "intpl", true);
  t[0x12] = {"mvmva", true, true, true};
  set(0x13, "ncds", true);
  set(0x14, "cdp", true);
  set(0x16, "ncdt", true);
  set(0x1B, "nccs", true);
  set(0x1C, "cc", true);
  set(0x1E, "ncs", true);
  set(0x20, "nct", true);
  set(0x28, "sqr", true);
  set(0x29, "dcpl", true);
  set(0x2A, "dpct", true);
  set(0x2D, "avsz3", false);
  set(0x2E, "avsz4", false);
  set(0x30, "rtpt", true);
  set(0x3D, "gpf", true);
  set(0x3E, "gpl", true);
  set(0x3F, "ncct", true);
  return t;
}();

// Opcode 18 holds the COP2 transfers and commands, 50 is lwc2 and 58 is swc2. For these the
// register fields name GTE registers, for the other coprocessors plain numbers.
static bool IsGTEOpcode(u32 op)
{
  return op == 18 || op == 50 || op == 58;
}

// The format for a word; null when the caller writes the "<copN ...>" form or, for GTE commands, nothing.
static const char* GetFormat(Instruction inst, bool* cop_raw, bool* gte_command)
{
  *cop_raw = false;
  *gte_command = false;
  const u32 op = inst.op();
  if (op == 0)
    return s_special_table[inst.funct()];

  if (op == 1)
  {
    // Just two bits of the rt field decide the branch. With rt = 0x11 both bit 20 and bit 16 are
    // set, which gives bgezal; the bits between them are ignored.
    const bool link = (inst.bits >> 20) & 1;
    const bool ge = (inst.bits >> 16) & 1;
    return link ? (ge ? "bgezal $rs, $rel" : "bltzal $rs, $rel") : (ge ? "bgez $rs, $rel" : "bltz $rs, $rel");
  }

  if (op >= 16 && op <= 19)
  {
    // Commands must be sorted out before the transfer table is searched, since their bits are not
    // a transfer code. Of the COP0 commands, rfe alone has a format.
    if (inst.cop_command())
    {
      if (op == 18)
        *gte_command = true;
      else if (op == 16 && inst.funct() == 0x10)
        return "rfe";
      else
        *cop_raw = true;
      return nullptr;
    }

    // A transfer code that is not in the table ends up raw too. DisassembleInstruction then prints
    // the raw form, while the comment function writes nothing for it.
    for (const CopCommonEntry& e : s_cop_common_table)
    {
      if (e.rs == inst.cop_transfer())
        return e.format;
    }
    *cop_raw = true;
    return nullptr;
  }

  return s_base_table[op];
}

// Uses the base register's present value, so the result is right only before the instruction runs:
// a load into its own base would change it.
static u32 GetLoadStoreAddress(Instruction inst)
{
  return g_state.regs.r[inst.rs()] + inst.imm_sext32();
}

} // namespace CPU

// Literal characters are copied and "$" names replaced. A branch target counts from the delay
// slot: at pc 0x80010000 an immediate of 0xFFFF gives pc + 4 - 4, printed as 80010000.
void CPU::FormatInstruction(SmallStringBase* dest, Instruction inst, u32 pc, const char* format)
{
  dest->clear();
  const u32 op = inst.op();
  for (const char* p = format; *p;)
  {
    if (*p != '$')
    {
      dest->append(*p++);
      continue;
    }
    p++;

    // Moves p past the name only on a match, so a failed test leaves the position for the next
    // one.
    const auto match = [&p](const char* name)
    {
      const size_t len = std::strlen(name);
      if (std::strncmp(p, name, len) != 0)
        return false;
      p += len;
      return true;
    };

    // The tests compare prefixes, so a longer name has to come before the shorter one it starts
    // with: rt_ before rt, immu before imm, coprdc before coprd, and cop last. Otherwise the rest
    // of the name would be printed as literal text.
    if (match("rs"))
      dest->append(GetRegName(static_cast<Reg>(inst.rs())));
    else if (match("rt_") || match("rt"))
      dest->append(GetRegName(static_cast<Reg>(inst.rt())));
    else if (match("rd"))
      dest->append(GetRegName(static_cast<Reg>(inst.rd())));
    else if (match("shamt"))
      dest->append_format("{}", inst.shamt());
    else if (match("immu"))
      dest->append_format("{}", inst.imm_zext32());
    else if (match("imm"))
      dest->append_format("{:04x}", inst.imm_zext32());
    else if (match("rel"))
      dest->append_format("{:08x}", pc + 4 + (inst.imm_sext32() << 2));
    else if (match("offsetrs"))
      dest->append_format("{}({})", static_cast<s32>(inst.imm_sext32()), GetRegName(static_cast<Reg>(inst.rs())));
    else if (match("jt"))
      dest->append_format("{:08x}", ((pc + 4) & 0xF0000000u) | (inst.target() << 2));
    else if (match("coprdc"))
    {
      // The GTE control registers are numbered after the 32 data registers, hence the 32 added for
      // cfc2 and ctc2.
      if (IsGTEOpcode(op))
        dest->append(GetGTERegisterName(inst.rd() + 32));
      else
        dest->append_format("{}", inst.rd());
    }
    else if (match("coprd"))
    {
      if (IsGTEOpcode(op))
        dest->append(GetGTERegisterName(inst.rd()));
      else
        dest->append_format("{}", inst.rd());
    }
    else if (match("coprt"))
    {
      if (IsGTEOpcode(op))
        dest->append(GetGTERegisterName(inst.rt()));
      else
        dest->append_format("{}", inst.rt());
    }
    else if (match("cop"))
      dest->append_format("{}", op & 3);
    else
      Panic("Unknown operand in an instruction format.");
  }
}

// Unlike FormatInstruction this does not clear dest. Literal text is skipped, and operands that
// are constants in the word itself add nothing, because the assembly text already shows them.
void CPU::FormatComment(SmallStringBase* dest, Instruction inst, u32 pc, const char* format)
{
  const u32 op = inst.op();
  const auto separator = [dest]()
  {
    // Judges by the length of dest, so text the caller left there also gets a comma after it.
    if (dest->length() > 0)
      dest->append(", ");
  };
  const auto reg_item = [&](u32 reg)
  {
    separator();
    dest->append_format("{}=0x{:08X}", GetRegName(static_cast<Reg>(reg)), g_state.regs.r[reg]);
  };
  const auto gte_item = [&](u32 index)
  {
    // Leaves before the separator is written; otherwise an operand of another coprocessor would
    // leave a dangling comma.
    if (!IsGTEOpcode(op))
      return;
    separator();
    dest->append_format("{}=0x{:08X}", GetGTERegisterName(index), g_state.gte_regs[index]);
  };

  for (const char* p = format; *p;)
  {
    if (*p != '$')
    {
      p++;
      continue;
    }
    p++;

    const auto match = [&p](const char* name)
    {
      const size_t len = std::strlen(name);
      if (std::strncmp(p, name, len) != 0)
        return false;
      p += len;
      return true;
    };

    // The empty branches are needed: they consume a known operand that has no value to show.
    // Without them the name would fall through to the panic.
    if (match("rs"))
      reg_item(inst.rs());
    else if (match("rt_"))
      ;
    else if (match("rt"))
      reg_item(inst.rt());
    else if (match("rd"))
      reg_item(inst.rd());
    else if (match("shamt") || match("immu") || match("imm") || match("rel"))
      ;
    else if (match("offsetrs"))
    {
      const u32 address = GetLoadStoreAddress(inst);
      separator();
      // The opcode sets the width of the read: bytes for lb and lbu, halves for lh and lhu, words
      // for lw, lwl, lwr and the coprocessor loads. Stores show the address alone. The value
      // starts at zero, which is what appears if the read writes nothing.
      if (op == 32 || op == 36)
      {
        u8 value = 0;
        SafeReadMemoryByte(address, &value);
        dest->append_format("addr={:08X}[{:02X}]", address, value);
      }
      else if (op == 33 || op == 37)
      {
        u16 value = 0;
        SafeReadMemoryHalfWord(address, &value);
        dest->append_format("addr={:08X}[{:04X}]", address, value);
      }
      else if (op == 34 || op == 35 || op == 38 || (op >= 48 && op <= 51))
      {
        u32 value = 0;
        SafeReadMemoryWord(address, &value);
        dest->append_format("addr={:08X}[{:08X}]", address, value);
      }
      else
      {
        dest->append_format("addr={:08X}", address);
      }
    }
    else if (match("jt"))
      ;
    else if (match("coprdc"))
      gte_item(inst.rd() + 32);
    else if (match("coprd"))
      gte_item(inst.rd());
    else if (match("coprt"))
      gte_item(inst.rt());
    else if (match("cop"))
      ;
    else
      Panic("Unknown operand in an instruction format.");
  }
}

void CPU::DisassembleInstruction(SmallStringBase* dest, u32 pc, u32 bits)
{
  const Instruction inst{bits};
  bool cop_raw, gte_command;
  const char* format = GetFormat(inst, &cop_raw, &gte_command);
  if (gte_command)
  {
    // The command word 0x4A4A6412 has function 0x12, bits 19 and 10 set, and selectors 1, 0 and 3,
    // so it prints "mvmva sf lm m=1 v=0 t=3".
    const GTEInstructionTableEntry& e = s_gte_instructions[inst.funct()];
    dest->append(e.name);
    if (e.sf && ((bits >> 19) & 1))
      dest->append(" sf");
    if (e.lm && ((bits >> 10) & 1))
      dest->append(" lm");
    if (e.mvmva)
      dest->append_format(" m={} v={} t={}", (bits >> 17) & 3, (bits >> 15) & 3, (bits >> 13) & 3);
    return;
  }
  if (cop_raw)
  {
    // Keeps the low 25 bits, the part below the bit that marks a command; the coprocessor number
    // comes from the low two bits of the opcode.
    dest->format("<cop{} 0x{:08X}>", inst.op() & 3, bits & 0x1FFFFFFu);
    return;
  }
  FormatInstruction(dest, inst, pc, format);
}

void CPU::DisassembleInstructionComment(SmallStringBase* dest, u32 pc, u32 bits)
{
  const Instruction inst{bits};
  bool cop_raw, gte_command;
  const char* format = GetFormat(inst, &cop_raw, &gte_command);
  if (gte_command)
    return;
  // This has to return in both cases, as format is null here and must not reach FormatComment.
  if (cop_raw)
  {
    // Non-transfer coprocessor words get the raw form here too.
    if (inst.cop_command())
      dest->format("<cop{} 0x{:08X}>", inst.op() & 3, bits & 0x1FFFFFFu);
    return;
  }
  FormatComment(dest, inst, pc, format);
}
