/*
 * Keeps cheat codes as lists of two-word instructions, reads them from several text layouts and
 * runs them against the guest's memory. The loaders cut text into lines, build one CheatCode per
 * named entry and append it to the CheatList; CheatList::Apply then runs the enabled codes in list
 * order, and CheatCode::Apply interprets their instructions one after another. A code has no
 * running state of its own: what must last between two calls sits in guest memory, in a register
 * file shared by all codes, or in the table of instruction patches that ApplyToSlots consults for
 * a fetched word. Switching a code off goes through ApplyOnDisable, which clears its patch slots
 * and reverts its undoable writes. Saving writes the PCSXR layout, with the escapes and the order
 * of lines that the matching loader relies on.
 */
#include "core/services/cheats.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/string_util.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/input/controller.h"
#include "core/system/host.h"
#include "core/system/system.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>

LOG_CHANNEL(Cheats);

//////////////////////////////////////////////////////////////////////////
// Instruction patches
//////////////////////////////////////////////////////////////////////////

namespace CheatInstructionPatches
{
namespace
{
// One patch of a fetched instruction word. Its address, expected word and replacement are set by
// three separate cheat instructions, so a slot can be half filled for a while and takes effect
// only once all three flags are set.
struct Slot
{
  u32 address = 0; // RAM offset
  u32 expected = 0;
  u32 replacement = 0;
  bool has_address = false;
  bool has_expected = false;
  bool has_replacement = false;

  bool IsActive() const { return has_address && has_expected && has_replacement; }
};
} // namespace

// Slot numbers are passed as u8, so with 256 slots each possible number is a valid index and the
// setters need no range check.
static constexpr u32 NUM_SLOTS = 256;
// RAM repeats below this limit; addresses under it are folded onto the real RAM with
// Bus::g_ram_mask, addresses at or above it are not RAM.
static constexpr u32 RAM_MIRROR_LIMIT = 0x800000;

// The full table. s_active_slots lists, in ascending order, the numbers of the slots that are
// complete, so that a lookup does not walk all 256. Only UpdateSlot writes either, which keeps the
// two in step.
static std::array<Slot, NUM_SLOTS> s_slots;
static std::vector<u8> s_active_slots;

// Turns a virtual address into a physical one. With the top bit set, only the low 29 bits stay, so
// 0x80012340 and 0xA0012340 both become 0x00012340. Without it the address is kept as it is, so
// 0x1F800000 stays far above the RAM limit and is not mistaken for RAM.
static u32 PhysicalAddress(u32 address)
{
  return (address & 0x80000000u) ? (address & 0x1FFFFFFFu) : (address & 0x7FFFFFFFu);
}

static void UpdateSlot(u8 index, const Slot& slot);
} // namespace CheatInstructionPatches

// True exactly while s_active_slots is not empty, so a caller can skip the lookup altogether with
// one test.
bool CheatInstructionPatches::g_any_active = false;
// One bit per RAM word, taken modulo the filter's size. Different addresses can share a bit, so a
// clear bit proves that no active slot has the address, while a set bit only means that
// ApplyToSlots has to decide.
std::array<u64, CheatInstructionPatches::ADDRESS_FILTER_BITS / 64> CheatInstructionPatches::g_address_filter = {};

// Returns the word that a fetch at this address should deliver: the replacement of a matching
// slot, otherwise the word unchanged. When two slots match, the one with the lower number wins,
// because the active list is in ascending order.
u32 CheatInstructionPatches::ApplyToSlots(u32 address, u32 word)
{
  const u32 physical = PhysicalAddress(address);
  if (physical >= RAM_MIRROR_LIMIT)
    return word;

  // Slots store folded offsets as well, so a patch also matches when the code runs from a mirror
  // of RAM.
  const u32 offset = physical & Bus::g_ram_mask;
  for (const u8 index : s_active_slots)
  {
    const Slot& slot = s_slots[index];
    // The fetched word must equal the expected one. If the game loads other code at this address,
    // the patch stays silent instead of replacing an unrelated instruction.
    if (slot.address == offset && slot.expected == word)
      return slot.replacement;
  }
  return word;
}

// Translated RAM code holds the words as they were fetched, so it is dropped only when what a fetch can return
// changes; setting the same values every frame costs nothing.
void CheatInstructionPatches::UpdateSlot(u8 index, const Slot& slot)
{
  // A reference into the table, so the comparisons below have to be finished before the new values
  // are stored through it.
  Slot& stored = s_slots[index];
  const bool was_active = stored.IsActive();
  const bool is_active = slot.IsActive();
  // Values matter only if the slot was complete before and still is. Filling in a slot that has no
  // address yet changes nothing a fetch can see and returns early below.
  const bool changed =
      was_active && is_active &&
      (stored.address != slot.address || stored.expected != slot.expected || stored.replacement != slot.replacement);
  stored = slot;
  if (was_active == is_active && !changed)
    return;

  // The list and the filter are rebuilt from nothing rather than edited, because a filter bit may
  // be shared with another slot and so cannot simply be cleared when one slot goes.
  s_active_slots.clear();
  g_address_filter = {};
  for (u32 i = 0; i < NUM_SLOTS; i++)
  {
    if (!s_slots[i].IsActive())
      continue;
    s_active_slots.push_back(static_cast<u8>(i));
    // Instructions are four bytes long, so the low two address bits carry nothing: offset 0x10008
    // gives word 0x4002, which the mask then reduces to a bit number. The mask works as a modulo
    // only while ADDRESS_FILTER_BITS is a power of two.
    const u32 bit = (s_slots[i].address >> 2) & (ADDRESS_FILTER_BITS - 1);
    g_address_filter[bit / 64] |= u64{1} << (bit % 64);
  }
  g_any_active = !s_active_slots.empty();
  // Runs after the table is complete, so that code translated again from here on sees the new
  // patches.
  CPU::CodeCache::InvalidateAllRAMBlocks();
  // The interpreter's fetches without the tag check skip the patches.
  CPU::g_state.icache_full_line = CPU::ICACHE_NO_FULL_LINE;
}

// Stores the folded RAM offset. An address outside RAM leaves has_address false, which switches
// the slot off even if its two words are set.
void CheatInstructionPatches::SetAddress(u8 slot, u32 address)
{
  const u32 physical = PhysicalAddress(address);
  // The setters work on a copy and hand it to UpdateSlot, which needs the old and the new contents
  // side by side to tell whether anything changed.
  Slot updated = s_slots[slot];
  updated.address = physical & Bus::g_ram_mask;
  updated.has_address = (physical < RAM_MIRROR_LIMIT);
  UpdateSlot(slot, updated);
}

void CheatInstructionPatches::SetExpected(u8 slot, u32 word)
{
  Slot updated = s_slots[slot];
  updated.expected = word;
  updated.has_expected = true;
  UpdateSlot(slot, updated);
}

void CheatInstructionPatches::SetReplacement(u8 slot, u32 word)
{
  Slot updated = s_slots[slot];
  updated.replacement = word;
  updated.has_replacement = true;
  UpdateSlot(slot, updated);
}

// An empty Slot has its three flags false, so this deactivates the slot and also forgets its
// parts. Setting only one of them again later does not bring the old patch back.
void CheatInstructionPatches::Clear(u8 slot)
{
  UpdateSlot(slot, Slot());
}

void CheatInstructionPatches::ClearAll()
{
  // The counter is wider than the slot number on purpose: a u8 would wrap from 255 to 0 and the
  // loop would never end. Slots that are already inactive return early in UpdateSlot, so clearing
  // an unused table causes no invalidation.
  for (u32 i = 0; i < NUM_SLOTS; i++)
    Clear(static_cast<u8>(i));
}

//////////////////////////////////////////////////////////////////////////
// Codes and their text
//////////////////////////////////////////////////////////////////////////

static constexpr std::array<const char*, 2> s_cheat_code_activation_names = {{"Manual", "EndFrame"}};
// Texts for display, in the same order as the names above, which are the ones written to cheat
// files. Both arrays are indexed by the numeric value of Activation, so a new enumerator needs an
// entry in each at the matching position.
static constexpr std::array<const char*, 2> s_cheat_code_activation_display_names = {
    {"Manual", "Automatic (Frame End)"}};

const char* CheatCode::GetTypeName(Type type)
{
  return "Gameshark";
}

std::optional<CheatCode::Type> CheatCode::ParseTypeName(const char* name)
{
  if (std::strcmp(name, "Gameshark") == 0)
    return Type::Gameshark;
  return std::nullopt;
}

const char* CheatCode::GetTypeDisplayName(Type type)
{
  return "Gameshark";
}

const char* CheatCode::GetActivationName(Activation activation)
{
  return s_cheat_code_activation_names[static_cast<u8>(activation)];
}

// The inverse of GetActivationName: the position in the array is the enumerator's value. The
// comparison is case-sensitive, and an unknown name gives no value rather than a default.
std::optional<CheatCode::Activation> CheatCode::ParseActivationName(const char* name)
{
  for (u32 i = 0; i < s_cheat_code_activation_names.size(); i++)
  {
    if (std::strcmp(name, s_cheat_code_activation_names[i]) == 0)
      return static_cast<Activation>(i);
  }
  return std::nullopt;
}

const char* CheatCode::GetActivationDisplayName(Activation activation)
{
  return s_cheat_code_activation_display_names[static_cast<u8>(activation)];
}

static bool IsHexDigit(char ch)
{
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

// A fixed set of characters, independent of the C locale. It includes the carriage return, which
// is how files with CR LF line ends lose the CR when a line is stripped.
static bool IsSpace(char ch)
{
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

// Returns a view into the same text without copying, so the result lives only as long as the text
// it was cut from. A line of blanks becomes an empty view.
static std::string_view StripSpace(std::string_view line)
{
  while (!line.empty() && IsSpace(line.front()))
    line.remove_prefix(1);
  while (!line.empty() && IsSpace(line.back()))
    line.remove_suffix(1);
  return line;
}

// Reads a hexadecimal number at pos as strtoul with base 16 does (a leading 0x is taken, a value too large for
// 64 bits saturates); pos ends after it. Callers keep the low 32 bits.
static u32 ReadHex(std::string_view line, size_t& pos)
{
  // The prefix is taken only when a digit follows it. For a bare "0x" the number is the 0 alone,
  // and pos stops at the x. Setting bit 0x20 folds an upper-case letter to lower case.
  if (pos + 2 < line.size() && line[pos] == '0' && (line[pos + 1] | 0x20) == 'x' && IsHexDigit(line[pos + 2]))
    pos += 2;

  u64 value = 0;
  for (; pos < line.size() && IsHexDigit(line[pos]); pos++)
  {
    const char ch = line[pos];
    const u64 digit = (ch <= '9') ? static_cast<u64>(ch - '0') : static_cast<u64>((ch | 0x20) - 'a' + 10);
    // If the top four bits are in use, another digit would push them out, so the value sticks at
    // all ones from then on. Nine digits still fit in 64 bits: 123456789 returns its low half,
    // 0x23456789, while seventeen digits without a leading zero return 0xFFFFFFFF.
    value = (value >> 60) ? ~u64{0} : ((value << 4) | digit);
  }
  return static_cast<u32>(value);
}

// One instruction line: the first two hexadecimal numbers, anything else around them ignored.
static std::optional<CheatCode::Instruction> ParseInstructionLine(std::string_view line)
{
  // For "80012345 00FF" this gives the code word 0x80012345 and the value word 0xFF. The letters a
  // to f count as digits wherever they stand, so "Press 1" reads as 0xE and 1; callers therefore
  // sort out comments and headers before they come here. Only a line without any hexadecimal digit
  // gives no instruction.
  size_t pos = 0;
  while (pos < line.size() && !IsHexDigit(line[pos]))
    pos++;
  if (pos == line.size())
    return std::nullopt;

  CheatCode::Instruction inst;
  inst.code_word = ReadHex(line, pos);
  while (pos < line.size() && !IsHexDigit(line[pos]))
    pos++;
  if (pos < line.size())
    inst.value_word = ReadHex(line, pos);
  return inst;
}

// Replaces the instructions with those read from the text, or leaves the old ones untouched and
// returns false if the text holds none.
bool CheatCode::SetInstructionsFromString(std::string_view text)
{
  // Collected apart from the member, so that a text without a usable line does not wipe the code.
  std::vector<Instruction> parsed;
  while (!text.empty())
  {
    const size_t end = text.find('\n');
    std::string_view line = StripSpace(text.substr(0, end));
    text = (end == std::string_view::npos) ? std::string_view() : text.substr(end + 1);
    // Blank lines and lines that begin like a comment are dropped first, since their words could
    // otherwise be read as hexadecimal numbers.
    if (line.empty() || line.front() == '"' || line.front() == '#' || line.front() == '/' || line.front() == ';')
      continue;
    if (const std::optional<Instruction> inst = ParseInstructionLine(line))
      parsed.push_back(*inst);
  }

  if (parsed.empty())
    return false;
  instructions = std::move(parsed);
  return true;
}

// Writes one instruction per line with both words at full width, a form that
// SetInstructionsFromString reads back to the same values.
std::string CheatCode::GetInstructionsAsString() const
{
  std::string text;
  for (const Instruction& inst : instructions)
    text += fmt::format("{:08X} {:08X}\n", inst.code_word, inst.value_word);
  return text;
}

namespace
{
// The code byte of an instruction line (bits 24-31 of its code word): what the line does.
enum class InstructionCode : u8
{
  Nop = 0x00,
  Increment16 = 0x10,
  Decrement16 = 0x11,
  ScratchpadWrite16 = 0x1F,
  Increment8 = 0x20,
  Decrement8 = 0x21,
  ConstantWrite8 = 0x30,
  Or8 = 0x31,
  AndNot8 = 0x32,
  Slide = 0x50,
  RegisterOperation = 0x51,
  RegisterCondition = 0x52,
  ImprovedSlide = 0x53,
  Increment32 = 0x60,
  Decrement32 = 0x61,
  ConstantWrite16 = 0x80,
  Or16 = 0x81,
  AndNot16 = 0x82,
  ConstantWrite32 = 0x90,
  Or32 = 0x91,
  AndNot32 = 0x92,
  IfEqual32 = 0xA0,
  IfNotEqual32 = 0xA1,
  IfLess32 = 0xA2,
  IfGreater32 = 0xA3,
  BlockIfEqual32 = 0xA4,
  ScratchpadWrite32 = 0xA5,
  ReplaceIfEqual16 = 0xA6,
  ReplaceIfEqual16Undoable = 0xA7,
  BlockIfEqual16 = 0xC0,
  Delay = 0xC1,
  MemoryCopy = 0xC2,
  BlockIfLess8 = 0xC3,
  BlockIfGreater8 = 0xC4,
  BlockIfLess16 = 0xC5,
  BlockIfGreater16 = 0xC6,
  IfEqual16 = 0xD0,
  IfNotEqual16 = 0xD1,
  IfLess16 = 0xD2,
  IfGreater16 = 0xD3,
  IfButtons = 0xD4,
  BlockIfButtons = 0xD5,
  BlockIfNotButtons = 0xD6,
  BitJoker = 0xD7,
  IfEqual8 = 0xE0,
  IfNotEqual8 = 0xE1,
  IfLess8 = 0xE2,
  IfGreater8 = 0xE3,
  IfBitsSet8 = 0xE4,   // only as a multi-condition line
  IfBitsClear8 = 0xE5, // only as a multi-condition line
  ForceRange8 = 0xF0,
  Clamp16 = 0xF1,
  ForceRange16 = 0xF2,
  ForceRangeTwoLines16 = 0xF3,
  FindAndReplace = 0xF4,
  Toggle16 = 0xF5,
  MultiCondition = 0xF6,
};

u8 CodeByte(const CheatCode::Instruction& inst)
{
  return static_cast<u8>(inst.code_word >> 24);
}

// The enumeration is based on u8, so the cast is valid for any byte; values without a name end up
// in the default branch of the switches.
InstructionCode Code(const CheatCode::Instruction& inst)
{
  return static_cast<InstructionCode>(CodeByte(inst));
}

// Tells the conditions that guard just the next instruction from those that guard a block. The
// joker D7 and the register condition 52 are not in the list because in Apply they skip to a
// terminator line.
bool IsSingleLineConditional(InstructionCode code)
{
  switch (code)
  {
  case InstructionCode::IfEqual32:
  case InstructionCode::IfNotEqual32:
  case InstructionCode::IfLess32:
  case InstructionCode::IfGreater32:
  case InstructionCode::IfEqual16:
  case InstructionCode::IfNotEqual16:
  case InstructionCode::IfLess16:
  case InstructionCode::IfGreater16:
  case InstructionCode::IfButtons:
  case InstructionCode::IfEqual8:
  case InstructionCode::IfNotEqual8:
  case InstructionCode::IfLess8:
  case InstructionCode::IfGreater8:
    return true;
  default:
    return false;
  }
}
} // namespace

// Gives the place where execution goes on after a failed single-line condition. Conditions in a
// row are passed over together with the one instruction they guard: with conditions at 0 and 1 and
// a write at 2, a failure at 0 or at 1 continues at 3. Stacked conditions thus act as a logical
// AND. The result never passes the end of the code unless the given index already did.
u32 CheatCode::GetNextNonConditionalInstruction(u32 index) const
{
  const u32 count = static_cast<u32>(instructions.size());
  if (index >= count)
    return index;
  while (index < count && IsSingleLineConditional(Code(instructions[index])))
    index++;
  // If only conditions are left there is no guarded instruction to step over, and the end itself
  // is returned.
  return (index < count) ? (index + 1) : count;
}

//////////////////////////////////////////////////////////////////////////
// Interpreter
//////////////////////////////////////////////////////////////////////////

namespace
{
// The 24-bit addresses of most instructions: main RAM below 0x800000, nothing above.
static constexpr u32 MAIN_RAM_LIMIT = 0x800000;
// RAM is accessed through this segment's virtual addresses, because the CPU's memory functions
// take virtual addresses and not offsets.
static constexpr u32 KSEG0_BASE = 0x80000000u;
static constexpr u32 NUM_CHEAT_REGISTERS = 256;

// Shared by every code, so that codes can hand values to each other; a new cheat list zeroes them.
static std::array<u32, NUM_CHEAT_REGISTERS> s_cht_register = {};

// A block ends at a line that equals 00000000 0000FFFF in both words. Its code byte is 0, so it
// does nothing when execution runs into it after a condition that held.
static constexpr CheatCode::Instruction BLOCK_TERMINATOR = {0, 0x0000FFFFu};
// Marks in the value word of the lines of a multi-condition. The else mark is compared as a whole
// word. The other two are compared with the value shifted right by 8, which leaves the low byte
// free for the number of conditions: 1F000002 opens a multi-condition with two, E15E1F02 an
// else-if with two.
static constexpr u32 ELSE_VALUE = 0xE15E0000u;
static constexpr u32 ELSE_IF_VALUE_HIGH = 0xE15E1Fu;
static constexpr u32 MULTI_CONDITION_VALUE_HIGH = 0x1F0000u;

// Full 32-bit virtual addresses, at the width of T (u8, u16 or u32); a failed read counts as 0.
template<typename T>
T ReadAt(u32 address)
{
  // The width is chosen at compile time. Since a failed read yields 0, a test for equality with 0
  // holds at an address that cannot be read.
  T v = 0;
  bool ok;
  if constexpr (std::is_same_v<T, u8>)
    ok = CPU::SafeReadMemoryByte(address, &v);
  else if constexpr (std::is_same_v<T, u16>)
    ok = CPU::SafeReadMemoryHalfWord(address, &v);
  else
    ok = CPU::SafeReadMemoryWord(address, &v);
  return ok ? v : 0;
}

template<typename T>
void WriteAt(u32 address, T value)
{
  if constexpr (std::is_same_v<T, u8>)
    CPU::SafeWriteMemoryByte(address, value);
  else if constexpr (std::is_same_v<T, u16>)
    CPU::SafeWriteMemoryHalfWord(address, value);
  else
    CPU::SafeWriteMemoryWord(address, value);
}

// The 24-bit addresses, reached through KSEG0.
template<typename T>
T Read(u32 a)
{
  // Addresses from 0x800000 up read as 0 and, in Write below, swallow the value. Loops that step
  // past the end of RAM rely on this rather than checking their own range.
  return (a < MAIN_RAM_LIMIT) ? ReadAt<T>(KSEG0_BASE | a) : 0;
}

template<typename T>
void Write(u32 a, T v)
{
  if (a < MAIN_RAM_LIMIT)
    WriteAt<T>(KSEG0_BASE | a, v);
}

// Keeps the offset within the scratchpad's 1024 bytes, so a larger address wraps round: 0x800404
// leads to 0x1F800004.
u32 ScratchpadAddress(u32 x)
{
  return 0x1F800000u + (x & 0x3FFu);
}

u32 Address(const CheatCode::Instruction& inst)
{
  return inst.code_word & 0xFFFFFFu;
}

// Both words have to match. Another line with code byte 0 is a plain no-operation and does not end
// a block.
bool IsBlockTerminator(const CheatCode::Instruction& inst)
{
  return inst.code_word == BLOCK_TERMINATOR.code_word && inst.value_word == BLOCK_TERMINATOR.value_word;
}

// The buttons of every port as one pad: L2 in bit 0 up to Left in bit 15.
u32 GetControllerButtonBits()
{
  // Ports are combined with OR, so a button counts no matter which pad it is pressed on, and ports
  // without a controller add nothing.
  u32 bits = 0;
  for (u32 port = 0; port < NUM_CONTROLLER_AND_CARD_PORTS; port++)
  {
    if (const Controller* controller = System::GetController(port))
      bits |= controller->GetButtonStateBits();
  }
  // Swaps the two bytes of the controller's own order: a button in its bit 8 appears in bit 0 of
  // the result, one in bit 0 appears in bit 8. Anything above bit 15 is dropped.
  return ((bits & 0xFFu) << 8) | ((bits >> 8) & 0xFFu);
}

// The buttons and, for each stick axis pushed well off centre, one direction bit.
u32 GetControllerInputBits()
{
  // The bit set for an axis value near its lower end and the one for a value near its upper end.
  struct AxisBits
  {
    u32 low;
    u32 high;
  };
  // The order has to follow the bytes of GetAnalogInputBytes, lowest byte first, since the loop
  // uses one index for both.
  static constexpr AxisBits axis_bits[4] = {
      {0x080000u, 0x020000u}, // right stick, horizontal
      {0x010000u, 0x040000u}, // right stick, vertical
      {0x800000u, 0x200000u}, // left stick, horizontal
      {0x100000u, 0x400000u}, // left stick, vertical
  };

  u32 bits = GetControllerButtonBits();
  for (u32 port = 0; port < NUM_CONTROLLER_AND_CARD_PORTS; port++)
  {
    const Controller* controller = System::GetController(port);
    const std::optional<u32> axes = controller ? controller->GetAnalogInputBytes() : std::nullopt;
    // An empty port, or a controller that reports no analog values, is passed over; its buttons
    // were already counted above.
    if (!axes.has_value())
      continue;
    for (u32 i = 0; i < 4; i++)
    {
      const u8 value = static_cast<u8>(axes.value() >> (i * 8));
      // Values from 0x50 to 0xA0 count as centred and set no bit: 0x80 gives nothing, 0x20 the low
      // bit, 0xFF the high bit. As the ports are merged, two pads pushed opposite ways set both
      // bits of an axis.
      if (value < 0x50)
        bits |= axis_bits[i].low;
      else if (value > 0xA0)
        bits |= axis_bits[i].high;
    }
  }
  return bits;
}

// D7: counts the frames the inputs match in a register, then compares the count.
bool EvaluateBitJoker(const CheatCode::Instruction& inst)
{
  // Bit 20 asks for the opposite state, bits 16 to 19 choose the test and the low half is the
  // count; the value word's top byte names the register, its low 24 bits the inputs. D701001E
  // 05000001 watches input bit 0 and counts in register 5, and holds only at the 30th evaluation
  // in a row with that input on.
  const bool want_not_all_on = ((inst.code_word >> 20) & 1u) != 0;
  const u32 hold_test = (inst.code_word >> 16) & 0xFu;
  const u32 hold_count = inst.code_word & 0xFFFFu;
  // The counter is one of the shared registers, so it lasts from one call to the next, and another
  // code that writes the same register disturbs the count.
  u32& reg = s_cht_register[inst.value_word >> 24];
  const u32 selected = inst.value_word & 0xFFFFFFu;

  // Only the selected inputs have to be on; others may be on too. With nothing selected this is
  // always true.
  const bool all_on = (selected & ~GetControllerInputBits()) == 0;
  // Equal here means that the wanted state is not met. The count goes back to 0, so it measures an
  // unbroken run.
  if (all_on == want_not_all_on)
  {
    reg = 0;
    return false;
  }

  // Counts before the test and regardless of its outcome, so the first matching evaluation is
  // compared as 1.
  reg++;
  switch (hold_test)
  {
  case 0:
    return true;
  case 1:
    return reg == hold_count;
  case 2:
    return reg < hold_count;
  case 3:
    return reg > hold_count;
  case 4:
    return reg != hold_count;
  // An undefined test never holds, though the register has already been counted up.
  default:
    return false;
  }
}
// The four memory tests at width T, by the code byte's low two bits: equal, not equal, less, greater.
template<typename T>
bool CompareMemory(u8 code, u32 address, u32 value)
{
  // The low two bits work for all three groups: A2, D2 and E2 each give 2, "less". Comparisons are
  // unsigned, and the value is cut to the width of T first, so higher bits of the value word have
  // no effect.
  const T m = Read<T>(address);
  const T v = static_cast<T>(value);
  switch (code & 3u)
  {
  case 0:
    return m == v;
  case 1:
    return m != v;
  case 2:
    return m < v;
  default:
    return m > v;
  }
}

// The conditions that one line can test, for the single-line, block and multi-line forms.
std::optional<bool> EvaluateCondition(const CheatCode::Instruction& inst)
{
  // An empty result means that the line is no condition of this kind, which a multi-condition
  // reports as an error. The button test D4 is not covered; Apply handles it by itself. Evaluating
  // a joker changes its register, so a line must be evaluated just once per pass.
  switch (Code(inst))
  {
  case InstructionCode::IfEqual32:
  case InstructionCode::IfNotEqual32:
  case InstructionCode::IfLess32:
  case InstructionCode::IfGreater32:
    return CompareMemory<u32>(CodeByte(inst), Address(inst), inst.value_word);
  case InstructionCode::IfEqual16:
  case InstructionCode::IfNotEqual16:
  case InstructionCode::IfLess16:
  case InstructionCode::IfGreater16:
    return CompareMemory<u16>(CodeByte(inst), Address(inst), inst.value_word);
  case InstructionCode::IfEqual8:
  case InstructionCode::IfNotEqual8:
  case InstructionCode::IfLess8:
  case InstructionCode::IfGreater8:
    return CompareMemory<u8>(CodeByte(inst), Address(inst), inst.value_word);
  case InstructionCode::BitJoker:
    return EvaluateBitJoker(inst);
  default:
    return std::nullopt;
  }
}

// The register operations that repeat at each width T (sub-codes 00-06 bytes, 40-46 halfwords, 80-86 words).
template<typename T>
void ExecuteRegisterMemoryOperation(u32 op, u32& rx, u32 ry, u32 v)
{
  // The value word serves two purposes: whole, it is a 32-bit virtual address (operations 00, 01
  // and 06); cut to the width of T, it is data (02 to 05).
  const T vt = static_cast<T>(v);
  switch (op)
  {
  case 0x00:
    WriteAt<T>(v, static_cast<T>(rx));
    break;
  case 0x01:
    rx = ReadAt<T>(v);
    break;
  case 0x02:
    WriteAt<T>(rx, vt);
    break;
  case 0x03:
    // The sum is formed in 32 bits and keeps its carry: at byte width 0xFF plus 2 leaves 0x101 in
    // the register. Operation 04 writes the same sum to memory and cuts it to 0x01.
    rx = static_cast<u32>(static_cast<T>(ry)) + vt;
    break;
  case 0x04:
    WriteAt<T>(rx, static_cast<T>(ry + vt));
    break;
  case 0x05:
    rx = vt;
    break;
  case 0x06:
    rx = ReadAt<T>(ry + v);
    break;
  default:
    break;
  }
}

// Register operations; a sub-code without a meaning does nothing.
void ExecuteRegisterOperation(const CheatCode::Instruction& inst)
{
  // The code word holds the operation and two register numbers, and the value word's low byte can
  // name a third. 51C00201 00000003 stores register 2 plus register 1 in register 3.
  const u32 sub = (inst.code_word >> 16) & 0xFFu;
  const u32 yy = (inst.code_word >> 8) & 0xFFu;
  const u8 xx = static_cast<u8>(inst.code_word);
  const u32 v = inst.value_word;
  // References are taken to the registers that may be written, while ry is a copy. A byte always
  // indexes within the 256 registers, so no range check is needed.
  u32& rx = s_cht_register[xx];
  const u32 ry = s_cht_register[yy];
  u32& rv = s_cht_register[static_cast<u8>(v)];
  // The top two bits give the width of the memory operations, the low six the operation.
  const u32 op = sub & 0x3Fu;
  // The sub-codes from 00, 40 and 80 share the seven operations and differ only in width.
  // Sub-codes in those ranges with a higher operation fall through to the switch, where they match
  // nothing.
  if (sub < 0xC0 && op <= 0x06)
  {
    if (sub < 0x40)
      ExecuteRegisterMemoryOperation<u8>(op, rx, ry, v);
    else if (sub < 0x80)
      ExecuteRegisterMemoryOperation<u16>(op, rx, ry, v);
    else
      ExecuteRegisterMemoryOperation<u32>(op, rx, ry, v);
    return;
  }

  switch (sub)
  {
  case 0xC0:
    rv = ry + rx;
    break;
  case 0xC1:
    rv = ry - rx;
    break;
  case 0xC2:
    rv = ry * rx;
    break;
  case 0xC3:
    // A zero divisor has to be caught, since an integer division by zero on the host is undefined.
    // The quotient becomes 0 and the remainder keeps the dividend.
    rv = (rx == 0) ? 0 : (ry / rx);
    break;
  case 0xC4:
    rv = (rx == 0) ? ry : (ry % rx);
    break;
  case 0xC5:
    rv = ry & rx;
    break;
  case 0xC6:
    rv = ry | rx;
    break;
  case 0xC7:
    rv = ry ^ rx;
    break;
  case 0xC8:
    rv = ~rx;
    break;
  case 0xC9:
    // Here yy is the shift distance itself and not a register number. It is reduced below 32
    // because a shift by the full width or more is undefined; 0x21 therefore shifts by 1.
    rv = rx << (yy % 32);
    break;
  case 0xCA:
    rv = rx >> (yy % 32);
    break;
  case 0xE1:
    // For the three patch operations xx is a slot number. They are carried out again at each
    // application of the code, which UpdateSlot makes cheap when nothing has changed.
    CheatInstructionPatches::SetAddress(xx, v);
    break;
  case 0xE2:
    CheatInstructionPatches::SetExpected(xx, v);
    break;
  case 0xE3:
    CheatInstructionPatches::SetReplacement(xx, v);
    break;
  default:
    break;
  }
}

// One register condition at width T; the test is the sub-code's low six bits.
template<typename T>
bool EvaluateRegisterConditionAt(u32 test, const CheatCode::Instruction& inst)
{
  // The largest value of T doubles as its bit mask. Only bytes and halfwords leave room for a
  // second bound in the value word, so at word width the range tests are false.
  static constexpr u32 mask = std::numeric_limits<T>::max();
  static constexpr bool ranged = sizeof(T) < sizeof(u32);
  // Takes a full 32-bit address. That is why the memory tests pass ry_full and rx_full, while the
  // tests on register contents use the masked y and x.
  const auto read = [](u32 address) -> u32 { return ReadAt<T>(address); };
  const u32 ry_full = s_cht_register[(inst.code_word >> 8) & 0xFFu];
  const u32 rx_full = s_cht_register[inst.code_word & 0xFFu];
  const u32 y = ry_full & mask;
  const u32 x = rx_full & mask;
  const u32 z = inst.value_word & mask;
  // The upper bound of a range: bits 16 to 23 for bytes, the top half for halfwords. With the byte
  // value 00200010, z is 0x10 and t is 0x20, so test 18 holds for 0x11 to 0x1F and test 19 for
  // 0x10 to 0x20.
  const u32 t = (sizeof(T) == 1) ? ((inst.value_word >> 16) & 0xFFu) : (inst.value_word >> 16);

  // Tests below 10 compare two registers, those from 10 mostly compare one register with the value
  // word, those from 20 use memory at the addresses held in registers, and those from 30 compare a
  // register with memory at the address in the value word. Numbers without a case never hold.
  switch (test)
  {
  case 0x00:
    return y == x;
  case 0x01:
    return y != x;
  case 0x02:
    return y > x;
  case 0x03:
    return y >= x;
  case 0x04:
    return y < x;
  case 0x05:
    return y <= x;
  case 0x06:
    // Holds when each bit set in x is also set in y: y of 0x0F and x of 0x05 pass. An x of 0
    // always passes. Test 0A asks the same with the roles exchanged.
    return (y & x) == x;
  case 0x07:
    return (y & x) != x;
  case 0x0A:
    return (y & x) == y;
  case 0x0B:
    return (y & x) != y;
  case 0x10:
    return x == z;
  case 0x11:
    return x != z;
  case 0x12:
    return x > z;
  case 0x13:
    return x >= z;
  case 0x14:
    return x < z;
  case 0x15:
    return x <= z;
  case 0x16:
    return (x & z) == z;
  case 0x17:
    return (x & z) != z;
  case 0x18:
    return ranged && x > z && x < t;
  case 0x19:
    return ranged && x >= z && x <= t;
  case 0x1A:
    // The one test in this group that uses both registers: y is masked with the value word and
    // then compared with x, so y of 0x3C with a mask of 0x0F matches an x of 0x0C.
    return (y & z) == x;
  case 0x1B:
    return (x & z) != x;
  case 0x20:
    return read(ry_full) == read(rx_full);
  case 0x21:
    return read(ry_full) != read(rx_full);
  case 0x22:
    return read(ry_full) > read(rx_full);
  case 0x23:
    return read(ry_full) >= read(rx_full);
  case 0x24:
    return read(ry_full) < read(rx_full);
  case 0x25:
    return read(ry_full) <= read(rx_full);
  case 0x26:
    return (read(rx_full) & z) == z;
  case 0x27:
    return (read(rx_full) & z) != z;
  case 0x28:
  {
    // Read once into a local, so both bounds are checked against the same value and memory is
    // accessed a single time.
    const u32 mx = read(rx_full);
    return ranged && mx > z && mx < t;
  }
  case 0x29:
  {
    const u32 mx = read(rx_full);
    return ranged && mx >= z && mx <= t;
  }
  case 0x2A:
  {
    const u32 mx = read(rx_full);
    return (mx & z) == mx;
  }
  case 0x2B:
  {
    const u32 mx = read(rx_full);
    return (mx & z) != mx;
  }
  case 0x30:
    return x == read(inst.value_word);
  case 0x31:
    return x != read(inst.value_word);
  case 0x32:
    return x > read(inst.value_word);
  case 0x33:
    return x >= read(inst.value_word);
  case 0x34:
    return x < read(inst.value_word);
  case 0x36:
  {
    const u32 mv = read(inst.value_word);
    return (x & mv) == mv;
  }
  case 0x37:
  {
    const u32 mv = read(inst.value_word);
    return (x & mv) != mv;
  }
  case 0x3A:
    return (x & read(inst.value_word)) == x;
  case 0x3B:
    return (x & read(inst.value_word)) != x;
  default:
    return false;
  }
}

// Register conditions: the sub-code's top two bits give the width (byte, halfword, word), the low six the test.
bool EvaluateRegisterCondition(const CheatCode::Instruction& inst)
{
  const u32 sub = (inst.code_word >> 16) & 0xFFu;
  const u32 test = sub & 0x3Fu;
  // Shifting out the six test bits leaves 0, 1 or 2 for the width. Sub-codes from C0 give 3 and
  // never hold, so their block is skipped.
  switch (sub >> 6)
  {
  case 0:
    return EvaluateRegisterConditionAt<u8>(test, inst);
  case 1:
    return EvaluateRegisterConditionAt<u16>(test, inst);
  case 2:
    return EvaluateRegisterConditionAt<u32>(test, inst);
  default:
    return false;
  }
}

// A slide's writes at the width T of its second line, which gives the start address and value; the first line gives
// the count and the steps of the address and the value.
template<typename T>
void ExecuteSlide(const CheatCode::Instruction& first, const CheatCode::Instruction& second)
{
  // As a plain slide, 50000304 00000001 with 80010000 00000005 makes three writes, each address 4
  // higher and each value 1 higher: 5 at 0x10000, 6 at 0x10004 and 7 at 0x10008.
  static constexpr u32 mask = std::numeric_limits<T>::max();
  u32 address = Address(second);
  u32 value = second.value_word & mask;
  u32 count, address_step, value_step;
  if (Code(first) == InstructionCode::Slide)
  {
    count = (first.code_word >> 8) & 0xFFu;
    address_step = first.code_word & 0xFFu;
    value_step = first.value_word & mask;
  }
  else
  {
    // The improved form has a 16-bit count, takes the address step from the value's high half and
    // the value step from its low half, and has a sign bit for each. 53110002 00020001 with
    // 80010010 00000005 writes 5 at 0x10010 and then 4 at 0x1000E.
    const u32 vhi = first.value_word >> 16;
    const u32 value_step_abs = (first.value_word & 0xFFFFu) & mask;
    count = first.code_word & 0xFFFFu;
    // A negative step is held as its two's complement in an unsigned number, so the plain
    // additions in the loop wrap to the right result.
    address_step = (first.code_word & (1u << 20)) ? (0u - vhi) : vhi;
    value_step = (first.code_word & (1u << 16)) ? (0u - value_step_abs) : value_step_abs;
  }

  for (u32 n = 0; n < count; n++)
  {
    // The address is not cut back to 24 bits while stepping. Once it leaves the RAM range, above
    // the limit or below zero through wrapping, Write ignores it.
    Write<T>(address, static_cast<T>(value));
    address += address_step;
    value += value_step;
  }
}

// F4: a 16-byte pattern searched every two bytes around the centre; the wildcard byte matches anything and is
// never written.
void ExecuteFindAndReplace(const CheatCode::Instruction* lines)
{
  // The first line gives the centre address, the wildcard byte in bits 16 to 23 of its value and
  // the search size in the low half. The caller guarantees four more lines: two with the pattern
  // and two with the replacement.
  const u32 centre = Address(lines[0]);
  const u8 wildcard = static_cast<u8>(lines[0].value_word >> 16);
  const u32 size = lines[0].value_word & 0xFFFFu;

  std::array<u8, 16> find, replace;
  const auto unpack = [](const CheatCode::Instruction* pair, std::array<u8, 16>& out)
  {
    for (u32 i = 0; i < 2; i++)
    {
      for (u32 k = 0; k < 4; k++)
      {
        // The bytes are taken from the most significant end, so they stand in memory in the order
        // in which the line is written: 01020304 05060708 means the bytes 01 to 08 at rising
        // addresses.
        out[i * 8 + k] = static_cast<u8>(pair[i].code_word >> (24 - k * 8));
        out[i * 8 + 4 + k] = static_cast<u8>(pair[i].value_word >> (24 - k * 8));
      }
    }
  };
  unpack(&lines[1], find);
  unpack(&lines[3], replace);

  // If the range would begin below address 0, the unsigned subtraction wraps to a huge start and
  // the test below gives up. With a centre of 0x100 and a size of 0x100, start becomes 0xFFFFFF00
  // and end 0x300.
  const u32 start = centre - 2 * size;
  const u32 end = centre + 2 * size;
  if (start > end)
    return;

  // When the whole range lies in one copy of RAM, its bytes are read straight from it: the safe reads return the
  // same there, and the search stays cheap at its widest.
  const u32 span = end - start + static_cast<u32>(find.size());
  // A match may begin at end itself, so the sixteen bytes after it belong to the range too. The
  // first check keeps the range below the limit, where Read would return 0; the second makes sure
  // it does not run past the last byte of RAM into the next mirror.
  const u8* direct = (end + find.size() <= MAIN_RAM_LIMIT && (start & Bus::g_ram_mask) + span <= Bus::g_ram_size)
                         ? (Bus::g_unprotected_ram + (start & Bus::g_ram_mask))
                         : nullptr;
  std::array<bool, 16> wild;
  for (u32 k = 0; k < find.size(); k++)
    wild[k] = (find[k] == wildcard);
  for (u32 p = start; p <= end;)
  {
    bool match = true;
    if (direct)
    {
      // The offset counts from start, because the pointer already includes the folded start
      // address.
      const u8* bytes = direct + (p - start);
      for (u32 k = 0; k < find.size() && match; k++)
        match = wild[k] || (bytes[k] == find[k]);
    }
    else
    {
      for (u32 k = 0; k < find.size() && match; k++)
        match = wild[k] || (Read<u8>(p + k) == find[k]);
    }
    if (!match)
    {
      p += 2;
      continue;
    }

    for (u32 k = 0; k < replace.size(); k++)
    {
      // A wildcard in the replacement leaves the byte in memory as it is, so a patch can change
      // single bytes inside a longer match.
      if (replace[k] != wildcard)
        Write<u8>(p + k, replace[k]);
    }
    // Goes on behind the replaced bytes, so they are not searched again. The step is odd, so after
    // a match the search continues on addresses of the other parity.
    p += 17;
  }
}

// The first two are answers to the test. The last two mean that the lines cannot be evaluated, and
// Apply then gives up the rest of the code for this call.
enum class MultiConditionResult
{
  True,
  False,
  Incomplete,
  IncorrectCondition,
};

// One F6 header or else-if line and its condition lines. Every condition is evaluated, so every joker counts.
MultiConditionResult EvaluateMultiCondition(const std::vector<CheatCode::Instruction>& lines, u32 header)
{
  // The low byte of the code word selects how the conditions combine, 0 for all and 1 for any; the
  // low byte of the value word says how many lines follow.
  const u32 mode = lines[header].code_word & 0xFFu;
  const u32 count = lines[header].value_word & 0xFFu;
  if (count == 0 || mode > 1 || count >= lines.size() - header)
    return MultiConditionResult::Incomplete;

  bool all = true, any = false;
  for (u32 i = header + 1; i <= header + count; i++)
  {
    const CheatCode::Instruction& inst = lines[i];
    std::optional<bool> result;
    switch (Code(inst))
    {
    case InstructionCode::IfBitsSet8:
      // Each bit of the mask must be set in the byte; the other test, E5, wants none of them set.
      // Both read just one byte and use the low byte of the value word as mask.
      result = (Read<u8>(Address(inst)) & static_cast<u8>(inst.value_word)) == static_cast<u8>(inst.value_word);
      break;
    case InstructionCode::IfBitsClear8:
      result = (Read<u8>(Address(inst)) & static_cast<u8>(inst.value_word)) == 0;
      break;
    default:
      result = EvaluateCondition(inst);
      break;
    }
    if (!result.has_value())
      return MultiConditionResult::IncorrectCondition;
    // The results are combined without a short circuit, since stopping early would leave the
    // registers of later jokers uncounted.
    all &= result.value();
    any |= result.value();
  }

  return ((mode == 0) ? all : any) ? MultiConditionResult::True : MultiConditionResult::False;
}

} // namespace

// Runs the code once from its first line. Each case leaves in next the line to go on with, by
// default the following one; skips, two-line instructions and blocks set it further on. Returning
// early ends only this call, and writes already made stay.
void CheatCode::Apply() const
{
  const u32 count = static_cast<u32>(instructions.size());
  u32 index = 0;

  // Past the next terminator line; the end of the code when there is none.
  const auto block_skip = [this, count](u32 from)
  {
    // Blocks do not nest: the first terminator after the condition ends the skip, even if another
    // block condition lies in between. Starting at from + 1 keeps the search moving forward.
    for (u32 i = from + 1; i < count; i++)
    {
      if (IsBlockTerminator(instructions[i]))
        return i + 1;
    }
    return count;
  };

  while (index < count)
  {
    const Instruction& inst = instructions[index];
    const InstructionCode code = Code(inst);
    const u32 a = Address(inst);
    const u32 v = inst.value_word;
    // The operands are cut out once for all cases: the low half, the high half and the low byte of
    // the value word. Cases with two operands mostly take them from the two halves.
    const u16 v16 = static_cast<u16>(v);
    const u16 vhi = static_cast<u16>(v >> 16);
    const u8 v8 = static_cast<u8>(v);
    u32 next = index + 1;
    switch (code)
    {
    case InstructionCode::Nop:
      break;
    case InstructionCode::Increment16:
      // The cast makes the sum wrap at the width of the access: 0xFFFF plus 1 stores 0. The other
      // increments and decrements wrap in the same way.
      Write<u16>(a, static_cast<u16>(Read<u16>(a) + v16));
      break;
    case InstructionCode::Decrement16:
      Write<u16>(a, static_cast<u16>(Read<u16>(a) - v16));
      break;
    case InstructionCode::ScratchpadWrite16:
      // Scratchpad lines go straight to the CPU's write function, because Write would turn the
      // address into one in RAM.
      CPU::SafeWriteMemoryHalfWord(ScratchpadAddress(a), v16);
      break;
    case InstructionCode::Increment8:
      Write<u8>(a, static_cast<u8>(Read<u8>(a) + v8));
      break;
    case InstructionCode::Decrement8:
      Write<u8>(a, static_cast<u8>(Read<u8>(a) - v8));
      break;
    case InstructionCode::ConstantWrite8:
      Write<u8>(a, v8);
      break;
    case InstructionCode::Or8:
      Write<u8>(a, static_cast<u8>(Read<u8>(a) | v8));
      break;
    case InstructionCode::AndNot8:
      Write<u8>(a, static_cast<u8>(Read<u8>(a) & ~v8));
      break;
    case InstructionCode::Increment32:
      Write<u32>(a, Read<u32>(a) + v);
      break;
    case InstructionCode::Decrement32:
      Write<u32>(a, Read<u32>(a) - v);
      break;
    case InstructionCode::ConstantWrite16:
      Write<u16>(a, v16);
      break;
    case InstructionCode::Or16:
      Write<u16>(a, static_cast<u16>(Read<u16>(a) | v16));
      break;
    case InstructionCode::AndNot16:
      Write<u16>(a, static_cast<u16>(Read<u16>(a) & ~v16));
      break;
    case InstructionCode::ConstantWrite32:
      Write<u32>(a, v);
      break;
    case InstructionCode::Or32:
      Write<u32>(a, Read<u32>(a) | v);
      break;
    case InstructionCode::AndNot32:
      Write<u32>(a, Read<u32>(a) & ~v);
      break;
    case InstructionCode::ScratchpadWrite32:
      CPU::SafeWriteMemoryWord(ScratchpadAddress(a), v);
      break;
    case InstructionCode::ReplaceIfEqual16:
    case InstructionCode::ReplaceIfEqual16Undoable:
      // The high half is the value expected in memory, the low half the new one. A6 and A7 act
      // alike here; they differ when the code is switched off, where only A7 is reverted.
      if (Read<u16>(a) == vhi)
        Write<u16>(a, v16);
      break;
    case InstructionCode::ForceRange8:
    {
      // The value word's bytes, lowest first, are the minimum, the maximum, the byte stored when
      // below and the byte stored when above. With 63016301 a 0x00 becomes 0x01 and a 0x70 becomes
      // 0x63.
      const u8 b = Read<u8>(a);
      if (b < static_cast<u8>(v))
        Write<u8>(a, static_cast<u8>(v >> 16));
      else if (b > static_cast<u8>(v >> 8))
        Write<u8>(a, static_cast<u8>(v >> 24));
      break;
    }
    case InstructionCode::Clamp16:
    {
      // The low half is the minimum and the high half the maximum; a value outside is moved to the
      // nearer bound.
      const u16 h = Read<u16>(a);
      if (h < v16)
        Write<u16>(a, v16);
      else if (h > vhi)
        Write<u16>(a, vhi);
      break;
    }
    case InstructionCode::ForceRange16:
    {
      // Takes the same bounds as the clamp but wraps round to the opposite one: with 00630001 a 0
      // becomes 0x63 and a 0x64 becomes 1.
      const u16 h = Read<u16>(a);
      if (h < v16)
        Write<u16>(a, vhi);
      else if (h > vhi)
        Write<u16>(a, v16);
      break;
    }
    case InstructionCode::Toggle16:
    {
      // Each application swaps the two values, so a code applied every frame alternates between
      // them. Any third value is left alone.
      const u16 h = Read<u16>(a);
      if (h == v16)
        Write<u16>(a, vhi);
      else if (h == vhi)
        Write<u16>(a, v16);
      break;
    }
    case InstructionCode::ForceRangeTwoLines16:
    {
      if (index + 1 >= count)
      {
        ERROR_LOG("Incomplete multi conditional instruction");
        return;
      }
      // The second line supplies only data: its low half is stored when the value is below the
      // minimum, its high half when above the maximum. Its code word is not looked at, and next
      // steps over the line so that it is not run as an instruction.
      const u32 v2 = instructions[index + 1].value_word;
      const u16 h = Read<u16>(a);
      if (h < v16)
        Write<u16>(a, static_cast<u16>(v2));
      else if (h > vhi)
        Write<u16>(a, static_cast<u16>(v2 >> 16));
      next = index + 2;
      break;
    }

    case InstructionCode::IfEqual32:
    case InstructionCode::IfNotEqual32:
    case InstructionCode::IfLess32:
    case InstructionCode::IfGreater32:
    case InstructionCode::IfEqual16:
    case InstructionCode::IfNotEqual16:
    case InstructionCode::IfLess16:
    case InstructionCode::IfGreater16:
    case InstructionCode::IfEqual8:
    case InstructionCode::IfNotEqual8:
    case InstructionCode::IfLess8:
    case InstructionCode::IfGreater8:
      // EvaluateCondition covers each code listed here, so the optional always holds a value.
      if (!EvaluateCondition(inst).value())
        next = GetNextNonConditionalInstruction(index);
      break;
    case InstructionCode::IfButtons:
      // The whole set of buttons must equal the value. One more button pressed, on any port, makes
      // the test fail.
      if (GetControllerButtonBits() != v16)
        next = GetNextNonConditionalInstruction(index);
      break;

    case InstructionCode::BlockIfEqual32:
    case InstructionCode::BlockIfEqual16:
    case InstructionCode::BlockIfLess8:
    case InstructionCode::BlockIfGreater8:
    case InstructionCode::BlockIfLess16:
    case InstructionCode::BlockIfGreater16:
    case InstructionCode::BlockIfButtons:
    case InstructionCode::BlockIfNotButtons:
    case InstructionCode::BitJoker:
    case InstructionCode::RegisterCondition:
    {
      // These conditions share one outcome: if the test holds, execution simply enters the block
      // and later passes the terminator as a no-operation; if not, it goes on after the
      // terminator.
      bool holds;
      switch (code)
      {
      case InstructionCode::BlockIfEqual32:
        holds = (Read<u32>(a) == v);
        break;
      case InstructionCode::BlockIfEqual16:
        holds = (Read<u16>(a) == v16);
        break;
      case InstructionCode::BlockIfLess8:
        holds = (Read<u8>(a) < v8);
        break;
      case InstructionCode::BlockIfGreater8:
        holds = (Read<u8>(a) > v8);
        break;
      case InstructionCode::BlockIfLess16:
        holds = (Read<u16>(a) < v16);
        break;
      case InstructionCode::BlockIfGreater16:
        holds = (Read<u16>(a) > v16);
        break;
      case InstructionCode::BlockIfButtons:
        holds = (GetControllerButtonBits() == v16);
        break;
      case InstructionCode::BlockIfNotButtons:
        holds = (GetControllerButtonBits() != v16);
        break;
      case InstructionCode::BitJoker:
        holds = EvaluateBitJoker(inst);
        break;
      // Only the register condition is left for this branch, as the outer cases admit nothing
      // else.
      default:
        holds = EvaluateRegisterCondition(inst);
        break;
      }
      if (!holds)
        next = block_skip(index);
      break;
    }

    // Holds back the rest of the code until enough frames have passed. With a value of 100 the
    // code ends here at frame 29, as 290 / 3 is 96, and goes on from frame 30, where 300 / 3 is
    // 100.
    case InstructionCode::Delay:
      // The product wraps, as the frame counter's own arithmetic does.
      if ((System::GetFrameNumber() * 10u) / 3u < v16)
        return;
      break;

    case InstructionCode::RegisterOperation:
      ExecuteRegisterOperation(inst);
      break;

    case InstructionCode::Slide:
    case InstructionCode::ImprovedSlide:
    {
      if (index + 1 >= count)
      {
        ERROR_LOG("Incomplete slide instruction");
        return;
      }
      // Set before the second line is examined, so a line that turns out to be invalid is stepped
      // over as well and not run as a write of its own.
      next = index + 2;
      const Instruction& second = instructions[index + 1];
      switch (Code(second))
      {
      case InstructionCode::ConstantWrite8:
        ExecuteSlide<u8>(inst, second);
        break;
      case InstructionCode::ConstantWrite16:
        ExecuteSlide<u16>(inst, second);
        break;
      case InstructionCode::ConstantWrite32:
        // Word writes belong to the improved form only. With the plain slide a 90 line falls
        // through to the error message.
        if (code == InstructionCode::ImprovedSlide)
        {
          ExecuteSlide<u32>(inst, second);
          break;
        }
        [[fallthrough]];
      default:
        ERROR_LOG("Invalid command in second slide parameter 0x{:02X}", CodeByte(second));
        break;
      }
      break;
    }

    case InstructionCode::MemoryCopy:
    {
      if (index + 1 >= count)
      {
        ERROR_LOG("Incomplete memory copy instruction");
        return;
      }
      // The first line gives the source address and the length in bytes, the address part of the
      // second line the destination.
      const u32 dest = Address(instructions[index + 1]);
      // Copies upwards byte by byte, so if the destination lies inside the source range, bytes
      // already copied are read again: with a destination one above the source, the first byte
      // fills the whole range. Source bytes outside RAM are copied as 0.
      for (u32 k = 0; k < v16; k++)
        Write<u8>(dest + k, Read<u8>(a + k));
      next = index + 2;
      break;
    }

    case InstructionCode::FindAndReplace:
    {
      // Two pattern and two replacement lines must follow. The index is below the count here, so
      // the subtraction cannot wrap.
      if (count - index - 1 < 4)
      {
        ERROR_LOG("Incomplete find/replace instruction");
        return;
      }
      ExecuteFindAndReplace(&instructions[index]);
      next = index + 5;
      break;
    }

    case InstructionCode::MultiCondition:
    {
      // Without the opening mark the line counts as a failed block condition. An else or else-if
      // line with this code byte, reached at the end of a branch that was taken, comes here as
      // well, and that is how the remaining branches are jumped over.
      if ((v >> 8) != MULTI_CONDITION_VALUE_HIGH)
      {
        next = block_skip(index);
        break;
      }

      u32 header = index;
      for (;;)
      {
        const MultiConditionResult result = EvaluateMultiCondition(instructions, header);
        if (result == MultiConditionResult::Incomplete)
        {
          ERROR_LOG("Incomplete multi conditional instruction");
          return;
        }
        if (result == MultiConditionResult::IncorrectCondition)
        {
          ERROR_LOG("Incorrect conditional instruction (see chtdb.txt for supported instructions)");
          return;
        }
        // The first line after the conditions, where the branch begins: a header at 4 with two
        // conditions has its branch at 7.
        const u32 after = header + (instructions[header].value_word & 0xFFu) + 1;
        if (result == MultiConditionResult::True)
        {
          next = after;
          break;
        }

        // The false path goes on after an else line, tries the next else-if, or ends with its block.
        u32 scan = after;
        // The marks are recognised by the value word alone, whatever the code byte of the line,
        // whereas the terminator needs both words.
        while (scan < count && instructions[scan].value_word != ELSE_VALUE &&
               (instructions[scan].value_word >> 8) != ELSE_IF_VALUE_HIGH && !IsBlockTerminator(instructions[scan]))
        {
          scan++;
        }
        // With neither another branch nor a terminator, nothing is left to run.
        if (scan == count)
          return;
        if ((instructions[scan].value_word >> 8) == ELSE_IF_VALUE_HIGH)
        {
          // An else-if line has its mode and count in the same places as the opening line, so it
          // becomes the header of the next round. The scan always moves past the current header,
          // so the loop ends.
          header = scan;
          continue;
        }
        // An else line and a terminator are treated alike: execution continues right after either.
        next = scan + 1;
        break;
      }
      break;
    }

    default:
      // An unknown code is reported and passed over. The lines after it still run.
      ERROR_LOG("Unhandled instruction code 0x{:02X} ({:08X} {:08X})", CodeByte(inst), inst.code_word, inst.value_word);
      break;
    }
    index = next;
  }
}

// Undoes what outlasts a code that is no longer applied. The lines are walked without evaluating
// any condition, so it also covers parts that a condition has kept from running.
void CheatCode::ApplyOnDisable() const
{
  const u32 count = static_cast<u32>(instructions.size());
  u32 index = 0;
  while (index < count)
  {
    const Instruction& inst = instructions[index];
    const InstructionCode code = Code(inst);
    u32 next = index + 1;
    switch (code)
    {
    case InstructionCode::Slide:
    case InstructionCode::ImprovedSlide:
    case InstructionCode::MemoryCopy:
    case InstructionCode::ForceRangeTwoLines16:
      // The step widths have to agree with those in Apply. Otherwise the data lines of these
      // instructions would be read as instructions and could clear a patch slot or change memory.
      next = index + 2;
      break;
    case InstructionCode::FindAndReplace:
      // May go past the end if the code is cut short, which the loop condition handles.
      next = index + 5;
      break;
    case InstructionCode::RegisterOperation:
    {
      const u32 sub = (inst.code_word >> 16) & 0xFFu;
      // Any one of the three patch operations clears the whole slot named in its low byte. The
      // lines for the other two parts then find it inactive, which costs nothing.
      if (sub >= 0xE1 && sub <= 0xE3)
        CheatInstructionPatches::Clear(static_cast<u8>(inst.code_word));
      break;
    }
    case InstructionCode::ReplaceIfEqual16Undoable:
    {
      const u32 a = Address(inst);
      // The reverse of the write in Apply: for 12345678 memory goes back from 0x5678 to 0x1234. If
      // the game has stored something else since then, it is left alone.
      if (Read<u16>(a) == static_cast<u16>(inst.value_word))
        Write<u16>(a, static_cast<u16>(inst.value_word >> 16));
      break;
    }

    // These leave nothing to undo here. They are listed one by one so that the default branch can
    // still report unknown code bytes.
    case InstructionCode::Nop:
    case InstructionCode::Increment16:
    case InstructionCode::Decrement16:
    case InstructionCode::ScratchpadWrite16:
    case InstructionCode::Increment8:
    case InstructionCode::Decrement8:
    case InstructionCode::ConstantWrite8:
    case InstructionCode::Or8:
    case InstructionCode::AndNot8:
    case InstructionCode::RegisterCondition:
    case InstructionCode::Increment32:
    case InstructionCode::Decrement32:
    case InstructionCode::ConstantWrite16:
    case InstructionCode::Or16:
    case InstructionCode::AndNot16:
    case InstructionCode::ConstantWrite32:
    case InstructionCode::Or32:
    case InstructionCode::AndNot32:
    case InstructionCode::IfEqual32:
    case InstructionCode::IfNotEqual32:
    case InstructionCode::IfLess32:
    case InstructionCode::IfGreater32:
    case InstructionCode::BlockIfEqual32:
    case InstructionCode::ScratchpadWrite32:
    case InstructionCode::ReplaceIfEqual16:
    case InstructionCode::BlockIfEqual16:
    case InstructionCode::Delay:
    case InstructionCode::BlockIfLess8:
    case InstructionCode::BlockIfGreater8:
    case InstructionCode::BlockIfLess16:
    case InstructionCode::BlockIfGreater16:
    case InstructionCode::IfEqual16:
    case InstructionCode::IfNotEqual16:
    case InstructionCode::IfLess16:
    case InstructionCode::IfGreater16:
    case InstructionCode::IfButtons:
    case InstructionCode::BlockIfButtons:
    case InstructionCode::BlockIfNotButtons:
    case InstructionCode::BitJoker:
    case InstructionCode::IfEqual8:
    case InstructionCode::IfNotEqual8:
    case InstructionCode::IfLess8:
    case InstructionCode::IfGreater8:
    case InstructionCode::ForceRange8:
    case InstructionCode::Clamp16:
    case InstructionCode::ForceRange16:
    case InstructionCode::Toggle16:
    case InstructionCode::MultiCondition:
      break;

    default:
      ERROR_LOG("Unhandled instruction code 0x{:02X} ({:08X} {:08X})", CodeByte(inst), inst.code_word, inst.value_word);
      break;
    }
    index = next;
  }
}

// The registers do not belong to the list: creating one also clears the values that codes of
// another list still count on.
CheatList::CheatList()
{
  s_cht_register.fill(0);
}

CheatList::~CheatList() = default;

// Runs the enabled codes in list order, so a later code sees memory and registers as the earlier
// ones left them. Only the enabled flag is checked, not the activation.
void CheatList::Apply()
{
  if (!m_master_enable)
    return;
  for (const CheatCode& code : m_codes)
  {
    if (code.enabled)
      code.Apply();
  }
}

// Runs a single code once on request, whether or not it is enabled and whatever the master switch
// says. An index out of range is ignored.
void CheatList::ApplyCode(u32 index)
{
  if (index < m_codes.size())
    m_codes[index].Apply();
}

u32 CheatList::GetEnabledCodeCount() const
{
  u32 count = 0;
  for (const CheatCode& code : m_codes)
    count += code.enabled ? 1 : 0;
  return count;
}

void CheatList::AddCode(CheatCode code)
{
  m_codes.push_back(std::move(code));
}

// Replaces a code or, with the index just past the last one, appends it. A larger index is
// ignored, so the list never gets gaps.
void CheatList::SetCode(u32 index, CheatCode code)
{
  if (index < m_codes.size())
    m_codes[index] = std::move(code);
  else if (index == m_codes.size())
    m_codes.push_back(std::move(code));
}

// The index must be below the number of codes, since erase needs an iterator to an existing
// element. Later codes move down by one, so indices and pointers held for them no longer fit.
void CheatList::RemoveCode(u32 index)
{
  m_codes.erase(m_codes.begin() + index);
}

void CheatList::SetCodeEnabled(u32 index, bool enabled)
{
  // Acts only on a real change, so disabling a code twice does not run its undo step twice.
  if (index >= m_codes.size() || m_codes[index].enabled == enabled)
    return;
  m_codes[index].enabled = enabled;
  if (!enabled)
    m_codes[index].ApplyOnDisable();
}

// Sets the flag only; the code's instructions take effect with the next Apply.
void CheatList::EnableCode(u32 index)
{
  if (index < m_codes.size() && !m_codes[index].enabled)
    m_codes[index].enabled = true;
}

void CheatList::DisableCode(u32 index)
{
  if (index < m_codes.size() && m_codes[index].enabled)
  {
    m_codes[index].enabled = false;
    m_codes[index].ApplyOnDisable();
  }
}

// Lists each group name once, in the order of first appearance in the list.
std::vector<std::string> CheatList::GetCodeGroups() const
{
  std::vector<std::string> groups;
  for (const CheatCode& code : m_codes)
  {
    if (std::find(groups.begin(), groups.end(), code.group) == groups.end())
      groups.push_back(code.group);
  }
  return groups;
}

// Returns the first code with exactly this name, in any group. The pointer leads into the list's
// own storage, so adding or removing codes can make it invalid.
const CheatCode* CheatList::FindCode(std::string_view name) const
{
  for (const CheatCode& code : m_codes)
  {
    if (code.description == name)
      return &code;
  }
  return nullptr;
}

const CheatCode* CheatList::FindCode(std::string_view group, std::string_view name) const
{
  for (const CheatCode& code : m_codes)
  {
    if (code.group == group && code.description == name)
      return &code;
  }
  return nullptr;
}

void CheatList::MergeList(const CheatList& other)
{
  // Counted first, so that merging a list into itself adds nothing and never reads a moved vector.
  const u32 count = other.GetCodeCount();
  for (u32 i = 0; i < count; i++)
  {
    const CheatCode& code = other.m_codes[i];
    // Group and name together identify a code. If both exist already, the list's own version stays
    // and the other one is ignored.
    if (!FindCode(code.group, code.description))
    {
      CheatCode copy = code;
      m_codes.push_back(std::move(copy));
    }
  }
}

// Splits the text at line feeds and hands each line on without its leading and trailing white space; empty lines
// are left out. The callback also gets the line as it stands, for readers that look at its first character.
template<typename Callback>
static void ForEachLine(std::string_view text, const Callback& callback)
{
  while (!text.empty())
  {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = (end == std::string_view::npos) ? std::string_view() : text.substr(end + 1);
    const std::string_view line = StripSpace(raw);
    if (!line.empty())
      callback(line, raw);
  }
}

static bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
  return text.size() >= prefix.size() && StringUtil::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// A code needs a name and at least one instruction. The loaders test this before storing one,
// which drops headers without a body as well as instructions before the first header.
static bool IsComplete(const CheatCode& code)
{
  return !code.instructions.empty() && !code.description.empty();
}

// The first telling line decides. A text that begins with "#Name" and then "80012345 0001" is
// EPSXe, because lines starting with # occur in more than one layout and are skipped. Lines that
// start with anything else, such as a letter, are passed over and the search goes on.
CheatList::Format CheatList::DetectFileFormat(std::string_view text)
{
  Format format = Format::Undetermined;
  bool decided = false;
  ForEachLine(text,
              [&](std::string_view line, std::string_view raw)
              {
                // Returning leaves just the callback for this line, and ForEachLine cannot be
                // stopped from inside. The flag keeps later lines from overruling the first
                // decision.
                if (decided || line.front() == '#' || line.front() == ';')
                  return;
                // Tested on the line as it stands, so the word has to begin in the first column.
                if (raw.substr(0, 6) == "cheats")
                  format = Format::Libretro;
                else if (line.front() == '[')
                  format = Format::PCSXR;
                else if (line.front() >= '0' && line.front() <= '9')
                  format = Format::EPSXe;
                else
                  return;
                decided = true;
              });
  return format;
}

// No value means that the file could not be read or is empty. A file with text but no telling line
// gives Undetermined instead.
std::optional<CheatList::Format> CheatList::DetectFileFormat(const char* path)
{
  const std::optional<std::string> text = FileSystem::ReadFileToString(path);
  if (!text.has_value() || text->empty())
    return std::nullopt;
  return DetectFileFormat(std::string_view(*text));
}

bool CheatList::LoadFromFile(const char* path, Format format)
{
  if (!FileSystem::FileExists(path))
    return false;
  const std::optional<std::string> text = FileSystem::ReadFileToString(path);
  if (!text.has_value())
    return false;
  // An existing but empty file counts as loaded and adds no codes, unlike a missing or unreadable
  // one.
  if (text->empty())
    return true;
  return LoadFromString(*text, format);
}

bool CheatList::LoadFromString(std::string_view text, Format format)
{
  // Detection may end in Undetermined, which the switch then rejects. The loaders append to the
  // codes already present and report whether the list holds any code at all.
  if (format == Format::Autodetect)
    format = DetectFileFormat(text);
  switch (format)
  {
  case Format::PCSXR:
    return LoadFromPCSXRString(text);
  case Format::Libretro:
    return LoadFromLibretroString(text);
  case Format::EPSXe:
    return LoadFromEPSXeString(text);
  default:
    return false;
  }
}

bool CheatList::LoadFromPCSXRFile(const char* path)
{
  const std::optional<std::string> text = FileSystem::ReadFileToString(path);
  if (!text.has_value() || text->empty())
    return false;
  return LoadFromPCSXRString(*text);
}

bool CheatList::LoadFromPCSXRString(std::string_view text)
{
  // Group, comments and activation lines describe the code whose header follows them.
  CheatCode current;
  // Kept apart from current, because when these lines are read current is still the previous code,
  // which is stored only at the next header.
  std::string pending_group;
  std::string pending_comments;
  CheatCode::Activation pending_activation = CheatCode::Activation::EndFrame;

  ForEachLine(text,
              [&](std::string_view line, std::string_view raw)
              {
                if (StartsWithNoCase(line, "#group="))
                {
                  // Blanks at the end are part of the name, as the writer wrote it.
                  std::string_view value = raw.substr(raw.find('#') + 7);
                  // The unstripped line still carries the CR of a CR LF line end, which must not
                  // become part of the name.
                  if (!value.empty() && value.back() == '\r')
                    value.remove_suffix(1);
                  pending_group = value;
                }
                else if (StartsWithNoCase(line, "#type="))
                {
                }
                else if (StartsWithNoCase(line, "#activation="))
                {
                  // Only the exact word Manual, twelve characters after the start of the line,
                  // selects manual activation. Any other text falls back to the frame end.
                  pending_activation =
                      (line.substr(12) == "Manual") ? CheatCode::Activation::Manual : CheatCode::Activation::EndFrame;
                }
                else if (line.front() == '"' || line.front() == '#' || line.front() == '/' || line.front() == ';')
                {
                  // Each comment line gets its line feed back, so the writer can put out the whole
                  // text unchanged.
                  pending_comments.append(line);
                  pending_comments.push_back('\n');
                }
                else if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
                {
                  // A header ends the code before it. Moving it into the list leaves current in an
                  // unspecified state, hence the fresh CheatCode that follows.
                  if (IsComplete(current))
                    m_codes.push_back(std::move(current));
                  current = CheatCode();
                  current.group = pending_group.empty() ? std::string("Ungrouped") : std::move(pending_group);
                  current.comments = std::move(pending_comments);
                  // Moved-from strings have no guaranteed content, so they are cleared explicitly.
                  // Otherwise they could leak into the next code.
                  pending_group.clear();
                  pending_comments.clear();
                  current.activation = pending_activation;
                  // Back to the default, so that a code without an activation line does not
                  // inherit the previous one's.
                  pending_activation = CheatCode::Activation::EndFrame;

                  std::string_view name = line.substr(1, line.size() - 2);
                  // A leading asterisk marks an enabled code and is not part of the name.
                  // "[*\*Star]" is therefore an enabled code named "*Star", its second asterisk
                  // being protected by the backslash.
                  current.enabled = (!name.empty() && name.front() == '*');
                  if (current.enabled)
                    name.remove_prefix(1);
                  // The writer escapes a name's own leading '*' or backslash so that it is not read as the flag.
                  if (name.size() >= 2 && name.front() == '\\' && (name[1] == '*' || name[1] == '\\'))
                    name.remove_prefix(1);
                  current.description = name;
                }
                else if (const std::optional<CheatCode::Instruction> inst = ParseInstructionLine(line))
                {
                  current.instructions.push_back(*inst);
                }
              });

  if (IsComplete(current))
  {
    // No header follows the last code, so comments gathered after its own header are added to it
    // and not lost.
    current.comments.append(pending_comments);
    m_codes.push_back(std::move(current));
  }

  INFO_LOG("Loaded {} cheats (PCSXR format)", m_codes.size());
  return !m_codes.empty();
}

bool CheatList::LoadFromLibretroFile(const char* path)
{
  const std::optional<std::string> text = FileSystem::ReadFileToString(path);
  if (!text.has_value() || text->empty())
    return false;
  return LoadFromLibretroString(*text);
}

bool CheatList::LoadFromLibretroString(std::string_view text)
{
  // Views into the text, collected first because the count and the parts of a cheat may stand in
  // any order in the file.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  ForEachLine(text,
              [&pairs](std::string_view line, std::string_view)
              {
                const size_t equals = line.find('=');
                // Needs at least one character on each side of the equals sign; other lines are
                // ignored.
                if (equals == 0 || equals == std::string_view::npos || equals + 1 >= line.size())
                  return;
                std::string_view key = StripSpace(line.substr(0, equals));
                std::string_view value = StripSpace(line.substr(equals + 1));
                if (value.empty())
                  return;
                if (value.front() == '"')
                {
                  // An opening quotation mark without a closing one makes the line unusable. The
                  // length check keeps a single mark from counting as both.
                  if (value.size() < 2 || value.back() != '"')
                    return;
                  value = value.substr(1, value.size() - 2);
                }
                pairs.emplace_back(key, value);
              });

  const auto find = [&pairs](std::string_view key) -> std::optional<std::string_view>
  {
    for (const auto& [k, v] : pairs)
    {
      // Keys are compared without regard to case, and the first pair wins if a key occurs twice.
      if (StringUtil::EqualNoCase(k, key))
        return v;
    }
    return std::nullopt;
  };

  // The count's leading digits; nothing after them counts.
  const std::optional<std::string_view> count_text = find("cheats");
  if (!count_text.has_value())
    return false;
  u64 count = 0;
  size_t digits = 0;
  for (; digits < count_text->size() && (*count_text)[digits] >= '0' && (*count_text)[digits] <= '9'; digits++)
  {
    count = count * 10 + static_cast<u32>((*count_text)[digits] - '0');
    // Checked after each digit, so count is never above 32 bits when it is multiplied by ten and
    // the 64-bit product cannot overflow.
    if (count > 0xFFFFFFFFu)
      return false;
  }
  if (digits == 0 || count == 0)
    return false;

  // The count comes from the file, so walk the numbers that its keys name (in one pass, the first pair of a key
  // winning) rather than every number up to the count.
  struct Entry
  {
    std::optional<std::string_view> desc, code, enable;
  };
  // Ordered by number, so the cheats are added in that order even when the file lists them
  // otherwise.
  std::map<u32, Entry> entries;
  for (const auto& [key, value] : pairs)
  {
    static constexpr std::string_view prefix = "cheat";
    if (key.size() <= prefix.size() || !StringUtil::EqualNoCase(key.substr(0, prefix.size()), prefix))
      continue;
    size_t pos = prefix.size();
    u64 index = 0;
    const size_t first_digit = pos;
    // Reading stops once the number exceeds 32 bits, which rules out an overflow. Such an index is
    // then turned down, as count is never that large. The key "cheats" has no digit after the
    // prefix and is turned down too.
    for (; pos < key.size() && key[pos] >= '0' && key[pos] <= '9' && index <= 0xFFFFFFFFu; pos++)
      index = index * 10 + static_cast<u32>(key[pos] - '0');
    // The names are made with plain decimal numbers: no sign, no leading zero.
    if (pos == first_digit || index >= count || (key[first_digit] == '0' && pos - first_digit > 1))
      continue;
    const std::string_view suffix = key.substr(pos);
    Entry& entry = entries[static_cast<u32>(index)];
    std::optional<std::string_view>* field = StringUtil::EqualNoCase(suffix, "_desc")     ? &entry.desc
                                             : StringUtil::EqualNoCase(suffix, "_code")   ? &entry.code
                                             : StringUtil::EqualNoCase(suffix, "_enable") ? &entry.enable
                                                                                          : nullptr;
    // A part that is already set stays, so the first of two equal keys wins here as well.
    if (field && !field->has_value())
      *field = value;
  }
  if (entries.size() < count)
    WARNING_LOG("The file names {} cheats, but only {} have any of desc/code/enable", count, entries.size());

  for (const auto& [i, entry] : entries)
  {
    const std::optional<std::string_view>& desc = entry.desc;
    const std::optional<std::string_view>& code_text = entry.code;
    const std::optional<std::string_view>& enable = entry.enable;
    if (!desc.has_value() || !code_text.has_value() || !enable.has_value())
    {
      WARNING_LOG("Missing desc/code/enable for cheat {}", i);
      continue;
    }

    CheatCode code;
    code.group = "Ungrouped";
    code.description = *desc;
    // An enable value that cannot be read as a boolean leaves the cheat switched off instead of
    // rejecting it.
    code.enabled = StringUtil::FromChars<bool>(*enable).value_or(false);
    // The text is copied into a string because the parser uses strtoul, which needs a terminating
    // zero that a view into the file does not have.
    if (ParseLibretroCheat(&code, std::string(*code_text).c_str()))
      m_codes.push_back(std::move(code));
  }

  INFO_LOG("Loaded {} cheats (libretro format)", m_codes.size());
  return !m_codes.empty();
}

// Reads pairs of hexadecimal numbers joined by separators, so "80012345+0001+80012347+0002" adds
// two instructions. On a malformed part it stops with a warning and keeps the pairs read before
// it; the result says whether the code has any instruction.
bool CheatList::ParseLibretroCheat(CheatCode* code, const char* text)
{
  if (!text)
    return !code->instructions.empty();

  const auto is_separator = [](char ch) { return ch == ' ' || ch == '+' || ch == '-' || ch == ':'; };
  const std::string_view whole(text);
  const auto read_number = [&whole](size_t* pos)
  {
    // As strtoul with base 16 reads it: white space and a sign first, then the digits.
    char* end;
    // If there is no number at the position, strtoul returns 0 and sets end to where it started,
    // so pos stays put and the separator checks below decide.
    const u32 value = static_cast<u32>(std::strtoul(whole.data() + *pos, &end, 16));
    *pos = static_cast<size_t>(end - whole.data());
    return value;
  };

  size_t pos = 0;
  for (;;)
  {
    const u32 first = read_number(&pos);
    // A code word has to be followed by a separator, so a text that ends after the first number of
    // a pair is malformed.
    if (pos >= whole.size() || !is_separator(whole[pos]))
    {
      WARNING_LOG("Malformed code '{}'", whole);
      break;
    }
    pos++;
    const u32 second = read_number(&pos);
    // After the value word either the text ends or a separator leads to the next pair.
    if (pos < whole.size() && !is_separator(whole[pos]))
    {
      WARNING_LOG("Malformed code '{}'", whole);
      break;
    }
    code->instructions.push_back({first, second});
    if (pos >= whole.size())
      break;
    pos++;
  }
  return !code->instructions.empty();
}

bool CheatList::LoadFromEPSXeString(std::string_view text)
{
  CheatCode current;
  ForEachLine(text,
              [&](std::string_view line, std::string_view)
              {
                if (line.front() == ';')
                  return;
                if (line.front() == '#')
                {
                  if (IsComplete(current))
                    m_codes.push_back(std::move(current));
                  current = CheatCode();
                  const std::string_view name = line.substr(1);
                  // The name is split at the first backslash: "#A\B\C" gives group A and name
                  // "B\C". The package loader splits at the last one instead and would give group
                  // "A\B" and name "C".
                  const size_t split = name.find('\\');
                  if (split != std::string_view::npos)
                  {
                    current.group = name.substr(0, split);
                    current.description = name.substr(split + 1);
                  }
                  else
                  {
                    current.group = "Ungrouped";
                    current.description = name;
                  }
                  return;
                }
                if (const std::optional<CheatCode::Instruction> inst = ParseInstructionLine(line))
                  current.instructions.push_back(*inst);
              });
  if (IsComplete(current))
    m_codes.push_back(std::move(current));

  INFO_LOG("Loaded {} cheats (EPSXe format)", m_codes.size());
  return !m_codes.empty();
}

bool CheatList::SaveToPCSXRFile(const char* path)
{
  Error error;
  // The text goes to a temporary file that takes the place of the real one only on commit, so a
  // cheat file is never left half written.
  FileSystem::AtomicRenamedFile fp = FileSystem::CreateAtomicRenamedFile(path, "wb", &error);
  if (!fp)
    return false;

  for (const CheatCode& code : m_codes)
  {
    // A line break in a name would split its line.
    const auto one_line = [](std::string text)
    {
      std::replace_if(
          text.begin(), text.end(), [](char ch) { return ch == '\n' || ch == '\r'; }, ' ');
      return text;
    };
    std::string description = one_line(code.description);
    // Without the extra backslash a name such as "*Star" would be read back as the enabled code
    // "Star". A leading backslash is protected in the same way.
    if (!description.empty() && (description.front() == '*' || description.front() == '\\'))
      description.insert(description.begin(), '\\');
    const std::string group = one_line(code.group);

    // Comments, group, type and activation go before the header, because the loader attaches what
    // it has gathered to the next header it meets.
    std::fputs(code.comments.c_str(), fp.get());
    std::fprintf(fp.get(), "#group=%s\n", group.c_str());
    std::fprintf(fp.get(), "#type=%s\n", CheatCode::GetTypeName(code.type));
    std::fprintf(fp.get(), "#activation=%s\n", CheatCode::GetActivationName(code.activation));
    std::fprintf(fp.get(), "[%s%s]\n", code.enabled ? "*" : "", description.c_str());
    // The value's four digits are a minimum: 5 is written as 0005, while 12345678 is written in
    // full, so no bits are lost.
    for (const CheatCode::Instruction& inst : code.instructions)
      std::fprintf(fp.get(), "%08X %04X\n", inst.code_word, inst.value_word);
    std::fputs("\n", fp.get());
  }

  // A failed write leaves the old file in place.
  if (std::fflush(fp.get()) != 0 || std::ferror(fp.get()))
  {
    // The output is buffered, so a full disk may show only at the flush. It is therefore flushed
    // and checked before the temporary file may replace the old one.
    FileSystem::DiscardAtomicRenamedFile(fp);
    return false;
  }
  return FileSystem::CommitAtomicRenamedFile(fp, &error);
}

bool CheatList::LoadFromPackage(std::string_view serial, const char* package_name)
{
  const std::optional<std::string> package = Host::ReadResourceFileToString(package_name, false);
  if (!package)
    return false;

  // This view and the lines cut from it point into package, which has to stay alive until the
  // function returns.
  std::string_view text = *package;
  const auto next_line = [&text]()
  {
    const size_t end = text.find('\n');
    const std::string_view line = StripSpace(text.substr(0, end));
    text = (end == std::string_view::npos) ? std::string_view() : text.substr(end + 1);
    return line;
  };

  bool found = false;
  while (!text.empty() && !found)
  {
    const std::string_view line = next_line();
    // A section begins with a colon and the serial. The rest of the line has to match exactly, so
    // a serial that is merely a prefix of another does not match.
    found = (line.size() >= 2 && line.front() == ':' && line.substr(1) == serial);
  }
  if (!found)
  {
    WARNING_LOG("No codes found in package for {}", serial);
    return false;
  }

  // Serial lines before the first header or instruction name the same game; any later one ends the section, so
  // incomplete codes never read into the next game's.
  CheatCode current;
  bool started = false;
  while (!text.empty())
  {
    const std::string_view line = next_line();
    // A single character cannot be a serial, a named header or a full instruction, so such lines
    // are skipped along with the comments.
    if (line.size() < 2 || line.front() == ';')
      continue;

    if (line.front() == ':')
    {
      if (started)
        break;
      continue;
    }

    started = true;
    if (line.front() == '#')
    {
      // Only a finished code is stored and replaced by a fresh one. After a header without
      // instructions current stays as it is, so its group carries over to the next header if that
      // one names no group.
      if (IsComplete(current))
      {
        m_codes.push_back(std::move(current));
        current = CheatCode();
      }
      const std::string_view name = line.substr(1);
      const size_t split = name.rfind('\\');
      if (split != std::string_view::npos)
      {
        current.group = name.substr(0, split);
        current.description = name.substr(split + 1);
      }
      else
      {
        // The default applies only when no group was carried over: "#A\B" followed directly by
        // "#C" puts C into group A.
        if (current.group.empty())
          current.group = "Ungrouped";
        current.description = name;
      }
    }
    else if (const std::optional<CheatCode::Instruction> inst = ParseInstructionLine(line))
    {
      current.instructions.push_back(*inst);
    }
  }
  if (IsComplete(current))
    m_codes.push_back(std::move(current));

  INFO_LOG("Loaded {} codes from package for {}", m_codes.size(), serial);
  return !m_codes.empty();
}
