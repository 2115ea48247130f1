#pragma once

// PSF files for tests: a PS-EXE compressed with zlib behind the PSF header, and a tag block.

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace PSFFile
{

struct ExeLayout
{
  uint32_t entry = 0x80010000;
  uint32_t gp = 0x80018000;
  uint32_t load = 0x80010000;
  uint32_t sp_base = 0;
  uint32_t sp_offset = 0;
  uint32_t fill_start = 0;
  uint32_t fill_size = 0;
};

inline void Put32(std::vector<uint8_t>& out, size_t offset, uint32_t value)
{
  for (int i = 0; i < 4; i++)
    out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 2048-byte PS-EXE header followed by the text.
inline std::vector<uint8_t> MakeExe(const ExeLayout& layout, const std::vector<uint8_t>& text)
{
  std::vector<uint8_t> exe(2048 + text.size(), 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  Put32(exe, 0x10, layout.entry);
  Put32(exe, 0x14, layout.gp);
  Put32(exe, 0x18, layout.load);
  Put32(exe, 0x1C, static_cast<uint32_t>(text.size()));
  Put32(exe, 0x28, layout.fill_start);
  Put32(exe, 0x2C, layout.fill_size);
  Put32(exe, 0x30, layout.sp_base);
  Put32(exe, 0x34, layout.sp_offset);
  std::memcpy(exe.data() + 2048, text.data(), text.size());
  return exe;
}

// The program compressed, then "[TAG]" and the tag text when there is any.
inline std::vector<uint8_t> MakePSF(const std::vector<uint8_t>& program, std::string_view tags = {})
{
  uLongf compressed_size = compressBound(static_cast<uLong>(program.size()));
  std::vector<uint8_t> compressed(compressed_size);
  if (compress(compressed.data(), &compressed_size, program.data(), static_cast<uLong>(program.size())) != Z_OK)
    throw std::runtime_error("compress() failed");
  compressed.resize(compressed_size);

  std::vector<uint8_t> file = {'P', 'S', 'F', 1, 0, 0, 0, 0};
  for (uint32_t i = 0; i < 4; i++)
    file.push_back(static_cast<uint8_t>(compressed.size() >> (8 * i)));
  file.insert(file.end(), {0, 0, 0, 0});
  file.insert(file.end(), compressed.begin(), compressed.end());
  if (!tags.empty())
  {
    file.insert(file.end(), {'[', 'T', 'A', 'G', ']'});
    file.insert(file.end(), tags.begin(), tags.end());
  }
  return file;
}

} // namespace PSFFile
