/*
 * Checks content before a boot and turns failure texts into one line that the frontend can show.
 * FindProblem tests the file type, then the file itself, then the BIOS, and stops at the first
 * failure, giving a full reason as its result and a short one through `message`. ShowFailure takes
 * a raw error text through ToOneLine, WithoutFolders and FitMessage, in that order, before sending
 * it. The functions keep no state between calls.
 */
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

// A name cut in its middle to at most `length` characters.
static std::string FitName(std::string_view name, size_t length)
{
  if (name.size() <= length)
    return std::string(name);
  // The tail gets twice the head's share, so the extension stays readable. A length of 24 leaves
  // 21 beside the dots: 7 from the start and 14 from the end. The length must be at least 3, since
  // the subtraction is unsigned.
  const size_t head = (length - 3) / 3;
  return fmt::format("{}...{}", name.substr(0, head), name.substr(name.size() - (length - 3 - head)));
}

// A folder cut at its start, so that its last (naming) components stay.
static std::string FitFolder(std::string_view folder, size_t length)
{
  if (folder.size() <= length)
    return std::string(folder);
  return fmt::format("...{}", folder.substr(folder.size() - (length - 3)));
}

std::string LibretroLoadCheck::FindProblem(const std::string& path, const std::string& system_directory,
                                           std::string* message)
{
  const std::string file_name(Path::GetFileName(path));
  if (!System::IsLoadableFilename(path))
  {
    const std::string_view extension = Path::GetExtension(path);
    *message = fmt::format("Cannot load '{}': not a disc image, PS-EXE or PSF file.", FitName(file_name, 24));
    return fmt::format("Quellbrook cannot load '{}': {} not a disc image, PS-EXE or PSF file (cue, bin, img, iso, chd, "
                       "ecm, mds, ccd, pbp, m3u, exe, psexe, psf).",
                       file_name,
                       extension.empty() ? std::string("a file without an extension is")
                                         : fmt::format("a .{} file is", extension));
  }

  // For an executable or PSF file only existence is tested here; other loadable names must open as
  // a disc image, and the reader's error then becomes part of both texts.
  if (System::IsExeFileName(path) || System::IsPsfFileName(path))
  {
    if (!FileSystem::FileExists(path.c_str()))
    {
      *message = fmt::format("Cannot open '{}': the file does not exist.", FitName(file_name, 40));
      return fmt::format("Cannot open '{}': the file does not exist.", file_name);
    }
  }
  else
  {
    // Opened again by the boot; a cue sheet or playlist is small, and a larger image is only mapped or indexed here.
    Error error;
    if (!CDImage::Open(path.c_str(), false, &error))
    {
      *message = fmt::format("Cannot open '{}': {}", FitName(file_name, 30), error.GetDescription());
      return fmt::format("Failed to open CD image '{}': {}", file_name, error.GetDescription());
    }
  }

  if (!BIOS::HasAnyBIOSImages())
  {
    // The prefix has 15 characters, so the folder gets 65 and the whole message ends at 80 or
    // below.
    static constexpr std::string_view start = "No PS1 BIOS in ";
    *message = fmt::format("{}{}", start, FitFolder(system_directory, MAX_MESSAGE_LENGTH - start.size()));
    return fmt::format("No PS1 BIOS image found: put a BIOS image dumped from a console (scph5501.bin for North "
                       "America, scph5500.bin for Japan, scph5502.bin for Europe; any file name works) into the "
                       "system folder '{}'.",
                       system_directory);
  }
  return {};
}

std::string LibretroLoadCheck::WithoutFolders(std::string_view text)
{
  // Quoted paths keep their file names; the folders are in the log.
  std::string result;
  size_t pos = 0;
  while (pos < text.size())
  {
    const size_t open = text.find('\'', pos);
    // Without an opening quote `close` is also npos, so the one test below covers both a text
    // without quotes and a quote that has no partner; the rest is then copied unchanged.
    const size_t close = (open == std::string_view::npos) ? open : text.find('\'', open + 1);
    if (close == std::string_view::npos)
    {
      result.append(text.substr(pos));
      break;
    }
    const std::string_view quoted = text.substr(open + 1, close - open - 1);
    // The copied piece includes the opening quote. "Cannot open '/roms/a.cue': missing" becomes
    // "Cannot open 'a.cue': missing".
    result.append(text.substr(pos, open + 1 - pos));
    result.append(Path::GetFileName(quoted));
    result.push_back('\'');
    pos = close + 1;
  }
  return result;
}

std::string LibretroLoadCheck::FitMessage(std::string_view text)
{
  std::string line = ToOneLine(text);
  if (line.size() > MAX_MESSAGE_LENGTH)
  {
    // Leaves room for the dots: a line of 81 characters is cut to 77 and ends at 80. Spaces at the
    // cut are removed so that the dots follow a word directly.
    line.resize(MAX_MESSAGE_LENGTH - 3);
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    line.append("...");
  }
  return line;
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
      // A run of line breaks gives a single space, and breaks at the start give none: "a\r\nb"
      // becomes "a b".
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
  // Folders must go before the line is fitted: a cut could remove a closing quote, and
  // WithoutFolders would then leave that path whole.
  const std::string line = FitMessage(WithoutFolders(ToOneLine(reason)));
  if (!env)
    return;
  const retro_message message = {line.c_str(), MESSAGE_FRAMES};
  env(RETRO_ENVIRONMENT_SET_MESSAGE, const_cast<retro_message*>(&message));
}
