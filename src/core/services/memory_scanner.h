// Finding a game variable's address by repeated searches, and a watch list that re-reads, writes and freezes values.
// Both go through the CPU's side-effect-free accesses, so they reach RAM, the scratchpad and the BIOS only.
#pragma once

#include "common/types.h"

#include "core/cpu/cpu_types.h"

#include <string>
#include <string_view>
#include <vector>

class MemoryScan
{
public:
  enum class Operator : u32
  {
    Any,
    LessThanLast,
    LessEqualLast,
    GreaterThanLast,
    GreaterEqualLast,
    NotEqualLast,
    EqualLast,
    DecreasedBy,
    IncreasedBy,
    ChangedBy,
    Equal,
    NotEqual,
    LessThan,
    LessEqual,
    GreaterThan,
    GreaterEqual,
  };

  struct Result
  {
    u32 address;
    u32 value;
    u32 last_value;
    bool value_changed;

    // Differences are taken in the value's width, so a byte going from 255 to 1 increased by 2.
    bool Filter(Operator op, u32 comp_value, bool is_signed, MemoryAccessSize size) const;
    void UpdateValue(MemoryAccessSize size, bool is_signed);
  };

  using ResultVector = std::vector<Result>;

  u32 value = 0;
  MemoryAccessSize size = MemoryAccessSize::HalfWord;
  Operator comparison = Operator::Equal;
  u32 start_address = 0;
  u32 end_address = 0x200000;
  ResultVector results;
  bool is_signed = false;

  void ResetSearch();
  void Search();
  void SearchAgain();
  void UpdateResultsValues();
  void SetResultValue(u32 index, u32 new_value);

private:
  void SearchBytes();
  void SearchHalfwords();
  void SearchWords();
  void SearchWithStep(u32 step);
};

class MemoryWatchList
{
public:
  struct Entry
  {
    std::string description;
    u32 address;
    u32 value;
    MemoryAccessSize size;
    bool is_signed;
    bool freeze;
    bool changed;
  };

  using EntryVector = std::vector<Entry>;

  const Entry& GetEntry(u32 index) const { return m_entries[index]; }
  u32 GetEntryCount() const { return static_cast<u32>(m_entries.size()); }

  const Entry* GetEntryByAddress(u32 address) const;
  bool AddEntry(std::string description, u32 address, MemoryAccessSize size, bool is_signed, bool freeze);
  void SetEntryDescription(u32 index, std::string description);
  void SetEntryFreeze(u32 index, bool freeze);
  void SetEntryValue(u32 index, u32 value);
  void RemoveEntry(u32 index);
  bool RemoveEntryByAddress(u32 address);
  bool RemoveEntryByDescription(std::string_view description);

  void UpdateValues();

private:
  static void WriteEntryValue(Entry* entry, u32 value);
  static void UpdateEntryValue(Entry* entry);

  EntryVector m_entries;
};
