/*
 * Answers the console's serial protocol for a memory card one byte at a time and keeps the card's
 * file up to date with the image in memory. Transfer moves m_state on by one step per byte;
 * written bytes go straight into m_data and raise m_changed. A finished sector with changes
 * schedules a delayed event, which leads through OnSaveEvent to SaveIfChanged, where a worker
 * thread writes a copy of the image. The worker's result returns through m_save_future, and
 * CollectPendingSave has to take it before another save starts. Both state-loading methods read
 * the same fields in the same order.
 */
#include "core/input/memory_card.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/imgui/imgui_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/system/system.h"

#include "fmt/format.h"

#include <cstring>

LOG_CHANNEL(MemoryCard);

// Font Awesome's sd-card glyph.
static constexpr const char* ICON_MEMORY_CARD = "\xef\x9f\x82";

static std::string TranslateOSD(std::string_view msg)
{
  return Host::TranslateToString("OSDMessage", msg);
}

MemoryCard::MemoryCard()
    : m_save_event("Memory Card Host Flush", static_cast<s32>(GetSaveDelayInTicks()),
                   static_cast<s32>(GetSaveDelayInTicks()), &MemoryCard::SaveEventCallback, this)
{
}

// SaveIfChanged may only start a worker, so the destructor waits for it and takes its result
// before the members go away.
MemoryCard::~MemoryCard()
{
  SaveIfChanged(false);
  WaitForPendingSave();
  CollectPendingSave();
}

u32 MemoryCard::GetSaveDelayInTicks()
{
  // Five seconds of emulated time. Callers cast the result to s32, so the product has to stay
  // within that range.
  return System::GetTicksPerSecond() * 5;
}

std::unique_ptr<MemoryCard> MemoryCard::Create()
{
  std::unique_ptr<MemoryCard> mc(new MemoryCard());
  mc->Format();
  return mc;
}

std::unique_ptr<MemoryCard> MemoryCard::Open(std::string_view path)
{
  std::unique_ptr<MemoryCard> mc(new MemoryCard());
  mc->m_filename = path;

  const std::string key = fmt::format("memory_card_{}", path);
  if (!FileSystem::FileExists(mc->m_filename.c_str()))
  {
    Host::AddIconOSDMessage(
        key, ICON_MEMORY_CARD,
        fmt::format(fmt::runtime(TranslateOSD("Memory card '{}' does not exist, creating.")), Path::GetFileName(path)),
        2.0f);
    // Format sets m_changed, which makes the save on the next line write the new file at once
    // instead of after the delay.
    mc->Format();
    mc->SaveIfChanged(true);
    return mc;
  }

  Error error;
  if (!MemoryCardImage::LoadFromFile(&mc->m_data, mc->m_filename.c_str(), &error))
  {
    Host::AddIconOSDMessage(key, ICON_MEMORY_CARD,
                            fmt::format(fmt::runtime(TranslateOSD("Memory card '{}' could not be read: {}")),
                                        Path::GetFileName(path), error.GetDescription()),
                            2.0f);

    // The game sees a blank card, but the file is kept until the game itself writes.
    MemoryCardImage::Format(&mc->m_data);
    // The image was formatted directly, not through the member Format, so m_changed is still false
    // and nothing is written until the game changes a byte.
    mc->m_preserve_unreadable_file = true;
  }

  return mc;
}

void MemoryCard::Reset()
{
  ResetTransferState();
  // Flushes now rather than leaving a save waiting on the timer across the reset. The image itself
  // is kept.
  SaveIfChanged(true);
  m_FLAG |= FLAG_FRESH;
}

void MemoryCard::ResetTransferState()
{
  m_state = TransferState::Idle;
  m_address = 0;
  m_sector_offset = 0;
  m_checksum = 0;
  m_last_byte = 0;
}

// The reply goes out in the same step that takes the host's byte, so it can depend only on earlier
// bytes. A false return ends the exchange, and those paths leave the state at Idle.
bool MemoryCard::Transfer(const u8 data_in, u8* data_out)
{
  bool ack = false;

  switch (m_state)
  {
  case TransferState::Idle:
  {
    if (data_in == 0x81)
    {
      *data_out = 0xFF;
      ack = true;
      m_state = TransferState::Command;
    }
  }
  break;

  case TransferState::Command:
  {
    *data_out = m_FLAG;
    ack = true;
    switch (data_in)
    {
    case 0x52: // R
      m_state = TransferState::ReadId1;
      break;
    case 0x57: // W
      m_state = TransferState::WriteId1;
      break;
    case 0x53: // S
      m_state = TransferState::IdCardId1;
      break;
    default:
      ERROR_LOG("Invalid command 0x{:02X}", data_in);
      m_state = TransferState::Idle;
      ack = false;
      break;
    }
  }
  break;

// Steps with a constant reply: the incoming byte does not affect the answer or the next state, and
// is only remembered in m_last_byte.
#define FIXED_REPLY(state, reply, next)                                                                                \
  case TransferState::state:                                                                                           \
  {                                                                                                                    \
    *data_out = reply;                                                                                                 \
    ack = true;                                                                                                        \
    m_state = TransferState::next;                                                                                     \
  }                                                                                                                    \
  break;

    // Read, write and identify each have their own run of states even where the bytes match,
    // because the state alone records which command is in progress.
    FIXED_REPLY(ReadId1, 0x5A, ReadId2)
    FIXED_REPLY(ReadId2, 0x5D, ReadAddrMsb)
    FIXED_REPLY(ReadCmdAck1, 0x5C, ReadCmdAck2)
    FIXED_REPLY(ReadCmdAck2, 0x5D, ReadEchoAddrMsb)
    FIXED_REPLY(WriteId1, 0x5A, WriteId2)
    FIXED_REPLY(WriteId2, 0x5D, WriteAddrMsb)
    FIXED_REPLY(WriteCmdAck1, 0x5C, WriteCmdAck2)
    FIXED_REPLY(WriteCmdAck2, 0x5D, WriteFinish)
    FIXED_REPLY(IdCardId1, 0x5A, IdCardId2)
    FIXED_REPLY(IdCardId2, 0x5D, IdCmdAck1)
    FIXED_REPLY(IdCmdAck1, 0x5C, IdCmdAck2)
    FIXED_REPLY(IdCmdAck2, 0x5D, IdByte1)
    FIXED_REPLY(IdByte1, 0x04, IdByte2)
    FIXED_REPLY(IdByte2, 0x00, IdByte3)
    FIXED_REPLY(IdByte3, 0x00, IdByte4)

#undef FIXED_REPLY

  case TransferState::IdByte4:
  {
    *data_out = 0x80;
    // Last byte of the identify reply. It stays outside the macro because it must leave ack false.
    m_state = TransferState::Idle;
  }
  break;

  case TransferState::ReadAddrMsb:
  case TransferState::WriteAddrMsb:
  {
    *data_out = 0x00;
    ack = true;
    // Keeping two bits of the high byte limits the address to 0 to 1023. High byte 0x01 followed
    // by low byte 0x40 selects sector 0x140, which is 320.
    m_address = static_cast<u16>((m_address & 0x00FFu) | ((data_in & 3u) << 8));
    m_state = (m_state == TransferState::ReadAddrMsb) ? TransferState::ReadAddrLsb : TransferState::WriteAddrLsb;
  }
  break;

  // The reply repeats the host's previous byte, here the unmasked high address byte. The write
  // data steps echo in the same way, one byte behind.
  case TransferState::ReadAddrLsb:
  case TransferState::WriteAddrLsb:
  {
    *data_out = m_last_byte;
    ack = true;
    m_address = static_cast<u16>((m_address & 0xFF00u) | data_in);
    m_sector_offset = 0;
    m_state = (m_state == TransferState::ReadAddrLsb) ? TransferState::ReadCmdAck1 : TransferState::WriteSectorData;
  }
  break;

  case TransferState::ReadEchoAddrMsb:
  {
    *data_out = static_cast<u8>(m_address >> 8);
    ack = true;
    m_state = TransferState::ReadEchoAddrLsb;
  }
  break;

  case TransferState::ReadEchoAddrLsb:
  {
    *data_out = static_cast<u8>(m_address);
    ack = true;
    m_state = TransferState::ReadSectorData;
  }
  break;

  case TransferState::ReadSectorData:
  {
    // There is no bounds check here: the address mask, the offset wrap below and the range checks
    // on loaded states keep the index inside the image.
    const u8 value = m_data[m_address * SECTOR_SIZE + m_sector_offset];
    if (m_sector_offset == 0)
    {
      DEV_LOG("Reading memory card sector {}", m_address);
      // The checksum is seeded with both address bytes, then takes in each data byte. For sector
      // 0x140 with first byte 0x11 it starts as 0x01 ^ 0x40 ^ 0x11 = 0x50.
      m_checksum = static_cast<u8>((m_address >> 8) ^ (m_address & 0xFFu) ^ value);
    }
    else
    {
      m_checksum ^= value;
    }

    *data_out = value;
    ack = true;
    if (++m_sector_offset == SECTOR_SIZE)
    {
      m_sector_offset = 0;
      m_state = TransferState::ReadSendChecksum;
    }
  }
  break;

  case TransferState::ReadSendChecksum:
  {
    *data_out = m_checksum;
    ack = true;
    m_state = TransferState::ReadFinish;
  }
  break;

  case TransferState::WriteSectorData:
  {
    if (m_sector_offset == 0)
    {
      INFO_LOG("Writing memory card sector {}", m_address);
      m_checksum = static_cast<u8>((m_address >> 8) ^ (m_address & 0xFFu) ^ data_in);
      // Cleared on the first data byte, so the flag sent with the next command already shows that
      // a write has happened.
      m_FLAG &= static_cast<u8>(~FLAG_FRESH);
    }
    else
    {
      m_checksum ^= data_in;
    }

    u8& stored = m_data[m_address * SECTOR_SIZE + m_sector_offset];
    // Only a byte that differs counts as a change, so a game rewriting identical data causes no
    // file save.
    m_changed |= (stored != data_in);
    stored = data_in;

    *data_out = m_last_byte;
    ack = true;
    if (++m_sector_offset == SECTOR_SIZE)
    {
      m_sector_offset = 0;
      m_state = TransferState::WriteTakeChecksum;
      if (m_changed)
        QueueFileSave();
    }
  }
  break;

  case TransferState::WriteTakeChecksum:
  {
    // The host's checksum is taken, never compared.
    *data_out = m_last_byte;
    ack = true;
    m_state = TransferState::WriteCmdAck1;
  }
  break;

  // The closing byte comes without an acknowledge. The default label also brings a state value
  // outside the enumeration, as a loaded state could hold, back to Idle.
  case TransferState::ReadFinish:
  case TransferState::WriteFinish:
  default:
  {
    *data_out = 0x47; // G
    m_state = TransferState::Idle;
  }
  break;
  }

  // Has to follow the switch, since the echo steps need the byte from the previous call.
  m_last_byte = data_in;
  return ack;
}

bool MemoryCard::IsOrWasRecentlyWriting() const
{
  return (m_state == TransferState::WriteSectorData || m_save_event.IsActive());
}

void MemoryCard::Format()
{
  MemoryCardImage::Format(&m_data);
  m_changed = true;
}

void MemoryCard::QueueFileSave()
{
  // Due five seconds after the first changing write of a burst, not the last.
  if (m_save_event.IsActive() || m_filename.empty())
    return;

  m_save_event.Schedule(static_cast<s32>(GetSaveDelayInTicks()));
}

void MemoryCard::SaveEventCallback(void* param, [[maybe_unused]] s32 ticks, [[maybe_unused]] s32 ticks_late)
{
  static_cast<MemoryCard*>(param)->OnSaveEvent();
}

void MemoryCard::OnSaveEvent()
{
  // Even with nothing changed, the call stops the event and collects the last save. If that one
  // failed, m_changed is raised again and the save is retried here.
  if (!m_changed)
  {
    SaveIfChanged(true);
    return;
  }

  const bool has_file = !m_filename.empty();
  SaveIfChanged(true);
  if (has_file)
    System::OnGameSavedToMemoryCard();
}

void MemoryCard::WaitForPendingSave()
{
  if (m_save_future.valid())
    m_save_future.wait();
}

void MemoryCard::CollectPendingSave()
{
  // A future gives its result once: get() blocks until the worker is done and leaves the future
  // invalid, so a second call returns here.
  if (!m_save_future.valid())
    return;

  // A failed save is tried again by the next flush, reset or unload.
  if (!m_save_future.get())
    m_changed = true;
}

bool MemoryCard::SaveIfChanged(bool display_osd_message)
{
  // Any save made now covers what the timer was waiting for. Collecting next means that at most
  // one worker writes the file, and that a failed earlier save is seen by the m_changed test
  // below.
  m_save_event.Deactivate();
  CollectPendingSave();

  if (!m_changed)
    return true;

  if (m_filename.empty())
  {
    // A card without a file drops the flag, so false is returned once per change and later calls
    // return true until something changes again.
    m_changed = false;
    return false;
  }

  std::string osd_key;
  std::string display_name;
  if (display_osd_message)
  {
    osd_key = fmt::format("memory_card_save_{}", m_filename);
    display_name = FileSystem::GetDisplayNameFromPath(m_filename);
  }

  if (m_preserve_unreadable_file)
  {
    // Never write over a card file that could not be read: keep it beside the new one.
    const std::string backup_path = m_filename + ".bak";
    Error error;
    // If the rename fails, both m_changed and the preserve flag stay set, so a later flush tries
    // the move again before writing.
    if (FileSystem::FileExists(m_filename.c_str()) &&
        !FileSystem::RenamePath(m_filename.c_str(), backup_path.c_str(), &error))
    {
      ERROR_LOG("Failed to save memory card to {}: {}", m_filename, error.GetDescription());
      if (display_osd_message)
      {
        Host::AddIconOSDMessage(std::move(osd_key), ICON_MEMORY_CARD,
                                fmt::format(fmt::runtime(TranslateOSD("Failed to save memory card to '{}': {}")),
                                            Path::GetFileName(display_name), error.GetDescription()),
                                15.0f);
      }
      return false;
    }

    INFO_LOG("Moved unreadable memory card file to {}", backup_path);
    // From here on the file at the path is this card's own. Leaving the flag set would move it
    // aside on the next save as well.
    m_preserve_unreadable_file = false;
  }

  // Cleared before the worker starts, so that a write arriving during the save marks the card
  // changed again. The worker touches no members and reports failure through its return value.
  m_changed = false;
  INFO_LOG("Saving memory card to {}...", Path::GetFileTitle(m_filename));

  // The worker owns copies, so the card may go on changing while the file is written.
  auto data = std::make_unique<MemoryCardImage::CardData>(m_data);
  // The old future was emptied by CollectPendingSave above. Assigning over an unfinished one from
  // std::async would block here until that worker ended.
  m_save_future = std::async(
      std::launch::async,
      [data = std::move(data), filename = m_filename, display_osd_message, osd_key = std::move(osd_key),
       display_name = std::move(display_name)]() mutable
      {
        Error error;
        if (!MemoryCardImage::SaveToFile(*data, filename.c_str(), &error))
        {
          ERROR_LOG("Failed to save memory card to {}: {}", filename, error.GetDescription());
          if (display_osd_message)
          {
            Host::AddIconOSDMessage(std::move(osd_key), ICON_MEMORY_CARD,
                                    fmt::format(fmt::runtime(TranslateOSD("Failed to save memory card to '{}': {}")),
                                                Path::GetFileName(display_name), error.GetDescription()),
                                    15.0f);
          }
          return false;
        }

        if (display_osd_message)
        {
          Host::AddIconOSDMessage(
              std::move(osd_key), ICON_MEMORY_CARD,
              fmt::format(fmt::runtime(TranslateOSD("Saved memory card to '{}'.")), Path::GetFileName(display_name)),
              2.5f);
        }
        return true;
      });

  return true;
}

bool MemoryCard::DoState(StateWrapper& sw)
{
  // Unsaved changes of the card about to be overwritten reach its file first.
  if (sw.IsReading())
    SaveIfChanged(true);

  // The order and types of these fields are the saved layout. DoStateIfSameImage repeats them, so
  // a change here must be made there too.
  sw.Do(&m_state);
  sw.Do(&m_FLAG);
  sw.Do(&m_address);
  sw.Do(&m_sector_offset);
  sw.Do(&m_checksum);
  sw.Do(&m_last_byte);
  sw.DoBytes(m_data.data(), m_data.size());
  sw.Do(&m_changed);

  // Transfer uses both values as an index without checking them, so values out of range from a
  // state must be refused.
  if (sw.IsReading() && (m_address >= NUM_SECTORS || m_sector_offset >= SECTOR_SIZE))
    return false;

  return !sw.HasError();
}

bool MemoryCard::DoStateIfSameImage(StateWrapper& sw, bool* same_image)
{
  // Everything is read into locals first, so a damaged section or a different image leaves the
  // card as it was.
  TransferState state = TransferState::Idle;
  u8 flag = 0, sector_offset = 0, checksum = 0, last_byte = 0;
  u16 address = 0;
  bool changed = false;
  sw.Do(&state);
  sw.Do(&flag);
  sw.Do(&address);
  sw.Do(&sector_offset);
  sw.Do(&checksum);
  sw.Do(&last_byte);
  // Yields a pointer to the image bytes within the state data, which avoids copying a whole card
  // just to compare it.
  const u8* const image = sw.ReadInPlace(m_data.size());
  sw.Do(&changed);
  // Comes before the comparison because the image pointer is of no use after a failed read. On
  // this path *same_image is not set.
  if (sw.HasError() || address >= NUM_SECTORS || sector_offset >= SECTOR_SIZE)
    return false;

  *same_image = (std::memcmp(image, m_data.data(), m_data.size()) == 0);
  if (*same_image)
  {
    m_state = state;
    m_FLAG = flag;
    m_address = address;
    m_sector_offset = sector_offset;
    m_checksum = checksum;
    m_last_byte = last_byte;
    m_changed = changed;
  }
  return true;
}
