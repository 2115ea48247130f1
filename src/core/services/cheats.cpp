#include "core/services/cheats.h"

#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/system/host.h"

#include <cstdlib>
#include <optional>

LOG_CHANNEL(Cheats);

// STAND-IN(cheats): codes run only the plain memory writes (conditionals, joker, slides and instruction patches do
// nothing), and no instruction patch is ever active / the cheat instruction interpreter replaces it.

bool CheatInstructionPatches::g_any_active = false;

u32 CheatInstructionPatches::Apply(u32 address, u32 word)
{
  return word;
}

void CheatInstructionPatches::ClearAll() {}

static bool IsHexDigit(char ch)
{
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

static bool IsSpace(char ch)
{
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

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
  if (pos + 2 < line.size() && line[pos] == '0' && (line[pos + 1] | 0x20) == 'x' && IsHexDigit(line[pos + 2]))
    pos += 2;

  u64 value = 0;
  for (; pos < line.size() && IsHexDigit(line[pos]); pos++)
  {
    const char ch = line[pos];
    const u64 digit = (ch <= '9') ? static_cast<u64>(ch - '0') : static_cast<u64>((ch | 0x20) - 'a' + 10);
    value = (value >> 60) ? ~u64{0} : ((value << 4) | digit);
  }
  return static_cast<u32>(value);
}

// One instruction line: the first two hexadecimal numbers, anything else around them ignored.
static std::optional<CheatCode::Instruction> ParseInstructionLine(std::string_view line)
{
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

bool CheatCode::SetInstructionsFromString(std::string_view text)
{
  std::vector<Instruction> parsed;
  while (!text.empty())
  {
    const size_t end = text.find('\n');
    std::string_view line = StripSpace(text.substr(0, end));
    text = (end == std::string_view::npos) ? std::string_view() : text.substr(end + 1);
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

// Main RAM is the 24-bit addresses below 0x800000; the rest reach nothing.
static constexpr u32 MAIN_RAM_LIMIT = 0x800000;

static u8 Read8(u32 a)
{
  u8 v = 0;
  return (a < MAIN_RAM_LIMIT && CPU::SafeReadMemoryByte(0x80000000u | a, &v)) ? v : 0;
}

static u16 Read16(u32 a)
{
  u16 v = 0;
  return (a < MAIN_RAM_LIMIT && CPU::SafeReadMemoryHalfWord(0x80000000u | a, &v)) ? v : 0;
}

static u32 Read32(u32 a)
{
  u32 v = 0;
  return (a < MAIN_RAM_LIMIT && CPU::SafeReadMemoryWord(0x80000000u | a, &v)) ? v : 0;
}

static void Write8(u32 a, u8 v)
{
  if (a < MAIN_RAM_LIMIT)
    CPU::SafeWriteMemoryByte(0x80000000u | a, v);
}

static void Write16(u32 a, u16 v)
{
  if (a < MAIN_RAM_LIMIT)
    CPU::SafeWriteMemoryHalfWord(0x80000000u | a, v);
}

static void Write32(u32 a, u32 v)
{
  if (a < MAIN_RAM_LIMIT)
    CPU::SafeWriteMemoryWord(0x80000000u | a, v);
}

static u32 ScratchpadAddress(u32 x)
{
  return 0x1F800000u + (x & 0x3FFu);
}

void CheatCode::Apply() const
{
  for (const Instruction& inst : instructions)
  {
    const u32 a = inst.code_word & 0xFFFFFFu;
    const u32 v = inst.value_word;
    const u16 v16 = static_cast<u16>(v);
    const u8 v8 = static_cast<u8>(v);
    switch (inst.code_word >> 24)
    {
    case 0x10:
      Write16(a, static_cast<u16>(Read16(a) + v16));
      break;
    case 0x11:
      Write16(a, static_cast<u16>(Read16(a) - v16));
      break;
    case 0x1F:
      CPU::SafeWriteMemoryHalfWord(ScratchpadAddress(a), v16);
      break;
    case 0x20:
      Write8(a, static_cast<u8>(Read8(a) + v8));
      break;
    case 0x21:
      Write8(a, static_cast<u8>(Read8(a) - v8));
      break;
    case 0x30:
      Write8(a, v8);
      break;
    case 0x31:
      Write8(a, static_cast<u8>(Read8(a) | v8));
      break;
    case 0x32:
      Write8(a, static_cast<u8>(Read8(a) & ~v8));
      break;
    case 0x60:
      Write32(a, Read32(a) + v);
      break;
    case 0x61:
      Write32(a, Read32(a) - v);
      break;
    case 0x80:
      Write16(a, v16);
      break;
    case 0x81:
      Write16(a, static_cast<u16>(Read16(a) | v16));
      break;
    case 0x82:
      Write16(a, static_cast<u16>(Read16(a) & ~v16));
      break;
    case 0x90:
      Write32(a, v);
      break;
    case 0x91:
      Write32(a, Read32(a) | v);
      break;
    case 0x92:
      Write32(a, Read32(a) & ~v);
      break;
    case 0xA5:
      CPU::SafeWriteMemoryWord(ScratchpadAddress(a), v);
      break;
    default:
      break;
    }
  }
}

CheatList::CheatList() = default;

CheatList::~CheatList() = default;

void CheatList::Apply()
{
  for (const CheatCode& code : m_codes)
  {
    if (code.enabled)
      code.Apply();
  }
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

void CheatList::RemoveCode(u32 index)
{
  m_codes.erase(m_codes.begin() + index);
}

bool CheatList::LoadFromPackage(std::string_view serial, const char* package_name)
{
  const std::optional<std::string> package = Host::ReadResourceFileToString(package_name, false);
  if (!package)
    return false;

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
    found = (line.size() >= 2 && line.front() == ':' && line.substr(1) == serial);
  }
  if (!found)
  {
    WARNING_LOG("No codes found in package for {}", serial);
    return false;
  }

  CheatCode current;
  const auto complete = [&current]() { return !current.instructions.empty() && !current.description.empty(); };
  while (!text.empty())
  {
    const std::string_view line = next_line();
    if (line.size() < 2 || line.front() == ';')
      continue;

    if (line.front() == '#')
    {
      if (complete())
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
        if (current.group.empty())
          current.group = "Ungrouped";
        current.description = name;
      }
    }
    else if (line.front() == ':')
    {
      if (!m_codes.empty() || complete())
        break;
    }
    else if (const std::optional<CheatCode::Instruction> inst = ParseInstructionLine(line))
    {
      current.instructions.push_back(*inst);
    }
  }
  if (complete())
    m_codes.push_back(std::move(current));

  INFO_LOG("Loaded {} codes from package for {}", m_codes.size(), serial);
  return !m_codes.empty();
}
