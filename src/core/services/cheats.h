#pragma once

#include "common/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace CheatInstructionPatches
{

// True while at least one instruction patch is active; tested on every instruction fetch.
extern bool g_any_active;

// The patched word for an instruction fetched from RAM, or word unchanged.
u32 Apply(u32 address, u32 word);

// Removes every instruction patch that cheats placed into the CPU's code.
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

  std::string group;
  std::string description;
  std::vector<Instruction> instructions;
  std::string comments;
  Type type = Type::Gameshark;
  Activation activation = Activation::EndFrame;
  bool enabled = false;

  // One instruction per line, two hexadecimal words each; false (and the list unchanged) without any.
  bool SetInstructionsFromString(std::string_view text);

  // Runs the instructions once.
  void Apply() const;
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
