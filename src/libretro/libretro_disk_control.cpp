#include "libretro/libretro_disk_control.h"

#include "common/error.h"
#include "common/log.h"
#include "common/string_util.h"

#include "util/cd_image/cd_image.h"

#include "core/cdrom/cdrom.h"
#include "core/system/system.h"

#include "libretro/libretro_host.h"

#include <algorithm>
#include <memory>
#include <string>

LOG_CHANNEL(LibretroHost);

namespace LibretroDiskControl
{
static bool s_tray_open = false;
static u32 s_pending_disc_index = 0;
static u32 s_initial_disc_index = 0;
// The content file the frontend named with the initial index; the index means nothing for any other content.
static std::string s_initial_disc_path;

static u32 CountImages(const std::string& path);

static bool SetEjectState(bool ejected);
static bool GetEjectState();
static unsigned GetImageIndex();
static bool SetImageIndex(unsigned index);
static unsigned GetNumImages();
static bool ReplaceImageIndex(unsigned index, const retro_game_info* info);
static bool AddImageIndex();
static bool SetInitialImage(unsigned index, const char* path);
static bool GetImagePath(unsigned index, char* path, size_t len);
static bool GetImageLabel(unsigned index, char* label, size_t len);
static bool CopyOut(const std::string& text, char* buffer, size_t len);

static const retro_disk_control_ext_callback s_callbacks = {
    &SetEjectState,     &GetEjectState, &GetImageIndex,   &SetImageIndex, &GetNumImages,
    &ReplaceImageIndex, &AddImageIndex, &SetInitialImage, &GetImagePath,  &GetImageLabel,
};
} // namespace LibretroDiskControl

void LibretroDiskControl::Register()
{
  if (const retro_environment_t env = LibretroHost::GetEnvironment())
    env(RETRO_ENVIRONMENT_SET_DISK_CONTROL_EXT_INTERFACE, const_cast<retro_disk_control_ext_callback*>(&s_callbacks));
}

u32 LibretroDiskControl::GetInitialDiscIndex(const std::string& content_path)
{
  if (s_initial_disc_index == 0)
    return 0;

  if (s_initial_disc_path != content_path)
  {
    WARNING_LOG("Ignoring initial disc {} chosen for '{}': the content is '{}'. Starting with disc 1.",
                s_initial_disc_index + 1, s_initial_disc_path, content_path);
    return 0;
  }

  const u32 count = CountImages(content_path);
  if (s_initial_disc_index >= count)
  {
    WARNING_LOG("Ignoring initial disc {}: '{}' holds {} disc(s). Starting with disc 1.", s_initial_disc_index + 1,
                content_path, count);
    return 0;
  }

  return s_initial_disc_index;
}

void LibretroDiskControl::Reset()
{
  s_tray_open = false;
  s_pending_disc_index = 0;
  s_initial_disc_index = 0;
  s_initial_disc_path.clear();
}

// The content is opened once more only to count its discs; a file that does not open as a disc counts none, and
// booting then reports why.
u32 LibretroDiskControl::CountImages(const std::string& path)
{
  if (System::IsExeFileName(path) || System::IsPsfFileName(path))
    return 0;

  Error error;
  const std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, &error);
  if (!image)
    return 0;
  return image->HasSubImages() ? image->GetSubImageCount() : 1;
}

bool LibretroDiskControl::SetEjectState(bool ejected)
{
  if (!System::IsValid())
    return false;

  // The drive's lid follows the tray, so a game that asks the player to open and close it sees both.
  const bool multi_disc = System::HasMediaSubImages();
  if (ejected)
  {
    s_pending_disc_index = multi_disc ? System::GetMediaSubImageIndex() : 0;
    CDROM::OpenShell();
  }
  else
  {
    // A failed switch keeps the tray open, so the frontend can choose another image.
    if (multi_disc && s_pending_disc_index != System::GetMediaSubImageIndex() &&
        !System::SwitchMediaSubImage(s_pending_disc_index))
    {
      return false;
    }
    CDROM::CloseShell();
  }

  s_tray_open = ejected;
  return true;
}

bool LibretroDiskControl::GetEjectState()
{
  return s_tray_open;
}

unsigned LibretroDiskControl::GetImageIndex()
{
  if (s_tray_open)
    return s_pending_disc_index;
  return (System::IsValid() && System::HasMediaSubImages()) ? System::GetMediaSubImageIndex() : 0;
}

bool LibretroDiskControl::SetImageIndex(unsigned index)
{
  if (!s_tray_open || !System::IsValid())
    return false;

  const u32 count = std::max<u32>(System::GetMediaSubImageCount(), 1);
  if (index >= count)
    return false;

  s_pending_disc_index = index;
  return true;
}

unsigned LibretroDiskControl::GetNumImages()
{
  if (!System::IsValid())
    return 0;
  if (System::HasMediaSubImages())
    return System::GetMediaSubImageCount();
  return System::HasMedia() ? 1 : 0;
}

bool LibretroDiskControl::ReplaceImageIndex(unsigned index, const retro_game_info* info)
{
  return false;
}

bool LibretroDiskControl::AddImageIndex()
{
  return false;
}

// Checked against the content only when it is loaded: the frontend calls this before the core knows the content.
bool LibretroDiskControl::SetInitialImage(unsigned index, const char* path)
{
  s_initial_disc_index = index;
  s_initial_disc_path = path ? path : "";
  return true;
}

// A buffer of length 0 has no room even for the terminator, so nothing is written.
bool LibretroDiskControl::CopyOut(const std::string& text, char* buffer, size_t len)
{
  if (!buffer || len == 0)
    return false;
  StringUtil::Strlcpy(buffer, text, len);
  return true;
}

bool LibretroDiskControl::GetImagePath(unsigned index, char* path, size_t len)
{
  const std::string& game_path = LibretroHost::GetGamePath();
  return !game_path.empty() && CopyOut(game_path, path, len);
}

bool LibretroDiskControl::GetImageLabel(unsigned index, char* label, size_t len)
{
  if (!System::IsValid() || !System::HasMediaSubImages() || index >= System::GetMediaSubImageCount())
    return false;
  return CopyOut(System::GetMediaSubImageTitle(index), label, len);
}
