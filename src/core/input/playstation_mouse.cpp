/*
 * Turns host pointer movement and two buttons into the poll replies of an emulated serial mouse.
 * SetBindState adds movement to two float accumulators or changes bits in the button word.
 * Transfer runs once per serial byte and takes whole units out of the accumulators through
 * TakeDelta as the movement bytes are sent. Movement and buttons therefore outlive a single
 * exchange, while m_transfer_step only tracks the position inside it.
 */
#include "core/input/playstation_mouse.h"

#include "common/settings_interface.h"

#include "util/state_wrapper.h"

#include "core/system/setting_info.h"
#include "core/system/system.h"

#include <algorithm>
#include <array>
#include <cmath>

// The state version that stores the accumulated movement; older ones hold two bytes in its place.
static constexpr u32 STATE_VERSION_ACCUMULATORS = 60;

// Indexed by Bind: Left (0) is bit 11 of the button word and Right (1) is bit 10, so the order
// must follow the enum. The size also separates button binds from pointer binds in GetBindState
// and SetBindState.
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

// Only the exchange position is cleared; held buttons and movement not yet sent are kept.
void PlayStationMouse::Reset()
{
  m_transfer_step = 0;
}

bool PlayStationMouse::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  // Input goes through copies so that the stream advances by the same amount whether or not
  // apply_input_state lets the values replace the live ones.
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
    u8 dropped = 0;
    sw.Do(&dropped);
    sw.Do(&dropped);
  }
  sw.Do(&m_transfer_step);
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
    // A loaded step may lie past the end of the reply (the header plus two deltas), so it starts
    // over instead of being carried into the next transfer.
    if (m_transfer_step >= POLL_HEADER_LENGTH + 2)
      m_transfer_step = 0;
  }
  return true;
}

float PlayStationMouse::GetBindState(u32 index) const
{
  if (index >= s_button_indices.size())
    return 0.0f;
  return GetButtonBit(m_button_state, s_button_indices[index]);
}

// Pointer values are relative and add up until a poll takes them, while a button value is a level
// that counts as pressed from 0.5 up.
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

  SetButtonBit(&m_button_state, s_button_indices[index], value >= 0.5f);
}

void PlayStationMouse::ResetTransferState()
{
  m_transfer_step = 0;
}

// At sensitivity 0.5, a gathered 5.5 scales to 2.75, sends 2 and takes 2 / 0.5 = 4 off, leaving
// 1.5. At 1.0, 300 sends 127 and leaves 173 for later polls, and -0.5 rounds down to -1 and leaves
// 0.5.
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
  // The rest is kept in unscaled units, hence the division. Skipping it for a zero delta also
  // avoids 0 / 0 at sensitivity 0, which would turn the accumulator into NaN.
  if (delta != 0.0f)
    *accumulated -= delta / sensitivity;
  return static_cast<s8>(delta);
}

bool PlayStationMouse::Transfer(const u8 data_in, u8* data_out)
{
  // Each delta is taken when its byte is sent, so movement up to then counts.
  return TransferPoll(&m_transfer_step, data_in, data_out, 0x12, m_button_state, 2,
                      [this](u32 i)
                      {
                        return static_cast<u8>((i == 0) ? TakeDelta(&m_delta_x, m_sensitivity_x)
                                                        : TakeDelta(&m_delta_y, m_sensitivity_y));
                      });
}

void PlayStationMouse::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);
  m_sensitivity_x = 1.0f;
  m_sensitivity_y = 1.0f;
  si.GetFloatValue(section, "SensitivityX", &m_sensitivity_x);
  si.GetFloatValue(section, "SensitivityY", &m_sensitivity_y);
}
