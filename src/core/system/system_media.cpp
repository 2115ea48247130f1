/*
 * Manages the discs, memory cards, checkpoints and memory dumps of the running machine. Inserting
 * a disc updates the running game first and then reloads the cards whose files are named after it,
 * by way of AttachMemoryCard and GetMemoryCardForSlot. GetGameMemoryCardPath works out a game's
 * card file from stored settings without opening a card. An in-game save only leaves a request in
 * variables shared under a mutex; SavePendingCheckpoint later turns it into a state file.
 * Successful disc changes also drop the save states held in memory.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/small_string.h"

#include "util/cd_image/cd_image.h"
#include "util/imgui/imgui_manager.h"
#include "util/ini_settings_interface.h"
#include "util/translation.h"

#include "core/cdrom/cdrom.h"
#include "core/gpu/gpu.h"
#include "core/hw/bus.h"
#include "core/hw/spu.h"
#include "core/input/memory_card.h"
#include "core/input/pad.h"
#include "core/services/achievements.h"
#include "core/services/netplay.h"
#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/ui/game_list.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

LOG_CHANNEL(System);

namespace System
{

static constexpr const char* ICON_COMPACT_DISC = "\xef\x94\x9f"; // U+F51F
static constexpr const char* ICON_SD_CARD = "\xef\x9f\x82";      // U+F7C2
static constexpr const char* ICON_FLAG = "\xef\x80\xa4";         // U+F024

static bool IsPerGameMemoryCardType(MemoryCardType type);
static std::string GetPerGameMemoryCardPath(std::string_view name, u32 slot);
static std::unique_ptr<MemoryCard> OpenSharedCardWithWarning(u32 slot, const std::string& warning_key,
                                                             const char* message, float duration);
static std::unique_ptr<MemoryCard> OpenPerGameCard(u32 slot, const std::string& warning_key, const std::string& path,
                                                   const char* fallback_message, float duration);
static void AttachMemoryCard(u32 slot, MemoryCardType type);

// A checkpoint asked for by a memory card's save, taken at the next frame end. The card asks from inside its flush
// event, where a state cannot be saved.
static std::mutex s_checkpoint_mutex;
// Atomic so that it can be tested without taking the mutex. The serial beside it is touched only
// with the mutex held.
static std::atomic_bool s_checkpoint_pending{false};
static std::string s_checkpoint_serial;

} // namespace System

// If the image cannot be opened, the function returns before touching the drive, the running game
// or the cards, and only a message appears.
bool System::InsertMedia(const char* path)
{
  Error error;
  std::unique_ptr<CDImage> image = CDImage::Open(path, g_settings.cdrom_load_image_patches, &error);
  if (!image)
  {
    Host::AddIconOSDMessage(
        "DiscInserted", ICON_COMPACT_DISC,
        fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Failed to open disc image '{}': {}.")),
                    path, error.GetDescription()),
        15.0f);
    return false;
  }

  DiscRegion region;
  // A custom region from the game list takes precedence over the one detected from the image.
  if (const std::optional<DiscRegion> custom_region = GameList::GetCustomRegionForPath(path); custom_region.has_value())
  {
    region = custom_region.value();
  }
  else
  {
    region = GetRegionForImage(image.get());
  }

  // This has to run while image is still owned here, before it is moved into the drive. The log
  // line, the message and the card reload below all rely on the new game's details being in place.
  UpdateRunningGame(path, image.get(), false);
  CDROM::InsertMedia(std::move(image), region);
  INFO_LOG("Inserted media from {} ({}, {})", GetDiscPath(), GetGameSerial(), GetGameTitle());
  if (g_settings.cdrom_load_image_to_ram)
    CDROM::PrecacheMedia();

  Host::AddIconOSDMessage(
      "DiscInserted", ICON_COMPACT_DISC,
      fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Inserted disc '{}' ({}).")), GetGameTitle(),
                  GetGameSerial()),
      5.0f);

  if (g_settings.HasAnyPerGameMemoryCards())
  {
    Host::AddIconOSDMessage("ReloadMemoryCardsFromGameChange", ICON_SD_CARD,
                            Host::TranslateToString("System", "Game changed, reloading memory cards."), 5.0f);
    UpdatePerGameMemoryCards();
  }

  // The states in memory were taken with the former disc, so they are dropped once the new one is
  // in.
  ClearMemorySaveStates();
  return true;
}

void System::RemoveMedia()
{
  // The image handed back by the drive is destroyed at once. Unlike InsertMedia, nothing here asks
  // for the running game or the memory cards to be updated.
  CDROM::RemoveMedia(false).reset();
  ClearMemorySaveStates();
}

bool System::HasMedia()
{
  return CDROM::HasMedia();
}

std::string System::GetMediaFileName()
{
  return CDROM::HasMedia() ? CDROM::GetMediaFileName() : std::string();
}

bool System::HasMediaSubImages()
{
  const CDImage* cdi = CDROM::GetMedia();
  return cdi && cdi->HasSubImages();
}

u32 System::GetMediaSubImageCount()
{
  const CDImage* cdi = CDROM::GetMedia();
  return cdi ? cdi->GetSubImageCount() : 0;
}

// Zero can mean the first sub-image or an empty drive; HasMedia tells the two apart.
u32 System::GetMediaSubImageIndex()
{
  const CDImage* cdi = CDROM::GetMedia();
  return cdi ? cdi->GetCurrentSubImage() : 0;
}

std::string System::GetMediaSubImageTitle(u32 index)
{
  const CDImage* cdi = CDROM::GetMedia();
  return cdi ? cdi->GetSubImageMetadata(index, "title") : std::string();
}

// The lowest index wins when titles repeat. An empty drive gives 0, while a disc without the title
// gives the largest u32, so a result of 0 does not by itself prove a match.
u32 System::GetMediaSubImageIndexForTitle(std::string_view title)
{
  const CDImage* cdi = CDROM::GetMedia();
  if (!cdi)
    return 0;

  const u32 count = cdi->GetSubImageCount();
  for (u32 i = 0; i < count; i++)
  {
    if (cdi->GetSubImageMetadata(i, "title") == title)
      return i;
  }

  return std::numeric_limits<u32>::max();
}

bool System::SwitchMediaSubImage(u32 index)
{
  if (!CDROM::HasMedia())
    return false;

  // The drive gives up the image for the switch, and this function owns it until InsertMedia
  // below. An early return in between would destroy the image and leave the drive empty.
  std::unique_ptr<CDImage> image = CDROM::RemoveMedia(true);
  Error error;
  const bool okay = image->SwitchSubImage(index, &error);
  if (okay)
  {
    // Built before the image is moved away, as it reads its metadata. The index counts from 0 but
    // is shown from 1, so index 1 appears as 2.
    Host::AddIconOSDMessage(
        "media_switch_subimage", ICON_COMPACT_DISC,
        fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Switched to sub-image {} ({}) in '{}'.")),
                    image->GetSubImageMetadata(index, "title"), index + 1u, image->GetMetadata("title")),
        5.0f);
  }
  else
  {
    Host::AddIconOSDMessage(
        "media_switch_subimage", ICON_COMPACT_DISC,
        fmt::format(fmt::runtime(Host::TranslateToStringView("System", "Failed to switch to subimage {} in '{}': {}.")),
                    index + 1u, Path::GetFileName(image->GetPath()), error.GetDescription()),
        5.0f);
  }

  // Back into the drive either way: a failed switch leaves the image on its previous sub-image.
  const DiscRegion region = GetRegionForImage(image.get());
  CDROM::InsertMedia(std::move(image), region);
  // A failed switch leaves the same disc content in the drive, so the states in memory are kept.
  if (okay)
    ClearMemorySaveStates();
  return okay;
}

bool System::IsPerGameMemoryCardType(MemoryCardType type)
{
  return (type == MemoryCardType::PerGame || type == MemoryCardType::PerGameTitle ||
          type == MemoryCardType::PerGameFileTitle);
}

// An empty result means that nothing in the name can be used for a file. OpenPerGameCard answers
// that with the shared card.
std::string System::GetPerGameMemoryCardPath(std::string_view name, u32 slot)
{
  // Titles come from discs and the database: they must not reach outside the folder.
  const std::string safe_name = Internal::GetSafeFileNameComponent(name);
  return safe_name.empty() ? std::string() : Settings::GetGameMemoryCardPath(safe_name, slot);
}

// The message needs one placeholder, which receives the port number counted from 1, so slot 0
// reads as 1. The text is translated before formatting, which is why the format string is a
// runtime one.
std::unique_ptr<MemoryCard> System::OpenSharedCardWithWarning(u32 slot, const std::string& warning_key,
                                                              const char* message, float duration)
{
  Host::AddIconOSDMessage(warning_key, ICON_SD_CARD,
                          fmt::format(fmt::runtime(Host::TranslateToStringView("System", message)), slot + 1u),
                          duration);
  return MemoryCard::Open(g_settings.GetSharedMemoryCardPath(slot));
}

std::unique_ptr<MemoryCard> System::OpenPerGameCard(u32 slot, const std::string& warning_key, const std::string& path,
                                                    const char* fallback_message, float duration)
{
  if (path.empty())
    return OpenSharedCardWithWarning(slot, warning_key, fallback_message, duration);

  // A usable path makes an earlier shared-card warning for this slot out of date, so it is taken
  // off the screen.
  Host::RemoveKeyedOSDMessage(warning_key);
  return MemoryCard::Open(path);
}

// Null means that the port stays empty. Names come from the running game's current serial, title
// and path, so those must be up to date before the call.
std::unique_ptr<MemoryCard> System::GetMemoryCardForSlot(u32 slot, MemoryCardType type)
{
  // Sound files have no use for a card.
  if (IsPsfFileName(GetDiscPath()))
    return nullptr;

  // One key per slot keeps the warnings of the ports apart and lets a later choice of card remove
  // the right one.
  const std::string warning_key = fmt::format("MemoryCard{}SharedWarning", slot);
  switch (type)
  {
  case MemoryCardType::PerGame:
    return OpenPerGameCard(slot, warning_key, GetPerGameMemoryCardPath(GetGameSerial(), slot),
                           "Per-game memory card cannot be used for slot {} as the running game has no code. Using "
                           "shared card instead.",
                           5.0f);

  case MemoryCardType::PerGameTitle:
  {
    // A title that cannot name a file (empty, or only "." or "..") counts as none.
    const std::string& title = GetGameTitle();
    if (Internal::GetSafeFileNameComponent(title).empty())
    {
      return OpenSharedCardWithWarning(slot, warning_key,
                                       "Per-game memory card cannot be used for slot {} as the running game has no "
                                       "title. Using shared card instead.",
                                       5.0f);
    }

    Host::RemoveKeyedOSDMessage(warning_key);

    // The discs of a set share one card, unless a card named after this disc exists already.
    const GameDatabase::Entry* entry = GetGameDatabaseEntry();
    std::string disc_set_card_path;
    // With sub-images, a running title that differs from the entry's names the shared card;
    // otherwise the database's set name does. For a single disc whose entry is titled "Game (Disc
    // 2)" in the set "Game", the shared card is named after "Game". Without an entry or a set name
    // the path stays empty.
    if (entry && HasMediaSubImages() && entry->title != title)
      disc_set_card_path = GetPerGameMemoryCardPath(title, slot);
    else if (entry && !entry->disc_set_name.empty())
      disc_set_card_path = GetPerGameMemoryCardPath(entry->disc_set_name, slot);

    // A custom title goes before the entry's title. If the entry's title gives no usable name, the
    // retry below uses the running title, which was checked above.
    std::string title_card_path =
        GetPerGameMemoryCardPath((entry && !Internal::IsGameTitleCustom()) ? entry->title : title, slot);
    if (title_card_path.empty())
      title_card_path = GetPerGameMemoryCardPath(title, slot);

    // Both rules name the same file, so there is nothing to choose and no message to show.
    if (disc_set_card_path == title_card_path)
      return MemoryCard::Open(title_card_path);

    // In the example above, "Game" is opened while no file for "Game (Disc 2)" exists. Once that
    // file exists it is used, and the user is told. With the playlist setting off, the disc's own
    // card is taken in either case.
    if (!disc_set_card_path.empty() && g_settings.memory_card_use_playlist_title)
    {
      if (!FileSystem::FileExists(title_card_path.c_str()))
        return MemoryCard::Open(disc_set_card_path);

      Host::AddIconOSDMessage(
          fmt::format("DiscSpecificMC{}", slot), ICON_SD_CARD,
          fmt::format(fmt::runtime(Host::TranslateToStringView(
                          "System", "Using disc-specific memory card '{}' instead of per-game card.")),
                      Path::GetFileName(title_card_path)),
          5.0f);
    }

    return MemoryCard::Open(title_card_path);
  }

  case MemoryCardType::PerGameFileTitle:
    return OpenPerGameCard(
        slot, warning_key,
        GetPerGameMemoryCardPath(Path::GetFileTitle(FileSystem::GetDisplayNameFromPath(GetDiscPath())), slot),
        "Per-game memory card cannot be used for slot {} as the running game has no path. Using shared card instead.",
        2.0f);

  case MemoryCardType::Shared:
    Host::RemoveKeyedOSDMessage(warning_key);
    return MemoryCard::Open(g_settings.GetSharedMemoryCardPath(slot));

  case MemoryCardType::NonPersistent:
    Host::RemoveKeyedOSDMessage(warning_key);
    return MemoryCard::Create();

  case MemoryCardType::None:
  default:
    Host::RemoveKeyedOSDMessage(warning_key);
    return nullptr;
  }
}

// The game need not be the running one: the answer is built from the arguments, the base settings,
// the game's own settings file and the database. out_type may be null. It is set even when the
// returned path is empty.
std::string System::GetGameMemoryCardPath(std::string_view serial, std::string_view path, u32 slot,
                                          MemoryCardType* out_type)
{
  static constexpr const char* section = "MemoryCards";
  // Keys count from 1, so slot 0 reads "Card1Type". That slot defaults to a card per title and the
  // others to no card.
  const std::string type_key = fmt::format("Card{}Type", slot + 1);
  const MemoryCardType default_type = (slot == 0) ? MemoryCardType::PerGameTitle : MemoryCardType::None;
  MemoryCardType type =
      Settings::ParseMemoryCardTypeName(
          Host::GetBaseTinyStringSettingValue(section, type_key.c_str(), Settings::GetMemoryCardTypeName(default_type))
              .c_str())
          .value_or(default_type);

  // A game's own settings file can choose another card.
  std::unique_ptr<INISettingsInterface> game_ini;
  if (!serial.empty())
  {
    std::string game_settings_path = GetGameSettingsPath(serial);
    if (FileSystem::FileExists(game_settings_path.c_str()))
    {
      game_ini = std::make_unique<INISettingsInterface>(std::move(game_settings_path));
      if (!game_ini->Load())
      {
        // A file that fails to load counts as absent: with the pointer cleared, the later lookups
        // use the base settings alone.
        game_ini.reset();
      }
      else
      {
        TinyString value;
        // A type name that does not parse keeps the type found in the base settings.
        if (game_ini->GetStringValue(section, type_key.c_str(), &value))
          type = Settings::ParseMemoryCardTypeName(value.c_str()).value_or(type);
      }
    }
  }
  else if (type == MemoryCardType::PerGame)
  {
    // Without a serial there is nothing to name a per-game card after, so the shared card takes
    // its place.
    type = MemoryCardType::Shared;
  }

  if (out_type)
    *out_type = type;

  switch (type)
  {
  case MemoryCardType::Shared:
  {
    const std::string path_key = fmt::format("Card{}Path", slot + 1);
    std::string card_path = Host::GetBaseStringSettingValue(section, path_key.c_str(),
                                                            Settings::GetDefaultSharedMemoryCardName(slot).c_str());
    if (game_ini)
      game_ini->GetStringValue(section, path_key.c_str(), &card_path);
    // An empty path from the settings means the default card name for the slot.
    if (card_path.empty())
      card_path = Settings::GetDefaultSharedMemoryCardName(slot);
    // A relative path is taken from the memory card folder, an absolute one is used as it stands.
    return Path::IsAbsolute(card_path) ? card_path : Path::Combine(EmuFolders::MemoryCards, card_path);
  }

  case MemoryCardType::PerGame:
    return GetPerGameMemoryCardPath(serial, slot);

  case MemoryCardType::PerGameTitle:
  {
    if (const GameDatabase::Entry* entry = GameDatabase::GetEntryForSerial(serial))
    {
      std::string ret = GetPerGameMemoryCardPath(entry->title, slot);
      if (!entry->disc_set_name.empty())
      {
        bool use_playlist_title = Host::GetBaseBoolSettingValue(section, "UsePlaylistTitle", true);
        if (game_ini)
          game_ini->GetBoolValue(section, "UsePlaylistTitle", &use_playlist_title);
        // The card of the set is preferred, but a file that already exists for this title keeps
        // its place, so its saves stay in use.
        if (use_playlist_title && !FileSystem::FileExists(ret.c_str()))
          ret = GetPerGameMemoryCardPath(entry->disc_set_name, slot);
      }
      return ret;
    }

    // Without a database entry the file's own name stands for the title.
    [[fallthrough]];
  }

  case MemoryCardType::PerGameFileTitle:
    return GetPerGameMemoryCardPath(Path::GetFileTitle(FileSystem::GetDisplayNameFromPath(path)), slot);

  // Types None and NonPersistent end here, as neither has a file.
  default:
    return {};
  }
}

void System::AttachMemoryCard(u32 slot, MemoryCardType type)
{
  // The old card leaves the port before the next one is opened. If GetMemoryCardForSlot returns
  // null, the port stays empty.
  Pad::SetMemoryCard(slot, nullptr);

  std::unique_ptr<MemoryCard> card = GetMemoryCardForSlot(slot, type);
  if (!card)
    return;

  // A card with no file name is attached all the same, only without a log line.
  if (!card->GetFilename().empty())
    INFO_LOG("Memory Card Slot {}: {}", slot + 1, card->GetFilename());
  Pad::SetMemoryCard(slot, std::move(card));
}

// Replaces the card in every port by the configured type, including ports whose type has not
// changed.
void System::UpdateMemoryCardTypes()
{
  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
    AttachMemoryCard(i, g_settings.memory_card_types[i]);
}

// Shared and non-persistent cards do not depend on the game, so they stay in their ports; only
// cards named after the game are opened anew.
void System::UpdatePerGameMemoryCards()
{
  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    const MemoryCardType type = g_settings.memory_card_types[i];
    if (IsPerGameMemoryCardType(type))
      AttachMemoryCard(i, type);
  }
}

bool System::HasMemoryCard(u32 slot)
{
  return (Pad::GetMemoryCard(slot) != nullptr);
}

bool System::IsSavingMemoryCards()
{
  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    const MemoryCard* card = Pad::GetMemoryCard(i);
    if (card && card->IsOrWasRecentlyWriting())
      return true;
  }

  return false;
}

// Only the cards move, not the configured types. A later UpdateMemoryCardTypes therefore fills the
// ports from the settings again and undoes the swap.
void System::SwapMemoryCards()
{
  if (!IsValid())
    return;

  // Both cards are taken out before either is put back, so neither port's card is overwritten.
  // Either pointer may be null, which simply moves the empty port to the other side.
  std::unique_ptr<MemoryCard> first = Pad::RemoveMemoryCard(0);
  std::unique_ptr<MemoryCard> second = Pad::RemoveMemoryCard(1);
  Pad::SetMemoryCard(0, std::move(second));
  Pad::SetMemoryCard(1, std::move(first));

  // Read after the swap, so the message describes the new arrangement. Slot 0 is called Port 1 in
  // it.
  const bool has_first = HasMemoryCard(0);
  const bool has_second = HasMemoryCard(1);
  const char* message;
  if (has_first && has_second)
    message = "Swapped memory card ports. Both ports have a memory card.";
  else if (has_second)
    message = "Swapped memory card ports. Port 2 has a memory card, Port 1 is empty.";
  else if (has_first)
    message = "Swapped memory card ports. Port 1 has a memory card, Port 2 is empty.";
  else
    message = "Swapped memory card ports. Neither port has a memory card.";

  Host::AddOSDMessage(Host::TranslateToString("OSDMessage", message), 10.0f);
}

Controller* System::GetController(u32 slot)
{
  return Pad::GetController(slot);
}

// Only records the request; the state is written by SavePendingCheckpoint. A game without a serial
// is refused because checkpoint files are named by serial.
void System::OnGameSavedToMemoryCard()
{
  if (!g_settings.save_checkpoints || GetGameSerial().empty() || Netplay::IsActive() ||
      Achievements::IsHardcoreModeActive())
  {
    return;
  }

  const std::unique_lock lock(s_checkpoint_mutex);
  // A second save before the request is taken overwrites the first, so both lead to a single
  // checkpoint.
  s_checkpoint_serial = GetGameSerial();
  s_checkpoint_pending.store(true, std::memory_order_release);
}

// Takes the request once and forgets it, whatever comes of it. A request that fails the checks
// below, or whose file cannot be written, is not tried again.
void System::Internal::SavePendingCheckpoint()
{
  // The usual case of no request ends here without locking the mutex.
  if (!s_checkpoint_pending.load(std::memory_order_acquire))
    return;

  std::string serial;
  {
    // The serial and the flag are taken together under the lock, so a new request lands either
    // wholly before or wholly after this point. The lock is released before the slow work of
    // saving.
    const std::unique_lock lock(s_checkpoint_mutex);
    serial = std::move(s_checkpoint_serial);
    s_checkpoint_serial.clear();
    s_checkpoint_pending.store(false, std::memory_order_relaxed);
  }

  // The game may have changed, or hardcore mode started, since the card asked.
  if (!IsValid() || serial.empty() || GetGameSerial() != serial || Netplay::IsActive() ||
      Achievements::IsHardcoreModeActive())
  {
    return;
  }

  // The first free number, else the oldest file (the lowest number among equals).
  std::string path;
  s64 oldest_time = 0;
  // With files 1, 2 and 3 written at times 50, 20 and 20, the loop ends on 2, because an equal
  // time does not replace an earlier choice. If file 2 were missing, the loop would stop there and
  // use number 2, dropping the candidate from file 1.
  for (u32 number = 1; number <= NUM_CHECKPOINTS; number++)
  {
    std::string candidate = GetGameCheckpointFileName(serial, number);
    FILESYSTEM_STAT_DATA sd;
    if (!FileSystem::StatFile(candidate.c_str(), &sd))
    {
      path = std::move(candidate);
      break;
    }

    // The empty path marks the first file seen, so the starting value of oldest_time is never
    // compared.
    if (path.empty() || sd.ModificationTime < oldest_time)
    {
      path = std::move(candidate);
      oldest_time = sd.ModificationTime;
    }
  }

  Error error;
  // A failure is only logged, with no message on screen, and play goes on.
  if (!SaveStateToFile(path.c_str(), &error, false))
  {
    ERROR_LOG("Failed to save checkpoint '{}': {}", Path::GetFileName(path), error.GetDescription());
    return;
  }

  Host::AddIconOSDMessage("save_checkpoint", ICON_FLAG,
                          Host::TranslateToString("OSDMessage", "Checkpoint saved after your in-game save."), 2.5f);
}

// False means either that no machine is running or that the file could not be written. The size is
// the current one of the main memory, not a constant.
bool System::DumpRAM(const char* path)
{
  return IsValid() && FileSystem::WriteBinaryFile(path, Bus::g_unprotected_ram, Bus::g_ram_size);
}

bool System::DumpVRAM(const char* path)
{
  if (!IsValid())
    return false;

  // The renderer's device context is restored before the dump, as RecreateGPU does before saving
  // state.
  g_gpu->RestoreDeviceContext();
  return g_gpu->DumpVRAMToFile(path);
}

// Follows the same rule as DumpRAM, but with a size fixed by the sound unit's constant.
bool System::DumpSPURAM(const char* path)
{
  return IsValid() && FileSystem::WriteBinaryFile(path, SPU::GetRAM(), SPU::RAM_SIZE);
}
