#include "core/input/digital_controller.h"

#include "common/settings_interface.h"

#include "util/state_wrapper.h"

#include "core/system/setting_info.h"
#include "core/system/system.h"

#include <array>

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

void DigitalController::Reset()
{
  m_transfer_step = 0;
}

bool DigitalController::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  u16 button_state = m_button_state;
  sw.Do(&button_state);
  if (apply_input_state)
    m_button_state = button_state;

  sw.Do(&m_transfer_step);
  return !sw.HasError();
}

float DigitalController::GetBindState(u32 index) const
{
  if (index >= static_cast<u32>(Button::Count))
    return 0.0f;
  return GetButtonBit(m_button_state, index);
}

void DigitalController::SetBindState(u32 index, float value)
{
  if (index >= static_cast<u32>(Button::Count))
    return;

  SetButtonBit(&m_button_state, index, value >= 0.5f);
}

u32 DigitalController::GetButtonStateBits() const
{
  return m_button_state ^ 0xFFFFu;
}

void DigitalController::ResetTransferState()
{
  m_transfer_step = 0;
}

bool DigitalController::Transfer(const u8 data_in, u8* data_out)
{
  static constexpr u8 ID_LSB = 0x41;
  return TransferPoll(&m_transfer_step, data_in, data_out, ID_LSB, GetReportedButtonWord(), 0,
                      [](u32) { return u8{0xFF}; });
}

void DigitalController::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);

  s32 variant = 0;
  bool popn = false;
  if (!si.GetIntValue(section, "ControllerVariant", &variant))
    variant = (si.GetBoolValue(section, "ForcePopnControllerMode", &popn) && popn) ? 1 : 0;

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
