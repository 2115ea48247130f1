/*
 * Reads a PSF file into memory: Load checks the header, inflates the zlib program into
 * m_program_data, splits the text behind it into m_tags and works out the region. The tag getters
 * look up what the last Load stored, so they are of use after it has returned true. The
 * namespace's own Load, which takes a string path, just reports an error.
 */
#include "core/psf_loader.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"

#include "core/bios.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

LOG_CHANNEL(PSFLoader);

namespace PSFLoader
{
static constexpr u32 HEADER_SIZE = 16;
static constexpr std::string_view TAG_MARKER = "[TAG]";

static void ParseTags(std::string_view text, std::map<std::string, std::string>* tags);
} // namespace PSFLoader

std::optional<std::string> PSFLoader::File::GetTagString(const char* tag_name) const
{
  const auto it = m_tags.find(tag_name);
  if (it == m_tags.end())
    return std::nullopt;
  return it->second;
}

// Digits are read up to the first other character, so "50Hz" gives 50, and a tag without a leading
// number gives 0, not nullopt.
std::optional<int> PSFLoader::File::GetTagInt(const char* tag_name) const
{
  const auto it = m_tags.find(tag_name);
  if (it == m_tags.end())
    return std::nullopt;
  return std::atoi(it->second.c_str());
}

std::optional<float> PSFLoader::File::GetTagFloat(const char* tag_name) const
{
  const auto it = m_tags.find(tag_name);
  if (it == m_tags.end())
    return std::nullopt;
  return static_cast<float>(std::atof(it->second.c_str()));
}

// The default stands in for a missing tag; a tag with an empty value returns the empty string.
std::string PSFLoader::File::GetTagString(const char* tag_name, const char* default_value) const
{
  return GetTagString(tag_name).value_or(default_value);
}

int PSFLoader::File::GetTagInt(const char* tag_name, int default_value) const
{
  return GetTagInt(tag_name).value_or(default_value);
}

float PSFLoader::File::GetTagFloat(const char* tag_name, float default_value) const
{
  return GetTagFloat(tag_name).value_or(default_value);
}

// Splits "name=value" lines: "title=Foo\nyear=1998" gives two tags. A last piece without '='
// becomes a name with an empty value.
void PSFLoader::ParseTags(std::string_view text, std::map<std::string, std::string>* tags)
{
  size_t pos = 0;
  while (pos < text.length())
  {
    // Skips spaces, line ends and control bytes. The cast keeps bytes from 0x80 up from counting
    // as negative and being skipped too.
    while (pos < text.length() && static_cast<u8>(text[pos]) < 0x21)
      pos++;
    if (pos == text.length())
      break;

    const size_t equals = text.find('=', pos);
    std::string_view name, value;
    if (equals == std::string_view::npos)
    {
      name = text.substr(pos);
      pos = text.length();
    }
    else
    {
      name = text.substr(pos, equals - pos);
      const size_t line_end = text.find('\n', equals + 1);
      const size_t value_end = (line_end == std::string_view::npos) ? text.length() : line_end;
      value = text.substr(equals + 1, value_end - (equals + 1));
      pos = value_end;
    }

    // A line such as "=x" is dropped; pos already stands behind its value, so the loop still moves
    // on.
    if (name.empty())
      continue;

    // The first value of a name stays.
    if (tags->emplace(std::string(name), std::string(value)).second)
      DEV_LOG("PSF Tag: '{}' = '{}'", name, value);
  }
}

bool PSFLoader::File::Load(const char* path, Error* error)
{
  std::optional<std::vector<u8>> file_data = FileSystem::ReadBinaryFile(path, error);
  if (!file_data.has_value() || file_data->empty())
    return false;

  const std::vector<u8>& data = file_data.value();
  u32 reserved_size = 0, compressed_size = 0;
  if (data.size() >= HEADER_SIZE)
  {
    std::memcpy(&reserved_size, &data[4], sizeof(reserved_size));
    std::memcpy(&compressed_size, &data[8], sizeof(compressed_size));
  }

  const u64 file_size = static_cast<u32>(data.size());
  // Summed in 64 bits, so that two huge sizes cannot wrap round and pass. This check also keeps
  // the program and tag offsets below inside the file.
  if (data.size() < HEADER_SIZE || std::memcmp(data.data(), "PSF", 3) != 0 || data[3] != 1 || compressed_size == 0 ||
      file_size < static_cast<u64>(HEADER_SIZE) + reserved_size + compressed_size)
  {
    Error::SetStringView(error, "Invalid or incompatible PSF header.");
    return false;
  }

  const size_t program_offset = HEADER_SIZE + reserved_size;
  m_program_data.assign(MAX_PROGRAM_SIZE, 0);

  z_stream strm = {};
  strm.next_in = const_cast<Bytef*>(&data[program_offset]);
  // The input runs to the end of the file, tags included; zlib stops by itself where the stream
  // ends.
  strm.avail_in = static_cast<uInt>(data.size() - program_offset);
  strm.next_out = m_program_data.data();
  strm.avail_out = MAX_PROGRAM_SIZE;
  int err = inflateInit(&strm);
  if (err != Z_OK)
  {
    Error::SetStringFmt(error, "inflateInit() failed: {}", err);
    return false;
  }

  // The output must fit in one go: a program larger than MAX_PROGRAM_SIZE never reaches
  // Z_STREAM_END and fails the load.
  err = inflate(&strm, Z_FINISH);
  const uLong consumed = strm.total_in;
  const uLong produced = strm.total_out;
  inflateEnd(&strm);
  if (err != Z_STREAM_END)
  {
    Error::SetStringFmt(error, "inflate() failed: {}", err);
    return false;
  }

  if (consumed != compressed_size)
    WARNING_LOG("Mismatch between compressed size in header and stream {}/{}", compressed_size, consumed);

  // Cuts off the zero padding behind the bytes that were really produced.
  m_program_data.resize(produced);

  // Tags follow the size the header gives, whatever the stream consumed.
  m_tags.clear();
  const size_t tag_offset = program_offset + compressed_size;
  const std::string_view rest(reinterpret_cast<const char*>(data.data()) + tag_offset, data.size() - tag_offset);
  if (rest.starts_with(TAG_MARKER))
    ParseTags(rest.substr(TAG_MARKER.length()), &m_tags);

  // Stays Other when the program is too short to hold an executable header.
  m_region = DiscRegion::Other;
  if (m_program_data.size() >= sizeof(BIOS::PSEXEHeader))
  {
    BIOS::PSEXEHeader header;
    std::memcpy(&header, m_program_data.data(), sizeof(header));
    m_region = BIOS::GetPSExeDiscRegion(header);
  }

  // The tag overrules the header. A missing tag or any number but 50 and 60 leaves the region
  // alone.
  const std::optional<int> region_tag = GetTagInt("_region");
  if (region_tag == 50)
    m_region = DiscRegion::PAL;
  else if (region_tag == 60)
    m_region = DiscRegion::NTSC_U;

  return true;
}

// STAND-IN(psf_loader): loading into the machine fails.
bool PSFLoader::Load(const std::string& path, Error* error)
{
  Error::SetStringView(error, "Loading PSF files into the system is not supported yet.");
  return false;
}
