/*
 * Emulates the serial port through which the console talks to controllers, memory cards and
 * multitaps. A byte written to JOY_DATA waits in transmit_buffer, moves to transmit_value when a
 * transfer begins, and after a delay taken from JOY_BAUD TransferEvent hands it to a device and
 * stores the reply in receive_buffer. The first acknowledged byte picks the active device, which
 * keeps the exchange until it stops acknowledging or the port is deselected or reset. Ordinary
 * save states describe each device slot in full. Runahead and netplay states use a shorter form
 * that leaves out cards not touched lately and relies on a backup buffer to bring them back.
 */
#include "core/input/pad.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/imgui/imgui_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/hw/interrupt_controller.h"
#include "core/input/controller.h"
#include "core/input/memory_card.h"
#include "core/input/multitap.h"
#include "core/services/netplay.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/system/timing_event.h"
#include "core/types.h"

#include "fmt/format.h"

#include <array>
#include <memory>

LOG_CHANNEL(Pad);

namespace Pad
{
namespace
{
// A byte moves from Idle to Transmitting, then to WaitingForACK if the device acknowledged it, and
// back to Idle. The value is written to save states as it is, so the numbering must stay fixed.
enum class State : u32
{
  Idle,
  Transmitting,
  WaitingForACK,
};

// The device that owns the current exchange. Later bytes go straight to it, so a data byte that
// happens to look like another device's address is not offered to that device.
enum class ActiveDevice : u8
{
  None,
  Controller,
  MemoryCard,
  Multitap,
};

// JOY_CTRL bits.
enum : u16
{
  CTRL_TXEN = 1u << 0,
  CTRL_SELECT = 1u << 1,
  CTRL_RXEN = 1u << 2,
  CTRL_ACK = 1u << 4,
  CTRL_RESET = 1u << 6,
  CTRL_TX_INTR_ENABLE = 1u << 10,
  CTRL_RX_INTR_ENABLE = 1u << 11,
  CTRL_ACK_INTR_ENABLE = 1u << 12,
  CTRL_PORT_SELECT = 1u << 13,
  // Leaves out bits 4 and 6, so ACK and RESET, which act when written, read back as zero.
  CTRL_READ_MASK = 0x3F2F,
};

// JOY_STAT bits.
enum : u32
{
  // TXRDY, RXFIFONEMPTY and TXDONE are derived from the buffers by UpdateJoyStat. ACKINPUT and
  // INTR are latched: the first lasts until JOY_STAT is read, the second until CTRL_ACK is
  // written, and a soft reset clears both.
  STAT_TXRDY = 1u << 0,
  STAT_RXFIFONEMPTY = 1u << 1,
  STAT_TXDONE = 1u << 2,
  STAT_ACKINPUT = 1u << 7,
  STAT_INTR = 1u << 9,
};

// Versions of the state stream that added to this port's data.
static constexpr u32 MULTITAP_VERSION = 50;      // multitaps, and pads 2 to 7
static constexpr u32 ACTIVE_DEVICE_VERSION = 92; // the device answering the exchange

static constexpr u32 MEMORY_CARD_STATE_VERSION = System::SAVE_STATE_VERSION;
// Eight times 131,080 bytes. The buffer has to hold every plugged card's DoState output, so it
// must grow if a card's state does.
static constexpr size_t MEMORY_CARD_BACKUP_SIZE = 1048640; // eight card states

// Ticks between the end of a byte and the device's acknowledge pulse.
static constexpr u32 ACK_DELAY_CONTROLLER = 450;
static constexpr u32 ACK_DELAY_MEMORY_CARD = 170;

static constexpr const char* ICON_MEMORY_CARD = "\xef\x9f\x82";

// Everything the port owns, held in one static instance. An empty controller or card pointer means
// that nothing is plugged into that slot.
struct PadState
{
  std::array<std::unique_ptr<Controller>, NUM_CONTROLLER_AND_CARD_PORTS> controllers;
  std::array<std::unique_ptr<MemoryCard>, NUM_CONTROLLER_AND_CARD_PORTS> memory_cards;
  std::array<Multitap, NUM_MULTITAPS> multitaps;

  // One event times both the byte itself and the acknowledge delay; state tells TransferEvent
  // which of the two has just elapsed.
  TimingEvent transfer_event{"Pad Serial Transfer", 1, 1, &Pad::TransferEvent, nullptr};
  State state = State::Idle;

  u16 JOY_CTRL = 0;
  u32 JOY_STAT = 0;
  u16 JOY_MODE = 0;
  u16 JOY_BAUD = 0;

  u8 receive_buffer = 0;
  bool receive_buffer_full = false;
  u8 transmit_buffer = 0;
  bool transmit_buffer_full = false;
  // The byte on the wire. Keeping it apart from transmit_buffer lets the console queue the next
  // byte while this one is being sent.
  u8 transmit_value = 0;

  ActiveDevice active_device = ActiveDevice::None;

  std::unique_ptr<u8[]> memory_card_backup;
  // Frame of the last recorded card access, compared with the rollback window to decide whether
  // states must carry the cards.
  u32 last_memory_card_transfer_frame = 0;
  // True while the backup buffer matches the live cards. The buffer is kept when this turns false,
  // because a later rollback may still need its older contents.
  bool memory_card_backup_current = false;
};
} // namespace

static void SoftReset();
static void UpdateJoyStat(bool was_idle);
static void BeginTransfer();
static void EndTransfer();
static void ResetDeviceTransferState();
static void RecordMemoryCardTransfer();
static bool IsRollbackActive();
static bool MemoryCardsWithinRollbackWindow(u32 last_transfer_frame);
static void BackupMemoryCardsBeforeTransfer();
static void RestoreMemoryCardState();
static bool DoStateController(StateWrapper& sw, u32 i);
static bool DoStateMemcard(StateWrapper& sw, u32 i, bool is_memory_state);
static void OnCardLoadWarning(u32 slot, std::string message, float duration);

static PadState s_state;
} // namespace Pad

void Pad::Initialize()
{
  Reset();
}

// Stops the event and releases the devices and the backup buffer.
void Pad::Shutdown()
{
  s_state.memory_card_backup.reset();
  s_state.transfer_event.Deactivate();
  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    s_state.controllers[i].reset();
    s_state.memory_cards[i].reset();
  }
}

// Resets the port but only the transfer progress of the devices. The transfer ends first, so
// UpdateJoyStat finds the port idle with empty buffers and leaves JOY_STAT at 5 (TXRDY and
// TXDONE).
void Pad::SoftReset()
{
  EndTransfer();
  s_state.JOY_CTRL = 0;
  s_state.JOY_STAT = 0;
  s_state.JOY_MODE = 0;
  s_state.receive_buffer = 0;
  s_state.receive_buffer_full = false;
  s_state.transmit_buffer = 0;
  s_state.transmit_buffer_full = false;
  ResetDeviceTransferState();
  UpdateJoyStat(true);
}

// Unlike SoftReset, this also resets the plugged devices themselves and forgets the card transfer
// history.
void Pad::Reset()
{
  // JOY_BAUD survives.
  SoftReset();

  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    if (s_state.controllers[i])
      s_state.controllers[i]->Reset();
    if (s_state.memory_cards[i])
      s_state.memory_cards[i]->Reset();
  }

  for (Multitap& mt : s_state.multitaps)
    mt.Reset();

  s_state.last_memory_card_transfer_frame = 0;
  s_state.memory_card_backup_current = false;
}

// True when states may be loaded to step back a few frames, which selects the short state format
// in DoState and enables the card backup.
bool Pad::IsRollbackActive()
{
  return (System::Internal::GetRunaheadFrames() > 0 || Netplay::IsActive());
}

// The cards were last touched within the frames a rollback can go back.
bool Pad::MemoryCardsWithinRollbackWindow(u32 last_transfer_frame)
{
  const u32 window = Netplay::IsActive() ? Netplay::GetMaxPrediction() : System::Internal::GetRunaheadFrames();
  // With a window of 8 at frame 100, a last transfer at frame 95 counts as recent (5) and one at
  // frame 90 does not (10). The subtraction is unsigned, so a last frame later than the current
  // one wraps to a huge distance and counts as outside.
  return (window >= (System::GetFrameNumber() - last_transfer_frame));
}

void Pad::OnCardLoadWarning(u32 slot, std::string message, float duration)
{
  Host::AddIconOSDMessage(fmt::format("card_load_warning_{}", slot), ICON_MEMORY_CARD, std::move(message), duration);
}

// Stores the type, then a marker and the controller's data if there is one. On a type mismatch the
// live controller stays and is reset, but the stored data must still be consumed, or everything
// after it in the stream would be read from the wrong place.
bool Pad::DoStateController(StateWrapper& sw, u32 i)
{
  const ControllerType controller_type =
      s_state.controllers[i] ? s_state.controllers[i]->GetType() : ControllerType::None;
  ControllerType state_controller_type = controller_type;

  // Stored as a u32.
  u32 state_type_value = static_cast<u32>(controller_type);
  // When writing, this leaves the value alone, so the two types agree and the mismatch branch is
  // reached only on load.
  sw.Do(&state_type_value);
  state_controller_type = static_cast<ControllerType>(state_type_value);
  if (sw.HasError())
    return false;

  if (controller_type != state_controller_type)
  {
    const Controller::ControllerInfo* state_cinfo = Controller::GetControllerInfo(state_controller_type);
    const Controller::ControllerInfo* cinfo = Controller::GetControllerInfo(controller_type);
    Host::AddKeyedOSDMessage(
        std::string(),
        fmt::format(fmt::runtime(Host::TranslateToString(
                        "OSDMessage", "Save state contains controller type {0} in port {1}, keeping {2}.")),
                    state_cinfo ? state_cinfo->GetDisplayName() : "", i + 1u, cinfo ? cinfo->GetDisplayName() : ""),
        10.0f);
    DEV_LOG("Controller type mismatch in slot {}: state={}({}) ui={}({})", i + 1u, state_cinfo ? state_cinfo->name : "",
            state_type_value, cinfo ? cinfo->name : "", static_cast<u32>(controller_type));

    if (s_state.controllers[i])
      s_state.controllers[i]->Reset();
  }

  // An empty slot has neither marker nor data behind it.
  if (state_controller_type == ControllerType::None)
    return true;

  if (!sw.DoMarker("Controller"))
    return false;

  const bool apply_input = g_settings.load_devices_from_save_states;
  if (s_state.controllers[i] && controller_type == state_controller_type)
    return s_state.controllers[i]->DoState(sw, apply_input);

  // Read into a controller of the state's type and dropped.
  std::unique_ptr<Controller> temp = Controller::Create(state_controller_type, i);
  // A type that cannot be created leaves data of unknown length in the stream, so the load has to
  // fail.
  if (!temp)
    return false;
  return temp->DoState(sw, apply_input);
}

// Stores a presence flag, then a marker and the card's data if present. On load, the
// load_devices_from_save_states setting decides whether the state's cards or the current ones win;
// where the current ones win and differ, the card is reset so that the game sees it as replugged.
bool Pad::DoStateMemcard(StateWrapper& sw, u32 i, bool is_memory_state)
{
  bool card_present_in_state = static_cast<bool>(s_state.memory_cards[i]);
  sw.Do(&card_present_in_state);
  if (sw.HasError())
    return false;

  if (card_present_in_state && !sw.DoMarker("MemoryCard"))
    return false;

  if (sw.IsWriting())
    return !card_present_in_state || s_state.memory_cards[i]->DoState(sw);

  const bool load_devices = g_settings.load_devices_from_save_states;
  MemoryCard* card = s_state.memory_cards[i].get();

  if (card_present_in_state)
  {
    if (card)
    {
      if (load_devices)
        return card->DoState(sw);

      // The user's card is kept here, so the stored state is taken over only if it belongs to the
      // same image.
      bool same_image = false;
      if (!card->DoStateIfSameImage(sw, &same_image))
        return false;

      if (same_image)
      {
        DEV_LOG("Card {} data matches, copying state", i + 1u);
      }
      else
      {
        OnCardLoadWarning(
            i,
            fmt::format(fmt::runtime(Host::TranslateToString(
                            "OSDMessage",
                            "Memory card {} from save state does not match current card data. Simulating replugging.")),
                        i + 1u),
            10.0f);
        WARNING_LOG("Memory card {} data mismatch. Using current data via instant-replugging.", i + 1u);
        card->Reset();
      }
      return true;
    }

    if (load_devices)
    {
      OnCardLoadWarning(
          i,
          fmt::format(
              fmt::runtime(Host::TranslateToString(
                  "OSDMessage", "Memory card {} present in save state but not in system. Creating temporary card.")),
              i + 1u),
          15.0f);
      s_state.memory_cards[i] = MemoryCard::Create();
      return s_state.memory_cards[i]->DoState(sw);
    }

    OnCardLoadWarning(
        i,
        fmt::format(fmt::runtime(Host::TranslateToString(
                        "OSDMessage", "Memory card {} present in save state but not in system. Ignoring card.")),
                    i + 1u),
        15.0f);
    // The throwaway card exists only to move the stream past the stored data.
    std::unique_ptr<MemoryCard> temp = MemoryCard::Create();
    return temp->DoState(sw);
  }

  if (card)
  {
    if (load_devices)
    {
      OnCardLoadWarning(
          i,
          fmt::format(fmt::runtime(Host::TranslateToString(
                          "OSDMessage", "Memory card {} present in system but not in save state. Removing card.")),
                      i + 1u),
          15.0f);
      s_state.memory_cards[i].reset();
    }
    else
    {
      OnCardLoadWarning(
          i,
          fmt::format(fmt::runtime(Host::TranslateToString(
                          "OSDMessage", "Memory card {} present in system but not in save state. Replugging card.")),
                      i + 1u),
          10.0f);
      card->Reset();
    }
  }

  return true;
}

// Serves both saving and loading, so the order of the Do calls is the stream format. The short
// path stores no types or presence flags for controllers and cards, and so needs the same devices
// plugged in at load as at save.
bool Pad::DoState(StateWrapper& sw, bool is_memory_state)
{
  if (is_memory_state && IsRollbackActive())
  {
    // Path B: runahead and netplay keep the cards only while they were written within the window.
    const u32 old_last_frame = s_state.last_memory_card_transfer_frame;
    u32 last_frame = old_last_frame;
    sw.Do(&last_frame);

    // When saving, this decides whether the cards go into the state. When loading, the Do call
    // replaces it with the choice made at save time, which says whether card data follows.
    bool cards_included = MemoryCardsWithinRollbackWindow(old_last_frame);
    sw.Do(&cards_included);

    if (sw.IsReading())
    {
      s_state.last_memory_card_transfer_frame = last_frame;
      // The live cards may have moved on from the saved ones. With a window of 8, take cards
      // touched at frame 90 and again at 100. A state from frame 95 contains the cards (distance
      // 5), so they are read from it. One from frame 99 does not (distance 9), so they come from
      // the backup made just before the transfer at frame 100.
      if (last_frame == System::GetFrameNumber() || last_frame != old_last_frame)
      {
        if (cards_included)
        {
          for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
          {
            if (s_state.memory_cards[i] && !s_state.memory_cards[i]->DoState(sw))
              return false;
          }
          // The cards now hold the stream's contents, which the backup need not match.
          s_state.memory_card_backup_current = false;
        }
        else
        {
          RestoreMemoryCardState();
        }
      }
      else if (cards_included)
      {
        // Nothing was written since: the data is read and dropped.
        std::unique_ptr<MemoryCard> scratch = MemoryCard::Create();
        for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
        {
          if (s_state.memory_cards[i] && !scratch->DoState(sw))
            return false;
        }
      }
    }
    else if (cards_included)
    {
      for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
      {
        if (s_state.memory_cards[i] && !s_state.memory_cards[i]->DoState(sw))
          return false;
      }
    }

    for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
    {
      // Passes false for the input, where the full path follows the load_devices_from_save_states
      // setting.
      if (s_state.controllers[i] && !s_state.controllers[i]->DoState(sw, false))
        return false;
    }
  }
  else
  {
    // Path A.
    for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
    {
      // Slots 2 to 7 are absent from streams older than version 50. Writing such a version skips
      // them; reading it resets or removes whatever is plugged there.
      if (i >= 2 && sw.GetVersion() < MULTITAP_VERSION)
      {
        // The state has no multitap slots: they are replugged.
        if (!sw.IsReading())
          continue;
        if (s_state.controllers[i])
          s_state.controllers[i]->Reset();
        if (s_state.memory_cards[i])
        {
          if (g_settings.load_devices_from_save_states)
            s_state.memory_cards[i].reset();
          else
            s_state.memory_cards[i]->Reset();
        }
        continue;
      }

      if (!DoStateController(sw, i) || !DoStateMemcard(sw, i, is_memory_state))
        return false;
    }

    if (sw.IsReading())
    {
      // Frame numbers recorded before the load no longer describe the loaded cards.
      s_state.last_memory_card_transfer_frame = 0;
      s_state.memory_card_backup_current = false;
    }
  }

  if (sw.GetVersion() >= MULTITAP_VERSION)
  {
    for (Multitap& mt : s_state.multitaps)
    {
      if (!mt.DoState(sw))
        return false;
    }
  }

  sw.Do(&s_state.state);
  sw.Do(&s_state.JOY_CTRL);
  sw.Do(&s_state.JOY_STAT);
  sw.Do(&s_state.JOY_MODE);
  sw.Do(&s_state.JOY_BAUD);
  sw.Do(&s_state.receive_buffer);
  sw.Do(&s_state.transmit_buffer);
  sw.Do(&s_state.receive_buffer_full);
  sw.Do(&s_state.transmit_buffer_full);
  // Gated in both directions, so that older streams can be written too.
  if (sw.GetVersion() >= ACTIVE_DEVICE_VERSION)
    sw.Do(&s_state.active_device);
  else if (sw.IsReading())
    s_state.active_device = ActiveDevice::None;

  if (sw.IsReading())
  {
    // The event has to run again if the state was taken in the middle of a byte or an acknowledge
    // delay; otherwise the port would stay busy with nothing to finish it.
    if (s_state.state != State::Idle)
      s_state.transfer_event.Activate();
    else
      s_state.transfer_event.Deactivate();
  }

  return !sw.HasError();
}

// Returns a borrowed pointer, null for an empty slot. The slot is not range checked, here or in
// the accessors below.
Controller* Pad::GetController(u32 slot)
{
  return s_state.controllers[slot].get();
}

void Pad::SetController(u32 slot, std::unique_ptr<Controller> controller)
{
  s_state.controllers[slot] = std::move(controller);
}

MemoryCard* Pad::GetMemoryCard(u32 slot)
{
  return s_state.memory_cards[slot].get();
}

void Pad::SetMemoryCard(u32 slot, std::unique_ptr<MemoryCard> card)
{
  INFO_LOG("Memory card slot {}: {}", slot,
           card ? (card->GetFilename().empty() ? std::string_view("<no file configured>")
                                               : std::string_view(card->GetFilename()))
                : std::string_view("<unplugged>"));
  s_state.memory_cards[slot] = std::move(card);
  // The backup was made with the previous card, so it no longer matches what is plugged in.
  s_state.memory_card_backup_current = false;
}

// Hands ownership to the caller and leaves the slot empty. The card is reset on the way out, so it
// carries no half-finished transfer along.
std::unique_ptr<MemoryCard> Pad::RemoveMemoryCard(u32 slot)
{
  std::unique_ptr<MemoryCard> ret = std::move(s_state.memory_cards[slot]);
  if (ret)
    ret->Reset();
  return ret;
}

Multitap* Pad::GetMultitap(u32 port)
{
  return &s_state.multitaps[port];
}

// Also true during the acknowledge delay, so a byte written then is queued instead of starting a
// transfer.
bool Pad::IsTransmitting()
{
  return (s_state.state != State::Idle);
}

u32 Pad::ReadRegister(u32 offset)
{
  switch (offset)
  {
  case 0x00: // JOY_DATA
  {
    // Lets a pending transfer catch up before its result is sampled.
    if (IsTransmitting())
      s_state.transfer_event.InvokeEarly(false);

    const bool was_idle = !IsTransmitting();
    // An empty buffer reads as 0xFF. A read empties the buffer, so a second read without a new
    // byte also gives 0xFF.
    const u8 value = s_state.receive_buffer_full ? s_state.receive_buffer : 0xFF;
    s_state.receive_buffer_full = false;
    UpdateJoyStat(was_idle);
    // Repeats the byte in all four lanes, so 0x5A reads as 0x5A5A5A5A and an access of any width
    // or alignment sees it.
    return static_cast<u32>(value) * 0x01010101u;
  }

  case 0x04: // JOY_STAT
  {
    if (IsTransmitting())
      s_state.transfer_event.InvokeEarly(false);

    const u32 bits = s_state.JOY_STAT;
    // Reading drops the acknowledge flag, but the caller still gets it in this read because the
    // bits were copied first.
    s_state.JOY_STAT &= ~STAT_ACKINPUT;
    return bits;
  }

  case 0x08: // JOY_MODE
    return static_cast<u32>(s_state.JOY_MODE);

  case 0x0A: // JOY_CTRL
    return static_cast<u32>(static_cast<u16>(s_state.JOY_CTRL & CTRL_READ_MASK));

  case 0x0C: // unused: the console reads it as zero (seen through an unaligned load of JOY_CTRL)
    return 0;

  case 0x0E: // JOY_BAUD
    return static_cast<u32>(s_state.JOY_BAUD);

  default:
    ERROR_LOG("Unknown register read: 0x{:X}", offset);
    return 0xFFFFFFFFu;
  }
}

void Pad::WriteRegister(u32 offset, u32 value)
{
  switch (offset)
  {
  case 0x00: // JOY_DATA
  {
    if (s_state.transmit_buffer_full)
      WARNING_LOG("TX FIFO overrun");

    s_state.transmit_buffer = static_cast<u8>(value);
    s_state.transmit_buffer_full = true;

    if (s_state.JOY_CTRL & CTRL_TX_INTR_ENABLE)
    {
      s_state.JOY_STAT |= STAT_INTR;
      InterruptController::SetLineState(InterruptController::IRQ::Pad, true);
    }

    // Without both TXEN and SELECT the byte stays buffered, and a later JOY_CTRL write that sets
    // them starts it.
    if (!IsTransmitting() && (s_state.JOY_CTRL & (CTRL_TXEN | CTRL_SELECT)) == (CTRL_TXEN | CTRL_SELECT))
      BeginTransfer();

    return;
  }

  case 0x08: // JOY_MODE
    s_state.JOY_MODE = static_cast<u16>(value & 0x13F);
    return;

  case 0x0A: // JOY_CTRL
  {
    s_state.JOY_CTRL = static_cast<u16>(value);
    // SoftReset zeroes JOY_CTRL, so the tests below then see a deselected port and take the
    // branches that stop everything.
    if (s_state.JOY_CTRL & CTRL_RESET)
      SoftReset();

    if (s_state.JOY_CTRL & CTRL_ACK)
    {
      s_state.JOY_STAT &= ~STAT_INTR;
      InterruptController::SetLineState(InterruptController::IRQ::Pad, false);
    }

    // Deselecting ends the exchange for all devices, so the next byte sent is treated as a first
    // byte again.
    if (!(s_state.JOY_CTRL & CTRL_SELECT))
      ResetDeviceTransferState();

    if ((s_state.JOY_CTRL & (CTRL_TXEN | CTRL_SELECT)) == (CTRL_TXEN | CTRL_SELECT))
    {
      if (!IsTransmitting() && s_state.transmit_buffer_full)
        BeginTransfer();
    }
    else
    {
      // Clearing either bit abandons a byte in flight; its reply is never stored.
      EndTransfer();
    }

    UpdateJoyStat(!IsTransmitting());
    return;
  }

  case 0x0E: // JOY_BAUD
    s_state.JOY_BAUD = static_cast<u16>(value);
    return;

  default:
    ERROR_LOG("Unknown register write: 0x{:X} <- 0x{:08X}", offset, value);
    return;
  }
}

// Rebuilds the three buffer flags and leaves the latched ones alone. TXDONE needs an empty
// transmit buffer as well as an idle port, so it stays clear while another byte is queued.
void Pad::UpdateJoyStat(bool was_idle)
{
  s_state.JOY_STAT &= ~(STAT_TXRDY | STAT_RXFIFONEMPTY | STAT_TXDONE);
  if (!s_state.transmit_buffer_full)
    s_state.JOY_STAT |= STAT_TXRDY;
  if (s_state.receive_buffer_full)
    s_state.JOY_STAT |= STAT_RXFIFONEMPTY;
  if (!s_state.transmit_buffer_full && (was_idle || !IsTransmitting()))
    s_state.JOY_STAT |= STAT_TXDONE;
}

void Pad::BeginTransfer()
{
  s_state.JOY_CTRL |= CTRL_RXEN;
  s_state.transmit_value = s_state.transmit_buffer;
  s_state.transmit_buffer_full = false;
  s_state.state = State::Transmitting;

  const s32 ticks = static_cast<s32>(static_cast<u32>(s_state.JOY_BAUD) * 8u);
  // A JOY_BAUD of 0x88 gives 136 * 8 = 1088 ticks for the eight bits. Zero is raised to 1 to keep
  // the period positive, and the largest value, 65535, gives 524280, which fits an s32.
  s_state.transfer_event.SetPeriodAndSchedule(std::max(ticks, 1));
}

void Pad::EndTransfer()
{
  s_state.state = State::Idle;
  s_state.transfer_event.Deactivate();
}

// Covers every slot and multitap, not just the selected port, and clears active_device with them
// so that no device is left owning an exchange it has forgotten.
void Pad::ResetDeviceTransferState()
{
  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    if (s_state.controllers[i])
      s_state.controllers[i]->ResetTransferState();
    if (s_state.memory_cards[i])
      s_state.memory_cards[i]->ResetTransferState();
  }

  for (Multitap& mt : s_state.multitaps)
    mt.ResetTransferState();

  s_state.active_device = ActiveDevice::None;
}

// Marks the cards as touched in this frame, which keeps them inside later rollback states. The
// live cards may now differ from the backup, so it is no longer current.
void Pad::RecordMemoryCardTransfer()
{
  s_state.last_memory_card_transfer_frame = System::GetFrameNumber();
  s_state.memory_card_backup_current = false;
}

// Runs when a byte time or an acknowledge delay has elapsed. Here data_out is the console's byte
// and data_in the device's reply, the reverse of the parameter names in the devices' Transfer.
void Pad::TransferEvent(void*, s32, s32)
{
  if (s_state.state == State::WaitingForACK)
  {
    // The acknowledge pulse.
    s_state.JOY_STAT |= STAT_ACKINPUT;
    if (s_state.JOY_CTRL & CTRL_ACK_INTR_ENABLE)
    {
      s_state.JOY_STAT |= STAT_INTR;
      InterruptController::SetLineState(InterruptController::IRQ::Pad, true);
    }

    EndTransfer();
    UpdateJoyStat(true);

    // Starts a byte that was queued while the last one was being sent or acknowledged.
    if (s_state.transmit_buffer_full && (s_state.JOY_CTRL & (CTRL_TXEN | CTRL_SELECT)) == (CTRL_TXEN | CTRL_SELECT))
      BeginTransfer();
    return;
  }

  if (s_state.state != State::Transmitting)
  {
    s_state.transfer_event.Deactivate();
    return;
  }

  const u32 port = (s_state.JOY_CTRL & CTRL_PORT_SELECT) ? 1u : 0u;
  Controller* const controller = s_state.controllers[port].get();
  MemoryCard* const memory_card = s_state.memory_cards[port].get();
  Multitap* const multitap = &s_state.multitaps[port];

  s_state.JOY_CTRL |= CTRL_RXEN;

  const u8 data_out = s_state.transmit_value;
  // What the console receives when no device drives the line.
  u8 data_in = 0xFF;
  bool ack = false;

  switch (s_state.active_device)
  {
  case ActiveDevice::None:
  {
    if (multitap->IsEnabled())
    {
      // Comes before the transfer, because a card behind the multitap may be changed by the bytes
      // that follow.
      BackupMemoryCardsBeforeTransfer();
      if ((ack = multitap->Transfer(data_out, &data_in)))
        s_state.active_device = ActiveDevice::Multitap;
    }
    else
    {
      // The controller sees the first byte before the card does. If it does not acknowledge, the
      // card gets the same byte, and data_in is set back to 0xFF in case the controller wrote to
      // it.
      if (controller && (ack = controller->Transfer(data_out, &data_in)))
      {
        s_state.active_device = ActiveDevice::Controller;
      }
      else if (memory_card)
      {
        BackupMemoryCardsBeforeTransfer();
        data_in = 0xFF;
        if ((ack = memory_card->Transfer(data_out, &data_in)))
        {
          s_state.active_device = ActiveDevice::MemoryCard;
          RecordMemoryCardTransfer();
        }
      }
    }
  }
  break;

  case ActiveDevice::Controller:
  {
    if (controller)
      ack = controller->Transfer(data_out, &data_in);
  }
  break;

  case ActiveDevice::MemoryCard:
  {
    if (memory_card)
    {
      RecordMemoryCardTransfer();
      ack = memory_card->Transfer(data_out, &data_in);
    }
  }
  break;

  case ActiveDevice::Multitap:
  {
    if (multitap->IsEnabled())
    {
      ack = multitap->Transfer(data_out, &data_in);
      // Controller traffic through the multitap does not count as card access.
      if (multitap->IsReadingMemoryCard())
        RecordMemoryCardTransfer();
    }
  }
  break;
  }

  s_state.receive_buffer = data_in;
  s_state.receive_buffer_full = true;

  if (s_state.JOY_CTRL & CTRL_RX_INTR_ENABLE)
  {
    s_state.JOY_STAT |= STAT_INTR;
    InterruptController::SetLineState(InterruptController::IRQ::Pad, true);
  }

  // An acknowledge keeps the device active and reuses the event for the delay. Without one the
  // exchange is over, and the next byte picks a device afresh.
  if (ack)
  {
    const bool card_delay = (s_state.active_device == ActiveDevice::MemoryCard ||
                             (s_state.active_device == ActiveDevice::Multitap && multitap->IsReadingMemoryCard()));
    s_state.state = State::WaitingForACK;
    s_state.transfer_event.SetPeriodAndSchedule(
        static_cast<s32>(card_delay ? ACK_DELAY_MEMORY_CARD : ACK_DELAY_CONTROLLER));
  }
  else
  {
    s_state.active_device = ActiveDevice::None;
    EndTransfer();
  }

  // The port is either idle or waiting for the acknowledge here, so TXDONE appears at once only if
  // the device did not answer.
  UpdateJoyStat(false);
}

// Saves the cards just before they are touched after a quiet spell. States from that spell may
// lack card data, and this copy is what a rollback to them restores. Within the window it is not
// needed, since those states carry the cards themselves.
void Pad::BackupMemoryCardsBeforeTransfer()
{
  if (s_state.memory_card_backup_current || !IsRollbackActive() ||
      MemoryCardsWithinRollbackWindow(s_state.last_memory_card_transfer_frame))
  {
    return;
  }

  bool any_card = false;
  for (const auto& card : s_state.memory_cards)
    any_card |= static_cast<bool>(card);
  if (!any_card)
    return;

  DEV_LOG("Backing up memory card state.");
  // Allocated on first use and then kept until Shutdown, so sessions without rollback never pay
  // for it.
  if (!s_state.memory_card_backup)
  {
    s_state.memory_card_backup.reset(new (std::nothrow) u8[MEMORY_CARD_BACKUP_SIZE]);
    if (!s_state.memory_card_backup)
      Panic("Memory allocation failed.");
  }

  StateWrapper sw(std::span<u8>(s_state.memory_card_backup.get(), MEMORY_CARD_BACKUP_SIZE), StateWrapper::Mode::Write,
                  MEMORY_CARD_STATE_VERSION);
  // Cards are written back to back without slot numbers, so RestoreMemoryCardState must walk the
  // same plugged slots in the same order.
  for (const auto& card : s_state.memory_cards)
  {
    if (card)
      card->DoState(sw);
  }

  s_state.memory_card_backup_current = true;
}

void Pad::RestoreMemoryCardState()
{
  // No backup was ever taken, so the cards stay as they are.
  if (!s_state.memory_card_backup)
    return;

  VERBOSE_LOG("Restoring backed up memory card state.");
  StateWrapper sw(std::span<const u8>(s_state.memory_card_backup.get(), MEMORY_CARD_BACKUP_SIZE),
                  StateWrapper::Mode::Read, MEMORY_CARD_STATE_VERSION);
  for (const auto& card : s_state.memory_cards)
  {
    if (card)
      card->DoState(sw);
  }

  // The live cards now equal the buffer, so the next transfer does not need to back them up again.
  s_state.memory_card_backup_current = true;
}
