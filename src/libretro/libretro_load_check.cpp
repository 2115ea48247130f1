#include "libretro/libretro_load_check.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/path.h"

#include "util/cd_image/cd_image.h"

#include "core/system/bios.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "fmt/format.h"

#include <memory>

namespace
{
// Shown for 10 seconds at 60 frames per second.
constexpr unsigned MESSAGE_FRAMES = 600;
} // namespace

std::string LibretroLoadCheck::FindProblem(const std::string& path, const std::string& system_directory)
{
  if (!System::IsLoadableFilename(path))
  {
    const std::string_view extension = Path::GetExtension(path);
    return fmt::format("Quellbrook cannot load '{}': {} not a disc image, PS-EXE or PSF file (cue, bin, img, iso, chd, "
                       "ecm, mds, ccd, pbp, m3u, exe, psexe, psf).",
                       Path::GetFileName(path),
                       extension.empty() ? std::string("a file without an extension is")
                                         : fmt::format("a .{} file is", extension));
  }

  if (System::IsExeFileName(path) || System::IsPsfFileName(path))
  {
    if (!FileSystem::FileExists(path.c_str()))
      return fmt::format("Cannot open '{}': the file does not exist.", Path::GetFileName(path));
  }
  else
  {
    // Opened again by the boot; a cue sheet or playlist is small, and a larger image is only mapped or indexed here.
    Error error;
    if (!CDImage::Open(path.c_str(), false, &error))
      return fmt::format("Failed to open CD image '{}': {}", Path::GetFileName(path), error.GetDescription());
  }

  if (!BIOS::HasAnyBIOSImages())
  {
    return fmt::format("No PS1 BIOS image found: put a BIOS image dumped from a console (scph5501.bin for North "
                       "America, scph5500.bin for Japan, scph5502.bin for Europe; any file name works) into the "
                       "system folder '{}'.",
                       system_directory);
  }
  return {};
}

std::string LibretroLoadCheck::ToOneLine(std::string_view text)
{
  const size_t paragraph_end = text.find("\n\n");
  if (paragraph_end != std::string_view::npos)
    text = text.substr(0, paragraph_end);
  std::string line;
  line.reserve(text.size());
  for (const char c : text)
  {
    if (c == '\n' || c == '\r')
    {
      if (!line.empty() && line.back() != ' ')
        line.push_back(' ');
    }
    else
    {
      line.push_back(c);
    }
  }
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  return line;
}

void LibretroLoadCheck::ShowFailure(retro_environment_t env, std::string_view reason)
{
  const std::string line = ToOneLine(reason);
  if (!env)
    return;
  const retro_message message = {line.c_str(), MESSAGE_FRAMES};
  env(RETRO_ENVIRONMENT_SET_MESSAGE, const_cast<retro_message*>(&message));
}
