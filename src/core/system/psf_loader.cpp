/*
 * Unpacks PSF files, each a zlib-compressed executable with text tags, and puts a main file and
 * its libraries into emulated RAM. File::Load decodes one file and its tags. LoadLibraryPSF
 * follows the library tags recursively and gathers the programs in a LoadPlan, in the order in
 * which they must be injected. PSFLoader::Load then checks the whole plan before it injects
 * anything, because programs may overlap in RAM and the plan's order decides which bytes remain.
 */
#include "core/system/psf_loader.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "core/hw/bus.h"
#include "core/system/bios.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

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

// The text is converted with atoi, so a tag that is present but holds no number gives 0, not an
// empty result; "50abc" gives 50.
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

// Takes a name up to the next '=' and a value up to the line feed. "_lib=a.psf\nyear=1998" stores
// _lib as "a.psf", then year as "1998".
void PSFLoader::ParseTags(std::string_view text, std::map<std::string, std::string>* tags)
{
  size_t pos = 0;
  while (pos < text.length())
  {
    // The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
    // skipped like blanks.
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

    // Skipping here cannot loop forever, since pos has already moved to the end of the value.
    if (name.empty())
      continue;

    // The first value of a name stays.
    if (tags->emplace(std::string(name), std::string(value)).second)
      DEV_LOG("PSF Tag: '{}' = '{}'", name, value);
  }
}

// Replaces the program, the tags and the region of this object. The program buffer is already
// overwritten when decompression fails, so use the contents only after a true result.
bool PSFLoader::File::Load(const char* path, Error* error)
{
  std::optional<std::vector<u8>> file_data = FileSystem::ReadBinaryFile(path, error);
  if (!file_data.has_value() || file_data->empty())
    return false;

  const std::vector<u8>& data = file_data.value();
  u32 reserved_size = 0, compressed_size = 0;
  // A shorter file leaves both sizes at 0 and is refused by the check below, which tests the
  // length before it touches the bytes.
  if (data.size() >= HEADER_SIZE)
  {
    std::memcpy(&reserved_size, &data[4], sizeof(reserved_size));
    std::memcpy(&compressed_size, &data[8], sizeof(compressed_size));
  }

  const u64 file_size = static_cast<u32>(data.size());
  // The sum is formed in 64 bits, because a reserved size near 4 GiB would wrap in 32 bits and
  // pass. The fourth byte must be 1.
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
  // The input runs to the end of the file, tags included; inflate stops by itself at the end of
  // the stream.
  strm.avail_in = static_cast<uInt>(data.size() - program_offset);
  strm.next_out = m_program_data.data();
  strm.avail_out = MAX_PROGRAM_SIZE;
  int err = inflateInit(&strm);
  if (err != Z_OK)
  {
    Error::SetStringFmt(error, "inflateInit() failed: {}", err);
    return false;
  }

  // The whole stream must fit the output buffer in one call. A program larger than
  // MAX_PROGRAM_SIZE never reaches Z_STREAM_END and is refused.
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

  m_program_data.resize(produced);

  // Tags follow the size the header gives, whatever the stream consumed.
  m_tags.clear();
  const size_t tag_offset = program_offset + compressed_size;
  const std::string_view rest(reinterpret_cast<const char*>(data.data()) + tag_offset, data.size() - tag_offset);
  if (rest.starts_with(TAG_MARKER))
    ParseTags(rest.substr(TAG_MARKER.length()), &m_tags);

  m_region = DiscRegion::Other;
  if (m_program_data.size() >= sizeof(BIOS::PSEXEHeader))
  {
    BIOS::PSEXEHeader header;
    std::memcpy(&header, m_program_data.data(), sizeof(header));
    m_region = BIOS::GetPSExeDiscRegion(header);
  }

  // Read after the executable's header, so a _region tag of 50 or 60 overrides the region found
  // there; other values leave it unchanged.
  const std::optional<int> region_tag = GetTagInt("_region");
  if (region_tag == 50)
    m_region = DiscRegion::PAL;
  else if (region_tag == 60)
    m_region = DiscRegion::NTSC_U;

  return true;
}

namespace PSFLoader
{
namespace
{
// The main file and at most nine levels of libraries above it.
constexpr u32 MAX_LIBRARY_DEPTH = 9;
// Libraries may be named more than once at each level, so the depth alone does not bound the files opened.
constexpr u32 MAX_FILES = 32;

struct PlannedFile
{
  std::string name;
  std::vector<u8> program;
  bool set_pc;
  bool main;
};

// Every file is read and checked before the first byte goes into RAM, so a refused set leaves the machine alone.
struct LoadPlan
{
  std::vector<PlannedFile> files;
  std::vector<std::string> chain;
  u32 opened = 0;
};

// Splits the tag at either slash and refuses a ".." component: "sub/../x.psf" yields "sub", then
// "..", and stops. A name such as "a..b" passes, because whole components are compared.
bool IsLibraryPathInside(const std::string& parent_path, std::string_view tag, std::string* out_path, Error* error)
{
  const std::string_view parent_name = Path::GetFileName(parent_path);
  bool outside = tag.empty() || tag.front() == '/' || tag.front() == '\\' || Path::IsAbsolute(tag);
  size_t start = 0;
  while (!outside && start <= tag.size())
  {
    const size_t end = std::min(tag.find_first_of("/\\", start), tag.size());
    outside = (tag.substr(start, end - start) == "..");
    start = end + 1;
  }

  if (!outside)
  {
    *out_path = Path::BuildRelativePath(parent_path, tag);

    // A link may still lead elsewhere; a file that does not exist is reported by the load.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(*out_path, ec);
    if (!ec)
    {
      const std::filesystem::path folder =
          std::filesystem::canonical(std::filesystem::path(parent_path).parent_path(), ec);
      // The trailing slash keeps a sibling folder from matching: "/music/ab/x" starts with
      // "/music/a" but not with "/music/a/".
      const std::string folder_prefix = folder.string() + "/";
      outside = ec || !target.string().starts_with(folder_prefix);
    }
  }

  if (outside)
  {
    Error::SetStringFmt(error, "Library '{}' of PSF '{}' lies outside its folder", tag, parent_name);
    return false;
  }
  return true;
}

// Accepts the three address segments that map to the same physical memory. 0x80010000 has segment
// 4 and physical address 0x10000. The 64-bit size keeps the sum from wrapping.
bool IsInRAM(u32 address, u64 size)
{
  const u32 segment = address >> 29;
  const u32 phys = address & 0x1FFFFFFFu;
  return (segment == 0 || segment == 4 || segment == 5) && (phys + size) <= Bus::g_ram_size;
}

bool CheckProgram(const PlannedFile& file, Error* error)
{
  const char* kind = file.main ? "main" : "parent";
  BIOS::PSEXEHeader header;
  if (file.program.size() < sizeof(header))
  {
    Error::SetStringFmt(error, "Failed to inject {} PSF '{}': Executable does not contain a header.", kind, file.name);
    return false;
  }

  std::memcpy(&header, file.program.data(), sizeof(header));
  // Only bytes really present count, so a header that announces more than the file holds is cut to
  // the file's length.
  const u64 text_size = std::min<u64>(header.file_size, file.program.size() - sizeof(header));
  if (text_size > 0 && !IsInRAM(header.load_address, text_size))
  {
    Error::SetStringFmt(error, "Failed to inject {} PSF '{}': {} bytes at address 0x{:08X} do not fit in RAM.", kind,
                        file.name, text_size, header.load_address);
    return false;
  }
  // Start and size are rounded down to whole words: a fill of 10 bytes at 0x80020003 is checked as
  // 8 bytes at 0x80020000.
  if (header.memfill_size >= 4 && !IsInRAM(header.memfill_start & ~3u, header.memfill_size & ~3u))
  {
    Error::SetStringFmt(error, "Failed to inject {} PSF '{}': the fill of {} bytes at address 0x{:08X} is outside RAM.",
                        kind, file.name, header.memfill_size, header.memfill_start);
    return false;
  }
  return true;
}

// Adds a file and everything it names to the plan, depth first: the _lib library, then the file
// itself, then _lib2, _lib3 and so on until a number is missing. One failure ends the whole load.
bool LoadLibraryPSF(const std::string& path, bool use_pc_sp, Error* error, u32 depth, LoadPlan& plan)
{
  const std::string name(Path::GetFileName(path));
  const char* kind = (depth == 0) ? "main" : "parent";
  if (depth > MAX_LIBRARY_DEPTH)
  {
    Error::SetStringFmt(error, "Recursion depth exceeded when loading PSF '{}'", name);
    return false;
  }
  if (++plan.opened > MAX_FILES)
  {
    Error::SetStringFmt(error, "Too many library files when loading PSF '{}' (at most {})", name, MAX_FILES);
    return false;
  }

  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  // The resolved path makes two spellings of one file equal. If it cannot be resolved, the given
  // path serves as the key.
  const std::string key = ec ? path : canonical.string();
  if (std::find(plan.chain.begin(), plan.chain.end(), key) != plan.chain.end())
  {
    Error::SetStringFmt(error, "PSF '{}' is named as a library of itself", name);
    return false;
  }

  File file;
  if (!file.Load(path.c_str(), error))
  {
    Error::AddPrefixFmt(error, "Failed to load {} PSF '{}': ", kind, name);
    return false;
  }

  // The chain holds only the files now being expanded, so two branches may share a library while a
  // cycle is refused. It is popped on success only, as a failure abandons the plan.
  plan.chain.push_back(key);
  const auto load_library = [&](const std::string& tag_value, bool library_use_pc_sp)
  {
    std::string library_path;
    if (!IsLibraryPathInside(path, tag_value, &library_path, error))
      return false;
    INFO_LOG("Loading parent PSF '{}'", Path::GetFileName(library_path));
    return LoadLibraryPSF(library_path, library_use_pc_sp, error, depth + 1, plan);
  };

  if (const std::optional<std::string> lib = file.GetTagString("_lib"); lib.has_value())
  {
    // Only the main file passes the start registers on. If main names A and A names B, the plan is
    // B, A, main, and A alone has set_pc.
    if (!load_library(lib.value(), depth == 0))
      return false;

    // The start registers come from the first library.
    if (depth == 0)
      use_pc_sp = false;
  }

  plan.files.push_back(PlannedFile{name, file.GetProgramData(), use_pc_sp, depth == 0});

  for (u32 n = 2;; n++)
  {
    const std::optional<std::string> lib = file.GetTagString(fmt::format("_lib{}", n).c_str());
    if (!lib.has_value())
      break;
    if (!load_library(lib.value(), false))
      return false;
  }

  plan.chain.pop_back();
  return true;
}

} // namespace
} // namespace PSFLoader

bool PSFLoader::Load(const std::string& path, Error* error)
{
  INFO_LOG("Loading PSF file from '{}'", path);

  LoadPlan plan;
  if (!LoadLibraryPSF(path, true, error, 0, plan))
    return false;

  for (const PlannedFile& file : plan.files)
  {
    if (!CheckProgram(file, error))
      return false;
  }

  // The programs go in strictly in plan order, so a main file can replace parts of its _lib
  // library and the numbered libraries can replace parts of the main file.
  for (const PlannedFile& file : plan.files)
  {
    if (!Bus::InjectExecutable(file.program, file.set_pc, error))
    {
      Error::AddPrefixFmt(error, "Failed to inject {} PSF '{}': ", file.main ? "main" : "parent", file.name);
      return false;
    }
  }
  return true;
}
