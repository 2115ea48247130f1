#pragma once

#include "common/types.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Replacement words for instructions fetched from RAM, in 256 slots. A slot acts once it has an address, the word
// expected there and the word to run instead; data reads still see RAM.
namespace CheatInstructionPatches
{

// True while at least one slot is active; tested on every instruction fetch.
extern bool g_any_active;

// One bit per word within a 16 KiB window (address bits 2-13), set where an active slot's address falls, so that
// most fetches are passed without looking at the slots. Every mirror and segment shares those address bits.
inline constexpr u32 ADDRESS_FILTER_BITS = 4096;
extern std::array<u64, ADDRESS_FILTER_BITS / 64> g_address_filter;

// False when no word of the 16-byte cache line holding the address can be patched.
inline bool MayPatchLine(u32 address)
{
  const u32 bit = (address >> 2) & (ADDRESS_FILTER_BITS - 4);
  return ((g_address_filter[bit / 64] >> (bit % 64)) & 0xFu) != 0;
}

// The active slots' answer for a fetch that the filter lets through.
u32 ApplyToSlots(u32 address, u32 word);

// The word the CPU runs for the word fetched at a virtual address.
inline u32 Apply(u32 address, u32 word)
{
  const u32 bit = (address >> 2) & (ADDRESS_FILTER_BITS - 1);
  if (!((g_address_filter[bit / 64] >> (bit % 64)) & 1))
    return word;
  return ApplyToSlots(address, word);
}

// A RAM address (any segment or mirror); any other address leaves the slot without one.
void SetAddress(u8 slot, u32 address);
void SetExpected(u8 slot, u32 word);
void SetReplacement(u8 slot, u32 word);
void Clear(u8 slot);
void ClearAll();

} // namespace CheatInstructionPatches

// One named list of cheat instructions; the name is what the user sees and what patches are enabled by.
struct CheatCode
{
  enum class Type : u8
  {
    Gameshark = 0,
  };

  enum class Activation : u8
  {
    Manual = 0,
    EndFrame = 1,
  };

  struct Instruction
  {
    u32 code_word = 0;  // code byte in bits 24-31, address in bits 0-23
    u32 value_word = 0; // operand
  };

  static const char* GetTypeName(Type type);
  static std::optional<Type> ParseTypeName(const char* name);
  static const char* GetTypeDisplayName(Type type);
  static const char* GetActivationName(Activation activation);
  static std::optional<Activation> ParseActivationName(const char* name);
  static const char* GetActivationDisplayName(Activation activation);

  std::string group;
  std::string description;
  std::vector<Instruction> instructions;
  std::string comments;
  Type type = Type::Gameshark;
  Activation activation = Activation::EndFrame;
  bool enabled = false;

  // One instruction per line, two hexadecimal words each; false (and the list unchanged) without any.
  std::string GetInstructionsAsString() const;
  bool SetInstructionsFromString(std::string_view text);

  // Where a run of single-line conditionals that starts at index continues when it fails: past the conditionals
  // and one more line.
  u32 GetNextNonConditionalInstruction(u32 index) const;

  // Runs the instructions once.
  void Apply() const;

  // Undoes what can be undone when the code is switched off: empties its patch slots, restores its A7 writes.
  void ApplyOnDisable() const;
};

// An ordered list of cheat codes with a master switch.
class CheatList
{
public:
  CheatList();
  ~CheatList();

  // Applies the enabled codes once.
  void Apply();

  u32 GetEnabledCodeCount() const;

  u32 GetCodeCount() const { return static_cast<u32>(m_codes.size()); }
  CheatCode& GetCode(u32 index) { return m_codes[index]; }
  const CheatCode& GetCode(u32 index) const { return m_codes[index]; }

  // Appends without looking for a code of the same name.
  void AddCode(CheatCode code);
  void RemoveCode(u32 index);

  // Appends the codes of the serial's section of a built-in package such as "chtdb.txt"; true when the list then
  // holds a code.
  bool LoadFromPackage(std::string_view serial, const char* package_name);

private:
  std::vector<CheatCode> m_codes;
};
