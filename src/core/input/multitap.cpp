/*
 * Routes the byte exchange on one connector to one of four controllers or memory cards, or gathers
 * all four controllers in one long run. Transfer is a state machine fed one byte at a time: the
 * first byte picks the kind of device and the slot, and later bytes are passed on until the device
 * stops acknowledging. A read-all run is requested in one exchange and starts with the next, and
 * the data it answers was collected by an earlier run, so the request flag and the buffer have to
 * outlive a single transfer.
 */
#include "core/input/multitap.h"

#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/input/controller.h"
#include "core/input/memory_card.h"
#include "core/input/pad.h"

LOG_CHANNEL(Multitap);

Multitap::Multitap()
{
  // The transfer buffer has no initializer in the class, so this call gives it its first contents.
  Reset();
}

void Multitap::SetEnable(bool enable, u32 base_index)
{
  // Setting the same values again must not disturb an exchange in progress; a real change drops it
  // together with the buffered answers.
  if (m_enabled == enable && m_port == base_index)
    return;

  m_enabled = enable;
  m_port = base_index;
  Reset();
}

void Multitap::Reset()
{
  m_transfer_state = TransferState::Idle;
  m_selected_slot = 0;
  m_bytes_count = 0;
  m_invalid_transfer_all_command = false;
  m_transfer_all_controllers = false;
  m_current_controller_done = false;
  m_transfer_buffer.fill(0xFF);
}

// Abandons the current exchange but keeps the read-all request and the collected buffer, which
// belong to the next one. Reset clears those as well.
void Multitap::ResetTransferState()
{
  m_transfer_state = TransferState::Idle;
  m_selected_slot = 0;
  m_bytes_count = 0;
  m_current_controller_done = false;
}

bool Multitap::DoState(StateWrapper& sw)
{
  sw.Do(&m_transfer_state);
  sw.Do(&m_selected_slot);
  sw.Do(&m_bytes_count);
  sw.Do(&m_invalid_transfer_all_command);
  sw.Do(&m_transfer_all_controllers);
  sw.Do(&m_current_controller_done);
  sw.Do(&m_transfer_buffer);

  // The count indexes the 32-byte buffer, so a loaded value must be checked before Transfer uses
  // it. The state test relies on AllControllers being the last enumerator.
  if (sw.IsReading() && (m_transfer_state > TransferState::AllControllers || m_selected_slot >= NUM_SLOTS ||
                         m_bytes_count >= READ_ALL_SIZE))
  {
    m_transfer_state = TransferState::Idle;
    m_selected_slot = 0;
    m_bytes_count = 0;
    m_current_controller_done = false;
    return false;
  }

  return !sw.HasError();
}

bool Multitap::TransferController(u32 slot, const u8 data_in, u8* data_out) const
{
  Controller* const controller = Pad::GetController(Controller::ConvertPortAndSlotToPad(m_port, slot));
  if (!controller)
  {
    *data_out = 0xFF;
    return false;
  }

  return controller->Transfer(data_in, data_out);
}

bool Multitap::TransferMemoryCard(u32 slot, const u8 data_in, u8* data_out) const
{
  MemoryCard* const card = Pad::GetMemoryCard(Controller::ConvertPortAndSlotToPad(m_port, slot));
  if (!card)
  {
    *data_out = 0xFF;
    return false;
  }

  return card->Transfer(data_in, data_out);
}

bool Multitap::Transfer(const u8 data_in, u8* data_out)
{
  bool ack = false;

  switch (m_transfer_state)
  {
  case TransferState::Idle:
  {
    if (data_in >= 0x01 && data_in <= 0x04)
    {
      // The slot number is taken out of the address: 0x03 selects slot 2, and the controller there
      // receives a plain 0x01.
      m_selected_slot = data_in - 0x01;
      *data_out = 0xFF;
      ack = TransferController(m_selected_slot, 0x01, data_out);
      if (ack)
      {
        m_transfer_state = TransferState::Command;
        if (m_transfer_all_controllers)
        {
          // Every slot gets ready for the read-all exchange.
          for (u32 i = 0; i < NUM_SLOTS; i++)
          {
            // These answers are dropped, as only the selected slot replies now. That slot is
            // skipped because it already got its 0x01 above.
            u8 dummy = 0xFF;
            if (i != m_selected_slot)
              TransferController(i, 0x01, &dummy);
          }
        }
      }
    }
    else if (data_in >= 0x81 && data_in <= 0x84)
    {
      m_selected_slot = (data_in & 0x0F) - 1;
      *data_out = 0xFF;
      ack = TransferMemoryCard(m_selected_slot, 0x81, data_out);
      if (ack)
        m_transfer_state = TransferState::MemoryCard;
    }
    else
    {
      *data_out = 0xFF;
    }
  }
  break;

  case TransferState::MemoryCard:
  {
    ack = TransferMemoryCard(m_selected_slot, data_in, data_out);
    if (!ack)
    {
      DEV_LOG("Memory card transfer ended");
      m_transfer_state = TransferState::Idle;
    }
  }
  break;

  case TransferState::Command:
  {
    if (m_bytes_count == 0)
    {
      if (m_transfer_all_controllers)
      {
        *data_out = 0x80; // the multitap's own ID
        // Judged here but applied on the next byte, where any command other than 0x42 loses its
        // acknowledge.
        m_invalid_transfer_all_command = (data_in != 0x42);
        ack = true;
      }
      else
      {
        ack = TransferController(m_selected_slot, data_in, data_out);
      }
      m_bytes_count = 1;
    }
    else
    {
      if (m_transfer_all_controllers)
      {
        *data_out = 0x5A;
        ack = !m_invalid_transfer_all_command;
        m_selected_slot = 0;
        m_transfer_state = TransferState::AllControllers;
      }
      else
      {
        // The controller gets 0x00 in place of data_in, whose content is meant for the multitap.
        ack = TransferController(m_selected_slot, 0x00, data_out);
        m_transfer_state = TransferState::SingleController;
      }

      // Bit 0 of this byte asks for a read-all exchange next time.
      m_transfer_all_controllers = (data_in & 0x01) != 0;
      // In a read-all run the count becomes the buffer index, so it has to start from 0.
      m_bytes_count = 0;
    }
  }
  break;

  case TransferState::SingleController:
  {
    ack = TransferController(m_selected_slot, data_in, data_out);
    if (!ack)
    {
      DEV_LOG("Controller transfer ended");
      m_transfer_state = TransferState::Idle;
    }
  }
  break;

  case TransferState::AllControllers:
  {
    // Answers the previous read-all exchange's data while collecting this one's.
    *data_out = m_transfer_buffer[m_bytes_count];
    // The old byte has been handed out by now, so its place can take the new one.
    if (!m_current_controller_done)
    {
      u8 answer = 0xFF;
      Controller* const controller = Pad::GetController(Controller::ConvertPortAndSlotToPad(m_port, m_selected_slot));
      // An answer that comes without an acknowledge is still stored; only the rest of the slot's
      // eight bytes become 0xFF.
      if (!controller || !controller->Transfer(data_in, &answer))
        m_current_controller_done = true;
      m_transfer_buffer[m_bytes_count] = controller ? answer : 0xFF;
    }
    else
    {
      m_transfer_buffer[m_bytes_count] = 0xFF;
    }

    m_bytes_count++;
    if (m_bytes_count == READ_ALL_SIZE)
    {
      m_transfer_state = TransferState::Idle;
      m_selected_slot = 0;
      m_bytes_count = 0;
      m_current_controller_done = false;
      ack = false;
    }
    else
    {
      ack = true;
      // Moves to the next slot after bytes 8, 16 and 24; byte 32 has ended the run above.
      if ((m_bytes_count % BYTES_PER_SLOT) == 0)
      {
        m_selected_slot = static_cast<u8>((m_selected_slot + 1) % NUM_SLOTS);
        m_current_controller_done = false;
        ack = (m_selected_slot != 0);
      }
    }
  }
  break;

  default:
  {
    *data_out = 0xFF;
    m_transfer_state = TransferState::Idle;
  }
  break;
  }

  return ack;
}
