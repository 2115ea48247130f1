#pragma once

#include <functional>
#include <memory>

class CDImage;

namespace GameDatabase
{
struct Entry;
}

// Seams in front of the devices and host services that the system drives, for tests of its orders and of the disc
// paths. Calls are recorded through LinkSeams::Recorder (not passed on while one is installed); the controls below
// apply with or without a recorder.
namespace SystemSeams
{

struct Controls
{
  // Answers CDImage::Open() in place of the image formats, which are not built yet.
  std::function<std::unique_ptr<CDImage>(const char* path)> open_image;

  // Answer of GameDatabase::GetEntryForGameDetails() when set.
  const GameDatabase::Entry* database_entry = nullptr;

  // Answer of CDROM::IsWaitingForDiscChange().
  bool waiting_for_disc_change = false;

  // Hardcore mode reads as active, and the user's answer when asked to disable it.
  bool hardcore_mode_active = false;
  bool hardcore_disable_approved = true;
  // Questions asked through Achievements::ConfirmHardcoreModeDisableAsync(); an approval leaves hardcore mode
  // before the answer is handed back.
  unsigned hardcore_async_questions = 0;
};

// While alive, its controls are in force.
class ScopedControls : public Controls
{
public:
  ScopedControls();
  ~ScopedControls();

  ScopedControls(const ScopedControls&) = delete;
  ScopedControls& operator=(const ScopedControls&) = delete;
};

Controls* GetControls();

} // namespace SystemSeams
