#pragma once

#include "common/types.h"

#include "core/types.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Error;

// PSF music files: a compressed PS-EXE with the game's sound driver, and text tags.
namespace PSFLoader
{

class File
{
public:
  // The decompressed program is at most this large.
  static constexpr u32 MAX_PROGRAM_SIZE = 2 * 1024 * 1024;

  const std::vector<u8>& GetProgramData() const { return m_program_data; }
  const std::map<std::string, std::string>& GetTags() const { return m_tags; }
  DiscRegion GetRegion() const { return m_region; }

  std::optional<std::string> GetTagString(const char* tag_name) const;
  std::optional<int> GetTagInt(const char* tag_name) const;
  std::optional<float> GetTagFloat(const char* tag_name) const;

  std::string GetTagString(const char* tag_name, const char* default_value) const;
  int GetTagInt(const char* tag_name, int default_value) const;
  float GetTagFloat(const char* tag_name, float default_value) const;

  bool Load(const char* path, Error* error);

private:
  std::vector<u8> m_program_data;
  std::map<std::string, std::string> m_tags;
  DiscRegion m_region = DiscRegion::Other;
};

// Puts the file and its libraries into the emulated machine.
bool Load(const std::string& path, Error* error);

} // namespace PSFLoader
