/*
 * Narrows down emulated memory to addresses whose values behave as wanted, and keeps a separate
 * list of watched addresses that can be held at a value. A first search walks the address range
 * and stores each match; later searches re-read just those matches, filter them against the values
 * of the search before and drop the rest. The watch list is refreshed by UpdateValues, which is
 * also where frozen entries are written back. Both halves share the helpers that read, extend and
 * write a value in its access width, and neither refreshes itself: values are as old as the last
 * call.
 */
#include "core/services/memory_scanner.h"

#include "core/cpu/cpu_core.h"

#include <algorithm>
#include <cstdlib>

namespace
{

// Value arithmetic and comparisons are done in the access's width: a byte counter going from 255 to 1 increased by 2.
u32 WidthMask(MemoryAccessSize size)
{
  switch (size)
  {
  case MemoryAccessSize::Byte:
    return 0xFFu;
  case MemoryAccessSize::HalfWord:
    return 0xFFFFu;
  default:
    return 0xFFFFFFFFu;
  }
}

// The value at an address in the access's width, extended to 32 bits; false, with the value untouched, when the
// address cannot be read.
bool ReadValue(u32 address, MemoryAccessSize size, bool is_signed, u32* value)
{
  switch (size)
  {
  case MemoryAccessSize::Byte:
  {
    u8 v;
    if (!CPU::SafeReadMemoryByte(address, &v))
      return false;
    *value = is_signed ? static_cast<u32>(static_cast<s32>(static_cast<s8>(v))) : v;
    return true;
  }
  case MemoryAccessSize::HalfWord:
  {
    u16 v;
    if (!CPU::SafeReadMemoryHalfWord(address, &v))
      return false;
    *value = is_signed ? static_cast<u32>(static_cast<s32>(static_cast<s16>(v))) : v;
    return true;
  }
  // A word already fills all 32 bits, so is_signed makes no difference here.
  case MemoryAccessSize::Word:
    return CPU::SafeReadMemoryWord(address, value);
  default:
    return false;
  }
}

// A re-read after which an unreadable byte or halfword reads 0 and an unreadable word keeps its last value.
void ReRead(u32 address, MemoryAccessSize size, bool is_signed, u32* value)
{
  if (!ReadValue(address, size, is_signed, value) && size != MemoryAccessSize::Word)
    *value = 0;
}

// Bytes and halfwords keep just the low bits of the value, so a sign-extended value can be passed
// as it is. The outcome of the write is not reported.
void WriteValue(u32 address, MemoryAccessSize size, u32 value)
{
  switch (size)
  {
  case MemoryAccessSize::Byte:
    CPU::SafeWriteMemoryByte(address, static_cast<u8>(value));
    break;
  case MemoryAccessSize::HalfWord:
    CPU::SafeWriteMemoryHalfWord(address, static_cast<u16>(value));
    break;
  case MemoryAccessSize::Word:
    CPU::SafeWriteMemoryWord(address, value);
    break;
  default:
    break;
  }
}

// The RAM test ignores the segment bits and takes the first 8 MiB of each 512 MiB, so 0x80010000
// passes like 0x00010000. The scratchpad mask drops bit 31 alone: 0x1F800000 and 0x9F800000 pass,
// 0xBF800000 does not. Hardware registers such as 0x1F801000 match none of the three.
bool IsScannedAddress(u32 address)
{
  const bool ram = (address & 0x1F800000u) == 0;
  const bool scratchpad = (address & 0x7FFFFC00u) == 0x1F800000u;
  const bool bios = (address & 0x1FF80000u) == 0x1FC00000u;
  return ram || scratchpad || bios;
}

// T decides the ordering: 0xFFFFFFFF is below 0 as s32 but the largest value as u32. The by-amount
// operators end in the default, as Filter answers them beforehand.
template<typename T>
bool Compare(MemoryScan::Operator op, T v, T l, T s)
{
  using Op = MemoryScan::Operator;
  switch (op)
  {
  case Op::Any:
    return true;
  case Op::LessThanLast:
    return v < l;
  case Op::LessEqualLast:
    return v <= l;
  case Op::GreaterThanLast:
    return v > l;
  case Op::GreaterEqualLast:
    return v >= l;
  case Op::NotEqualLast:
    return v != l;
  case Op::EqualLast:
    return v == l;
  case Op::Equal:
    return v == s;
  case Op::NotEqual:
    return v != s;
  case Op::LessThan:
    return v < s;
  case Op::LessEqual:
    return v <= s;
  case Op::GreaterThan:
    return v > s;
  case Op::GreaterEqual:
    return v >= s;
  default:
    return false;
  }
}

} // namespace

bool MemoryScan::Result::Filter(Operator op, u32 comp_value, bool is_signed, MemoryAccessSize size) const
{
  const u32 mask = WidthMask(size);
  // Masking the difference also removes the sign extension: a signed byte going from 127 to -128
  // gives 0xFFFFFF80 - 0x7F = 0xFFFFFF01, masked to an increase of 1.
  const u32 increase = (value - last_value) & mask;
  const u32 decrease = (last_value - value) & mask;
  const u32 amount = comp_value & mask;
  switch (op)
  {
  case Operator::DecreasedBy:
    return decrease == amount;
  case Operator::IncreasedBy:
    return increase == amount;
  case Operator::ChangedBy:
    return increase == amount || decrease == amount;
  default:
    break;
  }

  // These comparisons use all 32 bits, so comp_value must be extended the way ReadValue extends: a
  // signed byte of -1 is held as 0xFFFFFFFF and does not equal 0xFF.
  if (is_signed)
    return Compare<s32>(op, static_cast<s32>(value), static_cast<s32>(last_value), static_cast<s32>(comp_value));
  return Compare<u32>(op, value, last_value, comp_value);
}

// Sets value_changed against the previous reading, not against last_value, which stays as the
// baseline for the next search.
void MemoryScan::Result::UpdateValue(MemoryAccessSize size, bool is_signed)
{
  const u32 old_value = value;
  ReRead(address, size, is_signed, &value);
  value_changed = (value != old_value);
}

void MemoryScan::ResetSearch()
{
  results.clear();
}

void MemoryScan::Search()
{
  results.clear();
  switch (size)
  {
  case MemoryAccessSize::Byte:
    SearchBytes();
    break;
  case MemoryAccessSize::HalfWord:
    SearchHalfwords();
    break;
  case MemoryAccessSize::Word:
    SearchWords();
    break;
  default:
    break;
  }
}

void MemoryScan::SearchWithStep(u32 step)
{
  // 64-bit so that a range ending near 4 GiB cannot wrap the address and loop forever.
  for (u64 address = start_address; address < end_address; address += step)
  {
    const u32 a = static_cast<u32>(address);
    if (!IsScannedAddress(a))
      continue;

    // Unreadable addresses (KUSEG above 512 MiB) are passed over rather than reported as holding 0.
    u32 v;
    if (!ReadValue(a, size, is_signed, &v))
      continue;

    // With no earlier search, the value doubles as its own last value. EqualLast therefore keeps
    // every readable address, NotEqualLast keeps none, and ChangedBy matches just for an amount of
    // 0.
    const Result result{a, v, v, false};
    if (result.Filter(comparison, value, is_signed, size))
      results.push_back(result);
  }
}

void MemoryScan::SearchBytes()
{
  SearchWithStep(1);
}

void MemoryScan::SearchHalfwords()
{
  SearchWithStep(2);
}

void MemoryScan::SearchWords()
{
  SearchWithStep(4);
}

void MemoryScan::SearchAgain()
{
  ResultVector kept;
  kept.reserve(results.size());
  for (Result& result : results)
  {
    // The re-read has to come before the filter, while last_value still holds the value from the
    // previous search.
    result.UpdateValue(size, is_signed);
    if (result.Filter(comparison, value, is_signed, size))
    {
      // The baseline moves here alone, not on refreshes: a value found as 10, refreshed to 12 and
      // now read as 15 counts as increased by 5.
      result.last_value = result.value;
      kept.push_back(result);
    }
  }
  results = std::move(kept);
}

void MemoryScan::UpdateResultsValues()
{
  for (Result& result : results)
    result.UpdateValue(size, is_signed);
}

void MemoryScan::SetResultValue(u32 index, u32 new_value)
{
  if (index >= results.size())
    return;

  Result& result = results[index];
  if (result.value == new_value)
    return;

  // last_value is left alone, so the next search sees this edit as a change. The new value is
  // stored as passed, hence it should come in the extended form that reads produce.
  WriteValue(result.address, size, new_value);
  result.value = new_value;
  result.value_changed = true;
}

// Addresses are compared exactly, so two mirrors of one RAM location count as different entries.
// The pointer leads into the vector and may dangle once an entry is added or removed.
const MemoryWatchList::Entry* MemoryWatchList::GetEntryByAddress(u32 address) const
{
  const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [address](const Entry& entry) { return entry.address == address; });
  return (it != m_entries.end()) ? &*it : nullptr;
}

bool MemoryWatchList::AddEntry(std::string description, u32 address, MemoryAccessSize size, bool is_signed, bool freeze)
{
  if (GetEntryByAddress(address))
    return false;

  // The entry starts unfrozen with a placeholder value of 0. Were freeze already set, the first
  // update would take the real value for a change and write 0 over it.
  Entry entry{std::move(description), address, 0, size, is_signed, false, false};
  UpdateEntryValue(&entry);
  entry.changed = false;
  entry.freeze = freeze;
  m_entries.push_back(std::move(entry));
  return true;
}

void MemoryWatchList::SetEntryDescription(u32 index, std::string description)
{
  if (index < m_entries.size())
    m_entries[index].description = std::move(description);
}

// Freezing holds the value the entry last stored, which may be older than what memory contains
// now.
void MemoryWatchList::SetEntryFreeze(u32 index, bool freeze)
{
  if (index < m_entries.size())
    m_entries[index].freeze = freeze;
}

void MemoryWatchList::SetEntryValue(u32 index, u32 value)
{
  if (index >= m_entries.size() || m_entries[index].value == value)
    return;

  WriteEntryValue(&m_entries[index], value);
}

// The stored value is also what a frozen entry is restored to, so writing to one moves the value
// it is held at. The comparison must precede the assignment, or changed would never be set.
void MemoryWatchList::WriteEntryValue(Entry* entry, u32 value)
{
  WriteValue(entry->address, entry->size, value);
  entry->changed = (entry->value != value);
  entry->value = value;
}

// Later entries move down by one, so indices held by the caller shift.
void MemoryWatchList::RemoveEntry(u32 index)
{
  if (index < m_entries.size())
    m_entries.erase(m_entries.begin() + index);
}

bool MemoryWatchList::RemoveEntryByAddress(u32 address)
{
  const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [address](const Entry& entry) { return entry.address == address; });
  if (it == m_entries.end())
    return false;

  m_entries.erase(it);
  return true;
}

// Descriptions, unlike addresses, may repeat; all entries that match are removed.
bool MemoryWatchList::RemoveEntryByDescription(std::string_view description)
{
  return std::erase_if(m_entries, [description](const Entry& entry) { return entry.description == description; }) != 0;
}

void MemoryWatchList::UpdateValues()
{
  for (Entry& entry : m_entries)
    UpdateEntryValue(&entry);
}

void MemoryWatchList::UpdateEntryValue(Entry* entry)
{
  const u32 old_value = entry->value;
  // A size outside the enumeration has no access to perform, so the entry keeps its value.
  if (entry->size >= MemoryAccessSize::Count)
  {
    entry->changed = false;
    return;
  }

  u32 new_value;
  if (!ReadValue(entry->address, entry->size, entry->is_signed, &new_value))
    new_value = 0;

  entry->value = new_value;
  entry->changed = (new_value != old_value);
  if (entry->freeze && entry->changed)
  {
    // Undo the game's change; `changed` stays set so the owner sees that it tried.
    WriteValue(entry->address, entry->size, old_value);
    // Keeping the old value makes the next pass compare against it again: held at 100, a game
    // write of 90 is read, 100 is written back, and the entry still shows 100.
    entry->value = old_value;
  }
}
