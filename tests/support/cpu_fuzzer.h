// A differential fuzzer of the CPU's execution modes: random but valid R3000A instruction streams run under the
// interpreter and under another mode, and the architectural state each leaves behind is compared.
#pragma once

#include "common/types.h"

#include "core/system/settings.h"

#include <optional>
#include <string>
#include <vector>

namespace CPUFuzz
{

// The modes compared with the interpreter; a new execution mode is one more entry.
inline constexpr CPUExecutionMode kModes[] = {
    CPUExecutionMode::CachedInterpreter,
    CPUExecutionMode::NewRec,
    CPUExecutionMode::Recompiler,
};

// Where a stream runs and which data it may touch.
inline constexpr u32 CODE_ADDRESS = 0x80010000;
inline constexpr u32 RAM_DATA_ADDRESS = 0x80100000;
inline constexpr u32 SCRATCHPAD_DATA_ADDRESS = 0x1F800000;
inline constexpr u32 DATA_SIZE = 0x100;
inline constexpr u32 DONE_ADDRESS = 0x80180000;

// One piece of a stream that shrinking keeps or drops whole: a single instruction, or a branch with its set-up and
// delay slot. Branch targets count pieces forward (skip), so that dropping pieces keeps every target valid.
struct Unit
{
  enum class Fix : u8
  {
    None,
    Branch16, // words[0] is a conditional branch: its offset reaches the target
    Jump26,   // words[0] is j/jal
    LuiOri,   // words[0..1] load the target into a register, words[2] is jr/jalr
  };

  std::vector<u32> words;
  Fix fix = Fix::None;
  u32 skip = 0;     // pieces jumped over after this one
  u32 misalign = 0; // added to a register jump's target
};

struct Stream
{
  std::vector<Unit> units;
  u32 gpr[32] = {};
  u32 hi = 0, lo = 0;
  u32 gte[64] = {};
  u8 ram[DATA_SIZE] = {};
  u8 scratchpad[DATA_SIZE] = {};
  // A load still in flight when the stream starts (34: none), as a previous block can leave one.
  u8 load_delay_reg = 34;
  u32 load_delay_value = 0;
};

// faults: the stream may raise overflow and address errors (the recompilers raise them only with memory exceptions
// on). Without, Sanitize() rewrites the instructions that fault under the interpreter.
Stream Generate(u64 seed, bool faults, u32 unit_count = 40);

// The stream of Generate, which it leaves as it was, with more of the memory map from a second generator: constant
// bases that reach the RAM data through KUSEG, KSEG0 and KSEG1 and through the mirrors of 2 MiB of RAM, stores to the
// RAM-size register that unmap and map those mirrors, and LWL/LWR after a load into the same register (also after the
// load a block is entered with), with a store of that register in the delay slot.
Stream GenerateMemoryMap(u64 seed, bool faults, u32 unit_count = 40);

// Machine words at CODE_ADDRESS, and the address of each unit.
std::vector<u32> Layout(const Stream& stream, std::vector<u32>* unit_addresses = nullptr);

struct Config
{
  CPUExecutionMode mode;
  bool memory_exceptions;
  CPUFastmemMode fastmem = CPUFastmemMode::Disabled;
  bool memory_map = false; // CheckSeeds generates with GenerateMemoryMap
};

struct Outcome
{
  bool finished = false;
  u32 gpr[32] = {};
  u32 hi = 0, lo = 0;
  u32 pc = 0; // EPC of the exception that stopped the stream
  u32 sr = 0, cause = 0, epc = 0, bad_vaddr = 0;
  u32 gte[64] = {};
  u8 ram[DATA_SIZE] = {};
  u8 scratchpad[DATA_SIZE] = {};
  u32 spare = 0; // the register slot after lo, which absorbs the load step when no load is pending (not compared)
};

Outcome Run(const Stream& stream, const Config& config);

// Replaces add/sub/addi that overflow and misaligned loads and stores (as seen by the interpreter) by their
// non-faulting forms, until the stream runs to its end without one.
Stream Sanitize(const Stream& stream);

// The differences between two outcomes, one line each; empty when they are the same.
std::string Compare(const Outcome& expected, const Outcome& actual);

// Runs the stream under the interpreter and under config; the differences, or empty.
std::string Check(const Stream& stream, const Config& config);

// Drops units while the difference remains; the shortest failing stream found.
Stream Shrink(const Stream& stream, const Config& config);

// The stream as assembly, one instruction a line, with the starting registers that differ from zero.
std::string Describe(const Stream& stream);

struct Failure
{
  u64 seed;
  std::string differences;
  std::string shortest;
};

// Generates and checks seeds [first, first + count); the first failure, shrunk, or none.
std::optional<Failure> CheckSeeds(u64 first, u32 count, const Config& config);

const char* ModeName(CPUExecutionMode mode);

} // namespace CPUFuzz
