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

// An ordered list of cheat codes with a master switch. Cheat files come in three shapes: the bracket format
// ("#group=" lines and "[*Name]" headers, also the one lists are written in), the libretro format ("cheats = N")
// and the backslash format ("#Group\Name" headers).
class CheatList
{
public:
  enum class Format : u8
  {
    Autodetect,
    PCSXR,
    Libretro,
    EPSXe,
    Undetermined,
  };

  // Also sets every cheat register to 0.
  CheatList();
  ~CheatList();

  bool GetMasterEnable() const { return m_master_enable; }
  void SetMasterEnable(bool enable) { m_master_enable = enable; }

  // Applies the enabled codes once, while the master switch is on.
  void Apply();

  // Applies one code once, whether it is enabled or not.
  void ApplyCode(u32 index);

  u32 GetEnabledCodeCount() const;

  u32 GetCodeCount() const { return static_cast<u32>(m_codes.size()); }
  CheatCode& GetCode(u32 index) { return m_codes[index]; }
  const CheatCode& GetCode(u32 index) const { return m_codes[index]; }

  // Appends without looking for a code of the same name.
  void AddCode(CheatCode code);
  // Replaces a code, or appends at index = count; a larger index does nothing.
  void SetCode(u32 index, CheatCode code);
  void RemoveCode(u32 index);

  // Switching a code off runs its undo pass; switching it on lets the next frame apply it.
  void SetCodeEnabled(u32 index, bool enabled);
  void EnableCode(u32 index);
  void DisableCode(u32 index);

  // The distinct groups in order of first appearance.
  std::vector<std::string> GetCodeGroups() const;

  // The first code of that description (and group), or null.
  const CheatCode* FindCode(std::string_view name) const;
  const CheatCode* FindCode(std::string_view group, std::string_view name) const;

  // Appends copies of the other list's codes whose group and description this list does not hold yet.
  void MergeList(const CheatList& other);

  // The readers append to the list; true when the list then holds a code.
  bool LoadFromFile(const char* path, Format format);
  bool LoadFromString(std::string_view text, Format format);
  bool LoadFromPCSXRFile(const char* path);
  bool LoadFromPCSXRString(std::string_view text);
  bool LoadFromLibretroFile(const char* path);
  bool LoadFromLibretroString(std::string_view text);
  bool LoadFromEPSXeString(std::string_view text);

  // Appends the pairs of one libretro code string ("8009C6E4 03E7+8009C6E6 0000"); true when the code then has an
  // instruction.
  static bool ParseLibretroCheat(CheatCode* code, const char* text);

  // Writes the bracket format, replacing the file only once the whole list is written.
  bool SaveToPCSXRFile(const char* path);

  // From a text (pass a string view: a string literal picks the path form).
  static Format DetectFileFormat(std::string_view text);
  // From a file's content; empty when it cannot be read or is empty.
  static std::optional<Format> DetectFileFormat(const char* path);

  // Appends the codes of the serial's section of a built-in package such as "chtdb.txt"; true when the list then
  // holds a code.
  bool LoadFromPackage(std::string_view serial, const char* package_name);

private:
  std::vector<CheatCode> m_codes;
  bool m_master_enable = true;
};
