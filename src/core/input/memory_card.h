#pragma once

#include "common/types.h"

#include "core/input/memory_card_image.h"
#include "core/system/timing_event.h"

#include <future>
#include <memory>
#include <string>
#include <string_view>

class StateWrapper;

// One memory card in a card slot: its image in memory, its serial protocol, and the delayed save to its file.
class MemoryCard
{
public:
  ~MemoryCard();

  // A formatted card without a file, never written.
  static std::unique_ptr<MemoryCard> Create();

  // A card bound to the file at the path; never fails.
  static std::unique_ptr<MemoryCard> Open(std::string_view path);

  // Empty for a card without a file.
  const std::string& GetFilename() const { return m_filename; }

  const MemoryCardImage::CardData& GetData() const { return m_data; }
  MemoryCardImage::CardData& GetData() { return m_data; }

  void Reset();
  void ResetTransferState();

  // One protocol step; returns the card's acknowledge. Steps that answer nothing leave *data_out as it is.
  bool Transfer(const u8 data_in, u8* data_out);

  bool DoState(StateWrapper& sw);

  // Reads a card's section, taking its protocol state and changed flag only when the section's image is this
  // card's image (*same_image); the image itself is never replaced. False for a damaged section.
  bool DoStateIfSameImage(StateWrapper& sw, bool* same_image);

  // True when nothing had changed or a save was started; false when changes cannot be saved.
  bool SaveIfChanged(bool display_osd_message);

  // Schedules the save of a game write, unless one is already due.
  void QueueFileSave();

  // The game is writing the card, or its delayed save to the file is pending.
  bool IsOrWasRecentlyWriting() const;

  void Format();

  void WaitForPendingSave();

  static u32 GetSaveDelayInTicks();

  void OnSaveEvent();

private:
  enum : u32
  {
    SECTOR_SIZE = MemoryCardImage::FRAME_SIZE,
    NUM_SECTORS = MemoryCardImage::NUM_FRAMES,
  };

  enum : u8
  {
    FLAG_FRESH = 0x08, // set until the first sector write
  };

  enum class TransferState : u8
  {
    Idle,
    Command,

    ReadId1,
    ReadId2,
    ReadAddrMsb,
    ReadAddrLsb,
    ReadCmdAck1,
    ReadCmdAck2,
    ReadEchoAddrMsb,
    ReadEchoAddrLsb,
    ReadSectorData,
    ReadSendChecksum,
    ReadFinish,

    WriteId1,
    WriteId2,
    WriteAddrMsb,
    WriteAddrLsb,
    WriteSectorData,
    WriteTakeChecksum,
    WriteCmdAck1,
    WriteCmdAck2,
    WriteFinish,

    IdCardId1,
    IdCardId2,
    IdCmdAck1,
    IdCmdAck2,
    IdByte1,
    IdByte2,
    IdByte3,
    IdByte4,
  };

  MemoryCard();

  static void SaveEventCallback(void* param, s32 ticks, s32 ticks_late);

  // Takes the result of the last save; a failed one marks the image changed again.
  void CollectPendingSave();

  TransferState m_state = TransferState::Idle;
  u8 m_FLAG = FLAG_FRESH;
  u16 m_address = 0;
  u8 m_sector_offset = 0;
  u8 m_checksum = 0;
  u8 m_last_byte = 0;
  bool m_changed = false;

  // The file existed but could not be read: it is moved aside before anything is written over it.
  bool m_preserve_unreadable_file = false;

  TimingEvent m_save_event;
  std::string m_filename;
  MemoryCardImage::CardData m_data = {};

  // True when the save succeeded.
  std::future<bool> m_save_future;
};
