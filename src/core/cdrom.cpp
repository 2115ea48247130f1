#include "core/cdrom.h"

#include "common/log.h"

#include "util/cd_image.h"
#include "util/state_wrapper.h"

#include "core/settings.h"
#include "core/system.h"

#include <algorithm>

LOG_CHANNEL(CDROM);

// STAND-IN(cdrom): the drive only holds the inserted image. Reads give 0, writes are dropped, and its sector buffer
// is always empty, so DMA reads yield zeros as an overread would.

namespace CDROM
{
static std::unique_ptr<CDImage> s_media;
static DiscRegion s_disc_region = DiscRegion::NonPS1;
} // namespace CDROM

void CDROM::Initialize() {}

void CDROM::Reset() {}

void CDROM::Shutdown()
{
  s_media.reset();
  s_disc_region = DiscRegion::NonPS1;
}

bool CDROM::DoState(StateWrapper& sw)
{
  return !sw.HasError();
}

u8 CDROM::ReadRegister(u32 offset)
{
  return 0;
}

void CDROM::WriteRegister(u32 offset, u8 value) {}

void CDROM::DMARead(u32* words, u32 word_count)
{
  std::fill_n(words, word_count, 0u);
}

// Nothing derives from the clock.
void CDROM::CPUClockChanged() {}

// It never reads with a speed-up.
void CDROM::DisableReadSpeedup() {}

// No CD audio is ever queued.
u32 CDROM::GetAudioFrame()
{
  return 0;
}

void CDROM::InsertMedia(std::unique_ptr<CDImage> media, DiscRegion region)
{
  if (HasMedia())
    RemoveMedia(true);

  INFO_LOG("Inserting new media, disc region: {}, console region: {}", Settings::GetDiscRegionName(region),
           Settings::GetConsoleRegionName(System::GetRegion()));
  s_media = std::move(media);
  s_disc_region = region;
}

std::unique_ptr<CDImage> CDROM::RemoveMedia(bool for_disc_swap)
{
  if (!s_media)
    return {};

  INFO_LOG("Removing CD...");
  s_disc_region = DiscRegion::NonPS1;
  return std::move(s_media);
}

bool CDROM::HasMedia()
{
  return static_cast<bool>(s_media);
}

CDImage* CDROM::GetMedia()
{
  return s_media.get();
}

const std::string& CDROM::GetMediaFileName()
{
  return s_media->GetPath();
}

bool CDROM::IsMediaPS1Disc()
{
  return s_media && s_disc_region != DiscRegion::NonPS1;
}

DiscRegion CDROM::GetDiscRegion()
{
  return s_disc_region;
}

bool CDROM::PrecacheMedia()
{
  return false;
}

void CDROM::SetReadaheadSectors(u32 readahead_sectors) {}

bool CDROM::IsWaitingForDiscChange()
{
  return false;
}

void CDROM::ClearDiscChangeWait() {}
