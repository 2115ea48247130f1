/*
 * Emulates a two-button serial mouse. SetBindState gathers host movement in two float accumulators
 * and button changes in a 16-bit mask where a clear bit means pressed. Transfer then hands both
 * out over a seven-byte exchange, one state per byte, and sending movement removes it from the
 * accumulators.
 */
#include "core/playstation_mouse.h"

#include "common/settings_interface.h"

#include "util/state_wrapper.h"

#include "core/setting_info.h"
#include "core/system.h"

#include <algorithm>
#include <array>
#include <cmath>

// The state version that stores the accumulated movement; older ones hold two bytes in its place.
static constexpr u32 STATE_VERSION_ACCUMULATORS = 60;

// Bit positions in m_button_state, indexed by bind number. Both lie in the high byte, so
// ButtonsMSB is the step that carries them.
static constexpr std::array<u8, 2> s_button_indices = {11, 10};

static constexpr std::array<Controller::BindingRow, 3> s_binding_info = {{
    {"Pointer", "Pointer", "\u27FC", static_cast<u32>(PlayStationMouse::Bind::PointerX),
     InputBindingInfo::Type::Pointer, GenericInputBinding::Unknown},
    {"Left", "Left Button", "\u278A", static_cast<u32>(PlayStationMouse::Bind::Left), InputBindingInfo::Type::Button,
     GenericInputBinding::Cross},
    {"Right", "Right Button", "\u278B", static_cast<u32>(PlayStationMouse::Bind::Right), InputBindingInfo::Type::Button,
     GenericInputBinding::Circle},
}};

static constexpr std::array<SettingInfo, 2> s_settings = {{
    {SettingInfo::Type::Float, "SensitivityX", "Horizontal Sensitivity",
     "Adjusts the correspondance between physical and virtual mouse movement.", "1.0", "0.01", "2.0", "0.01", "%.0f",
     nullptr, 100.0f},
    {SettingInfo::Type::Float, "SensitivityY", "Vertical Sensitivity",
     "Adjusts the correspondance between physical and virtual mouse movement.", "1.0", "0.01", "2.0", "0.01", "%.0f",
     nullptr, 100.0f},
}};

const Controller::ControllerInfo PlayStationMouse::INFO = {ControllerType::PlayStationMouse,
                                                           "PlayStationMouse",
                                                           "PlayStation Mouse",
                                                           "\u243E",
                                                           s_binding_info.data(),
                                                           static_cast<u32>(s_binding_info.size()),
                                                           s_settings.data(),
                                                           static_cast<u32>(s_settings.size()),
                                                           0};

PlayStationMouse::PlayStationMouse(u32 index) : Controller(index) {}

PlayStationMouse::~PlayStationMouse() = default;

std::unique_ptr<PlayStationMouse> PlayStationMouse::Create(u32 index)
{
  return std::make_unique<PlayStationMouse>(index);
}

ControllerType PlayStationMouse::GetType() const
{
  return ControllerType::PlayStationMouse;
}

// Restarts the exchange; held buttons and movement not yet sent stay.
void PlayStationMouse::Reset()
{
  m_transfer_state = TransferState::Idle;
}

bool PlayStationMouse::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  // The stream goes through copies, so that a load without apply_input_state still consumes the
  // right number of bytes but keeps the live input.
  u16 button_state = m_button_state;
  float delta_x = m_delta_x, delta_y = m_delta_y;
  sw.Do(&button_state);
  if (sw.GetVersion() >= STATE_VERSION_ACCUMULATORS)
  {
    sw.Do(&delta_x);
    sw.Do(&delta_y);
  }
  else
  {
    // These bytes must be consumed, or m_transfer_state would be read from the wrong offset. The
    // movement gathered so far is kept.
    u8 dropped = 0;
    sw.Do(&dropped);
    sw.Do(&dropped);
  }
  sw.Do(&m_transfer_state);
  if (sw.HasError())
    return false;

  if (sw.IsReading())
  {
    if (apply_input_state)
    {
      m_button_state = button_state;
      m_delta_x = delta_x;
      m_delta_y = delta_y;
    }
    // Transfer would treat an out-of-range value as its last step, so start over instead.
    if (m_transfer_state > TransferState::DeltaY)
      m_transfer_state = TransferState::Idle;
  }
  return true;
}

float PlayStationMouse::GetBindState(u32 index) const
{
  if (index >= s_button_indices.size())
    return 0.0f;
  return ((m_button_state >> s_button_indices[index]) & 1u) ? 0.0f : 1.0f;
}

void PlayStationMouse::SetBindState(u32 index, float value)
{
  if (index == static_cast<u32>(Bind::PointerX))
  {
    m_delta_x += value;
    return;
  }
  if (index == static_cast<u32>(Bind::PointerY))
  {
    m_delta_y += value;
    return;
  }
  if (index >= s_button_indices.size())
    return;

  // Index 0 gives bit 11, mask 0x0800: a press turns 0xFFFF into 0xF7FF and a release sets the bit
  // again.
  const u16 bit = static_cast<u16>(1u << s_button_indices[index]);
  const u16 old_state = m_button_state;
  if (value >= 0.5f)
    m_button_state &= static_cast<u16>(~bit);
  else
    m_button_state |= bit;
  if (m_button_state != old_state)
    System::SetRunaheadReplayFlag();
}

void PlayStationMouse::ResetTransferState()
{
  m_transfer_state = TransferState::Idle;
}

// Takes the whole steps that fit in a signed byte and leaves the rest for the next poll. With 300
// gathered and a sensitivity of 0.5, scaled is 150, 127 is sent, 254 is subtracted, and the
// remaining 46 send 23 next time.
s8 PlayStationMouse::TakeDelta(float* accumulated, float sensitivity)
{
  const float scaled = *accumulated * sensitivity;
  // A non-finite accumulator (a broken state or host report) sends nothing and is dropped.
  if (!std::isfinite(scaled))
  {
    *accumulated = 0.0f;
    return 0;
  }
  const float delta = std::clamp(std::floor(scaled), -128.0f, 127.0f);
  // The remainder is kept in unscaled units. A sensitivity of 0 always gives a delta of 0, so this
  // test also prevents a division by zero.
  if (delta != 0.0f)
    *accumulated -= delta / sensitivity;
  return static_cast<s8>(delta);
}

// Returns true while the exchange goes on and false when it ends or the byte is not accepted.
bool PlayStationMouse::Transfer(const u8 data_in, u8* data_out)
{
  switch (m_transfer_state)
  {
  case TransferState::Idle:
    *data_out = 0xFF;
    // Any other first byte is not meant for this device, which stays Idle.
    if (data_in != 0x01)
      return false;
    m_transfer_state = TransferState::Ready;
    return true;

  case TransferState::Ready:
    if (data_in != 0x42)
    {
      *data_out = 0xFF;
      // The state stays Ready here; ResetTransferState brings it back to Idle.
      return false;
    }
    *data_out = 0x12;
    m_transfer_state = TransferState::IDMSB;
    return true;

  case TransferState::IDMSB:
    *data_out = 0x5A;
    m_transfer_state = TransferState::ButtonsLSB;
    return true;

  case TransferState::ButtonsLSB:
    *data_out = static_cast<u8>(m_button_state);
    m_transfer_state = TransferState::ButtonsMSB;
    return true;

  case TransferState::ButtonsMSB:
    *data_out = static_cast<u8>(m_button_state >> 8);
    m_transfer_state = TransferState::DeltaX;
    return true;

  case TransferState::DeltaX:
    *data_out = static_cast<u8>(TakeDelta(&m_delta_x, m_sensitivity_x));
    m_transfer_state = TransferState::DeltaY;
    return true;

  case TransferState::DeltaY:
  // A state without a case of its own ends the exchange like the last byte does.
  default:
    *data_out = static_cast<u8>(TakeDelta(&m_delta_y, m_sensitivity_y));
    m_transfer_state = TransferState::Idle;
    return false;
  }
}

void PlayStationMouse::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);
  // The defaults go in before the reads and match the "1.0" in s_settings.
  m_sensitivity_x = 1.0f;
  m_sensitivity_y = 1.0f;
  si.GetFloatValue(section, "SensitivityX", &m_sensitivity_x);
  si.GetFloatValue(section, "SensitivityY", &m_sensitivity_y);
}
