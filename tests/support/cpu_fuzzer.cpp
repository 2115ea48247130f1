/*
 * Builds random MIPS programs from a seed, runs each under the interpreter and under another
 * execution mode, and reports where the final machine states differ. A program is a list of units
 * whose branch targets stay open until Layout gives the units addresses, so units can be inserted
 * or removed freely before that. Run loads the laid-out words into RAM, starts the CPU and copies
 * its state into an Outcome once the exception handler has marked the stop. CheckSeeds ties it
 * together: it generates, sanitizes when memory exceptions are off, compares, and shrinks the
 * first stream that fails. Run works on the global settings, bus and CPU state, so two runs must
 * not overlap.
 */
#include "support/cpu_fuzzer.h"

#include "common/small_string.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_disasm.h"
#include "core/cpu/gte.h"
#include "core/hw/bus.h"

#include "support/cpu_test_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace CPUFuzz
{

namespace
{

// Registers the generator never writes: k0/k1 belong to the stop handler, s6/s7 hold the data bases.
constexpr u32 AT = 1, K0 = 26, K1 = 27, S6 = 22, S7 = 23, RA = 31;
// Bit 30 of SR makes coprocessor 2 usable. Without it each GTE instruction would raise an
// exception and end the stream early, so the initial SR and the generated SR writes both carry it.
constexpr u32 SR_CU2 = 0x40000000;
// Upper bound for one run. A stream that has not marked its stop by then comes back with finished
// false.
constexpr u32 MAX_TICKS = 400000;
// Physical address of the general exception vector, 0x80000080, which the CPU uses while BEV in SR
// is clear.
constexpr u32 HANDLER_PHYS = 0x80;

// Encodes a register instruction with opcode 0. The fields are not masked, so register numbers and
// sa must be below 32 and funct below 64. R(1, 2, 3, 0, 0x21) gives 0x00221821, addu r3, r1, r2.
constexpr u32 R(u32 rs, u32 rt, u32 rd, u32 sa, u32 funct)
{
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// Encodes an immediate instruction. The mask keeps a wide or negative immediate from spilling into
// the register fields.
constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm)
{
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
// Encodes a coprocessor move. The rs field picks the direction: 0 and 2 read a data or control
// register, 4 and 6 write one. COP(0, 4, AT, 12) gives 0x40816000, mtc0 from AT to SR.
constexpr u32 COP(u32 cop, u32 rs, u32 rt, u32 rd)
{
  return ((0x10 + cop) << 26) | (rs << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 LUI(u32 rt, u32 imm)
{
  return I(0x0F, 0, rt, imm);
}
constexpr u32 ORI(u32 rt, u32 rs, u32 imm)
{
  return I(0x0D, rs, rt, imm);
}

// The sequence of mt19937_64 for a given seed is fixed by the C++ standard, so a failing seed can
// be replayed. Adding, removing or reordering a draw changes everything generated after it.
class Rng
{
public:
  explicit Rng(u64 seed) : m_engine(seed) {}
  u32 Next() { return static_cast<u32>(m_engine() >> 32); }
  // Scales a 32-bit draw to 0..n-1 by multiplying and keeping the upper half, without a division:
  // for n = 6 a draw of 0x80000000 gives 3.
  u32 Below(u32 n) { return static_cast<u32>((static_cast<u64>(Next()) * n) >> 32); }
  bool OneIn(u32 n) { return Below(n) == 0; }

  // Values that meet the edges of overflow, division, shifts and comparisons often.
  u32 Value()
  {
    static constexpr u32 edges[] = {0,          1,          2,          31,         32,         33,
                                    0x7FFF,     0x8000,     0xFFFF,     0x7FFFFFFF, 0x80000000, 0x80000001,
                                    0xFFFFFFFF, 0xFFFFFFFE, 0xFFFF8000, 0x00010000, 5,          0xFFFFFFFB};
    switch (Below(3))
    {
    case 0:
      return edges[Below(std::size(edges))];
    case 1:
      // The subtraction wraps on purpose into small signed values from -32 to 31: a draw of 0
      // gives 0xFFFFFFE0.
      return Below(64) - 32;
    default:
      return Next();
    }
  }
  u32 Imm()
  {
    // 0x7FFF, 0x8000 and 0xFFFF tell sign extension from zero extension, which differs between the
    // arithmetic and the logical immediates.
    static constexpr u32 edges[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0xFFFE, 32, 33};
    return OneIn(3) ? edges[Below(std::size(edges))] : (Next() & 0xFFFF);
  }

private:
  std::mt19937_64 m_engine;
};

// Overwriting s6 or s7 would send later loads and stores outside the data areas, and the handler
// destroys k0 and k1 when the stream stops.
bool Writable(u32 reg)
{
  return reg != K0 && reg != K1 && reg != S6 && reg != S7;
}

u32 Dest(Rng& rng)
{
  for (;;)
  {
    // r0 now and then: writes to it must vanish.
    const u32 r = rng.OneIn(16) ? 0 : rng.Below(32);
    if (Writable(r))
      return r;
  }
}

// Reading a reserved register does no harm, so all 32 are allowed here.
u32 Source(Rng& rng)
{
  return rng.Below(32);
}

// A load or store word: op with rt, at an offset into one of the data areas.
std::vector<u32> MemoryAccess(Rng& rng, u32 op, u32 rt, u32 align, bool faults)
{
  // Offsets end short of the last four bytes, so that even a word access stays inside the area
  // that Run fills and compares.
  u32 offset = rng.Below(DATA_SIZE - 4) & ~(align - 1);
  // Sets low bits to break the alignment: a word access gets 1 to 3 added and a halfword access
  // gets 1. Byte and unaligned-word operations pass an align of 1 and are left alone.
  if (faults && align > 1 && rng.OneIn(8))
    offset |= 1 + rng.Below(align - 1);
  if (rng.OneIn(4))
  {
    // A base the compiler knows as a constant.
    const u32 base = rng.OneIn(2) ? RAM_DATA_ADDRESS : SCRATCHPAD_DATA_ADDRESS;
    // GenerateMemoryMap recognises this three-word form by its first word, so a change of shape
    // here must be matched there.
    return {LUI(AT, base >> 16), ORI(AT, AT, base & 0xFFFF), I(op, AT, rt, offset)};
  }
  return {I(op, rng.OneIn(2) ? S6 : S7, rt, offset)};
}

// One or more non-branch instructions.
std::vector<u32> Plain(Rng& rng, bool faults)
{
  // add, addu, sub, subu, and, or, xor, nor, slt, sltu. The first and third trap on signed
  // overflow, even in streams made without faults; Sanitize replaces those that do.
  static constexpr u32 three_reg[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B};
  static constexpr u32 immediate[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  static constexpr u32 cop0_readable[] = {3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15};

  // The number of case labels sets the weight: three-register arithmetic comes up 4 times in 20,
  // while the group with break and the reserved opcodes comes up once in 20.
  switch (rng.Below(20))
  {
  case 0:
  case 1:
  case 2:
  case 3:
    return {R(Source(rng), Source(rng), Dest(rng), 0, three_reg[rng.Below(std::size(three_reg))])};
  case 4:
    // sll, srl and sra by a constant. Funct 1 lies between them but is no instruction.
    return {R(0, Source(rng), Dest(rng), rng.Below(32), std::array<u32, 3>{0x00, 0x02, 0x03}[rng.Below(3)])};
  case 5:
    // The variable shifts sllv, srlv and srav, at funct 4, 6 and 7. Their amount comes from a
    // register, so values of 32 and above test that it is cut to five bits.
    return {R(Source(rng), Source(rng), Dest(rng), 0, 0x04 + std::array<u32, 3>{0, 2, 3}[rng.Below(3)])};
  case 6:
  case 7:
  case 8:
    return {I(immediate[rng.Below(std::size(immediate))], Source(rng), Dest(rng), rng.Imm())};
  case 9:
    return {LUI(Dest(rng), rng.Imm())};
  case 10:
    // mult, multu, div and divu. The edge values make division by zero and 0x80000000 / -1 turn
    // up.
    return {R(Source(rng), Source(rng), 0, 0, 0x18 + rng.Below(4))};
  case 11:
    // mfhi, mthi, mflo, mtlo
    switch (rng.Below(4))
    {
    case 0:
      return {R(0, 0, Dest(rng), 0, 0x10)};
    case 1:
      return {R(Source(rng), 0, 0, 0, 0x11)};
    case 2:
      return {R(0, 0, Dest(rng), 0, 0x12)};
    default:
      return {R(Source(rng), 0, 0, 0, 0x13)};
    }
  case 12:
  case 13:
  {
    // lb, lh, lwl, lw, lbu, lhu, lwr
    static constexpr u32 loads[] = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26};
    static constexpr u32 aligns[] = {1, 2, 1, 4, 1, 2, 1};
    const u32 i = rng.Below(std::size(loads));
    return MemoryAccess(rng, loads[i], Dest(rng), aligns[i], faults);
  }
  case 14:
  case 15:
  {
    // sb, sh, swl, sw, swr
    static constexpr u32 stores[] = {0x28, 0x29, 0x2A, 0x2B, 0x2E};
    static constexpr u32 aligns[] = {1, 2, 1, 4, 1};
    const u32 i = rng.Below(std::size(stores));
    return MemoryAccess(rng, stores[i], Source(rng), aligns[i], faults);
  }
  // These are kept aligned even when faults are wanted.
  case 16:
    // lwc2, swc2
    return MemoryAccess(rng, rng.OneIn(2) ? 0x32 : 0x3A, rng.Below(32), 4, false);
  case 17:
  {
    // COP0: reads, rfe, and writes of values that keep the machine in kernel mode with BEV clear.
    switch (rng.Below(5))
    {
    case 0:
    case 1:
      return {COP(0, 0, Dest(rng), cop0_readable[rng.Below(std::size(cop0_readable))])};
    case 2:
      // rfe, which shifts the interrupt and mode bits of SR down by one level.
      return {0x42000010};
    case 3:
    {
      // The mask 0xFF00 varies the interrupt mask and 0x15 varies the three interrupt-enable bits
      // 0, 2 and 4. The user-mode bits 1, 3 and 5 stay clear, so a later rfe cannot bring user
      // mode in.
      const u32 sr = SR_CU2 | (rng.Next() & 0x0000FF00) | (rng.Next() & 0x15);
      return {LUI(AT, sr >> 16), ORI(AT, AT, sr & 0xFFFF), COP(0, 4, AT, 12)};
    }
    default:
    {
      static constexpr u32 inert[] = {6, 8, 13, 14, 15};
      return {COP(0, 4, Source(rng), inert[rng.Below(std::size(inert))])};
    }
    }
  }
  case 18:
    // mfc2, cfc2, mtc2, ctc2
    switch (rng.Below(4))
    {
    case 0:
      return {COP(2, 0, Dest(rng), rng.Below(32))};
    case 1:
      return {COP(2, 2, Dest(rng), rng.Below(32))};
    case 2:
      return {COP(2, 4, Source(rng), rng.Below(32))};
    default:
      return {COP(2, 6, Source(rng), rng.Below(32))};
    }
  default:
    // Rare: break, and an opcode with no instruction (reserved-instruction exception).
    if (rng.OneIn(4))
      return {0x0000000D};
    // Opcodes 0x14 to 0x1F, the range that DelaySlot tests for.
    if (rng.OneIn(4))
      return {(0x14u + rng.Below(12)) << 26};
    return {0};
  }
}

// A single instruction for a delay slot.
u32 DelaySlot(Rng& rng, bool faults)
{
  if (rng.OneIn(4))
    return 0;
  for (;;)
  {
    const std::vector<u32> w = Plain(rng, faults);
    // A delay slot holds one word, so a sequence that first builds an address or an SR value is
    // drawn again.
    if (w.size() != 1)
      continue;
    // A syscall or break in a delay slot raises its exception with BD set and EPC at the branch; the rare opcode
    // with no instruction stands for the syscall here.
    if (w[0] == 0x0000000D)
      return w[0];
    if ((w[0] >> 26) >= 0x14 && (w[0] >> 26) < 0x20)
      return 0x0000000C;
    // Loads and stores, at opcode 0x20 and above, fall through to another draw, so none ends up in
    // a delay slot.
    if ((w[0] >> 26) < 0x14)
      return w[0];
  }
}

// Leaves the target fields zero and records in fix how Layout must fill them. The target lies skip
// units past the next one, so jumps go forward and cannot form a loop.
Unit Branch(Rng& rng, bool faults)
{
  Unit u;
  u.skip = rng.Below(4);
  switch (rng.Below(6))
  {
  case 0:
  case 1:
    u.fix = Unit::Fix::Branch16;
    u.words = {I(rng.OneIn(2) ? 0x04 : 0x05, Source(rng), Source(rng), 0)};
    break;
  case 2:
    u.fix = Unit::Fix::Branch16;
    u.words = {I(rng.OneIn(2) ? 0x06 : 0x07, Source(rng), 0, 0)};
    break;
  case 3:
    u.fix = Unit::Fix::Branch16;
    // bltz, bgez, bltzal and bgezal, told apart by the rt field.
    u.words = {I(0x01, Source(rng), std::array<u32, 4>{0x00, 0x01, 0x10, 0x11}[rng.Below(4)], 0)};
    break;
  case 4:
    u.fix = Unit::Fix::Jump26;
    u.words = {(rng.OneIn(2) ? 0x02u : 0x03u) << 26};
    break;
  default:
  {
    u.fix = Unit::Fix::LuiOri;
    u32 r;
    // The register must take the target address: r0 would drop it, and a reserved one would lose
    // its contents.
    do
      r = rng.Below(32);
    while (r == 0 || !Writable(r));
    // jr or jalr. In some of the jalr cases the link register is also the target register, so the
    // target must be read before the link is written.
    const u32 jump = rng.OneIn(2) ? R(r, 0, 0, 0, 0x08) : R(r, 0, rng.OneIn(3) ? r : Dest(rng), 0, 0x09);
    u.words = {LUI(r, 0), ORI(r, r, 0), jump};
    if (faults && rng.OneIn(8))
      u.misalign = 1 + rng.Below(3);
    break;
  }
  }
  // The slot goes last, right after the jump, because Layout patches the words in front by
  // position.
  u.words.push_back(DelaySlot(rng, faults));
  return u;
}

u32 Funct(u32 w)
{
  return w & 0x3F;
}
u32 Op(u32 w)
{
  return w >> 26;
}

// Excode of CAUSE.
u32 Excode(u32 cause)
{
  // The code sits in bits 2 to 6: a CAUSE of 0x30 gives 12, arithmetic overflow.
  return (cause >> 2) & 0x1F;
}

} // namespace

const char* ModeName(CPUExecutionMode mode)
{
  return Settings::GetCPUExecutionModeName(mode);
}

// The flag faults admits misaligned accesses and jump targets. It also changes how many random
// numbers are drawn, so one seed gives different streams with and without it.
Stream Generate(u64 seed, bool faults, u32 unit_count)
{
  Rng rng(seed);
  Stream s;
  for (u32 i = 0; i < unit_count; i++)
  {
    if (rng.OneIn(6))
      s.units.push_back(Branch(rng, faults));
    else
      s.units.push_back(Unit{Plain(rng, faults)});
  }
  for (u32 r = 1; r < 32; r++)
    s.gpr[r] = rng.Value();
  // Set after the random fill, which would otherwise overwrite the two bases.
  s.gpr[S6] = RAM_DATA_ADDRESS;
  s.gpr[S7] = SCRATCHPAD_DATA_ADDRESS;
  s.hi = rng.Value();
  s.lo = rng.Value();
  for (u32& g : s.gte)
    g = rng.Value();
  for (u8& b : s.ram)
    b = static_cast<u8>(rng.Next());
  for (u8& b : s.scratchpad)
    b = static_cast<u8>(rng.Next());
  if (rng.OneIn(4))
  {
    // May pick r0, which Run takes as no load in flight.
    s.load_delay_reg = static_cast<u8>(Dest(rng));
    s.load_delay_value = rng.Value();
  }
  return s;
}

// LWL or LWR into rt, which a load into rt just before may still be bringing in, then a store of rt as it stands in
// its delay slot.
static std::vector<u32> MergeAfterLoad(Rng& rng, u32 rt, bool with_load)
{
  static constexpr u32 loads[] = {0x20, 0x21, 0x23, 0x24, 0x25, 0x22, 0x26};
  static constexpr u32 aligns[] = {1, 2, 4, 1, 2, 1, 1};
  const auto base = [&rng]() { return rng.OneIn(2) ? S6 : S7; };
  std::vector<u32> words;
  if (with_load)
  {
    const u32 i = rng.Below(std::size(loads));
    words.push_back(I(loads[i], base(), rt, rng.Below(DATA_SIZE - 4) & ~(aligns[i] - 1)));
  }
  // These two accept any byte offset, so the offset is not aligned here, unlike for the store that
  // follows.
  words.push_back(I(rng.OneIn(2) ? 0x22 : 0x26, base(), rt, rng.Below(DATA_SIZE - 4)));
  words.push_back(I(rng.OneIn(2) ? 0x29 : 0x2B, base(), rt, rng.Below(DATA_SIZE - 4) & ~3u));
  return words;
}

Stream GenerateMemoryMap(u64 seed, bool faults, u32 unit_count)
{
  Stream s = Generate(seed, faults, unit_count);
  // A second generator leaves the draws of Generate untouched, so the base stream is the one
  // Generate gives for the same seed.
  Rng rng(seed ^ 0x9E3779B97F4A7C15ull);

  // Constant RAM bases through another segment or a mirror; the access keeps its offset.
  static constexpr u32 segments[] = {0x00000000u, 0x80000000u, 0xA0000000u};
  for (Unit& u : s.units)
  {
    // The units of an indirect jump also start with LUI but have four words with their delay slot,
    // so the size check passes them by.
    if (u.words.size() == 3 && u.words[0] == LUI(AT, RAM_DATA_ADDRESS >> 16) && rng.OneIn(2))
    {
      const u32 mirror = rng.OneIn(2) ? 0 : rng.Below(4);
      const u32 base =
          segments[rng.Below(std::size(segments))] | ((RAM_DATA_ADDRESS & 0x1FFFFFFFu) + mirror * 0x200000u);
      // Segments and 2 MB mirrors differ in the upper address half alone, so the ORI that follows
      // stays valid. Mirror 3 adds 0x600000, which is 0x60 in the LUI immediate.
      u.words[0] = LUI(AT, base >> 16);
    }
  }

  // Changes of the RAM window, and merges after loads, between the units.
  const u32 extras = 2 + rng.Below(4);
  for (u32 i = 0; i < extras; i++)
  {
    std::vector<u32> words;
    if (rng.OneIn(2))
    {
      words = MergeAfterLoad(rng, Dest(rng), true);
    }
    else
    {
      // Then a load or store through a constant base in a mirror, which faults while they are unmapped.
      const u32 value = Dest(rng);
      const u32 mirror = segments[rng.Below(std::size(segments))] |
                         ((RAM_DATA_ADDRESS & 0x1FFFFFFFu) + (1 + rng.Below(3)) * 0x200000u);
      static constexpr u32 ops[] = {0x20, 0x21, 0x23, 0x24, 0x25, 0x28, 0x29, 0x2B};
      static constexpr u32 aligns[] = {1, 2, 4, 1, 2, 1, 2, 4};
      const u32 op = rng.Below(std::size(ops));
      // With AT at 0x1F800000 the store reaches 0x1F801060, the RAM-size register. In the last
      // word, opcodes from 0x28 up are stores and may use any source register, while loads need a
      // writable destination.
      words = {LUI(AT, 0x1F80), ORI(value, 0, rng.OneIn(2) ? 0x888 : 0xB88), I(0x2B, AT, value, 0x1060),
               LUI(AT, mirror >> 16),
               I(ops[op], AT, ops[op] >= 0x28 ? Source(rng) : Dest(rng), rng.Below(DATA_SIZE - 4) & ~(aligns[op] - 1))};
    }
    // The position may also be the very end. Branches count units rather than bytes, so they
    // remain valid after the insertion.
    s.units.insert(s.units.begin() + rng.Below(static_cast<u32>(s.units.size()) + 1), Unit{std::move(words)});
  }

  // The first block may begin by merging into the register the load it is entered with brings in.
  if (rng.OneIn(3))
  {
    s.load_delay_reg = static_cast<u8>(Dest(rng));
    s.load_delay_value = rng.Value();
  }
  if (s.load_delay_reg != 0 && s.load_delay_reg < 32 && rng.OneIn(2))
    s.units.insert(s.units.begin(), Unit{MergeAfterLoad(rng, s.load_delay_reg, false)});
  return s;
}

// Works in two passes, because a forward branch needs the address of a unit that comes later. The
// address list has one entry more than there are units: the closing syscall.
std::vector<u32> Layout(const Stream& stream, std::vector<u32>* unit_addresses)
{
  std::vector<u32> addresses;
  u32 pc = CODE_ADDRESS;
  for (const Unit& u : stream.units)
  {
    addresses.push_back(pc);
    pc += static_cast<u32>(u.words.size()) * 4;
  }
  const u32 end = pc;
  addresses.push_back(end);

  std::vector<u32> words;
  for (size_t i = 0; i < stream.units.size(); i++)
  {
    const Unit& u = stream.units[i];
    // A branch near the end is cut to the closing syscall: in a stream of 4 units, unit 2 with a
    // skip of 3 gets index min(6, 4) = 4.
    const u32 target = addresses[std::min(i + 1 + u.skip, stream.units.size())];
    const u32 at = addresses[i];
    std::vector<u32> w = u.words;
    switch (u.fix)
    {
    case Unit::Fix::None:
      break;
    case Unit::Fix::Branch16:
      // The offset counts words from the delay slot. For a branch at 0x1000 whose target is the
      // next unit at 0x1008, it is (0x1008 - 0x1004) / 4 = 1.
      w[0] = (w[0] & 0xFFFF0000u) | (((target - (at + 4)) >> 2) & 0xFFFF);
      break;
    case Unit::Fix::Jump26:
      // The field holds a word index within 256 MB; the CPU takes the top four address bits from
      // the program counter.
      w[0] = (w[0] & 0xFC000000u) | ((target >> 2) & 0x03FFFFFF);
      break;
    case Unit::Fix::LuiOri:
    {
      const u32 t = target + u.misalign;
      // ORI does not sign-extend, so the upper half needs no carry correction.
      w[0] = (w[0] & 0xFFFF0000u) | (t >> 16);
      w[1] = (w[1] & 0xFFFF0000u) | (t & 0xFFFF);
      break;
    }
    }
    words.insert(words.end(), w.begin(), w.end());
  }
  // The end: a syscall stops the stream in the handler.
  words.push_back(0x0000000C);
  words.push_back(0);
  if (unit_addresses)
    *unit_addresses = std::move(addresses);
  return words;
}

// Rebuilds the bus and CPU for each run, so nothing is carried over from the mode that ran before.
Outcome Run(const Stream& stream, const Config& config)
{
  CPUTest::Machine machine;
  g_settings.cpu_execution_mode = config.mode;
  g_settings.cpu_fastmem_mode = config.fastmem;
  g_settings.cpu_recompiler_memory_exceptions = config.memory_exceptions;
  g_settings.cpu_recompiler_block_linking = true;
  g_settings.cpu_recompiler_icache = false;
  const bool code_cache = (config.mode != CPUExecutionMode::Interpreter);
  Bus::Shutdown();
  Bus::Initialize();
  CPU::Initialize();
  if (code_cache)
  {
    CPU::CodeCache::Initialize();
    CPU::CodeCache::Reset();
  }

  u8* const ram = Bus::g_unprotected_ram;
  const std::vector<u32> words = Layout(stream);
  // The mask strips the segment bits and leaves the physical address, which indexes the RAM
  // buffer.
  std::memcpy(ram + (CODE_ADDRESS & 0x1FFFFFFF), words.data(), words.size() * 4);
  // The stop handler at the exception vector: mark the stop, then spin.
  const u32 handler[] = {LUI(K0, DONE_ADDRESS >> 16), I(0x09, 0, K1, 1), I(0x2B, K0, K1, DONE_ADDRESS & 0xFFFF),
                         I(0x04, 0, 0, 0xFFFF), 0};
  // The handler stores 1 at DONE_ADDRESS, and its branch with offset -1 then jumps to itself. It
  // does not return from the exception, so the first exception of whatever kind ends the stream.
  std::memcpy(ram + HANDLER_PHYS, handler, sizeof(handler));
  // A mark left in RAM would make the run look finished before it began.
  std::memset(ram + (DONE_ADDRESS & 0x1FFFFFFF), 0, 4);
  std::memcpy(ram + (RAM_DATA_ADDRESS & 0x1FFFFFFF), stream.ram, DATA_SIZE);
  std::memcpy(CPU::g_state.scratchpad, stream.scratchpad, DATA_SIZE);

  // Registers are set after the reset so that it cannot replace them.
  CPU::Reset();
  // BEV is clear, which sends exceptions to the handler in RAM, and interrupts start disabled.
  CPU::g_state.cop0_regs.sr = SR_CU2;
  for (u32 i = 0; i < 64; i++)
    GTE::WriteRegister(i, stream.gte[i]);
  std::memcpy(CPU::g_state.regs.r, stream.gpr, sizeof(stream.gpr));
  CPU::g_state.regs.hi = stream.hi;
  CPU::g_state.regs.lo = stream.lo;
  CPU::SetPC(CODE_ADDRESS);
  // Reg::count is the value for no load in flight.
  CPU::g_state.load_delay_reg =
      (stream.load_delay_reg == 0) ? CPU::Reg::count : static_cast<CPU::Reg>(stream.load_delay_reg);
  CPU::g_state.load_delay_value = stream.load_delay_value;

  Outcome o;
  o.finished = machine.Run(MAX_TICKS,
                           []
                           {
                             u32 done;
                             std::memcpy(&done, Bus::g_unprotected_ram + (DONE_ADDRESS & 0x1FFFFFFF), 4);
                             return done != 0;
                           });
  std::memcpy(o.gpr, CPU::g_state.regs.r, sizeof(o.gpr));
  o.hi = CPU::g_state.regs.hi;
  o.lo = CPU::g_state.regs.lo;
  o.spare = CPU::g_state.regs.r[34];
  const CPU::Cop0Registers& cop0 = CPU::g_state.cop0_regs;
  // The live program counter is somewhere in the handler's spin when the run stops, so EPC stands
  // in for where the stream ended.
  o.pc = cop0.epc;
  o.sr = cop0.sr;
  o.cause = cop0.cause;
  o.epc = cop0.epc;
  o.bad_vaddr = cop0.bad_vaddr;
  std::memcpy(o.gte, CPU::g_state.gte_regs, sizeof(o.gte));
  std::memcpy(o.ram, ram + (RAM_DATA_ADDRESS & 0x1FFFFFFF), DATA_SIZE);
  std::memcpy(o.scratchpad, CPU::g_state.scratchpad, DATA_SIZE);

  if (code_cache)
    CPU::CodeCache::Shutdown();
  return o;
}

// Makes a stream free of memory and overflow exceptions by running it in the interpreter and
// rewriting the instruction that faulted. A run ends at its first exception, so each round removes
// one fault and the next round finds the one behind it.
Stream Sanitize(const Stream& stream)
{
  Stream s = stream;
  for (u32 round = 0; round < 256; round++)
  {
    const Outcome o = Run(s, Config{CPUExecutionMode::Interpreter, true});
    const u32 code = Excode(o.cause);
    // Codes 4 and 5 are address errors, 7 is a data bus error and 12 is overflow. A stop by
    // syscall, break or reserved instruction is a valid end, and the stream is returned as it is.
    if (!o.finished || (code != 4 && code != 5 && code != 7 && code != 12))
      return s;
    // Bit 31 of CAUSE means the fault was in a delay slot; EPC then names the branch, and the
    // instruction at fault is the word after it.
    const u32 fault_pc = o.epc + ((o.cause & 0x80000000u) ? 4 : 0);
    std::vector<u32> addresses;
    Layout(s, &addresses);
    bool fixed = false;
    for (size_t i = 0; i < s.units.size() && !fixed; i++)
    {
      Unit& u = s.units[i];
      for (size_t w = 0; w < u.words.size(); w++)
      {
        if (addresses[i] + w * 4 != fault_pc)
          continue;
        // Overflowing instructions become their wrapping twins: addi 0x08 turns into addiu 0x09,
        // and setting bit 0 turns add 0x20 into addu 0x21 and sub 0x22 into subu 0x23. For a
        // misaligned access the low offset bits are cleared, so 0x13 becomes 0x10.
        u32& word = u.words[w];
        if (code == 7)
          word = 0; // an access to a RAM mirror that the RAM-size register unmapped: a nop
        else if (Op(word) == 0x08)
          word = (word & 0x03FFFFFF) | (0x09u << 26);
        else if (Op(word) == 0 && (Funct(word) == 0x20 || Funct(word) == 0x22))
          word |= 1;
        else if (Op(word) >= 0x20)
          word &= ~3u;
        fixed = true;
        break;
      }
    }
    // After such a jump EPC holds the odd target itself, which matches no instruction word, so the
    // search above finds nothing.
    if (!fixed)
    {
      // A misaligned jump target: the jump lands aligned instead.
      for (Unit& u : s.units)
        u.misalign = 0;
    }
  }
  return s;
}

// Returns one line for each difference, and an empty string when the outcomes agree; Check, Shrink
// and CheckSeeds rely on that.
std::string Compare(const Outcome& e, const Outcome& a)
{
  std::string out;
  const auto field = [&out](std::string_view name, u32 ev, u32 av)
  {
    if (ev != av)
      out += fmt::format("  {}: interpreter {:08X}, other {:08X}\n", name, ev, av);
  };
  if (e.finished != a.finished)
    out += fmt::format("  stopped: interpreter {}, other {}\n", e.finished, a.finished);
  for (u32 r = 0; r < 32; r++)
    field(CPU::GetRegName(static_cast<CPU::Reg>(r)), e.gpr[r], a.gpr[r]);
  field("hi", e.hi, a.hi);
  field("lo", e.lo, a.lo);
  field("pc", e.pc, a.pc);
  field("SR", e.sr, a.sr);
  field("CAUSE", e.cause, a.cause);
  field("BadVAddr", e.bad_vaddr, a.bad_vaddr);
  for (u32 i = 0; i < 64; i++)
    field(fmt::format("GTE {}", i), e.gte[i], a.gte[i]);
  for (u32 i = 0; i < DATA_SIZE; i += 4)
  {
    u32 ev, av;
    std::memcpy(&ev, e.ram + i, 4);
    std::memcpy(&av, a.ram + i, 4);
    field(fmt::format("RAM {:08X}", RAM_DATA_ADDRESS + i), ev, av);
    std::memcpy(&ev, e.scratchpad + i, 4);
    std::memcpy(&av, a.scratchpad + i, 4);
    field(fmt::format("scratchpad {:08X}", SCRATCHPAD_DATA_ADDRESS + i), ev, av);
  }
  return out;
}

// The interpreter runs with the same memory exception setting, so that a difference comes from the
// execution mode.
std::string Check(const Stream& stream, const Config& config)
{
  const Outcome expected = Run(stream, Config{CPUExecutionMode::Interpreter, config.memory_exceptions});
  const Outcome actual = Run(stream, config);
  return Compare(expected, actual);
}

// Removes ever smaller runs of units while some difference remains: 40 units are tried in chunks
// of 20, 10, 5, 2 and 1. Any difference counts, so the result may fail in another way than the
// stream passed in.
Stream Shrink(const Stream& stream, const Config& config)
{
  Stream best = stream;
  const auto fails = [&config](const Stream& s) { return !Check(s, config).empty(); };
  for (size_t chunk = std::max<size_t>(best.units.size() / 2, 1); chunk >= 1; chunk /= 2)
  {
    bool removed = true;
    while (removed)
    {
      removed = false;
      for (size_t at = 0; at + chunk <= best.units.size(); at++)
      {
        Stream candidate = best;
        candidate.units.erase(candidate.units.begin() + at, candidate.units.begin() + at + chunk);
        // Removing units changes the register values that later ones see, which can bring new
        // faults.
        if (!config.memory_exceptions)
          candidate = Sanitize(candidate);
        if (fails(candidate))
        {
          best = std::move(candidate);
          removed = true;
          // The list has changed, so the scan starts again from the front with the same chunk
          // size.
          break;
        }
      }
    }
    if (chunk == 1)
      break;
  }
  return best;
}

std::string Describe(const Stream& stream)
{
  std::string out = "  registers:";
  for (u32 r = 1; r < 32; r++)
    out += fmt::format(" {}={:X}", CPU::GetRegName(static_cast<CPU::Reg>(r)), stream.gpr[r]);
  out += fmt::format(" hi={:X} lo={:X}", stream.hi, stream.lo);
  if (stream.load_delay_reg < 32)
  {
    out += fmt::format(" (load in flight: {}={:X})", CPU::GetRegName(static_cast<CPU::Reg>(stream.load_delay_reg)),
                       stream.load_delay_value);
  }
  out += "\n";
  // Printed after layout, so branches and jumps show their final targets.
  const std::vector<u32> words = Layout(stream);
  SmallString text;
  for (size_t i = 0; i < words.size(); i++)
  {
    const u32 pc = CODE_ADDRESS + static_cast<u32>(i) * 4;
    CPU::DisassembleInstruction(&text, pc, words[i]);
    out += fmt::format("  {:08X}  {:08X}  {}\n", pc, words[i], text.view());
  }
  return out;
}

// Stops at the first seed that fails and returns nothing when all of them agree.
std::optional<Failure> CheckSeeds(u64 first, u32 count, const Config& config)
{
  for (u64 seed = first; seed < first + count; seed++)
  {
    Stream s = config.memory_map ? GenerateMemoryMap(seed, config.memory_exceptions)
                                 : Generate(seed, config.memory_exceptions);
    if (!config.memory_exceptions)
      s = Sanitize(s);
    std::string differences = Check(s, config);
    if (differences.empty())
      continue;
    const Stream shortest = Shrink(s, config);
    // The differences are computed again for the shortened stream, so they match the listing
    // beside them. The seed rebuilds the full stream.
    return Failure{seed, Check(shortest, config), Describe(shortest)};
  }
  return std::nullopt;
}

} // namespace CPUFuzz
