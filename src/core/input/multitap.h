#pragma once

#include "common/types.h"

#include <array>

class StateWrapper;

// The adapter that puts four controllers and cards (slots A to D) on one connector.
class Multitap
{
public:
  Multitap();

  void SetEnable(bool enable, u32 base_index);
  bool IsEnabled() const { return m_enabled; }

  // The exchange is being forwarded to a memory card.
  bool IsReadingMemoryCard() const { return (m_transfer_state == TransferState::MemoryCard); }

  void Reset();
  void ResetTransferState();

  bool Transfer(const u8 data_in, u8* data_out);

  bool DoState(StateWrapper& sw);

private:
  enum class TransferState : u8
  {
    Idle,
    MemoryCard,
    Command,
    SingleController,
    AllControllers,
  };

  static constexpr u32 NUM_SLOTS = 4;
  static constexpr u32 BYTES_PER_SLOT = 8;
  static constexpr u32 READ_ALL_SIZE = NUM_SLOTS * BYTES_PER_SLOT;

  bool TransferController(u32 slot, const u8 data_in, u8* data_out) const;
  bool TransferMemoryCard(u32 slot, const u8 data_in, u8* data_out) const;

  TransferState m_transfer_state = TransferState::Idle;
  u8 m_selected_slot = 0;
  u32 m_bytes_count = 0;
  bool m_invalid_transfer_all_command = false;
  bool m_transfer_all_controllers = false;
  bool m_current_controller_done = false;
  std::array<u8, READ_ALL_SIZE> m_transfer_buffer;

  u32 m_port = 0;
  bool m_enabled = false;
};
