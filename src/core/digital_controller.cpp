/*
 * Emulates a pad that answers a five-byte serial exchange with its ID and a 16-bit button word.
 * Host input reaches m_button_state through SetBindState, where a clear bit means pressed, and
 * Transfer sends the reported word one byte per call. LoadSettings picks a mask that makes chosen
 * directions look held. The position in the exchange lives in m_transfer_state, which is saved
 * with the buttons.
 */
#include "core/digital_controller.h"

#include "common/settings_interface.h"

#include "util/state_wrapper.h"

#include "core/setting_info.h"
#include "core/system.h"

#include <array>

// The number in each row is the bit in the button word, not the row's position: Cross has 14, so
// it drives mask 0x4000. Bits 1 and 2 have no row.
static constexpr std::array<Controller::BindingRow, 14> s_binding_info = {{
    {"Up", "D-Pad Up", "\u219F", 4, InputBindingInfo::Type::Button, GenericInputBinding::DPadUp},
    {"Right", "D-Pad Right", "\u21A0", 5, InputBindingInfo::Type::Button, GenericInputBinding::DPadRight},
    {"Down", "D-Pad Down", "\u21A1", 6, InputBindingInfo::Type::Button, GenericInputBinding::DPadDown},
    {"Left", "D-Pad Left", "\u219E", 7, InputBindingInfo::Type::Button, GenericInputBinding::DPadLeft},
    {"Triangle", "Triangle", "\u21E1", 12, InputBindingInfo::Type::Button, GenericInputBinding::Triangle},
    {"Circle", "Circle", "\u21E2", 13, InputBindingInfo::Type::Button, GenericInputBinding::Circle},
    {"Cross", "Cross", "\u21E3", 14, InputBindingInfo::Type::Button, GenericInputBinding::Cross},
    {"Square", "Square", "\u21E0", 15, InputBindingInfo::Type::Button, GenericInputBinding::Square},
    {"Select", "Select", "\u21F7", 0, InputBindingInfo::Type::Button, GenericInputBinding::Select},
    {"Start", "Start", "\u21F8", 3, InputBindingInfo::Type::Button, GenericInputBinding::Start},
    {"L1", "L1", "\u21B0", 10, InputBindingInfo::Type::Button, GenericInputBinding::L1},
    {"R1", "R1", "\u21B1", 11, InputBindingInfo::Type::Button, GenericInputBinding::R1},
    {"L2", "L2", "\u21B2", 8, InputBindingInfo::Type::Button, GenericInputBinding::L2},
    {"R2", "R2", "\u21B3", 9, InputBindingInfo::Type::Button, GenericInputBinding::R2},
}};

// A name's position is the number LoadSettings switches on, so reordering changes what stored
// settings mean; the null entry ends the list.
static constexpr const char* s_variant_names[] = {"Standard Controller", "Pop'n Controller", "Densha de Go! Controller",
                                                  nullptr};

static constexpr std::array<SettingInfo, 1> s_settings = {{
    {SettingInfo::Type::IntegerList, "ControllerVariant", "Controller Variant",
     "Reports the buttons that a Pop'n or Densha de Go! controller holds down, so games recognise it.", "0", "0", "2",
     nullptr, nullptr, s_variant_names, 0.0f},
}};

const Controller::ControllerInfo DigitalController::INFO = {ControllerType::DigitalController,
                                                            "DigitalController",
                                                            "Digital Controller",
                                                            "\u243C",
                                                            s_binding_info.data(),
                                                            static_cast<u32>(s_binding_info.size()),
                                                            s_settings.data(),
                                                            static_cast<u32>(s_settings.size()),
                                                            0};

DigitalController::DigitalController(u32 index) : Controller(index) {}

DigitalController::~DigitalController() = default;

std::unique_ptr<DigitalController> DigitalController::Create(u32 index)
{
  return std::make_unique<DigitalController>(index);
}

ControllerType DigitalController::GetType() const
{
  return ControllerType::DigitalController;
}

// Only the exchange is restarted; buttons held across a reset stay held.
void DigitalController::Reset()
{
  m_transfer_state = TransferState::Idle;
}

bool DigitalController::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  // The word passes through a local so that it is always consumed from the stream, keeping the
  // following field aligned, even when the live buttons are to be kept.
  u16 button_state = m_button_state;
  sw.Do(&button_state);
  if (apply_input_state)
    m_button_state = button_state;

  sw.Do(&m_transfer_state);
  return !sw.HasError();
}

float DigitalController::GetBindState(u32 index) const
{
  if (index >= static_cast<u32>(Button::Count))
    return 0.0f;
  return ((m_button_state >> index) & 1u) ? 0.0f : 1.0f;
}

// Reduces an analogue value to pressed or released at 0.5. From 0xFFFF, index 14 with 0.7 gives
// 0xBFFF; a later 0.2 sets the bit again.
void DigitalController::SetBindState(u32 index, float value)
{
  if (index >= static_cast<u32>(Button::Count))
    return;

  const u16 bit = static_cast<u16>(1u << index);
  const u16 old_state = m_button_state;
  if (value >= 0.5f)
    m_button_state &= static_cast<u16>(~bit);
  else
    m_button_state |= bit;

  // Repeating the same state must not request a replay, so only a real change sets the flag.
  if (m_button_state != old_state)
    System::SetRunaheadReplayFlag();
}

// Flips to set-means-pressed: 0xBFFF becomes 0x4000. The variant mask is not applied here.
u32 DigitalController::GetButtonStateBits() const
{
  return m_button_state ^ 0xFFFFu;
}

void DigitalController::ResetTransferState()
{
  m_transfer_state = TransferState::Idle;
}

// Returns true while more bytes are expected. The inputs 0x01, 0x42 and three further bytes yield
// 0xFF, 0x41, 0x5A, then the low and high button bytes; the last returns false and goes back to
// Idle. Input is checked only in the first two steps.
bool DigitalController::Transfer(const u8 data_in, u8* data_out)
{
  static constexpr u8 ID_MSB = 0x5A;
  static constexpr u8 ID_LSB = 0x41;

  switch (m_transfer_state)
  {
  case TransferState::Idle:
  {
    *data_out = 0xFF;
    if (data_in != 0x01)
      return false;
    m_transfer_state = TransferState::Ready;
    return true;
  }

  case TransferState::Ready:
  {
    if (data_in != 0x42)
    {
      // A refused command; the port ends the exchange and resets the state.
      *data_out = 0xFF;
      return false;
    }
    *data_out = ID_LSB;
    m_transfer_state = TransferState::IDMSB;
    return true;
  }

  case TransferState::IDMSB:
  {
    *data_out = ID_MSB;
    m_transfer_state = TransferState::ButtonsLSB;
    return true;
  }

  case TransferState::ButtonsLSB:
  {
    *data_out = static_cast<u8>(GetReportedButtonWord());
    m_transfer_state = TransferState::ButtonsMSB;
    return true;
  }

  case TransferState::ButtonsMSB:
  {
    *data_out = static_cast<u8>(GetReportedButtonWord() >> 8);
    m_transfer_state = TransferState::Idle;
    return false;
  }

  // A loaded state can hold a value outside the enumeration; this ends the exchange and recovers
  // to Idle.
  default:
  {
    *data_out = 0xFF;
    m_transfer_state = TransferState::Idle;
    return false;
  }
  }
}

void DigitalController::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);

  s32 variant = 0;
  bool popn = false;
  // The boolean counts only when the integer is absent, so an explicit variant 0 wins over it.
  if (!si.GetIntValue(section, "ControllerVariant", &variant))
    variant = (si.GetBoolValue(section, "ForcePopnControllerMode", &popn) && popn) ? 1 : 0;

  // Cleared mask bits read as pressed: 0xFF1F clears bits 5 to 7, 0xFFAF bits 4 and 6. Unknown
  // numbers fall back to the full mask.
  switch (variant)
  {
  case 1:
    m_button_mask = 0xFF1F; // Right, Down and Left held
    break;
  case 2:
    m_button_mask = 0xFFAF; // Up and Down held
    break;
  default:
    m_button_mask = 0xFFFF;
    break;
  }
}
