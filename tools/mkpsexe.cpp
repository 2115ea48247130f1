// mkpsexe: turns a statically linked little-endian MIPS ELF into a PlayStation
// executable (2048-byte "PS-X EXE" header followed by the program text) or a
// 512 KiB boot-ROM image. Used by the build of the MIPS test programs.
//
//   mkpsexe exe INPUT.elf OUTPUT.exe [--region NTSC-U|NTSC-J|PAL]
//   mkpsexe rom INPUT.elf OUTPUT.rom
//
// Segments are placed by their load (physical) address, so data that the
// linker script puts in ROM with AT> lands in the ROM image.

#include "common/types.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// Also the unit the program text is padded to, so changing it alters both the header length and
// the rounding in MakeExe.
constexpr u32 HEADER_SIZE = 2048;
constexpr u32 ROM_BASE = 0xBFC00000;
constexpr u32 ROM_SIZE = 512 * 1024;

constexpr u16 EM_MIPS = 8;
constexpr u16 ET_EXEC = 2;
constexpr u32 PT_LOAD = 1;
constexpr u32 SHT_SYMTAB = 2;

struct Fail : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

// One PT_LOAD program header. LoadElf fills it by position, so the field order here must match its
// initialiser. The data is kept as an offset into Elf::bytes rather than a pointer, so an Elf can
// be moved or copied freely.
struct Segment
{
  u32 paddr;
  u32 vaddr;
  // LoadElf has checked that file_offset + file_size stays within the file, and PlaceSegments
  // copies without checking again.
  u32 file_offset;
  u32 file_size;
  // At least file_size; the excess is memory with no bytes in the file, such as .bss.
  u32 mem_size;
};

struct Elf
{
  std::vector<u8> bytes;
  u32 entry = 0;
  std::vector<Segment> segments;

  // Assembles the value byte by byte, so the result does not depend on the byte order of the host.
  // The offset is 64-bit so that sums of 32-bit header fields reach the bounds check without
  // wrapping.
  u32 Read32(u64 offset) const
  {
    if (offset + 4 > bytes.size())
      throw Fail("truncated ELF file");
    return u32(bytes[offset]) | (u32(bytes[offset + 1]) << 8) | (u32(bytes[offset + 2]) << 16) |
           (u32(bytes[offset + 3]) << 24);
  }
  u16 Read16(u64 offset) const
  {
    if (offset + 2 > bytes.size())
      throw Fail("truncated ELF file");
    return u16(bytes[offset] | (bytes[offset + 1] << 8));
  }

  // Returns the value of the first symbol with this name, or nothing when no symbol table has it,
  // as in a stripped file.
  std::optional<u32> FindSymbol(std::string_view name) const;
};

std::vector<u8> ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Fail("cannot open '" + path + "'");
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<u8>& data)
{
  // Write beside the target and rename, so a failed run never leaves a
  // half-written file with a fresh timestamp that the build would trust.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    // Closing flushes the buffered data, so a full disk may only show up here; the stream has to
    // be tested after this, not before.
    out.close();
    if (!out)
    {
      std::remove(tmp.c_str());
      throw Fail("cannot write '" + tmp + "'");
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
  {
    std::remove(tmp.c_str());
    throw Fail("cannot rename '" + tmp + "' to '" + path + "'");
  }
}

Elf LoadElf(const std::string& path)
{
  Elf elf;
  elf.bytes = ReadFile(path);
  const auto& b = elf.bytes;
  static constexpr u8 magic[4] = {0x7F, 'E', 'L', 'F'};
  // 52 bytes is the size of a 32-bit ELF header, so the single-byte tests below stay in range.
  if (b.size() < 52 || std::memcmp(b.data(), magic, sizeof(magic)) != 0)
    throw Fail("'" + path + "' is not an ELF file");
  if (b[4] != 1 || b[5] != 1)
    throw Fail("'" + path + "' is not a 32-bit little-endian ELF file");
  if (elf.Read16(16) != ET_EXEC || elf.Read16(18) != EM_MIPS)
    throw Fail("'" + path + "' is not a MIPS executable");

  elf.entry = elf.Read32(24);
  const u32 phoff = elf.Read32(28);
  const u16 phentsize = elf.Read16(42);
  const u16 phnum = elf.Read16(44);
  for (u32 i = 0; i < phnum; i++)
  {
    // Steps by the entry size the file states, not a fixed 32. With phoff 52 and phentsize 32,
    // entry 2 is at 52 + 2 * 32 = 116.
    const u64 ph = u64(phoff) + u64(i) * phentsize;
    if (elf.Read32(ph) != PT_LOAD)
      continue;
    Segment seg{elf.Read32(ph + 12), elf.Read32(ph + 8), elf.Read32(ph + 4), elf.Read32(ph + 16), elf.Read32(ph + 20)};
    if (u64(seg.file_offset) + seg.file_size > b.size())
      throw Fail("segment data lies outside '" + path + "'");
    if (seg.mem_size < seg.file_size)
      throw Fail("segment memory size below its file size in '" + path + "'");
    elf.segments.push_back(seg);
  }
  return elf;
}

std::optional<u32> Elf::FindSymbol(std::string_view name) const
{
  const u32 shoff = Read32(32);
  const u16 shentsize = Read16(46);
  const u16 shnum = Read16(48);
  for (u32 i = 0; i < shnum; i++)
  {
    const u64 sh = u64(shoff) + u64(i) * shentsize;
    if (Read32(sh + 4) != SHT_SYMTAB)
      continue;
    const u32 symoff = Read32(sh + 16);
    const u32 symsize = Read32(sh + 20);
    // For a symbol table this is the index of the section that holds its names.
    const u32 link = Read32(sh + 24);
    const u32 entsize = Read32(sh + 36);
    // Symbol entries are 16 bytes. A zero entsize would also keep the loop below from advancing.
    if (entsize < 16 || link >= shnum)
      throw Fail("malformed symbol table");
    const u64 strsh = u64(shoff) + u64(link) * shentsize;
    const u32 stroff = Read32(strsh + 16);
    const u32 strsize = Read32(strsh + 20);
    if (u64(stroff) + strsize > bytes.size())
      throw Fail("malformed string table");
    for (u32 s = 0; s + entsize <= symsize; s += entsize)
    {
      const u32 name_index = Read32(u64(symoff) + s);
      if (name_index >= strsize)
        continue;
      const char* str = reinterpret_cast<const char*>(bytes.data()) + stroff + name_index;
      // The length is capped at the end of the string table, so a last name without a terminator
      // is not read past it.
      if (std::string_view(str, strnlen(str, strsize - name_index)) == name)
        return Read32(u64(symoff) + s + 4);
    }
  }
  return std::nullopt;
}

std::string Hex(u32 value)
{
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08X", value);
  return buf;
}

// Stores the value low byte first. It does not grow the vector; all four bytes must already exist.
void Put32(std::vector<u8>& out, u32 offset, u32 value)
{
  for (u32 i = 0; i < 4; i++)
    out[offset + i] = u8(value >> (8 * i));
}

// Lays the file-backed bytes of every segment out from `base`; returns the
// number of bytes up to the end of the last one.
u32 PlaceSegments(const Elf& elf, u32 base, u32 limit, std::vector<u8>& out, u32 out_offset)
{
  u32 end = 0;
  for (const Segment& seg : elf.segments)
  {
    // A memory-only segment has nothing to copy, and its address may lie outside the image, so it
    // must not reach the range check.
    if (seg.file_size == 0)
      continue;
    // The first test has to come before the subtraction, which would wrap for an address below
    // base.
    if (seg.paddr < base || u64(seg.paddr - base) + seg.file_size > limit)
      throw Fail("segment at " + Hex(seg.paddr) + " does not fit the image");
    const u32 pos = seg.paddr - base;
    // Gaps between segments are filled with zeros. Segments may come in any order, so the vector
    // only ever grows here; a ROM image already has its full size.
    if (out.size() < out_offset + pos + seg.file_size)
      out.resize(out_offset + pos + seg.file_size, 0);
    std::memcpy(out.data() + out_offset + pos, elf.bytes.data() + seg.file_offset, seg.file_size);
    end = std::max(end, pos + seg.file_size);
  }
  if (end == 0)
    throw Fail("no loadable program data");
  return end;
}

const char* RegionText(std::string_view region)
{
  if (region == "NTSC-U")
    return "Sony Computer Entertainment Inc. for North America area";
  if (region == "NTSC-J")
    return "Sony Computer Entertainment Inc. for Japan area";
  if (region == "PAL")
    return "Sony Computer Entertainment Inc. for Europe area";
  throw Fail("unknown region '" + std::string(region) + "' (NTSC-U, NTSC-J or PAL)");
}

std::vector<u8> MakeExe(const Elf& elf, const char* region_text)
{
  u32 base = UINT32_MAX;
  for (const Segment& seg : elf.segments)
  {
    // Memory-only segments are left out, since one placed lower would pull the load address down
    // and put needless zeros before the text.
    if (seg.file_size != 0)
      base = std::min(base, seg.paddr);
  }
  if (base == UINT32_MAX)
    throw Fail("no loadable program data");
  if (base % 4 != 0)
    throw Fail("load address is not word-aligned");

  std::vector<u8> out(HEADER_SIZE, 0);
  const u32 text_end = PlaceSegments(elf, base, 0x00800000, out, HEADER_SIZE);
  // Rounds up to whole 2048-byte blocks: a text_end of 5000 gives 7047 / 2048 = 3 blocks, or 6144
  // bytes.
  const u32 text_size = (text_end + HEADER_SIZE - 1) / HEADER_SIZE * HEADER_SIZE;
  out.resize(HEADER_SIZE + text_size, 0);
  // Tested against the unpadded end, so an entry point in the zero padding is refused too.
  if (elf.entry < base || elf.entry >= base + text_end)
    throw Fail("entry point lies outside the program text");

  // Memory-only tails of the segments form the area the loader clears. It
  // must lie wholly above the loaded bytes, or clearing it would wipe code.
  u32 clear_start = UINT32_MAX, clear_end = 0;
  for (const Segment& seg : elf.segments)
  {
    if (seg.mem_size > seg.file_size)
    {
      // One range covers every tail. A segment at 0x80010000 with 0x1000 file bytes and 0x1800 in
      // memory gives 0x80011000 to 0x80011800, a size of 0x800.
      clear_start = std::min(clear_start, seg.vaddr + seg.file_size);
      clear_end = std::max(clear_end, seg.vaddr + seg.mem_size);
    }
  }
  if (clear_start == UINT32_MAX)
    clear_start = clear_end = 0;
  else if (clear_start < base + text_end)
    throw Fail("the area to clear overlaps the program text");

  std::memcpy(out.data(), "PS-X EXE", 8);
  Put32(out, 0x10, elf.entry);
  // A program that does not define the symbol gets 0 in this field; the same goes for _stack_top
  // below.
  Put32(out, 0x14, elf.FindSymbol("_gp").value_or(0));
  Put32(out, 0x18, base);
  Put32(out, 0x1C, text_size);
  Put32(out, 0x28, clear_start);
  Put32(out, 0x2C, clear_end - clear_start);
  Put32(out, 0x30, elf.FindSymbol("_stack_top").value_or(0));
  Put32(out, 0x34, 0);
  // Copied without its terminator; the zero-filled header supplies it.
  std::memcpy(out.data() + 0x4C, region_text, std::strlen(region_text));
  return out;
}

// Load addresses become offsets from ROM_BASE, so a segment at 0xBFC10000 lands at 0x10000. Unused
// space stays zero, and memory-only tails leave no trace in the image.
std::vector<u8> MakeRom(const Elf& elf)
{
  if (elf.entry != ROM_BASE)
    throw Fail("a boot ROM must start at the reset vector 0xBFC00000");
  std::vector<u8> out(ROM_SIZE, 0);
  PlaceSegments(elf, ROM_BASE, ROM_SIZE, out, 0);
  return out;
}

int Usage()
{
  std::fputs("usage: mkpsexe exe INPUT.elf OUTPUT.exe [--region NTSC-U|NTSC-J|PAL]\n"
             "       mkpsexe rom INPUT.elf OUTPUT.rom\n",
             stderr);
  return 2;
}

} // namespace

int main(int argc, char* argv[])
{
  if (argc < 4)
    return Usage();
  const std::string_view mode = argv[1];
  try
  {
    // The input is loaded before the mode is checked, so a bad file is reported ahead of an
    // unknown mode.
    const Elf elf = LoadElf(argv[2]);
    if (mode == "exe")
    {
      const char* region = RegionText("NTSC-U");
      for (int i = 4; i < argc; i++)
      {
        // A --region with no value after it ends in the usage text. If the option is repeated, the
        // last one wins.
        if (std::string_view(argv[i]) == "--region" && i + 1 < argc)
          region = RegionText(argv[++i]);
        else
          return Usage();
      }
      // The image is complete before WriteFile is entered, so a failed conversion leaves an
      // existing output untouched.
      WriteFile(argv[3], MakeExe(elf, region));
    }
    else if (mode == "rom" && argc == 4)
    {
      WriteFile(argv[3], MakeRom(elf));
    }
    else
    {
      return Usage();
    }
  }
  catch (const Fail& e)
  {
    std::fprintf(stderr, "mkpsexe: %s: %s\n", argv[2], e.what());
    return 1;
  }
  return 0;
}
